// ldm-ctl on a noisy line: damaged and cut replies asked for again, info's
// reads retried, and bytes left in the line from before the address answer.
#include "core/protocol.h"
#include "sim/modulesimulator.h"
#include "support/ctlrun.h"
#include "support/simhelpers.h"

#include <QtTest>


using namespace ldm;

class TestCtlNoise : public QObject, public CtlFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { checkCtlBin(); }
    void init() { makeSimulator(quickOptions()); }
    void cleanup() { dropSimulator(); }

    void noisyLine();
    void infoRetries_data();
    void infoRetries();
    void staleBytesBeforeTheAddressAnswer_data();
    void staleBytesBeforeTheAddressAnswer();
};

// ---- a noisy line ---------------------------------------------------------------------

// Garbage before replies, damaged checksums and replies cut into random
// pieces: every damaged reply to a single measurement is asked for again,
// and the readings come out complete and in order.
void TestCtlNoise::noisyLine()
{
    ModuleSimulator::Options o = quickOptions();
    o.chunking = SimChunking::Random;
    o.garbageProbability = 0.3;
    o.corruptProbability = 0.1;
    o.timeScale = 0; // instant measurements: the test is about the line
    makeSimulator(o);
    QVector<qint32> sequence;
    for (int mm = 1000; mm < 3000; ++mm)
        sequence.append(mm);
    sim->setDistanceSequence(sequence, true);

    const CtlRun run = runCtl(withPort({"measure", "--count", "1000", "--mode", "fast", "--stats", "-f", "json"}),
                              120000);
    QVERIFY(run.finished);
    QCOMPARE(run.errText(), QString());
    QCOMPARE(run.exitCode, 0);

    // The readings are the intact replies, in order.
    QVector<qint32> intact;
    for (const ModuleSimulator::SentRecord &r : sim->sentRecords())
        if (r.kind == ModuleSimulator::SentRecord::Reply && r.hasDistance && !r.corrupted)
            intact.append(r.distanceMm);
    QStringList lines = run.lines();
    const QString summary = lines.takeLast();
    QCOMPARE(lines.size(), 1000);
    QCOMPARE(intact.size(), 1000);
    for (int i = 0; i < 1000; ++i)
        QVERIFY2(lines.at(i).contains(QStringLiteral("\"distance_m\":%1,").arg(distanceText(intact.at(i)))),
                 qPrintable(lines.at(i)));

    // Each damaged reply was counted and its request sent again.
    const quint64 damaged = sim->counters().corruptedReplies;
    QVERIFY(damaged > 50);
    QVERIFY2(summary.endsWith(QStringLiteral("\"damaged_frames\":%1,\"retries\":%1}}").arg(damaged)),
             qPrintable(summary));
    int measureRequests = 0;
    for (int at = 0; (at = sim->received().indexOf(hex("AA0000200001000223"), at)) >= 0; ++at)
        ++measureRequests;
    QCOMPARE(quint64(measureRequests), 1000 + damaged);
}

void TestCtlNoise::infoRetries_data()
{
    QTest::addColumn<bool>("damaged"); // the first READ VERSION is answered damaged, not at all otherwise
    QTest::addColumn<QString>("log");  // in the --verbose log
    QTest::newRow("damaged reply") << true
                                   << QStringLiteral("ldm-ctl: dropped damaged frame: 0xAA 0x00 0x00 0x0C 0x00 0x01 "
                                                     "0x01 0x02 0x11 [LENGTH=9] (bad checksum)\n"
                                                     "ldm-ctl: damaged reply: sending the request again (retry 1 of "
                                                     "2)\n");
    QTest::newRow("no reply") << false
                              << QStringLiteral("ldm-ctl: no reply to READ VERSION within 300 ms: sending the request "
                                                "again (retry 1 of 2)\n");
}

// info's reads are sent again too: the module stays silent to the first
// READ VERSION, or its answer comes damaged.
void TestCtlNoise::infoRetries()
{
    QFETCH(bool, damaged);
    QFETCH(QString, log);

    // At address 05 until the second request: the first one goes unanswered.
    sim->setAddress(0x05);
    int requests = 0;
    connect(sim, &ModuleSimulator::requestReceived, sim, [&](const QByteArray &frame) {
        if (frame.size() == 1)
            return; // the start byte, whose answer is dropped
        if (++requests == 1 && damaged) {
            QByteArray reply = buildReply(FRAME_HEADER, 0x00, REG_VERSION, 1, hex("0102"));
            reply[8] = char(reply[8] + 1);
            sim->sendRaw(reply);
        } else if (requests == 2) {
            sim->setAddress(0x00);
        }
    });

    const CtlRun run = runCtl(withPort({"--address", "00", "--timeout", "300", "--verbose", "info"}));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.lines(), (QStringList{"address 0x00", "version 0x0102", "serial_number 0x20240001"}));
    QVERIFY2(run.errText().contains(log), run.err.constData());
    QCOMPARE(sim->received().toHex(' '), hex("55AA80000C8CAA80000C8CAA80000E8E").toHex(' '));
}

// ---- what is left in the line from before ----------------------------------------------

void TestCtlNoise::staleBytesBeforeTheAddressAnswer_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("stale"); // bytes of a distance reply left in the line
    QTest::addColumn<QStringList>("out");
    QTest::newRow("monitor, a whole reply") << QStringList{"monitor", "-n", "1"} << 13
                                            << QStringList{"TIME  <- 0x00 [ADDRESS]"};
    QTest::newRow("monitor, half a reply") << QStringList{"monitor", "-n", "1"} << 6
                                           << QStringList{"TIME  <- 0x00 [ADDRESS]"};
    QTest::newRow("measure, a whole reply") << QStringList{"measure"} << 13 << QStringList{readingLine};
    QTest::newRow("measure, half a reply") << QStringList{"measure"} << 6 << QStringList{readingLine};
}

// A reply of an earlier run waits in the line: whatever comes before the
// address answer belongs to no command.
void TestCtlNoise::staleBytesBeforeTheAddressAnswer()
{
    QFETCH(QStringList, args);
    QFETCH(int, stale);
    QFETCH(QStringList, out);
    sim->sendRaw(buildReply(FRAME_HEADER, 0x00, REG_DISTANCE, 1, hex("0000270F0064")).left(stale));
    QVERIFY(waitUntil([&] { return sim->pendingOutput() == 0; }, 2000));

    const CtlRun run = runCtl(withPort(args));
    QVERIFY(run.finished);
    QCOMPARE(run.errText(), QString());
    QCOMPARE(run.lines(), out);
    QCOMPARE(run.exitCode, 0);
}

QTEST_GUILESS_MAIN(TestCtlNoise)
#include "tst_ctlnoise.moc"
