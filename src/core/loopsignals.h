// SIGINT, SIGTERM and SIGHUP taken to the event loop, for the command-line
// programs (ldm-sim, ldm-ctl): the handler only writes the signal's number to
// a socket pair, and a notifier on its other end calls back from the loop,
// where anything may be done.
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

} // namespace ldm

#endif // LOOPSIGNALS_H
