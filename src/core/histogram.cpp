#include "core/histogram.h"

#include "core/nicestep.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace ldm {

namespace {
// Rounds towards minus infinity, negative distances included.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}
} // namespace

qint32 DistanceCounts::bucketStart(qint32 mm, qint64 widthMm)
{
    // Widths go up to 2^31, where the buckets start at -2^31 and 0.
    return qint32(floorDiv(mm, widthMm) * widthMm);
}

void DistanceCounts::add(qint32 mm)
{
    ++counts[bucket == 1 ? mm : bucketStart(mm, bucket)];
    ++n;
    if (bound > 0 && counts.size() > size_t(bound))
        widen();
}

void DistanceCounts::widen()
{
    while (counts.size() > size_t(bound)) {
        bucket *= 2;
        std::unordered_map<qint32, quint64> wider;
        wider.reserve(counts.size() / 2 + 1);
        for (const auto &[mm, k] : counts)
            wider[bucketStart(mm, bucket)] += k;
        counts.swap(wider);
    }
}

void DistanceCounts::remove(qint32 mm)
{
    const auto it = counts.find(bucket == 1 ? mm : bucketStart(mm, bucket));
    if (it == counts.end())
        return;
    if (--it->second == 0)
        counts.erase(it);
    --n;
}

void DistanceCounts::clear()
{
    counts.clear();
    n = 0;
    bucket = 1;
}

quint64 DistanceCounts::outside(const ToleranceLimits &limits) const
{
    quint64 out = 0;
    if (!limits.isSet())
        return out;
    for (const auto &[mm, k] : counts) {
        if (limits.isOutside(double(mm)))
            out += k;
    }
    return out;
}

namespace {
// The widest step tried: far past the span of any two 32-bit distances, and
// a whole number in a double.
constexpr qint64 WIDEST_STEP = 1000000000000000;

// A whole number x modulo width, from 0 to width - 1. fmod() is exact for
// any double, so are limits far past the 32-bit distances.
qint64 residue(double x, qint64 width)
{
    double r = std::fmod(x, double(width));
    if (r < 0.0)
        r += double(width);
    return qint64(r);
}

bool usable(const std::optional<double> &limit)
{
    return limit && std::isfinite(*limit);
}

// Where bins of a width start with only an upper limit: its first
// millimetre outside.
qint64 aboveUpper(double upperMm, qint64 width)
{
    return (residue(std::floor(upperMm), width) + 1) % width;
}

// Bins holding min to max: 64-bit, no 32-bit distance nor width tried
// overflows it.
qint64 binCount(qint32 min, qint32 max, qint64 width, qint64 origin)
{
    return floorDiv(qint64(max) - origin, width) - floorDiv(qint64(min) - origin, width) + 1;
}
} // namespace

qint64 histogramBinOrigin(qint64 widthMm, const ToleranceLimits &limits)
{
    if (usable(limits.lowerMm))
        return residue(std::ceil(*limits.lowerMm), widthMm);
    if (usable(limits.upperMm))
        return aboveUpper(*limits.upperMm, widthMm);
    return 0;
}

qint64 histogramBinWidth(qint32 min, qint32 max, const ToleranceLimits &limits, int maxBins)
{
    maxBins = qMax(2, maxBins);
    const bool both = usable(limits.lowerMm) && usable(limits.upperMm);
    qint64 fits = 0; // the narrowest step that fits
    for (qint64 step = 1; step <= WIDEST_STEP; step = qint64(niceStep(double(step + 1), NiceRounding::Up))) {
        const qint64 origin = histogramBinOrigin(step, limits);
        if (binCount(min, max, step, origin) > maxBins)
            continue;
        if (fits == 0)
            fits = step;
        // Both lines on edges: the band inside is a whole number of bins.
        if (!both || aboveUpper(*limits.upperMm, step) == origin)
            return step;
    }
    return fits; // found long before: a step past the span fits in two bins
}

Histogram histogramOf(const DistanceCounts &counts, const ToleranceLimits &limits, int maxBins)
{
    Histogram h;
    if (counts.isEmpty())
        return h;
    h.total = counts.total();
    bool first = true;
    double sum = 0.0;
    counts.forEach([&](qint32 mm, quint64 k) {
        if (first) {
            h.min = h.max = mm;
            first = false;
        }
        h.min = qMin(h.min, mm);
        h.max = qMax(h.max, mm);
        sum += double(mm) * double(k);
    });
    h.mean = sum / double(h.total);
    const qint64 width = histogramBinWidth(h.min, h.max, limits, maxBins);
    const qint64 origin = histogramBinOrigin(width, limits);
    // Bins numbered from the origin; the first holds the least distance.
    const qint64 firstBin = floorDiv(qint64(h.min) - origin, width);
    h.binWidthMm = width;
    h.firstMm = origin + firstBin * width;
    // At most maxBins: the width was chosen so.
    h.counts.fill(0, int(binCount(h.min, h.max, width, origin)));
    double squares = 0.0;
    counts.forEach([&](qint32 mm, quint64 k) {
        h.counts[int(floorDiv(qint64(mm) - origin, width) - firstBin)] += k;
        const double d = double(mm) - h.mean;
        squares += d * d * double(k);
    });
    h.stddev = h.total > 1 ? std::sqrt(squares / double(h.total - 1)) : 0.0;
    return h;
}

// ---- SeriesTally ----

SeriesTally::SeriesTally(int wholeMaxDistinct) : wholeCounts(wholeMaxDistinct) {}

void SeriesTally::reset()
{
    window.clear();
    wholeCounts.clear();
    lastCounts.clear();
    wholeTally = LimitTally();
    seen = 0;
    lastStale = true;
    limitsStale = true;
}

void SeriesTally::setLastCount(int n)
{
    n = qMax(1, n);
    if (n != lastN) {
        lastN = n;
        lastStale = true;
    }
}

void SeriesTally::setLimits(const ToleranceLimits &limits)
{
    if (limits != lim) {
        lim = limits;
        limitsStale = true;
    }
}

void SeriesTally::update(const MeasurementSeries &series)
{
    if (series.total() < seen)
        reset(); // emptied and refilled since the last look
    const quint64 total = series.total();
    const quint64 dropped = series.dropped();
    // Readings that came and went to the ring unseen leave the window's
    // readings unknown: it is filled again from those kept.
    if (seen < dropped)
        lastStale = true;
    const bool feedLast = !lastStale;
    const bool feedLimits = !limitsStale;
    const int from = int(qMax(seen, dropped) - dropped);
    // The latest N readings kept: N may pass the ring's capacity.
    const size_t windowSize = size_t(qMin(lastN, series.size()));
    series.forEach(from, series.size(), [&](const Reading &r, int) {
        if (!r.isStatus)
            wholeCounts.add(r.distanceMm);
        if (feedLimits)
            wholeTally.add(r, lim);
        if (feedLast) {
            window.push_back(r.isStatus ? STATUS : r.distanceMm);
            if (!r.isStatus)
                lastCounts.add(r.distanceMm);
            if (window.size() > windowSize) {
                if (window.front() != STATUS)
                    lastCounts.remove(qint32(window.front()));
                window.pop_front();
            }
        }
    });
    seen = total;
    if (lastStale)
        refillLast(series);
    if (limitsStale)
        recountLimits(series);
}

void SeriesTally::refillLast(const MeasurementSeries &series)
{
    window.clear();
    lastCounts.clear();
    series.forEach(qMax(0, series.size() - lastN), series.size(), [&](const Reading &r, int) {
        window.push_back(r.isStatus ? STATUS : r.distanceMm);
        if (!r.isStatus)
            lastCounts.add(r.distanceMm);
    });
    lastStale = false;
}

void SeriesTally::recountLimits(const MeasurementSeries &series)
{
    wholeTally = LimitTally();
    series.forEach(0, series.size(), [&](const Reading &r, int) { wholeTally.add(r, lim); });
    limitsStale = false;
}

LimitTally SeriesTally::lastLimits() const
{
    LimitTally t;
    t.distances = lastCounts.total();
    t.outside = lastCounts.outside(lim);
    // The latest reading outside is among the last N when any of them is.
    if (t.outside > 0) {
        t.lastOutsideWallMs = wholeTally.lastOutsideWallMs;
        t.lastOutsideElapsedMs = wholeTally.lastOutsideElapsedMs;
    }
    return t;
}

} // namespace ldm
