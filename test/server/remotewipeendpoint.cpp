// SPDX-License-Identifier: GPL-2.0-or-later
#include "remotewipeendpoint.h"

#include "sharingapi.h"
#include "testserver.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace SKV {
namespace Test {

namespace {
// Simulates remote wipe around one set of orders: orderWipe() adds an app password, the check
// route tells whether the posted token is in the set, and the success route records it as
// reported. Orders stay in the set, so a check after a reported success still answers true and a
// repeated report is listed again.
const QString checkPath = QStringLiteral("/index.php/core/wipe/check");
const QString successPath = QStringLiteral("/index.php/core/wipe/success");

HttpResponse unknownToken()
{
    return TestServer::jsonReply(404, QJsonDocument(QJsonObject{{QStringLiteral("error"), QStringLiteral("No wipe for this token")}}));
}
} // namespace

RemoteWipeEndpoint::RemoteWipeEndpoint(TestServer *server)
    : _server(server)
{
    // The token comes in the body; the requests carry no other credentials.
    _server->addRoute("POST", checkPath, false, [this](const HttpRequest &request, const QString &) {
        if (!_orders.contains(SharingApi::decodeForm(request.body).value(QStringLiteral("token"))))
            return unknownToken();
        return TestServer::jsonReply(200, QJsonDocument(QJsonObject{{QStringLiteral("wipe"), true}}));
    });
    _server->addRoute("POST", successPath, false, [this](const HttpRequest &request, const QString &) {
        const QString token = SharingApi::decodeForm(request.body).value(QStringLiteral("token"));
        if (!_orders.contains(token))
            return unknownToken();
        _reports.append(token);
        return TestServer::jsonReply(200, QJsonDocument(QJsonObject()));
    });
}

void RemoteWipeEndpoint::orderWipe(const QString &user, const QString &appPassword)
{
    // Kept apart from the server's own app passwords, so the check still recognises this one after
    // the next line has emptied that list.
    _orders.insert(appPassword);
    _server->setAppPasswords(user, QStringList());
}

} // namespace Test
} // namespace SKV
