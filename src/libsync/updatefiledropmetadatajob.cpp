// SPDX-License-Identifier: GPL-2.0-or-later
#include "updatefiledropmetadatajob.h"

#include "account.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "lscoljob.h"
#include "protocolconstants.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QNetworkReply>

namespace SKV {

// Runs a chain of network jobs for one folder, where the slot for each reply starts the next step.
// A failure before the lock is held ends the job through finish() directly; after that, the paths
// lead to unlockFolder(), which reports the result once the unlock is answered. _folderId and
// _folderToken carry the lock from step to step. _metadataNotStored carries a failed write past
// the unlock, so that a successful unlock does not hide it.
Q_LOGGING_CATEGORY(lcUpdateFileDropMetadataJob, "corvane.sync.propagator.updatefiledropmetadatajob", QtInfoMsg)

UpdateFileDropMetadataJob::UpdateFileDropMetadataJob(SkarvelPropagator *propagator, const QString &path)
    : PropagatorJob(propagator)
    , _path(path)
{
}

UpdateFileDropMetadataJob::~UpdateFileDropMetadataJob() = default;

bool UpdateFileDropMetadataJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted)
        return false; // while running there is nothing more to schedule here
    // Set before start(), so that a further call finds the job running and does not begin a second
    // chain.
    _state = Running;
    start();
    return true;
}

void UpdateFileDropMetadataJob::finish(SyncFileItem::Status status)
{
    // The state changes before the signal, so that whoever handles finished() already sees the job
    // as done.
    _state = Finished;
    Q_EMIT finished(status);
}

FolderMetadata::RequiredMetadataVersion UpdateFileDropMetadataJob::requiredMetadataVersion() const
{
    SyncJournalFileRecord record;
    // Only a record marked as migrated to 1.2 demands that version. Without a journal, a readable
    // record or that mark, an older document is accepted.
    const bool migrated = propagator()->_journal && propagator()->_journal->getFileRecord(_path, &record)
        && record._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    return migrated ? FolderMetadata::RequireV1_2 : FolderMetadata::AllowLegacy;
}

void UpdateFileDropMetadataJob::start()
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Folder is encrypted, let's get the Id from it.";
    // Below an encrypted folder the server knows this folder by its encrypted name only.
    QString serverPath = _path;
    // The plain path stays in use when there is no journal, no record or no mangled name in it.
    SyncJournalFileRecord record;
    if (propagator()->_journal && propagator()->_journal->getFileRecord(_path, &record) && !record._e2eMangledName.isEmpty())
        serverPath = QString::fromUtf8(record._e2eMangledName);
    auto job = new LsColJob(propagator()->account(), propagator()->fullRemotePath(serverPath), this);
    // The file id requested here is what the lock, metadata and unlock requests later name the
    // folder by.
    job->setProperties({"resourcetype", QByteArray(Protocol::skNamespace) + ":fileid"});
    connect(job, &LsColJob::directoryListingSubfolders, this, &UpdateFileDropMetadataJob::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, &UpdateFileDropMetadataJob::slotFolderEncryptedIdError);
    job->start();
}

void UpdateFileDropMetadataJob::slotFolderEncryptedIdReceived(const QStringList &list)
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Received id of folder, trying to lock it so we can prepare the metadata";
    // sender() gives the listing job only while its signal is being delivered, so this slot must
    // not be called directly. The job is needed because the ids are in its extraFolderInfos, not
    // in the list.
    auto job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCCritical(lcUpdateFileDropMetadataJob) << "slotFolderEncryptedIdReceived must be called by a signal";
        finish(SyncFileItem::FatalError);
        return;
    }
    if (list.isEmpty()) {
        qCCritical(lcUpdateFileDropMetadataJob) << "slotFolderEncryptedIdReceived list.isEmpty()";
        finish(SyncFileItem::FatalError);
        return;
    }
    // The first entry is taken for the folder itself; the ones after it are not used.
    slotTryLock(job->extraFolderInfos.value(list.first()).fileId);
}

void UpdateFileDropMetadataJob::slotFolderEncryptedIdError(QNetworkReply *reply)
{
    // The reply can be null, and then there is no status code to log.
    if (reply)
        qCDebug(lcUpdateFileDropMetadataJob) << "Error retrieving the Id of the encrypted folder" << _path << "with httpErrorCode"
                                             << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    else
        qCDebug(lcUpdateFileDropMetadataJob) << "Error retrieving the Id of the encrypted folder" << _path;
    finish(SyncFileItem::NormalError);
}

void UpdateFileDropMetadataJob::slotTryLock(const QByteArray &fileId)
{
    auto job = new LockEncryptFolderApiJob(propagator()->account(), fileId, propagator()->_journal,
                                           propagator()->account()->e2e()->_publicKey, this);
    connect(job, &LockEncryptFolderApiJob::success, this, &UpdateFileDropMetadataJob::slotFolderLockedSuccessfully);
    connect(job, &LockEncryptFolderApiJob::error, this,
            [this](const QByteArray &id, int httpErrorCode, const QString &) { slotFolderLockedError(id, httpErrorCode); });
    job->start();
}

void UpdateFileDropMetadataJob::slotFolderLockedSuccessfully(const QByteArray &fileId, const QByteArray &token)
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Folder" << fileId << "Locked Successfully for Upload, Fetching Metadata";
    // Both are kept because the upload and the unlock must present the same id and token.
    _folderToken = token;
    _folderId = fileId;
    // From here on an early end must go through unlockFolder(); calling finish() alone would leave
    // the folder locked on the server.
    _isFolderLocked = true;
    auto job = new GetMetadataApiJob(propagator()->account(), _folderId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &UpdateFileDropMetadataJob::slotFolderEncryptedMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &UpdateFileDropMetadataJob::slotFolderEncryptedMetadataError);
    job->start();
}

void UpdateFileDropMetadataJob::slotFolderLockedError(const QByteArray &fileId, int httpErrorCode)
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Folder" << fileId << "with path" << _path << "Coundn't be locked. httpErrorCode"
                                         << httpErrorCode;
    finish(SyncFileItem::NormalError);
}

void UpdateFileDropMetadataJob::slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Metadata Received, Preparing it for the new file.";
    // Held in a member because the signal below hands out a bare pointer to it, which is valid
    // only while this job lives and the member is not replaced.
    _metadata = std::make_unique<FolderMetadata>(propagator()->account(), requiredMetadataVersion(), json.toJson(QJsonDocument::Compact),
                                                 statusCode);
    // Metadata that could not be set up is not written back. _metadataNotStored stays false here,
    // so the job reports success once the folder is unlocked.
    if (!_metadata->isMetadataSetup()) {
        unlockFolder();
        return;
    }
    // The move comes first because it changes the metadata; the second question is asked only when
    // nothing was moved. An upload follows if either holds, so metadata in an older form is
    // rewritten even with no dropped entries.
    if (!_metadata->moveFromFileDropToFiles() && !_metadata->encryptedMetadataNeedUpdate()) {
        unlockFolder();
        return;
    }
    // Built after the move, so that the document includes the entries just taken in.
    const QByteArray document = _metadata->encryptedMetadata();
    if (document.isEmpty()) {
        // Nothing that could not be written whole goes to the server.
        _metadataNotStored = true;
        unlockFolder();
        return;
    }
    // Sent before the upload is answered: receivers get the adjusted metadata even if the server
    // then refuses it.
    Q_EMIT fileDropMetadataParsedAndAdjusted(_metadata.get());
    auto job = new UpdateMetadataApiJob(propagator()->account(), _folderId, document, _folderToken);
    connect(job, &UpdateMetadataApiJob::success, this, &UpdateFileDropMetadataJob::slotUpdateMetadataSuccess);
    connect(job, &UpdateMetadataApiJob::error, this, &UpdateFileDropMetadataJob::slotUpdateMetadataError);
    job->start();
}

void UpdateFileDropMetadataJob::slotFolderEncryptedMetadataError(const QByteArray &, int httpReturnCode)
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Error Getting the encrypted metadata. Pretend we got empty metadata.";
    // Outside the reply envelope this reads as fresh metadata on 404 and as unusable otherwise;
    // either way nothing is uploaded.
    const FolderMetadata emptyMetadata(propagator()->account());
    // Going through the normal reply slot keeps the unlock on one path, and the status code passed
    // along lets FolderMetadata tell the cases apart.
    slotFolderEncryptedMetadataReceived(QJsonDocument::fromJson(emptyMetadata.encryptedMetadata()), httpReturnCode);
}

void UpdateFileDropMetadataJob::slotUpdateMetadataSuccess(const QByteArray &)
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Uploading of the metadata success, Encrypting the file";
    qCDebug(lcUpdateFileDropMetadataJob) << "Finalizing the upload part, now the actuall uploader will take over";
    // Storing metadata leaves the folder's ETag as it was, while its parent's ETag is stored in
    // this run: without this the next run would never list the folder again to fetch the new items.
    propagator()->_journal->schedulePathForRemoteDiscovery(_path);
    unlockFolder();
}

void UpdateFileDropMetadataJob::slotUpdateMetadataError(const QByteArray &fileId, int httpReturnCode)
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Update metadata error for folder" << fileId << "with error" << httpReturnCode;
    qCDebug(lcUpdateFileDropMetadataJob) << "Unlocking the folder.";
    _metadataNotStored = true;
    unlockFolder();
}

void UpdateFileDropMetadataJob::unlockFolder()
{
    if (!_isFolderLocked) {
        finish(SyncFileItem::Success);
        return;
    }
    // The second caller gets no result of its own; the reply to the unlock already on its way
    // finishes the job.
    if (_isUnlockRunning) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Double-call to unlockFolder.";
        return;
    }
    _isUnlockRunning = true;
    qCDebug(lcUpdateFileDropMetadataJob) << "Calling Unlock";
    auto job = new UnlockEncryptFolderApiJob(propagator()->account(), _folderId, _folderToken, propagator()->_journal, this);
    connect(job, &UnlockEncryptFolderApiJob::success, this, [this](const QByteArray &folderId) {
        qCDebug(lcUpdateFileDropMetadataJob) << "Successfully Unlocked";
        // The members are emptied before the signal, which therefore carries the id from the reply
        // and not _folderId.
        _folderToken.clear();
        _folderId.clear();
        _isFolderLocked = false;
        Q_EMIT folderUnlocked(folderId, 200);
        _isUnlockRunning = false;
        // If the upload failed and the unlock worked, the lock is gone but the item still ends as
        // NormalError.
        finish(_metadataNotStored ? SyncFileItem::NormalError : SyncFileItem::Success);
    });
    connect(job, &UnlockEncryptFolderApiJob::error, this, [this](const QByteArray &folderId, int httpReturnCode, const QString &) {
        // The lock's id, token and flag stay set, since the server did not confirm the release.
        // Receivers get the HTTP code in place of 200, and the job ends as an error even when the
        // metadata was stored.
        qCDebug(lcUpdateFileDropMetadataJob) << "Unlock Error";
        Q_EMIT folderUnlocked(folderId, httpReturnCode);
        _isUnlockRunning = false;
        finish(SyncFileItem::NormalError);
    });
    job->start();
}

} // namespace SKV
