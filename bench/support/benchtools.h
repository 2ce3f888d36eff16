// What every benchmark program does around its measurements: print a figure
// as "key value" for scripts/bench, read an option from the arguments, and
// run the event loop for a while or until something holds.
#ifndef LDM_BENCHSUPPORT_BENCHTOOLS_H
#define LDM_BENCHSUPPORT_BENCHTOOLS_H

#include <QString>
#include <QStringList>

#include <functional>

// Prints "key value" and flushes, so that a crash later loses no figure.
void print(const char *key, double value);
// The argument after `name`, or `fallback`.
QString option(const QStringList &args, const char *name, const QString &fallback = QString());
// Runs the event loop until `done` holds or `timeoutMs` passes; `done` is
// tested every `pollMs`.
bool waitFor(const std::function<bool()> &done, int timeoutMs, int pollMs = 10);
// Runs the event loop, and nothing else, for `ms`.
void runFor(int ms);

#endif // LDM_BENCHSUPPORT_BENCHTOOLS_H
