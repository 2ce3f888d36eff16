// A file of any bytes read as a table of readings, as the window's Open
// measurements and `ldm-ctl stats` read one.
//
// The whole input is the file. Whatever it holds, the reader neither crashes
// nor reads out of bounds, and:
//  - fed in pieces (of a size the input's length picks) it gives exactly
//    what it gives for the whole at once: the same verdict, line and reason,
//    readings, note;
//  - told to hand every reading over (as ldm-ctl stats does, which also
//    reads tables of several modules), it hands each over once, with an
//    address from -1 (none) to 7E, and reads what it read without that alike;
//  - a failure names a line within the file and says why; a success reads
//    one reading per row into the series, in order;
//  - a file of several recordings (the header again after rows) reads as
//    that many recordings of one series, each later one after a break, its
//    first reading as far after the last one before it as the wall clock
//    says (at least 1 ms), and every reading's elapsed time as in the file
//    less its recording's offset;
//  - a file that reads, started again after a crash (a line end where its
//    last line was cut, as the line writer adds it, or none, as an older
//    writer glued the header on), then a header and a row: reads, with the
//    row once more and the cut line skipped with the note;
//  - what it read, written again as an export and read back, gives the same
//    readings (for wall times from 1970 to 9998, whose local offsets are whole
//    minutes) and the
//    same statistics, to the last digit;
//  - a part of what it read, as the export of a part picks it (the last N or
//    a span of elapsed time, from numbers at the end of the input: near the
//    readings' times, or any bits a double can hold), is refused with a
//    reason exactly when it holds no reading or its inputs are bad, and
//    otherwise holds exactly the readings it should; written, it is the
//    whole export's header and its rows of those readings, byte for byte,
//    with the header again where the recording changes, and it reads back
//    as those readings with their elapsed times as in the file (or is
//    refused as too far to follow, for elapsed times near the end of 64
//    bits that the recordings left out had placed); so it is
//    also when streamed again from the file (exportFilePart()).
#include "fuzzinput.h"
#include "core/measurementseries.h"
#include "core/seriespart.h"
#include "core/seriesreader.h"
#include "core/tolerance.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QByteArray>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace ldm;

namespace {

bool sameReading(const Reading &a, const Reading &b)
{
    return a.elapsedMs == b.elapsedMs && a.wallMs == b.wallMs && a.isStatus == b.isStatus
        && a.distanceMm == b.distanceMm && a.quality == b.quality && a.status == b.status;
}

bool sameResult(const SeriesReadResult &a, const SeriesReadResult &b)
{
    return a.ok == b.ok && a.errorLine == b.errorLine && a.error == b.error && a.readings == b.readings
        && a.lastLineCut == b.lastLineCut && a.cutLine == b.cutLine && a.cutLines == b.cutLines
        && a.hasLimitColumn == b.hasLimitColumn && a.outsideInFile == b.outsideInFile && a.recordings == b.recordings
        && a.judgedInFile == b.judgedInFile;
}

// Rows never outnumber the bytes: a ring this size keeps every one of an
// input of the lengths fuzzed, without reserving the default ring's memory
// for each.
constexpr int CAPACITY = 1 << 16;

qint64 number64(FuzzInput &in)
{
    const quint64 high = in.number(0, 0xFFFFFFFFu);
    return qint64((high << 32) | in.number(0, 0xFFFFFFFFu));
}

// A part of `series` picked by the numbers at the end of the input.
SeriesPart pickPart(FuzzInput &in, const MeasurementSeries &series)
{
    SeriesPart part;
    part.kind = SeriesPart::Kind(in.number(0, 2));
    if (part.kind == SeriesPart::Last) {
        // Mostly near the readings' count; now and then any 64 bits.
        part.lastCount = in.flag() ? number64(in) : qint64(in.number(0, 2 * uint32_t(series.size()) + 2)) - 1;
    } else if (part.kind == SeriesPart::Span) {
        if (in.flag()) {
            for (double *bound : {&part.fromS, &part.toS}) {
                const qint64 bits = number64(in);
                std::memcpy(bound, &bits, sizeof bits);
            }
        } else {
            // A reading's time, or up to 2 ms either side of it.
            const uint32_t top = uint32_t(qMax(0, series.size() - 1));
            for (double *bound : {&part.fromS, &part.toS}) {
                const qint64 ms = series.isEmpty() ? 0 : series.at(int(in.number(0, top))).elapsedMs;
                *bound = double(ms + qint64(in.number(0, 4)) - 2) / 1000.0;
            }
        }
    }
    return part;
}

// Which readings `part` should hold, worked out on its own, and whether it
// can be exported at all; `known` is false where the bounds lie too far out
// to be worked out here.
struct Expected {
    bool known = true;
    bool ok = false;
    std::vector<int> indexes;
};

Expected expectedOf(const MeasurementSeries &series, const SeriesPart &part)
{
    Expected e;
    switch (part.kind) {
    case SeriesPart::Whole:
        for (int i = 0; i < series.size(); ++i)
            e.indexes.push_back(i);
        e.ok = true;
        return e;
    case SeriesPart::Last:
        if (part.lastCount >= 1)
            for (qint64 i = qMax(qint64(0), qint64(series.size()) - part.lastCount); i < series.size(); ++i)
                e.indexes.push_back(int(i));
        e.ok = !e.indexes.empty();
        return e;
    case SeriesPart::Span:
        break;
    }
    if (!std::isfinite(part.fromS) || !std::isfinite(part.toS))
        return e;
    if (std::fabs(part.fromS) > 1e12 || std::fabs(part.toS) > 1e12) {
        e.known = false;
        return e;
    }
    const qint64 from = std::llround(part.fromS * 1000.0);
    const qint64 to = std::llround(part.toS * 1000.0);
    for (int i = 0; i < series.size(); ++i)
        if (series.at(i).elapsedMs >= from && series.at(i).elapsedMs <= to)
            e.indexes.push_back(i);
    e.ok = !e.indexes.empty();
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), int(size));
    MeasurementSeries whole(CAPACITY);
    const SeriesReadResult result = readSeries(file, &whole);

    MeasurementSeries pieces(CAPACITY);
    SeriesReader reader(&pieces);
    const int pieceSize = int(size % 17) + 1;
    for (int at = 0; at < file.size(); at += pieceSize)
        if (!reader.feed(file.constData() + at, qMin(pieceSize, file.size() - at)))
            break;
    const SeriesReadResult inPieces = reader.finish();
    FUZZ_CHECK(sameResult(result, inPieces), "pieces of %d: other result (%s / %s)", pieceSize,
               qPrintable(result.message()), qPrintable(inPieces.message()));
    FUZZ_CHECK(pieces.size() == whole.size(), "pieces: %d readings, whole: %d", pieces.size(), whole.size());

    // Given `each`, the reader also takes ldm-ctl's tables of several
    // modules: every reading the series gets is handed over once, with an
    // address a module can have, and a file the reader took without `each`
    // reads the same with it.
    MeasurementSeries perModule(CAPACITY);
    SeriesReader moduleReader(&perModule);
    quint64 handed = 0;
    bool addressesOk = true;
    moduleReader.setEachReading([&](const Reading &, int address) {
        ++handed;
        addressesOk = addressesOk && address >= -1 && address <= ADDRESS_MAX;
    });
    moduleReader.feed(file);
    const SeriesReadResult withEach = moduleReader.finish();
    FUZZ_CHECK(handed == withEach.readings && handed == perModule.total(), "%llu readings handed over, %llu read",
               (unsigned long long)handed, (unsigned long long)perModule.total());
    FUZZ_CHECK(addressesOk, "a reading handed over with an address no module has");
    FUZZ_CHECK(!result.ok || sameResult(result, withEach), "read otherwise with each: %s",
               qPrintable(withEach.message()));

    if (!result.ok) {
        const qint64 lines = file.count('\n') + 1;
        FUZZ_CHECK(result.errorLine >= 1 && result.errorLine <= lines, "error on line %lld of %lld",
                   (long long)result.errorLine, (long long)lines);
        FUZZ_CHECK(!result.error.isEmpty(), "a failure without a reason");
        return 0;
    }
    FUZZ_CHECK(result.readings == whole.total(), "%llu rows, %llu readings", (unsigned long long)result.readings,
               (unsigned long long)whole.total());
    FUZZ_CHECK(result.lastLineCut == !(file.endsWith('\n')), "cut line not noticed");
    FUZZ_CHECK(result.recordings == (whole.isEmpty() ? 0 : whole.recordings()), "%d recordings said, %d in the series",
               result.recordings, whole.recordings());
    FUZZ_CHECK(result.outsideInFile <= result.judgedInFile && result.judgedInFile <= whole.statistics().count,
               "%llu outside of %llu judged, %llu distances", (unsigned long long)result.outsideInFile,
               (unsigned long long)result.judgedInFile, (unsigned long long)whole.statistics().count);
    FUZZ_CHECK(whole.breaks().size() == size_t(whole.recordings() - 1), "%zu breaks for %d recordings",
               whole.breaks().size(), whole.recordings());
    for (int i = 1; i < whole.size(); ++i) {
        const int recording = whole.recordingOf(i);
        FUZZ_CHECK(recording == whole.recordingOf(i - 1) || recording == whole.recordingOf(i - 1) + 1,
                   "reading %d skips a recording", i);
        if (recording == whole.recordingOf(i - 1))
            continue;
        const qint64 wallGap = qMax(qint64(1), whole.at(i).wallMs - whole.at(i - 1).wallMs);
        FUZZ_CHECK(whole.at(i).elapsedMs - whole.at(i - 1).elapsedMs == wallGap,
                   "recording %d starts %lld ms after the one before, the clock says %lld", recording,
                   (long long)(whole.at(i).elapsedMs - whole.at(i - 1).elapsedMs), (long long)wallGap);
        FUZZ_CHECK(whole.breaks()[size_t(recording - 1)] == whole.at(i).elapsedMs, "recording %d without its break",
                   recording);
    }
    for (int i = 0; i < whole.size(); ++i)
        FUZZ_CHECK(whole.fileElapsedMs(i) >= 0, "reading %d: elapsed time %lld before 0 in the file", i,
                   (long long)whole.fileElapsedMs(i));
    FUZZ_CHECK(result.lastLineCut == (!result.cutLines.isEmpty() && result.cutLines.constLast() == result.cutLine),
               "the cut last line is not the last of the cut lines");

    // Started again on the file: a header and a row after it, a recording
    // of its own on the axis after the last reading (unless that lies so
    // near the end of 64 bits that no later one can follow it).
    if (whole.isEmpty() || whole.at(whole.size() - 1).elapsedMs < (qint64(1) << 62)) {
        const QByteArray next = "time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n"
                                "2026-12-16T09:05:03.042+01:00,0.000,1.000,100,0x0000,\r\n";
        MeasurementSeries scratch(CAPACITY);
        // Its last line given its line end: a whole row read, or a bad line
        // that the header after it makes a cut one.
        const SeriesReadResult closed = readSeries(result.lastLineCut ? file + '\n' : file, &scratch);
        const qint64 lines = file.count('\n') + (result.lastLineCut ? 1 : 0);
        FUZZ_CHECK(closed.ok || closed.errorLine == lines, "the last line, ended, fails line %lld of %lld",
                   (long long)closed.errorLine, (long long)lines);
        const SeriesReadResult restarted
            = readSeries((result.lastLineCut ? file + '\n' : file) + next, &scratch);
        FUZZ_CHECK(restarted.ok, "started again on a fresh line: %s", qPrintable(restarted.message()));
        FUZZ_CHECK(restarted.readings == (closed.ok ? closed.readings : result.readings) + 1,
                   "started again on a fresh line: %llu readings", (unsigned long long)restarted.readings);
        FUZZ_CHECK(restarted.cutLines == (closed.ok ? closed.cutLines : result.cutLines) && !restarted.lastLineCut,
                   "started again on a fresh line: other cut lines");
        const SeriesReadResult glued = readSeries(file + next, &scratch);
        FUZZ_CHECK(glued.ok, "the header glued to the file: %s", qPrintable(glued.message()));
        FUZZ_CHECK(glued.readings == result.readings + 1, "the header glued to the file: %llu readings",
                   (unsigned long long)glued.readings);
        FUZZ_CHECK(glued.cutLines == result.cutLines && !glued.lastLineCut, "the header glued to the file: other cut lines");
    }

    FuzzInput in(data, size);
    const SeriesPart part = pickPart(in, whole);
    const PartSelection chosen = selectPart(whole, part);
    const Expected expected = expectedOf(whole, part);
    std::vector<int> held;
    if (chosen.ok) {
        FUZZ_CHECK(0 <= chosen.range.first && chosen.range.first <= chosen.range.end && chosen.range.end <= whole.size(),
                   "range %d to %d of %d readings", chosen.range.first, chosen.range.end, whole.size());
        for (int i = chosen.range.first; i < chosen.range.end; ++i)
            if (chosen.range.holds(whole.at(i)))
                held.push_back(i);
        // No reading of the span lies outside the range.
        for (int i = 0; part.kind == SeriesPart::Span && i < whole.size(); ++i)
            FUZZ_CHECK((i >= chosen.range.first && i < chosen.range.end) || !chosen.range.holds(whole.at(i)),
                       "reading %d is in the span but outside its range", i);
        FUZZ_CHECK(chosen.readings == held.size(), "%llu readings said, %zu held",
                   (unsigned long long)chosen.readings, held.size());
        FUZZ_CHECK(chosen.problem.isEmpty(), "a part taken with a problem: %s", qPrintable(chosen.problem.text()));
    } else {
        FUZZ_CHECK(!chosen.problem.text().isEmpty(), "a part refused without a reason");
        FUZZ_CHECK(chosen.readings == 0, "a refused part with readings");
    }
    if (expected.known) {
        FUZZ_CHECK(chosen.ok == expected.ok, "part of kind %d %s (%s), expected %s", int(part.kind),
                   chosen.ok ? "taken" : "refused", qPrintable(chosen.problem.text()),
                   expected.ok ? "taken" : "refused");
        FUZZ_CHECK(!chosen.ok || held == expected.indexes, "part of kind %d: %zu readings, expected %zu",
                   int(part.kind), held.size(), expected.indexes.size());
    }

    bool writable = true;
    for (int i = 0; i < whole.size(); ++i) {
        const qint64 wall = whole.at(i).wallMs;
        // 1970-01-02 to 9998-12-31 in any time zone.
        writable = writable && wall > 86400000LL && wall < 253370678400000LL;
    }
    if (!writable)
        return 0;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    FUZZ_CHECK(writeCsv(buffer, whole, &error), "export: %s", qPrintable(error));
    MeasurementSeries again(CAPACITY);
    const SeriesReadResult reread = readSeries(buffer.data(), &again);
    FUZZ_CHECK(reread.ok, "the export of what was read does not read: %s", qPrintable(reread.message()));
    FUZZ_CHECK(again.size() == whole.size(), "%d readings again, %d read", again.size(), whole.size());
    for (int i = 0; i < whole.size(); ++i)
        FUZZ_CHECK(sameReading(again.at(i), whole.at(i)), "reading %d differs after the round trip", i);
    const Statistics a = whole.statistics();
    const Statistics b = again.statistics();
    FUZZ_CHECK(a.count == b.count && a.mean == b.mean && a.stddev == b.stddev && a.min == b.min && a.max == b.max
                   && a.readingsPerSecond == b.readingsPerSecond && a.statusCounts == b.statusCounts,
               "statistics differ after the round trip");

    if (!chosen.ok)
        return 0;
    QBuffer partBuffer;
    partBuffer.open(QIODevice::WriteOnly);
    FUZZ_CHECK(writeCsv(partBuffer, whole, chosen.range, &error), "export of a part: %s", qPrintable(error));
    // Status texts hold no line end: the lines of the export are its
    // headers and its rows.
    const QList<QByteArray> wholeLines = buffer.data().split('\n');
    QList<QByteArray> rowLines;
    for (int i = 1; i < wholeLines.size(); ++i)
        if (!wholeLines[i].startsWith("time,"))
            rowLines.append(wholeLines[i]);
    FUZZ_CHECK(rowLines.size() == whole.size() + 1, "%d rows exported for %d readings", int(rowLines.size()) - 1,
               whole.size());
    QByteArray expectedCsv = wholeLines[0] + '\n';
    for (size_t k = 0; k < held.size(); ++k) {
        if (k > 0 && whole.recordingOf(held[k]) != whole.recordingOf(held[k - 1]))
            expectedCsv += wholeLines[0] + '\n';
        expectedCsv += rowLines[held[k]] + '\n';
    }
    FUZZ_CHECK(partBuffer.data() == expectedCsv, "the part's CSV is not the whole export's rows of its readings");
    // The same part read again from the file and streamed to a file, as a
    // window exports a file longer than it keeps: the same bytes.
    QTemporaryDir scratch;
    const QString source = scratch.filePath(QStringLiteral("source.csv"));
    const QString target = scratch.filePath(QStringLiteral("part.csv"));
    QFile sourceFile(source);
    FUZZ_CHECK(sourceFile.open(QIODevice::WriteOnly) && sourceFile.write(file) == file.size(), "cannot write %s",
               qPrintable(source));
    sourceFile.close();
    PartSelection streamed = chosen;
    streamed.fromFile = true;
    streamed.firstInFile = quint64(chosen.range.first);
    quint64 written = 0;
    FUZZ_CHECK(exportFilePart(source, target, streamed, whole.total(), nullptr, &error, &written),
               "streamed export of a part: %s", qPrintable(error));
    QFile targetFile(target);
    FUZZ_CHECK(targetFile.open(QIODevice::ReadOnly) && targetFile.readAll() == partBuffer.data(),
               "the part streamed from the file is not the part's CSV");
    FUZZ_CHECK(written == held.size(), "%llu rows streamed, %zu held", (unsigned long long)written, held.size());

    MeasurementSeries partAgain(CAPACITY);
    const SeriesReadResult partRead = readSeries(partBuffer.data(), &partAgain);
    // A part that leaves out the recordings before one of elapsed times near
    // the end of 64 bits (2^62 ms is 146 million years) may put it where no
    // later recording can follow it: the row is refused as too far to
    // follow, or, with a header after it, skipped with the note as a cut one.
    bool farOut = false;
    for (const int i : held)
        farOut = farOut || whole.fileElapsedMs(i) >= (qint64(1) << 62);
    if (farOut && (!partRead.ok || partAgain.size() != int(held.size())))
        return 0;
    FUZZ_CHECK(partRead.ok && partAgain.size() == int(held.size()), "the part's CSV reads as %d readings of %zu: %s",
               partAgain.size(), held.size(), qPrintable(partRead.message()));
    for (size_t i = 0; i < held.size(); ++i) {
        Reading asInFile = whole.at(held[i]);
        asInFile.elapsedMs = whole.fileElapsedMs(held[i]);
        Reading partInFile = partAgain.at(int(i));
        partInFile.elapsedMs = partAgain.fileElapsedMs(int(i));
        FUZZ_CHECK(sameReading(partInFile, asInFile), "reading %zu of the part differs", i);
    }
    return 0;
}
