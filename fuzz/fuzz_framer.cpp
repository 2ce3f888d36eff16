// The receive framer fed arbitrary bytes in arbitrary reads.
//
// The first decision picks the stream:
//  - raw: the input's bytes as they are. Whatever they hold, nothing crashes
//    or hangs; before each read the buffer holds at most one unfinished reply
//    (so at most that plus the read is ever examined); every frame handed out
//    starts with a frame-start byte, has a reply length its register allows
//    and a valid checksum; and every byte fed is in a frame, dropped, or still
//    waiting in the buffer, as the statistics say. What is kept may be a
//    console-only reply that failed at 9 bytes (keepsFailedReply()), which
//    waits for 11 and 13.
//  - built: valid replies of every register (any byte values, 0xAA/0xEE
//    included), noise free of 0xAA/0xEE, and damaged replies (one byte after
//    the header changed, none of 0xAA/0xEE after the header), then arbitrary
//    trailing bytes. Exactly the valid replies come out first, each once and
//    in order, and each damaged reply costs one false start, nothing more.
// Either way the reads are cut at fuzz-chosen points, and the overload that
// frames each read in place must agree with appending and framing, call by
// call: the same frames, the same bytes left, the same counts, and the same
// false starts reported (the bytes each looked at and why), one per count.
#include "fuzzinput.h"
#include "core/framer.h"
#include "core/protocol.h"

#include <QByteArray>

#include <vector>

using namespace ldm;

namespace {

QString hexOf(const QByteArray &bytes)
{
    return bytesToHex(bytes);
}

void checkFrame(const char *f, int length)
{
    const QByteArray frame(f, length);
    FUZZ_CHECK(length == 9 || length == 11 || length == 13, "length %d: %s", length, qPrintable(hexOf(frame)));
    FUZZ_CHECK(isFrameStart(quint8(f[0])), "%s", qPrintable(hexOf(frame)));
    FUZZ_CHECK(checksum(f + 1, length - 2) == quint8(f[length - 1]), "%s", qPrintable(hexOf(frame)));
    const quint16 reg = frameRegister(f);
    if (replyLength(reg) > 0) {
        FUZZ_CHECK(replyLength(reg) == length, "register 0x%04X: %s", reg, qPrintable(hexOf(frame)));
    } else {
        FUZZ_CHECK(isConsoleOnlyRegister(reg), "register 0x%04X: %s", reg, qPrintable(hexOf(frame)));
        // The shortest length that ends in its checksum.
        for (int shorter = 9; shorter < length; shorter += 2)
            FUZZ_CHECK(checksum(f + 1, shorter - 2) != quint8(f[shorter - 1]), "%s", qPrintable(hexOf(frame)));
    }
}

struct Framer {
    QByteArray buffer;
    FramerStats stats;
    std::vector<QByteArray> frames;
    // The same reads through the overload that frames each read where it
    // lies: it must decide exactly as appending and framing the buffer.
    QByteArray inPlaceBuffer;
    FramerStats inPlaceStats;
    std::vector<QByteArray> inPlaceFrames;
    quint64 fed = 0;
    quint64 inFrames = 0;
    // The false starts each overload reports: bytes looked at and why.
    std::vector<QByteArray> drops;
    std::vector<QByteArray> inPlaceDrops;

    static auto recorder(std::vector<QByteArray> &into)
    {
        return [&into](const char *bytes, int length, FrameDrop why) {
            FUZZ_CHECK(length == 4 || length == 9 || length == 11 || length == 13, "dropped %d bytes", length);
            FUZZ_CHECK(isFrameStart(quint8(bytes[0])), "dropped %s", qPrintable(hexOf(QByteArray(bytes, length))));
            into.push_back(QByteArray(bytes, length) + char(why));
        };
    }

    void read(const std::string &bytes)
    {
        FUZZ_CHECK(buffer.size() < LONGEST_REPLY, "%d bytes wait before a read: %s", int(buffer.size()),
                   qPrintable(hexOf(buffer)));
        buffer.append(bytes.data(), int(bytes.size()));
        fed += bytes.size();
        takeReplies(
            buffer,
            [this](const char *f, int length) {
                checkFrame(f, length);
                frames.emplace_back(f, length);
                inFrames += quint64(length);
            },
            &stats, recorder(drops));
        FUZZ_CHECK(buffer.size() < LONGEST_REPLY, "%d bytes left: %s", int(buffer.size()), qPrintable(hexOf(buffer)));
        FUZZ_CHECK(buffer.isEmpty() || isFrameStart(quint8(buffer[0])), "left: %s", qPrintable(hexOf(buffer)));
        // A kept reply that failed at 9 bytes waits for 11 and 13.
        if (keepsFailedReply(buffer))
            FUZZ_CHECK(buffer.size() < LONGEST_REPLY && isConsoleOnlyRegister(frameRegister(buffer.constData())),
                       "kept: %s", qPrintable(hexOf(buffer)));
        FUZZ_CHECK(stats.frames == frames.size(), "%llu counted, %zu handed out", stats.frames, frames.size());
        FUZZ_CHECK(stats.droppedBytes + inFrames + quint64(buffer.size()) == fed,
                   "%llu dropped + %llu in frames + %d waiting != %llu fed", stats.droppedBytes, inFrames,
                   int(buffer.size()), fed);

        takeReplies(
            inPlaceBuffer, bytes.data(), qsizetype(bytes.size()),
            [this](const char *f, int length) { inPlaceFrames.emplace_back(f, length); }, &inPlaceStats,
            recorder(inPlaceDrops));
        FUZZ_CHECK(drops.size() == stats.falseStarts, "%zu drops reported, %llu false starts", drops.size(),
                   stats.falseStarts);
        FUZZ_CHECK(inPlaceDrops == drops, "%zu drops reported in place, %zu appended", inPlaceDrops.size(),
                   drops.size());
        FUZZ_CHECK(inPlaceFrames == frames, "%zu frames in place, %zu appended", inPlaceFrames.size(), frames.size());
        FUZZ_CHECK(inPlaceBuffer == buffer, "left in place: %s, appended: %s", qPrintable(hexOf(inPlaceBuffer)),
                   qPrintable(hexOf(buffer)));
        FUZZ_CHECK(inPlaceStats.frames == stats.frames && inPlaceStats.falseStarts == stats.falseStarts
                       && inPlaceStats.droppedBytes == stats.droppedBytes,
                   "counts in place %llu/%llu/%llu, appended %llu/%llu/%llu", inPlaceStats.frames,
                   inPlaceStats.falseStarts, inPlaceStats.droppedBytes, stats.frames, stats.falseStarts,
                   stats.droppedBytes);
    }
};

// Read sizes from a small generator, so any stream can be cut anywhere.
struct Cutter {
    quint32 state;
    quint32 largest;
    Cutter(quint32 seed, quint32 max) : state(seed | 1u), largest(max) {}
    size_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return 1 + state % largest;
    }
};

void feed(Framer &framer, const std::string &stream, Cutter cutter)
{
    for (size_t pos = 0; pos < stream.size();) {
        const size_t n = std::min(cutter.next(), stream.size() - pos);
        framer.read(stream.substr(pos, n));
        pos += n;
    }
}

const quint16 decodedRegisters[] = {REG_STATUS, REG_VERSION, REG_SERIAL_NUMBER, REG_ADDRESS, REG_DISTANCE};
const quint16 allRegisters[] = {REG_STATUS, REG_VERSION,  REG_SERIAL_NUMBER, REG_ADDRESS,
                                REG_DISTANCE, REG_OFFSET, REG_LASER};

// A reply as the module sends it: console-only registers answer with one word.
QByteArray reply(FuzzInput &in, bool decodedOnly)
{
    const quint16 reg = decodedOnly ? decodedRegisters[in.number(0, 4)] : allRegisters[in.number(0, 6)];
    const int length = replyLength(reg) > 0 ? replyLength(reg) : 9;
    const quint8 header = in.flag() ? FRAME_HEADER : FRAME_HEADER_ALT;
    const int address = in.byte();
    const quint16 word = quint16(in.number(0, 0xFFFF));
    QByteArray payload;
    for (int i = 6; i < length - 1; ++i) // header, address, register, word, payload, sum
        payload.append(char(in.byte()));
    return buildReply(header, address, reg, word, payload);
}

quint8 withoutFrameStart(quint8 b)
{
    return isFrameStart(b) ? quint8(b ^ 0x01) : b;
}

// A decoded register's reply with one byte after the header changed (never the
// register, so its length stays), nothing after the header 0xAA or 0xEE.
QByteArray damaged(FuzzInput &in)
{
    QByteArray frame = reply(in, true);
    for (int i = 1; i < frame.size() - 1; ++i)
        frame[i] = char(withoutFrameStart(quint8(frame[i])));
    frame[frame.size() - 1] = char(checksum(frame.constData() + 1, frame.size() - 2));
    int pos = int(in.number(0, quint32(frame.size() - 4)));
    pos = pos == 0 ? 1 : pos + 3; // 1, or 4 .. length-1
    const quint8 old = quint8(frame[pos]);
    quint8 changed = withoutFrameStart(quint8(old ^ in.number(1, 255)));
    if (changed == old)
        changed = withoutFrameStart(quint8(old ^ 0x02));
    frame[pos] = char(changed);
    if (isFrameStart(quint8(frame[frame.size() - 1])))
        return QByteArray(); // its sum is a frame start: not one of these
    return frame;
}

void rawStream(FuzzInput &in)
{
    Framer framer;
    while (in.remaining() > 0) {
        const size_t n = in.number(1, 64);
        framer.read(in.bytes(n));
    }
}

void builtStream(FuzzInput &in)
{
    const quint32 cutSeed = in.number(0, 0xFFFFFFFFu);
    const Cutter cutter(cutSeed, in.number(1, 40));
    std::string stream;
    std::vector<QByteArray> valid;
    quint64 damagedCount = 0;
    while (in.remaining() > 0 && valid.size() + damagedCount < 64) {
        switch (in.number(0, 3)) {
        case 0:
        case 1: {
            const QByteArray r = reply(in, false);
            stream.append(r.constData(), size_t(r.size()));
            valid.push_back(r);
            break;
        }
        case 2: {
            std::string noise = in.bytes(in.number(1, 24));
            for (char &c : noise)
                c = char(withoutFrameStart(quint8(c)));
            stream += noise;
            break;
        }
        default: {
            const QByteArray d = damaged(in);
            if (!d.isEmpty()) {
                stream.append(d.constData(), size_t(d.size()));
                ++damagedCount;
            }
            break;
        }
        }
    }
    // Whatever follows the last reply cannot take it back.
    const std::string trailing = in.rest();
    stream += trailing;

    Framer framer;
    feed(framer, stream, cutter);
    FUZZ_CHECK(framer.frames.size() >= valid.size(), "%zu of %zu valid replies found", framer.frames.size(),
               valid.size());
    for (size_t i = 0; i < valid.size(); ++i)
        FUZZ_CHECK(framer.frames[i] == valid[i], "reply %zu: sent %s, found %s", i, qPrintable(hexOf(valid[i])),
                   qPrintable(hexOf(framer.frames[i])));
    if (trailing.empty()) {
        FUZZ_CHECK(framer.frames.size() == valid.size(), "%zu frames from %zu valid replies", framer.frames.size(),
                   valid.size());
        FUZZ_CHECK(framer.stats.falseStarts == damagedCount, "%llu false starts for %llu damaged replies",
                   framer.stats.falseStarts, damagedCount);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    if (in.flag())
        builtStream(in);
    else
        rawStream(in);
    return 0;
}
