// SPDX-License-Identifier: GPL-2.0-or-later
// The user-status page's model: a working copy of one account's online status and status
// message, the server's predefined statuses and the clear-after choices. Sends the working copy
// through the account's user-status connector when asked. Each page owns one.
#pragma once

#include "datetimeprovider.h"
#include "userstatusconnector.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QVector>

#include <memory>

namespace SKV {

class UserStatusSelectorModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int userIndex READ userIndex WRITE setUserIndex NOTIFY userIndexChanged)
    Q_PROPERTY(QString userStatusMessage READ userStatusMessage WRITE setUserStatusMessage NOTIFY userStatusChanged)
    Q_PROPERTY(QString userStatusEmoji READ userStatusEmoji WRITE setUserStatusEmoji NOTIFY userStatusChanged)
    Q_PROPERTY(SKV::UserStatus::OnlineStatus onlineStatus READ onlineStatus WRITE setOnlineStatus NOTIFY userStatusChanged)
    Q_PROPERTY(QVector<SKV::UserStatus> predefinedStatuses READ predefinedStatuses NOTIFY predefinedStatusesChanged)
    Q_PROPERTY(QVariantList clearStageTypes READ clearStageTypes CONSTANT)
    Q_PROPERTY(QString clearAtDisplayString READ clearAtDisplayString NOTIFY clearAtDisplayStringChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QUrl onlineIcon READ onlineIcon CONSTANT)
    Q_PROPERTY(QUrl awayIcon READ awayIcon CONSTANT)
    Q_PROPERTY(QUrl dndIcon READ dndIcon CONSTANT)
    Q_PROPERTY(QUrl invisibleIcon READ invisibleIcon CONSTANT)

public:
    enum class ClearStageType { DontClear, HalfHour, OneHour, FourHour, Today, Week };
    Q_ENUM(ClearStageType)

    explicit UserStatusSelectorModel(QObject *parent = nullptr);
    // A model on a connector of its own choosing, reading "now" from the given clock.
    UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
                            std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent = nullptr);
    ~UserStatusSelectorModel() override;

    int userIndex() const { return _userIndex; }
    QString userStatusMessage() const { return _userStatus.message(); }
    // The placeholder shows while the status has no emoji; it is never sent.
    QString userStatusEmoji() const;
    UserStatus::OnlineStatus onlineStatus() const { return _userStatus.state(); }
    QVector<UserStatus> predefinedStatuses() const { return _predefinedStatuses; }
    QVariantList clearStageTypes() const;
    QString clearAtDisplayString() const { return clearAtReadable(_userStatus.clearAt()); }
    QString errorMessage() const { return _errorMessage; }
    QUrl onlineIcon() const;
    QUrl awayIcon() const;
    QUrl dndIcon() const;
    QUrl invisibleIcon() const;

    // The working status as it would be sent.
    UserStatus userStatus() const { return _userStatus; }

    void setUserStatusMessage(const QString &message);
    void setUserStatusEmoji(const QString &emoji);
    void setOnlineStatus(SKV::UserStatus::OnlineStatus status);

    Q_INVOKABLE QString clearAtReadable(const SKV::UserStatus &status) const;
    QString clearAtReadable(const Optional<ClearAt> &clearAt) const;

public Q_SLOTS:
    void setUserIndex(int userIndex);
    void setUserStatus();
    void clearUserStatus();
    void setClearAt(SKV::UserStatusSelectorModel::ClearStageType clearStageType);
    void setPredefinedStatus(const SKV::UserStatus &userStatus);

Q_SIGNALS:
    void userIndexChanged();
    void errorMessageChanged();
    void userStatusChanged();
    void clearAtDisplayStringChanged();
    void predefinedStatusesChanged();
    void finished();

private:
    void init();
    void reset();
    void onUserStatusFetched(const UserStatus &userStatus);
    void onPredefinedStatusesFetched(const QVector<UserStatus> &statuses);
    void onError(UserStatusConnector::Error error);
    void onUserStatusSet();
    void onMessageCleared();
    void setError(const QString &reason);
    void clearError();
    QString readableDuration(qint64 seconds) const;

    int _userIndex = -1;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;
    UserStatus _userStatus;
    QVector<UserStatus> _predefinedStatuses;
    std::unique_ptr<DateTimeProvider> _dateTimeProvider;
    QString _errorMessage;
    QVector<QMetaObject::Connection> _connections;
};

} // namespace SKV
