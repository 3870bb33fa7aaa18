// SPDX-License-Identifier: GPL-2.0-or-later
#include "abstractpropagateremotedeleteencrypted.h"

#include "account.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "deletejob.h"
#include "lscoljob.h"
#include "metadatajournalcheck.h"
#include "propagateremotedelete.h"
#include "propagateuploadencrypted.h"
#include "requestetagjob.h"
#include "protocolconstants.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QJsonDocument>

namespace SKV {

// Takes a deletion inside an encrypted folder through its chain of network requests: the listing
// yields the folder's file id, the id yields a lock and its token, and the token then goes with
// the DELETE and the unlock. The steps hand over by job signals, so progress lives in _folderId,
// _folderToken and _isFolderLocked between them. A subclass supplies start() and the handling of
// the metadata. Failures run into taskFailed(), which gives a held lock back before the task ends.
Q_LOGGING_CATEGORY(lcAbstractPropagateRemoteDeleteEncrypted, "corvane.sync.propagator.remove.encrypted", QtInfoMsg)

namespace {
// Statuses with a branch of their own: 204 and 404 both count as deleted, 412 leads to a second
// look at the item, 423 marks the item as waiting for the folder's lock.
constexpr int httpNoContent = 204;
constexpr int httpNotFound = 404;
constexpr int httpPreconditionFailed = 412;
constexpr int httpLocked = 423;
} // namespace

AbstractPropagateRemoteDeleteEncrypted::AbstractPropagateRemoteDeleteEncrypted(SkarvelPropagator *propagator, SyncFileItemPtr item,
                                                                               QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(std::move(item))
{
}

// Keeps the cause rather than its consequences: once a value other than NoError is stored, later
// calls change nothing.
void AbstractPropagateRemoteDeleteEncrypted::storeFirstError(QNetworkReply::NetworkError error)
{
    if (_networkError == QNetworkReply::NoError)
        _networkError = error;
}

// An empty text counts as not set, so storing one leaves the place open for the next error.
void AbstractPropagateRemoteDeleteEncrypted::storeFirstErrorString(const QString &errorString)
{
    if (_errorString.isEmpty())
        _errorString = errorString;
}

// True for a path made of slashes and nothing else: "" gives 0 == 0 and "//" gives 2 == 2, while
// "a/" gives 1 against 2 and passes as an ordinary path.
bool AbstractPropagateRemoteDeleteEncrypted::addressesRemoteRoot(const QString &filename)
{
    return filename.count(QLatin1Char('/')) == filename.size();
}

QString AbstractPropagateRemoteDeleteEncrypted::wrongCodeText(int status, const QString &reason)
{
    return tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".").arg(status).arg(reason);
}

// A folder without a journal record is treated like one that is not migrated. The lookup has to
// come first in the condition, because it fills the record whose status is then compared.
FolderMetadata::RequiredMetadataVersion AbstractPropagateRemoteDeleteEncrypted::requiredVersionOf(const QString &folderPath) const
{
    SyncJournalFileRecord record;
    const bool migrated = _propagator->_journal->getFileRecord(folderPath, &record)
        && record._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    return migrated ? FolderMetadata::RequireV1_2 : FolderMetadata::AllowLegacy;
}

// A failed delete is logged and the commit still runs. When remoteItemDeleted() calls this, the
// item is already gone from the server, so there is nothing to take back.
void AbstractPropagateRemoteDeleteEncrypted::removeJournalRecord(const QString &path, bool recursively)
{
    if (!_propagator->_journal->deleteFileRecord(path, recursively))
        qCWarning(lcAbstractPropagateRemoteDeleteEncrypted) << "Failed to delete file record from local DB" << path;
    _propagator->_journal->commit(QStringLiteral("Remote Remove"), true);
}

// Starts the chain. The listing feeds _listedNames entry by entry, its subfolder signal carries on
// with the folder id, and its error signal ends the task.
void AbstractPropagateRemoteDeleteEncrypted::startLsColJob(const QString &path)
{
    qCDebug(lcAbstractPropagateRemoteDeleteEncrypted) << "Folder is encrypted, let's get the Id from it.";
    auto job = new LsColJob(_propagator->account(), _propagator->fullRemotePath(path), this);
    // The file id is needed because the lock and metadata requests address the folder by id;
    // slotFolderEncryptedIdReceived() reads it from the job's extraFolderInfos.
    job->setProperties({"resourcetype", QByteArray(Protocol::skNamespace) + ":fileid"});
    connect(job, &LsColJob::directoryListingIterated, this,
            [this](const QString &href, const QMap<QString, QString> &) { _listedNames.insert(MetadataJournalCheck::listedName(href)); });
    connect(job, &LsColJob::directoryListingSubfolders, this, &AbstractPropagateRemoteDeleteEncrypted::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, [this](QNetworkReply *reply) {
        // Without a reply there is no HTTP status; 0 stands for that, and requestFailed() treats
        // it apart.
        const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        requestFailed(PropagateUploadEncrypted::FolderRequest::Listing, status);
    });
    job->start();
}

// Has to be reached through the job's signal: sender() is how it finds the job that holds the ids,
// and without an LsColJob there the task fails.
void AbstractPropagateRemoteDeleteEncrypted::slotFolderEncryptedIdReceived(const QStringList &list)
{
    qCDebug(lcAbstractPropagateRemoteDeleteEncrypted) << "Received id of folder, trying to lock it so we can prepare the metadata";
    auto job = qobject_cast<LsColJob *>(sender());
    if (!job || list.isEmpty()) {
        taskFailed();
        return;
    }
    slotTryLock(job->extraFolderInfos.value(list.first()).fileId);
}

// Refusals are remembered on the propagator by folder id, so several deletions in one folder cost
// one refused request instead of one each. The remembered status and request id go through
// lockFailed() again, which gives later items the same error as the first.
void AbstractPropagateRemoteDeleteEncrypted::slotTryLock(const QByteArray &fileId)
{
    const auto refused = _propagator->_e2eLockRefusals.constFind(fileId);
    if (refused != _propagator->_e2eLockRefusals.constEnd()) {
        qCInfo(lcAbstractPropagateRemoteDeleteEncrypted) << "The lock of" << fileId << "was refused earlier in this run; not asking again";
        lockFailed(refused->httpStatus, refused->requestId);
        return;
    }
    auto job = new LockEncryptFolderApiJob(_propagator->account(), fileId, _propagator->_journal,
                                           _propagator->account()->e2e()->_publicKey, this);
    connect(job, &LockEncryptFolderApiJob::success, this, &AbstractPropagateRemoteDeleteEncrypted::slotFolderLockedSuccessfully);
    connect(job, &LockEncryptFolderApiJob::error, this, [this, job](const QByteArray &id, int httpErrorCode) {
        // Stored before lockFailed(), because that can emit finished(), and an item started from
        // there should already find the entry.
        _propagator->_e2eLockRefusals.insert(id, {httpErrorCode, job->requestId()});
        lockFailed(httpErrorCode, job->requestId());
    });
    job->start();
}

// Fills the item before taskFailed(), since finished(false) hands control to the owner, who may
// read it at once. With 423 the item is marked as waiting and the text says that the folder is
// locked elsewhere; other codes get the general text with the status.
void AbstractPropagateRemoteDeleteEncrypted::lockFailed(int httpErrorCode, const QByteArray &requestId)
{
    _item->_httpErrorCode = quint16(httpErrorCode);
    _item->_waitsForFolderLock = httpErrorCode == httpLocked;
    _item->_requestId = requestId;
    storeFirstErrorString(httpErrorCode == httpLocked
                              ? PropagateUploadEncrypted::lockedElsewhereText()
                              : PropagateUploadEncrypted::folderRequestFailedText(PropagateUploadEncrypted::FolderRequest::Lock, httpErrorCode));
    taskFailed();
}

// A status of 0 replaces a stored success, so a DELETE answered with 204 and then a request
// without an answer end as 0. A stored error such as 412 stays, as it says more than 0.
void AbstractPropagateRemoteDeleteEncrypted::requestFailed(PropagateUploadEncrypted::FolderRequest request, int httpStatus)
{
    // The failed request's status, not that of an earlier one that went (the item's DELETE).
    if (httpStatus != 0 || _item->_httpErrorCode < 400)
        _item->_httpErrorCode = quint16(httpStatus);
    storeFirstErrorString(PropagateUploadEncrypted::folderRequestFailedText(request, httpStatus));
    taskFailed();
}

// From here on the lock has to be given back on the way out. _isFolderLocked is set before the
// metadata request starts, so that a failure of that request already leads to the unlock.
void AbstractPropagateRemoteDeleteEncrypted::slotFolderLockedSuccessfully(const QByteArray &fileId, const QByteArray &token)
{
    qCDebug(lcAbstractPropagateRemoteDeleteEncrypted) << "Folder id" << fileId << "Locked Successfully for Upload, Fetching Metadata";
    _isFolderLocked = true;
    _folderToken = token;
    _folderId = fileId;
    auto job = new GetMetadataApiJob(_propagator->account(), _folderId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &AbstractPropagateRemoteDeleteEncrypted::slotFolderEncryptedMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this,
            [this](const QByteArray &, int status) { requestFailed(PropagateUploadEncrypted::FolderRequest::MetadataRead, status); });
    job->start();
}

// Expects the folder to be locked, as the DELETE carries _folderToken. A refused root path ends in
// taskFailed(), so the lock is given back in that case too.
void AbstractPropagateRemoteDeleteEncrypted::deleteRemoteItem(const QString &filename, const QByteArray &ifMatch)
{
    if (addressesRemoteRoot(filename)) {
        qCWarning(lcAbstractPropagateRemoteDeleteEncrypted) << "Refusing to delete the remote root of the folder";
        storeFirstErrorString(tr("Refusing to delete the root of the synced folder on the server"));
        taskFailed();
        return;
    }
    qCInfo(lcAbstractPropagateRemoteDeleteEncrypted) << "Deleting nested encrypted item" << filename;
    auto job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(filename), this);
    job->setFolderToken(_folderToken);
    job->setIfMatch(ifMatch);
    connect(job, &DeleteJob::finishedSignal, this, &AbstractPropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished);
    job->start();
}

// The order of the checks matters. 412 comes first, because it is a network error for Qt as well,
// and the general branch would end the task before checkRefusedItem() could ask. A 404 is let
// through both later checks, since the item being gone is the wanted state. A 200 passes the error
// check but fails the status check and gets the wrong-code text.
void AbstractPropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished()
{
    auto job = qobject_cast<DeleteJob *>(sender());
    if (!job || !job->reply()) {
        taskFailed();
        return;
    }
    QNetworkReply *reply = job->reply();
    _item->_httpErrorCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    const QNetworkReply::NetworkError error = reply->error();
    if (_item->_httpErrorCode == httpPreconditionFailed) {
        checkRefusedItem(job->path());
        return;
    }
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        storeFirstErrorString(job->errorString());
        storeFirstError(error);
        taskFailed();
        return;
    }
    if (_item->_httpErrorCode != httpNoContent && _item->_httpErrorCode != httpNotFound) {
        storeFirstErrorString(wrongCodeText(_item->_httpErrorCode, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        taskFailed();
        return;
    }
    remoteItemDeleted();
}

// The record is looked up under _originalFile if the item has one, and a directory takes the
// records below it along. The journal is settled before the unlock is sent, so a failing unlock
// does not bring the record back.
void AbstractPropagateRemoteDeleteEncrypted::remoteItemDeleted()
{
    removeJournalRecord(_item->_originalFile.isEmpty() ? _item->_file : _item->_originalFile, _item->isDirectory());
    unlockFolder();
}

// Asks for the item's ETag to tell the two meanings of a 412 apart. An ETag or a failure other
// than 404 counts as changed, so in doubt the item stays on the server.
void AbstractPropagateRemoteDeleteEncrypted::checkRefusedItem(const QString &path)
{
    // A refused If-Match also answers for an item that is gone: only a definite 404 says so.
    auto job = new RequestEtagJob(_propagator->account(), path, this);
    connect(job, &RequestEtagJob::finishedWithResult, this, [this](const HttpResult<QByteArray> &etag) {
        if (!etag && etag.error().code == httpNotFound)
            remoteItemDeleted();
        else
            refuseChangedOnServer();
    });
    job->start();
}

void AbstractPropagateRemoteDeleteEncrypted::refuseChangedOnServer()
{
    qCInfo(lcAbstractPropagateRemoteDeleteEncrypted) << _item->_file << "changed on the server since discovery, not deleting it";
    _item->_httpErrorCode = httpPreconditionFailed;
    storeFirstError(QNetworkReply::ContentConflictError);
    storeFirstErrorString(PropagateRemoteDelete::changedOnServerText());
    // The two steps belong together: this one makes discovery look at the server's version of the
    // path, and _anotherSyncNeeded asks for the run that does so.
    _propagator->_journal->schedulePathForRemoteDiscovery(_item->_file);
    _propagator->_anotherSyncNeeded = true;
    taskFailed();
}

// Without a lock the task ends as a success at once. taskFailed() calls this just while a lock is
// held, so a failure does not leave through finished(true).
void AbstractPropagateRemoteDeleteEncrypted::unlockFolder()
{
    if (!_isFolderLocked) {
        Q_EMIT finished(true);
        return;
    }
    qCDebug(lcAbstractPropagateRemoteDeleteEncrypted) << "Unlocking folder" << _folderId;
    auto job = new UnlockEncryptFolderApiJob(_propagator->account(), _folderId, _folderToken, _propagator->_journal, this);
    connect(job, &UnlockEncryptFolderApiJob::success, this, &AbstractPropagateRemoteDeleteEncrypted::slotFolderUnLockedSuccessfully);
    connect(job, &UnlockEncryptFolderApiJob::error, this, [this](const QByteArray &folderId, int httpStatus) {
        // Cleared before taskFailed(): with the flag still set, that would call unlockFolder()
        // again, and a failing unlock would repeat without end.
        _isFolderLocked = false;
        _folderToken.clear();
        _item->_httpErrorCode = quint16(httpStatus);
        _errorString = tr("\"%1 Failed to unlock encrypted folder %2\".").arg(httpStatus).arg(QString::fromUtf8(folderId));
        _item->_errorString = _errorString;
        taskFailed();
    });
    job->start();
}

// Resets the lock state and does not emit finished() itself. An override can read _isTaskFailed to
// tell the unlock after a failure from the one after a success.
void AbstractPropagateRemoteDeleteEncrypted::slotFolderUnLockedSuccessfully(const QByteArray &folderId)
{
    qCDebug(lcAbstractPropagateRemoteDeleteEncrypted) << "Folder id" << folderId << "successfully unlocked";
    _isFolderLocked = false;
    _folderToken.clear();
}

void AbstractPropagateRemoteDeleteEncrypted::metadataUnusable(bool reading)
{
    storeFirstErrorString(reading ? tr("The metadata of the encrypted folder could not be decrypted.")
                                  : tr("The metadata of the encrypted folder could not be encrypted again."));
    taskFailed();
}

// With a lock held, the end has to wait for the answer to the unlock. _isTaskFailed is therefore
// set first, to keep the failure known until then.
void AbstractPropagateRemoteDeleteEncrypted::taskFailed()
{
    qCDebug(lcAbstractPropagateRemoteDeleteEncrypted) << "Task failed for job" << sender();
    _isTaskFailed = true;
    if (_isFolderLocked) {
        unlockFolder();
        return;
    }
    Q_EMIT finished(false);
}

} // namespace SKV
