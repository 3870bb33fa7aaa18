// SPDX-License-Identifier: GPL-2.0-or-later
#include "oauthtokenendpoint.h"

#include "protocolconstants.h"
#include "testserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QUuid>

namespace SKV {
namespace Test {

namespace {
QString newToken(const char *kind, int serial)
{
    return QLatin1String(kind) + QString::number(serial) + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
}
} // namespace

OAuthTokenEndpoint::OAuthTokenEndpoint(TestServer *server, const QString &clientId, const QString &clientSecret)
    : _server(server)
    , _clientAuthorization("Basic " + QString(clientId + QLatin1Char(':') + clientSecret).toUtf8().toBase64())
{
    _server->addRoute("POST", QLatin1String(Protocol::oauthTokenPath), false,
                      [this](const HttpRequest &request, const QString &) { return handle(request); });
}

QString OAuthTokenEndpoint::issueRefreshToken(const QString &user)
{
    const QString token = newToken("refresh", ++_serial);
    _refreshTokens.insert(token, user);
    return token;
}

HttpResponse OAuthTokenEndpoint::error(int status, const QString &code)
{
    return TestServer::jsonReply(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), code}}));
}

HttpResponse OAuthTokenEndpoint::handle(const HttpRequest &request)
{
    if (request.header("Authorization") != _clientAuthorization)
        return error(401, QStringLiteral("invalid_client"));
    if (!request.header("Content-Type").startsWith("application/x-www-form-urlencoded"))
        return error(400, QStringLiteral("invalid_request"));

    // Form encoding: "+" is a blank, everything else percent-decoded.
    QByteArray form = request.body;
    form.replace('+', ' ');
    const QUrlQuery query(QString::fromUtf8(form));
    const QString refreshToken = query.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
    if (query.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("refresh_token")
        || !_refreshTokens.contains(refreshToken)) {
        return error(400, QStringLiteral("invalid_grant"));
    }

    const QString user = _refreshTokens.value(refreshToken);
    _lastAccessToken = newToken("access", ++_serial);
    _server->addAccessToken(user, _lastAccessToken);

    QJsonObject reply{{QStringLiteral("access_token"), _lastAccessToken}, {QStringLiteral("token_type"), QStringLiteral("Bearer")},
        {QStringLiteral("expires_in"), 3600}, {QStringLiteral("user_id"), user}};
    if (_rotate) {
        _refreshTokens.remove(refreshToken);
        reply.insert(QStringLiteral("refresh_token"), issueRefreshToken(user));
    }
    return TestServer::jsonReply(200, QJsonDocument(reply));
}

} // namespace Test
} // namespace SKV
