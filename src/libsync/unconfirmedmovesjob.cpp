// SPDX-License-Identifier: GPL-2.0-or-later
#include "unconfirmedmovesjob.h"

#include "movetargetcheck.h"
#include "propagateremotemove.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcUnconfirmedMoves, "corvane.sync.engine.unconfirmedmoves", QtInfoMsg)

UnconfirmedMovesJob::UnconfirmedMovesJob(const AccountPtr &account, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
{
}

void UnconfirmedMovesJob::start()
{
    _moves = UnconfirmedMoves::all(_journal);
    checkNext();
}

void UnconfirmedMovesJob::checkNext()
{
    if (_moves.isEmpty()) {
        if (!_journal->commit(QStringLiteral("Unconfirmed moves checked"))) {
            failWriting();
            return;
        }
        Q_EMIT finished();
        deleteLater();
        return;
    }
    const UnconfirmedMoves::Move move = _moves.takeFirst();

    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(move.path, &record)) {
        fail(tr("Could not get file %1 from local DB").arg(move.path));
        return;
    }
    // Nothing left to follow the server: the record went or holds another item now.
    if (!record.isValid() || (!move.fileId.isEmpty() && !record._fileId.isEmpty() && record._fileId != move.fileId)) {
        forget(move);
        return;
    }

    auto check = new MoveTargetCheck(_account, move.remoteTarget, { move.fileId, move.etag }, this);
    connect(check, &MoveTargetCheck::holdsMove, this, [this, move] {
        qCInfo(lcUnconfirmedMoves) << "The unanswered move of" << move.path << "to" << move.target << "was done";
        if (!applyMove(move)) {
            failWriting();
            return;
        }
        checkNext();
    });
    const auto notDone = [this, move] {
        qCInfo(lcUnconfirmedMoves) << move.target << "does not hold" << move.path << "; the move was not done";
        forget(move);
    };
    connect(check, &MoveTargetCheck::holdsOther, this, notDone);
    connect(check, &MoveTargetCheck::targetMissing, this, notDone);
    connect(check, &MoveTargetCheck::checkFailed, this,
            [this, move](QNetworkReply::NetworkError, int, const QString &errorString) {
                fail(tr("Could not find out whether \"%1\" was moved to \"%2\": %3")
                         .arg(move.path, move.target, errorString));
            });
    check->start();
}

bool UnconfirmedMovesJob::applyMove(const UnconfirmedMoves::Move &move)
{
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(move.path, &record) || !_journal->deleteFileRecord(move.path))
        return false;
    // The record keeps what it knew of both sides, so that what the user did since still
    // shows as a change against the server's name.
    record._path = move.target.toUtf8();
    if (!_journal->setFileRecord(record))
        return false;
    const auto pinState = _journal->internalPinStates().rawForPath(move.path.toUtf8());
    if (pinState && *pinState != PinState::Inherited)
        _journal->internalPinStates().setForPath(move.target.toUtf8(), *pinState);
    if (move.isDirectory
        && (!PropagateRemoteMove::moveRecordsBelow(_journal, move.path, move.target)
            || !PropagateRemoteMove::adjustSelectiveSync(_journal, move.path, move.target)))
        return false;
    return UnconfirmedMoves::remove(_journal, move.path) && _journal->commit(QStringLiteral("Unconfirmed move done"));
}

void UnconfirmedMovesJob::forget(const UnconfirmedMoves::Move &move)
{
    // An entry the journal cannot drop would be found again by every run: the run ends instead.
    if (!UnconfirmedMoves::remove(_journal, move.path)) {
        failWriting();
        return;
    }
    checkNext();
}

void UnconfirmedMovesJob::failWriting()
{
    // A connection that failed a write may go on failing after the disk has room again; the
    // next run opens the journal anew.
    _journal->close();
    fail(tr("Error writing metadata to the database"));
}

void UnconfirmedMovesJob::fail(const QString &error)
{
    qCWarning(lcUnconfirmedMoves) << error;
    Q_EMIT failed(error);
    deleteLater();
}

} // namespace SKV
