// SPDX-License-Identifier: GPL-2.0-or-later
// Finishes the set-up of an encrypted folder that this device flagged but whose first metadata
// was never stored (a fault cut the set-up): takes the folder's lock, or uses the one this device
// still holds, stores an empty metadata document and releases the lock. Owned by its parent;
// reports finished() once; its request jobs are its children.
#pragma once

#include "accountfwd.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

namespace SKV {

class SyncJournalDb;

class EncryptionSetupCompletion : public QObject
{
    Q_OBJECT
public:
    EncryptionSetupCompletion(const AccountPtr &account, SyncJournalDb *journal, const QByteArray &fileId, QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    // finishedSetup: the folder has its metadata now. httpStatus: that of the request that
    // failed (423 when another holds the lock, 0 without an answer).
    void finished(bool finishedSetup, int httpStatus);

private:
    bool takeOwnLock();
    void locked(const QByteArray &token);
    void unlock();

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
    QByteArray _fileId; // the id the lock goes by, as its token is kept in the journal
    QByteArray _token;
    bool _stored = false;
    int _failedStatus = 0;
};

} // namespace SKV
