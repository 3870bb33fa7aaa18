// SPDX-License-Identifier: GPL-2.0-or-later
#include "bulkpropagatorjob.h"

#include "account.h"
#include "checksums.h"
#include "computechecksum.h"
#include "emptyfileconfirmation.h"
#include "envvars.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "protocolconstants.h"
#include "putmultifilejob.h"
#include "skarvelpropagator.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "uploadtargetcheck.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <utility>

namespace SKV {

// Uploads small files in batches, each batch as one multipart request. scheduleSelfOrChild() takes
// files off the queue, and each passes through confirmation, checksum and last local checks before
// it joins the prepared list. When the last file of the batch has left preparation,
// triggerUpload() sends the prepared ones and the next batch may start while the request travels.
// The reply is taken apart file by file, and finalize() stores what succeeded. Each outcome goes
// through done(), which lets an item complete only once, and checkPropagationIsDone() ends the job
// when queue, preparations, requests and target checks are all empty.
Q_LOGGING_CATEGORY(lcBulkPropagatorJob, "corvane.sync.propagator.bulkupload", QtInfoMsg)

namespace {
constexpr int httpOk = 200;
constexpr int httpPreconditionFailed = 412;
constexpr int httpInsufficientStorage = 507;
// Repeated failures past this count start the upload afresh.
constexpr int maxResettingErrors = 3;
// Stands in an item for an etag that is not known. headers() treats it like an empty one, so it
// never goes out in an If-Match.
const QByteArray emptyEtag = QByteArrayLiteral("empty_etag");
} // namespace

// The queue is the job's own copy, because preparation pops items off its front. Both containers
// reserve room for one batch, the most that is prepared at a time.
BulkPropagatorJob::BulkPropagatorJob(SkarvelPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _queuedItems(items)
{
    _preparedUploads.reserve(Protocol::Bulk::batchSize);
    _filesAwaitingChecksum.reserve(Protocol::Bulk::batchSize);
}

// A type change counts as new because whatever the server holds at that path is another kind of
// entry, whose etag is no condition for this file. The answer decides between If-Match and
// If-None-Match in headers(), and whether finalizeOneFile() looks at the pin state.
bool BulkPropagatorJob::isNewOnServer(const SyncFileItem &item)
{
    return item._instruction == FsWalkEnums::FSWALK_INSTRUCTION_NEW
        || item._instruction == FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE;
}

// The path travels as the value of a part header, where a line break would end the header early. A
// path such as "a\nb.txt" is therefore refused, while spaces and non-ASCII letters pass.
bool BulkPropagatorJob::isPathSendable(const QString &path)
{
    return std::none_of(path.cbegin(), path.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Preparation of one batch.

bool BulkPropagatorJob::scheduleSelfOrChild()
{
    // Only one batch is prepared at a time: until each of its files has left the awaiting set, a
    // further call does nothing. preparationEnded() leads back here when the set is empty.
    if (_queuedItems.empty() || !_filesAwaitingChecksum.isEmpty())
        return false;
    // Each request in flight holds its batch's files open.
    if (_runningRequests.size() >= propagator()->maximumActiveTransferJob())
        return false;

    _state = Running;
    for (int i = 0; i < Protocol::Bulk::batchSize && !_queuedItems.empty(); ++i) {
        const SyncFileItemPtr item = _queuedItems.front();
        _queuedItems.pop_front();
        // The path goes in before the preparation starts, because prepareItem() can fail on the
        // spot and reach preparationEnded(), which expects to find it there.
        _filesAwaitingChecksum.insert(item->_file);
        prepareItem(item);
    }
    // True only when nothing is left to take from the queue and no prepared file waits for its
    // request.
    return _queuedItems.empty() && _preparedUploads.isEmpty();
}

void BulkPropagatorJob::prepareItem(const SyncFileItemPtr &item)
{
    UploadFileInfo info;
    info._relativeName = item->_file;
    info._byteSize = item->_size;
    info._localFullPath = propagator()->fullLocalPath(info._relativeName);
    // The key of this file in the awaiting set. It is kept apart from the item's path because
    // doStartUpload() may rename the file and change that path; removing the new name would leave
    // the old one in the set, and the batch would never be sent.
    info._queuedPath = item->_file;
    qCDebug(lcBulkPropagatorJob) << "Scheduling bulk propagator job:" << this << "and starting upload of item"
                                 << "with file:" << info._relativeName << "with size:" << info._byteSize
                                 << "with path:" << info._localFullPath;
    // An empty file may need a second look before its emptiness is uploaded. Files that don't need
    // it go straight on to the checksum.
    if (!EmptyFileConfirmation::isNeeded(propagator()->_journal, *item)) {
        startUploadFile(item, info);
        return;
    }
    // The batch waits for it: the file stays among those being prepared.
    auto confirmation = new EmptyFileConfirmation(info._localFullPath, this);
    connect(confirmation, &EmptyFileConfirmation::confirmed, this, [this, item, info] { startUploadFile(item, info); });
    connect(confirmation, &EmptyFileConfirmation::changed, this, [this, item, info] {
        propagator()->_anotherSyncNeeded = true;
        slotOnErrorStartFolderUnlock(item, SyncFileItem::FileChanging, tr("Local file changed during syncing. It will be resumed."),
                                     ErrorCategory::GenericError);
        preparationEnded(info._queuedPath);
    });
    connect(confirmation, &EmptyFileConfirmation::confirmed, confirmation, &QObject::deleteLater);
    connect(confirmation, &EmptyFileConfirmation::changed, confirmation, &QObject::deleteLater);
    // Started only after the connections are made, so a result that comes at once is not lost.
    // Either result also schedules the deletion of the helper.
    confirmation->start();
}

void BulkPropagatorJob::startUploadFile(SyncFileItemPtr item, UploadFileInfo fileToUpload)
{
    if (propagator()->_abortRequested)
        return;
    if (!isPathSendable(propagator()->fullRemotePath(item->destination()))) {
        // Goes by single upload next time: the bulk blacklist takes it.
        slotOnErrorStartFolderUnlock(item, SyncFileItem::SoftError,
                                     tr("The file name %1 cannot be sent in a bulk upload")
                                         .arg(QDir::toNativeSeparators(item->_file)),
                                     ErrorCategory::GenericError);
        preparationEnded(fileToUpload._queuedPath);
        return;
    }
    slotComputeTransmissionChecksum(item, fileToUpload);
}

void BulkPropagatorJob::slotComputeTransmissionChecksum(SyncFileItemPtr item, UploadFileInfo fileToUpload)
{
    // Taken before the checksum, so that no write between the two goes unseen.
    fileToUpload._stamp = FileStamp::of(fileToUpload._localFullPath);
    auto *computeChecksum = new ComputeChecksum(this);
    // With upload checksums turned off the type is empty. The later comparisons allow for an empty
    // MD5: partStillCurrent() then relies on size and stamp, sentContentStillLocal() on the stamp
    // alone.
    computeChecksum->setChecksumType(uploadChecksumEnabled() ? QByteArray(Protocol::ChecksumType::md5) : QByteArray());
    connect(computeChecksum, &ComputeChecksum::done, this,
            [this, item, fileToUpload](const QByteArray &type, const QByteArray &value) {
                slotStartUpload(item, fileToUpload, type, value);
            });
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(fileToUpload._localFullPath);
}

void BulkPropagatorJob::slotStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload,
                                        const QByteArray &transmissionChecksumType,
                                        const QByteArray &transmissionChecksum)
{
    // The same header goes into the upload record and into the target check after a refused part,
    // so it must be set before either is built.
    item->_checksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);

    const QString preparedPath = fileToUpload._localFullPath;
    const QString itemLocalPath = propagator()->fullLocalPath(item->_file);

    // The outcome is reported before the preparation ends, because preparationEnded() may find
    // this was the last file and finish the job with the overall status as it stands then.
    const auto fail = [&](SyncFileItem::Status status, const QString &error) {
        slotOnErrorStartFolderUnlock(item, status, error, ErrorCategory::GenericError);
        preparationEnded(fileToUpload._queuedPath);
    };

    if (!FileSystem::fileExists(preparedPath)) {
        fail(SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(preparedPath));
        return;
    }

    const qint64 prevModtime = item->_modtime;
    item->_modtime = FileSystem::getModTime(itemLocalPath);
    // Zero or a negative time means that no usable time could be read. It would otherwise go out
    // as the file's modification time, so the upload stops here.
    if (item->_modtime <= 0) {
        fail(SyncFileItem::NormalError,
             tr("File %1 has invalid modification time. Do not upload to the server.")
                 .arg(QDir::toNativeSeparators(item->_file)));
        return;
    }
    // The item already carries the new time at this point, hence the saved previous one. A
    // difference means the file was written after discovery, so the decision to upload it rests on
    // old facts and the next run has to look again.
    if (prevModtime != item->_modtime) {
        propagator()->_anotherSyncNeeded = true;
        qCDebug(lcBulkPropagatorJob) << "trigger another sync after checking modified time of item" << item->_file
                                     << "prevModtime" << prevModtime << "Curr" << item->_modtime;
        fail(SyncFileItem::FileChanging, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // A size other than discovery's is a write since then, whatever the time in seconds says.
    if (FileSystem::getSize(itemLocalPath) != item->_size) {
        propagator()->_anotherSyncNeeded = true;
        fail(SyncFileItem::FileChanging, tr("Local file changed during syncing. It will be resumed."));
        return;
    }
    // This count becomes the content length of the part, the length the device reads, and the size
    // partStillCurrent() expects of the bytes read.
    fileToUpload._byteSize = FileSystem::getSize(preparedPath);

    // A file written a moment ago may still be in the middle of a save. Its upload is left to a
    // later run, when it has reached the minimum age.
    if (isModifiedTooRecently(itemLocalPath, SyncEngine::minimumFileAgeForUpload, propagator()->currentDateTime())) {
        propagator()->_anotherSyncNeeded = true;
        fail(SyncFileItem::FileChanging, tr("Local file changed during sync."));
        return;
    }

    doStartUpload(item, fileToUpload, transmissionChecksum);
}

void BulkPropagatorJob::doStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload,
                                      const QByteArray &transmissionChecksum)
{
    // An abort may have come while the confirmation or the checksum was awaited, so it is asked
    // for again before the journal or the file is touched.
    if (propagator()->_abortRequested)
        return;

    SyncJournalDb *journal = propagator()->_journal;
    SyncJournalDb::UploadInfo resume;
    resume._chunk = 0;
    resume._transferid = 0;
    resume._size = item->_size;
    resume._modtime = item->_modtime;
    resume._errorCount = 0;
    resume._valid = true;
    resume._contentChecksum = item->_checksumHeader;
    // Written and committed before the request exists. If the run ends between sending and the
    // reply, the journal still names the content that was under way; finalizeOneFile() clears the
    // record after a success.
    journal->setUploadInfo(item->_file, resume);
    journal->commit(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> partHeaders = headers(item);
    partHeaders[Protocol::Bulk::contentLengthHeader] = QByteArray::number(fileToUpload._byteSize);

    // The local file takes its new name before the upload, so that local and remote names agree.
    // From here on the item, the upload info and the source path must all name the new file, since
    // the device opens that path later.
    if (!item->_renameTarget.isEmpty() && item->_file != item->_renameTarget) {
        const QString oldPath = propagator()->fullLocalPath(item->_file);
        const QString newPath = propagator()->fullLocalPath(item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(oldPath, newPath, &renameError)) {
            done(item, SyncFileItem::NormalError, QStringLiteral("File contains trailing spaces and couldn't be renamed"),
                 ErrorCategory::GenericError);
            preparationEnded(fileToUpload._queuedPath);
            return;
        }
        qCWarning(lcBulkPropagatorJob) << "Renamed" << oldPath << "to" << newPath << "before upload";
        Q_EMIT propagator()->touchedFile(oldPath);
        Q_EMIT propagator()->touchedFile(newPath);
        item->_file = item->_renameTarget;
        fileToUpload._relativeName = item->_renameTarget;
        fileToUpload._localFullPath = newPath;
        // Our rename moves the change time; the checksum compared after reading still vouches
        // for the content.
        fileToUpload._stamp = FileStamp::of(newPath);
        item->_modtime = FileSystem::getModTime(newPath);
        if (item->_modtime <= 0) {
            slotOnErrorStartFolderUnlock(item, SyncFileItem::NormalError,
                                         tr("File %1 has invalid modified time. Do not upload to the server.")
                                             .arg(QDir::toNativeSeparators(item->_file)),
                                         ErrorCategory::GenericError);
            preparationEnded(fileToUpload._queuedPath);
            return;
        }
    }

    // Built from the relative name after a possible rename. The same string is sent as the part's
    // path and is the key under which slotPutFinished() looks for this file in the reply.
    const QString remotePath = propagator()->fullRemotePath(fileToUpload._relativeName);
    partHeaders[Protocol::Bulk::fileMd5Header] = transmissionChecksum;

    // The entry holds all that is needed after the request has gone: the item to complete, the
    // stamp and MD5 to compare the local file with, and the path to find its answer by.
    BulkUploadItem entry;
    entry._owningAccount = propagator()->account();
    entry._syncItem = item;
    entry._fileToSend = fileToUpload;
    entry._serverPath = remotePath;
    entry._sourcePath = fileToUpload._localFullPath;
    entry._byteCount = fileToUpload._byteSize;
    entry._partHeaders = partHeaders;
    qCInfo(lcBulkPropagatorJob) << remotePath << "transmission checksum" << transmissionChecksum
                                << fileToUpload._localFullPath;
    _preparedUploads.append(std::move(entry));

    preparationEnded(fileToUpload._queuedPath);
}

// Every way out of preparation that reports a result must come through here exactly once for its
// file. With 3 files in a batch, the first two calls only shrink the set and the third sends
// whatever was prepared, or moves on if nothing was.
void BulkPropagatorJob::preparationEnded(const QString &queuedPath)
{
    _filesAwaitingChecksum.remove(queuedPath);
    if (!_filesAwaitingChecksum.isEmpty())
        return;
    // Files prepared before a later failure of the same batch are still sent.
    if (!_preparedUploads.isEmpty() && !propagator()->_abortRequested)
        triggerUpload();
    else
        checkPropagationIsDone();
}

// Builds the headers of one part from the item alone. The length, the MD5 and the server path are
// added by doStartUpload() and triggerUpload(), which know them.
QMap<QByteArray, QByteArray> BulkPropagatorJob::headers(const SyncFileItemPtr &item) const
{
    using namespace Protocol::Bulk;
    QMap<QByteArray, QByteArray> result;
    result[contentTypeHeader] = octetStream;
    result[fileMtimeHeader] = QByteArray::number(item->_modtime);
    if (EnvVars::lazyOpsEnabled())
        result[lazyOpsHeader] = "true";
    if (item->_file.contains(QLatin1String(recallTag)))
        result[tagHeader] = recallTag;

    // The two conditions exclude each other: a file known to the server must still have the etag
    // we saw, a new one must not exist yet. A known file without a usable etag gets neither, so a
    // refusal of it is not followed by a target check.
    if (!item->_etag.isEmpty() && item->_etag != emptyEtag && !isNewOnServer(*item))
        result[ifMatchHeader] = '"' + item->_etag + '"';
    // A file another client created since discovery must not be overwritten unseen.
    if (isNewOnServer(*item))
        result[ifNoneMatchHeader] = ifNoneMatchAny;

    // A conflict copy tells the server which version it came from. Each detail is sent only if the
    // record has it; a base time of -1 means there is none.
    const ConflictRecord conflict = propagator()->_journal->conflictRecord(item->_file.toUtf8());
    if (conflict.isValid()) {
        result[Protocol::conflictHeader] = "1";
        if (!conflict.baseEtag.isEmpty())
            result[conflictBaseEtagHeader] = conflict.baseEtag;
        if (!conflict.baseFileId.isEmpty())
            result[conflictBaseFileIdHeader] = conflict.baseFileId;
        if (conflict.baseModtime != -1)
            result[conflictBaseMtimeHeader] = QByteArray::number(conflict.baseModtime);
        if (!conflict.initialBasePath.isEmpty())
            result[conflictInitialBasePathHeader] = conflict.initialBasePath;
    }
    return result;
}

void BulkPropagatorJob::triggerUpload()
{
    SentBatch batch;
    std::vector<SingleUploadFileData> parts;
    parts.reserve(size_t(_preparedUploads.size()));

    // Taking the list out leaves the member empty, so files prepared from now on gather for the
    // next request and none of these can be sent twice.
    const QVector<BulkUploadItem> prepared = std::exchange(_preparedUploads, {});
    for (BulkUploadItem entry : prepared) {
        // The parts go one after another: each joins the bandwidth limit when it starts to send.
        auto device = std::make_unique<UploadDevice>(entry._sourcePath, 0, entry._byteCount, propagator()->bandwidthManager(),
                                                     UploadDevice::Registration::AtFirstRead);
        // Read before the request goes: the part's checksum is taken from the bytes it sends.
        device->setReadWholeOnOpen(true);
        if (!device->open(QIODevice::ReadOnly)) {
            // Only this file fails; the others of the batch still go.
            qCWarning(lcBulkPropagatorJob) << "Could not prepare upload device: " << device->errorString();
            abortWithError(entry._syncItem, SyncFileItem::NormalError, device->errorString());
            continue;
        }
        if (!partStillCurrent(entry, device->wholeContent()))
            continue;
        entry._partHeaders[Protocol::Bulk::filePathHeader] = entry._serverPath.toUtf8();
        parts.push_back(SingleUploadFileData { std::move(device), entry._partHeaders });
        // The offset is the number of file bytes before this part. Parts of 100, 50 and 200 bytes
        // get the offsets 0, 100 and 150 and a total of 350, from which slotUploadProgress() works
        // out how far each part is. Skipped files must not be counted, so this comes after the
        // checks.
        batch.offsets.append(batch.totalBytes);
        batch.reported.append(0);
        batch.totalBytes += entry._byteCount;
        batch.entries.append(std::move(entry));
    }
    _preparedUploads.reserve(Protocol::Bulk::batchSize);

    // All files may have failed to open or have changed. Without a request no reply will come to
    // move the job on, so that has to happen here.
    if (batch.entries.isEmpty()) {
        checkPropagationIsDone();
        return;
    }

    const QUrl url = Utility::concatUrlPath(propagator()->account()->url(), QLatin1String(Protocol::Bulk::path));
    auto *job = new PutMultiFileJob(propagator()->account(), url, std::move(parts), this);
    connect(job, &PutMultiFileJob::finishedSignal, this, &BulkPropagatorJob::slotPutFinished);
    connect(job, &PutMultiFileJob::uploadProgress, this, &BulkPropagatorJob::slotUploadProgress);
    connect(job, &QObject::destroyed, this, &BulkPropagatorJob::slotJobDestroyed);
    adjustLastJobTimeout(job, batch.totalBytes);
    // The batch is filed under its job before the start, because the progress and finish handlers
    // find it by the sender and ignore a job they don't know.
    _sentBatches.emplace(job, std::move(batch));
    _runningRequests.append(job);
    job->start();
    // The next batch is prepared while this one travels.
    if (!_queuedItems.empty())
        propagator()->scheduleNextJob();
}

// Compares the bytes that are about to be sent with the checksum and stamp taken during
// preparation. Size and MD5 vouch for the content read, and the stamp shows a write to the file
// since then. On a mismatch the item is completed here, so the caller only has to drop the entry.
bool BulkPropagatorJob::partStillCurrent(BulkUploadItem &entry, const QByteArray &content)
{
    const SyncFileItemPtr &item = entry._syncItem;
    const QByteArray md5 = entry._partHeaders.value(Protocol::Bulk::fileMd5Header);
    const QByteArray sentMd5 = md5.isEmpty() ? QByteArray() : QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    const bool unchanged = content.size() == entry._byteCount && sentMd5 == md5
        && FileStamp::of(entry._sourcePath) == entry._fileToSend._stamp;
    if (unchanged)
        return true;
    qCInfo(lcBulkPropagatorJob) << item->_file << "changed since its checksum was taken";
    propagator()->_anotherSyncNeeded = true;
    done(item, SyncFileItem::FileChanging, tr("Local file changed during sync."), ErrorCategory::GenericError);
    return false;
}

// The time allowed grows with the size up to a cap, but never falls below what the job already
// has. For a job with 300000 ms and a cap of 600000, a proposal of 5000 leaves 300000, one of
// 400000 is taken, and one of 900000 gives 600000.
void BulkPropagatorJob::adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize) const
{
    const qint64 proposal = qRound64(Protocol::Bulk::timeoutMsecPerByte * double(fileSize));
    job->setTimeout(qMax(qMin(proposal, qint64(Protocol::Bulk::maxTimeoutMsec)), job->timeoutMsec()));
}

// Only logs and completes the item. The file stays in the awaiting set, so a caller still in
// preparation must follow with preparationEnded().
void BulkPropagatorJob::slotOnErrorStartFolderUnlock(SyncFileItemPtr item, SyncFileItem::Status status,
                                                     const QString &errorString, ErrorCategory errorCategory)
{
    qCInfo(lcBulkPropagatorJob) << status << errorString << int(errorCategory);
    done(item, status, errorString, errorCategory);
}

// Replies and completion.

void BulkPropagatorJob::slotPutFinished()
{
    auto *job = qobject_cast<PutMultiFileJob *>(sender());
    Q_ASSERT(job);
    // The place of this request is freed before its files are handled, because completing them can
    // lead to scheduleSelfOrChild(), which counts the running requests. The removal repeated when
    // the job is destroyed finds nothing.
    slotJobDestroyed(job);
    auto it = _sentBatches.find(job);
    if (it == _sentBatches.end())
        return;
    const SentBatch batch = std::move(it->second);
    // Taken out before any item is completed, so a late progress signal no longer finds the batch.
    _sentBatches.erase(it);

    const QNetworkReply::NetworkError networkError = job->reply()->error();
    const int httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = job->reply()->readAll();
    // A body that is not a JSON object gives an empty object. No file then has a member of its
    // own, and each is judged by the status of the whole request.
    const QJsonObject fullReply = QJsonDocument::fromJson(body).object();
    if (httpStatus == httpInsufficientStorage)
        Q_EMIT propagator()->insufficientRemoteStorage();

    for (const BulkUploadItem &entry : batch.entries) {
        // An answer for the single file comes first, even when the request as a whole failed: some
        // parts may have been stored before the error.
        const auto member = fullReply.constFind(entry._serverPath);
        if (member != fullReply.constEnd()) {
            slotPutFinishedOneFile(entry, job, member->toObject());
        } else if (httpStatus == httpInsufficientStorage) {
            takeFailedRequest(*entry._syncItem, *job);
            abortWithError(entry._syncItem, SyncFileItem::DetailError,
                           tr("The server has no space left for this upload"));
        } else if (networkError != QNetworkReply::NoError) {
            takeFailedRequest(*entry._syncItem, *job);
            entry._syncItem->_status = SyncFileItem::NormalError;
            abortWithError(entry._syncItem, SyncFileItem::NormalError, failedRequestText(*job, body));
        } else {
            // Sent but not answered: upload it singly next time.
            abortWithError(entry._syncItem, SyncFileItem::NormalError,
                           tr("The server did not report on the upload of this file"));
        }
    }

    finalize(batch.entries, fullReply);
}

// To be called before the item is completed, because done() passes the item on to others, who then
// see the code, time and request id of the failure. The code is 0 if no HTTP answer came.
void BulkPropagatorJob::takeFailedRequest(SyncFileItem &item, PutMultiFileJob &job)
{
    item._httpErrorCode = quint16(job.reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    item._responseTimeStamp = job.responseTimestamp();
    item._requestId = job.requestId();
}

// Prefers the server's own message, from its error header if present and otherwise from the body.
// A 503 with the message "Maintenance" reads: Server replied "503 Service Unavailable" to the
// upload (Maintenance).
QString BulkPropagatorJob::failedRequestText(PutMultiFileJob &job, const QByteArray &body)
{
    QNetworkReply *reply = job.reply();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP answer, the network layer says what went wrong.
    if (httpStatus == 0)
        return job.errorString();
    const QString status = tr("Server replied \"%1 %2\" to the upload")
                               .arg(httpStatus)
                               .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    const QString message = reply->hasRawHeader(Protocol::errorStringHeader)
        ? QString::fromUtf8(reply->rawHeader(Protocol::errorStringHeader))
        : extractErrorMessage(body);
    return message.isEmpty() ? status : QStringLiteral("%1 (%2)").arg(status, message);
}

// Takes one file's answer into its item. A stored file is only marked as a success here and
// completed later by finalize(); a failure is completed at once or handed to a target check.
void BulkPropagatorJob::slotPutFinishedOneFile(const BulkUploadItem &singleFile, PutMultiFileJob *job,
                                               const QJsonObject &fileReply)
{
    const SyncFileItemPtr &item = singleFile._syncItem;
    qCInfo(lcBulkPropagatorJob) << item->_file << "file headers" << fileReply;

    // Only an explicit false says the file was stored.
    const QJsonValue error = fileReply.value(QLatin1String(Protocol::Bulk::replyError));
    // A missing field or one of another type counts as refused: {"error": false} is stored, while
    // {} and {"error": "false"} are not.
    const bool stored = error.isBool() && !error.toBool();
    item->_httpErrorCode = stored ? httpOk : httpPreconditionFailed;
    item->_responseTimeStamp = job->responseTimestamp();
    item->_requestId = job->requestId();

    if (!stored) {
        const QString message = fileReply.value(QLatin1String(Protocol::Bulk::replyMessage)).toString();
        const bool conditional = singleFile._partHeaders.contains(Protocol::Bulk::ifMatchHeader)
            || singleFile._partHeaders.contains(Protocol::Bulk::ifNoneMatchHeader);
        // A condition can fail because an earlier request, whose reply was lost, already stored
        // this very content. The server is then asked what it holds before the file is given up.
        // Without a condition that explanation falls away.
        if (conditional)
            checkTargetOfRefusedFile(singleFile, message);
        else
            failRefusedFile(item, message);
        return;
    }

    item->_status = SyncFileItem::Success;
    const QByteArray etag = getEtagFromJsonReply(fileReply);
    const bool finished = !etag.isEmpty();
    const QString fullFilePath = propagator()->fullLocalPath(item->_file);
    if (!checkFileStillExists(item, finished, fullFilePath))
        return;
    // False means that the item has been completed as changing. It must not take the new etag,
    // since its journal record has to stay as it was for the next run to see the change.
    if (!sentContentStillLocal(singleFile))
        return;

    // Two reply fields can carry the id. This one is applied first, and the other, if not empty,
    // replaces it below.
    computeFileId(item, fileReply);
    item->_etag = etag;
    const QByteArray fileId = readJsonReplyField(fileReply, Protocol::Bulk::replyFileId);
    // An empty id in the reply says nothing new; it must not wipe the one we have.
    if (!fileId.isEmpty())
        item->_fileId = fileId;
    item->_remotePerm =
        RemotePermissions::fromServerString(QString::fromLatin1(readJsonReplyField(fileReply, Protocol::Bulk::replyPermissions)));
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::IsShared) || item->_sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    // A server that did not accept the modification time still stored the content, so this is only
    // logged.
    const QByteArray mtimeState = readJsonReplyField(fileReply, Protocol::Bulk::replyMtime);
    if (mtimeState != Protocol::mtimeAccepted)
        qCWarning(lcBulkPropagatorJob) << "Server does not support X-SK-MTime" << mtimeState;
}

void BulkPropagatorJob::checkTargetOfRefusedFile(const BulkUploadItem &entry, const QString &message)
{
    const SyncFileItemPtr item = entry._syncItem;
    // While the item is in this set, finalize() passes over it and the job can't finish. Both
    // answers must take it out again before they go on. The handlers hold the item themselves,
    // which keeps the pointer used as key valid.
    _itemsCheckingTarget.insert(item.data());
    const UploadTargetCheck::Content uploaded{entry._byteCount, item->_modtime, item->_checksumHeader};
    auto check = new UploadTargetCheck(propagator()->account(), entry._serverPath, uploaded, this);
    connect(check, &UploadTargetCheck::holdsUpload, this, [this, entry](const QByteArray &etag, const QByteArray &fileId) {
        const SyncFileItemPtr &item = entry._syncItem;
        _itemsCheckingTarget.remove(item.data());
        qCInfo(lcBulkPropagatorJob) << "The upload of" << item->_file << "was stored by an earlier request";
        item->_httpErrorCode = httpOk;
        item->_status = SyncFileItem::Success;
        const QString fullFilePath = propagator()->fullLocalPath(item->_file);
        // With the second argument true the result is true in any case. The call is made for its
        // side effect: a local file that has vanished asks for another run.
        checkFileStillExists(item, true, fullFilePath);
        if (!sentContentStillLocal(entry)) {
            checkPropagationIsDone();
            return;
        }
        item->_etag = etag;
        item->_fileId = fileId;
        // From here the file is treated like one stored by the batch. The reply argument is only
        // logged, so an empty one will do.
        finalize({entry}, {});
    });
    connect(check, &UploadTargetCheck::lacksUpload, this, [this, item, message] {
        _itemsCheckingTarget.remove(item.data());
        failRefusedFile(item, message);
        checkPropagationIsDone();
    });
    check->start();
}

// Expects the item's HTTP code to be set already, because checkResettingErrors() reads it from
// there.
void BulkPropagatorJob::failRefusedFile(const SyncFileItemPtr &item, const QString &message)
{
    // A refused part is taken as a 412, as a single upload takes it: perhaps the file changed
    // or appeared on the server since discovery, so the next run looks at it again, and it goes
    // by single upload, whose answer tells more.
    checkResettingErrors(item);
    propagator()->_journal->schedulePathForRemoteDiscovery(item->_file);
    abortWithError(item, SyncFileItem::SoftError, message);
}

// A missing field or one that is not a string gives an empty array, so a number such as 42 reads
// as absent.
QByteArray BulkPropagatorJob::readJsonReplyField(const QJsonObject &reply, const char *fieldName)
{
    return reply.value(QLatin1String(fieldName)).toString().toLatin1();
}

// Takes the first of three fields that holds an etag: the SK one, then the upper-case one, then
// the plain one. If they disagree this is logged, and the order still decides.
QByteArray BulkPropagatorJob::getEtagFromJsonReply(const QJsonObject &reply)
{
    const QByteArray skEtag = parseEtag(readJsonReplyField(reply, Protocol::Bulk::replySkEtag).constData());
    const QByteArray upperEtag = parseEtag(readJsonReplyField(reply, Protocol::Bulk::replyEtagUpper).constData());
    const QByteArray etag = parseEtag(readJsonReplyField(reply, Protocol::Bulk::replyEtag).constData());
    if (!skEtag.isEmpty() && skEtag != etag && skEtag != upperEtag) {
        qCDebug(lcBulkPropagatorJob) << "Quite peculiar, we have an etag != SK-Etag [no problem!]" << etag << upperEtag
                                     << skEtag;
    }
    if (!skEtag.isEmpty())
        return skEtag;
    return upperEtag.isEmpty() ? etag : upperEtag;
}

void BulkPropagatorJob::computeFileId(const SyncFileItemPtr &item, const QJsonObject &fileReply) const
{
    const QByteArray fileId = readJsonReplyField(fileReply, Protocol::Bulk::replySkFileId);
    if (fileId.isEmpty())
        return;
    if (!item->_fileId.isEmpty() && item->_fileId != fileId)
        qCWarning(lcBulkPropagatorJob) << "File ID changed!" << item->_fileId << fileId;
    item->_fileId = fileId;
}

// A false result means that the item has already been completed with an error. With an etag in
// hand the upload stands although the local file is gone, and another run deals with the removal.
bool BulkPropagatorJob::checkFileStillExists(const SyncFileItemPtr &item, bool finished,
                                             const QString &fullFilePath)
{
    if (FileSystem::fileExists(fullFilePath))
        return true;
    if (!finished) {
        abortWithError(item, SyncFileItem::SoftError, tr("The local file was removed during sync."));
        return false;
    }
    propagator()->_anotherSyncNeeded = true;
    return true;
}

// Guards against recording as synced a file that was written to while its upload went. A false
// result means that the item is already completed, so callers must not finalize it.
bool BulkPropagatorJob::sentContentStillLocal(const BulkUploadItem &entry)
{
    const SyncFileItemPtr &item = entry._syncItem;
    // A file removed meanwhile is the next run's local removal.
    if (!FileSystem::fileExists(entry._sourcePath))
        return true;
    bool unchanged = FileStamp::of(entry._sourcePath) == entry._fileToSend._stamp;
    // The watcher's report makes us look at the content as well: a write through a shared
    // mapping may leave the stamp as it was. A report of a file only opened changes nothing.
    const QByteArray md5 = entry._partHeaders.value(Protocol::Bulk::fileMd5Header);
    // Reading and hashing the whole file is costly, so it is done only when the stamp shows no
    // change, there is an MD5 to compare with, and the watcher named the file. A file that can't
    // be opened counts as changed.
    if (unchanged && !md5.isEmpty() && propagator()->reportedByWatcher(item->_file)) {
        QFile file(entry._sourcePath);
        unchanged = file.open(QIODevice::ReadOnly) && QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex() == md5;
    }
    if (unchanged)
        return true;
    // The server holds what was sent, the file's record stays, and the upload record written
    // before the request names the content: the next run sends the file again.
    qCInfo(lcBulkPropagatorJob) << item->_file << "was written to while its upload went: the server holds the earlier content";
    propagator()->_anotherSyncNeeded = true;
    done(item, SyncFileItem::FileChanging, tr("Local file changed during sync."), ErrorCategory::GenericError);
    return false;
}

void BulkPropagatorJob::checkResettingErrors(const SyncFileItemPtr &item) const
{
    const int code = item->_httpErrorCode;
    // Besides 412, the server's capabilities can name further codes that count. Any other code
    // leaves the upload record untouched.
    if (code != httpPreconditionFailed
        && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(code)) {
        return;
    }
    SyncJournalDb *journal = propagator()->_journal;
    SyncJournalDb::UploadInfo uploadInfo = journal->getUploadInfo(item->_file);
    uploadInfo._errorCount += 1;
    if (uploadInfo._errorCount > maxResettingErrors) {
        qCInfo(lcBulkPropagatorJob) << "Reset transfer of" << item->_file << "due to repeated error" << code;
        uploadInfo = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcBulkPropagatorJob) << "Error count for maybe-reset error" << code << "on file" << item->_file << "is"
                                    << uploadInfo._errorCount;
    }
    journal->setUploadInfo(item->_file, uploadInfo);
    journal->commit(QStringLiteral("Upload info"));
}

void BulkPropagatorJob::abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status,
                                       const QString &error)
{
    abort(Synchronous);
    done(item, status, error, ErrorCategory::GenericError);
}

// Completes the files that no earlier step has completed and that await no target check. It must
// run after all answers of the batch were handled, because it takes an item that is still open as
// stored.
void BulkPropagatorJob::finalize(const QVector<BulkUploadItem> &entries, const QJsonObject &fullReply)
{
    qCDebug(lcBulkPropagatorJob) << "Received a full reply" << fullReply;
    for (const BulkUploadItem &entry : entries) {
        const SyncFileItemPtr &item = entry._syncItem;
        // Every failure was reported already; what is left was stored by the server.
        if (isCompleted(item) || _itemsCheckingTarget.contains(item.data()))
            continue;
        finalizeOneFile(entry);
        // finalizeOneFile() completes an item only when it fails, so one still open here has its
        // metadata stored and ends with the status set from the reply.
        if (!isCompleted(item))
            done(item, item->_status, QString(), ErrorCategory::GenericError);
    }
    checkPropagationIsDone();
}

void BulkPropagatorJob::finalizeOneFile(const BulkUploadItem &oneFile)
{
    const SyncFileItemPtr &item = oneFile._syncItem;
    // The metadata goes first and the upload record is cleared last: if storing fails or the file
    // is locked, the early returns leave the record in the journal.
    const auto result = propagator()->updateMetadata(*item);
    if (!result) {
        done(item, SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()),
             ErrorCategory::GenericError);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file),
             ErrorCategory::GenericError);
        return;
    }

    Vfs *vfs = propagator()->syncOptions()._vfs.data();
    // The content of a file just uploaded is present locally, which an online-only pin
    // contradicts, so the pin goes back to unspecified. A failure to do so is logged and does not
    // undo the upload.
    if (isNewOnServer(*item) && vfs) {
        const Optional<PinState> pin = vfs->pinState(item->_file);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(item->_file, PinState::Unspecified))
            qCWarning(lcBulkPropagatorJob) << "Could not set pin state of" << item->_file << "to unspecified";
    }

    SyncJournalDb *journal = propagator()->_journal;
    journal->setUploadInfo(item->_file, SyncJournalDb::UploadInfo());
    journal->commit(QStringLiteral("upload file start"));
}

// The single exit for every item. The steps below build on each other: the status may be raised to
// fatal or softened after an abort before the blacklist and the overall status are derived from
// it.
void BulkPropagatorJob::done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString,
                             ErrorCategory category)
{
    // Several paths can reach the same item, for instance a failed check followed by finalize().
    // The first outcome wins and itemCompleted is emitted once.
    if (isCompleted(item)) {
        qCWarning(lcBulkPropagatorJob) << "Item already completed, not again:" << item->destination() << status
                                       << errorString;
        return;
    }
    _completedItems.insert(item.data());

    // A file that changed locally is no failure of the bulk upload. It leaves before the blacklist
    // and the overall status, so the next run may send it in a batch again.
    if (status == SyncFileItem::FileChanging) {
        propagator()->leaveForNextRun(*item, errorString);
        Q_EMIT propagator()->itemCompleted(item, category);
        return;
    }
    item->_status = status;
    if (propagator()->serverStoppedAnswering(*item))
        item->_status = SyncFileItem::FatalError;
    qCInfo(lcBulkPropagatorJob) << "Item completed" << item->destination() << item->_status << item->_instruction
                                << errorString;
    handleFileRestoration(item, errorString);

    // Once the run is being aborted, errors are likely to be its consequence. Softening a fatal
    // one also keeps handleJobDoneErrors() from calling for another abort.
    if (propagator()->_abortRequested
        && (item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError)) {
        item->_status = SyncFileItem::SoftError;
    }
    if (item->_status != SyncFileItem::Success) {
        handleBulkUploadBlackList(item);
        propagator()->_anotherSyncNeeded = true;
    }
    handleJobDoneErrors(item, status);
    Q_EMIT propagator()->itemCompleted(item, category);
}

// For a restoration, success and conflict are shown as a restoration of their own, and any other
// status gets a text saying that the restoration failed. Other items just take the error text.
void BulkPropagatorJob::handleFileRestoration(const SyncFileItemPtr &item, const QString &errorString) const
{
    if (!item->_isRestoration) {
        item->_errorString = errorString;
        return;
    }
    if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Conflict)
        item->_status = SyncFileItem::Restoration;
    else
        item->_errorString = tr("Restoration failed: %1").arg(errorString);
}

void BulkPropagatorJob::handleBulkUploadBlackList(const SyncFileItemPtr &item) const
{
    propagator()->addToBulkUploadBlackList(item->_file);
}

void BulkPropagatorJob::handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status)
{
    if (item->hasErrorStatus()) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << item->destination() << "by" << this
                                << "with status" << item->_status << "and error:" << item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << item->destination() << "by" << this << "with status"
                             << item->_status;
    }

    // A fatal error concerns the whole run, not this file alone, so the propagator is stopped.
    if (item->_status == SyncFileItem::FatalError)
        propagator()->abort();

    // The item's status decides, not the one passed in, which done() may have changed since and
    // which is only logged. A success leaves the overall status alone; among failures the last one
    // counts, so a DetailError followed by a SoftError ends as NormalError.
    switch (item->_status) {
    case SyncFileItem::Success:
        break;
    case SyncFileItem::DetailError:
        _overallStatus = SyncFileItem::DetailError;
        qCInfo(lcBulkPropagatorJob) << "modify final status DetailError" << _overallStatus << status;
        break;
    default:
        _overallStatus = SyncFileItem::NormalError;
        qCInfo(lcBulkPropagatorJob) << "modify final status NormalError" << _overallStatus << status;
        break;
    }
}

// May be called after any step, as it does nothing while work remains. With files still queued it
// starts the next batch instead, and the flag makes sure that finished is emitted once.
void BulkPropagatorJob::checkPropagationIsDone()
{
    if (!_queuedItems.empty()) {
        scheduleSelfOrChild();
        return;
    }
    if (!_runningRequests.isEmpty() || !_filesAwaitingChecksum.isEmpty() || !_itemsCheckingTarget.isEmpty()
        || _finishedEmitted)
        return;

    qCInfo(lcBulkPropagatorJob) << "final status" << _overallStatus;
    _finishedEmitted = true;
    Q_EMIT finished(_overallStatus);
    propagator()->scheduleNextJob();
}

void BulkPropagatorJob::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0)
        return;
    auto it = _sentBatches.find(sender());
    // The batch is gone once the reply was handled, and a total that is not positive can't be
    // divided by.
    if (it == _sentBatches.end() || total <= 0)
        return;
    SentBatch &batch = it->second;
    // The body also holds part headers and boundaries: spread what was sent over the file bytes.
    const qint64 fileBytesSent = qint64(double(sent) * double(batch.totalBytes) / double(total));
    for (int i = 0; i < batch.entries.size(); ++i) {
        const qint64 partBytes = qBound<qint64>(0, fileBytesSent - batch.offsets.at(i), batch.entries.at(i)._byteCount);
        // Parts that are finished or not yet begun keep their value from signal to signal, and
        // only a change is passed on.
        if (partBytes == batch.reported.at(i))
            continue;
        batch.reported[i] = partBytes;
        propagator()->reportProgress(*batch.entries.at(i)._syncItem, partBytes);
    }
}

// Also runs from the destroyed signal, when the job is no more than a QObject. The pointer is only
// compared, never cast or followed.
void BulkPropagatorJob::slotJobDestroyed(QObject *job)
{
    _runningRequests.removeAll(job);
}

} // namespace SKV
