/*
 * Keeps the latest readings of a measurement in a ring of fixed capacity, with statistics over all
 * readings since the last clear, and writes the kept ones as CSV. Each appended reading goes into
 * the ring, the gap statistics and either the distance statistics or the status counts. Breaks and
 * recording starts are stored as running reading numbers, not ring positions, so they stay valid
 * while old readings are overwritten; dropped() turns one into the other. A break or recording
 * must be added before the first reading that follows it. Export walks the ring once and passes on
 * text in chunks.
 */
#include "core/measurementseries.h"

#include "core/filewrite.h"
#include "core/protocol.h"
#include "core/tolerance.h"

#include <QDateTime>
#include <QtAlgorithms>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace ldm {

// The ring reserves its full capacity of these, so the size sets the memory of a series: at 32
// bytes, a million readings take 32 MB.
static_assert(sizeof(Reading) <= 32, "a reading takes at most 32 bytes");

// Welford's method: mean and sum of squared deviations are updated per value, so no values need to
// be kept. For 10, 12, 14 the mean goes 10, 11, 12 and m2 goes 0, 2, 8.
void RunningStats::add(qint32 value)
{
    ++n;
    if (n == 1) {
        lo = hi = value;
    } else {
        lo = qMin(lo, value);
        hi = qMax(hi, value);
    }
    const double delta = double(value) - m;
    m += delta / double(n);
    // Uses the old mean in delta and the new one in the second factor, so it must come after m is
    // updated.
    m2 += delta * (double(value) - m);
}

// Gives the result of adding both sets of values to one object. Merging {10, 12} (mean 11, m2 2)
// with {14} gives delta 3, mean 11 + 3 * 1 / 3 = 12 and m2 2 + 9 * 2 * 1 / 3 = 8, as adding all
// three does.
void RunningStats::merge(const RunningStats &other)
{
    if (other.n == 0)
        return;
    if (n == 0) {
        *this = other;
        return;
    }
    const double total = double(n + other.n);
    const double delta = other.m - m;
    m += delta * double(other.n) / total;
    m2 += other.m2 + delta * delta * double(n) * double(other.n) / total;
    // Changed only now, as the lines for m and m2 need the count from before the merge.
    n += other.n;
    lo = qMin(lo, other.lo);
    hi = qMax(hi, other.hi);
}

// The sample deviation, dividing by n - 1: m2 of 8 over three values gives 2. Fewer than two
// values give 0, and qMax keeps a negative m2 out of the square root.
double RunningStats::stddev() const
{
    return n < 2 ? 0.0 : std::sqrt(qMax(0.0, m2 / double(n - 1)));
}

// ---- gaps and the reading rate ----

int ReadingGaps::groupOf(qint64 gapMs)
{
    // The bit length: at most 63, as a positive qint64 has 63 bits.
    return gapMs > 0 ? 64 - int(qCountLeadingZeroBits(quint64(gapMs))) : 0;
}

// Gaps are grouped by powers of two: 100 ms has bit length 7 and shares group 7 with 64 to 127 ms.
// A gap of 0 or less counts in group 0 and adds nothing to the sum.
void ReadingGaps::add(qint64 gapMs)
{
    const int g = groupOf(gapMs);
    ++counts[g];
    sums[g] += gapMs > 0 ? quint64(gapMs) : 0;
}

// Adds gaps that are already grouped; a group outside the table lands in the nearest one instead
// of writing past the arrays.
void ReadingGaps::add(int group, quint64 count, quint64 sumMs)
{
    const int g = qBound(0, group, GROUPS - 1);
    counts[g] += count;
    sums[g] += sumMs;
}

quint64 ReadingGaps::count() const
{
    quint64 n = 0;
    for (const quint64 k : counts)
        n += k;
    return n;
}

// The first group whose gaps count as pauses: PAUSE_GROUPS above the median's group, but not below
// the group of PAUSE_MIN_MS. GROUPS means that no group is a pause, which is also the answer
// without gaps.
int ReadingGaps::pauseGroup() const
{
    const quint64 n = count();
    if (n == 0)
        return GROUPS;
    // The group of the lower median: the first that takes the running count
    // to half the gaps or more.
    int median = 0;
    // With 3 gaps in group 4 and 3 in higher groups, n is 6 and the loop stops at group 4, as 3 *
    // 2 is no longer below 6. It ends inside the table because the counts add up to n.
    quint64 seen = counts[0];
    while (seen * 2 < n)
        seen += counts[++median];
    const int floorGroup = groupOf(PAUSE_MIN_MS);
    return qMin(GROUPS, qMax(median + PAUSE_GROUPS, floorGroup));
}

// Readings per second while readings were coming in, with pauses left out of both count and time.
// Nine gaps of 100 ms below the pause group give 9 * 1000 / 900 = 10, whatever longer pauses lie
// between them. Without any time to divide by, the rate is 0.
double ReadingGaps::rate() const
{
    const int pauses = pauseGroup();
    quint64 n = 0;
    double ms = 0.0;
    for (int g = 0; g < pauses; ++g) {
        n += counts[g];
        ms += double(sums[g]);
    }
    return n > 0 && ms > 0.0 ? double(n) * 1000.0 / ms : 0.0;
}

// Sets the time the next gap is measured from, so the first reading after it already yields one.
// The place in the break list is looked up again at that reading.
void GapCollector::startAfter(qint64 elapsedMs)
{
    havePrevious = true;
    previousMs = elapsedMs;
    placed = false;
}

// Returns the time since the previous reading, or -1 when there is no previous one or a break lies
// between the two. Numbers must not go down from call to call, as the place in the break list only
// moves forward once found.
qint64 GapCollector::next(qint64 elapsedMs, quint64 number, const std::vector<quint64> &breaksBefore)
{
    qint64 gap = -1;
    if (havePrevious) {
        if (!placed) {
            nextBreak = size_t(std::lower_bound(breaksBefore.begin(), breaksBefore.end(), number)
                               - breaksBefore.begin());
            placed = true;
        }
        while (nextBreak < breaksBefore.size() && breaksBefore[nextBreak] < number)
            ++nextBreak;
        // A break is stored as the number of the first reading after it: with a break at 3,
        // reading 3 yields -1, while readings 2 and 4 yield gaps.
        const bool acrossBreak = nextBreak < breaksBefore.size() && breaksBefore[nextBreak] == number;
        if (!acrossBreak) {
            // The clock never goes back, but a gap is never below 0 nor past 64 bits.
            const quint64 diff = elapsedMs > previousMs ? quint64(elapsedMs) - quint64(previousMs) : 0;
            // The unsigned subtraction is right even where the signed difference would overflow;
            // the cap keeps the result from turning negative, which would read as no gap.
            gap = qint64(qMin(diff, quint64(std::numeric_limits<qint64>::max())));
        }
    }
    havePrevious = true;
    previousMs = elapsedMs;
    return gap;
}

// ---- the series ----

MeasurementSeries::MeasurementSeries(int capacity) : cap(qMax(1, capacity))
{
}

void MeasurementSeries::clear()
{
    // Swapping with an empty vector gives the memory back, which clear() on the vector would not.
    // append() reserves again when it finds the capacity at 0.
    std::vector<Reading>().swap(ring);
    head = kept = 0;
    recorded = 0;
    exportedUpTo = 0;
    whole = RunningStats();
    wholeStatus.clear();
    lastDistance = 0;
    breakTimes.clear();
    breakReadings.clear();
    recordingStarts.clear();
    recordingOffsets.clear();
    wholeGaps = ReadingGaps();
    wholeGapCollector = GapCollector();
}

void MeasurementSeries::append(const Reading &reading)
{
    if (ring.size() < size_t(cap)) {
        // The whole ring is reserved at once: a block this large comes
        // straight from the system, whose pages take memory only once a
        // reading is written to them. So memory grows by exactly one reading
        // per reading, with no spare capacity and no copying as it grows.
        if (ring.capacity() == 0)
            ring.reserve(size_t(cap));
        ring.push_back(reading);
        ++kept;
    } else {
        // Full: overwrite the oldest.
        ring[head] = reading;
        // head is the slot of the oldest reading once the ring is full. With capacity 3, reading 3
        // replaces reading 0 in slot 0, and head moves to slot 1, where reading 1 is now the
        // oldest.
        head = (head + 1) % ring.size();
    }
    // recorded is still the number of this reading here, matching the numbers addBreak() stored;
    // counting it first would miss the break before it.
    const qint64 gap = wholeGapCollector.next(reading.elapsedMs, recorded, breakReadings);
    if (gap >= 0)
        wholeGaps.add(gap);
    ++recorded;
    if (reading.isStatus) {
        ++wholeStatus[reading.status];
    } else {
        whole.add(reading.distanceMm);
        lastDistance = reading.distanceMm;
    }
}

// Marks that the next reading does not follow on from the last, so no gap is measured between
// them. Also drops outdated breaks, which keeps the lists from growing with breaks long gone.
void MeasurementSeries::addBreak(qint64 elapsedMs)
{
    // Breaks whose first reading after them has left the ring split no
    // pair of kept readings and lie before every kept time.
    const auto held = std::lower_bound(breakReadings.begin(), breakReadings.end(), dropped());
    if (held != breakReadings.begin()) {
        // Taken before the erase, which makes `held` invalid. Both lists must lose the same number
        // of entries, as they belong together by index.
        const auto gone = held - breakReadings.begin();
        breakReadings.erase(breakReadings.begin(), held);
        breakTimes.erase(breakTimes.begin(), breakTimes.begin() + gone);
        // The collector keeps an index into breakReadings, and the erase has shifted the entries
        // under it.
        wholeGapCollector.breaksTrimmed();
    }
    breakTimes.push_back(elapsedMs);
    breakReadings.push_back(recorded);
}

// Starts a recording at the next reading, with a break before it. The offset is what the export
// later takes off the elapsed times of its rows.
void MeasurementSeries::addRecording(qint64 startMs, qint64 offsetMs)
{
    addBreak(startMs);
    if (!recordingStarts.empty() && recordingStarts.back() == recorded) {
        // A recording without a reading: the next one takes its place.
        recordingOffsets.back() = offsetMs;
        return;
    }
    recordingStarts.push_back(recorded);
    recordingOffsets.push_back(offsetMs);
}

// Recordings count from 1; 0 means the reading came before the first one. With starts at 0 and
// 100, reading 99 is in recording 1 and reading 100 in recording 2.
int MeasurementSeries::recordingOf(int index) const
{
    const quint64 number = dropped() + quint64(qMax(0, index));
    return int(std::upper_bound(recordingStarts.begin(), recordingStarts.end(), number) - recordingStarts.begin());
}

// The ring index where a recording starts, the counterpart of recordingOf(). A recording past the
// last one gives size(), so it can serve as the end of the one before.
int MeasurementSeries::firstOfRecording(int recording) const
{
    if (recording <= 0)
        return 0;
    if (size_t(recording) > recordingStarts.size())
        return size();
    const quint64 first = recordingStarts[size_t(recording) - 1];
    // A start that has left the ring becomes index 0. With 20 readings dropped, a start at 100 is
    // index 80. The bound is applied in 64 bits, before narrowing to int.
    return first <= dropped() ? 0 : int(qMin(first - dropped(), quint64(size())));
}

// `readings` includes status readings, while stats.count() covers distances alone, so the two may
// differ.
Statistics statisticsOf(const RunningStats &stats, quint64 readings, const ReadingGaps &gaps, qint32 last,
                        const QMap<int, quint64> &statusCounts)
{
    Statistics s;
    s.readings = readings;
    s.count = stats.count();
    s.mean = stats.mean();
    s.stddev = stats.stddev();
    s.min = stats.min();
    s.max = stats.max();
    // Widened first, as the difference of two qint32 can overflow: 2000000000 and -2000000000 lie
    // 4000000000 apart.
    s.peakToPeak = qint64(stats.max()) - qint64(stats.min());
    s.last = last;
    s.readingsPerSecond = gaps.rate();
    s.statusCounts = statusCounts;
    return s;
}

Statistics MeasurementSeries::statistics() const
{
    return statisticsOf(whole, recorded, wholeGaps, lastDistance, wholeStatus);
}

// Computed afresh from the ring on each call, so the cost grows with n. The new collector has no
// previous reading, so the first one yields no gap, and `last` stays 0 when all are status
// readings.
Statistics MeasurementSeries::statisticsOfLast(int n) const
{
    const int count = size() - firstOfLast(n);
    RunningStats stats;
    QMap<int, quint64> statusCounts;
    ReadingGaps gaps;
    GapCollector collector;
    qint32 last = 0;
    const quint64 firstNumber = dropped();
    forEach(size() - count, size(), [&](const Reading &r, int index) {
        if (r.isStatus) {
            ++statusCounts[r.status];
        } else {
            stats.add(r.distanceMm);
            last = r.distanceMm;
        }
        const qint64 gap = collector.next(r.elapsedMs, firstNumber + quint64(index), breakReadings);
        if (gap >= 0)
            gaps.add(gap);
    });
    return statisticsOf(stats, quint64(count), gaps, last, statusCounts);
}

QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer ones are added, which must stay single: a"b
    // becomes "a""b".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QStringList csvColumns()
{
    QStringList columns;
    for (const char *name : CSV_COLUMNS)
        columns.append(QLatin1String(name));
    return columns;
}

QString csvHeader()
{
    return csvColumns().join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

QString csvRow(const Reading &r)
{
    IsoTimeFormatter times;
    return csvRow(r, times);
}

QString csvRow(const Reading &r, IsoTimeFormatter &times)
{
    QByteArray row;
    appendCsvRow(row, r, times, nullptr);
    return QString::fromUtf8(row);
}

void appendDecimal(QByteArray &out, quint64 v)
{
    // The largest quint64, 18446744073709551615, has 20 digits, and to_chars adds no terminating
    // zero.
    char digits[20];
    const char *end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, int(end - digits));
}

// Writes a whole number of thousandths with exactly three decimals, without floating point: -1234
// becomes -1.234 and 5 becomes 0.005.
void appendThousandths(QByteArray &out, qint64 thousandths)
{
    // Put together on the stack and appended at once: a row holds two.
    const bool negative = thousandths < 0;
    // Negated as unsigned, because the lowest qint64 has no positive counterpart.
    const quint64 v = negative ? 0 - quint64(thousandths) : quint64(thousandths);
    char text[1 + 20 + 4];
    char *p = text;
    if (negative)
        *p++ = '-';
    p = std::to_chars(p, text + 21, v / 1000).ptr;
    const unsigned fraction = unsigned(v % 1000);
    p[0] = '.';
    p[1] = char('0' + fraction / 100);
    p[2] = char('0' + fraction / 10 % 10);
    p[3] = char('0' + fraction % 10);
    out.append(text, int(p + 4 - text));
}

// Writes a row with the elapsed time its own recording would show: 65000 ms with an offset of
// 60000 becomes 5.000. When the recording changes, a header line comes first; *lastRecording below
// 0 means no row was written yet, and the caller supplies that first header.
void appendRecordingRow(QByteArray &out, const Reading &reading, int recording, qint64 offsetMs, int *lastRecording,
                        IsoTimeFormatter &times, const ToleranceLimits *limits)
{
    if (*lastRecording >= 0 && *lastRecording != recording)
        out += csvHeaderUtf8(limits);
    *lastRecording = recording;
    if (offsetMs == 0) {
        appendCsvRow(out, reading, times, limits);
        return;
    }
    Reading asInFile = reading;
    asInFile.elapsedMs -= offsetMs;
    appendCsvRow(out, asInFile, times, limits);
}

// A non-null `limits` adds the verdict column without asking whether limits are set, so the caller
// must pass null when the header lacks that column.
void appendCsvRow(QByteArray &out, const Reading &r, IsoTimeFormatter &times, const ToleranceLimits *limits,
                  bool lineEnd)
{
    // `head`, the verdict and the line end, appended at once.
    const auto end = [&](const char *head) {
        // The longest head, ",0x0000,", takes 8 bytes, the comma 1 and the line end 2, which
        // leaves 5 for the verdict. A longer head or verdict needs a larger buffer.
        char tail[16];
        char *p = tail;
        while (*head)
            *p++ = *head++;
        if (limits) {
            *p++ = ',';
            for (const char *verdict = limitVerdictLatin1(r, *limits); *verdict; ++verdict)
                *p++ = *verdict;
        }
        if (lineEnd) {
            *p++ = '\r';
            *p++ = '\n';
        }
        out.append(tail, int(p - tail));
    };
    static const char hex[] = "0123456789ABCDEF";
    times.appendUtf8(out, r.wallMs);
    out += ',';
    appendThousandths(out, r.elapsedMs);
    out += ',';
    if (!r.isStatus) {
        appendThousandths(out, r.distanceMm);
        out += ',';
        appendDecimal(out, r.quality);
        if (!limits && lineEnd)
            out += ",0x0000,\r\n"; // the bulk of a stream
        else
            end(",0x0000,");
        return;
    }
    const unsigned code = r.status;
    // Distance and quality stay empty in a status row, so the columns keep their places.
    out += ",,0x";
    // Four hex digits, highest first: 0x01AF gives 0, 1, A, F.
    out += hex[(code >> 12) & 0xF];
    out += hex[(code >> 8) & 0xF];
    out += hex[(code >> 4) & 0xF];
    out += hex[code & 0xF];
    out += ',';
    out += csvField(statusText(code)).toUtf8();
    end("");
}

QByteArray csvHeaderUtf8(const ToleranceLimits *limits)
{
    QString header = csvHeader();
    // Goes in before the last two characters, relying on csvHeader() ending in "\r\n".
    if (limits && limits->isSet())
        header.insert(header.size() - 2, QLatin1Char(',') + limitColumnName());
    return header.toUtf8();
}

// The CSV of the readings of `range` in chunks of about 256 KiB, each handed
// to write(chunk), which returns false to stop.
template <typename Write>
static bool writeCsvChunks(const MeasurementSeries &series, const ReadingRange &range, const ToleranceLimits *limits,
                           Write &&write)
{
    // Keeps rows and header alike: csvHeaderUtf8() leaves the verdict column out when no limit is
    // set, so the rows must too.
    if (limits && !limits->isSet())
        limits = nullptr;
    // Rows are formatted straight into a buffer that is written every 256 KiB.
    constexpr int chunkSize = 1 << 18;
    QByteArray chunk;
    chunk.reserve(chunkSize + 256);
    chunk += csvHeaderUtf8(limits);
    IsoTimeFormatter times;
    // The recording of the reading at hand, and where the next one starts.
    int recording = series.recordingOf(qBound(0, range.first, series.size()));
    int written = -1; // the recording of the last row written
    qint64 offset = series.recordingOffsetMs(recording);
    int recordingEnd = series.firstOfRecording(recording + 1);
    const bool walked = series.forEach(range.first, range.end, [&](const Reading &r, int index) {
        // Looked up only when the walk passes the end of the current recording, which spares a
        // search for each reading. It comes before the range filter, so skipped readings move it
        // on too.
        if (index >= recordingEnd) {
            recording = series.recordingOf(index);
            offset = series.recordingOffsetMs(recording);
            recordingEnd = series.firstOfRecording(recording + 1);
        }
        if (!range.holds(r))
            return true;
        appendRecordingRow(chunk, r, recording, offset, &written, times, limits);
        if (chunk.size() < chunkSize)
            return true;
        const bool ok = write(chunk);
        // resize(0) keeps the reserved buffer for the next chunk, where clear() would release it.
        chunk.resize(0);
        return ok;
    });
    // Writes the rest, which includes the header when no reading was in range. After a failed
    // chunk, nothing more is written.
    return walked && write(chunk);
}

static ReadingRange wholeOf(const MeasurementSeries &series)
{
    ReadingRange range;
    range.end = series.size();
    return range;
}

bool writeCsv(QIODevice &device, const MeasurementSeries &series, QString *error, const ToleranceLimits *limits)
{
    return writeCsv(device, series, wholeOf(series), error, limits);
}

// Chunks go straight to the device, so after a failure it may already hold part of the text;
// exportCsv() commits only a complete file.
bool writeCsv(QIODevice &device, const MeasurementSeries &series, const ReadingRange &range, QString *error,
              const ToleranceLimits *limits)
{
    return writeCsvChunks(series, range, limits,
                          [&](const QByteArray &chunk) { return writeAll(device, chunk, error); });
}

bool exportCsv(const QString &path, const MeasurementSeries &series, QString *error, const ToleranceLimits *limits)
{
    return exportCsv(path, series, wholeOf(series), error, limits);
}

bool exportCsv(const QString &path, const MeasurementSeries &series, const ReadingRange &range, QString *error,
               const ToleranceLimits *limits)
{
    FileReplacement file(path);
    const bool ok = file.open();
    // commit() is reached only after all chunks were written; a failure at any step ends in the
    // error path below.
    if (ok && writeCsvChunks(series, range, limits, [&](const QByteArray &chunk) { return file.write(chunk); })
        && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

} // namespace ldm
