// SPDX-License-Identifier: GPL-2.0-or-later
#include "callstateendpoint.h"

#include "testserver.h"

namespace SKV {
namespace Test {

// Answers a conversation's call state from a scripted table: the v1 and v4 routes read the same
// map, so a token set once is served under both, and each request looks it up afresh, so
// participants set later replace earlier ones.
CallStateEndpoint::CallStateEndpoint(TestServer *server)
{
    for (const char *version : {"v1", "v4"}) {
        const QString prefix = QStringLiteral("/ocs/v2.php/apps/confab/api/%1/call/").arg(QLatin1String(version));
        server->addRoute("GET", prefix, true, [this, server, prefix](const HttpRequest &request, const QString &) {
            const QString token = request.path.mid(prefix.size());
            if (!_participants.contains(token))
                return server->ocsReply(request, 404, QStringLiteral("Conversation not found"), QJsonValue());
            return server->ocsReply(request, _participants.value(token));
        });
    }
}

} // namespace Test
} // namespace SKV
