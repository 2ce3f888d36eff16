// The window's measurement recording and what is built on it: every decoded
// distance and status reply goes into the series, the measurement window
// plots it, and the File and View menus export it, save the console
// transcript and open the measurement window.
#include "gui/mainwindow.h"
#include "gui/ui_mainwindow.h"

#include "core/filewrite.h"
#include "core/measurementseries.h"
#include "core/protocol.h"
#include "gui/consolelog.h"
#include "gui/measurementsettings.h"
#include "gui/measurementwindow.h"
#include "gui/seriesexport.h"
#include "gui/recordingcontrol.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSerialPort>
#include <QStatusBar>

namespace {

// How long "No readings to export" stays in the status bar.
constexpr int NO_READINGS_MESSAGE_MS = 5000;

// Makes the keys of the window's menus work from every field of the window.
// The field with the focus is asked first whether it takes a key for itself,
// and a line edit takes some of them (on X11 Ctrl+E moves its cursor to the
// end of the line), so the menu's action would never see the key. A key of an
// enabled menu action is kept from the field and goes to the action.
class MenuKeysFirst : public QObject
{
public:
    explicit MenuKeysFirst(QMainWindow *window) : QObject(window), window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType()
            || static_cast<QWidget *>(watched)->window() != window
            || !isMenuKey(*static_cast<QKeyEvent *>(event)))
            return false;
        // Not accepted by anyone, the key goes on to the window's shortcuts.
        event->ignore();
        return true;
    }

private:
    bool isMenuKey(const QKeyEvent &key) const
    {
        const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        const QKeySequence pressed(QKeyCombination(modifiers, Qt::Key(key.key())));
#else
        const QKeySequence pressed(int(modifiers) | key.key());
#endif
        const QList<QAction *> menus = window->menuBar()->actions();
        for (const QAction *menu : menus) {
            if (!menu->menu())
                continue;
            const QList<QAction *> actions = menu->menu()->actions();
            for (const QAction *action : actions)
                if (action->isEnabled() && action->shortcuts().contains(pressed))
                    return true;
        }
        return false;
    }

    QMainWindow *window;
};

} // namespace

void MainWindow::createMenus()
{
    QMenu *file = ui->menuBar->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("menuFile"));
    QAction *exportAction = file->addAction(tr("Export measurements…"));
    exportAction->setObjectName(QStringLiteral("actionExportMeasurements"));
    exportAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    connect(exportAction, &QAction::triggered, this, [this] { exportMeasurements(); });
    QAction *transcriptAction = file->addAction(tr("Save transcript…"));
    transcriptAction->setObjectName(QStringLiteral("actionSaveTranscript"));
    transcriptAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    connect(transcriptAction, &QAction::triggered, this, [this] { saveTranscript(); });
    QAction *beforeQuit = file->addSeparator();
    RecordingControl::Hooks hooks;
    hooks.settings = measurementSettings;
    hooks.console = [this](const QString &text) { logConsole(text); };
    recording = new RecordingControl(this, file, beforeQuit, &series, std::move(hooks));
    QAction *quitAction = file->addAction(tr("Quit"));
    quitAction->setObjectName(QStringLiteral("actionQuit"));
    quitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // Closing the window ends the program, as its close button does.
    connect(quitAction, &QAction::triggered, this, [this] { close(); });

    QMenu *view = ui->menuBar->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("menuView"));
    QAction *seriesAction = view->addAction(tr("Measurement series"));
    seriesAction->setObjectName(QStringLiteral("actionMeasurementSeries"));
    seriesAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
    connect(seriesAction, &QAction::triggered, this, [this] { showMeasurementWindow(); });
    QAction *consoleLinesAction = view->addAction(tr("Console lines kept…"));
    consoleLinesAction->setObjectName(QStringLiteral("actionConsoleLines"));
    connect(consoleLinesAction, &QAction::triggered, this, [this] { chooseConsoleLineLimit(); });

    createPortMenu();
    createModuleMenu();

    QMenu *help = ui->menuBar->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("menuHelp"));
    QAction *aboutAction = help->addAction(tr("About ldm-bench"));
    aboutAction->setObjectName(QStringLiteral("actionAbout"));
    connect(aboutAction, &QAction::triggered, this, [this] { showAbout(); });

    new MenuKeysFirst(this);
}

void MainWindow::showAbout()
{
    QMessageBox::about(this, tr("About ldm-bench"),
                       tr("<p><b>ldm-bench %1</b></p>"
                          "<p>Bench tool for a laser distance measuring module on a serial port.</p>"
                          "<p>Free software under the GNU General Public License, version 3 or (at your "
                          "option) any later version.</p>"
                          "<p>Built with Qt %2, running on Qt %3.</p>")
                           .arg(QStringLiteral(LDM_VERSION), QStringLiteral(QT_VERSION_STR),
                                QString::fromLatin1(qVersion())));
}

void MainWindow::startSeries()
{
    series.clear();
    seriesClock.start();
    if (measurementWindow)
        measurementWindow->seriesRestarted();
    if (recording)
        recording->seriesStarted();
}

bool MainWindow::recordTo(const QString &path, QString *error)
{
    return recording->recordWholeRun(path, error);
}

void MainWindow::recordReading(const ldm::Reply &reply)
{
    if (reply.kind != ldm::Reply::Distance && reply.kind != ldm::Reply::Status)
        return;
    ldm::Reading reading;
    reading.elapsedMs = seriesClock.isValid() ? seriesClock.elapsed() : 0;
    reading.wallMs = QDateTime::currentMSecsSinceEpoch();
    if (reply.kind == ldm::Reply::Status) {
        reading.isStatus = true;
        reading.status = quint16(reply.code);
    } else {
        reading.distanceMm = reply.distanceMm;
        reading.quality = reply.quality;
    }
    series.append(reading);
    if (recording)
        recording->readingAdded(reading);
    if (measurementWindow)
        measurementWindow->seriesChanged();
}

void MainWindow::showMeasurementWindow()
{
    ensureMeasurementWindow();
    // Beside this window the first time, not over it.
    measurementWindow->placeBeside(this);
    measurementWindow->show();
    measurementWindow->raise();
    measurementWindow->activateWindow();
}

void MainWindow::ensureMeasurementWindow()
{
    if (measurementWindow)
        return;
    measurementWindow = new MeasurementWindow(&series, measurementSettings, this);
    connect(measurementWindow, &MeasurementWindow::resetRequested, this, [this] { startSeries(); });
}

void MainWindow::exportMeasurements()
{
    // Nothing to write: said where the user looks, without a file dialog.
    if (series.isEmpty()) {
        statusBar()->showMessage(tr("No readings to export"), NO_READINGS_MESSAGE_MS);
        return;
    }
    exportSeries(this, series, *measurementSettings);
}

bool MainWindow::exportMeasurementsTo(const QString &path)
{
    return exportSeriesTo(this, series, *measurementSettings, path);
}

void MainWindow::saveTranscript()
{
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save transcript"),
        ldm::stampedFileName(QDir::currentPath(), QStringLiteral("transcript"), QStringLiteral("txt")),
        tr("Text files (*.txt);;All files (*)"));
    if (!path.isEmpty())
        saveTranscriptTo(path);
}

bool MainWindow::saveTranscriptTo(const QString &path)
{
    // The console's lines carry the time of day only: a first line gives the
    // date (that of the save, so lines with a later time are of the day
    // before) and the port, named as the console's "Connect to" line does.
    const QString port = serial && !serial->portName().isEmpty()
        ? QStringLiteral("port `%1`").arg(serial->portName())
        : QStringLiteral("no port opened");
    // It also says how many earlier lines of the connection the console
    // dropped (consolelog.h): none in ordinary use.
    QString text = QStringLiteral("ldm-bench transcript, saved %1, %2, %3 earlier lines dropped\n")
                       .arg(ldm::isoTime(QDateTime::currentMSecsSinceEpoch()), port)
                       .arg(consoleLog->droppedLines());
    const QString console = ui->txtConsole->toPlainText();
    if (!console.isEmpty())
        text += console + QLatin1Char('\n');
    QString error;
    if (ldm::saveFile(path, text.toUtf8(), &error))
        return true;
    QMessageBox::critical(this, tr("Error"), tr("Cannot save the transcript to `%1`: %2").arg(path, error));
    return false;
}
