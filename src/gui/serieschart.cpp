#include "gui/serieschart.h"

#include "core/nicestep.h"
#include "core/seriesdecimation.h"
#include "core/tolerance.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

const QColor DISTANCE_COLOR(0x1f, 0x5f, 0xbf);
// Quality is drawn lighter, behind the distance it qualifies.
const QColor QUALITY_COLOR(0x2e, 0x9e, 0x4f, 150);
const QColor QUALITY_AXIS_COLOR(0x2e, 0x9e, 0x4f);
const QColor STATUS_COLOR(0xd0, 0x20, 0x20);
const QColor BAND_COLOR(0x2e, 0x9e, 0x4f, 55);
const QColor BAND_EDGE_COLOR(0x2e, 0x9e, 0x4f, 160);
const QColor OUTSIDE_COLOR(0xe6, 0x7e, 0x00);
const QColor BREAK_COLOR(0x80, 0x30, 0xa0);

// A range that shows [lo, hi] with a little room above and below, and a
// sensible span when every value is the same.
void paddedRange(double lo, double hi, double minimumSpan, double *outLo, double *outHi)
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

// Widens [lo, hi] to whole multiples of a round tick step, about five ticks.
double niceRange(double *lo, double *hi)
{
    const double range = ldm::niceStep(*hi - *lo, ldm::NiceRounding::Up);
    const double step = ldm::niceStep(range / 4.0);
    *lo = std::floor(*lo / step) * step;
    *hi = std::ceil(*hi / step) * step;
    return step;
}

} // namespace

struct SeriesChart::Private {
    ldm::Decimation data;
    ldm::ToleranceLimits limits;
    std::vector<qint64> breakMs;
    // Where each piece of the distance and quality lines ends (an index
    // into their points), one per piece.
    QVector<int> distanceEnds;
    QVector<int> qualityEnds;
    int outside = 0;
    int lastColumns = 0;
    // Points in pixels, reused from redraw to redraw.
    QVector<QPointF> pixels;
};

SeriesChart::SeriesChart(QWidget *parent) : PlotWidget(parent), d(new Private)
{
    setAxisLook(XAxis, tr("Time since the series started (s)"), QColor(0x30, 0x30, 0x30), true);
    setAxisLook(LeftAxis, tr("Distance (mm)"), DISTANCE_COLOR, true);
    setAxisLook(RightAxis, tr("Signal quality"), QUALITY_AXIS_COLOR, false);
    setData(ldm::Decimation());
}

SeriesChart::~SeriesChart() = default;

int SeriesChart::plotColumns() const
{
    return qMax(1, plotRect().width() - 2);
}

void SeriesChart::plotResized()
{
    const int columns = plotColumns();
    if (columns != d->lastColumns) {
        d->lastColumns = columns;
        emit plotWidthChanged();
    }
}

// Where the pieces of a line end: a new piece at each break time.
static QVector<int> splitAt(const QVector<QPointF> &points, const std::vector<qint64> &breakMs, int segments)
{
    QVector<int> ends;
    int from = 0;
    for (int s = 0; s + 1 < segments; ++s) {
        const double at = double(breakMs[size_t(s)]) / 1000.0;
        from = int(std::lower_bound(points.begin() + from, points.end(), at,
                                    [](const QPointF &p, double t) { return p.x() < t; })
                   - points.begin());
        ends.append(from);
    }
    ends.append(points.size());
    return ends;
}

void SeriesChart::setData(const ldm::Decimation &data)
{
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
    const double tStep = niceRange(&tLo, &tHi);
    const double dStep = niceRange(&dLo, &dHi);
    const double qStep = niceRange(&qLo, &qHi);
    setAxis(XAxis, tLo, tHi, tStep);
    setAxis(LeftAxis, dLo, dHi, dStep);
    setAxis(RightAxis, qLo, qHi, qStep);

    d->data = data;
    const int segments = int(qMin<size_t>(d->breakMs.size() + 1, size_t(MAX_SEGMENTS)));
    d->distanceEnds = splitAt(d->data.distance, d->breakMs, segments);
    d->qualityEnds = splitAt(d->data.quality, d->breakMs, segments);
    restyle();
    update();
}

// What depends on the limits and the breaks: the outside marks and the
// legend's entries (only for what is shown).
void SeriesChart::restyle()
{
    d->outside = 0;
    if (d->limits.isSet()) {
        // A column with a reading outside has it among its extremes.
        for (const QPointF &p : d->data.distance)
            d->outside += d->limits.isOutside(p.y()) ? 1 : 0;
    }
    QVector<LegendEntry> legend{
        {tr("Distance (mm)"), Mark::Line, cosmeticPen(DISTANCE_COLOR), QBrush()},
        {tr("Signal quality"), Mark::Line, cosmeticPen(QUALITY_COLOR), QBrush()},
        {tr("Status reply"), Mark::Square, QPen(), QBrush(STATUS_COLOR)},
    };
    if (d->limits.isSet()) {
        legend.append({tr("Limits"), Mark::Area, cosmeticPen(BAND_EDGE_COLOR, Qt::DashLine), QBrush(BAND_COLOR)});
        legend.append({tr("Outside limits"), Mark::Circle, QPen(), QBrush(OUTSIDE_COLOR)});
    }
    if (!d->breakMs.empty())
        legend.append({tr("Reconnected"), Mark::Circle, QPen(), QBrush(BREAK_COLOR)});
    setLegend(legend);
}

void SeriesChart::setLimits(const ldm::ToleranceLimits &limits)
{
    d->limits = limits;
    restyle();
    update();
}

void SeriesChart::setBreaks(const std::vector<qint64> &elapsedMs)
{
    d->breakMs = elapsedMs;
}

void SeriesChart::paintData(QPainter &p)
{
    const QRect area = plotRect();
    const ldm::Decimation &data = d->data;
    const double dLo = axisLow(LeftAxis), dHi = axisHigh(LeftAxis);

    // The band spans the time axis; an open side reaches the axis' end.
    if (bandShown()) {
        const QPointF band = bandRange();
        const double top = yPixel(LeftAxis, band.y()), bottom = yPixel(LeftAxis, band.x());
        p.fillRect(QRectF(area.left(), top, area.width(), bottom - top), BAND_COLOR);
        p.setPen(cosmeticPen(BAND_EDGE_COLOR, Qt::DashLine));
        for (const std::optional<double> &limit : {d->limits.lowerMm, d->limits.upperMm}) {
            if (limit) {
                const double y = yPixel(LeftAxis, *limit);
                p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            }
        }
    }

    // The lines, quality behind distance, each in its pieces between breaks.
    const auto drawLine = [&](const QVector<QPointF> &points, const QVector<int> &ends, AxisId axis,
                              const QColor &color) {
        p.setPen(cosmeticPen(color));
        int from = 0;
        for (int end : ends) {
            d->pixels.resize(end - from);
            for (int i = from; i < end; ++i)
                d->pixels[i - from] = QPointF(xPixel(points[i].x()), yPixel(axis, points[i].y()));
            if (end - from == 1)
                p.drawPoint(d->pixels[0]);
            else if (end > from)
                p.drawPolyline(d->pixels.constData(), end - from);
            from = end;
        }
    };
    drawLine(data.quality, d->qualityEnds, RightAxis, QUALITY_COLOR);
    drawLine(data.distance, d->distanceEnds, LeftAxis, DISTANCE_COLOR);

    p.setPen(Qt::NoPen);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (d->outside > 0) {
        p.setBrush(OUTSIDE_COLOR);
        for (const QPointF &pt : data.distance) {
            if (d->limits.isOutside(pt.y()))
                p.drawEllipse(QPointF(xPixel(pt.x()), yPixel(LeftAxis, pt.y())), 3.0, 3.0);
        }
    }
    // Breaks: marked along the top edge.
    p.setBrush(BREAK_COLOR);
    const double breakY = yPixel(LeftAxis, dHi - (dHi - dLo) * 0.02);
    for (qint64 ms : d->breakMs)
        p.drawEllipse(QPointF(xPixel(double(ms) / 1000.0), breakY), 4.0, 4.0);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Status replies carry no distance: marked along the bottom edge.
    p.setBrush(STATUS_COLOR);
    const double markY = yPixel(LeftAxis, dLo + (dHi - dLo) * 0.02);
    for (const QPointF &pt : data.status)
        p.drawRect(QRectF(xPixel(pt.x()) - 3.5, markY - 3.5, 7.0, 7.0));
    p.setBrush(Qt::NoBrush);
}

int SeriesChart::distancePoints() const { return d->data.distance.size(); }
int SeriesChart::distanceSegments() const
{
    int n = 0, from = 0;
    for (int end : d->distanceEnds) {
        n += end > from ? 1 : 0;
        from = end;
    }
    return n;
}
int SeriesChart::breakMarks() const { return int(d->breakMs.size()); }
int SeriesChart::qualityPoints() const { return d->data.quality.size(); }
int SeriesChart::statusPoints() const { return d->data.status.size(); }
int SeriesChart::outsidePoints() const { return d->outside; }
bool SeriesChart::bandShown() const { return d->limits.isSet(); }
QPointF SeriesChart::bandRange() const
{
    if (!bandShown())
        return QPointF();
    return QPointF(d->limits.lowerMm ? *d->limits.lowerMm : axisLow(LeftAxis),
                   d->limits.upperMm ? *d->limits.upperMm : axisHigh(LeftAxis));
}
QPointF SeriesChart::timeRange() const { return QPointF(axisLow(XAxis), axisHigh(XAxis)); }
QPointF SeriesChart::distanceRange() const { return QPointF(axisLow(LeftAxis), axisHigh(LeftAxis)); }
