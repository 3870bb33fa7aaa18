// SPDX-License-Identifier: GPL-2.0-or-later
// Removes blobs that an interrupted upload into an encrypted folder may have left behind: the
// journal notes each new or replaced blob before it is sent, and this looks at every noted
// folder's metadata under the folder's lock, removing the noted blobs it does not name. Runs
// before a sync run; the sync engine owns it, and it reports finished() once.
#pragma once

#include "accountfwd.h"
#include "syncjournaldb.h"

#include <QObject>
#include <QPointer>
#include <QVector>

class QJsonDocument;

namespace SKV {

class FolderMetadata;

class EncryptedBlobCleanup : public QObject
{
    Q_OBJECT
public:
    // remotePath: the sync folder's path below the account's WebDAV root, ending in "/".
    EncryptedBlobCleanup(const AccountPtr &account, SyncJournalDb *journal, const QString &remotePath, QObject *parent = nullptr);

    // Whether the journal notes blobs that a cleanup can look at now (the keys must be read).
    static bool hasWork(const AccountPtr &account, SyncJournalDb *journal);
    void start();

Q_SIGNALS:
    void finished();

private:
    void nextFolder();
    void locked(const QByteArray &token);
    void lockFailed(int httpStatus);
    void metadataReceived(const QJsonDocument &json, int statusCode);
    void removeUnnamed(const FolderMetadata &metadata);
    void removeNext();
    void unlock();
    // A blob the journal's synced state still points at, for a file the metadata no longer names.
    bool isStillKnown(const SyncJournalDb::E2ePendingBlob &blob, const FolderMetadata &metadata) const;

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
    QString _remotePath;
    QVector<SyncJournalDb::E2ePendingBlob> _pending; // every noted blob, by folder
    QVector<SyncJournalDb::E2ePendingBlob> _folderBlobs; // those of the folder being looked at
    QVector<SyncJournalDb::E2ePendingBlob> _toRemove;
    QByteArray _folderId;
    QByteArray _token;
};

} // namespace SKV
