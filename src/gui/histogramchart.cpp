/*
 * Draws a histogram of distances with its mean, spread and tolerance limits, and reads out the bar
 * under the pointer. setData() does the layout: it sorts the limits into those drawn to scale and
 * those marked at an edge, then sets the axes and the legend. paintData() only draws from that
 * stored state. The readout depends on the axes as well as the bins, so it is worked out again
 * after either pointer movement or new data.
 */
#include "gui/histogramchart.h"

#include "core/nicestep.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

const QColor BAR_COLOR(0x1f, 0x5f, 0xbf);
const QColor BAR_FILL(0x1f, 0x5f, 0xbf, 110);
const QColor MEAN_COLOR(0x20, 0x20, 0x20);
const QColor SIGMA1_COLOR(0x50, 0x50, 0x50);
const QColor SIGMA2_COLOR(0x80, 0x80, 0x80);
const QColor LIMIT_COLOR(0xd0, 0x20, 0x20);

// A step of 1, 2 or 5 times a power of ten that splits `span` into about
// five parts.
double tickStep(double span)
{
    return ldm::niceStep(span / 5.0);
}

} // namespace

// What setData() and readOutAt() leave for paintData() and the accessors. A finite limit is in one
// of the two limit lists, never both. `readout` is an index into histogram.counts, or -1, and
// `hoverAt` is kept so that new data can be read out at the same spot.
struct HistogramChart::Private {
    ldm::Histogram histogram;
    ldm::ToleranceLimits limits;
    QVector<double> limitLines;
    QVector<double> limitsAtEdge;
    double countTop = 1.0;
    int readout = -1;
    QString readoutText;
    QPoint hoverAt;
};

HistogramChart::HistogramChart(QWidget *parent) : PlotWidget(parent), d(new Private)
{
    // Without tracking, Qt sends move events only while a mouse button is held, and hovering would
    // read out nothing.
    setMouseTracking(true);
    setAxisLook(XAxis, tr("Distance (mm)"), QColor(0x30, 0x30, 0x30), true);
    setAxisLook(LeftAxis, tr("Readings"), QColor(0x30, 0x30, 0x30), true);
    setAxisShown(RightAxis, false);
    // An empty histogram gives the axes a usable range before the first real data arrives.
    setData(ldm::Histogram(), ldm::ToleranceLimits());
}

// Defined here because unique_ptr needs the complete Private to delete it, and the header only
// declares that type.
HistogramChart::~HistogramChart() = default;

// Replaces everything shown. The axes must be set before the readout is redone, because
// readOutAt() converts the pointer's pixel to a distance through them.
void HistogramChart::setData(const ldm::Histogram &h, const ldm::ToleranceLimits &limits)
{
    d->histogram = h;
    d->limits = limits;

    // The range holds the bins and ±2σ, and the limits near them, with a
    // little room; without readings, the limits or else 0 to 1000 mm as
    // they are. A limit far away would shrink the bars to a hair: it is
    // marked at the edge instead.
    d->limitLines.clear();
    d->limitsAtEdge.clear();
    double lo = 0.0, hi = 1000.0;
    bool any = false;
    quint64 highest = 0;
    if (!h.isEmpty()) {
        lo = qMin(h.lowerEdge(0), h.mean - 2.0 * h.stddev);
        hi = qMax(h.upperEdge(h.counts.size() - 1), h.mean + 2.0 * h.stddev);
        any = true;
        for (quint64 k : h.counts)
            highest = qMax(highest, k);
    }
    // The readings' own range is frozen before limits widen `lo` and `hi`; otherwise the first
    // limit would stretch the reach by which the second is judged. Readings from 990 to 1010 mm
    // have a reach of 40 mm: a limit at 1050 is drawn to scale, one at 1100 goes to the edge.
    const double readingsLo = lo, readingsHi = hi;
    const double reach = (readingsHi - readingsLo) * NEAR_LIMIT_SPREADS;
    for (const std::optional<double> &limit : {limits.lowerMm, limits.upperMm}) {
        // An infinite or NaN limit could not be placed and would spoil the axis range.
        if (!limit || !std::isfinite(*limit))
            continue;
        // Without readings there is no spread to compare with, so every finite limit is drawn to
        // scale.
        if (!h.isEmpty() && (*limit < readingsLo - reach || *limit > readingsHi + reach)) {
            d->limitsAtEdge.append(*limit);
            continue;
        }
        d->limitLines.append(*limit);
        // With no readings the first limit replaces the default 0 to 1000 and the second extends
        // it: 480 and 520 give 480 to 520.
        lo = any ? qMin(lo, *limit) : *limit;
        hi = any ? qMax(hi, *limit) : *limit;
        any = true;
    }
    if (any) {
        // The minimum of 0.5 mm keeps the axis from having no width: a single limit at 500 without
        // readings gives 499.5 to 500.5.
        const double pad = qMax(0.5, (hi - lo) * 0.04);
        lo -= pad;
        hi += pad;
    }
    const double step = tickStep(hi - lo);
    // Both ends move outwards to a multiple of the step, so the axis starts and ends on a tick.
    // With a step of 10, 478.4 to 521.6 becomes 470 to 530.
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    // Counts are whole: a step below one would label ticks "0 0 1 1".
    const double top = highest ? std::ceil(double(highest) * 1.08) : 1.0;
    // The 8 % headroom comes first, then rounding up to a whole step: a highest count of 90 gives
    // 98, and with a step of 20 the axis ends at 100. Without counts the top is 1, so the axis
    // still has a height.
    const double countStep = qMax(1.0, tickStep(top));
    d->countTop = std::ceil(top / countStep) * countStep;
    setAxis(XAxis, lo, hi, step);
    setAxis(LeftAxis, 0.0, d->countTop, countStep);

    QVector<LegendEntry> legend;
    if (!h.isEmpty()) {
        legend.append({tr("Readings"), Mark::Area, cosmeticPen(BAR_COLOR), QBrush(BAR_FILL)});
        legend.append({tr("Mean"), Mark::Line, cosmeticPen(MEAN_COLOR, Qt::SolidLine, 2), QBrush()});
        // A single reading has no spread to show. paintData() and markers() use the same
        // condition; the three must change together.
        if (h.total > 1) {
            legend.append({tr("±1σ"), Mark::Line, cosmeticPen(SIGMA1_COLOR, Qt::DashLine), QBrush()});
            legend.append({tr("±2σ"), Mark::Line, cosmeticPen(SIGMA2_COLOR, Qt::DotLine), QBrush()});
        }
    }
    if (limits.isSet())
        legend.append({tr("Limits"), Mark::Line, cosmeticPen(LIMIT_COLOR, Qt::DashDotLine, 2), QBrush()});
    setLegend(legend);
    // The readout follows the new bars.
    if (d->readout >= 0)
        readOutAt(d->hoverAt);
    update();
}

// Later items cover earlier ones: bars, ±2σ, ±1σ, mean, limits, edge marks, and last the readout
// box.
void HistogramChart::paintData(QPainter &p)
{
    const QRect area = plotRect();
    const ldm::Histogram &h = d->histogram;
    const double base = yPixel(LeftAxis, 0.0);
    const auto vertical = [&](double x, const QPen &pen) {
        p.setPen(pen);
        const double px = xPixel(x);
        p.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
    };
    if (h.isEmpty()) {
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawText(area, Qt::AlignCenter, tr("No distances yet"));
    } else {
        // The bars, filled, under their outline: a staircase over the bins.
        QPolygonF outline;
        // Two points per bin and one on the base line at each end: three bins make eight points.
        outline.reserve(2 * h.counts.size() + 2);
        outline.append(QPointF(xPixel(h.lowerEdge(0)), base));
        for (int i = 0; i < h.counts.size(); ++i) {
            const double y = yPixel(LeftAxis, double(h.counts[i]));
            outline.append(QPointF(xPixel(h.lowerEdge(i)), y));
            outline.append(QPointF(xPixel(h.upperEdge(i)), y));
        }
        outline.append(QPointF(xPixel(h.upperEdge(h.counts.size() - 1)), base));
        // The fill is drawn without a pen because a polygon closes itself along the base line; the
        // open polyline then strokes just the staircase and its two sides.
        p.setPen(Qt::NoPen);
        p.setBrush(BAR_FILL);
        p.drawPolygon(outline);
        p.setBrush(Qt::NoBrush);
        p.setPen(cosmeticPen(BAR_COLOR));
        p.drawPolyline(outline);

        if (h.total > 1) {
            for (double k : {2.0, 1.0}) {
                const QPen pen = cosmeticPen(k == 1.0 ? SIGMA1_COLOR : SIGMA2_COLOR, k == 1.0 ? Qt::DashLine : Qt::DotLine);
                vertical(h.mean - k * h.stddev, pen);
                vertical(h.mean + k * h.stddev, pen);
            }
        }
        vertical(h.mean, cosmeticPen(MEAN_COLOR, Qt::SolidLine, 2));
    }
    for (double line : d->limitLines)
        vertical(line, cosmeticPen(LIMIT_COLOR, Qt::DashDotLine, 2));
    // Limits far off: at the edge on their side, with their value.
    const QFontMetrics fm = fontMetrics();
    for (double limit : d->limitsAtEdge) {
        const bool left = limit < axisLow(XAxis);
        const QString text = left ? tr("← limit %1 mm").arg(limit) : tr("limit %1 mm →").arg(limit);
        // Two pixels inwards, which leaves room for the 2-pixel pen inside the plot. The text
        // stands on the inner side of the line.
        const int x = left ? area.left() + 2 : area.right() - 2;
        p.setPen(cosmeticPen(LIMIT_COLOR, Qt::DashDotLine, 2));
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        p.setPen(LIMIT_COLOR);
        const int w = fm.horizontalAdvance(text) + 4;
        p.drawText(QRect(left ? x + 4 : x - 4 - w, area.top() + 4, w, fm.height()),
                   (left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, text);
    }
    if (d->readout >= 0) {
        const int w = fm.horizontalAdvance(d->readoutText) + 8;
        QRect box(d->hoverAt + QPoint(12, 12), QSize(w, fm.height() + 6));
        // A box that would pass the right or bottom edge flips to the other side of the pointer,
        // each direction on its own.
        if (box.right() > area.right())
            box.moveRight(d->hoverAt.x() - 12);
        if (box.bottom() > area.bottom())
            box.moveBottom(d->hoverAt.y() - 12);
        p.setPen(cosmeticPen(QColor(0x90, 0x90, 0x90)));
        p.setBrush(QColor(0xff, 0xff, 0xff, 235));
        p.drawRect(box);
        p.setBrush(Qt::NoBrush);
        p.setPen(MEAN_COLOR);
        p.drawText(box, Qt::AlignCenter, d->readoutText);
    }
}

void HistogramChart::mouseMoveEvent(QMouseEvent *event)
{
    readOutAt(event->pos());
    PlotWidget::mouseMoveEvent(event);
}

void HistogramChart::leaveEvent(QEvent *event)
{
    PlotWidget::leaveEvent(event);
    // This point lies outside the widget, so no bin is found and the readout disappears.
    readOutAt(QPoint(-1, -1));
}

// Finds the bin under `at`, stores its index and text, and leaves -1 and an empty text when there
// is none.
void HistogramChart::readOutAt(const QPoint &at)
{
    const ldm::Histogram &h = d->histogram;
    const int before = d->readout;
    d->readout = -1;
    d->readoutText.clear();
    d->hoverAt = at;
    if (!h.isEmpty() && plotRect().contains(at)) {
        const double mm = xValue(at.x());
        // floor() and not a plain cast, which would turn -0.3 into bin 0. With the first edge at
        // 99.5 and bins of 5 mm, 107 mm gives 1.5 and so bin 1. The range is checked before the
        // conversion to int.
        const double bin = std::floor((mm - h.lowerEdge(0)) / double(h.binWidthMm));
        if (bin >= 0.0 && bin < double(h.counts.size()))
            d->readout = int(bin);
    }
    if (d->readout >= 0) {
        // A bin holds whole millimetres from its first to its last.
        const qint64 first = h.firstMm + qint64(d->readout) * h.binWidthMm;
        // With firstMm 100 and a width of 5, bin 2 covers 110 to 114 mm. Bins of 1 mm have equal
        // ends, and the text names one value.
        const qint64 last = first + h.binWidthMm - 1;
        const quint64 n = h.counts[d->readout];
        const QString range = first == last ? tr("%1 mm").arg(first) : tr("%1 to %2 mm").arg(first).arg(last);
        d->readoutText = n == 1 ? tr("%1: 1 reading").arg(range) : tr("%1: %2 readings").arg(range).arg(n);
    }
    // Repaints also when a readout has just ended, to remove its box, and within the same bar,
    // since the box follows the pointer.
    if (before >= 0 || d->readout >= 0)
        update();
}

int HistogramChart::readoutBin() const
{
    return d->readout;
}

QString HistogramChart::readoutText() const
{
    return d->readoutText;
}

QVector<double> HistogramChart::limitsAtEdge() const
{
    return d->limitsAtEdge;
}

const ldm::Histogram &HistogramChart::histogram() const
{
    return d->histogram;
}

// The positions are computed as in paintData(), but with ±1σ ahead of ±2σ.
QVector<double> HistogramChart::markers() const
{
    const ldm::Histogram &h = d->histogram;
    if (h.isEmpty())
        return {};
    QVector<double> out{h.mean};
    if (h.total > 1) {
        for (double k : {1.0, 2.0})
            out << h.mean - k * h.stddev << h.mean + k * h.stddev;
    }
    return out;
}

QVector<double> HistogramChart::limitLines() const
{
    return d->limitLines;
}

// The point serves as a pair: x is the low end of the axis, y the high end; countRange() does the
// same. Both give the padded and rounded axis, not the range of the data.
QPointF HistogramChart::distanceRange() const
{
    return QPointF(axisLow(XAxis), axisHigh(XAxis));
}

QPointF HistogramChart::countRange() const
{
    return QPointF(axisLow(LeftAxis), axisHigh(LeftAxis));
}
