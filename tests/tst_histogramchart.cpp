// The histogram as it is drawn: empty, it spans the limits or 0 to 1000 mm
// with whole counts on its axis; its legend names only what is drawn; limit
// lines stand on the edges of the bins, 1 mm wide or wider, so a bin is
// wholly inside or wholly outside, and limit lines stand at the limits'
// values; bars stay visible with limits far away, which are marked at the
// edge; hovering a bar reads out its range and count; tick labels are
// distinct.
#include "core/histogram.h"
#include "gui/histogramchart.h"
#include "support/seriestestdata.h"

#include <QtTest>

#include <cmath>

using namespace ldm;

class TestHistogramChart : public QObject
{
    Q_OBJECT

private slots:
    void empty_data();
    void empty();
    void legendNamesWhatIsDrawn_data();
    void legendNamesWhatIsDrawn();
    void limitLinesAtTheLimits_data();
    void limitLinesAtTheLimits();
    void barsVisibleWithLimitsFarAway_data();
    void barsVisibleWithLimitsFarAway();
    void hoverReadsOutABar();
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

void TestHistogramChart::limitLinesAtTheLimits_data()
{
    QTest::addColumn<int>("from"); // a reading of every millimetre from..to
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("limits");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<QVector<double>>("lines");
    QTest::newRow("whole millimetres") << 995 << 1005 << "998..1002" << qint64(1) << QVector<double>{998, 1002};
    QTest::newRow("fractions") << 995 << 1005 << "997.2..1001.8" << qint64(1) << QVector<double>{997.2, 1001.8};
    QTest::newRow("lower only") << 995 << 1005 << "999.." << qint64(1) << QVector<double>{999};
    // Bins of 10 mm laid on the limits, not on the multiples of 10.
    QTest::newRow("10 mm bins") << 500 << 1489 << "995..1004.5" << qint64(10) << QVector<double>{995, 1004.5};
    QTest::newRow("10 mm bins, upper only") << 500 << 1489 << "..1002" << qint64(10) << QVector<double>{1002};
}

void TestHistogramChart::limitLinesAtTheLimits()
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
    QCOMPARE(chart.limitLines(), lines);
    QVERIFY(chart.limitsAtEdge().isEmpty());
    const QPointF range = chart.distanceRange();
    for (double line : lines)
        QVERIFY(line > range.x() && line < range.y());
    // The bins are laid on the limits: every whole millimetre of a bin is
    // inside, or every one outside.
    for (int i = 0; i < h.counts.size(); ++i) {
        const qint64 first = h.firstMm + i * h.binWidthMm;
        bool someInside = false, someOutside = false;
        for (qint64 mm = first; mm < first + h.binWidthMm; ++mm)
            (tolerance.isOutside(double(mm)) ? someOutside : someInside) = true;
        QVERIFY2(!(someInside && someOutside), qPrintable(QString::number(first)));
    }
}

void TestHistogramChart::barsVisibleWithLimitsFarAway_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QString>("limits");
    QTest::addColumn<QVector<double>>("lines");
    QTest::addColumn<QVector<double>>("atEdge");
    QTest::newRow("one constant distance, limits far on both sides")
        << "1100 1100 1100 1100" << "950..1250" << QVector<double>{} << QVector<double>{950, 1250};
    QTest::newRow("one constant distance, a limit near and one far")
        << "1100 1100 1100" << "1099..1250" << QVector<double>{1099} << QVector<double>{1250};
    QTest::newRow("a spread with limits within it") << "995 1000 1005 1002" << "998..1002" << QVector<double>{998, 1002}
                                                    << QVector<double>{};
    QTest::newRow("readings far outside both limits") << "5000 5001 5002" << "950..1250" << QVector<double>{}
                                                      << QVector<double>{950, 1250};
}

void TestHistogramChart::barsVisibleWithLimitsFarAway()
{
    QFETCH(QString, sequence);
    QFETCH(QString, limits);
    QFETCH(QVector<double>, lines);
    QFETCH(QVector<double>, atEdge);
    const ToleranceLimits tolerance = limitsOf(limits);
    const Histogram h = histogramOfText(sequence, tolerance);
    HistogramChart chart;
    chart.resize(600, 400);
    chart.setData(h, tolerance);
    QCOMPARE(chart.limitLines(), lines);
    QCOMPARE(chart.limitsAtEdge(), atEdge);
    // The bars take a tenth of the axis at least.
    const QPointF range = chart.distanceRange();
    const double bars = h.upperEdge(h.counts.size() - 1) - h.lowerEdge(0);
    QVERIFY2(bars / (range.y() - range.x()) >= 0.1, qPrintable(QStringLiteral("%1 mm of %2..%3")
                                                                   .arg(bars).arg(range.x()).arg(range.y())));
    // Drawn: the fill of the bars is seen in the middle of the fullest bar.
    QImage image(chart.size(), QImage::Format_RGB32);
    chart.render(&image);
    int fullest = 0;
    for (int i = 0; i < h.counts.size(); ++i)
        fullest = h.counts[i] > h.counts[fullest] ? i : fullest;
    const QRect plot = chart.plotRect();
    const double middle = (h.lowerEdge(fullest) + h.upperEdge(fullest)) / 2.0;
    const int x = int(plot.left() + (middle - range.x()) / (range.y() - range.x()) * plot.width()) + 3;
    const QColor bar(image.pixel(x, plot.bottom() - 5));
    QVERIFY2(bar.blue() > bar.red() + 40, qPrintable(bar.name()));
}

void TestHistogramChart::hoverReadsOutABar()
{
    // Bins of 1 mm: 1000 twice, 1001 once, 1003 once.
    const Histogram h = histogramOfText(QStringLiteral("1000 1000 1001 1003"));
    HistogramChart chart;
    chart.resize(600, 400);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    chart.setData(h, ToleranceLimits());
    const QRect plot = chart.plotRect();
    const QPointF range = chart.distanceRange();
    const auto pixelOf = [&](double mm) {
        return QPoint(int(plot.left() + (mm - range.x()) / (range.y() - range.x()) * plot.width()), plot.center().y());
    };
    const auto hover = [&](const QPoint &at) {
        QMouseEvent move(QEvent::MouseMove, at, chart.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&chart, &move);
    };
    hover(pixelOf(1000.2));
    QCOMPARE(chart.readoutBin(), 0);
    QCOMPARE(chart.readoutText(), QStringLiteral("1000 mm: 2 readings"));
    hover(pixelOf(1002.9));
    QCOMPARE(chart.readoutText(), QStringLiteral("1003 mm: 1 reading"));
    hover(pixelOf(1001.9));
    QCOMPARE(chart.readoutText(), QStringLiteral("1002 mm: 0 readings"));
    hover(QPoint(plot.left() + 1, plot.center().y())); // left of the bars
    QCOMPARE(chart.readoutBin(), -1);
    QVERIFY(chart.readoutText().isEmpty());

    // Wider bins: their first and last millimetre.
    DistanceCounts counts;
    for (int mm = 500; mm < 1490; ++mm)
        counts.add(mm);
    const Histogram wide = histogramOf(counts);
    QCOMPARE(wide.binWidthMm, qint64(10));
    chart.setData(wide, ToleranceLimits());
    // (Its labels are wider: the plot area is laid out again.)
    const QRect widePlot = chart.plotRect();
    const QPointF wideRange = chart.distanceRange();
    const QPoint at(int(widePlot.left() + (1004.5 - wideRange.x()) / (wideRange.y() - wideRange.x()) * widePlot.width()),
                    widePlot.center().y());
    hover(at);
    QCOMPARE(chart.readoutText(), QStringLiteral("1000 to 1009 mm: 10 readings"));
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
