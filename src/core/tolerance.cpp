#include "core/tolerance.h"

namespace ldm {

namespace {
QString number(double mm)
{
    // Whole millimetres without a decimal point, others with as many as given.
    return QString::number(mm, 'g', 12);
}
} // namespace

MessageText ToleranceLimits::describeMessage() const
{
    if (lowerMm && upperMm)
        return {QT_TRANSLATE_NOOP("MainWindow", "min %1 mm, max %2 mm"), {number(*lowerMm), number(*upperMm)}};
    if (lowerMm)
        return {QT_TRANSLATE_NOOP("MainWindow", "min %1 mm"), {number(*lowerMm)}};
    if (upperMm)
        return {QT_TRANSLATE_NOOP("MainWindow", "max %1 mm"), {number(*upperMm)}};
    return {QT_TRANSLATE_NOOP("MainWindow", "none")};
}

QString ToleranceLimits::describe() const
{
    return describeMessage().text();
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
