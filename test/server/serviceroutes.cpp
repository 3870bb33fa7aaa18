// SPDX-License-Identifier: GPL-2.0-or-later
// Account services of the test server: app-password revocation.
#include "testserver.h"
#include "webdavhandler.h"

#include "protocolconstants.h"

#include <QJsonArray>

namespace SKV {
namespace Test {

void TestServer::addServiceRoutes()
{
    // Revokes the app password the request logged in with; a login password cannot be revoked.
    addRoute("DELETE", QLatin1String(Protocol::appPasswordPath), true, [this](const HttpRequest &request, const QString &user) {
        QStringList &appPasswords = _users.at(user).appPasswords;
        if (!appPasswords.removeOne(requestPassword(request)))
            return WebDavHandler::error(403, QStringLiteral("Not an app password"), "Sabre\\DAV\\Exception\\Forbidden");
        return ocsReply(request, QJsonArray());
    });
}

} // namespace Test
} // namespace SKV
