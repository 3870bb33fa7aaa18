// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakeinotify.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace SKV {
namespace Test {

// Takes the place of the process-wide Inotify and runs on a pipe: init() gives out the read end as
// the descriptor, inject() writes events in the kernel's layout into the other end, and read()
// takes them out. Watches are just entries in a map from number to path. The pipe exists only
// after init(), so that must succeed before watches are added or events injected.
FakeInotify::FakeInotify()
{
    Inotify::setInstance(this);
}

FakeInotify::~FakeInotify()
{
    Inotify::setInstance(nullptr);
    close(_pipe[0]);
}

int FakeInotify::init()
{
    ++_inits;
    if (_initError) {
        errno = _initError;
        return -1;
    }
    if (::pipe(_pipe) != 0)
        return -1;
    return _pipe[0];
}

int FakeInotify::addWatch(int fd, const QByteArray &path, uint32_t)
{
    if (fd == -1 || fd != _pipe[0]) {
        errno = EBADF;
        return -1;
    }
    ++_adds;
    // With _failAddFrom at 3, two calls succeed and the third and later ones fail; 0 turns this
    // off. Failed calls count too.
    if (_failAddFrom > 0 && _adds >= _failAddFrom) {
        errno = _addError;
        return -1;
    }
    const int wd = _nextWatch++;
    _watches.insert(wd, QString::fromUtf8(path));
    return wd;
}

int FakeInotify::removeWatch(int, int wd)
{
    if (!_watches.remove(wd)) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

ssize_t FakeInotify::read(int fd, void *buffer, size_t size)
{
    ++_reads;
    return ::read(fd, buffer, size);
}

void FakeInotify::close(int fd)
{
    // Does nothing when init() never ran or the pipe is already closed, so the destructor may call
    // it in either case.
    if (fd == -1 || fd != _pipe[0])
        return;
    ::close(_pipe[0]);
    ::close(_pipe[1]);
    _pipe[0] = _pipe[1] = -1;
}

void FakeInotify::inject(int wd, uint32_t mask, const QByteArray &name)
{
    // Names are NUL-padded to a multiple of 16, as the kernel does.
    const uint32_t len = name.isEmpty() ? 0 : static_cast<uint32_t>((name.size() / 16 + 1) * 16);
    QByteArray event(static_cast<int>(offsetof(inotify_event, name) + len), '\0');
    inotify_event header{};
    header.wd = wd;
    header.mask = mask;
    header.len = len;
    std::memcpy(event.data(), &header, offsetof(inotify_event, name));
    std::memcpy(event.data() + offsetof(inotify_event, name), name.constData(), static_cast<size_t>(name.size()));
    const ssize_t written = ::write(_pipe[1], event.constData(), static_cast<size_t>(event.size()));
    Q_ASSERT(written == event.size());
    Q_UNUSED(written)
}

int FakeInotify::watchOf(const QString &path) const
{
    return _watches.key(path, -1);
}

} // namespace Test
} // namespace SKV
