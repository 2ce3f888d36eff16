// The receive framer: takes the module's replies out of the bytes read from
// the port, in arrival order, however the reads cut them. Qt Core only.
#ifndef LDM_CORE_FRAMER_H
#define LDM_CORE_FRAMER_H

#include "core/protocol.h"

#include <QByteArray>
#include <QString>

namespace ldm {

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

// Whether `kept`, what takeReplies() left in its buffer, starts with a reply
// that failed at its shortest length: 9 bytes or more of a console-only
// register whose ninth is not their checksum. The framer keeps it to try 11
// and 13 bytes, but a module that answers one request at a time sends no
// more until it is asked again: such a reply is as good as damaged.
bool keepsFailedReply(const QByteArray &kept);

// The framer's report of a dropped frame: `drops(const char *bytes, int
// length, FrameDrop reason)` sees the bytes the decision looked at (4 for an
// unknown register, the reply's length for a checksum) as the framer drops
// their header byte. The bytes may lie in a temporary: copy what is kept.
// Without a report the framer calls this one, which does nothing.
struct NoDropReport {
    void operator()(const char *, int, FrameDrop) const {}
};

} // namespace ldm

#include "core/framer_p.h"

namespace ldm {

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
    detail::takeBuffered(buffer, sink, stats, drops);
}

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
                if (!detail::withReplyLength(reg, decoded))
                    waits = isConsoleOnlyRegister(reg) && total < 9;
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

} // namespace ldm

#endif // LDM_CORE_FRAMER_H
