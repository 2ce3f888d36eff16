#include "core/debuglog.h"
#include "core/loopsignals.h"
#include "gui/mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFont>

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    const QFont applicationFont(QStringLiteral("Times New Roman"), 9);

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // The window is laid out in fixed pixels. Qt 6 scales it on high-density
    // screens by itself; Qt 5 does the same only when asked, before the
    // application object exists. (Qt 5 rounds the factor to a whole number;
    // without that, an X display that sets no Xft.dpi would scale the window
    // by its physical dpi, 1.04 at 100 dpi, where Qt 6 keeps 1.)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif

    QCoreApplication::setApplicationName(QStringLiteral("ldm-bench"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LDM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Bench tool for a laser distance measuring module on a serial port (19200 baud, 8N1)."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringList{QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("Also list the serial device <path> (e.g. a pseudo-terminal or a "
                       "/dev/serial/by-id/ link) after the enumerated ports. Repeatable."),
        QStringLiteral("path"));
    parser.addOption(portOption);
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Also append the debug log (every frame, as on stderr) to <file>, each line "
                       "stamped with the date and time."),
        QStringLiteral("file"));
    parser.addOption(logOption);
    const QCommandLineOption reconnectOption(
        QStringLiteral("reconnect"),
        QStringLiteral("Turn Port > Reconnect automatically on for this run: a lost port is waited for and "
                       "opened again, and a continuous measurement resumed (the choice in the menu is not "
                       "changed for later runs)."));
    parser.addOption(reconnectOption);

    // --help and --version are answered before the GUI application exists,
    // since that needs a display: without one (over ssh, in a script) they
    // print and exit 0 all the same. A command line with options meant for
    // Qt's GUI application (-platform ...), unknown to this first look, is
    // left to that application.
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(QString::fromLocal8Bit(argv[i]));
        if (parser.parse(arguments) && (parser.isSet(helpOption) || parser.isSet(versionOption))) {
            QCoreApplication app(argc, argv);
            if (parser.isSet(helpOption))
                parser.showHelp(0);
            parser.showVersion();
        }
    }

    QApplication app(argc, argv);
    parser.process(app);

    // The log outlives the window, so that everything the window logs is in
    // the file when the log is flushed and closed on the way out.
    std::unique_ptr<ldm::LogFile> log;
    if (parser.isSet(logOption)) {
        log = std::make_unique<ldm::LogFile>();
        const QString path = parser.value(logOption);
        QString error;
        if (!log->open(path, &error)) {
            std::fprintf(stderr, "ldm-bench: cannot open the log file `%s`: %s\n", qPrintable(path),
                         qPrintable(error));
            return 1;
        }
        log->captureMessages();
    }

    QApplication::setFont(applicationFont);

    MainWindow window;
    const QStringList extraPorts = parser.values(portOption);
    if (!extraPorts.isEmpty())
        window.setExtraPorts(extraPorts);
    if (log)
        window.setLogFile(log.get());
    if (parser.isSet(reconnectOption))
        window.setReconnectEnabled(true);
    window.show();

    // A logged run is often unattended and ended by a signal (SIGTERM from a
    // script, SIGHUP with the session, Ctrl+C): the window then closes as
    // if its close button were pressed, and the log is written out whole.
    int endedBy = 0;
    if (log && !ldm::deliverSignalsToEventLoop(&app, [&window, &endedBy](int signo) {
            endedBy = signo;
            window.close();
            QCoreApplication::quit();
        }))
        std::perror("ldm-bench: socketpair");

    const int rc = app.exec();
    return endedBy ? 128 + endedBy : rc;
}
