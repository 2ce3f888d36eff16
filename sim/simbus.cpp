/*
 * Reads and writes the text form of a simulated bus, a comma-separated list of ADDR:MM entries,
 * and works out what a receiver sees when several modules transmit at once. The parser splits the
 * list, converts both numbers of an entry with one helper and range-checks them before narrowing.
 * The collision function stands apart from the text handling and keeps no state: it merges the
 * transmissions into one bit line, then decodes that line as a serial receiver would.
 */
#include "sim/simbus.h"

#include "core/protocol.h"

#include <QStringList>

#include <algorithm>
#include <limits>
#include <vector>

// The sign is stripped before the 0x prefix is looked for, so "-0x10" gives -16. On failure
// `*value` is left untouched.
bool parseSimNumber(const QString &text, qint64 *value)
{
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(QLatin1Char('-'))) {
        negative = true;
        t.remove(0, 1);
    }
    bool ok = false;
    qint64 v;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&ok, 16);
    else
        v = t.toLongLong(&ok, 10);
    if (!ok || t.isEmpty())
        return false;
    *value = negative ? -v : v;
    return true;
}

// `*modules` is assigned only after every entry has passed, so a failure leaves the caller's list
// as it was. Empty text fails too, since it splits into one entry without a colon.
bool parseBusModules(const QString &text, QVector<SimBusModule> *modules, QString *error)
{
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    const QStringList entries = text.split(QLatin1Char(','));
    if (entries.size() > SIM_BUS_MAX_MODULES)
        return fail(QStringLiteral("more than %1 modules").arg(SIM_BUS_MAX_MODULES));
    QVector<SimBusModule> parsed;
    parsed.reserve(entries.size());
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        qint64 address = 0;
        qint64 distance = 0;
        if (parts.size() != 2 || !parseSimNumber(parts.at(0), &address) || !parseSimNumber(parts.at(1), &distance))
            return fail(QStringLiteral("'%1' is not ADDR:MM").arg(entry.trimmed()));
        if (address < ldm::ADDRESS_MIN || address > ldm::ADDRESS_MAX)
            return fail(QStringLiteral("'%1': the address is not from 0x00 to 0x7E").arg(entry.trimmed()));
        if (distance < std::numeric_limits<qint32>::min() || distance > std::numeric_limits<qint32>::max())
            return fail(QStringLiteral("'%1': the distance is out of range").arg(entry.trimmed()));
        SimBusModule module;
        module.address = int(address);
        module.distanceMm = qint32(distance);
        parsed.append(module);
    }
    *modules = parsed;
    return true;
}

QString busModulesText(const QVector<SimBusModule> &modules)
{
    QStringList entries;
    for (const SimBusModule &m : modules)
        entries.append(QString::asprintf("0x%02X:%d", unsigned(m.address) & 0xFFu, int(m.distanceMm)));
    return entries.join(QLatin1Char(','));
}

// Zeros win on the line: 0x0F and 0xF1 sent with equal delays arrive as 0x01. A missing or
// negative delay counts as 0.
QByteArray collideOnWire(const QList<QByteArray> &transmissions, const QVector<int> &delayBits)
{
    auto delayOf = [&](int i) { return i < delayBits.size() ? std::max(0, delayBits.at(i)) : 0; };

    // The line's level bit by bit: 1 unless some transmitter sends 0.
    qsizetype length = 0;
    for (int i = 0; i < transmissions.size(); ++i)
        length = std::max(length, qsizetype(delayOf(i)) + SIM_BITS_PER_BYTE * transmissions.at(i).size());
    std::vector<bool> line(size_t(length), true);
    for (int i = 0; i < transmissions.size(); ++i) {
        const QByteArray &bytes = transmissions.at(i);
        for (qsizetype j = 0; j < bytes.size(); ++j) {
            const qsizetype at = delayOf(i) + SIM_BITS_PER_BYTE * j;
            line[size_t(at)] = false; // start bit
            for (int k = 0; k < 8; ++k)
                if (!((quint8(bytes.at(j)) >> k) & 1))
                    line[size_t(at + 1 + k)] = false;
        }
    }

    // What a receiver makes of it; past the end the line is idle.
    auto level = [&](qsizetype at) { return at >= length || line[size_t(at)]; };
    QByteArray received;
    qsizetype at = 0;
    while (at < length) {
        if (level(at)) {
            ++at;
            continue;
        }
        quint8 byte = 0;
        for (int k = 0; k < 8; ++k)
            if (level(at + 1 + k))
                byte |= quint8(1u << k);
        const bool stopBit = level(at + SIM_BITS_PER_BYTE - 1);
        at += SIM_BITS_PER_BYTE;
        if (stopBit) {
            received.append(char(byte));
            continue;
        }
        // A low stop bit is a framing error, received as one zero byte. Waiting for the line to go
        // high keeps a long low stretch from being taken for further start bits: two 0x00 bytes
        // one bit apart arrive as a single 0x00.
        received.append('\0');
        while (at < length && !level(at))
            ++at;
    }
    return received;
}
