/*
 * Rounds and checks limits, words them for display and judges readings. Validity rests on
 * limitValue() handing a limit back unchanged. The verdicts do not check the limits first.
 */
#include "core/tolerance.h"

#include <cmath>

namespace ldm {

namespace {
QString number(double mm)
{
    // Whole millimetres without a decimal point, others with as many as given.
    return QString::number(mm, 'g', 12);
}
} // namespace

std::optional<double> limitValue(double mm)
{
    // The 1 mm of slack leaves the exact range check until after rounding: 2147483647.0004 becomes
    // 2147483647 and is taken, 2147483647.4 is refused below. NaN would pass both comparisons,
    // hence isfinite().
    if (!std::isfinite(mm) || mm < LIMIT_MIN_MM - 1.0 || mm > LIMIT_MAX_MM + 1.0)
        return std::nullopt;
    // Through the decimal text, as QDoubleSpinBox rounds: the same double
    // comes out of both.
    const double rounded = QString::number(mm, 'f', LIMIT_DECIMALS).toDouble();
    if (rounded < LIMIT_MIN_MM || rounded > LIMIT_MAX_MM)
        return std::nullopt;
    return rounded;
}

bool ToleranceLimits::isValid() const
{
    // An out-of-range limit yields nullopt and 995.0004 yields 995; both differ from the limit
    // held, so both fail.
    for (const std::optional<double> &limit : {lowerMm, upperMm})
        if (limit && limitValue(*limit) != limit)
            return false;
    return inOrder();
}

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

const char *limitVerdictLatin1(const Reading &reading, const ToleranceLimits &limits)
{
    // Tested first, since isOutside() is false for a status reply, which would then read "in".
    if (reading.isStatus)
        return "";
    return limits.isOutside(reading) ? "out" : "in";
}

QString limitVerdict(const Reading &reading, const ToleranceLimits &limits)
{
    return reading.isStatus ? QString() : QString(QLatin1String(limitVerdictLatin1(reading, limits)));
}

QString limitColumnName()
{
    return QStringLiteral("limits");
}

} // namespace ldm
