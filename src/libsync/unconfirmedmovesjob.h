// SPDX-License-Identifier: GPL-2.0-or-later
// Finds out, before a run's discovery, what became of the MOVEs whose reply never came: a
// target that holds the item means the server did the move, and the journal takes the new
// name as if the reply had come; otherwise the entry goes and discovery sees the rename again.
// Started by the engine with the engine as parent; releases itself after reporting.
#pragma once

#include "accountfwd.h"
#include "unconfirmedmoves.h"

#include <QObject>
#include <QVector>

namespace SKV {

class SyncJournalDb;

class UnconfirmedMovesJob : public QObject
{
    Q_OBJECT

public:
    UnconfirmedMovesJob(const AccountPtr &account, SyncJournalDb *journal, QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    void finished();
    // A target could not be read, or the journal not written: the entry stays for the next run.
    void failed(const QString &error);

private:
    void checkNext();
    // The server did the move: the journal follows it. False on a journal error.
    bool applyMove(const UnconfirmedMoves::Move &move);
    // Drops the entry and goes on with the next one.
    void forget(const UnconfirmedMoves::Move &move);
    void fail(const QString &error);
    void failWriting();

    AccountPtr _account;
    SyncJournalDb *_journal;
    QVector<UnconfirmedMoves::Move> _moves;
};

} // namespace SKV
