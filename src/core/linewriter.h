// A file that grows while the program runs, written by a thread of its own:
// callers hand over whole lines (from any thread, never waiting on the disk),
// the thread hands what was collected to the system at least once a second
// (one write for all the lines of that second; between the chunks of a large
// start too), and a second thread forces it to the device (fsync) at least
// every ten seconds, so that a slow device's sync never holds up the writes;
// the last lines are forced to the device when the writer stops. A crash of
// the program loses at most the last second, a power cut of the machine at
// most the last ten. The file is opened for appending: what it held stays,
// and a file whose last line was cut short (a crash, a power cut) is given
// its line end first, so that the new lines start on a line of their own. A
// failed write is said once, with the system's reason, and nothing is
// written after it; a line the failed write took only in part is taken off
// again (unless told otherwise), so the file ends in a whole line. Stopping
// waits for the device only while it makes progress. Qt Core only; the
// debug log file, the window's recording and ldm-ctl's --output use it.
#ifndef LINEWRITER_H
#define LINEWRITER_H

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ldm {

class LineWriter : public QObject
{
    Q_OBJECT

public:
    // Collected lines are handed to the system at least this often.
    static constexpr int FLUSH_INTERVAL_MS = 1000;
    // And forced to the device at least this often.
    static constexpr int SYNC_INTERVAL_MS = 10000;
    // Lines that would make the collected text larger than this (a disk that
    // cannot keep up) are not taken: see setOverflowNote().
    static constexpr int MAX_PENDING_BYTES = 32 * 1024 * 1024;
    // stop() gives up on a device that took nothing (no write, no sync
    // returned) for this long: a stalled mount does not hold up the end of
    // the program. The file may then lack its last lines: see stop().
    static constexpr int STOP_WAIT_MS = 5000;

    explicit LineWriter(QObject *parent = nullptr);
    // stop().
    ~LineWriter() override;

    // Opens `path` for appending (creating it) and starts the writer thread.
    bool open(const QString &path, QString *error);
    QString path() const { return filePath; }
    bool isOpen() const { return writer.joinable(); }

    // Lines that could not be taken for want of room are counted, and the
    // next write puts note(count) after the lines it writes. Without a note
    // (the default) the first such line is a failed write instead, with the
    // reason "the disk did not keep up": a file that must hold every line
    // says so rather than leave a hole.
    void setOverflowNote(std::function<QByteArray(quint64)> note) { overflowNote = std::move(note); }

    // Whether a line that a failed write took only in part is taken off
    // again (the default), or left as the system wrote it.
    void setWholeLinesOnly(bool on) { wholeLinesOnly = on; }

    // Lines given since open() that the system took whole (a line end added
    // to a cut line of the file before not counted). Any thread.
    quint64 linesWritten() const { return quint64(s->linesWritten.load()); }
    // Of those, the lines of writeFirst() (and the lines given before it).
    quint64 firstLinesWritten() const { return quint64(s->firstLinesWritten.load()); }

    // Appends `lines` (whole lines, each ending in '\n'). Any thread. False
    // when the lines were not taken (a failed writer, or no room).
    bool write(const QByteArray &lines)
    {
        return append([&](QByteArray &pending) { pending += lines; }, lines.size());
    }
    // Calls fill(pending) under the writer's lock to append about
    // `sizeHint` bytes of whole lines, for a caller whose lines must come in
    // the order it makes them (a time stamp made in the lock). Any thread.
    template <typename Fill>
    bool append(Fill &&fill, qint64 sizeHint)
    {
        Shared &t = *s;
        if (t.failed.load())
            return false;
        std::lock_guard<std::mutex> guard(t.lock);
        if (t.stopping || t.pending.size() + sizeHint > MAX_PENDING_BYTES) {
            if (!t.stopping)
                ++t.droppedLines;
            return false;
        }
        fill(t.pending);
        return true;
    }

    // Lines made on the writer thread, before any given with write() from
    // now on: produce(chunk) appends the next lines to `chunk` and returns
    // whether more follow. For a large start (the readings a series already
    // holds) that the caller should not wait for or hold in memory as text.
    // Call once, after open().
    void writeFirst(std::function<bool(QByteArray &chunk)> produce);

    // Writes what was collected, forces it to the device, closes the file
    // and ends the thread. Lines given after it are not taken. Idempotent.
    // It waits as long as the device takes what it is given; a device that
    // took nothing for STOP_WAIT_MS is left to the thread, which goes on
    // alone, and the writer fails with stalledReason(): false then, and the
    // caller says that the file may be incomplete.
    bool stop();
    // "the disk took nothing for 5 s: the file may lack its last lines"
    static QString stalledReason();

    // Whether a write has failed; nothing more is written after that.
    bool hasFailed() const { return s->failed.load(); }
    // The system's reason for the failure; empty before one. Any thread.
    QString failureReason() const;

signals:
    // Emitted once, on the thread that owns the writer, when a write fails:
    // the system's reason. Nothing is written after it.
    void writeFailed(const QString &reason);

private:
    // What the writer's threads use: theirs to keep when stop() leaves them
    // to a stalled device, so that they outlive the writer.
    struct Shared {
        QFile file; // the writer thread's, once open
        QString path;
        mutable std::mutex lock;
        std::condition_variable wake;
        QByteArray pending;
        quint64 droppedLines = 0;
        bool stopping = false;
        bool finished = false; // the thread is done with the file, under the lock
        std::condition_variable finishedWake;
        std::atomic<bool> failed{false};
        QString reasonText; // under the lock
        std::function<QByteArray(quint64)> overflowNote;
        std::function<bool(QByteArray &)> producer; // under the lock
        QByteArray producerHead; // the lines given before it, under the lock
        bool wholeLinesOnly = true;
        std::atomic<qint64> linesWritten{0};
        std::atomic<qint64> firstLinesWritten{0};
        // When a write or a sync last returned (steady clock, ms).
        std::atomic<qint64> progressAt{0};
        // The sync thread: asked for a sync, told to end (under the lock).
        bool syncWanted = false;
        bool syncEnd = false;
        std::condition_variable syncWake;
        // Who hears of a failure; null once stop() left the threads alone.
        std::mutex ownerLock;
        LineWriter *owner = nullptr;
    };

    static void run(const std::shared_ptr<Shared> &s);
    static void syncLoop(const std::shared_ptr<Shared> &s);
    static void fail(Shared &s, const QString &reason);
    static void cutToWholeLines(Shared &s, qint64 before, const QByteArray &out);

    QString filePath;
    std::shared_ptr<Shared> s = std::make_shared<Shared>();
    std::thread writer;
    std::function<QByteArray(quint64)> overflowNote;
    bool wholeLinesOnly = true;
};

// Whether `path` can be opened for appending as LineWriter::open() opens it,
// for a command line checked before anything is written: false with the
// system's reason when not. A file it had to make for the trial is removed
// again, so a check leaves nothing behind.
bool canAppendTo(const QString &path, QString *error);

} // namespace ldm

#endif // LINEWRITER_H
