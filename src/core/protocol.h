// Byte-level side of the module's serial protocol: request frames and their
// checksum, reply lengths, status texts, hex rendering, the parser for
// hand-typed command lines and reply decoding (the receive framer is in
// core/framer.h). Qt Core only, so the window, the simulator, the
// command-line client, the tests and the benchmarks all share one copy.
#ifndef LDM_CORE_PROTOCOL_H
#define LDM_CORE_PROTOCOL_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace ldm {

// Frame start bytes of replies (requests always start with FRAME_HEADER).
constexpr quint8 FRAME_HEADER = 0xAA;
constexpr quint8 FRAME_HEADER_ALT = 0xEE;

// Single-byte commands, sent without header and checksum.
constexpr quint8 CMD_INIT = 0x55;            // the module answers with its bus address
constexpr quint8 CMD_EXIT_CONTINUOUS = 0x58; // ends continuous measuring

// Bit that marks a read request in the address byte.
constexpr int READ_FLAG = 0x80;

// Valid bus addresses.
constexpr int ADDRESS_MIN = 0x00;
constexpr int ADDRESS_MAX = 0x7E;

// Distance offsets accepted by SET OFFSET, in millimetres.
constexpr int OFFSET_MIN = -128;
constexpr int OFFSET_MAX = 127;

// Register map (16-bit numbers, sent high byte first).
enum Register : quint16 {
    REG_STATUS = 0x0000,
    REG_VERSION = 0x000C,
    REG_SERIAL_NUMBER = 0x000E,
    REG_ADDRESS = 0x0010,
    REG_OFFSET = 0x0012,
    REG_MEASURE = 0x0020,
    REG_DISTANCE = 0x0022,
    REG_LASER = 0x01BE,
};

// Word 2 of a REG_MEASURE write.
enum MeasureMode : quint16 {
    SingleAuto = 0x0000,
    SingleSlow = 0x0001,
    SingleFast = 0x0002,
    ContinuousAuto = 0x0004,
    ContinuousSlow = 0x0005,
    ContinuousFast = 0x0006,
};

inline bool isContinuous(MeasureMode mode) { return mode >= ContinuousAuto; }

// Time a measurement of the mode takes at most, in ms: fast 100, auto 300,
// slow 800 (single or continuous alike). Waits for a reading add it.
constexpr int measuringTimeMs(MeasureMode mode)
{
    switch (mode) {
    case SingleFast:
    case ContinuousFast:
        return 100;
    case SingleSlow:
    case ContinuousSlow:
        return 800;
    default:
        return 300;
    }
}

// Whether the module measures continuously once it has taken the request
// `frame`, given whether it did before: a checksum-valid REG_MEASURE write of
// a continuous mode starts it, CMD_EXIT_CONTINUOUS ends it, anything else
// leaves it as it was (a single measurement may or may not end it: taken as
// not, so that whoever stops the module sends the exit byte once too often
// rather than never).
bool continuousAfter(const QByteArray &frame, bool before);

// A status code with a message of its own (0x0081 is the module's verdict
// on a frame it could not accept).
constexpr int STATUS_OUT_OF_RANGE = 0x0005;
constexpr int STATUS_INVALID_FRAME = 0x0081;

inline bool isFrameStart(quint8 b) { return b == FRAME_HEADER || b == FRAME_HEADER_ALT; }

// Low 8 bits of the sum of `n` bytes.
inline quint8 checksum(const char *data, qsizetype n)
{
    unsigned sum = 0;
    for (qsizetype i = 0; i < n; ++i)
        sum += static_cast<quint8>(data[i]);
    return static_cast<quint8>(sum);
}

// Request frame: header, low byte of `address`, register, the words that are
// given (high byte first), checksum of everything after the header. `frame`
// is emptied first.
void buildFrame(QByteArray &frame, int address, quint16 reg,
                std::optional<quint16> word1 = std::nullopt,
                std::optional<quint16> word2 = std::nullopt);

// Reply frame with the given header, address, register, word and payload,
// checksum appended. Used by the simulator and by tests that play the module.
QByteArray buildReply(quint8 header, int address, quint16 reg, quint16 word, const QByteArray &payload);

// "0x%02X" groups separated by single blanks, no trailing blank.
QString bytesToHex(const QByteArray &bytes);
QString bytesToHex(const char *data, qsizetype n);

// Message of a status code; empty for a code without one.
QString statusText(int code);

// Parses a hand-typed command line: 1, 5 or 9 base-16 tokens separated by
// single blanks, each cut to its low 8 bits. Returns false (and leaves
// `bytes` untouched) for any other count or an invalid token.
bool parseRawCommand(const QString &text, QByteArray *bytes);

// The same command line read strictly, for scripts: the same count of tokens
// and blanks, but each token must be a byte, one or two base-16 digits with
// or without "0x" (so "0x158" or "-1" is refused, not cut to 8 bits). On a
// refusal `reason` says why ("2 bytes; a frame is 1, 5 or 9", "'0x158' is
// not a byte (00 to FF, with or without 0x)", "two blanks in a row; bytes
// are separated by single blanks"); `bytes` is written only on Accepted.
enum class RawCheck { Accepted, WrongCount, BadToken };
RawCheck checkRawBytes(const QString &text, QByteArray *bytes, QString *reason = nullptr);

// The two value checks of the SET ADDRESS and SET OFFSET commands, without the
// message boxes: the address is read by QString::toInt in base 16 and must be
// 0x00..0x7E taken as unsigned; the offset in base 10, -128..127. On
// acceptance `value` receives the number. The window's same-address check
// needs the module's address and is left to the caller.
enum class InputCheck { Accepted, NotANumber, OutOfRange };
InputCheck checkAddressText(const QString &text, int *value);
InputCheck checkOffsetText(const QString &text, int *value);

// A text the core hands to the user, with the values that fill it. `source`
// is the English text with %1, %2, ... as written where the message is made,
// marked there with QT_TRANSLATE_NOOP in the window's context, "MainWindow",
// so that Qt's translation tools find it: the window shows it translated
// (translated()), ldm-ctl prints it as it is (text()). Each value is a
// message in turn, translated with it, or a plain text taken as it is (a
// number, a path, the system's reason, a status line of the module).
class MessageText
{
public:
    // No message: both texts are empty.
    MessageText() = default;
    // A marked source text and its values.
    MessageText(const char *source, std::vector<MessageText> args = {}) : source(source), args(std::move(args)) {}
    // A plain text, taken as it is.
    MessageText(const QString &plain) : plain(plain) {}
    // Messages put together by `format` ("%1%2"), which is not translated.
    static MessageText joined(const QString &format, std::vector<MessageText> parts);

    bool isEmpty() const { return !source && plain.isEmpty(); }
    // In English, the values filled in; empty for no message.
    QString text() const { return fill(false); }
    // In the application's language (the translators installed), the values
    // filled in, each translated as well.
    QString translated() const { return fill(true); }

private:
    QString fill(bool translate) const;

    const char *source = nullptr;
    QString plain; // without a source: the text, or the format of joined()
    std::vector<MessageText> args;
};

// The texts of a refusal: "Invalid address", "Invalid address [range: 0x00 to
// 0x7E]", "Invalid offset", "Invalid offset [range: -128 to 127]"; none for
// Accepted.
MessageText addressCheckMessage(InputCheck result);
MessageText offsetCheckMessage(InputCheck result);
// "The address `0x05` is the same, no need to update".
MessageText sameAddressMessage(int address);
// The same in English.
QString addressCheckText(InputCheck result);
QString offsetCheckText(InputCheck result);
QString sameAddressText(int address);

// Length of the replies of a decoded register (9, 11 or 13), 0 otherwise.
constexpr int replyLength(quint16 reg)
{
    switch (reg) {
    case REG_STATUS:
    case REG_VERSION:
    case REG_ADDRESS:
        return 9;
    case REG_SERIAL_NUMBER:
        return 11;
    case REG_DISTANCE:
        return 13;
    default:
        return 0;
    }
}
// Registers whose replies are shown in the console only, at 9, 11 or 13 bytes.
constexpr bool isConsoleOnlyRegister(quint16 reg)
{
    return reg == REG_OFFSET || reg == REG_LASER;
}
// Registers whose replies are echoed to the console.
bool isEchoedRegister(quint16 reg);

// The longest reply; an unfinished one is always shorter.
constexpr int LONGEST_REPLY = 13;

inline quint16 frameRegister(const char *frame)
{
    return static_cast<quint16>((static_cast<quint8>(frame[2]) << 8) | static_cast<quint8>(frame[3]));
}
// What a reply means to the window: the row of the decoding table it matches.
struct Reply {
    enum Kind { None, Status, Address, Version, SerialNumber, Distance };
    Kind kind = None;
    quint16 reg = 0;
    int code = 0;          // Status: bytes 6-7
    int address = 0;       // Address: byte 7
    qint32 distanceMm = 0; // Distance: bytes 6-9, signed
    quint16 quality = 0;   // Distance: bytes 10-11
    QString digits;        // Address/Version/SerialNumber: the payload as "%02X" groups
};

Reply decodeReply(const char *frame, int length);

// Distance in metres, fixed notation, three decimals, no locale.
QString distanceText(qint32 millimetres);
// Status line shown in the window: "[0x%04X] message".
QString statusLine(int code);

} // namespace ldm

#endif // LDM_CORE_PROTOCOL_H
