// Faults of the port and the line, through the real window, a real
// QSerialPort and the simulated module on a pseudo-terminal: a port held
// exclusively by another process and one without permission, many open/close
// cycles, the cable pulled in the middle of a stream, and replies arriving
// while a modal box is open.
#include "gui/mainwindow.h"
#include "sim/modulesimulator.h"
#include "support/simhelpers.h"
#include "support/windowfixture.h"
#include "support/windowtestaccess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTextEdit>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ldm;

namespace {

// The process's open descriptors but the event-dispatcher wake-ups of
// threads: Qt's own pool starts threads as it needs them and retires them
// after half a minute idle, each with an eventfd, at moments of its own.
int openDescriptors()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int n = 0;
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        n += QFile::symLinkTarget(fds.filePath(fd)).endsWith(QLatin1String("anon_inode:[eventfd]")) ? 0 : 1;
    return n;
}

// While alive, the process acts as the unprivileged user "nobody" (effective
// ids and no supplementary groups), so that the kernel checks permissions and
// exclusive use as it does for an ordinary user; root passes both. Does
// nothing when the tests do not run as root.
class Unprivileged
{
public:
    Unprivileged()
    {
        if (::geteuid() != 0)
            return;
        active = true;
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody) {
            failure = QStringLiteral("there is no user nobody");
            return;
        }
        groups.resize(size_t(qMax(0, ::getgroups(0, nullptr))));
        if (!groups.empty() && ::getgroups(int(groups.size()), groups.data()) < 0)
            groups.clear();
        if (::setgroups(0, nullptr) != 0 || ::setegid(nobody->pw_gid) != 0 || ::seteuid(nobody->pw_uid) != 0) {
            failure = QStringLiteral("cannot act as nobody: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            restore();
            return;
        }
    }
    ~Unprivileged() { restore(); }
    Unprivileged(const Unprivileged &) = delete;
    Unprivileged &operator=(const Unprivileged &) = delete;

    QString failure;

private:
    void restore()
    {
        if (!active)
            return;
        if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(groups.size(), groups.data()) != 0)
            qFatal("cannot return to root");
        active = false;
    }

    bool active = false;
    std::vector<gid_t> groups;
};

bool isRoot()
{
    return ::geteuid() == 0;
}

// Another process that has the terminal open for exclusive use (TIOCEXCL), as
// terminal programs do; it lets go when stopped.
class ExclusiveHolder
{
public:
    ~ExclusiveHolder() { stop(); }

    bool start(const QString &path)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return false;
        const QByteArray device = QFile::encodeName(path);
        pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and _exit.
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char ok = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(1);
            char c;
            while (::read(release[0], &c, 1) > 0) {
            }
            if (fd >= 0) {
                ::ioctl(fd, TIOCNXCL);
                ::close(fd);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char ok = 'n';
        if (pid < 0 || ::read(ready[0], &ok, 1) != 1)
            ok = 'n';
        ::close(ready[0]);
        return ok == 'y';
    }

    void stop()
    {
        if (pid <= 0)
            return;
        ::close(release[1]);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
    int release[2] = {-1, -1};
};

// Holds the next modal box open until `enough` says so (or 10 s pass),
// noting what the window showed meanwhile, then presses its OK.
class BoxHolder : public QObject
{
public:
    explicit BoxHolder(std::function<bool()> enough, std::function<void()> whileOpen = {})
        : done(std::move(enough)), onOpen(std::move(whileOpen))
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }

    bool seen = false;
    bool heldLongEnough = false;
    QString title;
    QString text;

private:
    void poll()
    {
        auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (!seen) {
            seen = true;
            title = box->windowTitle();
            text = box->text();
            clock.start();
            if (onOpen)
                onOpen();
        }
        heldLongEnough = done();
        if (!heldLongEnough && clock.elapsed() < 10000)
            return;
        timer.stop();
        box->button(QMessageBox::Ok)->click();
    }

    std::function<bool()> done;
    std::function<void()> onOpen;
    QTimer timer;
    QElapsedTimer clock;
};

// Distances whose bytes hold 0xAA and 0xEE anywhere; each one different, so
// a decoded reading names the reply it came from.
QVector<qint32> distinctDistances(int n)
{
    QVector<qint32> mm(n);
    for (int i = 0; i < n; ++i)
        mm[i] = qint32((quint32(i) * 0x9E3B1u + 0xAAEEu) % (1u << 20));
    return mm;
}

} // namespace

class TestFaults : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusedOpen_data();
    void refusedOpen();
    void openCloseCycles();
    void hangUpMidStream_data();
    void hangUpMidStream();
    void repliesDecodedBehindModalBox_data();
    void repliesDecodedBehindModalBox();

private:
    static ModuleSimulator::Options streaming(SimChunking chunking, double garbage, quint32 seed);
    void clickOpen() { QTest::mouseClick(button("btnOpen"), Qt::LeftButton); }
    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(QLatin1String(name)); }
    QLineEdit *edit(const char *name) const { return window->findChild<QLineEdit *>(QLatin1String(name)); }
    QString console() const { return window->findChild<QTextEdit *>(QStringLiteral("txtConsole"))->toPlainText(); }
    int portObjects() const { return window->findChildren<QSerialPort *>().size(); }
    void verifyDisconnected();
    static QStringList decodedDistances() { return DebugLines::matching(QStringLiteral("<- [DISTANCE]")); }
    QStringList intactDistances() const;
};

// Readings as fast as the window takes them, each distinct, any range.
ModuleSimulator::Options TestFaults::streaming(SimChunking chunking, double garbage, quint32 seed)
{
    ModuleSimulator::Options o;
    o.timeScale = 0.05;
    o.chunking = chunking;
    o.chunkMax = 7;
    o.chunkGapMs = 0;
    o.garbageProbability = garbage;
    o.intervalFastMs = 0;
    o.rangeMinMm = 0;
    o.rangeMaxMm = 1 << 20;
    o.seed = seed;
    return o;
}

void TestFaults::init()
{
    showWindow();
    makeSimulator(fastMeasuring());
}

void TestFaults::cleanup()
{
    tearDown();
}

void TestFaults::verifyDisconnected()
{
    QVERIFY(!MainWindowTestAccess(*window).portOpened());
    QCOMPARE(button("btnOpen")->text(), QStringLiteral("Open"));
    QVERIFY(button("btnRefresh")->isEnabled());
    QVERIFY(!button("btnFuncSingleAuto")->isEnabled());
    QVERIFY(!button("btnCommandSend")->isEnabled());
}

QStringList TestFaults::intactDistances() const
{
    QStringList lines;
    for (const ModuleSimulator::SentRecord &r : sim->sentRecords())
        if (r.kind == ModuleSimulator::SentRecord::Reply && r.hasDistance && !r.corrupted)
            lines.append(QStringLiteral("<- [DISTANCE] %1 m").arg(distanceText(r.distanceMm)));
    return lines;
}

void TestFaults::refusedOpen_data()
{
    QTest::addColumn<bool>("busy"); // held by another process; otherwise no permission
    QTest::addColumn<QString>("reason");
    QTest::newRow("held exclusively by another process") << true << QString::fromLocal8Bit(std::strerror(EBUSY));
    QTest::newRow("no permission") << false << QString::fromLocal8Bit(std::strerror(EACCES));
}

// The open is made as an ordinary user (see Unprivileged): root would pass
// both checks. Once the fault is gone the same window opens the port.
void TestFaults::refusedOpen()
{
    QFETCH(bool, busy);
    QFETCH(QString, reason);
    const QString path = sim->slavePath();
    const QByteArray device = QFile::encodeName(path);
    {
        Unprivileged probe;
        if (!probe.failure.isEmpty())
            QSKIP(qPrintable(QStringLiteral("running as root, and %1").arg(probe.failure)));
    }

    ExclusiveHolder holder;
    if (busy) {
        QCOMPARE(::chmod(device.constData(), 0666), 0); // open to anyone but for the holder
        QVERIFY(holder.start(path));
    } else {
        QCOMPARE(::chmod(device.constData(), isRoot() ? 0600 : 0000), 0);
    }
    const QString transcript = console();
    {
        Unprivileged user;
        BoxCatcher boxes;
        clickOpen();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Error"));
        QCOMPARE(boxes.seen[0].text, reason);
    }
    verifyDisconnected();
    QCOMPARE(console(), transcript);
    QTest::qWait(50);
    QVERIFY2(sim->received().isEmpty(), "no start byte on a port that did not open");
    QCOMPARE(DebugLines::matching(QStringLiteral("Connect to")),
             QStringList{QStringLiteral("Connect to `%1`").arg(portName(path))});
    QVERIFY(DebugLines::matching(QStringLiteral("Disconnect to")).isEmpty());

    // The fault goes away: Open works, still as the ordinary user.
    holder.stop();
    QCOMPARE(::chmod(device.constData(), 0666), 0);
    {
        Unprivileged user;
        BoxCatcher boxes;
        openPort();
        QTest::mouseClick(button("btnFuncReadVersion"), Qt::LeftButton);
        QTRY_COMPARE(edit("ledVersion")->text(), QStringLiteral("0x0102"));
        clickOpen();
        QVERIFY(boxes.seen.isEmpty());
    }
    QCOMPARE(portObjects(), 1);
}

// Every cycle opens the port (DTR pulse, start byte), asks for the version on
// every other one and closes at once, so a reply is often still on its way
// and waits in the terminal for the next opening.
void TestFaults::openCloseCycles()
{
    const int idle = openDescriptors();
    openPort();
    clickOpen();
    const int descriptors = openDescriptors();
    QCOMPARE(descriptors, idle);
    QCOMPARE(portObjects(), 1);
    const int objects = window->findChildren<QObject *>().size();

    for (int i = 0; i < 200; ++i) {
        clickOpen();
        QVERIFY2(MainWindowTestAccess(*window).portOpened(), qPrintable(QString::number(i)));
        QVERIFY(waitUntil([&] { return sim->received().count(char(CMD_INIT)) == i + 1; }));
        if (i % 2 == 0)
            QTest::mouseClick(button("btnFuncReadVersion"), Qt::LeftButton);
        clickOpen();
        QVERIFY(!MainWindowTestAccess(*window).portOpened());
    }
    QCOMPARE(openDescriptors(), descriptors);
    QCOMPARE(portObjects(), 1);
    QCOMPARE(window->findChildren<QObject *>().size(), objects);

    // And the window still talks to the module.
    QTest::qWait(20);
    clickOpen();
    sim->clearRecords();
    QTest::mouseClick(button("btnFuncReadSerialNumber"), Qt::LeftButton);
    QTRY_COMPARE(edit("ledSerialNumber")->text(), QStringLiteral("0x20240001"));
    clickOpen();
    QCOMPARE(openDescriptors(), descriptors);
}

void TestFaults::hangUpMidStream_data()
{
    QTest::addColumn<int>("chunking");
    QTest::addColumn<double>("garbage");
    QTest::addColumn<bool>("halfReply"); // the cable goes with half a reply in the receive buffer
    QTest::newRow("whole replies") << int(SimChunking::Whole) << 0.0 << false;
    QTest::newRow("random chunks and garbage") << int(SimChunking::Random) << 0.3 << false;
    QTest::newRow("half a reply waiting") << int(SimChunking::Random) << 0.0 << true;
}

// Three connections in a row, each cut while readings stream in: one box per
// cut, the window disconnected with its transcript, every reading decoded
// up to the cut in order, no descriptor left behind, and the next Open works.
void TestFaults::hangUpMidStream()
{
    QFETCH(int, chunking);
    QFETCH(double, garbage);
    QFETCH(bool, halfReply);
    delete sim;
    sim = nullptr;
    const int idle = openDescriptors();

    for (int round = 0; round < 3; ++round) {
        makeSimulator(streaming(SimChunking(chunking), garbage, quint32(round + 1)));
        openPort();
        sim->setDistanceSequence(distinctDistances(5000), true);
        DebugLines::lines().clear();
        QTest::mouseClick(button("btnFuncContinuousFast"), Qt::LeftButton);
        QTRY_VERIFY(decodedDistances().size() >= 30);

        MainWindowTestAccess access(*window);
        if (halfReply) {
            QTest::mouseClick(button("btnFuncExitContinuous"), Qt::LeftButton);
            QTRY_VERIFY(!sim->isContinuous() && sim->pendingOutput() == 0);
            QTRY_COMPARE(decodedDistances(), intactDistances());
            QTRY_VERIFY(access.rxBuffer().isEmpty());
            sim->sendRaw(buildReply(FRAME_HEADER, 0, REG_DISTANCE, 1, QByteArray::fromHex("0000aaee0001")).left(6));
            QTRY_COMPARE(access.rxBuffer().size(), 6);
        }

        const QString transcript = console();
        BoxCatcher boxes;
        hangUpAndCheckLostBox(boxes);
        if (QTest::currentTestFailed())
            return;
        verifyDisconnected();
        const QString kept = console();
        QVERIFY2(kept.startsWith(transcript), "the transcript is kept");
        QTest::qWait(100);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(console(), kept);

        // What arrived before the cut was decoded in order, nothing else.
        const QStringList decoded = decodedDistances();
        const QStringList sent = intactDistances();
        QVERIFY(decoded.size() >= 30 && decoded.size() <= sent.size());
        QCOMPARE(decoded, sent.mid(0, decoded.size()));

        delete sim;
        sim = nullptr;
        QCOMPARE(openDescriptors(), idle);
        QVERIFY(portObjects() <= 1);
    }

    // A new module on a new port: the first replies are decoded as they are,
    // whatever the last connection left behind.
    makeSimulator(ModuleSimulator::Options());
    openPort();
    QVERIFY(MainWindowTestAccess(*window).rxBuffer().isEmpty());
    QTest::mouseClick(button("btnFuncReadVersion"), Qt::LeftButton);
    QTRY_COMPARE(edit("ledVersion")->text(), QStringLiteral("0x0102"));
}

void TestFaults::repliesDecodedBehindModalBox_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("chunking");
    QTest::newRow("invalid command, whole replies")
        << "ledCommand" << "0xAA 0xZZ" << "btnCommandSend" << "Invalid command" << int(SimChunking::Whole);
    QTest::newRow("invalid offset, random chunks") << "ledOffsetDec" << "999" << "btnFuncSetOffset"
                                                   << "Invalid offset [range: -128 to 127]" << int(SimChunking::Random);
    QTest::newRow("invalid address, one byte at a time")
        << "ledAddressHex" << "FF" << "btnFuncSetAddress" << "Invalid address [range: 0x00 to 0x7E]"
        << int(SimChunking::Bytes);
}

// The box runs its own event loop: readings keep being decoded and shown
// behind it, none is lost, and the refused input sends nothing.
void TestFaults::repliesDecodedBehindModalBox()
{
    QFETCH(QString, field);
    QFETCH(QString, input);
    QFETCH(QString, buttonName);
    QFETCH(QString, message);
    QFETCH(int, chunking);
    makeSimulator(streaming(SimChunking(chunking), 0.2, 11));
    openPort();
    sim->setDistanceSequence(distinctDistances(5000), true);
    DebugLines::lines().clear();
    QTest::mouseClick(button("btnFuncContinuousFast"), Qt::LeftButton);
    QTRY_VERIFY(decodedDistances().size() >= 5);
    const QByteArray requests = sim->received();
    edit(field.toLatin1().constData())->setText(input);

    int atOpen = 0;
    int atClose = 0;
    QString shownAtClose;
    QString lastAtClose;
    // Held until 40 readings were decoded behind the box and the field shows
    // one of them (the last of a frame of the screen).
    const auto shownBehindBox = [&] {
        return decodedDistances()
            .mid(atOpen, atClose - atOpen)
            .contains(QStringLiteral("<- [DISTANCE] %1 m").arg(shownAtClose));
    };
    BoxHolder holder(
        [&] {
            shownAtClose = edit("ledDistance")->text();
            atClose = decodedDistances().size();
            lastAtClose = decodedDistances().value(atClose - 1);
            return atClose >= atOpen + 40 && shownBehindBox();
        },
        [&] { atOpen = decodedDistances().size(); });
    QTest::mouseClick(button(buttonName.toLatin1().constData()), Qt::LeftButton);
    QVERIFY(holder.seen);
    QCOMPARE(holder.title, QStringLiteral("Error"));
    QCOMPARE(holder.text, message);
    QVERIFY2(holder.heldLongEnough, qPrintable(QStringLiteral("%1 readings decoded behind the box, the field shows `%2`, "
                                                              "the last decoded was `%3`")
                                                   .arg(atClose - atOpen)
                                                   .arg(shownAtClose, lastAtClose)));

    QTest::mouseClick(button("btnFuncExitContinuous"), Qt::LeftButton);
    QTRY_VERIFY(!sim->isContinuous() && sim->pendingOutput() == 0);
    QTRY_COMPARE(decodedDistances(), intactDistances());
    QCOMPARE(sim->received(), requests + char(CMD_EXIT_CONTINUOUS));
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
