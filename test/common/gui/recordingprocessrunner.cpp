// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordingprocessrunner.h"

namespace SKV {
namespace Test {

RecordingProcessRunner::RecordingProcessRunner()
{
    ProcessRunner::setInstance(this);
}

RecordingProcessRunner::~RecordingProcessRunner()
{
    // No earlier runner is remembered, so none is put back here.
    ProcessRunner::setInstance(nullptr);
}

ProcessRunner::Result RecordingProcessRunner::run(const QString &program, const QStringList &arguments,
                                                  std::chrono::milliseconds timeout)
{
    _calls.append({program, arguments, false, timeout});
    // The script is looked up by program alone; the arguments are only recorded. Without a script
    // this is a default Result.
    return _results.value(program);
}

bool RecordingProcessRunner::startDetached(const QString &program, const QStringList &arguments)
{
    // Recorded with a timeout of 0, as nothing is waited for. Scripted results play no part; only
    // setDetachedStartFails() decides the answer.
    _calls.append({program, arguments, true, std::chrono::milliseconds(0)});
    return !_detachedFails;
}

void RecordingProcessRunner::setOutput(const QString &program, const QByteArray &output, int exitCode)
{
    Result result;
    result.started = true;
    result.exitCode = exitCode;
    result.output = output;
    // Replaces any earlier result for this program.
    setResult(program, result);
}

} // namespace Test
} // namespace SKV
