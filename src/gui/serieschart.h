// The strip chart of the measurement window: distance over time on the left
// axis, signal quality on a second axis at the right, status replies marked
// along the bottom, tolerance limits as a band, reconnects as marks along
// the top. Painted with QPainter over the axes and legend PlotWidget keeps
// in a pixmap: a redraw for new readings draws the decimated lines and marks
// only (a few thousand points at most, whatever the length of the series).
#ifndef SERIESCHART_H
#define SERIESCHART_H

#include "gui/plotwidget.h"

#include <QPointF>

#include <memory>
#include <vector>

namespace ldm {
struct Decimation;
struct ToleranceLimits;
}

class SeriesChart : public PlotWidget
{
    Q_OBJECT

public:
    explicit SeriesChart(QWidget *parent = nullptr);
    ~SeriesChart() override;

    // Width of the plot area in pixels: the number of columns worth drawing.
    int plotColumns() const;
    // Shows decimated readings (see ldm::decimate); an empty decimation
    // clears the chart.
    void setData(const ldm::Decimation &data);
    // Tolerance limits: drawn as a band, and the readings outside them as
    // marks of their own colour, from the next setData() on.
    void setLimits(const ldm::ToleranceLimits &limits);
    // Where the series went on after a lost connection (elapsed ms, in time
    // order), from the next setData() on: the lines are not joined across
    // them, and each is marked along the top edge.
    void setBreaks(const std::vector<qint64> &elapsedMs);
    // Pieces the distance line is drawn in: one more than the breaks shown,
    // up to MAX_SEGMENTS (later breaks are marked but joined up).
    static constexpr int MAX_SEGMENTS = 64;

    // What is drawn, for tests: points of the distance, quality and status
    // series, and the visible range of the time and distance axes.
    int distancePoints() const;
    int qualityPoints() const;
    int statusPoints() const;
    // Marks of readings outside the limits, and the band's lower and upper
    // edge (none without limits; an open side reaches the axis' end).
    int outsidePoints() const;
    int distanceSegments() const;
    int breakMarks() const;
    bool bandShown() const;
    QPointF bandRange() const;
    QPointF timeRange() const;
    QPointF distanceRange() const;

signals:
    // The plot area changed its width: the owner should decimate again.
    void plotWidthChanged();

protected:
    void paintData(QPainter &painter) override;
    void plotResized() override;

private:
    void restyle();

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // SERIESCHART_H
