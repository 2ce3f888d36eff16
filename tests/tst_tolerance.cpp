// Tolerance limits: the verdict on each reading, the tally of those outside
// and how the limits are described; what a limit can be and when limits are
// in order, the one rule for every place that takes them.
#include "support/seriestestdata.h"
#include "core/measurementseries.h"
#include "core/tolerance.h"

#include <QtTest>

#include <limits>

using namespace ldm;

// Checks tolerance limits through data-driven pairs: a _data() slot fills a table and Qt Test runs
// the slot of the same name once for each row. Rows write limits as text, "lower..upper" with
// either side left out, and limitsOf() turns that into ToleranceLimits; series of readings are
// text too, expanded by readings(). One pair follows the verdicts and the tally through a series,
// one covers the values a single limit can take, and one separates limits in order from limits
// that are valid. Rows share no state, so one row can run alone.
class TestTolerance : public QObject
{
    Q_OBJECT

private slots:
    void limitVerdicts_data();
    void limitVerdicts();
    void limitValues_data();
    void limitValues();
    void limitsInOrder_data();
    void limitsInOrder();
};

void TestTolerance::limitVerdicts_data()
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
    // Readings are whole millimetres, limits need not be: 994 is below 994.5 and 996 above 995.5,
    // so only 995 is inside. A limit rounded down to 994 would wrongly let 994 in.
    QTest::newRow("fractional limits") << "994.5..995.5" << "994 995 996" << "out in out"
                                       << "min 994.5 mm, max 995.5 mm";
    QTest::newRow("negative limits") << "-10..-2" << "-11 -10 -2 -1 0" << "out in in out out"
                                     << "min -10 mm, max -2 mm";
    QTest::newRow("none") << "" << "-5 0 1000 s5" << "in in in -" << "none";
    // The readings lie so far from the limits that a 32-bit subtraction would overflow:
    // -2147483648 minus 2147483000 does not fit, so a comparison by difference would give wrong
    // verdicts here.
    QTest::newRow("32-bit extremes") << "-1..2147483000" << "-2147483648 -2 -1 2147483000 2147483647 s5"
                                     << "out out in in out -" << "min -1 mm, max 2147483000 mm";
    QTest::newRow("32-bit extremes, no limits") << "" << "-2147483648 2147483647" << "in in" << "none";
}

void TestTolerance::limitVerdicts()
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
    // Both lists are indexed together below, so a row with a missing verdict has to stop here.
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
            // Compared straight after each reading outside, so the tally's time must move on with
            // every one of them, not just end at the right value.
            QCOMPARE(tally.lastOutsideWallMs, list[i].wallMs);
        }
    }
    QCOMPARE(tally.outside, outside);
    // Status replies count neither as distances nor as outside: "out in in in out -" gives 6 - 1 =
    // 5 distances, 2 of them outside.
    QCOMPARE(tally.distances, quint64(expected.size() - expected.count(QStringLiteral("-"))));
    QCOMPARE(limitColumnName(), QStringLiteral("limits"));
}

void TestTolerance::limitValues_data()
{
    QTest::addColumn<double>("mm");
    QTest::addColumn<double>("limit"); // NaN: none
    // NaN stands for an empty result because the column holds plain doubles. It is unequal even to
    // itself, so the test asks qIsNaN() instead of comparing.
    const double none = qQNaN();
    const double low = double(std::numeric_limits<qint32>::min());
    const double high = double(std::numeric_limits<qint32>::max());
    QTest::newRow("whole") << 1000.0 << 1000.0;
    QTest::newRow("999.95 as it is") << 999.95 << 999.95;
    QTest::newRow("to the micrometre") << 1005.123 << 1005.123;
    QTest::newRow("below a micrometre: rounded down") << 1000.0004 << 1000.0;
    QTest::newRow("below a micrometre: rounded up") << 999.9996 << 1000.0;
    // A half goes away from zero: -0.0015 mm is -1.5 micrometres, which becomes -2, that is -0.002
    // mm.
    QTest::newRow("negative") << -0.0015 << -0.002;
    QTest::newRow("2 000 000") << 2000000.0 << 2000000.0;
    QTest::newRow("32-bit low end") << low << low;
    QTest::newRow("32-bit high end") << high << high;
    QTest::newRow("32-bit high end, a micrometre less") << high - 0.001 << high - 0.001;
    QTest::newRow("beyond the high end") << high + 1.0 << none;
    // The range ends exactly at the 32-bit value. A check made after cutting to whole millimetres
    // would let this one through.
    QTest::newRow("beyond the high end by a micrometre") << high + 0.001 << none;
    QTest::newRow("beyond the low end") << low - 1.0 << none;
    QTest::newRow("far beyond") << 1e300 << none;
    QTest::newRow("not a number") << qQNaN() << none;
    QTest::newRow("infinite") << -qInf() << none;
}

void TestTolerance::limitValues()
{
    QFETCH(double, mm);
    QFETCH(double, limit);
    const std::optional<double> got = limitValue(mm);
    QCOMPARE(got.has_value(), !qIsNaN(limit));
    if (got) {
        QCOMPARE(*got, limit);
        // Held: taken again, unchanged.
        QCOMPARE(limitValue(*got), got);
    }
}

void TestTolerance::limitsInOrder_data()
{
    QTest::addColumn<QString>("limits");
    QTest::addColumn<bool>("inOrder");
    QTest::addColumn<bool>("valid");
    QTest::newRow("none") << "" << true << true;
    QTest::newRow("lower below upper") << "995..1005" << true << true;
    QTest::newRow("equal: one distance inside") << "1000..1000" << true << true;
    QTest::newRow("lower above upper") << "1005..995" << false << false;
    // The order is judged on the exact values; compared as whole millimetres these two would be
    // equal and pass.
    QTest::newRow("a micrometre apart, the wrong way") << "1000.001..1000" << false << false;
    QTest::newRow("one side only") << "1005.." << true << true;
    QTest::newRow("32-bit extremes") << "-2147483648..2147483647" << true << true;
    // Order and validity part here: a single limit has nothing to be out of order with, but
    // 2147483648 is one more than a 32-bit distance can reach.
    QTest::newRow("beyond 32 bits") << "..2147483648" << true << false;
    // limitValue() would turn 999.9999 into 1000.0, so it is not a value that a limit can hold
    // unchanged.
    QTest::newRow("finer than a micrometre") << "999.9999.." << true << false;
}

void TestTolerance::limitsInOrder()
{
    QFETCH(QString, limits);
    QFETCH(bool, inOrder);
    QFETCH(bool, valid);
    const ToleranceLimits l = limitsOf(limits);
    QCOMPARE(l.inOrder(), inOrder);
    QCOMPARE(l.isValid(), valid);
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestTolerance)

#include "tst_tolerance.moc"
