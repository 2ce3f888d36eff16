// What a user of the window expects beyond its panels, through the real
// window against the simulated module on a pseudo-terminal: the module is
// not left streaming when the port or the window closes, a module that does
// not answer is pointed out, the usual keys, the Help menu, a debug log
// file that fails is said once, readings never exported are not thrown away
// without asking (but a signal closes the window without a question).
#include "core/debuglog.h"
#include "gui/mainwindow.h"
#include "gui/measurementwindow.h"
#include "sim/modulesimulator.h"
#include "support/windowfixture.h"
#include "support/windowtestaccess.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

// Each test works the window through its widgets, by clicks, keys or actions, and then checks both
// ends: what the window shows and logs, and the bytes that the simulated module received. `window`
// and `sim` come from WindowFixture and are set up by init() and taken down by cleanup() around
// every data row, so rows share no state. Replies reach the window through the event loop, which
// is why such checks use the QTRY macros or a short wait.
class TestWindowUse : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void closingStopsAContinuousMeasurement_data();
    void closingStopsAContinuousMeasurement();
    void silentModuleIsPointedOut_data();
    void silentModuleIsPointedOut();
    void shortcuts_data();
    void shortcuts();
    void returnInTheCommandLineSends_data();
    void returnInTheCommandLineSends();
    void helpMenuAndAbout();
    void noSizeGrip();
    void logFileFailureIsSaidOnce();
    void discardingAsksFirst_data();
    void discardingAsksFirst();
    void signalClosesWithoutAsking();

private:
    // Returns null after the warning when no child of type T bears the name. Callers use the
    // result at once, so a widget renamed in the window shows up here by its old name.
    template <typename T>
    T *child(const char *name) const
    {
        T *w = window->findChild<T *>(QLatin1String(name));
        if (!w)
            qWarning("no %s", name);
        return w;
    }
    // The mouse events are delivered before this returns, so what the window does at once can be
    // checked on the next line; an answer from the module still needs the event loop.
    void click(const char *name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    // Keys go to the focus window, which follows activation through queued
    // window-system events.
    void focusWindow()
    {
        // Activation is only a request to the window system, hence the two waits below. A check
        // that fails in here marks the test as failed but returns from this helper alone.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_COMPARE(QGuiApplication::focusWindow(), window->windowHandle());
    }
    static const QString silentText;
};

// The full status bar message, with the port's path put in for %1. It is compared for equality, so
// a change of wording in the window has to be repeated here.
const QString TestWindowUse::silentText =
    QStringLiteral("No answer from the module on %1: check power, wiring and that it is this port");

// Runs before each test function, and again before each of its data rows. The window is exposed
// before the simulator is made, so a test can click and focus from its first line.
void TestWindowUse::init()
{
    showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    makeSimulator(fastMeasuring());
}

// Runs even after a failed check made a test return early, so a port left open or a window already
// closed does not reach the next row.
void TestWindowUse::cleanup()
{
    tearDown();
}

void TestWindowUse::closingStopsAContinuousMeasurement_data()
{
    QTest::addColumn<QStringList>("buttons"); // pressed in turn; "raw:TEXT" sends TEXT from the command line
    QTest::addColumn<bool>("closeWindow");    // else the port is closed with Close
    QTest::addColumn<bool>("exitSent");
    QTest::newRow("continuous, Close") << QStringList{"btnFuncContinuousFast"} << false << true;
    QTest::newRow("continuous, window closed") << QStringList{"btnFuncContinuousSlow"} << true << true;
    // Typed instead of clicked: the window has to notice that this frame starts continuous
    // measuring. The last byte is the sum of those after 0xAA: 0x20 + 0x01 + 0x04 = 0x25.
    QTest::newRow("raw continuous command, Close")
        << QStringList{"raw:0xAA 0x00 0x00 0x20 0x00 0x01 0x00 0x04 0x25"} << false << true;
    // Nothing is streaming here, so closing must not add an exit byte.
    QTest::newRow("single measurement, Close") << QStringList{"btnFuncSingleFast"} << false << false;
    // The exit byte already went out with the second button, so closing must not send another.
    QTest::newRow("continuous then EXIT CONTINUOUS, window closed")
        << QStringList{"btnFuncContinuousFast", "btnFuncExitContinuous"} << true << false;
}

// Takes what the module had received before the close as a baseline and looks only at what came
// after it. `exitSent` serves twice: as the streaming state expected before the close, and as
// whether exactly one exit byte follows.
void TestWindowUse::closingStopsAContinuousMeasurement()
{
    QFETCH(QStringList, buttons);
    QFETCH(bool, closeWindow);
    QFETCH(bool, exitSent);

    openPort();
    for (const QString &button : buttons) {
        if (button.startsWith(QLatin1String("raw:"))) {
            // Skips the four characters of "raw:".
            child<QLineEdit>("ledCommand")->setText(button.mid(4));
            click("btnCommandSend");
        } else {
            click(qPrintable(button));
        }
    }
    // Measuring continuously now exactly where the exit byte is due.
    QTRY_COMPARE(sim->isContinuous(), exitSent);
    // Where no streaming is expected, the check above can pass before the request has even
    // arrived. The wait lets it arrive, so that it counts towards `before` and not as something
    // sent by the close.
    QTest::qWait(50);
    const QByteArray before = sim->received();
    // From here on the log holds only the lines that closing adds, which the exact comparisons
    // below depend on.
    DebugLines::lines().clear();

    if (closeWindow) {
        // The readings were never exported: the question is answered.
        BoxCatcher answers(QMessageBox::Yes);
        window->close();
        QVERIFY(!window->isVisible());
    } else {
        // The same button opens and closes: with the port open, this click closes it.
        click("btnOpen");
        QVERIFY(!MainWindowTestAccess(*window).portOpened());
    }

    // The exit byte went out, through the usual path (debug log, console),
    // before the port closed; and the module has stopped.
    QTRY_VERIFY(!sim->isContinuous());
    // Time for a second or stray byte to arrive, which would make the comparison below fail.
    QTest::qWait(50);
    const QByteArray after = sim->received().mid(before.size());
    QCOMPARE(after, exitSent ? QByteArray(1, char(ldm::CMD_EXIT_CONTINUOUS)) : QByteArray());
    const QStringList expectedLog = exitSent ? QStringList{QStringLiteral("-> 0x58 [LENGTH=1]")} : QStringList();
    QCOMPARE(DebugLines::matching(QStringLiteral("->")), expectedLog);
    if (!closeWindow) {
        // The last line is the disconnect, so the one "->" line found above must have come before
        // it: the exit byte went out while the port was still open.
        const QStringList lines = DebugLines::lines();
        QCOMPARE(lines.last(), QStringLiteral("Disconnect to `%1`").arg(MainWindowTestAccess(*window).serial()->portName()));
    } else if (exitSent) {
        // Closing only hides the window, so its console can still be read. Nothing may follow the
        // exit line there.
        QVERIFY(child<QTextEdit>("txtConsole")->toPlainText().endsWith(QLatin1String("-> 0x58 [LENGTH=1]")));
    }
}

void TestWindowUse::silentModuleIsPointedOut_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("module answers") << false;
    QTest::newRow("module silent, then answers") << true;
}

// The note has to come neither too early nor too late: absent 700 ms after opening, there within
// the next 1000 ms. With a module that answers, it must still be absent after 1500 ms.
void TestWindowUse::silentModuleIsPointedOut()
{
    QFETCH(bool, silent);

    // A silent module: a pseudo-terminal whose other side only listens.
    int master = -1;
    QString path = sim->slavePath();
    if (silent) {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // program.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        // Both calls must succeed before the other side, named by ptsname(), can be opened.
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        path = QString::fromLocal8Bit(::ptsname(master));
        // The test picks no port before clicking Open; that the note names `path` shows that this
        // one was opened.
        window->setExtraPorts({path});
    }
    // Closes the descriptor on every way out, including a failed check, and skips it when none was
    // opened. `master` is captured by value, so the guard has to be created after the assignment
    // above.
    auto closeMaster = qScopeGuard([master] {
        if (master >= 0)
            ::close(master);
    });

    click("btnOpen");
    QVERIFY(MainWindowTestAccess(*window).portOpened());
    // The panel unlocks at once, answer or not.
    QVERIFY(child<QPushButton>("btnFuncReadVersion")->isEnabled());
    QStatusBar *bar = window->statusBar();
    QTest::qWait(700);
    QCOMPARE(bar->currentMessage(), QString());
    if (!silent) {
        QTest::qWait(800);
        QCOMPARE(bar->currentMessage(), QString());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(bar->currentMessage(), silentText.arg(path), 1000);
    // It stays until the module answers.
    QTest::qWait(300);
    QCOMPARE(bar->currentMessage(), silentText.arg(path));
    // A single byte written to the master side reaches the window as the module's address answer:
    // 0x05 is shown as "05".
    const char address = 0x05;
    QCOMPARE(::write(master, &address, 1), ssize_t(1));
    QTRY_COMPARE(child<QLineEdit>("ledAddressHex")->text(), QStringLiteral("05"));
    // No wait here: the note must be gone by the time the address is shown.
    QCOMPARE(bar->currentMessage(), QString());

    // Closing the port takes the note away too.
    click("btnOpen");
    // The click before closed the port and this one opens it again. Nothing is written to `master`
    // this time, so the silence is noticed anew.
    click("btnOpen");
    QTRY_COMPARE_WITH_TIMEOUT(bar->currentMessage(), silentText.arg(path), 2000);
    click("btnOpen");
    QCOMPARE(bar->currentMessage(), QString());
}

// Pairs each of the six shortcuts with each of the six focus places, 36 rows in all. A focused
// widget that handles keys itself could swallow the combination, so each pair is tried.
void TestWindowUse::shortcuts_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("field"); // has the focus when the key is pressed
    QTest::addColumn<bool>("connected");
    const struct {
        const char *name;
        const char *action;
        Qt::Key key;
    } shortcuts[] = {
        {"Ctrl+E exports", "actionExportMeasurements", Qt::Key_E},
        {"Ctrl+S saves the transcript", "actionSaveTranscript", Qt::Key_S},
        {"Ctrl+Q quits", "actionQuit", Qt::Key_Q},
        {"Ctrl+M shows the measurement series", "actionMeasurementSeries", Qt::Key_M},
        {"Ctrl+R records", "actionRecord", Qt::Key_R},
        {"Ctrl+O opens measurements", "actionOpenMeasurements", Qt::Key_O},
    };
    const struct {
        const char *name;
        const char *field;
        bool connected;
    } fields[] = {
        {"in the COMMAND line", "ledCommand", true},
        {"in OFFSET", "ledOffsetDec", true},
        // Where the focus lands after a lost connection.
        {"in OFFSET, read-only while disconnected", "ledOffsetDec", false},
        {"in the port list", "cboComPort", false},
        {"in the console", "txtConsole", true},
        {"on a button", "btnFuncReadVersion", true},
    };
    for (const auto &shortcut : shortcuts)
        for (const auto &field : fields)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(shortcut.name), QLatin1String(field.name))))
                << shortcut.action << int(shortcut.key) << field.field << field.connected;
}

// Presses the key with the given widget focused and expects the action exactly once, then checks
// the effect that belongs to that key.
void TestWindowUse::shortcuts()
{
    QFETCH(QString, action);
    QFETCH(int, key);
    QFETCH(QString, field);
    QFETCH(bool, connected);

    QAction *a = window->findChild<QAction *>(action);
    QVERIFY(a);
    QCOMPARE(a->shortcut(), QKeySequence(Qt::CTRL | Qt::Key(key)));
    QSignalSpy triggered(a, &QAction::triggered);
    // The file dialogs are cancelled.
    QTimer cancel;
    QStringList dialogs;
    // A modal file dialog keeps keyClick() below from returning. This timer goes on firing in the
    // dialog's own event loop, notes the title and rejects the dialog, so the test can continue.
    connect(&cancel, &QTimer::timeout, this, [&] {
        if (auto dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            dialogs.append(dialog->windowTitle());
            dialog->reject();
        }
    });
    cancel.start(5);

    if (connected)
        openPort();
    // A line edit holds text, the cursor in its middle.
    auto focused = window->findChild<QWidget *>(field);
    QVERIFY(focused);
    QVERIFY(focused->isEnabled());
    if (auto edit = qobject_cast<QLineEdit *>(focused)) {
        edit->setText(QStringLiteral("12"));
        edit->setCursorPosition(1);
    }
    focusWindow();
    focused->setFocus();
    // Focus moves through events too; a key sent earlier could meet another widget's handling.
    QTRY_COMPARE(QApplication::focusWidget(), focused);

    QTest::keyClick(focused, Qt::Key(key), Qt::ControlModifier);
    // Exactly one: zero means that the widget took the key, two that it was handled twice.
    QCOMPARE(triggered.count(), 1);
    if (key == Qt::Key_Q) {
        QVERIFY(!window->isVisible());
    } else if (key == Qt::Key_M) {
        QVERIFY(MainWindowTestAccess(*window).measurementWindow());
        QVERIFY(MainWindowTestAccess(*window).measurementWindow()->isVisible());
    } else if (key == Qt::Key_E) {
        // No reading taken yet: said in the status bar, and no file asked for.
        QVERIFY(window->isVisible());
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("No readings to export"));
        QVERIFY(dialogs.isEmpty());
    } else {
        QVERIFY(window->isVisible());
        QCOMPARE(dialogs.size(), 1);
    }
    // Of the six keys, only S, R and O may ask for a file; this covers Q and M as well.
    if (key != Qt::Key_S && key != Qt::Key_R && key != Qt::Key_O)
        QVERIFY(dialogs.isEmpty());
}

void TestWindowUse::returnInTheCommandLineSends_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("box");
    QTest::newRow("read version") << "0xAA 0x80 0x00 0x0C 0x8C" << QByteArray::fromHex("aa80000c8c") << QString();
    // Too short to be a frame: a box is expected and no byte may reach the module.
    QTest::newRow("invalid") << "0xAA 0x80" << QByteArray() << "Invalid command";
}

// Return has to act like the Send button: a valid line is sent as its bytes, an invalid one gives
// the error box, and a closed port sends nothing.
void TestWindowUse::returnInTheCommandLineSends()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, sent);
    QFETCH(QString, box);

    openPort();
    BoxCatcher boxes;
    auto edit = child<QLineEdit>("ledCommand");
    edit->setText(command);
    focusWindow();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::qWait(100);
    // Compares everything the module has on record, so openPort() must leave no bytes of its own
    // there.
    QCOMPARE(sim->received(), sent);
    if (box.isEmpty()) {
        QVERIFY(boxes.seen.isEmpty());
        QTRY_COMPARE(child<QLineEdit>("ledVersion")->text(), QStringLiteral("0x0102"));
    } else {
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Error"));
        QCOMPARE(boxes.seen[0].text, box);
    }

    // Disconnected, Return sends nothing (as Send is locked).
    click("btnOpen");
    // Forgets the command sent above, so that an empty record afterwards means that Return sent
    // nothing.
    sim->clearRecords();
    edit->setText(QStringLiteral("0x55"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::qWait(50);
    QCOMPARE(sim->received(), QByteArray());
}

// Help is expected as the last menu with a single entry, so an entry added to it or a menu placed
// after it has to be reflected here.
void TestWindowUse::helpMenuAndAbout()
{
    const QList<QAction *> menus = window->menuBar()->actions();
    QVERIFY(!menus.isEmpty());
    QMenu *help = menus.last()->menu();
    QVERIFY(help);
    QCOMPARE(help->objectName(), QStringLiteral("menuHelp"));
    QCOMPARE(help->title(), QStringLiteral("&Help"));
    QCOMPARE(help->actions().size(), 1);

    BoxCatcher boxes;
    help->actions().first()->trigger();
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("About ldm-bench"));
    const QString text = boxes.seen[0].text;
    // qVersion() gives the version of the Qt library in use at run time, not the one compiled
    // against, so the box has to show that one.
    for (const QString &part : {QStringLiteral("ldm-bench 1.0.0"), QStringLiteral("GNU General Public License, version 3"),
                                QStringLiteral("Qt %1").arg(QLatin1String(qVersion()))})
        QVERIFY2(text.contains(part), qPrintable(text));
}

void TestWindowUse::noSizeGrip()
{
    // The window cannot be resized: no grip; the bars themselves stay.
    QVERIFY(!window->statusBar()->isSizeGripEnabled());
    QCOMPARE(window->statusBar()->objectName(), QStringLiteral("statusBar"));
    QVERIFY(child<QToolBar>("mainToolBar"));
    QCOMPARE(window->size(), QSize(800, 640));
}

void TestWindowUse::logFileFailureIsSaidOnce()
{
    ldm::LogFile log;
    QString error;
    // On Linux /dev/full opens normally and fails each write for lack of space. Opening therefore
    // succeeds here, and the failure appears only once lines are written out.
    QVERIFY2(log.open(QStringLiteral("/dev/full"), &error), qPrintable(error));
    window->setLogFile(&log);
    log.captureMessages();

    // Frames go on being logged for more than two flushes.
    openPort();
    // Six rounds of 400 ms give about 2.4 s of logging, so a window that repeated the message at
    // each failed flush would be caught by the count of 1 below.
    for (int i = 0; i < 6; ++i) {
        click("btnFuncReadVersion");
        QTest::qWait(400);
    }
    const QString expected = QStringLiteral("Cannot write the log file `/dev/full`: No space left on device; "
                                            "the log file is no longer written");
    QTRY_COMPARE(window->statusBar()->currentMessage(), expected);
    const QString console = child<QTextEdit>("txtConsole")->toPlainText();
    QCOMPARE(console.count(expected), 1);
    QVERIFY(console.contains(QLatin1String("] ") + expected));
    // stderr (here: the handler before the log's) still has every line.
    QCOMPARE(DebugLines::matching(QStringLiteral("-> 0xAA 0x80 0x00 0x0C 0x8C")).size(), 6);
}

void TestWindowUse::discardingAsksFirst_data()
{
    QTest::addColumn<QString>("action"); // what would throw the readings away
    QTest::addColumn<QString>("saved");  // the readings were exported or are being recorded
    QTest::addColumn<bool>("yes");       // the answer: go ahead, or not
    QTest::addColumn<QString>("title");  // of the question
    QTest::addColumn<QString>("text");
    const QString open = QStringLiteral("2 readings were never exported. Start a new series and throw them away?");
    const QString quit = QStringLiteral("2 readings were never exported. Quit and throw them away?");
    const QString reset = QStringLiteral("2 readings were never exported. Reset the series and throw them away?");
    // Each answer gets the same 11 rows, 22 in all. Rows with an empty title expect no question,
    // so the action must go ahead even where the prepared answer is no.
    for (const bool yes : {true, false}) {
        const char *answer = yes ? "yes" : "no";
        QTest::addRow("Open, never exported, %s", answer) << "open" << "no" << yes << "Open" << open;
        QTest::addRow("Open, exported, %s", answer) << "open" << "exported" << yes << "" << "";
        QTest::addRow("Open, being recorded, %s", answer) << "open" << "recorded" << yes << "" << "";
        QTest::addRow("Ctrl+Q, never exported, %s", answer) << "quit" << "no" << yes << "Quit" << quit;
        QTest::addRow("Ctrl+Q, exported, %s", answer) << "quit" << "exported" << yes << "" << "";
        QTest::addRow("Ctrl+Q, being recorded, %s", answer) << "quit" << "recorded" << yes << "" << "";
        QTest::addRow("close button, never exported, %s", answer) << "close" << "no" << yes << "Quit" << quit;
        QTest::addRow("close button, exported, %s", answer) << "close" << "exported" << yes << "" << "";
        QTest::addRow("Reset, never exported, %s", answer) << "reset" << "no" << yes << "Reset" << reset;
        QTest::addRow("Reset, exported, %s", answer) << "reset" << "exported" << yes << "" << "";
        QTest::addRow("Reset, being recorded, %s", answer) << "reset" << "recorded" << yes << "" << "";
    }
}

// Takes two readings, saves them or not, then performs the action and checks the question and what
// became of the series. The catcher that answers is created only after this setup, so it sees just
// the boxes of the action itself.
void TestWindowUse::discardingAsksFirst()
{
    QFETCH(QString, action);
    QFETCH(QString, saved);
    QFETCH(bool, yes);
    QFETCH(QString, title);
    QFETCH(QString, text);
    MainWindowTestAccess access(*window);

    openPort();
    for (int i = 0; i < 2; ++i) {
        click("btnFuncSingleFast");
        // Waits for each reading before the next click, so the total is exactly 2, the number that
        // the question's text names.
        QTRY_COMPARE(access.series().total(), quint64(i + 1));
    }
    QTemporaryDir dir;
    if (saved == QLatin1String("exported"))
        QVERIFY(access.exportMeasurementsTo(dir.filePath(QStringLiteral("m.csv"))));
    QString error;
    // Recording starts when both readings are already there, and still no question is expected: a
    // recording has to count for the earlier readings too.
    if (saved == QLatin1String("recorded"))
        QVERIFY2(window->recordTo(dir.filePath(QStringLiteral("r.csv")), &error), qPrintable(error));
    if (action == QLatin1String("open")) {
        click("btnOpen"); // closing the port keeps the series
        QVERIFY(!access.portOpened());
        QCOMPARE(access.series().total(), quint64(2));
    }
    if (action == QLatin1String("reset")) {
        // The Reset button belongs to the measurement window, which has to be on screen before it
        // can be clicked.
        access.showMeasurementWindow();
        QVERIFY(QTest::qWaitForWindowExposed(access.measurementWindow()));
    }

    const bool reset = action == QLatin1String("reset");
    // The reset question is answered with Reset or Cancel, the others with Yes or No, so the
    // catcher needs the button that fits the box.
    BoxCatcher boxes(reset ? (yes ? QMessageBox::Reset : QMessageBox::Cancel) : (yes ? QMessageBox::Yes : QMessageBox::No));
    if (action == QLatin1String("open"))
        click("btnOpen");
    else if (action == QLatin1String("quit"))
        window->findChild<QAction *>(QStringLiteral("actionQuit"))->trigger();
    else if (action == QLatin1String("close")) {
        // What the window system sends for the close button.
        QCloseEvent event;
        // Sent to the native window handle instead of calling close(), so the event takes the same
        // path as one from the window system.
        QApplication::sendEvent(window->windowHandle(), &event);
    }
    else
        QTest::mouseClick(access.measurementWindow()->findChild<QPushButton *>(QStringLiteral("btnReset")), Qt::LeftButton);

    if (title.isEmpty()) {
        QCOMPARE(boxes.seen.size(), 0);
    } else {
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Question);
        QCOMPARE(boxes.seen[0].title, title);
        QCOMPARE(boxes.seen[0].text, text);
    }
    // Without a question, the action goes ahead.
    const bool done = title.isEmpty() || yes;
    // For example, Open with readings never exported and the answer no gives `done` = false: the 2
    // readings stay and the port remains closed. With yes, the total falls to 0 and the port is
    // open.
    if (action == QLatin1String("quit") || action == QLatin1String("close")) {
        QCOMPARE(window->isVisible(), !done);
        QCOMPARE(access.series().total(), quint64(2)); // closing keeps them until the end
    } else {
        QCOMPARE(access.series().total(), done ? quint64(0) : quint64(2));
        if (action == QLatin1String("open"))
            QCOMPARE(access.portOpened(), done);
    }
}

// There is one unexported reading, which would bring up the question on an ordinary close; a
// signal must close the window all the same.
void TestWindowUse::signalClosesWithoutAsking()
{
    MainWindowTestAccess access(*window);
    openPort();
    click("btnFuncSingleFast");
    QTRY_COMPARE(access.series().total(), quint64(1));
    int closedBy = 0;
    // Has to succeed before the signal is sent: by default SIGTERM would end the test program
    // itself.
    QVERIFY(window->closeOnSignals([&closedBy](int signo) { closedBy = signo; }));
    // Should a question appear after all, it is answered with no, and the window would stay open
    // and fail the checks below.
    BoxCatcher boxes(QMessageBox::No);
    QCOMPARE(::kill(::getpid(), SIGTERM), 0);
    // The callback is awaited through the event loop, so `closedBy` need not be set yet when
    // kill() returns.
    QTRY_COMPARE(closedBy, SIGTERM);
    QVERIFY(!window->isVisible());
    QCOMPARE(boxes.seen.size(), 0);
}

QTEST_MAIN(TestWindowUse)
#include "tst_windowuse.moc"
