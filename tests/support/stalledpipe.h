// A named pipe that takes nothing, as a stalled disk or mount does: full
// before the program under test opens it, with a reader that never reads, so
// that every write to it waits. The reader goes with the object (the pipe's
// writers then fail with EPIPE, and nothing is left holding them up).
#ifndef STALLEDPIPE_H
#define STALLEDPIPE_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class StalledPipe
{
public:
    explicit StalledPipe(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (::mkfifo(name.constData(), 0600) != 0)
            return;
        reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
        const int filler = reader < 0 ? -1 : ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        if (filler < 0)
            return;
        const QByteArray block(4096, 'x');
        while (::write(filler, block.constData(), size_t(block.size())) > 0) {
        }
        ::close(filler);
        full = true;
    }
    ~StalledPipe() { release(); }
    StalledPipe(const StalledPipe &) = delete;
    StalledPipe &operator=(const StalledPipe &) = delete;

    // Made, full, and its reader holding it open.
    bool isStalled() const { return full && reader >= 0; }
    // The reader goes now.
    void release()
    {
        if (reader >= 0)
            ::close(reader);
        reader = -1;
    }

private:
    int reader = -1;
    bool full = false;
};

#endif // STALLEDPIPE_H
