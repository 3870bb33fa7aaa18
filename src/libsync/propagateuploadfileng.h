// SPDX-License-Identifier: GPL-2.0-or-later
// Uploads a large file with the new chunking protocol: chunks go into an upload folder on the
// server, whose assembled ".file" is then moved onto the target. Resumes an interrupted
// transfer from the chunks already there. Created by the propagator; owned by the job tree.
#pragma once

#include "propagateuploadfilecommon.h"

#include <QMap>

#include <memory>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadNG)

class BackgroundChecksum;
class MoveJob;

class PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT

public:
    struct ServerChunkInfo
    {
        qint64 size = 0;
        QString name;
    };

    PropagateUploadFileNG(SkarvelPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateUploadFileNG() override;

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
    bool canHashWhileSending() const override { return true; }
    // A resumed transfer hashes the chunks the server already holds before sending more.
    void hashSentPrefix();
    // Puts the streamed checksum into the item and the final request; false when it does not
    // cover the whole file.
    bool takeStreamedChecksum();
    void startNewUpload();
    void startNextChunk();
    void startMove();
    // A MOVE answered 404 counts as done when the target holds the content already.
    void checkAssembledTarget(MoveJob *move);
    // Removes the upload folder of _transferId; the DELETE belongs to parent.
    void deleteUploadFolderUnawaited(QObject *parent);
    // After the file changed under the transfer: its chunks must never complete the new content.
    void forgetTransfer();
    void adaptChunkSize(qint64 elapsedMsec);
    QUrl chunkUploadFolderUrl() const;
    QUrl chunkUrl(int chunk) const;
    QString destination() const;

    qint64 _sent = 0;
    uint _transferId = 0;
    int _currentChunk = 0;
    qint64 _currentChunkSize = 0;
    bool _removeJobError = false;
    bool _resumed = false; // chunks of an earlier attempt were on the server
    QMap<qint64, ServerChunkInfo> _serverChunks;
    std::shared_ptr<BackgroundChecksum> _checksum; // shared with the chunks' devices
};

} // namespace SKV
