#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "core/measurementseries.h"
#include "core/requesttracker.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QSerialPort;
class CalibrationDialog;
class ConsoleLog;
class MeasurementSettings;
class MeasurementWindow;
class FramePacer;
class RecordingControl;

namespace ldm {
struct Reply;
class LogFile;
class PortReconnector;
}

namespace Ui {
class MainWindow;
}
// The form compiled from mainwindow.ui. Its class is called MainWindow in the
// designer file so that every caption is translated in the "MainWindow" context.
using MainWindowForm = Ui::MainWindow;

struct MainWindowTestAccess;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Device paths listed after the enumerated ports at every refresh, for
    // ports that enumeration does not report (pseudo-terminals, by-id links).
    void setExtraPorts(const QStringList &paths);

    // The file the debug log is also written to (--log): a failed write is
    // reported once, in the status bar and the console.
    void setLogFile(ldm::LogFile *log);

    // Turns Port > Reconnect automatically on or off for this run only
    // (--reconnect): the remembered choice stays as it was.
    void setReconnectEnabled(bool on);

    // SIGINT, SIGTERM and SIGHUP (a rig's script, the end of the session,
    // Ctrl+C in the terminal) close the window as its close button does, but
    // without asking about readings never exported; then `closed(signo)` is
    // called. Once per process; false, with errno set, when the signals
    // cannot be taken (ldm::deliverSignalsToEventLoop()).
    bool closeOnSignals(std::function<void(int)> closed);

    // Records every reading to `path` from now on (ldm-bench --record): the
    // readings of the series running, or from the first of the next one,
    // and each series after it as a new recording in the same file.
    bool recordTo(const QString &path, QString *error);

private slots:
    void openSerialPort();
    void closeSerialPort();
    void readData();
    void writeData(QByteArray &b);
    void changeButtonState(bool opened);
    void hideFuncAndEdit(bool state);
    void initLDM();
    // Choosing another port while the window waits for a lost one ends the
    // waiting (Open reads the chosen entry when it is pressed).
    void on_cboComPort_currentIndexChanged(int index);
    void on_btnRefresh_clicked();
    void on_btnOpen_clicked();
    void on_ledAddressHex_textEdited(const QString &arg1);
    void on_btnFuncReadVersion_clicked();
    void on_btnFuncReadSerialNumber_clicked();
    void on_btnFuncLaserOn_clicked();
    void on_btnFuncLaserOff_clicked();
    void on_btnFuncSetAddress_clicked();
    void on_btnFuncSetOffset_clicked();
    void on_btnFuncSingleAuto_clicked();
    void on_btnFuncSingleSlow_clicked();
    void on_btnFuncSingleFast_clicked();
    void on_btnFuncContinuousAuto_clicked();
    void on_btnFuncContinuousSlow_clicked();
    void on_btnFuncContinuousFast_clicked();
    void on_btnFuncExitContinuous_clicked();
    void on_btnConsoleClear_clicked();
    void on_btnCommandClear_clicked();
    void on_btnCommandSend_clicked();

private:
    void initWidgets();
    QString bytesToHex(const QByteArray &bytes) const;
    void logConsole(const QString &text);
    // The console's one line about the lines it drops, and where every line
    // is kept (consolelog.h).
    QString consoleDropNote() const;
    // View > Console lines kept…: asks for the bound and remembers it.
    void chooseConsoleLineLimit();
    // Part of the window's declared contract, though the window itself now
    // shows status texts through ldm::statusLine().
    QString statusText(int code) const;
    void buildCommand(QByteArray &frame, int address, quint16 reg,
                      std::optional<quint16> word1 = std::nullopt,
                      std::optional<quint16> word2 = std::nullopt);
    void pulseDtr();
    bool checkAddressInput(const QString &text);
    bool checkOffsetInput(const QString &text);

    // Helpers of the operations above, not part of the window's slot list.
    void sendMeasure(quint16 mode);
    void sendWrite(quint16 reg, quint16 value);
    void sendRead(quint16 reg);
    void handleReply(const char *frame, int length);
    void handlePortError(int error);
    // Ends continuous measuring, if the frames sent so far started it, before
    // the port or the window closes, so the module does not stream on.
    void exitContinuousBeforeClosing();
    // A reply or address answer arrived: the module is there.
    void moduleHeard();
    // The status bar's note on a module that did not answer the start byte.
    static QString silentModuleText(const QString &port);
    // Points out a module that has not answered the start byte a second
    // after `port` opened (see silentModuleText()).
    void watchForSilentModule(QSerialPort *port);

    // Automatic reconnecting (Port menu, mainwindow_port.cpp): after a lost
    // connection the window waits for the same path to come back, opens it
    // as Open does and resumes a continuous measurement that was running.
    void createPortMenu();
    void waitForPort(const QString &path, const QString &name, const QString &reason);
    void portReconnected(qint64 waitedMs);
    // Stops waiting for a lost port, if the window is; `why` goes to the
    // console (nothing when empty).
    void stopWaitingForPort(const QString &why);
    bool isWaitingForPort() const;
    // The status bar's note while waiting for `port`.
    static QString waitingText(const QString &port);
    // A line about the port's coming and going, in the debug log and the console.
    void sayPortEvent(const QString &text);

    // The Module menu and its offset calibration (mainwindow_calibration.cpp).
    void createModuleMenu();
    void showCalibrationDialog();

    // Measurement recording, the measurement window and the File and View
    // menus (mainwindow_recording.cpp).
    void createMenus();
    void startSeries();
    void recordReading(const ldm::Reply &reply);
    void showMeasurementWindow();
    // Makes the measurement window (not shown) if there is none yet.
    void ensureMeasurementWindow();
    void exportMeasurements();
    bool exportMeasurementsTo(const QString &path);
    void saveTranscript();
    bool saveTranscriptTo(const QString &path);
    void showAbout();

    QSerialPort *serial;
    MainWindowForm *ui;
    QByteArray rxBuffer;
    bool portOpened;
    bool addressProbe;
    int addressProbeCount;
    int moduleAddress;
    int pendingAddress;
    int pendingOffset;

    QStringList extraPorts;

    // Repaints the window, and moves the console's view to its end, once
    // per frame of the screen, however many replies arrive in it
    // (framepacer.h). What the widgets hold is always up to date.
    FramePacer *framePacer = nullptr;
    // The console's lines, within their bound (View > Console lines kept…).
    ConsoleLog *consoleLog = nullptr;
    // The --log file, named by the console's note on dropped lines.
    QString logFilePath;

    // Every decoded distance and status reply since the port was opened (or
    // the series was reset), timed from the opening.
    ldm::MeasurementSeries series;
    QElapsedTimer seriesClock;
    MeasurementWindow *measurementWindow = nullptr;
    // What the measurement window and the export remember: limits, N, the
    // export folder, ... (one object, read by both).
    MeasurementSettings *measurementSettings = nullptr;

    // A signal closes the window: nothing is asked.
    bool closingBySignal = false;

    // Whether the frames sent on this connection left the module measuring
    // continuously (a continuous measurement not yet followed by EXIT
    // CONTINUOUS).
    bool continuousRunning = false;
    // Whether the module has answered since the port opened; if not within
    // a second, the status bar says so.
    bool moduleAnswered = false;

    // Port > Reconnect automatically.
    QAction *reconnectAction = nullptr;
    // Waits for a lost port; it lives with the port object it reopens.
    QPointer<ldm::PortReconnector> reconnector;
    // The lost port as its messages name it.
    QString waitingPortName;
    // The request that started the continuous measurement running now, and
    // the one to send again once a reconnected module has given its address.
    QByteArray continuousRequest;
    QByteArray resumeRequest;
    // The port list is being filled anew (not the user choosing a port).
    bool refreshingPorts = false;

    // Module > Calibrate offset…, enabled while connected, and its dialog.
    QAction *calibrateAction = nullptr;
    CalibrationDialog *calibrationDialog = nullptr;
    // The replies the module still owes for the frames sent on this
    // connection: a calibration starts once they have come.
    ldm::AwaitedReplies awaitedReplies;

    // Recording to disk and opening a recording (File menu).
    RecordingControl *recording = nullptr;

    friend struct MainWindowTestAccess;
};

#endif // MAINWINDOW_H
