/*
 * Runs one request at a time against a deadline, and separately counts the replies still owed on a
 * shared line. In the tracker, the timer and both damaged-reply handlers lead into resend(), which
 * spends one retry and re-arms the wait; only the timer path gives up. Slots may call back in
 * while a signal is being emitted, so the order of state changes and emits matters. The counter
 * takes both its debt and its streaming state from the frames passed to sent().
 */
#include "core/requesttracker.h"

#include <limits>

namespace ldm {

RequestTracker::RequestTracker(QObject *parent) : QObject(parent)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &RequestTracker::onTimer);
    clock.start();
}

void RequestTracker::request(const QByteArray &frame, int timeoutMs, const MessageText &what,
                             const MessageText &hint, bool resendable)
{
    expect(timeoutMs, what, hint);
    // Stored only after expect(), which empties it. For a frame that is not resendable it stays
    // empty, and resend() then refuses.
    if (resendable)
        pending = frame;
    attempt = 1;
    emit sendFrame(frame);
}

void RequestTracker::expect(int timeoutMs, const MessageText &what, const MessageText &hint)
{
    waiting = true;
    pending.clear();
    resentForKept = false;
    attempt = 1;
    waitingFor = what;
    hintText = hint;
    arm(timeoutMs);
}

void RequestTracker::stop()
{
    waiting = false;
    pending.clear();
    resentForKept = false;
    timer.stop();
}

void RequestTracker::arm(int timeoutMs)
{
    waitMs = timeoutMs;
    deadline = clock.elapsed() + timeoutMs;
    // With the timer due at 2000 and a reading at 500 moving the deadline to 2500, the timer is
    // left alone; onTimer() then finds 500 ms left and waits for those.
    if (!timer.isActive() || timerDue > deadline) {
        timer.start(timeoutMs);
        timerDue = deadline;
    }
}

bool RequestTracker::takeDroppedFrame(const char *bytes, int length, FrameDrop why)
{
    // The register is read from bytes 2 and 3, so both frames need at least four bytes.
    if (!waiting || why == FrameDrop::UnknownRegister || length < 4 || pending.size() < 4)
        return false;
    // A status reply answers any request; a measurement is answered with a distance.
    const quint16 reg = frameRegister(bytes);
    const quint16 asked = frameRegister(pending.constData());
    if (resentForKept && why == FrameDrop::NoLengthFits && reg == asked) {
        // The kept start that was asked for again already, dropped now
        // that the answer to the request sent again comes in behind it.
        resentForKept = false;
        return false;
    }
    if (reg == REG_STATUS || reg == asked || (asked == REG_MEASURE && reg == REG_DISTANCE))
        return resend(QStringLiteral("damaged reply"));
    return false;
}

bool RequestTracker::takeUnfinishedReply(const QByteArray &kept)
{
    // The same kept start may be passed in again after a later read; the flag keeps it from using
    // up another retry.
    if (!waiting || resentForKept || pending.size() < 4 || !keepsFailedReply(kept)
        || frameRegister(kept.constData()) != frameRegister(pending.constData()))
        return false;
    // resend() clears the flag, so it is set from the result afterwards.
    resentForKept = resend(QStringLiteral("damaged reply"));
    return resentForKept;
}

bool RequestTracker::resend(const QString &why)
{
    // With 2 retries, attempts 1 and 2 pass and 3 is refused: three sends in all.
    if (!waiting || pending.isEmpty() || attempt > maxRetries)
        return false;
    ++attempt;
    ++resent;
    resentForKept = false;
    emit resending(QStringLiteral("%1: sending the request again (retry %2 of %3)")
                       .arg(why)
                       .arg(attempt - 1)
                       .arg(maxRetries));
    if (!waiting)
        return true; // the driver stopped meanwhile
    // A copy, because a slot that calls stop() during the emit clears `pending`.
    const QByteArray frame = pending;
    arm(waitMs);
    emit sendFrame(frame);
    return true;
}

MessageText RequestTracker::missingMessage() const
{
    return {QT_TRANSLATE_NOOP("MainWindow", "no %1 within %2 ms"), {waitingFor, QString::number(waitMs)}};
}

void RequestTracker::onTimer()
{
    if (!waiting)
        return;
    const qint64 now = clock.elapsed();
    if (now < deadline) {
        timer.start(int(deadline - now));
        timerDue = deadline;
        return;
    }
    if (resend(missingText()))
        return;
    const MessageText missing = attempt > 1
        ? MessageText(QT_TRANSLATE_NOOP("MainWindow", "no %1 within %2 ms, sent %3 times"),
                      {waitingFor, QString::number(waitMs), QString::number(attempt)})
        : missingMessage();
    gaveUp = hintText.isEmpty() ? missing : MessageText::joined(QStringLiteral("%1%2"), {missing, hintText});
    // Stops before the signal, so that a request started by a slot is not cancelled on return.
    stop();
    emit timedOut(gaveUp.text());
}

// ---- replies owed -------------------------------------------------------------------

void AwaitedReplies::sent(const QByteArray &frame, int replyTimeoutMs)
{
    // Comes before the size check: the one-byte exit command ends streaming but owes no reply.
    streaming = continuousAfter(frame, streaming);
    if (frame.size() != 5 && frame.size() != 9)
        return;
    if (quint8(frame.at(0)) != FRAME_HEADER)
        return;
    const qint64 now = clock.elapsed();
    if (now >= due)
        count = 0;
    // A continuous measurement is answered by its stream.
    if (continuousAfter(frame, false))
        return;
    int measuringMs = 0;
    if (frame.size() == 9 && frameRegister(frame.constData()) == REG_MEASURE) {
        const auto mode = MeasureMode((quint8(frame.at(6)) << 8) | quint8(frame.at(7)));
        if (mode == SingleAuto || mode == SingleSlow || mode == SingleFast)
            measuringMs = measuringTimeMs(mode);
    }
    ++count;
    // Single measurements are taken one after the other: one asked for while
    // another is owed comes its measuring time after that one at the latest.
    const qint64 start = count > 1 ? qMax(now, due - qint64(replyTimeoutMs)) : now;
    // Two slow measurements sent at 0 with a 2000 ms time-out: the first is due at 2800, the
    // second starts at 800 and is due at 3600.
    due = qMax(due, start + replyTimeoutMs + measuringMs);
}

void AwaitedReplies::received(const Reply &reply)
{
    if (streaming && (reply.kind == Reply::Distance || reply.kind == Reply::Status))
        return;
    if (count > 0)
        --count;
}

void AwaitedReplies::clear()
{
    count = 0;
    due = 0;
    streaming = false;
}

int AwaitedReplies::remainingMs() const
{
    // Replies that were paid early leave `due` in the future, so the count decides first.
    if (count == 0)
        return 0;
    const qint64 left = due - clock.elapsed();
    return int(qBound(qint64(0), left, qint64(std::numeric_limits<int>::max())));
}

} // namespace ldm
