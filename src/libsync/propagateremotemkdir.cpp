// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateremotemkdir.h"

#include "account.h"
#include "asserts.h"
#include "deletejob.h"
#include "encryptfolderjob.h"
#include "filesystembase.h"
#include "lscoljob.h"
#include "mkcoljob.h"
#include "propagateuploadencrypted.h"
#include "propfindjob.h"
#include "protocolconstants.h"
#include "remotepermissions.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace SKV {

// Brings a new local folder to the server through a chain of requests, each started from the
// handler of the one before: an optional DELETE, the MKCOL, a PROPFIND and, for encrypted folders,
// an encryption job, after which the journal record is written. Below an encrypted ancestor a
// helper first prepares the parent and supplies the encrypted name and the lock token, and the
// chain waits for it again after the MKCOL. _job keeps the latest DELETE, MKCOL, listing or
// PROPFIND so that abort() can reach its reply, and the propagator's _activeJobList holds this job
// while a request is under way.
Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "corvane.sync.propagator.remotemkdir", QtInfoMsg)

namespace {
constexpr int httpNotFound = 404;
constexpr int httpMethodNotAllowed = 405;

// "a/b/c" gives "a/b"; a name without a slash gives an empty string, which stands for the synced
// folder itself.
QString parentPath(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// Builds the "namespace:name" form in which properties are requested. The result map in
// slotPropfindResult() is read by the bare name.
QByteArray skProperty(const char *name)
{
    return QByteArray(Protocol::skNamespace) + ':' + name;
}
} // namespace

PropagateRemoteMkdir::PropagateRemoteMkdir(SkarvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteMkdir::start()
{
    if (propagator()->_abortRequested)
        return;
    qCDebug(lcPropagateRemoteMkdir) << _item->_file;

    if (!_deleteExisting) {
        slotMkdir();
        return;
    }
    // A DELETE of an empty path would hit the whole synced folder on the server.
    if (_item->_file.isEmpty()) {
        done(SyncFileItem::NormalError, tr("Refusing to delete the root of the synced folder on the server"),
             ErrorCategory::GenericError);
        return;
    }

    auto *job = new DeleteJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), this);
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteMkdir::slotDeleteJobFinished);
    // Pairs with the removeOne() that opens slotDeleteJobFinished(). Each later request keeps the
    // same pairing, so an added handler has to do so too.
    propagator()->_activeJobList.append(this);
    job->start();
}

void PropagateRemoteMkdir::slotDeleteJobFinished(QNetworkReply *reply)
{
    propagator()->_activeJobList.removeOne(this);
    // A file left in the way would make the folder creation fail or be mistaken for the folder.
    const QNetworkReply::NetworkError error = reply->error();
    // ContentNotFoundError counts as success: the path is free either way.
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        _item->_httpErrorCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        // _job is a QPointer and may have become null, in which case the reply supplies the text.
        failWithReply(reply, _job ? _job->errorString() : reply->errorString());
        return;
    }
    slotMkdir();
}

// Callers set _item->_httpErrorCode first, because the status is classified from that code
// together with the reply's error.
void PropagateRemoteMkdir::failWithReply(QNetworkReply *reply, const QString &errorString)
{
    const SyncFileItem::Status status =
        classifyError(reply->error(), _item->_httpErrorCode);
    done(status, errorString, errorCategoryFromNetworkError(reply->error()));
}

void PropagateRemoteMkdir::slotMkdir()
{
    // An item counts as renamed only when both names are set and differ: "old" to "new" moves the
    // local folder, while "new" to "new" or an empty name skips the move.
    const bool renamed = !_item->_originalFile.isEmpty() && !_item->_renameTarget.isEmpty()
        && _item->_originalFile != _item->_renameTarget;
    if (renamed) {
        // The rename reaches the server as a new folder; the local side moves first.
        const QString from = propagator()->fullLocalPath(propagator()->adjustRenamedPath(_item->_originalFile));
        const QString to = propagator()->fullLocalPath(_item->_renameTarget);
        QString renameError;
        // A failed move ends the job before the MKCOL, so the server gets no folder under a name
        // the local side does not have.
        if (!FileSystem::rename(from, to, &renameError)) {
            done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
        Q_EMIT propagator()->touchedFile(from);
        Q_EMIT propagator()->touchedFile(to);
    }

    SyncJournalFileRecord parentRecord;
    // For a top-level folder the path looked up is empty. The record matters only in the encrypted
    // branch below, but a failed lookup ends the job in either case.
    if (!propagator()->_journal->getFileRecord(parentPath(_item->_file), &parentRecord)) {
        done(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
        return;
    }

    if (!hasEncryptedAncestor()) {
        slotStartMkcolJob();
        return;
    }
    const QString parent = parentPath(_item->_file);
    // A parent without a mangled name is addressed by its plain path, like the top of an encrypted
    // tree. If "Private/docs" has the mangled name "Private/3f", the helper gets "Private/3f".
    const QString remoteParent = parentRecord._e2eMangledName.isEmpty() ? parent : QString::fromUtf8(parentRecord._e2eMangledName);
    // A parent recorded as migrated must deliver metadata of version 1.2; for other parents older
    // metadata is accepted as well.
    const bool migrated = parentRecord._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    _uploadEncryptedHelper = new PropagateUploadEncrypted(propagator(), remoteParent, _item,
                                                          migrated ? FolderMetadata::RequireV1_2 : FolderMetadata::AllowLegacy, this);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this, &PropagateRemoteMkdir::slotStartEncryptedMkcolJob);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
        qCDebug(lcPropagateRemoteMkdir) << "Error setting up encryption.";
        // Whatever failed concerns this folder only: the run goes on with the rest.
        const QString reason = _uploadEncryptedHelper->errorString();
        // A folder that waits for a lock is reported as FileLocked, which keeps it apart from a
        // real failure.
        done(_item->_waitsForFolderLock ? SyncFileItem::FileLocked : SyncFileItem::NormalError,
             reason.isEmpty() ? tr("Failed to create the encrypted folder %1.").arg(_item->_file) : reason, ErrorCategory::GenericError);
    });
    _uploadEncryptedHelper->start();
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    if (propagator()->_abortRequested)
        return;
    qCDebug(lcPropagateRemoteMkdir) << _item->_file;

    auto *job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), this);
    _job = job;
    // Both outcomes go to the same slot, because an MKCOL that ends in an error may still mean
    // that the folder exists (405).
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    propagator()->_activeJobList.append(this);
    job->start();
}

// Runs once the helper has prepared the parent. The name it hands over replaces _item->_file as
// the MKCOL target, and the folder token goes along as a header because the parent is locked at
// this point.
void PropagateRemoteMkdir::slotStartEncryptedMkcolJob(const QString &, const QString &filename, quint64)
{
    // Asked again here, since an abort may have been requested while the helper was at work.
    if (propagator()->_abortRequested)
        return;
    qCDebug(lcPropagateRemoteMkdir) << filename;
    auto *job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(filename),
                             {{Protocol::e2eTokenHeader, _uploadEncryptedHelper->folderToken()}}, this);
    _job = job;
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    propagator()->_activeJobList.append(this);
    job->start();
}

void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    SKV_ASSERT(_job);
    if (!_job)
        return;

    QNetworkReply *reply = _job->reply();
    _item->_httpErrorCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();
    // slotPropfindResult() hands this id to the encryption job. The value is empty if the reply
    // lacks the header.
    _item->_fileId = reply->rawHeader(Protocol::fileIdHeader);
    // Only a real failure's text: done() keeps a text already on the item, so anything else
    // would hide the reason given later, or stick to a folder that was created.
    if (reply->error() != QNetworkReply::NoError && _item->_httpErrorCode != httpMethodNotAllowed)
        _item->_errorString = _job->errorString();

    // Error, reason and path are copied now: the lambda below may run later, when the reply can no
    // longer be relied on.
    const QNetworkReply::NetworkError error = reply->error();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString path = _job->path();
    if (_uploadEncryptedHelper && _uploadEncryptedHelper->isFolderLocked() && !_uploadEncryptedHelper->isUnlockRunning()) {
        // The new folder's entry is stored only when the folder exists; the parent is unlocked
        // before anything else happens.
        const bool created = error == QNetworkReply::NoError || _item->_httpErrorCode == httpMethodNotAllowed;
        // Connected before uploadFinished() is called, so the signal is caught even if it comes at
        // once.
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::completed, this,
                [this, error, reason, path](bool stored, const QString &storeError) {
                    // If the helper reports failure, its text ends the job and the MKCOL result is
                    // not evaluated further.
                    if (!stored) {
                        done(SyncFileItem::NormalError, storeError, ErrorCategory::GenericError);
                        return;
                    }
                    finalizeMkColJob(error, reason, path);
                });
        // A 405 is passed on as created, although checkExistingIsFolder() looks at what is at the
        // path only afterwards.
        _uploadEncryptedHelper->uploadFinished(created);
        return;
    }
    finalizeMkColJob(error, reason, path);
}

// The order of the checks matters. A 405 also arrives as a network error, so it has to be picked
// out first; then come the other network errors, and last the replies without an error whose code
// is not 201. A 204, for example, passes the first two checks and fails at the third.
void PropagateRemoteMkdir::finalizeMkColJob(QNetworkReply::NetworkError error, const QString &reasonPhrase,
                                            const QString &path)
{
    if (_item->_httpErrorCode == httpMethodNotAllowed) {
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << path << "already exists.";
        checkExistingIsFolder(path);
        return;
    }
    if (error != QNetworkReply::NoError) {
        const SyncFileItem::Status status =
            classifyError(error, _item->_httpErrorCode);
        // The text was put on the item in slotMkcolJobFinished(), which is why only the error code
        // is passed along.
        done(status, _item->_errorString, errorCategoryFromNetworkError(error));
        return;
    }
    if (_item->_httpErrorCode != Protocol::httpCreated) {
        done(SyncFileItem::NormalError,
             tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                 .arg(_item->_httpErrorCode)
                 .arg(reasonPhrase),
             ErrorCategory::GenericError);
        return;
    }
    readFolderProperties(path);
}

void PropagateRemoteMkdir::checkExistingIsFolder(const QString &path)
{
    auto *job = new LsColJob(propagator()->account(), path, this);
    // Depth 0 limits the answer to the path itself, so a non-empty folder list means that the path
    // is a folder. A deeper listing would mix in its children.
    job->setDepth("0");
    job->setProperties({ "resourcetype" });
    _job = job;
    // The flag is shared by two lambdas that run after this function has returned, so it cannot be
    // a local variable captured by reference.
    auto isFolder = QSharedPointer<bool>::create(false);
    connect(job, &LsColJob::directoryListingSubfolders, this,
            [isFolder](const QStringList &folders) { *isFolder = !folders.isEmpty(); });
    connect(job, &LsColJob::finishedWithoutError, this, [this, isFolder, path] {
        propagator()->_activeJobList.removeOne(this);
        if (!*isFolder) {
            done(SyncFileItem::NormalError,
                 tr("Folder %1 cannot be created because a file of that name exists on the server").arg(_item->_file),
                 ErrorCategory::GenericError);
            return;
        }
        readFolderProperties(path);
    });
    connect(job, &LsColJob::finishedWithError, this, [this, job](QNetworkReply *reply) {
        propagator()->_activeJobList.removeOne(this);
        _item->_httpErrorCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        // The job can fail although the network reply carries no error, when the answer itself is
        // unusable. Classifying by the reply would then find nothing to report, so this case gets
        // its own text.
        if (reply->error() == QNetworkReply::NoError) {
            done(SyncFileItem::NormalError, tr("The server's answer about folder %1 could not be read").arg(_item->_file),
                 ErrorCategory::GenericError);
            return;
        }
        failWithReply(reply, job->errorString());
    });
    propagator()->_activeJobList.append(this);
    job->start();
}

// Reached after a 201 as well as for a folder that already existed, so both take their permissions
// and share state from the server.
void PropagateRemoteMkdir::readFolderProperties(const QString &path)
{
    auto *job = new PropfindJob(propagator()->account(), path, this);
    job->setProperties({ skProperty("share-types"), skProperty("permissions") });
    _job = job;
    connect(job, &PropfindJob::result, this, &PropagateRemoteMkdir::slotPropfindResult);
    connect(job, &PropfindJob::finishedWithError, this, &PropagateRemoteMkdir::slotPropfindFailed);
    propagator()->_activeJobList.append(this);
    job->start();
}

void PropagateRemoteMkdir::slotPropfindResult(const QVariantMap &properties)
{
    propagator()->_activeJobList.removeOne(this);
    _item->_remotePerm = RemotePermissions::fromServerString(properties.value(QStringLiteral("permissions")).toString());
    // Any share type in the answer means that the folder is shared by this user; the list is not
    // looked at more closely.
    _item->_sharedByMe = !properties.value(QStringLiteral("share-types")).toString().isEmpty();
    _item->_isShared = _item->_remotePerm.hasPermission(RemotePermissions::IsShared) || _item->_sharedByMe;
    _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    // Encryption is needed in two cases: the helper was used, so the folder lies in an encrypted
    // tree, or the item itself is marked as encrypted. Any other folder is finished here.
    if (!_uploadEncryptedHelper && !_item->isEncrypted()) {
        success();
        return;
    }
    propagator()->_activeJobList.append(this);
    auto job = new EncryptFolderJob(propagator()->account(), propagator()->_journal, _item->_file, _item->_fileId, this);
    connect(job, &EncryptFolderJob::finished, this, [this, job](int status) { slotEncryptFolderFinished(status, job->errorString()); });
    job->start();
}

void PropagateRemoteMkdir::slotEncryptFolderFinished(int status, const QString &errorString)
{
    propagator()->_activeJobList.removeOne(this);
    // On failure success() is not reached, so this job writes no record through it, although the
    // folder already exists on the server.
    if (status != EncryptFolderJob::Success) {
        done(SyncFileItem::NormalError, errorString, ErrorCategory::GenericError);
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << "Success making the new folder encrypted";
    // Set before success(), which copies the item into the record it writes.
    _item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2;
    success();
}

void PropagateRemoteMkdir::slotPropfindFailed(QNetworkReply *reply)
{
    // The reply may be null; the failure is then categorised as an unknown network error.
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    propagator()->_activeJobList.removeOne(this);
    done(SyncFileItem::NormalError, QString(), errorCategoryFromNetworkError(error));
}

void PropagateRemoteMkdir::success()
{
    // A folder's ETag is stored only once its whole content went through; the folder job does that.
    SyncFileItem record = *_item;
    // Cleared on the copy only; the item keeps its own ETag.
    record._etag.clear();
    const auto result = propagator()->updateMetadata(record);
    // No result means that the record could not be written, and this ends with FatalError, unlike
    // the errors of single requests handled above.
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()),
             ErrorCategory::GenericError);
        return;
    }
    // The call can succeed and still report the local folder as locked, so the value is checked
    // apart from the error.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_file),
             ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

void PropagateRemoteMkdir::abort(PropagatorJob::AbortType abortType)
{
    // Aborting a reply reports it at once, and the caller must learn of the abort first.
    if (abortType == Asynchronous)
        Q_EMIT abortFinished();
    // Both checks are needed: _job is null before the first request and after its object is
    // deleted, and a job may have no reply. Aborting can run the finish handlers from within this
    // call, so nothing that depends on the job's state should follow it.
    if (_job && _job->reply())
        _job->reply()->abort();
}

} // namespace SKV
