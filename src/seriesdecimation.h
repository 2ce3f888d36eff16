// Reduces a measurement series to what a plot of a given pixel width can
// show: per pixel column the lowest and the highest value, so that every
// spike stays visible however many readings fall into one column.
#ifndef SERIESDECIMATION_H
#define SERIESDECIMATION_H

#include "measurementseries.h"

#include <QPointF>
#include <QVector>

namespace ldm {

struct Decimation {
    // (elapsed s, distance mm): each column's lowest and highest distance, in
    // arrival order; one point when they are the same reading.
    QVector<QPointF> distance;
    // (elapsed s, signal quality): the same for the signal quality of the
    // distance readings.
    QVector<QPointF> quality;
    // (elapsed s, status code): the first status reply of each column that
    // holds any.
    QVector<QPointF> status;

    int readings = 0;     // readings looked at
    qint64 firstMs = 0;   // elapsed time of the first and the last of them
    qint64 lastMs = 0;
    bool hasDistance = false;
    qint32 minDistance = 0; // extremes over the readings looked at (distance readings)
    qint32 maxDistance = 0;
    quint16 minQuality = 0;
    quint16 maxQuality = 0;
};

// Splits the time span of the readings from index `from` on into `columns`
// columns of equal length and keeps the extremes of each. The result has at
// most 2 × columns distance and quality points and `columns` status points.
// Readings are expected in arrival order (elapsed time never decreasing).
Decimation decimate(const MeasurementSeries &series, int columns, int from = 0);

} // namespace ldm

#endif // SERIESDECIMATION_H
