// The writer of growing files: whole lines from several threads, each
// thread's in its order, appended to what the file held; handed to the system
// a second after they were given and not line by line; everything on stop; a
// failed write (a full device, a file size limit part-way) said once with the
// system's reason, the file ending in a whole line, nothing after it; a file
// checked before the program writes (canAppendTo()) is left as it was; a
// file whose last line was cut short gets its line end before the new lines;
// lines given during a slow start go out between its chunks; a stalled
// device does not hold up stop().
#include "core/linewriter.h"

#include "support/filesizelimit.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    void newLinesStartOnALineOfTheirOwn_data();
    void newLinesStartOnALineOfTheirOwn();
    void linesGoOutBetweenTheChunksOfASlowStart();
    void stalledDeviceDoesNotHoldUpStop();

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

void TestLineWriter::newLinesStartOnALineOfTheirOwn_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("last line cut short") << QByteArray("whole\ncut sh") << QByteArray("whole\ncut sh\nnew 1\nnew 2\n");
    QTest::newRow("cut after its CR") << QByteArray("whole\r\ncut\r") << QByteArray("whole\r\ncut\r\nnew 1\nnew 2\n");
    QTest::newRow("last line whole") << QByteArray("whole\n") << QByteArray("whole\nnew 1\nnew 2\n");
    QTest::newRow("empty file") << QByteArray() << QByteArray("new 1\nnew 2\n");
}

// A program started again on a file a crash cut short: the new lines start
// on a line of their own; the line end given to the cut line is not one of
// the lines written.
void TestLineWriter::newLinesStartOnALineOfTheirOwn()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QString path = dir.filePath(QStringLiteral("restart-%1.txt").arg(QTest::currentDataTag()));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    ldm::LineWriter writer;
    QString error;
    QVERIFY2(writer.open(path, &error), qPrintable(error));
    QVERIFY(writer.write("new 1\n"));
    QVERIFY(writer.write("new 2\n"));
    QVERIFY(writer.stop());
    QCOMPARE(fileBytes(path), after);
    QCOMPARE(writer.linesWritten(), quint64(2));
    // Stopped and opened again, nothing is added before the next lines.
    QVERIFY2(writer.open(path, &error), qPrintable(error));
    QVERIFY(writer.write("new 3\n"));
    QVERIFY(writer.stop());
    QCOMPARE(fileBytes(path), after + "new 3\n");
}

// A large start on a slow device (each chunk 300 ms): a line given meanwhile
// is in the file after about a second, between the start's chunks, not after
// all of them.
void TestLineWriter::linesGoOutBetweenTheChunksOfASlowStart()
{
    const QString path = dir.filePath(QStringLiteral("slow-start.txt"));
    ldm::LineWriter writer;
    QString error;
    QVERIFY2(writer.open(path, &error), qPrintable(error));
    constexpr int chunks = 12;
    std::atomic<int> made{0};
    writer.writeFirst([&made](QByteArray &chunk) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        chunk += "held " + QByteArray::number(made.load()) + '\n';
        return ++made < chunks;
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(writer.write("newer\n"));
    qint64 seenMs = -1;
    while (clock.elapsed() < 10000 && seenMs < 0) {
        if (fileBytes(path).contains("newer\n"))
            seenMs = clock.elapsed();
        QThread::msleep(5);
    }
    const int madeThen = made.load();
    QVERIFY(writer.stop());
    QVERIFY2(seenMs >= ldm::LineWriter::FLUSH_INTERVAL_MS - 50 && seenMs <= ldm::LineWriter::FLUSH_INTERVAL_MS + 1500,
             qPrintable(QString::number(seenMs)));
    QVERIFY2(madeThen < chunks, qPrintable(QString::number(madeThen)));
    const QList<QByteArray> lines = fileBytes(path).split('\n');
    QCOMPARE(lines.size(), chunks + 2);
    const int at = lines.indexOf("newer");
    QVERIFY2(at >= 2 && at < chunks, qPrintable(QString::number(at)));
    for (int i = 0, held = 0; i < chunks + 1; ++i)
        if (i != at)
            QCOMPARE(lines[i], "held " + QByteArray::number(held++));
}

// A device that takes nothing (a pipe no one reads, as a stalled mount):
// stop() waits STOP_WAIT_MS for it and no longer, and the writer says that
// the file may lack its last lines.
void TestLineWriter::stalledDeviceDoesNotHoldUpStop()
{
    std::signal(SIGPIPE, SIG_IGN);
    const QString path = dir.filePath(QStringLiteral("stalled"));
    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    // A reader that does not read: the pipe fills and the writes stall.
    const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    auto writer = std::make_unique<ldm::LineWriter>();
    QString error;
    QVERIFY2(writer->open(path, &error), qPrintable(error));
    const QByteArray line(99, 'x');
    for (int i = 0; i < 4000; ++i) // 400 kB, over a pipe's 64 kB
        QVERIFY(writer->write(line + '\n'));
    QThread::msleep(1500); // the first write is under way, and stalls
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!writer->stop());
    const qint64 waited = clock.elapsed();
    QVERIFY2(waited >= ldm::LineWriter::STOP_WAIT_MS - 50 && waited <= ldm::LineWriter::STOP_WAIT_MS + 2000,
             qPrintable(QString::number(waited)));
    QVERIFY(writer->hasFailed());
    QCOMPARE(writer->failureReason(), ldm::LineWriter::stalledReason());
    QCOMPARE(ldm::LineWriter::stalledReason(),
             QStringLiteral("the disk took nothing for 5 s: the file may lack its last lines"));
    QVERIFY(!writer->write(line + '\n'));
    // The writer goes; its thread, left alone, ends once the pipe is read.
    writer.reset();
    qint64 got = 0;
    QElapsedTimer quiet;
    quiet.start();
    char buffer[65536];
    while (quiet.elapsed() < 1000) {
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n > 0) {
            got += n;
            quiet.restart();
        } else {
            QThread::msleep(10);
        }
    }
    ::close(reader);
    QCOMPARE(got % 100, qint64(0));
    QVERIFY(got >= 65536);
}
