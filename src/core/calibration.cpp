/*
 * Sums up distance readings, derives a whole-millimetre offset from them and drives the exchange
 * with the module that collects them. CalibrationRun is a state machine: takeReply() and the
 * tracker's time-out move it on, while writeOffset() and requestReading() send the next request.
 * Replies gather in `readings`; at the end of a pass passDone() hands them to assessCalibration()
 * or keeps them as the verification. Signals are emitted in the middle of steps, so a connected
 * slot may call back into the run before the step returns.
 */
#include "core/calibration.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace ldm {

// ---- figures and verdict ----------------------------------------------------------------

void CalibrationFigures::add(const Reading &reading)
{
    ++readings;
    // A status raises the total but leaves sum, mean and scatter untouched; statuses() relies on
    // that difference.
    if (reading.isStatus) {
        ++statusCounts[reading.status];
        return;
    }
    ++distances;
    sumMm += reading.distanceMm;
    stats.add(reading.distanceMm);
    // The mean from the exact sum; the scatter from the running sums.
    meanMm = double(sumMm) / double(distances);
    stddevMm = stats.stddev();
    minMm = stats.min();
    maxMm = stats.max();
}

double CalibrationFigures::standardErrorMm() const
{
    return distances > 0 ? stddevMm / std::sqrt(double(distances)) : 0.0;
}

qint64 proposedOffset(double referenceMm, const CalibrationFigures &figures)
{
    if (figures.distances <= 0)
        return 0;
    // (reference - sum / n) in micrometres times n, over 1000 n: whole
    // numbers, so that a half is a half and not 0.49999... The products pass
    // 64 bits for sums of many readings near the ends of the 32-bit range,
    // so they are worked out in 128.
    using Wide = __int128;
    // llround() has no defined result for NaN or for values beyond its range. At the bound, 10^15
    // mm becomes 10^18 micrometres, which still fits 64 bits.
    const double reference = std::isnan(referenceMm) ? 0.0 : qBound(-1e15, referenceMm, 1e15);
    const Wide n = figures.distances;
    const Wide referenceUm = std::llround(reference * 1000.0);
    const Wide numerator = referenceUm * n - Wide(figures.sumMm) * 1000;
    const Wide denominator = 1000 * n;
    // Adds half the denominator before the truncating division, on the magnitude so that both
    // signs round alike. For a reference of 1000 mm and distances 997 and 998 the numerator is
    // 1000000 * 2 - 1995 * 1000 = 5000 and the denominator 2000; (5000 * 2 + 2000) / 4000 gives 3
    // for the exact 2.5.
    const Wide magnitude = ((numerator < 0 ? -numerator : numerator) * 2 + denominator) / (2 * denominator);
    return qint64(numerator < 0 ? -magnitude : magnitude);
}

qint64 readingsNeeded(double stddevMm)
{
    // stddev / sqrt(n) <= 0.5  <=>  n >= (stddev / 0.5)^2. The factor below
    // keeps a square that is a whole number up to rounding from going one up.
    const double ratio = stddevMm / CALIBRATION_STANDARD_ERROR_MAX_MM;
    // A deviation of 2 mm gives a ratio of 4 and a square just under 16, so ceil() yields 16; 2.1
    // mm gives about 17.64 and so 18.
    const double square = ratio * ratio * (1.0 - 1e-12);
    // The negated comparison also catches NaN, which, like a value beyond 64 bits, has no defined
    // conversion to qint64.
    if (!(square < 1e18))
        return qint64(1e18);
    // Without scatter the square is 0, yet a mean needs one reading.
    return qMax<qint64>(1, qint64(std::ceil(square)));
}

CalibrationAssessment assessCalibration(double referenceMm, const CalibrationFigures &figures, int count)
{
    CalibrationAssessment a;
    a.referenceMm = referenceMm;
    a.figures = figures;
    a.count = qMax(count, figures.readings);
    if (figures.distances > 0)
        a.offset = proposedOffset(referenceMm, figures);
    // Statuses come first because they refuse the pass however good the distances are. Next comes
    // the scatter: a deviation of 1 mm needs 4 readings, so 3 distances are too few. Figures
    // without a single reading end there as well, since one reading is needed and none was taken.
    if (figures.statuses() > 0) {
        a.refusal = CalibrationAssessment::StatusReply;
    } else if (readingsNeeded(figures.stddevMm) > figures.distances) {
        a.refusal = CalibrationAssessment::TooScattered;
        a.neededReadings = readingsNeeded(figures.stddevMm);
    } else if (!a.offset || *a.offset < OFFSET_MIN || *a.offset > OFFSET_MAX) {
        a.refusal = CalibrationAssessment::OutOfRange;
    }
    return a;
}

QString offsetText(qint64 offsetMm)
{
    return offsetMm > 0 ? QStringLiteral("+%1").arg(offsetMm) : QString::number(offsetMm);
}

MessageText CalibrationAssessment::reasonMessage() const
{
    switch (refusal) {
    case Accepted:
        return {};
    case StatusReply: {
        // A lone status that came as the last planned reading did not cut the pass short, so it
        // takes the general wording below.
        if (figures.statuses() == 1 && figures.readings < count) {
            // The pass stopped at its first status reply, which was its last reading.
            return {QT_TRANSLATE_NOOP("MainWindow",
                                      "Reading %1 of %2 was a status reply: %3; no more readings were taken"),
                    {QString::number(figures.readings), QString::number(count),
                     statusLine(figures.statusCounts.firstKey())}};
        }
        // The map's keys give one entry per distinct status, in ascending order of code, however
        // often it came; the count in the message covers the repeats.
        QStringList statuses;
        for (auto it = figures.statusCounts.cbegin(); it != figures.statusCounts.cend(); ++it)
            statuses << statusLine(it.key());
        const int n = figures.statuses();
        return {n == 1 ? QT_TRANSLATE_NOOP("MainWindow", "%1 of %2 readings was a status reply: %3")
                       : QT_TRANSLATE_NOOP("MainWindow", "%1 of %2 readings were status replies: %3"),
                {QString::number(n), QString::number(figures.readings), statuses.join(QLatin1String(", "))}};
    }
    case TooScattered:
        return {QT_TRANSLATE_NOOP("MainWindow",
                                  "The readings scatter too much: the standard error of the mean is %1 mm "
                                  "(standard deviation %2 mm over %3 readings), more than 0.5 mm; at least %4 "
                                  "readings would be needed"),
                {QString::number(figures.standardErrorMm(), 'f', 3), QString::number(figures.stddevMm, 'f', 3),
                 QString::number(figures.distances), QString::number(neededReadings)}};
    case OutOfRange:
        return {QT_TRANSLATE_NOOP("MainWindow",
                                  "The proposed offset of %1 mm lies outside the module's range, %2 to %3 mm"),
                {offsetText(offset.value_or(0)), QString::number(OFFSET_MIN), QString::number(OFFSET_MAX)}};
    }
    return {};
}

MessageText CalibrationSettings::checkMessage() const
{
    // The first rule broken is the one reported. start() takes the settings over only when the
    // message is empty.
    if (count < CALIBRATION_COUNT_MIN || count > CALIBRATION_COUNT_MAX)
        return {QT_TRANSLATE_NOOP("MainWindow", "the number of readings must be from %1 to %2"),
                {QString::number(CALIBRATION_COUNT_MIN), QString::number(CALIBRATION_COUNT_MAX)}};
    if (mode != SingleAuto && mode != SingleSlow && mode != SingleFast)
        return {QT_TRANSLATE_NOOP("MainWindow", "the measuring mode must be single auto, slow or fast")};
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(referenceMm >= 0.0 && referenceMm <= CALIBRATION_REFERENCE_MAX_MM))
        return {QT_TRANSLATE_NOOP("MainWindow", "the reference distance must be from 0 to %1 mm"),
                {QString::number(CALIBRATION_REFERENCE_MAX_MM, 'f', 0)}};
    if (address < ADDRESS_MIN || address > ADDRESS_MAX)
        return {QT_TRANSLATE_NOOP("MainWindow", "the module address must be from %1 to %2"),
                {QString::asprintf("0x%02X", ADDRESS_MIN), QString::asprintf("0x%02X", ADDRESS_MAX)}};
    if (replyTimeoutMs < 1 || retries < 0)
        return {QT_TRANSLATE_NOOP("MainWindow", "the time-out must be 1 ms or more and the retries 0 or more")};
    return {};
}

// ---- the sequence ------------------------------------------------------------------------

CalibrationRun::CalibrationRun(QObject *parent) : QObject(parent)
{
    // The tracker's frames and notices are passed straight on as the run's own signals, so the
    // driver connects to the run alone.
    connect(&requests, &RequestTracker::sendFrame, this, &CalibrationRun::sendFrame);
    connect(&requests, &RequestTracker::resending, this, &CalibrationRun::resending);
    connect(&requests, &RequestTracker::timedOut, this, [this] { fail(Failure::NoReply, requests.timeoutMessage()); });
}

bool CalibrationRun::isBusy() const
{
    return current == Stage::Zeroing || current == Stage::Measuring || current == Stage::Applying
        || current == Stage::Verifying;
}

bool CalibrationRun::isOver() const
{
    return current == Stage::Refused || current == Stage::Done || current == Stage::Cancelled
        || current == Stage::Failed;
}

bool CalibrationRun::start(const CalibrationSettings &settings)
{
    if (current != Stage::Idle && !isOver())
        return false;
    if (!settings.check().isEmpty())
        return false;
    cfg = settings;
    requests.setRetries(cfg.retries);
    // Cleared before the stage changes, so a slot on stageChanged() does not find the last run's
    // results in the new one.
    forget();
    setStage(Stage::Zeroing);
    // Sent past the tracker: no reply is awaited, so there is nothing to time or repeat.
    emit sendFrame(QByteArray(1, char(CMD_EXIT_CONTINUOUS)));
    if (current == Stage::Zeroing) // not cancelled by the driver meanwhile
        writeOffset(0);
    return true;
}

bool CalibrationRun::apply()
{
    // Proposed is left at once below, so a second call for the same proposal returns false.
    if (current != Stage::Proposed || !verdict.offset)
        return false;
    setStage(Stage::Applying);
    writeOffset(int(*verdict.offset)); // accepted: within OFFSET_MIN..OFFSET_MAX
    return true;
}

void CalibrationRun::cancel()
{
    if (current == Stage::Idle || isOver())
        return;
    // Ends the pending request, if there is one, so that it is not sent again. `pendingOffset`
    // stays as it is, because the module may already have taken the write.
    requests.stop();
    setStage(Stage::Cancelled);
}

void CalibrationRun::reset()
{
    // A run under way thus reports Cancelled and then Idle; one that had ended reports Idle alone,
    // and an idle one reports nothing.
    cancel();
    forget();
    if (current != Stage::Idle)
        setStage(Stage::Idle);
}

void CalibrationRun::forget()
{
    readings = CalibrationFigures();
    verdict = CalibrationAssessment();
    verification = CalibrationFigures();
    pendingOffset.reset();
    confirmedOffset.reset();
    failedWith = Failure::None;
    failedText = MessageText();
}

MessageText CalibrationRun::moduleOffsetMessage() const
{
    if (!confirmedOffset)
        return {};
    // A proposal of 0 is written over a confirmed 0, so while it is pending there is still one
    // possible value to show.
    if (!pendingOffset || *pendingOffset == *confirmedOffset)
        return {QT_TRANSLATE_NOOP("MainWindow", "%1 mm"), {offsetText(*confirmedOffset)}};
    return {QT_TRANSLATE_NOOP("MainWindow", "%1 or %2 mm"), {offsetText(*confirmedOffset), offsetText(*pendingOffset)}};
}

void CalibrationRun::takeDroppedFrame(const char *bytes, int length, FrameDrop why)
{
    if (isBusy())
        requests.takeDroppedFrame(bytes, length, why);
}

void CalibrationRun::takeUnfinishedReply(const QByteArray &kept)
{
    if (isBusy())
        requests.takeUnfinishedReply(kept);
}

void CalibrationRun::connectionLost(const QString &reason)
{
    // Tests for the end rather than isBusy(), so a run waiting in Proposed fails too when the port
    // goes.
    if (current == Stage::Idle || isOver())
        return;
    fail(Failure::ConnectionLost, reason);
}

void CalibrationRun::takeReply(const Reply &reply)
{
    const bool isStatus = reply.kind == Reply::Status;
    switch (current) {
    case Stage::Zeroing:
    case Stage::Applying:
        if (isStatus && reply.code != 0) {
            // Refused: the module keeps the offset it had.
            pendingOffset.reset();
            fail(Failure::StatusReply,
                 {QT_TRANSLATE_NOOP("MainWindow", "the module answered %1"), {statusLine(reply.code)}});
            return;
        }
        // Either form of confirmation will do. Anything else falls through to the return and
        // leaves the request pending in the tracker.
        if (isStatus || (reply.kind == Reply::None && reply.reg == REG_OFFSET)) {
            requests.stop();
            // The write becomes the known offset here; until this point moduleOffsetMessage()
            // names both the old and the new value.
            confirmedOffset = pendingOffset;
            pendingOffset.reset();
            // The two passes share `readings`. The first pass's figures live on in the verdict, so
            // clearing them loses nothing.
            readings = CalibrationFigures();
            setStage(current == Stage::Zeroing ? Stage::Measuring : Stage::Verifying);
            const Stage stage = current;
            emit progress(0, cfg.count);
            if (current == stage)
                requestReading();
        }
        return;
    case Stage::Measuring:
    case Stage::Verifying: {
        // Returns before the tracker is stopped, so an unrelated reply does not end the wait for
        // the reading.
        if (!isStatus && reply.kind != Reply::Distance)
            return;
        // The request is answered: without this its time-out could still fire and repeat a
        // measurement already counted.
        requests.stop();
        Reading reading;
        reading.isStatus = isStatus;
        reading.status = isStatus ? quint16(reply.code) : quint16(0);
        reading.distanceMm = isStatus ? 0 : reply.distanceMm;
        reading.quality = isStatus ? quint16(0) : reply.quality;
        readings.add(reading);
        // Remembered before the signal, since a slot on progress() may cancel the run; going on
        // would then send another request or judge an abandoned pass.
        const Stage stage = current;
        emit progress(readings.readings, cfg.count);
        if (current != stage)
            return; // cancelled meanwhile
        // A status reply refuses the proposal whatever the other readings
        // say: the first pass ends with it.
        if (readings.readings >= cfg.count || (isStatus && current == Stage::Measuring))
            passDone();
        else
            requestReading();
        return;
    }
    default:
        return; // not waiting for the module
    }
}

void CalibrationRun::setStage(Stage stage)
{
    // Set before the signal, so a slot that asks for stage() or calls back into the run meets the
    // new stage.
    current = stage;
    emit stageChanged(stage);
}

void CalibrationRun::writeOffset(int offset)
{
    pendingOffset = offset;
    QByteArray frame;
    // The mask keeps the low 16 bits, the two's complement form of a negative offset: -50 goes out
    // as 0xFFCE.
    buildFrame(frame, cfg.address, REG_OFFSET, quint16(0x0001), quint16(offset & 0xFFFF));
    requests.request(frame, cfg.replyTimeoutMs, QT_TRANSLATE_NOOP("MainWindow", "reply to SET OFFSET"));
}

void CalibrationRun::requestReading()
{
    QByteArray frame;
    buildFrame(frame, cfg.address, REG_MEASURE, quint16(0x0001), quint16(cfg.mode));
    // The module answers once it has measured, so the mode's measuring time is added to the reply
    // time.
    requests.request(frame, cfg.replyTimeoutMs + measuringTimeMs(cfg.mode), QT_TRANSLATE_NOOP("MainWindow", "reading"));
}

void CalibrationRun::fail(Failure failure, const MessageText &text)
{
    // Stops the tracker first, then stores cause and text before the stage changes, so slots on
    // stageChanged() as well as on failed() can read them.
    requests.stop();
    failedWith = failure;
    failedText = text;
    setStage(Stage::Failed);
    emit failed(failure, text.text());
}

void CalibrationRun::passDone()
{
    if (current == Stage::Measuring) {
        // Stored before the stage changes: apply() needs the offset in the verdict, and a slot may
        // call it as soon as Proposed is announced.
        verdict = assessCalibration(cfg.referenceMm, readings, cfg.count);
        setStage(verdict.accepted() ? Stage::Proposed : Stage::Refused);
        emit assessed(verdict);
    } else {
        // The second pass is not judged: its figures, status replies included, are handed over as
        // they are and the run ends in Done.
        verification = readings;
        setStage(Stage::Done);
        emit verified(verification);
    }
}

} // namespace ldm
