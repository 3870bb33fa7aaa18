// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a sync folder's tree tells names apart by case: its root and every disk mounted below
// it, each device probed once and its last known answer kept. One case-insensitive disk
// anywhere in the tree makes the folder's runs handle case clashes. The folder owns it and
// brings it up to date before each run.
#pragma once

#include "casesensitivityprobe.h"

#include <QHash>
#include <QString>

#include <sys/types.h>

namespace SKV {

class FolderCaseSensitivity
{
public:
    // Probes the root and the mounts below it whose device has no known answer yet.
    void update(const QString &folderPath);
    // CaseSensitive only when every device in the tree is known to be.
    CaseSensitivityProbe::Answer answer() const { return _answer; }

private:
    QHash<dev_t, CaseSensitivityProbe::Answer> _known;
    CaseSensitivityProbe::Answer _answer = CaseSensitivityProbe::Answer::Unknown;
};

} // namespace SKV
