// SPDX-License-Identifier: GPL-2.0-or-later
#include "netfixture.h"

#include "testcredentials.h"

namespace SKV {
namespace Test {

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

} // namespace Test
} // namespace SKV
