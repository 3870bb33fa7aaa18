// SPDX-License-Identifier: GPL-2.0-or-later
// The server side of remote wipe: POST "/index.php/core/wipe/check" and ".../wipe/success" with
// a form body "token=<app password>". A wipe order for a user's app password revokes the user's
// app passwords (requests with them are refused, 401) and makes the check answer {"wipe":true};
// other tokens get 404 with an "error". The test owns the endpoint; it must not outlive its server.
#pragma once

#include <QSet>
#include <QStringList>

namespace SKV {
namespace Test {

class TestServer;

class RemoteWipeEndpoint
{
public:
    explicit RemoteWipeEndpoint(TestServer *server);

    void orderWipe(const QString &user, const QString &appPassword);
    // Tokens reported as wiped, in order.
    QStringList reports() const { return _reports; }

private:
    TestServer *_server;
    QSet<QString> _orders;
    QStringList _reports;
};

} // namespace Test
} // namespace SKV
