// What the strip chart and the histogram of the measurement window share:
// an x axis at the bottom, a y axis at the left and optionally a second one
// at the right, each with round ticks (ldm::niceStep), grid lines, labels and
// a title, and a legend below that wraps into as many rows as it needs. These
// static parts are drawn into a pixmap that is laid out and drawn again only
// when a range, the legend or the size changed; a redraw for new readings
// paints the pixmap and then the data (paintData()) over it, clipped to the
// plot area. Plain QPainter: a redraw costs what its lines and marks cost.
#ifndef LDM_GUI_PLOTWIDGET_H
#define LDM_GUI_PLOTWIDGET_H

#include <QBrush>
#include <QPen>
#include <QPixmap>
#include <QStringList>
#include <QVector>
#include <QWidget>

class PlotWidget : public QWidget
{
    Q_OBJECT

public:
    enum AxisId { XAxis, LeftAxis, RightAxis, AXIS_COUNT };
    // How an entry of the legend is marked.
    enum class Mark { Line, Area, Square, Circle };
    struct LegendEntry {
        QString text;
        Mark mark = Mark::Line;
        QPen pen;
        QBrush brush;
    };
    // An entry of the legend as laid out, in the widget's coordinates: the
    // rectangle holds the mark and the whole text.
    struct LegendPlace {
        QString text;
        QRect rect;
    };

    explicit PlotWidget(QWidget *parent = nullptr);
    ~PlotWidget() override;

    // The area the data is drawn in, in the widget's coordinates.
    QRect plotRect() const;

    // What the static part shows, for tests: the labels of an axis' ticks,
    // from the lowest up, and the legend's entries where they are drawn.
    QStringList tickLabels(AxisId axis) const;
    QVector<LegendPlace> legendPlaces() const;
    // The legend's entries as given, with their pens and brushes.
    const QVector<LegendEntry> &legendEntries() const { return legend; }

    // A thin pen of a device pixel whatever the scale.
    static QPen cosmeticPen(const QColor &color, Qt::PenStyle style = Qt::SolidLine, int width = 1);

protected:
    // Sets an axis: its range, the step of its ticks and labels, its title
    // and colour. The layout and the static pixmap follow at the next paint,
    // and only if something changed.
    void setAxis(AxisId axis, double lo, double hi, double step);
    void setAxisLook(AxisId axis, const QString &title, const QColor &color, bool grid);
    void setAxisShown(AxisId axis, bool shown);
    double axisLow(AxisId axis) const;
    double axisHigh(AxisId axis) const;
    void setLegend(const QVector<LegendEntry> &entries);

    // From a value on an axis to the widget's pixels (plotRect()).
    double xPixel(double x) const;
    double yPixel(AxisId axis, double y) const;
    // And back: the value of an axis at a pixel of the widget.
    double xValue(double px) const;
    double yValue(AxisId axis, double py) const;

    // Draws the data over the static part; the painter is clipped to the
    // plot area.
    virtual void paintData(QPainter &painter) = 0;
    // The plot area changed its size.
    virtual void plotResized() {}

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Axis {
        double lo = 0.0;
        double hi = 1.0;
        double step = 1.0;
        QString title;
        QColor color = QColor(0x30, 0x30, 0x30);
        bool grid = true;
        bool shown = true;
    };
    // Lays the parts out for the present size and ranges, if that is due.
    void layout() const;
    void drawStatic() const;
    QStringList labelsOf(const Axis &axis) const;
    QVector<double> ticksOf(const Axis &axis) const;

    Axis axes[AXIS_COUNT];
    QVector<LegendEntry> legend;
    // Laid out on demand (plotRect() may be asked before the first paint).
    mutable bool layoutDue = true;
    mutable bool staticDue = true;
    mutable QRect plot;
    mutable QVector<LegendPlace> legendAt;
    mutable QPixmap staticPart;
};

#endif // LDM_GUI_PLOTWIDGET_H
