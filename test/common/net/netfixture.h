// SPDX-License-Identifier: GPL-2.0-or-later
// Accounts pointed at the in-process test server, so that a network test is a few lines.
#pragma once

#include "account.h"
#include "syncfileitem.h"
#include "testserver.h"

namespace SKV {
namespace Test {

// An account for an existing user of the server, with TestCredentials and the DAV user set.
AccountPtr makeAccount(const TestServer &server, const QString &user, const QString &password);

// Starts a server on 127.0.0.1, port 0, with the user alice (password "secret").
bool startServer(TestServer &server);

// A new file to download as the discovery would hand it over: the server's size, tag and time
// from its node, none without one (a file the server lacks).
SyncFileItemPtr downloadItem(const QString &path, const FileTree::Node *node);

} // namespace Test
} // namespace SKV
