// The arithmetic of the chart's view: zoom about a point, pan within the
// data, zoom to a box, the steps of the ticks, and the reading nearest a
// point of the plot, found by time in a ring that may have wrapped.
#include "core/chartview.h"
#include "support/seriestestdata.h"

#include <QtTest>

using namespace ldm;

// Checks the functions zoomedAbout, panned, boxed, tickStep and nearestReading, mostly from tables
// of inputs and expected results. Each function ending in _data declares columns and adds rows; Qt
// Test then runs the slot of the same name once a row, and QFETCH reads the columns back by name
// and exact type. Columns travel as QVariant, so AxisSpan has to be a metatype. The tests share no
// state: the series and scales they need are built on the spot.
Q_DECLARE_METATYPE(ldm::AxisSpan)

namespace {
// Twelve significant digits, so that a miss just beyond the 1e-9 relative tolerance of close()
// still shows in the failure text.
QString spanText(const ldm::AxisSpan &span)
{
    return QStringLiteral("[%1, %2]").arg(span.lo, 0, 'g', 12).arg(span.hi, 0, 'g', 12);
}
} // namespace

namespace QTest {
// QCOMPARE picks this specialization to print both spans when they differ.
template <>
char *toString(const ldm::AxisSpan &span)
{
    // Qt Test frees the returned text with delete[], so it has to be a copy from qstrdup, not a
    // pointer into the temporary QString.
    return qstrdup(qPrintable(spanText(span)));
}
} // namespace QTest

// Slots run in the order declared here. As Q_OBJECT stands in a .cpp, the .moc has to be included
// at the end of it.
class TestChartView : public QObject
{
    Q_OBJECT

private slots:
    void zoomAboutAPoint_data();
    void zoomAboutAPoint();
    void panStaysWithinTheData_data();
    void panStaysWithinTheData();
    void boxZoom_data();
    void boxZoom();
    void tickSteps_data();
    void tickSteps();
    void nearestReading_data();
    void nearestReading();
    void nearestReadingInAWrappedRing();
};

// The tolerance is taken from b, so the expected span goes second. A NaN end in a fails both
// comparisons and is never close.
static bool close(const AxisSpan &a, const AxisSpan &b)
{
    // Relative to the larger end, but at least 1e-9: for ends near 20000 it is 2e-5, still small
    // against the narrowest view of 0.01.
    const double tolerance = 1e-9 * qMax(1.0, qMax(std::abs(b.lo), std::abs(b.hi)));
    return std::abs(a.lo - b.lo) <= tolerance && std::abs(a.hi - b.hi) <= tolerance;
}

void TestChartView::zoomAboutAPoint_data()
{
    QTest::addColumn<AxisSpan>("view");
    QTest::addColumn<double>("at");
    QTest::addColumn<double>("factor");
    QTest::addColumn<AxisSpan>("limits");
    QTest::addColumn<double>("minSize");
    QTest::addColumn<AxisSpan>("expected");
    const AxisSpan all{0, 100};
    QTest::newRow("in about the middle") << all << 50.0 << 0.5 << all << 0.01 << AxisSpan{25, 75};
    // The factor multiplies the width, and the point keeps its share of it: 25 lies a quarter
    // along, the width becomes 50, so the low end is 25 - 0.25 * 50 = 12.5.
    QTest::newRow("in about a quarter: the point keeps its place") << all << 25.0 << 0.5 << all << 0.01
                                                                   << AxisSpan{12.5, 62.5};
    QTest::newRow("in about the left end") << all << 0.0 << 0.1 << all << 0.01 << AxisSpan{0, 10};
    QTest::newRow("out about a point") << AxisSpan{80, 90} << 89.0 << 4.0 << all << 0.01 << AxisSpan{53, 93};
    // Width 30 with 91 a tenth along gives [88, 118]; the view is shifted back to end at 100 and
    // keeps its width.
    QTest::newRow("out about a point, moved back within the limits")
        << AxisSpan{90, 100} << 91.0 << 3.0 << all << 0.01 << AxisSpan{70, 100};
    QTest::newRow("out past everything: the limits") << AxisSpan{40, 60} << 50.0 << 100.0 << all << 0.01 << all;
    QTest::newRow("in past the narrowest: the narrowest") << AxisSpan{40, 41} << 40.5 << 0.001 << all << 0.5
                                                          << AxisSpan{40.25, 40.75};
    // -30 is taken as 40, the left edge, which then stays in place while the width halves to 10.
    QTest::newRow("a point left of the view zooms about the left edge")
        << AxisSpan{40, 60} << -30.0 << 0.5 << all << 0.01 << AxisSpan{40, 50};
    // The minimum size wins over the limits: 4 wide about 0.5 reaches past both ends.
    QTest::newRow("limits narrower than the narrowest: laid on their middle")
        << AxisSpan{0, 1} << 0.5 << 0.5 << AxisSpan{0, 1} << 4.0 << AxisSpan{-1.5, 2.5};
    // 43200 * 1e-7 is 0.00432, below the minimum, so the width is 0.01, and 20000 keeps its share
    // of (20000 - 3385) / 43200.
    QTest::newRow("elapsed seconds of a night, zoomed to a reading")
        << AxisSpan{3385, 46585} << 20000.0 << 1e-7 << AxisSpan{3385, 46585} << 0.01
        << AxisSpan{20000 - (20000 - 3385) * 0.01 / 43200, 20000 - (20000 - 3385) * 0.01 / 43200 + 0.01};
    QTest::newRow("no factor: as it was") << AxisSpan{10, 20} << 15.0 << std::nan("") << all << 0.01
                                          << AxisSpan{10, 20};
}

void TestChartView::zoomAboutAPoint()
{
    QFETCH(AxisSpan, view);
    QFETCH(double, at);
    QFETCH(double, factor);
    QFETCH(AxisSpan, limits);
    QFETCH(double, minSize);
    QFETCH(AxisSpan, expected);
    const AxisSpan zoomed = zoomedAbout(view, at, factor, limits, minSize);
    QVERIFY2(close(zoomed, expected), qPrintable(spanText(zoomed)));
}

void TestChartView::panStaysWithinTheData_data()
{
    QTest::addColumn<AxisSpan>("view");
    QTest::addColumn<double>("delta");
    QTest::addColumn<AxisSpan>("limits");
    QTest::addColumn<AxisSpan>("expected");
    const AxisSpan all{0, 100};
    QTest::newRow("right within") << AxisSpan{10, 20} << 5.0 << all << AxisSpan{15, 25};
    QTest::newRow("left within") << AxisSpan{10, 20} << -5.0 << all << AxisSpan{5, 15};
    // The move is cut from 50 to the 10 that are left, so the width stays 10.
    QTest::newRow("right, stopped at the end") << AxisSpan{80, 90} << 50.0 << all << AxisSpan{90, 100};
    QTest::newRow("left, stopped at the start") << AxisSpan{10, 20} << -50.0 << all << AxisSpan{0, 10};
    QTest::newRow("the whole span does not move") << all << 30.0 << all << all;
    // A view already outside is not snapped back by an outward move; it just stays.
    QTest::newRow("past the end already: no further out") << AxisSpan{95, 105} << 5.0 << all << AxisSpan{95, 105};
    QTest::newRow("past the end already: back in") << AxisSpan{95, 105} << -10.0 << all << AxisSpan{85, 95};
    QTest::newRow("wider than the limits: no move") << AxisSpan{-10, 110} << 5.0 << all << AxisSpan{-10, 110};
}

void TestChartView::panStaysWithinTheData()
{
    QFETCH(AxisSpan, view);
    QFETCH(double, delta);
    QFETCH(AxisSpan, limits);
    QFETCH(AxisSpan, expected);
    QCOMPARE(panned(view, delta, limits), expected);
}

void TestChartView::boxZoom_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<AxisSpan>("limits");
    QTest::addColumn<double>("minSize");
    QTest::addColumn<AxisSpan>("expected");
    const AxisSpan all{0, 100};
    QTest::newRow("drawn left to right") << 20.0 << 30.0 << all << 0.01 << AxisSpan{20, 30};
    QTest::newRow("drawn right to left") << 30.0 << 20.0 << all << 0.01 << AxisSpan{20, 30};
    QTest::newRow("reaching past the data: cut to it") << -20.0 << 30.0 << all << 0.01 << AxisSpan{0, 30};
    // The middle is 50.05, and half of the minimum goes to each side.
    QTest::newRow("narrower than the narrowest: widened about its middle") << 50.0 << 50.1 << all << 1.0
                                                                            << AxisSpan{49.55, 50.55};
    // Widening about 99.95 would give [99.45, 100.45]; the box is shifted back inside rather than
    // cut, or it would be narrower than the minimum.
    QTest::newRow("narrow at an end: widened inward") << 99.9 << 100.0 << all << 1.0 << AxisSpan{99, 100};
}

void TestChartView::boxZoom()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(AxisSpan, limits);
    QFETCH(double, minSize);
    QFETCH(AxisSpan, expected);
    const AxisSpan box = boxed(from, to, limits, minSize);
    QVERIFY2(close(box, expected), qPrintable(spanText(box)));
}

void TestChartView::tickSteps_data()
{
    QTest::addColumn<double>("span");
    QTest::addColumn<double>("step");
    QTest::newRow("10 s") << 10.0 << 2.0;
    // 43200 / 10000 is 4.32 steps; the rows here all come to between 3.5 and 5.
    QTest::newRow("a night: 43 200 s") << 43200.0 << 10000.0;
    QTest::newRow("one reading's width: 0.01 s") << 0.01 << 0.002;
    QTest::newRow("7 mm") << 7.0 << 2.0;
    QTest::newRow("1 s") << 1.0 << 0.2;
    QTest::newRow("0.37 s") << 0.37 << 0.1;
}

void TestChartView::tickSteps()
{
    QFETCH(double, span);
    QFETCH(double, step);
    // QCOMPARE compares doubles with a relative tolerance, so a step such as 0.002 may carry
    // rounding.
    QCOMPARE(tickStep(span), step);
    // Between about two and ten ticks, whatever the zoom.
    const double ticks = span / tickStep(span);
    QVERIFY2(ticks >= 2.0 && ticks <= 10.0, qPrintable(QString::number(ticks)));
}

void TestChartView::nearestReading_data()
{
    QTest::addColumn<QString>("sequence"); // 10 ms apart, from 0
    QTest::addColumn<qint64>("fromMs");
    QTest::addColumn<qint64>("toMs");
    QTest::addColumn<double>("atMs");
    QTest::addColumn<double>("atValue");
    // An index into the whole series, not into the span shown; -1 when the span holds no reading.
    QTest::addColumn<int>("expected");
    // A scale of 1 ms and 1 mm a pixel, reach 8 pixels; status replies at 0 mm.
    QTest::newRow("empty") << "" << qint64(0) << qint64(1000) << 5.0 << 0.0 << -1;
    QTest::newRow("on a reading") << "100 200 300" << qint64(0) << qint64(1000) << 10.0 << 200.0 << 1;
    // Readings 1 and 2 are both 5 ms away, but 99 mm and 1 mm off in value.
    QTest::newRow("between two in time: the one nearer in value")
        << "100 200 300" << qint64(0) << qint64(1000) << 15.0 << 299.0 << 2;
    QTest::newRow("a spike within reach wins over one nearer in time")
        << "100 100 500 100" << qint64(0) << qint64(1000) << 17.0 << 498.0 << 2;
    QTest::newRow("none within reach: the nearest in time") << "100 200" << qint64(0) << qint64(1000) << 1000.0
                                                            << 0.0 << 1;
    QTest::newRow("before the first: the first") << "100 200" << qint64(-5000) << qint64(1000) << -500.0 << 100.0
                                                 << 0;
    // Reading 0 lies exactly on the point but outside 15 to 25 ms; only reading 2, at 20 ms, is a
    // candidate.
    QTest::newRow("only in the span shown") << "100 200 300 400" << qint64(15) << qint64(25) << 0.0 << 100.0 << 2;
    QTest::newRow("no reading in the span") << "100 200" << qint64(100) << qint64(200) << 150.0 << 100.0 << -1;
    // The status reply counts as drawn at statusValue, 0 mm: 1 pixel off in time and 2 in value,
    // while its neighbours are 98 off in value.
    QTest::newRow("a status reply, where it is marked") << "100 s5 100" << qint64(0) << qint64(1000) << 11.0 << 2.0
                                                        << 1;
}

void TestChartView::nearestReading()
{
    QFETCH(QString, sequence);
    QFETCH(qint64, fromMs);
    QFETCH(qint64, toMs);
    QFETCH(double, atMs);
    QFETCH(double, atValue);
    QFETCH(int, expected);
    const MeasurementSeries s = seriesOf(readings(sequence));
    PlotScale scale;
    scale.msPerPixel = 1.0;
    scale.valuePerPixel = 1.0;
    scale.statusValue = 0.0;
    // The ldm:: is needed: inside the class the plain name finds the test slot, which hides the
    // function.
    QCOMPARE(ldm::nearestReading(s, fromMs, toMs, atMs, atValue, scale, 8.0), expected);
}

void TestChartView::nearestReadingInAWrappedRing()
{
    // A ring of 1000 that took 2500 readings: the oldest kept is number
    // 1500, and the search by time sees the ring in arrival order across
    // its wrap.
    MeasurementSeries s(1000);
    Reading r;
    for (int i = 0; i < 2500; ++i) {
        r.elapsedMs = qint64(i) * 4;
        // A spike of 2000 mm at every 50th reading, 1000 mm between.
        r.distanceMm = i % 50 == 0 ? 2000 : 1000;
        s.append(r);
    }
    QCOMPARE(s.dropped(), quint64(1500));
    // Index 0 is reading 1500, at 6000 ms. A time equal to a reading's finds that reading; 1 ms
    // later finds the next.
    QCOMPARE(firstReadingAt(s, 1500 * 4), 0);
    QCOMPARE(firstReadingAt(s, 1500 * 4 + 1), 1);
    // Nothing comes after the last reading, so the result is the size of the series, one past its
    // last index.
    QCOMPARE(firstReadingAfter(s, 2499 * 4), 1000);
    QCOMPARE(firstReadingAt(s, 0), 0);
    PlotScale scale;
    scale.msPerPixel = 4.0; // a reading a pixel
    scale.valuePerPixel = 10.0;
    // Near the spike of reading 2000 (index 500), a little before it.
    const int at = ldm::nearestReading(s, 0, 1 << 30, 1998 * 4.0, 1990.0, scale, 8.0);
    // Reading 2000 less the 1500 dropped. It is 2 pixels off in time and 1 in value; reading 1998
    // matches in time but is 99 pixels off in value.
    QCOMPARE(at, 500);
    QCOMPARE(s.at(at).distanceMm, 2000);
    // Nearest in time to a point before the oldest kept: the oldest kept.
    QCOMPARE(ldm::nearestReading(s, 0, 1 << 30, 10.0, 1000.0, scale, 8.0), 0);
}

// No application object is created, so a test added here can't rely on an event loop.
QTEST_APPLESS_MAIN(TestChartView)
#include "tst_chartview.moc"
