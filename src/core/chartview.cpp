/*
 * Arithmetic on axis spans and binary searches over a series, with no stored state. Zooming and
 * widening a box go through within() to come back inside the limits, while panning clips its step
 * and so keeps the view's width. Finding a reading narrows the series to an index range by time,
 * then compares pixel distances there, which relies on elapsedMs not decreasing along the series.
 */
#include "core/chartview.h"

#include "core/nicestep.h"

#include <cmath>
#include <limits>

namespace ldm {

namespace {

// `span` moved back within `limits` when it reaches past one end (and laid
// on their middle when it is wider than they are).
AxisSpan within(AxisSpan span, const AxisSpan &limits)
{
    const double size = span.size();
    if (size >= limits.size()) {
        const double middle = (limits.lo + limits.hi) / 2.0;
        return {middle - size / 2.0, middle + size / 2.0};
    }
    if (span.lo < limits.lo)
        return {limits.lo, limits.lo + size};
    if (span.hi > limits.hi)
        return {limits.hi - size, limits.hi};
    return span;
}

} // namespace

AxisSpan zoomedAbout(const AxisSpan &view, double at, double factor, const AxisSpan &limits, double minSize)
{
    // Negated comparisons let NaN leave the view unchanged too; infinity would pass the last test,
    // hence isfinite().
    if (!(view.size() > 0.0) || !std::isfinite(factor) || !(factor > 0.0))
        return view;
    // Keeps the upper bound from falling below minSize when the limits span less than that.
    const double widest = qMax(minSize, limits.size());
    const double size = qBound(minSize, view.size() * factor, widest);
    if (size >= limits.size())
        return within({limits.lo, limits.lo + size}, limits);
    // The value under `at` keeps its share of the way across the axis.
    // A point beside the view zooms about the view's edge on that side.
    const double share = qBound(0.0, (at - view.lo) / view.size(), 1.0);
    // With a view of 0 to 100, at 25 and factor 0.5, share is 0.25 and lo 12.5, so 25 still lies a
    // quarter into 12.5 to 62.5.
    const double lo = view.lo + share * (view.size() - size);
    return within({lo, lo + size}, limits);
}

AxisSpan panned(const AxisSpan &view, double delta, const AxisSpan &limits)
{
    // The outer qMax prevents a reversal: a view ending at 120 with limits.hi 100 gives -20, which
    // becomes 0.
    if (delta > 0.0)
        delta = qMax(0.0, qMin(delta, limits.hi - view.hi));
    else if (delta < 0.0)
        delta = qMin(0.0, qMax(delta, limits.lo - view.lo));
    return {view.lo + delta, view.hi + delta};
}

AxisSpan boxed(double from, double to, const AxisSpan &limits, double minSize)
{
    AxisSpan span{qMax(qMin(from, to), limits.lo), qMin(qMax(from, to), limits.hi)};
    // A box wholly outside the limits has a negative size here: 120 to 130 in 0 to 100 with
    // minSize 10 becomes 105 to 115, then 90 to 100.
    if (span.size() < minSize) {
        const double middle = (span.lo + span.hi) / 2.0;
        span = within({middle - minSize / 2.0, middle + minSize / 2.0}, limits);
    }
    return span;
}

double tickStep(double span)
{
    // About five ticks: a quarter of the 1-2-5 step at least the span.
    return niceStep(niceStep(span, NiceRounding::Up) / 4.0);
}

int firstReadingAt(const MeasurementSeries &series, qint64 ms)
{
    int lo = 0, hi = series.size();
    // Readings before lo are earlier than ms, those from hi on are not; an empty series gives 0.
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (series.at(mid).elapsedMs < ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int firstReadingAfter(const MeasurementSeries &series, qint64 ms)
{
    // Times are whole milliseconds, so the search is for ms + 1, which would overflow for the
    // largest value.
    return ms == std::numeric_limits<qint64>::max() ? series.size() : firstReadingAt(series, ms + 1);
}

int nearestReading(const MeasurementSeries &series, qint64 fromMs, qint64 toMs, double atMs, double atValue,
                   const PlotScale &scale, double reachPixels)
{
    const int first = firstReadingAt(series, fromMs);
    const int end = firstReadingAfter(series, toMs);
    if (first >= end || !(scale.msPerPixel > 0.0) || !(scale.valuePerPixel > 0.0))
        return -1;
    const double reachMs = reachPixels * scale.msPerPixel;
    const auto clampMs = [](double ms) {
        // Converting a double outside qint64's range is undefined; 9.0e18 still lies inside it.
        return qint64(qBound(-9.0e18, ms, 9.0e18));
    };
    const int lo = qMax(first, firstReadingAt(series, clampMs(std::ceil(atMs - reachMs))));
    const int hi = qMin(end, firstReadingAfter(series, clampMs(std::floor(atMs + reachMs))));
    if (lo >= hi) {
        // None within reach: the nearer in time of the two either side.
        if (lo >= end)
            return end - 1;
        if (lo <= first)
            return first;
        return atMs - double(series.at(lo - 1).elapsedMs) <= double(series.at(lo).elapsedMs) - atMs ? lo - 1 : lo;
    }
    // Rounded up to keep the limit: 65537 readings give stride 2 and 32769 comparisons.
    const int stride = (hi - lo + MAX_NEAREST_SCAN - 1) / MAX_NEAREST_SCAN;
    int best = lo;
    double bestSquare = std::numeric_limits<double>::infinity();
    for (int i = lo; i < hi; i += stride) {
        const Reading &r = series.at(i);
        const double dx = (double(r.elapsedMs) - atMs) / scale.msPerPixel;
        const double dy = ((r.isStatus ? scale.statusValue : double(r.distanceMm)) - atValue) / scale.valuePerPixel;
        const double square = dx * dx + dy * dy;
        if (square < bestSquare) {
            bestSquare = square;
            best = i;
        }
    }
    return best;
}

} // namespace ldm
