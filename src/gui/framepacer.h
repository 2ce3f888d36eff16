#ifndef LDM_GUI_FRAMEPACER_H
#define LDM_GUI_FRAMEPACER_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <limits>

class QScrollBar;
class QWidget;

// Keeps the window's painting to the pace of the screen. Qt repaints a
// window whenever something in it changed, once per turn of the event loop;
// while replies stream in, that is once per reply, far more often than any
// screen shows. Here a repaint asked for within a frame waits for the end of
// the frame, and everything changed meanwhile is painted in one pass. Only
// painting, the console's view moving to its end and the view's catching up
// with its document (setBeforeFrame()) wait; what every widget holds, the
// console's document included, is always up to date.
//
// A frame lasts one refresh of the screen, or longer where painting a frame
// takes so long (a slow or busy machine) that frames at the screen's rate
// would spend more than a few per cent of the time on it.
class FramePacer : public QObject
{
public:
    FramePacer(QWidget *window, QScrollBar *consoleBar);

    // Work done at the end of every frame, before it is painted (the
    // console's view catching up with the lines added to its document).
    void setBeforeFrame(std::function<void()> work);
    // Asks for the end of the current frame (at once if it is over), for
    // the work given to setBeforeFrame().
    void requestFrame();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Share of the time that painting frames may take. While replies stream
    // in at the line's rate a frame costs about a millisecond here, which
    // makes some 10 frames a second; an idle window's small repaints (a
    // click, a key) still come at the screen's pace.
    static constexpr double WORK_SHARE = 0.01;
    // Frames are never further apart than this: at least 10 a second, so
    // the window looks live on a slow machine too.
    static constexpr qint64 LONGEST_FRAME_NS = 95000000;

    qint64 refreshNs() const;
    void scheduleEndOfFrame();
    void endFrame(bool asked);

    QWidget *const window;
    QScrollBar *const consoleBar;
    int shownEnd = 0;
    int followFrom = 0;
    bool followPending = false;
    std::function<void()> beforeFrame;
    QTimer timer;
    QElapsedTimer clock;
    qint64 frameStart = std::numeric_limits<qint64>::min() / 2;
    qint64 frameNs = 0;
    double workNs = -1;
    bool repaintPending = false;
    bool painting = false;
};

#endif // LDM_GUI_FRAMEPACER_H
