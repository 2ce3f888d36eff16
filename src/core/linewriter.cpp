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

bool LineWriter::open(const QString &path, QString *error)
{
    if (isOpen()) {
        if (error)
            *error = QStringLiteral("already open");
        return false;
    }
    filePath = path;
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
        std::lock_guard<std::mutex> guard(lock);
        stopping = false;
        pending.clear();
        producerHead.clear();
        producer = nullptr;
        droppedLines = 0;
        reasonText.clear();
        failed.store(false);
    }
    writer = std::thread([this] { run(); });
    return true;
}

void LineWriter::stop()
{
    if (writer.joinable()) {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        wake.notify_one();
        writer.join();
    }
    file.close();
}

void LineWriter::writeFirst(std::function<bool(QByteArray &)> produce)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        producer = std::move(produce);
        // The lines given before it go out before it.
        producerHead.swap(pending);
        pending.clear();
    }
    wake.notify_one();
}

QString LineWriter::failureReason() const
{
    std::lock_guard<std::mutex> guard(lock);
    return reasonText;
}

void LineWriter::fail(const QString &reason)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (failed.load())
            return;
        reasonText = reason;
        failed.store(true);
        pending.clear();
    }
    // Told once, on the writer's own thread; dropped if the writer is gone by then.
    QMetaObject::invokeMethod(this, [this, reason] { emit writeFailed(reason); }, Qt::QueuedConnection);
}

void LineWriter::cutToWholeLines(qint64 before, const QByteArray &out)
{
    // A write that went out in part (a disk that filled, a file size limit)
    // leaves the start of a line at the end: it goes, so that the file ends
    // in a whole line. What the file held before stays as it was.
    const qint64 written = file.size() - before;
    if (written <= 0 || written >= out.size())
        return;
    const qint64 lineEnd = out.lastIndexOf('\n', int(written) - 1) + 1;
    if (lineEnd < written)
        file.resize(before + lineEnd);
}

void LineWriter::run()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastSync = Clock::now();
    bool unsynced = false;
    const auto sync = [&] {
        unsynced = false;
        lastSync = Clock::now();
#ifdef Q_OS_UNIX
        // The lines are with the system already; this puts them on the device,
        // so that a power cut keeps them too.
        if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS)
            fail(QString::fromLocal8Bit(std::strerror(errno)));
#endif
    };

    const auto writeOut = [&](const QByteArray &out) {
        QString reason;
        // A device (/dev/full, a pipe) has no size to go back to.
        const bool seekable = !file.isSequential();
        const qint64 before = seekable ? file.size() : 0;
        if (!writeAll(file, out, &reason)) {
            if (wholeLinesOnly && seekable)
                cutToWholeLines(before, out);
            fail(reason);
            return false;
        }
        unsynced = true;
        return true;
    };

    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait_for(guard, std::chrono::milliseconds(FLUSH_INTERVAL_MS), [this] { return stopping || producer; });
        if (producer) {
            std::function<bool(QByteArray &)> produce;
            produce.swap(producer);
            QByteArray chunk;
            chunk.swap(producerHead);
            guard.unlock();
            if (!chunk.isEmpty())
                writeOut(chunk);
            bool more = true;
            while (more && !failed.load()) {
                chunk.resize(0);
                more = produce(chunk);
                if (!chunk.isEmpty())
                    writeOut(chunk);
            }
            guard.lock();
        }
        QByteArray out;
        out.swap(pending);
        bool overflow = false;
        if (droppedLines > 0) {
            if (overflowNote)
                out += overflowNote(droppedLines);
            else
                overflow = true;
            droppedLines = 0;
        }
        const bool last = stopping;
        guard.unlock();
        if (!failed.load()) {
            if ((out.isEmpty() || writeOut(out)) && overflow)
                fail(QStringLiteral("the disk did not keep up"));
            if (!failed.load() && unsynced && (last || Clock::now() - lastSync >= std::chrono::milliseconds(SYNC_INTERVAL_MS)))
                sync();
        }
        guard.lock();
        if (last && pending.isEmpty())
            return;
    }
}

} // namespace ldm
