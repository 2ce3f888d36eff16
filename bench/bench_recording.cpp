// Recording to disk and opening a recording again:
//   recording_cpu_share_at_line_rate  the CPU (all threads: formatting on the
//       caller's, writing and fsync on the writer's) that recording adds at
//       the line rate, as a share of one core (target < 0.002)
//   recording_us_per_reading          that CPU per reading
//   recording_paced_cpu_share         the same measured as it happens: readings
//       at the line rate for --seconds (default 20), once with the recorder
//       and once without, the difference in process CPU over the time
//   recording_bytes_per_reading, recording_bytes_per_hour  the file's growth
//       at the line rate, with distances like 1.234 m and a signal quality of
//       three digits
//   open_2m_lines_s                   reading a 2 000 000-line recording into
//       a series (target < 3 s), and open_2m_lines_mb the file's size
// --dir PATH puts the files there (default: a temporary folder).
#include "benchsupport/benchtools.h"
#include "benchsupport/procstats.h"
#include "core/seriesreader.h"
#include "core/seriesrecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace {

// Replies a second at 19200 baud: a distance reply's 13 bytes of 10 bits.
constexpr double LINE_RATE = 19200.0 / 130.0;

ldm::Reading readingAt(qint64 i)
{
    ldm::Reading r;
    r.elapsedMs = qint64(double(i) * 1000.0 / LINE_RATE);
    r.wallMs = 1797500000000 + r.elapsedMs;
    r.distanceMm = 1000 + int(i * 7919 % 2000);
    r.quality = quint16(100 + i % 900);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString dir = option(app.arguments(), "--dir", temporary.path());

    // CPU: a million readings in batches of a second's worth at 50x the line
    // rate, each batch handed over as the window hands them (one add() per
    // reading), the writer given its seconds to write them.
    {
        const QString path = dir + QStringLiteral("/bench-recording.csv");
        QFile::remove(path);
        ldm::SeriesRecorder recorder;
        QString error;
        if (!recorder.start(path, ldm::ToleranceLimits(), &error)) {
            qWarning("%s", qPrintable(error));
            return 1;
        }
        constexpr qint64 total = 1000000;
        constexpr qint64 batch = 100000;
        const double cpuBefore = processCpuSeconds();
        for (qint64 i = 0; i < total; i += batch) {
            for (qint64 k = i; k < i + batch; ++k)
                recorder.add(readingAt(k));
            QThread::msleep(1200); // the writer's second, and its write
        }
        recorder.stop();
        const double cpu = processCpuSeconds() - cpuBefore;
        if (recorder.hasFailed()) {
            qWarning("%s", qPrintable(recorder.failureReason()));
            return 1;
        }
        const double perReading = cpu / double(total);
        print("recording_us_per_reading", perReading * 1e6);
        print("recording_cpu_share_at_line_rate", perReading * LINE_RATE);
        const double bytes = double(QFileInfo(path).size());
        print("recording_bytes_per_reading", bytes / double(total));
        print("recording_bytes_per_hour", bytes / double(total) * LINE_RATE * 3600.0);
        QFile::remove(path);
    }

    // Paced: the line rate in real time, every 20 ms the readings due, with
    // and without recording; the difference is what recording costs.
    {
        const int seconds = option(app.arguments(), "--seconds", QStringLiteral("20")).toInt();
        const QString path = dir + QStringLiteral("/bench-paced.csv");
        double share[2] = {0, 0};
        for (int withRecorder = 0; withRecorder < 2; ++withRecorder) {
            QFile::remove(path);
            ldm::SeriesRecorder recorder;
            QString error;
            if (withRecorder && !recorder.start(path, ldm::ToleranceLimits(), &error)) {
                qWarning("%s", qPrintable(error));
                return 1;
            }
            ldm::MeasurementSeries series;
            QElapsedTimer clock;
            clock.start();
            qint64 sent = 0;
            const double cpuBefore = processCpuSeconds();
            QTimer tick;
            QObject::connect(&tick, &QTimer::timeout, [&] {
                const qint64 due = qint64(double(clock.elapsed()) * LINE_RATE / 1000.0);
                for (; sent < due; ++sent) {
                    const ldm::Reading r = readingAt(sent);
                    series.append(r);
                    recorder.add(r);
                }
            });
            tick.start(20);
            runFor(seconds * 1000);
            recorder.stop();
            share[withRecorder] = (processCpuSeconds() - cpuBefore) / (double(clock.nsecsElapsed()) / 1e9);
        }
        print("recording_paced_cpu_share", share[1] - share[0]);
        print("recording_paced_cpu_share_without", share[0]);
        QFile::remove(path);
    }

    // Opening: 2 000 000 lines, about 3.8 hours at the line rate.
    {
        const QString path = dir + QStringLiteral("/bench-open.csv");
        {
            ldm::MeasurementSeries series;
            for (qint64 i = 0; i < ldm::MeasurementSeries::DEFAULT_CAPACITY; ++i)
                series.append(readingAt(i));
            QString error;
            if (!ldm::exportCsv(path, series, &error)) {
                qWarning("%s", qPrintable(error));
                return 1;
            }
        }
        ldm::MeasurementSeries series;
        QElapsedTimer clock;
        clock.start();
        const ldm::SeriesReadResult result = ldm::readSeriesFile(path, &series);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (!result.ok || series.size() != ldm::MeasurementSeries::DEFAULT_CAPACITY) {
            qWarning("%s", qPrintable(result.message()));
            return 1;
        }
        print("open_2m_lines_s", seconds);
        print("open_2m_lines_mb", double(QFileInfo(path).size()) / 1e6);
        QFile::remove(path);
    }
    return 0;
}
