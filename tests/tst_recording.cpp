// The window's recording to disk and the opening of a recording again,
// against the simulated module streaming at the line rate: every reading in
// the file once and in order, also when the window is killed (SIGKILL, the
// window in a child process); the status bar's count; a new series ends the
// recording; a full disk part-way said once, without a box, and the readings
// not thrown away without asking; ldm-bench itself past a file size limit
// goes on; an export opened again shows the same statistics; a file cut
// short opens with a note; a bad file's box names its first bad line;
// windows opened on files take a place of their own and go before the main
// window (a signal with them open ends the process cleanly); what is changed
// in a window on a file changes nothing in the live window's settings nor in
// a running recording, and such a window shows the file's own verdicts; a
// file of several recordings opens as one series whose time runs forward. A
// second start onto the same file goes on after the last reading written,
// onto another writes them all; --record records every series; the Record
// dialog appends to recordings only; the window killed and started again on
// the same file leaves a file that reads; a stalled disk does not hold up
// the end of the program. (Ctrl+R and Ctrl+O from every field: tst_windowuse.)
#include "core/seriesreader.h"
#include "gui/mainwindow.h"
#include "gui/measurementsettings.h"
#include "gui/measurementwindow.h"
#include "gui/recordingcontrol.h"
#include "gui/serieschart.h"
#include "sim/modulesimulator.h"
#include "support/filesizelimit.h"
#include "support/seriestestdata.h"
#include "support/windowfixture.h"
#include "support/windowtestaccess.h"
#include "support/stalledpipe.h"

#include <QApplication>
#include <QComboBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// As ldm-bench's main() does, in a child process: the main window on the
// stack, `n` windows opened on `file`, "ready" on stdout, then the window
// closed by a signal and the exit status 128 + its number.
int runFileWindowsChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    useScratchSettings();
    // How many windows, and the file.
    const QStringList args = qEnvironmentVariable("LDM_FILE_WINDOWS_CHILD").split(QLatin1Char('\n'));
    MainWindow window;
    window.show();
    for (int i = 0; i < args.value(0).toInt(); ++i) {
        if (!recordingOf(&window)->openMeasurements(args.value(1), true))
            return 3;
    }
    int endedBy = 0;
    if (!window.closeOnSignals([&endedBy](int signo) {
            endedBy = signo;
            QCoreApplication::quit();
        }))
        return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    const int rc = app.exec();
    return endedBy ? 128 + endedBy : rc;
}

// Whether process `pid` holds `path` open (Linux: its /proc/PID/fd links).
bool holdsOpen(qint64 pid, const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QFileInfoList fds = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryInfoList(QDir::AllEntries | QDir::System);
    return std::any_of(fds.begin(), fds.end(), [&](const QFileInfo &fd) { return fd.symLinkTarget() == target; });
}

// A short recording, as an export writes it: distances 1000, 1001, ... mm,
// 10 ms apart, judged against `limits` when given.
bool writeRecording(const QString &path, int readings, const ldm::ToleranceLimits *limits = nullptr)
{
    ldm::MeasurementSeries series;
    for (int i = 0; i < readings; ++i) {
        ldm::Reading reading;
        reading.elapsedMs = 10 * i;
        reading.wallMs = 1781600000000 + 10 * i;
        reading.distanceMm = 1000 + i;
        reading.quality = 300;
        series.append(reading);
    }
    QString error;
    if (!ldm::exportCsv(path, series, &error, limits))
        qWarning("cannot write %s: %s", qPrintable(path), qPrintable(error));
    return error.isEmpty();
}

// The readings of a file, in order, each with its elapsed time as the file
// has it (a file of several recordings reads with later ones moved on);
// every field compared by sameReadings().
QList<ldm::Reading> readingsIn(const QString &path, ldm::SeriesReadResult *result = nullptr)
{
    ldm::MeasurementSeries series;
    const ldm::SeriesReadResult read = ldm::readSeriesFile(path, &series);
    if (result)
        *result = read;
    if (!read.ok)
        qWarning("%s does not read: %s", qPrintable(path), qPrintable(read.message()));
    QList<ldm::Reading> out;
    for (int i = 0; i < series.size(); ++i) {
        ldm::Reading r = series.at(i);
        r.elapsedMs = series.fileElapsedMs(i);
        out.append(r);
    }
    return out;
}

QList<ldm::Reading> readingsOf(const ldm::MeasurementSeries &series)
{
    QList<ldm::Reading> out;
    for (int i = 0; i < series.size(); ++i)
        out.append(series.at(i));
    return out;
}

bool sameReadings(const QList<ldm::Reading> &a, const QList<ldm::Reading> &b)
{
    if (a.size() != b.size()) {
        qWarning("%lld readings, %lld expected", qint64(a.size()), qint64(b.size()));
        return false;
    }
    for (int i = 0; i < a.size(); ++i) {
        const ldm::Reading &x = a.at(i);
        const ldm::Reading &y = b.at(i);
        if (!(x.elapsedMs == y.elapsedMs && x.wallMs == y.wallMs && x.isStatus == y.isStatus
              && x.distanceMm == y.distanceMm && x.quality == y.quality && x.status == y.status)) {
            qWarning("reading %d differs", i);
            return false;
        }
    }
    return true;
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
    void fileSizeLimitOnTheProgram();
    void openMeasurementsRoundTrip();
    void openMeasurementsRefusesABadFile();
    void fileWindowsTakeAPlaceOfTheirOwn();
    void fileWindowChangesNothingLive_data();
    void fileWindowChangesNothingLive();
    void fileWindowShowsTheFileVerdicts_data();
    void fileWindowShowsTheFileVerdicts();
    void severalRecordingsOpenAsOneSeries();
    void signalWithFileWindowsOpen_data();
    void signalWithFileWindowsOpen();
    void secondStartGoesOnAfterTheLastReadingWritten_data();
    void secondStartGoesOnAfterTheLastReadingWritten();
    void recordedRunRecordsEverySeries();
    void recordDialogAppendsToRecordingsOnly();
    void killedAndStartedAgainOnTheSameFile();
    void stalledDiskDoesNotHoldUpTheEnd();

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
    // As File > Record starts it (--record's goes on with the next series).
    RecordingControl *recording = recordingOf(window);
    QVERIFY2(recording->startRecording(path, &error), qPrintable(error));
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
// window goes on measuring, and Quit asks before it throws away readings
// the file may lack.
void TestRecording::fullDiskPartWay()
{
    stream();
    const QString path = dir.filePath(QStringLiteral("full.csv"));
    // No box until Quit's question, answered No.
    BoxCatcher boxes(QMessageBox::No);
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

    // Every reading of the series counts as never exported again.
    click("btnFuncExitContinuous");
    QTRY_VERIFY(!sim->isContinuous());
    QTest::qWait(300);
    const ldm::MeasurementSeries &series = MainWindowTestAccess(*window).series();
    QVERIFY(quint64(got.size()) < series.total());
    QCOMPARE(series.unexported(), series.total());
    window->findChild<QAction *>(QStringLiteral("actionQuit"))->trigger();
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Question);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Quit"));
    QCOMPARE(boxes.seen[0].text,
             QStringLiteral("%1 readings were never exported. Quit and throw them away?").arg(series.total()));
    QVERIFY(window->isVisible());
}

// ldm-bench itself with a file size limit (`ulimit -f`) its recording has
// reached: the write fails as on a full disk, and the program does not die
// of SIGXFSZ; what the file held stays, and a signal ends the run with
// 128 + its number.
void TestRecording::fileSizeLimitOnTheProgram()
{
    const QString program = qEnvironmentVariable("LDM_BENCH_BIN");
    QVERIFY2(QFileInfo(program).isExecutable(), "LDM_BENCH_BIN names the ldm-bench program");
    // An earlier recording of exactly 4096 bytes (the limit: 8 blocks of
    // 512): the header the run appends first is over it.
    const QString path = dir.filePath(QStringLiteral("limited.csv"));
    QVERIFY(writeRecording(path, 200));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::ReadWrite));
    QVERIFY(earlier.size() > 4096);
    QVERIFY(earlier.resize(4096));
    earlier.close();
    const QByteArray before = fileBytes(path);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Its settings in a folder of its own.
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -f 8 && exec \"$0\" \"$@\""),
                                            program, QStringLiteral("--record"), path});
    QVERIFY(child.waitForStarted(10000));
    // The recording is open once the window is there; the header goes to the
    // system within a second of that.
    const auto ended = [&child] {
        return QStringLiteral("ended: %1 %2")
            .arg(child.exitStatus() == QProcess::CrashExit ? QStringLiteral("by a signal") : QStringLiteral("exit status"))
            .arg(child.exitCode());
    };
    QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(child.processId(), path) || child.state() != QProcess::Running, 30000);
    QVERIFY2(child.state() == QProcess::Running, qPrintable(ended()));
    QTest::qWait(2500);
    QVERIFY2(child.state() == QProcess::Running, qPrintable(ended()));
    QCOMPARE(::kill(pid_t(child.processId()), SIGTERM), 0);
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 128 + SIGTERM);
    QCOMPARE(fileBytes(path), before);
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

// Windows on files keep none of the live window's place: each goes beside
// the main window, a step down from every measurement window shown there,
// and the place the live window keeps stays as it was.
void TestRecording::fileWindowsTakeAPlaceOfTheirOwn()
{
    const QString path = dir.filePath(QStringLiteral("small.csv"));
    QVERIFY(writeRecording(path, 50));
    MainWindowTestAccess access(*window);
    // The live window's place is in the settings.
    access.showMeasurementWindow();
    MeasurementWindow *live = access.measurementWindow();
    QVERIFY(QTest::qWaitForWindowExposed(live));
    live->resize(1000, 620);
    live->move(30, 40);
    QTRY_COMPARE(live->size(), QSize(1000, 620));
    live->hide();
    QVERIFY(!access.measurementSettings()->geometry().isEmpty());

    const QRect available = window->screen()->availableGeometry();
    const QSize decoration = window->frameGeometry().size() - window->size();
    const auto expected = [&](const QWidget *view, int steps) {
        const QRect beside = MeasurementWindow::placedBeside(window->frameGeometry(), view->size() + decoration, available);
        return MeasurementWindow::cascaded(beside, steps, available).topLeft();
    };
    RecordingControl *recording = recordingOf(window);
    MeasurementWindow *first = recording->openMeasurements(path, true);
    QVERIFY(first && first->isFileView());
    QVERIFY(QTest::qWaitForWindowExposed(first));
    QCOMPARE(first->size(), QSize(960, 560));
    QCOMPARE(first->frameGeometry().topLeft(), expected(first, 0));
    // With the live window and the first shown, two steps down.
    access.showMeasurementWindow();
    QVERIFY(QTest::qWaitForWindowExposed(live));
    MeasurementWindow *second = recording->openMeasurements(path, true);
    QVERIFY(second && second != first);
    QVERIFY(QTest::qWaitForWindowExposed(second));
    QCOMPARE(second->frameGeometry().topLeft(), expected(second, 2));
    QCOMPARE(recording->fileWindows(), (QList<MeasurementWindow *>{first, second}));
    live->hide();
    const QByteArray kept = access.measurementSettings()->geometry();

    // Moved and closed, they leave the live window's place alone.
    first->move(200, 100);
    QTRY_COMPARE(first->pos(), QPoint(200, 100));
    first->close();
    QTRY_COMPARE(recording->fileWindows(), QList<MeasurementWindow *>{second});
    second->hide();
    QCOMPARE(access.measurementSettings()->geometry(), kept);
}

void TestRecording::fileWindowChangesNothingLive_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("limits") << "limits";
    QTest::newRow("last N") << "last N";
    QTest::newRow("histogram of the whole series") << "histogram";
    QTest::newRow("tab") << "tab";
    QTest::newRow("place") << "place";
}

// A window on a file starts with no limits and the live window's N, taken
// once; what is changed in it leaves the live window's settings (in memory
// and in the user's settings) and the recording running meanwhile (its
// limits column) as they were.
void TestRecording::fileWindowChangesNothingLive()
{
    QFETCH(QString, change);
    MainWindowTestAccess access(*window);
    MeasurementSettings *liveSettings = access.measurementSettings();
    // The limits are remembered: the tests after this one record without.
    const auto noLimitsAfter = qScopeGuard([liveSettings] { liveSettings->setLimits(ldm::ToleranceLimits()); });
    const ldm::ToleranceLimits recorded = limitsOf(QStringLiteral("..5000"));
    liveSettings->setLimits(recorded);
    liveSettings->setLastCount(50);
    access.showMeasurementWindow();
    MeasurementWindow *live = access.measurementWindow();
    QVERIFY(QTest::qWaitForWindowExposed(live));
    live->hide();

    stream();
    openPort();
    click("btnFuncContinuousFast");
    QTRY_VERIFY(access.series().size() > 100);
    const QString recording = dir.filePath(QStringLiteral("tonight-%1.csv").arg(change).replace(QLatin1Char(' '), QLatin1Char('-')));
    QFile::remove(recording);
    QString error;
    QVERIFY2(window->recordTo(recording, &error), qPrintable(error));

    const QString path = dir.filePath(QStringLiteral("yesterday.csv"));
    QVERIFY(writeRecording(path, 50));
    MeasurementWindow *opened = recordingOf(window)->openMeasurements(path, true);
    QVERIFY(opened);
    QVERIFY(opened->settings() != liveSettings);
    QVERIFY(!opened->limits().isSet());
    QCOMPARE(opened->findChild<QLabel *>(QStringLiteral("lblLimits"))->text(), QStringLiteral("Limits: none"));
    QCOMPARE(opened->lastCount(), 50);
    // N is taken once: a later change in the live window is not followed.
    liveSettings->setLastCount(60);
    QCOMPARE(opened->lastCount(), 50);

    const auto stored = [] {
        QSettings settings;
        QVariantMap values;
        for (const QString &key : settings.allKeys())
            values.insert(key, settings.value(key));
        return values;
    };
    const QVariantMap before = stored();
    const int tab = liveSettings->tab();
    const bool histogramOfWhole = liveSettings->histogramOfWholeSeries();
    const QByteArray place = liveSettings->geometry();
    QVERIFY(!place.isEmpty());

    if (change == QLatin1String("limits")) {
        opened->setLimits(limitsOf(QStringLiteral("20000..")));
        QVERIFY(opened->limits() == limitsOf(QStringLiteral("20000..")));
    } else if (change == QLatin1String("last N")) {
        opened->findChild<QSpinBox *>(QStringLiteral("spinLastCount"))->setValue(7);
        QCOMPARE(opened->lastCount(), 7);
    } else if (change == QLatin1String("histogram")) {
        auto combo = opened->findChild<QComboBox *>(QStringLiteral("cboHistogramOf"));
        combo->setCurrentIndex(1 - combo->currentIndex());
        QCOMPARE(opened->histogramOfWholeSeries(), !histogramOfWhole);
    } else if (change == QLatin1String("tab")) {
        auto tabs = opened->findChild<QTabWidget *>(QStringLiteral("tabsPlot"));
        tabs->setCurrentIndex(1 - tabs->currentIndex());
        QCOMPARE(opened->settings()->tab(), tabs->currentIndex());
    } else {
        QVERIFY(QTest::qWaitForWindowExposed(opened));
        opened->resize(1000, 620);
        opened->move(150, 90);
        QTRY_COMPARE(opened->size(), QSize(1000, 620));
    }
    opened->hide();
    // Readings recorded after the change.
    const quint64 at = access.series().total();
    QTRY_VERIFY(access.series().total() > at + 2000);
    recordingOf(window)->stopRecording();
    click("btnFuncExitContinuous");

    QVERIFY(liveSettings->limits() == recorded);
    QCOMPARE(liveSettings->lastCount(), 60);
    QCOMPARE(liveSettings->tab(), tab);
    QCOMPARE(liveSettings->histogramOfWholeSeries(), histogramOfWhole);
    QCOMPARE(liveSettings->geometry(), place);
    QCOMPARE(stored(), before);
    QVERIFY(live->limits() == recorded);
    QCOMPARE(live->lastCount(), 60);

    // Every row of the recording judged against the live window's limits.
    const QList<QByteArray> lines = fileBytes(recording).split('\n');
    QVERIFY(lines.first().startsWith("time,elapsed_s,distance_m,signal_quality,status_code,status_text,limits"));
    int judged = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].trimmed().split(',');
        if (fields.size() < 7 || fields[2].isEmpty())
            continue;
        const double metres = fields[2].toDouble();
        QCOMPARE(fields[6], QByteArray(metres <= 5.0 ? "in" : "out"));
        ++judged;
    }
    QVERIFY2(judged > 2000, qPrintable(QString::number(judged)));
}

void TestRecording::fileWindowShowsTheFileVerdicts_data()
{
    QTest::addColumn<QString>("recordedLimits"); // of the file's limits column; empty: none
    QTest::addColumn<QString>("windowLimits");   // set in the file's window
    QTest::addColumn<QString>("verdicts");       // the file's, as shown; empty: not shown
    QTest::addColumn<QString>("outside");        // of the window's limits

    // Distances 1000 to 1049 mm.
    QTest::newRow("no limits column: no verdicts") << QString() << QString() << QString() << QStringLiteral("–");
    QTest::newRow("limits column, none in the window")
        << QStringLiteral("..1019") << QString()
        << QStringLiteral("The file's limits column: outside when recorded: 30 of 50 distances judged (60.0 %)")
        << QStringLiteral("–");
    QTest::newRow("limits column beside the window's own")
        << QStringLiteral("..1019") << QStringLiteral("1040..")
        << QStringLiteral("The file's limits column: outside when recorded: 30 of 50 distances judged (60.0 %)")
        << QStringLiteral("40 (80.0 %)");
    QTest::newRow("all inside when recorded") << QStringLiteral("900..1100") << QStringLiteral("..1000")
                                              << QStringLiteral("The file's limits column: outside when recorded: 0 "
                                                                "of 50 distances judged (0.0 %)")
                                              << QStringLiteral("49 (98.0 %)");
}

// The file's limits column is shown as it was recorded, beside the figures
// of the limits set in the window, which the live window's do not touch.
void TestRecording::fileWindowShowsTheFileVerdicts()
{
    QFETCH(QString, recordedLimits);
    QFETCH(QString, windowLimits);
    QFETCH(QString, verdicts);
    QFETCH(QString, outside);
    // Limits in the live window, which the file's window does not take.
    MeasurementSettings *liveSettings = MainWindowTestAccess(*window).measurementSettings();
    const auto noLimitsAfter = qScopeGuard([liveSettings] { liveSettings->setLimits(ldm::ToleranceLimits()); });
    liveSettings->setLimits(limitsOf(QStringLiteral("1010..1020")));
    const QString path = dir.filePath(QStringLiteral("judged.csv"));
    const ldm::ToleranceLimits fileLimits = limitsOf(recordedLimits);
    QVERIFY(writeRecording(path, 50, recordedLimits.isEmpty() ? nullptr : &fileLimits));
    MeasurementWindow *opened = recordingOf(window)->openMeasurements(path, true);
    QVERIFY(opened);
    if (!windowLimits.isEmpty())
        opened->setLimits(limitsOf(windowLimits));
    opened->refresh();
    QLabel *shown = opened->findChild<QLabel *>(QStringLiteral("lblFileVerdicts"));
    QVERIFY(shown);
    QCOMPARE(shown->isHidden(), verdicts.isEmpty());
    if (!verdicts.isEmpty())
        QCOMPARE(shown->text(), verdicts);
    QCOMPARE(opened->findChild<QLabel *>(QStringLiteral("statOutside_whole"))->text(), outside);
    opened->close();
}

// A file that several recordings were appended to, each with its elapsed
// time from 0: one series, a break before each later recording, its time
// running forward by the clock's gap; readings/s leaves the gaps out.
void TestRecording::severalRecordingsOpenAsOneSeries()
{
    const QString path = dir.filePath(QStringLiteral("nights.csv"));
    const QString part = dir.filePath(QStringLiteral("night.csv"));
    QByteArray bytes;
    for (int night = 0; night < 3; ++night) {
        // 50 readings 10 ms apart from 0 s; each later one 1 s after the last.
        ldm::MeasurementSeries series;
        for (int i = 0; i < 50; ++i) {
            ldm::Reading reading;
            reading.elapsedMs = 10 * i;
            reading.wallMs = 1781600000000 + night * 1490 + 10 * i;
            reading.distanceMm = 1000 + i;
            reading.quality = 300;
            series.append(reading);
        }
        QString error;
        QVERIFY2(ldm::exportCsv(part, series, &error), qPrintable(error));
        bytes += fileBytes(part);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    MeasurementWindow *opened = recordingOf(window)->openMeasurements(path, true);
    QVERIFY(opened);
    opened->refresh();
    QCOMPARE(opened->findChild<QLabel *>(QStringLiteral("statReadings_whole"))->text(), QStringLiteral("150"));
    // 147 gaps of 10 ms, the two across the restarts left out.
    QCOMPARE(opened->findChild<QLabel *>(QStringLiteral("statRate_whole"))->text(), QStringLiteral("100.0"));
    // The chart's line in three pieces, its time axis from the first reading
    // to the last (3.47 s, the third night 1 s after the second ended at 1.98 s).
    SeriesChart *chart = opened->chart();
    QCOMPARE(chart->breakMarks(), 2);
    QCOMPARE(chart->distanceSegments(), 3);
    QCOMPARE(chart->distancePoints(), 150);
    QVERIFY2(chart->timeRange().x() <= 0.0 && chart->timeRange().y() >= 3.47 && chart->timeRange().y() < 5.0,
             qPrintable(QStringLiteral("%1 to %2").arg(chart->timeRange().x()).arg(chart->timeRange().y())));
    opened->close();
}

void TestRecording::signalWithFileWindowsOpen_data()
{
    QTest::addColumn<int>("windows");
    QTest::addColumn<int>("signo");
    QTest::newRow("one file window, SIGTERM") << 1 << int(SIGTERM);
    QTest::newRow("two file windows, SIGTERM") << 2 << int(SIGTERM);
    QTest::newRow("two file windows, SIGINT") << 2 << int(SIGINT);
    QTest::newRow("two file windows, SIGHUP") << 2 << int(SIGHUP);
}

// A signal with windows on files open closes the main window as it does
// without them, and the windows go before what they read: the process ends
// with 128 + the signal's number, no fault (with freed memory filled in, as
// MALLOC_PERTURB_ does, or under the address sanitizer).
void TestRecording::signalWithFileWindowsOpen()
{
    QFETCH(int, windows);
    QFETCH(int, signo);
    const QString path = dir.filePath(QStringLiteral("small.csv"));
    QVERIFY(writeRecording(path, 50));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LDM_FILE_WINDOWS_CHILD"), QString::number(windows) + QLatin1Char('\n') + path);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("165"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 30000);
    QCOMPARE(child.readLine(), QByteArray("ready\n"));
    QCOMPARE(::kill(pid_t(child.processId()), signo), 0);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 128 + signo);
}

void TestRecording::secondStartGoesOnAfterTheLastReadingWritten_data()
{
    QTest::addColumn<bool>("sameFile");
    QTest::addColumn<bool>("failedFirst");
    QTest::newRow("onto the same file") << true << false;
    QTest::newRow("onto the same file, after a failed write") << true << true;
    QTest::newRow("onto another file") << false << false;
}

// Recording stopped (or failed on a full disk) and started again in one
// series: onto the same file it goes on after the last reading the file
// took, so the file holds every reading of the series once, under one
// header; onto another file that file gets every reading the series holds.
void TestRecording::secondStartGoesOnAfterTheLastReadingWritten()
{
    QFETCH(bool, sameFile);
    QFETCH(bool, failedFirst);
    stream();
    openPort();
    click("btnFuncContinuousFast");
    RecordingControl *recording = recordingOf(window);
    const ldm::MeasurementSeries &series = MainWindowTestAccess(*window).series();
    QTRY_VERIFY(series.size() > 100);
    const QString first = dir.filePath(QStringLiteral("again-%1-%2.csv").arg(sameFile).arg(failedFirst));
    const QString second = sameFile ? first : dir.filePath(QStringLiteral("other.csv"));
    QString error;
    if (failedFirst) {
        // The disk full part-way: the recording stops on its own.
        FileSizeLimit limited(20000);
        QVERIFY(limited.isApplied());
        QVERIFY2(recording->startRecording(first, &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(!recording->isRecording(), 10000);
    } else {
        QVERIFY2(recording->startRecording(first, &error), qPrintable(error));
        QTest::qWait(1500);
        recording->stopRecording();
    }
    const QList<ldm::Reading> firstReadings = readingsIn(first);
    QVERIFY(firstReadings.size() > 100);
    // Readings come while it is stopped, then it is started again.
    QTest::qWait(700);
    QVERIFY2(recording->startRecording(second, &error), qPrintable(error));
    QTest::qWait(1500);
    click("btnFuncExitContinuous");
    QTRY_VERIFY(!sim->isContinuous());
    QTest::qWait(300);
    recording->stopRecording();
    QCOMPARE(quint64(series.size()), series.total());

    const QByteArray header = "time,elapsed_s,distance_m,signal_quality,status_code,status_text\r";
    QCOMPARE(fileBytes(second).split('\n').count(header), 1);
    QVERIFY(sameReadings(readingsIn(second), readingsOf(series)));
    if (!sameFile)
        QVERIFY(sameReadings(readingsIn(first), firstReadings));
    // Every reading saved: nothing to ask about.
    QCOMPARE(series.unexported(), quint64(0));
}

// A run started with --record records the whole run: Close then Open (a new
// series) goes on in the same file as a new recording (its header, its
// elapsed time from 0), said in the console.
void TestRecording::recordedRunRecordsEverySeries()
{
    stream();
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    QString error;
    QVERIFY2(window->recordTo(path, &error), qPrintable(error));
    RecordingControl *recording = recordingOf(window);
    QList<QList<ldm::Reading>> recorded;
    for (int series = 0; series < 3; ++series) {
        if (series > 0) {
            click("btnOpen"); // Close
            QTRY_VERIFY(!MainWindowTestAccess(*window).portOpened());
        }
        openPort();
        QVERIFY(recording->isRecording());
        if (series > 0) {
            // Said as the new series begins (the console keeps its latest lines).
            const QString stamp = QStringLiteral("\\[[0-9:]+\\] ");
            const QRegularExpression said(
                QRegularExpression::escape(QStringLiteral("A new series began.\n")) + stamp
                + QRegularExpression::escape(
                    QStringLiteral("Recording to %1 ended: %2 readings\n").arg(path).arg(recorded.last().size()))
                + stamp + QRegularExpression::escape(QStringLiteral("Recording the new series to %1\n").arg(path)));
            QVERIFY2(said.match(consoleText(window)).hasMatch(), qPrintable(consoleText(window)));
        }
        click("btnFuncContinuousFast");
        QTRY_VERIFY(MainWindowTestAccess(*window).series().size() > 200);
        click("btnFuncExitContinuous");
        QTRY_VERIFY(!sim->isContinuous());
        QTest::qWait(300);
        recorded.append(readingsOf(MainWindowTestAccess(*window).series()));
    }
    recording->stopRecording();

    const QByteArray header = "time,elapsed_s,distance_m,signal_quality,status_code,status_text\r";
    const QList<QByteArray> lines = fileBytes(path).split('\n');
    QCOMPARE(lines.count(header), 3);
    QCOMPARE(lines.indexOf(header, 1), 1 + recorded[0].size());
    QList<ldm::Reading> all;
    for (const QList<ldm::Reading> &one : recorded) {
        QVERIFY(one.first().elapsedMs < 1000);
        all += one;
    }
    QVERIFY(sameReadings(readingsIn(path), all));
}

// File > Record: its dialog says that an existing recording is appended to;
// a file of another kind is refused with a box and left as it was.
void TestRecording::recordDialogAppendsToRecordingsOnly()
{
    const QString other = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(other);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("shopping list\nmilk\n");
    file.close();
    const QString earlier = dir.filePath(QStringLiteral("earlier.csv"));
    QVERIFY(writeRecording(earlier, 20));
    RecordingControl *recording = recordingOf(window);

    for (const QString &path : {other, earlier}) {
        QStringList titles;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog->property("ldm_seen").toBool())
                return;
            dialog->setProperty("ldm_seen", true);
            titles.append(dialog->windowTitle());
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
        answer.start(5);
        BoxCatcher boxes;
        const QByteArray before = fileBytes(path);
        recording->recordAction()->trigger();
        QCOMPARE(titles, QStringList{QStringLiteral("Record measurements (an existing recording is appended to)")});
        if (path == other) {
            QTRY_COMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
            QCOMPARE(boxes.seen[0].title, QStringLiteral("Error"));
            QCOMPARE(boxes.seen[0].text,
                     QStringLiteral("Cannot record to %1: not a recording: its first line is not the header "
                                    "\"time,elapsed_s,...\", and only a recording is appended to")
                         .arg(QDir::toNativeSeparators(path)));
            QVERIFY(!recording->isRecording());
            QVERIFY(!recording->recordAction()->isChecked());
            QCOMPARE(fileBytes(path), before);
        } else {
            QVERIFY(recording->isRecording());
            recording->stopRecording();
            QCOMPARE(boxes.seen.size(), 0);
            QVERIFY(fileBytes(path).startsWith(before));
            QCOMPARE(readingsIn(path).size(), 20);
        }
    }
}

// The window recording (as --record) killed part-way through a line, the
// file's end cut short as a power cut leaves it, and started again on the
// same file, three times: the file reads back (the reader, Open
// measurements) with every whole reading once, in the order sent.
void TestRecording::killedAndStartedAgainOnTheSameFile()
{
    ModuleSimulator::Options o = fastMeasuring();
    o.timeScale = 1.0;
    o.intervalFastMs = 5;
    makeSimulator(o);
    if (QTest::currentTestFailed())
        return;
    stream();
    const QString path = dir.filePath(QStringLiteral("restarted.csv"));
    constexpr int runs = 3;
    for (int i = 0; i < runs; ++i) {
        const qint64 before = QFileInfo(path).size();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LDM_RECORDING_CHILD"), sim->slavePath() + QLatin1Char('\n') + path);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > before + 3000, 30000);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() - 7));
    }
    ldm::SeriesReadResult result;
    const QList<ldm::Reading> got = readingsIn(path, &result);
    QVERIFY2(result.ok, qPrintable(result.message()));
    QCOMPARE(result.cutLines.size(), runs);
    QVERIFY(result.lastLineCut);
    const QList<QByteArray> lines = fileBytes(path).split('\n');
    QCOMPARE(qint64(got.size()), qint64(lines.size()) - runs - runs);
    QVector<qint32> distances;
    for (const ldm::Reading &r : got)
        if (!r.isStatus)
            distances.append(r.distanceMm);
    QVERIFY(distances.size() > 300);
    for (int i = 1; i < distances.size(); ++i)
        QVERIFY2(distances[i] > distances[i - 1], qPrintable(QString::number(i)));
    // Open measurements reads it too, with the note.
    MeasurementWindow *opened = recordingOf(window)->openMeasurements(path, true);
    QVERIFY(opened);
    QLabel *note = opened->findChild<QLabel *>(QStringLiteral("lblFileNote"));
    QVERIFY(note);
    QCOMPARE(note->text(), result.note());
    opened->close();
}

// ldm-bench --record onto a pipe no one reads (as a stalled mount): SIGTERM
// ends it after the writer's wait and no later, with a line on stderr that
// the file may lack its last lines.
void TestRecording::stalledDiskDoesNotHoldUpTheEnd()
{
    const QString program = qEnvironmentVariable("LDM_BENCH_BIN");
    QVERIFY2(QFileInfo(program).isExecutable(), "LDM_BENCH_BIN names the ldm-bench program");
    const QString path = dir.filePath(QStringLiteral("stalled"));
    // Full already: the writes stall.
    StalledPipe pipe(path);
    QVERIFY(pipe.isStalled());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(program, {QStringLiteral("--record"), path});
    QVERIFY(child.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(holdsOpen(child.processId(), path) || child.state() != QProcess::Running, 30000);
    QTest::qWait(2000); // the header's write is under way, and stalls
    QVERIFY(child.state() == QProcess::Running);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(child.processId()), SIGTERM), 0);
    QVERIFY(child.waitForFinished(30000));
    const qint64 waited = clock.elapsed();
    pipe.release();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 128 + SIGTERM);
    QVERIFY2(waited >= ldm::LineWriter::STOP_WAIT_MS - 100 && waited <= ldm::LineWriter::STOP_WAIT_MS + 5000,
             qPrintable(QString::number(waited)));
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("ldm-bench: Recording to %1: the disk took nothing for 5 s: the file may "
                                         "lack its last lines\n")
                              .arg(path)),
             qPrintable(err));
}


int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("LDM_RECORDING_CHILD"))
        return runRecordingChild(argc, argv);
    if (qEnvironmentVariableIsSet("LDM_FILE_WINDOWS_CHILD"))
        return runFileWindowsChild(argc, argv);
    QApplication app(argc, argv);
    TestRecording test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recording.moc"
