// SPDX-License-Identifier: GPL-2.0-or-later
#include "netfixture.h"

#include "testcredentials.h"

namespace SKV {
namespace Test {

// Builds the server, account and download item a network test starts from. makeAccount() takes the
// server's address at the time of the call and adds no user, so startServer() comes first.
AccountPtr makeAccount(const TestServer &server, const QString &user, const QString &password)
{
    AccountPtr account = Account::create();
    account->setUrl(server.url());
    account->setCredentials(new TestCredentials(user, password));
    account->setDavUser(user);
    return account;
}

bool startServer(TestServer &server)
{
    server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    return server.start();
}

SyncFileItemPtr downloadItem(const QString &path, const FileTree::Node *node)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_type = FsWalkEnums::ItemTypeFile;
    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    // The item takes the node's state as of now; a later change on the server leaves it with the
    // old size and time.
    if (node) {
        item->_size = node->content.size();
        item->_etag = node->etag;
        item->_modtime = node->mtime;
    }
    return item;
}

} // namespace Test
} // namespace SKV
