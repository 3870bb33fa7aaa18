// SPDX-License-Identifier: GPL-2.0-or-later
#include "processrunner.h"
#include "recordingprocessrunner.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace std::chrono_literals;

// Runs real programs through SystemProcessRunner and checks what is reported about start,
// time-out, exit code and the two output channels. Detached starts are checked by their effect on
// disk, and the last case swaps the process-wide ProcessRunner::instance() for a recording one.
// That instance is the one piece of state that could leak between cases, so it has to be back in
// place at the end. The programs are named by absolute path, so /bin/sh, /bin/echo and /bin/touch
// must exist.
class TestProcessRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runReadsOutputAndExitCode()
    {
        SystemProcessRunner runner;
        // The shell writes a different word to each channel, so mixed-up or merged channels would
        // show.
        const auto result = runner.run(QStringLiteral("/bin/sh"),
                                       {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")}, 5000ms);
        QVERIFY(result.started);
        QVERIFY(!result.timedOut);
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.output, QByteArray("out\n"));
        QCOMPARE(result.errorOutput, QByteArray("err\n"));
        // Starting and ending in time is not enough: exit code 3 makes this false.
        QVERIFY(!result.succeeded());
    }

    void argumentsAreNotShellExpanded()
    {
        SystemProcessRunner runner;
        // A shell would fill in $HOME, split at the semicolon and run id.
        const auto result = runner.run(QStringLiteral("/bin/echo"), {QStringLiteral("$HOME;`id`")}, 5000ms);
        QVERIFY(result.succeeded());
        QCOMPARE(result.output, QByteArray("$HOME;`id`\n"));
    }

    void missingProgramIsNotStarted()
    {
        SystemProcessRunner runner;
        const auto result = runner.run(QStringLiteral("/nonexistent/program"), {}, 5000ms);
        QVERIFY(!result.started);
        QVERIFY(!result.succeeded());
    }

    void programOutlivingTheTimeOutIsKilled()
    {
        // exec turns the shell itself into sleep, so killing that one process ends everything; a
        // separate sleep child could live on and hold the output pipe open.
        SystemProcessRunner runner;
        // Prints first, so what came before the time-out is still returned.
        const auto result = runner.run(QStringLiteral("/bin/sh"),
                                       {QStringLiteral("-c"), QStringLiteral("echo early; exec sleep 30")}, 300ms);
        QVERIFY(result.started);
        QVERIFY(result.timedOut);
        QVERIFY(!result.succeeded());
        QCOMPARE(result.output, QByteArray("early\n"));
    }

    void startDetachedRunsTheProgram()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("started"));
        SystemProcessRunner runner;
        QVERIFY(runner.startDetached(QStringLiteral("/bin/touch"), {marker}));
        // The detached program runs on its own time, so its marker is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 5000);
        QVERIFY(!runner.startDetached(QStringLiteral("/nonexistent/program"), {}));
    }

    void recordingRunnerReplacesTheInstance()
    {
        auto *system = ProcessRunner::instance();
        {
            // Takes over the instance while it lives; the inner braces end it before the last
            // comparison.
            Test::RecordingProcessRunner recorder;
            QCOMPARE(ProcessRunner::instance(), &recorder);
            recorder.setOutput(QStringLiteral("xdg-mime"), "files.desktop\n");
            const auto scripted = ProcessRunner::instance()->run(
                QStringLiteral("xdg-mime"), {QStringLiteral("query")}, 1000ms);
            QVERIFY(scripted.succeeded());
            QCOMPARE(scripted.output, QByteArray("files.desktop\n"));
            // Without scripted output a program counts as not started, yet the call is recorded,
            // which puts the detached call at index 2.
            QVERIFY(!ProcessRunner::instance()->run(QStringLiteral("other"), {}, 1000ms).started);
            QVERIFY(ProcessRunner::instance()->startDetached(QStringLiteral("prog"), {QStringLiteral("-a")}));

            QCOMPARE(recorder.calls().size(), 3);
            QCOMPARE(recorder.calls().at(0).arguments, QStringList{QStringLiteral("query")});
            QCOMPARE(recorder.calls().at(0).timeout, 1000ms);
            QVERIFY(recorder.calls().at(2).detached);
        }
        QCOMPARE(ProcessRunner::instance(), system);
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "testprocessrunner.moc"
