/*
 * Drives an offset calibration from a dialog: Measure leads to startRun(), which checks the inputs
 * and either starts the run or first waits for replies still owed on the line. During that wait
 * waitingForLine is set, the run is untouched and the dialog sets its own controls; afterwards the
 * run's signals decide what is shown, with showStage() setting buttons and step text and the other
 * show methods filling the result label. Replies come in through takeReply(), which feeds the run
 * and can also end the wait. Cancelling, losing the port and reconnecting each treat the wait and
 * the run as separate cases.
 */
#include "gui/calibrationdialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

using ldm::CalibrationRun;

namespace {
// Where the last calibration's choices are remembered.
const char referenceKey[] = "calibration/referenceMm";
const char countKey[] = "calibration/count";
const char modeKey[] = "calibration/mode";

QString mm(double value)
{
    return QString::number(value, 'f', 3);
}

// "20 readings: mean 1000.350 mm, standard deviation 0.489 mm, min 1000 mm, max 1001 mm".
QString figuresText(const ldm::CalibrationFigures &f)
{
    // Without a distance there is no mean or spread to print, so a sentence takes the place of the
    // figures. Status replies are counted apart and appended in either case.
    QString text = f.distances > 0
                       ? QCoreApplication::translate("CalibrationDialog",
                                                     "%1 readings: mean %2 mm, standard deviation %3 mm, "
                                                     "min %4 mm, max %5 mm")
                             .arg(f.distances)
                             .arg(mm(f.meanMm), mm(f.stddevMm))
                             .arg(f.minMm)
                             .arg(f.maxMm)
                       : QCoreApplication::translate("CalibrationDialog", "No distance among the readings");
    if (f.statuses() > 0)
        text += QCoreApplication::translate("CalibrationDialog", "; %1 status replies").arg(f.statuses());
    return text;
}
} // namespace

// Inside this body connectedModule names the parameter, which has already been moved from. Code
// added here that needs the callback must use this->connectedModule or a method such as
// updateMeasureButton().
CalibrationDialog::CalibrationDialog(std::function<std::optional<int>()> connectedModule,
                                     const ldm::AwaitedReplies *line, QWidget *parent)
    : QDialog(parent), connectedModule(std::move(connectedModule)), line(line)
{
    setObjectName(QStringLiteral("calibrationDialog"));
    setWindowTitle(tr("Calibrate offset"));

    auto intro = new QLabel(tr("Place the module in front of a target at a known distance. The module's offset "
                               "is first set to 0, since the offset in use cannot be read back; then it takes "
                               "the readings and proposes the offset that brings their mean to the reference."),
                            this);
    intro->setWordWrap(true);

    const QSettings settings;
    referenceBox = new QDoubleSpinBox(this);
    referenceBox->setObjectName(QStringLiteral("referenceBox"));
    referenceBox->setDecimals(1);
    // The range has to be set before the value: a spin box clamps to the range it has at that
    // moment, and its default maximum of 99.99 would cut 1000.0 down. A remembered value out of
    // range is clamped the same way.
    referenceBox->setRange(0.0, ldm::CALIBRATION_REFERENCE_MAX_MM);
    referenceBox->setSuffix(tr(" mm"));
    referenceBox->setValue(settings.value(QLatin1String(referenceKey), 1000.0).toDouble());

    countBox = new QSpinBox(this);
    countBox->setObjectName(QStringLiteral("countBox"));
    countBox->setRange(ldm::CALIBRATION_COUNT_MIN, ldm::CALIBRATION_COUNT_MAX);
    countBox->setValue(settings.value(QLatin1String(countKey), ldm::CALIBRATION_COUNT_DEFAULT).toInt());

    modeBox = new QComboBox(this);
    modeBox->setObjectName(QStringLiteral("modeBox"));
    modeBox->addItem(tr("Single auto"), int(ldm::SingleAuto));
    modeBox->addItem(tr("Single slow"), int(ldm::SingleSlow));
    modeBox->addItem(tr("Single fast"), int(ldm::SingleFast));
    // findData() gives -1 for a remembered mode that is not in the list; qMax turns that into
    // index 0, Single auto.
    modeBox->setCurrentIndex(qMax(0, modeBox->findData(settings.value(QLatin1String(modeKey), int(ldm::SingleAuto)))));

    auto form = new QFormLayout;
    form->addRow(tr("Reference distance:"), referenceBox);
    form->addRow(tr("Readings:"), countBox);
    form->addRow(tr("Mode:"), modeBox);

    stepLabel = new QLabel(this);
    stepLabel->setObjectName(QStringLiteral("stepLabel"));
    // One line, empty or not: the rows below stay where they are.
    stepLabel->setMinimumHeight(fontMetrics().lineSpacing());
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    // A range of 0 to 1 at value 0 draws an empty bar, whereas 0 to 0 would show Qt's moving busy
    // indicator.
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    resultLabel = new QLabel(this);
    resultLabel->setObjectName(QStringLiteral("resultLabel"));
    resultLabel->setWordWrap(true);
    resultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for six lines from the start, so that ordinary results do not resize the dialog;
    // showResult() adds height when a text needs more.
    resultLabel->setMinimumHeight(fontMetrics().lineSpacing() * 6);
    resultLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto buttons = new QDialogButtonBox(this);
    startButton = buttons->addButton(tr("Measure"), QDialogButtonBox::ActionRole);
    startButton->setObjectName(QStringLiteral("measureButton"));
    applyButton = buttons->addButton(tr("Apply"), QDialogButtonBox::ActionRole);
    applyButton->setObjectName(QStringLiteral("applyButton"));
    applyButton->setEnabled(false);
    // One button serves as both Cancel and Close. Its text follows the state, and reject() decides
    // from that same state what a click does.
    closeButton = buttons->addButton(QDialogButtonBox::Cancel);
    closeButton->setObjectName(QStringLiteral("cancelButton"));
    connect(startButton, &QPushButton::clicked, this, &CalibrationDialog::startRun);
    connect(applyButton, &QPushButton::clicked, this, [this] { run.apply(); });
    connect(closeButton, &QPushButton::clicked, this, &CalibrationDialog::reject);

    auto layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(stepLabel);
    layout->addWidget(progressBar);
    layout->addWidget(resultLabel, 1);
    layout->addWidget(buttons);
    resize(qMax(sizeHint().width(), 460), sizeHint().height());

    connect(&run, &CalibrationRun::sendFrame, this, &CalibrationDialog::sendFrame);
    connect(&run, &CalibrationRun::stageChanged, this, &CalibrationDialog::showStage);
    connect(&run, &CalibrationRun::progress, this, [this](int taken, int count) {
        progressBar->setRange(0, count);
        progressBar->setValue(taken);
    });
    connect(&run, &CalibrationRun::assessed, this, &CalibrationDialog::showAssessment);
    connect(&run, &CalibrationRun::verified, this, &CalibrationDialog::showVerified);
    connect(&run, &CalibrationRun::failed, this, [this] {
        showResult(tr("The calibration failed: %1").arg(run.failureMessage().translated()));
    });
    // Single shot, because lineQuiet() sets it again itself, with a fresh time, for as long as
    // replies are owed.
    lineTimer.setSingleShot(true);
    connect(&lineTimer, &QTimer::timeout, this, &CalibrationDialog::lineQuiet);
}

void CalibrationDialog::takeReply(const ldm::Reply &reply)
{
    // The run gets the reply before lineQuiet() may start it. In the other order the last reply
    // owed would reach the freshly started run and pass for the answer to its first request.
    run.takeReply(reply);
    // A reply owed from before Measure went to the run while it was not
    // yet started, and so was passed over.
    if (waitingForLine)
        lineQuiet();
}

// Called by the Measure button and again by lineQuiet() when the wait is over. The second call
// repeats each check and reads the inputs afresh, and it can put the dialog back into waiting if
// the line is busy again.
void CalibrationDialog::startRun()
{
    // The module as the window knows it now: the address may have come (or
    // changed) since the dialog opened.
    const std::optional<int> address = connectedModule();
    if (!address) {
        updateMeasureButton();
        return;
    }
    ldm::CalibrationSettings settings;
    settings.referenceMm = referenceBox->value();
    settings.count = countBox->value();
    settings.mode = ldm::MeasureMode(modeBox->currentData().toInt());
    settings.address = *address;
    const QString problem = settings.checkMessage().translated();
    if (!problem.isEmpty()) {
        showResult(problem);
        return;
    }
    // Saved only once the settings have passed the check, so a refused combination is not offered
    // next time. This comes before the wait, so the choices are kept even if the wait is
    // cancelled.
    QSettings remembered;
    remembered.setValue(QLatin1String(referenceKey), settings.referenceMm);
    remembered.setValue(QLatin1String(countKey), settings.count);
    remembered.setValue(QLatin1String(modeKey), int(settings.mode));

    resultLabel->clear();
    progressBar->setRange(0, settings.count);
    progressBar->setValue(0);
    if (line && !line->isQuiet()) {
        // A reply to a command sent before would answer the run's SET
        // OFFSET 0 in its stead, or count as one of its readings.
        waitingForLine = true;
        // The run has not been started and so reports no stage; the controls are set here by hand
        // instead of by showStage(). endLineWait() or the next startRun() puts them right again.
        setInputsEnabled(false);
        updateMeasureButton();
        applyButton->setEnabled(false);
        closeButton->setText(tr("Cancel"));
        stepLabel->setText(tr("Waiting for the reply to the last command…"));
        // One past the moment the last reply owed is overdue.
        lineTimer.start(line->remainingMs() + 1);
        return;
    }
    // From here on the controls follow the run's stageChanged signal through showStage().
    run.start(settings);
}

// Reached from the timer and from each reply that comes during the wait, whichever is first. The
// line pointer needs no null check past the first test, since waitingForLine is set only where
// line is not null.
void CalibrationDialog::lineQuiet()
{
    if (!waitingForLine)
        return;
    // Something is still owed, perhaps because another command was sent during the wait. The timer
    // is set to the time now left: with 250 ms remaining it fires after 251.
    if (!line->isQuiet()) {
        lineTimer.start(line->remainingMs() + 1);
        return;
    }
    // Cleared before startRun(), which sets it again if it has to wait once more. Afterwards a set
    // flag means a new wait and a busy run means success; with neither, nothing started and the
    // controls must be released here.
    waitingForLine = false;
    lineTimer.stop();
    // From the inputs (which could not change meanwhile) and the module as
    // the window knows it now: a SET ADDRESS among the commands may have
    // moved it.
    setInputsEnabled(true);
    startRun();
    if (!waitingForLine && !run.isBusy())
        endLineWait(QString()); // the port went meanwhile
}

// Ends the wait without starting a run. The flag is cleared first because updateMeasureButton()
// reads it and would otherwise leave Measure disabled; stopping the timer drops the pending
// lineQuiet() call.
void CalibrationDialog::endLineWait(const QString &step)
{
    waitingForLine = false;
    lineTimer.stop();
    setInputsEnabled(true);
    updateMeasureButton();
    closeButton->setText(tr("Close"));
    stepLabel->setText(step);
}

void CalibrationDialog::showStage(CalibrationRun::Stage stage)
{
    // The previous stage is kept because the Cancelled case has to know whether applying or
    // verifying was interrupted.
    const CalibrationRun::Stage before = shownStage;
    shownStage = stage;
    const bool busy = run.isBusy();
    // The inputs stay locked while a proposal stands, so the reference, count and mode on show
    // remain those it was measured with.
    setInputsEnabled(!busy && stage != CalibrationRun::Stage::Proposed);
    updateMeasureButton();
    applyButton->setEnabled(stage == CalibrationRun::Stage::Proposed);
    // The text matches reject(): Cancel where a click ends the run and leaves the dialog open,
    // Close where it closes the dialog.
    closeButton->setText(busy || stage == CalibrationRun::Stage::Proposed ? tr("Cancel") : tr("Close"));
    switch (stage) {
    case CalibrationRun::Stage::Zeroing:
        stepLabel->setText(tr("Setting the offset to 0…"));
        break;
    case CalibrationRun::Stage::Measuring:
        stepLabel->setText(tr("Measuring with the offset at 0…"));
        break;
    case CalibrationRun::Stage::Proposed:
        stepLabel->setText(tr("Apply sets the proposed offset and measures again."));
        break;
    case CalibrationRun::Stage::Refused:
        stepLabel->setText(tr("No offset proposed; the module's offset is 0."));
        break;
    case CalibrationRun::Stage::Applying:
        // value_or(0) keeps an empty offset from being dereferenced.
        stepLabel->setText(tr("Setting the offset to %1 mm…").arg(ldm::offsetText(run.assessment().offset.value_or(0))));
        break;
    case CalibrationRun::Stage::Verifying:
        stepLabel->setText(tr("Measuring with the new offset…"));
        break;
    case CalibrationRun::Stage::Done:
        stepLabel->setText(tr("Calibrated."));
        break;
    case CalibrationRun::Stage::Cancelled:
        // While SET OFFSET is on the wire the module may have taken it or
        // not: both offsets are named.
        stepLabel->setText(run.moduleOffsetMessage().isEmpty()
                               ? tr("Cancelled.")
                               : tr("Cancelled; the module's offset is %1.").arg(run.moduleOffsetMessage().translated()));
        // The mean error of the proposal line was measured without it.
        if (before == CalibrationRun::Stage::Applying || before == CalibrationRun::Stage::Verifying)
            showProposal(tr("Proposed offset: %1 mm (applying it was cancelled).")
                             .arg(ldm::offsetText(run.assessment().offset.value_or(0))));
        break;
    case CalibrationRun::Stage::Failed:
        stepLabel->setText(run.moduleOffsetMessage().isEmpty()
                               ? tr("Stopped.")
                               : tr("Stopped; the module's offset is %1.").arg(run.moduleOffsetMessage().translated()));
        break;
    // Alone among the stages, Idle also wipes the result and the bar; this is how
    // connectionChanged() removes what an earlier connection left on show.
    case CalibrationRun::Stage::Idle:
        stepLabel->clear();
        resultLabel->clear();
        progressBar->setRange(0, 1);
        progressBar->setValue(0);
        break;
    }
}

void CalibrationDialog::showAssessment(const ldm::CalibrationAssessment &assessment)
{
    // The offset is dereferenced only behind accepted(); a refused assessment gives its reason
    // instead.
    if (assessment.accepted())
        showProposal(tr("Proposed offset: %1 mm (mean error now %2 mm).")
                         .arg(ldm::offsetText(*assessment.offset),
                              mm(assessment.figures.meanErrorMm(assessment.referenceMm))));
    else
        showProposal(tr("Refused: %1.").arg(assessment.reasonMessage().translated()));
}

// Takes the figures from the run's assessment, not from a parameter, so showStage() can rewrite
// the proposal line after a cancel while the measured figures stay as they were.
void CalibrationDialog::showProposal(const QString &proposal)
{
    showResult(figuresText(run.assessment().figures) + QLatin1Char('\n') + proposal);
}

void CalibrationDialog::showVerified(const ldm::CalibrationFigures &after)
{
    // Both mean errors use the reference stored with the assessment, so before and after are
    // compared on the same basis. If the second pass gave no distance, its error is shown as a
    // dash.
    const ldm::CalibrationAssessment &before = run.assessment();
    showResult(tr("Offset %1 mm set.\nBefore: %2\nAfter: %3\nMean error before: %4 mm, after: %5 mm.")
                             .arg(ldm::offsetText(before.offset.value_or(0)), figuresText(before.figures),
                                  figuresText(after), mm(before.figures.meanErrorMm(before.referenceMm)),
                                  after.distances > 0 ? mm(after.meanErrorMm(before.referenceMm)) : QStringLiteral("-")));
}

void CalibrationDialog::connectionLost(const QString &reason)
{
    // During the wait the run has not begun and has nothing to fail, so the dialog reports the
    // loss itself.
    if (waitingForLine) {
        endLineWait(tr("Stopped."));
        showResult(tr("The calibration failed: %1").arg(reason));
        return;
    }
    // A run that is idle or already over is not told, so a finished result stays readable after
    // the port goes.
    if (run.isBusy() || run.stage() == CalibrationRun::Stage::Proposed)
        run.connectionLost(reason);
}

void CalibrationDialog::showResult(const QString &text)
{
    resultLabel->setText(text);
    // The label wraps its text to its width; a longer text than the room
    // left for it (large figures, status replies) makes the dialog taller.
    layout()->activate();
    const int missing = resultLabel->heightForWidth(resultLabel->width()) - resultLabel->height();
    if (missing > 0)
        resize(width(), height() + missing);
}

void CalibrationDialog::connectionChanged(bool opened)
{
    // If connectionLost() came first, the wait is already over and its "Stopped." text is kept.
    if (waitingForLine)
        endLineWait(QString());
    // Only an opened port resets the run. Closing leaves the stage and figures alone and merely
    // refreshes the Measure button, whose state depends on the connection.
    if (opened) {
        run.reset();
        showStage(run.stage());
    }
    updateMeasureButton();
}

// A run needs an open port: without one its frames would be dropped and it
// would only end when the module's reply is overdue. A proposal waits for
// Apply or Cancel; a new run starts once this one has ended.
void CalibrationDialog::updateMeasureButton()
{
    startButton->setEnabled(!waitingForLine && connectedModule().has_value()
                            && (run.stage() == CalibrationRun::Stage::Idle || run.isOver()));
}

void CalibrationDialog::setInputsEnabled(bool on)
{
    referenceBox->setEnabled(on);
    countBox->setEnabled(on);
    modeBox->setEnabled(on);
}

// Overrides the dialog's own reject(), so Escape and the window's close button take this path too.
// While something is under way the first call only ends it and the dialog stays open; a further
// call closes it.
void CalibrationDialog::reject()
{
    // Cancel at any step: nothing more is sent.
    if (waitingForLine) {
        endLineWait(tr("Cancelled."));
        return;
    }
    // A standing proposal counts as under way here: Cancel gives it up through the run, which then
    // reports the offset the module was left with.
    if (!run.isOver() && run.stage() != CalibrationRun::Stage::Idle) {
        run.cancel();
        return;
    }
    QDialog::reject();
}
