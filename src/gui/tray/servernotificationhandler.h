// SPDX-License-Identifier: GPL-2.0-or-later
// Fetches the server notifications of one account once and reports them as activity entries,
// with the calls among them that still ring. A one-shot object: it releases itself after the
// answer (or at once when there is nothing to ask); the notification ETag lives in the account
// state so the server can answer "not modified".
#pragma once

#include "activity.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

#include <memory>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcServerNotification)

class AccountState;
class DateTimeProvider;
class JsonApiJob;

class ServerNotificationHandler : public QObject
{
    Q_OBJECT

public:
    static constexpr char notificationsPath[] = "ocs/v2.php/apps/notifications/api/v2/notifications";
    static constexpr char propertyAccountStateC[] = "oc_account_state";
    static constexpr int successStatusCode = 200;
    static constexpr int notModifiedStatusCode = 304;

    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);
    ~ServerNotificationHandler() override;

    // "Now" for the ringing-call limit; tests fix it.
    void setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider);

Q_SIGNALS:
    void newNotificationList(const SKV::ActivityList &list);
    void newIncomingCallsList(const SKV::ActivityList &list);

public Q_SLOTS:
    void slotFetchNotifications();

private Q_SLOTS:
    void slotNotificationsReceived(const QJsonDocument &json, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);

private:
    Activity activityFromNotification(const QJsonObject &json, const AccountState *accountState,
                                      ActivityList *calls) const;

    QPointer<JsonApiJob> _notificationJob;
    AccountState *_accountState = nullptr;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
};

} // namespace SKV
