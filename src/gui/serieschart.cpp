#include "gui/serieschart.h"

#include "core/seriesdecimation.h"
#include "core/tolerance.h"

#include <QChart>
#include <QAreaSeries>
#include <QChartView>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>

// Qt 5 keeps the chart classes in a namespace of their own; Qt 6 does not.
#ifdef QT_CHARTS_USE_NAMESPACE
QT_CHARTS_USE_NAMESPACE
#endif

struct SeriesChart::Private {
    QChartView *view = nullptr;
    QChart *chart = nullptr;
    QLineSeries *distance = nullptr;
    QLineSeries *quality = nullptr;
    QScatterSeries *status = nullptr;
    // The tolerance band (between its two edges) and the readings outside it.
    QLineSeries *bandLower = nullptr;
    QLineSeries *bandUpper = nullptr;
    QAreaSeries *band = nullptr;
    QScatterSeries *outside = nullptr;
    ldm::ToleranceLimits limits;
    QValueAxis *time = nullptr;
    QValueAxis *distanceAxis = nullptr;
    QValueAxis *qualityAxis = nullptr;
    int lastColumns = 0;
};

// A range that shows [lo, hi] with a little room above and below, and a
// sensible span when every value is the same.
static void paddedRange(double lo, double hi, double minimumSpan, double *outLo, double *outHi)
{
    double span = hi - lo;
    if (span < minimumSpan) {
        const double middle = (lo + hi) / 2.0;
        lo = middle - minimumSpan / 2.0;
        hi = middle + minimumSpan / 2.0;
        span = minimumSpan;
    }
    *outLo = lo - span * 0.05;
    *outHi = hi + span * 0.05;
}

SeriesChart::SeriesChart(QWidget *parent) : QWidget(parent), d(new Private)
{
    d->chart = new QChart;
    d->chart->setAnimationOptions(QChart::NoAnimation);
    d->chart->legend()->setAlignment(Qt::AlignBottom);
    d->chart->setMargins(QMargins(4, 4, 4, 4));

    d->distance = new QLineSeries;
    d->distance->setName(tr("Distance (mm)"));
    d->quality = new QLineSeries;
    d->quality->setName(tr("Signal quality"));
    d->status = new QScatterSeries;
    d->status->setName(tr("Status reply"));
    d->status->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    d->status->setMarkerSize(7.0);

    // Thin cosmetic pens keep a full-width redraw cheap.
    QPen distancePen(QColor(0x1f, 0x5f, 0xbf));
    distancePen.setWidth(1);
    distancePen.setCosmetic(true);
    d->distance->setPen(distancePen);
    // Quality is drawn lighter, behind the distance it qualifies.
    QPen qualityPen(QColor(0x2e, 0x9e, 0x4f, 150));
    qualityPen.setWidth(1);
    qualityPen.setCosmetic(true);
    d->quality->setPen(qualityPen);
    d->status->setColor(QColor(0xd0, 0x20, 0x20));
    d->status->setBorderColor(QColor(0xd0, 0x20, 0x20));

    d->bandLower = new QLineSeries(d->chart);
    d->bandUpper = new QLineSeries(d->chart);
    d->band = new QAreaSeries(d->bandUpper, d->bandLower);
    d->band->setName(tr("Limits"));
    d->band->setColor(QColor(0x2e, 0x9e, 0x4f, 55));
    QPen bandPen(QColor(0x2e, 0x9e, 0x4f, 160));
    bandPen.setWidth(1);
    bandPen.setCosmetic(true);
    bandPen.setStyle(Qt::DashLine);
    d->band->setPen(bandPen);
    d->outside = new QScatterSeries;
    d->outside->setName(tr("Outside limits"));
    d->outside->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    d->outside->setMarkerSize(6.0);
    d->outside->setColor(QColor(0xe6, 0x7e, 0x00));
    d->outside->setBorderColor(QColor(0xe6, 0x7e, 0x00));

    d->chart->addSeries(d->band);
    d->chart->addSeries(d->quality);
    d->chart->addSeries(d->distance);
    d->chart->addSeries(d->outside);
    d->chart->addSeries(d->status);

    d->time = new QValueAxis;
    d->time->setTitleText(tr("Time since the series started (s)"));
    d->time->setLabelFormat(QStringLiteral("%.1f"));
    d->distanceAxis = new QValueAxis;
    d->distanceAxis->setTitleText(tr("Distance (mm)"));
    d->distanceAxis->setLabelFormat(QStringLiteral("%.0f"));
    d->distanceAxis->setLinePenColor(distancePen.color());
    d->distanceAxis->setLabelsColor(distancePen.color());
    d->qualityAxis = new QValueAxis;
    d->qualityAxis->setTitleText(tr("Signal quality"));
    d->qualityAxis->setLabelFormat(QStringLiteral("%.0f"));
    const QColor qualityAxisColor(0x2e, 0x9e, 0x4f);
    d->qualityAxis->setLinePenColor(qualityAxisColor);
    d->qualityAxis->setLabelsColor(qualityAxisColor);
    d->qualityAxis->setGridLineVisible(false);

    d->chart->addAxis(d->time, Qt::AlignBottom);
    d->chart->addAxis(d->distanceAxis, Qt::AlignLeft);
    d->chart->addAxis(d->qualityAxis, Qt::AlignRight);
    for (QAbstractSeries *series : {static_cast<QAbstractSeries *>(d->distance), static_cast<QAbstractSeries *>(d->status),
                                    static_cast<QAbstractSeries *>(d->band), static_cast<QAbstractSeries *>(d->outside)}) {
        series->attachAxis(d->time);
        series->attachAxis(d->distanceAxis);
    }
    d->quality->attachAxis(d->time);
    d->quality->attachAxis(d->qualityAxis);

    d->view = new QChartView(d->chart, this);
    d->view->setRenderHint(QPainter::Antialiasing, false);
    d->view->setMinimumSize(320, 200);
    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->view);

    // The chart lays its plot area out after the view has been resized.
    connect(d->chart, &QChart::plotAreaChanged, this, [this](const QRectF &area) {
        const int columns = int(area.width());
        if (columns != d->lastColumns) {
            d->lastColumns = columns;
            emit plotWidthChanged();
        }
    });

    d->band->setVisible(false);
    d->outside->setVisible(false);
    setData(ldm::Decimation());
}

SeriesChart::~SeriesChart() = default;

int SeriesChart::plotColumns() const
{
    const int plot = int(d->chart->plotArea().width());
    // Before the first layout the plot area is empty: estimate from the widget.
    return plot > 0 ? plot : qMax(1, width() - 120);
}

// A "nice" number near x: 1, 2 or 5 times a power of ten (rounded, or the
// next one up).
static double niceNumber(double x, bool round)
{
    const double exponent = std::floor(std::log10(x));
    const double fraction = x / std::pow(10.0, exponent);
    double nice;
    if (round)
        nice = fraction < 1.5 ? 1.0 : fraction < 3.0 ? 2.0 : fraction < 7.0 ? 5.0 : 10.0;
    else
        nice = fraction <= 1.0 ? 1.0 : fraction <= 2.0 ? 2.0 : fraction <= 5.0 ? 5.0 : 10.0;
    return nice * std::pow(10.0, exponent);
}

// Widens [lo, hi] to whole multiples of a nice tick step, about five ticks.
static void niceRange(double *lo, double *hi, int *ticks)
{
    const double range = niceNumber(*hi - *lo, false);
    const double step = niceNumber(range / 4.0, true);
    *lo = std::floor(*lo / step) * step;
    *hi = std::ceil(*hi / step) * step;
    *ticks = int(std::lround((*hi - *lo) / step)) + 1;
}

// Sets an axis at once (each change of an axis recomputes every series
// attached to it).
static void setAxis(QValueAxis *axis, double lo, double hi, int ticks)
{
    if (axis->tickCount() != ticks)
        axis->setTickCount(ticks);
    axis->setRange(lo, hi);
}

void SeriesChart::setData(const ldm::Decimation &data)
{
    // Every change of an axis range makes Qt Charts recompute the geometry
    // of each series attached to it, which for a line means stroking its
    // whole path. So the series are emptied first, the axes set once each,
    // and the points put in last: one geometry pass per series.
    double tLo = 0.0, tHi = 10.0;
    if (data.readings > 0) {
        paddedRange(double(data.firstMs) / 1000.0, double(data.lastMs) / 1000.0, 1.0, &tLo, &tHi);
        tLo = qMax(0.0, tLo);
    }
    double dLo = 0.0, dHi = 1000.0, qLo = 0.0, qHi = 1000.0;
    const ldm::ToleranceLimits &limits = d->limits;
    if (data.hasDistance) {
        // The limits stay in view beside the readings.
        double lo = data.minDistance, hi = data.maxDistance;
        for (const std::optional<double> &limit : {limits.lowerMm, limits.upperMm}) {
            if (limit) {
                lo = qMin(lo, *limit);
                hi = qMax(hi, *limit);
            }
        }
        paddedRange(lo, hi, 10.0, &dLo, &dHi);
        paddedRange(data.minQuality, data.maxQuality, 10.0, &qLo, &qHi);
        qLo = qMax(0.0, qLo);
    }
    // Round ticks: whole seconds and millimetres where the range allows.
    int tTicks, dTicks, qTicks;
    niceRange(&tLo, &tHi, &tTicks);
    niceRange(&dLo, &dHi, &dTicks);
    niceRange(&qLo, &qHi, &qTicks);

    const bool sameRanges = d->time->min() == tLo && d->time->max() == tHi && d->distanceAxis->min() == dLo
        && d->distanceAxis->max() == dHi && d->qualityAxis->min() == qLo && d->qualityAxis->max() == qHi;
    if (!sameRanges) {
        d->distance->clear();
        d->quality->clear();
        d->status->clear();
        d->outside->clear();
        d->bandLower->clear();
        d->bandUpper->clear();
        setAxis(d->time, tLo, tHi, tTicks);
        setAxis(d->distanceAxis, dLo, dHi, dTicks);
        setAxis(d->qualityAxis, qLo, qHi, qTicks);
    }
    d->distance->replace(data.distance);
    d->quality->replace(data.quality);

    // Status replies carry no distance: mark them along the bottom edge.
    QVector<QPointF> marks = data.status;
    const double markY = dLo + (dHi - dLo) * 0.02;
    for (QPointF &mark : marks)
        mark.setY(markY);
    d->status->replace(marks);

    // The band spans the time axis; an open side reaches the distance axis' end.
    const bool withLimits = limits.isSet();
    if (withLimits) {
        const double lower = limits.lowerMm ? *limits.lowerMm : dLo;
        const double upper = limits.upperMm ? *limits.upperMm : dHi;
        d->bandLower->replace(QVector<QPointF>{QPointF(tLo, lower), QPointF(tHi, lower)});
        d->bandUpper->replace(QVector<QPointF>{QPointF(tLo, upper), QPointF(tHi, upper)});
        // A column with a reading outside has it among its extremes.
        QVector<QPointF> outside;
        for (const QPointF &p : data.distance) {
            if (limits.isOutside(p.y()))
                outside.append(p);
        }
        d->outside->replace(outside);
    }
    if (d->band->isVisible() != withLimits) {
        d->band->setVisible(withLimits);
        d->outside->setVisible(withLimits);
    }
}

void SeriesChart::setLimits(const ldm::ToleranceLimits &limits)
{
    d->limits = limits;
    if (!limits.isSet()) {
        d->outside->clear();
        d->bandLower->clear();
        d->bandUpper->clear();
    }
}

int SeriesChart::distancePoints() const { return d->distance->count(); }
int SeriesChart::qualityPoints() const { return d->quality->count(); }
int SeriesChart::statusPoints() const { return d->status->count(); }
int SeriesChart::outsidePoints() const { return d->outside->isVisible() ? d->outside->count() : 0; }
bool SeriesChart::bandShown() const { return d->band->isVisible() && d->bandLower->count() == 2; }
QPointF SeriesChart::bandRange() const
{
    return bandShown() ? QPointF(d->bandLower->at(0).y(), d->bandUpper->at(0).y()) : QPointF();
}
QPointF SeriesChart::timeRange() const { return QPointF(d->time->min(), d->time->max()); }
QPointF SeriesChart::distanceRange() const { return QPointF(d->distanceAxis->min(), d->distanceAxis->max()); }
