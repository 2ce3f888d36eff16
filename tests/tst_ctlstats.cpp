// ldm-ctl stats as a process, on files written here: its figures against
// ones worked out here from the same distances (two passes, long double), in
// text and JSON; the limits' verdict and exit status 6; --last, also beyond
// the readings a series keeps in memory; a file cut short by a crash read
// with a note; a bad file named with its first bad line. And on the files
// ldm-ctl itself writes against the simulated module (measure at several
// addresses, monitor; csv read per module, text and JSON refused with why),
// and a file without a distance judged by limits, which is no pass; a file
// of several recordings read as one series, the time between them left out
// of readings_per_s.
#include "support/ctlrun.h"

#include "core/measurementseries.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <vector>

class TestCtlStats : public QObject, public CtlFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup() { dropSimulator(); }
    void figuresOfAFile_data();
    void figuresOfAFile();
    void badFiles_data();
    void badFiles();
    void lastBeyondTheKeptReadings();
    void perModuleAsMeasurePrintsThem_data();
    void perModuleAsMeasurePrintsThem();
    void monitorsTable();
    void otherFormatsRefused_data();
    void otherFormatsRefused();
    void noDistanceToJudge_data();
    void noDistanceToJudge();
    void oneModuleAppendedToSeveral();
    void severalRecordings();

private:
    QString write(const QString &name, const QByteArray &bytes);
    // Holds the files of both tests and is deleted with its contents when the test object goes.
    QTemporaryDir dir;
};

namespace {

struct Run {
    // Stays -1 after a timeout or a crash, a value none of the tests expects.
    int exitCode = -1;
    QByteArray out;
    QString err;
};

Run ctl(const QStringList &args)
{
    QProcess process;
    process.start(qEnvironmentVariable("LDM_CTL_BIN"), args);
    Run run;
    // Also false when the program could not be started. The caller then gets the default Run, and
    // the second wait lets a killed process end before its QProcess is destroyed.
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
    // Row i lies i * 10 ms after the start: i = 257 gives elapsed 2.570 and the time 09:05:12.570.
    // Without the padding to three digits, i = 101 would read 1.10 instead of 1.010.
    const QByteArray elapsed = QByteArray::number(i / 100) + '.' + QByteArray::number(i % 100 * 10).rightJustified(3, '0');
    const QByteArray time = "2026-12-16T09:05:" + QByteArray::number(10 + i / 100) + '.'
        + QByteArray::number(i % 100 * 10).rightJustified(3, '0') + "+01:00";
    // A status row leaves distance and signal quality empty; `mm` is not used for it.
    if (status)
        return time + ',' + elapsed + ",,,0x0005,Target out of range\r\n";
    // The sign is written apart because the division loses it below one metre: -743 gives "-", 0
    // and 743, so -0.743.
    const QByteArray sign = mm < 0 ? "-" : "";
    const qint64 a = std::llabs(mm);
    return time + ',' + elapsed + ',' + sign + QByteArray::number(a / 1000) + '.'
        + QByteArray::number(a % 1000).rightJustified(3, '0') + ",300,0x0000,\r\n";
}

// The "no table" row of badFiles_data quotes the same column names in its expected message, so the
// two change together.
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
        // True for i = 13, 110 and so on up to 983: 11 status rows, which leaves 989 distances
        // among the 1000 rows.
        if (i % 97 == 13) {
            d.csv += row(i, 0, true);
            ++d.statuses;
            continue;
        }
        // i = 7, 257, 507 and 757 give the far values -1493, -1243, -993 and -743 mm. The
        // remainder runs from 0 to 22, so the other distances lie between 989 and 1011 mm.
        const qint64 mm = i % 250 == 7 ? -1500 + i : 1000 + (i * 7919) % 23 - 11;
        d.distances.push_back(mm);
        d.csv += row(i, mm);
    }
    // Forty characters end inside the distance, after "5.0". The row is not added to `distances`,
    // so a program that took it for a reading would report a maximum of 5 m and fail.
    if (cutAtTheEnd)
        d.csv += row(1000, 5000).left(40);
    return d;
}

struct Expected {
    double mean = 0, stddev = 0;
    qint64 min = 0, max = 0, last = 0;
    int outside = 0;
};

// Works in millimetres on the distances from index `from` to the end. At least two are needed
// there, because the squares are divided by n - 1.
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
        // A distance equal to a limit is inside. With limits of 995 and 1005.5, 995 and 1005 pass
        // while 994 and 1006 are counted.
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
    // Opening for writing empties a file left by an earlier row. The QFile closes, and so flushes,
    // on return, before the caller starts ldm-ctl; a null path reports failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

void TestCtlStats::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip the test functions, so a missing program is
    // reported once rather than for each row.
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
    // The lowest distance is -1493 mm, so nothing is outside and the exit status must be 0. The
    // limit not given on the command line gets a value far beyond the data.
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

    // `lo` alone tells whether limits apply, so a row with just --max must still set it to a
    // number, as "last 50, limits" does with -1e12.
    const bool limited = !std::isnan(lo);
    // --last counts readings, statuses too: the distances among the last N rows.
    size_t from = 0;
    int statuses = data.statuses;
    int readings = int(data.distances.size()) + data.statuses;
    if (lastN > 0) {
        int statusRows = 0;
        for (int i = 1000 - lastN; i < 1000; ++i)
            statusRows += i % 97 == 13 ? 1 : 0;
        // For --last 50 the rows are 950 to 999, with one status at 983. That leaves 49 distances,
        // so `from` is 989 - 49 = 940.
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
        // Both formats end up as strings in one map, so the checks below serve either. Seventeen
        // significant digits let a double survive the trip through text unchanged.
        for (auto it = stats.begin(); it != stats.end(); ++it)
            got[it.key()] = it.value().isString() ? it.value().toString() : QString::number(it.value().toDouble(), 'g', 17);
    } else {
        // The first word is the name and the rest of the line the value, which keeps a path
        // containing spaces whole.
        for (const QString &line : QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            got[line.section(QLatin1Char(' '), 0, 0)] = line.section(QLatin1Char(' '), 1);
    }
    QCOMPARE(got.value("file"), path);
    QCOMPARE(got.value("readings").toInt(), readings);
    QCOMPARE(got.value("count").toULongLong(), quint64(data.distances.size() - from));
    QCOMPARE(got.value("statuses").toInt(), statuses);
    // Printed to a tenth of a millimetre (mean, stddev) or to the millimetre.
    QVERIFY2(std::fabs(got.value("mean_m").toDouble() - e.mean / 1000) <= 0.00005 + 1e-12, qPrintable(got.value("mean_m")));
    // Rounding to 0.0001 m can be off by half of that, 0.00005; the 1e-12 allows for the error of
    // binary fractions.
    QVERIFY2(std::fabs(got.value("stddev_m").toDouble() - e.stddev / 1000) <= 0.00005 + 1e-12,
             qPrintable(got.value("stddev_m")));
    // Decimal metres are seldom exact as doubles, so the product is rounded back to the whole
    // millimetre before the exact comparison.
    QCOMPARE(qRound64(got.value("min_m").toDouble() * 1000), e.min);
    QCOMPARE(qRound64(got.value("max_m").toDouble() * 1000), e.max);
    QCOMPARE(qRound64(got.value("peak_to_peak_m").toDouble() * 1000), e.max - e.min);
    QCOMPARE(qRound64(got.value("last_m").toDouble() * 1000), e.last);
    // One row every 10 ms.
    QCOMPARE(got.value("readings_per_s").toDouble(), 100.0);
    QCOMPARE(got.contains("outside"), limited);
    if (limited) {
        QCOMPARE(got.value("outside").toInt(), e.outside);
        // The share is taken of the distances, with status rows left out of the divisor.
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
                              << "ldm-ctl: --last: '0' is not a whole number from 1 to 1000000000000\n"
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
    // The whole of stderr is compared, so an extra line fails the test as well as a wrong one.
    QCOMPARE(run.err, QString(err).replace(QStringLiteral("FILE"), path));
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());

    // A file that is not there, and no file at all.
    const Run missing = ctl({"stats", dir.filePath(QStringLiteral("missing.csv"))});
    // These two runs do not depend on the data row and are repeated with each.
    QCOMPARE(missing.exitCode, 2);
    QVERIFY(missing.err.startsWith(QStringLiteral("ldm-ctl: %1: ").arg(dir.filePath(QStringLiteral("missing.csv")))));
    const Run none = ctl({"stats"});
    QCOMPARE(none.exitCode, 2);
    QVERIFY(none.err.startsWith(QStringLiteral("ldm-ctl: stats needs an argument\n")));
}

namespace {

// "name value" lines (text), or the members of {"stats":{...}} lines (json),
// one map per module: a new one at each "address" line in text.
QList<QMap<QString, QString>> figureBlocks(const QByteArray &out, bool json)
{
    QList<QMap<QString, QString>> blocks;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        if (json) {
            const QJsonObject stats = QJsonDocument::fromJson(line).object().value(QStringLiteral("stats")).toObject();
            QMap<QString, QString> block;
            for (auto it = stats.begin(); it != stats.end(); ++it)
                block[it.key()] = it.value().isString() ? it.value().toString()
                                                        : QString::number(it.value().toDouble(), 'g', 17);
            blocks.append(block);
            continue;
        }
        const QString text = QString::fromUtf8(line);
        const QString name = text.section(QLatin1Char(' '), 0, 0);
        if (blocks.isEmpty() || name == QLatin1String("address"))
            blocks.append(QMap<QString, QString>());
        blocks.last()[name] = text.section(QLatin1Char(' '), 1);
    }
    return blocks;
}

// A bus of modules at `addresses`, each at its distance; instant answers.
ModuleSimulator::Options busAt(const QVector<int> &addresses, const QVector<qint32> &distances)
{
    ModuleSimulator::Options o = quickOptions();
    for (int i = 0; i < addresses.size(); ++i) {
        SimBusModule m;
        m.address = addresses.at(i);
        m.distanceMm = distances.at(i);
        o.bus.append(m);
    }
    return o;
}

} // namespace

// A file of 2 100 000 readings, more than a series keeps (2 000 000): --last
// counts the last N of the file, for N beyond the kept readings and beyond
// the file.
void TestCtlStats::lastBeyondTheKeptReadings()
{
    constexpr int rows = 2100000;
    QVERIFY(rows > ldm::MeasurementSeries::DEFAULT_CAPACITY);
    const QString path = dir.filePath(QStringLiteral("long.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A distance of 1000 to 1022 mm per row, one row in 1000 a status, a
    // row every 10 ms.
    const auto distanceOf = [](int i) { return 1000 + (qint64(i) * 7919) % 23; };
    const auto isStatus = [](int i) { return i % 1000 == 999; };
    QByteArray chunk = HEADER;
    for (int i = 0; i < rows; ++i) {
        const qint64 ms = qint64(i) * 10;
        chunk += "2026-12-16T09:05:03.042+01:00,";
        ldm::appendThousandths(chunk, ms);
        if (isStatus(i)) {
            chunk += ",,,0x0005,Target out of range\r\n";
        } else {
            chunk += ',';
            ldm::appendThousandths(chunk, distanceOf(i));
            chunk += ",300,0x0000,\r\n";
        }
        if (chunk.size() > (1 << 20)) {
            QCOMPARE(file.write(chunk), qint64(chunk.size()));
            chunk.clear();
        }
    }
    QCOMPARE(file.write(chunk), qint64(chunk.size()));
    file.close();

    for (const int last : {2050000, 5000000}) {
        const int from = qMax(0, rows - last);
        long double sum = 0;
        qint64 count = 0, lo = 1 << 30, hi = 0, outside = 0, lastMm = 0;
        for (int i = from; i < rows; ++i) {
            if (isStatus(i))
                continue;
            const qint64 mm = distanceOf(i);
            sum += mm;
            ++count;
            lo = qMin(lo, mm);
            hi = qMax(hi, mm);
            outside += mm > 1020 ? 1 : 0;
            lastMm = mm;
        }
        const Run run = ctl({"stats", path, "--last", QString::number(last), "--max", "1020", "-f", "json"});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 6);
        const QList<QMap<QString, QString>> blocks = figureBlocks(run.out, true);
        QCOMPARE(blocks.size(), 1);
        const QMap<QString, QString> &got = blocks.first();
        QCOMPARE(got.value("readings").toLongLong(), qint64(rows - from));
        QCOMPARE(got.value("count").toLongLong(), count);
        QCOMPARE(got.value("statuses").toLongLong(), qint64(rows - from) - count);
        // Printed to a tenth of a millimetre.
        QVERIFY2(std::fabs(got.value("mean_m").toDouble() - double(sum / count) / 1000.0) <= 0.00005 + 1e-12,
                 qPrintable(got.value("mean_m")));
        QCOMPARE(qRound64(got.value("min_m").toDouble() * 1000), lo);
        QCOMPARE(qRound64(got.value("max_m").toDouble() * 1000), hi);
        QCOMPARE(qRound64(got.value("last_m").toDouble() * 1000), lastMm);
        QCOMPARE(got.value("outside").toLongLong(), outside);
        QCOMPARE(got.value("readings_per_s").toDouble(), 100.0);
    }
}

void TestCtlStats::perModuleAsMeasurePrintsThem_data()
{
    QTest::addColumn<QStringList>("limits");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no limits") << QStringList{} << 0;
    // 0x01's distance (1000 mm) lies below --min: outside in both runs.
    QTest::newRow("limits, one module outside") << QStringList{"--min", "1200"} << 6;
}

// measure --address 1,2,5 --output FILE -f csv: stats reads the file per
// module, with the figures measure --stats printed for each.
void TestCtlStats::perModuleAsMeasurePrintsThem()
{
    QFETCH(QStringList, limits);
    QFETCH(int, exitCode);
    makeSimulator(busAt({0x01, 0x02, 0x05}, {1000, 1500, 2250}));
    const QString path = dir.filePath(QStringLiteral("bus-%1.csv").arg(QTest::currentDataTag()).replace(' ', '-'));
    QFile::remove(path);
    const CtlRun measured = runCtl(withPort(QStringList{"measure", "--address", "1,2,5", "--count", "3", "--mode",
                                                        "fast", "--stats", "-f", "csv", "--output", path}
                                            + limits));
    QVERIFY(measured.finished);
    QCOMPARE(measured.exitCode, exitCode);
    // csv puts measure's figures on stderr, a block per module.
    const QList<QMap<QString, QString>> expected = figureBlocks(measured.err, false);
    QCOMPARE(expected.size(), 3);

    for (const bool json : {false, true}) {
        const Run run = ctl(QStringList{"stats", path, "-f", json ? "json" : "text"} + limits);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, exitCode);
        const QList<QMap<QString, QString>> got = figureBlocks(run.out, json);
        QCOMPARE(got.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(got[i].value("address"), expected[i].value("address"));
            QCOMPARE(got[i].value("file"), path);
            // Text as measure printed it; json's numbers as numbers.
            for (const char *name : {"count", "mean_m", "stddev_m", "min_m", "max_m", "statuses", "outside",
                                     "outside_share"}) {
                if (json)
                    QCOMPARE(got[i].value(name).toDouble(), expected[i].value(name).toDouble());
                else
                    QCOMPARE(got[i].value(name), expected[i].value(name));
            }
        }
    }
}

// monitor --output FILE -f csv: a table of replies; its distance and status
// replies are the readings, the address answer is none.
void TestCtlStats::monitorsTable()
{
    ModuleSimulator::Options o = quickOptions();
    makeSimulator(o);
    // 50 000 mm lies beyond the module's range: a status reply.
    sim->setDistanceSequence({1000, 1010, 50000, 1004});
    afterAddressAnswer([this] { sim->startMeasuring(ldm::ContinuousFast); });
    const QString path = dir.filePath(QStringLiteral("monitor.csv"));
    const CtlRun monitored = runCtl(withPort({"monitor", "-n", "5", "-f", "csv", "--output", path}));
    QVERIFY(monitored.finished);
    QCOMPARE(monitored.exitCode, 1); // a status reply came
    const Run run = ctl({"stats", path, "--min", "1005"});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 6);
    const QList<QMap<QString, QString>> got = figureBlocks(run.out, false);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].value("readings"), QStringLiteral("4"));
    QCOMPARE(got[0].value("count"), QStringLiteral("3"));
    QCOMPARE(got[0].value("statuses"), QStringLiteral("1"));
    QCOMPARE(got[0].value("mean_m"), QStringLiteral("1.0047"));
    QCOMPARE(got[0].value("min_m"), QStringLiteral("1.000"));
    QCOMPARE(got[0].value("max_m"), QStringLiteral("1.010"));
    QCOMPARE(got[0].value("outside"), QStringLiteral("2"));
}

void TestCtlStats::otherFormatsRefused_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("err");
    QTest::newRow("text") << "text"
                          << "Line 1: not a table of readings but text lines (ldm-ctl --format text): only CSV "
                             "tables are read (--format csv)";
    QTest::newRow("json") << "json"
                          << "Line 1: not a table of readings but JSON lines (ldm-ctl --format json): only CSV "
                             "tables are read (--format csv)";
}

// What measure writes in its other formats is said for what it is.
void TestCtlStats::otherFormatsRefused()
{
    QFETCH(QString, format);
    QFETCH(QString, err);
    makeSimulator(quickOptions());
    const QString path = dir.filePath(QStringLiteral("measure.") + format);
    QFile::remove(path);
    const CtlRun measured = runCtl(withPort({"measure", "--count", "2", "-f", format, "--output", path}));
    QVERIFY(measured.finished);
    QCOMPARE(measured.exitCode, 0);
    const Run run = ctl({"stats", path});
    QCOMPARE(run.err, QStringLiteral("ldm-ctl: %1: %2\n").arg(path, err));
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
}

void TestCtlStats::noDistanceToJudge_data()
{
    QTest::addColumn<QVector<int>>("addresses"); // measured with --address; empty: the single module
    QTest::addColumn<QVector<qint32>>("distances");
    QTest::addColumn<QString>("err"); // FILE for the file's path
    const QString none = QStringLiteral("ldm-ctl: FILE: no distance to judge\n");
    QTest::newRow("a module out of range all night") << QVector<int>{} << QVector<qint32>{50000} << none;
    QTest::newRow("one of two modules out of range")
        << QVector<int>{0x01, 0x02} << QVector<qint32>{1000, 50000}
        << QStringLiteral("ldm-ctl: FILE: address 0x02: no distance to judge\n");
    // The header alone: the run that measured nothing.
    QTest::newRow("no reading at all") << QVector<int>{} << QVector<qint32>{} << none;
}

// Limits judge distances: a file (or a module of it) without one is no pass,
// also with nothing outside; without limits it is no failure.
void TestCtlStats::noDistanceToJudge()
{
    QFETCH(QVector<int>, addresses);
    QFETCH(QVector<qint32>, distances);
    QFETCH(QString, err);
    const QString path = dir.filePath(QStringLiteral("dark.csv"));
    QFile::remove(path);
    if (distances.isEmpty()) {
        QVERIFY(!write(QStringLiteral("dark.csv"), HEADER).isEmpty());
    } else {
        ModuleSimulator::Options o = quickOptions();
        if (addresses.isEmpty())
            o.distanceMm = distances.first();
        else
            o = busAt(addresses, distances);
        makeSimulator(o);
        QStringList args{"measure", "--count", "3", "-f", "csv", "--output", path};
        if (!addresses.isEmpty())
            args << "--address" << QStringLiteral("1,2");
        const CtlRun measured = runCtl(withPort(args));
        QVERIFY(measured.finished);
        QCOMPARE(measured.exitCode, 1); // the statuses
    }
    const Run judged = ctl({"stats", path, "--min", "995", "--max", "1005"});
    QCOMPARE(judged.err, QString(err).replace(QStringLiteral("FILE"), path));
    QCOMPARE(judged.exitCode, 6);
    const QList<QMap<QString, QString>> got = figureBlocks(judged.out, false);
    QCOMPARE(got.size(), qMax(1, int(addresses.size())));
    QCOMPARE(got.last().value("count"), QStringLiteral("0"));
    QCOMPARE(got.last().value("outside"), QStringLiteral("0"));

    const Run plain = ctl({"stats", path});
    QCOMPARE(plain.err, QString());
    QCOMPARE(plain.exitCode, 0);
}

// A recording of one module (no address column) appended to a table of
// several: its rows are figures of their own, under no address.
void TestCtlStats::oneModuleAppendedToSeveral()
{
    const QByteArray several = "address,time,elapsed_s,distance_m,signal_quality,status_code,status_text\r\n"
                               "0x01,2026-12-16T09:05:03.042+01:00,0.112,1.000,300,0x0000,\r\n"
                               "0x02,2026-12-16T09:05:03.154+01:00,0.224,1.500,300,0x0000,\r\n";
    const QString path = write(QStringLiteral("mixed.csv"), several + HEADER + row(0, 2000) + row(1, 2002));
    QVERIFY(!path.isEmpty());
    const Run run = ctl({"stats", path, "-f", "json"});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    const QList<QMap<QString, QString>> got = figureBlocks(run.out, true);
    QCOMPARE(got.size(), 3);
    QVERIFY(QJsonDocument::fromJson(run.out.split('\n').first()).object().value("stats").toObject().value("address").isNull());
    QCOMPARE(got[0].value("mean_m").toDouble(), 2.001);
    QCOMPARE(got[1].value("address"), QStringLiteral("0x01"));
    QCOMPARE(got[1].value("mean_m").toDouble(), 1.0);
    QCOMPARE(got[2].value("address"), QStringLiteral("0x02"));
    QCOMPARE(got[2].value("count").toInt(), 1);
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
