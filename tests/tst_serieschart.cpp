// The strip chart as it is drawn: its legend names what is shown and fits
// whole into the chart, at the measurement window's default size and at the
// chart's smallest; its axes' tick labels are distinct for any range of
// readings; the picture it paints has the lines and marks where the axes say.
// Driven with real wheel, mouse and key events, it zooms about the pointer,
// pans, zooms to a box, shows all again, reads out the reading under the
// pointer, and in the live window stops following while zoomed. The whole
// time axis starts at the first reading; its colours stay apart for the
// common colour-vision deficiencies.
#include "core/seriesdecimation.h"
#include "gui/measurementsettings.h"
#include "gui/measurementwindow.h"
#include "gui/serieschart.h"
#include "support/seriestestdata.h"

#include <QDateTime>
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
    void zoomPanAndReadoutByEvents();
    void fileViewZoomsWithoutFollowing();
    void timeAxisStartsAtTheFirstReading_data();
    void timeAxisStartsAtTheFirstReading();
    void coloursStayApartForColourVisionDeficiencies_data();
    void coloursStayApartForColourVisionDeficiencies();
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

// Events as the window system delivers them.
static void wheel(QWidget *w, const QPoint &at, int angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(w, &event);
}

static void mouse(QWidget *w, QEvent::Type type, const QPoint &at, Qt::MouseButton button = Qt::NoButton,
                  Qt::MouseButtons buttons = Qt::NoButton, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

static void drag(QWidget *w, const QPoint &from, const QPoint &to, Qt::MouseButton button,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    mouse(w, QEvent::MouseButtonPress, from, button, button, modifiers);
    mouse(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button, modifiers);
    mouse(w, QEvent::MouseMove, to, Qt::NoButton, button, modifiers);
    mouse(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
}

// The value of an axis' range at a pixel of the plot, and back.
static double at(const QPointF &range, int from, int length, double px)
{
    return range.x() + (px - from) / length * (range.y() - range.x());
}

static bool same(double a, double b, double span)
{
    return std::abs(a - b) <= span * 1e-6;
}

// 20 000 readings 5 ms apart (0 to 99.995 s) around 1000 mm, with a spike
// of 1500 mm at reading 12 345 (61.725 s).
static void fillWithSpike(MeasurementSeries &s)
{
    Reading r;
    for (int i = 0; i < 20000; ++i) {
        r.elapsedMs = qint64(i) * 5;
        r.wallMs = 1700000000000 + r.elapsedMs;
        r.distanceMm = i == 12345 ? 1500 : 1000 + i % 10;
        r.quality = quint16(200 + i % 7);
        s.append(r);
    }
}

void TestSeriesChart::zoomPanAndReadoutByEvents()
{
    MeasurementSeries s;
    fillWithSpike(s);
    MeasurementSettings settings;
    MeasurementWindow w(&s, &settings);
    w.resize(1400, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.refresh();
    SeriesChart *chart = w.chart();
    QTRY_VERIFY2(chart->plotRect().width() > 400, qPrintable(QString::number(chart->plotRect().width())));
    QVERIFY(chart->isFollowing());
    QVERIFY(chart->viewNote().isEmpty());
    const QPointF whole = chart->timeRange();
    QCOMPARE(whole.x(), 0.0);
    QVERIFY(whole.y() >= 99.995);
    QRect plot = chart->plotRect();
    const auto timeAt = [&](double px) { return at(chart->timeRange(), plot.left(), plot.width(), px); };
    const auto spanOf = [](const QPointF &range) { return range.y() - range.x(); };

    // The wheel zooms the time axis about the pointer: the time under it stays.
    const QPoint pointer(plot.left() + plot.width() * 3 / 4, plot.center().y());
    const double under = timeAt(pointer.x());
    wheel(chart, pointer, 120);
    plot = chart->plotRect();
    QVERIFY2(same(spanOf(chart->timeRange()), spanOf(whole) * SeriesChart::ZOOM_STEP, spanOf(whole)),
             qPrintable(QString::number(spanOf(chart->timeRange()))));
    QVERIFY(same(timeAt(pointer.x()), under, spanOf(whole)));
    QVERIFY(!chart->isFollowing());
    QCOMPARE(chart->viewNote(), QStringLiteral("Paused view — Home to follow"));
    QVERIFY(chart->shownSpanMs());

    // Paused: new readings come and are drawn, the view stays where it is.
    const QPointF zoomed = chart->timeRange();
    Reading r;
    for (int i = 0; i < 2000; ++i) {
        r.elapsedMs = 100000 + i * 5;
        r.distanceMm = 1000;
        s.append(r);
    }
    const int redraws = w.redrawCount();
    w.seriesChanged();
    QTRY_VERIFY(w.redrawCount() > redraws);
    QCOMPARE(chart->timeRange(), zoomed);

    // Home follows again, to the newest reading.
    QTest::keyClick(chart, Qt::Key_Home);
    QVERIFY(chart->isFollowing());
    QVERIFY(chart->viewNote().isEmpty());
    QVERIFY(chart->timeRange().y() >= 109.995);
    QCOMPARE(chart->timeRange().x(), 0.0);
    const QPointF all = chart->timeRange();

    // + twice zooms about the middle; - once out again.
    QTest::keyClick(chart, Qt::Key_Plus);
    QTest::keyClick(chart, Qt::Key_Plus);
    QTest::keyClick(chart, Qt::Key_Minus);
    QVERIFY(same(spanOf(chart->timeRange()), spanOf(all) * SeriesChart::ZOOM_STEP, spanOf(all)));
    QVERIFY(same(chart->timeRange().x() + chart->timeRange().y(), all.x() + all.y(), spanOf(all)));

    // A drag with the left button pans: the time under the pointer follows it.
    plot = chart->plotRect();
    const QPoint grab(plot.center().x(), plot.center().y());
    const double grabbed = timeAt(grab.x());
    drag(chart, grab, grab + QPoint(40, 0), Qt::LeftButton);
    // (Within a pixel or two: the distance axis fits the readings now
    // shown, and its labels may take another width.)
    plot = chart->plotRect();
    const double pixel = spanOf(chart->timeRange()) / plot.width();
    QVERIFY2(std::abs(timeAt(grab.x() + 40) - grabbed) <= 2 * pixel,
             qPrintable(QStringLiteral("%1 for %2").arg(timeAt(grab.x() + 40)).arg(grabbed)));
    // The right arrow pans a tenth of the span later.
    const QPointF beforeKey = chart->timeRange();
    QTest::keyClick(chart, Qt::Key_Right);
    QVERIFY(same(chart->timeRange().x(), beforeKey.x() + spanOf(beforeKey) * SeriesChart::PAN_STEP, spanOf(all)));
    // Panning stops at the first reading.
    for (int i = 0; i < 30; ++i)
        drag(chart, grab, grab + QPoint(plot.width() / 2, 0), Qt::LeftButton);
    QCOMPARE(chart->timeRange().x(), 0.0);

    // A box drawn with the right button: both axes zoom to it.
    plot = chart->plotRect();
    const QPoint corner1(plot.left() + 40, plot.top() + 30), corner2(plot.left() + 140, plot.bottom() - 30);
    const double t1 = timeAt(corner1.x()), t2 = timeAt(corner2.x());
    const QPointF distance = chart->distanceRange();
    const double d1 = at(distance, plot.bottom() + 1, -plot.height(), corner1.y());
    const double d2 = at(distance, plot.bottom() + 1, -plot.height(), corner2.y());
    drag(chart, corner1, corner2, Qt::RightButton);
    QVERIFY(same(chart->timeRange().x(), t1, spanOf(all)) && same(chart->timeRange().y(), t2, spanOf(all)));
    QVERIFY(same(chart->distanceRange().x(), d2, spanOf(distance)));
    QVERIFY(same(chart->distanceRange().y(), d1, spanOf(distance)));

    // Double-click shows all again.
    QTest::mouseDClick(chart, Qt::LeftButton, Qt::NoModifier, plot.center());
    QVERIFY(chart->isFollowing());
    QCOMPARE(chart->timeRange(), all);

    // Shift with the wheel zooms the distance axis alone.
    const QPointF distanceAll = chart->distanceRange();
    wheel(chart, plot.center(), 240, Qt::ShiftModifier);
    QCOMPARE(chart->timeRange(), all);
    QVERIFY(same(spanOf(chart->distanceRange()), spanOf(distanceAll) * 0.64, spanOf(distanceAll)));
    QTest::keyClick(chart, Qt::Key_Home);

    // A box of a tenth of a second: the chart draws its 20 readings one by
    // one, with the one either side running on to the edges.
    plot = chart->plotRect();
    const auto pixelOfTime = [&](double t) {
        const QPointF range = chart->timeRange();
        return int(std::lround(plot.left() + (t - range.x()) / spanOf(range) * plot.width()));
    };
    // Boxes a few pixels high leave the distance axis as it is.
    for (double to : {60.0, 52.0, 50.1}) {
        drag(chart, QPoint(pixelOfTime(50.0), plot.top() + 2), QPoint(pixelOfTime(to), plot.top() + 3),
             Qt::LeftButton, Qt::ControlModifier);
    }
    const QPointF tenth = chart->timeRange();
    QVERIFY2(spanOf(tenth) < 0.2 && spanOf(tenth) > 0.05, qPrintable(QString::number(spanOf(tenth))));
    int inside = 0;
    for (int i = 0; i < s.size(); ++i)
        inside += s.at(i).elapsedMs >= qint64(std::floor(tenth.x() * 1000)) && s.at(i).elapsedMs <= qint64(std::ceil(tenth.y() * 1000));
    QCOMPARE(chart->distancePoints(), inside + 2);
    QTest::keyClick(chart, Qt::Key_Home);

    // Hovering over the spike reads it out, whole series shown.
    plot = chart->plotRect();
    const QPointF d = chart->distanceRange();
    const QPoint spike(pixelOfTime(61.725),
                       int(std::lround(plot.bottom() + 1 - (1500 - d.x()) / spanOf(d) * plot.height())));
    mouse(chart, QEvent::MouseMove, spike + QPoint(2, 3));
    QCOMPARE(chart->readoutReading(), 12345);
    const QString wall = QDateTime::fromMSecsSinceEpoch(1700000000000 + 61725).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    QCOMPARE(chart->readoutText(), QStringLiteral("Reading 12346\n61.725 s, %1\n1500 mm, signal quality %2")
                                       .arg(wall).arg(200 + 12345 % 7));
    // Leaving the chart takes the readout away.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chart, &leave);
    QCOMPARE(chart->readoutReading(), -1);
}

void TestSeriesChart::fileViewZoomsWithoutFollowing()
{
    // A file has no newest reading to follow: zoomed, its chart says nothing.
    MeasurementSeries s;
    fillWithSpike(s);
    MeasurementSettings settings;
    MeasurementWindow w(&s, &settings, nullptr, MeasurementWindow::Source::File);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.refresh();
    SeriesChart *chart = w.chart();
    wheel(chart, chart->plotRect().center(), 360);
    QVERIFY(!chart->isFollowing());
    QVERIFY(chart->viewNote().isEmpty());
    QVERIFY(chart->timeRange().y() - chart->timeRange().x() < 60.0);
    // Zoomed out as far as it goes: everything, as with Home.
    wheel(chart, chart->plotRect().center(), -1200);
    QVERIFY(chart->isFollowing());
}

void TestSeriesChart::timeAxisStartsAtTheFirstReading_data()
{
    QTest::addColumn<qint64>("firstMs");
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<int>("count");
    QTest::newRow("a live series from the start") << qint64(12) << qint64(10) << 500;
    QTest::newRow("a file from 3385 s, a few seconds") << qint64(3385000) << qint64(10) << 500;
    QTest::newRow("a file from 3385 s, twelve hours") << qint64(3385000) << qint64(43200) << 1001;
    QTest::newRow("one reading at 3385 s") << qint64(3385000) << qint64(10) << 1;
}

void TestSeriesChart::timeAxisStartsAtTheFirstReading()
{
    QFETCH(qint64, firstMs);
    QFETCH(qint64, stepMs);
    QFETCH(int, count);
    MeasurementSeries s;
    Reading r;
    for (int i = 0; i < count; ++i) {
        r.elapsedMs = firstMs + i * stepMs;
        r.distanceMm = 1000 + i % 5;
        s.append(r);
    }
    MeasurementSettings settings;
    MeasurementWindow w(&s, &settings, nullptr, MeasurementWindow::Source::File);
    w.refresh();
    const QPointF time = w.chart()->timeRange();
    QCOMPARE(time.x(), double(firstMs) / 1000.0);
    const double last = double(s.at(s.size() - 1).elapsedMs) / 1000.0;
    QVERIFY(time.y() >= last);
    // The end is the next round tick at most: a quarter of the span left free, or a second.
    QVERIFY2(time.y() - last <= qMax(1.0, (last - time.x()) * 0.5), qPrintable(QString::number(time.y())));
    const QStringList labels = w.chart()->tickLabels(PlotWidget::XAxis);
    QVERIFY2(labels.size() >= 2, qPrintable(labels.join(QLatin1Char(' '))));
}

// The colour a colour-blind viewer sees, in linear RGB (Viénot, Brettel and
// Mollon 1999 for the red- and green-weak, Brettel 1997's plane for the
// blue-weak, as commonly approximated), of a colour over white.
static QColor overWhite(const QColor &c)
{
    const double a = c.alphaF();
    return QColor::fromRgbF(c.redF() * a + (1 - a), c.greenF() * a + (1 - a), c.blueF() * a + (1 - a));
}

static double linear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// CIE L*a*b* of a linear RGB triple (D65).
static void lab(double r, double g, double b, double out[3])
{
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
    out[0] = 116 * f(y) - 16;
    out[1] = 500 * (f(x) - f(y));
    out[2] = 200 * (f(y) - f(z));
}

static double differenceSeenBy(const QString &vision, const QColor &c1, const QColor &c2)
{
    // Simulation matrices on linear RGB (Machado, Oliveira and Fernandes
    // 2009, severity 1.0).
    static const double protan[9] = {0.152286, 1.052583, -0.204868, 0.114503, 0.786281, 0.099216,
                                      -0.003882, -0.048116, 1.051998};
    static const double deutan[9] = {0.367322, 0.860646, -0.227968, 0.280085, 0.672501, 0.047413,
                                      -0.011820, 0.042940, 0.968881};
    static const double tritan[9] = {1.255528, -0.076749, -0.178779, -0.078411, 0.930809, 0.147602,
                                      0.004733, 0.691367, 0.303900};
    static const double normal[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double *m = vision == QLatin1String("protan") ? protan
        : vision == QLatin1String("deutan")             ? deutan
        : vision == QLatin1String("tritan")             ? tritan
                                                        : normal;
    double labs[2][3];
    int k = 0;
    for (const QColor &c : {overWhite(c1), overWhite(c2)}) {
        const double r = linear(c.redF()), g = linear(c.greenF()), b = linear(c.blueF());
        const auto clamp = [](double v) { return qBound(0.0, v, 1.0); };
        lab(clamp(m[0] * r + m[1] * g + m[2] * b), clamp(m[3] * r + m[4] * g + m[5] * b),
            clamp(m[6] * r + m[7] * g + m[8] * b), labs[k++]);
    }
    return std::sqrt(std::pow(labs[0][0] - labs[1][0], 2) + std::pow(labs[0][1] - labs[1][1], 2)
                     + std::pow(labs[0][2] - labs[1][2], 2));
}

void TestSeriesChart::coloursStayApartForColourVisionDeficiencies_data()
{
    QTest::addColumn<QString>("vision");
    QTest::newRow("normal") << "normal";
    QTest::newRow("red-weak (protanopia)") << "protan";
    QTest::newRow("green-weak (deuteranopia)") << "deutan";
    QTest::newRow("blue-weak (tritanopia)") << "tritan";
}

void TestSeriesChart::coloursStayApartForColourVisionDeficiencies()
{
    QFETCH(QString, vision);
    SeriesChart chart;
    chart.resize(800, 400);
    chart.setLimits(limitsOf(QStringLiteral("990..1010")));
    chart.setData(decimate(seriesOf(readings(QStringLiteral("1000 1001"))), chart.plotColumns()));
    QMap<QString, QColor> colour;
    for (const PlotWidget::LegendEntry &e : chart.legendEntries())
        colour[e.text] = e.mark == PlotWidget::Mark::Line ? e.pen.color() : e.brush.color();
    // The quality trace against the band, as drawn and at its edge, and
    // the lines against each other: apart by 20 ΔE at least (a difference
    // of about 2.3 is just noticeable).
    const QList<QPair<QString, QString>> pairs{
        {QStringLiteral("Signal quality"), QStringLiteral("Limits")},
        {QStringLiteral("Signal quality"), QStringLiteral("Distance (mm)")},
        {QStringLiteral("Status reply"), QStringLiteral("Outside limits")},
        {QStringLiteral("Limits"), QStringLiteral("Distance (mm)")},
        {QStringLiteral("Outside limits"), QStringLiteral("Signal quality")},
    };
    for (const auto &[a, b] : pairs) {
        QVERIFY2(colour.contains(a) && colour.contains(b), qPrintable(a + QLatin1Char('/') + b));
        const double difference = differenceSeenBy(vision, colour[a], colour[b]);
        QVERIFY2(difference >= 20.0, qPrintable(QStringLiteral("%1 / %2: %3").arg(a, b).arg(difference)));
    }
    // The band's dashed edge against the quality trace.
    const double edge = differenceSeenBy(vision, colour[QStringLiteral("Signal quality")],
                                         [&] {
                                             for (const PlotWidget::LegendEntry &e : chart.legendEntries())
                                                 if (e.text == QLatin1String("Limits"))
                                                     return e.pen.color();
                                             return QColor();
                                         }());
    QVERIFY2(edge >= 20.0, qPrintable(QString::number(edge)));
}

QTEST_MAIN(TestSeriesChart)
#include "tst_serieschart.moc"
