// ldm-ctl: the laser distance module from the command line, for scripts and
// test rigs. Checks the command line, then runs one command against the
// module on the event loop; Ctrl+C, SIGTERM and SIGHUP end a run cleanly.
#include "ctloptions.h"
#include "ctloutput.h"
#include "ctlsession.h"
#include "ctlstats.h"
#include "core/loopsignals.h"
#include "serial/seriallink.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>

using namespace ldmctl;

int main(int argc, char *argv[])
{
    // --output or stdout in a file past `ulimit -f`: "cannot write output",
    // exit status 5, after the exit byte, as on a full disk.
    ldm::ignoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ldm-ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LDM_VERSION));

    CtlOptions options;
    const ParseResult parsed = parseCommandLine(QCoreApplication::arguments(), &options);
    switch (parsed.kind) {
    case ParseResult::Help:
    case ParseResult::Version:
        ::signal(SIGPIPE, SIG_IGN);
        if (!writeAll(1, (parsed.kind == ParseResult::Help ? helpText() : versionText()).toUtf8()))
            return outputFailureStatus(errno, ExitOk);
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
        return printer.flush() ? ExitOk : outputFailureStatus(printer.error(), ExitOk);
    }

    if (options.command == Command::Stats)
        return runStats(options);

    QString error;
    if (!resolvePort(&options, &error)) {
        diagnostic(error);
        return ExitUsage;
    }

    CtlSession session(options);
    if (!ldm::deliverSignalsToEventLoop(&session, [&session](int signo) { session.interrupt(signo); })) {
        std::perror("ldm-ctl: socketpair");
        return ExitPort;
    }
    QTimer::singleShot(0, &session, &CtlSession::start);
    return app.exec();
}
