// SPDX-License-Identifier: GPL-2.0-or-later
#include "encryptionsetupcompletion.h"

#include "account.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "foldermetadata.h"
#include "storedlocktoken.h"
#include "syncjournaldb.h"
#include "unfinishedencryptionsetups.h"

#include <QLoggingCategory>
#include <QTimer>

namespace SKV {

// Runs a chain of requests in which each answer starts the next step: obtain the lock, store an
// empty metadata document, release the lock, report. Once the lock is held, the paths shown lead
// through unlock(), which also emits the result. _token, _stored and _failedStatus carry the
// outcome from step to step, so an object serves one run.
Q_LOGGING_CATEGORY(lcSetupCompletion, "corvane.sync.encryptionsetupcompletion", QtInfoMsg)

namespace {
constexpr int httpConflict = 409;
} // namespace

EncryptionSetupCompletion::EncryptionSetupCompletion(const AccountPtr &account, SyncJournalDb *journal, const QByteArray &fileId,
                                                     QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _fileId(fileId)
{
}

void EncryptionSetupCompletion::start()
{
    qCInfo(lcSetupCompletion) << "Finishing the set-up of the encrypted folder" << _fileId;
    if (takeOwnLock()) {
        // Deferred to the event loop so that start() returns first, as it does when the lock has
        // to be requested. With this as context the call is dropped if the object is destroyed
        // before.
        QTimer::singleShot(0, this, [this] { locked(_token); });
        return;
    }
    auto job = new LockEncryptFolderApiJob(_account, _fileId, _journal, _account->e2e()->_publicKey, this);
    connect(job, &LockEncryptFolderApiJob::success, this, [this](const QByteArray &, const QByteArray &token) { locked(token); });
    connect(job, &LockEncryptFolderApiJob::error, this, [this](const QByteArray &, int status, const QString &) {
        qCInfo(lcSetupCompletion) << "The lock of" << _fileId << "was not granted:" << status;
        // No lock was obtained, so there is nothing to release and the chain ends here.
        Q_EMIT finished(false, status);
    });
    job->start();
}

bool EncryptionSetupCompletion::takeOwnLock()
{
    // A lock this device took for the set-up and could not release is still its own: no refusal.
    if (!_journal)
        return false;
    const QByteArray id = UnfinishedEncryptionSetups::canonicalId(_fileId);
    const auto held = _journal->e2EeLockedFolders();
    for (const auto &folder : held) {
        QByteArray token;
        // Ids are compared in canonical form on both sides. A token that cannot be read is of no
        // use for unlocking, so the search goes on, and start() requests a lock if nothing is
        // found.
        if (UnfinishedEncryptionSetups::canonicalId(folder.first) != id
            || StoredLockToken::read(_account, folder.second, &token) != StoredLockToken::State::Readable)
            continue;
        qCInfo(lcSetupCompletion) << "Using the lock this device still holds on" << _fileId;
        _fileId = folder.first;
        _token = token;
        return true;
    }
    return false;
}

void EncryptionSetupCompletion::locked(const QByteArray &token)
{
    _token = token;
    const FolderMetadata emptyMetadata(_account);
    const QByteArray encrypted = emptyMetadata.encryptedMetadata();
    if (encrypted.isEmpty()) {
        qCWarning(lcSetupCompletion) << "Could not generate the metadata of" << _fileId;
        // The lock is already held and must be given back; with _stored still false and no status
        // set, the job reports finished(false, 0).
        unlock();
        return;
    }
    auto job = new StoreMetaDataApiJob(_account, _fileId, encrypted, this);
    connect(job, &StoreMetaDataApiJob::success, this, [this] {
        _stored = true;
        unlock();
    });
    connect(job, &StoreMetaDataApiJob::error, this, [this](const QByteArray &, int status) {
        // Already there: an earlier store whose answer got lost.
        _stored = status == httpConflict;
        // A 409 thus ends as finished(true, 0), while a 500 ends as finished(false, 500).
        _failedStatus = _stored ? 0 : status;
        qCInfo(lcSetupCompletion) << "Storing the metadata of" << _fileId << "answered" << status;
        unlock();
    });
    job->start();
}

void EncryptionSetupCompletion::unlock()
{
    auto job = new UnlockEncryptFolderApiJob(_account, _fileId, _token, _journal, this);
    connect(job, &UnlockEncryptFolderApiJob::done, this, [this] {
        // The folder stays noted as unfinished unless its metadata is stored, so that the set-up
        // can be attempted again.
        if (_stored)
            UnfinishedEncryptionSetups::noteFinished(_journal, _fileId);
        Q_EMIT finished(_stored, _failedStatus);
    });
    job->start();
}

} // namespace SKV
