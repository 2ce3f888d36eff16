// Export… of a window opened on a file: a real CSV file opened through File >
// Open measurements (RecordingControl) into its window, whose Export… asks
// which part to write (the whole file by default, the last N, a span of
// elapsed time), OK greyed out with the reason while the choice holds no
// reading, and then for the file. What is written is compared byte for byte
// with the lines expected and read back through the core's reader. The live
// window's Export… asks no such question, and a file's readings never raise
// a question about being exported. A file longer than the readings a window
// keeps (2 000 000) is written whole, and a part before the kept readings is
// read again from it.
#include "core/seriesreader.h"
#include "gui/exportrangedialog.h"
#include "gui/measurementsettings.h"
#include "gui/measurementwindow.h"
#include "gui/recordingcontrol.h"
#include "gui/serieschart.h"
#include "support/seriestestdata.h"
#include "support/windowfixture.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace ldm;

namespace {

// The file opened: four readings (a status reply among them), a reconnect
// (elapsed_s jumps by 5 s), three more. The time zone is fixed in main().
const QByteArray HEADER = "time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n";
const QList<QByteArray> ROWS = {
    "2026-12-16T14:35:03.042+05:30,0.000,1.000,100,0x0000,\r\n",
    "2026-12-16T14:35:03.052+05:30,0.010,1.001,101,0x0000,\r\n",
    "2026-12-16T14:35:03.062+05:30,0.020,,,0x0005,Target out of range\r\n",
    "2026-12-16T14:35:03.072+05:30,0.030,1.003,103,0x0000,\r\n",
    "2026-12-16T14:35:08.072+05:30,5.030,1.004,104,0x0000,\r\n",
    "2026-12-16T14:35:08.082+05:30,5.040,1.005,105,0x0000,\r\n",
    "2026-12-16T14:35:08.092+05:30,5.050,1.006,106,0x0000,\r\n",
};

// A file of three recordings, each with its header and its elapsed_s from 0:
// the second started 300 s after the first ended, the third 3300 s after the
// second. On the axis they lie at 0 and 0.01 s, 300.01 and 300.02 s,
// 3600.02 and 3600.03 s.
const QList<QByteArray> RECORDINGS = {
    HEADER + "2026-12-16T14:35:03.042+05:30,0.000,1.000,100,0x0000,\r\n",
    "2026-12-16T14:35:03.052+05:30,0.010,1.001,101,0x0000,\r\n",
    HEADER + "2026-12-16T14:40:03.052+05:30,0.000,2.000,100,0x0000,\r\n",
    "2026-12-16T14:40:03.062+05:30,0.010,2.001,101,0x0000,\r\n",
    HEADER + "2026-12-16T15:35:03.062+05:30,0.000,3.000,100,0x0000,\r\n",
    "2026-12-16T15:35:03.072+05:30,0.010,3.001,101,0x0000,\r\n",
};


QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers the modal dialogs as they come up, each with the next step, and
// notes the class of each; a dialog beyond the steps is cancelled.
class ModalSteps : public QObject
{
public:
    using Step = std::function<void(QWidget *)>;
    explicit ModalSteps(QList<Step> steps) : steps(std::move(steps))
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [this] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (!dialog || dialog->property("ldm_seen").toBool())
                return;
            dialog->setProperty("ldm_seen", true);
            seen.append(QString::fromLatin1(dialog->metaObject()->className()));
            if (this->steps.isEmpty()) {
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
                return;
            }
            this->steps.takeFirst()(dialog);
        });
        timer.start();
    }
    QStringList seen;

private:
    QList<Step> steps;
    QTimer timer;
};

// Answers a file dialog with `path`.
ModalSteps::Step saveAs(const QString &path)
{
    return [path](QWidget *widget) {
        auto dialog = qobject_cast<QFileDialog *>(widget);
        if (!dialog) {
            QMetaObject::invokeMethod(widget, "reject", Qt::QueuedConnection);
            return;
        }
        if (!typeFileName(dialog, path)) {
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            QFAIL(qPrintable(QStringLiteral("the file dialog does not take %1").arg(path)));
        }
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    };
}

// What the range dialog showed at one moment.
struct Shown {
    bool okEnabled = false;
    QString problem; // empty while hidden
    QString count;   // empty while hidden
    QString recordings; // empty while hidden
};

Shown shownBy(ExportRangeDialog *dialog)
{
    Shown s;
    s.okEnabled = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled();
    auto problem = dialog->findChild<QLabel *>(QStringLiteral("lblExportProblem"));
    auto count = dialog->findChild<QLabel *>(QStringLiteral("lblExportCount"));
    if (!problem->isHidden())
        s.problem = problem->text();
    if (!count->isHidden())
        s.count = count->text();
    auto recordings = dialog->findChild<QLabel *>(QStringLiteral("lblExportRecordings"));
    if (!recordings->isHidden())
        s.recordings = recordings->text();
    return s;
}

} // namespace

class TestExportRangeDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dialogChecksTheChoice();
    void exportsTheChosenPart_data();
    void exportsTheChosenPart();
    void severalRecordingsOnTheAxis_data();
    void severalRecordingsOnTheAxis();
    void exportsTheSpanShown();
    void cancelWritesNothing();
    void refusedPartIsSaid();
    void liveWindowAsksNoPart();
    void fileLongerThanTheKeptReadings_data();
    void fileLongerThanTheKeptReadings();
    void cancelledLongExportWritesNothing();
    void dialogCountsTheWholeFile();

private:
    // Opens the test's file through the menu's control, as File > Open
    // measurements does.
    MeasurementWindow *openFile();
    // Clicks the window's Export… and works through the dialogs with `steps`.
    QStringList clickExport(MeasurementWindow *window, QList<ModalSteps::Step> steps);

    QTemporaryDir dir;
    QString source;
    std::unique_ptr<MeasurementSettings> settings;
    std::unique_ptr<QMainWindow> main;
    RecordingControl *control = nullptr;
};

void TestExportRangeDialog::initTestCase()
{
    useScratchSettings();
    source = dir.filePath(QStringLiteral("night.csv"));
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(HEADER);
    for (const QByteArray &row : ROWS)
        file.write(row);
}

void TestExportRangeDialog::init()
{
    // The settings outlive the windows that read them, as the main window's do.
    settings = std::make_unique<MeasurementSettings>();
    main = std::make_unique<QMainWindow>();
    settings->setLimits(ToleranceLimits());
    settings->setLastCount(2);
    QMenu *file = main->menuBar()->addMenu(QStringLiteral("File"));
    QAction *quit = file->addAction(QStringLiteral("Quit"));
    RecordingControl::Hooks hooks;
    hooks.settings = settings.get();
    hooks.console = [](const QString &) {};
    control = new RecordingControl(main.get(), file, quit, nullptr, std::move(hooks));
    main->show();
}

void TestExportRangeDialog::cleanup()
{
    main.reset();
    settings.reset();
}

MeasurementWindow *TestExportRangeDialog::openFile()
{
    MeasurementWindow *window = control->openMeasurements(source, true);
    if (window)
        window->refresh();
    return window;
}

QStringList TestExportRangeDialog::clickExport(MeasurementWindow *window, QList<ModalSteps::Step> steps)
{
    ModalSteps modal(std::move(steps));
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("btnExport")), Qt::LeftButton);
    return modal.seen;
}

// Whole by default, OK greyed out with the reason while the span holds no
// reading or starts after its end, the count while it is fine.
void TestExportRangeDialog::dialogChecksTheChoice()
{
    MeasurementWindow *window = openFile();
    QVERIFY(window);
    QVERIFY(window->isFileView());
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("btnReset"))->isHidden());

    QList<Shown> shown;
    double from = -1;
    double to = -1;
    int n = -1;
    bool wholeFirst = false;
    const QStringList seen = clickExport(window, {[&](QWidget *widget) {
        auto dialog = qobject_cast<ExportRangeDialog *>(widget);
        if (!dialog) {
            QMetaObject::invokeMethod(widget, "reject", Qt::QueuedConnection);
            return;
        }
        wholeFirst = dialog->findChild<QRadioButton *>(QStringLiteral("radExportWhole"))->isChecked();
        auto fromSpin = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinExportFrom"));
        auto toSpin = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinExportTo"));
        from = fromSpin->value();
        to = toSpin->value();
        n = dialog->findChild<QSpinBox *>(QStringLiteral("spinExportLast"))->value();
        shown.append(shownBy(dialog));
        dialog->findChild<QRadioButton *>(QStringLiteral("radExportSpan"))->click();
        shown.append(shownBy(dialog));
        fromSpin->setValue(1.0);
        toSpin->setValue(4.0); // inside the reconnect's gap
        shown.append(shownBy(dialog));
        fromSpin->setValue(4.5);
        toSpin->setValue(0.5); // start after end
        shown.append(shownBy(dialog));
        toSpin->setValue(5.04);
        shown.append(shownBy(dialog));
        // Typing a number of readings picks the last N.
        dialog->findChild<QSpinBox *>(QStringLiteral("spinExportLast"))->setValue(100);
        shown.append(shownBy(dialog));
        QVERIFY(dialog->findChild<QRadioButton *>(QStringLiteral("radExportLast"))->isChecked());
        dialog->reject();
    }});
    QCOMPARE(seen, QStringList{QStringLiteral("ExportRangeDialog")});
    QVERIFY(wholeFirst);
    QCOMPARE(from, 0.0);
    QCOMPARE(to, 5.05);
    QCOMPARE(n, 2); // the window's N
    QCOMPARE(shown.size(), 6);
    const QString noReading =
        QStringLiteral("No reading lies between %1 s and %2 s: the readings run from 0.000 s to 5.050 s.");
    QCOMPARE(shown[0].okEnabled, true);
    QCOMPARE(shown[0].count, QStringLiteral("7 readings will be written."));
    QCOMPARE(shown[1].okEnabled, true);
    QCOMPARE(shown[1].count, QStringLiteral("7 readings will be written."));
    QCOMPARE(shown[2].okEnabled, false);
    QCOMPARE(shown[2].problem, noReading.arg(QStringLiteral("1.000"), QStringLiteral("4.000")));
    QCOMPARE(shown[2].count, QString());
    QCOMPARE(shown[3].okEnabled, false);
    QCOMPARE(shown[3].problem, QStringLiteral("The span's start (4.500 s) is after its end (0.500 s)."));
    QCOMPARE(shown[4].okEnabled, true);
    QCOMPARE(shown[4].problem, QString());
    QCOMPARE(shown[4].count, QStringLiteral("2 readings will be written."));
    QCOMPARE(shown[5].okEnabled, true);
    QCOMPARE(shown[5].count, QStringLiteral("7 readings will be written."));
}

void TestExportRangeDialog::exportsTheChosenPart_data()
{
    QTest::addColumn<QString>("choice"); // radio button
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<int>("last");
    QTest::addColumn<QString>("limits");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("whole file, the default: the file again")
        << QString() << 0.0 << 0.0 << 0 << QString() << HEADER + ROWS[0] + ROWS[1] + ROWS[2] + ROWS[3] + ROWS[4] + ROWS[5] + ROWS[6];
    QTest::newRow("span across the reconnect, readings on both ends")
        << QStringLiteral("radExportSpan") << 0.02 << 5.03 << 0 << QString() << HEADER + ROWS[2] + ROWS[3] + ROWS[4];
    QTest::newRow("last 3")
        << QStringLiteral("radExportLast") << 0.0 << 0.0 << 3 << QString() << HEADER + ROWS[4] + ROWS[5] + ROWS[6];
    const auto judged = [](QByteArray row, const char *verdict) { return row.replace("\r\n", QByteArray(",") + verdict + "\r\n"); };
    QTest::newRow("last 3 with limits: their column")
        << QStringLiteral("radExportLast") << 0.0 << 0.0 << 3 << QStringLiteral("1000..1005")
        << QByteArray(HEADER).replace("\r\n", ",limits\r\n") + judged(ROWS[4], "in") + judged(ROWS[5], "in")
            + judged(ROWS[6], "out");
    QTest::newRow("span with limits, a status among them")
        << QStringLiteral("radExportSpan") << 0.005 << 0.025 << 0 << QStringLiteral("1001..")
        << QByteArray(HEADER).replace("\r\n", ",limits\r\n") + judged(ROWS[1], "in") + judged(ROWS[2], "");
}

// Through Export…: the part chosen in the dialog, then the file dialog; the
// file holds exactly the lines expected, reads back as them, and no
// question about unexported readings comes up, also when the window closes.
void TestExportRangeDialog::exportsTheChosenPart()
{
    QFETCH(QString, choice);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(int, last);
    QFETCH(QString, limits);
    QFETCH(QByteArray, expected);
    MeasurementWindow *window = openFile();
    QVERIFY(window);
    // Set in the file's window: its limits are its own.
    window->setLimits(limitsOf(limits));
    const QString path = dir.filePath(QStringLiteral("part-%1.csv").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    QFile::remove(path);

    const QStringList seen = clickExport(window, {
        [&](QWidget *widget) {
            auto dialog = qobject_cast<ExportRangeDialog *>(widget);
            if (!dialog) {
                QMetaObject::invokeMethod(widget, "reject", Qt::QueuedConnection);
                return;
            }
            if (!choice.isEmpty())
                dialog->findChild<QRadioButton *>(choice)->click();
            if (last > 0)
                dialog->findChild<QSpinBox *>(QStringLiteral("spinExportLast"))->setValue(last);
            if (to > 0) {
                dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinExportFrom"))->setValue(from);
                dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinExportTo"))->setValue(to);
            }
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        },
        saveAs(path),
    });
    QCOMPARE(seen, (QStringList{QStringLiteral("ExportRangeDialog"), QStringLiteral("QFileDialog")}));
    QCOMPARE(fileBytes(path), expected);

    MeasurementSeries again;
    const SeriesReadResult read = readSeriesFile(path, &again);
    QVERIFY2(read.ok, qPrintable(read.message()));
    QCOMPARE(read.readings, quint64(expected.count('\n') - 1));
    QCOMPARE(read.hasLimitColumn, !limits.isEmpty());
    MeasurementSeries opened;
    QVERIFY(readSeriesFile(source, &opened).ok);
    // Each reading read back is the reading of the file at its time.
    for (int i = 0; i < again.size(); ++i) {
        bool found = false;
        for (int j = 0; j < opened.size(); ++j) {
            const Reading &a = again.at(i);
            const Reading &b = opened.at(j);
            if (a.elapsedMs == b.elapsedMs) {
                found = true;
                QCOMPARE(a.wallMs, b.wallMs);
                QCOMPARE(a.distanceMm, b.distanceMm);
                QCOMPARE(a.quality, b.quality);
                QCOMPARE(a.isStatus, b.isStatus);
                QCOMPARE(a.status, b.status);
            }
        }
        QVERIFY(found);
    }
    QCOMPARE(settings->exportFolder(), QFileInfo(path).absolutePath());

    BoxCatcher boxes;
    window->close();
    QTest::qWait(50);
    QCOMPARE(boxes.seen.size(), 0);
}

void TestExportRangeDialog::exportsTheSpanShown()
{
    // The chart zoomed with a box drawn from 3 s to about 5.045 s: Export…
    // offers the span shown beside the other choices, and writes its readings.
    MeasurementWindow *window = openFile();
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->refresh();
    SeriesChart *chart = window->chart();
    const QRect plot = chart->plotRect();
    const QPointF all = chart->timeRange();
    const auto pixelOf = [&](double t) {
        return QPoint(int(plot.left() + (t - all.x()) / (all.y() - all.x()) * plot.width()), plot.top() + 10);
    };
    const QPoint from = pixelOf(3.0), to = pixelOf(5.045) + QPoint(0, 2);
    QMouseEvent press(QEvent::MouseButtonPress, from, chart->mapToGlobal(from), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, to, chart->mapToGlobal(to), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, chart->mapToGlobal(to), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    for (QMouseEvent *event : {&press, &move, &release})
        QApplication::sendEvent(chart, event);
    const QPointF span = chart->timeRange();
    QVERIFY2(span.x() > 2.5 && span.y() < 5.1, qPrintable(QStringLiteral("%1..%2").arg(span.x()).arg(span.y())));
    // The rows of the file within it, to the millisecond.
    QByteArray expected = HEADER;
    int rows = 0;
    for (const QByteArray &row : ROWS) {
        const qint64 ms = qRound64(row.split(',').at(1).toDouble() * 1000);
        if (ms >= qRound64(span.x() * 1000) && ms <= qRound64(span.y() * 1000)) {
            expected += row;
            ++rows;
        }
    }
    QVERIFY2(rows >= 1 && rows < ROWS.size(), qPrintable(QStringLiteral("%1 rows in %2..%3").arg(rows).arg(span.x()).arg(span.y())));

    const QString path = dir.filePath(QStringLiteral("shown.csv"));
    QFile::remove(path);
    QString offered, spanText;
    Shown chosen;
    const QStringList seen = clickExport(window, {
        [&](QWidget *widget) {
            auto dialog = qobject_cast<ExportRangeDialog *>(widget);
            if (!dialog) {
                QMetaObject::invokeMethod(widget, "reject", Qt::QueuedConnection);
                return;
            }
            auto shown = dialog->findChild<QRadioButton *>(QStringLiteral("radExportShown"));
            offered = shown->isHidden() ? QString() : shown->text();
            spanText = dialog->findChild<QLabel *>(QStringLiteral("lblExportShown"))->text();
            shown->click();
            chosen = shownBy(dialog);
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        },
        saveAs(path),
    });
    QCOMPARE(seen, (QStringList{QStringLiteral("ExportRangeDialog"), QStringLiteral("QFileDialog")}));
    QCOMPARE(offered, QStringLiteral("the span shown"));
    QCOMPARE(spanText, QStringLiteral("%1 s to %2 s").arg(span.x(), 0, 'f', 3).arg(span.y(), 0, 'f', 3));
    QCOMPARE(chosen.count, rows == 1 ? QStringLiteral("1 reading will be written.")
                                     : QStringLiteral("%1 readings will be written.").arg(rows));
    QCOMPARE(fileBytes(path), expected);
}

void TestExportRangeDialog::severalRecordingsOnTheAxis_data()
{
    QTest::addColumn<QString>("choice"); // radio button
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<int>("last");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("named");

    const QString first = QStringLiteral("recording 1 (from 2026-12-16 14:35:03)");
    const QString second = QStringLiteral("recording 2 (from 2026-12-16 14:40:03)");
    const QString third = QStringLiteral("recording 3 (from 2026-12-16 15:35:03)");
    const auto in = [](const QString &a) { return QStringLiteral("They lie in %1 of 3.").arg(a); };
    const auto across = [](const QString &a, const QString &b) { return QStringLiteral("They lie in %1 to %2 of 3.").arg(a, b); };
    QTest::newRow("whole file: the file again")
        << QString() << 0.0 << 0.0 << 0 << RECORDINGS.join() << across(first, third);
    QTest::newRow("span 0 to 100 s: the first recording only")
        << QStringLiteral("radExportSpan") << 0.0 << 100.0 << 0 << RECORDINGS[0] + RECORDINGS[1] << in(first);
    QTest::newRow("span across the first restart")
        << QStringLiteral("radExportSpan") << 0.01 << 300.01 << 0 << HEADER + RECORDINGS[1] + RECORDINGS[2]
        << across(first, second);
    QTest::newRow("span inside the second recording")
        << QStringLiteral("radExportSpan") << 300.0 << 301.0 << 0 << RECORDINGS[2] + RECORDINGS[3] << in(second);
    QTest::newRow("last 3: across the second restart")
        << QStringLiteral("radExportLast") << 0.0 << 0.0 << 3 << HEADER + RECORDINGS[3] + RECORDINGS[4] + RECORDINGS[5]
        << across(second, third);
}

// A file of several recordings: the span speaks of the chart's axis, on
// which they follow one another; the dialog names the recordings the choice
// lies in, and the export writes each with its header and elapsed_s as the
// file has it.
void TestExportRangeDialog::severalRecordingsOnTheAxis()
{
    QFETCH(QString, choice);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(int, last);
    QFETCH(QByteArray, expected);
    QFETCH(QString, named);

    const QString recorded = dir.filePath(QStringLiteral("three-nights.csv"));
    {
        QFile file(recorded);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(RECORDINGS.join());
    }
    MeasurementWindow *window = control->openMeasurements(recorded, true);
    QVERIFY(window);
    // Each row's export in a folder of its own, which the file dialog shows
    // empty: no name there for it to complete to.
    QTemporaryDir rowDir;
    settings->setExportFolder(rowDir.path());
    const QString path = rowDir.filePath(QStringLiteral("part.csv"));

    double firstS = -1, lastS = -1;
    Shown shown;
    const QStringList seen = clickExport(window, {
        [&](QWidget *widget) {
            auto dialog = qobject_cast<ExportRangeDialog *>(widget);
            if (!dialog) {
                QMetaObject::invokeMethod(widget, "reject", Qt::QueuedConnection);
                return;
            }
            firstS = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinExportFrom"))->value();
            lastS = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinExportTo"))->value();
            if (!choice.isEmpty())
                dialog->findChild<QRadioButton *>(choice)->click();
            if (last > 0)
                dialog->findChild<QSpinBox *>(QStringLiteral("spinExportLast"))->setValue(last);
            if (to > 0) {
                dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinExportFrom"))->setValue(from);
                dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinExportTo"))->setValue(to);
            }
            shown = shownBy(dialog);
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        },
        saveAs(path),
    });
    QCOMPARE(seen, (QStringList{QStringLiteral("ExportRangeDialog"), QStringLiteral("QFileDialog")}));
    // The span starts as the axis' first and last times, not elapsed_s's.
    QCOMPARE(firstS, 0.0);
    QCOMPARE(lastS, 3600.03);
    QVERIFY(shown.okEnabled);
    QCOMPARE(shown.recordings, named);
    QCOMPARE(fileBytes(path), expected);
    window->close();
}

void TestExportRangeDialog::cancelWritesNothing()
{
    MeasurementWindow *window = openFile();
    QVERIFY(window);
    const QString path = dir.filePath(QStringLiteral("cancelled.csv"));
    // Cancelled at the part, then at the file.
    QCOMPARE(clickExport(window, {[](QWidget *widget) { QMetaObject::invokeMethod(widget, "reject", Qt::QueuedConnection); }}),
             QStringList{QStringLiteral("ExportRangeDialog")});
    QCOMPARE(clickExport(window, {[](QWidget *widget) {
                                      if (auto dialog = qobject_cast<ExportRangeDialog *>(widget))
                                          dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
                                  },
                                  [](QWidget *widget) { QMetaObject::invokeMethod(widget, "reject", Qt::QueuedConnection); }}),
             (QStringList{QStringLiteral("ExportRangeDialog"), QStringLiteral("QFileDialog")}));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("cancelled")), QStringList());
}

// A part handed over without the dialog is checked all the same: a box says
// why, and no file is written.
void TestExportRangeDialog::refusedPartIsSaid()
{
    MeasurementWindow *window = openFile();
    QVERIFY(window);
    const QString path = dir.filePath(QStringLiteral("refused.csv"));
    SeriesPart part;
    part.kind = SeriesPart::Span;
    part.fromS = 0.031;
    part.toS = 5.029;
    BoxCatcher boxes;
    QVERIFY(!window->exportPartTo(path, part));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Error"));
    QCOMPARE(boxes.seen[0].text,
             QStringLiteral("Cannot export the measurements to `%1`: No reading lies between 0.031 s and 5.029 s: "
                            "the readings run from 0.000 s to 5.050 s.")
                 .arg(path));
    QVERIFY(!QFile::exists(path));
}

// A window on the live series exports the whole of it at once, as ever.
void TestExportRangeDialog::liveWindowAsksNoPart()
{
    MeasurementSeries series;
    QVERIFY(readSeriesFile(source, &series).ok);
    MeasurementWindow live(&series, settings.get());
    live.show();
    QVERIFY(!live.isFileView());
    QVERIFY(!live.findChild<QPushButton *>(QStringLiteral("btnReset"))->isHidden());
    const QString path = dir.filePath(QStringLiteral("live.csv"));
    QCOMPARE(clickExport(&live, {saveAs(path)}), QStringList{QStringLiteral("QFileDialog")});
    QByteArray whole = HEADER;
    for (const QByteArray &row : ROWS)
        whole += row;
    QCOMPARE(fileBytes(path), whole);
    QCOMPARE(series.unexported(), quint64(0));
}

namespace {

// 2 100 000 readings of the export's format, 10 ms apart, one in 1000 a
// status reply; where each row starts.
struct LongFile {
    QString path;
    QByteArray bytes;
    std::vector<int> rowStarts;
};

const LongFile &longFile(const QTemporaryDir &dir)
{
    static LongFile file;
    if (!file.path.isEmpty())
        return file;
    constexpr int rows = 2100000;
    file.bytes.reserve(rows * 60);
    file.bytes += HEADER;
    file.rowStarts.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        file.rowStarts.push_back(file.bytes.size());
        file.bytes += "2026-12-16T14:35:03.042+05:30,";
        appendThousandths(file.bytes, qint64(i) * 10);
        if (i % 1000 == 999) {
            file.bytes += ",,,0x0005,Target out of range\r\n";
        } else {
            file.bytes += ',';
            appendThousandths(file.bytes, 1000 + i % 37);
            file.bytes += ",300,0x0000,\r\n";
        }
    }
    file.path = dir.filePath(QStringLiteral("long-night.csv"));
    QFile out(file.path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file.bytes) != file.bytes.size())
        file.path.clear();
    return file;
}

} // namespace

void TestExportRangeDialog::fileLongerThanTheKeptReadings_data()
{
    QTest::addColumn<int>("kind"); // SeriesPart::Kind
    QTest::addColumn<qint64>("lastCount");
    QTest::addColumn<double>("fromS");
    QTest::addColumn<double>("toS");
    QTest::addColumn<int>("firstRow"); // the rows expected: from firstRow to lastRow of the file
    QTest::addColumn<int>("lastRow");
    QTest::newRow("whole file") << int(SeriesPart::Whole) << qint64(0) << 0.0 << 0.0 << 0 << 2099999;
    QTest::newRow("last N beyond the kept readings")
        << int(SeriesPart::Last) << qint64(2050000) << 0.0 << 0.0 << 50000 << 2099999;
    QTest::newRow("span before the kept readings") << int(SeriesPart::Span) << qint64(0) << 0.0 << 1.0 << 0 << 100;
    QTest::newRow("span among the kept readings")
        << int(SeriesPart::Span) << qint64(0) << 20000.0 << 20000.05 << 2000000 << 2000005;
}

// The window keeps the latest 2 000 000 readings of the file; what it
// exports is the file's readings all the same, byte for byte its rows.
void TestExportRangeDialog::fileLongerThanTheKeptReadings()
{
    SeriesPart part;
    QFETCH(int, kind);
    part.kind = SeriesPart::Kind(kind);
    QFETCH(qint64, lastCount);
    part.lastCount = lastCount;
    QFETCH(double, fromS);
    part.fromS = fromS;
    QFETCH(double, toS);
    part.toS = toS;
    QFETCH(int, firstRow);
    QFETCH(int, lastRow);
    const LongFile &file = longFile(dir);
    QVERIFY(!file.path.isEmpty());
    MeasurementWindow *window = control->openMeasurements(file.path, true);
    QVERIFY(window);
    QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("btnExport")) != nullptr, true);

    const QString path = dir.filePath(QStringLiteral("long-part.csv"));
    QFile::remove(path);
    BoxCatcher boxes;
    QVERIFY(window->exportPartTo(path, part));
    QCOMPARE(boxes.seen.size(), 0);
    const int end = lastRow + 1 < int(file.rowStarts.size()) ? file.rowStarts[size_t(lastRow + 1)] : file.bytes.size();
    const QByteArray expected = HEADER + file.bytes.mid(file.rowStarts[size_t(firstRow)], end - file.rowStarts[size_t(firstRow)]);
    const QByteArray written = fileBytes(path);
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
    window->close();
}

// Cancel in the progress of the whole of a long file: nothing written, no
// box, and the window goes on.
void TestExportRangeDialog::cancelledLongExportWritesNothing()
{
    const LongFile &file = longFile(dir);
    QVERIFY(!file.path.isEmpty());
    MeasurementWindow *window = control->openMeasurements(file.path, true);
    QVERIFY(window);
    const QString path = dir.filePath(QStringLiteral("long-cancelled.csv"));
    QFile::remove(path);
    QString title;
    QTimer press;
    press.setInterval(5);
    connect(&press, &QTimer::timeout, this, [&] {
        if (auto progress = window->findChild<QProgressDialog *>(QStringLiteral("dlgExportProgress"))) {
            title = progress->windowTitle();
            progress->cancel();
            press.stop();
        }
    });
    press.start();
    BoxCatcher boxes;
    QVERIFY(!window->exportPartTo(path, SeriesPart()));
    QCOMPARE(title, QStringLiteral("Export measurements"));
    QCOMPARE(boxes.seen.size(), 0);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("long-cancelled")), QStringList());

    // Asked again, it writes the file.
    QVERIFY(window->exportPartTo(path, SeriesPart()));
    QCOMPARE(QFileInfo(path).size(), qint64(file.bytes.size()));
    window->close();
}

// The question before the export of a long file counts the file's readings,
// not the kept ones, and takes a span before them.
void TestExportRangeDialog::dialogCountsTheWholeFile()
{
    const LongFile &file = longFile(dir);
    QVERIFY(!file.path.isEmpty());
    MeasurementWindow *window = control->openMeasurements(file.path, true);
    QVERIFY(window);
    QList<Shown> shown;
    const QStringList seen = clickExport(window, {[&](QWidget *widget) {
        auto dialog = qobject_cast<ExportRangeDialog *>(widget);
        if (dialog) {
            shown << shownBy(dialog);
            dialog->findChild<QSpinBox *>(QStringLiteral("spinExportLast"))->setValue(2050000);
            shown << shownBy(dialog);
            dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinExportFrom"))->setValue(0.0);
            dialog->findChild<QDoubleSpinBox *>(QStringLiteral("spinExportTo"))->setValue(1.0);
            shown << shownBy(dialog);
        }
        QMetaObject::invokeMethod(widget, "reject", Qt::QueuedConnection);
    }});
    QCOMPARE(seen, QStringList{QStringLiteral("ExportRangeDialog")});
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown[0].okEnabled, true);
    QCOMPARE(shown[0].count, QStringLiteral("2100000 readings will be written."));
    QCOMPARE(shown[1].count, QStringLiteral("2050000 readings will be written."));
    QCOMPARE(shown[2].okEnabled, true);
    QCOMPARE(shown[2].problem, QString());
    QCOMPARE(shown[2].count,
             QStringLiteral("The span reaches before the readings kept in memory: it is read again from the file."));
    window->close();
}

int main(int argc, char **argv)
{
    // A fixed local time zone, before any time is read: the file's offsets.
    qputenv("TZ", "<+0530>-05:30");
    tzset();
    QApplication app(argc, argv);
    TestExportRangeDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exportrangedialog.moc"
