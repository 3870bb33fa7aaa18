// SPDX-License-Identifier: GPL-2.0-or-later
// The folder manager: the table of sync folders of every account under unique aliases, their
// scheduling and the file-manager socket server. The application creates it once and deletes it
// at shutdown; the manager owns and deletes the folders.
#pragma once

#include "folder.h"
#include "folderdefinition.h"
#include "lockwatcher.h"
#include "mounttablewatcher.h"
#include "navigationpanehelper.h"
#include "syncresult.h"

#include <QExplicitlySharedDataPointer>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <chrono>
#include <memory>

class QSettings;
#include <optional>

class TestFolderScheduling;

namespace SKV {

class Account;
class AccountState;
class Timer;
class RequestEtagJob;
class SocketApi;
class Vfs;

class FolderMan : public QObject
{
    Q_OBJECT
public:
    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;

    // The manager, or nullptr before the application created it.
    static FolderMan *instance();

    const Folder::Map &map() const { return _folderMap; }
    // Null for an empty or unknown alias.
    Folder *folder(const QString &alias) const;

    // Settings group names hold the alias with these characters replaced.
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &alias);

    // Returns false when an old journal is in the way and the user gave up.
    static bool ensureJournalGone(const QString &journalFile);
    // A new folder from a wizard or the settings; saved and announced, not queued.
    Folder *addFolder(AccountState *accountState, const FolderDefinition &definition);

    // Stops, wipes the journal of, unconfigures and deletes a folder.
    void removeFolder(Folder *folder);

    int setupFolders();
    int unloadAndDeleteAllFolders();
    void setSyncEnabled(bool enabled);
    bool isSyncEnabled() const { return _syncEnabled; }
    Folder *folderForPath(const QString &path);
    // The existing local files for a server path, one per matching folder.
    QStringList findFileInLocalFolders(const QString &relPath, const AccountPtr &account);
    SocketApi *socketApi();
    NavigationPaneHelper &navigationPaneHelper() { return _navigationPaneHelper; }
    LockWatcher &lockWatcher() { return *_lockWatcher; }
    // Moves an existing local folder aside and creates it again empty.
    bool startFromScratch(const QString &localFolder);
    QString getBackupName(QString fullPathName) const;
    // Leaves the share that holds the file: the server deletes it for this user.
    void leaveShare(const QString &localFile);
    bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);
    // Settings groups a newer version wrote: to delete (first) or to ignore (second).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    // Verdict on a local folder proposed for a new sync connection.
    enum PathValidityResult {
        PathValid = 0,
        PathUnusable = 1,
        PathContainsSyncFolder = 2,
        PathInsideSyncFolder = 3,
        PathAlreadySyncedFromServer = 4,
    };
    enum GoodPathStrategy {
        NewPathOnly = 0,
        ExistingPathAllowed = 1,
    };
    // What the path checks read of one loaded sync folder.
    struct SyncFolderPlace
    {
        QString path;
        QUrl accountUrl; // the account's server URL with the credentials' user set
    };
    static QPair<PathValidityResult, QString> checkPathValidity(const QString &path, const QUrl &serverUrl,
                                                                const QVector<SyncFolderPlace> &folders);
    static QString findGoodPath(const QString &basePath, const QUrl &serverUrl, GoodPathStrategy strategy,
                                const QVector<SyncFolderPlace> &folders);
    // The comparison with the sync folders alone (symbolic links resolved): a folder inside,
    // around or on another one. On the very folder of another account the path counts as inside.
    static QPair<PathValidityResult, QString> checkPathClash(const QString &path, const QUrl &serverUrl,
                                                             const QVector<SyncFolderPlace> &folders);
    // The account's server URL with the credentials' user: what the path checks compare.
    static QUrl accountUrlWithUser(const AccountPtr &account);

    // What the tray's overall status reads of one folder.
    struct FolderSyncSummary
    {
        bool paused = false;
        SyncResult::Status status = SyncResult::Undefined;
        bool hasUnresolvedConflicts = false;
    };
    static void trayOverallStatus(const QVector<FolderSyncSummary> &folders, SyncResult::Status *status,
                                  bool *unresolvedConflicts);
    // awaitingRetry: what a run that went through left for later (nextRetryText), if anything;
    // errors: what a failed run reported (SyncResult::errorStrings()).
    static QString trayTooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused,
                                           const QString &awaitingRetry = QString(),
                                           const QStringList &errors = QStringList());
    // The items the last run skipped until their back-off ends and when the first is tried
    // again; empty when none waits.
    static QString nextRetryText(const SyncResult &result);

    // The pause before the next queued folder starts, from the last run (none: no last folder).
    struct LastRun
    {
        std::chrono::milliseconds sinceLastSync{0};
        std::chrono::milliseconds lastSyncDuration{0};
    };
    static std::chrono::milliseconds scheduledSyncDelay(const std::optional<LastRun> &lastRun);
    // How long a failing folder waits after its last run before it is tried again, from the time
    // it has been failing; serverAnswered tells whether the last run reached the server.
    static std::chrono::milliseconds failedSyncRetryDelay(std::chrono::milliseconds failingFor, bool serverAnswered);
    // The same for a folder whose runs keep asking for another. A file still being written takes
    // the shortest pause, so that it goes up soon after it settles.
    static std::chrono::milliseconds followUpSyncDelay(std::chrono::milliseconds askingFor, bool fileStillChanging);
    // The command line a restart runs again: the arguments without the account set-up options,
    // whose values (an app password among them) must not reach another command line.
    static QStringList restartArguments(const QStringList &arguments);

    // Queues the folder at the back and tries to start the queue.
    void scheduleFolder(Folder *folder);
    // Queues the folder at the front.
    void scheduleFolderNext(Folder *folder);
    // The next start comes without the pause after the last run.
    void scheduleFolderForImmediateSync(Folder *folder);
    void scheduleAllFolders();
    bool isAnySyncRunning() const;
    Folder *currentSyncFolder() const { return _currentSyncFolder; }
    const QQueue<Folder *> &scheduleQueue() const { return _scheduledFolders; }
    // Every proxy of the folders' accounts back to the default; busy folders re-read their limits.
    void setDirtyProxy();
    void setDirtyNetworkLimits();

    QPair<PathValidityResult, QString> checkPathValidityForNewFolder(const QString &path, const QUrl &serverUrl) const;
    QString findGoodPathForNewSyncFolder(const QString &basePath, const QUrl &serverUrl,
                                         GoodPathStrategy strategy) const;
    // Why a folder of the account at path must not join the loaded ones (the clash message), or
    // empty. Every way of adding a folder asks this; the same folder of the same server and user
    // is allowed here, as the set-up wizard allows it.
    QString pathClashWithSyncFolders(const QString &path, AccountState *accountState) const;
    static void trayOverallStatus(const QList<Folder *> &folders, SyncResult::Status *status,
                                  bool *unresolvedConflicts);

Q_SIGNALS:
    void folderListChanged(const SKV::Folder::Map &map);
    // A null folder: the global sync-enabled state changed.
    void wipeDone(SKV::AccountState *account, bool success);
    void folderSyncStateChange(SKV::Folder *folder);
    void scheduleQueueChanged();

public Q_SLOTS:
    // Remote wipe: deletes what the folders' journals record as synced, then the folders.
    void slotWipeFolderForAccount(SKV::AccountState *accountState);
    void removeE2eFiles(const SKV::AccountPtr &account) const;
    void slotAccountStateChanged();
    // The account's connection check succeeded after failures: folders that failed for the
    // connection go at once.
    void slotAccountConnectionRestored();
    void slotServerVersionChanged(SKV::Account *account);
    // Terminates running syncs and puts the folder first.
    void forceSyncForFolder(SKV::Folder *folder);
    // A folder hands over its root-ETag request; requests run one at a time.
    void slotScheduleETagJob(const QString &alias, SKV::RequestEtagJob *job);
    // The program restarts once no sync and no ETag request runs.
    void slotScheduleAppRestart();
    // A file another program held locked: its folder syncs again once it is free.
    void slotSyncOnceFileUnlocks(const QString &path);

private Q_SLOTS:
    void startScheduledSyncSoon();
    void slotStartScheduledFolderSync();
    void slotFolderSyncStarted();
    void slotFolderSyncFinished(const SKV::SyncResult &result);
    void slotFolderSyncPaused(SKV::Folder *folder, bool paused);
    void slotFolderCanSyncChanged();
    void slotForwardFolderSyncStateChange();
    void slotEtagPollTimerTimeout();
    void slotRunOneEtagJob();
    void slotEtagJobDestroyed(QObject *object);
    void slotScheduleFolderByTime();
    void slotSetupPushNotifications(const SKV::Folder::Map &folders);
    void slotConnectToPushNotifications(SKV::Account *account);
    void slotProcessFilesPushNotification(SKV::Account *account);

private Q_SLOTS:
    void slotAccountRemoved(SKV::AccountState *accountState);
    void slotRemoveFoldersForAccount(SKV::AccountState *accountState);
    void slotWatchedFileUnlocked(const QString &path);
    // A disk or share that came back (or went) below a folder: read the folder again.
    void slotMountTableChanged();

private:
    friend class ::TestFolderScheduling;
    // Quits and starts the program again, detached.
    void restartApplication();
    // A sync the user asked for asks again about a server certificate declined before.
    void askAgainAboutDeclinedCertificates(AccountState *accountState);

    // The poll, start and time-scheduler timers on the program's clock.
    void setupScheduling();
    void connectFolderScheduling(Folder *folder);
    // Resets the folder's result for its next run, unless its current run still owns it.
    void prepareToSyncUnlessRunning(Folder *folder);
    // Loading from the configuration.
    int setupFoldersMigration();
    void setupFoldersHelper(QSettings &settings, const AccountStatePtr &account, const QStringList &folderAliases,
                            const QStringList &ignoreKeys, bool backwardsCompatible, bool foldersWithPlaceholders);
    void loadFolderFromGroup(QSettings &settings, const QString &folderAlias, const AccountStatePtr &account,
                             const QStringList &ignoreKeys, bool backwardsCompatible, bool foldersWithPlaceholders);
    // Tells the user which folders the loading left out and why, in one box.
    void tellLeftOutFolders();
    // Which folders of a clashing pair stay out, before any is loaded (into _decidedLeftOut).
    void decideLeftOutFolders(QSettings &settings, const QStringList &accountIds, const QStringList &skipSettingsKeys);
    // Each left-out folder is kept out of the sync of a loaded folder around it.
    void excludeLeftOutFolders();
    // Moves a journal an older version kept outside the local folder into it.
    void relocateJournal(FolderDefinition &folderDefinition, const QString &defaultJournalPath);
    Folder *setupFolderFromOldConfigFile(const QString &file, AccountState *accountState);
    Folder *migrateOldFolderGroup(QSettings &settings, const QString &alias, AccountState *accountState);
    void runEtagJobsIfPossible(const QList<Folder *> &folders);
    void runEtagJobIfPossible(Folder *folder);
    static bool pushNotificationsFilesReady(Account *account);
    QVector<SyncFolderPlace> syncFolderPlaces() const;

    Folder *addFolderInternal(FolderDefinition definition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    void unloadFolder(Folder *folder);
    void registerFolderWithSocketApi(Folder *folder);
    QVector<Folder *> foldersOf(AccountState *accountState) const;
    // Removes the folder from the queue, announcing it when it was there.
    void unschedule(Folder *folder);
    // Deletes the folder now, or once its running sync has finished.
    void deleteWhenIdle(Folder *folder, bool running);

    Folder::Map _folderMap;
    QSet<Folder *> _foldersBeingRemoved; // removed while running, deleted after their run
    std::unique_ptr<LockWatcher> _lockWatcher;
    std::unique_ptr<MountTableWatcher> _mountTableWatcher;
    bool _syncEnabled = true;
    QSet<QString> _blockedAliases;
    // Folders of the configuration that the last loading left out.
    struct LeftOutFolder
    {
        QString path;
        QString account;
        QString reason;
        QString around; // the loaded folder it lies in, if any
    };
    QVector<LeftOutFolder> _leftOutFolders;
    // Settings group of a folder to leave out, with the reason; only while loading.
    QHash<QString, QString> _decidedLeftOut;
    QPointer<RequestEtagJob> _currentEtagJob;
    QQueue<Folder *> _scheduledFolders;
    Folder *_currentSyncFolder = nullptr;
    QPointer<Folder> _lastSyncFolder;
    Timer *_etagPollTimer = nullptr;
    Timer *_timeScheduler = nullptr;
    Timer *_startScheduledSyncTimer = nullptr;
    bool _nextSyncShouldStartImmediately = false;
    bool _appRestartRequired = false;
    QString _folderConfigPath;
    std::unique_ptr<SocketApi> _socketApi;
    NavigationPaneHelper _navigationPaneHelper;
    QSet<Folder *> _disabledFolders;
    static FolderMan *_instance;
};

// An error text for a proposed local folder, empty when it can be used; a path that does not
// exist yet is usable when its nearest existing ancestor is a writable folder.
QString checkPathValidityRecursive(const QString &path);
// The canonical form of a path that need not exist: symbolic links of its existing part resolved.
QString canonicalPath(const QString &path);

} // namespace SKV
