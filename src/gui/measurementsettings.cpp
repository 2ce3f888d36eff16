/*
 * Keeps each setting in a member and writes a change through to QSettings at once, so nothing has
 * to be saved at exit. An object made from a live one starts with some of its values and skips
 * those writes; the export folder alone goes through to the live object. The setters for the
 * limits, N and the histogram's choice return early on an unchanged value, which lets a widget and
 * this object be connected both ways without a loop.
 */
#include "gui/measurementsettings.h"

#include "core/measurementseries.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <utility>

namespace {

// Under one group of the user's settings.
QString settingKey(const char *name)
{
    return QStringLiteral("measurementWindow/") + QLatin1String(name);
}

// Applied to stored and newly set numbers alike: 0 or a negative count becomes 1, and one above
// the capacity becomes the capacity.
int withinRange(int n)
{
    return qBound(1, n, ldm::MeasurementSeries::DEFAULT_CAPACITY);
}

} // namespace

MeasurementSettings::MeasurementSettings(QObject *parent) : QObject(parent)
{
    // A key that is missing or does not convert leaves ok false, so the member keeps its default
    // from the class.
    QSettings settings;
    windowGeometry = settings.value(settingKey("geometry")).toByteArray();
    bool ok = false;
    const int n = settings.value(settingKey("lastCount")).toInt(&ok);
    if (ok)
        last = withinRange(n);
    // The upper bound is not checked here, as the number of tabs is known to the window, which
    // compares before switching.
    const int shown = settings.value(settingKey("tab")).toInt(&ok);
    if (ok && shown >= 0)
        tabIndex = shown;
    wholeSeries = settings.value(settingKey("histogramOf")).toString() == QLatin1String("whole");
    folder = settings.value(settingKey("exportFolder")).toString();
    for (const auto &[name, limit] : {std::pair("lowerLimit", &tolerance.lowerMm), std::pair("upperLimit", &tolerance.upperMm)}) {
        const double value = settings.value(settingKey(name)).toDouble(&ok);
        if (ok)
            *limit = ldm::limitValue(value);
    }
    // Two sides that contradict each other are both given up, since neither can be told to be the
    // right one.
    if (!tolerance.inOrder())
        tolerance = ldm::ToleranceLimits();
}

MeasurementSettings::MeasurementSettings(MeasurementSettings *live, QObject *parent)
    : QObject(parent), live(live), last(live->lastCount()), wholeSeries(live->histogramOfWholeSeries()),
      tabIndex(live->tab())
{
}

MeasurementSettings *MeasurementSettings::ofFileWindow(MeasurementSettings *live, QObject *parent)
{
    return new MeasurementSettings(live, parent);
}

void MeasurementSettings::setLimits(const ldm::ToleranceLimits &limits)
{
    if (!limits.isValid() || limits == tolerance)
        return;
    tolerance = limits;
    if (!live) {
        QSettings settings;
        // A side without a limit is removed from the settings, so that the next start finds no
        // number and leaves that side unset.
        for (const auto &[name, limit] : {std::pair("lowerLimit", limits.lowerMm), std::pair("upperLimit", limits.upperMm)}) {
            if (limit)
                settings.setValue(settingKey(name), *limit);
            else
                settings.remove(settingKey(name));
        }
    }
    emit limitsChanged(tolerance);
}

void MeasurementSettings::setLastCount(int n)
{
    n = withinRange(n);
    if (n == last)
        return;
    last = n;
    if (!live)
        QSettings().setValue(settingKey("lastCount"), n);
    // Emitted after the member has changed: a slot that reads lastCount() gets the new N.
    emit lastCountChanged(n);
}

void MeasurementSettings::setHistogramOfWholeSeries(bool whole)
{
    if (whole == wholeSeries)
        return;
    wholeSeries = whole;
    if (!live)
        QSettings().setValue(settingKey("histogramOf"), whole ? QStringLiteral("whole") : QStringLiteral("last"));
    emit histogramOfWholeSeriesChanged(whole);
}

void MeasurementSettings::setTab(int tab)
{
    if (tab == tabIndex || tab < 0)
        return;
    tabIndex = tab;
    if (!live)
        QSettings().setValue(settingKey("tab"), tab);
}

QString MeasurementSettings::exportFolder() const
{
    if (live)
        return live->exportFolder();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::currentPath();
}

void MeasurementSettings::setExportFolder(const QString &path)
{
    if (live) {
        live->setExportFolder(path);
        return;
    }
    folder = path;
    QSettings().setValue(settingKey("exportFolder"), path);
}

void MeasurementSettings::setGeometry(const QByteArray &geometry)
{
    windowGeometry = geometry;
    if (!live)
        QSettings().setValue(settingKey("geometry"), geometry);
}
