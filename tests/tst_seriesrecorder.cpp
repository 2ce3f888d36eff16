// A recording: the readings a series held, then each new one, in the
// export's bytes (with the limits column when limits were set at the start,
// each reading judged against the limits in force when it came); appended to
// what the file held; a full disk part-way said once, the file ending in a
// whole line, nothing written after it.
#include "core/seriesrecorder.h"
#include "core/seriesreader.h"

#include "support/filesizelimit.h"
#include "support/seriestestdata.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace ldm;

class TestSeriesRecorder : public QObject
{
    Q_OBJECT

private slots:
    void recordingIsTheExport_data();
    void recordingIsTheExport();
    void limitsInForceWhenEachReadingCame();
    void fullDiskPartWay();
    void resumedUnderTheSameHeader();

private:
    QTemporaryDir dir;
};

namespace {

QByteArray exported(const MeasurementSeries &series, const ToleranceLimits *limits)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    writeCsv(buffer, series, &error, limits);
    return buffer.data();
}

QList<Reading> many(int n, int from = 0)
{
    QList<Reading> out;
    for (int i = from; i < from + n; ++i)
        out.append(i % 50 == 3 ? makeReading(1700000000000 + i * 7, i * 7, true, 1 + i % 9, 0)
                               : makeReading(1700000000000 + i * 7, i * 7, false, 990 + i % 21, i % 300));
    return out;
}

} // namespace

void TestSeriesRecorder::recordingIsTheExport_data()
{
    QTest::addColumn<int>("held");  // readings the series held when the recording started
    QTest::addColumn<int>("added"); // readings that came after
    QTest::addColumn<bool>("withLimits");
    QTest::newRow("from the first reading") << 0 << 500 << false;
    QTest::newRow("held ones first, limits") << 300 << 200 << true;
    QTest::newRow("more held than the writer takes at once") << 600000 << 10 << false;
}

void TestSeriesRecorder::recordingIsTheExport()
{
    QFETCH(int, held);
    QFETCH(int, added);
    QFETCH(bool, withLimits);

    const QString path = dir.filePath(QStringLiteral("export-%1-%2.csv").arg(held).arg(added));
    // A recording is appended to a recording only.
    const QByteArray before = csvHeaderUtf8(nullptr) + "an earlier recording's last line\r\n";
    QFile existing(path);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write(before);
    existing.close();

    ToleranceLimits limits;
    if (withLimits) {
        limits.lowerMm = 995;
        limits.upperMm = 1005;
    }
    const QList<Reading> all = many(held + added);
    MeasurementSeries series;
    for (int i = 0; i < held; ++i)
        series.append(all[i]);
    SeriesRecorder recorder;
    QString error;
    QVERIFY2(recorder.start(path, limits, &error), qPrintable(error));
    recorder.addHeld(series);
    for (int i = held; i < held + added; ++i) {
        series.append(all[i]);
        recorder.add(all[i]);
    }
    QCOMPARE(recorder.readings(), quint64(held + added));
    recorder.stop();
    QVERIFY(!recorder.hasFailed());
    QCOMPARE(fileBytes(path), before + exported(series, withLimits ? &limits : nullptr));
}

void TestSeriesRecorder::limitsInForceWhenEachReadingCame()
{
    const QString path = dir.filePath(QStringLiteral("limits.csv"));
    ToleranceLimits wide;
    wide.lowerMm = 900;
    ToleranceLimits narrow;
    narrow.lowerMm = 1000;
    narrow.upperMm = 1000;
    SeriesRecorder recorder;
    QString error;
    QVERIFY2(recorder.start(path, wide, &error), qPrintable(error));
    const QList<Reading> list = readings("999 1000 s5 999 1000 999");
    for (int i = 0; i < list.size(); ++i) {
        if (i == 3)
            recorder.setLimits(narrow);
        if (i == 5)
            recorder.setLimits(ToleranceLimits()); // cleared: every distance is in
        recorder.add(list[i]);
    }
    recorder.stop();
    const QList<QByteArray> lines = fileBytes(path).split('\n');
    QCOMPARE(lines.size(), 8);
    QVERIFY(lines[0].endsWith(",limits\r"));
    const char *verdicts[] = {",in\r", ",in\r", ",\r", ",out\r", ",in\r", ",in\r"};
    for (int i = 0; i < 6; ++i)
        QVERIFY2(lines[1 + i].endsWith(verdicts[i]), lines[1 + i].constData());
    MeasurementSeries read;
    const SeriesReadResult result = readSeries(fileBytes(path), &read);
    QVERIFY2(result.ok, qPrintable(result.message()));
    QCOMPARE(result.outsideInFile, quint64(1));
}

void TestSeriesRecorder::fullDiskPartWay()
{
    const QString path = dir.filePath(QStringLiteral("full.csv"));
    constexpr qint64 limit = 20000;
    FileSizeLimit limited(limit);
    QVERIFY(limited.isApplied());
    SeriesRecorder recorder;
    QSignalSpy failed(&recorder, &SeriesRecorder::failed);
    QString error;
    QVERIFY2(recorder.start(path, ToleranceLimits(), &error), qPrintable(error));
    const QList<Reading> list = many(2000);
    // In three seconds, so that some batches go out before the limit.
    for (int i = 0; i < list.size(); ++i) {
        recorder.add(list[i]);
        if (i % 200 == 199)
            QTest::qWait(300);
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 3000);
    QCOMPARE(failed.at(0).at(0).toString(), FileSizeLimit::reason());
    QVERIFY(!recorder.isRecording());
    recorder.add(list[0]);
    recorder.stop();
    QTest::qWait(200);
    QCOMPARE(failed.count(), 1);
    // Whole lines up to the failure, the export's first lines.
    const QByteArray written = fileBytes(path);
    QVERIFY(written.size() > limit / 2 && written.size() <= limit);
    QVERIFY(written.endsWith("\r\n"));
    QVERIFY(exported(seriesOf(list), nullptr).startsWith(written));
    // It knows how many readings the file took: the rows after the header.
    QCOMPARE(recorder.readingsWritten(), quint64(written.count('\n') - 1));
    QVERIFY(recorder.readingsWritten() < recorder.readings());

    // Started again (on a file small enough), it records as before.
    const QString again = dir.filePath(QStringLiteral("again.csv"));
    QVERIFY2(recorder.start(again, ToleranceLimits(), &error), qPrintable(error));
    QVERIFY(recorder.isRecording());
    for (int i = 0; i < 3; ++i)
        recorder.add(list[i]);
    recorder.stop();
    QVERIFY(!recorder.hasFailed());
    QCOMPARE(fileBytes(again), exported(seriesOf(list.mid(0, 3)), nullptr));
    QCOMPARE(recorder.readingsWritten(), quint64(3));
}

// Started again without a header, from a reading number of the series on:
// the rows go on under the file's header, the held readings before that
// number left out, those the ring no longer holds too.
void TestSeriesRecorder::resumedUnderTheSameHeader()
{
    const QString path = dir.filePath(QStringLiteral("resumed.csv"));
    const QList<Reading> list = many(30);
    MeasurementSeries series(20); // keeps the latest 20
    for (int i = 0; i < 12; ++i)
        series.append(list[i]);
    SeriesRecorder recorder;
    QString error;
    QVERIFY2(recorder.start(path, ToleranceLimits(), &error), qPrintable(error));
    recorder.addHeld(series);
    QVERIFY(recorder.stop());
    QCOMPARE(recorder.readingsWritten(), quint64(12));
    for (int i = 12; i < 30; ++i)
        series.append(list[i]);
    // Readings 12 to 29 to go; the ring holds 10 to 29.
    QVERIFY2(recorder.start(path, ToleranceLimits(), &error, false), qPrintable(error));
    recorder.addHeld(series, 12);
    QVERIFY(recorder.stop());
    QCOMPARE(recorder.readingsWritten(), quint64(18));
    QCOMPARE(fileBytes(path), exported(seriesOf(list), nullptr));
    // From a number the ring no longer holds: from its oldest.
    const QString other = dir.filePath(QStringLiteral("resumed-other.csv"));
    QVERIFY2(recorder.start(other, ToleranceLimits(), &error), qPrintable(error));
    recorder.addHeld(series, 3);
    QVERIFY(recorder.stop());
    QCOMPARE(fileBytes(other), exported(seriesOf(list.mid(10)), nullptr));
}

QTEST_GUILESS_MAIN(TestSeriesRecorder)
#include "tst_seriesrecorder.moc"
