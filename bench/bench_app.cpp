// The tool's own ldm-bench binary, measured from outside: it is started as a
// user would start it (`ldm-bench --port PTY`), on whatever display DISPLAY
// names (scripts/bench gives it a virtual X display), with appdriver
// preloaded to press Open and, for the cases that want it, to open the
// measurement window (appdriver.cpp). The simulated module on the master side
// of the pseudo-terminal runs in this process and writes distance replies at
// the line rate; the figures are the CPU time of the ldm-bench process alone.
//
//   bench_app linerate --exe LDM_BENCH --driver LIBAPPDRIVER
//                      [--window none|chart|histogram] [--seconds S] [--idle-seconds S]
//                      [--reference BARE_READER]
//
// Prints "key value" lines: cpu_share (of one core, over the S seconds after
// one second of warm-up), frames_per_s (paints of ledDistance), plot_paints_per_s
// (paints of the measurement window's chart or histogram), replies_per_s,
// xserver_cpu_share with LDM_XSERVER_PID, and for the idle seconds after the
// stream stops the same CPU share and paints.
//
// With --reference, a second program (bare_reader: the stream read and
// dropped) runs at the same time on a simulated module of its own, fed the
// same way, and reference_cpu_share is its share over the same seconds. On a
// shared or virtual machine the cost of waking a process ~150 times a second
// changes from minute to minute, and both figures move together: taken at
// the same moments, the reference says what the machine's floor was.
#include "sim/modulesimulator.h"

#include "benchsupport/benchtools.h"
#include "benchsupport/linefeed.h"
#include "benchsupport/procstats.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

long xServerPid() { return std::strtol(qgetenv("LDM_XSERVER_PID").constData(), nullptr, 10); }

// The started program, its standard input and output.
struct Child {
    pid_t pid = 0;
    int in = -1;  // we write
    int out = -1; // we read, non-blocking
    QByteArray pending;

    bool start(const QByteArray &exe, const QStringList &args, const QByteArray &preload)
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        // The debug lines go nowhere, as in the other window benchmarks.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        qputenv("LD_PRELOAD", preload);
        QList<QByteArray> argBytes{exe};
        for (const QString &a : args)
            argBytes.append(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &a : argBytes)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, exe.constData(), &actions, nullptr, argv.data(), environ);
        qunsetenv("LD_PRELOAD");
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
        return rc == 0;
    }
    // The next whole line the program printed, or an empty array.
    QByteArray line()
    {
        char buf[512];
        ssize_t n;
        while ((n = read(out, buf, sizeof buf)) > 0)
            pending.append(buf, int(n));
        const int at = pending.indexOf('\n');
        if (at < 0)
            return {};
        const QByteArray l = pending.left(at);
        pending.remove(0, at + 1);
        return l;
    }
    // Paints so far of ledDistance and of the plot, from the driver.
    bool paints(quint64 *frames, quint64 *plot)
    {
        if (write(in, "count\n", 6) != 6)
            return false;
        QByteArray l;
        if (!waitFor([&] { return !(l = line()).isEmpty(); }, 5000, 1))
            return false;
        unsigned long long f = 0, p = 0;
        if (std::sscanf(l.constData(), "paints %llu %llu", &f, &p) != 2)
            return false;
        *frames = f;
        *plot = p;
        return true;
    }
    void stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        close(in);
        close(out);
        pid = 0;
    }
};

int linerate(const QStringList &args)
{
    const QByteArray exe = option(args, "--exe").toLocal8Bit();
    const QByteArray driver = QDir(option(args, "--driver")).absolutePath().toLocal8Bit();
    const QString window = option(args, "--window", QStringLiteral("none"));
    const double seconds = option(args, "--seconds", QStringLiteral("10")).toDouble();
    const double idleSeconds = option(args, "--idle-seconds", QStringLiteral("3")).toDouble();
    const QByteArray referenceExe = option(args, "--reference").toLocal8Bit();
    if (exe.isEmpty() || driver.isEmpty())
        return 2;

    ModuleSimulator::Options options;
    options.record = false;
    ModuleSimulator sim(options);
    ModuleSimulator referenceSim(options);
    QString error;
    if (!sim.open(&error) || (!referenceExe.isEmpty() && !referenceSim.open(&error))) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(error));
        return 2;
    }
    // A settings folder of its own, so that the user's window geometry and
    // tab do not change the case.
    const QByteArray home = QDir::tempPath().toLocal8Bit() + "/ldm-bench-app-" + QByteArray::number(getpid());
    QDir().mkpath(QString::fromLocal8Bit(home));
    qputenv("XDG_CONFIG_HOME", home);
    qputenv("LDM_DRIVE_PORT", sim.slavePath().toLocal8Bit());
    qputenv("LDM_DRIVE_MEASUREMENT", window == QLatin1String("none") ? "0" : "1");
    qputenv("LDM_DRIVE_TAB", window.toLocal8Bit());
    Child child;
    if (!child.start(exe, {QStringLiteral("--port"), sim.slavePath()}, driver)) {
        std::fprintf(stderr, "cannot start %s\n", exe.constData());
        return 2;
    }
    QByteArray l;
    if (!waitFor([&] { return !(l = child.line()).isEmpty(); }, 20000, 5) || l != "ready") {
        std::fprintf(stderr, "the window did not get ready: %s\n", l.constData());
        child.stop();
        return 1;
    }
    Child reference;
    if (!referenceExe.isEmpty()) {
        QByteArray r;
        if (!reference.start(referenceExe, {QStringLiteral("--port"), referenceSim.slavePath()}, QByteArray())
            || !waitFor([&] { return !(r = reference.line()).isEmpty(); }, 20000, 5) || r != "ready") {
            std::fprintf(stderr, "the reference did not get ready: %s\n", r.constData());
            reference.stop();
            child.stop();
            return 1;
        }
    }

    const int count = int(std::lround((seconds + 1.0) * LINE_RATE));
    Pacer pacer(&sim, LINE_RATE, count);
    Pacer referencePacer(&referenceSim, LINE_RATE, count);
    pacer.begin();
    if (reference.pid > 0)
        referencePacer.begin();
    runFor(1000); // warm-up: the window fills, the chart gets its first ranges

    quint64 f0 = 0, p0 = 0, f1 = 0, p1 = 0, f2 = 0, p2 = 0;
    bool ok = child.paints(&f0, &p0);
    const int sent0 = pacer.sent.load();
    const qint64 t0 = monotonicNs();
    const double cpu0 = pidRunSeconds(child.pid);
    const double r0 = reference.pid > 0 ? pidRunSeconds(reference.pid) : 0.0;
    const double x0 = pidCpuSeconds(xServerPid());
    runFor(int(seconds * 1000));
    const qint64 t1 = monotonicNs();
    const double cpu1 = pidRunSeconds(child.pid);
    const double r1 = reference.pid > 0 ? pidRunSeconds(reference.pid) : 0.0;
    reference.stop();
    const double x1 = pidCpuSeconds(xServerPid());
    const int sent1 = pacer.sent.load();
    ok = child.paints(&f1, &p1) && ok;

    // After the stream: nothing changes, nothing should be drawn.
    waitFor([&] { return pacer.sent.load() >= count; }, 5000);
    runFor(500);
    quint64 fi = 0, pi = 0;
    ok = child.paints(&fi, &pi) && ok;
    const qint64 t2 = monotonicNs();
    const double cpu2 = pidRunSeconds(child.pid);
    runFor(int(idleSeconds * 1000));
    const qint64 t3 = monotonicNs();
    const double cpu3 = pidRunSeconds(child.pid);
    ok = child.paints(&f2, &p2) && ok;
    child.stop();
    QDir(QString::fromLocal8Bit(home)).removeRecursively();

    const double wall = double(t1 - t0) / 1e9;
    const double idle = double(t3 - t2) / 1e9;
    print("seconds", wall);
    print("replies_per_s", double(sent1 - sent0) / wall);
    print("cpu_share", (cpu1 - cpu0) / wall);
    if (!referenceExe.isEmpty())
        print("reference_cpu_share", (r1 - r0) / wall);
    print("frames_per_s", double(f1 - f0) / wall);
    print("plot_paints_per_s", double(p1 - p0) / wall);
    if (x0 >= 0 && x1 >= 0)
        print("xserver_cpu_share", (x1 - x0) / wall);
    print("idle_cpu_share", (cpu3 - cpu2) / idle);
    print("idle_frames_per_s", double(f2 - fi) / idle);
    print("idle_plot_paints_per_s", double(p2 - pi) / idle);
    if (!ok)
        std::fprintf(stderr, "the driver did not answer\n");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    if (argc >= 2 && std::strcmp(argv[1], "linerate") == 0)
        return linerate(args);
    std::fprintf(stderr, "usage: %s linerate --exe LDM_BENCH --driver LIBAPPDRIVER [--window none|chart|histogram] "
                         "[--seconds S] [--idle-seconds S]\n", argv[0]);
    return 2;
}
