// ldm-ctl's command line: the commands, their options and every input check.
// Everything a user can get wrong is found here, before a port is opened, so
// bad input never sends a byte.
#ifndef CTLOPTIONS_H
#define CTLOPTIONS_H

#include "core/protocol.h"
#include "core/requesttracker.h"
#include "core/tolerance.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace ldmctl {

// Exit statuses.
enum ExitCode {
    ExitOk = 0,
    ExitStatusReply = 1, // the module answered with a status error
    ExitUsage = 2,       // bad option or argument
    ExitPort = 3,        // the port could not be opened, was lost or refused a write
    ExitTimeout = 4,     // an expected reply did not arrive in time
    ExitOutput = 5,      // output could not be written (a full disk, /dev/full)
    ExitOutside = 6,     // measure, monitor: a reading lay outside --min/--max
    ExitRefused = 7,     // calibrate: the calibration was refused; set-address: the new address is taken
    ExitSignalBase = 128 // + the signal's number
};

enum class Command { Ports, Info, Measure, Laser, SetAddress, SetOffset, Raw, Monitor, Calibrate,
                     Scan, Stats };
enum class Format { Text, Csv, Json };

struct CtlOptions {
    Command command = Command::Info;
    QStringList ports;       // every --port, in order
    QString port;            // the port to open (resolved by resolvePort)
    bool addressGiven = false;
    int address = 0;         // --address (the first, when it lists several)
    Format format = Format::Text;
    bool stats = false;
    int timeoutMs = ldm::REPLY_TIMEOUT_DEFAULT_MS;
    int retries = ldm::REQUEST_RETRIES_DEFAULT; // times a request without a reply is sent again
    bool verbose = false;

    // measure
    ldm::MeasureMode mode = ldm::SingleAuto; // single variant; continuous derived
    bool continuous = false;
    bool countGiven = false;
    qint64 count = 1;
    bool durationGiven = false;
    qint64 durationMs = 0;

    // measure, monitor: --min, --max
    ldm::ToleranceLimits limits;

    // calibrate (--count and --mode as for measure)
    double referenceMm = 0.0;
    bool dryRun = false;

    // monitor, measure --continuous: wait for a lost port and go on
    bool reconnect = false;
    qint64 reconnectTimeoutMs = -1; // -1: until interrupted

    // measure, monitor: --output, the file the output goes to instead of stdout
    QString outputPath;

    // stats: the file read, and --last
    QString statsFile;
    qint64 last = 0; // 0: every reading

    // command arguments
    bool laserOn = false;
    int newAddress = 0;
    int offset = 0;
    QByteArray rawBytes;

    // Several modules on one line: every --address, in the order given
    // (empty without --address); whether --timeout was given (scan and the
    // check of set-address have a short time-out of their own); set-address
    // --force skips the check that the new address is free.
    QVector<int> addresses;
    bool timeoutGiven = false;
    bool force = false;
};

// scan, and set-address's look at the new address: the time-out per
// address without --timeout.
constexpr int SCAN_TIMEOUT_DEFAULT_MS = 20;

struct ParseResult {
    enum Kind { Run, Help, Version, Error };
    Kind kind = Run;
    QString message; // Error: what was wrong (no program name, no newline)
};

// Parses the arguments (argv[0] first). Checks every value; an error is a
// usage error (exit status 2).
ParseResult parseCommandLine(const QStringList &arguments, CtlOptions *options);

// The port to open: the --port given or, without one, the single enumerated
// port. False (with the reason) when there is none or more than one.
bool resolvePort(CtlOptions *options, QString *error);

QString helpText();
QString versionText();

} // namespace ldmctl

#endif // CTLOPTIONS_H
