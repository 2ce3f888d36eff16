/*
 * Formats readings, module replies, statistics and calibration passes as text, CSV or JSON, and
 * delivers the bytes to a descriptor or a file writer. Printer's formatting methods append UTF-8
 * to the shared buffer `out`; reading() and reply() flush it once it passes 65536 bytes, and what
 * remains waits for flush() or finishOutput(). Limits and the address column decide the column
 * lists, so both must be set before a header is written, or header and rows disagree. JSON lines
 * for readings and replies are made from the CSV row, which keeps the two formats alike. A failed
 * write sets `outBroken` for good, later output is dropped, and failureStatus() turns the failure
 * into an exit status.
 */
#include "ctloutput.h"

#include "core/csvfields.h"
#include "core/linewriter.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <unistd.h>

using namespace ldm;

namespace ldmctl {

namespace {

// Keeps the low byte only, always as two digits: 5 gives "0x05", 0x180 gives "0x80".
QString hex2(int value)
{
    return QString::asprintf("0x%02X", unsigned(value) & 0xFFu);
}

// Reads bytes 6 and 7, high byte first, as a signed number: FF FE gives -2. The caller must have
// checked the frame's length. The quint8 casts keep a byte of 0x80 or more from being
// sign-extended into the high byte.
qint16 payloadWord(const QByteArray &frame)
{
    return qint16((quint8(frame.at(6)) << 8) | quint8(frame.at(7)));
}

// 1234 ms gives "1.234". The 'f' format uses a point in every locale, so the result is also a
// valid JSON number.
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 3);
}

// One "key":value member; `value` is JSON already.
void member(QString &line, const char *key, const QString &value)
{
    // A size of 1 means the line holds only its opening brace, so the first member gets no comma.
    // Callers must therefore start the line with "{".
    if (line.size() > 1)
        line += QLatin1Char(',');
    line += QLatin1Char('"') + QLatin1String(key) + QLatin1String("\":") + value;
}

const QString null = QStringLiteral("null");

// Columns whose fields are numbers, written bare in JSON.
bool isNumberColumn(const QString &name)
{
    // A field of these columns goes into JSON without quotes or escaping, so it must be a valid
    // number. An address such as "0x05" is not one and stays a string.
    return name == QLatin1String("elapsed_s") || name == QLatin1String("distance_m")
        || name == QLatin1String("signal_quality");
}

// A CSV line (without its line end) as one JSON object: the columns'
// `names` in order, each with its field, null where the field is empty. So
// a JSON line has every column of the CSV table, with the same values.
QString jsonObject(const QStringList &names, const QByteArray &row)
{
    const QStringList fields = csvFieldTexts(row);
    // The assertion is gone in release builds; there, value(i) below gives an empty text for a
    // missing field, which becomes null, and surplus fields are ignored.
    Q_ASSERT(fields.size() == names.size());
    QString line = QStringLiteral("{");
    for (int i = 0; i < names.size(); ++i) {
        const QString field = fields.value(i);
        const QString value = field.isEmpty() ? null : isNumberColumn(names.at(i)) ? field : jsonString(field);
        if (line.size() > 1)
            line += QLatin1Char(',');
        line += jsonString(names.at(i)) + QLatin1Char(':') + value;
    }
    return line + QLatin1Char('}');
}

// The distance in metres, `between`, the signal quality, `end`.
void appendDistance(QByteArray &out, const Reading &r, const char *between, const char *end)
{
    appendThousandths(out, r.distanceMm);
    out += between;
    appendDecimal(out, r.quality);
    out += end;
}

} // namespace

// Names the reply for the kind column and the text line. An address answer is decided first,
// whatever the parsed kind says. Reply::None leaves the switch to be told apart by its register,
// and what matches neither register is a plain "frame".
QString replyKind(const ReplyRecord &r)
{
    if (r.addressAnswer)
        return QStringLiteral("address");
    switch (r.reply.kind) {
    case Reply::Status: return QStringLiteral("status");
    case Reply::Address: return QStringLiteral("address");
    case Reply::Version: return QStringLiteral("version");
    case Reply::SerialNumber: return QStringLiteral("serial_number");
    case Reply::Distance: return QStringLiteral("distance");
    case Reply::None: break;
    }
    if (r.reply.reg == REG_OFFSET)
        return QStringLiteral("offset");
    if (r.reply.reg == REG_LASER)
        return QStringLiteral("laser");
    return QStringLiteral("frame");
}

// Gives the reply's own value as text, in the same order of tests as replyKind(). An empty result
// means there is none to show and ends up as an empty CSV field or as null in JSON.
QString replyValue(const ReplyRecord &r)
{
    // An address answer has its address in the first byte, so the frame must not be empty here.
    if (r.addressAnswer)
        return hex2(quint8(r.frame.at(0)));
    switch (r.reply.kind) {
    case Reply::Address: return hex2(r.reply.address);
    case Reply::Version:
    case Reply::SerialNumber: return QStringLiteral("0x") + r.reply.digits;
    case Reply::Status:
    // These two have no value of their own: their figures fill the reading's columns of the row.
    case Reply::Distance: return QString();
    case Reply::None: break;
    }
    // Console-only replies carry the value written in bytes 6-7.
    if (r.frame.size() >= 9 && r.reply.reg == REG_OFFSET)
        return QString::number(payloadWord(r.frame));
    // Any word but zero counts as on. The length test comes first because payloadWord() indexes
    // bytes 6 and 7 unchecked in release builds.
    if (r.frame.size() >= 9 && r.reply.reg == REG_LASER)
        return payloadWord(r.frame) != 0 ? QStringLiteral("on") : QStringLiteral("off");
    return QString();
}

// Treats every kind except Status as a distance, so callers must sort out other replies first, as
// reply() does with isDistance and isStatus.
Reading readingOf(const ReplyRecord &r)
{
    Reading reading;
    reading.wallMs = r.wallMs;
    reading.elapsedMs = r.elapsedMs;
    if (r.reply.kind == Reply::Status) {
        reading.isStatus = true;
        reading.status = quint16(r.reply.code);
    } else {
        reading.distanceMm = r.reply.distanceMm;
        reading.quality = r.reply.quality;
    }
    return reading;
}

QString jsonString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    // Goes through UTF-16 units. Characters beyond ASCII, surrogate pairs included, are copied as
    // they are and become UTF-8 when the line is encoded.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QString::asprintf("\\u%04x", unsigned(c.unicode()));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

Printer::Printer(Format format, int outFd, int errFd) : fmt(format), outFd(outFd), errFd(errFd)
{
    out.reserve(1 << 16);
    // Run with the default limits to fill the column lists, so that headers and JSON rows work
    // even if no limits are ever set.
    setLimits(lim);
}

// Builds both column lists anew from csvColumns(), so repeated calls never add a column twice. The
// order here must match the order in which rows are put together.
void Printer::setLimits(const ToleranceLimits &limits)
{
    lim = limits;
    readingColumns = csvColumns();
    replyColumns = readingColumns;
    for (const char *name : CSV_REPLY_COLUMNS)
        replyColumns.append(QLatin1String(name));
    // The verdict column comes last in both lists, because reply() appends the verdict at the end
    // of its row.
    if (lim.isSet()) {
        readingColumns.append(limitColumnName());
        replyColumns.append(limitColumnName());
    }
    // Only the reading columns get the address: reply() writes rows without one.
    if (addressColumn)
        readingColumns.prepend(QLatin1String(CSV_ADDRESS_COLUMN));
}

void Printer::setAddressColumn(bool on)
{
    addressColumn = on;
    // The limits are unchanged; the call is made for its rebuilding of the column lists.
    setLimits(lim);
}

void Printer::reading(const Reading &r, int address)
{
    // Without the address column the address is dropped and the line is that of a single module.
    if (!addressColumn) {
        reading(r);
        return;
    }
    const QString a = hex2(address);
    switch (fmt) {
    case Format::Csv:
        out += a.toLatin1();
        out += ',';
        // The limits are handed over under the same test by which setLimits() adds their column,
        // so row and header keep the same number of fields.
        appendCsvRow(out, r, times, lim.isSet() ? &lim : nullptr);
        break;
    case Format::Text:
        out += (a + QLatin1String("  ")).toUtf8();
        // The text line of a single module follows the prefix as it is.
        addressColumn = false;
        // This overload completes the line after the prefix and makes the flush check itself,
        // hence the return instead of a break.
        reading(r);
        addressColumn = true;
        return;
    case Format::Json:
        // The address is put in front of the row because readingColumns starts with the address
        // column; jsonObject() pairs names and fields by position alone.
        out += (jsonObject(readingColumns, a.toLatin1() + ',' + readingRow(r)) + QLatin1Char('\n')).toUtf8();
        break;
    }
    if (out.size() > (1 << 16))
        flush();
}

// Writes one module of a list. A version or serial number that is empty shows as "-" in text, an
// empty field in CSV and null in JSON.
void Printer::moduleRow(int address, const QString &version, const QString &serialNumber)
{
    const QString a = hex2(address);
    const QString dash = QStringLiteral("-");
    switch (fmt) {
    case Format::Text:
        out += QStringLiteral("address %1  version %2  serial_number %3\n")
                   .arg(a, version.isEmpty() ? dash : version, serialNumber.isEmpty() ? dash : serialNumber)
                   .toUtf8();
        break;
    case Format::Csv:
        // The header goes out with the first row, so a list without modules has no header either.
        if (!moduleHeaderDone)
            out += QByteArrayLiteral("address,version,serial_number\r\n");
        out += QStringLiteral("%1,%2,%3\r\n").arg(a, version, serialNumber).toUtf8();
        break;
    case Format::Json: {
        QString line = QStringLiteral("{");
        member(line, "address", jsonString(a));
        member(line, "version", version.isEmpty() ? null : jsonString(version));
        member(line, "serial_number", serialNumber.isEmpty() ? null : jsonString(serialNumber));
        out += (line + QLatin1String("}\n")).toUtf8();
        break;
    }
    }
    moduleHeaderDone = true;
}

QString Printer::time(qint64 wallMs)
{
    return times.format(wallMs);
}

// Does nothing for text and JSON, whose lines name their own values.
void Printer::readingsHeader()
{
    if (fmt == Format::Csv)
        out += (readingColumns.join(QLatin1Char(',')) + QLatin1String("\r\n")).toUtf8();
}

void Printer::repliesHeader()
{
    if (fmt == Format::Csv)
        out += (replyColumns.join(QLatin1Char(',')) + QLatin1String("\r\n")).toUtf8();
}

QByteArray Printer::readingRow(const Reading &r)
{
    QByteArray row;
    // The last argument, false, leaves off the line end, which would otherwise become part of the
    // last JSON field.
    appendCsvRow(row, r, times, lim.isSet() ? &lim : nullptr, false);
    return row;
}

// Writes a reading without an address. With the address column on, CSV and JSON readings must take
// the overload with an address, since readingColumns then has one name more than the row made here
// has fields.
void Printer::reading(const Reading &r)
{
    // Rows and distances' text lines, the bulk of a stream, are written
    // straight into `out` as UTF-8; JSON takes the general way through
    // QString.
    const bool judged = lim.isSet();
    const bool outside = lim.isOutside(r);
    switch (fmt) {
    case Format::Csv:
        appendCsvRow(out, r, times, judged ? &lim : nullptr);
        break;
    case Format::Text:
        // In text a status line carries no in or out mark, even with limits set.
        if (r.isStatus) {
            out += (time(r.wallMs) + QLatin1String("  ") + statusLine(r.status) + QLatin1Char('\n')).toUtf8();
        } else {
            times.appendUtf8(out, r.wallMs);
            out += "  ";
            // The ending holds the verdict: a bare line end without limits, otherwise OUT or in. A
            // reading of quality 87 inside the limits ends in "SQ 87  in".
            appendDistance(out, r, " m  SQ ", !judged ? "\n" : outside ? "  OUT\n" : "  in\n");
        }
        break;
    case Format::Json:
        out += (jsonObject(readingColumns, readingRow(r)) + QLatin1Char('\n')).toUtf8();
        break;
    }
    if (out.size() > (1 << 16))
        flush();
}

void Printer::reply(const ReplyRecord &r)
{
    const QString kind = replyKind(r);
    const QString value = replyValue(r);
    const QString frame = bytesToHex(r.frame);
    const bool isDistance = r.reply.kind == Reply::Distance;
    const bool isStatus = r.reply.kind == Reply::Status;
    const bool judged = lim.isSet();
    // Stays empty for replies that are neither distance nor status; the column is still written,
    // so the field count holds.
    const QString verdict = judged && (isDistance || isStatus) ? limitVerdict(readingOf(r), lim) : QString();

    switch (fmt) {
    case Format::Text: {
        QString line = time(r.wallMs) + QLatin1String("  <- ") + frame;
        if (r.addressAnswer) {
            line += QLatin1String(" [ADDRESS]");
        } else {
            line += QStringLiteral(" [LENGTH=%1]").arg(r.frame.size());
            if (isStatus)
                line += QLatin1String("  ") + statusLine(r.reply.code);
            else if (isDistance)
                line += QLatin1String("  ") + distanceText(r.reply.distanceMm) + QLatin1String(" m  SQ ")
                    + QString::number(r.reply.quality)
                    + (!judged ? QString() : verdict == QLatin1String("out") ? QStringLiteral("  OUT")
                                                                             : QStringLiteral("  in"));
            else if (kind != QLatin1String("frame"))
                line += QLatin1String("  ") + kind + QLatin1Char(' ') + value;
        }
        out += (line + QLatin1Char('\n')).toUtf8();
        break;
    }
    case Format::Csv:
    case Format::Json: {
        // The reading's columns, empty for other replies, then the reply's own.
        QString row;
        if (isDistance || isStatus) {
            row = csvRow(readingOf(r), times);
            row.chop(2); // CRLF
        } else {
            // Five commas make six fields: time, elapsed time and four empty ones. That must equal
            // the number of columns from csvColumns(), or kind, value and frame would slide under
            // the wrong names.
            row = time(r.wallMs) + QLatin1Char(',') + seconds(r.elapsedMs) + QLatin1String(",,,,");
        }
        // The order is that of CSV_REPLY_COLUMNS. The frame is the last of the reply's own fields,
        // and the verdict, if any, follows it.
        row += QLatin1Char(',') + kind + QLatin1Char(',') + csvField(value) + QLatin1Char(',') + frame;
        if (judged)
            row += QLatin1Char(',') + verdict;
        // Both formats share the row; JSON splits it again by replyColumns.
        if (fmt == Format::Csv)
            out += (row + QLatin1String("\r\n")).toUtf8();
        else
            out += (jsonObject(replyColumns, row.toUtf8()) + QLatin1Char('\n')).toUtf8();
        break;
    }
    }
    if (out.size() > (1 << 16))
        flush();
}

// Writes the identity of one module. The CSV header is part of each call, so a second call would
// repeat it, and empty texts are left empty, unlike in moduleRow().
void Printer::identity(int address, const QString &version, const QString &serialNumber)
{
    const QString a = hex2(address);
    switch (fmt) {
    case Format::Text:
        out += QStringLiteral("address %1\nversion %2\nserial_number %3\n").arg(a, version, serialNumber).toUtf8();
        break;
    case Format::Csv:
        out += QStringLiteral("address,version,serial_number\r\n%1,%2,%3\r\n").arg(a, version, serialNumber).toUtf8();
        break;
    case Format::Json: {
        QString line = QStringLiteral("{");
        member(line, "address", jsonString(a));
        member(line, "version", jsonString(version));
        member(line, "serial_number", jsonString(serialNumber));
        out += (line + QLatin1String("}\n")).toUtf8();
        break;
    }
    }
}

// Writes the summary of a run; a negative address means that it is not for one particular module.
// JSON puts it in the stream as an object under "stats", text appends lines, and CSV sends those
// lines to errFd to keep the table intact.
void Printer::stats(const Statistics &s, quint64 damagedFrames, quint64 retries, const LimitTally &tally,
                    int address)
{
    const bool perAddress = address >= 0;
    const bool judged = lim.isSet();
    const QString share = QString::number(tally.share(), 'f', 4);
    // `count` holds the distances and `readings` the statuses too: 100 readings with 97 distances
    // make 3 statuses. The subtraction is unsigned, so count must not exceed readings.
    const quint64 statuses = s.readings - s.count;
    // Without a distance, mean, deviation and extremes mean nothing and are shown as "-" or null.
    const bool any = s.count > 0;
    // Millimetres to metres with four decimals, one more than whole millimetres need: a mean of
    // 1234.56 mm gives "1.2346".
    const QString mean = any ? QString::number(s.mean / 1000.0, 'f', 4) : QString();
    const QString stddev = any ? QString::number(s.stddev / 1000.0, 'f', 4) : QString();
    const QString min = any ? distanceText(s.min) : QString();
    const QString max = any ? distanceText(s.max) : QString();

    if (fmt == Format::Json) {
        QString line = QStringLiteral("{");
        if (perAddress)
            member(line, "address", jsonString(hex2(address)));
        member(line, "count", QString::number(s.count));
        member(line, "mean_m", any ? mean : null);
        member(line, "stddev_m", any ? stddev : null);
        member(line, "min_m", any ? min : null);
        member(line, "max_m", any ? max : null);
        member(line, "statuses", QString::number(statuses));
        member(line, "damaged_frames", QString::number(damagedFrames));
        member(line, "retries", QString::number(retries));
        if (judged) {
            member(line, "outside", QString::number(tally.outside));
            member(line, "outside_share", share);
        }
        out += (QStringLiteral("{\"stats\":") + line + QStringLiteral("}}\n")).toUtf8();
        return;
    }
    const QString dash = QStringLiteral("-");
    // Each arg() fills the lowest markers still open: the first takes %1, the one with four texts
    // %2 to %5, and so on. The calls must stay in the order of the lines.
    QString lines = QStringLiteral("count %1\nmean_m %2\nstddev_m %3\nmin_m %4\nmax_m %5\nstatuses %6\n"
                                   "damaged_frames %7\nretries %8\n")
                        .arg(s.count)
                        .arg(any ? mean : dash, any ? stddev : dash, any ? min : dash, any ? max : dash)
                        .arg(statuses)
                        .arg(damagedFrames)
                        .arg(retries);
    if (judged)
        lines += QStringLiteral("outside %1\noutside_share %2\n").arg(tally.outside).arg(share);
    if (perAddress)
        lines.prepend(QStringLiteral("address %1\n").arg(hex2(address)));
    const QByteArray text = lines.toUtf8();
    if (fmt == Format::Text) {
        out += text;
    } else {
        // Sends the buffered rows first, so they are written ahead of the summary.
        flush();
        // The summary is attempted even when the output is already broken, but an earlier failure
        // keeps its place in outError, so the first cause is the one reported.
        if (!writeAll(errFd, text) && !outBroken) {
            // The summary is output too: its loss is reported like stdout's.
            outError = errno;
            outBroken = true;
        }
    }
}

namespace {
QString mm3(double mm)
{
    return QString::number(mm, 'f', 3);
}
} // namespace

// The figures of a pass as "name value" lines (names after `prefix`) or
// as members of a JSON object under way.
void Printer::figures(const char *prefix, const CalibrationFigures &f, QString &json)
{
    // Without distances these texts stay empty, which the loop below turns into "-" or null; the
    // two counts are always given.
    const bool any = f.distances > 0;
    const QList<QPair<const char *, QString>> items = {
        {"count", QString::number(f.distances)},
        {"mean_mm", any ? mm3(f.meanMm) : QString()},
        {"stddev_mm", any ? mm3(f.stddevMm) : QString()},
        {"min_mm", any ? QString::number(f.minMm) : QString()},
        {"max_mm", any ? QString::number(f.maxMm) : QString()},
        {"standard_error_mm", any ? mm3(f.standardErrorMm()) : QString()},
        {"statuses", QString::number(f.statuses())},
    };
    for (const auto &item : items) {
        // JSON members collect in `json` for the caller to finish and do not get the prefix. The
        // other formats write straight to `out` and leave `json` alone, so CSV gets the same lines
        // as text.
        if (fmt == Format::Json)
            member(json, item.first, item.second.isEmpty() ? null : item.second);
        else
            out += (QLatin1String(prefix) + QLatin1String(item.first) + QLatin1Char(' ')
                    + (item.second.isEmpty() ? QStringLiteral("-") : item.second) + QLatin1Char('\n'))
                       .toUtf8();
    }
}

void Printer::calibrationBefore(const CalibrationAssessment &a)
{
    QString json = QStringLiteral("{");
    if (fmt == Format::Json) {
        // Tells this object from the one of calibrationAfter(), whose figures have the same keys.
        // In text the "after_" prefix does that.
        member(json, "pass", jsonString(QStringLiteral("before")));
        member(json, "reference_mm", mm3(a.referenceMm));
    } else {
        out += (QStringLiteral("reference_mm ") + mm3(a.referenceMm) + QLatin1Char('\n')).toUtf8();
    }
    figures("", a.figures, json);
    if (fmt == Format::Json) {
        member(json, "offset_mm", a.offset ? QString::number(*a.offset) : null);
        // In JSON the key is always there, null when accepted; in text the line appears only on a
        // refusal.
        member(json, "refused", a.accepted() ? null : jsonString(a.reason()));
        out += (json + QLatin1String("}\n")).toUtf8();
        return;
    }
    out += (QStringLiteral("offset_mm ") + (a.offset ? offsetText(*a.offset) : QStringLiteral("-")) + QLatin1Char('\n'))
               .toUtf8();
    if (!a.accepted())
        out += (QStringLiteral("refused ") + a.reason() + QLatin1Char('\n')).toUtf8();
}

void Printer::calibrationAfter(const CalibrationAssessment &a, const CalibrationFigures &after)
{
    // Both mean errors are taken against the same reference, that of the first pass, which makes
    // them comparable.
    const QString before = a.figures.distances > 0 ? mm3(a.figures.meanErrorMm(a.referenceMm)) : QString();
    const QString now = after.distances > 0 ? mm3(after.meanErrorMm(a.referenceMm)) : QString();
    // Without an offset in the assessment, 0 is reported as applied.
    const int offset = a.offset.value_or(0);
    QString json = QStringLiteral("{");
    if (fmt == Format::Json) {
        member(json, "pass", jsonString(QStringLiteral("after")));
        member(json, "applied_offset_mm", QString::number(offset));
    } else {
        out += (QStringLiteral("applied_offset_mm ") + offsetText(offset) + QLatin1Char('\n')).toUtf8();
    }
    figures("after_", after, json);
    if (fmt == Format::Json) {
        member(json, "mean_error_before_mm", before.isEmpty() ? null : before);
        member(json, "mean_error_after_mm", now.isEmpty() ? null : now);
        out += (json + QLatin1String("}\n")).toUtf8();
        return;
    }
    out += QStringLiteral("mean_error_before_mm %1\nmean_error_after_mm %2\n")
               .arg(before.isEmpty() ? QStringLiteral("-") : before, now.isEmpty() ? QStringLiteral("-") : now)
               .toUtf8();
}

// Without any ports CSV still has its header line, while text and JSON write nothing.
void Printer::ports(const QStringList &names)
{
    if (fmt == Format::Csv)
        out += QByteArrayLiteral("port\r\n");
    for (const QString &name : names) {
        switch (fmt) {
        case Format::Text: out += (name + QLatin1Char('\n')).toUtf8(); break;
        case Format::Csv: out += (csvField(name) + QLatin1String("\r\n")).toUtf8(); break;
        case Format::Json: out += (QStringLiteral("{\"port\":") + jsonString(name) + QLatin1String("}\n")).toUtf8(); break;
        }
    }
}

// Defined here because destroying `file` needs the full LineWriter type. It does not flush: lines
// still in `out` are lost unless finishOutput() or flush() ran before.
Printer::~Printer() = default;

bool Printer::setOutputFile(const QString &path, QString *error)
{
    auto writer = std::make_unique<LineWriter>();
    if (!writer->open(path, error))
        return false;
    // Taken over only after a successful open, so a failure leaves the previous destination in
    // use. From here on flush() writes to the file and no longer to outFd.
    file = std::move(writer);
    return true;
}

// Ends the output and tells whether all went well. The buffer must be flushed before the writer is
// stopped, and the writer is asked once more after stop(), as it can fail on its own thread after
// flush() has looked.
bool Printer::finishOutput()
{
    const bool ok = flush();
    if (file) {
        file->stop();
        if (file->hasFailed())
            outBroken = true;
    }
    return ok && !outBroken;
}

// For use after output has failed: it also prints the diagnostic, except for a closed pipe. The
// reason comes from the file's writer if that failed, otherwise from the saved errno.
int Printer::failureStatus(int status) const
{
    if (file && file->hasFailed())
        return outputFailureStatus(file->failureReason(), status);
    return outputFailureStatus(outError, status);
}

bool Printer::flush()
{
    // A file's writer fails on its own thread: noticed here.
    if (file && file->hasFailed())
        outBroken = true;
    // With nothing to write, the result still tells of an earlier failure.
    if (out.isEmpty())
        return !outBroken;
    if (file) {
        // Lines the writer does not take (it failed, or the disk is far
        // behind) make it fail: told by the next flush or at the end.
        if (!outBroken && !file->write(out) && file->hasFailed())
            outBroken = true;
    } else if (!outBroken && !writeAll(outFd, out)) {
        // Saved at once, before another call can change errno.
        outError = errno;
        outBroken = true;
    }
    // Emptied after a failure as well, so a long run with broken output does not pile up memory.
    out.resize(0); // keeps the reserved room; clear() would free it
    return !outBroken;
}

// Writes all bytes or returns false with errno as write() left it, which callers read. An empty
// array succeeds without a write.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A write may take only a part: of 70000 bytes it may accept 65536, and the loop goes on
        // with the other 4464.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            // A signal came before anything was written, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Someone made the descriptor non-blocking: wait until it takes more.
                pollfd ready = {fd, POLLOUT, 0};
                ::poll(&ready, 1, -1);
                // The result of poll() is not needed: the next write either goes on or gives the
                // real error. The wait has no time limit, so a reader that stalls holds up the
                // caller.
                continue;
            }
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Goes to descriptor 2, whatever errFd a Printer was given. A failure is ignored, as there is
// nowhere left to report it.
void diagnostic(const QString &line)
{
    writeAll(2, (QStringLiteral("ldm-ctl: ") + line + QLatin1Char('\n')).toUtf8());
}

QString connectionLostLine(const QString &port, const QString &reason)
{
    return QStringLiteral("Connection to `%1` lost: %2").arg(port, reason);
}

int outputFailureStatus(int error, int status)
{
    // Verdicts on the readings are no failures of the run.
    const bool succeeded = status == ExitOk || status == ExitStatusReply || status == ExitOutside
        || status == ExitRefused;
    // The reader closed the pipe, as `head` does: no message, and the status a shell shows for a
    // death by SIGPIPE, 128 + 13 = 141 on Linux. A run that had already failed keeps its own
    // status.
    if (error == EPIPE)
        return succeeded ? ExitSignalBase + SIGPIPE : status;
    return outputFailureStatus(QString::fromLocal8Bit(std::strerror(error)), status);
}

int outputFailureStatus(const QString &reason, int status)
{
    // The same four statuses as in the overload above; a new verdict status must be added to both.
    // A run ending in ExitOutside (6) becomes ExitOutput (5), while ExitTimeout (4) stays.
    const bool succeeded = status == ExitOk || status == ExitStatusReply || status == ExitOutside
        || status == ExitRefused;
    diagnostic(QStringLiteral("cannot write output: %1").arg(reason));
    return succeeded ? ExitOutput : status;
}

} // namespace ldmctl
