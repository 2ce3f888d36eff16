/*
 * Builds big-endian distance replies and sends them on a fixed schedule: reply k is due at t0 + k
 * * periodNs, so a late wake-up sends all overdue replies at once and the average rate holds.
 */
#include "benchsupport/linefeed.h"

#include "benchsupport/procstats.h"
#include "core/protocol.h"
#include "sim/modulesimulator.h"

#include <algorithm>

QByteArray distanceReply(qint32 mm, quint16 quality)
{
    QByteArray payload;
    payload.append(char(quint32(mm) >> 24)).append(char(quint32(mm) >> 16));
    payload.append(char(quint32(mm) >> 8)).append(char(quint32(mm)));
    payload.append(char(quality >> 8)).append(char(quality & 0xFF));
    return ldm::buildReply(ldm::FRAME_HEADER, 0x00, ldm::REG_DISTANCE, 0x0001, payload);
}

Pacer::Pacer(ModuleSimulator *module, double rate, int total, std::vector<qint64> *stamps)
    : sim(module), periodNs(1e9 / rate), count(total), sentAt(stamps)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, [this] { tick(); });
}

void Pacer::begin()
{
    t0 = monotonicNs();
    tick();
}

void Pacer::tick()
{
    const qint64 now = monotonicNs();
    int k = sent.load();
    while (k < count && qint64(double(t0) + double(k) * periodNs) <= now) {
        sim->sendReply(distanceReply(sequenceDistance(quint64(k)), quint16(300 + k % 1000)));
        if (sentAt)
            (*sentAt)[size_t(k)] = monotonicNs();
        // Stored after the stamp is written, so a thread that reads n here can read the first n
        // stamps.
        sent.store(++k);
    }
    if (k < count) {
        const qint64 due = qint64(double(t0) + double(k) * periodNs);
        const qint64 waitNs = due - monotonicNs();
        // Rounded up so the timer does not wake before the reply is due: 6.77 ms becomes 7, an
        // overdue reply 0.
        timer.start(int(std::max<qint64>(0, (waitNs + 999999) / 1000000)));
    }
}
