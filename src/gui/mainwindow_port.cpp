// The serial link: listing ports, opening and closing the chosen one with the
// module's fixed line settings, the DTR pulse and start byte, writing frames
// to the port, and waiting for a lost port to come back (the Port menu).
#include "gui/mainwindow.h"
#include "gui/seriesexport.h"
#include "gui/ui_mainwindow.h"

#include "core/protocol.h"
#include "gui/calibrationdialog.h"
#include "serial/portreconnector.h"
#include "serial/seriallink.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSerialPort>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

namespace {
// Where Port > Reconnect automatically is remembered.
const char reconnectKey[] = "port/reconnectAutomatically";

// The port list clips a long path (a /dev/serial/by-id/ link shows only its
// beginning, alike for two adapters): each entry carries its whole path as
// its tool tip, and the drop-down is as wide as its longest entry.
void showWholePortPaths(QComboBox *ports)
{
    for (int i = 0; i < ports->count(); ++i)
        ports->setItemData(i, ports->itemText(i), Qt::ToolTipRole);
    QAbstractItemView *view = ports->view();
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    view->setMinimumWidth(ports->count() ? view->sizeHintForColumn(0) + 2 * view->frameWidth() + scrollBar : 0);
}
} // namespace

QString MainWindow::silentModuleText(const QString &port)
{
    return QStringLiteral("No answer from the module on %1: check power, wiring and that it is this port").arg(port);
}

void MainWindow::setExtraPorts(const QStringList &paths)
{
    extraPorts = paths;
    on_btnRefresh_clicked();
}

void MainWindow::on_btnRefresh_clicked()
{
    // Filling the list anew is no choice of another port.
    refreshingPorts = true;
    ui->cboComPort->clear();
    ui->cboBaudRate->clear();

    // Sorted enumerated ports, then the device paths given on the command line.
    QStringList names = ldm::portNames(extraPorts);
    // A lost port being waited for stays listed and chosen, even while its
    // adapter is away.
    const QString waitingPath = isWaitingForPort() ? reconnector->path() : QString();
    if (!waitingPath.isEmpty() && !names.contains(waitingPath))
        names.append(waitingPath);
    if (!names.isEmpty()) {
        ui->cboComPort->addItems(names);
        ui->cboComPort->setCurrentIndex(waitingPath.isEmpty() ? ui->cboComPort->count() - 1
                                                              : names.indexOf(waitingPath));
    }
    showWholePortPaths(ui->cboComPort);
    ui->cboComPort->setToolTip(ui->cboComPort->currentText());
    refreshingPorts = false;

    static const int baudRates[] = {19200};
    for (int rate : baudRates)
        ui->cboBaudRate->addItem(QString::asprintf("%d", rate));
}

void MainWindow::on_cboComPort_currentIndexChanged(int index)
{
    // Opening reads the current entry's text. Choosing another port while
    // the window waits for a lost one ends the waiting.
    Q_UNUSED(index);
    ui->cboComPort->setToolTip(ui->cboComPort->currentText());
    if (!refreshingPorts && isWaitingForPort() && ui->cboComPort->currentText() != reconnector->path())
        stopWaitingForPort(tr("Stopped waiting for `%1`: another port was chosen").arg(waitingPortName));
}

void MainWindow::on_btnOpen_clicked()
{
    if (portOpened) {
        portOpened = false;
        closeSerialPort();
    } else {
        // A new connection starts a new series.
        if (!confirmDiscard(this, series, SeriesDiscard::NewSeries))
            return;
        portOpened = true;
        openSerialPort();
    }
}

void MainWindow::openSerialPort()
{
    // Open ends any waiting for a lost port: the user has taken over.
    stopWaitingForPort(QString());
    // The port object of the previous attempt is closed and nothing refers to
    // it any more: release it now rather than with the window.
    delete serial;
    serial = new QSerialPort(this);
    QSerialPort *const port = serial;
    connect(port, &QSerialPort::errorOccurred, this, [this, port](QSerialPort::SerialPortError error) {
        if (port == serial)
            handlePortError(error);
    });

    serial->setPortName(ui->cboComPort->currentText());
    ldm::applyLineSettings(*serial);

    qDebug("Connect to `%s`", qPrintable(serial->portName()));

    if (serial->open(QIODevice::ReadWrite)) {
        pulseDtr();
        connect(serial, &QSerialPort::readyRead, this, &MainWindow::readData);
        // Bytes left over from an earlier connection are no part of this one,
        // nor are the replies it still owed.
        rxBuffer.clear();
        awaitedReplies.clear();
        // A new connection starts a new measurement series.
        startSeries();
        changeButtonState(true);
        moduleAnswered = false;
        initLDM();
        moduleAddress = 0;
        // The panel unlocks at once; a module that does not answer the start
        // byte is pointed out until it does.
        watchForSilentModule(port);
    } else {
        portOpened = false;
        QMessageBox::critical(this, tr("Error"), serial->errorString());
    }
}

void MainWindow::closeSerialPort()
{
    if (calibrationDialog)
        calibrationDialog->connectionLost(tr("the port was closed"));
    exitContinuousBeforeClosing();
    serial->close();
    qDebug("Disconnect to `%s`", qPrintable(serial->portName()));
    on_btnConsoleClear_clicked();
    ui->ledCommand->clear();
    changeButtonState(false);
}

void MainWindow::handlePortError(int error)
{
    // An unplugged adapter (or a closed pseudo-terminal) keeps reporting the
    // same failure; act on the first report only, while the port is still open.
    // A write the device failed is reported here too, from inside the flush
    // of writeData() or later from the event loop: the connection is lost
    // all the same.
    const auto portError = QSerialPort::SerialPortError(error);
    if (!ldm::isConnectionLost(portError))
        return;
    if (!serial || !serial->isOpen() || !portOpened)
        return;

    const QString name = serial->portName();
    const QString path = ui->cboComPort->currentText();
    const QString reason = ldm::connectionLostText(portError, serial->errorString());
    // A continuous measurement that was running is started again after a
    // reconnect.
    const QByteArray running = continuousRunning ? continuousRequest : QByteArray();
    serial->close();
    qDebug("Disconnect to `%s`", qPrintable(name));
    portOpened = false;
    // A calibration under way ends, saying why.
    if (calibrationDialog)
        calibrationDialog->connectionLost(reason);
    // The transcript, the result fields and the command line stay as they are.
    changeButtonState(false);

    if (reconnectAction->isChecked()) {
        // Nobody may be there to press OK: no box, the window waits instead.
        resumeRequest = running;
        waitForPort(path, name, reason);
        return;
    }

    // The box runs its own event loop; show it once the port's notification
    // (or the write that failed) has returned. A window closed meanwhile (the
    // exit byte sent on closing failed) has nobody left to tell.
    QTimer::singleShot(0, this, [this, name, reason] {
        if (isVisible())
            QMessageBox::critical(this, tr("Error"), tr("Connection to `%1` lost: %2").arg(name, reason));
    });
}

void MainWindow::exitContinuousBeforeClosing()
{
    if (!continuousRunning || !serial || !serial->isOpen())
        return;
    // As if EXIT CONTINUOUS were pressed: sent, and shown in the console.
    on_btnFuncExitContinuous_clicked();
    // Out of the port's buffer before it closes.
    if (serial->bytesToWrite() > 0)
        serial->waitForBytesWritten(100);
}

void MainWindow::watchForSilentModule(QSerialPort *port)
{
    // No power, a loose wire or another port: after a second without an
    // answer to the start byte, the status bar says so.
    const QString portText = ui->cboComPort->currentText();
    QTimer::singleShot(1000, port, [this, port, portText] {
        if (port == serial && port->isOpen() && !moduleAnswered)
            statusBar()->showMessage(silentModuleText(portText));
    });
}

void MainWindow::moduleHeard()
{
    if (moduleAnswered)
        return;
    moduleAnswered = true;
    if (statusBar()->currentMessage() == silentModuleText(ui->cboComPort->currentText()))
        statusBar()->clearMessage();
}

void MainWindow::pulseDtr()
{
    ldm::pulseDtr(*serial);
}

void MainWindow::initLDM()
{
    addressProbe = true;
    QByteArray frame(1, char(ldm::CMD_INIT));
    writeData(frame);
}

void MainWindow::writeData(QByteArray &b)
{
    if (!serial)
        return;
    if (!serial->isOpen() || !(serial->openMode() & QIODevice::WriteOnly))
        return;

    continuousRunning = ldm::continuousAfter(b, continuousRunning);
    if (continuousRunning && ldm::continuousAfter(b, false))
        continuousRequest = b;
    // Whatever the user sends after a reconnect, before the module has given
    // its address, replaces resuming the measurement that was running.
    if (!resumeRequest.isEmpty() && b != QByteArray(1, char(ldm::CMD_INIT)) && b != resumeRequest)
        resumeRequest.clear();
    // A calibration waits for the replies still owed before it starts.
    awaitedReplies.sent(b);
    const int n = b.size();
    const QString hex = bytesToHex(b);
    qDebug("-> %s [LENGTH=%d]", qPrintable(hex), n);
    logConsole(QStringLiteral("-> %1 [LENGTH=%2]").arg(hex).arg(n));

    do {
        const qint64 written = serial->write(b);
        // The port takes every frame whole into its buffer: -1 (or a write
        // that takes nothing, which would never end the loop) means that it
        // can no longer be written, which is a lost connection. A failure of
        // the flush, the device's own, reaches handlePortError() from the port.
        if (written <= 0) {
            handlePortError(QSerialPort::WriteError);
            break;
        }
        b.remove(0, int(written));
        serial->flush();
    } while (!b.isEmpty());
}

// ---- waiting for a lost port ----

void MainWindow::createPortMenu()
{
    QMenu *port = ui->menuBar->addMenu(tr("&Port"));
    port->setObjectName(QStringLiteral("menuPort"));
    reconnectAction = port->addAction(tr("Reconnect automatically"));
    reconnectAction->setObjectName(QStringLiteral("actionReconnect"));
    reconnectAction->setCheckable(true);
    reconnectAction->setChecked(QSettings().value(QLatin1String(reconnectKey), false).toBool());
    // Only the user's own choice is remembered (not --reconnect's).
    connect(reconnectAction, &QAction::triggered, this,
            [](bool on) { QSettings().setValue(QLatin1String(reconnectKey), on); });
    connect(reconnectAction, &QAction::toggled, this, [this](bool on) {
        if (!on && isWaitingForPort())
            stopWaitingForPort(tr("Stopped waiting for `%1`").arg(waitingPortName));
    });
}

void MainWindow::setReconnectEnabled(bool on)
{
    reconnectAction->setChecked(on);
}

bool MainWindow::isWaitingForPort() const
{
    return reconnector && reconnector->isWaiting();
}

void MainWindow::waitForPort(const QString &path, const QString &name, const QString &reason)
{
    waitingPortName = name;
    sayPortEvent(tr("Connection to `%1` lost: %2; reconnecting…").arg(name, reason));
    statusBar()->showMessage(waitingText(name));

    // The reconnector reopens this very port object, and goes with it when
    // Open makes a new one.
    if (!reconnector) {
        reconnector = new ldm::PortReconnector(serial, serial);
        connect(reconnector, &ldm::PortReconnector::openFailed, this,
                [this](const QString &why) { sayPortEvent(tr("%1; still waiting").arg(why)); });
        connect(reconnector, &ldm::PortReconnector::reconnected, this, &MainWindow::portReconnected);
    }
    reconnector->start(path);
}

void MainWindow::portReconnected(qint64 waitedMs)
{
    qDebug("Connect to `%s`", qPrintable(serial->portName()));
    sayPortEvent(tr("Reconnected to `%1` after %2 s").arg(waitingPortName, ldm::waitedSecondsText(waitedMs)));
    statusBar()->clearMessage();

    // As after Open, except that the measurement series goes on: the break
    // is marked in it instead.
    portOpened = true;
    rxBuffer.clear();
    awaitedReplies.clear();
    if (seriesClock.isValid())
        series.addBreak(seriesClock.elapsed());
    changeButtonState(true);
    moduleAnswered = false;
    // The continuous request, if any, follows the address answer (readData()).
    initLDM();
    watchForSilentModule(serial);
}

void MainWindow::stopWaitingForPort(const QString &why)
{
    resumeRequest.clear();
    if (!isWaitingForPort())
        return;
    reconnector->stop();
    if (statusBar()->currentMessage() == waitingText(waitingPortName))
        statusBar()->clearMessage();
    if (!why.isEmpty())
        sayPortEvent(why);
}

QString MainWindow::waitingText(const QString &port)
{
    return tr("Waiting for %1…").arg(port);
}

void MainWindow::sayPortEvent(const QString &text)
{
    qDebug("%s", qPrintable(text));
    logConsole(text);
}
