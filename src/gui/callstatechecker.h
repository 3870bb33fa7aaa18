// SPDX-License-Identifier: GPL-2.0-or-later
// Watches an incoming call while its notification rings: asks the chat server every few seconds
// who takes part, and says when the notification should close (call abandoned, joined by this
// account elsewhere, or rung long enough). Each call notification window owns one.
#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

#include <chrono>

namespace SKV {

class AccountState;
class JsonApiJob;
class Timer;

class CallStateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(SKV::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool checking READ checking WRITE setChecking NOTIFY checkingChanged)

public:
    static constexpr std::chrono::milliseconds statusCheckInterval{5000};
    static constexpr std::chrono::milliseconds notificationTimeout{60000};

    explicit CallStateChecker(QObject *parent = nullptr);

    QString token() const { return _token; }
    AccountState *accountState() const { return _accountState; }
    bool checking() const { return _isChecking; }

public Q_SLOTS:
    void setToken(const QString &token);
    void setAccountState(SKV::AccountState *accountState);
    void setChecking(bool checking);

Q_SIGNALS:
    void tokenChanged();
    void accountStateChanged();
    void checkingChanged();
    void stopNotifying();

private Q_SLOTS:
    void slotStatusCheckTimerElapsed();
    void slotNotificationTimerElapsed();
    void slotCallStateReceived(const QJsonDocument &json, int statusCode);
    void reset();

private:
    void startCallStateCheck();
    bool isAccountServerVersion22OrLater() const;

    QString _token;
    QPointer<AccountState> _accountState;
    Timer *_statusCheckTimer;
    Timer *_notificationTimer;
    QPointer<JsonApiJob> _getCallStateJob;
    bool _isChecking = false;
};

} // namespace SKV
