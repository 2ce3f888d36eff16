// The window's recording to disk and the opening of a recording again: File >
// Record measurements… (every reading of the series written to a CSV file as
// it arrives, through the core's SeriesRecorder; a permanent status bar field
// "Recording to FILE: N readings", at most once a second; a failed write said
// once there and in the console, no box) and File > Open measurements… (a
// CSV this tool wrote loaded in the background, with a progress dialog that
// can be cancelled, into a measurement window of its own, which it owns, with
// settings of its own).
//
// The window tells it of each new series and each reading; it asks the
// window (which owns them) for the limits in force, the export folder and
// the console.
#ifndef RECORDINGCONTROL_H
#define RECORDINGCONTROL_H

#include "core/measurementseries.h"
#include "core/seriesrecorder.h"
#include "core/tolerance.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class MeasurementSettings;
class QAction;
class QLabel;
class QMainWindow;
class QMenu;
class MeasurementWindow;

class RecordingControl : public QObject
{
    Q_OBJECT

public:
    struct Hooks {
        // The limits in force now and where files are suggested: the main
        // window's one object. A window opened on a file has settings of its
        // own, made from it once (MeasurementSettings::ofFileWindow()).
        MeasurementSettings *settings = nullptr;
        std::function<void(const QString &)> console; // a line in the window's console
    };

    // Adds its two actions to `fileMenu` before `before`.
    RecordingControl(QMainWindow *window, QMenu *fileMenu, QAction *before, ldm::MeasurementSeries *series,
                     Hooks hooks);
    // Ends the recording and destroys the windows opened on files: the owner
    // destroys it before the settings those windows read.
    ~RecordingControl() override;

    // Starts recording to `path` (appending), as File > Record does: the
    // readings the series holds, then each new one, until the series ends.
    // Onto the file this series was last recorded to, it goes on after the
    // last reading the file took. False with the reason when the file cannot
    // be opened or is not a recording.
    bool startRecording(const QString &path, QString *error);
    // Records the whole run to `path` (ldm-bench --record): as
    // startRecording(), and each new series after it to the same file as a
    // new recording (its header, its elapsed time from 0).
    bool recordWholeRun(const QString &path, QString *error);
    // Ends the recording: what is left written and forced to the disk.
    void stopRecording();
    bool isRecording() const { return recorder.isRecording(); }
    quint64 recordedReadings() const { return recorder.readings(); }
    // The file being recorded to; empty while not recording.
    QString recordingPath() const { return recorder.isRecording() ? recorder.path() : QString(); }

    // From the window: a new series began (port opened, reset), a reading came.
    void seriesStarted();
    void readingAdded(const ldm::Reading &reading);

    // Loads `path` into a measurement window of its own, in the background;
    // the window when it is done, null on failure or cancel (in the meantime
    // call from a test with wait = true to block until then). The window is
    // shown beside the main window, a step down from every measurement
    // window shown there, and deleted when closed.
    MeasurementWindow *openMeasurements(const QString &path, bool wait = false);
    // The windows opened on files and not closed yet, oldest first.
    QList<MeasurementWindow *> fileWindows() const;

    QAction *recordAction() const { return recordAct; }
    QAction *openAction() const { return openAct; }
    QLabel *statusField() const { return status; }

private:
    void chooseRecordingFile(bool checked);
    void chooseFileToOpen();
    void showStatus();
    void onFailed(const QString &reason);
    bool begin(const QString &path, QString *error, const QString &said);
    // The recorder stopped (or failed): what the file took, for a resume.
    void ended(bool whole);

    QMainWindow *window;
    ldm::MeasurementSeries *series; // marked exported while it is recorded
    Hooks hooks;
    ldm::SeriesRecorder recorder;
    QAction *recordAct;
    QAction *openAct;
    QLabel *status;
    QTimer statusTimer;
    // The windows opened on files; a closed one deletes itself.
    QList<QPointer<MeasurementWindow>> opened;
    // The series' export mark before the recording marked its readings.
    quint64 markBefore = 0;
    bool haveSeries = false; // a series has begun
    bool attached = false;   // the recording follows the series running now
    bool wholeRun = false;   // --record: every series is recorded
    // The series' reading number (MeasurementSeries::total()) of the first
    // reading the recording writes.
    quint64 recordedFrom = 0;
    // Where this series was last recorded to, for a recording started again
    // onto it: the file (and its size then) and the reading number after the
    // last reading it took. Forgotten when a new series begins.
    struct Left {
        bool valid = false;
        QString file; // canonical
        qint64 size = 0;
        quint64 end = 0;
        bool withLimits = false;
    } left;
};

#endif // RECORDINGCONTROL_H
