// The window's recording to disk and the opening of a recording again,
// against the simulated module streaming at the line rate: every reading in
// the file once and in order, also when the window is killed (SIGKILL, the
// window in a child process); the status bar's count; a new series ends the
// recording; a full disk part-way said once, without a box; an export opened
// again shows the same statistics; a file cut short opens with a note; a bad
// file's box names its first bad line. (Ctrl+R and Ctrl+O from every field:
// tst_windowuse.)
#include "core/seriesreader.h"
#include "gui/mainwindow.h"
#include "gui/measurementwindow.h"
#include "gui/recordingcontrol.h"
#include "sim/modulesimulator.h"
#include "support/filesizelimit.h"
#include "support/windowfixture.h"
#include "support/windowtestaccess.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <csignal>

namespace {

RecordingControl *recordingOf(MainWindow *window)
{
    return window->findChild<RecordingControl *>();
}

QString consoleText(MainWindow *window)
{
    return window->findChild<QTextEdit *>(QStringLiteral("txtConsole"))
               ? window->findChild<QTextEdit *>(QStringLiteral("txtConsole"))->toPlainText()
               : QString();
}

// The distances of a file's rows, in order (a last line cut short left out).
QVector<qint32> distancesIn(const QByteArray &bytes)
{
    ldm::MeasurementSeries series;
    const ldm::SeriesReadResult result = ldm::readSeries(bytes, &series);
    if (!result.ok)
        qWarning("the file does not read: %s", qPrintable(result.message()));
    QVector<qint32> out;
    for (int i = 0; i < series.size(); ++i)
        if (!series.at(i).isStatus)
            out.append(series.at(i).distanceMm);
    return out;
}

// The window as a child process for the kill: shows it, opens the module's
// port, records to the file and starts continuous fast measuring, then runs
// until killed.
int runRecordingChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    useScratchSettings();
    // The port, the file, and whether to reconnect.
    const QStringList args = qEnvironmentVariable("LDM_RECORDING_CHILD").split(QLatin1Char('\n'));
    MainWindow window;
    window.setExtraPorts({args.value(0)});
    if (args.value(2) == QLatin1String("reconnect"))
        window.setReconnectEnabled(true);
    window.show();
    auto open = window.findChild<QPushButton *>(QStringLiteral("btnOpen"));
    auto ports = window.findChild<QComboBox *>(QStringLiteral("cboComPort"));
    ports->setCurrentIndex(ports->findText(args.value(0)));
    if (!open || ports->currentText() != args.value(0))
        return 3;
    QString error;
    if (!window.recordTo(args.value(1), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 4;
    }
    QTest::mouseClick(open, Qt::LeftButton);
    QTimer::singleShot(500, &window, [&window] {
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnFuncContinuousFast")), Qt::LeftButton);
    });
    return app.exec();
}

} // namespace

class TestRecording : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recordsEveryReadingOfTheSeries();
    void killedWindowLeavesEveryFlushedReading_data();
    void killedWindowLeavesEveryFlushedReading();
    void fullDiskPartWay();
    void openMeasurementsRoundTrip();
    void openMeasurementsRefusesABadFile();

private:
    void click(const char *name)
    {
        QTest::mouseClick(window->findChild<QPushButton *>(QLatin1String(name)), Qt::LeftButton);
    }
    // Distances 1000, 1001, ... 30999 mm, then again: reading i is
    // distanceOf(i), all within the module's range.
    static constexpr int CYCLE = 30000;
    static qint32 distanceOf(int i) { return 1000 + i % CYCLE; }
    void stream()
    {
        QVector<qint32> sequence;
        for (int i = 0; i < CYCLE; ++i)
            sequence.append(distanceOf(i));
        sim->setDistanceSequence(sequence, true);
    }
    QTemporaryDir dir;
};

void TestRecording::init()
{
    showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    ModuleSimulator::Options o = fastMeasuring();
    o.intervalFastMs = 0; // the line rate
    makeSimulator(o);
}

void TestRecording::cleanup()
{
    tearDown();
}

// Recording started part-way through a series: the readings it held, then
// each new one; the status bar counts them; a new series ends it and the
// console says so.
void TestRecording::recordsEveryReadingOfTheSeries()
{
    stream();
    openPort();
    click("btnFuncContinuousFast");
    QTRY_VERIFY(MainWindowTestAccess(*window).series().size() > 100);
    const QString path = dir.filePath(QStringLiteral("series.csv"));
    QString error;
    QVERIFY2(window->recordTo(path, &error), qPrintable(error));
    RecordingControl *recording = recordingOf(window);
    QVERIFY(recording->recordAction()->isChecked());
    QTest::qWait(2500);
    // The count, at most a second old.
    const QString shown = recording->statusField()->text();
    QVERIFY2(shown.startsWith(QStringLiteral("Recording to %1: ").arg(path)) && shown.endsWith(" readings"),
             qPrintable(shown));
    const quint64 count = shown.section(QLatin1Char(' '), -2, -2).toULongLong();
    QVERIFY(count > 100 && count <= recording->recordedReadings());

    // A new series (the port opened again) ends the recording.
    click("btnOpen");
    QTRY_VERIFY(!MainWindowTestAccess(*window).portOpened());
    const ldm::MeasurementSeries &series = MainWindowTestAccess(*window).series();
    QCOMPARE(quint64(series.total()), recording->recordedReadings());
    QCOMPARE(quint64(series.size()), series.total());
    // The file's readings, every field, are the series'.
    QList<ldm::Reading> expected;
    for (int i = 0; i < series.size(); ++i)
        expected.append(series.at(i));
    click("btnOpen");
    QVERIFY(MainWindowTestAccess(*window).portOpened());
    QVERIFY(!recording->isRecording());
    QVERIFY(!recording->recordAction()->isChecked());
    QVERIFY2(consoleText(window).contains(QStringLiteral("A new series began.")), qPrintable(consoleText(window)));
    QVERIFY(consoleText(window).contains(
        QStringLiteral("Recording to %1 ended: %2 readings").arg(path).arg(expected.size())));
    ldm::MeasurementSeries read;
    const ldm::SeriesReadResult result = ldm::readSeries(fileBytes(path), &read);
    QVERIFY2(result.ok, qPrintable(result.message()));
    QVERIFY(!result.lastLineCut);
    QCOMPARE(read.size(), expected.size());
    for (int i = 0; i < read.size(); ++i) {
        const ldm::Reading &a = read.at(i);
        const ldm::Reading &b = expected.at(i);
        QVERIFY2(a.elapsedMs == b.elapsedMs && a.wallMs == b.wallMs && a.isStatus == b.isStatus
                     && a.distanceMm == b.distanceMm && a.quality == b.quality && a.status == b.status,
                 qPrintable(QString::number(i)));
    }
}

void TestRecording::killedWindowLeavesEveryFlushedReading_data()
{
    QTest::addColumn<bool>("reconnects");
    QTest::newRow("streaming") << false;
    QTest::newRow("through unplug and replug cycles") << true;
}

// The window killed while it streams with recording on: every reading the
// module sent up to a second before the kill is in the file, once and in
// order; every line is whole but at most the last. Also when the module was
// unplugged and plugged back in (Reconnect automatically) on the way.
void TestRecording::killedWindowLeavesEveryFlushedReading()
{
    QFETCH(bool, reconnects);
    // A reading every 5 ms, faster than the line's 147 a second: back to
    // back on the pseudo-terminal, a loaded machine's window can fall more
    // than a second behind what was sent, which no serial line would do.
    ModuleSimulator::Options o = fastMeasuring();
    o.timeScale = 1.0;
    o.intervalFastMs = 5;
    if (reconnects) {
        o.hangupAfter = 150;
        o.replugAfterMs = 300;
        o.replugs = 3;
        o.link = dir.filePath(QStringLiteral("module-link"));
    }
    makeSimulator(o);
    if (QTest::currentTestFailed())
        return;
    QString port = sim->slavePath();
    if (reconnects) {
        QString error;
        QVERIFY2(sim->makeLink(&error), qPrintable(error));
        port = o.link;
    }
    stream();
    const QString path = dir.filePath(QStringLiteral("killed-%1.csv").arg(reconnects));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LDM_RECORDING_CHILD"), port + QLatin1Char('\n') + path + QLatin1Char('\n')
                   + (reconnects ? QStringLiteral("reconnect") : QString()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted(10000));
    // Streaming, for a few seconds, in the child.
    QTRY_VERIFY_WITH_TIMEOUT(sim->isContinuous(), 20000);
    const auto sentDistances = [this] {
        int n = 0;
        for (const ModuleSimulator::SentRecord &r : sim->sentRecords())
            n += r.kind == ModuleSimulator::SentRecord::Reply && r.hasDistance ? 1 : 0;
        return n;
    };
    if (reconnects)
        QTRY_VERIFY_WITH_TIMEOUT(sim->replugCount() == 3 && sim->isContinuous(), 30000);
    QTest::qWait(3000);
    const int sentBefore = sentDistances();
    QTest::qWait(1000);
    QVERIFY(child.state() == QProcess::Running);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const int sentAtKill = sentDistances();

    const QByteArray bytes = fileBytes(path);
    const QVector<qint32> got = distancesIn(bytes);
    QVERIFY2(got.size() >= sentBefore && got.size() <= sentAtKill,
             qPrintable(QStringLiteral("%1 in the file, %2 sent a second before the kill, %3 at it")
                            .arg(got.size())
                            .arg(sentBefore)
                            .arg(sentAtKill)));
    QVERIFY(sentBefore > 100);
    for (int i = 0; i < got.size(); ++i)
        QCOMPARE(got[i], distanceOf(i));
}

// The disk full part-way: said once in the status bar and the console, no
// box, the recording stopped, the file whole lines up to the failure; the
// window goes on measuring.
void TestRecording::fullDiskPartWay()
{
    stream();
    const QString path = dir.filePath(QStringLiteral("full.csv"));
    BoxCatcher boxes;
    openPort();
    QString error;
    QVERIFY2(window->recordTo(path, &error), qPrintable(error));
    {
        FileSizeLimit limited(30000);
        QVERIFY(limited.isApplied());
        click("btnFuncContinuousFast");
        RecordingControl *recording = recordingOf(window);
        const QString said = QStringLiteral("Recording to %1 stopped: %2").arg(path, FileSizeLimit::reason());
        QTRY_COMPARE_WITH_TIMEOUT(recording->statusField()->text(), said, 10000);
        QVERIFY(!recording->isRecording());
        QVERIFY(!recording->recordAction()->isChecked());
        const int before = MainWindowTestAccess(*window).series().size();
        QTest::qWait(1500);
        QVERIFY(MainWindowTestAccess(*window).series().size() > before);
        QCOMPARE(consoleText(window).count(said), 1);
        QCOMPARE(recording->statusField()->text(), said);
    }
    QCOMPARE(boxes.seen.size(), 0);
    const QByteArray bytes = fileBytes(path);
    QVERIFY(bytes.size() > 15000 && bytes.size() <= 30000);
    QVERIFY(bytes.endsWith("\r\n"));
    const QVector<qint32> got = distancesIn(bytes);
    for (int i = 0; i < got.size(); ++i)
        QCOMPARE(got[i], distanceOf(i));
}

// An export opened again: a window of its own titled with the file's name,
// the same statistics shown to the last digit; cut short, it opens with a note.
void TestRecording::openMeasurementsRoundTrip()
{
    stream();
    openPort();
    click("btnFuncContinuousFast");
    QTRY_VERIFY(MainWindowTestAccess(*window).series().size() > 500);
    click("btnFuncExitContinuous");
    QTest::qWait(300);
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    QVERIFY(MainWindowTestAccess(*window).exportMeasurementsTo(path));
    MainWindowTestAccess(*window).showMeasurementWindow();
    MeasurementWindow *live = MainWindowTestAccess(*window).measurementWindow();
    live->refresh();

    MeasurementWindow *opened = recordingOf(window)->openMeasurements(path, true);
    QVERIFY(opened);
    QCOMPARE(opened->windowTitle(), QStringLiteral("export.csv"));
    QVERIFY(opened != live);
    opened->setLastCount(live->lastCount());
    opened->refresh();
    const QList<QLabel *> figures = live->findChildren<QLabel *>(QRegularExpression(QStringLiteral("^stat\\w+_(whole|last)$")));
    QVERIFY(figures.size() > 10);
    for (QLabel *figure : figures) {
        QLabel *same = opened->findChild<QLabel *>(figure->objectName());
        QVERIFY(same);
        QCOMPARE(same->text(), figure->text());
    }
    QVERIFY(!opened->findChild<QLabel *>(QStringLiteral("lblFileNote")));
    opened->close();

    // Cut short, as by a crash.
    const QByteArray bytes = fileBytes(path);
    const QString cutPath = dir.filePath(QStringLiteral("cut.csv"));
    QFile cut(cutPath);
    QVERIFY(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() - 7));
    cut.close();
    MeasurementWindow *cutWindow = recordingOf(window)->openMeasurements(cutPath, true);
    QVERIFY(cutWindow);
    QLabel *note = cutWindow->findChild<QLabel *>(QStringLiteral("lblFileNote"));
    QVERIFY(note);
    QCOMPARE(note->text(), QStringLiteral("Line %1 was cut short (the recording was interrupted) and is skipped.")
                               .arg(bytes.count('\n')));
    cutWindow->close();
}

void TestRecording::openMeasurementsRefusesABadFile()
{
    const QString path = dir.filePath(QStringLiteral("bad.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n"
               "2026-12-16T09:05:03.042+01:00,0.000,1.000,100,0x0000,\r\n"
               "2026-12-16T09:05:03.042+01:00,0.010,1.000,-3,0x0000,\r\n");
    file.close();
    BoxCatcher boxes;
    QVERIFY(!recordingOf(window)->openMeasurements(path, true));
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Open measurements"));
    QCOMPARE(boxes.seen[0].text, QStringLiteral("Cannot open bad.csv: Line 3: signal_quality: \"-3\" is not a whole "
                                                "number from 0 to 65535"));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("LDM_RECORDING_CHILD"))
        return runRecordingChild(argc, argv);
    QApplication app(argc, argv);
    TestRecording test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recording.moc"
