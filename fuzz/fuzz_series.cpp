// Decoded readings fed through every widget-free part that handles them: the
// measurement series and its statistics, the block summaries and the plot's
// decimation, the tallies of the whole series and of the last N, the limits,
// the histogram, the calibration figures and the CSV export.
//
// The input is read as decisions (fuzzinput.h; all of them numbers, so from
// the end): first the ring's capacity (1 to 5000, so that it fills and drops
// its oldest), the base of the wall clock, N and the bound of the whole
// series' distance counts (its own, or 2 to 300 so that their buckets
// widen), then up to 400 steps of
//   0-1 a distance reply: any 32-bit distance (the extremes, any value, near
//       1000 mm or far below zero), any signal quality, after a gap of 0 ms
//       to 50 days;
//   2   a status reply with any code, after such a gap;
//   3   a reconnect: a break in the series, up to 5 s after the last reading;
//   4   a new N for the last readings;
//   5   new limits: none, either or both sides, at the extremes or anywhere,
//       whole or half millimetres;
//   6   a burst of up to 3000 readings from a small generator (a constant,
//       any 32-bit values, the extremes, a ramp), some of them statuses;
//   7   a new series (cleared, the summaries and tallies reset);
//   8   a look: every property below is checked;
//   9   the CSV written to memory.
// A last look and a last export close every input.
//
// Properties, against a plain model of every reading appended: each reading
// is counted once (totals, kept, dropped, the kept ones in order); the
// statistics of the whole series and of the last N (plain and from the block
// summaries) have the model's count, extremes, latest distance and statuses,
// min <= mean <= max and the mean of the exact sum, and the reading rate of
// a plain reading of its rule; the decimation (plain and from the blocks)
// keeps exactly the lowest and highest reading of each column in arrival
// order, so its envelope holds every reading kept, also once the ring drops
// its oldest; the tallies hold the distances the rule says and the limits'
// counts, the whole series' within their bound in the narrowest buckets
// that keep them there; the histogram's bins add up to the total, hold each distance
// between their edges, number at most the maximum, are as narrow as that
// allows and lie on the limit lines as their rule says; the calibration
// figures and proposal are exact; the CSV has the header and one row per
// kept reading, the rows csvRow() gives.
#include "fuzzinput.h"
#include "core/calibration.h"
#include "core/histogram.h"
#include "core/measurementseries.h"
#include "core/nicestep.h"
#include "core/protocol.h"
#include "core/seriesdecimation.h"
#include "core/tolerance.h"

#include <QBuffer>
#include <QByteArray>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

using namespace ldm;

namespace {

using Wide = __int128;

constexpr qint32 LOWEST = std::numeric_limits<qint32>::min();
constexpr qint32 HIGHEST = std::numeric_limits<qint32>::max();
constexpr int MAX_READINGS = 20000; // appended per input
constexpr int MAX_LOOKS = 8;
constexpr int MAX_EXPORTS = 4;

const qint32 extremes[] = {LOWEST, LOWEST + 1, -1, 0, 1, 2147483000, HIGHEST - 1, HIGHEST};

qint32 distanceOf(FuzzInput &in)
{
    switch (in.number(0, 3)) {
    case 0:
        return extremes[in.number(0, 7)];
    case 1:
        return qint32(in.number(0, 0xFFFFFFFFu));
    case 2:
        return qint32(990 + in.number(0, 20));
    default:
        return -qint32(in.number(0, 100000));
    }
}

qint64 gapOf(FuzzInput &in)
{
    switch (in.number(0, 3)) {
    case 0:
        return in.number(0, 20);
    case 1:
        return in.number(0, 2000);
    case 2:
        return in.number(0, 60000);
    default:
        return in.number(0, 0xFFFFFFFFu); // up to 50 days
    }
}

std::optional<double> limitOf(FuzzInput &in)
{
    switch (in.number(0, 3)) {
    case 0:
        return std::nullopt;
    case 1:
        return double(extremes[in.number(0, 7)]);
    case 2:
        return double(qint32(in.number(0, 0xFFFFFFFFu)));
    default:
        return double(990 + int(in.number(0, 20))) + 0.5;
    }
}

// Bit length: the power-of-two group of a gap, worked out apart from the core.
int groupOf(qint64 gap)
{
    int bits = 0;
    for (qint64 v = gap; v > 0; v >>= 1)
        ++bits;
    return bits;
}

// ---- the model --------------------------------------------------------------------------

struct Expected {
    quint64 readings = 0;
    quint64 count = 0;
    qint32 min = 0;
    qint32 max = 0;
    Wide sum = 0;
    qint32 last = 0;
    QMap<int, quint64> statuses;
    double rate = 0.0;
};

struct Model {
    std::vector<Reading> all; // since the series started
    std::vector<quint64> breaks; // each the number of the first reading after it

    // Readings per second over [from, to) of all: the rule spelt out gap by gap.
    double rate(size_t from, size_t to) const
    {
        std::vector<std::pair<int, qint64>> gaps; // group, ms
        for (size_t i = from + 1; i < to; ++i) {
            if (std::binary_search(breaks.begin(), breaks.end(), quint64(i)))
                continue; // across a break
            const qint64 gap = all[i].elapsedMs - all[i - 1].elapsedMs;
            gaps.emplace_back(groupOf(gap), gap);
        }
        if (gaps.empty())
            return 0.0;
        std::vector<int> groups;
        for (const auto &g : gaps)
            groups.push_back(g.first);
        std::sort(groups.begin(), groups.end());
        const int median = groups[(groups.size() - 1) / 2];
        const int pause = std::max(median + ReadingGaps::PAUSE_GROUPS, groupOf(ReadingGaps::PAUSE_MIN_MS));
        quint64 n = 0;
        Wide ms = 0;
        for (const auto &g : gaps) {
            if (g.first < pause) {
                ++n;
                ms += g.second;
            }
        }
        return n > 0 && ms > 0 ? double(n) * 1000.0 / double(ms) : 0.0;
    }

    Expected over(size_t from, size_t to, bool withRate = true) const
    {
        Expected e;
        e.readings = to - from;
        for (size_t i = from; i < to; ++i) {
            const Reading &r = all[i];
            if (r.isStatus) {
                ++e.statuses[r.status];
                continue;
            }
            e.min = e.count == 0 ? r.distanceMm : std::min(e.min, r.distanceMm);
            e.max = e.count == 0 ? r.distanceMm : std::max(e.max, r.distanceMm);
            ++e.count;
            e.sum += r.distanceMm;
            e.last = r.distanceMm;
        }
        if (withRate)
            e.rate = rate(from, to);
        return e;
    }
};

bool close(double a, double b, double scale)
{
    return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(b), scale});
}

void checkStatistics(const Statistics &s, const Expected &e, const char *what)
{
    FUZZ_CHECK(s.readings == e.readings, "%s: %llu readings, expected %llu", what, s.readings, e.readings);
    FUZZ_CHECK(s.count == e.count, "%s: %llu distances, expected %llu", what, s.count, e.count);
    FUZZ_CHECK(s.statusCounts == e.statuses, "%s: the status counts differ", what);
    FUZZ_CHECK(std::isfinite(s.readingsPerSecond) && s.readingsPerSecond >= 0.0, "%s: rate %g", what,
               s.readingsPerSecond);
    FUZZ_CHECK(close(s.readingsPerSecond, e.rate, 0.0), "%s: rate %.17g, expected %.17g", what, s.readingsPerSecond,
               e.rate);
    if (e.count == 0)
        return;
    FUZZ_CHECK(s.min == e.min && s.max == e.max, "%s: %d..%d, expected %d..%d", what, s.min, s.max, e.min, e.max);
    FUZZ_CHECK(s.peakToPeak == qint64(e.max) - qint64(e.min), "%s: peak-to-peak %lld", what, s.peakToPeak);
    FUZZ_CHECK(s.last == e.last, "%s: last %d, expected %d", what, s.last, e.last);
    FUZZ_CHECK(double(s.min) <= s.mean && s.mean <= double(s.max), "%s: mean %.17g outside %d..%d", what, s.mean,
               s.min, s.max);
    const double mean = double(e.sum) / double(e.count);
    FUZZ_CHECK(close(s.mean, mean, double(e.max) - double(e.min)), "%s: mean %.17g, expected %.17g", what, s.mean,
               mean);
    FUZZ_CHECK(std::isfinite(s.stddev) && s.stddev >= 0.0 && s.stddev <= double(e.max) - double(e.min) + 1e-6,
               "%s: standard deviation %g over %d..%d", what, s.stddev, e.min, e.max);
}

// ---- decimation, spelt out reading by reading -------------------------------------------

struct Column {
    bool hasDistance = false;
    size_t lo = 0, hi = 0, qLo = 0, qHi = 0; // indices into the kept readings: the earliest of each extreme
    bool hasStatus = false;
    size_t status = 0;
};

void emitPair(std::vector<QPointF> &out, const std::vector<Reading> &kept, size_t a, size_t b, bool quality)
{
    auto point = [&](size_t i) {
        return QPointF(double(kept[i].elapsedMs) / 1000.0, quality ? double(kept[i].quality) : double(kept[i].distanceMm));
    };
    if (a == b) {
        out.push_back(point(a));
    } else {
        out.push_back(point(std::min(a, b)));
        out.push_back(point(std::max(a, b)));
    }
}

// Each kept reading from `from` on goes to the column of its own time, or,
// in a block the summary uses, to the column of the block's first reading.
void checkDecimation(const Decimation &d, const std::vector<Reading> &kept, size_t from, int columns,
                     quint64 dropped, bool blocks, const char *what)
{
    if (from >= kept.size() || columns < 1) {
        FUZZ_CHECK(d.distance.isEmpty() && d.status.isEmpty() && d.readings == 0, "%s: points of nothing", what);
        return;
    }
    const qint64 first = kept[from].elapsedMs;
    const qint64 last = kept.back().elapsedMs;
    const qint64 span = std::max<qint64>(1, last - first + 1);
    const auto columnOf = [&](qint64 t) { return std::min<qint64>(columns - 1, Wide(t - first) * columns / span); };
    std::map<qint64, Column> cols;
    const quint64 total = dropped + kept.size();
    const quint64 B = SeriesSummary::BLOCK_SIZE;
    for (size_t i = from; i < kept.size(); ++i) {
        const Reading &r = kept[i];
        qint64 c = columnOf(r.elapsedMs);
        if (blocks) {
            const quint64 absolute = dropped + i;
            const quint64 blockStart = absolute / B * B;
            if (blockStart >= dropped && blockStart + B <= total)
                c = columnOf(kept[blockStart - dropped].elapsedMs);
        }
        Column &col = cols[c];
        if (r.isStatus) {
            if (!col.hasStatus) {
                col.hasStatus = true;
                col.status = i;
            }
            continue;
        }
        if (!col.hasDistance) {
            col.hasDistance = true;
            col.lo = col.hi = col.qLo = col.qHi = i;
            continue;
        }
        if (r.distanceMm < kept[col.lo].distanceMm)
            col.lo = i;
        if (r.distanceMm > kept[col.hi].distanceMm)
            col.hi = i;
        if (r.quality < kept[col.qLo].quality)
            col.qLo = i;
        if (r.quality > kept[col.qHi].quality)
            col.qHi = i;
    }
    std::vector<QPointF> distance, quality, status;
    bool any = false;
    qint32 lo = 0, hi = 0;
    for (const auto &[c, col] : cols) {
        if (col.hasDistance) {
            emitPair(distance, kept, col.lo, col.hi, false);
            emitPair(quality, kept, col.qLo, col.qHi, true);
            lo = any ? std::min(lo, kept[col.lo].distanceMm) : kept[col.lo].distanceMm;
            hi = any ? std::max(hi, kept[col.hi].distanceMm) : kept[col.hi].distanceMm;
            any = true;
        }
        if (col.hasStatus)
            status.push_back(QPointF(double(kept[col.status].elapsedMs) / 1000.0, double(kept[col.status].status)));
    }
    FUZZ_CHECK(d.readings == int(kept.size() - from), "%s: %d readings looked at of %zu", what, d.readings,
               kept.size() - from);
    FUZZ_CHECK(d.firstMs == first && d.lastMs == last, "%s: span %lld..%lld", what, d.firstMs, d.lastMs);
    FUZZ_CHECK(d.distance.size() <= 2 * columns && d.status.size() <= columns, "%s: %d points in %d columns", what,
               int(d.distance.size()), columns);
    FUZZ_CHECK(std::vector<QPointF>(d.distance.begin(), d.distance.end()) == distance,
               "%s: %d distance points, expected %zu", what, int(d.distance.size()), distance.size());
    FUZZ_CHECK(std::vector<QPointF>(d.quality.begin(), d.quality.end()) == quality, "%s: quality points differ",
               what);
    FUZZ_CHECK(std::vector<QPointF>(d.status.begin(), d.status.end()) == status, "%s: status points differ", what);
    FUZZ_CHECK(d.hasDistance == any, "%s: hasDistance", what);
    if (any)
        FUZZ_CHECK(d.minDistance == lo && d.maxDistance == hi, "%s: extremes %d..%d, expected %d..%d", what,
                   d.minDistance, d.maxDistance, lo, hi);
}

// ---- the histogram ----------------------------------------------------------------------

std::map<qint32, quint64> countsOf(const DistanceCounts &counts)
{
    std::map<qint32, quint64> out;
    counts.forEach([&](qint32 mm, quint64 k) { out[mm] = k; });
    return out;
}

// Whether the whole millimetre mm starts a bin of h's grid (before its first
// bin or past its last too).
bool startsBin(const Histogram &h, Wide mm)
{
    return (mm - Wide(h.firstMm)) % Wide(h.binWidthMm) == 0;
}

void checkHistogram(const DistanceCounts &counts, const ToleranceLimits &limits, int maxBins, const char *what)
{
    const Histogram h = histogramOf(counts, limits, maxBins);
    FUZZ_CHECK(h.total == counts.total(), "%s: %llu in the histogram of %llu", what, h.total, counts.total());
    if (counts.isEmpty()) {
        FUZZ_CHECK(h.counts.isEmpty(), "%s: bins without distances", what);
        return;
    }
    FUZZ_CHECK(h.counts.size() >= 1 && h.counts.size() <= std::max(2, maxBins), "%s: %d bins of at most %d", what,
               int(h.counts.size()), maxBins);
    FUZZ_CHECK(h.binWidthMm >= 1, "%s: width %lld", what, h.binWidthMm);
    // The bins lie on the limit lines: the lower one always, the upper one
    // alone or when the width divides the band between them; on the
    // multiples of the width without limits. The limits are whole or half
    // millimetres within 32 bits, so exact in a double.
    if (limits.lowerMm)
        FUZZ_CHECK(startsBin(h, Wide(std::ceil(*limits.lowerMm))), "%s: width %lld, first %lld, lower limit %.1f",
                   what, h.binWidthMm, h.firstMm, *limits.lowerMm);
    if (limits.upperMm) {
        const Wide above = Wide(std::floor(*limits.upperMm)) + 1;
        const bool divides = !limits.lowerMm || (above - Wide(std::ceil(*limits.lowerMm))) % h.binWidthMm == 0;
        FUZZ_CHECK(startsBin(h, above) == divides, "%s: width %lld, first %lld, upper limit %.1f", what,
                   h.binWidthMm, h.firstMm, *limits.upperMm);
    }
    if (!limits.isSet())
        FUZZ_CHECK(startsBin(h, 0), "%s: width %lld, first %lld", what, h.binWidthMm, h.firstMm);
    // The narrowest width: the next narrower 1-2-5 step makes too many bins
    // on its own grid, or (both limits, this width dividing their band)
    // parts the band. A width that parts the band is the last resort: every
    // wider step that fits parts it too (a step past the band cannot divide
    // it unless it is empty).
    const auto fits = [&](qint64 width) {
        const qint64 origin = histogramBinOrigin(width, limits);
        const auto bin = [&](qint32 mm) {
            const Wide d = Wide(mm) - origin;
            return d / width - ((d % width) < 0 ? 1 : 0);
        };
        return bin(h.max) - bin(h.min) + 1 <= std::max(2, maxBins);
    };
    const bool both = limits.lowerMm && limits.upperMm;
    const Wide band = both ? Wide(std::floor(*limits.upperMm)) + 1 - Wide(std::ceil(*limits.lowerMm)) : 0;
    if (h.binWidthMm > 1) {
        const qint64 narrower = qint64(niceStep(double(h.binWidthMm) / 2.5, NiceRounding::Up));
        const bool parts = both && band % narrower != 0 && band % h.binWidthMm == 0;
        FUZZ_CHECK(!fits(narrower) || parts, "%s: width %lld where %lld would do", what, h.binWidthMm, narrower);
    }
    if (both && band % h.binWidthMm != 0) {
        for (qint64 w = h.binWidthMm; Wide(w) <= (band < 0 ? -band : band);
             w = qint64(niceStep(double(w + 1), NiceRounding::Up)))
            FUZZ_CHECK(!fits(w) || band % w != 0, "%s: width %lld parts the band of %lld where %lld does not",
                       what, h.binWidthMm, qint64(band), w);
    }
    quint64 sum = 0;
    for (const quint64 k : h.counts)
        sum += k;
    FUZZ_CHECK(sum == h.total, "%s: bins add up to %llu of %llu", what, sum, h.total);
    std::vector<quint64> expected(size_t(h.counts.size()), 0);
    counts.forEach([&](qint32 mm, quint64 k) {
        const qint64 i = (qint64(mm) - h.firstMm) / h.binWidthMm;
        FUZZ_CHECK(i >= 0 && i < h.counts.size(), "%s: %d mm falls in bin %lld of %d", what, mm, i,
                   int(h.counts.size()));
        FUZZ_CHECK(h.lowerEdge(int(i)) < double(mm) && double(mm) < h.upperEdge(int(i)), "%s: %d mm outside its bin",
                   what, mm);
        expected[size_t(i)] += k;
    });
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), h.counts.begin()), "%s: bin counts differ", what);
    const auto all = countsOf(counts);
    FUZZ_CHECK(h.min == all.begin()->first && h.max == all.rbegin()->first, "%s: %d..%d", what, h.min, h.max);
    FUZZ_CHECK(double(h.min) <= h.mean && h.mean <= double(h.max), "%s: mean %.17g outside %d..%d", what, h.mean,
               h.min, h.max);
    FUZZ_CHECK(std::isfinite(h.stddev) && h.stddev >= 0.0, "%s: standard deviation %g", what, h.stddev);
}

// ---- the CSV ----------------------------------------------------------------------------

// Lines, split at CR LF outside quotes.
std::vector<QByteArray> csvLines(const QByteArray &csv)
{
    std::vector<QByteArray> lines;
    bool quoted = false;
    int start = 0;
    const char *c = csv.constData();
    for (int i = 0; i < csv.size(); ++i) {
        if (c[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && c[i] == '\r' && i + 1 < csv.size() && c[i + 1] == '\n') {
            lines.push_back(QByteArray(c + start, i - start));
            start = i + 2;
            ++i;
        }
    }
    FUZZ_CHECK(!quoted && start == csv.size(), "the CSV ends inside a quote or a line");
    return lines;
}

void checkCsv(const MeasurementSeries &series, const std::vector<Reading> &kept, const ToleranceLimits &limits)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    FUZZ_CHECK(writeCsv(buffer, series, &error, &limits), "%s", qPrintable(error));
    const QByteArray csv = buffer.data();
    const std::vector<QByteArray> lines = csvLines(csv);
    FUZZ_CHECK(lines.size() == kept.size() + 1, "%zu lines for %zu readings", lines.size(), kept.size());
    QByteArray header = csvHeader().toUtf8();
    header.chop(2);
    if (limits.isSet())
        header += "," + limitColumnName().toUtf8();
    FUZZ_CHECK(lines[0] == header, "header %s", lines[0].constData());
    // Every row of a short series, a sample of a long one.
    IsoTimeFormatter times;
    const size_t step = kept.size() <= 400 ? 1 : 37;
    std::vector<size_t> rows;
    for (size_t i = 0; i < kept.size(); i += step)
        rows.push_back(i);
    if (!kept.empty() && rows.back() != kept.size() - 1)
        rows.push_back(kept.size() - 1);
    for (const size_t i : rows) {
        QByteArray row = csvRow(kept[i], times).toUtf8();
        row.chop(2);
        if (limits.isSet())
            row += "," + limitVerdict(kept[i], limits).toUtf8();
        FUZZ_CHECK(lines[i + 1] == row, "row %zu: %s, expected %s", i, lines[i + 1].constData(), row.constData());
    }
}

// ---- the calibration figures ------------------------------------------------------------

void checkCalibration(const std::vector<Reading> &readings, qint64 referenceHalfMm)
{
    CalibrationFigures f;
    for (const Reading &r : readings)
        f.add(r);
    Model m;
    m.all = readings;
    const Expected e = m.over(0, readings.size(), false);
    FUZZ_CHECK(quint64(f.readings) == e.readings && quint64(f.distances) == e.count, "figures: %d readings, %d distances",
               f.readings, f.distances);
    quint64 statuses = 0;
    for (auto it = f.statusCounts.cbegin(); it != f.statusCounts.cend(); ++it) {
        FUZZ_CHECK(quint64(it.value()) == e.statuses.value(it.key()), "figures: status 0x%04X", it.key());
        statuses += quint64(it.value());
    }
    FUZZ_CHECK(statuses == e.readings - e.count && f.statuses() == int(statuses), "figures: %llu statuses", statuses);
    if (e.count == 0)
        return;
    FUZZ_CHECK(Wide(f.sumMm) == e.sum, "figures: the sum is not exact");
    FUZZ_CHECK(f.minMm == e.min && f.maxMm == e.max, "figures: %d..%d", f.minMm, f.maxMm);
    FUZZ_CHECK(double(f.minMm) <= f.meanMm && f.meanMm <= double(f.maxMm), "figures: mean %.17g", f.meanMm);
    FUZZ_CHECK(std::isfinite(f.stddevMm) && f.stddevMm >= 0.0, "figures: standard deviation %g", f.stddevMm);

    // round(reference - mean), a half away from zero, from the exact sum.
    const double reference = double(referenceHalfMm) / 2.0;
    const Wide n = Wide(e.count);
    const Wide numerator = Wide(referenceHalfMm) * 500 * n - e.sum * 1000; // micrometres × n
    const Wide denominator = 1000 * n;
    Wide q = numerator / denominator;
    const Wide r = numerator % denominator;
    if (2 * (r < 0 ? -r : r) >= denominator)
        q += numerator < 0 ? -1 : 1;
    const qint64 offset = proposedOffset(reference, f);
    FUZZ_CHECK(Wide(offset) == q, "figures: proposal %lld for reference %.1f", offset, reference);
    const CalibrationAssessment a = assessCalibration(reference, f);
    FUZZ_CHECK(a.offset && *a.offset == offset, "assessment: proposal");
    FUZZ_CHECK(a.accepted() == a.reason().isEmpty(), "assessment: reason '%s'", qPrintable(a.reason()));
    if (a.accepted())
        FUZZ_CHECK(offset >= OFFSET_MIN && offset <= OFFSET_MAX && f.statuses() == 0
                       && f.standardErrorMm() <= CALIBRATION_STANDARD_ERROR_MAX_MM,
                   "assessment: accepted %lld", offset);
}

// ---- the run ----------------------------------------------------------------------------

struct Run {
    int capacity;
    MeasurementSeries series;
    SeriesSummary summary;
    SeriesTally tally;
    ToleranceLimits limits;
    int lastN;
    qint64 wallBase;
    Model model;
    qint64 lastMs = 0;
    qint64 earliestNext = 0; // after a break
    // What the whole-series tally has seen: the distances of the readings
    // kept at each look from the one after the last seen.
    quint64 tallySeen = 0;
    std::map<qint32, quint64> tallyWhole;
    int wholeBound; // of the whole series' distance counts
    int appended = 0;
    int looks = 0;
    int exports = 0;

    Run(int cap, qint64 wall, int n, int wholeBound)
        : capacity(cap), series(cap), tally(wholeBound), lastN(n), wallBase(wall), wholeBound(wholeBound)
    {
        tally.setLastCount(n);
    }

    void append(Reading r, qint64 gap)
    {
        if (!model.all.empty())
            r.elapsedMs = std::max(lastMs + gap, earliestNext);
        else
            r.elapsedMs = std::max(gap % 1000, earliestNext);
        r.wallMs = wallBase + r.elapsedMs;
        lastMs = r.elapsedMs;
        series.append(r);
        model.all.push_back(r);
        ++appended;
    }

    void addBreak(qint64 after)
    {
        const qint64 at = std::max(lastMs, earliestNext) + after;
        series.addBreak(at);
        model.breaks.push_back(model.all.size());
        earliestNext = at;
    }

    void clear()
    {
        series.clear();
        summary.reset();
        tally.reset();
        model = Model();
        lastMs = earliestNext = 0;
        tallySeen = 0;
        tallyWhole.clear();
    }

    std::vector<Reading> kept() const
    {
        const size_t k = std::min(model.all.size(), size_t(capacity));
        return std::vector<Reading>(model.all.end() - std::ptrdiff_t(k), model.all.end());
    }

    void look(FuzzInput &in)
    {
        ++looks;
        const std::vector<Reading> keptNow = kept();
        const quint64 total = model.all.size();
        const quint64 dropped = total - keptNow.size();
        FUZZ_CHECK(series.total() == total && series.size() == int(keptNow.size()) && series.dropped() == dropped,
                   "%llu recorded, %d kept, %llu dropped; expected %llu, %zu", series.total(), series.size(),
                   series.dropped(), total, keptNow.size());
        for (size_t i = 0; i < keptNow.size(); ++i) {
            const Reading &a = series.at(int(i));
            const Reading &b = keptNow[i];
            FUZZ_CHECK(a.elapsedMs == b.elapsedMs && a.distanceMm == b.distanceMm && a.isStatus == b.isStatus
                           && a.status == b.status && a.quality == b.quality,
                       "kept reading %zu differs", i);
        }

        // Statistics: the whole series, and the last N plainly and from blocks.
        checkStatistics(series.statistics(), model.over(0, total), "whole series");
        summary.update(series);
        const int n = in.flag() ? int(in.number(0, 6000)) : lastN;
        const size_t count = std::min<size_t>(size_t(std::max(0, n)), keptNow.size());
        const Expected lastExpected = model.over(total - count, total);
        checkStatistics(series.statisticsOfLast(n), lastExpected, "last N");
        checkStatistics(summary.statisticsOfLast(series, n), lastExpected, "last N from blocks");

        // Decimation: plain from any index, and from the blocks.
        const int columns = int(in.number(1, 300));
        const size_t from = in.flag() ? size_t(in.number(0, quint32(keptNow.size()))) : 0;
        checkDecimation(decimate(series, columns, int(from)), keptNow, from, columns, dropped, false, "decimation");
        const bool blocks = (keptNow.size() >= size_t(columns) * 4 * SeriesSummary::BLOCK_SIZE)
            && (total / SeriesSummary::BLOCK_SIZE > (dropped + SeriesSummary::BLOCK_SIZE - 1) / SeriesSummary::BLOCK_SIZE);
        checkDecimation(summary.decimate(series, columns), keptNow, 0, columns, dropped, blocks, "block decimation");
        // A zoomed span, plainly and from the blocks: the readings within it,
        // at most two points a column and the two beside it, in time order,
        // and the same extremes either way.
        if (!keptNow.empty()) {
            const qint64 lo = keptNow.front().elapsedMs, hi = keptNow.back().elapsedMs;
            const Wide room = Wide(hi) - lo + 10;
            const qint64 fromMs = qint64(Wide(lo) - 5 + Wide(in.number(0, 1000)) * room / 1000);
            const qint64 toMs = qint64(std::min<Wide>(Wide(fromMs) + Wide(in.number(0, 1000)) * room / 1000,
                                                      std::numeric_limits<qint64>::max()));
            int inSpan = 0;
            for (const Reading &r : keptNow)
                inSpan += r.elapsedMs >= fromMs && r.elapsedMs <= toMs;
            const Decimation plainSpan = decimateSpan(series, columns, fromMs, toMs);
            const Decimation blockSpan = summary.decimateSpan(series, columns, fromMs, toMs);
            for (const Decimation *d : {&plainSpan, &blockSpan}) {
                FUZZ_CHECK(d->readings == inSpan, "span: %d readings, %d in it", d->readings, inSpan);
                FUZZ_CHECK(d->distance.size() <= 2 * columns + 2 && d->status.size() <= columns,
                           "span: too many points");
                for (int i = 1; i < d->distance.size(); ++i)
                    FUZZ_CHECK(d->distance[i].x() >= d->distance[i - 1].x(), "span: points out of time order");
            }
            FUZZ_CHECK(plainSpan.hasDistance == blockSpan.hasDistance
                           && (!plainSpan.hasDistance
                               || (plainSpan.minDistance == blockSpan.minDistance
                                   && plainSpan.maxDistance == blockSpan.maxDistance)),
                       "span: extremes differ from the blocks'");
        }

        // Tallies: the whole series as seen, the last N, the limits.
        tally.setLimits(limits);
        tally.update(series);
        for (quint64 a = std::max(tallySeen, dropped); a < total; ++a)
            if (!model.all[a].isStatus)
                ++tallyWhole[model.all[a].distanceMm];
        tallySeen = total;
        // Within their bound, in the narrowest buckets that keep them there.
        const qint64 bucket = tally.whole().bucketMm();
        const auto bucketed = [&](qint64 width) {
            std::map<qint32, quint64> out;
            for (const auto &[mm, k] : tallyWhole)
                out[DistanceCounts::bucketStart(mm, width)] += k;
            return out;
        };
        FUZZ_CHECK(countsOf(tally.whole()) == bucketed(bucket), "the whole series' distance counts differ");
        FUZZ_CHECK(tally.whole().distinct() <= wholeBound, "%d distinct counts past the bound of %d",
                   tally.whole().distinct(), wholeBound);
        FUZZ_CHECK(bucket == 1 || int(bucketed(bucket / 2).size()) > wholeBound,
                   "buckets of %lld mm where %lld would do", bucket, bucket / 2);
        const size_t lastCount = std::min<size_t>(size_t(tally.lastCount()), keptNow.size());
        std::map<qint32, quint64> lastCounts;
        LimitTally lastLimits;
        for (size_t i = keptNow.size() - lastCount; i < keptNow.size(); ++i) {
            if (!keptNow[i].isStatus)
                ++lastCounts[keptNow[i].distanceMm];
            lastLimits.add(keptNow[i], limits);
        }
        FUZZ_CHECK(countsOf(tally.last()) == lastCounts, "the last N's distance counts differ");
        FUZZ_CHECK(tally.last().total() == lastLimits.distances, "the last N: %llu distances of %llu",
                   tally.last().total(), lastLimits.distances);
        const LimitTally l = tally.lastLimits();
        FUZZ_CHECK(l.distances == lastLimits.distances && l.outside == lastLimits.outside
                       && l.lastOutsideWallMs == lastLimits.lastOutsideWallMs,
                   "limits of the last N: %llu of %llu outside, expected %llu of %llu", l.outside, l.distances,
                   lastLimits.outside, lastLimits.distances);
        const LimitTally &w = tally.wholeLimits();
        LimitTally keptLimits;
        for (const Reading &r : keptNow)
            keptLimits.add(r, limits);
        FUZZ_CHECK(w.outside <= w.distances && w.distances >= keptLimits.distances && w.distances <= total,
                   "limits of the whole series: %llu of %llu outside", w.outside, w.distances);
        if (keptLimits.outside > 0)
            FUZZ_CHECK(w.lastOutsideWallMs == keptLimits.lastOutsideWallMs, "the latest reading outside");

        // The histograms of both tallies.
        const int maxBins = in.flag() ? int(in.number(0, 1000)) : Histogram::MAX_BINS;
        checkHistogram(tally.whole(), limits, maxBins, "histogram of the whole series");
        checkHistogram(tally.last(), limits, maxBins, "histogram of the last N");

        // A reference from -1000 m to +1000 m in half millimetres; 1 m past the end of the input.
        checkCalibration(keptNow, (qint64(in.number(0, 4000000)) + 2002000) % 4000001 - 2000000);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    static const qint64 walls[] = {1700000000000, 0, 946665000000 - 5000};
    int capacity;
    switch (in.number(0, 3)) {
    case 0:
        capacity = int(in.number(1, 16));
        break;
    case 1:
        capacity = int(in.number(17, 300));
        break;
    default:
        capacity = int(in.number(1, 5000));
        break;
    }
    const qint64 wall = walls[in.number(0, 2)];
    const int lastN = int(in.number(1, 4000));
    // The whole series' counts at their own bound, or one low enough to
    // widen their buckets.
    const int wholeBound = in.flag() ? SeriesTally::WHOLE_MAX_DISTINCT : int(in.number(2, 300));
    Run run(capacity, wall, lastN, wholeBound);

    for (int step = 0; step < 400 && in.remaining() > 0 && run.appended < MAX_READINGS; ++step) {
        switch (in.number(0, 9)) {
        case 0:
        case 1: {
            Reading r;
            r.distanceMm = distanceOf(in);
            r.quality = quint16(in.number(0, 0xFFFF));
            run.append(r, gapOf(in));
            break;
        }
        case 2: {
            Reading r;
            r.isStatus = true;
            r.status = quint16(in.number(0, 0xFFFF));
            run.append(r, gapOf(in));
            break;
        }
        case 3:
            run.addBreak(in.number(0, 5000));
            break;
        case 4:
            run.lastN = int(in.number(0, 5000));
            run.tally.setLastCount(run.lastN);
            break;
        case 5:
            run.limits.lowerMm = limitOf(in);
            run.limits.upperMm = limitOf(in);
            break;
        case 6: {
            const int k = int(std::min<quint32>(in.number(1, 3000), quint32(MAX_READINGS - run.appended)));
            const quint32 mode = in.number(0, 3);
            const qint64 gap = in.number(0, 100);
            const quint32 statusEvery = in.number(0, 20);
            quint32 state = in.number(0, 0xFFFFFFFFu) | 1u;
            const qint32 constant = distanceOf(in);
            for (int i = 0; i < k; ++i) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                Reading r;
                if (statusEvery > 0 && state % statusEvery == 0) {
                    r.isStatus = true;
                    r.status = quint16(state >> 16);
                } else {
                    r.distanceMm = mode == 0 ? constant
                        : mode == 1          ? qint32(state)
                        : mode == 2          ? extremes[state % 8]
                                             : qint32(qint64(constant) + i > HIGHEST ? LOWEST + i : constant + i);
                    r.quality = quint16(state);
                }
                run.append(r, gap);
            }
            break;
        }
        case 7:
            run.clear();
            break;
        case 8:
            if (run.looks < MAX_LOOKS)
                run.look(in);
            break;
        default:
            if (run.exports++ < MAX_EXPORTS)
                checkCsv(run.series, run.kept(), run.limits);
            break;
        }
    }
    run.look(in);
    checkCsv(run.series, run.kept(), run.limits);
    return 0;
}
