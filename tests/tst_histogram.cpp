// The histogram of the distances: bin widths and edges, mean and scatter,
// bins laid on the tolerance limits so that their lines are bin edges,
// and the running counts of the whole series and its last N readings with
// their limit tallies as the series grows, wraps and starts over.
#include "support/seriestestdata.h"
#include "core/histogram.h"
#include "core/measurementseries.h"
#include "core/nicestep.h"
#include "core/tolerance.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

using namespace ldm;

class TestHistogram : public QObject
{
    Q_OBJECT

private slots:
    void binWidth_data();
    void binWidth();
    void histogramBins_data();
    void histogramBins();
    void binsMeetTheLimits_data();
    void binsMeetTheLimits();
    void tallyFollowsTheSeries_data();
    void tallyFollowsTheSeries();
    void countsWithinTheirBound_data();
    void countsWithinTheirBound();
    void wholeTallyWithinItsBound();
};

void TestHistogram::binWidth_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("maxBins");
    QTest::addColumn<qint64>("width");
    const int lowest = std::numeric_limits<qint32>::min();
    const int highest = std::numeric_limits<qint32>::max();
    QTest::newRow("a single value") << 42 << 42 << 100 << qint64(1);
    // Fewer than two bins cannot part -1 from 0: two are given.
    QTest::newRow("one bin asked, both sides of zero") << -1 << 0 << 1 << qint64(1);
    QTest::newRow("one bin asked, 5 to 7") << 5 << 7 << 1 << qint64(2);
    QTest::newRow("32-bit extremes in two bins") << lowest << highest << 2 << qint64(5000000000);
    QTest::newRow("32-bit extremes in 100 bins") << lowest << highest << 100 << qint64(50000000);
    QTest::newRow("32-bit extremes in a million bins") << lowest << highest << 1000000 << qint64(5000);
    QTest::newRow("-1 with 2147483000") << -1 << 2147483000 << 100 << qint64(50000000);
}

void TestHistogram::binWidth()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, maxBins);
    QFETCH(qint64, width);
    QCOMPARE(histogramBinWidth(min, max, ToleranceLimits(), maxBins), width);
    // A 1-2-5 step, and the narrowest one that keeps to the bins: the step
    // before it in the sequence (w / 2.5 rounded up to one) makes too many.
    QCOMPARE(qint64(niceStep(double(width), NiceRounding::Up)), width);
    const auto bins = [&](qint64 w) {
        return qint64(std::floor(double(max) / double(w)) - std::floor(double(min) / double(w))) + 1;
    };
    QVERIFY(bins(width) <= qMax(2, maxBins));
    if (width > 1)
        QVERIFY(bins(qint64(niceStep(double(width) / 2.5, NiceRounding::Up))) > qMax(2, maxBins));
}

void TestHistogram::histogramBins_data()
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
    QTest::newRow("100 mm: still 1 mm bins") << "1000:1099" << qint64(1) << qint64(1000) << 100 << "0=1 99=1";
    QTest::newRow("101 mm: 2 mm bins") << "1000:1100" << qint64(2) << qint64(1000) << 51 << "0=2 49=2 50=1";
    QTest::newRow("2 mm bins on even edges") << "1001:1101" << qint64(2) << qint64(1000) << 51 << "0=1 1=2 50=2";
    QTest::newRow("5 mm bins") << "0:400" << qint64(5) << qint64(0) << 81 << "0=5 80=1";
    QTest::newRow("10 mm bins") << "0:999" << qint64(10) << qint64(0) << 100 << "0=10 99=10";
    QTest::newRow("20 mm bins") << "0:1000" << qint64(20) << qint64(0) << 51 << "0=20 50=1";
    QTest::newRow("far apart") << "5 2000005" << qint64(50000) << qint64(0) << 41 << "0=1 40=1 20=0";
    QTest::newRow("negative, 1 mm bins") << "-3 -1 -1 2" << qint64(1) << qint64(-3) << 6 << "0=1 2=2 5=1";
    QTest::newRow("negative, wider bins") << "-151:49" << qint64(5) << qint64(-155) << 41 << "0=1 1=5 40=5";
    // The pair a damaged frame can bring (this once wrote past the counts).
    QTest::newRow("-1 with 2147483000") << "-1 2147483000" << qint64(50000000) << qint64(-50000000) << 44
                                        << "0=1 1=0 43=1";
    QTest::newRow("32-bit extremes") << "-2147483648 2147483647" << qint64(50000000) << qint64(-2150000000) << 86
                                     << "0=1 85=1";
    QTest::newRow("32-bit extremes twice, and zero") << "-2147483648 -2147483648 0 2147483647 2147483647"
                                                     << qint64(50000000) << qint64(-2150000000) << 86
                                                     << "0=2 43=1 85=2";
}

void TestHistogram::histogramBins()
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
        for (qint64 v = range[0].toInt(); v <= range.last().toInt(); ++v) {
            counts.add(qint32(v));
            values.append(v);
        }
    }
    const Histogram h = histogramOf(counts);
    QCOMPARE(h.total, quint64(values.size()));
    QCOMPARE(h.isEmpty(), values.isEmpty());
    QCOMPARE(h.counts.size(), bins);
    if (bins == 0)
        return;
    QCOMPARE(h.binWidthMm, width);
    QCOMPARE(h.firstMm, first);
    QVERIFY(h.counts.size() <= Histogram::MAX_BINS);
    quint64 sum = 0;
    for (quint64 k : h.counts)
        sum += k;
    QCOMPARE(sum, h.total);
    for (const QString &check : some.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList pair = check.split(QLatin1Char('='));
        QCOMPARE(h.counts.value(pair[0].toInt()), pair[1].toULongLong());
    }
    // Every value lies within its bin's edges.
    for (double v : values) {
        const int i = int(std::floor((v - double(h.firstMm)) / double(h.binWidthMm)));
        QVERIFY(i >= 0 && i < h.counts.size());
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
    COMPARE_NEAR(h.stddev, values.size() > 1 ? std::sqrt(squares / (values.size() - 1)) : 0.0);
    QCOMPARE(h.min, qint32(*std::min_element(values.begin(), values.end())));
    QCOMPARE(h.max, qint32(*std::max_element(values.begin(), values.end())));
}

// Whether a line on the millimetre axis is the lower edge of a bin of the
// histogram's grid (before its first bin or past its last too).
static bool onBinEdge(const Histogram &h, double line)
{
    const double k = (line + 0.5 - double(h.firstMm)) / double(h.binWidthMm);
    return k == std::floor(k) && std::fabs(k) < 1e9 && h.lowerEdge(int(k)) == line;
}

void TestHistogram::binsMeetTheLimits_data()
{
    QTest::addColumn<QString>("series"); // "a:b" is every distance from a to b
    QTest::addColumn<QString>("limits"); // as limitsOf()
    QTest::addColumn<int>("maxBins");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<bool>("upperOnEdge"); // with both limits: a width that fits divides the band
    // Without limits the bins stay on the multiples of their width.
    QTest::newRow("no limits, 10 mm bins") << "0:999" << "" << 100 << qint64(10) << qint64(0) << false;
    QTest::newRow("no limits, negative") << "-151:49" << "" << 100 << qint64(5) << qint64(-155) << false;
    QTest::newRow("lower only, 5 mm bins") << "0:400" << "2.5.." << 100 << qint64(5) << qint64(-2) << false;
    // On the multiples of 10 from 3 on, 0 to 999 take 101 bins.
    QTest::newRow("lower only, aligning adds a bin: 20 mm") << "0:999" << "3.." << 100 << qint64(20) << qint64(-17)
                                                            << false;
    QTest::newRow("upper only, 5 mm bins") << "0:400" << "..200.7" << 100 << qint64(5) << qint64(-4) << false;
    QTest::newRow("both, 1 mm bins") << "995:1005" << "997.2..1001.8" << 100 << qint64(1) << qint64(995) << true;
    QTest::newRow("both, 10 mm bins divide 800 mm") << "0:999" << "100..899.5" << 100 << qint64(10) << qint64(0)
                                                    << true;
    QTest::newRow("both, 10 mm bins too many: 20 mm divide 800 mm") << "0:999" << "95..894" << 100 << qint64(20)
                                                                    << qint64(-5) << true;
    // 20 mm bins fit but part the 50 mm band: 50 mm bins.
    QTest::newRow("both, a wider width divides the band") << "0:1000" << "100..149" << 100 << qint64(50) << qint64(0)
                                                          << true;
    QTest::newRow("both, no width divides 11 mm: on the lower") << "0:989" << "495..505" << 100 << qint64(10)
                                                                << qint64(-5) << false;
    QTest::newRow("both, no width divides 1 mm") << "0:999" << "500..500" << 100 << qint64(10) << qint64(0) << false;
    // No whole millimetre inside: both lines at 500.5, any width divides.
    QTest::newRow("both, nothing inside") << "0:999" << "500.2..500.8" << 100 << qint64(20) << qint64(-19) << true;
    QTest::newRow("both, negative distances") << "-1151:-152" << "-997.4..-197.6" << 100 << qint64(20)
                                              << qint64(-1157) << true;
    QTest::newRow("both, negative, few bins") << "-1151:-152" << "-997.4..-197.6" << 7 << qint64(200)
                                              << qint64(-1197) << true;
    QTest::newRow("32-bit extremes, no limits") << "-2147483648 0 2147483647" << "" << 100 << qint64(50000000)
                                                << qint64(-2150000000) << false;
    QTest::newRow("32-bit extremes, 4e9 mm band") << "-2147483648 0 2147483647" << "-2147483648..1852516351" << 100
                                                  << qint64(50000000) << qint64(-2147483648) << true;
    QTest::newRow("32-bit extremes, band of 2^32 mm") << "-2147483648 0 2147483647" << "-2147483648..2147483647"
                                                      << 100 << qint64(50000000) << qint64(-2147483648) << false;
    QTest::newRow("32-bit extremes, upper only, 2 bins") << "-2147483648 2147483647" << "..2147483646.5" << 2
                                                         << qint64(5000000000) << qint64(-2852516353) << false;
    QTest::newRow("32-bit extremes, limits far past") << "-2147483648 2147483647" << "-1e15..1e15" << 100
                                                      << qint64(50000000) << qint64(-2150000000) << false;
}

void TestHistogram::binsMeetTheLimits()
{
    QFETCH(QString, series);
    QFETCH(QString, limits);
    QFETCH(int, maxBins);
    QFETCH(qint64, width);
    QFETCH(qint64, first);
    QFETCH(bool, upperOnEdge);
    const ToleranceLimits tolerance = limitsOf(limits);
    DistanceCounts counts;
    QVector<qint64> values;
    for (const QString &token : series.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList range = token.split(QLatin1Char(':'));
        for (qint64 v = range[0].toLongLong(); v <= range.last().toLongLong(); ++v) {
            counts.add(qint32(v));
            values.append(v);
        }
    }
    const Histogram h = histogramOf(counts, tolerance, maxBins);
    QCOMPARE(h.binWidthMm, width);
    QCOMPARE(h.firstMm, first);
    QVERIFY(h.counts.size() <= maxBins);
    QCOMPARE(histogramBinWidth(h.min, h.max, tolerance, maxBins), width);

    // The lines that must be bin edges are.
    const bool both = tolerance.lowerMm && tolerance.upperMm;
    if (tolerance.lowerMm)
        QVERIFY(onBinEdge(h, std::ceil(*tolerance.lowerMm) - 0.5));
    if (tolerance.upperMm)
        QCOMPARE(onBinEdge(h, std::floor(*tolerance.upperMm) + 0.5), !both || upperOnEdge);
    if (!tolerance.isSet())
        QCOMPARE(h.firstMm % h.binWidthMm, qint64(0));

    // Every reading in the bin whose edges hold it, and nothing else.
    QVector<quint64> expected(h.counts.size(), 0);
    for (qint64 v : values) {
        const int i = int(std::floor((double(v) - double(h.firstMm)) / double(h.binWidthMm)));
        QVERIFY(i >= 0 && i < h.counts.size());
        QVERIFY(h.lowerEdge(i) < double(v) && double(v) < h.upperEdge(i));
        ++expected[i];
    }
    QCOMPARE(h.counts, expected);
    QVERIFY(h.counts.first() > 0 && h.counts.last() > 0);

    // The narrowest width: every narrower 1-2-5 step makes too many bins on
    // the grid through the limit, or parts the band between both limits
    // while this one does not; when this one parts it too, every step that
    // fits does.
    const double anchor = tolerance.lowerMm ? std::ceil(*tolerance.lowerMm)
        : tolerance.upperMm                 ? std::floor(*tolerance.upperMm) + 1.0
                                            : 0.0;
    const auto fits = [&](double w) {
        return std::floor((double(h.max) - anchor) / w) - std::floor((double(h.min) - anchor) / w) + 1.0
            <= double(maxBins);
    };
    const auto divides = [&](double w) {
        return !both || std::fmod(std::floor(*tolerance.upperMm) + 1.0 - anchor, w) == 0.0;
    };
    for (double w = 1.0; w < 1e13; w = niceStep(w + 1.0, NiceRounding::Up)) {
        if (w < double(width))
            QVERIFY2(!fits(w) || (both && upperOnEdge && !divides(w)), qPrintable(QString::number(w)));
        else if (both && !upperOnEdge)
            QVERIFY2(!fits(w) || !divides(w), qPrintable(QString::number(w)));
    }
    QVERIFY(fits(double(width)));
}

void TestHistogram::tallyFollowsTheSeries_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("lastN");
    QTest::addColumn<QVector<int>>("chunks"); // readings appended before each look
    QTest::addColumn<bool>("extremes");       // distances at the ends of the 32-bit range, else near 1000
    QTest::newRow("one reading at a time") << 1000 << 10 << QVector<int>(40, 1) << false;
    QTest::newRow("chunks, N beyond the series") << 1000 << 500 << QVector<int>{3, 50, 120, 7} << false;
    QTest::newRow("ring drops readings seen") << 64 << 20 << QVector<int>{30, 30, 30, 30, 5} << false;
    QTest::newRow("N as large as the ring") << 64 << 64 << QVector<int>{60, 10, 1, 100} << false;
    QTest::newRow("N beyond the ring") << 64 << 100 << QVector<int>{60, 10, 1, 100} << false;
    QTest::newRow("more than the ring between looks") << 64 << 16 << QVector<int>{10, 200, 3} << false;
    QTest::newRow("32-bit extremes, ring drops readings seen") << 64 << 20 << QVector<int>{30, 30, 30, 30, 5}
                                                               << true;
}

void TestHistogram::tallyFollowsTheSeries()
{
    QFETCH(int, capacity);
    QFETCH(int, lastN);
    QFETCH(QVector<int>, chunks);
    QFETCH(bool, extremes);
    const qint32 wide[] = {std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::min() + 1, -1, 0, 1000,
                           2147483000, std::numeric_limits<qint32>::max()};
    // The tally against counts made here over the readings kept, as the
    // limits change between looks and after a reset.
    MeasurementSeries s(capacity);
    SeriesTally tally;
    tally.setLastCount(lastN);
    const ToleranceLimits limitSets[] = {limitsOf(QStringLiteral("995..1005")), limitsOf(QStringLiteral("..1002")),
                                         ToleranceLimits(), limitsOf(QStringLiteral("1000.."))};
    QRandomGenerator random(11);
    QMap<qint32, quint64> whole;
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
                    r.distanceMm = extremes ? wide[random.bounded(7)] : 990 + int(random.bounded(21));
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
            for (const DistanceCounts *counts : {&tally.whole(), &tally.last()}) {
                const Histogram h = histogramOf(*counts);
                QCOMPARE(std::accumulate(h.counts.begin(), h.counts.end(), quint64(0)), counts->total());
            }
            QMap<qint32, quint64> last, expectedLast;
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
        whole.clear();
    }
}


#include "tst_histogram.moc"

// ---- the bound of the counts ----------------------------------------------------

void TestHistogram::countsWithinTheirBound_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<QVector<qint32>>("distances");
    QTest::addColumn<qint64>("bucket");
    QTest::addColumn<QString>("counts"); // first millimetre of each bucket = readings, in order

    const qint32 lowest = std::numeric_limits<qint32>::min();
    const qint32 highest = std::numeric_limits<qint32>::max();
    QTest::newRow("within the bound: one count a millimetre")
        << 4 << QVector<qint32>{1000, 1001, 1001, 1003} << qint64(1) << "1000=1 1001=2 1003=1";
    QTest::newRow("one past: buckets of 2")
        << 4 << QVector<qint32>{1000, 1001, 1002, 1003, 1004} << qint64(2) << "1000=2 1002=2 1004=1";
    QTest::newRow("negative distances start their bucket below")
        << 3 << QVector<qint32>{-3, -1, 0, 1} << qint64(2) << "-4=1 -2=1 0=2";
    QTest::newRow("as wide as it takes: 8 mm")
        << 2 << QVector<qint32>{0, 5, 9, 15} << qint64(8) << "0=2 8=2";
    QTest::newRow("the 32-bit extremes in the widest buckets")
        << 2 << QVector<qint32>{lowest, -1, 0, highest} << (qint64(1) << 31)
        << QStringLiteral("%1=2 0=2").arg(lowest);
    QTest::newRow("no bound") << 0 << QVector<qint32>{lowest, -1, 0, 7, highest} << qint64(1)
                              << QStringLiteral("%1=1 -1=1 0=1 7=1 %2=1").arg(lowest).arg(highest);
}

void TestHistogram::countsWithinTheirBound()
{
    QFETCH(int, bound);
    QFETCH(QVector<qint32>, distances);
    QFETCH(qint64, bucket);
    QFETCH(QString, counts);

    DistanceCounts c(bound);
    for (const qint32 mm : distances)
        c.add(mm);
    QCOMPARE(c.bucketMm(), bucket);
    QCOMPARE(c.total(), quint64(distances.size()));
    QMap<qint32, quint64> held;
    c.forEach([&](qint32 mm, quint64 k) { held[mm] = k; });
    QStringList text;
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        text << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    QCOMPARE(text.join(QLatin1Char(' ')), counts);
    if (bound > 0)
        QVERIFY(c.distinct() <= bound);

    // The histogram of bucketed counts still holds every reading, and a
    // reading taken back leaves its bucket.
    const Histogram h = histogramOf(c);
    QCOMPARE(std::accumulate(h.counts.cbegin(), h.counts.cend(), quint64(0)), quint64(distances.size()));
    for (const qint32 mm : distances)
        c.remove(mm);
    QVERIFY(c.isEmpty());
    QCOMPARE(c.distinct(), 0);
    c.clear();
    QCOMPARE(c.bucketMm(), qint64(1));
}

// A module sending distances all over the 32-bit range: the whole series'
// counts stay within their bound while the ring drops its oldest; the limit
// tally and the last N stay exact.
void TestHistogram::wholeTallyWithinItsBound()
{
    MeasurementSeries series(5000);
    SeriesTally tally(1000);
    tally.setLastCount(300);
    ToleranceLimits limits;
    limits.lowerMm = 0;
    tally.setLimits(limits);
    QRandomGenerator random(7);
    quint64 below = 0;
    for (int i = 0; i < 20000; ++i) {
        Reading r;
        r.elapsedMs = i * 100;
        r.wallMs = 1700000000000 + r.elapsedMs;
        r.distanceMm = qint32(random.generate());
        below += r.distanceMm < 0 ? 1 : 0;
        series.append(r);
        if (i % 997 == 0)
            tally.update(series);
    }
    tally.update(series);
    QCOMPARE(tally.whole().total(), quint64(20000));
    QVERIFY2(tally.whole().distinct() <= 1000, qPrintable(QString::number(tally.whole().distinct())));
    QVERIFY(tally.whole().bucketMm() > 1);
    QCOMPARE(tally.wholeLimits().outside, below);
    QCOMPARE(tally.last().bucketMm(), qint64(1));
    QCOMPARE(tally.last().distinct(), 300);
    QCOMPARE(tally.lastLimits().distances, quint64(300));
}

QTEST_GUILESS_MAIN(TestHistogram)
