/*
 * Splits a CSV line into fields that point into the caller's bytes, copying no text until text()
 * builds a string, so the line must outlive its fields. csvFieldTexts() sizes the array, runs the
 * split and turns the counted fields into strings.
 */
#include "core/csvfields.h"

#include <cstring>
#include <vector>

namespace ldm {

bool CsvField::is(const char *text) const
{
    const size_t n = std::strlen(text);
    // The lengths are compared before memcmp(), which therefore stays inside the field.
    return !quoted && size_t(end - begin) == n && std::memcmp(begin, text, n) == 0;
}

QString CsvField::text() const
{
    QString field = QString::fromUtf8(begin, int(end - begin));
    if (quoted)
        field.replace(QLatin1String("\"\""), QLatin1String("\""));
    return field;
}

CsvSplit splitCsvLine(const char *begin, const char *end, CsvField *fields, int room)
{
    CsvSplit split;
    const auto fail = [&split](CsvSplit::Problem problem) {
        split.problem = problem;
        return split;
    };
    const char *c = begin;
    for (;;) {
        // Checked before a field is stored, so a line with exactly `room` fields still passes.
        if (split.count == room)
            return fail(CsvSplit::TooMany);
        CsvField &f = fields[split.count++];
        f = CsvField();
        if (c < end && *c == '"') {
            f.quoted = true;
            f.begin = ++c;
            for (;;) {
                if (c >= end)
                    return fail(CsvSplit::NotClosed);
                if (*c == '"') {
                    // The bound keeps the look-ahead inside the line; a doubled quote is content
                    // and does not close the field.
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
                return fail(CsvSplit::AfterQuote);
        } else {
            f.begin = c;
            const char *comma = static_cast<const char *>(std::memchr(c, ',', size_t(end - c)));
            f.end = comma ? comma : end;
            if (std::memchr(f.begin, '"', size_t(f.end - f.begin)))
                return fail(CsvSplit::QuoteInside);
            c = f.end;
        }
        // A comma at the very end does not stop the loop: c then equals end and the next pass adds
        // an empty field, so "a," without its quotes gives two.
        if (c >= end)
            break;
        ++c; // the comma
    }
    return split;
}

QStringList csvFieldTexts(const QByteArray &line)
{
    // A line of n commas has at most n + 1 fields.
    std::vector<CsvField> fields(size_t(line.count(',')) + 1);
    const CsvSplit split = splitCsvLine(line.constData(), line.constData() + line.size(), fields.data(),
                                        int(fields.size()));
    QStringList texts;
    for (int i = 0; i < split.count; ++i)
        texts.append(fields[size_t(i)].text());
    return texts;
}

} // namespace ldm
