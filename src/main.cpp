#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFont>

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

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ldm-bench"));
    QApplication::setApplicationVersion(QStringLiteral(LDM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Bench tool for a laser distance measuring module on a serial port (19200 baud, 8N1)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringList{QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("Also list the serial device <path> (e.g. a pseudo-terminal or a "
                       "/dev/serial/by-id/ link) after the enumerated ports. Repeatable."),
        QStringLiteral("path"));
    parser.addOption(portOption);
    parser.process(app);

    QApplication::setFont(applicationFont);

    MainWindow window;
    const QStringList extraPorts = parser.values(portOption);
    if (!extraPorts.isEmpty())
        window.setExtraPorts(extraPorts);
    window.show();
    return app.exec();
}
