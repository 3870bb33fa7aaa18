// SPDX-License-Identifier: GPL-2.0-or-later
// Renames a file or folder on the server with one MOVE and moves its journal record along;
// reverts the local rename when the server refuses. Owned by the propagator like every item job.
#pragma once

#include "propagateitemjob.h"

#include <QPointer>

namespace SKV {

class MoveJob;
class SyncJournalDb;

class PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateRemoteMove(SkarvelPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;
    void abort(PropagatorJob::AbortType abortType) override;
    // Nothing may start below a folder while it moves.
    JobParallelism parallelism() const override { return _item->isDirectory() ? WaitForFinished : FullParallelism; }

    // Moves the block-list entries below oldPath to newPath (both without a trailing "/");
    // false only when the list could not be read.
    static bool adjustSelectiveSync(SyncJournalDb *journal, const QString &oldPath, const QString &newPath);

private Q_SLOTS:
    void slotMoveJobFinished();
    void finalize();

private:
    // The parent was moved already: only the encrypted name needs the new parent. False on a journal error.
    bool rebuildEncryptedFileName();
    // Suffix virtual files: the server never sees the suffix. False when done() was called.
    bool prepareSuffixPaths(QString *source, QString *destination);
    // A MOVE sent again after its reply was lost finds its source gone (404): when the
    // destination holds the item (its file id), the first MOVE did the work.
    void checkMovedAfterNotFound(SyncFileItem::Status status, const QString &errorString);
    void failMove(SyncFileItem::Status status, const QString &errorString);

    QPointer<MoveJob> _job;
    QString _remoteDestination; // below the WebDAV root
};

} // namespace SKV
