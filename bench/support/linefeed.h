// Distance replies as the module writes them, and a feed that writes them at
// an exact rate (the line's 147.7 a second), for the benchmarks that measure
// the window at the line rate.
#ifndef LDM_BENCHSUPPORT_LINEFEED_H
#define LDM_BENCHSUPPORT_LINEFEED_H

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <atomic>
#include <vector>

class ModuleSimulator;

// 19200 baud, 8N1: ten bit times per byte, thirteen bytes per distance reply.
constexpr double REPLY_WIRE_NS = 13.0 * 10.0 * 1e9 / 19200.0; // 6.77 ms
constexpr double LINE_RATE = 1e9 / REPLY_WIRE_NS;              // 147.7 replies/s

// Distances of a feed, in order: consecutive values differ, so every reply
// changes the text of ledDistance.
constexpr int SEQUENCE_LENGTH = 10000;
inline qint32 sequenceDistance(quint64 k) { return qint32(1000 + k % SEQUENCE_LENGTH); }

// A distance reply of the module at address 0.
QByteArray distanceReply(qint32 mm, quint16 quality);

// Sends distance replies on the simulator's thread at exactly `rate` per
// second on average (timers wake in whole milliseconds, so a reply may leave
// up to a millisecond late, never early), stamping each one right after its
// last byte was written to the master side when `stamps` is given.
class Pacer : public QObject
{
public:
    Pacer(ModuleSimulator *module, double rate, int total, std::vector<qint64> *stamps = nullptr);
    // Starts sending; the first reply leaves at once.
    void begin();
    std::atomic<int> sent{0};

private:
    void tick();

    ModuleSimulator *sim;
    double periodNs;
    int count;
    std::vector<qint64> *sentAt;
    qint64 t0 = 0;
    QTimer timer;
};

#endif // LDM_BENCHSUPPORT_LINEFEED_H
