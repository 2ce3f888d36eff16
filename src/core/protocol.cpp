/*
 * Builds command and reply frames, checks typed bytes, addresses and offsets, and turns reply
 * frames into values and display text. A frame is a header byte, an address byte, a register and
 * its data words with the high byte first, then a checksum over what follows the header;
 * buildFrame() and buildReply() write this layout, and continuousAfter() and decodeReply() read it
 * back at fixed offsets. Typed text passes through the check functions, whose InputCheck results
 * the message functions turn into a MessageText, made into a string by fill(). No function here
 * keeps state between calls.
 */
#include "core/protocol.h"

#include <QCoreApplication>
#include <QStringList>

namespace ldm {

namespace {

// High byte first, whatever the machine's own byte order: 0x0104 goes out as 01 04. word16() is
// its inverse.
void appendWord(QByteArray &frame, quint16 word)
{
    frame.append(char(word >> 8));
    frame.append(char(word & 0xFF));
}

// Indexed by a value from 0 to 15; callers pass one half of a byte, and the letters come out in
// upper case.
const char hexDigits[] = "0123456789ABCDEF";

// 0..15 for an ASCII base-16 digit, -1 for anything else.
int hexDigitValue(QChar c)
{
    // Compared by code unit, so digits of other scripts, which QChar::digitValue() would take, are
    // refused.
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

// Replaces whatever `frame` held. Without words the frame has 5 bytes, with one 7 and with two 9.
// The words are independent: word2 given alone takes the place right after the register.
void buildFrame(QByteArray &frame, int address, quint16 reg, std::optional<quint16> word1,
                std::optional<quint16> word2)
{
    frame.clear();
    frame.reserve(16);
    frame.append(char(FRAME_HEADER));
    frame.append(char(address & 0xFF));
    appendWord(frame, reg);
    if (word1)
        appendWord(frame, *word1);
    if (word2)
        appendWord(frame, *word2);
    // Has to come last, since it covers everything appended so far except the header: with two
    // words, 7 of the 8 bytes present.
    frame.append(char(checksum(frame.constData() + 1, frame.size() - 1)));
}

// Works out from a frame whether continuous measuring is on afterwards, given whether it was on
// before. A single byte can only switch it off. A valid 9-byte write to REG_MEASURE with a
// continuous mode switches it on; anything else, another mode included, leaves `before` standing.
bool continuousAfter(const QByteArray &frame, bool before)
{
    if (frame.size() == 1)
        return quint8(frame.at(0)) == CMD_EXIT_CONTINUOUS ? false : before;
    // The length is tested first, so that the reads at offsets 1 and 8 stay inside the frame. The
    // checksum covers bytes 1 to 7, as buildFrame() computes it.
    if (frame.size() != 9 || quint8(frame.at(0)) != FRAME_HEADER || (quint8(frame.at(1)) & READ_FLAG)
        || quint8(frame.at(8)) != checksum(frame.constData() + 1, 7))
        return before;
    const auto word = [&](int at) { return quint16(quint8(frame.at(at)) << 8 | quint8(frame.at(at + 1))); };
    if (word(2) != REG_MEASURE)
        return before;
    const quint16 mode = word(6);
    return mode == ContinuousAuto || mode == ContinuousSlow || mode == ContinuousFast || before;
}

// The 7 bytes around the payload are header, address, register (2), word (2) and checksum, so the
// payload starts at offset 6, where decodeReply() looks for it.
QByteArray buildReply(quint8 header, int address, quint16 reg, quint16 word, const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(7 + payload.size());
    frame.append(char(header));
    frame.append(char(address & 0xFF));
    appendWord(frame, reg);
    appendWord(frame, word);
    frame.append(payload);
    frame.append(char(checksum(frame.constData() + 1, frame.size() - 1)));
    return frame;
}

QString bytesToHex(const char *data, qsizetype n)
{
    if (n <= 0)
        return QString();
    // Four characters per byte and a blank between neighbours: 3 bytes take 3 * 5 - 1 = 14. The
    // string starts out as all blanks, so the loop fills in the groups and leaves the separators
    // alone.
    QString text(int(n * 5 - 1), QLatin1Char(' '));
    QChar *out = text.data();
    for (qsizetype i = 0; i < n; ++i) {
        const quint8 b = static_cast<quint8>(data[i]);
        QChar *group = out + i * 5;
        group[0] = QLatin1Char('0');
        group[1] = QLatin1Char('x');
        group[2] = QLatin1Char(hexDigits[b >> 4]);
        group[3] = QLatin1Char(hexDigits[b & 0x0F]);
    }
    return text;
}

QString bytesToHex(const QByteArray &bytes)
{
    return bytesToHex(bytes.constData(), bytes.size());
}

// A code that is not listed gives an empty string, and statusLine() then shows just the bracketed
// number and a blank.
QString statusText(int code)
{
    switch (code) {
    case 0x0000: return QStringLiteral("No error");
    case 0x0001: return QStringLiteral("Power input too low, power voltage should >= 2.2v");
    case 0x0002: return QStringLiteral("Internal error, don't care");
    case 0x0003: return QString::fromUtf8("Module temperature is too low (< -20\u00B0C)");
    case 0x0004: return QString::fromUtf8("Module temperature is too high (> +40\u00B0C)");
    case 0x0005: return QStringLiteral("Target out of range");
    case 0x0006: return QStringLiteral("Invalid measure result");
    case 0x0007: return QStringLiteral("Background light too strong");
    case 0x0008: return QStringLiteral("Laser signal too weak");
    case 0x0009: return QStringLiteral("Laser signal too strong");
    case 0x000A: return QStringLiteral("Hardware fault 1");
    case 0x000B: return QStringLiteral("Hardware fault 2");
    case 0x000C: return QStringLiteral("Hardware fault 3");
    case 0x000D: return QStringLiteral("Hardware fault 4");
    case 0x000E: return QStringLiteral("Hardware fault 5");
    case 0x000F: return QStringLiteral("Laser signal not stable");
    case 0x0010: return QStringLiteral("Hardware fault 6");
    case 0x0011: return QStringLiteral("Hardware fault 7");
    case 0x0081: return QStringLiteral("Invalid Frame");
    default: return QString();
    }
}

QString statusLine(int code)
{
    return QStringLiteral("[%1] %2")
        .arg(QString::asprintf("0x%04X", unsigned(code) & 0xFFFFu), statusText(code));
}

// Takes 1, 5 or 9 base-16 tokens separated by single blanks. Empty input splits into one empty
// token, which fails the conversion. *bytes is written on success only.
bool parseRawCommand(const QString &text, QByteArray *bytes)
{
    const QStringList tokens = text.trimmed().split(QLatin1Char(' '));
    const int count = tokens.size();
    if (count != 1 && count != 5 && count != 9)
        return false;
    QByteArray collected;
    collected.reserve(count);
    for (const QString &token : tokens) {
        bool ok = false;
        const int value = token.toInt(&ok, 16);
        if (!ok)
            return false;
        // Keeps the low eight bits of a longer number: 1AA becomes 0xAA. checkRawBytes() refuses
        // such a token instead.
        collected.append(char(value & 0xFF));
    }
    *bytes = collected;
    return true;
}

// The strict counterpart of parseRawCommand(): a token is one or two digits after an optional 0x,
// with no sign and nothing cut off. On refusal *bytes stays as it was and *reason, if given, says
// why.
RawCheck checkRawBytes(const QString &text, QByteArray *bytes, QString *reason)
{
    const QString line = text.trimmed();
    const QStringList tokens = line.split(QLatin1Char(' '));
    // Splitting an empty line still yields one token, so the empty line is counted as 0 here;
    // otherwise it would pass for a 1-byte frame.
    const int count = line.isEmpty() ? 0 : tokens.size();
    // Two blanks in a row leave an empty token: the count then says little.
    const auto refuse = [&](RawCheck result, const QString &why) {
        if (reason)
            *reason = count > 0 && tokens.contains(QString())
                ? QStringLiteral("two blanks in a row; bytes are separated by single blanks")
                : why;
        return result;
    };
    if (count != 1 && count != 5 && count != 9)
        return refuse(RawCheck::WrongCount, QStringLiteral("%1 bytes; a frame is 1, 5 or 9")
                                                .arg(count > 0 ? QString::number(count) : QStringLiteral("no")));
    QByteArray collected;
    collected.reserve(count);
    for (const QString &token : tokens) {
        // Needs more than two characters, so a bare "0x" is not stripped to nothing; it fails
        // below at the x.
        const bool prefixed = token.size() > 2 && token.at(0) == QLatin1Char('0')
            && (token.at(1) == QLatin1Char('x') || token.at(1) == QLatin1Char('X'));
        const QString digits = prefixed ? token.mid(2) : token;
        int value = 0;
        // At most two digits keep the value within 0 to 255: "0x1F" gives 1 * 16 + 15 = 31.
        bool ok = digits.size() == 1 || digits.size() == 2;
        for (int i = 0; ok && i < digits.size(); ++i) {
            const int digit = hexDigitValue(digits.at(i));
            ok = digit >= 0;
            value = value * 16 + digit;
        }
        if (!ok)
            return refuse(RawCheck::BadToken,
                          QStringLiteral("'%1' is not a byte (00 to FF, with or without 0x)").arg(token));
        collected.append(char(value));
    }
    *bytes = collected;
    return RawCheck::Accepted;
}

// Reads the text as base 16, with or without 0x. A number too large for an int fails the
// conversion and so counts as NotANumber, not OutOfRange. *value is set only when accepted.
InputCheck checkAddressText(const QString &text, int *value)
{
    bool ok = false;
    const int v = text.toInt(&ok, 16);
    if (!ok)
        return InputCheck::NotANumber;
    // Negative numbers are huge when taken as unsigned.
    if (unsigned(v) > unsigned(ADDRESS_MAX))
        return InputCheck::OutOfRange;
    if (value)
        *value = v;
    return InputCheck::Accepted;
}

InputCheck checkOffsetText(const QString &text, int *value)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok)
        return InputCheck::NotANumber;
    if (v < OFFSET_MIN || v > OFFSET_MAX)
        return InputCheck::OutOfRange;
    if (value)
        *value = v;
    return InputCheck::Accepted;
}

// The parts are messages themselves, so fill() can translate each of them separately before
// putting it into the format.
MessageText MessageText::joined(const QString &format, std::vector<MessageText> parts)
{
    MessageText message(format);
    message.args = std::move(parts);
    return message;
}

// Values are filled by recursion with the same `translate` choice. Without arguments the format is
// returned unscanned, so a % sign in it stays.
QString MessageText::fill(bool translate) const
{
    const QString format = !source ? plain
        : translate               ? QCoreApplication::translate("MainWindow", source)
                                  : QString::fromUtf8(source);
    if (args.empty())
        return format;
    // One pass over the format: %1 to %99 take their value (in whatever order
    // a translation puts them); a value is never searched for markers itself.
    QString out;
    out.reserve(format.size() + 16 * int(args.size()));
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('%') && i + 1 < format.size() && format.at(i + 1).isDigit()) {
            int end = i + 1;
            int number = 0;
            // Reads at most two digits. A number without a matching argument, such as %0, or %12
            // with three arguments, is copied to the output as it stands.
            while (end < format.size() && end < i + 3 && format.at(end).isDigit())
                number = number * 10 + format.at(end++).digitValue();
            if (number >= 1 && size_t(number) <= args.size()) {
                out += args[size_t(number) - 1].fill(translate);
                // Stops on the marker's last digit, because the loop's own ++i then steps past it.
                i = end - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The texts are marked for the "MainWindow" context, the one fill() looks them up in; the two must
// agree or the translation is not found. Accepted gives an empty message.
MessageText addressCheckMessage(InputCheck result)
{
    switch (result) {
    case InputCheck::NotANumber:
        return {QT_TRANSLATE_NOOP("MainWindow", "Invalid address"), {}};
    case InputCheck::OutOfRange:
        return {QT_TRANSLATE_NOOP("MainWindow", "Invalid address [range: %1 to %2]"),
                {QString::asprintf("0x%02X", ADDRESS_MIN), QString::asprintf("0x%02X", ADDRESS_MAX)}};
    case InputCheck::Accepted:
        break;
    }
    return {};
}

MessageText offsetCheckMessage(InputCheck result)
{
    switch (result) {
    case InputCheck::NotANumber:
        return {QT_TRANSLATE_NOOP("MainWindow", "Invalid offset"), {}};
    case InputCheck::OutOfRange:
        return {QT_TRANSLATE_NOOP("MainWindow", "Invalid offset [range: %1 to %2]"),
                {QString::number(OFFSET_MIN), QString::number(OFFSET_MAX)}};
    case InputCheck::Accepted:
        break;
    }
    return {};
}

MessageText sameAddressMessage(int address)
{
    return {QT_TRANSLATE_NOOP("MainWindow", "The address `%1` is the same, no need to update"),
            {QString::asprintf("0x%02X", unsigned(address) & 0xFFu)}};
}

QString addressCheckText(InputCheck result)
{
    return addressCheckMessage(result).text();
}

QString offsetCheckText(InputCheck result)
{
    return offsetCheckMessage(result).text();
}

QString sameAddressText(int address)
{
    return sameAddressMessage(address).text();
}

bool isEchoedRegister(quint16 reg)
{
    return replyLength(reg) > 0 || isConsoleOnlyRegister(reg);
}

namespace {

// Two digits per byte without prefix or blanks, leading zeros kept: the bytes 0x00 0x2A give
// "002A".
QString hexDigitsOf(const char *data, int n)
{
    QString text(n * 2, QLatin1Char('0'));
    for (int i = 0; i < n; ++i) {
        const quint8 b = static_cast<quint8>(data[i]);
        text[2 * i] = QLatin1Char(hexDigits[b >> 4]);
        text[2 * i + 1] = QLatin1Char(hexDigits[b & 0x0F]);
    }
    return text;
}

quint16 word16(const char *p)
{
    // The casts to quint8 come first because char may be signed: a low byte of 0xF4 would
    // otherwise be sign-extended and overwrite the high byte. 01 F4 gives 500.
    return static_cast<quint16>((static_cast<quint8>(p[0]) << 8) | static_cast<quint8>(p[1]));
}

} // namespace

// Leaves `kind` at its default when the frame cannot be decoded; `reg` is filled in as soon as
// four bytes are there. The checksum is not looked at here.
Reply decodeReply(const char *frame, int length)
{
    Reply reply;
    if (length < 4)
        return reply;
    reply.reg = frameRegister(frame);
    // The exact length for the register is what makes the fixed offsets below valid, so this test
    // has to stay ahead of the switch.
    if (length != replyLength(reply.reg))
        return reply;
    switch (reply.reg) {
    case REG_STATUS:
        reply.kind = Reply::Status;
        reply.code = word16(frame + 6);
        break;
    case REG_ADDRESS:
        reply.kind = Reply::Address;
        // The address is the low byte of the payload word at offset 6.
        reply.address = static_cast<quint8>(frame[7]);
        reply.digits = hexDigitsOf(frame + 7, 1);
        break;
    case REG_VERSION:
        reply.kind = Reply::Version;
        reply.digits = hexDigitsOf(frame + 6, 2);
        break;
    case REG_SERIAL_NUMBER:
        reply.kind = Reply::SerialNumber;
        reply.digits = hexDigitsOf(frame + 6, 4);
        break;
    case REG_DISTANCE:
        reply.kind = Reply::Distance;
        // Two words form one signed 32-bit number, high word first: 0x0000 and 0x04D2 give 1234
        // mm. The shift is done unsigned, so a set top bit does not overflow an int.
        reply.distanceMm = static_cast<qint32>((quint32(word16(frame + 6)) << 16) | word16(frame + 8));
        reply.quality = word16(frame + 10);
        break;
    default:
        break;
    }
    return reply;
}

// Metres with three decimals, so no millimetre is lost: 1234 gives "1.234". The decimal separator
// is a point in every locale.
QString distanceText(qint32 millimetres)
{
    return QString::number(double(millimetres) / 1000.0, 'f', 3);
}

} // namespace ldm
