// Time stamps made once a second: the ISO 8601 times of the CSV, the debug
// log's and the console's stamps, each fed a stream of times in one zone
// (across seconds, a change of the offset and back to an earlier second)
// and compared with the texts written out here.
#include "core/timestamp.h"

#include <QtTest>

#include <ctime>

using namespace ldm;

namespace {

// Sets TZ for as long as it lives.
class TimeZoneGuard
{
public:
    // Both members are read before the body overwrites TZ. hadZone is kept apart from the value
    // because qgetenv() gives an empty array for an unset variable and for an empty one alike.
    explicit TimeZoneGuard(const QByteArray &zone) : hadZone(qEnvironmentVariableIsSet("TZ")), previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~TimeZoneGuard()
    {
        // A TZ that was unset has to be removed again, since an empty TZ is still a setting.
        // tzset() then makes the C library read the restored state.
        if (hadZone)
            qputenv("TZ", previous);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    bool hadZone;
    QByteArray previous;
};

} // namespace

class TestTimeStamp : public QObject
{
    Q_OBJECT

private slots:
    void stamps_data();
    void stamps();
};

void TestTimeStamp::stamps_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("pattern"); // empty: IsoTimeFormatter
    QTest::addColumn<QVector<qint64>>("times");
    QTest::addColumn<QStringList>("expected");

    // Left empty on purpose: stamps() takes an empty pattern as the sign to use IsoTimeFormatter.
    const QString iso;
    const QString log = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    const QString console = QStringLiteral("[HH:mm:ss]");
    // Times before the epoch must round down, not towards zero: -1001 ms is second -2 plus 999 ms,
    // so 23:59:58.999. The last -1 goes back to an earlier second after 1500.
    QTest::newRow("ISO, UTC, around the epoch")
        << QByteArray("UTC") << iso << QVector<qint64>{-1001, -1, 0, 999, 1000, 1500, -1}
        << QStringList{"1969-12-31T23:59:58.999+00:00", "1969-12-31T23:59:59.999+00:00",
                       "1970-01-01T00:00:00.000+00:00", "1970-01-01T00:00:00.999+00:00",
                       "1970-01-01T00:00:01.000+00:00", "1970-01-01T00:00:01.500+00:00",
                       "1969-12-31T23:59:59.999+00:00"};
    QTest::newRow("ISO, Berlin, summer time begins")
        << QByteArray("Europe/Berlin") << iso << QVector<qint64>{1774745999042, 1774745999999, 1774746000000, 1774745999999}
        << QStringList{"2026-03-29T01:59:59.042+01:00", "2026-03-29T01:59:59.999+01:00",
                       "2026-03-29T03:00:00.000+02:00", "2026-03-29T01:59:59.999+01:00"};
    // The clock falls from 01:59:59.999 back to 01:00:00.000 while time moves on by one
    // millisecond; only the offset, -02:30 and then -03:30, tells the two hours apart.
    QTest::newRow("ISO, St. John's, summer time ends, half hours")
        << QByteArray("America/St_Johns") << iso << QVector<qint64>{1793507399999, 1793507400000, 1793507400007}
        << QStringList{"2026-11-01T01:59:59.999-02:30", "2026-11-01T01:00:00.000-03:30",
                       "2026-11-01T01:00:00.007-03:30"};
    QTest::newRow("ISO, Kolkata, ahead by a half hour")
        << QByteArray("Asia/Kolkata") << iso << QVector<qint64>{-1, 0}
        << QStringList{"1970-01-01T05:29:59.999+05:30", "1970-01-01T05:30:00.000+05:30"};
    QTest::newRow("log line, Berlin")
        << QByteArray("Europe/Berlin") << log << QVector<qint64>{1774745999999, 1774746000005, 1774746001234}
        << QStringList{"2026-03-29 01:59:59.999", "2026-03-29 03:00:00.005", "2026-03-29 03:00:01.234"};
    QTest::newRow("console, no milliseconds")
        << QByteArray("UTC") << console << QVector<qint64>{0, 999, 1000, 61999, 500}
        << QStringList{"[00:00:00]", "[00:00:00]", "[00:00:01]", "[00:01:01]", "[00:00:00]"};
    QTest::newRow("console, Kolkata")
        << QByteArray("Asia/Kolkata") << console << QVector<qint64>{0, 3600000}
        << QStringList{"[05:30:00]", "[06:30:00]"};
}

// Feeds the row's times in order to one stamper, so whatever it keeps from one second must give
// way at the next, at a new offset and when time goes back.
void TestTimeStamp::stamps()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, pattern);
    QFETCH(QVector<qint64>, times);
    QFETCH(QStringList, expected);

    // Comes before the formatters, so they are built with the row's zone in force and destroyed
    // before the old one returns.
    TimeZoneGuard guard(zone);
    IsoTimeFormatter iso;
    TimeStamper other(pattern);
    TimeStamper &stamper = pattern.isEmpty() ? static_cast<TimeStamper &>(iso) : other;
    QStringList got;
    QByteArray utf8;
    for (qint64 t : times) {
        got.append(stamper.format(t));
        stamper.appendUtf8(utf8, t);
        utf8 += '\n';
    }
    QCOMPARE(got, expected);
    QCOMPARE(QString::fromUtf8(utf8), expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    if (pattern.isEmpty()) {
        // isoTime() takes no stamper, so each time must give the same text without the stream
        // before it.
        for (int i = 0; i < times.size(); ++i)
            QCOMPARE(isoTime(times[i]), expected[i]);
    }
}

QTEST_GUILESS_MAIN(TestTimeStamp)
#include "tst_timestamp.moc"
