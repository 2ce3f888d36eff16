// The arithmetic of a chart view that zooms and pans over a series: an
// axis' shown span zoomed about a point, moved, or set from a box drawn with
// the mouse, always within the span the data allows; the 1-2-5 step of its
// ticks; and which reading lies nearest a point of the plot, found by time
// in the series (readings in arrival order) without a pass over all of it.
// Qt Core only; the strip chart (gui/serieschart) does the pixels.
#ifndef LDM_CORE_CHARTVIEW_H
#define LDM_CORE_CHARTVIEW_H

#include "core/measurementseries.h"

namespace ldm {

// The shown part [lo, hi] of an axis.
struct AxisSpan {
    double lo = 0.0;
    double hi = 1.0;

    double size() const { return hi - lo; }
    bool covers(const AxisSpan &other) const { return lo <= other.lo && hi >= other.hi; }
    bool operator==(const AxisSpan &other) const { return lo == other.lo && hi == other.hi; }
    bool operator!=(const AxisSpan &other) const { return !(*this == other); }
};

// `view` zoomed by `factor` (below 1 in, above 1 out) about the value `at`,
// which stays where it is on the axis. The result is at least `minSize`
// wide and at most as wide as `limits`, and is moved back within them when
// it would reach past one of their ends.
AxisSpan zoomedAbout(const AxisSpan &view, double at, double factor, const AxisSpan &limits, double minSize);
// `view` moved by `delta`, no further than `limits` reach: a view that lies
// past an end already (the data changed under it) goes no further out there.
AxisSpan panned(const AxisSpan &view, double delta, const AxisSpan &limits);
// The span between the two ends of a box drawn in either direction, cut to
// `limits`, and widened about its middle to `minSize` when it is narrower.
AxisSpan boxed(double from, double to, const AxisSpan &limits, double minSize);
// The step of an axis' ticks over `span`: the 1-2-5 step (niceStep()) that
// gives about four to ten ticks.
double tickStep(double span);

// Index of the first kept reading at or after `ms`, and of the first after
// it (series.size() when there is none).
int firstReadingAt(const MeasurementSeries &series, qint64 ms);
int firstReadingAfter(const MeasurementSeries &series, qint64 ms);

// A plot's scale for nearestReading(): milliseconds and axis units per
// pixel, and where a status reply (which has no distance) is drawn.
struct PlotScale {
    double msPerPixel = 1.0;
    double valuePerPixel = 1.0;
    double statusValue = 0.0;
};
// The kept reading from `fromMs` to `toMs` nearest the plot's point
// (atMs, atValue), by distance in pixels, among those within `reachPixels`
// of it in time; when none is, the one nearest in time. -1 when the span
// holds no reading. At most MAX_NEAREST_SCAN readings are compared: a
// denser stretch is looked at every k-th reading.
constexpr int MAX_NEAREST_SCAN = 65536;
int nearestReading(const MeasurementSeries &series, qint64 fromMs, qint64 toMs, double atMs, double atValue,
                   const PlotScale &scale, double reachPixels);

} // namespace ldm

#endif // LDM_CORE_CHARTVIEW_H
