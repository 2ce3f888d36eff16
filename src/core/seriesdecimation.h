// Reduces a measurement series to what a plot of a given pixel width can
// show: per pixel column the lowest and the highest value, so that every
// spike stays visible however many readings fall into one column.
#ifndef SERIESDECIMATION_H
#define SERIESDECIMATION_H

#include "core/measurementseries.h"

#include <QPointF>
#include <QVector>

#include <memory>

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
// The columns span the time from the first reading looked at to the last
// and are filled in arrival order, moving on only: a reading whose elapsed
// time is earlier than the one before it (a file read back may hold several
// recordings, each starting again from 0 s) is counted in the column
// reached so far, and one later than the last reading's in the last column.
// Every reading is looked at, and a point keeps its reading's own time:
// only which readings are kept as a column's extremes follows the columns.
Decimation decimate(const MeasurementSeries &series, int columns, int from = 0);
// As decimate(), over the readings from `fromMs` to `toMs` (both included),
// in columns that split that span rather than the readings' own: the
// columns of a zoomed view, each reading's extremes kept whatever the zoom.
// firstMs and lastMs are those of the readings in the span. The distance
// reading just before the span and the one just after it (when the reading
// next to the span is one) are added to the distance and quality points
// before and after, so that the lines run on to the plot's edges; they
// count in no extreme. Ends beyond ±2^61 ms are taken as that.
Decimation decimateSpan(const MeasurementSeries &series, int columns, qint64 fromMs, qint64 toMs);

// Summaries of the blocks of BLOCK_SIZE readings of a growing series, kept up
// to date one new block at a time, so that plotting and the statistics of
// the latest N readings of a long series take a pass over a few thousand
// blocks instead of millions of readings. Used by the measurement window,
// which redraws many times over the same readings.
class SeriesSummary
{
public:
    static constexpr int BLOCK_SIZE = 256;

    SeriesSummary();
    ~SeriesSummary();

    // Forgets every block (the series was emptied).
    void reset();
    // Summarises the blocks completed since the last call and forgets those
    // that lost readings to the ring. Notices a series that was emptied and
    // refilled without a reset().
    void update(const MeasurementSeries &series);

    // As ldm::decimate() over the whole series, with the readings grouped by
    // blocks when each column holds many blocks: the points are the same
    // kind of extremes, but a block that straddles two columns counts in the
    // first. Expects update() to have seen the series as it is.
    Decimation decimate(const MeasurementSeries &series, int columns) const;
    // As ldm::decimateSpan(), with the blocks wholly inside the span read as
    // blocks when each column holds many.
    Decimation decimateSpan(const MeasurementSeries &series, int columns, qint64 fromMs, qint64 toMs) const;
    // As series.statisticsOfLast(n), from the blocks where n is large.
    Statistics statisticsOfLast(const MeasurementSeries &series, int n) const;

    int blocks() const;

private:
    // Whether the blocks fit the series as it is (else the plain scans are used).
    bool current(const MeasurementSeries &series) const;

    struct Block;
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace ldm

#endif // SERIESDECIMATION_H
