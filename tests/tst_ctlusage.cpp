// ldm-ctl's command line: bad input is a usage error that sends no byte,
// --help and --version, and the ports (listed, none to choose, one that
// cannot be opened).
#include "serial/seriallink.h"
#include "support/ctlrun.h"
#include "support/simhelpers.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <cstring>


using namespace ldm;

// Runs the ldm-ctl binary as a child process and judges it by exit status, standard output and
// standard error, with a simulated device at the other end of the port as witness of what was
// sent. CtlFixture supplies the simulator and the binary check. Qt Test calls init() and cleanup()
// around every data row, so bytes seen in one row are not blamed on another. The _data functions
// run before init() and must therefore not touch the simulator; a path known only at run time is
// filled in by the test body.
class TestCtlUsage : public QObject, public CtlFixture
{
    Q_OBJECT

private slots:
    // Runs once, ahead of all the tests, since none of them can say anything without the program
    // they start.
    void initTestCase() { checkCtlBin(); }
    void init() { makeSimulator(quickOptions()); }
    void cleanup() { dropSimulator(); }

    // The slot pairs are tied by name: Qt Test calls usageErrors_data() once, then usageErrors()
    // for each row it added. Renaming one without the other leaves the test with no data to fetch.
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion();
    void portsListsWhatTheWindowShows();
    void noPortToChoose();
    void portCannotBeOpened_data();
    void portCannotBeOpened();
};

// ---- bad input: exit status 2, not a byte on the wire --------------------------------

void TestCtlUsage::usageErrors_data()
{
    // Column names and types must match the QFETCH lines in usageErrors(). The arguments leave out
    // the port, which withPort() adds there.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // first line of stderr, after "ldm-ctl: "

    // Used for values that are numbers but lie outside the range; text that is no number at all
    // gets the longer messages built by the lambdas below.
    const QString addressRange = QStringLiteral("Invalid address [range: 0x00 to 0x7E]");
    const QString offsetRange = QStringLiteral("Invalid offset [range: -128 to 127]");

    // 7F is the first address above the limit. -1 is expected to be read as a number out of range,
    // so it must reach the address check instead of being refused as an unknown option.
    QTest::newRow("address 7F") << QStringList{"set-address", "7F"} << addressRange;
    QTest::newRow("address FF") << QStringList{"set-address", "FF"} << addressRange;
    QTest::newRow("address -1") << QStringList{"set-address", "-1"} << addressRange;
    // The window's texts; where they give no range, ldm-ctl says what it wanted.
    const auto notAnAddress = [](const char *text) {
        return QStringLiteral("Invalid address: '%1' is not a hexadecimal number from 00 to 7E")
            .arg(QLatin1String(text));
    };
    const auto notAnOffset = [](const char *text) {
        return QStringLiteral("Invalid offset: '%1' is not a whole number from -128 to 127").arg(QLatin1String(text));
    };
    // An empty argument and a bare 0x hold no digit, so they count as "not a number" and not as
    // address 0.
    QTest::newRow("address empty") << QStringList{"set-address", ""} << notAnAddress("");
    QTest::newRow("address 0x") << QStringList{"set-address", "0x"} << notAnAddress("0x");
    QTest::newRow("address G1") << QStringList{"set-address", "G1"} << notAnAddress("G1");
    // Through the option, the same texts gain the prefix "--address: ". The option stands before
    // the command here and after it in the next row, so both orders are covered.
    QTest::newRow("--address 7F") << QStringList{"--address", "7F", "info"}
                                  << QStringLiteral("--address: ") + addressRange;
    QTest::newRow("--address zz") << QStringList{"info", "--address", "zz"}
                                  << QStringLiteral("--address: ") + notAnAddress("zz");
    // One bad element spoils the whole list: 01 is valid, yet the run must end before address 01
    // is asked anything.
    QTest::newRow("--address 01,7F") << QStringList{"measure", "--address", "01,7F"}
                                     << QStringLiteral("--address: ") + addressRange;
    // The gap between the two commas is an element of its own, hence the message quoting an empty
    // text; skipping it silently would fail this row.
    QTest::newRow("--address 01,,02") << QStringList{"info", "--address", "01,,02"}
                                      << QStringLiteral("--address: ") + notAnAddress("");
    // Duplicates are found by value, not by spelling: 0A and a are both 10. The message quotes the
    // second one as it was typed.
    QTest::newRow("--address 0A,a") << QStringList{"measure", "--address", "0A,a"}
                                    << QStringLiteral("--address: a is given twice");
    QTest::newRow("--address list for laser") << QStringList{"laser", "on", "--address", "1,2"}
                                              << QStringLiteral("--address: laser takes one address");
    QTest::newRow("--address list for set-address") << QStringList{"set-address", "3", "--address", "1,2"}
                                                    << QStringLiteral("--address: set-address takes one address");
    QTest::newRow("--continuous with a list")
        << QStringList{"measure", "--continuous", "--address", "1,2"}
        << QStringLiteral("--continuous takes one --address: on a shared bus the streams would collide");
    QTest::newRow("--force for measure") << QStringList{"measure", "--force"}
                                         << QStringLiteral("--force does not apply to measure");
    QTest::newRow("scan with an argument") << QStringList{"scan", "now"} << QStringLiteral("unexpected argument 'now'");
    // 128 and -129 are the nearest values beyond either end. The negative one must also get past
    // option parsing to earn the range message.
    QTest::newRow("offset 128") << QStringList{"set-offset", "128"} << offsetRange;
    QTest::newRow("offset -129") << QStringList{"set-offset", "-129"} << offsetRange;
    QTest::newRow("offset 9999") << QStringList{"set-offset", "9999"} << offsetRange;
    QTest::newRow("offset empty") << QStringList{"set-offset", ""} << notAnOffset("");
    // A sign without digits is no number. The rows after it pin that offsets are whole and
    // decimal: 5.5 is not rounded and 0x10 is not taken as 16.
    QTest::newRow("offset +") << QStringList{"set-offset", "+"} << notAnOffset("+");
    QTest::newRow("offset -") << QStringList{"set-offset", "-"} << notAnOffset("-");
    QTest::newRow("offset 5.5") << QStringList{"set-offset", "5.5"} << notAnOffset("5.5");
    QTest::newRow("offset 0x10") << QStringList{"set-offset", "0x10"} << notAnOffset("0x10");

    // Two blanks in a row have a message of their own, while other bad separators are reported
    // through the token they end up in.
    const QString blanks = QStringLiteral("Invalid command: two blanks in a row; bytes are separated by single blanks");
    const auto notAByte = [](const char *token) {
        return QStringLiteral("Invalid command: '%1' is not a byte (00 to FF, with or without 0x)")
            .arg(QLatin1String(token));
    };
    // The three length rows use well-formed bytes or none, so only the count, 0, 2 or 7, can be
    // the cause of the refusal.
    QTest::newRow("raw empty") << QStringList{"raw", ""}
                               << QStringLiteral("Invalid command: no bytes; a frame is 1, 5 or 9");
    QTest::newRow("raw 2 bytes") << QStringList{"raw", "AA 00"}
                                 << QStringLiteral("Invalid command: 2 bytes; a frame is 1, 5 or 9");
    QTest::newRow("raw 7 bytes") << QStringList{"raw", "AA 00 00 20 00 01 21"}
                                 << QStringLiteral("Invalid command: 7 bytes; a frame is 1, 5 or 9");
    QTest::newRow("raw two blanks") << QStringList{"raw", "0xAA  0x01 0x00 0x0C 0x8D"} << blanks;
    // A tab does not separate bytes, so the text stays one token and is quoted whole, tab
    // included.
    QTest::newRow("raw tab") << QStringList{"raw", "0x58\t0x58"} << notAByte("0x58\t0x58");
    // Eight digits without blanks are one token too large for a byte, not four bytes run together.
    QTest::newRow("raw 80000000") << QStringList{"raw", "80000000"} << notAByte("80000000");
    // Nine tokens make a valid count, so the error has to come from the token itself, and it is
    // found even in the last place after eight good ones.
    QTest::newRow("raw last token bad") << QStringList{"raw", "AA 00 00 20 00 01 00 00 2G"} << notAByte("2G");
    // Values the window's command line would cut to their low 8 bits.
    QTest::newRow("raw 0x158, not the exit byte") << QStringList{"raw", "0x158"} << notAByte("0x158");
    // Cut to 8 bits, -0x58 would be 0x100 - 0x58 = 0xA8, just as 0x158 above would become 0x58.
    QTest::newRow("raw -0x58, not 0xA8") << QStringList{"raw", "-0x58"} << notAByte("-0x58");
    // Cut to 8 bits these would be AA 80 00 0C 8C, a five-byte frame. All five are too large, and
    // the message names the first.
    QTest::newRow("raw READ VERSION in 9 bits")
        << QStringList{"raw", "0x1AA 0x180 0x100 0x10C 0x18C"} << notAByte("0x1AA");
    QTest::newRow("raw second token 100") << QStringList{"raw", "AA 100 00 0C 8C"} << notAByte("100");
    // Single tokens that a lenient number parser might let through: a prefix or sign alone, a half
    // prefix, a fraction, signed values, and 1FF, which is 511. The token is part of the row name,
    // so a failure tells which one it was.
    for (const char *token : {"0x", "+", "x5", "0xG1", "1.5", "-1", "+5", "1FF"})
        QTest::newRow(qPrintable(QStringLiteral("raw token %1").arg(QLatin1String(token))))
            << QStringList{"raw", QLatin1String(token)} << notAByte(token);
    QTest::newRow("retries -1") << QStringList{"info", "--retries", "-1"}
                                << QStringLiteral("--retries: '-1' is not a whole number from 0 to 100");
    QTest::newRow("retries for ports") << QStringList{"ports", "--retries", "1"}
                                       << QStringLiteral("--retries does not apply to ports");

    // With no arguments of its own, the row still gets a port from withPort(), so the command is
    // the only thing absent.
    QTest::newRow("no command") << QStringList{} << QStringLiteral("no command given");
    QTest::newRow("unknown command") << QStringList{"frobnicate"}
                                     << QStringLiteral("unknown command 'frobnicate'");
    // This text and the next start with a capital and end with a full stop, unlike the other
    // messages; the comparison is exact, so that difference matters.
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
    // The lower limit of --count depends on the command: 1 for measure, 0 for monitor in the next
    // row, and 2 for calibrate further down. The message must show the limit of the command that
    // was given.
    QTest::newRow("count 0") << QStringList{"measure", "--count", "0"}
                             << QStringLiteral("--count: '0' is not a whole number from 1 to 1000000000000");
    QTest::newRow("count abc") << QStringList{"monitor", "-n", "abc"}
                               << QStringLiteral("--count: 'abc' is not a whole number from 0 to 1000000000000");
    // Both values are valid alone, so only their combination can be refused.
    QTest::newRow("count and duration") << QStringList{"measure", "-n", "3", "--duration", "1"}
                                        << QStringLiteral("--count and --duration exclude each other");
    // The upper limit, 2073600 seconds, is 24 days of 86400 seconds. Zero itself is excluded.
    QTest::newRow("duration 0") << QStringList{"measure", "--duration", "0"}
                                << QStringLiteral("--duration: '0' is not a number of seconds above 0 and up to "
                                                  "2073600");
    QTest::newRow("timeout 0") << QStringList{"info", "--timeout", "0"}
                               << QStringLiteral("--timeout: '0' is not a whole number from 1 to 86400000");
    QTest::newRow("count twice") << QStringList{"measure", "-n", "1", "-n", "2"}
                                 << QStringLiteral("--count given more than once");
    // From here on several rows give a known option with a usable value to a command that has no
    // use for it. It must be refused, not ignored.
    QTest::newRow("option for another command") << QStringList{"info", "--count", "3"}
                                                << QStringLiteral("--count does not apply to info");
    QTest::newRow("--continuous for raw") << QStringList{"raw", "58", "--continuous"}
                                          << QStringLiteral("--continuous does not apply to raw");
    QTest::newRow("--stats for info") << QStringList{"info", "--stats"}
                                      << QStringLiteral("--stats does not apply to info");
    // Only one port is written here; the other comes from withPort(). The row would lose its
    // meaning if usageErrors() ran the arguments as they stand.
    QTest::newRow("two ports") << QStringList{"info", "-p", "/dev/null"}
                               << QStringLiteral("--port given more than once");
    QTest::newRow("--reconnect for info") << QStringList{"info", "--reconnect"}
                                          << QStringLiteral("--reconnect does not apply to info");
    // --reconnect is known to measure but depends on --continuous, so the message differs from the
    // "does not apply" of the row before.
    QTest::newRow("--reconnect for single readings") << QStringList{"measure", "--reconnect"}
                                                     << QStringLiteral("--reconnect needs --continuous with measure");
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
    // The reference is valid here and in the calibrate rows below, so that the error about a
    // lacking --reference cannot hide the one under test.
    QTest::newRow("calibrate --count 1") << QStringList{"calibrate", "--reference", "1000", "-n", "1"}
                                         << QStringLiteral("--count: '1' is not a whole number from 2 to 10000");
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
    // Qt's own text-to-number conversion accepts "inf", so this row holds only if values that are
    // not finite are refused as well.
    QTest::newRow("--max inf") << QStringList{"monitor", "--max", "inf"}
                               << QStringLiteral("--max: 'inf' is not a distance in millimetres");
    QTest::newRow("--min above --max") << QStringList{"measure", "--min", "1005", "--max", "995"}
                                       << QStringLiteral("--min is above --max");
    // The limits differ by 0.001 mm. Comparing them after rounding to whole millimetres would make
    // them equal and let the pair pass.
    QTest::newRow("--min above --max by a micrometre")
        << QStringList{"measure", "--min", "1000.001", "--max", "1000"} << QStringLiteral("--min is above --max");
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold.
    QTest::newRow("--max beyond 32 bits") << QStringList{"measure", "--max", "2147483648"}
                                          << QStringLiteral("--max: '2147483648' is not a distance in millimetres");
    // --reconnect is given too, so the dependency is met and the zero itself is what gets refused.
    QTest::newRow("--reconnect-timeout 0")
        << QStringList{"monitor", "--reconnect", "--reconnect-timeout", "0"}
        << QStringLiteral("--reconnect-timeout: '0' is not a number of seconds above 0 and up to 2073600");
}

// Runs one row and checks it from the outside in: the process ended by itself, with status 2, the
// right first line on standard error, nothing on standard output and nothing at the simulator.
void TestCtlUsage::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    // The port leads to the simulator, so a command that wrongly went ahead would have somewhere
    // to write. Without it, the silence checked at the end would prove nothing.
    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 2);
    // section() with 0, 0 keeps the text up to the first line break, so a hint such as "Try
    // 'ldm-ctl --help'" on the next line does not disturb the comparison.
    QCOMPARE(run.errText().section(QLatin1Char('\n'), 0, 0), QStringLiteral("ldm-ctl: ") + message);
    QVERIFY(run.out.isEmpty());
    // Give a stray byte the time to arrive: there must be none.
    QTest::qWait(50);
    // Comparing hex text with an empty array, instead of testing for emptiness, makes a failure
    // print the bytes that were sent.
    QCOMPARE(sim->received().toHex(' '), QByteArray());
}

// Both options are run without a port or a command and must succeed all the same, with their text
// on standard output.
void TestCtlUsage::helpAndVersion()
{
    const CtlRun help = runCtl({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    const QString text = QString::fromUtf8(help.out);
    // A sample of the help text, not a copy, so its wording can change around these pieces. The
    // entries with leading blanks tie an exit status to its meaning. A missing piece is itself the
    // failure message.
    for (const char *word : {"Commands:", "ports", "info", "measure", "laser on|off", "set-address HEX",
                             "set-offset MM", "raw \"BYTES\"", "monitor", "--format", "--stats", "--timeout",
                             "--continuous", "--address", "--retries", "Exit status:", "  4      time-out",
                             "  5      output could not be written", "130 Ctrl+C", "calibrate", "--reference",
                             "--dry-run", "--min", "--max", "  6      measure, monitor: a distance lay outside",
                             "  7      calibrate: calibration refused", "stats FILE", "--output", "--last"})
        QVERIFY2(text.contains(QLatin1String(word)), word);

    const CtlRun version = runCtl({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // Anchored at both ends: "ldm-ctl 1.2.3" and a line break pass, while a suffix after the third
    // number or a line before the name fails.
    QVERIFY2(QRegularExpression(QStringLiteral("^ldm-ctl \\d+\\.\\d+\\.\\d+\n$"))
                 .match(QString::fromUtf8(version.out))
                 .hasMatch(),
             version.out.constData());
}

// ---- ports ---------------------------------------------------------------------------

void TestCtlUsage::portsListsWhatTheWindowShows()
{
    // The simulator's port comes first and b stands before a, so a listing that sorted the added
    // ports would not match.
    const QStringList extra{sim->slavePath(), QStringLiteral("/dev/ldm-extra-b"), QStringLiteral("/dev/ldm-extra-a")};
    QStringList args{QStringLiteral("ports")};
    for (const QString &path : extra)
        args << QStringLiteral("--port") << path;
    const CtlRun text = runCtl(args);
    QCOMPARE(text.exitCode, 0);
    // portNames() is called in this process with the same extra ports, so the expected list adapts
    // to the serial ports of the machine running the test.
    QCOMPARE(text.lines(), portNames(extra));
    // States the order apart from portNames(), which could otherwise be wrong on both sides of the
    // comparison above: the added ports come last, as given.
    QCOMPARE(text.lines().mid(text.lines().size() - 3), extra);

    const CtlRun json = runCtl(args + QStringList{QStringLiteral("-f"), QStringLiteral("json")});
    // JSON output is one object per line, so the last line stands for the last port added.
    QCOMPARE(json.lines().constLast(), QStringLiteral("{\"port\":\"/dev/ldm-extra-a\"}"));
    // The simulator's port was among those listed, and listing it must not send it anything.
    QVERIFY(sim->received().isEmpty());
}

void TestCtlUsage::noPortToChoose()
{
    // The outcome depends on the machine: with no port or with several the program must ask for
    // --port, but a single one would be used, and info would then talk to real hardware. Hence the
    // skip.
    const int enumerated = portNames().size();
    if (enumerated == 1)
        QSKIP("exactly one serial port here: it is taken without --port");
    // withPort() is left out on purpose, since it would settle the choice this test is about.
    const CtlRun run = runCtl({QStringLiteral("info")});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errText().contains(QLatin1String("--port")), run.err.constData());
}

void TestCtlUsage::portCannotBeOpened_data()
{
    QTest::addColumn<QString>("port"); // FILE: a regular file
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");

    // Both places are filled by one arg() call with two values, so a percent sign in the path
    // cannot be mistaken for the second place.
    const QString notSerial = QStringLiteral("ldm-ctl: `%1` is not a serial port (%2)\n");
    // The system's wording is asked for at run time, because it varies with the C library and the
    // locale.
    const QString enotty = QString::fromLocal8Bit(std::strerror(ENOTTY));
    QTest::newRow("no such port") << "/dev/ldm-no-such-port" << 3
                                  << QStringLiteral("ldm-ctl: cannot open `/dev/ldm-no-such-port`: %1\n")
                                         .arg(QString::fromLocal8Bit(std::strerror(ENOENT)));
    // /dev/null and a regular file exist and can be opened, but are no terminals, so the expected
    // reason is ENOTTY where the missing path gives ENOENT. All three end with status 3.
    QTest::newRow("/dev/null") << "/dev/null" << 3 << notSerial.arg(QStringLiteral("/dev/null"), enotty);
    QTest::newRow("a regular file") << "FILE" << 3 << notSerial.arg(QStringLiteral("FILE"), enotty);
    // An empty path is an error in the command line, found before any attempt to open: status 2
    // instead of 3, and the hint about --help follows.
    QTest::newRow("empty: a usage error")
        << "" << 2
        << QStringLiteral("ldm-ctl: --port: the path is empty\nTry 'ldm-ctl --help' for more information.\n");
}

// Compares standard error as a whole, hint and final line break included, unlike usageErrors(),
// which looks at the first line only.
void TestCtlUsage::portCannotBeOpened()
{
    QFETCH(QString, port);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("not-a-port"));
    // The temporary path is not known when the rows are built, so the word FILE is exchanged here
    // in both the argument and the expected message. The file is closed at the end of the block
    // and is empty when the program meets it.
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
    // Only the regular-file row created this file; in the others it does not exist and there is no
    // size to check.
    if (QFileInfo(file).exists())
        QCOMPARE(QFileInfo(file).size(), 0); // nothing written into it
}

// Guiless means a QCoreApplication without a display, which is enough for the event loop that
// qWait() runs.
QTEST_GUILESS_MAIN(TestCtlUsage)
#include "tst_ctlusage.moc"
