// The writer of growing files: whole lines from several threads, each
// thread's in its order, appended to what the file held; handed to the system
// a second after they were given and not line by line; everything on stop; a
// failed write (a full device, a file size limit part-way) said once with the
// system's reason, the file ending in a whole line, nothing after it; a file
// checked before the program writes (canAppendTo()) is left as it was.
#include "core/linewriter.h"

#include "support/filesizelimit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

class TestLineWriter : public QObject
{
    Q_OBJECT

private slots:
    void linesFromThreadsWholeAndInOrder();
    void handedToTheSystemWithinASecond();
    void failedWriteIsSaidOnce_data();
    void failedWriteIsSaidOnce();
    void overflowIsAFailureWithoutNote();
    void checkLeavesTheFileAsItWas_data();
    void checkLeavesTheFileAsItWas();

private:
    QTemporaryDir dir;
};

// Line `i` of thread `t`: lengths vary, so that a cut would show.
static QByteArray lineOf(int t, int i)
{
    return "thread " + QByteArray::number(t) + " line " + QByteArray::number(i) + ' '
        + QByteArray(i % 37, char('a' + t)) + '\n';
}

void TestLineWriter::linesFromThreadsWholeAndInOrder()
{
    const QString path = dir.filePath(QStringLiteral("threads.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("held before\n");
    }
    constexpr int threads = 4;
    constexpr int lines = 20000;
    ldm::LineWriter writer;
    QString error;
    QVERIFY2(writer.open(path, &error), qPrintable(error));
    std::atomic<int> refused{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t, &writer, &refused] {
            for (int i = 0; i < lines; ++i) {
                if (!writer.write(lineOf(t, i)))
                    ++refused;
                // Over two seconds and more, so that several batches go out.
                if (i % 1000 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    for (auto &w : writers)
        w.join();
    writer.stop();
    QVERIFY(!writer.hasFailed());
    QCOMPARE(refused.load(), 0);

    const QList<QByteArray> got = fileBytes(path).split('\n');
    QCOMPARE(got.size(), 1 + threads * lines + 1);
    QCOMPARE(got.first(), QByteArray("held before"));
    QCOMPARE(got.last(), QByteArray());
    std::vector<int> next(threads, 0);
    for (int k = 1; k < got.size() - 1; ++k) {
        const QByteArray &line = got[k];
        const int t = line.split(' ').value(1).toInt();
        QVERIFY2(t >= 0 && t < threads, line.constData());
        QCOMPARE(line + '\n', lineOf(t, next[t]));
        ++next[t];
    }
    for (int t = 0; t < threads; ++t)
        QCOMPARE(next[t], lines);
}

void TestLineWriter::handedToTheSystemWithinASecond()
{
    const QString path = dir.filePath(QStringLiteral("timed.txt"));
    QElapsedTimer clock;
    clock.start();
    ldm::LineWriter writer;
    QString error;
    QVERIFY2(writer.open(path, &error), qPrintable(error));
    QVERIFY(writer.write("first\n"));
    // With the first batch, a second after the opening: not at once (the
    // writer waits out the second from its start, which a busy machine can
    // only delay), and not much later either.
    const auto waitFor = [&](const QByteArray &text) {
        while (clock.elapsed() < 10000) {
            if (fileBytes(path).contains(text))
                return clock.elapsed();
            QThread::msleep(5);
        }
        return qint64(-1);
    };
    const qint64 interval = ldm::LineWriter::FLUSH_INTERVAL_MS;
    const qint64 first = waitFor("first\n");
    QVERIFY2(first >= interval - 5 && first <= interval + 2000, qPrintable(QString::number(first)));
    // A line given half-way through a second goes out with the next batch.
    QThread::msleep(500);
    const qint64 given = clock.elapsed();
    QVERIFY(writer.write("second\n"));
    const qint64 second = waitFor("second\n");
    QVERIFY2(second - given >= 0 && second - given <= interval + 2000, qPrintable(QString::number(second - given)));
    // Stopping writes the rest at once.
    QVERIFY(writer.write("third\n"));
    writer.stop();
    QCOMPARE(fileBytes(path), QByteArray("first\nsecond\nthird\n"));
    QVERIFY(!writer.write("after\n"));
}

void TestLineWriter::failedWriteIsSaidOnce_data()
{
    QTest::addColumn<bool>("fullDevice"); // else a file size limit stops a write part-way
    QTest::addColumn<QString>("reason");
    QTest::newRow("full device") << true << QString::fromLocal8Bit(std::strerror(ENOSPC));
    QTest::newRow("file size limit, part-way") << false << FileSizeLimit::reason();
}

void TestLineWriter::failedWriteIsSaidOnce()
{
    QFETCH(bool, fullDevice);
    QFETCH(QString, reason);

    const QString path = fullDevice ? QStringLiteral("/dev/full") : dir.filePath(QStringLiteral("limited.txt"));
    constexpr qint64 limit = 1000;
    QByteArray held = "held before\n";
    if (!fullDevice) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(held);
    }
    std::unique_ptr<FileSizeLimit> limited;
    if (!fullDevice) {
        limited = std::make_unique<FileSizeLimit>(limit);
        QVERIFY(limited->isApplied());
    }
    ldm::LineWriter writer;
    QString error;
    QVERIFY2(writer.open(path, &error), qPrintable(error));
    QSignalSpy failed(&writer, &ldm::LineWriter::writeFailed);
    QByteArray all;
    for (int i = 0; i < 100; ++i) {
        const QByteArray line = "0xAA 0x00 0x00 0x20 0x00 0x01 " + QByteArray::number(i) + '\n';
        all += line;
        QVERIFY(writer.write(line));
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 2500);
    QCOMPARE(failed.at(0).at(0).toString(), reason);
    QCOMPARE(writer.failureReason(), reason);
    QVERIFY(writer.hasFailed());
    for (int i = 0; i < 4; ++i) {
        QVERIFY(!writer.write("more\n"));
        QTest::qWait(400);
    }
    writer.stop();
    QCOMPARE(failed.count(), 1);
    if (!fullDevice) {
        // What the file held, then whole lines up to the limit, and nothing after.
        const QByteArray written = fileBytes(path);
        QVERIFY2(written.size() <= limit && written.size() > limit - 40, qPrintable(QString::number(written.size())));
        QVERIFY(written.endsWith('\n'));
        QCOMPARE(written, (held + all).left(written.size()));
    }
}

// Lines that find no room (a disk far slower than the lines) stop a file
// that must hold every line, with the reason; a writer with a note goes on
// and writes the note instead.
void TestLineWriter::overflowIsAFailureWithoutNote()
{
    const QByteArray big(ldm::LineWriter::MAX_PENDING_BYTES / 2 + 1, 'x');
    for (const bool withNote : {false, true}) {
        const QString path = dir.filePath(QStringLiteral("overflow-%1.txt").arg(withNote));
        ldm::LineWriter writer;
        if (withNote)
            writer.setOverflowNote([](quint64 n) { return QByteArray::number(n) + " left out\n"; });
        QSignalSpy failed(&writer, &ldm::LineWriter::writeFailed);
        QString error;
        QVERIFY2(writer.open(path, &error), qPrintable(error));
        QVERIFY(writer.write(big + '\n'));
        QVERIFY(!writer.write(big + '\n'));
        writer.stop();
        QCoreApplication::processEvents();
        const QByteArray written = fileBytes(path);
        if (withNote) {
            QCOMPARE(failed.count(), 0);
            QCOMPARE(written, big + "\n1 left out\n");
        } else {
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("the disk did not keep up"));
            QCOMPARE(written, big + '\n');
        }
    }
}

void TestLineWriter::checkLeavesTheFileAsItWas_data()
{
    QTest::addColumn<QString>("name");     // in the test's folder
    QTest::addColumn<QByteArray>("held");  // what the file holds before; null: no file
    QTest::addColumn<bool>("appendable");
    QTest::newRow("a file that is there") << "there.csv" << QByteArray("held before\n") << true;
    QTest::newRow("an empty file") << "empty.csv" << QByteArray("") << true;
    QTest::newRow("a new file: not made") << "new.csv" << QByteArray() << true;
    QTest::newRow("in a folder that is not there") << "no-such-folder/x.csv" << QByteArray() << false;
    QTest::newRow("a folder") << "." << QByteArray() << false;
}

void TestLineWriter::checkLeavesTheFileAsItWas()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, held);
    QFETCH(bool, appendable);
    const QString path = dir.filePath(name);
    if (!held.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(held);
    }
    const bool existed = QFileInfo::exists(path);
    QString error;
    QCOMPARE(ldm::canAppendTo(path, &error), appendable);
    QCOMPARE(error.isEmpty(), appendable);
    QCOMPARE(QFileInfo::exists(path), existed);
    if (!held.isNull())
        QCOMPARE(fileBytes(path), held);
}

QTEST_GUILESS_MAIN(TestLineWriter)
#include "tst_linewriter.moc"
