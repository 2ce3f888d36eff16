// Internals of the receive framer (core/framer.h): word-wise checksums, the
// framing loop and the small copies around it. Included by framer.h, after
// the types it uses; nothing here is API.
#ifndef LDM_CORE_FRAMER_P_H
#define LDM_CORE_FRAMER_P_H

#include "core/protocol.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ldm {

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

// Calls `decoded(std::integral_constant<int, Length>())` with the reply
// length of a decoded register (9, 11 or 13) as a compile-time constant and
// returns true; returns false for any other register.
template <typename Decoded>
Q_ALWAYS_INLINE bool withReplyLength(quint16 reg, Decoded &decoded)
{
    switch (replyLength(reg)) {
    case 13:
        decoded(std::integral_constant<int, 13>());
        return true;
    case 11:
        decoded(std::integral_constant<int, 11>());
        return true;
    case 9:
        decoded(std::integral_constant<int, 9>());
        return true;
    default:
        return false;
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
        if (!withReplyLength(reg, decoded) && isConsoleOnlyRegister(reg)) {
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

// takeReplies(buffer, sink, stats, drops): frames what `buffer` holds.
template <typename Sink, typename Drops>
void takeBuffered(QByteArray &buffer, Sink &sink, FramerStats *stats, Drops &drops)
{
    FramerStats local;
    consume(buffer, frameReplies(buffer.constData(), buffer.size(), buffer.size(), sink, local, drops));
    addStats(stats, local);
}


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
    takeBuffered(buffer, sink, stats, drops);
}

} // namespace detail
} // namespace ldm

#endif // LDM_CORE_FRAMER_P_H
