// Waiting for a lost port to come back: every RETRY_INTERVAL_MS (a timer,
// never a busy loop) the port is opened again by its path, as a fresh open
// does it (openLine(), then the DTR pulse). A path that does not exist (yet)
// is no error: the adapter is still away. Other failures are retried as well
// and each distinct reason is reported once. Opening by the path each time
// follows a device link re-pointed to another terminal. The caller sends the
// start byte and takes the address answer, as after its own opening.
// Shared by the window and ldm-ctl.
#ifndef PORTRECONNECTOR_H
#define PORTRECONNECTOR_H

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QSet>
#include <QString>
#include <QTimer>

namespace ldm {

class PortReconnector : public QObject
{
    Q_OBJECT

public:
    static constexpr int RETRY_INTERVAL_MS = 500;

    // Opens `port` again when it is back; the port object stays the caller's.
    explicit PortReconnector(QSerialPort *port, QObject *parent = nullptr);

    // Starts waiting for `path`: one attempt at once, then one per interval.
    // With `timeoutMs` >= 0, gives up that long after the start. The port
    // must be closed.
    void start(const QString &path, qint64 timeoutMs = -1);
    // Stops waiting at once; the port stays closed.
    void stop();
    bool isWaiting() const { return m_waiting; }
    // Time since start().
    qint64 waitedMs() const { return m_clock.isValid() ? m_clock.elapsed() : 0; }
    // Open attempts since start().
    int attempts() const { return m_attempts; }
    QString path() const { return m_path; }

    // The time between attempts (RETRY_INTERVAL_MS unless changed).
    void setInterval(int ms) { m_intervalMs = ms; }
    int interval() const { return m_intervalMs; }

signals:
    // An attempt failed for a reason not reported before in this wait; a
    // path that does not exist is not reported.
    void openFailed(const QString &reason);
    // The port is open again: line settings applied, DTR pulsed.
    void reconnected(qint64 waitedMs);
    // The timeout passed without the port coming back.
    void gaveUp(qint64 waitedMs);

private:
    void attempt();

    QSerialPort *m_port;
    QString m_path;
    QTimer m_retryTimer;
    QTimer m_timeoutTimer;
    QElapsedTimer m_clock;
    QSet<QString> m_reported;
    int m_attempts = 0;
    int m_intervalMs = RETRY_INTERVAL_MS;
    bool m_waiting = false;
};

// A wait as the reconnect messages give it: seconds with one decimal, "0.6".
QString waitedSecondsText(qint64 waitedMs);

} // namespace ldm

#endif // PORTRECONNECTOR_H
