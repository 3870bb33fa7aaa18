// SPDX-License-Identifier: GPL-2.0-or-later
#include "processrunner.h"

#include <QLoggingCategory>
#include <QProcess>

namespace SKV {

// Starts programs through QProcess and turns the outcome of a waited run into a Result. Callers
// get their runner from instance(), which prefers the one set with setInstance() over a
// function-local static. run() blocks the calling thread, while startDetached() does not wait for
// the program to end.
Q_LOGGING_CATEGORY(lcProcessRunner, "corvane.gui.processrunner", QtInfoMsg)

namespace {
ProcessRunner *customRunner = nullptr;
} // namespace

ProcessRunner::~ProcessRunner() = default;

ProcessRunner *ProcessRunner::instance()
{
    static SystemProcessRunner systemRunner;
    return customRunner ? customRunner : &systemRunner;
}

void ProcessRunner::setInstance(ProcessRunner *runner)
{
    customRunner = runner;
}

ProcessRunner::Result SystemProcessRunner::run(const QString &program, const QStringList &arguments,
                                               std::chrono::milliseconds timeout)
{
    Result result;
    QProcess process;
    process.start(program, arguments, QIODevice::ReadOnly);
    // The time-out is applied to the start and to the end separately: with 5000 ms, a call can
    // take almost 10 seconds before the kill.
    if (!process.waitForStarted(static_cast<int>(timeout.count()))) {
        qCWarning(lcProcessRunner) << "Could not start" << program << process.errorString();
        return result;
    }
    result.started = true;
    process.closeWriteChannel();
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        qCWarning(lcProcessRunner) << program << "did not end within" << timeout.count() << "ms, killing it";
        result.timedOut = true;
        process.kill();
        // Lets the killed process really end before its remaining output is read; exitCode stays
        // at -1 on this path.
        process.waitForFinished();
    } else {
        result.crashed = process.exitStatus() == QProcess::CrashExit;
        result.exitCode = process.exitCode();
    }
    result.output = process.readAllStandardOutput();
    result.errorOutput = process.readAllStandardError();
    return result;
}

bool SystemProcessRunner::startDetached(const QString &program, const QStringList &arguments)
{
    const bool started = QProcess::startDetached(program, arguments);
    if (!started)
        qCWarning(lcProcessRunner) << "Could not start" << program << "detached";
    return started;
}

} // namespace SKV
