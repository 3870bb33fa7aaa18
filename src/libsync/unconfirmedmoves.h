// SPDX-License-Identifier: GPL-2.0-or-later
// The MOVEs this client sent whose outcome it never learnt: the reply did not come, the run
// ended or the process died while one was on its way. The journal keeps them, so that the next
// run asks the server where the item is before it reads either name as a change of the user's.
// Plain functions over the folder's journal; the journal owns what they store.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

namespace SKV {

class SyncJournalDb;

class UnconfirmedMoves
{
public:
    struct Move
    {
        QString path; // the item's record, before the move
        QString target; // the record's path once the move is done
        QString remoteTarget; // below the account's WebDAV root, as the MOVE named it
        QByteArray fileId;
        QByteArray etag;
        bool isDirectory = false;
    };

    // On disk at once: a process killed with the request on its way still finds it. False when
    // the journal could not write it: the MOVE must not be sent then.
    static bool add(SyncJournalDb *journal, const Move &move);
    // Part of the caller's transaction; false when the journal could not write it.
    static bool remove(SyncJournalDb *journal, const QString &path);
    static QVector<Move> all(SyncJournalDb *journal);
};

} // namespace SKV
