// SPDX-License-Identifier: GPL-2.0-or-later
// A process runner that starts nothing: it records every call and answers run() from a
// script per program (a program without a script "could not be started").
#pragma once

#include "processrunner.h"

#include <QHash>
#include <QVector>

namespace SKV {
namespace Test {

class RecordingProcessRunner : public ProcessRunner
{
public:
    struct Call
    {
        QString program;
        QStringList arguments;
        bool detached = false;
        std::chrono::milliseconds timeout{0};
    };

    // Installs itself as the process-wide runner until destroyed.
    RecordingProcessRunner();
    ~RecordingProcessRunner() override;

    Result run(const QString &program, const QStringList &arguments, std::chrono::milliseconds timeout) override;
    bool startDetached(const QString &program, const QStringList &arguments) override;

    // What run() of this program returns.
    void setResult(const QString &program, const Result &result) { _results.insert(program, result); }
    // A convenience: the program ran and printed this.
    void setOutput(const QString &program, const QByteArray &output, int exitCode = 0);
    void setDetachedStartFails(bool fails) { _detachedFails = fails; }

    const QVector<Call> &calls() const { return _calls; }
    void clear() { _calls.clear(); }

private:
    QHash<QString, Result> _results;
    QVector<Call> _calls;
    bool _detachedFails = false;
};

} // namespace Test
} // namespace SKV
