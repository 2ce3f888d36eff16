// ldm-ctl against several simulated modules on one line: scan (on a clean and
// a noisy line, a duplicate address), measurements polled in turn from three
// modules, one pulled from the bus mid-run, re-addressing one of three and
// the check that the new address is free (with the command's retries, a late
// module found), replies from a neighbour dropped.
#include "core/protocol.h"
#include "sim/modulesimulator.h"
#include "support/ctlrun.h"
#include "support/simhelpers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace ldm;

namespace {

// Modules at `addresses`, the i-th with its target at 1000 + 500 i mm and
// the serial number 0x20240001 + i; instant answers.
ModuleSimulator::Options busOf(const QVector<int> &addresses)
{
    ModuleSimulator::Options o = quickOptions();
    for (int i = 0; i < addresses.size(); ++i) {
        SimBusModule m;
        m.address = addresses.at(i);
        m.distanceMm = 1000 + 500 * i;
        o.bus.append(m);
    }
    return o;
}

QJsonObject json(const QString &line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

QString addressText(int address)
{
    return QString::asprintf("0x%02X", address);
}

// How many measuring requests went to each address, in the order sent.
QVector<int> measuredAddresses(const QByteArray &wire)
{
    QVector<int> order;
    for (int at = 0; (at = int(wire.indexOf(char(FRAME_HEADER), at))) >= 0; ++at)
        if (at + 9 <= wire.size() && frameRegister(wire.constData() + at) == REG_MEASURE)
            order.append(quint8(wire.at(at + 1)));
    return order;
}

} // namespace

class TestCtlBus : public QObject, public CtlFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { checkCtlBin(); }
    void cleanup() { dropSimulator(); }

    void scanFindsTheModules_data();
    void scanFindsTheModules();
    void scanReportsADuplicateAddress();
    void pollingTakesTurns_data();
    void pollingTakesTurns();
    void aModuleLeavesMidRun();
    void reAddressOneOfThree();
    void setAddressRefusedWhenTaken();
    void setAddressAsksTheNewAddressWithRetries_data();
    void setAddressAsksTheNewAddressWithRetries();
    void setAddressWaitsForALateModule_data();
    void setAddressWaitsForALateModule();
    void repliesFromANeighbourDropped();
    void timeOutWithoutAddressOnASharedLine_data();
    void timeOutWithoutAddressOnASharedLine();
};

void TestCtlBus::scanFindsTheModules_data()
{
    QTest::addColumn<QVector<int>>("modules");
    QTest::addColumn<double>("corrupt");   // share of replies sent with a wrong checksum
    QTest::addColumn<QStringList>("args"); // beyond scan -f json
    QTest::addColumn<int>("scanned");

    QTest::newRow("clean line, every address") << QVector<int>{0x01, 0x02, 0x05, 0x7E} << 0.0 << QStringList() << 127;
    QTest::newRow("clean line, address 0x00") << QVector<int>{0x00} << 0.0 << QStringList{"--address", "0,1,2"} << 3;
    QTest::newRow("noisy line")
        << QVector<int>{0x01, 0x02, 0x05} << 0.3 << QStringList{"--address", "0,1,2,3,4,5,6", "--retries", "8"} << 7;
}

// Exactly the modules set up, with their versions and serial numbers, and
// nothing of a damaged reply taken for a collision.
void TestCtlBus::scanFindsTheModules()
{
    QFETCH(QVector<int>, modules);
    QFETCH(double, corrupt);
    QFETCH(QStringList, args);
    QFETCH(int, scanned);

    ModuleSimulator::Options o = busOf(modules);
    o.corruptProbability = corrupt;
    o.corruptHeaders = false;
    o.seed = 7;
    makeSimulator(o);

    const CtlRun run = runCtl(withPort(QStringList{"scan", "-f", "json"} + args), 60000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.lines();
    QCOMPARE(lines.size(), modules.size());
    for (int i = 0; i < modules.size(); ++i)
        QCOMPARE(lines.at(i), QStringLiteral("{\"address\":\"%1\",\"version\":\"0x0102\",\"serial_number\":\"0x%2\"}")
                                  .arg(addressText(modules.at(i)))
                                  .arg(0x20240001 + i, 8, 16, QLatin1Char('0')));
    const QStringList err = run.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(err.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^ldm-ctl: scanned %1 addresses in \\d+\\.\\d s: %2 answered$")
                                    .arg(scanned)
                                    .arg(modules.size()))
                 .match(err.at(0))
                 .hasMatch(),
             qPrintable(err.at(0)));
    if (corrupt > 0)
        QVERIFY(sim->counters().corruptedReplies > 0);
}

// Two modules at one address answer together each time: their answers
// collide, and the scan says so.
void TestCtlBus::scanReportsADuplicateAddress()
{
    makeSimulator(busOf({0x01, 0x03, 0x03}));
    const CtlRun run = runCtl(withPort({"scan", "--address", "0,1,2,3,4", "-f", "csv"}));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines(), (QStringList{"address,version,serial_number\r", "0x01,0x0102,0x20240001\r", "0x03,,\r"}));
    const QStringList err = run.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(err.size(), 2);
    QCOMPARE(err.at(0), QStringLiteral("ldm-ctl: warning: 0x03: the answers of two or more modules collide (a "
                                       "duplicate address)"));
    QVERIFY2(QRegularExpression(QStringLiteral("^ldm-ctl: scanned 5 addresses in \\d+\\.\\d s: 1 answered, 1 with "
                                               "colliding answers$"))
                 .match(err.at(1))
                 .hasMatch(),
             qPrintable(err.at(1)));
    QVERIFY(sim->counters().collisions > 0);

    // As JSON: every member on every line, null where the collision left
    // nothing to read.
    const CtlRun json = runCtl(withPort({"scan", "--address", "0,1,2,3,4", "-f", "json"}));
    QCOMPARE(json.exitCode, 0);
    QCOMPARE(json.lines(),
             (QStringList{"{\"address\":\"0x01\",\"version\":\"0x0102\",\"serial_number\":\"0x20240001\"}",
                          "{\"address\":\"0x03\",\"version\":null,\"serial_number\":null}"}));
}

void TestCtlBus::pollingTakesTurns_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("json") << "json";
    QTest::newRow("csv") << "csv";
    QTest::newRow("text") << "text";
}

// Three modules polled in turn with single measurements: each reading
// under the address of the module that took it, none from a neighbour.
void TestCtlBus::pollingTakesTurns()
{
    QFETCH(QString, format);
    const QVector<int> addresses{0x01, 0x02, 0x05};
    makeSimulator(busOf(addresses));
    const CtlRun run = runCtl(withPort({"measure", "--address", "1,2,5", "--count", "4", "--mode", "fast", "--stats",
                                        "-f", format}));
    QVERIFY(run.finished);
    if (format != QLatin1String("csv"))
        QCOMPARE(run.errText(), QString());
    QCOMPARE(run.exitCode, 0);

    QStringList lines = run.lines();
    QStringList expected;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3; ++i) {
            const QString address = addressText(addresses.at(i));
            const QString metres = distanceText(1000 + 500 * i);
            if (format == QLatin1String("json"))
                expected << QStringLiteral("{\"address\":\"%1\",\"time\":\"TIME\",\"elapsed_s\":E,\"distance_m\":%2,"
                                           "\"signal_quality\":300,\"status_code\":\"0x0000\",\"status_text\":null}")
                                .arg(address, metres);
            else if (format == QLatin1String("csv"))
                expected << QStringLiteral("%1,TIME,E,%2,300,0x0000,\r").arg(address, metres);
            else
                expected << QStringLiteral("%1  TIME  %2 m  SQ 300").arg(address, metres);
        }
    }
    if (format == QLatin1String("csv")) {
        QCOMPARE(lines.takeFirst(), QStringLiteral("address,") + csvReadingHeader);
        // The figures per address on stderr.
        QCOMPARE(run.errText().count(QLatin1String("count 4\n")), 3);
    }
    if (format == QLatin1String("json")) {
        for (int i = 0; i < 3; ++i) {
            const QJsonObject stats = json(lines.at(12 + i)).value(QLatin1String("stats")).toObject();
            QCOMPARE(stats.value(QLatin1String("address")).toString(), addressText(addresses.at(i)));
            QCOMPARE(stats.value(QLatin1String("count")).toInt(), 4);
            QCOMPARE(stats.value(QLatin1String("mean_m")).toDouble(), (1000 + 500 * i) / 1000.0);
        }
        lines = lines.mid(0, 12);
    }
    if (format == QLatin1String("text")) {
        QCOMPARE(lines.at(12), QStringLiteral("address 0x01"));
        QCOMPARE(lines.count(QStringLiteral("count 4")), 3);
        lines = lines.mid(0, 12);
    }
    QCOMPARE(lines, expected);
    QCOMPARE(measuredAddresses(sim->received()), (QVector<int>{1, 2, 5, 1, 2, 5, 1, 2, 5, 1, 2, 5}));
}

// The module at 0x02 is pulled from the bus after its second reading: its
// third turn is reported, the others take all their readings, exit status 4.
void TestCtlBus::aModuleLeavesMidRun()
{
    makeSimulator(busOf({0x01, 0x02, 0x05}));
    int asked = 0;
    connect(sim, &ModuleSimulator::requestReceived, sim, [&](const QByteArray &frame) {
        if (frame.size() == 9 && quint8(frame.at(1)) == 0x02 && ++asked == 3)
            sim->dropModule(1);
    });
    QSignalSpy dropped(sim, &ModuleSimulator::moduleDropped);

    const CtlRun run = runCtl(withPort({"measure", "--address", "1,2,5", "--count", "5", "--mode", "fast",
                                        "--timeout", "300", "--retries", "1", "-f", "csv", "--stats"}));
    QVERIFY(run.finished);
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(run.exitCode, 4);
    QStringList lines = run.lines();
    lines.removeFirst();
    QStringList from;
    for (const QString &line : std::as_const(lines))
        from << line.section(QLatin1Char(','), 0, 0);
    QCOMPARE(from.count(QStringLiteral("0x01")), 5);
    QCOMPARE(from.count(QStringLiteral("0x02")), 2);
    QCOMPARE(from.count(QStringLiteral("0x05")), 5);
    QVERIFY2(run.errText().startsWith(QStringLiteral("ldm-ctl: time-out: 0x02: no reading within 400 ms, sent 2 "
                                                     "times; going on without it\n")),
             run.err.constData());
    // Asked twice at its third turn, never after.
    QCOMPARE(asked, 4);
}

// One module of three gets a new address; the others keep theirs, and a
// scan finds the three at their addresses.
void TestCtlBus::reAddressOneOfThree()
{
    makeSimulator(busOf({0x01, 0x02, 0x05}));
    const CtlRun run = runCtl(withPort({"set-address", "07", "--address", "02"}));
    QVERIFY(run.finished);
    QCOMPARE(run.errText(), QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines(),
             QStringList{"TIME  <- 0xAA 0x02 0x00 0x10 0x00 0x01 0x00 0x07 0x1A [LENGTH=9]  address 0x07"});
    QCOMPARE(sim->module(0)->address(), 0x01);
    QCOMPARE(sim->module(1)->address(), 0x07);
    QCOMPARE(sim->module(2)->address(), 0x05);
    // First the new address was asked whether it is free: three times (the
    // default --retries 2), as a scan asks.
    QVERIFY(sim->received().startsWith(hex("55AA87000C93AA87000C93AA87000C93AA020010000100071A")));

    const CtlRun scan = runCtl(withPort({"scan", "--address", "1,2,5,7", "-f", "csv"}));
    QCOMPARE(scan.exitCode, 0);
    QCOMPARE(scan.lines(), (QStringList{"address,version,serial_number\r", "0x01,0x0102,0x20240001\r",
                                        "0x05,0x0102,0x20240003\r", "0x07,0x0102,0x20240002\r"}));
}

// The new address answers already: refused (exit status 7), nothing
// written; --force sends it all the same, and then both answer there.
void TestCtlBus::setAddressRefusedWhenTaken()
{
    makeSimulator(busOf({0x01, 0x02, 0x05}));
    CtlRun run = runCtl(withPort({"set-address", "05", "--address", "02"}));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 7);
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: set-address: a module answers at 0x05 already (--force sends "
                                           "SET ADDRESS all the same)\n"));
    QVERIFY(run.out.isEmpty());
    QCOMPARE(sim->module(1)->address(), 0x02);
    QCOMPARE(sim->received().toHex(' '), hex("55AA85000C91").toHex(' '));

    sim->clearRecords();
    run = runCtl(withPort({"set-address", "05", "--address", "02", "--force"}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(sim->module(1)->address(), 0x05);
    QCOMPARE(sim->received().toHex(' '), hex("55AA0200100001000518").toHex(' '));

    run = runCtl(withPort({"scan", "--address", "2,5"}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines(), QStringList{"address 0x05  version -  serial_number -"});
    QVERIFY2(run.errText().contains(QLatin1String("0x05: the answers of two or more modules collide")),
             run.err.constData());
}

// The new address is asked whether it is free as often as the command's
// --retries says (one more than it), before SET ADDRESS goes out.
void TestCtlBus::setAddressAsksTheNewAddressWithRetries_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("asked");
    QTest::newRow("default: three times") << QStringList() << 3;
    QTest::newRow("--retries 0: once") << QStringList{"--retries", "0"} << 1;
    QTest::newRow("--retries 4: five times") << QStringList{"--retries", "4"} << 5;
}

void TestCtlBus::setAddressAsksTheNewAddressWithRetries()
{
    QFETCH(QStringList, options);
    QFETCH(int, asked);
    makeSimulator(busOf({0x01, 0x02}));
    const CtlRun run = runCtl(withPort(QStringList{"set-address", "07", "--address", "02"} + options));
    QVERIFY(run.finished);
    QCOMPARE(run.errText(), QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(sim->module(1)->address(), 0x07);
    QCOMPARE(sim->received(), hex("55") + hex("AA87000C93").repeated(asked) + hex("AA020010000100071A"));
}

// A module whose answers reach the client late (an adapter's latency timer:
// here 30 ms, beyond the scan's time-out of 20 ms per try) is still found
// at the new address, by a later try or by a longer --timeout: refused, and
// the module at the old address keeps it.
void TestCtlBus::setAddressWaitsForALateModule_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("default: up to three tries of 20 ms") << QStringList();
    QTest::newRow("--timeout 80 --retries 0: one try of 80 ms") << QStringList{"--timeout", "80", "--retries", "0"};
}

void TestCtlBus::setAddressWaitsForALateModule()
{
    QFETCH(QStringList, options);
    ModuleSimulator::Options o = busOf({0x01, 0x02, 0x05});
    o.latencyMs = 30;
    makeSimulator(o);
    const CtlRun run = runCtl(withPort(QStringList{"set-address", "05", "--address", "02"} + options));
    QVERIFY(run.finished);
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: set-address: a module answers at 0x05 already (--force sends "
                                           "SET ADDRESS all the same)\n"));
    QCOMPARE(run.exitCode, 7);
    QCOMPARE(sim->module(1)->address(), 0x02);
    QCOMPARE(sim->module(2)->address(), 0x05);
    QVERIFY2(!sim->received().contains(hex("AA020010")), sim->received().toHex(' ').constData());
}

// A reply from another address than the one asked is dropped, counted, and
// named with --verbose.
void TestCtlBus::repliesFromANeighbourDropped()
{
    makeSimulator(busOf({0x01, 0x02}));
    // A status from 0x01 on the line just before 0x02 answers READ VERSION.
    connect(sim, &ModuleSimulator::requestReceived, sim, [this](const QByteArray &frame) {
        if (frame == hex("AA82000C8E"))
            sim->sendRaw(buildReply(FRAME_HEADER, 0x01, REG_STATUS, 1, hex("0081")));
    });
    CtlRun run = runCtl(withPort({"info", "--address", "02", "--verbose"}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines(), (QStringList{"address 0x02", "version 0x0102", "serial_number 0x20240002"}));
    QVERIFY2(run.errText().contains(QLatin1String("ldm-ctl: dropped a reply from 0x01: 0xAA 0x01 0x00 0x00 0x00 "
                                                  "0x01 0x00 0x81 0x83 [LENGTH=9]\n")),
             run.err.constData());
    QVERIFY2(run.errText().endsWith(QLatin1String("ldm-ctl: dropped 1 reply from other addresses than the one "
                                                  "asked\n")),
             run.err.constData());
}

// A single-module command without --address on a line that several modules
// share: the answers to the start byte collide, and the time-out that
// follows says to scan and pass --address. A module alone that goes silent
// after its address answer gets the plain time-out.
void TestCtlBus::timeOutWithoutAddressOnASharedLine_data()
{
    QTest::addColumn<QVector<int>>("addresses");
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("dropAfter"); // the first module's replies before it leaves; -1 = never
    QTest::addColumn<QString>("error");

    const QString hint = QStringLiteral("; several modules may share this line: run `ldm-ctl scan` and pass `--address`");
    QTest::newRow("answers collide into 0x00: READ VERSION goes to 0x00")
        << QVector<int>{0x01, 0x02} << 1 << -1
        << QStringLiteral("time-out: no reply to READ VERSION within 100 ms") + hint;
    QTest::newRow("answers collide into two bytes: no address answer")
        << QVector<int>{0x03, 0x04} << 3 << -1
        << QStringLiteral("time-out: no address answer to the start byte 0x55 within 100 ms (is the "
                          "module on `PORT` and powered? --address skips the probe)")
            + hint;
    QTest::newRow("one module, silent after its address answer")
        << QVector<int>{0x05} << 1 << 1 << QStringLiteral("time-out: no reply to READ VERSION within 100 ms");
}

void TestCtlBus::timeOutWithoutAddressOnASharedLine()
{
    QFETCH(QVector<int>, addresses);
    QFETCH(int, seed);
    QFETCH(int, dropAfter);
    QFETCH(QString, error);
    ModuleSimulator::Options o = busOf(addresses);
    o.seed = quint32(seed);
    o.bus[0].dropAfterReplies = dropAfter;
    makeSimulator(o);
    const CtlRun run = runCtl(withPort({"info", "--timeout", "100", "--retries", "0"}));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: ") + QString(error).replace(QLatin1String("PORT"), sim->slavePath())
                                + QLatin1Char('\n'));
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestCtlBus)
#include "tst_ctlbus.moc"
