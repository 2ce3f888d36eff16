// The Module menu: offset calibration against a target at a known distance.
// The dialog's run asks for the frames, which go out through the window's
// port like any other command (and show in the console); every reply the
// window decodes goes to the run as well.
#include "gui/mainwindow.h"
#include "gui/ui_mainwindow.h"

#include "gui/calibrationdialog.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

void MainWindow::createModuleMenu()
{
    QMenu *module = ui->menuBar->addMenu(tr("&Module"));
    module->setObjectName(QStringLiteral("menuModule"));
    calibrateAction = module->addAction(tr("Calibrate offset…"));
    calibrateAction->setObjectName(QStringLiteral("actionCalibrateOffset"));
    // Only a connected module can be calibrated.
    calibrateAction->setEnabled(false);
    connect(calibrateAction, &QAction::triggered, this, [this] { showCalibrationDialog(); });
}

void MainWindow::showCalibrationDialog()
{
    if (!calibrationDialog) {
        calibrationDialog = new CalibrationDialog(this);
        connect(calibrationDialog, &CalibrationDialog::sendFrame, this, [this](const QByteArray &frame) {
            QByteArray bytes = frame;
            writeData(bytes);
        });
    }
    calibrationDialog->setModuleAddress(moduleAddress);
    calibrationDialog->setConnected(portOpened);
    // Modal to this window: the panel's buttons wait while it runs.
    calibrationDialog->open();
}
