// SPDX-License-Identifier: GPL-2.0-or-later
// A sync folder's journal: the SQLite file that remembers the last synchronised state of every
// item and the folder's other sync state. The folder owns its journal; every public operation
// holds one recursive mutex, so the object may be shared by the threads working on the folder.
#pragma once

#include "preparedsqlquerymanager.h"
#include "result.h"
#include "sqldatabase.h"
#include "syncjournalfilerecord.h"

#include <QByteArrayList>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcDb)

class SyncJournalDb : public QObject
{
    Q_OBJECT
public:
    using RecordCallback = std::function<void(const SyncJournalFileRecord &)>;

    struct HasHydratedDehydrated
    {
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };

    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;

    static QString makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath,
                              const QString &user);
    static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);
    static qint64 getPHash(const QByteArray &path);

    bool exists();
    QString databaseFilePath() const;
    bool open();
    bool isOpen();
    void close();
    void commit(const QString &context, bool startTrans = true);
    void commitIfNeededAndStartNewTransaction(const QString &context);
    void walCheckpoint();

    // File records
    bool getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec);
    bool getFileRecord(const QString &filename, SyncJournalFileRecord *rec)
    {
        return getFileRecord(filename.toUtf8(), rec);
    }
    bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool getFileRecordsByFileId(const QByteArray &fileId, const RecordCallback &rowCallback);
    bool getFilesBelowPath(const QByteArray &path, const RecordCallback &rowCallback);
    bool listFilesInPath(const QByteArray &path, const RecordCallback &rowCallback);
    int getFileRecordCount();
    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    bool updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum,
                                  const QByteArray &contentChecksumType);
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode,
                             const SyncJournalFileLockInfo &lockInfo);
    void clearFileTable();
    void markVirtualFileForDownloadRecursively(const QByteArray &path);
    Optional<HasHydratedDehydrated> hasHydratedOrDehydratedFiles(const QByteArray &filename);

    // Small key-value store
    void keyValueStoreSet(const QString &key, const QVariant &value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    void keyValueStoreDelete(const QString &key);

private:
    struct OperationLock;

    bool checkConnect();
    bool createTables();
    bool checkVersion(bool *forceRemoteDiscovery);
    void startTransaction();
    void commitTransaction();
    void commitInternal(const QString &context, bool startTrans = true);
    bool sqlFail(const QString &log, const SqlQuery &query);
    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    QVector<QByteArray> tableColumns(const QByteArray &table);
    void forceRemoteDiscoveryNextSyncLocked();
    int mapChecksumType(const QByteArray &checksumType);
    bool execOneOff(const QByteArray &sql, const QString &failureContext);

    SqlDatabase _db;
    QString _dbFile;
    QRecursiveMutex _mutex;
    QMap<QByteArray, int> _checksumTypeCache;
    int _transaction = 0;
    bool _metadataTableIsEmpty = false;
    QVector<QByteArray> _etagStorageFilter;
    QByteArray _journalMode;
    PreparedSqlQueryManager _queryManager;
};

} // namespace SKV
