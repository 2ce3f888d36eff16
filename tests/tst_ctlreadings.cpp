// ldm-ctl's readings: exactly the count asked for, a duration that ends the
// run, set-address moving the module, and the tolerance limits; --output
// appended to, started again on a file a kill cut short, and on a stalled
// pipe.
#include "core/protocol.h"
#include "core/linewriter.h"
#include "core/measurementseries.h"
#include "core/seriesreader.h"
#include "sim/modulesimulator.h"
#include "support/ctlrun.h"
#include "support/stalledpipe.h"
#include "support/filesizelimit.h"
#include "support/simhelpers.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


using namespace ldm;

class TestCtlReadings : public QObject, public CtlFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { checkCtlBin(); }
    // Qt Test calls init() and cleanup() around each data row as well as each plain test, so an
    // address or distance sequence set by one row does not reach the next.
    void init() { makeSimulator(quickOptions()); }
    void cleanup() { dropSimulator(); }

    void exactCounts_data();
    void exactCounts();
    void durationEndsTheRun_data();
    void durationEndsTheRun();
    void setAddressMovesTheModule();
    void limits_data();
    void limits();
    void outputFileKeepsEveryReading();
    void restartsAfterKillsOnTheSameFile();
    void stalledOutputDoesNotHoldUpTheEnd();
};

// ---- exactly the readings asked for -----------------------------------------------------

void TestCtlReadings::exactCounts_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("readings");
    QTest::addColumn<int>("requests"); // measuring requests the module received

    // Single measuring takes one request for each reading, so the two numbers match; continuous
    // measuring takes one request however many readings follow.
    QTest::newRow("single, 5") << QStringList{"measure", "-n", "5"} << 5 << 5;
    QTest::newRow("single fast, 40") << QStringList{"measure", "--mode", "fast", "-n", "40"} << 40 << 40;
    QTest::newRow("continuous, 1") << QStringList{"measure", "--continuous", "-n", "1"} << 1 << 1;
    QTest::newRow("continuous fast, 2000")
        << QStringList{"measure", "--continuous", "--mode", "fast", "-n", "2000"} << 2000 << 1;
}

void TestCtlReadings::exactCounts()
{
    QFETCH(QStringList, args);
    QFETCH(int, readings);
    QFETCH(int, requests);

    // A stream of distinct readings, as fast as they are taken.
    ModuleSimulator::Options o = quickOptions();
    o.intervalFastMs = o.intervalAutoMs = 0;
    // The sequence and the request counter below have to be given to this simulator, so it is made
    // before them, in place of the one from init().
    makeSimulator(o);
    QVector<qint32> sequence;
    // 3000 different distances are more than the 2000 of the longest row, so a lost or repeated
    // reading shows up as a wrong value.
    for (int mm = 1000; mm < 4000; ++mm)
        sequence.append(mm);
    sim->setDistanceSequence(sequence, true);
    int measureRequests = 0;
    const QMetaObject::Connection counting =
        connect(sim, &ModuleSimulator::requestReceived, sim, [&](const QByteArray &frame) {
            // The start byte and the exit byte arrive here too. The length is tested first so that
            // the register is looked up only in a frame of full length, such as AA 00 00 20 00 01
            // 00 02 23.
            if (frame.size() == 9 && frameRegister(frame.constData()) == REG_MEASURE)
                ++measureRequests;
        });

    const CtlRun run = runCtl(withPort(args + QStringList{"-f", "csv"}));
    // A stream may still be going when the program has ended; the records are compared only after
    // the simulator has left continuous measuring.
    QVERIFY(waitUntil([&] { return !sim->isContinuous(); }, 2000));
    // The lambda refers to a local counter, while the simulator lives on until cleanup(), so the
    // connection must not outlast this function.
    disconnect(counting);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.lines();
    // One line more than the readings: the CSV header.
    QCOMPARE(lines.size(), readings + 1);
    // In order, none lost, none repeated: the first sent distances.
    const QVector<qint32> sent = sim->sentDistances();
    // The module can send further readings before the exit byte reaches it, so more may have been
    // sent than were printed, but not fewer.
    QVERIFY(sent.size() >= readings);
    for (int i = 0; i < readings; ++i)
        QCOMPARE(lines.at(i + 1).section(QLatin1Char(','), 2, 2), distanceText(sent.at(i)));
    QCOMPARE(measureRequests, requests);
    if (args.contains(QStringLiteral("--continuous"))) {
        QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
        QVERIFY(waitUntil([&] { return !sim->isContinuous(); }, 2000));
    }
}

void TestCtlReadings::durationEndsTheRun_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("exitByte");
    // Only this row demands the exit byte. For the others false means that the end of the traffic
    // is not checked, not that the byte must be missing.
    QTest::newRow("measure continuous") << QStringList{"measure", "--continuous", "--duration", "0.5"} << true;
    QTest::newRow("measure single") << QStringList{"measure", "--mode", "fast", "--duration", "0.5"} << false;
    // Nothing starts a measurement here; the answer to the start byte is enough to give monitor a
    // line to print.
    QTest::newRow("monitor") << QStringList{"monitor", "--duration", "0.5"} << false;
    QTest::newRow("raw continuous request")
        << QStringList{"raw", "AA 00 00 20 00 01 00 06 27", "--duration", "0.5"} << false;
}

void TestCtlReadings::durationEndsTheRun()
{
    QFETCH(QStringList, args);
    QFETCH(bool, exitByte);

    ModuleSimulator::Options o = quickOptions();
    // At 60 ms a reading, the half second has room for about eight, so a slow start still leaves
    // some to print.
    o.timeScale = 0.2; // a reading every 20 ms (fast) or 60 ms (auto)
    makeSimulator(o);
    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    // Reaching the end of the duration is a normal end, not a time-out.
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.ms < 10000, qPrintable(QString::number(run.ms)));
    // The number of readings depends on the machine's speed, so only their presence is checked.
    QVERIFY(!run.lines().isEmpty());
    if (exitByte)
        QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
}

void TestCtlReadings::setAddressMovesTheModule()
{
    // The address is read as hexadecimal without a prefix and in either case: 2a here, 2A further
    // down.
    CtlRun run = runCtl(withPort({QStringLiteral("set-address"), QStringLiteral("2a")}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(sim->address(), 0x2A);

    // The next run learns the new address from the start byte and uses it.
    sim->clearRecords();
    run = runCtl(withPort({QStringLiteral("measure")}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines(), QStringList{readingLine});
    // After the start byte 55 comes the request with 2A as its address byte. The last byte is the
    // sum of those after AA: 2A + 20 + 01 = 4B.
    QCOMPARE(sim->received().toHex(' '), hex("55AA2A0020000100004B").toHex(' '));

    // Given the address, nothing but the start byte is sent when it is the
    // module's already.
    sim->clearRecords();
    run = runCtl(withPort({QStringLiteral("--address"), QStringLiteral("2A"), QStringLiteral("set-address"),
                           QStringLiteral("2A")}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: warning: The address `0x2A` is the same, no need to update\n"));
    // That nothing more is sent cannot be waited for as a condition, so a stray request gets 50 ms
    // to arrive before the comparison.
    QTest::qWait(50);
    QCOMPARE(sim->received().toHex(' '), hex("55").toHex(' '));
}

// ---- tolerance limits ------------------------------------------------------------------

void TestCtlReadings::limits_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QVector<qint32>>("distances"); // the module's readings; 50000 is out of its range
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<int>("exitCode");

    // The header ends in a carriage return, which is taken off so that the new column goes before
    // it and then put back.
    const QString header = csvReadingHeader.chopped(1) + QStringLiteral(",limits\r");
    const QString statusRow = QStringLiteral("TIME,E,,,0x0005,Target out of range,\r");
    // The limits are in millimetres and belong to the range: 995 and 1005 themselves are in.
    QTest::newRow("all in: 0") << QStringList{"measure", "-n", "3", "--min", "995", "--max", "1005"}
                               << QVector<qint32>{995, 1000, 1005}
                               << QStringList{"TIME  0.995 m  SQ 300  in", "TIME  1.000 m  SQ 300  in",
                                              "TIME  1.005 m  SQ 300  in"}
                               << 0;
    // One reading outside is enough for 6; the good one after it does not clear the result.
    QTest::newRow("one out: 6") << QStringList{"measure", "-n", "3", "--min", "995", "--max", "1005"}
                                << QVector<qint32>{1000, 1006, 1000}
                                << QStringList{"TIME  1.000 m  SQ 300  in", "TIME  1.006 m  SQ 300  OUT",
                                               "TIME  1.000 m  SQ 300  in"}
                                << 6;
    // A limit may have a fraction. Rounded up to 1001 it would let the second reading pass.
    QTest::newRow("csv, --max only") << QStringList{"measure", "-n", "2", "--max", "1000.5", "-f", "csv"}
                                     << QVector<qint32>{1000, 1001}
                                     << QStringList{header, "TIME,E,1.000,300,0x0000,,in\r",
                                                    "TIME,E,1.001,300,0x0000,,out\r"}
                                     << 6;
    // Taking off the closing brace makes room for the limits member, and the default distance of
    // 1.234 is replaced by this row's.
    QTest::newRow("json, --min only") << QStringList{"measure", "--min", "995", "-f", "json"} << QVector<qint32>{990}
                                      << QStringList{jsonReading.chopped(1).replace(QLatin1String("1.234"),
                                                                                     QLatin1String("0.990"))
                                                     + QStringLiteral(",\"limits\":\"out\"}")}
                                      << 6;
    // The first reading alone would give 6, but the status after it makes the result 1.
    QTest::newRow("a status as well: 1 wins") << QStringList{"measure", "-n", "3", "--min", "995", "-f", "csv"}
                                              << QVector<qint32>{990, 50000, 1000}
                                              << QStringList{header, "TIME,E,0.990,300,0x0000,,out\r", statusRow,
                                                             "TIME,E,1.000,300,0x0000,,in\r"}
                                              << 1;
    // A status carries no distance to judge, so the verdict is null, where the CSV column stays
    // empty.
    QTest::newRow("status json: no verdict")
        << QStringList{"measure", "--max", "2000", "-f", "json"} << QVector<qint32>{50000}
        << QStringList{"{\"time\":\"TIME\",\"elapsed_s\":E,\"distance_m\":null,\"signal_quality\":null,"
                       "\"status_code\":\"0x0005\",\"status_text\":\"Target out of range\",\"limits\":null}"}
        << 1;
    // The mean is 1000.25 mm, printed as 1.0003 m. The squared deviations add up to 0.75; divided
    // by n - 1 = 3 and rooted they give 0.5 mm, while dividing by 4 would print 0.0004. One
    // reading of four outside is a share of 0.2500.
    QTest::newRow("--stats text") << QStringList{"measure", "-n", "4", "--max", "1000", "--stats"}
                                  << QVector<qint32>{1000, 1001, 1000, 1000}
                                  << QStringList{"TIME  1.000 m  SQ 300  in", "TIME  1.001 m  SQ 300  OUT",
                                                 "TIME  1.000 m  SQ 300  in", "TIME  1.000 m  SQ 300  in",
                                                 "count 4", "mean_m 1.0003", "stddev_m 0.0005", "min_m 1.000",
                                                 "max_m 1.001", "statuses 0", "damaged_frames 0", "retries 0",
                                                 "outside 1", "outside_share 0.2500"}
                                  << 6;
    // With a single reading n - 1 is 0; the deviation is still expected as 0.0000.
    QTest::newRow("--stats json, all in")
        << QStringList{"measure", "--max", "1000", "--stats", "-f", "json"} << QVector<qint32>{1000}
        << QStringList{jsonReading.chopped(1).replace(QLatin1String("1.234"), QLatin1String("1.000"))
                           + QStringLiteral(",\"limits\":\"in\"}"),
                       "{\"stats\":{\"count\":1,\"mean_m\":1.0000,\"stddev_m\":0.0000,\"min_m\":1.000,"
                       "\"max_m\":1.000,\"statuses\":0,\"damaged_frames\":0,\"retries\":0,\"outside\":0,"
                       "\"outside_share\":0.0000}}"}
        << 0;
    // monitor judges the distances among the replies; the address answer has no verdict.
    const QString reply = QStringLiteral("TIME,E,%1,300,0x0000,,distance,,%2,%3\r");
    // The address answer counts towards -n 3, which leaves two distances. In the first frame 03 E8
    // is 1000 mm, 01 2C is the signal quality 300, and 3B is the low byte of the sum after AA.
    QTest::newRow("monitor csv") << QStringList{"monitor", "-n", "3", "--min", "995", "--max", "1005", "-f", "csv"}
                                 << QVector<qint32>{1000, 1010}
                                 << QStringList{csvReplyHeader.chopped(1) + QStringLiteral(",limits\r"),
                                                "TIME,E,,,,,address,0x00,0x00,\r",
                                                reply.arg("1.000", "0xAA 0x00 0x00 0x22 0x00 0x01 0x00 0x00 0x03 "
                                                                   "0xE8 0x01 0x2C 0x3B",
                                                          "in"),
                                                reply.arg("1.010", "0xAA 0x00 0x00 0x22 0x00 0x01 0x00 0x00 0x03 "
                                                                   "0xF2 0x01 0x2C 0x45",
                                                          "out")}
                                 << 6;
}

void TestCtlReadings::limits()
{
    QFETCH(QStringList, args);
    QFETCH(QVector<qint32>, distances);
    QFETCH(QStringList, out);
    QFETCH(int, exitCode);

    sim->setDistanceSequence(distances);
    // monitor sends no measuring request of its own, so the simulator starts the stream, and only
    // after the address answer, which keeps that line first.
    if (args.constFirst() == QLatin1String("monitor"))
        afterAddressAnswer([this] { sim->startMeasuring(ContinuousFast); });
    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    // A reading outside the limits is told by its verdict and the exit status, with nothing on
    // stderr.
    QCOMPARE(run.errText(), QString());
    QCOMPARE(run.lines(), out);
    QCOMPARE(run.exitCode, exitCode);
}

// measure --output: the same lines stdout would get, appended to what the
// file held, every one there when the run ends; read back by stats.
void TestCtlReadings::outputFileKeepsEveryReading()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    QFile before(path);
    QVERIFY(before.open(QIODevice::WriteOnly));
    before.write("time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n");
    // Closing writes out the buffered header, so the run finds it in the file and appends after
    // it.
    before.close();
    QVector<qint32> sequence;
    for (int mm = 1000; mm < 1300; ++mm)
        sequence.append(mm);
    sim->setDistanceSequence(sequence, true);
    const CtlRun run = runCtl(withPort({"measure", "--continuous", "--mode", "fast", "-n", "300", "-f", "csv",
                                        "--output", path}));
    QVERIFY(run.finished);
    QCOMPARE(run.errText(), QString());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Two headers, 300 readings, and the empty piece that split() leaves after the last newline.
    QCOMPARE(lines.size(), 2 + 300 + 1);
    QCOMPARE(lines[0], lines[1]); // the header already there, then the run's own
    // The commas on both sides make the whole field match, and the rising distances prove the
    // order.
    for (int i = 0; i < 300; ++i)
        QVERIFY2(lines[2 + i].contains(QStringLiteral(",%1,").arg(ldm::distanceText(1000 + i)).toUtf8()),
                 lines[2 + i].constData());
    // stats works from the file alone and needs no port. The distances 1201 to 1299 lie above the
    // maximum, which makes 99 outside and status 6; a count of 300 shows that the second header
    // was not taken for a reading.
    const CtlRun stats = runCtl({"stats", path, "--min", "1000", "--max", "1200"});
    QCOMPARE(stats.exitCode, 6);
    QVERIFY2(stats.out.contains("\ncount 300\n") && stats.out.contains("\noutside 99\n"), stats.out.constData());
}

// measure --output killed part-way through a line, the file's end cut
// short, and started again on the same file, three times over: each start
// begins on a line of its own, and the file reads back (the reader, stats)
// with every whole reading once, the cut lines skipped with a note.
void TestCtlReadings::restartsAfterKillsOnTheSameFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("night.csv"));
    // A reading every 5 ms, in real time.
    ModuleSimulator::Options o = quickOptions();
    o.timeScale = 1.0;
    o.intervalFastMs = 5;
    makeSimulator(o);
    QVector<qint32> sequence;
    for (int mm = 1000; mm < 30000; ++mm)
        sequence.append(mm);
    sim->setDistanceSequence(sequence, true);
    constexpr int runs = 3;
    for (int i = 0; i < runs; ++i) {
        const qint64 before = QFileInfo(path).size();
        QProcess process;
        // The module killed programs leave behind goes on streaming, and
        // answers the next start byte amid its readings, which the probe
        // does not take for an address: the rig names the address
        // (--address skips the probe), as the README says.
        startCtl(process, withPort({"--address", "00", "measure", "--continuous", "--mode", "fast", "-f", "csv",
                                    "--output", path}));
        // Rows of this run in the file (a flush a second), then killed.
        QVERIFY2(waitUntil([&] { return QFileInfo(path).size() > before + 2000; }, 20000),
                 process.readAllStandardError().constData());
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        // Its last line cut short, as a power cut would leave it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() - 7));
    }
    const QByteArray bytes = fileBytes(path);
    const QList<QByteArray> lines = bytes.split('\n');
    const QByteArray header = "time,elapsed_s,distance_m,signal_quality,status_code,status_text\r";
    QCOMPARE(lines.count(header), runs);
    QCOMPARE(lines[0], header);

    MeasurementSeries series;
    const SeriesReadResult result = readSeriesFile(path, &series);
    QVERIFY2(result.ok, qPrintable(result.message()));
    // The first two cut lines each before a header, the last one at the end.
    QCOMPARE(result.cutLines.size(), runs);
    QVERIFY(result.lastLineCut);
    for (int i = 0; i + 1 < runs; ++i)
        QCOMPARE(lines[int(result.cutLines[i])], header);
    QCOMPARE(result.cutLines.constLast(), qint64(lines.size()));
    // Every whole row is a reading: the lines but the headers and the cut ones.
    QCOMPARE(qint64(result.readings), qint64(lines.size()) - runs - runs);
    QCOMPARE(quint64(series.size()), result.readings);
    // Once each, in the order sent: the distances rise.
    for (int i = 1; i < series.size(); ++i)
        QVERIFY2(series.at(i).distanceMm > series.at(i - 1).distanceMm, qPrintable(QString::number(i)));

    const CtlRun stats = runCtl({"stats", path});
    QCOMPARE(stats.exitCode, 0);
    QVERIFY2(stats.out.contains(QStringLiteral("\ncount %1\n").arg(result.readings).toUtf8()), stats.out.constData());
    QCOMPARE(stats.errText(), QStringLiteral("ldm-ctl: %1: Lines %2, %3 and %4 were cut short (the recording was "
                                             "interrupted) and are skipped.\n")
                                  .arg(path)
                                  .arg(result.cutLines[0])
                                  .arg(result.cutLines[1])
                                  .arg(result.cutLines[2]));
}

// measure --output onto a pipe no one reads (as a stalled mount): the run
// ends after the writer's wait and no later, with exit status 5 and the
// reason that the file may lack its last lines.
void TestCtlReadings::stalledOutputDoesNotHoldUpTheEnd()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stalled"));
    // Full already: the writes stall.
    StalledPipe pipe(path);
    QVERIFY(pipe.isStalled());
    const CtlRun run = runCtl(withPort({"measure", "--mode", "fast", "-n", "5", "-f", "csv", "--output", path}), 30000);
    pipe.release();
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 5);
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: cannot write output: the disk took nothing for 5 s: the file may "
                                           "lack its last lines\n"));
    // The readings take a moment; the wait is the writer's, once.
    QVERIFY2(run.ms >= ldm::LineWriter::STOP_WAIT_MS && run.ms <= ldm::LineWriter::STOP_WAIT_MS + 5000,
             qPrintable(QString::number(run.ms)));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCtlReadings)
#include "tst_ctlreadings.moc"
