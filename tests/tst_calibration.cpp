// The offset calibration without a port: the figures of a pass, the proposal
// and how it rounds, every refusal with its text and the readings a noisy
// target would need, and the sequence of requests driven by a stream of
// replies fed to it as a driver would: damaged replies asked for again at
// once, a status reply ending the first pass, and what the run knows of the
// module's offset when it is cut short.
#include "core/calibration.h"
#include "core/framer.h"
#include "core/protocol.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace ldm;

// Tests the offset calibration in two layers. The first turns lists of readings into figures and
// checks the proposed offset, the readings needed and the verdict on them. The second drives a
// CalibrationRun: each frame it emits through sendFrame goes to FedModule::take(), whose answers
// come back on a later turn of the event loop through takeReply() or takeDroppedFrame(). A run
// sets the offset to 0, measures, emits assessed, and goes on to set the proposal and measure
// again only when apply() is called.
Q_DECLARE_METATYPE(ldm::CalibrationAssessment::Refusal)

namespace {

// The figures of readings given as distances in mm, where a negative value
// -c from -1 to -0xFFFF stands for a status reply with code c (further down
// they are distances again: the 32-bit extremes).
CalibrationFigures figuresOf(const QVector<int> &values)
{
    CalibrationFigures figures;
    for (const int v : values) {
        Reading r;
        // The lower bound keeps the two meanings apart: -5 becomes status 0x0005, while the lowest
        // 32-bit value stays a distance.
        if (v < 0 && v >= -0xFFFF) {
            r.isStatus = true;
            r.status = quint16(-v);
        } else {
            r.distanceMm = v;
        }
        figures.add(r);
    }
    return figures;
}

// As a script for FedModule a single value is enough, since the script repeats: times(1, 1000)
// reads 1000 for ever.
QVector<int> times(int n, int value)
{
    return QVector<int>(n, value);
}

// The expected SET OFFSET request to address 0. The mask gives the 16-bit two's complement, so -50
// goes out as 0xFFCE.
QByteArray offsetFrame(int offset)
{
    QByteArray frame;
    buildFrame(frame, 0, REG_OFFSET, quint16(1), quint16(offset & 0xFFFF));
    return frame;
}

QByteArray measureFrame(MeasureMode mode)
{
    QByteArray frame;
    buildFrame(frame, 0, REG_MEASURE, quint16(1), quint16(mode));
    return frame;
}

// The low 16 bits of the value, high byte first. A 32-bit distance is made of two of these, word(d
// >> 16) + word(d), which also holds for negative distances.
QByteArray word(int value)
{
    return QByteArray(1, char((value >> 8) & 0xFF)) + QByteArray(1, char(value & 0xFF));
}

const QByteArray exitByte(1, char(CMD_EXIT_CONTINUOUS));

// Plays the module behind a run: answers each frame the run sends, on the
// next turn of the event loop as a port would, with the replies decoded by
// the protocol unit. It adds its offset to the distances of `script`
// (negative values are status replies) and starts over when they run out.
struct FedModule {
    // The run is held by reference and must outlive the module, so the tests declare it first. The
    // script is copied.
    FedModule(CalibrationRun &run, const QVector<int> &script) : run(run), script(script) {}

    CalibrationRun &run;
    // Must not be empty where readings are asked for: take() divides by its size to find the next
    // value.
    QVector<int> script;
    int offsetStatus = 0;          // a status in answer to SET OFFSET, 0 for the echo
    bool offsetStatusZero = false; // SET OFFSET confirmed by the status 0x0000 (No error), not the echo
    bool damageEveryOther = false; // every other answer comes damaged (the first one included)
    bool silent = false;           // answers nothing
    bool extraReplies = false;     // a version and an address reply before every answer
    int offset = 99;               // as left by someone before
    // Counts the readings asked for, over all passes and runs. A reading asked for again after
    // damage takes a further value, so a script used with damage should hold equal values.
    int next = 0;
    int answers = 0;
    QList<QByteArray> frames;      // as sent by the run

    // Handed to the run on the next turn of the event loop, as a port would:
    // decoded, or as the framer reports a frame whose checksum is off.
    void deliver(const QByteArray &frame)
    {
        // The count moves only while damage is switched on. Answers 0, 2, 4 and so on are damaged,
        // so a request that is sent again at once gets its intact answer on the second try.
        if (damageEveryOther && answers++ % 2 == 0) {
            QByteArray damaged = frame;
            // Only the last byte, the checksum, changes. Adding one always gives a different byte,
            // even where it wraps from 0xFF to 0x00, so the frame is never valid by chance.
            damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) + 1);
            QTimer::singleShot(0, &run, [this, damaged] {
                run.takeDroppedFrame(damaged.constData(), int(damaged.size()), FrameDrop::BadChecksum);
            });
            return;
        }
        // The answer must not arrive inside the run's own sendFrame signal, where the run would be
        // called back before it has finished sending. The run is also the timer's context, so an
        // answer still pending is dropped if the run is destroyed first.
        QTimer::singleShot(0, &run, [this, frame] { run.takeReply(decodeReply(frame.constData(), int(frame.size()))); });
    }

    void take(const QByteArray &frame)
    {
        // Recorded before the silent check, so that requests left unanswered count among the
        // frames too.
        frames.append(frame);
        if (silent || frame.size() == 1) // the exit byte is not answered
            return;
        // Neither register is the one the run has just asked about, so it must pass over both and
        // still take the real answer that follows.
        if (extraReplies) {
            deliver(buildReply(FRAME_HEADER, 0, REG_VERSION, 1, word(0x0102)));
            deliver(buildReply(FRAME_HEADER, 0, REG_ADDRESS, 1, word(0x0005)));
        }
        const quint16 reg = frameRegister(frame.constData());
        // Bytes 6 and 7 are the second data word, after the header, the address, the register and
        // the count. The cast to qint16 restores the sign: 0xFFCE is -50 again.
        const int value = qint16((quint8(frame.at(6)) << 8) | quint8(frame.at(7)));
        if (reg == REG_OFFSET) {
            // Returns before the offset is stored: a module that refuses the request keeps the 99
            // it started with.
            if (offsetStatus) {
                deliver(buildReply(FRAME_HEADER, 0, REG_STATUS, 1, word(offsetStatus)));
                return;
            }
            offset = value;
            deliver(offsetStatusZero ? buildReply(FRAME_HEADER, 0, REG_STATUS, 1, word(0))
                                     : buildReply(FRAME_HEADER, 0, REG_OFFSET, 1, word(value)));
        } else if (reg == REG_MEASURE) {
            // The script goes round: with ten values and five readings a pass, the first pass
            // takes values 0 to 4 and the second 5 to 9.
            const int v = script.at(next++ % script.size());
            if (v < 0) {
                deliver(buildReply(FRAME_HEADER, 0, REG_STATUS, 1, word(-v)));
            } else {
                // The offset last set is part of what the module reports. A script value of 1000
                // reads 1000 after SET OFFSET 0 and 1003 after SET OFFSET +3, which is how the
                // second pass shows that the offset works.
                const qint32 d = v + offset;
                deliver(buildReply(FRAME_HEADER, 0, REG_DISTANCE, 1, word(d >> 16) + word(d) + word(300)));
            }
        }
    }
};

} // namespace

class TestCalibration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void figures_data();
    void figures();
    void proposalRounding_data();
    void proposalRounding();
    void readingsNeeded_data();
    void readingsNeeded();
    void assessment_data();
    void assessment();
    void settingsCheck_data();
    void settingsCheck();

    void sequence_data();
    void sequence();
    void cancelStopsSending_data();
    void cancelStopsSending();
    void connectionLost();
    void startAgainAfterTheEnd();
    void resetForgetsTheRun();
};

// Runs before the other slots. The signal spies store arguments as QVariant, which needs these
// types to be registered by the time a spy is made.
void TestCalibration::initTestCase()
{
    qRegisterMetaType<CalibrationAssessment>();
    qRegisterMetaType<CalibrationFigures>();
    qRegisterMetaType<CalibrationRun::Stage>();
    qRegisterMetaType<CalibrationRun::Failure>();
}

// ---- figures and verdict ----------------------------------------------------------------

void TestCalibration::figures_data()
{
    QTest::addColumn<QVector<int>>("values");
    QTest::addColumn<int>("distances");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("stddev");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("statuses");

    QTest::newRow("steady") << times(20, 1000) << 20 << 1000.0 << 0.0 << 1000 << 1000 << 0;
    // The scatter is that of a sample, divided by n - 1: the squares 1 + 1 over 1 give the square
    // root of 2. Dividing by n would give 1.
    QTest::newRow("two apart") << QVector<int>{999, 1001} << 2 << 1000.0 << std::sqrt(2.0) << 999 << 1001 << 0;
    // The mean is 40 / 8 = 5 and the squared deviations add up to 32, over 8 - 1 = 7.
    QTest::newRow("spread") << QVector<int>{2, 4, 4, 4, 5, 5, 7, 9} << 8 << 5.0 << std::sqrt(32.0 / 7.0) << 2 << 9
                            << 0;
    // The three statuses count as readings but stay out of the mean, the scatter and the extremes,
    // which come from 1000 and 1002 alone.
    QTest::newRow("statuses apart") << QVector<int>{1000, -5, 1002, -8, -5} << 2 << 1001.0 << std::sqrt(2.0) << 1000
                                    << 1002 << 3;
    // Without a distance the figures stay 0; there must be no division by zero.
    QTest::newRow("only statuses") << QVector<int>{-5, -5} << 0 << 0.0 << 0.0 << 0 << 0 << 2;
    // The mean is -0.5 and each value lies 2147483647.5 from it, so neither the differences nor
    // their squares may be worked out in 32 bits.
    QTest::newRow("32-bit extremes") << QVector<int>{std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()}
                                     << 2 << -0.5 << 4294967295.0 / std::sqrt(2.0) << std::numeric_limits<qint32>::min()
                                     << std::numeric_limits<qint32>::max() << 0;
    // The sum is about -2.1e13, far beyond 32 bits, yet the mean must come out exact and the
    // scatter zero.
    QTest::newRow("10000 at the bottom") << times(10000, std::numeric_limits<qint32>::min()) << 10000
                                         << -2147483648.0 << 0.0 << std::numeric_limits<qint32>::min()
                                         << std::numeric_limits<qint32>::min() << 0;
}

void TestCalibration::figures()
{
    QFETCH(QVector<int>, values);
    QFETCH(int, distances);
    QFETCH(double, mean);
    QFETCH(double, stddev);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, statuses);

    const CalibrationFigures f = figuresOf(values);
    QCOMPARE(f.readings, values.size());
    QCOMPARE(f.distances, distances);
    QCOMPARE(f.statuses(), statuses);
    QCOMPARE(f.meanMm, mean);
    // To a billionth, relative for a large scatter.
    QVERIFY2(std::abs(f.stddevMm - stddev) < 1e-9 * qMax(1.0, stddev), qPrintable(QString::number(f.stddevMm, 'g', 17)));
    QCOMPARE(f.minMm, min);
    QCOMPARE(f.maxMm, max);
    // With no distances the expected value would itself divide by zero, so the standard error is
    // left unchecked.
    if (distances > 0)
        QVERIFY(std::abs(f.standardErrorMm() - stddev / std::sqrt(double(distances))) < 1e-9 * qMax(1.0, stddev));
}

// The proposal is the reference less the mean, rounded to whole millimetres. It is the correction
// to add, so a module that reads short gets a positive offset.
void TestCalibration::proposalRounding_data()
{
    QTest::addColumn<double>("reference");
    QTest::addColumn<QVector<int>>("values");
    QTest::addColumn<qint64>("offset");

    QTest::newRow("on target") << 1000.0 << times(20, 1000) << qint64(0);
    QTest::newRow("reads 3 short") << 1003.0 << times(20, 1000) << qint64(3);
    QTest::newRow("reads 50 long") << 950.0 << times(20, 1000) << qint64(-50);
    // A half rounds away from zero, from the mean's side or the reference's.
    QTest::newRow("+0.5 from the mean") << 1000.0 << QVector<int>{999, 1000} << qint64(1);
    // The mean is 1000.5, so the difference is -0.5 and becomes -1, not 0.
    QTest::newRow("-0.5 from the mean") << 1000.0 << QVector<int>{1000, 1001} << qint64(-1);
    QTest::newRow("+0.5 from the reference") << 1000.5 << times(4, 1000) << qint64(1);
    QTest::newRow("-0.5 from the reference") << 999.5 << times(4, 1000) << qint64(-1);
    // Tells rounding away from zero from rounding to the even neighbour, which would give 2 here.
    QTest::newRow("+2.5") << 1002.5 << times(2, 1000) << qint64(3);
    QTest::newRow("-2.5") << 997.5 << times(2, 1000) << qint64(-3);
    // The mean is 999.8. Neither figure has an exact binary form, yet the half between them must
    // still round up as a half.
    QTest::newRow("tenths: 1000.3 - 999.8") << 1000.3 << QVector<int>{999, 1000, 1000, 1000, 1000} << qint64(1);
    QTest::newRow("just under a half") << 1000.499 << times(3, 1000) << qint64(0);
    QTest::newRow("just over a half") << 1000.501 << times(3, 1000) << qint64(1);
    // The mean is 999.333, so 0.667 is missing and the proposal is 1.
    QTest::newRow("a third") << 1000.0 << QVector<int>{999, 999, 1000} << qint64(1);
    QTest::newRow("far out") << 1500.0 << times(3, 1000) << qint64(500);
    // The status counts neither as a reading of 0 nor in the divisor, so the mean stays 1000.
    QTest::newRow("statuses do not count") << 1003.0 << QVector<int>{1000, -5, 1000} << qint64(3);
    // At the ends of the 32-bit range the proposal passes what an int holds.
    QTest::newRow("mean at the top") << 0.0 << times(3, std::numeric_limits<qint32>::max()) << qint64(-2147483647);
    // The mean is 2147483646.5; away from zero that gives -2147483647.
    QTest::newRow("a half at the top") << 0.0
                                       << QVector<int>{std::numeric_limits<qint32>::max(),
                                                       std::numeric_limits<qint32>::max() - 1}
                                       << qint64(-2147483647);
    // 1000000 + 2147483648 = 2148483648, one reason why the proposal is a qint64 here.
    QTest::newRow("10000 at the bottom, reference 1000 m")
        << 1000000.0 << times(10000, std::numeric_limits<qint32>::min()) << qint64(2148483648);
}

void TestCalibration::proposalRounding()
{
    QFETCH(double, reference);
    QFETCH(QVector<int>, values);
    QFETCH(qint64, offset);
    QCOMPARE(proposedOffset(reference, figuresOf(values)), offset);
}

// The standard error, the deviation over the root of n, may be at most 0.5 mm, so n must be at
// least 4 times the deviation squared, rounded up, and never below 1. A deviation of 1.2 gives
// 5.76, hence 6.
void TestCalibration::readingsNeeded_data()
{
    QTest::addColumn<double>("stddev");
    QTest::addColumn<qint64>("needed");

    QTest::newRow("no scatter") << 0.0 << qint64(1);
    QTest::newRow("0.5") << 0.5 << qint64(1);
    // Squaring this root in doubles gives a hair more than 0.5. A bare round-up would then say 3,
    // so the function has to allow for the rounding error. The row for sqrt(2) guards the same
    // trap: 8, not 9.
    QTest::newRow("sqrt(0.5): exactly 2") << std::sqrt(0.5) << qint64(2);
    QTest::newRow("1") << 1.0 << qint64(4);
    QTest::newRow("1.2") << 1.2 << qint64(6);
    QTest::newRow("2") << 2.0 << qint64(16);
    QTest::newRow("sqrt(2): exactly 8") << std::sqrt(2.0) << qint64(8);
    QTest::newRow("10") << 10.0 << qint64(400);
}

void TestCalibration::readingsNeeded()
{
    QFETCH(double, stddev);
    QFETCH(qint64, needed);
    // Qualified because the test slot of the same name hides the function inside this class.
    QCOMPARE(ldm::readingsNeeded(stddev), needed);
}

// Each row gives a reference and the readings, then the expected verdict. The needed count is 0
// except where the scatter is the reason for the refusal, and the offset is given even for a
// refusal if there was at least one distance.
void TestCalibration::assessment_data()
{
    QTest::addColumn<double>("reference");
    QTest::addColumn<QVector<int>>("values");
    QTest::addColumn<ldm::CalibrationAssessment::Refusal>("refusal");
    QTest::addColumn<qint64>("offset"); // the proposal, given or not
    QTest::addColumn<qint64>("needed");
    QTest::addColumn<QString>("reason");

    using A = CalibrationAssessment;
    QTest::newRow("accepted") << 1003.0 << times(20, 1000) << A::Accepted << qint64(3) << qint64(0) << QString();
    // 1127 - 1000 = 127, the last offset accepted at this end; the rows for +128 and -129 lie one
    // step beyond the two ends.
    QTest::newRow("+127: the top of the range") << 1127.0 << times(5, 1000) << A::Accepted << qint64(127) << qint64(0)
                                                 << QString();
    QTest::newRow("-128: the bottom of the range") << 872.0 << times(5, 1000) << A::Accepted << qint64(-128) << qint64(0)
                                                    << QString();
    QTest::newRow("+128") << 1128.0 << times(5, 1000) << A::OutOfRange << qint64(128) << qint64(0)
                          << QStringLiteral("The proposed offset of +128 mm lies outside the module's range, -128 to "
                                            "127 mm");
    QTest::newRow("-129") << 871.0 << times(5, 1000) << A::OutOfRange << qint64(-129) << qint64(0)
                          << QStringLiteral("The proposed offset of -129 mm lies outside the module's range, -128 to "
                                            "127 mm");
    QTest::newRow("reference 1500 at 1000") << 1500.0 << times(20, 1000) << A::OutOfRange << qint64(500) << qint64(0)
                                            << QStringLiteral("The proposed offset of +500 mm lies outside the "
                                                              "module's range, -128 to 127 mm");
    // The 19 distances still give a proposal of 0, but a single status is enough to refuse it.
    QTest::newRow("one status") << 1000.0 << (times(19, 1000) << -5) << A::StatusReply << qint64(0) << qint64(0)
                                << QStringLiteral("1 of 20 readings was a status reply: [0x0005] Target out of range");
    // The text names each code once and in ascending order, although 0x0008 came first and came
    // twice.
    QTest::newRow("statuses of two kinds")
        << 1000.0 << QVector<int>{-8, 1000, -5, -8} << A::StatusReply << qint64(0) << qint64(0)
        << QStringLiteral("3 of 4 readings were status replies: [0x0005] Target out of range, [0x0008] Laser signal "
                          "too weak");
    // The -1 here only fills the column: without a distance the test checks that there is no
    // offset at all.
    QTest::newRow("only statuses: no proposal")
        << 1000.0 << QVector<int>{-5, -5} << A::StatusReply << qint64(-1) << qint64(0)
        << QStringLiteral("2 of 2 readings were status replies: [0x0005] Target out of range");
    // Standard error exactly 0.5 mm is enough; just above it is not.
    QTest::newRow("standard error exactly 0.5") << 1000.0 << QVector<int>{1000, 1001} << A::Accepted << qint64(-1)
                                                << qint64(0) << QString();
    // The deviation is 1.414 and the standard error 1.414 / 1.414 = 1. The needed count is 4 times
    // 2 = 8.
    QTest::newRow("too scattered: 2 readings of +-1")
        << 1000.0 << QVector<int>{999, 1001} << A::TooScattered << qint64(0) << qint64(8)
        << QStringLiteral("The readings scatter too much: the standard error of the mean is 1.000 mm (standard "
                          "deviation 1.414 mm over 2 readings), more than 0.5 mm; at least 8 readings would be "
                          "needed");
    // The squares add up to 16, over 3 that is 5.333, so the deviation is 2.309 and the standard
    // error half of it. 4 times 5.333 is 21.33, rounded up to 22.
    QTest::newRow("too scattered: 4 readings of +-2")
        << 1000.0 << QVector<int>{998, 1002, 998, 1002} << A::TooScattered << qint64(0) << qint64(22)
        << QStringLiteral("The readings scatter too much: the standard error of the mean is 1.155 mm (standard "
                          "deviation 2.309 mm over 4 readings), more than 0.5 mm; at least 22 readings would be "
                          "needed");
    // Takes the advice of the row above: with 22 readings the deviation is 2.047 and the standard
    // error 0.436 mm, which is accepted.
    QTest::newRow("the same scatter, 22 readings") << 1000.0 << [] {
        QVector<int> v;
        for (int i = 0; i < 22; ++i)
            v << (i % 2 ? 1002 : 998);
        return v;
    }() << A::Accepted << qint64(0) << qint64(0) << QString();
    // A status comes before the scatter, the scatter before the range.
    QTest::newRow("status and scatter") << 1000.0 << QVector<int>{990, 1010, -5} << A::StatusReply << qint64(0) << qint64(0)
                                        << QStringLiteral("1 of 3 readings was a status reply: [0x0005] Target out "
                                                          "of range");
    // The proposal of 1000 is out of range as well, but with such a scatter it means little, so
    // the scatter is what gets reported. The deviation squared is 200, hence 800 readings.
    QTest::newRow("scatter and range") << 2000.0 << QVector<int>{990, 1010} << A::TooScattered << qint64(1000) << qint64(800)
                                       << QStringLiteral("The readings scatter too much: the standard error of the "
                                                         "mean is 10.000 mm (standard deviation 14.142 mm over 2 "
                                                         "readings), more than 0.5 mm; at least 800 readings would "
                                                         "be needed");
    // The 32-bit extremes: a proposal beyond an int, and a scatter beyond any count.
    QTest::newRow("mean at the bottom, reference 1000 m")
        << 1000000.0 << times(5, std::numeric_limits<qint32>::min()) << A::OutOfRange << qint64(2148483648)
        << qint64(0)
        << QStringLiteral("The proposed offset of +2148483648 mm lies outside the module's range, -128 to 127 mm");
    // The mean of -0.5 makes the proposal 1000.5, rounded to 1001. The count would be about
    // 3.7e19, more than a qint64 holds, so it stops at 10 to the power of 18.
    QTest::newRow("32-bit extremes scatter")
        << 1000.0 << QVector<int>{std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()}
        << A::TooScattered << qint64(1001) << qint64(1000000000000000000)
        << QStringLiteral("The readings scatter too much: the standard error of the mean is 2147483647.500 mm "
                          "(standard deviation 3037000499.269 mm over 2 readings), more than 0.5 mm; at least "
                          "1000000000000000000 readings would be needed");
}

void TestCalibration::assessment()
{
    QFETCH(double, reference);
    QFETCH(QVector<int>, values);
    QFETCH(CalibrationAssessment::Refusal, refusal);
    QFETCH(qint64, offset);
    QFETCH(qint64, needed);
    QFETCH(QString, reason);

    const CalibrationAssessment a = assessCalibration(reference, figuresOf(values));
    QCOMPARE(a.refusal, refusal);
    QCOMPARE(a.accepted(), refusal == CalibrationAssessment::Accepted);
    QCOMPARE(a.neededReadings, needed);
    QCOMPARE(a.reason(), reason);
    QCOMPARE(a.referenceMm, reference);
    // No row expects -9999, so a missing offset fails the comparison and does not read one that is
    // not there.
    if (a.figures.distances > 0)
        QCOMPARE(a.offset.value_or(-9999), offset);
    else
        QVERIFY(!a.offset);
}

void TestCalibration::settingsCheck_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("reference");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("problem");

    const QString addressRange = QStringLiteral("the module address must be from 0x00 to 0x7E");
    QTest::newRow("defaults") << 20 << int(SingleAuto) << 1000.0 << 0 << QString();
    QTest::newRow("2 readings, fast, 0 mm") << 2 << int(SingleFast) << 0.0 << 0 << QString();
    // The upper limit of the count, the reference and the address all belong to the accepted
    // range.
    QTest::newRow("reference 1000000 mm, address 0x7E") << 10000 << int(SingleSlow) << CALIBRATION_REFERENCE_MAX_MM
                                                        << ADDRESS_MAX << QString();
    QTest::newRow("1 reading") << 1 << int(SingleAuto) << 1000.0 << 0
                               << QStringLiteral("the number of readings must be from 2 to 10000");
    QTest::newRow("10001 readings") << 10001 << int(SingleAuto) << 1000.0 << 0
                                    << QStringLiteral("the number of readings must be from 2 to 10000");
    QTest::newRow("continuous") << 20 << int(ContinuousFast) << 1000.0 << 0
                                << QStringLiteral("the measuring mode must be single auto, slow or fast");
    QTest::newRow("negative reference") << 20 << int(SingleSlow) << -1.0 << 0
                                        << QStringLiteral("the reference distance must be from 0 to 1000000 mm");
    QTest::newRow("reference 1000000.1 mm") << 20 << int(SingleSlow) << 1000000.1 << 0
                                            << QStringLiteral("the reference distance must be from 0 to 1000000 mm");
    // Every ordered comparison with NaN is false, so a check that only looks for values too small
    // or too large would let it through.
    QTest::newRow("not a number") << 20 << int(SingleSlow) << std::nan("") << 0
                                  << QStringLiteral("the reference distance must be from 0 to 1000000 mm");
    // The protocol's addresses end at 0x7E.
    QTest::newRow("address 0x7F") << 20 << int(SingleAuto) << 1000.0 << 0x7F << addressRange;
    QTest::newRow("address 0xFF") << 20 << int(SingleAuto) << 1000.0 << 0xFF << addressRange;
    QTest::newRow("address -1") << 20 << int(SingleAuto) << 1000.0 << -1 << addressRange;
}

void TestCalibration::settingsCheck()
{
    QFETCH(int, count);
    QFETCH(int, mode);
    QFETCH(double, reference);
    QFETCH(int, address);
    QFETCH(QString, problem);

    CalibrationSettings s;
    s.count = count;
    s.mode = MeasureMode(mode);
    s.referenceMm = reference;
    s.address = address;
    QCOMPARE(s.check(), problem);

    // Settings that do not pass are not started: nothing is sent.
    CalibrationRun run;
    // The spy has to be there before start(), which sends its first frames before it returns.
    QSignalSpy sent(&run, &CalibrationRun::sendFrame);
    QCOMPARE(run.start(s), problem.isEmpty());
    // Two frames at once: the exit byte, which has no answer to wait for, and SET OFFSET 0.
    QCOMPARE(sent.size(), problem.isEmpty() ? 2 : 0);
    QCOMPARE(run.stage(), problem.isEmpty() ? CalibrationRun::Stage::Zeroing : CalibrationRun::Stage::Idle);
}

// ---- the sequence ------------------------------------------------------------------------

void TestCalibration::sequence_data()
{
    QTest::addColumn<double>("reference");
    QTest::addColumn<QVector<int>>("script");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("feed"); // how the module answers
    QTest::addColumn<bool>("applied"); // apply() called on a proposal
    QTest::addColumn<ldm::CalibrationRun::Stage>("stage");
    QTest::addColumn<int>("taken");  // readings of the first pass
    QTest::addColumn<int>("frames"); // frames sent: exit byte, SET OFFSET 0, readings, [SET OFFSET p, readings]
    QTest::addColumn<int>("moduleOffset");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason"); // of a refusal

    using S = CalibrationRun::Stage;
    const int n = 5; // readings per pass
    const int first = 2 + n; // the exit byte, SET OFFSET 0 and the readings
    // The frames are 1 exit byte, SET OFFSET 0 and 5 readings, then SET OFFSET +3 and 5 more: 7 +
    // 1 + 5 = 13.
    QTest::newRow("applied: +3") << 1003.0 << times(1, 1000) << int(SingleAuto) << "plain" << true << S::Done << n
                                 << first + 1 + n << 3 << QString() << QString();
    QTest::newRow("applied: -50, fast") << 950.0 << times(1, 1000) << int(SingleFast) << "plain" << true << S::Done
                                        << n << first + 1 + n << -50 << QString() << QString();
    QTest::newRow("SET OFFSET confirmed by the status 0x0000")
        << 1003.0 << times(1, 1000) << int(SingleAuto) << "offset status 0" << true << S::Done << n << first + 1 + n
        << 3 << QString() << QString();
    // The time-out is a minute: only a request sent again at once gets on.
    QTest::newRow("every other reply damaged: each asked for again")
        << 1003.0 << times(1, 1000) << int(SingleAuto) << "damaged" << true << S::Done << n << 1 + 2 * (1 + n + 1 + n)
        << 3 << QString() << QString();
    // The mean is 1000, so the proposal is 0. It is still sent and verified like any other, which
    // keeps the count at 13 frames.
    QTest::newRow("other replies passed over")
        << 1000.0 << QVector<int>{999, 1001, 1000, 1000, 1000} << int(SingleSlow) << "extra replies" << true
        << S::Done << n << first + 1 + n << 0 << QString() << QString();
    // The run stays in Proposed until apply() is called, and the module stays at the 0 set for
    // measuring.
    QTest::newRow("proposal not applied") << 1003.0 << times(1, 1000) << int(SingleAuto) << "plain" << false
                                          << S::Proposed << n << first << 0 << QString() << QString();
    QTest::newRow("refused: out of range")
        << 1500.0 << times(1, 1000) << int(SingleAuto) << "plain" << true << S::Refused << n << first << 0
        << QString()
        << QStringLiteral("The proposed offset of +500 mm lies outside the module's range, -128 to 127 mm");
    // A status reply refuses the proposal: the pass ends with it.
    QTest::newRow("refused: a status ends the pass")
        << 1000.0 << QVector<int>{1000, 1000, -5} << int(SingleAuto) << "plain" << true << S::Refused << 3 << 2 + 3
        << 0 << QString()
        << QStringLiteral("Reading 3 of 5 was a status reply: [0x0005] Target out of range; no more readings were "
                          "taken");
    QTest::newRow("refused: the first reading a status")
        << 1000.0 << QVector<int>{-8} << int(SingleAuto) << "plain" << true << S::Refused << 1 << 2 + 1 << 0
        << QString()
        << QStringLiteral("Reading 1 of 5 was a status reply: [0x0008] Laser signal too weak; no more readings were "
                          "taken");
    // The seventh script value is the second reading of the second pass. There a status does not
    // end the pass: all five readings are taken and the run still ends in Done.
    QTest::newRow("a status while verifying is one of the figures after")
        << 1003.0 << QVector<int>{1000, 1000, 1000, 1000, 1000, 1000, -5, 1000, 1000, 1000} << int(SingleAuto)
        << "plain" << true << S::Done << n << first + 1 + n << 3 << QString() << QString();
    // An error status is final and not asked again: only the exit byte and one SET OFFSET go out,
    // and the module keeps its 99.
    QTest::newRow("status to SET OFFSET") << 1000.0 << times(1, 1000) << int(SingleAuto) << "offset status" << true
                                          << S::Failed << 0 << 2 << 99
                                          << QStringLiteral("the module answered [0x0081] Invalid Frame") << QString();
    // One exit byte and SET OFFSET sent 1 + 2 times make 4 frames.
    QTest::newRow("no reply, 2 retries") << 1000.0 << times(1, 1000) << int(SingleAuto) << "silent" << true
                                         << S::Failed << 0 << 4 << 99
                                         << QStringLiteral("no reply to SET OFFSET within 30 ms, sent 3 times")
                                         << QString();
    // Frames 1 to 4 are the exit byte, SET OFFSET 0 and two readings, both answered. The third
    // reading is then sent three times: 2 + 2 + 3 = 7. The reply time-out is set to 30 ms, so the
    // text shows that a fast reading is given 100 ms more.
    QTest::newRow("readings stop, 2 retries") << 1000.0 << times(1, 1000) << int(SingleFast) << "silent after 3"
                                              << true << S::Failed << 2 << 2 + 2 + 3 << 0
                                              << QStringLiteral("no reading within 130 ms, sent 3 times") << QString();
}

void TestCalibration::sequence()
{
    QFETCH(double, reference);
    QFETCH(QVector<int>, script);
    QFETCH(int, mode);
    QFETCH(QString, feed);
    QFETCH(bool, applied);
    QFETCH(CalibrationRun::Stage, stage);
    QFETCH(int, taken);
    QFETCH(int, frames);
    QFETCH(int, moduleOffset);
    QFETCH(QString, failure);
    QFETCH(QString, reason);

    CalibrationRun run;
    FedModule module(run, script);
    module.offsetStatus = feed == QLatin1String("offset status") ? STATUS_INVALID_FRAME : 0;
    module.offsetStatusZero = feed == QLatin1String("offset status 0");
    module.damageEveryOther = feed == QLatin1String("damaged");
    module.silent = feed == QLatin1String("silent");
    module.extraReplies = feed == QLatin1String("extra replies");
    // Connected before start(), or the first frames would be lost. The silence begins after take()
    // has handled the fourth frame, so that one is still answered.
    connect(&run, &CalibrationRun::sendFrame, &run, [&](const QByteArray &frame) {
        module.take(frame);
        if (feed == QLatin1String("silent after 3") && module.frames.size() == 4)
            module.silent = true;
    });
    // Calls apply() from inside the assessed signal, so the run must already be in Proposed when
    // it emits it. A refused assessment is left alone, whatever the column says.
    if (applied)
        connect(&run, &CalibrationRun::assessed, &run, [&](const CalibrationAssessment &a) {
            if (a.accepted())
                QVERIFY(run.apply());
        });
    QSignalSpy stages(&run, &CalibrationRun::stageChanged);
    QSignalSpy progress(&run, &CalibrationRun::progress);
    QSignalSpy assessed(&run, &CalibrationRun::assessed);
    QSignalSpy verified(&run, &CalibrationRun::verified);
    QSignalSpy failed(&run, &CalibrationRun::failed);
    QSignalSpy resending(&run, &CalibrationRun::resending);

    CalibrationSettings settings;
    settings.referenceMm = reference;
    settings.count = 5;
    settings.mode = MeasureMode(mode);
    // With damage the time-out is longer than the wait of 5 seconds below, so a run that waited
    // for it would fail the test.
    settings.replyTimeoutMs = module.damageEveryOther ? 60000 : 30;
    settings.retries = 2;
    QVERIFY(run.start(settings));
    QVERIFY(!run.start(settings)); // busy
    QVERIFY(QTest::qWaitFor([&] { return run.stage() == stage; }, 5000));
    QTest::qWait(100); // nothing more comes
    QCOMPARE(run.stage(), stage);
    QCOMPARE(module.frames.size(), frames);
    QCOMPARE(run.failureText(), failure);
    QCOMPARE(failed.size(), failure.isEmpty() ? 0 : 1);
    // With damage each request is sent twice, so half the frames after the exit byte are repeats:
    // (25 - 1) / 2 = 12. In both silent rows the two retries are the repeats.
    QCOMPARE(resending.size(), module.damageEveryOther ? (frames - 1) / 2 : feed.startsWith("silent") ? 2 : 0);

    // The frames, in order: the exit byte, SET OFFSET 0, the readings, SET
    // OFFSET proposal, the readings; each twice when its first answer came damaged.
    QList<QByteArray> expected;
    const QByteArray measure = measureFrame(MeasureMode(mode));
    if (feed == QLatin1String("silent")) {
        expected << offsetFrame(0) << offsetFrame(0) << offsetFrame(0);
    } else {
        expected << offsetFrame(0);
        for (int i = 0; i < taken; ++i)
            expected << measure;
        // A second pass exists only in a run that got to Done, and always has five readings, even
        // with a status among them.
        if (stage == CalibrationRun::Stage::Done) {
            expected << offsetFrame(run.assessment().offset.value_or(0));
            for (int i = 0; i < 5; ++i)
                expected << measure;
        } else if (feed == QLatin1String("silent after 3")) {
            // The two answered readings are in the list already; these three are the one that got
            // no answer and its two retries.
            expected << measure << measure << measure;
        }
    }
    if (module.damageEveryOther) {
        QList<QByteArray> twice;
        for (const QByteArray &frame : std::as_const(expected))
            twice << frame << frame;
        expected = twice;
    }
    // Put in front after the doubling, since the exit byte has no answer that could be damaged and
    // goes out once.
    expected.prepend(exitByte);
    QCOMPARE(module.frames, expected);
    // Read from the module itself, so it shows what really arrived and not what the run believes.
    QCOMPARE(module.offset, moduleOffset);

    // A failed run has given no assessment to look at.
    if (stage == CalibrationRun::Stage::Failed || stage == CalibrationRun::Stage::Cancelled)
        return;
    QCOMPARE(assessed.size(), 1);
    const CalibrationAssessment a = run.assessment();
    QCOMPARE(a.accepted(), stage != CalibrationRun::Stage::Refused);
    QCOMPARE(a.reason(), reason);
    QCOMPARE(a.figures.readings, taken);
    QCOMPARE(a.count, 5);
    // A pass reports 0 before its first reading and then each reading taken, so entry number
    // `taken` is the last one of the first pass. The extra parentheses keep the commas in the
    // braces from splitting the macro's arguments.
    QCOMPARE(progress.constFirst(), (QList<QVariant>{0, 5}));
    QCOMPARE(progress.at(taken), (QList<QVariant>{taken, 5}));
    if (stage != CalibrationRun::Stage::Done) {
        QCOMPARE(verified.size(), 0);
        // SET OFFSET 0 was confirmed and nothing was set after it, so the run knows the offset is
        // 0.
        QCOMPARE(run.moduleOffset(), std::optional<int>(0));
        return;
    }
    QCOMPARE(verified.size(), 1);
    // Two passes, each reporting 0 to 5: 6 + 6 = 12.
    QCOMPARE(progress.size(), 12);
    QCOMPARE(run.moduleOffset(), std::optional<int>(moduleOffset));
    QCOMPARE(run.moduleOffsetText(), QStringLiteral("%1 mm").arg(offsetText(moduleOffset)));
    QCOMPARE(run.after().readings, 5);
    const QList<CalibrationRun::Stage> seen = [&] {
        QList<CalibrationRun::Stage> s;
        for (const QList<QVariant> &args : std::as_const(stages))
            s << args.at(0).value<CalibrationRun::Stage>();
        return s;
    }();
    using S = CalibrationRun::Stage;
    // The whole path in order, with no stage skipped or announced twice.
    QCOMPARE(seen, (QList<S>{S::Zeroing, S::Measuring, S::Proposed, S::Applying, S::Verifying, S::Done}));
    // The row with a status in the second pass: one of the five readings has no distance. The
    // comparisons below are left to the rows without one.
    if (run.after().statuses() > 0) {
        QCOMPARE(run.after().distances, 4);
        return;
    }
    // The module now reads the reference, as near as whole millimetres go.
    const double before = a.figures.meanErrorMm(reference);
    const double after = run.after().meanErrorMm(reference);
    QCOMPARE(before, a.figures.meanMm - reference);
    // Half a millimetre is the most that rounding the proposal can leave, as the scripts repeat
    // the same distances in both passes.
    QVERIFY2(std::abs(after) <= 0.5, qPrintable(QString::number(after)));
    // The distances must have moved by exactly the offset: from 1000 to 1003 for +3.
    QCOMPARE(run.after().meanMm, a.figures.meanMm + moduleOffset);
}

// Cancels a run in each of the five stages before its end. The frame counts show that nothing
// follows, and the texts show what can still be said of the module's offset.
void TestCalibration::cancelStopsSending_data()
{
    QTest::addColumn<ldm::CalibrationRun::Stage>("at");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("offset"); // the module's offset as the run knows it
    using S = CalibrationRun::Stage;
    // The offset in use before SET OFFSET 0 cannot be read back: nothing is known.
    QTest::newRow("zeroing") << S::Zeroing << 2 << QString();
    // The exit byte, SET OFFSET 0 and the first request for a reading. The zero was confirmed, so
    // it is known.
    QTest::newRow("measuring, first reading") << S::Measuring << 3 << QStringLiteral("0 mm");
    QTest::newRow("proposed") << S::Proposed << 2 + 5 << QStringLiteral("0 mm");
    // SET OFFSET +3 on the wire: the module may have taken it or not.
    QTest::newRow("applying") << S::Applying << 2 + 5 + 1 << QStringLiteral("0 or +3 mm");
    // The exit byte, SET OFFSET 0, five readings, SET OFFSET +3 and one verifying reading: 9
    // frames. By then +3 has been confirmed.
    QTest::newRow("verifying") << S::Verifying << 2 + 5 + 2 << QStringLiteral("+3 mm");
}

void TestCalibration::cancelStopsSending()
{
    QFETCH(CalibrationRun::Stage, at);
    QFETCH(int, frames);
    QFETCH(QString, offset);

    CalibrationRun run;
    FedModule module(run, times(1, 1000));
    connect(&run, &CalibrationRun::sendFrame, &run, [&](const QByteArray &frame) {
        // Cancelled once the frame that begins the stage is out, before its reply comes.
        if (run.stage() == at)
            QTimer::singleShot(0, &run, [&] { run.cancel(); });
        // Comes after the cancelling timer is set, so that the answer queued here is behind it.
        module.take(frame);
    });
    // Proposed has no frame of its own to hang the cancelling on, so it happens here. In the other
    // rows apply() carries the run on to the later stages.
    connect(&run, &CalibrationRun::assessed, &run, [&] {
        if (at == CalibrationRun::Stage::Proposed)
            run.cancel();
        else
            run.apply();
    });
    CalibrationSettings settings;
    settings.referenceMm = 1003.0;
    settings.count = 5;
    settings.replyTimeoutMs = 30;
    settings.retries = 2;
    QVERIFY(run.start(settings));
    QVERIFY(QTest::qWaitFor([&] { return run.isOver(); }, 5000));
    QTest::qWait(150); // late replies and time-outs change nothing
    QCOMPARE(run.stage(), CalibrationRun::Stage::Cancelled);
    QCOMPARE(module.frames.size(), frames);
    QCOMPARE(run.moduleOffsetText(), offset);
    // In both stages a SET OFFSET is out without an answer. While zeroing, that value is kept as
    // unconfirmed although the text stays empty, since the offset it replaces is unknown.
    QCOMPARE(run.unconfirmedOffset().has_value(), at == CalibrationRun::Stage::Applying || at == CalibrationRun::Stage::Zeroing);
    // The proposal dies with the run: a cancelled run must not write an offset afterwards.
    QVERIFY(!run.apply());
    run.cancel(); // harmless at the end
    QCOMPARE(run.stage(), CalibrationRun::Stage::Cancelled);
}

void TestCalibration::connectionLost()
{
    CalibrationRun run;
    FedModule module(run, times(1, 1000));
    module.silent = true;
    connect(&run, &CalibrationRun::sendFrame, &run, [&](const QByteArray &frame) { module.take(frame); });
    QSignalSpy failed(&run, &CalibrationRun::failed);
    CalibrationSettings settings;
    settings.replyTimeoutMs = 30;
    settings.retries = 5;
    QVERIFY(run.start(settings));
    // Called before the event loop turns again, while SET OFFSET 0 waits for its answer. The run
    // must fail at once, without waiting for the time-out.
    run.connectionLost(QStringLiteral("the device was removed"));
    QCOMPARE(run.stage(), CalibrationRun::Stage::Failed);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.constFirst().at(0).value<CalibrationRun::Failure>(), CalibrationRun::Failure::ConnectionLost);
    QCOMPARE(failed.constFirst().at(1).toString(), QStringLiteral("the device was removed"));
    // Longer than three time-outs of 30 ms, so a timer left running would have sent a retry by
    // now.
    QTest::qWait(100);
    QCOMPARE(module.frames.size(), 2); // no retry after the loss
    // SET OFFSET 0 was sent but not confirmed, so the offset counts as unknown.
    QVERIFY(!run.moduleOffset());
}

void TestCalibration::startAgainAfterTheEnd()
{
    CalibrationRun run;
    FedModule module(run, times(1, 1000));
    connect(&run, &CalibrationRun::sendFrame, &run, [&](const QByteArray &frame) { module.take(frame); });
    CalibrationSettings settings;
    settings.referenceMm = 1500.0;
    settings.count = 3;
    QVERIFY(run.start(settings));
    QVERIFY(QTest::qWaitFor([&] { return run.stage() == CalibrationRun::Stage::Refused; }, 5000));
    // A refused proposal, here +500 mm, cannot be forced through.
    QVERIFY(!run.apply());
    // A second run starts from scratch.
    settings.referenceMm = 1001.0;
    QVERIFY(run.start(settings));
    QVERIFY(QTest::qWaitFor([&] { return run.stage() == CalibrationRun::Stage::Proposed; }, 5000));
    // 1001 - 1000 = 1. Had the first run left its readings behind, the count checked next would be
    // 6 and not 3.
    QCOMPARE(run.assessment().offset, std::optional<int>(1));
    QCOMPARE(run.assessment().figures.readings, 3);
    // The module is the same for both runs, so its list holds both: the exit byte, SET OFFSET 0
    // and three readings, twice.
    QCOMPARE(module.frames.size(), 2 * (2 + 3));
}

// A new connection: the run goes back to Idle with nothing of the last one.
void TestCalibration::resetForgetsTheRun()
{
    CalibrationRun run;
    FedModule module(run, times(1, 1000));
    connect(&run, &CalibrationRun::sendFrame, &run, [&](const QByteArray &frame) { module.take(frame); });
    connect(&run, &CalibrationRun::assessed, &run, [&] { run.apply(); });
    CalibrationSettings settings;
    settings.referenceMm = 1007.0;
    settings.count = 3;
    QVERIFY(run.start(settings));
    QVERIFY(QTest::qWaitFor([&] { return run.stage() == CalibrationRun::Stage::Done; }, 5000));
    QCOMPARE(run.moduleOffset(), std::optional<int>(7));

    // Made only after the first run has ended, so it counts nothing but the change from Done to
    // Idle.
    QSignalSpy stages(&run, &CalibrationRun::stageChanged);
    run.reset();
    QCOMPARE(run.stage(), CalibrationRun::Stage::Idle);
    QCOMPARE(stages.size(), 1);
    QVERIFY(!run.moduleOffset());
    QVERIFY(!run.unconfirmedOffset());
    QCOMPARE(run.moduleOffsetText(), QString());
    QVERIFY(!run.assessment().offset);
    QCOMPARE(run.assessment().figures.readings, 0);
    QCOMPARE(run.after().readings, 0);
    QCOMPARE(run.taken(), 0);

    // In the middle of a run: cancelled, then forgotten; nothing more is sent.
    module.silent = true;
    // A reset run can be started again. With the module silent it stays at SET OFFSET 0, so the
    // reset hits it with a request open.
    QVERIFY(run.start(settings));
    const int sent = int(module.frames.size());
    run.reset();
    QCOMPARE(run.stage(), CalibrationRun::Stage::Idle);
    QTest::qWait(100);
    QCOMPARE(module.frames.size(), sent);
    // Being reset is not a failure, so none is recorded.
    QCOMPARE(run.failure(), CalibrationRun::Failure::None);
}

// A main without a GUI: the timers of the run and of FedModule need an event loop, but no display.
QTEST_GUILESS_MAIN(TestCalibration)
#include "tst_calibration.moc"
