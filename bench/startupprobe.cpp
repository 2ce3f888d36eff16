// Linked into a window program to time its start-up: reports, on standard
// output, the milliseconds from LDM_STARTUP_T0_NS (CLOCK_MONOTONIC in ns,
// taken by the launcher just before it started the process) to the moment
// the first top-level window has been painted and handed to the screen, then
// ends the program. The program's own main() is left as it is: the probe
// hooks itself in when the application object is constructed.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

qint64 monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class FirstPaintProbe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!seen && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isWindow()) {
            seen = true;
            // The paint and the flush to the screen finish before the event
            // loop gets to this zero timer.
            QTimer::singleShot(0, this, [] {
                const qint64 now = monotonicNs();
                const char *t0 = std::getenv("LDM_STARTUP_T0_NS");
                const double ms = t0 ? double(now - std::strtoll(t0, nullptr, 10)) / 1e6 : -1.0;
                std::printf("shown_ms %.3f\n", ms);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    bool seen = false;
};

void installProbe()
{
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new FirstPaintProbe(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
