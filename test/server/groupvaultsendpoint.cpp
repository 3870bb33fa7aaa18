// SPDX-License-Identifier: GPL-2.0-or-later
#include "groupvaultsendpoint.h"

#include "testserver.h"

#include <QJsonObject>

namespace SKV {
namespace Test {

namespace {
const char folderListPath[] = "/index.php/apps/groupvaults/folders";
}

GroupVaultsEndpoint::GroupVaultsEndpoint(TestServer *server)
{
    // The handler below holds this and server by pointer and reads _mountPoints on each request,
    // so setMountPoints() also works after construction.
    server->capabilities().insert(QStringLiteral("groupvaults"),
                                  QJsonObject{{QStringLiteral("hasGroupVaults"), true}});
    server->addRoute("GET", QLatin1String(folderListPath), true, [this, server](const HttpRequest &request, const QString &) {
        // A missing query item reads as an empty string, so leaving either one out gives 400 just
        // like a wrong value.
        if (request.query.queryItemValue(QStringLiteral("format")) != QLatin1String("json")
            || request.query.queryItemValue(QStringLiteral("applicable")) != QLatin1String("1"))
            return HttpResponse::make(400, "format=json&applicable=1 expected", "text/plain");
        QJsonObject folders;
        // Index 0 becomes key "0001" with id 1. QJsonObject sorts its keys as text, so an unpadded
        // "10" would come before "2"; four digits keep the order up to 9999 folders.
        for (int i = 0; i < _mountPoints.size(); ++i) {
            // Numeric folder ids as keys; zero-padded so key order is list order.
            folders.insert(QStringLiteral("%1").arg(i + 1, 4, 10, QLatin1Char('0')),
                           QJsonObject{{QStringLiteral("id"), i + 1}, {QStringLiteral("mount_point"), _mountPoints.at(i)}});
        }
        return server->ocsReply(request, folders);
    });
}

} // namespace Test
} // namespace SKV
