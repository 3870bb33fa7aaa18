// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateuploadencrypted.h"

#include "account.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "deletejob.h"
#include "encryptionhelper.h"
#include "logger.h"
#include "lscoljob.h"
#include "metadatajournalcheck.h"
#include "protocolconstants.h"
#include "skarvelpropagator.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QTimer>

namespace SKV {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "corvane.sync.propagator.upload.encrypted", QtInfoMsg)

namespace {
std::chrono::milliseconds lockRefusalWait = PropagateUploadEncrypted::defaultLockRefusalWait;
constexpr char folderMimeType[] = "httpd/unix-directory";
constexpr int httpLocked = 423;
} // namespace

QString PropagateUploadEncrypted::lockedElsewhereText()
{
    return tr("The encrypted folder is locked by another client or an earlier run; it is tried again later, "
              "and the server lets such a lock run out after a while.");
}

PropagateUploadEncrypted::PropagateUploadEncrypted(SkarvelPropagator *propagator, const QString &remoteParentPath, SyncFileItemPtr item,
                                                   FolderMetadata::RequiredMetadataVersion requiredVersion, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _remoteParentPath(remoteParentPath)
    , _item(std::move(item))
    , _requiredVersion(requiredVersion)
{
}

PropagateUploadEncrypted::~PropagateUploadEncrypted()
{
    removeEncryptedCopy();
}

void PropagateUploadEncrypted::setLockRefusalWait(std::chrono::milliseconds wait)
{
    lockRefusalWait = wait;
}

QString PropagateUploadEncrypted::temporaryFolderPath()
{
    const QString base = Logger::privateTempFolderPath();
    if (base.isEmpty())
        return {};
    const QString path = base + QStringLiteral("/e2e-uploads");
    if (!QDir().mkpath(path) || !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return {};
    return path;
}

void PropagateUploadEncrypted::removeEncryptedCopy()
{
    if (!_completeFileName.isEmpty() && QFileInfo(_completeFileName).isFile())
        QFile::remove(_completeFileName);
}

void PropagateUploadEncrypted::start()
{
    qCDebug(lcPropagateUploadEncrypted) << "Folder is encrypted, let's get the Id from it.";
    QString root = _propagator->remotePath();
    if (root.startsWith(QLatin1Char('/')))
        root.remove(0, 1);
    QString listingPath = root + _remoteParentPath;
    if (listingPath.endsWith(QLatin1Char('/')))
        listingPath.chop(1);
    auto job = new LsColJob(_propagator->account(), listingPath, this);
    job->setProperties({"resourcetype", QByteArray(Protocol::skNamespace) + ":fileid"});
    connect(job, &LsColJob::directoryListingIterated, this,
            [this](const QString &href, const QMap<QString, QString> &) { _listedNames.insert(MetadataJournalCheck::listedName(href)); });
    connect(job, &LsColJob::directoryListingSubfolders, this, &PropagateUploadEncrypted::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, &PropagateUploadEncrypted::slotFolderEncryptedIdError);
    job->start();
}

void PropagateUploadEncrypted::slotFolderEncryptedIdReceived(const QStringList &list)
{
    qCDebug(lcPropagateUploadEncrypted) << "Received id of folder, trying to lock it so we can prepare the metadata";
    auto job = qobject_cast<LsColJob *>(sender());
    if (!job || list.isEmpty()) {
        slotFolderEncryptedIdError(nullptr);
        return;
    }
    slotTryLock(job->extraFolderInfos.value(list.first()).fileId);
}

void PropagateUploadEncrypted::slotFolderEncryptedIdError(QNetworkReply *reply)
{
    qCDebug(lcPropagateUploadEncrypted) << "Error retrieving the Id of the encrypted folder.";
    if (reply)
        _item->_httpErrorCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    Q_EMIT error();
}

void PropagateUploadEncrypted::slotTryLock(const QByteArray &fileId)
{
    const auto refused = _propagator->_e2eLockRefusals.constFind(fileId);
    if (refused != _propagator->_e2eLockRefusals.constEnd()) {
        qCInfo(lcPropagateUploadEncrypted) << "The lock of" << fileId << "was refused earlier in this run; not asking again";
        _item->_requestId = refused->requestId;
        reportLockFailure(refused->httpStatus);
        QTimer::singleShot(0, this, &PropagateUploadEncrypted::error);
        return;
    }
    auto job = new LockEncryptFolderApiJob(_propagator->account(), fileId, _propagator->_journal,
                                           _propagator->account()->e2e()->_publicKey, this);
    connect(job, &LockEncryptFolderApiJob::success, this, &PropagateUploadEncrypted::slotFolderLockedSuccessfully);
    connect(job, &LockEncryptFolderApiJob::error, this, [this, job](const QByteArray &id, int httpErrorCode, const QString &) {
        _item->_requestId = job->requestId();
        _propagator->_e2eLockRefusals.insert(id, {httpErrorCode, _item->_requestId});
        slotFolderLockedError(id, httpErrorCode);
    });
    job->start();
}

void PropagateUploadEncrypted::reportLockFailure(int httpErrorCode)
{
    // The status lets the item's back-off grow while the folder stays locked.
    _item->_httpErrorCode = quint16(httpErrorCode);
    _errorString = httpErrorCode == httpLocked ? lockedElsewhereText()
                                               : tr("The encrypted folder could not be locked (%1).")
                                                     .arg(httpErrorCode ? QString::number(httpErrorCode) : tr("no answer"));
}

void PropagateUploadEncrypted::slotFolderLockedError(const QByteArray &fileId, int httpErrorCode)
{
    qCDebug(lcPropagateUploadEncrypted) << "Folder" << fileId << "Coundn't be locked.";
    reportLockFailure(httpErrorCode);
    QTimer::singleShot(lockRefusalWait, this, [this] {
        qCDebug(lcPropagateUploadEncrypted) << "Error locking the folder while no other update is locking it up.";
        qCDebug(lcPropagateUploadEncrypted) << "Perhaps another client locked it.";
        qCDebug(lcPropagateUploadEncrypted) << "Abort";
        Q_EMIT error();
    });
}

void PropagateUploadEncrypted::slotFolderLockedSuccessfully(const QByteArray &fileId, const QByteArray &token)
{
    qCDebug(lcPropagateUploadEncrypted) << "Folder" << fileId << "Locked Successfully for Upload, Fetching Metadata";
    _folderToken = token;
    _folderId = fileId;
    _isFolderLocked = true;
    auto job = new GetMetadataApiJob(_propagator->account(), _folderId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &PropagateUploadEncrypted::slotFolderEncryptedMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &PropagateUploadEncrypted::slotFolderEncryptedMetadataError);
    job->start();
}

void PropagateUploadEncrypted::slotFolderEncryptedMetadataError(const QByteArray &, int httpReturnCode)
{
    if (httpReturnCode != 404) {
        _item->_httpErrorCode = quint16(httpReturnCode);
        failWhileLocked();
        return;
    }
    qCDebug(lcPropagateUploadEncrypted) << "Error Getting the encrypted metadata. Pretend we got empty metadata.";
    _metadataIsNew = true;
    slotFolderEncryptedMetadataReceived(QJsonDocument(), 404);
}

void PropagateUploadEncrypted::slotFolderEncryptedMetadataReceived(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcPropagateUploadEncrypted) << "Metadata Received, Preparing it for the new file.";
    _metadata = std::make_unique<FolderMetadata>(_propagator->account(), _requiredVersion, json.toJson(QJsonDocument::Compact), statusCode);
    if (!_metadata->isMetadataSetup()) {
        failWhileLocked();
        return;
    }

    const QString parentPath = _item->_file.left(qMax(0, _item->_file.lastIndexOf(QLatin1Char('/'))));
    const QStringList missing = MetadataJournalCheck::missingFiles(_propagator->_journal, _propagator->localPath(), parentPath, *_metadata, _listedNames, _item->_file);
    if (!missing.isEmpty()) {
        qCWarning(lcPropagateUploadEncrypted) << "The metadata of" << parentPath << "lacks" << missing.size() << "known files, not writing it";
        _errorString = MetadataJournalCheck::mismatchText(parentPath, missing);
        failWhileLocked();
        return;
    }

    const QFileInfo info(_propagator->fullLocalPath(_item->_file));
    const QString fileName = info.fileName();
    const auto files = _metadata->files();
    const auto found = std::find_if(files.rbegin(), files.rend(), [&](const EncryptedFile &file) { return file.filename == fileName; });
    _isNewEntry = found == files.rend();
    if (_isNewEntry) {
        _entry.key = EncryptionHelper::generateRandom(EncryptionHelper::symmetricKeySize);
        // An item whose entry the metadata lost keeps its copy's name, so that no copy stays behind.
        const QString known = MetadataJournalCheck::listedEncryptedName(_propagator->_journal, _item->_file, _listedNames);
        _entry.encryptedName = known.isEmpty() ? QString::fromLatin1(EncryptionHelper::generateRandomFilename()) : known;
        _entry.filename = fileName;
        const QString mimetype = QMimeDatabase().mimeTypeForFile(info).name();
        _entry.mimetype = mimetype == QLatin1String("inode/directory") ? QByteArray(folderMimeType) : mimetype.toUtf8();
    } else {
        _entry = *found;
    }
    _entry.initializationVector = EncryptionHelper::generateRandom(EncryptionHelper::symmetricIvSize);
    if (_entry.key.isEmpty() || _entry.encryptedName.isEmpty() || _entry.initializationVector.isEmpty()) {
        failWhileLocked();
        return;
    }

    const QString serverName = _remoteParentPath.isEmpty() ? _entry.encryptedName : _remoteParentPath + QLatin1Char('/') + _entry.encryptedName;
    _item->_encryptedFileName = serverName;
    _item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2;

    quint64 size = 0;
    QString localPath;
    if (info.isDir()) {
        _completeFileName = _entry.encryptedName;
        localPath = QStringLiteral("./") + _entry.encryptedName;
    } else {
        qCDebug(lcPropagateUploadEncrypted) << "Creating the encrypted file.";
        const QString folder = temporaryFolderPath();
        QFile input(info.absoluteFilePath());
        QFile output(folder + QLatin1Char('/') + _entry.encryptedName);
        QByteArray tag;
        if (folder.isEmpty() || !EncryptionHelper::fileEncryption(_entry.key, _entry.initializationVector, &input, &output, tag)) {
            qCDebug(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
            output.remove();
            failWhileLocked();
            return;
        }
        _entry.authenticationTag = tag;
        _completeFileName = output.fileName();
        localPath = _completeFileName;
        size = quint64(QFileInfo(_completeFileName).size());
    }
    _metadata->addEncryptedFile(_entry);
    qCDebug(lcPropagateUploadEncrypted) << "Finalizing the upload part, now the actuall uploader will take over";
    Q_EMIT finalized(localPath, serverName, size);
}

void PropagateUploadEncrypted::uploadFinished(bool created)
{
    removeEncryptedCopy();
    if (!created) {
        // The server still holds the old copy, which the stored metadata describes.
        finishAfterUnlock(true);
        return;
    }
    storeMetadata();
}

void PropagateUploadEncrypted::storeMetadata()
{
    qCDebug(lcPropagateUploadEncrypted) << "Metadata created, sending to the server.";
    const QByteArray document = _metadata->encryptedMetadata();
    if (document.isEmpty()) {
        metadataStoreFailed();
        return;
    }
    E2eeApiJob *job = nullptr;
    if (_metadataIsNew) {
        auto store = new StoreMetaDataApiJob(_propagator->account(), _folderId, document);
        connect(store, &StoreMetaDataApiJob::success, this, [this] { finishAfterUnlock(true); });
        connect(store, &StoreMetaDataApiJob::error, this, &PropagateUploadEncrypted::metadataStoreFailed);
        job = store;
    } else {
        auto update = new UpdateMetadataApiJob(_propagator->account(), _folderId, document, _folderToken);
        connect(update, &UpdateMetadataApiJob::success, this, [this] { finishAfterUnlock(true); });
        connect(update, &UpdateMetadataApiJob::error, this, &PropagateUploadEncrypted::metadataStoreFailed);
        job = update;
    }
    job->start();
}

void PropagateUploadEncrypted::metadataStoreFailed()
{
    qCDebug(lcPropagateUploadEncrypted) << "Update metadata error for folder" << _folderId << "Unlocking the folder.";
    _completionError = tr("The metadata of the encrypted folder could not be stored.");
    if (!_isNewEntry) {
        finishAfterUnlock(false);
        return;
    }
    // A new file that no metadata names can be read by nobody: it goes again.
    auto job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(_item->_encryptedFileName), this);
    job->setFolderToken(_folderToken);
    connect(job, &DeleteJob::finishedSignal, this, [this] { finishAfterUnlock(false); });
    job->start();
}

void PropagateUploadEncrypted::finishAfterUnlock(bool success)
{
    connect(this, &PropagateUploadEncrypted::folderUnlocked, this, [this, success] { Q_EMIT completed(success, _completionError); });
    unlockFolder();
}

void PropagateUploadEncrypted::failWhileLocked()
{
    removeEncryptedCopy();
    connect(this, &PropagateUploadEncrypted::folderUnlocked, this, &PropagateUploadEncrypted::error);
    unlockFolder();
}

void PropagateUploadEncrypted::unlockFolder()
{
    if (_isUnlockRunning) {
        qWarning() << "Double-call to unlockFolder.";
        return;
    }
    _isUnlockRunning = true;
    qDebug() << "Calling Unlock";
    auto job = new UnlockEncryptFolderApiJob(_propagator->account(), _folderId, _folderToken, _propagator->_journal, this);
    connect(job, &UnlockEncryptFolderApiJob::success, this, [this](const QByteArray &folderId) {
        qDebug() << "Successfully Unlocked";
        _folderToken.clear();
        _folderId.clear();
        _isFolderLocked = false;
        Q_EMIT folderUnlocked(folderId, 200);
        _isUnlockRunning = false;
    });
    connect(job, &UnlockEncryptFolderApiJob::error, this, [this](const QByteArray &folderId, int httpStatus) {
        qDebug() << "Unlock Error";
        Q_EMIT folderUnlocked(folderId, httpStatus);
        _isUnlockRunning = false;
    });
    job->start();
}

} // namespace SKV
