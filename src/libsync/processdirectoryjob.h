// SPDX-License-Identifier: GPL-2.0-or-later
// Reconciles one directory of a discovery run: lists it on the server and locally, merges
// both with the journal name by name, filters excluded names and hands the rest to the
// analyses. Jobs form a tree like the directories; each owns the jobs of its subfolders.
#pragma once

#include "discoveryphase.h"
#include "httperror.h"
#include "localinfo.h"
#include "pinstate.h"
#include "remoteinfo.h"
#include "syncjournalfilerecord.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QVector>

#include <map>

namespace SKV {

class DiscoverySingleDirectoryJob;

class ProcessDirectoryJob : public QObject
{
    Q_OBJECT
public:
    enum QueryMode {
        NormalQuery,
        ParentDontExist,
        ParentNotChanged,
        InBlackList,
    };
    Q_ENUM(QueryMode)

    struct PathTuple
    {
        QString _original;
        QString _target;
        QString _server;
        QString _local;

        static QString pathAppend(const QString &base, const QString &name)
        {
            return base.isEmpty() ? name : base + QLatin1Char('/') + name;
        }
        PathTuple addName(const QString &name) const;
    };

    struct Entries
    {
        QString nameOverride;
        SyncJournalFileRecord dbEntry;
        RemoteInfo serverEntry;
        LocalInfo localEntry;
    };
    // Plain UTF-16 order, case-sensitive.
    using EntriesMap = std::map<QString, Entries>;

    // The root job of a run.
    ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, qint64 lastSyncTimestamp, QObject *parent);
    // A subfolder.
    ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode queryLocal, QueryMode queryServer,
        qint64 lastSyncTimestamp, ProcessDirectoryJob *parent);
    // Single-item discovery.
    ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, const PathTuple &path, const SyncFileItemPtr &dirItem,
        QueryMode queryLocal, qint64 lastSyncTimestamp, QObject *parent);

    // Begins the listings the modes ask for; with capacity for one listing only, the local
    // listing waits for the server's.
    void start(int capacity = 2);
    // Number of listings start() will begin.
    int listingsNeeded() const;
    // Starts jobs in this subtree using at most n listing slots; returns the slots used.
    int processSubJobs(int n);

    void setInsideEncryptedTree(bool isInsideEncryptedTree) { _insideEncryptedTree = isInsideEncryptedTree; }
    bool isInsideEncryptedTree() const { return _insideEncryptedTree; }

    SyncFileItemPtr _dirItem;

    // The UTF-8 text of the "Processing" line of an item found locally whose server side is
    // taken from the journal ("valid: .../true/db").
    static QByteArray processingLineForTests(const QString &path, const SyncJournalFileRecord &dbEntry,
                                             const LocalInfo &localEntry, const RemoteInfo &serverEntry);

Q_SIGNALS:
    void finished();
    void etag(const QByteArray &, const QDateTime &time);

private:
    bool shouldNarrowLocalQuery() const;
    void process();
    bool handleExcluded(const QString &path, const Entries &entries, const EntriesMap &allEntries, bool isHidden);
    bool canRemoveCaseClashConflictedCopy(const QString &path, const EntriesMap &allEntries);
    void processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    void processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse, QueryMode recurseQueryLocal,
        QueryMode recurseQueryServer);

    // Server side.
    bool reportMissingServerData(const SyncFileItemPtr &item, const RemoteInfo &serverEntry);
    void checkServerLock(const PathTuple &path, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    // Keeps a lock the listing shows (or its end) in the item's journal record.
    void rememberListedLock(const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    bool hasCaseClashRecord(const QString &file);
    void analyzeKnownServerEntry(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    QueryMode encryptedFolderMigrationMode(const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processNewServerEntry(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    // True when the candidate ends the search; *waiting when the server is being asked.
    bool checkServerRename(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, const SyncJournalFileRecord &base, bool *waiting);
    void applyServerRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base);

    // Local side.
    struct LocalContext
    {
        const SyncFileItemPtr &item;
        const LocalInfo &localEntry;
        const RemoteInfo &serverEntry;
        const SyncJournalFileRecord &dbEntry;
        bool noServerEntry;
        bool serverModified;
    };
    // False when the entry is done without an item.
    bool analyzeMissingLocalEntry(const LocalContext &ctx, const PathTuple &path);
    void analyzeKnownLocalEntry(const LocalContext &ctx, PathTuple &path);
    void checkUnchangedMailFile(const SyncFileItemPtr &item, const PathTuple &path, const SyncJournalFileRecord &dbEntry,
        const LocalInfo &localEntry);
    void processNewLocalEntry(const LocalContext &ctx, PathTuple path, QueryMode recurseQueryServer);
    bool isLocalMove(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const SyncJournalFileRecord &base);
    void applyLocalRename(const SyncFileItemPtr &item, PathTuple &path, const SyncJournalFileRecord &base);
    void holdUncheckedRename(const SyncFileItemPtr &item, const QString &originalPath, const HttpError &error);
    void keepMoveSource(const QString &originalPath);
    void checkNewLocalPlaceholder(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry);
    void finishLocalAnalysis(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, QueryMode recurseQueryServer);
    // Sets the item's checksum header from the file, with the type of header; false when none could be made.
    bool computeLocalChecksum(const QByteArray &header, const QString &path, const SyncFileItemPtr &item);

    // Conflicts and permissions.
    struct MovePermissionResult
    {
        bool sourceOk = false;
        bool destinationOk = false;
        bool destinationNewOk = false;
    };
    void processFileConflict(const SyncFileItemPtr &item, const PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void recordFinishedUpload(const SyncFileItemPtr &item, const PathTuple &path, const RemoteInfo &serverEntry);
    // False when a directory item must not be descended into.
    bool checkPermissions(const SyncFileItemPtr &item);
    RemotePermissions destinationPermissions() const;
    bool checkAddPermission(const SyncFileItemPtr &item);
    bool checkWritePermission(const SyncFileItemPtr &item);
    void checkRemovePermission(const SyncFileItemPtr &item);
    MovePermissionResult checkMovePermissions(RemotePermissions sourcePermissions, const QString &sourcePath, bool isDirectory);
    bool isAnyParentBeingRestored(const QString &path) const;
    bool isRename(const QString &sourcePath) const;
    Vfs *activeVfs() const;
    void processBlacklisted(const PathTuple &path, const LocalInfo &localEntry, const SyncJournalFileRecord &dbEntry);
    void queueSubJob(ProcessDirectoryJob *job);
    void reportRefusedServerNames(const QStringList &names);
    // An entry that is there but could not be read, or a folder whose mount is missing: it
    // and everything below it wait as they are. False when the entry goes on as usual.
    bool waitsUnread(const PathTuple &path, const Entries &entries);
    // A folder that waits for its disk and was unticked: handled here, nothing waits.
    bool givesUpItsDisk(const PathTuple &path, const Entries &entries);
    // A folder that waits for its disk and is gone locally and on the server: its disk is forgotten.
    bool isGoneOnBothSides(const PathTuple &path, const Entries &entries, bool isMountPoint);
    // An encrypted folder that this device cannot read yet: skipped for this run, nothing changed.
    void processWaitingForKeys(const PathTuple &path);
    void subJobFinished();
    void dbError();

    DiscoverySingleDirectoryJob *startAsyncServerQuery();
    void startAsyncLocalQuery();
    void serverListingFinished(const HttpResult<QVector<RemoteInfo>> &result, const QStringList &refusedNames);
    // Keeps an encrypted folder whose listing holds blobs its metadata lacks from counting as seen.
    void noteUnnamedBlobs(const QStringList &names);
    void waitForEncryptionSetup(const QString &reason);
    void replaceClearCopies();
    // The server lists this folder as encrypted: so is everything below it, whatever was recorded.
    void takeServerEncryptionFlag();
    // Records a folder recorded as plain as encrypted; true when the record said plain.
    bool recordEncryptedOnServer(const QString &path);
    // Ends a job whose listing made it skip the directory. Listings still in flight give
    // their slots back now, since they will never report.
    void skipDirectory(const QString &errorString);
    void listingStarted(bool &inFlight);
    // False when the listing no longer counts (the job was skipped or aborted meanwhile).
    bool listingDone(bool &inFlight);
    void abortServerListing();

    // The virtual-file record a listed placeholder name stands for, or null.
    SyncJournalFileRecord *virtualRecordOf(const QString &name, EntriesMap &entries) const;
    // Only a placeholder we wrote and nobody changed since is one; anything else is a file.
    bool isOwnPlaceholder(const LocalInfo &local, EntriesMap &entries) const;
    // A file without the placeholder mark that holds our placeholder's content where the journal
    // has a placeholder (the mark did not survive a copy or a file system that keeps none).
    bool isUnmarkedPlaceholder(const LocalInfo &local, EntriesMap &entries) const;
    // Drops the placeholder mark of a file that holds real data; false on a journal error.
    bool takeAsOrdinaryFile(LocalInfo &local, EntriesMap &entries);
    // The pin of a placeholder the user wrote into, now the file at filePath.
    void keepWrittenPlaceholderLocal(const QString &placeholderPath, const QString &filePath);

    bool isVfsWithSuffix() const;
    void addVirtualFileSuffix(QString &str) const;
    bool hasVirtualFileSuffix(const QString &str) const;
    void chopVirtualFileSuffix(QString &str) const;
    void computePinState(PinState parentState);
    void setupDbPinStateActions(SyncJournalFileRecord &record);

    qint64 _lastSyncTimestamp = 0;
    QueryMode _queryServer = NormalQuery;
    QueryMode _queryLocal = NormalQuery;
    QVector<RemoteInfo> _serverEntries;
    QVector<LocalInfo> _localEntries;
    bool _serverQueryDone = false;
    bool _localQueryDone = false;
    bool _localListingDeferred = false;
    RemotePermissions _folderPermissions;
    QPointer<DiscoverySingleDirectoryJob> _serverJob;
    int _pendingAsyncJobs = 0;
    bool _serverListingInFlight = false;
    bool _localListingInFlight = false;
    QQueue<ProcessDirectoryJob *> _queuedJobs;
    QVector<ProcessDirectoryJob *> _runningJobs;
    DiscoveryPhase *_phase;
    PathTuple _currentFolder;
    bool _childModified = false;
    bool _childIgnored = false;
    PinState _pinState = PinState::Unspecified;
    bool _insideEncryptedTree = false;
    QVector<RemoteInfo> _clearCopies; // listed in clear in this encrypted folder, sent by this device

    friend class DiscoveryPhase;
};

} // namespace SKV
