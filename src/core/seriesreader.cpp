#include "core/seriesreader.h"

#include "core/csvfields.h"
#include "core/tolerance.h"

#include <QFile>

#include <QStringList>

#include <cstring>

namespace ldm {

namespace {

using Field = CsvField;

// The columns around the export's: ldm-ctl's address first (measure at
// several addresses), its reply columns after them (monitor and the other
// reply commands), the limits' verdict last.
constexpr int AddressColumn = 1, ReplyColumns = 2, LimitColumn = 4;

struct Header {
    QByteArray text;
    int layout = 0;
    int columns = 0;
};

// Every header of a table of readings this tool writes.
const std::vector<Header> &headers()
{
    static const std::vector<Header> all = [] {
        std::vector<Header> list;
        for (int layout : {0, LimitColumn, AddressColumn, AddressColumn | LimitColumn, ReplyColumns,
                           ReplyColumns | LimitColumn}) {
            QStringList names = csvColumns();
            if (layout & AddressColumn)
                names.prepend(QLatin1String(CSV_ADDRESS_COLUMN));
            if (layout & ReplyColumns)
                for (const char *name : CSV_REPLY_COLUMNS)
                    names.append(QLatin1String(name));
            if (layout & LimitColumn)
                names.append(limitColumnName());
            list.push_back({names.join(QLatin1Char(',')).toUtf8(), layout, int(names.size())});
        }
        return list;
    }();
    return all;
}

// A field as it stands in the file, cut to a length a message can hold.
QString shown(const Field &f)
{
    // The limit counts bytes of UTF-8, not characters.
    const int n = int(f.end - f.begin);
    QString text = QString::fromUtf8(f.begin, qMin(n, 40));
    if (n > 40)
        text += QStringLiteral("...");
    return text;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// `n` decimal digits at `p`.
bool digits(const char *p, int n, int *value)
{
    // The caller must have made sure that n bytes exist at p. On failure *value stays untouched.
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (!isDigit(p[i]))
            return false;
        v = v * 10 + (p[i] - '0');
    }
    *value = v;
    return true;
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 y, int m, int d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of its year.
    y -= m <= 2;
    // An era is 400 years, which always have 146097 days. The 399 makes the division round down
    // for a negative year: January of year 0 becomes year -1, era -1.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    // Day of the March-based year, from 0. For 1970-01-01 (year 1969, era 4, yoe 369) doy is 306
    // and doe 135080; 4 * 146097 + 135080 = 719468, which the last line takes off to give day 0.
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// 2026-12-16T09:05:03.042+01:00 (or ...Z): ms since the epoch.
bool parseTime(const Field &f, qint64 *wallMs)
{
    const char *p = f.begin;
    const int n = int(f.end - f.begin);
    // 24 characters with Z, 29 with an offset such as +01:00. This check comes first because
    // everything below reads at fixed positions without looking at the end again.
    if (f.quoted || (n != 29 && n != 24))
        return false;
    int y, mo, d, h, mi, s, ms;
    if (!digits(p, 4, &y) || p[4] != '-' || !digits(p + 5, 2, &mo) || p[7] != '-' || !digits(p + 8, 2, &d)
        || p[10] != 'T' || !digits(p + 11, 2, &h) || p[13] != ':' || !digits(p + 14, 2, &mi) || p[16] != ':'
        || !digits(p + 17, 2, &s) || p[19] != '.' || !digits(p + 20, 3, &ms))
        return false;
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it is used as an index into monthDays. A leap second (60) is
    // refused.
    if (mo < 1 || mo > 12 || d < 1 || d > monthDays[mo - 1] + (mo == 2 && isLeap(y)) || h > 23 || mi > 59 || s > 59)
        return false;
    int offsetMinutes = 0;
    if (n == 24) {
        if (p[23] != 'Z')
            return false;
    } else {
        int oh, om;
        if ((p[23] != '+' && p[23] != '-') || !digits(p + 24, 2, &oh) || p[26] != ':' || !digits(p + 27, 2, &om)
            || oh > 23 || om > 59)
            return false;
        // Local time minus offset gives UTC, so the offset is subtracted below: 09:05 at +01:00 is
        // 08:05 UTC.
        offsetMinutes = (oh * 60 + om) * (p[23] == '-' ? -1 : 1);
    }
    const qint64 days = daysFromCivil(y, mo, d);
    *wallMs = ((days * 24 + h) * 60 + mi) * 60000 + qint64(s) * 1000 + ms - qint64(offsetMinutes) * 60000;
    return true;
}

// A decimal with up to three decimals ("-12.345", "7", "0.5") in thousandths.
bool parseThousandths(const Field &f, qint64 lo, qint64 hi, qint64 *value)
{
    // Works on integers only, so no decimal is rounded. "-12.345" collects 12345 and ends as
    // -12345; "0.5" collects 5 with one decimal and is padded to 500; "7" becomes 7000.
    const char *p = f.begin;
    const char *end = f.end;
    if (f.quoted || p == end)
        return false;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    if (p == end || !isDigit(*p))
        return false;
    // Never more than 19 integer digits: the sum stays within 128 bits.
    __int128 v = 0;
    // Leading zeros count towards the 19 as well.
    int intDigits = 0;
    for (; p != end && isDigit(*p); ++p) {
        if (++intDigits > 19)
            return false;
        v = v * 10 + (*p - '0');
    }
    int decimals = 0;
    if (p != end) {
        if (*p != '.')
            return false;
        ++p;
        for (; p != end && isDigit(*p); ++p) {
            if (++decimals > 3)
                return false;
            v = v * 10 + (*p - '0');
        }
        // Refuses "7." and anything left over after the decimals.
        if (p != end || decimals == 0)
            return false;
    }
    for (; decimals < 3; ++decimals)
        v *= 10;
    // The sign goes on before the range check, so that the lowest value of a signed range can be
    // reached: -2147483.648 gives exactly the minimum of a qint32.
    if (negative)
        v = -v;
    if (v < lo || v > hi)
        return false;
    *value = qint64(v);
    return true;
}

bool parseQuality(const Field &f, quint16 *quality)
{
    // Five digits at most keep v at or below 99999, so it cannot overflow before the check against
    // 65535.
    const int n = int(f.end - f.begin);
    if (f.quoted || n < 1 || n > 5)
        return false;
    int v = 0;
    for (const char *p = f.begin; p != f.end; ++p) {
        if (!isDigit(*p))
            return false;
        v = v * 10 + (*p - '0');
    }
    if (v > 0xFFFF)
        return false;
    *quality = quint16(v);
    return true;
}

bool parseCode(const Field &f, quint16 *code)
{
    // Exactly "0x" and four hex digits of either case, so the value always fits 16 bits: "0x00FF"
    // gives 255.
    if (f.quoted || f.end - f.begin != 6 || f.begin[0] != '0' || f.begin[1] != 'x')
        return false;
    unsigned v = 0;
    for (const char *p = f.begin + 2; p != f.end; ++p) {
        const char c = *p;
        const int digit = isDigit(c) ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        v = v * 16 + unsigned(digit);
    }
    *code = quint16(v);
    return true;
}

// 0x00 to 0x7E, as ldm-ctl writes a module's address.
bool parseAddressText(const char *p, const char *end, int *address)
{
    if (end - p != 4 || p[0] != '0' || p[1] != 'x')
        return false;
    int v = 0;
    for (p += 2; p != end; ++p) {
        const char c = *p;
        const int digit = isDigit(c) ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return false;
        v = v * 16 + digit;
    }
    if (v > ADDRESS_MAX)
        return false;
    *address = v;
    return true;
}

bool parseAddress(const Field &f, int *address)
{
    return !f.quoted && parseAddressText(f.begin, f.end, address);
}

// The module a reply's bytes ("0xAA 0x01 0x00 0x22 ...") come from: the
// second byte (a reply never sets the read flag there).
bool parseFrameAddress(const Field &f, int *address)
{
    if (f.quoted || f.end - f.begin < 9 || f.begin[4] != ' ')
        return false;
    return parseAddressText(f.begin + 5, f.begin + 9, address);
}

// Why a first line that is no header is no table: said precisely for
// ldm-ctl's other output formats.
QString notATable(const char *begin, const char *end)
{
    if (begin != end && *begin == '{')
        return QStringLiteral("not a table of readings but JSON lines (ldm-ctl --format json): only CSV tables "
                              "are read (--format csv)");
    Field time;
    time.begin = begin;
    time.end = end - begin > 31 ? begin + 29 : begin;
    qint64 ms = 0;
    if (time.end != begin && time.end[0] == ' ' && time.end[1] == ' ' && parseTime(time, &ms))
        return QStringLiteral("not a table of readings but text lines (ldm-ctl --format text): only CSV tables "
                              "are read (--format csv)");
    return QStringLiteral("not a table of readings: the first line is not the header \"%1\"")
        .arg(QString::fromUtf8(headers().front().text));
}

} // namespace

QString SeriesReadResult::message() const
{
    if (errorLine > 0)
        return QStringLiteral("Line %1: %2").arg(errorLine).arg(error);
    return error;
}

QString SeriesReadResult::note() const
{
    if (cutLines.isEmpty())
        return QString();
    if (cutLines.size() == 1)
        return QStringLiteral("Line %1 was cut short (the recording was interrupted) and is skipped.").arg(cutLines[0]);
    QStringList numbers;
    for (int i = 0; i + 1 < cutLines.size(); ++i)
        numbers.append(QString::number(cutLines[i]));
    return QStringLiteral("Lines %1 and %2 were cut short (the recording was interrupted) and are skipped.")
        .arg(numbers.join(QLatin1String(", ")))
        .arg(cutLines.constLast());
}

SeriesReader::SeriesReader(MeasurementSeries *series) : series(series)
{
}

// Blames the line in lineNumber, so that must already count the line at fault. Always returns
// false, which lets callers fail with "return bad(...)".
bool SeriesReader::bad(const QString &why)
{
    failed = true;
    res.ok = false;
    res.errorLine = lineNumber;
    res.error = why;
    return false;
}

bool SeriesReader::feed(const char *data, qint64 size)
{
    if (failed)
        return false;
    const char *p = data;
    const char *const end = data + size;
    while (p < end) {
        // The end of the line: the next line feed (no text this tool writes
        // holds one, so there is none inside a quoted field either).
        const char *lineEnd = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        // Measured before anything is appended, so carry never grows beyond MAX_LINE_BYTES even
        // when no line feed ever comes. A carriage return before the line feed counts too.
        const qint64 length = qint64(carry.size()) + ((lineEnd ? lineEnd : end) - p);
        if (length > MAX_LINE_BYTES) {
            // This line never reaches takeLine(), which does the counting otherwise.
            ++lineNumber;
            return bad(QStringLiteral("longer than %1 bytes: not a table of readings").arg(MAX_LINE_BYTES));
        }
        if (!lineEnd) {
            // Copied, because the caller may reuse its buffer for the next piece.
            carry.append(p, int(end - p));
            return true;
        }
        bool ok;
        // A line lying wholly inside the piece is parsed in place; only one that spans pieces is
        // put together in carry.
        if (carry.isEmpty()) {
            ok = takeLine(p, lineEnd);
        } else {
            carry.append(p, int(lineEnd - p));
            ok = takeLine(carry.constData(), carry.constData() + carry.size());
            // Cleared only after the parsing, since the fields point into it.
            carry.clear();
        }
        if (!ok)
            return false;
        p = lineEnd + 1;
    }
    return true;
}

SeriesReadResult SeriesReader::finish()
{
    if (failed)
        return res;
    if (heldLine > 0) {
        // A bad line with its line end and no header after it.
        lineNumber = heldLine;
        bad(heldWhy);
        return res;
    }
    if (!carry.isEmpty()) {
        // The write a crash cut short: skipped, whatever it holds.
        res.lastLineCut = true;
        res.cutLine = lineNumber + 1;
        res.cutLines.append(res.cutLine);
        carry.clear();
    }
    if (columns == 0) {
        lineNumber = res.lastLineCut ? res.cutLine : 1;
        res.lastLineCut = false;
        bad(lineNumber == 1 && res.cutLine == 0 ? QStringLiteral("the file is empty: no header")
                                                : QStringLiteral("the header is cut short: no readings"));
        return res;
    }
    res.ok = true;
    return res;
}

bool SeriesReader::takeLine(const char *begin, const char *end)
{
    ++lineNumber;
    if (end != begin && end[-1] == '\r')
        --end;
    if (lineNumber == 1 && end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0)
        begin += 3;
    // The header, first and again wherever a recording was appended to the file.
    switch (header(begin, end)) {
    case HeaderRefused:
        return false;
    case HeaderRead:
        // A bad line just before it was cut short by a crash, and the
        // program was started again on the file: skipped like a cut last line.
        if (heldLine > 0)
            res.cutLines.append(heldLine);
        heldLine = 0;
        return true;
    case NoHeader:
        break;
    }
    if (heldLine > 0) {
        // A bad line, and no header after it: the file is bad there.
        const qint64 at = lineNumber;
        lineNumber = heldLine;
        bad(heldWhy);
        lineNumber = at;
        return false;
    }
    // A line cut short before the program started again on the file: a
    // table of readings from the second line on, or (a cut header) from the
    // next header.
    const auto holdFailure = [this] {
        heldLine = res.errorLine;
        heldWhy = res.error;
        res.errorLine = 0;
        res.error.clear();
        failed = false;
        return true;
    };
    if (columns == 0) {
        const size_t n = size_t(end - begin);
        for (const Header &h : headers()) {
            if (n > 0 && n < size_t(h.text.size()) && std::memcmp(begin, h.text.constData(), n) == 0) {
                bad(QStringLiteral("the header is cut short: no readings"));
                return holdFailure();
            }
        }
        return bad(notATable(begin, end));
    }
    if (!row(begin, end))
        return holdFailure();
    return true;
}

SeriesReader::HeaderMatch SeriesReader::header(const char *begin, const char *end)
{
    const size_t n = size_t(end - begin);
    // The whole line first: one header may end as another does (the address
    // column before the export's).
    for (const bool glued : {false, true}) {
        for (const Header &h : headers()) {
            const size_t length = size_t(h.text.size());
            if (glued ? n <= length : n != length)
                continue;
            if (std::memcmp(end - length, h.text.constData(), length) != 0)
                continue;
            // Glued to the end of a cut line (a program that appended without
            // starting on a fresh line): the cut part is skipped.
            if (glued) {
                if (columns == 0)
                    return NoHeader;
                res.cutLines.append(lineNumber);
            }
            if ((h.layout & AddressColumn) && !eachReading) {
                bad(QStringLiteral("a table of several modules (its first column is address): "
                                   "ldm-ctl stats reads it, module by module"));
                return HeaderRefused;
            }
            columns = h.columns;
            layout = h.layout;
            if (layout & LimitColumn)
                res.hasLimitColumn = true;
            recordingPending = res.readings > 0;
            return HeaderRead;
        }
    }
    return NoHeader;
}

bool SeriesReader::row(const char *begin, const char *end)
{
    if (begin == end)
        return bad(QStringLiteral("an empty line"));
    Field all[MAX_COLUMNS];
    const CsvSplit split = splitCsvLine(begin, end, all, columns);
    switch (split.problem) {
    case CsvSplit::None: break;
    case CsvSplit::TooMany: return bad(QStringLiteral("more fields than the %1 of the header").arg(columns));
    case CsvSplit::NotClosed: return bad(QStringLiteral("a quoted field is not closed"));
    case CsvSplit::AfterQuote:
        return bad(QStringLiteral("text after the closing quote of field %1").arg(split.count));
    case CsvSplit::QuoteInside:
        return bad(QStringLiteral("a quote inside field %1, which is not quoted").arg(split.count));
    }
    if (split.count != columns)
        return bad(QStringLiteral("%1 fields where the header has %2").arg(split.count).arg(columns));

    int address = -1;
    if ((layout & AddressColumn) && !parseAddress(all[0], &address))
        return bad(QStringLiteral("address: \"%1\" is not a module's address like 0x01").arg(shown(all[0])));
    // The export's columns, after the address if there is one.
    const Field *fields = all + ((layout & AddressColumn) ? 1 : 0);
    const Field *verdict = (layout & LimitColumn) ? &all[columns - 1] : nullptr;

    Reading r;
    if (!parseTime(fields[0], &r.wallMs))
        return bad(QStringLiteral("time: \"%1\" is not a date and time like 2026-12-16T09:05:03.042+01:00")
                       .arg(shown(fields[0])));
    qint64 elapsed = 0;
    if (!parseThousandths(fields[1], 0, std::numeric_limits<qint64>::max(), &elapsed))
        return bad(QStringLiteral("elapsed_s: \"%1\" is not a number of seconds like 12.345").arg(shown(fields[1])));
    r.elapsedMs = elapsed;
    if (layout & ReplyColumns) {
        // A reply that is no reading (a version, an address, a frame) leaves
        // the reading's columns empty and is no row of the series.
        if (fields[4].isEmpty()) {
            if (!fields[2].isEmpty() || !fields[3].isEmpty() || !fields[5].isEmpty())
                return bad(QStringLiteral("status_code: empty in a row with a reading"));
            return true;
        }
        if (!parseFrameAddress(fields[8], &address))
            return bad(QStringLiteral("frame: \"%1\" is not a reply's bytes like 0xAA 0x00 ...").arg(shown(fields[8])));
    }
    if (res.readings > 0 && recordingPending) {
        // A later recording: its first reading as far after the last one
        // before it as the wall clock says (a clock set back counts 1 ms).
        const qint64 gap = qMax(qint64(1), r.wallMs - lastWallMs); // wall times differ by far less than 2^63 ms
        const __int128 offset = __int128(lastElapsedMs) + gap - elapsed;
        if (offset > std::numeric_limits<qint64>::max() || offset < std::numeric_limits<qint64>::min())
            return bad(QStringLiteral("elapsed_s: \"%1\" is too far from the recording before to follow it")
                           .arg(shown(fields[1])));
        offsetMs = qint64(offset);
    }
    const __int128 onAxis = __int128(elapsed) + offsetMs;
    if (onAxis > std::numeric_limits<qint64>::max() || onAxis < std::numeric_limits<qint64>::min())
        return bad(QStringLiteral("elapsed_s: \"%1\" is too far from the recording before to follow it")
                       .arg(shown(fields[1])));
    r.elapsedMs = qint64(onAxis);
    if (!parseCode(fields[4], &r.status))
        return bad(QStringLiteral("status_code: \"%1\" is not a code like 0x0000").arg(shown(fields[4])));
    if (fields[2].isEmpty()) {
        r.isStatus = true;
        if (!fields[3].isEmpty())
            return bad(QStringLiteral("signal_quality: \"%1\" in a status reply, which has none").arg(shown(fields[3])));
        if (verdict && !verdict->isEmpty())
            return bad(QStringLiteral("limits: \"%1\" for a status reply, which is never judged").arg(shown(*verdict)));
    } else {
        qint64 mm = 0;
        if (!parseThousandths(fields[2], std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), &mm))
            return bad(QStringLiteral("distance_m: \"%1\" is not a distance in metres like 1.234").arg(shown(fields[2])));
        r.distanceMm = qint32(mm);
        if (!parseQuality(fields[3], &r.quality))
            return bad(QStringLiteral("signal_quality: \"%1\" is not a whole number from 0 to 65535")
                           .arg(shown(fields[3])));
        if (r.status != 0)
            return bad(QStringLiteral("status_code: %1 in a distance reply").arg(shown(fields[4])));
        r.status = 0;
        if (!fields[5].isEmpty())
            return bad(QStringLiteral("status_text: \"%1\" in a distance reply").arg(shown(fields[5])));
        if (verdict) {
            if (verdict->is("out"))
                ++res.outsideInFile;
            else if (!verdict->is("in"))
                return bad(QStringLiteral("limits: \"%1\" is not in or out").arg(shown(*verdict)));
            ++res.judgedInFile;
        }
    }
    // Counted with the row that is read: a bad one may yet be skipped as a
    // cut line.
    if (res.readings == 0) {
        res.recordings = 1;
    } else if (recordingPending) {
        series->addRecording(r.elapsedMs, offsetMs);
        ++res.recordings;
    }
    recordingPending = false;
    lastElapsedMs = r.elapsedMs;
    lastWallMs = r.wallMs;
    series->append(r);
    ++res.readings;
    if (eachReading)
        eachReading(r, address);
    return true;
}

bool startsWithHeader(const QByteArray &first)
{
    const int lineEnd = first.indexOf('\n');
    QByteArray line = lineEnd < 0 ? first : first.left(lineEnd);
    if (line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    if (line.endsWith('\r'))
        line.chop(1);
    // A recording's header, plain or with the limits' column (the first two
    // of headers()), or the start of one cut short.
    for (int i = 0; i < 2; ++i) {
        const QByteArray &text = headers()[size_t(i)].text;
        if (line == text || (lineEnd < 0 && text.startsWith(line)))
            return true;
    }
    return false;
}

SeriesReadResult readSeries(const QByteArray &data, MeasurementSeries *series)
{
    series->clear();
    SeriesReader reader(series);
    // The return value can be ignored: finish() reports a failed line as well.
    reader.feed(data);
    return reader.finish();
}

SeriesReadResult readSeriesFile(const QString &path, MeasurementSeries *series,
                                const std::function<bool(qint64, qint64)> &progress,
                                const std::function<void(const Reading &, int)> &each)
{
    series->clear();
    SeriesReadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    const qint64 size = file.size();
    SeriesReader reader(series);
    reader.setEachReading(each);
    constexpr qint64 pieceSize = 4 << 20;
    QByteArray piece(int(pieceSize), Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const qint64 got = file.read(piece.data(), qMin(pieceSize, size - done));
        if (got < 0) {
            result.error = file.errorString();
            return result;
        }
        if (got == 0)
            break;
        done += got;
        if (!reader.feed(piece.constData(), got))
            break;
        if (progress && !progress(done, size)) {
            result.cancelled = true;
            result.error = QStringLiteral("cancelled");
            return result;
        }
    }
    return reader.finish();
}

} // namespace ldm
