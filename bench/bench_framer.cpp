// Receive framer throughput: a stream of distance replies, as the module
// sends them in continuous mode, fed to ldm::takeReplies() in reads of 1, 7,
// 13 and 64 bytes as readData() does (each read framed where it lies, the
// unfinished start of a reply kept in a buffer with 128 bytes reserved),
// beside a plain 8-bit sum over the same bytes in the same reads (the floor:
// every byte read once, the sum of every read used).
//
// Besides Google Benchmark's own output, the program ends with one summary
// line per read size that scripts/bench turns into its table:
//   framer <read> <framer ns/byte> <sum ns/byte> <framer MB/s> <replies/s>
// and one per read size for the buffer alone (BM_KeptBuffer):
//   kept <read> <ns/byte>
// (medians over the repetitions, CPU time).
#include "core/framer.h"
#include "core/protocol.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int REPLIES = 4096;

// Distance replies with distances spread over the module's range, so that
// payload bytes and checksums equal to 0xAA or 0xEE occur as on the line.
const QByteArray &replyStream()
{
    static const QByteArray stream = [] {
        std::mt19937 rng(20240601u);
        std::uniform_int_distribution<qint32> distance(30, 40000);
        std::uniform_int_distribution<int> quality(1, 0xFFFF);
        QByteArray out;
        out.reserve(REPLIES * 13);
        for (int i = 0; i < REPLIES; ++i) {
            const qint32 d = distance(rng);
            const int q = quality(rng);
            QByteArray payload;
            payload.append(char(quint32(d) >> 24)).append(char(quint32(d) >> 16));
            payload.append(char(quint32(d) >> 8)).append(char(quint32(d)));
            payload.append(char(q >> 8)).append(char(q));
            out.append(ldm::buildReply(ldm::FRAME_HEADER, 0x00, ldm::REG_DISTANCE, 0x0001, payload));
        }
        return out;
    }();
    return stream;
}

void BM_Framer(benchmark::State &state)
{
    const qsizetype read = qsizetype(state.range(0));
    const QByteArray &stream = replyStream();
    const char *const data = stream.constData();
    const qsizetype size = stream.size();

    QByteArray buffer;
    buffer.reserve(128);
    quint64 frames = 0;
    for (auto _ : state) {
        for (qsizetype off = 0; off < size; off += read) {
            const qsizetype n = qMin(read, size - off);
            ldm::takeReplies(buffer, data + off, n, [&frames](const char *frame, int length) {
                benchmark::DoNotOptimize(frame);
                benchmark::DoNotOptimize(length);
                ++frames;
            });
        }
    }
    if (frames != quint64(state.iterations()) * REPLIES || !buffer.isEmpty())
        state.SkipWithError("framer lost or invented replies");
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["replies"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_PlainSum(benchmark::State &state)
{
    const qsizetype read = qsizetype(state.range(0));
    const QByteArray &stream = replyStream();
    const char *const data = stream.constData();
    const qsizetype size = stream.size();

    for (auto _ : state) {
        quint8 sum = 0;
        for (qsizetype off = 0; off < size; off += read) {
            const qsizetype n = qMin(read, size - off);
            sum = quint8(sum + ldm::checksum(data + off, n));
            benchmark::DoNotOptimize(sum);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    state.counters["replies"] = benchmark::Counter(double(state.iterations()) * REPLIES,
                                                   benchmark::Counter::kIsRate);
}

// The buffer alone: what keeping the unfinished start of a reply across
// reads costs, with no byte looked at (the stream's replies all have 13
// bytes, so where each ends is known), through the same calls into
// QByteArray as takeReplies(): a read in which no reply ends is appended to
// what the buffer holds; otherwise the bytes after the last end replace it,
// and none left empty it (nothing to do if it is empty already). Shown
// beside the framer as the part of its cost that no framing can save.
void BM_KeptBuffer(benchmark::State &state)
{
    const qsizetype read = qsizetype(state.range(0));
    const QByteArray &stream = replyStream();
    const char *const data = stream.constData();
    const qsizetype size = stream.size();

    QByteArray buffer;
    buffer.reserve(128);
    for (auto _ : state) {
        for (qsizetype off = 0; off < size; off += read) {
            const qsizetype n = qMin(read, size - off);
            const qsizetype kept = buffer.size();
            const qsizetype left = (off + n) % 13; // bytes after the last reply end
            if (kept + n == left)
                ldm::detail::appendShort(buffer, kept, data + off, n);
            else if (kept > 0 || left > 0)
                ldm::detail::assignShort(buffer, data + off + n - left, left);
        }
    }
    if (!buffer.isEmpty())
        state.SkipWithError("bytes left in the buffer");
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// For instruction counts under callgrind (`bench_framer --passes`): the
// stream in reads of `Read` bytes, `PASSES` times, framed or summed.
constexpr int PASSES = 20;

template <int Read>
Q_NEVER_INLINE quint64 framerPasses()
{
    const QByteArray &stream = replyStream();
    QByteArray buffer;
    buffer.reserve(128);
    quint64 frames = 0;
    for (int p = 0; p < PASSES; ++p) {
        for (qsizetype off = 0; off < stream.size(); off += Read) {
            const qsizetype n = qMin<qsizetype>(Read, stream.size() - off);
            ldm::takeReplies(buffer, stream.constData() + off, n, [&frames](const char *frame, int length) {
                benchmark::DoNotOptimize(frame);
                benchmark::DoNotOptimize(length);
                ++frames;
            });
        }
    }
    return frames;
}

template <int Read>
Q_NEVER_INLINE quint64 sumPasses()
{
    const QByteArray &stream = replyStream();
    quint8 sum = 0;
    for (int p = 0; p < PASSES; ++p) {
        for (qsizetype off = 0; off < stream.size(); off += Read) {
            sum = quint8(sum + ldm::checksum(stream.constData() + off, qMin<qsizetype>(Read, stream.size() - off)));
            benchmark::DoNotOptimize(sum);
        }
    }
    return sum;
}

int runPasses()
{
    replyStream(); // built outside the counted functions
    const quint64 expected = quint64(PASSES) * REPLIES;
    bool ok = framerPasses<1>() == expected;
    ok = framerPasses<7>() == expected && ok;
    ok = framerPasses<13>() == expected && ok;
    ok = framerPasses<64>() == expected && ok;
    benchmark::DoNotOptimize(sumPasses<1>() + sumPasses<7>() + sumPasses<13>() + sumPasses<64>());
    std::printf("passes %d bytes_per_pass %lld\n", PASSES, static_cast<long long>(replyStream().size()));
    return ok ? 0 : 1;
}

// Each read size framed, summed, then kept: the framer and its floor are
// measured one right after the other, not seconds apart, so that a change in
// the machine's load between them (it is shared) weighs less on the ratio.
BENCHMARK(BM_Framer)->Arg(1);
BENCHMARK(BM_PlainSum)->Arg(1);
BENCHMARK(BM_KeptBuffer)->Arg(1);
BENCHMARK(BM_Framer)->Arg(7);
BENCHMARK(BM_PlainSum)->Arg(7);
BENCHMARK(BM_KeptBuffer)->Arg(7);
BENCHMARK(BM_Framer)->Arg(13);
BENCHMARK(BM_PlainSum)->Arg(13);
BENCHMARK(BM_KeptBuffer)->Arg(13);
BENCHMARK(BM_Framer)->Arg(64);
BENCHMARK(BM_PlainSum)->Arg(64);
BENCHMARK(BM_KeptBuffer)->Arg(64);

// Prints Google Benchmark's usual console output and keeps, per benchmark,
// the median (or the single run) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    struct Figure {
        double bytesPerSecond = 0;
        double repliesPerSecond = 0;
        bool failed = false;
    };
    std::map<std::string, Figure> figures; // "BM_Framer/13" -> figure

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single && !run.error_occurred)
                continue;
            Figure &f = figures[run.run_name.function_name + "/" + run.run_name.args];
            if (run.error_occurred) {
                f.failed = true;
                continue;
            }
            auto value = [&run](const char *name) {
                const auto it = run.counters.find(name);
                return it == run.counters.end() ? 0.0 : double(it->second);
            };
            f.bytesPerSecond = value("bytes_per_second");
            f.repliesPerSecond = value("replies");
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--passes")
        return runPasses();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n"); // the console output may end without one
    bool ok = true;
    for (const char *read : {"1", "7", "13", "64"}) {
        const auto framer = reporter.figures.find(std::string("BM_Framer/") + read);
        const auto sum = reporter.figures.find(std::string("BM_PlainSum/") + read);
        if (framer == reporter.figures.end() || sum == reporter.figures.end())
            continue; // filtered out
        if (framer->second.failed || sum->second.failed || framer->second.bytesPerSecond <= 0
            || sum->second.bytesPerSecond <= 0) {
            ok = false;
            std::printf("framer %s failed\n", read);
            continue;
        }
        std::printf("framer %s %.4f %.4f %.1f %.0f\n", read, 1e9 / framer->second.bytesPerSecond,
                    1e9 / sum->second.bytesPerSecond, framer->second.bytesPerSecond / 1e6,
                    framer->second.repliesPerSecond);
    }
    for (const char *read : {"1", "7", "13", "64"}) {
        const auto kept = reporter.figures.find(std::string("BM_KeptBuffer/") + read);
        if (kept == reporter.figures.end())
            continue;
        if (kept->second.failed || kept->second.bytesPerSecond <= 0) {
            ok = false;
            std::printf("kept %s failed\n", read);
            continue;
        }
        std::printf("kept %s %.4f\n", read, 1e9 / kept->second.bytesPerSecond);
    }
    return ok ? 0 : 1;
}
