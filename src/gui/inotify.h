// SPDX-License-Identifier: GPL-2.0-or-later
// The four inotify calls the folder watcher makes, behind one seam: the real one goes to the
// kernel, tests install one that runs out of watches, injects events or stays silent.
// Failures return -1 and leave the error in errno, as the system calls do.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace SKV {

class Inotify
{
public:
    virtual ~Inotify();

    // A new instance: a descriptor that becomes readable when events wait.
    virtual int init() = 0;
    virtual int addWatch(int fd, const QByteArray &path, uint32_t mask) = 0;
    virtual int removeWatch(int fd, int wd) = 0;
    virtual ssize_t read(int fd, void *buffer, size_t size) = 0;
    // Ends the instance made by init().
    virtual void close(int fd) = 0;

    // The process-wide instance: the kernel unless a test set another one.
    static Inotify *instance();
    // Not owned; nullptr restores the kernel.
    static void setInstance(Inotify *inotify);
};

} // namespace SKV
