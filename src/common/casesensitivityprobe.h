// SPDX-License-Identifier: GPL-2.0-or-later
// Finds out whether the file system of one folder tells names apart by letter case: it creates
// a hidden file there, looks it up under another case and removes it. Stateless: the sync
// folder asks once and keeps the answer.
#pragma once

#include <QString>

namespace SKV {

class CaseSensitivityProbe
{
public:
    enum class Answer {
        CaseSensitive,
        // The name found under another case is the same file (vfat, exFAT, NTFS, SMB, casefold).
        CaseInsensitive,
        // The folder is missing or not writable: nothing could be tried.
        Unknown,
    };

    static Answer probe(const QString &folderPath);
};

} // namespace SKV
