// SPDX-License-Identifier: GPL-2.0-or-later
// The process's resident memory as Linux reports it, for benchmarks that bound its growth.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

namespace SKV {
namespace Bench {

// kB from /proc/self/status, e.g. "VmHWM" or "VmRSS"; -1 when unreadable.
inline qint64 procStatusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Starts a new high-water mark of the resident set.
inline void resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

} // namespace Bench
} // namespace SKV
