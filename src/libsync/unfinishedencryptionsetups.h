// SPDX-License-Identifier: GPL-2.0-or-later
// What a folder's journal keeps about encrypted folders whose set-up (flag, then first metadata)
// has not finished: those this device began, which only it can finish, and when such a folder is
// asked about again, so that a set-up that stays cut costs a few requests an hour. Stateless.
#pragma once

#include <QByteArray>
#include <QString>

namespace SKV {

class SyncJournalDb;

class UnfinishedEncryptionSetups
{
public:
    // A folder found flagged without its first metadata is asked about again after the first
    // wait, then after twice the last one, up to the longest: a few requests an hour at most.
    static constexpr qint64 firstLookSecs = 60;
    static constexpr qint64 longestLookSecs = 900;

    // The folder id as the server's API counts it: "00000012abc" and "12" are one folder.
    static QByteArray canonicalId(const QByteArray &fileId);

    // Noted before the folder's flag is set, dropped once its first metadata is stored.
    static void noteBegun(SyncJournalDb *journal, const QByteArray &fileId);
    static bool begunHere(SyncJournalDb *journal, const QByteArray &fileId);
    // The folder's metadata is there (or the flag was refused): nothing left to finish or wait for.
    static void noteFinished(SyncJournalDb *journal, const QByteArray &fileId);

    // Whether the folder may be asked about now: always, unless it was found unfinished lately.
    static bool isLookDue(SyncJournalDb *journal, const QByteArray &fileId);
    // Notes a look that found the set-up unfinished; returns the seconds until the next one.
    static qint64 noteStillUnfinished(SyncJournalDb *journal, const QByteArray &fileId);
    static qint64 secondsToNextLook(SyncJournalDb *journal, const QByteArray &fileId);

    static QString waitingText(const QString &path, bool begunHere);
};

} // namespace SKV
