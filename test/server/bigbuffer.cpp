// SPDX-License-Identifier: GPL-2.0-or-later
#include "bigbuffer.h"

#include <QThread>

#include <algorithm>
#include <thread>
#include <vector>

namespace SKV {
namespace Test {

namespace {
// Grows a buffer and, if at least 32 MiB of it is unused, writes one byte per page from up to four
// threads. All threads are joined before the return, so the caller can fill the buffer at once.
constexpr qint64 touchThreshold = 32 * 1024 * 1024;
constexpr qint64 pageBytes = 4096;
constexpr int maxThreads = 4;

void touchPages(char *begin, char *end)
{
    // volatile keeps the compiler from dropping writes nobody reads.
    for (volatile char *p = begin; p < end; p += pageBytes)
        *p = 0;
}
} // namespace

void reserveTouched(QByteArray &buffer, qint64 capacity)
{
    if (buffer.capacity() >= capacity)
        return;
    buffer.reserve(int(capacity));
    const qint64 fresh = buffer.capacity() - buffer.size();
    const int threads = std::min(maxThreads, QThread::idealThreadCount());
    if (fresh < touchThreshold || threads < 2)
        return;

    // Only bytes past the content are written, and the buffer is not shared after reserve().
    char *begin = buffer.data() + buffer.size();
    // Rounded up to whole pages: 40,000,000 bytes and 4 threads give slices of 10,002,432, and
    // min() cuts the last to 9,992,704.
    const qint64 slice = (fresh / threads + pageBytes - 1) / pageBytes * pageBytes;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        char *from = begin + i * slice;
        char *to = begin + std::min(fresh, (i + 1) * slice);
        if (from < to)
            workers.emplace_back(touchPages, from, to);
    }
    for (auto &worker : workers)
        worker.join();
}

} // namespace Test
} // namespace SKV
