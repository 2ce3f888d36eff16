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
    m_singleTimer.setSingleShot(true);
    m_singleTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_singleTimer, &QTimer::timeout, this, &ModuleSimulator::onSingleDone);

    m_continuousTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_continuousTimer, &QTimer::timeout, this, &ModuleSimulator::onContinuousTick);

    m_pumpTimer.setSingleShot(true);
    connect(&m_pumpTimer, &QTimer::timeout, this, &ModuleSimulator::onContinuousTick);

    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        m_counters.ignoredBytes += quint64(m_frame.size());
        m_frame.clear();
    });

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
    m_address = m_opt.address & 0x7F;
    m_laserOn = m_opt.laserOn;
    m_offset = 0;
    m_target = m_opt.distanceMm;
    m_sequence.clear();
    m_sequencePos = 0;
    m_sequenceCycle = false;
    m_singles.clear();
    m_singleTimer.stop();
    stopContinuous();
    m_noiseRng.seed(derivedSeed(m_opt.seed, 1));
    m_faultRng.seed(derivedSeed(m_opt.seed, 2));
    m_chunkRng.seed(derivedSeed(m_opt.seed, 3));
    m_chunkLeft = 0;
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
    m_singles.clear();
    m_singleTimer.stop();
    stopContinuous();
    m_frameTimer.stop();
    m_paceTimer.stop();
    m_hangupTimer.stop();
    m_pty.close();
    m_out.clear();
    m_outPos = 0;
    m_streamQueued = m_streamWritten;
    m_pending.clear();
    m_pacing = false;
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
    // link goes first, so that nobody follows it to the closing one.
    if (replugs)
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

    // As after power-on; the address and the offset are stored in the module.
    m_laserOn = m_opt.laserOn;
    m_singles.clear();
    m_singleTimer.stop();
    stopContinuous();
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

void ModuleSimulator::setDistance(qint32 mm)
{
    m_target = mm;
}

void ModuleSimulator::setDistanceSequence(const QVector<qint32> &mm, bool cycle)
{
    m_sequence = mm;
    m_sequencePos = 0;
    m_sequenceCycle = cycle;
}

void ModuleSimulator::sendRaw(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    SentRecord record;
    record.kind = SentRecord::Raw;
    record.bytes = bytes;
    queue(record);
    flush();
}

void ModuleSimulator::sendStatus(quint16 code)
{
    answer(REG_STATUS, word(code));
}

void ModuleSimulator::sendReply(const QByteArray &frame)
{
    if (!frame.isEmpty())
        queueReply(frame);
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

// Requests are 0x55 / 0x58 on their own, or frames starting with 0xAA: a
// read (address byte with 0x80 set) is 5 bytes, a write 9. Anything else
// between frames is ignored.
void ModuleSimulator::feed(const char *data, qsizetype n)
{
    for (qsizetype i = 0; i < n && isOpen(); ++i) {
        const quint8 b = quint8(data[i]);
        if (m_frame.isEmpty()) {
            if (b == CMD_INIT) {
                ++m_counters.requests;
                emit requestReceived(QByteArray(1, char(b)));
                queueReply(QByteArray(1, char(m_address)));
            } else if (b == CMD_EXIT_CONTINUOUS) {
                ++m_counters.requests;
                emit requestReceived(QByteArray(1, char(b)));
                stopContinuous();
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
        if ((quint8(frame[1]) & 0x7F) == m_address) {
            sendStatus(STATUS_INVALID_FRAME);
            if (!isOpen())
                return;
        }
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
    if (!isOpen())
        return;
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

void ModuleSimulator::handleRead(quint16 reg)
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

void ModuleSimulator::handleWrite(quint16 reg, quint16 value)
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

int ModuleSimulator::scaled(int ms) const
{
    if (ms <= 0 || m_opt.timeScale <= 0)
        return 0;
    return int(std::lround(double(ms) * m_opt.timeScale));
}

int ModuleSimulator::measureMs(MeasureMode mode) const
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

int ModuleSimulator::intervalMs(MeasureMode mode) const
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
void ModuleSimulator::startMeasure(MeasureMode mode)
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

void ModuleSimulator::startNextSingle()
{
    if (!m_singles.isEmpty())
        m_singleTimer.start(measureMs(m_singles.first()));
}

void ModuleSimulator::onSingleDone()
{
    if (m_singles.isEmpty())
        return;
    m_singles.removeFirst();
    produceReading();
    startNextSingle();
}

void ModuleSimulator::startContinuous(MeasureMode mode)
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

void ModuleSimulator::stopContinuous()
{
    m_continuous = false;
    m_continuousTimer.stop();
    m_pumpTimer.stop();
}

// One continuous reading. While earlier output still waits to be written the
// reading is skipped, so a slow client sees a lower rate, not a growing backlog.
void ModuleSimulator::onContinuousTick()
{
    if (!m_continuous || !isOpen())
        return;
    if (pendingOutput() > 0 || m_hangupPending) {
        ++m_counters.skippedReadings;
        return; // a zero interval is resumed by onOutputDrained()
    }
    if (intervalMs(m_continuousMode) > 0) {
        produceReading();
        return;
    }
    // Zero interval: several readings per turn of the event loop, for as
    // long as the terminal takes them at once; onOutputDrained() schedules
    // the next turn.
    for (int i = 0; i < 64 && m_continuous && isOpen() && pendingOutput() == 0 && !m_hangupPending; ++i)
        produceReading();
}

void ModuleSimulator::onOutputDrained()
{
    if (m_continuous && intervalMs(m_continuousMode) == 0 && !m_pumpTimer.isActive())
        m_pumpTimer.start(0);
}

void ModuleSimulator::produceReading()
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

void ModuleSimulator::answer(quint16 reg, const QByteArray &payload)
{
    queueReply(buildReply(m_opt.header, m_address, reg, 0x0001, payload));
}

// ---- output ----------------------------------------------------------------------

void ModuleSimulator::queueReply(const QByteArray &frame, bool hasDistance, qint32 distance)
{
    if (!isOpen())
        return;
    const bool isFrame = frame.size() > 1;
    if (isFrame && m_opt.garbageProbability > 0
        && m_faultRng.generateDouble() < m_opt.garbageProbability) {
        const int count = 1 + int(m_faultRng.bounded(quint32(qMax(1, m_opt.garbageMax))));
        SentRecord garbage;
        garbage.kind = SentRecord::Garbage;
        garbage.bytes.reserve(count);
        while (garbage.bytes.size() < count) {
            const quint8 b = quint8(m_faultRng.bounded(256u));
            if (!m_opt.garbageHeaders && isFrameStart(b))
                continue;
            garbage.bytes.append(char(b));
        }
        queue(garbage);
    }
    SentRecord record;
    record.kind = SentRecord::Reply;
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
    queue(record);
    flush();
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
    if (isOpen() && pendingOutput() == 0 && !m_hangupPending)
        onOutputDrained();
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
        }
        const bool isReply = record.kind == SentRecord::Reply;
        const QByteArray bytes = record.bytes;
        if (m_opt.record)
            m_records.append(std::move(record));
        if (isReply) {
            emit replySent(bytes);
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
