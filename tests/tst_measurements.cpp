// The widget-free measurement series: running statistics over known
// sequences, the ring that keeps the latest readings, its contiguous runs,
// decimation for the plot, tolerance limits, the histogram and its running
// counts, and the CSV export byte for byte.
#include "support/filesizelimit.h"
#include "core/histogram.h"
#include "core/protocol.h"
#include "core/measurementseries.h"
#include "core/seriesdecimation.h"
#include "core/tolerance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <ctime>
#include <limits>

using namespace ldm;

// Feeds known sequences of readings through the measurement classes and compares what comes out
// with figures worked out by hand or by a slower, plainer method. Short texts become readings, the
// readings go into a ring of limited size, and statistics, thinned-out plot points, limit
// verdicts, histograms and CSV bytes are then read from it. Most checks are table driven: a
// function ending in _data fills the rows and its namesake runs once per row. The faster paths
// (block summary, running tally, file export) are held against a direct scan or row by row text of
// the same series. The CSV checks depend on the time zone that main() sets before any test runs.
Q_DECLARE_METATYPE(QList<Reading>)

// A reading per blank-separated token: "1234" is a distance in mm (quality
// 100), "s5" a status reply with code 5. The i-th reading arrives at i × 10 ms.
static QList<Reading> readings(const QString &text)
{
    QList<Reading> out;
    const QStringList tokens = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &token : tokens) {
        Reading r;
        // The size is read before the append, so the first reading is at 0 ms and n readings span
        // (n - 1) × 10 ms.
        r.elapsedMs = out.size() * 10;
        r.wallMs = 1700000000000 + r.elapsedMs;
        if (token.startsWith(QLatin1Char('s'))) {
            r.isStatus = true;
            // Base 0 lets the prefix pick the number system: "s0x0081" gives 129 and "s5" gives 5.
            // A code with a plain leading zero would be read as octal.
            r.status = quint16(token.mid(1).toInt(nullptr, 0));
        } else {
            bool ok = false;
            r.distanceMm = token.toInt(&ok);
            Q_ASSERT(ok);
            r.quality = 100;
        }
        out.append(r);
    }
    return out;
}

// Appends in list order, so when the list is longer than the capacity the series ends up with only
// the newest readings while its totals still cover the whole list.
static MeasurementSeries seriesOf(const QList<Reading> &list, int capacity = MeasurementSeries::DEFAULT_CAPACITY)
{
    MeasurementSeries s(capacity);
    for (const Reading &r : list)
        s.append(r);
    return s;
}

// Turns the counts into text such as "5:2 8:1" (code 5 twice, code 8 once), so a mismatch is
// readable in the test log. The expected texts list the codes in ascending order, whatever order
// they arrived in: "s5 s0 s5" must give "0:1 5:2".
static QString statusCounts(const Statistics &s)
{
    QStringList parts;
    for (auto it = s.statusCounts.constBegin(); it != s.statusCounts.constEnd(); ++it)
        parts.append(QStringLiteral("%1:%2").arg(it.key()).arg(it.value()));
    return parts.join(QLatin1Char(' '));
}

// Doubles are compared to within a millionth of a millimetre (relative for
// large values): the statistics must be exact to the millimetre and far
// better than that.
static bool near(double actual, double expected)
{
    // The floor of 1.0 keeps an expected value of zero from demanding bit-for-bit equality. Above
    // 1 the allowance grows with the value: 0.001 for an expected 1000. A NaN never passes,
    // because comparing it with anything is false.
    return std::fabs(actual - expected) <= 1e-6 * qMax(1.0, std::fabs(expected));
}

// A macro, so that a failure reports the line that used it and returns from the function it stands
// in. The arguments appear more than once in the expansion and must have no side effects.
// Seventeen significant digits are enough to tell any two different doubles apart in the message.
#define COMPARE_NEAR(actual, expected)                                                                             \
    QVERIFY2(near((actual), (expected)),                                                                         \
             qPrintable(QStringLiteral("%1 is %2, expected %3")                                                  \
                            .arg(QLatin1String(#actual))                                                         \
                            .arg((actual), 0, 'g', 17)                                                           \
                            .arg((expected), 0, 'g', 17)))

// Whole-number fields must match exactly, while the mean, deviation and rate go through the
// tolerance of near(). A failed check returns from this helper only: the test is marked as failed,
// but its caller carries on with the next statement.
static void compareStatistics(const Statistics &actual, const Statistics &expected)
{
    QCOMPARE(actual.readings, expected.readings);
    QCOMPARE(actual.count, expected.count);
    COMPARE_NEAR(actual.mean, expected.mean);
    COMPARE_NEAR(actual.stddev, expected.stddev);
    QCOMPARE(actual.min, expected.min);
    QCOMPARE(actual.max, expected.max);
    QCOMPARE(actual.peakToPeak, expected.peakToPeak);
    QCOMPARE(actual.last, expected.last);
    COMPARE_NEAR(actual.readingsPerSecond, expected.readingsPerSecond);
    QCOMPARE(statusCounts(actual), statusCounts(expected));
}

// Qt Test finds the private slots through the meta-object and runs them in the order declared. A
// slot whose name ends in _data is not a test: it runs first and supplies the rows for the slot of
// the same name without the ending, so the two names must stay in step.
class TestMeasurements : public QObject
{
    Q_OBJECT

private slots:
    void readingSize();
    void statistics_data();
    void statistics();
    void lastN_data();
    void lastN();
    void ring_data();
    void ring();
    void clearStartsOver();
    void longSeries_data();
    void longSeries();
    void decimation_data();
    void decimation();
    void decimationKeepsSpikes();
    void runningStatsMerge_data();
    void runningStatsMerge();
    void summaryMatchesPlainScans_data();
    void summaryMatchesPlainScans();
    void summaryFollowsTheSeries();
    void csvField_data();
    void csvField();
    void csvRows_data();
    void csvRows();
    void exportWritesTheWholeSeries();
    void exportReplacesAnExistingFile();
    void exportMatchesCsvRows();
    void failedExport_data();
    void failedExport();
    void exportOnAFullDisk_data();
    void exportOnAFullDisk();
    void limitVerdicts_data();
    void limitVerdicts();
    void exportWithLimits_data();
    void exportWithLimits();
    void histogramBins_data();
    void histogramBins();
    void tallyFollowsTheSeries_data();
    void tallyFollowsTheSeries();
};

void TestMeasurements::readingSize()
{
    // The ring holds whole Reading objects, so their size sets its memory use: at 32 bytes each, a
    // million kept readings take 32 MB. A new field that pushes the struct past this limit fails
    // here.
    QVERIFY(sizeof(Reading) <= 32);
}

void TestMeasurements::statistics_data()
{
    // Each column is fetched by name and type in statistics(), so a value streamed into a row must
    // have exactly the column's type. That is why the counts are written as quint64(...) and the
    // spreads as qint64(...).
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<quint64>("readings");
    QTest::addColumn<quint64>("count");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("stddev");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<qint64>("peakToPeak");
    QTest::addColumn<int>("last");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("statuses");

    // Readings come 10 ms apart: 100 a second whenever there are two or more.
    QTest::newRow("empty") << "" << quint64(0) << quint64(0) << 0.0 << 0.0 << 0 << 0 << qint64(0) << 0 << 0.0
                           << "";
    // With a single reading there is no interval to measure a rate over and no spread, so both the
    // rate and the deviation are 0 instead of the result of a division by zero.
    QTest::newRow("one reading") << "1234" << quint64(1) << quint64(1) << 1234.0 << 0.0 << 1234 << 1234
                                 << qint64(0) << 1234 << 0.0 << "";
    QTest::newRow("constant readings") << "500 500 500 500 500 500 500 500 500 500" << quint64(10) << quint64(10)
                                       << 500.0 << 0.0 << 500 << 500 << qint64(0) << 500 << 100.0 << "";
    // Sample standard deviation: sqrt(32 / 7).
    QTest::newRow("textbook sequence") << "2 4 4 4 5 5 7 9" << quint64(8) << quint64(8) << 5.0
                                       << std::sqrt(32.0 / 7.0) << 2 << 9 << qint64(7) << 9 << 100.0 << "";
    // The mean is 0 and the squared deviations are 9 + 1 + 1 + 9 = 20, divided by n - 1 = 3.
    QTest::newRow("negative distances") << "-3 -1 1 3" << quint64(4) << quint64(4) << 0.0 << std::sqrt(20.0 / 3.0)
                                        << -3 << 3 << qint64(6) << 3 << 100.0 << "";
    // The extremes must come from the values themselves: a minimum or maximum that started out at
    // 0 would leave 0 as the maximum here. The deviations 0, -2 and 2 give sqrt(8 / 2) = 2.
    QTest::newRow("all negative") << "-1500 -1502 -1498" << quint64(3) << quint64(3) << -1500.0 << 2.0 << -1502
                                  << -1498 << qint64(4) << -1498 << 100.0 << "";
    // Status replies count as readings and towards the rate, but not towards the distance figures.
    // Six readings span 50 ms, so five intervals in 0.05 s make 100 a second, while the mean is
    // that of 100, 200 and 300 alone.
    QTest::newRow("status replies between distances")
        << "100 s5 200 s5 s8 300" << quint64(6) << quint64(3) << 200.0 << 100.0 << 100 << 300 << qint64(200) << 300
        << 100.0 << "5:2 8:1";
    QTest::newRow("last distance, not the status after it")
        << "5 7 s0x0081" << quint64(3) << quint64(2) << 6.0 << std::sqrt(2.0) << 5 << 7 << qint64(2) << 7 << 100.0
        << "129:1";
    // Without any distance the minimum, maximum and last value stay at 0, so a count of 0 is what
    // tells a reader that they mean nothing. The rate is still 100 because it counts all readings.
    QTest::newRow("status replies only") << "s5 s0 s5" << quint64(3) << quint64(0) << 0.0 << 0.0 << 0 << 0
                                         << qint64(0) << 0 << 100.0 << "0:1 5:2";
    // Far from zero with little spread: a sum of squares would lose it all.
    QTest::newRow("large values, small spread")
        << "2000000001 2000000002 2000000003 2000000004 2000000005" << quint64(5) << quint64(5) << 2000000003.0
        << std::sqrt(2.5) << 2000000001 << 2000000005 << qint64(4) << 2000000005 << 100.0 << "";
    // The spread, 4294967295, does not fit in 32 bits, which is why peakToPeak is a qint64 and why
    // differences must be taken in a wider type. Both values lie half the spread d from the mean
    // of -0.5, so the deviation is sqrt(2 × (d / 2)²) = d / sqrt(2).
    QTest::newRow("whole 32-bit range")
        << QStringLiteral("%1 %2").arg(std::numeric_limits<qint32>::min()).arg(std::numeric_limits<qint32>::max())
        << quint64(2) << quint64(2) << -0.5 << 4294967295.0 / std::sqrt(2.0) << std::numeric_limits<qint32>::min()
        << std::numeric_limits<qint32>::max() << qint64(4294967295) << std::numeric_limits<qint32>::max() << 100.0
        << "";
}

void TestMeasurements::statistics()
{
    QFETCH(QString, sequence);
    Statistics expected;
    QFETCH(quint64, readings);
    QFETCH(quint64, count);
    QFETCH(double, mean);
    QFETCH(double, stddev);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(qint64, peakToPeak);
    QFETCH(int, last);
    QFETCH(double, rate);
    QFETCH(QString, statuses);
    // The fetched locals share their names with the fields, and this one also hides the helper
    // function of the same name, hence the ::readings call further down.
    expected.readings = readings;
    expected.count = count;
    expected.mean = mean;
    expected.stddev = stddev;
    expected.min = min;
    expected.max = max;
    expected.peakToPeak = peakToPeak;
    expected.last = last;
    expected.readingsPerSecond = rate;

    const MeasurementSeries s = seriesOf(::readings(sequence));
    const Statistics whole = s.statistics();
    QCOMPARE(statusCounts(whole), statuses);
    // The counts have just been checked as text, so they can be taken over as the expected value.
    // Without this the later comparisons would see an empty map on the expected side.
    expected.statusCounts = whole.statusCounts;
    compareStatistics(whole, expected);
    // Nothing was dropped, so the last N of them all is the whole series.
    compareStatistics(s.statisticsOfLast(s.size()), expected);
    // Asking for more readings than there are must give the same as asking for all of them.
    compareStatistics(s.statisticsOfLast(s.size() + 100), expected);
}

void TestMeasurements::lastN_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("capacity");
    QTest::newRow("distances and statuses") << "10 20 s5 -30 40 s8 50 50 s5 70" << 100;
    // Thirteen readings in a ring of five leave s9 10 11 12 13, so the windows cross both the end
    // of the ring's storage and a status reply.
    QTest::newRow("wrapped ring") << "1 2 3 s4 5 6 7 8 s9 10 11 12 13" << 5;
}

void TestMeasurements::lastN()
{
    // The last n readings give the same figures as a series of just those.
    QFETCH(QString, sequence);
    QFETCH(int, capacity);
    const QList<Reading> list = readings(sequence);
    const MeasurementSeries s = seriesOf(list, capacity);
    // Starts at 0, where the tail is empty and the result must equal the statistics of an empty
    // series, and ends at the full number of kept readings. No n reaches back into dropped
    // readings, so the tail of the complete list is the right reference even after the ring has
    // wrapped.
    for (int n = 0; n <= s.size(); ++n) {
        const QList<Reading> tail = list.mid(list.size() - n);
        // The tail keeps the arrival times of the original list, so the rate is compared over the
        // same time span.
        Statistics expected = seriesOf(tail).statistics();
        compareStatistics(s.statisticsOfLast(n), expected);
    }
    // A negative count is treated like an empty window, not as an error or as the whole series.
    compareStatistics(s.statisticsOfLast(-1), Statistics());
}

void TestMeasurements::ring_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("appended");
    // The rows move the write position from short of the end, to exactly at it, to past it, since
    // these are the places where an index that is off by one shows up.
    QTest::newRow("not yet full") << 4 << 3;
    QTest::newRow("exactly full") << 4 << 4;
    QTest::newRow("one over") << 4 << 5;
    QTest::newRow("wrapped more than once") << 4 << 10;
    QTest::newRow("capacity one") << 1 << 5;
    QTest::newRow("past the first growth step") << 3000 << 5001;
}

void TestMeasurements::ring()
{
    QFETCH(int, capacity);
    QFETCH(int, appended);
    MeasurementSeries s(capacity);
    for (int i = 1; i <= appended; ++i) {
        Reading r;
        r.elapsedMs = i;
        // Each distance is the reading's own number, counted from 1, so a value read back tells
        // which append it came from.
        r.distanceMm = i;
        s.append(r);
    }
    const int kept = qMin(capacity, appended);
    QCOMPARE(s.capacity(), capacity);
    QCOMPARE(s.size(), kept);
    QCOMPARE(s.total(), quint64(appended));
    QCOMPARE(s.dropped(), quint64(appended - kept));
    // The oldest kept reading has index 0. With a capacity of 4 and 10 appended, readings 7 to 10
    // are kept and at(0) must give 10 - 4 + 1 + 0 = 7.
    for (int i = 0; i < kept; ++i)
        QCOMPARE(s.at(i).distanceMm, appended - kept + 1 + i);

    // The whole-series figures count the dropped readings too.
    QCOMPARE(s.statistics().count, quint64(appended));
    QCOMPARE(s.statistics().min, 1);
    // The numbers 1 to n average (n + 1) / 2, so 10 readings give 5.5 although only 7 to 10 are
    // still in the ring.
    COMPARE_NEAR(s.statistics().mean, (appended + 1) / 2.0);
    QCOMPARE(s.statisticsOfLast(capacity).min, appended - kept + 1);

    // The runs from every index hold exactly the kept readings from there on, in order.
    for (int from = 0; from <= kept; ++from) {
        // A wrapped ring lies in memory as two pieces, and runs() gives both so that callers can
        // loop over plain arrays. Starting at the number of kept readings is allowed and gives two
        // empty runs.
        const MeasurementSeries::Runs runs = s.runs(from);
        QCOMPARE(runs.firstSize + runs.secondSize, kept - from);
        // Data never sits in the second run alone, so a caller can take an empty first run to mean
        // that nothing is left.
        QVERIFY(runs.secondSize == 0 || runs.firstSize > 0);
        // One counter goes through both loops, which proves that the second run takes up where the
        // first ends, with no gap and no repeat.
        int expected = appended - kept + 1 + from;
        for (int i = 0; i < runs.firstSize; ++i)
            QCOMPARE(runs.first[i].distanceMm, expected++);
        for (int i = 0; i < runs.secondSize; ++i)
            QCOMPARE(runs.second[i].distanceMm, expected++);
    }
}

// Clears a ring that has already wrapped, the state in which a start position or a running total
// left over from before would show.
void TestMeasurements::clearStartsOver()
{
    MeasurementSeries s(3);
    for (const Reading &r : readings("1 2 s5 4 5"))
        s.append(r);
    // Five readings in a ring of three push out the distances 1 and 2.
    QCOMPARE(s.dropped(), quint64(2));
    s.clear();
    QVERIFY(s.isEmpty());
    QCOMPARE(s.total(), quint64(0));
    QCOMPARE(s.dropped(), quint64(0));
    compareStatistics(s.statistics(), Statistics());
    QCOMPARE(s.runs().firstSize, 0);

    const QList<Reading> again = readings("7 9");
    for (const Reading &r : again)
        s.append(r);
    Statistics expected = seriesOf(again).statistics();
    compareStatistics(s.statistics(), expected);
    // Index 0 must be the first reading after the clear, wherever the ring's start stood before
    // it.
    QCOMPARE(s.at(0).distanceMm, 7);
}

void TestMeasurements::longSeries_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ramp"); // 0, 1, 2, ...; otherwise 999, 1001, 999, ...
    // Ten thousand times more readings than the ring holds: an error that grew with every update
    // of the running mean or deviation would have ten million steps to build up.
    QTest::newRow("ten million alternating in a ring of 1000") << 1000 << 10000000 << false;
    QTest::newRow("default ring, one over its capacity") << int(MeasurementSeries::DEFAULT_CAPACITY)
                                                         << MeasurementSeries::DEFAULT_CAPACITY + 1 << true;
}

// Uses sequences whose statistics have a closed formula, so millions of readings can be checked
// without a second pass over them.
void TestMeasurements::longSeries()
{
    QFETCH(int, capacity);
    QFETCH(int, count);
    QFETCH(bool, ramp);
    MeasurementSeries s(capacity);
    Reading r;
    for (int i = 0; i < count; ++i) {
        r.elapsedMs = i;
        r.distanceMm = ramp ? i : (i % 2 ? 1001 : 999);
        s.append(r);
    }
    // Held as a double because n × (n + 1) below would overflow an int at these counts.
    const double n = count;
    const Statistics st = s.statistics();
    QCOMPARE(st.count, quint64(count));
    QCOMPARE(s.size(), capacity);
    QCOMPARE(s.dropped(), quint64(count - capacity));
    if (ramp) {
        COMPARE_NEAR(st.mean, (n - 1) / 2.0);
        // For 0 to n - 1 the squared deviations add up to n(n² - 1) / 12, and dividing by n - 1
        // leaves n(n + 1) / 12. For 0, 1, 2 that is 3 × 4 / 12 = 1.
        COMPARE_NEAR(st.stddev, std::sqrt(n * (n + 1) / 12.0));
        QCOMPARE(st.min, 0);
        QCOMPARE(st.max, count - 1);
        // The ramp value equals its index, so the oldest kept value equals the number of dropped
        // readings.
        QCOMPARE(s.at(0).distanceMm, count - capacity);
    } else {
        COMPARE_NEAR(st.mean, 1000.0);
        // Every value is exactly 1 away from the mean, since the count is even, so the squares add
        // up to n and are divided by n - 1.
        COMPARE_NEAR(st.stddev, std::sqrt(n / (n - 1)));
        QCOMPARE(st.peakToPeak, qint64(2));
    }
    // Readings come 1 ms apart, and the rate covers the whole series, dropped readings included: n
    // - 1 intervals over n - 1 ms.
    COMPARE_NEAR(st.readingsPerSecond, 1000.0);
}

void TestMeasurements::decimation_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("distance"); // "t:v" points, t in ms
    QTest::addColumn<QString>("status");

    // Readings are 10 ms apart.
    QTest::newRow("empty") << "" << 10 << "" << "";
    QTest::newRow("one reading") << "42" << 10 << "0:42" << "";
    // Every reading has a column to itself, so nothing is thinned out and each distance becomes
    // one point.
    QTest::newRow("fewer readings than columns: every one kept") << "5 -7 9" << 100 << "0:5 10:-7 20:9" << "";
    QTest::newRow("one column: lowest and highest in arrival order")
        << "5 9 1 4" << 1 << "10:9 20:1" << "";
    // Three readings fall in each column. The first, 5 9 1, keeps 9 and then 1; the second, 4 8 3,
    // keeps 8 and then 3. The points stay in order of time, not of size, so that the drawn line
    // does not run backwards.
    QTest::newRow("two columns") << "5 9 1 4 8 3" << 2 << "10:9 20:1 40:8 50:3" << "";
    // When the lowest and highest are the same value, one point is enough, and it stands at the
    // earliest of the equal readings: 0 ms and 20 ms.
    QTest::newRow("constant column gives one point") << "3 3 3 3" << 2 << "0:3 20:3" << "";
    // Status replies go into a list of their own and are not drawn as distances. Each column here
    // holds one reply and one distance, and both must survive.
    QTest::newRow("status replies marked once per column")
        << "s5 1 s8 2 3 s5" << 3 << "10:1 30:2 40:3" << "0:5 20:8 50:5";
    QTest::newRow("status replies only") << "s5 s5" << 4 << "" << "0:5 10:5";
}

// The points carry seconds on the x axis. Rounding after the multiplication by 1000 removes the
// binary error of fractions such as 0.03, so the text shows whole milliseconds that can be
// compared exactly.
static QString points(const QVector<QPointF> &list)
{
    QStringList out;
    for (const QPointF &p : list)
        out.append(QStringLiteral("%1:%2").arg(qRound64(p.x() * 1000)).arg(p.y()));
    return out.join(QLatin1Char(' '));
}

void TestMeasurements::decimation()
{
    QFETCH(QString, sequence);
    QFETCH(int, columns);
    QFETCH(QString, distance);
    QFETCH(QString, status);
    const MeasurementSeries s = seriesOf(readings(sequence));
    const Decimation d = decimate(s, columns);
    QCOMPARE(points(d.distance), distance);
    QCOMPARE(points(d.status), status);
    // Quality points exist exactly when distance points do, so a series of status replies alone
    // gives neither.
    QCOMPARE(d.quality.isEmpty(), d.distance.isEmpty());
    QCOMPARE(d.readings, s.size());
    // An empty series has no first or last reading to compare with, and at(0) would be out of
    // range.
    if (s.size() > 0) {
        QCOMPARE(d.firstMs, s.at(0).elapsedMs);
        QCOMPARE(d.lastMs, s.at(s.size() - 1).elapsedMs);
    }
}

void TestMeasurements::decimationKeepsSpikes()
{
    // 200 000 noisy readings with three one-reading spikes, in a wrapped
    // ring: drawn into 500 columns, the spikes and the extremes survive and
    // no column gets more than two points.
    MeasurementSeries s(200000);
    Reading r;
    for (int i = 0; i < 250000; ++i) {
        r.elapsedMs = i * 7;
        // Gives 1000 to 1004. The largest product, 249999 × 7919, is about 1.98 thousand million
        // and just fits in a 32-bit int, so a much longer loop would need a wider type.
        r.distanceMm = 1000 + (i * 7919) % 5;
        r.quality = quint16(300 + i % 3);
        // The ring keeps readings 50000 to 249999, so all three spikes are among them. The last
        // one is the very last reading, where a column limit that is off by one would lose it.
        if (i == 60000)
            r.distanceMm = 5000;
        if (i == 149999)
            r.distanceMm = -200;
        if (i == 249999)
            r.distanceMm = 1300;
        s.append(r);
    }
    const Decimation d = decimate(s, 500);
    QVERIFY(d.distance.size() <= 1000);
    // Each column covers 400 readings, all of them distances, so it must give at least one point
    // and at most two.
    QVERIFY(d.distance.size() >= 500);
    QCOMPARE(d.minDistance, -200);
    QCOMPARE(d.maxDistance, 5000);
    QCOMPARE(d.minQuality, quint16(300));
    QCOMPARE(d.maxQuality, quint16(302));
    int found = 0;
    for (const QPointF &p : d.distance) {
        // Checks the time along with the value: a spike drawn at the edge or middle of its column
        // instead of at its own moment would not be counted.
        if ((p.y() == 5000 && qRound64(p.x() * 1000) == 60000 * 7)
            || (p.y() == -200 && qRound64(p.x() * 1000) == 149999 * 7)
            || (p.y() == 1300 && qRound64(p.x() * 1000) == 249999 * 7))
            ++found;
    }
    QCOMPARE(found, 3);
    for (int i = 1; i < d.distance.size(); ++i)
        QVERIFY(d.distance[i].x() >= d.distance[i - 1].x());

    // Drawing only the latest readings starts at the index given.
    const Decimation tail = decimate(s, 500, s.size() - 10);
    QCOMPARE(tail.readings, 10);
    QCOMPARE(tail.distance.size(), 10);
    QCOMPARE(tail.maxDistance, 1300);
}

void TestMeasurements::runningStatsMerge_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::newRow("textbook") << "2 4 4 4 5 5 7 9";
    // Mixes signs and very different sizes, so the halves can have means that are far apart and
    // the merge has to account for that distance in the deviation.
    QTest::newRow("negative and positive") << "-3 -1 1 3 -1500 2000000000";
    QTest::newRow("one value") << "42";
    QTest::newRow("large values, small spread") << "2000000001 2000000002 2000000003 2000000004 2000000005";
}

void TestMeasurements::runningStatsMerge()
{
    // Merging the two halves, split anywhere, equals adding every value.
    QFETCH(QString, sequence);
    QVector<qint32> values;
    for (const QString &t : sequence.split(QLatin1Char(' ')))
        values.append(t.toInt());
    RunningStats all;
    for (qint32 v : values)
        all.add(v);
    // The first and last splits leave one side empty, so merging into an empty object and merging
    // an empty one are both covered. An empty side must not bring its minimum or maximum of 0 into
    // the result.
    for (int split = 0; split <= values.size(); ++split) {
        RunningStats a, b;
        for (int i = 0; i < values.size(); ++i)
            (i < split ? a : b).add(values[i]);
        a.merge(b);
        QCOMPARE(a.count(), all.count());
        COMPARE_NEAR(a.mean(), all.mean());
        COMPARE_NEAR(a.stddev(), all.stddev());
        QCOMPARE(a.min(), all.min());
        QCOMPARE(a.max(), all.max());
    }
}

// A long series with spikes at known places: every `statusEvery`-th reading
// (0: none) is a status reply with one of two codes.
static void fillLong(MeasurementSeries &s, int count, int statusEvery, int first = 0)
{
    Reading r;
    for (int i = first; i < first + count; ++i) {
        // Times follow from the index, so a later call that starts at `first` where the previous
        // one ended continues the series without a jump. The cast comes before the multiplication
        // to keep it in 64 bits.
        r.elapsedMs = qint64(i) * 3;
        r.wallMs = 1700000000000 + r.elapsedMs;
        // The test for a positive interval comes first, since the remainder by 0 is undefined.
        r.isStatus = statusEvery > 0 && i % statusEvery == 0;
        r.status = quint16(r.isStatus ? (i % 2 ? 5 : 8) : 0);
        // Ordinary distances lie between 989 and 1011, well away from both kinds of spike. The
        // field is filled for status replies as well, so only isStatus tells that it is not a
        // measurement.
        r.distanceMm = 1000 + (i * 31) % 23 - 11;
        // High spikes come at readings 50000, 150003, 250006 and so on, and low ones at 7, 250014
        // and so on. The odd periods keep them from falling at the same place in every block or
        // column.
        if (i % 100003 == 50000)
            r.distanceMm = 9000 + i % 7; // spikes
        if (i % 250007 == 7)
            r.distanceMm = -4000;
        r.quality = quint16(200 + i % 13);
        s.append(r);
    }
}

void TestMeasurements::summaryMatchesPlainScans_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("statusEvery");
    QTest::addColumn<int>("columns");
    QTest::newRow("too short for blocks") << 1000 << 700 << 0 << 100;
    QTest::newRow("many blocks") << 2000000 << 600000 << 0 << 100;
    QTest::newRow("status replies") << 2000000 << 400000 << 7 << 60;
    // A million readings in a ring of 300077 drop the first 699923, so the oldest kept reading
    // lies somewhere inside a run of readings and not at a round index.
    QTest::newRow("wrapped ring, first block partly dropped") << 300077 << 1000000 << 11 << 50;
    // Only 150 readings fall in each column, against 6000 in the row with many blocks.
    QTest::newRow("few readings per column: plain scan") << 2000000 << 300000 << 0 << 2000;
}

// The plain scans over every reading serve as the reference, and the summary must agree with them
// for windows of many lengths and for the drawn points.
void TestMeasurements::summaryMatchesPlainScans()
{
    QFETCH(int, capacity);
    QFETCH(int, count);
    QFETCH(int, statusEvery);
    QFETCH(int, columns);
    MeasurementSeries s(capacity);
    fillLong(s, count, statusEvery);
    SeriesSummary summary;
    // The summary holds no readings of its own: it must be brought up to date after the appends,
    // and the series is still passed to each query.
    summary.update(s);

    // The lengths go from one reading to one more than the series holds, so windows begin at many
    // different places. In the row of 700 readings most of them ask for more than there is, which
    // must give the whole series.
    for (int n : {1, 100, 1024, 1025, 5000, 123457, s.size() - 1, s.size(), s.size() + 1}) {
        const Statistics plain = s.statisticsOfLast(n);
        const Statistics fast = summary.statisticsOfLast(s, n);
        compareStatistics(fast, plain);
    }

    const Decimation plain = decimate(s, columns);
    const Decimation fast = summary.decimate(s, columns);
    QCOMPARE(fast.readings, plain.readings);
    QCOMPARE(fast.firstMs, plain.firstMs);
    QCOMPARE(fast.lastMs, plain.lastMs);
    QCOMPARE(fast.minDistance, plain.minDistance);
    QCOMPARE(fast.maxDistance, plain.maxDistance);
    QCOMPARE(fast.minQuality, plain.minQuality);
    QCOMPARE(fast.maxQuality, plain.maxQuality);
    // Only the number of points is limited here. The summary may divide the readings into columns
    // a little differently from the plain scan, so ordinary points need not match one by one, but
    // extremes and spikes must.
    QVERIFY(fast.distance.size() <= 2 * columns);
    QVERIFY(fast.status.size() <= columns);
    QCOMPARE(fast.status.isEmpty(), plain.status.isEmpty());
    // Every spike kept by the plain scan is in the fast one, at its own time.
    auto spikes = [](const Decimation &d) {
        QStringList out;
        for (const QPointF &p : d.distance)
            if (p.y() >= 9000 || p.y() <= -4000)
                out.append(QStringLiteral("%1:%2").arg(qRound64(p.x() * 1000)).arg(p.y()));
        return out;
    };
    // Keeps the comparison below from passing on two empty lists. Series shorter than 50000 are
    // excused because the first high spike comes at that index.
    QVERIFY(!spikes(plain).isEmpty() || count < 50000);
    QCOMPARE(spikes(fast), spikes(plain));
    for (int i = 1; i < fast.distance.size(); ++i)
        QVERIFY(fast.distance[i].x() >= fast.distance[i - 1].x());
}

void TestMeasurements::summaryFollowsTheSeries()
{
    // Brought up to date piece by piece while the ring wraps, the summary
    // gives what a fresh one gives; a series emptied and refilled behind its
    // back is noticed.
    MeasurementSeries s(200000);
    SeriesSummary summary;
    int filled = 0;
    // The chunks are tiny, odd-sized and large in turn, so updates stop at many different places.
    // The ring first drops readings in the sixth, when 205256 have been appended to its 200000.
    for (int chunk : {1, 255, 1, 5000, 100000, 99999, 77777, 3}) {
        fillLong(s, chunk, 13, filled);
        filled += chunk;
        summary.update(s);
        // A summary built from nothing on the same series is the reference. Equal block counts and
        // identical points show that no trace is left of how the updates were divided.
        SeriesSummary fresh;
        fresh.update(s);
        QCOMPARE(summary.blocks(), fresh.blocks());
        compareStatistics(summary.statisticsOfLast(s, 150000), s.statisticsOfLast(150000));
        const Decimation a = summary.decimate(s, 40);
        const Decimation b = fresh.decimate(s, 40);
        QCOMPARE(a.distance, b.distance);
        QCOMPARE(a.status, b.status);
    }
    QVERIFY(s.dropped() > 0);

    // Refilled past where it was, at other times: only the readings tell.
    s.clear();
    // The new series has 288036 readings against 283036 before, so a check that only asks whether
    // the total went down would miss the change. Its numbering starts at 7, which puts every
    // reading 21 ms later than its predecessor at the same position.
    fillLong(s, filled + 5000, 0, 7);
    summary.update(s);
    SeriesSummary fresh;
    fresh.update(s);
    QCOMPARE(summary.blocks(), fresh.blocks());
    compareStatistics(summary.statisticsOfLast(s, 100000), s.statisticsOfLast(100000));
    QCOMPARE(summary.decimate(s, 30).distance, fresh.decimate(s, 30).distance);
    // Also compared with the plain scan, because the two summaries could agree with each other and
    // still both be wrong.
    QCOMPARE(summary.decimate(s, 30).minDistance, decimate(s, 30).minDistance);

    summary.reset();
    QCOMPARE(summary.blocks(), 0);
    // With no blocks left the summary must still answer correctly from the series itself: blocks
    // speed up the work but are not needed for the result.
    compareStatistics(summary.statisticsOfLast(s, 100000), s.statisticsOfLast(100000));
}

void TestMeasurements::csvField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "Target out of range" << "Target out of range";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("comma") << "a,b" << "\"a,b\"";
    // A quote inside the text is doubled and the whole field is then put in quotes: say "hi"
    // becomes "say ""hi""". Either step alone would leave a field that a CSV reader splits or ends
    // in the wrong place.
    QTest::newRow("quote") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    QTest::newRow("line feed") << "a\nb" << "\"a\nb\"";
    // A bare carriage return needs quoting as much as a line feed does, since rows end in both.
    QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"";
    QTest::newRow("apostrophe needs nothing") << "don't" << "don't";
}

void TestMeasurements::csvField()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    // The namespace is spelled out because the test method of the same name would otherwise hide
    // the function being tested.
    QCOMPARE(ldm::csvField(text), field);
}

// The tests run with local time at +05:30 (see main), so offsets and the
// date change at local midnight are fixed.
static const qint64 March5 = 1709647629042;  // 2024-03-05T14:07:09.042Z
// In local time this is the first moment of 1 January 2000, so one millisecond earlier still
// belongs to 1999 while the UTC date is 31 December for both.
static const qint64 NewYear = 946665000000;  // 1999-12-31T18:30:00.000Z

void TestMeasurements::csvRows_data()
{
    QTest::addColumn<qint64>("wallMs");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<bool>("isStatus");
    QTest::addColumn<int>("distanceOrCode");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QByteArray>("row");

    QTest::newRow("distance") << March5 << qint64(1500) << false << 1234 << 300
                              << QByteArray("2024-03-05T19:37:09.042+05:30,1.500,1.234,300,0x0000,\r\n");
    // The whole metres are 0 here and cannot carry a sign, so the minus must be written
    // separately: -1 mm is -0.001.
    QTest::newRow("negative distance") << March5 << qint64(7) << false << -1 << 0
                                       << QByteArray("2024-03-05T19:37:09.042+05:30,0.007,-0.001,0,0x0000,\r\n");
    QTest::newRow("negative metres") << March5 << qint64(0) << false << -1500 << 65535
                                     << QByteArray("2024-03-05T19:37:09.042+05:30,0.000,-1.500,65535,0x0000,\r\n");
    QTest::newRow("local midnight") << NewYear << qint64(13320001) << false << 0 << 12
                                    << QByteArray("2000-01-01T00:00:00.000+05:30,13320.001,0.000,12,0x0000,\r\n");
    // For a status reply the distance and quality fields stay empty instead of showing 0, which
    // would look like a measurement.
    QTest::newRow("status reply") << March5 << qint64(2250) << true << 0x0005 << 0
                                  << QByteArray("2024-03-05T19:37:09.042+05:30,2.250,,,0x0005,Target out of range\r\n");
    QTest::newRow("status text with commas")
        << March5 << qint64(10) << true << 0x0001 << 0
        << QByteArray("2024-03-05T19:37:09.042+05:30,0.010,,,0x0001,"
                      "\"Power input too low, power voltage should >= 2.2v\"\r\n");
    QTest::newRow("status text with comma and apostrophe")
        << March5 << qint64(10) << true << 0x0002 << 0
        << QByteArray("2024-03-05T19:37:09.042+05:30,0.010,,,0x0002,\"Internal error, don't care\"\r\n");
    // The degree sign takes two bytes in UTF-8. The literal is split before the C because a
    // hexadecimal escape runs on as long as hex digits follow, and C is one.
    QTest::newRow("status text in UTF-8")
        << March5 << qint64(10) << true << 0x0003 << 0
        << QByteArray("2024-03-05T19:37:09.042+05:30,0.010,,,0x0003,Module temperature is too low (< -20\xC2\xB0"
                      "C)\r\n");
    // A code without a known text leaves the last field empty and is still written, so the row
    // keeps its six fields.
    QTest::newRow("status code without a message")
        << March5 << qint64(10) << true << 0x0012 << 0 << QByteArray("2024-03-05T19:37:09.042+05:30,0.010,,,0x0012,\r\n");
    // The isStatus flag decides the form of the row, not the code. Distance rows also show 0x0000,
    // but with an empty text and a filled distance.
    QTest::newRow("status 0 is still a status")
        << March5 << qint64(10) << true << 0x0000 << 0
        << QByteArray("2024-03-05T19:37:09.042+05:30,0.010,,,0x0000,No error\r\n");
}

// One argument serves as distance or code depending on isStatus, and the other field keeps its
// default. Codes and qualities are cut to 16 bits, so callers must pass 0 to 65535.
static Reading makeReading(qint64 wallMs, qint64 elapsedMs, bool isStatus, int distanceOrCode, int quality)
{
    Reading r;
    r.wallMs = wallMs;
    r.elapsedMs = elapsedMs;
    r.isStatus = isStatus;
    if (isStatus)
        r.status = quint16(distanceOrCode);
    else
        r.distanceMm = distanceOrCode;
    r.quality = quint16(quality);
    return r;
}

void TestMeasurements::csvRows()
{
    QFETCH(qint64, wallMs);
    QFETCH(qint64, elapsedMs);
    QFETCH(bool, isStatus);
    QFETCH(int, distanceOrCode);
    QFETCH(int, quality);
    QFETCH(QByteArray, row);
    QCOMPARE(csvRow(makeReading(wallMs, elapsedMs, isStatus, distanceOrCode, quality)).toUtf8(), row);
}

// Checks the file byte for byte: the header, line ends of carriage return and line feed, one row
// of each kind, and no byte order mark in front.
void TestMeasurements::exportWritesTheWholeSeries()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MeasurementSeries s;
    s.append(makeReading(March5, 0, false, 1234, 300));
    s.append(makeReading(March5 + 100, 100, false, -5, 17));
    s.append(makeReading(March5 + 200, 200, true, 0x0001, 0));
    const QString path = dir.filePath(QStringLiteral("series.csv"));
    QString error;
    QVERIFY2(exportCsv(path, s, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             QByteArray("time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n"
                        "2024-03-05T19:37:09.042+05:30,0.000,1.234,300,0x0000,\r\n"
                        "2024-03-05T19:37:09.142+05:30,0.100,-0.005,17,0x0000,\r\n"
                        "2024-03-05T19:37:09.242+05:30,0.200,,,0x0001,"
                        "\"Power input too low, power voltage should >= 2.2v\"\r\n"));

    // An empty series still gets its header.
    QVERIFY(exportCsv(path, MeasurementSeries(), &error));
    // The handle still belongs to the first export and stands at its end, so the file is closed
    // and opened again to read what the second export wrote.
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n"));
}

void TestMeasurements::exportReplacesAnExistingFile()
{
    // A wrapped ring exports the kept readings only, oldest first, and a
    // longer file that was there before is replaced, not overwritten in part.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("series.csv"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
    }
    // Of five readings only numbers 4 and 5 remain, so the first data row must show 4.000 s.
    MeasurementSeries s(2);
    for (int i = 1; i <= 5; ++i)
        s.append(makeReading(March5, i * 1000, false, i, 1));
    QString error;
    QVERIFY2(exportCsv(path, s, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(),
             QByteArray("time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n"
                        "2024-03-05T19:37:09.042+05:30,4.000,0.004,1,0x0000,\r\n"
                        "2024-03-05T19:37:09.042+05:30,5.000,0.005,1,0x0000,\r\n"));
    // Hidden files are listed too, so a temporary file left beside the target would be found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("series.csv")});
}

void TestMeasurements::exportMatchesCsvRows()
{
    // The export writes rows of its own, faster than csvRow(): the same
    // bytes for extremes and for many random readings in a wrapped ring
    // (status codes with and without texts, times across second, day and
    // year boundaries, negative times before 1970).
    MeasurementSeries s(5000);
    // The fixed seed gives the same readings on every run, so a failure can be repeated.
    QRandomGenerator random(7);
    // Edge values for hand-written number formatting: the lowest 32-bit distance, whose positive
    // counterpart does not fit in 32 bits; -999 and 999, just short of a metre; times just before
    // 1970; and the last millisecond of a local year next to the first of the next.
    const Reading extremes[] = {
        makeReading(0, 0, false, std::numeric_limits<qint32>::min(), 0),
        makeReading(-1, 1, false, std::numeric_limits<qint32>::max(), 65535),
        makeReading(-1000, 999, false, -999, 1),
        makeReading(-1001, 1000, false, 999, 2),
        makeReading(NewYear - 1, 86399999, false, -1000, 3),
        makeReading(NewYear, 86400000, true, 0xFFFF, 0),
        makeReading(March5, 123456789012, true, 0x0081, 0),
    };
    for (const Reading &r : extremes)
        s.append(r);
    // Starts 5 s before local midnight of the new year and moves on by 0 to 1499 ms a step, so
    // times never go back but may repeat. The elapsed time is counted from this start.
    qint64 wall = NewYear - 5000;
    for (int i = 0; i < 12000; ++i) {
        wall += random.bounded(1500);
        const bool status = random.bounded(10) == 0;
        s.append(makeReading(wall, wall - NewYear + 5000, status,
                             status ? random.bounded(0x0095) : random.bounded(-50000, 50000),
                             random.bounded(65536)));
    }
    // The reference is built from what the ring holds, after all appends, so it does not matter
    // which random readings were dropped or in what order the numbers were drawn.
    QByteArray expected = csvHeader().toUtf8();
    for (int i = 0; i < s.size(); ++i)
        expected += csvRow(s.at(i)).toUtf8();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("series.csv"));
    QString error;
    QVERIFY2(exportCsv(path, s, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // The sizes are compared first, so that a missing or extra row is reported as a plain number
    // before the long contents are compared.
    QCOMPARE(written.size(), expected.size());
    QCOMPARE(written, expected);

    // The extremes themselves, through the same path.
    MeasurementSeries few;
    for (const Reading &r : extremes)
        few.append(r);
    QVERIFY(exportCsv(path, few, &error));
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray fewExpected = csvHeader().toUtf8();
    for (const Reading &r : extremes)
        fewExpected += csvRow(r).toUtf8();
    QCOMPARE(file.readAll(), fewExpected);
}

void TestMeasurements::failedExport_data()
{
    // Paths that cannot be written whoever runs the test (root included).
    QTest::addColumn<QString>("relative");
    QTest::newRow("folder that does not exist") << "missing/series.csv";
    QTest::newRow("parent is a regular file") << "plain-file/series.csv";
    QTest::newRow("target is a folder") << "folder";
}

// A failed export must return false, give a reason and leave the folder as it was, whatever made
// the path unusable.
void TestMeasurements::failedExport()
{
    QFETCH(QString, relative);
    QTemporaryDir dir;
    {
        QFile plain(dir.filePath(QStringLiteral("plain-file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("keep me");
    }
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // Taken after the file and the folder have been created, so that any difference afterwards
    // comes from the export.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    MeasurementSeries s;
    // Enough rows that a failure noticed only while writing, and not when opening, would already
    // have produced plenty of data to leave behind.
    for (int i = 0; i < 50000; ++i)
        s.append(makeReading(March5, i, false, i, 1));
    QString error;
    QVERIFY(!exportCsv(dir.filePath(relative), s, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QVERIFY(QDir(dir.filePath(QStringLiteral("folder"))).isEmpty());
    QFile plain(dir.filePath(QStringLiteral("plain-file")));
    QVERIFY(plain.open(QIODevice::ReadOnly));
    // For the path that leads through this file, its content shows that it was not opened for
    // writing or cut short on the way.
    QCOMPARE(plain.readAll(), QByteArray("keep me"));
}

void TestMeasurements::exportOnAFullDisk_data()
{
    // The file size limit: `bytes` from the start of the file, or that many
    // short of the complete export.
    QTest::addColumn<int>("readings");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("shortOfEnd");
    QTest::addColumn<bool>("oldFile");
    QTest::newRow("no room at all") << 50000 << qint64(0) << false << true;
    QTest::newRow("full in the first of several writes") << 50000 << qint64(1000) << false << true;
    QTest::newRow("full in the last write") << 50000 << qint64(100) << true << true;
    QTest::newRow("one byte short") << 50000 << qint64(1) << true << true;
    // Ten rows make a small export, for which the shortage of one byte may not show until the data
    // is finally flushed. An error at that point must be reported like any other.
    QTest::newRow("one byte short, one write") << 10 << qint64(1) << true << true;
    QTest::newRow("full in the last write, no old file") << 50000 << qint64(100) << true << false;
    // The counterpart to the failures: a limit equal to the size of the export must not be taken
    // for a shortage.
    QTest::newRow("exactly enough room") << 50000 << qint64(0) << true << true;
}

void TestMeasurements::exportOnAFullDisk()
{
    QFETCH(int, readings);
    QFETCH(qint64, bytes);
    QFETCH(bool, shortOfEnd);
    QFETCH(bool, oldFile);
    MeasurementSeries s;
    // A status reply at every 97th reading puts rows of both kinds, and of different lengths, into
    // the file.
    for (int i = 0; i < readings; ++i)
        s.append(makeReading(March5, i, i % 97 == 0, i % 97 == 0 ? 0x0005 : i, 1));
    QTemporaryDir dir;
    QString error;
    const QString complete = dir.filePath(QStringLiteral("complete.csv"));
    // A first export without a limit gives both the expected bytes and the exact size, from which
    // the limit is counted back. It is removed again so that the folder listing holds only what
    // the real export may touch.
    QVERIFY2(exportCsv(complete, s, &error), qPrintable(error));
    const QByteArray expected = fileBytes(complete);
    QVERIFY(QFile::remove(complete));
    // With `bytes` at 1 the limit is one less than the full size and the export must fail; with 0
    // it equals the size and must succeed.
    const qint64 limit = shortOfEnd ? expected.size() - bytes : bytes;
    const bool fits = limit >= expected.size();

    const QString path = dir.filePath(QStringLiteral("series.csv"));
    const QByteArray old = "time,elapsed_s\r\nan older export that must survive\r\n";
    if (oldFile) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), qint64(old.size()));
    }
    const QStringList before = folderEntries(dir.path());
    bool exported;
    {
        FileSizeLimit full(limit);
        QVERIFY(full.isApplied());
        exported = exportCsv(path, s, &error);
    }
    if (fits) {
        QVERIFY2(exported, qPrintable(error));
        QCOMPARE(fileBytes(path), expected);
        return;
    }
    QVERIFY(!exported);
    // The user must be told the system's reason for the failed write and not a general message.
    QCOMPARE(error, FileSizeLimit::reason());
    // The old file byte for byte, and no temporary file left behind.
    QCOMPARE(folderEntries(dir.path()), before);
    if (oldFile)
        QCOMPARE(fileBytes(path), old);
}

// Limits from a text: "995..1005", "995.." (lower only), "..1005" (upper
// only) or "" (none).
static ToleranceLimits limitsOf(const QString &text)
{
    ToleranceLimits limits;
    if (text.isEmpty())
        return limits;
    // Splitting at the double dot leaves single decimal points alone: "994.5..995.5" gives 994.5
    // and 995.5. A one-sided text still gives two parts, one of them empty, and that side keeps
    // its unset default.
    const QStringList sides = text.split(QStringLiteral(".."));
    Q_ASSERT(sides.size() == 2);
    if (!sides[0].isEmpty())
        limits.lowerMm = sides[0].toDouble();
    if (!sides[1].isEmpty())
        limits.upperMm = sides[1].toDouble();
    return limits;
}

void TestMeasurements::limitVerdicts_data()
{
    QTest::addColumn<QString>("limits");
    QTest::addColumn<QString>("series");   // as readings()
    QTest::addColumn<QString>("verdicts"); // one per reading, "-" for none
    QTest::addColumn<QString>("described");
    // A distance equal to a limit is inside; a status reply has no verdict.
    QTest::newRow("both sides") << "995..1005" << "994 995 1000 1005 1006 s5" << "out in in in out -"
                                << "min 995 mm, max 1005 mm";
    QTest::newRow("lower only") << "995.." << "-3 994 995 100000 s5" << "out out in in -" << "min 995 mm";
    QTest::newRow("upper only") << "..1005" << "-3 1005 1006 s129" << "in in out -" << "max 1005 mm";
    QTest::newRow("fractional limits") << "994.5..995.5" << "994 995 996" << "out in out"
                                       << "min 994.5 mm, max 995.5 mm";
    QTest::newRow("negative limits") << "-10..-2" << "-11 -10 -2 -1 0" << "out in in out out"
                                     << "min -10 mm, max -2 mm";
    // Without limits every distance counts as inside, but a status reply still has no verdict.
    QTest::newRow("none") << "" << "-5 0 1000 s5" << "in in in -" << "none";
}

// Runs each reading through the verdict text, the plain yes or no question and the running tally,
// which must all agree.
void TestMeasurements::limitVerdicts()
{
    QFETCH(QString, limits);
    QFETCH(QString, series);
    QFETCH(QString, verdicts);
    QFETCH(QString, described);
    const ToleranceLimits l = limitsOf(limits);
    QCOMPARE(l.isSet(), !limits.isEmpty());
    QCOMPARE(l.describe(), described);
    const QList<Reading> list = readings(series);
    const QStringList expected = verdicts.split(QLatin1Char(' '));
    // Guards the indexing of the expected list below: a row with a verdict too few would otherwise
    // read past its end.
    QCOMPARE(list.size(), expected.size());
    LimitTally tally;
    quint64 outside = 0;
    for (int i = 0; i < list.size(); ++i) {
        const QString verdict = limitVerdict(list[i], l);
        QCOMPARE(verdict.isEmpty() ? QStringLiteral("-") : verdict, expected[i]);
        QCOMPARE(l.isOutside(list[i]), verdict == QLatin1String("out"));
        tally.add(list[i], l);
        if (verdict == QLatin1String("out")) {
            ++outside;
            // The time must move on with each distance outside the limits, not stay at the first
            // one.
            QCOMPARE(tally.lastOutsideWallMs, list[i].wallMs);
        }
    }
    QCOMPARE(tally.outside, outside);
    // Distances are counted whether inside or outside, and status replies are left out: the six
    // readings of the first row make five.
    QCOMPARE(tally.distances, quint64(expected.size() - expected.count(QStringLiteral("-"))));
    QCOMPARE(limitColumnName(), QStringLiteral("limits"));
}

void TestMeasurements::exportWithLimits_data()
{
    QTest::addColumn<bool>("given"); // limits passed at all
    QTest::addColumn<QString>("limits");
    QTest::addColumn<QString>("column"); // the column's values, "-" for an empty field; empty: no column
    QTest::newRow("no limits given") << false << "" << "";
    // Passing limits with neither side set must give the same file as passing none, so an empty
    // column never appears.
    QTest::newRow("limits without a side") << true << "" << "";
    QTest::newRow("both sides") << true << "1000..1002" << "in out - in out in";
    QTest::newRow("upper only") << true << "..1000" << "in in - out out out";
}

void TestMeasurements::exportWithLimits()
{
    QFETCH(bool, given);
    QFETCH(QString, limits);
    QFETCH(QString, column);
    const ToleranceLimits l = limitsOf(limits);
    // A ring that has wrapped: the rows come in two runs.
    const MeasurementSeries s = seriesOf(readings(QStringLiteral("7 7 1000 999 s5 1002 1003 1001")), 6);

    // Without a limit set the file is what it always was.
    QByteArray expected = csvHeader().toUtf8();
    for (int i = 0; i < s.size(); ++i)
        expected += csvRow(s.at(i)).toUtf8();
    if (!column.isEmpty()) {
        const QStringList values = column.split(QLatin1Char(' '));
        QList<QByteArray> lines = expected.split('\n');
        // The text ends with a line feed, so splitting leaves an empty last part. It is taken off
        // here and the final line feed is put back after joining.
        QCOMPARE(lines.takeLast(), QByteArray());
        QCOMPARE(lines.size(), values.size() + 1);
        for (int i = 0; i < lines.size(); ++i) {
            const QByteArray value = i == 0 ? QByteArray("limits")
                : values[i - 1] == QLatin1String("-") ? QByteArray()
                                                      : values[i - 1].toLatin1();
            // Each line still ends in its carriage return, so the new field goes in just before
            // it: a row ending in "0x0000," becomes "0x0000,,in", the first comma closing the
            // empty status text.
            lines[i].insert(lines[i].size() - 1, "," + value);
        }
        expected = lines.join('\n') + '\n';
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("series.csv"));
    QString error;
    QVERIFY2(exportCsv(path, s, &error, given ? &l : nullptr), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
}

void TestMeasurements::histogramBins_data()
{
    QTest::addColumn<QString>("series"); // as readings(); "a:b" is every distance from a to b
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<int>("bins");
    QTest::addColumn<QString>("some"); // "bin=count" checks
    QTest::newRow("empty") << "" << qint64(1) << qint64(0) << 0 << "";
    QTest::newRow("statuses only") << "s5 s5" << qint64(1) << qint64(0) << 0 << "";
    QTest::newRow("a single value") << "1234 s5" << qint64(1) << qint64(1234) << 1 << "0=1";
    QTest::newRow("whole millimetres") << "1000 1002 1002 1000 1003" << qint64(1) << qint64(1000) << 4
                                       << "0=2 1=0 2=2 3=1";
    // One hundred values still fit in bins of 1 mm, and one value more, in the next row, moves the
    // width to 2 mm.
    QTest::newRow("100 mm: still 1 mm bins") << "1000:1099" << qint64(1) << qint64(1000) << 100 << "0=1 99=1";
    QTest::newRow("101 mm: 2 mm bins") << "1000:1100" << qint64(2) << qint64(1000) << 51 << "0=2 49=2 50=1";
    // The first bin starts at a multiple of the width, 1000, although the lowest value is 1001. It
    // therefore holds one value, while the last bin holds both 1100 and 1101.
    QTest::newRow("2 mm bins on even edges") << "1001:1101" << qint64(2) << qint64(1000) << 51 << "0=1 1=2 50=2";
    QTest::newRow("5 mm bins") << "0:400" << qint64(5) << qint64(0) << 81 << "0=5 80=1";
    QTest::newRow("10 mm bins") << "0:999" << qint64(10) << qint64(0) << 100 << "0=10 99=10";
    // With 10 mm bins the values 0 to 1000 would need 101 bins, so the width goes up a step to 20
    // mm, and 1000 sits alone in bin 50.
    QTest::newRow("20 mm bins") << "0:1000" << qint64(20) << qint64(0) << 51 << "0=20 50=1";
    QTest::newRow("far apart") << "5 2000005" << qint64(50000) << qint64(0) << 41 << "0=1 40=1 20=0";
    QTest::newRow("negative, 1 mm bins") << "-3 -1 -1 2" << qint64(1) << qint64(-3) << 6 << "0=1 2=2 5=1";
    // The start must be rounded down, not towards zero: -151 goes to -155. Rounding to -150 would
    // leave the lowest value outside the first bin.
    QTest::newRow("negative, wider bins") << "-151:49" << qint64(5) << qint64(-155) << 41 << "0=1 1=5 40=5";
}

void TestMeasurements::histogramBins()
{
    QFETCH(QString, series);
    QFETCH(qint64, width);
    QFETCH(qint64, first);
    QFETCH(int, bins);
    QFETCH(QString, some);
    DistanceCounts counts;
    QVector<double> values;
    for (const QString &token : series.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (token.startsWith(QLatin1Char('s')))
            continue;
        const QStringList range = token.split(QLatin1Char(':'));
        // A single number has no colon, so the first and last parts are the same and the loop runs
        // once.
        for (int v = range[0].toInt(); v <= range.last().toInt(); ++v) {
            counts.add(v);
            values.append(v);
        }
    }
    const Histogram h = histogramOf(counts);
    QCOMPARE(h.total, quint64(values.size()));
    QCOMPARE(h.isEmpty(), values.isEmpty());
    QCOMPARE(h.counts.size(), bins);
    // An empty histogram has no edges to check, and the mean below would divide by zero.
    if (bins == 0)
        return;
    QCOMPARE(h.binWidthMm, width);
    QCOMPARE(h.firstMm, first);
    QVERIFY(h.counts.size() <= Histogram::MAX_BINS);
    quint64 sum = 0;
    for (quint64 k : h.counts)
        sum += k;
    // No value may be lost or counted twice when distances are gathered into bins.
    QCOMPARE(sum, h.total);
    for (const QString &check : some.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList pair = check.split(QLatin1Char('='));
        QCOMPARE(h.counts.value(pair[0].toInt()), pair[1].toULongLong());
    }
    // Every value lies within its bin's edges.
    for (double v : values) {
        // Rounds down instead of cutting off, so a value below the first bin would give -1 and
        // fail the next check, not slip into bin 0.
        const int i = int(std::floor((v - double(h.firstMm)) / double(h.binWidthMm)));
        QVERIFY(i >= 0 && i < h.counts.size());
        // Both comparisons are strict, so the edges must lie between whole millimetres: for a bin
        // that starts at 1000 the lower edge has to be below 1000.
        QVERIFY(h.lowerEdge(i) < v && v < h.upperEdge(i));
    }
    // Mean and sample standard deviation, worked out here in two passes.
    double mean = 0.0;
    for (double v : values)
        mean += v;
    mean /= values.size();
    double squares = 0.0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    COMPARE_NEAR(h.mean, mean);
    // A single value has no n - 1 to divide by, and its deviation is defined as 0.
    COMPARE_NEAR(h.stddev, values.size() > 1 ? std::sqrt(squares / (values.size() - 1)) : 0.0);
    QCOMPARE(h.min, qint32(*std::min_element(values.begin(), values.end())));
    QCOMPARE(h.max, qint32(*std::max_element(values.begin(), values.end())));
}

void TestMeasurements::tallyFollowsTheSeries_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("lastN");
    QTest::addColumn<QVector<int>>("chunks"); // readings appended before each look
    QTest::newRow("one reading at a time") << 1000 << 10 << QVector<int>(40, 1);
    QTest::newRow("chunks, N beyond the series") << 1000 << 500 << QVector<int>{3, 50, 120, 7};
    QTest::newRow("ring drops readings seen") << 64 << 20 << QVector<int>{30, 30, 30, 30, 5};
    // When the window is as long as the ring, a reading leaves both at the same moment, so its
    // value is gone from the series when the tally has to take it off.
    QTest::newRow("N as large as the ring") << 64 << 64 << QVector<int>{60, 10, 1, 100};
    // 200 readings pass through a ring of 64 between two updates, so most are never seen and every
    // earlier reading of the window has been overwritten.
    QTest::newRow("more than the ring between looks") << 64 << 16 << QVector<int>{10, 200, 3};
}

void TestMeasurements::tallyFollowsTheSeries()
{
    QFETCH(int, capacity);
    QFETCH(int, lastN);
    QFETCH(QVector<int>, chunks);
    // The tally against counts made here over the readings kept, as the
    // limits change between looks and after a reset.
    MeasurementSeries s(capacity);
    SeriesTally tally;
    tally.setLastCount(lastN);
    // Each chunk uses the next set, including one with no limits, so the tally has to judge
    // earlier readings again by the new limits and not only the new ones.
    const ToleranceLimits limitSets[] = {limitsOf(QStringLiteral("995..1005")), limitsOf(QStringLiteral("..1002")),
                                         ToleranceLimits(), limitsOf(QStringLiteral("1000.."))};
    QRandomGenerator random(11);
    QMap<qint32, quint64> whole;
    // Runs on through both rounds, so the second series starts later than the first, with
    // different readings.
    qint64 t = 0;
    for (int round = 0; round < 2; ++round) {
        for (int c = 0; c < chunks.size(); ++c) {
            const ToleranceLimits &limits = limitSets[c % 4];
            tally.setLimits(limits);
            for (int i = 0; i < chunks[c]; ++i) {
                Reading r;
                r.elapsedMs = t;
                r.wallMs = 1700000000000 + t;
                t += 10;
                if (random.bounded(8) == 0) {
                    r.isStatus = true;
                    r.status = 5;
                } else {
                    // Distances from 990 to 1010 lie on both sides of every limit used, and so few
                    // different values make repeated counts likely.
                    r.distanceMm = 990 + int(random.bounded(21));
                }
                s.append(r);
            }
            tally.update(s);

            // Every distance seen: all but those that came and went to the
            // ring between two looks.
            for (int i = qMax(0, s.size() - chunks[c]); i < s.size(); ++i) {
                if (!s.at(i).isStatus)
                    ++whole[s.at(i).distanceMm];
            }
            QMap<qint32, quint64> seen;
            tally.whole().forEach([&](qint32 mm, quint64 k) { seen[mm] = k; });
            QCOMPARE(seen, whole);
            QMap<qint32, quint64> last, expectedLast;
            // The maps are compared whole, so a distance whose last reading has left the window
            // must disappear and not be reported with a count of 0.
            tally.last().forEach([&](qint32 mm, quint64 k) { last[mm] = k; });
            const int from = qMax(0, s.size() - lastN);
            for (int i = from; i < s.size(); ++i) {
                if (!s.at(i).isStatus)
                    ++expectedLast[s.at(i).distanceMm];
            }
            QCOMPARE(last, expectedLast);

            // The limits over the readings kept (the whole series while
            // the ring has dropped none), and over the last N.
            LimitTally all, lastOnes;
            for (int i = 0; i < s.size(); ++i) {
                all.add(s.at(i), limits);
                if (i >= from)
                    lastOnes.add(s.at(i), limits);
            }
            const LimitTally &w = tally.wholeLimits();
            // Once readings have been dropped the tally may cover more than the ring still holds,
            // so these counts can no longer be worked out again from the series.
            if (s.dropped() == 0) {
                QCOMPARE(w.distances, all.distances);
                QCOMPARE(w.outside, all.outside);
            }
            QCOMPARE(w.lastOutsideWallMs, all.lastOutsideWallMs);
            const LimitTally l = tally.lastLimits();
            QCOMPARE(l.distances, lastOnes.distances);
            QCOMPARE(l.outside, lastOnes.outside);
            QCOMPARE(l.lastOutsideWallMs, lastOnes.lastOutsideWallMs);
            QCOMPARE(l.lastOutsideElapsedMs, lastOnes.lastOutsideElapsedMs);
        }
        // A new series: the tally starts over.
        s.clear();
        tally.reset();
        // The reference must start over together with the series and the tally, or the second
        // round would compare against the sums of both.
        whole.clear();
    }
}

int main(int argc, char *argv[])
{
    // A fixed local time zone with a half-hour offset, before any time is read.
    qputenv("TZ", "<+0530>-05:30");
    // Makes the C library read the new TZ value. In this notation the sign counts westwards, so
    // -05:30 stands for a zone five and a half hours ahead of UTC, which the name in angle
    // brackets shows as +0530.
    tzset();
    QCoreApplication app(argc, argv);
    TestMeasurements test;
    // The return value is 0 only when no test failed, and it becomes the exit code that a test
    // runner looks at.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_measurements.moc"
