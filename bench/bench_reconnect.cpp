// Port > Reconnect automatically, measured: the real window streams
// CONTINUOUS FAST from the simulated module (on a thread of its own) behind a
// link, while the module is unplugged and plugged back in on a new
// pseudo-terminal, again and again.
//
//   bench_reconnect [--cycles N] [--replug-ms MS] [--idle-seconds S]
//
// Prints, as "key value" lines:
//   reconnect_delay_{median,worst}_ms  the link is back -> the port is open
//   resume_delay_{median,worst}_ms     the link is back -> the first reading
//   readings_sent, readings_lost, readings_repeated
//   idle_cpu_percent      the window disconnected, doing nothing
//   waiting_cpu_percent   the window waiting for a port that does not return
// (CPU of the process less the simulator's thread). Exits non-zero when a
// reading was lost or repeated, a box appeared or a cycle did not reconnect.
#include "gui/mainwindow.h"
#include "serial/portreconnector.h"
#include "sim/modulesimulator.h"
#include "support/windowtestaccess.h"

#include "benchsupport/benchtools.h"
#include "benchsupport/procstats.h"
#include "benchsupport/simthread.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double worst(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// CPU share of the window's process, less the simulator's thread, over `ms`.
double cpuPercentOver(int ms, const SimThread &simThread)
{
    const double cpu0 = processCpuSeconds() - simThread.cpuSeconds();
    const qint64 t0 = monotonicNs();
    runFor(ms);
    const double cpu = processCpuSeconds() - simThread.cpuSeconds() - cpu0;
    return 100.0 * cpu / (double(monotonicNs() - t0) / 1e9);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Times New Roman"), 9)); // as main() does
    // The window's debug lines are not what is measured here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const QStringList args = app.arguments().mid(1);
    const int cycles = option(args, "--cycles", QStringLiteral("20")).toInt();
    const int replugMs = option(args, "--replug-ms", QStringLiteral("300")).toInt();
    const int idleMs = int(option(args, "--idle-seconds", QStringLiteral("10")).toDouble() * 1000);
    constexpr int readingsPerCycle = 20;

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("module"));
    ModuleSimulator::Options o;
    o.timeScale = 1.0;
    o.intervalFastMs = 5;
    o.hangupAfter = 1 + readingsPerCycle; // the address answer, then the readings
    o.replugAfterMs = replugMs;
    o.replugs = cycles;
    o.link = link;
    SimThread simThread(o);
    if (!simThread.startAndWait()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(simThread.error));
        return 1;
    }
    QVector<qint32> sequence;
    for (int i = 0; i < (cycles + 1) * readingsPerCycle + 100; ++i)
        sequence.append(1000 + i);
    bool linked = false;
    simThread.call([&] {
        simThread.sim->setDistanceSequence(sequence);
        linked = simThread.sim->makeLink();
    });
    if (!linked) {
        std::fprintf(stderr, "cannot make the link %s\n", qPrintable(link));
        return 1;
    }

    // When each replug made the link good again, stamped on the simulator's thread.
    QMutex mutex;
    std::vector<qint64> backAt;
    QObject::connect(
        simThread.sim, &ModuleSimulator::replugged, simThread.sim,
        [&](const QString &) {
            QMutexLocker lock(&mutex);
            backAt.push_back(monotonicNs());
        },
        Qt::DirectConnection);

    MainWindow window;
    MainWindowTestAccess access(window);
    MainWindowForm *ui = access.ui();
    window.setExtraPorts({link});
    window.setReconnectEnabled(true);
    window.show();
    int boxes = 0;
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&boxes] {
        if (auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "box: %s\n", qPrintable(box->text()));
            ++boxes;
            box->reject();
        }
    });
    boxWatch.start(20);

    const double idleCpu = cpuPercentOver(idleMs, simThread);

    ui->cboComPort->setCurrentIndex(ui->cboComPort->findText(link));
    ui->btnOpen->click();
    if (!waitFor([&] { return ui->ledAddressHex->text() == QLatin1String("00"); }, 5000)) {
        std::fprintf(stderr, "no address answer\n");
        return 1;
    }

    std::vector<qint64> reopenedAt;
    std::vector<qint64> resumedAt;
    bool waitingForFirst = false;
    QObject::connect(ui->ledDistance, &QLineEdit::textChanged, [&] {
        if (waitingForFirst) {
            waitingForFirst = false;
            resumedAt.push_back(monotonicNs());
        }
    });
    ldm::PortReconnector *watched = nullptr;
    QTimer hook;
    QObject::connect(&hook, &QTimer::timeout, [&] {
        ldm::PortReconnector *r = access.reconnector();
        if (r && r != watched) {
            watched = r;
            QObject::connect(r, &ldm::PortReconnector::reconnected, [&] {
                reopenedAt.push_back(monotonicNs());
                waitingForFirst = true;
            });
        }
    });
    hook.start(1);
    ui->btnFuncContinuousFast->click();

    int marks = 0;
    const bool done = waitFor(
        [&] {
            simThread.call([&] { marks = simThread.sim->hangUpMarks().size(); });
            return marks == cycles + 1 && access.waitingForPort();
        },
        cycles * (replugMs + 2000) + 10000, 50);
    hook.stop();
    if (!done) {
        std::fprintf(stderr, "only %d of %d hang-ups seen\n", marks, cycles + 1);
        return 1;
    }

    // Unplugged for good now: what waiting costs.
    const double waitingCpu = cpuPercentOver(idleMs, simThread);

    QVector<qint32> sent;
    simThread.call([&] { sent = simThread.sim->sentDistances(); });
    const ldm::MeasurementSeries &series = access.series();
    QVector<qint32> recorded;
    for (int i = 0; i < series.size(); ++i)
        if (!series.at(i).isStatus)
            recorded.append(series.at(i).distanceMm);
    // Readings carry consecutive values: a gap is a loss, a step back a repeat.
    int lost = 0;
    int repeated = 0;
    for (int i = 1; i < recorded.size(); ++i) {
        const int step = recorded[i] - recorded[i - 1];
        if (step > 1)
            lost += step - 1;
        else if (step < 1)
            ++repeated;
    }
    lost += sent.size() - (recorded.isEmpty() ? 0 : recorded.last() - recorded.first() + 1);

    std::vector<double> reconnectMs;
    std::vector<double> resumeMs;
    {
        QMutexLocker lock(&mutex);
        for (size_t i = 0; i < backAt.size() && i < reopenedAt.size(); ++i)
            reconnectMs.push_back(double(reopenedAt[i] - backAt[i]) / 1e6);
        for (size_t i = 0; i < backAt.size() && i < resumedAt.size(); ++i)
            resumeMs.push_back(double(resumedAt[i] - backAt[i]) / 1e6);
    }

    print("cycles", cycles);
    print("reconnect_delay_median_ms", median(reconnectMs));
    print("reconnect_delay_worst_ms", worst(reconnectMs));
    print("resume_delay_median_ms", median(resumeMs));
    print("resume_delay_worst_ms", worst(resumeMs));
    print("readings_sent", sent.size());
    print("readings_lost", lost);
    print("readings_repeated", repeated);
    print("idle_cpu_percent", idleCpu);
    print("waiting_cpu_percent", waitingCpu);
    print("boxes", boxes);

    const bool ok = lost == 0 && repeated == 0 && boxes == 0 && int(reconnectMs.size()) == cycles
                    && int(resumeMs.size()) == cycles;
    window.close();
    return ok ? 0 : 1;
}
