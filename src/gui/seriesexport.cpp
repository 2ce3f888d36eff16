/*
 * Writes a measurement series to a CSV file and asks before readings that were never exported are
 * thrown away. The asking functions get a path (and a part) from dialogs and pass them to their
 * "To" counterparts, which do the writing. A part is either written from the series in memory or
 * streamed from its source file on a worker thread. A successful export stores the chosen folder
 * in the settings, where the next save dialog starts. What an export marks in the series decides
 * whether confirmDiscard() has anything to ask.
 */
#include "gui/seriesexport.h"

#include "core/filewrite.h"
#include "core/measurementseries.h"
#include "core/seriespart.h"
#include "gui/exportrangedialog.h"
#include "gui/measurementsettings.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <limits>
#include <thread>

// The texts are in the measurement window's context, where the export began.
namespace {

// Returns an empty string when the dialog is cancelled; callers take that as "no export" and show
// no error.
QString askExportPath(QWidget *parent, const MeasurementSettings &settings)
{
    return QFileDialog::getSaveFileName(
        parent, QCoreApplication::translate("MeasurementWindow", "Export measurements"),
        ldm::stampedFileName(settings.exportFolder(), QStringLiteral("measurements"), QStringLiteral("csv")),
        QCoreApplication::translate("MeasurementWindow", "CSV files (*.csv);;All files (*)"));
}

void sayExportFailed(QWidget *parent, const QString &path, const QString &why)
{
    // Both texts go into one arg() call, so a file name that itself contains "%2" is not filled in
    // with the reason.
    QMessageBox::critical(parent, QCoreApplication::translate("MeasurementWindow", "Error"),
                          QCoreApplication::translate("MeasurementWindow", "Cannot export the measurements to `%1`: %2")
                              .arg(path, why));
}

} // namespace

bool exportSeries(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings)
{
    const QString path = askExportPath(parent, settings);
    return !path.isEmpty() && exportSeriesTo(parent, series, settings, path);
}

// Marks the series and stores the folder only after the write succeeded: after a failure the
// readings still count as unexported, and confirmDiscard() goes on asking about them.
bool exportSeriesTo(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings,
                    const QString &path)
{
    QString error;
    const ldm::ToleranceLimits &limits = settings.limits();
    // The limits go along as a null pointer when none are set.
    if (ldm::exportCsv(path, series, &error, limits.isSet() ? &limits : nullptr)) {
        series.markExported();
        settings.setExportFolder(QFileInfo(path).absolutePath());
        return true;
    }
    sayExportFailed(parent, path, error);
    return false;
}

bool exportSeriesPart(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings,
                      const QString &source, const std::optional<std::pair<double, double>> &shownS)
{
    ExportRangeDialog dialog(series, settings.lastCount(), parent, !source.isEmpty());
    if (shownS)
        dialog.offerShownSpan(shownS->first, shownS->second);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The part is taken from the accepted dialog before the path is asked for; cancelling either
    // dialog ends the export with false and nothing written.
    const ldm::SeriesPart part = dialog.part();
    const QString path = askExportPath(parent, settings);
    return !path.isEmpty() && exportSeriesPartTo(parent, series, settings, path, part, source);
}

// The readings of `chosen` streamed from `source` to `path` on a thread of
// their own, the window kept painting, with a progress dialog over `parent`
// for a file that takes a while; its Cancel stops the writing, and nothing
// is written then.
static bool exportFromFile(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings,
                           const QString &path, const ldm::PartSelection &chosen, const QString &source)
{
    // Shared between the worker and the window's thread. The atomics may be used while both run;
    // ok, cancelled and error are plain, written by the worker and read only after join().
    struct Streaming {
        std::atomic<qint64> done{0};
        std::atomic<qint64> total{0};
        std::atomic<bool> cancel{false};
        std::atomic<bool> finished{false};
        bool ok = false;
        bool cancelled = false;
        QString error;
    } streaming;
    // A copy, not a reference as in the other exports: the event loop below keeps the window
    // alive, so the settings could change while the worker reads the limits.
    const ldm::ToleranceLimits limits = settings.limits();
    // Read here and captured by value, so the worker never touches the series itself.
    const quint64 total = series.total();
    std::thread worker([&streaming, &limits, source, path, chosen, total] {
        streaming.ok = ldm::exportFilePart(
            source, path, chosen, total, limits.isSet() ? &limits : nullptr, &streaming.error, nullptr,
            [&streaming](qint64 done, qint64 size) {
                streaming.done = done;
                streaming.total = size;
                // Returning false asks the writer to stop, so a Cancel takes effect at the next
                // progress call.
                return !streaming.cancel.load();
            },
            &streaming.cancelled);
        // Must stay the last step: it lets the poll end the event loop.
        streaming.finished = true;
    });

    QProgressDialog progress(QCoreApplication::translate("MeasurementWindow", "Writing %1…")
                                 .arg(QFileInfo(path).fileName()),
                             QCoreApplication::translate("MeasurementWindow", "Cancel"), 0, 1000, parent);
    progress.setObjectName(QStringLiteral("dlgExportProgress"));
    progress.setWindowTitle(QCoreApplication::translate("MeasurementWindow", "Export measurements"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    // Without these two the dialog would reset and hide itself on reaching 1000, although the
    // worker may still be finishing.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (progress.wasCanceled())
            streaming.cancel = true;
        // The loop ends only here, also after a Cancel, so the dialog and the shared state outlive
        // the worker's use of them.
        if (streaming.finished) {
            loop.quit();
            return;
        }
        // Zero until the first progress call, hence the check before dividing. The bar counts
        // thousandths: 3,000,000 of 12,000,000 gives 250, and dividing in 64 bits keeps large
        // sizes out of the int.
        const qint64 size = streaming.total;
        if (size > 0)
            progress.setValue(int(streaming.done * 1000 / size));
    });
    QObject::connect(&progress, &QProgressDialog::canceled, &loop, [&] { streaming.cancel = true; });
    poll.start();
    loop.exec();
    worker.join();
    progress.close();
    // A cancelled export returns without an error message, as the user asked for it.
    if (streaming.cancelled)
        return false;
    if (!streaming.ok) {
        sayExportFailed(parent, path, streaming.error);
        return false;
    }
    if (chosen.firstInFile == 0 && chosen.range.fromMs == std::numeric_limits<qint64>::min())
        series.markExported();
    settings.setExportFolder(QFileInfo(path).absolutePath());
    return true;
}

bool exportSeriesPartTo(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings,
                        const QString &path, const ldm::SeriesPart &part, const QString &source)
{
    const ldm::PartSelection chosen = source.isEmpty() ? ldm::selectPart(series, part)
                                                       : ldm::selectFilePart(series, part);
    if (chosen.ok && chosen.fromFile)
        return exportFromFile(parent, series, settings, path, chosen, source);
    // Comes before the check of chosen.ok, so a whole series held in memory is written by
    // exportSeriesTo(), which also marks it as exported.
    if (part.kind == ldm::SeriesPart::Whole)
        return exportSeriesTo(parent, series, settings, path);
    if (!chosen.ok) {
        sayExportFailed(parent, path, chosen.problem.translated());
        return false;
    }
    QString error;
    const ldm::ToleranceLimits &limits = settings.limits();
    if (!ldm::exportCsv(path, series, chosen.range, &error, limits.isSet() ? &limits : nullptr)) {
        sayExportFailed(parent, path, error);
        return false;
    }
    // The series is not marked as exported here, since only a part was written; confirmDiscard()
    // can still ask about it.
    settings.setExportFolder(QFileInfo(path).absolutePath());
    return true;
}

// Returns true when the caller may go on: at once if nothing is unexported, otherwise only if the
// user agrees.
bool confirmDiscard(QWidget *parent, const ldm::MeasurementSeries &series, SeriesDiscard why)
{
    const quint64 unsaved = series.unexported();
    if (unsaved == 0)
        return true;
    QString title;
    QString text;
    switch (why) {
    case SeriesDiscard::Reset:
        title = QCoreApplication::translate("MeasurementWindow", "Reset");
        text = unsaved == 1
            ? QCoreApplication::translate("MeasurementWindow",
                                          "1 reading was never exported. Reset the series and throw it away?")
            : QCoreApplication::translate("MeasurementWindow",
                                          "%1 readings were never exported. Reset the series and throw them away?")
                  .arg(unsaved);
        // Reset answers here with a button named after the action; the other cases only set their
        // texts and share the Yes/No question below. Cancel is the default, so a stray Enter keeps
        // the readings.
        return QMessageBox::question(parent, title, text, QMessageBox::Reset | QMessageBox::Cancel,
                                     QMessageBox::Cancel)
            == QMessageBox::Reset;
    case SeriesDiscard::NewSeries:
        title = QCoreApplication::translate("MeasurementWindow", "Open");
        text = unsaved == 1
            ? QCoreApplication::translate("MeasurementWindow",
                                          "1 reading was never exported. Start a new series and throw it away?")
            : QCoreApplication::translate("MeasurementWindow",
                                          "%1 readings were never exported. Start a new series and throw them away?")
                  .arg(unsaved);
        break;
    case SeriesDiscard::Quit:
        title = QCoreApplication::translate("MeasurementWindow", "Quit");
        text = unsaved == 1
            ? QCoreApplication::translate("MeasurementWindow", "1 reading was never exported. Quit and throw it away?")
            : QCoreApplication::translate("MeasurementWindow",
                                          "%1 readings were never exported. Quit and throw them away?")
                  .arg(unsaved);
        break;
    }
    // Anything but an explicit Yes, closing the box included, keeps the readings.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}
