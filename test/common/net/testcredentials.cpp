// SPDX-License-Identifier: GPL-2.0-or-later
#include "testcredentials.h"

#include <QNetworkReply>

namespace SKV {
namespace Test {

// The header value is built once, as UTF-8 "user:password" in Base64: user "a" with password "b"
// gives "Basic YTpi".
BasicAuthAccessManager::BasicAuthAccessManager(const QString &user, const QString &password)
    : _authorization("Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64())
{
}

QNetworkReply *BasicAuthAccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    // The caller's request is const, so the header goes on a copy; setRawHeader replaces an
    // Authorization value already there.
    QNetworkRequest req(request);
    req.setRawHeader("Authorization", _authorization);
    return AccessManager::createRequest(op, req, outgoingData);
}

TestCredentials::TestCredentials(const QString &user, const QString &password)
    : _user(user)
    , _password(password)
{
}

QNetworkAccessManager *TestCredentials::createQNAM() const
{
    return new BasicAuthAccessManager(_user, _password);
}

void TestCredentials::fetchFromKeychain()
{
    _wasFetched = true;
    Q_EMIT fetched();
}

// Only an authentication error counts against the credentials; after a time-out or a refused
// connection they still count as valid.
bool TestCredentials::stillValid(QNetworkReply *reply)
{
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

} // namespace Test
} // namespace SKV
