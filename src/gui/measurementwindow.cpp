/*
 * Shows a measurement series as a chart, a histogram and two columns of statistics. New readings
 * merely mark the window dirty and start a single-shot timer; redraw() then draws the chart, and
 * the costlier figures at a slower pace. N, the limits, the tab and the histogram's choice are
 * held by the settings object: a widget writes there, and its change signals bring the value back
 * to the display. Pausing stops the timer while the series goes on growing. The window is placed
 * before it is first shown, and its place is saved when it is hidden or destroyed.
 */
#include "gui/measurementwindow.h"

#include "core/protocol.h"
#include "core/measurementseries.h"
#include "gui/histogramchart.h"
#include "gui/limitsdialog.h"
#include "gui/measurementsettings.h"
#include "gui/serieschart.h"
#include "gui/seriesexport.h"
#include "gui/textshaping.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The values index three things at once: rows[], values[] and, shifted by one for the header, the
// grid's rows. A new row needs its entry at the same position in rows[]; RowCount stays last, as
// it is the size of all of them.
enum Row { Readings, Count, Mean, StdDev, Min, Max, PeakToPeak, Last, Rate, Outside, LastOutside, Status, RowCount };

// Both are plain literals, so the table needs no construction at start. The label is only marked
// for translation here and is translated when the constructor makes its QLabel.
struct RowInfo {
    const char *key;   // object names: stat<Key>_whole, stat<Key>_last
    const char *label;
};

const RowInfo rows[RowCount] = {
    {"Readings", QT_TRANSLATE_NOOP("MeasurementWindow", "Readings")},
    {"Count", QT_TRANSLATE_NOOP("MeasurementWindow", "Distances")},
    {"Mean", QT_TRANSLATE_NOOP("MeasurementWindow", "Mean")},
    {"StdDev", QT_TRANSLATE_NOOP("MeasurementWindow", "Std. deviation")},
    {"Min", QT_TRANSLATE_NOOP("MeasurementWindow", "Minimum")},
    {"Max", QT_TRANSLATE_NOOP("MeasurementWindow", "Maximum")},
    {"PeakToPeak", QT_TRANSLATE_NOOP("MeasurementWindow", "Peak-to-peak")},
    {"Last", QT_TRANSLATE_NOOP("MeasurementWindow", "Last")},
    {"Rate", QT_TRANSLATE_NOOP("MeasurementWindow", "Readings/s")},
    {"Outside", QT_TRANSLATE_NOOP("MeasurementWindow", "Outside limits")},
    {"LastOutside", QT_TRANSLATE_NOOP("MeasurementWindow", "Last outside")},
    {"Status", QT_TRANSLATE_NOOP("MeasurementWindow", "Status replies")},
};

// Whole millimetres, without decimals. Callers cast the minimum, maximum and last distance to
// qint64 to pick this overload rather than the one for double.
QString millimetres(qint64 mm)
{
    return QStringLiteral("%1 mm").arg(mm);
}

// For computed values, with three decimals: 1234.5 gives "1234.500 mm".
QString millimetres(double mm)
{
    return QStringLiteral("%1 mm").arg(QString::number(mm, 'f', 3));
}

// The indexes of the tabs, which must follow the order of the addTab() calls in the constructor:
// showHistogram() compares the current index with HistogramTab.
enum Tab { ChartTab, HistogramTab };

} // namespace

// Builds the widgets, takes over the stored settings and then connects the controls, in that
// order. Neither `series` nor `settings` is given a parent here, and both are used through these
// pointers for as long as the window lives, the settings even in the destructor.
MeasurementWindow::MeasurementWindow(ldm::MeasurementSeries *series, MeasurementSettings *settings, QWidget *parent,
                                     Source source)
    : QWidget(parent, Qt::Tool), series(series), stored(settings), fileView(source == Source::File)
{
    setObjectName(QStringLiteral("MeasurementWindow"));
    setWindowTitle(tr("Measurement series"));
    resize(960, 560);

    plot = new SeriesChart(this);
    plot->setObjectName(QStringLiteral("seriesChart"));
    plot->setSeries(series);
    plot->setLive(!fileView);

    // The histogram, of the last N readings or the whole series.
    auto histogramPage = new QWidget(this);
    histogramOf = new QComboBox(histogramPage);
    histogramOf->setObjectName(QStringLiteral("cboHistogramOf"));
    // The order of the two entries matters: index 1 stands for the whole series wherever the box
    // is read or set.
    histogramOf->addItem(tr("Last N readings"));
    histogramOf->addItem(tr("Whole series"));
    binLabel = new QLabel(histogramPage);
    binLabel->setObjectName(QStringLiteral("lblBins"));
    histogramPlot = new HistogramChart(histogramPage);
    histogramPlot->setObjectName(QStringLiteral("histogramChart"));
    auto histogramBar = new QHBoxLayout;
    histogramBar->addWidget(new QLabel(tr("Histogram of"), histogramPage));
    histogramBar->addWidget(histogramOf);
    histogramBar->addStretch(1);
    histogramBar->addWidget(binLabel);
    auto histogramLayout = new QVBoxLayout(histogramPage);
    histogramLayout->setContentsMargins(0, 4, 0, 0);
    histogramLayout->addLayout(histogramBar);
    histogramLayout->addWidget(histogramPlot, 1);

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabsPlot"));
    tabs->addTab(plot, tr("Chart"));
    tabs->addTab(histogramPage, tr("Histogram"));

    auto statsBox = new QGroupBox(tr("Statistics"), this);
    auto grid = new QGridLayout(statsBox);
    grid->setHorizontalSpacing(14);
    grid->addWidget(new QLabel(tr("Whole series"), statsBox), 0, 1);
    auto lastHeader = new QHBoxLayout;
    lastHeader->addWidget(new QLabel(tr("Last"), statsBox));
    lastSpin = new QSpinBox(statsBox);
    lastSpin->setObjectName(QStringLiteral("spinLastCount"));
    // The same range as MeasurementSettings::setLastCount() enforces, so a number picked here is
    // never changed on its way into the settings.
    lastSpin->setRange(1, ldm::MeasurementSeries::DEFAULT_CAPACITY);
    lastSpin->setValue(MeasurementSettings::DEFAULT_LAST_COUNT);
    lastSpin->setToolTip(tr("Number of latest readings for the right-hand column"));
    lastHeader->addWidget(lastSpin);
    grid->addLayout(lastHeader, 0, 2);
    // One list of two labels for each row: values[row][0] is the whole series, values[row][1] the
    // last N.
    values.resize(RowCount);
    for (int row = 0; row < RowCount; ++row) {
        auto name = new QLabel(tr(rows[row].label), statsBox);
        grid->addWidget(name, row + 1, 0, row == Status ? Qt::AlignTop : Qt::Alignment());
        for (int column = 0; column < 2; ++column) {
            auto value = new QLabel(statsBox);
            value->setObjectName(QStringLiteral("stat%1_%2")
                                     .arg(QLatin1String(rows[row].key),
                                          column == 0 ? QLatin1String("whole") : QLatin1String("last")));
            value->setAlignment(Qt::AlignRight | Qt::AlignTop);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // Figures, units and hex codes, shown four times a second.
            layOutWithoutShaping(value);
            // A fixed size spares the window a new layout whenever a figure
            // changes its width (the status counts may take several lines).
            const int width = value->fontMetrics().horizontalAdvance(QStringLiteral("-2147483648.000 mm")) + 4;
            if (row == Status)
                value->setMinimumWidth(width);
            else
                value->setFixedSize(width, value->fontMetrics().height() + 2);
            grid->addWidget(value, row + 1, column + 1);
            values[row].append(value);
        }
    }
    limitsLabel = new QLabel(statsBox);
    limitsLabel->setObjectName(QStringLiteral("lblLimits"));
    limitsLabel->setWordWrap(true);
    limitsButton = new QPushButton(tr("Limits…"), statsBox);
    limitsButton->setObjectName(QStringLiteral("btnLimits"));
    limitsButton->setToolTip(tr("Sets a lower and an upper tolerance limit for the distance"));
    grid->addWidget(limitsLabel, RowCount + 1, 0, 1, 2);
    grid->addWidget(limitsButton, RowCount + 1, 2, Qt::AlignRight);
    // A file's own verdicts, from its limits column.
    fileVerdictsLabel = new QLabel(statsBox);
    fileVerdictsLabel->setObjectName(QStringLiteral("lblFileVerdicts"));
    fileVerdictsLabel->setWordWrap(true);
    // Stays hidden until showFileVerdicts() supplies the counts.
    fileVerdictsLabel->hide();
    grid->addWidget(fileVerdictsLabel, RowCount + 2, 0, 1, 3);
    grid->setRowStretch(RowCount + 3, 1);

    droppedLabel = new QLabel(this);
    droppedLabel->setObjectName(QStringLiteral("lblDropped"));
    droppedLabel->setWordWrap(true);
    droppedLabel->setStyleSheet(QStringLiteral("QLabel { color: #a05000; }"));
    droppedLabel->hide();
    stateLabel = new QLabel(this);
    stateLabel->setObjectName(QStringLiteral("lblState"));

    pauseButton = new QPushButton(tr("Pause"), this);
    pauseButton->setObjectName(QStringLiteral("btnPause"));
    pauseButton->setCheckable(true);
    pauseButton->setToolTip(tr("Freezes the chart and the statistics; readings are still recorded"));
    resetButton = new QPushButton(tr("Reset"), this);
    resetButton->setObjectName(QStringLiteral("btnReset"));
    resetButton->setToolTip(tr("Empties the series and starts a new one"));
    // A file has no live series to start again.
    resetButton->setVisible(!fileView);
    exportButton = new QPushButton(tr("Export…"), this);
    exportButton->setObjectName(QStringLiteral("btnExport"));
    exportButton->setToolTip(fileView ? tr("Writes the whole file or a part of it to a CSV file")
                                      : tr("Writes the series to a CSV file"));

    auto top = new QHBoxLayout;
    top->addWidget(tabs, 1);
    top->addWidget(statsBox);
    auto buttons = new QHBoxLayout;
    buttons->addWidget(stateLabel, 1);
    buttons->addWidget(pauseButton);
    buttons->addWidget(resetButton);
    buttons->addWidget(exportButton);
    auto layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(droppedLabel);
    layout->addLayout(buttons);

    // One pending tick stands for all readings that arrive before it fires, so a fast module does
    // not cause a redraw for each reading.
    redrawTimer.setSingleShot(true);
    connect(&redrawTimer, &QTimer::timeout, this, [this] {
        // The chart is drawn at each tick that finds something new, the figures only once their
        // own interval has passed.
        if (dirty)
            redraw(clock.elapsed() >= nextFiguresAt);
    });
    clock.start();

    connect(pauseButton, &QPushButton::toggled, this, [this](bool on) { setPaused(on); });
    // `this->series` is the member; the bare name would mean the constructor's parameter, which
    // the lambda does not capture.
    connect(resetButton, &QPushButton::clicked, this, [this] {
        if (confirmDiscard(this, *this->series, SeriesDiscard::Reset))
            emit resetRequested();
    });
    // Comes before the connections of the spin box, the tabs and the histogram box, so that
    // putting the stored values into them does not run their handlers, which write to the settings
    // and redraw.
    restoreSettings();

    connect(exportButton, &QPushButton::clicked, this, [this] { exportSeries(); });
    connect(limitsButton, &QPushButton::clicked, this, [this] { editLimits(); });
    // The settings answer a new N with lastCountChanged(), which sets the spin box to the value it
    // already has. That emits nothing more, so the round ends there. While paused the number is
    // stored, and the figures follow at Resume.
    connect(lastSpin, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int n) {
        stored->setLastCount(n);
        if (!paused)
            refresh();
    });
    connect(stored, &MeasurementSettings::lastCountChanged, lastSpin, &QSpinBox::setValue);
    // While paused a switch to the histogram still has to fill it, as it is not binned while its
    // tab is hidden. showHistogram() alone does that from the readings the tally already holds,
    // leaving the frozen statistics as they are.
    connect(tabs, &QTabWidget::currentChanged, this, [this](int tab) {
        stored->setTab(tab);
        if (!paused)
            refresh();
        else
            showHistogram();
    });
    connect(histogramOf, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        stored->setHistogramOfWholeSeries(index == 1);
        showHistogram();
    });
    connect(stored, &MeasurementSettings::histogramOfWholeSeriesChanged, this, &MeasurementWindow::setHistogramOfWholeSeries);
    connect(stored, &MeasurementSettings::limitsChanged, this, [this] {
        applyLimits();
        // As for a new N: while paused, the figures follow at Resume.
        if (!paused)
            refresh();
    });
    // A new width means another number of columns to reduce the readings to. It goes through the
    // timer because dragging the window's edge can change the width many times in a row.
    connect(plot, &SeriesChart::plotWidthChanged, this, [this] {
        dirty = true;
        schedule();
    });
    // A zoom or pan is drawn at once, also while paused: it reads no figure.
    connect(plot, &SeriesChart::viewChanged, this, &MeasurementWindow::showChart);

    showState();
    refresh();
}

// Called for each reading, so it does no drawing. While the window is hidden or paused no timer
// starts; showing or resuming it then catches up through refresh().
void MeasurementWindow::seriesChanged()
{
    dirty = true;
    schedule();
}

// A window destroyed while visible has to save here: once the base class destructor runs, the
// hideEvent() override of this class is no longer reached. A hidden window has saved its place
// already.
MeasurementWindow::~MeasurementWindow()
{
    if (isVisible())
        saveGeometrySetting();
}

// To be called after the series has been emptied. The summary and the tally are carried from one
// update to the next, so without the resets they would still hold results of the old readings. The
// display is renewed even while paused, since what was frozen no longer exists.
void MeasurementWindow::seriesRestarted()
{
    // A new series is shown whole, following its newest reading.
    plot->showAll();
    summary.reset();
    tally.reset();
    redrawTimer.stop();
    refresh();
}

// Starts the timer for the earliest moment the next redraw is allowed. Does nothing while paused
// or hidden, or when a tick is already pending, which would otherwise be pushed back by each new
// reading and might never fire.
void MeasurementWindow::schedule()
{
    if (paused || !isVisible() || redrawTimer.isActive())
        return;
    // With nextRedrawAt at 1080 and the clock at 1000 the wait is 80 ms; a moment already past
    // gives 0. The cap of one second keeps a single very slow redraw from stalling the display for
    // longer.
    redrawTimer.start(int(qBound(qint64(0), nextRedrawAt - clock.elapsed(), qint64(1000))));
}

// Draws the chart and, if `figures` is set, the histogram and statistics too. It measures its own
// duration and sets the time of the next redraw from it.
void MeasurementWindow::redraw(bool figures)
{
    QElapsedTimer cost;
    cost.start();
    dirty = false;

    // Comes first in either case: it also brings the summary up to date, from which the last-N
    // statistics below are taken.
    showChart();
    if (figures) {
        // The histogram and its caption count the same readings as the
        // statistics beside them: all are taken at this moment.
        tally.setLastCount(stored->lastCount());
        // The tally has been given N by now, so its last-N readings and the statistics of the
        // right-hand column cover the same number of readings.
        tally.update(*series);
        showHistogram();
        showStatistics(0, series->statistics());
        showStatistics(1, summary.statisticsOfLast(*series, stored->lastCount()));
        showLimitStatistics(0, tally.wholeLimits());
        showLimitStatistics(1, tally.lastLimits());
        if (haveFileVerdicts) {
            // Without a distance judged the share is shown as 0.0 instead of dividing by zero. 3
            // outside of 40 judged gives 7.5 %.
            fileVerdictsLabel->setText(
                tr("The file's limits column: outside when recorded: %1 of %2 distances judged (%3 %)")
                    .arg(outsideWhenRecorded)
                    .arg(judgedWhenRecorded)
                    .arg(judgedWhenRecorded ? double(outsideWhenRecorded) * 100.0 / double(judgedWhenRecorded) : 0.0,
                         0, 'f', 1));
        }
        // Counted from the end of the work, so the time spent on the figures does not eat into
        // their interval.
        nextFiguresAt = clock.elapsed() + FIGURES_INTERVAL_MS;
    }

    if (series->dropped() > 0) {
        droppedLabel->setText(tr("%1 older readings were dropped: the window keeps the latest %2. "
                                 "The statistics of the whole series still count them.")
                                  .arg(series->dropped())
                                  .arg(series->capacity()));
        droppedLabel->show();
    } else {
        droppedLabel->hide();
    }

    ++redraws;
    // A redraw of 40 ms puts the next one at least 120 ms after its end: 40 ms of every 160 go to
    // drawing.
    lastCostMs = double(cost.nsecsElapsed()) / 1e6;
    // Never more than 12.5 redraws a second, and never more than about a
    // quarter of the time spent drawing, however long a redraw takes.
    nextRedrawAt = clock.elapsed() + qMax(qint64(MIN_REDRAW_INTERVAL_MS), qint64(lastCostMs * 3.0));
    // The figures left out are still owed, readings or not.
    if (!figures) {
        // dirty was cleared at the top, and the timer's handler does nothing without it. Set
        // again, it keeps ticks coming until one finds the figures due, so the last readings of a
        // burst reach the statistics too. schedule() has to follow the new nextRedrawAt, from
        // which it takes the delay.
        dirty = true;
        schedule();
    }
}

// Hands the plot the readings reduced to its number of columns, so the cost of painting depends on
// the width rather than on the length of the series. With a span set only that stretch of time is
// reduced, which gives a zoomed view its full detail; without one the whole series is.
void MeasurementWindow::showChart()
{
    summary.update(*series);
    plot->setBreaks(series->breaks());
    const auto span = plot->shownSpanMs();
    plot->setData(span ? summary.decimateSpan(*series, plot->plotColumns(), span->first, span->second)
                       : summary.decimate(*series, plot->plotColumns()));
}

// Fills one column, 0 for the whole series and 1 for the last N. A value that needs more data than
// there is shows a dash: mean and extremes need one distance, the standard deviation two, and the
// rate two readings of whatever kind.
void MeasurementWindow::showStatistics(int column, const ldm::Statistics &s)
{
    auto set = [&](Row row, const QString &text) { values[row][column]->setText(text); };
    const QString none = QStringLiteral("–");
    set(Readings, QString::number(s.readings));
    set(Count, QString::number(s.count));
    const bool any = s.count > 0;
    set(Mean, any ? millimetres(s.mean) : none);
    set(StdDev, s.count > 1 ? millimetres(s.stddev) : none);
    set(Min, any ? millimetres(qint64(s.min)) : none);
    set(Max, any ? millimetres(qint64(s.max)) : none);
    set(PeakToPeak, any ? millimetres(s.peakToPeak) : none);
    set(Last, any ? millimetres(qint64(s.last)) : none);
    set(Rate, s.readings > 1 ? QString::number(s.readingsPerSecond, 'f', 1) : none);

    QStringList lines;
    QStringList tips;
    // One line for each status code, such as "0x0010 × 2" for code 16 received twice. The tooltip
    // has the same lines with the text of the code added, which would be too wide for the column.
    for (auto it = s.statusCounts.constBegin(); it != s.statusCounts.constEnd(); ++it) {
        const QString code = QString::asprintf("0x%04X", unsigned(it.key()));
        lines.append(QStringLiteral("%1 × %2").arg(code).arg(it.value()));
        tips.append(QStringLiteral("%1 %2: %3").arg(code, ldm::statusText(it.key())).arg(it.value()));
    }
    set(Status, lines.isEmpty() ? none : lines.join(QLatin1Char('\n')));
    values[Status][column]->setToolTip(tips.join(QLatin1Char('\n')));
}

// Keeps the counts and leaves the text to redraw(), which writes it along with the other figures.
// The flag is needed because zero counts are a valid result and cannot stand for "none given".
void MeasurementWindow::showFileVerdicts(quint64 outside, quint64 judged)
{
    haveFileVerdicts = true;
    outsideWhenRecorded = outside;
    judgedWhenRecorded = judged;
    fileVerdictsLabel->show();
    refresh();
}

void MeasurementWindow::setPaused(bool pause)
{
    // The button holds the state. A call from code changes the button first and returns; toggled()
    // then calls again with both in agreement, and that second call does the work, once. A click
    // arrives with the button already changed and goes straight on.
    if (pauseButton->isChecked() != pause) {
        pauseButton->setChecked(pause); // comes back here through toggled()
        return;
    }
    paused = pause;
    pauseButton->setText(pause ? tr("Resume") : tr("Pause"));
    showState();
    // Readings recorded during the pause started no timer, so resuming redraws right away instead
    // of waiting for the next reading.
    if (!paused)
        refresh();
    else
        redrawTimer.stop();
}

// Fills the two limit rows of one column. Without limits nothing was judged, and a dash is shown
// rather than a count of 0, which would read as "all within".
void MeasurementWindow::showLimitStatistics(int column, const ldm::LimitTally &t)
{
    const QString none = QStringLiteral("–");
    if (!stored->limits().isSet()) {
        values[Outside][column]->setText(none);
        values[LastOutside][column]->setText(none);
        return;
    }
    // share() is a fraction: 0.075 is shown as 7.5 %. With limits set but no distance yet there is
    // still a dash.
    values[Outside][column]->setText(
        t.distances ? QStringLiteral("%1 (%2 %)").arg(t.outside).arg(t.share() * 100.0, 0, 'f', 1) : none);
    // A time of 0 means that no distance was outside.
    values[LastOutside][column]->setText(
        t.lastOutsideWallMs ? QDateTime::fromMSecsSinceEpoch(t.lastOutsideWallMs).toString(QStringLiteral("HH:mm:ss.zzz"))
                            : none);
}

// Bins the distances held by the tally, not those of the series, so while paused another choice in
// the box still shows the readings frozen with the statistics.
void MeasurementWindow::showHistogram()
{
    // Binned only while it is seen; a switch to its tab redraws it.
    if (tabs->currentIndex() != HistogramTab)
        return;
    // Binned on the limits: their lines are bin edges.
    const ldm::Histogram h =
        ldm::histogramOf(histogramOfWholeSeries() ? tally.whole() : tally.last(), stored->limits());
    histogramPlot->setData(h, stored->limits());
    // An empty histogram clears the caption, which would otherwise keep the numbers of the
    // previous one.
    binLabel->setText(h.isEmpty() ? QString()
                                  : tr("%1 distances, bins of %2 mm").arg(h.total).arg(h.binWidthMm));
}

bool MeasurementWindow::histogramOfWholeSeries() const
{
    return stored->histogramOfWholeSeries();
}

// Goes through the box, whose handler stores the choice and redraws. Called back by the settings'
// signal, it finds the index already set and nothing more is emitted.
void MeasurementWindow::setHistogramOfWholeSeries(bool whole)
{
    histogramOf->setCurrentIndex(whole ? 1 : 0);
}

const ldm::ToleranceLimits &MeasurementWindow::limits() const
{
    return stored->limits();
}

// Passes the stored limits to the tally, the chart and the label. The figures are not renewed
// here: the caller refreshes, or leaves that to Resume while paused.
void MeasurementWindow::applyLimits()
{
    const ldm::ToleranceLimits &limits = stored->limits();
    tally.setLimits(limits);
    plot->setLimits(limits);
    limitsLabel->setText(tr("Limits: %1").arg(limits.describeMessage().translated()));
}

// Invalid or unchanged limits end in the settings without a signal, and the display stays as it
// is.
void MeasurementWindow::setLimits(const ldm::ToleranceLimits &limits)
{
    stored->setLimits(limits); // comes back through limitsChanged()
}

void MeasurementWindow::editLimits()
{
    // The mean is that of the whole series, whatever N is, rounded to whole millimetres: 1234.6
    // proposes 1235. Without a distance the proposal is 0.
    const ldm::Statistics stats = series->statistics();
    // Without a limit the spin box proposes one near the readings' mean.
    LimitsDialog dialog(stored->limits(), stats.count ? std::round(stats.mean) : 0.0, this);
    if (dialog.exec() == QDialog::Accepted)
        setLimits(dialog.limits());
}

void MeasurementWindow::exportSeries()
{
    // A file view passes the chart's time range along, so the part in view can be offered for
    // export. The leading :: is needed in the other branch, as this method's own name hides the
    // free function.
    if (fileView)
        exportSeriesPart(this, *series, *stored, sourceFile, std::pair(plot->timeRange().x(), plot->timeRange().y()));
    else
        ::exportSeries(this, *series, *stored);
}

bool MeasurementWindow::exportTo(const QString &path)
{
    return exportSeriesTo(this, *series, *stored, path);
}

bool MeasurementWindow::exportPartTo(const QString &path, const ldm::SeriesPart &part)
{
    return exportSeriesPartTo(this, *series, *stored, path, part, sourceFile);
}

// Takes N, the tab, the histogram's choice and the limits from the settings. Used by the
// constructor before the controls are connected.
void MeasurementWindow::restoreSettings()
{
    // The remembered place is the live window's.
    const QByteArray geometry = fileView ? QByteArray() : stored->geometry();
    // Data that restoreGeometry() rejects counts as no remembered place, and placeBeside() then
    // picks one.
    placeRemembered = !geometry.isEmpty() && restoreGeometry(geometry);
    lastSpin->setValue(stored->lastCount());
    // A stored number beyond the last tab is ignored, and the first tab stays in front.
    if (stored->tab() < tabs->count())
        tabs->setCurrentIndex(stored->tab());
    histogramOf->setCurrentIndex(stored->histogramOfWholeSeries() ? 1 : 0);
    applyLimits();
}

// Chooses the place for the first showing and must be called before show(). Later calls return at
// once, so a window the user has moved stays where it was put. A remembered place is kept if it
// fits; otherwise the window goes beside `main`, shifted by `cascade` steps.
void MeasurementWindow::placeBeside(const QWidget *main, int cascade)
{
    if (wasShown || !main)
        return;
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    if (placeRemembered && rememberedPlaceFits(frameGeometry(), main->frameGeometry(), screens))
        return;
    const QScreen *screen = main->screen();
    if (!screen)
        return;
    // Not shown yet, the window has no frame: it gets one like the main window's.
    const QSize decoration = main->frameGeometry().size() - main->size();
    // The size is that of the window with its frame: a main window of 800×600 in a frame of
    // 816×639 adds 16×39. move() also counts from the frame's corner, so the result can be used as
    // it is.
    const QRect beside = placedBeside(main->frameGeometry(), size() + decoration, screen->availableGeometry());
    move(cascaded(beside, cascade, screen->availableGeometry()).topLeft());
}

// Tries the right of `main`, then the left, and if neither has room the side with more of it,
// pushed against the edge of the screen and overlapping `main`. With 0 to 1919 available and a
// frame 976 wide, a main window from 100 to 899 gives x = 900; one from 500 to 1299 leaves 620 and
// 500, and gives x = 1920 - 976 = 944. QRect::right() is the last pixel inside, hence the + 1.
QRect MeasurementWindow::placedBeside(const QRect &main, const QSize &frame, const QRect &available)
{
    const int roomRight = available.right() - main.right();
    const int roomLeft = main.left() - available.left();
    int x;
    if (roomRight >= frame.width())
        x = main.right() + 1;
    else if (roomLeft >= frame.width())
        x = main.left() - frame.width();
    else if (roomRight >= roomLeft)
        x = qMax(available.left(), available.right() + 1 - frame.width());
    else
        x = available.left();
    // Level with the top of `main`, moved up if the frame would pass the bottom: with 0 to 1079
    // available, a height of 600 and a top of 700 it becomes 480. The outer qMax() lets a frame
    // taller than the screen start at its top, which keeps the title bar within reach.
    const int y = qMax(available.top(), qMin(main.top(), available.bottom() + 1 - frame.height()));
    return QRect(QPoint(x, y), frame);
}

// Refuses a place that touches the main window or is no longer on a connected screen. The middle
// of the top edge, where the window is dragged, and the centre must both be on a screen, though
// not necessarily the same one; a window partly over an edge therefore still fits. An empty list
// of screens fits nothing.
bool MeasurementWindow::rememberedPlaceFits(const QRect &remembered, const QRect &main, const QList<QRect> &screens)
{
    if (remembered.intersects(main))
        return false;
    const auto onScreen = [&](const QPoint &point) {
        return std::any_of(screens.begin(), screens.end(), [&](const QRect &screen) { return screen.contains(point); });
    };
    return onScreen(QPoint(remembered.center().x(), remembered.top())) && onScreen(remembered.center());
}

// Moves the frame down and to the right by `steps` steps, so that several windows do not cover
// each other exactly.
QRect MeasurementWindow::cascaded(const QRect &frame, int steps, const QRect &available)
{
    // The steps that keep the frame within the free area (none for a frame
    // that is not within it to begin with).
    const int room = qMax(0, qMin(available.right() - frame.right(), available.bottom() - frame.bottom()) / CASCADE_STEP);
    // Past the last step that fits it starts over: with room for 3 steps, 4 gives 0 and 5 gives 1.
    // A negative number counts as 0.
    const int step = qMax(0, steps) % (room + 1);
    return frame.translated(step * CASCADE_STEP, step * CASCADE_STEP);
}

void MeasurementWindow::saveGeometrySetting()
{
    // The place kept is the live window's.
    if (!fileView)
        stored->setGeometry(saveGeometry());
}

int MeasurementWindow::lastCount() const
{
    return stored->lastCount();
}

// Set through the spin box, which brings the number within its range; its handler stores it and
// refreshes the figures.
void MeasurementWindow::setLastCount(int n)
{
    lastSpin->setValue(n);
}

void MeasurementWindow::showState()
{
    stateLabel->setText(paused ? tr("Paused: the display is frozen, readings are still recorded.") : QString());
}

void MeasurementWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hide event before the first showing must not save: the window has no place chosen by the
    // user then, and its default one would replace the remembered one.
    if (wasShown)
        saveGeometrySetting();
}

void MeasurementWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // From here on placeBeside() leaves the window alone, and hiding it saves its place.
    wasShown = true;
    // Nothing is scheduled while the window is hidden, so it catches up with the series here. A
    // paused window comes back with what it showed before.
    if (!paused)
        refresh();
}
