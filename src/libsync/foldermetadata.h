// SPDX-License-Identifier: GPL-2.0-or-later
// The decrypted form of one encrypted folder's metadata document: its entries (encrypted name
// to plain name, file key, IV, tag and MIME type), the file-drop section and the metadata key,
// with the reader and the writer of the document. Each instance belongs to the one job that
// fetches, changes and uploads it; the account's key holder supplies the keys.
#pragma once

#include "accountfwd.h"
#include "encryptedfile.h"

#include <QJsonObject>
#include <QVector>

namespace SKV {

class FolderMetadata
{
public:
    enum RequiredMetadataVersion {
        AllowLegacy = 0,
        RequireV1_2 = 1,
    };

    // New, empty metadata under a fresh key.
    explicit FolderMetadata(const AccountPtr &account);
    // Reads a metadata reply (the API's JSON text); empty text or status 404 give empty metadata.
    FolderMetadata(const AccountPtr &account, RequiredMetadataVersion requiredMetadataVersion, const QByteArray &metadata,
                   int statusCode = -1);

    bool isMetadataSetup() const { return _isMetadataSetup; }
    // The document under the current metadata key; empty when it cannot be written whole.
    QByteArray encryptedMetadata() const;

    QVector<EncryptedFile> files() const { return _files; }
    void addEncryptedFile(const EncryptedFile &file);
    void removeEncryptedFile(const EncryptedFile &file);
    void removeAllEncryptedFiles();

    bool isFileDropPresent() const { return !_fileDrop.isEmpty(); }
    // False when there was no file drop to start with.
    bool moveFromFileDropToFiles();
    QJsonObject fileDrop() const { return _fileDropAsRead; }

    bool encryptedMetadataNeedUpdate() const { return _encryptedMetadataNeedUpdate; }

    // A plain name that can become one local path component.
    static bool isValidFileName(const QString &name);

private:
    void setupEmptyMetadata();
    void setupExistingMetadata(const QByteArray &metadata);

    QByteArray encryptData(const QByteArray &data) const;
    QByteArray decryptData(const QByteArray &data) const;
    QByteArray unwrapKey(const QByteArray &wrapped) const;
    QByteArray encryptJsonObject(const QByteArray &obj, const QByteArray &pass) const;
    QByteArray decryptJsonObject(const QByteArray &encryptedJsonBlob, const QByteArray &pass) const;
    QByteArray decryptDataUsingKey(const QByteArray &data, const QByteArray &key, const QByteArray &authenticationTag,
                                   const QByteArray &initializationVector) const;
    QByteArray computeMetadataKeyChecksum(const QByteArray &metadataKey) const;
    bool checkMetadataKeyChecksum(const QByteArray &metadataKey, const QByteArray &metadataKeyChecksum) const;
    // The entry of a decrypted entry JSON, or one with an empty filename when it is not usable.
    static EncryptedFile entryFromJson(const QByteArray &json, const QString &encryptedName, const QJsonObject &entry);
    bool hasFileNamed(const QString &filename) const;

    QByteArray _metadataKey;
    QVector<EncryptedFile> _files;
    AccountPtr _account;
    RequiredMetadataVersion _requiredMetadataVersion = RequireV1_2;
    QJsonObject _fileDrop;
    QJsonObject _fileDropAsRead;
    bool _isMetadataSetup = false;
    bool _encryptedMetadataNeedUpdate = false;
};

} // namespace SKV
