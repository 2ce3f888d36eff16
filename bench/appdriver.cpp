// Preloaded (LD_PRELOAD) into the tool's own, unchanged ldm-bench binary by
// `bench_app`, to do what a user would at the start of a measurement: once
// the main window is shown, choose the port given on the command line, press
// Open, wait for the module's address and, when asked, open View ->
// Measurement series on the chart or the histogram tab. Then it prints
// "ready" on standard output and stays out of the way: what is measured
// afterwards is the tool alone. On a line "count" on standard input it
// prints the paints so far of ledDistance (the main window's frames) and of
// the measurement window's plot, "paints FRAMES PLOT".
//
//   LDM_DRIVE_PORT         the device to open (also given to --port)
//   LDM_DRIVE_MEASUREMENT  1: open the measurement window
//   LDM_DRIVE_TAB          chart (default) or histogram
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

// Counts the paint events of a widget and of everything inside it.
class PaintCounter : public QObject
{
public:
    using QObject::QObject;
    quint64 paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void countPaints(QWidget *widget, PaintCounter *counter)
{
    widget->installEventFilter(counter);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->installEventFilter(counter);
}

class Driver : public QObject
{
public:
    explicit Driver(QObject *parent) : QObject(parent) {}

    void start(QWidget *window)
    {
        main = window;
        const QString port = qEnvironmentVariable("LDM_DRIVE_PORT");
        auto ports = main->findChild<QComboBox *>(QStringLiteral("cboComPort"));
        auto open = main->findChild<QAbstractButton *>(QStringLiteral("btnOpen"));
        if (!ports || !open || ports->findText(port) < 0)
            return fail("no port combo, Open button or port " + port);
        ports->setCurrentIndex(ports->findText(port));
        open->click();
        // The address answer comes through the event loop.
        auto poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            auto address = main->findChild<QLineEdit *>(QStringLiteral("ledAddressHex"));
            if (!address || address->text().isEmpty())
                return;
            poll->stop();
            poll->deleteLater();
            opened();
        });
        poll->start(20);
    }

private:
    void fail(const QString &why)
    {
        std::printf("driver failed: %s\n", qPrintable(why));
        std::fflush(stdout);
        QCoreApplication::exit(3);
    }

    void opened()
    {
        countPaints(main->findChild<QWidget *>(QStringLiteral("ledDistance")), &frames);
        if (qEnvironmentVariable("LDM_DRIVE_MEASUREMENT") == QLatin1String("1")) {
            auto action = main->findChild<QAction *>(QStringLiteral("actionMeasurementSeries"));
            if (!action)
                return fail(QStringLiteral("no View > Measurement series"));
            action->trigger();
            QWidget *window = main->findChild<QWidget *>(QStringLiteral("MeasurementWindow"));
            auto tabs = window ? window->findChild<QTabWidget *>(QStringLiteral("tabsPlot")) : nullptr;
            if (!tabs)
                return fail(QStringLiteral("no measurement window"));
            const bool histogram = qEnvironmentVariable("LDM_DRIVE_TAB") == QLatin1String("histogram");
            tabs->setCurrentIndex(histogram ? 1 : 0);
            countPaints(window->findChild<QWidget *>(histogram ? QStringLiteral("histogramChart")
                                                               : QStringLiteral("seriesChart")),
                        &plot);
        }
        auto input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(input, &QSocketNotifier::activated, this, [this, input] {
            char buf[64];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                input->setEnabled(false);
                return;
            }
            std::printf("paints %llu %llu\n", frames.paints, plot.paints);
            std::fflush(stdout);
        });
        std::printf("ready\n");
        std::fflush(stdout);
    }

    QWidget *main = nullptr;
    PaintCounter frames;
    PaintCounter plot;
};

// Waits for the main window's first show.
class ShowWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("MainWindow")
            && watched->isWidgetType()) {
            qApp->removeEventFilter(this);
            auto window = static_cast<QWidget *>(watched);
            auto driver = new Driver(qApp);
            QTimer::singleShot(200, driver, [driver, window] { driver->start(window); });
        }
        return false;
    }
};

void installDriver()
{
    if (auto app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->installEventFilter(new ShowWatch(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installDriver)
