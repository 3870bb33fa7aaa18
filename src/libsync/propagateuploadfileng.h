// SPDX-License-Identifier: GPL-2.0-or-later
// Uploads a large file with the new chunking protocol: chunks go into an upload folder on the
// server, whose assembled ".file" is then moved onto the target. Resumes an interrupted
// transfer from the chunks already there. Created by the propagator; owned by the job tree.
#pragma once

#include "propagateuploadfilecommon.h"

#include <QMap>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadNG)

class PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT

public:
    struct ServerChunkInfo
    {
        qint64 size = 0;
        QString name;
    };

    using PropagateUploadFileCommon::PropagateUploadFileCommon;

public Q_SLOTS:
    void abort(SKV::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotPropfindFinished();
    void slotPropfindFinishedWithError();
    void slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties);
    void slotDeleteJobFinished();
    void slotMkColFinished();
    void slotPutFinished();
    void slotMoveJobFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    void doStartUpload() override;
    void startNewUpload();
    void startNextChunk();
    void startMove();
    void deleteUploadFolderUnawaited();
    void adaptChunkSize(qint64 elapsedMsec);
    QUrl chunkUploadFolderUrl() const;
    QUrl chunkUrl(int chunk) const;
    QString destination() const;

    qint64 _sent = 0;
    uint _transferId = 0;
    int _currentChunk = 0;
    qint64 _currentChunkSize = 0;
    bool _removeJobError = false;
    QMap<qint64, ServerChunkInfo> _serverChunks;
};

} // namespace SKV
