// SPDX-License-Identifier: GPL-2.0-or-later
#include "inotify.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace SKV {

namespace {

// Hands each call straight to the system function and keeps the process-wide pointer that decides
// whether instance() returns this object or one installed through setInstance().
class KernelInotify : public Inotify
{
public:
    int init() override { return inotify_init(); }
    int addWatch(int fd, const QByteArray &path, uint32_t mask) override
    {
        return inotify_add_watch(fd, path.constData(), mask);
    }
    int removeWatch(int fd, int wd) override { return inotify_rm_watch(fd, wd); }
    // The leading :: reaches the system function; without it the member would call itself.
    ssize_t read(int fd, void *buffer, size_t size) override { return ::read(fd, buffer, size); }
    void close(int fd) override { ::close(fd); }
};

KernelInotify kernelInotify;
Inotify *currentInotify = &kernelInotify;

} // namespace

Inotify::~Inotify() = default;

Inotify *Inotify::instance()
{
    return currentInotify;
}

void Inotify::setInstance(Inotify *inotify)
{
    currentInotify = inotify ? inotify : &kernelInotify;
}

} // namespace SKV
