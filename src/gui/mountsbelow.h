// SPDX-License-Identifier: GPL-2.0-or-later
// The mounts inside a folder, as this process's mount table lists them: where each is mounted
// and which folder of which file system it shows there. A bind mount inside one sync folder can
// bring in another folder's tree, and a disk mounted below a folder can follow other rules than
// the folder's own. A plain value, read from the mount table when built.
#pragma once

#include "filesystemplace.h"

#include <QString>
#include <QVector>

namespace SKV {

class MountsBelow
{
public:
    struct Mount
    {
        QString mountPoint; // absolute, as the mount table gives it
        QString relativePath; // from the folder down to the mount point, "/" separated
        QString device; // "major:minor"
        QString root; // the folder of that file system it shows
    };

    // Nothing where the folder does not exist or the table cannot be read.
    explicit MountsBelow(const QString &folder);

    const QVector<Mount> &mounts() const { return _mounts; }
    // The path from the folder down to where it shows the place: a mount that shows the place
    // or a folder above it, or that shows a folder below the place (part of it) and then
    // names that mount point. Empty when none does.
    QString pathTo(const FileSystemPlace &place) const;

private:
    QVector<Mount> _mounts;
};

} // namespace SKV
