// The debug log kept in a file as well: every message of Qt's debug channel,
// as it goes to stderr, appended to a file with the local date and time in
// front. Lines are collected in memory and written by a LineWriter, a thread
// of their own, so a slow or failing disk never holds up the caller; what was
// collected is written once a second (one write for all the lines of that
// second) and when the log is destroyed. Qt Core only.
#ifndef DEBUGLOG_H
#define DEBUGLOG_H

#include "core/linewriter.h"
#include "core/timestamp.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace ldm {

class LogFile : public QObject
{
    Q_OBJECT

public:
    // Collected lines are written at least this often.
    static constexpr int FLUSH_INTERVAL_MS = LineWriter::FLUSH_INTERVAL_MS;
    // Lines that would make the collected text larger than this (a disk that
    // cannot keep up) are counted and left out; the file says how many.
    static constexpr int MAX_PENDING_BYTES = LineWriter::MAX_PENDING_BYTES;

    explicit LogFile(QObject *parent = nullptr);
    // Stops taking messages, writes what was collected and closes the file.
    ~LogFile() override;

    // Opens `path` for appending (creating it) and starts the writer.
    bool open(const QString &path, QString *error);
    // The path given to open().
    QString path() const { return writer.path(); }

    // Appends one line, stamped "yyyy-MM-dd HH:mm:ss.zzz ". Any thread.
    void append(const QString &text);
    // From here on every message of the debug channel, from any thread, also
    // goes to this log, after the message handler that was in place before
    // any log captured (stderr) has had it. A log that captures later takes
    // over from this one (which then only writes out what it has); the
    // destructor of the log that captures puts that handler back, after any
    // message on its way into the log has been taken.
    void captureMessages();

    // Whether a write has failed; nothing more is written after that.
    bool hasFailed() const { return writer.hasFailed(); }

signals:
    // Emitted once, on the thread that owns the log, when a write fails:
    // the system's reason. Nothing is written after it.
    void writeFailed(const QString &reason);

private:
    LineWriter writer;
    // Used under the writer's lock, so that the lines stay in the order of
    // their stamps.
    TimeStamper stamps;
};

} // namespace ldm

#endif // DEBUGLOG_H
