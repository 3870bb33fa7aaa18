// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateremotemkdir.h"

#include "account.h"
#include "asserts.h"
#include "deletejob.h"
#include "filesystembase.h"
#include "lscoljob.h"
#include "mkcoljob.h"
#include "propfindjob.h"
#include "protocolconstants.h"
#include "remotepermissions.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "corvane.sync.propagator.remotemkdir", QtInfoMsg)

namespace {
constexpr int httpNotFound = 404;
constexpr int httpMethodNotAllowed = 405;

QString parentPath(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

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
    propagator()->_activeJobList.append(this);
    job->start();
}

void PropagateRemoteMkdir::slotDeleteJobFinished(QNetworkReply *reply)
{
    propagator()->_activeJobList.removeOne(this);
    // A file left in the way would make the folder creation fail or be mistaken for the folder.
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        _item->_httpErrorCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        failWithReply(reply, _job ? _job->errorString() : reply->errorString());
        return;
    }
    slotMkdir();
}

void PropagateRemoteMkdir::failWithReply(QNetworkReply *reply, const QString &errorString)
{
    const SyncFileItem::Status status =
        classifyError(reply->error(), _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
    done(status, errorString, errorCategoryFromNetworkError(reply->error()));
}

void PropagateRemoteMkdir::slotMkdir()
{
    const bool renamed = !_item->_originalFile.isEmpty() && !_item->_renameTarget.isEmpty()
        && _item->_originalFile != _item->_renameTarget;
    if (renamed) {
        // The rename reaches the server as a new folder; the local side moves first.
        const QString from = propagator()->fullLocalPath(propagator()->adjustRenamedPath(_item->_originalFile));
        const QString to = propagator()->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(from, to, &renameError)) {
            done(SyncFileItem::NormalError, renameError, ErrorCategory::GenericError);
            return;
        }
        Q_EMIT propagator()->touchedFile(from);
        Q_EMIT propagator()->touchedFile(to);
    }

    SyncJournalFileRecord parentRecord;
    if (!propagator()->_journal->getFileRecord(parentPath(_item->_file), &parentRecord)) {
        done(SyncFileItem::NormalError, QString(), ErrorCategory::GenericError);
        return;
    }

    if (hasEncryptedAncestor()) {
        // Needs the parent's metadata updated under its lock; a plain MKCOL would put a
        // clear-text name into an encrypted folder.
        done(SyncFileItem::NormalError, tr("Creating folders inside encrypted folders is not supported yet"),
             ErrorCategory::GenericError);
        return;
    }
    slotStartMkcolJob();
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    if (propagator()->_abortRequested)
        return;
    qCDebug(lcPropagateRemoteMkdir) << _item->_file;

    auto *job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), this);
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
    _item->_fileId = reply->rawHeader(Protocol::fileIdHeader);
    // Only a real failure's text: done() keeps a text already on the item, so anything else
    // would hide the reason given later, or stick to a folder that was created.
    if (reply->error() != QNetworkReply::NoError && _item->_httpErrorCode != httpMethodNotAllowed)
        _item->_errorString = _job->errorString();

    finalizeMkColJob(reply->error(), reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
                     _job->path());
}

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
            classifyError(error, _item->_httpErrorCode, &propagator()->_anotherSyncNeeded);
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
    job->setDepth("0");
    job->setProperties({ "resourcetype" });
    _job = job;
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
    _item->_sharedByMe = !properties.value(QStringLiteral("share-types")).toString().isEmpty();
    _item->_isShared = _item->_remotePerm.hasPermission(RemotePermissions::IsShared) || _item->_sharedByMe;
    _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    success();
}

void PropagateRemoteMkdir::slotPropfindFailed(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    propagator()->_activeJobList.removeOne(this);
    done(SyncFileItem::NormalError, QString(), errorCategoryFromNetworkError(error));
}

void PropagateRemoteMkdir::success()
{
    // A folder's ETag is stored only once its whole content went through; the folder job does that.
    SyncFileItem record = *_item;
    record._etag.clear();
    const auto result = propagator()->updateMetadata(record);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()),
             ErrorCategory::GenericError);
        return;
    }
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
    if (_job && _job->reply())
        _job->reply()->abort();
}

} // namespace SKV
