// The measurement series: running statistics over known sequences, the
// reading rate over the time spent measuring, the ring that keeps the latest
// readings and its contiguous runs, and the CSV export byte for byte.
#include "support/filesizelimit.h"
#include "support/seriestestdata.h"
#include "core/measurementseries.h"
#include "core/protocol.h"
#include "core/seriesdecimation.h"
#include "core/tolerance.h"

#include <QBuffer>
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

// Checks a series of distance readings kept in a ring: figures over the whole series and over its
// last readings, reading rates, breaks, walks over the ring, and the CSV made from it. Qt Test
// calls the private slots; one whose name ends in _data runs first and fills a table, and its
// partner then runs once per row, fetching the columns by name and type. Tests build their own
// series, often from a short text, and compare it with worked figures, a second series or
// csvRow()'s bytes. main() must set the time zone before them, because the expected rows hold
// +05:30 times.
class TestMeasurementSeries : public QObject
{
    Q_OBJECT

private slots:
    void readingSize();
    void statistics_data();
    void statistics();
    void lastN_data();
    void lastN();
    void readingRate_data();
    void readingRate();
    void ring_data();
    void ring();
    void clearStartsOver();
    void breaksHeld_data();
    void breaksHeld();
    void longSeries_data();
    void longSeries();
    void runningStatsMerge_data();
    void runningStatsMerge();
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
    void exportWithLimits_data();
    void exportWithLimits();
    void csvToADevice();
};

void TestMeasurementSeries::readingSize()
{
    // A ring holds one Reading per slot, so a field added to the struct costs its size times the
    // capacity. At 32 bytes, a million readings take 32 MB.
    QVERIFY(sizeof(Reading) <= 32);
}

void TestMeasurementSeries::statistics_data()
{
    // In the sequence text a plain number is a distance in millimetres and "s" with a code,
    // decimal or 0x hex, is a status reply. The column "readings" counts both kinds; count, mean,
    // stddev, min, max, peakToPeak and last look at distances alone.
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
    // Each entry is code:times, with codes in decimal and ascending order, so "s5 s0 s5" becomes
    // "0:1 5:2".
    QTest::addColumn<QString>("statuses");

    // Readings come 10 ms apart: 100 a second whenever there are two or more.
    QTest::newRow("empty") << "" << quint64(0) << quint64(0) << 0.0 << 0.0 << 0 << 0 << qint64(0) << 0 << 0.0
                           << "";
    // With one value the sample deviation would divide by n - 1 = 0, and a rate needs a gap
    // between two readings, so both are expected to be plain 0 rather than NaN or infinity.
    QTest::newRow("one reading") << "1234" << quint64(1) << quint64(1) << 1234.0 << 0.0 << 1234 << 1234
                                 << qint64(0) << 1234 << 0.0 << "";
    QTest::newRow("constant readings") << "500 500 500 500 500 500 500 500 500 500" << quint64(10) << quint64(10)
                                       << 500.0 << 0.0 << 500 << 500 << qint64(0) << 500 << 100.0 << "";
    // Sample standard deviation: sqrt(32 / 7).
    QTest::newRow("textbook sequence") << "2 4 4 4 5 5 7 9" << quint64(8) << quint64(8) << 5.0
                                       << std::sqrt(32.0 / 7.0) << 2 << 9 << qint64(7) << 9 << 100.0 << "";
    // The mean is 0 and the squares are 9 + 1 + 1 + 9 = 20, divided by n - 1 = 3.
    QTest::newRow("negative distances") << "-3 -1 1 3" << quint64(4) << quint64(4) << 0.0 << std::sqrt(20.0 / 3.0)
                                        << -3 << 3 << qint64(6) << 3 << 100.0 << "";
    QTest::newRow("all negative") << "-1500 -1502 -1498" << quint64(3) << quint64(3) << -1500.0 << 2.0 << -1502
                                  << -1498 << qint64(4) << -1498 << 100.0 << "";
    // Six readings, three of them distances: the status replies leave mean and spread alone but
    // still count for the rate, since they too arrive 10 ms apart.
    QTest::newRow("status replies between distances")
        << "100 s5 200 s5 s8 300" << quint64(6) << quint64(3) << 200.0 << 100.0 << 100 << 300 << qint64(200) << 300
        << 100.0 << "5:2 8:1";
    QTest::newRow("last distance, not the status after it")
        << "5 7 s0x0081" << quint64(3) << quint64(2) << 6.0 << std::sqrt(2.0) << 5 << 7 << qint64(2) << 7 << 100.0
        << "129:1";
    // Without a single distance the distance figures stay at 0 while the rate is still 100, so a
    // rate must not be derived from count.
    QTest::newRow("status replies only") << "s5 s0 s5" << quint64(3) << quint64(0) << 0.0 << 0.0 << 0 << 0
                                         << qint64(0) << 0 << 100.0 << "0:1 5:2";
    // Far from zero with little spread: a sum of squares would lose it all.
    QTest::newRow("large values, small spread")
        << "2000000001 2000000002 2000000003 2000000004 2000000005" << quint64(5) << quint64(5) << 2000000003.0
        << std::sqrt(2.5) << 2000000001 << 2000000005 << qint64(4) << 2000000005 << 100.0 << "";
    // The peak to peak is 2147483647 + 2147483648 = 4294967295, which overflows 32 bits; hence the
    // qint64 column. For two values that lie d apart the sample deviation is d / sqrt(2).
    QTest::newRow("whole 32-bit range")
        << QStringLiteral("%1 %2").arg(std::numeric_limits<qint32>::min()).arg(std::numeric_limits<qint32>::max())
        << quint64(2) << quint64(2) << -0.5 << 4294967295.0 / std::sqrt(2.0) << std::numeric_limits<qint32>::min()
        << std::numeric_limits<qint32>::max() << qint64(4294967295) << std::numeric_limits<qint32>::max() << 100.0
        << "";
    // The pair a damaged frame can bring that once broke the histogram.
    QTest::newRow("-1 with 2147483000") << "-1 2147483000 s5" << quint64(3) << quint64(2) << 1073741499.5
                                        << 2147483001.0 / std::sqrt(2.0) << -1 << 2147483000 << qint64(2147483001)
                                        << 2147483000 << 100.0 << "5:1";
}

void TestMeasurementSeries::statistics()
{
    // The types named here must match those given to addColumn(), or the fetch fails when the test
    // runs.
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
    expected.readings = readings;
    expected.count = count;
    expected.mean = mean;
    expected.stddev = stddev;
    expected.min = min;
    expected.max = max;
    expected.peakToPeak = peakToPeak;
    expected.last = last;
    expected.readingsPerSecond = rate;

    // The local variable "readings" fetched above hides the helper function of that name, so the
    // call needs the leading "::".
    const MeasurementSeries s = seriesOf(::readings(sequence));
    const Statistics whole = s.statistics();
    QCOMPARE(statusCounts(whole), statuses);
    // The status counts have just been checked as text. Copying them into the expected figures
    // leaves the comparisons below to judge the other fields, and gives the two tail queries the
    // same counts to meet.
    expected.statusCounts = whole.statusCounts;
    compareStatistics(whole, expected);
    // Nothing was dropped, so the last N of them all is the whole series.
    compareStatistics(s.statisticsOfLast(s.size()), expected);
    // Asking for more readings than are kept must give the figures of those there are, not an
    // error or an empty result.
    compareStatistics(s.statisticsOfLast(s.size() + 100), expected);
}

void TestMeasurementSeries::lastN_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("capacity");
    QTest::newRow("distances and statuses") << "10 20 s5 -30 40 s8 50 50 s5 70" << 100;
    // Thirteen readings go into five slots, so only "s9 10 11 12 13" are left and the tail crosses
    // the point where the ring wraps.
    QTest::newRow("wrapped ring") << "1 2 3 s4 5 6 7 8 s9 10 11 12 13" << 5;
    QTest::newRow("32-bit extremes, wrapped ring")
        << "2147483647 -2147483648 -1 2147483000 s5 0 -2147483648 2147483647 -1" << 4;
}

void TestMeasurementSeries::lastN()
{
    // The last n readings give the same figures as a series of just those.
    QFETCH(QString, sequence);
    QFETCH(int, capacity);
    const QList<Reading> list = readings(sequence);
    const MeasurementSeries s = seriesOf(list, capacity);
    // n starts at 0, where the tail is empty and so are the expected figures, and ends with all
    // the kept readings. Longer tails are left out because a wrapped ring no longer has them.
    for (int n = 0; n <= s.size(); ++n) {
        // The tail is cut from the full list, not read back from the ring, so the expected side
        // does not depend on the ring's indexing. Its times start later than 0, which is harmless
        // as a rate rests on differences.
        const QList<Reading> tail = list.mid(list.size() - n);
        Statistics expected = seriesOf(tail).statistics();
        compareStatistics(s.statisticsOfLast(n), expected);
    }
    // A negative count is taken as nothing asked for and gives the figures of an empty series.
    compareStatistics(s.statisticsOfLast(-1), Statistics());
}

void TestMeasurementSeries::readingRate_data()
{
    // The series as groups of readings: "N@G" is N readings G ms apart (the
    // very first at 0), "+G" puts G ms before the next group's first reading
    // (a pause), "|G" the same with a reconnect halfway through the gap.
    QTest::addColumn<QString>("timeline");
    // "whole" is the rate over every reading ever added, including those the ring has dropped;
    // "last" is the rate over the last lastN readings. Both leave out the gaps that are breaks or
    // pauses.
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("lastN");
    QTest::addColumn<double>("whole"); // readings per second
    QTest::addColumn<double>("last");

    const int all = MeasurementSeries::DEFAULT_CAPACITY;
    QTest::newRow("steady 10/s") << "50@100" << all << 20 << 10.0 << 10.0;
    // The last 40 readings are the final 30 and 10 of the group before, so the tail contains the
    // gap of 9000 ms and must leave it out as well.
    QTest::newRow("steady 10/s with reconnect gaps") << "30@100 |4000 30@100 |9000 30@100" << all << 40 << 10.0
                                                     << 10.0;
    // Counting the pause would give 200 gaps in 28000 + 199 * 20 = 31980 ms, about 6.3 a second.
    // Without it, 199 gaps in 3980 ms give 50.
    QTest::newRow("one early reading, a 28 s pause, then a fast stream") << "1@0 +28000 200@20" << all << 100
                                                                         << 50.0 << 50.0;
    QTest::newRow("a pause without a break") << "50@100 +5000 50@100" << all << 60 << 10.0 << 10.0;
    // The 51st reading from the end is the last one before the pause, so the very first gap of the
    // tail is the one to leave out: 49 gaps in 490 ms remain.
    QTest::newRow("last N beginning with the pause") << "50@10 +30000 50@10" << all << 51 << 100.0 << 100.0;
    // Below 1024 ms nothing is a pause, and above only what lies four
    // powers of two over the median gap.
    QTest::newRow("a gap under a second counts") << "20@100 +900 20@100" << all << 40 << 39000.0 / 4700.0
                                                 << 39000.0 / 4700.0;
    // The median gap is 1000 ms, so a pause begins only around 16000 ms. The 8000 ms therefore
    // count: 39 gaps in 19000 + 8000 + 19000 = 46000 ms.
    QTest::newRow("slow readings: a gap 8 times theirs counts") << "20@1000 +8000 20@1000" << all << 40
                                                                << 39000.0 / 46000.0 << 39000.0 / 46000.0;
    QTest::newRow("slow readings: a gap 20 times theirs is a pause") << "20@1000 +20000 20@1000" << all << 40 << 1.0
                                                                     << 1.0;
    // The gaps inside the bursts are 0 ms, so the median is 0 too. The 600 ms lie under the floor
    // of 1024 ms and count: 99 gaps in 0.6 s make 165 a second.
    QTest::newRow("bursts within a millisecond") << "50@0 +600 50@0" << all << 100 << 165.0 << 165.0;
    QTest::newRow("one reading") << "1@0" << all << 10 << 0.0 << 0.0;
    // One gap of 0 ms leaves no time to divide by; the rate is given as 0 instead of infinity.
    QTest::newRow("two readings in one millisecond") << "2@0" << all << 10 << 0.0 << 0.0;
    // The only gap is left out because of the break, so there is no measuring time at all and the
    // rate is 0.
    QTest::newRow("a break between the only two readings") << "1@0 |5000 1@0" << all << 10 << 0.0 << 0.0;
    // Long enough for the block summaries, with a break and a pause inside blocks.
    QTest::newRow("long stream with a break and a pause") << "3000@7 |2000 3000@7 +60000 3000@7" << all << 5000
                                                          << 1000.0 / 7.0 << 1000.0 / 7.0;
    // The ring keeps 100 of the 501 readings, and the first one with its pause is long gone. The
    // whole-series rate must still leave that pause out, so it cannot be worked out from the kept
    // readings.
    QTest::newRow("ring dropped the early reading") << "1@0 +28000 500@20" << 100 << 100 << 50.0 << 50.0;
}

// Plays a timeline into each of `series`: "N@T" is N readings T ms apart,
// "+G" a pause of G ms before the next group's first reading, "|G" the same
// with a break in its middle, "||G" with two breaks there.
static void playTimeline(const QString &timeline, std::initializer_list<MeasurementSeries *> series)
{
    // Time of the latest reading in ms. The same values go to every series in the list, so two
    // rings of different capacity can be compared reading by reading.
    qint64 t = 0;
    qint64 before = -1; // the gap before the next group's first reading
    bool any = false;
    for (const QString &token : timeline.split(QLatin1Char(' '))) {
        if (token.startsWith(QLatin1Char('+')) || token.startsWith(QLatin1Char('|'))) {
            const int marks = token.startsWith(QLatin1String("||")) ? 2 : token.startsWith(QLatin1Char('|')) ? 1 : 0;
            // "+900" has no marks but one character to skip, "|900" has one of each, and "||900"
            // skips two; hence the qMax().
            before = token.mid(qMax(marks, 1)).toLongLong();
            // The breaks go in now, before the next group's first reading, as a series notes a
            // break by the readings added so far. With the last reading at 40 and "||3000" they
            // lie at 1540 and 1541, one ms apart so that the two can be told apart.
            for (int m = 0; m < marks; ++m)
                for (MeasurementSeries *s : series)
                    s->addBreak(t + before / 2 + m);
            continue;
        }
        const QStringList parts = token.split(QLatin1Char('@'));
        for (int i = 0; i < parts[0].toInt(); ++i) {
            // Only a group's first reading uses the gap from a "+" or "|" token. Without such a
            // token it follows the previous group at its own spacing, and the very first reading
            // of all stays at 0.
            if (any)
                t += i == 0 && before >= 0 ? before : parts[1].toLongLong();
            any = true;
            Reading r;
            r.elapsedMs = t;
            r.distanceMm = 1000 + i % 3;
            for (MeasurementSeries *s : series)
                s->append(r);
        }
        // The gap is used up; left standing, it would also be put before the following group.
        before = -1;
    }
}

void TestMeasurementSeries::readingRate()
{
    QFETCH(QString, timeline);
    QFETCH(int, capacity);
    QFETCH(int, lastN);
    QFETCH(double, whole);
    QFETCH(double, last);
    MeasurementSeries s(capacity);
    // The whole timeline is played before any figure is read, as the summary below is updated just
    // once and must cover all of it.
    playTimeline(timeline, {&s});
    COMPARE_NEAR(s.statistics().readingsPerSecond, whole);
    COMPARE_NEAR(s.statisticsOfLast(lastN).readingsPerSecond, last);
    // The block summaries give the same, over the last N and over every reading kept.
    SeriesSummary summary;
    // update() comes before the queries, which take both the summary and the series it was made
    // from.
    summary.update(s);
    COMPARE_NEAR(summary.statisticsOfLast(s, lastN).readingsPerSecond, last);
    COMPARE_NEAR(summary.statisticsOfLast(s, s.size()).readingsPerSecond,
                 s.statisticsOfLast(s.size()).readingsPerSecond);
}

void TestMeasurementSeries::breaksHeld_data()
{
    // A timeline as in readingRate: N@G is N readings G ms apart, |G a break
    // in the middle of a gap of G ms (||G two breaks with no reading
    // between). The same timeline goes into a ring of `capacity` and into one
    // that drops nothing.
    QTest::addColumn<QString>("timeline");
    QTest::addColumn<int>("capacity");
    // A break is named by how many readings came before it since the start, dropped ones included.
    // These numbers therefore do not shift when the ring drops readings.
    QTest::addColumn<QVector<quint64>>("heldBefore"); // breaksBefore() at the end
    QTest::newRow("breaks among the kept readings are all held")
        << "5@10 |3000 5@10 |3000 5@10" << 100 << QVector<quint64>{5, 10};
    // At the second break 10 readings have come and 6 are dropped, so the break before reading 5
    // goes. The break at 10 stays in the list even though 11 readings are dropped at the end: old
    // breaks are forgotten only when a new one is added.
    QTest::newRow("a break before the oldest kept reading is forgotten at the next")
        << "5@10 |3000 5@10 |3000 5@10" << 4 << QVector<quint64>{10};
    // At the second break 9 readings have come and 5 are dropped. The oldest kept reading is
    // number 5, the one the first break stands before, so that break is not yet behind the ring
    // and stays.
    QTest::newRow("a break right before the oldest kept reading is held")
        << "5@10 |3000 4@10 |3000 1@10" << 4 << QVector<quint64>{5, 9};
    QTest::newRow("two breaks with no reading between, both held")
        << "5@10 ||3000 5@10" << 100 << QVector<quint64>{5, 5};
    QTest::newRow("two breaks with no reading between, both forgotten")
        << "5@10 ||3000 5@10 |3000 1@10" << 4 << QVector<quint64>{10};
    // At the break at 18 the ring has dropped 13 readings, so the break at 12 goes and the one at
    // 15 stays.
    QTest::newRow("many reconnects, a small ring")
        << "3@10 |2000 3@10 |2000 3@10 |2000 3@10 |2000 3@10 |2000 3@10 |2000 1@10" << 5
        << QVector<quint64>{15, 18};
}

void TestMeasurementSeries::breaksHeld()
{
    QFETCH(QString, timeline);
    QFETCH(int, capacity);
    QFETCH(QVector<quint64>, heldBefore);
    MeasurementSeries s(capacity);
    // The timelines have at most 19 readings, so this ring drops none and holds every break as a
    // reference.
    MeasurementSeries all(1000);
    playTimeline(timeline, {&s, &all});
    const std::vector<quint64> held = s.breaksBefore();
    QCOMPARE(QVector<quint64>(held.begin(), held.end()), heldBefore);
    // The times and the positions are two lists that belong together entry by entry, so their
    // lengths must agree.
    QCOMPARE(s.breaks().size(), held.size());
    // The held breaks are the latest ones, each with its time.
    QVERIFY(held.size() <= all.breaks().size());
    // The check above keeps this unsigned subtraction from wrapping. In the row with many
    // reconnects 6 breaks less 2 held ones make 4, so held[0] is compared with the reference's
    // entry 4.
    const size_t forgotten = all.breaks().size() - held.size();
    for (size_t i = 0; i < held.size(); ++i) {
        QCOMPARE(held[i], all.breaksBefore()[forgotten + i]);
        QCOMPARE(s.breaks()[i], all.breaks()[forgotten + i]);
    }
    // What was forgotten changes no rate: the whole series' (its gaps taken
    // as the readings came) and the kept readings' are those of the ring
    // that forgot nothing.
    COMPARE_NEAR(s.statistics().readingsPerSecond, all.statistics().readingsPerSecond);
    // Here both sides look at the same last readings, the small ring at everything it has and the
    // reference at a tail of that length.
    COMPARE_NEAR(s.statisticsOfLast(s.size()).readingsPerSecond,
                 all.statisticsOfLast(s.size()).readingsPerSecond);
    SeriesSummary summary;
    summary.update(s);
    COMPARE_NEAR(summary.statisticsOfLast(s, s.size()).readingsPerSecond,
                 all.statisticsOfLast(s.size()).readingsPerSecond);
}

void TestMeasurementSeries::ring_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("appended");
    QTest::newRow("not yet full") << 4 << 3;
    QTest::newRow("exactly full") << 4 << 4;
    QTest::newRow("one over") << 4 << 5;
    QTest::newRow("wrapped more than once") << 4 << 10;
    QTest::newRow("capacity one") << 1 << 5;
    // A capacity this large is not filled at once, so the stored readings must survive the growth
    // of the storage as well as the wrap after 3000.
    QTest::newRow("past the first growth step") << 3000 << 5001;
}

void TestMeasurementSeries::ring()
{
    QFETCH(int, capacity);
    QFETCH(int, appended);
    MeasurementSeries s(capacity);
    // Each distance is the reading's own number counted from 1, so a value tells which reading it
    // is: with 4 slots and 10 readings, index 0 must hold 7.
    for (int i = 1; i <= appended; ++i) {
        Reading r;
        r.elapsedMs = i;
        r.distanceMm = i;
        s.append(r);
    }
    const int kept = qMin(capacity, appended);
    QCOMPARE(s.capacity(), capacity);
    QCOMPARE(s.size(), kept);
    QCOMPARE(s.total(), quint64(appended));
    QCOMPARE(s.dropped(), quint64(appended - kept));
    for (int i = 0; i < kept; ++i)
        QCOMPARE(s.at(i).distanceMm, appended - kept + 1 + i);

    // The whole-series figures count the dropped readings too.
    QCOMPARE(s.statistics().count, quint64(appended));
    QCOMPARE(s.statistics().min, 1);
    COMPARE_NEAR(s.statistics().mean, (appended + 1) / 2.0);
    // In the row that does not fill the ring this asks for 4 of 3 readings and must settle for the
    // 3.
    QCOMPARE(s.statisticsOfLast(capacity).min, appended - kept + 1);

    // A walk over any span gives exactly the kept readings in it, in order,
    // each with its index; bounds outside the kept readings are held to them.
    // (Every span of a small ring; of a large one, those near its ends and
    // its wrap.)
    const int wrap = int((appended - kept) % qMax(kept, 1)); // where the ring's oldest reading lies
    // With 3000 kept readings all spans would be some 4.5 million walks. Keeping to bounds within
    // 2 of the start, the end and the wrap leaves 13 values for each, which are those where an
    // index could be off by one.
    const auto nearEdge = [&](int i) {
        return kept < 20 || qAbs(i) < 3 || qAbs(i - kept) < 3 || qAbs(i - (kept - wrap)) < 3;
    };
    for (int from = -1; from <= kept + 1; ++from) {
        if (!nearEdge(from))
            continue;
        // Starting one below "from" includes a reversed and an empty span; both must call nothing
        // and still count as a finished walk.
        for (int to = from - 1; to <= kept + 1; ++to) {
            if (!nearEdge(to))
                continue;
            QVector<int> indices;
            QVector<int> distances;
            // This visitor returns nothing, so it cannot stop the walk, and forEach() reports true
            // for having reached the end.
            QVERIFY(s.forEach(from, to, [&](const Reading &r, int index) {
                indices.append(index);
                distances.append(r.distanceMm);
            }));
            QVector<int> expectedIndices;
            QVector<int> expectedDistances;
            // Clamping the bounds here states the rule for bounds out of range: with 4 readings, a
            // span from -1 to 5 is walked as 0 to 4.
            for (int i = qBound(0, from, kept); i < qBound(0, to, kept); ++i) {
                expectedIndices.append(i);
                expectedDistances.append(appended - kept + 1 + i);
            }
            QCOMPARE(indices, expectedIndices);
            QCOMPARE(distances, expectedDistances);
        }
    }
    // A walk told to stop stops at once, across the wrap of the ring too.
    for (int stopAt = 0; stopAt < kept; ++stopAt) {
        if (!nearEdge(stopAt))
            continue;
        int calls = 0;
        // A visitor that returns false stops the walk and makes forEach() return false, even at
        // the last reading, when nothing was left to visit.
        QVERIFY(!s.forEach(0, kept, [&](const Reading &, int index) {
            ++calls;
            return index != stopAt;
        }));
        // The reading at which the visitor says stop has itself been visited, hence the + 1.
        QCOMPARE(calls, stopAt + 1);
    }
}

void TestMeasurementSeries::clearStartsOver()
{
    // Three slots for five readings, so the ring has wrapped before clear(); the position of its
    // oldest reading must be reset along with the counters.
    MeasurementSeries s(3);
    for (const Reading &r : readings("1 2 s5 4 5"))
        s.append(r);
    QCOMPARE(s.dropped(), quint64(2));
    s.clear();
    QVERIFY(s.isEmpty());
    QCOMPARE(s.total(), quint64(0));
    QCOMPARE(s.dropped(), quint64(0));
    compareStatistics(s.statistics(), Statistics());
    int walked = 0;
    // The span 0 to 3 was valid before clear(). Now it must be cut to nothing, not show readings
    // still lying in the storage.
    s.forEach(0, 3, [&](const Reading &, int) { ++walked; });
    QCOMPARE(walked, 0);

    const QList<Reading> again = readings("7 9");
    for (const Reading &r : again)
        s.append(r);
    // The reused series must match a new one in its rate as well, so the time of the last reading
    // before clear() may not count as the start of a gap.
    Statistics expected = seriesOf(again).statistics();
    compareStatistics(s.statistics(), expected);
    QCOMPARE(s.at(0).distanceMm, 7);
}

void TestMeasurementSeries::longSeries_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ramp"); // 0, 1, 2, ...; otherwise 999, 1001, 999, ...
    // Far more readings than slots: rounding errors in the running figures would add up over ten
    // million steps, and the values have exact answers to hold them against.
    QTest::newRow("ten million alternating in a ring of 1000") << 1000 << 10000000 << false;
    QTest::newRow("default ring, one over its capacity") << int(MeasurementSeries::DEFAULT_CAPACITY)
                                                         << MeasurementSeries::DEFAULT_CAPACITY + 1 << true;
}

void TestMeasurementSeries::longSeries()
{
    QFETCH(int, capacity);
    QFETCH(int, count);
    QFETCH(bool, ramp);
    MeasurementSeries s(capacity);
    Reading r;
    for (int i = 0; i < count; ++i) {
        // Readings 1 ms apart give the 1000 a second checked at the end.
        r.elapsedMs = i;
        r.distanceMm = ramp ? i : (i % 2 ? 1001 : 999);
        s.append(r);
    }
    const double n = count;
    const Statistics st = s.statistics();
    QCOMPARE(st.count, quint64(count));
    QCOMPARE(s.size(), capacity);
    QCOMPARE(s.dropped(), quint64(count - capacity));
    if (ramp) {
        COMPARE_NEAR(st.mean, (n - 1) / 2.0);
        // The sample variance of 0 to n - 1 is n(n + 1) / 12; for 0, 1, 2 that is 3 * 4 / 12 = 1.
        COMPARE_NEAR(st.stddev, std::sqrt(n * (n + 1) / 12.0));
        QCOMPARE(st.min, 0);
        QCOMPARE(st.max, count - 1);
        // Just one reading too many was added, so the oldest one kept is 1 and not 0.
        QCOMPARE(s.at(0).distanceMm, count - capacity);
    } else {
        COMPARE_NEAR(st.mean, 1000.0);
        // The count is even, so the mean is 1000 and each value lies 1 from it: the squares add up
        // to n and are divided by n - 1.
        COMPARE_NEAR(st.stddev, std::sqrt(n / (n - 1)));
        QCOMPARE(st.peakToPeak, qint64(2));
    }
    COMPARE_NEAR(st.readingsPerSecond, 1000.0);
}

void TestMeasurementSeries::runningStatsMerge_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::newRow("textbook") << "2 4 4 4 5 5 7 9";
    QTest::newRow("negative and positive") << "-3 -1 1 3 -1500 2000000000";
    // With a single value one half is always empty, which shows whether an empty side's unset
    // minimum and maximum leak into the result.
    QTest::newRow("one value") << "42";
    QTest::newRow("large values, small spread") << "2000000001 2000000002 2000000003 2000000004 2000000005";
    QTest::newRow("32-bit extremes") << "-2147483648 2147483647 -1 2147483000 -2147483648";
}

void TestMeasurementSeries::runningStatsMerge()
{
    // Merging the two halves, split anywhere, equals adding every value.
    QFETCH(QString, sequence);
    QVector<qint32> values;
    for (const QString &t : sequence.split(QLatin1Char(' ')))
        values.append(t.toInt());
    RunningStats all;
    for (qint32 v : values)
        all.add(v);
    // Both ends are included: at 0 the left half is empty, at values.size() the right one is, so
    // merging into and from empty figures is covered.
    for (int split = 0; split <= values.size(); ++split) {
        RunningStats a, b;
        for (int i = 0; i < values.size(); ++i)
            (i < split ? a : b).add(values[i]);
        a.merge(b);
        QCOMPARE(a.count(), all.count());
        // Mean and deviation are compared with a tolerance because merging rounds in a different
        // order than adding one by one; count, min and max must match exactly.
        COMPARE_NEAR(a.mean(), all.mean());
        COMPARE_NEAR(a.stddev(), all.stddev());
        QCOMPARE(a.min(), all.min());
        QCOMPARE(a.max(), all.max());
    }
}

void TestMeasurementSeries::csvField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "Target out of range" << "Target out of range";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("comma") << "a,b" << "\"a,b\"";
    // A field with a quote is wrapped in quotes and each quote inside is doubled, so say "hi" ends
    // in three of them: two for the inner quote and one that closes the field.
    QTest::newRow("quote") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    QTest::newRow("line feed") << "a\nb" << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"";
    QTest::newRow("apostrophe needs nothing") << "don't" << "don't";
}

void TestMeasurementSeries::csvField()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    // The free function needs its namespace, as inside this method the plain name finds the method
    // itself.
    QCOMPARE(ldm::csvField(text), field);
}

// The tests run with local time at +05:30 (see main), so offsets and the
// date change at local midnight are fixed.
static const qint64 March5 = 1709647629042;  // 2024-03-05T14:07:09.042Z

// With the 05:30 added this is midnight at the start of 2000, so one millisecond less changes the
// day, month and year of the local time.
static const qint64 NewYear = 946665000000;  // 1999-12-31T18:30:00.000Z

void TestMeasurementSeries::csvRows_data()
{
    QTest::addColumn<qint64>("wallMs");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<bool>("isStatus");
    // One column serves both kinds of reading: a distance in millimetres, or a status code when
    // isStatus is true.
    QTest::addColumn<int>("distanceOrCode");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QByteArray>("row");

    QTest::newRow("distance") << March5 << qint64(1500) << false << 1234 << 300
                              << QByteArray("2024-03-05T19:37:09.042+05:30,1.500,1.234,300,0x0000,\r\n");
    // Minus one millimetre must keep its sign although its whole metres are 0: -1 / 1000 is 0 in
    // integers, which has no sign to print.
    QTest::newRow("negative distance") << March5 << qint64(7) << false << -1 << 0
                                       << QByteArray("2024-03-05T19:37:09.042+05:30,0.007,-0.001,0,0x0000,\r\n");
    QTest::newRow("negative metres") << March5 << qint64(0) << false << -1500 << 65535
                                     << QByteArray("2024-03-05T19:37:09.042+05:30,0.000,-1.500,65535,0x0000,\r\n");
    QTest::newRow("local midnight") << NewYear << qint64(13320001) << false << 0 << 12
                                    << QByteArray("2000-01-01T00:00:00.000+05:30,13320.001,0.000,12,0x0000,\r\n");
    // A status reply leaves the distance and quality fields empty but keeps their commas, so every
    // row has the same number of fields. A distance has code 0x0000 and an empty text instead.
    QTest::newRow("status reply") << March5 << qint64(2250) << true << 0x0005 << 0
                                  << QByteArray("2024-03-05T19:37:09.042+05:30,2.250,,,0x0005,Target out of range\r\n");
    QTest::newRow("status text with commas")
        << March5 << qint64(10) << true << 0x0001 << 0
        << QByteArray("2024-03-05T19:37:09.042+05:30,0.010,,,0x0001,"
                      "\"Power input too low, power voltage should >= 2.2v\"\r\n");
    QTest::newRow("status text with comma and apostrophe")
        << March5 << qint64(10) << true << 0x0002 << 0
        << QByteArray("2024-03-05T19:37:09.042+05:30,0.010,,,0x0002,\"Internal error, don't care\"\r\n");
    // The literal is split after the degree sign because a hex escape takes in all hex digits that
    // follow, and the "C" would be read as one.
    QTest::newRow("status text in UTF-8")
        << March5 << qint64(10) << true << 0x0003 << 0
        << QByteArray("2024-03-05T19:37:09.042+05:30,0.010,,,0x0003,Module temperature is too low (< -20\xC2\xB0"
                      "C)\r\n");
    // A code without a known text still gets its row, with the text field left empty.
    QTest::newRow("status code without a message")
        << March5 << qint64(10) << true << 0x0012 << 0 << QByteArray("2024-03-05T19:37:09.042+05:30,0.010,,,0x0012,\r\n");
    // The smallest 32-bit value has no positive counterpart in 32 bits, so writing it as a sign
    // and a magnitude needs a wider type.
    QTest::newRow("shortest distance") << March5 << qint64(0) << false << std::numeric_limits<qint32>::min() << 1
                                       << QByteArray("2024-03-05T19:37:09.042+05:30,0.000,-2147483.648,1,0x0000,\r\n");
    QTest::newRow("longest distance") << March5 << qint64(0) << false << std::numeric_limits<qint32>::max() << 1
                                      << QByteArray("2024-03-05T19:37:09.042+05:30,0.000,2147483.647,1,0x0000,\r\n");
    // Code 0 looks the same as a distance's status field; the empty distance and the text show
    // that the kind of reading, not the code, decides the layout.
    QTest::newRow("status 0 is still a status")
        << March5 << qint64(10) << true << 0x0000 << 0
        << QByteArray("2024-03-05T19:37:09.042+05:30,0.010,,,0x0000,No error\r\n");
}

void TestMeasurementSeries::csvRows()
{
    QFETCH(qint64, wallMs);
    QFETCH(qint64, elapsedMs);
    QFETCH(bool, isStatus);
    QFETCH(int, distanceOrCode);
    QFETCH(int, quality);
    QFETCH(QByteArray, row);
    QCOMPARE(csvRow(makeReading(wallMs, elapsedMs, isStatus, distanceOrCode, quality)).toUtf8(), row);
}

void TestMeasurementSeries::exportWritesTheWholeSeries()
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
    // readAll() left this handle at the end of the earlier file, so it is closed and opened again
    // to read what lies at the path now.
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n"));
}

void TestMeasurementSeries::exportReplacesAnExistingFile()
{
    // A wrapped ring exports the kept readings only, oldest first, and a
    // longer file that was there before is replaced, not overwritten in part.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("series.csv"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // 100000 bytes are far more than the new export, so any part not replaced would show as a
        // tail of x.
        old.write(QByteArray(100000, 'x'));
    }
    // Two slots for five readings leave numbers 4 and 5. All have the same wall time, so the
    // elapsed column alone tells them apart.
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
    // The export is the folder's only file afterwards, hidden ones included, so no temporary file
    // is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("series.csv")});
}

void TestMeasurementSeries::exportMatchesCsvRows()
{
    // The export writes its rows in chunks from the ring's two runs, with
    // one time formatter for them all: csvRow()'s bytes (pinned by csvRows)
    // for extremes and for many random readings in a wrapped ring (status
    // codes with and without texts, times across second, day and year
    // boundaries, negative times before 1970).
    MeasurementSeries s(5000);
    // A fixed seed gives the same readings on each run of the same build, so a failure can be
    // repeated.
    QRandomGenerator random(7);
    // The values sit on both sides of a change in the output: a second (999 and 1000), a day
    // (86399999 and 86400000), a metre, local midnight. A time of -1001 ms must be taken as 2
    // seconds before 1970 plus 999 ms; division that rounds towards zero would give -1 second and
    // a remainder of -1.
    const Reading extremes[] = {
        makeReading(0, 0, false, std::numeric_limits<qint32>::min(), 0),
        makeReading(-1, 1, false, std::numeric_limits<qint32>::max(), 65535),
        makeReading(-1000, 999, false, -999, 1),
        makeReading(-1001, 1000, false, 999, 2),
        makeReading(NewYear - 1, 86399999, false, -1000, 3),
        makeReading(NewYear, 86400000, true, 0xFFFF, 0),
        makeReading(March5, 123456789012, true, 0x0081, 0),
    };
    // These seven do not last in this ring: 12007 readings are added and 5000 kept. That is why
    // they are exported again from a series of their own below.
    for (const Reading &r : extremes)
        s.append(r);
    qint64 wall = NewYear - 5000;
    for (int i = 0; i < 12000; ++i) {
        // A step can be 0, so neighbouring rows may have the same time, but the clock never runs
        // backwards.
        wall += random.bounded(1500);
        const bool status = random.bounded(10) == 0;
        // The order in which the two random draws in this call happen is up to the compiler. That
        // does no harm, since the expected bytes are built from the readings stored in the series.
        s.append(makeReading(wall, wall - NewYear + 5000, status,
                             status ? random.bounded(0x0095) : random.bounded(-50000, 50000),
                             random.bounded(65536)));
    }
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
    // The sizes are compared first, so that a missing or extra row shows as two plain numbers.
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

void TestMeasurementSeries::failedExport_data()
{
    // Paths that cannot be written whoever runs the test (root included).
    QTest::addColumn<QString>("relative");
    QTest::newRow("folder that does not exist") << "missing/series.csv";
    // The name must match the file failedExport() creates; otherwise this would be the missing
    // folder case once more.
    QTest::newRow("parent is a regular file") << "plain-file/series.csv";
    QTest::newRow("target is a folder") << "folder";
}

void TestMeasurementSeries::failedExport()
{
    QFETCH(QString, relative);
    QTemporaryDir dir;
    {
        QFile plain(dir.filePath(QStringLiteral("plain-file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("keep me");
    }
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // Listed after the set-up and before the export, so any difference later is something the
    // failed export left behind.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    MeasurementSeries s;
    // A long series, so a failure that came late would have given the export time to leave data on
    // disk.
    for (int i = 0; i < 50000; ++i)
        s.append(makeReading(March5, i, false, i, 1));
    QString error;
    QVERIFY(!exportCsv(dir.filePath(relative), s, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    // A temporary file could also end up inside the folder that has the target's name, which the
    // listing above does not look into.
    QVERIFY(QDir(dir.filePath(QStringLiteral("folder"))).isEmpty());
    QFile plain(dir.filePath(QStringLiteral("plain-file")));
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QCOMPARE(plain.readAll(), QByteArray("keep me"));
}

void TestMeasurementSeries::exportOnAFullDisk_data()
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
    QTest::newRow("one byte short, one write") << 10 << qint64(1) << true << true;
    QTest::newRow("full in the last write, no old file") << 50000 << qint64(100) << true << false;
    QTest::newRow("exactly enough room") << 50000 << qint64(0) << true << true;
}

void TestMeasurementSeries::exportOnAFullDisk()
{
    QFETCH(int, readings);
    QFETCH(qint64, bytes);
    QFETCH(bool, shortOfEnd);
    QFETCH(bool, oldFile);
    MeasurementSeries s;
    for (int i = 0; i < readings; ++i)
        s.append(makeReading(March5, i, i % 97 == 0, i % 97 == 0 ? 0x0005 : i, 1));
    QTemporaryDir dir;
    QString error;
    const QString complete = dir.filePath(QStringLiteral("complete.csv"));
    // A first export without a limit gives the exact bytes and their number, from which the limit
    // is set; it is removed so that it does not appear in the folder listing.
    QVERIFY2(exportCsv(complete, s, &error), qPrintable(error));
    const QByteArray expected = fileBytes(complete);
    QVERIFY(QFile::remove(complete));
    // With shortOfEnd, 1 means one byte less than the whole export and 0 means exactly its size,
    // the only row where the export must succeed.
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
        // The limit is meant for the export alone. The block ends it before the results are
        // checked, and the old file was written before it began.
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
    // The message must be the system's reason for the failed write, not just any text.
    QCOMPARE(error, FileSizeLimit::reason());
    // The old file byte for byte, and no temporary file left behind.
    QCOMPARE(folderEntries(dir.path()), before);
    if (oldFile)
        QCOMPARE(fileBytes(path), old);
}

void TestMeasurementSeries::exportWithLimits_data()
{
    QTest::addColumn<bool>("given"); // limits passed at all
    QTest::addColumn<QString>("limits");
    QTest::addColumn<QString>("column"); // the column's values, "-" for an empty field; empty: no column
    QTest::newRow("no limits given") << false << "" << "";
    QTest::newRow("limits without a side") << true << "" << "";
    // The kept readings are 1000 999 s5 1002 1003 1001. Both limits belong to the range, so 1000
    // and 1002 are "in", and the status reply gets an empty field.
    QTest::newRow("both sides") << true << "1000..1002" << "in out - in out in";
    QTest::newRow("upper only") << true << "..1000" << "in in - out out out";
}

void TestMeasurementSeries::exportWithLimits()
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
    // The column is added to the plain rows by hand, so the test also pins that it comes last and
    // changes nothing before it.
    if (!column.isEmpty()) {
        const QStringList values = column.split(QLatin1Char(' '));
        QList<QByteArray> lines = expected.split('\n');
        // The text ends in a line feed, so splitting leaves an empty last piece, which is taken
        // off to have one entry per row and the header.
        QCOMPARE(lines.takeLast(), QByteArray());
        QCOMPARE(lines.size(), values.size() + 1);
        for (int i = 0; i < lines.size(); ++i) {
            const QByteArray value = i == 0 ? QByteArray("limits")
                : values[i - 1] == QLatin1String("-") ? QByteArray()
                                                      : values[i - 1].toLatin1();
            // Each piece still ends in its carriage return, so the new field goes in one byte
            // before the end: "...,\r" becomes "...,,in\r".
            lines[i].insert(lines[i].size() - 1, "," + value);
        }
        expected = lines.join('\n') + '\n';
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("series.csv"));
    QString error;
    // A null pointer and limits with neither side set must give the same file, without the column.
    QVERIFY2(exportCsv(path, s, &error, given ? &l : nullptr), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
}

void TestMeasurementSeries::csvToADevice()
{
    // The CSV in memory is the file's, byte for byte; a device that takes no
    // writes fails with its reason.
    const MeasurementSeries s = seriesOf(readings(QStringLiteral("-2147483648 2147483647 s5 -1 2147483000")), 4);
    const ToleranceLimits limits = limitsOf(QStringLiteral("-1..2147483000"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("series.csv"));
    QString error;
    QVERIFY2(exportCsv(path, s, &error, &limits), qPrintable(error));
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY2(writeCsv(buffer, s, &error, &limits), qPrintable(error));
    QCOMPARE(buffer.data(), fileBytes(path));
    // One header and one row for each kept reading; none of these fields contains a line feed of
    // its own, so counting them counts the rows.
    QCOMPARE(buffer.data().count('\n'), 1 + s.size());

    QBuffer readOnly;
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    // Cleared so that the check at the end can only be met by a message from this call.
    error.clear();
    // Qt warns about the refused write. Announcing the text keeps it out of the log and also makes
    // the test fail if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
    QVERIFY(!writeCsv(readOnly, s, &error));
    QVERIFY(!error.isEmpty());
}

int main(int argc, char *argv[])
{
    // A fixed local time zone with a half-hour offset, before any time is read.
    qputenv("TZ", "<+0530>-05:30");
    // Makes the C library read the variable just set, instead of keeping a zone it may have taken
    // earlier.
    tzset();
    QCoreApplication app(argc, argv);
    TestMeasurementSeries test;
    // qExec() returns the number of failed tests, which becomes the exit code, so 0 means that all
    // passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_measurementseries.moc"
