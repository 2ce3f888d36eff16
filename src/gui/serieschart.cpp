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

#include <algorithm>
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
    // The later pieces of the distance and quality lines after breaks, and
    // the marks of the breaks.
    QVector<QLineSeries *> moreDistance;
    QVector<QLineSeries *> moreQuality;
    QScatterSeries *breaks = nullptr;
    std::vector<qint64> breakMs;
    int segments = 1;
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

    d->breaks = new QScatterSeries;
    d->breaks->setName(tr("Reconnected"));
    d->breaks->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    d->breaks->setMarkerSize(8.0);
    d->breaks->setColor(QColor(0x80, 0x30, 0xa0));
    d->breaks->setBorderColor(QColor(0x80, 0x30, 0xa0));

    d->chart->addSeries(d->band);
    d->chart->addSeries(d->quality);
    d->chart->addSeries(d->distance);
    d->chart->addSeries(d->outside);
    d->chart->addSeries(d->status);
    d->chart->addSeries(d->breaks);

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
                                    static_cast<QAbstractSeries *>(d->band), static_cast<QAbstractSeries *>(d->outside),
                                    static_cast<QAbstractSeries *>(d->breaks)}) {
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
    d->breaks->setVisible(false);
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

// The line series that draws piece `index` (1 on) of a line split at the
// breaks, made on first use like `first` and attached to the same axes,
// without a legend entry of its own.
static QLineSeries *piece(QChart *chart, QLineSeries *first, QVector<QLineSeries *> &more, int index)
{
    while (more.size() < index) {
        auto line = new QLineSeries;
        line->setPen(first->pen());
        chart->addSeries(line);
        for (QAbstractAxis *axis : first->attachedAxes())
            line->attachAxis(axis);
        for (QLegendMarker *marker : chart->legend()->markers(line))
            marker->setVisible(false);
        more.append(line);
    }
    return more[index - 1];
}

// Puts `points` (in time order) into `first` and its pieces, a new piece at
// each break time; the pieces not needed are emptied.
static void replaceSplit(QChart *chart, QLineSeries *first, QVector<QLineSeries *> &more, const QVector<QPointF> &points,
                         const std::vector<qint64> &breakMs, int segments)
{
    int from = 0;
    for (int s = 0; s < segments; ++s) {
        int to = points.size();
        if (s + 1 < segments) {
            const double at = double(breakMs[size_t(s)]) / 1000.0;
            to = int(std::lower_bound(points.begin() + from, points.end(), at,
                                      [](const QPointF &p, double t) { return p.x() < t; })
                     - points.begin());
        }
        QLineSeries *line = s == 0 ? first : piece(chart, first, more, s);
        line->replace(points.mid(from, to - from));
        from = to;
    }
    for (int s = segments; s <= more.size(); ++s)
        if (more[s - 1]->count() > 0)
            more[s - 1]->clear();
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
        for (QLineSeries *line : d->moreDistance + d->moreQuality)
            line->clear();
        d->breaks->clear();
        d->status->clear();
        d->outside->clear();
        d->bandLower->clear();
        d->bandUpper->clear();
        setAxis(d->time, tLo, tHi, tTicks);
        setAxis(d->distanceAxis, dLo, dHi, dTicks);
        setAxis(d->qualityAxis, qLo, qHi, qTicks);
    }
    d->segments = int(qMin<size_t>(d->breakMs.size() + 1, size_t(MAX_SEGMENTS)));
    replaceSplit(d->chart, d->distance, d->moreDistance, data.distance, d->breakMs, d->segments);
    replaceSplit(d->chart, d->quality, d->moreQuality, data.quality, d->breakMs, d->segments);

    // Breaks: marked along the top edge.
    QVector<QPointF> breakMarks;
    const double breakY = dHi - (dHi - dLo) * 0.02;
    for (qint64 ms : d->breakMs)
        breakMarks.append(QPointF(double(ms) / 1000.0, breakY));
    d->breaks->replace(breakMarks);
    if (d->breaks->isVisible() != !breakMarks.isEmpty())
        d->breaks->setVisible(!breakMarks.isEmpty());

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

void SeriesChart::setBreaks(const std::vector<qint64> &elapsedMs)
{
    d->breakMs = elapsedMs;
}

int SeriesChart::distancePoints() const
{
    int n = d->distance->count();
    for (QLineSeries *line : d->moreDistance)
        n += line->count();
    return n;
}
int SeriesChart::distanceSegments() const
{
    int n = d->distance->count() > 0 ? 1 : 0;
    for (QLineSeries *line : d->moreDistance)
        n += line->count() > 0 ? 1 : 0;
    return n;
}
int SeriesChart::breakMarks() const { return d->breaks->isVisible() ? d->breaks->count() : 0; }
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
