#include "core/seriesrecorder.h"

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

bool SeriesRecorder::start(const QString &path, const ToleranceLimits &limits, QString *error)
{
    stop();
    current = limits;
    withLimits = limits.isSet();
    count = 0;
    if (!writer.open(path, error))
        return false;
    writer.write(csvHeaderUtf8(withLimits ? &current : nullptr));
    return true;
}

void SeriesRecorder::stop()
{
    writer.stop();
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

void SeriesRecorder::addHeld(const MeasurementSeries &series)
{
    if (!isRecording() || series.isEmpty())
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
    held->readings.reserve(size_t(series.size()));
    series.forEach(0, series.size(), [&](const Reading &r, int) { held->readings.push_back(r); });
    held->limits = current;
    held->withLimits = withLimits;
    count += held->readings.size();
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
