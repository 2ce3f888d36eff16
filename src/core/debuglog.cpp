#include "core/debuglog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>

#include <cstdio>
#include <mutex>

namespace ldm {

namespace {

// The log that captures the debug channel and the handler each message is
// passed on to first, shared by every thread that writes to the channel.
// The handler holds the lock while it uses the log, and the log's capture and
// its destructor change them under the lock: a log is never used by a
// message after its destructor has let go of it. (A plain mutex: the lines
// go into the log one at a time anyway, and a reader-writer lock kept busy
// by threads that write a lot would keep a destructor waiting.)
struct Capture {
    std::mutex lock;
    LogFile *log = nullptr;
    QtMessageHandler previous = nullptr;
};

// Never destroyed: a message on another thread may come at any time, also
// while the program exits.
Capture &capture()
{
    static Capture *const state = new Capture;
    return *state;
}

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Capture &c = capture();
    QtMessageHandler previous;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        previous = c.previous;
    }
    // Without the lock: a slow stderr holds up no log's destructor.
    if (previous)
        previous(type, context, message);
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.log)
        c.log->append(message);
}

} // namespace

LogFile::LogFile(QObject *parent) : QObject(parent), stamps(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
{
    writer.setOverflowNote(
        [](quint64 dropped) { return QByteArray::number(dropped) + " lines left out: the log file did not keep up\n"; });
    // A write that fails part-way leaves what it wrote: the log keeps every
    // byte the system took.
    writer.setWholeLinesOnly(false);
    connect(&writer, &LineWriter::writeFailed, this, &LogFile::writeFailed);
}

LogFile::~LogFile()
{
    {
        Capture &c = capture();
        std::lock_guard<std::mutex> guard(c.lock);
        if (c.log == this) {
            c.log = nullptr;
            qInstallMessageHandler(c.previous);
        }
    }
    // The end of the program is not held up by a stalled disk: said instead.
    if (!writer.stop())
        std::fprintf(stderr, "%s: the log file `%s`: %s\n", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(writer.path()), qPrintable(writer.failureReason()));
}

bool LogFile::open(const QString &path, QString *error)
{
    return writer.open(path, error);
}

void LogFile::captureMessages()
{
    Capture &c = capture();
    std::lock_guard<std::mutex> guard(c.lock);
    // Installed under the lock: a message that reaches the new handler on
    // another thread waits until the handler before it is known.
    const QtMessageHandler before = qInstallMessageHandler(captureHandler);
    // Another log captured before this one: the handler before that one stays
    // the one passed on to (never this handler itself).
    if (before != captureHandler)
        c.previous = before;
    c.log = this;
}

void LogFile::append(const QString &text)
{
    if (writer.hasFailed())
        return;
    const QByteArray utf8 = text.toUtf8();
    writer.append(
        [&](QByteArray &pending) {
            // Stamped under the writer's lock: a line from another thread
            // that comes into the file after this one has a later stamp.
            stamps.appendUtf8(pending, QDateTime::currentMSecsSinceEpoch());
            pending += ' ';
            pending += utf8;
            pending += '\n';
        },
        utf8.size() + 32);
}

} // namespace ldm
