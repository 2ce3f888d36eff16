#include "core/debuglog.h"

#include <QDateTime>
#include <QMetaObject>

#include <chrono>

namespace ldm {

namespace {

// The log that captures the debug channel, and the handler it passes each
// message on to.
std::atomic<LogFile *> capturingLog{nullptr};
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previousHandler)
        previousHandler(type, context, message);
    if (LogFile *log = capturingLog.load())
        log->append(message);
}

} // namespace

LogFile::LogFile(QObject *parent) : QObject(parent)
{
}

LogFile::~LogFile()
{
    if (capturing) {
        qInstallMessageHandler(previousHandler);
        capturingLog.store(nullptr);
    }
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

bool LogFile::open(const QString &path, QString *error)
{
    file.setFileName(path);
    // Unbuffered: every write goes to the system at once and its result is
    // the system's; the writer thread does the buffering.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    writer = std::thread([this] { run(); });
    return true;
}

void LogFile::captureMessages()
{
    if (capturing)
        return;
    capturing = true;
    capturingLog.store(this);
    previousHandler = qInstallMessageHandler(captureHandler);
}

void LogFile::append(const QString &text)
{
    if (failed.load())
        return;
    const QByteArray utf8 = text.toUtf8();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::lock_guard<std::mutex> guard(lock);
    if (pending.size() + utf8.size() + 32 > MAX_PENDING_BYTES) {
        ++droppedLines;
        return;
    }
    // The date and time change with the second: made once a second, with
    // the milliseconds put in.
    if (now / 1000 != stampSecond) {
        stampSecond = now / 1000;
        stampHead = QDateTime::fromMSecsSinceEpoch(stampSecond * 1000)
                        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss."))
                        .toUtf8();
    }
    const int ms = int(now % 1000);
    pending += stampHead;
    pending += char('0' + ms / 100);
    pending += char('0' + ms / 10 % 10);
    pending += char('0' + ms % 10);
    pending += ' ';
    pending += utf8;
    pending += '\n';
}

void LogFile::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait_for(guard, std::chrono::milliseconds(FLUSH_INTERVAL_MS), [this] { return stopping; });
        QByteArray out;
        out.swap(pending);
        if (droppedLines > 0) {
            out += QByteArray::number(droppedLines) + " lines left out: the log file did not keep up\n";
            droppedLines = 0;
        }
        const bool last = stopping;
        guard.unlock();
        QString reason;
        if (!out.isEmpty() && !failed.load() && !writeAll(out, &reason)) {
            failed.store(true);
            // Told once, on the log's own thread; dropped if the log is gone by then.
            QMetaObject::invokeMethod(this, [this, reason] { emit writeFailed(reason); }, Qt::QueuedConnection);
        }
        guard.lock();
        if (last && pending.isEmpty())
            return;
    }
}

bool LogFile::writeAll(const QByteArray &bytes, QString *reason)
{
    // A write may take only part of the bytes (a disk filling up, a file
    // size limit) without any error; the next one then says why.
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            *reason = file.errorString();
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace ldm
