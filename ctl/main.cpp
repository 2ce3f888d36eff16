// ldm-ctl: the laser distance module from the command line, for scripts and
// test rigs. Checks the command line, then runs one command against the
// module on the event loop; Ctrl+C, SIGTERM and SIGHUP end a run cleanly.
#include "ctloptions.h"
#include "ctloutput.h"
#include "ctlsession.h"
#include "seriallink.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

using namespace ldmctl;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signo)
{
    const char byte = char(signo);
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ldm-ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LDM_VERSION));

    CtlOptions options;
    const ParseResult parsed = parseCommandLine(QCoreApplication::arguments(), &options);
    switch (parsed.kind) {
    case ParseResult::Help:
        writeAll(1, helpText().toUtf8());
        return ExitOk;
    case ParseResult::Version:
        writeAll(1, versionText().toUtf8());
        return ExitOk;
    case ParseResult::Error:
        diagnostic(parsed.message);
        writeAll(2, QByteArrayLiteral("Try 'ldm-ctl --help' for more information.\n"));
        return ExitUsage;
    case ParseResult::Run:
        break;
    }

    // A closed stdout is noticed by the failed write, not by dying of SIGPIPE
    // with the module still streaming.
    ::signal(SIGPIPE, SIG_IGN);

    if (options.command == Command::Ports) {
        Printer printer(options.format);
        printer.ports(ldm::portNames(options.ports));
        return printer.flush() ? ExitOk : ExitSignalBase + SIGPIPE;
    }

    QString error;
    if (!resolvePort(&options, &error)) {
        diagnostic(error);
        return ExitUsage;
    }

    // Signals reach the event loop through a socket pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        std::perror("ldm-ctl: socketpair");
        return ExitPort;
    }
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signo, &sa, nullptr);

    CtlSession session(options);
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &session, [&session] {
        char signo = 0;
        if (::read(signalPipe[0], &signo, 1) == 1)
            session.interrupt(signo);
    });
    QTimer::singleShot(0, &session, &CtlSession::start);
    return app.exec();
}
