// The histogram of the measurement window: readings per distance bin, with
// the mean, ±1σ and ±2σ and the tolerance limits marked. Painted with
// QPainter over PlotWidget's axes and legend, as the strip chart; the
// binning is ldm::histogramOf().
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

    // What is drawn, for tests: the histogram, the positions of the mean and
    // σ lines (mean, -1σ, +1σ, -2σ, +2σ; none when empty) and of the limit
    // lines, and the visible range of the distance and count axes. A limit
    // line stands where the readings inside end: between the last whole
    // millimetre outside and the first inside, so on a bin edge of a
    // histogram binned on the same limits (both lines are, unless no bin
    // width that fits divides the band between them: ldm::histogramBinWidth()).
    const ldm::Histogram &histogram() const;
    QVector<double> markers() const;
    QVector<double> limitLines() const;
    QPointF distanceRange() const;
    QPointF countRange() const;

protected:
    void paintData(QPainter &painter) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // HISTOGRAMCHART_H
