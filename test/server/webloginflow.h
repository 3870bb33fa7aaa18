// SPDX-License-Identifier: GPL-2.0-or-later
// The server side of the legacy web login: a login form, and its POST that checks the password,
// issues an app password and sends the browser on to the client's "cv" URL. Owned by the
// TestServer.
#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QString>

namespace SKV {
namespace Test {

class TestServer;

class WebLoginFlow
{
public:
    explicit WebLoginFlow(TestServer *server);

    // The server part of the hand-over; empty: the test server's own address.
    void setHandOverServer(const QString &server) { _handOverServer = server; }
    QString lastAppPassword() const { return _lastAppPassword; }

private:
    HttpResponse form(const HttpRequest &request);
    HttpResponse login(const HttpRequest &request);

    TestServer *_server;
    QString _handOverServer;
    QString _lastAppPassword;
};

} // namespace Test
} // namespace SKV
