// SPDX-License-Identifier: GPL-2.0-or-later
// Finds out whether the file system of one folder tells names apart by letter case: it creates
// a hidden file there, looks it up under another case and removes it. Where nothing can be
// written there, the kind of file system answers where it can. Stateless: the sync folder asks
// and keeps the answers.
#pragma once

#include <QString>

#include <functional>

namespace SKV {

class CaseSensitivityProbe
{
public:
    enum class Answer {
        CaseSensitive,
        // The name found under another case is the same file (vfat, exFAT, NTFS, SMB, casefold).
        CaseInsensitive,
        // The folder is missing, or not writable on a file system of unknown rules.
        Unknown,
    };

    static Answer probe(const QString &folderPath);

    // Tests only: called with the probe's file once its mark is written, to play a file system
    // that keeps the spellings apart or reads back something else.
    static void setWrittenHookForTests(std::function<void(const QString &probeFile)> hook);
};

} // namespace SKV
