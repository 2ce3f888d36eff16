// The debug log's copy in a file (ldm-bench --log): lines stamped with the
// date and time, appended to what the file held, written within a second and
// all of them on the way out, every message still passed to the handler
// before it (stderr); a failed write, whole or part-way, said once.
#include "core/debuglog.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

QStringList seen; // messages that reached the handler installed before the log

void earlierHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    seen.append(message);
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// A log line: "yyyy-MM-dd HH:mm:ss.zzz TEXT".
const int STAMP_LENGTH = 23;

// The time a line is stamped with, in ms since the epoch; -1 for none.
qint64 stampMs(const QByteArray &line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    const QString text = QString::fromUtf8(line);
    if (!stamp.match(text).hasMatch())
        return -1;
    return QDateTime::fromString(text.left(STAMP_LENGTH), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toMSecsSinceEpoch();
}

// What a line says after its stamp.
QString lineText(const QByteArray &line)
{
    return QString::fromUtf8(line.mid(STAMP_LENGTH + 1));
}

} // namespace

class TestDebugLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void linesAreStampedAppendedAndPassedOn();
    void failedWriteIsSaidOnce_data();
    void failedWriteIsSaidOnce();
    void messagesFromThreadsWhileTheLogIsReplaced();
    void stampsFromTwoThreadsNeverGoBack();

private:
    QTemporaryDir dir;
    QtMessageHandler before = nullptr;
    rlimit fileSizeLimit{};
};

void TestDebugLog::init()
{
    seen.clear();
    before = qInstallMessageHandler(earlierHandler);
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &fileSizeLimit) == 0);
}

void TestDebugLog::cleanup()
{
    qInstallMessageHandler(before);
    ::setrlimit(RLIMIT_FSIZE, &fileSizeLimit);
}

void TestDebugLog::linesAreStampedAppendedAndPassedOn()
{
    const QString path = dir.filePath(QStringLiteral("stamped.log"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("earlier run\n"), qint64(12));
    }
    qint64 manyBefore = 0; // the time before and after the many lines
    qint64 manyAfter = 0;
    int many = 0; // lines written in the second batch
    {
        QElapsedTimer clock;
        clock.start();
        ldm::LogFile log;
        QString error;
        QVERIFY2(log.open(path, &error), qPrintable(error));
        log.captureMessages();
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        qDebug("-> %s [LENGTH=%d]", "0x55", 1);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        // Written with the first batch, a second after the opening, while the
        // log goes on: not line by line before it (the writer waits out the
        // second from the moment it starts, which a busy machine can only
        // delay), and not much later either.
        qint64 writtenMs = -1;
        while (clock.elapsed() < 10000) {
            if (contents(path).contains("-> 0x55 [LENGTH=1]\n")) {
                writtenMs = clock.elapsed();
                break;
            }
            QThread::msleep(5);
        }
        const qint64 interval = ldm::LogFile::FLUSH_INTERVAL_MS;
        QVERIFY2(writtenMs >= interval - 5 && writtenMs <= interval + 2000, qPrintable(QString::number(writtenMs)));
        const QList<QByteArray> lines = contents(path).split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QByteArray("earlier run"));
        QCOMPARE(lineText(lines[1]), QStringLiteral("-> 0x55 [LENGTH=1]"));
        // The time of the message, to the millisecond.
        const qint64 stamp = stampMs(lines[1]);
        QVERIFY2(stamp >= before && stamp <= after, lines[1].constData());

        // Many at once, across the turn of a second (the stamp's date and
        // time are made once a second), then the log ends at once: all of
        // them are written, each with its time. At least 20000, and on
        // until the second has turned (a fast machine writes 20000 within
        // the last 10 ms of a second).
        while (QDateTime::currentMSecsSinceEpoch() % 1000 < 990)
            QThread::msleep(1);
        manyBefore = QDateTime::currentMSecsSinceEpoch();
        do {
            qDebug("<- line %d", many++);
            manyAfter = QDateTime::currentMSecsSinceEpoch();
        } while (many < 20000 || manyAfter / 1000 == manyBefore / 1000);
    }
    const QList<QByteArray> lines = contents(path).split('\n');
    QCOMPARE(lines.size(), 2 + many + 1);
    qint64 previous = manyBefore;
    for (int i = 0; i < many; ++i) {
        const QByteArray &line = lines[2 + i];
        QCOMPARE(lineText(line), QStringLiteral("<- line %1").arg(i));
        const qint64 stamp = stampMs(line);
        QVERIFY2(stamp >= previous && stamp <= manyAfter, line.constData());
        previous = stamp;
    }
    QCOMPARE(lines.last(), QByteArray());
    // Every message also reached the handler before the log, as it was.
    QCOMPARE(seen.size(), 1 + many);
    QCOMPARE(seen.first(), QStringLiteral("-> 0x55 [LENGTH=1]"));
    // With the log gone, messages go to that handler only.
    qDebug("after");
    QCOMPARE(seen.last(), QStringLiteral("after"));
    QCOMPARE(contents(path).count('\n'), 2 + many);
}

void TestDebugLog::failedWriteIsSaidOnce_data()
{
    QTest::addColumn<bool>("fullDevice"); // else a file size limit stops a write part-way
    QTest::addColumn<QString>("reason");
    QTest::newRow("full device") << true << "No space left on device";
    QTest::newRow("file size limit, part-way") << false << "File too large";
}

void TestDebugLog::failedWriteIsSaidOnce()
{
    QFETCH(bool, fullDevice);
    QFETCH(QString, reason);

    const QString path = fullDevice ? QStringLiteral("/dev/full") : dir.filePath(QStringLiteral("limited.log"));
    constexpr rlim_t limit = 1000;
    if (!fullDevice) {
        // Writes beyond the limit are cut short, then refused with EFBIG
        // instead of the signal.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = fileSizeLimit;
        lowered.rlim_cur = limit;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &lowered) == 0);
    }
    ldm::LogFile log;
    QString error;
    QVERIFY2(log.open(path, &error), qPrintable(error));
    QSignalSpy failed(&log, &ldm::LogFile::writeFailed);
    // More than the limit in one flush, then lines for more flushes.
    for (int i = 0; i < 100; ++i)
        log.append(QStringLiteral("-> 0xAA 0x00 0x00 0x20 0x00 0x01 0x00 0x06 0x27 [LENGTH=9] %1").arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 2500);
    QCOMPARE(failed.at(0).at(0).toString(), reason);
    QVERIFY(log.hasFailed());
    for (int i = 0; i < 5; ++i) {
        log.append(QStringLiteral("more"));
        QTest::qWait(500);
    }
    QCOMPARE(failed.count(), 1);
    if (!fullDevice) {
        // What went out before the limit is there, and nothing after it.
        const QByteArray written = contents(path);
        QCOMPARE(written.size(), int(limit));
        QVERIFY(!written.contains("more"));
    }
}

// Several threads write to the debug channel while the log that captures it
// is replaced again and again (the next log captures, then the one before is
// destroyed): no message is lost or doubled, each reaches the handler before
// the logs once and exactly one log file, in its thread's order; at the end
// that handler is back in place.
void TestDebugLog::messagesFromThreadsWhileTheLogIsReplaced()
{
    constexpr int threads = 4;
    constexpr int replacements = 25;
    static std::atomic<int> passedOn{0};
    passedOn = 0;
    const auto counting = [](QtMsgType, const QMessageLogContext &, const QString &) { ++passedOn; };
    qInstallMessageHandler(counting);

    QStringList paths;
    const auto openNext = [&](ldm::LogFile &log) {
        const QString path = dir.filePath(QStringLiteral("replaced-%1.log").arg(paths.size()));
        paths.append(path);
        QString error;
        QVERIFY2(log.open(path, &error), qPrintable(error));
        log.captureMessages();
    };
    auto current = std::make_unique<ldm::LogFile>();
    openNext(*current);
    if (QTest::currentTestFailed())
        return;

    // Each thread writes in bursts until told to stop, and says how many.
    std::atomic<bool> stop{false};
    std::vector<int> sent(threads, 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t, &stop, &sent] {
            int n = 0;
            while (!stop) {
                for (int i = 0; i < 50; ++i)
                    qDebug("thread %d line %d", t, n++);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            sent[size_t(t)] = n;
        });
    }
    for (int i = 0; i < replacements; ++i) {
        auto next = std::make_unique<ldm::LogFile>();
        openNext(*next);
        QCOMPARE(current->path(), paths.at(paths.size() - 2));
        current = std::move(next);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    for (std::thread &writer : writers)
        writer.join();
    current.reset();

    int total = 0;
    for (int n : sent)
        total += n;
    QCOMPARE(passedOn.load(), total);
    static const QRegularExpression message(QStringLiteral("^thread (\\d) line (\\d+)$"));
    std::vector<QVector<int>> count;
    for (int n : sent)
        count.emplace_back(n, 0);
    for (const QString &path : std::as_const(paths)) {
        QVector<int> last(threads, -1);
        const QList<QByteArray> lines = contents(path).split('\n');
        QCOMPARE(lines.last(), QByteArray());
        for (int i = 0; i + 1 < lines.size(); ++i) {
            const QRegularExpressionMatch match = message.match(lineText(lines[i]));
            QVERIFY2(stampMs(lines[i]) > 0 && match.hasMatch(), lines[i].constData());
            const int t = match.captured(1).toInt();
            const int n = match.captured(2).toInt();
            QVERIFY2(t < threads && n < sent[size_t(t)] && n > last[t], lines[i].constData());
            last[t] = n;
            ++count[size_t(t)][n];
        }
    }
    for (int t = 0; t < threads; ++t)
        QVERIFY2(count[size_t(t)] == QVector<int>(sent[size_t(t)], 1), qPrintable(QStringLiteral("thread %1").arg(t)));
    // The handler before the logs is the one in place again.
    QVERIFY(qInstallMessageHandler(earlierHandler) == QtMessageHandler(counting));
}

// Lines appended from two threads at once, straight to the log (not through
// the debug channel, whose handler already takes them one at a time): each
// is stamped as it goes into the file's order, so the stamps read down the
// file never go back.
void TestDebugLog::stampsFromTwoThreadsNeverGoBack()
{
    constexpr int threads = 2;
    constexpr int perThread = 50000;
    const QString path = dir.filePath(QStringLiteral("two-threads.log"));
    {
        ldm::LogFile log;
        QString error;
        QVERIFY2(log.open(path, &error), qPrintable(error));
        std::atomic<int> ready{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t, &log, &ready] {
                ++ready;
                while (ready.load() < threads) {
                }
                for (int i = 0; i < perThread; ++i)
                    log.append(QStringLiteral("thread %1 line %2").arg(t).arg(i));
            });
        }
        for (std::thread &writer : writers)
            writer.join();
    }
    const QList<QByteArray> lines = contents(path).split('\n');
    QCOMPARE(lines.size(), threads * perThread + 1);
    qint64 previous = 0;
    int backwards = 0;
    QByteArray firstBackwards;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const qint64 stamp = stampMs(lines[i]);
        QVERIFY2(stamp > 0, lines[i].constData());
        if (stamp < previous && backwards++ == 0)
            firstBackwards = lines[i - 1] + " / " + lines[i];
        previous = qMax(previous, stamp);
    }
    QVERIFY2(backwards == 0,
             qPrintable(QStringLiteral("%1 lines stamped before the line above them, first: %2")
                            .arg(backwards)
                            .arg(QString::fromUtf8(firstBackwards))));
}

QTEST_GUILESS_MAIN(TestDebugLog)
#include "tst_debuglog.moc"
