#include "ctlstats.h"

#include "ctloutput.h"
#include "core/histogram.h"
#include "core/protocol.h"
#include "core/seriesreader.h"
#include "core/tolerance.h"

#include <cerrno>
#include <map>

using namespace ldm;

namespace ldmctl {

namespace {

// "name value" lines, or one JSON object {"stats":{...}}, in the order given.
class Figures
{
public:
    explicit Figures(Format format) : json(format == Format::Json) {}

    // A null value means "no figure" and becomes null in JSON or "-" in plain text. isText matters
    // to JSON alone, where it quotes and escapes the value; names go in unescaped.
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
    // The JSON braces are added here, not to body, so calling this leaves the figures unchanged.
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
    // Four decimals keep tenths of a millimetre, which a mean can have: 1234.56 mm gives "1.2346".
    return QString::number(mm / 1000.0, 'f', 4);
}

// What is worked out for one module of the file (or the file's only one,
// address -1): its readings counted in the first pass, and the figures of
// those described (all, or the last N) with the limits' tally.
struct Module {
    quint64 readings = 0;
    quint64 seen = 0; // the second pass: readings passed so far
    MeasurementSeries described{1}; // its statistics() cover every reading appended
    LimitTally tally;
    // The figures, once worked out.
    Statistics stats;
};

QString hex2(int value)
{
    return QString::asprintf("0x%02X", unsigned(value));
}

} // namespace

int runStats(const CtlOptions &options)
{
    const ToleranceLimits &limits = options.limits;
    // The file's readings as the window keeps them (its latest ones, the
    // breaks between recordings), for the figures of a file of one module;
    // and each module's own figures beside.
    MeasurementSeries series;
    std::map<int, Module> modules;
    const quint64 lastN = quint64(qMax(qint64(0), options.last));
    const auto describe = [&](Module &m, const Reading &r) {
        m.described.append(r);
        m.tally.add(r, limits);
    };
    const SeriesReadResult result = readSeriesFile(options.statsFile, &series, {}, [&](const Reading &r, int address) {
        Module &m = modules[address];
        ++m.readings;
        if (lastN == 0)
            describe(m, r);
    });
    if (!result.ok) {
        diagnostic(QStringLiteral("%1: %2").arg(options.statsFile, result.message()));
        return ExitUsage;
    }
    if (!result.cutLines.isEmpty())
        diagnostic(QStringLiteral("%1: %2").arg(options.statsFile, result.note()));
    if (modules.empty())
        modules[-1];
    const bool perModule = modules.size() > 1;
    Module &only = modules.begin()->second;

    if (!perModule && lastN <= quint64(series.size())) {
        // One module, and the last N among the readings kept: the window's
        // figures of the series.
        only.stats = lastN > 0 ? series.statisticsOfLast(int(lastN)) : series.statistics();
        if (lastN > 0) {
            SeriesTally latest;
            latest.setLimits(limits);
            latest.setLastCount(int(lastN));
            latest.update(series);
            only.tally = latest.lastLimits();
        }
    } else {
        if (lastN > 0) {
            // The last N beyond the kept readings, or of each of several
            // modules: a second pass describes each module's readings from
            // its N-th last on, up to the last the first pass counted (a
            // recording may have grown since).
            MeasurementSeries sink(1);
            const SeriesReadResult again = readSeriesFile(options.statsFile, &sink, {}, [&](const Reading &r, int address) {
                const auto found = modules.find(address);
                if (found == modules.end())
                    return;
                Module &m = found->second;
                const quint64 index = m.seen++;
                if (index < m.readings && m.readings - index <= lastN)
                    describe(m, r);
            });
            if (!again.ok) {
                diagnostic(QStringLiteral("%1: %2").arg(options.statsFile, again.message()));
                return ExitUsage;
            }
        }
        for (auto &entry : modules)
            entry.second.stats = entry.second.described.statistics();
    }

    // The figures of each module when the rows came from several (measure
    // at several addresses, monitor on a bus), as measure --stats prints them.
    QByteArray text;
    int status = ExitOk;
    for (const auto &[address, m] : modules) {
        const Statistics &s = m.stats;
        const LimitTally &tally = m.tally;
        const quint64 statuses = s.readings - s.count;
        const bool any = s.count > 0;
        Figures f(options.format);
        if (perModule)
            // Null (text: -) for rows that name no module: a recording of
            // one module appended to a table of several.
            f.add("address", address >= 0 ? hex2(address) : QString(), true);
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
            // Limits judge distances: a file (or a module) without one, a
            // night with the laser off, is no pass.
            if (!any) {
                diagnostic(perModule ? QStringLiteral("%1: address %2: no distance to judge")
                                              .arg(options.statsFile, address >= 0 ? hex2(address)
                                                                                   : QStringLiteral("-"))
                                        : QStringLiteral("%1: no distance to judge").arg(options.statsFile));
                status = ExitOutside;
            } else if (tally.outside > 0) {
                status = ExitOutside;
            }
        }
        text += f.text();
    }
    if (!writeAll(1, text))
        return outputFailureStatus(errno, status);
    return status;
}

} // namespace ldmctl
