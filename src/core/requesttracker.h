// One request to the module at a time and the wait for its reply: the frame
// pending, the times it has gone out, the deadline, a damaged reply, and the
// texts that say what is missing. Qt Core only: ldm-ctl's session and the
// offset calibration (which the window and ldm-ctl drive) both wait for the
// module through it, so that they re-send alike and say so in the same words.
//
//   request()  asks for the frame to be sent (sendFrame()) and arms the
//              deadline. When the deadline passes, or a damaged frame that
//              may be the reply comes in (takeDroppedFrame()), the frame is
//              sent again at once with a fresh deadline, up to retries()
//              times (resending() says why); then timedOut() gives up with a
//              text such as "no reading within 2300 ms, sent 3 times".
//   expect()   waits for a reply to nothing that can be sent again: bytes
//              typed by hand, the next reading of a continuous measurement.
//   stop()     nothing is awaited any more (the reply came, the run ended).
//
// The deadline is kept apart from the timer: a stream of replies that each
// move the deadline on leaves the timer alone. It is re-armed only when the
// deadline comes closer than the timer would fire; a timer that fires before
// the deadline (which may have moved on meanwhile) waits for the rest.
#ifndef LDM_CORE_REQUESTTRACKER_H
#define LDM_CORE_REQUESTTRACKER_H

#include "core/framer.h"
#include "core/protocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QtGlobal>
#include <QObject>
#include <QString>
#include <QTimer>

namespace ldm {

// How long a reply may take and how often a request is sent again, unless
// the user says otherwise (ldm-ctl's --timeout and --retries; the window's
// calibration).
constexpr int REPLY_TIMEOUT_DEFAULT_MS = 2000;
constexpr int REQUEST_RETRIES_DEFAULT = 2;

class RequestTracker : public QObject
{
    Q_OBJECT

public:
    explicit RequestTracker(QObject *parent = nullptr);

    // Times a request is sent again after its first time (0 or more).
    void setRetries(int retries) { maxRetries = qMax(0, retries); }
    int retries() const { return maxRetries; }

    // Sends `frame` and waits `timeoutMs` for its reply, named `what` in the
    // texts ("reading", "reply to SET OFFSET"); `hint` is added to the text
    // of a time-out. A frame that is not `resendable` is sent once, like a
    // continuous measurement's request, whose answer is a stream. Emits
    // sendFrame() before it returns (the deadline is armed first, so that a
    // driver that answers at once finds the wait under way).
    void request(const QByteArray &frame, int timeoutMs, const MessageText &what, const MessageText &hint = {},
                 bool resendable = true);
    // Waits `timeoutMs` for a reply to nothing that can be sent again.
    void expect(int timeoutMs, const MessageText &what, const MessageText &hint = {});
    // Nothing is awaited: no time-out comes and damaged frames are passed over.
    void stop();

    // A frame the receive framer dropped (its report, as the framer gives
    // it). A damaged reply (a checksum that does not match) that may be the
    // awaited one -- a status reply, the register asked for, or a distance
    // for a measurement -- sends the request again at once, if retries are
    // left. True when it did.
    bool takeDroppedFrame(const char *bytes, int length, FrameDrop why);
    // What the framer keeps after a read: the start of a reply still coming
    // in. A reply of a console-only register (SET OFFSET, LASER) has no fixed
    // length: with a bad checksum at 9 bytes the framer keeps it to try 11
    // and 13 (keepsFailedReply()), but the module sends nothing more until it
    // is asked again. So such a kept reply of the awaited register sends the
    // request again at once, and the framer's drop of those bytes, when the
    // next answer comes in behind them, is passed over. True when it sent
    // the request again.
    bool takeUnfinishedReply(const QByteArray &kept);

    bool isWaiting() const { return waiting; }
    // The request that would be sent again; empty for none.
    QByteArray pendingFrame() const { return pending; }
    // Times the pending request has gone out.
    int attempts() const { return attempt; }
    // Requests sent again since the tracker was made.
    quint64 resends() const { return resent; }

    // "no reading within 2300 ms": what is missing, as the texts name it.
    MessageText missingMessage() const;
    QString missingText() const { return missingMessage().text(); }
    // The text of the last time-out (timedOut()), to be translated.
    const MessageText &timeoutMessage() const { return gaveUp; }

signals:
    // A frame for the module: write it to the port as it is.
    void sendFrame(const QByteArray &frame);
    // The pending request goes out again: "damaged reply: sending the
    // request again (retry 1 of 2)" or "no reading within 2300 ms: ...".
    void resending(const QString &text);
    // The reply did not come: "no reading within 2300 ms, sent 3 times",
    // with the hint of the request after it. Nothing is awaited any more.
    void timedOut(const QString &text);

private:
    void arm(int timeoutMs);
    bool resend(const QString &why);
    void onTimer();

    int maxRetries = 0;
    bool waiting = false;
    QByteArray pending;
    MessageText waitingFor;
    MessageText hintText;
    MessageText gaveUp;
    int waitMs = 0;
    int attempt = 0;
    quint64 resent = 0;
    // Sent again for a kept reply start the framer has not dropped yet.
    bool resentForKept = false;

    QElapsedTimer clock;
    QTimer timer;
    qint64 deadline = 0; // ms on `clock` by which the reply is due
    qint64 timerDue = 0; // when the timer fires (never later than `deadline`)
};

// The replies the module still owes for the frames a driver wrote to it,
// whoever asked (a button, a raw line, a calibration): a driver that sends
// requests of several senders on one line asks it whether the line is quiet
// before it starts something that must not take another's reply for its own.
// Replies are not paired with requests on the wire (a status reply answers
// any request), so they are counted: every request frame owes one reply, and
// every reply decoded pays the oldest debt. What is owed is given up once
// the last reply is overdue, so the wait is bounded.
//
// A request frame (5 or 9 bytes, header first) owes a reply within the
// reply time-out, a single measurement within the time-out plus its
// measuring time after the measurements queued before it. The start byte
// (answered with the address, which is taken apart from replies), the exit
// byte and a continuous measurement (answered with a stream) owe none; while
// a stream runs, its distances and status replies pay nothing.
class AwaitedReplies
{
public:
    AwaitedReplies() { clock.start(); }

    // A frame written to the module.
    void sent(const QByteArray &frame, int replyTimeoutMs = REPLY_TIMEOUT_DEFAULT_MS);
    // A reply the framer decoded, whatever its register.
    void received(const Reply &reply);
    // Nothing is owed (a new connection).
    void clear();

    // Replies owed and not yet overdue.
    int owed() const { return remainingMs() > 0 ? count : 0; }
    bool isQuiet() const { return owed() == 0; }
    // Time until the last reply owed is overdue; 0 when nothing is owed.
    int remainingMs() const;

private:
    QElapsedTimer clock;
    int count = 0;
    qint64 due = 0;       // ms on `clock` by which every reply owed is overdue
    bool streaming = false; // the frames sent leave a continuous measurement running
};

} // namespace ldm

#endif // LDM_CORE_REQUESTTRACKER_H
