// What the measurement window and the export remember between runs: the
// tolerance limits, N of the last-N column, what the histogram shows, the tab
// shown, the folder of the last export and the window's geometry. The main
// window owns the one object and hands it to whoever needs a value, who reads
// it there when it needs it; it is read from the user's settings when made,
// and every change is written there at once and announced. A window opened on
// a file has an object of its own (ofFileWindow()): what is set there is about
// that file only.
#ifndef MEASUREMENTSETTINGS_H
#define MEASUREMENTSETTINGS_H

#include "core/tolerance.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class MeasurementSettings : public QObject
{
    Q_OBJECT

public:
    // N of the last-N column until the user picks another.
    static constexpr int DEFAULT_LAST_COUNT = 100;

    explicit MeasurementSettings(QObject *parent = nullptr);
    // The settings of a window opened on a file, made from the live window's
    // `live` once: no limits, N, the histogram's choice and the tab as `live`
    // has them now, no place of its own yet. Its changes are kept in memory
    // only: they reach neither `live` (nor the recording that reads its
    // limits) nor the user's settings. The export folder is `live`'s, which
    // outlives it.
    static MeasurementSettings *ofFileWindow(MeasurementSettings *live, QObject *parent);
    // Whether this is a file window's own object.
    bool isOfFileWindow() const { return live != nullptr; }

    const ldm::ToleranceLimits &limits() const { return tolerance; }
    // Limits with a lower side above the upper one are not taken.
    void setLimits(const ldm::ToleranceLimits &limits);
    // 1 to the series' default capacity; a number beyond is brought within.
    int lastCount() const { return last; }
    void setLastCount(int n);
    // The histogram shows the whole series rather than the latest N readings.
    bool histogramOfWholeSeries() const { return wholeSeries; }
    void setHistogramOfWholeSeries(bool whole);
    // The measurement window's tab shown last (0 the chart).
    int tab() const { return tabIndex; }
    void setTab(int tab);
    // Where the export dialog starts: the folder of the last export while it
    // is a folder, the current one otherwise.
    QString exportFolder() const;
    void setExportFolder(const QString &folder);
    // The measurement window's geometry (QWidget::saveGeometry()); empty
    // while none was kept.
    QByteArray geometry() const { return windowGeometry; }
    void setGeometry(const QByteArray &geometry);

signals:
    void limitsChanged(const ldm::ToleranceLimits &limits);
    void lastCountChanged(int n);
    void histogramOfWholeSeriesChanged(bool whole);

private:
    MeasurementSettings(MeasurementSettings *live, QObject *parent);

    // The live window's settings, for a file window's object; null for theirs.
    MeasurementSettings *live = nullptr;
    ldm::ToleranceLimits tolerance;
    int last = DEFAULT_LAST_COUNT;
    bool wholeSeries = false;
    int tabIndex = 0;
    QString folder;
    QByteArray windowGeometry;
};

#endif // MEASUREMENTSETTINGS_H
