// The real window against the simulated module on a pseudo-terminal, under
// whatever platform QT_QPA_PLATFORM names (xcb on a virtual X display, or
// offscreen). The simulator runs on a thread of its own, so the window's
// thread is what it would be in the tool; the CPU figures are the process's
// CPU time minus the simulator thread's.
//
//   bench_window throughput [--seconds S] [--feed module|bulk]
//       replies streamed as fast as the window takes them: by the simulated
//       module in continuous fast mode with a zero interval (one reply to a
//       write), or 64 replies to a write
//   bench_window linerate [--seconds S] [--rate R]
//       replies at exactly the line rate (or R a second): CPU share
//   bench_window latency [--count N]
//       last byte written on the master side -> ledDistance shows the reply
//   bench_window console [--lines A,B,C] [--limit L] [--sample N] [--rounds R] [--frames F]
//       cost of one console line after A, B, C lines, in bursts and alone in
//       its frame, the console keeping at most L lines (default: the most a
//       user may choose); memory per line while it grows, and at the end
//   bench_window startup --exe P --exe Q [--runs N]
//       start-up of programs that link startupprobe.cpp, interleaved
//   bench_window longrun [--readings N] [--every M] [--record PATH]
//       an unattended run: the module streams N replies (continuous fast,
//       zero interval: as fast as the window takes them) with the window
//       recording to a file and the measurement window open on its chart.
//       At every M replies: resident memory and the replies per second
//       since the last mark. At the end: the time from a click on Exit
//       continuous to its frame on the wire, the growth of memory per
//       million replies over the second half, the last M's rate over the
//       first M's, and whether the recording holds every reading.
//
// Every mode prints "key value" lines on standard output (scripts/bench
// reads them) and exits non-zero when a check fails: a reply lost, shown out
// of order, or missing from the console. The window's debug lines go to
// standard error, as in the tool; redirect it as the case to be measured
// requires. LDM_XSERVER_PID adds the X server's CPU share. Diagnostics:
// LDM_BENCH_THREADS=1 prints the CPU share of every thread,
// LDM_BENCH_PAINTS=1 the paint events of every widget with their regions;
// LDM_BENCH_NOPAINT=1 disables the window's painting and
// LDM_BENCH_DROPDEBUG=1 swallows the debug lines, to see what they cost.
#include "gui/consolelog.h"
#include "gui/mainwindow.h"
#include "sim/modulesimulator.h"
#include "support/windowtestaccess.h"

#include "benchsupport/benchtools.h"
#include "benchsupport/linefeed.h"
#include "benchsupport/procstats.h"
#include "benchsupport/simthread.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QSemaphore>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

using namespace ldm;

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double rank = p / 100.0 * double(v.size() - 1);
    const size_t lo = size_t(std::floor(rank));
    const size_t hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (v[hi] - v[lo]) * (rank - double(lo));
}

// The window, connected to the simulator, with the checks on what it shows.
class Session
{
public:
    explicit Session(const ModuleSimulator::Options &options) : simThread(options) {}

    bool open()
    {
        if (!simThread.startAndWait()) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(simThread.error));
            return false;
        }
        window.reset(new MainWindow);
        access.reset(new MainWindowTestAccess(*window));
        ui = access->ui();
        window->setExtraPorts({simThread.path});
        window->show();
        if (!waitFor([this] { return window->isVisible() && window->windowHandle()
                                     && window->windowHandle()->isExposed(); },
                     5000)) {
            std::fprintf(stderr, "window not shown\n");
            return false;
        }
        // A failed open shows a modal box: report its text and give up
        // rather than wait for someone to press OK.
        QString failure;
        QTimer boxWatch;
        QObject::connect(&boxWatch, &QTimer::timeout, [&failure] {
            if (auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                failure = box->text();
                box->reject();
            }
        });
        boxWatch.start(20);
        ui->btnOpen->click();
        boxWatch.stop();
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "open failed: %s\n", qPrintable(failure));
            return false;
        }
        if (!waitFor([this] { return ui->ledAddressHex->text() == QLatin1String("00"); }, 5000)) {
            std::fprintf(stderr, "no address answer\n");
            return false;
        }
        linesAtStart = ui->txtConsole->document()->blockCount();
        if (qEnvironmentVariableIsSet("LDM_BENCH_NOPAINT")) // experiment: what painting costs
            window->setUpdatesEnabled(false);
        QObject::connect(ui->ledDistance, &QLineEdit::textChanged, [this](const QString &text) {
            const qint32 expected = sequenceDistance(received);
            if (text != distanceText(expected))
                ++outOfOrder;
            if (stamps)
                stamps->push_back(monotonicNs());
            ++received;
        });
        return true;
    }

    quint64 repliesSent()
    {
        quint64 n = 0;
        simThread.call([this, &n] { n = simThread.sim->counters().repliesSent; });
        return n;
    }

    // Console lines of distance replies, checked against the sequence.
    bool checkConsole(quint64 expected, QString *why)
    {
        QTextDocument *doc = ui->txtConsole->document();
        quint64 k = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            const QString line = b.text();
            if (QStringView(line).mid(11, 23) != QLatin1String("<- 0xAA 0x00 0x00 0x22 "))
                continue;
            const QString hex = line.mid(11 + 3, 13 * 5 - 1);
            const QByteArray bytes = QByteArray::fromHex(hex.toLatin1().replace("0x", "").replace(' ', ""));
            const qint32 mm = qint32((quint32(quint8(bytes[6])) << 24) | (quint32(quint8(bytes[7])) << 16)
                                     | (quint32(quint8(bytes[8])) << 8) | quint32(quint8(bytes[9])));
            if (mm != sequenceDistance(k)) {
                *why = QStringLiteral("console line %1 shows %2 mm, expected %3").arg(k).arg(mm).arg(sequenceDistance(k));
                return false;
            }
            ++k;
        }
        if (k != expected) {
            *why = QStringLiteral("console holds %1 reply lines, expected %2").arg(k).arg(expected);
            return false;
        }
        return true;
    }

    SimThread simThread;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindowTestAccess> access;
    MainWindowForm *ui = nullptr;
    quint64 received = 0;
    quint64 outOfOrder = 0;
    int linesAtStart = 0;
    std::vector<qint64> *stamps = nullptr;
};

long xServerPid() { return std::strtol(qgetenv("LDM_XSERVER_PID").constData(), nullptr, 10); }

// ---- throughput ------------------------------------------------------------------

// Writes distance replies 64 to a write, the next batch as soon as the
// terminal has taken the last one: a feed that is never the bottleneck.
class BulkFeeder : public QObject
{
public:
    explicit BulkFeeder(ModuleSimulator *module) : sim(module)
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] { pump(); });
    }
    void start()
    {
        running = true;
        timer.start(0);
    }
    void stop()
    {
        running = false;
        timer.stop();
    }
    std::atomic<quint64> sent{0};

private:
    void pump()
    {
        if (!running)
            return;
        if (sim->pendingOutput() > 0) {
            timer.start(1); // the terminal is full; the window reads it empty
            return;
        }
        QByteArray batch;
        batch.reserve(64 * 13);
        const quint64 first = sent.load();
        for (quint64 k = first; k < first + 64; ++k)
            batch += distanceReply(sequenceDistance(k), quint16(300 + k % 1000));
        sim->sendRaw(batch);
        sent.store(first + 64);
        timer.start(0);
    }

    ModuleSimulator *sim;
    QTimer timer;
    bool running = false;
};

// The module in continuous fast mode with a zero interval: the next reply
// as soon as the window has taken the last.
ModuleSimulator::Options asFastAsTaken()
{
    ModuleSimulator::Options options;
    options.intervalFastMs = 0;
    options.record = false;
    options.timeScale = 1.0;
    return options;
}

// The module measures the known sequence of distances, over and over, so
// that every reply can be checked against the one sent.
void measureTheSequence(Session &s)
{
    QVector<qint32> sequence;
    sequence.reserve(SEQUENCE_LENGTH);
    for (int k = 0; k < SEQUENCE_LENGTH; ++k)
        sequence.append(sequenceDistance(quint64(k)));
    s.simThread.call([&s, &sequence] { s.simThread.sim->setDistanceSequence(sequence, true); });
}

// Waits until the module has stopped streaming, has nothing left to send and
// the window has taken every reply sent (`sent` and `taken` count from the
// same start); false when that takes longer than `timeoutMs`.
bool streamDrained(Session &s, const std::function<quint64()> &sent, const std::function<quint64()> &taken,
                   int timeoutMs)
{
    return waitFor(
        [&] {
            bool streaming = true;
            qint64 pending = 1;
            s.simThread.call([&] {
                streaming = s.simThread.sim->isContinuous();
                pending = s.simThread.sim->pendingOutput();
            });
            return !streaming && pending == 0 && taken() == sent();
        },
        timeoutMs, 50);
}

int throughput(const QStringList &args)
{
    const double seconds = option(args, "--seconds", QStringLiteral("5")).toDouble();
    // module: the simulator's continuous fast mode with a zero interval, one
    // reply to a write; bulk: 64 replies to a write (BulkFeeder).
    const bool bulk = option(args, "--feed", QStringLiteral("module")) == QLatin1String("bulk");
    Session s(asFastAsTaken());
    if (!s.open())
        return 2;
    measureTheSequence(s);
    const quint64 sentBefore = s.repliesSent();

    BulkFeeder *feeder = nullptr;
    if (bulk) {
        s.simThread.call([&] {
            feeder = new BulkFeeder(s.simThread.sim);
            feeder->setParent(s.simThread.sim);
            feeder->start();
        });
    } else {
        s.ui->btnFuncContinuousFast->click();
    }
    auto sentSoFar = [&]() -> quint64 { return bulk ? feeder->sent.load() : s.repliesSent() - sentBefore; };
    runFor(1000); // warm-up

    const QMap<int, ThreadCpu> threads0 = threadCpu();
    const quint64 r0 = s.received;
    const qint64 t0 = monotonicNs();
    const double cpu0 = processCpuSeconds() - s.simThread.cpuSeconds();
    const double x0 = pidCpuSeconds(xServerPid());
    runFor(int(seconds * 1000));
    const quint64 r1 = s.received;
    const qint64 t1 = monotonicNs();
    const double cpu1 = processCpuSeconds() - s.simThread.cpuSeconds();
    const double x1 = pidCpuSeconds(xServerPid());

    if (bulk)
        s.simThread.call([feeder] { feeder->stop(); });
    else
        s.ui->btnFuncExitContinuous->click();
    // Whatever was on its way still arrives; then nothing more is sent.
    const bool drained = streamDrained(s, sentSoFar, [&s] { return s.received; }, 15000);
    runFor(200);
    const quint64 sent = sentSoFar();

    if (qEnvironmentVariableIsSet("LDM_BENCH_THREADS"))
        printThreadShares(threads0, double(t1 - t0) / 1e9);
    const double rate = double(r1 - r0) * 1e9 / double(t1 - t0);
    const double cpuShare = (cpu1 - cpu0) * 1e9 / double(t1 - t0);
    print("replies_per_s", rate);
    print("line_rate_multiple", rate / LINE_RATE);
    print("cpu_share", cpuShare);
    // Replies per second of the window's CPU time: the rate a feed that
    // never made the window wait, on a core of its own, would see.
    if (cpuShare > 0)
        print("capacity_line_rate_multiple", rate / cpuShare / LINE_RATE);
    if (x0 >= 0 && x1 >= 0)
        print("xserver_cpu_share", (x1 - x0) * 1e9 / double(t1 - t0));
    print("replies_sent", double(sent));
    print("replies_shown", double(s.received));
    print("lost", double(sent) - double(s.received));
    print("out_of_order", double(s.outOfOrder));
    QString why;
    const bool consoleOk = s.checkConsole(sent, &why);
    print("console_ok", consoleOk ? 1 : 0);
    print("console_lines", s.ui->txtConsole->document()->blockCount());
    if (!consoleOk)
        std::fprintf(stderr, "console: %s\n", qPrintable(why));
    return drained && consoleOk && s.outOfOrder == 0 && sent == s.received ? 0 : 1;
}

// ---- line rate: CPU share and latency ------------------------------------------------

int paced(int count, bool latency, double rate = LINE_RATE)
{
    ModuleSimulator::Options options;
    options.record = false;
    Session s(options);
    if (!s.open())
        return 2;
    runFor(300); // let the open settle

    std::vector<qint64> sentAt(size_t(count), 0);
    std::vector<qint64> shownAt;
    std::vector<qint64> paintedAt(size_t(count), 0);
    shownAt.reserve(size_t(count));
    if (latency)
        s.stamps = &shownAt;

    // Painted: the first paint of ledDistance after its text changed.
    class PaintStamp : public QObject
    {
    public:
        PaintStamp(Session &session, std::vector<qint64> &at) : s(session), painted(at) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() != QEvent::Paint)
                return false;
            ++frames;
            if (s.received > 0 && s.received <= painted.size() && painted[size_t(s.received - 1)] == 0)
                painted[size_t(s.received - 1)] = monotonicNs();
            return false;
        }
        Session &s;
        std::vector<qint64> &painted;
        quint64 frames = 0;
    } paintStamp(s, paintedAt);
    // Frames painted: paint events of ledDistance, which changes with every
    // reply (the stamps above need them only in the latency run).
    s.ui->ledDistance->installEventFilter(&paintStamp);

    // Diagnostics: paint events per widget during the run.
    class PaintCounter : public QObject
    {
    public:
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint) {
                const QString name = o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName();
                ++counts[name];
                QString rects;
                for (const QRect &q : static_cast<QPaintEvent *>(e)->region())
                    rects += QStringLiteral(" [%1,%2 %3x%4]").arg(q.x()).arg(q.y()).arg(q.width()).arg(q.height());
                ++counts[name + rects];
            }
            return false;
        }
        QMap<QString, int> counts;
    } paintCounter;
    if (qEnvironmentVariableIsSet("LDM_BENCH_PAINTS"))
        qApp->installEventFilter(&paintCounter);

    Pacer *pacer = nullptr;
    s.simThread.call([&] {
        pacer = new Pacer(s.simThread.sim, rate, count, latency ? &sentAt : nullptr);
        pacer->setParent(s.simThread.sim);
    });

    const QMap<int, ThreadCpu> threads0 = threadCpu();
    const quint64 frames0 = paintStamp.frames;
    const qint64 t0 = monotonicNs();
    const double cpu0 = processCpuSeconds() - s.simThread.cpuSeconds();
    const double x0 = pidCpuSeconds(xServerPid());
    s.simThread.post([pacer] { pacer->begin(); });
    // Run the event loop, and nothing else, for the whole stream.
    runFor(int(std::ceil(double(count) * 1e3 / rate)) + 20);
    const qint64 t1 = monotonicNs();
    const double cpu1 = processCpuSeconds() - s.simThread.cpuSeconds();
    const double x1 = pidCpuSeconds(xServerPid());
    const quint64 frames1 = paintStamp.frames;

    waitFor([&] { return s.received >= quint64(count); }, 5000);
    const quint64 sent = quint64(pacer->sent.load());

    if (latency) {
        std::vector<double> shown, painted;
        const size_t skip = std::min<size_t>(20, size_t(count) / 10); // first replies warm the caches
        for (size_t k = skip; k < size_t(count) && k < shownAt.size(); ++k) {
            shown.push_back(double(shownAt[k] - sentAt[k]) / 1e6);
            if (paintedAt[k])
                painted.push_back(double(paintedAt[k] - sentAt[k]) / 1e6);
        }
        print("latency_samples", double(shown.size()));
        print("latency_p50_ms", percentile(shown, 50));
        print("latency_p90_ms", percentile(shown, 90));
        print("latency_p99_ms", percentile(shown, 99));
        print("latency_max_ms", percentile(shown, 100));
        print("latency_p99_wire_fraction", percentile(shown, 99) * 1e6 / REPLY_WIRE_NS);
        print("painted_samples", double(painted.size()));
        print("painted_p50_ms", percentile(painted, 50));
        print("painted_p99_ms", percentile(painted, 99));
    } else {
        const double wall = double(t1 - t0) / 1e9;
        print("seconds", wall);
        print("replies_per_s", double(sent) / wall);
        print("cpu_share", (cpu1 - cpu0) / wall);
        print("frames_per_s", double(frames1 - frames0) / wall);
        if (qEnvironmentVariableIsSet("LDM_BENCH_THREADS"))
            printThreadShares(threads0, wall);
        if (x0 >= 0 && x1 >= 0)
            print("xserver_cpu_share", (x1 - x0) / wall);
    }
    for (auto it = paintCounter.counts.cbegin(); it != paintCounter.counts.cend(); ++it)
        std::printf("paints %s %d\n", qPrintable(it.key()), it.value());
    print("replies_sent", double(sent));
    print("replies_shown", double(s.received));
    print("lost", double(sent) - double(s.received));
    print("out_of_order", double(s.outOfOrder));
    QString why;
    const bool consoleOk = s.checkConsole(sent, &why);
    print("console_ok", consoleOk ? 1 : 0);
    if (!consoleOk)
        std::fprintf(stderr, "console: %s\n", qPrintable(why));
    return consoleOk && s.outOfOrder == 0 && sent == s.received && sent == quint64(count) ? 0 : 1;
}

// ---- console growth --------------------------------------------------------------

int console(const QStringList &args)
{
    QList<int> levels;
    for (const QString &l : option(args, "--lines", QStringLiteral("1000,100000,500000")).split(QLatin1Char(',')))
        levels.append(l.toInt());
    const int sample = option(args, "--sample", QStringLiteral("2000")).toInt();
    const int rounds = option(args, "--rounds", QStringLiteral("5")).toInt();
    const int frameSample = option(args, "--frames", QStringLiteral("40")).toInt();
    const int limit = option(args, "--limit", QString::number(ConsoleLog::MAX_LINE_LIMIT)).toInt();

    MainWindow window;
    MainWindowTestAccess access(window);
    ConsoleLog *consoleLog = access.consoleLog();
    consoleLog->setLineLimit(limit);
    print("console_limit", consoleLog->lineLimit());
    window.show();
    if (!waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000))
        return 2;
    QTextDocument *doc = access.ui()->txtConsole->document();

    quint64 k = 0;
    // A distance reply's echo, as readData() writes it.
    auto nextLine = [&k] {
        const QByteArray reply = distanceReply(sequenceDistance(k++), 300);
        return QStringLiteral("<- %1 [LENGTH=%2]").arg(ldm::bytesToHex(reply)).arg(reply.size());
    };
    auto lines = [&] { return int(doc->blockCount()) - (doc->isEmpty() ? 1 : 0); };

    double rssAtFirst = 0;
    int linesAtFirst = 0;
    double rssBeforeDrops = 0;
    int linesBeforeDrops = 0;
    bool ok = true;
    for (int level : levels) {
        // Grow to the level in bursts, as streaming would.
        while (k < quint64(level)) {
            const int burst = int(std::min<quint64>(5000, quint64(level) - k));
            for (int i = 0; i < burst; ++i)
                access.logConsole(nextLine());
            QCoreApplication::processEvents();
        }
        runFor(100);
        print(qPrintable(QStringLiteral("rss_mb_at_%1").arg(level)), residentBytes() / 1e6);
        print(qPrintable(QStringLiteral("height_px_at_%1").arg(level)), doc->size().height());
        if (rssAtFirst == 0) {
            rssAtFirst = residentBytes();
            linesAtFirst = lines();
        }
        if (consoleLog->droppedLines() == 0) {
            rssBeforeDrops = residentBytes();
            linesBeforeDrops = lines();
        }

        // One line at a time, each followed by the event loop's turn, as at
        // the line rate; the level moves by `sample` lines per round, which
        // is nothing beside it.
        // Costs are the GUI thread's CPU time, which other load on the
        // machine does not inflate.
        std::vector<double> perLine, perCall;
        for (int r = 0; r < rounds; ++r) {
            double calls = 0;
            const double t0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            for (int i = 0; i < sample; ++i) {
                const QString line = nextLine();
                const double c0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
                access.logConsole(line);
                calls += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - c0;
                QCoreApplication::processEvents();
            }
            perLine.push_back((clockSeconds(CLOCK_THREAD_CPUTIME_ID) - t0) / sample * 1e6);
            perCall.push_back(calls / sample * 1e6);
            runFor(20);
        }
        // One line per frame: each line appended alone and laid out and
        // painted alone before the next (a pause longer than the longest
        // frame after each), the worst case of a trickle of lines.
        std::vector<double> perFrame;
        for (int i = 0; i < frameSample; ++i) {
            const QString line = nextLine();
            const double c0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            access.logConsole(line);
            runFor(120);
            perFrame.push_back((clockSeconds(CLOCK_THREAD_CPUTIME_ID) - c0) * 1e6);
        }
        print(qPrintable(QStringLiteral("append_frame_us_at_%1").arg(level)), percentile(perFrame, 50));
        const QString key = QStringLiteral("append_us_at_%1").arg(level);
        print(qPrintable(key), percentile(perLine, 50));
        print(qPrintable(QStringLiteral("append_call_us_at_%1").arg(level)), percentile(perCall, 50));
        // The newest line is the last one in the console.
        if (doc->lastBlock().text().mid(11) != QStringLiteral("<- %1 [LENGTH=13]")
                                                   .arg(ldm::bytesToHex(distanceReply(sequenceDistance(k - 1), 300))))
            ok = false;
    }
    // One drop of the oldest tenth at the bound, with the event loop's turn
    // after it: the longest the console holds up the window's thread.
    if (consoleLog->droppedLines() > 0) {
        const qint64 droppedBefore = consoleLog->droppedLines();
        double dropMs = -1;
        for (int i = 0; i <= consoleLog->dropChunk() + 1 && dropMs < 0; ++i) {
            const QString line = nextLine();
            const double c0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
            access.logConsole(line);
            QCoreApplication::processEvents();
            if (consoleLog->droppedLines() != droppedBefore)
                dropMs = (clockSeconds(CLOCK_THREAD_CPUTIME_ID) - c0) * 1e3;
        }
        print("drop_ms", dropMs);
    }
    const double rss = residentBytes();
    print("lines", lines());
    print("lines_appended", double(k));
    print("lines_dropped", double(consoleLog->droppedLines()));
    if (linesBeforeDrops > linesAtFirst)
        print("bytes_per_line", (rssBeforeDrops - rssAtFirst) / double(linesBeforeDrops - linesAtFirst));
    print("rss_mb_end", rss / 1e6);
    // Every line appended is kept or counted as dropped (the note on
    // dropping is a line of its own), and no more are kept than the bound
    // and a tenth.
    const qint64 notes = consoleLog->droppedLines() > 0 ? 1 : 0;
    ok = ok && lines() + consoleLog->droppedLines() == qint64(k) + notes
        && lines() <= consoleLog->lineLimit() + consoleLog->dropChunk();
    print("console_ok", ok ? 1 : 0);
    return ok ? 0 : 1;
}

// ---- a long unattended run -------------------------------------------------------

int longrun(const QStringList &args)
{
    const quint64 readings = option(args, "--readings", QStringLiteral("6000000")).toULongLong();
    const quint64 every = qMax<quint64>(1, option(args, "--every", QStringLiteral("500000")).toULongLong());
    QString recordPath = option(args, "--record");
    const bool ownFile = recordPath.isEmpty();
    if (ownFile)
        recordPath = QDir::temp().filePath(QStringLiteral("ldm-longrun-%1.csv").arg(QCoreApplication::applicationPid()));
    QFile::remove(recordPath);

    Session s(asFastAsTaken());
    if (!s.open())
        return 2;
    measureTheSequence(s);
    QString error;
    if (!s.window->recordTo(recordPath, &error)) {
        std::fprintf(stderr, "cannot record to %s: %s\n", qPrintable(recordPath), qPrintable(error));
        return 2;
    }
    s.access->showMeasurementWindow();
    runFor(300);

    // The click's frame as the module sees it: stamped on the simulator's
    // thread the moment its request arrives.
    std::atomic<qint64> requestAt{0};
    s.simThread.call([&] {
        QObject::connect(s.simThread.sim, &ModuleSimulator::requestReceived, s.simThread.sim,
                         [&requestAt](const QByteArray &) { requestAt.store(monotonicNs()); },
                         Qt::DirectConnection);
    });

    const quint64 sentBefore = s.repliesSent();
    const quint64 receivedBefore = s.received;
    const double rss0 = double(residentBytes());
    print("readings_target", double(readings));
    print("rss_mb_at_0", rss0 / 1e6);
    std::fflush(stdout);
    s.ui->btnFuncContinuousFast->click();

    struct Mark {
        quint64 readings;
        double seconds;
        double rss;
    };
    std::vector<Mark> marks{{0, 0.0, rss0}};
    const qint64 t0 = monotonicNs();
    quint64 nextMark = every;
    auto taken = [&] { return s.received - receivedBefore; };
    // The event loop in short turns; the figures at each mark.
    bool stalled = false;
    quint64 lastTaken = 0;
    qint64 lastProgress = t0;
    while (taken() < readings) {
        runFor(50);
        const qint64 now = monotonicNs();
        if (taken() != lastTaken) {
            lastTaken = taken();
            lastProgress = now;
        } else if (now - lastProgress > qint64(30) * 1000000000) {
            stalled = true; // no reading for 30 s: the window hangs
            break;
        }
        while (taken() >= nextMark && nextMark <= readings) {
            const Mark m{taken(), double(now - t0) / 1e9, double(residentBytes())};
            const Mark &before = marks.back();
            const double rate = double(m.readings - before.readings) / (m.seconds - before.seconds);
            std::printf("mark %llu rss_mb %.1f readings_per_s %.0f elapsed_s %.1f\n",
                        static_cast<unsigned long long>(nextMark), m.rss / 1e6, rate, m.seconds);
            std::fflush(stdout);
            marks.push_back(m);
            nextMark += every;
        }
    }

    // The click at the end of the run, with the stream still going: how long
    // its frame takes to reach the module.
    requestAt.store(0);
    const qint64 clickAt = monotonicNs();
    s.ui->btnFuncExitContinuous->click();
    const bool clickArrived = waitFor([&] { return requestAt.load() != 0; }, 30000, 1);
    const double clickMs = clickArrived ? double(requestAt.load() - clickAt) / 1e6 : -1.0;

    // Whatever was on its way still arrives; then nothing more is sent.
    const bool drained = streamDrained(s, [&] { return s.repliesSent() - sentBefore; }, taken, 30000);
    runFor(300);
    const quint64 sent = s.repliesSent() - sentBefore;
    const double wall = double(monotonicNs() - t0) / 1e9;

    // The series' total against the recording: every reading the window
    // took (the address answer is no reading) is a row of the file.
    const quint64 seriesTotal = s.access->series().total();
    const double rssEnd = double(residentBytes());
    s.window.reset(); // ends the recording: the rest written and forced to the disk
    quint64 rows = 0;
    qint64 fileBytes = 0;
    {
        QFile file(recordPath);
        if (file.open(QIODevice::ReadOnly)) {
            fileBytes = file.size();
            QByteArray buffer;
            while (!(buffer = file.read(1 << 20)).isEmpty())
                rows += quint64(buffer.count('\n'));
            if (rows > 0)
                --rows; // the header
        }
    }
    if (ownFile)
        QFile::remove(recordPath);

    // Growth over the second half: from the first mark at or past the middle.
    const Mark &last = marks.back();
    const Mark *middle = &marks.front();
    for (const Mark &m : marks)
        if (m.readings >= last.readings / 2) {
            middle = &m;
            break;
        }
    const double firstRate = marks.size() > 1 ? double(marks[1].readings) / marks[1].seconds : 0.0;
    const Mark &beforeLast = marks.size() > 1 ? marks[marks.size() - 2] : marks.back();
    const double lastRate = marks.size() > 1 ? double(last.readings - beforeLast.readings) / (last.seconds - beforeLast.seconds) : 0.0;
    // Bytes per reading are megabytes per million readings.
    const double growth = last.readings > middle->readings
        ? (last.rss - middle->rss) / double(last.readings - middle->readings)
        : 0.0;

    print("seconds", wall);
    print("readings_per_s", double(taken()) / wall);
    print("first_mark_readings_per_s", firstRate);
    print("last_mark_readings_per_s", lastRate);
    print("last_over_first", firstRate > 0 ? lastRate / firstRate : 0.0);
    print("rss_mb_end", rssEnd / 1e6);
    print("second_half_mb_per_million", growth);
    print("bytes_per_reading_whole_run", taken() > 0 ? (rssEnd - rss0) / double(taken()) : 0.0);
    print("click_to_wire_ms", clickMs);
    print("replies_sent", double(sent));
    print("replies_shown", double(taken()));
    print("lost", double(sent) - double(taken()));
    print("out_of_order", double(s.outOfOrder));
    print("series_total", double(seriesTotal));
    print("recorded_rows", double(rows));
    print("recording_bytes_per_row", rows > 0 ? double(fileBytes) / double(rows + 1) : 0.0);
    print("stalled", stalled ? 1 : 0);
    const bool ok = !stalled && drained && clickArrived && s.outOfOrder == 0 && sent == taken()
        && rows == seriesTotal && seriesTotal >= taken();
    print("longrun_ok", ok ? 1 : 0);
    return ok ? 0 : 1;
}

// ---- start-up --------------------------------------------------------------------

// Milliseconds from just before the program is started to its window shown,
// as reported by startupprobe.cpp; -1 on failure.
double startOnce(const QByteArray &exe)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);

    const qint64 t0 = monotonicNs();
    qputenv("LDM_STARTUP_T0_NS", QByteArray::number(t0));
    char *argv[] = {const_cast<char *>(exe.constData()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    QByteArray text;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, int(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const int at = text.indexOf("shown_ms ");
    if (at < 0)
        return -1;
    return text.mid(at + 9).trimmed().toDouble();
}

int startup(const QStringList &args)
{
    QList<QByteArray> exes;
    for (int i = 0; i + 1 < args.size(); ++i)
        if (args.at(i) == QLatin1String("--exe"))
            exes.append(args.at(i + 1).toLocal8Bit());
    const int runs = option(args, "--runs", QStringLiteral("15")).toInt();
    if (exes.isEmpty())
        return 2;
    std::vector<std::vector<double>> times(size_t(exes.size()));
    for (const QByteArray &exe : exes)
        startOnce(exe); // the first start fills the page cache
    for (int r = 0; r < runs; ++r) {
        for (int e = 0; e < exes.size(); ++e) { // interleaved, so both see the same load
            const double ms = startOnce(exes.at(e));
            if (ms < 0) {
                std::fprintf(stderr, "%s did not report its window\n", exes.at(e).constData());
                return 1;
            }
            times[size_t(e)].push_back(ms);
        }
    }
    for (int e = 0; e < exes.size(); ++e)
        print(qPrintable(QStringLiteral("startup_ms_%1").arg(e)), percentile(times[size_t(e)], 50));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s throughput|linerate|latency|console|longrun|startup [options]\n", argv[0]);
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    if (mode == QLatin1String("startup")) {
        // Needs no application object of its own.
        QStringList args;
        for (int i = 2; i < argc; ++i)
            args.append(QString::fromLocal8Bit(argv[i]));
        return startup(args);
    }

    if (qEnvironmentVariableIsSet("LDM_BENCH_DROPDEBUG")) // experiment: the debug lines' cost past formatting
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Times New Roman"), 9)); // as main() does
    const QStringList args = app.arguments().mid(2);
    if (mode == QLatin1String("throughput"))
        return throughput(args);
    if (mode == QLatin1String("linerate")) {
        // --rate: replies per second other than the line rate (for runs
        // under callgrind, which would not keep up with the line).
        const double rate = option(args, "--rate", QString::number(LINE_RATE, 'g', 10)).toDouble();
        return paced(int(std::lround(option(args, "--seconds", QStringLiteral("20")).toDouble() * rate)), false, rate);
    }
    if (mode == QLatin1String("latency"))
        return paced(option(args, "--count", QStringLiteral("1000")).toInt() + 20, true);
    if (mode == QLatin1String("console"))
        return console(args);
    if (mode == QLatin1String("longrun"))
        return longrun(args);
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
