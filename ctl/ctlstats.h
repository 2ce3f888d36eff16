// ldm-ctl stats: the statistics of a CSV file of readings (an export of the
// window or a recording), and the limits' verdict on its distances, read
// through the same reader as the window's Open measurements. Opens no port.
#ifndef CTLSTATS_H
#define CTLSTATS_H

#include "ctloptions.h"

namespace ldmctl {

// Reads options.statsFile and prints its figures to stdout; the exit status.
int runStats(const CtlOptions &options);

} // namespace ldmctl

#endif // CTLSTATS_H
