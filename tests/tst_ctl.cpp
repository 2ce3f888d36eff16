// ldm-ctl run as a real process against the simulated module on a
// pseudo-terminal: every command in every format, the usage errors (which
// must not send a byte), time-outs, status replies, a cable pulled (or a write
// failed) in the middle of a stream, exact reading counts and the clean stop
// on signals.
#include "core/calibration.h"
#include "core/protocol.h"
#include "core/measurementseries.h"
#include "sim/modulesimulator.h"
#include "serial/seriallink.h"
#include "support/refusedwrites.h"
#include "support/simhelpers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <cmath>
#include <utility>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <ctime>

#include <fcntl.h>
#include <unistd.h>

using namespace ldm;

namespace {

// fromHex skips characters that are not hex digits, so "AA80000C8C" gives the five bytes AA 80 00
// 0C 8C, while a mistyped letter would shorten the expected bytes without an error here.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// The program under test comes from the environment, so the build decides which binary is run. An
// unset variable gives an empty string, which initTestCase() refuses before a test runs.
QString ctlBin()
{
    return qEnvironmentVariable("LDM_CTL_BIN");
}

// What one run left behind, filled by finishCtl(). The defaults describe a failed run (exit code
// -1, CrashExit), so a CtlRun that was never filled does not pass for a clean exit.
struct CtlRun {
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
    // Counted from the clock the caller started before the process, so it includes the program's
    // start-up.
    qint64 ms = 0;

    // stdout lines with the clock taken out: the ISO time becomes TIME and,
    // in csv and json, the elapsed seconds E. CSV's CR before LF is kept.
    QStringList lines() const
    {
        // The pattern wants milliseconds and a numeric offset such as +01:00. A time written in
        // another form stays in the line and makes the comparison fail, so the format itself is
        // tested too.
        static const QRegularExpression time(
            QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d"));
        // Anchored at the start of the line and written against TIME, so it can match only after
        // the time pattern has been replaced: "<time>,0.123,1.234" becomes "TIME,0.123,1.234" and
        // then "TIME,E,1.234".
        static const QRegularExpression csvElapsed(QStringLiteral("^TIME,\\d+\\.\\d{3},"));
        // Wants exactly three decimals, so an elapsed time written with fewer is left standing and
        // shows up as a difference.
        static const QRegularExpression jsonElapsed(QStringLiteral("\"elapsed_s\":\\d+\\.\\d{3}"));
        QStringList result = QString::fromUtf8(out).split(QLatin1Char('\n'));
        // Output that ends in a line feed splits into one empty element too many: "a\nb\n" gives
        // a, b and an empty string. Dropping only the last one keeps an empty line inside the
        // output visible, and empty output becomes an empty list.
        if (!result.isEmpty() && result.constLast().isEmpty())
            result.removeLast();
        // The three replacements run in this order because the CSV pattern looks for the word TIME
        // that the first one puts in.
        for (QString &line : result) {
            line.replace(time, QStringLiteral("TIME"));
            line.replace(csvElapsed, QStringLiteral("TIME,E,"));
            line.replace(jsonElapsed, QStringLiteral("\"elapsed_s\":E"));
        }
        // Lines of all three formats pass through the same replacements; a pattern that does not
        // fit a format leaves its lines unchanged.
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
    // A failed check returns from this helper only, not from the test that called it: the test is
    // marked as failed but its next statements still run.
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
}

// Waits for the process to end while events are handled, ends it by force after limitMs, and then
// collects its output and status. The process may be any QProcess already started, for instance a
// shell around ldm-ctl.
CtlRun finishCtl(QProcess &process, const QElapsedTimer &clock, int limitMs)
{
    CtlRun run;
    // waitUntil() takes the place of a blocking waitForFinished(): the simulator needs the event
    // loop to answer, and without its answers ldm-ctl would run into time-outs.
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs);
    // Recorded before the kill below, so a run that had to be killed reports finished as false
    // although its process has ended by the time the caller looks.
    run.finished = process.state() == QProcess::NotRunning;
    if (!run.finished) {
        // After the kill the wait lets QProcess notice the end and take in what is left in the
        // pipes, so that a hung run still shows its output.
        process.kill();
        process.waitForFinished(5000);
    }
    run.ms = clock.elapsed();
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    // Only what nobody has read yet. A caller that read stderr during the run has to put that part
    // back in front, as reconnectAcrossReplugs() does.
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// One complete run with a clock of its own. The limit of 20 seconds only bounds a hang; tests
// whose runs take longer pass a larger one. Tests that must act during the run call startCtl() and
// finishCtl() themselves.
CtlRun runCtl(const QStringList &args, int limitMs = 20000)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    startCtl(process, args);
    return finishCtl(process, clock, limitMs);
}

// Gives an empty list for n of 0 or less.
QStringList repeated(int n, const QString &line)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines.append(line);
    return lines;
}

// The reading the simulator gives with quickOptions(). On the wire it is the distance 0x04D2,
// which is 1234 mm, and the signal quality 0x012C, which is 300.
const QString readingLine = QStringLiteral("TIME  1.234 m  SQ 300");
// The field after 0x0000 is the status text, empty for a good reading. The CR belongs to the
// expected line because lines() splits at the line feed only.
const QString csvReading = QStringLiteral("TIME,E,1.234,300,0x0000,\r");
const QString jsonReading = QStringLiteral(
    "{\"time\":\"TIME\",\"elapsed_s\":E,\"distance_m\":1.234,\"signal_quality\":300,\"status_code\":\"0x0000\","
    "\"status_text\":null}");
// A JSON reply line: the reading's members, null for a reply that is no
// reading, then reply, value and frame.
const QString jsonNoReading = QStringLiteral("{\"time\":\"TIME\",\"elapsed_s\":E,\"distance_m\":null,"
                                             "\"signal_quality\":null,\"status_code\":null,\"status_text\":null,");
// Header of the measuring table, used where the rows are readings. With limits set, one more
// column follows, which limits_data() adds.
const QString csvReadingHeader = QStringLiteral("time,elapsed_s,distance_m,signal_quality,status_code,status_text\r");
// Header for commands that print replies: the six reading columns first, then reply, value and
// frame. A reply that is no reading leaves the four columns from distance_m to status_text empty.
const QString csvReplyHeader =
    QStringLiteral("time,elapsed_s,distance_m,signal_quality,status_code,status_text,reply,value,frame\r");

} // namespace

// Qt Test calls init() and cleanup() around each data row, so a row starts with a fresh simulator
// on its own terminal. Tests that need other options replace it with makeSimulator() and must do
// so before they connect signals or ask for the path. ldm-ctl runs as a child process, and the
// simulator answers it from this program while waitUntil() handles events.
class TestCtl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test pairs the slots by name: commands_data() fills the table from which commands()
    // fetches a row. A renamed test whose _data slot keeps its old name loses its rows.
    void commands_data();
    void commands();
    void jsonHasTheCsvColumns_data();
    void jsonHasTheCsvColumns();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion();
    void portsListsWhatTheWindowShows();
    void noPortToChoose();
    void portCannotBeOpened_data();
    void portCannotBeOpened();
    void timeouts_data();
    void timeouts();
    void statusReplies_data();
    void statusReplies();
    void hangUpMidStream_data();
    void hangUpMidStream();
    void writeRefusedMidRun();
    void exactCounts_data();
    void exactCounts();
    void durationEndsTheRun_data();
    void durationEndsTheRun();
    void setAddressMovesTheModule();
    void signalStopsContinuousMeasuring_data();
    void signalStopsContinuousMeasuring();
    void closedStdoutStopsTheStream();
    void outputCannotBeWritten_data();
    void outputCannotBeWritten();
    void noisyLine();
    void infoRetries_data();
    void infoRetries();
    void staleBytesBeforeTheAddressAnswer_data();
    void staleBytesBeforeTheAddressAnswer();
    void timeColumn_data();
    void timeColumn();
    void reconnectAcrossReplugs_data();
    void reconnectAcrossReplugs();
    void reconnectTimeout();
    void limits_data();
    void limits();
    void calibrate_data();
    void calibrate();
    void calibrateStopsAStreamLeftRunning();
    void calibrateOffsetConfirmation_data();
    void calibrateOffsetConfirmation();
    void calibrateOnANoisyLine();
    void calibrateCutShort_data();
    void calibrateCutShort();

private:
    // Puts the simulator's terminal in front of the arguments. The path is read at the call, so it
    // has to come after the last makeSimulator(), which opens a new terminal.
    QStringList withPort(const QStringList &args) const
    {
        return QStringList{QStringLiteral("--port"), sim->slavePath()} + args;
    }
    // Replaces the current simulator. Signal connections and queued work bound to the old one are
    // gone afterwards, and so is its terminal.
    void makeSimulator(const ModuleSimulator::Options &options);
    // The module does `act` of its own a little after its address answer,
    // which must come alone to be taken as one: for monitor, which only
    // listens.
    void afterAddressAnswer(const std::function<void()> &act);

    // Owned by the test object: makeSimulator() deletes the old one before it makes a new one, and
    // cleanup() deletes the last. Null between rows.
    ModuleSimulator *sim = nullptr;
};

// When this slot fails, Qt Test runs none of the test functions, so a missing or unusable program
// gives one clear message instead of a failure in each row.
void TestCtl::initTestCase()
{
    QVERIFY2(!ctlBin().isEmpty(), "LDM_CTL_BIN names the ldm-ctl program");
    QVERIFY2(QFileInfo(ctlBin()).isExecutable(), qPrintable(ctlBin()));
}

void TestCtl::makeSimulator(const ModuleSimulator::Options &options)
{
    // The first call of a row finds null here, which delete accepts; a second call in the same row
    // takes down the simulator that init() made.
    delete sim;
    sim = new ModuleSimulator(options);
    QString error;
    // The check fails the test from inside this helper, but the caller goes on with a simulator
    // that is not open.
    QVERIFY2(sim->open(&error), qPrintable(error));
}

// Has to be called after the last makeSimulator() of the test, since the connection belongs to the
// simulator that exists now.
void TestCtl::afterAddressAnswer(const std::function<void()> &act)
{
    // A reply of one byte is taken for the address answer; the module's frames are longer (9 bytes
    // for an echo, 13 for a distance). The action runs again for each further address answer.
    connect(sim, &ModuleSimulator::replySent, sim, [this, act](const QByteArray &frame) {
        // The timer has sim as its context, so an action still waiting when the simulator is
        // deleted is dropped instead of touching a dead object.
        if (frame.size() == 1)
            QTimer::singleShot(100, sim, act);
    });
}

// Gives each row the quick module at address 0x00 that most expectations in the tables are written
// for.
void TestCtl::init()
{
    makeSimulator(quickOptions());
}

// Runs after a failed row as well, so the terminal and the connections of one row do not reach the
// next.
void TestCtl::cleanup()
{
    delete sim;
    // The next init() deletes sim again through makeSimulator(); without the null it would delete
    // the same object twice.
    sim = nullptr;
}

// ---- every command, every format --------------------------------------------------

void TestCtl::commands_data()
{
    // Besides the output, a row states the bytes the module must have received, in order and
    // complete. That catches a request sent twice or a missing exit byte, which the output alone
    // would not show.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("wire"); // everything the module received
    QTest::addColumn<QString>("err");     // stderr, exactly

    // The start byte. ldm-ctl sends it first to learn the module's address, unless --address gives
    // the address; the module answers with that address as a single byte.
    const QByteArray probe = hex("55");
    // The last byte of a frame is the low byte of the sum of those between the header AA and
    // itself. Here 80 + 00 + 0C gives 8C. New rows need this sum worked out by hand.
    const QByteArray readVersion = hex("AA80000C8C");
    const QByteArray readSerial = hex("AA80000E8E");
    // The four measuring requests differ only in the mode byte before the checksum, and so in the
    // checksum: 00 gives 21, 01 gives 22, 02 gives 23 and 06, the continuous fast mode, gives 27.
    const QByteArray singleAuto = hex("AA0000200001000021");
    const QByteArray singleSlow = hex("AA0000200001000122");
    const QByteArray singleFast = hex("AA0000200001000223");
    const QByteArray continuousFast = hex("AA0000200001000627");
    // Ends continuous measuring. It travels as a bare byte without header or checksum.
    const QByteArray exitByte = hex("58");

    // info costs three messages: the probe for the address, then one read each for version and
    // serial number.
    QTest::newRow("info text") << QStringList{"info"}
                               << QStringList{"address 0x00", "version 0x0102", "serial_number 0x20240001"} << 0
                               << probe + readVersion + readSerial << QString();
    // In csv and json the values keep their hexadecimal text, so the address stays 0x00 rather
    // than 0.
    QTest::newRow("info csv") << QStringList{"info", "--format", "csv"}
                              << QStringList{"address,version,serial_number\r", "0x00,0x0102,0x20240001\r"} << 0
                              << probe + readVersion + readSerial << QString();
    // The option stands before the command here and after it in the row above; both places have to
    // work.
    QTest::newRow("info json") << QStringList{"-f", "json", "info"}
                               << QStringList{"{\"address\":\"0x00\",\"version\":\"0x0102\",\"serial_number\":"
                                              "\"0x20240001\"}"}
                               << 0 << probe + readVersion + readSerial << QString();
    // With the address given the wire starts at READ VERSION. The address printed is then the one
    // from the command line.
    QTest::newRow("info, address given: no probe")
        << QStringList{"--address", "00", "info"}
        << QStringList{"address 0x00", "version 0x0102", "serial_number 0x20240001"} << 0
        << readVersion + readSerial << QString();

    // Without options measure takes one reading in auto mode, with a single request and no exit
    // byte.
    QTest::newRow("measure: one single auto") << QStringList{"measure"} << QStringList{readingLine} << 0
                                              << probe + singleAuto << QString();
    // A single measurement is asked for once per reading: --count 2 puts two equal requests on the
    // wire.
    QTest::newRow("measure csv, slow, 2") << QStringList{"measure", "--mode", "slow", "-n", "2", "-f", "csv"}
                                          << QStringList{csvReadingHeader, csvReading, csvReading} << 0
                                          << probe + singleSlow + singleSlow << QString();
    QTest::newRow("measure json, fast") << QStringList{"measure", "--mode", "fast", "--format", "json"}
                                        << QStringList{jsonReading} << 0 << probe + singleFast << QString();
    // Continuous measuring needs one request for its three readings and then the exit byte,
    // without which the module would go on sending after ldm-ctl has left.
    QTest::newRow("measure continuous, 3")
        << QStringList{"measure", "--continuous", "--mode", "fast", "--count", "3"}
        << QStringList{readingLine, readingLine, readingLine} << 0 << probe + continuousFast + exitByte << QString();
    // Text statistics follow the readings on stdout. Two equal readings give a standard deviation
    // of exactly 0, and mean and deviation have one more decimal than the readings.
    QTest::newRow("measure --stats text")
        << QStringList{"measure", "-n", "2", "--stats"}
        << QStringList{readingLine, readingLine, "count 2", "mean_m 1.2340", "stddev_m 0.0000", "min_m 1.234",
                       "max_m 1.234", "statuses 0", "damaged_frames 0", "retries 0"}
        << 0 << probe + singleAuto + singleAuto << QString();
    // The statistics are one more JSON line, an object under the name stats, so each line of the
    // output can still be parsed by itself.
    QTest::newRow("measure --stats json")
        << QStringList{"measure", "--stats", "-f", "json"}
        << QStringList{jsonReading, "{\"stats\":{\"count\":1,\"mean_m\":1.2340,\"stddev_m\":0.0000,\"min_m\":1.234,"
                                    "\"max_m\":1.234,\"statuses\":0,\"damaged_frames\":0,\"retries\":0}}"}
        << 0 << probe + singleAuto << QString();
    // For csv the statistics go to stderr, so that stdout holds nothing but rows of the table.
    QTest::newRow("measure --stats csv: on stderr")
        << QStringList{"measure", "--stats", "-f", "csv"} << QStringList{csvReadingHeader, csvReading} << 0
        << probe + singleAuto
        << QStringLiteral("count 1\nmean_m 1.2340\nstddev_m 0.0000\nmin_m 1.234\nmax_m 1.234\nstatuses 0\n"
                          "damaged_frames 0\nretries 0\n");

    // The reply printed is the module's echo of the write. The wire therefore shows the same nine
    // bytes as the output line.
    QTest::newRow("laser on")
        << QStringList{"laser", "on"}
        << QStringList{"TIME  <- 0xAA 0x00 0x01 0xBE 0x00 0x01 0x00 0x01 0xC1 [LENGTH=9]  laser on"} << 0
        << probe + hex("AA0001BE00010001C1") << QString();
    // Five commas in a row stand for the four empty reading columns between the elapsed time and
    // the name of the reply.
    QTest::newRow("laser off csv")
        << QStringList{"laser", "off", "-f", "csv"}
        << QStringList{csvReplyHeader, "TIME,E,,,,,laser,off,0xAA 0x00 0x01 0xBE 0x00 0x01 0x00 0x00 0xC0\r"} << 0
        << probe + hex("AA0001BE00010000C0") << QString();
    // The argument is hexadecimal. The checksum is 10 + 01 + 05 = 16.
    QTest::newRow("set-address 05")
        << QStringList{"set-address", "05"}
        << QStringList{"TIME  <- 0xAA 0x00 0x00 0x10 0x00 0x01 0x00 0x05 0x16 [LENGTH=9]  address 0x05"} << 0
        << probe + hex("AA0000100001000516") << QString();
    // 0x7E is the highest address that is accepted; 7F is refused in usageErrors_data().
    QTest::newRow("set-address 0x7E json")
        << QStringList{"set-address", "0x7E", "-f", "json"}
        << QStringList{jsonNoReading
                       + "\"reply\":\"address\",\"value\":\"0x7E\",\"frame\":"
                         "\"0xAA 0x00 0x00 0x10 0x00 0x01 0x00 0x7E 0x8F\"}"}
        << 0 << probe + hex("AA0000100001007E8F") << QString();
    // The probe has already told the address, so no SET ADDRESS is sent, nothing appears on stdout
    // and the run still counts as a success.
    QTest::newRow("set-address, same as the module's")
        << QStringList{"set-address", "0"} << QStringList{} << 0 << probe
        << QStringLiteral("ldm-ctl: warning: The address `0x00` is the same, no need to update\n");
    // The offset travels as a 16-bit two's complement number: -5 is FF FB. The checksum is 12 + 01
    // + FF + FB = 20D, of which 0D is kept. The minus must also not be mistaken for the start of
    // an option.
    QTest::newRow("set-offset -5")
        << QStringList{"set-offset", "-5"}
        << QStringList{"TIME  <- 0xAA 0x00 0x00 0x12 0x00 0x01 0xFF 0xFB 0x0D [LENGTH=9]  offset -5"} << 0
        << probe + hex("AA0000120001FFFB0D") << QString();
    // A sign and leading zeros are accepted and the number stays decimal: 050 is 50, or 0x32, and
    // not the octal 40.
    QTest::newRow("set-offset +050 json")
        << QStringList{"set-offset", "+050", "-f", "json"}
        << QStringList{jsonNoReading
                       + "\"reply\":\"offset\",\"value\":\"50\",\"frame\":"
                         "\"0xAA 0x00 0x00 0x12 0x00 0x01 0x00 0x32 0x45\"}"}
        << 0 << probe + hex("AA0000120001003245") << QString();
    // The lowest offset accepted, FF 80 on the wire. Its checksum is 12 + 01 + FF + 80 = 192, cut
    // to 92.
    QTest::newRow("set-offset -128 csv")
        << QStringList{"-f", "csv", "set-offset", "-128"}
        << QStringList{csvReplyHeader, "TIME,E,,,,,offset,-128,0xAA 0x00 0x00 0x12 0x00 0x01 0xFF 0x80 0x92\r"} << 0
        << probe + hex("AA0000120001FF8092") << QString();

    // Single digits count as whole bytes, so "0" goes out as 00 and "c" as 0C. The frame is the
    // READ VERSION that info sends, and the answer is decoded by its register.
    QTest::newRow("raw read version")
        << QStringList{"raw", "aa 80 0 c 8c"}
        << QStringList{"TIME  <- 0xAA 0x00 0x00 0x0C 0x00 0x01 0x01 0x02 0x10 [LENGTH=9]  version 0x0102"} << 0
        << probe + readVersion << QString();
    // A distance reply keeps all members of a reading and adds reply, value and frame behind them.
    // Here chopped(1) takes off the closing brace so that the rest can follow.
    QTest::newRow("raw measure json")
        << QStringList{"raw", "0xAA 0x00 0x00 0x20 0x00 0x01 0x00 0x00 0x21", "-f", "json"}
        << QStringList{jsonReading.chopped(1)
                       + ",\"reply\":\"distance\",\"value\":null,\"frame\":\"0xAA 0x00 0x00 0x22 0x00 0x01 0x00 "
                         "0x00 0x04 0xD2 0x01 0x2C 0x26\"}"}
        << 0 << probe + singleAuto << QString();
    // Blanks around the text are ignored. Nothing answers the exit byte, so a run that waited for
    // a reply here would end in a time-out.
    QTest::newRow("raw exit byte: no reply awaited") << QStringList{"raw", "  0x58  "} << QStringList{} << 0
                                                     << probe + exitByte << QString();
    // The start byte goes out twice, once as the probe and once as the raw command. Only the
    // answer to the second one is printed.
    QTest::newRow("raw start byte: the address answer")
        << QStringList{"raw", "55"} << QStringList{"TIME  <- 0x00 [ADDRESS]"} << 0 << probe + probe << QString();
    // Five tokens in different spellings become FF 0F FF 0A 00. With --count 0 the run ends
    // without waiting for a reply, which matters since these bytes are no request.
    QTest::newRow("raw one or two digits, with or without 0x, --count 0")
        << QStringList{"raw", "FF f 0xff 0X0a 00", "--count", "0"} << QStringList{} << 0
        << probe + hex("FF0FFF0A00") << QString();
    // raw sends what it is given and nothing more: after two replies to a continuous request the
    // expected wire ends without an exit byte, unlike measure --continuous.
    QTest::newRow("raw csv, two replies")
        << QStringList{"raw", "0xAA 0x00 0x00 0x20 0x00 0x01 0x00 0x06 0x27", "-n", "2", "-f", "csv"}
        << QStringList{csvReplyHeader,
                       "TIME,E,1.234,300,0x0000,,distance,,0xAA 0x00 0x00 0x22 0x00 0x01 0x00 0x00 0x04 0xD2 0x01 "
                       "0x2C 0x26\r",
                       "TIME,E,1.234,300,0x0000,,distance,,0xAA 0x00 0x00 0x22 0x00 0x01 0x00 0x00 0x04 0xD2 0x01 "
                       "0x2C 0x26\r"}
        << 0 << probe + continuousFast << QString();

    // For monitor the answer to the start byte is itself the first line of output, so it uses up
    // the count of 1. The start byte is the only byte sent.
    QTest::newRow("monitor: the address answer")
        << QStringList{"monitor", "--count", "1"} << QStringList{"TIME  <- 0x00 [ADDRESS]"} << 0 << probe
        << QString();
    QTest::newRow("monitor json")
        << QStringList{"monitor", "-n", "1", "-f", "json"}
        << QStringList{jsonNoReading + "\"reply\":\"address\",\"value\":\"0x00\",\"frame\":\"0x00\"}"}
        << 0 << probe << QString();
}

void TestCtl::commands()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, out);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, wire);
    QFETCH(QString, err);

    // Path and arguments are put together here, after init() has opened the terminal for this row.
    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    // stderr is compared before the output and the exit code: when a run goes wrong, the failure
    // then shows the program's own message.
    QCOMPARE(run.errText(), err);
    QCOMPARE(run.lines(), out);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    // The last bytes can still lie in the terminal when the process has ended, so the check waits
    // for the expected number. Surplus bytes already received show up in the comparison that
    // follows.
    QVERIFY(waitUntil([&] { return sim->received().size() >= wire.size(); }, 2000));
    // As hexadecimal text a difference can be read from the failure message.
    QCOMPARE(sim->received().toHex(' '), wire.toHex(' '));
}

// The same run as CSV and as JSON Lines: every JSON line has every column of
// the CSV table, in its order, with the same value (null where the field is
// empty; the clock's columns only filled). --stats: the JSON "stats" object
// has the names and values of CSV's lines on stderr ("-" for null).
void TestCtl::jsonHasTheCsvColumns_data()
{
    // Each row is run twice, once per format, by the test below. lines counts what json prints,
    // including the statistics object where --stats is given.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QVector<qint32>>("distances"); // the module's next readings; 50000 is out of range
    QTest::addColumn<QString>("module");            // what it does of its own after its address answer
    // -1 stands for a number that depends on the machine, as with the list of ports.
    QTest::addColumn<int>("lines");                 // JSON lines expected
    QTest::addColumn<int>("exitCode");

    const QVector<qint32> none;
    // A good distance, a status and a distance just above the upper limit of 1005 used in some
    // rows.
    const QVector<qint32> mixed{1000, 50000, 1006};
    QTest::newRow("info") << QStringList{"info"} << none << QString() << 1 << 0;
    QTest::newRow("laser on") << QStringList{"laser", "on"} << none << QString() << 1 << 0;
    QTest::newRow("laser off") << QStringList{"laser", "off"} << none << QString() << 1 << 0;
    QTest::newRow("set-address") << QStringList{"set-address", "05"} << none << QString() << 1 << 0;
    QTest::newRow("set-offset") << QStringList{"set-offset", "-5"} << none << QString() << 1 << 0;
    // The status among the three replies makes the exit status 1, although the other two are
    // distances.
    QTest::newRow("measure: distances and a status") << QStringList{"measure", "-n", "3"} << mixed << QString() << 3
                                                     << 1;
    QTest::newRow("measure --continuous") << QStringList{"measure", "--continuous", "--mode", "fast", "-n", "3"}
                                          << mixed << QString() << 3 << 1;
    // Three readings and the statistics object make four lines. A distance lies above the limit as
    // well, but the status reply decides the exit status: 1 and not 6.
    QTest::newRow("measure with limits and --stats")
        << QStringList{"measure", "-n", "3", "--min", "995", "--max", "1005", "--stats"} << mixed << QString() << 4
        << 1;
    // Without a distance the statistics have no mean, which is the case of null in JSON against
    // "-" in the CSV run's text.
    QTest::newRow("measure --stats, no distance") << QStringList{"measure", "--stats"} << QVector<qint32>{50000}
                                                  << QString() << 2 << 1;
    // The address answer counts as the first of the four replies, followed by the three readings
    // of the stream the module starts by itself.
    QTest::newRow("monitor: address, distances, a status")
        << QStringList{"monitor", "-n", "4"} << mixed << QStringLiteral("stream") << 4 << 1;
    // The limits column has to be empty or null for the address answer and the status, and filled
    // for the two distances.
    QTest::newRow("monitor with limits") << QStringList{"monitor", "-n", "4", "--min", "995", "--max", "1005"}
                                         << mixed << QStringLiteral("stream") << 4 << 1;
    // A comma in the text forces quotes in CSV, which csvFields() has to undo before the values
    // can be compared.
    QTest::newRow("monitor: a status text with a comma")
        << QStringList{"monitor", "-n", "2"} << none << QStringLiteral("status 0x0001") << 2 << 1;
    QTest::newRow("raw: a distance") << QStringList{"raw", "AA 00 00 20 00 01 00 00 21"} << none << QString() << 1
                                     << 0;
    QTest::newRow("raw: a status") << QStringList{"raw", "AA 00 00 20 00 01 00 00 21"} << QVector<qint32>{50000}
                                   << QString() << 1 << 1;
    QTest::newRow("raw: the version") << QStringList{"raw", "AA 80 00 0C 8C"} << none << QString() << 1 << 0;
    QTest::newRow("raw: the address answer") << QStringList{"raw", "55"} << none << QString() << 1 << 0;
    // ports takes --port as an extra entry for its list, so it may be given twice here: once by
    // withPort() and once by the row.
    QTest::newRow("ports") << QStringList{"ports", "--port", "/dev/ldm-extra"} << none << QString() << -1 << 0;
}

namespace {

// The fields of a CSV line, unquoted.
QStringList csvFields(const QString &line)
{
    // Starts with one empty field, so a comma at the end of a line gives an empty last field and
    // the number of fields is the number of separating commas plus one.
    QStringList fields{QString()};
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Inside quotes a doubled quote stands for one. The text 1,"a, ""b""" gives the fields 1
        // and a, "b": the comma is kept, each pair adds one quote, and the last single quote
        // closes the field. Skipping the second quote of a pair with ++i keeps it from closing the
        // field.
        if (c == QLatin1Char('"') && quoted && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"'))
            fields.last() += line.at(++i);
        else if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char(',') && !quoted)
            fields.append(QString());
        else
            fields.last() += c;
    }
    return fields;
}

// The members of a flat JSON object in the order written: each name with its
// value as text (a string unescaped, a number as written, null as a null
// QString). Fails the test on anything else.
QList<QPair<QString, QString>> jsonMembers(const QByteArray &line)
{
    // Collected in a list because QJsonObject sorts its members by name. The written order, and
    // numbers as written such as 1.2340, can only be had from the text itself.
    QList<QPair<QString, QString>> members;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // The check macros return without a value when they fail, which does not compile in a function
    // that returns a list. The lambda gives them a void function to leave; jsonMembers() itself
    // goes on.
    [&] { QVERIFY2(document.isObject(), qPrintable(error.errorString() + QLatin1String(": ") + line)); }();
    const QJsonObject object = document.object();
    // \G ties each match to the end of the one before, so the pattern cannot skip over text it
    // does not understand. A nested object or an array ends the loop early, and the check on the
    // rest of the line then fails.
    static const QRegularExpression member(
        QStringLiteral("\\G[{,](\"[^\"\\\\]*\"):(null|\"(?:[^\"\\\\]|\\\\.)*\"|-?\\d+(?:\\.\\d+)?)"));
    const QString text = QString::fromUtf8(line);
    int at = 0;
    for (QRegularExpressionMatch m = member.match(text, at); m.hasMatch(); m = member.match(text, at)) {
        // Takes the quotes off the name. The pattern admits no backslash in names, so nothing has
        // to be unescaped.
        const QString name = m.captured(1).mid(1).chopped(1);
        const QString value = m.captured(2);
        // null becomes a null QString, which the caller tells from text with isNull(). Strings are
        // taken from the parsed object, where escapes are already resolved; numbers stay as they
        // were written.
        members.append({name, value == QLatin1String("null") ? QString()
                              : value.startsWith(QLatin1Char('"')) ? object.value(name).toString()
                                                                   : value});
        // The next search starts exactly behind this member, at the comma or the closing brace.
        at = m.capturedEnd();
    }
    [&] {
        // Anything but the closing brace left over means that a part of the line was not
        // recognised.
        QCOMPARE(text.mid(at), QStringLiteral("}"));
        // QJsonObject keeps one value per name, so a name written twice makes the list longer than
        // the object.
        QCOMPARE(members.size(), object.size()); // no name twice
    }();
    return members;
}

} // namespace

void TestCtl::jsonHasTheCsvColumns()
{
    QFETCH(QStringList, args);
    QFETCH(QVector<qint32>, distances);
    QFETCH(QString, module);
    QFETCH(int, lines);
    QFETCH(int, exitCode);

    // Index 0 is the CSV run and index 1 the JSON run. Both have to see the same module behaviour,
    // which is why the set-up is repeated inside the loop.
    CtlRun runs[2];
    const char *formats[2] = {"csv", "json"};
    for (int i = 0; i < 2; ++i) {
        makeSimulator(quickOptions()); // the same module each time (set-address moves it)
        // Set again for each run, since the first run has used up the sequence on a simulator that
        // no longer exists.
        sim->setDistanceSequence(distances);
        // monitor only listens, so the module has to be made to speak. The action is bound to the
        // simulator just made, not to the one from the first run.
        if (module == QLatin1String("stream"))
            afterAddressAnswer([this] { sim->startMeasuring(ContinuousFast); });
        else if (module == QLatin1String("status 0x0001"))
            afterAddressAnswer([this] { sim->sendStatus(0x0001); });
        runs[i] = runCtl(withPort(args + QStringList{"-f", formats[i]}));
        QVERIFY(runs[i].finished);
        // The exit status may not depend on the format.
        QCOMPARE(runs[i].exitCode, exitCode);
    }
    const CtlRun &csv = runs[0];
    const CtlRun &json = runs[1];

    QList<QByteArray> csvLines = csv.out.split('\n');
    // Both outputs must end in a line feed. The empty element behind it is taken off, so that the
    // lists hold real lines only.
    QCOMPARE(csvLines.takeLast(), QByteArray());
    QList<QByteArray> jsonLines = json.out.split('\n');
    QCOMPARE(jsonLines.takeLast(), QByteArray());
    QVERIFY(!csvLines.isEmpty());
    // The header gives the names that the JSON members are held against. chopped(1) removes the CR
    // before the line is split into fields.
    const QStringList names = csvFields(QString::fromUtf8(csvLines.takeFirst().chopped(1)));
    const bool stats = args.contains(QStringLiteral("--stats"));
    // Both outputs could be short in the same way, so where the number of lines is known it is
    // checked by itself.
    if (lines >= 0)
        QCOMPARE(jsonLines.size(), lines);
    // The JSON list has one line more with --stats, because CSV sends its statistics to stderr.
    QCOMPARE(jsonLines.size(), csvLines.size() + (stats ? 1 : 0));

    for (int i = 0; i < csvLines.size(); ++i) {
        // The CR is checked before it is cut off; otherwise chopped(1) could remove a real
        // character unnoticed.
        QVERIFY2(csvLines.at(i).endsWith('\r'), csvLines.at(i).constData());
        const QStringList fields = csvFields(QString::fromUtf8(csvLines.at(i).chopped(1)));
        const QList<QPair<QString, QString>> members = jsonMembers(jsonLines.at(i));
        QCOMPARE(fields.size(), names.size());
        QCOMPARE(members.size(), names.size());
        for (int c = 0; c < names.size(); ++c) {
            const QString where = QStringLiteral("line %1, %2").arg(i + 1).arg(names.at(c));
            QVERIFY2(members.at(c).first == names.at(c), qPrintable(where + QLatin1String(": ") + members.at(c).first));
            // Null and empty must meet in both directions: a null against a filled field fails,
            // and so does a value against an empty field.
            QVERIFY2(members.at(c).second.isNull() == fields.at(c).isEmpty(), qPrintable(where));
            // Two runs, two clocks: only that they are filled.
            if (names.at(c) != QLatin1String("time") && names.at(c) != QLatin1String("elapsed_s"))
                QVERIFY2(members.at(c).second == fields.at(c),
                         qPrintable(where + QLatin1String(": ") + members.at(c).second + QLatin1String(" vs ")
                                    + fields.at(c)));
        }
    }

    if (stats) {
        QVERIFY(jsonLines.constLast().startsWith("{\"stats\":{"));
        // {"stats": is nine characters long. Without these and the last brace the inner object is
        // left, which is flat and can go through jsonMembers().
        const QByteArray object = jsonLines.constLast().mid(9).chopped(1);
        const QList<QPair<QString, QString>> members = jsonMembers(object);
        // The CSV run's stderr holds one "name value" line for each member. The comparison below
        // needs the same order, not just the same set.
        QStringList err = csv.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(members.size(), err.size());
        for (int c = 0; c < members.size(); ++c)
            QCOMPARE(members.at(c).first + QLatin1Char(' ')
                         + (members.at(c).second.isNull() ? QStringLiteral("-") : members.at(c).second),
                     err.at(c));
    } else {
        // Without --stats neither format has anything of its own to say on stderr.
        QCOMPARE(csv.errText(), json.errText());
    }
}

// ---- bad input: exit status 2, not a byte on the wire --------------------------------

void TestCtl::usageErrors_data()
{
    // The test adds a valid port to each row, so the message expected is about the one mistake in
    // the row.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // first line of stderr, after "ldm-ctl: "

    // The range text is for numbers that lie outside. Text that is no number gets another message,
    // built by the lambdas below.
    const QString addressRange = QStringLiteral("Invalid address [range: 0x00 to 0x7E]");
    const QString offsetRange = QStringLiteral("Invalid offset [range: -128 to 127]");

    // One above the highest address: 7E is 126 and 7F is 127.
    QTest::newRow("address 7F") << QStringList{"set-address", "7F"} << addressRange;
    QTest::newRow("address FF") << QStringList{"set-address", "FF"} << addressRange;
    // Read as a number below the range, so the range message is expected and not the one for text
    // that is no number, nor an unknown option.
    QTest::newRow("address -1") << QStringList{"set-address", "-1"} << addressRange;
    // The window's texts; where they give no range, ldm-ctl says what it wanted.
    const auto notAnAddress = [](const char *text) {
        // Quotes the argument as it was typed, so an empty argument shows as two quotes with
        // nothing between them.
        return QStringLiteral("Invalid address: '%1' is not a hexadecimal number from 00 to 7E")
            .arg(QLatin1String(text));
    };
    const auto notAnOffset = [](const char *text) {
        return QStringLiteral("Invalid offset: '%1' is not a whole number from -128 to 127").arg(QLatin1String(text));
    };
    QTest::newRow("address empty") << QStringList{"set-address", ""} << notAnAddress("");
    // The prefix alone has no digits and is refused; it must not be read as 0.
    QTest::newRow("address 0x") << QStringList{"set-address", "0x"} << notAnAddress("0x");
    QTest::newRow("address G1") << QStringList{"set-address", "G1"} << notAnAddress("G1");
    // A bad value of an option carries the name of the option in front; the same value as an
    // argument of set-address does not.
    QTest::newRow("--address 7F") << QStringList{"--address", "7F", "info"}
                                  << QStringLiteral("--address: ") + addressRange;
    QTest::newRow("--address zz") << QStringList{"info", "--address", "zz"}
                                  << QStringLiteral("--address: ") + notAnAddress("zz");
    // The two rows for 128 and -129 lie one step outside the range on either side; -128 is
    // accepted in commands_data().
    QTest::newRow("offset 128") << QStringList{"set-offset", "128"} << offsetRange;
    QTest::newRow("offset -129") << QStringList{"set-offset", "-129"} << offsetRange;
    QTest::newRow("offset 9999") << QStringList{"set-offset", "9999"} << offsetRange;
    QTest::newRow("offset empty") << QStringList{"set-offset", ""} << notAnOffset("");
    // A sign alone is no number.
    QTest::newRow("offset +") << QStringList{"set-offset", "+"} << notAnOffset("+");
    QTest::newRow("offset -") << QStringList{"set-offset", "-"} << notAnOffset("-");
    // Fractions are refused rather than rounded, so no other offset than the one typed can reach
    // the module.
    QTest::newRow("offset 5.5") << QStringList{"set-offset", "5.5"} << notAnOffset("5.5");
    // Offsets are decimal only, whereas addresses are hexadecimal with or without the prefix.
    QTest::newRow("offset 0x10") << QStringList{"set-offset", "0x10"} << notAnOffset("0x10");

    // A message of its own, so that a doubled blank is not reported as an empty byte.
    const QString blanks = QStringLiteral("Invalid command: two blanks in a row; bytes are separated by single blanks");
    const auto notAByte = [](const char *token) {
        return QStringLiteral("Invalid command: '%1' is not a byte (00 to FF, with or without 0x)")
            .arg(QLatin1String(token));
    };
    // The number of bytes is checked before anything is sent. Only 1, 5 or 9 bytes make a frame: a
    // bare byte, a read request or a write request.
    QTest::newRow("raw empty") << QStringList{"raw", ""}
                               << QStringLiteral("Invalid command: no bytes; a frame is 1, 5 or 9");
    QTest::newRow("raw 2 bytes") << QStringList{"raw", "AA 00"}
                                 << QStringLiteral("Invalid command: 2 bytes; a frame is 1, 5 or 9");
    // Each token is a valid byte, so it is the count of seven that is refused.
    QTest::newRow("raw 7 bytes") << QStringList{"raw", "AA 00 00 20 00 01 21"}
                                 << QStringLiteral("Invalid command: 7 bytes; a frame is 1, 5 or 9");
    // Without the doubled blank these five bytes would be accepted.
    QTest::newRow("raw two blanks") << QStringList{"raw", "0xAA  0x01 0x00 0x0C 0x8D"} << blanks;
    // A tab does not separate bytes, so the whole text counts as one bad token.
    QTest::newRow("raw tab") << QStringList{"raw", "0x58\t0x58"} << notAByte("0x58\t0x58");
    QTest::newRow("raw 80000000") << QStringList{"raw", "80000000"} << notAByte("80000000");
    // Eight good bytes in front of a bad one must not be sent first: the whole text is checked
    // before the port is used.
    QTest::newRow("raw last token bad") << QStringList{"raw", "AA 00 00 20 00 01 00 00 2G"} << notAByte("2G");
    // Values the window's command line would cut to their low 8 bits.
    QTest::newRow("raw 0x158, not the exit byte") << QStringList{"raw", "0x158"} << notAByte("0x158");
    // Cut to eight bits, -0x58 would become 0xA8. The token is refused instead.
    QTest::newRow("raw -0x58, not 0xA8") << QStringList{"raw", "-0x58"} << notAByte("-0x58");
    // Cut to eight bits these tokens would become AA 80 00 0C 8C, a valid READ VERSION. The first
    // bad token is the one that the message names.
    QTest::newRow("raw READ VERSION in 9 bits")
        << QStringList{"raw", "0x1AA 0x180 0x100 0x10C 0x18C"} << notAByte("0x1AA");
    // 100 is hexadecimal here, one above FF. Its low eight bits would be 00 and pass unnoticed.
    QTest::newRow("raw second token 100") << QStringList{"raw", "AA 100 00 0C 8C"} << notAByte("100");
    // The token is part of the row's name, so a failure says which spelling was accepted. 1FF is
    // the case of three digits without a prefix.
    for (const char *token : {"0x", "+", "x5", "0xG1", "1.5", "-1", "+5", "1FF"})
        QTest::newRow(qPrintable(QStringLiteral("raw token %1").arg(QLatin1String(token))))
            << QStringList{"raw", QLatin1String(token)} << notAByte(token);
    // The -1 behind --retries has to be taken as its value and not as another option, or the
    // message would be a different one.
    QTest::newRow("retries -1") << QStringList{"info", "--retries", "-1"}
                                << QStringLiteral("--retries: '-1' is not a whole number from 0 to 100");
    QTest::newRow("retries for ports") << QStringList{"ports", "--retries", "1"}
                                       << QStringLiteral("--retries does not apply to ports");

    // The port that the test adds is an option and does not count as a command.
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
    // The lower bound depends on the command: 1 for measure, and 0 for monitor in the next row.
    // raw accepts 0 as well, to send without waiting.
    QTest::newRow("count 0") << QStringList{"measure", "--count", "0"}
                             << QStringLiteral("--count: '0' is not a whole number from 1 to 1000000000000");
    QTest::newRow("count abc") << QStringList{"monitor", "-n", "abc"}
                               << QStringLiteral("--count: 'abc' is not a whole number from 0 to 1000000000000");
    // Both say when the run ends, so giving the two together is refused instead of choosing one.
    QTest::newRow("count and duration") << QStringList{"measure", "-n", "3", "--duration", "1"}
                                        << QStringLiteral("--count and --duration exclude each other");
    QTest::newRow("duration 0") << QStringList{"measure", "--duration", "0"}
                                << QStringLiteral("--duration: '0' is not a number of seconds above 0 and up to "
                                                  "2073600");
    QTest::newRow("timeout 0") << QStringList{"info", "--timeout", "0"}
                               << QStringLiteral("--timeout: '0' is not a whole number from 1 to 86400000");
    // A repeated option is an error; the last one does not silently win.
    QTest::newRow("count twice") << QStringList{"measure", "-n", "1", "-n", "2"}
                                 << QStringLiteral("--count given more than once");
    // The option exists but belongs to other commands, so the message differs from the one for an
    // unknown option.
    QTest::newRow("option for another command") << QStringList{"info", "--count", "3"}
                                                << QStringLiteral("--count does not apply to info");
    QTest::newRow("--continuous for raw") << QStringList{"raw", "58", "--continuous"}
                                          << QStringLiteral("--continuous does not apply to raw");
    QTest::newRow("--stats for info") << QStringList{"info", "--stats"}
                                      << QStringLiteral("--stats does not apply to info");
    // The test has already put --port in front, so -p is the second one. The short and the long
    // name count as the same option.
    QTest::newRow("two ports") << QStringList{"info", "-p", "/dev/null"}
                               << QStringLiteral("--port given more than once");
    QTest::newRow("--reconnect for info") << QStringList{"info", "--reconnect"}
                                          << QStringLiteral("--reconnect does not apply to info");
    // Single readings have no stream to take up again, so the option needs --continuous.
    QTest::newRow("--reconnect for single readings") << QStringList{"measure", "--reconnect"}
                                                     << QStringLiteral("--reconnect needs --continuous with measure");
    // A timeout for something that was not asked for is refused rather than ignored.
    QTest::newRow("--reconnect-timeout alone") << QStringList{"monitor", "--reconnect-timeout", "2"}
                                               << QStringLiteral("--reconnect-timeout needs --reconnect");
    QTest::newRow("calibrate without --reference") << QStringList{"calibrate"}
                                                   << QStringLiteral("calibrate needs --reference");
    QTest::newRow("--reference abc") << QStringList{"calibrate", "--reference", "abc"}
                                     << QStringLiteral("--reference: 'abc' is not a distance in millimetres from 0 to "
                                                       "1000000");
    QTest::newRow("--reference -1") << QStringList{"calibrate", "--reference", "-1"}
                                    << QStringLiteral("--reference: '-1' is not a distance in millimetres from 0 to "
                                                      "1000000");
    // The count must be at least 2: a single reading has no scatter from which a standard error
    // could be taken.
    QTest::newRow("calibrate --count 1") << QStringList{"calibrate", "--reference", "1000", "-n", "1"}
                                         << QStringLiteral("--count: '1' is not a whole number from 2 to 10000");
    // csv is a valid format in general, so this check depends on the command.
    QTest::newRow("calibrate csv") << QStringList{"calibrate", "--reference", "1000", "-f", "csv"}
                                   << QStringLiteral("--format: calibrate writes text or json, not csv");
    QTest::newRow("calibrate --continuous") << QStringList{"calibrate", "--reference", "1000", "--continuous"}
                                            << QStringLiteral("--continuous does not apply to calibrate");
    QTest::newRow("--reference for measure") << QStringList{"measure", "--reference", "1000"}
                                             << QStringLiteral("--reference does not apply to measure");
    QTest::newRow("--dry-run for set-offset") << QStringList{"set-offset", "3", "--dry-run"}
                                              << QStringLiteral("--dry-run does not apply to set-offset");
    QTest::newRow("--min for info") << QStringList{"info", "--min", "1"}
                                    << QStringLiteral("--min does not apply to info");
    QTest::newRow("--max for calibrate") << QStringList{"calibrate", "--reference", "1000", "--max", "1"}
                                         << QStringLiteral("--max does not apply to calibrate");
    QTest::newRow("--min abc") << QStringList{"measure", "--min", "abc"}
                               << QStringLiteral("--min: 'abc' is not a distance in millimetres");
    // inf is text that number parsers often accept. As a limit it has to be refused.
    QTest::newRow("--max inf") << QStringList{"monitor", "--max", "inf"}
                               << QStringLiteral("--max: 'inf' is not a distance in millimetres");
    // No distance could lie inside such limits, so the run is refused before it measures.
    QTest::newRow("--min above --max") << QStringList{"measure", "--min", "1005", "--max", "995"}
                                       << QStringLiteral("--min is above --max");
    QTest::newRow("--reconnect-timeout 0")
        << QStringList{"monitor", "--reconnect", "--reconnect-timeout", "0"}
        << QStringLiteral("--reconnect-timeout: '0' is not a number of seconds above 0 and up to 2073600");
}

void TestCtl::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    // The port is a working one on purpose: a byte sent by mistake would arrive at the simulator
    // and be seen below.
    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 2);
    // Only the first line is compared, so a hint in a later line does not have to be repeated in
    // each row.
    QCOMPARE(run.errText().section(QLatin1Char('\n'), 0, 0), QStringLiteral("ldm-ctl: ") + message);
    // Usage errors go to stderr alone, so a script that reads stdout never sees a header or half a
    // line.
    QVERIFY(run.out.isEmpty());
    // Give a stray byte the time to arrive: there must be none.
    QTest::qWait(50);
    QCOMPARE(sim->received().toHex(' '), QByteArray());
}

void TestCtl::helpAndVersion()
{
    // Neither option gets a port, so both must work without a module.
    const CtlRun help = runCtl({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    const QString text = QString::fromUtf8(help.out);
    // The words for the exit statuses include the number and the blanks in front of it, so the
    // help text must give the right number beside the right meaning.
    for (const char *word : {"Commands:", "ports", "info", "measure", "laser on|off", "set-address HEX",
                             "set-offset MM", "raw \"BYTES\"", "monitor", "--format", "--stats", "--timeout",
                             "--continuous", "--address", "--retries", "Exit status:", "  4      time-out",
                             "  5      output could not be written", "130 Ctrl+C", "calibrate", "--reference",
                             "--dry-run", "--min", "--max", "  6      measure, monitor: a distance lay outside",
                             "  7      calibrate: calibration refused"})
        QVERIFY2(text.contains(QLatin1String(word)), word);

    const CtlRun version = runCtl({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // The line has to be the name, a three-part number and a line feed; the number itself may
    // change.
    QVERIFY2(QRegularExpression(QStringLiteral("^ldm-ctl \\d+\\.\\d+\\.\\d+\n$"))
                 .match(QString::fromUtf8(version.out))
                 .hasMatch(),
             version.out.constData());
}

// ---- ports ---------------------------------------------------------------------------

void TestCtl::portsListsWhatTheWindowShows()
{
    // The names are given in an order that is not alphabetical, so that sorting them would be
    // noticed.
    const QStringList extra{sim->slavePath(), QStringLiteral("/dev/ldm-extra-b"), QStringLiteral("/dev/ldm-extra-a")};
    QStringList args{QStringLiteral("ports")};
    for (const QString &path : extra)
        args << QStringLiteral("--port") << path;
    const CtlRun text = runCtl(args);
    QCOMPARE(text.exitCode, 0);
    // portNames() is called here with the same extra paths, so the expectation follows whatever
    // ports this machine has.
    QCOMPARE(text.lines(), portNames(extra));
    // The extra paths come last and in the order in which they were given, whatever was found
    // before them.
    QCOMPARE(text.lines().mid(text.lines().size() - 3), extra);

    const CtlRun json = runCtl(args + QStringList{QStringLiteral("-f"), QStringLiteral("json")});
    QCOMPARE(json.lines().constLast(), QStringLiteral("{\"port\":\"/dev/ldm-extra-a\"}"));
    // Listing a port must not send anything to it, not even the start byte.
    QVERIFY(sim->received().isEmpty());
}

void TestCtl::noPortToChoose()
{
    // The outcome depends on the machine: with no port or several ldm-ctl has to ask for --port,
    // and with exactly one it would take that port. The test must not send to a real device, so it
    // is skipped then.
    const int enumerated = portNames().size();
    if (enumerated == 1)
        QSKIP("exactly one serial port here: it is taken without --port");
    const CtlRun run = runCtl({QStringLiteral("info")});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errText().contains(QLatin1String("--port")), run.err.constData());
}

void TestCtl::portCannotBeOpened_data()
{
    // FILE stands for a path that is known only when the test runs; the test puts it into the port
    // and the message.
    QTest::addColumn<QString>("port"); // FILE: a regular file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");

    // For paths that can be opened but turn out not to be a terminal. That is another message than
    // the one for a path that cannot be opened, with the same exit status 3.
    const QString notSerial = QStringLiteral("ldm-ctl: `%1` is not a serial port (%2)\n");
    // The reason is taken from the C library here too, so the expectation has the library's
    // wording and not a fixed text.
    const QString enotty = QString::fromLocal8Bit(std::strerror(ENOTTY));
    QTest::newRow("no such port") << "/dev/ldm-no-such-port" << 3
                                  << QStringLiteral("ldm-ctl: cannot open `/dev/ldm-no-such-port`: %1\n")
                                         .arg(QString::fromLocal8Bit(std::strerror(ENOENT)));
    QTest::newRow("/dev/null") << "/dev/null" << 3 << notSerial.arg(QStringLiteral("/dev/null"), enotty);
    QTest::newRow("a regular file") << "FILE" << 3 << notSerial.arg(QStringLiteral("FILE"), enotty);
    // An empty path is a mistake on the command line, so it ends with status 2 and the hint at
    // --help and not with status 3.
    QTest::newRow("empty: a usage error")
        << "" << 2
        << QStringLiteral("ldm-ctl: --port: the path is empty\nTry 'ldm-ctl --help' for more information.\n");
}

void TestCtl::portCannotBeOpened()
{
    QFETCH(QString, port);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("not-a-port"));
    // The file is created empty before the run. Its size afterwards shows whether ldm-ctl wrote to
    // something that is no serial port.
    if (port == QLatin1String("FILE")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        port = file;
        err.replace(QLatin1String("FILE"), file);
    }
    const CtlRun run = runCtl({QStringLiteral("-p"), port, QStringLiteral("info")});
    QCOMPARE(run.errText(), err);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(run.out.isEmpty());
    // Only the FILE row has created it. In the other rows the path does not exist and there is
    // nothing to check.
    if (QFileInfo(file).exists())
        QCOMPARE(QFileInfo(file).size(), 0); // nothing written into it
}

// ---- a module that does not answer ---------------------------------------------------

void TestCtl::timeouts_data()
{
    // The test runs each row with --timeout 300, which is where the times in the messages come
    // from.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("silentLine"); // nobody at all on the line: not even the probe is answered
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("wire");

    // A single request is sent again --retries times (default 2) before giving up.
    QTest::newRow("probe") << QStringList{"info"} << true
                           << QStringLiteral("ldm-ctl: time-out: no address answer to the start byte 0x55 within "
                                             "300 ms, sent 3 times (is the module on `PORT` and powered? "
                                             "--address skips the probe)\n")
                           << hex("555555");
    // The module sits at address 00 and does not answer requests for 05. The second byte is the
    // read flag 80 with the address, 85, and the checksum is 85 + 0C = 91.
    QTest::newRow("info, other address")
        << QStringList{"--address", "05", "info"} << false
        << QStringLiteral("ldm-ctl: time-out: no reply to READ VERSION within 300 ms, sent 3 times\n")
        << hex("AA85000C91").repeated(3);
    QTest::newRow("laser, other address")
        << QStringList{"--address", "05", "laser", "on"} << false
        << QStringLiteral("ldm-ctl: time-out: no reply to LASER ON within 300 ms, sent 3 times\n")
        << hex("AA0501BE00010001C6").repeated(3);
    // A reading is given longer than a plain reply: with --timeout 300 the limit is 400 ms in fast
    // mode, and 600 ms in auto mode as the continuous row shows.
    QTest::newRow("measure fast, other address")
        << QStringList{"--address", "05", "measure", "--mode", "fast"} << false
        << QStringLiteral("ldm-ctl: time-out: no reading within 400 ms, sent 3 times\n")
        << hex("AA0500200001000228").repeated(3);
    // One retry makes two sendings. The message counts sendings, not retries.
    QTest::newRow("measure fast, --retries 1")
        << QStringList{"--address", "05", "measure", "--mode", "fast", "--retries", "1"} << false
        << QStringLiteral("ldm-ctl: time-out: no reading within 400 ms, sent 2 times\n")
        << hex("AA0500200001000228").repeated(2);
    // With no retry the message leaves out how often the request was sent. The checksum is 05 + 12
    // + 01 + 03 = 1B.
    QTest::newRow("set-offset, --retries 0")
        << QStringList{"--address", "05", "set-offset", "3", "--retries", "0"} << false
        << QStringLiteral("ldm-ctl: time-out: no reply to SET OFFSET within 300 ms\n") << hex("AA050012000100031B");
    // Continuous measuring is ended with the exit byte even after a time-out.
    QTest::newRow("continuous, other address")
        << QStringList{"--address", "05", "measure", "--continuous"} << false
        << QStringLiteral("ldm-ctl: time-out: no reading within 600 ms\n") << hex("AA050020000100042A58");
    // A raw command is sent once only, although the retries are at their default: the wire holds
    // the probe, which the module at 00 answers, and a single request.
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
    // The simulator's path serves the rows in which the module is there but at another address.
    // For a silent line it is replaced by a terminal without a simulator.
    QString path = sim->slavePath();
    if (silentLine) {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        // The other side cannot be opened by ldm-ctl before it has been granted and unlocked.
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        path = QString::fromLocal8Bit(::ptsname(master));
    }

    const CtlRun run = runCtl(QStringList{"-p", path, "--timeout", "300"} + args);
    QVERIFY(run.finished);
    // Status 4 stands for the time-out, whatever the command was.
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.errText(), QString(message).replace(QLatin1String("PORT"), path));
    // The exit comes after the time-out, not much later (slack for a busy machine).
    QVERIFY2(run.ms < 10000, qPrintable(QString::number(run.ms)));

    if (silentLine) {
        char buffer[64];
        // ldm-ctl has ended, and what it wrote still waits on this side of the terminal. One read
        // is enough for the three bytes expected.
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        ::close(master);
        // A failed read gives -1; taken as a length of 0 it leads to a readable difference instead
        // of a negative size.
        QCOMPARE(QByteArray(buffer, int(qMax<ssize_t>(0, n))).toHex(' '), wire.toHex(' '));
    } else {
        QVERIFY(waitUntil([&] { return sim->received().size() >= wire.size(); }, 2000));
        QCOMPARE(sim->received().toHex(' '), wire.toHex(' '));
    }
}

// ---- status replies: exit status 1 with the text ---------------------------------------

void TestCtl::statusReplies_data()
{
    // setup names what the module is made to do, and the test turns it into options or an extra
    // status reply. An empty setup leaves the module as it is.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("err");

    // A status in place of a reading is printed on stdout like a reading, and the run ends with
    // status 1.
    QTest::newRow("measure, laser off") << QStringList{"measure"} << "laser off"
                                        << QStringList{"TIME  [0x0008] Laser signal too weak"} << QString();
    // Without a single distance the mean and the other figures are "-" and not 0, which could be
    // taken for a measured value. The CSV row has empty distance and quality fields.
    QTest::newRow("measure csv, out of range")
        << QStringList{"measure", "-f", "csv", "--stats"} << "far"
        << QStringList{csvReadingHeader, "TIME,E,,,0x0005,Target out of range\r"}
        << QStringLiteral("count 0\nmean_m -\nstddev_m -\nmin_m -\nmax_m -\nstatuses 1\ndamaged_frames 0\nretries 0\n");
    // Status replies count towards --count: two of them end the run.
    QTest::newRow("continuous json, out of range")
        << QStringList{"measure", "--continuous", "-n", "2", "-f", "json"} << "far"
        << repeated(2, "{\"time\":\"TIME\",\"elapsed_s\":E,\"distance_m\":null,\"signal_quality\":null,"
                          "\"status_code\":\"0x0005\",\"status_text\":\"Target out of range\"}")
        << QString();
    // The last byte should be 21 for this frame. raw sends it unchanged, so it is the module that
    // finds the mistake and reports it.
    QTest::newRow("raw, wrong checksum")
        << QStringList{"raw", "AA 00 00 20 00 01 00 00 22"} << QString()
        << QStringList{"TIME  <- 0xAA 0x00 0x00 0x00 0x00 0x01 0x00 0x81 0x82 [LENGTH=9]  [0x0081] Invalid Frame"}
        << QString();
    // For laser a status means that the command was not carried out: it goes to stderr and stdout
    // stays empty.
    QTest::newRow("laser, answered with a status")
        << QStringList{"laser", "on"} << "status to writes" << QStringList{}
        << QStringLiteral("ldm-ctl: the module answered [0x0081] Invalid Frame\n");
    // The text holds a degree sign, so this row also shows that stderr is written as UTF-8.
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
    // The laser is on for each set-up but "laser off".
    o.laserOn = setup != QLatin1String("laser off");
    // 50 m lies beyond what the simulated module can measure, so it answers with the status
    // 0x0005.
    if (setup == QLatin1String("far"))
        o.distanceMm = 50000;
    // Comes before the connection below, which would otherwise be lost with the simulator from
    // init().
    makeSimulator(o);
    // A status sent ahead of the module's own answer to a request.
    connect(sim, &ModuleSimulator::requestReceived, sim, [this, setup](const QByteArray &frame) {
        // Leaves the start byte unanswered by this handler; requests have five bytes or more. The
        // address probe must succeed for the run to get as far as the command.
        if (frame.size() < 5)
            return;
        // The flag sits in the address byte, so AA 80 is a read and AA 00 a write. The cast keeps
        // a byte of 80 or more from turning negative.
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
    // Each row ends with 1, whether the status is printed as a result or reported as an error.
    QCOMPARE(run.exitCode, 1);
}

// ---- the cable pulled, or a write failed, in the middle of a stream -----------------

void TestCtl::hangUpMidStream_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("errBefore"); // stderr before the report of the loss
    QTest::addColumn<QString>("errAfter");  // and after it
    // 100 readings are far more than the module sends before the hang-up, so a run that reached
    // its count could not pass for this case.
    const QStringList continuous{"measure", "--continuous", "--mode", "fast", "-n", "100", "-f"};
    QTest::newRow("text") << continuous + QStringList{"text"} << repeated(5, readingLine) << QString() << QString();
    // The five readings received before the loss are printed whole. Nothing is held back or cut
    // off when the port goes.
    QTest::newRow("csv") << continuous + QStringList{"csv"}
                         << (QStringList{csvReadingHeader} + repeated(5, csvReading)) << QString() << QString();
    // The answer to SET OFFSET 0 and four readings of twenty: the offset was left at 0.
    QTest::newRow("calibrate") << QStringList{"calibrate", "--reference", "1234"} << QStringList{}
                               << QStringLiteral("ldm-ctl: the module's offset is set to 0 first (the one in use "
                                                 "cannot be read back)\n")
                               << QStringLiteral("ldm-ctl: the module's offset is 0 mm\n");
}

void TestCtl::hangUpMidStream()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, out);
    QFETCH(QString, errBefore);
    QFETCH(QString, errAfter);

    ModuleSimulator::Options o = quickOptions();
    o.hangupAfter = 6; // the address answer and five replies
    makeSimulator(o);
    // Kept from before the run, because the message has to name the path ldm-ctl was given.
    const QString path = sim->slavePath();

    // The path is passed directly instead of through withPort(), so that the arguments and the
    // message use the same string.
    const CtlRun run = runCtl(QStringList{"-p", path} + args);
    QVERIFY(run.finished);
    // Status 3 is shared with a port that cannot be opened: in both cases there is no connection.
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.lines(), out);
    // The window's words, the reason said once.
    QCOMPARE(run.errText(),
             QStringLiteral("%1ldm-ctl: Connection to `%2` lost: the device was disconnected\n%3")
                 .arg(errBefore, path, errAfter));
}

// The device fails a write half-way through a run: a lost connection too,
// exit status 3 with the system's reason.
void TestCtl::writeRefusedMidRun()
{
    // The sixth request goes unanswered (the module moves to another
    // address), and from then on the terminal refuses writes: the request's
    // second sending fails, with nothing on its way in.
    std::unique_ptr<RefusedWrites> refused;
    // Counts what the module receives. It is used both to choose the moment of the failure and to
    // check afterwards that nothing more arrived.
    int requests = 0;
    connect(sim, &ModuleSimulator::requestReceived, sim, [&](const QByteArray &) {
        if (++requests == 6) {
            // With its address changed, the module ignores the sixth request, so ldm-ctl has to
            // send it again after the time-out. That second sending is the write that fails.
            sim->setAddress(0x05);
            // Kept in a pointer outside the handler, so that the refusal lasts until the end of
            // the test and not only for the length of this call.
            refused = std::make_unique<RefusedWrites>(sim->slavePath());
        }
    });
    // The address is given so that no probe is sent: the first request counted is then the first
    // measuring request.
    const CtlRun run = runCtl(withPort({"--address", "00", "--timeout", "300", "measure", "--mode", "fast", "-n", "100"}));
    // Null here would mean that the sixth request never arrived, and the test would have shown
    // nothing.
    QVERIFY(refused);
    // Not every system lets a terminal be made to refuse writes. The test is skipped then, with
    // the reason.
    if (!refused->active())
        QSKIP(qPrintable(QStringLiteral("no terminal whose writes fail: %1").arg(refused->error())));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    // The five answered requests give five lines; the sixth gives none.
    QCOMPARE(run.lines(), repeated(5, readingLine));
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: Connection to `%1` lost: writing to the device failed (Operation "
                                           "not supported)\n")
                                .arg(sim->slavePath()));
    // The repeated request did not reach the module, so the failure was met in writing and not
    // while waiting for an answer.
    QCOMPARE(requests, 6);
}

// ---- exactly the readings asked for -----------------------------------------------------

void TestCtl::exactCounts_data()
{
    // readings is what must be printed, and requests how often the module may be asked for it.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("readings");
    QTest::addColumn<int>("requests"); // measuring requests the module received

    // Single measuring needs one request per reading, continuous measuring one for the whole run.
    QTest::newRow("single, 5") << QStringList{"measure", "-n", "5"} << 5 << 5;
    QTest::newRow("single fast, 40") << QStringList{"measure", "--mode", "fast", "-n", "40"} << 40 << 40;
    // The module sends on until the exit byte reaches it. Readings beyond the first must not be
    // printed.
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
    // Without a pause between readings the module may be far ahead when ldm-ctl has enough, which
    // is the hard case for an exact count.
    o.intervalFastMs = o.intervalAutoMs = 0;
    makeSimulator(o);
    QVector<qint32> sequence;
    // 3000 different values, more than the largest row of 2000 needs, so that a lost or repeated
    // reading changes the printed list.
    for (int mm = 1000; mm < 4000; ++mm)
        sequence.append(mm);
    sim->setDistanceSequence(sequence, true);
    int measureRequests = 0;
    // Kept so that it can be cut again below: the handler refers to a counter that lives in this
    // function only.
    const QMetaObject::Connection counting =
        connect(sim, &ModuleSimulator::requestReceived, sim, [&](const QByteArray &frame) {
            // The length shuts out the start byte and the exit byte, which have no register to
            // look at.
            if (frame.size() == 9 && frameRegister(frame.constData()) == REG_MEASURE)
                ++measureRequests;
        });

    const CtlRun run = runCtl(withPort(args + QStringList{"-f", "csv"}));
    // The exit byte may still be on its way when the process ends. After this wait the module
    // sends nothing more and its list of sent distances stands still.
    QVERIFY(waitUntil([&] { return !sim->isContinuous(); }, 2000));
    disconnect(counting);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.lines();
    // One more line than readings, for the CSV header.
    QCOMPARE(lines.size(), readings + 1);
    // In order, none lost, none repeated: the first sent distances.
    const QVector<qint32> sent = sim->sentDistances();
    // The module may have sent more than was printed, but not less.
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
    // exitByte says whether the module must be told to stop. Where it is false, nothing is checked
    // about the end of the wire.
    QTest::newRow("measure continuous") << QStringList{"measure", "--continuous", "--duration", "0.5"} << true;
    QTest::newRow("measure single") << QStringList{"measure", "--mode", "fast", "--duration", "0.5"} << false;
    QTest::newRow("monitor") << QStringList{"monitor", "--duration", "0.5"} << false;
    // raw leaves with the module still measuring: it ends by the clock and sends only the bytes it
    // was given.
    QTest::newRow("raw continuous request")
        << QStringList{"raw", "AA 00 00 20 00 01 00 06 27", "--duration", "0.5"} << false;
}

void TestCtl::durationEndsTheRun()
{
    QFETCH(QStringList, args);
    QFETCH(bool, exitByte);

    ModuleSimulator::Options o = quickOptions();
    // Half a second holds about eight readings at 60 ms and 25 at 20 ms, so there is something to
    // print before the time is up.
    o.timeScale = 0.2; // a reading every 20 ms (fast) or 60 ms (auto)
    makeSimulator(o);
    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // A wide bound: it shows that the duration ends the run, not how exactly.
    QVERIFY2(run.ms < 10000, qPrintable(QString::number(run.ms)));
    // Even monitor has a line here, the address answer.
    QVERIFY(!run.lines().isEmpty());
    if (exitByte)
        QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
}

void TestCtl::setAddressMovesTheModule()
{
    // Lower-case digits without a prefix, to be read as hexadecimal 2A.
    CtlRun run = runCtl(withPort({QStringLiteral("set-address"), QStringLiteral("2a")}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(sim->address(), 0x2A);

    // The next run learns the new address from the start byte and uses it.
    sim->clearRecords();
    run = runCtl(withPort({QStringLiteral("measure")}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines(), QStringList{readingLine});
    // The probe, then the request to the new address. Its checksum is 2A + 20 + 01 = 4B.
    QCOMPARE(sim->received().toHex(' '), hex("55AA2A0020000100004B").toHex(' '));

    // Given the address, nothing is sent when it is the module's already.
    sim->clearRecords();
    // With --address there is no probe either, so the warning rests on the address given, and the
    // wire must stay empty.
    run = runCtl(withPort({QStringLiteral("--address"), QStringLiteral("2A"), QStringLiteral("set-address"),
                           QStringLiteral("2A")}));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: warning: The address `0x2A` is the same, no need to update\n"));
    // Gives a byte sent by mistake the time to arrive before the wire is checked.
    QTest::qWait(50);
    QVERIFY(sim->received().isEmpty());
}

// ---- stopping on signals ------------------------------------------------------------------

void TestCtl::signalStopsContinuousMeasuring_data()
{
    // The formats differ in where the statistics end up, so they are spread over the signals
    // instead of trying each pair.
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
    // A reading every 10 ms: the stream is still running when the signal arrives, and the process
    // has time to keep up with it.
    o.intervalFastMs = 10;
    makeSimulator(o);

    QProcess process;
    QElapsedTimer clock;
    clock.start();
    // No --count and no --duration, so only the signal can end this run.
    startCtl(process, withPort({"measure", "--continuous", "--mode", "fast", "--stats", "-f", format}));
    // Five readings sent means that ldm-ctl is past its start and in the middle of the stream when
    // it is signalled.
    QVERIFY(waitUntil([&] { return sim->sentDistances().size() >= 5; }, 10000));
    // Makes sure that the stop byte found later is an effect of the signal.
    QVERIFY(!sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)));
    ::kill(pid_t(process.processId()), signo);
    const CtlRun run = finishCtl(process, clock, 10000);

    QVERIFY(run.finished);
    // A process killed by the signal would show CrashExit. ldm-ctl has to handle the signal and
    // leave by itself.
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    // The shell's convention: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
    QCOMPARE(run.exitCode, 128 + signo);
    // The module was told to stop.
    QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
    QVERIFY(waitUntil([&] { return !sim->isContinuous(); }, 2000));

    // Everything printed is whole, statistics included.
    QStringList lines = run.lines();
    // Each branch takes off what is no reading, so that the loop below sees readings only: the
    // header for csv, the last object for json, and the block of statistics for text.
    if (format == QLatin1String("csv")) {
        QCOMPARE(lines.takeFirst(), csvReadingHeader);
        QVERIFY(run.errText().startsWith(QLatin1String("count ")));
    } else if (format == QLatin1String("json")) {
        QVERIFY(lines.takeLast().startsWith(QLatin1String("{\"stats\":{\"count\":")));
    } else {
        // Text statistics are eight lines: the last one is taken here and the other seven are cut
        // off in the next line.
        QCOMPARE(lines.takeLast(), QStringLiteral("retries 0"));
        lines = lines.mid(0, lines.size() - 7);
    }
    // The five readings sent before the signal must have been printed; readings that followed may
    // be there too.
    QVERIFY(lines.size() >= 5);
    const QString expected = format == QLatin1String("csv") ? csvReading
        : format == QLatin1String("json")                    ? jsonReading
                                                             : readingLine;
    // A line cut in half by the signal would fail this comparison.
    for (const QString &line : lines)
        QCOMPARE(line, expected);
}

void TestCtl::closedStdoutStopsTheStream()
{
    ModuleSimulator::Options o = quickOptions();
    // Readings without a pause, so that ldm-ctl soon writes again after head has gone and meets
    // the closed pipe.
    o.intervalFastMs = 0;
    makeSimulator(o);

    // "ldm-ctl ... | head -n 3": head leaves after three lines.
    QProcess shell;
    QElapsedTimer clock;
    clock.start();
    shell.setProgram(QStringLiteral("bash"));
    // bash takes the first word after the script as $0, so "$0" "$@" runs ldm-ctl with the
    // arguments unchanged. PIPESTATUS[0] is the status of ldm-ctl; the plain status of the
    // pipeline would be that of head.
    shell.setArguments(QStringList{"-c", "\"$0\" \"$@\" | head -n 3; exit ${PIPESTATUS[0]}", ctlBin()}
                       + withPort({"measure", "--continuous", "--mode", "fast"}));
    shell.start();
    QVERIFY2(shell.waitForStarted(10000), qPrintable(shell.errorString()));
    const CtlRun run = finishCtl(shell, clock, 10000);
    QVERIFY(run.finished);
    // SIGPIPE is 13, which gives 141. A shell reports this number both for a process ended by the
    // signal and for one that leaves with 141; the exit byte checked below shows that the
    // measurement was ended first.
    QCOMPARE(run.exitCode, 128 + SIGPIPE);
    // stdout of the shell is what head passed on.
    QCOMPARE(run.lines(), repeated(3, readingLine));
    // The module was told to stop.
    QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
}

// ---- output that cannot be written ----------------------------------------------------

void TestCtl::outputCannotBeWritten_data()
{
    // Commands that talk to the module and options that do not are both here, because each way of
    // producing output has to notice the failure.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("continuous"); // the module must be told to stop
    QTest::newRow("info") << QStringList{"info"} << false;
    QTest::newRow("measure csv") << QStringList{"measure", "-n", "3", "-f", "csv"} << false;
    // 1.234 m lies above the limit of 1000 mm, which alone would give status 6. The lost output
    // has to win with 5.
    QTest::newRow("measure, readings outside the limits")
        << QStringList{"measure", "-n", "3", "--max", "1000"} << false;
    // Enough readings that the output fails long before the count is reached.
    QTest::newRow("measure continuous, stream")
        << QStringList{"measure", "--continuous", "--mode", "fast", "-n", "20000"} << true;
    QTest::newRow("monitor json") << QStringList{"monitor", "-n", "1", "-f", "json"} << false;
    QTest::newRow("ports") << QStringList{"ports"} << false;
    QTest::newRow("--help") << QStringList{"--help"} << false;
    QTest::newRow("--version") << QStringList{"--version"} << false;
}

// stdout on a full disk: the loss is said, with its own status, and a
// continuous measurement is still ended.
void TestCtl::outputCannotBeWritten()
{
    QFETCH(QStringList, args);
    QFETCH(bool, continuous);
    ModuleSimulator::Options o = quickOptions();
    o.intervalFastMs = 0;
    makeSimulator(o);

    QProcess process;
    // Each write to /dev/full fails with ENOSPC, as on a full disk.
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    QElapsedTimer clock;
    clock.start();
    startCtl(process, withPort(args));
    const CtlRun run = finishCtl(process, clock, 20000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    // The whole of stderr is compared, so the message may appear once only, however many lines
    // could not be written.
    QCOMPARE(run.errText(), QStringLiteral("ldm-ctl: cannot write output: %1\n")
                                .arg(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    QCOMPARE(run.exitCode, 5);
    // The module has to be stopped although the reason for leaving had nothing to do with it.
    if (continuous) {
        QVERIFY(waitUntil([&] { return sim->received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000));
        QVERIFY(waitUntil([&] { return !sim->isContinuous(); }, 2000));
    }
}

// ---- a noisy line ---------------------------------------------------------------------

// Garbage before replies, damaged checksums and replies cut into random
// pieces: every damaged reply to a single measurement is asked for again,
// and the readings come out complete and in order.
void TestCtl::noisyLine()
{
    ModuleSimulator::Options o = quickOptions();
    o.chunking = SimChunking::Random;
    // The probabilities apply to the simulator's replies, so the figures change from run to run.
    // The expectations below are therefore worked out from the simulator's records.
    o.garbageProbability = 0.3;
    o.corruptProbability = 0.1;
    o.timeScale = 0; // instant measurements: the test is about the line
    makeSimulator(o);
    // Different values, so that a reply taken twice or left out shifts the comparison.
    QVector<qint32> sequence;
    for (int mm = 1000; mm < 3000; ++mm)
        sequence.append(mm);
    sim->setDistanceSequence(sequence, true);

    // A thousand readings with many repeats need more than the usual limit.
    const CtlRun run = runCtl(withPort({"measure", "--count", "1000", "--mode", "fast", "--stats", "-f", "json"}),
                              120000);
    QVERIFY(run.finished);
    // Repeats are counted but not reported on stderr unless --verbose asks for them.
    QCOMPARE(run.errText(), QString());
    QCOMPARE(run.exitCode, 0);

    // The readings are the intact replies, in order.
    QVector<qint32> intact;
    // A corrupted reply has used up a distance of the sequence but is never printed, so the
    // expected list skips it.
    for (const ModuleSimulator::SentRecord &r : sim->sentRecords())
        if (r.kind == ModuleSimulator::SentRecord::Reply && r.hasDistance && !r.corrupted)
            intact.append(r.distanceMm);
    QStringList lines = run.lines();
    const QString summary = lines.takeLast();
    QCOMPARE(lines.size(), 1000);
    // One intact reply for each printed line: no good reading was thrown away and asked for again.
    QCOMPARE(intact.size(), 1000);
    for (int i = 0; i < 1000; ++i)
        QVERIFY2(lines.at(i).contains(QStringLiteral("\"distance_m\":%1,").arg(distanceText(intact.at(i)))),
                 qPrintable(lines.at(i)));

    // Each damaged reply was counted and its request sent again.
    const quint64 damaged = sim->counters().corruptedReplies;
    // Guards the test itself: with a tenth of more than a thousand replies damaged, about 110 are
    // expected. With next to none the checks below would prove little.
    QVERIFY(damaged > 50);
    // %1 stands twice in the text and one arg() fills both places: the damaged frames and the
    // retries must be the same number.
    QVERIFY2(summary.endsWith(QStringLiteral("\"damaged_frames\":%1,\"retries\":%1}}").arg(damaged)),
             qPrintable(summary));
    int measureRequests = 0;
    // Counts the request in all the bytes received. at moves one byte past each find, or indexOf()
    // would return the same place for ever.
    for (int at = 0; (at = sim->received().indexOf(hex("AA0000200001000223"), at)) >= 0; ++at)
        ++measureRequests;
    // With 110 damaged replies the module would have received 1110 requests.
    QCOMPARE(quint64(measureRequests), 1000 + damaged);
}

void TestCtl::infoRetries_data()
{
    // Both cases lead to the same output and the same bytes on the wire; only the reason in the
    // log differs.
    QTest::addColumn<bool>("damaged"); // the first READ VERSION is answered damaged, not at all otherwise
    QTest::addColumn<QString>("log");  // in the --verbose log
    // The correct checksum is 0C + 01 + 01 + 02 = 10. The reply in the log carries 11.
    QTest::newRow("damaged reply") << true
                                   << QStringLiteral("ldm-ctl: dropped damaged frame: 0xAA 0x00 0x00 0x0C 0x00 0x01 "
                                                     "0x01 0x02 0x11 [LENGTH=9] (bad checksum)\n"
                                                     "ldm-ctl: damaged reply: sending the request again (retry 1 of "
                                                     "2)\n");
    // Here the retry comes only after the 300 ms have passed, whereas a damaged reply is answered
    // at once.
    QTest::newRow("no reply") << false
                              << QStringLiteral("ldm-ctl: no reply to READ VERSION within 300 ms: sending the request "
                                                "again (retry 1 of 2)\n");
}

// info's reads are sent again too: the module stays silent to the first
// READ VERSION, or its answer comes damaged.
void TestCtl::infoRetries()
{
    QFETCH(bool, damaged);
    QFETCH(QString, log);

    // At address 05 until the second request: the first one goes unanswered.
    sim->setAddress(0x05);
    int requests = 0;
    connect(sim, &ModuleSimulator::requestReceived, sim, [&](const QByteArray &) {
        // The module itself says nothing to this request, since it is at address 05. The damaged
        // reply sent by hand is the only answer.
        if (++requests == 1 && damaged) {
            QByteArray reply = buildReply(FRAME_HEADER, 0x00, REG_VERSION, 1, hex("0102"));
            // Byte 8 is the checksum of a nine-byte reply. One more than the right value is enough
            // to make the frame invalid.
            reply[8] = char(reply[8] + 1);
            sim->sendRaw(reply);
        } else if (requests == 2) {
            // Back at address 00 just as the repeated request comes in, so that the module answers
            // this one and the read of the serial number.
            sim->setAddress(0x00);
        }
    });

    const CtlRun run = runCtl(withPort({"--address", "00", "--timeout", "300", "--verbose", "info"}));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // The output must not show that a retry was needed.
    QCOMPARE(run.lines(), (QStringList{"address 0x00", "version 0x0102", "serial_number 0x20240001"}));
    QVERIFY2(run.errText().contains(log), run.err.constData());
    // READ VERSION twice and READ SERIAL once: only the request without a good reply is repeated.
    // No start byte, as the address was given.
    QCOMPARE(sim->received().toHex(' '), hex("AA80000C8CAA80000C8CAA80000E8E").toHex(' '));
}

// ---- what is left in the line from before ----------------------------------------------

void TestCtl::staleBytesBeforeTheAddressAnswer_data()
{
    // 13 bytes are a complete distance reply, 6 its first part. The part is the harder case,
    // because the address answer follows directly behind an unfinished frame.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("stale"); // bytes of a distance reply left in the line
    QTest::addColumn<QStringList>("out");
    QTest::newRow("monitor, a whole reply") << QStringList{"monitor", "-n", "1"} << 13
                                            << QStringList{"TIME  <- 0x00 [ADDRESS]"};
    QTest::newRow("monitor, half a reply") << QStringList{"monitor", "-n", "1"} << 6
                                           << QStringList{"TIME  <- 0x00 [ADDRESS]"};
    // measure must not print the old reply as its reading; the two can be told apart by their
    // values.
    QTest::newRow("measure, a whole reply") << QStringList{"measure"} << 13 << QStringList{readingLine};
    QTest::newRow("measure, half a reply") << QStringList{"measure"} << 6 << QStringList{readingLine};
}

// A reply of an earlier run waits in the line: whatever comes before the
// address answer belongs to no command.
void TestCtl::staleBytesBeforeTheAddressAnswer()
{
    QFETCH(QStringList, args);
    QFETCH(int, stale);
    QFETCH(QStringList, out);
    // The old reply says 0x270F, or 9.999 m, with a signal quality of 0x64, or 100. The reading
    // expected is 1.234 m with 300, so the old one would be noticed in the output.
    sim->sendRaw(buildReply(FRAME_HEADER, 0x00, REG_DISTANCE, 1, hex("0000270F0064")).left(stale));
    // The old bytes have to be in the line before ldm-ctl opens it, or they would mix with the
    // answers.
    QVERIFY(waitUntil([&] { return sim->pendingOutput() == 0; }, 2000));

    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    // Dropping the old bytes is no reason for a message.
    QCOMPARE(run.errText(), QString());
    QCOMPARE(run.lines(), out);
    QCOMPARE(run.exitCode, 0);
}

// ---- the time column ---------------------------------------------------------------------

// The time column comes from a formatter that looks at the time zone once per
// second; it must give what isoTime() gives, across second boundaries and
// changes of the offset.
void TestCtl::timeColumn_data()
{
    // around is the middle of a span of five seconds, chosen so that the change of interest falls
    // inside it.
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("around"); // ms since the epoch
    // Times before the epoch are negative, where a division that rounds towards zero would pick
    // the wrong second.
    QTest::newRow("UTC, the epoch (negative times too)") << QByteArray("UTC") << qint64(0);
    QTest::newRow("Berlin, summer time begins") << QByteArray("Europe/Berlin") << qint64(1774746000000);
    // An offset with a half hour in it, which changes inside the span.
    QTest::newRow("St. John's, summer time ends") << QByteArray("America/St_Johns") << qint64(1793507400000);
    // Also an offset with a half hour, but a steady one, at the present time.
    QTest::newRow("Kolkata, now") << QByteArray("Asia/Kolkata") << QDateTime::currentMSecsSinceEpoch();
}

// Sets TZ for as long as it lives.
class TimeZoneGuard
{
public:
    // Takes note of the old value before it changes anything.
    explicit TimeZoneGuard(const QByteArray &zone)
        : hadZone(qEnvironmentVariableIsSet("TZ")), previous(qgetenv("TZ"))
    {
        // tzset() makes the C library read the new value; changing the variable alone need not
        // reach code that has already looked up the zone.
        qputenv("TZ", zone);
        ::tzset();
    }
    // Restores the zone on each way out of the test, including the early return of a failed check.
    ~TimeZoneGuard()
    {
        if (hadZone)
            qputenv("TZ", previous);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    // An unset TZ means the system's zone and an empty one means UTC, so the two must be kept
    // apart when the old state is restored.
    bool hadZone;
    QByteArray previous;
};

void TestCtl::timeColumn()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, around);

    // Comes before the formatter, so that the formatter never sees the old zone.
    TimeZoneGuard guard(zone);
    // One formatter for the whole span: the test is about what it remembers from one call to the
    // next.
    IsoTimeFormatter times;
    // Differences are collected instead of checked one by one, so a failure can show several
    // neighbouring times.
    QStringList mismatches;
    auto check = [&](qint64 t) {
        const QString expected = isoTime(t);
        const QString got = times.format(t);
        if (got != expected)
            mismatches.append(QStringLiteral("%1: %2 != %3").arg(t).arg(got, expected));
    };
    // A step of 7 ms gives 715 times over five seconds and meets different milliseconds in each
    // second, so the remembered second is used many times and replaced several times.
    for (qint64 t = around - 2500; t <= around + 2500; t += 7)
        check(t);
    // The loop ends later than this, so the formatter must notice that the second has changed
    // backwards too.
    check(around - 1001); // back to an earlier second
    // At most five differences are shown, to keep the message readable.
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.mid(0, 5).join(QLatin1Char('\n'))));
}

// ---- outlasting a lost port ------------------------------------------------------------

void TestCtl::reconnectAcrossReplugs_data()
{
    QTest::addColumn<QStringList>("args");
    // monitor sends only the start byte, so the test has to start the stream for it after each
    // reconnection. measure does that with its own request.
    QTest::addColumn<bool>("listenOnly"); // the module is set streaming after each start byte
    QTest::addColumn<int>("count");       // readings asked for; 0: until SIGINT
    QTest::newRow("monitor") << QStringList{"monitor"} << true << 0;
    QTest::newRow("measure --continuous") << QStringList{"measure", "--continuous", "--mode", "fast"} << false << 0;
    // 23 readings at five per connection are four full connections and three readings of a fifth,
    // so the count has to be carried across four losses.
    QTest::newRow("measure --count across reconnects")
        << QStringList{"measure", "--continuous", "--mode", "fast", "--count", "23"} << false << 23;
}

void TestCtl::reconnectAcrossReplugs()
{
    QFETCH(QStringList, args);
    QFETCH(bool, listenOnly);
    QFETCH(int, count);
    // The port comes back this many times and is lost once more, so a run that is stopped by hand
    // sees eleven losses.
    constexpr int replugs = 10;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ModuleSimulator::Options o = quickOptions();
    o.timeScale = 1.0;
    o.intervalFastMs = 5;
    // Counted anew for each connection, which makes the expected figures below simple: five
    // readings each time.
    o.hangupAfter = 6; // the address answer and five readings
    o.replugAfterMs = 100;
    o.replugs = replugs;
    // A replugged module may get another terminal. The link keeps the name that ldm-ctl was given.
    o.link = dir.filePath(QStringLiteral("module"));
    makeSimulator(o);
    QVERIFY(sim->makeLink());
    QVector<qint32> sequence;
    // 1000 different values, where the longest run uses 55, so each printed distance belongs to
    // one sent reading.
    for (int i = 0; i < 1000; ++i)
        sequence.append(1000 + i);
    sim->setDistanceSequence(sequence);
    if (listenOnly)
        connect(sim, &ModuleSimulator::requestReceived, sim, [this](const QByteArray &request) {
            // Queued, so that it runs when the handling of the start byte is over. Started at
            // once, readings could get in front of the address answer.
            if (request == QByteArray(1, char(CMD_INIT)))
                QMetaObject::invokeMethod(sim, [this] { sim->startMeasuring(ContinuousFast); }, Qt::QueuedConnection);
        });
    // Set up before the process starts, so that no hang-up is missed.
    QSignalSpy hungUp(sim, &ModuleSimulator::hungUp);

    QProcess process;
    QElapsedTimer clock;
    clock.start();
    startCtl(process, QStringList{"-p", o.link, "-f", "csv", "--reconnect"} + args);
    CtlRun run;
    // A run with a count ends by itself; the others have to be interrupted.
    if (count > 0) {
        run = finishCtl(process, clock, 60000);
        QCOMPARE(run.exitCode, 0);
    } else {
        // Unplugged for good after the last replug: stopped while waiting.
        QVERIFY(waitUntil([&] { return hungUp.count() == replugs + 1; }, 60000));
        QByteArray err;
        // Waits until ldm-ctl has reported the last loss as well, so that the signal reaches it
        // while it waits for the port. Reading stderr takes the text out of the process, so it is
        // gathered in err.
        QVERIFY(waitUntil([&] { return (err += process.readAllStandardError()).count("; waiting\n") == replugs + 1; }));
        ::kill(pid_t(process.processId()), SIGINT);
        run = finishCtl(process, clock, 10000);
        // finishCtl() returned only the stderr written after the last read above; the earlier part
        // goes in front to give the whole text.
        run.err.prepend(err);
        // 128 + SIGINT, as for a run that is stopped while it measures.
        QCOMPARE(run.exitCode, 130);
    }
    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);

    // Every reading the module sent is printed once, in order, under one header.
    QStringList lines = run.lines();
    QVERIFY(!lines.isEmpty());
    // Only one header is taken off. A second one after a reconnection would reach the loop below
    // and be noticed there as a distance that was never sent.
    QVERIFY(lines.takeFirst().startsWith(QLatin1String("time,elapsed_s,distance_m,")));
    QVector<qint32> printed;
    for (const QString &line : std::as_const(lines)) {
        // Empty for the address answers that monitor prints at each connection. They are skipped,
        // since only readings are compared.
        const QString distance = line.section(QLatin1Char(','), 2, 2);
        // Rounded, because 1.001 times 1000 need not give exactly 1001 in floating point.
        if (!distance.isEmpty())
            printed.append(qint32(std::lround(distance.toDouble() * 1000)));
    }
    const QVector<qint32> sent = sim->sentDistances();
    // For 23 readings 23 / 5 + 1 = 5 connections, otherwise 11. The formula holds for counts that
    // are no multiple of five, which a new row has to respect.
    const int sessions = count > 0 ? count / 5 + 1 : replugs + 1;
    // A run that reaches its count ends inside its last connection, which therefore has no
    // hang-up: 4 for five connections. The interrupted run has 11 for 11.
    QCOMPARE(sim->hangUpMarks().size(), count > 0 ? sessions - 1 : sessions);
    // With a count the module may have sent a little more than was asked for, so only the first
    // part is compared. Otherwise nothing may be missing.
    QCOMPARE(printed, count > 0 ? sent.mid(0, count) : sent);
    QCOMPARE(printed.size(), count > 0 ? count : 5 * sessions);

    // One line when the port goes, one when it is back.
    const QStringList err = run.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const int losses = count > 0 ? sessions - 1 : sessions;
    // For 23 readings four losses and four returns make 8 lines. The interrupted run has 11 losses
    // and 10 returns, 21 lines, since the last loss is not followed by a return.
    QCOMPARE(err.size(), losses + (count > 0 ? losses : losses - 1));
    // The window's words, as ldm-ctl's other report of a lost port has them.
    const QRegularExpression lost(QStringLiteral("^ldm-ctl: Connection to `%1` lost: the device was disconnected"
                                                 "; waiting$")
                                      .arg(QRegularExpression::escape(o.link)));
    // The path is escaped, as a temporary directory may have characters that mean something in a
    // pattern.
    const QRegularExpression back(
        QStringLiteral("^ldm-ctl: Reconnected to `%1` after \\d+\\.\\d s$").arg(QRegularExpression::escape(o.link)));
    // Loss and return must alternate and start with a loss, so the even indexes are losses.
    for (int i = 0; i < err.size(); ++i)
        QVERIFY2((i % 2 == 0 ? lost : back).match(err.at(i)).hasMatch(), qPrintable(err.at(i)));
}

void TestCtl::reconnectTimeout()
{
    // The module is reached through a link that goes with it at the hang-up
    // (it comes back only long after the test): once closed, its terminal's
    // number may be handed to another program's terminal at once, which a
    // bare /dev/pts path would then reach.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ModuleSimulator::Options o = quickOptions();
    o.hangupAfter = 6; // and it does not come back within the timeout
    // Ten minutes, far beyond the timeout of two seconds, so the module does not return during the
    // test.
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
    // Overwritten at each reply, so after the hang-up it holds the time of the last one.
    connect(sim, &ModuleSimulator::replySent, sim, [&] { lastReplyAt = clock.elapsed(); });
    clock.start();
    startCtl(process, QStringList{"-p", o.link, "measure", "--continuous", "--mode", "fast", "--reconnect",
                                  "--reconnect-timeout", "2"});
    // Makes sure that the wait was caused by the hang-up and not by a failed start.
    QVERIFY(waitUntil([&] { return hungUp.count() == 1; }, 10000));
    const CtlRun run = finishCtl(process, clock, 10000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    // Not before the timeout (a busy machine can only delay the end), and
    // not much after it.
    const qint64 waited = run.ms - lastReplyAt;
    // The wait starts after the last reply, so measuring from that reply cannot give less than the
    // timeout. Three seconds more are left for a busy machine.
    QVERIFY2(waited >= 2000 && waited <= 2000 + 3000, qPrintable(QString::number(waited)));
    QCOMPARE(run.lines(), repeated(5, readingLine));
    const QStringList err = run.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line for the loss and one for giving up, with no report of progress between them.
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

// ---- tolerance limits ------------------------------------------------------------------

void TestCtl::limits_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QVector<qint32>>("distances"); // the module's readings; 50000 is out of its range
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<int>("exitCode");

    // The column for the verdict goes behind the last one, so the CR has to be taken off and put
    // back at the new end of the line.
    const QString header = csvReadingHeader.chopped(1) + QStringLiteral(",limits\r");
    // A status has no distance to judge, so the field behind its text stays empty.
    const QString statusRow = QStringLiteral("TIME,E,,,0x0005,Target out of range,\r");
    // Both limits belong to the range: 995 and 1005 are in.
    QTest::newRow("all in: 0") << QStringList{"measure", "-n", "3", "--min", "995", "--max", "1005"}
                               << QVector<qint32>{995, 1000, 1005}
                               << QStringList{"TIME  0.995 m  SQ 300  in", "TIME  1.000 m  SQ 300  in",
                                              "TIME  1.005 m  SQ 300  in"}
                               << 0;
    // One reading outside is enough for status 6, and the readings after it are still taken. Text
    // writes OUT in capitals, csv and json write out.
    QTest::newRow("one out: 6") << QStringList{"measure", "-n", "3", "--min", "995", "--max", "1005"}
                                << QVector<qint32>{1000, 1006, 1000}
                                << QStringList{"TIME  1.000 m  SQ 300  in", "TIME  1.006 m  SQ 300  OUT",
                                               "TIME  1.000 m  SQ 300  in"}
                                << 6;
    // A limit may be a fraction although readings are whole millimetres: 1000 is below 1000.5 and
    // 1001 above it. A missing --min leaves that side open.
    QTest::newRow("csv, --max only") << QStringList{"measure", "-n", "2", "--max", "1000.5", "-f", "csv"}
                                     << QVector<qint32>{1000, 1001}
                                     << QStringList{header, "TIME,E,1.000,300,0x0000,,in\r",
                                                    "TIME,E,1.001,300,0x0000,,out\r"}
                                     << 6;
    // The line expected is made from jsonReading: the distance is exchanged, and the closing brace
    // is cut off and set again behind the verdict.
    QTest::newRow("json, --min only") << QStringList{"measure", "--min", "995", "-f", "json"} << QVector<qint32>{990}
                                      << QStringList{jsonReading.chopped(1).replace(QLatin1String("1.234"),
                                                                                     QLatin1String("0.990"))
                                                     + QStringLiteral(",\"limits\":\"out\"}")}
                                      << 6;
    // 990 is outside and 50000 gives a status. The status decides the exit code, and the run goes
    // on to the third reading after both.
    QTest::newRow("a status as well: 1 wins") << QStringList{"measure", "-n", "3", "--min", "995", "-f", "csv"}
                                              << QVector<qint32>{990, 50000, 1000}
                                              << QStringList{header, "TIME,E,0.990,300,0x0000,,out\r", statusRow,
                                                             "TIME,E,1.000,300,0x0000,,in\r"}
                                              << 1;
    QTest::newRow("status json: no verdict")
        << QStringList{"measure", "--max", "2000", "-f", "json"} << QVector<qint32>{50000}
        << QStringList{"{\"time\":\"TIME\",\"elapsed_s\":E,\"distance_m\":null,\"signal_quality\":null,"
                       "\"status_code\":\"0x0005\",\"status_text\":\"Target out of range\",\"limits\":null}"}
        << 1;
    // The mean of 1000, 1001, 1000 and 1000 is 1000.25 mm, printed as 1.0003 m. The squared
    // deviations add up to 0.75; divided by n - 1 = 3 that is 0.25, whose root is 0.5 mm or 0.0005
    // m. One of four outside is a share of 0.2500.
    QTest::newRow("--stats text") << QStringList{"measure", "-n", "4", "--max", "1000", "--stats"}
                                  << QVector<qint32>{1000, 1001, 1000, 1000}
                                  << QStringList{"TIME  1.000 m  SQ 300  in", "TIME  1.001 m  SQ 300  OUT",
                                                 "TIME  1.000 m  SQ 300  in", "TIME  1.000 m  SQ 300  in",
                                                 "count 4", "mean_m 1.0003", "stddev_m 0.0005", "min_m 1.000",
                                                 "max_m 1.001", "statuses 0", "damaged_frames 0", "retries 0",
                                                 "outside 1", "outside_share 0.2500"}
                                  << 6;
    // With limits the two figures for outside are there even when they are 0.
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
    // Of the three replies the first is the address answer. In the frames 0x03E8 is 1000 mm and
    // 0x03F2 is 1010 mm, and the checksums 3B and 45 differ by the same ten.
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

void TestCtl::limits()
{
    QFETCH(QStringList, args);
    QFETCH(QVector<qint32>, distances);
    QFETCH(QStringList, out);
    QFETCH(int, exitCode);

    // The simulator from init() is used as it is; only its readings are set.
    sim->setDistanceSequence(distances);
    // measure asks for its readings, but monitor needs a module that starts to send by itself.
    if (args.constFirst() == QLatin1String("monitor"))
        afterAddressAnswer([this] { sim->startMeasuring(ContinuousFast); });
    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    QCOMPARE(run.errText(), QString());
    // The output is compared whole, so the verdicts have to stand beside the right readings.
    QCOMPARE(run.lines(), out);
    QCOMPARE(run.exitCode, exitCode);
}

// ---- calibrate ------------------------------------------------------------------------

void TestCtl::calibrate_data()
{
    // distance and noise describe the simulated target, offset what must be left in the module
    // when the run is over.
    QTest::addColumn<int>("distance"); // the target, mm
    QTest::addColumn<int>("noise");    // uniform +-mm
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("offset");   // the module's offset afterwards
    QTest::addColumn<QStringList>("out"); // stdout exactly; for a noisy target lines it holds
    QTest::addColumn<QString>("err");  // the last line of stderr
    // A status reply ends the first pass early, so the number of readings can be smaller than the
    // count asked for.
    QTest::addColumn<int>("taken");    // readings of the first pass; -1: all of --count

    // The figures of a first pass over five equal readings at 1000 mm, shared by the rows with
    // this target.
    const QStringList steady = {"count 5", "mean_mm 1000.000", "stddev_mm 0.000", "min_mm 1000", "max_mm 1000",
                                "standard_error_mm 0.000", "statuses 0"};
    // The second pass, taken with the new offset. mean_error_before is the mean of the first pass
    // minus the reference; the error afterwards is 0 in the rows that use this.
    const auto after = [](const char *mean, const char *whole, const char *error) {
        return QStringList{"after_count 5", QStringLiteral("after_mean_mm %1").arg(QLatin1String(mean)),
                           "after_stddev_mm 0.000", QStringLiteral("after_min_mm %1").arg(QLatin1String(whole)),
                           QStringLiteral("after_max_mm %1").arg(QLatin1String(whole)),
                           "after_standard_error_mm 0.000", "after_statuses 0",
                           QStringLiteral("mean_error_before_mm %1").arg(QLatin1String(error)),
                           "mean_error_after_mm 0.000"};
    };
    // Last line of stderr for a run that succeeds: the notice is written at the start and nothing
    // follows it.
    const QString notice = QStringLiteral("ldm-ctl: the module's offset is set to 0 first (the one in use cannot be "
                                          "read back)");

    // A proposal of 0 is applied and measured again like any other, so the second block is there
    // as well.
    QTest::newRow("on target: 0") << 1000 << 0 << QStringList{"--reference", "1000", "-n", "5"} << 0 << 0
                                  << QStringList{"reference_mm 1000.000"} + steady
                                         + QStringList{"offset_mm 0", "applied_offset_mm 0"}
                                         + after("1000.000", "1000", "0.000")
                                  << notice << -1;
    // The offset is reference minus mean: 1003 - 1000 = +3. The error before has the opposite
    // sign, 1000 - 1003 = -3.
    QTest::newRow("reference 1003.0: +3") << 1000 << 0 << QStringList{"--reference", "1003.0", "-n", "5"} << 0 << 3
                                          << QStringList{"reference_mm 1003.000"} + steady
                                                 + QStringList{"offset_mm +3", "applied_offset_mm +3"}
                                                 + after("1003.000", "1003", "-3.000")
                                          << notice << -1;
    // json prints one object per pass. The member refused is null when the calibration was carried
    // out.
    QTest::newRow("reference 950, fast, json: -50")
        << 1000 << 0 << QStringList{"--reference", "950", "-n", "5", "--mode", "fast", "-f", "json"} << 0 << -50
        << QStringList{"{\"pass\":\"before\",\"reference_mm\":950.000,\"count\":5,\"mean_mm\":1000.000,"
                       "\"stddev_mm\":0.000,\"min_mm\":1000,\"max_mm\":1000,\"standard_error_mm\":0.000,"
                       "\"statuses\":0,\"offset_mm\":-50,\"refused\":null}",
                       "{\"pass\":\"after\",\"applied_offset_mm\":-50,\"count\":5,\"mean_mm\":950.000,"
                       "\"stddev_mm\":0.000,\"min_mm\":950,\"max_mm\":950,\"standard_error_mm\":0.000,"
                       "\"statuses\":0,\"mean_error_before_mm\":50.000,\"mean_error_after_mm\":0.000}"}
        << notice << -1;
    // 2480.4 - 2607 = -126.6, rounded to the whole millimetre -127, still inside the range that
    // ends at -128. Only one line is listed, so the test looks for it instead of comparing the
    // whole output.
    QTest::newRow("2607 against 2480.4, slow: -127") << 2607 << 0 << QStringList{"--reference", "2480.4", "-n", "3",
                                                                            "--mode", "slow"}
                                                << 0 << -127 << QStringList{"offset_mm -127"} << notice << -1;
    // Noisy targets with readings enough: the offset is still exact.
    QTest::newRow("noise 3, 100 readings: +7") << 1000 << 3 << QStringList{"--reference", "1007", "-n", "100"} << 0
                                               << 7 << QStringList{"offset_mm +7", "applied_offset_mm +7"} << notice
                                               << -1;
    // Whole values spread evenly over +-2 mm have a standard deviation of about 1.4 mm. Divided by
    // the root of 60 readings, the mean is uncertain by about 0.2 mm, little enough to find the
    // right whole millimetre.
    QTest::newRow("noise 2, 60 readings, fast: -20")
        << 2500 << 2 << QStringList{"--reference", "2480", "-n", "60", "--mode", "fast"} << 0 << -20
        << QStringList{"offset_mm -20", "applied_offset_mm -20"} << notice << -1;
    // About 3.2 mm of scatter over 400 readings leaves about 0.16 mm for the mean. The same
    // scatter with 5 or 20 readings is refused in rows below.
    QTest::newRow("noise 5, 400 readings: +100") << 1000 << 5 << QStringList{"--reference", "1100", "-n", "400"}
                                                 << 0 << 100 << QStringList{"offset_mm +100"} << notice << -1;

    // The proposal is printed but not sent, and there is no second pass. The offset is still set
    // to 0 for the readings and stays there, which the last message says.
    QTest::newRow("dry run: the offset stays 0")
        << 1000 << 0 << QStringList{"--reference", "1003", "-n", "5", "--dry-run"} << 0 << 0
        << QStringList{"reference_mm 1003.000"} + steady + QStringList{"offset_mm +3"}
        << QStringLiteral("ldm-ctl: dry run: the module's offset is left at 0 mm") << -1;
    // The figures and the proposal are printed before the refusal, so the reason can be seen. The
    // module is left at 0 and not at the nearest offset it could take.
    QTest::newRow("refused: +500 is out of range")
        << 1000 << 0 << QStringList{"--reference", "1500", "-n", "5"} << 7 << 0
        << QStringList{"reference_mm 1500.000"} + steady
               + QStringList{"offset_mm +500",
                             "refused The proposed offset of +500 mm lies outside the module's range, -128 to 127 mm"}
        << QStringLiteral("ldm-ctl: calibration refused: The proposed offset of +500 mm lies outside the module's "
                          "range, -128 to 127 mm") << -1;
    // NEEDED stands for a message with a number that depends on the random readings; the test
    // works it out. The offset after a refusal is 0.
    QTest::newRow("refused: noise 5, 5 readings") << 1000 << 5 << QStringList{"--reference", "1000", "-n", "5"} << 7
                                                  << 0 << QStringList{} << QStringLiteral("NEEDED") << -1;
    // No -n, so the default count applies and the test has to use it too.
    QTest::newRow("refused: noise 5, 20 readings, json") << 1000 << 5
                                                         << QStringList{"--reference", "1000", "-f", "json"} << 7 << 0
                                                         << QStringList{} << QStringLiteral("NEEDED") << -1;
    // The first reading is a status and ends the pass: one of four readings was taken, and figures
    // that need a distance are "-".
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

void TestCtl::calibrate()
{
    QFETCH(int, distance);
    QFETCH(int, noise);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(int, offset);
    QFETCH(QStringList, out);
    QFETCH(QString, err);
    QFETCH(int, taken);

    // The noise and the target are the simulator's, so the test can compare what was measured with
    // what was really there.
    ModuleSimulator::Options o = quickOptions();
    o.distanceMm = distance;
    o.noiseMm = noise;
    makeSimulator(o);
    // Someone left an offset in the module.
    QCOMPARE(runCtl(withPort({"set-offset", "9"})).exitCode, 0);
    // A starting offset other than 0 matters: had calibrate not cleared it, each reading would be
    // 9 mm too long and the proposal wrong.
    QCOMPARE(sim->offsetMm(), qint16(9));
    // Forgets the requests of set-offset, so that the counts below belong to calibrate alone.
    sim->clearRecords();

    const CtlRun run = runCtl(withPort(QStringList{"calibrate"} + args));
    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    // Looks into the module itself, not at what ldm-ctl says about it.
    QCOMPARE(sim->offsetMm(), qint16(offset));

    // The first pass read the target without an offset.
    const int count = args.contains(QStringLiteral("-n")) ? args.at(args.indexOf(QStringLiteral("-n")) + 1).toInt()
                                                          : CALIBRATION_COUNT_DEFAULT;
    const QVector<qint32> sent = sim->sentDistances();
    // Only a successful run that is no dry run sends its proposal and reads a second time.
    const bool applied = exitCode == 0 && !args.contains(QStringLiteral("--dry-run"));
    // The start byte, the exit byte, SET OFFSET 0, the readings [, SET OFFSET, the readings]:
    // a status reply ends the first pass.
    QCOMPARE(sim->counters().requests,
             quint64(1 + 1 + 1 + (taken < 0 ? count : taken) + (applied ? 1 + count : 0)));
    // Works out the figures of the first pass again from the distances the module sent, for the
    // check of the refusal message.
    CalibrationFigures first;
    for (int i = 0; i < qMin(count, sent.size()); ++i) {
        // An offset still in force would move the readings out of this band, so this shows that
        // the offset was 0 during the first pass.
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
        // Otherwise the readings would have been enough, and the refusal itself would be wrong.
        QVERIFY2(needed > count, qPrintable(QString::number(needed)));
        QVERIFY2(errLines.constLast().startsWith(QLatin1String("ldm-ctl: calibration refused: The readings scatter "
                                                               "too much")),
                 qPrintable(errLines.constLast()));
        QVERIFY2(errLines.constLast().endsWith(QStringLiteral("; at least %1 readings would be needed").arg(needed)),
                 qPrintable(errLines.constLast()));
        // Neither of these rows has fixed figures for stdout, so the comparisons below do not
        // apply to them.
        return;
    }
    QCOMPARE(errLines.constLast(), err);
    // Without noise each figure is known, and the whole output is compared. With noise, or where a
    // row names a single line, the listed lines only have to be there.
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
void TestCtl::calibrateStopsAStreamLeftRunning()
{
    ModuleSimulator::Options o = quickOptions();
    o.distanceMm = 1000;
    o.timeScale = 1;
    o.measureFastMs = o.measureAutoMs = o.measureSlowMs = 0;
    // Slow enough that a pause falls between two readings of the stream, while single measurements
    // take no time of their own.
    o.intervalFastMs = 150;
    makeSimulator(o);
    // The stream runs before ldm-ctl is started, so readings are already waiting or on their way
    // when it sends its start byte.
    sim->startMeasuring(ContinuousFast);

    const CtlRun run = runCtl(withPort({"calibrate", "--reference", "1002", "-n", "5", "--dry-run"}));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // 1002 - 1000 = +2, with the dry run leaving the module's offset at 0.
    QVERIFY2(run.lines().contains(QStringLiteral("offset_mm +2")), run.out.constData());
    QVERIFY(!sim->isContinuous());
    QCOMPARE(sim->offsetMm(), qint16(0));
    // Ended before anything else: the exit byte, then SET OFFSET 0.
    const QByteArray wire = sim->received();
    // The exit byte and SET OFFSET 0, whose checksum is 12 + 01 = 13, are searched as one piece:
    // nothing may be sent between them.
    const int exitAt = int(wire.indexOf(hex("58AA0000120001000013")));
    QVERIFY2(exitAt >= 0, wire.toHex(' ').constData());
    // exitAt is also the number of bytes in front, so each of them has to be a start byte.
    QCOMPARE(wire.left(exitAt), QByteArray(exitAt, char(CMD_INIT))); // the start byte, however many times
}

// The module confirms SET OFFSET with the echo of the register, or with the
// status reply 0x0000: either way the calibration goes on.
void TestCtl::calibrateOffsetConfirmation_data()
{
    QTest::addColumn<bool>("statusReply");
    QTest::newRow("echo") << false;
    QTest::newRow("status 0x0000") << true;
}

void TestCtl::calibrateOffsetConfirmation()
{
    QFETCH(bool, statusReply);
    ModuleSimulator::Options o = quickOptions();
    o.distanceMm = 1000;
    // Switches the simulator between the two ways of confirming a write of the offset.
    o.offsetReplyStatus = statusReply;
    makeSimulator(o);

    const CtlRun run = runCtl(withPort({"calibrate", "--reference", "1003", "-n", "5"}));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.lines().contains(QStringLiteral("applied_offset_mm +3")), run.out.constData());
    // The second pass must have been read with the new offset in force, or the error would still
    // be -3.
    QVERIFY2(run.lines().contains(QStringLiteral("mean_error_after_mm 0.000")), run.out.constData());
    QCOMPARE(sim->offsetMm(), qint16(3));
    // SET OFFSET 0 and SET OFFSET +3, each answered the chosen way.
    int statusReplies = 0;
    // The comparison gives 0 or 1, which is added up. The length is checked first, as shorter
    // replies have no register.
    for (const QByteArray &reply : sim->sentReplies())
        statusReplies += reply.size() == 9 && frameRegister(reply.constData()) == REG_STATUS;
    // Checks the set-up as well: without the two status replies the row would have tested the echo
    // again.
    QCOMPARE(statusReplies, statusReply ? 2 : 0);
}

// Damaged replies on the line cost no time-out: each is asked for again at
// once. The time-out is a minute, longer than the test waits.
void TestCtl::calibrateOnANoisyLine()
{
    makeSimulator(damagingLine());

    // One time-out of 60 seconds would outlast the limit of 30 seconds given here, and the run
    // would count as not finished.
    const CtlRun run = runCtl(withPort({"calibrate", "--reference", "1004", "-n", "40", "--timeout", "60000"}), 30000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.lines().contains(QStringLiteral("applied_offset_mm +4")), run.out.constData());
    QCOMPARE(sim->offsetMm(), qint16(4));
    const quint64 damaged = sim->counters().corruptedReplies;
    // Makes sure that enough replies were damaged for the test to mean something.
    QVERIFY2(damaged >= 8, qPrintable(QString::number(damaged)));
    // At least one answer to SET OFFSET has to be among the damaged ones, because that request is
    // handled apart from the readings.
    QVERIFY(damagedReplies(*sim, REG_OFFSET) > 0);
    // The start byte, the exit byte, SET OFFSET 0, 40 readings, SET OFFSET
    // +4, 40 readings, and once more for every damaged reply.
    QCOMPARE(sim->counters().requests, 1 + 1 + 1 + 40 + 1 + 40 + damaged);
}

// A calibration cut short after it changed the module's offset says what
// the offset is now; while SET OFFSET was on the wire, it names both.
void TestCtl::calibrateCutShort_data()
{
    // The two moments differ in what is known about the offset: while measuring it is 0, while
    // applying it is either the old or the new value.
    QTest::addColumn<QString>("when"); // "measuring" or "applying": the module falls silent
    QTest::addColumn<int>("signo");    // the run is stopped by this signal, or 0: by its time-out
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");  // the end of stderr

    QTest::newRow("time-out while SET OFFSET +3 is on the wire")
        << "applying" << 0 << 4
        << QStringLiteral("ldm-ctl: time-out: no reply to SET OFFSET within 300 ms\n"
                          "ldm-ctl: the module's offset is 0 or +3 mm\n");
    // The text starts with a line feed, so that the last line of stderr is compared as a whole
    // line and not as the end of a longer one.
    QTest::newRow("SIGINT while SET OFFSET +3 is on the wire")
        << "applying" << int(SIGINT) << 130 << QStringLiteral("\nldm-ctl: the module's offset is 0 or +3 mm\n");
    // The 600 ms are the limit for an auto reading at --timeout 300. SET OFFSET 0 had been
    // confirmed, so the offset is named without a doubt.
    QTest::newRow("time-out while measuring")
        << "measuring" << 0 << 4
        << QStringLiteral("ldm-ctl: time-out: no reading within 600 ms\nldm-ctl: the module's offset is 0 mm\n");
}

void TestCtl::calibrateCutShort()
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
    // Tells the test that the request has arrived and will not be answered, which is the moment to
    // send the signal.
    bool silent = false;
    connect(sim, &ModuleSimulator::requestReceived, sim, [&](const QByteArray &frame) {
        // Leaves out the start byte and the exit byte, which the module has to handle as usual.
        if (frame.size() != 9)
            return;
        const quint16 reg = frameRegister(frame.constData());
        // SET OFFSET is sent twice in a calibration, first with 0 and then with the proposal.
        // Bytes 6 and 7 hold the value, so anything but two zero bytes is the proposal.
        const bool proposal = reg == REG_OFFSET && frame.mid(6, 2) != QByteArray(2, '\0');
        // readings is counted up only when the row is about measuring and the frame is a measuring
        // request, because the conditions in front of it are tested first.
        if ((when == QLatin1String("applying") && proposal)
            || (when == QLatin1String("measuring") && reg == REG_MEASURE && ++readings == 3)) {
            // The module no longer takes the request for its own, so the offset in it is not
            // stored either.
            sim->setAddress(0x05);
            silent = true;
        }
    });

    QProcess process;
    QElapsedTimer clock;
    clock.start();
    // Without retries the first silence decides. For the signal rows the time-out is a minute, so
    // that it cannot end the run before the signal does.
    startCtl(process, withPort({"calibrate", "--reference", "1003", "-n", "5", "--retries", "0", "--timeout",
                                signo ? "60000" : "300"}));
    if (signo) {
        QVERIFY(waitUntil([&] { return silent; }, 10000));
        // Leaves ldm-ctl some time in its wait for the answer, so the signal meets it there.
        QTest::qWait(100);
        ::kill(pid_t(process.processId()), signo);
    }
    const CtlRun run = finishCtl(process, clock, 20000);
    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.errText().endsWith(err), run.err.constData());
    // The request was ignored, so the module still has 0, one of the two values that the message
    // names.
    QCOMPARE(sim->offsetMm(), qint16(0));
}

// Provides main() with a QCoreApplication and no window system. The event loop is needed: the
// processes, the timers and the simulator all work through it.
QTEST_GUILESS_MAIN(TestCtl)
#include "tst_ctl.moc"
