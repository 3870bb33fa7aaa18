// SPDX-License-Identifier: GPL-2.0-or-later
// The outcome of a folder's last sync run as the rest of the program shows it: status, error
// messages and what changed on the local disk. Each folder owns one; views read copies.
#pragma once

#include "syncfileitem.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

namespace SKV {

class SyncResult
{
    Q_GADGET

public:
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)

    SyncResult() = default;

    void reset() { *this = SyncResult(); }

    Status status() const { return _status; }
    // Also stamps the sync time, even when the status does not change.
    void setStatus(Status status);
    QString statusString() const;
    QDateTime syncTime() const { return _syncTime; }

    void appendErrorString(const QString &text) { _errors.append(text); }
    QStringList errorStrings() const { return _errors; }
    QString errorString() const { return _errors.isEmpty() ? QString() : _errors.first(); }
    void clearErrors() { _errors.clear(); }

    void setFolder(const QString &folder) { _folder = folder; }
    QString folder() const { return _folder; }

    bool foundFilesNotSynced() const { return _foundFilesNotSynced; }
    bool folderStructureWasChanged() const { return _folderStructureWasChanged; }

    int numNewItems() const { return _numNewItems; }
    int numRemovedItems() const { return _numRemovedItems; }
    int numUpdatedItems() const { return _numUpdatedItems; }
    int numRenamedItems() const { return _numRenamedItems; }
    int numNewConflictItems() const { return _numNewConflictItems; }
    int numOldConflictItems() const { return _numOldConflictItems; }
    void setNumOldConflictItems(int n) { _numOldConflictItems = n; }
    int numErrorItems() const { return _numErrorItems; }
    int numLockedItems() const { return _numLockedItems; }
    bool hasUnresolvedConflicts() const { return _numNewConflictItems + _numOldConflictItems > 0; }

    // Encrypted folders the run left out because this device does not know the mnemonic yet:
    // a run without errors is then not the whole folder.
    void setEncryptedFoldersAwaitingMnemonic(const QStringList &paths) { _encryptedFoldersAwaitingMnemonic = paths; }
    QStringList encryptedFoldersAwaitingMnemonic() const { return _encryptedFoldersAwaitingMnemonic; }
    // The same paths as a user reads them: quoted, without the trailing slash, comma-separated.
    QString encryptedFoldersAwaitingMnemonicText() const;
    // They wait because the keychain did not answer a read of the keys, not for the mnemonic.
    void setKeysAwaitKeychain(bool waiting) { _keysAwaitKeychain = waiting; }
    bool keysAwaitKeychain() const { return _keysAwaitKeychain; }

    // Folders below that wait for their disk or share: not synced, and no failure either.
    void setFoldersAwaitingDisk(const QStringList &paths) { _foldersAwaitingDisk = paths; }
    QStringList foldersAwaitingDisk() const { return _foldersAwaitingDisk; }

    // Items the run skipped because their back-off after an earlier failure has not ended: the
    // run went through, yet they are not synced until they are tried again.
    void addItemAwaitingRetry(const QDateTime &retryTime);
    int numItemsAwaitingRetry() const { return _numItemsAwaitingRetry; }
    // The earliest time one of them is tried again.
    QDateTime nextRetryTime() const { return _nextRetryTime; }

    // The run went through but left something for later, so the folder is not all synced.
    bool leftItemsForLater() const
    {
        return !_encryptedFoldersAwaitingMnemonic.isEmpty() || !_foldersAwaitingDisk.isEmpty() || _numItemsAwaitingRetry > 0;
    }

    const SyncFileItemPtr &firstItemNew() const { return _firstItemNew; }
    const SyncFileItemPtr &firstItemDeleted() const { return _firstItemDeleted; }
    const SyncFileItemPtr &firstItemUpdated() const { return _firstItemUpdated; }
    const SyncFileItemPtr &firstItemRenamed() const { return _firstItemRenamed; }
    const SyncFileItemPtr &firstNewConflictItem() const { return _firstNewConflictItem; }
    const SyncFileItemPtr &firstItemError() const { return _firstItemError; }
    const SyncFileItemPtr &firstItemLocked() const { return _firstItemLocked; }

    // Counts one finished item; only changes made on the local disk are counted by kind.
    void processCompletedItem(const SyncFileItemPtr &item);

private:
    void countLocalChange(const SyncFileItemPtr &item);

    Status _status = Undefined;
    QDateTime _syncTime;
    QString _folder;
    QStringList _errors;
    bool _foundFilesNotSynced = false;
    bool _folderStructureWasChanged = false;
    QStringList _encryptedFoldersAwaitingMnemonic;
    bool _keysAwaitKeychain = false;
    QStringList _foldersAwaitingDisk;

    int _numNewItems = 0;
    int _numRemovedItems = 0;
    int _numUpdatedItems = 0;
    int _numRenamedItems = 0;
    int _numNewConflictItems = 0;
    int _numOldConflictItems = 0;
    int _numErrorItems = 0;
    int _numLockedItems = 0;
    int _numItemsAwaitingRetry = 0;
    QDateTime _nextRetryTime;

    SyncFileItemPtr _firstItemNew;
    SyncFileItemPtr _firstItemDeleted;
    SyncFileItemPtr _firstItemUpdated;
    SyncFileItemPtr _firstItemRenamed;
    SyncFileItemPtr _firstNewConflictItem;
    SyncFileItemPtr _firstItemError;
    SyncFileItemPtr _firstItemLocked;
};

} // namespace SKV
