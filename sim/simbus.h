// The simulated bus apart from its modules: who is on it (the module list that
// `ldm-sim --bus` reads) and what the shared pair of wires makes of
// transmissions that overlap. Qt Core only.
#ifndef LDM_SIM_SIMBUS_H
#define LDM_SIM_SIMBUS_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>
#include <QtGlobal>

// One module on the bus as it is set up.
struct SimBusModule {
    int address = 0x00;        // bus address at power-on, 0x00..0x7E
    qint32 distanceMm = 1234;  // distance to its target
    int dropAfterReplies = -1; // leaves the bus once it has sent this many replies; -1 = never

    bool operator==(const SimBusModule &other) const
    {
        return address == other.address && distanceMm == other.distanceMm
            && dropAfterReplies == other.dropAfterReplies;
    }
};

// Most modules one bus holds (two may share an address, so this is not the
// count of addresses).
constexpr int SIM_BUS_MAX_MODULES = 127;

// The line: 19200 baud, each byte a start bit (0), eight data bits from the
// lowest, a stop bit (1); the idle line is 1.
constexpr int SIM_LINE_BAUD = 19200;
constexpr int SIM_BITS_PER_BYTE = 10;

// Decimal, or hexadecimal with a 0x prefix; an optional leading minus and
// blanks around it.
bool parseSimNumber(const QString &text, qint64 *value);

// "ADDR:MM[,ADDR:MM...]": one entry per module, in bus order, the address
// 0x00..0x7E and the target's distance in mm (numbers as parseSimNumber
// reads them); an address may appear more than once. At most
// SIM_BUS_MAX_MODULES entries. On failure `error` says what is wrong and
// `modules` is left as it was.
bool parseBusModules(const QString &text, QVector<SimBusModule> *modules, QString *error = nullptr);
// The module list of `modules` ("0x01:1000,0x02:2500"); parseBusModules reads it back.
QString busModulesText(const QVector<SimBusModule> &modules);

// What a receiver reads when the transmissions overlap on the line, the
// i-th starting delayBits[i] bit times after the line's first bit (missing
// or negative delays count as 0). The line carries 0 whenever any
// transmitter sends 0 (a driven 0 wins over the idle 1, as on a biased
// RS-485 pair). The receiver takes each 1-to-0 edge as a start bit, reads
// eight data bits after it and then the stop bit: a character whose stop
// bit is 0 arrives as 0x00 (a framing error, as a terminal in raw mode
// reports it), and the receiver waits for the line to go back to 1 before
// the next start bit. One transmission alone arrives as it was sent.
QByteArray collideOnWire(const QList<QByteArray> &transmissions, const QVector<int> &delayBits);

#endif // LDM_SIM_SIMBUS_H
