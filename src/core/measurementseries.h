// A measurement series: every decoded distance and status reply, in arrival
// order, with running statistics and CSV export. Qt Core only; shared by the
// window and the command-line client.
#ifndef MEASUREMENTSERIES_H
#define MEASUREMENTSERIES_H

#include "core/timestamp.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <limits>
#include <type_traits>
#include <vector>

class QIODevice;

namespace ldm {

struct ToleranceLimits;

// One decoded reply. 32 bytes.
struct Reading {
    qint64 elapsedMs = 0;  // since the series started (the port opened)
    qint64 wallMs = 0;     // wall-clock time, ms since the epoch
    qint32 distanceMm = 0; // distance replies
    quint16 quality = 0;   // distance replies
    quint16 status = 0;    // status replies: the code; 0 for a distance
    bool isStatus = false;
};

// Count, mean and standard deviation in one pass (Welford), with extremes.
class RunningStats
{
public:
    void add(qint32 value);
    quint64 count() const { return n; }
    double mean() const { return n ? m : 0.0; }
    // Sample standard deviation (n - 1); 0 below two values.
    double stddev() const;
    qint32 min() const { return lo; }
    qint32 max() const { return hi; }
    // Adds every value that `other` has seen, as if they had been added one
    // by one (the pairwise update of Chan, Golub and LeVeque).
    void merge(const RunningStats &other);

private:
    quint64 n = 0;
    double m = 0.0;
    double m2 = 0.0;
    qint32 lo = 0;
    qint32 hi = 0;
};

// The time between consecutive readings, for the reading rate: how many
// gaps there were of each length and their sum, with the lengths sorted by
// their power of two (group 0: 0 ms, group k: 2^(k-1) to 2^k - 1 ms), so that
// a series of any length keeps 64 counts and sums. Readings per second are
// worked out over the time spent measuring: a pause, a gap far longer than
// the readings' own interval, is left out of both the gaps and the time.
// (Gaps across a break in the connection never come here: GapCollector.)
// The rule, in whole groups:
//
//   a gap is a pause when it is at least PAUSE_MIN_MS long (group 11 on) and
//   lies PAUSE_GROUPS or more groups above the median gap's group, i.e. its
//   power of two is at least 16 times the median gap's.
//
// So a steady 10 readings a second (gaps of 100 ms, group 7) leaves out
// every gap from 1024 ms on, one a second (group 10, 512 to 1023 ms) those
// from 8192 ms on, and a stream whose readings come in bursts within the same
// millisecond (median group 0) still counts every gap below 1024 ms.
class ReadingGaps
{
public:
    static constexpr int GROUPS = 64;
    static constexpr qint64 PAUSE_MIN_MS = 1024;
    static constexpr int PAUSE_GROUPS = 4;

    // The group of a gap; a gap below 0 ms (a clock set back) counts as 0.
    static int groupOf(qint64 gapMs);

    void add(qint64 gapMs);
    // `count` gaps of group `group` that add up to `sumMs`.
    void add(int group, quint64 count, quint64 sumMs);
    // Gaps added, pauses included.
    quint64 count() const;
    // The first group whose gaps are pauses (GROUPS when none can be).
    int pauseGroup() const;
    // Gaps that are not pauses, times 1000 over their time in ms: readings
    // per second while measuring. 0 without such gaps or without their time.
    double rate() const;

    // f(group, count, sumMs) for every group that holds gaps, shortest first.
    template <typename F>
    void forEachGroup(F &&f) const
    {
        for (int g = 0; g < GROUPS; ++g)
            if (counts[g])
                f(g, counts[g], sums[g]);
    }

private:
    quint64 counts[GROUPS] = {};
    quint64 sums[GROUPS] = {};
};

// Finds the gaps between readings fed in arrival order that count towards
// the rate: every one but those across a break in the connection.
class GapCollector
{
public:
    // The reading before the first one fed: its gap counts too.
    void startAfter(qint64 elapsedMs);
    // The next reading, reading number `number` of its series (counted from
    // the start, dropped ones included), with the series' breaksBefore(): its
    // gap from the one before in ms, or -1 when there is none before it or a
    // break lies between them.
    qint64 next(qint64 elapsedMs, quint64 number, const std::vector<quint64> &breaksBefore);
    // The breaks given to next() lost some from their front: they are
    // looked up again at the next reading.
    void breaksTrimmed() { placed = false; }

private:
    size_t nextBreak = 0; // the first break not before the reading, once placed
    bool placed = false;
    bool havePrevious = false;
    qint64 previousMs = 0;
};

struct Statistics {
    quint64 readings = 0;  // distances and statuses
    quint64 count = 0;     // distances
    double mean = 0.0;     // mm
    double stddev = 0.0;   // mm, sample standard deviation
    qint32 min = 0;        // mm
    qint32 max = 0;        // mm
    qint64 peakToPeak = 0; // mm
    qint32 last = 0;       // mm, the latest distance
    // Distances and statuses per second over the time spent measuring: the
    // gaps between the readings described, pauses and breaks left out
    // (ReadingGaps::rate()).
    double readingsPerSecond = 0.0;
    QMap<int, quint64> statusCounts; // status code -> replies
};

class MeasurementSeries
{
public:
    static constexpr int DEFAULT_CAPACITY = 2000000;

    explicit MeasurementSeries(int capacity = DEFAULT_CAPACITY);

    // Starts a new series: forgets every reading and the statistics.
    void clear();
    void append(const Reading &reading);

    // Readings kept (at most the capacity), oldest first.
    int size() const { return int(kept); }
    bool isEmpty() const { return kept == 0; }
    const Reading &at(int i) const { return ring[(head + size_t(i)) % ring.size()]; }
    // Calls f(reading, index) for the kept readings from index `from` up to
    // `to` (not included), oldest first; the bounds are held to the kept
    // readings. The ring is walked as its (at most two) contiguous runs, for
    // scanning a large series without an index computation per reading.
    // When f returns a bool, false stops the walk. Returns whether the walk
    // ran to `to`.
    template <typename F>
    bool forEach(int from, int to, F &&f) const
    {
        from = qBound(0, from, size());
        to = qBound(from, to, size());
        if (from == to)
            return true; // the ring may not be there yet
        int index = from;
        size_t start = (head + size_t(from)) % ring.size();
        while (index < to) {
            const int length = int(qMin(size_t(to - index), ring.size() - start));
            for (const Reading *r = ring.data() + start, *end = r + length; r != end; ++r, ++index) {
                if constexpr (std::is_same_v<std::invoke_result_t<F &, const Reading &, int>, bool>) {
                    if (!f(*r, index))
                        return false;
                } else {
                    f(*r, index);
                }
            }
            start = 0;
        }
        return true;
    }
    int capacity() const { return cap; }
    // Readings recorded in all, and those dropped to keep within the capacity.
    quint64 total() const { return recorded; }
    quint64 dropped() const { return recorded - kept; }
    // Readings recorded since the series started or was last exported whole
    // (markExported()): what a reset would throw away unsaved.
    quint64 unexported() const { return recorded - exportedUpTo; }
    void markExported() { exportedUpTo = recorded; }
    // The readings counted as exported, for putting the count back later (a
    // recording that failed part-way saved less than it had marked).
    quint64 exportMark() const { return exportedUpTo; }
    void restoreExportMark(quint64 mark) { exportedUpTo = qMin(mark, recorded); }

    // A break in the connection at `elapsedMs`, after the readings appended
    // so far: the readings before it and those after it are not joined up
    // in a plot, and the time between them is no time spent measuring.
    // Cleared with the series. A break whose first reading after it has left
    // the ring is forgotten when the next comes: it splits no pair of kept
    // readings and lies before every kept time.
    void addBreak(qint64 elapsedMs);
    // The times of the breaks, in the order they came.
    const std::vector<qint64> &breaks() const { return breakTimes; }
    // For each break, the number of the first reading after it (readings
    // counted from the start, dropped ones included): never falling.
    const std::vector<quint64> &breaksBefore() const { return breakReadings; }

    // A file may hold several recordings, each appended with its header and
    // its elapsed time from 0 again. Read as one series, each recording after
    // the first is a segment of its own: a break before it (at `startMs`, its
    // first reading's time) and its readings' elapsed times `offsetMs` later
    // than the file has them, so that the time runs forward across them. The
    // readings appended from now on are the next recording's. A live series
    // is one recording. Cleared with the series.
    void addRecording(qint64 startMs, qint64 offsetMs);
    // Recordings in the series: 1 plus those added (also of dropped readings).
    int recordings() const { return int(recordingStarts.size()) + 1; }
    // The recording (0 the first) of kept reading `index`.
    int recordingOf(int index) const;
    // The index of the first kept reading of recording `recording` or of one
    // after it: 0 when it began before the kept readings, size() when no
    // reading of it or after it is kept.
    int firstOfRecording(int recording) const;
    // How much later than in its file recording `recording`'s readings lie.
    qint64 recordingOffsetMs(int recording) const
    {
        return recording > 0 && size_t(recording) <= recordingOffsets.size() ? recordingOffsets[size_t(recording) - 1] : 0;
    }
    // The elapsed time of kept reading `index` as its file has it (the CSV's
    // elapsed_s): its elapsed time less its recording's offset.
    qint64 fileElapsedMs(int index) const { return at(index).elapsedMs - recordingOffsetMs(recordingOf(index)); }

    // Over every reading of the series, dropped ones included.
    Statistics statistics() const;
    // Over the latest `n` readings kept.
    Statistics statisticsOfLast(int n) const;
    // The index of the first of the latest `n` readings kept: size() for
    // n <= 0, 0 for n at or beyond size(). What "the last N" is, for the
    // statistics and for an export of the last N.
    int firstOfLast(qint64 n) const { return size() - int(qBound(qint64(0), n, qint64(size()))); }

private:
    std::vector<Reading> ring;
    size_t head = 0;
    size_t kept = 0;
    int cap;
    quint64 recorded = 0;
    quint64 exportedUpTo = 0;
    RunningStats whole;
    QMap<int, quint64> wholeStatus;
    qint32 lastDistance = 0;
    std::vector<qint64> breakTimes;
    std::vector<quint64> breakReadings;
    // For each recording after the first: the number of its first reading
    // and its offset.
    std::vector<quint64> recordingStarts;
    std::vector<qint64> recordingOffsets;
    ReadingGaps wholeGaps;
    GapCollector wholeGapCollector;
};

// The statistics of `readings` readings (distances and statuses) from the
// running sums of their distances, the gaps between them, the latest
// distance and the replies per status code.
Statistics statisticsOf(const RunningStats &stats, quint64 readings, const ReadingGaps &gaps, qint32 last,
                        const QMap<int, quint64> &statusCounts);

// A part of the kept readings: those from index `first` up to `end` (not
// included) whose elapsed time lies from `fromMs` to `toMs`, both included.
// The default bounds leave no reading out by its time.
struct ReadingRange {
    int first = 0;
    int end = 0;
    qint64 fromMs = std::numeric_limits<qint64>::min();
    qint64 toMs = std::numeric_limits<qint64>::max();

    bool holds(const Reading &reading) const { return reading.elapsedMs >= fromMs && reading.elapsedMs <= toMs; }
};

// CSV export: header row and one row per reading, RFC 4180, CRLF line ends;
// a series of several recordings gets the header again before each later
// one's first row, and every elapsed_s as the recording's file had it
// (MeasurementSeries::fileElapsedMs()).
// Columns: time (ISO 8601, milliseconds, local offset), elapsed_s,
// distance_m (3 decimals; empty for a status), signal_quality (empty for a
// status), status_code (0x%04X), status_text (empty for a distance).
// The columns, in order: the one list the header, the reader of tables and
// ldm-ctl's JSON names are made from.
constexpr const char *CSV_COLUMNS[] = {"time", "elapsed_s", "distance_m", "signal_quality", "status_code",
                                       "status_text"};
constexpr int CSV_COLUMN_COUNT = int(sizeof CSV_COLUMNS / sizeof CSV_COLUMNS[0]);
QStringList csvColumns();
// ldm-ctl's tables around those columns: the module's address first (measure
// at several addresses), and after them the reply's kind, value and bytes
// (the commands that print replies, monitor).
constexpr const char CSV_ADDRESS_COLUMN[] = "address";
constexpr const char *CSV_REPLY_COLUMNS[] = {"reply", "value", "frame"};
QString csvHeader();
QString csvRow(const Reading &reading);
QString csvField(const QString &text);
// Writes the whole series through QSaveFile, all of it or nothing: on any
// failure (a full disk included) the old file stays as it was, nothing is
// left behind, and *error says why. With limits set, every row ends in one
// more column, limitColumnName(), with limitVerdict(); without, the file is
// the same as with no limits given.
bool exportCsv(const QString &path, const MeasurementSeries &series, QString *error,
               const ToleranceLimits *limits = nullptr);
// The same CSV written to `device` (a QBuffer for memory), in chunks through
// writeAll(): false on the first write that fails, with the reason in *error.
bool writeCsv(QIODevice &device, const MeasurementSeries &series, QString *error,
              const ToleranceLimits *limits = nullptr);
// The same two for a part of the series: its readings only, in the same
// format (header, quoting, line ends, the limits column).
bool exportCsv(const QString &path, const MeasurementSeries &series, const ReadingRange &range, QString *error,
               const ToleranceLimits *limits = nullptr);
bool writeCsv(QIODevice &device, const MeasurementSeries &series, const ReadingRange &range, QString *error,
              const ToleranceLimits *limits = nullptr);

// csvRow() with the time column from `times`.
QString csvRow(const Reading &reading, IsoTimeFormatter &times);
// The header as the export writes it, UTF-8, with the limits column when
// `limits` is given and set.
QByteArray csvHeaderUtf8(const ToleranceLimits *limits);
// csvRow() as UTF-8, straight into `out`, with the verdict against `limits`
// as a last column when `limits` is given: the one writer of a row, for the
// export's rows, a recording's and ldm-ctl's. `lineEnd` false leaves off the
// CRLF (for a row that goes on with more columns).
void appendCsvRow(QByteArray &out, const Reading &reading, IsoTimeFormatter &times, const ToleranceLimits *limits,
                  bool lineEnd = true);
// A row of a file of several recordings as the export writes it, where
// `recording` is the reading's and `offsetMs` that recording's offset
// (MeasurementSeries::recordingOffsetMs()): the header again when the
// recording is not `*lastRecording` (-1 before the first row, which follows
// the header written first), elapsed_s as the recording's file had it.
void appendRecordingRow(QByteArray &out, const Reading &reading, int recording, qint64 offsetMs, int *lastRecording,
                        IsoTimeFormatter &times, const ToleranceLimits *limits);
// The decimal digits of `value`; `thousandths` / 1000 with exactly three
// decimals and a leading minus when negative (elapsed_s, distance_m: the
// text QString::number(thousandths / 1000.0, 'f', 3) gives).
void appendDecimal(QByteArray &out, quint64 value);
void appendThousandths(QByteArray &out, qint64 thousandths);

} // namespace ldm

#endif // MEASUREMENTSERIES_H
