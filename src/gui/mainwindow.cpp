// The window's shell: construction, destruction, the two panel states and the
// console transcript.
#include "gui/mainwindow.h"
#include "gui/ui_mainwindow.h"

#include "gui/calibrationdialog.h"
#include "gui/consolelog.h"
#include "gui/framepacer.h"
#include "gui/measurementsettings.h"
#include "gui/measurementwindow.h"
#include "gui/recordingcontrol.h"
#include "gui/seriesexport.h"
#include "gui/textshaping.h"

#include "core/debuglog.h"
#include "core/loopsignals.h"
#include "core/protocol.h"
#include "core/timestamp.h"

#include <QColor>
#include <QDateTime>
#include <QEvent>
#include <QFont>
#include <QInputDialog>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSettings>
#include <QSerialPort>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <utility>

namespace {
// Where the console's bound is remembered (View > Console lines kept…).
constexpr char CONSOLE_LINES_KEY[] = "console/lineLimit";
} // namespace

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
    logFilePath = log->path();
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
    // The transcript is plain ASCII in a fixed-pitch font: a console line is
    // laid out without shaping. Likewise the result fields, which show digits
    // and are set with every reply while measuring continuously.
    layOutWithoutShaping(ui->txtConsole);
    consoleLog = new ConsoleLog(ui->txtConsole);
    consoleLog->setLineLimit(QSettings().value(QLatin1String(CONSOLE_LINES_KEY), ConsoleLog::DEFAULT_LINE_LIMIT).toInt());
    consoleLog->setDropNote([this] { return consoleDropNote(); });
    // At the line's rate many lines come within one frame of the screen:
    // the console's view catches up with them once, before the frame is
    // painted (their text is in its document at once).
    consoleLog->deferViewRefresh([this] { framePacer->requestFrame(); });
    framePacer->setBeforeFrame([this] { consoleLog->refreshView(); });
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
        // The connection has ended: nothing streams on it, and a module that never answered is no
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
    static ldm::TimeStamper stamps(QStringLiteral("[HH:mm:ss]"));
    const QString stamp = stamps.format(QDateTime::currentMSecsSinceEpoch());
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
    // In the console's document as soon as this returns; painted at the end
    // of the frame (FramePacer), the view following the end through the
    // scroll range (see initWidgets()).
    consoleLog->append(stampedConsoleLine(text));
}

void MainWindow::chooseConsoleLineLimit()
{
    bool ok = false;
    const int lines = QInputDialog::getInt(
        this, tr("Console lines kept"),
        tr("Lines the console keeps (%1 to %2); beyond them the oldest are dropped:")
            .arg(ConsoleLog::MIN_LINE_LIMIT)
            .arg(ConsoleLog::MAX_LINE_LIMIT),
        consoleLog->lineLimit(), ConsoleLog::MIN_LINE_LIMIT, ConsoleLog::MAX_LINE_LIMIT, 1000, &ok);
    if (!ok)
        return;
    consoleLog->setLineLimit(lines);
    QSettings().setValue(QLatin1String(CONSOLE_LINES_KEY), consoleLog->lineLimit());
}

QString MainWindow::consoleDropNote() const
{
    QStringList where;
    if (!logFilePath.isEmpty())
        where.append(QStringLiteral("the debug log `%1`").arg(logFilePath));
    if (recording && !recording->recordingPath().isEmpty())
        where.append(QStringLiteral("the recording `%1`").arg(recording->recordingPath()));
    const QString kept = where.isEmpty()
        ? QStringLiteral("start ldm-bench with --log FILE or --record FILE to keep every frame or reading")
        : QStringLiteral("every line is in %1").arg(where.join(QStringLiteral(" and every reading in ")));
    return stampedConsoleLine(QStringLiteral("Console: more than %1 lines; the oldest are dropped from here on, "
                                             "%2 at a time (View > Console lines kept…); %3")
                                  .arg(consoleLog->lineLimit())
                                  .arg(consoleLog->dropChunk())
                                  .arg(kept));
}

void MainWindow::on_btnConsoleClear_clicked()
{
    consoleLog->clear();
    ui->lblErrorMessage->clear();
    ui->ledDistance->clear();
    ui->ledSignalQuality->clear();
    ui->ledVersion->clear();
    ui->ledSerialNumber->clear();
}
