// The strip chart of the measurement window: distance over time on the left
// axis, signal quality on a second axis at the right, status replies marked
// along the bottom, tolerance limits as a band, reconnects as marks along
// the top. Painted with QPainter over the axes and legend PlotWidget keeps
// in a pixmap: a redraw for new readings draws the decimated lines and marks
// only (a few thousand points at most, whatever the length of the series).
// The view zooms and pans: the wheel zooms the time axis about the pointer
// (with Shift, or over the distance axis, the distance axis), a drag with
// the left button pans, one with the right button (or Ctrl) zooms to the
// box drawn; double-click or Home shows everything again, +/- zoom and the
// arrow keys pan. A zoomed time axis is decimated on its own columns (the
// owner asks shownSpanMs() and is told by viewChanged()); hovering reads
// out the reading nearest the pointer. In the live window a zoomed view
// stops following the newest reading and says so.
#ifndef SERIESCHART_H
#define SERIESCHART_H

#include "gui/plotwidget.h"

#include <QPointF>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ldm {
struct Decimation;
class MeasurementSeries;
struct ToleranceLimits;
}

class SeriesChart : public PlotWidget
{
    Q_OBJECT

public:
    explicit SeriesChart(QWidget *parent = nullptr);
    ~SeriesChart() override;

    // Width of the plot area in pixels: the number of columns worth drawing.
    int plotColumns() const;
    // Shows decimated readings (see ldm::decimate); an empty decimation
    // clears the chart.
    void setData(const ldm::Decimation &data);
    // Tolerance limits: drawn as a band, and the readings outside them as
    // marks of their own colour, from the next setData() on.
    void setLimits(const ldm::ToleranceLimits &limits);
    // Where the series went on after a lost connection (elapsed ms, in time
    // order), from the next setData() on: the lines are not joined across
    // them, and each is marked along the top edge.
    void setBreaks(const std::vector<qint64> &elapsedMs);
    // Pieces the distance line is drawn in: one more than the breaks shown,
    // up to MAX_SEGMENTS (later breaks are marked but joined up).
    static constexpr int MAX_SEGMENTS = 64;

    // The view's steps: a wheel notch or a +/- zooms by ZOOM_STEP, an arrow
    // key pans by PAN_STEP of the shown span; the narrowest spans shown.
    static constexpr double ZOOM_STEP = 0.8;
    static constexpr double PAN_STEP = 0.1;
    static constexpr double MIN_TIME_SPAN_S = 0.01;
    static constexpr double MIN_DISTANCE_SPAN_MM = 2.0;
    // How far (pixels) the readout looks for a reading about the pointer.
    static constexpr double READOUT_REACH = 8.0;

    // The series the readout reads (and the time axis' whole span); it
    // outlives the chart or is set to nullptr.
    void setSeries(const ldm::MeasurementSeries *series);
    // A live chart follows the newest reading while it shows everything,
    // and says so in the chart when a zoom or pan stopped that.
    void setLive(bool live);
    // Whether the whole series is shown (no axis zoomed or panned).
    bool isFollowing() const;
    // Home: everything shown again, following the newest reading.
    void showAll();
    // The elapsed time (ms, both ends included) the time axis is zoomed to,
    // to be decimated with ldm::decimateSpan(); none while it shows all.
    std::optional<std::pair<qint64, qint64>> shownSpanMs() const;
    // The text in the chart about the view ("Paused view — Home to
    // follow"); empty when there is none.
    QString viewNote() const;
    // The readout shown while the pointer is over the plot: the reading's
    // index in the series (-1 without one) and its text.
    int readoutReading() const;
    QString readoutText() const;

    // What is drawn, for tests: points of the distance, quality and status
    // series, and the visible range of the time and distance axes.
    int distancePoints() const;
    int qualityPoints() const;
    int statusPoints() const;
    // Marks of readings outside the limits, and the band's lower and upper
    // edge (none without limits; an open side reaches the axis' end).
    int outsidePoints() const;
    int distanceSegments() const;
    int breakMarks() const;
    bool bandShown() const;
    QPointF bandRange() const;
    QPointF timeRange() const;
    QPointF distanceRange() const;

signals:
    // The plot area changed its width: the owner should decimate again.
    void plotWidthChanged();
    // The view was zoomed, panned or shown whole: the owner should decimate
    // again for shownSpanMs().
    void viewChanged();

protected:
    void paintData(QPainter &painter) override;
    void plotResized() override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void restyle();
    // Sets the axes from the data and the view.
    void applyAxes();
    void setTimeView(double lo, double hi);
    void setDistanceView(double lo, double hi);
    void zoomTime(double at, double factor);
    void zoomDistance(double at, double factor);
    // The readout at a point of the widget (or none).
    void readOutAt(const QPoint &at);
    void clearReadout();

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // SERIESCHART_H
