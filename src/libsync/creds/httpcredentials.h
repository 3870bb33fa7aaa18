// SPDX-License-Identifier: GPL-2.0-or-later
// Login with a user name and a password, an app password or an OAuth2 token pair, optionally
// with a TLS client certificate. Non-secret parts live in the account's settings, secrets in
// the desktop keychain. The account owns its credentials; the GUI derives an interactive kind.
#pragma once

#include "abstractcredentials.h"
#include "keychainjob.h"
#include "keychainreadretry.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>
#include <QVector>

#include <chrono>
#include <functional>

class QAuthenticator;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcHttpCredentials)

class HttpCredentialsAccessManager;

class HttpCredentials : public AbstractCredentials
{
    Q_OBJECT
    friend class HttpCredentialsAccessManager;

public:
    // A request with this attribute set to true leaves without the credentials' authorization.
    static constexpr QNetworkRequest::Attribute NoCredentialsAttribute = QNetworkRequest::User;
    // Reply properties: the server refused the credentials; the reply's job is to be resent
    // once the token refresh under way has ended.
    static constexpr const char authenticationFailedProperty[] = "skarvel-authentication-failed";
    static constexpr const char needRetryProperty[] = "skarvel-need-retry";

    HttpCredentials();
    HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle = QByteArray(),
                    const QByteArray &clientCertPassword = QByteArray());
    ~HttpCredentials() override;

    void setAccount(Account *account) override;
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    void fetchFromKeychain() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override;
    void invalidateToken() override;
    void forgetSensitiveData() override;
    bool retryIfNeeded(AbstractNetworkJob *job) override;
    virtual bool sslIsTrusted() { return false; }

    QString fetchUser();
    // A refresh token, even an empty one, means the password is an OAuth2 access token.
    bool isUsingOAuth() const;
    // True when a refresh request is under way afterwards (a new one or one already sent).
    bool refreshAccessToken();
    // Logins in a row whose tokens the server refused, each ended by refused renewals; any
    // request the server takes clears it. Another login at once would be refused again.
    int loginsNotAccepted() const { return _loginsNotAccepted; }
    bool keychainUnavailableRetryLater(KeychainJob *job);
    void fetchFromKeychainHelper();
    void deleteOldKeychainEntries();
    bool unpackClientCertBundle();

    // Runs call after delay unless context is gone by then; tests replace it to run a long
    // outage of the token endpoint at once. An empty one restores the real timer.
    using DelayedCall = std::function<void(std::chrono::milliseconds delay, QObject *context, std::function<void()> call)>;
    static void setDelayedCall(const DelayedCall &delayedCall);
    // The wait before the next refresh after that many failed ones in a row (at least one).
    static std::chrono::milliseconds refreshRetryDelay(int failures);

    // The keychain's error text of the last failed password read, for the GUI.
    QString fetchErrorString() const { return _fetchErrorString; }
    QSslCertificate clientCertificate() const { return _clientSslCertificate; }
    QSslKey clientKey() const { return _clientSslKey; }

public Q_SLOTS:
    void slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator);

private Q_SLOTS:
    void slotReplyFinished(QNetworkReply *reply);
    void slotReadClientCertPasswordJobDone(SKV::KeychainJob *job);
    void slotReadClientCertPEMJobDone(SKV::KeychainJob *job);
    void slotReadClientKeyPEMJobDone(SKV::KeychainJob *job);
    void slotReadPasswordFromKeychain();
    void slotReadJobDone(SKV::KeychainJob *job);

    void slotWriteClientCertPasswordJobDone(SKV::KeychainJob *job);
    void slotWriteClientCertPEMJobDone(SKV::KeychainJob *job);
    void slotWriteClientKeyPEMJobDone(SKV::KeychainJob *job);
    void slotWritePasswordToKeychain();
    void slotWriteJobDone(SKV::KeychainJob *job);

protected:
    QString _user;
    QString _password; // with OAuth2: the current access token
    QString _refreshToken; // null when OAuth2 is not in use
    QString _previousPassword;
    QString _fetchErrorString;
    bool _ready = false;
    bool _isRenewingOAuthToken = false;
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    bool _keychainMigration = false;
    bool _retryOnKeyChainError = true;
    // A password or token read the keychain left unanswered is read again; it is no missing login.
    KeychainReadRetry _passwordReadRetry;
    QVector<QPointer<AbstractNetworkJob>> _retryQueue;
    int _loginsNotAccepted = 0;

private:
    // Entry name of one of this login's keychain entries.
    QString keychainEntry(const QString &name, bool withAccountId) const;
    KeychainJob *startKeychainJob(KeychainJob::Operation operation, const QString &entry, const QByteArray &data = QByteArray());
    void readKeychainEntry(const QString &entry, void (HttpCredentials::*done)(SKV::KeychainJob *));
    void writeKeychainEntry(const QString &entry, const QByteArray &data, void (HttpCredentials::*done)(SKV::KeychainJob *));
    void sendRefreshRequest();
    void handleRefreshReply(QNetworkReply *reply);
    void finishRefresh();

    // Refreshes in a row that the server could not answer; each waits longer before the next.
    int _refreshFailures = 0;
    // Renewed access tokens in a row that the server refused before it took any request.
    int _refreshesNotAccepted = 0;
    // The access token of the last refresh until the server takes or refuses a request with it.
    QString _renewedAccessToken;
};

} // namespace SKV
