/*
 * Draws the fixed surroundings of a chart (axes, grid, tick labels, titles, legend) around a plot
 * area, and leaves the data inside it to paintData(). Setters, resizes and changes of font,
 * palette or style only mark the layout as due; layout() works later, when a paint, plotRect() or
 * legendPlaces() asks for it. It places legend and plot area and marks the static part as due,
 * which paintEvent() then has drawStatic() draw into a pixmap. A repaint with nothing due copies
 * that pixmap and draws only the data. This cached state changes inside const methods.
 */
#include "gui/plotwidget.h"

#include "gui/textshaping.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr int MARGIN = 6;      // around everything
constexpr int TICK = 4;        // length of a tick outside the plot area
constexpr int GAP = 4;         // between a label and what it labels
constexpr int MARK_WIDTH = 18; // of a legend entry's mark
constexpr int ENTRY_GAP = 16;  // between legend entries in a row
// The left and right label columns grow in steps of this many pixels, so
// that a range that changes its labels by a digit's width does not change
// the plot's width (and so the decimation) at each redraw.
constexpr int LABEL_QUANTUM = 12;

const QColor GRID_COLOR(0xe4, 0xe4, 0xe4);
const QColor FRAME_COLOR(0x90, 0x90, 0x90);
const QColor TEXT_COLOR(0x30, 0x30, 0x30);

} // namespace

PlotWidget::PlotWidget(QWidget *parent) : QWidget(parent)
{
    // Everything is painted here, the background included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 200);
    // The axis titles and the legend are translated texts and keep the
    // widget's font, shaped as a script may need; the tick labels, figures
    // only, are drawn without shaping (drawStatic()).
}

PlotWidget::~PlotWidget() = default;

// A cosmetic pen keeps its width whatever transformation the painter has.
QPen PlotWidget::cosmeticPen(const QColor &color, Qt::PenStyle style, int width)
{
    QPen pen(color);
    pen.setWidth(width);
    pen.setCosmetic(true);
    pen.setStyle(style);
    return pen;
}

void PlotWidget::setAxis(AxisId id, double lo, double hi, double step)
{
    // Setting the same range again costs nothing, so the cached pixmap stays in use. The
    // comparison is exact: any difference, however small, brings a new layout.
    Axis &a = axes[id];
    if (a.lo == lo && a.hi == hi && a.step == step)
        return;
    a.lo = lo;
    a.hi = hi;
    a.step = step;
    layoutDue = true;
    update();
}

void PlotWidget::setAxisLook(AxisId id, const QString &title, const QColor &color, bool grid)
{
    Axis &a = axes[id];
    a.title = title;
    a.color = color;
    a.grid = grid;
    layoutDue = true;
    update();
}

void PlotWidget::setAxisShown(AxisId id, bool shown)
{
    if (axes[id].shown == shown)
        return;
    axes[id].shown = shown;
    layoutDue = true;
    update();
}

double PlotWidget::axisLow(AxisId id) const { return axes[id].lo; }
double PlotWidget::axisHigh(AxisId id) const { return axes[id].hi; }

void PlotWidget::setLegend(const QVector<LegendEntry> &entries)
{
    bool same = entries.size() == legend.size();
    for (int i = 0; same && i < entries.size(); ++i)
        same = entries[i].text == legend[i].text && entries[i].mark == legend[i].mark;
    if (same)
        return;
    legend = entries;
    layoutDue = true;
    update();
}

QRect PlotWidget::plotRect() const
{
    // The area is only current after a layout; asking here also brings on a pending one, and with
    // it possibly plotResized().
    layout();
    return plot;
}

// Maps lo to the left edge and hi to left + width, one pixel past QRect::right(). With left 50,
// width 200 and a range of 0 to 10, 2.5 gives 100 and 10 gives 250. Needs hi to differ from lo,
// and uses the plot area as last laid out: it does not call layout() itself.
double PlotWidget::xPixel(double x) const
{
    const Axis &a = axes[XAxis];
    return plot.left() + (x - a.lo) / (a.hi - a.lo) * plot.width();
}

// Pixels count downwards, so lo lies at the bottom. With top 10, height 100 and a range of 0 to
// 50, 0 gives 110, 20 gives 70 and 50 gives 10.
double PlotWidget::yPixel(AxisId id, double y) const
{
    const Axis &a = axes[id];
    return plot.top() + plot.height() - (y - a.lo) / (a.hi - a.lo) * plot.height();
}

// Inverse of xPixel(): in its example, pixel 100 gives 2.5 again. qMax() avoids a division by zero
// while the plot area is still empty; pixels outside the area give values outside the range.
double PlotWidget::xValue(double px) const
{
    const Axis &a = axes[XAxis];
    return a.lo + (px - plot.left()) / qMax(1, plot.width()) * (a.hi - a.lo);
}

double PlotWidget::yValue(AxisId id, double py) const
{
    const Axis &a = axes[id];
    return a.lo + (plot.top() + plot.height() - py) / qMax(1, plot.height()) * (a.hi - a.lo);
}

QVector<double> PlotWidget::ticksOf(const Axis &a) const
{
    QVector<double> ticks;
    // Written as negated comparisons so that NaN is refused too. An axis of more than 1000 steps
    // gets no ticks, which bounds the loop below.
    if (!(a.step > 0.0) || !(a.hi > a.lo) || (a.hi - a.lo) / a.step > 1000.0)
        return ticks;
    // The small allowance keeps a tick lying on lo itself. For lo -0.3 and step 0.1 the quotient
    // is -2.9999999999999996, which ceil() alone would take to -2, losing the tick at -0.3.
    const double first = std::ceil(a.lo / a.step - 1e-9);
    for (double k = first;; ++k) {
        // Multiplied afresh from k, so that rounding errors do not add up from tick to tick. The
        // allowance in the next test keeps a tick on hi: 3 * 0.1 comes out just above 0.3.
        double v = k * a.step;
        if (v > a.hi + a.step * 1e-9)
            break;
        // A range from 0 already meets this: ceil(-1e-9) is a negative zero.
        if (std::fabs(v) < a.step * 1e-9)
            v = 0.0; // no "-0"
        ticks.append(v);
    }
    return ticks;
}

// One label for each tick of ticksOf(), in the same order; drawStatic() relies on that when it
// indexes both lists alike. A step of 0.5 gives one decimal, 0.02 gives two, 5 gives none.
QStringList PlotWidget::labelsOf(const Axis &a) const
{
    // As many decimals as the step needs: labels of distinct ticks differ.
    const int decimals = a.step >= 1.0 ? 0 : int(std::ceil(-std::log10(a.step) - 1e-9));
    QStringList labels;
    for (double v : ticksOf(a))
        labels.append(QString::number(v, 'f', decimals));
    return labels;
}

QStringList PlotWidget::tickLabels(AxisId id) const
{
    return axes[id].shown ? labelsOf(axes[id]) : QStringList();
}

QVector<PlotWidget::LegendPlace> PlotWidget::legendPlaces() const
{
    layout();
    return legendAt;
}

void PlotWidget::layout() const
{
    if (!layoutDue)
        return;
    // Cleared before the work, so that plotResized() below can ask for plotRect() without starting
    // the layout again. If a setter is called from there, the flag is set anew and the next
    // layout() takes it up.
    layoutDue = false;
    staticDue = true;
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    const int w = width(), h = height();

    // The legend: entries in rows as wide as the widget, from the bottom up.
    legendAt.clear();
    QVector<QVector<int>> rows(1);
    int rowWidth = 0;
    const int room = w - 2 * MARGIN;
    QVector<int> widths;
    for (int i = 0; i < legend.size(); ++i) {
        const int entry = MARK_WIDTH + GAP + fm.horizontalAdvance(legend[i].text);
        widths.append(entry);
        // An entry wider than the room still gets a row, since an empty row never wraps. In a
        // widget 320 wide the room is 308: of three entries of 100, two take 216, and the third
        // would make 332, so it starts a new row.
        if (!rows.last().isEmpty() && rowWidth + ENTRY_GAP + entry > room) {
            rows.append(QVector<int>());
            rowWidth = 0;
        }
        rowWidth += (rows.last().isEmpty() ? 0 : ENTRY_GAP) + entry;
        rows.last().append(i);
    }
    // `rows` holds one empty row from the start, so its size alone would reserve space for a
    // legend without entries.
    const int legendRows = legend.isEmpty() ? 0 : rows.size();
    const int legendHeight = legendRows ? legendRows * line + GAP : 0;
    for (int r = 0; r < legendRows; ++r) {
        int total = 0;
        for (int i : rows[r])
            total += widths[i] + (total ? ENTRY_GAP : 0);
        // A row wider than the widget starts at the margin and runs out on the right only.
        int x = qMax(MARGIN, (w - total) / 2);
        const int y = h - MARGIN - (legendRows - r) * line;
        for (int i : rows[r]) {
            // Rows are filled in legend order, so legendAt[i] belongs to legend[i]; drawStatic()
            // depends on it.
            legendAt.append({legend[i].text, QRect(x, y, widths[i], line)});
            x += widths[i] + ENTRY_GAP;
        }
    }

    const auto labelColumn = [&](AxisId id) {
        if (!axes[id].shown)
            return 0;
        int widest = 0;
        for (const QString &label : labelsOf(axes[id]))
            widest = qMax(widest, fm.horizontalAdvance(label));
        // Rounds up to whole steps: 24 stays 24, 25 becomes 36.
        widest = (widest + LABEL_QUANTUM - 1) / LABEL_QUANTUM * LABEL_QUANTUM;
        return (axes[id].title.isEmpty() ? 0 : line + GAP) + widest + GAP + TICK;
    };
    const int left = MARGIN + labelColumn(LeftAxis);
    // Without a right axis some room stays, for an x label centred under a tick at the right edge
    // reaches beyond the plot.
    const int right = MARGIN + (axes[RightAxis].shown ? labelColumn(RightAxis) : fm.horizontalAdvance(QLatin1Char('0')) * 2);
    // Half a line above the plot holds the upper half of a label whose tick is at the top edge.
    const int top = MARGIN + line / 2;
    const int bottom = MARGIN + legendHeight + TICK + GAP + line + (axes[XAxis].title.isEmpty() ? 0 : line + GAP);
    const QRect area(left, top, qMax(1, w - left - right), qMax(1, h - top - bottom));
    // Only a change of size is reported; an area that merely moved is just stored. `plot` is set
    // before the call, so plotResized() sees the new area.
    if (area.size() != plot.size()) {
        plot = area;
        const_cast<PlotWidget *>(this)->plotResized();
    } else {
        plot = area;
    }
}

void PlotWidget::drawStatic() const
{
    staticDue = false;
    const qreal dpr = devicePixelRatioF();
    // The pixmap is sized in device pixels (400 x 300 at a ratio of 1.5 makes 600 x 450), while
    // its ratio lets the painter go on in widget coordinates.
    if (staticPart.size() != size() * dpr || staticPart.devicePixelRatio() != dpr) {
        staticPart = QPixmap(size() * dpr);
        staticPart.setDevicePixelRatio(dpr);
    }
    staticPart.fill(palette().color(QPalette::Window));
    QPainter p(&staticPart);
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    p.setFont(font());
    const QFont figures = withoutShaping(font());
    p.fillRect(plot, Qt::white);

    // Grid lines and ticks of the x axis and the left axis.
    const Axis &x = axes[XAxis];
    p.setPen(cosmeticPen(GRID_COLOR));
    const QVector<double> xTicks = ticksOf(x);
    for (double v : xTicks) {
        const int px = int(std::lround(xPixel(v)));
        if (x.grid)
            p.drawLine(px, plot.top(), px, plot.bottom());
    }
    for (AxisId id : {LeftAxis, RightAxis}) {
        if (!axes[id].shown || !axes[id].grid)
            continue;
        for (double v : ticksOf(axes[id])) {
            const int py = int(std::lround(yPixel(id, v)));
            p.drawLine(plot.left(), py, plot.right(), py);
        }
    }
    // The frame comes after the grid, so it covers the ends of the grid lines. drawRect() reaches
    // one pixel beyond the given size, hence the shrunken rectangle.
    p.setPen(cosmeticPen(FRAME_COLOR));
    p.drawRect(plot.adjusted(0, 0, -1, -1));

    // Labels of the x axis, centred under their ticks, and its title.
    const QStringList xLabels = labelsOf(x);
    p.setFont(figures);
    for (int i = 0; i < xTicks.size(); ++i) {
        const int px = int(std::lround(xPixel(xTicks[i])));
        p.setPen(cosmeticPen(x.color));
        p.drawLine(px, plot.bottom() + 1, px, plot.bottom() + TICK);
        const int lw = fm.horizontalAdvance(xLabels[i]);
        p.drawText(QRect(px - lw / 2 - 1, plot.bottom() + TICK + GAP / 2, lw + 2, line), Qt::AlignCenter, xLabels[i]);
    }
    p.setFont(font());
    if (!x.title.isEmpty()) {
        p.setPen(x.color);
        // A title longer than its axis (the smallest sizes) is shortened.
        p.drawText(QRect(plot.left(), plot.bottom() + TICK + GAP + line, plot.width(), line), Qt::AlignCenter,
                   fm.elidedText(x.title, Qt::ElideRight, plot.width()));
    }

    // Labels of the y axes, right of the left one and left of the right one,
    // and their titles turned along them.
    for (AxisId id : {LeftAxis, RightAxis}) {
        const Axis &a = axes[id];
        if (!a.shown)
            continue;
        const bool leftSide = id == LeftAxis;
        const QVector<double> ticks = ticksOf(a);
        const QStringList labels = labelsOf(a);
        p.setPen(cosmeticPen(a.color));
        const int edge = leftSide ? plot.left() : plot.right();
        p.setFont(figures);
        for (int i = 0; i < ticks.size(); ++i) {
            const int py = int(std::lround(yPixel(id, ticks[i])));
            p.drawLine(leftSide ? edge - TICK : edge + 1, py, leftSide ? edge - 1 : edge + TICK, py);
            // Either box leaves GAP between the tick and its label, and is centred on the tick's
            // height.
            const QRect box = leftSide ? QRect(MARGIN, py - line / 2, edge - TICK - GAP - MARGIN, line)
                                       : QRect(edge + TICK + GAP, py - line / 2, width() - edge - TICK - GAP, line);
            p.drawText(box, (leftSide ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, labels[i]);
        }
        p.setFont(font());
        if (!a.title.isEmpty()) {
            p.save();
            const int along = leftSide ? MARGIN : width() - MARGIN - line;
            // After turning by -90 degrees the text's height grows to the right, after 90 to the
            // left; the right title therefore starts one line further right. Its width then runs
            // along the axis, which is why the box is plot.height() wide.
            p.translate(along + (leftSide ? 0 : line), plot.center().y());
            p.rotate(leftSide ? -90 : 90);
            p.drawText(QRect(-plot.height() / 2, 0, plot.height(), line), Qt::AlignCenter,
                       fm.elidedText(a.title, Qt::ElideRight, plot.height()));
            p.restore();
        }
    }

    // The legend.
    for (int i = 0; i < legendAt.size(); ++i) {
        const LegendEntry &e = legend[i];
        const QRect r = legendAt[i].rect;
        const QRect mark(r.left(), r.top() + line / 2 - 5, MARK_WIDTH, 10);
        const QPoint c = mark.center();
        switch (e.mark) {
        case Mark::Line:
            p.setPen(e.pen);
            p.drawLine(mark.left(), c.y(), mark.right(), c.y());
            break;
        case Mark::Area:
            p.setPen(e.pen);
            p.setBrush(e.brush);
            p.drawRect(mark.adjusted(0, 0, -1, -1));
            break;
        case Mark::Square:
            p.setPen(Qt::NoPen);
            p.setBrush(e.brush);
            p.drawRect(QRect(c.x() - 3, c.y() - 3, 7, 7));
            break;
        case Mark::Circle:
            p.setPen(Qt::NoPen);
            p.setBrush(e.brush);
            p.setRenderHint(QPainter::Antialiasing, true);
            // The half pixel moves the centre from the pixel's corner to its middle, so the
            // smoothed circle is even on all sides.
            p.drawEllipse(QPointF(c) + QPointF(0.5, 0.5), 3.5, 3.5);
            p.setRenderHint(QPainter::Antialiasing, false);
            break;
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(TEXT_COLOR);
        p.drawText(QRect(r.left() + MARK_WIDTH + GAP, r.top(), r.width() - MARK_WIDTH - GAP, line),
                   Qt::AlignLeft | Qt::AlignVCenter, e.text);
    }
}

void PlotWidget::paintEvent(QPaintEvent *)
{
    // Must come before the test of staticDue, which layout() may set.
    layout();
    if (staticDue)
        drawStatic();
    QPainter p(this);
    p.drawPixmap(0, 0, staticPart);
    // Keeps the data off the one-pixel frame, which is part of the pixmap and not drawn again.
    p.setClipRect(plot.adjusted(1, 1, -1, -1));
    paintData(p);
}

void PlotWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Several resizes before a paint cost one layout, unless plotRect() or legendPlaces() is asked
    // in between.
    layoutDue = true;
}

void PlotWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Fonts and styles can change the text sizes. A palette changes only the background, but goes
    // the same way, because layout() is what marks the pixmap for redrawing.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::StyleChange)
        layoutDue = true;
}
