// SPDX-License-Identifier: GPL-2.0-or-later
// The chat server's call state: GET "/ocs/v2.php/apps/confab/api/v1/call/<token>" (servers
// before 22) and ".../api/v4/call/<token>" answer the call's participants as scripted. The test
// owns the endpoint; it must not outlive its server.
#pragma once

#include <QHash>
#include <QJsonValue>
#include <QString>

namespace SKV {
namespace Test {

class TestServer;

class CallStateEndpoint
{
public:
    // Registers both routes; an unscripted token answers OCS 404.
    explicit CallStateEndpoint(TestServer *server);

    // The "data" of the token's answer: normally an array of participant objects.
    void setParticipants(const QString &token, const QJsonValue &participants) { _participants.insert(token, participants); }

private:
    QHash<QString, QJsonValue> _participants;
};

} // namespace Test
} // namespace SKV
