// The simulated module on a thread of its own, so that the window's thread
// does only what it would do in the tool.
#ifndef LDM_BENCHSUPPORT_SIMTHREAD_H
#define LDM_BENCHSUPPORT_SIMTHREAD_H

#include "sim/modulesimulator.h"

#include <QMetaObject>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <ctime>
#include <utility>

class SimThread : public QThread
{
public:
    explicit SimThread(const ModuleSimulator::Options &options) : opts(options) {}
    ~SimThread() override;

    // Starts the thread and waits until the simulator is open (true) or
    // failed to open (false, `error` says why).
    bool startAndWait();

    // Runs `f` on the simulator's thread; call() waits for it to finish.
    template <typename F>
    void post(F f)
    {
        QMetaObject::invokeMethod(sim, std::move(f), Qt::QueuedConnection);
    }
    template <typename F>
    void call(F f)
    {
        QMetaObject::invokeMethod(sim, std::move(f), Qt::BlockingQueuedConnection);
    }

    // CPU seconds the simulator's thread has used.
    double cpuSeconds() const;

    ModuleSimulator *sim = nullptr;
    QString path;
    QString error;

protected:
    void run() override;

private:
    ModuleSimulator::Options opts;
    QSemaphore ready;
    clockid_t cpuClock = CLOCK_THREAD_CPUTIME_ID;
};

#endif // LDM_BENCHSUPPORT_SIMTHREAD_H
