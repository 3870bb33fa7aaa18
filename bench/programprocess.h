// SPDX-License-Identifier: GPL-2.0-or-later
// What the benchmarks that start the program itself share: a private session for the keychain,
// the program's CPU time from /proc, and stopping it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QtGlobal>

#include <unistd.h>

#include <vector>

namespace SKV {
namespace Bench {

// The program keeps app passwords in the desktop keychain: a benchmark runs itself again in a
// private session (home, bus and unlocked keyring of its own) unless it is in one already.
// Returns only on failure.
inline int runInPrivateSession(const char *testEnv, int argc, char **argv)
{
    qputenv("VANTORA_BENCH_SESSION", "1");
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return 1;
    self[length] = '\0';
    std::vector<char *> arguments{const_cast<char *>(testEnv), const_cast<char *>("keychain"), self};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    execv(testEnv, arguments.data());
    return 1;
}

inline bool inPrivateSession()
{
    return !qEnvironmentVariableIsEmpty("VANTORA_BENCH_SESSION");
}

// CPU seconds (user and system) of another process so far, or -1.
inline double processCpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Asks the program to end as a user's session would, and kills it if it does not.
inline void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
}

} // namespace Bench
} // namespace SKV
