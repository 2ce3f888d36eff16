// Tolerance limits on the distance: a lower and an upper limit, either one
// optional, and the verdict on a reading. Qt Core only; the measurement
// window, its CSV export and ldm-ctl all judge readings with this one copy.
#ifndef LDM_CORE_TOLERANCE_H
#define LDM_CORE_TOLERANCE_H

#include "core/measurementseries.h"
#include "core/protocol.h"

#include <QString>
#include <QStringList>

#include <limits>
#include <optional>

namespace ldm {

// What a limit can be: a number of millimetres within what a distance
// reading can hold (32 bits), to the micrometre. The Limits dialog, the
// settings file and ldm-ctl's --min and --max all hold limits so.
constexpr double LIMIT_MIN_MM = double(std::numeric_limits<qint32>::min());
constexpr double LIMIT_MAX_MM = double(std::numeric_limits<qint32>::max());
constexpr int LIMIT_DECIMALS = 3;

// `mm` as a limit: rounded to LIMIT_DECIMALS decimals (as a spin box with
// that many rounds it); none when it is not a finite number within
// LIMIT_MIN_MM..LIMIT_MAX_MM.
std::optional<double> limitValue(double mm);

struct ToleranceLimits {
    std::optional<double> lowerMm; // a reading below it is outside
    std::optional<double> upperMm; // a reading above it is outside

    bool isSet() const { return lowerMm.has_value() || upperMm.has_value(); }
    // Whether a distance can lie inside: the lower limit not above the upper.
    bool inOrder() const { return !(lowerMm && upperMm && *lowerMm > *upperMm); }
    // Whether the limits can be held as they are: in order, each its own
    // limitValue().
    bool isValid() const;
    // Whether a distance lies outside the limits (a distance equal to a limit
    // is inside). Never true without limits.
    bool isOutside(double distanceMm) const
    {
        return (lowerMm && distanceMm < *lowerMm) || (upperMm && distanceMm > *upperMm);
    }
    // Status replies carry no distance and are never outside.
    bool isOutside(const Reading &reading) const
    {
        return !reading.isStatus && isOutside(double(reading.distanceMm));
    }
    // "min 995 mm, max 1005 mm", "min 995 mm", "max 1005 mm" or "none".
    MessageText describeMessage() const;
    QString describe() const;

    bool operator==(const ToleranceLimits &other) const
    {
        return lowerMm == other.lowerMm && upperMm == other.upperMm;
    }
    bool operator!=(const ToleranceLimits &other) const { return !(*this == other); }
};

// The verdict as the CSV column and the JSON field give it: "in" or "out" for
// a distance, empty for a status reply.
QString limitVerdict(const Reading &reading, const ToleranceLimits &limits);
// The same text as a C string, for rows written as bytes.
const char *limitVerdictLatin1(const Reading &reading, const ToleranceLimits &limits);
// Name of the CSV column (and JSON field) that carries the verdict; it is
// added at the end of a row, and only when limits are set.
QString limitColumnName();

// Counts the distances outside the limits among the readings added.
struct LimitTally {
    quint64 distances = 0;
    quint64 outside = 0;
    qint64 lastOutsideWallMs = 0; // 0 until a reading was outside
    qint64 lastOutsideElapsedMs = 0;

    void add(const Reading &reading, const ToleranceLimits &limits)
    {
        if (reading.isStatus)
            return;
        ++distances;
        if (limits.isOutside(double(reading.distanceMm))) {
            ++outside;
            lastOutsideWallMs = reading.wallMs;
            lastOutsideElapsedMs = reading.elapsedMs;
        }
    }
    // Share of the distances outside, 0..1 (0 without distances).
    double share() const { return distances ? double(outside) / double(distances) : 0.0; }
};

} // namespace ldm

#endif // LDM_CORE_TOLERANCE_H
