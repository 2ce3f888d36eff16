/*
 * Waits by nesting a local event loop on the calling thread, so its timers and events are still
 * served while a benchmark waits.
 */
#include "benchsupport/benchtools.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

void print(const char *key, double value)
{
    std::printf("%s %.6g\n", key, value);
    std::fflush(stdout);
}

QString option(const QStringList &args, const char *name, const QString &fallback)
{
    const int i = args.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs, int pollMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // Checked only after the condition fails, so a result arriving during the last poll still
        // counts; a timeout is noticed about one poll late.
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(pollMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
