// ldm-ctl's output: every command in every format against the simulated
// module (the bytes on the wire, stdout and stderr to the byte), JSON lines
// that hold every CSV column, and the time column's formatter.
#include "core/protocol.h"
#include "core/measurementseries.h"
#include "support/ctlrun.h"
#include "support/simhelpers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <utility>


using namespace ldm;

// Runs ldm-ctl as a process of its own against a simulated module and checks what it prints, how
// it exits and what it sends. The first test fixes stdout, stderr, the exit code and the received
// bytes for one command line per row. The second runs a command line twice, as CSV and as JSON, on
// modules set up alike, and pairs the two outputs line by line and column by column. The third
// starts no process: it compares the cached time formatter with isoTime() around changes of the
// zone's offset.
class TestCtlCommands : public QObject, public CtlFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { checkCtlBin(); }
    // Qt Test calls this before every data row, not once per test function, so an address or
    // offset set in one row does not reach the next.
    void init() { makeSimulator(quickOptions()); }
    void cleanup() { dropSimulator(); }

    void commands_data();
    void commands();
    void jsonHasTheCsvColumns_data();
    void jsonHasTheCsvColumns();
    void timeColumn_data();
    void timeColumn();
};

// ---- every command, every format --------------------------------------------------

void TestCtlCommands::commands_data()
{
    QTest::addColumn<QStringList>("args");
    // Compared line for line with run.lines(). CSV rows end in \r because their lines end in CR LF
    // and are split at the line feed; TIME stands where the output has the clock.
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("wire"); // everything the module received
    QTest::addColumn<QString>("err");     // stderr, exactly

    // The wire of every row begins with this start byte, whatever the command.
    const QByteArray probe = hex("55");
    // The last byte of a frame is the low byte of the sum of all bytes after the leading AA: 80 +
    // 00 + 0C = 8C. Change a byte in one of these frames and the sum must follow.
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
    // The same wire as in the rows above: giving the address does not save the start byte, and no
    // other line shows up on stdout.
    QTest::newRow("info, address given: the start byte's answer dropped")
        << QStringList{"--address", "00", "info"}
        << QStringList{"address 0x00", "version 0x0102", "serial_number 0x20240001"} << 0
        << probe + readVersion + readSerial << QString();

    QTest::newRow("measure: one single auto") << QStringList{"measure"} << QStringList{readingLine} << 0
                                              << probe + singleAuto << QString();
    // Single measurements are asked for one by one, so two readings put two request frames on the
    // wire.
    QTest::newRow("measure csv, slow, 2") << QStringList{"measure", "--mode", "slow", "-n", "2", "-f", "csv"}
                                          << QStringList{csvReadingHeader, csvReading, csvReading} << 0
                                          << probe + singleSlow + singleSlow << QString();
    QTest::newRow("measure json, fast") << QStringList{"measure", "--mode", "fast", "--format", "json"}
                                        << QStringList{jsonReading} << 0 << probe + singleFast << QString();
    // One request brings all three readings, and the exit byte must follow to end the stream.
    // Without it in the expected wire, a run that left the module measuring would pass.
    QTest::newRow("measure continuous, 3")
        << QStringList{"measure", "--continuous", "--mode", "fast", "--count", "3"}
        << QStringList{readingLine, readingLine, readingLine} << 0 << probe + continuousFast + exitByte << QString();
    // Both readings are 1.234 m, hence a mean of 1.2340 and a deviation of 0. In text the figures
    // follow the readings on stdout.
    QTest::newRow("measure --stats text")
        << QStringList{"measure", "-n", "2", "--stats"}
        << QStringList{readingLine, readingLine, "count 2", "mean_m 1.2340", "stddev_m 0.0000", "min_m 1.234",
                       "max_m 1.234", "statuses 0", "damaged_frames 0", "retries 0"}
        << 0 << probe + singleAuto + singleAuto << QString();
    QTest::newRow("measure --stats json")
        << QStringList{"measure", "--stats", "-f", "json"}
        << QStringList{jsonReading, "{\"stats\":{\"count\":1,\"mean_m\":1.2340,\"stddev_m\":0.0000,\"min_m\":1.234,"
                                    "\"max_m\":1.234,\"statuses\":0,\"damaged_frames\":0,\"retries\":0}}"}
        << 0 << probe + singleAuto << QString();
    // In CSV the figures go to stderr, so stdout stays one table with one header.
    QTest::newRow("measure --stats csv: on stderr")
        << QStringList{"measure", "--stats", "-f", "csv"} << QStringList{csvReadingHeader, csvReading} << 0
        << probe + singleAuto
        << QStringLiteral("count 1\nmean_m 1.2340\nstddev_m 0.0000\nmin_m 1.234\nmax_m 1.234\nstatuses 0\n"
                          "damaged_frames 0\nretries 0\n");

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
        << QStringList{jsonNoReading
                       + "\"reply\":\"address\",\"value\":\"0x7E\",\"frame\":"
                         "\"0xAA 0x00 0x00 0x10 0x00 0x01 0x00 0x7E 0x8F\"}"}
        << 0 << probe + hex("AA0000100001007E8F") << QString();
    // The fresh module is already at 0x00, so only the start byte goes out. The run still counts
    // as a success: exit code 0, with a warning on stderr and an empty stdout.
    QTest::newRow("set-address, same as the module's")
        << QStringList{"set-address", "0"} << QStringList{} << 0 << probe
        << QStringLiteral("ldm-ctl: warning: The address `0x00` is the same, no need to update\n");
    // The offset travels as a 16-bit two's complement number, high byte first: -5 is FF FB. The
    // sum 12 + 01 + FF + FB is 20D in hex, of which the frame keeps 0D.
    QTest::newRow("set-offset -5")
        << QStringList{"set-offset", "-5"}
        << QStringList{"TIME  <- 0xAA 0x00 0x00 0x12 0x00 0x01 0xFF 0xFB 0x0D [LENGTH=9]  offset -5"} << 0
        << probe + hex("AA0000120001FFFB0D") << QString();
    // The leading zero does not make the number octal: +050 is decimal 50, sent as 00 32, where
    // octal would have given 40, or 00 28.
    QTest::newRow("set-offset +050 json")
        << QStringList{"set-offset", "+050", "-f", "json"}
        << QStringList{jsonNoReading
                       + "\"reply\":\"offset\",\"value\":\"50\",\"frame\":"
                         "\"0xAA 0x00 0x00 0x12 0x00 0x01 0x00 0x32 0x45\"}"}
        << 0 << probe + hex("AA0000120001003245") << QString();
    // The lowest offset the module takes. It is sent as FF 80, with the sign carried into the high
    // byte, not as 00 80, which would be +128.
    QTest::newRow("set-offset -128 csv")
        << QStringList{"-f", "csv", "set-offset", "-128"}
        << QStringList{csvReplyHeader, "TIME,E,,,,,offset,-128,0xAA 0x00 0x00 0x12 0x00 0x01 0xFF 0x80 0x92\r"} << 0
        << probe + hex("AA0000120001FF8092") << QString();

    // Bytes of one digit and in lower case: 0 and c become 00 and 0C, so the wire is the same as
    // for the version request of info.
    QTest::newRow("raw read version")
        << QStringList{"raw", "aa 80 0 c 8c"}
        << QStringList{"TIME  <- 0xAA 0x00 0x00 0x0C 0x00 0x01 0x01 0x02 0x10 [LENGTH=9]  version 0x0102"} << 0
        << probe + readVersion << QString();
    // The reply carries the distance in four bytes and the next value in two: 00 00 04 D2 is 1234
    // mm, printed as 1.234 m, and 01 2C is 300.
    QTest::newRow("raw measure json")
        << QStringList{"raw", "0xAA 0x00 0x00 0x20 0x00 0x01 0x00 0x00 0x21", "-f", "json"}
        << QStringList{jsonReading.chopped(1)
                       + ",\"reply\":\"distance\",\"value\":null,\"frame\":\"0xAA 0x00 0x00 0x22 0x00 0x01 0x00 "
                         "0x00 0x04 0xD2 0x01 0x2C 0x26\"}"}
        << 0 << probe + singleAuto << QString();
    QTest::newRow("raw exit byte: no reply awaited") << QStringList{"raw", "  0x58  "} << QStringList{} << 0
                                                     << probe + exitByte << QString();
    // Two start bytes are expected, the one every run begins with and the one given to raw, yet
    // only one address answer is printed.
    QTest::newRow("raw start byte: the address answer")
        << QStringList{"raw", "55"} << QStringList{"TIME  <- 0x00 [ADDRESS]"} << 0 << probe + probe << QString();
    // With a count of 0 the run ends without a reply, so bytes that form no valid frame can be
    // sent as they are.
    QTest::newRow("raw one or two digits, with or without 0x, --count 0")
        << QStringList{"raw", "FF f 0xff 0X0a 00", "--count", "0"} << QStringList{} << 0
        << probe + hex("FF0FFF0A00") << QString();
    // The frame starts a continuous measurement, so one request yields both replies. Unlike
    // measure --continuous, raw sends just the bytes it was given: no exit byte follows.
    QTest::newRow("raw csv, two replies")
        << QStringList{"raw", "0xAA 0x00 0x00 0x20 0x00 0x01 0x00 0x06 0x27", "-n", "2", "-f", "csv"}
        << QStringList{csvReplyHeader,
                       "TIME,E,1.234,300,0x0000,,distance,,0xAA 0x00 0x00 0x22 0x00 0x01 0x00 0x00 0x04 0xD2 0x01 "
                       "0x2C 0x26\r",
                       "TIME,E,1.234,300,0x0000,,distance,,0xAA 0x00 0x00 0x22 0x00 0x01 0x00 0x00 0x04 0xD2 0x01 "
                       "0x2C 0x26\r"}
        << 0 << probe + continuousFast << QString();

    // monitor sends nothing but the start byte, and the answer to it is printed and counts towards
    // --count.
    QTest::newRow("monitor: the address answer")
        << QStringList{"monitor", "--count", "1"} << QStringList{"TIME  <- 0x00 [ADDRESS]"} << 0 << probe
        << QString();
    QTest::newRow("monitor json")
        << QStringList{"monitor", "-n", "1", "-f", "json"}
        << QStringList{jsonNoReading + "\"reply\":\"address\",\"value\":\"0x00\",\"frame\":\"0x00\"}"}
        << 0 << probe << QString();
}

void TestCtlCommands::commands()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, out);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, wire);
    QFETCH(QString, err);

    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    // Stderr is compared first: when a run goes wrong, the failure then shows ldm-ctl's own
    // message and not just a difference in stdout.
    QCOMPARE(run.errText(), err);
    QCOMPARE(run.lines(), out);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    // The process can be gone before the simulator has read its last bytes, such as the exit byte.
    // Wait for the length only; the comparison after it judges the content and also reports
    // surplus bytes.
    QVERIFY(waitUntil([&] { return sim->received().size() >= wire.size(); }, 2000));
    QCOMPARE(sim->received().toHex(' '), wire.toHex(' '));
}

// The same run as CSV and as JSON Lines: every JSON line has every column of
// the CSV table, in its order, with the same value (null where the field is
// empty; the clock's columns only filled). --stats: the JSON "stats" object
// has the names and values of CSV's lines on stderr ("-" for null).
void TestCtlCommands::jsonHasTheCsvColumns_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QVector<qint32>>("distances"); // the module's next readings; 50000 is out of range
    QTest::addColumn<QString>("module");            // what it does of its own after its address answer
    // Counts the --stats object as a line too; -1 leaves the number open.
    QTest::addColumn<int>("lines");                 // JSON lines expected
    QTest::addColumn<int>("exitCode");

    const QVector<qint32> none;
    // A distance, a status reply and another distance. With limits of 995 to 1005 the first lies
    // inside and the last above, so one run covers both verdicts. The status reply makes these
    // runs exit with 1.
    const QVector<qint32> mixed{1000, 50000, 1006};
    QTest::newRow("info") << QStringList{"info"} << none << QString() << 1 << 0;
    QTest::newRow("laser on") << QStringList{"laser", "on"} << none << QString() << 1 << 0;
    QTest::newRow("laser off") << QStringList{"laser", "off"} << none << QString() << 1 << 0;
    QTest::newRow("set-address") << QStringList{"set-address", "05"} << none << QString() << 1 << 0;
    QTest::newRow("set-offset") << QStringList{"set-offset", "-5"} << none << QString() << 1 << 0;
    QTest::newRow("measure: distances and a status") << QStringList{"measure", "-n", "3"} << mixed << QString() << 3
                                                     << 1;
    QTest::newRow("measure --continuous") << QStringList{"measure", "--continuous", "--mode", "fast", "-n", "3"}
                                          << mixed << QString() << 3 << 1;
    // Four lines: three readings and the stats object.
    QTest::newRow("measure with limits and --stats")
        << QStringList{"measure", "-n", "3", "--min", "995", "--max", "1005", "--stats"} << mixed << QString() << 4
        << 1;
    // With no distance there is no mean to give, which is what puts null into the JSON figures and
    // "-" into the CSV ones.
    QTest::newRow("measure --stats, no distance") << QStringList{"measure", "--stats"} << QVector<qint32>{50000}
                                                  << QString() << 2 << 1;
    // Four lines: the address answer first, then the three readings of the stream.
    QTest::newRow("monitor: address, distances, a status")
        << QStringList{"monitor", "-n", "4"} << mixed << QStringLiteral("stream") << 4 << 1;
    QTest::newRow("monitor with limits") << QStringList{"monitor", "-n", "4", "--min", "995", "--max", "1005"}
                                         << mixed << QStringLiteral("stream") << 4 << 1;
    QTest::newRow("monitor: a status text with a comma")
        << QStringList{"monitor", "-n", "2"} << none << QStringLiteral("status 0x0001") << 2 << 1;
    QTest::newRow("raw: a distance") << QStringList{"raw", "AA 00 00 20 00 01 00 00 21"} << none << QString() << 1
                                     << 0;
    QTest::newRow("raw: a status") << QStringList{"raw", "AA 00 00 20 00 01 00 00 21"} << QVector<qint32>{50000}
                                   << QString() << 1 << 1;
    QTest::newRow("raw: the version") << QStringList{"raw", "AA 80 00 0C 8C"} << none << QString() << 1 << 0;
    QTest::newRow("raw: the address answer") << QStringList{"raw", "55"} << none << QString() << 1 << 0;
    // How many ports the machine has is not known here, hence -1. The path must stay the last
    // argument: the test looks it up with args.constLast().
    QTest::newRow("ports") << QStringList{"ports", "--port", "/dev/ldm-extra"} << none << QString() << -1 << 0;
}

namespace {

// The fields of a CSV line, unquoted.
QStringList csvFields(const QString &line)
{
    // Starts with one empty field, so a line with n separators gives n + 1 fields and a trailing
    // comma still yields its empty last field.
    QStringList fields{QString()};
    bool quoted = false;
    // The doubled quote has to be tested before the single one, or it would close and reopen the
    // field and be lost. For example, x,"a, ""b""", gives three fields: x, then a, "b" with its
    // comma and quotes, then an empty one.
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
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
    QList<QPair<QString, QString>> members;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // QVERIFY2 returns without a value on failure, which a function returning a list cannot do, so
    // it sits in a lambda. It marks the test as failed but does not leave this function; the
    // object is then empty.
    [&] { QVERIFY2(document.isObject(), qPrintable(error.errorString() + QLatin1String(": ") + line)); }();
    const QJsonObject object = document.object();
    // QJsonObject sorts its names, so the written order has to come from the text. \G ties each
    // match to the place where the last one ended, so nothing can be skipped. Spaces, true, false,
    // nested values and names with a backslash do not match and stop the scan.
    static const QRegularExpression member(
        QStringLiteral("\\G[{,](\"[^\"\\\\]*\"):(null|\"(?:[^\"\\\\]|\\\\.)*\"|-?\\d+(?:\\.\\d+)?)"));
    const QString text = QString::fromUtf8(line);
    int at = 0;
    // Each match takes its leading brace or comma along: {"count":1,"mean_m":null} is read as
    // {"count":1 and then ,"mean_m":null, which leaves at on the closing brace.
    for (QRegularExpressionMatch m = member.match(text, at); m.hasMatch(); m = member.match(text, at)) {
        const QString name = m.captured(1).mid(1).chopped(1);
        const QString value = m.captured(2);
        // Strings come from the parsed document, which has undone the escapes. Numbers keep their
        // spelling, since 1.2340 read as a double would lose its last zero and no longer equal the
        // CSV field.
        members.append({name, value == QLatin1String("null") ? QString()
                              : value.startsWith(QLatin1Char('"')) ? object.value(name).toString()
                                                                   : value});
        at = m.capturedEnd();
    }
    // Only the closing brace may be left, or the scan stopped early at something it does not know.
    // The parsed object holds a repeated name once, so a repeat shows as a difference in size.
    [&] {
        QCOMPARE(text.mid(at), QStringLiteral("}"));
        QCOMPARE(members.size(), object.size()); // no name twice
    }();
    return members;
}

} // namespace

// Runs the command line once per format, takes the column names from the CSV header and then
// compares row i of the table with JSON line i. Rows are paired by position alone, so both lists
// must have the same order and length before the loop over them.
void TestCtlCommands::jsonHasTheCsvColumns()
{
    QFETCH(QStringList, args);
    QFETCH(QVector<qint32>, distances);
    QFETCH(QString, module);
    QFETCH(int, lines);
    QFETCH(int, exitCode);

    CtlRun runs[2];
    const char *formats[2] = {"csv", "json"};
    for (int i = 0; i < 2; ++i) {
        makeSimulator(quickOptions()); // the same module each time (set-address moves it)
        // Has to be set again for each run, as the first one used up the readings and the
        // simulator is a new one. The same goes for the actions hooked to the address answer
        // below.
        sim->setDistanceSequence(distances);
        if (module == QLatin1String("stream"))
            afterAddressAnswer([this] { sim->startMeasuring(ContinuousFast); });
        else if (module == QLatin1String("status 0x0001"))
            afterAddressAnswer([this] { sim->sendStatus(0x0001); });
        runs[i] = runCtl(withPort(args + QStringList{"-f", formats[i]}));
        QVERIFY(runs[i].finished);
        QCOMPARE(runs[i].exitCode, exitCode);
    }
    const CtlRun &csv = runs[0];
    const CtlRun &json = runs[1];

    QList<QByteArray> csvLines = csv.out.split('\n');
    // Output that ends in a line feed leaves an empty last piece after the split. Checking it
    // proves that the last line was complete, and taking it off keeps it from counting as a row.
    QCOMPARE(csvLines.takeLast(), QByteArray());
    QList<QByteArray> jsonLines = json.out.split('\n');
    QCOMPARE(jsonLines.takeLast(), QByteArray());
    QVERIFY(!csvLines.isEmpty());
    // Drops the \r of the header, which names the columns for everything below.
    const QStringList names = csvFields(QString::fromUtf8(csvLines.takeFirst().chopped(1)));
    if (args.constFirst() == QLatin1String("ports")) {
        // The two runs list the machine's ports at two moments, and tests
        // beside this one open and close pseudo-terminals in between: compare
        // the ports both runs saw, the one given with --port among them.
        const auto csvPort = [](const QByteArray &line) {
            return csvFields(QString::fromUtf8(line.chopped(1))).constFirst();
        };
        const auto jsonPort = [&](const QByteArray &line) {
            // Looks the port up under the name of the first CSV column, so both helpers use the
            // same key.
            return QJsonDocument::fromJson(line).object().value(names.constFirst()).toString();
        };
        QSet<QString> inCsv, inJson;
        for (const QByteArray &line : std::as_const(csvLines))
            inCsv.insert(csvPort(line));
        for (const QByteArray &line : std::as_const(jsonLines))
            inJson.insert(jsonPort(line));
        const QSet<QString> both = inCsv & inJson;
        // Guards against a hollow pass: if the runs shared no port, both lists would be emptied
        // and there would be nothing left to compare.
        QVERIFY(both.contains(args.constLast()));
        // remove_if keeps the order of what remains, which the pairing by position relies on.
        csvLines.erase(std::remove_if(csvLines.begin(), csvLines.end(),
                                      [&](const QByteArray &line) { return !both.contains(csvPort(line)); }),
                       csvLines.end());
        jsonLines.erase(std::remove_if(jsonLines.begin(), jsonLines.end(),
                                       [&](const QByteArray &line) { return !both.contains(jsonPort(line)); }),
                        jsonLines.end());
    }
    const bool stats = args.contains(QStringLiteral("--stats"));
    if (lines >= 0)
        QCOMPARE(jsonLines.size(), lines);
    // The figures are a line of their own only in JSON; the CSV run writes them to stderr. Three
    // readings with --stats thus give 4 JSON lines against 3 CSV rows.
    QCOMPARE(jsonLines.size(), csvLines.size() + (stats ? 1 : 0));

    // Counts over the CSV rows, so the stats object at the end of the JSON lines is left for the
    // block below.
    for (int i = 0; i < csvLines.size(); ++i) {
        QVERIFY2(csvLines.at(i).endsWith('\r'), csvLines.at(i).constData());
        const QStringList fields = csvFields(QString::fromUtf8(csvLines.at(i).chopped(1)));
        const QList<QPair<QString, QString>> members = jsonMembers(jsonLines.at(i));
        // Both sizes are checked before the columns are indexed: a failed comparison returns here,
        // so at(c) cannot run past either list.
        QCOMPARE(fields.size(), names.size());
        QCOMPARE(members.size(), names.size());
        for (int c = 0; c < names.size(); ++c) {
            const QString where = QStringLiteral("line %1, %2").arg(i + 1).arg(names.at(c));
            QVERIFY2(members.at(c).first == names.at(c), qPrintable(where + QLatin1String(": ") + members.at(c).first));
            // An empty CSV field and a JSON null must come together; one without the other is an
            // error, for the clock's columns as well.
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
        // Cuts the inner object out: {"stats": is 9 characters long, and the last character is the
        // outer closing brace. jsonMembers() takes flat objects only and would fail on the whole
        // line.
        const QByteArray object = jsonLines.constLast().mid(9).chopped(1);
        const QList<QPair<QString, QString>> members = jsonMembers(object);
        QStringList err = csv.errText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(members.size(), err.size());
        for (int c = 0; c < members.size(); ++c)
            QCOMPARE(members.at(c).first + QLatin1Char(' ')
                         + (members.at(c).second.isNull() ? QStringLiteral("-") : members.at(c).second),
                     err.at(c));
    } else {
        // Whatever goes to stderr must not depend on the format.
        QCOMPARE(csv.errText(), json.errText());
    }
}

// ---- the time column ---------------------------------------------------------------------

// The time column comes from a formatter that looks at the time zone once per
// second; it must give what isoTime() gives, across second boundaries and
// changes of the offset.
void TestCtlCommands::timeColumn_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("around"); // ms since the epoch
    // Times before the epoch are negative, and plain integer division rounds them towards zero: -1
    // ms would land in second 0 instead of second -1.
    QTest::newRow("UTC, the epoch (negative times too)") << QByteArray("UTC") << qint64(0);
    // The instant at which the offset goes from +01:00 to +02:00.
    QTest::newRow("Berlin, summer time begins") << QByteArray("Europe/Berlin") << qint64(1774746000000);
    // The clock goes back an hour here, from -02:30 to -03:30, so local times repeat while the
    // offset differs. It also covers a negative offset that is not a whole number of hours.
    QTest::newRow("St. John's, summer time ends") << QByteArray("America/St_Johns") << qint64(1793507400000);
    QTest::newRow("Kolkata, now") << QByteArray("Asia/Kolkata") << QDateTime::currentMSecsSinceEpoch();
}

// Sets TZ for as long as it lives.
class TimeZoneGuard
{
public:
    // The old value is read in the initialiser list, before the body overwrites it. Whether TZ was
    // set is kept apart, because qgetenv() gives an empty array both for an unset and for an empty
    // variable.
    explicit TimeZoneGuard(const QByteArray &zone)
        : hadZone(qEnvironmentVariableIsSet("TZ")), previous(qgetenv("TZ"))
    {
        // Changing the variable alone is not enough: tzset() makes the C library take over the new
        // zone.
        qputenv("TZ", zone);
        ::tzset();
    }
    // Also runs when a failed check returns early, so no later row or child process inherits the
    // zone.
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

void TestCtlCommands::timeColumn()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, around);

    // Must come before the formatter, which would otherwise be able to pick up the zone in force
    // before.
    TimeZoneGuard guard(zone);
    IsoTimeFormatter times;
    QStringList mismatches;
    // Collects the mismatches instead of stopping at the first, so a failure shows whether a
    // single instant or a whole stretch is off. One formatter serves all calls, as its state from
    // earlier calls is what is being tested.
    auto check = [&](qint64 t) {
        const QString expected = isoTime(t);
        const QString got = times.format(t);
        if (got != expected)
            mismatches.append(QStringLiteral("%1: %2 != %3").arg(t).arg(got, expected));
    };
    // Covers 5 seconds in 715 steps. 7 does not divide 1000, so each second is entered at another
    // millisecond; the change itself is crossed from 1 ms before it to 6 ms after it.
    for (qint64 t = around - 2500; t <= around + 2500; t += 7)
        check(t);
    // The loop ends at around + 2498, so this call goes back by more than three seconds, across
    // the change. A formatter that only noticed time moving forward would answer with the later
    // second or offset.
    check(around - 1001); // back to an earlier second
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.mid(0, 5).join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestCtlCommands)
#include "tst_ctlcommands.moc"
