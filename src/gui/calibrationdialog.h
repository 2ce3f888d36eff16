// Module > Calibrate offset…: walks the user through an offset calibration
// against a target at a known distance. The steps are ldm::CalibrationRun's
// (the same as ldm-ctl calibrate); the dialog asks for the reference, the
// number of readings and the measuring mode, shows the progress and the
// figures, and offers Apply once a proposal stands. It owns no port: the
// main window writes the frames the run asks for (so they show in its
// console) and hands it every reply it decodes.
#ifndef CALIBRATIONDIALOG_H
#define CALIBRATIONDIALOG_H

#include "core/calibration.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;

class CalibrationDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CalibrationDialog(QWidget *parent = nullptr);

    // The module's bus address, for the frames of the next start.
    void setModuleAddress(int address) { moduleAddress = address; }
    // Every reply the window decodes.
    void takeReply(const ldm::Reply &reply) { run.takeReply(reply); }
    // The port went away: a run under way ends, saying so.
    void connectionLost(const QString &reason);
    // Whether the window's port is open: Measure waits for it.
    void setConnected(bool on);

    ldm::CalibrationRun &calibrationRun() { return run; }

signals:
    // A frame for the module, to be written as any other command.
    void sendFrame(const QByteArray &frame);

protected:
    void reject() override;

private:
    void startRun();
    void showStage(ldm::CalibrationRun::Stage stage);
    void showAssessment(const ldm::CalibrationAssessment &assessment);
    void showVerified(const ldm::CalibrationFigures &after);
    void setInputsEnabled(bool on);
    void showResult(const QString &text);
    void updateMeasureButton();

    ldm::CalibrationRun run;
    int moduleAddress = 0;
    bool connected = false;

    QDoubleSpinBox *referenceBox;
    QSpinBox *countBox;
    QComboBox *modeBox;
    QProgressBar *progressBar;
    QLabel *stepLabel;
    QLabel *resultLabel;
    QPushButton *startButton;
    QPushButton *applyButton;
    QPushButton *closeButton;
};

#endif // CALIBRATIONDIALOG_H
