#include "ctlstats.h"

#include "ctloutput.h"
#include "core/histogram.h"
#include "core/protocol.h"
#include "core/seriesreader.h"
#include "core/tolerance.h"

#include <cerrno>

using namespace ldm;

namespace ldmctl {

namespace {

// "name value" lines, or one JSON object {"stats":{...}}, in the order given.
class Figures
{
public:
    explicit Figures(Format format) : json(format == Format::Json) {}

    void add(const char *name, const QString &value, bool isText = false)
    {
        if (json) {
            if (!body.isEmpty())
                body += QLatin1Char(',');
            body += QLatin1Char('"') + QLatin1String(name) + QLatin1String("\":")
                + (value.isNull() ? QStringLiteral("null") : isText ? jsonString(value) : value);
        } else {
            body += QLatin1String(name) + QLatin1Char(' ') + (value.isNull() ? QStringLiteral("-") : value)
                + QLatin1Char('\n');
        }
    }
    QByteArray text() const
    {
        return (json ? QStringLiteral("{\"stats\":{") + body + QStringLiteral("}}\n") : body).toUtf8();
    }

private:
    bool json;
    QString body;
};

QString metres(double mm)
{
    return QString::number(mm / 1000.0, 'f', 4);
}

} // namespace

int runStats(const CtlOptions &options)
{
    MeasurementSeries series;
    const ToleranceLimits &limits = options.limits;
    // Over every row, also of a file longer than the series keeps; with
    // --last over those readings only (below).
    LimitTally wholeTally;
    const SeriesReadResult result = readSeriesFile(options.statsFile, &series, {}, [&](const Reading &r) {
        wholeTally.add(r, limits);
    });
    if (!result.ok) {
        diagnostic(QStringLiteral("%1: %2").arg(options.statsFile, result.message()));
        return ExitUsage;
    }
    if (!result.cutLines.isEmpty())
        diagnostic(QStringLiteral("%1: %2").arg(options.statsFile, result.note()));

    Statistics s;
    LimitTally tally;
    if (options.last > 0) {
        s = series.statisticsOfLast(int(options.last));
        // The window's tally of the latest N, over the readings the file left.
        SeriesTally latest;
        latest.setLimits(limits);
        latest.setLastCount(int(options.last));
        latest.update(series);
        tally = latest.lastLimits();
    } else {
        s = series.statistics();
        tally = wholeTally;
    }

    const quint64 statuses = s.readings - s.count;
    const bool any = s.count > 0;
    Figures f(options.format);
    f.add("file", options.statsFile, true);
    f.add("readings", QString::number(s.readings));
    f.add("count", QString::number(s.count));
    f.add("mean_m", any ? metres(s.mean) : QString());
    f.add("stddev_m", any ? metres(s.stddev) : QString());
    f.add("min_m", any ? distanceText(s.min) : QString());
    f.add("max_m", any ? distanceText(s.max) : QString());
    f.add("peak_to_peak_m", any ? QString::number(double(s.peakToPeak) / 1000.0, 'f', 3) : QString());
    f.add("last_m", any ? distanceText(s.last) : QString());
    f.add("statuses", QString::number(statuses));
    f.add("readings_per_s", QString::number(s.readingsPerSecond, 'f', 2));
    if (limits.isSet()) {
        f.add("outside", QString::number(tally.outside));
        f.add("outside_share", QString::number(tally.share(), 'f', 4));
    }
    const int status = limits.isSet() && tally.outside > 0 ? ExitOutside : ExitOk;
    if (!writeAll(1, f.text()))
        return outputFailureStatus(errno, status);
    return status;
}

} // namespace ldmctl
