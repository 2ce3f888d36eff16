#include "core/seriespart.h"

#include <cmath>
#include <limits>

namespace ldm {

namespace {

// Seconds to whole milliseconds, to the nearest; beyond what a qint64 of
// milliseconds holds, its end.
qint64 toMilliseconds(double seconds)
{
    const double ms = std::round(seconds * 1000.0);
    if (ms >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (ms <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(ms);
}

QString secondsOf(qint64 ms)
{
    // Exact for every millisecond count: the sign, the whole seconds and the thousandths.
    const quint64 magnitude = ms < 0 ? 0 - quint64(ms) : quint64(ms);
    return QStringLiteral("%1%2.%3")
        .arg(ms < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 1000)
        .arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
}

PartSelection refused(MessageText why)
{
    PartSelection s;
    s.problem = std::move(why);
    return s;
}

} // namespace

// The part's readings, without their recordings.
static PartSelection selectReadings(const MeasurementSeries &series, const SeriesPart &part);

PartSelection selectPart(const MeasurementSeries &series, const SeriesPart &part)
{
    PartSelection s = selectReadings(series, part);
    if (s.ok && s.readings > 0) {
        s.firstRecording = series.recordingOf(s.range.first);
        s.lastRecording = series.recordingOf(s.range.end - 1);
    }
    return s;
}

static PartSelection selectReadings(const MeasurementSeries &series, const SeriesPart &part)
{
    PartSelection s;
    switch (part.kind) {
    case SeriesPart::Whole:
        s.range.end = series.size();
        s.readings = quint64(series.size());
        s.ok = true;
        return s;
    case SeriesPart::Last:
        if (part.lastCount < 1)
            return refused(QT_TRANSLATE_NOOP("MainWindow", "The number of readings must be at least 1."));
        if (series.isEmpty())
            return refused(QT_TRANSLATE_NOOP("MainWindow", "The series holds no reading."));
        s.range.first = series.firstOfLast(part.lastCount);
        s.range.end = series.size();
        s.readings = quint64(s.range.end - s.range.first);
        s.ok = true;
        return s;
    case SeriesPart::Span:
        break;
    }

    if (!std::isfinite(part.fromS) || !std::isfinite(part.toS))
        return refused(QT_TRANSLATE_NOOP("MainWindow", "The start and the end of the span must be numbers of seconds."));
    s.range.fromMs = toMilliseconds(part.fromS);
    s.range.toMs = toMilliseconds(part.toS);
    if (s.range.fromMs > s.range.toMs)
        return refused(MessageText(QT_TRANSLATE_NOOP("MainWindow", "The span's start (%1 s) is after its end (%2 s)."),
                                   {secondsOf(s.range.fromMs), secondsOf(s.range.toMs)}));
    if (series.isEmpty())
        return refused(QT_TRANSLATE_NOOP("MainWindow", "The series holds no reading."));

    // Readings come in arrival order, their elapsed time rising; a file may
    // say otherwise, so every reading is looked at: the range runs from the
    // first reading in the span to the last, and holds() leaves out any
    // between them that are not in it.
    qint64 lowest = std::numeric_limits<qint64>::max();
    qint64 highest = std::numeric_limits<qint64>::min();
    int index = 0;
    int first = -1;
    int last = -1;
    const MeasurementSeries::Runs runs = series.runs();
    for (const auto &[data, length] : {std::pair(runs.first, runs.firstSize), std::pair(runs.second, runs.secondSize)}) {
        for (const Reading *r = data, *end = data + length; r != end; ++r, ++index) {
            lowest = qMin(lowest, r->elapsedMs);
            highest = qMax(highest, r->elapsedMs);
            if (s.range.holds(*r)) {
                if (first < 0)
                    first = index;
                last = index;
                ++s.readings;
            }
        }
    }
    if (s.readings == 0)
        return refused(MessageText(
            QT_TRANSLATE_NOOP("MainWindow", "No reading lies between %1 s and %2 s: the readings run from %3 s to %4 s."),
            {secondsOf(s.range.fromMs), secondsOf(s.range.toMs), secondsOf(lowest), secondsOf(highest)}));
    s.range.first = first;
    s.range.end = last + 1;
    s.ok = true;
    return s;
}

} // namespace ldm
