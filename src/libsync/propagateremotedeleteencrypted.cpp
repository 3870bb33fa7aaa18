// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateremotedeleteencrypted.h"

#include "clientsideencryptionjobs.h"
#include "metadatajournalcheck.h"
#include "skarvelpropagator.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace SKV {

// Removes one item of an encrypted folder in asynchronous steps: start() lists the parent folder,
// the metadata reply is compared with the sync item, the item is deleted, and then the shortened
// metadata is stored. _metadataWithoutItem carries the new document from the metadata step to the
// step after the deletion; while it is empty there is nothing to store. The success of the whole
// task is reported only from the unlock handler.
Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncrypted, "corvane.sync.propagator.remove.encrypted", QtInfoMsg)

void PropagateRemoteDeleteEncrypted::start()
{
    const QString encryptedName = _item->_encryptedFileName;
    // For "a1/b2" this lists "a1". Without a slash lastIndexOf() gives -1, and left(-1) would
    // return the whole name, so qMax turns it into 0 and the path becomes empty.
    startLsColJob(encryptedName.left(qMax(0, encryptedName.lastIndexOf(QLatin1Char('/')))));
}

void PropagateRemoteDeleteEncrypted::slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode)
{
    const QString parentPath = _item->_file.left(qMax(0, _item->_file.lastIndexOf(QLatin1Char('/'))));
    FolderMetadata metadata(_propagator->account(), requiredVersionOf(parentPath), json.toJson(QJsonDocument::Compact), statusCode);
    if (!metadata.isMetadataSetup()) {
        metadataUnusable(true);
        return;
    }
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata Received, preparing it for removal of the file";
    const QString fileName = QFileInfo(_propagator->fullLocalPath(_item->_file)).fileName();
    const auto files = metadata.files();
    // Metadata entries hold bare names, so only the part after the last slash is compared: "a1/b2"
    // gives "b2".
    const QString blob = _item->_encryptedFileName.section(QLatin1Char('/'), -1);
    // The deletion goes on only when both lookups agree: either both find the pair of fileName and
    // blob, or both find nothing.
    const auto entry = std::find_if(files.begin(), files.end(), [&](const EncryptedFile &file) { return file.filename == fileName; });
    const auto naming = std::find_if(files.begin(), files.end(), [&](const EncryptedFile &file) { return file.encryptedName == blob; });
    // Under the lock nobody else changes the metadata: an entry that names another blob is an
    // edit made since discovery, a blob named otherwise was renamed; either stays.
    if ((entry != files.end() && entry->encryptedName != blob) || (naming != files.end() && naming->filename != fileName)) {
        refuseChangedOnServer();
        return;
    }
    // With no entry to take out, _metadataWithoutItem stays empty and remoteItemDeleted() sends no
    // metadata.
    if (entry == files.end()) {
        deleteRemoteItem(_item->_encryptedFileName, _item->_etag);
        return;
    }
    // Checked before anything is deleted or written, so a document that lacks known files leaves
    // the server as it was.
    const QStringList missing = MetadataJournalCheck::missingFiles(_propagator->_journal, _propagator->localPath(), parentPath, metadata, _listedNames, _item->_file);
    if (!missing.isEmpty()) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "The metadata of" << parentPath << "lacks" << missing.size() << "known files, not writing it";
        storeFirstErrorString(MetadataJournalCheck::mismatchText(parentPath, missing));
        taskFailed();
        return;
    }
    metadata.removeEncryptedFile(*entry);
    // Built before the DELETE goes out: if no document can be produced, the item is still on the
    // server.
    _metadataWithoutItem = metadata.encryptedMetadata();
    if (_metadataWithoutItem.isEmpty()) {
        metadataUnusable(false);
        return;
    }
    // The item goes first, and only as discovery saw it: a folder changes below without this
    // lock. An entry left naming nothing hides nothing; a blob no entry names would be lost.
    deleteRemoteItem(_item->_encryptedFileName, _item->_etag);
}

void PropagateRemoteDeleteEncrypted::remoteItemDeleted()
{
    if (_metadataWithoutItem.isEmpty()) {
        AbstractPropagateRemoteDeleteEncrypted::remoteItemDeleted();
        return;
    }
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Item deleted, sending the metadata without it.";
    auto job = new UpdateMetadataApiJob(_propagator->account(), _folderId, _metadataWithoutItem, _folderToken);
    // The base class learns of the deletion only once the new document is stored.
    connect(job, &UpdateMetadataApiJob::success, this, [this] { AbstractPropagateRemoteDeleteEncrypted::remoteItemDeleted(); });
    connect(job, &UpdateMetadataApiJob::error, this,
            [this](const QByteArray &, int status) { requestFailed(PropagateUploadEncrypted::FolderRequest::MetadataStore, status); });
    job->start();
}

void PropagateRemoteDeleteEncrypted::slotFolderUnLockedSuccessfully(const QByteArray &folderId)
{
    AbstractPropagateRemoteDeleteEncrypted::slotFolderUnLockedSuccessfully(folderId);
    // The unlock also follows a failed task, so the result comes from _isTaskFailed and not from
    // the unlock having worked.
    Q_EMIT finished(!_isTaskFailed);
}

} // namespace SKV
