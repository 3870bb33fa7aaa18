// SPDX-License-Identifier: GPL-2.0-or-later
// The control endpoint of the standalone test server: lets an end-to-end script seed files,
// add users, set the status document and capabilities, script faults and read the request
// log over loopback with JSON. Owned by the TestServer it controls.
#pragma once

#include "httprequest.h"
#include "httpresponse.h"

namespace SKV {
namespace Test {

class TestServer;

class ControlApi
{
public:
    explicit ControlApi(TestServer *server);

    HttpResponse handle(const HttpRequest &request);

private:
    HttpResponse files(const HttpRequest &request, const QString &rest);
    HttpResponse users(const QByteArray &body);
    HttpResponse faults(const HttpRequest &request);
    HttpResponse resets(const QByteArray &body);
    HttpResponse log(const HttpRequest &request);
    HttpResponse setJsonObject(const QByteArray &body, bool merge, QJsonObject *target);
    HttpResponse ocsStatus(const QByteArray &body);
    HttpResponse navigationApps(const QByteArray &body);
    HttpResponse loginFlow(const QByteArray &body);

    TestServer *_server;
};

} // namespace Test
} // namespace SKV
