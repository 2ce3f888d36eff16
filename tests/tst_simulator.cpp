// The simulated module, exercised through a real QSerialPort on the slave side
// of its pseudo-terminal, and the ldm-sim program run as a process.
#include "core/framer.h"
#include "core/protocol.h"
#include "sim/modulesimulator.h"
#include "support/simhelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

using namespace ldm;

namespace {

// Drives the simulated module over its pseudo-terminal in two ways: in process, where a test
// builds Options, opens a ModuleSimulator and connects a Client to its slavePath(), and as the
// program named by LDM_SIM_BIN, watched through its output, exit code and link. Requests go out as
// bytes, and what the client collected is compared with frames written out by hand or built here,
// and with the simulator's own records and counters. A silence is proved by what follows it: a
// later request's answer must be the next thing to arrive. The simulator must be open before the
// client connects, as opening creates the path.
QByteArray hex(const char *text)
{
    // QByteArray::fromHex skips characters that are not hex digits, so the spaces between the
    // bytes in the frames below do no harm.
    return QByteArray::fromHex(QByteArray(text));
}

QByteArray cat(const QList<QByteArray> &parts)
{
    QByteArray all;
    for (const QByteArray &p : parts)
        all.append(p);
    return all;
}

// A plain serial client on the slave side, collecting what it reads.
class Client : public QObject
{
public:
    // The members are public because tests reach past the helpers: they limit the port's read
    // buffer, clear `data` alone, or trim `chunks`.
    QSerialPort port;
    QByteArray data;
    // Runs on across exchange(), which clears `data` only. Its sum equals the size of `data` only
    // while both have been cleared together, as reset() does.
    QList<int> chunks; // size of each read
    QList<QSerialPort::SerialPortError> errors;
    // While set, readyRead is ignored and the bytes stay in the port's own buffer. Clearing it
    // does not fetch them; collect() has to be called for that.
    bool paused = false;

    bool open(const QString &path)
    {
        port.setPortName(path);
        port.setBaudRate(QSerialPort::Baud19200);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        // One readyRead makes at most one entry in `chunks`, so the sizes show how the bytes came
        // in and not just how many there were.
        connect(&port, &QSerialPort::readyRead, this, [this] {
            if (!paused)
                collect();
        });
        // The signal also carries NoError, which has to be left out: tests take a non-empty
        // `errors` as the sign that the terminal has gone.
        connect(&port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
            if (e == QSerialPort::NoError)
                return;
            // Recorded at once, while the port is closed by a queued call, after the port has
            // finished emitting this signal. With the port as the call's context, the call is
            // dropped if the client is destroyed first.
            errors.append(e);
            // A vanished terminal keeps reporting errors; stop listening.
            QMetaObject::invokeMethod(&port, [this] { port.close(); }, Qt::QueuedConnection);
        });
        return port.open(QIODevice::ReadWrite);
    }

    void collect()
    {
        const QByteArray chunk = port.readAll();
        // Empty reads are left out, so an entry in `chunks` is at least 1 and the tests can
        // compare the list with reply sizes directly.
        if (!chunk.isEmpty()) {
            data.append(chunk);
            chunks.append(chunk.size());
        }
    }

    void send(const QByteArray &bytes) { port.write(bytes); }

    // `bytes` is the total held in `data`, not the number still to come. A caller that has not
    // cleared `data` adds what it already holds, as chunking() does with `before`. More bytes than
    // asked for also satisfy it, so an exact check needs a comparison afterwards.
    bool waitFor(int bytes, int timeoutMs = 5000)
    {
        return waitUntil([&] { return data.size() >= bytes; }, timeoutMs);
    }

    // Sends `request` and returns what arrives once `expected` bytes are in.
    QByteArray exchange(const QByteArray &request, int expected)
    {
        // Cleared before sending, so a late reply to an earlier request lands in front of the new
        // one and spoils the caller's comparison. On a timeout the bytes received so far are
        // returned, and the comparison fails on those.
        data.clear();
        send(request);
        // With `expected` 0 there is no wait and the result is empty, since no event has run since
        // the clear. Such a call only sends the request; that it stays unanswered is shown by the
        // next exchange or by expectQuiet().
        if (expected > 0)
            waitFor(expected);
        return data;
    }

    void reset()
    {
        // Both go together, so that the chunk sizes again add up to what `data` holds.
        data.clear();
        chunks.clear();
    }
};

// All replies in `stream`, cut by the shared receive framer.
QList<QByteArray> framesOf(QByteArray stream, FramerStats *stats = nullptr)
{
    // `stream` is a copy, so the caller's bytes are left as they were whatever the framer takes
    // out. The frames are copied too and outlast the buffer they were cut from. `stats` may be
    // null when only the frames matter.
    QList<QByteArray> frames;
    takeReplies(stream, [&](const char *f, int n) { frames.append(QByteArray(f, n)); }, stats);
    return frames;
}

// The last byte of a frame is the low byte of the sum of those between the header and it: 0x80 +
// 0x00 + 0x0C = 0x8C. The 0x80 marks a read and is added to the address, here 0.
const QByteArray readVersion = hex("AA 80 00 0C 8C");
// Nine bytes: header, address, two of register, two of count, two of payload and the checksum 0x0C
// + 0x01 + 0x01 + 0x02 = 0x10. Other tests use 9 as the length of this reply.
const QByteArray versionReply = hex("AA 00 00 0C 00 01 01 02 10");
const QByteArray singleAuto = hex("AA 00 00 20 00 01 00 00 21");

QByteArray measureRequest(int address, MeasureMode mode)
{
    // A write of one word, the mode, to the measure register. The mode is not checked here, which
    // lets exchanges_data() build a request with mode 3.
    QByteArray frame;
    buildFrame(frame, address, REG_MEASURE, quint16(1), quint16(mode));
    return frame;
}

QByteArray readRequest(int address, quint16 reg)
{
    // A read has no count or payload, so it is five bytes long. The flag shares a byte with the
    // address: 0x7E becomes 0xFE, and 0x05 becomes 0x85.
    QByteArray frame;
    buildFrame(frame, address | READ_FLAG, reg);
    return frame;
}

QByteArray writeRequest(int address, quint16 reg, quint16 value)
{
    // The count is fixed at one word, and the same layout serves the address, offset and laser
    // registers.
    QByteArray frame;
    buildFrame(frame, address, reg, quint16(1), value);
    return frame;
}

QByteArray word(quint16 value)
{
    // High byte first, as the frames carry it: 300 is 0x012C and gives 01 2C.
    return QByteArray(1, char(value >> 8)) + QByteArray(1, char(value & 0xFF));
}

// The replies of the module at `address` with serial number `serial`, of
// quickOptions().
QByteArray versionReplyOf(int address)
{
    // For address 0 this is the same frame as versionReply.
    return buildReply(FRAME_HEADER, address, REG_VERSION, 1, word(0x0102));
}

QByteArray serialReplyOf(int address, quint32 serial)
{
    // The high word goes first and the cast to quint16 keeps the low one: 0x20240001 gives 20 24
    // 00 01. With four bytes of payload the reply is 11 long.
    return buildReply(FRAME_HEADER, address, REG_SERIAL_NUMBER, 1, word(quint16(serial >> 16)) + word(quint16(serial)));
}

QByteArray distanceReplyOf(int address, qint32 mm)
{
    // The distance is a signed 32-bit number, sent as two words. The cast to quint32 before the
    // shift keeps a negative value's bits: -766 gives FF FF FD 02. A fixed quality of 300 follows,
    // which makes the 13 bytes that the waits for readings count in.
    return buildReply(FRAME_HEADER, address, REG_DISTANCE, 1,
                      word(quint16(quint32(mm) >> 16)) + word(quint16(mm)) + word(300));
}

// Three modules on one line: 0x01 at 1000 mm, 0x02 at 2500 mm, 0x05 at 700 mm.
ModuleSimulator::Options busOptions()
{
    ModuleSimulator::Options o = quickOptions();
    // The order here is the index used by sim.module(): 0 for 0x01, 1 for 0x02, 2 for 0x05. It
    // also decides the serial numbers, firstSerial plus the index, which stay with a module when
    // its address changes.
    o.bus = {{0x01, 1000, -1}, {0x02, 2500, -1}, {0x05, 700, -1}};
    return o;
}

// The serial number of a simulator with one module, and of the first on a bus. It is how tests
// tell which module answered after an address has been moved or shared.
const quint32 firstSerial = 0x20240001;

} // namespace

// The slots build their own simulator, client or process, so a test leaves no state for the next.
// expectQuiet() and syncOnVersion() are plain private methods, which Qt Test does not run as
// tests.
class TestSimulator : public QObject
{
    Q_OBJECT

private:
    // Two address probes in a row answer only with the address: nothing else
    // (a stray reply to an ignored request, say) is on its way.
    void expectQuiet(Client &client, int address)
    {
        // The second probe goes out only after the first is answered, which gives a late reply
        // time to show up among the two bytes. The probes leave traces that callers allow for: two
        // more bytes in sim.received() and two more entries in client.chunks. A failed check
        // returns from this helper only, though the test is still marked as failed.
        client.data.clear();
        client.send(QByteArray(1, char(CMD_INIT)));
        QVERIFY(client.waitFor(1));
        client.send(QByteArray(1, char(CMD_INIT)));
        QVERIFY(client.waitFor(2));
        QCOMPARE(client.data, QByteArray(2, char(address)));
    }

    // Reads the version and returns everything received up to and including
    // its reply (the version frame is unique among this module's replies).
    QByteArray syncOnVersion(Client &client, const QByteArray &reply = versionReply,
                             const QByteArray &request = readVersion)
    {
        // `data` is not cleared here, so a stream already collected is returned with the version
        // reply at its end. A caller that wants to see the reply alone clears `data` first.
        client.send(request);
        // QVERIFY contains a plain `return;`, which does not compile in a function returning a
        // value, so it gets a lambda of its own. On a timeout the test is marked as failed and the
        // bytes so far are still returned.
        [&] { QVERIFY(waitUntil([&] { return client.data.endsWith(reply); }, 5000)); }();
        return client.data;
    }

private slots:
    void exchanges_data();
    void exchanges();
    void continuousStopsOnExit_data();
    void continuousStopsOnExit();
    void measureRequestEndsContinuous();
    void zeroIntervalStreamsUnderBackPressure();
    void singleMeasurementsQueueInOrder();
    void measuringTakesTheModesTime_data();
    void measuringTakesTheModesTime();
    void unfinishedFrameTimesOut();
    void distanceSequence_data();
    void distanceSequence();
    void noiseStaysWithinBoundsAndIsSeeded();
    void signalQualityFallsWithDistance();
    void chunking_data();
    void chunking();
    void randomChunkingIsReproducible();
    void garbage_data();
    void garbage();
    void corruption_data();
    void corruption();
    void corruptionCanSpareFrameStarts();
    void hangupAfterReplies_data();
    void hangupAfterReplies();
    void hangUpAndReopen();
    void clientsMayReconnect();
    void replugComesBackAsAfterPowerOn();
    void scriptedOutput();
    void recording();
    void program_data();
    void program();
    void programVersion();
    void programRejectsBadOptions_data();
    void programRejectsBadOptions();
    void programReplugs();
    void programEndsWhenItCannotPrintThePath_data();
    void programEndsWhenItCannotPrintThePath();

    void collideOnWire_data();
    void collideOnWire();
    void busModulesAnswerOnlyTheirAddress_data();
    void busModulesAnswerOnlyTheirAddress();
    void busStartByteCollides();
    void busCollisionIsSeeded();
    void busSetAddressMovesOneModule();
    void busDuplicateAddressesCollide();
    void busDroppedModuleFallsSilent_data();
    void busDroppedModuleFallsSilent();
    void busContinuousStreamsFromOneModule();
    void programBus();
    void programRejectsBadBusOptions_data();
    void programRejectsBadBusOptions();
};

void TestSimulator::exchanges_data()
{
    QTest::addColumn<ModuleSimulator::Options>("options");
    // Request i is answered by reply i. An empty reply stands for silence, and one request may
    // hold several frames, its reply then being the answers joined together.
    QTest::addColumn<QByteArrayList>("requests");
    QTest::addColumn<QByteArrayList>("replies");
    // The address the module must answer with once the row's requests are done. It differs from
    // the starting address only in the row that changes it with success.
    QTest::addColumn<int>("finalAddress");

    const ModuleSimulator::Options o = quickOptions();
    ModuleSimulator::Options at7e = o;
    at7e.address = 0x7E;
    ModuleSimulator::Options altHeader = o;
    altHeader.header = FRAME_HEADER_ALT;
    ModuleSimulator::Options headerBytes = o;
    // 0xAA and 0xEE are the two bytes that may start a frame. As a distance of 170 mm and a
    // quality of 238 they turn up inside the payload.
    headerBytes.distanceMm = 0xAA;
    headerBytes.signalQuality = 0xEE;
    ModuleSimulator::Options far = o;
    far.distanceMm = 50000;
    ModuleSimulator::Options near = o;
    near.distanceMm = 10;
    ModuleSimulator::Options laserOff = o;
    laserOff.laserOn = false;
    ModuleSimulator::Options offsetStatus = o;
    offsetStatus.offsetReplyStatus = true;

    // A status frame: register 0 with one word, here 0x0081. The checksum is 0x01 + 0x81 = 0x82.
    const QByteArray statusInvalid = hex("AA 00 00 00 00 01 00 81 82");
    // 1234 is 0x04D2 and the quality 300 is 0x012C. The bytes add up to 0x126, so the checksum is
    // 0x26.
    const QByteArray distance1234 = hex("AA 00 00 22 00 01 00 00 04 D2 01 2C 26");

    QTest::newRow("init answers the address") << o << QByteArrayList{hex("55")} << QByteArrayList{hex("00")} << 0;
    QTest::newRow("init at address 0x7E") << at7e << QByteArrayList{hex("55")} << QByteArrayList{hex("7E")} << 0x7E;
    QTest::newRow("read version") << o << QByteArrayList{readVersion} << QByteArrayList{versionReply} << 0;
    QTest::newRow("read serial number")
        << o << QByteArrayList{hex("AA 80 00 0E 8E")} << QByteArrayList{hex("AA 00 00 0E 00 01 20 24 00 01 54")} << 0;
    // It is the request's sum that wraps: 0xFE + 0x0E = 0x10C, of which 0x0C is kept. The reply's
    // adds up to 0xD2 and fits.
    QTest::newRow("read serial number at 0x7E, checksum wraps")
        << at7e << QByteArrayList{hex("AA FE 00 0E 0C")}
        << QByteArrayList{hex("AA 7E 00 0E 00 01 20 24 00 01 D2")} << 0x7E;
    QTest::newRow("read address")
        << o << QByteArrayList{hex("AA 80 00 10 90")} << QByteArrayList{hex("AA 00 00 10 00 01 00 00 11")} << 0;
    QTest::newRow("laser on is echoed")
        << o << QByteArrayList{hex("AA 00 01 BE 00 01 00 01 C1")} << QByteArrayList{hex("AA 00 01 BE 00 01 00 01 C1")}
        << 0;
    QTest::newRow("laser off is echoed")
        << o << QByteArrayList{hex("AA 00 01 BE 00 01 00 00 C0")} << QByteArrayList{hex("AA 00 01 BE 00 01 00 00 C0")}
        << 0;
    QTest::newRow("single auto")
        << o << QByteArrayList{singleAuto} << QByteArrayList{distance1234} << 0;
    QTest::newRow("single slow")
        << o << QByteArrayList{measureRequest(0, SingleSlow)} << QByteArrayList{distance1234} << 0;
    QTest::newRow("single fast")
        << o << QByteArrayList{measureRequest(0, SingleFast)} << QByteArrayList{distance1234} << 0;
    // -5 travels as 0xFFFB. The next reading shows that it is added to the distance: 1234 - 5 =
    // 1229, or 0x04CD.
    QTest::newRow("offset -5 is echoed and applied")
        << o << QByteArrayList{hex("AA 00 00 12 00 01 FF FB 0D"), singleAuto}
        << QByteArrayList{hex("AA 00 00 12 00 01 FF FB 0D"), hex("AA 00 00 22 00 01 00 00 04 CD 01 2C 21")} << 0;
    // 1234 - 2000 = -766, which is FF FF FD 02 in the four distance bytes. The read at the end
    // gives back the stored 0xF830, unchanged by measuring.
    QTest::newRow("offset -2000 makes the distance negative")
        << o << QByteArrayList{hex("AA 00 00 12 00 01 F8 30 3B"), singleAuto, hex("AA 80 00 12 92")}
        << QByteArrayList{hex("AA 00 00 12 00 01 F8 30 3B"), hex("AA 00 00 22 00 01 FF FF FD 02 01 2C 4D"),
                          hex("AA 00 00 12 00 01 F8 30 3B")}
        << 0;
    // Here the write is confirmed by a status frame in place of the echo, so the reply does not
    // carry the value. The reading and the read of the register show that it was taken.
    QTest::newRow("offset -5 confirmed with the status 0x0000, and applied")
        << offsetStatus << QByteArrayList{hex("AA 00 00 12 00 01 FF FB 0D"), singleAuto, hex("AA 80 00 12 92")}
        << QByteArrayList{hex("AA 00 00 00 00 01 00 00 01"), hex("AA 00 00 22 00 01 00 00 04 CD 01 2C 21"),
                          hex("AA 00 00 12 00 01 FF FB 0D")}
        << 0;
    QTest::newRow("offset -128")
        << o << QByteArrayList{hex("AA 00 00 12 00 01 FF 80 92")} << QByteArrayList{hex("AA 00 00 12 00 01 FF 80 92")}
        << 0;
    QTest::newRow("replies with header 0xEE")
        << altHeader << QByteArrayList{readVersion} << QByteArrayList{hex("EE 00 00 0C 00 01 01 02 10")} << 0;
    // The payload has no escaping, so a receiver that looks for a new frame at these bytes would
    // cut the reply in two. The checksum is the low byte of 0x22 + 0x01 + 0xAA + 0xEE = 0x1BB.
    QTest::newRow("frame start bytes inside the payload are sent as they are")
        << headerBytes << QByteArrayList{singleAuto}
        << QByteArrayList{hex("AA 00 00 22 00 01 00 00 00 AA 00 EE BB")} << 0;
    // The change is confirmed from the old address, and the module then answers at 5 only. The two
    // requests to address 0 come back empty at once; a reply to either would get in front of the
    // last reading and spoil its comparison.
    QTest::newRow("address change takes effect")
        << o
        << QByteArrayList{hex("AA 00 00 10 00 01 00 05 16"), hex("AA 85 00 0C 91"), readVersion, singleAuto,
                          measureRequest(5, SingleAuto)}
        << QByteArrayList{hex("AA 00 00 10 00 01 00 05 16"), hex("AA 05 00 0C 00 01 01 02 15"), QByteArray(),
                          QByteArray(), hex("AA 05 00 22 00 01 00 00 04 D2 01 2C 2B")}
        << 5;
    // The checksum is right, 0x10 + 0x01 + 0x7F = 0x90, so it is the value that is refused. The
    // final address 0 shows that nothing was stored.
    QTest::newRow("address above 0x7E is refused")
        << o << QByteArrayList{hex("AA 00 00 10 00 01 00 7F 90")} << QByteArrayList{statusInvalid} << 0;
    QTest::newRow("wrong checksum on a read") << o << QByteArrayList{hex("AA 80 00 0C 8D")}
                                              << QByteArrayList{statusInvalid} << 0;
    QTest::newRow("wrong checksum on a write")
        << o << QByteArrayList{hex("AA 00 00 20 00 01 00 00 22")} << QByteArrayList{statusInvalid} << 0;
    // The right checksum would be 0x22. A module answers a damaged frame only when the address in
    // it is its own; on a shared line, others replying too would collide.
    QTest::newRow("wrong checksum for another address is ignored")
        << o << QByteArrayList{hex("AA 01 00 20 00 01 00 00 21")} << QByteArrayList{QByteArray()} << 0;
    QTest::newRow("write for another address is ignored")
        << o << QByteArrayList{hex("AA 01 00 20 00 01 00 00 22"), hex("AA 01 01 BE 00 01 00 00 C1")}
        << QByteArrayList{QByteArray(), QByteArray()} << 0;
    QTest::newRow("read for another address is ignored")
        << o << QByteArrayList{hex("AA 81 00 0C 8D")} << QByteArrayList{QByteArray()} << 0;
    // The frame itself is sound, yet a mode with no meaning gets the same status as a wrong
    // checksum.
    QTest::newRow("unknown measure mode") << o << QByteArrayList{measureRequest(0, MeasureMode(3))}
                                          << QByteArrayList{statusInvalid} << 0;
    // The checksum 0x80 + 0x40 = 0xC0 is right, so the silence is due to the register. This
    // differs from a bad value in a known register, which is refused with a status.
    QTest::newRow("unknown register is not answered")
        << o << QByteArrayList{hex("AA 80 00 40 C0")} << QByteArrayList{QByteArray()} << 0;
    // The laser write is obeyed, and the measurement is then refused with status 8 in place of a
    // distance.
    QTest::newRow("measuring with the laser off")
        << o << QByteArrayList{hex("AA 00 01 BE 00 01 00 00 C0"), singleAuto}
        << QByteArrayList{hex("AA 00 01 BE 00 01 00 00 C0"), hex("AA 00 00 00 00 01 00 08 09")} << 0;
    QTest::newRow("laser off from the start, then on")
        << laserOff << QByteArrayList{singleAuto, hex("AA 00 01 BE 00 01 00 01 C1"), singleAuto}
        << QByteArrayList{hex("AA 00 00 00 00 01 00 08 09"), hex("AA 00 01 BE 00 01 00 01 C1"), distance1234} << 0;
    // Status 5 takes the place of the reading, at this end of the range as at the other in the
    // next row.
    QTest::newRow("target beyond the range") << far << QByteArrayList{singleAuto}
                                             << QByteArrayList{hex("AA 00 00 00 00 01 00 05 06")} << 0;
    QTest::newRow("target before the range") << near << QByteArrayList{singleAuto}
                                             << QByteArrayList{hex("AA 00 00 00 00 01 00 05 06")} << 0;
    QTest::newRow("garbage before a frame is skipped")
        << o << QByteArrayList{hex("13 37 00 FF") + readVersion} << QByteArrayList{versionReply} << 0;
    // The frame begins at the second 0xAA. If the first were taken as a start and everything read
    // after it thrown away, the request would be lost with it.
    QTest::newRow("a stray header before a frame is skipped")
        << o << QByteArrayList{hex("AA") + readVersion} << QByteArrayList{versionReply} << 0;
    // Both frames arrive in one write. The damaged one must use up its own nine bytes and no more,
    // so that the read behind it is answered as well.
    QTest::newRow("a broken frame followed by a good one")
        << o << QByteArrayList{hex("AA 00 00 20 00 01 00 00 22") + readVersion}
        << QByteArrayList{statusInvalid + versionReply} << 0;
    // The first two pieces draw no answer and must be kept until the checksum arrives in the
    // third.
    QTest::newRow("frame split across writes")
        << o << QByteArrayList{hex("AA 80"), hex("00 0C"), hex("8C")}
        << QByteArrayList{QByteArray(), QByteArray(), versionReply} << 0;
    // The length of a frame follows from its kind, so the last 0x55 is seen as a probe of its own
    // and not as part of the frame before it. The answers come in the order of the requests: 1 + 9
    // + 11 + 1 bytes.
    QTest::newRow("requests back to back in one write")
        << o << QByteArrayList{hex("55") + readVersion + hex("AA 80 00 0E 8E 55")}
        << QByteArrayList{hex("00") + versionReply + hex("AA 00 00 0E 00 01 20 24 00 01 54 00")} << 0;
    // The exit command has no answer even when there is nothing to stop, so a client can send it
    // without having to expect a reply.
    QTest::newRow("exit continuous while idle") << o << QByteArrayList{hex("58")} << QByteArrayList{QByteArray()} << 0;
}

void TestSimulator::exchanges()
{
    QFETCH(ModuleSimulator::Options, options);
    QFETCH(QByteArrayList, requests);
    QFETCH(QByteArrayList, replies);
    QFETCH(int, finalAddress);
    // The loop below indexes both lists with one counter, so a row with a missing reply must stop
    // here.
    QCOMPARE(requests.size(), replies.size());

    ModuleSimulator sim(options);
    QString error;
    QVERIFY2(sim.open(&error), qPrintable(error));
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    for (int i = 0; i < requests.size(); ++i) {
        // The requests go out one at a time, with the next sent once the expected bytes of the
        // last are in. Both sides are compared as hex text, so that a failure prints readable
        // bytes.
        const QByteArray got = client.exchange(requests.at(i), replies.at(i).size());
        QCOMPARE(bytesToHex(got), bytesToHex(replies.at(i)));
    }
    // This covers a last request that should stay unanswered, and a reply followed by something
    // extra, neither of which the loop can see.
    expectQuiet(client, finalAddress);
    QCOMPARE(sim.address(), finalAddress);
    // The two bytes at the end are the probes just sent by expectQuiet().
    QCOMPARE(sim.received(), cat(requests) + QByteArray(2, char(CMD_INIT)));
}

void TestSimulator::continuousStopsOnExit_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("continuous fast") << int(ContinuousFast);
    QTest::newRow("continuous auto") << int(ContinuousAuto);
    QTest::newRow("continuous slow") << int(ContinuousSlow);
}

void TestSimulator::continuousStopsOnExit()
{
    QFETCH(int, mode);
    ModuleSimulator::Options o = quickOptions();
    o.timeScale = 0.01; // 1, 3 and 8 ms between readings
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    QVector<qint32> sequence;
    // The values rise by one, so a lost, repeated or swapped reading shows in the comparison.
    // There are far more of them than the test waits for, as the simulator falls back to its fixed
    // target when a sequence has run out.
    for (int i = 0; i < 10000; ++i)
        sequence.append(1000 + i);
    sim.setDistanceSequence(sequence);
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    client.send(measureRequest(0, MeasureMode(mode)));
    // Five whole readings of 13 bytes, so that the stream is known to run before it is stopped.
    QVERIFY(client.waitFor(5 * 13));
    QVERIFY(sim.isContinuous());
    client.send(QByteArray(1, char(CMD_EXIT_CONTINUOUS)));
    // Nothing has been cleared since the stream began, so this holds everything from the first
    // reading to the version reply.
    const QByteArray streamed = syncOnVersion(client);
    QVERIFY(!sim.isContinuous());

    // Whatever was on its way before the exit command came in, nothing after.
    FramerStats stats;
    const QList<QByteArray> frames = framesOf(streamed, &stats);
    // No byte outside a frame: the exit command must not cut a reading short.
    QCOMPARE(stats.droppedBytes, quint64(0));
    QVector<qint32> distances;
    // The last frame is the version reply and is checked on its own below; the ones before it have
    // to be readings.
    for (int i = 0; i < frames.size() - 1; ++i) {
        const Reply r = decodeReply(frames.at(i).constData(), frames.at(i).size());
        QCOMPARE(int(r.kind), int(Reply::Distance));
        distances.append(r.distanceMm);
    }
    QCOMPARE(frames.last(), versionReply);
    QVERIFY(distances.size() >= 5);
    QCOMPARE(distances, sequence.mid(0, distances.size()));
    // The simulator's own record must agree with what came over the terminal, as other tests rely
    // on it.
    QCOMPARE(sim.sentDistances(), distances);

    // Cleared so that the version reply must be the only thing to arrive after the pause; a single
    // further reading would stand in front of it.
    client.data.clear();
    QTest::qWait(40); // five intervals of the slowest mode
    QCOMPARE(syncOnVersion(client), versionReply);
}

void TestSimulator::measureRequestEndsContinuous()
{
    ModuleSimulator::Options o = quickOptions();
    o.timeScale = 0.01;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    const QByteArray single = measureRequest(0, SingleFast);
    // The single reading is told apart by its distance, set as the request
    // comes in (before it ends the stream).
    connect(&sim, &ModuleSimulator::requestReceived, this, [&](const QByteArray &frame) {
        // The signal comes for the continuous request too, so the frame has to be compared. 777
        // cannot be mistaken for a reading of the stream, which has the fixed target of 1234.
        if (frame == single)
            sim.setDistanceSequence({777});
    });
    client.send(measureRequest(0, ContinuousFast));
    QVERIFY(client.waitFor(3 * 13));
    client.send(single);
    QVERIFY(waitUntil([&] { return sim.sentDistances().contains(777); }));
    QVERIFY(!sim.isContinuous());
    // This collects whatever was on its way. `data` is then cleared, and after 20 ms, many times
    // the interval at this scale, only the next version reply may arrive.
    syncOnVersion(client);
    client.data.clear();
    QTest::qWait(20);
    QCOMPARE(syncOnVersion(client), versionReply);
    QCOMPARE(sim.sentDistances().last(), 777);
}

void TestSimulator::zeroIntervalStreamsUnderBackPressure()
{
    ModuleSimulator::Options o = quickOptions();
    // With no pause between readings the simulator writes as fast as the terminal takes them,
    // which is what fills it.
    o.intervalFastMs = 0;
    o.timeScale = 1;
    o.noiseMm = 3000; // varied payloads, frame start bytes among them
    // -1 has the quality worked out from the distance, so that it varies along with the noise.
    o.signalQuality = -1;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    Client client;
    QVERIFY(client.open(sim.slavePath()));
    // The port stops fetching once it holds 64 bytes, and the rest backs up in the terminal. With
    // an unlimited buffer the port would go on emptying the terminal even while the client is
    // paused.
    client.port.setReadBufferSize(64);

    // The client stops reading: the terminal fills up and the simulator has
    // to wait for it to become writable again.
    client.paused = true;
    client.send(measureRequest(0, ContinuousFast));
    // The counter rises when a write is not taken, which is the proof that the terminal did fill
    // up.
    QVERIFY(waitUntil([&] { return sim.counters().writeStalls > 0; }, 20000));
    const quint64 stalledAt = sim.counters().repliesSent;
    QTest::qWait(20);
    // Readings are skipped rather than piled up: at most the reply the
    // terminal did not take is waiting.
    QVERIFY(sim.pendingOutput() > 0 && sim.pendingOutput() <= 13);

    client.paused = false;
    // The first read has to be made by hand: the port's buffer is full, so it fetches nothing more
    // and gives no new readyRead until some of it has been taken.
    client.collect();
    // A thousand replies more than at the stall, so the simulator has picked up again and is not
    // just finishing the one that was waiting.
    QVERIFY(waitUntil([&] { return sim.counters().repliesSent > stalledAt + 1000; }, 20000));
    client.send(QByteArray(1, char(CMD_EXIT_CONTINUOUS)));
    // 0 lifts the limit, so the remaining stream and the version reply come in without the port
    // holding back.
    client.port.setReadBufferSize(0);
    const QByteArray stream = syncOnVersion(client);

    // Every byte written arrived, in order.
    FramerStats stats;
    const QList<QByteArray> frames = framesOf(stream, &stats);
    QCOMPARE(stats.droppedBytes, quint64(0));
    // The noise puts 0xAA and 0xEE inside payloads. The framer, starting on a whole frame and
    // losing nothing, must not take one of them for a start.
    QCOMPARE(stats.falseStarts, quint64(0));
    QVector<qint32> distances;
    for (const QByteArray &f : frames) {
        const Reply r = decodeReply(f.constData(), f.size());
        // Passes over the version reply at the end, which sentDistances() does not hold.
        if (r.kind == Reply::Distance)
            distances.append(r.distanceMm);
    }
    QCOMPARE(distances, sim.sentDistances());
    // This compares sizes over the whole run, the version reply included, as neither the client
    // nor the counters have been reset.
    QCOMPARE(quint64(stream.size()), sim.counters().bytesWritten);
}

void TestSimulator::singleMeasurementsQueueInOrder()
{
    ModuleSimulator::Options o = quickOptions();
    o.timeScale = 0.01;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    sim.setDistanceSequence({501, 502, 503});
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    // Sent in one write, so the later two normally come in while the slow one still has its 8 ms
    // to run. They have to wait their turn and not be dropped or cut the first one off.
    client.send(measureRequest(0, SingleSlow) + measureRequest(0, SingleFast) + measureRequest(0, SingleAuto));
    QVERIFY(client.waitFor(3 * 13));
    QCOMPARE(sim.sentDistances(), (QVector<qint32>{501, 502, 503}));
}

void TestSimulator::measuringTakesTheModesTime_data()
{
    QTest::addColumn<int>("mode");
    // A lower bound only. A busy machine may take longer, so the test sets no upper one.
    QTest::addColumn<int>("minimumMs");
    // measure times 100/300/800 ms scaled by 0.1
    QTest::newRow("single fast") << int(SingleFast) << 10;
    QTest::newRow("single auto") << int(SingleAuto) << 30;
    QTest::newRow("single slow") << int(SingleSlow) << 80;
}

void TestSimulator::measuringTakesTheModesTime()
{
    QFETCH(int, mode);
    QFETCH(int, minimumMs);
    ModuleSimulator::Options o = quickOptions();
    o.timeScale = 0.1;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    // The clock starts while the request is being taken, before the
    // simulator starts measuring, and stops when the reply is written.
    QElapsedTimer clock;
    // -1 means that no reply has been written yet; a measured time of 0 would already end the
    // wait.
    qint64 elapsed = -1;
    connect(&sim, &ModuleSimulator::requestReceived, this, [&] { clock.start(); });
    connect(&sim, &ModuleSimulator::replySent, this, [&] { elapsed = clock.elapsed(); });
    client.send(measureRequest(0, MeasureMode(mode)));
    QVERIFY(waitUntil([&] { return elapsed >= 0; }, 5000));
    // One millisecond is allowed for, since elapsed() gives whole milliseconds and a timer need
    // not match the clock to the last one.
    QVERIFY2(elapsed >= minimumMs - 1, qPrintable(QString::number(elapsed)));
}

void TestSimulator::unfinishedFrameTimesOut()
{
    ModuleSimulator::Options o = quickOptions();
    o.frameTimeoutMs = 20;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    client.send(hex("AA 80 00"));
    // The timeout can only be judged from when the bytes are in, so the pause starts after the
    // simulator has them. 60 ms is three times the timeout set above.
    QVERIFY(waitUntil([&] { return sim.received().size() == 3; }, 5000));
    QTest::qWait(60);
    // Without the timeout 0x55 would be taken as the fourth byte of the frame.
    QCOMPARE(client.exchange(hex("55"), 1), hex("00"));
    // The three bytes of the abandoned frame are counted as ignored, and the probe after them is
    // not.
    QCOMPARE(sim.counters().ignoredBytes, quint64(3));
}

void TestSimulator::distanceSequence_data()
{
    QTest::addColumn<bool>("cycle");
    QTest::addColumn<QVector<qint32>>("expected");
    // Five measurements are made from three values: without cycling the fourth and fifth fall back
    // to the target of 1234, with it they start again from 10000.
    QTest::newRow("then the target") << false << QVector<qint32>{10000, 995, 300, 1234, 1234};
    QTest::newRow("cycling") << true << QVector<qint32>{10000, 995, 300, 10000, 995};
}

void TestSimulator::distanceSequence()
{
    QFETCH(bool, cycle);
    QFETCH(QVector<qint32>, expected);
    ModuleSimulator sim(quickOptions());
    QVERIFY(sim.open());
    sim.setDistanceSequence({10000, 995, 300}, cycle);
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(client.exchange(singleAuto, 13).size(), 13);
    // The loop checks only that a full reading arrives; the values are compared here, all at once.
    QCOMPARE(sim.sentDistances(), expected);
}

void TestSimulator::noiseStaysWithinBoundsAndIsSeeded()
{
    auto run = [](quint32 seed) {
        ModuleSimulator::Options o = quickOptions();
        o.noiseMm = 5;
        o.seed = seed;
        ModuleSimulator sim(o);
        // As in syncOnVersion(), the check sits in its own lambda because the one around it
        // returns a value.
        [&] { QVERIFY(sim.open()); }();
        Client client;
        [&] { QVERIFY(client.open(sim.slavePath())); }();
        QByteArray requests;
        for (int i = 0; i < 50; ++i)
            requests += singleAuto;
        // The requests are sent together and the answers awaited as 50 times 13 bytes, so that the
        // records are complete when they are returned.
        client.exchange(requests, 50 * 13);
        return sim.sentDistances();
    };
    const QVector<qint32> first = run(11);
    QCOMPARE(first.size(), 50);
    QSet<qint32> seen;
    for (qint32 d : first) {
        // The target is 1234 and the noise 5, with both ends included: 1229 to 1239.
        QVERIFY2(d >= 1229 && d <= 1239, qPrintable(QString::number(d)));
        seen.insert(d);
    }
    // Eleven values are possible. Four different ones among fifty readings are enough to tell
    // noise from a fixed offset.
    QVERIFY(seen.size() > 3);
    // A new simulator with the same seed must repeat the readings one by one, while another seed
    // must not, or the seed would have no effect.
    QCOMPARE(run(11), first);
    QVERIFY(run(12) != first);
}

void TestSimulator::signalQualityFallsWithDistance()
{
    ModuleSimulator::Options o = quickOptions();
    o.signalQuality = -1;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    const QVector<qint32> distances{50, 500, 2000, 10000, 39000};
    sim.setDistanceSequence(distances);
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    // One more than a 16-bit quality can be, so the first reading passes the comparison whatever
    // its value.
    int previous = 0x10000;
    for (qint32 d : distances) {
        const QByteArray f = client.exchange(singleAuto, 13);
        const Reply r = decodeReply(f.constData(), f.size());
        QCOMPARE(r.distanceMm, d);
        // Strictly falling, since the distances rise, and still above 0 at 39000 mm.
        QVERIFY2(r.quality > 0 && r.quality < previous, qPrintable(QString::number(r.quality)));
        previous = r.quality;
    }
}

void TestSimulator::chunking_data()
{
    QTest::addColumn<int>("chunking");
    QTest::newRow("whole") << int(SimChunking::Whole);
    QTest::newRow("bytes") << int(SimChunking::Bytes);
    QTest::newRow("random") << int(SimChunking::Random);
}

void TestSimulator::chunking()
{
    QFETCH(int, chunking);
    ModuleSimulator::Options o = quickOptions();
    o.chunking = SimChunking(chunking);
    o.chunkMax = 5;
    o.seed = 7;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    const QByteArrayList requests{hex("55"), readVersion, hex("AA 80 00 0E 8E"), singleAuto, singleAuto};
    QByteArray expected;
    QList<int> replySizes;
    for (const QByteArray &request : requests) {
        // Taken before sending, because `data` grows over the whole loop and waitFor() counts from
        // its beginning.
        const int before = client.data.size();
        client.send(request);
        // The next request waits until this reply is recorded and then read. Otherwise two replies
        // could reach the client in one read, and the sizes for whole replies would not match.
        QVERIFY(waitUntil([&] { return sim.counters().repliesSent == quint64(replySizes.size() + 1); }, 5000));
        replySizes.append(sim.sentReplies().last().size());
        QVERIFY(client.waitFor(before + replySizes.last()));
    }
    expectQuiet(client, 0);
    // The last two entries belong to the probes of expectQuiet(), one byte and one read each. They
    // have to go before the sizes are added up.
    client.chunks = client.chunks.mid(0, client.chunks.size() - 2); // the probes

    int total = 0;
    for (int c : client.chunks)
        total += c;
    // The probe's answer, the version, the serial number and two readings: 47 bytes, however they
    // were cut.
    QCOMPARE(total, 1 + 9 + 11 + 13 + 13);

    switch (SimChunking(chunking)) {
    case SimChunking::Whole:
        // Whole means one read for one reply, in the same order.
        QCOMPARE(client.chunks, replySizes);
        break;
    case SimChunking::Bytes:
        for (int c : client.chunks)
            QCOMPARE(c, 1);
        break;
    case SimChunking::Random: {
        QSet<int> sizes;
        for (int c : client.chunks) {
            QVERIFY(c >= 1 && c <= 5);
            sizes.insert(c);
        }
        // More than one size must occur, as a fixed size between 1 and 5 would pass the range
        // check as well.
        QVERIFY(sizes.size() > 1);
        break;
    }
    }
}

void TestSimulator::randomChunkingIsReproducible()
{
    auto chunks = [](quint32 seed) {
        ModuleSimulator::Options o = quickOptions();
        o.chunking = SimChunking::Random;
        o.chunkMax = 6;
        o.seed = seed;
        ModuleSimulator sim(o);
        [&] { QVERIFY(sim.open()); }();
        Client client;
        [&] { QVERIFY(client.open(sim.slavePath())); }();
        client.exchange(readVersion + readVersion + readVersion + readVersion, 4 * 9);
        return client.chunks;
    };
    const QList<int> first = chunks(3);
    // Four replies sent whole would make four reads at most. With pieces of up to 6 bytes a reply
    // of 9 needs at least two, so there have to be more.
    QVERIFY(first.size() > 4);
    QCOMPARE(chunks(3), first);
    QVERIFY(chunks(4) != first);
}

void TestSimulator::garbage_data()
{
    QTest::addColumn<bool>("headersAllowed");
    QTest::newRow("without frame start bytes") << false;
    QTest::newRow("with frame start bytes") << true;
}

void TestSimulator::garbage()
{
    QFETCH(bool, headersAllowed);
    ModuleSimulator::Options o = quickOptions();
    // High enough for garbage before most replies, and below 1 so that some replies go without.
    // The loop over the records checks for both.
    o.garbageProbability = 0.8;
    o.garbageMax = 16;
    o.garbageHeaders = headersAllowed;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    const int n = 200;
    QByteArray requests;
    for (int i = 0; i < n; ++i)
        requests += readVersion;
    client.send(requests);
    // The total length is not known beforehand, as the garbage adds to it. Once the last reply is
    // counted, bytesWritten is final and can be waited for.
    QVERIFY(waitUntil([&] { return sim.counters().repliesSent == quint64(n); }, 10000));
    QVERIFY(client.waitFor(int(sim.counters().bytesWritten)));

    QByteArray wire, garbage;
    int garbageRuns = 0;
    for (const ModuleSimulator::SentRecord &r : sim.sentRecords()) {
        // Garbage and replies have records of their own, in the order sent, so joining them must
        // give exactly what the client read.
        wire += r.bytes;
        if (r.kind == ModuleSimulator::SentRecord::Garbage) {
            QVERIFY(!r.bytes.isEmpty() && r.bytes.size() <= 16);
            garbage += r.bytes;
            ++garbageRuns;
        } else {
            QCOMPARE(r.bytes, versionReply);
        }
    }
    QCOMPARE(client.data, wire);
    QCOMPARE(quint64(garbage.size()), sim.counters().garbageBytes);
    // About 160 of the 200 replies are expected to have garbage before them. The bounds, over 100
    // and under 200, leave chance plenty of room.
    QVERIFY(garbageRuns > n / 2 && garbageRuns < n);
    const bool hasHeaders = garbage.contains(char(FRAME_HEADER)) || garbage.contains(char(FRAME_HEADER_ALT));
    // This works both ways: when start bytes are allowed at least one must turn up, or the row
    // would test nothing that the other does not.
    QCOMPARE(hasHeaders, headersAllowed);
    // Only in this case can the framer be held to finding every reply. A start byte in the garbage
    // may open a false frame that takes in part of the reply behind it.
    if (!headersAllowed) {
        FramerStats stats;
        QCOMPARE(framesOf(client.data, &stats), QList<QByteArray>(sim.sentReplies()));
        QCOMPARE(stats.droppedBytes, quint64(garbage.size()));
    }
}

void TestSimulator::corruption_data()
{
    QTest::addColumn<double>("probability");
    QTest::newRow("always") << 1.0;
    QTest::newRow("sometimes") << 0.5;
}

void TestSimulator::corruption()
{
    QFETCH(double, probability);
    ModuleSimulator::Options o = quickOptions();
    o.corruptProbability = probability;
    o.seed = 5;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    const int n = 40;
    // The probe comes first so that a reply with no checksum is among those sent.
    QByteArray requests = hex("55");
    for (int i = 0; i < n; ++i)
        requests += readVersion;
    client.exchange(requests, 1 + n * 9);
    QCOMPARE(client.data, cat(sim.sentReplies()));
    QCOMPARE(client.data.left(1), hex("00")); // the address answer has no checksum to damage

    int corrupted = 0;
    for (const ModuleSimulator::SentRecord &r : sim.sentRecords()) {
        // The one-byte address answer has no checksum to test, so the checks below do not apply to
        // it.
        if (r.bytes.size() == 1)
            continue;
        QCOMPARE(r.intact, versionReply);
        // The sum leaves out the header and the checksum itself: for nine bytes, the seven from
        // the address on, compared with the last one.
        const bool good = checksum(r.bytes.constData() + 1, r.bytes.size() - 2) == quint8(r.bytes.back());
        QCOMPARE(good, !r.corrupted);
        // The first eight of the nine bytes are untouched, so the damage is in the checksum alone
        // and a reply keeps its length and content.
        QCOMPARE(r.bytes.left(8), r.intact.left(8));
        corrupted += r.corrupted ? 1 : 0;
    }
    QCOMPARE(quint64(corrupted), sim.counters().corruptedReplies);
    if (probability >= 1.0)
        QCOMPARE(corrupted, n);
    else
        QVERIFY(corrupted > 0 && corrupted < n);
    // The intended replies list what would have gone out without damage, whatever the probability
    // was.
    QCOMPARE(cat(sim.intendedReplies()), hex("00") + versionReply.repeated(n));
}

// With corruptHeaders off no damaged frame carries 0xAA / 0xEE after its
// header: frames holding one go out intact, and a wrong checksum is never one.
void TestSimulator::corruptionCanSpareFrameStarts()
{
    ModuleSimulator::Options o = quickOptions();
    o.corruptProbability = 1.0;
    o.corruptHeaders = false;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    // 0xAA in the distance, then plain readings.
    sim.setDistanceSequence({0xAA});
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    // Many, because a wrong checksum is one byte: if it were drawn evenly from all the wrong
    // values, 300 draws would hit 0xAA or 0xEE in about nine runs out of ten.
    const int n = 300;
    QByteArray requests = singleAuto;
    for (int i = 0; i < n; ++i)
        requests += readVersion;
    client.exchange(requests, 13 + n * 9);
    QVERIFY(waitUntil([&] { return sim.counters().repliesSent == quint64(n + 1); }));

    const QList<ModuleSimulator::SentRecord> records = sim.sentRecords();
    QCOMPARE(records.size(), n + 1);
    int corrupted = 0;
    for (const ModuleSimulator::SentRecord &r : records) {
        // The first byte is skipped, since it is the header and would match in every frame.
        const bool holdsStart = r.intact.mid(1).contains(char(FRAME_HEADER))
            || r.intact.mid(1).contains(char(FRAME_HEADER_ALT));
        if (holdsStart) {
            QVERIFY(!r.corrupted);
            QCOMPARE(r.bytes, r.intact);
            continue;
        }
        QVERIFY(r.corrupted);
        QVERIFY(!isFrameStart(quint8(r.bytes.back())));
        ++corrupted;
    }
    // The version replies hold no start byte, so with probability 1 they are all damaged; the one
    // reading is the frame that is spared.
    QCOMPARE(corrupted, n);
    const auto reading = std::find_if(records.cbegin(), records.cend(),
                                      [](const ModuleSimulator::SentRecord &r) { return r.hasDistance; });
    QVERIFY(reading != records.cend());
    // The reading of 170 mm as it should be: 0x22 + 0x01 + 0xAA + 0x01 + 0x2C = 0xFA, the right
    // checksum.
    QCOMPARE(reading->bytes, hex("AA 00 00 22 00 01 00 00 00 AA 01 2C FA"));
}

void TestSimulator::hangupAfterReplies_data()
{
    QTest::addColumn<int>("after");
    QTest::newRow("after the address answer") << 1;
    QTest::newRow("after three replies") << 3;
}

void TestSimulator::hangupAfterReplies()
{
    QFETCH(int, after);
    ModuleSimulator::Options o = quickOptions();
    o.hangupAfter = after;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    QSignalSpy hungUp(&sim, &ModuleSimulator::hungUp);
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    QByteArray expected = client.exchange(hex("55"), 1);
    // The probe is the first reply, so one fewer version read brings the count to `after`. The
    // last reply must still arrive whole before the terminal goes.
    for (int i = 1; i < after; ++i)
        expected += client.exchange(readVersion, 9);
    QCOMPARE(expected, hex("00") + versionReply.repeated(after - 1));

    QVERIFY(waitUntil([&] { return !client.errors.isEmpty(); }, 5000));
    QCOMPARE(hungUp.count(), 1);
    QVERIFY(!sim.isOpen());
    QCOMPARE(sim.counters().repliesSent, quint64(after));
    // The first one is looked at because others may follow before the queued close takes effect.
    // Which of the two kinds it is depends on how the port notices the loss, so both are accepted.
    const QSerialPort::SerialPortError e = client.errors.first();
    QVERIFY2(e == QSerialPort::ReadError || e == QSerialPort::ResourceError, qPrintable(QString::number(e)));
}

void TestSimulator::hangUpAndReopen()
{
    ModuleSimulator sim(quickOptions());
    QVERIFY(sim.open());
    QSignalSpy hungUp(&sim, &ModuleSimulator::hungUp);
    Client first;
    QVERIFY(first.open(sim.slavePath()));
    QCOMPARE(first.exchange(hex("55"), 1), hex("00"));

    sim.hangUp();
    // hangUp() has emitted its signal by the time it returns, so no wait is needed here, unlike
    // for the client's error on the next line.
    QCOMPARE(hungUp.count(), 1);
    QVERIFY(waitUntil([&] { return !first.errors.isEmpty(); }, 5000));

    QVERIFY(sim.open()); // a fresh terminal, as after plugging the cable in again
    Client second;
    // The path is asked for again because open() makes a new terminal, which may have another
    // name.
    QVERIFY(second.open(sim.slavePath()));
    QCOMPARE(second.exchange(readVersion, 9), versionReply);
}

void TestSimulator::clientsMayReconnect()
{
    ModuleSimulator sim(quickOptions());
    QVERIFY(sim.open());
    for (int i = 0; i < 3; ++i) {
        Client client;
        QVERIFY(client.open(sim.slavePath()));
        QCOMPARE(client.exchange(readVersion, 9), versionReply);
        client.port.close();
        QTest::qWait(5);
    }
    // A client closing its side is not a hang-up: the simulator stays open and goes on serving,
    // with one reply counted for each of the three clients.
    QVERIFY(sim.isOpen());
    QCOMPARE(sim.counters().repliesSent, quint64(3));
}

void TestSimulator::replugComesBackAsAfterPowerOn()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ModuleSimulator::Options o = quickOptions();
    o.intervalFastMs = 5;
    o.timeScale = 1;
    // Both rounds are built on this count. First come the probe, the offset, a reading, the laser
    // and two status replies; after the replug, the two probes of expectQuiet() and four readings.
    // Adding an exchange to either round moves its hang-up.
    o.hangupAfter = 6;
    o.replugAfterMs = 100;
    o.replugs = 1;
    o.link = dir.filePath(QStringLiteral("module"));
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    QVERIFY(sim.makeLink());
    QSignalSpy hungUp(&sim, &ModuleSimulator::hungUp);
    QSignalSpy replugged(&sim, &ModuleSimulator::replugged);
    sim.setAddress(0x21);
    sim.setDistanceSequence({1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009});
    // Kept so that the second terminal can be told from the first, both by its path and by where
    // the link points.
    const QString firstPath = sim.slavePath();
    QCOMPARE(QFileInfo(o.link).symLinkTarget(), firstPath);

    QByteArray frame;
    {
        Client client;
        QVERIFY(client.open(o.link));
        QCOMPARE(client.exchange(QByteArray(1, char(CMD_INIT)), 1), hex("21"));
        buildFrame(frame, 0x21, REG_OFFSET, quint16(1), quint16(7));
        QCOMPARE(client.exchange(frame, 9).size(), 9);
        QCOMPARE(client.exchange(measureRequest(0x21, SingleAuto), 13).size(), 13);
        buildFrame(frame, 0x21, REG_LASER, quint16(1), quint16(0));
        QCOMPARE(client.exchange(frame, 9).size(), 9);
        // Continuous with the laser off: two status replies, then the cable goes.
        client.send(measureRequest(0x21, ContinuousFast));
        QVERIFY(waitUntil([&] { return hungUp.count() == 1; }));
    }
    // Unplugged: the link is gone with the terminal, and comes back re-pointed.
    QVERIFY(!QFileInfo(o.link).isSymLink());
    QVERIFY(sim.replugPending());
    // The replug comes 100 ms after the hang-up. The link has been checked before this wait, as it
    // only stays away that long.
    QVERIFY(replugged.wait(2000));
    const QString secondPath = sim.slavePath();
    QCOMPARE(replugged.first().first().toString(), secondPath);
    QVERIFY(secondPath != firstPath);
    QCOMPARE(QFileInfo(o.link).symLinkTarget(), secondPath);

    // As after power-on, with what the module stores kept.
    QCOMPARE(sim.address(), 0x21);
    // The address and the offset outlive the power cut, while the laser, switched off before it,
    // is on again and the stream has ended.
    QCOMPARE(sim.offsetMm(), qint16(7));
    QCOMPARE(sim.laserOn(), true);
    QCOMPARE(sim.isContinuous(), false);
    QCOMPARE(sim.replugCount(), 1);

    {
        Client client;
        QVERIFY(client.open(o.link));
        expectQuiet(client, 0x21); // idle: no stream
        client.send(measureRequest(0x21, ContinuousFast));
        QVERIFY(waitUntil([&] { return hungUp.count() == 2; }));
    }
    // The last replug is used up: unplugged for good, the link goes with it,
    // as a device's does, so that nothing waiting on it reaches the terminal
    // that gets the number next.
    QVERIFY(!sim.replugPending());
    QVERIFY(!QFileInfo(o.link).isSymLink());

    // The record names the last reading before each hang-up and the first after.
    const QVector<qint32> sent = sim.sentDistances();
    // The stored offset of 7 is in all five: 1000 + 7 before the first hang-up, then 1001 to 1004
    // plus 7. The two status replies sent with the laser off used up no value of the sequence.
    QCOMPARE(sent, (QVector<qint32>{1007, 1008, 1009, 1010, 1011}));
    // A mark is the number of readings sent when the terminal went: one before the first hang-up,
    // five before the second. It is thus also the index of the first reading after it.
    QCOMPARE(sim.hangUpMarks(), (QVector<int>{1, 5}));
}

void TestSimulator::scriptedOutput()
{
    ModuleSimulator::Options o = quickOptions();
    o.chunking = SimChunking::Bytes;
    o.garbageProbability = 1.0; // applies to replies, not to raw bytes
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    const QByteArray raw = hex("AA EE 01 02 03");
    sim.sendRaw(raw);
    QVERIFY(client.waitFor(raw.size()));
    QCOMPARE(client.data, raw);
    QCOMPARE(client.chunks.size(), raw.size()); // one byte per read

    // The chunk sizes are dropped along with the bytes, so the reply that follows is counted from
    // nothing.
    client.reset();
    sim.sendStatus(STATUS_OUT_OF_RANGE);
    QVERIFY(waitUntil([&] { return sim.counters().repliesSent == 1; }));
    // The counter covers the whole run, so the raw bytes, which the client has already dropped,
    // are taken off. What remains is the garbage and the status reply.
    QVERIFY(client.waitFor(int(sim.counters().bytesWritten) - raw.size()));
    QVERIFY(client.data.endsWith(hex("AA 00 00 00 00 01 00 05 06")));
    QVERIFY(client.data.size() > 9); // garbage came first
    QCOMPARE(sim.counters().rawBytes, quint64(raw.size()));
}

void TestSimulator::recording()
{
    ModuleSimulator sim(quickOptions());
    QVERIFY(sim.open());
    QSignalSpy requests(&sim, &ModuleSimulator::requestReceived);
    QSignalSpy invalid(&sim, &ModuleSimulator::invalidFrameReceived);
    QSignalSpy sent(&sim, &ModuleSimulator::replySent);
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    // In order: a probe, a stray 07, a good read, a read whose checksum should be 0x8C, and a
    // measurement. Four of them are answered, with 1, 9, 9 and 13 bytes.
    const QByteArray wire = hex("55 07") + readVersion + hex("AA 80 00 0C 00") + singleAuto;
    client.exchange(wire, 1 + 9 + 9 + 13);
    QCOMPARE(sim.received(), wire);
    // The probe counts as a request, while the damaged frame is reported by the other signal only.
    QCOMPARE(requests.count(), 3);
    QCOMPARE(requests.at(1).at(0).toByteArray(), readVersion);
    QCOMPARE(invalid.count(), 1);
    QCOMPARE(sent.count(), 4);
    QCOMPARE(sent.at(3).at(0).toByteArray(), sim.sentReplies().at(3));
    QCOMPARE(sim.sentDistances(), QVector<qint32>{1234});
    const ModuleSimulator::Counters c = sim.counters();
    QCOMPARE(c.requests, quint64(3));
    QCOMPARE(c.invalidFrames, quint64(1));
    // The stray byte and the five bytes of the damaged frame, even though the latter was answered
    // with a status.
    QCOMPARE(c.ignoredBytes, quint64(1 + 5));
    QCOMPARE(c.repliesSent, quint64(4));
    QCOMPARE(c.bytesReceived, quint64(wire.size()));

    // This empties the records and sets the counters to zero but leaves the terminal open, so the
    // next exchange is the first entry of a new record.
    sim.clearRecords();
    QVERIFY(sim.received().isEmpty());
    QVERIFY(sim.sentRecords().isEmpty());
    QVERIFY(sim.sentDistances().isEmpty());
    QCOMPARE(sim.counters().repliesSent, quint64(0));
    QCOMPARE(client.exchange(hex("55"), 1), hex("00"));
    QCOMPARE(sim.sentReplies(), QList<QByteArray>{hex("00")});
}

void TestSimulator::program_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSimulator::program()
{
    QFETCH(int, signalNumber);
    // The program is tested only when the environment names it; without that the test is skipped,
    // not failed.
    const QString binary = qEnvironmentVariable("LDM_SIM_BIN");
    if (binary.isEmpty())
        QSKIP("LDM_SIM_BIN is not set");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ldm"));

    QProcess process;
    process.start(binary, {QStringLiteral("--link"), link, QStringLiteral("--address"), QStringLiteral("0x21"),
                           QStringLiteral("--fw-version"), QStringLiteral("0x0307")});
    QVERIFY(process.waitForStarted(5000));
    // The path is the first line printed. Waiting for the full line avoids reading half of it, and
    // also tells that the terminal is there to be opened.
    QVERIFY(waitUntil([&] { return process.canReadLine(); }, 10000));
    const QString path = QString::fromLocal8Bit(process.readLine()).trimmed();
    QVERIFY2(path.startsWith(QLatin1String("/dev/")), qPrintable(path));
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);

    {
        Client client;
        QVERIFY(client.open(path));
        QCOMPARE(client.exchange(hex("55"), 1), hex("21"));
        // 0xA1 is the read flag with address 0x21, and 0xA1 + 0x0C = 0xAD. The version given on
        // the command line comes back as 03 07.
        QCOMPARE(client.exchange(hex("AA A1 00 0C AD"), 9), hex("AA 21 00 0C 00 01 03 07 38"));
    }
    {
        Client viaLink;
        QVERIFY(viaLink.open(link));
        // The first client has gone out of scope by now, so this also shows that a second one can
        // connect afterwards.
        QCOMPARE(viaLink.exchange(hex("55"), 1), hex("21"));
    }

    QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
    QVERIFY(process.waitForFinished(10000));
    // A normal exit means that the program handled the signal and ended by itself; a process
    // killed by it would be reported as a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    // exists() follows a link and is false for one that points nowhere, so isSymLink() on the line
    // before is what shows that the link itself is gone.
    QVERIFY(!QFileInfo::exists(link));
}

void TestSimulator::programVersion()
{
    const QString binary = qEnvironmentVariable("LDM_SIM_BIN");
    if (binary.isEmpty())
        QSKIP("LDM_SIM_BIN is not set");
    for (const QString &option : {QStringLiteral("--version"), QStringLiteral("-v")}) {
        QProcess process;
        process.start(binary, {option});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        // The whole output is matched, so a terminal path printed besides the version would fail
        // the test.
        QVERIFY2(QRegularExpression(QStringLiteral("^ldm-sim \\d+\\.\\d+\\.\\d+\n$")).match(out).hasMatch(),
                 qPrintable(option + QLatin1String(": ") + out));
    }
}

void TestSimulator::programRejectsBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("header") << QStringList{QStringLiteral("--header"), QStringLiteral("0x12")};
    QTest::newRow("address") << QStringList{QStringLiteral("--address"), QStringLiteral("0x7F")};
    QTest::newRow("range") << QStringList{QStringLiteral("--range"), QStringLiteral("500:100")};
    QTest::newRow("chunking") << QStringList{QStringLiteral("--chunking"), QStringLiteral("lines")};
    QTest::newRow("garbage") << QStringList{QStringLiteral("--garbage"), QStringLiteral("1.5")};
    QTest::newRow("measure-ms") << QStringList{QStringLiteral("--measure-ms"), QStringLiteral("1,2")};
    QTest::newRow("firmware version") << QStringList{QStringLiteral("--fw-version"), QStringLiteral("0x10000")};
    // --version is the program's: it takes no value.
    QTest::newRow("a value after --version") << QStringList{QStringLiteral("--version"), QStringLiteral("0x0307")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")};
    QTest::newRow("extra word") << QStringList{QStringLiteral("extra")};
    QTest::newRow("offset-reply") << QStringList{QStringLiteral("--offset-reply"), QStringLiteral("register")};
    QTest::newRow("replug without hang-up") << QStringList{QStringLiteral("--replug-after-ms"), QStringLiteral("10")};
}

void TestSimulator::programRejectsBadOptions()
{
    QFETCH(QStringList, arguments);
    const QString binary = qEnvironmentVariable("LDM_SIM_BIN");
    if (binary.isEmpty())
        QSKIP("LDM_SIM_BIN is not set");
    QProcess process;
    process.start(binary, arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // 2 stands for a command line that is refused; the program ends with 1 when it cannot print
    // its path.
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no terminal path printed
    QVERIFY(!process.readAllStandardError().isEmpty());
}

void TestSimulator::programReplugs()
{
    const QString binary = qEnvironmentVariable("LDM_SIM_BIN");
    if (binary.isEmpty())
        QSKIP("LDM_SIM_BIN is not set");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ldm"));
    QProcess process;
    process.start(binary, {QStringLiteral("--link"), link, QStringLiteral("--hangup-after"), QStringLiteral("1"),
                           QStringLiteral("--replug-after-ms"), QStringLiteral("50"), QStringLiteral("--replugs"),
                           QStringLiteral("2")});
    QVERIFY(process.waitForStarted(5000));
    QVERIFY(waitUntil([&] { return process.canReadLine(); }, 10000));
    QStringList paths{QString::fromLocal8Bit(process.readLine()).trimmed()};
    QByteArray err;
    // Three rounds: the first terminal and the two replugs. One reply ends a round, so the single
    // probe in it also brings on the hang-up.
    for (int round = 0; round < 3; ++round) {
        if (round > 0) {
            // Back on another terminal, the link re-pointed to it.
            QVERIFY(waitUntil([&] {
                // The link is away while unplugged, so it has to be there and to point somewhere
                // new. Checking only that it exists could catch the old one before it is removed.
                return QFileInfo(link).isSymLink() && QFileInfo(link).symLinkTarget() != paths.last();
            }));
            paths.append(QFileInfo(link).symLinkTarget());
            const QString line = QStringLiteral("ldm-sim: plugged back in at %1\n").arg(paths.last());
            // Reading empties the process's buffer, so the text is gathered in `err`; the line may
            // arrive in pieces or between two checks.
            QVERIFY(waitUntil([&] { return (err += process.readAllStandardError()).contains(line.toLocal8Bit()); }));
        }
        QCOMPARE(QFileInfo(link).symLinkTarget(), paths.last());
        Client client;
        QVERIFY(client.open(link));
        QCOMPARE(client.exchange(QByteArray(1, char(CMD_INIT)), 1), hex("00"));
        QVERIFY(waitUntil([&] { return !client.errors.isEmpty(); }));
    }
    // Two replugs used up: the third hang-up ends the program and its link.
    QVERIFY(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestSimulator::programEndsWhenItCannotPrintThePath_data()
{
    QTest::addColumn<bool>("sizeLimit"); // a file past `ulimit -f`, or /dev/full
    QTest::addColumn<int>("reason");
    // On Linux, writing to /dev/full fails with ENOSPC, as on a disk with no room left.
    QTest::newRow("full device") << false << int(ENOSPC);
    QTest::newRow("file size limit") << true << int(EFBIG);
}

void TestSimulator::programEndsWhenItCannotPrintThePath()
{
    // Standard output on a full disk, or in a file as long as the process
    // may make one (not the end of the program by SIGXFSZ): the caller never
    // learns the terminal, so there is no module to serve; the reason goes
    // to stderr.
    QFETCH(bool, sizeLimit);
    QFETCH(int, reason);
    const QString binary = qEnvironmentVariable("LDM_SIM_BIN");
    if (binary.isEmpty())
        QSKIP("LDM_SIM_BIN is not set");
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("module"));
    QProcess process;
    if (sizeLimit) {
        process.setStandardOutputFile(dir.filePath(QStringLiteral("out.txt")));
        // The shell sets the limit and then replaces itself by the program, with the binary as $0
        // and the rest as $@, so the exit code seen is the program's own. The limit is for files;
        // stderr is a pipe and can still carry the reason.
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -f 0 && exec \"$0\" \"$@\""),
                                                  binary, QStringLiteral("--link"), link});
    } else {
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(binary, {QStringLiteral("--link"), link});
    }
    // A program that went on serving would hang the test, so it is killed first and the failure
    // reported after.
    const bool finished = process.waitForFinished(5000);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    QVERIFY2(finished, "still running with nowhere to print its terminal");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    // The text must end with the system's own wording for the error of this row, which tells the
    // two causes apart.
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
             QStringLiteral("ldm-sim: cannot write output: %1\n").arg(QString::fromLocal8Bit(std::strerror(reason))));
    QVERIFY(!QFileInfo(link).isSymLink());
}

// ---- several modules on one line ----------------------------------------------

void TestSimulator::collideOnWire_data()
{
    QTest::addColumn<QByteArrayList>("transmissions");
    // One delay for each transmission, in bit times. A character takes ten: a start bit, eight
    // data bits with the lowest first, and a stop bit.
    QTest::addColumn<QVector<int>>("delays");
    QTest::addColumn<QByteArray>("received");

    QTest::newRow("one transmission arrives as sent")
        << QByteArrayList{hex("AA 01 00 0C 00 FF 55")} << QVector<int>{0} << hex("AA 01 00 0C 00 FF 55");
    // A 0 from one sender overrides a 1 from another: 0x01 and 0x02 share no set bit, so 0x00 is
    // read.
    QTest::newRow("on the same bit the bytes are ANDed")
        << QByteArrayList{hex("01"), hex("02")} << QVector<int>{0, 0} << hex("00");
    // Two modules that send the same bytes at the same moment cannot be told from one, so a
    // collision need not show in the data.
    QTest::newRow("equal frames on the same bit arrive intact")
        << QByteArrayList{versionReply, versionReply} << QVector<int>{0, 0} << versionReply;
    // Ten bits later the first character has just ended, so the two follow each other without
    // overlapping.
    QTest::newRow("a character apart, two clean bytes")
        << QByteArrayList{hex("01"), hex("02")} << QVector<int>{0, 10} << hex("01 02");
    // FF: start bit at 0, ones to the stop bit at 9; the second start bit at 1
    // clears data bit 0.
    QTest::newRow("a bit apart, one damaged byte")
        << QByteArrayList{hex("FF"), hex("FF")} << QVector<int>{3, 4} << hex("FE");
    // 0x03 would be read from bits 1-8, but the second sender's zeros cover
    // the stop bit at 9.
    QTest::newRow("a covered stop bit is a framing error, 0x00")
        << QByteArrayList{hex("FF"), hex("00")} << QVector<int>{0, 3} << hex("00");
    // 01 framed wrong by 02 under its stop bit; the line rises at bit 13,
    // falls at 14 and the receiver reads 0xC1 from 05's tail and the idle line.
    QTest::newRow("three start bytes, several damaged bytes")
        << QByteArrayList{hex("01"), hex("02"), hex("05")} << QVector<int>{0, 3, 12} << hex("00 C1");
    // With no senders the line stays idle, and there must be no byte made out of that.
    QTest::newRow("nothing sent, nothing received") << QByteArrayList{} << QVector<int>{} << QByteArray();
}

void TestSimulator::collideOnWire()
{
    QFETCH(QByteArrayList, transmissions);
    QFETCH(QVector<int>, delays);
    QFETCH(QByteArray, received);
    // The leading :: is needed because the slot has the same name as the function under test and
    // would hide it.
    QCOMPARE(bytesToHex(::collideOnWire(transmissions, delays)), bytesToHex(received));
}

void TestSimulator::busModulesAnswerOnlyTheirAddress_data()
{
    QTest::addColumn<QByteArrayList>("requests");
    QTest::addColumn<QByteArrayList>("replies");

    QTest::newRow("version of each, by address")
        << QByteArrayList{readRequest(0x05, REG_VERSION), readRequest(0x01, REG_VERSION),
                          readRequest(0x02, REG_VERSION)}
        << QByteArrayList{versionReplyOf(0x05), versionReplyOf(0x01), versionReplyOf(0x02)};
    QTest::newRow("serial numbers tell the modules apart")
        << QByteArrayList{readRequest(0x01, REG_SERIAL_NUMBER), readRequest(0x02, REG_SERIAL_NUMBER),
                          readRequest(0x05, REG_SERIAL_NUMBER)}
        << QByteArrayList{serialReplyOf(0x01, firstSerial), serialReplyOf(0x02, firstSerial + 1),
                          serialReplyOf(0x05, firstSerial + 2)};
    QTest::newRow("each measures its own target")
        << QByteArrayList{measureRequest(0x02, SingleFast), measureRequest(0x05, SingleAuto),
                          measureRequest(0x01, SingleSlow)}
        << QByteArrayList{distanceReplyOf(0x02, 2500), distanceReplyOf(0x05, 700), distanceReplyOf(0x01, 1000)};
    // Address 0x00 is an address like the others and does not reach every module: the laser write
    // to it must stay unanswered too.
    QTest::newRow("nobody at 0x00 or 0x03")
        << QByteArrayList{readRequest(0x00, REG_VERSION), measureRequest(0x03, SingleAuto),
                          writeRequest(0x00, REG_LASER, 0)}
        << QByteArrayList{QByteArray(), QByteArray(), QByteArray()};
    // The module at 0x01 still measures afterwards, which shows that the write changed one laser
    // and not a setting common to the bus.
    QTest::newRow("laser off at 0x02 only")
        << QByteArrayList{writeRequest(0x02, REG_LASER, 0), measureRequest(0x02, SingleAuto),
                          measureRequest(0x01, SingleAuto)}
        << QByteArrayList{buildReply(FRAME_HEADER, 0x02, REG_LASER, 1, word(0)),
                          buildReply(FRAME_HEADER, 0x02, REG_STATUS, 1, word(SimModule::STATUS_LASER_OFF)),
                          distanceReplyOf(0x01, 1000)};
    // The fifth byte of a read is its checksum, here 0x85 + 0x0C = 0x91, sent as 0x92.
    QByteArray badChecksum = readRequest(0x05, REG_VERSION);
    badChecksum[4] = char(badChecksum[4] + 1);
    QTest::newRow("a wrong checksum is answered at its address only")
        << QByteArrayList{badChecksum}
        << QByteArrayList{buildReply(FRAME_HEADER, 0x05, REG_STATUS, 1, word(STATUS_INVALID_FRAME))};
}

void TestSimulator::busModulesAnswerOnlyTheirAddress()
{
    QFETCH(QByteArrayList, requests);
    QFETCH(QByteArrayList, replies);
    ModuleSimulator sim(busOptions());
    QVERIFY(sim.open());
    QCOMPARE(sim.moduleCount(), 3);
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    for (int i = 0; i < requests.size(); ++i)
        QCOMPARE(bytesToHex(client.exchange(requests.at(i), replies.at(i).size())), bytesToHex(replies.at(i)));
    // Nothing else on its way: the next reply is the first thing to come.
    client.data.clear();
    // Any module could serve for this check. The bytes must equal its version reply alone, so a
    // late answer from another module would show.
    QCOMPARE(syncOnVersion(client, versionReplyOf(0x01), readRequest(0x01, REG_VERSION)), versionReplyOf(0x01));
    // Replies from two modules at once would count here even if the bytes had happened to come
    // through undamaged.
    QCOMPARE(sim.counters().collisions, quint64(0));
}

void TestSimulator::busStartByteCollides()
{
    // The answers of all three arrive damaged, whatever the skew.
    for (quint32 seed = 1; seed <= 8; ++seed) {
        ModuleSimulator::Options o = busOptions();
        o.seed = seed;
        ModuleSimulator sim(o);
        QVERIFY(sim.open());
        QSignalSpy collisions(&sim, &ModuleSimulator::collisionSent);
        Client client;
        QVERIFY(client.open(sim.slavePath()));

        // The probe is a single byte with no address in it, so every module on the bus takes it as
        // meant for itself.
        client.send(hex("55"));
        QVERIFY(collisions.wait(2000));
        const ModuleSimulator::SentRecord record = sim.sentRecords().last();
        QCOMPARE(int(record.kind), int(ModuleSimulator::SentRecord::Collision));
        // The record keeps what each module sent alone, in bus order, next to the bytes that the
        // mixture came to on the line.
        QCOMPARE(record.collided, (QList<QByteArray>{hex("01"), hex("02"), hex("05")}));
        QCOMPARE(collisions.first().at(0).toByteArray(), record.bytes);
        // The length depends on how the replies overlap, so it is taken from the record and not
        // known beforehand.
        QVERIFY(client.waitFor(record.bytes.size()));
        QCOMPARE(client.data, record.bytes);
        for (const QByteArray &alone : record.collided)
            QVERIFY2(client.data != alone, qPrintable(bytesToHex(client.data)));
        // The three replies count one by one, although they reach the client as one collision.
        QCOMPARE(sim.counters().repliesSent, quint64(3));
        QCOMPARE(sim.counters().collisions, quint64(1));
    }
}

void TestSimulator::busCollisionIsSeeded()
{
    // Two modules set up at one address answer a read together; what the
    // client reads depends on the skew drawn from the seed, and only on it.
    auto collision = [](quint32 seed) {
        ModuleSimulator::Options o = quickOptions();
        o.bus = {{0x01, 1000, -1}, {0x01, 700, -1}};
        o.seed = seed;
        ModuleSimulator sim(o);
        [&] { QVERIFY(sim.open()); }();
        Client client;
        [&] { QVERIFY(client.open(sim.slavePath())); }();
        // The serial number is asked for because the two modules differ in it. Their version
        // replies are equal and would arrive intact if they fell on the same bit.
        client.send(readRequest(0x01, REG_SERIAL_NUMBER));
        [&] { QVERIFY(waitUntil([&] { return sim.counters().collisions == 1; })); }();
        [&] { QVERIFY(client.waitFor(sim.sentRecords().last().bytes.size())); }();
        return client.data;
    };
    QSet<QByteArray> outcomes;
    for (quint32 seed = 1; seed <= 6; ++seed) {
        const QByteArray wire = collision(seed);
        QVERIFY(wire != serialReplyOf(0x01, firstSerial) && wire != serialReplyOf(0x01, firstSerial + 1));
        // A second simulator with the same seed must give the same bytes, so a failing run can be
        // repeated.
        QCOMPARE(collision(seed), wire);
        outcomes.insert(wire);
    }
    // Two different results among six seeds are enough to show that the seed does change the
    // overlap.
    QVERIFY(outcomes.size() > 1);
}

void TestSimulator::busSetAddressMovesOneModule()
{
    ModuleSimulator sim(busOptions());
    QVERIFY(sim.open());
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    // Answered from the old address.
    QCOMPARE(client.exchange(writeRequest(0x02, REG_ADDRESS, 0x03), 9),
             buildReply(FRAME_HEADER, 0x02, REG_ADDRESS, 1, word(0x03)));
    QCOMPARE(sim.module(0)->address(), 0x01);
    QCOMPARE(sim.module(1)->address(), 0x03);
    QCOMPARE(sim.module(2)->address(), 0x05);
    // The serial number proves that it is the second module that now answers at 0x03, and not just
    // some module.
    QCOMPARE(client.exchange(readRequest(0x03, REG_SERIAL_NUMBER), 11), serialReplyOf(0x03, firstSerial + 1));
    // Returns at once; an answer from the old address would get in front of the next one and fail
    // there.
    QCOMPARE(client.exchange(readRequest(0x02, REG_VERSION), 0), QByteArray());
    QCOMPARE(client.exchange(readRequest(0x01, REG_SERIAL_NUMBER), 11), serialReplyOf(0x01, firstSerial));
    QCOMPARE(client.exchange(readRequest(0x05, REG_SERIAL_NUMBER), 11), serialReplyOf(0x05, firstSerial + 2));
    client.data.clear();
    QCOMPARE(syncOnVersion(client, versionReplyOf(0x03), readRequest(0x03, REG_VERSION)), versionReplyOf(0x03));
    QCOMPARE(sim.counters().collisions, quint64(0));
}

void TestSimulator::busDuplicateAddressesCollide()
{
    ModuleSimulator::Options o = busOptions();
    o.timeScale = 0.1; // single fast: 10 ms
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    QSignalSpy collisions(&sim, &ModuleSimulator::collisionSent);
    Client client;
    QVERIFY(client.open(sim.slavePath()));
    // Sends a request that several modules will answer and returns their separate replies, taken
    // from the signal's second argument. It waits for a collision beyond those counted before, and
    // then for all its bytes, so that client.data holds the whole mixture for the caller.
    const auto collided = [&](const QByteArray &request) {
        const int before = collisions.count();
        client.data.clear();
        client.send(request);
        [&] { QVERIFY(waitUntil([&] { return collisions.count() > before; })); }();
        const QByteArray wire = collisions.last().at(0).toByteArray();
        [&] { QVERIFY(client.waitFor(wire.size())); }();
        return collisions.last().at(1).value<QList<QByteArray>>();
    };

    // 0x05 takes the address of 0x01: a clean answer, from 0x05 alone.
    QCOMPARE(client.exchange(writeRequest(0x05, REG_ADDRESS, 0x01), 9),
             buildReply(FRAME_HEADER, 0x05, REG_ADDRESS, 1, word(0x01)));
    // Both answer a read and a measurement at 0x01, and their replies collide.
    QCOMPARE(collided(readRequest(0x01, REG_SERIAL_NUMBER)),
             (QList<QByteArray>{serialReplyOf(0x01, firstSerial), serialReplyOf(0x01, firstSerial + 2)}));
    QVERIFY(client.data != serialReplyOf(0x01, firstSerial));
    // Both modules measure in the same mode, so they finish together and their readings meet on
    // the line.
    QCOMPARE(collided(measureRequest(0x01, SingleFast)),
             (QList<QByteArray>{distanceReplyOf(0x01, 1000), distanceReplyOf(0x01, 700)}));
    QVERIFY(sim.sentDistances().isEmpty()); // no reading arrived whole
    // Re-addressing the shared address moves both.
    QCOMPARE(collided(writeRequest(0x01, REG_ADDRESS, 0x07)).size(), 2);
    QCOMPARE(sim.module(0)->address(), 0x07);
    QCOMPARE(sim.module(2)->address(), 0x07);
    // The third module was never disturbed.
    QCOMPARE(client.exchange(readRequest(0x02, REG_VERSION), 9), versionReplyOf(0x02));
    // The serial number, the measurement and the change of address. The exchanges with a single
    // module added none.
    QCOMPARE(sim.counters().collisions, quint64(3));
}

void TestSimulator::busDroppedModuleFallsSilent_data()
{
    QTest::addColumn<bool>("byOption");
    QTest::newRow("dropped by the test") << false;
    QTest::newRow("leaves after its third reply") << true;
}

void TestSimulator::busDroppedModuleFallsSilent()
{
    QFETCH(bool, byOption);
    ModuleSimulator::Options o = busOptions();
    o.timeScale = 0.1;
    if (byOption)
        o.bus[1].dropAfterReplies = 3;
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    QSignalSpy dropped(&sim, &ModuleSimulator::moduleDropped);
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    // Polled in turn, each module gives its own reading.
    const QVector<int> addresses{0x01, 0x02, 0x05};
    const QVector<qint32> targets{1000, 2500, 700};
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 3; ++i)
            QCOMPARE(client.exchange(measureRequest(addresses.at(i), SingleFast), 13),
                     distanceReplyOf(addresses.at(i), targets.at(i)));
    if (!byOption) {
        // Gone while measuring: the reading never comes.
        client.send(measureRequest(0x02, SingleSlow));
        // Dropped only once the request is in, while the module is measuring; at this scale the
        // slow mode takes 80 ms.
        QVERIFY(waitUntil([&] { return sim.received().endsWith(measureRequest(0x02, SingleSlow)); }));
        sim.dropModule(1);
    }
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.first().at(0).toInt(), 1);
    QVERIFY(!sim.module(1)->isPresent());
    QVERIFY(!sim.module(1)->isContinuous());

    // The others go on; 0x02 answers nothing, not even the start byte.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(client.exchange(measureRequest(0x01, SingleFast), 13), distanceReplyOf(0x01, 1000));
        // Nothing is awaited here. The reading from 0x05 that follows must be the next thing to
        // come, which is what proves the silence.
        QCOMPARE(client.exchange(measureRequest(0x02, SingleFast), 0), QByteArray());
        QCOMPARE(client.exchange(measureRequest(0x05, SingleFast), 13), distanceReplyOf(0x05, 700));
    }
    QCOMPARE(client.exchange(readRequest(0x02, REG_VERSION), 0), QByteArray());
    client.data.clear();
    QCOMPARE(syncOnVersion(client, versionReplyOf(0x05), readRequest(0x05, REG_VERSION)), versionReplyOf(0x05));
    // Three for both rows: neither the measurement cut off by the drop nor the requests sent since
    // have added a reply.
    QCOMPARE(sim.module(1)->replyCount(), quint64(3));
    QCOMPARE(sim.counters().collisions, quint64(0));

    // Back on the bus, as after power-on, and still at its address.
    sim.restoreModule(1);
    QVERIFY(sim.module(1)->isPresent());
    // Two answers, one fewer than the option allows, so the module must still be there when the
    // drops are counted again.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(client.exchange(readRequest(0x02, REG_VERSION), 9), versionReplyOf(0x02));
    QCOMPARE(dropped.count(), 1);
}

void TestSimulator::busContinuousStreamsFromOneModule()
{
    ModuleSimulator::Options o = busOptions();
    o.timeScale = 0.05; // a reading every 5 ms
    ModuleSimulator sim(o);
    QVERIFY(sim.open());
    QVector<qint32> sequence;
    for (int i = 0; i < 1000; ++i)
        sequence.append(2000 + i);
    // Set on the module itself, so the other two keep their fixed distances and a reading from
    // either would stand out.
    sim.module(1)->setDistanceSequence(sequence);
    Client client;
    QVERIFY(client.open(sim.slavePath()));

    client.send(measureRequest(0x02, ContinuousFast));
    QVERIFY(client.waitFor(10 * 13));
    QVERIFY(sim.module(1)->isContinuous());
    QVERIFY(!sim.module(0)->isContinuous());
    QVERIFY(!sim.module(2)->isContinuous());
    // The streaming module's own answer follows its last reading (another
    // module's might still overlap that reading on the line).
    client.send(QByteArray(1, char(CMD_EXIT_CONTINUOUS)));
    const QByteArray streamed = syncOnVersion(client, versionReplyOf(0x02), readRequest(0x02, REG_VERSION));
    QVERIFY(!sim.module(1)->isContinuous());

    // Whole readings from 0x02 only, in order.
    FramerStats stats;
    const QList<QByteArray> frames = framesOf(streamed, &stats);
    QCOMPARE(stats.droppedBytes, quint64(0));
    QCOMPARE(frames.last(), versionReplyOf(0x02));
    QVector<qint32> distances;
    for (int i = 0; i < frames.size() - 1; ++i) {
        const QByteArray &f = frames.at(i);
        // The second byte is the address of the sender. A reading from another module would decode
        // just as well and be missed without this.
        QCOMPARE(quint8(f.at(1)), quint8(0x02));
        const Reply r = decodeReply(f.constData(), f.size());
        QCOMPARE(int(r.kind), int(Reply::Distance));
        distances.append(r.distanceMm);
    }
    QVERIFY(distances.size() >= 10);
    QCOMPARE(distances, sequence.mid(0, distances.size()));
    QCOMPARE(sim.counters().collisions, quint64(0));
}

void TestSimulator::programBus()
{
    const QString binary = qEnvironmentVariable("LDM_SIM_BIN");
    if (binary.isEmpty())
        QSKIP("LDM_SIM_BIN is not set");
    QProcess process;
    // The list mixes hexadecimal and decimal addresses and has a space after a comma; all three
    // entries have to be accepted. The quality is set to 300 to match distanceReplyOf().
    process.start(binary, {QStringLiteral("--bus"), QStringLiteral("0x01:1000, 0x02:2500,5:700"),
                           QStringLiteral("--drop"), QStringLiteral("0x02:2"), QStringLiteral("--time-scale"),
                           QStringLiteral("0"), QStringLiteral("--quality"), QStringLiteral("300")});
    QVERIFY(process.waitForStarted(5000));
    QVERIFY(waitUntil([&] { return process.canReadLine(); }, 10000));
    const QString path = QString::fromLocal8Bit(process.readLine()).trimmed();

    {
        Client client;
        QVERIFY(client.open(path));
        QCOMPARE(client.exchange(readRequest(0x05, REG_SERIAL_NUMBER), 11), serialReplyOf(0x05, firstSerial + 2));
        // The first of the two replies that --drop leaves to this module; the version read below
        // is the second. Another exchange with 0x02 in between would move the point where it
        // leaves.
        QCOMPARE(client.exchange(measureRequest(0x02, SingleAuto), 13), distanceReplyOf(0x02, 2500));
        QCOMPARE(client.exchange(measureRequest(0x01, SingleAuto), 13), distanceReplyOf(0x01, 1000));
        QCOMPARE(client.exchange(readRequest(0x02, REG_VERSION), 9), versionReplyOf(0x02));
        // Two replies sent: 0x02 has left the bus.
        QCOMPARE(client.exchange(readRequest(0x02, REG_VERSION), 0), QByteArray());
        client.data.clear();
        QCOMPARE(syncOnVersion(client, versionReplyOf(0x05), readRequest(0x05, REG_VERSION)), versionReplyOf(0x05));
    }
    QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    // Compared as a whole, so the notice must come once and nothing else may be written there, not
    // even when the program is ended by the signal.
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
             QStringLiteral("ldm-sim: the module at 0x02 left the bus after 2 replies\n"));
}

void TestSimulator::programRejectsBadBusOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString bus = QStringLiteral("--bus");
    // The message quotes the entry at fault and not the whole list; the good entry before it goes
    // unmentioned.
    QTest::newRow("address out of range")
        << QStringList{bus, QStringLiteral("0x01:100,0x7F:200")}
        << QStringLiteral("--bus: '0x7F:200': the address is not from 0x00 to 0x7E");
    QTest::newRow("entry without a distance")
        << QStringList{bus, QStringLiteral("0x01:100,0x02")} << QStringLiteral("--bus: '0x02' is not ADDR:MM");
    // The comma at the end leaves an empty entry, which is refused and not passed over.
    QTest::newRow("empty entry") << QStringList{bus, QStringLiteral("0x01:100,")}
                                 << QStringLiteral("--bus: '' is not ADDR:MM");
    QTest::newRow("with --address")
        << QStringList{bus, QStringLiteral("0x01:100"), QStringLiteral("--address"), QStringLiteral("3")}
        << QStringLiteral("--bus: gives each module its address and distance; leave out --address and --distance");
    // The entry itself is well formed, so this is found only by comparing it with the modules
    // given to --bus.
    QTest::newRow("drop of a module not there")
        << QStringList{bus, QStringLiteral("0x01:100"), QStringLiteral("--drop"), QStringLiteral("0x02:1")}
        << QStringLiteral("--drop: no module at '0x02'");
    QTest::newRow("drop after no replies")
        << QStringList{bus, QStringLiteral("0x01:100"), QStringLiteral("--drop"), QStringLiteral("0x01:0")}
        << QStringLiteral("--drop: '0x01:0' is not ADDR:N with N from 1");
}

void TestSimulator::programRejectsBadBusOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const QString binary = qEnvironmentVariable("LDM_SIM_BIN");
    if (binary.isEmpty())
        QSKIP("LDM_SIM_BIN is not set");
    QProcess process;
    process.start(binary, arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no terminal path printed
    // The full text is compared, so the program must stop at the first error and print one line.
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), QStringLiteral("ldm-sim: %1\n").arg(message));
}

// Runs the slots with an event loop but no GUI, so no display is needed; the ports, timers and
// processes all depend on that loop.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
