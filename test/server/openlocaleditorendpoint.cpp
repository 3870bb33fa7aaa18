// SPDX-License-Identifier: GPL-2.0-or-later
#include "openlocaleditorendpoint.h"

#include "protocolconstants.h"
#include "sharingapi.h"
#include "testserver.h"

#include <QJsonObject>

namespace SKV {
namespace Test {

// Checks edit tokens by set membership: addToken() stores user, path and token joined into one
// string, and the POST route builds the same string from the request and looks it up. A lookup
// leaves the entry in place, so the same token can be checked repeatedly.
OpenLocalEditorEndpoint::OpenLocalEditorEndpoint(TestServer *server)
    : _server(server)
{
    const QString prefix = QLatin1String(Protocol::openLocalEditorPath);
    _server->addRoute("POST", prefix, true, [this, prefix](const HttpRequest &request, const QString &user) {
        const QString token = request.path.mid(prefix.size());
        // A POST without a body carries its query as the body.
        QString path = request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
        if (path.isEmpty())
            path = SharingApi::decodeForm(request.body).value(QStringLiteral("path"));
        if (!_tokens.contains(key(user, path, token)))
            return _server->ocsReply(request, 404, QStringLiteral("Token not found"), QJsonObject());
        return _server->ocsReply(request, QJsonObject());
    });
}

void OpenLocalEditorEndpoint::addToken(const QString &user, const QString &path, const QString &token)
{
    _tokens.insert(key(user, path, token));
}

QString OpenLocalEditorEndpoint::key(const QString &user, const QString &path, const QString &token)
{
    // The line breaks keep the parts distinct; without them "ab" with "c" and "a" with "bc" would
    // share a key.
    return user + QLatin1Char('\n') + path + QLatin1Char('\n') + token;
}

} // namespace Test
} // namespace SKV
