// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateremotedelete.h"

#include "account.h"
#include "asserts.h"
#include "deletejob.h"
#include "propagateremotedeleteencrypted.h"
#include "propagateremotedeleteencryptedrootfolder.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcPropagateRemoteDelete, "corvane.sync.propagator.remotedelete", QtInfoMsg)

namespace {
constexpr int httpNoContent = 204;
constexpr int httpNotFound = 404;
}

QString PropagateRemoteDelete::journalPath() const
{
    // Below a folder moved earlier in the run the record moved along.
    return _item->_originalFile.isEmpty() ? _item->_file : propagator()->adjustRenamedPath(_item->_originalFile);
}

void PropagateRemoteDelete::start()
{
    qCInfo(lcPropagateRemoteDelete) << "Start propagate remote delete job for" << _item->_file;
    if (propagator()->_abortRequested)
        return;

    if (!_item->_encryptedFileName.isEmpty() || _item->isEncrypted()) {
        if (_item->_encryptedFileName.isEmpty())
            _encryptedDeleteJob = new PropagateRemoteDeleteEncryptedRootFolder(propagator(), _item, this);
        else
            _encryptedDeleteJob = new PropagateRemoteDeleteEncrypted(propagator(), _item, this);
        connect(_encryptedDeleteJob, &AbstractPropagateRemoteDeleteEncrypted::finished, this,
                &PropagateRemoteDelete::slotEncryptedDeleteFinished);
        _encryptedDeleteJob->start();
        return;
    }

    createDeleteJob(_item->_file);
}

void PropagateRemoteDelete::createDeleteJob(const QString &fileName)
{
    // An empty path would delete the whole synced folder on the server.
    const bool isRoot = fileName.isEmpty() || fileName.count(QLatin1Char('/')) == fileName.size();
    if (isRoot) {
        qCWarning(lcPropagateRemoteDelete) << "Refusing to delete the remote root of the folder";
        done(SyncFileItem::NormalError, tr("Refusing to delete the root of the synced folder on the server"),
             ErrorCategory::GenericError);
        return;
    }

    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_file << "remote" << fileName;
    _job = new DeleteJob(propagator()->account(), propagator()->fullRemotePath(fileName), this);
    connect(_job.data(), &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    if (_item->isDirectory())
        _job->setServerMayTakeLong();
    propagator()->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    SKV_ASSERT(_job);
    if (!_job)
        return;

    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError error = reply->error();
    _item->_httpErrorCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();

    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        const SyncFileItem::Status status =
            classifyError(error, _item->_httpErrorCode);
        done(status, _job->errorString(), errorCategoryFromNetworkError(error));
        return;
    }

    if (_item->_httpErrorCode != httpNoContent && _item->_httpErrorCode != httpNotFound) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        done(SyncFileItem::NormalError,
             tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                 .arg(_item->_httpErrorCode)
                 .arg(reason),
             ErrorCategory::GenericError);
        return;
    }

    if (!propagator()->_journal->deleteFileRecord(journalPath(), _item->isDirectory())) {
        qCWarning(lcPropagateRemoteDelete) << "could not delete file from local DB" << journalPath();
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(journalPath()),
             ErrorCategory::GenericError);
        return;
    }

    propagator()->_journal->commit(QStringLiteral("Remote Remove"), true);
    done(SyncFileItem::Success);
}

void PropagateRemoteDelete::slotEncryptedDeleteFinished(bool success)
{
    if (success) {
        done(SyncFileItem::Success);
        return;
    }
    SyncFileItem::Status status = SyncFileItem::NormalError;
    const QNetworkReply::NetworkError error = _encryptedDeleteJob->networkError();
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError)
        status = classifyError(error, _item->_httpErrorCode);
    done(status, _encryptedDeleteJob->errorString(), ErrorCategory::GenericError);
}

void PropagateRemoteDelete::abort(PropagatorJob::AbortType abortType)
{
    // Aborting a reply reports it at once, and the caller must learn of the abort first.
    if (abortType == Asynchronous)
        Q_EMIT abortFinished();
    if (_job && _job->reply())
        _job->reply()->abort();
}

} // namespace SKV
