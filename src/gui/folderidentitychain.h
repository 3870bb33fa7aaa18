// SPDX-License-Identifier: GPL-2.0-or-later
// The device and inode of a folder and of every folder above it. A bind mount is another path to
// the same directory that no comparison of resolved paths sees; these numbers are the same. A bind
// mount of a subfolder is found by its place in the file system instead.
// A plain value, taken from the disk when built.
#pragma once

#include "filesystemplace.h"
#include "mountsbelow.h"

#include <QString>
#include <QVector>

#include <sys/types.h>

namespace SKV {

class FolderIdentityChain
{
public:
    // A path that does not exist yet is taken at its nearest existing folder.
    explicit FolderIdentityChain(const QString &path);

    // Both exist and are the same directory.
    bool isSameFolder(const FolderIdentityChain &other) const;
    // The other folder exists and lies above this path (or above where it would be created),
    // or a mount inside the other folder shows this path or part of it.
    bool liesInside(const FolderIdentityChain &other) const;

    // The "/" separated path from the folder down to the path (links resolved, the folder found
    // by its numbers, a mount inside the folder that shows part of the path by its mount
    // point); empty when the path is not below the folder or does not exist.
    static QString relativePath(const QString &path, const QString &folder);

private:
    struct Identity
    {
        dev_t device;
        ino_t inode;
        bool operator==(const Identity &other) const { return device == other.device && inode == other.inode; }
    };

    // The nearest existing folder first, the root last.
    QVector<Identity> _chain;
    bool _exists = false;
    FileSystemPlace _place;
    MountsBelow _mountsBelow;
};

} // namespace SKV
