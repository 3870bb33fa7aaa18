// SPDX-License-Identifier: GPL-2.0-or-later
#include "putmultifilejob.h"

#include "account.h"
#include "bulkuploadbody.h"

#include <QNetworkRequest>

namespace SKV {

// Posts a batch of files as one multipart body. The constructor takes the devices and their
// headers, start wraps them in a body that the network reply reads, and finished logs errors per
// device, closes what is still open and reports once for the whole batch. The outcome of a single
// file is not worked out here.
Q_LOGGING_CATEGORY(lcPutMultiFileJob, "corvane.sync.networkjob.put.multi", QtInfoMsg)

PutMultiFileJob::PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> parts,
                                 QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _parts(std::move(parts))
    , _targetUrl(url)
{
    for (const SingleUploadFileData &part : _parts) {
        // The unique pointer stays the owner. It deletes the device before the base destructor
        // deletes children, and a deleted QObject leaves its parent's list, so nothing is deleted
        // twice.
        part._bodyDevice->setParent(this);
        // Progress is known only for the whole body, so every device gets the same totals.
        connect(this, &PutMultiFileJob::uploadProgress, part._bodyDevice.get(),
                &UploadDevice::slotJobUploadProgress);
    }
}

PutMultiFileJob::~PutMultiFileJob()
{
    // The reply reads the body while it runs: it goes before the body and its devices.
    setReply(nullptr);
}

void PutMultiFileJob::start()
{
    QVector<BulkUploadBody::Part> parts;
    parts.reserve(int(_parts.size()));
    // The body gets bare pointers, while _parts keeps the devices alive; _parts must not change
    // while the request runs.
    for (const SingleUploadFileData &part : _parts)
        parts.append({part._partHeaders, part._bodyDevice.get()});
    _body = new BulkUploadBody(parts, this);
    // Unbuffered, so that QIODevice keeps no read-ahead copy of its own on top of the file data.
    _body->open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, _body->contentType());
    request.setRawHeader("MIME-Version", "1.0");
    request.setPriority(QNetworkRequest::LowPriority);

    setTransferRequest(true);
    QNetworkReply *sent = sendRequest("POST", _targetUrl, request, _body);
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
        UploadDevice *device = part._bodyDevice.get();
        // QIODevice returns "Unknown error" when no error text was set, so that text alone is not
        // worth a warning.
        if (!device->errorString().isEmpty() && device->errorString() != QLatin1String("Unknown error"))
            qCWarning(lcPutMultiFileJob) << "oneDevice has error:" << device->errorString();
        // The body closes each part once it is sent; a part not reached is closed here.
        if (device->isOpen())
            device->close();
    }

    // Emitted last, so listeners find the devices closed.
    Q_EMIT finishedSignal();
    return true;
}

} // namespace SKV
