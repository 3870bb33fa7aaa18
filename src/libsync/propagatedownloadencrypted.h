// SPDX-License-Identifier: GPL-2.0-or-later
// The encrypted side of one download from an end-to-end encrypted folder: finds the item's
// entry in the folder's metadata before the transfer, and afterwards decrypts the downloaded
// file into a hidden temporary file beside it. The download job owns it.
#pragma once

#include "encryptedfile.h"
#include "foldermetadata.h"
#include "syncfileitem.h"

#include <QFile>
#include <QObject>

class QJsonDocument;

namespace SKV {

class SkarvelPropagator;

Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownloadEncrypted)

class PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateDownloadEncrypted(SkarvelPropagator *propagator, const QString &localParentPath, SyncFileItemPtr item,
                               FolderMetadata::RequiredMetadataVersion requiredVersion, QObject *parent = nullptr);

    void start();
    // On success tmpFile names the decrypted file and the encrypted download is gone.
    bool decryptFile(QFile &tmpFile);
    QString errorString() const { return _errorString; }

Q_SIGNALS:
    void fileMetadataFound();
    void failed();

public Q_SLOTS:
    void checkFolderId(const QStringList &list);
    void checkFolderEncryptedMetadata(const QJsonDocument &json);
    void folderIdError();
    void folderEncryptedMetadataError(const QByteArray &fileId, int httpReturnCode);

private:
    // The download's last bytes are its tag; it must be the one the metadata names.
    bool tagMatches(QFile &download);

    SkarvelPropagator *_propagator;
    QString _localParentPath;
    SyncFileItemPtr _item;
    FolderMetadata::RequiredMetadataVersion _requiredVersion;
    EncryptedFile _encryptedInfo;
    QString _errorString;
};

} // namespace SKV
