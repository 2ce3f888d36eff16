// Lets the tests reach the window's private members and slots directly.
#ifndef WINDOWTESTACCESS_H
#define WINDOWTESTACCESS_H

#include "gui/mainwindow.h"
#include "gui/ui_mainwindow.h"
#include "serial/portreconnector.h"

#include <QSerialPort>

// Forwards a test's calls into the private fields and slots of one MainWindow, so that a test can
// check the window's state or start a step without a click. It keeps no state but the reference to
// that window, and each accessor looks the value up when it is called. A temporary made on the
// spot, as in WindowFixture::openPort(), is therefore enough.
struct MainWindowTestAccess {
    explicit MainWindowTestAccess(MainWindow &window) : w(window) {}
    // A reference, not a copy: the window must outlive this object, and a window made afresh needs
    // a new one.
    MainWindow &w;

    MainWindowForm *ui() const { return w.ui; }
    QSerialPort *serial() const { return w.serial; }
    // Returned by reference, so a test can change the window's own buffer. The method can still be
    // const, because constness does not reach through the reference w.
    QByteArray &rxBuffer() const { return w.rxBuffer; }
    bool portOpened() const { return w.portOpened; }
    bool addressProbe() const { return w.addressProbe; }
    int addressProbeCount() const { return w.addressProbeCount; }
    int &moduleAddress() const { return w.moduleAddress; }
    int pendingAddress() const { return w.pendingAddress; }
    int pendingOffset() const { return w.pendingOffset; }

    void changeButtonState(bool opened) { w.changeButtonState(opened); }
    void hideFuncAndEdit(bool state) { w.hideFuncAndEdit(state); }
    void logConsole(const QString &text) { w.logConsole(text); }
    ConsoleLog *consoleLog() const { return w.consoleLog; }
    QString bytesToHex(const QByteArray &b) const { return w.bytesToHex(b); }
    void writeData(QByteArray &b) { w.writeData(b); }
    bool checkOffsetInput(const QString &text) { return w.checkOffsetInput(text); }
    // Measurement series.
    ldm::MeasurementSeries &series() const { return w.series; }
    MeasurementWindow *measurementWindow() const { return w.measurementWindow; }
    MeasurementSettings *measurementSettings() const { return w.measurementSettings; }
    void showMeasurementWindow() { w.showMeasurementWindow(); }
    bool exportMeasurementsTo(const QString &path) { return w.exportMeasurementsTo(path); }
    bool saveTranscriptTo(const QString &path) { return w.saveTranscriptTo(path); }
    // Waiting for a lost port.
    ldm::PortReconnector *reconnector() const { return w.reconnector; }
    bool waitingForPort() const { return w.isWaitingForPort(); }

    // A word left out is passed on as an empty optional, which keeps it distinct from a word of
    // value 0.
    void buildCommand(QByteArray &frame, int address, quint16 reg, std::optional<quint16> w1 = std::nullopt,
                      std::optional<quint16> w2 = std::nullopt)
    {
        w.buildCommand(frame, address, reg, w1, w2);
    }
};

#endif // WINDOWTESTACCESS_H
