// The window as a user meets it before any port is opened: frame, form,
// panel states, the two input fields and the console.
#include "gui/consolelog.h"
#include "gui/mainwindow.h"
#include "support/windowtestaccess.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Checks a freshly built main window, widget by widget, against the values it should show with no
// port open. QtTest runs init() before and cleanup() after each test function and each data row,
// so no test sees text or state left by another. Tests find widgets by object name through
// child(), and reach the window's private members, its console log included, through
// MainWindowTestAccess. The table-driven tests pair a _data() function, which fills rows, with a
// test that fetches one row per run. The panel tests share one list of widget names, so locking
// and unlocking are checked on the same set.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowFrame();
    void slotList();
    void widgets_data();
    void widgets();
    void fonts();
    void menusAndBars();
    void initialState();
    void typing_data();
    void typing();
    void changeButtonState();
    void lockingTwiceIsLockingOnce();
    void consoleLine();
    void consoleKeepsEveryLinePlain();
    void consoleKeepsTheNewestLinesWithinItsBound();
    void consoleSaysOnceThatLinesAreDropped();
    void consoleFollowsItsEndOnlyWhenShowingIt();
    void clear();

private:
    // Owned by the fixture from init() to cleanup() and null otherwise. QtTest calls the _data()
    // functions before init(), so they must not use child() or the window.
    MainWindow *window = nullptr;
    // Searches the whole widget tree, not just direct children. A missing name ends the run
    // through qFatal(), so callers can use the result without a null check.
    QWidget *child(const char *name) const
    {
        QWidget *w = window->findChild<QWidget *>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    // The inner call picks the overload above, because T cannot be deduced from a plain name. The
    // cast gives null when the widget is of another class, and callers use the pointer unchecked,
    // so T has to fit the class listed in widgets_data().
    template <typename T>
    T *child(const char *name) const
    {
        return qobject_cast<T *>(child(name));
    }
};

// Widgets that are disabled while the panel is locked and enabled while it is open. ledAddressHex
// and ledOffsetDec are left out on purpose of the checks: they stay enabled and are switched
// between read-only and writable instead. A new panel button belongs in this list to be covered by
// the locking tests.
static const char *const panelWidgets[] = {
    "btnFuncReadVersion",    "btnFuncReadSerialNumber", "btnFuncLaserOn",        "btnFuncLaserOff",
    "btnFuncSetAddress",     "btnFuncSetOffset",        "btnFuncSingleAuto",     "btnFuncSingleSlow",
    "btnFuncSingleFast",     "btnFuncContinuousAuto",   "btnFuncContinuousSlow", "btnFuncContinuousFast",
    "btnFuncExitContinuous", "btnConsoleClear",         "btnCommandClear",       "btnCommandSend",
    "ledCommand",
};

// A failed check here makes QtTest skip the test body, so the tests run on a window that is really
// on screen, with its layout and menu bar in place.
void TestMainWindow::init()
{
    window = new MainWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestMainWindow::cleanup()
{
    // QtTest calls cleanup() after a failed test too, so the window goes away whichever way the
    // test ended.
    delete window;
    window = nullptr;
}

void TestMainWindow::windowFrame()
{
    // Equal minimum and maximum sizes are what keep the user from resizing the window; the fixed
    // geometries in widgets_data() rely on that.
    QCOMPARE(window->size(), QSize(800, 640));
    QCOMPARE(window->minimumSize(), QSize(800, 640));
    QCOMPARE(window->maximumSize(), QSize(800, 640));
    // Qt adds the system menu hint itself to a window with a title and close button.
    QCOMPARE(int(window->windowFlags() & ~Qt::WindowSystemMenuHint), 0x08005001);
    QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(window->windowTitle(), QStringLiteral("Laser Distance Module Orvik - 1.0.0-Beta"));
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->layoutDirection(), Qt::LeftToRight);
}

void TestMainWindow::slotList()
{
    // Listed in declaration order, since the meta-object numbers methods that way: moving a slot
    // in the header means moving it here. The signatures are in Qt's normalized form, where a
    // const reference loses its const and &, while the plain reference in writeData(QByteArray&)
    // keeps it. Names like on_btnOpen_clicked have the form that connectSlotsByName() matches
    // against object names, so renaming either side alone breaks such a match.
    const char *const expectedSlots[] = {
        "openSerialPort()",
        "closeSerialPort()",
        "readData()",
        "writeData(QByteArray&)",
        "changeButtonState(bool)",
        "hideFuncAndEdit(bool)",
        "initLDM()",
        "on_cboComPort_currentIndexChanged(int)",
        "on_btnRefresh_clicked()",
        "on_btnOpen_clicked()",
        "on_ledAddressHex_textEdited(QString)",
        "on_btnFuncReadVersion_clicked()",
        "on_btnFuncReadSerialNumber_clicked()",
        "on_btnFuncLaserOn_clicked()",
        "on_btnFuncLaserOff_clicked()",
        "on_btnFuncSetAddress_clicked()",
        "on_btnFuncSetOffset_clicked()",
        "on_btnFuncSingleAuto_clicked()",
        "on_btnFuncSingleSlow_clicked()",
        "on_btnFuncSingleFast_clicked()",
        "on_btnFuncContinuousAuto_clicked()",
        "on_btnFuncContinuousSlow_clicked()",
        "on_btnFuncContinuousFast_clicked()",
        "on_btnFuncExitContinuous_clicked()",
        "on_btnConsoleClear_clicked()",
        "on_btnCommandClear_clicked()",
        "on_btnCommandSend_clicked()",
    };
    const QMetaObject *meta = window->metaObject();
    QCOMPARE(meta->className(), "MainWindow");
    // methodCount() includes inherited methods and methodOffset() is where the class's own begin,
    // so the difference is the 27 listed here. A new signal or Q_INVOKABLE method counts as well
    // and fails this line.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), int(std::size(expectedSlots)));
    // A count equal to its offset means that the class adds nothing of that kind to what it
    // inherits.
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
    QCOMPARE(meta->classInfoCount(), meta->classInfoOffset());
    for (int i = 0; i < int(std::size(expectedSlots)); ++i) {
        // Index i counts from the first method of MainWindow itself; without the offset it would
        // land among those of the base classes.
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        QCOMPARE(method.methodSignature(), QByteArray(expectedSlots[i]));
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
    }
}

void TestMainWindow::widgets_data()
{
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");

    // One widget of the form. Position is relative to the parent, not to the window, and a null
    // caption marks a widget that has no caption to compare.
    struct Row {
        const char *name, *parent, *cls;
        int x, y, w, h;
        const char *caption;
    };
    // For line edits the caption is the text left after start-up, hence the empty strings. Moving
    // a widget in the form means changing its row here, and the new place must still pass the
    // overlap check in widgets().
    const Row rows[] = {
        {"grpComSet", "centralWidget", "QGroupBox", 10, 10, 200, 120, "COM SET"},
        {"grpAddress", "centralWidget", "QGroupBox", 10, 140, 200, 80, "ADDRESS"},
        {"groupBox_4", "centralWidget", "QGroupBox", 10, 320, 780, 200, "FUNCTIONS"},
        {"grpOffset", "centralWidget", "QGroupBox", 10, 230, 200, 80, "OFFSET"},
        {"grpConsole", "centralWidget", "QGroupBox", 230, 10, 560, 210, "CONSOLE"},
        {"grpCommand", "centralWidget", "QGroupBox", 230, 230, 560, 80, "COMMAND"},
        {"cboComPort", "grpComSet", "QComboBox", 80, 20, 100, 22, nullptr},
        {"cboBaudRate", "grpComSet", "QComboBox", 80, 50, 100, 22, nullptr},
        {"lblBaudRate", "grpComSet", "QLabel", 10, 50, 60, 22, "Baud Rate:"},
        {"lblPort", "grpComSet", "QLabel", 10, 20, 60, 22, "Port:"},
        {"btnRefresh", "grpComSet", "QPushButton", 10, 80, 80, 23, "Refresh"},
        {"btnOpen", "grpComSet", "QPushButton", 100, 80, 80, 23, "Open"},
        {"ledAddressHex", "grpAddress", "QLineEdit", 90, 30, 40, 22, ""},
        {"lblHexPrefix", "grpAddress", "QLabel", 20, 30, 60, 22, "0x"},
        {"btnFuncSingleFast", "groupBox_4", "QPushButton", 440, 80, 160, 23, "SINGLE FAST"},
        {"btnFuncSingleSlow", "groupBox_4", "QPushButton", 440, 50, 160, 23, "SINGLE SLOW"},
        {"btnFuncSingleAuto", "groupBox_4", "QPushButton", 440, 20, 160, 23, "SINGLE AUTO"},
        {"btnFuncContinuousSlow", "groupBox_4", "QPushButton", 610, 50, 160, 23, "CONTINUOUS SLOW"},
        {"btnFuncContinuousFast", "groupBox_4", "QPushButton", 610, 80, 160, 23, "CONTINUOUS FAST"},
        {"btnFuncContinuousAuto", "groupBox_4", "QPushButton", 610, 20, 160, 23, "CONTINUOUS AUTO"},
        {"btnFuncLaserOn", "groupBox_4", "QPushButton", 270, 20, 160, 23, "LASER ON"},
        {"btnFuncLaserOff", "groupBox_4", "QPushButton", 270, 50, 160, 23, "LASER OFF"},
        {"btnFuncSetAddress", "groupBox_4", "QPushButton", 10, 20, 160, 23, "SET ADDRESS"},
        {"btnFuncSetOffset", "groupBox_4", "QPushButton", 10, 50, 160, 23, "SET OFFSET"},
        {"btnFuncExitContinuous", "groupBox_4", "QPushButton", 610, 130, 160, 23, "EXIT CONTINUOUS"},
        {"btnFuncReadVersion", "groupBox_4", "QPushButton", 10, 130, 160, 23, "READ VERSION"},
        {"btnFuncReadSerialNumber", "groupBox_4", "QPushButton", 10, 160, 160, 23, "READ SERIAL NUMBER"},
        {"ledOffsetDec", "grpOffset", "QLineEdit", 50, 30, 60, 22, ""},
        {"lblUnitMM", "grpOffset", "QLabel", 120, 30, 30, 22, "mm"},
        {"txtConsole", "grpConsole", "QTextEdit", 10, 20, 535, 80, ""},
        {"btnConsoleClear", "grpConsole", "QPushButton", 480, 110, 65, 23, "Clear"},
        {"lblDistance", "grpConsole", "QLabel", 20, 110, 70, 22, "DISTANCE"},
        {"ledDistance", "grpConsole", "QLineEdit", 100, 110, 60, 22, ""},
        {"lblUnitM", "grpConsole", "QLabel", 170, 110, 20, 22, "m"},
        {"lblSignalQuality", "grpConsole", "QLabel", 20, 140, 70, 22, "SQ"},
        {"ledSignalQuality", "grpConsole", "QLineEdit", 100, 140, 60, 22, ""},
        {"lblVersion", "grpConsole", "QLabel", 290, 110, 70, 22, "VERSION"},
        {"ledVersion", "grpConsole", "QLineEdit", 370, 110, 100, 22, ""},
        {"ledSerialNumber", "grpConsole", "QLineEdit", 370, 140, 100, 22, ""},
        {"lblSerialNumber", "grpConsole", "QLabel", 290, 140, 70, 22, "SN"},
        {"lblErrorMessage", "grpConsole", "QLabel", 20, 180, 450, 22, ""},
        {"btnCommandSend", "grpCommand", "QPushButton", 480, 50, 65, 23, "Send"},
        {"btnCommandClear", "grpCommand", "QPushButton", 480, 20, 65, 23, "Clear"},
        {"ledCommand", "grpCommand", "QLineEdit", 10, 20, 460, 50, ""},
    };
    // The row's tag is the widget's object name, and widgets() uses it to find the widget, so a
    // tag cannot be reworded as a mere description.
    for (const Row &r : rows)
        QTest::newRow(r.name) << r.parent << r.cls << QRect(r.x, r.y, r.w, r.h)
                              << (r.caption ? QString::fromLatin1(r.caption) : QString());
}

void TestMainWindow::widgets()
{
    QFETCH(QString, parentName);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);

    QWidget *w = child(QTest::currentDataTag());
    // Compares the exact class, not a base class: a subclass with its own Q_OBJECT fails here,
    // even where a cast to the listed class would succeed.
    QCOMPARE(w->metaObject()->className(), className.toLatin1().constData());
    QCOMPARE(w->parentWidget()->objectName(), parentName);
    QCOMPARE(w->geometry(), geometry);
    QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), "inside its group box");
    // Siblings share the parent's coordinates, so their rectangles can be compared directly. Edges
    // may touch but not overlap: btnCommandClear covers y 20 to 42 and btnCommandSend starts at
    // 50. Children whose names begin with qt_ are Qt's own helper widgets and not part of the
    // form.
    for (QWidget *sibling : w->parentWidget()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (sibling != w && !sibling->objectName().startsWith(QLatin1String("qt_")))
            QVERIFY2(!sibling->geometry().intersects(w->geometry()), qPrintable(sibling->objectName()));
    }

    // A QTextEdit matches none of these branches; that the console starts empty is checked in
    // initialState(). For a combo box, which has no caption, the check is that the user cannot
    // type into it.
    if (auto box = qobject_cast<QGroupBox *>(w))
        QCOMPARE(box->title(), caption);
    else if (auto label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), caption);
    else if (auto button = qobject_cast<QPushButton *>(w))
        QCOMPARE(button->text(), caption);
    else if (auto edit = qobject_cast<QLineEdit *>(w))
        QCOMPARE(edit->text(), caption); // start-up empties what the form put there
    else if (auto combo = qobject_cast<QComboBox *>(w))
        QVERIFY(!combo->isEditable());

    // AlignTrailing is the same bit as AlignRight in Qt, so the value is simply right plus
    // vertically centred.
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter;
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    static const QStringList rightAligned{QStringLiteral("lblBaudRate"), QStringLiteral("lblPort"),
                                          QStringLiteral("lblHexPrefix"), QStringLiteral("lblDistance"),
                                          QStringLiteral("lblSignalQuality"), QStringLiteral("lblVersion"),
                                          QStringLiteral("lblSerialNumber")};
    static const QStringList centred{QStringLiteral("ledAddressHex"), QStringLiteral("ledOffsetDec"),
                                     QStringLiteral("ledDistance"), QStringLiteral("ledSignalQuality")};
    if (rightAligned.contains(name))
        QCOMPARE(qobject_cast<QLabel *>(w)->alignment(), right);
    if (centred.contains(name))
        QCOMPARE(qobject_cast<QLineEdit *>(w)->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);

    // These four show results and stay read-only whatever the panel does. The input fields change
    // with the panel, so initialState() and changeButtonState() check those.
    static const QStringList readOnly{QStringLiteral("ledDistance"), QStringLiteral("ledSignalQuality"),
                                      QStringLiteral("ledVersion"), QStringLiteral("ledSerialNumber")};
    if (readOnly.contains(name))
        QVERIFY(qobject_cast<QLineEdit *>(w)->isReadOnly());
}

void TestMainWindow::fonts()
{
    QCOMPARE(window->font().family(), QStringLiteral("Times New Roman"));
    QVERIFY(!window->font().bold());

    struct Expected {
        const char *name;
        int points;
        bool bold;
    };
    // These three set a family of their own; other widgets take the window's unless they do the
    // same. family() returns the name asked for, not the font the system picked, so the check also
    // passes on a machine where Consolas is not installed.
    for (const Expected &e : {Expected{"txtConsole", 8, false}, Expected{"lblErrorMessage", 10, true},
                              Expected{"ledCommand", 14, true}}) {
        const QFont font = child(e.name)->font();
        QCOMPARE(font.family(), QStringLiteral("Consolas"));
        QCOMPARE(font.pointSize(), e.points);
        QCOMPARE(font.bold(), e.bold);
    }
    QVERIFY(child<QTextEdit>("txtConsole")->isReadOnly());
}

void TestMainWindow::menusAndBars()
{
    // The menu bar holds exactly File, View, Port, Module and Help; the tool bar and status bar stay empty.
    QCOMPARE(window->menuBar()->objectName(), QStringLiteral("menuBar"));
    const QList<QAction *> menus = window->menuBar()->actions();
    // The first entry of each list is the menu's title and the rest are its actions in order. The
    // empty QString stands for the separator before Quit, because a separator is an action without
    // text.
    const QStringList expected[] = {
        {QStringLiteral("&File"), QStringLiteral("Export measurements…"), QStringLiteral("Save transcript…"),
         QStringLiteral("Open measurements…"), QStringLiteral("Record measurements…"), QString(),
         QStringLiteral("Quit")},
        {QStringLiteral("&View"), QStringLiteral("Measurement series"), QStringLiteral("Console lines kept…")},
        {QStringLiteral("&Port"), QStringLiteral("Reconnect automatically")},
        {QStringLiteral("&Module"), QStringLiteral("Calibrate offset…")},
        {QStringLiteral("&Help"), QStringLiteral("About ldm-bench")},
    };
    QCOMPARE(menus.size(), int(std::size(expected)));
    for (int i = 0; i < menus.size(); ++i) {
        // An action put straight on the menu bar has no menu and gives null, which the next line
        // rejects before it is used.
        QMenu *menu = menus[i]->menu();
        QVERIFY(menu);
        QStringList texts{menu->title()};
        for (QAction *action : menu->actions())
            texts.append(action->text());
        QCOMPARE(texts, expected[i]);
    }
    QCOMPARE(menus[1]->menu()->actions().at(0)->shortcut(), QKeySequence(QStringLiteral("Ctrl+M")));
    // Every group box stays whole inside the central area below the menus.
    const QRect central = window->centralWidget()->rect();
    // Only direct children, because a nested box's geometry would be in another parent's
    // coordinates. The lowest box, groupBox_4, ends at 320 + 200 = 520, so of the window's 640
    // pixels the menu, tool and status bars may take at most 120 between them.
    for (QGroupBox *box : window->centralWidget()->findChildren<QGroupBox *>(QString(), Qt::FindDirectChildrenOnly))
        QVERIFY2(central.contains(box->geometry()), qPrintable(box->objectName()));
    QVERIFY(child<QToolBar>("mainToolBar")->actions().isEmpty());
    QCOMPARE(window->toolBarArea(child<QToolBar>("mainToolBar")), Qt::TopToolBarArea);
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
}

void TestMainWindow::initialState()
{
    const QColor grey(192, 192, 192);
    for (const char *name : {"ledAddressHex", "ledOffsetDec", "ledCommand"}) {
        auto edit = child<QLineEdit>(name);
        QVERIFY2(edit->text().isEmpty(), name);
        QVERIFY2(edit->isReadOnly(), name);
        // All three colour groups are compared because Qt picks one by window focus and enabled
        // state: a colour set for a single group would change as soon as the window lost focus.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(edit->palette().color(group, QPalette::Base), grey);
    }
    // Locked here means read-only and grey but still enabled, unlike ledCommand, which is in
    // panelWidgets and so disabled as well.
    QVERIFY(child("ledAddressHex")->isEnabled());
    QVERIFY(child("ledOffsetDec")->isEnabled());
    for (const char *name : panelWidgets)
        QVERIFY2(!child(name)->isEnabled(), name);
    for (const char *name : {"btnRefresh", "cboComPort", "cboBaudRate", "btnOpen"})
        QVERIFY2(child(name)->isEnabled(), name);
    QCOMPARE(child<QPushButton>("btnOpen")->text(), QStringLiteral("Open"));
    QVERIFY(child<QTextEdit>("txtConsole")->toPlainText().isEmpty());
    // A single rate is offered, so there is nothing for the user to choose wrongly.
    QCOMPARE(child<QComboBox>("cboBaudRate")->count(), 1);
    QCOMPARE(child<QComboBox>("cboBaudRate")->currentText(), QStringLiteral("19200"));

    MainWindowTestAccess access(*window);
    QCOMPARE(access.serial(), nullptr);
    QVERIFY(!access.portOpened());
    QVERIFY(!access.addressProbe());
    QCOMPARE(access.moduleAddress(), 0);
    QVERIFY(access.rxBuffer().isEmpty());
    // The buffer is empty but already has room, so up to 128 received bytes fit without a new
    // allocation. An append that merely grew the buffer on demand would not satisfy this.
    QVERIFY(access.rxBuffer().capacity() >= 128);
}

void TestMainWindow::typing_data()
{
    // Each row gives the field, the keys pressed in it and the text that must remain. An address
    // takes up to two hex digits, shown in upper case. An offset takes up to four characters, of
    // which the first may be a sign.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");

    QTest::newRow("address: two digits") << "ledAddressHex" << "5A" << "5A";
    QTest::newRow("address: lower case is upper-cased") << "ledAddressHex" << "7e" << "7E";
    QTest::newRow("address: third character refused") << "ledAddressHex" << "123" << "12";
    QTest::newRow("address: non-hex refused") << "ledAddressHex" << "g5-x" << "5";
    // A single digit is neither padded to 0F nor refused while typing.
    QTest::newRow("address: one digit stays") << "ledAddressHex" << "f" << "F";
    QTest::newRow("offset: four digits") << "ledOffsetDec" << "1234" << "1234";
    QTest::newRow("offset: fifth refused") << "ledOffsetDec" << "12345" << "1234";
    QTest::newRow("offset: minus and three digits") << "ledOffsetDec" << "-128" << "-128";
    QTest::newRow("offset: plus and three digits") << "ledOffsetDec" << "+127" << "+127";
    // The sign uses one of the four places: -, 1, 2 and 3 fill them, and the 4 is refused.
    QTest::newRow("offset: sign then four digits cut") << "ledOffsetDec" << "-1234" << "-123";
    // A refused key drops out alone and typing goes on: after 1 the minus is refused, 2 is taken,
    // the plus is refused, and 3 is taken, which leaves 123.
    QTest::newRow("offset: sign only first") << "ledOffsetDec" << "1-2+3" << "123";
    QTest::newRow("offset: letters refused") << "ledOffsetDec" << "a1e2" << "12";
    QTest::newRow("offset: two signs refused") << "ledOffsetDec" << "--5" << "-5";
}

void TestMainWindow::typing()
{
    QFETCH(QString, field);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    // The fields start read-only, so without this call no key would have an effect and each row
    // would end with an empty field.
    MainWindowTestAccess(*window).changeButtonState(true);
    auto edit = child<QLineEdit>(field.toLatin1().constData());
    edit->setFocus();
    // Keys go in one at a time, so the field accepts or refuses each character by itself, as rows
    // such as 1-2+3 need. Setting the whole text at once would not exercise that.
    QTest::keyClicks(edit, keys);
    QCOMPARE(edit->text(), shown);
}

// Walks through open, closed and open again. True stands for an open port: the button then reads
// Close, the port settings are locked and the panel is usable; false reverses all of it.
void TestMainWindow::changeButtonState()
{
    MainWindowTestAccess access(*window);
    const QColor white(255, 255, 255);
    const QColor grey(192, 192, 192);

    access.changeButtonState(true);
    QCOMPARE(child<QPushButton>("btnOpen")->text(), QStringLiteral("Close"));
    for (const char *name : {"btnRefresh", "cboComPort", "cboBaudRate"})
        QVERIFY2(!child(name)->isEnabled(), name);
    for (const char *name : panelWidgets)
        QVERIFY2(child(name)->isEnabled(), name);
    for (const char *name : {"ledAddressHex", "ledOffsetDec", "ledCommand"}) {
        QVERIFY2(!child<QLineEdit>(name)->isReadOnly(), name);
        QCOMPARE(child(name)->palette().color(QPalette::Base), white);
    }

    // Each input field gets some text first, as otherwise the emptiness checks after locking would
    // hold without anything having been cleared.
    child<QLineEdit>("ledAddressHex")->setText(QStringLiteral("05"));
    child<QLineEdit>("ledOffsetDec")->setText(QStringLiteral("-12"));
    child<QLineEdit>("ledCommand")->setText(QStringLiteral("0x55"));

    access.changeButtonState(false);
    QCOMPARE(child<QPushButton>("btnOpen")->text(), QStringLiteral("Open"));
    for (const char *name : {"btnRefresh", "cboComPort", "cboBaudRate"})
        QVERIFY2(child(name)->isEnabled(), name);
    for (const char *name : panelWidgets)
        QVERIFY2(!child(name)->isEnabled(), name);
    QVERIFY(child<QLineEdit>("ledAddressHex")->text().isEmpty());
    QVERIFY(child<QLineEdit>("ledOffsetDec")->text().isEmpty());
    QCOMPARE(child<QLineEdit>("ledCommand")->text(), QStringLiteral("0x55")); // not this function's job
    // The text stays but the colour still turns grey, so the field looks locked even with a
    // command in it.
    QCOMPARE(child("ledCommand")->palette().color(QPalette::Base), grey);

    // Unlocking never restores what locking emptied.
    access.changeButtonState(true);
    QVERIFY(child<QLineEdit>("ledAddressHex")->text().isEmpty());
}

void TestMainWindow::lockingTwiceIsLockingOnce()
{
    MainWindowTestAccess access(*window);
    // The argument has the opposite sense to that of changeButtonState(): here true locks the
    // panel, there true opens it. The window also starts out locked, so neither call may toggle
    // anything; each has to set the same state again.
    access.hideFuncAndEdit(true);
    access.hideFuncAndEdit(true);
    for (const char *name : panelWidgets)
        QVERIFY2(!child(name)->isEnabled(), name);
    QVERIFY(child<QLineEdit>("ledAddressHex")->isReadOnly());
    QVERIFY(child("ledAddressHex")->isEnabled());
}

void TestMainWindow::consoleLine()
{
    MainWindowTestAccess access(*window);
    // Taken just before and after the call, so that the stamp in the line can be bracketed without
    // assuming how long logging takes.
    const QTime before = QTime::currentTime();
    access.logConsole(QStringLiteral("-> 0x55 [LENGTH=1]"));
    const QTime after = QTime::currentTime();

    const QString text = child<QTextEdit>("txtConsole")->toPlainText();
    const QRegularExpression line(QStringLiteral("^\\[(\\d\\d:\\d\\d:\\d\\d)\\] -> 0x55 \\[LENGTH=1\\]$"));
    const auto match = line.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    const QTime stamp = QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss"));
    QVERIFY(stamp.isValid());
    // The clock going backwards between the two readings means that midnight passed, and then the
    // range check does not apply. Otherwise the stamp holds whole seconds only, so the
    // milliseconds are cut from the earlier reading: with before at 10:00:05.700 a stamp of
    // 10:00:05 is right, though it is smaller than before itself.
    const bool midnight = after < before;
    QVERIFY(midnight || (stamp >= before.addMSecs(-before.msec()) && stamp <= after));
}

void TestMainWindow::consoleKeepsEveryLinePlain()
{
    MainWindowTestAccess access(*window);
    // The second text would come out changed if the console took it as HTML: the tags would vanish
    // and &amp; would turn into a bare ampersand.
    const QStringList texts{QStringLiteral("<- 0xAA 0x00 [LENGTH=2]"), QStringLiteral("<b>not bold</b> &amp;"),
                            QStringLiteral("third")};
    for (const QString &t : texts)
        access.logConsole(t);
    const QStringList lines = child<QTextEdit>("txtConsole")->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), texts.size());
    // The prefix is 11 characters: two brackets, eight for HH:mm:ss and one space. The same offset
    // is used wherever these tests cut off the time.
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(lines.at(i).mid(11), texts.at(i));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LDM_ADDRESS_SANITIZER
#endif
#endif

namespace {
// The process's resident memory, in bytes.
qint64 residentBytes()
{
    // The second field of this Linux file is the number of resident pages, so it is multiplied by
    // the page size: 25000 pages of 4096 bytes are 102400000 bytes. If the file cannot be opened
    // the result is -1.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * qint64(sysconf(_SC_PAGESIZE)) : -1;
}
} // namespace

// A run streaming for days: the console keeps the newest lines up to its
// bound, drops the oldest a tenth of the bound at a time, says so once, and
// its memory stops growing. (Unbounded, Qt's text layout never finishes once
// the document passes 2^23 pixels, some 300 000 lines.)
void TestMainWindow::consoleKeepsTheNewestLinesWithinItsBound()
{
    MainWindowTestAccess access(*window);
    ConsoleLog *console = access.consoleLog();
    console->setLineLimit(1);
    QCOMPARE(console->lineLimit(), ConsoleLog::MIN_LINE_LIMIT);
    // Read back rather than taken from the argument, since the 1 asked for above is raised to the
    // minimum.
    const int limit = console->lineLimit();
    QTextDocument *document = child<QTextEdit>("txtConsole")->document();

    // Lines as streaming brings them: one at a time, the event loop between.
    int lines = 0;
    // The counter runs on across calls, so every line ends in a number one higher than the last;
    // the order check further down depends on it. Events are processed every 50 lines, which lets
    // the view do its pending layout and painting between lines as it would in a real run.
    const auto stream = [&](int count) {
        for (int i = 0; i < count; ++i, ++lines) {
            access.logConsole(QStringLiteral("<- 0xAA 0x00 0x00 0x22 0x00 0x03 0x00 0x00 0x12 0x34 0x00 0x2C 0x7F "
                                             "[LENGTH=13] %1")
                                  .arg(lines));
            if (i % 50 == 0)
                QCoreApplication::processEvents();
        }
    };
    stream(limit);
    // Exactly at the bound nothing is dropped yet; the first drop needs one line more.
    QCOMPARE(document->blockCount(), limit);
    QCOMPARE(console->droppedLines(), qint64(0));
    // This first long run is a warm-up: the document fills to its bound and the allocator settles
    // before memory is read. Only growth over the second, equally long run is then measured.
    stream(60000);
    const qint64 memoryThen = residentBytes();
    stream(60000);
    const qint64 grown = residentBytes() - memoryThen;
    // 60 000 lines kept would be some 45 MB. (AddressSanitizer holds freed
    // memory back for a while, so there the dropped lines still count.)
#if defined(__SANITIZE_ADDRESS__) || defined(LDM_ADDRESS_SANITIZER)
    Q_UNUSED(grown)
#else
    QVERIFY2(grown < 4 * 1024 * 1024, qPrintable(QString::number(grown)));
#endif

    // The newest lines, in order, within the bound plus a tenth.
    QVERIFY(document->blockCount() >= limit && document->blockCount() <= limit + console->dropChunk());
    const QStringList kept = document->toPlainText().split(QLatin1Char('\n'));
    // The counter already points past the last line: after 1000 + 60000 + 60000 lines it is
    // 121000, and the newest line ends in 120999.
    QCOMPARE(kept.last().mid(11).section(QLatin1Char(' '), -1), QString::number(lines - 1));
    int notes = 0;
    // A negative value means that no number has been seen yet, so the first kept line may carry
    // any number. From then on each must be one more than the line before, which shows a gap, a
    // repeat or a swap.
    int expected = -1;
    for (const QString &line : kept) {
        // The note has no number at its end, so it is counted and passed over without disturbing
        // the sequence.
        if (line.mid(11).startsWith(QLatin1String("Console: more than"))) {
            ++notes;
            continue;
        }
        const int number = line.section(QLatin1Char(' '), -1).toInt();
        QVERIFY2(expected < 0 || number == expected, qPrintable(line));
        expected = number + 1;
    }
    // The note came with the first drop, long since dropped itself.
    QCOMPARE(notes, 0);
    // Every line is either kept or counted as dropped (the note is a line).
    QCOMPARE(console->droppedLines() + document->blockCount(), qint64(lines) + 1);

    // The saved transcript says how many earlier lines were dropped.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transcript.txt"));
    QVERIFY(access.saveTranscriptTo(path));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Only the end of this header line is compared, because it carries the dropped count; what
    // stands before it is left open.
    const QString first = QString::fromUtf8(saved.readLine());
    QVERIFY2(first.endsWith(QStringLiteral(", %1 earlier lines dropped\n").arg(console->droppedLines())),
             qPrintable(first));

    // Clear empties everything and forgets the count.
    QVERIFY(QMetaObject::invokeMethod(window, "on_btnConsoleClear_clicked"));
    // A QTextDocument has one empty block even when it holds nothing, so emptiness is asked of the
    // document and not read from its block count.
    QVERIFY(document->isEmpty());
    QCOMPARE(console->droppedLines(), qint64(0));
}

// The note comes once, when the first lines go, and says where every line is.
void TestMainWindow::consoleSaysOnceThatLinesAreDropped()
{
    MainWindowTestAccess access(*window);
    ConsoleLog *console = access.consoleLog();
    console->setLineLimit(ConsoleLog::MIN_LINE_LIMIT);
    QTextDocument *document = child<QTextEdit>("txtConsole")->document();
    // With a bound of 1000 and chunks of 100 this gives 1300 lines: enough for more than one drop,
    // so a repeated note would show, yet few enough that the note from the first drop is still
    // among the lines kept.
    const int lines = ConsoleLog::MIN_LINE_LIMIT + 3 * console->dropChunk();
    for (int i = 0; i < lines; ++i)
        access.logConsole(QStringLiteral("line %1").arg(i));
    const QStringList kept = document->toPlainText().split(QLatin1Char('\n'));
    const QStringList notes = kept.filter(QStringLiteral("] Console: more than"));
    QCOMPARE(notes.size(), 1);
    // The text spells out 1000 and 100, so a change to MIN_LINE_LIMIT or to the size of a drop has
    // to be followed here.
    QCOMPARE(notes.first().mid(11),
             QStringLiteral("Console: more than 1000 lines; the oldest are dropped from here on, 100 at a time "
                            "(View > Console lines kept…); start ldm-bench with --log FILE or --record FILE to "
                            "keep every frame or reading"));
    // Lowering the bound drops at once, down to it.
    console->setLineLimit(ConsoleLog::MIN_LINE_LIMIT + 10);
    // Between drops up to 1100 lines may stand in the console. After the call at most 1010 do, so
    // setting a bound trims right away instead of waiting for the next line.
    QVERIFY(document->blockCount() <= ConsoleLog::MIN_LINE_LIMIT + 10);
    // Trimming takes lines from the top, so the newest one is still last.
    QCOMPARE(document->lastBlock().text().mid(11), QStringLiteral("line %1").arg(lines - 1));
}

void TestMainWindow::consoleFollowsItsEndOnlyWhenShowingIt()
{
    MainWindowTestAccess access(*window);
    QScrollBar *bar = child<QTextEdit>("txtConsole")->verticalScrollBar();
    for (int i = 0; i < 50; ++i)
        access.logConsole(QStringLiteral("line %1").arg(i));
    // Layout and scrolling happen in the event loop, so the condition is polled. The test for a
    // maximum above 0 matters: before the 50 lines are laid out, value and maximum could both be 0
    // and pass as being at the end.
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());

    // Scrolled back by the user: new lines leave the view where it is.
    bar->setValue(0);
    for (int i = 0; i < 20; ++i) {
        access.logConsole(QStringLiteral("more %1").arg(i));
        // The short wait lets each line reach the view, so that a wrong scroll would have its
        // chance to happen.
        QTest::qWait(5);
    }
    QTest::qWait(200);
    QCOMPARE(bar->value(), 0);

    // Back at the end: it follows again, also lines that come between
    // screen frames.
    bar->setValue(bar->maximum());
    for (int i = 0; i < 20; ++i) {
        access.logConsole(QStringLiteral("again %1").arg(i));
        // Events are processed without waiting, so lines come in faster than the screen is
        // redrawn, unlike in the loop above.
        QCoreApplication::processEvents();
    }
    // The view catches up with the document at the end of a frame: then
    // it shows the end, and stays there.
    QTest::qWait(200);
    QCOMPARE(bar->value(), bar->maximum());
    // Being at the end once is not enough: after another 200 ms neither the range nor the position
    // may have moved, which rules out a view that is still catching up.
    const int end = bar->maximum();
    QTest::qWait(200);
    QCOMPARE(bar->maximum(), end);
    QCOMPARE(bar->value(), end);
}

void TestMainWindow::clear()
{
    MainWindowTestAccess access(*window);
    // The Clear button belongs to the locked panel, and a click on a disabled button does nothing,
    // so the panel has to be opened first.
    access.changeButtonState(true);
    access.logConsole(QStringLiteral("line"));
    // Output and input fields get the same text, so the checks below can tell which of them the
    // button emptied. setText() also works on the read-only ones.
    for (const char *name : {"ledDistance", "ledSignalQuality", "ledVersion", "ledSerialNumber", "ledAddressHex",
                             "ledOffsetDec", "ledCommand"})
        child<QLineEdit>(name)->setText(QStringLiteral("12"));
    child<QLabel>("lblErrorMessage")->setText(QStringLiteral("[0x0005] Target out of range"));

    QTest::mouseClick(child<QPushButton>("btnConsoleClear"), Qt::LeftButton);

    QVERIFY(child<QTextEdit>("txtConsole")->toPlainText().isEmpty());
    QVERIFY(child<QLabel>("lblErrorMessage")->text().isEmpty());
    for (const char *name : {"ledDistance", "ledSignalQuality", "ledVersion", "ledSerialNumber"})
        QVERIFY2(child<QLineEdit>(name)->text().isEmpty(), name);
    // What the user typed survives: this button clears the console, the error message and the
    // result fields, not the inputs.
    for (const char *name : {"ledAddressHex", "ledOffsetDec", "ledCommand"})
        QCOMPARE(child<QLineEdit>(name)->text(), QStringLiteral("12"));
}

// Creates a QApplication, which widgets need, before running the tests. The include after it is
// the moc output for the Q_OBJECT class defined in this source file; without it the class's
// meta-object would be missing at link time.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
