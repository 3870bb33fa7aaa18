// SPDX-License-Identifier: GPL-2.0-or-later
// The connection state of one configured account: periodic connectivity checks with back-off,
// reactions to credential events, and small per-account items (navigation apps, ETags,
// desktop-notification permission). The account manager owns the states through
// AccountStatePtr; folders, the tray and running checks hold further references.
#pragma once

#include "account.h"
#include "clock.h"
#include "connectionvalidator.h"

#include <QByteArray>
#include <QDateTime>
#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedData>
#include <QStringList>

#include <memory>

class QSettings;

namespace SKV {

class AbstractCredentials;
class AccountApp;

class AccountState : public QObject, public QSharedData
{
    Q_OBJECT
    Q_PROPERTY(AccountPtr account MEMBER _account)

public:
    enum State {
        SignedOut,
        Disconnected,
        Connected,
        ServiceUnavailable,
        MaintenanceMode,
        NetworkError,
        ConfigurationError, // the server version does not fit
        AskingCredentials,
    };
    Q_ENUM(State)

    using ConnectionStatus = ConnectionValidator::Status;
    using AccountAppList = QList<AccountApp *>;

    explicit AccountState(AccountPtr account);
    ~AccountState() override;

    // The account's own keys are read by the account manager; settings are not read here.
    static AccountState *loadFromSettings(AccountPtr account, QSettings &settings);

    AccountPtr account() const { return _account; }
    State state() const { return _state; }
    bool isSignedOut() const { return _state == SignedOut; }
    bool isConnected() const { return _state == Connected; }
    static QString stateString(State state);

    ConnectionStatus connectionStatus() const { return _connectionStatus; }
    ConnectionStatus lastConnectionStatus() const { return _lastConnectionStatus; }
    QStringList connectionErrors() const { return _connectionErrors; }

    int retryCount() const { return _retryCount; }
    void increaseRetryCount();
    void resetRetryCount();

    // The user signs out: an app password is revoked on the server with itself, then the secret
    // and the cookies are deleted; the user is told when the server could not revoke it.
    void signOutByUi();
    // Signed out through signOutByUi() and not signed in since.
    bool wasLoggedOutByUser() const { return _loggedOutByUser; }
    // Signed out, or waiting for credentials the server would accept: only a new login helps.
    bool needsSignIn() const { return needsSignIn(_state); }
    static bool needsSignIn(State state) { return state == SignedOut || state == AskingCredentials; }
    void signIn();
    // Forgets the certificates the user rejected, then signs in.
    void trySignIn();
    void freshConnectionAttempt();
    // The system's network became active again.
    void systemOnlineConfigurationChanged();

    void tagLastSuccessfullETagRequest(const QDateTime &time) { _timeOfLastETagCheck = time; }
    QDateTime timeOfLastETagCheck() const { return _timeOfLastETagCheck; }
    QByteArray notificationsEtagResponseHeader() const { return _notificationsEtagResponseHeader; }
    void setNotificationsEtagResponseHeader(const QByteArray &value) { _notificationsEtagResponseHeader = value; }
    QByteArray navigationAppsEtagResponseHeader() const { return _navigationAppsEtagResponseHeader; }
    void setNavigationAppsEtagResponseHeader(const QByteArray &value) { _navigationAppsEtagResponseHeader = value; }

    bool isDesktopNotificationsAllowed() const { return _isDesktopNotificationsAllowed; }
    void setDesktopNotificationsAllowed(bool isAllowed);

    AccountAppList appList() const { return _apps; }
    // Null for an empty id.
    AccountApp *findApp(const QString &appId) const;

    // The account's own sub-group of "Accounts".
    std::unique_ptr<QSettings> settings();

    void fetchNavigationApps();
    void handleInvalidCredentials();

public Q_SLOTS:
    virtual void checkConnectivity();
    // With the current state it only emits stateChanged again.
    virtual void setState(SKV::AccountState::State state);

    void slotConnectionValidatorResult(SKV::ConnectionValidator::Status status, const QStringList &errors);
    void slotHandleRemoteWipeCheck();
    void slotCredentialsFetched(SKV::AbstractCredentials *credentials);
    void slotCredentialsAsked(SKV::AbstractCredentials *credentials);
    void slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotOcsError(int statusCode, const QString &message);

Q_SIGNALS:
    void stateChanged(SKV::AccountState::State state);
    // A connection check succeeded after one or more failed.
    void connectionRestored();
    void isConnectedChanged();
    void hasFetchedNavigationApps();
    void desktopNotificationsAllowedChanged();

private Q_SLOTS:
    void slotCheckConnection();
    void slotPushNotificationsReady();
    void slotServerUserStatusChanged();

private:
    void countRetry();
    // The back-off counts from the start of the check that ended, so that a check started by a
    // tick is followed by the tick that its spacing allows, not by the one after.
    void restartBackoff();
    void replaceApps(const AccountAppList &apps);

    AccountPtr _account;
    State _state = Disconnected;
    ConnectionStatus _connectionStatus = ConnectionValidator::Undefined;
    ConnectionStatus _lastConnectionStatus = ConnectionValidator::Undefined;
    QStringList _connectionErrors;
    bool _waitingForNewCredentials = false;
    bool _checksFailing = false; // the last check did not find the server answering
    bool _loggedOutByUser = false;
    QDateTime _timeOfLastETagCheck;
    QPointer<ConnectionValidator> _connectionValidator;
    QByteArray _notificationsEtagResponseHeader;
    QByteArray _navigationAppsEtagResponseHeader;
    Stopwatch _timeSinceMaintenanceOver; // runs while a Connected result after an outage is held back
    std::chrono::milliseconds _maintenanceToConnectedDelay;
    AccountAppList _apps;
    bool _isDesktopNotificationsAllowed = true;
    int _retryCount = 0;
    Timer *_checkConnectionTimer;
    Stopwatch _checkAccountTimerBackoff; // since the start of the check that last changed the retry count
    Stopwatch _checkStarted; // since the running or the last check started
};

using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

} // namespace SKV

Q_DECLARE_METATYPE(SKV::AccountState *)
Q_DECLARE_METATYPE(SKV::AccountStatePtr)
