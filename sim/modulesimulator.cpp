#include "sim/modulesimulator.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <unistd.h>

using namespace ldm;

namespace {

// Largest write handed to the pseudo-terminal at once.
constexpr qsizetype MAX_WRITE = 16384;
// How long a hang-up waits for the client to read what was already written:
// long enough for a client on a loaded machine (several test programs
// sharing two cores), so that the record of what was sent stays what the
// client could read.
constexpr int HANGUP_DRAIN_MS = 3000;

QByteArray word(quint16 value)
{
    QByteArray bytes(2, '\0');
    bytes[0] = char(value >> 8);
    bytes[1] = char(value & 0xFF);
    return bytes;
}

// Seeds of the three generators: one for readings, one for faults, one for
// chunk sizes, so that turning a fault on does not change the readings.
quint32 derivedSeed(quint32 seed, quint32 stream)
{
    quint64 x = (quint64(seed) << 8) ^ (stream * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return quint32(x);
}

// Whether any byte after the header is 0xAA or 0xEE.
bool holdsFrameStart(const QByteArray &frame)
{
    for (int i = 1; i < frame.size(); ++i)
        if (isFrameStart(quint8(frame[i])))
            return true;
    return false;
}

} // namespace

ModuleSimulator::ModuleSimulator(QObject *parent)
    : ModuleSimulator(Options(), parent)
{
}

ModuleSimulator::ModuleSimulator(const Options &options, QObject *parent)
    : QObject(parent), m_opt(options)
{
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        m_counters.ignoredBytes += quint64(m_frame.size());
        m_frame.clear();
    });

    m_groupTimer.setSingleShot(true);
    m_groupTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_groupTimer, &QTimer::timeout, this, &ModuleSimulator::commitGroup);

    m_paceTimer.setSingleShot(true);
    m_paceTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_paceTimer, &QTimer::timeout, this, &ModuleSimulator::onPaceTimer);

    m_hangupTimer.setSingleShot(true);
    connect(&m_hangupTimer, &QTimer::timeout, this, &ModuleSimulator::checkHangup);

    m_replugTimer.setSingleShot(true);
    connect(&m_replugTimer, &QTimer::timeout, this, [this] {
        QString error;
        if (!replug(&error))
            emit replugFailed(error);
    });

    connect(&m_pty, &PtyEndpoint::readable, this, &ModuleSimulator::onReadable);
    connect(&m_pty, &PtyEndpoint::writable, this, &ModuleSimulator::flush);

    resetState();
}

ModuleSimulator::~ModuleSimulator()
{
    close();
}

void ModuleSimulator::setOptions(const Options &options)
{
    m_opt = options;
    resetState();
}

void ModuleSimulator::resetState()
{
    m_group.clear();
    m_groupTimer.stop();
    QVector<SimBusModule> bus = m_opt.bus;
    if (bus.isEmpty()) {
        SimBusModule single;
        single.address = m_opt.address;
        single.distanceMm = m_opt.distanceMm;
        bus.append(single);
    }
    m_modules.clear();
    for (int i = 0; i < bus.size(); ++i) {
        Options o = m_opt;
        o.bus.clear();
        o.address = bus.at(i).address;
        o.distanceMm = bus.at(i).distanceMm;
        o.serial = m_opt.serial + quint32(i);
        m_modules.emplace_back(new SimModule(this, i, o));
        m_modules.back()->m_dropAfter = bus.at(i).dropAfterReplies;
    }
    m_faultRng.seed(derivedSeed(m_opt.seed, 2));
    m_chunkRng.seed(derivedSeed(m_opt.seed, 3));
    m_collisionRng.seed(derivedSeed(m_opt.seed, 4));
    m_chunkLeft = 0;
}

SimModule::SimModule(ModuleSimulator *line, int index, const Options &options)
    : m_line(line), m_index(index), m_opt(options)
{
    m_singleTimer.setSingleShot(true);
    m_singleTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_singleTimer, &QTimer::timeout, this, &SimModule::onSingleDone);

    m_continuousTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_continuousTimer, &QTimer::timeout, this, &SimModule::onContinuousTick);

    m_pumpTimer.setSingleShot(true);
    connect(&m_pumpTimer, &QTimer::timeout, this, &SimModule::onContinuousTick);

    resetState();
}

SimModule::~SimModule() = default;

void SimModule::resetState()
{
    m_present = true;
    m_replyCount = 0;
    m_address = m_opt.address & 0x7F;
    m_laserOn = m_opt.laserOn;
    m_offset = 0;
    m_target = m_opt.distanceMm;
    m_sequence.clear();
    m_sequencePos = 0;
    m_sequenceCycle = false;
    stopMeasuring();
    // The first module's readings come from stream 1, as a single module's
    // always did; 2 to 4 are the line's.
    m_noiseRng.seed(derivedSeed(m_opt.seed, m_index == 0 ? 1u : quint32(4 + m_index)));
}

// As after power-on; the address and the offset are stored in the module.
void SimModule::powerOn()
{
    m_laserOn = m_opt.laserOn;
    stopMeasuring();
}

void SimModule::stopMeasuring()
{
    m_singles.clear();
    m_singleTimer.stop();
    stopContinuous();
}

bool SimModule::isOpen() const
{
    return m_line->isOpen();
}

bool ModuleSimulator::open(QString *error)
{
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        shutDown();
        return false;
    };
    if (isOpen())
        return fail(QStringLiteral("already open"));

    QString failure;
    if (!m_pty.open(&failure))
        return fail(failure);

    m_frame.clear();
    m_repliesForHangup = 0;
    m_hangupPending = false;
    return true;
}

void ModuleSimulator::shutDown()
{
    for (const auto &module : m_modules)
        module->stopMeasuring();
    m_group.clear();
    m_groupTimer.stop();
    m_frameTimer.stop();
    m_paceTimer.stop();
    m_hangupTimer.stop();
    m_pty.close();
    m_out.clear();
    m_outPos = 0;
    m_streamQueued = m_streamWritten;
    m_pending.clear();
    m_pacing = false;
    m_latencyServed = false;
    m_chunkLeft = 0;
    m_hangupPending = false;
    m_frame.clear();
}

void ModuleSimulator::close()
{
    m_replugTimer.stop();
    shutDown();
    m_pty.forgetPath();
    removeLink();
}

void ModuleSimulator::hangUp()
{
    if (!isOpen())
        return;
    const bool replugs = m_opt.replugAfterMs >= 0 && (m_opt.replugs < 0 || m_replugCount < m_opt.replugs);
    // Unplugged, the old path may soon name somebody else's terminal: the
    // link goes first, so that nobody follows it to the closing one. Also
    // when the module stays unplugged, as a device's link goes with it: a
    // program still waiting on the link would otherwise reach whatever
    // terminal gets the number next (another test's module, on a busy
    // machine).
    removeLink();
    shutDown();
    m_hangUpMarks.append(m_sentDistances.size());
    if (replugs)
        m_replugTimer.start(m_opt.replugAfterMs);
    emit hungUp();
}

bool ModuleSimulator::replug(QString *error)
{
    m_replugTimer.stop();
    if (isOpen()) {
        if (error)
            *error = QStringLiteral("already open");
        return false;
    }
    const QString previous = m_pty.slavePath();
    // A freed terminal number is handed out again first: hold it while the
    // new terminal is made so that the module comes back on another path.
    PtyEndpoint hold;
    if (!hold.open(error))
        return false;
    if (hold.slavePath() != previous)
        hold.close();
    if (!open(error))
        return false;
    hold.close();

    for (const auto &module : m_modules)
        module->powerOn();
    ++m_replugCount;
    if (!m_opt.link.isEmpty() && !makeLink(error))
        return false;
    emit replugged(m_pty.slavePath());
    return true;
}

bool ModuleSimulator::makeLink(QString *error)
{
    const QString &link = m_opt.link;
    if (link.isEmpty() || !isOpen())
        return false;
    const QFileInfo info(link);
    if (info.exists() && !info.isSymLink()) {
        if (error)
            *error = QStringLiteral("%1 exists and is not a symbolic link").arg(link);
        return false;
    }
    const QByteArray target = QFile::encodeName(m_pty.slavePath());
    const QByteArray linkPath = QFile::encodeName(link);
    const QByteArray beside = linkPath + ".new";
    ::unlink(beside.constData());
    if (::symlink(target.constData(), beside.constData()) != 0
        || ::rename(beside.constData(), linkPath.constData()) != 0) {
        const int code = errno;
        ::unlink(beside.constData());
        if (error)
            *error = QStringLiteral("cannot link %1: %2").arg(link, QString::fromLocal8Bit(std::strerror(code)));
        return false;
    }
    m_linked = true;
    return true;
}

void ModuleSimulator::removeLink()
{
    if (!m_linked)
        return;
    m_linked = false;
    if (QFileInfo(m_opt.link).isSymLink())
        ::unlink(QFile::encodeName(m_opt.link).constData());
}

// ---- scripting and records -------------------------------------------------

void SimModule::setDistance(qint32 mm)
{
    m_target = mm;
}

void SimModule::setDistanceSequence(const QVector<qint32> &mm, bool cycle)
{
    m_sequence = mm;
    m_sequencePos = 0;
    m_sequenceCycle = cycle;
}

void ModuleSimulator::dropModule(int index)
{
    SimModule *m = module(index);
    if (!m->m_present)
        return;
    m->m_present = false;
    m->m_dropAfter = -1; // once: brought back, it stays
    m->stopMeasuring();
    emit moduleDropped(index);
}

void ModuleSimulator::restoreModule(int index)
{
    SimModule *m = module(index);
    if (m->m_present)
        return;
    m->m_present = true;
    m->powerOn();
}

void ModuleSimulator::sendRaw(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    commitGroup(); // what is on the line goes first
    SentRecord record;
    record.kind = SentRecord::Raw;
    record.bytes = bytes;
    queue(record);
    flush();
}

void SimModule::sendStatus(quint16 code)
{
    answer(REG_STATUS, word(code));
}

void ModuleSimulator::sendReply(const QByteArray &frame)
{
    if (!frame.isEmpty())
        module(0)->queueReply(frame);
}

QList<QByteArray> ModuleSimulator::sentReplies() const
{
    QList<QByteArray> replies;
    for (const SentRecord &r : m_records)
        if (r.kind == SentRecord::Reply)
            replies.append(r.bytes);
    return replies;
}

QList<QByteArray> ModuleSimulator::intendedReplies() const
{
    QList<QByteArray> replies;
    for (const SentRecord &r : m_records)
        if (r.kind == SentRecord::Reply)
            replies.append(r.intact);
    return replies;
}

void ModuleSimulator::clearRecords()
{
    m_received.clear();
    m_records.clear();
    m_sentDistances.clear();
    m_hangUpMarks.clear();
    m_counters = Counters();
}

// ---- input -------------------------------------------------------------------

void ModuleSimulator::onReadable()
{
    char buffer[4096];
    for (;;) {
        const qsizetype n = m_pty.read(buffer, sizeof buffer);
        if (n <= 0)
            return;
        const QByteArray chunk(buffer, int(n));
        if (m_opt.record)
            m_received.append(chunk);
        m_counters.bytesReceived += quint64(n);
        emit bytesReceived(chunk);
        if (m_opt.hangupAfter == 0) {
            hangUp();
            return;
        }
        feed(chunk.constData(), chunk.size());
    }
}

// Hands a request to every module on the bus, in bus order, for as long as
// the line stays open.
template <typename Action>
void ModuleSimulator::toModules(Action action)
{
    for (const auto &module : m_modules) {
        if (!isOpen())
            return;
        if (module->isPresent())
            action(*module);
    }
}

// Requests are 0x55 / 0x58 on their own, or frames starting with 0xAA: a
// read (address byte with 0x80 set) is 5 bytes, a write 9. Anything else
// between frames is ignored. Every module on the bus reads the same bytes
// the same way, so they are parsed once, here, and each request is handed
// to every module: the single-byte commands are for all of them, a frame is
// taken by the modules at its address.
void ModuleSimulator::feed(const char *data, qsizetype n)
{
    for (qsizetype i = 0; i < n && isOpen(); ++i) {
        const quint8 b = quint8(data[i]);
        if (m_frame.isEmpty()) {
            if (b == CMD_INIT) {
                ++m_counters.requests;
                emit requestReceived(QByteArray(1, char(b)));
                toModules([](SimModule &module) { module.answerInit(); });
            } else if (b == CMD_EXIT_CONTINUOUS) {
                ++m_counters.requests;
                emit requestReceived(QByteArray(1, char(b)));
                toModules([](SimModule &module) { module.stopContinuous(); });
            } else if (b == FRAME_HEADER) {
                m_frame.append(char(b));
            } else {
                ++m_counters.ignoredBytes;
            }
            continue;
        }
        m_frame.append(char(b));
        processFrame();
    }
    if (m_frame.isEmpty() || m_opt.frameTimeoutMs <= 0)
        m_frameTimer.stop();
    else
        m_frameTimer.start(m_opt.frameTimeoutMs);
}

void ModuleSimulator::processFrame()
{
    for (;;) {
        if (m_frame.size() < 2)
            return;
        const qsizetype need = (quint8(m_frame[1]) & READ_FLAG) ? 5 : 9;
        if (m_frame.size() < need)
            return;
        const QByteArray frame = m_frame.left(int(need));
        m_frame.remove(0, int(need));
        if (checksum(frame.constData() + 1, need - 2) == quint8(frame[int(need) - 1])) {
            handleFrame(frame);
            continue; // m_frame is empty here: one byte is fed at a time
        }
        ++m_counters.invalidFrames;
        emit invalidFrameReceived(frame);
        toModules([&](SimModule &module) {
            if ((quint8(frame[1]) & 0x7F) == module.address())
                module.sendStatus(STATUS_INVALID_FRAME);
        });
        if (!isOpen())
            return;
        // Resynchronise on the next header inside the rejected bytes.
        const int next = frame.indexOf(char(FRAME_HEADER), 1);
        if (next < 0) {
            m_counters.ignoredBytes += quint64(frame.size());
            m_frame.clear();
            return;
        }
        m_counters.ignoredBytes += quint64(next);
        m_frame = frame.mid(next) + m_frame;
    }
}

void ModuleSimulator::handleFrame(const QByteArray &frame)
{
    ++m_counters.requests;
    emit requestReceived(frame);
    toModules([&](SimModule &module) { module.handleFrame(frame); });
}

void SimModule::answerInit()
{
    queueReply(QByteArray(1, char(m_address)));
}

void SimModule::handleFrame(const QByteArray &frame)
{
    const int addressByte = quint8(frame[1]);
    const quint16 reg = frameRegister(frame.constData());
    if (addressByte & READ_FLAG) {
        if ((addressByte & 0x7F) == m_address)
            handleRead(reg);
        return;
    }
    if (addressByte != m_address)
        return;
    const quint16 value = quint16((quint8(frame[6]) << 8) | quint8(frame[7]));
    handleWrite(reg, value);
}

void SimModule::handleRead(quint16 reg)
{
    switch (reg) {
    case REG_VERSION:
        answer(reg, word(m_opt.version));
        break;
    case REG_SERIAL_NUMBER:
        answer(reg, word(quint16(m_opt.serial >> 16)) + word(quint16(m_opt.serial & 0xFFFF)));
        break;
    case REG_ADDRESS:
        answer(reg, word(quint16(m_address)));
        break;
    case REG_OFFSET:
        answer(reg, word(quint16(m_offset)));
        break;
    case REG_LASER:
        answer(reg, word(m_laserOn ? 1 : 0));
        break;
    case REG_STATUS:
        answer(reg, word(m_laserOn ? 0x0000 : STATUS_LASER_OFF));
        break;
    default:
        break; // unknown registers are not answered
    }
}

void SimModule::handleWrite(quint16 reg, quint16 value)
{
    switch (reg) {
    case REG_LASER:
        m_laserOn = value != 0;
        answer(reg, word(value));
        break;
    case REG_OFFSET:
        m_offset = qint16(value);
        if (m_opt.offsetReplyStatus)
            sendStatus(0x0000);
        else
            answer(reg, word(value));
        break;
    case REG_ADDRESS: {
        const int next = value & 0xFF;
        if (next < ADDRESS_MIN || next > ADDRESS_MAX) {
            sendStatus(STATUS_INVALID_FRAME);
            break;
        }
        // Answered from the old address; later requests must use the new one.
        answer(reg, word(quint16(next)));
        m_address = next;
        break;
    }
    case REG_MEASURE:
        switch (value) {
        case SingleAuto:
        case SingleSlow:
        case SingleFast:
        case ContinuousAuto:
        case ContinuousSlow:
        case ContinuousFast:
            startMeasure(MeasureMode(value));
            break;
        default:
            sendStatus(STATUS_INVALID_FRAME);
            break;
        }
        break;
    default:
        break;
    }
}

// ---- measuring -------------------------------------------------------------------

int SimModule::scaled(int ms) const
{
    if (ms <= 0 || m_opt.timeScale <= 0)
        return 0;
    return int(std::lround(double(ms) * m_opt.timeScale));
}

int SimModule::measureMs(MeasureMode mode) const
{
    switch (mode) {
    case SingleFast:
    case ContinuousFast:
        return scaled(m_opt.measureFastMs);
    case SingleSlow:
    case ContinuousSlow:
        return scaled(m_opt.measureSlowMs);
    default:
        return scaled(m_opt.measureAutoMs);
    }
}

int SimModule::intervalMs(MeasureMode mode) const
{
    switch (mode) {
    case ContinuousFast:
        return scaled(m_opt.intervalFastMs);
    case ContinuousSlow:
        return scaled(m_opt.intervalSlowMs);
    default:
        return scaled(m_opt.intervalAutoMs);
    }
}

// A new measurement request ends continuous measuring; single measurements
// queue up and are answered in order, each after its measuring time.
void SimModule::startMeasure(MeasureMode mode)
{
    if (ldm::isContinuous(mode)) {
        m_singles.clear();
        m_singleTimer.stop();
        startContinuous(mode);
        return;
    }
    stopContinuous();
    m_singles.append(mode);
    if (!m_singleTimer.isActive())
        startNextSingle();
}

void SimModule::startNextSingle()
{
    if (!m_singles.isEmpty())
        m_singleTimer.start(measureMs(m_singles.first()));
}

void SimModule::onSingleDone()
{
    if (m_singles.isEmpty())
        return;
    m_singles.removeFirst();
    produceReading();
    startNextSingle();
}

void SimModule::startContinuous(MeasureMode mode)
{
    stopContinuous();
    m_continuous = true;
    m_continuousMode = mode;
    const int interval = intervalMs(mode);
    if (interval > 0)
        m_continuousTimer.start(interval);
    else
        m_pumpTimer.start(0);
}

void SimModule::stopContinuous()
{
    m_continuous = false;
    m_continuousTimer.stop();
    m_pumpTimer.stop();
}

// One continuous reading. While earlier output still waits to be written the
// reading is skipped, so a slow client sees a lower rate, not a growing backlog.
void SimModule::onContinuousTick()
{
    if (!m_continuous || !isOpen())
        return;
    if (m_line->busyFor(this)) {
        ++m_line->m_counters.skippedReadings;
        return; // a zero interval is resumed by onOutputDrained()
    }
    if (intervalMs(m_continuousMode) > 0) {
        produceReading();
        return;
    }
    // Zero interval: several readings per turn of the event loop, for as
    // long as the terminal takes them at once; onOutputDrained() schedules
    // the next turn.
    for (int i = 0; i < 64 && m_continuous && isOpen() && !m_line->busyFor(this); ++i)
        produceReading();
}

void SimModule::onOutputDrained()
{
    if (m_continuous && intervalMs(m_continuousMode) == 0 && !m_pumpTimer.isActive())
        m_pumpTimer.start(0);
}

void SimModule::produceReading()
{
    if (!m_laserOn) {
        sendStatus(STATUS_LASER_OFF);
        return;
    }
    qint32 raw;
    if (m_sequencePos < m_sequence.size()) {
        raw = m_sequence.at(m_sequencePos++);
        if (m_sequenceCycle && m_sequencePos >= m_sequence.size())
            m_sequencePos = 0;
    } else {
        raw = m_target;
        if (m_opt.noiseMm > 0)
            raw += m_noiseRng.bounded(-m_opt.noiseMm, m_opt.noiseMm + 1);
    }
    if (raw < m_opt.rangeMinMm || raw > m_opt.rangeMaxMm) {
        sendStatus(STATUS_OUT_OF_RANGE);
        return;
    }

    // Signal quality: strongest close by, falling with distance; a noisy
    // target also makes it wander by a few per cent.
    int quality = m_opt.signalQuality;
    if (quality < 0) {
        double q = 3.0e6 / (1000.0 + std::abs(double(raw)));
        if (m_opt.noiseMm > 0)
            q *= 1.0 + (m_noiseRng.generateDouble() - 0.5) * 0.06;
        quality = qBound(1, int(std::lround(q)), 0xFFFF);
    }

    const qint32 distance = raw + m_offset;
    QByteArray payload;
    payload.reserve(6);
    payload.append(word(quint16(quint32(distance) >> 16)));
    payload.append(word(quint16(quint32(distance) & 0xFFFF)));
    payload.append(word(quint16(quality)));
    queueReply(buildReply(m_opt.header, m_address, REG_DISTANCE, 0x0001, payload), true, distance);
}

void SimModule::answer(quint16 reg, const QByteArray &payload)
{
    queueReply(buildReply(m_opt.header, m_address, reg, 0x0001, payload));
}

// Every reply of the module goes out here; one that leaves the bus after so
// many replies leaves right after the last.
void SimModule::queueReply(const QByteArray &frame, bool hasDistance, qint32 distance)
{
    if (!m_present || !isOpen())
        return;
    m_line->queueReply(m_index, frame, hasDistance, distance);
    ++m_replyCount;
    if (m_dropAfter >= 0 && m_replyCount >= quint64(m_dropAfter))
        m_line->dropModule(m_index);
}

// ---- output ----------------------------------------------------------------------

void ModuleSimulator::queueReply(int module, const QByteArray &frame, bool hasDistance, qint32 distance)
{
    if (!isOpen())
        return;
    QList<SentRecord> records;
    const bool isFrame = frame.size() > 1;
    if (isFrame && m_opt.garbageProbability > 0
        && m_faultRng.generateDouble() < m_opt.garbageProbability) {
        const int count = 1 + int(m_faultRng.bounded(quint32(qMax(1, m_opt.garbageMax))));
        SentRecord garbage;
        garbage.kind = SentRecord::Garbage;
        garbage.module = module;
        garbage.bytes.reserve(count);
        while (garbage.bytes.size() < count) {
            const quint8 b = quint8(m_faultRng.bounded(256u));
            if (!m_opt.garbageHeaders && isFrameStart(b))
                continue;
            garbage.bytes.append(char(b));
        }
        records.append(garbage);
    }
    SentRecord record;
    record.kind = SentRecord::Reply;
    record.module = module;
    record.intact = frame;
    record.bytes = frame;
    record.hasDistance = hasDistance;
    record.distanceMm = distance;
    // Without corruptHeaders a reply holding 0xAA / 0xEE after its header
    // goes out intact and the wrong checksum is never one of them, so no
    // damaged frame carries a byte that could be taken for a frame start.
    if (isFrame && m_opt.corruptProbability > 0
        && m_faultRng.generateDouble() < m_opt.corruptProbability
        && (m_opt.corruptHeaders || !holdsFrameStart(frame))) {
        const int last = frame.size() - 1;
        quint8 damaged;
        do
            damaged = quint8(frame[last]) ^ quint8(1 + m_faultRng.bounded(255u));
        while (!m_opt.corruptHeaders && isFrameStart(damaged));
        record.bytes[last] = char(damaged);
        record.corrupted = true;
    }
    if (isFrame && !record.corrupted && m_opt.truncateProbability > 0
        && m_faultRng.generateDouble() < m_opt.truncateProbability) {
        record.bytes.truncate(1 + int(m_faultRng.bounded(quint32(frame.size() - 1))));
        record.truncated = true;
    }
    records.append(record);
    transmit(module, records);
}

int ModuleSimulator::presentModules() const
{
    int count = 0;
    for (const auto &module : m_modules)
        count += module->isPresent() ? 1 : 0;
    return count;
}

// A module waits with its next continuous reading while output is queued,
// or while its last transmission is still on the line.
bool ModuleSimulator::busyFor(const SimModule *module) const
{
    if (pendingOutput() > 0 || m_hangupPending)
        return true;
    for (const Transmission &t : m_group)
        if (t.module == module->index())
            return true;
    return false;
}

// One module's garbage and reply go out. With one module on the line they
// are queued at once. With several they are held for as long as the first
// transmission of the group would take on the wire: whatever another module
// sends meanwhile overlaps it and collides; what the same module sends
// meanwhile follows its own bytes.
void ModuleSimulator::transmit(int module, QList<SentRecord> records)
{
    if (m_group.isEmpty() && presentModules() <= 1) {
        for (SentRecord &record : records)
            queue(std::move(record));
        flush();
        return;
    }
    for (Transmission &t : m_group) {
        if (t.module == module) {
            t.records.append(records);
            return;
        }
    }
    if (m_group.isEmpty()) {
        qsizetype bytes = 0;
        for (const SentRecord &record : records)
            bytes += record.bytes.size();
        const qint64 bits = qint64(bytes) * SIM_BITS_PER_BYTE;
        m_groupTimer.start(int(qMax<qint64>(1, (bits * 1000 + SIM_LINE_BAUD - 1) / SIM_LINE_BAUD)));
    }
    m_group.append(Transmission{module, records});
}

// The held transmissions go out: one module's as they are, several merged
// as the line merges them.
void ModuleSimulator::commitGroup()
{
    m_groupTimer.stop();
    if (m_group.isEmpty())
        return;
    QList<Transmission> group;
    group.swap(m_group);
    if (group.size() == 1) {
        for (SentRecord &record : group.first().records)
            queue(std::move(record));
    } else {
        SentRecord collision;
        collision.kind = SentRecord::Collision;
        for (const Transmission &t : group) {
            QByteArray bytes;
            for (const SentRecord &record : t.records) {
                bytes += record.bytes;
                collision.collidedReplies += record.kind == SentRecord::Reply ? 1 : 0;
            }
            collision.collided.append(bytes);
        }
        collision.bytes = collideOnWire(collision.collided, collisionDelays(group.size()));
        queue(std::move(collision));
    }
    flush();
}

// Start of each transmitter in bit times after the first: drawn from
// 0..collisionSkewBits; above 0 a transmitter drawn onto a bit already
// taken starts one bit after the one before it.
QVector<int> ModuleSimulator::collisionDelays(int count)
{
    const int skew = qMax(0, m_opt.collisionSkewBits);
    QVector<int> delays(count, 0);
    if (skew == 0)
        return delays;
    for (int &d : delays)
        d = int(m_collisionRng.bounded(quint32(skew) + 1));
    QVector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return delays.at(a) < delays.at(b); });
    for (int k = 1; k < count; ++k)
        delays[order.at(k)] = qMax(delays.at(order.at(k)), delays.at(order.at(k - 1)) + 1);
    const int first = delays.at(order.at(0));
    for (int &d : delays)
        d -= first;
    return delays;
}

void ModuleSimulator::queue(SentRecord record)
{
    if (!isOpen())
        return;
    // Drop what has been written from the front now and then.
    if (m_outPos > 0 && (m_outPos == m_out.size() || m_outPos >= 65536)) {
        m_out.remove(0, int(m_outPos));
        m_outPos = 0;
    }
    m_out.append(record.bytes);
    m_streamQueued += quint64(record.bytes.size());
    m_pending.push_back(Pending{m_streamQueued, std::move(record)});
}

void ModuleSimulator::flush()
{
    if (m_inFlush)
        return; // the running flush picks the new bytes up
    m_inFlush = true;
    while (isOpen() && pendingOutput() > 0 && !m_pacing && !m_hangupPending) {
        if (m_opt.latencyMs > 0 && !m_latencyServed) {
            m_latencyServed = true;
            m_pacing = true;
            m_pacePolls = 0;
            m_paceTimer.start(m_opt.latencyMs);
            break;
        }
        qsizetype n = qMin<qsizetype>(pendingOutput(), MAX_WRITE);
        if (m_opt.chunking != SimChunking::Whole) {
            if (m_chunkLeft <= 0) {
                m_chunkLeft = m_opt.chunking == SimChunking::Bytes
                    ? 1
                    : 1 + int(m_chunkRng.bounded(quint32(qMax(1, m_opt.chunkMax))));
            }
            n = qMin<qsizetype>(n, m_chunkLeft);
        }
        const qsizetype w = m_pty.write(m_out.constData() + m_outPos, n);
        if (w < 0) {
            m_inFlush = false;
            hangUp(); // the terminal is gone
            return;
        }
        if (w == 0) {
            ++m_counters.writeStalls;
            m_pty.notifyWhenWritable();
            break;
        }
        if (m_opt.chunking != SimChunking::Whole)
            m_chunkLeft -= int(w);
        advance(w);
        if (!isOpen())
            break;
        if (w < n) {
            ++m_counters.writeStalls;
            m_pty.notifyWhenWritable();
            break;
        }
        if (m_opt.chunking != SimChunking::Whole && m_chunkLeft <= 0) {
            // Let the client read this chunk on its own before the next one.
            m_pacing = true;
            m_pacePolls = 0;
            m_paceTimer.start(qMax(0, m_opt.chunkGapMs));
        }
    }
    m_inFlush = false;
    if (isOpen() && pendingOutput() == 0) {
        m_latencyServed = false; // the next output waits again
        if (!m_hangupPending)
            onOutputDrained();
    }
}

void ModuleSimulator::onOutputDrained()
{
    for (const auto &module : m_modules)
        module->onOutputDrained();
}

void ModuleSimulator::advance(qint64 n)
{
    m_outPos += qsizetype(n);
    m_streamWritten += quint64(n);
    m_counters.bytesWritten += quint64(n);
    while (!m_pending.empty() && m_pending.front().end <= m_streamWritten) {
        SentRecord record = std::move(m_pending.front().record);
        m_pending.pop_front();
        switch (record.kind) {
        case SentRecord::Garbage:
            m_counters.garbageBytes += quint64(record.bytes.size());
            break;
        case SentRecord::Raw:
            m_counters.rawBytes += quint64(record.bytes.size());
            break;
        case SentRecord::Reply:
            ++m_counters.repliesSent;
            if (record.corrupted)
                ++m_counters.corruptedReplies;
            if (record.truncated)
                ++m_counters.truncatedReplies;
            if (record.hasDistance && m_opt.record)
                m_sentDistances.append(record.distanceMm);
            ++m_repliesForHangup;
            break;
        case SentRecord::Collision:
            ++m_counters.collisions;
            m_counters.repliesSent += quint64(record.collidedReplies);
            m_repliesForHangup += quint64(record.collidedReplies);
            break;
        }
        const SentRecord::Kind kind = record.kind;
        const QByteArray bytes = record.bytes;
        const QList<QByteArray> collided = record.collided;
        if (m_opt.record)
            m_records.append(std::move(record));
        if (kind == SentRecord::Reply || kind == SentRecord::Collision) {
            if (kind == SentRecord::Reply)
                emit replySent(bytes);
            else
                emit collisionSent(bytes, collided);
            if (m_opt.hangupAfter > 0 && m_repliesForHangup >= quint64(m_opt.hangupAfter)
                && !m_hangupPending && isOpen()) {
                m_hangupPending = true;
                m_hangupClock.start();
                m_hangupTimer.start(0);
            }
        }
    }
}

void ModuleSimulator::onPaceTimer()
{
    if (!isOpen())
        return;
    if (m_pty.clientHasUnread()) {
        // Not read yet; poll again, less often once it takes a while.
        ++m_pacePolls;
        m_paceTimer.start(m_pacePolls < 200 ? 1 : 10);
        return;
    }
    m_pacing = false;
    flush();
}

// The cable is pulled once the last counted reply has been read (or after a
// short wait if nobody reads).
void ModuleSimulator::checkHangup()
{
    if (!m_hangupPending || !isOpen())
        return;
    if (m_pty.clientHasUnread() && m_hangupClock.elapsed() < HANGUP_DRAIN_MS) {
        m_hangupTimer.start(2);
        return;
    }
    hangUp();
}
