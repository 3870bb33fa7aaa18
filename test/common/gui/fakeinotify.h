// SPDX-License-Identifier: GPL-2.0-or-later
// An inotify that never hears of the disk: it hands out watch numbers, runs out of watches
// when told, and delivers only the events a test injects (through a pipe, so the watcher's
// socket notifier wakes up as it would for the kernel).
#pragma once

#include "inotify.h"

#include <QHash>
#include <QString>

namespace SKV {
namespace Test {

class FakeInotify : public Inotify
{
public:
    // Installs itself as the process-wide inotify until destroyed.
    FakeInotify();
    ~FakeInotify() override;

    int init() override;
    int addWatch(int fd, const QByteArray &path, uint32_t mask) override;
    int removeWatch(int fd, int wd) override;
    ssize_t read(int fd, void *buffer, size_t size) override;
    void close(int fd) override;

    // init() fails with this error.
    void failInit(int error) { _initError = error; }
    // The n-th addWatch (counting from 1) and every later one fail with the error.
    void failAddFrom(int n, int error) { _failAddFrom = n; _addError = error; }

    // Queues one event; wd -1 and an empty name for events like a queue overflow.
    void inject(int wd, uint32_t mask, const QByteArray &name = QByteArray());
    // The watch of a path, or -1.
    int watchOf(const QString &path) const;
    int readCount() const { return _reads; }
    int initCount() const { return _inits; }

private:
    int _pipe[2] = {-1, -1};
    int _initError = 0;
    int _failAddFrom = 0;
    int _addError = 0;
    int _adds = 0;
    int _nextWatch = 1;
    int _reads = 0;
    int _inits = 0;
    QHash<int, QString> _watches;
};

} // namespace Test
} // namespace SKV
