// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateuploadfileng.h"

#include "account.h"
#include "backgroundchecksum.h"
#include "checksums.h"
#include "deletejob.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "getfilejob.h"
#include "lscoljob.h"
#include "mkcoljob.h"
#include "movejob.h"
#include "protocolconstants.h"
#include "putfilejob.h"
#include "skarvelpropagator.h"
#include "staleuploadfolders.h"
#include "uploaddevice.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QtConcurrent>

#include <memory>

namespace SKV {

// Sends one file in numbered chunks, one PUT at a time, into a server folder named after
// _transferId, then has the joined result moved onto the target. The start either lists the folder
// of an earlier attempt or makes a new one; both ways lead to startNextChunk, which each finished
// PUT calls again until no bytes are left and startMove takes over. _sent and _currentChunk hold
// the position, and the journal record lets a later run find the folder again. Each asynchronous
// step holds one entry in the propagator's _activeJobList, which the slot for its reply takes out
// before the next step adds its own.
Q_LOGGING_CATEGORY(lcPropagateUploadNG, "corvane.sync.propagator.upload.ng", QtInfoMsg)

namespace {
// Not a failure in two places: a DELETE finds the stale chunk already gone, or a MOVE finds that
// the upload folder has been used up.
constexpr int httpNotFound = 404;
// The WebDAV answer to MKCOL on a path that exists already.
constexpr int httpMethodNotAllowed = 405;
constexpr int httpNoContent = 204;
const char assemblySource[] = "/.file";
constexpr int prefixReadBufferSize = 256 * 1024;

// Feeds the first length bytes of the file to checksum; false when they cannot all be read.
bool hashFilePrefix(BackgroundChecksum &checksum, const QString &path, qint64 length)
{
    // Reading starts at offset 0 whatever bytesAdded() says, so the digest is right only if
    // checksum is still empty on entry.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray buffer(prefixReadBufferSize, Qt::Uninitialized);
    while (checksum.bytesAdded() < length) {
        // The request is capped at what is still missing, so bytes past length stay out of the
        // digest. With full reads, a length of 600 KiB takes 256, 256 and then 88 KiB.
        const qint64 n = file.read(buffer.data(), qMin<qint64>(buffer.size(), length - checksum.bytesAdded()));
        // Zero means the file ends before length, a negative value a read error. Either way the
        // prefix cannot be completed, and looping on would not end.
        if (n <= 0)
            return false;
        checksum.addData(buffer.constData(), n);
    }
    return checksum.isValid();
}
} // namespace

PropagateUploadFileNG::PropagateUploadFileNG(SkarvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateUploadFileCommon(propagator, item)
{
}

PropagateUploadFileNG::~PropagateUploadFileNG() = default;

// The result follows _transferId, so the id must be set before a request is built, and changing it
// makes the old folder unreachable through this method.
QUrl PropagateUploadFileNG::chunkUploadFolderUrl() const
{
    const QString path = QLatin1String(Protocol::uploadsPath) + propagator()->account()->davUser() + QLatin1Char('/')
        + QString::number(_transferId);
    return Utility::concatUrlPath(propagator()->account()->url(), path);
}

QUrl PropagateUploadFileNG::chunkUrl(int chunk) const
{
    // The number is padded with zeros to a fixed width; slotPropfindIterate turns such a name back
    // into the number when a transfer is resumed.
    const QString name = QStringLiteral("%1").arg(chunk, Protocol::chunkNameDigits, 10, QLatin1Char('0'));
    return Utility::concatUrlPath(chunkUploadFolderUrl(), name);
}

QString PropagateUploadFileNG::destination() const
{
    // The path stays decoded because startMove percent-encodes it for its header; an encoded path
    // would be encoded twice there. cleanPath also folds the double slash that joining the two
    // parts can leave.
    return QDir::cleanPath(propagator()->account()->davUrl().path(QUrl::FullyDecoded)
                           + propagator()->fullRemotePath(_fileToUpload._file));
}

void PropagateUploadFileNG::doStartUpload()
{
    propagator()->_activeJobList.append(this);

    // The record is written by startNewUpload before the folder is made, so it can name a folder
    // that holds no chunks or does not exist. Both cases end in a usable upload: an empty listing
    // starts at chunk 0, and a failed one that is not fatal starts a new transfer.
    const SyncJournalDb::UploadInfo progressInfo = propagator()->_journal->getUploadInfo(_item->_file);
    const bool chunked = progressInfo._valid && progressInfo._transferid != 0;
    // A changed file must not be completed from chunks of its old content. Size and time can
    // be put back by a rewrite, and the checksum is often unknown before sending; the change
    // time and inode are not.
    const bool sameContent = progressInfo._contentChecksum.isEmpty() || _item->_checksumHeader.isEmpty()
        || progressInfo._contentChecksum == _item->_checksumHeader;
    // An unknown checksum on either side does not block resuming, so in that case size, time and
    // the file's recorded identity decide alone.
    const bool sameFile = progressInfo._modtime == _item->_modtime && progressInfo._size == _item->_size && sameContent
        && resumeRecordMatchesFile(progressInfo);
    if (chunked && !sameFile)
        qCInfo(lcPropagateUploadNG) << "Not resuming" << _item->_file << ": the file changed since its chunks were sent";

    if (chunked && sameFile) {
        _transferId = progressInfo._transferid;
        auto job = new LsColJob(propagator()->account(), chunkUploadFolderUrl(), this);
        // The lengths are needed because chunk sizes vary within a transfer: the resume offset is
        // the sum of what the server reports, not a chunk count times a fixed size.
        job->setProperties({QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getcontentlength")});
        trackJob(job);
        connect(job, &LsColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotPropfindFinished);
        connect(job, &LsColJob::finishedWithError, this, &PropagateUploadFileNG::slotPropfindFinishedWithError);
        connect(job, &LsColJob::directoryListingIterated, this, &PropagateUploadFileNG::slotPropfindIterate);
        job->start();
        return;
    }
    // Handing the old id to startNewUpload makes it delete the outdated folder before it picks a
    // new id.
    if (chunked)
        _transferId = progressInfo._transferid;
    startNewUpload();
}

void PropagateUploadFileNG::deleteUploadFolderUnawaited(QObject *parent)
{
    // The request is not tracked in _jobs, so no slot here waits for it and its outcome does not
    // hold up or fail the upload.
    StaleUploadFolders::remove(propagator()->account(), propagator()->_journal, _transferId, parent);
}

void PropagateUploadFileNG::forgetTransfer()
{
    // An empty record keeps the next run from resuming. It replaces the old one before the folder
    // is deleted, so a stop in between cannot leave a record that invites the use of these chunks.
    propagator()->_journal->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    propagator()->_journal->commit(QStringLiteral("Upload info"));
    // The item is over: the propagator, not this job, outlives the request.
    deleteUploadFolderUnawaited(propagator());
}

void PropagateUploadFileNG::slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties)
{
    const QString folderPath = chunkUploadFolderUrl().path(QUrl::FullyDecoded);
    // The listing includes the folder itself, whose last path part is the transfer id. Without
    // this test a folder listed as 12345 would be taken for chunk number 12345.
    if (name == folderPath || name == folderPath + QLatin1Char('/'))
        return;
    const QString chunkName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    bool ok = false;
    const qint64 chunk = chunkName.toLongLong(&ok);
    // Names that are not numbers, such as the assembled ".file", are no chunks.
    if (!ok)
        return;
    // The server's own spelling of the name is kept for a later DELETE, since the number alone
    // does not give back its zero padding. A missing length counts as 0.
    _serverChunks[chunk] = ServerChunkInfo{properties.value(QStringLiteral("getcontentlength")).toLongLong(), chunkName};
}

void PropagateUploadFileNG::slotPropfindFinished()
{
    untrackJob(qobject_cast<AbstractNetworkJob *>(sender()));
    propagator()->_activeJobList.removeOne(this);

    _currentChunk = 0;
    _sent = 0;
    // Only an unbroken run from chunk 0 can be kept. With chunks 0, 1 and 3 of 10 bytes each,
    // _sent becomes 20, _currentChunk becomes 2, and chunk 3 stays in the map as stale.
    while (_serverChunks.contains(_currentChunk)) {
        _sent += _serverChunks.take(_currentChunk).size;
        ++_currentChunk;
    }

    if (_sent > _fileToUpload._size) {
        qCCritical(lcPropagateUploadNG) << "Inconsistency while resuming " << _item->_file << ": the size on the server ("
                                        << _sent << ") is bigger than the size of the file (" << _fileToUpload._size << ")";
        _serverChunks.clear();
        // slotMkColFinished takes out one entry, so the one removed above has to be put back
        // before a new upload starts.
        propagator()->_activeJobList.append(this);
        startNewUpload();
        return;
    }

    qCInfo(lcPropagateUploadNG) << "Resuming " << _item->_file << " from chunk " << _currentChunk << "; sent =" << _sent;
    _resumed = _currentChunk > 0;

    if (!_serverChunks.isEmpty()) {
        // Chunks behind a gap would be joined into the file; remove them first.
        propagator()->_activeJobList.append(this);
        // All the deletions share the single list entry added above. This flag gathers their
        // failures until the last one has answered.
        _removeJobError = false;
        const auto stale = _serverChunks;
        _serverChunks.clear();
        for (const ServerChunkInfo &chunk : stale) {
            auto job = new DeleteJob(propagator()->account(), Utility::concatUrlPath(chunkUploadFolderUrl(), chunk.name), this);
            trackJob(job);
            connect(job, &DeleteJob::finishedSignal, this, &PropagateUploadFileNG::slotDeleteJobFinished);
            job->start();
        }
        return;
    }
    startNextChunk();
}

void PropagateUploadFileNG::slotPropfindFinishedWithError()
{
    auto job = qobject_cast<LsColJob *>(sender());
    untrackJob(job);
    if (failedByOwnAbort(job))
        return;
    QNetworkReply *reply = job->reply();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const SyncFileItem::Status status = classifyError(reply->error(), httpStatus);
    if (status == SyncFileItem::FatalError) {
        _item->_requestId = job->requestId();
        propagator()->_activeJobList.removeOne(this);
        abortWithError(status, job->errorStringParsingBody());
        return;
    }
    // The folder could not be listed, but the error is not fatal: the upload starts over and keeps
    // using the list entry made in doStartUpload. Entries from a listing that broke off midway
    // must not survive.
    _serverChunks.clear();
    startNewUpload();
}

void PropagateUploadFileNG::slotDeleteJobFinished()
{
    auto job = qobject_cast<DeleteJob *>(sender());
    untrackJob(job);
    if (failedByOwnAbort(job))
        return;
    QNetworkReply *reply = job->reply();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A chunk that is already gone is as good as deleted.
    if (reply->error() != QNetworkReply::NoError && httpStatus != httpNotFound) {
        const SyncFileItem::Status status = classifyError(reply->error(), httpStatus);
        if (status == SyncFileItem::FatalError) {
            _item->_requestId = job->requestId();
            abortWithError(status, job->errorString());
            return;
        }
        qCWarning(lcPropagateUploadNG) << "DeleteJob errored out" << job->errorString() << reply->url();
        _removeJobError = true;
    }
    // The remaining deletions must answer first: sending earlier could let a stale chunk be joined
    // into the file or race with a new one of the same number.
    if (!_jobs.isEmpty())
        return;
    propagator()->_activeJobList.removeOne(this);
    if (_removeJobError) {
        // What is left in the folder cannot be told; start over.
        propagator()->_activeJobList.append(this);
        startNewUpload();
        return;
    }
    startNextChunk();
}

void PropagateUploadFileNG::startNewUpload()
{
    // The record names one folder only: the folder of the transfer this one replaces would
    // otherwise stay on the server for good, whatever made the old transfer unusable.
    if (_transferId != 0)
        deleteUploadFolderUnawaited(this);
    // Random bits are mixed with time, size and name so that two uploads are unlikely to share a
    // folder. The casts and the shift drop high bits of large values, which does no harm in an
    // identifier.
    _transferId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16)
        ^ qHash(_fileToUpload._file);
    _sent = 0;
    _currentChunk = 0;
    _resumed = false;
    // A checksum that has already taken in bytes would be wrong for a transfer that begins again
    // at offset 0; startNextChunk makes a fresh one.
    _checksum.reset();
    propagator()->reportProgress(*_item, 0);

    SyncJournalDb::UploadInfo info;
    info._valid = true;
    info._transferid = _transferId;
    info._size = _item->_size;
    info._modtime = _item->_modtime;
    info._contentChecksum = _item->_checksumHeader;
    // Inode and change time let the next run notice a rewrite that kept size and modification
    // time.
    info._inode = _stamp.inode;
    info._changeTime = _stamp.ctimeNsec;
    propagator()->_journal->setUploadInfo(_item->_file, info);
    propagator()->_journal->commit(QStringLiteral("Upload info"));

    const MkColJob::ExtraHeaders headers{{Protocol::totalLengthHeader, QByteArray::number(_fileToUpload._size)}};
    auto job = new MkColJob(propagator()->account(), chunkUploadFolderUrl(), headers, this);
    connect(job, &MkColJob::finishedWithError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotMkColFinished);
    job->start();
}

void PropagateUploadFileNG::slotMkColFinished()
{
    propagator()->_activeJobList.removeOne(this);
    auto job = qobject_cast<MkColJob *>(sender());
    QNetworkReply *reply = job->reply();
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The folder's name is ours alone: a repeated request whose first reply was lost finds it made.
    if (_item->_httpErrorCode == httpMethodNotAllowed) {
        qCInfo(lcPropagateUploadNG) << "Upload folder of" << _item->_file << "exists already";
        startNextChunk();
        return;
    }
    // A reply without a network error still fails unless it is 201, as only that confirms that the
    // folder was made.
    if (reply->error() != QNetworkReply::NoError || _item->_httpErrorCode != Protocol::httpCreated) {
        _item->_requestId = job->requestId();
        const SyncFileItem::Status status =
            classifyError(reply->error(), _item->_httpErrorCode);
        QString error = job->errorStringParsingBody();
        if (error.isEmpty())
            error = tr("Unexpected return code from server (%1)").arg(_item->_httpErrorCode);
        // The status code may be one that classifyError does not see as an error, for instance
        // 200. Passing that on would end a failed item as a success, so it is raised to
        // NormalError.
        abortWithError(status == SyncFileItem::NoStatus || status == SyncFileItem::Success ? SyncFileItem::NormalError : status,
                       error);
        return;
    }
    startNextChunk();
}

void PropagateUploadFileNG::startNextChunk()
{
    if (propagator()->_abortRequested)
        return;

    if (!_checksumTypeWhileSending.isEmpty() && !_checksum)
        _checksum = std::make_shared<BackgroundChecksum>(_checksumTypeWhileSending);
    // In a new transfer the devices hash what they read, so the count keeps up with _sent. After a
    // resume it is 0 while _sent is not, and the prefix must go in first because a digest depends
    // on byte order.
    if (_checksum && _checksum->bytesAdded() < _sent) {
        hashSentPrefix();
        return;
    }

    // With a chunk size of 10 and a file of 25 bytes the sizes are 10, 10, 5 and then 0, which
    // leads to the final MOVE. An empty file gets there without a PUT.
    _currentChunkSize = qMin(propagator()->_chunkSize, _fileToUpload._size - _sent);
    if (_currentChunkSize == 0) {
        startMove();
        return;
    }

    auto device = std::make_unique<UploadDevice>(_fileToUpload._path, _sent, _currentChunkSize, propagator()->bandwidthManager());
    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadNG) << "Could not prepare upload device: " << device->errorString();
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return;
    }

    if (_checksum)
        device->hashWhileReading(_checksum);

    // The offset must be taken before _sent moves on. From the next line on, _sent counts the
    // chunk in flight as sent, which slotUploadProgress corrects for.
    const PUTFileJob::Headers headers{{Protocol::chunkOffsetHeader, QByteArray::number(_sent)}};
    _sent += _currentChunkSize;

    // release() empties the unique_ptr when the device goes to the job, so the progress connection
    // needs this plain pointer.
    UploadDevice *devicePtr = device.get();
    auto job = new PUTFileJob(propagator()->account(), chunkUrl(_currentChunk), device.release(), headers, _currentChunk, this);
    trackJob(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileNG::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileNG::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, devicePtr, &UploadDevice::slotJobUploadProgress);
    job->start();
    propagator()->_activeJobList.append(this);
    _currentChunk++;
}

void PropagateUploadFileNG::hashSentPrefix()
{
    // The entry marks the job as busy while a worker thread reads the file, since no network
    // request stands for it during that time.
    propagator()->_activeJobList.append(this);
    auto watcher = new QFutureWatcher<bool>(this);
    // Connected before setFuture, so that a task that ends at once is not missed. When
    // startNextChunk runs again the count has reached _sent, and it goes on to sending.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        propagator()->_activeJobList.removeOne(this);
        if (!watcher->result()) {
            abortWithError(SyncFileItem::SoftError, tr("The file %1 could not be read").arg(QDir::toNativeSeparators(_item->_file)));
            return;
        }
        startNextChunk();
    });
    // The task keeps the calculator alive should the job go first.
    watcher->setFuture(QtConcurrent::run([checksum = _checksum, path = _fileToUpload._path, length = _sent] {
        return hashFilePrefix(*checksum, path, length);
    }));
}

bool PropagateUploadFileNG::takeStreamedChecksum()
{
    if (!_checksum)
        return true;
    // A digest counts only if exactly as many bytes went in as the file has; fewer or more leave
    // it empty, which is treated as a failure.
    const QByteArray checksum = _checksum->bytesAdded() == _fileToUpload._size ? _checksum->result() : QByteArray();
    _checksum.reset();
    if (checksum.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "The checksum of" << _item->_file << "did not cover the whole file";
        return false;
    }
    _transmissionChecksumHeader = makeChecksumHeader(_checksumTypeWhileSending, checksum);
    // The item takes the same value as the MOVE header, so what is recorded locally and what the
    // server is told agree.
    _item->_checksumHeader = _transmissionChecksumHeader;
    return true;
}

void PropagateUploadFileNG::startMove()
{
    // The chunks of a resumed transfer were hashed from the file as it is now: a write since
    // the transfer began would let the checksum vouch for content the server never got.
    if (!fileUnchangedSinceStart()) {
        forgetTransfer();
        return;
    }
    if (!takeStreamedChecksum()) {
        propagator()->_anotherSyncNeeded = true;
        abortWithError(SyncFileItem::SoftError, tr("The checksum of %1 could not be computed").arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }
    // From here on slotPutFinished ignores a PUT that still reports, so it cannot start another
    // chunk beside the MOVE.
    _finished = true;
    const QString target = destination();
    const QByteArray encodedTarget = QUrl::toPercentEncoding(target, "/");

    auto headers = this->headers();
    // If-Match on a MOVE would be tested against the source, the assembled file in the upload
    // folder. The WebDAV If header can name the resource its ETag belongs to, so the condition
    // moves there with the target's encoded path: "a b" becomes "a%20b" and slashes stay.
    const QByteArray ifMatch = headers.take(Protocol::ifMatchHeader);
    if (!ifMatch.isEmpty())
        headers[Protocol::ifHeader] = "<" + encodedTarget + "> ([" + ifMatch + "])";
    if (!_transmissionChecksumHeader.isEmpty())
        headers[Protocol::checksumHeader] = _transmissionChecksumHeader;
    headers[Protocol::totalLengthHeader] = QByteArray::number(_fileToUpload._size);

    const QUrl source = Utility::concatUrlPath(chunkUploadFolderUrl(), QLatin1String(assemblySource));
    auto job = new MoveJob(propagator()->account(), source, target, headers, this);
    trackJob(job);
    connect(job, &MoveJob::finishedSignal, this, &PropagateUploadFileNG::slotMoveJobFinished);
    propagator()->_activeJobList.append(this);
    adjustLastJobTimeout(job, _fileToUpload._size);
    job->setServerMayTakeLong();
    job->start();
}

void PropagateUploadFileNG::slotPutFinished()
{
    auto job = qobject_cast<PUTFileJob *>(sender());
    untrackJob(job);
    propagator()->_activeJobList.removeOne(this);
    if (_finished || failedByOwnAbort(job))
        return;

    QNetworkReply *reply = job->reply();
    if (reply->error() != QNetworkReply::NoError) {
        _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _item->_requestId = job->requestId();
        commonErrorHandling(job);
        return;
    }

    // The added millisecond keeps the division in adaptChunkSize from dividing by zero when a
    // chunk finishes within the clock's resolution.
    adaptChunkSize(job->msSinceStart() + 1);

    // Until the final request the server holds no file: any change fails the item, which the
    // next run sends again. A checksum taken while sending would vouch for mixed content.
    if (!verifyLocalFileAfterTransfer()) {
        forgetTransfer();
        return;
    }
    if (!fileUnchangedSinceStart()) {
        forgetTransfer();
        return;
    }

    // Chunks a new transfer sends again, up to where the last attempt failed, are no progress:
    // only a resumed transfer's chunks end the back-off of earlier failures.
    if (_sent < _fileToUpload._size && _resumed) {
        forgetEarlierFailures();
        // The stored record is read back and changed in one field, so the transfer id and the
        // file's identity needed for resuming survive.
        SyncJournalDb::UploadInfo info = propagator()->_journal->getUploadInfo(_item->_file);
        info._errorCount = 0;
        propagator()->_journal->setUploadInfo(_item->_file, info);
        propagator()->_journal->commit(QStringLiteral("Upload info"));
    }
    startNextChunk();
}

void PropagateUploadFileNG::adaptChunkSize(qint64 elapsedMsec)
{
    const SyncOptions &options = propagator()->syncOptions();
    const qint64 targetMsec = options._targetChunkUploadDuration.count();
    if (targetMsec <= 0)
        return;
    // The estimate uses the bytes really sent, so a short last chunk does not distort it. 10 MB in
    // 20 s with a target of 60 s predicts 30 MB.
    const qint64 predictedGoodSize = _currentChunkSize * targetMsec / elapsedMsec;
    // Going only halfway to the estimate dampens a single fast or slow chunk: from 10 MB with 30
    // MB predicted, the next size is 20 MB before the limits apply. The value is kept on the
    // propagator, so it outlasts this file.
    const qint64 nextSize = propagator()->_chunkSize / 2 + predictedGoodSize / 2;
    propagator()->_chunkSize = qBound(options._minChunkSize, nextSize, options._maxChunkSize);
    qCInfo(lcPropagateUploadNG) << "Chunked upload of" << _currentChunkSize << "bytes took" << elapsedMsec
                                << "ms, desired is" << targetMsec << "ms, expected good chunk size is" << predictedGoodSize
                                << "bytes and nudged next chunk size to " << propagator()->_chunkSize << "bytes";
}

void PropagateUploadFileNG::slotMoveJobFinished()
{
    propagator()->_activeJobList.removeOne(this);
    auto job = qobject_cast<MoveJob *>(sender());
    untrackJob(job);
    // This has to come before takeCompletingReply, which would handle the 404 as an ordinary error
    // and end the item.
    if (job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == httpNotFound) {
        checkAssembledTarget(job);
        return;
    }
    if (!takeCompletingReply(job))
        return;
    QNetworkReply *reply = job->reply();
    // 201 means that the target was created, 204 that an existing one was replaced.
    if (_item->_httpErrorCode != Protocol::httpCreated && _item->_httpErrorCode != httpNoContent) {
        abortWithError(SyncFileItem::NormalError, tr("Unexpected return code from server (%1)").arg(_item->_httpErrorCode));
        return;
    }

    const QByteArray fileId = reply->rawHeader(Protocol::fileIdHeader);
    if (fileId.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return a SK-FileID";
        abortWithError(SyncFileItem::NormalError, tr("Missing File ID from server"));
        return;
    }
    takeFileId(fileId);

    _item->_etag = getEtagFromReply(reply);
    if (_item->_etag.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return an ETAG";
        abortWithError(SyncFileItem::NormalError, tr("Missing ETag from server"));
        return;
    }
    finalize();
}

void PropagateUploadFileNG::checkAssembledTarget(MoveJob *move)
{
    // The upload folder is gone after an assembly: a repeated MOVE gets 404 over a complete file.
    const QString moveError = move->errorStringParsingBody();
    checkTargetAfterRefusal(move, httpNotFound, [this, moveError] {
        checkResettingErrors();
        abortWithError(SyncFileItem::NormalError, moveError);
    });
}

void PropagateUploadFileNG::slotUploadProgress(qint64 sent, qint64 total)
{
    // With both values 0 the formula below would give _sent and show the chunk in flight as
    // complete.
    if (sent == 0 && total == 0)
        return;
    // _sent already includes the whole current chunk, so its unsent part is taken off: with _sent
    // at 20 and 4 of 10 bytes gone, the progress is 14.
    propagator()->reportProgress(*_item, _sent + sent - total);
}

void PropagateUploadFileNG::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJobs(abortType, [abortType](AbstractNetworkJob *job) {
        // True lets the job be aborted. An asynchronous abort spares the MOVE, because the server
        // may already be writing the target and its reply is needed to know the result; other
        // kinds of abort stop it too.
        return abortType != Asynchronous || !qobject_cast<MoveJob *>(job);
    });
}

} // namespace SKV
