// The request tracker without a port: a request goes out again when its
// reply is overdue or comes damaged, as often as the retries allow, and then
// the wait ends with a text that says what was missing and how often it was
// asked for; a reply that moves the deadline on keeps the time-out away.
// The replies a line owes: counted per request, paid by any reply but a
// stream's, given up once overdue.
#include "core/framer.h"
#include "core/protocol.h"
#include "core/requesttracker.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace ldm;

Q_DECLARE_METATYPE(ldm::FrameDrop)

namespace {

QByteArray writeFrame(quint16 reg, quint16 value)
{
    QByteArray frame;
    buildFrame(frame, 0, reg, quint16(0x0001), value);
    return frame;
}

QByteArray readFrame(quint16 reg)
{
    QByteArray frame;
    buildFrame(frame, READ_FLAG, reg);
    return frame;
}

// A reply frame of `reg` as the framer reports it when it drops it.
QByteArray replyOf(quint16 reg)
{
    return buildReply(FRAME_HEADER, 0, reg, 1, QByteArray(reg == REG_DISTANCE ? 6 : 2, '\0'));
}

const QByteArray measureFrame = writeFrame(REG_MEASURE, SingleAuto);
const QByteArray offsetFrame = writeFrame(REG_OFFSET, 7);

} // namespace

class TestRequestTracker : public QObject
{
    Q_OBJECT

private slots:
    void timeOut_data();
    void timeOut();
    void damagedReply_data();
    void damagedReply();
    void damagedReplyStillKept_data();
    void damagedReplyStillKept();
    void retriesAreShared();
    void resentRequestGetsAFreshDeadline();
    void streamMovesTheDeadline();
    void driverStopsWhileSending();
    void repliesOwed_data();
    void repliesOwed();
    void owedUntilOverdue_data();
    void owedUntilOverdue();
};

// ---- no reply ----------------------------------------------------------------------------

void TestRequestTracker::timeOut_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("resendable"); // false: expect() after sending it by hand
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("text");

    QTest::newRow("reading, 2 retries") << measureFrame << true << 2 << "reading" << QString()
                                        << QStringLiteral("no reading within 40 ms, sent 3 times");
    QTest::newRow("SET OFFSET, no retries") << offsetFrame << true << 0 << "reply to SET OFFSET" << QString()
                                            << QStringLiteral("no reply to SET OFFSET within 40 ms");
    QTest::newRow("start byte with a hint")
        << QByteArray(1, char(CMD_INIT)) << true << 1 << "address answer to the start byte 0x55"
        << QStringLiteral(" (is the module on this port?)")
        << QStringLiteral("no address answer to the start byte 0x55 within 40 ms, sent 2 times (is the module on "
                          "this port?)");
    QTest::newRow("bytes typed by hand: sent once") << readFrame(REG_VERSION) << false << 2
                                                    << "reply to the raw command" << QString()
                                                    << QStringLiteral("no reply to the raw command within 40 ms");
}

void TestRequestTracker::timeOut()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, resendable);
    QFETCH(int, retries);
    QFETCH(QString, what);
    QFETCH(QString, hint);
    QFETCH(QString, text);

    RequestTracker tracker;
    tracker.setRetries(retries);
    QSignalSpy sent(&tracker, &RequestTracker::sendFrame);
    QSignalSpy resending(&tracker, &RequestTracker::resending);
    QSignalSpy timedOut(&tracker, &RequestTracker::timedOut);
    if (resendable) {
        tracker.request(frame, 40, what, hint);
        QCOMPARE(sent.size(), 1);
    } else {
        tracker.expect(40, what, hint);
    }
    QVERIFY(tracker.isWaiting());
    QVERIFY(timedOut.wait(5000));
    QCOMPARE(timedOut.size(), 1);
    QCOMPARE(timedOut.constFirst().at(0).toString(), text);
    QVERIFY(!tracker.isWaiting());

    const int times = resendable ? 1 + retries : 0;
    QCOMPARE(sent.size(), times);
    for (const QList<QVariant> &args : std::as_const(sent))
        QCOMPARE(args.at(0).toByteArray(), frame);
    QCOMPARE(tracker.attempts(), qMax(1, times));
    QCOMPARE(tracker.resends(), quint64(qMax(0, times - 1)));
    QCOMPARE(resending.size(), qMax(0, times - 1));
    if (!resending.isEmpty())
        QCOMPARE(resending.constLast().at(0).toString(),
                 QStringLiteral("no %1 within 40 ms: sending the request again (retry %2 of %2)").arg(what).arg(retries));
    // Nothing more after the end.
    QTest::qWait(100);
    QCOMPARE(timedOut.size(), 1);
    QCOMPARE(sent.size(), times);
}

// ---- a damaged reply ---------------------------------------------------------------------

void TestRequestTracker::damagedReply_data()
{
    QTest::addColumn<QByteArray>("frame");   // the request; empty: expect() only
    QTest::addColumn<bool>("resendable");
    QTest::addColumn<QByteArray>("dropped"); // the frame the framer dropped
    QTest::addColumn<ldm::FrameDrop>("why");
    QTest::addColumn<bool>("resent");

    using D = FrameDrop;
    QTest::newRow("reading: a distance with a bad checksum") << measureFrame << true << replyOf(REG_DISTANCE)
                                                             << D::BadChecksum << true;
    QTest::newRow("reading: a status with a bad checksum") << measureFrame << true << replyOf(REG_STATUS)
                                                           << D::BadChecksum << true;
    QTest::newRow("SET OFFSET: its echo with a bad checksum") << offsetFrame << true << replyOf(REG_OFFSET)
                                                              << D::BadChecksum << true;
    QTest::newRow("SET OFFSET: a status with a bad checksum") << offsetFrame << true << replyOf(REG_STATUS)
                                                              << D::BadChecksum << true;
    QTest::newRow("READ VERSION: its reply with a bad checksum")
        << readFrame(REG_VERSION) << true << replyOf(REG_VERSION) << D::BadChecksum << true;
    QTest::newRow("console-only register: no length fits") << writeFrame(REG_LASER, 1) << true << replyOf(REG_LASER)
                                                           << D::NoLengthFits << true;
    QTest::newRow("SET OFFSET: a damaged distance is not its reply")
        << offsetFrame << true << replyOf(REG_DISTANCE) << D::BadChecksum << false;
    QTest::newRow("READ VERSION: a damaged serial number is not its reply")
        << readFrame(REG_VERSION) << true << replyOf(REG_SERIAL_NUMBER) << D::BadChecksum << false;
    QTest::newRow("reading: a header before an unknown register")
        << measureFrame << true << QByteArray::fromHex("AA004242") << D::UnknownRegister << false;
    QTest::newRow("continuous measurement: sent once") << writeFrame(REG_MEASURE, ContinuousFast) << false
                                                       << replyOf(REG_DISTANCE) << D::BadChecksum << false;
    QTest::newRow("start byte: its answer is no frame") << QByteArray(1, char(CMD_INIT)) << true
                                                        << replyOf(REG_STATUS) << D::BadChecksum << false;
    QTest::newRow("waiting for a stream") << QByteArray() << false << replyOf(REG_DISTANCE) << D::BadChecksum
                                          << false;
}

void TestRequestTracker::damagedReply()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, resendable);
    QFETCH(QByteArray, dropped);
    QFETCH(FrameDrop, why);
    QFETCH(bool, resent);

    RequestTracker tracker;
    tracker.setRetries(2);
    QSignalSpy sent(&tracker, &RequestTracker::sendFrame);
    QSignalSpy resending(&tracker, &RequestTracker::resending);
    if (frame.isEmpty())
        tracker.expect(60000, QStringLiteral("reading"));
    else
        tracker.request(frame, 60000, QStringLiteral("reading"), QString(), resendable);
    const int first = int(sent.size());

    QCOMPARE(tracker.takeDroppedFrame(dropped.constData(), int(dropped.size()), why), resent);
    QCOMPARE(sent.size(), first + (resent ? 1 : 0));
    QCOMPARE(tracker.attempts(), resent ? 2 : 1);
    if (resent) {
        QCOMPARE(sent.constLast().at(0).toByteArray(), frame);
        QCOMPARE(resending.constFirst().at(0).toString(),
                 QStringLiteral("damaged reply: sending the request again (retry 1 of 2)"));
    }

    // Once the reply came, damaged frames are passed over.
    tracker.stop();
    QVERIFY(!tracker.takeDroppedFrame(dropped.constData(), int(dropped.size()), why));
    QCOMPARE(sent.size(), first + (resent ? 1 : 0));
}

// A console-only register's reply has no fixed length: the framer keeps a
// damaged one, waiting for more bytes, which do not come until the request
// is sent again.
void TestRequestTracker::damagedReplyStillKept_data()
{
    QTest::addColumn<QByteArray>("frame"); // the request
    QTest::addColumn<QByteArray>("kept");  // what the framer keeps after the read
    QTest::addColumn<bool>("resent");

    QByteArray damagedEcho = offsetFrame;
    damagedEcho[8] = char(damagedEcho.at(8) + 1);
    QByteArray damagedLaser = writeFrame(REG_LASER, 1);
    damagedLaser[8] = char(damagedLaser.at(8) ^ 0x10);
    QTest::newRow("SET OFFSET: its echo, 9 bytes with a bad checksum") << offsetFrame << damagedEcho << true;
    QTest::newRow("LASER ON: its echo, 9 bytes with a bad checksum") << writeFrame(REG_LASER, 1) << damagedLaser
                                                                     << true;
    QTest::newRow("SET OFFSET: 10 bytes kept") << offsetFrame << damagedEcho + QByteArray(1, '\x01') << true;
    QTest::newRow("SET OFFSET: 8 bytes, still coming") << offsetFrame << offsetFrame.left(8) << false;
    QTest::newRow("reading: a kept SET OFFSET echo is not its reply") << measureFrame << damagedEcho << false;
    QTest::newRow("SET OFFSET: no frame start") << offsetFrame << QByteArray(1, '\x00') + damagedEcho.mid(1)
                                                << false;
}

void TestRequestTracker::damagedReplyStillKept()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, kept);
    QFETCH(bool, resent);

    RequestTracker tracker;
    tracker.setRetries(2);
    QSignalSpy sent(&tracker, &RequestTracker::sendFrame);
    tracker.request(frame, 60000, QStringLiteral("reply to SET OFFSET"));
    QCOMPARE(tracker.takeUnfinishedReply(kept), resent);
    QCOMPARE(sent.size(), resent ? 2 : 1);
    // Kept still after the next read: not asked for twice.
    QVERIFY(!tracker.takeUnfinishedReply(kept));
    QCOMPARE(sent.size(), resent ? 2 : 1);
    if (!resent)
        return;
    // The answer to the request sent again comes in behind the kept bytes:
    // the framer drops them now, and that is no reason to ask again.
    QVERIFY(!tracker.takeDroppedFrame(kept.constData(), int(kept.size()), FrameDrop::NoLengthFits));
    QCOMPARE(sent.size(), 2);
    // A later damaged answer is asked for again, as any.
    QVERIFY(tracker.takeDroppedFrame(kept.constData(), int(kept.size()), FrameDrop::NoLengthFits));
    QCOMPARE(sent.size(), 3);
}

// Damaged replies and time-outs draw on the same retries.
void TestRequestTracker::retriesAreShared()
{
    RequestTracker tracker;
    tracker.setRetries(2);
    QSignalSpy sent(&tracker, &RequestTracker::sendFrame);
    QSignalSpy timedOut(&tracker, &RequestTracker::timedOut);
    const QByteArray damaged = replyOf(REG_DISTANCE);
    tracker.request(measureFrame, 40, QStringLiteral("reading"));
    QVERIFY(tracker.takeDroppedFrame(damaged.constData(), int(damaged.size()), FrameDrop::BadChecksum));
    QVERIFY(tracker.takeDroppedFrame(damaged.constData(), int(damaged.size()), FrameDrop::BadChecksum));
    QVERIFY(!tracker.takeDroppedFrame(damaged.constData(), int(damaged.size()), FrameDrop::BadChecksum));
    QCOMPARE(sent.size(), 3);
    QVERIFY(timedOut.wait(5000));
    QCOMPARE(timedOut.constFirst().at(0).toString(), QStringLiteral("no reading within 40 ms, sent 3 times"));
    QCOMPARE(sent.size(), 3);
    QCOMPARE(tracker.resends(), quint64(2));

    // The next request starts with its own retries; the count goes on.
    tracker.request(offsetFrame, 40, QStringLiteral("reply to SET OFFSET"));
    QVERIFY(tracker.takeDroppedFrame(damaged.constData(), int(damaged.size()), FrameDrop::BadChecksum) == false);
    const QByteArray status = replyOf(REG_STATUS);
    QVERIFY(tracker.takeDroppedFrame(status.constData(), int(status.size()), FrameDrop::BadChecksum));
    QCOMPARE(tracker.attempts(), 2);
    QCOMPARE(tracker.resends(), quint64(3));
}

// A request sent again waits its whole time-out anew.
void TestRequestTracker::resentRequestGetsAFreshDeadline()
{
    RequestTracker tracker;
    tracker.setRetries(1);
    QSignalSpy timedOut(&tracker, &RequestTracker::timedOut);
    QElapsedTimer clock;
    clock.start();
    tracker.request(measureFrame, 300, QStringLiteral("reading"));
    QTest::qWait(200);
    const QByteArray damaged = replyOf(REG_DISTANCE);
    const qint64 resentAt = clock.elapsed();
    QVERIFY(tracker.takeDroppedFrame(damaged.constData(), int(damaged.size()), FrameDrop::BadChecksum));
    QVERIFY(timedOut.wait(10000));
    const qint64 waited = clock.elapsed() - resentAt;
    QVERIFY2(waited >= 290, qPrintable(QString::number(waited)));
    QVERIFY2(waited < 5000, qPrintable(QString::number(waited)));
    QCOMPARE(timedOut.constFirst().at(0).toString(), QStringLiteral("no reading within 300 ms, sent 2 times"));
}

// Each reading of a stream waits for the next one: no time-out while they
// keep coming, one once they stop.
void TestRequestTracker::streamMovesTheDeadline()
{
    RequestTracker tracker;
    QSignalSpy timedOut(&tracker, &RequestTracker::timedOut);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 8; ++i) {
        tracker.expect(150, QStringLiteral("reading"));
        QTest::qWait(50);
    }
    QCOMPARE(timedOut.size(), 0);
    const qint64 lastAt = clock.elapsed() - 50;
    QVERIFY(timedOut.wait(10000));
    const qint64 waited = clock.elapsed() - lastAt;
    QVERIFY2(waited >= 140, qPrintable(QString::number(waited)));
    QVERIFY2(waited < 5000, qPrintable(QString::number(waited)));
    QCOMPARE(timedOut.constFirst().at(0).toString(), QStringLiteral("no reading within 150 ms"));
}

// A driver whose write fails stops the tracker from its sendFrame handler:
// nothing is sent again and no time-out follows.
void TestRequestTracker::driverStopsWhileSending()
{
    RequestTracker tracker;
    tracker.setRetries(3);
    QSignalSpy timedOut(&tracker, &RequestTracker::timedOut);
    int sends = 0;
    connect(&tracker, &RequestTracker::sendFrame, &tracker, [&] {
        if (++sends == 2)
            tracker.stop();
    });
    tracker.request(measureFrame, 30, QStringLiteral("reading"));
    const QByteArray damaged = replyOf(REG_STATUS);
    QVERIFY(tracker.takeDroppedFrame(damaged.constData(), int(damaged.size()), FrameDrop::BadChecksum));
    QVERIFY(!tracker.isWaiting());
    QTest::qWait(150);
    QCOMPARE(sends, 2);
    QCOMPARE(timedOut.size(), 0);
}

QTEST_GUILESS_MAIN(TestRequestTracker)
// ---- replies owed ----------------------------------------------------------------------------

namespace {
// What the window sends and hears, by name: "offset" (SET OFFSET), "read"
// (READ VERSION), "single", "continuous", "init", "exit"; replies "status",
// "distance", "echo" (of SET OFFSET), "version".
void play(AwaitedReplies &line, const QString &script)
{
    for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        Reply reply;
        if (step == QLatin1String("offset"))
            line.sent(offsetFrame);
        else if (step == QLatin1String("read"))
            line.sent(readFrame(REG_VERSION));
        else if (step == QLatin1String("single"))
            line.sent(measureFrame);
        else if (step == QLatin1String("continuous"))
            line.sent(writeFrame(REG_MEASURE, ContinuousFast));
        else if (step == QLatin1String("init"))
            line.sent(QByteArray(1, char(CMD_INIT)));
        else if (step == QLatin1String("exit"))
            line.sent(QByteArray(1, char(CMD_EXIT_CONTINUOUS)));
        else if (step == QLatin1String("status"))
            reply.kind = Reply::Status;
        else if (step == QLatin1String("distance"))
            reply.kind = Reply::Distance;
        else if (step == QLatin1String("echo"))
            reply.reg = REG_OFFSET;
        else if (step == QLatin1String("version"))
            reply.kind = Reply::Version;
        else
            QFAIL(qPrintable(step));
        if (reply.kind != Reply::None || reply.reg != 0)
            line.received(reply);
    }
}
} // namespace

void TestRequestTracker::repliesOwed_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("owed");
    QTest::newRow("nothing sent") << "" << 0;
    QTest::newRow("SET OFFSET, no reply yet") << "offset" << 1;
    QTest::newRow("SET OFFSET answered by its echo") << "offset echo" << 0;
    QTest::newRow("SET OFFSET answered by the status 0x0000") << "offset status" << 0;
    QTest::newRow("three requests, two replies") << "offset read single status version" << 1;
    QTest::newRow("a reading, its distance") << "single distance" << 0;
    QTest::newRow("a reply to nothing is no credit") << "status distance offset" << 1;
    QTest::newRow("the start and the exit byte owe nothing") << "init exit" << 0;
    QTest::newRow("a continuous measurement owes nothing") << "continuous" << 0;
    QTest::newRow("a stream pays nothing") << "continuous offset distance status distance" << 1;
    QTest::newRow("a stream pays nothing, other replies do") << "continuous offset distance echo" << 0;
    QTest::newRow("after the exit byte a distance pays") << "continuous exit single distance" << 0;
}

void TestRequestTracker::repliesOwed()
{
    QFETCH(QString, script);
    QFETCH(int, owed);
    AwaitedReplies line;
    play(line, script);
    QCOMPARE(line.owed(), owed);
    QCOMPARE(line.isQuiet(), owed == 0);
    QCOMPARE(line.remainingMs() > 0, owed > 0);
    line.clear();
    QVERIFY(line.isQuiet());
}

// What is owed is given up once the last reply is overdue: the time-out
// after the request, plus the measuring time of a single measurement, each
// after the measurements owed before it.
void TestRequestTracker::owedUntilOverdue_data()
{
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("overdueMs"); // after the first frame
    const int t = 200;
    QTest::newRow("SET OFFSET: the time-out") << QList<QByteArray>{offsetFrame} << t;
    QTest::newRow("a slow reading: the time-out and 800 ms")
        << QList<QByteArray>{writeFrame(REG_MEASURE, SingleSlow)} << t + 800;
    QTest::newRow("two slow readings: one after the other")
        << QList<QByteArray>{writeFrame(REG_MEASURE, SingleSlow), writeFrame(REG_MEASURE, SingleSlow)} << t + 1600;
    QTest::newRow("SET OFFSET after a fast reading: the reading's")
        << QList<QByteArray>{writeFrame(REG_MEASURE, SingleFast), offsetFrame} << t + 100;
}

void TestRequestTracker::owedUntilOverdue()
{
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, overdueMs);
    AwaitedReplies line;
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray &frame : std::as_const(frames))
        line.sent(frame, 200);
    const int remaining = line.remainingMs();
    QVERIFY2(remaining <= overdueMs && remaining > overdueMs - 50, qPrintable(QString::number(remaining)));
    QCOMPARE(line.owed(), frames.size());
    QTRY_VERIFY_WITH_TIMEOUT(line.isQuiet(), overdueMs + 1000);
    QVERIFY2(clock.elapsed() >= overdueMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(line.remainingMs(), 0);
    // Given up: the next request owes one reply, not one more.
    line.sent(offsetFrame, 200);
    QCOMPARE(line.owed(), 1);
    Reply status;
    status.kind = Reply::Status;
    line.received(status);
    QVERIFY(line.isQuiet());
}

#include "tst_requesttracker.moc"
