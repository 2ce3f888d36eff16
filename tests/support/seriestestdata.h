// Readings and figures for the tests of the measurement series and the units
// built on it (decimation, histogram, limits): series written as short texts,
// statistics compared to the digits they are exact to, limits from a text.
#ifndef SERIESTESTDATA_H
#define SERIESTESTDATA_H

#include "core/measurementseries.h"
#include "core/tolerance.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(QList<ldm::Reading>)

// A reading per blank-separated token: "1234" is a distance in mm (quality
// 100), "s5" a status reply with code 5. The i-th reading arrives at i × 10 ms.
inline QList<ldm::Reading> readings(const QString &text)
{
    QList<ldm::Reading> out;
    const QStringList tokens = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &token : tokens) {
        ldm::Reading r;
        r.elapsedMs = out.size() * 10;
        r.wallMs = 1700000000000 + r.elapsedMs;
        if (token.startsWith(QLatin1Char('s'))) {
            r.isStatus = true;
            r.status = quint16(token.mid(1).toInt(nullptr, 0));
        } else {
            bool ok = false;
            r.distanceMm = token.toInt(&ok);
            Q_ASSERT(ok);
            r.quality = 100;
        }
        out.append(r);
    }
    return out;
}

inline ldm::MeasurementSeries seriesOf(const QList<ldm::Reading> &list,
                                       int capacity = ldm::MeasurementSeries::DEFAULT_CAPACITY)
{
    ldm::MeasurementSeries s(capacity);
    for (const ldm::Reading &r : list)
        s.append(r);
    return s;
}

inline ldm::Reading makeReading(qint64 wallMs, qint64 elapsedMs, bool isStatus, int distanceOrCode, int quality)
{
    ldm::Reading r;
    r.wallMs = wallMs;
    r.elapsedMs = elapsedMs;
    r.isStatus = isStatus;
    if (isStatus)
        r.status = quint16(distanceOrCode);
    else
        r.distanceMm = distanceOrCode;
    r.quality = quint16(quality);
    return r;
}

inline QString statusCounts(const ldm::Statistics &s)
{
    QStringList parts;
    for (auto it = s.statusCounts.constBegin(); it != s.statusCounts.constEnd(); ++it)
        parts.append(QStringLiteral("%1:%2").arg(it.key()).arg(it.value()));
    return parts.join(QLatin1Char(' '));
}

// Doubles are compared to within a millionth of a millimetre (relative for
// large values): the statistics must be exact to the millimetre and far
// better than that.
inline bool near(double actual, double expected)
{
    return std::fabs(actual - expected) <= 1e-6 * qMax(1.0, std::fabs(expected));
}

#define COMPARE_NEAR(actual, expected)                                                                             \
    QVERIFY2(near((actual), (expected)),                                                                         \
             qPrintable(QStringLiteral("%1 is %2, expected %3")                                                  \
                            .arg(QLatin1String(#actual))                                                         \
                            .arg((actual), 0, 'g', 17)                                                           \
                            .arg((expected), 0, 'g', 17)))

inline void compareStatistics(const ldm::Statistics &actual, const ldm::Statistics &expected)
{
    QCOMPARE(actual.readings, expected.readings);
    QCOMPARE(actual.count, expected.count);
    COMPARE_NEAR(actual.mean, expected.mean);
    COMPARE_NEAR(actual.stddev, expected.stddev);
    QCOMPARE(actual.min, expected.min);
    QCOMPARE(actual.max, expected.max);
    QCOMPARE(actual.peakToPeak, expected.peakToPeak);
    QCOMPARE(actual.last, expected.last);
    COMPARE_NEAR(actual.readingsPerSecond, expected.readingsPerSecond);
    QCOMPARE(statusCounts(actual), statusCounts(expected));
}

// Limits from a text: "995..1005", "995.." (lower only), "..1005" (upper
// only) or "" (none).
inline ldm::ToleranceLimits limitsOf(const QString &text)
{
    ldm::ToleranceLimits limits;
    if (text.isEmpty())
        return limits;
    const QStringList sides = text.split(QStringLiteral(".."));
    Q_ASSERT(sides.size() == 2);
    if (!sides[0].isEmpty())
        limits.lowerMm = sides[0].toDouble();
    if (!sides[1].isEmpty())
        limits.upperMm = sides[1].toDouble();
    return limits;
}

#endif // SERIESTESTDATA_H
