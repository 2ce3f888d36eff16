// A recording: every reading of a series written to a CSV file as it
// arrives, in the export's format (header, columns, CR LF, quoting; the
// limits column when limits are set as the recording starts, each reading
// judged against the limits in force when it came), through a LineWriter:
// whole lines, handed to the system within a second, forced to the device
// every ten seconds and at the end, appended to what the file held. Not
// bounded by the series' ring: a recording just grows. Qt Core only; the
// window's recording and ldm-ctl's --output use it.
#ifndef SERIESRECORDER_H
#define SERIESRECORDER_H

#include "core/linewriter.h"
#include "core/measurementseries.h"
#include "core/tolerance.h"

#include <QObject>
#include <QString>

namespace ldm {

class SeriesRecorder : public QObject
{
    Q_OBJECT

public:
    explicit SeriesRecorder(QObject *parent = nullptr);
    ~SeriesRecorder() override;

    // Opens `path` for appending and writes the header; `limits` (when set)
    // adds the limits column and judges the readings from here on. Without
    // `header`, the rows go on under the file's last header (a recording
    // resumed with the same columns).
    bool start(const QString &path, const ToleranceLimits &limits, QString *error, bool header = true);
    // Writes what is left, forces it to the device and closes the file.
    // False when the device took nothing for LineWriter::STOP_WAIT_MS and the
    // file may lack its last lines (failureReason() says so).
    bool stop();
    bool isRecording() const { return writer.isOpen() && !writer.hasFailed(); }
    QString path() const { return writer.path(); }

    // The limits readings are judged against from now on (only written when
    // the file has the limits column).
    void setLimits(const ToleranceLimits &limits) { current = limits; }

    // One reading, as it arrives. Dropped once the recording has failed.
    void add(const Reading &reading);
    // Every reading the series holds, oldest first, from its reading number
    // `from` on (counted as MeasurementSeries::total() counts them): what a
    // recording started part-way through a series begins with. Call right
    // after start(), before add(); the lines are made on the writer's thread.
    void addHeld(const MeasurementSeries &series, quint64 from = 0);
    // Readings written (given to the writer) so far.
    quint64 readings() const { return count; }
    // Of those, the readings the system took whole, in the order given: the
    // file holds the first readingsWritten() of them (the held ones went out
    // first; readings added while they were written and taken before the
    // last of them are left out, so a resume may write those again but never
    // leaves a hole). Any thread.
    quint64 readingsWritten() const;
    // Whether the rows have the limits column.
    bool hasLimitColumn() const { return withLimits; }

    bool hasFailed() const { return writer.hasFailed(); }
    QString failureReason() const { return writer.failureReason(); }

signals:
    // Once, when a write failed: the system's reason. The recording has
    // stopped; what was written stays.
    void failed(const QString &reason);

private:
    LineWriter writer;
    IsoTimeFormatter times;
    ToleranceLimits current;
    bool withLimits = false;
    quint64 count = 0;
    quint64 headerLines = 0; // lines before the first row
    quint64 held = 0;        // readings given with addHeld()
    QByteArray line; // the latest row, reused
};

// Whether `path` can be recorded to: opened for appending (canAppendTo())
// and, when it holds anything, a table of this tool (its first line the
// header, startsWithHeader()); false with the reason when not. A recording
// is appended to a file of its own kind only.
bool canRecordTo(const QString &path, QString *error);

} // namespace ldm

#endif // SERIESRECORDER_H
