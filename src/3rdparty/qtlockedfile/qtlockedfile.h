// SPDX-License-Identifier: GPL-2.0-or-later
// A file guarded by a POSIX record lock over its whole length. Releasing the lock removes the
// file unless the owner asked to keep it (a lock file that other processes open by name).
#pragma once

#include <QFile>

namespace SharedTools {

class QtLockedFile : public QFile
{
public:
    enum LockMode { NoLock = 0, ReadLock = 1, WriteLock = 2 };

    QtLockedFile();
    explicit QtLockedFile(const QString &name);
    ~QtLockedFile() override;

    bool lock(LockMode mode, bool block = true);
    bool unlock();
    bool isLocked() const { return _lockMode != NoLock; }
    LockMode lockMode() const { return _lockMode; }

    // Whether unlock() removes the file; on by default.
    void setRemoveOnUnlock(bool remove) { _removeOnUnlock = remove; }

private:
    LockMode _lockMode = NoLock;
    bool _removeOnUnlock = true;
};

} // namespace SharedTools
