// SPDX-License-Identifier: GPL-2.0-or-later
#include "oauthtokenendpoint.h"

#include "protocolconstants.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace SKV {
namespace Test {

namespace {
// Plays an OAuth2 server for one client inside the test server. A GET on the authorise route
// stores a grant under a fresh code and redirects with it; a POST on the token route redeems that
// code or looks up a refresh token. Both kinds of grant end in tokenReply(), which registers the
// access token with the server. Codes, access tokens and refresh tokens draw on one shared
// counter, so their numbers show the order of issue across all three kinds.
QString newToken(const char *kind, int serial)
{
    return QLatin1String(kind) + QString::number(serial) + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
}

HttpResponse page(int status, const QString &text)
{
    return HttpResponse::make(status, text.toUtf8(), "text/html; charset=utf-8");
}
} // namespace

// Builds the complete expected header once, so that handle() only compares bytes: the id "app"
// with the secret "s" gives "Basic YXBwOnM=". Both route handlers capture this, so the endpoint
// has to be alive whenever the server dispatches to them.
OAuthTokenEndpoint::OAuthTokenEndpoint(TestServer *server, const QString &clientId, const QString &clientSecret)
    : _server(server)
    , _clientAuthorization("Basic " + QString(clientId + QLatin1Char(':') + clientSecret).toUtf8().toBase64())
    , _clientId(clientId)
{
    _server->addRoute("POST", QLatin1String(Protocol::oauthTokenPath), false,
                      [this](const HttpRequest &request, const QString &) { return handle(request); });
    _server->addRoute("GET", QLatin1String(Protocol::oauthAuthorizePath), false,
                      [this](const HttpRequest &request, const QString &) { return authorize(request); });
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

// The browser's visit: the login-flow user logs in at once and goes back with a code.
HttpResponse OAuthTokenEndpoint::authorize(const HttpRequest &request)
{
    const QUrlQuery &query = request.query;
    // Decoded fully because codeGrant() compares it with the equally decoded form value.
    const QString redirectUri = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    const QString challenge = query.queryItemValue(QStringLiteral("code_challenge"));
    if (query.queryItemValue(QStringLiteral("response_type")) != QLatin1String("code")
        || query.queryItemValue(QStringLiteral("client_id")) != _clientId || redirectUri.isEmpty()
        || query.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256") || challenge.isEmpty()) {
        return page(400, QStringLiteral("<h1>Bad authorisation request</h1>"));
    }
    const QString user = _server->loginFlowUser();
    if (!_server->hasUser(user))
        return page(403, QStringLiteral("<h1>Nobody logs in here</h1>"));

    // With the counter at 2 the code starts "code3x", followed by the 32 hex digits of the UUID.
    const QString code = QStringLiteral("code%1x%2").arg(++_serial).arg(QUuid::createUuid().toString(QUuid::Id128));
    _codes.insert(code, Grant{user, challenge, redirectUri});
    QUrl target(redirectUri);
    QUrlQuery back;
    back.addQueryItem(QStringLiteral("code"), code);
    back.addQueryItem(QStringLiteral("state"), query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
    target.setQuery(back);
    HttpResponse response = page(303, QStringLiteral("<p>Redirecting</p>"));
    response.setHeader("Location", target.toEncoded());
    return response;
}

HttpResponse OAuthTokenEndpoint::handle(const HttpRequest &request)
{
    if (request.header("Authorization") != _clientAuthorization)
        return error(401, QStringLiteral("invalid_client"));
    // A prefix test, so a parameter such as "; charset=utf-8" may follow the type.
    if (!request.header("Content-Type").startsWith("application/x-www-form-urlencoded"))
        return error(400, QStringLiteral("invalid_request"));

    // Form encoding: "+" is a blank, everything else percent-decoded.
    QByteArray formBytes = request.body;
    // Has to happen before the percent-decoding: "a+b%2Bc" becomes "a b+c", whereas replacing
    // afterwards would turn the encoded plus into a blank too.
    formBytes.replace('+', ' ');
    const QUrlQuery form(QString::fromUtf8(formBytes));
    const QString grantType = form.queryItemValue(QStringLiteral("grant_type"));
    if (grantType == QLatin1String("authorization_code"))
        return codeGrant(form);

    const QString refreshToken = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
    // An unknown token is refused here, as value() below would return an empty user for it.
    if (grantType != QLatin1String("refresh_token") || !_refreshTokens.contains(refreshToken))
        return error(400, QStringLiteral("invalid_grant"));
    return tokenReply(_refreshTokens.value(refreshToken), refreshToken);
}

HttpResponse OAuthTokenEndpoint::codeGrant(const QUrlQuery &form)
{
    // take() removes the code before anything is checked, so a failed attempt uses it up as well.
    // An unknown code yields a default Grant, whose empty user is refused below.
    const Grant grant = _codes.take(form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded));
    const QByteArray verifier = form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded).toLatin1();
    // The 32-byte digest becomes 43 characters without padding; the challenge stored by
    // authorize() must have the same form to match.
    const QByteArray expected = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (grant.user.isEmpty() || form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) != grant.redirectUri
        || verifier.isEmpty() || QString::fromLatin1(expected) != grant.challenge) {
        return error(400, QStringLiteral("invalid_grant"));
    }
    return tokenReply(grant.user, QString());
}

// An empty refreshToken marks a code grant, which gets a first refresh token and the optional
// message_url. Otherwise the reply names a refresh token only when rotating; without rotation the
// old one stays valid and is left out. On a new endpoint the first code takes number 1, its access
// token 2 and its refresh token 3.
HttpResponse OAuthTokenEndpoint::tokenReply(const QString &user, const QString &refreshToken)
{
    _lastAccessToken = newToken("access", ++_serial);
    _server->addAccessToken(user, _lastAccessToken);

    QJsonObject reply{{QStringLiteral("access_token"), _lastAccessToken}, {QStringLiteral("token_type"), QStringLiteral("Bearer")},
        {QStringLiteral("expires_in"), 3600}, {QStringLiteral("user_id"), user}};
    if (refreshToken.isEmpty()) {
        reply.insert(QStringLiteral("refresh_token"), issueRefreshToken(user));
        if (!_messageUrl.isEmpty())
            reply.insert(QStringLiteral("message_url"), _messageUrl);
    } else if (_rotate) {
        _refreshTokens.remove(refreshToken);
        reply.insert(QStringLiteral("refresh_token"), issueRefreshToken(user));
    }
    return TestServer::jsonReply(200, QJsonDocument(reply));
}

} // namespace Test
} // namespace SKV
