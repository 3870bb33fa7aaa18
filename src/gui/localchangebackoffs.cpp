// SPDX-License-Identifier: GPL-2.0-or-later
#include "localchangebackoffs.h"

#include "syncjournaldb.h"
#include "filesystem.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcLocalChangeBackoffs, "corvane.gui.folder.backoffs", QtInfoMsg)

namespace {
const SyncJournalErrorBlacklistRecord::Category endedCategories[] = { SyncJournalErrorBlacklistRecord::Normal,
                                                                     SyncJournalErrorBlacklistRecord::ConnectionFailure,
                                                                     SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage,
                                                                     SyncJournalErrorBlacklistRecord::LockHeldElsewhere };

bool isAtOrBelow(const QString &path, const QString &folder)
{
    return folder.isEmpty() || path == folder || path.startsWith(folder + QLatin1Char('/'));
}
} // namespace

LocalChangeBackoffs::LocalChangeBackoffs(SyncJournalDb *journal, const QString &folderPath)
    : _journal(journal)
    , _folderPath(folderPath)
{
}

QStringList LocalChangeBackoffs::failedPaths() const
{
    QStringList paths;
    for (const auto category : endedCategories)
        paths += _journal->errorBlacklistPaths(category);
    return paths;
}

void LocalChangeBackoffs::end(const QString &failed)
{
    qCInfo(lcLocalChangeBackoffs) << "A local change may let" << failed << "go through now; it is tried at the next run";
    _journal->wipeErrorBlacklistEntry(failed);
}

bool LocalChangeBackoffs::endAll()
{
    const QStringList failed = failedPaths();
    for (const QString &path : failed)
        end(path);
    return !failed.isEmpty();
}

bool LocalChangeBackoffs::endForChange(const QString &relativePath)
{
    QStringList affected;
    for (const QString &failed : failedPaths()) {
        if (isAtOrBelow(failed, relativePath))
            affected.append(failed);
    }
    if (affected.isEmpty())
        return false;

    const QFileInfo info(_folderPath + relativePath);
    // What a folder's own event can change for the items in and below it is its permissions.
    if (info.isDir() && !folderPermissionsChanged(relativePath))
        return false;
    bool ended = false;
    for (const QString &failed : qAsConst(affected)) {
        // A file's event: its item goes if the file changed. Anything else here (a folder gone,
        // a file where a folder was, permissions changed) is no longer what failed.
        if (info.isFile() && failed == relativePath && !ownFileChanged(failed))
            continue;
        end(failed);
        ended = true;
    }
    return ended;
}

bool LocalChangeBackoffs::ownFileChanged(const QString &failed)
{
    // The last try kept the file's time: an upload saw this file, a download the server's. A
    // download's file changed only if it differs from what was last synced too.
    const QString fullPath = _folderPath + failed;
    const SyncJournalErrorBlacklistRecord entry = _journal->errorBlacklistEntry(failed);
    if (FileSystem::getModTime(fullPath) == entry._lastTryModtime)
        return false;
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(failed.toUtf8(), &record) || !record.isValid())
        return true;
    return FileSystem::fileChanged(fullPath, record._fileSize, record._modtime);
}

bool LocalChangeBackoffs::folderPermissionsChanged(const QString &relativePath)
{
    const QFileDevice::Permissions now = QFileInfo(_folderPath + relativePath).permissions();
    const auto seen = _folderPermissions.constFind(relativePath);
    // Never seen: the change may be the one that matters.
    const bool changed = seen == _folderPermissions.constEnd() || *seen != now;
    _folderPermissions.insert(relativePath, now);
    return changed;
}

void LocalChangeBackoffs::noteFailedItems()
{
    _folderPermissions.clear();
    for (const QString &failed : failedPaths()) {
        // The folders above the item, and the item itself when it is a folder.
        for (int slash = failed.indexOf(QLatin1Char('/'));; slash = failed.indexOf(QLatin1Char('/'), slash + 1)) {
            const QString folder = slash < 0 ? failed : failed.left(slash);
            const QFileInfo info(_folderPath + folder);
            if (info.isDir() && !_folderPermissions.contains(folder))
                _folderPermissions.insert(folder, info.permissions());
            if (slash < 0)
                break;
        }
    }
}

} // namespace SKV
