// Reading a table of readings back: an export read again gives the same
// readings and the same statistics to the last digit, whatever pieces the
// bytes come in; a recording cut short by a crash reads with a note; a
// recording appended to (the header again) reads whole, a file of several
// recordings as as many segments of one series whose time runs forward, and
// exports with each recording's own elapsed_s, also when the program was
// started again on a file a crash had cut short (the cut lines skipped with a
// note); every malformed file
// stops at its first bad line with why; reading a file can be cancelled.
#include "core/seriesreader.h"
#include "core/tolerance.h"

#include "support/seriestestdata.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace ldm;

class TestSeriesReader : public QObject
{
    Q_OBJECT

private slots:
    void exportReadsBackExactly_data();
    void exportReadsBackExactly();
    void cutShortByACrash();
    void recordingAppendedTo();
    void restartedAfterACrash_data();
    void restartedAfterACrash();
    void severalRecordings_data();
    void severalRecordings();
    void severalRecordingsInASmallRing();
    void malformed_data();
    void malformed();
    void fileWithProgressAndCancel();
    void ldmCtlTables_data();
    void ldmCtlTables();

private:
    QTemporaryDir dir;
};

namespace {

// Distances of every size and sign, statuses (one whose text holds a comma,
// so it is quoted), gaps from 0 ms to days, wall times across a turn of the
// year.
MeasurementSeries variedSeries()
{
    MeasurementSeries s;
    qint64 elapsed = 0;
    // The first seven gaps add up to 2270 ms and the year turns 1700 ms after the start, so the
    // reading at index 6 is the first in the new year (UTC).
    qint64 wall = 1798761599000 - 700; // 2026-12-31T23:59:58.300Z
    const qint32 distances[] = {1000, 999, 1001, -5, 0, std::numeric_limits<qint32>::max(),
                                std::numeric_limits<qint32>::min(), 123456, 7};
    const qint64 gaps[] = {0, 1, 7, 13, 250, 999, 1000, 86400000LL * 3, 40};
    // The nine gaps come to 259202310 ms, and 3000 readings go round them 333 times and a bit: the
    // elapsed time passes 86 thousand million ms, far beyond 32 bits.
    for (int i = 0; i < 3000; ++i) {
        const qint64 gap = gaps[i % 9];
        elapsed += gap;
        wall += gap;
        // Picks indexes 5, 102, 199 and so on. They alternate between odd and even, so both codes
        // occur.
        if (i % 97 == 5)
            s.append(makeReading(wall, elapsed, true, i % 2 ? 0x0001 : 0x1234, 0));
        else {
            // Moved a little towards zero, so that the extremes stay in range.
            const qint32 d = distances[i % 9];
            // As 9 is a multiple of 3, a given distance gets the same shift each time round: 999
            // becomes 998, the largest 32-bit value loses 2 and the smallest stays as it is. The
            // quality wraps to stay within 16 bits: index 1771 gives 65527, index 1772 gives 28.
            s.append(makeReading(wall, elapsed, false, d >= 0 ? d - i % 3 : d + i % 3, (i * 37) % 65536));
        }
    }
    return s;
}

// Null limits leave the limits column out. A failed write is only logged and the bytes so far are
// returned, so it is the caller's comparison that fails.
QByteArray exported(const MeasurementSeries &series, const ToleranceLimits *limits)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    if (!writeCsv(buffer, series, &error, limits))
        qWarning("writeCsv: %s", qPrintable(error));
    return buffer.data();
}

// Returns a bool instead of checking by itself, so that the caller can name the index of the
// reading that differs.
bool sameReading(const Reading &a, const Reading &b)
{
    return a.elapsedMs == b.elapsedMs && a.wallMs == b.wallMs && a.isStatus == b.isStatus
        && a.distanceMm == b.distanceMm && a.quality == b.quality && a.status == b.status;
}

// Statistics compared to the last digit: the same numbers, not near ones.
void compareExactly(const Statistics &a, const Statistics &b)
{
    // A failing check returns from this helper alone: the test is marked as failed, but its caller
    // goes on with the next line.
    QCOMPARE(a.readings, b.readings);
    QCOMPARE(a.count, b.count);
    // QCOMPARE allows doubles a small relative difference, so the computed values are compared
    // with == instead. The reader has to rebuild the same readings in the same order for the last
    // bits to agree.
    QVERIFY(a.mean == b.mean);
    QVERIFY(a.stddev == b.stddev);
    QCOMPARE(a.min, b.min);
    QCOMPARE(a.max, b.max);
    QCOMPARE(a.peakToPeak, b.peakToPeak);
    QCOMPARE(a.last, b.last);
    QVERIFY(a.readingsPerSecond == b.readingsPerSecond);
    QCOMPARE(a.statusCounts, b.statusCounts);
}

} // namespace

void TestSeriesReader::exportReadsBackExactly_data()
{
    QTest::addColumn<bool>("withLimits");
    QTest::addColumn<int>("pieceSize"); // 0: all at once
    QTest::newRow("all at once") << false << 0;
    // Single bytes split the input at every possible place, between a CR and its LF and inside a
    // quoted text too, so the reader must carry its state from one feed to the next.
    QTest::newRow("byte by byte") << false << 1;
    QTest::newRow("pieces of 7 bytes, limits column") << true << 7;
    QTest::newRow("pieces of 4096 bytes, limits column") << true << 4096;
}

void TestSeriesReader::exportReadsBackExactly()
{
    QFETCH(bool, withLimits);
    QFETCH(int, pieceSize);

    const MeasurementSeries original = variedSeries();
    ToleranceLimits limits;
    // The limits are set in either case, but reach the file only when withLimits is true. A bound
    // may fall between whole millimetres, as 1001.5 does.
    limits.lowerMm = 999;
    limits.upperMm = 1001.5;
    const QByteArray csv = exported(original, withLimits ? &limits : nullptr);

    MeasurementSeries read;
    SeriesReader reader(&read);
    if (pieceSize == 0) {
        QVERIFY(reader.feed(csv));
    } else {
        // The last piece is usually shorter, and qMin keeps it from running past the end of the
        // bytes.
        for (int at = 0; at < csv.size(); at += pieceSize)
            QVERIFY(reader.feed(csv.constData() + at, qMin(pieceSize, csv.size() - at)));
    }
    // Comes after the last feed: until then the reader cannot know whether an unfinished line is
    // cut short or still on its way.
    const SeriesReadResult result = reader.finish();
    QVERIFY2(result.ok, qPrintable(result.message()));
    QVERIFY(!result.lastLineCut);
    QVERIFY(result.note().isEmpty());
    QCOMPARE(result.hasLimitColumn, withLimits);
    QCOMPARE(result.readings, quint64(original.size()));
    QCOMPARE(read.size(), original.size());
    quint64 outside = 0;
    for (int i = 0; i < original.size(); ++i) {
        QVERIFY2(sameReading(read.at(i), original.at(i)), qPrintable(QString::number(i)));
        // Judged again from the original readings, independently of the in and out written in the
        // file.
        outside += limits.isOutside(original.at(i)) ? 1 : 0;
    }
    // A file without the limits column has no verdicts to count, so 0 is expected even though some
    // of the distances lie outside.
    QCOMPARE(result.outsideInFile, withLimits ? outside : 0);
    compareExactly(read.statistics(), original.statistics());
    // A window over the last 100 readings must agree too, not just the figures for the whole
    // series.
    compareExactly(read.statisticsOfLast(100), original.statisticsOfLast(100));
    // And written again, the same bytes.
    QCOMPARE(exported(read, withLimits ? &limits : nullptr), csv);
}

void TestSeriesReader::cutShortByACrash()
{
    const MeasurementSeries original = seriesOf(readings("1000 1001 s5 1002 1003"));
    const QByteArray csv = exported(original, nullptr);
    const int lastLineStart = csv.lastIndexOf("\r\n", csv.size() - 3) + 2;
    // Cut anywhere in the last line, up to its CR without the LF.
    for (int cut = lastLineStart + 1; cut < csv.size(); ++cut) {
        MeasurementSeries read;
        const SeriesReadResult result = readSeries(csv.left(cut), &read);
        QVERIFY2(result.ok, qPrintable(result.message()));
        QVERIFY(result.lastLineCut);
        QCOMPARE(result.cutLine, qint64(6));
        QCOMPARE(result.note(), QStringLiteral("Line 6 was cut short (the recording was interrupted) and is skipped."));
        QCOMPARE(read.size(), 4);
        QVERIFY(sameReading(read.at(3), original.at(3)));
    }
    // Only a header, or the header cut: read with no readings, or an error.
    MeasurementSeries read;
    SeriesReadResult result = readSeries(csvHeader().toUtf8(), &read);
    QVERIFY(result.ok);
    QCOMPARE(read.size(), 0);
    // The 20 bytes end inside "distance_m". A cut reading costs one line and a note, but without a
    // whole header there is nothing to read the fields by, so this is an error.
    result = readSeries(csvHeader().toUtf8().left(20), &read);
    QVERIFY(!result.ok);
    QCOMPARE(result.message(), QStringLiteral("Line 1: the header is cut short: no readings"));
}

void TestSeriesReader::recordingAppendedTo()
{
    // A recording appended to a file that held one: the header again, also
    // with the limits column this time.
    const MeasurementSeries first = seriesOf(readings("1000 1001"));
    // Five readings in all: the last, at index 4, is 2001 mm.
    const MeasurementSeries second = seriesOf(readings("2000 s1 2001"));
    ToleranceLimits limits;
    limits.upperMm = 2000;
    // The second header raises the number of fields from 6 to 7 halfway through, so the reader has
    // to take the field count from the latest header.
    const QByteArray csv = exported(first, nullptr) + exported(second, &limits);
    MeasurementSeries read;
    const SeriesReadResult result = readSeries(csv, &read);
    QVERIFY2(result.ok, qPrintable(result.message()));
    QCOMPARE(read.size(), 5);
    QCOMPARE(read.at(4).distanceMm, 2001);
    // 2001 mm is above the upper limit. 2000 mm lies on it and counts as inside, the status is not
    // judged, and the first two readings have no verdict.
    QCOMPARE(result.outsideInFile, quint64(1));
    // Line ends of a bare LF, as an editor may leave them, read the same.
    QByteArray bare = csv;
    bare.replace("\r\n", "\n");
    // The series already holds five readings from the read above; the size of 5 below shows that a
    // new read starts afresh instead of adding to them.
    QVERIFY(readSeries(bare, &read).ok);
    QCOMPARE(read.size(), 5);
}

namespace {

// A recording as a file holds it: its header, then a distance per reading,
// each `elapsed` (ms) apart as the recording's clock says, and its wall time
// from `wallMs` on as far apart.
QByteArray recordingText(qint64 wallMs, const QList<qint64> &elapsed)
{
    MeasurementSeries s;
    for (qint64 e : elapsed)
        s.append(makeReading(wallMs + e - elapsed.first(), e, false, 1000 + int(e % 1000), 100));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    writeCsv(buffer, s, nullptr);
    return buffer.data();
}

// The elapsed_s column of a file's rows, its headers left out, as written.
QStringList elapsedColumn(const QByteArray &csv)
{
    QStringList out;
    for (const QByteArray &line : csv.split('\n'))
        if (!line.isEmpty() && !line.startsWith("time,"))
            out.append(QString::fromLatin1(line.split(',').value(1)));
    return out;
}

} // namespace

void TestSeriesReader::severalRecordings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<qint64>>("onAxis");    // every reading's elapsed time in the series
    QTest::addColumn<QList<qint64>>("breaksAt");
    QTest::addColumn<int>("recordings");
    QTest::addColumn<double>("rate");

    const qint64 t0 = 1798761600000; // 2027-01-01T00:00:00Z
    // Readings a second apart, the second run started 2 s after the first
    // ended: a gap that is no pause, so only the break keeps it out of the rate.
    QTest::newRow("two from zero, 2 s apart")
        << recordingText(t0, {0, 1000, 2000}) + recordingText(t0 + 4000, {0, 1000})
        << QList<qint64>{0, 1000, 2000, 4000, 5000} << QList<qint64>{4000} << 2 << 1.0;
    QTest::newRow("three, the last a night later")
        << recordingText(t0, {0, 1000}) + recordingText(t0 + 3000, {0, 1000})
               + recordingText(t0 + 86400000, {0, 1000, 2000})
        << QList<qint64>{0, 1000, 3000, 4000, 86400000, 86401000, 86402000} << QList<qint64>{3000, 86400000} << 3
        << 1.0;
    // The clock was set back between them: time still runs forward, by 1 ms.
    QTest::newRow("clock set back") << recordingText(t0, {0, 1000}) + recordingText(t0 - 60000, {0, 1000})
                                    << QList<qint64>{0, 1000, 1001, 2001} << QList<qint64>{1001} << 2 << 1.0;
    // A second start of one series: its elapsed time goes on, and so does the axis.
    QTest::newRow("elapsed time going on") << recordingText(t0, {0, 1000}) + recordingText(t0 + 5000, {5000, 6000})
                                           << QList<qint64>{0, 1000, 5000, 6000} << QList<qint64>{5000} << 2 << 1.0;
    // A recording started and stopped before its first reading is none.
    QTest::newRow("a header without rows between")
        << recordingText(t0, {0, 1000}) + csvHeader().toUtf8() + recordingText(t0 + 3000, {0, 1000})
        << QList<qint64>{0, 1000, 3000, 4000} << QList<qint64>{3000} << 2 << 1.0;
    QTest::newRow("a header at the end") << recordingText(t0, {0, 1000, 2000}) + csvHeader().toUtf8()
                                         << QList<qint64>{0, 1000, 2000} << QList<qint64>{} << 1 << 1.0;
}

void TestSeriesReader::severalRecordings()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<qint64>, onAxis);
    QFETCH(QList<qint64>, breaksAt);
    QFETCH(int, recordings);
    QFETCH(double, rate);

    MeasurementSeries read;
    const SeriesReadResult result = readSeries(file, &read);
    QVERIFY2(result.ok, qPrintable(result.message()));
    QCOMPARE(result.recordings, recordings);
    QCOMPARE(read.recordings(), recordings);
    QList<qint64> times;
    for (int i = 0; i < read.size(); ++i)
        times.append(read.at(i).elapsedMs);
    QCOMPARE(times, onAxis);
    QCOMPARE(QList<qint64>(read.breaks().begin(), read.breaks().end()), breaksAt);
    QCOMPARE(read.statistics().readingsPerSecond, rate);
    QCOMPARE(read.statisticsOfLast(read.size()).readingsPerSecond, rate);

    // Exported, each recording has its header and elapsed_s as in the file,
    // and the export reads back as the same series.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    QVERIFY2(writeCsv(buffer, read, &error), qPrintable(error));
    QCOMPARE(buffer.data().count("time,elapsed_s,"), recordings);
    QCOMPARE(elapsedColumn(buffer.data()), elapsedColumn(file));
    MeasurementSeries again;
    QVERIFY(readSeries(buffer.data(), &again).ok);
    QCOMPARE(again.size(), read.size());
    for (int i = 0; i < read.size(); ++i) {
        QCOMPARE(again.at(i).elapsedMs, read.at(i).elapsedMs);
        QCOMPARE(again.recordingOf(i), read.recordingOf(i));
    }
}

// Older readings dropped: the kept ones still know their recordings, and
// the export of them starts with the recording of the first kept one.
void TestSeriesReader::severalRecordingsInASmallRing()
{
    const qint64 t0 = 1798761600000;
    const QByteArray file = recordingText(t0, {0, 1000, 2000, 3000}) + recordingText(t0 + 10000, {0, 1000, 2000, 3000})
        + recordingText(t0 + 20000, {0, 1000, 2000, 3000});
    MeasurementSeries read(6);
    QVERIFY(readSeries(file, &read).ok);
    QCOMPARE(read.recordings(), 3);
    QCOMPARE(read.size(), 6);
    const QList<int> expected{1, 1, 2, 2, 2, 2};
    QList<int> recordings;
    for (int i = 0; i < read.size(); ++i)
        recordings.append(read.recordingOf(i));
    QCOMPARE(recordings, expected);
    QCOMPARE(read.firstOfRecording(0), 0);
    QCOMPARE(read.firstOfRecording(1), 0);
    QCOMPARE(read.firstOfRecording(2), 2);
    QCOMPARE(read.firstOfRecording(3), 6);
    QCOMPARE(read.fileElapsedMs(0), qint64(2000));
    QCOMPARE(read.fileElapsedMs(2), qint64(0));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(writeCsv(buffer, read, nullptr));
    QCOMPARE(buffer.data().count("time,elapsed_s,"), 2);
    QCOMPARE(elapsedColumn(buffer.data()),
             (QStringList{"2.000", "3.000", "0.000", "1.000", "2.000", "3.000"}));
}

void TestSeriesReader::restartedAfterACrash_data()
{
    QTest::addColumn<QByteArray>("restart"); // what the next start put after the cut line
    QTest::addColumn<int>("crashes");        // recordings cut short, one after the other
    QTest::addColumn<bool>("endCut");        // and the last one cut too
    QTest::newRow("on a fresh line") << QByteArray("\n") << 1 << false;
    QTest::newRow("glued to the cut line (a writer that did not start a fresh line)") << QByteArray() << 1 << false;
    QTest::newRow("three crashes and a cut end") << QByteArray("\n") << 3 << true;
    QTest::newRow("glued, twice") << QByteArray() << 2 << false;
}

// A recording cut anywhere in its last line (but at its CR LF) and the
// program started again on the file: the cut line is skipped with the note
// of a cut last line, the next recording reads on, every whole row is a
// reading once.
void TestSeriesReader::restartedAfterACrash()
{
    QFETCH(QByteArray, restart);
    QFETCH(int, crashes);
    QFETCH(bool, endCut);
    const MeasurementSeries first = seriesOf(readings("1000 1001 s5 1002 1003"));
    const MeasurementSeries again = seriesOf(readings("2000 2001"));
    ToleranceLimits limits;
    limits.upperMm = 2000;
    const QByteArray csv = exported(first, nullptr);
    const QByteArray next = exported(again, &limits); // with the limits column this time
    const int lastLineStart = csv.lastIndexOf("\r\n", csv.size() - 3) + 2;
    for (int cut = lastLineStart + 1; cut < csv.size() - 2; ++cut) {
        QByteArray file;
        QVector<qint64> cutLines;
        for (int i = 0; i < crashes; ++i) {
            file += (i == 0 ? csv : next).left(i == 0 ? cut : next.size() - 4) + restart;
            cutLines.append(file.count('\n') + (restart.isEmpty() ? 1 : 0));
        }
        file += endCut ? next.left(next.size() - 4) : next;
        if (endCut)
            cutLines.append(file.count('\n') + 1);
        MeasurementSeries read;
        const SeriesReadResult result = readSeries(file, &read);
        QVERIFY2(result.ok, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(result.message())));
        QVERIFY2(result.cutLines == cutLines, qPrintable(QStringLiteral("cut at %1: lines %2, expected %3").arg(cut).arg(result.cutLines.value(0)).arg(cutLines.value(0))));
        QCOMPARE(result.lastLineCut, endCut);
        QCOMPARE(result.hasLimitColumn, true);
        // The whole rows of each recording: 4 of the first, 1 of each cut one
        // after it, 2 of the last (1 when it is cut too).
        const int expected = 4 + (crashes - 1) + (endCut ? 1 : 2);
        QCOMPARE(read.size(), expected);
        QCOMPARE(read.at(3).distanceMm, 1002);
        QCOMPARE(read.at(4).distanceMm, 2000);
        if (!endCut)
            QCOMPARE(read.at(expected - 1).distanceMm, 2001);
        QStringList numbers;
        for (qint64 line : cutLines)
            numbers.append(QString::number(line));
        const QString last = numbers.takeLast();
        QCOMPARE(result.note(), numbers.isEmpty()
                     ? QStringLiteral("Line %1 was cut short (the recording was interrupted) and is skipped.").arg(last)
                     : QStringLiteral("Lines %1 and %2 were cut short (the recording was interrupted) and are skipped.")
                           .arg(numbers.join(QStringLiteral(", ")), last));
    }
    // Cut at its CR LF, the last row is whole again with the line end of the
    // next start.
    MeasurementSeries read;
    for (int cut : {csv.size() - 2, csv.size() - 1}) {
        const SeriesReadResult result = readSeries(csv.left(cut) + "\n" + next, &read);
        QVERIFY2(result.ok, qPrintable(result.message()));
        QVERIFY(result.cutLines.isEmpty());
        QCOMPARE(read.size(), 5 + 2);
    }
    // Cut within its header, then the next one's.
    const SeriesReadResult header = readSeries(csv.left(20) + "\n" + next, &read);
    QVERIFY2(header.ok, qPrintable(header.message()));
    QCOMPARE(header.cutLines, QVector<qint64>{1});
    QCOMPARE(read.size(), 2);
}

void TestSeriesReader::malformed_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("message");

    const QByteArray h = "time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n";
    const QByteArray hl = "time,elapsed_s,distance_m,signal_quality,status_code,status_text,limits\r\n";
    const QByteArray ok = "2026-12-16T09:05:03.042+01:00,0.000,1.000,100,0x0000,\r\n";
    const QByteArray t = "2026-12-16T09:05:03.042+01:00,";

    QTest::newRow("empty file") << QByteArray() << "Line 1: the file is empty: no header";
    QTest::newRow("not a table") << QByteArray("hello\r\nworld\r\n")
                                 << "Line 1: not a table of readings: the first line is not the header "
                                    "\"time,elapsed_s,distance_m,signal_quality,status_code,status_text\"";
    QTest::newRow("another table's header") << QByteArray("time,distance\r\n1,2\r\n")
                                            << "Line 1: not a table of readings: the first line is not the header "
                                               "\"time,elapsed_s,distance_m,signal_quality,status_code,status_text\"";
    QTest::newRow("empty line") << h + ok + "\r\n" + ok << "Line 3: an empty line";
    QTest::newRow("too few fields") << h + ok + t + "0.010,1.000,100\r\n" << "Line 3: 4 fields where the header has 6";
    QTest::newRow("too many fields") << h + t + "0.010,1.000,100,0x0000,,x\r\n"
                                     << "Line 2: more fields than the 6 of the header";
    QTest::newRow("limits field without the column") << h + t + "0.010,1.000,100,0x0000,,in\r\n"
                                                     << "Line 2: more fields than the 6 of the header";
    QTest::newRow("bad time") << h + "yesterday,0.010,1.000,100,0x0000,\r\n"
                              << "Line 2: time: \"yesterday\" is not a date and time like 2026-12-16T09:05:03.042+01:00";
    QTest::newRow("31st of November") << h + "2026-11-31T09:05:03.042+01:00,0.010,1.000,100,0x0000,\r\n"
                                      << "Line 2: time: \"2026-11-31T09:05:03.042+01:00\" is not a date and time like "
                                         "2026-12-16T09:05:03.042+01:00";
    QTest::newRow("bad elapsed") << h + t + "1e3,1.000,100,0x0000,\r\n"
                                 << "Line 2: elapsed_s: \"1e3\" is not a number of seconds like 12.345";
    QTest::newRow("negative elapsed") << h + t + "-0.010,1.000,100,0x0000,\r\n"
                                      << "Line 2: elapsed_s: \"-0.010\" is not a number of seconds like 12.345";
    QTest::newRow("four decimals") << h + t + "0.010,1.0001,100,0x0000,\r\n"
                                   << "Line 2: distance_m: \"1.0001\" is not a distance in metres like 1.234";
    QTest::newRow("distance beyond 32 bits") << h + t + "0.010,2147483.648,100,0x0000,\r\n"
                                             << "Line 2: distance_m: \"2147483.648\" is not a distance in metres "
                                                "like 1.234";
    QTest::newRow("quality too large") << h + t + "0.010,1.000,65536,0x0000,\r\n"
                                       << "Line 2: signal_quality: \"65536\" is not a whole number from 0 to 65535";
    QTest::newRow("distance without quality") << h + t + "0.010,1.000,,0x0000,\r\n"
                                              << "Line 2: signal_quality: \"\" is not a whole number from 0 to 65535";
    QTest::newRow("bad code") << h + t + "0.010,,,5,Target out of range\r\n"
                              << "Line 2: status_code: \"5\" is not a code like 0x0000";
    QTest::newRow("distance with a status code") << h + t + "0.010,1.000,100,0x0005,\r\n"
                                                 << "Line 2: status_code: 0x0005 in a distance reply";
    QTest::newRow("distance with a status text") << h + t + "0.010,1.000,100,0x0000,oops\r\n"
                                                 << "Line 2: status_text: \"oops\" in a distance reply";
    QTest::newRow("status with a quality") << h + t + "0.010,,100,0x0005,Target out of range\r\n"
                                           << "Line 2: signal_quality: \"100\" in a status reply, which has none";
    QTest::newRow("bad verdict") << hl + t + "0.010,1.000,100,0x0000,,maybe\r\n"
                                 << "Line 2: limits: \"maybe\" is not in or out";
    QTest::newRow("verdict on a status") << hl + t + "0.010,,,0x0005,Target out of range,out\r\n"
                                         << "Line 2: limits: \"out\" for a status reply, which is never judged";
    QTest::newRow("quote not closed") << h + t + "0.010,,,0x0001,\"Power input too low\r\n" + ok
                                      << "Line 2: a quoted field is not closed";
    QTest::newRow("text after a quote") << h + t + "0.010,,,0x0001,\"Power\"x\r\n"
                                        << "Line 2: text after the closing quote of field 6";
    QTest::newRow("quote inside a field") << h + t + "0.010,,,0x0001,Po\"wer\r\n"
                                          << "Line 2: a quote inside field 6, which is not quoted";
    QTest::newRow("a line of a megabyte") << h + QByteArray(1 << 20, 'x') + "\r\n"
                                          << "Line 2: longer than 65536 bytes: not a table of readings";
    QTest::newRow("a recording too far after the one before")
        << h + t + "9223372036854775.000,1.000,100,0x0000,\r\n" + h
               + "2026-12-16T09:05:04.042+01:00,0.000,1.000,100,0x0000,\r\n"
        << "Line 4: elapsed_s: \"0.000\" is too far from the recording before to follow it";
    QTest::newRow("a cut line followed by a row, not a header") << h + ok + t + "0.01\r\n" + ok
                                                                << "Line 3: 2 fields where the header has 6";
    QTest::newRow("a cut header followed by a row") << QByteArray("time,elapsed\r\n") + ok
                                                    << "Line 1: the header is cut short: no readings";
    QTest::newRow("a header glued to a line of another table")
        << QByteArray("hello,") + h + ok
        << "Line 1: not a table of readings: the first line is not the header "
           "\"time,elapsed_s,distance_m,signal_quality,status_code,status_text\"";
    QTest::newRow("bad line after good ones") << h + ok + ok + ok + t + "0.010,1.000,100,0x0000,\r\n" + t + "x\r\n"
                                              << "Line 6: 2 fields where the header has 6";
}

void TestSeriesReader::malformed()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, message);
    MeasurementSeries read;
    const SeriesReadResult result = readSeries(data, &read);
    QVERIFY(!result.ok);
    // The whole text is compared, so the line number, the column and the quoted value are checked
    // together.
    QCOMPARE(result.message(), message);
}

void TestSeriesReader::fileWithProgressAndCancel()
{
    MeasurementSeries original;
    // Enough readings that the file takes more than one piece to read, which the progress checks
    // below rely on.
    for (int i = 0; i < 200000; ++i)
        original.append(makeReading(1700000000000 + i * 7, i * 7, false, 1000 + i % 11, 50));
    const QString path = dir.filePath(QStringLiteral("large.csv"));
    QString error;
    QVERIFY2(exportCsv(path, original, &error), qPrintable(error));
    const qint64 size = QFileInfo(path).size();

    QList<qint64> seen;
    MeasurementSeries read;
    // The callback returns whether to go on. Returning total == size makes a wrong total cancel
    // the read, which the check of ok then catches.
    SeriesReadResult result = readSeriesFile(path, &read, [&](qint64 done, qint64 total) {
        seen.append(done);
        return total == size;
    });
    QVERIFY2(result.ok, qPrintable(result.message()));
    QCOMPARE(read.size(), original.size());
    compareExactly(read.statistics(), original.statistics());
    QVERIFY(seen.size() >= 2);
    // Progress ends exactly at the file's size, and the loop below requires strict growth, so no
    // value may be reported twice.
    QCOMPARE(seen.last(), size);
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY(seen[i] > seen[i - 1]);

    // Cancelled after the first piece: no result.
    result = readSeriesFile(path, &read, [](qint64, qint64) { return false; });
    QVERIFY(!result.ok);
    // Cancelling is not ok either, so this flag is what tells it from a failure.
    QVERIFY(result.cancelled);

    // A file that is not there.
    result = readSeriesFile(dir.filePath(QStringLiteral("missing.csv")), &read);
    QVERIFY(!result.ok);
    QCOMPARE(result.errorLine, qint64(0));
    QVERIFY(!result.message().isEmpty());
}

void TestSeriesReader::ldmCtlTables_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("each"); // a caller that takes each reading with its module's address
    QTest::addColumn<QStringList>("readings"); // "address:mm" or "address:sCODE"
    QTest::addColumn<QString>("message");      // the failure, or empty

    const QByteArray measure = "address,time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n"
                               "0x01,2026-12-16T09:05:03.042+01:00,0.112,1.000,300,0x0000,\r\n"
                               "0x02,2026-12-16T09:05:03.154+01:00,0.224,1.500,300,0x0000,\r\n"
                               "0x05,2026-12-16T09:05:03.266+01:00,0.336,,,0x0005,Target out of range\r\n";
    const QByteArray monitor =
        "time,elapsed_s,distance_m,signal_quality,status_code,status_text,reply,value,frame,limits\r\n"
        "2026-12-16T09:05:03.042+01:00,0.001,,,,,address,0x00,0x00,\r\n"
        "2026-12-16T09:05:03.142+01:00,0.101,1.000,300,0x0000,,distance,,0xAA 0x00 0x00 0x22 0x00 0x01 0x00 0x00 "
        "0x03 0xE8 0x01 0x2C 0x3B,in\r\n"
        "2026-12-16T09:05:03.242+01:00,0.201,,,0x0001,\"Too weak, or no signal\",status,,0xAA 0x01 0x00 0x00 0x00 "
        "0x01 0x00 0x01 0x03,\r\n";
    const QByteArray t = "2026-12-16T09:05:03.042+01:00,";
    const QByteArray replies = "time,elapsed_s,distance_m,signal_quality,status_code,status_text,reply,value,frame\r\n";
    QTest::newRow("measure at several addresses") << measure << true << QStringList{"1:1000", "2:1500", "5:s5"}
                                                  << QString();
    QTest::newRow("measure at several addresses, read into one series")
        << measure << false << QStringList()
        << "Line 1: a table of several modules (its first column is address): ldm-ctl stats reads it, module by "
           "module";
    QTest::newRow("monitor's replies: the address answer is no reading")
        << monitor << true << QStringList{"0:1000", "1:s1"} << QString();
    QTest::newRow("monitor's replies, read into one series") << monitor << false << QStringList{"0:1000", "1:s1"}
                                                             << QString();
    QTest::newRow("an address beyond the bus")
        << QByteArray(measure).replace("0x05,", "0x7F,") << true << QStringList()
        << "Line 4: address: \"0x7F\" is not a module's address like 0x01";
    QTest::newRow("an address in lower case")
        << QByteArray(measure).replace("0x02,", "0x0a,") << true << QStringList()
        << "Line 3: address: \"0x0a\" is not a module's address like 0x01";
    QTest::newRow("a reply whose frame is no bytes")
        << replies + t + "0.101,1.000,300,0x0000,,distance,,AA 00 00 22\r\n" << false << QStringList()
        << "Line 2: frame: \"AA 00 00 22\" is not a reply's bytes like 0xAA 0x00 ...";
    QTest::newRow("a reading without its status code")
        << replies + t + "0.101,1.000,300,,,distance,,0xAA 0x00 0x00 0x22\r\n" << false << QStringList()
        << "Line 2: status_code: empty in a row with a reading";
    QTest::newRow("ldm-ctl's JSON lines")
        << QByteArray("{\"time\":\"2026-12-16T09:05:03.042+01:00\",\"elapsed_s\":0.112}\n") << true << QStringList()
        << "Line 1: not a table of readings but JSON lines (ldm-ctl --format json): only CSV tables are read "
           "(--format csv)";
    QTest::newRow("ldm-ctl's text lines")
        << QByteArray("2026-12-16T09:05:03.042+01:00  1.234 m  SQ 300\n") << true << QStringList()
        << "Line 1: not a table of readings but text lines (ldm-ctl --format text): only CSV tables are read "
           "(--format csv)";
}

// The tables ldm-ctl writes besides the export's: measure's at several
// addresses (read only by a caller that keeps the modules apart) and the
// reply commands' (monitor), whose replies that are no reading are skipped.
void TestSeriesReader::ldmCtlTables()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, each);
    QFETCH(QStringList, readings);
    QFETCH(QString, message);
    MeasurementSeries series;
    SeriesReader reader(&series);
    QStringList handed;
    if (each)
        reader.setEachReading([&](const Reading &r, int address) {
            handed << QStringLiteral("%1:%2").arg(address).arg(r.isStatus ? QStringLiteral("s%1").arg(r.status)
                                                                          : QString::number(r.distanceMm));
        });
    reader.feed(data);
    const SeriesReadResult result = reader.finish();
    QCOMPARE(result.message(), message);
    QCOMPARE(result.ok, message.isEmpty());
    if (!result.ok)
        return;
    QStringList read;
    for (int i = 0; i < series.size(); ++i)
        read << QStringLiteral("%1").arg(series.at(i).isStatus ? QStringLiteral("s%1").arg(series.at(i).status)
                                                               : QString::number(series.at(i).distanceMm));
    QStringList expectedValues;
    for (const QString &r : readings)
        expectedValues << r.section(QLatin1Char(':'), 1);
    QCOMPARE(read, expectedValues);
    if (each)
        QCOMPARE(handed, readings);
}

QTEST_GUILESS_MAIN(TestSeriesReader)
#include "tst_seriesreader.moc"
