// ldm-ctl calibrate against the simulated module: the proposal, its
// refusals, a stream left running, both confirmations of SET OFFSET, a noisy
// line and a calibration cut short.
#include "core/calibration.h"
#include "core/protocol.h"
#include "core/measurementseries.h"
#include "sim/modulesimulator.h"
#include "support/ctlrun.h"
#include "support/simhelpers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <cmath>
#include <utility>
#include <csignal>
#include <cstdlib>


using namespace ldm;

class TestCtlCalibrate : public QObject, public CtlFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { checkCtlBin(); }
    void init() { makeSimulator(quickOptions()); }
    void cleanup() { dropSimulator(); }

    void calibrate_data();
    void calibrate();
    void calibrateStopsAStreamLeftRunning();
    void calibrateOffsetConfirmation_data();
    void calibrateOffsetConfirmation();
    void calibrateOnANoisyLine();
    void calibrateCutShort_data();
    void calibrateCutShort();
};

// ---- calibrate ------------------------------------------------------------------------

void TestCtlCalibrate::calibrate_data()
{
    QTest::addColumn<int>("distance"); // the target, mm
    QTest::addColumn<int>("noise");    // uniform +-mm
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("offset");   // the module's offset afterwards
    QTest::addColumn<QStringList>("out"); // stdout exactly; for a noisy target lines it holds
    QTest::addColumn<QString>("err");  // the last line of stderr
    QTest::addColumn<int>("taken");    // readings of the first pass; -1: all of --count

    const QStringList steady = {"count 5", "mean_mm 1000.000", "stddev_mm 0.000", "min_mm 1000", "max_mm 1000",
                                "standard_error_mm 0.000", "statuses 0"};
    const auto after = [](const char *mean, const char *whole, const char *error) {
        return QStringList{"after_count 5", QStringLiteral("after_mean_mm %1").arg(QLatin1String(mean)),
                           "after_stddev_mm 0.000", QStringLiteral("after_min_mm %1").arg(QLatin1String(whole)),
                           QStringLiteral("after_max_mm %1").arg(QLatin1String(whole)),
                           "after_standard_error_mm 0.000", "after_statuses 0",
                           QStringLiteral("mean_error_before_mm %1").arg(QLatin1String(error)),
                           "mean_error_after_mm 0.000"};
    };
    const QString notice = QStringLiteral("ldm-ctl: the module's offset is set to 0 first (the one in use cannot be "
                                          "read back)");

    QTest::newRow("on target: 0") << 1000 << 0 << QStringList{"--reference", "1000", "-n", "5"} << 0 << 0
                                  << QStringList{"reference_mm 1000.000"} + steady
                                         + QStringList{"offset_mm 0", "applied_offset_mm 0"}
                                         + after("1000.000", "1000", "0.000")
                                  << notice << -1;
    QTest::newRow("reference 1003.0: +3") << 1000 << 0 << QStringList{"--reference", "1003.0", "-n", "5"} << 0 << 3
                                          << QStringList{"reference_mm 1003.000"} + steady
                                                 + QStringList{"offset_mm +3", "applied_offset_mm +3"}
                                                 + after("1003.000", "1003", "-3.000")
                                          << notice << -1;
    QTest::newRow("reference 950, fast, json: -50")
        << 1000 << 0 << QStringList{"--reference", "950", "-n", "5", "--mode", "fast", "-f", "json"} << 0 << -50
        << QStringList{"{\"pass\":\"before\",\"reference_mm\":950.000,\"count\":5,\"mean_mm\":1000.000,"
                       "\"stddev_mm\":0.000,\"min_mm\":1000,\"max_mm\":1000,\"standard_error_mm\":0.000,"
                       "\"statuses\":0,\"offset_mm\":-50,\"refused\":null}",
                       "{\"pass\":\"after\",\"applied_offset_mm\":-50,\"count\":5,\"mean_mm\":950.000,"
                       "\"stddev_mm\":0.000,\"min_mm\":950,\"max_mm\":950,\"standard_error_mm\":0.000,"
                       "\"statuses\":0,\"mean_error_before_mm\":50.000,\"mean_error_after_mm\":0.000}"}
        << notice << -1;
    QTest::newRow("2607 against 2480.4, slow: -127") << 2607 << 0 << QStringList{"--reference", "2480.4", "-n", "3",
                                                                            "--mode", "slow"}
                                                << 0 << -127 << QStringList{"offset_mm -127"} << notice << -1;
    // Noisy targets with readings enough: the offset is still exact.
    QTest::newRow("noise 3, 100 readings: +7") << 1000 << 3 << QStringList{"--reference", "1007", "-n", "100"} << 0
                                               << 7 << QStringList{"offset_mm +7", "applied_offset_mm +7"} << notice
                                               << -1;
    QTest::newRow("noise 2, 60 readings, fast: -20")
        << 2500 << 2 << QStringList{"--reference", "2480", "-n", "60", "--mode", "fast"} << 0 << -20
        << QStringList{"offset_mm -20", "applied_offset_mm -20"} << notice << -1;
    QTest::newRow("noise 5, 400 readings: +100") << 1000 << 5 << QStringList{"--reference", "1100", "-n", "400"}
                                                 << 0 << 100 << QStringList{"offset_mm +100"} << notice << -1;

    QTest::newRow("dry run: the offset stays 0")
        << 1000 << 0 << QStringList{"--reference", "1003", "-n", "5", "--dry-run"} << 0 << 0
        << QStringList{"reference_mm 1003.000"} + steady + QStringList{"offset_mm +3"}
        << QStringLiteral("ldm-ctl: dry run: the module's offset is left at 0 mm") << -1;
    QTest::newRow("refused: +500 is out of range")
        << 1000 << 0 << QStringList{"--reference", "1500", "-n", "5"} << 7 << 0
        << QStringList{"reference_mm 1500.000"} + steady
               + QStringList{"offset_mm +500",
                             "refused The proposed offset of +500 mm lies outside the module's range, -128 to 127 mm"}
        << QStringLiteral("ldm-ctl: calibration refused: The proposed offset of +500 mm lies outside the module's "
                          "range, -128 to 127 mm") << -1;
    QTest::newRow("refused: noise 5, 5 readings") << 1000 << 5 << QStringList{"--reference", "1000", "-n", "5"} << 7
                                                  << 0 << QStringList{} << QStringLiteral("NEEDED") << -1;
    QTest::newRow("refused: noise 5, 20 readings, json") << 1000 << 5
                                                         << QStringList{"--reference", "1000", "-f", "json"} << 7 << 0
                                                         << QStringList{} << QStringLiteral("NEEDED") << -1;
    QTest::newRow("refused: out of the module's range")
        << 50000 << 0 << QStringList{"--reference", "50000", "-n", "4"} << 7 << 0
        << QStringList{"reference_mm 50000.000", "count 0", "mean_mm -", "stddev_mm -", "min_mm -", "max_mm -",
                       "standard_error_mm -", "statuses 1", "offset_mm -",
                       "refused Reading 1 of 4 was a status reply: [0x0005] Target out of range; no more readings "
                       "were taken"}
        << QStringLiteral("ldm-ctl: calibration refused: Reading 1 of 4 was a status reply: [0x0005] Target out "
                          "of range; no more readings were taken")
        << 1;
}

void TestCtlCalibrate::calibrate()
{
    QFETCH(int, distance);
    QFETCH(int, noise);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(int, offset);
    QFETCH(QStringList, out);
    QFETCH(QString, err);
    QFETCH(int, taken);

    ModuleSimulator::Options o = quickOptions();
    o.distanceMm = distance;
    o.noiseMm = noise;
    makeSimulator(o);
    // Someone left an offset in the module.
    QCOMPARE(runCtl(withPort({"set-offset", "9"})).exitCode, 0);
    QCOMPARE(sim->offsetMm(), qint16(9));
    sim->clearRecords();

    const CtlRun run = runCtl(withPort(QStringList{"calibrate"} + args));
    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(sim->offsetMm(), qint16(offset));

    // The first pass read the target without an offset.
    const int count = args.contains(QStringLiteral("-n")) ? args.at(args.indexOf(QStringLiteral("-n")) + 1).toInt()
                                                          : CALIBRATION_COUNT_DEFAULT;
    const QVector<qint32> sent = sim->sentDistances();
    const bool applied = exitCode == 0 && !args.contains(QStringLiteral("--dry-run"));
    // The start byte, the exit byte, SET OFFSET 0, the readings [, SET OFFSET, the readings]:
    // a status reply ends the first pass.
    QCOMPARE(sim->counters().requests,
             quint64(1 + 1 + 1 + (taken < 0 ? count : taken) + (applied ? 1 + count : 0)));
    CalibrationFigures first;
    for (int i = 0; i < qMin(count, sent.size()); ++i) {
        QVERIFY2(std::abs(sent.at(i) - distance) <= noise, qPrintable(QString::number(sent.at(i))));
        Reading r;
        r.distanceMm = sent.at(i);
        first.add(r);
    }

    const QStringList errLines = run.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!errLines.isEmpty());
    if (err == QLatin1String("NEEDED")) {
        // The readings the simulated target would need at the scatter it showed.
        const qint64 needed = readingsNeeded(first.stddevMm);
        QVERIFY2(needed > count, qPrintable(QString::number(needed)));
        QVERIFY2(errLines.constLast().startsWith(QLatin1String("ldm-ctl: calibration refused: The readings scatter "
                                                               "too much")),
                 qPrintable(errLines.constLast()));
        QVERIFY2(errLines.constLast().endsWith(QStringLiteral("; at least %1 readings would be needed").arg(needed)),
                 qPrintable(errLines.constLast()));
        return;
    }
    QCOMPARE(errLines.constLast(), err);
    if (noise == 0 && out.size() > 1) {
        QCOMPARE(run.lines(), out);
    } else {
        for (const QString &line : std::as_const(out))
            QVERIFY2(run.lines().contains(line), qPrintable(line + QLatin1String(" in:\n") + run.errText()
                                                            + QString::fromUtf8(run.out)));
    }
}

// A continuous measurement left running (by the window, by a run that was
// killed) is ended first: its stream does not run on into the readings.
void TestCtlCalibrate::calibrateStopsAStreamLeftRunning()
{
    ModuleSimulator::Options o = quickOptions();
    o.distanceMm = 1000;
    o.timeScale = 1;
    o.measureFastMs = o.measureAutoMs = o.measureSlowMs = 0;
    o.intervalFastMs = 150;
    makeSimulator(o);
    sim->startMeasuring(ContinuousFast);

    const CtlRun run = runCtl(withPort({"calibrate", "--reference", "1002", "-n", "5", "--dry-run"}));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.lines().contains(QStringLiteral("offset_mm +2")), run.out.constData());
    QVERIFY(!sim->isContinuous());
    QCOMPARE(sim->offsetMm(), qint16(0));
    // Ended before anything else: the exit byte, then SET OFFSET 0.
    const QByteArray wire = sim->received();
    const int exitAt = int(wire.indexOf(hex("58AA0000120001000013")));
    QVERIFY2(exitAt >= 0, wire.toHex(' ').constData());
    QCOMPARE(wire.left(exitAt), QByteArray(exitAt, char(CMD_INIT))); // the start byte, however many times
}

// The module confirms SET OFFSET with the echo of the register, or with the
// status reply 0x0000: either way the calibration goes on.
void TestCtlCalibrate::calibrateOffsetConfirmation_data()
{
    QTest::addColumn<bool>("statusReply");
    QTest::newRow("echo") << false;
    QTest::newRow("status 0x0000") << true;
}

void TestCtlCalibrate::calibrateOffsetConfirmation()
{
    QFETCH(bool, statusReply);
    ModuleSimulator::Options o = quickOptions();
    o.distanceMm = 1000;
    o.offsetReplyStatus = statusReply;
    makeSimulator(o);

    const CtlRun run = runCtl(withPort({"calibrate", "--reference", "1003", "-n", "5"}));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.lines().contains(QStringLiteral("applied_offset_mm +3")), run.out.constData());
    QVERIFY2(run.lines().contains(QStringLiteral("mean_error_after_mm 0.000")), run.out.constData());
    QCOMPARE(sim->offsetMm(), qint16(3));
    // SET OFFSET 0 and SET OFFSET +3, each answered the chosen way.
    int statusReplies = 0;
    for (const QByteArray &reply : sim->sentReplies())
        statusReplies += reply.size() == 9 && frameRegister(reply.constData()) == REG_STATUS;
    QCOMPARE(statusReplies, statusReply ? 2 : 0);
}

// Damaged replies on the line cost no time-out: each is asked for again at
// once. The time-out is a minute, longer than the test waits.
void TestCtlCalibrate::calibrateOnANoisyLine()
{
    makeSimulator(damagingLine());

    const CtlRun run = runCtl(withPort({"calibrate", "--reference", "1004", "-n", "40", "--timeout", "60000"}), 30000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.lines().contains(QStringLiteral("applied_offset_mm +4")), run.out.constData());
    QCOMPARE(sim->offsetMm(), qint16(4));
    const quint64 damaged = sim->counters().corruptedReplies;
    QVERIFY2(damaged >= 8, qPrintable(QString::number(damaged)));
    QVERIFY(damagedReplies(*sim, REG_OFFSET) > 0);
    // The start byte, the exit byte, SET OFFSET 0, 40 readings, SET OFFSET
    // +4, 40 readings, and once more for every damaged reply.
    QCOMPARE(sim->counters().requests, 1 + 1 + 1 + 40 + 1 + 40 + damaged);
}

// A calibration cut short after it changed the module's offset says what
// the offset is now; while SET OFFSET was on the wire, it names both.
void TestCtlCalibrate::calibrateCutShort_data()
{
    QTest::addColumn<QString>("when"); // "measuring" or "applying": the module falls silent
    QTest::addColumn<int>("signo");    // the run is stopped by this signal, or 0: by its time-out
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");  // the end of stderr

    QTest::newRow("time-out while SET OFFSET +3 is on the wire")
        << "applying" << 0 << 4
        << QStringLiteral("ldm-ctl: time-out: no reply to SET OFFSET within 300 ms\n"
                          "ldm-ctl: the module's offset is 0 or +3 mm\n");
    QTest::newRow("SIGINT while SET OFFSET +3 is on the wire")
        << "applying" << int(SIGINT) << 130 << QStringLiteral("\nldm-ctl: the module's offset is 0 or +3 mm\n");
    QTest::newRow("time-out while measuring")
        << "measuring" << 0 << 4
        << QStringLiteral("ldm-ctl: time-out: no reading within 600 ms\nldm-ctl: the module's offset is 0 mm\n");
}

void TestCtlCalibrate::calibrateCutShort()
{
    QFETCH(QString, when);
    QFETCH(int, signo);
    QFETCH(int, exitCode);
    QFETCH(QString, err);

    ModuleSimulator::Options o = quickOptions();
    o.distanceMm = 1000;
    makeSimulator(o);
    // The module stops listening at its address from the proposal's SET
    // OFFSET on, or from the third reading: the request goes unanswered.
    int readings = 0;
    bool silent = false;
    connect(sim, &ModuleSimulator::requestReceived, sim, [&](const QByteArray &frame) {
        if (frame.size() != 9)
            return;
        const quint16 reg = frameRegister(frame.constData());
        const bool proposal = reg == REG_OFFSET && frame.mid(6, 2) != QByteArray(2, '\0');
        if ((when == QLatin1String("applying") && proposal)
            || (when == QLatin1String("measuring") && reg == REG_MEASURE && ++readings == 3)) {
            sim->setAddress(0x05);
            silent = true;
        }
    });

    QProcess process;
    QElapsedTimer clock;
    clock.start();
    startCtl(process, withPort({"calibrate", "--reference", "1003", "-n", "5", "--retries", "0", "--timeout",
                                signo ? "60000" : "300"}));
    if (signo) {
        QVERIFY(waitUntil([&] { return silent; }, 10000));
        QTest::qWait(100);
        ::kill(pid_t(process.processId()), signo);
    }
    const CtlRun run = finishCtl(process, clock, 20000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.errText().endsWith(err), run.err.constData());
    QCOMPARE(sim->offsetMm(), qint16(0));
}

QTEST_GUILESS_MAIN(TestCtlCalibrate)
#include "tst_ctlcalibrate.moc"
