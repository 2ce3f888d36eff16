// Reading a table of readings back: a CSV file this tool wrote, an export or
// a recording (also one cut short by a crash or a power cut), or ldm-ctl's
// tables (measure at several addresses, the replies of monitor), into a
// MeasurementSeries. The header and every field are checked; the first bad
// line stops the reading with its number and why. A last line without its
// line end (the write the crash cut short) is skipped, with a note; so is a
// line cut short where the program was started again on the file: a bad
// line followed by a header, or the header glued to the cut line by a
// program that did not start on a fresh line. A file of several recordings
// (the header again where one was appended, elapsed_s from 0 again) is read
// as one series of as many recordings (MeasurementSeries::addRecording()):
// each later one after a break, its elapsed time moved on by the time
// between its first reading and the last one before it on the wall clock
// (at least 1 ms), so that the time runs forward. No
// input, however malformed, makes it crash or read out of bounds. Qt Core
// only; the window's Open measurements and `ldm-ctl stats` use it.
#ifndef SERIESREADER_H
#define SERIESREADER_H

#include "core/measurementseries.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>
#include <utility>

namespace ldm {

struct SeriesReadResult {
    bool ok = false;
    bool cancelled = false;
    qint64 errorLine = 0; // the first bad line, counted from 1 (0: none)
    QString error;        // why it is bad, or why the file could not be read
    quint64 readings = 0; // rows read into the series
    bool lastLineCut = false; // a last line without its line end was skipped
    qint64 cutLine = 0;       // its number
    // Every line cut short and skipped, in order: those before a header
    // where a recording was started again after a crash, and the last one.
    QVector<qint64> cutLines;
    bool hasLimitColumn = false; // the file judged its readings against limits
    quint64 outsideInFile = 0;   // rows the file says were outside them
    quint64 judgedInFile = 0;    // rows with a verdict ("in" or "out")
    int recordings = 0;          // recordings that hold a row

    // "Line 12: ..." or the reason alone when no line is to blame.
    QString message() const;
    // "Line N was cut short (the recording was interrupted) and is skipped.",
    // "Lines N, M and K were cut short (the recording was interrupted) and
    // are skipped." or empty.
    QString note() const;
};

// Takes the bytes of a file in pieces of any size, in order, and appends
// the readings of its rows to a series.
class SeriesReader
{
public:
    // Lines longer than this are no rows of this tool's tables.
    static constexpr int MAX_LINE_BYTES = 64 * 1024;

    explicit SeriesReader(MeasurementSeries *series);
    // Columns of a row: ldm-ctl's address, the export's, its reply columns
    // and the limits' verdict.
    static constexpr int MAX_COLUMNS = 1 + CSV_COLUMN_COUNT + 3 + 1;

    // Also hands every reading to `each` as it is read, with the address of
    // the module it came from (-1 when the table does not say): for figures
    // over every row of a file longer than the series keeps, and per module.
    // Only then is a table of several modules read (ldm-ctl measure at
    // several addresses, whose first column is the address): without `each`
    // its header is refused, as its modules' readings would mix in one series.
    void setEachReading(std::function<void(const Reading &, int address)> each) { eachReading = std::move(each); }

    // False once a line was bad (result() says which and why); what follows
    // is not read.
    bool feed(const char *data, qint64 size);
    bool feed(const QByteArray &data) { return feed(data.constData(), data.size()); }
    // The end of the input: the result.
    SeriesReadResult finish();

private:
    bool takeLine(const char *begin, const char *end);
    enum HeaderMatch { NoHeader, HeaderRead, HeaderRefused };
    HeaderMatch header(const char *begin, const char *end);
    bool row(const char *begin, const char *end);
    bool bad(const QString &why);

    MeasurementSeries *series;
    SeriesReadResult res;
    QByteArray carry; // the start of a line whose end has not come yet
    qint64 lineNumber = 0;
    int columns = 0; // of the header (0 before it)
    int layout = 0;  // the columns beside the export's
    // A header came after rows: the next row starts a recording.
    bool recordingPending = false;
    qint64 offsetMs = 0;      // of the recording read now
    qint64 lastElapsedMs = 0; // of the last row, as in the series
    qint64 lastWallMs = 0;
    bool failed = false;
    // A bad line, held until the next: a cut line when a header follows.
    qint64 heldLine = 0;
    QString heldWhy;
    std::function<void(const Reading &, int)> eachReading;
};

// The series in a file, read in pieces (`series` is cleared first).
// progress(bytesRead, fileSize) is called after each piece; it returns false
// to stop the reading (result: cancelled). Reads at most the bytes the file
// had when it was opened. `each` (when given) sees every reading read, as
// SeriesReader::setEachReading() says.
SeriesReadResult readSeriesFile(const QString &path, MeasurementSeries *series,
                                const std::function<bool(qint64, qint64)> &progress = {},
                                const std::function<void(const Reading &, int address)> &each = {});
// The same for bytes in memory.
SeriesReadResult readSeries(const QByteArray &data, MeasurementSeries *series);

// Whether the first bytes of a file (up to its first line end, or all of a
// file without one) start a table of this tool: its header, a BOM and a CR
// allowed, or the start of the header when `first` holds no line end (a
// recording cut short within its header).
bool startsWithHeader(const QByteArray &first);

} // namespace ldm

#endif // SERIESREADER_H
