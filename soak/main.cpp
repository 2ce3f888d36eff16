// ldm-soak: the real window connected to the simulated module, which streams
// distance readings as fast as the window takes them, in random chunks, with
// garbage before replies and damaged checksums. Every reply the simulator
// writes is matched against what the window decodes, so lost replies are
// counted exactly.
//
// Each reading carries a distinct distance (a permutation of 0 .. 2^20-1 mm,
// so any byte, 0xAA and 0xEE included, turns up anywhere in the payload),
// which identifies the reply it was decoded from.
//
// With garbage and damaged frames free of 0xAA/0xEE after their header (the
// default) no valid reply may be lost. With --false-headers they may hold
// them; a header byte there can fake a frame start whose checksum matches by
// chance and costs the reply behind it, so the loss is reported per false
// header and must stay below one in a hundred.
#include "core/filewrite.h"
#include "core/loopsignals.h"
#include "gui/mainwindow.h"
#include "sim/modulesimulator.h"
#include "support/windowtestaccess.h"

#include "benchsupport/procstats.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <deque>

#include <malloc.h>
#include <unistd.h>

using namespace ldm;

namespace {

// A power of two, which run() relies on: there an odd multiplier taken modulo this span gives
// different indices different distances.
constexpr int DISTANCE_SPAN = 1 << 20; // distinct distances, in mm
// AddressSanitizer keeps freed memory in quarantine, so memory figures of
// such a build say nothing about the tool.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif
// Longest wait for the next decoded reading, and longest time the stream may take to end after the
// stop; step() then fails the run.
constexpr qint64 STALL_MS = 15000;

// The simulated module of the soak: readings as fast as the window takes
// them, each with a distance of its own, in random chunks, with garbage and
// damaged frames; the command line changes the faults.
ModuleSimulatorOptions soakModule()
{
    ModuleSimulator::Options o;
    o.chunking = SimChunking::Random;
    o.chunkMax = 16;
    o.chunkGapMs = 0;
    o.garbageProbability = 0.2;
    o.garbageMax = 8;
    // The strict verdict in finish(), no valid reply lost at all, applies while this is false;
    // with true a loss rate is judged instead.
    o.garbageHeaders = false;
    o.corruptProbability = 0.05;
    o.corruptHeaders = false;
    o.truncateProbability = 0.0;
    o.intervalFastMs = 0; // as fast as the window reads
    o.rangeMinMm = 0;
    // As wide as the span, so that each distance of the sequence built in run() lies within the
    // module's range.
    o.rangeMaxMm = DISTANCE_SPAN;
    o.seed = 1;
    return o;
}

// parseSettings() overwrites nearly all the fault settings and counts from its own default
// strings, so a default changed here has to be changed there and in the help text too.
struct Settings {
    quint64 replies = 100000;
    ModuleSimulatorOptions module = soakModule();
    quint64 clearConsoleEvery = 0;
    bool progress = false;
    // Garbage and damaged frames may hold 0xAA/0xEE after their header.
    bool falseHeaders() const { return module.garbageHeaders; }
};

qint64 heapInUse()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    // mallinfo2() exists from glibc 2.33 on. Elsewhere the function returns 0 both times it is
    // asked, and the report shows a heap growth of 0.0.
    return qint64(mallinfo2().uordblks);
#else
    return 0;
#endif
}

// Counts the bytes that could be taken for the start of a frame, beginning at index `from`: 0 for
// garbage, 1 for a damaged reply, whose own header is not a false one.
int frameStarts(const QByteArray &bytes, int from)
{
    int n = 0;
    for (int i = from; i < bytes.size(); ++i)
        n += isFrameStart(quint8(bytes[i])) ? 1 : 0;
    return n;
}

// Runs one soak in a single event loop. A 20 ms timer calls step(), which moves the phases on and
// drains the simulator's records into `expected`; meanwhile the window's debug lines, caught by
// the message handler, fill `decoded`. match() pairs the two queues in order, and each reply ends
// up as decoded, lost or rejected. finish() settles what is left, prints the report and ends the
// loop with the exit status.
class Soak : public QObject
{
public:
    explicit Soak(const Settings &settings) : s(settings), access(window) {}

    int run()
    {
        sim.setOptions(s.module);
        QString error;
        if (!sim.open(&error)) {
            std::fprintf(stderr, "ldm-soak: cannot start the simulated module: %s\n", qPrintable(error));
            // Status 2 means that the run could not take place; 1, from finish(), that it ran and
            // failed.
            return 2;
        }
        // 1000 more distances than replies asked for, as the module goes on sending until step()
        // sees the count reached and the stop takes effect. 100000 replies give 101000 entries;
        // the span is the upper limit, since there are no more distinct values.
        QVector<qint32> distances(int(qMin<quint64>(s.replies + 1000, DISTANCE_SPAN)));
        // The multiplier is odd, so no distance repeats within the span, and neighbouring replies
        // lie far apart: indices 0, 1 and 2 give 74565, 722678 and 322215. The quint32 product may
        // wrap; that does no harm, because 2^32 is a multiple of the span.
        for (int i = 0; i < distances.size(); ++i)
            distances[i] = qint32((quint32(i) * 0x9E3B1u + 0x12345u) % quint32(DISTANCE_SPAN));
        sim.setDistanceSequence(distances, true);

        // Set before the handler is installed, and the handler before the port is opened, so that
        // no reading logged by the window is missed.
        self = this;
        previousHandler = qInstallMessageHandler(&Soak::onMessage);
        window.setExtraPorts({sim.slavePath()});
        button("btnOpen")->click();
        if (!access.portOpened()) {
            std::fprintf(stderr, "ldm-soak: the window could not open %s\n", qPrintable(sim.slavePath()));
            return 2;
        }
        // Sample the receive buffer after every read (this connection comes
        // after the window's own).
        connect(access.serial(), &QSerialPort::readyRead, this, [this] {
            ++reads;
            // By now the window's own slot has taken out the replies it could complete, so what
            // remains should be the beginning of one unfinished reply. finish() holds the maximum
            // against LONGEST_REPLY.
            largestBuffer = qMax(largestBuffer, int(access.rxBuffer().size()));
        });

        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [this] { step(); });
        tick.start(20);
        clock.start();
        // Started here although nothing is decoded yet: the stall check in step() reads this timer
        // from the first tick, and so it also limits the opening phase.
        lastDecode.start();
        // Blocks until finish() calls exit(); the code given there comes back here.
        const int code = qApp->exec();
        qInstallMessageHandler(previousHandler);
        self = nullptr;
        return code;
    }

private:
    // The phases are passed in this order and never backwards; a stall leads from any of the first
    // three straight to Done.
    enum class Phase { Opening, Streaming, Stopping, Done };

    struct Expected {
        qint32 distance;
        quint16 quality;
        // Set for a wrong checksum and for a reply cut short alike: neither may be decoded.
        bool damaged;
    };
    struct Decoded {
        qint64 distance;
        quint16 quality;
    };

    // Finds a button by its object name in the window. Callers use the result unchecked, so the
    // names given here must stay in step with those in the window.
    QPushButton *button(const char *name) { return window.findChild<QPushButton *>(QLatin1String(name)); }

    // Static because Qt takes a plain function as its message handler; `self` leads back to the
    // running object. Debug lines are read as data and not printed, while warnings and worse still
    // reach stderr.
    static void onMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (type != QtDebugMsg) {
            std::fprintf(stderr, "%s\n", qPrintable(text));
            return;
        }
        if (self)
            self->onDebugLine(text);
    }

    // The window's log is the only source of decoded readings, so its wording is an interface: a
    // distance line must come first, and the quality line after it completes the pair. A changed
    // prefix would show up as a stall with nothing decoded.
    void onDebugLine(const QString &text)
    {
        static const QString distancePrefix = QStringLiteral("<- [DISTANCE] ");
        static const QString qualityPrefix = QStringLiteral("<- [SQ] ");
        if (text.startsWith(distancePrefix)) {
            // The last two characters are cut off before the number is read. The factor turns it
            // into whole millimetres, 1.234 into 1234; rounding is needed because the product of
            // such a decimal fraction need not be exact.
            pendingDistance = qRound64(text.mid(distancePrefix.size()).chopped(2).toDouble() * 1000.0);
        } else if (text.startsWith(qualityPrefix)) {
            decoded.push_back({pendingDistance, quint16(text.mid(qualityPrefix.size()).toUInt())});
            lastDecode.start();
        }
    }

    // Takes over what the simulator has written since the last call.
    void drain()
    {
        const QList<ModuleSimulator::SentRecord> records = sim.sentRecords();
        // Cleared right after the copy is taken, without returning to the event loop in between,
        // so that each record is counted once.
        sim.clearRecords();
        for (const ModuleSimulator::SentRecord &r : records) {
            if (r.kind == ModuleSimulator::SentRecord::Garbage) {
                garbageBytes += quint64(r.bytes.size());
                falseHeaders += quint64(frameStarts(r.bytes, 0));
                continue;
            }
            if (r.kind != ModuleSimulator::SentRecord::Reply || r.bytes.size() < 2)
                continue; // the address answer at opening
            // Counts replies of every kind, damaged ones included; this is the number that
            // --replies limits.
            ++repliesSent;
            if (r.corrupted) {
                ++damagedSent;
                falseHeaders += quint64(frameStarts(r.bytes, 1));
            }
            if (r.truncated) {
                // Its own header begins no reply: a false header too.
                ++truncatedSent;
                falseHeaders += 1 + quint64(frameStarts(r.bytes, 1));
            }
            // A reply without a distance yields no reading to pair, so it is counted but never
            // becomes an expected one.
            if (!r.hasDistance) {
                ++otherReplies;
                continue;
            }
            ++distanceReplies;
            // Taken from the intact bytes, high byte first, since the bytes sent may be damaged or
            // cut short: 0x01 and 0x2C give 300.
            const quint16 quality = quint16((quint8(r.intact[10]) << 8) | quint8(r.intact[11]));
            expected.push_back({r.distanceMm, quality, r.corrupted || r.truncated});
        }
        // Only after all new records are queued: a reading already decoded may belong to the last
        // of them and would otherwise count as never sent.
        match();
    }

    // Pairs each decoded reading with the reply it came from; the replies
    // passed over on the way were lost (valid) or rejected (damaged).
    void match()
    {
        // Limits the search, so that a reading that matches nothing does not scan the whole queue.
        // It also means that a reading more than 4095 replies ahead of the queue's front counts as
        // never sent.
        constexpr size_t window = 4096;
        while (!decoded.empty()) {
            const Decoded d = decoded.front();
            decoded.pop_front();
            size_t at = 0;
            const size_t limit = qMin(window, expected.size());
            while (at < limit && !(expected[at].distance == d.distance && expected[at].quality == d.quality))
                ++at;
            // Also the case when `expected` is empty, as the limit is then 0. The queue is left
            // untouched, so one false reading does not turn the waiting replies into lost ones.
            if (at == limit) {
                ++neverSent;
                continue;
            }
            // Replies are decoded in the order they were sent, so those before the match can no
            // longer turn up. With A valid, B damaged and C valid in the queue, decoding C counts
            // A as lost, B as rejected and C as decoded.
            for (size_t i = 0; i < at; ++i)
                passOver(expected[i]);
            expected.erase(expected.begin(), expected.begin() + qint64(at));
            if (expected.front().damaged)
                ++damagedAccepted;
            else
                ++validDecoded;
            expected.pop_front();
        }
    }

    void passOver(const Expected &e)
    {
        if (e.damaged)
            ++damagedRejected;
        else
            ++lost;
    }

    void step()
    {
        // The timer can fire once more after finish() has asked the loop to end; the report must
        // not be written twice.
        if (phase == Phase::Done)
            return;
        drain();
        // A stream that stalls, never starts or never ends fails the run instead of hanging it.
        if ((phase == Phase::Stopping ? stopClock : lastDecode).elapsed() > STALL_MS) {
            // While stopping, the time since the stop was asked for counts, not the last reading:
            // a module that never stops would keep renewing the latter.
            stalled = true;
            finish();
            return;
        }
        switch (phase) {
        // The address field stays empty until the window has the module's address; only then is
        // the stream started.
        case Phase::Opening:
            if (window.findChild<QLineEdit *>(QStringLiteral("ledAddressHex"))->text().isEmpty())
                return;
            phase = Phase::Streaming;
            button("btnFuncContinuousFast")->click();
            break;
        case Phase::Streaming:
            // Memory is first measured after some readings, so that start-up costs stay out of the
            // growth per reply: after 1000 of 100000 replies, or after 50 of 500.
            if (!baselineTaken && validDecoded >= qMin<quint64>(1000, s.replies / 10)) {
                baselineTaken = true;
                baselineDecoded = validDecoded;
                baselineResident = residentBytes();
                baselineHeap = heapInUse();
            }
            // 0 turns clearing off. Otherwise the first press comes at the first streaming step,
            // as nextClear begins at 0; each later one is counted from the replies decoded by
            // then.
            if (s.clearConsoleEvery > 0 && validDecoded >= nextClear) {
                button("btnConsoleClear")->click();
                nextClear = validDecoded + s.clearConsoleEvery;
            }
            if (s.progress && repliesSent >= nextProgress) {
                std::fprintf(stderr, "ldm-soak: %llu replies sent, %llu decoded, %llu lost\n", repliesSent,
                             validDecoded, lost);
                // At least 1, since with fewer than ten replies the division gives 0 and the mark
                // would never move on.
                nextProgress += qMax<quint64>(1, s.replies / 10);
            }
            if (repliesSent >= s.replies) {
                button("btnFuncExitContinuous")->click();
                phase = Phase::Stopping;
                // Restarted so that the half second of quiet awaited while stopping begins no
                // earlier than the stop.
                lastDecode.start();
                stopClock.start();
            }
            break;
        case Phase::Stopping:
            // Done once the simulator has stopped, written everything and the
            // window has decoded nothing more for a while.
            if (sim.isContinuous() || sim.pendingOutput() > 0 || lastDecode.elapsed() < 500)
                return;
            finish();
            break;
        case Phase::Done:
            break;
        }
    }

    void finish()
    {
        phase = Phase::Done;
        // A last drain, so that the final readings are paired before the leftovers are judged.
        drain();
        const double seconds = clock.elapsed() / 1000.0;
        // Both figures are taken before the report is built, whose own text would add to them.
        const qint64 resident = residentBytes();
        const qint64 heap = heapInUse();
        // No more readings will come, so what is still queued was never decoded: valid replies
        // count as lost, damaged ones as rejected.
        for (const Expected &e : expected)
            passOver(e);
        expected.clear();

        const quint64 measured = validDecoded > baselineDecoded ? validDecoded - baselineDecoded : 0;
        // Growth since the baseline divided by the replies decoded since: 990000 bytes over 99000
        // replies give 10.0. With none decoded it gives 0.0 instead of dividing by zero.
        const auto perReply = [measured](qint64 from, qint64 to) {
            return measured ? double(to - from) / double(measured) : 0.0;
        };
        const QTextDocument *console = window.findChild<QTextEdit *>(QStringLiteral("txtConsole"))->document();

        QString report;
        report += QString::asprintf("ldm-soak: %llu replies asked for, seed %u, random chunks of 1..%d bytes, "
                                    "garbage before %.0f%% of replies (1..%d bytes), %.0f%% of replies with a wrong "
                                    "checksum, %.0f%% cut short; "
                                    "0xAA/0xEE in garbage and damaged frames: %s\n",
                                    s.replies, s.module.seed, s.module.chunkMax, s.module.garbageProbability * 100,
                                    s.module.garbageMax, s.module.corruptProbability * 100,
                                    s.module.truncateProbability * 100, s.falseHeaders() ? "allowed" : "never");
        report += QString::asprintf("replies sent:                 %llu\n", repliesSent);
        report += QString::asprintf("  damaged (wrong checksum):   %llu\n", damagedSent);
        report += QString::asprintf("  damaged (cut short):        %llu\n", truncatedSent);
        report += QString::asprintf("  other than distance:        %llu\n", otherReplies);
        report += QString::asprintf("valid replies decoded:        %llu\n", validDecoded);
        report += QString::asprintf("valid replies lost:           %llu\n", lost);
        report += QString::asprintf("damaged replies rejected:     %llu\n", damagedRejected);
        report += QString::asprintf("damaged replies decoded:      %llu\n", damagedAccepted);
        report += QString::asprintf("decoded but never sent:       %llu\n", neverSent);
        report += QString::asprintf("garbage bytes:                %llu\n", garbageBytes);
        report += QString::asprintf("false headers:                %llu\n", falseHeaders);
        if (falseHeaders > 0)
            report += QString::asprintf("lost per 100 false headers:   %.3f\n",
                                        100.0 * double(lost) / double(falseHeaders));
        report += QString::asprintf("reads:                        %llu\n", reads);
        report += QString::asprintf("largest receive buffer:       %d bytes\n", largestBuffer);
        report += QString::asprintf("memory growth per reply:      %.1f bytes resident, %.1f bytes heap "
                                    "(over %llu replies)%s\n",
                                    perReply(baselineResident, resident), perReply(baselineHeap, heap), measured,
                                    SANITIZED ? "; not meaningful with AddressSanitizer" : "");
        report += QString::asprintf("console at the end:           %d lines, %d characters%s\n", console->blockCount(),
                                    console->characterCount(),
                                    s.clearConsoleEvery ? " (cleared now and then)" : " (never cleared)");
        report += QString::asprintf("time:                         %.1f s, %.0f replies/s\n", seconds,
                                    seconds > 0 ? double(repliesSent) / seconds : 0.0);

        QStringList failures;
        if (stalled)
            failures << QStringLiteral("stalled for %1 s").arg(STALL_MS / 1000);
        if (validDecoded == 0)
            failures << QStringLiteral("nothing decoded");
        // A leftover as long as the longest reply means that the window kept bytes it should
        // already have decoded or dropped.
        if (largestBuffer >= LONGEST_REPLY)
            failures << QStringLiteral("the receive buffer held more than one unfinished reply");
        if (s.falseHeaders()) {
            // Compared in whole numbers: with 1000 false headers 9 lost replies pass and 10 fail.
            // The lower limit of 1 lets a run with neither false headers nor losses pass, while a
            // single loss without any false header fails.
            if (lost * 100 >= qMax<quint64>(falseHeaders, 1))
                failures << QStringLiteral("one lost reply or more per hundred false headers");
        } else {
            if (lost > 0)
                failures << QStringLiteral("valid replies lost");
            if (damagedAccepted > 0 || neverSent > 0)
                failures << QStringLiteral("replies decoded that were not sent intact");
        }
        report += QStringLiteral("result:                       %1\n")
                      .arg(failures.isEmpty() ? QStringLiteral("PASS")
                                              : QStringLiteral("FAIL: ") + failures.join(QStringLiteral("; ")));
        // The report is the run's result: written in full or the run fails.
        QFile out;
        QString error;
        if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered)
            || !ldm::writeAll(out, report.toUtf8(), &error)) {
            std::fprintf(stderr, "ldm-soak: cannot write the report: %s\n",
                         qPrintable(error.isEmpty() ? out.errorString() : error));
            // Too late for the report itself; it only turns the exit status into 1.
            failures << QStringLiteral("report not written");
        }
        qApp->exit(failures.isEmpty() ? 0 : 1);
    }

    static Soak *self;
    QtMessageHandler previousHandler = nullptr;

    const Settings s;
    // Declared before the window, so that it is destroyed after it: the window may still hold the
    // simulator's port open. `access` comes after the window because it is constructed from it.
    ModuleSimulator sim;
    MainWindow window;
    MainWindowTestAccess access;
    Phase phase = Phase::Opening;
    QElapsedTimer clock;
    QElapsedTimer lastDecode;
    QElapsedTimer stopClock;
    bool stalled = false;

    // Distance of the latest distance line, kept until the quality line arrives.
    qint64 pendingDistance = 0;
    std::deque<Decoded> decoded;
    std::deque<Expected> expected;

    quint64 repliesSent = 0, damagedSent = 0, truncatedSent = 0, otherReplies = 0, distanceReplies = 0;
    quint64 validDecoded = 0, lost = 0, damagedRejected = 0, damagedAccepted = 0, neverSent = 0;
    quint64 garbageBytes = 0, falseHeaders = 0, reads = 0;
    int largestBuffer = 0;

    bool baselineTaken = false;
    quint64 baselineDecoded = 0;
    qint64 baselineResident = 0, baselineHeap = 0;
    quint64 nextClear = 0, nextProgress = 0;
};

Soak *Soak::self = nullptr;

// Returns false for a value that is no number or out of range. Help and unknown options do not
// come back at all: process() answers them and ends the program.
bool parseSettings(const QCoreApplication &app, Settings *s)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Streams distance readings from the simulated module into the window with random chunking, garbage and "
        "damaged frames, and counts what the window decodes, loses and rejects."));
    parser.addHelpOption();
    const QCommandLineOption replies(QStringLiteral("replies"), QStringLiteral("Replies to stream (default 100000)."),
                                     QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the simulator's faults (default 1)."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption chunk(QStringLiteral("chunk-max"),
                                   QStringLiteral("Largest chunk written at once, 1..64 (default 16)."),
                                   QStringLiteral("n"), QStringLiteral("16"));
    const QCommandLineOption garbage(QStringLiteral("garbage"),
                                     QStringLiteral("Chance of garbage before a reply, 0..1 (default 0.2)."),
                                     QStringLiteral("p"), QStringLiteral("0.2"));
    const QCommandLineOption garbageMax(QStringLiteral("garbage-max"),
                                        QStringLiteral("Most garbage bytes at once, 1..64 (default 8)."),
                                        QStringLiteral("n"), QStringLiteral("8"));
    const QCommandLineOption corrupt(QStringLiteral("corrupt"),
                                     QStringLiteral("Chance of a reply with a wrong checksum, 0..1 (default 0.05)."),
                                     QStringLiteral("p"), QStringLiteral("0.05"));
    const QCommandLineOption truncate(QStringLiteral("truncate"),
                                      QStringLiteral("Chance of a reply cut short, as when the module resets in "
                                                     "mid-reply, 0..1 (default 0; needs --false-headers)."),
                                      QStringLiteral("p"), QStringLiteral("0"));
    const QCommandLineOption falseHeaders(QStringLiteral("false-headers"),
                                          QStringLiteral("Let garbage and damaged frames hold 0xAA/0xEE."));
    const QCommandLineOption clear(QStringLiteral("clear-console-every"),
                                   QStringLiteral("Press the console's Clear after every n decoded replies "
                                                  "(default 0: never)."),
                                   QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption progress(QStringLiteral("progress"), QStringLiteral("Report progress on stderr."));
    parser.addOptions({replies, seed, chunk, garbage, garbageMax, corrupt, truncate, falseHeaders, clear, progress});
    parser.process(app);

    // One flag for each option that holds a number; a further one needs a larger array, and the
    // loop below then checks it too.
    bool ok[8] = {};
    s->replies = parser.value(replies).toULongLong(&ok[0]);
    ModuleSimulatorOptions &m = s->module;
    m.seed = parser.value(seed).toUInt(&ok[1]);
    m.chunkMax = parser.value(chunk).toInt(&ok[2]);
    m.garbageProbability = parser.value(garbage).toDouble(&ok[3]);
    m.garbageMax = parser.value(garbageMax).toInt(&ok[4]);
    m.corruptProbability = parser.value(corrupt).toDouble(&ok[5]);
    s->clearConsoleEvery = parser.value(clear).toULongLong(&ok[6]);
    m.truncateProbability = parser.value(truncate).toDouble(&ok[7]);
    // Both are set together, since falseHeaders() looks at garbageHeaders alone to choose the
    // verdict.
    m.garbageHeaders = m.corruptHeaders = parser.isSet(falseHeaders);
    s->progress = parser.isSet(progress);
    for (bool b : ok)
        if (!b)
            return false;
    // The checks are written as what must hold, so a probability given as "nan", which compares
    // false with everything, is refused as well.
    return s->replies > 0 && m.chunkMax >= 1 && m.chunkMax <= 64 && m.garbageProbability >= 0
        && m.garbageProbability <= 1 && m.garbageMax >= 1 && m.garbageMax <= 64 && m.corruptProbability >= 0
        && m.corruptProbability <= 1 && m.truncateProbability >= 0 && m.truncateProbability <= 1
        && (m.truncateProbability == 0 || s->falseHeaders()); // a cut-short reply's header is a false one
}

} // namespace

int main(int argc, char **argv)
{
    // The report in a file past `ulimit -f` is a failed write, said as such.
    ldm::ignoreFileSizeSignal();
    // Lets the soak run without a display; a platform chosen in the environment is kept. It must
    // be set before QApplication is constructed, which reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Takes Qt's own options out of argv, so the parser sees only what remains; it must also exist
    // before Soak, which holds a window.
    QApplication app(argc, argv);
    Settings settings;
    if (!parseSettings(app, &settings)) {
        std::fprintf(stderr, "ldm-soak: invalid option value (see --help)\n");
        return 2;
    }
    Soak soak(settings);
    return soak.run();
}
