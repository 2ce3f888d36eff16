#include "core/seriesdecimation.h"

#include "core/chartview.h"

#include <deque>
#include <utility>
#include <vector>

namespace ldm {

namespace {

// One extreme value with when it came (ms) and its place in arrival order.
template <typename T>
struct Extreme {
    T value = 0;
    qint64 ms = 0;
    qint64 order = 0;
};

// The extremes of a stretch of readings: a plot column or a block.
struct Extremes {
    bool hasDistance = false;
    Extreme<qint32> dMin, dMax;
    Extreme<quint16> qMin, qMax;
    bool hasStatus = false;
    qint64 statusMs = 0;
    quint16 status = 0;

    void addDistance(qint32 v, quint16 q, qint64 ms, qint64 order)
    {
        if (!hasDistance) {
            hasDistance = true;
            dMin = dMax = {v, ms, order};
            qMin = qMax = {q, ms, order};
            return;
        }
        if (v < dMin.value)
            dMin = {v, ms, order};
        else if (v > dMax.value)
            dMax = {v, ms, order};
        if (q < qMin.value)
            qMin = {q, ms, order};
        else if (q > qMax.value)
            qMax = {q, ms, order};
    }

    // Keeps the first status reply.
    void addStatus(quint16 code, qint64 ms)
    {
        if (!hasStatus) {
            hasStatus = true;
            statusMs = ms;
            status = code;
        }
    }

    // Takes in a later stretch: ties keep the earlier reading.
    void merge(const Extremes &o)
    {
        if (o.hasDistance) {
            if (!hasDistance) {
                hasDistance = true;
                dMin = o.dMin;
                dMax = o.dMax;
                qMin = o.qMin;
                qMax = o.qMax;
            } else {
                if (o.dMin.value < dMin.value)
                    dMin = o.dMin;
                if (o.dMax.value > dMax.value)
                    dMax = o.dMax;
                if (o.qMin.value < qMin.value)
                    qMin = o.qMin;
                if (o.qMax.value > qMax.value)
                    qMax = o.qMax;
            }
        }
        if (o.hasStatus)
            addStatus(o.status, o.statusMs);
    }
};

inline QPointF point(qint64 ms, double value)
{
    return QPointF(double(ms) / 1000.0, value);
}

// Lowest and highest in arrival order; one point when they are one reading.
template <typename T>
void emitPair(QVector<QPointF> &out, const Extreme<T> &lo, const Extreme<T> &hi)
{
    if (lo.order == hi.order) {
        out.append(point(lo.ms, lo.value));
    } else if (lo.order < hi.order) {
        out.append(point(lo.ms, lo.value));
        out.append(point(hi.ms, hi.value));
    } else {
        out.append(point(hi.ms, hi.value));
        out.append(point(lo.ms, lo.value));
    }
}

// Splits [first, last] into columns of equal time and collects the extremes
// of each. Readings and blocks must be fed in arrival order.
class Columns
{
    using Wide = __int128;

public:
    Columns(Decimation &out, int columns) : Columns(out, columns, out.firstMs, out.lastMs) {}
    // Columns that split [fromMs, toMs] rather than the readings' own span.
    Columns(Decimation &out, int columns, qint64 fromMs, qint64 toMs)
        : d(out), count(columns), origin(fromMs)
    {
        span = qMax(qint64(1), toMs - fromMs + 1);
        end = columnEnd(0);
        d.distance.reserve(2 * columns);
        d.quality.reserve(2 * columns);
    }

    // Column c holds the times t with (t - first) * count / span == c, that
    // is t < first + ceil((c + 1) * span / count). The products are taken in
    // 128 bits, so that no span of elapsed times can overflow them.
    Extremes &at(qint64 t)
    {
        if (t >= end) {
            flush();
            column = qMin(qint64(count - 1), qint64(Wide(t - origin) * count / span));
            end = columnEnd(column);
        }
        return current;
    }

    // A reading into its column; `number` is what the column keeps of it
    // to tell its extremes apart in arrival order.
    void add(const Reading &r, qint64 number)
    {
        Extremes &c = at(r.elapsedMs);
        if (r.isStatus)
            c.addStatus(r.status, r.elapsedMs);
        else
            c.addDistance(r.distanceMm, r.quality, r.elapsedMs, number);
    }

    void finish()
    {
        flush();
        if (overall.hasDistance) {
            d.hasDistance = true;
            d.minDistance = overall.dMin.value;
            d.maxDistance = overall.dMax.value;
            d.minQuality = overall.qMin.value;
            d.maxQuality = overall.qMax.value;
        }
    }

private:
    qint64 columnEnd(qint64 c) const { return origin + qint64((Wide(c + 1) * span + count - 1) / count); }

    void flush()
    {
        if (current.hasDistance) {
            emitPair(d.distance, current.dMin, current.dMax);
            emitPair(d.quality, current.qMin, current.qMax);
        }
        if (current.hasStatus)
            d.status.append(point(current.statusMs, current.status));
        overall.merge(current);
        current = Extremes();
    }

    Decimation &d;
    int count;
    qint64 origin;
    qint64 span = 1;
    qint64 column = 0;
    qint64 end = 0;
    Extremes current;
    Extremes overall;
};

// Feeds the kept readings [from, to) to `f(const Reading &, qint64 index)`.
template <typename F>
void forEachReading(const MeasurementSeries &series, int from, int to, F &&f)
{
    series.forEach(from, to, [&](const Reading &r, int index) { f(r, qint64(index)); });
}

// Spans reach no further than this from 0, so that their length fits.
constexpr qint64 SPAN_REACH_MS = qint64(1) << 61;

// The readings of [fromMs, toMs] as indices [first, end), with firstMs and
// lastMs set; false when the span holds none.
bool spanOf(const MeasurementSeries &series, qint64 &fromMs, qint64 &toMs, Decimation &d, int *first, int *end)
{
    fromMs = qBound(-SPAN_REACH_MS, fromMs, SPAN_REACH_MS);
    toMs = qBound(-SPAN_REACH_MS, toMs, SPAN_REACH_MS);
    *first = firstReadingAt(series, fromMs);
    *end = firstReadingAfter(series, toMs);
    if (*first >= *end)
        return false;
    d.readings = *end - *first;
    d.firstMs = series.at(*first).elapsedMs;
    d.lastMs = series.at(*end - 1).elapsedMs;
    return true;
}

// The distance readings next to a span, before and after its points.
void addNeighbours(const MeasurementSeries &series, int first, int end, Decimation &d)
{
    if (first > 0 && !series.at(first - 1).isStatus) {
        const Reading &r = series.at(first - 1);
        d.distance.prepend(point(r.elapsedMs, r.distanceMm));
        d.quality.prepend(point(r.elapsedMs, r.quality));
    }
    if (end < series.size() && !series.at(end).isStatus) {
        const Reading &r = series.at(end);
        d.distance.append(point(r.elapsedMs, r.distanceMm));
        d.quality.append(point(r.elapsedMs, r.quality));
    }
}

} // namespace

Decimation decimateSpan(const MeasurementSeries &series, int columns, qint64 fromMs, qint64 toMs)
{
    Decimation d;
    int first = 0, end = 0;
    if (columns < 1 || fromMs > toMs || !spanOf(series, fromMs, toMs, d, &first, &end))
        return d;
    Columns cols(d, columns, fromMs, toMs);
    forEachReading(series, first, end, [&](const Reading &r, qint64 index) { cols.add(r, index); });
    cols.finish();
    addNeighbours(series, first, end, d);
    return d;
}

Decimation decimate(const MeasurementSeries &series, int columns, int from)
{
    Decimation d;
    from = qBound(0, from, series.size());
    if (from == series.size() || columns < 1)
        return d;
    d.readings = series.size() - from;
    d.firstMs = series.at(from).elapsedMs;
    d.lastMs = series.at(series.size() - 1).elapsedMs;
    Columns cols(d, columns);
    forEachReading(series, from, series.size(), [&](const Reading &r, qint64 index) { cols.add(r, index); });
    cols.finish();
    return d;
}

// ---- block summaries ----

// Gaps of one length group within a block.
struct GapGroup {
    quint8 group;
    quint16 count;
    quint64 sumMs;
};

struct SeriesSummary::Block {
    qint64 firstMs = 0;
    Extremes extremes;       // orders are absolute reading numbers
    RunningStats stats;      // distances
    qint32 lastDistance = 0; // when stats.count() > 0
    std::vector<std::pair<quint16, quint64>> statusCounts;
    // The gaps before its readings that count towards the rate: the one
    // before its first reading (-1 when none counts) apart, since it reaches
    // back into the block before.
    qint64 incomingGapMs = -1;
    std::vector<GapGroup> gaps;
};

struct SeriesSummary::Data {
    std::deque<Block> blocks; // absolute block numbers [next - blocks.size(), next)
    quint64 next = 0;         // absolute number of the next block to summarise
    // The last reading summarised, to notice a series emptied and refilled.
    quint64 lastAbsolute = 0;
    qint64 lastElapsedMs = 0;
    qint64 lastWallMs = 0;
    bool haveLast = false;

    quint64 firstBlock() const { return next - blocks.size(); }
};

SeriesSummary::SeriesSummary() : d(new Data) {}
SeriesSummary::~SeriesSummary() = default;

int SeriesSummary::blocks() const
{
    return int(d->blocks.size());
}

void SeriesSummary::reset()
{
    *d = Data();
}

void SeriesSummary::update(const MeasurementSeries &series)
{
    const quint64 total = series.total();
    const quint64 dropped = series.dropped();
    const quint64 B = BLOCK_SIZE;

    // Emptied (and maybe refilled) since the last call?
    if (d->next * B > total) {
        reset();
    } else if (d->haveLast && d->lastAbsolute >= dropped) {
        const Reading &r = series.at(int(d->lastAbsolute - dropped));
        if (r.elapsedMs != d->lastElapsedMs || r.wallMs != d->lastWallMs)
            reset();
    }

    // Blocks that lost readings to the ring are read raw from now on.
    while (!d->blocks.empty() && d->firstBlock() * B < dropped)
        d->blocks.pop_front();
    const quint64 firstWhole = (dropped + B - 1) / B;
    if (d->next < firstWhole) {
        d->blocks.clear();
        d->next = firstWhole;
    }

    while ((d->next + 1) * B <= total) {
        Block block;
        const int from = int(d->next * B - dropped);
        block.firstMs = series.at(from).elapsedMs;
        GapCollector collector;
        if (from > 0)
            collector.startAfter(series.at(from - 1).elapsedMs);
        ReadingGaps gaps;
        forEachReading(series, from, from + BLOCK_SIZE, [&](const Reading &r, qint64 index) {
            const qint64 order = qint64(dropped) + index;
            const qint64 gap = collector.next(r.elapsedMs, quint64(order), series.breaksBefore());
            if (index == from)
                block.incomingGapMs = gap;
            else if (gap >= 0)
                gaps.add(gap);
            if (r.isStatus) {
                block.extremes.addStatus(r.status, r.elapsedMs);
                auto it = block.statusCounts.begin();
                while (it != block.statusCounts.end() && it->first != r.status)
                    ++it;
                if (it == block.statusCounts.end())
                    block.statusCounts.emplace_back(r.status, 1);
                else
                    ++it->second;
            } else {
                block.extremes.addDistance(r.distanceMm, r.quality, r.elapsedMs, order);
                block.stats.add(r.distanceMm);
                block.lastDistance = r.distanceMm;
            }
        });
        gaps.forEachGroup([&](int group, quint64 count, quint64 sumMs) {
            block.gaps.push_back({quint8(group), quint16(count), sumMs});
        });
        d->blocks.push_back(std::move(block));
        ++d->next;
        const Reading &last = series.at(from + BLOCK_SIZE - 1);
        d->haveLast = true;
        d->lastAbsolute = d->next * B - 1;
        d->lastElapsedMs = last.elapsedMs;
        d->lastWallMs = last.wallMs;
    }
}

bool SeriesSummary::current(const MeasurementSeries &series) const
{
    // Blocks exist, none has lost readings, and none lies past the end.
    return !d->blocks.empty() && d->firstBlock() * BLOCK_SIZE >= series.dropped()
        && d->next * BLOCK_SIZE <= series.total();
}

Decimation SeriesSummary::decimate(const MeasurementSeries &series, int columns) const
{
    // Blocks only pay when every column holds several of them.
    if (!current(series) || columns < 1 || qint64(series.size()) < qint64(columns) * 4 * BLOCK_SIZE)
        return ldm::decimate(series, columns);

    Decimation out;
    out.readings = series.size();
    out.firstMs = series.at(0).elapsedMs;
    out.lastMs = series.at(series.size() - 1).elapsedMs;
    Columns cols(out, columns);
    const qint64 dropped = qint64(series.dropped());
    auto raw = [&](const Reading &r, qint64 index) { cols.add(r, dropped + index); };
    const int blocksFrom = int(qint64(d->firstBlock()) * BLOCK_SIZE - dropped);
    const int blocksTo = int(qint64(d->next) * BLOCK_SIZE - dropped);
    forEachReading(series, 0, blocksFrom, raw);
    for (const Block &block : d->blocks)
        cols.at(block.firstMs).merge(block.extremes);
    forEachReading(series, blocksTo, series.size(), raw);
    cols.finish();
    return out;
}

Decimation SeriesSummary::decimateSpan(const MeasurementSeries &series, int columns, qint64 fromMs,
                                       qint64 toMs) const
{
    Decimation out;
    int first = 0, end = 0;
    if (columns < 1 || fromMs > toMs || !spanOf(series, fromMs, toMs, out, &first, &end))
        return out;
    if (!current(series) || qint64(end - first) < qint64(columns) * 4 * BLOCK_SIZE)
        return ldm::decimateSpan(series, columns, fromMs, toMs);

    Columns cols(out, columns, fromMs, toMs);
    const qint64 dropped = qint64(series.dropped());
    auto raw = [&](const Reading &r, qint64 index) { cols.add(r, dropped + index); };
    // The blocks wholly inside [first, end); the readings around them raw.
    const qint64 firstUsed = qBound(qint64(d->firstBlock()), (dropped + first + BLOCK_SIZE - 1) / BLOCK_SIZE,
                                    qint64(d->next));
    const qint64 endUsed = qBound(firstUsed, (dropped + end) / BLOCK_SIZE, qint64(d->next));
    const int blocksFrom = int(firstUsed * BLOCK_SIZE - dropped);
    const int blocksTo = qMax(blocksFrom, int(endUsed * BLOCK_SIZE - dropped));
    forEachReading(series, first, blocksTo > blocksFrom ? blocksFrom : end, raw);
    if (blocksTo > blocksFrom) {
        const auto from = d->blocks.begin() + std::ptrdiff_t(firstUsed - qint64(d->firstBlock()));
        const auto to = d->blocks.begin() + std::ptrdiff_t(endUsed - qint64(d->firstBlock()));
        for (auto it = from; it != to; ++it)
            cols.at(it->firstMs).merge(it->extremes);
        forEachReading(series, blocksTo, end, raw);
    }
    cols.finish();
    addNeighbours(series, first, end, out);
    return out;
}

Statistics SeriesSummary::statisticsOfLast(const MeasurementSeries &series, int n) const
{
    const int count = qBound(0, n, series.size());
    if (!current(series) || count <= 4 * BLOCK_SIZE)
        return series.statisticsOfLast(n);

    const qint64 dropped = qint64(series.dropped());
    const int start = series.size() - count;
    // Whole blocks from the first block boundary at or after `start`.
    const qint64 firstUsed = qBound(qint64(d->firstBlock()), (dropped + start + BLOCK_SIZE - 1) / BLOCK_SIZE,
                                    qint64(d->next));
    const int blocksFrom = int(firstUsed * BLOCK_SIZE - dropped);
    const int blocksTo = qMax(blocksFrom, int(qint64(d->next) * BLOCK_SIZE - dropped));

    RunningStats stats;
    QMap<int, quint64> statusCounts;
    ReadingGaps gaps;
    GapCollector collector; // the first reading's gap reaches outside
    qint32 last = 0;
    auto raw = [&](const Reading &r, qint64 index) {
        if (r.isStatus) {
            ++statusCounts[r.status];
        } else {
            stats.add(r.distanceMm);
            last = r.distanceMm;
        }
        const qint64 gap = collector.next(r.elapsedMs, quint64(dropped + index), series.breaksBefore());
        if (gap >= 0)
            gaps.add(gap);
    };
    forEachReading(series, start, blocksFrom, raw);
    const auto firstIt = d->blocks.begin() + std::ptrdiff_t(firstUsed - qint64(d->firstBlock()));
    for (auto it = firstIt; it != d->blocks.end(); ++it) {
        stats.merge(it->stats);
        if (it->stats.count() > 0)
            last = it->lastDistance;
        for (const auto &[code, k] : it->statusCounts)
            statusCounts[code] += k;
        // The gap into the first block counts when its reading before is among the last n.
        if (it->incomingGapMs >= 0 && (it != firstIt || blocksFrom > start))
            gaps.add(it->incomingGapMs);
        for (const GapGroup &g : it->gaps)
            gaps.add(g.group, g.count, g.sumMs);
    }
    if (blocksTo > start)
        collector.startAfter(series.at(blocksTo - 1).elapsedMs);
    forEachReading(series, blocksTo, series.size(), raw);

    return statisticsOf(stats, quint64(count), gaps, last, statusCounts);
}

} // namespace ldm
