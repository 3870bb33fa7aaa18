// SPDX-License-Identifier: GPL-2.0-or-later
#include "getfilejob.h"

#include "account.h"
#include "asserts.h"
#include "bandwidthmanager.h"
#include "downloadchecksum.h"
#include "filesystem.h"
#include "protocolconstants.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace SKV {

// Downloads one file with GET and streams its body into a QIODevice. slotMetaDataChanged() judges
// status, ETag and resume offset and then sets _bodyAccepted; until that happens slotReadyRead()
// copies nothing. slotReadyRead() moves the data within the quota given by the bandwidth manager
// and is queued again when limits or quota change. Failures are recorded in _errorString and
// _errorStatus, then the reply is aborted. Either slotReadyRead() or finished() ends the job, and
// _finishedEmitted tells the later one that finishedSignal() is already out.
Q_LOGGING_CATEGORY(lcGetJob, "corvane.sync.networkjob.get", QtInfoMsg)

namespace {

// Redirects and the demand for authentication. Other 3xx codes such as 304 are not listed and take
// the error path in slotMetaDataChanged().
bool isResentStatus(int httpStatus)
{
    switch (httpStatus) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
    case 401:
        return true;
    default:
        return false;
    }
}

} // namespace

// The server's own header takes precedence over the standard one. Both are normalised, so an
// expected ETag must be in normalised form to match.
QByteArray getEtagFromReply(QNetworkReply *reply)
{
    const QByteArray skEtag = parseEtag(reply->rawHeader(Protocol::etagHeader).constData());
    if (!skEtag.isEmpty())
        return skEtag;
    return parseEtag(reply->rawHeader("ETag").constData());
}

GETFileJob::GETFileJob(AccountPtr account, const QString &path, QIODevice *device,
                       const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
                       qint64 resumeStart, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtag(expectedEtagForResume)
    , _resumeStart(resumeStart)
{
}

// The URL text passed to the base serves as its path; start() sends the request to
// _directDownloadUrl. A non-empty URL also turns off the ETag checks.
GETFileJob::GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device,
                       const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume,
                       qint64 resumeStart, QObject *parent)
    : AbstractNetworkJob(account, QString::fromUtf8(url.toEncoded()), parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtag(expectedEtagForResume)
    , _resumeStart(resumeStart)
    , _directDownloadUrl(url)
{
}

// The manager was given this object's pointer in start() and must not keep it.
GETFileJob::~GETFileJob()
{
    unregisterFromManager();
}

void GETFileJob::start()
{
    if (_resumeStart > 0) {
        // An open-ended range: with _resumeStart 1000 this is "bytes=1000-", from byte 1000 to the
        // end.
        _headers["Range"] = "bytes=" + QByteArray::number(_resumeStart) + '-';
        _headers["Accept-Ranges"] = "bytes";
        qCDebug(lcGetJob) << "Retry with range " << _headers["Range"];
    }

    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        req.setRawHeader(it.key(), it.value());
    req.setPriority(QNetworkRequest::LowPriority);

    setTransferRequest(true);
    sendRequest("GET", _directDownloadUrl.isEmpty() ? makeDavUrl(path()) : _directDownloadUrl, req);

    if (_bandwidthManager)
        _bandwidthManager->registerDownloadJob(this);

    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    AbstractNetworkJob::start();
}

void GETFileJob::applyReadBufferSize()
{
    // 0 means an error body being read whole; leave that alone.
    if (reply() && reply()->readBufferSize() != 0)
        reply()->setReadBufferSize(isThrottled() ? limitedReadBufferBytes : unlimitedReadBufferBytes);
}

void GETFileJob::newReplyHook(QNetworkReply *reply)
{
    // Once a limited buffer is full, Qt stops reading from the socket, and that is how throttling
    // reaches the sender.
    reply->setReadBufferSize(isThrottled() ? limitedReadBufferBytes : unlimitedReadBufferBytes);
    connect(reply, &QNetworkReply::metaDataChanged, this, &GETFileJob::slotMetaDataChanged);
    connect(reply, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
    // The end of the reply uses the same slot, so the last bytes are drained and a reply without a
    // body still finishes the job.
    connect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &GETFileJob::downloadProgress);
}

// The text and status are set first because abort() emits finished() before it returns, and the
// handlers run inside that call. Callers must return right after this.
void GETFileJob::failBody(const QString &text, SyncFileItem::Status status)
{
    _errorString = text;
    _errorStatus = status;
    if (reply())
        reply()->abort();
}

void GETFileJob::slotMetaDataChanged()
{
    QNetworkReply *reply = this->reply();
    if (!reply)
        return;
    reply->setReadBufferSize(isThrottled() ? limitedReadBufferBytes : unlimitedReadBufferBytes);

    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (isResentStatus(httpStatus)) {
        // The base job sends the request again; this reply's body is of no use.
        const bool finishedDisconnected = disconnect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
        const bool readyReadDisconnected = disconnect(reply, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
        SKV_ASSERT(finishedDisconnected && readyReadDisconnected);
        return;
    }
    // A resumed range passes as well, since 206 / 100 is 2. For other codes _bodyAccepted stays
    // false, so slotReadyRead() leaves the body in the reply.
    if (httpStatus / 100 != 2) {
        // Error bodies are read whole so the owner can show the server's message.
        reply->setReadBufferSize(0);
        return;
    }
    if (reply->error() != QNetworkReply::NoError)
        return;

    _etag = getEtagFromReply(reply);
    // For a direct download the ETag is neither required nor compared; a resume there rests on the
    // range check alone.
    if (!_directDownloadUrl.isEmpty()) {
        if (!_etag.isEmpty()) {
            qCInfo(lcGetJob) << "Direct download used, ignoring server ETag" << _etag;
            _etag.clear();
        }
    } else if (_etag.isEmpty()) {
        qCWarning(lcGetJob) << "No E-Tag reply by server, considering it invalid";
        failBody(tr("No E-Tag received from server, check Proxy/Gateway"), SyncFileItem::NormalError);
        return;
    } else if (!_expectedEtag.isEmpty() && _expectedEtag != _etag) {
        // The bytes already stored belong to another version of the file; appending to them would
        // mix the two.
        qCWarning(lcGetJob) << "We received a different E-Tag for resuming!" << _expectedEtag << "vs" << _etag;
        failBody(tr("We received a different E-Tag for resuming. Retrying next time."), SyncFileItem::NormalError);
        return;
    }

    // This is 0 without the header. For a resumed download it counts the bytes of this reply, not
    // of the whole file.
    _responseLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();

    // Must come before the body is accepted, as it may empty the device and set the start back to
    // 0.
    if (!evaluateResumeOffset(reply))
        return;

    const QDateTime lastModified = reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    if (lastModified.isValid())
        _lastModified = time_t(lastModified.toSecsSinceEpoch());

    // Set last, since slotReadyRead() starts writing to the device once this is true.
    _bodyAccepted = true;
}

// Compares where the reply starts with where the job wants to go on: "bytes 1000-4999/5000" fits a
// _resumeStart of 1000. False means that failBody() has already run.
bool GETFileJob::evaluateResumeOffset(QNetworkReply *reply)
{
    static const QRegularExpression rangeStart(QStringLiteral("bytes (\\d+)-"));
    const QByteArray contentRange = reply->rawHeader("Content-Range");
    // A missing Content-Range counts as a start at 0, so a fresh download passes at once.
    qint64 start = 0;
    if (!contentRange.isEmpty()) {
        const QRegularExpressionMatch match = rangeStart.match(QString::fromLatin1(contentRange));
        if (match.hasMatch())
            start = match.captured(1).toLongLong();
    }
    if (start == _resumeStart)
        return true;

    qCWarning(lcGetJob) << "Wrong content-range: " << contentRange << " while expecting start was" << _resumeStart;
    if (!contentRange.isEmpty()) {
        failBody(tr("Server returned wrong content-range"), SyncFileItem::NormalError);
        return false;
    }
    // The server sent the whole file: start over. A checksum of the bytes so far no longer fits.
    _checksum.reset();
    // Read before close(), which resets the open mode. Opening with WriteOnly alone truncates a
    // file, so the partial content goes.
    const bool unbuffered = _device->openMode() & QIODevice::Unbuffered;
    _device->close();
    if (!_device->open(QIODevice::WriteOnly | (unbuffered ? QIODevice::Unbuffered : QIODevice::NotOpen))) {
        failBody(_device->errorString(), SyncFileItem::NormalError);
        return false;
    }
    _resumeStart = 0;
    return true;
}

void GETFileJob::setBandwidthManager(BandwidthManager *manager)
{
    _bandwidthManager = manager;
}

void GETFileJob::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    applyReadBufferSize();
    readBodyScheduled();
}

void GETFileJob::setChoked(bool choked)
{
    _bandwidthChoked = choked;
    applyReadBufferSize();
    readBodyScheduled();
}

// The quota replaces what was left of the previous one; it does not add up.
void GETFileJob::giveBandwidthQuota(qint64 quota)
{
    _bandwidthQuota = quota;
    qCDebug(lcGetJob) << "Got" << quota << "bytes";
    readBodyScheduled();
}

// Data already buffered brings no further readyRead, so a changed limit has to start the reading
// itself. Queuing lets the caller return first, which matters because slotReadyRead() can finish
// the job.
void GETFileJob::readBodyScheduled()
{
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

// Until something is written past the resume point, that point is the answer: with _resumeStart
// 1000, a device at 0 gives 1000 and one at 1500 gives 1500.
qint64 GETFileJob::currentDownloadPosition() const
{
    if (_device && _device->pos() > 0 && _device->pos() > _resumeStart)
        return _device->pos();
    return _resumeStart;
}

// The reply is aborted first, so its finish handlers run while the device is still open.
void GETFileJob::cancel()
{
    if (reply() && reply()->isRunning())
        reply()->abort();
    if (_device && _device->isOpen())
        _device->close();
}

// Subclasses may transform the data here, but must return data.size() once it is taken;
// slotReadyRead() treats any other value as a write error.
qint64 GETFileJob::writeToDevice(const QByteArray &data)
{
    return _device->write(data);
}

void GETFileJob::slotReadyRead()
{
    QNetworkReply *reply = this->reply();
    if (!reply)
        return;

    // Fixed for the whole call, because the buffer is allocated once with this size.
    const qint64 blockSize = qMin(isThrottled() ? limitedReadBlockBytes : unlimitedReadBlockBytes, reply->bytesAvailable());
    QByteArray buffer(int(blockSize), Qt::Uninitialized);

    while (reply->bytesAvailable() > 0 && _bodyAccepted) {
        if (_bandwidthChoked) {
            qCWarning(lcGetJob) << "Download choked";
            break;
        }
        qint64 toRead = blockSize;
        if (_bandwidthLimited) {
            // With a block of 8000 and a quota of 3000, the first pass reads 3000 bytes and the
            // second stops at 0 until giveBandwidthQuota() is called.
            toRead = qMin(blockSize, _bandwidthQuota);
            if (toRead <= 0) {
                qCDebug(lcGetJob) << "Out of quota";
                break;
            }
            _bandwidthQuota -= toRead;
        }

        const qint64 read = reply->read(buffer.data(), toRead);
        if (read < 0) {
            _errorString = networkReplyErrorString(*reply);
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while reading from device: " << _errorString;
            reply->abort();
            return;
        }
        if (read == 0)
            break;

        // The device may still be closed here: _openDevice opens it when the first bytes arrive,
        // so a download without data does not call it.
        if (!_device->isOpen() && _openDevice && !_openDevice()) {
            failBody(_device->errorString(), SyncFileItem::NormalError);
            return;
        }
        // The array refers to the buffer without copying it, and the next read overwrites it. An
        // override that keeps the data needs its own copy.
        const qint64 written = writeToDevice(QByteArray::fromRawData(buffer.constData(), int(read)));
        if (written != read) {
            _errorString = _device->errorString();
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while writing to file" << written << read << _errorString;
            reply->abort();
            return;
        }
        // Covers the bytes as received, after they were written. When writeToDevice() decrypts,
        // this is the checksum of the ciphertext.
        if (_checksum)
            _checksum->addData(buffer.constData(), read);
    }

    // A finished reply can still hold data while the job is choked or out of quota. The job then
    // stays alive, and a later queued call gets here.
    if (reply->isFinished() && (reply->bytesAvailable() == 0 || !_bodyAccepted)) {
        qCDebug(lcGetJob) << "Actually finished!";
        unregisterFromManager();
        if (!_finishedEmitted) {
            qCInfo(lcGetJob) << "GET of" << reply->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                             << replyStatusString() << reply->rawHeader("Content-Range")
                             << reply->rawHeader("Content-Length");
            Q_EMIT finishedSignal();
        }
        _finishedEmitted = true;
        deleteLater();
    }
}

bool GETFileJob::finished()
{
    // An unaccepted body does not hold up the end, even with bytes left in the reply.
    if (_bodyAccepted && reply()->bytesAvailable() > 0)
        return false; // the read path drains the rest and finishes the job
    unregisterFromManager();
    if (!_finishedEmitted)
        Q_EMIT finishedSignal();
    _finishedEmitted = true;
    return true;
}

void GETFileJob::onTimedOut()
{
    qCWarning(lcGetJob) << "Timeout" << (reply() ? reply()->request().url().toString(QUrl::RemoveUserInfo) : path());
    if (!reply())
        return;
    // The base says whether the time-out ran out or the connection was given up for silence.
    _errorString = AbstractNetworkJob::errorString();
    // This request's own failure: the run goes on with the other items.
    _errorStatus = SyncFileItem::NormalError;
    reply()->abort();
}

// A recorded text goes first, since after abort() the reply itself would merely report a cancelled
// operation.
QString GETFileJob::errorString() const
{
    if (!_errorString.isEmpty())
        return _errorString;
    return AbstractNetworkJob::errorString();
}

void GETFileJob::unregisterFromManager()
{
    if (!_bandwidthManager)
        return;
    _bandwidthManager->unregisterDownloadJob(this);
    // What this download did not read of its round goes to the downloads that follow.
    if (_bandwidthLimited && !_bandwidthChoked)
        _bandwidthManager->returnDownloadQuota(_bandwidthQuota);
    // This runs again from the destructor; with the quota at 0 nothing is handed back twice.
    _bandwidthQuota = 0;
}

} // namespace SKV
