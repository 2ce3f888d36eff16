// A pseudo-terminal whose writes fail, as those of a failing device do: the
// slave's line discipline is switched to the null one (N_NULL), which refuses
// every write with EOPNOTSUPP ("Operation not supported") and passes nothing
// on to be read. QSerialPort reports such a write as a WriteError, from the
// flush that hands it to the system. Only for a port that is already open:
// under the null discipline the terminal takes none of the line settings, so
// it cannot be opened. The normal discipline (N_TTY) is put back by restore()
// and at the end.
#ifndef REFUSEDWRITES_H
#define REFUSEDWRITES_H

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/tty.h>
#include <sys/ioctl.h>
#include <unistd.h>

class RefusedWrites
{
public:
    explicit RefusedWrites(const QString &slavePath)
    {
        fd = ::open(QFile::encodeName(slavePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        int discipline = N_NULL;
        if (fd < 0 || ::ioctl(fd, TIOCSETD, &discipline) != 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            close();
        }
    }
    ~RefusedWrites()
    {
        restore();
    }
    RefusedWrites(const RefusedWrites &) = delete;
    RefusedWrites &operator=(const RefusedWrites &) = delete;

    // Whether writes fail now; if not (a kernel without the null discipline),
    // error() says why and the caller skips.
    bool active() const { return fd >= 0; }
    QString error() const { return why; }

    // Writes go through again, as before.
    void restore()
    {
        if (fd < 0)
            return;
        int discipline = N_TTY;
        ::ioctl(fd, TIOCSETD, &discipline);
        close();
    }

private:
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int fd = -1;
    QString why;
};

#endif // REFUSEDWRITES_H
