// The fields of one line of a CSV table as this tool writes them (RFC 4180:
// a field in double quotes may hold commas and doubled quotes; no line feed
// inside one): where each field stands in the line, and its text. Reading a
// table back (core/seriesreader) and ldm-ctl's JSON lines, which carry the
// fields of the CSV row, split lines here. Qt Core only.
#ifndef CSVFIELDS_H
#define CSVFIELDS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ldm {

struct CsvField {
    const char *begin = nullptr; // the field inside its quotes, if any, with
    const char *end = nullptr;   // doubled quotes as they stand
    bool quoted = false;

    // No text and no quotes: a column a row leaves empty.
    bool isEmpty() const { return begin == end && !quoted; }
    // Unquoted and exactly `text`.
    bool is(const char *text) const;
    // The field's text, UTF-8, doubled quotes made single.
    QString text() const;
};

struct CsvSplit {
    enum Problem {
        None,
        TooMany,        // more fields than room was given for
        NotClosed,      // a quoted field runs to the end of the line
        AfterQuote,     // text between a closing quote and the next comma
        QuoteInside     // a quote inside a field that is not quoted
    };
    Problem problem = None;
    // The fields found; with a problem, the field at fault (counted from 1).
    int count = 0;
};

// Splits the line from `begin` to `end` (without its line end) into at most
// `room` fields. An empty line is one empty field.
CsvSplit splitCsvLine(const char *begin, const char *end, CsvField *fields, int room);
// The texts of the fields of a line this tool wrote (without its line end).
QStringList csvFieldTexts(const QByteArray &line);

} // namespace ldm

#endif // CSVFIELDS_H
