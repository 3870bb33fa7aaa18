// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the real program in a private desktop session of its own: home, configuration, data,
// runtime (0700) and temporary folders in a temporary folder, no display, offscreen platform
// chosen by the program itself. Every process started through one session sees the others.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace SKV {
namespace Test {

class ProgramSession
{
public:
    struct Result
    {
        int exitCode = -2; // -2: did not end in time or crashed
        QByteArray standardOutput;
        QByteArray standardError;
    };

    explicit ProgramSession(const QString &program);
    ~ProgramSession(); // kills what is still running

    QString path(const QString &name) const; // below the session root
    // A short folder of its own: a Unix socket path may have at most 107 bytes, whatever TMPDIR is.
    QString runtimeDir() const { return _runtime.path(); }
    QString configDir() const; // the program's configuration folder
    QProcessEnvironment environment() const { return _environment; }
    void setEnvironmentVariable(const QString &name, const QString &value) { _environment.insert(name, value); }

    // Starts the program; its output is collected while it runs.
    QProcess *start(const QStringList &arguments);
    // Runs the program to its end. The bounds only catch a hang: a start of the program takes
    // tens of seconds on a loaded machine under the sanitizers.
    Result run(const QStringList &arguments, int timeoutMs = 60000);
    // Waits until a started program wrote the text to its standard output.
    bool waitForOutput(QProcess *process, const QByteArray &text, int timeoutMs = 60000);
    QByteArray output(QProcess *process);

private:
    QString _program;
    QTemporaryDir _root;
    QTemporaryDir _runtime{QStringLiteral("/tmp/vtr-XXXXXX")};
    QProcessEnvironment _environment;
    std::vector<std::unique_ptr<QProcess>> _processes;
    QHash<QProcess *, QByteArray> _outputs;
};

} // namespace Test
} // namespace SKV
