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
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// or without "0x" (so "0x158" or "-1" is refused, not cut to 8 bits). On
// BadToken `badToken` receives the first token that is not a byte; `bytes`
// is written only on Accepted.
enum class RawCheck { Accepted, WrongCount, BadToken };
RawCheck checkRawBytes(const QString &text, QByteArray *bytes, QString *badToken = nullptr);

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

// Why the framer dropped a header byte (a false start).
enum class FrameDrop {
    UnknownRegister, // the header is followed by a register that has no reply
    BadChecksum,     // a decoded register's reply whose last byte is not its checksum
    NoLengthFits,    // a console-only register's reply: none of 9, 11, 13 bytes ends in its checksum
};
// "unknown register", "bad checksum", "no length ends in its checksum".
QString frameDropText(FrameDrop reason);

// The framer's report of a dropped frame: `drops(const char *bytes, int
// length, FrameDrop reason)` sees the bytes the decision looked at (4 for an
// unknown register, the reply's length for a checksum) as the framer drops
// their header byte. The bytes may lie in a temporary: copy what is kept.
// Without a report the framer calls this one, which does nothing.
struct NoDropReport {
    void operator()(const char *, int, FrameDrop) const {}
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

// Sum of the bytes of two words: one psadbw with SSE2, the word operations
// of sum8() otherwise.
inline unsigned sumBytes(quint64 a, quint64 b)
{
#if defined(__SSE2__)
    const __m128i sums = _mm_sad_epu8(_mm_set_epi64x(qint64(b), qint64(a)), _mm_setzero_si128());
    return unsigned(_mm_cvtsi128_si32(sums)) + unsigned(_mm_extract_epi16(sums, 4));
#else
    char bytes[16];
    std::memcpy(bytes, &a, 8);
    std::memcpy(bytes + 8, &b, 8);
    return sum8(bytes) + sum8(bytes + 8);
#endif
}

// Copies `n` bytes (at most 16) from `src` to `dst` and returns their sum,
// without a loop: two overlapping words each way, the second word's bytes
// that the first already holds masked off for the sum (the masks are built
// with shifts of half the width, so none is by 64).
inline unsigned copySum(char *dst, const char *src, qsizetype n)
{
    Q_ASSERT(n >= 0 && n <= 16);
    if (n >= 8) {
        quint64 head, tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + n - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + n - 8, &tail, 8);
        const int half = int(4 * (16 - n));
        return sumBytes(head, tail & (~quint64(0) << half << half));
    }
    if (n >= 4) {
        quint32 head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + n - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + n - 4, &tail, 4);
        const int half = int(4 * (8 - n));
        return sumBytes(head | quint64(tail & (~quint32(0) << half << half)) << 32, 0);
    }
    if (n == 0)
        return 0;
    const quint8 first = quint8(src[0]), middle = quint8(src[n / 2]), last = quint8(src[n - 1]);
    dst[0] = char(first);
    dst[n / 2] = char(middle);
    dst[n - 1] = char(last);
    return first + (n > 1 ? last : 0u) + (n > 2 ? middle : 0u);
}

// Whether the reply of `Length` bytes at `frame` (9, 11 or 13) ends in its
// checksum: the low 8 bits of the sum of bytes 1 to Length-2. With `wide`,
// 16 bytes at `frame` may be loaded: with SSE2 they are summed in one
// vector operation (psadbw) with the bytes outside the sum masked off.
template <int Length>
inline bool checksumMatches(const char *frame, bool wide)
{
    static_assert(Length == 9 || Length == 11 || Length == 13, "replies are 9, 11 or 13 bytes");
    unsigned sum;
#if defined(__SSE2__)
    if (wide) {
        constexpr auto in = [](int i) { return char(i >= 1 && i <= Length - 2 ? -1 : 0); };
        const __m128i mask = _mm_setr_epi8(in(0), in(1), in(2), in(3), in(4), in(5), in(6), in(7), in(8), in(9),
                                           in(10), in(11), in(12), in(13), in(14), in(15));
        const __m128i bytes = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(frame)), mask);
        const __m128i halves = _mm_sad_epu8(bytes, _mm_setzero_si128()); // bytes 0-7 and 8-15
        sum = unsigned(_mm_cvtsi128_si32(halves)) + unsigned(_mm_extract_epi16(halves, 4));
    } else
#endif
    {
        Q_UNUSED(wide);
        const unsigned first8 = sum8(frame + 1); // bytes 1..8
        const auto byte = [frame](int i) { return unsigned(static_cast<quint8>(frame[i])); };
        if constexpr (Length == 9)
            sum = first8 - byte(8);
        else if constexpr (Length == 11)
            sum = first8 + byte(9);
        else
            sum = first8 + byte(9) + byte(10) + byte(11);
    }
    return static_cast<quint8>(sum) == static_cast<quint8>(frame[Length - 1]);
}

// Length of the reply of a console-only register at `frame`: the shortest of
// 9, 11 or 13 bytes whose last byte is the running sum (bytes 1 to 7 are
// summed once all nine have come); 0 if none is, -1 while `avail` bytes are
// too few to tell.
inline int consoleOnlyLength(const char *frame, qsizetype avail)
{
    if (avail < 9)
        return -1;
    quint8 sum = checksum(frame + 1, 7);
    for (int candidate = 9;; candidate += 2) {
        if (sum == static_cast<quint8>(frame[candidate - 1]))
            return candidate;
        if (candidate == 13)
            return 0;
        if (avail < candidate + 2)
            return -1;
        sum = static_cast<quint8>(sum + static_cast<quint8>(frame[candidate - 1])
                                  + static_cast<quint8>(frame[candidate]));
    }
}

// The framing of takeReplies() over `size` bytes at `data`: hands every
// complete reply to the sink and returns the position of the first byte
// that is kept, the start of an unfinished reply (`size` if none). Each
// decision looks at no byte beyond the reply it is about, so framing a
// stream in pieces decides exactly as framing it whole. `readable` (at least
// `size`) is how many bytes at `data` may be loaded: where 16 can be, the
// checksum takes one vector load. Each false start is reported to `drops`
// (NoDropReport when nobody asks, which compiles to nothing).
//
// Each reply length has a branch of its own, which moves on by a constant:
// the next reply's position does not wait for this one's register to be
// loaded and looked up, so back-to-back replies are checked in parallel.
template <typename Sink, typename Drops>
Q_ALWAYS_INLINE qsizetype frameReplies(const char *data, qsizetype size, qsizetype readable, Sink &sink,
                                       FramerStats &stats, Drops &drops)
{
    qsizetype pos = 0;
    quint64 frames = 0, falseStarts = 0, dropped = 0;
    while (pos < size) {
        // Distance replies back to back, as continuous measuring streams them,
        // with room for a 16-byte load: the decisions below, in a tight loop.
        while (size - pos >= LONGEST_REPLY && readable - pos >= 16) {
            const char *const f = data + pos;
            if (!isFrameStart(static_cast<quint8>(f[0])) || frameRegister(f) != REG_DISTANCE
                || !checksumMatches<13>(f, true))
                break;
            sink(f, 13);
            ++frames;
            pos += 13;
        }
        if (pos >= size)
            break;
        if (!isFrameStart(static_cast<quint8>(data[pos]))) {
            // Resynchronise on the next frame start.
            qsizetype start = pos + 1;
            while (start < size && !isFrameStart(static_cast<quint8>(data[start])))
                ++start;
            dropped += quint64(start - pos);
            pos = start;
        }
        const qsizetype avail = size - pos;
        if (avail < 4)
            break;
        const char *const f = data + pos;
        const bool wide = readable - pos >= 16;
        const quint16 reg = frameRegister(f);
        bool waiting = false;
        bool valid = false;
        // What a false start looked at, for `drops`.
        int looked = 4;
        FrameDrop why = FrameDrop::UnknownRegister;
        // A decoded register's reply of `length` bytes (a constant).
        const auto decoded = [&](auto length) {
            constexpr int Length = decltype(length)::value;
            if (avail < Length) {
                waiting = true;
            } else {
                valid = checksumMatches<Length>(f, wide);
                if (valid) {
                    sink(f, Length);
                    pos += Length;
                } else {
                    looked = Length;
                    why = FrameDrop::BadChecksum;
                }
            }
        };
        switch (replyLength(reg)) {
        case 13:
            decoded(std::integral_constant<int, 13>());
            break;
        case 11:
            decoded(std::integral_constant<int, 11>());
            break;
        case 9:
            decoded(std::integral_constant<int, 9>());
            break;
        default:
            if (isConsoleOnlyRegister(reg)) {
                const int length = consoleOnlyLength(f, avail);
                waiting = length < 0;
                valid = length > 0;
                if (valid) {
                    sink(f, length);
                    pos += length;
                } else {
                    looked = LONGEST_REPLY;
                    why = FrameDrop::NoLengthFits;
                }
            }
            break;
        }
        if (waiting)
            break;
        if (valid) {
            ++frames;
        } else {
            drops(f, looked, why);
            ++falseStarts;
            ++dropped;
            ++pos;
        }
    }
    stats.frames += frames;
    stats.falseStarts += falseStarts;
    stats.droppedBytes += dropped;
    return pos;
}

// Copies `n` bytes, 16 at most, in a few fixed-size moves rather than a call
// to memcpy(). Every byte is loaded before any is stored, so the two ranges
// may overlap.
inline void copyShort(char *dst, const char *src, qsizetype n)
{
    Q_ASSERT(n <= 16);
    if (n >= 8) {
        quint64 head, tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + n - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4) {
        quint32 head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + n - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + n - 4, &tail, 4);
    } else if (n > 0) {
        const char first = src[0], middle = src[n / 2], last = src[n - 1];
        dst[0] = first;
        dst[n / 2] = middle;
        dst[n - 1] = last;
    }
}

// Appends the `n` bytes at `data` (1 to 16) to the `size` bytes of `buffer`:
// one call into QByteArray, and the bytes copied here.
inline void appendShort(QByteArray &buffer, qsizetype size, const char *data, qsizetype n)
{
    if (n == 1) {
        buffer.append(*data);
    } else {
        buffer.resize(int(size + n));
        copyShort(buffer.data() + size, data, n);
    }
}

// Makes `buffer` hold the `n` bytes at `data` (0 to 16), keeping its
// reserved room: emptied by truncation, as clear() would free it.
inline void assignShort(QByteArray &buffer, const char *data, qsizetype n)
{
    if (n == 0) {
        buffer.truncate(0);
    } else {
        buffer.resize(int(n));
        copyShort(buffer.data(), data, n);
    }
}

// Drops the first `pos` bytes of `buffer`, keeping its reserved room.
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
template <typename Sink, typename Drops = NoDropReport>
void takeReplies(QByteArray &buffer, Sink &&sink, FramerStats *stats = nullptr, Drops &&drops = Drops())
{
    FramerStats local;
    detail::consume(buffer,
                    detail::frameReplies(buffer.constData(), buffer.size(), buffer.size(), sink, local, drops));
    detail::addStats(stats, local);
}

namespace detail {

// What takeReplies() below does not decide where the bytes lie: a false
// start, a console-only reply or bytes the framer did not leave, at the
// start of the stream made of the `buffer` kept and the `n` bytes at `data`.
// The stream is framed in `joined`, which holds it from `start` on, `have`
// bytes of it, never more than a reply can span, until framing moves on into
// the read or the read is used up. Returns where framing goes on in the
// read, or -1 when the read is used up (and `buffer` written). Counts go
// straight to `stats`, so that the caller's stay in registers.
template <typename Sink, typename Drops>
qsizetype frameJoined(QByteArray &buffer, const char *data, qsizetype n, Sink &sink, FramerStats *stats,
                      Drops &drops)
{
    FramerStats local;
    const qsizetype kept = buffer.size();
    char joined[16] = {};
    qsizetype start = 0;
    qsizetype have = kept;
    copyShort(joined, buffer.constData(), kept);
    for (;;) {
        const qsizetype next = start + have - kept; // the first byte of the read not in `joined`
        const qsizetype take = qMin(n - next, qsizetype(LONGEST_REPLY) - have);
        copyShort(joined + have, data + next, take);
        have += take;
        const qsizetype done = frameReplies(joined, have, sizeof joined, sink, local, drops);
        start += done;
        have -= done;
        if (start >= kept) {
            addStats(stats, local);
            return start - kept;
        }
        if (start + have == kept + n) {
            // The read is used up before framing got past what was kept.
            if (start == 0)
                appendShort(buffer, kept, data, n);
            else
                assignShort(buffer, joined + done, have);
            addStats(stats, local);
            return -1;
        }
        copyShort(joined, joined + done, have);
    }
}

// takeReplies() below for a read of nothing, or a buffer holding more than
// the framer leaves: literally what it stands for.
template <typename Sink, typename Drops>
void takeRepliesAppended(QByteArray &buffer, const char *data, qsizetype n, Sink &sink, FramerStats *stats,
                         Drops &drops)
{
    if (n > 0)
        buffer.append(data, int(n));
    takeReplies(buffer, sink, stats, drops);
}

} // namespace detail

// The same as appending the `n` bytes at `data` to `buffer` and then calling
// takeReplies(buffer, sink, stats) -- the same replies in the same order, the
// same bytes left in `buffer`, the same counts -- without copying what `data`
// holds whole. A reply begun in an earlier read is checked where its bytes
// lie and completed in a small array on the stack, the rest of the read is
// framed where it lies, and `buffer` is written once, at the end: with the
// unfinished start of the last reply, or emptied. A frame handed to the sink
// lies in the read or in such an array; the sink must not change `buffer`.
// False starts go to `drops` (see NoDropReport) as takeReplies(buffer, ...)
// reports them.
template <typename Sink, typename Drops = NoDropReport>
void takeReplies(QByteArray &buffer, const char *data, qsizetype n, Sink &&sink, FramerStats *stats = nullptr,
                 Drops &&drops = Drops())
{
    const qsizetype kept = buffer.size();
    if (Q_UNLIKELY(n <= 0 || kept >= LONGEST_REPLY)) {
        detail::takeRepliesAppended(buffer, data, n, sink, stats, drops);
        return;
    }
    FramerStats local;
    qsizetype pos = 0; // where framing goes on in the read
    if (kept > 0) {
        // The usual cases, decided where the bytes lie: the reply begun
        // earlier still lacks bytes, or this read completes it.
        const char *const earlier = buffer.constData();
        const qsizetype total = kept + n;
        // Byte `i` of the stream: what was kept, then the read.
        const auto at = [&](qsizetype i) { return static_cast<quint8>(i < kept ? earlier[i] : data[i - kept]); };
        bool completed = false;
        if (Q_LIKELY(isFrameStart(static_cast<quint8>(earlier[0])))) {
            bool waits = total < 4;
            // A decoded register's reply of `length` bytes (a constant, so
            // that where framing goes on in the read does not wait for the
            // register to be loaded and looked up).
            const auto decoded = [&](auto length) {
                constexpr int Length = decltype(length)::value;
                waits = total < Length;
                if (waits || kept >= Length)
                    return;
                // Copied for the sink and summed from the words the copy
                // loads: bytes 1 to Length-2 are all but the header and the
                // checksum.
                const qsizetype fromRead = Length - kept; // checksum included
                char frame[16];
                const unsigned sum =
                    detail::copySum(frame, earlier, kept) + detail::copySum(frame + kept, data, fromRead);
                const quint8 head = static_cast<quint8>(earlier[0]);
                const quint8 check = static_cast<quint8>(data[fromRead - 1]);
                if (Q_LIKELY(static_cast<quint8>(sum - head - check) == check)) {
                    ++local.frames;
                    sink(static_cast<const char *>(frame), Length);
                    pos = fromRead;
                    completed = true;
                }
            };
            if (!waits) {
                const quint16 reg = kept >= 4 ? frameRegister(earlier) : quint16(at(2) << 8 | at(3));
                switch (replyLength(reg)) {
                case 13:
                    decoded(std::integral_constant<int, 13>());
                    break;
                case 11:
                    decoded(std::integral_constant<int, 11>());
                    break;
                case 9:
                    decoded(std::integral_constant<int, 9>());
                    break;
                default:
                    waits = isConsoleOnlyRegister(reg) && total < 9;
                    break;
                }
            }
            if (waits) {
                detail::appendShort(buffer, kept, data, n);
                return;
            }
        }
        if (Q_UNLIKELY(!completed)) {
            pos = detail::frameJoined(buffer, data, n, sink, stats, drops);
            if (pos < 0)
                return;
        }
    }
    // The rest of the read is framed where it lies.
    const qsizetype end = pos + detail::frameReplies(data + pos, n - pos, n - pos, sink, local, drops);
    if (kept > 0)
        detail::assignShort(buffer, data + end, n - end);
    else if (end < n)
        detail::appendShort(buffer, 0, data + end, n - end);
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
