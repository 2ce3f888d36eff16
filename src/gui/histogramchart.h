// The histogram of the measurement window: readings per distance bin, with
// the mean, ±1σ and ±2σ and the tolerance limits marked. Drawing is done by
// Qt Charts behind this class, as for the strip chart; the binning is
// ldm::histogramOf().
#ifndef HISTOGRAMCHART_H
#define HISTOGRAMCHART_H

#include "core/histogram.h"

#include <QWidget>

#include <memory>

class HistogramChart : public QWidget
{
    Q_OBJECT

public:
    explicit HistogramChart(QWidget *parent = nullptr);
    ~HistogramChart() override;

    // Shows a histogram (an empty one clears the chart) with the limits.
    void setData(const ldm::Histogram &histogram, const ldm::ToleranceLimits &limits);

    // What is drawn, for tests: the histogram, the positions of the mean and
    // σ lines (mean, -1σ, +1σ, -2σ, +2σ; none when empty) and of the limit
    // lines, and the visible range of the distance axis.
    const ldm::Histogram &histogram() const;
    QVector<double> markers() const;
    QVector<double> limitLines() const;
    QPointF distanceRange() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // HISTOGRAMCHART_H
