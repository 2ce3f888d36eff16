#include "core/tolerance.h"

namespace ldm {

namespace {
QString millimetres(double mm)
{
    // Whole millimetres without a decimal point, others with as many as given.
    return QString::number(mm, 'g', 12) + QLatin1String(" mm");
}
} // namespace

QString ToleranceLimits::describe() const
{
    QStringList parts;
    if (lowerMm)
        parts << QLatin1String("min ") + millimetres(*lowerMm);
    if (upperMm)
        parts << QLatin1String("max ") + millimetres(*upperMm);
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1String(", "));
}

QString limitVerdict(const Reading &reading, const ToleranceLimits &limits)
{
    if (reading.isStatus)
        return QString();
    return limits.isOutside(reading) ? QStringLiteral("out") : QStringLiteral("in");
}

QString limitColumnName()
{
    return QStringLiteral("limits");
}

} // namespace ldm
