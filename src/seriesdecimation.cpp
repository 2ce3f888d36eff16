/*
 * Thins a series in a single pass, without copying the readings. Each reading's time picks a
 * column, one Column gathers the extremes and first status there, and flush() turns it into points
 * when a later column begins. Extremes over the whole range are tracked beside it. The pass relies
 * on times that do not decrease, since a flushed column is not reopened.
 */
#include "seriesdecimation.h"

#include <utility>

namespace ldm {

namespace {

// Extremes of one column, with the positions that tell their order.
struct Column {
    bool hasDistance = false;
    qint32 dMin = 0, dMax = 0;
    qint64 dMinMs = 0, dMaxMs = 0;
    qint64 dMinAt = 0, dMaxAt = 0;
    quint16 qMin = 0, qMax = 0;
    qint64 qMinMs = 0, qMaxMs = 0;
    qint64 qMinAt = 0, qMaxAt = 0;
    bool hasStatus = false;
    qint64 statusMs = 0;
    quint16 status = 0;
};

inline QPointF point(qint64 ms, double value)
{
    return QPointF(double(ms) / 1000.0, value);
}

void emitPair(QVector<QPointF> &out, qint64 minMs, double minValue, qint64 minAt, qint64 maxMs,
              double maxValue, qint64 maxAt)
{
    // Equal positions mean one reading is both extremes, as in a column with a single reading or a
    // flat one, where the first reading stays both.
    if (minAt == maxAt) {
        out.append(point(minMs, minValue));
    } else if (minAt < maxAt) {
        out.append(point(minMs, minValue));
        out.append(point(maxMs, maxValue));
    } else {
        out.append(point(maxMs, maxValue));
        out.append(point(minMs, minValue));
    }
}

} // namespace

Decimation decimate(const MeasurementSeries &series, int columns, int from)
{
    Decimation d;
    // A negative start becomes 0 and one past the end becomes the size, which gives the empty
    // result below, as does an empty series. Refusing columns below 1 also keeps the divisions
    // from dividing by zero.
    from = qBound(0, from, series.size());
    if (from == series.size() || columns < 1)
        return d;

    d.readings = series.size() - from;
    d.firstMs = series.at(from).elapsedMs;
    d.lastMs = series.at(series.size() - 1).elapsedMs;
    d.distance.reserve(2 * columns);
    d.quality.reserve(2 * columns);

    // Column c holds the times t with (t - first) * columns / span == c, that
    // is t < first + ceil((c + 1) * span / columns).
    const qint64 span = qMax(qint64(1), d.lastMs - d.firstMs + 1);
    const qint64 first = d.firstMs;
    // Adding columns - 1 rounds the division up. With span 10 and 4 columns, column 0 ends at
    // first + 3: offset 2 gives 2 * 4 / 10 = 0, offset 3 gives 1. Comparing with this end spares
    // most readings the division.
    auto columnEnd = [&](qint64 c) { return first + ((c + 1) * span + columns - 1) / columns; };
    qint64 column = 0;
    qint64 end = columnEnd(0);
    Column c;

    auto flush = [&] {
        if (c.hasDistance) {
            emitPair(d.distance, c.dMinMs, c.dMin, c.dMinAt, c.dMaxMs, c.dMax, c.dMaxAt);
            emitPair(d.quality, c.qMinMs, c.qMin, c.qMinAt, c.qMaxMs, c.qMax, c.qMaxAt);
        }
        if (c.hasStatus)
            d.status.append(point(c.statusMs, c.status));
        // Clears both flags, so the next column starts from its own first reading instead of
        // inheriting these extremes.
        c = Column();
    };

    qint32 minDistance = 0, maxDistance = 0;
    quint16 minQuality = 0, maxQuality = 0;
    // Runs on across both runs and counts status replies too, so positions give arrival order even
    // when two readings share a millisecond.
    qint64 index = 0;
    const MeasurementSeries::Runs runs = series.runs(from);
    for (const auto &[data, length] : {std::pair(runs.first, runs.firstSize), std::pair(runs.second, runs.secondSize)}) {
        for (const Reading *r = data, *stop = data + length; r != stop; ++r, ++index) {
            const qint64 t = r->elapsedMs;
            if (t >= end) {
                flush();
                // Jumps straight to the column of t; columns without readings in between leave no
                // points.
                column = qMin(qint64(columns - 1), (t - first) * columns / span);
                end = columnEnd(column);
            }
            if (r->isStatus) {
                if (!c.hasStatus) {
                    c.hasStatus = true;
                    c.statusMs = t;
                    c.status = r->status;
                }
                // A status reply carries no distance, so it must not reach the extremes below.
                continue;
            }
            const qint32 v = r->distanceMm;
            const quint16 q = r->quality;
            if (!c.hasDistance) {
                c.hasDistance = true;
                c.dMin = c.dMax = v;
                c.dMinMs = c.dMaxMs = t;
                c.dMinAt = c.dMaxAt = index;
                c.qMin = c.qMax = q;
                c.qMinMs = c.qMaxMs = t;
                c.qMinAt = c.qMaxAt = index;
            } else {
                // Strict comparisons keep the earliest of equal extremes. Distances 5, 9, 5, 9 in
                // one column leave the minimum at the first reading and the maximum at the second.
                if (v < c.dMin) {
                    c.dMin = v;
                    c.dMinMs = t;
                    c.dMinAt = index;
                } else if (v > c.dMax) {
                    c.dMax = v;
                    c.dMaxMs = t;
                    c.dMaxAt = index;
                }
                // Quality has its own times and positions, as its extremes may come from other
                // readings than those of the distance.
                if (q < c.qMin) {
                    c.qMin = q;
                    c.qMinMs = t;
                    c.qMinAt = index;
                } else if (q > c.qMax) {
                    c.qMax = q;
                    c.qMaxMs = t;
                    c.qMaxAt = index;
                }
            }
            if (!d.hasDistance) {
                d.hasDistance = true;
                minDistance = maxDistance = v;
                minQuality = maxQuality = q;
            } else {
                minDistance = qMin(minDistance, v);
                maxDistance = qMax(maxDistance, v);
                minQuality = qMin(minQuality, q);
                maxQuality = qMax(maxQuality, q);
            }
        }
    }
    // No later reading closes the last column, so its points are written here.
    flush();
    d.minDistance = minDistance;
    d.maxDistance = maxDistance;
    d.minQuality = minQuality;
    d.maxQuality = maxQuality;
    return d;
}

} // namespace ldm
