#include "serial/portreconnector.h"

#include "serial/seriallink.h"

#include <limits>

namespace ldm {

PortReconnector::PortReconnector(QSerialPort *port, QObject *parent) : QObject(parent), m_port(port)
{
    // Started again after each failed attempt: attempts are never closer
    // together than the interval.
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_retryTimer, &QTimer::timeout, this, &PortReconnector::attempt);
    m_timeoutTimer.setSingleShot(true);
    m_timeoutTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_timeoutTimer, &QTimer::timeout, this, [this] {
        stop();
        emit gaveUp(waitedMs());
    });
}

void PortReconnector::start(const QString &path, qint64 timeoutMs)
{
    stop();
    m_path = path;
    m_reported.clear();
    m_attempts = 0;
    m_clock.start();
    m_waiting = true;
    // The first attempt from the event loop, at once.
    m_retryTimer.start(0);
    if (timeoutMs >= 0)
        m_timeoutTimer.start(int(qMin<qint64>(timeoutMs, std::numeric_limits<int>::max())));
}

void PortReconnector::stop()
{
    m_waiting = false;
    m_retryTimer.stop();
    m_timeoutTimer.stop();
}

void PortReconnector::attempt()
{
    if (!m_waiting || m_port->isOpen())
        return;
    ++m_attempts;
    if (openLine(*m_port, m_path)) {
        stop();
        pulseDtr(*m_port);
        emit reconnected(waitedMs());
        return;
    }
    m_retryTimer.start(m_intervalMs);
    // Not there (yet): the adapter is still away, or the link not made again.
    if (m_port->error() == QSerialPort::DeviceNotFoundError)
        return;
    const QString reason = openFailureText(m_path, *m_port);
    if (!m_reported.contains(reason)) {
        m_reported.insert(reason);
        emit openFailed(reason);
    }
}

QString waitedSecondsText(qint64 waitedMs)
{
    return QString::number(double(waitedMs) / 1000.0, 'f', 1);
}

} // namespace ldm
