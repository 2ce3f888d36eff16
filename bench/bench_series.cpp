// The measurement series: what recording, plotting and exporting cost.
//
//   bench_series redraw [--readings N] [--rounds R]
//       the measurement window over N readings (default 2 000 000): time of
//       one redraw (decimation, both statistics columns, chart update) and of
//       one redraw painted to the screen, and of each part on its own:
//       decimation over every reading and over block summaries, building the
//       summaries from scratch, the statistics of the whole series and of the
//       last N (N = 100, then N = every reading); the same redraw painted
//       with the chart zoomed in to a tenth, a thousandth and a few dozen of
//       the readings (+ key presses, as a user zooms), still and with
//       readings coming in; then with tolerance limits
//       set, the histogram tab's redraw (last N = every reading, and the
//       whole series) and its parts: the running distance counts built from
//       scratch, and the binning
//   bench_series throughput [--seconds S] [--rounds R] [--prefill N]
//       the real window against a simulated module that streams replies as
//       fast as they are taken, on a thread of its own: replies per second
//       with the measurement window closed and open, alternating R times,
//       and the CPU time of the window's thread per reply (less disturbed by
//       other load on the machine than the rate); --prefill puts N readings
//       into the series first
//   bench_series memory
//       resident memory per recorded reading, at several fill levels; the
//       whole series' distance counts after 2, 4 and 6 million readings of
//       distances all over the 32-bit range (with the ring, which is full
//       from 2 million on), within their bound and without one
//   bench_series append [--count N]
//       cost of recording one reading as the window does it
//   bench_series export [--readings N]
//       time to write N readings as CSV
//
// Every mode prints "key value" lines on standard output. Run it under the
// platform to be measured (QT_QPA_PLATFORM=offscreen, or xcb on a display).
#include "gui/mainwindow.h"
#include "core/histogram.h"
#include "core/measurementseries.h"
#include "gui/histogramchart.h"
#include "gui/measurementsettings.h"
#include "gui/measurementwindow.h"
#include "sim/modulesimulator.h"
#include "gui/serieschart.h"
#include "core/seriesdecimation.h"
#include "support/windowtestaccess.h"

#include "benchsupport/benchtools.h"
#include "benchsupport/procstats.h"
#include "benchsupport/simthread.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <time.h>
#include <unistd.h>

using namespace ldm;

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = size_t(p / 100.0 * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void printTimes(const char *key, const std::vector<double> &ms)
{
    char name[128];
    std::snprintf(name, sizeof name, "%s_ms_p50", key);
    print(name, percentile(ms, 50));
    std::snprintf(name, sizeof name, "%s_ms_p95", key);
    print(name, percentile(ms, 95));
    std::snprintf(name, sizeof name, "%s_ms_max", key);
    print(name, *std::max_element(ms.begin(), ms.end()));
}

// A bench-like series: a reading every 7 ms (2 000 000 span 3.9 hours), a
// few millimetres of noise, a slow drift, and a status reply now and then;
// the first at `startMs` of the series' clock.
void fill(MeasurementSeries &series, int count, qint64 startMs = 0)
{
    Reading r;
    quint32 noise = 12345;
    for (int i = 0; i < count; ++i) {
        noise = noise * 1103515245u + 12345u;
        r.elapsedMs = startMs + qint64(i) * 7;
        r.wallMs = 1700000000000 + r.elapsedMs;
        r.isStatus = i % 997 == 0;
        r.status = r.isStatus ? STATUS_OUT_OF_RANGE : 0;
        r.distanceMm = 2500 + (i / 20000) % 40 + int((noise >> 16) % 7) - 3;
        r.quality = quint16(300 + (noise >> 8) % 50);
        series.append(r);
    }
}

// ---- redraw ----------------------------------------------------------------------

int redraw(const QStringList &args)
{
    const int readings = option(args, "--readings", QString::number(MeasurementSeries::DEFAULT_CAPACITY)).toInt();
    const int rounds = option(args, "--rounds", QStringLiteral("40")).toInt();
    MeasurementSeries series;
    fill(series, readings);

    MeasurementSettings settings;
    MeasurementWindow window(&series, &settings);
    window.resize(960, 520);
    window.show();
    if (!waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000)) {
        std::fprintf(stderr, "measurement window not shown\n");
        return 2;
    }
    runFor(200);
    const int columns = window.chart()->plotColumns();

    std::vector<double> buildMs, decimateMs, blocksMs, statsMs, lastMs, refreshMs, frameMs;
    QElapsedTimer t;
    for (int i = 0; i < rounds; ++i) {
        // Block summaries from scratch, as when the window opens on a full series.
        SeriesSummary summary;
        t.start();
        summary.update(series);
        buildMs.push_back(double(t.nsecsElapsed()) / 1e6);

        // Decimation over every reading, and over the block summaries.
        t.start();
        const Decimation d = decimate(series, columns);
        decimateMs.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        const Decimation b = summary.decimate(series, columns);
        blocksMs.push_back(double(t.nsecsElapsed()) / 1e6);
        if (d.distance.size() > 2 * columns || b.distance.size() > 2 * columns || d.minDistance != b.minDistance
            || d.maxDistance != b.maxDistance)
            return 1;

        t.start();
        const Statistics whole = series.statistics();
        statsMs.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        const Statistics last = series.statisticsOfLast(window.lastCount());
        lastMs.push_back(double(t.nsecsElapsed()) / 1e6);
        if (whole.readings != quint64(readings) || last.readings > quint64(window.lastCount()))
            return 1;

        // One redraw as the window's timer does it, then the same painted.
        t.start();
        window.refresh();
        refreshMs.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        window.refresh();
        window.repaint();
        frameMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    print("readings", readings);
    print("plot_columns", columns);
    print("points_drawn", window.chart()->distancePoints() + window.chart()->qualityPoints());
    printTimes("summary_build", buildMs);
    printTimes("decimate_every_reading", decimateMs);
    printTimes("decimate_blocks", blocksMs);
    printTimes("statistics_whole", statsMs);
    printTimes("statistics_last_n", lastMs);
    printTimes("redraw", refreshMs);
    printTimes("redraw_painted", frameMs);
    // Zoomed in with the + key: 10 presses show about a tenth of the time
    // axis, 31 a thousandth, 45 a few dozen readings. The chart decimates
    // the span shown; the statistics are those of the whole series still.
    SeriesChart *chart = window.chart();
    const auto key = [chart](int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(chart, &press);
    };
    for (const auto &[presses, name] : {std::pair(10, "redraw_painted_zoomed_tenth"),
                                         std::pair(31, "redraw_painted_zoomed_thousandth"),
                                         std::pair(45, "redraw_painted_zoomed_readings")}) {
        key(Qt::Key_Home);
        for (int k = 0; k < presses; ++k)
            key(Qt::Key_Plus);
        std::vector<double> zoomedMs;
        for (int i = 0; i < rounds; ++i) {
            t.start();
            window.refresh();
            window.repaint();
            zoomedMs.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        printTimes(name, zoomedMs);
        if (presses == 45)
            print("points_drawn_zoomed_readings", chart->distancePoints() + chart->qualityPoints());
    }
    key(Qt::Key_Home);
    // As during a measurement: new readings between redraws, so the axes
    // and the statistics change every time (the series stays full: the
    // oldest readings drop out).
    std::vector<double> growingMs, growingCpuMs;
    qint64 nextMs = series.at(series.size() - 1).elapsedMs;
    // Round i's 500 new readings, 7 ms apart, drifting by a millimetre a round.
    auto appendRound = [&series, &nextMs](int i) {
        Reading r;
        for (int k = 0; k < 500; ++k) {
            nextMs += 7;
            r.elapsedMs = nextMs;
            r.distanceMm = 2500 + (i * 500 + k) % 9 - 4 + i;
            r.quality = quint16(300 + k % 40);
            series.append(r);
        }
    };
    for (int i = 0; i < rounds; ++i) {
        appendRound(i);
        const double cpu0 = threadCpuSeconds();
        t.start();
        window.refresh();
        window.repaint();
        growingMs.push_back(double(t.nsecsElapsed()) / 1e6);
        growingCpuMs.push_back((threadCpuSeconds() - cpu0) * 1e3);
    }
    printTimes("redraw_painted_growing", growingMs);
    printTimes("redraw_painted_growing_cpu", growingCpuMs);
    // The same zoomed to a thousandth: the live window's paused view.
    for (int k = 0; k < 31; ++k) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier);
        QApplication::sendEvent(chart, &press);
    }
    std::vector<double> zoomedGrowingMs;
    for (int i = 0; i < rounds; ++i) {
        appendRound(rounds + i);
        t.start();
        window.refresh();
        window.repaint();
        zoomedGrowingMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    printTimes("redraw_painted_growing_zoomed_thousandth", zoomedGrowingMs);
    {
        QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
        QApplication::sendEvent(chart, &home);
    }

    window.setLastCount(readings);
    std::vector<double> lastAllMs;
    for (int i = 0; i < rounds; ++i) {
        t.start();
        window.refresh();
        window.repaint();
        lastAllMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    printTimes("redraw_painted_last_n_all", lastAllMs);

    // Tolerance limits and the histogram. Its parts: the distance counts of
    // the whole series and of the last N = every reading from scratch (as
    // when the window opens on a full series or N changes), and the binning.
    std::vector<double> countsMs, binMs;
    for (int i = 0; i < qMin(rounds, 5); ++i) {
        SeriesTally tally;
        tally.setLastCount(readings);
        t.start();
        tally.update(series);
        countsMs.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        const Histogram h = histogramOf(tally.whole());
        binMs.push_back(double(t.nsecsElapsed()) / 1e6);
        if (h.total == 0)
            return 1;
    }
    printTimes("histogram_counts_from_scratch", countsMs);
    printTimes("histogram_binning", binMs);

    // Redraws as during a measurement, with limits set: on the chart tab,
    // and on the histogram tab of the last N (every reading) and of the
    // whole series.
    ToleranceLimits limits;
    limits.lowerMm = 2498;
    limits.upperMm = 2530;
    window.setLimits(limits);
    auto tabs = window.findChild<QTabWidget *>(QStringLiteral("tabsPlot"));
    for (int view = 0; view < 3; ++view) {
        tabs->setCurrentIndex(view == 0 ? 0 : 1);
        window.setHistogramOfWholeSeries(view == 2);
        std::vector<double> viewMs;
        for (int i = 0; i < rounds; ++i) {
            appendRound(i);
            t.start();
            window.refresh();
            window.repaint();
            viewMs.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        printTimes(view == 0   ? "redraw_painted_growing_limits"
                   : view == 1 ? "redraw_painted_growing_histogram_last_n_all"
                               : "redraw_painted_growing_histogram_whole",
                   viewMs);
    }
    print("histogram_bins", window.histogramChart()->histogram().counts.size());
    return 0;
}

// ---- throughput ------------------------------------------------------------------

int throughput(const QStringList &args)
{
    const double seconds = option(args, "--seconds", QStringLiteral("3")).toDouble();
    const int rounds = option(args, "--rounds", QStringLiteral("3")).toInt();
    const int prefill = option(args, "--prefill", QStringLiteral("0")).toInt();

    ModuleSimulator::Options options;
    options.intervalFastMs = 0; // as fast as the window takes them
    options.noiseMm = 3;
    options.record = false;
    SimThread simThread(options);
    if (!simThread.startAndWait()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(simThread.error));
        return 2;
    }
    MainWindow window;
    MainWindowTestAccess access(window);
    window.setExtraPorts({simThread.path});
    window.show();
    access.ui()->btnOpen->click();
    if (!waitFor([&] { return access.ui()->ledAddressHex->text() == QLatin1String("00"); }, 5000)) {
        std::fprintf(stderr, "no address answer\n");
        return 2;
    }
    MeasurementSeries &series = access.series();
    // Readings that came before the ones streamed now, in time order.
    fill(series, prefill, -qint64(prefill) * 7 - 1000);
    access.showMeasurementWindow();
    MeasurementWindow *seriesWindow = access.measurementWindow();
    seriesWindow->hide();

    access.ui()->btnFuncContinuousFast->click();
    runFor(1000); // warm-up

    std::vector<double> closed, open, closedCpu, openCpu;
    for (int round = 0; round < rounds; ++round) {
        for (bool withWindow : {false, true}) {
            if (withWindow)
                access.showMeasurementWindow();
            else
                seriesWindow->hide();
            runFor(300);
            const int redraws0 = seriesWindow->redrawCount();
            const quint64 n0 = series.total();
            QElapsedTimer t;
            t.start();
            std::vector<double> costs;
            QTimer sampler;
            QObject::connect(&sampler, &QTimer::timeout, [&] { costs.push_back(seriesWindow->lastRedrawMs()); });
            if (withWindow)
                sampler.start(100);
            const double cpu0 = threadCpuSeconds();
            runFor(int(seconds * 1000));
            const double cpu1 = threadCpuSeconds();
            sampler.stop();
            if (withWindow && !costs.empty())
                print("redraw_ms_p50_while_streaming", percentile(costs, 50));
            const double rate = double(series.total() - n0) * 1e9 / double(t.nsecsElapsed());
            (withWindow ? open : closed).push_back(rate);
            // CPU time of the window's thread per reply: what the rate would
            // be inverse to on an otherwise idle core.
            (withWindow ? openCpu : closedCpu).push_back((cpu1 - cpu0) * 1e6 / double(series.total() - n0));
            if (withWindow)
                print("redraws_per_s", (seriesWindow->redrawCount() - redraws0) * 1e9 / double(t.nsecsElapsed()));
        }
    }
    access.ui()->btnFuncExitContinuous->click();
    runFor(300);

    // Medians of the alternating runs.
    const double closedRate = percentile(closed, 50);
    const double openRate = percentile(open, 50);
    print("prefill", prefill);
    print("series_at_end", double(series.total()));
    print("replies_per_s_window_closed", closedRate);
    print("replies_per_s_window_open", openRate);
    print("ratio_open_to_closed", openRate / closedRate);
    print("cpu_us_per_reply_window_closed", percentile(closedCpu, 50));
    print("cpu_us_per_reply_window_open", percentile(openCpu, 50));
    print("cpu_ratio_closed_to_open", percentile(closedCpu, 50) / percentile(openCpu, 50));
    print("line_rate_multiple_window_open", openRate / (19200.0 / 10.0 / 13.0));
    return 0;
}

// ---- memory ----------------------------------------------------------------------

int memory()
{
    // One series, filled in steps, with the resident memory measured at each.
    MeasurementSeries series;
    const double base = residentBytes();
    int filled = 0;
    for (int target : {1, 1000000, 1000001, 1500000, MeasurementSeries::DEFAULT_CAPACITY}) {
        fill(series, target - filled);
        filled = target;
        const double grown = residentBytes() - base;
        char key[64];
        std::snprintf(key, sizeof key, "bytes_per_reading_at_%d", target);
        if (target > 1)
            print(key, grown / target);
    }
    // Past the capacity nothing grows.
    fill(series, 500000);
    print("bytes_per_reading_full_plus_500000", (residentBytes() - base) / series.size());
    // The measurement window's block summaries of a full series.
    const double beforeSummary = residentBytes();
    SeriesSummary summary;
    summary.update(series);
    print("summary_bytes_per_reading", (residentBytes() - beforeSummary) / series.size());
    print("summary_blocks", summary.blocks());
    print("sizeof_reading", sizeof(Reading));

    // The whole series' distance counts over a week of a module sending
    // distances all over the 32-bit range: 6 000 000 readings through the
    // ring, the tally brought up to date every 10 000 as the window does;
    // within the bound, then without one (as they were before it).
    for (const int bound : {SeriesTally::WHOLE_MAX_DISTINCT, 0}) {
        MeasurementSeries week;
        SeriesTally tally(bound);
        double beforeTally = 0.0; // once the ring's pages are all in use
        Reading r;
        quint32 noise = 2463534242u;
        for (int i = 1; i <= 6000000; ++i) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            r.elapsedMs = qint64(i) * 100;
            r.wallMs = 1700000000000 + r.elapsedMs;
            r.distanceMm = qint32(noise);
            week.append(r);
            if (i == week.capacity())
                beforeTally = residentBytes();
            if (i % 10000 == 0 && i >= week.capacity())
                tally.update(week);
            if (i % 2000000 == 0) {
                const char *which = bound > 0 ? "random_distances" : "random_distances_unbounded";
                char key[96];
                std::snprintf(key, sizeof key, "%s_%d_counts", which, i);
                print(key, tally.whole().distinct());
                std::snprintf(key, sizeof key, "%s_%d_bucket_mm", which, i);
                print(key, double(tally.whole().bucketMm()));
                std::snprintf(key, sizeof key, "%s_%d_mb", which, i);
                print(key, (residentBytes() - beforeTally) / 1e6);
            }
        }
    }
    return 0;
}

// ---- append ----------------------------------------------------------------------

int append(const QStringList &args)
{
    const int count = option(args, "--count", QStringLiteral("5000000")).toInt();
    MeasurementSeries series;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer t;
    t.start();
    Reading r;
    for (int i = 0; i < count; ++i) {
        // What the window does per reply: two clock reads and the append.
        r.elapsedMs = clock.elapsed();
        r.wallMs = QDateTime::currentMSecsSinceEpoch();
        r.distanceMm = 1000 + i % 17;
        r.quality = 300;
        series.append(r);
    }
    print("append_ns", double(t.nsecsElapsed()) / count);
    return series.total() == quint64(count) ? 0 : 1;
}

// ---- export ----------------------------------------------------------------------

int exportCsvTime(const QStringList &args)
{
    const int readings = option(args, "--readings", QString::number(MeasurementSeries::DEFAULT_CAPACITY)).toInt();
    MeasurementSeries series;
    fill(series, readings);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("series.csv"));
    QElapsedTimer t;
    t.start();
    QString error;
    if (!ldm::exportCsv(path, series, &error)) {
        std::fprintf(stderr, "export: %s\n", qPrintable(error));
        return 1;
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    print("readings", readings);
    print("export_ms", ms);
    print("export_us_per_reading", ms * 1000.0 / readings);
    print("file_bytes", double(QFileInfo(path).size()));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The measurement window keeps its settings; a bench run leaves the
    // user's alone.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    app.setFont(QFont(QStringLiteral("Times New Roman"), 9));
    QSettings().clear(); // no tab or limits from an earlier run
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("redraw"))
        return redraw(args);
    if (mode == QLatin1String("throughput"))
        return throughput(args);
    if (mode == QLatin1String("memory"))
        return memory();
    if (mode == QLatin1String("append"))
        return append(args);
    if (mode == QLatin1String("export"))
        return exportCsvTime(args);
    std::fprintf(stderr, "usage: %s redraw|throughput|memory|append|export [options]\n", argv[0]);
    return 2;
}
