#include "core/debuglog.h"
#include "core/linewriter.h"
#include "core/loopsignals.h"
#include "core/seriesrecorder.h"
#include "core/settingsfile.h"
#include "gui/mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFont>
#include <QGuiApplication>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {

// Takes out of `arguments` the options Qt's GUI application takes for itself
// (QCoreApplication, QGuiApplication, QApplication and the X11 platform, as
// "-name" or "--name"), with their values; `error` says when such an option
// lacks its value.
QStringList withoutQtOptions(const QStringList &arguments, QString *error)
{
    static const QSet<QString> flags = {
        QStringLiteral("reverse"), QStringLiteral("testability"), QStringLiteral("widgetcount"),
        QStringLiteral("nograb"),  QStringLiteral("dograb"),      QStringLiteral("qdevel"),
        QStringLiteral("qdebug"),
    };
    static const QSet<QString> withValue = {
        QStringLiteral("platform"),   QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"),     QStringLiteral("qwindowgeometry"),    QStringLiteral("geometry"),
        QStringLiteral("qwindowtitle"), QStringLiteral("title"),            QStringLiteral("qwindowicon"),
        QStringLiteral("icon"),       QStringLiteral("session"),            QStringLiteral("style"),
        QStringLiteral("stylesheet"), QStringLiteral("qmljsdebugger"),      QStringLiteral("display"),
        QStringLiteral("name"),       QStringLiteral("visual"),
    };
    // Those Qt also takes as -name=value.
    static const QSet<QString> assignable = {
        QStringLiteral("session"), QStringLiteral("style"), QStringLiteral("stylesheet"),
        QStringLiteral("qmljsdebugger"),
    };
    QStringList kept = arguments.mid(0, 1);
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const QString assigned = name.section(QLatin1Char('='), 0, 0);
        if (!argument.startsWith(QLatin1Char('-')) || name.isEmpty()) {
            kept.append(argument);
        } else if (withValue.contains(name)) {
            if (++i == arguments.size()) {
                *error = QStringLiteral("Missing value after '%1'.").arg(argument);
                return {};
            }
        } else if (!flags.contains(name) && !(assigned != name && assignable.contains(assigned))) {
            kept.append(argument);
        }
    }
    return kept;
}

// A mistake in the command line: said on stderr, with exit status 2.
int commandLineError(const QString &error, bool pointToHelp = true)
{
    std::fprintf(stderr, "ldm-bench: %s\n", qPrintable(error));
    if (pointToHelp)
        std::fputs("Try 'ldm-bench --help' for more information.\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // A file size limit reached by the recording or the log is said as a
    // failed write (a full disk), not the end of the run.
    ldm::ignoreFileSizeSignal();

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

    ldm::nameApplication();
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
    const QCommandLineOption recordOption(
        QStringLiteral("record"),
        QStringLiteral("Turn File > Record measurements on for the whole run: every reading, from the first "
                       "of the first series, is appended to <file> as a row of the CSV export within a second "
                       "of its arrival, each new series as a new recording; a crash of the program loses at "
                       "most the last second, a power cut at most the last 10 s. A file that is not a "
                       "recording is refused."),
        QStringLiteral("file"));
    parser.addOption(recordOption);

    // The command line is checked, and --help and --version answered, before
    // the GUI application exists, since that needs a display: without one
    // (over ssh, in a script) they are answered all the same. Qt's own options
    // are left to the GUI application, which takes them out of argv.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QString error;
    arguments = withoutQtOptions(arguments, &error);
    if (error.isEmpty() && !parser.parse(arguments))
        error = parser.errorText();
    if (error.isEmpty() && !parser.positionalArguments().isEmpty())
        error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().constFirst());
    if (error.isEmpty() && parser.values(portOption).contains(QString()))
        error = QStringLiteral("--port: the path is empty");
    if (!error.isEmpty())
        return commandLineError(error);
    if (parser.isSet(helpOption) || parser.isSet(versionOption)) {
        QCoreApplication app(argc, argv);
        if (parser.isSet(helpOption))
            parser.showHelp(0);
        parser.showVersion();
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        // The list of Qt's options is the GUI application's; a platform that
        // needs no display serves to print it.
        qputenv("QT_QPA_PLATFORM", "minimal");
        QGuiApplication app(argc, argv);
        parser.process(arguments);
    }

    // A file to record to that cannot be opened, or holds something other
    // than a recording, is a mistake on the command line like the others:
    // said before the display is needed. (It is opened for good once the
    // window is there, and checked again then.)
    const QString recordPath = parser.value(recordOption);
    if (parser.isSet(recordOption) && !ldm::canRecordTo(recordPath, &error))
        return commandLineError(QStringLiteral("cannot record to `%1`: %2").arg(recordPath, error), false);

    // The log outlives the window, so that everything the window logs is in
    // the file when the log is flushed and closed on the way out.
    std::unique_ptr<ldm::LogFile> log;
    if (parser.isSet(logOption)) {
        log = std::make_unique<ldm::LogFile>();
        const QString path = parser.value(logOption);
        if (!log->open(path, &error))
            return commandLineError(QStringLiteral("cannot open the log file `%1`: %2").arg(path, error), false);
        log->captureMessages();
    }

    QApplication app(argc, argv);
    ldm::takeOverUnnamedSettings();

    QApplication::setFont(applicationFont);

    MainWindow window;
    const QStringList extraPorts = parser.values(portOption);
    if (!extraPorts.isEmpty())
        window.setExtraPorts(extraPorts);
    if (log)
        window.setLogFile(log.get());
    if (parser.isSet(reconnectOption))
        window.setReconnectEnabled(true);
    if (parser.isSet(recordOption) && !window.recordTo(recordPath, &error))
        return commandLineError(QStringLiteral("cannot record to `%1`: %2").arg(recordPath, error), false);
    window.show();

    // A run on a rig is often unattended and ended by a signal (SIGTERM from
    // a script, SIGHUP with the session, Ctrl+C): the window then closes as
    // if its close button were pressed, but asks nothing, and a log is
    // written out whole.
    int endedBy = 0;
    if (!window.closeOnSignals([&endedBy](int signo) {
            endedBy = signo;
            QCoreApplication::quit();
        }))
        std::perror("ldm-bench: socketpair");

    const int rc = app.exec();
    return endedBy ? 128 + endedBy : rc;
}
