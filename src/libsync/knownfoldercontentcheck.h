// SPDX-License-Identifier: GPL-2.0-or-later
// Tells whether a server folder holds only what the journal knows of it: every item below it
// recorded under its path, every file at its recorded ETag. A folder delete refused by If-Match,
// where this run's own moves out of the folder changed its ETag, asks this before it tries again.
// Created by the remote delete job; it releases itself after reporting.
#pragma once

#include "accountfwd.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

namespace SKV {

class SyncJournalDb;

class KnownFolderContentCheck : public QObject
{
    Q_OBJECT

public:
    // remotePath: the folder below the account's WebDAV root; journalPath: its journal path.
    KnownFolderContentCheck(const AccountPtr &account, SyncJournalDb *journal, const QString &remotePath, const QString &journalPath,
                            QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    // Nothing below the folder is new or changed; its ETag as the listing gave it.
    void onlyKnownContent(const QByteArray &folderEtag);
    // Something below is new or changed, or a listing failed.
    void otherContent();

private:
    void listNext();
    // Whether the listed child at relativePath is the journal's version; queues known folders.
    bool isKnown(const QString &relativePath, const QMap<QString, QString> &properties);
    void finish(bool known);

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
    QString _remotePath;
    QString _journalPath;
    QStringList _pending; // folders still to list, relative to the checked one ("" for itself)
    QByteArray _folderEtag;
    bool _topListed = false;
    bool _differs = false;
};

} // namespace SKV
