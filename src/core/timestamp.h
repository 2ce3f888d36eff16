// Time stamps for a stream of times, most of them in the same second as the
// one before: the local date and time around the milliseconds (and the
// offset from UTC) are worked out once per second, each costing a look at the
// time zone, and the milliseconds put in. The CSV's time column, the debug
// log's lines and the console's lines are stamped here. Qt Core only.
#ifndef LDM_CORE_TIMESTAMP_H
#define LDM_CORE_TIMESTAMP_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <limits>

namespace ldm {

class TimeStamper
{
public:
    // `pattern`: a QDateTime format of the local time, in which "zzz" (once,
    // outside quotes, or not at all) stands for the milliseconds. With
    // `withOffset`, the offset from UTC follows, as in "+01:00".
    explicit TimeStamper(const QString &pattern, bool withOffset = false);

    QString format(qint64 wallMs);
    // The same text appended to `out` as UTF-8, without a QString per call.
    void appendUtf8(QByteArray &out, qint64 wallMs);

private:
    // Works out the texts around the milliseconds for the second of `wallMs`;
    // returns the milliseconds.
    int prepare(qint64 wallMs);

    QString headPattern; // the pattern before "zzz", or all of it
    QString tailPattern; // after "zzz"
    bool withMs = false;
    bool withOffset = false;
    qint64 second = std::numeric_limits<qint64>::min();
    QString head;
    QString tail;
    QByteArray headUtf8;
    QByteArray tailUtf8;
};

// ISO 8601 local time with milliseconds and offset, e.g.
// 2026-12-16T09:05:03.042+01:00, for a stream of times.
class IsoTimeFormatter : public TimeStamper
{
public:
    IsoTimeFormatter();
};

// The same for one time.
QString isoTime(qint64 wallMs);

} // namespace ldm

#endif // LDM_CORE_TIMESTAMP_H
