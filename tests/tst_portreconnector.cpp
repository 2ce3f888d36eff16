// Waiting for a lost port against real pseudo-terminals: a link that appears
// late, a link re-pointed to another terminal, no open storm, each reason
// reported once, stopping during the wait and giving up after a timeout.
#include "core/protocol.h"
#include "serial/portreconnector.h"
#include "sim/modulesimulator.h"
#include "support/simhelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace ldm;

namespace {

// Points `link` at `target`, replacing what was there.
bool pointLink(const QString &link, const QString &target)
{
    QFile::remove(link);
    return QFile::link(target, link);
}

// The module's address answer to the start byte, through `port`.
QByteArray addressAnswer(QSerialPort &port)
{
    port.write(QByteArray(1, char(CMD_INIT)));
    QByteArray answer;
    waitUntil([&] {
        answer += port.readAll();
        return !answer.isEmpty();
    });
    return answer;
}

} // namespace

class TestPortReconnector : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void linkAppearsLate();
    void followsALinkToAnotherTerminal();
    void oneAttemptPerPeriod();
    void eachReasonOnce();
    void stopDuringTheWait();
    void givesUpAfterTheTimeout();

private:
    QTemporaryDir dir;
    QString link;
};

void TestPortReconnector::init()
{
    QVERIFY(dir.isValid());
    link = dir.filePath(QStringLiteral("module"));
    QFile::remove(link);
}

void TestPortReconnector::linkAppearsLate()
{
    ModuleSimulator sim(quickOptions());
    sim.setAddress(0x2A);
    QVERIFY(sim.open());
    QSerialPort port;
    PortReconnector reconnector(&port);
    reconnector.setInterval(100);
    QSignalSpy failed(&reconnector, &PortReconnector::openFailed);
    QSignalSpy reconnected(&reconnector, &PortReconnector::reconnected);
    reconnector.start(link);
    QVERIFY(reconnector.isWaiting());

    QTest::qWait(350);
    QVERIFY(!port.isOpen());
    QVERIFY(reconnector.attempts() >= 2);
    QVERIFY(pointLink(link, sim.slavePath()));
    QVERIFY(reconnected.wait(2000));
    QVERIFY(port.isOpen());
    QVERIFY(!reconnector.isWaiting());
    QVERIFY(failed.isEmpty()); // a missing path is no error
    QVERIFY(reconnected.first().first().toLongLong() >= 350);
    // Opened as a fresh open does: the module answers the start byte.
    QCOMPARE(port.baudRate(), 19200);
    QCOMPARE(addressAnswer(port), QByteArray(1, char(0x2A)));
}

void TestPortReconnector::followsALinkToAnotherTerminal()
{
    ModuleSimulator::Options o = quickOptions();
    o.hangupAfter = 1;
    o.replugAfterMs = 300;
    o.link = link;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    QVERIFY(sim.makeLink());
    const QString firstPath = sim.slavePath();

    QSerialPort port;
    port.setPortName(link);
    QVERIFY(port.open(QIODevice::ReadWrite));
    QSignalSpy hungUp(&sim, &ModuleSimulator::hungUp);
    QCOMPARE(addressAnswer(port), QByteArray(1, '\0')); // and the cable goes
    QVERIFY(hungUp.count() == 1 || hungUp.wait(2000));
    port.close();

    PortReconnector reconnector(&port);
    QSignalSpy reconnected(&reconnector, &PortReconnector::reconnected);
    reconnector.setInterval(50);
    reconnector.start(link);
    QVERIFY(reconnected.wait(3000));
    QVERIFY(sim.slavePath() != firstPath);
    QCOMPARE(addressAnswer(port), QByteArray(1, '\0'));
    QCOMPARE(sim.counters().repliesSent, quint64(2));
}

void TestPortReconnector::oneAttemptPerPeriod()
{
    // Nothing there: attempts at 0, 500 and 1000 ms, and no more.
    QSerialPort port;
    PortReconnector reconnector(&port);
    QCOMPARE(reconnector.interval(), 500);
    reconnector.start(link);
    QTest::qWait(1250);
    QCOMPARE(reconnector.attempts(), 3);
    QVERIFY(reconnector.isWaiting());
}

void TestPortReconnector::eachReasonOnce()
{
    QSerialPort port;
    PortReconnector reconnector(&port);
    reconnector.setInterval(20);
    QSignalSpy failed(&reconnector, &PortReconnector::openFailed);
    QSignalSpy reconnected(&reconnector, &PortReconnector::reconnected);

    QVERIFY(pointLink(link, QStringLiteral("/dev/null")));
    reconnector.start(link);
    QVERIFY(waitUntil([&] { return reconnector.attempts() >= 4; }));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
             QStringLiteral("`%1` is not a serial port (Inappropriate ioctl for device)").arg(link));

    // Another reason is reported once as well; the wait goes on.
    QVERIFY(pointLink(link, dir.path()));
    const int before = reconnector.attempts();
    QVERIFY(waitUntil([&] { return reconnector.attempts() >= before + 4; }));
    QCOMPARE(failed.count(), 2);
    QVERIFY2(failed.at(1).at(0).toString().startsWith(QStringLiteral("cannot open `%1`: ").arg(link)),
             qPrintable(failed.at(1).at(0).toString()));

    ModuleSimulator sim(quickOptions());
    QVERIFY(sim.open());
    QVERIFY(pointLink(link, sim.slavePath()));
    QVERIFY(reconnected.wait(2000));
    QCOMPARE(failed.count(), 2);
}

void TestPortReconnector::stopDuringTheWait()
{
    ModuleSimulator sim(quickOptions());
    QVERIFY(sim.open());
    QSerialPort port;
    PortReconnector reconnector(&port);
    reconnector.setInterval(20);
    QSignalSpy reconnected(&reconnector, &PortReconnector::reconnected);
    reconnector.start(link);
    QVERIFY(waitUntil([&] { return reconnector.attempts() >= 2; }));
    reconnector.stop();
    QVERIFY(!reconnector.isWaiting());
    const int attempts = reconnector.attempts();

    QVERIFY(pointLink(link, sim.slavePath()));
    QTest::qWait(200);
    QCOMPARE(reconnector.attempts(), attempts);
    QVERIFY(reconnected.isEmpty());
    QVERIFY(!port.isOpen());

    // Stopped before the first attempt: none is made.
    QFile::remove(link);
    reconnector.start(link);
    reconnector.stop();
    QTest::qWait(50);
    QCOMPARE(reconnector.attempts(), 0);
}

void TestPortReconnector::givesUpAfterTheTimeout()
{
    QSerialPort port;
    PortReconnector reconnector(&port);
    reconnector.setInterval(50);
    QSignalSpy gaveUp(&reconnector, &PortReconnector::gaveUp);
    QElapsedTimer clock;
    clock.start();
    reconnector.start(link, 400);
    QVERIFY(gaveUp.wait(10000));
    // Not before the timeout (a busy machine can only delay it), and not
    // much after it; the wait it reports lies within the same bounds.
    const qint64 elapsed = clock.elapsed();
    const qint64 reported = gaveUp.first().first().toLongLong();
    QVERIFY2(elapsed >= 400 && elapsed <= 400 + 2000, qPrintable(QString::number(elapsed)));
    QVERIFY2(reported >= 400 && reported <= elapsed, qPrintable(QString::number(reported)));
    QVERIFY(!reconnector.isWaiting());
    const int attempts = reconnector.attempts();
    QTest::qWait(150);
    QCOMPARE(reconnector.attempts(), attempts);
}

QTEST_GUILESS_MAIN(TestPortReconnector)
#include "tst_portreconnector.moc"
