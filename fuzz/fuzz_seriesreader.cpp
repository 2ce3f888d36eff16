// A file of any bytes read as a table of readings, as the window's Open
// measurements and `ldm-ctl stats` read one.
//
// The whole input is the file. Whatever it holds, the reader neither crashes
// nor reads out of bounds, and:
//  - fed in pieces (of a size the input's length picks) it gives exactly
//    what it gives for the whole at once: the same verdict, line and reason,
//    readings, note;
//  - a failure names a line within the file and says why; a success reads
//    one reading per row into the series, in order;
//  - what it read, written again as an export and read back, gives the same
//    readings (for wall times from 1970 to 9998, whose local offsets are whole
//    minutes) and the
//    same statistics, to the last digit.
#include "fuzzinput.h"
#include "core/measurementseries.h"
#include "core/seriesreader.h"
#include "core/tolerance.h"

#include <QBuffer>
#include <QByteArray>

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
        && a.lastLineCut == b.lastLineCut && a.cutLine == b.cutLine && a.hasLimitColumn == b.hasLimitColumn
        && a.outsideInFile == b.outsideInFile;
}

// Rows never outnumber the bytes: a ring this size keeps every one of an
// input of the lengths fuzzed, without reserving the default ring's memory
// for each.
constexpr int CAPACITY = 1 << 16;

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
    return 0;
}
