// The floor for bench_app: the least a Qt program can do with the module's
// stream. It opens the port given with --port (19200 8N1), reads every byte
// the module sends through the event loop, as the window does, and drops it:
// no decoding, no window. It speaks bench_app's protocol (appdriver.cpp): it
// prints "ready" once the port is open and answers a line on standard input
// with "paints 0 0".
#include <QCoreApplication>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int at = int(args.indexOf(QStringLiteral("--port")));
    if (at < 0 || at + 1 >= args.size()) {
        std::fprintf(stderr, "usage: %s --port DEVICE\n", argv[0]);
        return 2;
    }
    QSerialPort port(args.at(at + 1));
    port.setBaudRate(QSerialPort::Baud19200);
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(port.portName()), qPrintable(port.errorString()));
        return 1;
    }
    QObject::connect(&port, &QSerialPort::readyRead, [&] { port.readAll(); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[64];
        if (read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            return;
        }
        std::printf("paints 0 0\n");
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
