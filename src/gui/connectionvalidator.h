// SPDX-License-Identifier: GPL-2.0-or-later
// One connectivity check of one account: server status, maintenance flag, an authenticated
// listing, capabilities, server version, user information and end-to-end initialisation (the
// short check only the listing). It writes what it learns into the account, reports exactly
// one status and then deletes itself. The account state creates one per check.
#pragma once

#include "accountfwd.h"

#include <QExplicitlySharedDataPointer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QObject>
#include <QStringList>
#include <QUrl>

class QNetworkReply;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcConnectionValidator)

class AccountState;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;
class Timer;
class UserInfo;

class ConnectionValidator : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionValidator(AccountStatePtr accountState, QObject *parent = nullptr);
    ~ConnectionValidator() override;

    enum Status {
        Undefined,
        Connected,
        NotConfigured,
        ServerVersionMismatch, // the server is older than 7.0.0
        CredentialsNotReady,
        CredentialsWrong, // the authenticated listing was refused
        SslError,
        StatusNotFound, // no status document, or one behind a redirect that was not followed
        ServiceUnavailable,
        MaintenanceMode,
        Timeout,
    };
    Q_ENUM(Status)

    // Time-out of the status, listing and capabilities requests, and the longest a check may
    // take before it reports Timeout: a little less than the account state's check interval.
    static constexpr int timeoutToUseMsec = 57000;
    // Tests shorten the requests' time-out; the whole-check limit stays on the clock.
    static void setRequestTimeoutMsec(int msec);

public Q_SLOTS:
    void checkServerAndAuth();
    void checkAuthentication();
    void systemProxyLookupDone(const QNetworkProxy &proxy);

Q_SIGNALS:
    void connectionResult(SKV::ConnectionValidator::Status status, const QStringList &errors);

protected Q_SLOTS:
    void slotCheckServerAndAuth();
    void slotStatusFound(const QUrl &url, const QJsonObject &info);
    void slotNoStatusFound(QNetworkReply *reply);
    void slotJobTimeout(const QUrl &url);
    void slotAuthFailed(QNetworkReply *reply);
    void slotAuthSuccess();
    void slotCapabilitiesRecieved(const QJsonDocument &json);
    void slotUserFetched(SKV::UserInfo *userInfo);

private:
    void checkServerCapabilities();
    void fetchUser();
    bool setAndCheckServerVersion(const QString &version);
    // The status document is only followed to the same host, and never from https to http.
    bool isAcceptedServerMove(const QUrl &from, const QUrl &to) const;
    QString redirectedText(const QUrl &target) const;
    // True (and reported) when there is no account to check.
    bool reportIfNotConfigured();
    void reportConnected();
    void reportResult(Status status);

    QStringList _errors;
    AccountStatePtr _accountState;
    AccountPtr _account;
    bool _isCheckingServerAndAuth = false;
    bool _reported = false;
    Timer *_guard = nullptr;
};

} // namespace SKV

Q_DECLARE_METATYPE(SKV::ConnectionValidator::Status)
