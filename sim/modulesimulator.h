// A simulated laser distance module, or several on one bus, on the master
// side of a pseudo-terminal.
//
// Clients (the window, the command-line client, tests, benchmarks, socat or a
// pyserial script) open the slave path as if it were the module's serial
// port. Everything runs on the event loop of the thread that owns the object:
// socket notifiers for reading and for writing while the pseudo-terminal is
// full, timers for measuring. Output is queued and never dropped nor blocked
// on. Qt Core and POSIX only.
//
// ModuleSimulator is the line: the terminal, the request parser, the output
// with its faults, hang-ups and records. It carries one SimModule or more
// (the bus of Options::bus); each holds one module's state and answers. A
// single module is a bus of one, served by the same code.
#ifndef MODULESIMULATOR_H
#define MODULESIMULATOR_H

#include "core/protocol.h"
#include "sim/ptyendpoint.h"
#include "sim/simbus.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>
#include <QVector>

#include <deque>
#include <memory>
#include <vector>

// How queued output is cut into write() calls.
enum class SimChunking {
    Whole,  // everything queued in one write (replies arrive whole, possibly several at once)
    Bytes,  // one byte per write, each waiting until the client has read the previous one
    Random, // 1..chunkMax bytes per write (seeded), each waiting like Bytes
};

struct ModuleSimulatorOptions {
    // Identity.
    int address = 0x00;               // bus address, 0x00..0x7E
    quint16 version = 0x0102;         // REG_VERSION payload
    quint32 serial = 0x20240001;      // REG_SERIAL_NUMBER payload
    quint8 header = ldm::FRAME_HEADER; // first byte of every reply frame: 0xAA or 0xEE

    // Target and optics.
    qint32 distanceMm = 1234;  // distance to the target, before the offset
    int noiseMm = 0;           // each reading is distanceMm + uniform [-noiseMm, +noiseMm]
    qint32 rangeMinMm = 30;    // readings outside [rangeMinMm, rangeMaxMm] give STATUS_OUT_OF_RANGE
    qint32 rangeMaxMm = 40000;
    bool laserOn = true;       // laser state after open/setOptions
    // SET OFFSET is answered with the status reply 0x0000 (No error) instead
    // of the echo of its register and value (a module may confirm a write
    // either way).
    bool offsetReplyStatus = false;
    int signalQuality = -1;    // fixed signal quality, or -1 to derive it from the distance

    // Measuring time of the single modes, in ms.
    int measureFastMs = 100;
    int measureAutoMs = 300;
    int measureSlowMs = 800;
    // Time between readings of the continuous modes, in ms; 0 streams
    // readings as fast as the client takes them.
    int intervalFastMs = 100;
    int intervalAutoMs = 300;
    int intervalSlowMs = 800;
    // Factor applied to every measuring time and interval (0 = instant).
    double timeScale = 1.0;

    // A request frame left unfinished this long (ms) is thrown away; 0 = never.
    int frameTimeoutMs = 200;

    // Fault injection. All random choices come from generators seeded by `seed`.
    SimChunking chunking = SimChunking::Whole;
    int chunkMax = 8;                // largest chunk of SimChunking::Random
    int chunkGapMs = 1;              // pause after each chunk (Bytes, Random)
    // Output reaches the client this many ms after it was queued, as
    // through a USB adapter's latency timer (what is queued meanwhile goes
    // with it); 0 = at once.
    int latencyMs = 0;
    double garbageProbability = 0.0; // chance of 1..garbageMax garbage bytes before a reply frame
    int garbageMax = 8;
    bool garbageHeaders = false;     // may garbage contain 0xAA / 0xEE?
    double corruptProbability = 0.0; // chance of a reply frame going out with a wrong checksum
    bool corruptHeaders = true;      // may a damaged frame hold 0xAA / 0xEE after its header?
    double truncateProbability = 0.0; // chance of a reply frame cut short (1 .. length-1 bytes), as when
                                      // the module resets in mid-reply; its header is then a false start
    int hangupAfter = -1;            // close the master after this many replies; -1 = never
    // After a hang-up, plug back in after this many ms on a new
    // pseudo-terminal, as after power-on; -1 = stay unplugged.
    int replugAfterMs = -1;
    int replugs = -1;                // how many times to plug back in; -1 = every time
    // A symbolic link kept pointing at the current terminal (none if empty):
    // made by makeLink(), removed at a hang-up that a replug follows (as a
    // device link goes with its adapter) and by close(), made again by each
    // replug.
    QString link;
    quint32 seed = 1;

    // Keep received bytes and sent records (counters are always kept).
    bool record = true;

    // Several modules on the one line, in bus order. Empty: one module at
    // `address` with its target at `distanceMm`. Every module has the other
    // options above; module i (from 0) reports serial number `serial` + i,
    // and its readings' noise comes from a generator of its own.
    QVector<SimBusModule> bus;
    // Replies of several modules that overlap on the line collide (see
    // collideOnWire()): their transmitters start 0..collisionSkewBits bit
    // times apart, drawn from `seed`; above 0, never two on the same bit.
    int collisionSkewBits = 8;
};

class ModuleSimulator;

// One module on the line: its address, laser, offset, target and
// measuring, and its answers to the requests the line hands it. Owned by
// the ModuleSimulator that carries it.
class SimModule : public QObject
{
public:
    using Options = ModuleSimulatorOptions;

    // Status sent when a measurement is asked for while the laser is off.
    static constexpr quint16 STATUS_LASER_OFF = 0x0008; // "Laser signal too weak"

    ~SimModule() override;

    // Position on the bus (0 for a single module).
    int index() const { return m_index; }
    int address() const { return m_address; }
    void setAddress(int address) { m_address = address & 0x7F; }
    bool laserOn() const { return m_laserOn; }
    void setLaserOn(bool on) { m_laserOn = on; }
    qint16 offsetMm() const { return m_offset; }
    bool isContinuous() const { return m_continuous; }
    quint32 serialNumber() const { return m_opt.serial; }
    // Whether the module is on the bus (see ModuleSimulator::dropModule()).
    bool isPresent() const { return m_present; }
    // Replies the module has sent since its options were set.
    quint64 replyCount() const { return m_replyCount; }

    // Moves the target (readings get noise as configured).
    void setDistance(qint32 mm);
    // The next readings are these exact values, in order (no noise; the
    // offset and the range check still apply). When they run out the
    // sequence starts again if `cycle`, otherwise readings go back to the
    // target.
    void setDistanceSequence(const QVector<qint32> &mm, bool cycle = false);
    // Starts measuring as a REG_MEASURE request with `mode` would.
    void startMeasuring(ldm::MeasureMode mode) { startMeasure(mode); }
    // Sends a REG_STATUS reply with `code`, as the module would.
    void sendStatus(quint16 code);

private:
    friend class ModuleSimulator;

    SimModule(ModuleSimulator *line, int index, const Options &options);

    void resetState();
    void powerOn();
    void stopMeasuring();
    void answerInit();
    void handleFrame(const QByteArray &frame);
    void handleRead(quint16 reg);
    void handleWrite(quint16 reg, quint16 value);
    void startMeasure(ldm::MeasureMode mode);
    void startNextSingle();
    void onSingleDone();
    void startContinuous(ldm::MeasureMode mode);
    void stopContinuous();
    void onContinuousTick();
    void onOutputDrained();
    void produceReading();
    void answer(quint16 reg, const QByteArray &payload);
    void queueReply(const QByteArray &frame, bool hasDistance = false, qint32 distance = 0);
    bool isOpen() const;
    int scaled(int ms) const;
    int measureMs(ldm::MeasureMode mode) const;
    int intervalMs(ldm::MeasureMode mode) const;

    ModuleSimulator *m_line;
    const int m_index;
    Options m_opt; // the line's options with this module's address, target and serial number
    int m_dropAfter = -1;

    // Module state.
    bool m_present = true;
    quint64 m_replyCount = 0;
    int m_address = 0;
    bool m_laserOn = true;
    qint16 m_offset = 0;
    qint32 m_target = 0;
    QVector<qint32> m_sequence;
    int m_sequencePos = 0;
    bool m_sequenceCycle = false;

    // Measuring.
    QList<ldm::MeasureMode> m_singles;
    QTimer m_singleTimer;
    bool m_continuous = false;
    ldm::MeasureMode m_continuousMode = ldm::ContinuousAuto;
    QTimer m_continuousTimer; // periodic readings
    QTimer m_pumpTimer;       // readings of a zero interval

    QRandomGenerator m_noiseRng;
};

class ModuleSimulator : public QObject
{
    Q_OBJECT

public:
    using Options = ModuleSimulatorOptions;
    using Chunking = SimChunking;

    static constexpr quint16 STATUS_LASER_OFF = SimModule::STATUS_LASER_OFF;

    // One piece of output, recorded once its last byte was written.
    struct SentRecord {
        // Collision: the transmissions of several modules, merged on the line.
        enum Kind { Reply, Garbage, Raw, Collision };
        Kind kind = Reply;
        int module = -1;       // Reply, Garbage: index of the module that sent it
        QByteArray bytes;      // as written to the wire
        QByteArray intact;     // Reply: the frame before any corruption (== bytes unless corrupted)
        QList<QByteArray> collided; // Collision: each module's transmission (garbage and replies) as sent
        int collidedReplies = 0;    // Collision: how many replies it merged
        bool corrupted = false;
        bool truncated = false;   // Reply: cut short, `bytes` is the start of `intact`
        bool hasDistance = false; // a REG_DISTANCE reply ...
        qint32 distanceMm = 0;    // ... carrying this distance (offset included)
    };

    struct Counters {
        quint64 bytesReceived = 0;
        quint64 requests = 0;         // accepted single-byte commands and checksum-valid frames
        quint64 invalidFrames = 0;    // frames with a wrong checksum
        quint64 ignoredBytes = 0;     // bytes outside any frame or in an abandoned frame
        quint64 repliesSent = 0;      // replies written (address answers and replies in collisions included)
        quint64 corruptedReplies = 0; // of which sent with a wrong checksum
        quint64 truncatedReplies = 0; // of which cut short
        quint64 garbageBytes = 0;
        quint64 rawBytes = 0;
        quint64 bytesWritten = 0;
        quint64 writeStalls = 0;      // writes the pseudo-terminal did not take in full
        quint64 skippedReadings = 0;  // continuous readings skipped while output was still queued
        quint64 collisions = 0;       // transmissions of several modules merged into one
    };

    explicit ModuleSimulator(QObject *parent = nullptr);
    explicit ModuleSimulator(const Options &options, QObject *parent = nullptr);
    ~ModuleSimulator() override;

    // Replaces the options and resets the module state (address, laser,
    // offset, target, sequence, measurements, random generators) to them.
    // Records are kept.
    void setOptions(const Options &options);
    const Options &options() const { return m_opt; }

    // Creates the pseudo-terminal pair (raw mode, 19200 8N1 for show) and
    // starts serving. The simulator keeps a descriptor of the slave open as
    // well, so that clients may come and go; output written while no client
    // is connected waits in the terminal for the next one.
    bool open(QString *error = nullptr);
    bool isOpen() const { return m_pty.isOpen(); }
    QString slavePath() const { return m_pty.slavePath(); }
    // Stops serving and closes both sides; queued output is discarded.
    void close();
    // As close(), as if the cable were pulled: the client's reads fail.
    // Emits hungUp(); then plugs back in later if the options say so.
    void hangUp();
    // Points the link of the options at the terminal, atomically: a new link
    // beside it is renamed over the old one. Refuses to replace anything but
    // a symbolic link.
    bool makeLink(QString *error = nullptr);
    // Whether a hang-up is waiting to be followed by a replug.
    bool replugPending() const { return m_replugTimer.isActive(); }
    // Plugs back in now on a new pseudo-terminal (a different path from the
    // last one) with the module as after power-on: idle, laser as in the
    // options; address and offset are kept, as the module stores them.
    // Re-points the link. Emits replugged().
    bool replug(QString *error = nullptr);
    int replugCount() const { return m_replugCount; }

    // The modules on the line, in bus order. setOptions() makes them anew.
    int moduleCount() const { return int(m_modules.size()); }
    SimModule *module(int index) const { return m_modules.at(size_t(index)).get(); }
    // Takes the module off the bus, as if its power or its wires went:
    // it stops answering and measuring at once; what it already sent stays
    // on the line. Emits moduleDropped().
    void dropModule(int index);
    // Puts a dropped module back, as after power-on: idle, laser as in the
    // options, address and offset kept; it no longer leaves after so many
    // replies.
    void restoreModule(int index);

    // The first module's state (the module of a single-module simulator).
    int address() const { return module(0)->address(); }
    void setAddress(int address) { module(0)->setAddress(address); }
    bool laserOn() const { return module(0)->laserOn(); }
    void setLaserOn(bool on) { module(0)->setLaserOn(on); }
    qint16 offsetMm() const { return module(0)->offsetMm(); }
    bool isContinuous() const { return module(0)->isContinuous(); }

    // Scripting, of the first module where one is concerned (see SimModule).
    void setDistance(qint32 mm) { module(0)->setDistance(mm); }
    void setDistanceSequence(const QVector<qint32> &mm, bool cycle = false)
    {
        module(0)->setDistanceSequence(mm, cycle);
    }
    // Writes bytes as they are (chunking applies; no garbage, corruption or
    // hang-up counting).
    void sendRaw(const QByteArray &bytes);
    // Sends a REG_STATUS reply with `code`, as the module would: garbage,
    // corruption and hang-up counting apply.
    void sendStatus(quint16 code) { module(0)->sendStatus(code); }
    // Sends any reply frame (or address answer) as the module would.
    void sendReply(const QByteArray &frame);
    // Starts measuring as a REG_MEASURE request with `mode` would (for a
    // client that only listens, such as a monitor).
    void startMeasuring(ldm::MeasureMode mode) { module(0)->startMeasuring(mode); }

    // Recording.
    QByteArray received() const { return m_received; }
    QList<SentRecord> sentRecords() const { return m_records; }
    // Replies as written to the wire (possibly corrupted), address answers
    // included as one-byte entries; replies that collided are in
    // sentRecords() only.
    QList<QByteArray> sentReplies() const;
    // The same replies before corruption.
    QList<QByteArray> intendedReplies() const;
    // Distances of the REG_DISTANCE replies written (not collided), in order.
    QVector<qint32> sentDistances() const { return m_sentDistances; }
    // For each hang-up, how many distances had been written before it:
    // sentDistances()[mark - 1] is the last reading before the hang-up,
    // sentDistances()[mark] the first after.
    QVector<int> hangUpMarks() const { return m_hangUpMarks; }
    Counters counters() const { return m_counters; }
    void clearRecords();

    // Bytes queued but not yet written.
    qint64 pendingOutput() const { return qint64(m_out.size() - m_outPos); }

signals:
    void bytesReceived(const QByteArray &bytes);
    // An accepted request: a single-byte command or a checksum-valid frame,
    // whatever address it is for.
    void requestReceived(const QByteArray &frame);
    // A frame thrown away for its checksum.
    void invalidFrameReceived(const QByteArray &frame);
    // A reply (or address answer) whose last byte has been written, as written.
    void replySent(const QByteArray &frame);
    // Transmissions of several modules that collided, once the last byte of
    // what the line made of them (`wire`) has been written.
    void collisionSent(const QByteArray &wire, const QList<QByteArray> &transmissions);
    void moduleDropped(int index);
    void hungUp();
    void replugged(const QString &path);
    // Plugging back in after a hang-up failed: no terminal, or no link.
    void replugFailed(const QString &error);

private:
    friend class SimModule;

    struct Pending {
        quint64 end; // stream position just after the record's last byte
        SentRecord record;
    };
    // What one module put on the line while a collision could still happen.
    struct Transmission {
        int module;
        QList<SentRecord> records;
    };

    void resetState();
    void shutDown();
    void onReadable();
    void feed(const char *data, qsizetype n);
    void processFrame();
    void handleFrame(const QByteArray &frame);
    template <typename Action>
    void toModules(Action action);
    int presentModules() const;
    bool busyFor(const SimModule *module) const;
    void queueReply(int module, const QByteArray &frame, bool hasDistance = false, qint32 distance = 0);
    void transmit(int module, QList<SentRecord> records);
    void commitGroup();
    QVector<int> collisionDelays(int count);
    void queue(SentRecord record);
    void flush();
    void advance(qint64 n);
    void onPaceTimer();
    void checkHangup();
    void removeLink();
    void onOutputDrained();

    Options m_opt;

    PtyEndpoint m_pty;

    std::vector<std::unique_ptr<SimModule>> m_modules;

    // Transmissions of several modules that may still collide: held for the
    // time the first of them takes on the wire.
    QList<Transmission> m_group;
    QTimer m_groupTimer;

    // Request parsing.
    QByteArray m_frame;
    QTimer m_frameTimer;

    // Output.
    QByteArray m_out;
    qsizetype m_outPos = 0;
    quint64 m_streamWritten = 0;
    quint64 m_streamQueued = 0;
    std::deque<Pending> m_pending;
    int m_chunkLeft = 0;
    bool m_pacing = false;
    bool m_latencyServed = false; // the queued output has waited out latencyMs
    int m_pacePolls = 0;
    QTimer m_paceTimer;
    bool m_inFlush = false;
    quint64 m_repliesForHangup = 0;
    bool m_hangupPending = false;
    QElapsedTimer m_hangupClock;
    QTimer m_hangupTimer;
    QTimer m_replugTimer;
    int m_replugCount = 0;
    bool m_linked = false;

    QRandomGenerator m_faultRng;
    QRandomGenerator m_chunkRng;
    QRandomGenerator m_collisionRng;

    // Records.
    QByteArray m_received;
    QList<SentRecord> m_records;
    QVector<qint32> m_sentDistances;
    QVector<int> m_hangUpMarks;
    Counters m_counters;
};

Q_DECLARE_METATYPE(ModuleSimulatorOptions)

#endif // MODULESIMULATOR_H
