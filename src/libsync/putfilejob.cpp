// SPDX-License-Identifier: GPL-2.0-or-later
#include "putfilejob.h"

#include "account.h"

#include <QNetworkRequest>

namespace SKV {

// Streams a device to the server as the body of one low-priority PUT. The target is either a path
// below the account's WebDAV root or a complete URL, depending on the constructor. The job holds
// the device from construction on, and the reply reads from it until finished closes it and
// reports.
Q_LOGGING_CATEGORY(lcPutJob, "corvane.sync.networkjob.put", QtInfoMsg)

PUTFileJob::PUTFileJob(const AccountPtr &account, const QString &path, QIODevice *device, const Headers &headers,
                       int chunk, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _chunk(chunk)
{
    _device->setParent(this);
}

PUTFileJob::PUTFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device, const Headers &headers,
                       int chunk, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _device(device)
    , _headers(headers)
    , _url(url)
    , _chunk(chunk)
{
    // The parent link ties the device's lifetime to the job, so the caller must not delete it.
    _device->setParent(this);
}

PUTFileJob::~PUTFileJob()
{
    // The reply still reads from the device; it must go first.
    setReply(nullptr);
}

void PUTFileJob::start()
{
    QNetworkRequest request;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    request.setPriority(QNetworkRequest::LowPriority);

    setTransferRequest(true);
    // The URL constructor leaves the path empty, so a valid URL takes precedence over it.
    QNetworkReply *reply = sendRequest("PUT", _url.isValid() ? _url : makeDavUrl(path()), request, _device.data());
    if (reply->error() != QNetworkReply::NoError)
        qCWarning(lcPutJob) << " Network error: " << reply->errorString();

    connect(reply, &QNetworkReply::uploadProgress, this, &PUTFileJob::uploadProgress);
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    // The clock starts with the request, so msSinceStart leaves out time the job spent waiting to
    // be started.
    _requestTimer.start();
    AbstractNetworkJob::start();
}

QString PUTFileJob::errorString() const
{
    return AbstractNetworkJob::errorString();
}

bool PUTFileJob::finished()
{
    // The guarded pointer turns null if the device was deleted elsewhere in the meantime.
    if (_device)
        _device->close();
    qCInfo(lcPutJob) << "PUT of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS" << replyStatusString();
    Q_EMIT finishedSignal();
    return true;
}

} // namespace SKV
