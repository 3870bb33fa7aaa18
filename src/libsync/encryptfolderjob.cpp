// SPDX-License-Identifier: GPL-2.0-or-later
#include "encryptfolderjob.h"

#include "account.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "unfinishedencryptionsetups.h"

#include <QLoggingCategory>

namespace SKV {

// Turns a folder into an encrypted one in four server steps, each started by the success of the
// one before: set the flag, lock, store empty metadata, unlock. A note of the unfinished set-up is
// made before the first step and cleared when the metadata is stored or the flag is refused, so a
// failure in between leaves it in place. After the lock is taken, success and failure both leave
// through unlockFolder(), and finished reports the result.
Q_LOGGING_CATEGORY(lcEncryptFolderJob, "corvane.sync.propagator.encryptfolder", QtInfoMsg)

namespace {
constexpr int httpLocked = 423;
} // namespace

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path, const QByteArray &fileId,
                                   QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _path(path)
    , _fileId(fileId)
{
}

void EncryptFolderJob::start()
{
    // Should the set-up be cut after the flag, this device is the one to finish it.
    UnfinishedEncryptionSetups::noteBegun(_journal, _fileId);
    auto job = new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::Set, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, &EncryptFolderJob::slotEncryptionFlagSuccess);
    connect(job, &SetEncryptionFlagApiJob::error, this, &EncryptFolderJob::slotEncryptionFlagError);
    job->start();
}

// Failures here are only logged: the flag is already set on the server, so the set-up goes on
// without a journal entry. The journal must not be null.
void EncryptFolderJob::recordAsEncrypted(const QByteArray &folderId)
{
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(_path, &record))
        qCWarning(lcEncryptFolderJob) << "could not get file from local DB" << _path;
    // A folder the journal does not know ends here; no record is made up for it.
    if (!record.isValid()) {
        qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << folderId;
        return;
    }
    // EncryptedBlobCleanup reads this status from the folder's record and then requires metadata
    // in the V1_2 form.
    record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    const auto written = _journal->setFileRecord(record);
    if (!written)
        qCWarning(lcEncryptFolderJob) << "Error when setting the file record to the database" << record._path << written.error();
}

void EncryptFolderJob::slotEncryptionFlagSuccess(const QByteArray &folderId)
{
    // Recorded before the lock is requested, so that the journal agrees with the server's flag
    // even if a later step fails.
    recordAsEncrypted(folderId);
    auto lockJob = new LockEncryptFolderApiJob(_account, folderId, _journal, _account->e2e()->_publicKey, this);
    connect(lockJob, &LockEncryptFolderApiJob::success, this, &EncryptFolderJob::slotLockForEncryptionSuccess);
    connect(lockJob, &LockEncryptFolderApiJob::error, this, &EncryptFolderJob::slotLockForEncryptionError);
    lockJob->start();
}

void EncryptFolderJob::slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage)
{
    qDebug() << "Error on the encryption flag of" << folderId << "HTTP code:" << httpReturnCode;
    // Code 0 means that no HTTP answer arrived, so the server may have set the flag all the same
    // and the note stays. An answer such as 403 is a refusal and clears it.
    if (httpReturnCode != 0)
        UnfinishedEncryptionSetups::noteFinished(_journal, _fileId); // refused: there is nothing to finish
    _errorString = errorMessage;
    Q_EMIT finished(Error);
}

void EncryptFolderJob::slotLockForEncryptionSuccess(const QByteArray &folderId, const QByteArray &token)
{
    // Kept because unlockFolder() needs it on every way out from here.
    _folderToken = token;
    // Built from the account alone, so it lists no files; it is the folder's first metadata.
    const FolderMetadata emptyMetadata(_account);
    const QByteArray encryptedMetadata = emptyMetadata.encryptedMetadata();
    // The lock is held by now, so this error must go through unlockFolder(); emitting finished
    // directly would leave the folder locked.
    if (encryptedMetadata.isEmpty()) {
        _errorString = flaggedButNotReadyText(tr("its metadata could not be generated, which can be an issue with the OpenSSL libraries"));
        unlockFolder(true);
        return;
    }
    auto storeJob = new StoreMetaDataApiJob(_account, folderId, encryptedMetadata, this);
    connect(storeJob, &StoreMetaDataApiJob::success, this, &EncryptFolderJob::slotUploadMetadataSuccess);
    connect(storeJob, &StoreMetaDataApiJob::error, this, &EncryptFolderJob::slotUpdateMetadataError);
    storeJob->start();
}

// Nothing was locked, so finished is emitted at once. The note of the unfinished set-up stays,
// since the flag is set but the metadata is not stored. A 423 is reported as another client's
// lock, any other code with its number.
void EncryptFolderJob::slotLockForEncryptionError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage)
{
    qCInfo(lcEncryptFolderJob) << "Locking error for" << folderId << "HTTP code:" << httpReturnCode;
    Q_UNUSED(errorMessage)
    _errorString = flaggedButNotReadyText(httpReturnCode == httpLocked ? tr("another client holds its lock")
                                                                       : tr("the folder could not be locked (HTTP %1)").arg(httpReturnCode));
    Q_EMIT finished(Error);
}

void EncryptFolderJob::slotUploadMetadataSuccess(const QByteArray &)
{
    // Cleared before the unlock, because the set-up is complete once the metadata is stored,
    // whatever becomes of the lock.
    UnfinishedEncryptionSetups::noteFinished(_journal, _fileId);
    unlockFolder(false);
}

void EncryptFolderJob::slotUpdateMetadataError(const QByteArray &folderId, int httpReturnCode)
{
    // A flagged folder whose first metadata is missing is not ready for use: the caller learns it.
    qCInfo(lcEncryptFolderJob) << "Storing the metadata failed for" << folderId << "HTTP code:" << httpReturnCode;
    _errorString = flaggedButNotReadyText(tr("its metadata could not be stored"));
    // The note is not cleared here, so the set-up still counts as unfinished. The caller gets the
    // error after the unlock job has ended.
    unlockFolder(true);
}

QString EncryptFolderJob::flaggedButNotReadyText(const QString &reason) const
{
    // Both values go into one arg() call, which replaces the markers in a single pass: a folder
    // named "%2" is shown as it is and not replaced by the reason.
    return tr("The folder \"%1\" is marked as encrypted on the server, but its set-up did not finish: %2.").arg(_path, reason);
}

void EncryptFolderJob::unlockFolder(bool failed)
{
    // Fixes the result before the unlock job starts, since both of its slots read it. The unlock's
    // own outcome does not change what finished reports.
    _failed = failed;
    auto unlockJob = new UnlockEncryptFolderApiJob(_account, _fileId, _folderToken, _journal, this);
    connect(unlockJob, &UnlockEncryptFolderApiJob::success, this, &EncryptFolderJob::slotUnlockFolderSuccess);
    connect(unlockJob, &UnlockEncryptFolderApiJob::error, this, &EncryptFolderJob::slotUnlockFolderError);
    unlockJob->start();
}

void EncryptFolderJob::slotUnlockFolderSuccess(const QByteArray &folderId)
{
    qCInfo(lcEncryptFolderJob) << "Unlocking success for" << folderId;
    // A successful unlock still ends in Error when the metadata could not be generated or stored;
    // _errorString was set before unlockFolder(true) was called.
    Q_EMIT finished(_failed ? Error : Success);
}

void EncryptFolderJob::slotUnlockFolderError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage)
{
    qCInfo(lcEncryptFolderJob) << "Unlocking error for" << folderId << "HTTP code:" << httpReturnCode << errorMessage;
    // With its metadata stored the folder is ready; a lock still held is released with the token
    // the journal keeps, at the next run.
    Q_EMIT finished(_failed ? Error : Success);
}

} // namespace SKV
