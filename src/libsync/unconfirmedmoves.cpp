// SPDX-License-Identifier: GPL-2.0-or-later
#include "unconfirmedmoves.h"

#include "syncjournaldb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace SKV {

namespace {

// Keeps the moves as one JSON array under a single key of the journal's key-value store. A change
// reads the whole list through all(), edits it in memory and writes it back through store(), so no
// other change may come between the read and the write. add() commits by itself, while remove()
// leaves that to its caller.
constexpr char storeKey[] = "unconfirmed_moves";

QJsonObject toJson(const UnconfirmedMoves::Move &move)
{
    // The key names must match those in fromJson(), which also turns the two UTF-8 texts back into
    // bytes.
    return QJsonObject { { QStringLiteral("path"), move.path },
                         { QStringLiteral("target"), move.target },
                         { QStringLiteral("remoteTarget"), move.remoteTarget },
                         { QStringLiteral("fileId"), QString::fromUtf8(move.fileId) },
                         { QStringLiteral("etag"), QString::fromUtf8(move.etag) },
                         { QStringLiteral("isDirectory"), move.isDirectory } };
}

UnconfirmedMoves::Move fromJson(const QJsonObject &object)
{
    UnconfirmedMoves::Move move;
    // A key that is missing or of another type gives an empty string or false, not an error; all()
    // then drops entries that lack a needed path.
    move.path = object.value(QStringLiteral("path")).toString();
    move.target = object.value(QStringLiteral("target")).toString();
    move.remoteTarget = object.value(QStringLiteral("remoteTarget")).toString();
    move.fileId = object.value(QStringLiteral("fileId")).toString().toUtf8();
    move.etag = object.value(QStringLiteral("etag")).toString().toUtf8();
    move.isDirectory = object.value(QStringLiteral("isDirectory")).toBool();
    return move;
}

bool store(SyncJournalDb *journal, const QVector<UnconfirmedMoves::Move> &moves)
{
    const QString key = QString::fromLatin1(storeKey);
    if (moves.isEmpty())
        return journal->keyValueStoreDelete(key);
    QJsonArray array;
    for (const auto &move : moves)
        array.append(toJson(move));
    return journal->keyValueStoreSet(key, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

} // namespace

bool UnconfirmedMoves::add(SyncJournalDb *journal, const Move &move)
{
    QVector<Move> moves = all(journal);
    // One entry per path: after a to b, adding a to c leaves only a to c.
    moves.erase(std::remove_if(moves.begin(), moves.end(), [&move](const Move &known) { return known.path == move.path; }),
                moves.end());
    moves.append(move);
    const bool stored = store(journal, moves);
    // The commit stands first so that it runs even when store() failed; either failure gives
    // false.
    return journal->commit(QStringLiteral("MOVE sent")) && stored;
}

bool UnconfirmedMoves::remove(SyncJournalDb *journal, const QString &path)
{
    QVector<Move> moves = all(journal);
    const auto kept = std::remove_if(moves.begin(), moves.end(), [&path](const Move &known) { return known.path == path; });
    // An unknown path counts as removed, without a write.
    if (kept == moves.end())
        return true;
    moves.erase(kept, moves.end());
    return store(journal, moves);
}

QVector<UnconfirmedMoves::Move> UnconfirmedMoves::all(SyncJournalDb *journal)
{
    QVector<Move> moves;
    const QByteArray stored = journal->keyValueStoreGetBytes(QString::fromLatin1(storeKey));
    if (stored.isEmpty())
        return moves;
    // Text that does not parse gives an empty array and so reads as no moves.
    const QJsonArray array = QJsonDocument::fromJson(stored).array();
    for (const auto &value : array) {
        const Move move = fromJson(value.toObject());
        // A damaged entry says nothing about any item.
        if (!move.path.isEmpty() && !move.target.isEmpty() && !move.remoteTarget.isEmpty())
            moves.append(move);
    }
    return moves;
}

} // namespace SKV
