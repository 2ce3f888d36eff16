/*
 * Runs a ModuleSimulator in a thread's event loop; startAndWait() returns once run() has opened it
 * or failed.
 */
#include "benchsupport/simthread.h"

#include "benchsupport/procstats.h"

#include <pthread.h>

SimThread::~SimThread()
{
    quit();
    wait();
}

bool SimThread::startAndWait()
{
    start();
    ready.acquire();
    return sim != nullptr;
}

double SimThread::cpuSeconds() const
{
    return clockSeconds(cpuClock);
}

void SimThread::run()
{
    ModuleSimulator module(opts);
    if (!module.open(&error)) {
        ready.release();
        return;
    }
    pthread_getcpuclockid(pthread_self(), &cpuClock);
    sim = &module;
    path = module.slavePath();
    // Only now, as startAndWait() reads sim as soon as it wakes.
    ready.release();
    exec();
    module.close();
    sim = nullptr;
}
