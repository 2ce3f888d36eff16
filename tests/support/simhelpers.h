// Shared pieces of the tests that talk to the simulated module without the
// window: options whose replies are known to the byte, and a wait on the event
// loop that keeps up with many round trips.
#ifndef SIMHELPERS_H
#define SIMHELPERS_H

#include "sim/modulesimulator.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

// Runs the event loop until `done` holds or `timeoutMs` have passed, and
// returns whether it holds. (QTest::qWaitFor sleeps between passes, which
// would make every round trip through the simulator cost ten milliseconds.)
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs = 5000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

// Options with fixed, instant answers so that replies are known to the byte.
inline ModuleSimulator::Options quickOptions()
{
    ModuleSimulator::Options o;
    o.address = 0x00;
    o.version = 0x0102;
    o.serial = 0x20240001;
    o.distanceMm = 1234;
    o.noiseMm = 0;
    o.signalQuality = 300;
    o.timeScale = 0;
    return o;
}

// A target at 1000 mm on a line that damages about one reply in seven (its
// checksum), seeded so that a calibration's damage takes in answers to SET
// OFFSET (whose end the framer finds only by the checksum) and never three
// answers to one request in a row.
inline ModuleSimulator::Options damagingLine()
{
    ModuleSimulator::Options o = quickOptions();
    o.distanceMm = 1000;
    o.corruptProbability = 0.15;
    o.corruptHeaders = false;
    o.seed = 5;
    return o;
}

// How many replies of register `reg` went out damaged.
inline int damagedReplies(const ModuleSimulator &sim, quint16 reg)
{
    int n = 0;
    for (const ModuleSimulator::SentRecord &record : sim.sentRecords())
        n += record.corrupted && ldm::frameRegister(record.intact.constData()) == reg;
    return n;
}

#endif // SIMHELPERS_H
