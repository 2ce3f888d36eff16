// One run of ldm-ctl against the module: opens the port as the window does
// (line settings, DTR pulse, start byte and address answer), runs the command
// on the event loop, and ends the loop with the exit status. Replies are
// framed and decoded by the shared protocol unit; the request tracker of the
// core pairs requests with the replies the command waits for, each within
// its time-out, and sends them again when a reply is missing or damaged.
#ifndef CTLSESSION_H
#define CTLSESSION_H

#include "ctloptions.h"
#include "ctloutput.h"
#include "core/busaddress.h"
#include "core/calibration.h"
#include "core/framer.h"
#include "core/measurementseries.h"
#include "core/requesttracker.h"
#include "core/tolerance.h"
#include "serial/portreconnector.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QTimer>

#include <deque>
#include <limits>

namespace ldmctl {

class CtlSession : public QObject
{
    Q_OBJECT

public:
    explicit CtlSession(const CtlOptions &options, QObject *parent = nullptr);

    // Opens the port and starts the command. Call from the running event
    // loop; it is left with QCoreApplication::exit(status) when done.
    void start();
    // A signal arrived: stop as cleanly as possible and exit with 128 + signo.
    void interrupt(int signo);

private:
    enum class Step {
        Probe,   // waiting for the address answer to the start byte
        Version, // info
        Serial,  // info
        Confirm, // laser, set-address, set-offset: the module's reply
        Reading, // measure
        Listen,  // raw, monitor
        Calibrate, // calibrate: the calibration run sends and takes the replies
        Settle,    // --address, scan: the start byte's answer is dropped
        Scan,      // scan: READ VERSION at the address under way
        ScanSerial, // scan: READ SERIAL NUMBER there
        CheckFree, // set-address --address: does a module answer at the new address?
    };

    // A module polled in turn (measure --address with several).
    struct Polled {
        int address = 0;
        ldm::MeasurementSeries series{1};
        ldm::LimitTally tally;
        qint64 taken = 0;
        bool failed = false;
        quint64 damagedFrames = 0;
        quint64 retries = 0;
    };

    void onReadyRead();
    void onPortError(QSerialPort::SerialPortError error);
    void onAddressAnswer(const QByteArray &chunk);
    void discardBeforeAddressAnswer(const QByteArray &chunk);
    void onFrame(const char *frame, int length);
    void onDroppedFrame(const char *bytes, int length, ldm::FrameDrop why);
    void beginCommand();
    // After a reconnect: the command goes on where it was (counts, duration
    // and header kept); measure sends its continuous request again.
    void resumeCommand();
    void waitForPort(const QString &reason);
    void onReconnected(qint64 waitedMs);
    // The start byte, whose answer is the module's address.
    void probe();
    void listened(const ReplyRecord &record);
    void measured(const ReplyRecord &record);
    void requestReading();
    void statusFailure(int code);
    // The status of a run whose readings are all in: 1 after a status error,
    // else 6 after a distance outside the limits, else 0.
    int readingsStatus() const;
    void startCalibration();
    void onCalibrationAssessed(const ldm::CalibrationAssessment &assessment);
    void onCalibrationFailed(ldm::CalibrationRun::Failure failure, const QString &text);

    bool send(const QByteArray &bytes);
    QByteArray readFrame(quint16 reg) const;
    QByteArray writeFrame(quint16 reg, quint16 value) const;
    // A request goes out again (the tracker's or the calibration's): said with --verbose.
    void onResending(const QString &text);
    void onTimedOut(const QString &text);

    // --address, scan: the start byte goes out, whatever answers it (on a
    // bus, a collision) is dropped for PROBE_SETTLE_MS.
    void settle();
    void onSettled();
    // Whether a reply from `address` is for the step under way.
    bool acceptsAddress(int address) const;
    bool polling() const { return opt.command == Command::Measure && targets.size() > 1; }
    // The next module in turn, or the end of the run.
    void nextTurn();
    void nextTarget();
    void scanNext();
    void scanAnswered(const QString &version, const QString &serialNumber);
    void scanTimedOut();
    void startSetAddress();
    void checkFreeTimedOut();
    QByteArray readFrameAt(int address, quint16 reg) const;
    void flushSoon();
    void flushNow();
    void finish(int status);

    ReplyRecord record(const QByteArray &frame) const;

    CtlOptions opt;
    Printer printer;
    QSerialPort port;
    ldm::PortReconnector reconnector{&port};
    bool resuming = false; // the port was opened again: resume, do not begin
    QByteArray chunk; // the latest read
    QByteArray rx;    // the start of a reply still coming in
    bool probeArmed = false;
    // The start byte's answer looked like more than one module's: several
    // bytes, no address, or 0x00 (also what the line reads when answers
    // collide). A time-out then says to scan and pass --address.
    bool sharedLineSuspected = false;
    int moduleAddress = 0;
    Step step = Step::Probe;
    quint16 confirmRegister = 0;

    QElapsedTimer clock; // since the port opened
    qint64 chunkWallMs = 0;
    qint64 chunkElapsedMs = 0;

    // The awaited reply, its time-out and the request's re-sending (--retries).
    ldm::RequestTracker tracker;
    quint64 damagedFrames = 0;   // replies dropped for a bad checksum
    QTimer durationTimer;
    // Output of a stream is written at most every FLUSH_MS, and at the latest
    // FLUSH_MS + FLUSH_GRACE_MS after the previous write.
    static constexpr qint64 FLUSH_MS = 50;
    static constexpr qint64 FLUSH_GRACE_MS = 20;
    QTimer flushTimer;
    qint64 lastFlushMs = std::numeric_limits<qint64>::min() / 2;

    qint64 limit = -1; // readings or replies to take; -1 unlimited
    qint64 taken = 0;
    bool statusSeen = false;
    bool continuousRunning = false;
    bool finished = false;
    QString version;
    ldm::MeasurementSeries series{1}; // statistics over every reading; keeps only the latest
    ldm::LimitTally tally;            // distances outside --min/--max
    ldm::CalibrationRun calibration;

    // Several modules on one line.
    static constexpr int PROBE_SETTLE_MS = 50;
    QTimer settleTimer;
    QVector<int> targets; // --address, or every address for scan
    int targetIndex = 0;
    std::deque<Polled> polled; // measure: one per target
    quint64 turnResendsAtStart = 0;
    int failedTargets = 0;
    quint64 foreignReplies = 0; // replies from an address not asked
    int scanAddress = 0;
    QString scanVersion;
    qint64 scanStrayBytes = 0; // bytes at this address that made no intact reply
    int scanFound = 0;
    int scanCollisions = 0;
    QElapsedTimer scanClock;
};

} // namespace ldmctl

#endif // CTLSESSION_H
