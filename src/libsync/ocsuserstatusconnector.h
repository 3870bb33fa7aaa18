// SPDX-License-Identifier: GPL-2.0-or-later
// The user-status service over the server's OCS user-status API. The account creates a new one
// on every capabilities update and holds it through a shared pointer; the connector only
// refers back to the account weakly.
#pragma once

#include "accountfwd.h"
#include "datetimeprovider.h"
#include "userstatusconnector.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

#include <memory>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcOcsUserStatusConnector)

class JsonApiJob;

class OcsUserStatusConnector : public UserStatusConnector
{
    Q_OBJECT

public:
    explicit OcsUserStatusConnector(AccountPtr account, QObject *parent = nullptr);
    ~OcsUserStatusConnector() override;

    void fetchUserStatus() override;
    void fetchPredefinedStatuses() override;
    void setUserStatus(const UserStatus &userStatus) override;
    void clearMessage() override;
    UserStatus userStatus() const override;

    // Replaces the clock that clear-at times are computed from.
    void setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider);

    // Seconds since the epoch at which the clear-at fires, seen from now (local day boundaries).
    static quint64 clearAtToTimestamp(const ClearAt &clearAt, const QDateTime &now);

private:
    void onUserStatusFetched(const QJsonDocument &json, int statusCode);
    void onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode);
    void onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode);
    void onUserStatusMessageSet(const QJsonDocument &json, int statusCode);
    void onMessageCleared(const QJsonDocument &json, int statusCode);

    void startFetchUserStatusJob();
    void startFetchPredefinedStatuses();
    void setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus);
    void setUserStatusMessage(const UserStatus &userStatus);
    void setUserStatusMessagePredefined(const UserStatus &userStatus);
    void setUserStatusMessageCustom(const UserStatus &userStatus);
    QJsonValue clearAtValue(const UserStatus &userStatus) const;
    // Null once the account is gone.
    JsonApiJob *makeJob(const QString &path);

    void logResponse(const QString &message, const QJsonDocument &json, int statusCode);

    // The account owns this connector; a strong reference back would keep both alive forever.
    QWeakPointer<Account> _account;
    bool _userStatusSupported = false;
    bool _userStatusEmojisSupported = false;

    QPointer<JsonApiJob> _clearMessageJob;
    QPointer<JsonApiJob> _setMessageJob;
    QPointer<JsonApiJob> _setOnlineStatusJob;
    QPointer<JsonApiJob> _getPredefinedStausesJob;
    QPointer<JsonApiJob> _getUserStatusJob;
    QList<QPointer<QObject>> _jobs; // every job made, for the destructor

    UserStatus _userStatus;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
};

} // namespace SKV
