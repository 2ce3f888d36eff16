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
