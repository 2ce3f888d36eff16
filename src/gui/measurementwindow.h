// The measurement window: a tool window beside the main window that plots
// the recorded series as a strip chart and a histogram and shows its
// statistics, checks the readings against tolerance limits, with Pause,
// Reset and Export. Resetting is asked of the owner through a signal. What
// it remembers (limits, N, the histogram's choice, its tab and geometry, the
// export folder) it reads from the settings object its owner keeps
// (MeasurementSettings); the export and the limits dialog are units of their
// own (seriesexport.h, limitsdialog.h). Opened on a file (Source::File), it
// has no Reset, its Export… writes the whole file or a part of it, and it
// neither takes nor keeps the live window's place: it goes beside the main
// window, a step down from the windows already there. Its settings object is
// its own (MeasurementSettings::ofFileWindow()), and beside the limits set
// in it, it shows the verdicts of the file's own limits column.
#ifndef MEASUREMENTWINDOW_H
#define MEASUREMENTWINDOW_H

#include "core/histogram.h"
#include "core/seriesdecimation.h"
#include "core/seriespart.h"
#include "core/tolerance.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>


class HistogramChart;
class MeasurementSettings;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class SeriesChart;

class MeasurementWindow : public QWidget
{
    Q_OBJECT

public:
    // Redraws are at least this far apart (at most 12.5 a second: the
    // chart looks live, and the statistics' figures can still be read).
    static constexpr int MIN_REDRAW_INTERVAL_MS = 80;
    // While readings stream in, the statistics' figures are shown anew at
    // most this often: a figure that changes faster cannot be read, and
    // their labels cost more to draw than the chart.
    static constexpr int FIGURES_INTERVAL_MS = 250;
    // Windows opened on files cascade by this much, right and down.
    static constexpr int CASCADE_STEP = 28;

    // What the window shows: the live series, or a file opened (File > Open
    // measurements…).
    enum class Source { Live, File };

    // The series is only read, but for marking it exported. `settings` and
    // `series` outlive the window.
    MeasurementWindow(ldm::MeasurementSeries *series, MeasurementSettings *settings, QWidget *parent = nullptr,
                      Source source = Source::Live);
    ~MeasurementWindow() override;

    // To be called whenever readings were appended. Schedules a redraw; the
    // chart and statistics are redrawn at most every MIN_REDRAW_INTERVAL_MS,
    // and not while paused or hidden.
    void seriesChanged();
    // To be called when the series was emptied (a reset or a new connection):
    // redraws at once, also while paused, so no stale readings stay shown.
    void seriesRestarted();
    // Redraws the chart and the statistics now.
    void refresh() { redraw(true); }

    bool isPaused() const { return paused; }
    void setPaused(bool pause);
    int lastCount() const;
    void setLastCount(int n);
    // The limits of the settings; set there, they are kept for the next run.
    const ldm::ToleranceLimits &limits() const;
    void setLimits(const ldm::ToleranceLimits &limits);
    // The histogram shows the whole series rather than the latest N readings.
    bool histogramOfWholeSeries() const;
    void setHistogramOfWholeSeries(bool whole);

    // The window shows a file opened (File > Open measurements…), not the
    // live series: it has no Reset, its Export… asks first which part of the
    // file to export, and its place is its own (placeBeside()).
    bool isFileView() const { return fileView; }
    // The file a file view shows, read whole: its Export… reads a part that
    // reaches before the readings kept in memory again from it.
    void setSourceFile(const QString &path) { sourceFile = path; }
    // The file's limits column said `outside` of the `judged` distances it
    // judged were outside the limits in force when they were recorded: shown
    // beside the limits set in the window ("outside when recorded: K").
    void showFileVerdicts(quint64 outside, quint64 judged);

    // Export…: asks for a file and exports to it (exportSeries()); on a file
    // view, asks which part first (exportSeriesPart()).
    void exportSeries();
    // Writes the series as CSV to `path` (exportSeriesTo()).
    bool exportTo(const QString &path);
    // Writes a part of the series as CSV to `path` (exportSeriesPartTo()).
    bool exportPartTo(const QString &path, const ldm::SeriesPart &part);

    MeasurementSettings *settings() const { return stored; }

    // Before the first show: a remembered place that still lies on a screen
    // and leaves `main` uncovered is kept; otherwise the window goes beside
    // `main` on its screen (placedBeside()). A window on a file remembers
    // none: it goes beside `main`, `cascade` steps down from there
    // (cascaded()), the number of windows beside it already shown.
    void placeBeside(const QWidget *main, int cascade = 0);
    // The frame of a window of `frame` size beside a main window whose frame
    // is `main`, on a screen whose free area is `available`: right of it
    // where the screen has room, else left of it, top edges level; with room
    // on neither side, on that screen towards the side with more room.
    static QRect placedBeside(const QRect &main, const QSize &frame, const QRect &available);
    // Whether a remembered frame still lies on one of the screens' free
    // areas (its top edge and its centre) and leaves `main` uncovered.
    static bool rememberedPlaceFits(const QRect &remembered, const QRect &main, const QList<QRect> &screens);
    // `frame` moved `steps` times by CASCADE_STEP right and down, the steps
    // counted again from `frame` whenever the next would leave `available`.
    static QRect cascaded(const QRect &frame, int steps, const QRect &available);

    SeriesChart *chart() const { return plot; }
    HistogramChart *histogramChart() const { return histogramPlot; }
    // Redraws so far, and the duration of the latest one in milliseconds.
    int redrawCount() const { return redraws; }
    double lastRedrawMs() const { return lastCostMs; }

signals:
    void resetRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void schedule();
    // Redraws the chart, and the statistics when `figures` says so; else
    // they follow at a later redraw.
    void redraw(bool figures);
    // Decimates the series for the chart's view and shows it.
    void showChart();
    void showStatistics(int column, const ldm::Statistics &stats);
    void showState();
    void showLimitStatistics(int column, const ldm::LimitTally &tally);
    void showHistogram();
    // Takes the settings' limits into the figures, the chart and the label.
    void applyLimits();
    // Opens the limits dialog and takes what it gives.
    void editLimits();
    void restoreSettings();
    void saveGeometrySetting();

    ldm::MeasurementSeries *series;
    MeasurementSettings *stored;
    // Block summaries of the series: redraws of a long series read blocks,
    // not readings.
    ldm::SeriesSummary summary;
    // Distances of the whole series and the last N, and the limits' tally.
    ldm::SeriesTally tally;
    QTabWidget *tabs;
    SeriesChart *plot;
    HistogramChart *histogramPlot;
    QComboBox *histogramOf;
    QLabel *binLabel;
    QLabel *limitsLabel;
    QLabel *fileVerdictsLabel;
    bool haveFileVerdicts = false;
    quint64 outsideWhenRecorded = 0;
    quint64 judgedWhenRecorded = 0;
    QPushButton *limitsButton;
    QSpinBox *lastSpin;
    QLabel *droppedLabel;
    QLabel *stateLabel;
    QPushButton *pauseButton;
    QPushButton *resetButton;
    QPushButton *exportButton;
    // Value labels of the statistics table: [row][0 whole series, 1 last N].
    QVector<QVector<QLabel *>> values;

    QTimer redrawTimer;
    QElapsedTimer clock;
    qint64 nextRedrawAt = 0;
    qint64 nextFiguresAt = 0;
    double lastCostMs = 0.0;
    int redraws = 0;
    bool dirty = false;
    bool paused = false;
    bool wasShown = false;
    bool placeRemembered = false; // a geometry came from the settings
    const bool fileView;
    QString sourceFile;
};

#endif // MEASUREMENTWINDOW_H
