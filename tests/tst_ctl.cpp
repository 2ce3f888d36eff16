// ldm-ctl run as a real process against the simulated module on a
// pseudo-terminal: every command in every format, the usage errors (which
// must not send a byte), time-outs, status replies, a cable pulled in the
// middle of a stream, exact reading counts and the clean stop on signals.
#include "ldmprotocol.h"
#include "measurementseries.h"
#include "modulesimulator.h"
#include "seriallink.h"
#include "simhelpers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <ctime>

#include <fcntl.h>
#include <unistd.h>

using namespace ldm;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

QString ctlBin()
{
    return qEnvironmentVariable("LDM_CTL_BIN");
}

struct CtlRun {
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0;

    // stdout lines with the clock taken out: the ISO time becomes TIME and,
    // in csv and json, the elapsed seconds E. CSV's CR before LF is kept.
    QStringList lines() const
    {
        static const QRegularExpression time(
            QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d"));
        static const QRegularExpression csvElapsed(QStringLiteral("^TIME,\\d+\\.\\d{3},"));
        static const QRegularExpression jsonElapsed(QStringLiteral("\"elapsed_s\":\\d+\\.\\d{3}"));
        QStringList result = QString::fromUtf8(out).split(QLatin1Char('\n'));
        if (!result.isEmpty() && result.constLast().isEmpty())
            result.removeLast();
        for (QString &line : result) {
            line.replace(time, QStringLiteral("TIME"));
            line.replace(csvElapsed, QStringLiteral("TIME,E,"));
            line.replace(jsonElapsed, QStringLiteral("\"elapsed_s\":E"));
        }
        return result;
    }
    QString errText() const { return QString::fromUtf8(err); }
};

// Starts ldm-ctl; the caller's event loop keeps the simulator serving.
void startCtl(QProcess &process, const QStringList &args)
{
    process.setProgram(ctlBin());
    process.setArguments(args);
    process.start();
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
}

CtlRun finishCtl(QProcess &process, const QElapsedTimer &clock, int limitMs)
{
    CtlRun run;
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs);
    run.finished = process.state() == QProcess::NotRunning;
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.ms = clock.elapsed();
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

CtlRun runCtl(const QStringList &args, int limitMs = 20000)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    startCtl(process, args);
    return finishCtl(process, clock, limitMs);
}

QStringList repeated(int n, const QString &line)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines.append(line);
    return lines;
}

const QString readingLine = QStringLiteral("TIME  1.234 m  SQ 300");
const QString csvReading = QStringLiteral("TIME,E,1.234,300,0x0000,\r");
const QString jsonReading = QStringLiteral(
    "{\"time\":\"TIME\",\"elapsed_s\":E,\"distance_m\":1.234,\"signal_quality\":300,\"status_code\":\"0x0000\","
    "\"status_text\":\"\"}");
const QString csvReadingHeader = QStringLiteral("time,elapsed_s,distance_m,signal_quality,status_code,status_text\r");
const QString csvReplyHeader =
    QStringLiteral("time,elapsed_s,distance_m,signal_quality,status_code,status_text,reply,value,frame\r");

} // namespace

class TestCtl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion();
    void portsListsWhatTheWindowShows();
    void noPortToChoose();
    void portCannotBeOpened();
    void timeouts_data();
    void timeouts();
    void statusReplies_data();
    void statusReplies();
    void hangUpMidStream_data();
    void hangUpMidStream();
    void exactCounts_data();
    void exactCounts();
    void durationEndsTheRun_data();
    void durationEndsTheRun();
    void setAddressMovesTheModule();
    void signalStopsContinuousMeasuring_data();
    void signalStopsContinuousMeasuring();
    void closedStdoutStopsTheStream();
    void timeColumn_data();
    void timeColumn();

private:
    QStringList withPort(const QStringList &args) const
    {
        return QStringList{QStringLiteral("--port"), sim->slavePath()} + args;
    }
    void makeSimulator(const ModuleSimulator::Options &options);

    ModuleSimulator *sim = nullptr;
};

void TestCtl::initTestCase()
{
    QVERIFY2(!ctlBin().isEmpty(), "LDM_CTL_BIN names the ldm-ctl program");
    QVERIFY2(QFileInfo(ctlBin()).isExecutable(), qPrintable(ctlBin()));
}

void TestCtl::makeSimulator(const ModuleSimulator::Options &options)
{
    delete sim;
    sim = new ModuleSimulator(options);
    QString error;
    QVERIFY2(sim->open(&error), qPrintable(error));
}

void TestCtl::init()
{
    makeSimulator(quickOptions());
}

void TestCtl::cleanup()
{
    delete sim;
    sim = nullptr;
}

// ---- every command, every format --------------------------------------------------

void TestCtl::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("wire"); // everything the module received
    QTest::addColumn<QString>("err");     // stderr, exactly

    const QByteArray probe = hex("55");
    const QByteArray readVersion = hex("AA80000C8C");
    const QByteArray readSerial = hex("AA80000E8E");
    const QByteArray singleAuto = hex("AA0000200001000021");
    const QByteArray singleSlow = hex("AA0000200001000122");
    const QByteArray singleFast = hex("AA0000200001000223");
    const QByteArray continuousFast = hex("AA0000200001000627");
    const QByteArray exitByte = hex("58");

    QTest::newRow("info text") << QStringList{"info"}
                               << QStringList{"address 0x00", "version 0x0102", "serial_number 0x20240001"} << 0
                               << probe + readVersion + readSerial << QString();
    QTest::newRow("info csv") << QStringList{"info", "--format", "csv"}
                              << QStringList{"address,version,serial_number\r", "0x00,0x0102,0x20240001\r"} << 0
                              << probe + readVersion + readSerial << QString();
    QTest::newRow("info json") << QStringList{"-f", "json", "info"}
                               << QStringList{"{\"address\":\"0x00\",\"version\":\"0x0102\",\"serial_number\":"
                                              "\"0x20240001\"}"}
                               << 0 << probe + readVersion + readSerial << QString();
    QTest::newRow("info, address given: no probe")
        << QStringList{"--address", "00", "info"}
        << QStringList{"address 0x00", "version 0x0102", "serial_number 0x20240001"} << 0
        << readVersion + readSerial << QString();

    QTest::newRow("measure: one single auto") << QStringList{"measure"} << QStringList{readingLine} << 0
                                              << probe + singleAuto << QString();
    QTest::newRow("measure csv, slow, 2") << QStringList{"measure", "--mode", "slow", "-n", "2", "-f", "csv"}
                                          << QStringList{csvReadingHeader, csvReading, csvReading} << 0
                                          << probe + singleSlow + singleSlow << QString();
    QTest::newRow("measure json, fast") << QStringList{"measure", "--mode", "fast", "--format", "json"}
                                        << QStringList{jsonReading} << 0 << probe + singleFast << QString();
    QTest::newRow("measure continuous, 3")
        << QStringList{"measure", "--continuous", "--mode", "fast", "--count", "3"}
        << QStringList{readingLine, readingLine, readingLine} << 0 << probe + continuousFast + exitByte << QString();
    QTest::newRow("measure --stats text")
        << QStringList{"measure", "-n", "2", "--stats"}
        << QStringList{readingLine, readingLine, "count 2", "mean_m 1.2340", "stddev_m 0.0000", "min_m 1.234",
                       "max_m 1.234", "statuses 0"}
        << 0 << probe + singleAuto + singleAuto << QString();
    QTest::newRow("measure --stats json")
        << QStringList{"measure", "--stats", "-f", "json"}
        << QStringList{jsonReading, "{\"stats\":{\"count\":1,\"mean_m\":1.2340,\"stddev_m\":0.0000,\"min_m\":1.234,"
                                    "\"max_m\":1.234,\"statuses\":0}}"}
        << 0 << probe + singleAuto << QString();
    QTest::newRow("measure --stats csv: on stderr")
        << QStringList{"measure", "--stats", "-f", "csv"} << QStringList{csvReadingHeader, csvReading} << 0
        << probe + singleAuto
        << QStringLiteral("count 1\nmean_m 1.2340\nstddev_m 0.0000\nmin_m 1.234\nmax_m 1.234\nstatuses 0\n");

    QTest::newRow("laser on")
        << QStringList{"laser", "on"}
        << QStringList{"TIME  <- 0xAA 0x00 0x01 0xBE 0x00 0x01 0x00 0x01 0xC1 [LENGTH=9]  laser on"} << 0
        << probe + hex("AA0001BE00010001C1") << QString();
    QTest::newRow("laser off csv")
        << QStringList{"laser", "off", "-f", "csv"}
        << QStringList{csvReplyHeader, "TIME,E,,,,,laser,off,0xAA 0x00 0x01 0xBE 0x00 0x01 0x00 0x00 0xC0\r"} << 0
        << probe + hex("AA0001BE00010000C0") << QString();
    QTest::newRow("set-address 05")
        << QStringList{"set-address", "05"}
        << QStringList{"TIME  <- 0xAA 0x00 0x00 0x10 0x00 0x01 0x00 0x05 0x16 [LENGTH=9]  address 0x05"} << 0
        << probe + hex("AA0000100001000516") << QString();
    QTest::newRow("set-address 0x7E json")
        << QStringList{"set-address", "0x7E", "-f", "json"}
        << QStringList{"{\"time\":\"TIME\",\"elapsed_s\":E,\"reply\":\"address\",\"value\":\"0x7E\",\"frame\":"
                       "\"0xAA 0x00 0x00 0x10 0x00 0x01 0x00 0x7E 0x8F\"}"}
        << 0 << probe + hex("AA0000100001007E8F") << QString();
    QTest::newRow("set-address, same as the module's")
        << QStringList{"set-address", "0"} << QStringList{} << 0 << probe
        << QStringLiteral("ldm-ctl: warning: The address `0x00` is the same, no need to update\n");
    QTest::newRow("set-offset -5")
        << QStringList{"set-offset", "-5"}
        << QStringList{"TIME  <- 0xAA 0x00 0x00 0x12 0x00 0x01 0xFF 0xFB 0x0D [LENGTH=9]  offset -5"} << 0
        << probe + hex("AA0000120001FFFB0D") << QString();
    QTest::newRow("set-offset +050 json")
        << QStringList{"set-offset", "+050", "-f", "json"}
        << QStringList{"{\"time\":\"TIME\",\"elapsed_s\":E,\"reply\":\"offset\",\"value\":\"50\",\"frame\":"
                       "\"0xAA 0x00 0x00 0x12 0x00 0x01 0x00 0x32 0x45\"}"}
        << 0 << probe + hex("AA0000120001003245") << QString();
    QTest::newRow("set-offset -128 csv")
        << QStringList{"-f", "csv", "set-offset", "-128"}
        << QStringList{csvReplyHeader, "TIME,E,,,,,offset,-128,0xAA 0x00 0x00 0x12 0x00 0x01 0xFF 0x80 0x92\r"} << 0
        << probe + hex("AA0000120001FF8092") << QString();

    QTest::newRow("raw read version")
        << QStringList{"raw", "aa 80 0 c 8c"}
        << QStringList{"TIME  <- 0xAA 0x00 0x00 0x0C 0x00 0x01 0x01 0x02 0x10 [LENGTH=9]  version 0x0102"} << 0
        << probe + readVersion << QString();
    QTest::newRow("raw measure json")
        << QStringList{"raw", "0xAA 0x00 0x00 0x20 0x00 0x01 0x00 0x00 0x21", "-f", "json"}
        << QStringList{"{\"time\":\"TIME\",\"elapsed_s\":E,\"reply\":\"distance\",\"distance_m\":1.234,"
                       "\"signal_quality\":300,\"frame\":\"0xAA 0x00 0x00 0x22 0x00 0x01 0x00 0x00 0x04 0xD2 "
                       "0x01 0x2C 0x26\"}"}
        << 0 << probe + singleAuto << QString();
    QTest::newRow("raw exit byte: no reply awaited") << QStringList{"raw", "  0x58  "} << QStringList{} << 0
                                                     << probe + exitByte << QString();
    QTest::newRow("raw start byte: the address answer")
        << QStringList{"raw", "55"} << QStringList{"TIME  <- 0x00 [ADDRESS]"} << 0 << probe + probe << QString();
    QTest::newRow("raw low 8 bits, --count 0")
        << QStringList{"raw", "1FF -1 7FFFFFFF 100 -0x56", "--count", "0"} << QStringList{} << 0
        << probe + hex("FFFFFF00AA") << QString();
    QTest::newRow("raw csv, two replies")
        << QStringList{"raw", "0xAA 0x00 0x00 0x20 0x00 0x01 0x00 0x06 0x27", "-n", "2", "-f", "csv"}
        << QStringList{csvReplyHeader,
                       "TIME,E,1.234,300,0x0000,,distance,,0xAA 0x00 0x00 0x22 0x00 0x01 0x00 0x00 0x04 0xD2 0x01 "
                       "0x2C 0x26\r",
                       "TIME,E,1.234,300,0x0000,,distance,,0xAA 0x00 0x00 0x22 0x00 0x01 0x00 0x00 0x04 0xD2 0x01 "
                       "0x2C 0x26\r"}
        << 0 << probe + continuousFast << QString();

    QTest::newRow("monitor: the address answer")
        << QStringList{"monitor", "--count", "1"} << QStringList{"TIME  <- 0x00 [ADDRESS]"} << 0 << probe
        << QString();
    QTest::newRow("monitor json")
        << QStringList{"monitor", "-n", "1", "-f", "json"}
        << QStringList{"{\"time\":\"TIME\",\"elapsed_s\":E,\"reply\":\"address\",\"value\":\"0x00\",\"frame\":"
                       "\"0x00\"}"}
        << 0 << probe << QString();
}

void TestCtl::commands()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, out);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, wire);
    QFETCH(QString, err);

    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    QCOMPARE(run.errText(), err);
    QCOMPARE(run.lines(), out);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(waitUntil([&] { return sim->received().size() >= wire.size(); }, 2000));
    QCOMPARE(sim->received().toHex(' '), wire.toHex(' '));
}

// ---- bad input: exit status 2, not a byte on the wire --------------------------------

void TestCtl::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // first line of stderr, after "ldm-ctl: "

    const QString addressRange = QStringLiteral("Invalid address [range: 0x00 to 0x7E]");
    const QString offsetRange = QStringLiteral("Invalid offset [range: -128 to 127]");

    QTest::newRow("address 7F") << QStringList{"set-address", "7F"} << addressRange;
    QTest::newRow("address FF") << QStringList{"set-address", "FF"} << addressRange;
    QTest::newRow("address -1") << QStringList{"set-address", "-1"} << addressRange;
    QTest::newRow("address empty") << QStringList{"set-address", ""} << QStringLiteral("Invalid address");
    QTest::newRow("address 0x") << QStringList{"set-address", "0x"} << QStringLiteral("Invalid address");
    QTest::newRow("address G1") << QStringList{"set-address", "G1"} << QStringLiteral("Invalid address");
    QTest::newRow("--address 7F") << QStringList{"--address", "7F", "info"}
                                  << QStringLiteral("--address: ") + addressRange;
    QTest::newRow("--address zz") << QStringList{"info", "--address", "zz"}
                                  << QStringLiteral("--address: Invalid address");
    QTest::newRow("offset 128") << QStringList{"set-offset", "128"} << offsetRange;
    QTest::newRow("offset -129") << QStringList{"set-offset", "-129"} << offsetRange;
    QTest::newRow("offset 9999") << QStringList{"set-offset", "9999"} << offsetRange;
    QTest::newRow("offset empty") << QStringList{"set-offset", ""} << QStringLiteral("Invalid offset");
    QTest::newRow("offset +") << QStringList{"set-offset", "+"} << QStringLiteral("Invalid offset");
    QTest::newRow("offset -") << QStringList{"set-offset", "-"} << QStringLiteral("Invalid offset");
    QTest::newRow("offset 1.5") << QStringList{"set-offset", "1.5"} << QStringLiteral("Invalid offset");
    QTest::newRow("offset 0x10") << QStringList{"set-offset", "0x10"} << QStringLiteral("Invalid offset");

    const QString invalid = QStringLiteral("Invalid command");
    QTest::newRow("raw empty") << QStringList{"raw", ""} << invalid;
    QTest::newRow("raw 2 tokens") << QStringList{"raw", "AA BB"} << invalid;
    QTest::newRow("raw 7 tokens") << QStringList{"raw", "AA 00 00 20 00 01 21"} << invalid;
    QTest::newRow("raw two blanks") << QStringList{"raw", "0xAA  0x01 0x00 0x0C 0x8D"} << invalid;
    QTest::newRow("raw tab") << QStringList{"raw", "0x58\t0x58"} << invalid;
    QTest::newRow("raw 80000000") << QStringList{"raw", "80000000"} << invalid;
    QTest::newRow("raw last token bad") << QStringList{"raw", "AA 00 00 20 00 01 00 00 2G"} << invalid;
    for (const char *token : {"0x", "+", "x5", "0xG1", "1.5"})
        QTest::newRow(qPrintable(QStringLiteral("raw token %1").arg(QLatin1String(token))))
            << QStringList{"raw", QLatin1String(token)} << invalid;

    QTest::newRow("no command") << QStringList{} << QStringLiteral("no command given");
    QTest::newRow("unknown command") << QStringList{"frobnicate"}
                                     << QStringLiteral("unknown command 'frobnicate'");
    QTest::newRow("unknown option") << QStringList{"info", "--bogus"} << QStringLiteral("Unknown option 'bogus'.");
    QTest::newRow("missing value") << QStringList{"info", "--timeout"}
                                   << QStringLiteral("Missing value after '--timeout'.");
    QTest::newRow("laser maybe") << QStringList{"laser", "maybe"} << QStringLiteral("laser: 'maybe' is not on or off");
    QTest::newRow("laser without argument") << QStringList{"laser"} << QStringLiteral("laser needs an argument");
    QTest::newRow("extra argument") << QStringList{"info", "now"} << QStringLiteral("unexpected argument 'now'");
    QTest::newRow("format xml") << QStringList{"info", "-f", "xml"}
                                << QStringLiteral("--format: 'xml' is not text, csv or json");
    QTest::newRow("mode turbo") << QStringList{"measure", "--mode", "turbo"}
                                << QStringLiteral("--mode: 'turbo' is not auto, slow or fast");
    QTest::newRow("count 0") << QStringList{"measure", "--count", "0"}
                             << QStringLiteral("--count: '0' is not a whole number from 1 to 1000000000000");
    QTest::newRow("count abc") << QStringList{"monitor", "-n", "abc"}
                               << QStringLiteral("--count: 'abc' is not a whole number from 0 to 1000000000000");
    QTest::newRow("count and duration") << QStringList{"measure", "-n", "3", "--duration", "1"}
                                        << QStringLiteral("--count and --duration exclude each other");
    QTest::newRow("duration 0") << QStringList{"measure", "--duration", "0"}
                                << QStringLiteral("--duration: '0' is not a number of seconds above 0 and up to "
                                                  "2073600");
    QTest::newRow("timeout 0") << QStringList{"info", "--timeout", "0"}
                               << QStringLiteral("--timeout: '0' is not a whole number from 1 to 86400000");
    QTest::newRow("count twice") << QStringList{"measure", "-n", "1", "-n", "2"}
                                 << QStringLiteral("--count given more than once");
    QTest::newRow("option for another command") << QStringList{"info", "--count", "3"}
                                                << QStringLiteral("--count does not apply to info");
    QTest::newRow("--continuous for raw") << QStringList{"raw", "58", "--continuous"}
                                          << QStringLiteral("--continuous does not apply to raw");
    QTest::newRow("--stats for info") << QStringList{"info", "--stats"}
                                      << QStringLiteral("--stats does not apply to info");
    QTest::newRow("two ports") << QStringList{"info", "-p", "/dev/null"}
                               << QStringLiteral("--port given more than once");
}

void TestCtl::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.errText().section(QLatin1Char('\n'), 0, 0), QStringLiteral("ldm-ctl: ") + message);
    QVERIFY(run.out.isEmpty());
    // Give a stray byte the time to arrive: there must be none.
    QTest::qWait(50);
    QCOMPARE(sim->received().toHex(' '), QByteArray());
}

void TestCtl::helpAndVersion()
{
    const CtlRun help = runCtl({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    const QString text = QString::fromUtf8(help.out);
    for (const char *word : {"Commands:", "ports", "info", "measure", "laser on|off", "set-address HEX",
                             "set-offset MM", "raw \"BYTES\"", "monitor", "--format", "--stats", "--timeout",
                             "--continuous", "--address", "Exit status:", "  4      time-out", "130 Ctrl+C"})
        QVERIFY2(text.contains(QLatin1String(word)), word);

    const CtlRun version = runCtl({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^ldm-ctl \\d+\\.\\d+\\.\\d+\n$"))
                 .match(QString::fromUtf8(version.out))
                 .hasMatch(),
             version.out.constData());
}

// ---- ports ---------------------------------------------------------------------------

void TestCtl::portsListsWhatTheWindowShows()
{
    const QStringList extra{sim->slavePath(), QStringLiteral("/dev/ldm-extra-b"), QStringLiteral("/dev/ldm-extra-a")};
    QStringList args{QStringLiteral("ports")};
    for (const QString &path : extra)
        args << QStringLiteral("--port") << path;
    const CtlRun text = runCtl(args);
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.lines(), portNames(extra));
    QCOMPARE(text.lines().mid(text.lines().size() - 3), extra);

    const CtlRun json = runCtl(args + QStringList{QStringLiteral("-f"), QStringLiteral("json")});
    QCOMPARE(json.lines().constLast(), QStringLiteral("{\"port\":\"/dev/ldm-extra-a\"}"));
    QVERIFY(sim->received().isEmpty());
}

void TestCtl::noPortToChoose()
{
    const int enumerated = portNames().size();
    if (enumerated == 1)
        QSKIP("exactly one serial port here: it is taken without --port");
    const CtlRun run = runCtl({QStringLiteral("info")});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errText().contains(QLatin1String("--port")), run.err.constData());
}

void TestCtl::portCannotBeOpened()
{
    const CtlRun run = runCtl({QStringLiteral("-p"), QStringLiteral("/dev/ldm-no-such-port"), QStringLiteral("info")});
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: cannot open `/dev/ldm-no-such-port`: %1\n")
                                .arg(QString::fromLocal8Bit(std::strerror(ENOENT))));
    QVERIFY(run.out.isEmpty());
}

// ---- a module that does not answer ---------------------------------------------------

void TestCtl::timeouts_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("silentLine"); // nobody at all on the line: not even the probe is answered
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("probe") << QStringList{"info"} << true
                           << QStringLiteral("ldm-ctl: time-out: no address answer to the start byte 0x55 within "
                                             "300 ms (is the module on this port and powered? --address skips "
                                             "the probe)\n")
                           << hex("55");
    QTest::newRow("info, other address") << QStringList{"--address", "05", "info"} << false
                                         << QStringLiteral("ldm-ctl: time-out: no reply to READ VERSION within 300 ms\n")
                                         << hex("AA85000C91");
    QTest::newRow("laser, other address") << QStringList{"--address", "05", "laser", "on"} << false
                                          << QStringLiteral("ldm-ctl: time-out: no reply to LASER ON within 300 ms\n")
                                          << hex("AA0501BE00010001C6");
    QTest::newRow("measure fast, other address")
        << QStringList{"--address", "05", "measure", "--mode", "fast"} << false
        << QStringLiteral("ldm-ctl: time-out: no reading within 400 ms\n") << hex("AA0500200001000228");
    // Continuous measuring is ended with the exit byte even after a time-out.
    QTest::newRow("continuous, other address")
        << QStringList{"--address", "05", "measure", "--continuous"} << false
        << QStringLiteral("ldm-ctl: time-out: no reading within 600 ms\n") << hex("AA050020000100042A58");
    QTest::newRow("raw, no answer") << QStringList{"raw", "AA 85 00 0C 91"} << false
                                    << QStringLiteral("ldm-ctl: time-out: no reply to the raw command within 300 ms\n")
                                    << hex("55AA85000C91");
}

void TestCtl::timeouts()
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
    QCOMPARE(run.errText(), message);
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

void TestCtl::statusReplies_data()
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
        << QStringLiteral("count 0\nmean_m -\nstddev_m -\nmin_m -\nmax_m -\nstatuses 1\n");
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

void TestCtl::statusReplies()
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

// ---- the cable pulled in the middle of a stream -------------------------------------

void TestCtl::hangUpMidStream_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("out");
    QTest::newRow("text") << "text" << repeated(5, readingLine);
    QTest::newRow("csv") << "csv" << (QStringList{csvReadingHeader} + repeated(5, csvReading));
}

void TestCtl::hangUpMidStream()
{
    QFETCH(QString, format);
    QFETCH(QStringList, out);

    ModuleSimulator::Options o = quickOptions();
    o.hangupAfter = 6; // the address answer and five readings
    makeSimulator(o);
    const QString path = sim->slavePath();

    const CtlRun run = runCtl(QStringList{"-p", path, "measure", "--continuous", "--mode", "fast", "-n", "100",
                                          "-f", format});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.lines(), out);
    QVERIFY2(run.errText().startsWith(QStringLiteral("ldm-ctl: Connection to `%1` lost: ").arg(path)),
             run.err.constData());
}

// ---- exactly the readings asked for -----------------------------------------------------

void TestCtl::exactCounts_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("readings");
    QTest::addColumn<int>("requests"); // measuring requests the module received

    QTest::newRow("single, 5") << QStringList{"measure", "-n", "5"} << 5 << 5;
    QTest::newRow("single fast, 40") << QStringList{"measure", "--mode", "fast", "-n", "40"} << 40 << 40;
    QTest::newRow("continuous, 1") << QStringList{"measure", "--continuous", "-n", "1"} << 1 << 1;
    QTest::newRow("continuous fast, 2000")
        << QStringList{"measure", "--continuous", "--mode", "fast", "-n", "2000"} << 2000 << 1;
}

void TestCtl::exactCounts()
{
    QFETCH(QStringList, args);
    QFETCH(int, readings);
    QFETCH(int, requests);

    // A stream of distinct readings, as fast as they are taken.
    ModuleSimulator::Options o = quickOptions();
    o.intervalFastMs = o.intervalAutoMs = 0;
    makeSimulator(o);
    QVector<qint32> sequence;
    for (int mm = 1000; mm < 4000; ++mm)
        sequence.append(mm);
    sim->setDistanceSequence(sequence, true);
    int measureRequests = 0;
    const QMetaObject::Connection counting =
        connect(sim, &ModuleSimulator::requestReceived, sim, [&](const QByteArray &frame) {
            if (frame.size() == 9 && frameRegister(frame.constData()) == REG_MEASURE)
                ++measureRequests;
        });

    const CtlRun run = runCtl(withPort(args + QStringList{"-f", "csv"}));
    QVERIFY(waitUntil([&] { return !sim->isContinuous(); }, 2000));
    disconnect(counting);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.lines();
    QCOMPARE(lines.size(), readings + 1);
    // In order, none lost, none repeated: the first sent distances.
    const QVector<qint32> sent = sim->sentDistances();
    QVERIFY(sent.size() >= readings);
    for (int i = 0; i < readings; ++i)
        QCOMPARE(lines.at(i + 1).section(QLatin1Char(','), 2, 2), distanceText(sent.at(i)));
    QCOMPARE(measureRequests, requests);
    if (args.contains(QStringLiteral("--continuous"))) {
        QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
        QVERIFY(waitUntil([&] { return !sim->isContinuous(); }, 2000));
    }
}

void TestCtl::durationEndsTheRun_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("exitByte");
    QTest::newRow("measure continuous") << QStringList{"measure", "--continuous", "--duration", "0.5"} << true;
    QTest::newRow("measure single") << QStringList{"measure", "--mode", "fast", "--duration", "0.5"} << false;
    QTest::newRow("monitor") << QStringList{"monitor", "--duration", "0.5"} << false;
    QTest::newRow("raw continuous request")
        << QStringList{"raw", "AA 00 00 20 00 01 00 06 27", "--duration", "0.5"} << false;
}

void TestCtl::durationEndsTheRun()
{
    QFETCH(QStringList, args);
    QFETCH(bool, exitByte);

    ModuleSimulator::Options o = quickOptions();
    o.timeScale = 0.2; // a reading every 20 ms (fast) or 60 ms (auto)
    makeSimulator(o);
    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.ms < 10000, qPrintable(QString::number(run.ms)));
    QVERIFY(!run.lines().isEmpty());
    if (exitByte)
        QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
}

void TestCtl::setAddressMovesTheModule()
{
    CtlRun run = runCtl(withPort({QStringLiteral("set-address"), QStringLiteral("2a")}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(sim->address(), 0x2A);

    // The next run learns the new address from the start byte and uses it.
    sim->clearRecords();
    run = runCtl(withPort({QStringLiteral("measure")}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines(), QStringList{readingLine});
    QCOMPARE(sim->received().toHex(' '), hex("55AA2A0020000100004B").toHex(' '));

    // Given the address, nothing is sent when it is the module's already.
    sim->clearRecords();
    run = runCtl(withPort({QStringLiteral("--address"), QStringLiteral("2A"), QStringLiteral("set-address"),
                           QStringLiteral("2A")}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: warning: The address `0x2A` is the same, no need to update\n"));
    QTest::qWait(50);
    QVERIFY(sim->received().isEmpty());
}

// ---- stopping on signals ------------------------------------------------------------------

void TestCtl::signalStopsContinuousMeasuring_data()
{
    QTest::addColumn<int>("signo");
    QTest::addColumn<QString>("format");
    QTest::newRow("SIGINT text") << int(SIGINT) << "text";
    QTest::newRow("SIGINT json") << int(SIGINT) << "json";
    QTest::newRow("SIGTERM csv") << int(SIGTERM) << "csv";
}

void TestCtl::signalStopsContinuousMeasuring()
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
    QVERIFY(waitUntil([&] { return sim->sentDistances().size() >= 5; }, 10000));
    QVERIFY(!sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)));
    ::kill(pid_t(process.processId()), signo);
    const CtlRun run = finishCtl(process, clock, 10000);

    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 128 + signo);
    // The module was told to stop.
    QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
    QVERIFY(waitUntil([&] { return !sim->isContinuous(); }, 2000));

    // Everything printed is whole, statistics included.
    QStringList lines = run.lines();
    if (format == QLatin1String("csv")) {
        QCOMPARE(lines.takeFirst(), csvReadingHeader);
        QVERIFY(run.errText().startsWith(QLatin1String("count ")));
    } else if (format == QLatin1String("json")) {
        QVERIFY(lines.takeLast().startsWith(QLatin1String("{\"stats\":{\"count\":")));
    } else {
        QCOMPARE(lines.takeLast(), QStringLiteral("statuses 0"));
        lines = lines.mid(0, lines.size() - 5);
    }
    QVERIFY(lines.size() >= 5);
    const QString expected = format == QLatin1String("csv") ? csvReading
        : format == QLatin1String("json")                    ? jsonReading
                                                             : readingLine;
    for (const QString &line : lines)
        QCOMPARE(line, expected);
}

void TestCtl::closedStdoutStopsTheStream()
{
    ModuleSimulator::Options o = quickOptions();
    o.intervalFastMs = 0;
    makeSimulator(o);

    // "ldm-ctl ... | head -n 3": head leaves after three lines.
    QProcess shell;
    QElapsedTimer clock;
    clock.start();
    shell.setProgram(QStringLiteral("bash"));
    shell.setArguments(QStringList{"-c", "\"$0\" \"$@\" | head -n 3; exit ${PIPESTATUS[0]}", ctlBin()}
                       + withPort({"measure", "--continuous", "--mode", "fast"}));
    shell.start();
    QVERIFY2(shell.waitForStarted(10000), qPrintable(shell.errorString()));
    const CtlRun run = finishCtl(shell, clock, 10000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 128 + SIGPIPE);
    QCOMPARE(run.lines(), repeated(3, readingLine));
    // The module was told to stop.
    QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
}

// ---- the time column ---------------------------------------------------------------------

// The time column comes from a formatter that looks at the time zone once per
// second; it must give what isoTime() gives, across second boundaries and
// changes of the offset.
void TestCtl::timeColumn_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("around"); // ms since the epoch
    QTest::newRow("UTC, the epoch (negative times too)") << QByteArray("UTC") << qint64(0);
    QTest::newRow("Berlin, summer time begins") << QByteArray("Europe/Berlin") << qint64(1774746000000);
    QTest::newRow("St. John's, summer time ends") << QByteArray("America/St_Johns") << qint64(1793507400000);
    QTest::newRow("Kolkata, now") << QByteArray("Asia/Kolkata") << QDateTime::currentMSecsSinceEpoch();
}

// Sets TZ for as long as it lives.
class TimeZoneGuard
{
public:
    explicit TimeZoneGuard(const QByteArray &zone)
        : hadZone(qEnvironmentVariableIsSet("TZ")), previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~TimeZoneGuard()
    {
        if (hadZone)
            qputenv("TZ", previous);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    bool hadZone;
    QByteArray previous;
};

void TestCtl::timeColumn()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, around);

    TimeZoneGuard guard(zone);
    IsoTimeFormatter times;
    QStringList mismatches;
    auto check = [&](qint64 t) {
        const QString expected = isoTime(t);
        const QString got = times.format(t);
        if (got != expected)
            mismatches.append(QStringLiteral("%1: %2 != %3").arg(t).arg(got, expected));
    };
    for (qint64 t = around - 2500; t <= around + 2500; t += 7)
        check(t);
    check(around - 1001); // back to an earlier second
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.mid(0, 5).join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestCtl)
#include "tst_ctl.moc"
