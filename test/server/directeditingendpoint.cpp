// SPDX-License-Identifier: GPL-2.0-or-later
#include "directeditingendpoint.h"

#include "protocolconstants.h"
#include "sharingapi.h"
#include "testserver.h"

#include <QJsonObject>

namespace SKV {
namespace Test {

// Answers requests to open a file in the online editor and remembers each accepted one, so that a
// test can compare what was asked with the address given. The handler captures this, so the
// endpoint must exist whenever a matching request arrives.
DirectEditingEndpoint::DirectEditingEndpoint(TestServer *server)
    : _server(server)
{
    _server->addRoute("POST", QLatin1Char('/') + QLatin1String(Protocol::directEditingPath) + QStringLiteral("/open"), true,
                      [this](const HttpRequest &request, const QString &) { return serve(request); });
}

QString DirectEditingEndpoint::urlFor(int n) const
{
    return _server->url().toString() + QStringLiteral("/index.php/apps/files/directEditing/token") + QString::number(n);
}

HttpResponse DirectEditingEndpoint::serve(const HttpRequest &request)
{
    QHash<QString, QString> values = SharingApi::decodeForm(request.body);
    // Query items go in last and replace form fields of the same name.
    for (const auto &item : request.query.queryItems(QUrl::FullyDecoded))
        values.insert(item.first, item.second);
    const QString path = values.value(QStringLiteral("path"));
    const QString editorId = values.value(QStringLiteral("editorId"));
    if (path.isEmpty() || editorId.isEmpty())
        return _server->ocsReply(request, 400, QStringLiteral("Missing path or editorId"), QJsonObject());
    // Appending first makes the size a number from 1, so the first accepted request gets "token1".
    // Rejected requests take no number.
    _opened.append({ path, editorId });
    QJsonObject data;
    if (_answersUrl)
        data.insert(QStringLiteral("url"), urlFor(_opened.size()));
    return _server->ocsReply(request, data);
}

} // namespace Test
} // namespace SKV
