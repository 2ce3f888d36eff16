#include "core/seriespart.h"

#include "core/filewrite.h"
#include "core/seriesreader.h"
#include "core/tolerance.h"

#include <cmath>
#include <limits>

namespace ldm {

namespace {

// Seconds to whole milliseconds, to the nearest; beyond what a qint64 of
// milliseconds holds, its end.
qint64 toMilliseconds(double seconds)
{
    const double ms = std::round(seconds * 1000.0);
    if (ms >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (ms <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(ms);
}

QString secondsOf(qint64 ms)
{
    // Exact for every millisecond count: the sign, the whole seconds and the thousandths.
    const quint64 magnitude = ms < 0 ? 0 - quint64(ms) : quint64(ms);
    return QStringLiteral("%1%2.%3")
        .arg(ms < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 1000)
        .arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
}

PartSelection refused(MessageText why)
{
    PartSelection s;
    s.problem = std::move(why);
    return s;
}

} // namespace

// The part's readings, without their recordings.
static PartSelection selectReadings(const MeasurementSeries &series, const SeriesPart &part);

PartSelection selectPart(const MeasurementSeries &series, const SeriesPart &part)
{
    PartSelection s = selectReadings(series, part);
    if (s.ok && s.readings > 0) {
        s.firstRecording = series.recordingOf(s.range.first);
        s.lastRecording = series.recordingOf(s.range.end - 1);
    }
    return s;
}

static PartSelection selectReadings(const MeasurementSeries &series, const SeriesPart &part)
{
    PartSelection s;
    switch (part.kind) {
    case SeriesPart::Whole:
        s.range.end = series.size();
        s.readings = quint64(series.size());
        s.ok = true;
        return s;
    case SeriesPart::Last:
        if (part.lastCount < 1)
            return refused(QT_TRANSLATE_NOOP("MainWindow", "The number of readings must be at least 1."));
        if (series.isEmpty())
            return refused(QT_TRANSLATE_NOOP("MainWindow", "The series holds no reading."));
        s.range.first = series.firstOfLast(part.lastCount);
        s.range.end = series.size();
        s.readings = quint64(s.range.end - s.range.first);
        s.ok = true;
        return s;
    case SeriesPart::Span:
        break;
    }

    if (!std::isfinite(part.fromS) || !std::isfinite(part.toS))
        return refused(QT_TRANSLATE_NOOP("MainWindow", "The start and the end of the span must be numbers of seconds."));
    s.range.fromMs = toMilliseconds(part.fromS);
    s.range.toMs = toMilliseconds(part.toS);
    if (s.range.fromMs > s.range.toMs)
        return refused(MessageText(QT_TRANSLATE_NOOP("MainWindow", "The span's start (%1 s) is after its end (%2 s)."),
                                   {secondsOf(s.range.fromMs), secondsOf(s.range.toMs)}));
    if (series.isEmpty())
        return refused(QT_TRANSLATE_NOOP("MainWindow", "The series holds no reading."));

    // Readings come in arrival order, their elapsed time rising; a file may
    // say otherwise, so every reading is looked at: the range runs from the
    // first reading in the span to the last, and holds() leaves out any
    // between them that are not in it.
    qint64 lowest = std::numeric_limits<qint64>::max();
    qint64 highest = std::numeric_limits<qint64>::min();
    int first = -1;
    int last = -1;
    series.forEach(0, series.size(), [&](const Reading &r, int index) {
        lowest = qMin(lowest, r.elapsedMs);
        highest = qMax(highest, r.elapsedMs);
        if (s.range.holds(r)) {
            if (first < 0)
                first = index;
            last = index;
            ++s.readings;
        }
    });
    if (s.readings == 0)
        return refused(MessageText(
            QT_TRANSLATE_NOOP("MainWindow", "No reading lies between %1 s and %2 s: the readings run from %3 s to %4 s."),
            {secondsOf(s.range.fromMs), secondsOf(s.range.toMs), secondsOf(lowest), secondsOf(highest)}));
    s.range.first = first;
    s.range.end = last + 1;
    s.ok = true;
    return s;
}

PartSelection selectFilePart(const MeasurementSeries &series, const SeriesPart &part)
{
    const PartSelection kept = selectPart(series, part);
    if (series.dropped() == 0)
        return kept;
    PartSelection s;
    s.ok = true;
    s.fromFile = true;
    switch (part.kind) {
    case SeriesPart::Whole:
        s.readings = series.total();
        return s;
    case SeriesPart::Last:
        if (!kept.ok || part.lastCount <= series.size())
            return kept;
        s.readings = quint64(qMin(part.lastCount, qint64(series.total())));
        s.firstInFile = series.total() - s.readings;
        return s;
    case SeriesPart::Span:
        break;
    }
    // A span refused for its bounds stays refused; one that starts at or
    // after the first kept reading's time lies among the kept readings, as
    // readings come in arrival order.
    if (!std::isfinite(part.fromS) || !std::isfinite(part.toS))
        return kept;
    s.range.fromMs = toMilliseconds(part.fromS);
    s.range.toMs = toMilliseconds(part.toS);
    if (s.range.fromMs > s.range.toMs || s.range.fromMs >= series.at(0).elapsedMs)
        return kept;
    return s;
}

bool exportFilePart(const QString &source, const QString &path, const PartSelection &chosen, quint64 total,
                    const ToleranceLimits *limits, QString *error, quint64 *written,
                    const std::function<bool(qint64, qint64)> &progress, bool *cancelled)
{
    if (limits && !limits->isSet())
        limits = nullptr;
    if (cancelled)
        *cancelled = false;
    FileReplacement file(path);
    if (!file.open()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    constexpr int chunkSize = 1 << 18;
    QByteArray chunk;
    chunk.reserve(chunkSize + 256);
    chunk += csvHeaderUtf8(limits);
    IsoTimeFormatter times;
    quint64 index = 0;
    quint64 count = 0;
    qint64 lowest = std::numeric_limits<qint64>::max();
    qint64 highest = std::numeric_limits<qint64>::min();
    // The reader's own series keeps one reading: the rows go to the file.
    MeasurementSeries sink(1);
    int writtenRecording = -1; // of the last row written
    const SeriesReadResult read = readSeriesFile(
        source, &sink, progress, [&](const Reading &r, int) {
            const quint64 number = index++;
            if (number >= total)
                return;
            lowest = qMin(lowest, r.elapsedMs);
            highest = qMax(highest, r.elapsedMs);
            if (number < chosen.firstInFile || !chosen.range.holds(r))
                return;
            // As the in-memory export writes a file of several recordings:
            // the header again where the recording changes, elapsed_s as the
            // file had it.
            const int recording = sink.recordingOf(sink.size() - 1);
            appendRecordingRow(chunk, r, recording, sink.recordingOffsetMs(recording), &writtenRecording, times,
                               limits);
            ++count;
            if (chunk.size() >= chunkSize) {
                file.write(chunk);
                chunk.resize(0);
            }
        });
    if (read.cancelled) {
        if (cancelled)
            *cancelled = true;
        if (error)
            *error = read.error;
        return false;
    }
    if (!read.ok) {
        if (error)
            *error = read.message();
        return false;
    }
    if (count == 0 && chosen.range.fromMs != std::numeric_limits<qint64>::min()) {
        if (error)
            *error = MessageText(QT_TRANSLATE_NOOP("MainWindow",
                                                   "No reading lies between %1 s and %2 s: the readings run from %3 s to %4 s."),
                                 {secondsOf(chosen.range.fromMs), secondsOf(chosen.range.toMs), secondsOf(lowest),
                                  secondsOf(highest)})
                         .translated();
        return false;
    }
    if (!file.write(chunk) || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (written)
        *written = count;
    return true;
}

} // namespace ldm
