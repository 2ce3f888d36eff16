#include "core/settingsfile.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QStringList>

namespace ldm {

namespace {
const char organisationName[] = "ldm-bench";
const char organisationDomain[] = "example.org";
const char applicationName[] = "ldm-bench";
// The folder QSettings files settings under when no organisation is named.
const char unnamedOrganisation[] = "Unknown Organization";
} // namespace

void nameApplication()
{
    QCoreApplication::setOrganizationName(QLatin1String(organisationName));
    QCoreApplication::setOrganizationDomain(QLatin1String(organisationDomain));
    QCoreApplication::setApplicationName(QLatin1String(applicationName));
}

int takeOverUnnamedSettings()
{
    QSettings current;
    // Only this file counts, not the system-wide or organisation-wide ones
    // QSettings also reads from.
    current.setFallbacksEnabled(false);
    if (!current.allKeys().isEmpty())
        return 0;
    QSettings old(QSettings::NativeFormat, QSettings::UserScope, QLatin1String(unnamedOrganisation),
                  QCoreApplication::applicationName());
    old.setFallbacksEnabled(false);
    const QStringList keys = old.allKeys();
    for (const QString &key : keys)
        current.setValue(key, old.value(key));
    current.sync();
    return keys.size();
}

} // namespace ldm
