// What the measurement window and the export remember: every value is kept in
// the user's settings at once and read back by the next object, values that
// cannot be taken are passed over, and the one object the main window owns is
// what both the main window (File > Export) and the measurement window read.
#include "gui/measurementsettings.h"
#include "gui/measurementwindow.h"
#include "support/filesizelimit.h"
#include "support/windowfixture.h"
#include "support/windowtestaccess.h"

#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace ldm;

static ToleranceLimits limits(std::optional<double> lower, std::optional<double> upper)
{
    ToleranceLimits l;
    l.lowerMm = lower;
    l.upperMm = upper;
    return l;
}

class TestMeasurementSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void defaultsWithoutSettings();
    void keptAndReadBack();
    void storedValuesThatCannotBeTaken_data();
    void storedValuesThatCannotBeTaken();
    void changesAreAnnounced();
    void oneOwnerSeenByBothWindows();
};

void TestMeasurementSettings::initTestCase()
{
    useScratchSettings();
}

void TestMeasurementSettings::init()
{
    QSettings().clear();
}

void TestMeasurementSettings::defaultsWithoutSettings()
{
    MeasurementSettings s;
    QCOMPARE(s.limits(), ToleranceLimits());
    QCOMPARE(s.lastCount(), 100);
    QVERIFY(!s.histogramOfWholeSeries());
    QCOMPARE(s.tab(), 0);
    QCOMPARE(s.exportFolder(), QDir::currentPath());
    QVERIFY(s.geometry().isEmpty());
}

void TestMeasurementSettings::keptAndReadBack()
{
    QTemporaryDir dir;
    {
        MeasurementSettings s;
        s.setLimits(limits(995.5, 1005));
        s.setLastCount(37);
        s.setHistogramOfWholeSeries(true);
        s.setTab(1);
        s.setExportFolder(dir.path());
        s.setGeometry(QByteArray("geometry"));
    }
    // As at the next start.
    MeasurementSettings s;
    QCOMPARE(s.limits(), limits(995.5, 1005));
    QCOMPARE(s.lastCount(), 37);
    QVERIFY(s.histogramOfWholeSeries());
    QCOMPARE(s.tab(), 1);
    QCOMPARE(s.exportFolder(), dir.path());
    QCOMPARE(s.geometry(), QByteArray("geometry"));

    // A side taken away stays away; the whole series gives way to the last N.
    s.setLimits(limits(std::nullopt, 1005));
    s.setHistogramOfWholeSeries(false);
    MeasurementSettings again;
    QCOMPARE(again.limits(), limits(std::nullopt, 1005));
    QVERIFY(!again.histogramOfWholeSeries());
}

void TestMeasurementSettings::storedValuesThatCannotBeTaken_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("read"); // what the object gives for it
    QTest::newRow("lower limit above the upper: no limits")
        << "lowerLimit" << QVariant(2000.0) << "limits none";
    QTest::newRow("a limit that is no number") << "upperLimit" << QVariant(QStringLiteral("far")) << "limits min 990 mm";
    QTest::newRow("a limit not finite") << "upperLimit" << QVariant(qInf()) << "limits min 990 mm";
    QTest::newRow("a limit beyond 32 bits") << "upperLimit" << QVariant(2147483648.0) << "limits min 990 mm";
    QTest::newRow("a limit finer than a micrometre: to the micrometre")
        << "upperLimit" << QVariant(1010.0004) << "limits min 990 mm, max 1010 mm";
    QTest::newRow("N of 0") << "lastCount" << QVariant(0) << "N 1";
    QTest::newRow("N beyond the series' capacity")
        << "lastCount" << QVariant(MeasurementSeries::DEFAULT_CAPACITY + 1)
        << QStringLiteral("N %1").arg(MeasurementSeries::DEFAULT_CAPACITY);
    QTest::newRow("export folder gone") << "exportFolder" << QVariant(QStringLiteral("/no/such/folder"))
                                        << "folder " + QDir::currentPath();
}

void TestMeasurementSettings::storedValuesThatCannotBeTaken()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, read);
    {
        QSettings settings;
        settings.setValue(QStringLiteral("measurementWindow/lowerLimit"), 990.0);
        settings.setValue(QStringLiteral("measurementWindow/upperLimit"), 1010.0);
        settings.setValue(QStringLiteral("measurementWindow/") + key, stored);
    }
    MeasurementSettings s;
    const QString what = read.section(QLatin1Char(' '), 0, 0);
    const QString got = what == QLatin1String("limits") ? s.limits().describe()
        : what == QLatin1String("N")                    ? QString::number(s.lastCount())
                                                        : s.exportFolder();
    QCOMPARE(what + QLatin1Char(' ') + got, read);
}

void TestMeasurementSettings::changesAreAnnounced()
{
    MeasurementSettings s;
    QSignalSpy limitsSpy(&s, &MeasurementSettings::limitsChanged);
    QSignalSpy countSpy(&s, &MeasurementSettings::lastCountChanged);
    s.setLimits(limits(990, 1010));
    s.setLimits(limits(990, 1010)); // no change
    // Limits with no distance inside are not taken.
    s.setLimits(limits(1010, 990));
    QCOMPARE(limitsSpy.size(), 1);
    QCOMPARE(s.limits(), limits(990, 1010));
    s.setLastCount(50);
    s.setLastCount(50);
    QCOMPARE(countSpy.size(), 1);
    QCOMPARE(countSpy.at(0).at(0).toInt(), 50);
}

void TestMeasurementSettings::oneOwnerSeenByBothWindows()
{
    useScratchSettings();
    MainWindow window;
    MainWindowTestAccess access(window);
    MeasurementSettings *owned = access.measurementSettings();
    QVERIFY(owned);
    QTemporaryDir dir;

    // File > Export needs no measurement window, and its file carries the
    // limits of the one settings object.
    owned->setLimits(limits(995, 1005));
    access.series().append(Reading{});
    const QString path = dir.filePath(QStringLiteral("m.csv"));
    QVERIFY(access.exportMeasurementsTo(path));
    QVERIFY(!access.measurementWindow());
    QVERIFY(fileBytes(path).startsWith(csvHeader().left(csvHeader().size() - 2).toUtf8() + ",limits"));
    QCOMPARE(owned->exportFolder(), QDir(dir.path()).absolutePath());

    // The measurement window reads the same object: what was set before it
    // opened, and what changes while it is open, on either side.
    access.showMeasurementWindow();
    MeasurementWindow *w = access.measurementWindow();
    QCOMPARE(w->settings(), owned);
    auto label = w->findChild<QLabel *>(QStringLiteral("lblLimits"));
    QCOMPARE(label->text(), QStringLiteral("Limits: min 995 mm, max 1005 mm"));
    owned->setLimits(limits(std::nullopt, 1200));
    QCOMPARE(label->text(), QStringLiteral("Limits: max 1200 mm"));
    QCOMPARE(w->limits(), limits(std::nullopt, 1200));
    owned->setLastCount(12);
    QCOMPARE(w->lastCount(), 12);
    w->setLastCount(21);
    QCOMPARE(owned->lastCount(), 21);
    w->setLimits(limits(1, 2));
    QCOMPARE(owned->limits(), limits(1, 2));
    QVERIFY(access.exportMeasurementsTo(path));
    QVERIFY(fileBytes(path).split('\n').value(1).endsWith(",out\r"));
}

QTEST_MAIN(TestMeasurementSettings)
#include "tst_measurementsettings.moc"
