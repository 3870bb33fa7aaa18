// SPDX-License-Identifier: GPL-2.0-or-later
#include "servernotificationhandler.h"

#include "creds/abstractcredentials.h"
#include "account.h"
#include "accountstate.h"
#include "capabilities.h"
#include "datetimeprovider.h"
#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>

namespace SKV {

// Asks the server for the notifications of one account and turns the JSON answer into activity
// entries. slotFetchNotifications starts the job, the ETag slot keeps the answer's validator in
// the account state for the next request, and slotNotificationsReceived converts each element with
// activityFromNotification, which also collects the calls that still ring in a second list. The
// account state travels on the job as a dynamic property that both slots read through sender(), so
// they work only when a signal of the job calls them. Each path that ends the request schedules
// the object's deletion.
Q_LOGGING_CATEGORY(lcServerNotification, "corvane.gui.servernotification", QtInfoMsg)

namespace {
// A call rings this long after its notification was made.
constexpr qint64 ringingCallSeconds = 119;

bool isParleyObject(const QString &objectType)
{
    return objectType == QLatin1String("chat") || objectType == QLatin1String("call") || objectType == QLatin1String("room");
}

// Unlike the activity parse, a bare path keeps its query.
QUrl notificationLink(const QString &text, const QUrl &accountUrl)
{
    QUrl url = QUrl(text, QUrl::TolerantMode);
    // An empty text returns before the account's parts are filled in; otherwise an entry without a
    // link would point at the server itself.
    if (url.isEmpty())
        return url;
    // A text without a host counts as relative to the account's server: "/call/abc?x=1" gets its
    // scheme and host and keeps path and query.
    if (url.host().isEmpty()) {
        url.setScheme(accountUrl.scheme());
        url.setHost(accountUrl.host());
    }
    if (url.port() == -1)
        url.setPort(accountUrl.port());
    return url;
}
} // namespace

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
}

ServerNotificationHandler::~ServerNotificationHandler() = default;

void ServerNotificationHandler::setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider)
{
    // The previous provider is destroyed here. The new one must not be null, because
    // activityFromNotification dereferences it unchecked for call entries.
    _dateTimeProvider = std::move(provider);
}

void ServerNotificationHandler::slotFetchNotifications()
{
    // The checks run left to right, each relying on the pointers tested before it. When one fails
    // no signal is emitted, so a caller cannot wait for a list.
    if (!_accountState || !_accountState->isConnected() || !_accountState->account()
        || !_accountState->account()->credentials() || !_accountState->account()->credentials()->ready()) {
        deleteLater();
        return;
    }
    const AccountPtr account = _accountState->account();
    const Capabilities &capabilities = account->capabilities();
    // Only capabilities that are valid can rule the request out; while they are not, the server is
    // asked anyway.
    if (capabilities.isValid() && !capabilities.notificationsAvailable()) {
        qCInfo(lcServerNotification) << "Account" << account->displayName() << "does not have notifications enabled.";
        deleteLater();
        return;
    }

    _notificationJob = new JsonApiJob(account, QString::fromLatin1(notificationsPath), this);
    connect(_notificationJob, &JsonApiJob::jsonReceived, this, &ServerNotificationHandler::slotNotificationsReceived);
    connect(_notificationJob, &JsonApiJob::etagResponseHeaderReceived, this,
            &ServerNotificationHandler::slotEtagResponseHeaderReceived);
    // Must be set before start(), since both slots find the account state only through this
    // property.
    _notificationJob->setProperty(propertyAccountStateC, QVariant::fromValue<AccountState *>(_accountState));
    // A null ETag means that none was stored, so the header is left out and the server sends the
    // full list. With the header it may answer 304 instead.
    const QByteArray etag = _accountState->notificationsEtagResponseHeader();
    if (!etag.isNull())
        _notificationJob->addRawHeader("If-None-Match", etag);
    _notificationJob->start();
}

void ServerNotificationHandler::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // Only a 200 answer replaces the stored ETag; after an error or a 304 the next request repeats
    // the old one.
    if (statusCode != successStatusCode)
        return;
    qCWarning(lcServerNotification) << "New Notification ETag Response Header received " << value;
    auto *accountState = sender()->property(propertyAccountStateC).value<AccountState *>();
    if (accountState)
        accountState->setNotificationsEtagResponseHeader(value);
}

void ServerNotificationHandler::slotNotificationsReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != successStatusCode && statusCode != notModifiedStatusCode) {
        qCWarning(lcServerNotification) << "Notifications failed with status code " << statusCode;
        deleteLater();
        return;
    }
    // Neither list is emitted here, so receivers can tell "unchanged" from "no notifications",
    // which arrives below as an empty list.
    if (statusCode == notModifiedStatusCode) {
        qCWarning(lcServerNotification) << "Status code " << statusCode << " Not Modified - No new notifications.";
        deleteLater();
        return;
    }

    // A missing key or a wrong type at one of these levels yields an empty value, so a malformed
    // body ends as two empty lists.
    const QJsonArray notifications =
        json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    auto *accountState = sender()->property(propertyAccountStateC).value<AccountState *>();
    ActivityList list;
    ActivityList calls;
    if (accountState) {
        for (const QJsonValue &element : notifications)
            list.append(activityFromNotification(element.toObject(), accountState, &calls));
    }
    Q_EMIT newNotificationList(list);
    Q_EMIT newIncomingCallsList(calls);
    deleteLater();
}

Activity ServerNotificationHandler::activityFromNotification(const QJsonObject &json, const AccountState *accountState,
                                                             ActivityList *calls) const
{
    const AccountPtr account = accountState->account();
    // The general parse comes first: the object type and time read below come from it, while the
    // type, id and link are overwritten here.
    Activity activity = Activity::fromActivityJson(json, account);
    activity.type = Activity::NotificationType;
    // Going through QVariant accepts the id as a number or as a numeric string; a missing id
    // becomes 0.
    activity.id = json.value(QLatin1String("notification_id")).toVariant().toLongLong();

    if (json.contains(QLatin1String("subjectRichParameters"))) {
        const QJsonObject parameters = json.value(QLatin1String("subjectRichParameters")).toObject();
        for (auto it = parameters.begin(); it != parameters.end(); ++it) {
            const QJsonObject member = it.value().toObject();
            RichSubjectParameter parameter;
            parameter.type = member.value(QLatin1String("type")).toString();
            parameter.id = member.value(QLatin1String("id")).toString();
            parameter.name = member.value(QLatin1String("name")).toString();
            activity.subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
        }
    }
    if (json.contains(QLatin1String("shouldNotify"))) {
        const QJsonValue value = json.value(QLatin1String("shouldNotify"));
        // Only a real boolean false silences the entry. A value of another type, such as a string
        // or null, counts as true.
        activity.shouldNotify = !value.isBool() || value.toBool();
    }

    if (isParleyObject(activity.objectType)) {
        // For a chat, "abc/42" gives the token "abc" and the message id "42". Splitting an empty
        // id still yields one empty part, so first() below has an element to return.
        const QStringList parts = json.value(QLatin1String("object_id")).toString().split(QLatin1Char('/'));
        ActivityLink reply;
        reply.label = tr("Reply");
        reply.verb = "REPLY";
        reply.primary = true;

        activity.parleyNotificationData.conversationToken = parts.first();
        // Calls and rooms get no message id even if their id has a second part; the conversation
        // token is set for all three types.
        if (activity.objectType == QLatin1String("chat") && parts.size() >= 2) {
            activity.parleyNotificationData.messageId = parts.last();
        } else {
            qCInfo(lcServerNotification) << "Replying directly to Parley conversation"
                                         << activity.parleyNotificationData.conversationToken
                                         << "will not be possible because the notification doesn't contain the message ID.";
        }
        if (activity.subjectRichParameters.contains(QStringLiteral("user"))) {
            // A call with a known user moves Reply behind the other links; in the other cases it
            // stays primary and is put in front.
            if (activity.objectType == QLatin1String("call"))
                reply.primary = false;
            const auto user = activity.subjectRichParameters.value(QStringLiteral("user")).value<RichSubjectParameter>();
            activity.parleyNotificationData.userAvatar =
                account->url().toString() + QLatin1String("/index.php/avatar/") + user.id + QLatin1String("/128");
        }
        // The limit is inclusive: a call made 119 seconds ago still rings, one made 120 seconds
        // ago does not. The entry is added as it stands here, so whatever the calls list needs
        // must be filled in above.
        if (activity.objectType == QLatin1String("call")
            && activity.dateTime.secsTo(_dateTimeProvider->currentDateTime()) <= ringingCallSeconds) {
            calls->append(activity);
        }
        if (reply.primary)
            activity.links.prepend(reply);
        else
            activity.links.append(reply);
    }

    // Dismiss is only a fallback for entries without a link of their own; the Parley types have a
    // Reply by now and do not get it.
    if (activity.links.isEmpty()) {
        ActivityLink dismiss;
        dismiss.label = tr("Dismiss");
        dismiss.verb = "DELETE";
        dismiss.primary = false;
        activity.links.prepend(dismiss);
    }

    activity.link = notificationLink(json.value(QLatin1String("link")).toString(), account->url());
    return activity;
}

} // namespace SKV
