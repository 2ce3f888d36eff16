#include "gui/serieschart.h"

#include "core/chartview.h"
#include "core/nicestep.h"
#include "core/protocol.h"
#include "core/seriesdecimation.h"
#include "core/tolerance.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Colours that stay apart for the common colour-vision deficiencies (red-
// and green-weak, and blue-weak), from a palette made for them: blue
// distance, orange quality, a bluish-green band, reddish-purple status,
// dark vermilion outside marks, near-black breaks.
const QColor DISTANCE_COLOR(0x1f, 0x5f, 0xbf);
// Quality is drawn lighter, behind the distance it qualifies.
const QColor QUALITY_COLOR(0xe6, 0x9f, 0x00, 170);
const QColor QUALITY_AXIS_COLOR(0xa8, 0x70, 0x00);
const QColor STATUS_COLOR(0xcc, 0x79, 0xa7);
const QColor BAND_COLOR(0x00, 0x9e, 0x73, 55);
const QColor BAND_EDGE_COLOR(0x00, 0x9e, 0x73, 170);
const QColor OUTSIDE_COLOR(0xa0, 0x30, 0x00);
const QColor BREAK_COLOR(0x20, 0x20, 0x20);
const QColor NOTE_COLOR(0x30, 0x30, 0x30);
const QColor NOTE_FILL(0xff, 0xf4, 0xc8, 230);
const QColor BOX_COLOR(0x1f, 0x5f, 0xbf, 40);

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
    const double step = ldm::tickStep(*hi - *lo);
    *lo = std::floor(*lo / step) * step;
    *hi = std::ceil(*hi / step) * step;
    return step;
}

// A box drawn with the right button (or Ctrl) zooms to it; one narrower
// than this many pixels leaves that axis as it is.
constexpr int MIN_BOX = 4;

// A box of text lines, placed near `at` and kept within `area`.
void drawTextBox(QPainter &p, const QFontMetrics &fm, const QStringList &lines, const QPointF &at, const QRect &area,
                 const QColor &fill)
{
    int w = 0;
    for (const QString &line : lines)
        w = qMax(w, fm.horizontalAdvance(line));
    const int pad = 4;
    QRectF box(0, 0, w + 2 * pad, fm.height() * lines.size() + 2 * pad);
    box.moveTopLeft(at + QPointF(12, 12));
    if (box.right() > area.right())
        box.moveRight(at.x() - 12);
    if (box.bottom() > area.bottom())
        box.moveBottom(at.y() - 12);
    box.moveLeft(qMax(box.left(), double(area.left())));
    box.moveTop(qMax(box.top(), double(area.top())));
    p.setPen(PlotWidget::cosmeticPen(QColor(0x90, 0x90, 0x90)));
    p.setBrush(fill);
    p.drawRect(box);
    p.setBrush(Qt::NoBrush);
    p.setPen(NOTE_COLOR);
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QRectF(box.left() + pad, box.top() + pad + i * fm.height(), w, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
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

    const ldm::MeasurementSeries *series = nullptr;
    bool live = false;
    // The view: each axis shows all, or the span it was zoomed or panned to.
    bool timeZoomed = false;
    bool distanceZoomed = false;
    ldm::AxisSpan timeView;
    ldm::AxisSpan distanceView;
    // What showing all would show (the limits of zoom and pan).
    ldm::AxisSpan timeAll{0.0, 10.0};
    ldm::AxisSpan distanceAll{0.0, 1000.0};
    double distanceStep = 100.0;
    ldm::AxisSpan qualityAll{0.0, 1000.0};
    double qualityStep = 100.0;

    // A drag: panning from where it started, or drawing a box.
    enum class Drag { None, Pan, Box };
    Drag drag = Drag::None;
    QPoint dragFrom;
    QPoint dragTo;
    ldm::AxisSpan timeAtPress;
    ldm::AxisSpan distanceAtPress;

    // The readout: where the pointer is, the reading there and its text.
    bool hovering = false;
    QPoint hoverAt;
    int readout = -1;
    QStringList readoutLines;
    QPointF readoutPoint; // (s, mm) of the reading marked
};

SeriesChart::SeriesChart(QWidget *parent) : PlotWidget(parent), d(new Private)
{
    // The readout follows the pointer; the keys zoom and pan once clicked.
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);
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
    // The whole time axis starts at the first reading (of the series, when
    // the data is a zoomed span of it) and ends on a round tick after the last.
    qint64 firstMs = data.firstMs, lastMs = data.lastMs;
    bool any = data.readings > 0;
    if (d->series && !d->series->isEmpty()) {
        firstMs = d->series->at(0).elapsedMs;
        lastMs = qMax(lastMs, d->series->at(d->series->size() - 1).elapsedMs);
        any = true;
    }
    if (any) {
        const double lo = double(firstMs) / 1000.0, last = double(lastMs) / 1000.0;
        const double step = ldm::tickStep(qMax(1.0, last - lo));
        d->timeAll = {lo, qMax(std::ceil(last / step) * step, lo + 1.0)};
    } else {
        d->timeAll = {0.0, 10.0};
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
    // Round ticks: whole seconds and millimetres where the range allows. A
    // zoomed span without a distance (a gap between recordings) keeps the
    // distance axes as they were.
    if (data.hasDistance || !d->timeZoomed) {
        d->distanceStep = niceRange(&dLo, &dHi);
        d->qualityStep = niceRange(&qLo, &qHi);
        d->distanceAll = {dLo, dHi};
        d->qualityAll = {qLo, qHi};
    }

    d->data = data;
    const int segments = int(qMin<size_t>(d->breakMs.size() + 1, size_t(MAX_SEGMENTS)));
    d->distanceEnds = splitAt(d->data.distance, d->breakMs, segments);
    d->qualityEnds = splitAt(d->data.quality, d->breakMs, segments);
    applyAxes();
    restyle();
    if (d->hovering)
        readOutAt(d->hoverAt);
    update();
}

void SeriesChart::applyAxes()
{
    // A zoomed view stays within what showing all shows (the series may
    // have lost readings to the ring since).
    const ldm::AxisSpan time = d->timeZoomed ? d->timeView : d->timeAll;
    setAxis(XAxis, time.lo, time.hi, ldm::tickStep(time.size()));
    if (d->distanceZoomed)
        setAxis(LeftAxis, d->distanceView.lo, d->distanceView.hi, ldm::tickStep(d->distanceView.size()));
    else
        setAxis(LeftAxis, d->distanceAll.lo, d->distanceAll.hi, d->distanceStep);
    setAxis(RightAxis, d->qualityAll.lo, d->qualityAll.hi, d->qualityStep);
}

void SeriesChart::setSeries(const ldm::MeasurementSeries *series)
{
    d->series = series;
    clearReadout();
}

void SeriesChart::setLive(bool live)
{
    d->live = live;
    update();
}

bool SeriesChart::isFollowing() const
{
    return !d->timeZoomed && !d->distanceZoomed;
}

void SeriesChart::showAll()
{
    if (isFollowing())
        return;
    d->timeZoomed = d->distanceZoomed = false;
    applyAxes();
    update();
    emit viewChanged();
}

std::optional<std::pair<qint64, qint64>> SeriesChart::shownSpanMs() const
{
    if (!d->timeZoomed)
        return std::nullopt;
    return std::pair(qint64(std::floor(d->timeView.lo * 1000.0)), qint64(std::ceil(d->timeView.hi * 1000.0)));
}

QString SeriesChart::viewNote() const
{
    return d->live && !isFollowing() ? tr("Paused view — Home to follow") : QString();
}

int SeriesChart::readoutReading() const
{
    return d->readout;
}

QString SeriesChart::readoutText() const
{
    return d->readoutLines.join(QLatin1Char('\n'));
}

void SeriesChart::setTimeView(double lo, double hi)
{
    const ldm::AxisSpan view{lo, hi};
    const bool zoomed = !view.covers(d->timeAll);
    if (zoomed == d->timeZoomed && (!zoomed || view == d->timeView))
        return;
    d->timeZoomed = zoomed;
    d->timeView = view;
    applyAxes();
    update();
    emit viewChanged();
}

void SeriesChart::setDistanceView(double lo, double hi)
{
    const ldm::AxisSpan view{lo, hi};
    const bool zoomed = !view.covers(d->distanceAll);
    if (zoomed == d->distanceZoomed && (!zoomed || view == d->distanceView))
        return;
    d->distanceZoomed = zoomed;
    d->distanceView = view;
    applyAxes();
    if (d->hovering)
        readOutAt(d->hoverAt);
    update();
    emit viewChanged();
}

void SeriesChart::zoomTime(double at, double factor)
{
    const ldm::AxisSpan shown{axisLow(XAxis), axisHigh(XAxis)};
    const ldm::AxisSpan view = ldm::zoomedAbout(shown, at, factor, d->timeAll, MIN_TIME_SPAN_S);
    setTimeView(view.lo, view.hi);
}

void SeriesChart::zoomDistance(double at, double factor)
{
    const ldm::AxisSpan shown{axisLow(LeftAxis), axisHigh(LeftAxis)};
    const ldm::AxisSpan view = ldm::zoomedAbout(shown, at, factor, d->distanceAll, MIN_DISTANCE_SPAN_MM);
    setDistanceView(view.lo, view.hi);
}

void SeriesChart::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    // Shift turns some wheels sideways.
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (delta == 0) {
        event->ignore();
        return;
    }
    const double factor = std::pow(ZOOM_STEP, double(delta) / 120.0);
    const QPointF at = event->position();
    const QRect area = plotRect();
    if ((event->modifiers() & Qt::ShiftModifier) || at.x() < area.left())
        zoomDistance(yValue(LeftAxis, at.y()), factor);
    else
        zoomTime(xValue(at.x()), factor);
    event->accept();
}

void SeriesChart::mousePressEvent(QMouseEvent *event)
{
    const bool box = event->button() == Qt::RightButton
        || (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier));
    if (!box && event->button() != Qt::LeftButton) {
        PlotWidget::mousePressEvent(event);
        return;
    }
    d->drag = box ? Private::Drag::Box : Private::Drag::Pan;
    d->dragFrom = d->dragTo = event->pos();
    d->timeAtPress = {axisLow(XAxis), axisHigh(XAxis)};
    d->distanceAtPress = {axisLow(LeftAxis), axisHigh(LeftAxis)};
    clearReadout();
    event->accept();
}

void SeriesChart::mouseMoveEvent(QMouseEvent *event)
{
    const QRect area = plotRect();
    switch (d->drag) {
    case Private::Drag::None:
        readOutAt(event->pos());
        break;
    case Private::Drag::Pan: {
        // The value under the pointer at the press stays under it.
        const QPoint moved = event->pos() - d->dragFrom;
        const ldm::AxisSpan time = ldm::panned(
            d->timeAtPress, -double(moved.x()) * d->timeAtPress.size() / qMax(1, area.width()), d->timeAll);
        const ldm::AxisSpan distance = ldm::panned(
            d->distanceAtPress, double(moved.y()) * d->distanceAtPress.size() / qMax(1, area.height()), d->distanceAll);
        if (d->timeZoomed || time != d->timeAtPress)
            setTimeView(time.lo, time.hi);
        if (d->distanceZoomed || distance != d->distanceAtPress)
            setDistanceView(distance.lo, distance.hi);
        break;
    }
    case Private::Drag::Box:
        d->dragTo = event->pos();
        update();
        break;
    }
    event->accept();
}

void SeriesChart::mouseReleaseEvent(QMouseEvent *event)
{
    if (d->drag == Private::Drag::Box) {
        d->dragTo = event->pos();
        const QRect box = QRect(d->dragFrom, d->dragTo).normalized().intersected(plotRect());
        // Both spans are read off the axes as drawn; the distance is set
        // first, since a new time span fits the distance axis to its readings.
        const ldm::AxisSpan time = ldm::boxed(xValue(box.left()), xValue(box.right()), d->timeAll, MIN_TIME_SPAN_S);
        const ldm::AxisSpan distance = ldm::boxed(yValue(LeftAxis, box.bottom()), yValue(LeftAxis, box.top()),
                                                  d->distanceAll, MIN_DISTANCE_SPAN_MM);
        if (box.height() >= MIN_BOX)
            setDistanceView(distance.lo, distance.hi);
        if (box.width() >= MIN_BOX)
            setTimeView(time.lo, time.hi);
    }
    const bool dragged = d->drag != Private::Drag::None;
    d->drag = Private::Drag::None;
    update();
    if (dragged)
        event->accept();
    else
        PlotWidget::mouseReleaseEvent(event);
}

void SeriesChart::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        PlotWidget::mouseDoubleClickEvent(event);
        return;
    }
    showAll();
    event->accept();
}

void SeriesChart::keyPressEvent(QKeyEvent *event)
{
    const ldm::AxisSpan time{axisLow(XAxis), axisHigh(XAxis)};
    const ldm::AxisSpan distance{axisLow(LeftAxis), axisHigh(LeftAxis)};
    // With Ctrl, + and - zoom the distance axis ('+' often needs Shift).
    const bool onDistance = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Home:
        showAll();
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus: {
        const double factor = event->key() == Qt::Key_Minus ? 1.0 / ZOOM_STEP : ZOOM_STEP;
        if (onDistance)
            zoomDistance((distance.lo + distance.hi) / 2.0, factor);
        else
            zoomTime((time.lo + time.hi) / 2.0, factor);
        break;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const ldm::AxisSpan view = ldm::panned(time, (event->key() == Qt::Key_Left ? -PAN_STEP : PAN_STEP) * time.size(), d->timeAll);
        setTimeView(view.lo, view.hi);
        break;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const ldm::AxisSpan view = ldm::panned(
            distance, (event->key() == Qt::Key_Down ? -PAN_STEP : PAN_STEP) * distance.size(), d->distanceAll);
        setDistanceView(view.lo, view.hi);
        break;
    }
    default:
        PlotWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void SeriesChart::leaveEvent(QEvent *event)
{
    PlotWidget::leaveEvent(event);
    clearReadout();
}

void SeriesChart::clearReadout()
{
    const bool shown = d->readout >= 0;
    d->hovering = false;
    d->readout = -1;
    d->readoutLines.clear();
    if (shown)
        update();
}

void SeriesChart::readOutAt(const QPoint &at)
{
    const QRect area = plotRect();
    const int before = d->readout;
    d->hovering = area.contains(at);
    d->hoverAt = at;
    d->readout = -1;
    d->readoutLines.clear();
    if (d->hovering && d->series) {
        const double tLo = axisLow(XAxis), tHi = axisHigh(XAxis);
        const double dLo = axisLow(LeftAxis), dHi = axisHigh(LeftAxis);
        ldm::PlotScale scale;
        scale.msPerPixel = (tHi - tLo) * 1000.0 / qMax(1, area.width());
        scale.valuePerPixel = (dHi - dLo) / qMax(1, area.height());
        scale.statusValue = dLo + (dHi - dLo) * 0.02;
        d->readout = ldm::nearestReading(*d->series, qint64(std::floor(tLo * 1000.0)), qint64(std::ceil(tHi * 1000.0)),
                                         xValue(at.x()) * 1000.0, yValue(LeftAxis, at.y()), scale, READOUT_REACH);
    }
    if (d->readout >= 0) {
        const ldm::Reading &r = d->series->at(d->readout);
        const quint64 number = d->series->dropped() + quint64(d->readout) + 1;
        d->readoutLines.append(tr("Reading %1").arg(number));
        const QString wall = QDateTime::fromMSecsSinceEpoch(r.wallMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        d->readoutLines.append(tr("%1 s, %2").arg(QString::number(double(r.elapsedMs) / 1000.0, 'f', 3), wall));
        if (r.isStatus) {
            d->readoutLines.append(tr("Status 0x%1: %2")
                                       .arg(QString::asprintf("%04X", unsigned(r.status)), ldm::statusText(r.status)));
            d->readoutPoint = QPointF(double(r.elapsedMs) / 1000.0, axisLow(LeftAxis) + (axisHigh(LeftAxis) - axisLow(LeftAxis)) * 0.02);
        } else {
            d->readoutLines.append(tr("%1 mm, signal quality %2").arg(r.distanceMm).arg(r.quality));
            d->readoutPoint = QPointF(double(r.elapsedMs) / 1000.0, double(r.distanceMm));
        }
    }
    if (before >= 0 || d->readout >= 0)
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

    // The box being drawn, the readout and what the view says.
    if (d->drag == Private::Drag::Box) {
        p.setPen(cosmeticPen(DISTANCE_COLOR, Qt::DashLine));
        p.setBrush(BOX_COLOR);
        p.drawRect(QRect(d->dragFrom, d->dragTo).normalized());
        p.setBrush(Qt::NoBrush);
    }
    const QFontMetrics fm = fontMetrics();
    if (d->readout >= 0) {
        const QPointF at(xPixel(d->readoutPoint.x()), yPixel(LeftAxis, d->readoutPoint.y()));
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(cosmeticPen(NOTE_COLOR, Qt::SolidLine, 2));
        p.drawEllipse(at, 5.0, 5.0);
        p.setRenderHint(QPainter::Antialiasing, false);
        drawTextBox(p, fm, d->readoutLines, at, area, QColor(0xff, 0xff, 0xff, 235));
    }
    const QString note = viewNote();
    if (!note.isEmpty()) {
        const int w = fm.horizontalAdvance(note) + 12;
        const QRect box(area.center().x() - w / 2, area.top() + 4, w, fm.height() + 6);
        p.setPen(cosmeticPen(QColor(0xa0, 0x80, 0x20)));
        p.setBrush(NOTE_FILL);
        p.drawRect(box);
        p.setBrush(Qt::NoBrush);
        p.setPen(NOTE_COLOR);
        p.drawText(box, Qt::AlignCenter, note);
    }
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
