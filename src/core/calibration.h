// Offset calibration against a target at a known reference distance. The
// module adds its offset (SET OFFSET, -128..127 mm) to every distance it
// reports and the offset in use cannot be read back, so a calibration sets it
// to 0, takes N single measurements, proposes round(reference - mean) and, on
// apply, writes the proposal and measures again. Qt Core only: the window's
// calibration dialog (Module > Calibrate offset…) and ldm-ctl's calibrate
// command both drive this one copy.
#ifndef LDM_CORE_CALIBRATION_H
#define LDM_CORE_CALIBRATION_H

#include "core/measurementseries.h"
#include "core/protocol.h"
#include "core/requesttracker.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

namespace ldm {

// Readings a calibration may take per pass: the scatter needs two at least.
constexpr int CALIBRATION_COUNT_MIN = 2;
constexpr int CALIBRATION_COUNT_MAX = 10000;
constexpr int CALIBRATION_COUNT_DEFAULT = 20;
// Reference distances accepted, in mm.
constexpr double CALIBRATION_REFERENCE_MAX_MM = 1000000.0;
// Largest standard error of the mean (mm) that still makes a proposal.
constexpr double CALIBRATION_STANDARD_ERROR_MAX_MM = 0.5;

// The figures of one pass of readings. Status replies are counted apart;
// the distance figures are over the distances only.
struct CalibrationFigures {
    int readings = 0;  // replies taken: distances and statuses
    int distances = 0; // of which distances
    double meanMm = 0.0;
    double stddevMm = 0.0; // sample standard deviation (n - 1); 0 below two distances
    qint32 minMm = 0;
    qint32 maxMm = 0;
    qint64 sumMm = 0;             // of the distances, for an exact proposal
    QMap<int, int> statusCounts;  // status code -> replies
    RunningStats stats;           // of the distances

    void add(const Reading &reading);
    int statuses() const { return readings - distances; }
    // stddev / sqrt(distances); 0 without distances.
    double standardErrorMm() const;
    // mean - reference.
    double meanErrorMm(double referenceMm) const { return meanMm - referenceMm; }
};

// round(reference - mean of the distances), worked out exactly from the
// reference taken to the micrometre and the distances' sum; a half rounds
// away from zero (+0.5 -> +1, -0.5 -> -1). Needs at least one distance (0
// without). Exact for any 32-bit distances, whose mean can lie further from
// the reference than an int reaches; the reference is taken within
// +-10^15 mm.
qint64 proposedOffset(double referenceMm, const CalibrationFigures &figures);

// The smallest number of readings whose standard error of the mean is at
// most CALIBRATION_STANDARD_ERROR_MAX_MM at this standard deviation:
// ceil((stddev / 0.5)^2), at least 1.
qint64 readingsNeeded(double stddevMm);

// What the first pass gives: a proposal, or a refusal and why.
struct CalibrationAssessment {
    // Checked in this order; the first that applies is the reason.
    enum Refusal {
        Accepted,
        StatusReply,   // a reading was a status reply
        TooScattered,  // standard error of the mean above 0.5 mm
        OutOfRange,    // the proposal lies outside -128..127
    };
    double referenceMm = 0.0;
    CalibrationFigures figures;
    // Readings the pass was to take: more than figures.readings when a
    // status reply stopped it.
    int count = 0;
    Refusal refusal = Accepted;
    std::optional<qint64> offset; // round(reference - mean); none without a distance
    qint64 neededReadings = 0; // TooScattered: at least this many would be needed

    bool accepted() const { return refusal == Accepted; }
    // Why it was refused; empty when accepted.
    MessageText reasonMessage() const;
    QString reason() const { return reasonMessage().text(); }
};

// `count` is the number of readings the pass was to take (figures.readings
// when 0 or fewer).
CalibrationAssessment assessCalibration(double referenceMm, const CalibrationFigures &figures, int count = 0);

// "+3", "0", "-50": an offset as shown to the user.
QString offsetText(qint64 offsetMm);

struct CalibrationSettings {
    double referenceMm = 1000.0;
    int count = CALIBRATION_COUNT_DEFAULT;  // readings per pass, CALIBRATION_COUNT_MIN..MAX
    MeasureMode mode = SingleAuto;          // SingleAuto, SingleSlow or SingleFast
    int address = 0;                        // the module's bus address, ADDRESS_MIN..ADDRESS_MAX
    // Time a reply may take: SET OFFSET's reply within replyTimeoutMs, a
    // reading within replyTimeoutMs + measuringTimeMs(mode).
    int replyTimeoutMs = REPLY_TIMEOUT_DEFAULT_MS;
    // Times a request is sent again when its reply does not come in time or
    // comes damaged.
    int retries = REQUEST_RETRIES_DEFAULT;

    // Empty when the settings can be run, otherwise what is wrong.
    MessageText checkMessage() const;
    QString check() const { return checkMessage().text(); }
};

// The steps of a calibration as an event-driven sequence, without the port:
//
//   start()  -> Zeroing    sends the exit byte 0x58 (a continuous measurement
//                          left running would mix its stream into the
//                          readings; an idle module takes no notice and
//                          does not answer it), then SET OFFSET 0, and
//                          waits for the reply to SET OFFSET
//            -> Measuring  sends N single measurements, one after the other;
//                          a status reply among them ends the pass there,
//                          since no proposal can follow
//            -> Proposed   (assessed(): accepted) waits for apply() or cancel()
//               Refused    (assessed(): refused) the end
//   apply()  -> Applying   sends SET OFFSET proposal, waits for its reply
//            -> Verifying  N single measurements again
//            -> Done       (verified(): the figures after)
//   cancel() -> Cancelled  from any step: nothing more is sent
//   failures -> Failed     (failed()): no reply in time, a status reply to
//                          SET OFFSET, or the connection lost
//
// The run does not own the port. It asks for every frame through
// sendFrame(); the driver writes it (the window through its own port, so
// that it shows in the console like any other command; ldm-ctl through its
// session) and hands the run every reply it decodes with takeReply(),
// whatever the reply, every frame its framer drops with takeDroppedFrame()
// and what it keeps after a read with takeUnfinishedReply(), and tells it
// with connectionLost() when the port goes.
//
// Replies: while it waits for SET OFFSET, a REG_OFFSET reply or the status
// 0x0000 confirms the write and any other status fails the run; while it
// measures, every distance and every status reply is one reading (a status
// in the first pass ends it and refuses the proposal, naming the status; in
// the second it is counted among the figures after). Other replies, and
// every reply while the run waits for no reply, are passed over.
//
// Requests go through a RequestTracker: each waits settings' replyTimeoutMs
// (plus the mode's measuring time for a measurement) and is sent again,
// up to settings' retries times, when its time is up or a damaged reply
// comes instead; then the run fails with Failure::NoReply and a text such
// as "no reading within 2300 ms, sent 3 times". A reply that comes after the
// run has moved on is passed over like any other.
class CalibrationRun : public QObject
{
    Q_OBJECT

public:
    enum class Stage { Idle, Zeroing, Measuring, Proposed, Refused, Applying, Verifying, Done, Cancelled, Failed };
    Q_ENUM(Stage)
    enum class Failure { None, NoReply, StatusReply, ConnectionLost };
    Q_ENUM(Failure)

    explicit CalibrationRun(QObject *parent = nullptr);

    // Starts a calibration with `settings` (from Idle or any end stage):
    // emits sendFrame() with the exit byte and then SET OFFSET 0 before it
    // returns. False, and nothing sent, when the settings do not pass
    // check() or a run is busy.
    bool start(const CalibrationSettings &settings);
    // In Proposed: writes the proposal and measures again. False otherwise.
    bool apply();
    // Stops the run at any step before its end; nothing more is sent.
    void cancel();
    // Back to Idle, the results of the last run forgotten (a new
    // connection: the module may be another one). A run under way is
    // cancelled first.
    void reset();

    // Every reply the driver decodes.
    void takeReply(const Reply &reply);
    // Every frame the driver's framer drops (its drop report), and what the
    // framer keeps after each read: a damaged reply to the pending request
    // sends it again at once (RequestTracker).
    void takeDroppedFrame(const char *bytes, int length, FrameDrop why);
    void takeUnfinishedReply(const QByteArray &kept);
    // The port is gone: the run fails with Failure::ConnectionLost and
    // `reason` as its text.
    void connectionLost(const QString &reason);

    Stage stage() const { return current; }
    // Whether the run waits for the module (Zeroing, Measuring, Applying, Verifying).
    bool isBusy() const;
    // Whether the run has come to an end (Refused, Done, Cancelled, Failed).
    bool isOver() const;
    const CalibrationSettings &settings() const { return cfg; }
    // Readings taken in the current (or last) pass.
    int taken() const { return readings.readings; }
    // The first pass and its verdict; valid from Proposed or Refused on.
    const CalibrationAssessment &assessment() const { return verdict; }
    // The second pass; valid in Done.
    const CalibrationFigures &after() const { return verification; }
    // The offset the module has confirmed in this run: 0 after the first
    // SET OFFSET, the proposal after apply(); none before a confirmation.
    std::optional<int> moduleOffset() const { return confirmedOffset; }
    // A SET OFFSET sent whose reply has not come: while it is on the wire,
    // and after the run was cancelled or failed before the reply (the
    // module may have taken it or not). None otherwise.
    std::optional<int> unconfirmedOffset() const { return pendingOffset; }
    // The module's offset as far as this run knows it: "0 mm", or "0 or
    // +7 mm" while a SET OFFSET +7 is unconfirmed; empty while nothing is
    // confirmed (the offset in use before the run cannot be read back).
    MessageText moduleOffsetMessage() const;
    QString moduleOffsetText() const { return moduleOffsetMessage().text(); }
    Failure failure() const { return failedWith; }
    // Why the run failed ("no reading within 2300 ms, sent 3 times").
    const MessageText &failureMessage() const { return failedText; }
    QString failureText() const { return failedText.text(); }

signals:
    // A frame for the module: write it to the port as it is.
    void sendFrame(const QByteArray &frame);
    void stageChanged(ldm::CalibrationRun::Stage stage);
    // A reading was taken: `taken` of `count` in the current pass.
    void progress(int taken, int count);
    // The first pass is over: stage() is Proposed or Refused.
    void assessed(const ldm::CalibrationAssessment &assessment);
    // The second pass is over: stage() is Done.
    void verified(const ldm::CalibrationFigures &after);
    // The run failed: stage() is Failed.
    void failed(ldm::CalibrationRun::Failure failure, const QString &text);
    // A request goes out again; the text says why (RequestTracker::resending()).
    void resending(const QString &text);

private:
    void setStage(Stage stage);
    // Clears the results of the last run.
    void forget();
    void writeOffset(int offset);
    void requestReading();
    void fail(Failure failure, const MessageText &text);
    void passDone();

    CalibrationSettings cfg;
    Stage current = Stage::Idle;
    CalibrationFigures readings;      // the pass under way
    CalibrationAssessment verdict;
    CalibrationFigures verification;
    std::optional<int> pendingOffset; // written, waiting for its reply
    std::optional<int> confirmedOffset;
    Failure failedWith = Failure::None;
    MessageText failedText;

    RequestTracker requests;
};

} // namespace ldm

Q_DECLARE_METATYPE(ldm::CalibrationAssessment)
Q_DECLARE_METATYPE(ldm::CalibrationFigures)

#endif // LDM_CORE_CALIBRATION_H
