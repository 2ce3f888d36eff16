// The simulated module's end of the wire: the master side of a
// pseudo-terminal pair whose slave path clients open as the module's serial
// port. Non-blocking reads and writes, socket notifiers for both, and the
// check whether the client has read everything. Qt Core and POSIX only.
#ifndef LDM_SIM_PTYENDPOINT_H
#define LDM_SIM_PTYENDPOINT_H

#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

class PtyEndpoint : public QObject
{
    Q_OBJECT

public:
    explicit PtyEndpoint(QObject *parent = nullptr);
    ~PtyEndpoint() override;

    // Creates the pair (the slave raw, 19200 8N1 for show) and keeps a
    // descriptor of the slave open as well, so that clients may come and go
    // and the master stays readable. On failure `error` receives what failed
    // and whatever was made is closed again.
    bool open(QString *error = nullptr);
    bool isOpen() const { return m_masterFd >= 0; }
    // The slave's path, from open() until forgetPath().
    QString slavePath() const { return m_slavePath; }
    void forgetPath() { m_slavePath.clear(); }
    // Closes both sides and stops the notifiers; the path is kept.
    void close();

    // Reads what the client wrote: the count of bytes, 0 when nothing is
    // there now, -1 when nobody is on the slave side (reading then pauses
    // for a moment, rather than spinning on a notifier that keeps firing).
    qsizetype read(char *buffer, qsizetype size);
    // Writes what the terminal takes now: the count of bytes (0 when it is
    // full), -1 when the terminal is gone.
    qsizetype write(const char *data, qsizetype n);
    // Emits writable() once the terminal takes bytes again.
    void notifyWhenWritable();
    // Whether bytes written to the master are still waiting for the client.
    bool clientHasUnread() const;

signals:
    void readable();
    void writable();

private:
    int m_masterFd = -1;
    int m_slaveFd = -1;
    QString m_slavePath;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer m_readRetryTimer;
};

#endif // LDM_SIM_PTYENDPOINT_H
