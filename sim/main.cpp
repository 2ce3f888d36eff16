// ldm-sim: a simulated laser distance module on a pseudo-terminal. Prints the
// path of the terminal to open (the module's "serial port") and serves until
// SIGINT or SIGTERM.
#include "core/filewrite.h"
#include "core/loopsignals.h"
#include "sim/modulesimulator.h"
#include "sim/simbus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <csignal>
#include <cstdio>

#include <unistd.h>

using namespace ldm;

namespace {

// One stream shared by the whole program, built on the first call. QTextStream buffers its text,
// so messages end with Qt::endl, which also flushes; without that a line could stay unseen until
// much later.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Decimal, or hexadecimal with a 0x prefix; an optional leading minus.
const auto parseNumber = parseSimNumber;

// Thrown by the option readers below and caught in main() around optionsFrom(), where it becomes
// one line on stderr and exit code 2. The message leaves out the program name, since main() puts
// it in front. A throw from outside that try block would not be caught.
struct Failure {
    QString message;
};

// Both bounds are allowed values. The work is done in 64 bits so that limits such as 0xFFFFFFFF
// and INT32_MIN can be compared before the caller narrows the result. Callers check isSet() first,
// because an option that was not given has an empty text here rather than a default.
qint64 number(const QCommandLineParser &parser, const QString &name, qint64 min, qint64 max)
{
    qint64 v = 0;
    const QString text = parser.value(name);
    if (!parseNumber(text, &v) || v < min || v > max)
        throw Failure{QStringLiteral("--%1: '%2' is not a number from %3 to %4")
                          .arg(name, text).arg(min).arg(max)};
    return v;
}

// As number(), for values with a fractional part, and again with both bounds allowed.
double fraction(const QCommandLineParser &parser, const QString &name, double min, double max)
{
    bool ok = false;
    const QString text = parser.value(name);
    const double v = text.toDouble(&ok);
    // Written as a negated "inside the range" so that NaN is refused too: a NaN compares false
    // with both bounds, and a test for v < min || v > max would let it through.
    if (!ok || !(v >= min && v <= max))
        throw Failure{QStringLiteral("--%1: '%2' is not a number from %3 to %4").arg(name, text).arg(min).arg(max)};
    return v;
}

// One of two words: false for the first, true for the second.
bool isSecondWord(const QCommandLineParser &parser, const QString &name, const QString &first, const QString &second)
{
    // The match is exact, including case: for --laser, "on" gives false, "off" gives true and "ON"
    // is refused.
    const QString v = parser.value(name);
    if (v != first && v != second)
        throw Failure{QStringLiteral("--%1: %2 or %3").arg(name, first, second)};
    return v == second;
}

// "FAST,AUTO,SLOW" in milliseconds.
void triple(const QCommandLineParser &parser, const QString &name, int *fast, int *autoMs, int *slow)
{
    // Empty pieces are kept by split(), so the count tells how many commas there were: "100,300"
    // gives two parts and is refused here, "100,300,800" gives three.
    const QStringList parts = parser.value(name).split(QLatin1Char(','));
    qint64 v[3];
    if (parts.size() != 3)
        throw Failure{QStringLiteral("--%1: expected FAST,AUTO,SLOW").arg(name)};
    // The results are collected in v first and handed out after the loop, so a bad third number
    // leaves the caller's three times as they were. The upper limit of 3600000 ms is one hour and
    // fits an int.
    for (int i = 0; i < 3; ++i)
        if (!parseNumber(parts.at(i), &v[i]) || v[i] < 0 || v[i] > 3600000)
            throw Failure{QStringLiteral("--%1: '%2' is not a time in ms").arg(name, parts.at(i))};
    *fast = int(v[0]);
    *autoMs = int(v[1]);
    *slow = int(v[2]);
}

// --bus, --drop and --collision-skew.
void busOptionsFrom(const QCommandLineParser &parser, ModuleSimulator::Options *o)
{
    // The module list has to be filled before --drop is handled further down, since each drop is
    // looked up by address in that list.
    if (parser.isSet(QStringLiteral("bus"))) {
        // With --bus the address and distance come from its entries, so a separate --address or
        // --distance would have no effect. The combination is refused rather than silently
        // ignored.
        if (parser.isSet(QStringLiteral("address")) || parser.isSet(QStringLiteral("distance")))
            throw Failure{QStringLiteral("--bus: gives each module its address and distance; "
                                         "leave out --address and --distance")};
        QString error;
        if (!parseBusModules(parser.value(QStringLiteral("bus")), &o->bus, &error))
            throw Failure{QStringLiteral("--bus: %1").arg(error)};
    }
    if (parser.isSet(QStringLiteral("collision-skew")))
        o->collisionSkewBits = int(number(parser, QStringLiteral("collision-skew"), 0, 1000));
    // values() returns one entry for each time the option was given, where value() would give just
    // the last.
    const QStringList drops = parser.values(QStringLiteral("drop"));
    // A drop is stored in a bus module, so without --bus the single module is turned into a list
    // of one. With --address 5 --distance 900 --drop 5:3 the list holds one module at 5 with 900
    // mm, which then gets the limit 3. This relies on o->address and o->distanceMm having been
    // read already.
    if (!drops.isEmpty() && o->bus.isEmpty()) {
        SimBusModule single;
        single.address = o->address;
        single.distanceMm = o->distanceMm;
        o->bus.append(single);
    }
    for (const QString &drop : drops) {
        const QStringList parts = drop.split(QLatin1Char(':'));
        // The address is not checked against the bus range here: a number outside it matches no
        // module and ends in the "no module at" message below.
        qint64 address = 0, after = 0;
        if (parts.size() != 2 || !parseNumber(parts.at(0), &address) || !parseNumber(parts.at(1), &after)
            || after < 1 || after > INT32_MAX)
            throw Failure{QStringLiteral("--drop: '%1' is not ADDR:N with N from 1").arg(drop)};
        // The loop does not stop at the first match, because two modules may share an address and
        // the limit then applies to both. If the same address is given in two --drop options, the
        // later one overwrites the earlier.
        bool found = false;
        for (SimBusModule &m : o->bus) {
            if (m.address == address) {
                m.dropAfterReplies = int(after);
                found = true;
            }
        }
        if (!found)
            throw Failure{QStringLiteral("--drop: no module at '%1'").arg(parts.at(0).trimmed())};
    }
}

// Starts from the defaults of ModuleSimulator::Options and overwrites what the command line sets,
// so an option left out keeps its default from there. The first bad value throws Failure and the
// partly filled options are discarded. The order matters in places: some options are checked
// against ones read before them.
ModuleSimulator::Options optionsFrom(const QCommandLineParser &parser)
{
    ModuleSimulator::Options o;
    if (parser.isSet(QStringLiteral("address")))
        o.address = int(number(parser, QStringLiteral("address"), ADDRESS_MIN, ADDRESS_MAX));
    if (parser.isSet(QStringLiteral("fw-version")))
        o.version = quint16(number(parser, QStringLiteral("fw-version"), 0, 0xFFFF));
    if (parser.isSet(QStringLiteral("serial")))
        o.serial = quint32(number(parser, QStringLiteral("serial"), 0, 0xFFFFFFFFll));
    if (parser.isSet(QStringLiteral("header"))) {
        // The range check comes first so that text which is no byte at all gets the general
        // message; a byte other than the two frame headers gets the specific one.
        const qint64 h = number(parser, QStringLiteral("header"), 0, 0xFF);
        if (h != FRAME_HEADER && h != FRAME_HEADER_ALT)
            throw Failure{QStringLiteral("--header: must be 0xAA or 0xEE")};
        o.header = quint8(h);
    }
    // The full signed 32-bit range is accepted, negative distances included. Whether a reading
    // counts as measurable is a matter for --range, not for this check.
    if (parser.isSet(QStringLiteral("distance")))
        o.distanceMm = qint32(number(parser, QStringLiteral("distance"), INT32_MIN, INT32_MAX));
    if (parser.isSet(QStringLiteral("noise")))
        o.noiseMm = int(number(parser, QStringLiteral("noise"), 0, 1000000));
    if (parser.isSet(QStringLiteral("range"))) {
        const QStringList parts = parser.value(QStringLiteral("range")).split(QLatin1Char(':'));
        // Once lo <= hi holds, checking lo against the lower limit and hi against the upper one is
        // enough for both to fit 32 bits. MIN equal to MAX is accepted.
        qint64 lo = 0, hi = 0;
        if (parts.size() != 2 || !parseNumber(parts.at(0), &lo) || !parseNumber(parts.at(1), &hi)
            || lo > hi || lo < INT32_MIN || hi > INT32_MAX)
            throw Failure{QStringLiteral("--range: expected MIN:MAX in mm with MIN <= MAX")};
        o.rangeMinMm = qint32(lo);
        o.rangeMaxMm = qint32(hi);
    }
    // Negated because "on" is the first word, for which isSecondWord() returns false.
    if (parser.isSet(QStringLiteral("laser")))
        o.laserOn = !isSecondWord(parser, QStringLiteral("laser"), QStringLiteral("on"), QStringLiteral("off"));
    if (parser.isSet(QStringLiteral("offset-reply")))
        o.offsetReplyStatus =
            isSecondWord(parser, QStringLiteral("offset-reply"), QStringLiteral("echo"), QStringLiteral("status"));
    if (parser.isSet(QStringLiteral("quality")))
        o.signalQuality = int(number(parser, QStringLiteral("quality"), 0, 0xFFFF));
    // Has to follow --address and --distance: for --drop without --bus they are copied into the
    // one module of the list.
    busOptionsFrom(parser, &o);
    if (parser.isSet(QStringLiteral("measure-ms")))
        triple(parser, QStringLiteral("measure-ms"), &o.measureFastMs, &o.measureAutoMs, &o.measureSlowMs);
    if (parser.isSet(QStringLiteral("interval-ms")))
        triple(parser, QStringLiteral("interval-ms"), &o.intervalFastMs, &o.intervalAutoMs, &o.intervalSlowMs);
    // Zero is a valid factor and removes the measuring times and intervals altogether.
    if (parser.isSet(QStringLiteral("time-scale")))
        o.timeScale = fraction(parser, QStringLiteral("time-scale"), 0.0, 1000.0);
    if (parser.isSet(QStringLiteral("frame-timeout-ms")))
        o.frameTimeoutMs = int(number(parser, QStringLiteral("frame-timeout-ms"), 0, 3600000));
    if (parser.isSet(QStringLiteral("chunking"))) {
        const QString v = parser.value(QStringLiteral("chunking"));
        if (v == QLatin1String("whole"))
            o.chunking = SimChunking::Whole;
        else if (v == QLatin1String("bytes"))
            o.chunking = SimChunking::Bytes;
        else if (v == QLatin1String("random"))
            o.chunking = SimChunking::Random;
        else
            throw Failure{QStringLiteral("--chunking: whole, bytes or random")};
    }
    // At least 1, so that a random piece can hold a byte.
    if (parser.isSet(QStringLiteral("chunk-max")))
        o.chunkMax = int(number(parser, QStringLiteral("chunk-max"), 1, 65536));
    if (parser.isSet(QStringLiteral("chunk-gap-ms")))
        o.chunkGapMs = int(number(parser, QStringLiteral("chunk-gap-ms"), 0, 60000));
    if (parser.isSet(QStringLiteral("seed")))
        o.seed = quint32(number(parser, QStringLiteral("seed"), 0, 0xFFFFFFFFll));
    if (parser.isSet(QStringLiteral("garbage")))
        o.garbageProbability = fraction(parser, QStringLiteral("garbage"), 0.0, 1.0);
    // A switch without a value, so its presence is the value. Unlike the options above it is
    // assigned in either case.
    o.garbageHeaders = parser.isSet(QStringLiteral("garbage-headers"));
    if (parser.isSet(QStringLiteral("corrupt")))
        o.corruptProbability = fraction(parser, QStringLiteral("corrupt"), 0.0, 1.0);
    // -1 may be given explicitly and means the same as leaving the option out, while 0 is a real
    // setting: hang up at the first byte received.
    if (parser.isSet(QStringLiteral("hangup-after")))
        o.hangupAfter = int(number(parser, QStringLiteral("hangup-after"), -1, INT32_MAX));
    if (parser.isSet(QStringLiteral("replug-after-ms"))) {
        // Tests the value and not isSet(), so --hangup-after=-1 counts as missing as well. A
        // replug without a hang-up would never happen.
        if (o.hangupAfter < 0)
            throw Failure{QStringLiteral("--replug-after-ms: needs --hangup-after")};
        o.replugAfterMs = int(number(parser, QStringLiteral("replug-after-ms"), 0, 3600000));
    }
    if (parser.isSet(QStringLiteral("replugs"))) {
        // The same kind of check one step further: replugAfterMs is still negative unless
        // --replug-after-ms was read just above. --replugs therefore needs both other options.
        if (o.replugAfterMs < 0)
            throw Failure{QStringLiteral("--replugs: needs --replug-after-ms")};
        o.replugs = int(number(parser, QStringLiteral("replugs"), 0, INT32_MAX));
    }
    // Without --link this is an empty string, which main() takes as "make no link".
    o.link = parser.value(QStringLiteral("link"));
    return o;
}

} // namespace

// Runs in a fixed order: command line, signals, terminal, link, connections, path on stdout, event
// loop. The path comes last before the loop because a caller may open the terminal as soon as it
// reads that line. Exit code 2 means a mistake on the command line, 1 a failure to set up or to
// plug back in, otherwise it is the code of the event loop.
int main(int argc, char *argv[])
{
    // Its stdout in a file past `ulimit -f` is a failed write, not the end.
    ldm::ignoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ldm-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LDM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated laser distance module on a pseudo-terminal.\n"
        "Prints the path of the terminal to open as the module's serial port (one line\n"
        "on stdout), then answers requests until SIGINT or SIGTERM. Numbers are decimal\n"
        "or hexadecimal with a 0x prefix. Measuring with the laser off gives status\n"
        "0x0008 (Laser signal too weak), a reading outside --range gives 0x0005, a\n"
        "frame with a wrong checksum 0x0081. The program ends on its own after\n"
        "--hangup-after, unless --replug-after-ms plugs the module back in."));
    parser.addHelpOption();
    parser.addVersionOption();
    // An entry with a third string takes a value, which that string names in the help;
    // garbage-headers and verbose have none and are switches. The parser is given no default
    // values: those named in the texts live in ModuleSimulator::Options, so a change there needs a
    // change here.
    const QList<QCommandLineOption> options = {
        {QStringLiteral("address"), QStringLiteral("Bus address of the module, 0x00..0x7E (default 0x00)."),
         QStringLiteral("ADDR")},
        {QStringLiteral("fw-version"),
         QStringLiteral("Firmware version the module reports, 16 bits (default 0x0102)."),
         QStringLiteral("VALUE")},
        {QStringLiteral("serial"), QStringLiteral("Serial number the module reports, 32 bits (default 0x20240001)."),
         QStringLiteral("VALUE")},
        {QStringLiteral("header"), QStringLiteral("First byte of reply frames: 0xAA (default) or 0xEE."),
         QStringLiteral("BYTE")},
        {QStringLiteral("distance"), QStringLiteral("Distance to the target in mm (default 1234)."),
         QStringLiteral("MM")},
        {QStringLiteral("noise"), QStringLiteral("Readings vary by up to +/- MM around the target (default 0)."),
         QStringLiteral("MM")},
        {QStringLiteral("range"),
         QStringLiteral("Measuring range in mm; readings outside it give status 0x0005 (default 30:40000)."),
         QStringLiteral("MIN:MAX")},
        {QStringLiteral("laser"), QStringLiteral("Laser state at start: on (default) or off."), QStringLiteral("on|off")},
        {QStringLiteral("offset-reply"),
         QStringLiteral("How SET OFFSET is confirmed: echo (default) repeats the register and value, status "
                        "answers with the status reply 0x0000 (No error)."),
         QStringLiteral("echo|status")},
        {QStringLiteral("quality"),
         QStringLiteral("Fixed signal quality for every reading (default: falls with distance)."),
         QStringLiteral("N")},
        {QStringLiteral("bus"),
         QStringLiteral("Several modules on the one terminal, as on an RS-485 bus: ADDR:MM entries separated "
                        "by commas (e.g. 0x01:1000,0x02:2500), each a module's address (two may share one) and "
                        "its target's distance in mm. The other options hold for every module; module i (from "
                        "0) reports serial number --serial + i. Replaces --address and --distance."),
         QStringLiteral("MODULES")},
        {QStringLiteral("collision-skew"),
         QStringLiteral("Replies of several modules that overlap collide: their transmitters start 0..BITS bit "
                        "times apart (seeded; above 0 never on the same bit), the line is 0 wherever one sends "
                        "0, and the client reads what a UART makes of that (default 8)."),
         QStringLiteral("BITS")},
        {QStringLiteral("drop"),
         QStringLiteral("The module set up at ADDR leaves the bus after sending N replies, as if it lost "
                        "power; the others go on. May be given more than once."),
         QStringLiteral("ADDR:N")},
        {QStringLiteral("measure-ms"),
         QStringLiteral("Measuring time of single fast, auto and slow measurements in ms (default 100,300,800)."),
         QStringLiteral("FAST,AUTO,SLOW")},
        {QStringLiteral("interval-ms"),
         QStringLiteral("Time between readings of continuous fast, auto and slow measuring in ms; 0 streams "
                        "as fast as the client reads (default 100,300,800)."),
         QStringLiteral("FAST,AUTO,SLOW")},
        {QStringLiteral("time-scale"),
         QStringLiteral("Factor applied to all measuring times and intervals; 0 answers at once (default 1)."),
         QStringLiteral("F")},
        {QStringLiteral("frame-timeout-ms"),
         QStringLiteral("An unfinished request frame is dropped after this many ms; 0 never (default 200)."),
         QStringLiteral("MS")},
        {QStringLiteral("chunking"),
         QStringLiteral("How output is cut into writes: whole (default), bytes (one byte per write) or random "
                        "(1..--chunk-max bytes); bytes and random wait for the client to read each piece."),
         QStringLiteral("MODE")},
        {QStringLiteral("chunk-max"), QStringLiteral("Largest piece of --chunking random (default 8)."),
         QStringLiteral("N")},
        {QStringLiteral("chunk-gap-ms"), QStringLiteral("Pause after each piece of bytes/random chunking (default 1)."),
         QStringLiteral("MS")},
        {QStringLiteral("seed"), QStringLiteral("Seed of noise, chunk sizes, garbage and corruption (default 1)."),
         QStringLiteral("N")},
        {QStringLiteral("garbage"),
         QStringLiteral("Probability of 1..8 garbage bytes before a reply frame (default 0)."), QStringLiteral("P")},
        {QStringLiteral("garbage-headers"),
         QStringLiteral("Let garbage contain the frame start bytes 0xAA and 0xEE (by default it never does).")},
        {QStringLiteral("corrupt"),
         QStringLiteral("Probability of a reply frame going out with a wrong checksum (default 0)."),
         QStringLiteral("P")},
        {QStringLiteral("hangup-after"),
         QStringLiteral("Close the terminal, like a pulled cable, after N replies (address answers count; "
                        "0: at the first byte received), then exit, or come back with --replug-after-ms. "
                        "Default: never."),
         QStringLiteral("N")},
        {QStringLiteral("replug-after-ms"),
         QStringLiteral("After each hang-up, come back after MS ms on a new terminal, as after power-on: idle, "
                        "laser as at start, address and offset kept; --link is re-pointed to it (and is absent "
                        "while unplugged). The new path goes to stderr. Needs --hangup-after."),
         QStringLiteral("MS")},
        {QStringLiteral("replugs"),
         QStringLiteral("Come back at most K times, then exit at the next hang-up (default: until stopped)."),
         QStringLiteral("K")},
        {QStringLiteral("link"),
         QStringLiteral("Also make a symbolic link to the terminal at PATH (replaces an old link; removed on exit)."),
         QStringLiteral("PATH")},
        {QStringLiteral("verbose"), QStringLiteral("Log every request and reply to stderr.")},
    };
    parser.addOptions(options);
    // Every mistake exits 2; then --help and --version print and exit.
    if (!parser.parse(QCoreApplication::arguments())) {
        err() << "ldm-sim: " << parser.errorText() << Qt::endl;
        return 2;
    }
    // Options take their values by name and nothing is read by position, so a stray word is a
    // mistake. It is caught before process() so that it is reported even next to --help or
    // --version.
    if (!parser.positionalArguments().isEmpty()) {
        // Earlier releases took the firmware version after --version.
        err() << "ldm-sim: unexpected argument '" << parser.positionalArguments().first() << "'"
              << (parser.isSet(QStringLiteral("version")) ? " (the module's firmware version is --fw-version)" : "")
              << Qt::endl;
        return 2;
    }
    // Parses the same arguments again, this time acting on --help and --version. On a parse error
    // process() would exit with code 1, which is why parse() has already dealt with those above.
    // Option values are not checked until afterwards, so --help works next to a bad number.
    parser.process(app);

    // Declared outside the try block because the options are still needed after it, for the
    // simulator and the link.
    ModuleSimulator::Options opts;
    try {
        opts = optionsFrom(parser);
    } catch (const Failure &failure) {
        err() << "ldm-sim: " << failure.message << Qt::endl;
        return 2;
    }

    // Set up before the terminal exists, so a stop signal goes through quit(): exec() returns and
    // main() closes the simulator, instead of the process ending on the spot.
    if (!deliverSignalsToEventLoop(&app, [](int) { QCoreApplication::quit(); })) {
        std::perror("ldm-sim: socketpair");
        return 1;
    }
    // A reader of stdout that went away must not end us without cleaning up.
    ::signal(SIGPIPE, SIG_IGN);

    opts.record = false; // runs for hours: keep counters only
    // Takes the options as they are now, so changes to opts have to come before this line.
    // Declared after app, it is also destroyed before it.
    ModuleSimulator sim(opts);
    QString error;
    if (!sim.open(&error)) {
        err() << "ldm-sim: cannot open a pseudo-terminal: " << error << Qt::endl;
        return 1;
    }

    // Needs the opened terminal, as the link points to its path. A link that cannot be made ends
    // the program, since the caller asked for that path and would wait for it in vain.
    if (!opts.link.isEmpty() && !sim.makeLink(&error)) {
        err() << "ldm-sim: " << error << Qt::endl;
        return 1;
    }

    // Without --verbose these signals stay unconnected and no frames are logged; the messages
    // about hang-ups, drops and replugs further down appear in either case.
    if (parser.isSet(QStringLiteral("verbose"))) {
        QObject::connect(&sim, &ModuleSimulator::requestReceived, [](const QByteArray &frame) {
            err() << "<- " << bytesToHex(frame) << Qt::endl;
        });
        QObject::connect(&sim, &ModuleSimulator::invalidFrameReceived, [](const QByteArray &frame) {
            err() << "<- " << bytesToHex(frame) << " [wrong checksum]" << Qt::endl;
        });
        QObject::connect(&sim, &ModuleSimulator::replySent, [](const QByteArray &frame) {
            const int n = frame.size();
            // The checksum is taken over the bytes between the first and the last and compared
            // with the last. For a frame of 9 bytes that is 7 bytes from index 1, compared with
            // index 8. A one-byte reply has no checksum, and n > 1 keeps the length n - 2 from
            // becoming -1.
            const bool corrupted = n > 1 && checksum(frame.constData() + 1, n - 2) != quint8(frame[n - 1]);
            err() << "-> " << bytesToHex(frame) << (corrupted ? " [checksum corrupted]" : "") << Qt::endl;
        });
        // Carries both the bytes as they arrive on the merged line and what each module sent. The
        // log shows the merged bytes, which is what the client reads, and just the number of
        // senders.
        QObject::connect(&sim, &ModuleSimulator::collisionSent,
                         [](const QByteArray &wire, const QList<QByteArray> &transmissions) {
                             err() << "-> " << bytesToHex(wire) << " [collision of " << transmissions.size()
                                   << " modules]" << Qt::endl;
                         });
    }
    QObject::connect(&sim, &ModuleSimulator::hungUp, &app, [&sim] {
        err() << "ldm-sim: hung up after " << sim.counters().repliesSent << " replies" << Qt::endl;
        // While a replug is pending the event loop must go on running, or the module could not
        // come back. Without one there is nothing left to serve and the program ends with code 0.
        if (!sim.replugPending())
            QCoreApplication::quit();
    });
    // Does not quit: the terminal stays open and the modules still on the bus go on answering.
    QObject::connect(&sim, &ModuleSimulator::moduleDropped, &app, [&sim](int index) {
        // The signal carries an index into the simulator's modules rather than an address, since
        // two modules may share an address and it would not tell which one left.
        const SimModule *module = sim.module(index);
        err() << "ldm-sim: the module at " << QString::asprintf("0x%02X", unsigned(module->address()))
              << " left the bus after " << module->replyCount() << " replies" << Qt::endl;
    });
    // The new path goes to stderr because stdout carries the single line with the first path. A
    // caller that wants one lasting name uses --link.
    QObject::connect(&sim, &ModuleSimulator::replugged, &app, [](const QString &path) {
        err() << "ldm-sim: plugged back in at " << path << Qt::endl;
    });
    // exit(1) makes exec() return 1, so main() still closes the simulator before passing that code
    // on.
    QObject::connect(&sim, &ModuleSimulator::replugFailed, &app, [](const QString &error) {
        err() << "ldm-sim: cannot plug back in: " << error << Qt::endl;
        QCoreApplication::exit(1);
    });

    {
        // The one line the caller waits for: all of it, or no module.
        QFile out;
        // Hides the outer error on purpose of the check below: it starts empty, and if it is still
        // empty after a failure the text is taken from the file instead.
        QString error;
        // The file is opened on the existing descriptor, which QFile leaves open when it goes out
        // of scope. Unbuffered, so a full disk or closed pipe shows up as a failed write here and
        // not unnoticed later. encodeName() gives the path in the bytes the file system uses.
        if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered)
            || !ldm::writeAll(out, QFile::encodeName(sim.slavePath()) + '\n', &error)) {
            err() << "ldm-sim: cannot write output: " << (error.isEmpty() ? out.errorString() : error) << Qt::endl;
            sim.close();
            return 1;
        }
    }

    // Requests are served from here on. quit() gives 0, whether from a signal or a final hang-up,
    // and a failed replug gives 1.
    const int rc = app.exec();
    // Closed by hand while the application object still exists, and before the exit code is
    // returned.
    sim.close();
    return rc;
}
