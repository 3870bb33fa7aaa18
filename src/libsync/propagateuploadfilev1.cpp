// SPDX-License-Identifier: GPL-2.0-or-later
#include "propagateuploadfilev1.h"

#include "account.h"
#include "capabilities.h"
#include "deletejob.h"
#include "envvars.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "filestamp.h"
#include "getfilejob.h"
#include "propfindjob.h"
#include "protocolconstants.h"
#include "putfilejob.h"
#include "skarvelpropagator.h"
#include "uploaddevice.h"
#include "utility.h"

#include <cmath>
#include <memory>

namespace SKV {

Q_LOGGING_CATEGORY(lcPropagateUploadV1, "corvane.sync.propagator.upload.v1", QtInfoMsg)

namespace {
const char byteWrittenProperty[] = "byteWritten";
}

qint64 PropagateUploadFileV1::chunkSize() const
{
    return propagator()->syncOptions()._chunkSize;
}

void PropagateUploadFileV1::doStartUpload()
{
    _chunkCount = int(std::ceil(double(_fileToUpload._size) / double(chunkSize())));
    _startChunk = 0;
    _transferId = uint(Utility::rand()) ^ uint(_item->_modtime) ^ (uint(_fileToUpload._size) << 16);

    const SyncJournalDb::UploadInfo progressInfo = propagator()->_journal->getUploadInfo(_item->_file);
    const bool checksumMatches = progressInfo._contentChecksum == _item->_checksumHeader
        || progressInfo._contentChecksum.isEmpty() || _item->_checksumHeader.isEmpty();
    // The chunks on the server must come from the file as it is now.
    if (progressInfo._valid && progressInfo._transferid != 0 && progressInfo._modtime == _item->_modtime
        && progressInfo._size == _item->_size && checksumMatches && resumeRecordMatchesFile(progressInfo)) {
        _startChunk = progressInfo._chunk;
        _transferId = progressInfo._transferid;
        qCInfo(lcPropagateUploadV1) << _item->_file << ": Resuming from chunk " << _startChunk;
    } else if (_chunkCount <= 1 && !_item->_checksumHeader.isEmpty()) {
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._modtime = _item->_modtime;
        info._size = _item->_size;
        info._contentChecksum = _item->_checksumHeader;
        propagator()->_journal->setUploadInfo(_item->_file, info);
        propagator()->_journal->commit(QStringLiteral("Upload info"));
    }

    _currentChunk = 0;
    propagator()->reportProgress(*_item, 0);
    startNextChunk();
}

QString PropagateUploadFileV1::chunkPath(int chunk) const
{
    const uint nameTransferId = _transferId ^ uint(chunkSize());
    return _fileToUpload._file + QStringLiteral("-chunking-%1-%2-%3").arg(nameTransferId).arg(_chunkCount).arg(chunk);
}

bool PropagateUploadFileV1::parallelChunksAllowed() const
{
    if (_currentChunk + _startChunk >= _chunkCount - 1)
        return false;
    const AccountPtr account = propagator()->account();
    if (account->capabilities().chunkingParallelUploadDisabled())
        return false;
    const QByteArray env = qgetenv(EnvVars::parallelChunk);
    if (!env.isEmpty())
        return env != "false" && env != "0";
    return account->serverVersionInt() >= Account::makeServerVersion(8, 0, 3);
}

void PropagateUploadFileV1::startNextChunk()
{
    if (propagator()->_abortRequested)
        return;

    // The last chunk completes the file on the server, so it goes alone after all others.
    if (!_jobs.isEmpty() && _currentChunk + _startChunk >= _chunkCount - 1)
        return;

    auto headers = this->headers();
    headers[Protocol::totalLengthHeader] = QByteArray::number(_fileToUpload._size);
    headers[Protocol::chunkSizeHeader] = QByteArray::number(chunkSize());

    QString path = _fileToUpload._file;
    qint64 chunkStart = 0;
    qint64 currentChunkSize = _fileToUpload._size;
    bool isFinalChunk = true;
    if (_chunkCount > 1) {
        const int sendingChunk = (_currentChunk + _startChunk) % _chunkCount;
        qCInfo(lcPropagateUploadV1) << "Upload chunk" << sendingChunk << "of" << _chunkCount
                                    << "transferid(remote)=" << (_transferId ^ uint(chunkSize()));
        path = chunkPath(sendingChunk);
        headers[Protocol::chunkedHeader] = QByteArrayLiteral("1");
        chunkStart = chunkSize() * qint64(sendingChunk);
        currentChunkSize = chunkSize();
        isFinalChunk = sendingChunk == _chunkCount - 1;
        if (isFinalChunk) {
            currentChunkSize = _fileToUpload._size % chunkSize();
            if (currentChunkSize == 0)
                currentChunkSize = chunkSize();
        }
    }
    if (isFinalChunk && !_transmissionChecksumHeader.isEmpty())
        headers[Protocol::checksumHeader] = _transmissionChecksumHeader;
    // Only the last chunk writes the target, so only it may find the target taken.
    if (!isFinalChunk)
        headers.remove(Protocol::ifNoneMatchHeader);

    auto device = std::make_unique<UploadDevice>(_fileToUpload._path, chunkStart, currentChunkSize, propagator()->bandwidthManager());
    // The request that makes the server write the target is read whole before it goes, then
    // the file is looked at: what it sends, the chunks before it and the checksum are then all
    // of the content the upload began with.
    if (isFinalChunk)
        device->setReadWholeOnOpen(true);
    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadV1) << "Could not prepare upload device: " << device->errorString();
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return;
    }
    // The whole window must have been read: a shorter read is a file cut short since discovery.
    if (isFinalChunk && !fileUnchangedSinceStart(device->size() == currentChunkSize)) {
        forgetTransfer();
        return;
    }

    UploadDevice *devicePtr = device.get();
    auto job = new PUTFileJob(propagator()->account(), propagator()->fullRemotePath(path), device.release(), headers,
                              _currentChunk, this);
    trackJob(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileV1::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileV1::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, devicePtr, &UploadDevice::slotJobUploadProgress);
    if (isFinalChunk)
        adjustLastJobTimeout(job, _fileToUpload._size);
    if (isFinalChunk && _chunkCount > 1)
        job->setServerMayTakeLong(); // the server assembles the chunks before it answers
    job->start();
    propagator()->_activeJobList.append(this);
    _currentChunk++;

    const bool parallel = parallelChunksAllowed();
    if (parallel && propagator()->_activeJobList.count() < propagator()->maximumActiveTransferJob()
        && _currentChunk < _chunkCount) {
        startNextChunk();
    }
    if (!parallel || _chunkCount - _currentChunk <= 0)
        propagator()->scheduleNextJob();
}

bool PropagateUploadFileV1::completesFile(int jobChunk) const
{
    return _chunkCount <= 1 || (jobChunk + _startChunk) % _chunkCount == _chunkCount - 1;
}

void PropagateUploadFileV1::slotPutFinished()
{
    auto job = qobject_cast<PUTFileJob *>(sender());
    Q_ASSERT(job);
    untrackJob(job);
    propagator()->_activeJobList.removeOne(this);
    if (_finished || failedByOwnAbort(job))
        return;

    if (completesFile(job->chunk()) && checkTargetOnPreconditionFailure(job))
        return;
    if (!takeCompletingReply(job))
        return;
    QNetworkReply *reply = job->reply();

    // Plain WebDAV servers store each chunk as a file and answer with its ETag; only the
    // reply to the last chunk says anything about the joined file.
    const bool lastChunk = completesFile(job->chunk());
    const QByteArray etag = getEtagFromReply(reply);
    if (!lastChunk && !etag.isEmpty())
        qCDebug(lcPropagateUploadV1) << "Ignoring the ETag of an earlier chunk of" << _item->_file << etag;
    _finished = lastChunk && !etag.isEmpty();

    if (!verifyLocalFileAfterTransfer())
        return;

    if (!lastChunk) {
        if (!fileUnchangedSinceStart()) {
            forgetTransfer();
            return;
        }
        storeResumePoint(job->chunk());
        startNextChunk();
        return;
    }
    if (etag.isEmpty()) {
        if (_chunkCount <= 1) {
            done(SyncFileItem::NormalError, tr("The server did not return an ETag for the uploaded file"));
            return;
        }
        // A repeat of the last chunk whose reply was lost finds the file joined already and is
        // answered without an ETag: the target tells whether it holds what we sent.
        checkTargetAfterRefusal(job, _item->_httpErrorCode, [this] {
            // What the server holds of this transfer is unknown: the next attempt starts over.
            forgetTransfer();
            done(SyncFileItem::NormalError, tr("The server did not acknowledge the last chunk. (No e-tag was present)"));
        });
        return;
    }

    if (reply->rawHeader(Protocol::mtimeReplyHeader) != Protocol::mtimeAccepted)
        qCWarning(lcPropagateUploadV1) << "Server does not support X-SK-MTime" << reply->rawHeader(Protocol::mtimeReplyHeader);
    const QByteArray fileId = reply->rawHeader(Protocol::fileIdHeader);
    // A server that joins chunks names the file it made; a plain WebDAV server stores the last
    // chunk as a file of its own and answers with that file's ETag.
    if (_chunkCount > 1 && fileId.isEmpty()) {
        checkAssembly();
        return;
    }
    if (!fileId.isEmpty())
        takeFileId(fileId);
    _item->_etag = etag;
    finalize();
}

void PropagateUploadFileV1::checkAssembly()
{
    auto job = new PropfindJob(propagator()->account(), propagator()->fullRemotePath(_fileToUpload._file), this);
    job->setProperties({"getcontentlength", "getetag", QByteArray(Protocol::skNamespace) + ":fileid"});
    trackJob(job);
    propagator()->_activeJobList.append(this);
    connect(job, &PropfindJob::finishedWithError, this, [this, job] {
        untrackJob(job);
        propagator()->_activeJobList.removeOne(this);
        failUnassembled();
    });
    connect(job, &PropfindJob::result, this, [this, job](const QVariantMap &values) {
        untrackJob(job);
        propagator()->_activeJobList.removeOne(this);
        bool sized = false;
        const qint64 size = values.value(QStringLiteral("getcontentlength")).toLongLong(&sized);
        const QByteArray etag = parseEtag(values.value(QStringLiteral("getetag")).toByteArray().constData());
        // The same ETag as before the upload: the target still holds its old content.
        const bool unchanged = etag.isEmpty() || etag == _item->_etag;
        if (!sized || size != _fileToUpload._size || unchanged) {
            failUnassembled();
            return;
        }
        const QByteArray fileId = values.value(QStringLiteral("fileid")).toByteArray();
        if (!fileId.isEmpty())
            takeFileId(fileId);
        _item->_etag = etag;
        finalize();
    });
    job->start();
}

void PropagateUploadFileV1::failUnassembled()
{
    // Nothing the server holds is the file: the next attempt starts over, and the chunks we
    // put go before the item ends.
    forgetTransfer();
    propagator()->_activeJobList.append(this);
    auto pending = std::make_shared<int>(_chunkCount);
    for (int chunk = 0; chunk < _chunkCount; ++chunk) {
        auto job = new DeleteJob(propagator()->account(), propagator()->fullRemotePath(chunkPath(chunk)), this);
        trackJob(job);
        connect(job, &DeleteJob::finishedSignal, this, [this, job, pending] {
            untrackJob(job);
            if (--*pending > 0)
                return;
            propagator()->_activeJobList.removeOne(this);
            done(SyncFileItem::NormalError, tr("The server did not assemble the uploaded chunks"));
        });
        job->start();
    }
}

void PropagateUploadFileV1::forgetTransfer()
{
    propagator()->_journal->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    propagator()->_journal->commit(QStringLiteral("Upload info"));
}

void PropagateUploadFileV1::storeResumePoint(int finishedChunk)
{
    // Chunks still in flight may fail, so resume at the earliest one of them.
    int earliest = finishedChunk;
    for (AbstractNetworkJob *other : qAsConst(_jobs)) {
        if (auto put = qobject_cast<PUTFileJob *>(other))
            earliest = qMin(earliest, put->chunk() - 1);
    }
    // Only a resume point past where a resumed attempt began is progress: a later chunk that
    // went through beside a failing one must not end the failing one's back-off, and neither
    // must the chunks a new transfer sends again up to where the last attempt failed.
    if (_startChunk > 0 && earliest >= 0)
        forgetEarlierFailures();
    SyncJournalDb::UploadInfo info;
    info._valid = true;
    info._chunk = (_startChunk + earliest + 1) % _chunkCount;
    info._transferid = _transferId;
    info._modtime = _item->_modtime;
    info._size = _item->_size;
    info._contentChecksum = _item->_checksumHeader;
    info._inode = _stamp.inode;
    info._changeTime = _stamp.ctimeNsec;
    propagator()->_journal->setUploadInfo(_item->_file, info);
    propagator()->_journal->commit(QStringLiteral("Upload info"));
}

void PropagateUploadFileV1::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0)
        return;
    sender()->setProperty(byteWrittenProperty, sent);

    int progressChunk = _currentChunk + _startChunk - 1;
    if (progressChunk >= _chunkCount)
        progressChunk = _currentChunk - 1;
    qint64 amount = qint64(progressChunk) * chunkSize();

    int puts = 0;
    qint64 written = 0;
    for (AbstractNetworkJob *job : qAsConst(_jobs)) {
        if (qobject_cast<PUTFileJob *>(job)) {
            ++puts;
            written += job->property(byteWrittenProperty).toLongLong();
        }
    }
    if (puts > 1)
        amount += written - qint64(puts - 1) * chunkSize();
    else
        amount += sent;
    propagator()->reportProgress(*_item, amount);
}

void PropagateUploadFileV1::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJobs(abortType, [this, abortType](AbstractNetworkJob *job) {
        auto put = qobject_cast<PUTFileJob *>(job);
        if (abortType != Asynchronous || !put || _chunkCount <= 0 || (_currentChunk + _startChunk) % _chunkCount != 0)
            return true;
        // A request that has sent all its data may finish.
        return !(put->device() && put->device()->atEnd());
    });
}

} // namespace SKV
