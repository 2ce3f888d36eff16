// Module > Calibrate offset…: walks the user through an offset calibration
// against a target at a known distance. The steps are ldm::CalibrationRun's
// (the same as ldm-ctl calibrate); the dialog asks for the reference, the
// number of readings and the measuring mode, shows the progress and the
// figures, and offers Apply once a proposal stands. It owns no port and no
// copy of the connection: the main window writes the frames the run asks for
// (so they show in its console), hands it every reply it decodes and every
// frame its framer drops, and answers, when Measure starts, whether the port
// is open and at which address the module is. A reply still owed to a command
// sent before Measure (a SET OFFSET from the panel, a raw line) would be
// taken for the answer to the run's own first request: Measure waits for the
// replies the window's line still owes (ldm::AwaitedReplies, a bounded wait
// that the dialog names) and starts the run once they have come.
#ifndef CALIBRATIONDIALOG_H
#define CALIBRATIONDIALOG_H

#include "core/calibration.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <optional>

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
    // `connectedModule` gives the module's bus address while the port is
    // open and nothing while it is not; the dialog asks it when Measure
    // starts and whenever it shows whether Measure can be pressed. `line`
    // holds the replies owed for every frame the window sent (none: Measure
    // starts at once); the window tells it of a reply before the dialog.
    CalibrationDialog(std::function<std::optional<int>()> connectedModule, const ldm::AwaitedReplies *line,
                      QWidget *parent = nullptr);

    // Every reply the window decodes.
    void takeReply(const ldm::Reply &reply);
    // Every frame the window's framer drops, and what it keeps after a read
    // (a damaged reply is asked for again).
    void takeDroppedFrame(const char *bytes, int length, ldm::FrameDrop why) { run.takeDroppedFrame(bytes, length, why); }
    void takeUnfinishedReply(const QByteArray &kept) { run.takeUnfinishedReply(kept); }
    // The port went away: a run under way ends, saying so.
    void connectionLost(const QString &reason);
    // The port was opened or closed. A new connection (maybe to another
    // module) starts the dialog afresh: nothing of an earlier run is shown.
    void connectionChanged(bool opened);

    ldm::CalibrationRun &calibrationRun() { return run; }

signals:
    // A frame for the module, to be written as any other command.
    void sendFrame(const QByteArray &frame);

protected:
    void reject() override;

private:
    void startRun();
    // The replies owed before Measure have come, or are overdue: the run starts.
    void lineQuiet();
    // Measure no longer waits; `step` says why.
    void endLineWait(const QString &step);
    void showStage(ldm::CalibrationRun::Stage stage);
    void showAssessment(const ldm::CalibrationAssessment &assessment);
    void showVerified(const ldm::CalibrationFigures &after);
    // The first pass's figures, and below them `proposal` in place of the proposal line.
    void showProposal(const QString &proposal);
    void setInputsEnabled(bool on);
    void showResult(const QString &text);
    void updateMeasureButton();

    ldm::CalibrationRun run;
    std::function<std::optional<int>()> connectedModule;
    const ldm::AwaitedReplies *line;
    // Measure was pressed and waits for the replies owed (lineQuiet()).
    bool waitingForLine = false;
    QTimer lineTimer;
    // The stage the dialog shows (the one before, while showStage() is at work).
    ldm::CalibrationRun::Stage shownStage = ldm::CalibrationRun::Stage::Idle;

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
