// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateremotedeleteencrypted.h"

#include "clientsideencryptionjobs.h"
#include "metadatajournalcheck.h"
#include "skarvelpropagator.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace SKV {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncrypted, "corvane.sync.propagator.remove.encrypted", QtInfoMsg)

void PropagateRemoteDeleteEncrypted::start()
{
    const QString encryptedName = _item->_encryptedFileName;
    startLsColJob(encryptedName.left(qMax(0, encryptedName.lastIndexOf(QLatin1Char('/')))));
}

void PropagateRemoteDeleteEncrypted::slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode)
{
    const QString parentPath = _item->_file.left(qMax(0, _item->_file.lastIndexOf(QLatin1Char('/'))));
    FolderMetadata metadata(_propagator->account(), requiredVersionOf(parentPath), json.toJson(QJsonDocument::Compact), statusCode);
    if (!metadata.isMetadataSetup()) {
        taskFailed();
        return;
    }
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata Received, preparing it for removal of the file";
    const QString fileName = QFileInfo(_propagator->fullLocalPath(_item->_file)).fileName();
    const auto files = metadata.files();
    const auto entry = std::find_if(files.begin(), files.end(), [&](const EncryptedFile &file) { return file.filename == fileName; });
    if (entry == files.end()) {
        deleteRemoteItem(_item->_encryptedFileName);
        return;
    }
    const QStringList missing = MetadataJournalCheck::missingFiles(_propagator->_journal, _propagator->localPath(), parentPath, metadata, _listedNames, _item->_file);
    if (!missing.isEmpty()) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "The metadata of" << parentPath << "lacks" << missing.size() << "known files, not writing it";
        storeFirstErrorString(MetadataJournalCheck::mismatchText(parentPath, missing));
        taskFailed();
        return;
    }
    metadata.removeEncryptedFile(*entry);
    const QByteArray document = metadata.encryptedMetadata();
    if (document.isEmpty()) {
        taskFailed();
        return;
    }
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata updated, sending to the server.";
    auto job = new UpdateMetadataApiJob(_propagator->account(), _folderId, document, _folderToken);
    connect(job, &UpdateMetadataApiJob::success, this, [this] { deleteRemoteItem(_item->_encryptedFileName); });
    connect(job, &UpdateMetadataApiJob::error, this,
            [this](const QByteArray &, int status) { requestFailed(PropagateUploadEncrypted::FolderRequest::MetadataStore, status); });
    job->start();
}

void PropagateRemoteDeleteEncrypted::slotFolderUnLockedSuccessfully(const QByteArray &folderId)
{
    AbstractPropagateRemoteDeleteEncrypted::slotFolderUnLockedSuccessfully(folderId);
    Q_EMIT finished(!_isTaskFailed);
}

} // namespace SKV
