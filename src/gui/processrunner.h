// SPDX-License-Identifier: GPL-2.0-or-later
// Helper programs the program starts go through this seam: run one and wait for its output
// with a time-out, or start one detached (the restart of the program itself). Tests replace
// the process-wide runner with one that records the calls and answers from a script.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace SKV {

class ProcessRunner
{
public:
    struct Result
    {
        bool started = false; // false: the program could not be started
        bool timedOut = false; // killed after the time-out
        int exitCode = -1; // valid when started, not timed out and not crashed
        bool crashed = false;
        QByteArray output; // standard output
        QByteArray errorOutput;

        // Ran to its end with exit code 0.
        bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
    };

    virtual ~ProcessRunner();

    // Runs the program (no shell) and waits up to the time-out for it to end; a program
    // still running then is killed.
    virtual Result run(const QString &program, const QStringList &arguments, std::chrono::milliseconds timeout) = 0;
    // Starts the program detached from this process; false when it could not be started.
    virtual bool startDetached(const QString &program, const QStringList &arguments) = 0;

    // The system runner unless a test set another.
    static ProcessRunner *instance();
    // Not owned; nullptr restores the system runner.
    static void setInstance(ProcessRunner *runner);
};

// Real processes through QProcess.
class SystemProcessRunner : public ProcessRunner
{
public:
    Result run(const QString &program, const QStringList &arguments, std::chrono::milliseconds timeout) override;
    bool startDetached(const QString &program, const QStringList &arguments) override;
};

} // namespace SKV
