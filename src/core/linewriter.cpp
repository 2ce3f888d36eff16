#include "core/linewriter.h"

#include "core/filewrite.h"

#include <QMetaObject>

#include <cerrno>
#include <chrono>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ldm {

LineWriter::LineWriter(QObject *parent) : QObject(parent)
{
}

bool canAppendTo(const QString &path, QString *error)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
        made = fd >= 0;
    }
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::close(fd);
    if (made)
        ::unlink(name.constData());
    return true;
#else
    QFile file(path);
    const bool existed = file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.close();
    if (!existed)
        file.remove();
    return true;
#endif
}

LineWriter::~LineWriter()
{
    stop();
}

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

QString LineWriter::stalledReason()
{
    return QStringLiteral("the disk took nothing for %1 s: the file may lack its last lines").arg(STOP_WAIT_MS / 1000);
}

bool LineWriter::open(const QString &path, QString *error)
{
    if (isOpen()) {
        if (error)
            *error = QStringLiteral("already open");
        return false;
    }
    filePath = path;
    // A writer left to a stalled device keeps what its thread still uses.
    if (s.use_count() > 1)
        s = std::make_shared<Shared>();
    QFile &file = s->file;
    // Unbuffered: every write goes to the system at once and its result is
    // the system's; the writer thread does the buffering. Appending: what the
    // file held stays as it was.
#ifdef Q_OS_UNIX
    // O_APPEND: every write lands at the end, and a device (/dev/full, a
    // pipe) is not sought to its end as QFile's Append would try.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
#else
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
#endif
        if (error)
            *error = file.errorString();
        return false;
    }
    {
        // A writer stopped (or failed) before starts afresh.
        std::lock_guard<std::mutex> guard(s->lock);
        s->path = path;
        s->stopping = false;
        s->finished = false;
        s->pending.clear();
        s->producerHead.clear();
        s->producer = nullptr;
        s->droppedLines = 0;
        s->reasonText.clear();
        s->failed.store(false);
        s->overflowNote = overflowNote;
        s->wholeLinesOnly = wholeLinesOnly;
        s->linesWritten.store(0);
        s->firstLinesWritten.store(0);
        s->syncWanted = false;
        s->syncEnd = false;
    }
    {
        std::lock_guard<std::mutex> guard(s->ownerLock);
        s->owner = this;
    }
    writer = std::thread([shared = s] { run(shared); });
    return true;
}

bool LineWriter::stop()
{
    if (!writer.joinable())
        return true;
    Shared &t = *s;
    std::unique_lock<std::mutex> guard(t.lock);
    t.stopping = true;
    t.wake.notify_one();
    // Waits while the device takes something: a write or a sync that
    // returned within the last STOP_WAIT_MS.
    const qint64 stoppedAt = steadyMs();
    while (!t.finished) {
        const qint64 left = qMax(stoppedAt, t.progressAt.load()) + STOP_WAIT_MS - steadyMs();
        if (left <= 0)
            break;
        t.finishedWake.wait_for(guard, std::chrono::milliseconds(left));
    }
    if (t.finished) {
        guard.unlock();
        writer.join();
        t.file.close();
        return true;
    }
    // The thread is left to finish (or hang) on its own, with what it
    // shares; nothing more is taken, and it tells no one.
    t.reasonText = stalledReason();
    t.failed.store(true);
    t.pending.clear();
    guard.unlock();
    {
        std::lock_guard<std::mutex> owned(t.ownerLock);
        t.owner = nullptr;
    }
    writer.detach();
    return false;
}

void LineWriter::writeFirst(std::function<bool(QByteArray &)> produce)
{
    {
        std::lock_guard<std::mutex> guard(s->lock);
        s->producer = std::move(produce);
        // The lines given before it go out before it.
        s->producerHead.swap(s->pending);
        s->pending.clear();
    }
    s->wake.notify_one();
}

QString LineWriter::failureReason() const
{
    std::lock_guard<std::mutex> guard(s->lock);
    return s->reasonText;
}

void LineWriter::fail(Shared &s, const QString &reason)
{
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.failed.load())
            return;
        s.reasonText = reason;
        s.failed.store(true);
        s.pending.clear();
    }
    // Told once, on the owner's thread; dropped if the writer is gone by then.
    std::lock_guard<std::mutex> owned(s.ownerLock);
    if (LineWriter *owner = s.owner)
        QMetaObject::invokeMethod(owner, [owner, reason] { emit owner->writeFailed(reason); }, Qt::QueuedConnection);
}

void LineWriter::cutToWholeLines(Shared &s, qint64 before, const QByteArray &out)
{
    // A write that went out in part (a disk that filled, a file size limit)
    // leaves the start of a line at the end: it goes, so that the file ends
    // in a whole line. What the file held before stays as it was.
    const qint64 written = s.file.size() - before;
    if (written <= 0 || written >= out.size())
        return;
    const qint64 lineEnd = out.lastIndexOf('\n', int(written) - 1) + 1;
    if (lineEnd < written)
        s.file.resize(before + lineEnd);
}

void LineWriter::syncLoop(const std::shared_ptr<Shared> &shared)
{
    Shared &s = *shared;
    std::unique_lock<std::mutex> guard(s.lock);
    for (;;) {
        s.syncWake.wait(guard, [&s] { return s.syncWanted || s.syncEnd; });
        if (s.syncEnd)
            return;
        s.syncWanted = false;
        guard.unlock();
#ifdef Q_OS_UNIX
        // The lines are with the system already; this puts them on the
        // device, so that a power cut keeps them too. The writer goes on
        // writing meanwhile: a slow device's sync never delays a flush.
        if (::fsync(s.file.handle()) != 0 && errno != EINVAL && errno != EROFS)
            fail(s, QString::fromLocal8Bit(std::strerror(errno)));
#endif
        s.progressAt.store(steadyMs());
        guard.lock();
    }
}

void LineWriter::run(const std::shared_ptr<Shared> &shared)
{
    Shared &s = *shared;
    QFile &file = s.file;
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(FLUSH_INTERVAL_MS);
    Clock::time_point lastSync = Clock::now();
    Clock::time_point lastFlush = Clock::now();
    bool unsynced = false;

    // A device (/dev/full, a pipe) has no size to go back to, nor a last line.
    const bool seekable = !file.isSequential();
    // A file whose last line was cut short (a crash, a power cut) gets its
    // line end with the first lines written, so that they start on a line
    // of their own (and a cut line is never left with a line end alone).
    bool freshLine = false;
    // `first`: lines of writeFirst(), also counted in firstLinesWritten.
    const auto writeOut = [&](const QByteArray &lines, bool first = false) {
        QString reason;
        const QByteArray out = freshLine ? QByteArrayLiteral("\n") + lines : lines;
        const qint64 before = seekable ? file.size() : 0;
        if (!writeAll(file, out, &reason)) {
            if (s.wholeLinesOnly && seekable)
                cutToWholeLines(s, before, out);
            if (seekable) {
                const qint64 kept = qBound(qint64(0), file.size() - before, qint64(out.size()));
                const int taken = qMax(0, out.left(int(kept)).count('\n') - (freshLine ? 1 : 0));
                s.linesWritten += taken;
                if (first)
                    s.firstLinesWritten += taken;
                if (kept > 0)
                    freshLine = false;
            }
            fail(s, reason);
            return false;
        }
        const int taken = out.count('\n') - (freshLine ? 1 : 0);
        s.linesWritten += taken;
        if (first)
            s.firstLinesWritten += taken;
        freshLine = false;
        s.progressAt.store(steadyMs());
        unsynced = true;
        return true;
    };
    const auto syncNow = [&] {
        unsynced = false;
        lastSync = Clock::now();
#ifdef Q_OS_UNIX
        if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS)
            fail(s, QString::fromLocal8Bit(std::strerror(errno)));
#endif
        s.progressAt.store(steadyMs());
    };
    // Every SYNC_INTERVAL_MS, handed to the sync thread (a sync still running
    // there takes these lines too once it is asked again).
    const auto maybeSync = [&] {
        if (s.failed.load() || !unsynced || Clock::now() - lastSync < std::chrono::milliseconds(SYNC_INTERVAL_MS))
            return;
        unsynced = false;
        lastSync = Clock::now();
        std::lock_guard<std::mutex> guard(s.lock);
        s.syncWanted = true;
        s.syncWake.notify_one();
    };
    // The lines given so far, out now (the overflow note with them). Called
    // and left with the lock held.
    const auto flushPending = [&](std::unique_lock<std::mutex> &guard) {
        QByteArray out;
        out.swap(s.pending);
        bool overflow = false;
        if (s.droppedLines > 0) {
            if (s.overflowNote)
                out += s.overflowNote(s.droppedLines);
            else
                overflow = true;
            s.droppedLines = 0;
        }
        guard.unlock();
        if (!s.failed.load() && (out.isEmpty() || writeOut(out)) && overflow)
            fail(s, QStringLiteral("the disk did not keep up"));
        lastFlush = Clock::now();
        guard.lock();
    };

    std::thread syncer([shared] { syncLoop(shared); });

    // The writer's handle is for writing only: the file's last byte is read
    // through one of its own.
    if (seekable && file.size() > 0) {
        QFile tail(s.path);
        char last = '\n';
        if (!tail.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !tail.seek(tail.size() - 1)
            || tail.read(&last, 1) != 1)
            last = '\n';
        tail.close();
        freshLine = last != '\n';
    }

    std::unique_lock<std::mutex> guard(s.lock);
    for (;;) {
        s.wake.wait_for(guard, interval, [&s] { return s.stopping || s.producer; });
        if (s.producer) {
            std::function<bool(QByteArray &)> produce;
            produce.swap(s.producer);
            QByteArray chunk;
            chunk.swap(s.producerHead);
            guard.unlock();
            if (!chunk.isEmpty())
                writeOut(chunk, true);
            bool more = true;
            while (more && !s.failed.load()) {
                chunk.resize(0);
                more = produce(chunk);
                if (!chunk.isEmpty())
                    writeOut(chunk, true);
                // A large start takes a while on a slow device: the lines
                // given meanwhile go out between its chunks, within a second.
                if (more && Clock::now() - lastFlush >= interval) {
                    guard.lock();
                    flushPending(guard);
                    guard.unlock();
                    maybeSync();
                }
            }
            guard.lock();
        }
        const bool last = s.stopping;
        flushPending(guard);
        guard.unlock();
        if (last) {
            {
                std::lock_guard<std::mutex> ending(s.lock);
                s.syncEnd = true;
                s.syncWake.notify_one();
            }
            syncer.join();
            if (!s.failed.load() && unsynced)
                syncNow();
            // Nothing is taken once stopping: what was given is out.
            std::lock_guard<std::mutex> ending(s.lock);
            s.finished = true;
            s.finishedWake.notify_all();
            return;
        }
        maybeSync();
        guard.lock();
    }
}

} // namespace ldm
