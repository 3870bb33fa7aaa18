// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a sync folder's tree tells names apart by case: its root and every disk mounted below
// it, each mount probed once and its last known answer kept while it stays mounted. One
// case-insensitive disk anywhere in the tree makes the folder's runs handle case clashes. The
// folder owns it and brings it up to date before each run.
#pragma once

#include "casesensitivityprobe.h"

#include <QHash>
#include <QString>

namespace SKV {

class FolderCaseSensitivity
{
public:
    // Probes the root and the mounts below it that have no known answer yet, and forgets the
    // answers of mounts that are gone.
    void update(const QString &folderPath);
    // CaseSensitive only when every mount in the tree is known to be.
    CaseSensitivityProbe::Answer answer() const { return _answer; }

private:
    // Device numbers, and the ids of the table, are handed out again once a mount is gone (FUSE,
    // NFS and CIFS take anonymous ones): an answer is kept for the mount itself.
    static QString mountKey(const QString &folder);

    QHash<QString, CaseSensitivityProbe::Answer> _known;
    CaseSensitivityProbe::Answer _answer = CaseSensitivityProbe::Answer::Unknown;
};

} // namespace SKV
