// ldm-ctl stats as a process, on files written here: its figures against
// ones worked out here from the same distances (two passes, long double), in
// text and JSON; the limits' verdict and exit status 6; --last; a file cut
// short by a crash read with a note; a bad file named with its first bad line;
// a file of several recordings read as one series, the time between them left
// out of readings_per_s.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <vector>

class TestCtlStats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void figuresOfAFile_data();
    void figuresOfAFile();
    void badFiles_data();
    void badFiles();
    void severalRecordings();

private:
    QString write(const QString &name, const QByteArray &bytes);
    QTemporaryDir dir;
};

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

Run ctl(const QStringList &args)
{
    QProcess process;
    process.start(qEnvironmentVariable("LDM_CTL_BIN"), args);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A row of the export's format; `mm` < 0 below -1000000: a status reply.
QByteArray row(int i, qint64 mm, bool status = false)
{
    const QByteArray elapsed = QByteArray::number(i / 100) + '.' + QByteArray::number(i % 100 * 10).rightJustified(3, '0');
    const QByteArray time = "2026-12-16T09:05:" + QByteArray::number(10 + i / 100) + '.'
        + QByteArray::number(i % 100 * 10).rightJustified(3, '0') + "+01:00";
    if (status)
        return time + ',' + elapsed + ",,,0x0005,Target out of range\r\n";
    const QByteArray sign = mm < 0 ? "-" : "";
    const qint64 a = std::llabs(mm);
    return time + ',' + elapsed + ',' + sign + QByteArray::number(a / 1000) + '.'
        + QByteArray::number(a % 1000).rightJustified(3, '0') + ",300,0x0000,\r\n";
}

const QByteArray HEADER = "time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n";

// The distances of the file: around a metre, some far off, a few statuses.
struct Data {
    std::vector<qint64> distances; // in file order, statuses left out
    int statuses = 0;
    QByteArray csv;
};

Data makeData(bool cutAtTheEnd)
{
    Data d;
    d.csv = HEADER;
    for (int i = 0; i < 1000; ++i) {
        if (i % 97 == 13) {
            d.csv += row(i, 0, true);
            ++d.statuses;
            continue;
        }
        const qint64 mm = i % 250 == 7 ? -1500 + i : 1000 + (i * 7919) % 23 - 11;
        d.distances.push_back(mm);
        d.csv += row(i, mm);
    }
    if (cutAtTheEnd)
        d.csv += row(1000, 5000).left(40);
    return d;
}

struct Expected {
    double mean = 0, stddev = 0;
    qint64 min = 0, max = 0, last = 0;
    int outside = 0;
};

Expected expectedOf(const std::vector<qint64> &all, size_t from, double lo, double hi)
{
    Expected e;
    long double sum = 0;
    for (size_t i = from; i < all.size(); ++i)
        sum += all[i];
    const size_t n = all.size() - from;
    const long double mean = sum / n;
    long double squares = 0;
    e.min = e.max = all[from];
    for (size_t i = from; i < all.size(); ++i) {
        squares += (all[i] - mean) * (all[i] - mean);
        e.min = qMin(e.min, all[i]);
        e.max = qMax(e.max, all[i]);
        e.outside += all[i] < lo || all[i] > hi ? 1 : 0;
    }
    e.mean = double(mean);
    e.stddev = double(std::sqrt(squares / (n - 1)));
    e.last = all.back();
    return e;
}

} // namespace

QString TestCtlStats::write(const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

void TestCtlStats::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("LDM_CTL_BIN")).isExecutable(), "LDM_CTL_BIN names ldm-ctl");
}

void TestCtlStats::figuresOfAFile_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("lastN");  // 0: every reading
    QTest::addColumn<double>("lo");  // limits; NaN: none
    QTest::addColumn<double>("hi");
    const double none = std::nan("");
    QTest::newRow("text") << QStringList{} << false << false << 0 << none << none;
    QTest::newRow("json") << QStringList{"-f", "json"} << true << false << 0 << none << none;
    QTest::newRow("limits, text") << QStringList{"--min", "995", "--max", "1005.5"} << false << false << 0 << 995.0
                                  << 1005.5;
    QTest::newRow("limits, json, all inside") << QStringList{"--min", "-2000", "-f", "json"} << true << false << 0
                                              << -2000.0 << 1e12;
    QTest::newRow("last 50, limits") << QStringList{"--last", "50", "--max", "1000"} << false << false << 50
                                     << -1e12 << 1000.0;
    QTest::newRow("cut short by a crash, json") << QStringList{"-f", "json"} << true << true << 0 << none << none;
}

void TestCtlStats::figuresOfAFile()
{
    QFETCH(QStringList, options);
    QFETCH(bool, json);
    QFETCH(bool, cut);
    QFETCH(int, lastN);
    QFETCH(double, lo);
    QFETCH(double, hi);

    const Data data = makeData(cut);
    const QString path = write(QStringLiteral("figures.csv"), data.csv);
    QVERIFY(!path.isEmpty());
    const Run run = ctl(QStringList{"stats", path} + options);

    const bool limited = !std::isnan(lo);
    // --last counts readings, statuses too: the distances among the last N rows.
    size_t from = 0;
    int statuses = data.statuses;
    int readings = int(data.distances.size()) + data.statuses;
    if (lastN > 0) {
        int statusRows = 0;
        for (int i = 1000 - lastN; i < 1000; ++i)
            statusRows += i % 97 == 13 ? 1 : 0;
        from = data.distances.size() - size_t(lastN - statusRows);
        statuses = statusRows;
        readings = lastN;
    }
    const Expected e = expectedOf(data.distances, from, limited ? lo : -1e18, limited ? hi : 1e18);

    QCOMPARE(run.err, cut ? QStringLiteral("ldm-ctl: %1: Line 1002 was cut short (the recording was interrupted) "
                                           "and is skipped.\n")
                                .arg(path)
                          : QString());
    QCOMPARE(run.exitCode, limited && e.outside > 0 ? 6 : 0);

    QMap<QString, QString> got;
    if (json) {
        const QJsonObject stats = QJsonDocument::fromJson(run.out).object().value(QStringLiteral("stats")).toObject();
        QVERIFY2(!stats.isEmpty(), run.out.constData());
        for (auto it = stats.begin(); it != stats.end(); ++it)
            got[it.key()] = it.value().isString() ? it.value().toString() : QString::number(it.value().toDouble(), 'g', 17);
    } else {
        for (const QString &line : QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            got[line.section(QLatin1Char(' '), 0, 0)] = line.section(QLatin1Char(' '), 1);
    }
    QCOMPARE(got.value("file"), path);
    QCOMPARE(got.value("readings").toInt(), readings);
    QCOMPARE(got.value("count").toULongLong(), quint64(data.distances.size() - from));
    QCOMPARE(got.value("statuses").toInt(), statuses);
    // Printed to a tenth of a millimetre (mean, stddev) or to the millimetre.
    QVERIFY2(std::fabs(got.value("mean_m").toDouble() - e.mean / 1000) <= 0.00005 + 1e-12, qPrintable(got.value("mean_m")));
    QVERIFY2(std::fabs(got.value("stddev_m").toDouble() - e.stddev / 1000) <= 0.00005 + 1e-12,
             qPrintable(got.value("stddev_m")));
    QCOMPARE(qRound64(got.value("min_m").toDouble() * 1000), e.min);
    QCOMPARE(qRound64(got.value("max_m").toDouble() * 1000), e.max);
    QCOMPARE(qRound64(got.value("peak_to_peak_m").toDouble() * 1000), e.max - e.min);
    QCOMPARE(qRound64(got.value("last_m").toDouble() * 1000), e.last);
    // One row every 10 ms.
    QCOMPARE(got.value("readings_per_s").toDouble(), 100.0);
    QCOMPARE(got.contains("outside"), limited);
    if (limited) {
        QCOMPARE(got.value("outside").toInt(), e.outside);
        QVERIFY(std::fabs(got.value("outside_share").toDouble() - double(e.outside) / double(data.distances.size() - from))
                <= 0.00005 + 1e-12);
    }
}

void TestCtlStats::badFiles_data()
{
    QTest::addColumn<QByteArray>("bytes"); // the file; empty: no file
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("err"); // FILE for its path
    QTest::newRow("a bad line") << HEADER + row(0, 1000) + row(1, 1000).replace("0x0000", "0x00") << QStringList{}
                                << "ldm-ctl: FILE: Line 3: status_code: \"0x00\" is not a code like 0x0000\n";
    QTest::newRow("no table") << QByteArray("hello\n") << QStringList{}
                              << "ldm-ctl: FILE: Line 1: not a table of readings: the first line is not the header "
                                 "\"time,elapsed_s,distance_m,signal_quality,status_code,status_text\"\n";
    QTest::newRow("csv asked for") << HEADER << QStringList{"-f", "csv"}
                                   << "ldm-ctl: --format: stats writes text or json, not csv\n"
                                      "Try 'ldm-ctl --help' for more information.\n";
    QTest::newRow("--last 0") << HEADER << QStringList{"--last", "0"}
                              << "ldm-ctl: --last: '0' is not a whole number from 1 to 2000000\n"
                                 "Try 'ldm-ctl --help' for more information.\n";
    QTest::newRow("--last elsewhere") << HEADER << QStringList{"--last", "3", "--stats"}
                                      << "ldm-ctl: --stats does not apply to stats\n"
                                         "Try 'ldm-ctl --help' for more information.\n";
}

void TestCtlStats::badFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, options);
    QFETCH(QString, err);
    const QString path = write(QStringLiteral("bad.csv"), bytes);
    const Run run = ctl(QStringList{"stats", path} + options);
    QCOMPARE(run.err, QString(err).replace(QStringLiteral("FILE"), path));
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());

    // A file that is not there, and no file at all.
    const Run missing = ctl({"stats", dir.filePath(QStringLiteral("missing.csv"))});
    QCOMPARE(missing.exitCode, 2);
    QVERIFY(missing.err.startsWith(QStringLiteral("ldm-ctl: %1: ").arg(dir.filePath(QStringLiteral("missing.csv")))));
    const Run none = ctl({"stats"});
    QCOMPARE(none.exitCode, 2);
    QVERIFY(none.err.startsWith(QStringLiteral("ldm-ctl: stats needs an argument\n")));
}

// Two recordings, each with its header and elapsed_s from 0, readings 10 ms
// apart, the second begun 510 ms after the first ended: a gap that is no
// pause, so only the restart's break keeps it (or a gap of 0 ms, as the
// elapsed time going back would make it) out of the rate.
void TestCtlStats::severalRecordings()
{
    QByteArray csv = HEADER;
    for (int i = 0; i < 100; ++i)
        csv += row(i, 1000 + i);
    csv += HEADER;
    for (int i = 0; i < 100; ++i) {
        // The wall time of reading 150 + i, the elapsed time of reading i.
        QList<QByteArray> fields = row(150 + i, 2000 + i).split(',');
        fields[1] = row(i, 0).split(',')[1];
        csv += fields.join(',');
    }
    const QString path = write(QStringLiteral("two-recordings.csv"), csv);
    const Run run = ctl({"stats", path});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("\nreadings 200\n"), run.out.constData());
    QVERIFY2(run.out.contains("\nreadings_per_s 100.00\n"), run.out.constData());
    // The last 100: the second recording alone.
    const Run last = ctl({"stats", path, "--last", "101"});
    QVERIFY2(last.out.contains("\nmin_m 1.099\n"), last.out.constData());
    QVERIFY2(last.out.contains("\nreadings_per_s 100.00\n"), last.out.constData());
}

QTEST_GUILESS_MAIN(TestCtlStats)
#include "tst_ctlstats.moc"
