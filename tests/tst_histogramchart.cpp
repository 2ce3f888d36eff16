// The histogram as it is drawn: empty, it spans the limits or 0 to 1000 mm
// with whole counts on its axis; its legend names only what is drawn; limit
// lines stand on the edges of the bins, 1 mm wide or wider, so a bin is
// wholly inside or wholly outside; tick labels are distinct.
#include "core/histogram.h"
#include "gui/histogramchart.h"
#include "support/seriestestdata.h"

#include <QtTest>

#include <cmath>

using namespace ldm;

// Feeds the chart counts of distances and limits, and reads back what it would draw: tick labels,
// legend entries, limit lines and axis ranges. Each test builds its own chart from the row its
// data slot supplies, so nothing carries over between rows. Where there are both readings and
// limits, the same limits go to the histogram and to the chart, because the first lays its bins on
// them and the second draws its lines from them.
class TestHistogramChart : public QObject
{
    Q_OBJECT

private slots:
    void empty_data();
    void empty();
    void legendNamesWhatIsDrawn_data();
    void legendNamesWhatIsDrawn();
    void limitLinesAreOnBinEdges_data();
    void limitLinesAreOnBinEdges();
    void countLabelsAreWholeAndDistinct_data();
    void countLabelsAreWholeAndDistinct();
};

// Keeps the order of the legend, so the comparison with an expected list checks the sequence of
// the entries as well as their names.
static QStringList legendTexts(const HistogramChart &chart)
{
    QStringList texts;
    for (const PlotWidget::LegendPlace &place : chart.legendPlaces())
        texts.append(place.text);
    return texts;
}

// Adds the distance of every entry without looking at its status flag, so the text must hold
// distances only.
static Histogram histogramOfText(const QString &text, const ToleranceLimits &limits = ToleranceLimits())
{
    DistanceCounts counts;
    for (const Reading &r : readings(text))
        counts.add(r.distanceMm);
    return histogramOf(counts, limits);
}

void TestHistogramChart::empty_data()
{
    QTest::addColumn<QString>("limits");
    QTest::addColumn<QPointF>("inView"); // what the distance axis must show, at least
    // The point serves as a pair: x is the low end of the range and y the high end.
    QTest::newRow("no limits") << "" << QPointF(0, 1000);
    // The lines stand half a millimetre outside the limits, so both must be in view: 997.5 and
    // 1002.5.
    QTest::newRow("limits") << "998..1002" << QPointF(997.5, 1002.5);
}

void TestHistogramChart::empty()
{
    QFETCH(QString, limits);
    QFETCH(QPointF, inView);
    HistogramChart chart;
    chart.resize(600, 400);
    chart.setData(Histogram(), limitsOf(limits));
    QCOMPARE(chart.tickLabels(PlotWidget::LeftAxis), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    const QPointF range = chart.distanceRange();
    QVERIFY(range.x() <= inView.x() && range.y() >= inView.y());
    // No room for readings that are not there: at most a fifth of a span
    // beside what must be seen, and no negative distances without cause.
    const double span = inView.y() - inView.x();
    // With limits 998..1002 the span is 5 mm, so the axis may start no lower than 992.5 and end no
    // higher than 1007.5.
    QVERIFY2(range.x() >= inView.x() - span && range.y() <= inView.y() + span,
             qPrintable(QStringLiteral("%1..%2").arg(range.x()).arg(range.y())));
    // Without limits the span is 1000 mm and the check above would accept a start at -1000; this
    // one rules it out.
    QVERIFY(range.x() >= 0);
    QVERIFY(chart.markers().isEmpty());
}

void TestHistogramChart::legendNamesWhatIsDrawn_data()
{
    QTest::addColumn<QString>("readings");
    QTest::addColumn<QString>("limits");
    QTest::addColumn<QStringList>("legend");
    const QStringList bars{QStringLiteral("Readings"), QStringLiteral("Mean"), QStringLiteral("±1σ"), QStringLiteral("±2σ")};
    QTest::newRow("readings, no limits") << "1000 1001 1003" << "" << bars;
    QTest::newRow("readings and limits") << "1000 1001 1003" << "998..1002" << bars + QStringList{QStringLiteral("Limits")};
    // A single reading has a standard deviation of zero, so there is no band to name.
    QTest::newRow("one reading: no σ") << "1000" << "" << QStringList{QStringLiteral("Readings"), QStringLiteral("Mean")};
    QTest::newRow("nothing") << "" << "" << QStringList();
    QTest::newRow("limits only") << "" << "..1002" << QStringList{QStringLiteral("Limits")};
}

void TestHistogramChart::legendNamesWhatIsDrawn()
{
    QFETCH(QString, readings);
    QFETCH(QString, limits);
    QFETCH(QStringList, legend);
    HistogramChart chart;
    // The smallest size leaves the legend the least room, and its entries must still fit whole.
    chart.resize(chart.minimumSize());
    chart.setData(histogramOfText(readings, limitsOf(limits)), limitsOf(limits));
    QCOMPARE(legendTexts(chart), legend);
    for (const PlotWidget::LegendPlace &place : chart.legendPlaces()) {
        QVERIFY(chart.rect().contains(place.rect));
        QVERIFY(place.rect.width() > chart.fontMetrics().horizontalAdvance(place.text));
    }
}

void TestHistogramChart::limitLinesAreOnBinEdges_data()
{
    QTest::addColumn<int>("from"); // a reading of every millimetre from..to
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("limits");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<QVector<double>>("lines");
    QTest::newRow("whole millimetres") << 995 << 1005 << "998..1002" << qint64(1) << QVector<double>{997.5, 1002.5};
    // The lowest whole millimetre inside is 998 and the highest 1001, hence lines at 997.5 and
    // 1001.5.
    QTest::newRow("fractions: the readings inside decide") << 995 << 1005 << "997.2..1001.8" << qint64(1)
                                                           << QVector<double>{997.5, 1001.5};
    QTest::newRow("lower only") << 995 << 1005 << "999.." << qint64(1) << QVector<double>{998.5};
    // Bins of 10 mm laid on the limits, not on the multiples of 10.
    QTest::newRow("10 mm bins") << 500 << 1489 << "995..1004.5" << qint64(10) << QVector<double>{994.5, 1004.5};
    // The grid passes through 1002.5: the readings take 51 bins below the line and 49 above it,
    // 100 in all.
    QTest::newRow("10 mm bins, upper only") << 500 << 1489 << "..1002" << qint64(10) << QVector<double>{1002.5};
}

void TestHistogramChart::limitLinesAreOnBinEdges()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, limits);
    QFETCH(qint64, width);
    QFETCH(QVector<double>, lines);
    const ToleranceLimits tolerance = limitsOf(limits);
    DistanceCounts counts;
    for (int mm = from; mm <= to; ++mm)
        counts.add(mm);
    const Histogram h = histogramOf(counts, tolerance);
    QCOMPARE(h.binWidthMm, width);
    HistogramChart chart;
    chart.setData(h, tolerance);
    // Half millimetres are exact in binary, so the lines can be compared without a tolerance, here
    // and with the bin edges below.
    QCOMPARE(chart.limitLines(), lines);
    for (double line : lines) {
        // On an edge, and every bin on one side of it: its readings all
        // inside or all outside.
        bool onEdge = false;
        for (int i = 0; i < h.counts.size(); ++i) {
            onEdge = onEdge || h.lowerEdge(i) == line;
            // A bin that starts left of the line must also end there; one that straddles it fails.
            const bool right = h.lowerEdge(i) >= line;
            QVERIFY(right || h.upperEdge(i) <= line);
        }
        QVERIFY2(onEdge, qPrintable(QString::number(line)));
    }
    for (int i = 0; i < h.counts.size(); ++i) {
        // As no line cuts a bin, its middle can stand for all its readings. The 10 mm bin from
        // 994.5 to 1004.5 has its middle at 999.5, inside 995..1004.5; its neighbours' middles,
        // 989.5 and 1009.5, are outside.
        const double middle = (h.lowerEdge(i) + h.upperEdge(i)) / 2.0;
        bool insideLines = true;
        // With one limit there is one line, both first and last, so each side is tested only if
        // its limit is set.
        if (tolerance.lowerMm)
            insideLines = insideLines && middle > lines.first();
        if (tolerance.upperMm)
            insideLines = insideLines && middle < lines.last();
        QCOMPARE(insideLines, !tolerance.isOutside(middle));
    }
}

void TestHistogramChart::countLabelsAreWholeAndDistinct_data()
{
    QTest::addColumn<int>("highest");
    for (int n : {1, 2, 3, 4, 7, 13, 99, 1000})
        QTest::newRow(qPrintable(QStringLiteral("%1 in the fullest bin").arg(n))) << n;
}

void TestHistogramChart::countLabelsAreWholeAndDistinct()
{
    QFETCH(int, highest);
    DistanceCounts counts;
    for (int i = 0; i < highest; ++i)
        counts.add(1000);
    // A second distance gives the distance axis a range to label. Its count of 1 never exceeds
    // that of the bin at 1000, which stays the fullest.
    counts.add(1010);
    HistogramChart chart;
    chart.resize(600, 400);
    chart.setData(histogramOf(counts), ToleranceLimits());
    for (PlotWidget::AxisId axis : {PlotWidget::XAxis, PlotWidget::LeftAxis}) {
        const QStringList labels = chart.tickLabels(axis);
        QVERIFY(labels.size() >= 2);
        // A set drops duplicates, so the sizes differ as soon as two ticks carry the same text.
        QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
    }
    for (const QString &label : chart.tickLabels(PlotWidget::LeftAxis))
        QVERIFY2(!label.contains(QLatin1Char('.')), qPrintable(label));
    // The axis must reach the top of the fullest bin, or its bar would be cut off.
    QVERIFY(chart.countRange().y() >= highest);
}

QTEST_MAIN(TestHistogramChart)
#include "tst_histogramchart.moc"
