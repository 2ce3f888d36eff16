/*
 * Turns wall-clock milliseconds into local time text, rebuilding the date, time and offset only
 * when the second changes. Both output calls go through prepare(), which refreshes the cached text
 * on either side of the milliseconds and returns the number to put between. Formatting changes
 * that cache, so threads sharing an instance need a lock.
 */
#include "core/timestamp.h"

#include <QDateTime>

#include <cstdlib>

namespace ldm {

TimeStamper::TimeStamper(const QString &pattern, bool withOffset) : withOffset(withOffset)
{
    const int ms = pattern.indexOf(QLatin1String("zzz"));
    withMs = ms >= 0;
    headPattern = withMs ? pattern.left(ms) : pattern;
    if (withMs)
        tailPattern = pattern.mid(ms + 3);
}

int TimeStamper::prepare(qint64 wallMs)
{
    // Rounds down, also before 1970, so that the remainder stays within 0..999: -1 gives second -1
    // and 999 ms, where plain division would give 0 and -1.
    const qint64 s = wallMs >= 0 ? wallMs / 1000 : -((-wallMs + 999) / 1000);
    if (s != second) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(s * 1000);
        head = headPattern.isEmpty() ? QString() : local.toString(headPattern);
        tail = tailPattern.isEmpty() ? QString() : local.toString(tailPattern);
        if (withOffset) {
            const int offset = local.offsetFromUtc();
            // The sign is written separately, so the division works on the magnitude: -12600 s is
            // 210 minutes, "-03:30".
            const int minutes = std::abs(offset) / 60;
            tail += QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
        }
        headUtf8 = head.toUtf8();
        tailUtf8 = tail.toUtf8();
        second = s;
    }
    return int(wallMs - s * 1000);
}

void TimeStamper::appendUtf8(QByteArray &out, qint64 wallMs)
{
    const int ms = prepare(wallMs);
    out += headUtf8;
    if (withMs) {
        out += char('0' + ms / 100);
        out += char('0' + ms / 10 % 10);
        out += char('0' + ms % 10);
    }
    out += tailUtf8;
}

QString TimeStamper::format(qint64 wallMs)
{
    const int ms = prepare(wallMs);
    QString text;
    text.reserve(head.size() + 3 + tail.size());
    text += head;
    if (withMs) {
        text += QLatin1Char(char('0' + ms / 100));
        text += QLatin1Char(char('0' + ms / 10 % 10));
        text += QLatin1Char(char('0' + ms % 10));
    }
    text += tail;
    return text;
}

IsoTimeFormatter::IsoTimeFormatter() : TimeStamper(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"), true) {}

QString isoTime(qint64 wallMs)
{
    return IsoTimeFormatter().format(wallMs);
}

} // namespace ldm
