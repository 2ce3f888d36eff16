// Distribution of the distances of a measurement series: how many readings
// there are of each whole millimetre, binned for a histogram with its mean
// and standard deviation, and kept up to date for the whole series and its
// latest N readings from the readings added since the last look, so that a
// long series costs a pass over its distinct distances, not its readings.
// Qt Core only.
#ifndef LDM_CORE_HISTOGRAM_H
#define LDM_CORE_HISTOGRAM_H

#include "core/measurementseries.h"
#include "core/tolerance.h"

#include <QVector>

#include <deque>
#include <limits>
#include <unordered_map>

namespace ldm {

// Readings per whole-millimetre distance. With a bound, the counts never
// number more than it: once more distinct distances than that have come,
// neighbouring millimetres are counted together in buckets of 2, 4, 8 … mm
// (the narrowest that keeps within the bound, each count given at its
// bucket's first millimetre), so that a module sending distances all over
// the 32-bit range for a week costs no more memory than the bound. A real
// module's range (30 m: 30 000 mm) stays far below it, one count a
// millimetre.
class DistanceCounts
{
public:
    DistanceCounts() = default;
    // At most maxDistinct counts (at least 2); 0: no bound.
    explicit DistanceCounts(int maxDistinct) : bound(maxDistinct > 0 ? qMax(2, maxDistinct) : 0) {}

    void add(qint32 mm);
    // Takes back one add(mm); the distance must have been added.
    void remove(qint32 mm);
    void clear();

    quint64 total() const { return n; }
    bool isEmpty() const { return n == 0; }
    // Distinct distances (buckets) counted.
    int distinct() const { return int(counts.size()); }
    // Width of the millimetres counted together: 1 until the bound is passed.
    qint64 bucketMm() const { return bucket; }
    // The first millimetre of mm's bucket of the given width (a power of two).
    static qint32 bucketStart(qint32 mm, qint64 widthMm);
    // Readings of a distance outside the limits.
    quint64 outside(const ToleranceLimits &limits) const;

    template <typename F>
    void forEach(F &&f) const
    {
        for (const auto &[mm, k] : counts)
            f(mm, k);
    }

private:
    void widen();

    std::unordered_map<qint32, quint64> counts;
    quint64 n = 0;
    int bound = 0;
    qint64 bucket = 1;
};

struct Histogram {
    // One bin per millimetre while the distances span at most this many
    // millimetres; beyond, bins of 2, 5, 10, 20, 50 … mm, as narrow as keeps
    // their number within it.
    static constexpr int MAX_BINS = 100;

    qint64 binWidthMm = 1;
    // Bin i holds the distances firstMm + i × binWidthMm up to the next
    // bin's first, exclusive. firstMm lies on the grid histogramBinOrigin()
    // gives: a multiple of binWidthMm without limits, else a whole number of
    // bins from a limit's first millimetre inside (or, with only an upper
    // limit, its first millimetre outside).
    qint64 firstMm = 0;
    QVector<quint64> counts;
    quint64 total = 0;
    double mean = 0.0;   // mm
    double stddev = 0.0; // mm, sample standard deviation (0 below two readings)
    qint32 min = 0;
    qint32 max = 0;

    bool isEmpty() const { return total == 0; }
    // Edges of bin i on the millimetre axis: a whole-millimetre reading sits
    // in the middle of its own 1 mm bin, and a limit line (half a millimetre
    // outside the limit's last millimetre inside) on an edge.
    double lowerEdge(int i) const { return double(firstMm + qint64(i) * binWidthMm) - 0.5; }
    double upperEdge(int i) const { return lowerEdge(i + 1); }
};

// Where bins of widthMm start, as a whole millimetre from 0 to widthMm - 1:
// every bin starts there plus a multiple of the width. A reading equal to a
// limit is inside, so the limit lines stand at ceil(lower) - 0.5 and
// floor(upper) + 0.5; the bins start at ceil(lower) (plus any multiple of
// the width) so that the lower line is a bin edge, with only an upper limit
// at floor(upper) + 1 so that the upper line is one, and without limits on
// the multiples of the width. A limit that is not finite counts as absent.
qint64 histogramBinOrigin(qint64 widthMm, const ToleranceLimits &limits);
// Width of the bins for distances from min to max, their start given by
// histogramBinOrigin(): 1 mm while that makes at most maxBins bins, else the
// narrowest 1-2-5 step (2, 5, 10, 20 …, niceStep()) whose bins number at
// most maxBins. With both limits, the narrowest such step that also divides
// the band floor(upper) - ceil(lower) + 1, so that both limit lines are bin
// edges; when no step that fits divides it (a band of 11 mm in bins wider
// than 1 mm), the narrowest step that fits, aligned on the lower limit: the
// upper line then lies inside a bin. Any two 32-bit distances and any
// limits fit; maxBins below 2 counts as 2 (two bins always do: a width past
// the span leaves at most one edge among the distances).
qint64 histogramBinWidth(qint32 min, qint32 max, const ToleranceLimits &limits = ToleranceLimits(),
                         int maxBins = Histogram::MAX_BINS);
// Bins the counted distances on the bins histogramBinWidth() and
// histogramBinOrigin() give for the limits; mean and standard deviation are
// those of the counted distances themselves.
Histogram histogramOf(const DistanceCounts &counts, const ToleranceLimits &limits = ToleranceLimits(),
                      int maxBins = Histogram::MAX_BINS);

// For a growing series: the distances of the whole series and of its latest
// N readings, and the limit tally of the whole series, brought up to date by
// update() from the readings added since the call before. A change of N or
// of the limits costs one pass over the kept readings at the next update().
class SeriesTally
{
public:
    // The bound of the whole series' distance counts (DistanceCounts): over
    // three times a 30 m module's millimetres, about 6 MB.
    static constexpr int WHOLE_MAX_DISTINCT = 1 << 17;

    explicit SeriesTally(int wholeMaxDistinct = WHOLE_MAX_DISTINCT);

    // Forgets everything (the series was emptied).
    void reset();
    void setLastCount(int n);
    int lastCount() const { return lastN; }
    void setLimits(const ToleranceLimits &limits);
    const ToleranceLimits &limits() const { return lim; }

    void update(const MeasurementSeries &series);

    // Every distance update() has seen, dropped ones included, within the
    // bound given at construction.
    const DistanceCounts &whole() const { return wholeCounts; }
    // The distances among the latest N readings kept (all of them kept when
    // N is beyond the ring's capacity).
    const DistanceCounts &last() const { return lastCounts; }
    // The whole series against the limits. After a change of the limits it
    // counts again from the readings kept.
    const LimitTally &wholeLimits() const { return wholeTally; }
    // The latest N readings against the limits; the last reading outside is
    // given when it lies among them.
    LimitTally lastLimits() const;

private:
    void refillLast(const MeasurementSeries &series);
    void recountLimits(const MeasurementSeries &series);

    // Latest readings' distances in arrival order; STATUS, which no 32-bit
    // distance can be, for a status reply.
    static constexpr qint64 STATUS = std::numeric_limits<qint64>::min();
    std::deque<qint64> window;
    int lastN = 100;
    bool lastStale = true;
    bool limitsStale = true;
    ToleranceLimits lim;
    DistanceCounts wholeCounts;
    DistanceCounts lastCounts;
    LimitTally wholeTally;
    quint64 seen = 0; // readings of the series seen (absolute)
};

} // namespace ldm

#endif // LDM_CORE_HISTOGRAM_H
