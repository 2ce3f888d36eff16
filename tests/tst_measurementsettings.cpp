// What the measurement window and the export remember: every value is kept in
// the user's settings at once and read back by the next object, values that
// cannot be taken are passed over, and the one object the main window owns is
// what both the main window (File > Export) and the measurement window read;
// a window on a file has an object of its own, made from it once, whose
// changes reach neither it nor the user's settings.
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
    void fileWindowsOwnSettings_data();
    void fileWindowsOwnSettings();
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

void TestMeasurementSettings::fileWindowsOwnSettings_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("limits") << "limits";
    QTest::newRow("last N") << "last N";
    QTest::newRow("histogram of") << "histogram";
    QTest::newRow("tab") << "tab";
    QTest::newRow("geometry") << "geometry";
}

// Made from the live object: no limits, its N, histogram choice and tab, no
// place. A change is its own: the live object keeps its values and announces
// nothing, the user's settings stay as they were; the export folder is the
// live object's.
void TestMeasurementSettings::fileWindowsOwnSettings()
{
    QFETCH(QString, change);
    MeasurementSettings live;
    live.setLimits(limits(990.0, 1010.0));
    live.setLastCount(42);
    live.setHistogramOfWholeSeries(true);
    live.setTab(1);
    live.setGeometry(QByteArray("place"));
    MeasurementSettings *own = MeasurementSettings::ofFileWindow(&live, &live);
    QVERIFY(own->isOfFileWindow());
    QVERIFY(!live.isOfFileWindow());
    QCOMPARE(own->limits(), ToleranceLimits());
    QCOMPARE(own->lastCount(), 42);
    QVERIFY(own->histogramOfWholeSeries());
    QCOMPARE(own->tab(), 1);
    QCOMPARE(own->geometry(), QByteArray());

    QSettings settings;
    QVariantMap before;
    for (const QString &key : settings.allKeys())
        before.insert(key, settings.value(key));
    QSignalSpy liveLimits(&live, &MeasurementSettings::limitsChanged);
    QSignalSpy liveCount(&live, &MeasurementSettings::lastCountChanged);
    QSignalSpy liveHistogram(&live, &MeasurementSettings::histogramOfWholeSeriesChanged);
    QSignalSpy ownLimits(own, &MeasurementSettings::limitsChanged);
    if (change == QLatin1String("limits")) {
        own->setLimits(limits(std::nullopt, 5.0));
        QCOMPARE(own->limits(), limits(std::nullopt, 5.0));
        QCOMPARE(ownLimits.count(), 1);
    } else if (change == QLatin1String("last N")) {
        own->setLastCount(7);
        QCOMPARE(own->lastCount(), 7);
    } else if (change == QLatin1String("histogram")) {
        own->setHistogramOfWholeSeries(false);
        QVERIFY(!own->histogramOfWholeSeries());
    } else if (change == QLatin1String("tab")) {
        own->setTab(0);
        QCOMPARE(own->tab(), 0);
    } else {
        own->setGeometry(QByteArray("elsewhere"));
        QCOMPARE(own->geometry(), QByteArray("elsewhere"));
    }
    QCOMPARE(live.limits(), limits(990.0, 1010.0));
    QCOMPARE(live.lastCount(), 42);
    QVERIFY(live.histogramOfWholeSeries());
    QCOMPARE(live.tab(), 1);
    QCOMPARE(live.geometry(), QByteArray("place"));
    QCOMPARE(liveLimits.count() + liveCount.count() + liveHistogram.count(), 0);
    settings.sync();
    QVariantMap after;
    for (const QString &key : settings.allKeys())
        after.insert(key, settings.value(key));
    QCOMPARE(after, before);
    // A later change in the live object is not followed.
    live.setLastCount(43);
    QCOMPARE(own->lastCount(), change == QLatin1String("last N") ? 7 : 42);

    // The folder of the last export is one for all windows.
    QTemporaryDir folder;
    own->setExportFolder(folder.path());
    QCOMPARE(live.exportFolder(), folder.path());
    QCOMPARE(own->exportFolder(), folder.path());
    QCOMPARE(MeasurementSettings().exportFolder(), folder.path());
}

QTEST_MAIN(TestMeasurementSettings)
#include "tst_measurementsettings.moc"
