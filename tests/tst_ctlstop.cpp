// ldm-ctl stopping cleanly: on signals (the module told to stop, the output
// whole), on a closed stdout and on output that cannot be written (a full
// device, a file size limit).
#include "core/protocol.h"
#include "core/measurementseries.h"
#include "sim/modulesimulator.h"
#include "support/ctlrun.h"
#include "support/simhelpers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>


using namespace ldm;

// Drives ldm-ctl against a simulated module and ends its output in different ways: by a signal, a
// reader that leaves, a full device and a file size limit. The tests follow one path: set up the
// simulator, start the program, collect its result with finishCtl, then check exit status and
// output and, where the module was streaming, that it was told to stop. The program's side is seen
// through the process and the module's side through `sim`, so a clean exit that leaves the module
// streaming still fails.
class TestCtlStop : public QObject, public CtlFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { checkCtlBin(); }
    // Qt Test calls this before each data row. The tests below then call makeSimulator again with
    // options of their own.
    void init() { makeSimulator(quickOptions()); }
    void cleanup() { dropSimulator(); }

    void signalStopsContinuousMeasuring_data();
    void signalStopsContinuousMeasuring();
    void closedStdoutStopsTheStream();
    void outputCannotBeWritten_data();
    void outputCannotBeWritten();
    void outputPastTheFileSizeLimit_data();
    void outputPastTheFileSizeLimit();
};

// ---- stopping on signals ------------------------------------------------------------------

void TestCtlStop::signalStopsContinuousMeasuring_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<QString>("format");
    QTest::newRow("SIGINT text") << int(SIGINT) << "text";
    QTest::newRow("SIGINT json") << int(SIGINT) << "json";
    QTest::newRow("SIGTERM csv") << int(SIGTERM) << "csv";
}

void TestCtlStop::signalStopsContinuousMeasuring()
{
    QFETCH(int, signo);
    QFETCH(QString, format);

    ModuleSimulator::Options o = quickOptions();
    o.timeScale = 1.0;
    o.intervalFastMs = 10;
    makeSimulator(o);

    QProcess process;
    QElapsedTimer clock;
    clock.start();
    startCtl(process, withPort({"measure", "--continuous", "--mode", "fast", "--stats", "-f", format}));
    // The signal must arrive in mid-stream; five distances sent also give the line count checked
    // at the end something to stand on.
    QVERIFY(waitUntil([&] { return sim->sentDistances().size() >= 5; }, 10000));
    // Makes sure the stop byte is not there before the signal, or finding it afterwards would
    // prove nothing.
    QVERIFY(!sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)));
    ::kill(pid_t(process.processId()), signo);
    const CtlRun run = finishCtl(process, clock, 10000);

    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    // ldm-ctl has to exit by itself with the shell's convention, 130 for SIGINT and 143 for
    // SIGTERM; dying of the signal would fail the NormalExit check above.
    QCOMPARE(run.exitCode, 128 + signo);
    // The module was told to stop.
    QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
    QVERIFY(waitUntil([&] { return !sim->isContinuous(); }, 2000));

    // Everything printed is whole, statistics included.
    QStringList lines = run.lines();
    // Takes the parts that are not readings off `lines`. In csv the statistics go to stderr, which
    // keeps the table clean; in json they are one last object on stdout.
    if (format == QLatin1String("csv")) {
        QCOMPARE(lines.takeFirst(), csvReadingHeader);
        QVERIFY(run.errText().startsWith(QLatin1String("count ")));
    } else if (format == QLatin1String("json")) {
        QVERIFY(lines.takeLast().startsWith(QLatin1String("{\"stats\":{\"count\":")));
    } else {
        // In text the statistics are the last eight lines: the retries line taken here and the
        // seven before it dropped next.
        QCOMPARE(lines.takeLast(), QStringLiteral("retries 0"));
        lines = lines.mid(0, lines.size() - 7);
    }
    QVERIFY(lines.size() >= 5);
    const QString expected = format == QLatin1String("csv") ? csvReading
        : format == QLatin1String("json")                    ? jsonReading
                                                             : readingLine;
    // Compared as whole lines, so a reading cut off by the signal would show.
    for (const QString &line : lines)
        QCOMPARE(line, expected);
}

void TestCtlStop::closedStdoutStopsTheStream()
{
    ModuleSimulator::Options o = quickOptions();
    o.intervalFastMs = 0;
    makeSimulator(o);

    // "ldm-ctl ... | head -n 3": head leaves after three lines.
    QProcess shell;
    QElapsedTimer clock;
    clock.start();
    shell.setProgram(QStringLiteral("bash"));
    // bash takes the first argument after the script as $0, here ldm-ctl, and the rest as $@.
    // PIPESTATUS, which plain sh lacks, passes on the status of ldm-ctl instead of that of head.
    shell.setArguments(QStringList{"-c", "\"$0\" \"$@\" | head -n 3; exit ${PIPESTATUS[0]}", ctlBin()}
                       + withPort({"measure", "--continuous", "--mode", "fast"}));
    shell.start();
    QVERIFY2(shell.waitForStarted(10000), qPrintable(shell.errorString()));
    const CtlRun run = finishCtl(shell, clock, 10000);
    QVERIFY(run.finished);
    // 141. The shell gives the same number for a program killed by SIGPIPE, so it is the stop byte
    // checked below that shows the stream was ended properly.
    QCOMPARE(run.exitCode, 128 + SIGPIPE);
    QCOMPARE(run.lines(), repeated(3, readingLine));
    // The module was told to stop.
    QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
}

// ---- output that cannot be written ----------------------------------------------------

void TestCtlStop::outputCannotBeWritten_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("continuous"); // the module must be told to stop
    QTest::newRow("info") << QStringList{"info"} << false;
    QTest::newRow("measure csv") << QStringList{"measure", "-n", "3", "-f", "csv"} << false;
    // Status 5 is expected here as in the other rows, whatever the limits make of the readings.
    QTest::newRow("measure, readings outside the limits")
        << QStringList{"measure", "-n", "3", "--max", "1000"} << false;
    // The high count leaves plenty still to come when a write fails, so the module has to be
    // stopped early.
    QTest::newRow("measure continuous, stream")
        << QStringList{"measure", "--continuous", "--mode", "fast", "-n", "20000"} << true;
    QTest::newRow("monitor json") << QStringList{"monitor", "-n", "1", "-f", "json"} << false;
    QTest::newRow("ports") << QStringList{"ports"} << false;
    QTest::newRow("--help") << QStringList{"--help"} << false;
    QTest::newRow("--version") << QStringList{"--version"} << false;
    // stdout is /dev/full in these rows too, and the message must still appear just once.
    QTest::newRow("measure --output on a full device")
        << QStringList{"measure", "-n", "3", "-f", "csv", "--output", "/dev/full"} << false;
    QTest::newRow("measure continuous --output on a full device, stream")
        << QStringList{"measure", "--continuous", "--mode", "fast", "-n", "20000", "--output", "/dev/full"} << true;
}

// stdout on a full disk: the loss is said, with its own status, and a
// continuous measurement is still ended.
void TestCtlStop::outputCannotBeWritten()
{
    QFETCH(QStringList, args);
    QFETCH(bool, continuous);
    ModuleSimulator::Options o = quickOptions();
    o.intervalFastMs = 0;
    makeSimulator(o);

    QProcess process;
    // On Linux each write to /dev/full fails with ENOSPC. The redirection has to be set before the
    // process starts.
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    QElapsedTimer clock;
    clock.start();
    startCtl(process, withPort(args));
    const CtlRun run = finishCtl(process, clock, 20000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    // The exact match also rules out a second message or statistics on stderr.
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: cannot write output: %1\n")
                                .arg(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    QCOMPARE(run.exitCode, 5);
    if (continuous) {
        // The byte may reach the simulator after ldm-ctl has exited, so this waits for it instead
        // of checking once.
        QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
        QVERIFY(waitUntil([&] { return !sim->isContinuous(); }, 2000));
    }
}

void TestCtlStop::outputPastTheFileSizeLimit_data()
{
    QTest::addColumn<bool>("outputOption"); // --output FILE, or stdout in FILE
    QTest::newRow("--output") << true;
    QTest::newRow("stdout in a file") << false;
}

// ldm-ctl itself with a file size limit (`ulimit -f 8`, 4096 bytes): the
// write past it fails as on a full disk, rather than the program dying of
// SIGXFSZ with the module streaming on: said once, exit status 5, the
// module told to stop, the file within the limit.
void TestCtlStop::outputPastTheFileSizeLimit()
{
    QFETCH(bool, outputOption);
    ModuleSimulator::Options o = quickOptions();
    o.intervalFastMs = 0;
    makeSimulator(o);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("readings.csv"));
    // 20000 lines cannot fit in 4096 bytes, so the limit is certain to be met before the count.
    QStringList args = withPort({"measure", "--continuous", "--mode", "fast", "-n", "20000", "-f", "csv"});
    if (outputOption)
        args << QStringLiteral("--output") << path;

    QProcess process;
    // In this case QProcess opens the file, but the limit still holds, as it applies to the
    // process that writes.
    if (!outputOption)
        process.setStandardOutputFile(path);
    process.setProgram(QStringLiteral("/bin/sh"));
    // sh counts the limit in blocks of 512 bytes, so 8 means 4096. The limit outlives exec, which
    // puts ldm-ctl in the place of the shell, so the exit status and any death by signal seen
    // below are its own.
    process.setArguments(QStringList{QStringLiteral("-c"), QStringLiteral("ulimit -f 8 && exec \"$0\" \"$@\""), ctlBin()}
                         + args);
    QElapsedTimer clock;
    clock.start();
    process.start();
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
    const CtlRun run = finishCtl(process, clock, 20000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    // The reason differs from that of a full disk: a write past the limit fails with EFBIG,
    // provided SIGXFSZ does not end the process first.
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: cannot write output: %1\n")
                                .arg(QString::fromLocal8Bit(std::strerror(EFBIG))));
    QCOMPARE(run.exitCode, 5);
    QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
    QVERIFY(waitUntil([&] { return !sim->isContinuous(); }, 2000));
    QFile file(path);
    // The lower bound shows that readings written before the failure were kept, the upper one that
    // the limit was really in force.
    QVERIFY(file.size() > 2000 && file.size() <= 4096);
}

QTEST_GUILESS_MAIN(TestCtlStop)
#include "tst_ctlstop.moc"
