// Shared pieces of the tests that drive the real window against the simulated
// module on a pseudo-terminal: debug-line capture, a catcher for modal message
// boxes, and the window and module themselves (WindowFixture).
#ifndef WINDOWFIXTURE_H
#define WINDOWFIXTURE_H

#include "core/settingsfile.h"
#include "gui/mainwindow.h"
#include "sim/modulesimulator.h"
#include "support/windowtestaccess.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSerialPort>
#include <QStringList>
#include <QTimer>
#include <QtTest>

// Collects the debug channel's lines while alive (nothing is printed).
class DebugLines
{
public:
    DebugLines() { previous = qInstallMessageHandler(&DebugLines::handler); }
    ~DebugLines() { qInstallMessageHandler(previous); }
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    static QStringList matching(const QString &prefix)
    {
        QStringList out;
        for (const QString &line : lines())
            if (line.startsWith(prefix))
                out.append(line);
        return out;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtDebugMsg)
            lines().append(message);
    }
    QtMessageHandler previous;
};

// The windows read and write settings: in the file ldm-bench names, but never
// the user's own, nor those of another run of the same test (a Qt 5 and a
// Qt 6 build side by side): in a folder of this process's own.
inline void useScratchSettings()
{
    static QTemporaryDir settingsDir;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    ldm::nameApplication();
}

// Names `path` in a file dialog as a user does: its folder, then the name
// typed into the name field. selectFile() leaves that field alone once it
// has the focus, which comes when the window system gives it, and the
// dialog would then save under the name it proposed. True when the dialog
// gives that path.
inline bool typeFileName(QFileDialog *dialog, const QString &path)
{
    const QFileInfo target(path);
    dialog->setDirectory(target.absolutePath());
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name->setText(target.fileName());
    else
        dialog->selectFile(path);
    const QStringList selected = dialog->selectedFiles();
    return selected.size() == 1 && QFileInfo(selected.constFirst()).absoluteFilePath() == target.absoluteFilePath();
}

// Records and presses OK on every modal message box while alive (or the
// button `answer`, where the box has it).
class BoxCatcher : public QObject
{
public:
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };
    explicit BoxCatcher(QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, this, [this, answer] {
            auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->property("ldm_seen").toBool())
                return;
            box->setProperty("ldm_seen", true);
            seen.append({box->icon(), box->windowTitle(), box->text()});
            if (QAbstractButton *chosen = box->button(answer))
                chosen->click();
            else if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->accept();
        });
        timer.start();
    }
    QList<Box> seen;

private:
    QTimer timer;
};

// The name a port object reports for a device path ("/dev/pts/3" is "pts/3").
inline QString portName(const QString &path)
{
    QSerialPort port;
    port.setPortName(path);
    return port.portName();
}

// Checks the box the window shows when the port at `path` went away: a
// critical "Error" box, in the words ldm-ctl uses too, with `reason` (by
// default that of a device that hung up) said once. As with any helper that
// checks, the caller returns when QTest::currentTestFailed().
inline void verifyConnectionLostBox(const BoxCatcher::Box &box, const QString &path,
                                    const QString &reason = QStringLiteral("the device was disconnected"))
{
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, QStringLiteral("Connection to `%1` lost: %2").arg(portName(path), reason));
}

// A shown window and a simulated module whose port it lists, made afresh for
// every test function. A test class derives from it (after QObject), calls
// showWindow() and makeSimulator() from its init() and tearDown() from its
// cleanup().
class WindowFixture
{
protected:
    // Measuring at a twentieth of the module's times.
    static ModuleSimulator::Options fastMeasuring()
    {
        ModuleSimulator::Options options;
        options.timeScale = 0.05;
        return options;
    }

    // A new window, shown, with the debug lines collected from here on.
    void showWindow()
    {
        useScratchSettings();
        debug = new DebugLines;
        DebugLines::lines().clear();
        window = new MainWindow;
        window->show();
    }

    // Replaces the module by a new one and lists its terminal in the window.
    void makeSimulator(const ModuleSimulator::Options &options)
    {
        delete sim;
        sim = new ModuleSimulator(options);
        QString error;
        QVERIFY2(sim->open(&error), qPrintable(error));
        window->setExtraPorts({sim->slavePath()});
    }

    // How openPort sees that the press on Open opened the port.
    enum OpenedBy { PortState, ButtonLabel };

    // Presses Open with the module's port selected, checks that the port
    // opened, waits for the module's answer to the start byte and forgets the
    // traffic so far. Readings of an earlier connection count as exported, so
    // that Open starts a new series without asking (tst_windowuse asks).
    void openPort(OpenedBy openedBy = PortState)
    {
        QCOMPARE(window->findChild<QComboBox *>(QStringLiteral("cboComPort"))->currentText(), sim->slavePath());
        MainWindowTestAccess(*window).series().markExported();
        auto openButton = window->findChild<QPushButton *>(QStringLiteral("btnOpen"));
        QVERIFY2(openButton, "btnOpen");
        QTest::mouseClick(openButton, Qt::LeftButton);
        if (openedBy == ButtonLabel)
            QCOMPARE(openButton->text(), QStringLiteral("Close"));
        else
            QVERIFY(MainWindowTestAccess(*window).portOpened());
        QTRY_COMPARE(window->findChild<QLineEdit *>(QStringLiteral("ledAddressHex"))->text(),
                     QString::asprintf("%02X", sim->address()));
        sim->clearRecords();
    }

    // Pulls the module's cable while `boxes` watches, and checks the one box
    // the window shows for it (verifyConnectionLostBox()).
    void hangUpAndCheckLostBox(BoxCatcher &boxes)
    {
        const QString path = sim->slavePath();
        sim->hangUp();
        QTRY_COMPARE(boxes.seen.size(), 1);
        verifyConnectionLostBox(boxes.seen[0], path);
    }
    void tearDown()
    {
        delete window;
        window = nullptr;
        delete sim;
        sim = nullptr;
        delete debug;
        debug = nullptr;
    }

    ModuleSimulator *sim = nullptr;
    MainWindow *window = nullptr;
    DebugLines *debug = nullptr;
};

#endif // WINDOWFIXTURE_H
