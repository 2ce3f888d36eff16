// Where the window's settings are kept: the file of organisation and
// application "ldm-bench", and the settings an earlier release kept under no
// organisation's name, taken over once.
#include "core/settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Keeps the settings under test in a temporary directory that init() makes anew before each test
// and data row, so nothing carries over. A test names the application, directly or through
// writeAsAnEarlierRelease(), and then opens QSettings by its default constructor, which finds its
// file from those names.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fileIsNamedAfterTheProgram();
    void oldSettingsAreTakenOverOnce();
    void newSettingsAreNotOverwritten_data();
    void newSettingsAreNotOverwritten();

private:
    // Writes settings as a release that named no organisation did, and names
    // the application as this one does.
    static void writeAsAnEarlierRelease(const QVariantMap &values)
    {
        // The names are cleared before the QSettings below is made, since it picks its file on
        // construction. Without an organisation that is "Unknown Organization/ldm-bench.conf".
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setOrganizationDomain(QString());
        QCoreApplication::setApplicationName(QStringLiteral("ldm-bench"));
        {
            // The inner scope destroys this object, which writes the values to disk, before the
            // names change.
            QSettings old;
            for (auto it = values.begin(); it != values.end(); ++it)
                old.setValue(it.key(), it.value());
        }
        ldm::nameApplication();
    }
    QString configFile(const QString &relative) const { return QDir(dir->path()).filePath(relative); }

    std::unique_ptr<QTemporaryDir> dir;
};

void TestSettingsFile::init()
{
    QStandardPaths::setTestModeEnabled(true);
    // Replacing the pointer deletes the directory of the test before.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Affects only QSettings objects made from here on, so it has to come before a test opens one.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir->path());
}

void TestSettingsFile::fileIsNamedAfterTheProgram()
{
    ldm::nameApplication();
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("ldm-bench"));
    QVERIFY(!QCoreApplication::organizationDomain().isEmpty());
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("ldm-bench"));
    QCOMPARE(QSettings().fileName(), configFile(QStringLiteral("ldm-bench/ldm-bench.conf")));
}

void TestSettingsFile::oldSettingsAreTakenOverOnce()
{
    // A bool, an int, bytes and a string, to see each kind come through. The byte array is given
    // its length of 4 because it holds a zero byte, where a plain C string would end.
    const QVariantMap values{
        {QStringLiteral("port/reconnectAutomatically"), true},
        {QStringLiteral("measurementWindow/lastCount"), 250},
        {QStringLiteral("measurementWindow/geometry"), QByteArray("\x01\x00\xd9\xd0", 4)},
        {QStringLiteral("calibration/reference"), QStringLiteral("1.5")},
    };
    writeAsAnEarlierRelease(values);
    QVERIFY(QFileInfo::exists(configFile(QStringLiteral("Unknown Organization/ldm-bench.conf"))));
    // The names are the new ones by now, so this looks at the new file, still empty.
    QVERIFY(QSettings().allKeys().isEmpty());

    QCOMPARE(ldm::takeOverUnnamedSettings(), values.size());
    {
        QSettings settings;
        QCOMPARE(settings.allKeys().size(), values.size());
        for (auto it = values.begin(); it != values.end(); ++it)
            QCOMPARE(settings.value(it.key()), it.value());
    }
    QVERIFY(QFileInfo::exists(configFile(QStringLiteral("ldm-bench/ldm-bench.conf"))));

    // Once: what the user changes since is kept at the next start.
    QSettings().setValue(QStringLiteral("measurementWindow/lastCount"), 20);
    // With nothing taken over, the 20 stays and the old file's 250 does not come back.
    QCOMPARE(ldm::takeOverUnnamedSettings(), 0);
    QCOMPARE(QSettings().value(QStringLiteral("measurementWindow/lastCount")).toInt(), 20);
}

void TestSettingsFile::newSettingsAreNotOverwritten_data()
{
    QTest::addColumn<bool>("oldFile");
    QTest::addColumn<bool>("newFile");
    QTest::addColumn<int>("takenOver");
    QTest::newRow("no old file, none new") << false << false << 0;
    QTest::newRow("no old file, settings of this release") << false << true << 0;
    QTest::newRow("old file and settings of this release") << true << true << 0;
}

void TestSettingsFile::newSettingsAreNotOverwritten()
{
    QFETCH(bool, oldFile);
    QFETCH(bool, newFile);
    QFETCH(int, takenOver);
    const QString key = QStringLiteral("measurementWindow/tab");
    if (oldFile)
        writeAsAnEarlierRelease({{key, 0}, {QStringLiteral("port/reconnectAutomatically"), true}});
    else
        ldm::nameApplication();
    // The temporary QSettings is gone at the end of the statement, so the value is stored before
    // the takeover looks.
    if (newFile)
        QSettings().setValue(key, 1);

    QCOMPARE(ldm::takeOverUnnamedSettings(), takenOver);
    QSettings settings;
    // Not merged either: the old file's port/reconnectAutomatically stays out although the new
    // file has no such key.
    QCOMPARE(settings.allKeys(), newFile ? QStringList{key} : QStringList());
    if (newFile)
        QCOMPARE(settings.value(key).toInt(), 1);
}

QTEST_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
