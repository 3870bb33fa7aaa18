// SPDX-License-Identifier: GPL-2.0-or-later
// The server side of the OAuth2 refresh-token grant: a token endpoint on a TestServer for one
// registered client. Issues access tokens that the server then accepts as Bearer tokens.
// The test owns the endpoint; the endpoint must not outlive its server.
#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QHash>
#include <QString>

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

private:
    HttpResponse handle(const HttpRequest &request);
    static HttpResponse error(int status, const QString &code);

    TestServer *_server;
    QByteArray _clientAuthorization;
    QHash<QString, QString> _refreshTokens; // token -> user
    bool _rotate = true;
    int _serial = 0;
    QString _lastAccessToken;
};

} // namespace Test
} // namespace SKV
