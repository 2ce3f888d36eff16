#include "gui/seriesexport.h"

#include "core/filewrite.h"
#include "core/measurementseries.h"
#include "core/seriespart.h"
#include "gui/exportrangedialog.h"
#include "gui/measurementsettings.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

// The texts are in the measurement window's context, where the export began.
namespace {

QString askExportPath(QWidget *parent, const MeasurementSettings &settings)
{
    return QFileDialog::getSaveFileName(
        parent, QCoreApplication::translate("MeasurementWindow", "Export measurements"),
        ldm::stampedFileName(settings.exportFolder(), QStringLiteral("measurements"), QStringLiteral("csv")),
        QCoreApplication::translate("MeasurementWindow", "CSV files (*.csv);;All files (*)"));
}

void sayExportFailed(QWidget *parent, const QString &path, const QString &why)
{
    QMessageBox::critical(parent, QCoreApplication::translate("MeasurementWindow", "Error"),
                          QCoreApplication::translate("MeasurementWindow", "Cannot export the measurements to `%1`: %2")
                              .arg(path, why));
}

} // namespace

bool exportSeries(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings)
{
    const QString path = askExportPath(parent, settings);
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
    sayExportFailed(parent, path, error);
    return false;
}

bool exportSeriesPart(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings,
                      const std::optional<std::pair<double, double>> &shownS)
{
    ExportRangeDialog dialog(series, settings.lastCount(), parent);
    if (shownS)
        dialog.offerShownSpan(shownS->first, shownS->second);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const ldm::SeriesPart part = dialog.part();
    const QString path = askExportPath(parent, settings);
    return !path.isEmpty() && exportSeriesPartTo(parent, series, settings, path, part);
}

bool exportSeriesPartTo(QWidget *parent, ldm::MeasurementSeries &series, MeasurementSettings &settings,
                        const QString &path, const ldm::SeriesPart &part)
{
    if (part.kind == ldm::SeriesPart::Whole)
        return exportSeriesTo(parent, series, settings, path);
    const ldm::PartSelection chosen = ldm::selectPart(series, part);
    if (!chosen.ok) {
        sayExportFailed(parent, path, chosen.problem.translated());
        return false;
    }
    QString error;
    const ldm::ToleranceLimits &limits = settings.limits();
    if (!ldm::exportCsv(path, series, chosen.range, &error, limits.isSet() ? &limits : nullptr)) {
        sayExportFailed(parent, path, error);
        return false;
    }
    settings.setExportFolder(QFileInfo(path).absolutePath());
    return true;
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
