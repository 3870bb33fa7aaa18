// SPDX-License-Identifier: GPL-2.0-or-later
// Set-up shared by the WebDAV and OCS job tests: the test server with the user alice, an
// account for her, and seeded files. For tests that link vantora_testnet.
#pragma once

#include "netfixture.h"

namespace SKV {
namespace Test {

inline bool startServerWithAccount(TestServer &server, AccountPtr *account)
{
    if (!startServer(server))
        return false;
    *account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
    return true;
}

inline void seedFile(TestServer &server, const QString &path, const QByteArray &content)
{
    FileTree::Error error = FileTree::Error::None;
    server.tree(QStringLiteral("alice"))->writeFile(path, content, 0, &error);
}

} // namespace Test
} // namespace SKV
