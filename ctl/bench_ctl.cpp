// Throughput, losses and CPU share of ldm-ctl against the simulated module.
//
// 1. Full speed: the simulator streams continuous fast readings as fast as
//    they are taken (interval 0); `ldm-ctl measure --continuous --mode fast
//    --count N --format csv` must print exactly the N distances the simulator
//    sent first, in order. Prints readings per second and its multiple of the
//    line rate (19200 baud, 8N1: 1920 bytes/s, 147.7 replies of 13 bytes/s).
// 2. Line rate: one reading every 7 ms (142.9/s, the closest whole-millisecond
//    interval); the CPU time ldm-ctl uses in a window of steady streaming,
//    as a share of one core, and per reading, scaled to 147.7 readings/s.
//
// Usage: bench_ctl [--ctl PATH] [--count N] [--seconds S]
// PATH defaults to $LDM_CTL_BIN, then to ldm-ctl beside this program.
#include "ldmprotocol.h"
#include "modulesimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

using namespace ldm;

namespace {

// A byte takes 10 bits on the line (start, 8 data, stop) and a reply 13 bytes: 19200 / 10 / 13 =
// 147.7 replies a second.
constexpr double LINE_RATE = 19200.0 / 10.0 / 13.0;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Processes events until `done` holds or the time is up; QProcess learns of output and of the
// child's end through them. `done` is tested before the clock, so a condition that already holds
// gives true even with a time-out of 0.
template <typename Predicate>
bool spinUntil(Predicate done, qint64 timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

void spinFor(qint64 ms)
{
    QElapsedTimer t;
    t.start();
    // Time can pass between the test and the subtraction, so qMax keeps the limit at 1 ms or more.
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(qMax<qint64>(1, ms - t.elapsed())));
}

// CPU time of a running process in nanoseconds, from the scheduler's account
// (or, where that is missing, from clock ticks).
qint64 cpuNs(qint64 pid)
{
    QFile sched(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (sched.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qint64 ns = sched.readAll().split(' ').value(0).trimmed().toLongLong(&ok);
        if (ok)
            return ns;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields are counted from the last ')', since the command name before it may hold blanks;
    // index 0 is then the state, field 3, and utime, field 14, is at 11.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime, stime
    // At 100 ticks a second, for example, a tick is 10000000 ns, so this figure moves in steps of
    // 10 ms.
    return ticks * (1000000000LL / sysconf(_SC_CLK_TCK));
}

// RUSAGE_CHILDREN counts a child only after it has ended and been waited for. The difference of
// two calls is therefore a run's CPU time only if the second call follows the end of the process.
double childCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The printed distances in millimetres, in the order of the rows. An elapsed time of -1 means that
// no valid row has been seen.
struct Csv {
    QVector<qint32> distances;
    double firstElapsed = -1;
    double lastElapsed = -1;
    int statuses = 0;
    int malformed = 0;
};

// Goes by column position: elapsed time at 1, metres at 2, and at least six columns. A row with an
// empty distance is a status, and a row that does not convert is counted in `malformed` and
// dropped, so that one bad line does not end the parse.
Csv parseCsv(const QByteArray &bytes)
{
    Csv csv;
    const QList<QByteArray> lines = bytes.split('\n');
    csv.distances.reserve(lines.size());
    for (int i = 1; i < lines.size(); ++i) { // line 0 is the header
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        const QList<QByteArray> f = line.split(',');
        bool ok = false;
        const double elapsed = f.value(1).toDouble(&ok);
        if (f.size() < 6 || !ok) {
            ++csv.malformed;
            continue;
        }
        if (csv.firstElapsed < 0)
            csv.firstElapsed = elapsed;
        csv.lastElapsed = elapsed;
        if (f.value(2).isEmpty()) {
            ++csv.statuses;
            continue;
        }
        const double metres = f.value(2).toDouble(&ok);
        if (!ok) {
            ++csv.malformed;
            continue;
        }
        // Rounds rather than truncates: 1.005 * 1000 comes out just below 1005 in a double and
        // would become 1004.
        csv.distances.append(qint32(qRound64(metres * 1000.0)));
    }
    return csv;
}

QString ctlPath(const QStringList &args)
{
    const int at = args.indexOf(QStringLiteral("--ctl"));
    // --ctl as the last word gives an empty path, which main() refuses as not executable.
    if (at >= 0)
        return args.value(at + 1);
    const QString env = qEnvironmentVariable("LDM_CTL_BIN");
    if (!env.isEmpty())
        return env;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ldm-ctl"));
}

qint64 intArg(const QStringList &args, const QString &name, qint64 fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 ? args.value(at + 1).toLongLong() : fallback;
}

} // namespace

// Runs both parts and gathers their verdicts in `failed`, so a failure in the first still lets the
// second print its figures. Exits with 0 when both pass, 1 when one fails or cannot be set up, and
// 2 when there is no ldm-ctl to run.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString ctl = ctlPath(args);
    const int count = int(intArg(args, QStringLiteral("--count"), 100000));
    const int seconds = int(intArg(args, QStringLiteral("--seconds"), 20));
    if (!QFileInfo(ctl).isExecutable()) {
        std::fprintf(stderr, "bench_ctl: no ldm-ctl at %s (--ctl PATH)\n", qPrintable(ctl));
        return 2;
    }
    bool failed = false;

    out() << "ldm-ctl against the simulated module (Qt " << qVersion() << ")\n"
          << "line rate 19200 baud 8N1 = " << QString::number(LINE_RATE, 'f', 1) << " replies/s of 13 bytes\n\n";

    // ---- 1. full speed --------------------------------------------------------
    {
        ModuleSimulator::Options o;
        o.intervalFastMs = 0;
        o.signalQuality = 300;
        ModuleSimulator sim(o);
        QString error;
        if (!sim.open(&error)) {
            std::fprintf(stderr, "bench_ctl: %s\n", qPrintable(error));
            return 1;
        }
        // Distinct consecutive distances, so that a lost reading shows as a gap.
        QVector<qint32> sequence;
        for (qint32 mm = 100; mm < 30100; ++mm)
            sequence.append(mm);
        sim.setDistanceSequence(sequence, true);

        QProcess proc;
        proc.setProcessChannelMode(QProcess::SeparateChannels);
        const double cpuBefore = childCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        proc.start(ctl, {QStringLiteral("-p"), sim.slavePath(), QStringLiteral("measure"), QStringLiteral("--continuous"),
                         QStringLiteral("--mode"), QStringLiteral("fast"), QStringLiteral("--count"),
                         QString::number(count), QStringLiteral("--format"), QStringLiteral("csv")});
        QByteArray stdoutBytes;
        // No event is processed between start() and this line, so no signal is missed.
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [&] { stdoutBytes += proc.readAllStandardOutput(); });
        const bool done = spinUntil([&] { return proc.state() == QProcess::NotRunning; }, 600000);
        // Picks up what was still buffered when the process ended.
        stdoutBytes += proc.readAllStandardOutput();
        const qint64 wallMs = wall.elapsed();
        const double cpu = childCpuSeconds() - cpuBefore;
        // Let the exit byte reach the simulator.
        spinUntil([&] { return sim.received().endsWith(char(CMD_EXIT_CONTINUOUS)); }, 2000);

        const Csv csv = parseCsv(stdoutBytes);
        const QVector<qint32> sent = sim.sentDistances();
        // Walk the sent distances alongside the printed ones: every sent one
        // skipped before the last printed one is lost.
        int lost = 0, i = 0, j = 0;
        // With 100, 101, 102 sent and 100, 102 printed, 101 is passed over and counted, so `lost`
        // is 1. The walk ends with the last printed reading, and what was sent after it is not a
        // loss. A printed value that was never sent holds `i` in place until `j` runs out.
        for (; i < csv.distances.size() && j < sent.size(); ++j) {
            if (sent.at(j) == csv.distances.at(i))
                ++i;
            else
                ++lost;
        }
        const int unmatched = csv.distances.size() - i; // printed but never sent
        const double span = csv.lastElapsed - csv.firstElapsed;
        // n readings have n - 1 gaps between them: 3 readings over 2 s are 1 per second. Without
        // rows both times are -1, the span is 0 and so is the rate.
        const double rate = span > 0 ? double(csv.distances.size() - 1) / span : 0.0;

        out() << "1. measure --continuous --mode fast --count " << count << ", simulator interval 0\n"
              << "   exit status " << (done ? proc.exitCode() : -1) << ", readings printed "
              << csv.distances.size() << " (statuses " << csv.statuses << ", malformed " << csv.malformed
              << "), sent before the exit byte " << sent.size() << "\n"
              << "   lost " << lost << ", printed but not sent " << unmatched << "\n"
              << "   " << QString::number(rate, 'f', 0) << " readings/s over " << QString::number(span, 'f', 2)
              << " s = " << QString::number(rate / LINE_RATE, 'f', 0) << " x line rate\n"
              << "   whole run " << wallMs << " ms wall, " << QString::number(cpu, 'f', 2)
              << " s CPU (start-up included)\n\n";
        out().flush();
        // The speed is printed but not judged; only completeness and order decide.
        if (!done || proc.exitCode() != 0 || csv.distances.size() != count || lost != 0 || unmatched != 0
            || csv.malformed != 0)
            failed = true;
    }

    // ---- 2. line rate ----------------------------------------------------------
    {
        ModuleSimulator::Options o;
        o.intervalFastMs = 7;
        o.signalQuality = 300;
        o.record = false;
        ModuleSimulator sim(o);
        QString error;
        if (!sim.open(&error)) {
            std::fprintf(stderr, "bench_ctl: %s\n", qPrintable(error));
            return 1;
        }
        QProcess proc;
        QByteArray stdoutBytes;
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [&] { stdoutBytes += proc.readAllStandardOutput(); });
        const int warmUpMs = 2000;
        // The four extra seconds cover the warm-up of 2 s and leave about 2 s after the window, so
        // ldm-ctl still streams when cpu1 is read: by default 24 s, with the window from 2 to 22.
        proc.start(ctl, {QStringLiteral("-p"), sim.slavePath(), QStringLiteral("measure"), QStringLiteral("--continuous"),
                         QStringLiteral("--mode"), QStringLiteral("fast"), QStringLiteral("--duration"),
                         QString::number(seconds + 4), QStringLiteral("--format"), QStringLiteral("csv")});
        if (!proc.waitForStarted(5000)) {
            std::fprintf(stderr, "bench_ctl: cannot start %s\n", qPrintable(ctl));
            return 1;
        }
        spinFor(warmUpMs);
        const qint64 pid = qint64(proc.processId());
        // The CPU time and the reply count are read together here and again at the end, so that
        // both differences cover the same stretch.
        const qint64 cpu0 = cpuNs(pid);
        const quint64 replies0 = sim.counters().repliesSent;
        QElapsedTimer window;
        window.start();
        spinFor(qint64(seconds) * 1000);
        const qint64 cpu1 = cpuNs(pid);
        const quint64 replies1 = sim.counters().repliesSent;
        const double windowS = double(window.elapsed()) / 1000.0;
        // The exit code is valid only once the process has ended.
        spinUntil([&] { return proc.state() == QProcess::NotRunning; }, 20000);

        const double cpuS = double(cpu1 - cpu0) / 1e9;
        const double readings = double(replies1 - replies0);
        const double rate = readings / windowS;
        const double share = 100.0 * cpuS / windowS;
        const double perReadingUs = readings > 0 ? cpuS * 1e6 / readings : 0.0;
        // For example, 50 us per reading times 147.7 readings is 7385 us in each second, or 0.74 %
        // of a core.
        const double atLineRate = perReadingUs * LINE_RATE / 1e4; // per cent of a core

        out() << "2. measure --continuous --mode fast, simulator interval 7 ms, " << seconds
              << " s window after " << warmUpMs / 1000 << " s\n"
              << "   " << QString::number(rate, 'f', 1) << " readings/s ("
              << QString::number(rate / LINE_RATE, 'f', 2) << " x line rate), CPU "
              << QString::number(cpuS * 1000.0, 'f', 1) << " ms = " << QString::number(share, 'f', 2)
              << " % of a core\n"
              << "   " << QString::number(perReadingUs, 'f', 1) << " us CPU per reading = "
              << QString::number(atLineRate, 'f', 2) << " % of a core at " << QString::number(LINE_RATE, 'f', 1)
              << " readings/s (target <= 1 %)\n"
              << "   exit status " << proc.exitCode() << "\n";
        out().flush();
        // cpuNs() gives -1 when /proc cannot be read. The target is held against the figure scaled
        // to the line rate, not against `share`.
        if (cpu0 < 0 || cpu1 < 0 || proc.exitCode() != 0 || atLineRate > 1.0)
            failed = true;
    }
    return failed ? 1 : 0;
}
