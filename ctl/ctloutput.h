// What ldm-ctl prints: readings, replies, the module's identity, statistics
// and port lists, as text, CSV or JSON Lines. Output is collected and written
// in one go per batch of replies, so a fast stream costs one write per batch.
#ifndef CTLOUTPUT_H
#define CTLOUTPUT_H

#include "ctloptions.h"
#include "core/calibration.h"
#include "core/protocol.h"
#include "core/measurementseries.h"
#include "core/tolerance.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace ldm {
class LineWriter;
}

namespace ldmctl {

// One reply as received: a frame from the framer, or the one-byte address
// answer to the start byte.
struct ReplyRecord {
    qint64 wallMs = 0;
    qint64 elapsedMs = 0;
    QByteArray frame;
    bool addressAnswer = false;
    ldm::Reply reply; // decoded (kind None for console-only and unknown registers)
};

// Kind of a reply as printed: address, status, version, serial_number,
// distance, offset, laser, or frame for any other register.
QString replyKind(const ReplyRecord &record);
// Its value: the address as 0x%02X, version 0x%04X-style digits, serial
// number, the offset in mm, the laser state on/off; empty for a distance, a
// status and an unknown frame, whose meaning has columns of its own.
QString replyValue(const ReplyRecord &record);
// A reading made from a distance or status reply.
ldm::Reading readingOf(const ReplyRecord &record);

QString jsonString(const QString &text);

class Printer
{
public:
    explicit Printer(Format format, int outFd = 1, int errFd = 2);
    ~Printer();

    // What would go to stdout goes to the file at `path` instead, appended
    // to what it holds, through a line writer: whole lines handed to the
    // system within a second, forced to the disk every 10 s and at the end.
    // False, with the reason, when it cannot be opened.
    bool setOutputFile(const QString &path, QString *error);

    Format format() const { return fmt; }
    // With limits set, every reading and every distance or status reply is
    // judged: a last CSV column, a JSON member, a text marker. Set before
    // the header.
    void setLimits(const ldm::ToleranceLimits &limits);

    // CSV header of measure (the window's export columns) or of the reply
    // commands (those columns, then reply, value, frame); nothing for text
    // and json. A JSON line has the same names as members, in the same
    // order, with the same values (null for an empty field).
    void readingsHeader();
    void repliesHeader();

    void reading(const ldm::Reading &reading);
    // Polling several modules: every reading row starts with the address of
    // the module it came from (a first CSV column and JSON member "address",
    // a text prefix). Set before the header.
    void setAddressColumn(bool on);
    void reading(const ldm::Reading &reading, int address);
    // scan, and info at several addresses: a module per row (address,
    // version, serial_number; null where a collision left one unread), the
    // CSV header once, before the first.
    void moduleRow(int address, const QString &version, const QString &serialNumber);
    void reply(const ReplyRecord &record);
    void identity(int address, const QString &version, const QString &serialNumber);
    // On stdout, but on stderr for csv so that stdout stays one table.
    // `damagedFrames` replies were dropped for their checksum, `retries`
    // requests sent again.
    // With limits set, `tally` adds how many distances lay outside.
    // With an `address` (0 or more: polling several modules) the figures are
    // of that module: JSON's object starts with "address", the lines with
    // "address 0xNN".
    void stats(const ldm::Statistics &stats, quint64 damagedFrames, quint64 retries,
               const ldm::LimitTally &tally = ldm::LimitTally(), int address = -1);
    // calibrate: the first pass with its proposal or refusal, and the second
    // pass after the proposal was applied with the mean errors.
    void calibrationBefore(const ldm::CalibrationAssessment &assessment);
    void calibrationAfter(const ldm::CalibrationAssessment &assessment, const ldm::CalibrationFigures &after);
    void ports(const QStringList &names);

    // Writes what was collected. False once a write has failed (a closed
    // pipe, a full disk); later output is then thrown away.
    bool flush();
    // flush(), then with an output file its writer stops: the rest written
    // and forced to the disk. False once a write has failed.
    bool finishOutput();
    bool broken() const { return outBroken; }
    // The errno of the failed write (EPIPE for a closed pipe).
    int error() const { return outError; }
    // The status of a run that would end with `status`, after a failed
    // write: outputFailureStatus() with the reason of stdout or the file.
    int failureStatus(int status) const;
    qint64 pending() const { return out.size(); }

private:
    QString time(qint64 wallMs);
    // A reading's CSV line without its line end, with the verdict when
    // limits are set.
    QByteArray readingRow(const ldm::Reading &reading);
    void figures(const char *prefix, const ldm::CalibrationFigures &figures, QString &json);

    Format fmt;
    ldm::ToleranceLimits lim;
    QStringList readingColumns; // names of the columns of measure
    QStringList replyColumns;   // and of the commands that print replies
    bool addressColumn = false;
    bool moduleHeaderDone = false;
    int outFd;
    int errFd;
    std::unique_ptr<ldm::LineWriter> file;
    QByteArray out;
    bool outBroken = false;
    int outError = 0;
    ldm::IsoTimeFormatter times;
};

// Writes all of `bytes` to `fd`; false on a failure other than EINTR.
bool writeAll(int fd, const QByteArray &bytes);
// A diagnostic line on stderr.
void diagnostic(const QString &line);
// "Connection to `PORT` lost: REASON", as the window says it.
QString connectionLostLine(const QString &port, const QString &reason);

// The exit status of a run whose output failed with `error` (an errno) and
// that would otherwise end with `status`: a closed pipe is 141, as if by
// SIGPIPE; any other error says "ldm-ctl: cannot write output: REASON" and
// is 5. Either replaces only a success or a verdict on the readings (a status
// reply, a reading outside the limits, a refused calibration): a run that
// failed otherwise keeps its own status.
int outputFailureStatus(int error, int status);
// The same for a failure told by its reason (a file's line writer).
int outputFailureStatus(const QString &reason, int status);

} // namespace ldmctl

#endif // CTLOUTPUT_H
