// File > Export measurements… and the measurement window's Export…: the series
// as a CSV file (core/measurementseries.h, with the limits' column when limits
// are set), written all at once or not at all; in a window opened on a file,
// the whole file or a part of it (exportrangedialog.h, core/seriespart.h).
// Needs no window of its own: the limits and the folder of the last export
// come from the settings. And the one question asked before readings never
// exported are thrown away.
#ifndef SERIESEXPORT_H
#define SERIESEXPORT_H

#include <QString>

#include <optional>
#include <utility>

class MeasurementSettings;
class QWidget;

namespace ldm {
class MeasurementSeries;
struct SeriesPart;
}

// Asks for a file, starting in the folder of the last export with a name
// stamped with the local time, and exports to it. False when the dialog was
// cancelled or the export failed.
bool exportSeries(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings);
// Writes the series to `path` and marks it exported, and keeps the folder
// for the next export; a failure is said in a box over `parent`.
bool exportSeriesTo(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings,
                    const QString &path);
// Asks which part of the series to export (ExportRangeDialog, the whole of it
// by default), then for a file as exportSeries() does, and exports that part.
// False when a dialog was cancelled or the export failed. `source` is the
// file the series was read from, whole: a part that reaches before the
// readings the series keeps is read again from it. With `shownS` (elapsed
// seconds from and to), the dialog offers the span the chart shows.
bool exportSeriesPart(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings,
                      const QString &source = QString(),
                      const std::optional<std::pair<double, double>> &shownS = std::nullopt);
// Writes the readings of `part` to `path` in the export's format and keeps
// the folder; only the whole series is marked exported. A part the core
// refuses, or a failed write, is said in a box over `parent`. A part read
// again from `source` (ldm::selectFilePart()) is streamed from it with a
// progress dialog that can be cancelled (nothing written then).
bool exportSeriesPartTo(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings,
                        const QString &path, const ldm::SeriesPart &part, const QString &source = QString());

// What would throw away the readings of the series: Reset, Open (a new
// connection starts a new series) or closing the window.
enum class SeriesDiscard { Reset, NewSeries, Quit };
// Asks, over `parent`, before `why` throws away readings never exported:
// true when there are none, or the user agrees.
bool confirmDiscard(QWidget *parent, const ldm::MeasurementSeries &series, SeriesDiscard why);

#endif // SERIESEXPORT_H
