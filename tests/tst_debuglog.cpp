// The debug log's copy in a file (ldm-bench --log): lines stamped with the
// date and time, appended to what the file held, written within a second and
// all of them on the way out, every message still passed to the handler
// before it (stderr); a failed write, whole or part-way, said once.
#include "core/debuglog.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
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
    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.*)$"));
    {
        ldm::LogFile log;
        QString error;
        QVERIFY2(log.open(path, &error), qPrintable(error));
        log.captureMessages();
        qDebug("-> %s [LENGTH=%d]", "0x55", 1);

        // Written within a second, while the log goes on.
        QTRY_VERIFY_WITH_TIMEOUT(contents(path).contains("-> 0x55 [LENGTH=1]\n"), 2500);
        const QList<QByteArray> lines = contents(path).split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QByteArray("earlier run"));
        const QRegularExpressionMatch match = stamped.match(QString::fromUtf8(lines[1]));
        QVERIFY2(match.hasMatch(), lines[1].constData());
        const QDateTime when = QDateTime::fromString(QString::fromUtf8(lines[1].left(23)),
                                                     QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        QVERIFY(qAbs(when.msecsTo(QDateTime::currentDateTime())) < 5000);

        // Many at once, then the log ends at once: all of them are written.
        for (int i = 0; i < 20000; ++i)
            qDebug("<- line %d", i);
    }
    const QList<QByteArray> lines = contents(path).split('\n');
    QCOMPARE(lines.size(), 2 + 20000 + 1);
    for (int i = 0; i < 20000; ++i) {
        const QRegularExpressionMatch match = stamped.match(QString::fromUtf8(lines[2 + i]));
        QVERIFY2(match.hasMatch(), lines[2 + i].constData());
        QCOMPARE(match.captured(1), QStringLiteral("<- line %1").arg(i));
    }
    QCOMPARE(lines.last(), QByteArray());
    // Every message also reached the handler before the log, as it was.
    QCOMPARE(seen.size(), 20001);
    QCOMPARE(seen.first(), QStringLiteral("-> 0x55 [LENGTH=1]"));
    // With the log gone, messages go to that handler only.
    qDebug("after");
    QCOMPARE(seen.last(), QStringLiteral("after"));
    QCOMPARE(contents(path).count('\n'), 2 + 20000);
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

QTEST_GUILESS_MAIN(TestDebugLog)
#include "tst_debuglog.moc"
