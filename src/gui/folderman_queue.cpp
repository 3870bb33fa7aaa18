// SPDX-License-Identifier: GPL-2.0-or-later
// The folder manager's sync queue: one run at a time in the whole program, first in first out,
// spaced by a pause that grows with the last run; retries, the forced-sync interval and the
// folders' and accounts' state changes.
#include "accountstate.h"
#include "clock.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "guiconstants.h"
#include "socketapi.h"
#include "syncengine.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>

#include <optional>

namespace SKV {

// Folders wait in _scheduledFolders until a single-shot timer takes the first one that can still
// sync and starts it. They enter through scheduleFolder or scheduleFolderNext, which end in
// startScheduledSyncSoon; that arms the timer only while nothing runs. When the queue's run
// finishes, its length sets the next pause and the timer is armed again. A repeating timer queues
// folders whose forced interval or retry pause has passed. setupScheduling has to come before the
// first folder is queued, as it creates the timers. Several slots find their folder or account
// through sender(), so they work only when called by a signal.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
using std::chrono::milliseconds;
} // namespace

void FolderMan::setupScheduling()
{
    Clock *clock = Clock::instance();
    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "setting remote poll timer interval to" << pollInterval.count() << "msec";
    _etagPollTimer = clock->createTimer(this);
    _etagPollTimer->setInterval(pollInterval);
    connect(_etagPollTimer, &Timer::timeout, this, &FolderMan::slotEtagPollTimerTimeout);
    _etagPollTimer->start();

    _startScheduledSyncTimer = clock->createTimer(this);
    _startScheduledSyncTimer->setSingleShot(true);
    connect(_startScheduledSyncTimer, &Timer::timeout, this, &FolderMan::slotStartScheduledFolderSync);

    _timeScheduler = clock->createTimer(this);
    _timeScheduler->setInterval(GuiConstants::folderTimeSchedulerInterval);
    connect(_timeScheduler, &Timer::timeout, this, &FolderMan::slotScheduleFolderByTime);
    _timeScheduler->start();

    connect(this, &FolderMan::folderListChanged, this, &FolderMan::slotSetupPushNotifications);
}

void FolderMan::connectFolderScheduling(Folder *folder)
{
    connect(folder, &Folder::syncStarted, this, &FolderMan::slotFolderSyncStarted);
    connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    connect(folder, &Folder::syncStateChange, this, &FolderMan::slotForwardFolderSyncStateChange);
    connect(folder, &Folder::syncPausedChanged, this, &FolderMan::slotFolderSyncPaused);
    connect(folder, &Folder::canSyncChanged, this, &FolderMan::slotFolderCanSyncChanged);
    connect(&folder->syncEngine(), &SyncEngine::seenLockedFile, this, &FolderMan::slotSyncOnceFileUnlocks);
    // Folders of one account share its state object, so the same connection may be asked for
    // repeatedly. Without UniqueConnection, one restored connection would call the slot once per
    // folder.
    connect(folder->accountState(), &AccountState::connectionRestored, this, &FolderMan::slotAccountConnectionRestored,
            Qt::UniqueConnection);
}

void FolderMan::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    const QString alias = folder->alias();
    qCInfo(lcFolderMan) << "Schedule folder " << alias << " to sync!";

    if (_foldersBeingRemoved.contains(folder)) {
        qCInfo(lcFolderMan) << "Folder" << alias << "is being removed, not scheduled!";
        return;
    }
    if (_scheduledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Sync for folder " << alias << " already scheduled, do not enqueue!";
    } else {
        if (!folder->canSync()) {
            qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
            _socketApi->slotUpdateFolderView(folder);
            return;
        }
        prepareToSyncUnlessRunning(folder);
        Q_EMIT folderSyncStateChange(folder);
        _scheduledFolders.enqueue(folder);
        Q_EMIT scheduleQueueChanged();
    }
    // Also reached for a folder already in the queue: the timer may have fired while syncing was
    // disabled, which leaves the queue full and the timer stopped.
    startScheduledSyncSoon();
}

void FolderMan::scheduleFolderNext(Folder *folder)
{
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync! Front-of-queue.";
    if (!folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    // An earlier entry goes first, so a folder waiting third moves to the front instead of
    // standing in the queue twice and running twice. The folder must not be null here.
    _scheduledFolders.removeAll(folder);
    prepareToSyncUnlessRunning(folder);
    Q_EMIT folderSyncStateChange(folder);
    _scheduledFolders.prepend(folder);
    Q_EMIT scheduleQueueChanged();
    startScheduledSyncSoon();
}

// Both tests are needed: _currentSyncFolder is set before startSync and cleared in
// slotFolderSyncFinished, so it covers moments in which isSyncRunning may be false. A folder
// skipped here is prepared in slotStartScheduledFolderSync instead.
void FolderMan::prepareToSyncUnlessRunning(Folder *folder)
{
    // The running run's result is still being filled, and the finished one is reported only
    // a little later: both belong to that run, not to the next.
    if (folder == _currentSyncFolder || folder->isSyncRunning())
        return;
    folder->prepareToSync();
}

// The flag is set first because scheduleFolder may arm the timer at once, and
// startScheduledSyncSoon reads the flag there. It belongs to the manager, not to the folder: the
// delay of 0 goes to whichever folder is then at the front.
void FolderMan::scheduleFolderForImmediateSync(Folder *folder)
{
    _nextSyncShouldStartImmediately = true;
    scheduleFolder(folder);
}

void FolderMan::scheduleAllFolders()
{
    for (Folder *folder : map()) {
        if (folder && folder->canSync())
            scheduleFolder(folder);
    }
}

void FolderMan::setSyncEnabled(bool enabled)
{
    // While syncing is disabled, slotStartScheduledFolderSync keeps the queue but does not arm the
    // timer again, so enabling has to do that for the folders still waiting.
    if (!_syncEnabled && enabled && !_scheduledFolders.isEmpty())
        startScheduledSyncSoon();
    _syncEnabled = enabled;
    // Views redraw the overall state.
    Q_EMIT folderSyncStateChange(nullptr);
}

bool FolderMan::isAnySyncRunning() const
{
    if (_currentSyncFolder)
        return true;
    for (Folder *folder : map()) {
        if (folder->isSyncRunning())
            return true;
    }
    return false;
}

// A timer already running keeps its time, so a stream of requests cannot push the start back.
// During a run nothing is armed, since slotFolderSyncFinished calls this again at the end.
void FolderMan::startScheduledSyncSoon()
{
    if (_startScheduledSyncTimer->isActive() || _scheduledFolders.isEmpty() || isAnySyncRunning())
        return;

    // With no earlier run this stays empty and the delay is the minimum of 100 ms. After a run of
    // 40,000 ms the pause is sqrt(40000) / 20 = 10 seconds; with 4,000 ms already passed, the
    // timer is set to 6,000 ms. Runs of 24 minutes or more reach the cap of 60 seconds.
    std::optional<LastRun> lastRun;
    if (_lastSyncFolder)
        lastRun = LastRun{milliseconds(_lastSyncFolder->msecSinceLastSync()),
                          milliseconds(_lastSyncFolder->msecLastSyncDuration())};
    milliseconds delay = scheduledSyncDelay(lastRun);
    // Cleared on use, so one start skips the pause and the following one is spaced as usual.
    if (_nextSyncShouldStartImmediately) {
        _nextSyncShouldStartImmediately = false;
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
        delay = milliseconds(0);
    }
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << delay.count() / 1000 << "seconds";
    _startScheduledSyncTimer->start(delay);
}

void FolderMan::slotStartScheduledFolderSync()
{
    if (isAnySyncRunning()) {
        for (Folder *folder : map()) {
            if (folder->isSyncRunning())
                qCInfo(lcFolderMan) << "Currently folder " << folder->remoteUrl().toString() << " is running, wait for finish!";
        }
        return;
    }
    if (!_syncEnabled) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size: " << _scheduledFolders.count();
    if (_scheduledFolders.isEmpty())
        return;

    Folder *folder = nullptr;
    // A folder could sync when it was queued, but that can change while it waits, so it is tested
    // again. Those that cannot are dropped, not put back: with A unable and B able, both leave the
    // queue and B starts.
    while (!_scheduledFolders.isEmpty()) {
        Folder *candidate = _scheduledFolders.dequeue();
        if (candidate->canSync()) {
            folder = candidate;
            break;
        }
    }
    Q_EMIT scheduleQueueChanged();
    if (!folder)
        return;

    folder->registerFolderWatcher();
    registerFolderWithSocketApi(folder);
    // Set before startSync, so isAnySyncRunning is true from the first moment and a finish signal
    // sent during startSync would still match its folder.
    _currentSyncFolder = folder;
    // A folder queued while it ran still shows that run's result until now.
    folder->prepareToSync();
    folder->startSync(QStringList());
}

void FolderMan::forceSyncForFolder(Folder *folder)
{
    // Running folders are stopped to make room and queued again, so their work goes on after the
    // forced folder's run.
    for (Folder *running : map()) {
        if (running->isSyncRunning()) {
            running->slotTerminateSync();
            scheduleFolder(running);
        }
    }
    folder->slotWipeErrorBlacklist();
    folder->setSyncPaused(false);
    askAgainAboutDeclinedCertificates(folder->accountState());
    // If lifting the pause has already queued the folder at the back through slotFolderSyncPaused,
    // this call replaces that entry with one at the front.
    scheduleFolderNext(folder);
}

void FolderMan::askAgainAboutDeclinedCertificates(AccountState *accountState)
{
    const AccountPtr account = accountState ? accountState->account() : AccountPtr();
    if (!account || !account->hasRejectedCertificates())
        return;
    account->resetRejectedCertificates();
    if (!accountState->isConnected())
        accountState->freshConnectionAttempt();
}

void FolderMan::slotFolderSyncStarted()
{
    auto *folder = qobject_cast<Folder *>(sender());
    Q_ASSERT(folder);
    if (!folder)
        return;
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
           qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
           qPrintable(folder->remoteUrl().toString()));
}

void FolderMan::slotFolderSyncFinished(const SyncResult &)
{
    auto *folder = qobject_cast<Folder *>(sender());
    Q_ASSERT(folder);
    if (!folder)
        return;
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
           qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
           qPrintable(folder->remoteUrl().toString()));
    // Cleared before the check below, because isAnySyncRunning counts _currentSyncFolder as
    // running and the next start would not be armed. A run that was not the current one leaves
    // _lastSyncFolder, and so the basis of the next pause, unchanged.
    if (folder == _currentSyncFolder) {
        _lastSyncFolder = _currentSyncFolder;
        _currentSyncFolder = nullptr;
    }
    if (!isAnySyncRunning())
        startScheduledSyncSoon();
}

// Each tick queues a folder for one reason at most: the forced interval, then a due blacklist
// retry, then the pause after failures or follow-up requests. As the forced interval is tested
// before the wait for space, a folder short of space is still tried at that interval.
void FolderMan::slotScheduleFolderByTime()
{
    for (Folder *folder : map()) {
        if (!folder->canSync() || folder->etagJob())
            continue;

        const milliseconds since(folder->msecSinceLastSync());
        if (since > ConfigFile().forceSyncInterval()) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << "because it has been" << since.count()
                                << "ms " << "since the last sync";
            scheduleFolder(folder);
            continue;
        }

        // Failed items follow their own back-off, however many runs failed before.
        if (folder->isBlacklistRetryDue()) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << "to try again the items held back after errors";
            scheduleFolder(folder);
            continue;
        }

        // Retrying helps only once space is freed, and the folder watches for that itself.
        if (folder->isWaitingForSpace())
            continue;

        // A failing folder is never given up: it is tried again after a pause that grows with
        // the time it has been failing. So is one whose runs keep asking for another, once its
        // own immediate follow-ups are used up (a file still being written asks each time until
        // it settles; a cause that stays asks for ever).
        const int failures = folder->consecutiveFailingSyncs();
        const auto anotherSyncNeeded = folder->syncEngine().isAnotherSyncNeeded();
        // Stays empty, and queues nothing, for a folder that neither fails nor asks for another
        // run. Failures take precedence over follow-ups. A folder failing for 10 minutes waits 10
        // minutes, as long as that lies between the first retry delay and the cap, which depends
        // on whether the last run reached the server.
        std::optional<milliseconds> retryDelay;
        if (failures > 0)
            retryDelay = failedSyncRetryDelay(folder->failingFor(), folder->lastRunReachedServer());
        else if (anotherSyncNeeded != SyncEngine::NoFollowUp)
            retryDelay = followUpSyncDelay(folder->askingForAnotherSyncFor(), folder->lastRunLeftChangingFile());
        if (retryDelay && since > *retryDelay) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << ", the last" << failures << "syncs failed"
                                << ", anotherSyncNeeded" << anotherSyncNeeded << ", last status:"
                                << folder->syncResult().statusString() << ", time since last sync:" << since.count();
            scheduleFolder(folder);
        }
    }
}

void FolderMan::slotAccountStateChanged()
{
    auto *accountState = qobject_cast<AccountState *>(sender());
    if (!accountState)
        return;
    const QString name = accountState->account()->displayName();

    if (accountState->isConnected()) {
        qCInfo(lcFolderMan) << "Account" << name << "connected, scheduling its folders";
        for (Folder *folder : map()) {
            if (folder->accountState() != accountState)
                continue;
            folder->registerFolderWatcher();
            if (folder->canSync())
                scheduleFolder(folder);
        }
        return;
    }

    qCInfo(lcFolderMan) << "Account" << name << "disconnected or paused, terminating or descheduling sync folders";
    for (Folder *folder : map()) {
        if (folder->accountState() == accountState && folder->isSyncRunning())
            folder->slotTerminateSync();
    }
    // Waiting folders of this account leave the queue too, while the others keep their order, as
    // remove_if preserves it. The branch above queues the account's folders again once it is
    // connected.
    _scheduledFolders.erase(std::remove_if(_scheduledFolders.begin(), _scheduledFolders.end(),
                                           [accountState](Folder *f) { return f->accountState() == accountState; }),
                            _scheduledFolders.end());
    Q_EMIT scheduleQueueChanged();
}

void FolderMan::slotAccountConnectionRestored()
{
    auto *accountState = qobject_cast<AccountState *>(sender());
    if (!accountState)
        return;
    // Their own pause grows with the time they failed; the server answering again ends it.
    for (Folder *folder : map()) {
        // A folder that failed for another reason gains nothing from the server's return and keeps
        // its own pause.
        if (folder->accountState() != accountState || folder->isSyncRunning() || folder->consecutiveFailingSyncs() == 0
            || !folder->lastRunFailedForConnection())
            continue;
        qCInfo(lcFolderMan) << "The server answers again: scheduling" << folder->alias() << "which failed for the connection";
        scheduleFolderForImmediateSync(folder);
    }
}

void FolderMan::slotServerVersionChanged(Account *account)
{
    if (!account->serverVersionUnsupported())
        return;
    qCWarning(lcFolderMan) << "The server version is unsupported:" << account->serverVersion()
                           << "pausing all folders on the account";
    for (Folder *folder : map()) {
        if (folder->accountState()->account().data() == account)
            folder->setSyncPaused(true);
    }
}

void FolderMan::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    if (paused) {
        _disabledFolders.insert(folder);
    } else {
        _disabledFolders.remove(folder);
        // Queued at once instead of at a later tick of the time scheduler; scheduleFolder still
        // turns it down if it cannot sync.
        scheduleFolder(folder);
    }
}

void FolderMan::slotFolderCanSyncChanged()
{
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder)
        return;
    if (folder->canSync())
        _socketApi->slotRegisterPath(folder->alias());
    else
        _socketApi->slotUnregisterPath(folder->alias());
}

void FolderMan::slotForwardFolderSyncStateChange()
{
    if (auto *folder = qobject_cast<Folder *>(sender()))
        Q_EMIT folderSyncStateChange(folder);
}

void FolderMan::slotScheduleAppRestart()
{
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

void FolderMan::setDirtyProxy()
{
    for (Folder *folder : map()) {
        if (folder->accountState() && folder->accountState()->account()
            && folder->accountState()->account()->networkAccessManager()) {
            // Forget a system proxy found earlier.
            folder->accountState()->account()->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        }
    }
}

void FolderMan::setDirtyNetworkLimits()
{
    for (Folder *folder : map()) {
        if (folder->isBusy())
            folder->setDirtyNetworkLimits();
    }
}

} // namespace SKV
