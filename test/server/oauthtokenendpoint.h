// SPDX-License-Identifier: GPL-2.0-or-later
// The server side of OAuth2 for one registered client: the authorisation page (which logs in
// the server's login-flow user at once and redirects with a code), and the token endpoint with
// the authorization-code grant (PKCE S256 checked) and the refresh-token grant. Issued access
// tokens are then accepted as Bearer tokens.
// The test owns the endpoint; the endpoint must not outlive its server.
#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QHash>
#include <QString>
#include <QUrlQuery>

namespace SKV {
namespace Test {

class TestServer;

class OAuthTokenEndpoint
{
public:
    OAuthTokenEndpoint(TestServer *server, const QString &clientId, const QString &clientSecret);

    // A refresh token that the endpoint exchanges for the user's access tokens.
    QString issueRefreshToken(const QString &user);
    // Whether a reply carries a new refresh token (the old one then stops working).
    void setRotateRefreshTokens(bool rotate) { _rotate = rotate; }
    QString lastAccessToken() const { return _lastAccessToken; }
    // An extra "message_url" in code-grant replies; empty: none.
    void setMessageUrl(const QString &url) { _messageUrl = url; }

private:
    struct Grant
    {
        QString user;
        QString challenge;
        QString redirectUri;
    };

    HttpResponse handle(const HttpRequest &request);
    HttpResponse authorize(const HttpRequest &request);
    HttpResponse codeGrant(const QUrlQuery &form);
    HttpResponse tokenReply(const QString &user, const QString &refreshToken);
    static HttpResponse error(int status, const QString &code);

    TestServer *_server;
    QByteArray _clientAuthorization;
    QString _clientId;
    QHash<QString, QString> _refreshTokens; // token -> user
    QHash<QString, Grant> _codes; // one-time authorization codes
    QString _messageUrl;
    bool _rotate = true;
    int _serial = 0;
    QString _lastAccessToken;
};

} // namespace Test
} // namespace SKV
