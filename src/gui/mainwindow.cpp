// The window's shell: construction, destruction, the two panel states and the
// console transcript.
#include "gui/mainwindow.h"
#include "gui/ui_mainwindow.h"

#include "gui/calibrationdialog.h"
#include "gui/framepacer.h"
#include "gui/measurementsettings.h"
#include "gui/measurementwindow.h"
#include "gui/recordingcontrol.h"
#include "gui/seriesexport.h"
#include "gui/textshaping.h"

#include "core/debuglog.h"
#include "core/loopsignals.h"
#include "core/protocol.h"

#include <QColor>
#include <QDateTime>
#include <QEvent>
#include <QFont>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSerialPort>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <utility>

// Lets the window act on its own close before it closes, or keep it open,
// without handling events itself: `onClose` returns whether the window closes.
class CloseWatcher : public QObject
{
public:
    CloseWatcher(QWidget *window, std::function<bool()> onClose) : QObject(window), onClose(std::move(onClose))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != parent() || event->type() != QEvent::Close || onClose())
            return false;
        event->ignore();
        return true;
    }

private:
    std::function<bool()> onClose;
};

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

    measurementSettings = new MeasurementSettings(this);

    rxBuffer.reserve(128);
    portOpened = false;
    addressProbe = false;

    initWidgets();
    on_btnRefresh_clicked();

    // Beyond the form: the File, View and Help menus.
    createMenus();

    // The window cannot be resized, so its status bar offers no grip.
    statusBar()->setSizeGripEnabled(false);
    // Return in the command line sends it, as the Send button does (and only
    // when that button is enabled).
    connect(ui->ledCommand, &QLineEdit::returnPressed, ui->btnCommandSend, &QPushButton::click);
    // Closing the window (its close button, File > Quit) asks before readings
    // never exported are thrown away, unless a signal closes it; while the
    // module measures continuously, it is stopped first.
    new CloseWatcher(this, [this] {
        if (!closingBySignal && !confirmDiscard(this, series, SeriesDiscard::Quit))
            return false;
        exitContinuousBeforeClosing();
        return true;
    });
}

bool MainWindow::closeOnSignals(std::function<void(int)> closed)
{
    return ldm::deliverSignalsToEventLoop(this, [this, closed = std::move(closed)](int signo) {
        closingBySignal = true;
        close();
        if (closed)
            closed(signo);
    });
}

void MainWindow::setLogFile(ldm::LogFile *log)
{
    connect(log, &ldm::LogFile::writeFailed, this, [this, path = log->path()](const QString &reason) {
        const QString text = QStringLiteral("Cannot write the log file `%1`: %2; the log file is no longer written")
                                 .arg(path, reason);
        statusBar()->showMessage(text);
        logConsole(text);
    });
}

MainWindow::~MainWindow()
{
    // The windows opened on files (the recording control's) and the
    // measurement window read the settings and the live one keeps its
    // geometry there: they go first, before the children of this window.
    delete recording;
    recording = nullptr;
    delete measurementWindow;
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

    // Repaints at the screen's pace, and the console's view follows its end
    // (FramePacer).
    framePacer = new FramePacer(this, ui->txtConsole->verticalScrollBar());
    // The replies' console lines of a frame are appended together just
    // before it is painted: one layout of the console per frame, not per
    // reply. So is the frame's last distance shown in the result fields:
    // the readings before it in the same frame would never reach the screen.
    framePacer->setBeforeFrame([this] {
        const bool fields = showPendingReading();
        return flushConsole() || fields;
    });
    // The transcript is plain ASCII in a fixed-pitch font: a console line is
    // laid out without shaping. Likewise the result fields, which show digits
    // and are set once per frame while measuring continuously.
    layOutWithoutShaping(ui->txtConsole);
    for (QLineEdit *field : {ui->ledDistance, ui->ledSignalQuality, ui->ledVersion, ui->ledSerialNumber})
        layOutWithoutShaping(field);
    // The console is a read-only transcript that nobody undoes: its document
    // keeps no undo history, which would grow with every line.
    ui->txtConsole->document()->setUndoRedoEnabled(false);

    hideFuncAndEdit(true);
    on_btnConsoleClear_clicked();
    ui->ledCommand->clear();
}

void MainWindow::changeButtonState(bool opened)
{
    if (!opened) {
        // The connection has ended: its replies' lines are all in the
        // console, its last reading in the fields, from now on.
        flushConsole();
        showPendingReading();
        // Nothing streams on it, and a module that never answered is no
        // longer being waited for.
        continuousRunning = false;
        if (statusBar()->currentMessage() == silentModuleText(ui->cboComPort->currentText()))
            statusBar()->clearMessage();
    }
    if (calibrateAction)
        calibrateAction->setEnabled(opened);
    if (calibrationDialog)
        calibrationDialog->connectionChanged(opened);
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

namespace {

// "%1 %2": the time stamp, a blank, the text as it is.
QString stampedConsoleLine(const QString &text)
{
    // The stamp only changes with the second, so it is formatted (and the
    // local time zone consulted) once a second, not once a line.
    static qint64 stampSecond = -1;
    static QString stamp;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now / 1000 != stampSecond) {
        stampSecond = now / 1000;
        stamp = QDateTime::fromMSecsSinceEpoch(now).toString(QStringLiteral("[HH:mm:ss]"));
    }
    QString line;
    line.reserve(stamp.size() + 1 + text.size());
    line += stamp;
    line += QLatin1Char(' ');
    line += text;
    return line;
}

} // namespace

void MainWindow::logConsole(const QString &text)
{
    // Lines waiting for the frame come first: the transcript keeps the order.
    flushConsole();
    appendConsoleLines(QStringList{stampedConsoleLine(text)});
}

void MainWindow::queueConsole(const QString &text)
{
    // Stamped now, shown at the end of the frame (see flushConsole()).
    consoleQueue.append(stampedConsoleLine(text));
    framePacer->requestFrame();
}

bool MainWindow::showPendingReading()
{
    if (pendingDistance.isNull())
        return false;
    ui->ledDistance->setText(std::exchange(pendingDistance, QString()));
    ui->ledSignalQuality->setText(std::exchange(pendingQuality, QString()));
    // Clearing an empty label would still repaint it.
    if (!ui->lblErrorMessage->text().isEmpty())
        ui->lblErrorMessage->clear();
    return true;
}

bool MainWindow::flushConsole()
{
    if (consoleQueue.isEmpty())
        return false;
    const QStringList lines = std::exchange(consoleQueue, QStringList());
    appendConsoleLines(lines);
    return true;
}

void MainWindow::appendConsoleLines(const QStringList &lines)
{
    // Appended as plain-text paragraphs at the end; painted with the rest of
    // the window's frame (FramePacer), and the view follows the end through
    // the scroll range (see initWidgets()).
    // With Qt 5 all the lines are one edit of the document, laid out in one
    // pass. The edit is closed before the event loop runs again: an edit
    // left open across turns of the event loop, while the document is taller
    // than 2^23 pixels, can send Qt's text layout into an endless loop.
    // Qt 6's layout loops there on any edit of several lines, so with Qt 6
    // each line is an edit of its own.
    QTextDocument *document = ui->txtConsole->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
#if QT_VERSION_MAJOR < 6
    cursor.beginEditBlock();
#endif
    for (const QString &line : lines) {
#if QT_VERSION_MAJOR >= 6
        cursor.beginEditBlock();
#endif
        if (!document->isEmpty())
            cursor.insertBlock();
        cursor.insertText(line);
#if QT_VERSION_MAJOR >= 6
        cursor.endEditBlock();
#endif
    }
#if QT_VERSION_MAJOR < 6
    cursor.endEditBlock();
#endif
}

void MainWindow::on_btnConsoleClear_clicked()
{
    consoleQueue.clear();
    pendingDistance = QString();
    pendingQuality = QString();
    ui->txtConsole->clear();
    ui->lblErrorMessage->clear();
    ui->ledDistance->clear();
    ui->ledSignalQuality->clear();
    ui->ledVersion->clear();
    ui->ledSerialNumber->clear();
}
