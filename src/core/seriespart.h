// Which readings an export of part of a series writes: the whole series, the
// latest N readings, or those of a span of elapsed time (from and to in
// seconds, as the chart's axis gives them, which is the CSV's elapsed_s in a
// file of one recording; a reading exactly on either end is in the span).
// The choice is checked here, and a part that holds no reading is refused,
// each with the text the window shows. Qt Core only.
#ifndef SERIESPART_H
#define SERIESPART_H

#include "core/measurementseries.h"
#include "core/protocol.h"

#include <functional>

namespace ldm {

struct SeriesPart {
    enum Kind { Whole, Last, Span };
    Kind kind = Whole;
    qint64 lastCount = 0; // Last: N, at least 1
    double fromS = 0.0;   // Span: elapsed seconds, from not after to
    double toS = 0.0;
};

struct PartSelection {
    bool ok = false;
    MessageText problem;  // why the part cannot be exported, when not ok
    ReadingRange range;   // its readings, for exportCsv()/writeCsv()
    quint64 readings = 0; // how many they are (a span read from the file: 0, not known yet)
    // The part reaches before the readings the series keeps: it is read
    // again from the file (exportFilePart()), from the file's reading
    // number `firstInFile` on (counted from 0), those of range's span.
    bool fromFile = false;
    quint64 firstInFile = 0;
    // The recordings they lie in (MeasurementSeries::recordingOf()), from
    // the first to the last, when ok and there are readings.
    int firstRecording = 0;
    int lastRecording = 0;
};

// The readings of `part` among those `series` keeps. The whole series is
// always a part, also when empty (the export is its header alone). The last
// N are the latest min(N, kept) readings (MeasurementSeries::firstOfLast());
// a span holds every reading whose elapsed time, in whole milliseconds, lies
// from `fromS` to `toS` (both rounded to the millisecond, as elapsed_s is
// written). Refused: N below 1, a bound that is no number, a start after the
// end (once rounded), and a last N or span without a reading.
PartSelection selectPart(const MeasurementSeries &series, const SeriesPart &part);

// The same for a series read from a file whole (series.total() readings,
// the latest of them kept): a part that reaches before the kept readings
// is taken from the file (fromFile) — the whole file, the last N of its
// readings, or a span that starts before the first kept reading's time —
// and is otherwise selectPart()'s.
PartSelection selectFilePart(const MeasurementSeries &series, const SeriesPart &part);

// Writes the readings of `chosen` (fromFile) to `path` in the export's
// format, read again from `source` through the reader, all of it or
// nothing; at most the `total` readings the series was read with (a
// recording may have grown since). progress(bytesRead, fileSize) after each
// piece returns false to stop (result false, *cancelled set, nothing
// written). A span without a reading in the file is refused as selectPart()
// refuses one. *written: the readings written.
bool exportFilePart(const QString &source, const QString &path, const PartSelection &chosen, quint64 total,
                    const ToleranceLimits *limits, QString *error, quint64 *written = nullptr,
                    const std::function<bool(qint64, qint64)> &progress = {}, bool *cancelled = nullptr);

} // namespace ldm

#endif // SERIESPART_H
