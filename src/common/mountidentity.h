// SPDX-License-Identifier: GPL-2.0-or-later
// Names the disk a path lies on by what it is, so that the same disk mounted again is
// recognised and another one is not taken for it: the file system's UUID where it has one,
// else its type and source (a daemon's name, a share), with the folder of it that is mounted.
// Device nodes and FUSE device numbers change from mount to mount, so they cannot serve.
// Stateless; discovery and the folder ask it for their mount points.
#pragma once

#include <QString>

namespace SKV {

class MountIdentity
{
public:
    enum class Match {
        Same,
        // Named alike, but names tell no disk apart: what is on it must tell.
        SameIfContentMatches,
        Other,
    };

    // Empty where the mount table or the path cannot be read.
    static QString of(const QString &path);
    // How the mount at the path compares with a recorded identity, of this form or of the
    // older "type fsid-or-source root" one (which tells disks apart only by names).
    static Match compare(const QString &recorded, const QString &path);
    static bool isOlderForm(const QString &recorded);
    // The recorded disk in words a user can look for: its UUID, or its type and source.
    static QString describe(const QString &recorded);

    // Whether the folder is a mount point: its device or mount differs from its parent's.
    // False where either cannot be looked at.
    static bool isMountPoint(const QString &folder);
};

} // namespace SKV
