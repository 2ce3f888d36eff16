/*
 * Carries process signals into a Qt event loop. The handler and the notifier share nothing but the
 * file-level socket pair, so the pair is made before the first sigaction() call.
 */
#include "core/loopsignals.h"

#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace ldm {

namespace {

int signalPipe[2] = {-1, -1};

void writeSignal(int signo)
{
    // A signal handler may make only async-signal-safe calls, and write() is one of them.
    const char byte = char(signo);
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

} // namespace

bool deliverSignalsToEventLoop(QObject *context, std::function<void(int)> onSignal)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        char numbers[16];
        ssize_t n;
        // Several signals may be waiting at one activation. The socket does not block, so read()
        // ends the loop with -1 once it is empty, rather than stalling the event loop.
        while ((n = ::read(signalPipe[0], numbers, sizeof numbers)) > 0) {
            for (ssize_t i = 0; i < n; ++i)
                onSignal(numbers[i]);
        }
    });

    struct sigaction sa = {};
    sa.sa_handler = writeSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signo, &sa, nullptr);
    return true;
}

void ignoreFileSizeSignal()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGXFSZ, &sa, nullptr);
}

} // namespace ldm
