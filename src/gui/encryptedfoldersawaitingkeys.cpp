// SPDX-License-Identifier: GPL-2.0-or-later
#include "encryptedfoldersawaitingkeys.h"

#include "account.h"
#include "clientsideencryption.h"
#include "syncjournaldb.h"

namespace SKV {

// Combines two sources of waiting folders: the paths skipped by the last run, held in memory, and
// the encrypted block list in the journal. waiting() only reports them and release() hands them
// out; the first answers without keys, the second with them. When the key holder finishes,
// keyHolderFinished() only signals, and the receiver has to call release().
Q_LOGGING_CATEGORY(lcKeyWait, "corvane.gui.folder.keywait", QtInfoMsg)

EncryptedFoldersAwaitingKeys::EncryptedFoldersAwaitingKeys(AccountState *accountState, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _journal(journal)
{
    // The connection is made only here, so the account must already be set at construction for
    // keysArrived() to be emitted.
    if (_accountState && _accountState->account())
        connect(_accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
                &EncryptedFoldersAwaitingKeys::keyHolderFinished);
}

bool EncryptedFoldersAwaitingKeys::keysReady() const
{
    return _accountState && _accountState->account() && !_accountState->account()->e2e()->_privateKey.isEmpty();
}

QStringList EncryptedFoldersAwaitingKeys::blockedForWantOfKeys() const
{
    bool ok = false;
    return _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncEncryptedBlockList, &ok);
}

QStringList EncryptedFoldersAwaitingKeys::waiting() const
{
    if (keysReady())
        return {};
    QStringList all = blockedForWantOfKeys();
    for (const QString &path : _skippedByRun) {
        // Skipped paths get a trailing slash to compare equal to the journal's entries:
        // "Docs/Private" becomes "Docs/Private/" and is not listed twice.
        const QString folder = path + QLatin1Char('/');
        if (!all.contains(folder))
            all.append(folder);
    }
    return all;
}

QStringList EncryptedFoldersAwaitingKeys::release()
{
    if (!keysReady())
        return {};
    QStringList released;
    for (const QString &path : qAsConst(_skippedByRun))
        released.append(path + QLatin1Char('/'));
    _skippedByRun.clear();

    // Only entries on both lists were put there for want of keys; the user's own stay blocked.
    const QStringList blocked = blockedForWantOfKeys();
    if (!blocked.isEmpty()) {
        bool ok = false;
        QStringList blockList = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
        if (!ok)
            return released;
        for (const QString &path : blocked) {
            // A path no longer on the block list is not released by this loop, and one already
            // taken from the skipped paths is not added again.
            if (blockList.removeAll(path) > 0 && !released.contains(path))
                released.append(path);
        }
        qCInfo(lcKeyWait) << "Encrypted folders no longer blocked now that the keys are there:" << blocked;
        // The shortened block list is stored before the encrypted list is emptied. In the other
        // order, an interruption between the two would leave folders blocked with no record that
        // only the missing keys had put them there.
        _journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, blockList);
        _journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncEncryptedBlockList, {});
    }
    for (const QString &path : qAsConst(released))
        _journal->schedulePathForRemoteDiscovery(path);
    return released;
}

void EncryptedFoldersAwaitingKeys::keyHolderFinished()
{
    // A lock token stored by an earlier run is released only by a run with the key: until then
    // every other device is refused in that folder.
    if (!keysReady() || (_skippedByRun.isEmpty() && blockedForWantOfKeys().isEmpty() && _journal->e2EeLockedFolders().isEmpty()))
        return;
    qCInfo(lcKeyWait) << "The private key is there; encrypted folders that waited for it sync now";
    // Both lists are still untouched at this point, so the receiver finds everything that waits.
    Q_EMIT keysArrived();
}

} // namespace SKV
