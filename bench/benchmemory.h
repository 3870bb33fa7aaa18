// SPDX-License-Identifier: GPL-2.0-or-later
// The process's resident memory as Linux reports it, for benchmarks that bound its growth.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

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

// Samples the resident set from a thread of its own while it lives, so that a busy main thread
// cannot hide a peak. Its first sample is the baseline, so the growth is never negative.
class ResidentPeakSampler
{
public:
    explicit ResidentPeakSampler(std::chrono::milliseconds interval = std::chrono::milliseconds(5))
        : _baselineKb(residentKb())
        , _peakKb(_baselineKb)
        , _thread([this, interval] {
            while (!_stop.load()) {
                const qint64 now = residentKb();
                if (now > _peakKb.load())
                    _peakKb.store(now);
                std::this_thread::sleep_for(interval);
            }
        })
    {
    }
    ~ResidentPeakSampler() { stop(); }

    // Growth of the resident set over the baseline, in KiB, up to now.
    qint64 growthKb()
    {
        stop();
        return _peakKb.load() - _baselineKb;
    }

    // The resident set from /proc/self/statm, cheaper to read than the status file.
    static qint64 residentKb()
    {
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = statm.readAll().split(' ');
        return fields.size() > 1 ? fields.at(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
    }

private:
    void stop()
    {
        _stop.store(true);
        if (_thread.joinable())
            _thread.join();
    }

    const qint64 _baselineKb;
    std::atomic<qint64> _peakKb;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

} // namespace Bench
} // namespace SKV
