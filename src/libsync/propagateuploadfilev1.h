// SPDX-License-Identifier: GPL-2.0-or-later
// Uploads a file with plain PUTs to its target: one request when it fits into one chunk,
// otherwise the old chunking protocol, whose last chunk makes the server join the file.
// Created by the propagator; owned by its place in the job tree.
#pragma once

#include "propagateuploadfilecommon.h"

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateUploadV1)

class PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT

public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

    qint64 chunkSize() const;

public Q_SLOTS:
    void abort(SKV::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void startNextChunk();
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    void doStartUpload() override;
    bool parallelChunksAllowed() const;
    // Whether the chunk a job sent is the one whose reply completes the file on the server.
    bool completesFile(int jobChunk) const;
    void storeResumePoint(int finishedChunk);
    // The server's path of one chunk of this transfer.
    QString chunkPath(int chunk) const;
    // After the last chunk of a reply without a file id: whether the target holds the whole file.
    void checkAssembly();
    void failUnassembled();
    // After the file changed under this transfer: its chunks must never be joined with others.
    void forgetTransfer();

    int _startChunk = 0;
    int _currentChunk = 0;
    int _chunkCount = 0;
    uint _transferId = 0;
};

} // namespace SKV
