#include "ctlsession.h"

#include "serial/seriallink.h"

#include <QCoreApplication>
#include <QDateTime>

#include <csignal>

#include <termios.h>

using namespace ldm;

namespace ldmctl {

CtlSession::CtlSession(const CtlOptions &options, QObject *parent)
    : QObject(parent), opt(options), printer(options.format)
{
    tracker.setRetries(opt.retries);
    connect(&tracker, &RequestTracker::sendFrame, this, [this](const QByteArray &frame) {
        if (!finished)
            send(frame);
    });
    connect(&tracker, &RequestTracker::resending, this, &CtlSession::onResending);
    connect(&tracker, &RequestTracker::timedOut, this, &CtlSession::onTimedOut);
    flushTimer.setSingleShot(true);
    connect(&flushTimer, &QTimer::timeout, this, &CtlSession::flushNow);
    settleTimer.setSingleShot(true);
    connect(&settleTimer, &QTimer::timeout, this, &CtlSession::onSettled);
    targets = opt.addresses;
    if (opt.command == Command::Scan && targets.isEmpty())
        for (int a = ADDRESS_MIN; a <= ADDRESS_MAX; ++a)
            targets.append(a);
    if (opt.command == Command::Measure && targets.size() > 1) {
        printer.setAddressColumn(true);
        for (int a : std::as_const(targets)) {
            polled.emplace_back();
            polled.back().address = a;
        }
    }
    durationTimer.setSingleShot(true);
    durationTimer.setTimerType(Qt::PreciseTimer);
    connect(&durationTimer, &QTimer::timeout, this, [this] { finish(readingsStatus()); });
    connect(&reconnector, &PortReconnector::openFailed, this,
            [](const QString &reason) { diagnostic(QStringLiteral("%1; still waiting").arg(reason)); });
    connect(&reconnector, &PortReconnector::reconnected, this, &CtlSession::onReconnected);
    printer.setLimits(opt.limits);
    connect(&calibration, &CalibrationRun::sendFrame, this, [this](const QByteArray &frame) {
        if (!finished)
            send(frame);
    });
    connect(&calibration, &CalibrationRun::assessed, this, &CtlSession::onCalibrationAssessed);
    connect(&calibration, &CalibrationRun::verified, this, [this](const CalibrationFigures &after) {
        printer.calibrationAfter(calibration.assessment(), after);
        finish(ExitOk);
    });
    connect(&calibration, &CalibrationRun::failed, this, &CtlSession::onCalibrationFailed);
    connect(&calibration, &CalibrationRun::resending, this, &CtlSession::onResending);
    connect(&reconnector, &PortReconnector::gaveUp, this, [this](qint64 waitedMs) {
        diagnostic(QStringLiteral("`%1` not back after %2 s; giving up")
                       .arg(opt.port, waitedSecondsText(waitedMs)));
        finish(ExitPort);
    });
}

void CtlSession::start()
{
    if (!opt.outputPath.isEmpty()) {
        QString error;
        if (!printer.setOutputFile(opt.outputPath, &error)) {
            diagnostic(QStringLiteral("cannot write output: %1: %2").arg(opt.outputPath, error));
            finish(ExitOutput);
            return;
        }
    }
    port.setPortName(opt.port);
    if (opt.verbose)
        diagnostic(QStringLiteral("Connect to `%1`").arg(port.portName()));
    if (!openLine(port, opt.port)) {
        diagnostic(openFailureText(opt.port, port));
        finish(ExitPort);
        return;
    }
    clock.start();
    pulseDtr(port);
    connect(&port, &QSerialPort::readyRead, this, &CtlSession::onReadyRead);
    connect(&port, &QSerialPort::errorOccurred, this, &CtlSession::onPortError);

    switch (opt.command) {
    case Command::Measure:
        printer.readingsHeader();
        break;
    case Command::Laser:
    case Command::SetAddress:
    case Command::SetOffset:
    case Command::Raw:
    case Command::Monitor:
        printer.repliesHeader();
        break;
    default:
        break;
    }

    if (opt.addressGiven || opt.command == Command::Scan) {
        moduleAddress = opt.address;
        settle();
        return;
    }
    probe();
}

// The start byte goes out as at every opening, but the module to talk to is
// known: whatever answers (several modules at once, on a bus) is dropped.
void CtlSession::settle()
{
    step = Step::Settle;
    if (!send(QByteArray(1, char(CMD_INIT))))
        return;
    settleTimer.start(PROBE_SETTLE_MS);
}

void CtlSession::onSettled()
{
    if (finished)
        return;
    rx.clear();
    if (resuming)
        resumeCommand();
    else
        beginCommand();
}

// The window's start: arm the probe, send the start byte; the module answers
// with its address.
void CtlSession::probe()
{
    step = Step::Probe;
    probeArmed = true;
    sharedLineSuspected = false;
    tracker.request(QByteArray(1, char(CMD_INIT)), opt.timeoutMs,
                    QStringLiteral("address answer to the start byte 0x55"),
                    QStringLiteral(" (is the module on `%1` and powered? --address skips the probe)").arg(opt.port));
}

void CtlSession::resumeCommand()
{
    resuming = false;
    if (opt.command == Command::Measure) {
        step = Step::Reading;
        requestReading();
        return;
    }
    step = Step::Listen;
    if (limit >= 0 && taken >= limit)
        finish(readingsStatus());
}

// The port is gone: wait for it, nothing of the old line kept.
void CtlSession::waitForPort(const QString &reason)
{
    diagnostic(connectionLostLine(opt.port, reason) + QStringLiteral("; waiting"));
    port.close();
    tracker.stop();
    flushNow();
    if (finished)
        return;
    rx.clear();
    probeArmed = false;
    continuousRunning = false;
    resuming = true;
    reconnector.start(opt.port, opt.reconnectTimeoutMs);
}

void CtlSession::onReconnected(qint64 waitedMs)
{
    if (finished)
        return;
    diagnostic(QStringLiteral("Reconnected to `%1` after %2 s")
                   .arg(opt.port, waitedSecondsText(waitedMs)));
    if (opt.addressGiven)
        settle();
    else
        probe();
}

void CtlSession::beginCommand()
{
    switch (opt.command) {
    case Command::Info:
        step = Step::Version;
        tracker.request(readFrame(REG_VERSION), opt.timeoutMs, QStringLiteral("reply to READ VERSION"));
        break;
    case Command::Laser:
        step = Step::Confirm;
        confirmRegister = REG_LASER;
        tracker.request(writeFrame(REG_LASER, opt.laserOn ? 0x0001 : 0x0000), opt.timeoutMs,
                        QStringLiteral("reply to LASER %1").arg(opt.laserOn ? "ON" : "OFF"));
        break;
    case Command::SetAddress:
        if (opt.newAddress == moduleAddress) {
            diagnostic(QStringLiteral("warning: %1").arg(sameAddressText(opt.newAddress)));
            finish(ExitOk);
            return;
        }
        if (opt.addressGiven && !opt.force) {
            // On a bus: is the new address free? Asked as a scan asks an
            // address (its time-out unless --timeout says otherwise), and
            // sent again --retries times: a module behind an adapter that
            // holds bytes back answers after the first time-out, and one
            // missed here becomes a duplicate address.
            step = Step::CheckFree;
            scanStrayBytes = 0;
            tracker.request(readFrameAt(opt.newAddress, REG_VERSION),
                            opt.timeoutGiven ? opt.timeoutMs : SCAN_TIMEOUT_DEFAULT_MS,
                            QString::asprintf("reply to READ VERSION at 0x%02X", opt.newAddress));
            return;
        }
        startSetAddress();
        break;
    case Command::Scan:
        scanClock.start();
        targetIndex = 0;
        scanNext();
        break;
    case Command::SetOffset:
        step = Step::Confirm;
        confirmRegister = REG_OFFSET;
        tracker.request(writeFrame(REG_OFFSET, quint16(opt.offset & 0xFFFF)), opt.timeoutMs,
                        QStringLiteral("reply to SET OFFSET"));
        break;
    case Command::Measure:
        step = Step::Reading;
        limit = opt.countGiven ? opt.count : (opt.continuous || opt.durationGiven ? -1 : 1);
        if (opt.durationGiven)
            durationTimer.start(int(opt.durationMs));
        targetIndex = 0;
        if (polling()) {
            moduleAddress = polled.front().address;
            turnResendsAtStart = tracker.resends();
        }
        requestReading();
        break;
    case Command::Raw: {
        step = Step::Listen;
        const bool exitByte = opt.rawBytes.size() == 1 && quint8(opt.rawBytes.at(0)) == CMD_EXIT_CONTINUOUS;
        limit = opt.countGiven ? opt.count : (opt.durationGiven ? -1 : (exitByte ? 0 : 1));
        // A start byte typed by hand is answered with the address, as at opening.
        if (opt.rawBytes.size() == 1 && quint8(opt.rawBytes.at(0)) == CMD_INIT)
            probeArmed = true;
        // Bytes typed by hand are sent once, as typed.
        tracker.stop();
        if (!send(opt.rawBytes))
            return;
        if (limit == 0) {
            finish(ExitOk);
            return;
        }
        if (opt.durationGiven)
            durationTimer.start(int(opt.durationMs));
        else
            tracker.expect(opt.timeoutMs, QStringLiteral("reply to the raw command"));
        break;
    }
    case Command::Monitor:
        step = Step::Listen;
        // The address answer of the opening may already have been counted.
        limit = opt.countGiven ? opt.count : -1;
        if (limit >= 0 && taken >= limit) {
            finish(readingsStatus());
            return;
        }
        if (opt.durationGiven)
            durationTimer.start(int(opt.durationMs));
        break;
    case Command::Calibrate:
        startCalibration();
        break;
    case Command::Ports:
    case Command::Stats:
        break;
    }
}

void CtlSession::startSetAddress()
{
    step = Step::Confirm;
    confirmRegister = REG_ADDRESS;
    tracker.request(writeFrame(REG_ADDRESS, quint16(opt.newAddress & 0xFF)), opt.timeoutMs,
                    QStringLiteral("reply to SET ADDRESS"));
}

// Nothing intact came from the new address: free, unless bytes came that
// made no reply (two modules there, colliding).
void CtlSession::checkFreeTimedOut()
{
    if (scanStrayBytes > 0) {
        diagnostic(QString::asprintf("set-address: the answers of several modules at 0x%02X collide: the address "
                                     "is taken (--force sends SET ADDRESS all the same)",
                                     opt.newAddress));
        finish(ExitRefused);
        return;
    }
    startSetAddress();
}

// ---- several modules on one line ---------------------------------------------------

bool CtlSession::acceptsAddress(int address) const
{
    switch (step) {
    case Step::Scan:
    case Step::ScanSerial:
        return address == scanAddress;
    case Step::CheckFree:
        return address == opt.newAddress;
    case Step::Listen:
        return targets.contains(address);
    default:
        return address == moduleAddress;
    }
}

// info at several addresses: the next one, or the end.
void CtlSession::nextTarget()
{
    if (++targetIndex >= targets.size()) {
        finish(failedTargets > 0 ? ExitTimeout : ExitOk);
        return;
    }
    moduleAddress = targets.at(targetIndex);
    step = Step::Version;
    tracker.request(readFrame(REG_VERSION), opt.timeoutMs, QStringLiteral("reply to READ VERSION"));
}

// measure at several addresses: the next module still answering, or the
// end once each has its readings.
void CtlSession::nextTurn()
{
    Polled &done = polled.at(size_t(targetIndex));
    done.retries += tracker.resends() - turnResendsAtStart;
    turnResendsAtStart = tracker.resends();
    const int n = int(polled.size());
    for (int i = 1; i <= n; ++i) {
        const int next = (targetIndex + i) % n;
        const Polled &p = polled.at(size_t(next));
        if (p.failed || (limit >= 0 && p.taken >= limit))
            continue;
        targetIndex = next;
        moduleAddress = p.address;
        turnResendsAtStart = tracker.resends();
        requestReading();
        return;
    }
    finish(readingsStatus());
}

void CtlSession::scanNext()
{
    if (targetIndex >= targets.size()) {
        diagnostic(QStringLiteral("scanned %1 addresses in %2 s: %3 answered%4")
                       .arg(targets.size())
                       .arg(QString::number(double(scanClock.elapsed()) / 1000.0, 'f', 1))
                       .arg(scanFound)
                       .arg(scanCollisions ? QStringLiteral(", %1 with colliding answers").arg(scanCollisions)
                                           : QString()));
        finish(scanFound + scanCollisions > 0 ? ExitOk : ExitTimeout);
        return;
    }
    scanAddress = targets.at(targetIndex);
    scanVersion.clear();
    scanStrayBytes = 0;
    step = Step::Scan;
    tracker.request(readFrameAt(scanAddress, REG_VERSION), opt.timeoutGiven ? opt.timeoutMs : SCAN_TIMEOUT_DEFAULT_MS,
                    QString::asprintf("reply to READ VERSION at 0x%02X", scanAddress));
}

void CtlSession::scanAnswered(const QString &version, const QString &serialNumber)
{
    tracker.stop();
    printer.moduleRow(scanAddress, version, serialNumber);
    ++scanFound;
    ++targetIndex;
    scanNext();
}

// No intact answer at the address after the retries: nobody there, or
// several modules whose answers collide each time (a duplicate address).
void CtlSession::scanTimedOut()
{
    if (scanStrayBytes > 0 || step == Step::ScanSerial) {
        diagnostic(QString::asprintf("warning: 0x%02X: the answers of two or more modules collide (a duplicate "
                                     "address)",
                                     scanAddress));
        printer.moduleRow(scanAddress, scanVersion, QString());
        ++scanCollisions;
    } else if (opt.verbose) {
        diagnostic(QString::asprintf("no module at 0x%02X", scanAddress));
    }
    ++targetIndex;
    scanNext();
}

// ---- calibrate ----------------------------------------------------------------------

void CtlSession::startCalibration()
{
    step = Step::Calibrate;
    CalibrationSettings settings;
    settings.referenceMm = opt.referenceMm;
    settings.count = int(opt.count);
    settings.mode = opt.mode;
    settings.address = moduleAddress;
    settings.replyTimeoutMs = opt.timeoutMs;
    settings.retries = opt.retries;
    diagnostic(QStringLiteral("the module's offset is set to 0 first (the one in use cannot be read back)"));
    if (!calibration.start(settings)) {
        // The options were checked against the same rules; kept as a guard.
        diagnostic(settings.check());
        finish(ExitUsage);
    }
}

void CtlSession::onCalibrationAssessed(const CalibrationAssessment &assessment)
{
    if (finished)
        return;
    printer.calibrationBefore(assessment);
    if (!assessment.accepted()) {
        diagnostic(QStringLiteral("calibration refused: %1").arg(assessment.reason()));
        finish(ExitRefused);
        return;
    }
    if (opt.dryRun) {
        diagnostic(QStringLiteral("dry run: the module's offset is left at 0 mm"));
        finish(ExitOk);
        return;
    }
    flushNow();
    calibration.apply();
}

void CtlSession::onCalibrationFailed(CalibrationRun::Failure failure, const QString &text)
{
    if (finished)
        return;
    switch (failure) {
    case CalibrationRun::Failure::NoReply:
        diagnostic(QStringLiteral("time-out: %1").arg(text));
        finish(ExitTimeout);
        break;
    case CalibrationRun::Failure::StatusReply:
        diagnostic(text);
        finish(ExitStatusReply);
        break;
    case CalibrationRun::Failure::ConnectionLost:
    case CalibrationRun::Failure::None:
        break; // the port's own report follows
    }
}

// ---- receiving ----------------------------------------------------------------

void CtlSession::onReadyRead()
{
    if (finished)
        return;
    // Into a buffer kept from read to read: no allocation per reading.
    const qint64 available = port.bytesAvailable();
    if (available <= 0)
        return;
    chunk.resize(int(available));
    const qint64 got = port.read(chunk.data(), available);
    if (got <= 0)
        return;
    chunk.resize(int(got));
    if (opt.verbose)
        diagnostic(QStringLiteral("<- %1 [LENGTH=%2]").arg(bytesToHex(chunk)).arg(chunk.size()));
    // Replies of one read arrived together and share their time.
    chunkWallMs = QDateTime::currentMSecsSinceEpoch();
    chunkElapsedMs = clock.elapsed();

    if (step == Step::Scan || step == Step::ScanSerial || step == Step::CheckFree)
        scanStrayBytes += chunk.size(); // the intact replies are taken off again
    // As the window takes it: one byte on its own, no reply half-way through.
    if (step == Step::Settle) {
        if (opt.verbose)
            diagnostic(QStringLiteral("dropped the start byte's answer: %1 [LENGTH=%2]")
                           .arg(bytesToHex(chunk))
                           .arg(chunk.size()));
    } else if (isAddressAnswer(chunk, probeArmed, !rx.isEmpty())) {
        onAddressAnswer(chunk);
    } else if (step == Step::Probe) {
        // Not one lone address byte: on a bus, the answers of several
        // modules (or what their collision left).
        sharedLineSuspected = true;
        discardBeforeAddressAnswer(chunk);
    } else {
        // Framed where it lies; only an unfinished reply is kept in `rx`.
        takeReplies(
            rx, chunk.constData(), chunk.size(),
            [this](const char *frame, int length) {
                if (!finished)
                    onFrame(frame, length);
            },
            nullptr,
            [this](const char *bytes, int length, FrameDrop why) {
                if (!finished)
                    onDroppedFrame(bytes, length, why);
            });
        if (!rx.isEmpty() && !finished) {
            tracker.takeUnfinishedReply(rx);
            calibration.takeUnfinishedReply(rx);
        }
    }
    flushSoon();
}

// Output goes out at once, or once FLUSH_MS have passed since the previous
// write while a stream of replies comes in: one write per batch instead of
// per reply, done by the reply that finds the time up. The timer only catches
// output left when the stream stops or slows down; it is due FLUSH_GRACE_MS
// after the time is up, so that in a steady stream the next reply comes
// first and the timer never wakes the process on its own.
void CtlSession::flushSoon()
{
    if (printer.pending() == 0 || finished)
        return;
    const qint64 since = clock.elapsed() - lastFlushMs;
    if (since >= FLUSH_MS || printer.pending() >= (1 << 16))
        flushNow();
    else if (!flushTimer.isActive())
        flushTimer.start(int(FLUSH_MS + FLUSH_GRACE_MS - since));
}

void CtlSession::flushNow()
{
    flushTimer.stop();
    lastFlushMs = clock.elapsed();
    if (!printer.flush() && !finished) {
        // Nobody reads stdout any more, or it is full: stop; finish() says
        // which status that is.
        finish(ExitOk);
    }
}

ReplyRecord CtlSession::record(const QByteArray &frame) const
{
    ReplyRecord r;
    r.wallMs = chunkWallMs;
    r.elapsedMs = chunkElapsedMs;
    r.frame = frame;
    return r;
}

void CtlSession::onAddressAnswer(const QByteArray &chunk)
{
    const int address = quint8(chunk.at(0));
    probeArmed = false;
    if (opt.verbose)
        diagnostic(QString::asprintf("<- [ADDRESS] 0x%02X", address));
    ReplyRecord r = record(chunk);
    r.addressAnswer = true;

    if (step == Step::Probe) {
        moduleAddress = address;
        // A character whose stop bit the line lost (answers that collided)
        // reads as 0x00.
        if (address == 0x00)
            sharedLineSuspected = true;
        tracker.stop();
        if (opt.command == Command::Monitor)
            listened(r);
        if (finished)
            return;
        if (resuming)
            resumeCommand();
        else
            beginCommand();
        return;
    }
    if (step == Step::Listen)
        listened(r);
}

// Whatever comes in before the address answer is left over from before this
// run (a reply still in the line, the stream of a run killed while
// measuring continuously): no command takes it, and nothing of it is kept
// for the framer.
void CtlSession::discardBeforeAddressAnswer(const QByteArray &bytes)
{
    if (opt.verbose)
        diagnostic(QStringLiteral("dropped before the address answer: %1 [LENGTH=%2]")
                       .arg(bytesToHex(bytes))
                       .arg(bytes.size()));
    rx.clear();
}

// A header byte the framer dropped: a damaged reply (counted, and when it
// may be the awaited reply the request goes out again at once, the
// calibration's as well as the session's) or a frame start byte in noise.
void CtlSession::onDroppedFrame(const char *bytes, int length, FrameDrop why)
{
    const bool damaged = why != FrameDrop::UnknownRegister;
    if (opt.verbose)
        diagnostic(QStringLiteral("%1: %2 [LENGTH=%3] (%4)")
                       .arg(damaged ? QStringLiteral("dropped damaged frame") : QStringLiteral("dropped frame start"))
                       .arg(bytesToHex(bytes, length))
                       .arg(length)
                       .arg(frameDropText(why)));
    if (!damaged)
        return;
    ++damagedFrames;
    if (polling() && step == Step::Reading)
        ++polled.at(size_t(targetIndex)).damagedFrames;
    tracker.takeDroppedFrame(bytes, length, why);
    calibration.takeDroppedFrame(bytes, length, why);
}

void CtlSession::onFrame(const char *frame, int length)
{
    if (step == Step::Scan || step == Step::ScanSerial || step == Step::CheckFree)
        scanStrayBytes -= length;
    if ((opt.addressGiven || opt.command == Command::Scan) && !acceptsAddress(replyAddress(frame))) {
        ++foreignReplies;
        if (opt.verbose)
            diagnostic(QString::asprintf("dropped a reply from 0x%02X: ", replyAddress(frame))
                       + QStringLiteral("%1 [LENGTH=%2]").arg(bytesToHex(frame, length)).arg(length));
        return;
    }
    // A reading needs only the decoded reply: no copy of its frame.
    ReplyRecord r = record(step == Step::Reading ? QByteArray() : QByteArray(frame, length));
    r.reply = decodeReply(frame, length);
    const bool isStatus = r.reply.kind == Reply::Status;

    switch (step) {
    case Step::Probe:
    case Step::Settle:
        break; // not framed before the address answer

    case Step::Scan:
        if (r.reply.kind == Reply::Version) {
            scanVersion = QStringLiteral("0x") + r.reply.digits;
            step = Step::ScanSerial;
            tracker.request(readFrameAt(scanAddress, REG_SERIAL_NUMBER),
                            opt.timeoutGiven ? opt.timeoutMs : SCAN_TIMEOUT_DEFAULT_MS,
                            QString::asprintf("reply to READ SERIAL NUMBER at 0x%02X", scanAddress));
        } else if (isStatus) {
            scanAnswered(QString(), QString()); // a module, that answers with a status
        }
        break;
    case Step::ScanSerial:
        if (r.reply.kind == Reply::SerialNumber)
            scanAnswered(scanVersion, QStringLiteral("0x") + r.reply.digits);
        else if (isStatus)
            scanAnswered(scanVersion, QString());
        break;
    case Step::CheckFree:
        tracker.stop();
        diagnostic(QString::asprintf("set-address: a module answers at 0x%02X already (--force sends SET ADDRESS "
                                     "all the same)",
                                     opt.newAddress));
        finish(ExitRefused);
        break;

    case Step::Version:
        if (isStatus && r.reply.code != 0) {
            statusFailure(r.reply.code);
        } else if (r.reply.kind == Reply::Version) {
            version = QStringLiteral("0x") + r.reply.digits;
            step = Step::Serial;
            tracker.request(readFrame(REG_SERIAL_NUMBER), opt.timeoutMs,
                            QStringLiteral("reply to READ SERIAL NUMBER"));
        }
        break;
    case Step::Serial:
        if (isStatus && r.reply.code != 0) {
            statusFailure(r.reply.code);
        } else if (r.reply.kind == Reply::SerialNumber) {
            if (targets.size() > 1) {
                tracker.stop();
                printer.moduleRow(moduleAddress, version, QStringLiteral("0x") + r.reply.digits);
                nextTarget();
            } else {
                printer.identity(moduleAddress, version, QStringLiteral("0x") + r.reply.digits);
                finish(ExitOk);
            }
        }
        break;
    case Step::Confirm:
        if (isStatus && r.reply.code != 0) {
            statusFailure(r.reply.code);
        } else if (isStatus || r.reply.reg == confirmRegister) {
            // The module's answer to the write (or a plain "No error").
            if (r.reply.kind == Reply::Address) {
                // As the window does on an address reply: from now on the
                // module listens at the new address, after a DTR pulse.
                moduleAddress = r.reply.address;
                pulseDtr(port);
            }
            printer.reply(r);
            finish(ExitOk);
        }
        break;
    case Step::Reading:
        if (isStatus || r.reply.kind == Reply::Distance)
            measured(r);
        break;
    case Step::Listen:
        listened(r);
        break;
    case Step::Calibrate:
        calibration.takeReply(r.reply);
        break;
    }
}

void CtlSession::listened(const ReplyRecord &r)
{
    printer.reply(r);
    if (r.reply.kind == Reply::Status || r.reply.kind == Reply::Distance) {
        const Reading reading = readingOf(r);
        series.append(reading);
        tally.add(reading, opt.limits);
    }
    if (r.reply.kind == Reply::Status && r.reply.code != 0)
        statusSeen = true;
    ++taken;
    if (step != Step::Listen)
        return; // monitor, before the address is known: beginCommand() checks the count
    if (limit >= 0 && taken >= limit) {
        finish(readingsStatus());
        return;
    }
    if (opt.command == Command::Raw && !opt.durationGiven)
        tracker.expect(opt.timeoutMs, QStringLiteral("reply to the raw command"));
}

void CtlSession::measured(const ReplyRecord &r)
{
    const Reading reading = readingOf(r);
    series.append(reading);
    tally.add(reading, opt.limits);
    if (reading.isStatus && reading.status != 0)
        statusSeen = true;
    ++taken;
    if (polling()) {
        Polled &p = polled.at(size_t(targetIndex));
        p.series.append(reading);
        p.tally.add(reading, opt.limits);
        ++p.taken;
        printer.reading(reading, p.address);
        nextTurn();
        return;
    }
    printer.reading(reading);
    if (limit >= 0 && taken >= limit) {
        finish(readingsStatus());
        return;
    }
    if (continuousRunning)
        tracker.expect(opt.timeoutMs + measuringTimeMs(opt.mode), QStringLiteral("reading"));
    else
        requestReading();
}

void CtlSession::requestReading()
{
    // A continuous measurement is a stream, not one reply: not sent again.
    const bool continuous = isContinuous(opt.mode);
    tracker.request(writeFrame(REG_MEASURE, opt.mode), opt.timeoutMs + measuringTimeMs(opt.mode),
                    QStringLiteral("reading"), QString(), !continuous);
    if (continuous && !finished)
        continuousRunning = true;
}

int CtlSession::readingsStatus() const
{
    if (failedTargets > 0)
        return ExitTimeout; // a module polled in turn stopped answering
    if (statusSeen)
        return ExitStatusReply;
    return tally.outside > 0 ? ExitOutside : ExitOk;
}

void CtlSession::statusFailure(int code)
{
    diagnostic(QStringLiteral("the module answered %1").arg(statusLine(code)));
    finish(ExitStatusReply);
}

void CtlSession::onPortError(QSerialPort::SerialPortError error)
{
    if (finished || !isConnectionLost(error) || !port.isOpen())
        return;
    // Whatever arrived before the failure is still printed.
    if (port.bytesAvailable() > 0)
        onReadyRead();
    if (finished)
        return;
    const QString reason = connectionLostText(error, port.errorString());
    if (opt.reconnect) {
        waitForPort(reason);
        return;
    }
    calibration.connectionLost(reason);
    diagnostic(QStringLiteral("Connection to `%1` lost: %2").arg(opt.port, reason));
    port.close();
    finish(ExitPort);
}

// ---- sending ----------------------------------------------------------------------

bool CtlSession::send(const QByteArray &bytes)
{
    if (opt.verbose)
        diagnostic(QStringLiteral("-> %1 [LENGTH=%2]").arg(bytesToHex(bytes)).arg(bytes.size()));
    if (port.write(bytes) != bytes.size()) {
        diagnostic(QStringLiteral("cannot write to `%1`: %2").arg(opt.port, port.errorString()));
        port.close();
        finish(ExitPort);
        return false;
    }
    // A write the device fails is reported from inside the flush
    // (onPortError()): the connection is then lost, and no reply is awaited.
    port.flush();
    return port.isOpen() && !finished;
}

QByteArray CtlSession::readFrame(quint16 reg) const
{
    QByteArray frame;
    buildFrame(frame, (moduleAddress + READ_FLAG) % 256, reg);
    return frame;
}

QByteArray CtlSession::readFrameAt(int address, quint16 reg) const
{
    QByteArray frame;
    buildFrame(frame, readAddressByte(address), reg);
    return frame;
}

QByteArray CtlSession::writeFrame(quint16 reg, quint16 value) const
{
    QByteArray frame;
    buildFrame(frame, moduleAddress, reg, quint16(0x0001), value);
    return frame;
}

void CtlSession::onResending(const QString &text)
{
    if (opt.verbose && !finished)
        diagnostic(text);
}

void CtlSession::onTimedOut(const QString &text)
{
    if (finished)
        return;
    if (step == Step::Scan || step == Step::ScanSerial) {
        scanTimedOut();
        return;
    }
    if (step == Step::CheckFree) {
        checkFreeTimedOut();
        return;
    }
    // One of several modules is silent: said, and the others go on.
    const bool readingInTurn = polling() && step == Step::Reading;
    const bool identityInTurn = targets.size() > 1 && (step == Step::Version || step == Step::Serial);
    if (readingInTurn || identityInTurn) {
        diagnostic(QString::asprintf("time-out: 0x%02X: ", moduleAddress) + text
                   + QStringLiteral("; going on without it"));
        ++failedTargets;
        if (step == Step::Reading) {
            polled.at(size_t(targetIndex)).failed = true;
            nextTurn();
        } else {
            nextTarget();
        }
        return;
    }
    // The probe, or a request to the address it found (raw bytes go where
    // they were typed to).
    QString line = QStringLiteral("time-out: %1").arg(text);
    if (sharedLineSuspected && !opt.addressGiven && opt.command != Command::Raw)
        line += QStringLiteral("; several modules may share this line: run `ldm-ctl scan` and pass `--address`");
    diagnostic(line);
    finish(ExitTimeout);
}

// ---- the end ------------------------------------------------------------------------

void CtlSession::interrupt(int signo)
{
    if (finished)
        return;
    if (opt.verbose)
        diagnostic(QStringLiteral("stopped by signal %1").arg(signo));
    finish(ExitSignalBase + signo);
}

void CtlSession::finish(int status)
{
    if (finished)
        return;
    finished = true;
    // A calibration that stops before its end (a failure, a signal) has
    // changed the module's offset: say what it is now, or what it may be.
    const bool calibrationCut = calibration.isBusy() || calibration.stage() == CalibrationRun::Stage::Failed;
    calibration.cancel();
    if (calibrationCut && !calibration.moduleOffsetText().isEmpty())
        diagnostic(QStringLiteral("the module's offset is %1").arg(calibration.moduleOffsetText()));
    reconnector.stop();
    tracker.stop();
    settleTimer.stop();
    durationTimer.stop();
    flushTimer.stop();

    if (port.isOpen()) {
        if (continuousRunning) {
            // Leave the module as found: no stream running after we are gone.
            const QByteArray exit(1, char(CMD_EXIT_CONTINUOUS));
            if (opt.verbose)
                diagnostic(QStringLiteral("-> %1 [LENGTH=1]").arg(bytesToHex(exit)));
            port.write(exit);
        }
        port.flush();
        while (port.bytesToWrite() > 0 && port.waitForBytesWritten(1000)) {
        }
        // Out of the driver as well, before the descriptor goes.
        ::tcdrain(int(port.handle()));
        port.close();
    }

    if (polling() && !polled.empty() && step == Step::Reading && targetIndex < int(polled.size()))
        polled.at(size_t(targetIndex)).retries += tracker.resends() - turnResendsAtStart;
    turnResendsAtStart = tracker.resends();
    if (opt.stats && polling()) {
        for (const Polled &p : polled)
            printer.stats(p.series.statistics(), p.damagedFrames, p.retries, p.tally, p.address);
    } else if (opt.stats && (opt.command == Command::Measure || opt.command == Command::Monitor)) {
        printer.stats(series.statistics(), damagedFrames, tracker.resends(), tally);
    }
    if (foreignReplies > 0)
        diagnostic(QStringLiteral("dropped %1 %2 from other addresses than the one asked")
                       .arg(foreignReplies)
                       .arg(foreignReplies == 1 ? QStringLiteral("reply") : QStringLiteral("replies")));
    if (!printer.finishOutput())
        status = printer.failureStatus(status);
    QCoreApplication::exit(status);
}

} // namespace ldmctl
