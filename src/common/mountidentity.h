// SPDX-License-Identifier: GPL-2.0-or-later
// Names the mount a path lies on so that the same file system mounted again is recognised:
// its type, its id (or its source where the system gives none) and the folder of it that is
// mounted, as the mount table tells. Device numbers of FUSE mounts change on every mount, so
// they cannot serve. Stateless; discovery and the folder ask it for their mount points.
#pragma once

#include <QString>

namespace SKV {

class MountIdentity
{
public:
    // Empty where the mount table or the path cannot be read.
    static QString of(const QString &path);
    // Whether the folder is a mount point: its device or mount differs from its parent's.
    // False where either cannot be looked at.
    static bool isMountPoint(const QString &folder);
};

} // namespace SKV
