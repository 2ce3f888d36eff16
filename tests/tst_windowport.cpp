// The window against the simulated module on a real pseudo-terminal: opening
// and closing, every function command's bytes, the input checks, raw command
// lines, reply decoding and receive framing, the address answer, and a cable
// pulled or a write failed while connected.
#include "gui/mainwindow.h"
#include "sim/modulesimulator.h"
#include "serial/seriallink.h"
#include "support/refusedwrites.h"
#include "support/windowfixture.h"
#include "support/windowtestaccess.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextEdit>
#include <QtTest>

using namespace ldm;

// Lets the icon be a test data column: addColumn() and QFETCH in the input checks need the enum
// known to the meta-type system.
Q_DECLARE_METATYPE(QMessageBox::Icon)

static QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// QObject stands first among the bases because moc requires it. Qt Test calls init() and cleanup()
// around every data row, so each row starts with a new window and simulator and no row depends on
// another.
class TestSerialLink : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openSequence();
    void failedOpen();
    void portListShowsWholePaths();
    void closeClearsTheWindow();
    void reopenDeliversOnce();
    void functionButtons_data();
    void functionButtons();
    void inputChecks_data();
    void inputChecks();
    void rejectedThenAccepted();
    void rawCommand_data();
    void rawCommand();
    void resendFromCommandLine();
    void decoding_data();
    void decoding();
    void stateWhenReadReturns_data();
    void stateWhenReadReturns();
    void framingUnderFaults_data();
    void framingUnderFaults();
    void addressAnswerAcrossConnections();
    void loneChecksumByteIsNotAnAddress();
    void cablePulled();
    void connectionLostText_data();
    void connectionLostText();
    void writeRefused_data();
    void writeRefused();
    void repeatedAttemptsKeepOnePort();

private:
    // The tests here see an opened port in the Open button's new label.
    void openPort() { WindowFixture::openPort(ButtonLabel); }
    void clickAndCatch(const char *button);
    // Gives null for a name the window does not have. The tests use the result unchecked, so
    // renaming a widget in the window means renaming it here too.
    QWidget *child(const char *name) const { return window->findChild<QWidget *>(QLatin1String(name)); }
    template <typename T>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }
    QString text(const char *name) const
    {
        // The widget's type is found by trying: line edit, then label, then text edit. The last is
        // not checked, so the name must belong to one of these three.
        if (auto edit = child<QLineEdit>(name))
            return edit->text();
        if (auto label = child<QLabel>(name))
            return label->text();
        return child<QTextEdit>(name)->toPlainText();
    }
    QStringList consoleLines() const
    {
        // Skipping empty parts makes an empty console an empty list rather than a list with one
        // empty line.
        QStringList lines = text("txtConsole").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The stamp "[HH:mm:ss]" is 10 characters and the blank after it the 11th. Without the
        // stamps, lines can be compared whatever the time of the run.
        for (QString &line : lines)
            line = line.mid(11); // drop "[HH:mm:ss] "
        return lines;
    }
};

// Every test starts from this quick simulator; those that need another address, timing or faults
// call makeSimulator() again before they open the port.
void TestSerialLink::init()
{
    showWindow();
    makeSimulator(fastMeasuring());
}

void TestSerialLink::cleanup()
{
    tearDown();
}

void TestSerialLink::openSequence()
{
    const QString path = sim->slavePath();
    // Clicked directly instead of through openPort(), so the state right after the click can be
    // checked before the test waits for the module's answer: port open, probe armed, address still
    // 0.
    QTest::mouseClick(child<QPushButton>("btnOpen"), Qt::LeftButton);
    MainWindowTestAccess access(*window);
    QVERIFY(access.portOpened());
    QVERIFY(access.addressProbe());
    QCOMPARE(access.moduleAddress(), 0);

    // Opening sends the single byte 0x55, and the module answers with its bare address, here 0x00,
    // which the field shows as two hex digits.
    QTRY_COMPARE(sim->received(), hex("55"));
    QTRY_COMPARE(text("ledAddressHex"), QStringLiteral("00"));

    // The first two lines have fixed places, the connection and then the query. The answer is only
    // looked for, and its debug line puts the tag before the value, while the console puts it
    // after.
    const QStringList lines = DebugLines::lines();
    QCOMPARE(lines.value(0), QStringLiteral("Connect to `%1`").arg(portName(path)));
    QCOMPARE(lines.value(1), QStringLiteral("-> 0x55 [LENGTH=1]"));
    QVERIFY(lines.contains(QStringLiteral("<- [ADDRESS] 0x00")));
    QCOMPARE(consoleLines(), (QStringList{QStringLiteral("-> 0x55 [LENGTH=1]"), QStringLiteral("<- 0x00 [ADDRESS]")}));

    QCOMPARE(child<QPushButton>("btnOpen")->text(), QStringLiteral("Close"));
    QVERIFY(!child("btnRefresh")->isEnabled());
    QVERIFY(child("btnFuncSingleAuto")->isEnabled());
    QVERIFY(!child<QLineEdit>("ledAddressHex")->isReadOnly());

    const QSerialPort *port = access.serial();
    QCOMPARE(port->baudRate(), 19200);
    QCOMPARE(port->dataBits(), QSerialPort::Data8);
    QCOMPARE(port->parity(), QSerialPort::NoParity);
    QCOMPARE(port->stopBits(), QSerialPort::OneStop);
    QCOMPARE(port->flowControl(), QSerialPort::NoFlowControl);
}

void TestSerialLink::failedOpen()
{
    // A refresh selects the last entry, so the click on Open tries this path.
    window->setExtraPorts({QStringLiteral("/dev/ldm-no-such-port")});
    BoxCatcher boxes;
    QTest::mouseClick(child<QPushButton>("btnOpen"), Qt::LeftButton);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Error"));
    // The reason comes from the system and differs between platforms, so the test only asks that
    // there is one.
    QVERIFY2(!boxes.seen[0].text.isEmpty(), "the port's reason");
    QVERIFY(!MainWindowTestAccess(*window).portOpened());
    QCOMPARE(child<QPushButton>("btnOpen")->text(), QStringLiteral("Open"));
    QVERIFY(!child("btnFuncSingleAuto")->isEnabled());
    // A failed attempt leaves nothing in the console, yet the debug log has its "Connect to" line:
    // that line records the attempt, not its success.
    QVERIFY(text("txtConsole").isEmpty());
    QCOMPARE(DebugLines::matching(QStringLiteral("Connect to")),
             QStringList{QStringLiteral("Connect to `%1`").arg(portName(QStringLiteral("/dev/ldm-no-such-port")))});
}

// A long path (a by-id link) is clipped in the port list: its tool tip holds
// the whole path of the port chosen, each entry's too, and the drop-down is
// wide enough for the longest entry.
void TestSerialLink::portListShowsWholePaths()
{
    const QString shortPath = QStringLiteral("/dev/ldm-short");
    const QString longPath = QStringLiteral("/dev/serial/by-id/usb-Bench_Serial_Adapter_0123456789ABCDEF-if00-port0");
    const QString longer = QStringLiteral("/dev/serial/by-id/usb-Bench_Serial_Adapter_0123456789ABCDEF-if01-port1-rev2");
    window->setExtraPorts({shortPath, longPath, longer});
    auto ports = child<QComboBox>("cboComPort");
    // The ports set here stand at the end of the list, after whatever the machine itself has.
    // Counting back from the end finds them on any machine: count - 3 is the short path, count - 1
    // the longest.
    const int count = ports->count();
    QCOMPARE(ports->itemText(count - 3), shortPath);
    QCOMPARE(ports->itemText(count - 1), longer);
    // The last entry is chosen after a refresh.
    QCOMPARE(ports->currentText(), longer);
    QCOMPARE(ports->toolTip(), longer);
    ports->setCurrentIndex(count - 2);
    QCOMPARE(ports->toolTip(), longPath);
    for (int i = count - 3; i < count; ++i)
        QCOMPARE(ports->itemData(i, Qt::ToolTipRole).toString(), ports->itemText(i));

    // The list itself keeps its width in the window; its drop-down does not
    // clip.
    QVERIFY2(ports->width() < ports->view()->fontMetrics().horizontalAdvance(longer),
             "the path is longer than the list is wide, or this test shows nothing");
    // Sizes are measured only once the drop-down is visible, because a view not yet shown need not
    // have its final geometry.
    ports->showPopup();
    QAbstractItemView *view = ports->view();
    QTRY_VERIFY(view->isVisible());
    const QRect longest = view->visualRect(ports->model()->index(count - 1, 0));
    const int textWidth = view->fontMetrics().horizontalAdvance(longer);
    // Both widths matter: a wide entry in a narrow viewport would still be cut off, and a wide
    // viewport does not help if the entry's own rectangle is too small.
    QVERIFY2(view->viewport()->width() >= textWidth && longest.width() >= textWidth,
             qPrintable(QStringLiteral("viewport %1, entry %2, text %3")
                            .arg(view->viewport()->width())
                            .arg(longest.width())
                            .arg(textWidth)));
    ports->hidePopup();

    // A refresh with short paths only lets the drop-down narrow again.
    window->setExtraPorts({shortPath});
    QVERIFY(view->minimumWidth() < textWidth);
    QCOMPARE(ports->toolTip(), ports->currentText());
}

void TestSerialLink::closeClearsTheWindow()
{
    openPort();
    QTest::mouseClick(child<QPushButton>("btnFuncReadVersion"), Qt::LeftButton);
    QTRY_COMPARE(text("ledVersion"), QStringLiteral("0x0102"));
    // One field is filled by a reply and one by hand, so the check after closing covers both
    // decoded results and the user's own input.
    child<QLineEdit>("ledOffsetDec")->setText(QStringLiteral("-5"));

    QTest::mouseClick(child<QPushButton>("btnOpen"), Qt::LeftButton);
    QVERIFY(!MainWindowTestAccess(*window).portOpened());
    QCOMPARE(child<QPushButton>("btnOpen")->text(), QStringLiteral("Open"));
    // The names double as failure messages, so a field that was not cleared is named in the test's
    // output.
    for (const char *name : {"txtConsole", "lblErrorMessage", "ledVersion", "ledCommand", "ledAddressHex",
                             "ledOffsetDec", "ledDistance"})
        QVERIFY2(text(name).isEmpty(), name);
    QCOMPARE(DebugLines::matching(QStringLiteral("Disconnect to")),
             QStringList{QStringLiteral("Disconnect to `%1`").arg(portName(sim->slavePath()))});
    QVERIFY(child("btnRefresh")->isEnabled());
}

// If opening again connected the port's signals a second time, one reply would be handled twice.
// The debug log shows that as a second version line.
void TestSerialLink::reopenDeliversOnce()
{
    openPort();
    QTest::mouseClick(child<QPushButton>("btnOpen"), Qt::LeftButton);
    openPort();
    DebugLines::lines().clear();
    QTest::mouseClick(child<QPushButton>("btnFuncReadVersion"), Qt::LeftButton);
    QTRY_COMPARE(text("ledVersion"), QStringLiteral("0x0102"));
    // The field is already right after the first delivery; the pause gives a second one time to
    // show up before the lines are counted.
    QTest::qWait(50);
    QCOMPARE(DebugLines::matching(QStringLiteral("<- [VERSION]")).size(), 1);
}

// Request frame computed here from its fields, independent of the window.
static QByteArray request(int address, int reg, int word2 = -1)
{
    QByteArray f;
    // A read is header, address and register, high byte first. A write adds the count 00 01 and
    // one data word. Laser off at address 0x01 is aa 01 01be 0001 0000, then the checksum c1.
    f.append(char(0xAA)).append(char(address)).append(char(reg >> 8)).append(char(reg));
    if (word2 >= 0)
        f.append(char(0x00)).append(char(0x01)).append(char(word2 >> 8)).append(char(word2));
    // The checksum is the low byte of the sum of everything after the header. Offset -5 at address
    // 0x01: 01+00+12+00+01+ff+fb = 0x20e, so the frame ends in 0e.
    int sum = 0;
    for (int i = 1; i < f.size(); ++i)
        sum += quint8(f[i]);
    return f.append(char(sum));
}

void TestSerialLink::functionButtons_data()
{
    QTest::addColumn<int>("moduleAddress"); // the address answer, or 0x85 from an address reply
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("bytes");

    // The literal frames a module at address 0x01 receives.
    QTest::newRow("0x01 read version") << 0x01 << "btnFuncReadVersion" << "" << hex("aa81000c8d");
    QTest::newRow("0x01 read serial") << 0x01 << "btnFuncReadSerialNumber" << "" << hex("aa81000e8f");
    QTest::newRow("0x01 laser off") << 0x01 << "btnFuncLaserOff" << "" << hex("aa0101be00010000c1");
    QTest::newRow("0x01 continuous fast") << 0x01 << "btnFuncContinuousFast" << "" << hex("aa0100200001000628");
    QTest::newRow("0x01 single slow") << 0x01 << "btnFuncSingleSlow" << "" << hex("aa0100200001000123");
    QTest::newRow("0x01 set address 05") << 0x01 << "btnFuncSetAddress" << "05" << hex("aa0100100001000517");
    QTest::newRow("0x01 set offset -5") << 0x01 << "btnFuncSetOffset" << "-5" << hex("aa0100120001fffb0e");

    struct Button {
        const char *name;
        int reg;
        int word2; // -1: a read
        const char *input;
    };
    // word2 is the 16-bit value on the wire, input the text typed for it: the address field is
    // read as hex, "7d" giving 0x7D, and the offset as decimal, "-128" giving 0xFF80 in two's
    // complement.
    const Button buttons[] = {
        {"btnFuncReadVersion", REG_VERSION, -1, ""},
        {"btnFuncReadSerialNumber", REG_SERIAL_NUMBER, -1, ""},
        {"btnFuncLaserOn", REG_LASER, 1, ""},
        {"btnFuncLaserOff", REG_LASER, 0, ""},
        {"btnFuncSetAddress", REG_ADDRESS, 0x7D, "7d"},
        {"btnFuncSetOffset", REG_OFFSET, 0xFF80, "-128"},
        {"btnFuncSingleAuto", REG_MEASURE, 0, ""},
        {"btnFuncSingleSlow", REG_MEASURE, 1, ""},
        {"btnFuncSingleFast", REG_MEASURE, 2, ""},
        {"btnFuncContinuousAuto", REG_MEASURE, 4, ""},
        {"btnFuncContinuousSlow", REG_MEASURE, 5, ""},
        {"btnFuncContinuousFast", REG_MEASURE, 6, ""},
    };
    // 0x00 and 0x7E are the ends of the range that can be set. 0x85 lies outside it and makes the
    // read address overflow a byte.
    for (int address : {0x00, 0x01, 0x7E, 0x85}) {
        for (const Button &b : buttons) {
            // Only reads add 0x80, and the sum wraps at one byte: 0x7E gives 0xFE, 0x85 gives
            // 0x105 and so 0x05. Writes use the address unchanged.
            const int wire = b.word2 < 0 ? (address + 0x80) % 256 : address;
            QTest::addRow("%02X %s", address, b.name)
                << address << b.name << b.input << request(wire, b.reg, b.word2);
        }
        // Leaving continuous mode is one bare byte without address or checksum, so the expected
        // bytes are the same for every module address.
        QTest::addRow("%02X btnFuncExitContinuous", address)
            << address << "btnFuncExitContinuous" << "" << hex("58");
    }
}

// Opens the port at the row's address, types the input if there is one, clicks the button and
// compares three places: the bytes that reached the simulator, the command line and the console.
void TestSerialLink::functionButtons()
{
    QFETCH(int, moduleAddress);
    QFETCH(QString, button);
    QFETCH(QString, input);
    QFETCH(QByteArray, bytes);

    ModuleSimulator::Options options;
    options.timeScale = 0.05;
    // The bare byte answered on opening counts as an address only up to 0x7E, so 0x85 cannot come
    // that way. The simulator starts at 0x00 and a framed address reply brings 0x85 afterwards.
    options.address = moduleAddress == 0x85 ? 0x00 : moduleAddress;
    makeSimulator(options);
    openPort();
    if (moduleAddress == 0x85) {
        // An address reply may carry any byte; the window takes it as it is.
        sim->sendRaw(buildReply(0xAA, 0x00, REG_ADDRESS, 1, hex("0085")));
        // The click must wait until the window has taken the new address, or the frame would still
        // go to 0x00.
        QTRY_COMPARE(text("ledAddressHex"), QStringLiteral("85"));
        QCOMPARE(MainWindowTestAccess(*window).moduleAddress(), 0x85);
    }
    if (!input.isEmpty()) {
        auto field = child<QLineEdit>(button == QLatin1String("btnFuncSetAddress") ? "ledAddressHex" : "ledOffsetDec");
        field->clear();
        field->setFocus();
        // Typed key by key, because setText() would bypass a validator on the field.
        QTest::keyClicks(field, input);
    }
    // Drops what the simulator has recorded so far, so that received() holds the button's frame
    // alone.
    sim->clearRecords();
    QTest::mouseClick(child<QPushButton>(button.toLatin1().constData()), Qt::LeftButton);
    QTRY_COMPARE(sim->received().toHex(), bytes.toHex());
    QCOMPARE(text("ledCommand"), bytesToHex(bytes));
    QVERIFY(consoleLines().contains(QStringLiteral("-> %1 [LENGTH=%2]").arg(bytesToHex(bytes)).arg(bytes.size())));
}

void TestSerialLink::inputChecks_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QMessageBox::Icon>("icon"); // NoIcon: accepted
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("word2");

    const auto ok = QMessageBox::NoIcon;
    const auto error = QMessageBox::Critical;
    QTest::newRow("address 7E") << "ledAddressHex" << "7E" << ok << "" << "" << hex("007e");
    // A single digit is enough: "5" is sent as the word 0005.
    QTest::newRow("address single digit") << "ledAddressHex" << "5" << ok << "" << "" << hex("0005");
    QTest::newRow("address 7F") << "ledAddressHex" << "7F" << error << "Error"
                                << "Invalid address [range: 0x00 to 0x7E]" << QByteArray();
    QTest::newRow("address FF") << "ledAddressHex" << "FF" << error << "Error"
                                << "Invalid address [range: 0x00 to 0x7E]" << QByteArray();
    QTest::newRow("address empty") << "ledAddressHex" << "" << error << "Error" << "Invalid address" << QByteArray();
    // Needs the simulator at address 0x03, which inputChecks() sets. This is the one row with a
    // warning, because the value itself is valid.
    QTest::newRow("address same as module") << "ledAddressHex" << "03" << QMessageBox::Warning << "Warning"
                                            << "The address `0x03` is the same, no need to update" << QByteArray();
    QTest::newRow("offset -128") << "ledOffsetDec" << "-128" << ok << "" << "" << hex("ff80");
    QTest::newRow("offset 127") << "ledOffsetDec" << "127" << ok << "" << "" << hex("007f");
    // A sign and leading zeros are allowed and the number stays decimal: "+050" is 50, sent as
    // 0x0032, not octal 40.
    QTest::newRow("offset +050") << "ledOffsetDec" << "+050" << ok << "" << "" << hex("0032");
    QTest::newRow("offset 0") << "ledOffsetDec" << "0" << ok << "" << "" << hex("0000");
    QTest::newRow("offset 128") << "ledOffsetDec" << "128" << error << "Error"
                                << "Invalid offset [range: -128 to 127]" << QByteArray();
    QTest::newRow("offset -129") << "ledOffsetDec" << "-129" << error << "Error"
                                 << "Invalid offset [range: -128 to 127]" << QByteArray();
    QTest::newRow("offset 9999") << "ledOffsetDec" << "9999" << error << "Error"
                                 << "Invalid offset [range: -128 to 127]" << QByteArray();
    // Input that is no number at all, empty or a lone sign, gets the message without the range;
    // the range is named only for numbers outside it.
    QTest::newRow("offset empty") << "ledOffsetDec" << "" << error << "Error" << "Invalid offset" << QByteArray();
    QTest::newRow("offset lone plus") << "ledOffsetDec" << "+" << error << "Error" << "Invalid offset" << QByteArray();
    QTest::newRow("offset lone minus") << "ledOffsetDec" << "-" << error << "Error" << "Invalid offset" << QByteArray();
}

// Valid input must reach the module as one write frame without a box. Rejected input must raise
// exactly one box and change nothing else: no bytes, the command line, the field and the console
// as before.
void TestSerialLink::inputChecks()
{
    QFETCH(QString, field);
    QFETCH(QString, input);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QByteArray, word2);

    ModuleSimulator::Options options;
    options.address = 0x03;
    options.timeScale = 0.05;
    makeSimulator(options);
    openPort();
    const bool address = field == QLatin1String("ledAddressHex");
    auto edit = child<QLineEdit>(field.toLatin1().constData());
    edit->clear();
    edit->setFocus();
    QTest::keyClicks(edit, input);
    // A marker in the command line: if a rejected input got as far as building a frame, the frame
    // would replace it.
    child<QLineEdit>("ledCommand")->setText(QStringLiteral("0x58"));
    const QStringList consoleBefore = consoleLines();

    BoxCatcher boxes;
    QTest::mouseClick(child<QPushButton>(address ? "btnFuncSetAddress" : "btnFuncSetOffset"), Qt::LeftButton);
    if (icon == QMessageBox::NoIcon) {
        QVERIFY(boxes.seen.isEmpty());
        // Joins the two expected bytes, ff 80 to 0xFF80. The quint8 casts are needed where char is
        // signed: a plain 0x80 would become negative and set all the upper bits.
        const QByteArray expected = request(0x03, address ? REG_ADDRESS : REG_OFFSET, quint8(word2[0]) << 8 | quint8(word2[1]));
        QTRY_COMPARE(sim->received().toHex(), expected.toHex());
        return;
    }
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, icon);
    QCOMPARE(boxes.seen[0].title, title);
    QCOMPARE(boxes.seen[0].text, message);
    // Proving that nothing was sent takes some time: the pause lets a frame sent by mistake arrive
    // before the record is checked. The check also relies on openPort() leaving that record empty.
    QTest::qWait(30);
    QVERIFY(sim->received().isEmpty());
    QCOMPARE(text("ledCommand"), QStringLiteral("0x58"));
    // The rejected text stays in the field, so the user can correct it instead of typing it again.
    QCOMPARE(edit->text(), input);
    QCOMPARE(consoleLines(), consoleBefore);
}

void TestSerialLink::rejectedThenAccepted()
{
    openPort();
    auto edit = child<QLineEdit>("ledOffsetDec");
    {
        // The block ends this catcher's life before the valid input is sent.
        BoxCatcher boxes;
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("999"));
        QTest::mouseClick(child<QPushButton>("btnFuncSetOffset"), Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), 1);
    }
    // Without clearing, the new keys would be added to the rejected text and make "99912".
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("12"));
    QTest::mouseClick(child<QPushButton>("btnFuncSetOffset"), Qt::LeftButton);
    QTRY_COMPARE(sim->received().toHex(), request(0x00, REG_OFFSET, 12).toHex());
    // The window remembers the offset it sent as pending; the rejected 999 must not be left there.
    QCOMPARE(MainWindowTestAccess(*window).pendingOffset(), 12);
}

void TestSerialLink::rawCommand_data()
{
    QTest::addColumn<QString>("line");
    // The accepted rows have one, five or nine tokens; two and seven are refused although each
    // token is valid hex. The 0x prefix and leading zeros are optional.
    QTest::addColumn<QByteArray>("bytes"); // empty: "Invalid command"

    QTest::newRow("nine tokens") << "0xAA 0x01 0x00 0x20 0x00 0x01 0x00 0x00 0x22" << hex("aa0100200001000022");
    QTest::newRow("bare digits") << "aa 81 0 c 8d" << hex("aa81000c8d");
    QTest::newRow("one byte") << "55" << hex("55");
    QTest::newRow("blanks around") << "  0x58  " << hex("58");
    // A token above one byte is not refused but cut: 0x1FF is sent as 0xFF.
    QTest::newRow("cut to low byte") << "1FF" << hex("ff");
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("two tokens") << "AA BB" << QByteArray();
    QTest::newRow("seven tokens") << "1 2 3 4 5 6 7" << QByteArray();
    // Blanks at the ends are ignored, as the row "blanks around" shows, but a doubled blank inside
    // makes the line invalid, although its five values alone would be a proper frame.
    QTest::newRow("double blank") << "0xAA  0x01 0x00 0x0C 0x8D" << QByteArray();
    QTest::newRow("tab inside") << "0x58\t0x58" << QByteArray();
    // The count of nine is right, but G is no hex digit. One bad token refuses the whole line, and
    // the eight good ones before it are not sent either.
    QTest::newRow("bad last token") << "AA 01 00 20 00 01 00 00 0xG1" << QByteArray();
    // 0x80000000 is one more than the largest signed 32-bit number, so it is refused rather than
    // cut to its low byte like 1FF.
    QTest::newRow("too big") << "80000000" << QByteArray();
}

void TestSerialLink::rawCommand()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, bytes);
    openPort();
    const QStringList consoleBefore = consoleLines();
    child<QLineEdit>("ledCommand")->setText(line);
    BoxCatcher boxes;
    QTest::mouseClick(child<QPushButton>("btnCommandSend"), Qt::LeftButton);
    if (bytes.isEmpty()) {
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Error"));
        QCOMPARE(boxes.seen[0].text, QStringLiteral("Invalid command"));
        QTest::qWait(30);
        QVERIFY(sim->received().isEmpty());
        QCOMPARE(consoleLines(), consoleBefore);
    } else {
        QVERIFY(boxes.seen.isEmpty());
        QTRY_COMPARE(sim->received().toHex(), bytes.toHex());
    }
    // Holds for both outcomes: sending leaves the line as it was typed, "aa 81 0 c 8d" for
    // instance, and does not rewrite it in the form the function buttons use.
    QCOMPARE(text("ledCommand"), line);
}

// A function button leaves its frame in the command line in a form that Send accepts, so a click
// on Send repeats it: two single bytes 0x58, recorded as 5858.
void TestSerialLink::resendFromCommandLine()
{
    openPort();
    QTest::mouseClick(child<QPushButton>("btnFuncExitContinuous"), Qt::LeftButton);
    QCOMPARE(text("ledCommand"), QStringLiteral("0x58"));
    QTest::mouseClick(child<QPushButton>("btnCommandSend"), Qt::LeftButton);
    QTRY_COMPARE(sim->received().toHex(), QByteArray("5858"));

    QTest::mouseClick(child<QPushButton>("btnCommandClear"), Qt::LeftButton);
    QVERIFY(text("ledCommand").isEmpty());
}

void TestSerialLink::decoding_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("debugLine");

    // The six data bytes are a 32-bit distance in millimetres and a 16-bit signal quality:
    // 000004d2 is 1234 mm, shown as 1.234, and 012c is 300.
    QTest::newRow("distance 1.234") << buildReply(0xAA, 0, REG_DISTANCE, 1, hex("000004d2012c")) << "ledDistance"
                                    << "1.234" << "<- [DISTANCE] 1.234 m";
    QTest::newRow("quality 300") << buildReply(0xAA, 0, REG_DISTANCE, 1, hex("000004d2012c"))
                                 << "ledSignalQuality" << "300" << "<- [SQ] 300";
    // The distance is signed: ffffffff is -1 mm. The quality is not, as the row with ffff and
    // 65535 shows.
    QTest::newRow("negative distance") << buildReply(0xAA, 0, REG_DISTANCE, 1, hex("ffffffff0001")) << "ledDistance"
                                       << "-0.001" << "<- [DISTANCE] -0.001 m";
    // 170 mm is 0xAA, the header byte itself. The framer must not take a data byte for the start
    // of a new reply.
    QTest::newRow("170 mm, 0xAA inside") << buildReply(0xAA, 0, REG_DISTANCE, 1, hex("000000aa0001"))
                                         << "ledDistance" << "0.170" << "<- [DISTANCE] 0.170 m";
    // A reply may also begin with 0xEE instead of 0xAA and is decoded the same way.
    QTest::newRow("zero, 0xEE header") << buildReply(0xEE, 0, REG_DISTANCE, 1, hex("00000000ffff"))
                                       << "ledSignalQuality" << "65535" << "<- [SQ] 65535";
    QTest::newRow("version") << buildReply(0xAA, 0x80, REG_VERSION, 1, hex("0a1b")) << "ledVersion" << "0x0A1B"
                             << "<- [VERSION] 0x0A1B";
    QTest::newRow("serial number") << buildReply(0xAA, 0x80, REG_SERIAL_NUMBER, 1, hex("1234abcd"))
                                   << "ledSerialNumber" << "0x1234ABCD" << "<- [SN] 0x1234ABCD";
    QTest::newRow("address 0x85") << buildReply(0xAA, 0, REG_ADDRESS, 1, hex("0085")) << "ledAddressHex" << "85"
                                  << "<- [ADDRESS] 0x85";
    for (int code : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                     0x0F, 0x10, 0x11, 0x81, 0x12, 0xFFFF}) {
        const QString line = statusLine(code);
        // The code is split into two bytes, high byte first, so 0x0081 travels as 00 81. The
        // wording comes from statusLine(); what the row pins down is the code and the layout of
        // both lines.
        QTest::addRow("status 0x%04X", code)
            << buildReply(0xAA, 0, REG_STATUS, 1, QByteArray(1, char(code >> 8)) + char(code)) << "lblErrorMessage"
            << line << QStringLiteral("<- [ERROR] %1 --- [%2]").arg(QString::asprintf("0x%04X", code), line);
    }
    QTest::newRow("laser echo: console only") << buildReply(0xAA, 0, REG_LASER, 1, hex("0001")) << "" << "" << "";
    // Seven bytes of frame around four of data make 11, while a version has two bytes of data and
    // a length of 9. The register alone is not enough for a reply to be decoded: its length must
    // fit too.
    QTest::newRow("version of length 11: not decoded")
        << buildReply(0xAA, 0x80, REG_VERSION, 1, hex("0a1b0c0d")) << "" << "" << "";
}

// Puts known old values into the widgets, sends one reply and checks the field, the debug log and
// the console, and then what each kind of reply clears or changes besides its own field.
void TestSerialLink::decoding()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, field);
    QFETCH(QString, shown);
    QFETCH(QString, debugLine);
    openPort();
    // Something for a status reply to clear, and something a distance clears.
    child<QLineEdit>("ledDistance")->setText(QStringLiteral("9.999"));
    child<QLabel>("lblErrorMessage")->setText(QStringLiteral("old"));
    const QStringList consoleBefore = consoleLines();
    DebugLines::lines().clear();

    sim->sendRaw(reply);
    const QString hexLine = QStringLiteral("<- %1 [LENGTH=%2]").arg(bytesToHex(reply)).arg(reply.size());
    // The raw bytes are logged for every reply, decoded or not, so this line shows that the reply
    // has arrived, also in the rows where no field changes.
    QTRY_VERIFY(DebugLines::lines().contains(hexLine));
    if (field.isEmpty()) {
        QTest::qWait(20);
        QCOMPARE(text("ledDistance"), QStringLiteral("9.999"));
        QCOMPARE(text("lblErrorMessage"), QStringLiteral("old"));
        // Of the two rows without a field, the laser echo still gets its console line; the version
        // of the wrong length appears in the debug log alone.
        const bool echoed = frameRegister(reply.constData()) == REG_LASER;
        QTRY_COMPARE(consoleLines(), echoed ? consoleBefore + QStringList{hexLine} : consoleBefore);
        return;
    }
    QTRY_COMPARE(text(field.toLatin1().constData()), shown);
    QVERIFY2(DebugLines::lines().contains(debugLine), qPrintable(DebugLines::lines().join(QLatin1Char('\n'))));
    QTRY_COMPARE(consoleLines(), consoleBefore + QStringList{hexLine});

    const quint16 reg = frameRegister(reply.constData());
    // A status takes away the distance and quality, which are no longer valid, and a distance
    // takes away the old error. Either way the window does not show a result beside an error from
    // another moment.
    if (reg == REG_STATUS) {
        QVERIFY(text("ledDistance").isEmpty());
        QVERIFY(text("ledSignalQuality").isEmpty());
    }
    if (reg == REG_DISTANCE)
        QVERIFY(text("lblErrorMessage").isEmpty());
    if (reg == REG_ADDRESS) {
        // Later reads go to 0x85 + 0x80 = 0x05.
        sim->clearRecords();
        QTest::mouseClick(child<QPushButton>("btnFuncReadVersion"), Qt::LeftButton);
        QTRY_COMPARE(sim->received().toHex(), QByteArray("aa05000c11"));
    }
}

void TestSerialLink::stateWhenReadReturns_data()
{
    // What a read decodes is in the widgets when readData() returns: the
    // console's lines and the result fields, in the order of the replies,
    // whatever the screen's frames. Fields: ledDistance, ledSignalQuality,
    // lblErrorMessage, ledVersion, ledSerialNumber, ledAddressHex.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("console");
    QTest::addColumn<QStringList>("fields");
    const QByteArray distance = buildReply(0xAA, 0, REG_DISTANCE, 1, hex("000004d2012c"));
    const QByteArray status = buildReply(0xAA, 0, REG_STATUS, 1, hex("0005"));
    const QByteArray version = buildReply(0xAA, 0x80, REG_VERSION, 1, hex("0a1b"));
    const QByteArray serialNumber = buildReply(0xAA, 0x80, REG_SERIAL_NUMBER, 1, hex("1234abcd"));
    const QByteArray address = buildReply(0xAA, 0, REG_ADDRESS, 1, hex("0007"));
    const QByteArray laser = buildReply(0xAA, 0, REG_LASER, 1, hex("0001"));
    QByteArray damaged = buildReply(0xAA, 0, REG_DISTANCE, 1, hex("000009990001"));
    // Raising the last byte by one makes the checksum wrong and leaves the rest of the frame
    // intact.
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) + 1);
    const auto line = [](const QByteArray &reply) {
        return QStringLiteral("<- %1 [LENGTH=%2]").arg(bytesToHex(reply)).arg(reply.size());
    };
    // Before each row: 9.999, 7, "old", no version, no serial number, 00.
    const QString out = statusLine(0x0005);
    QTest::newRow("distance") << distance << QStringList{line(distance)}
                              << QStringList{"1.234", "300", "", "", "", "00"};
    QTest::newRow("status") << status << QStringList{line(status)} << QStringList{"", "", out, "", "", "00"};
    QTest::newRow("version") << version << QStringList{line(version)}
                             << QStringList{"9.999", "7", "old", "0x0A1B", "", "00"};
    QTest::newRow("serial number") << serialNumber << QStringList{line(serialNumber)}
                                   << QStringList{"9.999", "7", "old", "", "0x1234ABCD", "00"};
    QTest::newRow("address") << address << QStringList{line(address)}
                             << QStringList{"9.999", "7", "old", "", "", "07"};
    QTest::newRow("echo of LASER ON: console only")
        << laser << QStringList{line(laser)} << QStringList{"9.999", "7", "old", "", "", "00"};
    // The damaged reply must leave no trace in the console or the fields, and must not cost the
    // good reply that follows it directly.
    QTest::newRow("damaged distance, then a version: the version only")
        << damaged + version << QStringList{line(version)} << QStringList{"9.999", "7", "old", "0x0A1B", "", "00"};
    QTest::newRow("distance, then a status: the status clears the distance")
        << distance + status << QStringList{line(distance), line(status)} << QStringList{"", "", out, "", "", "00"};
    QTest::newRow("status, then a distance: the distance clears the status")
        << status + distance << QStringList{line(status), line(distance)}
        << QStringList{"1.234", "300", "", "", "", "00"};
    QByteArray burst;
    QStringList burstLines;
    for (int mm = 1; mm <= 40; ++mm) {
        // One number fills both values: mm * 0x10000 + mm, padded to 12 hex digits. For 40 that is
        // 000000280028, so 40 mm shown as 0.040, and quality 40.
        const QByteArray reply = buildReply(0xAA, 0, REG_DISTANCE, 1,
                                            QByteArray::fromHex(QByteArray::number(mm * 0x10000 + mm, 16).rightJustified(12, '0')));
        burst += reply;
        burstLines += line(reply);
    }
    QTest::newRow("40 distances: every line, the last in the fields")
        << burst << burstLines << QStringList{"0.040", "40", "", "", "", "00"};
}

// Sends the row's bytes at once, takes a copy of the console and fields the moment the last read
// has been handled, and checks that this copy is right and that nothing changes later.
void TestSerialLink::stateWhenReadReturns()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, console);
    QFETCH(QStringList, fields);
    openPort();
    child<QLineEdit>("ledDistance")->setText(QStringLiteral("9.999"));
    child<QLineEdit>("ledSignalQuality")->setText(QStringLiteral("7"));
    child<QLabel>("lblErrorMessage")->setText(QStringLiteral("old"));
    const QStringList consoleBefore = consoleLines();
    DebugLines::lines().clear();

    // The window's readData() is connected to readyRead first: a slot
    // connected now runs right after it returns, with no event between.
    // The state is taken there once every byte sent has been read.
    const char *const names[] = {"ledDistance",  "ledSignalQuality", "lblErrorMessage",
                                 "ledVersion",   "ledSerialNumber",  "ledAddressHex"};
    QStringList consoleThen;
    QStringList fieldsThen;
    // Fetched only after openPort(), so that the window's own connection to this port already
    // exists when the test adds its slot.
    QSerialPort *port = MainWindowTestAccess(*window).serial();
    // Matches only the raw lines of received bytes, "<- 0x... [LENGTH=n]". Decoded lines such as
    // "<- [DISTANCE] ..." have no 0x after the arrow and would otherwise be counted too.
    const QRegularExpression chunkLine(QStringLiteral("^<- (0x.*) \\[LENGTH=(\\d+)\\]$"));
    connect(port, &QSerialPort::readyRead, this, [&] {
        int read = 0;
        for (const QString &debugLine : DebugLines::lines()) {
            const QRegularExpressionMatch chunk = chunkLine.match(debugLine);
            if (chunk.hasMatch())
                read += chunk.captured(2).toInt();
        }
        // The bytes may arrive in several reads, and the slot runs after each. It waits until the
        // logged lengths add up to all bytes sent, and takes the state once only.
        if (read != bytes.size() || !fieldsThen.isEmpty())
            return;
        consoleThen = consoleLines();
        for (const char *name : names)
            fieldsThen.append(text(name));
    });

    sim->sendRaw(bytes);
    QTRY_VERIFY2(!fieldsThen.isEmpty(), qPrintable(DebugLines::lines().join(QLatin1Char('\n'))));
    // The comparison is made out here, after the wait: a QCOMPARE inside the slot would leave only
    // the slot, and the test would run on.
    QCOMPARE(consoleThen, consoleBefore + console);
    QCOMPARE(fieldsThen, fields);
    // And later frames change nothing.
    QTest::qWait(150);
    // Work put off until a later frame or timer would show up as a difference now: a line added
    // late, or a field set after the read had returned.
    QCOMPARE(consoleLines(), consoleThen);
    QStringList fieldsNow;
    for (const char *name : names)
        fieldsNow.append(text(name));
    QCOMPARE(fieldsNow, fieldsThen);
}

// Three ways of cutting the same stream: whole replies, single bytes, and random pieces with
// garbage between replies and some replies damaged.
void TestSerialLink::framingUnderFaults_data()
{
    QTest::addColumn<int>("chunking");
    QTest::addColumn<double>("garbage");
    QTest::addColumn<double>("corrupt");
    QTest::newRow("whole replies, back to back") << int(SimChunking::Whole) << 0.0 << 0.0;
    QTest::newRow("one byte per read") << int(SimChunking::Bytes) << 0.0 << 0.0;
    QTest::newRow("random chunks, garbage, damaged replies") << int(SimChunking::Random) << 0.3 << 0.1;
}

void TestSerialLink::framingUnderFaults()
{
    // Distances whose bytes hold 0xAA and 0xEE after the header, streamed as
    // fast as the line takes them: every intact reply is decoded once, in order.
    QFETCH(int, chunking);
    QFETCH(double, garbage);
    QFETCH(double, corrupt);
    ModuleSimulator::Options options;
    options.chunking = SimChunking(chunking);
    options.chunkMax = 29;
    options.garbageProbability = garbage;
    options.corruptProbability = corrupt;
    options.intervalFastMs = 0;
    options.seed = 7;
    options.chunkGapMs = 0;
    // The range has to hold the whole sequence below, from -86 to 61166.
    options.rangeMinMm = -100000;
    options.rangeMaxMm = 100000;
    makeSimulator(options);
    openPort();
    // 170 and 238 are 0xAA and 0xEE, 43690 and 61166 are 0xAAAA and 0xEEEE, and -86 ends in the
    // byte 0xAA. Nearly every reply thus has a false header among its data.
    sim->setDistanceSequence({170, 238, 0xAAAA, 0xEEEE, 0xAAEE, -86, 1234, 0xAA00, 43690, 61166, 0}, true);

    // Single bytes take far more reads for each reply, so fewer replies are asked for in that row.
    const int wanted = chunking == int(SimChunking::Bytes) ? 120 : 400;
    DebugLines::lines().clear();
    QTest::mouseClick(child<QPushButton>("btnFuncContinuousFast"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(sim->counters().repliesSent >= quint64(wanted), 30000);
    QTest::mouseClick(child<QPushButton>("btnFuncExitContinuous"), Qt::LeftButton);
    // The records are compared only after the stream has stopped and the output has drained.
    // Otherwise the simulator could list replies that the window has not yet received.
    QTRY_VERIFY(!sim->isContinuous());
    QTRY_COMPARE(sim->pendingOutput(), qint64(0));

    QStringList expected;
    // The expected lines come from what the simulator really sent: garbage is no Reply, and
    // damaged replies are left out because the window must drop them.
    for (const ModuleSimulator::SentRecord &r : sim->sentRecords())
        if (r.kind == ModuleSimulator::SentRecord::Reply && r.hasDistance && !r.corrupted)
            expected.append(QStringLiteral("<- [DISTANCE] %1 m").arg(distanceText(r.distanceMm)));
    // Guards against a comparison that proves little: with 400 replies wanted, at least 200 must
    // be intact.
    QVERIFY(expected.size() >= wanted / 2);
    // The whole lists are compared, so a lost reply, a doubled one or a wrong order all fail here.
    QTRY_COMPARE(DebugLines::matching(QStringLiteral("<- [DISTANCE]")), expected);
    // A distance reply is 13 bytes, 7 of frame and 6 of data. Less than that may remain as an
    // unfinished rest; more would mean that the buffer grows without being used up.
    QVERIFY(MainWindowTestAccess(*window).rxBuffer().size() < 13);
}

void TestSerialLink::addressAnswerAcrossConnections()
{
    MainWindowTestAccess access(*window);
    openPort(); // first answer taken: count 0 -> 1, the probe stays armed
    QCOMPARE(access.addressProbeCount(), 1);
    sim->sendRaw(hex("07")); // second answer: count 1 -> 2, still armed
    QTRY_COMPARE(text("ledAddressHex"), QStringLiteral("07"));
    QVERIFY(access.addressProbe());
    sim->sendRaw(hex("09")); // third: the count is above 1, so the probe disarms
    QTRY_COMPARE(text("ledAddressHex"), QStringLiteral("09"));
    QVERIFY(!access.addressProbe());
    sim->sendRaw(hex("0b"));
    // The byte must be seen to arrive before the unchanged field means anything. 0x0B would be a
    // valid address, but with the probe disarmed it is only logged.
    QTRY_VERIFY(DebugLines::lines().contains(QStringLiteral("<- 0x0B [LENGTH=1]")));
    QCOMPARE(text("ledAddressHex"), QStringLiteral("09"));
    QCOMPARE(access.moduleAddress(), 0x09);

    // A byte that is no address (0x7F and above) is never taken.
    QTest::mouseClick(child<QPushButton>("btnOpen"), Qt::LeftButton);
    ModuleSimulator::Options options;
    // Differs from the 0x09 of the first connection, so an address left over from it would be
    // noticed.
    options.address = 0x12;
    makeSimulator(options);
    openPort(); // every connection takes its first answer
    QCOMPARE(access.moduleAddress(), 0x12);
    // The count carries on across connections: the first answer of a first connection leaves the
    // probe armed, but here one answer is enough to disarm it.
    QVERIFY(!access.addressProbe());
}

void TestSerialLink::loneChecksumByteIsNotAnAddress()
{
    openPort();
    MainWindowTestAccess access(*window);
    QVERIFY(access.addressProbe());
    // A version reply whose checksum (0x0F) arrives on its own.
    const QByteArray reply = buildReply(0xAA, 0x80, REG_VERSION, 1, hex("0102"));
    // This reply cannot show the case: its checksum 0x90 is above 0x7E and so no address. The one
    // below sums to 00+0c+00+00+01+02 = 0x0F, which would pass for one.
    QCOMPARE(quint8(reply.back()), quint8(0x90));
    const QByteArray low = buildReply(0xAA, 0x00, REG_VERSION, 0, hex("0102"));
    QVERIFY(quint8(low.back()) <= 0x7E);
    sim->sendRaw(low.left(low.size() - 1));
    // Eight of the nine bytes must already be in the buffer before the last is sent. That makes
    // 0x0F a read of its own, and the waiting start of the frame is what marks it as a checksum.
    QTRY_COMPARE(access.rxBuffer().size(), low.size() - 1);
    sim->sendRaw(low.right(1));
    QTRY_COMPARE(text("ledVersion"), QStringLiteral("0x0102"));
    QCOMPARE(text("ledAddressHex"), QStringLiteral("00"));
    QCOMPARE(access.moduleAddress(), 0);

    // 0x80 alone is not an address either; it goes to the framer and is dropped.
    sim->sendRaw(hex("80"));
    QTRY_VERIFY(DebugLines::lines().contains(QStringLiteral("<- 0x80 [LENGTH=1]")));
    QCOMPARE(access.moduleAddress(), 0);
}

// The one text of a lost connection, shared by the window's box and ldm-ctl:
// one reason, the system's only where it says why a write failed.
void TestSerialLink::connectionLostText_data()
{
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("text");
    // A read that found the line hung up leaves whatever the system said last.
    QTest::newRow("hung up, a stale system text")
        << QSerialPort::ReadError << "No such file or directory" << "the device was disconnected";
    QTest::newRow("gone, an I/O error")
        << QSerialPort::ResourceError << "Input/output error" << "the device was disconnected";
    QTest::newRow("write failed, the system's reason")
        << QSerialPort::WriteError << "Operation not supported"
        << "writing to the device failed (Operation not supported)";
    // "Unknown error" says nothing about the cause and is treated like an empty text: no brackets
    // are added.
    QTest::newRow("write failed, Qt had no text")
        << QSerialPort::WriteError << "Unknown error" << "writing to the device failed";
    QTest::newRow("write failed, no text") << QSerialPort::WriteError << "" << "writing to the device failed";
}

void TestSerialLink::connectionLostText()
{
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(QString, system);
    // The column's name hides the helper text() inside this function.
    QFETCH(QString, text);
    QVERIFY(ldm::isConnectionLost(error));
    QCOMPARE(ldm::connectionLostText(error, system), text);
}

// The device fails a write: as a lost connection, the box, or with Port >
// Reconnect automatically the wait until the port can be opened and written
// again. The transcript stays.
void TestSerialLink::writeRefused_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("the box") << false;
    QTest::newRow("the wait, with Reconnect automatically") << true;
}

void TestSerialLink::writeRefused()
{
    QFETCH(bool, reconnect);
    window->setReconnectEnabled(reconnect);
    openPort();
    const QString path = sim->slavePath();
    const QString name = portName(path);
    const QString lost =
        QStringLiteral("Connection to `%1` lost: writing to the device failed (Operation not supported)").arg(name);
    // Refusing starts only after the port is open, because opening itself has to write the 0x55.
    RefusedWrites refused(path);
    // Not every system can make a terminal refuse writes, so the row is skipped there rather than
    // failed.
    if (!refused.active())
        QSKIP(qPrintable(QStringLiteral("no terminal whose writes fail: %1").arg(refused.error())));

    BoxCatcher boxes;
    QTest::mouseClick(child<QPushButton>("btnFuncReadVersion"), Qt::LeftButton);
    QTRY_VERIFY(!MainWindowTestAccess(*window).portOpened());
    QCOMPARE(child<QPushButton>("btnOpen")->text(), QStringLiteral("Open"));
    QVERIFY(!child("btnFuncSingleAuto")->isEnabled());
    // The command that could not be written stays in the transcript, followed by the reason for
    // the loss. It is the version read for address 0x00: 80+00+0c = 8c.
    QVERIFY(consoleLines().contains(QStringLiteral("-> 0xAA 0x80 0x00 0x0C 0x8C [LENGTH=5]")));
    QCOMPARE(DebugLines::matching(QStringLiteral("Disconnect to")),
             QStringList{QStringLiteral("Disconnect to `%1`").arg(name)});

    if (!reconnect) {
        QTRY_COMPARE(boxes.seen.size(), 1);
        verifyConnectionLostBox(boxes.seen[0], path, QStringLiteral("writing to the device failed (Operation not supported)"));
        QVERIFY(!MainWindowTestAccess(*window).waitingForPort());
        return;
    }
    // With reconnecting on, the loss is told by a console line and the status bar, and no box
    // interrupts the user.
    QVERIFY(MainWindowTestAccess(*window).waitingForPort());
    QVERIFY(consoleLines().contains(lost + QStringLiteral("; reconnecting…")));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Waiting for %1…").arg(name));
    // Writable again: opened again, and the module answers.
    refused.restore();
    // Nobody clicks Open here: the window has to find the port usable again by itself. The address
    // answer and the version then show that the new connection works in both directions.
    QTRY_VERIFY_WITH_TIMEOUT(MainWindowTestAccess(*window).portOpened(), 5000);
    QTRY_COMPARE(text("ledAddressHex"), QStringLiteral("00"));
    QTest::mouseClick(child<QPushButton>("btnFuncReadVersion"), Qt::LeftButton);
    QTRY_VERIFY(!text("ledVersion").isEmpty());
    QVERIFY(boxes.seen.isEmpty());
}

void TestSerialLink::cablePulled()
{
    ModuleSimulator::Options options;
    options.intervalFastMs = 5;
    makeSimulator(options);
    openPort();
    // Taken now, because the simulator is replaced further down and the expected log line needs
    // the old path.
    const QString path = sim->slavePath();
    QTest::mouseClick(child<QPushButton>("btnFuncContinuousFast"), Qt::LeftButton);
    QTRY_VERIFY(!text("ledDistance").isEmpty());
    const QStringList transcript = consoleLines();

    BoxCatcher boxes;
    hangUpAndCheckLostBox(boxes);
    // A failed check inside the helper returns only from the helper, so the test has to ask for it
    // and stop by itself.
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(200);
    QCOMPARE(boxes.seen.size(), 1); // later reports of the same failure show nothing
    QVERIFY(!MainWindowTestAccess(*window).portOpened());
    QCOMPARE(child<QPushButton>("btnOpen")->text(), QStringLiteral("Open"));
    QVERIFY(!child("btnFuncSingleAuto")->isEnabled());
    QVERIFY(child("btnRefresh")->isEnabled());
    // Not an exact comparison: more replies may arrive between the copy and the hang-up, so the
    // console can have grown but must not have shrunk.
    QVERIFY(consoleLines().size() >= transcript.size()); // kept, not cleared
    QVERIFY(!text("ledDistance").isEmpty());
    QCOMPARE(DebugLines::matching(QStringLiteral("Disconnect to")),
             QStringList{QStringLiteral("Disconnect to `%1`").arg(portName(path))});

    // A new module: Open works again.
    makeSimulator(ModuleSimulator::Options());
    openPort();
    QTest::mouseClick(child<QPushButton>("btnFuncReadSerialNumber"), Qt::LeftButton);
    QTRY_VERIFY(!text("ledSerialNumber").isEmpty());
}

// Switches 50 times between a path that cannot be opened and a good one that is opened and closed
// again. A port object left behind by either way would add up and be seen at once.
void TestSerialLink::repeatedAttemptsKeepOnePort()
{
    BoxCatcher boxes;
    const QString good = sim->slavePath();
    for (int i = 0; i < 50; ++i) {
        // Even rounds fail, i = 0, 2 ... 48. That makes 25 failures and so exactly the 25 boxes
        // counted at the end; a good round must raise none.
        const bool fail = i % 2 == 0;
        window->setExtraPorts({fail ? QStringLiteral("/dev/ldm-no-such-port") : good});
        QTest::mouseClick(child<QPushButton>("btnOpen"), Qt::LeftButton);
        if (!fail) {
            QVERIFY(MainWindowTestAccess(*window).portOpened());
            QTest::mouseClick(child<QPushButton>("btnOpen"), Qt::LeftButton);
        }
        // Zero or one are both fine, since a closed or failed port may be kept or deleted; two
        // would mean an old one was not released.
        QVERIFY(window->findChildren<QSerialPort *>().size() <= 1);
    }
    QCOMPARE(boxes.seen.size(), 25);
}

// The window needs a full QApplication, which this macro creates. The moc file is included below
// it because the class with Q_OBJECT is declared in this source file, not in a header.
QTEST_MAIN(TestSerialLink)
#include "tst_windowport.moc"
