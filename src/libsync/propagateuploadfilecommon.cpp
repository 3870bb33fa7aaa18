// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateuploadfilecommon.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "computechecksum.h"
#include "conflictrecord.h"
#include "deletejob.h"
#include "emptyfileconfirmation.h"
#include "envvars.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "polljob.h"
#include "protocolconstants.h"
#include "propagateuploadencrypted.h"
#include "skarvelpropagator.h"
#include "syncengine.h"
#include "uploadtargetcheck.h"
#include "utility.h"

#include <QDir>
#include <QPointer>

#include <cmath>
#include <memory>

namespace SKV {

using namespace FsWalkEnums;

// Carries the steps of a file upload that come before and after the sending itself. start() does a
// pending local rename and confirms empty files, an encrypted parent brings in
// PropagateUploadEncrypted, and then come quota, checksums and a last look at the local file
// before doStartUpload(). Afterwards finalize() or the error handling leads to done(). The item
// names the local file and _fileToUpload what is really sent; for encrypted content the two
// differ. _stamp tells later steps whether the sent file was written to. Quotas and the active job
// list belong to the propagator and reach beyond this job.
Q_LOGGING_CATEGORY(lcPropagateUpload, "corvane.sync.propagator.upload", QtInfoMsg)

namespace {
constexpr int httpPreconditionFailed = 412;
constexpr int httpInsufficientStorage = 507;
constexpr int httpBadRequest = 400;
constexpr int httpAccepted = 202;
constexpr int maxResettingErrors = 3;
// 180000 ms for 1e9 bytes, so three minutes a gigabyte: 500 MB ask for 90000 ms.
constexpr double lastJobTimeoutMsecPerByte = 180000.0 / 1e9;
constexpr qint64 lastJobTimeoutCapMsec = 30 * 60 * 1000;
const char emptyEtag[] = "empty_etag";

QString parentFolder(const QString &file)
{
    // Without a slash the item lies at the top, and the empty string stands for the root folder.
    const int slash = file.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : file.left(slash);
}
} // namespace

PropagateUploadFileCommon::PropagateUploadFileCommon(SkarvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

QString PropagateUploadFileCommon::changedOnServerText()
{
    return tr("The file changed on the server since it was last synced; it is looked at again in the next sync.");
}

bool PropagateUploadFileCommon::isLikelyFinishedQuickly()
{
    return _item->_size < propagator()->smallFileSize();
}

QString PropagateUploadFileCommon::quotaFolder(const QString &file)
{
    return parentFolder(file);
}

void PropagateUploadFileCommon::trackJob(AbstractNetworkJob *job)
{
    // abortNetworkJobs() works on this list. A job leaves it when destroyed at the latest, so no
    // dangling pointer stays behind.
    _jobs.append(job);
    // By the time destroyed() arrives the job is only a QObject: the pointer is captured with
    // its own type so that nothing converts the dying object.
    connect(job, &QObject::destroyed, this, [this, job] { _jobs.removeAll(job); });
}

void PropagateUploadFileCommon::start()
{
    // On failure renameLocallyFirst() has already called done(), so nothing more may be reported
    // here.
    if (!renameLocallyFirst())
        return;
    if (!EmptyFileConfirmation::isNeeded(propagator()->_journal, *_item)) {
        startAfterConfirmation();
        return;
    }
    auto confirmation = new EmptyFileConfirmation(propagator()->fullLocalPath(_item->_file), this);
    // The upload waits for one of two answers: confirmed goes on, changed ends the item and asks
    // for another run. deleteLater() lets the confirmation finish emitting before it is destroyed.
    connect(confirmation, &EmptyFileConfirmation::confirmed, this, &PropagateUploadFileCommon::startAfterConfirmation);
    connect(confirmation, &EmptyFileConfirmation::changed, this, [this] {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::FileChanging, tr("Local file changed during syncing. It will be resumed."));
    });
    connect(confirmation, &EmptyFileConfirmation::confirmed, confirmation, &QObject::deleteLater);
    connect(confirmation, &EmptyFileConfirmation::changed, confirmation, &QObject::deleteLater);
    confirmation->start();
}

void PropagateUploadFileCommon::startAfterConfirmation()
{
    // The confirmation may have taken a while, and the run may have been aborted meanwhile.
    if (propagator()->_abortRequested)
        return;
    const QString parent = parentFolder(_item->_file);
    SyncJournalFileRecord parentRecord;
    // A failed journal read must not pass for a parent that is not encrypted: the file would then
    // go up as plain content into an encrypted folder.
    if (!propagator()->_journal->getFileRecord(parent, &parentRecord)) {
        done(SyncFileItem::NormalError);
        return;
    }
    if (propagator()->account()->capabilities().clientSideEncryptionAvailable() && parentRecord.isValid()
        && parentRecord.isE2eEncrypted()) {
        startEncryptedUpload(parent, parentRecord);
        return;
    }

    // Local file and sent file are the same here; setupEncryptedFile() fills these fields with the
    // copy and its server name instead.
    _fileToUpload._file = _item->_file;
    _fileToUpload._size = _item->_size;
    _fileToUpload._path = propagator()->fullLocalPath(_fileToUpload._file);
    startUploadFile();
}

void PropagateUploadFileCommon::startEncryptedUpload(const QString &parent, const SyncJournalFileRecord &parentRecord)
{
    // The recorded server name comes first; if it is empty, the folder goes by its local path on
    // the server too.
    const QString remoteParent = parentRecord._e2eMangledName.isEmpty() ? parent : QString::fromUtf8(parentRecord._e2eMangledName);
    const bool migrated = parentRecord._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    _uploadEncryptedHelper = new PropagateUploadEncrypted(propagator(), remoteParent, _item,
                                                          migrated ? FolderMetadata::RequireV1_2 : FolderMetadata::AllowLegacy, this);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this, &PropagateUploadFileCommon::setupEncryptedFile);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
        qCDebug(lcPropagateUpload) << "Error setting up encryption.";
        // Whatever failed concerns this folder only: the run goes on with the rest. A lock held by
        // another client is a wait; a file changed on the server meanwhile comes down in the next
        // run, without a back-off.
        const QString reason = _uploadEncryptedHelper->errorString();
        // Asked first, because this failure sets no HTTP code and would otherwise end as
        // NormalError, although the file just needs another run.
        if (_uploadEncryptedHelper->sourceChanged()) {
            propagator()->_anotherSyncNeeded = true;
            done(SyncFileItem::FileChanging, reason);
            return;
        }
        // A lock refused with 423 gives FileLocked, a 412 gives SoftError, and another failure,
        // such as a 500, NormalError.
        const SyncFileItem::Status status = _item->_waitsForFolderLock                     ? SyncFileItem::FileLocked
                                            : _item->_httpErrorCode == httpPreconditionFailed ? SyncFileItem::SoftError
                                                                                              : SyncFileItem::NormalError;
        done(status, reason.isEmpty() ? tr("Failed to upload encrypted file.") : reason);
    });
    _uploadEncryptedHelper->start();
}

void PropagateUploadFileCommon::setupEncryptedFile(const QString &path, const QString &filename, quint64 size)
{
    qCDebug(lcPropagateUpload) << "Starting to upload encrypted file";
    // From now on the helper holds the lock and waits for an outcome, which
    // handBackEncryptedOutcome() has to deliver. For an error before this point the helper has
    // released a lock it held by itself.
    _encryptedUploadFinalized = true;
    _fileToUpload._path = path;
    _fileToUpload._file = filename;
    _fileToUpload._size = qint64(size);
    startUploadFile();
}

bool PropagateUploadFileCommon::handBackEncryptedOutcome(bool created, const std::function<void(bool, const QString &)> &then)
{
    // True means that the outcome was handed over just now and the caller must return, since
    // then() continues later. False means there is nothing to hand back: no encryption, not
    // finalized yet, or handed back before. The last case lets finalize() and done() call
    // themselves from then() without going round in a loop.
    if (!_uploadEncryptedHelper || !_encryptedUploadFinalized || _encryptedOutcomeHandedBack)
        return false;
    _encryptedOutcomeHandedBack = true;
    // Connected before uploadFinished() is called, so that the answer cannot be missed.
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::completed, this, then);
    _uploadEncryptedHelper->uploadFinished(created);
    return true;
}

void PropagateUploadFileCommon::keepLocalChangePending()
{
    // The server holds the new content under a new IV while the folder's metadata still names the
    // old one, so no device can read it. Its ETag goes into the record, the local state stays the
    // old one: the next run sees a local change alone and uploads again, metadata included, instead
    // of taking both sides as equal or as a conflict whose download cannot be decrypted.
    SyncJournalFileRecord record;
    // Without a new ETag or an existing record there is nothing to correct: a file the journal
    // does not know still counts as local and new.
    if (_item->_etag.isEmpty() || !propagator()->_journal->getFileRecord(_item->_file, &record) || !record.isValid())
        return;
    record._etag = _item->_etag;
    propagator()->_journal->setFileRecord(record);
}

bool PropagateUploadFileCommon::renameLocallyFirst()
{
    // With a name missing or both names equal there is nothing to rename, and the upload goes on.
    if (_item->_originalFile.isEmpty() || _item->_renameTarget.isEmpty() || _item->_originalFile == _item->_renameTarget)
        return true;
    // The source passes through adjustRenamedPath(), as its parent folder may have been renamed
    // earlier in the run; the target is used as it stands.
    const QString from = propagator()->fullLocalPath(propagator()->adjustRenamedPath(_item->_originalFile));
    const QString to = propagator()->fullLocalPath(_item->_renameTarget);
    QString error;
    if (!FileSystem::rename(from, to, &error)) {
        done(SyncFileItem::NormalError, error);
        return false;
    }
    Q_EMIT propagator()->touchedFile(from);
    Q_EMIT propagator()->touchedFile(to);
    return true;
}

void PropagateUploadFileCommon::startUploadFile()
{
    if (propagator()->_abortRequested)
        return;

    const auto quota = propagator()->_folderQuota.constFind(quotaFolder(_fileToUpload._file));
    // A file of 100 bytes passes with 100 left and is refused with 99. A folder without an entry
    // has no known limit, so its files are tried.
    if (quota != propagator()->_folderQuota.constEnd() && _fileToUpload._size > *quota) {
        reportQuotaExceeded();
        done(SyncFileItem::DetailError, _item->_errorString);
        return;
    }

    // Counts as active while the old item is deleted and checksums are computed; slotStartUpload()
    // takes it off again.
    propagator()->_activeJobList.append(this);
    if (!_deleteExisting) {
        slotComputeContentChecksum();
        return;
    }
    qCDebug(lcPropagateUpload) << "Deleting the remote item in the way of" << _fileToUpload._file;
    auto job = new DeleteJob(propagator()->account(), propagator()->fullRemotePath(_fileToUpload._file), this);
    job->setServerMayTakeLong(); // a folder where the file goes
    trackJob(job);
    // Whatever the deletion answered, the upload goes on; a finished deletion must not hold
    // back the first chunk, so it stops counting as running right away.
    connect(job, &DeleteJob::finishedSignal, this, [this, job] {
        untrackJob(job);
        slotComputeContentChecksum();
    });
    job->start();
}

void PropagateUploadFileCommon::reportQuotaExceeded()
{
    // Serves both the check ahead of the transfer and a 507 from the server, so the item carries
    // the same code and text and the storage signal is emitted in both cases.
    _item->_httpErrorCode = httpInsufficientStorage;
    _item->_errorString = tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size));
    Q_EMIT propagator()->insufficientRemoteStorage();
}

void PropagateUploadFileCommon::reportInvalidModTime()
{
    done(SyncFileItem::NormalError,
         tr("File %1 has invalid modification time. Do not upload to the server.").arg(QDir::toNativeSeparators(_item->_file)));
}

void PropagateUploadFileCommon::slotComputeContentChecksum()
{
    if (propagator()->_abortRequested)
        return;
    // Taken before the checksum, so that no write between the two goes unseen.
    _stamp = FileStamp::of(_fileToUpload._path);

    // Read from the item's own file even when an encrypted copy is sent, as the copy has a time of
    // its own that discovery never saw.
    const qint64 localModtime = FileSystem::getModTime(propagator()->fullLocalPath(_item->_file));
    if (localModtime <= 0) {
        _item->_modtime = localModtime;
        reportInvalidModTime();
        return;
    }
    // What discovery saw (and its checksum) no longer describes the file: leave it to the next run.
    if (localModtime != _item->_modtime) {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::FileChanging, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    const QByteArray wantedType = propagator()->account()->capabilities().preferredUploadChecksumType();
    // A checksum already known to the item is reused if its type is the wanted one, which saves a
    // pass over the file.
    if (!_item->_checksumHeader.isEmpty() && parseChecksumHeaderType(_item->_checksumHeader) == wantedType) {
        QByteArray type;
        QByteArray checksum;
        parseChecksumHeader(_item->_checksumHeader, &type, &checksum);
        slotComputeTransmissionChecksum(type, checksum);
        return;
    }

    _checksumTypeWhileSending = checksumTypeWhileSending(wantedType);
    // With a type set, hashing is left to the sending code and the upload starts without a
    // checksum. An empty type means that the file has to be read now, ahead of the transfer.
    if (!_checksumTypeWhileSending.isEmpty()) {
        slotStartUpload(QByteArray(), QByteArray());
        return;
    }

    auto computer = new ComputeChecksum(this);
    computer->setChecksumType(wantedType);
    connect(computer, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotComputeTransmissionChecksum);
    connect(computer, &ComputeChecksum::done, computer, &QObject::deleteLater);
    computer->start(_fileToUpload._path);
}

QByteArray PropagateUploadFileCommon::checksumTypeWhileSending(const QByteArray &contentType) const
{
    if (!canHashWhileSending() || checksumAlgorithmFromType(contentType) == ChecksumAlgorithm::None
        || EnvVars::checksumComputationsDisabled())
        return {};
    // Only when the content checksum is also the one sent: a second type would need its own pass.
    const Capabilities &capabilities = propagator()->account()->capabilities();
    // Suppose the wanted type is SHA1. If the server supports SHA1, or names it as its upload type
    // while upload checksums are enabled, it can be hashed while sending. If neither holds, the
    // result is empty and the checksum is computed beforehand.
    const bool sentAsIs = capabilities.supportedChecksumTypes().contains(contentType)
        || (uploadChecksumEnabled() && capabilities.uploadChecksumType() == contentType);
    return sentAsIs ? contentType : QByteArray();
}

void PropagateUploadFileCommon::slotComputeTransmissionChecksum(const QByteArray &contentChecksumType,
                                                                const QByteArray &contentChecksum)
{
    // The item keeps the content checksum even when a checksum of another type is sent with the
    // upload.
    _item->_checksumHeader = makeChecksumHeader(contentChecksumType, contentChecksum);

    const Capabilities &capabilities = propagator()->account()->capabilities();
    // If the server supports the content type, one checksum serves both purposes. With SHA1 as
    // content type and a server that supports just MD5, the code goes on and may need a second
    // pass over the file.
    if (capabilities.supportedChecksumTypes().contains(contentChecksumType)) {
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }

    // The same type over the same file gives the same value: reading the file again adds nothing.
    const QByteArray transmissionType = uploadChecksumEnabled() ? capabilities.uploadChecksumType() : QByteArray();
    if (!transmissionType.isEmpty() && transmissionType == contentChecksumType) {
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }

    // Reached when the type to send differs from the content type, or when upload checksums are
    // disabled, in which case the type is empty.
    auto computer = new ComputeChecksum(this);
    computer->setChecksumType(transmissionType);
    connect(computer, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotStartUpload);
    connect(computer, &ComputeChecksum::done, computer, &QObject::deleteLater);
    computer->start(_fileToUpload._path);
}

void PropagateUploadFileCommon::slotStartUpload(const QByteArray &transmissionChecksumType,
                                                const QByteArray &transmissionChecksum)
{
    // Undoes the append of startUploadFile() before the checks below, so that an early return does
    // not leave this job counted as active.
    propagator()->_activeJobList.removeOne(this);
    _transmissionChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    if (_item->_checksumHeader.isEmpty())
        _item->_checksumHeader = _transmissionChecksumHeader;

    const QString fullPath = propagator()->fullLocalPath(_item->_file);
    // Computing a checksum can take long for a large file, so existence, time and size are looked
    // at once more before the first byte goes out.
    if (!FileSystem::fileExists(_fileToUpload._path)) {
        done(SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(_fileToUpload._path));
        return;
    }
    if (_item->_modtime <= 0) {
        reportInvalidModTime();
        return;
    }
    // The old value is kept for the comparison: a write during the checksum would otherwise pair
    // the checksum of the earlier content with the later content and its new time.
    const qint64 previousModtime = _item->_modtime;
    _item->_modtime = FileSystem::getModTime(fullPath);
    if (_item->_modtime <= 0) {
        reportInvalidModTime();
        return;
    }
    if (_item->_modtime != previousModtime) {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::FileChanging, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // A size other than discovery's is a write since then, whatever the time in seconds says:
    // the file may be cut short by a writer that fills it next.
    const qint64 sizeNow = FileSystem::getSize(fullPath);
    if (sizeNow != _item->_size) {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::FileChanging, tr("Local file changed during syncing. It will be resumed."));
        return;
    }
    // Taken from the file that is sent. For an encrypted item that is the copy, whose size need
    // not equal the item's, which is why the check above looks at the original.
    _fileToUpload._size = FileSystem::getSize(_fileToUpload._path);

    // A file written a moment ago may still be in the hands of its writer, so it waits for a later
    // run until it is old enough.
    if (isModifiedTooRecently(fullPath, SyncEngine::minimumFileAgeForUpload, propagator()->currentDateTime())) {
        propagator()->_anotherSyncNeeded = true;
        done(SyncFileItem::FileChanging, tr("Local file changed during sync."));
        return;
    }
    doStartUpload();
}

QMap<QByteArray, QByteArray> PropagateUploadFileCommon::headers()
{
    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    // An unusable time must never be stored on the server.
    if (_item->_modtime > 0)
        headers[Protocol::mtimeRequestHeader] = QByteArray::number(_item->_modtime);
    if (qEnvironmentVariableIntValue(EnvVars::lazyOps) != 0)
        headers[Protocol::lazyOpsHeader] = QByteArrayLiteral("true");
    if (_item->_file.contains(QLatin1String(Protocol::recallTag)))
        headers[Protocol::tagHeader] = Protocol::recallTag;
    // The server holds the folder locked; the token shows that this request comes from the holder
    // of the lock.
    if (_uploadEncryptedHelper && !_uploadEncryptedHelper->folderToken().isEmpty())
        headers[Protocol::e2eTokenHeader] = _uploadEncryptedHelper->folderToken();

    // An encrypted item written to a new blob name was checked against the folder's metadata under its lock.
    const bool isNew = _item->_instruction == FSWALK_INSTRUCTION_NEW || _item->_instruction == FSWALK_INSTRUCTION_TYPE_CHANGE
        || (_uploadEncryptedHelper && _uploadEncryptedHelper->writesNewBlob());
    // The two conditions exclude each other: a replaced file must still have the known ETag, a new
    // one must find its place empty. An ETag abc is sent with quotes around it. After
    // _deleteExisting the known ETag belonged to the item that was in the way, so it is left out.
    if (!_item->_etag.isEmpty() && _item->_etag != emptyEtag && !isNew && !_deleteExisting)
        headers[Protocol::ifMatchHeader] = '"' + _item->_etag + '"';
    // A file another client created since discovery must not be overwritten unseen.
    if (isNew)
        headers[Protocol::ifNoneMatchHeader] = Protocol::ifNoneMatchAny;

    const ConflictRecord conflict = propagator()->_journal->conflictRecord(_item->_file.toUtf8());
    // A conflict copy tells the server what it was derived from. Unknown parts are left out
    // instead of being sent empty; for the base time -1 marks unknown.
    if (conflict.isValid()) {
        headers[Protocol::conflictHeader] = QByteArrayLiteral("1");
        if (!conflict.initialBasePath.isEmpty())
            headers[Protocol::conflictInitialBasePathHeader] = conflict.initialBasePath;
        if (!conflict.baseFileId.isEmpty())
            headers[Protocol::conflictBaseFileIdHeader] = conflict.baseFileId;
        if (conflict.baseModtime != -1)
            headers[Protocol::conflictBaseMtimeHeader] = QByteArray::number(conflict.baseModtime);
        if (!conflict.baseEtag.isEmpty())
            headers[Protocol::conflictBaseEtagHeader] = conflict.baseEtag;
    }
    return headers;
}

void PropagateUploadFileCommon::finalize()
{
    // The folder's metadata names the new content only once the server holds it.
    const bool handedBack = handBackEncryptedOutcome(true, [this](bool stored, const QString &error) {
        if (!stored) {
            // Applies when an existing name was overwritten. After a new blob the old one is still
            // in place and the record describes it, so the record must not get the new blob's
            // ETag.
            if (!_uploadEncryptedHelper->writesNewBlob())
                keepLocalChangePending();
            done(SyncFileItem::NormalError, error);
            return;
        }
        // Second entry for an encrypted item: the outcome is handed back by now, so this call runs
        // through to the end.
        finalize();
    });
    if (handedBack)
        return;
    // Stands before the steps that mark the item as synced: a local write during the transfer must
    // not be recorded as content the server has.
    if (!sentContentStillLocal())
        return;

    auto &quotas = propagator()->_folderQuota;
    // The upload used up space, so the remembered rest shrinks: 1000 left and 300 sent leave 700
    // for the next file of the folder. Without an entry nothing is tracked.
    const auto quota = quotas.find(quotaFolder(_item->_file));
    if (quota != quotas.end())
        *quota -= _fileToUpload._size;

    if (!updateMetadataOrReport(*_item))
        return;

    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    const bool isNew = _item->_instruction == FSWALK_INSTRUCTION_NEW || _item->_instruction == FSWALK_INSTRUCTION_TYPE_CHANGE;
    // A new file is present locally with its content, which does not fit an online-only pin,
    // perhaps one that comes from its folder. A pin that cannot be changed is logged and does not
    // fail the upload.
    if (isNew && vfs) {
        const auto pin = vfs->pinState(_item->_file);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified))
            qCWarning(lcPropagateUpload) << "Could not set pin state of" << _item->_file << "to unspecified";
    }

    // The empty UploadInfo replaces what was kept for resuming this file. It is committed before
    // the success is reported.
    propagator()->_journal->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    propagator()->_journal->commit(QStringLiteral("upload file start"));
    done(SyncFileItem::Success);
}

// Runs in two steps for an encrypted item that failed after finalized(): the first call hands the
// outcome back and returns, the second comes from the callback with the same arguments and
// reports. A caller must return after done() and not assume that the item is finished already.
void PropagateUploadFileCommon::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    // A failed transfer leaves the metadata as it is; the lock is released first.
    if (status != SyncFileItem::Success
        && handBackEncryptedOutcome(false, [this, status, errorString, category](bool, const QString &) { done(status, errorString, category); }))
        return;
    _finished = true;
    PropagateItemJob::done(status, errorString, category);
}

// Copies what the handling needs out of the reply, because that handling may run after a further
// request. The body is filled by errorStringParsingBody(), so that call has to come before the
// exception is parsed from it.
PropagateUploadFileCommon::FailedRequest PropagateUploadFileCommon::failedRequestOf(AbstractNetworkJob *job)
{
    FailedRequest failure;
    failure.error = job->reply()->error();
    failure.errorString = job->errorStringParsingBody(&failure.body);
    failure.bodyException = job->errorStringParsingBodyException(failure.body);
    return failure;
}

void PropagateUploadFileCommon::commonErrorHandling(AbstractNetworkJob *job)
{
    handleFailedRequest(failedRequestOf(job));
}

void PropagateUploadFileCommon::handleFailedRequest(const FailedRequest &failure)
{
    // The decisions below rest on _item->_httpErrorCode, which the caller must have taken from the
    // reply beforehand.
    QString errorString = failure.errorString;

    if (_item->_httpErrorCode == httpPreconditionFailed) {
        // The server's copy changed under us: look at it again next time. The server's own
        // sentence names a header, not what happened.
        qCInfo(lcPropagateUpload) << _item->_file << "refused with 412:" << errorString;
        errorString = changedOnServerText();
        propagator()->_journal->schedulePathForRemoteDiscovery(_item->_file);
        propagator()->_anotherSyncNeeded = true;
    }
    checkResettingErrors();

    SyncFileItem::Status status =
        classifyError(failure.error, _item->_httpErrorCode, failure.body);

    if (_item->_httpErrorCode == httpInsufficientStorage) {
        auto &quotas = propagator()->_folderQuota;
        const QString folder = quotaFolder(_item->_file);
        // The server tells just that this size did not fit. After a refused file of 1000 bytes 999
        // is noted, so files of 1000 bytes or more are held back without a request and smaller
        // ones are still tried. A lower value already known stays.
        const qint64 accepted = _fileToUpload._size - 1;
        quotas[folder] = quotas.contains(folder) ? qMin(quotas.value(folder), accepted) : accepted;
        reportQuotaExceeded();
        status = SyncFileItem::DetailError;
        errorString = _item->_errorString;
    }
    // Narrows a 400 to the one exception that concerns the file's name; another 400 keeps the
    // status from classifyError().
    if (_item->_httpErrorCode == httpBadRequest && failure.bodyException.endsWith(QLatin1String(Protocol::invalidPathException))) {
        status = SyncFileItem::FileNameInvalidOnServer;
        errorString = tr("Unable to upload an item with invalid characters");
    }
    abortWithError(status, errorString);
}

void PropagateUploadFileCommon::checkResettingErrors()
{
    const int code = _item->_httpErrorCode;
    // A 412 counts in any case, further codes come from the server's capabilities. Another error
    // leaves the resume record alone, so the transfer can go on where it stopped.
    if (code != httpPreconditionFailed
        && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(code))
        return;

    SyncJournalDb *journal = propagator()->_journal;
    SyncJournalDb::UploadInfo info = journal->getUploadInfo(_item->_file);
    info._errorCount += 1;
    // With a limit of 3, the first three failures are stored as counts 1, 2 and 3. The fourth
    // makes it 4 and writes an empty record, which drops the count along with the resume data.
    if (info._errorCount > maxResettingErrors) {
        qCInfo(lcPropagateUpload) << "Reset transfer of" << _item->_file << "due to repeated error" << code;
        info = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcPropagateUpload) << "Error count for maybe-reset error" << code << "on file" << _item->_file
                                  << "is" << info._errorCount;
    }
    journal->setUploadInfo(_item->_file, info);
    journal->commit(QStringLiteral("Upload info"));
}

void PropagateUploadFileCommon::startPollJob(const QString &path)
{
    auto job = new PollJob(propagator()->account(), path, _item, propagator()->_journal, propagator()->localPath(), this);
    connect(job, &PollJob::finishedSignal, this, &PropagateUploadFileCommon::slotPollFinished);

    // Committed before the job starts, so that a run ending while the server still works leaves
    // the address in the journal. Time and size say which state of the file the answer belongs to.
    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    info._url = path;
    info._modtime = _item->_modtime;
    info._fileSize = _item->_size;
    propagator()->_journal->setPollInfo(info);
    propagator()->_journal->commit(QStringLiteral("add poll info"));
    propagator()->_activeJobList.append(this);
    job->start();
}

bool PropagateUploadFileCommon::verifyLocalFileAfterTransfer()
{
    const QString fullPath = propagator()->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(fullPath)) {
        // _finished tells whether the server already has the content. Before that, a removed or
        // changed file aborts the upload with false. Afterwards there is nothing left to stop:
        // another run is requested and true lets the caller complete the item.
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return false;
        }
        propagator()->_anotherSyncNeeded = true;
    }
    if (!FileSystem::verifyFileUnchanged(fullPath, _item->_size, _item->_modtime)) {
        propagator()->_anotherSyncNeeded = true;
        if (!_finished) {
            abortWithError(SyncFileItem::FileChanging, tr("Local file changed during sync."));
            return false;
        }
    }
    return true;
}

bool PropagateUploadFileCommon::resumeRecordMatchesFile(const SyncJournalDb::UploadInfo &info) const
{
    // An inode of 0 stands for none recorded and must not match a stamp that has 0 as well. The
    // change time catches a file rewritten in place, where the inode stays the same.
    return info._inode != 0 && info._inode == _stamp.inode && info._changeTime == _stamp.ctimeNsec;
}

bool PropagateUploadFileCommon::sourceUnchanged() const
{
    if (FileStamp::of(_fileToUpload._path) != _stamp)
        return false;
    // What goes up of an encrypted file is a copy: the file it was made from must be as it was.
    return !_uploadEncryptedHelper || FileStamp::of(propagator()->fullLocalPath(_item->_file)) == _uploadEncryptedHelper->sourceStamp();
}

bool PropagateUploadFileCommon::fileUnchangedSinceStart(bool readAsExpected)
{
    // A watcher's report alone is no change: indexers and tag readers open and close files. Any
    // write moves the stamp's change time, even one that puts size and time back.
    if (readAsExpected && sourceUnchanged())
        return true;
    // Also reached when readAsExpected is false, which is enough by itself, whatever the stamp
    // says.
    qCInfo(lcPropagateUpload) << _item->_file << "was written to since its upload began";
    propagator()->_anotherSyncNeeded = true;
    abortWithError(SyncFileItem::FileChanging, tr("Local file changed during sync."));
    return false;
}

bool PropagateUploadFileCommon::sentContentStillLocal()
{
    // A file removed meanwhile is the next run's local removal.
    if (!FileSystem::fileExists(_fileToUpload._path) || sourceUnchanged())
        return true;
    qCInfo(lcPropagateUpload) << _item->_file << "was written to while its upload went: the server holds the earlier content";
    // Keeps on record which content the server received, by time, size and checksum, as the item
    // itself ends as changed and not as synced.
    SyncJournalDb::UploadInfo sent;
    sent._valid = true;
    sent._modtime = _item->_modtime;
    sent._size = _item->_size;
    sent._contentChecksum = _transmissionChecksumHeader.isEmpty() ? _item->_checksumHeader : _transmissionChecksumHeader;
    propagator()->_journal->setUploadInfo(_item->_file, sent);
    propagator()->_journal->commit(QStringLiteral("Upload info"));
    propagator()->_anotherSyncNeeded = true;
    // An encrypted item has handed back its outcome in finalize() by now, so this reports at once.
    done(SyncFileItem::FileChanging, tr("Local file changed during sync."));
    return false;
}

bool PropagateUploadFileCommon::takeCompletingReply(AbstractNetworkJob *job)
{
    QNetworkReply *reply = job->reply();
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();
    if (reply->error() != QNetworkReply::NoError) {
        commonErrorHandling(job);
        return false;
    }
    // A 202 means that the server took the request but has not finished it, so the result has to
    // be polled. Another code without an error returns true and the caller may complete the item.
    if (_item->_httpErrorCode != httpAccepted)
        return true;

    const QString pollPath = QString::fromUtf8(reply->rawHeader(Protocol::jobStatusLocationHeader));
    if (pollPath.isEmpty()) {
        done(SyncFileItem::NormalError, tr("Poll URL missing"));
        return false;
    }
    // The content has left this machine, so from here on verifyLocalFileAfterTransfer() no longer
    // aborts over a local change.
    _finished = true;
    startPollJob(pollPath);
    return false;
}

// A 412 need not mean a foreign change: if an earlier request stored the file and its reply was
// lost, the repeated one meets the ETag of our own upload. True means that the check has taken
// over and the caller must stop.
bool PropagateUploadFileCommon::checkTargetOnPreconditionFailure(AbstractNetworkJob *job)
{
    QNetworkReply *reply = job->reply();
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != httpPreconditionFailed)
        return false;
    const QNetworkRequest request = reply->request();
    // Without a condition in the request the 412 does not speak of the target's state, and the
    // ordinary error handling applies.
    if (!request.hasRawHeader(Protocol::ifMatchHeader) && !request.hasRawHeader(Protocol::ifNoneMatchHeader))
        return false;

    const FailedRequest failure = failedRequestOf(job);
    checkTargetAfterRefusal(job, httpPreconditionFailed, [this, failure] { handleFailedRequest(failure); });
    return true;
}

void PropagateUploadFileCommon::checkTargetAfterRefusal(AbstractNetworkJob *job, int httpStatus,
                                                        const std::function<void()> &refused)
{
    _item->_httpErrorCode = quint16(httpStatus);
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();
    // The checksum sent with the upload describes the transferred content; the item's own one
    // steps in if none was sent.
    const QByteArray sentChecksum = _transmissionChecksumHeader.isEmpty() ? _item->_checksumHeader : _transmissionChecksumHeader;
    const UploadTargetCheck::Content uploaded{_fileToUpload._size, _item->_modtime, sentChecksum};
    auto check = new UploadTargetCheck(propagator()->account(), propagator()->fullRemotePath(_fileToUpload._file), uploaded, this);
    connect(check, &UploadTargetCheck::holdsUpload, this, [this](const QByteArray &etag, const QByteArray &fileId) {
        propagator()->_activeJobList.removeOne(this);
        qCInfo(lcPropagateUpload) << "The upload of" << _item->_file << "was stored by an earlier request";
        // Replaces the refusal set above, since the content turned out to be in place.
        _item->_httpErrorCode = Protocol::httpCreated;
        // Has to precede verifyLocalFileAfterTransfer(), which then asks for another run instead
        // of aborting. Its result is true in that case and needs no look.
        _finished = true;
        verifyLocalFileAfterTransfer();
        takeFileId(fileId);
        _item->_etag = etag;
        finalize();
    });
    connect(check, &UploadTargetCheck::lacksUpload, this, [this, refused] {
        propagator()->_activeJobList.removeOne(this);
        refused();
    });
    // Counts as active while the check runs; both answers take it off before they go on.
    propagator()->_activeJobList.append(this);
    check->start();
}

bool PropagateUploadFileCommon::failedByOwnAbort(const AbstractNetworkJob *job) const
{
    // Tells a reply that failed while this job was aborting from one that failed by itself.
    return _aborting && job->reply() && job->reply()->error() != QNetworkReply::NoError;
}

void PropagateUploadFileCommon::takeFileId(const QByteArray &fileId)
{
    // A changed id is logged and not refused: the id passed in replaces the old one. For an item
    // without an id nothing is logged.
    if (!_item->_fileId.isEmpty() && _item->_fileId != fileId)
        qCWarning(lcPropagateUpload) << "File ID changed!" << _item->_fileId << fileId;
    _item->_fileId = fileId;
}

void PropagateUploadFileCommon::slotPollFinished()
{
    propagator()->_activeJobList.removeOne(this);
    // The poll job was given the same item and leaves its result there, so a failure is passed on
    // with the status and text found in it.
    if (_item->_status != SyncFileItem::Success) {
        done(_item->_status, _item->_errorString);
        return;
    }
    finalize();
}

void PropagateUploadFileCommon::abortWithError(SyncFileItem::Status status, const QString &error)
{
    // Aborted replies report at once and may lead back here; the first reason stands and the later
    // ones are dropped.
    if (_aborting)
        return;
    abortNetworkJobs(Synchronous, [](AbstractNetworkJob *) { return true; });
    done(status, error);
}

void PropagateUploadFileCommon::abortNetworkJobs(AbortType abortType,
                                                 const std::function<bool(AbstractNetworkJob *)> &mayAbort)
{
    if (_aborting)
        return;
    // Set before the first reply is aborted, so that failedByOwnAbort() already recognizes the
    // errors that follow.
    _aborting = true;

    // Count first: an aborted reply reports at once, and the count must be complete by then.
    QVector<QNetworkReply *> toAbort;
    auto running = std::make_shared<int>(0);
    for (AbstractNetworkJob *job : qAsConst(_jobs)) {
        // A job whose reply is missing or finished has nothing to abort, and counting it would
        // keep the total from reaching zero.
        QNetworkReply *reply = job->reply();
        if (!reply || !reply->isRunning())
            continue;
        ++*running;
        if (mayAbort(job))
            toAbort.append(reply);
    }
    // Read before the loop, because aborting lowers the count. With one running reply it goes from
    // 1 to 0 and the lambda emits abortFinished(); testing the count after the loop would emit it
    // a second time.
    const bool nothingRunning = *running == 0;
    QPointer<PropagateUploadFileCommon> self(this);
    // Goes over the collected replies and not over _jobs, which may lose entries while aborted
    // jobs report.
    for (QNetworkReply *reply : qAsConst(toAbort)) {
        if (abortType == Asynchronous) {
            connect(reply, &QNetworkReply::finished, this, [self, running] {
                if (--*running == 0 && self)
                    Q_EMIT self->abortFinished();
            });
        }
        reply->abort();
    }
    if (abortType == Asynchronous && nothingRunning)
        Q_EMIT abortFinished();
}

void PropagateUploadFileCommon::adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize)
{
    const qint64 current = job->timeoutMsec();
    const qint64 wanted = qRound64(lastJobTimeoutMsecPerByte * double(fileSize));
    // 20 GB ask for 3600000 ms and get the cap of 1800000. 1 GB asks for 180000, so a current
    // timeout of 300000 stays: the value is never lowered. A current timeout above the cap becomes
    // the upper bound itself, which keeps the bounds of qBound() in order.
    job->setTimeout(qBound(current, wanted, qMax(current, lastJobTimeoutCapMsec)));
}

} // namespace SKV
