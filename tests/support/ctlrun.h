// ldm-ctl run as a real process against the simulated module on a
// pseudo-terminal: starting it, waiting for it with the event loop running
// (so that the simulator keeps serving), its output with the clock taken out,
// and the fixture the tst_ctl* programs share (a fresh simulator per test).
#ifndef CTLRUN_H
#define CTLRUN_H

#include "sim/modulesimulator.h"
#include "support/simhelpers.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

#include <functional>

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

inline QString ctlBin()
{
    return qEnvironmentVariable("LDM_CTL_BIN");
}

struct CtlRun {
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0;

    // stdout lines with the clock taken out: the ISO time becomes TIME and,
    // in csv and json, the elapsed seconds E (after the address column of a
    // bus poll). CSV's CR before LF is kept.
    QStringList lines() const
    {
        static const QRegularExpression time(
            QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d"));
        static const QRegularExpression csvElapsed(QStringLiteral("^((?:0x[0-9A-F]{2},)?)TIME,\\d+\\.\\d{3},"));
        static const QRegularExpression jsonElapsed(QStringLiteral("\"elapsed_s\":\\d+\\.\\d{3}"));
        QStringList result = QString::fromUtf8(out).split(QLatin1Char('\n'));
        if (!result.isEmpty() && result.constLast().isEmpty())
            result.removeLast();
        for (QString &line : result) {
            line.replace(time, QStringLiteral("TIME"));
            line.replace(csvElapsed, QStringLiteral("\\1TIME,E,"));
            line.replace(jsonElapsed, QStringLiteral("\"elapsed_s\":E"));
        }
        return result;
    }
    QString errText() const { return QString::fromUtf8(err); }
};

// Starts ldm-ctl; the caller's event loop keeps the simulator serving.
inline void startCtl(QProcess &process, const QStringList &args)
{
    process.setProgram(ctlBin());
    process.setArguments(args);
    process.start();
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
}

inline CtlRun finishCtl(QProcess &process, const QElapsedTimer &clock, int limitMs)
{
    CtlRun run;
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs);
    run.finished = process.state() == QProcess::NotRunning;
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.ms = clock.elapsed();
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

inline CtlRun runCtl(const QStringList &args, int limitMs = 20000)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    startCtl(process, args);
    return finishCtl(process, clock, limitMs);
}

inline QStringList repeated(int n, const QString &line)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines.append(line);
    return lines;
}

const QString readingLine = QStringLiteral("TIME  1.234 m  SQ 300");
const QString csvReading = QStringLiteral("TIME,E,1.234,300,0x0000,\r");
const QString jsonReading = QStringLiteral(
    "{\"time\":\"TIME\",\"elapsed_s\":E,\"distance_m\":1.234,\"signal_quality\":300,\"status_code\":\"0x0000\","
    "\"status_text\":null}");
// A JSON reply line: the reading's members, null for a reply that is no
// reading, then reply, value and frame.
const QString jsonNoReading = QStringLiteral("{\"time\":\"TIME\",\"elapsed_s\":E,\"distance_m\":null,"
                                             "\"signal_quality\":null,\"status_code\":null,\"status_text\":null,");
const QString csvReadingHeader = QStringLiteral("time,elapsed_s,distance_m,signal_quality,status_code,status_text\r");
const QString csvReplyHeader =
    QStringLiteral("time,elapsed_s,distance_m,signal_quality,status_code,status_text,reply,value,frame\r");

// The simulated module of a test and ldm-ctl pointed at it. A test class
// derives from QObject and from this; its init() makes the simulator (quick
// options unless the test makes its own) and its cleanup() drops it.
class CtlFixture
{
public:
    virtual ~CtlFixture() { delete sim; }

protected:
    // initTestCase(): the program under test is there.
    static void checkCtlBin()
    {
        QVERIFY2(!ctlBin().isEmpty(), "LDM_CTL_BIN names the ldm-ctl program");
        QVERIFY2(QFileInfo(ctlBin()).isExecutable(), qPrintable(ctlBin()));
    }

    QStringList withPort(const QStringList &args) const
    {
        return QStringList{QStringLiteral("--port"), sim->slavePath()} + args;
    }

    void makeSimulator(const ModuleSimulator::Options &options)
    {
        delete sim;
        sim = new ModuleSimulator(options);
        QString error;
        QVERIFY2(sim->open(&error), qPrintable(error));
    }

    void dropSimulator()
    {
        delete sim;
        sim = nullptr;
    }

    // The module does `act` of its own a little after its address answer,
    // which must come alone to be taken as one: for monitor, which only
    // listens.
    void afterAddressAnswer(const std::function<void()> &act)
    {
        QObject::connect(sim, &ModuleSimulator::replySent, sim, [this, act](const QByteArray &frame) {
            if (frame.size() == 1)
                QTimer::singleShot(100, sim, act);
        });
    }

    ModuleSimulator *sim = nullptr;
};

#endif // CTLRUN_H
