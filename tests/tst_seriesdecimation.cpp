// The series reduced for the plot: the extremes of each pixel column, spikes
// kept, and the block summaries that give the same points and statistics as
// plain scans while the ring wraps.
#include "support/seriestestdata.h"
#include "core/measurementseries.h"
#include "core/seriesdecimation.h"
#include "core/chartview.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <map>

using namespace ldm;

// Builds measurement series, reduces them to plot points and checks which readings come through.
// The short cases spell out the expected points as text; the long ones come from fillLong, whose
// values follow from each reading's index, so that the time and height of a spike can be worked
// out beforehand. The plain scans serve as the yardstick for SeriesSummary, which is first brought
// up to date with the series and then asked for the same statistics, columns and spans. The span
// test also works out every column's lowest and highest itself, so there the plain scan is checked
// as well. The tests share no state: each builds its own series and summary.
class TestSeriesDecimation : public QObject
{
    Q_OBJECT

private slots:
    void decimation_data();
    void decimation();
    void decimationKeepsSpikes();
    void summaryMatchesPlainScans_data();
    void summaryMatchesPlainScans();
    void summaryFollowsTheSeries();
    void spanKeepsEachColumnsEnvelope_data();
    void spanKeepsEachColumnsEnvelope();
};

void TestSeriesDecimation::decimation_data()
{
    // Readings in arrival order, separated by spaces: a number is a distance, and "s5" is a status
    // reply with code 5, which takes up a 10 ms step like any other reading.
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("distance"); // "t:v" points, t in ms
    QTest::addColumn<QString>("status");

    // Readings are 10 ms apart.
    QTest::newRow("empty") << "" << 10 << "" << "";
    QTest::newRow("one reading") << "42" << 10 << "0:42" << "";
    QTest::newRow("fewer readings than columns: every one kept") << "5 -7 9" << 100 << "0:5 10:-7 20:9" << "";
    // Of 5 9 1 4 the highest, 9, came at 10 ms and the lowest, 1, at 20 ms, so the 9 is drawn
    // first: the points follow time, not height.
    QTest::newRow("one column: lowest and highest in arrival order")
        << "5 9 1 4" << 1 << "10:9 20:1" << "";
    QTest::newRow("two columns") << "5 9 1 4 8 3" << 2 << "10:9 20:1 40:8 50:3" << "";
    // Lowest and highest are the same here, so each column gives one point, at its first reading:
    // 0 ms and 20 ms.
    QTest::newRow("constant column gives one point") << "3 3 3 3" << 2 << "0:3 20:3" << "";
    // Two readings fall in each column: s5 1, then s8 2, then 3 s5. Status replies give no
    // distance point, and a column with both kinds shows up in both lists.
    QTest::newRow("status replies marked once per column")
        << "s5 1 s8 2 3 s5" << 3 << "10:1 30:2 40:3" << "0:5 20:8 50:5";
    QTest::newRow("status replies only") << "s5 s5" << 4 << "" << "0:5 10:5";
    // The lowest and highest lie 4294967295 apart, more than a signed 32-bit number holds, so a
    // difference or a starting value kept in too small a type would show here.
    QTest::newRow("32-bit extremes, one column")
        << "-1 2147483000 -2147483648 2147483647" << 1 << "20:-2147483648 30:2147483647" << "";
    QTest::newRow("32-bit extremes, two columns") << "-1 2147483000 s5 -2147483648 2147483647 0" << 2
                                                  << "0:-1 10:2147483000 30:-2147483648 40:2147483647" << "20:5";
}

// Writes points in the "t:v" form of the data rows. The plot's times are in seconds, so they are
// multiplied by 1000 and rounded, which keeps floating-point remainders out of the text
// comparison.
static QString points(const QVector<QPointF> &list)
{
    QStringList out;
    for (const QPointF &p : list)
        out.append(QStringLiteral("%1:%2").arg(qRound64(p.x() * 1000)).arg(qRound64(p.y())));
    return out.join(QLatin1Char(' '));
}

void TestSeriesDecimation::decimation()
{
    QFETCH(QString, sequence);
    QFETCH(int, columns);
    QFETCH(QString, distance);
    QFETCH(QString, status);
    const MeasurementSeries s = seriesOf(readings(sequence));
    const Decimation d = decimate(s, columns);
    QCOMPARE(points(d.distance), distance);
    QCOMPARE(points(d.status), status);
    // Both traces come from the same readings: with status replies only, neither may have a point.
    QCOMPARE(d.quality.isEmpty(), d.distance.isEmpty());
    // Status replies count as readings too, though they give no distance point.
    QCOMPARE(d.readings, s.size());
    // An empty series has no first or last reading to ask for.
    if (s.size() > 0) {
        QCOMPARE(d.firstMs, s.at(0).elapsedMs);
        QCOMPARE(d.lastMs, s.at(s.size() - 1).elapsedMs);
    }
}

void TestSeriesDecimation::decimationKeepsSpikes()
{
    // 200 000 noisy readings with three one-reading spikes, in a wrapped
    // ring: drawn into 500 columns, the spikes and the extremes survive and
    // no column gets more than two points.
    MeasurementSeries s(200000);
    Reading r;
    // 250 000 readings go into room for 200 000, so the oldest are dropped. The first spike, at
    // reading 60000, lies behind the 50 000 surplus ones and is still there.
    for (int i = 0; i < 250000; ++i) {
        r.elapsedMs = i * 7;
        // Noise of 1000 to 1004 mm. The product stays below the 32-bit limit: 249999 * 7919 is
        // 1979742081.
        r.distanceMm = 1000 + (i * 7919) % 5;
        r.quality = quint16(300 + i % 3);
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
    // With 200 000 readings over 500 columns none is empty, so each gives at least one point.
    QVERIFY(d.distance.size() >= 500);
    QCOMPARE(d.minDistance, -200);
    QCOMPARE(d.maxDistance, 5000);
    QCOMPARE(d.minQuality, quint16(300));
    QCOMPARE(d.maxQuality, quint16(302));
    int found = 0;
    for (const QPointF &p : d.distance) {
        // Height and time must both match: reading 60000 belongs at 420000 ms, for example. A
        // spike moved to its column's edge would not be counted.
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
    // Ten readings over 500 columns are each drawn. The newest of them is the 1300 mm spike, which
    // makes it the maximum, while the 5000 mm one lies before the start index.
    QCOMPARE(tail.distance.size(), 10);
    QCOMPARE(tail.maxDistance, 1300);
}

// What else a long series holds besides its noise.
enum Fill {
    // No flag set: the spikes are 9000 to 9006 mm and -4000 mm.
    SmallSpikes = 0,
    Extremes = 1, // spikes to the ends of the 32-bit range
    Pauses = 2,   // a 20 s pause every 40 000 readings, every other one a reconnect
};

// A long series with spikes at known places, 3 ms apart: every
// `statusEvery`-th reading (0: none) is a status reply with one of two codes.
static void fillLong(MeasurementSeries &s, int count, int statusEvery, int first = 0, int fill = SmallSpikes)
{
    Reading r;
    const int pauseEvery = 40000;
    for (int i = first; i < first + count; ++i) {
        // The number of pauses so far, each of which shifts all later readings by 20 s. Reading
        // 80000 has two behind it and comes at 240000 + 40000 = 280000 ms.
        const qint64 pauses = fill & Pauses ? i / pauseEvery : 0;
        r.elapsedMs = qint64(i) * 3 + pauses * 20000;
        // The break goes in before the reading that follows it, in the middle of the pause: for
        // reading 80000 at 270000 ms, with the reading before at 259997 ms. Pauses 1, 3, 5 and so
        // on stay mere gaps in time.
        if (pauses > 0 && i % pauseEvery == 0 && pauses % 2 == 0)
            s.addBreak(r.elapsedMs - 10000);
        r.wallMs = 1700000000000 + r.elapsedMs;
        r.isStatus = statusEvery > 0 && i % statusEvery == 0;
        r.status = quint16(r.isStatus ? (i % 2 ? 5 : 8) : 0);
        // Noise between 989 and 1011 mm, well clear of both kinds of spike.
        r.distanceMm = 1000 + (i * 31) % 23 - 11;
        // The first of these is reading 50000, with 9000 + 50000 % 7 = 9006 mm. The remainder
        // makes neighbouring spikes differ, so one cannot pass for another. A status reply may get
        // a spike's value too, which must then stay out of the distances.
        if (i % 100003 == 50000)
            r.distanceMm = fill & Extremes ? std::numeric_limits<qint32>::max() - i % 7 : 9000 + i % 7; // spikes
        if (i % 250007 == 7)
            r.distanceMm = fill & Extremes ? std::numeric_limits<qint32>::min() : -4000;
        r.quality = quint16(200 + i % 13);
        s.append(r);
    }
}

void TestSeriesDecimation::summaryMatchesPlainScans_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("statusEvery");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("fill");
    QTest::newRow("too short for blocks") << 1000 << 700 << 0 << 100 << int(SmallSpikes);
    QTest::newRow("many blocks") << 2000000 << 600000 << 0 << 100 << int(SmallSpikes);
    QTest::newRow("status replies") << 2000000 << 400000 << 7 << 60 << int(SmallSpikes);
    QTest::newRow("wrapped ring, first block partly dropped") << 300077 << 1000000 << 11 << 50 << int(SmallSpikes);
    // 300 000 readings over 2000 columns are 150 to a column, against 6000 in the row with many
    // blocks.
    QTest::newRow("few readings per column: plain scan") << 2000000 << 300000 << 0 << 2000 << int(SmallSpikes);
    QTest::newRow("32-bit extremes as spikes, wrapped ring") << 300077 << 1000000 << 11 << 50 << int(Extremes);
    QTest::newRow("pauses and reconnects, wrapped ring") << 300077 << 1000000 << 11 << 50 << int(Pauses);
}

// Asks the summary and the plain scans the same questions of one series. The point lists need not
// be equal; the counts, the ranges and the spikes must be.
void TestSeriesDecimation::summaryMatchesPlainScans()
{
    QFETCH(int, capacity);
    QFETCH(int, count);
    QFETCH(int, statusEvery);
    QFETCH(int, columns);
    QFETCH(int, fill);
    MeasurementSeries s(capacity);
    fillLong(s, count, statusEvery, 0, fill);
    SeriesSummary summary;
    summary.update(s);

    // Lengths from a single reading to one more than the series holds, with 1024 and 1025 on
    // either side of a power of two. In the shortest row, 700 readings, several of them ask for
    // more than there is.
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
    QVERIFY(fast.distance.size() <= 2 * columns);
    QVERIFY(fast.status.size() <= columns);
    QCOMPARE(fast.status.isEmpty(), plain.status.isEmpty());
    // Every spike kept by the plain scan is in the fast one, at its own time.
    auto spikes = [](const Decimation &d) {
        QStringList out;
        for (const QPointF &p : d.distance)
            if (p.y() >= 9000 || p.y() <= -4000)
                out.append(QStringLiteral("%1:%2").arg(qRound64(p.x() * 1000)).arg(qRound64(p.y())));
        return out;
    };
    // Makes sure the next comparison is not between two empty lists. The first upward spike comes
    // at reading 50000, so shorter series are let off.
    QVERIFY(!spikes(plain).isEmpty() || count < 50000);
    QCOMPARE(spikes(fast), spikes(plain));
    for (int i = 1; i < fast.distance.size(); ++i)
        QVERIFY(fast.distance[i].x() >= fast.distance[i - 1].x());
}

void TestSeriesDecimation::summaryFollowsTheSeries()
{
    // Brought up to date piece by piece while the ring wraps, the summary
    // gives what a fresh one gives; a series emptied and refilled behind its
    // back is noticed.
    MeasurementSeries s(200000);
    SeriesSummary summary;
    int filled = 0;
    // The running totals are 1, 256, 257, 5257, 105257, 205256, 283033 and 283036: single
    // readings, big leaps, and the ring's 200 000 exceeded in the sixth step.
    for (int chunk : {1, 255, 1, 5000, 100000, 99999, 77777, 3}) {
        // Passing the number filled so far carries on the indices, so times, spikes and pauses run
        // on as if the series had been filled in one go.
        fillLong(s, chunk, 13, filled, Pauses);
        filled += chunk;
        summary.update(s);
        SeriesSummary fresh;
        fresh.update(s);
        QCOMPARE(summary.blocks(), fresh.blocks());
        compareStatistics(summary.statisticsOfLast(s, 150000), s.statisticsOfLast(150000));
        const Decimation a = summary.decimate(s, 40);
        const Decimation b = fresh.decimate(s, 40);
        QCOMPARE(a.distance, b.distance);
        QCOMPARE(a.status, b.status);
    }
    // Without dropped readings the loop would not have tried the wrapping at all.
    QVERIFY(s.dropped() > 0);

    // Refilled past where it was, at other times: only the readings tell.
    s.clear();
    // 288036 readings, more than the 283036 before, so the series has not visibly shrunk. Starting
    // at index 7 and without pauses, its readings have other times than those the summary took in.
    fillLong(s, filled + 5000, 0, 7);
    summary.update(s);
    SeriesSummary fresh;
    fresh.update(s);
    QCOMPARE(summary.blocks(), fresh.blocks());
    compareStatistics(summary.statisticsOfLast(s, 100000), s.statisticsOfLast(100000));
    QCOMPARE(summary.decimate(s, 30).distance, fresh.decimate(s, 30).distance);
    // Measured against the plain scan as well, since two summaries could agree on a wrong value.
    QCOMPARE(summary.decimate(s, 30).minDistance, decimate(s, 30).minDistance);

    summary.reset();
    QCOMPARE(summary.blocks(), 0);
    // With no blocks left and no update since, the figures have to come from the series passed in.
    compareStatistics(summary.statisticsOfLast(s, 100000), s.statisticsOfLast(100000));
}

void TestSeriesDecimation::spanKeepsEachColumnsEnvelope_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("count"); // readings 3 ms apart (fillLong)
    QTest::addColumn<int>("statusEvery");
    QTest::addColumn<qint64>("fromMs");
    QTest::addColumn<qint64>("toMs");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("everyReading"); // few enough to be drawn one by one
    // The last reading is at 1799997 ms, so the span covers everything and no reading lies outside
    // it on either side.
    QTest::newRow("the whole series as a span, by blocks")
        << 2000000 << 600000 << 0 << qint64(0) << qint64(1800000) << 100 << false;
    QTest::newRow("a tenth of it, by blocks") << 2000000 << 600000 << 0 << qint64(300001) << qint64(480000) << 50
                                              << false;
    QTest::newRow("a tenth of it, by readings") << 2000000 << 600000 << 0 << qint64(300001) << qint64(480000) << 400
                                                << false;
    // Readings 50001 to 50300, at 150003 to 150900 ms. The columns are 2.25 ms wide and the
    // readings 3 ms apart, so no column gets two.
    QTest::newRow("300 readings over 400 columns: each a point")
        << 2000000 << 600000 << 0 << qint64(150001) << qint64(150900) << 400 << true;
    // Just reading 50000 at 150000 ms, which is a 9006 mm spike.
    QTest::newRow("a single reading") << 2000000 << 600000 << 0 << qint64(149999) << qint64(150001) << 400 << true;
    QTest::newRow("wrapped ring, inside what is kept")
        << 300077 << 1000000 << 0 << qint64(2200000) << qint64(2700000) << 60 << false;
    QTest::newRow("wrapped ring, from before the oldest kept")
        << 300077 << 1000000 << 0 << qint64(0) << qint64(2300000) << 50 << false;
    // The newest reading is at 2999997 ms. The columns are about 3367 ms wide, so the readings
    // fill the first three and the others stay empty.
    QTest::newRow("wrapped ring, past the newest")
        << 300077 << 1000000 << 0 << qint64(2990000) << qint64(4000000) << 300 << false;
    QTest::newRow("wrapped ring, status replies, by blocks")
        << 300077 << 1000000 << 7 << qint64(2100000) << qint64(2900000) << 40 << false;
    QTest::newRow("wrapped ring, status replies, by readings")
        << 300077 << 1000000 << 7 << qint64(2400000) << qint64(2460000) << 200 << false;
}

void TestSeriesDecimation::spanKeepsEachColumnsEnvelope()
{
    QFETCH(int, capacity);
    QFETCH(int, count);
    QFETCH(int, statusEvery);
    QFETCH(qint64, fromMs);
    QFETCH(qint64, toMs);
    QFETCH(int, columns);
    QFETCH(bool, everyReading);
    MeasurementSeries s(capacity);
    fillLong(s, count, statusEvery);
    SeriesSummary summary;
    summary.update(s);

    // What each column of the span holds, reading by reading.
    const qint64 span = toMs - fromMs + 1;
    const auto columnOf = [&](qint64 t) { return int(qMin<qint64>(columns - 1, (t - fromMs) * columns / span)); };
    std::map<int, std::pair<qint32, qint32>> envelope;
    int inSpan = 0, distances = 0;
    for (int i = 0; i < s.size(); ++i) {
        const Reading &r = s.at(i);
        if (r.elapsedMs < fromMs || r.elapsedMs > toMs)
            continue;
        ++inSpan;
        if (r.isStatus)
            continue;
        ++distances;
        const int c = columnOf(r.elapsedMs);
        auto it = envelope.find(c);
        if (it == envelope.end())
            envelope[c] = {r.distanceMm, r.distanceMm};
        else
            it->second = {qMin(it->second.first, r.distanceMm), qMax(it->second.second, r.distanceMm)};
    }
    // The checks below take the first and last point, which an empty span would not have.
    QVERIFY(inSpan > 0);

    const Decimation plain = decimateSpan(s, columns, fromMs, toMs);
    const Decimation fast = summary.decimateSpan(s, columns, fromMs, toMs);
    for (const Decimation *d : {&plain, &fast}) {
        QCOMPARE(d->readings, inSpan);
        QCOMPARE(d->distance.size(), d->quality.size());
        // Two points for each column and one more at either end, for the readings beside the span.
        QVERIFY(d->distance.size() <= 2 * columns + 2);
        for (int i = 1; i < d->distance.size(); ++i)
            QVERIFY(d->distance[i].x() >= d->distance[i - 1].x());
        // The readings next to the span carry the line on to the edges.
        const int before = firstReadingAt(s, fromMs) - 1;
        // The index is the series' size if nothing follows the span, just as the one before is -1
        // if nothing precedes it. A status reply beside the span has no distance to draw the line
        // to, so no point is expected there.
        const int after = firstReadingAfter(s, toMs);
        QCOMPARE(qRound64(d->distance.first().x() * 1000) < fromMs, before >= 0 && !s.at(before).isStatus);
        QCOMPARE(qRound64(d->distance.last().x() * 1000) > toMs, after < s.size() && !s.at(after).isStatus);
    }
    // Reading by reading: each column's lowest and highest, no more.
    std::map<int, std::pair<qint32, qint32>> shown;
    std::map<int, int> pointsIn;
    int points = 0;
    for (const QPointF &p : plain.distance) {
        const qint64 t = qRound64(p.x() * 1000);
        // The points beside the span belong to no column and would spoil the comparison with the
        // envelope.
        if (t < fromMs || t > toMs)
            continue;
        ++points;
        const qint32 v = qint32(p.y());
        const int c = columnOf(t);
        ++pointsIn[c];
        auto it = shown.find(c);
        if (it == shown.end())
            shown[c] = {v, v};
        else
            it->second = {qMin(it->second.first, v), qMax(it->second.second, v)};
    }
    // Equal maps mean the same columns are filled, each with the same lowest and highest.
    QVERIFY(shown == envelope);
    for (const auto &[c, n] : pointsIn)
        QVERIFY2(n <= 2, qPrintable(QString::number(c)));
    // Status replies are left out of both counts; in these rows a point may not stand for two
    // readings.
    if (everyReading)
        QCOMPARE(points, distances);
    // By blocks: the same extremes and spikes.
    QCOMPARE(fast.minDistance, plain.minDistance);
    QCOMPARE(fast.maxDistance, plain.maxDistance);
    QCOMPARE(fast.minQuality, plain.minQuality);
    QCOMPARE(fast.maxQuality, plain.maxQuality);
    QCOMPARE(fast.status.isEmpty(), plain.status.isEmpty());
    auto spikes = [](const Decimation &d) {
        QStringList out;
        for (const QPointF &p : d.distance)
            if (p.y() >= 9000 || p.y() <= -4000)
                out.append(QStringLiteral("%1:%2").arg(qRound64(p.x() * 1000)).arg(qRound64(p.y())));
        return out;
    };
    // The lists take in the points beside the span too. In the row from 150001 ms the reading just
    // before it is the spike at 150000 ms.
    QCOMPARE(spikes(fast), spikes(plain));
}

QTEST_GUILESS_MAIN(TestSeriesDecimation)

#include "tst_seriesdecimation.moc"
