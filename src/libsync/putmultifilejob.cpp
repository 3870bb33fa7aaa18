// SPDX-License-Identifier: GPL-2.0-or-later
#include "putmultifilejob.h"

#include "account.h"

#include <QHttpPart>
#include <QNetworkRequest>

namespace SKV {

Q_LOGGING_CATEGORY(lcPutMultiFileJob, "corvane.sync.networkjob.put.multi", QtInfoMsg)

PutMultiFileJob::PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> parts,
                                 QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _multiPart(QHttpMultiPart::RelatedType)
    , _parts(std::move(parts))
    , _targetUrl(url)
{
    for (const SingleUploadFileData &part : _parts) {
        part._bodyDevice->setParent(this);
        connect(this, &PutMultiFileJob::uploadProgress, part._bodyDevice.get(),
                &BulkUploadDevice::slotJobUploadProgress);
    }
}

PutMultiFileJob::~PutMultiFileJob()
{
    // The reply reads the body while it runs: it goes before the body and its devices.
    setReply(nullptr);
}

void PutMultiFileJob::start()
{
    QNetworkRequest request;
    for (const SingleUploadFileData &part : _parts) {
        QHttpPart httpPart;
        httpPart.setBodyDevice(part._bodyDevice.get());
        for (auto it = part._partHeaders.cbegin(); it != part._partHeaders.cend(); ++it)
            httpPart.setRawHeader(it.key(), it.value());
        _multiPart.append(httpPart);
    }
    request.setPriority(QNetworkRequest::LowPriority);

    setTransferRequest(true);
    QNetworkReply *sent = sendRequest("POST", _targetUrl, request, &_multiPart);
    if (sent && sent->error() != QNetworkReply::NoError)
        qCWarning(lcPutMultiFileJob) << " Network error: " << sent->errorString();

    if (sent)
        connect(sent, &QNetworkReply::uploadProgress, this, &PutMultiFileJob::uploadProgress);
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    _sinceStart.start();
    AbstractNetworkJob::start();
}

QString PutMultiFileJob::errorString() const
{
    return AbstractNetworkJob::errorString();
}

bool PutMultiFileJob::finished()
{
    const QNetworkReply *answer = reply();
    qCInfo(lcPutMultiFileJob) << "POST of" << (answer ? answer->request().url().toString(QUrl::RemoveUserInfo) : QString()) << path()
                              << "FINISHED WITH STATUS" << replyStatusString()
                              << (answer ? answer->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant())
                              << (answer ? answer->attribute(QNetworkRequest::HttpReasonPhraseAttribute) : QVariant());

    for (const SingleUploadFileData &part : _parts) {
        BulkUploadDevice *device = part._bodyDevice.get();
        if (!device->errorString().isEmpty() && device->errorString() != QLatin1String("Unknown error"))
            qCWarning(lcPutMultiFileJob) << "oneDevice has error:" << device->errorString();
        if (device->isOpen())
            device->close();
        else
            qCWarning(lcPutMultiFileJob) << "Did not close device" << device << "as it was not open";
    }

    Q_EMIT finishedSignal();
    return true;
}

} // namespace SKV
