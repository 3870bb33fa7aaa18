// SPDX-License-Identifier: GPL-2.0-or-later
// Takes the entries that others dropped into an encrypted folder into its regular metadata, and
// writes back metadata that was read in an older form: lists the folder for its id, locks it,
// reads, changes and uploads the metadata, and unlocks. The folder's directory job owns it.
#pragma once

#include "foldermetadata.h"
#include "propagatorjob.h"

#include <QJsonDocument>

#include <memory>

class QNetworkReply;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcUpdateFileDropMetadataJob)

class UpdateFileDropMetadataJob : public PropagatorJob
{
    Q_OBJECT

public:
    UpdateFileDropMetadataJob(SkarvelPropagator *propagator, const QString &path);
    ~UpdateFileDropMetadataJob() override;

    JobParallelism parallelism() const override { return WaitForFinished; }

public Q_SLOTS:
    bool scheduleSelfOrChild() override;

Q_SIGNALS:
    void folderUnlocked(const QByteArray &folderId, int httpStatus);
    void fileDropMetadataParsedAndAdjusted(const SKV::FolderMetadata *metadata);

private Q_SLOTS:
    void start();
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotFolderEncryptedIdError(QNetworkReply *reply);
    void slotTryLock(const QByteArray &fileId);
    void slotFolderLockedSuccessfully(const QByteArray &fileId, const QByteArray &token);
    void slotFolderLockedError(const QByteArray &fileId, int httpErrorCode);
    void slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode);
    void slotFolderEncryptedMetadataError(const QByteArray &fileId, int httpReturnCode);
    void slotUpdateMetadataSuccess(const QByteArray &fileId);
    void slotUpdateMetadataError(const QByteArray &fileId, int httpReturnCode);
    void unlockFolder();

private:
    void finish(SyncFileItem::Status status);
    // The folder's own record decides whether an older document may still be read.
    FolderMetadata::RequiredMetadataVersion requiredMetadataVersion() const;

    QString _path;
    bool _isUnlockRunning = false;
    bool _isFolderLocked = false;
    bool _metadataNotStored = false; // the changed metadata could not be written or uploaded
    QByteArray _folderToken;
    QByteArray _folderId;
    std::unique_ptr<FolderMetadata> _metadata;
};

} // namespace SKV
