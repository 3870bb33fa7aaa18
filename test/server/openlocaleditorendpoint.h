// SPDX-License-Identifier: GPL-2.0-or-later
// The server side of edit-locally links: POST "/ocs/v2.php/apps/files/api/v1/openlocaleditor/<token>"
// with the item "path" (the file's path below the user's root, with a leading "/") in its query or,
// as the network layer sends a POST without body, as its form body. A token
// scripted for the user and path answers 200; anything else 404. The test owns the endpoint; it
// must not outlive its server.
#pragma once

#include <QSet>
#include <QString>

namespace SKV {
namespace Test {

class TestServer;

class OpenLocalEditorEndpoint
{
public:
    explicit OpenLocalEditorEndpoint(TestServer *server);

    void addToken(const QString &user, const QString &path, const QString &token);

private:
    static QString key(const QString &user, const QString &path, const QString &token);

    TestServer *_server;
    QSet<QString> _tokens;
};

} // namespace Test
} // namespace SKV
