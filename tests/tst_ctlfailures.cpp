// ldm-ctl when the module fails it: no answer (time-outs after the
// retries), status replies, the cable pulled or a write refused in the
// middle of a stream.
#include "core/protocol.h"
#include "core/measurementseries.h"
#include "sim/modulesimulator.h"
#include "support/ctlrun.h"
#include "support/refusedwrites.h"
#include "support/simhelpers.h"

#include <QtTest>

#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace ldm;

class TestCtlFailures : public QObject, public CtlFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { checkCtlBin(); }
    void init() { makeSimulator(quickOptions()); }
    void cleanup() { dropSimulator(); }

    void timeouts_data();
    void timeouts();
    void statusReplies_data();
    void statusReplies();
    void hangUpMidStream_data();
    void hangUpMidStream();
    void writeRefusedMidRun();
};

// ---- a module that does not answer ---------------------------------------------------

void TestCtlFailures::timeouts_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("silentLine"); // nobody at all on the line: not even the probe is answered
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("wire");

    // A single request is sent again --retries times (default 2) before giving up.
    // With --address the start byte goes out first; its answer is dropped.
    QTest::newRow("probe") << QStringList{"info"} << true
                           << QStringLiteral("ldm-ctl: time-out: no address answer to the start byte 0x55 within "
                                             "300 ms, sent 3 times (is the module on `PORT` and powered? "
                                             "--address skips the probe)\n")
                           << hex("555555");
    QTest::newRow("info, other address")
        << QStringList{"--address", "05", "info"} << false
        << QStringLiteral("ldm-ctl: time-out: no reply to READ VERSION within 300 ms, sent 3 times\n")
        << hex("55") + hex("AA85000C91").repeated(3);
    QTest::newRow("laser, other address")
        << QStringList{"--address", "05", "laser", "on"} << false
        << QStringLiteral("ldm-ctl: time-out: no reply to LASER ON within 300 ms, sent 3 times\n")
        << hex("55") + hex("AA0501BE00010001C6").repeated(3);
    QTest::newRow("measure fast, other address")
        << QStringList{"--address", "05", "measure", "--mode", "fast"} << false
        << QStringLiteral("ldm-ctl: time-out: no reading within 400 ms, sent 3 times\n")
        << hex("55") + hex("AA0500200001000228").repeated(3);
    QTest::newRow("measure fast, --retries 1")
        << QStringList{"--address", "05", "measure", "--mode", "fast", "--retries", "1"} << false
        << QStringLiteral("ldm-ctl: time-out: no reading within 400 ms, sent 2 times\n")
        << hex("55") + hex("AA0500200001000228").repeated(2);
    QTest::newRow("set-offset, --retries 0")
        << QStringList{"--address", "05", "set-offset", "3", "--retries", "0"} << false
        << QStringLiteral("ldm-ctl: time-out: no reply to SET OFFSET within 300 ms\n") << hex("55") + hex("AA050012000100031B");
    // Continuous measuring is ended with the exit byte even after a time-out.
    QTest::newRow("continuous, other address")
        << QStringList{"--address", "05", "measure", "--continuous"} << false
        << QStringLiteral("ldm-ctl: time-out: no reading within 600 ms\n") << hex("55") + hex("AA050020000100042A58");
    QTest::newRow("raw, no answer") << QStringList{"raw", "AA 85 00 0C 91"} << false
                                    << QStringLiteral("ldm-ctl: time-out: no reply to the raw command within 300 ms\n")
                                    << hex("55AA85000C91");
}

void TestCtlFailures::timeouts()
{
    QFETCH(QStringList, args);
    QFETCH(bool, silentLine);
    QFETCH(QString, message);
    QFETCH(QByteArray, wire);

    // A pseudo-terminal whose other side only listens.
    int master = -1;
    QString path = sim->slavePath();
    if (silentLine) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        path = QString::fromLocal8Bit(::ptsname(master));
    }

    const CtlRun run = runCtl(QStringList{"-p", path, "--timeout", "300"} + args);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.errText(), QString(message).replace(QLatin1String("PORT"), path));
    // The exit comes after the time-out, not much later (slack for a busy machine).
    QVERIFY2(run.ms < 10000, qPrintable(QString::number(run.ms)));

    if (silentLine) {
        char buffer[64];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        ::close(master);
        QCOMPARE(QByteArray(buffer, int(qMax<ssize_t>(0, n))).toHex(' '), wire.toHex(' '));
    } else {
        QVERIFY(waitUntil([&] { return sim->received().size() >= wire.size(); }, 2000));
        QCOMPARE(sim->received().toHex(' '), wire.toHex(' '));
    }
}

// ---- status replies: exit status 1 with the text ---------------------------------------

void TestCtlFailures::statusReplies_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("measure, laser off") << QStringList{"measure"} << "laser off"
                                        << QStringList{"TIME  [0x0008] Laser signal too weak"} << QString();
    QTest::newRow("measure csv, out of range")
        << QStringList{"measure", "-f", "csv", "--stats"} << "far"
        << QStringList{csvReadingHeader, "TIME,E,,,0x0005,Target out of range\r"}
        << QStringLiteral("count 0\nmean_m -\nstddev_m -\nmin_m -\nmax_m -\nstatuses 1\ndamaged_frames 0\nretries 0\n");
    QTest::newRow("continuous json, out of range")
        << QStringList{"measure", "--continuous", "-n", "2", "-f", "json"} << "far"
        << repeated(2, "{\"time\":\"TIME\",\"elapsed_s\":E,\"distance_m\":null,\"signal_quality\":null,"
                          "\"status_code\":\"0x0005\",\"status_text\":\"Target out of range\"}")
        << QString();
    QTest::newRow("raw, wrong checksum")
        << QStringList{"raw", "AA 00 00 20 00 01 00 00 22"} << QString()
        << QStringList{"TIME  <- 0xAA 0x00 0x00 0x00 0x00 0x01 0x00 0x81 0x82 [LENGTH=9]  [0x0081] Invalid Frame"}
        << QString();
    QTest::newRow("laser, answered with a status")
        << QStringList{"laser", "on"} << "status to writes" << QStringList{}
        << QStringLiteral("ldm-ctl: the module answered [0x0081] Invalid Frame\n");
    QTest::newRow("info, answered with a status")
        << QStringList{"info"} << "status to reads" << QStringList{}
        << QStringLiteral("ldm-ctl: the module answered [0x0003] Module temperature is too low (< -20\u00B0C)\n");
}

void TestCtlFailures::statusReplies()
{
    QFETCH(QStringList, args);
    QFETCH(QString, setup);
    QFETCH(QStringList, out);
    QFETCH(QString, err);

    ModuleSimulator::Options o = quickOptions();
    o.laserOn = setup != QLatin1String("laser off");
    if (setup == QLatin1String("far"))
        o.distanceMm = 50000;
    makeSimulator(o);
    // A status sent ahead of the module's own answer to a request.
    connect(sim, &ModuleSimulator::requestReceived, sim, [this, setup](const QByteArray &frame) {
        if (frame.size() < 5)
            return;
        const bool read = quint8(frame[1]) & READ_FLAG;
        if (setup == QLatin1String("status to writes") && !read)
            sim->sendStatus(0x0081);
        if (setup == QLatin1String("status to reads") && read)
            sim->sendStatus(0x0003);
    });

    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    QCOMPARE(run.errText(), err);
    QCOMPARE(run.lines(), out);
    QCOMPARE(run.exitCode, 1);
}

// ---- the cable pulled, or a write failed, in the middle of a stream -----------------

void TestCtlFailures::hangUpMidStream_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("errBefore"); // stderr before the report of the loss
    QTest::addColumn<QString>("errAfter");  // and after it
    const QStringList continuous{"measure", "--continuous", "--mode", "fast", "-n", "100", "-f"};
    QTest::newRow("text") << continuous + QStringList{"text"} << repeated(5, readingLine) << QString() << QString();
    QTest::newRow("csv") << continuous + QStringList{"csv"}
                         << (QStringList{csvReadingHeader} + repeated(5, csvReading)) << QString() << QString();
    // The answer to SET OFFSET 0 and four readings of twenty: the offset was left at 0.
    QTest::newRow("calibrate") << QStringList{"calibrate", "--reference", "1234"} << QStringList{}
                               << QStringLiteral("ldm-ctl: the module's offset is set to 0 first (the one in use "
                                                 "cannot be read back)\n")
                               << QStringLiteral("ldm-ctl: the module's offset is 0 mm\n");
}

void TestCtlFailures::hangUpMidStream()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, out);
    QFETCH(QString, errBefore);
    QFETCH(QString, errAfter);

    ModuleSimulator::Options o = quickOptions();
    o.hangupAfter = 6; // the address answer and five replies
    makeSimulator(o);
    const QString path = sim->slavePath();

    const CtlRun run = runCtl(QStringList{"-p", path} + args);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.lines(), out);
    // The window's words, the reason said once.
    QCOMPARE(run.errText(),
             QStringLiteral("%1ldm-ctl: Connection to `%2` lost: the device was disconnected\n%3")
                 .arg(errBefore, path, errAfter));
}

// The device fails a write half-way through a run: a lost connection too,
// exit status 3 with the system's reason.
void TestCtlFailures::writeRefusedMidRun()
{
    // The sixth request goes unanswered (the module moves to another
    // address), and from then on the terminal refuses writes: the request's
    // second sending fails, with nothing on its way in.
    std::unique_ptr<RefusedWrites> refused;
    int requests = 0;
    connect(sim, &ModuleSimulator::requestReceived, sim, [&](const QByteArray &frame) {
        if (frame.size() > 1 && ++requests == 6) { // the start byte not counted
            sim->setAddress(0x05);
            refused = std::make_unique<RefusedWrites>(sim->slavePath());
        }
    });
    const CtlRun run = runCtl(withPort({"--address", "00", "--timeout", "300", "measure", "--mode", "fast", "-n", "100"}));
    QVERIFY(refused);
    if (!refused->active())
        QSKIP(qPrintable(QStringLiteral("no terminal whose writes fail: %1").arg(refused->error())));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.lines(), repeated(5, readingLine));
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: Connection to `%1` lost: writing to the device failed (Operation "
                                           "not supported)\n")
                                .arg(sim->slavePath()));
    QCOMPARE(requests, 6);
}

QTEST_GUILESS_MAIN(TestCtlFailures)
#include "tst_ctlfailures.moc"
