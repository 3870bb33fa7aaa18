// SPDX-License-Identifier: GPL-2.0-or-later
#include "refusedrenamenotes.h"

#include "filesystembase.h"
#include "propagateitemjob.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace SKV {

// Stores a refused rename in the journal's error blacklist and turns such entries back into items
// for later runs. keep writes the entry under the item's path with a category of its own, and
// reports finds the entries by that category.
Q_LOGGING_CATEGORY(lcRefusedRenameNotes, "corvane.sync.engine.refusedrenames", QtInfoMsg)

void RefusedRenameNotes::keep(SyncJournalDb *journal, const SyncFileItem &item)
{
    SyncJournalErrorBlacklistRecord entry = journal->errorBlacklistEntry(item._file);
    // An existing entry is updated in place, so its other fields survive; a new one is built only
    // when there is none.
    if (!entry.isValid())
        entry = createBlacklistEntry(SyncJournalErrorBlacklistRecord(), item);
    entry._errorString = item._errorString;
    entry._renameTarget = item._renameTarget;
    entry._errorCategory = SyncJournalErrorBlacklistRecord::RenameRefused;
    // Zero leaves no waiting time, so the note does not block another attempt.
    entry._ignoreDuration = 0;
    journal->setErrorBlacklistEntry(entry);
}

SyncFileItemVector RefusedRenameNotes::reports(SyncJournalDb *journal, const QString &localPath,
                                               const QSet<QString> &pathsInRun)
{
    SyncFileItemVector items;
    const QStringList paths = journal->errorBlacklistPaths(SyncJournalErrorBlacklistRecord::RenameRefused);
    for (const QString &path : paths) {
        // A path that this run already handles has its own item, and a second one would report it
        // twice.
        if (pathsInRun.contains(path) || !FileSystem::fileExists(localPath + path))
            continue;
        SyncJournalFileRecord record;
        if (!journal->getFileRecord(path, &record) || !record.isValid())
            continue;
        const SyncJournalErrorBlacklistRecord entry = journal->errorBlacklistEntry(path);
        SyncFileItemPtr item = SyncFileItem::fromSyncJournalFileRecord(record);
        // Ignored and without a direction, the item carries only the message and asks for no
        // transfer.
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        item->_status = SyncFileItem::BlacklistedError;
        item->_errorString = entry._errorString;
        item->_hasErrorBlacklistEntry = true;
        qCInfo(lcRefusedRenameNotes) << "Reporting the refused rename of" << path << "to" << entry._renameTarget;
        items.append(item);
    }
    return items;
}

} // namespace SKV
