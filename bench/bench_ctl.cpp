// Throughput, losses and CPU share of ldm-ctl against the simulated module.
//
// 1. Full speed: the simulator streams continuous fast readings as fast as
//    they are taken (interval 0); `ldm-ctl measure --continuous --mode fast
//    --count N --format csv` must print exactly the N distances the simulator
//    sent first, in order. Prints readings per second and its multiple of the
//    line rate (19200 baud, 8N1: 1920 bytes/s, 147.7 replies of 13 bytes/s).
// 2. Line rate: one reading every 7 ms (at most 142.9/s, the closest
//    whole-millisecond interval); the CPU time ldm-ctl uses in a window of
//    steady streaming, as a share of one core, and per reading, scaled to
//    147.7 readings/s, and how often it was put on a CPU per reading (its
//    wake-ups, preemptions included). A bare poll/read/write loop on the
//    same terminal is measured alike, as the floor this machine sets, and
//    at the same time: each window runs both (and --baseline, another
//    ldm-ctl to compare with, when given) side by side, each on a simulator
//    of its own, so that the load of the machine's other users, which moves
//    these figures by tens of per cent from one minute to the next, weighs
//    on them alike. Per window and the median of --rounds windows.
//
// 3. A bus of modules (--bus: only this part): `ldm-ctl scan` of all 127
//    addresses with three modules on the line (the default 20 ms per address
//    and --retries 2, and --retries 0), and `measure --address 1,...,N
//    --mode fast` polling 1, 2, 4 and 8 modules in turn: readings per second
//    per module beside the wire's limit, which is the request (9 bytes) and
//    the reply (13 bytes) at 19200 baud, 10 bits a byte, plus the fast
//    measuring time (100 ms), once per module in turn.
//
// Usage: bench_ctl [--ctl PATH] [--baseline PATH] [--count N] [--seconds S] [--rounds R] [--bus]
// PATH defaults to $LDM_CTL_BIN, then to ldm-ctl beside this program.
#include "core/protocol.h"
#include "sim/modulesimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

using namespace ldm;

namespace {

constexpr double LINE_RATE = 19200.0 / 10.0 / 13.0;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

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
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(qMax<qint64>(1, ms - t.elapsed())));
}

// CPU time of a running process in nanoseconds and how many times it was
// put on a CPU, from the scheduler's account (or, where that is missing, the
// time from clock ticks and no count: -1).
struct CpuAccount {
    qint64 ns = -1;
    qint64 timeslices = -1;
};

CpuAccount cpuAccount(qint64 pid)
{
    QFile sched(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (sched.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = sched.readAll().trimmed().split(' ');
        bool ok = false, counted = false;
        const qint64 ns = fields.value(0).toLongLong(&ok);
        const qint64 timeslices = fields.value(2).toLongLong(&counted);
        if (ok)
            return {ns, counted ? timeslices : -1};
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime, stime
    return {ticks * (1000000000LL / sysconf(_SC_CLK_TCK)), -1};
}

double childCpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Csv {
    QVector<qint32> distances;
    double firstElapsed = -1;
    double lastElapsed = -1;
    int statuses = 0;
    int malformed = 0;
};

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
        csv.distances.append(qint32(qRound64(metres * 1000.0)));
    }
    return csv;
}

QString ctlPath(const QStringList &args)
{
    const int at = args.indexOf(QStringLiteral("--ctl"));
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

QString stringArg(const QStringList &args, const QString &name)
{
    const int at = args.indexOf(name);
    return at >= 0 ? args.value(at + 1) : QString();
}

struct LineRate {
    bool ok = false;
    double rate = 0;              // readings per second
    double cpuMs = 0;             // CPU time in the window
    double windowS = 0;
    double usPerReading = 0;
    double sharePerCent = 0;      // of one core, at the rate measured
    double sharePerCentAtLineRate = 0;
    double wakeupsPerReading = -1; // -1: not known

    QString describe() const
    {
        if (!ok)
            return QStringLiteral("failed");
        QString wakeups;
        if (wakeupsPerReading >= 0)
            wakeups = QStringLiteral("; %1 wake-ups per reading").arg(wakeupsPerReading, 0, 'f', 2);
        return QStringLiteral("%1 readings/s (%2 x line rate), CPU %3 ms in %4 s = %5 % of a core; %6 us per "
                              "reading = %7 % at %8/s%9")
            .arg(rate, 0, 'f', 1)
            .arg(rate / LINE_RATE, 0, 'f', 2)
            .arg(cpuMs, 0, 'f', 1)
            .arg(windowS, 0, 'f', 1)
            .arg(sharePerCent, 0, 'f', 2)
            .arg(usPerReading, 0, 'f', 1)
            .arg(sharePerCentAtLineRate, 0, 'f', 2)
            .arg(LINE_RATE, 0, 'f', 1)
            .arg(wakeups);
    }
};

LineRate median(QVector<LineRate> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const LineRate &a, const LineRate &b) { return a.usPerReading < b.usPerReading; });
    return runs.isEmpty() ? LineRate() : runs.at(runs.size() / 2);
}

// A program streaming at line rate: `args`, and the terminal either after
// -p before them (`portOption`) or as the last argument.
struct Streamer {
    QString name;
    QString program;
    QStringList args;
    bool portOption = true;
};

// Runs every streamer at once, each against a simulator of its own sending a
// reading every 7 ms, and takes their CPU times over the same window of
// steady streaming: whatever else the machine does then weighs on all of
// them alike, and their figures can be compared window by window.
QVector<LineRate> lineRates(const QVector<Streamer> &streamers, int seconds)
{
    const int n = streamers.size();
    QVector<LineRate> results(n);
    std::vector<std::unique_ptr<ModuleSimulator>> sims;
    std::vector<std::unique_ptr<QProcess>> procs;
    for (const Streamer &s : streamers) {
        ModuleSimulator::Options o;
        o.intervalFastMs = 7;
        o.signalQuality = 300;
        o.record = false;
        sims.push_back(std::make_unique<ModuleSimulator>(o));
        QString error;
        if (!sims.back()->open(&error)) {
            std::fprintf(stderr, "bench_ctl: %s\n", qPrintable(error));
            return results;
        }
        const QString path = sims.back()->slavePath();
        procs.push_back(std::make_unique<QProcess>());
        QProcess &proc = *procs.back();
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.start(s.program, (s.portOption ? QStringList{QStringLiteral("-p"), path} : QStringList()) + s.args
                                  + (s.portOption ? QStringList() : QStringList{path}));
        if (!proc.waitForStarted(5000)) {
            std::fprintf(stderr, "bench_ctl: cannot start %s\n", qPrintable(s.program));
            return results;
        }
    }
    spinFor(2000);
    QVector<CpuAccount> cpu0(n);
    QVector<quint64> replies0(n);
    for (int i = 0; i < n; ++i) {
        cpu0[i] = cpuAccount(qint64(procs[i]->processId()));
        replies0[i] = sims[i]->counters().repliesSent;
    }
    QElapsedTimer window;
    window.start();
    spinFor(qint64(seconds) * 1000);
    QVector<CpuAccount> cpu1(n);
    QVector<quint64> replies1(n);
    for (int i = 0; i < n; ++i) {
        cpu1[i] = cpuAccount(qint64(procs[i]->processId()));
        replies1[i] = sims[i]->counters().repliesSent;
    }
    const double windowS = double(window.elapsed()) / 1000.0;
    for (auto &proc : procs)
        ::kill(pid_t(proc->processId()), SIGINT);
    spinUntil([&] {
        return std::all_of(procs.begin(), procs.end(),
                           [](const auto &proc) { return proc->state() == QProcess::NotRunning; });
    }, 10000);

    for (int i = 0; i < n; ++i) {
        LineRate &result = results[i];
        const double readings = double(replies1[i] - replies0[i]);
        result.windowS = windowS;
        result.ok = cpu0[i].ns >= 0 && cpu1[i].ns >= 0 && readings > 0
            && procs[i]->exitStatus() == QProcess::NormalExit;
        result.cpuMs = double(cpu1[i].ns - cpu0[i].ns) / 1e6;
        result.rate = readings / windowS;
        result.sharePerCent = result.cpuMs / 10.0 / windowS;
        result.usPerReading = readings > 0 ? result.cpuMs * 1000.0 / readings : 0.0;
        result.sharePerCentAtLineRate = result.usPerReading * LINE_RATE / 1e4;
        if (cpu0[i].timeslices >= 0 && cpu1[i].timeslices >= cpu0[i].timeslices && readings > 0)
            result.wakeupsPerReading = double(cpu1[i].timeslices - cpu0[i].timeslices) / readings;
    }
    return results;
}

// The reference reader: raw terminal, continuous fast measuring, then one
// poll, one read and one write to /dev/null per wake-up until a signal.
volatile sig_atomic_t referenceStop = 0;

int reference(const char *path)
{
    const int fd = ::open(path, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return 3;
    termios tio;
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    struct sigaction sa = {};
    sa.sa_handler = [](int) { referenceStop = 1; };
    ::sigaction(SIGINT, &sa, nullptr);
    QByteArray request;
    buildFrame(request, 0, REG_MEASURE, quint16(0x0001), quint16(ContinuousFast));
    if (::write(fd, request.constData(), size_t(request.size())) != request.size())
        return 3;
    const int sink = ::open("/dev/null", O_WRONLY);
    char buffer[4096];
    while (!referenceStop) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0 && ::write(sink, buffer, size_t(n)) < 0)
            break;
    }
    const char exitByte = char(CMD_EXIT_CONTINUOUS);
    return ::write(fd, &exitByte, 1) == 1 ? 0 : 3;
}

// ---- 3. a bus of modules ------------------------------------------------------

struct CtlResult {
    bool done = false;
    int exitCode = -1;
    qint64 wallMs = 0;
    QByteArray out;
    QByteArray err;
};

CtlResult runAgainst(ModuleSimulator &sim, const QString &ctl, const QStringList &args)
{
    CtlResult r;
    QProcess proc;
    QElapsedTimer wall;
    wall.start();
    proc.start(ctl, QStringList{QStringLiteral("-p"), sim.slavePath()} + args);
    QObject::connect(&proc, &QProcess::readyReadStandardOutput, [&] { r.out += proc.readAllStandardOutput(); });
    r.done = spinUntil([&] { return proc.state() == QProcess::NotRunning; }, 600000);
    r.wallMs = wall.elapsed();
    r.out += proc.readAllStandardOutput();
    r.err = proc.readAllStandardError();
    r.exitCode = r.done ? proc.exitCode() : -1;
    return r;
}

ModuleSimulator::Options busOptions(int modules)
{
    ModuleSimulator::Options o;
    o.signalQuality = 300;
    for (int i = 0; i < modules; ++i) {
        SimBusModule m;
        m.address = i + 1;
        m.distanceMm = 1000 + 100 * i;
        o.bus.append(m);
    }
    return o;
}

bool busFigures(const QString &ctl)
{
    bool failed = false;
    out() << "3. a bus of modules\n";
    for (const int retries : {2, 0}) {
        ModuleSimulator sim(busOptions(3));
        if (!sim.open())
            return false;
        const CtlResult r = runAgainst(sim, ctl, {QStringLiteral("scan"), QStringLiteral("--retries"),
                                                  QString::number(retries), QStringLiteral("-f"), QStringLiteral("csv")});
        const int rows = r.out.count('\n') - 1;
        out() << "   scan of 127 addresses, 3 modules, --retries " << retries << ": "
              << QString::number(double(r.wallMs) / 1000.0, 'f', 2) << " s wall (exit status " << r.exitCode
              << ", " << rows << " modules listed)\n";
        out().flush();
        failed |= r.exitCode != 0 || rows != 3;
    }

    constexpr int perModule = 20;
    const double wireMs = (9 + 13) * 10.0 * 1000.0 / 19200.0;
    const double cycleMs = wireMs + 100.0;
    for (const int modules : {1, 2, 4, 8}) {
        ModuleSimulator sim(busOptions(modules));
        if (!sim.open())
            return false;
        QStringList addresses;
        for (int i = 1; i <= modules; ++i)
            addresses << QString::number(i);
        const CtlResult r = runAgainst(sim, ctl, {QStringLiteral("measure"), QStringLiteral("--address"),
                                                  addresses.join(QLatin1Char(',')), QStringLiteral("--mode"),
                                                  QStringLiteral("fast"), QStringLiteral("--count"),
                                                  QString::number(perModule), QStringLiteral("-f"), QStringLiteral("csv")});
        // Per module: readings over the time between its first and last.
        QMap<QString, QVector<double>> times;
        const QList<QByteArray> lines = r.out.split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines.at(i).trimmed().split(',');
            if (f.size() < 4)
                continue;
            const QString address = modules > 1 ? QString::fromLatin1(f.at(0)) : QStringLiteral("0x01");
            times[address].append(f.at(modules > 1 ? 2 : 1).toDouble());
        }
        double slowest = 1e9, fastest = 0;
        int readings = 0;
        for (const QVector<double> &t : std::as_const(times)) {
            readings += t.size();
            if (t.size() < 2)
                continue;
            const double rate = double(t.size() - 1) / (t.constLast() - t.constFirst());
            slowest = std::min(slowest, rate);
            fastest = std::max(fastest, rate);
        }
        const double limit = 1000.0 / (cycleMs * modules);
        out() << "   polling " << modules << (modules == 1 ? " module" : " modules") << ", fast, " << perModule
              << " readings each: " << QString::number(slowest, 'f', 2) << " to " << QString::number(fastest, 'f', 2)
              << " readings/s per module; wire limit " << QString::number(limit, 'f', 2) << " (= "
              << QString::number(100.0 * slowest / limit, 'f', 0) << " %), " << QString::number(slowest * modules, 'f', 1)
              << " readings/s in all (exit status " << r.exitCode << ", " << readings << " readings)\n";
        out().flush();
        failed |= r.exitCode != 0 || readings != perModule * modules;
    }
    out() << "   wire limit: (9 + 13 bytes) x 10 bits / 19200 baud = " << QString::number(wireMs, 'f', 2)
          << " ms + 100 ms fast measuring = " << QString::number(cycleMs, 'f', 2) << " ms per reading, in turn\n";
    return !failed;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--reference") == 0)
        return reference(argv[2]);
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
    if (args.contains(QStringLiteral("--bus")))
        return busFigures(ctl) ? 0 : 1;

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
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [&] { stdoutBytes += proc.readAllStandardOutput(); });
        const bool done = spinUntil([&] { return proc.state() == QProcess::NotRunning; }, 600000);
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
        for (; i < csv.distances.size() && j < sent.size(); ++j) {
            if (sent.at(j) == csv.distances.at(i))
                ++i;
            else
                ++lost;
        }
        const int unmatched = csv.distances.size() - i; // printed but never sent
        const double span = csv.lastElapsed - csv.firstElapsed;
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
        if (!done || proc.exitCode() != 0 || csv.distances.size() != count || lost != 0 || unmatched != 0
            || csv.malformed != 0)
            failed = true;
    }

    // ---- 2. line rate ----------------------------------------------------------
    {
        const int rounds = int(intArg(args, QStringLiteral("--rounds"), 5));
        const QStringList measure = {QStringLiteral("measure"), QStringLiteral("--continuous"), QStringLiteral("--mode"),
                                     QStringLiteral("fast"), QStringLiteral("--format"), QStringLiteral("csv")};
        QVector<Streamer> streamers = {
            {QStringLiteral("ldm-ctl"), ctl, measure, true},
            {QStringLiteral("reference"), QCoreApplication::applicationFilePath(), {QStringLiteral("--reference")},
             false},
        };
        const QString baseline = stringArg(args, QStringLiteral("--baseline"));
        if (!baseline.isEmpty())
            streamers.append({QStringLiteral("baseline"), baseline, measure, true});

        out() << "2. measure --continuous --mode fast --format csv, simulator interval 7 ms; " << rounds
              << " windows of " << seconds << " s after 2 s,\n"
              << "   " << (streamers.size() == 2 ? "both" : "all") << " programs at once, each on a simulator of its own\n";
        QVector<QVector<LineRate>> runs(streamers.size());
        QVector<double> ratios, baselineRatios;
        for (int round = 0; round < rounds; ++round) {
            const QVector<LineRate> window = lineRates(streamers, seconds);
            out() << "   window " << (round + 1) << ":";
            for (int i = 0; i < streamers.size(); ++i) {
                runs[i].append(window.at(i));
                out() << " " << streamers.at(i).name << " " << QString::number(window.at(i).usPerReading, 'f', 1)
                      << " us";
            }
            out() << " per reading\n";
            out().flush();
            if (window.at(0).ok && window.at(1).ok)
                ratios.append(window.at(0).usPerReading / qMax(1e-9, window.at(1).usPerReading));
            if (streamers.size() > 2 && window.at(0).ok && window.at(2).ok)
                baselineRatios.append(window.at(0).usPerReading / qMax(1e-9, window.at(2).usPerReading));
        }
        auto medianOf = [](QVector<double> v) {
            std::sort(v.begin(), v.end());
            return v.isEmpty() ? 0.0 : v.at(v.size() / 2);
        };
        auto spread = [&](const QVector<double> &v) {
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            return v.isEmpty() ? QString()
                               : QStringLiteral("median %1 (%2-%3)")
                                     .arg(medianOf(v), 0, 'f', 2)
                                     .arg(*lo, 0, 'f', 2)
                                     .arg(*hi, 0, 'f', 2);
        };
        const LineRate c = median(runs.at(0));
        out() << "   median:\n";
        for (int i = 0; i < streamers.size(); ++i)
            out() << "   " << QString(streamers.at(i).name + QLatin1Char(':')).leftJustified(11) << median(runs.at(i)).describe()
                  << "\n";
        out() << "   (reference: a bare poll/read/write loop on the same terminal, the floor of one wake-up per\n"
              << "   reading on this machine)\n"
              << "   ldm-ctl / reference, window by window: " << spread(ratios) << "\n";
        if (!baselineRatios.isEmpty())
            out() << "   ldm-ctl / baseline, window by window: " << spread(baselineRatios) << "\n";
        out() << "   target <= 1 % of a core at line rate: " << (c.sharePerCentAtLineRate <= 1.0 ? "met" : "not met")
              << "\n";
        out().flush();
        if (!c.ok || c.sharePerCentAtLineRate > 1.0)
            failed = true;
    }
    return failed ? 1 : 0;
}
