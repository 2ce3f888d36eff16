#include "core/seriesreader.h"

#include <QFile>

#include <QStringList>

#include <cstring>
#include <tuple>

namespace ldm {

namespace {

const char HEADER[] = "time,elapsed_s,distance_m,signal_quality,status_code,status_text";
const char LIMITS_HEADER[] = "time,elapsed_s,distance_m,signal_quality,status_code,status_text,limits";

struct Field {
    const char *begin = nullptr;
    const char *end = nullptr;
    bool quoted = false;
    bool isEmpty() const { return begin == end && !quoted; }
    bool is(const char *text) const
    {
        const size_t n = std::strlen(text);
        return !quoted && size_t(end - begin) == n && std::memcmp(begin, text, n) == 0;
    }
};

// A field as it stands in the file, cut to a length a message can hold.
QString shown(const Field &f)
{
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
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// 2026-12-16T09:05:03.042+01:00 (or ...Z): ms since the epoch.
bool parseTime(const Field &f, qint64 *wallMs)
{
    const char *p = f.begin;
    const int n = int(f.end - f.begin);
    if (f.quoted || (n != 29 && n != 24))
        return false;
    int y, mo, d, h, mi, s, ms;
    if (!digits(p, 4, &y) || p[4] != '-' || !digits(p + 5, 2, &mo) || p[7] != '-' || !digits(p + 8, 2, &d)
        || p[10] != 'T' || !digits(p + 11, 2, &h) || p[13] != ':' || !digits(p + 14, 2, &mi) || p[16] != ':'
        || !digits(p + 17, 2, &s) || p[19] != '.' || !digits(p + 20, 3, &ms))
        return false;
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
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
        offsetMinutes = (oh * 60 + om) * (p[23] == '-' ? -1 : 1);
    }
    const qint64 days = daysFromCivil(y, mo, d);
    *wallMs = ((days * 24 + h) * 60 + mi) * 60000 + qint64(s) * 1000 + ms - qint64(offsetMinutes) * 60000;
    return true;
}

// A decimal with up to three decimals ("-12.345", "7", "0.5") in thousandths.
bool parseThousandths(const Field &f, qint64 lo, qint64 hi, qint64 *value)
{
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
        if (p != end || decimals == 0)
            return false;
    }
    for (; decimals < 3; ++decimals)
        v *= 10;
    if (negative)
        v = -v;
    if (v < lo || v > hi)
        return false;
    *value = qint64(v);
    return true;
}

bool parseQuality(const Field &f, quint16 *quality)
{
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
        const qint64 length = qint64(carry.size()) + ((lineEnd ? lineEnd : end) - p);
        if (length > MAX_LINE_BYTES) {
            ++lineNumber;
            return bad(QStringLiteral("longer than %1 bytes: not a table of readings").arg(MAX_LINE_BYTES));
        }
        if (!lineEnd) {
            carry.append(p, int(end - p));
            return true;
        }
        bool ok;
        if (carry.isEmpty()) {
            ok = takeLine(p, lineEnd);
        } else {
            carry.append(p, int(lineEnd - p));
            ok = takeLine(carry.constData(), carry.constData() + carry.size());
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
    if (header(begin, end)) {
        // A bad line just before it was cut short by a crash, and the
        // program was started again on the file: skipped like a cut last line.
        if (heldLine > 0)
            res.cutLines.append(heldLine);
        heldLine = 0;
        return true;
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
        if (n > 0 && n < sizeof LIMITS_HEADER - 1 && std::memcmp(begin, LIMITS_HEADER, n) == 0) {
            bad(QStringLiteral("the header is cut short: no readings"));
            return holdFailure();
        }
        return bad(QStringLiteral("not a table of readings: the first line is not the header \"%1\"")
                       .arg(QLatin1String(HEADER)));
    }
    if (!row(begin, end))
        return holdFailure();
    return true;
}

bool SeriesReader::header(const char *begin, const char *end)
{
    const size_t n = size_t(end - begin);
    for (const auto &[text, length, count] : {std::tuple(HEADER, sizeof HEADER - 1, 6),
                                              std::tuple(LIMITS_HEADER, sizeof LIMITS_HEADER - 1, 7)}) {
        if (n < length || std::memcmp(end - length, text, length) != 0)
            continue;
        // Glued to the end of a cut line (a program that appended without
        // starting on a fresh line): the cut part is skipped.
        if (n > length) {
            if (columns == 0)
                return false;
            res.cutLines.append(lineNumber);
        }
        columns = count;
        res.hasLimitColumn = res.hasLimitColumn || count == 7;
        return true;
    }
    return false;
}

bool SeriesReader::row(const char *begin, const char *end)
{
    if (begin == end)
        return bad(QStringLiteral("an empty line"));
    Field fields[7];
    int count = 0;
    const char *c = begin;
    for (;;) {
        if (count == columns)
            return bad(QStringLiteral("more fields than the %1 of the header").arg(columns));
        Field &f = fields[count++];
        if (c < end && *c == '"') {
            f.quoted = true;
            f.begin = ++c;
            for (;;) {
                if (c >= end)
                    return bad(QStringLiteral("a quoted field is not closed"));
                if (*c == '"') {
                    if (c + 1 < end && c[1] == '"') {
                        c += 2;
                        continue;
                    }
                    break;
                }
                ++c;
            }
            f.end = c++;
            if (c < end && *c != ',')
                return bad(QStringLiteral("text after the closing quote of field %1").arg(count));
        } else {
            f.begin = c;
            const char *comma = static_cast<const char *>(std::memchr(c, ',', size_t(end - c)));
            f.end = comma ? comma : end;
            if (std::memchr(f.begin, '"', size_t(f.end - f.begin)))
                return bad(QStringLiteral("a quote inside field %1, which is not quoted").arg(count));
            c = f.end;
        }
        if (c >= end)
            break;
        ++c; // the comma
    }
    if (count != columns)
        return bad(QStringLiteral("%1 fields where the header has %2").arg(count).arg(columns));

    Reading r;
    if (!parseTime(fields[0], &r.wallMs))
        return bad(QStringLiteral("time: \"%1\" is not a date and time like 2026-12-16T09:05:03.042+01:00")
                       .arg(shown(fields[0])));
    qint64 elapsed = 0;
    if (!parseThousandths(fields[1], 0, std::numeric_limits<qint64>::max(), &elapsed))
        return bad(QStringLiteral("elapsed_s: \"%1\" is not a number of seconds like 12.345").arg(shown(fields[1])));
    r.elapsedMs = elapsed;
    if (!parseCode(fields[4], &r.status))
        return bad(QStringLiteral("status_code: \"%1\" is not a code like 0x0000").arg(shown(fields[4])));
    if (fields[2].isEmpty()) {
        r.isStatus = true;
        if (!fields[3].isEmpty())
            return bad(QStringLiteral("signal_quality: \"%1\" in a status reply, which has none").arg(shown(fields[3])));
        if (columns == 7 && !fields[6].isEmpty())
            return bad(QStringLiteral("limits: \"%1\" for a status reply, which is never judged").arg(shown(fields[6])));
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
        if (columns == 7) {
            if (fields[6].is("out"))
                ++res.outsideInFile;
            else if (!fields[6].is("in"))
                return bad(QStringLiteral("limits: \"%1\" is not in or out").arg(shown(fields[6])));
        }
    }
    series->append(r);
    ++res.readings;
    if (eachReading)
        eachReading(r);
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
    if (line == HEADER || line == LIMITS_HEADER)
        return true;
    return lineEnd < 0 && QByteArray(LIMITS_HEADER).startsWith(line);
}

SeriesReadResult readSeries(const QByteArray &data, MeasurementSeries *series)
{
    series->clear();
    SeriesReader reader(series);
    reader.feed(data);
    return reader.finish();
}

SeriesReadResult readSeriesFile(const QString &path, MeasurementSeries *series,
                                const std::function<bool(qint64, qint64)> &progress,
                                const std::function<void(const Reading &)> &each)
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
