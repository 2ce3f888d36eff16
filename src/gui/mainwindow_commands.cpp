// The module protocol as the window speaks it: request frames behind the
// function buttons and their input checks, reception and decoding of replies,
// and hand-typed raw commands. The byte-level work is done by the core protocol unit (core/protocol.h).
#include "gui/mainwindow.h"
#include "gui/ui_mainwindow.h"

#include "core/framer.h"
#include "core/protocol.h"
#include "gui/calibrationdialog.h"
#include "gui/framepacer.h"
#include "serial/seriallink.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QSerialPort>

using namespace ldm;

namespace {

// Sets a result field's text unless it holds that text already: setting it
// again would lay the text out and ask for a repaint for nothing.
void setChangedText(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

} // namespace

// ---- frames and status texts ----

void MainWindow::buildCommand(QByteArray &frame, int address, quint16 reg,
                              std::optional<quint16> word1, std::optional<quint16> word2)
{
    buildFrame(frame, address, reg, word1, word2);
    ui->ledCommand->setText(bytesToHex(frame));
}

QString MainWindow::statusText(int code) const
{
    return ldm::statusText(code);
}

// ---- function commands ----

void MainWindow::sendRead(quint16 reg)
{
    QByteArray frame;
    buildCommand(frame, (moduleAddress + READ_FLAG) % 256, reg);
    writeData(frame);
}

void MainWindow::sendWrite(quint16 reg, quint16 value)
{
    QByteArray frame;
    buildCommand(frame, moduleAddress, reg, quint16(0x0001), value);
    writeData(frame);
}

void MainWindow::sendMeasure(quint16 mode)
{
    sendWrite(REG_MEASURE, mode);
}

void MainWindow::on_btnFuncReadVersion_clicked() { sendRead(REG_VERSION); }
void MainWindow::on_btnFuncReadSerialNumber_clicked() { sendRead(REG_SERIAL_NUMBER); }
void MainWindow::on_btnFuncLaserOn_clicked() { sendWrite(REG_LASER, 0x0001); }
void MainWindow::on_btnFuncLaserOff_clicked() { sendWrite(REG_LASER, 0x0000); }
void MainWindow::on_btnFuncSingleAuto_clicked() { sendMeasure(SingleAuto); }
void MainWindow::on_btnFuncSingleSlow_clicked() { sendMeasure(SingleSlow); }
void MainWindow::on_btnFuncSingleFast_clicked() { sendMeasure(SingleFast); }
void MainWindow::on_btnFuncContinuousAuto_clicked() { sendMeasure(ContinuousAuto); }
void MainWindow::on_btnFuncContinuousSlow_clicked() { sendMeasure(ContinuousSlow); }
void MainWindow::on_btnFuncContinuousFast_clicked() { sendMeasure(ContinuousFast); }

void MainWindow::on_btnFuncSetAddress_clicked()
{
    if (!checkAddressInput(ui->ledAddressHex->text()))
        return;
    sendWrite(REG_ADDRESS, quint16(pendingAddress & 0xFF));
}

void MainWindow::on_btnFuncSetOffset_clicked()
{
    if (!checkOffsetInput(ui->ledOffsetDec->text()))
        return;
    sendWrite(REG_OFFSET, quint16(pendingOffset & 0xFFFF));
}

void MainWindow::on_btnFuncExitContinuous_clicked()
{
    QByteArray frame(1, char(CMD_EXIT_CONTINUOUS));
    writeData(frame);
    ui->ledCommand->setText(QString::asprintf("0x%02X", CMD_EXIT_CONTINUOUS));
}

bool MainWindow::checkAddressInput(const QString &text)
{
    int value = 0;
    const InputCheck check = checkAddressText(text, &value);
    if (check != InputCheck::Accepted) {
        QMessageBox::critical(this, tr("Error"), addressCheckMessage(check).translated());
        return false;
    }
    if (value == moduleAddress) {
        QMessageBox::warning(this, tr("Warning"), sameAddressMessage(value).translated());
        return false;
    }
    pendingAddress = value;
    return true;
}

bool MainWindow::checkOffsetInput(const QString &text)
{
    int value = 0;
    const InputCheck check = checkOffsetText(text, &value);
    if (check != InputCheck::Accepted) {
        QMessageBox::critical(this, tr("Error"), offsetCheckMessage(check).translated());
        return false;
    }
    pendingOffset = value & 0xFFFF;
    return true;
}

void MainWindow::on_ledAddressHex_textEdited(const QString &arg1)
{
    ui->ledAddressHex->setText(arg1.toUpper());
}

// ---- reception ----

void MainWindow::readData()
{
    if (!serial || !serial->isOpen() || !(serial->openMode() & QIODevice::ReadOnly))
        return;

    const QByteArray chunk = serial->readAll();
    const int n = chunk.size();
    qDebug("<- %s [LENGTH=%d]", qPrintable(bytesToHex(chunk)), n);

    // The module's answer to the start byte; a lone byte while a reply is
    // half-way through in the buffer is the rest of that reply instead.
    if (isAddressAnswer(chunk, addressProbe, !rxBuffer.isEmpty())) {
        const int address = quint8(chunk.at(0));
        const QString digits = QString::asprintf("%02X", address);
        moduleAddress = address;
        ui->ledAddressHex->setText(digits);
        qDebug("<- [ADDRESS] 0x%s", qPrintable(digits));
        logConsole(QStringLiteral("<- 0x%1 [ADDRESS]").arg(digits));
        if (addressProbeCount > 1)
            addressProbe = false;
        ++addressProbeCount;
        moduleHeard();
        // After a reconnect: the module came back idle; the continuous
        // measurement that was running goes on.
        if (!resumeRequest.isEmpty()) {
            QByteArray frame = resumeRequest;
            resumeRequest.clear();
            writeData(frame);
        }
        return;
    }

    // The read is framed where it lies; only the unfinished start of a reply
    // is kept in rxBuffer, in its reserved room (which clearing the buffer
    // gives up).
    if (rxBuffer.capacity() < 128)
        rxBuffer.reserve(128);
    // A damaged reply to a calibration's request is asked for again at once.
    takeReplies(
        rxBuffer, chunk.constData(), chunk.size(), [this](const char *frame, int length) { handleReply(frame, length); },
        nullptr, [this](const char *bytes, int length, ldm::FrameDrop why) {
            if (calibrationDialog)
                calibrationDialog->takeDroppedFrame(bytes, length, why);
        });
    if (calibrationDialog && !rxBuffer.isEmpty())
        calibrationDialog->takeUnfinishedReply(rxBuffer);
}

void MainWindow::handleReply(const char *frame, int length)
{
    const quint16 reg = frameRegister(frame);
    if (isEchoedRegister(reg))
        logConsole(QStringLiteral("<- %1 [LENGTH=%2]").arg(ldm::bytesToHex(frame, length)).arg(length));

    moduleHeard();
    const Reply reply = decodeReply(frame, length);
    awaitedReplies.received(reply);
    switch (reply.kind) {
    case Reply::Status: {
        const QString text = statusLine(reply.code);
        qDebug("<- [ERROR] %s --- [%s]", qPrintable(QString::asprintf("0x%04X", reply.code)),
               qPrintable(text));
        ui->lblErrorMessage->setText(text);
        ui->ledDistance->clear();
        ui->ledSignalQuality->clear();
        break;
    }
    case Reply::Address:
        ui->ledAddressHex->setText(reply.digits);
        qDebug("<- [ADDRESS] 0x%s", qPrintable(reply.digits));
        moduleAddress = reply.address;
        pulseDtr();
        break;
    case Reply::Version:
        qDebug("<- [VERSION] 0x%s", qPrintable(reply.digits));
        ui->ledVersion->setText(QStringLiteral("0x%1").arg(reply.digits));
        break;
    case Reply::SerialNumber:
        qDebug("<- [SN] 0x%s", qPrintable(reply.digits));
        ui->ledSerialNumber->setText(QStringLiteral("0x%1").arg(reply.digits));
        break;
    case Reply::Distance: {
        const QString distance = distanceText(reply.distanceMm);
        const QString quality = QString::number(reply.quality);
        qDebug("<- [DISTANCE] %s m", qPrintable(distance));
        qDebug("<- [SQ] %s", qPrintable(quality));
        // At the line's rate many replies come within one frame of the
        // screen: a field that already holds the text is left alone, and
        // what changed is painted once, at the end of the frame.
        setChangedText(ui->ledDistance, distance);
        setChangedText(ui->ledSignalQuality, quality);
        if (!ui->lblErrorMessage->text().isEmpty())
            ui->lblErrorMessage->clear();
        break;
    }
    case Reply::None:
        break;
    }
    recordReading(reply);
    if (calibrationDialog)
        calibrationDialog->takeReply(reply);
}

// ---- raw command entry ----

void MainWindow::on_btnCommandSend_clicked()
{
    QByteArray bytes;
    if (!parseRawCommand(ui->ledCommand->text(), &bytes)) {
        QMessageBox::critical(this, tr("Error"), tr("Invalid command"));
        return;
    }
    writeData(bytes);
}

void MainWindow::on_btnCommandClear_clicked()
{
    ui->ledCommand->clear();
}
