// SPDX-License-Identifier: GPL-2.0-or-later
#include "qtlockedfile.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace SharedTools {

// Guards a file with an fcntl record lock and remembers the mode held in _lockMode, so a repeated
// request for the same mode needs no system call. lock() and unlock() both go through
// setWholeFileLock() and need an open file, which is why the destructor unlocks before it closes.
QtLockedFile::QtLockedFile() = default;

QtLockedFile::QtLockedFile(const QString &name)
    : QFile(name)
{
}

QtLockedFile::~QtLockedFile()
{
    if (isOpen())
        unlock();
    close();
}

static bool setWholeFileLock(int fd, short type, bool block)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof(fl));
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // A length of 0 reaches to the end of the file however far it grows, so even an empty file can
    // be locked.
    fl.l_len = 0;
    fl.l_type = type;
    return ::fcntl(fd, block ? F_SETLKW : F_SETLK, &fl) != -1;
}

bool QtLockedFile::lock(LockMode mode, bool block)
{
    if (!isOpen()) {
        qWarning("QtLockedFile::lock(): file is not opened");
        return false;
    }
    if (mode == NoLock)
        return unlock();
    if (mode == _lockMode)
        return true;
    if (_lockMode != NoLock)
        unlock();

    if (!setWholeFileLock(handle(), mode == ReadLock ? F_RDLCK : F_WRLCK, block)) {
        // EAGAIN tells that another process holds a conflicting lock, EINTR that a signal broke
        // the wait; both return false without a warning.
        if (errno != EINTR && errno != EAGAIN)
            qWarning("QtLockedFile::lock(): fcntl: %s", std::strerror(errno));
        return false;
    }
    _lockMode = mode;
    return true;
}

bool QtLockedFile::unlock()
{
    if (!isOpen()) {
        qWarning("QtLockedFile::unlock(): file is not opened");
        return false;
    }
    if (!isLocked())
        return true;

    if (!setWholeFileLock(handle(), F_UNLCK, true)) {
        qWarning("QtLockedFile::unlock(): could not release the lock: %s", std::strerror(errno));
        return false;
    }
    _lockMode = NoLock;
    if (_removeOnUnlock)
        remove();
    return true;
}

} // namespace SharedTools
