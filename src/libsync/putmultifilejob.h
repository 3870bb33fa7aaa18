// SPDX-License-Identifier: GPL-2.0-or-later
// Sends several files in one multipart/related POST, each part with its own headers. The bulk
// upload job creates one per batch as its child; the request owns the devices of its parts and
// deletes itself after reporting finishedSignal.
#pragma once

#include "abstractnetworkjob.h"
#include "uploaddevice.h"

#include <QElapsedTimer>
#include <QMap>

#include <memory>
#include <vector>

namespace SKV {

class BulkUploadBody;

Q_DECLARE_LOGGING_CATEGORY(lcPutMultiFileJob)

// One part of the request: the file's bytes and the part's headers, written in name order.
struct SingleUploadFileData
{
    std::unique_ptr<UploadDevice> _bodyDevice;
    QMap<QByteArray, QByteArray> _partHeaders;
};

class PutMultiFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> parts, QObject *parent);
    ~PutMultiFileJob() override;

    void start() override;
    QString errorString() const override;
    qint64 msSinceStart() const { return _sinceStart.elapsed(); }

Q_SIGNALS:
    void finishedSignal();
    // Bytes of the whole body.
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    BulkUploadBody *_body = nullptr; // owned by the job, then by its reply
    std::vector<SingleUploadFileData> _parts;
    QUrl _targetUrl;
    QElapsedTimer _sinceStart;
};

} // namespace SKV
