// SPDX-License-Identifier: GPL-2.0-or-later
// One sync run of one sync folder, from the precondition checks through discovery and
// propagation to the journal's final commit. The folder creates one engine for its lifetime
// and starts every run through it; only one run may exist in the whole process at a time.
#pragma once

#include "accountfwd.h"
#include "openfilesscan.h"
#include "progressinfo.h"
#include "syncfileitem.h"
#include "syncoptions.h"
#include "utility.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QMultiMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <set>

class ExcludedFiles;
class TestSyncEngine;
class TestFolderScheduling;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

class DiscoveryPhase;
class SkarvelPropagator;
class SyncFileStatusTracker;
class SyncJournalDb;
class Vfs;
class WatcherReports;

namespace LocalDiscoveryEnums {
Q_NAMESPACE
enum LocalDiscoveryStyle {
    // List every local directory.
    FilesystemOnly = 0,
    // List only the directories the discovery paths lead to; trust the journal elsewhere.
    DatabaseAndFilesystem = 1,
};
Q_ENUM_NS(LocalDiscoveryStyle)
} // namespace LocalDiscoveryEnums

class SyncEngine : public QObject
{
    Q_OBJECT

public:
    enum FollowUpSync {
        NoFollowUp = 0,
        FollowUpNow = 1,
        FollowUpLater = 2,
    };
    Q_ENUM(FollowUpSync)

    struct SingleItemDiscoveryOptions
    {
        QString directoryPath;
        QString relativeFilePath;
        SyncFileItemPtr directoryItem;

        bool isValid() const;
    };

    // A follow-up run armed for files that can be synced only after a known delay.
    class ScheduledSyncTimer : public QTimer
    {
    public:
        QSet<QString> scheduledFiles;
    };

    struct ScheduledSyncBucket
    {
        qint64 delaySeconds = 0;
        QStringList paths;
    };

    // Milliseconds on a monotonic clock; tests replace it to age touched files.
    using MonotonicClock = std::function<qint64()>;
    using FreeSpaceProbe = std::function<qint64(const QString &path)>;

    SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions,
               const QString &remotePath, SyncJournalDb *journal);
    ~SyncEngine() override;

    bool isSyncRunning() const { return _running; }
    // A run of any engine in the process is active; no other run starts meanwhile.
    static bool isAnySyncRunning() { return s_anySyncRunning; }
    FollowUpSync isAnotherSyncNeeded() const { return _anotherSyncNeeded; }
    // The last run failed for want of local disk space; another run only helps once space is freed.
    bool wasShortOfLocalSpace() const { return _shortOfLocalSpace; }
    // Bytes free on the folder's volume, negative when unknown.
    qint64 freeLocalSpace() const { return _freeSpaceProbe(_localPath); }
    LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle() const { return _lastLocalDiscoveryStyle; }
    // Encrypted folders the last run skipped because this device had no private key yet.
    QStringList foldersWaitingForKeys() const { return _foldersWaitingForKeys; }
    // Folders the last run left waiting for their disk or share.
    QStringList foldersWaitingForDisk() const { return _foldersWaitingForDisk; }
    AccountPtr account() const;
    SyncJournalDb *journal() const { return _journal; }
    QString localPath() const { return _localPath; }
    ExcludedFiles &excludedFiles() { return *_excludedFiles; }
    SyncFileStatusTracker &syncFileStatusTracker() { return *_statusTracker; }
    const SyncOptions &syncOptions() const { return _syncOptions; }
    bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    const SingleItemDiscoveryOptions &singleItemDiscoveryOptions() const { return _singleItemDiscoveryOptions; }

    bool wasFileTouched(const QString &path) const;
    // The folder watcher reported a change of the path (relative, not one this engine made).
    // Only a running sync keeps it: its uploads leave such a file to the next run.
    void noteWatcherReport(const QString &relativePath);
    bool shouldDiscoverLocally(const QString &path) const;

    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);

    // Files younger than this are still being written and are not uploaded yet.
    static std::chrono::milliseconds minimumFileAgeForUpload;

    // Seams for tests; the defaults read the real clock and the real volume.
    void setMonotonicClock(MonotonicClock clock) { _clock = std::move(clock); }
    void setFreeSpaceProbe(FreeSpaceProbe probe) { _freeSpaceProbe = std::move(probe); }
    // How a run that frees up space finds the files other programs write; tests replace it.
    void setOpenFilesScanner(OpenFilesScan::Scanner scanner) { _openFilesScanner = std::move(scanner); }

public Q_SLOTS:
    void startSync();
    void abort();
    void setNetworkLimits(int upload, int download);
    void setSyncOptions(const SKV::SyncOptions &options) { _syncOptions = options; }
    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    void setLocalDiscoveryOptions(SKV::LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths);
    void setLocalDiscoveryOptions(SKV::LocalDiscoveryEnums::LocalDiscoveryStyle style);
    void addAcceptedInvalidFileName(const QString &filePath);
    void setSingleItemDiscoveryOptions(const SKV::SyncEngine::SingleItemDiscoveryOptions &singleItemDiscoveryOptions);

Q_SIGNALS:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void aboutToPropagate(SKV::SyncFileItemVector &items);
    void itemCompleted(const SKV::SyncFileItemPtr &item, SKV::ErrorCategory category);
    void transmissionProgress(const SKV::ProgressInfo &progress);
    void itemDiscovered(const SKV::SyncFileItemPtr &item);
    void syncError(const QString &message, SKV::ErrorCategory category);
    void addErrorToGui(SKV::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                       SKV::ErrorCategory category);
    void finished(bool success);
    void started();
    void aboutToRemoveAllFiles(SKV::SyncFileItem::Direction direction, std::function<void(bool)> f);
    void newBigFolder(const QString &folder, bool isExternal);
    void seenLockedFile(const QString &fileName);

private Q_SLOTS:
    void slotFolderDiscovered(bool local, const QString &folder);
    void slotRootEtagReceived(const QByteArray &etag, const QDateTime &time);
    void slotItemDiscovered(const SKV::SyncFileItemPtr &item);
    void slotNewItem(const SKV::SyncFileItemPtr &item);
    void slotItemCompleted(const SKV::SyncFileItemPtr &item, SKV::ErrorCategory category);
    void slotProgress(const SKV::SyncFileItem &item, qint64 current);
    void slotSummaryError(const QString &message);
    void slotInsufficientLocalStorage();
    void slotInsufficientRemoteStorage();
    void slotDiscoveryFinished();
    void slotPropagationFinished(bool success);
    void slotCleanPollsJobAborted(const QString &error, SKV::ErrorCategory category);
    void slotAddTouchedFile(const QString &fn);
    void slotClearTouchedFiles();
    void slotScheduleFilesDelayedSync();
    void slotUnscheduleFilesDelayedSync();
    void slotCleanupScheduledSyncTimers();

private:
    friend class ::TestSyncEngine;
    friend class ::TestFolderScheduling;

    bool startPendingWork();
    bool startPendingBlobCleanup();
    bool checkFreeSpace();
    bool setupDiscoveryPhase(const QStringList &selectiveSyncBlackList);
    void startRootDiscoveryJob();
    void failRun(const QString &message);
    void askToRemoveAllFiles();
    // Items that report again the renames the server refused, for items this run leaves alone.
    SyncFileItemVector refusedRenameNotes() const;
    void continueToPropagation();
    void runPostUpdateScript();
    void createPropagator();
    void finalize(bool success);

    bool checkErrorBlacklisting(SyncFileItem &item);
    void updateMetadataOnly(const SyncFileItemPtr &item);
    void restoreOldFiles(SyncFileItemVector &items);
    void deleteStaleDownloadInfos(const SyncFileItemVector &items);
    void deleteStaleUploadInfos(const SyncFileItemVector &items);
    void deleteStaleErrorBlacklistEntries(const SyncFileItemVector &items);
    void conflictRecordMaintenance();
    void caseClashConflictRecordMaintenance();
    void processCaseClashConflictsBeforeDiscovery();
    QString fullLocalPath(const QString &relativePath) const { return _localPath + relativePath; }

    QHash<qint64, ScheduledSyncBucket> groupNeededScheduledSyncRuns(qint64 interval) const;
    QSharedPointer<ScheduledSyncTimer> nearbyScheduledSyncTimer(qint64 scheduledSyncTimerSecs, qint64 intervalSecs) const;
    void runScheduledSync(ScheduledSyncTimer *timer);

    SyncFileItemVector _items;
    AccountPtr _account;
    bool _hasWork = false;
    bool _running = false;
    bool _storedLocksReleased = false; // this run's start has tried to release them
    int _storedLockReleasesPending = 0;
    bool _pendingBlobsChecked = false; // this run's start has looked for blobs left by a kill
    bool _pendingBlobCheckRunning = false;
    QString _localPath;
    QString _remotePath;
    SyncJournalDb *_journal;
    std::unique_ptr<DiscoveryPhase> _discovery;
    QSharedPointer<SkarvelPropagator> _propagator;
    QSet<QString> _bulkUploadBlockList;
    QSet<QString> _conflictFilesSeen;
    QStringList _foldersWaitingForKeys;
    QStringList _foldersWaitingForDisk;
    std::unique_ptr<ProgressInfo> _progress;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    std::unique_ptr<SyncFileStatusTracker> _statusTracker;
    Utility::StopWatch _runClock;
    bool _sawKeptItem = false;
    bool _sawRemoval = false;
    // This run's listing of the root came from the server: the connection works.
    bool _serverAnswered = false;
    bool _ignoreHiddenFiles = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    SyncOptions _syncOptions;
    FollowUpSync _anotherSyncNeeded = NoFollowUp;
    bool _shortOfLocalSpace = false;
    // Monotonic stamp in ms -> cleaned path, oldest first; and each path's latest stamp, so that
    // the watcher's question costs one lookup however many files a run touches.
    QMultiMap<qint64, QString> _touchedFiles;
    QHash<QString, qint64> _lastTouched;
    QTimer _touchedFilesClearTimer;
    std::shared_ptr<WatcherReports> _watcherReports;
    QElapsedTimer _lastFolderProgress;
    QSet<QString> _summaryErrorsSent;
    LocalDiscoveryEnums::LocalDiscoveryStyle _localDiscoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    std::set<QString> _localDiscoveryPaths;
    LocalDiscoveryEnums::LocalDiscoveryStyle _lastLocalDiscoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    QStringList _acceptedInvalidFileNames;
    QHash<QString, QSharedPointer<ScheduledSyncTimer>> _timerOfScheduledFile;
    QVector<QSharedPointer<ScheduledSyncTimer>> _scheduledSyncTimers;
    SingleItemDiscoveryOptions _singleItemDiscoveryOptions;
    MonotonicClock _clock;
    FreeSpaceProbe _freeSpaceProbe;
    OpenFilesScan::Scanner _openFilesScanner;

    static bool s_anySyncRunning;
};

} // namespace SKV
