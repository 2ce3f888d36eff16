// The widget-free protocol unit: hex rendering, request frames, status texts,
// raw command lines, reply decoding and the receive framer.
#include "core/framer.h"
#include "core/protocol.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace ldm;

// Checks the protocol functions against fixed tables and the receive framer against both fixed and
// generated byte streams. In the table-driven pairs, a `_data` slot fills rows with input and
// expected result, and the slot of the same name fetches one row and compares. The framer tests
// build their replies with `buildReply()` or `distanceReply()`, cut them into reads and collect
// what `takeReplies()` hands to its callback. The unfinished bytes stay in a buffer owned by the
// test, which has to be passed on from read to read. The random streams come from seeded
// generators, so a failing row can be repeated exactly.
static QByteArray hex(const char *text)
{
    // `fromHex()` skips characters that are not hex digits, so the blank in a row such as
    // "aa000020000100 0021" only sets the last bytes apart and adds none to the frame.
    return QByteArray::fromHex(QByteArray(text));
}

// Every frame the framer yields, in order.
static QList<QByteArray> frame(QByteArray &buffer, const QList<QByteArray> &reads, FramerStats *stats = nullptr)
{
    // The caller's buffer is neither cleared at the start nor at the end: an unfinished reply from
    // one call is completed by the reads of the next, and tests look at what is left in it.
    QList<QByteArray> frames;
    for (const QByteArray &read : reads) {
        buffer.append(read);
        // The callback gets a pointer and a length. Building a QByteArray from them makes a deep
        // copy, so the collected frames stay intact while later reads change the buffer.
        takeReplies(
            buffer, [&frames](const char *f, int n) { frames.append(QByteArray(f, n)); }, stats);
    }
    return frames;
}

// Qt Test finds the tests through the private slots: a new one has to be declared there to run,
// and a slot ending in `_data` is called only to supply rows for its partner. The class has no
// fields, so no test depends on what another left behind.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void bytesToHex_data();
    void bytesToHex();
    void buildFrame_data();
    void buildFrame();
    void statusText_data();
    void statusText();
    void messageText();
    void parseRawCommand_data();
    void parseRawCommand();
    void checkRawBytes_data();
    void checkRawBytes();
    void hexRenderingParsesBack();
    void decodeReply_data();
    void decodeReply();
    void framer_data();
    void framer();
    void framerRandomChunking_data();
    void framerRandomChunking();
    void framerReadOverload_data();
    void framerReadOverload();
    void framerReportsDrops_data();
    void framerReportsDrops();
    void framerKeepsAFailedReply_data();
    void framerKeepsAFailedReply();
};

void TestProtocol::bytesToHex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("one byte") << hex("05") << QStringLiteral("0x05");
    // Where plain char is signed, the byte FF has the value -1; it has to be rendered as 0xFF and
    // not sign-extended to a longer number.
    QTest::newRow("zero and 0xFF, never negative") << hex("00ff") << QStringLiteral("0x00 0xFF");
    QTest::newRow("three bytes") << hex("aa000f") << QStringLiteral("0xAA 0x00 0x0F");
    QTest::newRow("upper-case letters") << hex("abcdef") << QStringLiteral("0xAB 0xCD 0xEF");
}

void TestProtocol::bytesToHex()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The `ldm::` is needed: inside a member function the plain name finds the slot
    // `TestProtocol::bytesToHex()` first and never reaches the function under test. The same holds
    // for the other slots named after the function they check.
    const QString rendered = ldm::bytesToHex(bytes);
    QCOMPARE(rendered, text);
    // Each byte takes four characters and a blank follows all but the last, so three bytes give 3
    // * 5 - 1 = 14. Empty input is left out because the formula would give -1 for it.
    if (!bytes.isEmpty())
        QCOMPARE(rendered.size(), bytes.size() * 5 - 1);
}

// The last byte of each expected frame is the low byte of the sum of all bytes between the 0xAA
// header and itself. For "laser on at 0x00" that is 00 + 01 + BE + 00 + 01 + 00 + 01 = C1.
void TestProtocol::buildFrame_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("words"); // how many of word1/word2 are given
    QTest::addColumn<int>("word1");
    QTest::addColumn<int>("word2");
    QTest::addColumn<QByteArray>("expected");

    // A read is marked by the caller, not by `buildFrame()`: reading at 0x00 passes 0x80, and
    // reading at 0x01 passes 0x81. Without data words the frame is five bytes long.
    QTest::newRow("read version at 0x00") << 0x80 << int(REG_VERSION) << 0 << 0 << 0 << hex("aa80000c8c");
    QTest::newRow("read serial at 0x00") << 0x80 << int(REG_SERIAL_NUMBER) << 0 << 0 << 0 << hex("aa80000e8e");
    QTest::newRow("single auto at 0x00") << 0x00 << int(REG_MEASURE) << 2 << 1 << int(SingleAuto)
                                         << hex("aa000020000100 0021");
    QTest::newRow("laser on at 0x00") << 0x00 << int(REG_LASER) << 2 << 1 << 1 << hex("aa0001be00010001c1");
    // -5 travels as the 16-bit two's complement FFFB. The sum 12 + 01 + FF + FB is 0x20D, of which
    // 0D is sent.
    QTest::newRow("offset -5 at 0x00") << 0x00 << int(REG_OFFSET) << 2 << 1 << 0xFFFB << hex("aa0000120001fffb0d");
    QTest::newRow("read version at 0x01") << 0x81 << int(REG_VERSION) << 0 << 0 << 0 << hex("aa81000c8d");
    QTest::newRow("laser off at 0x01") << 0x01 << int(REG_LASER) << 2 << 1 << 0 << hex("aa0101be00010000c1");
    QTest::newRow("continuous fast at 0x01") << 0x01 << int(REG_MEASURE) << 2 << 1 << int(ContinuousFast)
                                             << hex("aa010020000100 0628");
    QTest::newRow("set address 05 at 0x01") << 0x01 << int(REG_ADDRESS) << 2 << 1 << 5 << hex("aa0100100001000517");
    // FE + 00 + 0E is 0x10C, so the carry has to be lost and 0C remains.
    QTest::newRow("sum above 0xFF keeps low byte") << 0xFE << int(REG_SERIAL_NUMBER) << 0 << 0 << 0
                                                   << hex("aafe000e0c");
    // 0x105 goes out as 05, and the checksum is taken over that cut byte: 05 + 00 + 0C = 11.
    QTest::newRow("address above 0xFF is cut") << 0x105 << int(REG_VERSION) << 0 << 0 << 0 << hex("aa05000c11");
    QTest::newRow("one word gives 7 bytes") << 0x01 << int(REG_LASER) << 1 << 1 << 0 << hex("aa0101be0001c1");
}

void TestProtocol::buildFrame()
{
    QFETCH(int, address);
    QFETCH(int, reg);
    QFETCH(int, words);
    QFETCH(int, word1);
    QFETCH(int, word2);
    QFETCH(QByteArray, expected);

    // Starting with old contents shows that `buildFrame()` replaces the buffer; if it appended,
    // the comparison would fail in every row.
    QByteArray frame("stale contents");
    // Optionals keep "no word" apart from "a word of zero". Laser off has to send 0000 as its
    // second word, while a read sends no words at all, so the row gives a count instead of using 0
    // as a marker.
    std::optional<quint16> w1, w2;
    if (words >= 1)
        w1 = quint16(word1);
    if (words >= 2)
        w2 = quint16(word2);
    ldm::buildFrame(frame, address, quint16(reg), w1, w2);
    QCOMPARE(frame.toHex(), expected.toHex());
}

void TestProtocol::statusText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // The index is the status code, 0x00 to 0x11, so the order matters and a text inserted in the
    // middle shifts all later codes. The degree sign is written as UTF-8 bytes, and the literal is
    // split after it because a hex escape takes every hex digit that follows: "\xB0C" would be
    // read as one escape.
    const char *const messages[] = {
        "No error",
        "Power input too low, power voltage should >= 2.2v",
        "Internal error, don't care",
        "Module temperature is too low (< -20\xC2\xB0"
        "C)",
        "Module temperature is too high (> +40\xC2\xB0"
        "C)",
        "Target out of range",
        "Invalid measure result",
        "Background light too strong",
        "Laser signal too weak",
        "Laser signal too strong",
        "Hardware fault 1",
        "Hardware fault 2",
        "Hardware fault 3",
        "Hardware fault 4",
        "Hardware fault 5",
        "Laser signal not stable",
        "Hardware fault 6",
        "Hardware fault 7",
    };
    for (int code = 0; code <= 0x11; ++code)
        QTest::addRow("0x%04X", code) << code << QString::fromUtf8(messages[code]);
    // 0x81 stands apart from the run above. The rows after it test both its neighbours and the
    // first code past the run, so that a lookup by range instead of by exact code would be
    // noticed.
    QTest::newRow("0x0081") << 0x81 << QStringLiteral("Invalid Frame");
    QTest::newRow("0x0012 has none") << 0x12 << QString();
    QTest::newRow("0x0080 has none") << 0x80 << QString();
    QTest::newRow("0x0082 has none") << 0x82 << QString();
    QTest::newRow("0xFFFF has none") << 0xFFFF << QString();
}

void TestProtocol::statusText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(ldm::statusText(code), text);
    // The code is shown with four hex digits even when it has no text; 0x12 then gives "[0x0012] "
    // with the blank still at the end.
    QCOMPARE(ldm::statusLine(code), QStringLiteral("[%1] %2").arg(QString::asprintf("0x%04X", code), text));
}

void TestProtocol::parseRawCommand_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("bytes");

    // The string literals in the rows become QString because the column is declared as one; the
    // byte columns need a real QByteArray, hence `hex()`.
    QTest::newRow("nine bytes") << "0xAA 0x01 0x00 0x20 0x00 0x01 0x00 0x00 0x22" << true << hex("aa0100200001000022");
    QTest::newRow("bare lower-case digits") << "aa 81 0 c 8d" << true << hex("aa81000c8d");
    QTest::newRow("single byte") << "55" << true << hex("55");
    QTest::newRow("surrounding blanks") << "  0x58  " << true << hex("58");
    // Tabs and newlines are dropped at the ends of the line only. Between two bytes a tab is not a
    // separator, as a rejected row further down shows.
    QTest::newRow("surrounding tab and newline") << "\t0x58\n" << true << hex("58");
    QTest::newRow("mixed-case prefix") << "0XaA" << true << hex("aa");
    // This reading parses each token as a hexadecimal int and keeps the low byte: 1FF is 511 and
    // leaves FF, and -0x56 is -86, which leaves 256 - 86 = 170, or AA. `checkRawBytes()` refuses
    // both kinds of token.
    QTest::newRow("cut to low byte") << "1FF" << true << hex("ff");
    QTest::newRow("0x100 is 0x00") << "100" << true << hex("00");
    QTest::newRow("minus one") << "-1" << true << hex("ff");
    QTest::newRow("negative with prefix") << "-0x56" << true << hex("aa");
    QTest::newRow("plus sign") << "+5" << true << hex("05");
    // The largest value an int holds is still taken and cut to FF; one more, 80000000, no longer
    // fits and is rejected in a row below.
    QTest::newRow("largest int") << "7FFFFFFF" << true << hex("ff");
    QTest::newRow("hexadecimal, not decimal") << "10" << true << hex("10");

    QTest::newRow("empty line") << "" << false << QByteArray();
    QTest::newRow("blanks only") << "   " << false << QByteArray();
    QTest::newRow("two tokens") << "AA BB" << false << QByteArray();
    QTest::newRow("seven tokens") << "AA 01 00 0C 00 01 8D" << false << QByteArray();
    // Splitting at each blank turns the two blanks into an empty token, so these five bytes count
    // as six tokens.
    QTest::newRow("double blank makes an empty token") << "0xAA  0x01 0x00 0x0C 0x8D" << false << QByteArray();
    QTest::newRow("tab does not separate") << "0x58\t0x58" << false << QByteArray();
    QTest::newRow("prefix without digits") << "0x" << false << QByteArray();
    QTest::newRow("lone sign") << "+" << false << QByteArray();
    QTest::newRow("x without zero") << "x5" << false << QByteArray();
    QTest::newRow("bad digit after prefix") << "0xG1" << false << QByteArray();
    QTest::newRow("decimal point") << "1.5" << false << QByteArray();
    QTest::newRow("too big for int") << "80000000" << false << QByteArray();
    // One bad token rejects the whole line, even after eight good ones; no partial result may
    // reach the caller.
    QTest::newRow("last of nine invalid") << "AA 01 00 20 00 01 00 00 ZZ" << false << QByteArray();
}

void TestProtocol::parseRawCommand()
{
    QFETCH(QString, line);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, bytes);
    QByteArray parsed("untouched");
    QCOMPARE(ldm::parseRawCommand(line, &parsed), accepted);
    // On rejection the output has to keep what it held before, so the test fills it with a known
    // text first. Comparing as hex makes a mismatch readable in the log.
    QCOMPARE(parsed.toHex(), accepted ? bytes.toHex() : QByteArray("untouched").toHex());
}

// The strict reading for scripts: the window's token count and blanks, but
// only bytes.
void TestProtocol::checkRawBytes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("result"); // RawCheck
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    // The results are stored as int because an enum used as a column type would first have to be
    // registered with Qt's meta-type system.
    const int ok = int(RawCheck::Accepted), count = int(RawCheck::WrongCount), bad = int(RawCheck::BadToken);
    // The expected reason quotes the token exactly as typed, prefix and sign included, so the
    // writer of a script can find it in the line.
    const auto notAByte = [](const QString &token) {
        return QStringLiteral("'%1' is not a byte (00 to FF, with or without 0x)").arg(token);
    };
    const QString blanks = QStringLiteral("two blanks in a row; bytes are separated by single blanks");
    QTest::newRow("nine bytes") << "0xAA 0x01 0x00 0x20 0x00 0x01 0x00 0x00 0x22" << ok << hex("aa0100200001000022")
                                << QString();
    QTest::newRow("one digit, no prefix") << "aa 81 0 c 8d" << ok << hex("aa81000c8d") << QString();
    QTest::newRow("surrounding blanks") << "  0x58  " << ok << hex("58") << QString();
    QTest::newRow("upper-case prefix, one digit") << "0XA" << ok << hex("0a") << QString();
    QTest::newRow("FF") << "FF" << ok << hex("ff") << QString();

    // The lenient `parseRawCommand()` would cut 0x158 to 58 and accept it as a different byte.
    // Here the number of digits decides, which is also why 0FF is refused below although its value
    // would fit.
    QTest::newRow("0x158 is not the exit byte") << "0x158" << bad << QByteArray() << notAByte("0x158");
    QTest::newRow("minus") << "-0x58" << bad << QByteArray() << notAByte("-0x58");
    QTest::newRow("minus one") << "-1" << bad << QByteArray() << notAByte("-1");
    QTest::newRow("plus") << "+5" << bad << QByteArray() << notAByte("+5");
    QTest::newRow("three digits") << "100" << bad << QByteArray() << notAByte("100");
    QTest::newRow("leading zero makes three") << "0FF" << bad << QByteArray() << notAByte("0FF");
    // Cut to low bytes these tokens would be AA 80 00 0C 8C, the complete frame that reads the
    // version at address 0x00. All five are bad, and the reason names the first.
    QTest::newRow("READ VERSION in disguise") << "0x1AA 0x180 0x100 0x10C 0x18C" << bad << QByteArray()
                                              << notAByte("0x1AA");
    QTest::newRow("the second token") << "AA 180 00 0C 8C" << bad << QByteArray() << notAByte("180");
    QTest::newRow("prefix without digits") << "0x" << bad << QByteArray() << notAByte("0x");
    QTest::newRow("x without zero") << "x5" << bad << QByteArray() << notAByte("x5");
    QTest::newRow("bad digit") << "0xG1" << bad << QByteArray() << notAByte("0xG1");
    // These three UTF-8 bytes are U+FF11, a digit one by Unicode's rules, so a check with
    // `QChar::isDigit()` would let it pass. It has to be refused like any other character that is
    // not a plain hex digit.
    QTest::newRow("full-width digit") << QString::fromUtf8("\xef\xbc\x91") << bad << QByteArray()
                                      << notAByte(QString::fromUtf8("\xef\xbc\x91"));
    QTest::newRow("tab inside") << "0x58\t0x58" << bad << QByteArray() << notAByte("0x58\t0x58");
    // Four bytes and one empty token make five, so the count alone looks right. The result is
    // therefore BadToken, and the reason speaks of the blanks instead of quoting an empty token.
    QTest::newRow("double blank among five tokens") << "0xAA  0x01 0x00 0x0C" << bad << QByteArray() << blanks;

    QTest::newRow("empty") << "" << count << QByteArray() << "no bytes; a frame is 1, 5 or 9";
    QTest::newRow("only blanks") << "   " << count << QByteArray() << "no bytes; a frame is 1, 5 or 9";
    QTest::newRow("two tokens") << "AA BB" << count << QByteArray() << "2 bytes; a frame is 1, 5 or 9";
    QTest::newRow("ten tokens") << "AA 00 00 20 00 01 00 00 21 58" << count << QByteArray()
                                << "10 bytes; a frame is 1, 5 or 9";
    // Here the empty token makes six, so the result is WrongCount. The reason still names the
    // double blank, since "6 bytes" would mislead someone who typed five.
    QTest::newRow("double blank") << "0xAA  0x01 0x00 0x0C 0x8D" << count << QByteArray() << blanks;
}

void TestProtocol::checkRawBytes()
{
    QFETCH(QString, line);
    QFETCH(int, result);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QByteArray parsed("untouched");
    QString why;
    QCOMPARE(int(ldm::checkRawBytes(line, &parsed, &why)), result);
    QCOMPARE(parsed.toHex(), result == int(RawCheck::Accepted) ? bytes.toHex() : QByteArray("untouched").toHex());
    // `why` starts empty and is compared in the accepted rows too, so a reason set for a valid
    // line also fails the test.
    QCOMPARE(why, reason);
}

void TestProtocol::hexRenderingParsesBack()
{
    // Whatever the window echoes into the command line can be sent again as is.
    const QByteArray frames[] = {hex("58"), hex("aa81000c8d"), hex("aa00ff12eeaa808000")};
    // One, five and nine bytes are the lengths a raw line may have. The longest sample includes
    // 00, FF and both header values, AA and EE.
    for (const QByteArray &bytes : frames) {
        QByteArray parsed;
        QVERIFY(ldm::parseRawCommand(ldm::bytesToHex(bytes), &parsed));
        QCOMPARE(parsed, bytes);
    }
}

void TestProtocol::decodeReply_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text"); // digits, distance text or status line

    // The payload is a signed 32-bit distance in millimetres followed by a 16-bit quality, high
    // byte first: 000004D2 is 1234 mm, shown as 1.234, and 012C is 300.
    QTest::newRow("distance 1.234, quality 300")
        << buildReply(0xAA, 0, REG_DISTANCE, 1, hex("000004d2012c")) << int(Reply::Distance) << "1.234/300";
    // FFFFFFFF has to be read as -1 mm; taken as unsigned it would become a distance of over four
    // million metres.
    QTest::newRow("distance -0.001") << buildReply(0xAA, 0, REG_DISTANCE, 1, hex("ffffffff0001"))
                                     << int(Reply::Distance) << "-0.001/1";
    QTest::newRow("distance 0, quality 65535") << buildReply(0xEE, 0, REG_DISTANCE, 1, hex("00000000ffff"))
                                               << int(Reply::Distance) << "0.000/65535";
    QTest::newRow("distance 170 mm") << buildReply(0xAA, 0, REG_DISTANCE, 1, hex("000000aa0010"))
                                     << int(Reply::Distance) << "0.170/16";
    QTest::newRow("version") << buildReply(0xAA, 0x80, REG_VERSION, 1, hex("0a1b")) << int(Reply::Version) << "0A1B";
    QTest::newRow("serial number") << buildReply(0xAA, 0x80, REG_SERIAL_NUMBER, 1, hex("1234abcd"))
                                   << int(Reply::SerialNumber) << "1234ABCD";
    QTest::newRow("address 0x85") << buildReply(0xAA, 0, REG_ADDRESS, 1, hex("0085")) << int(Reply::Address) << "85";
    QTest::newRow("status out of range") << buildReply(0xAA, 0, REG_STATUS, 1, hex("0005")) << int(Reply::Status)
                                         << "[0x0005] Target out of range";
    QTest::newRow("status without message") << buildReply(0xAA, 0, REG_STATUS, 1, hex("0012")) << int(Reply::Status)
                                            << "[0x0012] ";
    QTest::newRow("status no error") << buildReply(0xAA, 0, REG_STATUS, 1, hex("0000")) << int(Reply::Status)
                                     << "[0x0000] No error";
    // Four payload bytes where the version has two: the register alone is not enough, and a reply
    // of the wrong length must decode to nothing rather than to a wrong version.
    QTest::newRow("version of the wrong length") << buildReply(0xAA, 0, REG_VERSION, 1, hex("01020304"))
                                                 << int(Reply::None) << "";
    // The framer passes this echo on as a complete frame, but it holds no value to show, so
    // decoding gives None.
    QTest::newRow("laser echo") << buildReply(0xAA, 0, REG_LASER, 1, hex("0001")) << int(Reply::None) << "";
}

void TestProtocol::decodeReply()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, kind);
    QFETCH(QString, text);
    const Reply reply = ldm::decodeReply(frame.constData(), frame.size());
    // A failed QCOMPARE returns from the function, so the switch below only runs when the kind is
    // the expected one and its fields are meaningful.
    QCOMPARE(int(reply.kind), kind);
    switch (reply.kind) {
    case Reply::Distance:
        QCOMPARE(QStringLiteral("%1/%2").arg(distanceText(reply.distanceMm)).arg(reply.quality), text);
        break;
    case Reply::Status:
        QCOMPARE(statusLine(reply.code), text);
        break;
    case Reply::Address:
        // This number belongs to the single Address row, whose payload is 0085. A further row with
        // another address would need its own column here. The case then falls through to compare
        // the digits as well.
        QCOMPARE(reply.address, 0x85);
        Q_FALLTHROUGH();
    case Reply::Version:
    case Reply::SerialNumber:
        QCOMPARE(reply.digits, text);
        break;
    // The kind was compared above and there is no field to check, so the text column is not used
    // for these rows.
    case Reply::None:
        break;
    }
}

// Builds a distance reply of 13 bytes: seven around a payload of six. QDataStream writes the high
// byte first by default, so 1234 and 300 become 00 00 04 D2 01 2C. The checksum is the last byte,
// at index 12, which is the one the tests change to damage a reply.
static QByteArray distanceReply(qint32 mm, quint16 quality = 100, quint8 header = 0xAA)
{
    QByteArray payload;
    QDataStream(&payload, QIODevice::WriteOnly) << mm << quality;
    return buildReply(header, 0, REG_DISTANCE, 1, payload);
}

void TestProtocol::framer_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("leftOver");

    const QByteArray d1 = distanceReply(1234, 300);
    const QByteArray d2 = distanceReply(5678, 200);
    const QByteArray d170 = distanceReply(170);                     // 0xAA inside the payload
    const QByteArray dEE = distanceReply(0xEE, 0xEEAA, 0xEE);       // 0xEE header and payload
    const QByteArray status = buildReply(0xAA, 0, REG_STATUS, 1, hex("0005"));
    const QByteArray serial = buildReply(0xAA, 0x80, REG_SERIAL_NUMBER, 1, hex("aaeeaaee"));
    const QByteArray laser = buildReply(0xAA, 0, REG_LASER, 1, hex("0001"));
    // Four payload bytes make this reply 11 bytes long. Read as a 9-byte reply it would end in the
    // payload byte 00, which is not the sum of the bytes before it, so the framer has to go on to
    // the longer length.
    const QByteArray offset11 = buildReply(0xAA, 0, REG_OFFSET, 1, hex("00fe0000"));
    QByteArray damaged = d1;
    damaged[12] = char(damaged[12] + 1);
    // A checksum of 0xAA: distance with quality chosen so that the sum ends in 0xAA.
    QByteArray sumAA;
    // Only the low byte of the quality changes here, and over 256 steps it moves the low byte of
    // the sum through each possible value once. A match is therefore always found, without a
    // quality written down that would have to be worked out again if the distance changed.
    for (int q = 0; q < 256 && sumAA.isEmpty(); ++q) {
        const QByteArray r = distanceReply(1000, quint16(q));
        if (quint8(r.back()) == 0xAA)
            sumAA = r;
    }

    QTest::newRow("whole reply") << QList<QByteArray>{d1} << QList<QByteArray>{d1} << 0;
    QTest::newRow("6 then 7 bytes") << QList<QByteArray>{d1.left(6), d1.mid(6)} << QList<QByteArray>{d1} << 0;
    QTest::newRow("two replies in one read") << QList<QByteArray>{d1 + d2} << QList<QByteArray>{d1, d2} << 0;
    QTest::newRow("reply then start of next")
        << QList<QByteArray>{d1 + d2.left(5), d2.mid(5)} << QList<QByteArray>{d1, d2} << 0;
    QTest::newRow("0xAA in payload") << QList<QByteArray>{d170} << QList<QByteArray>{d170} << 0;
    QTest::newRow("0xEE header and payload") << QList<QByteArray>{dEE} << QList<QByteArray>{dEE} << 0;
    // The checksum looks like the start of a frame. It has to be used up with its own reply; if
    // scanning resumed on it, the following reply would be taken for its contents.
    QTest::newRow("checksum 0xAA") << QList<QByteArray>{sumAA, d2} << QList<QByteArray>{sumAA, d2} << 0;
    QTest::newRow("header bytes throughout a serial number")
        << QList<QByteArray>{serial.left(3), serial.mid(3)} << QList<QByteArray>{serial} << 0;
    // Two bytes show neither the register nor the length, so they have to be kept until the next
    // read brings the other seven.
    QTest::newRow("AA 00 is not a frame") << QList<QByteArray>{hex("aa00"), status.mid(2)}
                                          << QList<QByteArray>{status} << 0;
    QTest::newRow("garbage in front") << QList<QByteArray>{hex("0102035500") + d1} << QList<QByteArray>{d1} << 0;
    // With no header byte among them, these bytes can never become part of a reply, so nothing is
    // kept.
    QTest::newRow("chunk without frame start") << QList<QByteArray>{hex("01020304")} << QList<QByteArray>{} << 0;
    // The failed checksum may cost only the damaged reply: the search goes on behind its header
    // and still finds the good one in the same read.
    QTest::newRow("damaged then good") << QList<QByteArray>{damaged + d2} << QList<QByteArray>{d2} << 0;
    QTest::newRow("laser echo, 9 bytes") << QList<QByteArray>{laser + d1} << QList<QByteArray>{laser, d1} << 0;
    QTest::newRow("offset reply of 11 bytes") << QList<QByteArray>{offset11} << QList<QByteArray>{offset11} << 0;
    // Register 0x0020 belongs to the measure request and is not one the framer takes for a reply.
    // If it waited for more bytes instead, it would swallow the valid reply that follows.
    QTest::newRow("unknown register is a false start")
        << QList<QByteArray>{hex("aa00002000010000") + d1} << QList<QByteArray>{d1} << 0;
    // One byte short of 13: nothing is handed out and all 12 bytes stay for the next read.
    QTest::newRow("unfinished reply waits") << QList<QByteArray>{d1.left(12)} << QList<QByteArray>{} << 12;
    // Four bytes of a console-only reply: nothing past them may be read yet.
    QTest::newRow("console-only reply begun with 4 bytes")
        << QList<QByteArray>{laser.left(4), laser.mid(4, 3), laser.mid(7)} << QList<QByteArray>{laser} << 0;
    // The lambda is called on the spot to build the list of reads. Each byte arrives alone, so the
    // 0xAA inside the first payload also comes as a read of its own and must not restart the
    // frame.
    QTest::newRow("byte by byte") << [&] {
        QList<QByteArray> bytes;
        for (char c : d170 + status)
            bytes.append(QByteArray(1, c));
        return bytes;
    }() << QList<QByteArray>{d170, status} << 0;
}

void TestProtocol::framer()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, leftOver);
    QByteArray buffer;
    QCOMPARE(frame(buffer, reads), frames);
    // The remainder is part of the contract: bytes left after a complete reply would be put in
    // front of the next one.
    QCOMPARE(buffer.size(), leftOver);
}

void TestProtocol::framerRandomChunking_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u, 42u, 1234u})
        QTest::addRow("seed %u", seed) << seed;
}

void TestProtocol::framerRandomChunking()
{
    // A long stream of valid replies, many carrying 0xAA/0xEE after the
    // header, mixed with garbage free of those bytes and with damaged replies:
    // every valid reply comes out once, in order, whatever the chunking.
    QFETCH(quint32, seed);
    QRandomGenerator rng(seed);
    QByteArray stream;
    QList<QByteArray> expected;
    for (int i = 0; i < 2000; ++i) {
        // Out of ten picks, six give distances, one a status, one a serial number and two a laser
        // echo. The upper end of `bounded()` is exclusive, so distances run from -300 to 3999 mm.
        const int pick = rng.bounded(10);
        QByteArray reply;
        if (pick < 6)
            reply = distanceReply(qint32(rng.bounded(-300, 4000)), quint16(rng.bounded(0x10000)),
                                  rng.bounded(2) ? 0xAA : 0xEE);
        else if (pick < 7)
            reply = buildReply(0xAA, 0, REG_STATUS, 1, hex("0005"));
        else if (pick < 8)
            reply = buildReply(0xEE, 0x80, REG_SERIAL_NUMBER, 1, hex("aaeeaaee"));
        else
            reply = buildReply(0xAA, 0, REG_LASER, 1, QByteArray(2, char(rng.bounded(256))));
        stream += reply;
        expected.append(reply);
        if (rng.bounded(4) == 0) { // garbage without frame starts
            const int n = rng.bounded(1, 20);
            for (int k = 0; k < n; ++k) {
                quint8 b = quint8(rng.bounded(256));
                // A header byte in the noise could begin a false frame that reaches into the next
                // valid reply, and the expected list would no longer be certain. Such bytes are
                // replaced by 00.
                if (isFrameStart(b))
                    b = 0x00;
                stream += char(b);
            }
        }
        if (rng.bounded(8) == 0) { // a damaged reply whose payload holds no frame start
            QByteArray bad = distanceReply(1000 + rng.bounded(100), 100);
            bad[12] = char(bad[12] ^ 0x01);
            // The changed checksum must not look like a header either. If the right sum is AB, the
            // first change gives AA and the second turns it into A9: no frame start, and still not
            // the right sum.
            if (isFrameStart(quint8(bad[12])))
                bad[12] = char(bad[12] ^ 0x03);
            stream += bad;
        }
    }

    QByteArray buffer;
    QList<QByteArray> got;
    int largest = 0;
    for (int pos = 0; pos < stream.size();) {
        // Reads of 1 to 39 bytes cut replies at any place and also put several into one read;
        // `qMin()` keeps the last one within the stream.
        const int n = qMin(int(rng.bounded(1, 40)), int(stream.size()) - pos);
        got += frame(buffer, {stream.mid(pos, n)});
        // Measured after each read, when complete replies have been taken out. The longest reply
        // has 13 bytes, so 12 is the most that an unfinished one can leave behind.
        largest = qMax(largest, int(buffer.size()));
        pos += n;
    }
    // The counts are compared first, so a lost or doubled reply shows as two numbers before the
    // long lists are compared.
    QCOMPARE(got.size(), expected.size());
    QCOMPARE(got, expected);
    QVERIFY2(largest < 13, "the buffer holds at most one unfinished reply");
}

void TestProtocol::framerReadOverload_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {7u, 8u, 9u, 99u, 2024u})
        QTest::addRow("seed %u", seed) << seed;
}

void TestProtocol::framerReadOverload()
{
    // takeReplies(buffer, data, n, ...) frames a read where it lies instead
    // of appending it first; it must decide exactly as append + takeReplies:
    // the same replies in the same order, the same bytes left in the buffer
    // after every read, the same counts. The stream mixes valid replies of
    // every length, cut-off replies, damaged ones and random bytes with
    // frame starts among them, read in pieces of 0 to 40 bytes.
    QFETCH(quint32, seed);
    QRandomGenerator rng(seed);
    QByteArray stream;
    for (int i = 0; i < 3000; ++i) {
        QByteArray piece;
        switch (rng.bounded(7)) {
        case 0:
        case 1:
            piece = distanceReply(qint32(rng.bounded(-300, 4000)), quint16(rng.bounded(0x10000)),
                                  rng.bounded(2) ? 0xAA : 0xEE);
            break;
        case 2:
            piece = buildReply(0xAA, 0, REG_STATUS, 1, hex("0005"));
            break;
        case 3:
            piece = buildReply(0xEE, 0x80, REG_SERIAL_NUMBER, 1, hex("aaeeaaee"));
            break;
        case 4: {
            QByteArray payload;
            // Gives 0, 2, 4 or 6 payload bytes, that is replies of 7 to 13 bytes. The random
            // contents may include frame starts and may make a shorter length fit by chance; both
            // overloads then have to make the same choice.
            for (int k = rng.bounded(0, 4) * 2; k > 0; --k)
                payload += char(rng.bounded(256));
            piece = buildReply(0xAA, 0, rng.bounded(2) ? REG_LASER : REG_OFFSET, 1, payload);
            break;
        }
        case 5: // cut off or damaged
            piece = distanceReply(qint32(rng.bounded(0, 4000)), 100);
            // Half of these pieces keep only their first 1 to 12 bytes, so the next piece in the
            // stream lands inside the unfinished reply. The others keep their length but fail the
            // checksum.
            if (rng.bounded(2))
                piece.truncate(rng.bounded(1, 13));
            else
                piece[12] = char(piece[12] ^ 0x10);
            break;
        default: // random bytes, frame starts included
            for (int k = rng.bounded(1, 16); k > 0; --k) {
                const int pick = rng.bounded(6);
                // One pick in six gives AA and one in six EE, so false starts are far more
                // frequent than in evenly spread bytes.
                piece += char(pick == 0 ? 0xAA : pick == 1 ? 0xEE : rng.bounded(256));
            }
            break;
        }
        stream += piece;
    }

    // Each overload gets its own buffer, counters and lists, since both carry state from read to
    // read and sharing any of it would hide a difference.
    QByteArray appended, direct;
    FramerStats appendedStats, directStats;
    QList<QByteArray> appendedFrames, directFrames;
    // The reported false starts too: bytes and reason.
    QStringList appendedDrops, directDrops;
    // Returns a callback that writes to the list it was given. The inner lambda refers to the
    // caller's list itself, so it stays valid after `recorder()` returns, as long as that list
    // lives.
    const auto recorder = [](QStringList &drops) {
        return [&drops](const char *bytes, int length, FrameDrop why) {
            drops.append(ldm::bytesToHex(bytes, length) + QLatin1Char(' ') + frameDropText(why));
        };
    };
    for (int pos = 0; pos < stream.size();) {
        // A read of 0 bytes is possible and only repeats the step with nothing new; the position
        // still reaches the end because later draws are larger.
        const int n = qMin(int(rng.bounded(0, 41)), int(stream.size()) - pos);
        appended.append(stream.constData() + pos, n);
        takeReplies(
            appended, [&](const char *f, int len) { appendedFrames.append(QByteArray(f, len)); }, &appendedStats,
            recorder(appendedDrops));
        takeReplies(
            direct, stream.constData() + pos, n,
            [&](const char *f, int len) { directFrames.append(QByteArray(f, len)); }, &directStats,
            recorder(directDrops));
        // Compared after each read, because a different remainder would change all that follows
        // and the final lists alone would not show where it began.
        QCOMPARE(direct, appended);
        pos += n;
    }
    QCOMPARE(directFrames, appendedFrames);
    QCOMPARE(directDrops, appendedDrops);
    // Ties the callback to the counter: one report for each false start counted, none missing and
    // none doubled.
    QCOMPARE(quint64(appendedDrops.size()), appendedStats.falseStarts);
    // Without this the comparisons would also pass if both overloads found nothing.
    QVERIFY(appendedFrames.size() > 1000);
    QCOMPARE(directStats.frames, appendedStats.frames);
    QCOMPARE(directStats.falseStarts, appendedStats.falseStarts);
    QCOMPARE(directStats.droppedBytes, appendedStats.droppedBytes);
}

// Each false start is reported with the bytes it looked at and why, however
// the stream is cut into reads and by either overload.
void TestProtocol::framerReportsDrops_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("drops");

    const QByteArray d1 = distanceReply(1234, 300);
    QByteArray damaged = d1;
    damaged[12] = char(damaged[12] ^ 0x01);
    // A laser echo of 13 bytes whose last byte is off: no 9, 11 or 13 bytes end in their sum.
    QByteArray laser = buildReply(0xAA, 0, REG_LASER, 1, hex("000102030405"));
    laser[12] = char(laser[12] ^ 0x01);
    // Checks the sample itself before it is used. As 9 bytes the reply would end in 02 and as 11
    // in 04, both payload bytes, and the thirteenth was changed; if one of them fitted by chance,
    // the row below would test something else.
    QCOMPARE(detail::consoleOnlyLength(laser.constData(), laser.size()), 0);
    const QString bad = QStringLiteral(" bad checksum");

    QTest::newRow("damaged distance reply") << damaged + d1 << QStringList{ldm::bytesToHex(damaged) + bad};
    QTest::newRow("two damaged") << damaged + damaged
                                 << QStringList{ldm::bytesToHex(damaged) + bad, ldm::bytesToHex(damaged) + bad};
    // The register is known after four bytes, so the report holds just those. The three bytes
    // behind them contain no frame start and are passed over without a report, like the noise in
    // the last row.
    QTest::newRow("unknown register") << hex("aa000020000100") + d1
                                      << QStringList{QStringLiteral("0xAA 0x00 0x00 0x20 unknown register")};
    // Only after 13 bytes, the longest length, is it certain that none fits, so the report holds
    // all 13.
    QTest::newRow("console-only reply no length fits")
        << laser + d1 << QStringList{ldm::bytesToHex(laser) + QStringLiteral(" no length ends in its checksum")};
    QTest::newRow("intact replies and noise: none") << hex("0102") + d1 + d1 << QStringList{};
}

void TestProtocol::framerReportsDrops()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, drops);
    // Whole, and cut at every point into two reads, through both overloads.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        // Cuts at 0 and at the full size give one empty read, before or after the whole stream.
        const QList<QByteArray> reads{stream.left(cut), stream.mid(cut)};
        QStringList appendedDrops, directDrops;
        QByteArray appended, direct;
        FramerStats stats;
        for (const QByteArray &read : reads) {
            appended.append(read);
            takeReplies(
                appended, [](const char *, int) {}, &stats,
                [&](const char *bytes, int length, FrameDrop why) {
                    appendedDrops.append(ldm::bytesToHex(bytes, length) + QLatin1Char(' ') + frameDropText(why));
                });
            // Passing null for the counters shows that reports do not depend on statistics being
            // kept; the call above passes both.
            takeReplies(
                direct, read.constData(), read.size(), [](const char *, int) {}, nullptr,
                [&](const char *bytes, int length, FrameDrop why) {
                    directDrops.append(ldm::bytesToHex(bytes, length) + QLatin1Char(' ') + frameDropText(why));
                });
        }
        QCOMPARE(appendedDrops, drops);
        QCOMPARE(directDrops, drops);
    }
}

// A console-only reply whose 9 bytes fail their checksum is kept, waiting
// for 11 and 13 bytes; keepsFailedReply() tells it from a reply still coming.
void TestProtocol::framerKeepsAFailedReply_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("failed");

    const QByteArray echo = buildReply(0xAA, 0, REG_OFFSET, 1, hex("0007"));
    QByteArray damagedEcho = echo;
    // Byte 8 is the checksum of a 9-byte reply. Changing a single bit makes it certainly wrong and
    // leaves register and length as they were.
    damagedEcho[8] = char(damagedEcho[8] ^ 0x01);
    QByteArray damagedLaser = buildReply(0xEE, 0, REG_LASER, 1, hex("0001"));
    damagedLaser[8] = char(damagedLaser[8] ^ 0x40);
    QByteArray damagedDistance = distanceReply(1000, 300);
    damagedDistance[12] = char(damagedDistance[12] ^ 0x01);

    QTest::newRow("SET OFFSET echo, checksum off") << damagedEcho << true;
    QTest::newRow("LASER echo, checksum off, header 0xEE") << damagedLaser << true;
    // Ten bytes are still fewer than the next possible length of 11, so the reply stays undecided
    // and is kept, the extra byte included.
    QTest::newRow("SET OFFSET echo and one more byte") << damagedEcho + hex("00") << true;
    QTest::newRow("SET OFFSET echo, intact: framed") << echo << false;
    // Here the checksum has not arrived yet, so nothing has failed. Telling this from the rows
    // above is the point of the test.
    QTest::newRow("SET OFFSET echo, 8 bytes still coming") << echo.left(8) << false;
    // A distance reply has just one length, so a wrong checksum settles the matter at once and
    // there is nothing to wait for.
    QTest::newRow("a damaged distance is dropped, not kept") << damagedDistance << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestProtocol::framerKeepsAFailedReply()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, failed);
    QByteArray buffer;
    // The returned frames are ignored; what counts is the state the buffer is left in.
    frame(buffer, {stream});
    QCOMPARE(keepsFailedReply(buffer), failed);
    // A kept reply has to remain whole from its header on, or the longer lengths could not be
    // tried when more bytes come.
    if (failed)
        QCOMPARE(buffer, stream);
}

void TestProtocol::messageText()
{
    using ldm::MessageText;
    // Values go where their number is, in the order the format has them, and
    // are never searched for markers themselves; a message inside is filled too.
    QCOMPARE(MessageText::joined(QStringLiteral("%2 before %1"), {QStringLiteral("a"), QStringLiteral("b")}).text(),
             QStringLiteral("b before a"));
    // Chained `QString::arg()` calls would fail here: the inserted "%2" would be filled by the
    // next value and give "100%|100%|%1".
    QCOMPARE(MessageText::joined(QStringLiteral("%1|%2|%3"), {QStringLiteral("%2"), QStringLiteral("100%"),
                                                             QStringLiteral("%1")})
                 .text(),
             QStringLiteral("%2|100%|%1"));
    const MessageText inner("no %1 within %2 ms", {MessageText("reading"), QStringLiteral("2300")});
    QCOMPARE(MessageText::joined(QStringLiteral("%1%2"), {inner, QStringLiteral("; is it there?")}).text(),
             QStringLiteral("no reading within 2300 ms; is it there?"));
    // A marker without its value stays as it is; a plain text is taken whole.
    QCOMPARE(MessageText("%1 and %2", {QStringLiteral("one")}).text(), QStringLiteral("one and %2"));
    QCOMPARE(MessageText(QStringLiteral("50 % at %1")).text(), QStringLiteral("50 % at %1"));
    QVERIFY(MessageText().isEmpty());
    QVERIFY(MessageText().text().isEmpty());
}

// Runs the tests without creating an application object, so a test added here can't count on an
// event loop, as timers or queued signals would need.
QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
