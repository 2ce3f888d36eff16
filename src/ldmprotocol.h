// Byte-level side of the module's serial protocol: request frames and their
// checksum, the receive framer, status texts, hex rendering and the parser for
// hand-typed command lines. Qt Core only, so the window, the simulator, the
// command-line client, the tests and the benchmarks all share one copy.
#ifndef LDMPROTOCOL_H
#define LDMPROTOCOL_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstring>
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

struct FramerStats {
    quint64 frames = 0;       // replies handed to the sink
    quint64 falseStarts = 0;  // header bytes that did not begin a valid reply
    quint64 droppedBytes = 0; // bytes dropped before a frame start (false-start headers included)
};

namespace detail {

// Sum of the eight bytes at `p` (at most 2040), in a few word operations:
// the bytes are added pairwise into 16-bit lanes, which one multiplication
// gathers in the top lane.
inline unsigned sum8(const char *p)
{
    quint64 x;
    std::memcpy(&x, p, sizeof x);
    constexpr quint64 lowBytes = 0x00FF00FF00FF00FFull;
    x = (x & lowBytes) + ((x >> 8) & lowBytes);
    return unsigned((x * 0x0001000100010001ull) >> 48);
}

// Checksum of a complete reply of 9, 11 or 13 bytes: the low 8 bits of the
// sum of bytes 1 to length-2 (byte 8 of a 9-byte reply is its checksum,
// subtracted again).
inline quint8 replyChecksum(const char *frame, int length)
{
    const unsigned first8 = sum8(frame + 1); // bytes 1..8
    const auto byte = [frame](int i) { return unsigned(static_cast<quint8>(frame[i])); };
    switch (length) {
    case 9:
        return static_cast<quint8>(first8 - byte(8));
    case 11:
        return static_cast<quint8>(first8 + byte(9));
    default:
        return static_cast<quint8>(first8 + byte(9) + byte(10) + byte(11));
    }
}

// The framing of takeReplies() over `size` bytes at `data`: hands every
// complete reply to the sink and returns the position of the first byte
// that is kept, the start of an unfinished reply (`size` if none). Each
// decision looks at no byte beyond the reply it is about, so framing a
// stream in pieces decides exactly as framing it whole.
template <typename Sink>
Q_ALWAYS_INLINE qsizetype frameReplies(const char *data, qsizetype size, Sink &sink, FramerStats &stats)
{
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
        if (length > 0) {
            if (avail < length)
                break; // wait for the rest
            if (replyChecksum(f, length) != static_cast<quint8>(f[length - 1]))
                length = 0;
        } else if (isConsoleOnlyRegister(reg)) {
            // Shortest of 9, 11 or 13 bytes whose last byte is the running sum
            // (bytes 1 to 7 are summed once all nine have come).
            quint8 sum = avail >= 9 ? checksum(f + 1, 7) : 0;
            int candidate = 9;
            bool wait = false;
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
            if (wait)
                break;
        }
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
    stats.frames += frames;
    stats.falseStarts += falseStarts;
    stats.droppedBytes += dropped;
    return pos;
}

// Whether frameReplies() would take nothing from `size` bytes that begin with
// a frame start and only wait for more: its first decisions, unrolled.
inline bool waitsForMore(const char *data, qsizetype size)
{
    if (!isFrameStart(static_cast<quint8>(data[0])))
        return false;
    if (size < 4)
        return true;
    const quint16 reg = frameRegister(data);
    const int length = replyLength(reg);
    return length > 0 ? size < length : isConsoleOnlyRegister(reg) && size < 9;
}

// Drops the first `pos` bytes of `buffer`. Emptied by truncation, which keeps
// the buffer's reserved room: clear() would free it and make the next read
// allocate again.
inline void consume(QByteArray &buffer, qsizetype pos)
{
    if (pos >= buffer.size())
        buffer.truncate(0);
    else if (pos > 0)
        buffer.remove(0, int(pos));
}

inline void addStats(FramerStats *stats, const FramerStats &local)
{
    if (stats) {
        stats->frames += local.frames;
        stats->falseStarts += local.falseStarts;
        stats->droppedBytes += local.droppedBytes;
    }
}

} // namespace detail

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
    FramerStats local;
    detail::consume(buffer, detail::frameReplies(buffer.constData(), buffer.size(), sink, local));
    detail::addStats(stats, local);
}

// The same as appending the `n` bytes at `data` to `buffer` and then calling
// takeReplies(buffer, sink, stats) -- the same replies in the same order, the
// same bytes left in `buffer`, the same counts -- without copying what `data`
// holds whole: only a reply begun in an earlier read is completed in
// `buffer`, and only the unfinished start of the last one is kept there.
template <typename Sink>
void takeReplies(QByteArray &buffer, const char *data, qsizetype n, Sink &&sink, FramerStats *stats = nullptr)
{
    FramerStats local;
    if (n <= 0) {
        detail::consume(buffer, detail::frameReplies(buffer.constData(), buffer.size(), sink, local));
        detail::addStats(stats, local);
        return;
    }
    // A reply begun earlier: hand the buffer no more than it can still need
    // and frame it there, until it is done with (the buffer is empty) or the
    // read is used up.
    while (n > 0 && !buffer.isEmpty()) {
        const qsizetype size = buffer.size();
        if (size < LONGEST_REPLY) {
            // A reply of known length takes exactly what it lacks.
            const int length = size >= 4 && isFrameStart(static_cast<quint8>(buffer.constData()[0]))
                ? replyLength(frameRegister(buffer.constData()))
                : 0;
            const qsizetype take = qMin(n, length > size ? length - size : LONGEST_REPLY - size);
            if (take == 1)
                buffer.append(*data);
            else
                buffer.append(data, int(take));
            data += take;
            n -= take;
            // Framing would only wait again (the read is used up then).
            if (detail::waitsForMore(buffer.constData(), buffer.size()))
                break;
        }
        detail::consume(buffer, detail::frameReplies(buffer.constData(), buffer.size(), sink, local));
    }
    // The rest of the read is framed where it is.
    if (n > 0) {
        const qsizetype pos = detail::frameReplies(data, n, sink, local);
        if (pos < n)
            buffer.append(data + pos, int(n - pos));
    }
    detail::addStats(stats, local);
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
