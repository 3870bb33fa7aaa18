// SPDX-License-Identifier: GPL-2.0-or-later
// Credentials for network tests: Basic authorization for a fixed user and password, added by
// their own access manager the way real credentials do it. Owned by the account like any others.
#pragma once

#include "accessmanager.h"
#include "creds/abstractcredentials.h"

namespace SKV {
namespace Test {

class BasicAuthAccessManager : public AccessManager
{
    Q_OBJECT

public:
    BasicAuthAccessManager(const QString &user, const QString &password);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QByteArray _authorization;
};

class TestCredentials : public AbstractCredentials
{
    Q_OBJECT

public:
    TestCredentials(const QString &user, const QString &password);

    QString authType() const override { return QStringLiteral("test"); }
    QString user() const override { return _user; }
    QString password() const override { return _password; }
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override { return true; }
    void fetchFromKeychain() override;
    void askFromUser() override { Q_EMIT asked(); }
    bool stillValid(QNetworkReply *reply) override;
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }

private:
    QString _user;
    QString _password;
};

} // namespace Test
} // namespace SKV
