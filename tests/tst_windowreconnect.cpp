// Port > Reconnect automatically, against the simulated module on real
// pseudo-terminals behind a link that each replug re-points: streaming
// across unplug/replug cycles without losing or repeating a reading, the
// waiting and what ends it, the remembered choice, and the box as before
// when the option is off.
#include "core/protocol.h"
#include "serial/portreconnector.h"
#include "support/simhelpers.h"
#include "support/windowfixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

using namespace ldm;

class TestWindowReconnect : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menuAndRememberedChoice();
    void streamsAcrossReplugs();
    void waitingEnds_data();
    void waitingEnds();
    void optionOffShowsTheBox();

private:
    // A module behind the link `link` that hangs up after `hangupAfter`
    // replies and comes back `replugAfterMs` later, `replugs` times.
    void makeReplugging(int hangupAfter, int replugAfterMs, int replugs);
    // Opens the link from the window and waits for the address answer.
    void openLink();
    QAction *reconnectAction() const { return window->findChild<QAction *>(QStringLiteral("actionReconnect")); }
    QStringList consoleLines(const QString &pattern) const;

    QTemporaryDir dir;
    QString link;
};

void TestWindowReconnect::init()
{
    QVERIFY(dir.isValid());
    link = dir.filePath(QStringLiteral("module"));
    QFile::remove(link);
    showWindow();
    QSettings().clear();
}

void TestWindowReconnect::cleanup()
{
    if (QTest::currentTestFailed() && sim && window) {
        // What the window and the module saw, for the failure's reader.
        const ModuleSimulator::Counters c = sim->counters();
        QStringList sent;
        for (qint32 d : sim->sentDistances())
            sent.append(QString::number(d));
        QStringList recorded;
        const MeasurementSeries &series = MainWindowTestAccess(*window).series();
        for (int i = 0; i < series.size(); ++i)
            recorded.append(series.at(i).isStatus ? QStringLiteral("s") : QString::number(series.at(i).distanceMm));
        QFile dump(QDir::temp().filePath(QStringLiteral("tst_windowreconnect-%1.log").arg(QTest::currentTestFunction())));
        if (dump.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            dump.write(QStringLiteral("module %1 on %2, %3 bytes queued, %4 replies, %5 write stalls, %6 requests, "
                                      "hang-ups after %7\nsent %8\nrecorded %9\n\n")
                           .arg(sim->isOpen() ? QStringLiteral("open") : QStringLiteral("closed"), sim->slavePath())
                           .arg(sim->pendingOutput())
                           .arg(c.repliesSent)
                           .arg(c.writeStalls)
                           .arg(c.requests)
                           .arg([&] {
                               QStringList marks;
                               for (int m : sim->hangUpMarks())
                                   marks.append(QString::number(m));
                               return marks.join(QLatin1Char(' '));
                           }())
                           .arg(sent.join(QLatin1Char(' ')), recorded.join(QLatin1Char(' ')))
                           .toUtf8());
            dump.write(DebugLines::lines().join(QLatin1Char('\n')).toUtf8());
            qInfo("what the window and the module saw: %s", qPrintable(dump.fileName()));
        }
    }
    tearDown();
    QSettings().clear();
}

void TestWindowReconnect::makeReplugging(int hangupAfter, int replugAfterMs, int replugs)
{
    ModuleSimulator::Options o = quickOptions();
    o.timeScale = 1.0;
    o.intervalFastMs = 5;
    o.hangupAfter = hangupAfter;
    o.replugAfterMs = replugAfterMs;
    o.replugs = replugs;
    o.link = link;
    delete sim;
    sim = new ModuleSimulator(o);
    QString error;
    QVERIFY2(sim->open(&error), qPrintable(error));
    QVERIFY2(sim->makeLink(&error), qPrintable(error));
    // Each reading its own value, so that a lost or repeated one shows.
    QVector<qint32> sequence;
    for (int i = 0; i < 5000; ++i)
        sequence.append(1000 + i);
    sim->setDistanceSequence(sequence);
    window->setExtraPorts({link});
}

void TestWindowReconnect::openLink()
{
    auto combo = window->findChild<QComboBox *>(QStringLiteral("cboComPort"));
    combo->setCurrentIndex(combo->findText(link));
    QCOMPARE(combo->currentText(), link);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("btnOpen")), Qt::LeftButton);
    QVERIFY(MainWindowTestAccess(*window).portOpened());
    QTRY_COMPARE(window->findChild<QLineEdit *>(QStringLiteral("ledAddressHex"))->text(), QStringLiteral("00"));
}

QStringList TestWindowReconnect::consoleLines(const QString &pattern) const
{
    const QRegularExpression re(pattern);
    QStringList out;
    const QStringList lines =
        window->findChild<QTextEdit *>(QStringLiteral("txtConsole"))->toPlainText().split(QLatin1Char('\n'));
    for (const QString &line : lines)
        if (re.match(line).hasMatch())
            out.append(line);
    return out;
}

void TestWindowReconnect::menuAndRememberedChoice()
{
    QStringList menus;
    for (QAction *action : window->menuBar()->actions())
        menus.append(action->menu()->objectName());
    QCOMPARE(menus, (QStringList{"menuFile", "menuView", "menuPort", "menuModule", "menuHelp"}));

    QAction *action = reconnectAction();
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("Reconnect automatically"));
    QVERIFY(action->isCheckable());
    QVERIFY2(!action->isChecked(), "off by default");

    // The user's choice is remembered for the next start ...
    action->trigger();
    QVERIFY(action->isChecked());
    tearDown();
    showWindow();
    QVERIFY(reconnectAction()->isChecked());
    reconnectAction()->trigger();
    tearDown();
    showWindow();
    QVERIFY(!reconnectAction()->isChecked());

    // ... the command line's is for this run only.
    window->setReconnectEnabled(true);
    QVERIFY(reconnectAction()->isChecked());
    tearDown();
    showWindow();
    QVERIFY(!reconnectAction()->isChecked());
}

void TestWindowReconnect::streamsAcrossReplugs()
{
    constexpr int cycles = 20;
    constexpr int readingsPerCycle = 10;
    // The address answer, then the readings of each connection.
    makeReplugging(1 + readingsPerCycle, 150, cycles);
    reconnectAction()->trigger();
    BoxCatcher boxes;
    openLink();

    // Attempts made up to each replug: the next one must bring the port back.
    QVector<int> attemptsAtReplug;
    connect(sim, &ModuleSimulator::replugged, this, [this, &attemptsAtReplug] {
        ldm::PortReconnector *r = MainWindowTestAccess(*window).reconnector();
        attemptsAtReplug.append(r ? r->attempts() : -1);
    });
    QVector<int> attemptsAtReconnect;
    bool watching = false;

    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("btnFuncContinuousFast")), Qt::LeftButton);
    const bool allCycles = waitUntil(
        [&] {
            ldm::PortReconnector *r = MainWindowTestAccess(*window).reconnector();
            if (r && !watching) {
                watching = true;
                connect(r, &ldm::PortReconnector::reconnected, this,
                        [&attemptsAtReconnect, r] { attemptsAtReconnect.append(r->attempts()); });
            }
            return sim->hangUpMarks().size() == cycles + 1 && MainWindowTestAccess(*window).waitingForPort();
        },
        120000);
    QVERIFY2(allCycles, qPrintable(QStringLiteral("%1 hang-ups").arg(sim->hangUpMarks().size())));

    // No box; the port is waited for after the last hang-up, as after each.
    QVERIFY(boxes.seen.isEmpty());
    QVERIFY(MainWindowTestAccess(*window).waitingForPort());
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("Waiting for %1…").arg(portName(link)));

    // Every reading the module sent was recorded once, in order, in the one
    // series the first Open started.
    QVector<qint32> recorded;
    const MeasurementSeries &series = MainWindowTestAccess(*window).series();
    for (int i = 0; i < series.size(); ++i) {
        QVERIFY(!series.at(i).isStatus);
        recorded.append(series.at(i).distanceMm);
    }
    QCOMPARE(recorded, sim->sentDistances());
    QCOMPARE(recorded.size(), (cycles + 1) * readingsPerCycle);
    QCOMPARE(int(series.breaks().size()), cycles);

    // Each replug was found by the first attempt after it.
    QCOMPARE(attemptsAtReplug.size(), cycles);
    QCOMPARE(attemptsAtReconnect.size(), cycles);
    for (int i = 0; i < cycles; ++i)
        QCOMPARE(attemptsAtReconnect.at(i), attemptsAtReplug.at(i) + 1);

    // One line when the port goes, one when it is back, and the measurement
    // request once more after each address answer.
    const QString name = QRegularExpression::escape(portName(link));
    QCOMPARE(consoleLines(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] Connection to `%1` lost: the device was "
                                         "disconnected; reconnecting…$")
                              .arg(name))
                 .size(),
             cycles + 1);
    QCOMPARE(consoleLines(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] Reconnected to `%1` after \\d+\\.\\d s$").arg(name))
                 .size(),
             cycles);
    QByteArray fast;
    buildFrame(fast, 0x00, REG_MEASURE, 0x0001, ContinuousFast);
    QCOMPARE(consoleLines(QStringLiteral("\\] -> %1 \\[").arg(QRegularExpression::escape(bytesToHex(fast)))).size(),
             cycles + 1);
}

void TestWindowReconnect::waitingEnds_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("Open pressed") << "open";
    QTest::newRow("another port chosen") << "other port";
    QTest::newRow("option unticked") << "untick";
    QTest::newRow("window closed") << "close";
}

void TestWindowReconnect::waitingEnds()
{
    QFETCH(QString, action);
    // Back only after a while, so that the waiting can be ended first.
    makeReplugging(2, 1500, 1);
    ModuleSimulator other(quickOptions());
    QVERIFY(other.open());
    window->setExtraPorts({link, other.slavePath()});
    reconnectAction()->trigger();
    BoxCatcher boxes;
    openLink();
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("btnFuncReadVersion")), Qt::LeftButton);
    QTRY_VERIFY(MainWindowTestAccess(*window).waitingForPort());

    // No storm of attempts while the link is away.
    QTest::qWait(1100);
    ldm::PortReconnector *reconnector = MainWindowTestAccess(*window).reconnector();
    QVERIFY(reconnector);
    QVERIFY2(reconnector->attempts() >= 1 && reconnector->attempts() <= 3,
             qPrintable(QString::number(reconnector->attempts())));

    auto combo = window->findChild<QComboBox *>(QStringLiteral("cboComPort"));
    QSignalSpy replugged(sim, &ModuleSimulator::replugged);
    if (action == QLatin1String("open")) {
        // Open tries the chosen port at once, as always: the link is not
        // there yet, so that attempt fails with the usual box.
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("btnOpen")), Qt::LeftButton);
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    } else if (action == QLatin1String("other port")) {
        combo->setCurrentIndex(combo->findText(other.slavePath()));
        QVERIFY(consoleLines(QStringLiteral("Stopped waiting for `.*`: another port was chosen$")).size() == 1);
    } else if (action == QLatin1String("untick")) {
        reconnectAction()->trigger();
        QCOMPARE(consoleLines(QStringLiteral("Stopped waiting for `%1`$").arg(QRegularExpression::escape(portName(link))))
                     .size(),
                 1);
    } else {
        window->close();
        delete window;
        window = nullptr;
    }
    if (window) {
        QVERIFY(!MainWindowTestAccess(*window).waitingForPort());
        QVERIFY(window->statusBar()->currentMessage().isEmpty());
    }

    // The module comes back, and nobody opens it.
    QVERIFY(replugged.wait(5000));
    QTest::qWait(800);
    if (window) {
        QVERIFY(!MainWindowTestAccess(*window).portOpened());
        QCOMPARE(window->findChild<QPushButton *>(QStringLiteral("btnOpen"))->text(), QStringLiteral("Open"));
        QVERIFY(consoleLines(QStringLiteral("Reconnected to")).isEmpty());
    }
    if (action != QLatin1String("open"))
        QVERIFY(boxes.seen.isEmpty());
}

void TestWindowReconnect::optionOffShowsTheBox()
{
    makeReplugging(2, 300, 1);
    BoxCatcher boxes;
    openLink();
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("btnFuncReadVersion")), Qt::LeftButton);
    QTRY_COMPARE(boxes.seen.size(), 1);
    verifyConnectionLostBox(boxes.seen[0], link);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy replugged(sim, &ModuleSimulator::replugged);
    QVERIFY(replugged.wait(5000));
    QTest::qWait(800);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(!MainWindowTestAccess(*window).portOpened());
    QVERIFY(!MainWindowTestAccess(*window).reconnector());
    QVERIFY(consoleLines(QStringLiteral("reconnecting…|Reconnected to")).isEmpty());
}

QTEST_MAIN(TestWindowReconnect)
#include "tst_windowreconnect.moc"
