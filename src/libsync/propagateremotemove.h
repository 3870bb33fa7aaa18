// SPDX-License-Identifier: GPL-2.0-or-later
// Renames a file or folder on the server with one MOVE and moves its journal record along;
// reverts the local rename when the server refuses, takes a 404 over a target that already
// holds the item as the success of an earlier try, and a 404 over an empty target as the
// source removed by someone else. Owned by the propagator like every item job.
#pragma once

#include "movetargetcheck.h"
#include "propagateitemjob.h"

#include <QNetworkReply>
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
    // Gives every record below oldPath the same place below newPath; false on a journal error.
    static bool moveRecordsBelow(SyncJournalDb *journal, const QString &oldPath, const QString &newPath);

private Q_SLOTS:
    void slotMoveJobFinished();
    void finalize();

private:
    struct MoveFailure
    {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        QString reasonPhrase;
    };

    // Where the journal keeps the item's record: a folder moved earlier in the run took the
    // records below it along.
    QString recordPath() const;
    MoveTargetCheck::Moved movedItem() const;
    // Until a reply decides the move, the next run looks at the target first. False when the
    // journal could not store that.
    bool rememberUnconfirmed();
    void forgetUnconfirmed();
    // A 404 counts as success when the target holds the moved item.
    void checkMovedTarget(const MoveFailure &failure);
    void checkAnswered();
    // Source and target both missing on the server: the item goes up anew under its new name.
    void keepAsNewItem();
    // The server lost the source: drops its record(s). False when done() was called.
    bool forgetOldRecord();
    // Keeps the local name for a retry, or puts the old one back when the server refused.
    void moveFailed(const MoveFailure &failure);
    // What the user is told of a refused MOVE.
    QString refusalText(const MoveFailure &failure) const;
    // Puts the old local name back and reports text, which a note keeps for later runs.
    void undoRename(const MoveFailure &failure, const QString &text);
    void keepLocalName(SyncFileItem::Status status, const QString &errorString);
    // The parent was moved already: only the encrypted name needs the new parent. False on a journal error.
    bool rebuildEncryptedFileName();
    // Suffix virtual files: the server never sees the suffix. False when done() was called.
    bool prepareSuffixPaths(QString *source, QString *destination);

    QPointer<MoveJob> _job;
    QPointer<MoveTargetCheck> _check;
    // Below the account's WebDAV root, as the MOVE's destination names it.
    QString _remoteTarget;
    // The record path of a MOVE sent whose outcome is still open.
    QString _unconfirmedPath;
};

} // namespace SKV
