#include "gui/recordingcontrol.h"

#include "core/filewrite.h"
#include "core/seriesreader.h"
#include "gui/measurementsettings.h"
#include "gui/measurementwindow.h"

#include <QAction>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStatusBar>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

namespace {

// The series of an opened file, owned by its window (a child of it, made
// after the window's own children, so it goes after them).
class OpenedSeries : public QObject
{
public:
    ldm::MeasurementSeries series;
};

// A file being read on a thread of its own.
struct Loading {
    std::thread thread;
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    // Set on the window's side and read in the reader's progress callback, so a cancel takes
    // effect at the next callback.
    std::atomic<bool> cancel{false};
    // Stored last by the worker: once it reads true, result and the series are complete.
    std::atomic<bool> finished{false};
    // Owned here until a window takes it over; after a cancel or a failed read it goes with this
    // struct.
    std::unique_ptr<OpenedSeries> opened = std::make_unique<OpenedSeries>();
    ldm::SeriesReadResult result;

    ~Loading()
    {
        // Must come before the join, or destroying a half-done load would wait for the whole file.
        cancel = true;
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

RecordingControl::RecordingControl(QMainWindow *window, QMenu *fileMenu, QAction *before,
                                   ldm::MeasurementSeries *series, Hooks hooks)
    : QObject(window), window(window), series(series), hooks(std::move(hooks))
{
    openAct = new QAction(tr("Open measurements…"), fileMenu);
    openAct->setObjectName(QStringLiteral("actionOpenMeasurements"));
    openAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    connect(openAct, &QAction::triggered, this, [this] { chooseFileToOpen(); });
    recordAct = new QAction(tr("Record measurements…"), fileMenu);
    recordAct->setObjectName(QStringLiteral("actionRecord"));
    recordAct->setCheckable(true);
    recordAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    // triggered() comes from the user's choice and not from setChecked(), so the code can set the
    // check mark without calling chooseRecordingFile() again.
    connect(recordAct, &QAction::triggered, this, [this](bool checked) { chooseRecordingFile(checked); });
    fileMenu->insertAction(before, openAct);
    fileMenu->insertAction(before, recordAct);

    status = new QLabel(window);
    status->setObjectName(QStringLiteral("lblRecording"));
    status->hide();
    window->statusBar()->addPermanentWidget(status);
    statusTimer.setInterval(1000);
    connect(&statusTimer, &QTimer::timeout, this, [this] { showStatus(); });
    connect(&recorder, &ldm::SeriesRecorder::failed, this, &RecordingControl::onFailed);
}

RecordingControl::~RecordingControl()
{
    // They read the settings and the main window owns both: they go before
    // the main window's children do.
    for (const QPointer<MeasurementWindow> &view : std::as_const(opened))
        delete view.data();
    if (recorder.isRecording() && !recorder.stop())
        // The end of the program (Quit, a signal) is not held up by a stalled disk.
        std::fprintf(stderr, "ldm-bench: %s\n",
                     qPrintable(tr("Recording to %1: %2")
                                    .arg(QDir::toNativeSeparators(recorder.path()), recorder.failureReason())));
    recorder.stop();
}

QList<MeasurementWindow *> RecordingControl::fileWindows() const
{
    QList<MeasurementWindow *> views;
    // A closed window leaves a null entry behind until the next file is opened, so nulls are
    // skipped.
    for (const QPointer<MeasurementWindow> &view : opened)
        if (view)
            views.append(view);
    return views;
}

bool RecordingControl::startRecording(const QString &path, QString *error)
{
    wholeRun = false;
    return begin(path, error, tr("Recording to %1").arg(QDir::toNativeSeparators(path)));
}

bool RecordingControl::recordWholeRun(const QString &path, QString *error)
{
    if (!startRecording(path, error))
        return false;
    wholeRun = true;
    return true;
}

bool RecordingControl::begin(const QString &path, QString *error, const QString &said)
{
    stopRecording();
    const ldm::ToleranceLimits limits = hooks.settings->limits();
    // Started again onto the file this series was recorded to, as that
    // recording left it: it goes on after the last reading the file took,
    // under its header while the columns are the same.
    const QFileInfo file(path);
    const bool resumed = haveSeries && left.valid && file.exists() && file.canonicalFilePath() == left.file
        && file.size() == left.size;
    const quint64 from = resumed ? left.end : 0;
    const bool header = !resumed || left.withLimits != limits.isSet();
    if (!recorder.start(path, limits, error, header))
        return false;
    // Started part-way through a series: its readings so far come first. Started
    // before any series (--record): it follows the first one.
    attached = haveSeries;
    markBefore = attached ? series->exportMark() : 0;
    recordedFrom = attached ? qMax(from, series->total() - quint64(series->size())) : 0;
    if (attached) {
        recorder.addHeld(*series, from);
        // A series being recorded is saved: Reset, Open and Quit need not ask.
        series->markExported();
    }
    recordAct->setChecked(true);
    hooks.console(said);
    showStatus();
    status->show();
    statusTimer.start();
    return true;
}

void RecordingControl::ended(bool whole)
{
    if (!whole) {
        // A stalled disk: the end of the program is not held up by it.
        const QString text = tr("Recording to %1: %2")
                                 .arg(QDir::toNativeSeparators(recorder.path()), recorder.failureReason());
        hooks.console(text);
        std::fprintf(stderr, "ldm-bench: %s\n", qPrintable(text));
    }
    const QFileInfo file(recorder.path());
    left.valid = attached && whole;
    left.file = file.canonicalFilePath();
    left.size = file.size();
    left.end = recordedFrom + recorder.readingsWritten();
    left.withLimits = recorder.hasLimitColumn();
}

void RecordingControl::stopRecording()
{
    if (!recorder.isRecording())
        return;
    const bool whole = recorder.stop();
    ended(whole);
    statusTimer.stop();
    recordAct->setChecked(false);
    hooks.console(tr("Recording to %1 ended: %2 readings")
                      .arg(QDir::toNativeSeparators(recorder.path()))
                      .arg(recorder.readings()));
    status->hide();
}

void RecordingControl::seriesStarted()
{
    const bool wasAttached = attached;
    haveSeries = true;
    if (wasAttached && recorder.isRecording()) {
        // One recording follows one series.
        hooks.console(tr("A new series began."));
        stopRecording();
    }
    attached = true;
    markBefore = 0;
    left.valid = false;
    if (wasAttached && wholeRun) {
        // A run recorded whole: the new series is a new recording in the same
        // file, also after a failed write (the disk may have room again).
        const QString path = recorder.path();
        QString error;
        if (!begin(path, &error, tr("Recording the new series to %1").arg(QDir::toNativeSeparators(path))))
            hooks.console(tr("Cannot record to %1: %2").arg(QDir::toNativeSeparators(path), error));
    }
}

void RecordingControl::readingAdded(const ldm::Reading &reading)
{
    if (!recorder.isRecording())
        return;
    // Passed on with each reading, so limits changed during a recording apply from the next
    // reading.
    recorder.setLimits(hooks.settings->limits());
    recorder.add(reading);
    series->markExported();
}

void RecordingControl::showStatus()
{
    // Leaves the failure text in the label.
    if (recorder.hasFailed())
        return;
    status->setText(tr("Recording to %1: %2 readings")
                        .arg(QDir::toNativeSeparators(recorder.path()))
                        .arg(recorder.readings()));
}

void RecordingControl::onFailed(const QString &reason)
{
    // Said once, without a box: a run left alone goes on measuring.
    statusTimer.stop();
    const QString text = tr("Recording to %1 stopped: %2")
                             .arg(QDir::toNativeSeparators(recorder.path()), reason);
    status->setText(text);
    status->show();
    hooks.console(text);
    ended(recorder.stop());
    recordAct->setChecked(false);
    // Which readings the file lacks (those of the last second, at least) is
    // not known here: the readings the recording had marked count as never
    // exported again, and Reset, Open and Quit ask before they go.
    series->restoreExportMark(markBefore);
}

void RecordingControl::chooseRecordingFile(bool checked)
{
    if (!checked) {
        wholeRun = false;
        stopRecording();
        return;
    }
    recordAct->setChecked(false);
    // A recording appends to a file that is there: no question about
    // replacing it, and the title says so.
    const QString path = QFileDialog::getSaveFileName(
        window, tr("Record measurements (an existing recording is appended to)"),
        ldm::stampedFileName(hooks.settings->exportFolder(), QStringLiteral("measurements"), QStringLiteral("csv")),
        tr("CSV files (*.csv);;All files (*)"), nullptr, QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty())
        return;
    QString error;
    if (!startRecording(path, &error))
        QMessageBox::critical(window, tr("Error"), tr("Cannot record to %1: %2")
                                                       .arg(QDir::toNativeSeparators(path), error));
}

void RecordingControl::chooseFileToOpen()
{
    const QString path = QFileDialog::getOpenFileName(window, tr("Open measurements"), hooks.settings->exportFolder(),
                                                      tr("CSV files (*.csv);;All files (*)"));
    if (!path.isEmpty())
        openMeasurements(path);
}

MeasurementWindow *RecordingControl::openMeasurements(const QString &path, bool wait)
{
    auto loading = std::make_shared<Loading>();
    ldm::MeasurementSeries *target = &loading->opened->series;
    loading->thread = std::thread([loading = loading.get(), path, target] {
        loading->result = ldm::readSeriesFile(path, target, [loading](qint64 done, qint64 total) {
            loading->done = done;
            loading->total = total;
            return !loading->cancel.load();
        });
        loading->finished = true;
    });

    const QString name = QFileInfo(path).fileName();
    auto *progress = new QProgressDialog(tr("Reading %1…").arg(name), tr("Cancel"), 0, 1000, window);
    progress->setObjectName(QStringLiteral("dlgOpenProgress"));
    progress->setWindowTitle(tr("Open measurements"));
    progress->setWindowModality(Qt::NonModal);
    progress->setMinimumDuration(300);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);

    auto *poll = new QTimer(this);
    MeasurementSettings *settings = hooks.settings;
    const auto finish = [this, loading, progress, poll, path, name, settings]() -> MeasurementWindow * {
        poll->stop();
        poll->deleteLater();
        loading->thread.join();
        progress->deleteLater();
        const ldm::SeriesReadResult &result = loading->result;
        if (result.cancelled)
            return nullptr;
        if (!result.ok) {
            QMessageBox::critical(window, tr("Open measurements"),
                                  tr("Cannot open %1: %2").arg(name, result.message()));
            return nullptr;
        }
        // Beside the main window, a step down from each measurement window
        // (live or on a file) shown there now.
        int shown = 0;
        for (const MeasurementWindow *other : window->findChildren<MeasurementWindow *>(QString(), Qt::FindDirectChildrenOnly))
            shown += other->isVisible() ? 1 : 0;
        OpenedSeries *owner = loading->opened.release();
        // Its own settings: what is set in it is about this file only.
        MeasurementSettings *own = MeasurementSettings::ofFileWindow(settings, owner);
        auto *view = new MeasurementWindow(&owner->series, own, window, MeasurementWindow::Source::File);
        owner->setParent(view);
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->setObjectName(QStringLiteral("OpenedMeasurements"));
        view->setWindowTitle(name);
        view->setToolTip(QDir::toNativeSeparators(path));
        view->setSourceFile(path);
        opened.removeAll(QPointer<MeasurementWindow>());
        opened.append(view);
        if (!result.cutLines.isEmpty()) {
            auto *note = new QLabel(result.note(), view);
            note->setObjectName(QStringLiteral("lblFileNote"));
            if (auto *box = qobject_cast<QBoxLayout *>(view->layout()))
                box->insertWidget(0, note);
        }
        if (result.hasLimitColumn)
            view->showFileVerdicts(result.outsideInFile, result.judgedInFile);
        view->refresh();
        view->placeBeside(window, shown);
        view->show();
        view->raise();
        return view;
    };
    // Whether it is done, and the window it made.
    struct Outcome {
        bool done = false;
        QPointer<MeasurementWindow> view;
    };
    auto outcome = std::make_shared<Outcome>();
    connect(poll, &QTimer::timeout, this, [loading, progress, finish, outcome] {
        if (outcome->done)
            return;
        if (progress->wasCanceled())
            loading->cancel = true;
        const qint64 total = loading->total;
        if (total > 0)
            progress->setValue(int(loading->done * 1000 / total));
        if (loading->finished) {
            outcome->done = true;
            outcome->view = finish();
        }
    });
    poll->start(50);
    if (!wait)
        return nullptr;
    while (!outcome->done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return outcome->view;
}
