// The Module menu: offset calibration against a target at a known distance.
// The dialog's run asks for the frames, which go out through the window's
// port like any other command (and show in the console); every reply the
// window decodes, and every frame its framer drops, goes to the run as well.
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
        // The dialog asks the window for the module when it needs it: the
        // address answer may come after the dialog opened, and a SET ADDRESS
        // or a reconnect may change it.
        calibrationDialog = new CalibrationDialog(
            [this]() -> std::optional<int> {
                if (!portOpened)
                    return std::nullopt;
                return moduleAddress;
            },
            &awaitedReplies, this);
        connect(calibrationDialog, &CalibrationDialog::sendFrame, this, [this](const QByteArray &frame) {
            QByteArray bytes = frame;
            writeData(bytes);
        });
        // The OFFSET field shows the offset a calibration has set; it is
        // emptied when the run ends not knowing whether its last SET OFFSET
        // was taken.
        const ldm::CalibrationRun *run = &calibrationDialog->calibrationRun();
        connect(run, &ldm::CalibrationRun::stageChanged, this, [this, run] {
            if (!portOpened)
                return;
            if (run->unconfirmedOffset()) {
                if (run->isOver())
                    ui->ledOffsetDec->clear();
            } else if (run->moduleOffset()) {
                ui->ledOffsetDec->setText(ldm::offsetText(*run->moduleOffset()));
            }
        });
    }
    // Modal to this window: the panel's buttons wait while it runs.
    calibrationDialog->open();
}
