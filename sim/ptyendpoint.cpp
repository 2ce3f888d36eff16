#include "sim/ptyendpoint.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool setNonBlockingCloexec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    const int fdFlags = ::fcntl(fd, F_GETFD);
    return fdFlags >= 0 && ::fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) == 0;
}

// Raw 8N1 at 19200 baud: no echo, no line editing, no translation of CR/LF,
// no signals from control characters, so every byte value passes unchanged.
bool makeRaw(int fd)
{
    termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

PtyEndpoint::PtyEndpoint(QObject *parent) : QObject(parent)
{
    // Should the master ever report an error (it does not while the slave
    // is held open here), reading resumes a little later instead of
    // spinning on a notifier that keeps firing.
    m_readRetryTimer.setSingleShot(true);
    m_readRetryTimer.setInterval(50);
    connect(&m_readRetryTimer, &QTimer::timeout, this, [this] {
        if (m_readNotifier)
            m_readNotifier->setEnabled(true);
    });
}

PtyEndpoint::~PtyEndpoint()
{
    close();
}

bool PtyEndpoint::open(QString *error)
{
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        close();
        return false;
    };
    m_masterFd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_masterFd < 0)
        return fail(systemError("posix_openpt"));
    if (::grantpt(m_masterFd) != 0)
        return fail(systemError("grantpt"));
    if (::unlockpt(m_masterFd) != 0)
        return fail(systemError("unlockpt"));
    char name[256];
    if (::ptsname_r(m_masterFd, name, sizeof name) != 0)
        return fail(systemError("ptsname"));
    m_slavePath = QString::fromLocal8Bit(name);
    if (!setNonBlockingCloexec(m_masterFd))
        return fail(systemError("fcntl"));

    // Holding the slave open keeps the master readable while clients come
    // and go (with no slave open at all, the master reports a hang-up), and
    // lets the pacing of chunked output see how much the client has not read.
    m_slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slaveFd < 0)
        return fail(systemError("open slave"));
    if (!makeRaw(m_slaveFd))
        return fail(systemError("tcsetattr"));

    m_readNotifier = new QSocketNotifier(m_masterFd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyEndpoint::readable);
    m_writeNotifier = new QSocketNotifier(m_masterFd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
        m_writeNotifier->setEnabled(false);
        emit writable();
    });
    return true;
}

void PtyEndpoint::close()
{
    m_readRetryTimer.stop();
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_masterFd >= 0)
        ::close(m_masterFd);
    if (m_slaveFd >= 0)
        ::close(m_slaveFd);
    m_masterFd = -1;
    m_slaveFd = -1;
}

qsizetype PtyEndpoint::read(char *buffer, qsizetype size)
{
    for (;;) {
        if (m_masterFd < 0)
            return -1;
        const ssize_t n = ::read(m_masterFd, buffer, size_t(size));
        if (n > 0)
            return qsizetype(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        // EIO or end of file: nobody on the slave side. Pause reading.
        if (m_readNotifier) {
            m_readNotifier->setEnabled(false);
            m_readRetryTimer.start();
        }
        return -1;
    }
}

qsizetype PtyEndpoint::write(const char *data, qsizetype n)
{
    for (;;) {
        const ssize_t w = ::write(m_masterFd, data, size_t(n));
        if (w >= 0)
            return qsizetype(w);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

void PtyEndpoint::notifyWhenWritable()
{
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(true);
}

// The terminal hands written bytes to the slave's input asynchronously;
// poll() on the slave first completes that hand-over (FIONREAD does not, and
// would often report 0 for bytes just written).
bool PtyEndpoint::clientHasUnread() const
{
    if (m_slaveFd < 0)
        return false;
    pollfd p{m_slaveFd, POLLIN, 0};
    int r;
    do
        r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLIN);
}
