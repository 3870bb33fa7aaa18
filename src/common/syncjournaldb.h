// SPDX-License-Identifier: GPL-2.0-or-later
// A sync folder's journal: the SQLite file that remembers the last synchronised state of every
// item and the folder's other sync state. The folder owns its journal; every public operation
// holds one recursive mutex, so the object may be shared by the threads working on the folder.
#pragma once

#include "conflictrecord.h"
#include "pinstate.h"
#include "preparedsqlquerymanager.h"
#include "result.h"
#include "sqldatabase.h"
#include "syncjournalerrorblacklistrecord.h"
#include "syncjournalfilerecord.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QUrl>
#include <QVariant>
#include <QVector>

#include <chrono>
#include <functional>
#include <mutex>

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

    struct DownloadInfo
    {
        QString _tmpfile;
        QByteArray _etag;
        int _errorCount = 0;
        bool _valid = false;

        friend bool operator==(const DownloadInfo &a, const DownloadInfo &b)
        {
            return a._errorCount == b._errorCount && a._etag == b._etag && a._tmpfile == b._tmpfile
                && a._valid == b._valid;
        }
    };

    struct UploadInfo
    {
        int _chunk = 0;
        uint _transferid = 0;
        qint64 _size = 0;
        qint64 _modtime = 0;
        int _errorCount = 0;
        bool _valid = false;
        QByteArray _contentChecksum;
        // The file's inode and change time (ns) when the chunks were sent: an in-place rewrite
        // moves the change time even when it puts the size and modification time back. 0 when
        // not known, which a resume takes as a different file.
        quint64 _inode = 0;
        qint64 _changeTime = 0;

        friend bool operator==(const UploadInfo &a, const UploadInfo &b)
        {
            return a._errorCount == b._errorCount && a._chunk == b._chunk && a._modtime == b._modtime
                && a._valid == b._valid && a._size == b._size && a._transferid == b._transferid
                && a._contentChecksum == b._contentChecksum && a._inode == b._inode && a._changeTime == b._changeTime;
        }
    };

    struct PollInfo
    {
        QString _file;
        QString _url;
        qint64 _modtime = 0;
        qint64 _fileSize = 0;
    };

    enum SelectiveSyncListType {
        // Remote folders that are not synced.
        SelectiveSyncBlockList = 1,
        // Big or external folders the user accepted; never put on the block list again.
        SelectiveSyncAllowList = 2,
        // Newly found big or external folders on the block list, waiting for the user.
        SelectiveSyncUndecidedList = 3,
        // Encrypted folders blocked because the account cannot decrypt them yet.
        SelectiveSyncEncryptedBlockList = 4,
    };

    // The journal's pin states; a view that must not outlive its journal.
    class PinStateInterface
    {
    public:
        Optional<PinState> rawForPath(const QByteArray &path);
        Optional<PinState> effectiveForPath(const QByteArray &path);
        Optional<PinState> effectiveForPathRecursive(const QByteArray &path);
        void setForPath(const QByteArray &path, PinState state);
        void wipeForPathAndBelow(const QByteArray &path);
        Optional<QVector<QPair<QByteArray, PinState>>> rawList();

    private:
        explicit PinStateInterface(SyncJournalDb *db) : _db(db) { }
        SyncJournalDb *_db;
        friend class SyncJournalDb;
    };

    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;

    static QString makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath,
                              const QString &user);
    static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);
    static qint64 getPHash(const QByteArray &path);
    // How long an open journal trusts that its file is still there before looking again;
    // tests set 0 to have every operation look.
    static void setFileCheckInterval(std::chrono::milliseconds interval);
    static std::chrono::milliseconds fileCheckInterval();

    bool exists();
    QString databaseFilePath() const;
    bool open();
    // Why the last open() failed when the user can act on it; empty otherwise.
    QString openError() const { return _openError; }
    // Asked, from whichever thread opens the journal, before a missing file is created; the
    // owner tells whether the folder is where its file belongs (its disk mounted, say).
    void setCreationCheck(std::function<bool()> mayCreate);
    // A file this object had open that is gone is never made anew (the folder was moved or
    // removed, or its disk went, and a new journal would stand for nothing synced); it is
    // opened again once it is back.
    bool isOpen();
    void close();
    // False when what was written since the last commit did not reach the disk (a full disk,
    // an I/O error, a busy file).
    bool commit(const QString &context, bool startTrans = true);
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
    // False when the write failed.
    bool keyValueStoreSet(const QString &key, const QVariant &value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    // Empty when there is no such key.
    QByteArray keyValueStoreGetBytes(const QString &key);
    bool keyValueStoreDelete(const QString &key);

    // Transfer resume
    DownloadInfo getDownloadInfo(const QString &file);
    void setDownloadInfo(const QString &file, const DownloadInfo &i);
    QVector<DownloadInfo> getAndDeleteStaleDownloadInfos(const QSet<QString> &keep);
    int downloadInfoCount();
    // The temporary files of downloads that can still be resumed, relative to the folder.
    QSet<QString> downloadTemporaryFiles();
    UploadInfo getUploadInfo(const QString &file);
    void setUploadInfo(const QString &file, const UploadInfo &i);
    QVector<uint> deleteStaleUploadInfos(const QSet<QString> &keep);
    // Upload folders on the server that are no longer wanted and whose removal has not yet
    // been confirmed, by transfer id.
    void addStaleUploadFolder(uint transferId);
    QVector<uint> staleUploadFolders();
    void removeStaleUploadFolder(uint transferId);
    QVector<PollInfo> getPollInfos();
    void setPollInfo(const PollInfo &info);

    // Error blacklist
    SyncJournalErrorBlacklistRecord errorBlacklistEntry(const QString &file);
    void setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item);
    void wipeErrorBlacklistEntry(const QString &file);
    void wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category);
    QStringList errorBlacklistPaths(SyncJournalErrorBlacklistRecord::Category category);
    int wipeErrorBlacklist();
    int errorBlackListEntryCount();
    bool deleteStaleErrorBlacklistEntries(const QSet<QString> &keep);

    // Selective sync and discovery forcing
    QStringList getSelectiveSyncList(SelectiveSyncListType type, bool *ok);
    void setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list);
    void schedulePathForRemoteDiscovery(const QByteArray &fileName);
    void schedulePathForRemoteDiscovery(const QString &fileName) { schedulePathForRemoteDiscovery(fileName.toUtf8()); }
    void forceRemoteDiscoveryNextSync();
    void avoidRenamesOnNextSync(const QByteArray &path);
    void avoidRenamesOnNextSync(const QString &path) { avoidRenamesOnNextSync(path.toUtf8()); }
    void clearEtagStorageFilter();

    // Checksum types, data fingerprint, encrypted-folder locks
    QByteArray getChecksumType(int checksumTypeId);
    QByteArray dataFingerprint();
    void setDataFingerprint(const QByteArray &dataFingerprint);
    void setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken);
    QByteArray e2EeLockedFolder(const QByteArray &folderId);
    QList<QPair<QByteArray, QByteArray>> e2EeLockedFolders();
    void deleteE2EeLockedFolder(const QByteArray &folderId);
    // Blobs written or replaced in an encrypted folder whose metadata may not have caught up (a
    // kill between the blob and the metadata): blob is its server path below the remote root,
    // path the item's journal path. Stored on disk at once.
    struct E2ePendingBlob
    {
        QByteArray blob;
        QByteArray folderId;
        QByteArray path;
    };
    void addE2ePendingBlob(const E2ePendingBlob &blob);
    QVector<E2ePendingBlob> e2ePendingBlobs();
    void deleteE2ePendingBlob(const QByteArray &blob);

    // Conflict and case-clash records
    void setConflictRecord(const ConflictRecord &record);
    ConflictRecord conflictRecord(const QByteArray &path);
    void deleteConflictRecord(const QByteArray &path);
    QByteArrayList conflictRecordPaths();
    QByteArray conflictFileBaseName(const QByteArray &conflictName);
    ConflictRecord caseConflictRecordByBasePath(const QString &baseNamePath);
    ConflictRecord caseConflictRecordByPath(const QString &path);
    QByteArrayList caseClashConflictRecordPaths();

    // Pin states
    PinStateInterface internalPinStates() { return PinStateInterface(this); }
    void deleteStaleFlagsEntries();

public Q_SLOTS:
    void setCaseConflictRecord(const SKV::ConflictRecord &record);
    void deleteCaseClashConflictByPathRecord(const QString &path);

Q_SIGNALS:
    // A damaged journal was put aside as the named file and a new one started in its place.
    // Emitted on the thread that opened the journal.
    void damagedJournalReplaced(const QString &keptAs);
    // The file went away while open or after it; emitted once until it is back, on the thread
    // that noticed.
    void vanished();

private:
    struct OperationLock;

    enum class ConnectResult { Ok, Failed, Unusable, Newer };

    bool checkConnect();
    ConnectResult connectOnce();
    // What the step that just failed says about the file.
    ConnectResult failedStep() const;
    void closeAfterFailedConnect();
    // Whether a missing file may be created now; notes a vanished one.
    bool mayCreateFile();
    bool hasBaseColumns();
    bool createTables();
    bool checkVersion(bool *forceRemoteDiscovery, bool *newerVersion);
    void takeExclusiveLockNow();
    void writeOneLogPage();
    void startTransaction();
    bool commitTransaction();
    bool commitInternal(const QString &context, bool startTrans = true);
    bool sqlFail(const QString &log, const SqlQuery &query);
    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    QVector<QByteArray> tableColumns(const QByteArray &table);
    void forceRemoteDiscoveryNextSyncLocked();
    int mapChecksumType(const QByteArray &checksumType);
    bool execOneOff(const QByteArray &sql, const QString &failureContext);
    template <typename Value, typename Subject>
    bool readSingleRecord(PreparedSqlQueryManager::Key key, const QByteArray &sql, const Value &value,
                          const char *failureText, const Subject &subject, SyncJournalFileRecord *rec);

    // Runs a cached statement with the arguments bound to ?1, ?2, ...; false when it cannot be
    // prepared or run. The caller holds the lock and has connected.
    template <typename... Args>
    bool execCached(PreparedSqlQueryManager::Key key, const QByteArray &sql, const Args &...args)
    {
        const auto query = _queryManager.get(key, sql, _db);
        if (!query)
            return false;
        int pos = 0;
        (query->bindValue(++pos, args), ...);
        return query->exec();
    }

    // Runs a cached statement with the arguments bound and hands its first row to fill; false
    // when it cannot be prepared or run, or yields no row.
    template <typename Fill, typename... Args>
    bool readFirstRow(PreparedSqlQueryManager::Key key, const QByteArray &sql, Fill &&fill, const Args &...args)
    {
        const auto query = _queryManager.get(key, sql, _db);
        if (!query)
            return false;
        int pos = 0;
        (query->bindValue(++pos, args), ...);
        if (!query->exec() || !query->next().hasData)
            return false;
        fill(*query);
        return true;
    }

    SqlDatabase _db;
    QString _dbFile;
    QByteArray _dbFileEncoded;
    QElapsedTimer _fileCheckClock;
    // A standard mutex, so that thread checkers see every hand-over between threads.
    std::recursive_mutex _mutex;
    QMap<QByteArray, int> _checksumTypeCache;
    int _transaction = 0;
    bool _metadataTableIsEmpty = false;
    int _lastSqlError = 0; // SQLite's code of the last failed statement
    QString _openError;
    std::function<bool()> _mayCreate;
    bool _hadFile = false;
    bool _fileVanished = false;
    QVector<QByteArray> _etagStorageFilter;
    QByteArray _journalMode;
    PreparedSqlQueryManager _queryManager;
};

} // namespace SKV
