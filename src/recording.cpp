// The window's measurement recording and what is built on it: every decoded
// distance and status reply goes into the series, the measurement window
// plots it, and the File and View menus export it, save the console
// transcript and open the measurement window.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "filewrite.h"
#include "ldmprotocol.h"
#include "measurementwindow.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

// Needs the menu bar that setupUi() creates, so the constructor calls it after that. The menus
// belong to the menu bar and the actions to their menus, which is why no pointer is kept for
// deletion.
void MainWindow::createMenus()
{
    QMenu *file = ui->menuBar->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("menuFile"));
    QAction *exportAction = file->addAction(tr("Export measurements…"));
    exportAction->setObjectName(QStringLiteral("actionExportMeasurements"));
    connect(exportAction, &QAction::triggered, this, [this] { exportMeasurements(); });
    QAction *transcriptAction = file->addAction(tr("Save transcript…"));
    transcriptAction->setObjectName(QStringLiteral("actionSaveTranscript"));
    connect(transcriptAction, &QAction::triggered, this, [this] { saveTranscript(); });

    QMenu *view = ui->menuBar->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("menuView"));
    QAction *seriesAction = view->addAction(tr("Measurement series"));
    seriesAction->setObjectName(QStringLiteral("actionMeasurementSeries"));
    seriesAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
    connect(seriesAction, &QAction::triggered, this, [this] { showMeasurementWindow(); });
}

// Empties the series and restarts its clock together, so that the elapsed times of the new
// readings count from zero again. The measurement window is told last, when both are already in
// their new state.
void MainWindow::startSeries()
{
    series.clear();
    seriesClock.start();
    if (measurementWindow)
        measurementWindow->seriesRestarted();
}

void MainWindow::recordReading(const ldm::Reply &reply)
{
    // Address, version and serial number replies carry no reading and leave the series untouched.
    if (reply.kind != ldm::Reply::Distance && reply.kind != ldm::Reply::Status)
        return;
    ldm::Reading reading;
    // Until startSeries() has run the clock is not valid and its elapsed time would mean nothing,
    // so such readings get 0.
    reading.elapsedMs = seriesClock.isValid() ? seriesClock.elapsed() : 0;
    reading.wallMs = QDateTime::currentMSecsSinceEpoch();
    if (reply.kind == ldm::Reply::Status) {
        reading.isStatus = true;
        // The code comes from two reply bytes, so it fits 16 bits and the cast loses nothing.
        reading.status = quint16(reply.code);
    } else {
        reading.distanceMm = reply.distanceMm;
        reading.quality = reply.quality;
    }
    // Appended before the window is told, so that it finds the new reading in the series.
    // Recording does not depend on the window: without one, readings still collect here.
    series.append(reading);
    if (measurementWindow)
        measurementWindow->seriesChanged();
}

void MainWindow::showMeasurementWindow()
{
    // Created on the first call and reused afterwards. It is given the address of the window's own
    // series, which startSeries() clears in place rather than replaces, so the pointer stays valid
    // across a reset.
    if (!measurementWindow) {
        measurementWindow = new MeasurementWindow(&series, this);
        // A reset goes the round trip: the measurement window only requests it, startSeries() does
        // it and then calls seriesRestarted() on that window.
        connect(measurementWindow, &MeasurementWindow::resetRequested, this, [this] { startSeries(); });
        connect(measurementWindow, &MeasurementWindow::exportRequested, this, [this] { exportMeasurements(); });
    }
    measurementWindow->show();
    // show() changes nothing for a window that is already visible but covered; raise() and
    // activateWindow() bring it to the front and ask for the focus.
    measurementWindow->raise();
    measurementWindow->activateWindow();
}

// A file name in the user's current folder, stamped with the local time.
static QString suggestedPath(const char *stem, const char *suffix)
{
    // The stamp runs from year to second, so names with the same stem sort by time; 14:05:09
    // becomes `140509`, without the colons that some file systems refuse.
    return QDir::current().filePath(QStringLiteral("%1-%2.%3")
                                        .arg(QLatin1String(stem),
                                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                                             QLatin1String(suffix)));
}

void MainWindow::exportMeasurements()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Export measurements"),
                                                      suggestedPath("measurements", "csv"),
                                                      tr("CSV files (*.csv);;All files (*)"));
    // An empty path means the dialog was cancelled: nothing is written and no message appears.
    if (!path.isEmpty())
        exportMeasurementsTo(path);
}

bool MainWindow::exportMeasurementsTo(const QString &path)
{
    QString error;
    if (ldm::exportCsv(path, series, &error))
        return true;
    QMessageBox::critical(this, tr("Error"), tr("Cannot export the measurements to `%1`: %2").arg(path, error));
    return false;
}

void MainWindow::saveTranscript()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Save transcript"), suggestedPath("transcript", "txt"),
                                                      tr("Text files (*.txt);;All files (*)"));
    if (!path.isEmpty())
        saveTranscriptTo(path);
}

bool MainWindow::saveTranscriptTo(const QString &path)
{
    QString text = ui->txtConsole->toPlainText();
    // toPlainText() puts line breaks between paragraphs but none after the last. The one added
    // here ends the last line: `a` and `b` become `a\nb\n`. An empty console stays empty instead
    // of turning into one blank line.
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    QString error;
    if (ldm::saveFile(path, text.toUtf8(), &error))
        return true;
    QMessageBox::critical(this, tr("Error"), tr("Cannot save the transcript to `%1`: %2").arg(path, error));
    return false;
}
