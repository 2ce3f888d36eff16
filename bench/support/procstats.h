// What this process (and another) costs, from the clocks and /proc: CPU
// seconds of the process, of a thread and of each thread by name, and the
// resident memory. Linux only, as the benchmarks are.
#ifndef LDM_BENCHSUPPORT_PROCSTATS_H
#define LDM_BENCHSUPPORT_PROCSTATS_H

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <ctime>

// Nanoseconds of the monotonic clock.
qint64 monotonicNs();
// Seconds of `clock` (a CPU clock of a thread or process), 0 on failure.
double clockSeconds(clockid_t clock);
// CPU seconds of the calling thread.
double threadCpuSeconds();
// CPU seconds of this process, user and system.
double processCpuSeconds();
// CPU seconds of another process (the X server), or -1.
double pidCpuSeconds(long pid);
// The same to the nanosecond, as the scheduler counts it (the threads that
// still run), or -1.
double pidRunSeconds(long pid);

// CPU seconds of each thread of this process, by thread id, with its name.
struct ThreadCpu {
    QString name;
    double seconds = 0;
    double system = 0;
};
QMap<int, ThreadCpu> threadCpu();
// Prints the CPU share of each thread over `wall` seconds since `before`.
void printThreadShares(const QMap<int, ThreadCpu> &before, double wall);

// Resident memory of this process, in bytes (0 if unknown).
qint64 residentBytes();

#endif // LDM_BENCHSUPPORT_PROCSTATS_H
