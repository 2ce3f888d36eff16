// Byte-level side of the module's serial protocol: request frames and their
// checksum, the receive framer, status texts, hex rendering and the parser for
// hand-typed command lines. Qt Core only, so the window, the simulator, the
// command-line client, the tests and the benchmarks all share one copy.
#ifndef LDMPROTOCOL_H
#define LDMPROTOCOL_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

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

// The two value checks of the SET ADDRESS and SET OFFSET commands, without the
// message boxes: the address is read by QString::toInt in base 16 and must be
// 0x00..0x7E taken as unsigned; the offset in base 10, -128..127. On
// acceptance `value` receives the number. The window's same-address check
// needs the module's address and is left to the caller.
enum class InputCheck { Accepted, NotANumber, OutOfRange };
InputCheck checkAddressText(const QString &text, int *value);
InputCheck checkOffsetText(const QString &text, int *value);
// The texts of a refusal: "Invalid address", "Invalid address [range: 0x00 to
// 0x7E]", "Invalid offset", "Invalid offset [range: -128 to 127]"; empty for
// Accepted.
QString addressCheckText(InputCheck result);
QString offsetCheckText(InputCheck result);
// "The address `0x05` is the same, no need to update".
QString sameAddressText(int address);

// Length of the replies of a decoded register (9, 11 or 13), 0 otherwise.
int replyLength(quint16 reg);
// Registers whose replies are shown in the console only, at 9, 11 or 13 bytes.
bool isConsoleOnlyRegister(quint16 reg);
// Registers whose replies are echoed to the console.
bool isEchoedRegister(quint16 reg);

inline quint16 frameRegister(const char *frame)
{
    return static_cast<quint16>((static_cast<quint8>(frame[2]) << 8) | static_cast<quint8>(frame[3]));
}

struct FramerStats {
    quint64 frames = 0;       // replies handed to the sink
    quint64 falseStarts = 0;  // header bytes that did not begin a valid reply
    quint64 droppedBytes = 0; // bytes dropped before a frame start (false-start headers included)
};

// Takes every complete reply out of `buffer`, in arrival order, handing each
// to `sink(const char *frame, int length)`. Replies are 9, 11 or 13 bytes:
// decoded registers have a fixed length, console-only registers take the
// shortest of those lengths that ends in its checksum, and a header followed
// by any other register (or a failed checksum) is a false start that drops
// only the header byte. Bytes before the first frame start are dropped.
// Afterwards `buffer` holds at most the unfinished start of one reply.
template <typename Sink>
void takeReplies(QByteArray &buffer, Sink &&sink, FramerStats *stats = nullptr)
{
    const char *const data = buffer.constData();
    const qsizetype size = buffer.size();
    qsizetype pos = 0;
    quint64 frames = 0, falseStarts = 0, dropped = 0;

    while (pos < size) {
        // Resynchronise on the first frame start.
        qsizetype start = pos;
        while (start < size && !isFrameStart(static_cast<quint8>(data[start])))
            ++start;
        dropped += quint64(start - pos);
        pos = start;
        const qsizetype avail = size - pos;
        if (avail < 4)
            break;
        const char *f = data + pos;
        const quint16 reg = frameRegister(f);
        int length = replyLength(reg);
        bool wait = false;
        if (length > 0) {
            if (avail < length)
                wait = true;
            else if (checksum(f + 1, length - 2) != static_cast<quint8>(f[length - 1]))
                length = 0;
        } else if (isConsoleOnlyRegister(reg)) {
            // Shortest of 9, 11 or 13 bytes whose last byte is the running sum
            // (bytes 1 to 7 are summed once all nine have come).
            quint8 sum = avail >= 9 ? checksum(f + 1, 7) : 0;
            int candidate = 9;
            for (;;) {
                if (avail < candidate) {
                    wait = true;
                    break;
                }
                if (sum == static_cast<quint8>(f[candidate - 1])) {
                    length = candidate;
                    break;
                }
                if (candidate == 13)
                    break;
                sum = static_cast<quint8>(sum + static_cast<quint8>(f[candidate - 1])
                                          + static_cast<quint8>(f[candidate]));
                candidate += 2;
            }
        }
        if (wait)
            break;
        if (length == 0) {
            ++falseStarts;
            ++dropped;
            ++pos;
            continue;
        }
        ++frames;
        sink(f, length);
        pos += length;
    }

    if (stats) {
        stats->frames += frames;
        stats->falseStarts += falseStarts;
        stats->droppedBytes += dropped;
    }
    if (pos >= size)
        buffer.clear();
    else if (pos > 0)
        buffer.remove(0, int(pos));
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

#endif // LDMPROTOCOL_H
