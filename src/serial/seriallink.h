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

// Errors after which the connection is gone: the device hung up or went away
// (adapter unplugged, terminal closed: a read or resource error), or it
// failed a write. QSerialPort buffers what it is given, so a write that fails
// is reported here, later, as a WriteError (or a ResourceError for EIO).
bool isConnectionLost(QSerialPort::SerialPortError error);

// Why the connection is gone, in one reason, for a lost connection's
// `error` and the port's errorString(): "the device was disconnected" when it
// hung up or went away, "writing to the device failed (REASON)" with the
// system's reason when a write failed (without it where Qt has none). After
// a read that found the line hung up, Qt's text is whatever the system said
// last ("No such file or directory"), and after an I/O error it says no
// more than "disconnected": neither is repeated. The window's box and wait
// and ldm-ctl all say this.
QString connectionLostText(QSerialPort::SerialPortError error, const QString &systemText);

// Why `port` could not be opened as `name`: the system's reason, or for a
// path that is no terminal (/dev/null, a regular file) "`name` is not a
// serial port (Inappropriate ioctl for device)".
QString openFailureText(const QString &name, const QSerialPort &port);

} // namespace ldm

#endif // SERIALLINK_H
