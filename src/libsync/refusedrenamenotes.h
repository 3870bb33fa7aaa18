// SPDX-License-Identifier: GPL-2.0-or-later
// Notes of renames that the server refused and that were undone locally. The journal's error
// blacklist keeps each note under the item's old path; every later run reports it again, so that
// the user still sees why the item has its old name, until the item changes.
#pragma once

#include "syncfileitem.h"

#include <QSet>
#include <QString>

namespace SKV {

class SyncJournalDb;

class RefusedRenameNotes
{
public:
    // Turns the blacklist entry of a finished, undone rename into a note. A note holds nothing
    // back: the user may try the rename again at once.
    static void keep(SyncJournalDb *journal, const SyncFileItem &item);

    // Items that report the notes of paths that no item of this run touches, for items that
    // still exist locally. localPath ends with "/".
    static SyncFileItemVector reports(SyncJournalDb *journal, const QString &localPath, const QSet<QString> &pathsInRun);
};

} // namespace SKV
