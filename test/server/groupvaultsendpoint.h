// SPDX-License-Identifier: GPL-2.0-or-later
// The server side of the group-vault app's folder list: GET "/index.php/apps/groupvaults/folders"
// with "format=json&applicable=1", answered with an OCS map of folders, each with its
// "mount_point". The test owns the endpoint; it must not outlive its server.
#pragma once

#include <QStringList>

namespace SKV {
namespace Test {

class TestServer;

class GroupVaultsEndpoint
{
public:
    // Registers the route and announces the app in the server's capabilities.
    explicit GroupVaultsEndpoint(TestServer *server);

    // The folders every user sees, in the order of the map's keys.
    void setMountPoints(const QStringList &mountPoints) { _mountPoints = mountPoints; }

private:
    QStringList _mountPoints;
};

} // namespace Test
} // namespace SKV
