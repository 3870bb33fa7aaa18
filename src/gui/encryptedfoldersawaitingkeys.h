// SPDX-License-Identifier: GPL-2.0-or-later
// A sync folder's encrypted folders that wait for this device's end-to-end keys: those its last
// run skipped because the private key was not read (yet), and those an earlier version put on the
// block list for that reason (remembered in the encrypted block list). Once the key holder has the
// private key they are released and the folder is asked to sync again, without the settings
// window. The folder owns it, with the journal it uses.
#pragma once

#include "accountstate.h"

#include <QObject>
#include <QStringList>

namespace SKV {

class SyncJournalDb;

class EncryptedFoldersAwaitingKeys : public QObject
{
    Q_OBJECT
public:
    EncryptedFoldersAwaitingKeys(AccountState *accountState, SyncJournalDb *journal, QObject *parent = nullptr);

    bool keysReady() const;
    // What the last run skipped for want of keys.
    void setSkippedByRun(const QStringList &paths) { _skippedByRun = paths; }
    // Everything that waits, for the user; empty once the keys are there.
    QStringList waiting() const;
    // With the keys there: the folders that waited, each taken off the block list when only the
    // want of keys put it there; their ancestors are listed again. Empty without keys.
    QStringList release();

Q_SIGNALS:
    // The key holder has the private key now, and folders (or stored folder locks) wait for it.
    void keysArrived();

private:
    void keyHolderFinished();
    QStringList blockedForWantOfKeys() const;

    AccountStatePtr _accountState;
    SyncJournalDb *_journal;
    QStringList _skippedByRun;
};

} // namespace SKV
