// Module > Calibrate offset… against the simulated module: the menu item
// follows the connection; the dialog finds the exact offset for a steady or
// noisy target (the same cases as ldm-ctl calibrate) and applies it (SET
// OFFSET confirmed either way the module may confirm it), and the window's
// OFFSET field shows it; it refuses saying why (a status reply at once),
// shows every frame it sends in the console, asks again at once for a
// damaged reply, stops sending on Cancel and says what the offset may be,
// ends with the connection and starts afresh on the next one, measures at
// the address the window knows when Measure is pressed, and remembers its
// choices.
#include "core/calibration.h"
#include "core/protocol.h"
#include "gui/calibrationdialog.h"
#include "support/simhelpers.h"
#include "support/windowfixture.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTextEdit>
#include <QtTest>

#include <cmath>

using namespace ldm;
using Stage = CalibrationRun::Stage;

Q_DECLARE_METATYPE(ldm::MeasureMode)

class TestCalibrationDialog : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menuFollowsTheConnection();
    void converges_data();
    void converges();
    void refused_data();
    void refused();
    void cancelStopsSending_data();
    void cancelStopsSending();
    void connectionEndsTheRun_data();
    void connectionEndsTheRun();
    void newConnectionStartsAfresh();
    void measureAsksTheWindowForTheAddress();
    void measureWaitsForTheLastReply_data();
    void measureWaitsForTheLastReply();
    void cancelWhileWaitingSendsNothing();
    void damagedRepliesAskedForAgainAtOnce();
    void choicesRememberedForTheNextWindow();

private:
    // A module at `distance` mm, readings scattered by +-`noise` mm, instant
    // unless `timeScale` says otherwise.
    static ModuleSimulator::Options target(int distance, int noise, double timeScale = 0.0);
    QAction *calibrateAction() const
    {
        return window->findChild<QAction *>(QStringLiteral("actionCalibrateOffset"));
    }
    // Module > Calibrate offset…: `dialog` is the dialog it shows.
    void openDialog();
    // Opens the dialog and fills it in.
    void fillIn(double reference, int count, MeasureMode mode);
    // Fills in the dialog and presses Measure.
    void measure(double reference, int count, MeasureMode mode);
    template <typename T>
    T *child(const char *name) const
    {
        return dialog ? dialog->findChild<T *>(QLatin1String(name)) : nullptr;
    }
    Stage stage() const { return dialog->calibrationRun().stage(); }
    QString result() const { return child<QLabel>("resultLabel")->text(); }
    // The main window's OFFSET field.
    QString offsetField() const { return window->findChild<QLineEdit *>(QStringLiteral("ledOffsetDec"))->text(); }
    // The result shows whole: the label is as tall as its text wrapped to its width.
    void verifyResultFits() const;
    // The frames the console shows as sent, as "-> 0x.. [LENGTH=n]".
    QStringList consoleSent() const;
    // The figures of `count` distances the module sent from `from` on.
    CalibrationFigures sentFigures(int from, int count) const;

    CalibrationDialog *dialog = nullptr;
};

void TestCalibrationDialog::init()
{
    showWindow();
    QSettings().clear();
    dialog = nullptr;
}

void TestCalibrationDialog::cleanup()
{
    dialog = nullptr;
    tearDown();
    QSettings().clear();
}

ModuleSimulator::Options TestCalibrationDialog::target(int distance, int noise, double timeScale)
{
    ModuleSimulator::Options o = quickOptions();
    o.distanceMm = distance;
    o.noiseMm = noise;
    o.timeScale = timeScale;
    return o;
}

void TestCalibrationDialog::openDialog()
{
    calibrateAction()->trigger();
    dialog = window->findChild<CalibrationDialog *>(QStringLiteral("calibrationDialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
}

void TestCalibrationDialog::fillIn(double reference, int count, MeasureMode mode)
{
    openDialog();
    if (QTest::currentTestFailed())
        return;
    child<QDoubleSpinBox>("referenceBox")->setValue(reference);
    child<QSpinBox>("countBox")->setValue(count);
    auto modeBox = child<QComboBox>("modeBox");
    modeBox->setCurrentIndex(modeBox->findData(int(mode)));
    QVERIFY(modeBox->currentIndex() >= 0);
    QVERIFY(child<QPushButton>("measureButton")->isEnabled());
}

void TestCalibrationDialog::measure(double reference, int count, MeasureMode mode)
{
    fillIn(reference, count, mode);
    if (QTest::currentTestFailed())
        return;
    QTest::mouseClick(child<QPushButton>("measureButton"), Qt::LeftButton);
}

QStringList TestCalibrationDialog::consoleSent() const
{
    const QString text = window->findChild<QTextEdit *>(QStringLiteral("txtConsole"))->toPlainText();
    QStringList sent;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const int at = line.indexOf(QLatin1String("] -> "));
        if (at >= 0)
            sent.append(line.mid(at + 2));
    }
    return sent;
}

CalibrationFigures TestCalibrationDialog::sentFigures(int from, int count) const
{
    CalibrationFigures figures;
    const QVector<qint32> sent = sim->sentDistances();
    for (int i = from; i < from + count && i < sent.size(); ++i) {
        Reading r;
        r.distanceMm = sent.at(i);
        figures.add(r);
    }
    return figures;
}

void TestCalibrationDialog::verifyResultFits() const
{
    const QLabel *label = child<QLabel>("resultLabel");
    QTRY_VERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(QStringLiteral("%1 px for %2 px of text:\n%3")
                                .arg(label->height())
                                .arg(label->heightForWidth(label->width()))
                                .arg(label->text())));
}

namespace {
QString consoleLine(const QByteArray &frame)
{
    return QStringLiteral("-> %1 [LENGTH=%2]").arg(bytesToHex(frame)).arg(frame.size());
}

QByteArray writeFrame(int address, quint16 reg, quint16 value)
{
    QByteArray frame;
    buildFrame(frame, address, reg, quint16(0x0001), value);
    return frame;
}

QString mm(double value)
{
    return QString::number(value, 'f', 3);
}
} // namespace

// ---- the menu ----------------------------------------------------------------------------

void TestCalibrationDialog::menuFollowsTheConnection()
{
    makeSimulator(target(1000, 0));
    // Module, after Port.
    QStringList menus;
    for (QAction *action : window->menuBar()->actions())
        if (action->menu())
            menus << action->menu()->objectName();
    const int module = int(menus.indexOf(QStringLiteral("menuModule")));
    QVERIFY2(module > 0 && menus.at(module - 1) == QLatin1String("menuPort"), qPrintable(menus.join(' ')));
    QVERIFY(calibrateAction());
    QCOMPARE(calibrateAction()->text(), QStringLiteral("Calibrate offset…"));

    QVERIFY(!calibrateAction()->isEnabled());
    openPort();
    QVERIFY(calibrateAction()->isEnabled());
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("btnOpen")), Qt::LeftButton);
    QVERIFY(!calibrateAction()->isEnabled());
    openPort();
    QVERIFY(calibrateAction()->isEnabled());
}

// ---- a proposal, applied -------------------------------------------------------------------

void TestCalibrationDialog::converges_data()
{
    QTest::addColumn<int>("distance");
    QTest::addColumn<int>("noise");
    QTest::addColumn<int>("address");
    QTest::addColumn<double>("reference");
    QTest::addColumn<int>("count");
    QTest::addColumn<MeasureMode>("mode");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("statusReply"); // SET OFFSET confirmed by the status 0x0000, not the echo
    // A reading asked for by hand just before Measure, of a target 40 mm
    // further off: its late distance is none of the run's readings.
    QTest::addColumn<bool>("handReading");

    // The cases ldm-ctl calibrate is tested with: window and ldm-ctl agree.
    QTest::newRow("on target: 0") << 1000 << 0 << 0 << 1000.0 << 5 << SingleAuto << 0 << false << false;
    QTest::newRow("reference 1003.0: +3") << 1000 << 0 << 0 << 1003.0 << 5 << SingleAuto << 3 << false << false;
    QTest::newRow("reference 950, fast: -50") << 1000 << 0 << 0 << 950.0 << 5 << SingleFast << -50 << false << false;
    QTest::newRow("2607 against 2480.4, slow: -127") << 2607 << 0 << 0 << 2480.4 << 3 << SingleSlow << -127 << false << false;
    QTest::newRow("noise 3, 100 readings: +7") << 1000 << 3 << 0 << 1007.0 << 100 << SingleAuto << 7 << false << false;
    QTest::newRow("noise 2, 60 readings, fast: -20") << 2500 << 2 << 0 << 2480.0 << 60 << SingleFast << -20 << false << false;
    QTest::newRow("noise 5, 400 readings: +100") << 1000 << 5 << 0 << 1100.0 << 400 << SingleAuto << 100 << false << false;
    // The frames go to the module's own address.
    QTest::newRow("module at 0x2A: +2") << 1500 << 0 << 0x2A << 1502.0 << 4 << SingleAuto << 2 << false << false;
    QTest::newRow("SET OFFSET confirmed by the status 0x0000: +3")
        << 1000 << 0 << 0 << 1003.0 << 5 << SingleAuto << 3 << true << false;
    QTest::newRow("a reading asked for by hand comes late: +3")
        << 1000 << 0 << 0 << 1003.0 << 5 << SingleAuto << 3 << false << true;
    QTest::newRow("a reading asked for by hand comes late, noise 2, status 0x0000: -20")
        << 2500 << 2 << 0 << 2480.0 << 60 << SingleFast << -20 << true << true;
}

void TestCalibrationDialog::converges()
{
    QFETCH(int, distance);
    QFETCH(int, noise);
    QFETCH(int, address);
    QFETCH(double, reference);
    QFETCH(int, count);
    QFETCH(MeasureMode, mode);
    QFETCH(int, offset);
    QFETCH(bool, statusReply);
    QFETCH(bool, handReading);

    // The hand-made reading takes its measuring time: its distance comes
    // after the reply to the run's SET OFFSET 0 would.
    ModuleSimulator::Options o = target(distance, noise, handReading ? 0.05 : 0.0);
    o.address = address;
    o.offsetReplyStatus = statusReply;
    makeSimulator(o);
    if (handReading)
        sim->setDistanceSequence({distance + 40});
    openPort();
    window->findChild<QPushButton *>(QStringLiteral("btnConsoleClear"))->click();
    fillIn(reference, count, mode);
    if (QTest::currentTestFailed())
        return;

    // Someone left an offset in the module (and asked for a reading) and
    // pressed Measure at once: the replies come after the press.
    MainWindowTestAccess access(*window);
    QList<QByteArray> frames{writeFrame(address, REG_OFFSET, 9)};
    if (handReading)
        frames << writeFrame(address, REG_MEASURE, SingleAuto);
    for (QByteArray frame : std::as_const(frames))
        access.writeData(frame);
    child<QPushButton>("measureButton")->click();
    QCOMPARE(child<QLabel>("stepLabel")->text(), QStringLiteral("Waiting for the reply to the last command…"));
    QVERIFY(!child<QPushButton>("measureButton")->isEnabled());
    QCOMPARE(child<QPushButton>("cancelButton")->text(), QStringLiteral("Cancel"));

    QTRY_VERIFY_WITH_TIMEOUT(dialog->calibrationRun().isOver() || stage() == Stage::Proposed, 30000);
    QVERIFY2(stage() == Stage::Proposed, qPrintable(result()));
    QCOMPARE(sim->offsetMm(), qint16(0));
    QCOMPARE(offsetField(), QStringLiteral("0"));
    // The run's readings follow the one asked for by hand.
    const int first = handReading ? 1 : 0;
    if (handReading)
        QCOMPARE(sim->sentDistances().value(0), qint32(distance + 40 + 9));
    const CalibrationFigures before = sentFigures(first, count);
    QCOMPARE(before.distances, count);
    QVERIFY2(result().contains(QStringLiteral("%1 readings: mean %2 mm, standard deviation %3 mm, min %4 mm, max %5 mm")
                                   .arg(count)
                                   .arg(mm(before.meanMm), mm(before.stddevMm))
                                   .arg(before.minMm)
                                   .arg(before.maxMm)),
             qPrintable(result()));
    QVERIFY2(result().contains(QStringLiteral("Proposed offset: %1 mm").arg(offsetText(offset))), qPrintable(result()));
    QVERIFY(child<QPushButton>("applyButton")->isEnabled());
    // Apply or Cancel: measuring anew waits for the end of this run.
    QVERIFY(!child<QPushButton>("measureButton")->isEnabled());

    QTest::mouseClick(child<QPushButton>("applyButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->calibrationRun().isOver(), 30000);
    QCOMPARE(stage(), Stage::Done);
    QCOMPARE(sim->offsetMm(), qint16(offset));
    // The window's OFFSET field shows the offset now in the module.
    QCOMPARE(offsetField(), offsetText(offset));
    QVERIFY(!child<QPushButton>("applyButton")->isEnabled());
    // The second pass read the target with the offset: its mean error is
    // near 0, and the dialog shows it as measured.
    const CalibrationFigures after = sentFigures(first + count, count);
    QCOMPARE(after.distances, count);
    const double errorAfter = after.meanErrorMm(reference);
    QVERIFY2(std::abs(errorAfter) < 1.0, qPrintable(mm(errorAfter)));
    if (noise == 0)
        QCOMPARE(mm(errorAfter), mm(distance + offset - reference));
    QVERIFY2(result().contains(QStringLiteral("Mean error before: %1 mm, after: %2 mm.")
                                   .arg(mm(before.meanErrorMm(reference)), mm(errorAfter))),
             qPrintable(result()));
    verifyResultFits();
    QVERIFY(child<QPushButton>("measureButton")->isEnabled());

    // Every frame it sent, in the console and on the wire, in order, after
    // those sent by hand: the exit byte, SET OFFSET 0, the readings, SET
    // OFFSET p, the readings.
    frames << QByteArray(1, char(CMD_EXIT_CONTINUOUS)) << writeFrame(address, REG_OFFSET, 0);
    const QByteArray reading = writeFrame(address, REG_MEASURE, quint16(mode));
    for (int i = 0; i < count; ++i)
        frames << reading;
    frames << writeFrame(address, REG_OFFSET, quint16(offset & 0xFFFF));
    for (int i = 0; i < count; ++i)
        frames << reading;
    QStringList lines;
    QByteArray wire;
    for (const QByteArray &frame : std::as_const(frames)) {
        lines << consoleLine(frame);
        wire += frame;
    }
    QCOMPARE(consoleSent(), lines);
    QCOMPARE(sim->received(), wire);
}

// ---- refused -------------------------------------------------------------------------------

void TestCalibrationDialog::refused_data()
{
    QTest::addColumn<int>("distance");
    QTest::addColumn<int>("noise");
    QTest::addColumn<bool>("laserOn");
    QTest::addColumn<double>("reference");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("reason"); // NEEDED: the scatter, naming the readings needed
    QTest::addColumn<int>("taken");      // readings asked for before the refusal

    QTest::newRow("+500 is out of range")
        << 1000 << 0 << true << 1500.0 << 5
        << QStringLiteral("The proposed offset of +500 mm lies outside the module's range, -128 to 127 mm") << 5;
    QTest::newRow("-200 is out of range")
        << 1200 << 0 << true << 1000.0 << 3
        << QStringLiteral("The proposed offset of -200 mm lies outside the module's range, -128 to 127 mm") << 3;
    QTest::newRow("noise 5, 5 readings") << 1000 << 5 << true << 1000.0 << 5 << QStringLiteral("NEEDED") << 5;
    QTest::newRow("noise 5, 20 readings") << 1000 << 5 << true << 1000.0 << 20 << QStringLiteral("NEEDED") << 20;
    // A status reply makes a proposal impossible: the pass ends with the first.
    QTest::newRow("target out of the module's range")
        << 50000 << 0 << true << 50000.0 << 4
        << QStringLiteral("Reading 1 of 4 was a status reply: [0x0005] Target out of range; no more readings were "
                          "taken")
        << 1;
    QTest::newRow("laser off, 40 readings")
        << 1000 << 0 << false << 1000.0 << 40
        << QStringLiteral("Reading 1 of 40 was a status reply: %1; no more readings were taken")
               .arg(statusLine(ModuleSimulator::STATUS_LASER_OFF))
        << 1;
}

void TestCalibrationDialog::refused()
{
    QFETCH(int, distance);
    QFETCH(int, noise);
    QFETCH(bool, laserOn);
    QFETCH(double, reference);
    QFETCH(int, count);
    QFETCH(QString, reason);
    QFETCH(int, taken);

    ModuleSimulator::Options o = target(distance, noise);
    o.laserOn = laserOn;
    makeSimulator(o);
    openPort();

    measure(reference, count, SingleAuto);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(dialog->calibrationRun().isOver(), 30000);
    QCOMPARE(stage(), Stage::Refused);
    if (reason == QLatin1String("NEEDED")) {
        // The readings the target would need at the scatter it showed.
        const qint64 needed = readingsNeeded(sentFigures(0, count).stddevMm);
        QVERIFY2(needed > count, qPrintable(QString::number(needed)));
        QVERIFY2(result().contains(QLatin1String("Refused: The readings scatter too much")), qPrintable(result()));
        QVERIFY2(result().endsWith(QStringLiteral("; at least %1 readings would be needed.").arg(needed)),
                 qPrintable(result()));
    } else {
        QVERIFY2(result().endsWith(QStringLiteral("\nRefused: %1.").arg(reason)), qPrintable(result()));
    }
    QCOMPARE(child<QLabel>("stepLabel")->text(), QStringLiteral("No offset proposed; the module's offset is 0."));
    QVERIFY(!child<QPushButton>("applyButton")->isEnabled());
    verifyResultFits();
    QCOMPARE(sim->offsetMm(), qint16(0));
    QCOMPARE(offsetField(), QStringLiteral("0"));
    // The exit byte, SET OFFSET 0 and the readings; nothing after them.
    QTest::qWait(50);
    QCOMPARE(sim->counters().requests, quint64(2 + taken));
    QCOMPARE(child<QProgressBar>("progressBar")->value(), taken);
}

// ---- Cancel --------------------------------------------------------------------------------

void TestCalibrationDialog::cancelStopsSending_data()
{
    QTest::addColumn<Stage>("at");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("proposal"); // the last line of the result, empty for none
    QTest::addColumn<QString>("field");    // the window's OFFSET field

    const QString proposed = QStringLiteral("Proposed offset: +4 mm (mean error now -4.000 mm).");
    const QString cancelled = QStringLiteral("Proposed offset: +4 mm (applying it was cancelled).");
    QTest::newRow("measuring") << Stage::Measuring << QStringLiteral("Cancelled; the module's offset is 0 mm.")
                               << QString() << QStringLiteral("0");
    QTest::newRow("proposed") << Stage::Proposed << QStringLiteral("Cancelled; the module's offset is 0 mm.")
                              << proposed << QStringLiteral("0");
    // SET OFFSET +4 went out and its reply has not come: the module may have
    // taken it or not.
    QTest::newRow("applying") << Stage::Applying
                              << QStringLiteral("Cancelled; the module's offset is 0 or +4 mm.") << cancelled
                              << QString();
    QTest::newRow("verifying") << Stage::Verifying << QStringLiteral("Cancelled; the module's offset is +4 mm.")
                               << cancelled << QStringLiteral("+4");
}

void TestCalibrationDialog::cancelStopsSending()
{
    QFETCH(Stage, at);
    QFETCH(QString, step);
    QFETCH(QString, proposal);
    QFETCH(QString, field);

    // 15 ms a reading.
    makeSimulator(target(1000, 0, 0.05));
    openPort();
    const int count = 40;
    measure(1004.0, count, SingleAuto);
    if (QTest::currentTestFailed())
        return;
    auto progress = child<QProgressBar>("progressBar");
    if (at != Stage::Measuring) {
        QTRY_COMPARE_WITH_TIMEOUT(stage(), Stage::Proposed, 20000);
        // While applying, the module does not answer SET OFFSET: it listens
        // at another address from then on.
        if (at == Stage::Applying)
            connect(sim, &ModuleSimulator::requestReceived, sim, [this](const QByteArray &frame) {
                if (frame.size() == 9 && frameRegister(frame.constData()) == REG_OFFSET)
                    sim->setAddress(0x05);
            });
        if (at == Stage::Verifying || at == Stage::Applying)
            QTest::mouseClick(child<QPushButton>("applyButton"), Qt::LeftButton);
    }
    if (at == Stage::Applying) {
        QTRY_COMPARE(sim->address(), 0x05);
        QCOMPARE(stage(), Stage::Applying);
    } else if (at != Stage::Proposed) {
        QTRY_VERIFY(stage() == at && progress->value() >= 3);
        QVERIFY(progress->value() < count);
    }

    auto cancel = child<QPushButton>("cancelButton");
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(stage(), Stage::Cancelled);
    // A request under way is answered; nothing more goes out.
    QTest::qWait(20);
    const quint64 requests = sim->counters().requests;
    QTest::qWait(150);
    QCOMPARE(sim->counters().requests, requests);
    QCOMPARE(child<QLabel>("stepLabel")->text(), step);
    QCOMPARE(result().section(QLatin1Char('\n'), -1), proposal);
    QCOMPARE(offsetField(), field);
    QCOMPARE(sim->offsetMm(), qint16(at == Stage::Verifying ? 4 : 0));
    QVERIFY(dialog->isVisible());
    QVERIFY(child<QPushButton>("measureButton")->isEnabled());
    QVERIFY(!child<QPushButton>("applyButton")->isEnabled());
    // Pressed again, the button closes the dialog.
    QCOMPARE(cancel->text(), QStringLiteral("Close"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
}

// ---- the connection ends -------------------------------------------------------------------

void TestCalibrationDialog::connectionEndsTheRun_data()
{
    QTest::addColumn<bool>("hangUp"); // the cable pulled, or Close pressed

    QTest::newRow("port closed") << false;
    QTest::newRow("connection lost") << true;
}

void TestCalibrationDialog::connectionEndsTheRun()
{
    QFETCH(bool, hangUp);

    const ModuleSimulator::Options options = target(1000, 0, 0.05);
    makeSimulator(options);
    openPort();
    measure(1000.0, 40, SingleAuto);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(stage() == Stage::Measuring && child<QProgressBar>("progressBar")->value() >= 2);

    BoxCatcher boxes;
    QString reason;
    if (hangUp) {
        hangUpAndCheckLostBox(boxes);
        if (QTest::currentTestFailed())
            return;
        reason = boxes.seen[0].text.section(QStringLiteral(" lost: "), 1);
    } else {
        window->findChild<QPushButton *>(QStringLiteral("btnOpen"))->click();
        reason = QStringLiteral("the port was closed");
        QTest::qWait(50);
        QCOMPARE(boxes.seen.size(), 0);
    }
    QCOMPARE(stage(), Stage::Failed);
    QCOMPARE(dialog->calibrationRun().failure(), CalibrationRun::Failure::ConnectionLost);
    QCOMPARE(result(), QStringLiteral("The calibration failed: %1").arg(reason));
    QCOMPARE(child<QLabel>("stepLabel")->text(), QStringLiteral("Stopped; the module's offset is 0 mm."));
    QVERIFY(!child<QPushButton>("applyButton")->isEnabled());
    // Nothing to measure on until the port is open again.
    QVERIFY(!child<QPushButton>("measureButton")->isEnabled());
    QVERIFY(!calibrateAction()->isEnabled());

    makeSimulator(options);
    openPort();
    QVERIFY(child<QPushButton>("measureButton")->isEnabled());
}

// After Close and Open (maybe to another module) nothing of the last
// calibration is shown.
void TestCalibrationDialog::newConnectionStartsAfresh()
{
    makeSimulator(target(1000, 0));
    openPort();
    measure(1007.0, 5, SingleAuto);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(stage(), Stage::Proposed, 20000);
    QTest::mouseClick(child<QPushButton>("applyButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(stage(), Stage::Done, 20000);
    QCOMPARE(child<QLabel>("stepLabel")->text(), QStringLiteral("Calibrated."));
    QVERIFY(result().startsWith(QLatin1String("Offset +7 mm set.")));
    QTest::mouseClick(child<QPushButton>("cancelButton"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());

    auto openButton = window->findChild<QPushButton *>(QStringLiteral("btnOpen"));
    QTest::mouseClick(openButton, Qt::LeftButton);
    openPort();
    openDialog();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(stage(), Stage::Idle);
    QCOMPARE(child<QLabel>("stepLabel")->text(), QString());
    QCOMPARE(result(), QString());
    QCOMPARE(child<QProgressBar>("progressBar")->value(), 0);
    QVERIFY(!child<QPushButton>("applyButton")->isEnabled());
    QVERIFY(child<QPushButton>("measureButton")->isEnabled());
    QCOMPARE(child<QPushButton>("cancelButton")->text(), QStringLiteral("Close"));
    QVERIFY(!dialog->calibrationRun().moduleOffset());
}

// The dialog measures at the address the window knows when Measure is
// pressed: here the dialog stays open while the port is closed and opened
// again on a module that answers at another address.
void TestCalibrationDialog::measureAsksTheWindowForTheAddress()
{
    makeSimulator(target(1000, 0));
    openPort();
    openDialog();
    if (QTest::currentTestFailed())
        return;
    auto openButton = window->findChild<QPushButton *>(QStringLiteral("btnOpen"));
    openButton->click();
    QVERIFY(!child<QPushButton>("measureButton")->isEnabled());
    sim->setAddress(0x33);
    openButton->click();
    QTRY_COMPARE(window->findChild<QLineEdit *>(QStringLiteral("ledAddressHex"))->text(), QStringLiteral("33"));
    sim->clearRecords();
    QVERIFY(dialog->isVisible());
    QVERIFY(child<QPushButton>("measureButton")->isEnabled());

    child<QSpinBox>("countBox")->setValue(3);
    child<QDoubleSpinBox>("referenceBox")->setValue(1002.0);
    QTest::mouseClick(child<QPushButton>("measureButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->calibrationRun().isOver() || stage() == Stage::Proposed, 20000);
    QCOMPARE(stage(), Stage::Proposed);
    QCOMPARE(dialog->calibrationRun().settings().address, 0x33);
    QVERIFY2(sim->received().startsWith(QByteArray(1, char(CMD_EXIT_CONTINUOUS)) + writeFrame(0x33, REG_OFFSET, 0)),
             sim->received().toHex(' ').constData());
}

// A command sent just before Measure: the run starts once its reply has come
// (at the address a SET ADDRESS among them gave the module), or once it is
// overdue when no module answers it.
void TestCalibrationDialog::measureWaitsForTheLastReply_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("address"); // the run's
    QTest::addColumn<int>("minMs");   // from Measure to the run's start
    QTest::addColumn<int>("maxMs");
    QTest::newRow("SET ADDRESS 0x2B: the run measures at 0x2B")
        << writeFrame(0x00, REG_ADDRESS, 0x2B) << 0x2B << 0 << 1000;
    QTest::newRow("LASER ON to an address nobody has: the run starts when its reply is overdue")
        << writeFrame(0x45, REG_LASER, 1) << 0x00 << REPLY_TIMEOUT_DEFAULT_MS - 50 << REPLY_TIMEOUT_DEFAULT_MS + 1500;
}

void TestCalibrationDialog::measureWaitsForTheLastReply()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, address);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    makeSimulator(target(1000, 0));
    openPort();
    fillIn(1002.0, 3, SingleAuto);
    if (QTest::currentTestFailed())
        return;
    QElapsedTimer clock;
    qint64 startedMs = -1;
    connect(&dialog->calibrationRun(), &CalibrationRun::stageChanged, dialog, [&](Stage stage) {
        if (stage == Stage::Zeroing && startedMs < 0)
            startedMs = clock.elapsed();
    });
    QByteArray written = frame; // emptied by writeData()
    MainWindowTestAccess(*window).writeData(written);
    clock.start();
    child<QPushButton>("measureButton")->click();
    QCOMPARE(child<QLabel>("stepLabel")->text(), QStringLiteral("Waiting for the reply to the last command…"));
    QCOMPARE(stage(), Stage::Idle);
    QVERIFY(!child<QDoubleSpinBox>("referenceBox")->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(dialog->calibrationRun().isOver() || stage() == Stage::Proposed, 20000);
    QVERIFY2(stage() == Stage::Proposed, qPrintable(result()));
    QVERIFY2(startedMs >= minMs && startedMs <= maxMs, qPrintable(QString::number(startedMs)));
    QCOMPARE(dialog->calibrationRun().settings().address, address);
    QCOMPARE(sim->received(), frame + QByteArray(1, char(CMD_EXIT_CONTINUOUS)) + writeFrame(address, REG_OFFSET, 0)
                                  + writeFrame(address, REG_MEASURE, SingleAuto).repeated(3));
}

// Cancel while Measure waits: the run never starts, not even when the reply
// comes; Measure can be pressed again and then starts at once.
void TestCalibrationDialog::cancelWhileWaitingSendsNothing()
{
    makeSimulator(target(1000, 0, 1.0));
    openPort();
    window->findChild<QPushButton *>(QStringLiteral("btnConsoleClear"))->click();
    fillIn(1000.0, 2, SingleFast);
    if (QTest::currentTestFailed())
        return;
    QByteArray slow = writeFrame(0x00, REG_MEASURE, SingleSlow);
    const QString slowLine = consoleLine(slow);
    MainWindowTestAccess(*window).writeData(slow);
    child<QPushButton>("measureButton")->click();
    QCOMPARE(child<QLabel>("stepLabel")->text(), QStringLiteral("Waiting for the reply to the last command…"));
    QTest::mouseClick(child<QPushButton>("cancelButton"), Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    QCOMPARE(child<QLabel>("stepLabel")->text(), QStringLiteral("Cancelled."));
    QCOMPARE(child<QPushButton>("cancelButton")->text(), QStringLiteral("Close"));
    QVERIFY(child<QDoubleSpinBox>("referenceBox")->isEnabled());
    QVERIFY(child<QPushButton>("measureButton")->isEnabled());

    // The reading comes (800 ms on), and the run stays unstarted.
    QTRY_COMPARE_WITH_TIMEOUT(sim->sentDistances().size(), 1, 5000);
    QTRY_VERIFY(window->findChild<QLineEdit *>(QStringLiteral("ledDistance"))->text() == QLatin1String("1.000"));
    QCOMPARE(stage(), Stage::Idle);
    QCOMPARE(consoleSent(), QStringList{slowLine});

    child<QPushButton>("measureButton")->click();
    QCOMPARE(stage(), Stage::Zeroing);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->calibrationRun().isOver() || stage() == Stage::Proposed, 20000);
    QVERIFY2(stage() == Stage::Proposed, qPrintable(result()));
}

// A damaged reply to one of the calibration's requests is asked for again
// at once, not after the time-out (2100 ms for a fast reading): eight or
// more of them would take 16 s or more that way.
void TestCalibrationDialog::damagedRepliesAskedForAgainAtOnce()
{
    makeSimulator(damagingLine());
    openPort();
    QElapsedTimer clock;
    clock.start();
    measure(1001.0, 40, SingleFast);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(dialog->calibrationRun().isOver() || stage() == Stage::Proposed, 60000);
    QVERIFY2(stage() == Stage::Proposed, qPrintable(result()));
    QTest::mouseClick(child<QPushButton>("applyButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->calibrationRun().isOver(), 60000);
    QCOMPARE(stage(), Stage::Done);
    const qint64 ms = clock.elapsed();
    QCOMPARE(sim->offsetMm(), qint16(1));
    const quint64 damaged = sim->counters().corruptedReplies;
    QVERIFY2(damaged >= 8, qPrintable(QString::number(damaged)));
    QVERIFY(damagedReplies(*sim, REG_OFFSET) > 0);
    // Each damaged reply was asked for once more: the exit byte, SET OFFSET
    // 0, 40 readings, SET OFFSET +1, 40 readings and the repeats.
    QCOMPARE(sim->counters().requests, 1 + 1 + 40 + 1 + 40 + damaged);
    QVERIFY2(ms < qint64(damaged) * 2100 / 2,
             qPrintable(QStringLiteral("%1 ms for %2 damaged replies").arg(ms).arg(damaged)));
}

// ---- remembered ----------------------------------------------------------------------------

void TestCalibrationDialog::choicesRememberedForTheNextWindow()
{
    makeSimulator(target(1000, 0));
    openPort();
    openDialog();
    if (QTest::currentTestFailed())
        return;
    // First time: 1000.0 mm, 20 readings, single auto. References go as far
    // as ldm-ctl and the core take them.
    QCOMPARE(child<QDoubleSpinBox>("referenceBox")->value(), 1000.0);
    QCOMPARE(child<QDoubleSpinBox>("referenceBox")->maximum(), CALIBRATION_REFERENCE_MAX_MM);
    QCOMPARE(child<QSpinBox>("countBox")->value(), CALIBRATION_COUNT_DEFAULT);
    QCOMPARE(child<QComboBox>("modeBox")->currentData().toInt(), int(SingleAuto));
    QTest::mouseClick(child<QPushButton>("cancelButton"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());

    measure(998.5, 6, SingleSlow);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(dialog->calibrationRun().isOver() || stage() == Stage::Proposed, 20000);

    tearDown();
    showWindow();
    makeSimulator(target(1000, 0));
    openPort();
    openDialog();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(child<QDoubleSpinBox>("referenceBox")->value(), 998.5);
    QCOMPARE(child<QSpinBox>("countBox")->value(), 6);
    QCOMPARE(child<QComboBox>("modeBox")->currentData().toInt(), int(SingleSlow));
}

QTEST_MAIN(TestCalibrationDialog)
#include "tst_calibrationdialog.moc"
