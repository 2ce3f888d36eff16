#include "gui/framepacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

#include <utility>

FramePacer::FramePacer(QWidget *window, QScrollBar *consoleBar)
    : QObject(window), window(window), consoleBar(consoleBar)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, [this] { endFrame(false); });
    clock.start();
    window->installEventFilter(this);
    // The console's view follows its end only when it was showing the
    // end; that is decided when new lines have been laid out and the
    // scroll range grows. The view is moved once, at the end of the
    // frame, however many lines came; not if it was scrolled meanwhile.
    shownEnd = consoleBar->maximum();
    connect(consoleBar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (!followPending && this->consoleBar->value() >= shownEnd) {
            followPending = true;
            followFrom = this->consoleBar->value();
            scheduleEndOfFrame();
        }
        shownEnd = maximum;
    });
}

bool FramePacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window || event->type() != QEvent::UpdateRequest || painting)
        return false;
    if (!timer.isActive() && clock.nsecsElapsed() - frameStart >= frameNs) {
        endFrame(true); // a new frame: paint now
        return true;
    }
    repaintPending = true;
    scheduleEndOfFrame();
    return true;
}

void FramePacer::setBeforeFrame(std::function<void()> work)
{
    beforeFrame = std::move(work);
}

void FramePacer::requestFrame()
{
    repaintPending = true;
    scheduleEndOfFrame();
}

qint64 FramePacer::refreshNs() const
{
    const QScreen *screen = window->screen();
    const qreal hz = screen ? screen->refreshRate() : 0;
    return qint64(1e9 / (hz >= 10 && hz <= 500 ? hz : 60.0));
}

void FramePacer::scheduleEndOfFrame()
{
    if (timer.isActive())
        return;
    const qint64 left = frameStart + frameNs - clock.nsecsElapsed();
    timer.start(left > 0 ? int((left + 999999) / 1000000) : 0);
}

void FramePacer::endFrame(bool asked)
{
    if (beforeFrame) {
        beforeFrame();
        // What that work asked for (the console's view to follow its end)
        // is done in this frame.
        timer.stop();
    }
    frameStart = clock.nsecsElapsed();
    if (followPending) {
        followPending = false;
        if (consoleBar->value() == followFrom)
            consoleBar->setValue(consoleBar->maximum());
    }
    const bool repaint = asked || repaintPending;
    repaintPending = false;
    if (!repaint)
        return;
    painting = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window, &request);
    painting = false;
    // The next frame is due after a refresh of the screen, or later if
    // this one's work (smoothed over the last few frames) says so.
    const qint64 work = clock.nsecsElapsed() - frameStart;
    workNs = workNs < 0 ? double(work) : 0.75 * workNs + 0.25 * double(work);
    frameNs = qBound(refreshNs(), qint64(workNs / WORK_SHARE), qMax(refreshNs(), LONGEST_FRAME_NS));
}
