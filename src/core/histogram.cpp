#include "core/histogram.h"

#include "core/nicestep.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ldm {

void DistanceCounts::add(qint32 mm)
{
    ++counts[mm];
    ++n;
}

void DistanceCounts::remove(qint32 mm)
{
    const auto it = counts.find(mm);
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
// Rounds towards minus infinity, negative distances included.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}
} // namespace

qint64 histogramBinWidth(qint32 min, qint32 max, int maxBins)
{
    // Two bins always do: one below zero and one from zero on.
    maxBins = qMax(2, maxBins);
    // Bins are counted in 64 bits: the span of 32-bit distances is passed
    // long before a step could overflow.
    for (qint64 step = 1;; step = qint64(niceStep(double(step + 1), NiceRounding::Up))) {
        if (floorDiv(max, step) - floorDiv(min, step) + 1 <= maxBins)
            return step;
    }
}

Histogram histogramOf(const DistanceCounts &counts, int maxBins)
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
    h.binWidthMm = histogramBinWidth(h.min, h.max, maxBins);
    const qint64 firstBin = floorDiv(h.min, h.binWidthMm);
    h.firstMm = firstBin * h.binWidthMm;
    // At most maxBins: the width was chosen so.
    h.counts.fill(0, int(floorDiv(h.max, h.binWidthMm) - firstBin + 1));
    double squares = 0.0;
    counts.forEach([&](qint32 mm, quint64 k) {
        h.counts[int(floorDiv(mm, h.binWidthMm) - firstBin)] += k;
        const double d = double(mm) - h.mean;
        squares += d * d * double(k);
    });
    h.stddev = h.total > 1 ? std::sqrt(squares / double(h.total - 1)) : 0.0;
    return h;
}

// ---- SeriesTally ----

namespace {
// Feeds the kept readings from index `from` on to f(reading).
template <typename F>
void forEachKept(const MeasurementSeries &series, int from, F &&f)
{
    if (from >= series.size())
        return;
    const MeasurementSeries::Runs runs = series.runs(from);
    for (const auto &[data, length] : {std::pair(runs.first, runs.firstSize), std::pair(runs.second, runs.secondSize)}) {
        for (const Reading *r = data, *end = data + length; r != end; ++r)
            f(*r);
    }
}
} // namespace

SeriesTally::SeriesTally() = default;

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
    forEachKept(series, from, [&](const Reading &r) {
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
    forEachKept(series, qMax(0, series.size() - lastN), [&](const Reading &r) {
        window.push_back(r.isStatus ? STATUS : r.distanceMm);
        if (!r.isStatus)
            lastCounts.add(r.distanceMm);
    });
    lastStale = false;
}

void SeriesTally::recountLimits(const MeasurementSeries &series)
{
    wholeTally = LimitTally();
    forEachKept(series, 0, [&](const Reading &r) { wholeTally.add(r, lim); });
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
