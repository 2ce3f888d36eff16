// The histogram of the measurement window: readings per distance bin, with
// the mean, ±1σ and ±2σ and the tolerance limits marked. Painted with
// QPainter over PlotWidget's axes and legend, as the strip chart; the
// binning is ldm::histogramOf(). Hovering over a bar reads out its range
// and count.
#ifndef HISTOGRAMCHART_H
#define HISTOGRAMCHART_H

#include "core/histogram.h"

#include "gui/plotwidget.h"

#include <QPointF>
#include <QVector>

#include <memory>

class HistogramChart : public PlotWidget
{
    Q_OBJECT

public:
    explicit HistogramChart(QWidget *parent = nullptr);
    ~HistogramChart() override;

    // Shows a histogram (an empty one clears the chart) with the limits.
    void setData(const ldm::Histogram &histogram, const ldm::ToleranceLimits &limits);

    // A limit further than this many times the readings' spread (bins and
    // ±2σ) from them is not drawn to scale: the axis spans the readings, and
    // the limit is marked at the edge on its side with its value.
    static constexpr double NEAR_LIMIT_SPREADS = 2.0;

    // What is drawn, for tests: the histogram, the positions of the mean and
    // σ lines (mean, -1σ, +1σ, -2σ, +2σ; none when empty), the limit lines
    // (at the limits' values; the bins are laid on the limits, so each bin
    // is wholly inside or outside) and the limits marked at an edge, and the
    // visible range of the distance and count axes.
    const ldm::Histogram &histogram() const;
    QVector<double> markers() const;
    QVector<double> limitLines() const;
    QVector<double> limitsAtEdge() const;
    QPointF distanceRange() const;
    QPointF countRange() const;
    // The readout while the pointer is over a bar: the bar's index (-1
    // when none) and its text.
    int readoutBin() const;
    QString readoutText() const;

protected:
    void paintData(QPainter &painter) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void readOutAt(const QPoint &at);

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // HISTOGRAMCHART_H
