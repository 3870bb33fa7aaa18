// SPDX-License-Identifier: GPL-2.0-or-later
// The server side of login flow v2: hands out a login page and a poll token, completes the
// login for the server's login-flow user when the browser visits the page, and gives the
// poller a new app password once, then forgets the flow. Owned by the TestServer.
#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QHash>
#include <QString>

namespace SKV {
namespace Test {

class TestServer;

class LoginFlowV2
{
public:
    explicit LoginFlowV2(TestServer *server);

    // The app password handed out last, and the flows still open.
    QString lastAppPassword() const { return _lastAppPassword; }
    int openFlows() const { return _flows.size(); }

private:
    struct Flow
    {
        QString pollToken;
        QString user; // empty until the browser logged in
    };

    HttpResponse start(const HttpRequest &request);
    HttpResponse poll(const HttpRequest &request);
    HttpResponse page(const HttpRequest &request);

    TestServer *_server;
    QHash<QString, Flow> _flows; // by flow id
    QString _lastAppPassword;
    int _serial = 0;
};

} // namespace Test
} // namespace SKV
