// SPDX-License-Identifier: GPL-2.0-or-later
// One sync folder: a local folder kept in sync with a remote folder of an account. It owns what
// a run needs (journal, sync engine, sync-run log, local discovery tracker, virtual-file
// implementation, watcher), starts runs when the folder manager asks and judges their results.
// The folder manager creates and deletes the folders.
#pragma once

#include "accountstate.h"
#include "foldercasesensitivity.h"
#include "clock.h"
#include "folderdefinition.h"
#include "folderjournalopening.h"
#include "requestetagjob.h"
#include "retrystreak.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "pinstate.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncresult.h"

#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace SKV {

class EncryptedFoldersAwaitingKeys;
class FolderWatcher;
class LocalDiscoveryTracker;
class LocalChangeBackoffs;
class ProgressInfo;
class RequestEtagJob;
class SyncRunFileLog;
class Vfs;

class Folder : public QObject
{
    Q_OBJECT
public:
    using Map = QMap<QString, Folder *>;

    enum class ChangeReason {
        Other = 0,
        UnLock = 1,
    };
    Q_ENUM(ChangeReason)

    enum LogStatus {
        LogStatusRemove,
        LogStatusRename,
        LogStatusMove,
        LogStatusNew,
        LogStatusError,
        LogStatusConflict,
        LogStatusUpdated,
        LogStatusFileLocked,
    };

    // The full-discovery interval's override, in milliseconds.
    static const char *fullLocalDiscoveryIntervalEnv() { return "SKARVEL_FULL_LOCAL_DISCOVERY_INTERVAL"; }
    // How long a root ETag request may take.
    static constexpr std::chrono::milliseconds etagJobTimeout{60000};
    // The delay between the end of a run and syncFinished.
    static constexpr std::chrono::milliseconds finishedDelay{200};

    // vfs must not be null: VfsOff for folders without virtual files.
    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
           QObject *parent = nullptr);
    ~Folder() override;

    QString alias() const { return _definition.alias; }
    QString path() const { return _canonicalLocalPath; }
    QString cleanPath() const;
    QString shortGuiLocalPath() const;
    QString remotePath() const { return _definition.targetPath; }
    QString remotePathTrailingSlash() const;
    QUrl remoteUrl() const;
    QString shortGuiRemotePathOrAppName() const;
    // The path below the folder's root of a local path inside it.
    QString fileFromLocalPath(const QString &localPath) const;

    AccountState *accountState() const { return _accountState.data(); }
    SyncJournalDb *journalDb() { return &_journal; }
    SyncEngine &syncEngine() { return *_engine; }
    Vfs &vfs() { return *_vfs; }
    SyncResult syncResult() const { return _syncResult; }
    const FolderDefinition &definition() const { return _definition; }

    bool syncPaused() const { return _definition.paused; }
    bool canSync() const;
    virtual bool isBusy() const;
    bool isSyncRunning() const;
    bool ignoreHiddenFiles() const { return _definition.ignoreHiddenFiles; }
    // A change reads both sides again at the next run: hidden files now synced were never
    // recorded, and no change event names them.
    void setIgnoreHiddenFiles(bool ignore);
    // Another sync folder below this one that stays out of sync: nothing in it is uploaded,
    // downloaded or deleted through this folder. Relative, "/" separated.
    void leaveOutNestedFolder(const QString &relativePath);
    RequestEtagJob *etagJob() const { return _requestEtagJob; }
    qint64 msecSinceLastSync() const { return _timeSinceLastSyncDone.elapsed().count(); }
    qint64 msecLastSyncDuration() const { return _lastSyncDuration.count(); }
    int consecutiveFailingSyncs() const { return _consecutiveFailingSyncs; }
    // From the first to the last of the runs in a row that failed.
    std::chrono::milliseconds failingFor() const { return _failingRuns.length(); }
    // The last (or the running) run got the remote root's ETag: the server answered it.
    bool lastRunReachedServer() const { return _runReachedServer; }
    // A request of the last (or the running) run went unanswered, or its discovery lost the connection.
    bool lastRunFailedForConnection() const { return _runFailedForConnection; }
    // The error back-off of an item that failed or was skipped in the last run has ended.
    bool isBlacklistRetryDue() const;
    int consecutiveFollowUpSyncs() const { return _consecutiveFollowUpSyncs; }
    // From the first to the last of the runs in a row that asked for another; a change in the
    // folder ends the streak.
    std::chrono::milliseconds askingForAnotherSyncFor() const { return _askingRuns.length(); }
    // The last run left a file that was still being written for the next one.
    bool lastRunLeftChangingFile() const { return _runLeftChangingFile; }
    QUuid navigationPaneClsid() const { return _definition.navigationPaneClsid; }
    void setNavigationPaneClsid(const QUuid &clsid) { _definition.navigationPaneClsid = clsid; }
    bool virtualFilesEnabled() const;

    void setSyncPaused(bool paused);
    void setSyncState(SyncResult::Status state);
    // The folder manager queued the folder.
    void prepareToSync();
    void setDirtyNetworkLimits();
    // A configured limit mode and rate (kB/s) as the engine takes it: bytes/s, 0 none, negative automatic.
    static int networkLimit(int mode, int limitKBytes);
    void scheduleThisFolderSoon();
    // Whether anything was mounted or unmounted at the folder or below it since the last call
    // (or since the folder was made).
    bool mountsChanged();
    // The last run failed for want of local disk space: downloads wait until space is freed, while
    // local changes still go up unless the disk is too full for any run.
    bool isWaitingForSpace() const { return _spaceCheckTimer->isActive(); }
    // What the folder tells about a damaged journal it replaced in this session; empty when none.
    QString journalReplacedNotice() const { return _journalReplacedNotice; }
    // How often the free space is looked at while the folder waits for it.
    static constexpr std::chrono::milliseconds spaceCheckInterval{5000};

    // Settings: the account's "Folders", "Multifolders" or "FoldersWithPlaceholders" group.
    void saveToSettings() const;
    void removeFromSettings() const;
    void setSaveBackwardsCompatible(bool save) { _saveBackwardsCompatible = save; }
    void setSaveInFoldersWithPlaceholders() { _saveInFoldersWithPlaceholders = true; }

    // Lets the engine sync a file whose name it would refuse.
    void acceptInvalidFileName(const QString &filePath);
    // Keeps the server's file of a case clash: the clash record and the local copy go.
    void acceptCaseClashConflictFileName(const QString &filePath);
    // Removes partial downloads, journal files and virtual files before the folder is removed.
    virtual void wipeForRemoval();

    // Starts watching the local tree.
    void registerFolderWatcher();
    bool reloadExcludes();
    bool isFileExcludedAbsolute(const QString &fullPath) const;
    bool isFileExcludedRelative(const QString &relativePath) const;

    // Virtual files.
    bool isVfsOnOffSwitchPending() const { return _vfsOnOffPending; }
    void setVfsOnOffSwitchPending(bool pending) { _vfsOnOffPending = pending; }
    bool supportsSelectiveSync() const;
    void setVirtualFilesEnabled(bool enabled);
    // Drops the back-off of earlier failures at and below the path, so that a request the user
    // makes for it (open a placeholder, make it available) tries at once.
    void retryNowOnUserRequest(const QString &relativePath);
    void setRootPinState(PinState state);
    void switchToVirtualFiles();
    void processSwitchedToVirtualFiles();
    FolderWatcher *folderWatcher() const { return _folderWatcher.get(); }

Q_SIGNALS:
    void syncStateChange();
    void syncStarted();
    void syncFinished(const SKV::SyncResult &result);
    void progressInfo(const SKV::ProgressInfo &progress);
    void newBigFolderDiscovered(const QString &path);
    void syncPausedChanged(SKV::Folder *folder, bool paused);
    void canSyncChanged();
    void watchedFileChangedExternally(const QString &path);

public Q_SLOTS:
    void slotTerminateSync();
    void startSync(const QStringList &pathList = QStringList());
    int slotDiscardDownloadProgress();
    int downloadInfoCount();
    int slotWipeErrorBlacklist();
    int errorBlackListEntryCount();
    void slotWatchedPathChanged(const QString &path, SKV::Folder::ChangeReason reason);
    void implicitlyHydrateFile(const QString &relativepath);
    void schedulePathForLocalDiscovery(const QString &relativePath);
    void slotNextSyncFullLocalDiscovery();
    void setSilenceErrorsUntilNextSync(bool silenceErrors) { _silenceErrorsUntilNextSync = silenceErrors; }
    void slotScheduleThisFolder();
    // Asks whether a run that deletes every file may go on; callback(true) keeps the files.
    void slotAboutToRemoveAllFiles(SKV::SyncFileItem::Direction direction, std::function<void(bool)> callback);
    void removeLocalE2eFiles();

private Q_SLOTS:
    void slotSyncStarted();
    void slotSyncFinished(bool success);
    void slotSyncError(const QString &message, SKV::ErrorCategory category);
    void slotAddErrorToGui(SKV::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                           SKV::ErrorCategory category);
    void slotTransmissionProgress(const SKV::ProgressInfo &progress);
    void slotItemCompleted(const SKV::SyncFileItemPtr &item, SKV::ErrorCategory category);
    void slotRunEtagJob();
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time);
    void slotEmitFinishedDelayed();
    void slotLogPropagationStart();
    void slotWatcherUnreliable(const QString &message);
    void slotDamagedJournalReplaced(const QString &keptAs);
    // The journal's file went away while the program ran: the folder was moved or removed, or
    // its disk went. The folder stops for good in this process; no new journal is made.
    void slotJournalVanished();
    void slotLostChanges();
    void slotFilesLockReleased(const QSet<QString> &files);
    void slotHydrationStarts();
    void slotHydrationDone();
    void slotCapabilitiesChanged();
    void slotNewBigFolderDiscovered(const QString &folder, bool isExternal);
    void slotFolderConflicts(const QString &folder, const QStringList &conflictPaths);

private:
    void checkLocalPath();
    // False, with the reason, while the mount the folder was synced on is not there: the run
    // would otherwise fill the empty folder beneath it as if it were new.
    bool checkRootMount(QString *reason);
    // Records the disk the folder lies on where nothing, or only the older form, is recorded.
    void recordRootMount();
    // No journal is made in the folder beneath the disk recorded for the folder.
    void watchJournalCreation();
    // Whether the folder at root is on the mount recorded for it (always, when none is); safe
    // on any thread.
    static bool rootMountMatches(const QString &root, const QString &recorded);
    // Pauses or resumes, saving the new state only when asked.
    void changeSyncPaused(bool paused, bool save);
    SyncOptions initializeSyncOptions() const;
    // Once per folder: a probe leaves a file behind for a moment, and the watcher would
    // answer every probe with another run.
    void probeCaseSensitivity();
    void decideLocalDiscovery();
    void warnOnNewExcludedItem(const SyncJournalFileRecord &record, const QString &relativePath);
    void showSyncResultPopup();
    QStringList encryptedFoldersAwaitingMnemonic();
    void createGuiLog(const QString &fileName, LogStatus status, int count, const QString &renameTarget = QString());
    void startVfs();
    // The mode the folder had before virtual files were turned off, else the best one.
    Vfs::Mode modeToEnable();
    void correctPlaceholderFiles();
    void upgradeVfsMode();
    void waitForFreedSpace();
    // Whether a run may start at all: below the critical limit the engine refuses every run.
    bool hasSpaceForARun() const;
    void checkFreedSpace();
    // Keeps the earliest time at which a failed item's back-off in the journal ends; returns the
    // item's own, if it has one.
    std::optional<qint64> noteBlacklistRetry(const SyncFileItem &item);

    AccountStatePtr _accountState;
    FolderDefinition _definition;
    QString _canonicalLocalPath;
    QString _mountsAt;
    SyncResult _syncResult;
    std::unique_ptr<SyncEngine> _engine;
    QPointer<RequestEtagJob> _requestEtagJob;
    QByteArray _lastEtag;
    Stopwatch _timeSinceLastSyncDone;
    Stopwatch _timeSinceLastSyncStart;
    Stopwatch _timeSinceLastFullLocalDiscovery;
    std::chrono::milliseconds _lastSyncDuration{0};
    int _consecutiveFailingSyncs = 0;
    RetryStreak _failingRuns;
    RetryStreak _askingRuns;
    // Of the current run: items skipped for their earlier errors, items that failed otherwise,
    // and the wall-clock second (since the epoch) when the first skipped item may be tried again.
    bool _runSkippedBlacklistedItems = false;
    bool _runHadOtherItemErrors = false;
    bool _runReachedServer = false;
    bool _runFailedForConnection = false;
    bool _runLeftChangingFile = false;
    std::optional<qint64> _runFirstBlacklistRetry;
    // On the program's clock: when the time scheduler runs the folder again for those items.
    std::optional<std::chrono::milliseconds> _blacklistRetryDue;
    int _consecutiveFollowUpSyncs = 0;
    SyncJournalDb _journal;
    // Gone before the journal it opens.
    std::unique_ptr<FolderJournalOpening> _journalOpening;
    std::unique_ptr<SyncRunFileLog> _fileLog;
    Timer *_scheduleSelfTimer;
    Timer *_spaceCheckTimer;
    // Free bytes when the last run ran short; the next run waits until there are more.
    qint64 _freeSpaceWhenShort = 0;
    bool _saveBackwardsCompatible = false;
    bool _saveInFoldersWithPlaceholders = false;
    bool _vfsOnOffPending = false;
    bool _hasSwitchedToVfs = false;
    bool _silenceErrorsUntilNextSync = false;
    QString _journalReplacedNotice;
    bool _journalVanished = false;
    // The watcher's notification test waits until the folder's own disk is there.
    bool _notificationTestPending = false;
    std::unique_ptr<FolderWatcher> _folderWatcher;
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
    std::unique_ptr<EncryptedFoldersAwaitingKeys> _keyWait;
    std::unique_ptr<LocalChangeBackoffs> _localChangeBackoffs;
    QSharedPointer<Vfs> _vfs;
    FolderCaseSensitivity _caseSensitivity;
};

} // namespace SKV
