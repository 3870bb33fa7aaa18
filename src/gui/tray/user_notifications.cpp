// SPDX-License-Identifier: GPL-2.0-or-later
// The notification side of the tray user: desktop notifications, call dialogs, notification
// actions and chat replies.
#include "user.h"

#include "accountmanager.h"
#include "configfile.h"
#include "logger.h"
#include "notificationconfirmjob.h"
#include "parleyreply.h"
#include "systray.h"
#include "userstatusconnector.h"

#include <QNetworkReply>

namespace SKV {

namespace {
// Shows server notifications to the user and carries the answers back to the server. A fetched
// list first brings the model's rows in line and then yields pop-ups, with _notifiedNotifications
// remembering the ids already shown so that a later fetch does not repeat them. An action becomes
// a job that takes a copy of its notification along, and a successful answer uses that copy to
// remove the row. Chat replies work in the same way but update their row instead. Rows can move
// while a request runs, so answers go by the notification and not by a row number.
const QByteArray allowedVerbs[] = {"GET", "PUT", "POST", "DELETE"};
// Links the two ends of a request: slotSendNotificationRequest stores the notification on the job
// under this name and slotNotificationRequestFinished reads it back.
const char notificationProperty[] = "notification";

// Any other code counts as a failure, including the 0 that slotNotifyNetworkError passes when
// there is no reply or no HTTP status.
bool isOcsSuccess(int code)
{
    return code == 100 || code == 200 || code == 202;
}

// Makes an implied port comparable with a written one: an https address without a port and the
// same address with :443 both give 443. Schemes other than https fall back to 80.
int effectivePort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}
} // namespace

// Desktop notifications

void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    // Runs before the loop, so the list must be the complete set of notifications: an empty one
    // clears every notification row.
    removeNotificationsNotListed(list);
    ActivityList toNotify;
    for (const Activity &activity : list) {
        // A notification that was already shown keeps its row as it is; neither the row nor the
        // pop-up is renewed.
        if (_notifiedNotifications.contains(activity.id)) {
            qCInfo(lcActivity) << "Activity already notified, skip";
            continue;
        }
        // Listed whether or not a pop-up may show it.
        listNotification(activity);
        if (!activity.shouldNotify) {
            qCInfo(lcActivity) << "Activity should not be notified";
            continue;
        }
        toNotify.append(activity);
    }
    // From the threshold on, one summary replaces the single pop-ups, chat messages included.
    if (toNotify.size() >= bundleThreshold) {
        showDesktopNotification(toNotify);
        return;
    }
    for (const Activity &activity : qAsConst(toNotify)) {
        if (activity.objectType == QLatin1String("chat"))
            showDesktopParleyNotification(activity);
        else
            showDesktopNotification(activity);
    }
}

void User::removeNotificationsNotListed(const ActivityList &list)
{
    // Gone on the server (dismissed elsewhere, or expired): a row left behind could not even be
    // dismissed any more.
    QSet<qint64> listed;
    for (const Activity &activity : list)
        listed.insert(activity.id);
    // Goes from the last row to the first, so a removal does not shift the rows still to be
    // visited. Entries of other types, such as sync errors, are left alone.
    for (int row = _activityModel->rowCount() - 1; row >= 0; --row) {
        const Activity entry = _activityModel->activityAt(row);
        if (entry.type == Activity::NotificationType && !listed.contains(entry.id))
            _activityModel->removeActivityFromActivityList(row);
    }
}

void User::listNotification(const Activity &activity)
{
    // The next fetch brings the same notification again while it was not shown: its row is
    // updated where it is, with the reply sent from it.
    if (!_activityModel->replaceActivity(activity))
        _activityModel->addNotificationToActivityList(activity);
}

// The ids are forgotten all together, not one by one. Until a first notification has started the
// timer it is not valid, and nothing is cleared.
void User::checkNotifiedNotifications()
{
    // Only a shown single notification starts the hour.
    if (_timeSinceLastNotification.isValid() && _timeSinceLastNotification.elapsed() > notifiedIdsLifetime)
        _notifiedNotifications.clear();
}

bool User::notificationAlreadyShown(qint64 notificationId)
{
    checkNotifiedNotifications();
    return _notifiedNotifications.contains(notificationId);
}

// Settings are tested first, so the list of shown ids is aged only while notifications are
// allowed. A refused notification is not recorded by the callers and can still pop up on a later
// fetch.
bool User::canShowNotification(qint64 notificationId)
{
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed()
        && !notificationAlreadyShown(notificationId);
}

// The other single-entry overload and the chat fallback end here, so the check, the record of the
// id and the start of the timer stay together.
void User::showDesktopNotification(const QString &title, const QString &message, qint64 notificationId)
{
    if (!canShowNotification(notificationId))
        return;
    _notifiedNotifications.insert(notificationId);
    Logger::instance()->postGuiLog(title, message);
    _timeSinceLastNotification.start();
}

void User::showDesktopNotification(const Activity &activity)
{
    // The account name helps only to tell accounts apart, so with a single account the message
    // stays empty.
    const QString message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity.accName;
    showDesktopNotification(activity.subject, message, activity.id);
}

void User::showDesktopNotification(const ActivityList &activityList)
{
    const QString title = QStringLiteral("%1 notifications").arg(activityList.size());
    // The summary has no server id, so one is derived from its title: three entries give the hash
    // of "3 notifications", negated.
    const qint64 notificationId = -static_cast<qint64>(qHash(title, 0));
    if (!canShowNotification(notificationId))
        return;
    // first() needs a non-empty list, which the caller has to ensure.
    const QString message = AccountManager::instance()->accounts().size() > 1 ? activityList.first().accName : QString();
    Logger::instance()->postGuiLog(title, message);
    // The ids of the entries are recorded, not that of the summary, so that the next fetch does
    // not pop them up one by one.
    for (const Activity &activity : activityList)
        _notifiedNotifications.insert(activity.id);
}

void User::showDesktopParleyNotification(const Activity &activity)
{
    const ParleyNotificationData &chat = activity.parleyNotificationData;
    // Without a message id there is nothing a reply could refer to, so the entry is shown as an
    // ordinary notification.
    if (chat.messageId.isEmpty()) {
        showDesktopNotification(activity.subject, activity.message, activity.id);
        return;
    }
    if (!canShowNotification(activity.id))
        return;
    _notifiedNotifications.insert(activity.id);
    Systray::instance()->showParleyMessage(activity.subject, activity.message, chat.conversationToken,
                                           chat.messageId, _account.data());
    _timeSinceLastNotification.start();
}

// Calls

void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    const auto connector = account()->userStatusConnector();
    // An account without a status connector counts as not being in do-not-disturb.
    const bool doNotDisturb =
        connector && connector->userStatus().state() == UserStatus::OnlineStatus::DoNotDisturb;
    const ConfigFile config;
    if (doNotDisturb || !config.optionalServerNotifications() || !config.showCallNotifications()
        || !isDesktopNotificationsAllowed())
        return;
    Systray *tray = Systray::instance();
    if (!tray)
        return;
    for (const Activity &activity : list) {
        if (!activity.shouldNotify) {
            qCInfo(lcActivity) << "Activity should not be notified";
            continue;
        }
        tray->createCallDialog(activity, _account.data());
    }
}

// Notification actions

QUrl User::notificationActionUrl(const QString &link) const
{
    const QUrl accountUrl = account()->url();
    QUrl url(link);
    if (url.isRelative()) {
        QUrl base = accountUrl;
        if (!base.path().endsWith(QLatin1Char('/')))
            base.setPath(base.path() + QLatin1Char('/'));
        url = base.resolved(url);
    }
    // Checked after resolving, because a link such as //other/x counts as relative and still leads
    // to another host.
    const bool sameOrigin = url.isValid()
        && url.scheme().compare(accountUrl.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0
        && effectivePort(url) == effectivePort(accountUrl);
    return sameOrigin ? url : QUrl();
}

void User::slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb,
                                       int row)
{
    qCInfo(lcActivity) << "Server Notification Request " << verb << link << "on account" << accountName;
    // The comparison is exact, so a verb in lower case is refused too.
    if (std::find(std::begin(allowedVerbs), std::end(allowedVerbs), verb) == std::end(allowedVerbs)) {
        qCWarning(lcActivity) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    const AccountStatePtr accountState = AccountManager::instance()->account(accountName);
    if (!accountState)
        return;
    // The request carries the account's credentials: it goes to the account's own server only.
    const QUrl url = notificationActionUrl(link);
    if (url.isEmpty()) {
        qCWarning(lcActivity) << "Refusing a notification action outside the account's server:" << link;
        return;
    }

    auto *job = new NotificationConfirmJob(accountState->account());
    job->setLinkAndVerb(url, verb);
    // Rows come and go while the request runs: the answer finds its row by the notification.
    job->setProperty(notificationProperty, QVariant::fromValue(_activityModel->activityAt(row)));
    connect(job, &AbstractNetworkJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    // A job that goes without a report must not hold the polling back.
    connect(job, &QObject::destroyed, this, [this](QObject *gone) { endNotificationRequest(gone); });
    _runningNotificationJobs.insert(job);
    job->start();
}

// Uses the pointer merely as a key. That matters for the call from destroyed, when the job can no
// longer be used as an object. A second call for the same job has no effect.
void User::endNotificationRequest(QObject *job)
{
    _runningNotificationJobs.remove(job);
}

void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    auto *job = qobject_cast<NotificationConfirmJob *>(sender());
    if (!job)
        return;
    const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    // Called directly while the signal is still being delivered, so sender() is still the job in
    // the methods below. A deferred call would lose it, and with it the stored notification.
    slotEndNotificationRequest(code);
    qCWarning(lcActivity) << "Server notify job failed with code " << code;
}

void User::slotNotifyServerFinished(const QString &reply, int replyCode)
{
    auto *job = qobject_cast<NotificationConfirmJob *>(sender());
    if (!job)
        return;
    slotEndNotificationRequest(replyCode);
    qCInfo(lcActivity) << "Server Notification reply code" << replyCode << reply;
}

// Releases the job first, so it no longer counts as running whatever the status code turns out to
// be.
void User::slotEndNotificationRequest(int replyCode)
{
    endNotificationRequest(sender());
    slotNotificationRequestFinished(replyCode);
}

void User::slotNotificationRequestFinished(int statusCode)
{
    const QObject *job = sender();
    if (!job)
        return;
    const Activity notification = job->property(notificationProperty).value<Activity>();
    if (isOcsSuccess(statusCode)) {
        qCWarning(lcActivity) << "Notification Request to Server successed, rebuilding list.";
        // Removes by the stored copy, since the row number from the time of the click may belong
        // to another entry by now.
        _activityModel->removeActivityFromActivityList(notification);
        return;
    }
    qCWarning(lcActivity) << "Notification Request to Server failed, leave notification visible.";
}

// Chat replies

void User::slotSendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
                                const QString &replyTo)
{
    // The view's index may be stale by now (rows above it came or went): the reply goes to its
    // chat message wherever that row is. Rows come and go while the request runs: the answer
    // finds its row by the notification.
    const int row = _activityModel->rowOfChatMessage(activityIndex, conversationToken, replyTo);
    if (row < 0) {
        qCWarning(lcActivity) << "No notification to reply to at index" << activityIndex;
        // The finish signal is sent on this path as well as after success and failure, so a view
        // waiting for this reply is released in each case.
        Q_EMIT replyMessageFinished(conversationToken, replyTo);
        return;
    }
    const Activity notification = _activityModel->activityAt(row);
    // Clears the error of an earlier attempt, so the row does not show it while the new one runs.
    _activityModel->setReplyError(row, QString());
    auto *reply = new ParleyReply(_account.data(), this);
    connect(reply, &ParleyReply::replyMessageSent, this, [=](const QString &sent) {
        // Accepted: the row shows the reply, as stored or else as typed.
        _activityModel->setReplyMessageSent(_activityModel->rowOf(notification), sent.isEmpty() ? message : sent);
        Q_EMIT replyMessageFinished(conversationToken, replyTo);
    });
    connect(reply, &ParleyReply::replyMessageFailed, this, [=] {
        // The row is looked up when the answer arrives. The lambda holds copies of its values,
        // because the arguments of this call are gone by then.
        _activityModel->setReplyError(_activityModel->rowOf(notification), tr("The reply could not be sent."));
        Q_EMIT replyMessageFinished(conversationToken, replyTo);
    });
    reply->sendReplyMessage(conversationToken, message, replyTo);
}

} // namespace SKV
