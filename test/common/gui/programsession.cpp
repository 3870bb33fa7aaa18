// SPDX-License-Identifier: GPL-2.0-or-later
#include "programsession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

namespace SKV {
namespace Test {

// Starts from the test's own environment and overrides only what must be private, so variables
// such as PATH reach the program unchanged.
ProgramSession::ProgramSession(const QString &program)
    : _program(program)
    , _environment(QProcessEnvironment::systemEnvironment())
{
    for (const char *name : {"home", "config", "data", "cache", "tmp"})
        QDir(_root.path()).mkpath(QString::fromLatin1(name));
    // The XDG rules ask for a runtime folder that only its owner can access.
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    _environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    _environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    _environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    _environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    _environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    _environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME"})
        _environment.remove(QString::fromLatin1(name));
}

ProgramSession::~ProgramSession()
{
    // This runs before the members are destroyed: output that arrives during the wait can still go
    // into _outputs, and the temporary folders still exist while the processes end.
    for (const auto &process : _processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QString ProgramSession::path(const QString &name) const
{
    return _root.path() + QLatin1Char('/') + name;
}

QString ProgramSession::configDir() const
{
    // Must stay below the folder set as XDG_CONFIG_HOME. The constructor does not create this one.
    return path(QStringLiteral("config/Vantora"));
}

QProcess *ProgramSession::start(const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(_environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    QProcess *raw = process.get();
    // This handler and output() both drain the pipe into the same entry, so each byte is collected
    // once, whichever reads first.
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw,
                     [this, raw] { _outputs[raw] += raw->readAllStandardOutput(); });
    raw->start(_program, arguments);
    raw->waitForStarted(10000);
    // The session owns the process; callers must not delete the returned pointer, which is also
    // the key into _outputs.
    _processes.push_back(std::move(process));
    return raw;
}

QByteArray ProgramSession::output(QProcess *process)
{
    _outputs[process] += process->readAllStandardOutput();
    return _outputs.value(process);
}

bool ProgramSession::waitForOutput(QProcess *process, const QByteArray &text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Waiting in slices of 100 ms lets the loop notice an exit or the timeout: with timeoutMs 250
    // and a silent program it gives up after about 300 ms. The last output() call catches text
    // written just before the end.
    while (!output(process).contains(text)) {
        if (timer.elapsed() > timeoutMs || process->state() == QProcess::NotRunning)
            return output(process).contains(text);
        process->waitForReadyRead(100);
    }
    return true;
}

ProgramSession::Result ProgramSession::run(const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(_environment);
    process.start(_program, arguments);
    process.closeWriteChannel(); // standard input is empty, never waited on
    Result result;
    // After a timeout, a failed start or a crash exitCode keeps its -2, but whatever was printed
    // until then is still read below.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

} // namespace Test
} // namespace SKV
