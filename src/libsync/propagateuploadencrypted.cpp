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
#include "propagateuploadfilecommon.h"
#include "protocolconstants.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QTimer>

namespace SKV {

// Prepares one item for upload into an end-to-end encrypted folder and settles the folder's
// metadata afterwards. start() lists the remote parent to learn its file id; then the folder is
// locked, its metadata read, and prepareEntry() gives the item its key, name and IV and encrypts a
// file into a private copy. finalized() hands over to the item job, which answers through
// uploadFinished(). The token and id taken with the lock serve the later requests, so metadata is
// stored and unused blobs are deleted before the unlock. Once the lock is held, results are
// reported after the unlock has answered.
Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "corvane.sync.propagator.upload.encrypted", QtInfoMsg)

namespace {
// One value for the whole process, since setLockRefusalWait() is static: a changed wait applies to
// refusals that arrive after it, whichever instance receives them.
std::chrono::milliseconds lockRefusalWait = PropagateUploadEncrypted::defaultLockRefusalWait;
constexpr char folderMimeType[] = "httpd/unix-directory";
constexpr int httpLocked = 423;
constexpr int httpPreconditionFailed = 412;

// A DELETE whose blob is no longer there: removed now or before.
bool blobIsGone(DeleteJob *job)
{
    // Without a reply nothing is known about the blob, so it counts as still there and its pending
    // record stays.
    if (!job || !job->reply())
        return false;
    const int status = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 204 and a 404 both give true, a 423 or 500 false. A reply without an HTTP status reads as
    // 0 and is false too.
    return (status >= 200 && status < 300) || status == 404;
}
} // namespace

QString PropagateUploadEncrypted::lockedElsewhereText()
{
    return tr("The encrypted folder is locked by another client or an earlier run; it is tried again later, "
              "and the server lets such a lock run out after a while.");
}

QString PropagateUploadEncrypted::folderRequestFailedText(FolderRequest request, int httpStatus)
{
    const QString status = httpStatus ? QString::number(httpStatus) : tr("no answer");
    // With no default in the switch, a compiler can warn when a new FolderRequest value has no
    // text. The empty string behind it serves a value outside the enum.
    switch (request) {
    case FolderRequest::Listing:
        return tr("The encrypted folder could not be listed (%1).").arg(status);
    case FolderRequest::Lock:
        return tr("The encrypted folder could not be locked (%1).").arg(status);
    case FolderRequest::MetadataRead:
        return tr("The metadata of the encrypted folder could not be read (%1).").arg(status);
    case FolderRequest::MetadataStore:
        return tr("The metadata of the encrypted folder could not be stored (%1).").arg(status);
    }
    return {};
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
    // Covers an object destroyed between finalized() and uploadFinished(), when the copy is still
    // on disk.
    removeEncryptedCopy();
}

void PropagateUploadEncrypted::setLockRefusalWait(std::chrono::milliseconds wait)
{
    lockRefusalWait = wait;
}

// Creates the folder on demand and narrows it to its owner on each call, so wider permissions on
// an existing folder are corrected too. An empty result means that no private place is available;
// prepareEntry() then gives up instead of encrypting somewhere else.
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
    // For a folder item _completeFileName is a bare encrypted name with no copy behind it, hence
    // the isFile() test. A second call finds no file and does nothing, which the destructor relies
    // on after uploadFinished() or failWhileLocked().
    if (!_completeFileName.isEmpty() && QFileInfo(_completeFileName).isFile())
        QFile::remove(_completeFileName);
}

void PropagateUploadEncrypted::start()
{
    qCDebug(lcPropagateUploadEncrypted) << "Folder is encrypted, let's get the Id from it.";
    auto job = new LsColJob(_propagator->account(), listingPath(), this);
    // The file id is needed for the lock; the ETags let entryState() notice a blob that was
    // written anew since the last sync.
    job->setProperties({"resourcetype", "getetag", QByteArray(Protocol::skNamespace) + ":fileid"});
    connect(job, &LsColJob::directoryListingIterated, this, &PropagateUploadEncrypted::noteListed);
    connect(job, &LsColJob::directoryListingSubfolders, this, &PropagateUploadEncrypted::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, &PropagateUploadEncrypted::slotFolderEncryptedIdError);
    job->start();
}

void PropagateUploadEncrypted::slotFolderEncryptedIdReceived(const QStringList &list)
{
    qCDebug(lcPropagateUploadEncrypted) << "Received id of folder, trying to lock it so we can prepare the metadata";
    // The job that emitted the signal holds the folder details, so this slot has to be reached
    // through a direct signal from an LsColJob. The first path of the list is taken as the folder
    // itself, and its file id is what gets locked.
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
    // A null reply, as passed for an empty listing, leaves the item's status code as it was.
    // Nothing is locked yet, so error() goes out without an unlock.
    if (reply)
        _item->_httpErrorCode = quint16(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    _errorString = folderRequestFailedText(FolderRequest::Listing, _item->_httpErrorCode);
    Q_EMIT error();
}

void PropagateUploadEncrypted::slotTryLock(const QByteArray &fileId)
{
    // Refusals are kept in the propagator by folder id and shared by the items of that folder. The
    // first refusal costs a request and the wait; an item that comes after it was recorded fails
    // at once with the same status and request id.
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
    // The refusal is recorded before the wait starts, so another item of the folder that asks
    // during those seconds already finds it.
    connect(job, &LockEncryptFolderApiJob::error, this, [this, job](const QByteArray &id, int httpErrorCode, const QString &) {
        _item->_requestId = job->requestId();
        _propagator->_e2eLockRefusals.insert(id, {httpErrorCode, _item->_requestId});
        slotFolderLockedError(id, httpErrorCode);
    });
    job->start();
}

// A 423 sets _waitsForFolderLock, which the item job turns into the FileLocked status. A 500
// leaves the flag false and ends as NormalError with the number in its text.
void PropagateUploadEncrypted::reportLockFailure(int httpErrorCode)
{
    _item->_httpErrorCode = quint16(httpErrorCode);
    _item->_waitsForFolderLock = httpErrorCode == httpLocked;
    _errorString = httpErrorCode == httpLocked ? lockedElsewhereText() : folderRequestFailedText(FolderRequest::Lock, httpErrorCode);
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
    // Token and id are stored before anything can fail, because unlockFolder() needs both. From
    // here on a failure has to leave through failWhileLocked() or finishAfterUnlock(); a plain
    // error() would leave the folder locked on the server.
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
    // A 404 stands for a folder that has no metadata yet and is the one error that goes on: an
    // empty document with that status starts new metadata, and _metadataIsNew later makes
    // storeMetadata() create it instead of updating it.
    if (httpReturnCode != 404) {
        _item->_httpErrorCode = quint16(httpReturnCode);
        _errorString = folderRequestFailedText(FolderRequest::MetadataRead, httpReturnCode);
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

    // For "a/b/c.txt" this gives "a/b". A file at the top has no slash, so lastIndexOf() returns
    // -1, qMax() makes it 0 and the parent is the empty path.
    const QString parentPath = _item->_file.left(qMax(0, _item->_file.lastIndexOf(QLatin1Char('/'))));
    const QStringList missing = MetadataJournalCheck::missingFiles(_propagator->_journal, _propagator->localPath(), parentPath, *_metadata, _listedNames, _item->_file);
    // The metadata is stored as one document, so writing one that lacks files the journal knows
    // would make the loss of their entries, keys included, lasting. The check therefore comes
    // before an entry is added.
    if (!missing.isEmpty()) {
        qCWarning(lcPropagateUploadEncrypted) << "The metadata of" << parentPath << "lacks" << missing.size() << "known files, not writing it";
        _errorString = MetadataJournalCheck::mismatchText(parentPath, missing);
        failWhileLocked();
        return;
    }
    prepareEntry();
}

// May run twice for one item, as listAgain() leads back here with a fresh listing. It ends with
// the second pass, because _listedUnderLock is set by then and entryState() no longer returns
// Unsure. The metadata is not touched before that detour, so the second pass starts from the same
// entries.
void PropagateUploadEncrypted::prepareEntry()
{
    const QFileInfo info(_propagator->fullLocalPath(_item->_file));
    const QString fileName = info.fileName();
    const auto files = _metadata->files();
    // Searched from the back, so of two entries with the same name the later one counts.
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
        // A reused name already has a blob on the server. writesNewBlob() then stays false, and a
        // failed metadata store does not delete that blob.
        _writesNewBlob = known.isEmpty();
    } else if (const EntryState state = info.isDir() ? EntryState::Synced : entryState(*found); state != EntryState::Synced) {
        if (state == EntryState::Unsure)
            listAgain();
        else
            refuseChangedOnServer();
        return;
    } else {
        _entry = *found;
        if (!info.isDir()) {
            // An edit goes to a new blob that the metadata switches to: a kill at any point
            // leaves the server a blob that matches what its metadata says of it.
            _entry.encryptedName = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
            _writesNewBlob = true;
            // The old blob is marked for removal if the listing showed it; an absent one needs no
            // DELETE.
            if (_listedNames.contains(found->encryptedName))
                _replacedName = found->encryptedName;
        }
    }
    // Drawn anew for an existing entry as well: its key is kept, and one key with one IV must not
    // encrypt two different contents.
    _entry.initializationVector = EncryptionHelper::generateRandom(EncryptionHelper::symmetricIvSize);
    if (_entry.key.isEmpty() || _entry.encryptedName.isEmpty() || _entry.initializationVector.isEmpty()) {
        failWhileLocked();
        return;
    }

    const QString serverName = serverNameOf(_entry.encryptedName);
    _item->_encryptedFileName = serverName;
    _item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2;

    quint64 size = 0;
    QString localPath;
    if (info.isDir()) {
        // Nothing is encrypted for a folder: the item job gets a relative path that names no local
        // copy, the size 0 and the server name to create.
        _completeFileName = _entry.encryptedName;
        localPath = QStringLiteral("./") + _entry.encryptedName;
    } else {
        qCDebug(lcPropagateUploadEncrypted) << "Creating the encrypted file.";
        const QString folder = temporaryFolderPath();
        QFile input(info.absoluteFilePath());
        QFile output(folder + QLatin1Char('/') + _entry.encryptedName);
        QByteArray tag;
        // Taken before the content is read: a write while it is encrypted, or since discovery,
        // keeps that content from the server.
        _sourceStamp = FileStamp::of(info.absoluteFilePath());
        if (folder.isEmpty() || !EncryptionHelper::fileEncryption(_entry.key, _entry.initializationVector, &input, &output, tag)) {
            qCDebug(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
            output.remove();
            failWhileLocked();
            return;
        }
        // The two tests catch different writes: the size is compared with what discovery saw, the
        // stamp with the moment before encryption. If discovery saw 100 bytes and the file had 120
        // when the stamp was taken, the first test stops it although nothing was written during
        // encryption.
        if (_sourceStamp.size != _item->_size || FileStamp::of(info.absoluteFilePath()) != _sourceStamp) {
            qCInfo(lcPropagateUploadEncrypted) << _item->_file << "was written while it was encrypted, or since discovery";
            _sourceChanged = true;
            _errorString = tr("Local file changed during syncing. It will be resumed.");
            output.remove();
            failWhileLocked();
            return;
        }
        _entry.authenticationTag = tag;
        _completeFileName = output.fileName();
        localPath = _completeFileName;
        size = quint64(QFileInfo(_completeFileName).size());
    }
    // Changes the metadata in memory alone; the server gets it from storeMetadata() after the item
    // was created.
    _metadata->addEncryptedFile(_entry);
    notePendingBlobs();
    qCDebug(lcPropagateUploadEncrypted) << "Finalizing the upload part, now the actuall uploader will take over";
    Q_EMIT finalized(localPath, serverName, size);
}

QString PropagateUploadEncrypted::serverNameOf(const QString &encryptedName) const
{
    // Parent "p1/p2" and name "n3" give "p1/p2/n3"; with an empty parent the result is "n3",
    // without a leading slash.
    return _remoteParentPath.isEmpty() ? encryptedName : _remoteParentPath + QLatin1Char('/') + encryptedName;
}

PropagateUploadEncrypted::EntryState PropagateUploadEncrypted::entryState(const EncryptedFile &entry) const
{
    SyncJournalFileRecord record;
    const bool known = _propagator->_journal && _propagator->_journal->getFileRecord(_item->_file, &record) && record.isValid();
    // The record keeps the whole server path, the metadata entry just the last part: of "p1/p2/n3"
    // section() leaves "n3".
    if (known && QString::fromUtf8(record._e2eMangledName).section(QLatin1Char('/'), -1) == entry.encryptedName) {
        // Another client may have written the same blob anew.
        const QByteArray listed = _listedEtags.value(entry.encryptedName);
        // A missing ETag on either side counts as unchanged, since there is nothing to compare.
        // Listed "e2" against the item's "e1" is ChangedOnServer.
        const bool same = listed.isEmpty() || _item->_etag.isEmpty() || listed == _item->_etag;
        return same ? EntryState::Synced : EntryState::ChangedOnServer;
    }
    if (_listedNames.contains(entry.encryptedName))
        return EntryState::ChangedOnServer;
    // The listing came before the lock: a blob written since then is not in it. Only a listing
    // under the lock tells a blob that is gone (nothing to lose) from a new one.
    return _listedUnderLock ? EntryState::Synced : EntryState::Unsure;
}

void PropagateUploadEncrypted::listAgain()
{
    // Set now so that the next prepareEntry() takes absence as final. Names and ETags are cleared,
    // or a blob removed since the first listing would still seem present. The file id is not asked
    // for again, as the folder is already locked under it.
    _listedUnderLock = true;
    _listedNames.clear();
    _listedEtags.clear();
    auto job = new LsColJob(_propagator->account(), listingPath(), this);
    job->setProperties({"resourcetype", "getetag"});
    connect(job, &LsColJob::directoryListingIterated, this, &PropagateUploadEncrypted::noteListed);
    connect(job, &LsColJob::finishedWithoutError, this, &PropagateUploadEncrypted::prepareEntry);
    connect(job, &LsColJob::finishedWithError, this, [this] { failWhileLocked(); });
    job->start();
}

void PropagateUploadEncrypted::noteListed(const QString &href, const QMap<QString, QString> &properties)
{
    const QString name = MetadataJournalCheck::listedName(href);
    _listedNames.insert(name);
    _listedEtags.insert(name, Utility::normalizeEtag(properties.value(QStringLiteral("getetag")).toUtf8()));
}

QString PropagateUploadEncrypted::listingPath() const
{
    // Root "/Docs/" and parent "p1" give "Docs/p1"; with an empty parent the trailing slash goes
    // as well and "Docs" is left.
    QString root = _propagator->remotePath();
    if (root.startsWith(QLatin1Char('/')))
        root.remove(0, 1);
    QString path = root + _remoteParentPath;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

void PropagateUploadEncrypted::refuseChangedOnServer()
{
    qCInfo(lcPropagateUploadEncrypted) << _item->_file << "changed on the server since it was last synced, not replacing it";
    // No request was refused here. The code is set by hand so that the item job reports a
    // SoftError, as it does for other items that carry a 412.
    _item->_httpErrorCode = httpPreconditionFailed;
    _errorString = PropagateUploadFileCommon::changedOnServerText();
    _propagator->_journal->schedulePathForRemoteDiscovery(_item->_file);
    _propagator->_anotherSyncNeeded = true;
    failWhileLocked();
}

void PropagateUploadEncrypted::notePendingBlobs()
{
    // Before the blob goes up: a run killed before the metadata names it, or before the replaced
    // blob is removed, leaves the next run what to remove.
    SyncJournalDb *journal = _propagator->_journal;
    if (!journal)
        return;
    // Both names are noted because it is still open which blob ends up unused: the new one if the
    // metadata is not stored, the replaced one if it is. The records are taken back once that is
    // settled.
    if (_writesNewBlob)
        journal->addE2ePendingBlob({serverNameOf(_entry.encryptedName).toUtf8(), _folderId, _item->_file.toUtf8()});
    if (!_replacedName.isEmpty())
        journal->addE2ePendingBlob({serverNameOf(_replacedName).toUtf8(), _folderId, _item->_file.toUtf8()});
}

void PropagateUploadEncrypted::forgetPendingBlob(const QString &serverName)
{
    if (_propagator->_journal)
        _propagator->_journal->deleteE2ePendingBlob(serverName.toUtf8());
}

void PropagateUploadEncrypted::deleteBlob(const QString &serverName, const std::function<void(bool gone)> &then)
{
    auto job = new DeleteJob(_propagator->account(), _propagator->fullRemotePath(serverName), this);
    // The DELETE carries the folder token, so it has to finish before the lock is given up;
    // callers therefore unlock from inside then().
    job->setFolderToken(_folderToken);
    connect(job, &DeleteJob::finishedSignal, this, [job, then] { then(blobIsGone(job)); });
    job->start();
}

void PropagateUploadEncrypted::uploadFinished(bool created)
{
    removeEncryptedCopy();
    if (!created) {
        // The server still holds the old copy, which the stored metadata describes; a new blob
        // whose reply was lost is left to the next run's check of what the metadata names.
        if (!_replacedName.isEmpty())
            forgetPendingBlob(serverNameOf(_replacedName));
        // No metadata was due, hence true; the item job keeps its own error and ignores this flag.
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
        // Unlike the 0 of a request without an answer, -1 tells that the metadata cannot name the
        // new blob, so metadataStoreFailed() may delete it.
        metadataStoreFailed(-1); // nothing was sent
        return;
    }
    E2eeApiJob *job = nullptr;
    if (_metadataIsNew) {
        auto store = new StoreMetaDataApiJob(_propagator->account(), _folderId, document);
        connect(store, &StoreMetaDataApiJob::success, this, &PropagateUploadEncrypted::metadataStored);
        connect(store, &StoreMetaDataApiJob::error, this, [this](const QByteArray &, int status) { metadataStoreFailed(status); });
        job = store;
    } else {
        auto update = new UpdateMetadataApiJob(_propagator->account(), _folderId, document, _folderToken);
        connect(update, &UpdateMetadataApiJob::success, this, &PropagateUploadEncrypted::metadataStored);
        connect(update, &UpdateMetadataApiJob::error, this, [this](const QByteArray &, int status) { metadataStoreFailed(status); });
        job = update;
    }
    job->start();
}

void PropagateUploadEncrypted::metadataStored()
{
    if (_writesNewBlob)
        forgetPendingBlob(serverNameOf(_entry.encryptedName));
    if (_replacedName.isEmpty()) {
        finishAfterUnlock(true);
        return;
    }
    // The metadata names the new blob now; the old one is read by nobody. One that stays is
    // removed by a later run.
    const QString replaced = serverNameOf(_replacedName);
    deleteBlob(replaced, [this, replaced](bool gone) {
        if (gone)
            forgetPendingBlob(replaced);
        // The entry is stored whether or not the old blob could be deleted, so the outcome is a
        // success either way.
        finishAfterUnlock(true);
    });
}

void PropagateUploadEncrypted::metadataStoreFailed(int httpStatus)
{
    qCDebug(lcPropagateUploadEncrypted) << "Update metadata error for folder" << _folderId << "with error" << httpStatus
                                        << "Unlocking the folder.";
    _completionError = tr("The metadata of the encrypted folder could not be stored.");
    // Without an answer the metadata may name the new blob all the same: a later run looks at it
    // under the lock and removes whichever blob it does not name.
    if (!_writesNewBlob || httpStatus == 0) {
        // An item written under a name that existed before ends here too: its blob may be the one
        // the stored metadata names, so it is not deleted.
        finishAfterUnlock(false);
        return;
    }
    // After an answered refusal, a 500 for instance, the stored metadata still names the old blob.
    // Its record goes so that a blob in use is not up for removal.
    if (!_replacedName.isEmpty())
        forgetPendingBlob(serverNameOf(_replacedName));
    // A new blob that no metadata names can be read by nobody: it goes again.
    const QString written = serverNameOf(_entry.encryptedName);
    deleteBlob(written, [this, written](bool gone) {
        if (gone)
            forgetPendingBlob(written);
        finishAfterUnlock(false);
    });
}

void PropagateUploadEncrypted::finishAfterUnlock(bool success)
{
    // Connected before the unlock starts. folderUnlocked() is emitted for a failed unlock as well,
    // so completed() arrives in both cases and the item job is not left waiting.
    connect(this, &PropagateUploadEncrypted::folderUnlocked, this, [this, success] { Q_EMIT completed(success, _completionError); });
    unlockFolder();
}

void PropagateUploadEncrypted::failWhileLocked()
{
    // Callers with a reason to give set _errorString beforehand, since the item job reads it when
    // error() arrives after the unlock.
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
        // Cleared before the signal, so that a slot asking for the token or the lock sees the
        // released state. _isUnlockRunning is reset after it, so a slot that calls unlockFolder()
        // again is turned away.
        _folderToken.clear();
        _folderId.clear();
        _isFolderLocked = false;
        Q_EMIT folderUnlocked(folderId, 200);
        _isUnlockRunning = false;
    });
    connect(job, &UnlockEncryptFolderApiJob::error, this, [this](const QByteArray &folderId, int httpStatus) {
        qDebug() << "Unlock Error";
        // Token, id and _isFolderLocked stay as they are, since the server may still hold the
        // lock.
        Q_EMIT folderUnlocked(folderId, httpStatus);
        _isUnlockRunning = false;
    });
    job->start();
}

} // namespace SKV
