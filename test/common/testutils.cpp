// SPDX-License-Identifier: GPL-2.0-or-later
#include "testutils.h"

#include "envvars.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace SKV {
namespace Test {

// Writes and reads whole files, rewrites one without changing its modification time, and clears
// the free-space environment variables. Failures come back as return values, so a test has to
// check them. writeFile() also counts a short write as a failure.
bool writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool rewriteKeepingTime(const QString &path, const QByteArray &content, qint64 mtime)
{
    constexpr int boundMs = 2000;
    const QByteArray name = QFile::encodeName(path);
    const auto changeTime = [&name] {
        struct stat st = {};
        // In nanoseconds, as two writes within one second would otherwise look the same; -1 when
        // the file cannot be read.
        return ::stat(name.constData(), &st) == 0 ? qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec : -1;
    };
    const qint64 before = changeTime();
    const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < boundMs) {
        // ReadWrite does not truncate: the inode stays, and so do old bytes past the end of
        // content.
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite) || f.write(content) != content.size())
            return false;
        // Closing flushes the data first; a flush after utimensat() would stamp the current time
        // over mtime.
        f.close();
        if (::utimensat(AT_FDCWD, name.constData(), times, 0) != 0)
            return false;
        // The change time may follow the file system's coarse clock: write again until it moves.
        if (changeTime() != before)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

void useDefaultFreeSpaceLimits()
{
    qunsetenv(EnvVars::freeSpaceBytes);
    qunsetenv(EnvVars::criticalFreeSpaceBytes);
}

} // namespace Test
} // namespace SKV
