/*
 * Reads CPU time and memory use from the system clocks, getrusage and the /proc files, as seconds
 * or bytes. The CPU figures are running totals, so a caller takes one before and one after and
 * subtracts; printThreadShares() does this with two threadCpu() snapshots. pidRunSeconds() falls
 * back to the tick counts of pidCpuSeconds() when it can read no thread's schedstat.
 */
#include "benchsupport/procstats.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>

#include <cstdio>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

qint64 monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double clockSeconds(clockid_t clock)
{
    timespec ts;
    if (clock_gettime(clock, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double threadCpuSeconds()
{
    return clockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

double processCpuSeconds()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
        + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double pidCpuSeconds(long pid)
{
    if (pid <= 0)
        return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name may itself hold blanks and parentheses, so the fields are counted from the
    // last ')' on.
    const char *p = std::strrchr(buf, ')');
    if (!p)
        return -1;
    // Fields after the command: state(3) ... utime(14) stime(15).
    unsigned long utime = 0, stime = 0;
    // p + 2 passes the ')' and a blank to reach field 3; the eleven starred conversions skip
    // fields 3 to 13, which leaves 14 and 15 to store.
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

QMap<int, ThreadCpu> threadCpu()
{
    QMap<int, ThreadCpu> out;
    const QStringList tids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tids) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        // A thread may end between the listing and here; it is left out.
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        // Field 3 is at index 0, so utime (14) is at 11 and stime (15) at 12.
        if (fields.size() < 13)
            continue;
        ThreadCpu t;
        t.name = QString::fromLocal8Bit(comm.readAll().trimmed());
        t.seconds = double(fields.at(11).toULongLong() + fields.at(12).toULongLong()) / double(sysconf(_SC_CLK_TCK));
        t.system = double(fields.at(12).toULongLong()) / double(sysconf(_SC_CLK_TCK));
        out.insert(tid.toInt(), t);
    }
    return out;
}

void printThreadShares(const QMap<int, ThreadCpu> &before, double wall)
{
    const QMap<int, ThreadCpu> after = threadCpu();
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // A thread missing from `before` counts from 0, the default ThreadCpu that value()
        // returns.
        const double share = (it->seconds - before.value(it.key()).seconds) / wall;
        // Threads at or below 0.05 % of a core are not printed.
        if (share > 0.0005)
            std::printf("thread %s %.4f (system %.4f)\n", qPrintable(it->name), share,
                        (it->system - before.value(it.key()).system) / wall);
    }
}

qint64 residentBytes()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(f);
    // statm counts pages, not bytes.
    return qint64(resident) * qint64(sysconf(_SC_PAGESIZE));
}

double pidRunSeconds(long pid)
{
    if (pid <= 0)
        return -1;
    // The scheduler's time on a CPU, in nanoseconds, of each thread.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    double total = 0;
    bool any = false;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = f.readAll().split(' ');
        if (!fields.isEmpty()) {
            total += fields.first().toDouble() / 1e9;
            any = true;
        }
    }
    // `any` tells threads that used 0 seconds from a process without a readable one.
    return any ? total : pidCpuSeconds(pid);
}
