// The part of a series an export writes: the last N at, over and under the
// number of readings kept, spans with readings exactly on their ends, across
// a reconnect's gap and across the ring's wrap, the inputs refused with
// their texts, and the part's CSV: byte for byte the whole export's header
// and its rows of those readings, limits column included.
#include "support/seriestestdata.h"
#include "core/measurementseries.h"
#include "core/seriespart.h"
#include "core/seriesreader.h"
#include "core/tolerance.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace ldm;

// Checks that selectPart turns a SeriesPart into the right range of a series, and that the CSV
// writers given that range write those readings alone. Data rows hold a part and mostly a series
// as text with a capacity; timedSeries builds the series, selectPart answers with a range and a
// count or with a problem, and timesIn or csvOf makes the range comparable. A range is a stretch
// of indexes plus a test: a reading is chosen when it lies in the stretch and holds accepts it.
// The declaration here lets QtTest carry a SeriesPart in a data column.
Q_DECLARE_METATYPE(ldm::SeriesPart)

namespace {

// Readings as "elapsed_ms:distance_mm" tokens ("s5" for a status reply in
// place of the distance), and "|" for a reconnect before the next reading.
MeasurementSeries timedSeries(const QString &text, int capacity = MeasurementSeries::DEFAULT_CAPACITY)
{
    // A small capacity makes the series drop its oldest readings: with 5, the eight of GAPPED end
    // up as those at 30, 40, 5000, 5010 and 5020 ms.
    MeasurementSeries s(capacity);
    const QStringList tokens = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A break takes the elapsed time of the reading before it, so the one in GAPPED is added at 40
    // ms; a break ahead of the first reading would be at 0.
    qint64 lastMs = 0;
    for (const QString &token : tokens) {
        if (token == QLatin1String("|")) {
            s.addBreak(lastMs);
            continue;
        }
        const QStringList parts = token.split(QLatin1Char(':'));
        Q_ASSERT(parts.size() == 2);
        lastMs = parts[0].toLongLong();
        const bool status = parts[1].startsWith(QLatin1Char('s'));
        // The wall time moves in step with the elapsed time. The fourth argument is either a code
        // or a distance: "30:s5" gives status 5 with quality 0, "40:1004" a distance of 1004 mm
        // with quality 100.
        s.append(makeReading(1765872303042 + lastMs, lastMs, status,
                             status ? parts[1].mid(1).toInt() : parts[1].toInt(), status ? 0 : 100));
    }
    return s;
}

// Five readings 10 ms apart, a reconnect, three more from 5 s on.
const char GAPPED[] = "0:1000 10:1001 20:1002 30:s5 40:1004 | 5000:2000 5010:2001 5020:2002";

// The count goes in unchecked, so that 0, -1 and the largest 64-bit number reach selectPart as
// they are.
SeriesPart last(qint64 n)
{
    SeriesPart p;
    p.kind = SeriesPart::Last;
    p.lastCount = n;
    return p;
}

// The ends are in seconds while readings carry milliseconds, so 0.03 has to meet the reading at 30
// ms. Infinities, not-a-number and a start after the end pass through unchecked for the refusal
// rows.
SeriesPart span(double fromS, double toS)
{
    SeriesPart p;
    p.kind = SeriesPart::Span;
    p.fromS = fromS;
    p.toS = toS;
    return p;
}

// The elapsed times of the readings of `range`, as the export would write them.
QList<qint64> timesIn(const MeasurementSeries &s, const ReadingRange &range)
{
    // The end is one past the last index. The holds test matters when times go back: a span of 5
    // to 35 ms over readings at 0, 30, 10, 40 and 20 ms covers indexes 1 to 4, and holds leaves
    // out the 40 among them.
    QList<qint64> out;
    for (int i = range.first; i < range.end; ++i)
        if (range.holds(s.at(i)))
            out.append(s.at(i).elapsedMs);
    return out;
}

// A braced list cannot stand directly after << in a data row; as the argument of a function it
// can, and its plain integers become qint64.
QList<qint64> times(std::initializer_list<qint64> list)
{
    return QList<qint64>(list);
}

// A null range picks the overload that writes the whole series, and null limits leave the limits
// column out.
QByteArray csvOf(const MeasurementSeries &s, const ReadingRange *range, const ToleranceLimits *limits)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    const bool ok = range ? writeCsv(buffer, s, *range, &error, limits) : writeCsv(buffer, s, &error, limits);
    Q_ASSERT(ok);
    return buffer.data();
}

} // namespace

// QtTest calls the slot ending in _data to fill the table for the test of the same name, so the
// two names must change together.
class TestSeriesPart : public QObject
{
    Q_OBJECT

private slots:
    void selects_data();
    void selects();
    void refuses_data();
    void refuses();
    void partCsvIsTheWholeExportsRows_data();
    void partCsvIsTheWholeExportsRows();
    void partFileIsWrittenWhole();
};

void TestSeriesPart::selects_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<SeriesPart>("part");
    QTest::addColumn<QList<qint64>>("expected"); // elapsed ms of the readings chosen

    const int all = MeasurementSeries::DEFAULT_CAPACITY;
    const QString gapped = QString::fromLatin1(GAPPED);
    const QList<qint64> every = times({0, 10, 20, 30, 40, 5000, 5010, 5020});
    // A default SeriesPart stands for the whole series. It is accepted on an empty series too,
    // where the last N and a span are refused.
    QTest::newRow("whole series") << gapped << all << SeriesPart() << every;
    QTest::newRow("whole of an empty series: the header alone") << QString() << all << SeriesPart() << QList<qint64>();
    QTest::newRow("last 1") << gapped << all << last(1) << times({5020});
    QTest::newRow("last N under the count, back across the gap") << gapped << all << last(4) << times({40, 5000, 5010, 5020});
    QTest::newRow("last N at the count") << gapped << all << last(8) << every;
    QTest::newRow("last N over the count") << gapped << all << last(9) << every;
    // The largest 64-bit count would expose a sum that overflows or a cut to 32 bits; it must give
    // the same as asking for 9 of 8.
    QTest::newRow("last N far over the count") << gapped << all << last(std::numeric_limits<qint64>::max()) << every;
    // The end must become exactly 5020 ms: a product of 5.02 and 1000 that came out a hair lower
    // and was cut down would lose the last reading.
    QTest::newRow("span of exactly the first to the last reading") << gapped << all << span(0.0, 5.02) << every;
    QTest::newRow("span with readings exactly on both ends") << gapped << all << span(0.01, 0.03) << times({10, 20, 30});
    QTest::newRow("span with both ends between readings") << gapped << all << span(0.011, 0.029) << times({20});
    QTest::newRow("span of one instant on a reading") << gapped << all << span(0.02, 0.02) << times({20});
    // 0.0196 s is 19.6 ms and 0.0204 s is 20.4 ms; both round to 20, which leaves the one instant
    // of the third reading.
    QTest::newRow("span rounded to the millisecond") << gapped << all << span(0.0196, 0.0204) << times({20});
    QTest::newRow("span reaching past both ends") << gapped << all << span(0.0, 1e6) << every;
    QTest::newRow("span across the reconnect's gap") << gapped << all << span(0.03, 5.01) << times({30, 40, 5000, 5010});
    QTest::newRow("span from inside the gap") << gapped << all << span(1.0, 5.0) << times({5000});
    QTest::newRow("span up to inside the gap") << gapped << all << span(0.035, 4.999) << times({40});
    // A ring of 5 keeps the latest five; their runs wrap around its end.
    QTest::newRow("last N across the ring's wrap") << gapped << 5 << last(4) << times({40, 5000, 5010, 5020});
    // Index 0 is the oldest reading kept, here the one at 30 ms, so this span is indexes 1 to 3.
    QTest::newRow("span across the ring's wrap") << gapped << 5 << span(0.04, 5.01) << times({40, 5000, 5010});
    // The span starts where readings were dropped, which is no error as long as a kept one lies in
    // it.
    QTest::newRow("span over dropped and kept readings") << gapped << 5 << span(0.0, 0.04) << times({30, 40});
    // Times a file may hold out of order: only the readings in the span.
    QTest::newRow("span of a file whose times go back")
        << QStringLiteral("0:1 30:2 10:3 40:4 20:5") << all << span(0.005, 0.035) << times({30, 10, 20});
}

void TestSeriesPart::selects()
{
    QFETCH(QString, series);
    QFETCH(int, capacity);
    QFETCH(SeriesPart, part);
    QFETCH(QList<qint64>, expected);
    const MeasurementSeries s = timedSeries(series, capacity);
    const PartSelection chosen = selectPart(s, part);
    QVERIFY2(chosen.ok, qPrintable(chosen.problem.text()));
    QVERIFY(chosen.problem.isEmpty());
    QCOMPARE(timesIn(s, chosen.range), expected);
    // The count is of the readings chosen, not the length of the range: in the row whose times go
    // back, the range spans 4 indexes and the count is 3.
    QCOMPARE(chosen.readings, quint64(expected.size()));
    // The range is tight: its first and last readings are in the part.
    if (!expected.isEmpty()) {
        // An empty part has no first reading to look at, so it is left out. A looser range would
        // pass the comparison of times above, since holds filters it, but would make a writer walk
        // readings outside the part.
        QVERIFY(chosen.range.holds(s.at(chosen.range.first)));
        QVERIFY(chosen.range.holds(s.at(chosen.range.end - 1)));
    }
}

void TestSeriesPart::refuses_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<SeriesPart>("part");
    QTest::addColumn<QString>("problem");

    const int all = MeasurementSeries::DEFAULT_CAPACITY;
    const QString gapped = QString::fromLatin1(GAPPED);
    // The refusals are compared as whole texts, so new wording in the core has to be made here as
    // well.
    const QString atLeastOne = QStringLiteral("The number of readings must be at least 1.");
    const QString noNumber = QStringLiteral("The start and the end of the span must be numbers of seconds.");
    const QString empty = QStringLiteral("The series holds no reading.");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("last 0") << gapped << all << last(0) << atLeastOne;
    QTest::newRow("last -1") << gapped << all << last(-1) << atLeastOne;
    QTest::newRow("last N of an empty series") << QString() << all << last(5) << empty;
    QTest::newRow("span start after its end")
        << gapped << all << span(0.03, 0.01) << QStringLiteral("The span's start (0.030 s) is after its end (0.010 s).");
    // Ends one millisecond apart are the closest that still differ after rounding, 21 against 20;
    // equal ends are accepted, as the span of one instant shows.
    QTest::newRow("span start a millisecond after its end")
        << gapped << all << span(0.021, 0.02) << QStringLiteral("The span's start (0.021 s) is after its end (0.020 s).");
    // A comparison with not-a-number is false, so a test for a start after its end would let these
    // two rows through; they need a check of their own.
    QTest::newRow("span start not a number") << gapped << all << span(nan, 1.0) << noNumber;
    QTest::newRow("span end not a number") << gapped << all << span(0.0, nan) << noNumber;
    QTest::newRow("span end infinite") << gapped << all << span(0.0, inf) << noNumber;
    QTest::newRow("span start infinite") << gapped << all << span(-inf, 1.0) << noNumber;
    QTest::newRow("span of an empty series") << QString() << all << span(0.0, 1.0) << empty;
    QTest::newRow("span inside the reconnect's gap")
        << gapped << all << span(1.0, 4.0)
        << QStringLiteral("No reading lies between 1.000 s and 4.000 s: the readings run from 0.000 s to 5.020 s.");
    QTest::newRow("span between two readings")
        << gapped << all << span(0.011, 0.019)
        << QStringLiteral("No reading lies between 0.011 s and 0.019 s: the readings run from 0.000 s to 5.020 s.");
    QTest::newRow("span after the last reading")
        << gapped << all << span(5.021, 9.0)
        << QStringLiteral("No reading lies between 5.021 s and 9.000 s: the readings run from 0.000 s to 5.020 s.");
    // The run named in the text is that of the readings kept: it starts at 0.030 s because the
    // ring of 5 has dropped those at 0, 10 and 20 ms.
    QTest::newRow("span over dropped readings only")
        << gapped << 5 << span(0.0, 0.025)
        << QStringLiteral("No reading lies between 0.000 s and 0.025 s: the readings run from 0.030 s to 5.020 s.");
}

void TestSeriesPart::refuses()
{
    QFETCH(QString, series);
    QFETCH(int, capacity);
    QFETCH(SeriesPart, part);
    QFETCH(QString, problem);
    // The series is a temporary, gone after this line; the checks below read the problem and the
    // count, not the range.
    const PartSelection chosen = selectPart(timedSeries(series, capacity), part);
    QVERIFY(!chosen.ok);
    QCOMPARE(chosen.problem.text(), problem);
    QCOMPARE(chosen.readings, quint64(0));
}

void TestSeriesPart::partCsvIsTheWholeExportsRows_data()
{
    QTest::addColumn<SeriesPart>("part");
    QTest::addColumn<bool>("withLimits");
    QTest::addColumn<QList<int>>("rows"); // rows of the whole export, counted from 1

    // Row 6 is the reading at 5000 ms, the first after the reconnect: the break itself takes no
    // row.
    QTest::newRow("last 3") << last(3) << false << QList<int>{6, 7, 8};
    QTest::newRow("last 3, limits column") << last(3) << true << QList<int>{6, 7, 8};
    QTest::newRow("span across the gap, a status among them") << span(0.02, 5.0) << false << QList<int>{3, 4, 5, 6};
    QTest::newRow("span across the gap, limits column") << span(0.02, 5.0) << true << QList<int>{3, 4, 5, 6};
}

// The part's file is the whole export's header and its rows of the readings
// chosen, byte for byte, and reads back as those readings.
void TestSeriesPart::partCsvIsTheWholeExportsRows()
{
    QFETCH(SeriesPart, part);
    QFETCH(bool, withLimits);
    QFETCH(QList<int>, rows);
    const MeasurementSeries s = timedSeries(QString::fromLatin1(GAPPED));
    // These limits leave 1000 mm and 2002 mm outside, so the last 3 readings include one judged
    // out.
    const ToleranceLimits limits = limitsOf(QStringLiteral("1001..2001"));
    const ToleranceLimits *given = withLimits ? &limits : nullptr;
    // Splitting at the LF leaves the CR on the line, so adding the LF back restores the exact
    // bytes. Element 0 is the header and element n is row n; the empty piece after the final LF is
    // not used.
    const QList<QByteArray> wholeLines = csvOf(s, nullptr, given).split('\n');

    const PartSelection chosen = selectPart(s, part);
    QVERIFY(chosen.ok);
    QByteArray expected = wholeLines[0] + '\n';
    for (int row : rows)
        expected += wholeLines[row] + '\n';
    const QByteArray written = csvOf(s, &chosen.range, given);
    QCOMPARE(written, expected);
    // Both sides of the comparison above come from the same writer, so a wrong header would match
    // itself; the literal text pins it, CR LF included.
    QVERIFY(written.startsWith(withLimits ? "time,elapsed_s,distance_m,signal_quality,status_code,status_text,limits\r\n"
                                          : "time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n"));

    MeasurementSeries again;
    const SeriesReadResult read = readSeries(written, &again);
    QVERIFY2(read.ok, qPrintable(read.message()));
    QCOMPARE(again.size(), rows.size());
    // Rows count from 1 and indexes from 0: row 6 is index 5, the reading at 5000 ms.
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(again.at(i).elapsedMs, s.at(rows[i] - 1).elapsedMs);
}

// Through the all-or-nothing file write, as the window's export does; a
// folder that is not there leaves nothing behind and says why.
void TestSeriesPart::partFileIsWrittenWhole()
{
    QTemporaryDir dir;
    const MeasurementSeries s = timedSeries(QString::fromLatin1(GAPPED));
    const PartSelection chosen = selectPart(s, last(2));
    const QString path = dir.filePath(QStringLiteral("part.csv"));
    QString error;
    QVERIFY2(exportCsv(path, s, chosen.range, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), csvOf(s, &chosen.range, nullptr));

    // The parent folder does not exist, and the export must fail instead of creating it.
    const QString nowhere = dir.filePath(QStringLiteral("missing/part.csv"));
    QVERIFY(!exportCsv(nowhere, s, chosen.range, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(nowhere));
    // Checked after both exports, the good one and the failed one: part.csv must be the one file
    // listed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{QStringLiteral("part.csv")});
}

// Makes a main without a GUI application, so the test needs no display. The moc include that
// follows is needed because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestSeriesPart)
#include "tst_seriespart.moc"
