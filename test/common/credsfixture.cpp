// SPDX-License-Identifier: GPL-2.0-or-later
#include "credsfixture.h"

namespace SKV {
namespace Test {

// Builds an account that carries HTTP credentials and their settings, and works out the keychain
// entry names that belong to such an account.
AccountPtr makeCredentialsAccount(const QUrl &url, const QVariantMap &credentialSettings, HttpCredentials *credentials)
{
    AccountPtr account = Account::create();
    account->setProperty("id", QStringLiteral("0"));
    account->setUrl(url);
    QMap<QString, QVariant> settings;
    // The key "user" is stored as "http_user", while the DAV user below is read from the
    // unprefixed map and falls back to alice.
    for (auto it = credentialSettings.cbegin(); it != credentialSettings.cend(); ++it)
        settings.insert(QStringLiteral("http_") + it.key(), it.value());
    account->setSettingsMap(settings);
    account->setDavUser(credentialSettings.value(QStringLiteral("user"), QStringLiteral("alice")).toString());
    account->setCredentials(credentials);
    return account;
}

QString accountEntry(const AccountPtr &account, const QString &name, bool withAccountId)
{
    return AbstractCredentials::keychainKey(account->keychainUrl().toString(), name, withAccountId ? account->id() : QString());
}

} // namespace Test
} // namespace SKV
