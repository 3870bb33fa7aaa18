// SPDX-License-Identifier: GPL-2.0-or-later
// The server side of opening a file in the online editor: POST
// "ocs/v2.php/apps/files/api/v1/directEditing/open" with "path" and "editorId" (query or form)
// answers the editor's URL for that file. The test owns the endpoint; it must not outlive
// its server.
#pragma once

#include "httprequest.h"
#include "httpresponse.h"

#include <QPair>
#include <QVector>

namespace SKV {
namespace Test {

class TestServer;

class DirectEditingEndpoint
{
public:
    explicit DirectEditingEndpoint(TestServer *server);

    // Each request's "path" and "editorId", in order.
    const QVector<QPair<QString, QString>> &opened() const { return _opened; }
    // Off: the answer's data carries no "url".
    void setAnswersUrl(bool answers) { _answersUrl = answers; }
    // The URL answered for the n-th request (from 1).
    QString urlFor(int n) const;

private:
    HttpResponse serve(const HttpRequest &request);

    TestServer *_server;
    QVector<QPair<QString, QString>> _opened;
    bool _answersUrl = true;
};

} // namespace Test
} // namespace SKV
