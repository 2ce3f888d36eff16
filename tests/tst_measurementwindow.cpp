// Measurement recording through the real window against the simulated module
// on a pseudo-terminal: the series holds exactly what the module sent, the
// measurement window shows its statistics and chart, Reset and a new
// connection start over, Pause freezes only the display, and exports and
// transcripts are written (or refused with a box) as a user would see it;
// tolerance limits in the statistics, on the chart and in the export, the
// histogram, and the settings a new window comes back with.
#include "gui/mainwindow.h"
#include "gui/measurementsettings.h"
#include "gui/measurementwindow.h"
#include "sim/modulesimulator.h"
#include "gui/histogramchart.h"
#include "gui/serieschart.h"
#include "support/filesizelimit.h"
#include "support/windowfixture.h"
#include "support/windowtestaccess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <cmath>
#include <functional>

using namespace ldm;

Q_DECLARE_METATYPE(QMessageBox::Icon)

// Answers the next modal file dialog with a path (or cancels it when the
// path is empty) and remembers its title.
class FileDialogCatcher : public QObject
{
public:
    // Must be made before the click or trigger that opens the dialog: that call blocks in the
    // dialog's own event loop, and the timer ticks inside it. Two dynamic properties keep the
    // state per dialog, so one catcher can serve several dialogs in a row. `ldm_opened` marks that
    // the title and folder were noted, `ldm_seen` that the dialog was already rejected.
    explicit FileDialogCatcher(const QString &path)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, this, [this, path] {
            auto dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            // The active modal widget may be missing or be a message box; the cast gives null for
            // both, and the tick does nothing.
            if (!dialog || dialog->property("ldm_seen").toBool())
                return;
            if (!dialog->property("ldm_opened").toBool()) {
                dialog->setProperty("ldm_opened", true);
                titles.append(dialog->windowTitle());
                // Noted on the first tick, before the path is typed, because an absolute path
                // could move the dialog to another folder.
                folders.append(dialog->directory().absolutePath());
            }
            if (path.isEmpty()) {
                // Set before reject(), so a tick that still finds this dialog active does not
                // reject it twice.
                dialog->setProperty("ldm_seen", true);
                dialog->reject();
                return;
            }
            // As long as typeFileName() returns false, the dialog is left open and the next tick
            // tries again 5 ms later. accept() is protected in QFileDialog, so it is called by
            // name through the meta-object; the direct connection runs it within this tick.
            if (typeFileName(dialog, path))
                QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
        timer.start();
    }
    QStringList titles;
    QStringList folders; // where each dialog started

private:
    QTimer timer;
};

// What the module sent, in order: distances as "<mm>/<quality>", status
// replies as "s<code>".
static QStringList sentReadings(const ModuleSimulator &sim)
{
    QStringList out;
    for (const ModuleSimulator::SentRecord &record : sim.sentRecords()) {
        // Records of another kind and replies under 9 bytes are passed over without decoding. A
        // reply that decodes to neither a distance nor a status adds nothing either, so the list
        // should line up one to one with what the series records.
        if (record.kind != ModuleSimulator::SentRecord::Reply || record.bytes.size() < 9)
            continue;
        const Reply reply = decodeReply(record.bytes.constData(), int(record.bytes.size()));
        if (reply.kind == Reply::Distance)
            out.append(QStringLiteral("%1/%2").arg(reply.distanceMm).arg(reply.quality));
        else if (reply.kind == Reply::Status)
            out.append(QStringLiteral("s%1").arg(reply.code));
    }
    return out;
}

// Writes the readings in the notation of sentReadings(), so the two lists compare directly: 1234
// mm at quality 80 gives "1234/80", status 5 gives "s5". It covers only the readings the series
// still holds; once old ones were dropped, the list no longer starts at the first reading.
static QStringList recorded(const MeasurementSeries &series)
{
    QStringList out;
    for (int i = 0; i < series.size(); ++i) {
        const Reading &r = series.at(i);
        out.append(r.isStatus ? QStringLiteral("s%1").arg(r.status)
                              : QStringLiteral("%1/%2").arg(r.distanceMm).arg(r.quality));
    }
    return out;
}

// Qt Test calls the private slots by name, with init() and cleanup() around each data row, and a
// slot ending in `_data` fills the table for the slot of the same name. Some tests drive the main
// window, the port and the simulated module; others build their own series, settings and
// measurement window on the stack. Both kinds start with a main window already shown by init().
class TestMeasurementWindow : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void viewMenuOpensOneToolWindow();
    void continuousMeasurementIsRecorded();
    void lastNFollowsTheSpinBox();
    void resetEmptiesTheSeries();
    void resetAsksAboutReadingsNeverExported_data();
    void resetAsksAboutReadingsNeverExported();
    void rateIsOverTheReadingsDescribed();
    void newConnectionStartsANewSeries();
    void pauseFreezesOnlyTheDisplay();
    void keepsUpWithAStreamingModule();
    void droppedReadingsAreSaid();
    void exportWritesTheCsv_data();
    void exportWritesTheCsv();
    void cancelledDialogWritesNothing();
    void saveTranscript();
    void failedSaveShowsAnError_data();
    void failedSaveShowsAnError();
    void saveOnAFullDiskKeepsTheOldFile_data();
    void saveOnAFullDiskKeepsTheOldFile();
    void limitsInTheStatistics_data();
    void limitsInTheStatistics();
    void limitsDialog();
    void limitsDialogHoldsWhatIsStored_data();
    void limitsDialogHoldsWhatIsStored();
    void chartShowsTheBand_data();
    void chartShowsTheBand();
    void chartBreaksTheLineAtReconnects_data();
    void chartBreaksTheLineAtReconnects();
    void histogramTab_data();
    void histogramTab();
    void histogramCaptionCountsWhatTheStatisticsCount();
    void exportCarriesTheLimits_data();
    void exportCarriesTheLimits();
    void settingsOutliveTheWindow_data();
    void settingsOutliveTheWindow();
    void placedBeside_data();
    void placedBeside();
    void rememberedPlace_data();
    void rememberedPlace();
    void cascaded_data();
    void cascaded();
    void opensBesideTheMainWindow();

private:
    // A failed QVERIFY2 leaves only this helper: the failure is recorded, but the calling test
    // runs on to its next line.
    void click(const char *name)
    {
        auto button = window->findChild<QPushButton *>(QLatin1String(name));
        QVERIFY2(button, name);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Needs a measurement window, so openSeriesWindow() has to come first; the search starts at
    // that window and so does not find the main window's buttons.
    void clickInSeriesWindow(const char *name)
    {
        auto button = measurementWindow()->findChild<QPushButton *>(QLatin1String(name));
        QVERIFY2(button, name);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Only warns if the window does not show, because QVERIFY returns without a value and cannot
    // be used in a function that returns a pointer.
    MeasurementWindow *openSeriesWindow()
    {
        MainWindowTestAccess(*window).showMeasurementWindow();
        MeasurementWindow *w = measurementWindow();
        if (!QTest::qWaitForWindowExposed(w))
            qWarning("measurement window not exposed");
        return w;
    }
    MeasurementWindow *measurementWindow() const { return MainWindowTestAccess(*window).measurementWindow(); }
    MeasurementSeries &series() const { return MainWindowTestAccess(*window).series(); }
    // Labels are named by figure and column: `_whole` for the whole series, `_last` for the last N
    // readings. A missing label gives a text with its name, so the comparison fails readably
    // instead of crashing on null.
    QString stat(const char *name) const
    {
        auto label = measurementWindow()->findChild<QLabel *>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
    }
    QAction *action(const char *name) const { return window->findChild<QAction *>(QLatin1String(name)); }
    // Stops a continuous measurement and waits until every reply the module
    // sent has been recorded.
    void stopAndSettle();
};

void TestMeasurementWindow::initTestCase()
{
    // Settings go to a test folder, never the user's; each test starts without.
    useScratchSettings();
}

void TestMeasurementWindow::init()
{
    // Cleared before showWindow(), so that the new main window starts from the defaults and not
    // from what an earlier test stored.
    QSettings().clear();
    showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    ModuleSimulator::Options options = fastMeasuring();
    // Opens the range below zero, so that the -12 in the sequence below is answered as a distance
    // and not as a status reply.
    options.rangeMinMm = -5000;
    makeSimulator(options);
    // Negative distances, and one out of range (a status reply) per cycle.
    sim->setDistanceSequence({1234, 1240, -12, 1228, 50000, 1236, 1231}, true);
}

void TestMeasurementWindow::cleanup()
{
    // The window goes first and the settings are cleared after it, so whatever is stored up to the
    // window's end is gone as well.
    tearDown();
    QSettings().clear();
}

// The order of the waits matters: first the module must leave continuous mode, then its output
// must drain, and only then can the two lists be final. The last wait compares with everything the
// module sent, so the helper suits a series that has run since the port was opened; after a Reset
// the recorded list is shorter and the wait would time out.
void TestMeasurementWindow::stopAndSettle()
{
    click("btnFuncExitContinuous");
    QTRY_VERIFY(!sim->isContinuous());
    QTRY_COMPARE(sim->pendingOutput(), qint64(0));
    QTRY_COMPARE(recorded(series()), sentReadings(*sim));
}

void TestMeasurementWindow::viewMenuOpensOneToolWindow()
{
    QVERIFY(!measurementWindow());
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Shortcuts go to the focus window, which follows activation through
    // queued window-system events.
    QTRY_COMPARE(QGuiApplication::focusWindow(), window->windowHandle());
    // Ctrl+M goes through the real shortcut handling, which is why the test waits above for
    // activation and focus; without them the key press could be lost.
    QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
    MeasurementWindow *w = measurementWindow();
    QVERIFY(w);
    QTRY_VERIFY(w->isVisible());
    QCOMPARE(w->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    // The cast gives both arguments of QCOMPARE the same type, which its template needs.
    QCOMPARE(w->parentWidget(), static_cast<QWidget *>(window));
    QVERIFY(!w->isModal());
    QCOMPARE(w->windowTitle(), QStringLiteral("Measurement series"));

    // The menu entry brings back the same window once it was closed.
    w->close();
    QVERIFY(!w->isVisible());
    action("actionMeasurementSeries")->trigger();
    // The same pointer as before shows that closing only hides the window: the object, with its
    // state, stays and is shown again.
    QCOMPARE(measurementWindow(), w);
    QVERIFY(w->isVisible());
    // The main window keeps working while it is open.
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("btnOpen"))->isEnabled());
}

void TestMeasurementWindow::continuousMeasurementIsRecorded()
{
    openPort();
    openSeriesWindow();
    // Taken before the first measurement and again after the last reply has settled, so the
    // wall-clock time of each reading must lie between the two.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    click("btnFuncContinuousFast");
    // More than 100 readings are needed, because the Last column is expected further down to show
    // its default N of 100 in full. They also cover many rounds of the seven-value sequence, so
    // both extremes and the status reply have occurred.
    QTRY_VERIFY_WITH_TIMEOUT(series().total() >= 120, 20000);
    stopAndSettle();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    // Every reply in the order sent, distances with their signal quality,
    // out-of-range readings as status 0x0005.
    const QVector<qint32> distances = sim->sentDistances();
    const MeasurementSeries &s = series();
    QCOMPARE(recorded(s), sentReadings(*sim));
    qint64 previous = 0;
    int statuses = 0;
    for (int i = 0; i < s.size(); ++i) {
        const Reading &r = s.at(i);
        // Times may repeat but not go back; readings that arrive together can carry the same
        // millisecond.
        QVERIFY(r.elapsedMs >= previous);
        previous = r.elapsedMs;
        QVERIFY(r.wallMs >= before && r.wallMs <= after);
        if (r.isStatus) {
            QCOMPARE(r.status, quint16(STATUS_OUT_OF_RANGE));
            ++statuses;
        }
    }
    QVERIFY(statuses > 0);

    // The statistics, worked out here in two passes over what was sent.
    double sum = 0.0;
    for (qint32 d : distances)
        sum += d;
    const double mean = sum / distances.size();
    double squares = 0.0;
    for (qint32 d : distances)
        squares += (d - mean) * (d - mean);
    // The sample standard deviation, divided by n - 1. It is worked out from the module's own
    // list, so an error in the series' calculation cannot cancel itself out here.
    const double stddev = std::sqrt(squares / (distances.size() - 1));
    const Statistics st = s.statistics();
    // `count` holds distances only, while `readings` also holds the status replies. Of 7 readings
    // in one round of the sequence, 6 are distances and 1 is a status.
    QCOMPARE(st.count, quint64(distances.size()));
    QCOMPARE(st.readings, quint64(distances.size() + statuses));
    QVERIFY(std::fabs(st.mean - mean) < 1e-9);
    QVERIFY(std::fabs(st.stddev - stddev) < 1e-9);
    QCOMPARE(st.min, -12);
    QCOMPARE(st.max, 1240);
    // 1240 - (-12) = 1252; the sequence's 50000 comes back as a status reply and so does not touch
    // the extremes.
    QCOMPARE(st.peakToPeak, qint64(1252));
    QCOMPARE(st.last, distances.last());
    QCOMPARE(st.statusCounts, (QMap<int, quint64>{{STATUS_OUT_OF_RANGE, quint64(statuses)}}));
    QVERIFY(st.readingsPerSecond > 0);

    // The window shows the same figures. The last reading may be a status
    // reply, which leaves the count of distances as it was: the readings
    // wait for the redraw that follows it.
    QTRY_COMPARE(stat("statCount_whole"), QString::number(distances.size()));
    QTRY_COMPARE(stat("statReadings_whole"), QString::number(distances.size() + statuses));
    QCOMPARE(stat("statMean_whole"), QStringLiteral("%1 mm").arg(mean, 0, 'f', 3));
    QCOMPARE(stat("statStdDev_whole"), QStringLiteral("%1 mm").arg(stddev, 0, 'f', 3));
    QCOMPARE(stat("statMin_whole"), QStringLiteral("-12 mm"));
    QCOMPARE(stat("statMax_whole"), QStringLiteral("1240 mm"));
    QCOMPARE(stat("statPeakToPeak_whole"), QStringLiteral("1252 mm"));
    QCOMPARE(stat("statLast_whole"), QStringLiteral("%1 mm").arg(distances.last()));
    QCOMPARE(stat("statStatus_whole"), QStringLiteral("0x0005 × %1").arg(statuses));
    QCOMPARE(stat("statReadings_last"), QStringLiteral("100"));
    // isHidden() tells whether the label itself was hidden; unlike isVisible(), it does not depend
    // on the window around it being shown.
    QVERIFY(measurementWindow()->findChild<QLabel *>(QStringLiteral("lblDropped"))->isHidden());

    // The chart holds every column's extremes and a mark per status column.
    SeriesChart *chart = measurementWindow()->chart();
    QVERIFY(chart->distancePoints() > 0);
    // A pixel column contributes at most two points, its lowest and its highest distance, so the
    // number of points is bounded by the width of the plot and not by the length of the series.
    QVERIFY(chart->distancePoints() <= 2 * chart->plotColumns());
    QVERIFY(chart->statusPoints() > 0);
    // Both comparisons are strict: the axis has to reach beyond -12 and 1240, so that the
    // outermost points do not lie on the frame.
    QVERIFY(chart->distanceRange().x() < -12 && chart->distanceRange().y() > 1240);
    QVERIFY(chart->timeRange().y() >= s.at(s.size() - 1).elapsedMs / 1000.0);
}

void TestMeasurementWindow::lastNFollowsTheSpinBox()
{
    openPort();
    // Replaces the sequence from init() by one whose expected statistics can be taken from the
    // distances alone: the last three readings are then also the last three distances sent. If the
    // module stopped after 400, they are 200, 300 and 400 with a mean of 300.000 mm.
    sim->setDistanceSequence({100, 200, 300, 400, 500}, true);
    openSeriesWindow();
    click("btnFuncContinuousFast");
    QTRY_VERIFY_WITH_TIMEOUT(series().total() >= 12, 10000);
    stopAndSettle();

    auto spin = measurementWindow()->findChild<QSpinBox *>(QStringLiteral("spinLastCount"));
    QCOMPARE(spin->value(), 100);
    // The labels are compared right after this without waiting, so a new N has to update the Last
    // column at once rather than at the next redraw.
    spin->setValue(3);
    const QVector<qint32> sent = sim->sentDistances();
    const QVector<qint32> last3 = sent.mid(sent.size() - 3);
    const double mean = (last3[0] + last3[1] + last3[2]) / 3.0;
    QCOMPARE(stat("statReadings_last"), QStringLiteral("3"));
    QCOMPARE(stat("statMean_last"), QStringLiteral("%1 mm").arg(mean, 0, 'f', 3));
    QCOMPARE(stat("statLast_last"), QStringLiteral("%1 mm").arg(sent.last()));
    // The whole-series column must not follow N.
    QCOMPARE(stat("statReadings_whole"), QString::number(series().total()));
}

void TestMeasurementWindow::resetEmptiesTheSeries()
{
    openPort();
    openSeriesWindow();
    click("btnFuncContinuousFast");
    QTRY_VERIFY_WITH_TIMEOUT(series().total() >= 20, 10000);

    // Nothing was exported: Reset asks first, and is answered Reset.
    BoxCatcher boxes(QMessageBox::Reset);
    QElapsedTimer sinceReset;
    // The click returns only once the question box is answered, by the catcher made above. The
    // stopwatch is started right after it, since the new series is timed from the reset that
    // happens within the click.
    clickInSeriesWindow("btnReset");
    sinceReset.start();
    QCOMPARE(boxes.seen.size(), 1);
    // The module is still streaming. No event loop runs between the click and these checks, so no
    // new reading can slip in, and the emptied labels and chart have to be there already.
    QCOMPARE(series().total(), quint64(0));
    QCOMPARE(stat("statReadings_whole"), QStringLiteral("0"));
    QCOMPARE(stat("statMean_whole"), QStringLiteral("–"));
    QCOMPARE(measurementWindow()->chart()->distancePoints(), 0);

    // Recording goes on into the new series, timed from the reset: it ends
    // with what the module sent last.
    QTRY_VERIFY_WITH_TIMEOUT(series().total() >= 5, 10000);
    // If the clock had not started over, the first reading would also carry the time the 20
    // readings before the reset took. The stopwatch starts slightly after the reset, but it is
    // read only after several more readings, which covers that gap.
    QVERIFY(series().at(0).elapsedMs <= sinceReset.elapsed());
    click("btnFuncExitContinuous");
    QTRY_VERIFY(!sim->isContinuous());
    QTRY_COMPARE(sim->pendingOutput(), qint64(0));
    // Only the tail of what was sent is expected. With 30 readings sent and 8 recorded since the
    // reset, the comparison starts at index 22. sentReadings() is evaluated anew at each try, as
    // late replies lengthen both lists.
    QTRY_COMPARE(recorded(series()), sentReadings(*sim).mid(sentReadings(*sim).size() - series().size()));
    // Fewer recorded than sent shows that the readings from before the reset are really gone.
    QVERIFY(series().total() < quint64(sentReadings(*sim).size()));
}

void TestMeasurementWindow::resetAsksAboutReadingsNeverExported_data()
{
    QTest::addColumn<int>("before");   // single measurements before the export (-1: no export)
    QTest::addColumn<int>("after");    // single measurements after it
    QTest::addColumn<int>("answer");   // QMessageBox::Reset or Cancel
    QTest::addColumn<QString>("text"); // the question; empty: none asked
    QTest::newRow("three never exported, cancelled")
        << -1 << 3 << int(QMessageBox::Cancel) << "3 readings were never exported. Reset the series and throw them away?";
    QTest::newRow("one never exported, reset")
        << -1 << 1 << int(QMessageBox::Reset) << "1 reading was never exported. Reset the series and throw it away?";
    QTest::newRow("all exported") << 2 << 0 << int(QMessageBox::Reset) << QString();
    QTest::newRow("one more after the export, cancelled")
        << 2 << 1 << int(QMessageBox::Cancel) << "1 reading was never exported. Reset the series and throw it away?";
    // Nothing would be lost, so no question is expected and the series simply stays empty.
    QTest::newRow("empty series") << -1 << 0 << int(QMessageBox::Reset) << QString();
}

// Runs measure, export, measure, Reset, and expects the question to count only what came after the
// last export. With 2 readings before it and 1 after, the series holds 3, but the text speaks of
// 1.
void TestMeasurementWindow::resetAsksAboutReadingsNeverExported()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(int, answer);
    QFETCH(QString, text);

    openPort();
    openSeriesWindow();
    auto measure = [&](int n) {
        for (int i = 0; i < n; ++i) {
            // The total is taken before the click, so the wait is for exactly this measurement's
            // reading, and the next request goes out only after the reply has been recorded.
            const quint64 total = series().total();
            click("btnFuncSingleFast");
            QTRY_COMPARE(series().total(), total + 1);
        }
    };
    measure(qMax(0, before));
    QTemporaryDir dir;
    // -1 skips the export; the qMax above turns it into zero measurements.
    if (before >= 0)
        QVERIFY(MainWindowTestAccess(*window).exportMeasurementsTo(dir.filePath(QStringLiteral("m.csv"))));
    measure(after);
    const quint64 total = series().total();

    // Made after the export and the measurements, so it sees only boxes that Reset brings up.
    BoxCatcher boxes{QMessageBox::StandardButton(answer)};
    clickInSeriesWindow("btnReset");
    if (text.isEmpty()) {
        QCOMPARE(boxes.seen.size(), 0);
    } else {
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Question);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Reset"));
        QCOMPARE(boxes.seen[0].text, text);
    }
    // Without a question the button resets straight away, which is why the rows that expect none
    // carry Reset as their answer. After Cancel the series must be untouched.
    QCOMPARE(series().total(), answer == QMessageBox::Reset ? quint64(0) : total);
}

void TestMeasurementWindow::rateIsOverTheReadingsDescribed()
{
    // Readings/s is taken over the time between the readings each column
    // describes, whatever time has passed since.
    openPort();
    openSeriesWindow();
    measurementWindow()->setLastCount(3);
    for (int i = 0; i < 6; ++i) {
        click("btnFuncSingleFast");
        QTRY_COMPARE(series().total(), quint64(i + 1));
        // The first three gaps are at least 100 ms and the later ones at least 20 ms, so the whole
        // series and the last 3 readings must give different rates. The last 3 readings span two
        // gaps, hence the 2000 below: 2 × 1000 ms, so a span of 80 ms gives 25 readings/s.
        QTest::qWait(i < 3 ? 100 : 20);
    }
    // A long idle time after the last reading. If the rate were taken up to now, the five gaps
    // would be spread over at least 340 + 1500 ms and give no more than 2.7 per second, which the
    // limit of 3.0 below would catch.
    QTest::qWait(1500);
    measurementWindow()->refresh();
    const MeasurementSeries &s = series();
    const auto rate = [](const Statistics &figures) { return QString::number(figures.readingsPerSecond, 'f', 1); };
    QCOMPARE(stat("statRate_whole"), rate(s.statistics()));
    QCOMPARE(stat("statRate_last"), rate(s.statisticsOfLast(3)));
    // Nothing here is a pause: the rate over the last 3 is that of their gaps.
    QCOMPARE(s.statisticsOfLast(3).readingsPerSecond,
             2000.0 / double(s.at(s.size() - 1).elapsedMs - s.at(s.size() - 3).elapsedMs));
    QVERIFY2(s.statistics().readingsPerSecond > 3.0, qPrintable(stat("statRate_whole")));
    QVERIFY(stat("statRate_whole") != stat("statRate_last"));
}

void TestMeasurementWindow::newConnectionStartsANewSeries()
{
    openPort();
    openSeriesWindow();
    for (int i = 0; i < 3; ++i) {
        click("btnFuncSingleFast");
        QTRY_COMPARE(series().total(), quint64(i + 1));
    }
    const QStringList first = recorded(series());
    QCOMPARE(first, sentReadings(*sim));
    // Three single measurements take the first three values of the sequence and do not reach its
    // out-of-range one.
    QCOMPARE(sim->sentDistances(), (QVector<qint32>{1234, 1240, -12}));

    // Closing keeps the series.
    click("btnOpen");
    QVERIFY(!MainWindowTestAccess(*window).portOpened());
    QCOMPARE(recorded(series()), first);
    QTRY_COMPARE(stat("statCount_whole"), QStringLiteral("3"));

    // Opening again starts a new one, timed from this opening.
    QElapsedTimer sinceOpen;
    // Started before the port is opened, so it covers at least the time the series counts, and the
    // check at the end is a true upper bound.
    sinceOpen.start();
    openPort();
    QCOMPARE(series().total(), quint64(0));
    QCOMPARE(stat("statCount_whole"), QStringLiteral("0"));
    click("btnFuncSingleFast");
    QTRY_COMPARE(series().total(), quint64(1));
    // Compared with the complete list of the module, so the simulator's record has to start over
    // with the new connection as well; the three readings from before would otherwise make the
    // lists differ.
    QCOMPARE(recorded(series()), sentReadings(*sim));
    QVERIFY(series().at(0).elapsedMs <= sinceOpen.elapsed());
}

void TestMeasurementWindow::pauseFreezesOnlyTheDisplay()
{
    openPort();
    MeasurementWindow *w = openSeriesWindow();
    click("btnFuncContinuousFast");
    QTRY_VERIFY_WITH_TIMEOUT(series().total() >= 10, 10000);

    clickInSeriesWindow("btnPause");
    QVERIFY(w->isPaused());
    QCOMPARE(w->findChild<QPushButton *>(QStringLiteral("btnPause"))->text(), QStringLiteral("Resume"));
    const QString shown = stat("statReadings_whole");
    // Both the text and the number of redraws are remembered: an unchanged label alone would not
    // show that the window had stopped drawing.
    const int redraws = w->redrawCount();
    const quint64 atPause = series().total();
    QTRY_VERIFY_WITH_TIMEOUT(series().total() >= atPause + 20, 10000);
    // Gives a redraw that was already scheduled ample time to happen before its absence is
    // checked.
    QTest::qWait(3 * MeasurementWindow::MIN_REDRAW_INTERVAL_MS);
    QCOMPARE(stat("statReadings_whole"), shown);
    QCOMPARE(w->redrawCount(), redraws);
    QVERIFY(!stat("lblState").isEmpty());

    // Recording goes on during the pause, so the series can be settled while the display still
    // stands still.
    stopAndSettle();
    clickInSeriesWindow("btnPause");
    QVERIFY(!w->isPaused());
    // Resuming has to bring the figures up to date at once, since no further reading is coming
    // that could cause a redraw.
    QCOMPARE(stat("statReadings_whole"), QString::number(series().total()));
    QVERIFY(stat("lblState").isEmpty());
}

void TestMeasurementWindow::keepsUpWithAStreamingModule()
{
    // A module that streams readings as fast as they are taken (far above
    // the 19200-baud line rate on a pseudo-terminal): with the window open
    // nothing is lost, and the window redraws no more than 12.5 times a second.
    ModuleSimulator::Options options;
    // This simulator takes the place of the one from init(), so it has to be made before
    // openPort(). With no interval between readings, the speed of the two programs sets the rate.
    options.intervalFastMs = 0;
    options.noiseMm = 3;
    makeSimulator(options);
    openPort();
    MeasurementWindow *w = openSeriesWindow();
    const int redrawsBefore = w->redrawCount();
    QElapsedTimer running;
    running.start();
    click("btnFuncContinuousFast");
    QTRY_VERIFY_WITH_TIMEOUT(series().total() >= 3000, 30000);
    stopAndSettle();
    const double seconds = running.elapsed() / 1000.0;
    // Nothing lost means as many distances counted as sent; at 3000 readings or more, comparing
    // the counts is enough.
    QCOMPARE(series().statistics().count, quint64(sim->sentDistances().size()));
    const int redraws = w->redrawCount() - redrawsBefore;
    QVERIFY2(redraws >= 1, "the window redrew while readings came in");
    // The bound follows from the minimum time between redraws, with 3 to spare for the start and
    // the end. At 80 ms, which is 12.5 a second, a run of 2.4 s allows 30 + 3 redraws.
    QVERIFY2(redraws <= int(seconds * 1000 / MeasurementWindow::MIN_REDRAW_INTERVAL_MS) + 3,
             qPrintable(QStringLiteral("%1 redraws in %2 s").arg(redraws).arg(seconds)));
    QTRY_COMPARE(stat("statCount_whole"), QString::number(series().statistics().count));
}

void TestMeasurementWindow::droppedReadingsAreSaid()
{
    MeasurementWindow *w = openSeriesWindow();
    auto dropped = w->findChild<QLabel *>(QStringLiteral("lblDropped"));
    QVERIFY(dropped->isHidden());
    MeasurementSeries &s = series();
    Reading r;
    // 25 readings more than the series can hold, so the 25 oldest drop out. The figures checked at
    // the end still count all of them: the whole-series statistics go on including readings that
    // are no longer stored.
    const int total = MeasurementSeries::DEFAULT_CAPACITY + 25;
    for (int i = 0; i < total; ++i) {
        // Ten readings share a millisecond, which keeps the times from going back without making
        // the series long.
        r.elapsedMs = i / 10;
        r.distanceMm = 1000 + i % 7;
        s.append(r);
    }
    // The readings went straight into the series without a port, so the window has to be told
    // about them here.
    w->seriesChanged();
    QTRY_VERIFY(!dropped->isHidden());
    QVERIFY2(dropped->text().startsWith(QStringLiteral("25 older readings were dropped")), qPrintable(dropped->text()));
    // The figures follow within a quarter of a second of the drawing.
    QTRY_COMPARE(stat("statCount_whole"), QString::number(total));
    QVERIFY(w->chart()->distancePoints() <= 2 * w->chart()->plotColumns());
}

void TestMeasurementWindow::exportWritesTheCsv_data()
{
    QTest::addColumn<bool>("fromSeriesWindow");
    QTest::newRow("File menu") << false;
    QTest::newRow("measurement window's Export button") << true;
}

void TestMeasurementWindow::exportWritesTheCsv()
{
    QFETCH(bool, fromSeriesWindow);
    openPort();
    openSeriesWindow();
    click("btnFuncContinuousFast");
    // Two full rounds of the seven values, so the file is sure to hold the negative distance and
    // the status reply looked for at the end.
    QTRY_VERIFY_WITH_TIMEOUT(series().total() >= 15, 10000);
    stopAndSettle();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.csv"));
    FileDialogCatcher dialogs(path);
    BoxCatcher boxes;
    if (fromSeriesWindow)
        clickInSeriesWindow("btnExport");
    else
        action("actionExportMeasurements")->trigger();
    // No wait is needed: the trigger or click returns only after the dialog has closed and the
    // file has been handled.
    QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Export measurements")});
    QCOMPARE(boxes.seen.size(), 0);

    QByteArray expected = csvHeader().toUtf8();
    for (int i = 0; i < series().size(); ++i)
        expected += csvRow(series().at(i)).toUtf8();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QCOMPARE(written, expected);
    // One line for the header and one per reading, so 15 readings give 16 line ends.
    QCOMPARE(written.count('\n'), int(series().size()) + 1);
    // The expected bytes were built with csvRow() itself, which would hide a mistake in it. These
    // two literal fragments check the format independently: -12 mm becomes -0.012, and status 5
    // becomes a hexadecimal code with its text.
    QVERIFY(written.contains(",-0.012,"));
    QVERIFY(written.contains(",0x0005,Target out of range\r\n"));
}

void TestMeasurementWindow::cancelledDialogWritesNothing()
{
    QTemporaryDir dir;
    // Makes the temporary folder the working directory, so that a file written under a relative
    // name despite the cancel would land there and be found by the isEmpty() check.
    QDir::setCurrent(dir.path());
    // A reading to export (without one, Export asks for no file).
    Reading reading;
    reading.distanceMm = 1000;
    series().append(reading);
    FileDialogCatcher dialogs{QString()};
    BoxCatcher boxes;
    action("actionExportMeasurements")->trigger();
    action("actionSaveTranscript")->trigger();
    QCOMPARE(dialogs.titles, (QStringList{QStringLiteral("Export measurements"), QStringLiteral("Save transcript")}));
    QCOMPARE(boxes.seen.size(), 0);
    QVERIFY(QDir(dir.path()).isEmpty());
    // Leaves the temporary folder before `dir` removes it at the end of the test.
    QDir::setCurrent(QDir::rootPath());
}

void TestMeasurementWindow::saveTranscript()
{
    // The first line: the date and time of the save, the port, and that no
    // earlier line was dropped.
    const auto header = [](const QString &port) {
        // The first capture is the date. The port text is escaped because a device path may hold
        // characters with a meaning in regular expressions.
        return QRegularExpression(QStringLiteral("^ldm-bench transcript, saved (\\d{4}-\\d\\d-\\d\\d)T\\d\\d:\\d\\d:"
                                                 "\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d, %1, 0 earlier lines dropped\n")
                                      .arg(QRegularExpression::escape(port)));
    };
    const auto saved = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<cannot read>");
    };
    QTemporaryDir dir;
    const QString early = dir.filePath(QStringLiteral("before-opening.txt"));
    // Saved before a port was opened, which the header has to say in words instead of naming a
    // port.
    QVERIFY(MainWindowTestAccess(*window).saveTranscriptTo(early));
    QVERIFY2(header(QStringLiteral("no port opened")).match(saved(early)).hasMatch(), qPrintable(saved(early)));

    openPort();
    click("btnFuncReadVersion");
    QTRY_COMPARE(window->findChild<QLineEdit *>(QStringLiteral("ledVersion"))->text(), QStringLiteral("0x0102"));
    click("btnFuncSingleFast");
    QTRY_COMPARE(series().total(), quint64(1));
    // The console is read just below and compared with the file, so the text must be complete
    // first: the total counts the reading as soon as it is in the series, whatever the console
    // already shows.
    QTRY_VERIFY(window->findChild<QTextEdit *>(QStringLiteral("txtConsole"))
                    ->toPlainText()
                    .endsWith(QLatin1String("[LENGTH=13]")));
    const QString console = window->findChild<QTextEdit *>(QStringLiteral("txtConsole"))->toPlainText();
    const QStringList lines = console.split(QLatin1Char('\n'));
    QVERIFY(lines.size() >= 5);
    QVERIFY(lines.first().endsWith(QStringLiteral("-> 0x55 [LENGTH=1]")));

    const QString path = dir.filePath(QStringLiteral("transcript.txt"));
    const QString portLine = QStringLiteral("port `%1`").arg(portName(sim->slavePath()));
    // The day may change between here and the save, so the date in the header is checked against a
    // range and not for equality.
    const QDate before = QDate::currentDate();
    FileDialogCatcher dialogs(path);
    action("actionSaveTranscript")->trigger();
    QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Save transcript")});
    const QString text = saved(path);
    const QRegularExpressionMatch first = header(portLine).match(text);
    QVERIFY2(first.hasMatch(), qPrintable(text));
    const QDate date = QDate::fromString(first.captured(1), Qt::ISODate);
    QVERIFY2(date >= before && date <= QDate::currentDate(), qPrintable(first.captured(1)));
    // What follows the header is the console text unchanged, closed by one line feed that
    // toPlainText() does not give.
    QCOMPARE(text.mid(first.capturedLength()), console + QLatin1Char('\n'));

    // Saving does not change the console, and an empty console gives the
    // first line only.
    QCOMPARE(window->findChild<QTextEdit *>(QStringLiteral("txtConsole"))->toPlainText(), console);
    click("btnConsoleClear");
    QVERIFY(MainWindowTestAccess(*window).saveTranscriptTo(path));
    const QRegularExpressionMatch alone = header(portLine).match(saved(path));
    QVERIFY2(alone.hasMatch(), qPrintable(saved(path)));
    // The match covers the whole file, so nothing follows the header line, not even an empty line.
    QCOMPARE(alone.capturedLength(), saved(path).size());
}

void TestMeasurementWindow::failedSaveShowsAnError_data()
{
    QTest::addColumn<bool>("transcript");
    QTest::addColumn<QString>("relative");
    // Paths that cannot be written whoever runs the test (root included).
    QTest::newRow("export into a missing folder") << false << "missing/series.csv";
    QTest::newRow("export below a regular file") << false << "plain-file/series.csv";
    QTest::newRow("transcript into a missing folder") << true << "missing/transcript.txt";
    QTest::newRow("transcript below a regular file") << true << "plain-file/transcript.txt";
}

// Both ways of saving have to fail alike: false returned, one critical box that names the path and
// the reason, and nothing left behind in the folder.
void TestMeasurementWindow::failedSaveShowsAnError()
{
    QFETCH(bool, transcript);
    QFETCH(QString, relative);
    openPort();
    click("btnFuncSingleFast");
    QTRY_COMPARE(series().total(), quint64(1));

    QTemporaryDir dir;
    {
        // An ordinary file in the place of a folder, so that "plain-file/series.csv" cannot be
        // created. It is made for every row, which lets the folder check at the end expect the
        // same single entry throughout.
        QFile plain(dir.filePath(QStringLiteral("plain-file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    const QString path = dir.filePath(relative);
    BoxCatcher boxes;
    MainWindowTestAccess access(*window);
    QVERIFY(!(transcript ? access.saveTranscriptTo(path) : access.exportMeasurementsTo(path)));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Error"));
    const QString start = transcript ? QStringLiteral("Cannot save the transcript to `%1`: ").arg(path)
                                     : QStringLiteral("Cannot export the measurements to `%1`: ").arg(path);
    QVERIFY2(boxes.seen[0].text.startsWith(start), qPrintable(boxes.seen[0].text));
    QVERIFY2(boxes.seen[0].text.size() > start.size(), "the reason follows");
    // Hidden entries are listed too, so a temporary file left over from the failed save would
    // show.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("plain-file")});
    // The series and the console are as they were.
    QCOMPARE(series().total(), quint64(1));
    QVERIFY(!window->findChild<QTextEdit *>(QStringLiteral("txtConsole"))->toPlainText().isEmpty());
}

void TestMeasurementWindow::saveOnAFullDiskKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("transcript");
    // Extra console lines or readings beyond one measurement: enough to make
    // the file longer than one buffered write.
    QTest::addColumn<int>("more");
    QTest::newRow("transcript, a few lines") << true << 0;
    QTest::newRow("transcript, many lines") << true << 3000;
    QTest::newRow("export, one reading") << false << 0;
    QTest::newRow("export, many readings") << false << 50000;
}

// Saves once without a limit to learn the size, then again with a limit one byte below it over an
// existing file. The failure therefore comes at the very end of writing, when an unprotected save
// would already have destroyed the old contents.
void TestMeasurementWindow::saveOnAFullDiskKeepsTheOldFile()
{
    QFETCH(bool, transcript);
    QFETCH(int, more);
    openPort();
    click("btnFuncSingleFast");
    QTRY_COMPARE(series().total(), quint64(1));
    MainWindowTestAccess access(*window);
    for (int i = 0; i < more; ++i) {
        if (transcript) {
            access.logConsole(QStringLiteral("<- 0xAA 0x00 0x00 0x22 0x00 0x01 0x00 0x00 0x04 0xD2 line %1").arg(i));
        } else {
            // A copy of the recorded reading with its time moved on by i ms, so the times still do
            // not go back.
            Reading r = series().at(0);
            r.elapsedMs += i;
            series().append(r);
        }
    }
    const auto save = [&](const QString &path) {
        return transcript ? access.saveTranscriptTo(path) : access.exportMeasurementsTo(path);
    };

    QTemporaryDir dir;
    const QString complete = dir.filePath(QStringLiteral("complete"));
    QVERIFY(save(complete));
    // The size holds for the second save as well: no line or reading is added in between, and the
    // time stamp in the transcript's header has a fixed width.
    const qint64 size = QFileInfo(complete).size();
    // Removed so that `target` is the only entry left to expect at the end.
    QVERIFY(QFile::remove(complete));
    const QString path = dir.filePath(QStringLiteral("target"));
    const QByteArray old = "what the last save wrote\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(old), qint64(old.size()));
    }

    BoxCatcher boxes;
    {
        // One byte short: the last write is cut.
        FileSizeLimit full(size - 1);
        // Without a limit in force the save would succeed, so this failure must be told apart from
        // the one tested. The limit object lives in its own block and is gone before the folder
        // and the file are examined.
        QVERIFY(full.isApplied());
        QVERIFY(!save(path));
    }
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Error"));
    const QString start = transcript ? QStringLiteral("Cannot save the transcript to `%1`: ").arg(path)
                                     : QStringLiteral("Cannot export the measurements to `%1`: ").arg(path);
    QCOMPARE(boxes.seen[0].text, start + FileSizeLimit::reason());
    // The target is the only entry: the file being written when the space ran out must not stay
    // behind.
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("target")});
    QCOMPARE(fileBytes(path), old);
}

// ---- limits, histogram, export and settings of a window over a series made here ----

// Appends readings: "1234" a distance in mm, "s5" a status reply. The i-th
// reading of the series comes at i × 10 ms, i seconds after a fixed time.
static void appendReadings(MeasurementSeries &s, const QString &text)
{
    for (const QString &token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        Reading r;
        // The times follow from total(), so a second call continues where the first one ended, and
        // after clear() they start at 0 again. The fourth reading comes at 30 ms.
        r.elapsedMs = qint64(s.total()) * 10;
        // The extra 123 ms give the times a fraction other than zero, so a display that cut the
        // milliseconds would be noticed.
        r.wallMs = 1700000000000 + qint64(s.total()) * 1000 + 123;
        if (token.startsWith(QLatin1Char('s'))) {
            r.isStatus = true;
            r.status = quint16(token.mid(1).toInt());
        } else {
            r.distanceMm = token.toInt();
            r.quality = 500;
        }
        s.append(r);
    }
}

// "995..1005", "995..", "..1005" or "" (none).
static ToleranceLimits limitsOf(const QString &text)
{
    // Splitting at two dots leaves a decimal point alone: "995.5..1005" gives 995.5 and 1005.
    // "995.." gives an empty second part, so that side stays unset, and an empty text gives a
    // single part and so no limits.
    ToleranceLimits limits;
    const QStringList sides = text.split(QStringLiteral(".."));
    if (sides.size() == 2 && !sides[0].isEmpty())
        limits.lowerMm = sides[0].toDouble();
    if (sides.size() == 2 && !sides[1].isEmpty())
        limits.upperMm = sides[1].toDouble();
    return limits;
}

// Like stat(), but for a window the test made itself rather than the one the main window owns.
static QString labelText(const QWidget *w, const char *name)
{
    auto label = w->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

// Runs `answer` on the next modal dialog that opens.
static void onNextDialog(QObject *context, std::function<void(QDialog *)> answer)
{
    // Has to be called before the click that opens the dialog, since that click returns only when
    // the dialog is closed. The answer therefore must close the dialog itself. If none opens, it
    // does not run, which is why the callers keep an `answered` flag.
    auto timer = new QTimer(context);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, context, [timer, answer] {
        if (auto dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            // Stopped before the answer runs, so a tick during the answer cannot start it a second
            // time.
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start();
}

void TestMeasurementWindow::limitsInTheStatistics_data()
{
    QTest::addColumn<QString>("first");   // readings before the limits change
    QTest::addColumn<QString>("then");    // readings after
    QTest::addColumn<int>("lastN");
    QTest::addColumn<QString>("before");  // limits first set
    QTest::addColumn<QString>("limits");  // limits then set
    QTest::addColumn<QString>("outside"); // whole series, last N
    QTest::addColumn<QVector<int>>("lastOutside"); // reading numbers, whole and last N; -1 for none
    // Six distances, of which 1006 and 994 are outside: 2 of 6 is 33.3 %, as the status reply does
    // not count. The last three, 1005, 995 and 1001, are inside. The last outside reading is
    // number 2, counted from 0.
    QTest::newRow("both sides, none outside among the last N")
        << "1000 1006 994 s5" << "1005 995 1001" << 3 << "" << "995..1005" << "2 (33.3 %)|0 (0.0 %)"
        << QVector<int>{2, -1};
    // N counts readings, not distances: the last 3 are 1000, 989 and the status reply, so the
    // share is 1 of 2 distances, 50 %. In the whole series 990 and 989 are outside, 2 of 4.
    QTest::newRow("lower only, the last outside among the last N")
        << "1000 990" << "1000 989 s5" << 3 << "..2000" << "995.." << "2 (50.0 %)|1 (50.0 %)" << QVector<int>{3, 3};
    // With an upper limit of 1000, 1001 and 1002 are outside although 1001 came while other limits
    // were set, so 2 of 4 and, among the last two, 1 of 2.
    QTest::newRow("changed from other limits")
        << "1000 1001" << "999 1002" << 2 << "..990" << "..1000" << "2 (50.0 %)|1 (50.0 %)" << QVector<int>{3, 3};
    QTest::newRow("a reading equal to a limit is inside")
        << "995 1005" << "1005 995" << 2 << "" << "995..1005" << "0 (0.0 %)|0 (0.0 %)" << QVector<int>{-1, -1};
    QTest::newRow("limits taken away") << "1000 2000" << "3000" << 2 << "995..1005" << "" << "–|–"
                                       << QVector<int>{-1, -1};
}

void TestMeasurementWindow::limitsInTheStatistics()
{
    QFETCH(QString, first);
    QFETCH(QString, then);
    QFETCH(int, lastN);
    QFETCH(QString, before);
    QFETCH(QString, limits);
    QFETCH(QString, outside);
    QFETCH(QVector<int>, lastOutside);
    MeasurementSeries s;
    MeasurementSettings settings;
    MeasurementWindow w(&s, &settings);
    w.setLastCount(lastN);
    appendReadings(s, first);
    // These limits are in force while the second batch comes in. The final ones must then be
    // applied to all readings held, not just to those that follow.
    w.setLimits(limitsOf(before));
    appendReadings(s, then);
    w.setLimits(limitsOf(limits));
    QCOMPARE(w.limits(), limitsOf(limits));
    // Read straight after setLimits() from a window that was not shown or refreshed, so a change
    // of limits has to recount and update the labels at once.
    QCOMPARE(labelText(&w, "statOutside_whole") + QLatin1Char('|') + labelText(&w, "statOutside_last"), outside);
    // Turns a reading number into the text the label should show, in local time; a negative number
    // stands for the dash.
    const auto time = [&](int i) {
        return i < 0 ? QStringLiteral("–")
                     : QDateTime::fromMSecsSinceEpoch(s.at(i).wallMs).toString(QStringLiteral("HH:mm:ss.zzz"));
    };
    QCOMPARE(labelText(&w, "statLastOutside_whole"), time(lastOutside[0]));
    QCOMPARE(labelText(&w, "statLastOutside_last"), time(lastOutside[1]));
}

void TestMeasurementWindow::limitsDialog()
{
    MeasurementSeries s;
    appendReadings(s, QStringLiteral("1000 1002"));
    MeasurementSettings settings;
    MeasurementWindow w(&s, &settings);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto button = w.findChild<QPushButton *>(QStringLiteral("btnLimits"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Limits…"));
    QCOMPARE(labelText(&w, "lblLimits"), QStringLiteral("Limits: none"));

    // Both sides; OK waits for a lower limit not above the upper one.
    bool answered = false;
    onNextDialog(this, [&](QDialog *dialog) {
        answered = true;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Limits"));
        auto lowerOn = dialog->findChild<QCheckBox *>(QStringLiteral("chkLowerLimit"));
        auto upperOn = dialog->findChild<QCheckBox *>(QStringLiteral("chkUpperLimit"));
        auto lower = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinLowerLimit"));
        auto upper = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinUpperLimit"));
        QPushButton *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        QVERIFY(!lowerOn->isChecked() && !upperOn->isChecked());
        QVERIFY(!lower->isEnabled() && !upper->isEnabled());
        // Proposed around the mean of the readings.
        QCOMPARE(lower->value(), 991.0);
        // The readings 1000 and 1002 have a mean of 1001, and the proposal lies 10 mm to either
        // side of it.
        QCOMPARE(upper->value(), 1011.0);
        lowerOn->setChecked(true);
        upperOn->setChecked(true);
        QVERIFY(lower->isEnabled() && upper->isEnabled());
        // While OK cannot be pressed, a line says why.
        auto problem = dialog->findChild<QLabel *>(QStringLiteral("lblLimitsProblem"));
        QVERIFY(problem);
        QVERIFY(!problem->isVisibleTo(dialog));
        lower->setValue(1005.5);
        // 1005.5 as the lower and 995 as the upper limit leave no distance between them, so OK is
        // blocked and the reason is shown.
        upper->setValue(995);
        QVERIFY(!ok->isEnabled());
        QVERIFY(problem->isVisibleTo(dialog));
        QCOMPARE(problem->text(), QStringLiteral("The lower limit must not be above the upper limit."));
        // One side off: no lower limit above an upper one.
        upperOn->setChecked(false);
        QVERIFY(ok->isEnabled());
        QVERIFY(!problem->isVisibleTo(dialog));
        upperOn->setChecked(true);
        QVERIFY(!ok->isEnabled());
        QVERIFY(problem->isVisibleTo(dialog));
        // Equal limits are accepted; only a lower limit above the upper one is refused.
        upper->setValue(1005.5);
        QVERIFY(ok->isEnabled());
        QVERIFY(!problem->isVisibleTo(dialog));
        upper->setValue(1010);
        ok->click();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(answered);
    QCOMPARE(w.limits(), limitsOf(QStringLiteral("1005.5..1010")));
    QCOMPARE(labelText(&w, "lblLimits"), QStringLiteral("Limits: min 1005.5 mm, max 1010 mm"));
    // Both 1000 and 1002 lie below 1005.5, so the new limits make 2 of 2 readings outside.
    QCOMPARE(labelText(&w, "statOutside_whole"), QStringLiteral("2 (100.0 %)"));

    // The dialog starts from the limits set; a side unchecked has none.
    answered = false;
    onNextDialog(this, [&](QDialog *dialog) {
        answered = true;
        auto lowerOn = dialog->findChild<QCheckBox *>(QStringLiteral("chkLowerLimit"));
        QVERIFY(lowerOn->isChecked());
        QCOMPARE(dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinUpperLimit"))->value(), 1010.0);
        // Unchecking removes the side altogether, even though its spin box still holds a value.
        lowerOn->setChecked(false);
        dialog->accept();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(answered);
    QCOMPARE(w.limits(), limitsOf(QStringLiteral("..1010")));

    // Cancel changes nothing.
    answered = false;
    onNextDialog(this, [&](QDialog *dialog) {
        answered = true;
        // A change is made before the rejection, since cancelling an unchanged dialog would prove
        // nothing.
        dialog->findChild<QCheckBox *>(QStringLiteral("chkUpperLimit"))->setChecked(false);
        dialog->reject();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(answered);
    QCOMPARE(w.limits(), limitsOf(QStringLiteral("..1010")));
}

// Limits the settings file holds (as ldm-ctl takes them: any 32-bit
// distance, to the micrometre): OK in the dialog opened on them changes
// nothing, in the window or in the file.
void TestMeasurementWindow::limitsDialogHoldsWhatIsStored_data()
{
    QTest::addColumn<QString>("limits");
    QTest::newRow("999.95 to 1000.05") << "999.95..1000.05";
    QTest::newRow("upper 2 000 000") << "..2000000";
    QTest::newRow("lower -2 000 000.5") << "-2000000.5..";
    QTest::newRow("32-bit extremes") << "-2147483648..2147483647";
    // The closest pair of different limits at this precision. A spin box with two decimals would
    // turn both into 1005.12, and OK would then store something else.
    QTest::newRow("a micrometre apart") << "1005.123..1005.124";
}

void TestMeasurementWindow::limitsDialogHoldsWhatIsStored()
{
    QFETCH(QString, limits);
    const ToleranceLimits stored = limitsOf(limits);
    {
        // Written directly to the settings, before the MeasurementSettings object below is made,
        // so that it starts from them.
        QSettings file;
        if (stored.lowerMm)
            file.setValue(QStringLiteral("measurementWindow/lowerLimit"), *stored.lowerMm);
        if (stored.upperMm)
            file.setValue(QStringLiteral("measurementWindow/upperLimit"), *stored.upperMm);
    }
    MeasurementSeries s;
    appendReadings(s, QStringLiteral("1000 1002"));
    MeasurementSettings settings;
    // Makes sure the values were taken over exactly on reading; a later difference then comes from
    // the dialog.
    QCOMPARE(settings.limits(), stored);
    MeasurementWindow w(&s, &settings);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    bool answered = false;
    onNextDialog(this, [&](QDialog *dialog) {
        answered = true;
        QPushButton *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        QVERIFY(ok->isEnabled());
        // Pressed without touching a field, so any rounding or clamping by the spin boxes would
        // show as changed limits.
        ok->click();
    });
    QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("btnLimits")), Qt::LeftButton);
    QVERIFY(answered);
    QCOMPARE(w.limits(), stored);
    QCOMPARE(settings.limits(), stored);
    const QSettings file;
    for (const auto &[key, limit] : {std::pair("lowerLimit", stored.lowerMm), std::pair("upperLimit", stored.upperMm)}) {
        const QVariant value = file.value(QStringLiteral("measurementWindow/") + QLatin1String(key));
        // A side without a limit must have no entry at all: for "..2000000" pressing OK must not
        // write a lower limit.
        QCOMPARE(value.isValid(), limit.has_value());
        if (limit)
            QCOMPARE(value.toDouble(), *limit);
    }
}

void TestMeasurementWindow::chartShowsTheBand_data()
{
    QTest::addColumn<QString>("limits");
    QTest::addColumn<int>("outside");      // marks of readings outside
    QTest::addColumn<QPointF>("band");     // (lower, upper); NaN: the axis' end
    // Of the readings used below, 1020 and 980 lie outside these limits. With the lower side alone
    // only 980 does, and up to 1100 none.
    QTest::newRow("both sides") << "995..1005" << 2 << QPointF(995, 1005);
    QTest::newRow("lower only") << "995.." << 1 << QPointF(995, qQNaN());
    QTest::newRow("upper only, beyond the readings") << "..1100" << 0 << QPointF(qQNaN(), 1100);
    QTest::newRow("none") << "" << 0 << QPointF();
}

void TestMeasurementWindow::chartShowsTheBand()
{
    QFETCH(QString, limits);
    QFETCH(int, outside);
    QFETCH(QPointF, band);
    MeasurementSeries s;
    appendReadings(s, QStringLiteral("1000 1001 1020 s5 999 980 1000"));
    MeasurementSettings settings;
    MeasurementWindow w(&s, &settings);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.setLimits(limitsOf(limits));
    SeriesChart *chart = w.chart();
    // Each reading has a column of its own: each outside one is marked.
    QCOMPARE(chart->distancePoints(), 6);
    QCOMPARE(chart->outsidePoints(), outside);
    QCOMPARE(chart->bandShown(), !limits.isEmpty());
    if (limits.isEmpty())
        return;
    const QPointF range = chart->distanceRange();
    // An open side has no limit to draw, so the band runs to the end of the axis there.
    QCOMPARE(chart->bandRange().x(), qIsNaN(band.x()) ? range.x() : band.x());
    QCOMPARE(chart->bandRange().y(), qIsNaN(band.y()) ? range.y() : band.y());
    // The limits stay in view.
    QVERIFY(range.x() < chart->bandRange().x() || qIsNaN(band.x()));
    // With an upper limit of 1100 the highest reading is only 1020, so the axis has to be
    // stretched past the limit and not just past the data.
    QVERIFY(range.y() > chart->bandRange().y() || qIsNaN(band.y()));

    // Taken away, the band and the marks go.
    w.setLimits(ToleranceLimits());
    QVERIFY(!chart->bandShown());
    QCOMPARE(chart->outsidePoints(), 0);
}

void TestMeasurementWindow::chartBreaksTheLineAtReconnects_data()
{
    // Readings 10 ms apart from 0 ms on; breaks at the times given.
    QTest::addColumn<QVector<qint64>>("breaks");
    QTest::addColumn<int>("segments");
    // The readings lie at 0 to 60 ms. A break at 25 falls between those at 20 and 30 and cuts the
    // line in two, one at 55 adds a third piece. A break at 65 comes after the last reading, so it
    // gets its mark but cuts nothing.
    QTest::newRow("no reconnect") << QVector<qint64>{} << 1;
    QTest::newRow("one reconnect") << QVector<qint64>{25} << 2;
    QTest::newRow("two reconnects") << QVector<qint64>{25, 55} << 3;
    QTest::newRow("reconnected, no reading since") << QVector<qint64>{65} << 1;
}

void TestMeasurementWindow::chartBreaksTheLineAtReconnects()
{
    QFETCH(QVector<qint64>, breaks);
    QFETCH(int, segments);
    MeasurementSeries s;
    appendReadings(s, QStringLiteral("1000 1001 1002 1003 1004 1005 1006"));
    // Added once all the readings are in, so where the line is cut follows from the times alone,
    // not from the order of the calls.
    for (qint64 ms : breaks)
        s.addBreak(ms);
    MeasurementSettings settings;
    MeasurementWindow w(&s, &settings);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.refresh();
    SeriesChart *chart = w.chart();
    // Every reading is drawn, in as many pieces as the breaks cut it into.
    QCOMPARE(chart->distancePoints(), 7);
    QCOMPARE(chart->distanceSegments(), segments);
    QCOMPARE(chart->breakMarks(), breaks.size());

    // A new series has no breaks.
    s.clear();
    appendReadings(s, QStringLiteral("1000 1001"));
    // The series was emptied and refilled behind the window's back; this call tells it to start
    // over, and the chart has to be right immediately afterwards.
    w.seriesRestarted();
    QCOMPARE(chart->distanceSegments(), 1);
    QCOMPARE(chart->breakMarks(), 0);
}

void TestMeasurementWindow::histogramTab_data()
{
    QTest::addColumn<QString>("readings");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QVector<int>>("binned"); // the distances the histogram holds
    QTest::addColumn<qint64>("width");
    // N is set to 5 below, and the last five readings include the status reply, so four distances
    // are binned. The 900 falls outside N.
    QTest::newRow("last N") << "900 s5 1000 1001 1001 1003" << false << QVector<int>{1000, 1001, 1001, 1003} << qint64(1);
    // 2 mm bins would do, but 5 mm bins lie on both limits, 998 to 1002.
    QTest::newRow("whole series") << "900 s5 1000 1001 1001 1003" << true
                                  << QVector<int>{900, 1000, 1001, 1001, 1003} << qint64(5);
    // A single distance has no spread, so only the line for the mean is expected, without any for
    // the deviation.
    QTest::newRow("a single reading") << "1000" << false << QVector<int>{1000} << qint64(1);
}

void TestMeasurementWindow::histogramTab()
{
    QFETCH(QString, readings);
    QFETCH(bool, whole);
    QFETCH(QVector<int>, binned);
    QFETCH(qint64, width);
    MeasurementSeries s;
    appendReadings(s, readings);
    MeasurementSettings settings;
    MeasurementWindow w(&s, &settings);
    w.setLastCount(5);
    w.setLimits(limitsOf(QStringLiteral("998..1002")));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    HistogramChart *histogram = w.histogramChart();
    // Binned only once its tab is shown.
    QVERIFY(histogram->histogram().isEmpty());
    auto tabs = w.findChild<QTabWidget *>(QStringLiteral("tabsPlot"));
    QCOMPARE(tabs->tabText(0), QStringLiteral("Chart"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Histogram"));
    tabs->setCurrentIndex(1);
    w.findChild<QComboBox *>(QStringLiteral("cboHistogramOf"))->setCurrentIndex(whole ? 1 : 0);
    QCOMPARE(w.histogramOfWholeSeries(), whole);

    // A reference into the chart, so its contents can change with the next redraw; the check after
    // refresh() therefore starts from `binned`.
    const Histogram &h = histogram->histogram();
    QCOMPARE(h.total, quint64(binned.size()));
    QCOMPARE(h.binWidthMm, width);
    QCOMPARE(labelText(&w, "lblBins"), QStringLiteral("%1 distances, bins of %2 mm").arg(binned.size()).arg(width));
    double mean = 0.0;
    for (int v : binned)
        mean += v;
    mean /= binned.size();
    double squares = 0.0;
    for (int v : binned)
        squares += (v - mean) * (v - mean);
    // The sample deviation again. For 1000, 1001, 1001 and 1003 the mean is 1001.25, the squares
    // add up to 4.75, and the root of 4.75 / 3 is about 1.258.
    const double sigma = binned.size() > 1 ? std::sqrt(squares / (binned.size() - 1)) : 0.0;
    const QVector<double> markers = histogram->markers();
    // The order is part of what is compared: the mean, one deviation below and above, then two
    // below and above.
    const QVector<double> expected = binned.size() > 1
        ? QVector<double>{mean, mean - sigma, mean + sigma, mean - 2 * sigma, mean + 2 * sigma}
        : QVector<double>{mean};
    QCOMPARE(markers.size(), expected.size());
    for (int i = 0; i < markers.size(); ++i)
        QVERIFY2(std::fabs(markers[i] - expected[i]) < 1e-9, qPrintable(QString::number(markers[i])));
    // The limit lines stand at the limits; the bins lie on them, so the
    // bins of 998 and 1002, inside, are wholly inside.
    QCOMPARE(histogram->limitLines(), (QVector<double>{998, 1002}));
    for (int i = 0; i < h.counts.size(); ++i) {
        // Both ends belong to the bin. With bins of 5 mm, the one starting at 998 ends at 998 + 5
        // - 1 = 1002 and lies wholly inside; its neighbour from 1003 to 1007 lies wholly outside.
        // A bin that crossed a limit would fail here.
        const qint64 first = h.firstMm + i * h.binWidthMm, last = first + h.binWidthMm - 1;
        const bool inside = first >= 998 && last <= 1002;
        QVERIFY2(inside || last < 998 || first > 1002, qPrintable(QString::number(first)));
    }
    // The axis must go past the limit lines as well as past the outermost bins, whichever lie
    // further out.
    QVERIFY(histogram->distanceRange().x() < qMin(998.0, h.lowerEdge(0)));
    QVERIFY(histogram->distanceRange().y() > qMax(1002.0, h.upperEdge(h.counts.size() - 1)));

    // New readings show at the next redraw.
    appendReadings(s, QStringLiteral("1001"));
    w.refresh();
    // In the last-N row the status reply now drops out of the last five readings, so the total
    // rises from 4 to 5. The whole series rises from 5 to 6, and the single reading from 1 to 2.
    QCOMPARE(histogram->histogram().total, quint64(whole ? binned.size() + 1 : qMin(5, binned.size() + 1)));
}

void TestMeasurementWindow::histogramCaptionCountsWhatTheStatisticsCount()
{
    // Readings stream in faster than the figures are shown: at every
    // redraw, the histogram's caption and the Last column count the same
    // distances, and so do the whole series' ones.
    MeasurementSeries s;
    appendReadings(s, QStringLiteral("1000 1001"));
    MeasurementSettings settings;
    MeasurementWindow w(&s, &settings);
    // Far more than the loop can append, so the Last column goes on growing. With a small N its
    // count would stand still, and a caption lagging behind would go unnoticed.
    w.setLastCount(100000);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.findChild<QTabWidget *>(QStringLiteral("tabsPlot"))->setCurrentIndex(1);
    auto histogramOf = w.findChild<QComboBox *>(QStringLiteral("cboHistogramOf"));
    const auto captionCount = [&] { return labelText(&w, "lblBins").section(QLatin1Char(' '), 0, 0); };
    int checked = 0;
    QElapsedTimer t;
    t.start();
    // appendReadings() ended at 10 ms; starting well above it keeps the times rising.
    qint64 ms = 100;
    while (t.elapsed() < 1500) {
        Reading r;
        r.elapsedMs = ms += 10;
        r.distanceMm = 1000 + int(ms % 7);
        s.append(r);
        w.seriesChanged();
        const int redraws = w.redrawCount();
        QTest::qWait(15);
        // No redraw in this round means the reading is still waiting to be shown, so there is
        // nothing new to compare.
        if (w.redrawCount() == redraws)
            continue;
        ++checked;
        // The caption belongs to the choice in the combo box: index 1 is the whole series, index 0
        // the last N, so the column to compare with changes along with it.
        QCOMPARE(captionCount(), labelText(&w, histogramOf->currentIndex() == 1 ? "statCount_whole" : "statCount_last"));
        // Now and then the other choice, from the same moment.
        if (checked % 5 == 0)
            histogramOf->setCurrentIndex(1 - histogramOf->currentIndex());
    }
    // Guards against a run in which the window hardly redrew and the comparison in the loop was
    // skipped almost throughout.
    QVERIFY2(checked >= 5, qPrintable(QString::number(checked)));
}

void TestMeasurementWindow::exportCarriesTheLimits_data()
{
    QTest::addColumn<QString>("limits");
    QTest::addColumn<QString>("column"); // values of the limits column; empty: none
    QTest::newRow("no limits: as it always was") << "" << "";
    // The two spaces are intended: split at single spaces, the text gives four values, one per
    // reading, with an empty one for the status reply. 994 is out, and 1005 is in because it
    // equals the limit.
    QTest::newRow("limits: one more column") << "995..1005" << "in out  in";
}

void TestMeasurementWindow::exportCarriesTheLimits()
{
    QFETCH(QString, limits);
    QFETCH(QString, column);
    MeasurementSeries s;
    appendReadings(s, QStringLiteral("1000 994 s5 1005"));
    MeasurementSettings settings;
    MeasurementWindow w(&s, &settings);
    w.setLimits(limitsOf(limits));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("series.csv"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("later")));
    {
        // Lives in its own block, so its timer is gone before the second export; otherwise it
        // would type the first path into the second dialog as well.
        FileDialogCatcher dialogs(path);
        QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("btnExport")), Qt::LeftButton);
        QCOMPARE(dialogs.titles, QStringList{QStringLiteral("Export measurements")});
        // Nothing has been exported yet, so the dialog starts in the working directory.
        QCOMPARE(dialogs.folders, QStringList{QDir::currentPath()});
    }
    // An export through the button marks the readings as exported, which is the count Reset goes
    // by when it decides whether to ask.
    QCOMPARE(s.unexported(), quint64(0));
    QByteArray expected;
    const QStringList values = column.split(QLatin1Char(' '));
    QString header = csvHeader();
    // The header ends in "\r\n", so the new column goes in two characters before the end; the rows
    // are treated the same way below.
    if (!column.isEmpty())
        header.insert(header.size() - 2, QStringLiteral(",limits"));
    expected += header.toUtf8();
    for (int i = 0; i < s.size(); ++i) {
        QString row = csvRow(s.at(i));
        if (!column.isEmpty())
            row.insert(row.size() - 2, QLatin1Char(',') + values[i]);
        expected += row.toUtf8();
    }
    QCOMPARE(fileBytes(path), expected);

    // The next export starts in the folder of this one.
    const QString second = dir.filePath(QStringLiteral("later/again.csv"));
    FileDialogCatcher dialogs(second);
    QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("btnExport")), Qt::LeftButton);
    QCOMPARE(dialogs.folders, QStringList{QDir(dir.path()).absolutePath()});
    QCOMPARE(fileBytes(second), expected);
    QCOMPARE(settings.exportFolder(), QDir(dir.filePath(QStringLiteral("later"))).absolutePath());
}

void TestMeasurementWindow::settingsOutliveTheWindow_data()
{
    QTest::addColumn<QString>("limits");
    QTest::newRow("both limits") << "995.5..1005";
    // The side that was not set must come back unset, not as a limit of 0.
    QTest::newRow("upper limit only") << "..1005";
}

void TestMeasurementWindow::settingsOutliveTheWindow()
{
    QFETCH(QString, limits);
    MeasurementSeries s;
    QTemporaryDir dir;
    {
        MeasurementSettings settings;
        MeasurementWindow w(&s, &settings);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(1010, 610);
        w.findChild<QTabWidget *>(QStringLiteral("tabsPlot"))->setCurrentIndex(1);
        w.setLastCount(37);
        w.setLimits(limitsOf(limits));
        w.setHistogramOfWholeSeries(true);
        // Called directly because the series is empty here, and the Export button asks for no file
        // then. It is used for its side effect: the folder of the export is remembered.
        QVERIFY(w.exportTo(dir.filePath(QStringLiteral("m.csv"))));
        // Waits until the new size has really taken effect; otherwise the window might be
        // destroyed with the old one and remember that.
        QTRY_COMPARE(w.size(), QSize(1010, 610));
    }
    {
        // A new window, as at the next start, comes back as it was.
        MeasurementSettings settings;
        MeasurementWindow w(&s, &settings);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), QSize(1010, 610));
        QCOMPARE(w.findChild<QTabWidget *>(QStringLiteral("tabsPlot"))->currentIndex(), 1);
        QCOMPARE(w.lastCount(), 37);
        QCOMPARE(w.limits(), limitsOf(limits));
        QVERIFY(w.histogramOfWholeSeries());
        QCOMPARE(settings.exportFolder(), QDir(dir.path()).absolutePath());
        // Taken away, the limits stay away.
        w.setLimits(ToleranceLimits());
    }
    {
        // A third object reads what the second one left behind, so the removal of the limits must
        // have reached the stored settings, not just the open window.
        MeasurementSettings settings;
        MeasurementWindow w(&s, &settings);
        QCOMPARE(w.limits(), ToleranceLimits());
    }
    // Without settings: the defaults.
    QSettings().clear();
    // Made after the settings were cleared, since an object made earlier would still hold the old
    // values.
    MeasurementSettings settings;
    MeasurementWindow w(&s, &settings);
    QCOMPARE(w.findChild<QTabWidget *>(QStringLiteral("tabsPlot"))->currentIndex(), 0);
    QCOMPARE(w.lastCount(), 100);
    QCOMPARE(w.limits(), ToleranceLimits());
    QVERIFY(!w.histogramOfWholeSeries());
    QCOMPARE(settings.exportFolder(), QDir::currentPath());
}

void TestMeasurementWindow::placedBeside_data()
{
    QTest::addColumn<QRect>("main");      // the main window's frame
    QTest::addColumn<QRect>("available"); // its screen's free area
    QTest::addColumn<QPoint>("placed");   // where a frame of 960 x 560 goes
    const QRect fullHd(0, 0, 1920, 1080);
    // The main window ends at x = 900, and 900 + 960 = 1860 fits into 1920, so the frame goes to
    // its right at the same height.
    QTest::newRow("room right") << QRect(100, 50, 800, 600) << fullHd << QPoint(900, 50);
    // On the right 1800 + 960 is too far; on the left 1000 - 960 = 40 still lies on the screen.
    QTest::newRow("room only left") << QRect(1000, 50, 800, 600) << fullHd << QPoint(40, 50);
    // 380 pixels are free on the right and 100 on the left, neither enough for 960. The side with
    // more room wins, and the frame is pushed against that edge: 1280 - 960 = 320.
    QTest::newRow("no room, more of it right: at the screen's right edge")
        << QRect(100, 50, 800, 600) << QRect(0, 0, 1280, 1024) << QPoint(320, 50);
    QTest::newRow("no room, more of it left: at the screen's left edge")
        << QRect(400, 50, 800, 600) << QRect(0, 0, 1280, 1024) << QPoint(0, 50);
    // The frame is wider than the screen, so aligning it to the right would give a negative x; the
    // left edge is kept in view instead.
    QTest::newRow("no room, screen narrower than the window")
        << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 600) << QPoint(0, 0);
    // 700 + 560 = 1260 is below the screen's end at 1080, so the frame moves up to 1080 - 560 =
    // 520.
    QTest::newRow("low on the screen: lifted to fit") << QRect(100, 700, 800, 300) << fullHd << QPoint(900, 520);
    QTest::newRow("second screen, right of the first")
        << QRect(2000, 100, 800, 600) << QRect(1920, 0, 1920, 1080) << QPoint(2800, 100);
    // The left edge of the screen is 1920, not 0: 2900 - 960 = 1940 still lies on it, while 3700 +
    // 960 passes its end at 3840.
    QTest::newRow("room only left on the second screen")
        << QRect(2900, 100, 800, 600) << QRect(1920, 0, 1920, 1080) << QPoint(1940, 100);
}

void TestMeasurementWindow::placedBeside()
{
    QFETCH(QRect, main);
    QFETCH(QRect, available);
    QFETCH(QPoint, placed);
    const QRect frame = MeasurementWindow::placedBeside(main, QSize(960, 560), available);
    // The size must come back unchanged, also in the row where the frame does not fit on the
    // screen.
    QCOMPARE(frame, QRect(placed, QSize(960, 560)));
}

void TestMeasurementWindow::rememberedPlace_data()
{
    QTest::addColumn<QRect>("remembered");
    QTest::addColumn<bool>("kept");
    // The main window at (100, 50) 800 x 600; screens side by side, 1920 x 1080 each.
    QTest::newRow("beside the main window") << QRect(950, 60, 900, 500) << true;
    QTest::newRow("on the second screen") << QRect(2000, 60, 900, 500) << true;
    // The main window reaches to x = 900, so a frame starting at 850 hides a strip 50 pixels wide,
    // which is enough to discard the place.
    QTest::newRow("covering the main window") << QRect(850, 60, 900, 500) << false;
    // The two screens end at x = 3840, so nothing of this frame would be seen.
    QTest::newRow("on a screen no longer there") << QRect(4000, 60, 900, 500) << false;
    // The frame reaches from -400 to 100, so its lower part would be visible. That is not enough:
    // with the title bar out of sight the user could not move the window.
    QTest::newRow("title bar above the screens") << QRect(950, -400, 900, 500) << false;
}

void TestMeasurementWindow::rememberedPlace()
{
    QFETCH(QRect, remembered);
    QFETCH(bool, kept);
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)};
    QCOMPARE(MeasurementWindow::rememberedPlaceFits(remembered, QRect(100, 50, 800, 600), screens), kept);
}

void TestMeasurementWindow::cascaded_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QPoint>("placed");
    // Taken from the class, but the rows below also fix its size: two steps have to fit into 60
    // pixels and three must not, so they hold for a step above 20 and up to 30.
    const int step = MeasurementWindow::CASCADE_STEP;
    // A 960 x 560 frame on a 1920 x 1080 screen, beside a main window at (100, 50).
    const QRect beside(900, 50, 960, 560);
    QTest::newRow("no step") << beside << 0 << QPoint(900, 50);
    QTest::newRow("one step") << beside << 1 << QPoint(900 + step, 50 + step);
    QTest::newRow("two steps, room for both") << beside << 2 << QPoint(900 + 2 * step, 50 + 2 * step);
    // 60 pixels to the right edge: two steps fit, the third starts over.
    QTest::newRow("third step, right edge: starts over") << beside << 3 << QPoint(900, 50);
    // Three places fit here, with 0, 1 and 2 steps, so the count goes round in threes: step 3 is
    // the starting place again and step 4 is one step.
    QTest::newRow("fourth step, right edge: one step") << beside << 4 << QPoint(900 + step, 50 + step);
    // 30 pixels to the bottom edge: one step fits.
    QTest::newRow("second step, bottom edge: starts over") << QRect(100, 490, 960, 560) << 2 << QPoint(100, 490);
    QTest::newRow("no room at all") << QRect(0, 0, 1920, 1080) << 3 << QPoint(0, 0);
    // 1200 + 960 already passes the right edge at 1920, so there is no room for a step, and the
    // frame is neither moved nor brought back onto the screen.
    QTest::newRow("frame beyond the screen stays") << QRect(1200, 50, 960, 560) << 2 << QPoint(1200, 50);
}

void TestMeasurementWindow::cascaded()
{
    QFETCH(QRect, frame);
    QFETCH(int, steps);
    QFETCH(QPoint, placed);
    QCOMPARE(MeasurementWindow::cascaded(frame, steps, QRect(0, 0, 1920, 1080)), QRect(placed, frame.size()));
}

void TestMeasurementWindow::opensBesideTheMainWindow()
{
    // The offscreen screen: the window goes where placedBeside() says, on
    // the main window's screen, also when a remembered place covers the main
    // window.
    const QRect available = window->screen()->availableGeometry();
    // The first round opens without a remembered place, the second with one that covers the main
    // window; both must end up in the same spot.
    for (int round = 0; round < 2; ++round) {
        MeasurementWindow *w = openSeriesWindow();
        // The measurement window is placed by its frame, title bar and borders included. Their
        // size is taken from the main window, which is already on the screen.
        const QSize decoration = window->frameGeometry().size() - window->size();
        const QRect expected = MeasurementWindow::placedBeside(window->frameGeometry(), w->size() + decoration, available);
        QCOMPARE(w->frameGeometry().topLeft(), expected.topLeft());
        QVERIFY(available.contains(w->frameGeometry().topLeft()));
        if (round == 0) {
            // Remembered over the main window, as a window manager may have put it.
            w->move(window->frameGeometry().topLeft());
            // Lets the move be processed before the windows are torn down, so that the covering
            // place is the one remembered.
            QTest::qWait(20);
            // tearDown() is called without clearing the settings, unlike cleanup(), so the new
            // main window finds the remembered place. `w` must not be used after this.
            tearDown();
            showWindow();
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
    }
}

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// meta-object code, needed here because a class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_MAIN(TestMeasurementWindow)
#include "tst_measurementwindow.moc"
