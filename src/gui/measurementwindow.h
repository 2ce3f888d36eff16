// The measurement window: a tool window beside the main window that plots
// the recorded series and shows its statistics, with Pause, Reset and
// Export. It only reads the series; resetting and exporting are asked of the
// owner through signals.
#ifndef MEASUREMENTWINDOW_H
#define MEASUREMENTWINDOW_H

#include "core/seriesdecimation.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>


class QLabel;
class QPushButton;
class QSpinBox;
class SeriesChart;

class MeasurementWindow : public QWidget
{
    Q_OBJECT

public:
    // Redraws are at least this far apart (at most 20 a second).
    static constexpr int MIN_REDRAW_INTERVAL_MS = 50;

    explicit MeasurementWindow(const ldm::MeasurementSeries *series, QWidget *parent = nullptr);

    // To be called whenever readings were appended. Schedules a redraw; the
    // chart and statistics are redrawn at most every MIN_REDRAW_INTERVAL_MS,
    // and not while paused or hidden.
    void seriesChanged();
    // To be called when the series was emptied (a reset or a new connection):
    // redraws at once, also while paused, so no stale readings stay shown.
    void seriesRestarted();
    // Redraws the chart and the statistics now.
    void refresh();

    bool isPaused() const { return paused; }
    void setPaused(bool pause);
    int lastCount() const;
    void setLastCount(int n);

    SeriesChart *chart() const { return plot; }
    // Redraws so far, and the duration of the latest one in milliseconds.
    int redrawCount() const { return redraws; }
    double lastRedrawMs() const { return lastCostMs; }

signals:
    void resetRequested();
    void exportRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void schedule();
    void showStatistics(int column, const ldm::Statistics &stats);
    void showState();
    // Asks before a reset throws away readings never exported.
    bool confirmReset();

    const ldm::MeasurementSeries *series;
    // Block summaries of the series: redraws of a long series read blocks,
    // not readings.
    ldm::SeriesSummary summary;
    SeriesChart *plot;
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
    double lastCostMs = 0.0;
    int redraws = 0;
    bool dirty = false;
    bool paused = false;
};

#endif // MEASUREMENTWINDOW_H
