// SPDX-License-Identifier: GPL-2.0-or-later
// The folder manager's remote polling: each folder's root ETag on a repeating timer, one
// request at a time in the whole program, unless the account's push notifications report
// file changes; then a push message queues the account's folders.
#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "clock.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "pushnotifications.h"
#include "requestetagjob.h"

#include <QLoggingCategory>

namespace SKV {

// Decides when a folder's remote root is looked at. The timer and runEtagJobIfPossible only ask a
// folder to create its job; slotRunOneEtagJob starts one, and the deletion of that job triggers
// the next. There is no separate queue: the jobs held by the folders are the waiting list, and
// _currentEtagJob marks the running one. Push messages bypass all this and schedule the folders
// directly.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

void FolderMan::slotEtagPollTimerTimeout()
{
    qCInfo(lcFolderMan) << "Etag poll timer timeout";
    const auto folders = map().values();
    qCInfo(lcFolderMan) << "Folders to sync:" << folders.size();

    QList<Folder *> polled;
    for (Folder *folder : folders) {
        // Readiness is asked anew at each timeout, so a folder returns to polling by itself when
        // its account's push connection is no longer ready.
        if (!pushNotificationsFilesReady(folder->accountState()->account().data()))
            polled.append(folder);
    }
    qCInfo(lcFolderMan) << "Number of folders that don't use push notifications:" << polled.size();
    runEtagJobsIfPossible(polled);
}

void FolderMan::runEtagJobsIfPossible(const QList<Folder *> &folders)
{
    for (Folder *folder : folders)
        runEtagJobIfPossible(folder);
}

// Asks the folder for an ETag job unless one of the guards says it is pointless now. The null
// check has to stay ahead of the others, which use the folder.
void FolderMan::runEtagJobIfPossible(Folder *folder)
{
    const auto pollInterval = ConfigFile().remotePollInterval();
    qCInfo(lcFolderMan) << "Run etag job on folder" << folder;

    if (!folder)
        return;
    if (folder->isSyncRunning()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Sync is running";
        return;
    }
    // A scheduled folder is already waiting for a sync, so a check for remote changes would add
    // nothing.
    if (_scheduledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is alreday scheduled";
        return;
    }
    if (_disabledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is disabled";
        return;
    }
    if (folder->etagJob() || folder->isBusy() || !folder->canSync()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is busy";
        return;
    }
    const bool pushReady = pushNotificationsFilesReady(folder->accountState()->account().data());
    // The interval only holds back folders without working push. With an interval of 30 seconds
    // and a last sync 10 seconds ago, 10000 ms is below 30000 ms and the folder waits; with push
    // ready the same call goes through.
    if (!pushReady && std::chrono::milliseconds(folder->msecSinceLastSync()) < pollInterval) {
        qCInfo(lcFolderMan) << "Can not run etag job: Polltime not reached";
        return;
    }
    // Queued, so the slot runs from the event loop after this call has returned; Qt drops the call
    // if the folder is deleted before then.
    QMetaObject::invokeMethod(folder, "slotRunEtagJob", Qt::QueuedConnection);
}

// Does not start the job itself. It hooks up the deletion that keeps the chain going, then lets
// slotRunOneEtagJob pick whichever job is next.
void FolderMan::slotScheduleETagJob(const QString &, RequestEtagJob *job)
{
    connect(job, &QObject::destroyed, this, &FolderMan::slotEtagJobDestroyed);
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

void FolderMan::slotEtagJobDestroyed(QObject *)
{
    // The current job pointer has cleared itself.
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

void FolderMan::slotRunOneEtagJob()
{
    // Keeps requests to one at a time. The chain moves on only once the current job object is
    // gone, not when its reply arrives.
    if (_currentEtagJob)
        return;

    for (Folder *folder : map()) {
        // The first folder in map order with a job wins, regardless of which job was announced
        // first.
        if (folder->etagJob()) {
            _currentEtagJob = folder->etagJob();
            qCDebug(lcFolderMan) << "Scheduling" << folder->remoteUrl().toString() << "to check remote ETag";
            // The job's own timer runs on wall time; this one on the program's clock, from the start
            // on: a request that waited for its turn has not used any of its time.
            RequestEtagJob *job = _currentEtagJob;
            Clock::instance()->singleShot(Folder::etagJobTimeout, job,
                                          [job] { QMetaObject::invokeMethod(job, "slotTimeout"); });
            job->start();
            return;
        }
    }
    // The chain ran dry: a requested restart can happen now.
    if (!isAnySyncRunning() && _appRestartRequired)
        restartApplication();
}

// Needs all three: the server offers push for files, the connection object exists, and it reports
// ready. A null account counts as not ready.
bool FolderMan::pushNotificationsFilesReady(Account *account)
{
    if (!account)
        return false;
    const auto *pushNotifications = account->pushNotifications();
    const bool filesAvailable =
        account->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files);
    return filesAvailable && pushNotifications && pushNotifications->isReady();
}

void FolderMan::slotSetupPushNotifications(const Folder::Map &folders)
{
    for (Folder *folder : folders) {
        Account *account = folder->accountState()->account().data();
        slotConnectToPushNotifications(account);
        // Covers accounts whose push becomes ready later; the direct call above covers those that
        // are ready now. Several folders can share an account, so the connection must be unique.
        connect(account, &Account::pushNotificationsReady, this, &FolderMan::slotConnectToPushNotifications,
                Qt::UniqueConnection);
    }
}

void FolderMan::slotConnectToPushNotifications(Account *account)
{
    if (!pushNotificationsFilesReady(account))
        return;
    qCInfo(lcFolderMan) << "Push notifications ready";
    // The ready signal can arrive more than once. A second connection would handle each message
    // twice.
    connect(account->pushNotifications(), &PushNotifications::filesChanged, this,
            &FolderMan::slotProcessFilesPushNotification, Qt::UniqueConnection);
}

// The message names only the account, so all its folders are scheduled, without an ETag check
// first.
void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCInfo(lcFolderMan) << "Got files push notification for account" << account;
    for (Folder *folder : map()) {
        if (folder->accountState()->account().data() != account)
            continue;
        qCInfo(lcFolderMan) << "Schedule folder" << folder << "for sync";
        scheduleFolder(folder);
    }
}

} // namespace SKV
