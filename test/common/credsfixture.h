// SPDX-License-Identifier: GPL-2.0-or-later
// HTTP credentials for tests (the GUI's interactive kind stands aside) and accounts that hold
// them, so that a credentials test is a few lines.
#pragma once

#include "account.h"
#include "creds/httpcredentials.h"

namespace SKV {
namespace Test {

class TestHttpCredentials : public HttpCredentials
{
    Q_OBJECT
public:
    using HttpCredentials::HttpCredentials;

    void askFromUser() override { Q_EMIT asked(); }

    QString refreshToken() const { return _refreshToken; }
    void setRefreshToken(const QString &token) { _refreshToken = token; }
    bool isRenewing() const { return _isRenewingOAuthToken; }
    void setLoginsNotAccepted(int count) { _loginsNotAccepted = count; }
};

// An account for url with id "0", the DAV user set (no user look-up), the given credential
// settings (keys without the "http_" prefix) and credentials.
AccountPtr makeCredentialsAccount(const QUrl &url, const QVariantMap &credentialSettings, HttpCredentials *credentials);

// The account's keychain entry name for a login name (or a name with an entry suffix).
QString accountEntry(const AccountPtr &account, const QString &name, bool withAccountId = true);

} // namespace Test
} // namespace SKV
