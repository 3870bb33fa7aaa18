// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateremotedelete.h"

#include "account.h"
#include "asserts.h"
#include "deletejob.h"
#include "knownfoldercontentcheck.h"
#include "propagateremotedeleteencrypted.h"
#include "propagateremotedeleteencryptedrootfolder.h"
#include "requestetagjob.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace SKV {

// Deletes one item on the server and drops its journal records once the server has confirmed that
// it is gone. Encrypted items are handed to a child job; others get a DELETE bound to the ETag
// seen by discovery. If the server refuses that ETag, checkRefusedItem() finds out whether the
// item is gone, is a folder whose content is worth checking, or has to be kept. A folder that
// passes the check gets one more DELETE with its newer ETag. While a request sent from here is
// pending, the job stands on the propagator's _activeJobList, and the handler of the answer takes
// it off.
Q_LOGGING_CATEGORY(lcPropagateRemoteDelete, "corvane.sync.propagator.remotedelete", QtInfoMsg)

namespace {
constexpr int httpNoContent = 204;
constexpr int httpNotFound = 404;
constexpr int httpPreconditionFailed = 412;
}

// Worked out at each use instead of being stored, since the propagator's renames may grow between
// the request and its answer. After a move of "a" to "b", the original path "a/x" gives "b/x".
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

    // An encrypted name selects the job for a single encrypted item; an encrypted item without
    // such a name is taken as the root folder. Neither goes through createDeleteJob(), so the ETag
    // condition and the 412 handling below do not apply to them.
    if (!_item->_encryptedFileName.isEmpty() || _item->isEncrypted()) {
        if (_item->_encryptedFileName.isEmpty())
            _encryptedDeleteJob = new PropagateRemoteDeleteEncryptedRootFolder(propagator(), _item, this);
        else
            _encryptedDeleteJob = new PropagateRemoteDeleteEncrypted(propagator(), _item, this);
        // Connected before start(), so that a job which finishes at once is still heard.
        connect(_encryptedDeleteJob, &AbstractPropagateRemoteDeleteEncrypted::finished, this,
                &PropagateRemoteDelete::slotEncryptedDeleteFinished);
        _encryptedDeleteJob->start();
        return;
    }

    // Only the version discovery saw goes: another device's upload since then is kept.
    createDeleteJob(_item->_file, _item->_etag);
}

void PropagateRemoteDelete::createDeleteJob(const QString &fileName, const QByteArray &ifMatch)
{
    // An empty path would delete the whole synced folder on the server.
    const bool isRoot = fileName.isEmpty() || fileName.count(QLatin1Char('/')) == fileName.size();
    // Paths made of slashes alone count as the root as well: "//" has two slashes in two
    // characters, while "a/b" has one in three.
    if (isRoot) {
        qCWarning(lcPropagateRemoteDelete) << "Refusing to delete the remote root of the folder";
        done(SyncFileItem::NormalError, tr("Refusing to delete the root of the synced folder on the server"),
             ErrorCategory::GenericError);
        return;
    }

    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_file << "remote" << fileName;
    _job = new DeleteJob(propagator()->account(), propagator()->fullRemotePath(fileName), this);
    // The server carries out the DELETE only while the item still has this ETag, and otherwise
    // answers 412.
    _job->setIfMatch(ifMatch);
    connect(_job.data(), &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    if (_item->isDirectory())
        _job->setServerMayTakeLong();
    propagator()->_activeJobList.append(this);
    _job->start();
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    // Done ahead of every return below, so that no outcome leaves the finished job on the list.
    propagator()->_activeJobList.removeOne(this);
    SKV_ASSERT(_job);
    if (!_job)
        return;

    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError error = reply->error();
    // Stays 0 when no HTTP answer arrived, since a missing attribute converts to 0. It is stored
    // before the branches because they and classifyError() depend on it.
    _item->_httpErrorCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();

    // Has to be tested before the general error check: Qt reports a 412 as a network error too,
    // and the item would end there without a look at the server.
    if (_item->_httpErrorCode == httpPreconditionFailed) {
        checkRefusedItem();
        return;
    }
    // Qt reports a 404 as ContentNotFoundError. It is let through, because an item that is already
    // gone is what the delete was meant to achieve.
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        const SyncFileItem::Status status =
            classifyError(error, _item->_httpErrorCode);
        done(status, _job->errorString(), errorCategoryFromNetworkError(error));
        return;
    }

    // A reply without a network error is not yet proof of a delete. A 200, for example, passes the
    // check above but stops here, and the journal record is kept.
    if (_item->_httpErrorCode != httpNoContent && _item->_httpErrorCode != httpNotFound) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        done(SyncFileItem::NormalError,
             tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                 .arg(_item->_httpErrorCode)
                 .arg(reason),
             ErrorCategory::GenericError);
        return;
    }

    forgetDeletedItem();
}

// Call this only after the server has answered 204 or 404; without its record the item is no
// longer known to the journal.
void PropagateRemoteDelete::forgetDeletedItem()
{
    if (!propagator()->_journal->deleteFileRecord(journalPath(), _item->isDirectory())) {
        qCWarning(lcPropagateRemoteDelete) << "could not delete file from local DB" << journalPath();
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(journalPath()),
             ErrorCategory::GenericError);
        return;
    }

    propagator()->_journal->commit(QStringLiteral("Remote Remove"), true);
    done(SyncFileItem::Success);
}

void PropagateRemoteDelete::checkRefusedItem()
{
    // A refused If-Match also answers for an item that is gone: only a definite 404 says so.
    auto job = new RequestEtagJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), this);
    // Any failure other than 404, such as a timeout, leaves the item's state unknown and therefore
    // counts as changed. A folder that still has an ETag goes on to the content check, but only
    // the first time.
    connect(job, &RequestEtagJob::finishedWithResult, this, [this](const HttpResult<QByteArray> &etag) {
        propagator()->_activeJobList.removeOne(this);
        if (!etag && etag.error().code == httpNotFound)
            forgetDeletedItem();
        else if (etag && _item->isDirectory() && !_contentChecked)
            checkFolderContent();
        else
            keepChangedOnServer();
    });
    propagator()->_activeJobList.append(this);
    job->start();
}

// Runs at most once for each job, which keeps a folder that goes on changing from looping. DELETE,
// 412, content check, DELETE and a second 412 end in keepChangedOnServer(), because
// _contentChecked is then set.
void PropagateRemoteDelete::checkFolderContent()
{
    // A move out of the folder earlier in this run changed its ETag too.
    _contentChecked = true;
    auto check = new KnownFolderContentCheck(propagator()->account(), propagator()->_journal, propagator()->fullRemotePath(_item->_file),
                                             journalPath(), this);
    connect(check, &KnownFolderContentCheck::onlyKnownContent, this, [this](const QByteArray &folderEtag) {
        propagator()->_activeJobList.removeOne(this);
        // Uses the ETag reported by the check instead of the one from discovery, so a change made
        // after the check is refused again.
        createDeleteJob(_item->_file, folderEtag);
    });
    connect(check, &KnownFolderContentCheck::otherContent, this, [this] {
        propagator()->_activeJobList.removeOne(this);
        keepChangedOnServer();
    });
    propagator()->_activeJobList.append(this);
    check->start();
}

void PropagateRemoteDelete::keepChangedOnServer()
{
    // The record stays: the next run sees the server's change and brings it back.
    qCInfo(lcPropagateRemoteDelete) << _item->_file << "changed on the server since discovery, not deleting it";
    // The two lines belong together: the first marks the path to be looked up on the server again,
    // the second asks for the run that does so.
    propagator()->_journal->schedulePathForRemoteDiscovery(journalPath());
    propagator()->_anotherSyncNeeded = true;
    done(SyncFileItem::SoftError, changedOnServerText(), ErrorCategory::GenericError);
}

QString PropagateRemoteDelete::changedOnServerText()
{
    return tr("Not deleted on the server: it changed there since this sync started; the next sync brings the change here.");
}

void PropagateRemoteDelete::slotEncryptedDeleteFinished(bool success)
{
    // The journal is not touched here on success, unlike in forgetDeletedItem().
    if (success) {
        done(SyncFileItem::Success);
        return;
    }
    // A network error outranks the folder lock. FileLocked or NormalError remains only when there
    // was no such error or it was a plain 404.
    SyncFileItem::Status status = _item->_waitsForFolderLock ? SyncFileItem::FileLocked : SyncFileItem::NormalError;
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
    // _job is null until a DELETE has been created and again once that object is destroyed, and it
    // may not have a reply yet, so both are checked.
    if (_job && _job->reply())
        _job->reply()->abort();
}

} // namespace SKV
