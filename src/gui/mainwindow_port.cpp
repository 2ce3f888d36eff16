// The serial link: listing ports, opening and closing the chosen one with the
// module's fixed line settings, the DTR pulse and start byte, and writing
// frames to the port.
#include "gui/mainwindow.h"
#include "gui/ui_mainwindow.h"

#include "core/protocol.h"
#include "serial/seriallink.h"

#include <QMessageBox>
#include <QSerialPort>
#include <QStatusBar>
#include <QTimer>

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
    ui->cboComPort->clear();
    ui->cboBaudRate->clear();

    // Sorted enumerated ports, then the device paths given on the command line.
    const QStringList names = ldm::portNames(extraPorts);
    if (!names.isEmpty()) {
        ui->cboComPort->addItems(names);
        ui->cboComPort->setCurrentIndex(ui->cboComPort->count() - 1);
    }

    static const int baudRates[] = {19200};
    for (int rate : baudRates)
        ui->cboBaudRate->addItem(QString::asprintf("%d", rate));
}

void MainWindow::on_cboComPort_currentIndexChanged(int index)
{
    // Opening reads the current entry's text; nothing to do on a change.
    Q_UNUSED(index);
}

void MainWindow::on_btnOpen_clicked()
{
    if (portOpened) {
        portOpened = false;
        closeSerialPort();
    } else {
        portOpened = true;
        openSerialPort();
    }
}

void MainWindow::openSerialPort()
{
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
        // Bytes left over from an earlier connection are no part of this one.
        rxBuffer.clear();
        // A new connection starts a new measurement series.
        startSeries();
        changeButtonState(true);
        continuousRunning = false;
        moduleAnswered = false;
        initLDM();
        moduleAddress = 0;
        // The panel unlocks at once; a module that does not answer the start
        // byte within a second (no power, a loose wire, another port) is
        // pointed out until it does.
        const QString portText = ui->cboComPort->currentText();
        QTimer::singleShot(1000, port, [this, port, portText] {
            if (port == serial && port->isOpen() && !moduleAnswered)
                statusBar()->showMessage(silentModuleText(portText));
        });
    } else {
        portOpened = false;
        QMessageBox::critical(this, tr("Error"), serial->errorString());
    }
}

void MainWindow::closeSerialPort()
{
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
    if (!ldm::isConnectionLost(QSerialPort::SerialPortError(error)))
        return;
    if (!serial || !serial->isOpen() || !portOpened)
        return;

    const QString name = serial->portName();
    const QString reason = ldm::connectionLostText(serial->errorString());
    serial->close();
    qDebug("Disconnect to `%s`", qPrintable(name));
    portOpened = false;
    // The transcript, the result fields and the command line stay as they are.
    changeButtonState(false);

    // The box runs its own event loop; show it once the port's notification
    // has returned.
    QTimer::singleShot(0, this, [this, name, reason] {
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
    const int n = b.size();
    const QString hex = bytesToHex(b);
    qDebug("-> %s [LENGTH=%d]", qPrintable(hex), n);
    logConsole(QStringLiteral("-> %1 [LENGTH=%2]").arg(hex).arg(n));

    do {
        const qint64 written = serial->write(b);
        // -1 is an error; a write that takes nothing would never end the loop.
        if (written <= 0)
            break;
        b.remove(0, int(written));
        serial->flush();
    } while (!b.isEmpty());
}
