// SPDX-License-Identifier: GPL-2.0-or-later
// The disks a sync folder's root and mount points lay on when discovery looked at them, so that
// nothing is written or recorded under one whose disk went away since (a disk unmounted lazily
// leaves its folder on the disk beneath, where a write would land unseen). Discovery notes the
// folders; the propagator asks before its jobs write or record. A plain value, one per run.
#pragma once

#include <QMap>
#include <QString>

namespace SKV {

class MountedDisks
{
public:
    // localDir ends with "/".
    void setLocalDir(const QString &localDir) { _localDir = localDir; }
    // Notes the disk the folder at relativePath ("" for the root) is on now; false where it
    // cannot be looked at.
    bool note(const QString &relativePath);
    // Whether relativePath, or the closest folder above it that exists, still lies on the disk
    // noted for the closest noted folder at or above it, and that folder is still the one noted.
    // True where no folder above it was noted.
    bool holds(const QString &relativePath) const;

private:
    struct Place
    {
        quint64 device = 0;
        quint64 inode = 0;
    };
    // A noted folder may be reached through a link (the root); what lies below it is looked at as it is.
    static bool look(const QString &path, Place *place, bool followLink);

    QString _localDir;
    QMap<QString, Place> _noted;
};

} // namespace SKV
