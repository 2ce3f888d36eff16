// SIGINT, SIGTERM and SIGHUP taken to the event loop, for every program
// (ldm-bench, ldm-sim, ldm-ctl): the handler only writes the signal's number
// to a socket pair, and a notifier on its other end calls back from the loop,
// where anything may be done. And SIGXFSZ ignored, so that a file size limit
// is a failed write like a full disk.
#ifndef LOOPSIGNALS_H
#define LOOPSIGNALS_H

#include <QObject>

#include <functional>

namespace ldm {

// Installs the handlers (SA_RESTART) and a notifier owned by `context`, which
// calls `onSignal(signo)` on the calling thread's event loop once for every
// signal, in the order they arrived. Call once per process. False, with errno
// set, when the socket pair cannot be made; nothing is installed then.
bool deliverSignalsToEventLoop(QObject *context, std::function<void(int)> onSignal);

// A write that would make a file longer than the process may (RLIMIT_FSIZE,
// `ulimit -f`) fails with EFBIG ("File too large") from here on, as a write
// to a full disk fails, instead of killing the process with SIGXFSZ: the
// program says so where it says other failed writes, and goes on. Every
// program calls it first thing in main(); it is inherited by what they run.
void ignoreFileSizeSignal();

} // namespace ldm

#endif // LOOPSIGNALS_H
