// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateremotedeleteencryptedrootfolder.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "deletejob.h"
#include "foldermetadata.h"
#include "knownfoldercontentcheck.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace SKV {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncryptedRootFolder, "corvane.sync.propagator.remove.encrypted.rootfolder", QtInfoMsg)

namespace {
constexpr int httpNoContent = 204;
constexpr int httpNotFound = 404;
constexpr int httpPreconditionFailed = 412;
constexpr char encryptedFileNameProperty[] = "encryptedFileName";
} // namespace

PropagateRemoteDeleteEncryptedRootFolder::PropagateRemoteDeleteEncryptedRootFolder(SkarvelPropagator *propagator, SyncFileItemPtr item,
                                                                                   QObject *parent)
    : AbstractPropagateRemoteDeleteEncrypted(propagator, std::move(item), parent)
{
}

PropagateRemoteDeleteEncryptedRootFolder::~PropagateRemoteDeleteEncryptedRootFolder() = default;

void PropagateRemoteDeleteEncryptedRootFolder::start()
{
    const bool listed = _propagator->_journal->listFilesInPath(_item->_file.toUtf8(), [this](const SyncJournalFileRecord &record) {
        // A child without a mangled name gets no DELETE of its own: the folder's final DELETE
        // removes it, and a DELETE of an empty name would address the remote root.
        if (!record._e2eMangledName.isEmpty())
            _nestedItems[QString::fromUtf8(record._e2eMangledName)] = record;
    });
    if (!listed || _nestedItems.isEmpty()) {
        decryptAndRemoteDelete();
        return;
    }
    startLsColJob(_item->_file);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode)
{
    _metadata = std::make_unique<FolderMetadata>(_propagator->account(), requiredVersionOf(_item->_file),
                                                 json.toJson(QJsonDocument::Compact), statusCode);
    if (!_metadata->isMetadataSetup()) {
        metadataUnusable(true);
        return;
    }
    // Under the lock nobody else changes the metadata: an entry this device does not know is
    // another device's file, which stays.
    QSet<QString> known;
    for (auto it = _nestedItems.cbegin(); it != _nestedItems.cend(); ++it)
        known.insert(it.key().section(QLatin1Char('/'), -1));
    const auto files = _metadata->files();
    if (std::any_of(files.begin(), files.end(), [&known](const EncryptedFile &file) { return !known.contains(file.encryptedName); })) {
        refuseChangedOnServer();
        return;
    }
    // A sub-folder changes without this lock: each child goes only as discovery saw it, and
    // the metadata names what stays. An entry left naming nothing hides nothing; a blob no
    // entry names would be lost.
    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder) << "It's a root encrypted folder. Let's remove nested items first.";
    const auto nested = _nestedItems;
    for (auto it = nested.cbegin(); it != nested.cend(); ++it) {
        // Discovery may have listed a child anew: its record then lags behind.
        const QByteArray seen = _propagator->_etagsBelowRemovals.value(QString::fromUtf8(it.value()._path));
        deleteNestedRemoteItem(it.key(), seen.isEmpty() ? it.value()._etag : seen);
    }
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItem(const QString &mangledName, const QByteArray &ifMatch)
{
    qCInfo(lcPropagateRemoteDeleteEncryptedRootFolder) << "Deleting nested encrypted remote item" << mangledName;
    auto job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(mangledName), this);
    job->setFolderToken(_folderToken);
    job->setIfMatch(ifMatch);
    job->setProperty(encryptedFileNameProperty, mangledName);
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished);
    job->start();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished()
{
    auto job = qobject_cast<DeleteJob *>(sender());
    if (!job || !job->reply())
        return;
    QNetworkReply *reply = job->reply();
    const QString name = job->property(encryptedFileNameProperty).toString();
    const SyncJournalFileRecord record = _nestedItems.take(name);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    const bool gone = (error == QNetworkReply::NoError || error == QNetworkReply::ContentNotFoundError)
        && (status == httpNoContent || status == httpNotFound);
    if (gone && record.isValid()) {
        // Only a child the server no longer holds loses its record.
        removeJournalRecord(record._path, record.isDirectory());
        _deletedNames.insert(name.section(QLatin1Char('/'), -1));
    } else if (status == httpPreconditionFailed) {
        // Changed since discovery (a sub-folder by another device): it stays, with its record.
        qCInfo(lcPropagateRemoteDeleteEncryptedRootFolder) << name << "changed on the server since discovery, keeping it";
        _nestedChangedElsewhere = true;
    } else if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        storeFirstError(error);
        storeFirstErrorString(job->errorString());
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Delete nested item finished with error" << error << ".";
    } else if (!gone) {
        storeFirstErrorString(wrongCodeText(status, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        if (_item->_httpErrorCode == 0)
            _item->_httpErrorCode = quint16(status);
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Delete nested item finished with error" << status << ".";
    }

    if (_nestedItems.isEmpty())
        dropDeletedFromMetadata();
}

void PropagateRemoteDeleteEncryptedRootFolder::dropDeletedFromMetadata()
{
    if (_deletedNames.isEmpty()) {
        nestedItemsDone();
        return;
    }
    const auto files = _metadata->files();
    for (const EncryptedFile &file : files) {
        if (_deletedNames.contains(file.encryptedName))
            _metadata->removeEncryptedFile(file);
    }
    const QByteArray document = _metadata->encryptedMetadata();
    if (document.isEmpty()) {
        metadataUnusable(false);
        return;
    }
    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder) << "Metadata updated, sending to the server.";
    auto job = new UpdateMetadataApiJob(_propagator->account(), _folderId, document, _folderToken);
    connect(job, &UpdateMetadataApiJob::success, this, &PropagateRemoteDeleteEncryptedRootFolder::nestedItemsDone);
    connect(job, &UpdateMetadataApiJob::error, this,
            [this](const QByteArray &, int status) { requestFailed(PropagateUploadEncrypted::FolderRequest::MetadataStore, status); });
    job->start();
}

void PropagateRemoteDeleteEncryptedRootFolder::nestedItemsDone()
{
    if (_nestedChangedElsewhere) {
        refuseChangedOnServer();
        return;
    }
    if (_networkError != QNetworkReply::NoError || _item->_httpErrorCode != 0) {
        qCCritical(lcPropagateRemoteDeleteEncryptedRootFolder) << "Delete of nested items finished with error"
                                                               << (_networkError != QNetworkReply::NoError ? int(_networkError) : int(_item->_httpErrorCode))
                                                               << ". Failing the entire sequence.";
        taskFailed();
        return;
    }
    unlockFolder();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFolderUnLockedSuccessfully(const QByteArray &folderId)
{
    AbstractPropagateRemoteDeleteEncrypted::slotFolderUnLockedSuccessfully(folderId);
    // After a failure the folder stays encrypted and in place: the next run tries again.
    if (_isTaskFailed) {
        Q_EMIT finished(false);
        return;
    }
    decryptAndRemoteDelete();
}

void PropagateRemoteDeleteEncryptedRootFolder::decryptAndRemoteDelete()
{
    // The flag goes only from a folder that holds nothing new: one left in place unencrypted
    // would show another device's files by their encrypted names. The children this run
    // deleted changed the folder's ETag; the listing gives the one to delete it by.
    auto check = new KnownFolderContentCheck(_propagator->account(), _propagator->_journal, _propagator->fullRemotePath(_item->_file),
                                             _item->_file, this);
    connect(check, &KnownFolderContentCheck::onlyKnownContent, this, &PropagateRemoteDeleteEncryptedRootFolder::clearFlagAndDelete);
    connect(check, &KnownFolderContentCheck::otherContent, this, &PropagateRemoteDeleteEncryptedRootFolder::refuseChangedOnServer);
    check->start();
}

void PropagateRemoteDeleteEncryptedRootFolder::clearFlagAndDelete(const QByteArray &folderEtag)
{
    auto job = new SetEncryptionFlagApiJob(_propagator->account(), _item->_fileId, SetEncryptionFlagApiJob::Clear, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, [this, folderEtag] { deleteRemoteItem(_item->_file, folderEtag); });
    connect(job, &SetEncryptionFlagApiJob::error, this, [this](const QByteArray &, int httpReturnCode) {
        _item->_httpErrorCode = quint16(httpReturnCode);
        storeFirstErrorString(tr("The folder's encryption could not be removed (%1).").arg(httpReturnCode));
        taskFailed();
    });
    job->start();
}

} // namespace SKV
