/*
 * Covers a serial line's life from listing the ports to explaining its loss. openLine() stores
 * name and settings in the caller's port and opens it; pulseDtr() needs that open port and comes
 * next. When opening fails, openFailureText() takes the reason from the same port. No state is
 * kept between calls.
 */
#include "serial/seriallink.h"

#include "core/protocol.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace ldm {

QStringList portNames(const QStringList &extra)
{
    QStringList names;
    QStringList locations;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        names.append(info.portName());
        locations.append(info.systemLocation());
    }
    names.sort(Qt::CaseSensitive);
    for (const QString &path : extra) {
        // Compared as text with both forms, so "/dev/ttyUSB0" is dropped when ttyUSB0 is listed,
        // while a link to it under another path stays. A path given twice is added once.
        if (!names.contains(path) && !locations.contains(path))
            names.append(path);
    }
    return names;
}

void applyLineSettings(QSerialPort &port)
{
    port.setBaudRate(QSerialPort::Baud19200, QSerialPort::AllDirections);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
}

bool openLine(QSerialPort &port, const QString &name)
{
    port.setPortName(name);
    // QSerialPort keeps settings made while closed and applies them in open(), so a failure to
    // apply them fails the opening.
    applyLineSettings(port);
    return port.open(QIODevice::ReadWrite);
}

void pulseDtr(QSerialPort &port)
{
    port.setDataTerminalReady(true);
    QThread::msleep(20);
    port.setDataTerminalReady(false);
    QThread::msleep(100);
}

bool isAddressAnswer(const QByteArray &chunk, bool probeArmed, bool replyInProgress)
{
    // The size test comes first, so an empty chunk never reaches at(0). Without the cast, 0xFF
    // would be -1 where char is signed.
    return chunk.size() == 1 && probeArmed && !replyInProgress && quint8(chunk.at(0)) <= ADDRESS_MAX;
}

bool isConnectionLost(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError
        || error == QSerialPort::WriteError;
}

QString connectionLostText(QSerialPort::SerialPortError error, const QString &systemText)
{
    if (error != QSerialPort::WriteError)
        return QStringLiteral("the device was disconnected");
    const QString text = systemText.trimmed();
    // Qt's text when the system gave none.
    if (text.isEmpty() || text == QLatin1String("Unknown error"))
        return QStringLiteral("writing to the device failed");
    return QStringLiteral("writing to the device failed (%1)").arg(text);
}

namespace {

// Whether `path` opens as something other than a terminal.
bool isNoTerminal(const QString &path)
{
    // O_NONBLOCK keeps the open from waiting for a carrier; O_NOCTTY keeps the terminal from
    // becoming the controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A path that cannot be opened proves nothing here; the caller then falls back to the port's
    // own error text.
    if (fd < 0)
        return false;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return !terminal;
}

} // namespace

QString openFailureText(const QString &name, const QSerialPort &port)
{
    // Where QSerialPort looks for a name: a path as it is, a bare name in /dev.
    const bool isPath = name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1String("./"))
        || name.startsWith(QLatin1String("../"));
    const QString path = isPath ? name : QStringLiteral("/dev/") + name;
    if (isNoTerminal(path))
        return QStringLiteral("`%1` is not a serial port (%2)")
            .arg(name, QString::fromLocal8Bit(std::strerror(ENOTTY)));
    return QStringLiteral("cannot open `%1`: %2").arg(name, port.errorString());
}

} // namespace ldm
