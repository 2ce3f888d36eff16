#include "core/seriesrecorder.h"

#include "core/seriesreader.h"

#include <QFile>
#include <QFileInfo>

#include <memory>
#include <vector>

namespace ldm {

SeriesRecorder::SeriesRecorder(QObject *parent) : QObject(parent)
{
    connect(&writer, &LineWriter::writeFailed, this, &SeriesRecorder::failed);
}

SeriesRecorder::~SeriesRecorder()
{
    stop();
}

bool canRecordTo(const QString &path, QString *error)
{
    if (!canAppendTo(path, error))
        return false;
    // A device or a pipe is not read: only a file on disk has a first line.
    if (!QFileInfo(path).isFile())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray first = file.read(SeriesReader::MAX_LINE_BYTES);
    if (first.isEmpty() || startsWithHeader(first))
        return true;
    if (error)
        *error = QStringLiteral("not a recording: its first line is not the header \"time,elapsed_s,...\", and only "
                                "a recording is appended to");
    return false;
}

bool SeriesRecorder::start(const QString &path, const ToleranceLimits &limits, QString *error, bool header)
{
    stop();
    current = limits;
    withLimits = limits.isSet();
    count = 0;
    held = 0;
    headerLines = header ? 1 : 0;
    if (!canRecordTo(path, error) || !writer.open(path, error))
        return false;
    if (header)
        writer.write(csvHeaderUtf8(withLimits ? &current : nullptr));
    return true;
}

bool SeriesRecorder::stop()
{
    return writer.stop();
}

quint64 SeriesRecorder::readingsWritten() const
{
    // The header goes out with the held readings when there are any.
    const quint64 first = writer.firstLinesWritten();
    if (held > 0 && first < headerLines + held)
        return first > headerLines ? first - headerLines : 0;
    const quint64 lines = writer.linesWritten();
    return lines > headerLines ? qMin(count, lines - headerLines) : 0;
}

void SeriesRecorder::add(const Reading &reading)
{
    if (!isRecording())
        return;
    line.resize(0);
    appendCsvRow(line, reading, times, withLimits ? &current : nullptr);
    if (writer.write(line))
        ++count;
}

void SeriesRecorder::addHeld(const MeasurementSeries &series, quint64 from)
{
    const quint64 oldest = series.total() - quint64(series.size());
    const int skip = from > oldest ? int(qMin(from - oldest, quint64(series.size()))) : 0;
    if (!isRecording() || series.size() == skip)
        return;
    // A full ring is 2 000 000 lines, over 100 MB of text: the readings are
    // copied (32 bytes each) and made into lines on the writer's thread, a
    // chunk at a time, so the caller neither waits for the disk nor holds
    // the text.
    struct Held {
        std::vector<Reading> readings;
        size_t next = 0;
        IsoTimeFormatter times;
        ToleranceLimits limits;
        bool withLimits = false;
    };
    auto held = std::make_shared<Held>();
    held->readings.reserve(size_t(series.size() - skip));
    series.forEach(skip, series.size(), [&](const Reading &r, int) { held->readings.push_back(r); });
    held->limits = current;
    held->withLimits = withLimits;
    count += held->readings.size();
    this->held = held->readings.size();
    writer.writeFirst([held](QByteArray &chunk) {
        constexpr int chunkSize = 1 << 18;
        Held &h = *held;
        while (h.next < h.readings.size() && chunk.size() < chunkSize)
            appendCsvRow(chunk, h.readings[h.next++], h.times, h.withLimits ? &h.limits : nullptr);
        if (h.next < h.readings.size())
            return true;
        std::vector<Reading>().swap(h.readings);
        return false;
    });
}

} // namespace ldm
