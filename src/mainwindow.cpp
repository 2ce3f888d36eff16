// The window's shell: construction, destruction, the two panel states and the
// console transcript.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "ldmprotocol.h"

#include <QColor>
#include <QDateTime>
#include <QPalette>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSerialPort>
#include <QTextCursor>
#include <QTextDocument>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , serial(nullptr)
    , ui(new MainWindowForm)
    , addressProbeCount(0)
    , moduleAddress(0)
    , pendingAddress(0)
    , pendingOffset(0)
{
    ui->setupUi(this);

    // Title bar with minimise and close buttons only; the form's size is final.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(width(), height());
    setWindowTitle(tr("Laser Distance Module Orvik - 1.0.0-Beta"));

    rxBuffer.reserve(128);
    portOpened = false;
    addressProbe = false;

    initWidgets();
    on_btnRefresh_clicked();

    // Beyond the form: the File and View menus of the measurement series.
    createMenus();
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::initWidgets()
{
    // The validators keep every edit that is a whole match or the beginning
    // of one; the length limits cut what is typed beyond them.
    const QRegularExpression addressPattern(QStringLiteral("^[0-9A-F]{2}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    ui->ledAddressHex->setValidator(new QRegularExpressionValidator(addressPattern, this));
    ui->ledAddressHex->setMaxLength(2);

    const QRegularExpression offsetPattern(QStringLiteral("^[+-]?[0-9]{4}$"),
                                           QRegularExpression::CaseInsensitiveOption);
    ui->ledOffsetDec->setValidator(new QRegularExpressionValidator(offsetPattern, this));
    ui->ledOffsetDec->setMaxLength(4);

    ui->ledCommand->setStyleSheet(QStringLiteral("padding-left: 8px;"));
    ui->lblErrorMessage->setStyleSheet(QStringLiteral("QLabel { color : red; }"));

    hideFuncAndEdit(true);
    on_btnConsoleClear_clicked();
    ui->ledCommand->clear();
}

void MainWindow::changeButtonState(bool opened)
{
    ui->btnOpen->setText(opened ? tr("Close") : tr("Open"));
    ui->btnRefresh->setEnabled(!opened);
    ui->cboComPort->setEnabled(!opened);
    ui->cboBaudRate->setEnabled(!opened);
    hideFuncAndEdit(!opened);
}

void MainWindow::hideFuncAndEdit(bool state)
{
    // Only the Base role (the background of text entry) changes; the widgets
    // keep every other role from their surroundings.
    QPalette palette;
    palette.setBrush(QPalette::Base, QBrush(state ? QColor(192, 192, 192) : QColor(255, 255, 255)));

    if (state) {
        ui->ledAddressHex->setText(QString());
        ui->ledOffsetDec->setText(QString());
    }
    ui->ledAddressHex->setReadOnly(state);
    ui->ledAddressHex->setPalette(palette);
    ui->ledOffsetDec->setReadOnly(state);
    ui->ledOffsetDec->setPalette(palette);

    QWidget *const panel[] = {
        ui->btnFuncReadVersion,    ui->btnFuncReadSerialNumber, ui->btnFuncLaserOn,
        ui->btnFuncLaserOff,       ui->btnFuncSetAddress,       ui->btnFuncSetOffset,
        ui->btnFuncSingleAuto,     ui->btnFuncSingleSlow,       ui->btnFuncSingleFast,
        ui->btnFuncContinuousAuto, ui->btnFuncContinuousSlow,   ui->btnFuncContinuousFast,
        ui->btnFuncExitContinuous, ui->btnConsoleClear,         ui->btnCommandClear,
        ui->btnCommandSend,        ui->ledCommand,
    };
    for (QWidget *widget : panel)
        widget->setEnabled(!state);

    ui->ledCommand->setReadOnly(state);
    ui->ledCommand->setPalette(palette);
}

QString MainWindow::bytesToHex(const QByteArray &bytes) const
{
    return ldm::bytesToHex(bytes);
}

void MainWindow::logConsole(const QString &text)
{
    const QString line = QStringLiteral("%1 %2").arg(
        QDateTime::currentDateTime().toString(QStringLiteral("[HH:mm:ss]")), text);

    // Appended as a plain-text paragraph at the end; the view follows the end
    // only when it was already showing it.
    QScrollBar *bar = ui->txtConsole->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    QTextDocument *document = ui->txtConsole->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    if (atEnd)
        bar->setValue(bar->maximum());
}

void MainWindow::on_btnConsoleClear_clicked()
{
    ui->txtConsole->clear();
    ui->lblErrorMessage->clear();
    ui->ledDistance->clear();
    ui->ledSignalQuality->clear();
    ui->ledVersion->clear();
    ui->ledSerialNumber->clear();
}
