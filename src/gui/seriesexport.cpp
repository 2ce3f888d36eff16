#include "gui/seriesexport.h"

#include "core/filewrite.h"
#include "core/measurementseries.h"
#include "gui/measurementsettings.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

// The texts are in the measurement window's context, where the export began.
bool exportSeries(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings)
{
    const QString path = QFileDialog::getSaveFileName(
        parent, QCoreApplication::translate("MeasurementWindow", "Export measurements"),
        ldm::stampedFileName(settings.exportFolder(), QStringLiteral("measurements"), QStringLiteral("csv")),
        QCoreApplication::translate("MeasurementWindow", "CSV files (*.csv);;All files (*)"));
    return !path.isEmpty() && exportSeriesTo(parent, series, settings, path);
}

bool exportSeriesTo(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings,
                    const QString &path)
{
    QString error;
    const ldm::ToleranceLimits &limits = settings.limits();
    if (ldm::exportCsv(path, series, &error, limits.isSet() ? &limits : nullptr)) {
        series.markExported();
        settings.setExportFolder(QFileInfo(path).absolutePath());
        return true;
    }
    QMessageBox::critical(parent, QCoreApplication::translate("MeasurementWindow", "Error"),
                          QCoreApplication::translate("MeasurementWindow", "Cannot export the measurements to `%1`: %2")
                              .arg(path, error));
    return false;
}

bool confirmDiscard(QWidget *parent, const ldm::MeasurementSeries &series, SeriesDiscard why)
{
    const quint64 unsaved = series.unexported();
    if (unsaved == 0)
        return true;
    QString title;
    QString text;
    switch (why) {
    case SeriesDiscard::Reset:
        title = QCoreApplication::translate("MeasurementWindow", "Reset");
        text = unsaved == 1
            ? QCoreApplication::translate("MeasurementWindow",
                                          "1 reading was never exported. Reset the series and throw it away?")
            : QCoreApplication::translate("MeasurementWindow",
                                          "%1 readings were never exported. Reset the series and throw them away?")
                  .arg(unsaved);
        return QMessageBox::question(parent, title, text, QMessageBox::Reset | QMessageBox::Cancel,
                                     QMessageBox::Cancel)
            == QMessageBox::Reset;
    case SeriesDiscard::NewSeries:
        title = QCoreApplication::translate("MeasurementWindow", "Open");
        text = unsaved == 1
            ? QCoreApplication::translate("MeasurementWindow",
                                          "1 reading was never exported. Start a new series and throw it away?")
            : QCoreApplication::translate("MeasurementWindow",
                                          "%1 readings were never exported. Start a new series and throw them away?")
                  .arg(unsaved);
        break;
    case SeriesDiscard::Quit:
        title = QCoreApplication::translate("MeasurementWindow", "Quit");
        text = unsaved == 1
            ? QCoreApplication::translate("MeasurementWindow", "1 reading was never exported. Quit and throw it away?")
            : QCoreApplication::translate("MeasurementWindow",
                                          "%1 readings were never exported. Quit and throw them away?")
                  .arg(unsaved);
        break;
    }
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}
