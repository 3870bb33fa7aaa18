// SPDX-License-Identifier: GPL-2.0-or-later
// Which failed items a local change lets go before their back-off ends: those whose own file
// changed since their last try, and those below a folder whose permissions changed (a folder
// that could not be written, say). An event that changes neither (a chmod to the same mode, a
// file opened for writing and closed unchanged) ends nothing. The folder owns one per journal.
#pragma once

#include <QFileDevice>
#include <QHash>
#include <QString>

namespace SKV {

class SyncJournalDb;

class LocalChangeBackoffs
{
public:
    // folderPath ends with "/"; paths given to the other calls are relative to it.
    LocalChangeBackoffs(SyncJournalDb *journal, const QString &folderPath);

    // The watcher reported a change at relativePath: ends the back-offs it can end. Returns
    // whether any ended.
    bool endForChange(const QString &relativePath);
    // Ends every back-off, for a change of the whole folder such as space freed.
    bool endAll();
    // Remembers the permissions of the folders above the failed items, as a run just tried them.
    void noteFailedItems();

private:
    QStringList failedPaths() const;
    bool ownFileChanged(const QString &failed);
    // Whether the folder's permissions differ from those last seen; remembers the current ones.
    bool folderPermissionsChanged(const QString &relativePath);
    void end(const QString &failed);

    SyncJournalDb *_journal;
    QString _folderPath;
    QHash<QString, QFileDevice::Permissions> _folderPermissions;
};

} // namespace SKV
