// The strip chart as it is drawn: its legend names what is shown and fits
// whole into the chart, at the measurement window's default size and at the
// chart's smallest; its axes' tick labels are distinct for any range of
// readings; the picture it paints has the lines and marks where the axes say.
#include "core/seriesdecimation.h"
#include "gui/measurementsettings.h"
#include "gui/measurementwindow.h"
#include "gui/serieschart.h"
#include "support/seriestestdata.h"

#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

using namespace ldm;

class TestSeriesChart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void legendFits_data();
    void legendFits();
    void tickLabelsAreDistinct_data();
    void tickLabelsAreDistinct();
    void paintsTheLineWhereTheAxesSay();
    void followsAResize();
};

void TestSeriesChart::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QSettings().clear();
}

// Every entry of the legend lies inside the chart, below the plot area,
// wide enough for its whole text, and apart from the others.
static void checkLegend(const PlotWidget &chart, const QStringList &expected)
{
    const QVector<PlotWidget::LegendPlace> places = chart.legendPlaces();
    QStringList texts;
    for (const PlotWidget::LegendPlace &place : places)
        texts.append(place.text);
    QCOMPARE(texts, expected);
    const QFontMetrics fm = chart.fontMetrics();
    for (int i = 0; i < places.size(); ++i) {
        const QRect r = places[i].rect;
        QVERIFY2(chart.rect().contains(r), qPrintable(places[i].text));
        QVERIFY2(r.width() > fm.horizontalAdvance(places[i].text), qPrintable(places[i].text));
        QVERIFY2(!r.intersects(chart.plotRect()), qPrintable(places[i].text));
        for (int j = 0; j < i; ++j)
            QVERIFY2(!r.intersects(places[j].rect), qPrintable(places[i].text + QLatin1Char('/') + places[j].text));
    }
}

void TestSeriesChart::legendFits_data()
{
    QTest::addColumn<bool>("inWindow"); // in the measurement window at its default size, or alone at its smallest
    QTest::addColumn<QString>("limits");
    QTest::addColumn<bool>("reconnected");
    QTest::addColumn<QStringList>("legend");
    const QStringList plain{QStringLiteral("Distance (mm)"), QStringLiteral("Signal quality"), QStringLiteral("Status reply")};
    const QStringList all = plain + QStringList{QStringLiteral("Limits"), QStringLiteral("Outside limits"), QStringLiteral("Reconnected")};
    QTest::newRow("window: readings only") << true << "" << false << plain;
    QTest::newRow("window: limits and a reconnect") << true << "995..1005" << true << all;
    QTest::newRow("smallest: limits and a reconnect") << false << "995..1005" << true << all;
}

void TestSeriesChart::legendFits()
{
    QFETCH(bool, inWindow);
    QFETCH(QString, limits);
    QFETCH(bool, reconnected);
    QFETCH(QStringList, legend);
    MeasurementSeries s = seriesOf(readings(QStringLiteral("1000 1001 s5 990 1012 1000")));
    if (reconnected)
        s.addBreak(30);
    MeasurementSettings settings;
    std::unique_ptr<MeasurementWindow> window;
    std::unique_ptr<SeriesChart> alone;
    SeriesChart *chart = nullptr;
    if (inWindow) {
        window.reset(new MeasurementWindow(&s, &settings));
        window->setLimits(limitsOf(limits));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->refresh();
        chart = window->chart();
    } else {
        alone.reset(new SeriesChart);
        alone->resize(alone->minimumSize());
        alone->setLimits(limitsOf(limits));
        alone->setBreaks(s.breaks());
        alone->setData(decimate(s, alone->plotColumns()));
        alone->show();
        QVERIFY(QTest::qWaitForWindowExposed(alone.get()));
        chart = alone.get();
    }
    checkLegend(*chart, legend);
    if (inWindow)
        window->setLimits(ToleranceLimits());
}

void TestSeriesChart::tickLabelsAreDistinct_data()
{
    QTest::addColumn<QString>("readings");
    QTest::newRow("no readings") << "";
    QTest::newRow("one reading") << "1000";
    QTest::newRow("all the same") << "1000 1000 1000 1000";
    QTest::newRow("a spread of a few mm") << "1000 1003 998 1001";
    QTest::newRow("the whole 32-bit range") << "-2147483648 0 2147483647";
}

void TestSeriesChart::tickLabelsAreDistinct()
{
    QFETCH(QString, readings);
    const MeasurementSeries s = seriesOf(::readings(readings));
    SeriesChart chart;
    chart.resize(600, 400);
    chart.setData(decimate(s, chart.plotColumns()));
    for (PlotWidget::AxisId axis : {PlotWidget::XAxis, PlotWidget::LeftAxis, PlotWidget::RightAxis}) {
        const QStringList labels = chart.tickLabels(axis);
        QVERIFY2(labels.size() >= 2, qPrintable(labels.join(QLatin1Char(' '))));
        QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
    }
}

void TestSeriesChart::paintsTheLineWhereTheAxesSay()
{
    // A flat line at 1000 mm with the band of 990..1010 around it, and a
    // reading outside the band.
    const MeasurementSeries s = seriesOf(readings(QStringLiteral("1000 1000 1000 1000 1000 1000 1000 1000 1030 1000")));
    SeriesChart chart;
    chart.resize(600, 400);
    chart.setLimits(limitsOf(QStringLiteral("990..1010")));
    chart.setData(decimate(s, chart.plotColumns()));
    QCOMPARE(chart.outsidePoints(), 1);
    QImage image(chart.size(), QImage::Format_RGB32);
    chart.render(&image);
    const QRect plot = chart.plotRect();
    // The row of 1000 mm, in the middle of the plot's width, is the
    // distance's colour; between the line and the band's edge, the band's.
    const double span = chart.distanceRange().y() - chart.distanceRange().x();
    const auto row = [&](double mm) {
        return int(plot.top() + plot.height() - (mm - chart.distanceRange().x()) / span * plot.height());
    };
    // A time within the flat part (readings 10 ms apart from 0 on).
    const QPointF time = chart.timeRange();
    const int x = int(plot.left() + (0.035 - time.x()) / (time.y() - time.x()) * plot.width());
    bool line = false;
    for (int dy = -1; dy <= 1; ++dy)
        line = line || QColor(image.pixel(x, row(1000) + dy)) == QColor(0x1f, 0x5f, 0xbf);
    QVERIFY(line);
    const QColor band(image.pixel(x, row(1005)));
    QVERIFY2(band.green() > band.red() && band.green() > band.blue(), qPrintable(band.name()));
    QCOMPARE(QColor(image.pixel(x, row(1015))), QColor(Qt::white));
}

void TestSeriesChart::followsAResize()
{
    // Many readings per pixel column, alternating: each column shows its
    // lowest and highest, however wide the plot.
    MeasurementSeries s;
    Reading r;
    r.quality = 100;
    for (int i = 0; i < 20000; ++i) {
        r.elapsedMs = i * 5;
        r.distanceMm = i % 2 ? 1010 : 1000;
        s.append(r);
    }
    MeasurementSettings settings;
    MeasurementWindow w(&s, &settings);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.refresh();
    SeriesChart *chart = w.chart();
    const auto envelopeFits = [chart] { return std::abs(chart->distancePoints() - 2 * chart->plotColumns()) <= 2; };
    QVERIFY2(envelopeFits(), qPrintable(QStringLiteral("%1 points, %2 columns").arg(chart->distancePoints()).arg(chart->plotColumns())));
    const int narrow = chart->plotColumns();

    // Wider: the window decimates again for the new width by itself.
    w.resize(w.width() + 300, w.height());
    QTRY_VERIFY(chart->plotColumns() > narrow + 200);
    QTRY_VERIFY2(envelopeFits(), qPrintable(QStringLiteral("%1 points, %2 columns").arg(chart->distancePoints()).arg(chart->plotColumns())));
}

QTEST_MAIN(TestSeriesChart)
#include "tst_serieschart.moc"
