/*
 * Lists serial ports, sets up and wakes the line, and sorts what comes back: a lone address byte,
 * or an error that ends the connection. Opening is left to the caller, and each function works
 * only on its arguments.
 */
#include "seriallink.h"

#include "ldmprotocol.h"

#include <QSerialPortInfo>
#include <QThread>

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
    // Sorted before the extras are added, so those keep their given order at the end.
    names.sort(Qt::CaseSensitive);
    for (const QString &path : extra) {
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

void pulseDtr(QSerialPort &port)
{
    // Needs an open port; the two sleeps hold the calling thread for 120 ms, with no events
    // handled meanwhile.
    port.setDataTerminalReady(true);
    QThread::msleep(20);
    port.setDataTerminalReady(false);
    QThread::msleep(100);
}

bool isAddressAnswer(const QByteArray &chunk, bool probeArmed, bool replyInProgress)
{
    return chunk.size() == 1 && probeArmed && !replyInProgress && quint8(chunk.at(0)) <= ADDRESS_MAX;
}

bool isConnectionLost(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
}

} // namespace ldm
