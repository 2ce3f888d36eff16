#include "gui/histogramchart.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>

// Qt 5 keeps the chart classes in a namespace of their own; Qt 6 does not.
#ifdef QT_CHARTS_USE_NAMESPACE
QT_CHARTS_USE_NAMESPACE
#endif

struct HistogramChart::Private {
    QChart *chart = nullptr;
    QLineSeries *outline = nullptr; // the bars' outline, a staircase over the bins
    QAreaSeries *bars = nullptr;
    QLineSeries *mean = nullptr;
    // ±1σ and ±2σ: each pair of lines is one path that runs down one line,
    // along the base line and up the other.
    QLineSeries *sigma1 = nullptr;
    QLineSeries *sigma2 = nullptr;
    QLineSeries *lowerLimit = nullptr;
    QLineSeries *upperLimit = nullptr;
    QValueAxis *distanceAxis = nullptr;
    QValueAxis *countAxis = nullptr;
    ldm::Histogram histogram;
    ldm::ToleranceLimits limits;
};

static QPen cosmeticPen(const QColor &color, Qt::PenStyle style, int width = 1)
{
    QPen pen(color);
    pen.setWidth(width);
    pen.setCosmetic(true);
    pen.setStyle(style);
    return pen;
}

// A step of 1, 2 or 5 times a power of ten that splits `span` into about
// five parts.
static double tickStep(double span)
{
    const double raw = span / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    return (f < 1.5 ? 1.0 : f < 3.0 ? 2.0 : f < 7.0 ? 5.0 : 10.0) * power;
}

HistogramChart::HistogramChart(QWidget *parent) : QWidget(parent), d(new Private)
{
    d->chart = new QChart;
    d->chart->setAnimationOptions(QChart::NoAnimation);
    d->chart->legend()->setAlignment(Qt::AlignBottom);
    d->chart->setMargins(QMargins(4, 4, 4, 4));

    const QColor barColor(0x1f, 0x5f, 0xbf);
    d->outline = new QLineSeries(d->chart);
    d->bars = new QAreaSeries(d->outline);
    d->bars->setName(tr("Readings"));
    d->bars->setColor(QColor(0x1f, 0x5f, 0xbf, 110));
    d->bars->setPen(cosmeticPen(barColor, Qt::SolidLine));
    d->mean = new QLineSeries;
    d->mean->setName(tr("Mean"));
    d->mean->setPen(cosmeticPen(QColor(0x20, 0x20, 0x20), Qt::SolidLine, 2));
    d->sigma1 = new QLineSeries;
    d->sigma1->setName(tr("±1σ"));
    d->sigma1->setPen(cosmeticPen(QColor(0x50, 0x50, 0x50), Qt::DashLine));
    d->sigma2 = new QLineSeries;
    d->sigma2->setName(tr("±2σ"));
    d->sigma2->setPen(cosmeticPen(QColor(0x80, 0x80, 0x80), Qt::DotLine));
    const QPen limitPen = cosmeticPen(QColor(0xd0, 0x20, 0x20), Qt::DashDotLine, 2);
    d->lowerLimit = new QLineSeries;
    d->lowerLimit->setName(tr("Limits"));
    d->lowerLimit->setPen(limitPen);
    d->upperLimit = new QLineSeries;
    d->upperLimit->setName(tr("Limits"));
    d->upperLimit->setPen(limitPen);

    d->distanceAxis = new QValueAxis;
    d->distanceAxis->setTitleText(tr("Distance (mm)"));
    d->distanceAxis->setLabelFormat(QStringLiteral("%.0f"));
    d->countAxis = new QValueAxis;
    d->countAxis->setTitleText(tr("Readings"));
    d->countAxis->setLabelFormat(QStringLiteral("%.0f"));
    d->chart->addAxis(d->distanceAxis, Qt::AlignBottom);
    d->chart->addAxis(d->countAxis, Qt::AlignLeft);
    for (QAbstractSeries *series : {static_cast<QAbstractSeries *>(d->bars), static_cast<QAbstractSeries *>(d->mean),
                                    static_cast<QAbstractSeries *>(d->sigma1), static_cast<QAbstractSeries *>(d->sigma2),
                                    static_cast<QAbstractSeries *>(d->lowerLimit),
                                    static_cast<QAbstractSeries *>(d->upperLimit)}) {
        d->chart->addSeries(series);
        series->attachAxis(d->distanceAxis);
        series->attachAxis(d->countAxis);
    }
    // One legend entry for both limit lines.
    for (QLegendMarker *marker : d->chart->legend()->markers(d->upperLimit))
        marker->setVisible(false);

    auto view = new QChartView(d->chart, this);
    view->setRenderHint(QPainter::Antialiasing, false);
    view->setMinimumSize(320, 200);
    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);

    setData(ldm::Histogram(), ldm::ToleranceLimits());
}

HistogramChart::~HistogramChart() = default;

void HistogramChart::setData(const ldm::Histogram &h, const ldm::ToleranceLimits &limits)
{
    d->histogram = h;
    d->limits = limits;

    // The range holds the bins, ±2σ and the limits, with a little room.
    double lo = 0.0, hi = 1000.0;
    quint64 highest = 0;
    if (!h.isEmpty()) {
        lo = qMin(h.lowerEdge(0), h.mean - 2.0 * h.stddev);
        hi = qMax(h.upperEdge(h.counts.size() - 1), h.mean + 2.0 * h.stddev);
        for (quint64 k : h.counts)
            highest = qMax(highest, k);
    }
    for (const std::optional<double> &limit : {limits.lowerMm, limits.upperMm}) {
        if (limit) {
            lo = qMin(lo, *limit);
            hi = qMax(hi, *limit);
        }
    }
    const double pad = qMax(0.5, (hi - lo) * 0.04);
    lo -= pad;
    hi += pad;
    const double step = tickStep(hi - lo);
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    const double top = highest ? std::ceil(double(highest) * 1.08) : 1.0;
    const double countStep = tickStep(top);
    const double countTop = std::ceil(top / countStep) * countStep;

    // Series first emptied, the axes set once, the points put in last: one
    // geometry pass per series.
    for (QLineSeries *series : {d->outline, d->mean, d->sigma1, d->sigma2, d->lowerLimit, d->upperLimit})
        series->clear();
    d->distanceAxis->setTickCount(int(std::lround((hi - lo) / step)) + 1);
    d->distanceAxis->setRange(lo, hi);
    d->countAxis->setTickCount(int(std::lround(countTop / countStep)) + 1);
    d->countAxis->setRange(0.0, countTop);

    if (!h.isEmpty()) {
        QVector<QPointF> steps;
        steps.reserve(2 * h.counts.size() + 2);
        steps.append(QPointF(h.lowerEdge(0), 0.0));
        for (int i = 0; i < h.counts.size(); ++i) {
            steps.append(QPointF(h.lowerEdge(i), double(h.counts[i])));
            steps.append(QPointF(h.upperEdge(i), double(h.counts[i])));
        }
        steps.append(QPointF(h.upperEdge(h.counts.size() - 1), 0.0));
        d->outline->replace(steps);
        d->mean->replace(QVector<QPointF>{QPointF(h.mean, 0.0), QPointF(h.mean, countTop)});
        const auto pair = [&](double k) {
            const double a = h.mean - k * h.stddev, b = h.mean + k * h.stddev;
            return QVector<QPointF>{QPointF(a, countTop), QPointF(a, 0.0), QPointF(b, 0.0), QPointF(b, countTop)};
        };
        if (h.total > 1) {
            d->sigma1->replace(pair(1.0));
            d->sigma2->replace(pair(2.0));
        }
    }
    if (limits.lowerMm)
        d->lowerLimit->replace(QVector<QPointF>{QPointF(*limits.lowerMm, 0.0), QPointF(*limits.lowerMm, countTop)});
    if (limits.upperMm)
        d->upperLimit->replace(QVector<QPointF>{QPointF(*limits.upperMm, 0.0), QPointF(*limits.upperMm, countTop)});
}

const ldm::Histogram &HistogramChart::histogram() const
{
    return d->histogram;
}

QVector<double> HistogramChart::markers() const
{
    if (d->mean->count() == 0)
        return {};
    QVector<double> out{d->mean->at(0).x()};
    for (QLineSeries *sigma : {d->sigma1, d->sigma2}) {
        if (sigma->count() == 4)
            out << sigma->at(0).x() << sigma->at(3).x();
    }
    return out;
}

QVector<double> HistogramChart::limitLines() const
{
    QVector<double> out;
    for (QLineSeries *line : {d->lowerLimit, d->upperLimit}) {
        if (line->count() > 0)
            out << line->at(0).x();
    }
    return out;
}

QPointF HistogramChart::distanceRange() const
{
    return QPointF(d->distanceAxis->min(), d->distanceAxis->max());
}
