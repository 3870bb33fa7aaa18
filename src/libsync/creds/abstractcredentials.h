// SPDX-License-Identifier: GPL-2.0-or-later
// The login of one account: who the user is, the secret that proves it, the access manager
// that adds it to requests, and its keychain storage. The account owns its credentials.
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcCredentials)

class Account;
class AbstractNetworkJob;

class AbstractCredentials : public QObject
{
    Q_OBJECT

public:
    AbstractCredentials();

    // Binds the credentials to their account; a second call is a programming error.
    virtual void setAccount(Account *account);

    // Name of the kind; prefix of the account's credential settings.
    virtual QString authType() const = 0;
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    // A new access manager that adds this login to requests; the caller owns it.
    virtual QNetworkAccessManager *createQNAM() const = 0;
    virtual bool ready() const = 0;
    // Ends with exactly one fetched() per call, successful or not.
    virtual void fetchFromKeychain() = 0;
    virtual void askFromUser() = 0;
    // False when the reply shows that the server refused these credentials.
    virtual bool stillValid(QNetworkReply *reply) = 0;
    virtual void persist() = 0;
    virtual void invalidateToken() = 0;
    virtual void forgetSensitiveData() = 0;
    // True when the credentials take over a failed job and resend it themselves.
    virtual bool retryIfNeeded(AbstractNetworkJob *job);

    bool wasFetched() const { return _wasFetched; }

    // Name of an account-scoped keychain entry: "user:url/" or "user:url/:id";
    // empty when the url or the user is empty.
    static QString keychainKey(const QString &url, const QString &user, const QString &accountId);

Q_SIGNALS:
    void fetched();
    void asked();

protected:
    Account *_account = nullptr;
    bool _wasFetched = false;
};

} // namespace SKV
