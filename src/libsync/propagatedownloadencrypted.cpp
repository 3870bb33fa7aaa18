// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagatedownloadencrypted.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "lscoljob.h"
#include "propagatedownloadfile.h"
#include "protocolconstants.h"
#include "skarvelpropagator.h"

#include <QJsonDocument>

#include <openssl/crypto.h>

namespace SKV {

// Links a downloaded file to its entry in the encrypted folder's metadata and turns the encrypted
// bytes into plaintext. start() lists the item's remote parent folder, checkFolderId() uses the
// folder id from that listing to request the metadata, and checkFolderEncryptedMetadata() stores
// the matching entry in _encryptedInfo. The outcome is reported through fileMetadataFound() or
// failed(). decryptFile() depends on that stored entry, so it may run only after
// fileMetadataFound().
Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "corvane.sync.propagator.download.encrypted", QtInfoMsg)

PropagateDownloadEncrypted::PropagateDownloadEncrypted(SkarvelPropagator *propagator, const QString &localParentPath, SyncFileItemPtr item,
                                                       FolderMetadata::RequiredMetadataVersion requiredVersion, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _localParentPath(localParentPath)
    , _item(std::move(item))
    , _requiredVersion(requiredVersion)
{
}

void PropagateDownloadEncrypted::start()
{
    QString root = _propagator->remotePath();
    // The root is joined straight to the item's path, so it has to end in a slash unless it is
    // empty; only a leading one is taken off here.
    if (root.startsWith(QLatin1Char('/')))
        root.remove(0, 1);
    const QString remoteFileName = _item->_encryptedFileName.isEmpty() ? _item->_file : _item->_encryptedFileName;
    const QString remotePath = root + remoteFileName;
    const int slash = remotePath.lastIndexOf(QLatin1Char('/'));
    const QString remoteParentPath = slash < 0 ? remotePath : remotePath.left(slash);

    auto job = new LsColJob(_propagator->account(), remoteParentPath, this);
    // The file id is what checkFolderId() reads from the listing to address the metadata request;
    // without this property it would have nothing to ask with.
    job->setProperties({"resourcetype", QByteArray(Protocol::skNamespace) + ":fileid"});
    connect(job, &LsColJob::directoryListingSubfolders, this, &PropagateDownloadEncrypted::checkFolderId);
    connect(job, &LsColJob::finishedWithError, this, &PropagateDownloadEncrypted::folderIdError);
    job->start();
}

void PropagateDownloadEncrypted::checkFolderId(const QStringList &list)
{
    // sender() is set only while a signal is being delivered, so a direct call of this slot ends
    // in the failure path, just as an empty listing does.
    auto job = qobject_cast<LsColJob *>(sender());
    if (!job || list.isEmpty()) {
        folderIdError();
        return;
    }
    const QString folderPath = list.first();
    qCDebug(lcPropagateDownloadEncrypted) << "Received id of folder" << folderPath;
    auto metadataJob = new GetMetadataApiJob(_propagator->account(), job->extraFolderInfos.value(folderPath).fileId);
    connect(metadataJob, &GetMetadataApiJob::jsonReceived, this, &PropagateDownloadEncrypted::checkFolderEncryptedMetadata);
    connect(metadataJob, &GetMetadataApiJob::error, this, &PropagateDownloadEncrypted::folderEncryptedMetadataError);
    metadataJob->start();
}

void PropagateDownloadEncrypted::folderIdError()
{
    qCDebug(lcPropagateDownloadEncrypted) << "Failed to get encrypted metadata of folder";
    Q_EMIT failed();
}

void PropagateDownloadEncrypted::folderEncryptedMetadataError(const QByteArray &, int)
{
    qCCritical(lcPropagateDownloadEncrypted) << "Failed to find encrypted metadata information of remote file" << _item->_file;
    Q_EMIT failed();
}

void PropagateDownloadEncrypted::checkFolderEncryptedMetadata(const QJsonDocument &json)
{
    qCDebug(lcPropagateDownloadEncrypted) << "Metadata Received reading" << _item->_instruction << _item->_file << _item->_encryptedFileName;
    const FolderMetadata metadata(_propagator->account(), _requiredVersion, json.toJson(QJsonDocument::Compact), -1);
    if (metadata.isMetadataSetup()) {
        // Entries are compared by their last path part: for the encrypted path "a1/b2" the name
        // looked up is "b2".
        const QString encryptedName = _item->_encryptedFileName.section(QLatin1Char('/'), -1);
        const auto files = metadata.files();
        for (const EncryptedFile &file : files) {
            if (file.encryptedName == encryptedName) {
                // Stored before the signal goes out, because tagMatches() and decryptFile() later
                // take the tag, key and initialization vector from here.
                _encryptedInfo = file;
                qCDebug(lcPropagateDownloadEncrypted) << "Found matching encrypted metadata for file, starting download";
                Q_EMIT fileMetadataFound();
                return;
            }
        }
    }
    Q_EMIT failed();
    qCCritical(lcPropagateDownloadEncrypted) << "Failed to find encrypted metadata information of remote file" << _item->_file;
}

// Compares the end of the download with the tag from the metadata before anything is decrypted. A
// metadata tag of the wrong length, a file that cannot be opened or one shorter than the tag
// counts as a mismatch.
bool PropagateDownloadEncrypted::tagMatches(QFile &download)
{
    const QByteArray &expected = _encryptedInfo.authenticationTag;
    if (expected.size() != EncryptionHelper::tagSize || !download.open(QIODevice::ReadOnly) || download.size() < expected.size())
        return false;
    download.seek(download.size() - expected.size());
    const QByteArray tag = download.read(expected.size());
    download.close();
    return tag.size() == expected.size() && CRYPTO_memcmp(tag.constData(), expected.constData(), size_t(expected.size())) == 0;
}

// On a tag mismatch or failed decryption, tmpFile still names the encrypted download, and the
// caller removes it. On success the same object is pointed at the plaintext.
bool PropagateDownloadEncrypted::decryptFile(QFile &tmpFile)
{
    // For "a/b.txt" the plaintext goes to a name such as "a/.b.txt_dec.~1f", in the same folder as
    // the target.
    const QString decryptedName = createDownloadTmpFileName(_item->_file + QStringLiteral("_dec"));
    qCDebug(lcPropagateDownloadEncrypted) << "Content Checksum Computed starting decryption" << decryptedName;
    tmpFile.close();
    if (!tagMatches(tmpFile)) {
        _errorString = tr("The downloaded file %1 does not match its encryption information").arg(_item->_file);
        return false;
    }

    QFile output(_propagator->fullLocalPath(decryptedName));
    if (!EncryptionHelper::fileDecryption(_encryptedInfo.key, _encryptedInfo.initializationVector, &tmpFile, &output)) {
        tmpFile.close();
        output.close();
        // A failed decryption may have written part of the plaintext already, so the output is
        // dropped.
        output.remove();
        _errorString = tr("File %1 could not be decrypted").arg(_item->_file);
        return false;
    }
    qCDebug(lcPropagateDownloadEncrypted) << "Decryption finished" << tmpFile.fileName() << output.fileName();
    tmpFile.close();
    output.close();

    if (!tmpFile.remove()) {
        qCDebug(lcPropagateDownloadEncrypted) << "Failed to remove temporary file" << tmpFile.errorString();
        _errorString = tmpFile.errorString();
        return false;
    }
    // QFile takes a new name only while closed, so this has to follow the close() above. The
    // caller then measures, stamps and renames the plaintext through tmpFile.
    tmpFile.setFileName(output.fileName());
    return true;
}

} // namespace SKV
