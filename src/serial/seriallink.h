// The serial side of talking to the module, without widgets: which ports
// there are, the fixed line settings, the DTR pulse that wakes the module and
// how its address answer is recognised. Shared by the window and ldm-ctl.
#ifndef SERIALLINK_H
#define SERIALLINK_H

#include <QByteArray>
#include <QSerialPort>
#include <QStringList>

namespace ldm {

// Enumerated port names in plain code-unit order (COM10 before COM3), then
// the `extra` device paths in the order given, skipping those already listed.
QStringList portNames(const QStringList &extra = QStringList());

// 19200 baud both ways, 8 data bits, no parity, 1 stop bit, no flow control.
void applyLineSettings(QSerialPort &port);

// Opens `name` (a path, or a name in /dev) for reading and writing with the
// line settings: the first step of every opening, before the DTR pulse.
bool openLine(QSerialPort &port, const QString &name);

// DTR on for 20 ms, then off and 100 ms of quiet. Blocks the calling thread.
void pulseDtr(QSerialPort &port);

// The module answers the start byte with its bus address: one byte read on
// its own, 0x00..0x7E, while the probe is armed and no reply is half-way
// through (a lone byte then is the rest of that reply).
bool isAddressAnswer(const QByteArray &chunk, bool probeArmed, bool replyInProgress);

// Errors after which the port is gone (adapter unplugged, terminal closed).
bool isConnectionLost(QSerialPort::SerialPortError error);

// What a lost connection means to the user: "the device was disconnected",
// followed by the system's text in parentheses when it has one (not Qt's
// "Unknown error"). The window's box and ldm-ctl both say this.
QString connectionLostText(const QString &systemText);

// Why `port` could not be opened as `name`: the system's reason, or for a
// path that is no terminal (/dev/null, a regular file) "`name` is not a
// serial port (Inappropriate ioctl for device)".
QString openFailureText(const QString &name, const QSerialPort &port);

} // namespace ldm

#endif // SERIALLINK_H
