// The 1-2-5 steps of axes and bins: nearest and rounded up, below one and far
// above, and what is given for an x that has no step.
#include "core/nicestep.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace ldm;

// Checks niceStep() against a table of x values and the steps expected when rounding to the
// nearest and when rounding up. Qt Test finds the table by the _data suffix and runs the test once
// per row, so the column names and types must match those fetched in the test.
class TestNiceStep : public QObject
{
    Q_OBJECT

private slots:
    void niceStep_data();
    void niceStep();
};

void TestNiceStep::niceStep_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("nearest");
    QTest::addColumn<double>("up");

    QTest::newRow("1") << 1.0 << 1.0 << 1.0;
    QTest::newRow("1.4") << 1.4 << 1.0 << 2.0;
    QTest::newRow("1.5: the line between 1 and 2") << 1.5 << 2.0 << 2.0;
    QTest::newRow("2") << 2.0 << 2.0 << 2.0;
    QTest::newRow("2.9") << 2.9 << 2.0 << 5.0;
    // The line is not the midpoint: 3 is closer to 2 than to 5, yet gives 5. A value on a line
    // takes the higher step.
    QTest::newRow("3: the line between 2 and 5") << 3.0 << 5.0 << 5.0;
    QTest::newRow("6.9") << 6.9 << 5.0 << 10.0;
    QTest::newRow("7: the line between 5 and 10") << 7.0 << 10.0 << 10.0;
    QTest::newRow("9.99") << 9.99 << 10.0 << 10.0;
    QTest::newRow("exact powers of ten stay") << 1000.0 << 1000.0 << 1000.0;
    QTest::newRow("1001") << 1001.0 << 1000.0 << 2000.0;
    // 0.037 is 3.7 times 0.01; 3.7 lies past the line at 3, so both roundings give 5 times 0.01.
    QTest::newRow("below one") << 0.037 << 0.05 << 0.05;
    QTest::newRow("a tenth") << 0.1 << 0.1 << 0.1;
    QTest::newRow("the 32-bit span") << 4294967295.0 << 5e9 << 5e9;
    QTest::newRow("far above") << 3.3e200 << 5e200 << 5e200;
    QTest::newRow("0 has none") << 0.0 << 1.0 << 1.0;
    QTest::newRow("negative has none") << -5.0 << 1.0 << 1.0;
    QTest::newRow("infinity has none") << std::numeric_limits<double>::infinity() << 1.0 << 1.0;
    QTest::newRow("NaN has none") << std::numeric_limits<double>::quiet_NaN() << 1.0 << 1.0;
    // This x is positive and finite, so a test for those two alone would not catch it.
    QTest::newRow("subnormal has none") << std::numeric_limits<double>::denorm_min() << 1.0 << 1.0;
}

void TestNiceStep::niceStep()
{
    QFETCH(double, x);
    QFETCH(double, nearest);
    QFETCH(double, up);
    // Within rounding of the last digit: 0.05 is no exact double.
    const auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-12 * std::fabs(b); };
    // The tolerance scales with the expected step, so one bound serves both 0.05 and 5e200.
    QVERIFY2(same(ldm::niceStep(x, NiceRounding::Nearest), nearest),
             qPrintable(QString::number(ldm::niceStep(x, NiceRounding::Nearest), 'g', 17)));
    QVERIFY2(same(ldm::niceStep(x, NiceRounding::Up), up),
             qPrintable(QString::number(ldm::niceStep(x, NiceRounding::Up), 'g', 17)));
    // Without a rounding given: the nearest step.
    QVERIFY2(same(ldm::niceStep(x), nearest), qPrintable(QString::number(ldm::niceStep(x), 'g', 17)));
}

QTEST_GUILESS_MAIN(TestNiceStep)

#include "tst_nicestep.moc"
