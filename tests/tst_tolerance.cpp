// Tolerance limits: the verdict on each reading, the tally of those outside
// and how the limits are described.
#include "support/seriestestdata.h"
#include "core/measurementseries.h"
#include "core/tolerance.h"

#include <QtTest>

#include <limits>

using namespace ldm;

class TestTolerance : public QObject
{
    Q_OBJECT

private slots:
    void limitVerdicts_data();
    void limitVerdicts();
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
    QTest::newRow("fractional limits") << "994.5..995.5" << "994 995 996" << "out in out"
                                       << "min 994.5 mm, max 995.5 mm";
    QTest::newRow("negative limits") << "-10..-2" << "-11 -10 -2 -1 0" << "out in in out out"
                                     << "min -10 mm, max -2 mm";
    QTest::newRow("none") << "" << "-5 0 1000 s5" << "in in in -" << "none";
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
            QCOMPARE(tally.lastOutsideWallMs, list[i].wallMs);
        }
    }
    QCOMPARE(tally.outside, outside);
    QCOMPARE(tally.distances, quint64(expected.size() - expected.count(QStringLiteral("-"))));
    QCOMPARE(limitColumnName(), QStringLiteral("limits"));
}

QTEST_GUILESS_MAIN(TestTolerance)

#include "tst_tolerance.moc"
