// ldm-ctl --reconnect: outlasting a lost port across unplug/replug cycles,
// and giving up after --reconnect-timeout.
#include "core/protocol.h"
#include "sim/modulesimulator.h"
#include "support/ctlrun.h"
#include "support/simhelpers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <utility>
#include <csignal>


using namespace ldm;

class TestCtlReconnect : public QObject, public CtlFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { checkCtlBin(); }
    void init() { makeSimulator(quickOptions()); }
    void cleanup() { dropSimulator(); }

    void reconnectAcrossReplugs_data();
    void reconnectAcrossReplugs();
    void reconnectTimeout();
};

// ---- outlasting a lost port ------------------------------------------------------------

void TestCtlReconnect::reconnectAcrossReplugs_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("listenOnly"); // the module is set streaming after each start byte
    QTest::addColumn<int>("count");       // readings asked for; 0: until SIGINT
    QTest::newRow("monitor") << QStringList{"monitor"} << true << 0;
    QTest::newRow("measure --continuous") << QStringList{"measure", "--continuous", "--mode", "fast"} << false << 0;
    QTest::newRow("measure --count across reconnects")
        << QStringList{"measure", "--continuous", "--mode", "fast", "--count", "23"} << false << 23;
}

void TestCtlReconnect::reconnectAcrossReplugs()
{
    QFETCH(QStringList, args);
    QFETCH(bool, listenOnly);
    QFETCH(int, count);
    constexpr int replugs = 10;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ModuleSimulator::Options o = quickOptions();
    o.timeScale = 1.0;
    o.intervalFastMs = 5;
    o.hangupAfter = 6; // the address answer and five readings
    o.replugAfterMs = 100;
    o.replugs = replugs;
    o.link = dir.filePath(QStringLiteral("module"));
    makeSimulator(o);
    QVERIFY(sim->makeLink());
    QVector<qint32> sequence;
    for (int i = 0; i < 1000; ++i)
        sequence.append(1000 + i);
    sim->setDistanceSequence(sequence);
    if (listenOnly)
        connect(sim, &ModuleSimulator::requestReceived, sim, [this](const QByteArray &request) {
            if (request == QByteArray(1, char(CMD_INIT)))
                QMetaObject::invokeMethod(sim, [this] { sim->startMeasuring(ContinuousFast); }, Qt::QueuedConnection);
        });
    QSignalSpy hungUp(sim, &ModuleSimulator::hungUp);

    QProcess process;
    QElapsedTimer clock;
    clock.start();
    startCtl(process, QStringList{"-p", o.link, "-f", "csv", "--reconnect"} + args);
    CtlRun run;
    if (count > 0) {
        run = finishCtl(process, clock, 60000);
        QCOMPARE(run.exitCode, 0);
    } else {
        // Unplugged for good after the last replug: stopped while waiting.
        QVERIFY(waitUntil([&] { return hungUp.count() == replugs + 1; }, 60000));
        QByteArray err;
        // Said once per loss: more than that fails below, with the lines.
        QVERIFY2(waitUntil([&] { return (err += process.readAllStandardError()).count("; waiting\n") >= replugs + 1; },
                           20000),
                 err.constData());
        ::kill(pid_t(process.processId()), SIGINT);
        run = finishCtl(process, clock, 10000);
        run.err.prepend(err);
        QCOMPARE(run.exitCode, 130);
    }
    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);

    // Every reading the module sent is printed once, in order, under one header.
    QStringList lines = run.lines();
    QVERIFY(!lines.isEmpty());
    QVERIFY(lines.takeFirst().startsWith(QLatin1String("time,elapsed_s,distance_m,")));
    QVector<qint32> printed;
    for (const QString &line : std::as_const(lines)) {
        const QString distance = line.section(QLatin1Char(','), 2, 2);
        if (!distance.isEmpty())
            printed.append(qint32(std::lround(distance.toDouble() * 1000)));
    }
    const QVector<qint32> sent = sim->sentDistances();
    const int sessions = count > 0 ? count / 5 + 1 : replugs + 1;
    // With --count, ldm-ctl ends in the last session, sending the exit
    // byte; a module that sent its fifth reading of that session before the
    // byte reached it hangs up once more on its own schedule.
    const int hangUps = int(sim->hangUpMarks().size());
    QVERIFY2(count > 0 ? hangUps == sessions - 1 || hangUps == sessions : hangUps == sessions,
             qPrintable(QString::number(hangUps)));
    QCOMPARE(printed, count > 0 ? sent.mid(0, count) : sent);
    QCOMPARE(printed.size(), count > 0 ? count : 5 * sessions);

    // One line when the port goes, one when it is back.
    const QStringList err = run.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const int losses = count > 0 ? sessions - 1 : sessions;
    QVERIFY2(err.size() == losses + (count > 0 ? losses : losses - 1), qPrintable(err.join(QLatin1Char('\n'))));
    // The window's words, as ldm-ctl's other report of a lost port has them.
    const QRegularExpression lost(QStringLiteral("^ldm-ctl: Connection to `%1` lost: the device was disconnected"
                                                 "; waiting$")
                                      .arg(QRegularExpression::escape(o.link)));
    const QRegularExpression back(
        QStringLiteral("^ldm-ctl: Reconnected to `%1` after \\d+\\.\\d s$").arg(QRegularExpression::escape(o.link)));
    for (int i = 0; i < err.size(); ++i)
        QVERIFY2((i % 2 == 0 ? lost : back).match(err.at(i)).hasMatch(), qPrintable(err.at(i)));
}

void TestCtlReconnect::reconnectTimeout()
{
    // The module is reached through a link that goes with it at the hang-up
    // (it comes back only long after the test): once closed, its terminal's
    // number may be handed to another program's terminal at once, which a
    // bare /dev/pts path would then reach.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ModuleSimulator::Options o = quickOptions();
    o.hangupAfter = 6; // and it does not come back within the timeout
    o.replugAfterMs = 600000;
    o.replugs = 1;
    o.link = dir.filePath(QStringLiteral("module"));
    makeSimulator(o);
    QVERIFY(sim->makeLink());
    QSignalSpy hungUp(sim, &ModuleSimulator::hungUp);
    QProcess process;
    QElapsedTimer clock;
    // The last reply goes out before the hang-up, which comes before
    // ldm-ctl sees the port go and starts to wait.
    qint64 lastReplyAt = -1;
    connect(sim, &ModuleSimulator::replySent, sim, [&] { lastReplyAt = clock.elapsed(); });
    clock.start();
    startCtl(process, QStringList{"-p", o.link, "measure", "--continuous", "--mode", "fast", "--reconnect",
                                  "--reconnect-timeout", "2"});
    QVERIFY(waitUntil([&] { return hungUp.count() == 1; }, 10000));
    const CtlRun run = finishCtl(process, clock, 10000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    // Not before the timeout (a busy machine can only delay the end), and
    // not much after it.
    const qint64 waited = run.ms - lastReplyAt;
    QVERIFY2(waited >= 2000 && waited <= 2000 + 3000, qPrintable(QString::number(waited)));
    QCOMPARE(run.lines(), repeated(5, readingLine));
    const QStringList err = run.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(err.size(), 2);
    QVERIFY2(err.at(0).startsWith(QStringLiteral("ldm-ctl: Connection to `%1` lost: ").arg(o.link))
                 && err.at(0).endsWith(QLatin1String("; waiting")),
             qPrintable(err.at(0)));
    // Its own count of the wait, bounded the same way.
    const QRegularExpressionMatch gaveUp =
        QRegularExpression(QStringLiteral("^ldm-ctl: `%1` not back after (\\d+\\.\\d) s; giving up$")
                               .arg(QRegularExpression::escape(o.link)))
            .match(err.at(1));
    QVERIFY2(gaveUp.hasMatch(), qPrintable(err.at(1)));
    const double seconds = gaveUp.captured(1).toDouble();
    QVERIFY2(seconds >= 2.0 && seconds <= 2.0 + 3.0, qPrintable(err.at(1)));
}

QTEST_GUILESS_MAIN(TestCtlReconnect)
#include "tst_ctlreconnect.moc"
