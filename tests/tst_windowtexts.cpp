// Texts the core hands to the windows are shown in the application's
// language: with a translator installed that marks every text it is asked
// for, a limit description, an input check, a calibration refusal and a
// calibration failure all show the marked source text of the core, with
// the values filled in.
#include "core/calibration.h"
#include "core/protocol.h"
#include "gui/calibrationdialog.h"
#include "gui/measurementsettings.h"
#include "gui/measurementwindow.h"
#include "support/simhelpers.h"
#include "support/windowfixture.h"
#include "support/windowtestaccess.h"

#include <QAction>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTranslator>
#include <QtTest>

using namespace ldm;

// Returns «source» for every text of every context.
class MarkingTranslator : public QTranslator
{
public:
    // Context, disambiguation and plural count are ignored; the source text alone decides the
    // result. Placeholders survive, because arg() fills just the %1 of the frame: "Limits: %1"
    // becomes «Limits: %1», and the caller fills in its value afterwards.
    QString translate(const char *, const char *source, const char *, int) const override
    {
        return QStringLiteral("«%1»").arg(QString::fromUtf8(source));
    }
    // A translator without a loaded file counts as empty by default, and installTranslator()
    // returns false for an empty one, so the check in init() would fail without this override.
    bool isEmpty() const override { return false; }
};

class TestWindowTexts : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void limitDescription();
    void inputCheck();
    void calibrationRefusal();
    void calibrationFailure();

private:
    // Module > Calibrate offset… and Measure at 1000 mm, `count` readings.
    CalibrationDialog *measure(int count);
    MarkingTranslator marking;
};

void TestWindowTexts::init()
{
    showWindow();
    QSettings().clear();
    // If this check fails, Qt Test skips the test function but still runs cleanup(), so the
    // fixture is taken down either way.
    QVERIFY(QCoreApplication::installTranslator(&marking));
}

void TestWindowTexts::cleanup()
{
    // The translator goes first, so the teardown runs without marked texts. Clearing the settings
    // here as well as in init() keeps values stored by one test out of the next.
    QCoreApplication::removeTranslator(&marking);
    tearDown();
    QSettings().clear();
}

// Needs a simulator made beforehand, and opens the port itself. It returns right after the click,
// with the run still going, so the caller has to wait for calibrationRun().isOver(). Null means
// that the action brought up no dialog.
CalibrationDialog *TestWindowTexts::measure(int count)
{
    openPort();
    window->findChild<QAction *>(QStringLiteral("actionCalibrateOffset"))->trigger();
    auto dialog = window->findChild<CalibrationDialog *>(QStringLiteral("calibrationDialog"));
    if (!dialog)
        return nullptr;
    dialog->findChild<QDoubleSpinBox *>(QStringLiteral("referenceBox"))->setValue(1000.0);
    dialog->findChild<QSpinBox *>(QStringLiteral("countBox"))->setValue(count);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("measureButton")), Qt::LeftButton);
    return dialog;
}

void TestWindowTexts::limitDescription()
{
    // Series and settings are declared before the window that gets their addresses, so they are
    // destroyed after it.
    MeasurementSeries series;
    MeasurementSettings settings;
    MeasurementWindow w(&series, &settings);
    ToleranceLimits limits;
    limits.lowerMm = 995;
    limits.upperMm = 1005.5;
    w.setLimits(limits);
    // The description is translated by itself and then inserted into a translated frame, hence the
    // nested marks: «Limits: «min 995 mm, max 1005.5 mm»».
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("lblLimits"))->text(),
             QStringLiteral("«Limits: %1»").arg(QStringLiteral("«min 995 mm, max 1005.5 mm»")));
    w.setLimits(ToleranceLimits());
    QCOMPARE(w.findChild<QLabel *>(QStringLiteral("lblLimits"))->text(), QStringLiteral("«Limits: %1»").arg("«none»"));
}

void TestWindowTexts::inputCheck()
{
    BoxCatcher boxes;
    QVERIFY(!MainWindowTestAccess(*window).checkOffsetInput(QStringLiteral("500")));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, QStringLiteral("«Invalid offset [range: -128 to 127]»"));
}

void TestWindowTexts::calibrationRefusal()
{
    ModuleSimulator::Options o = quickOptions();
    // With the laser off the first of the four readings already brings a status reply, which ends
    // the run at "Reading 1 of 4".
    o.laserOn = false;
    makeSimulator(o);
    CalibrationDialog *dialog = measure(4);
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->calibrationRun().isOver(), 15000);
    const QString result = dialog->findChild<QLabel *>(QStringLiteral("resultLabel"))->text();
    const QString refusal = QStringLiteral("«Reading 1 of 4 was a status reply: %1; no more readings were taken»")
                                .arg(statusLine(ModuleSimulator::STATUS_LASER_OFF));
    QVERIFY2(result.endsWith(QStringLiteral("«Refused: %1.»").arg(refusal)), qPrintable(result));
}

void TestWindowTexts::calibrationFailure()
{
    makeSimulator(quickOptions());
    // The port is opened here and not through measure(), because the address has to change between
    // opening the port and starting the calibration.
    openPort();
    // The module goes to another address: the window's requests go unanswered.
    sim->setAddress(0x05);
    sim->clearRecords();
    CalibrationDialog *dialog = nullptr;
    window->findChild<QAction *>(QStringLiteral("actionCalibrateOffset"))->trigger();
    dialog = window->findChild<CalibrationDialog *>(QStringLiteral("calibrationDialog"));
    QVERIFY(dialog);
    dialog->findChild<QSpinBox *>(QStringLiteral("countBox"))->setValue(2);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("measureButton")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->calibrationRun().isOver(), 20000);
    QCOMPARE(dialog->calibrationRun().failure(), CalibrationRun::Failure::NoReply);
    // The marks nest three deep: the request's name inside the reason, the reason inside the
    // frame. The first sending counts too, so the number of sendings is the retries plus one.
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("resultLabel"))->text(),
             QStringLiteral("«The calibration failed: %1»")
                 .arg(QStringLiteral("«no %1 within %2 ms, sent %3 times»")
                          .replace(QLatin1String("%1"), QStringLiteral("«reply to SET OFFSET»"))
                          .replace(QLatin1String("%2"), QString::number(REPLY_TIMEOUT_DEFAULT_MS))
                          .replace(QLatin1String("%3"), QString::number(REQUEST_RETRIES_DEFAULT + 1))));
    // ldm-ctl's words are the same text, untranslated.
    QCOMPARE(dialog->calibrationRun().failureText(),
             QStringLiteral("no reply to SET OFFSET within %1 ms, sent %2 times")
                 .arg(REPLY_TIMEOUT_DEFAULT_MS)
                 .arg(REQUEST_RETRIES_DEFAULT + 1));
}

QTEST_MAIN(TestWindowTexts)
#include "tst_windowtexts.moc"
