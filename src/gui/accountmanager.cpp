// SPDX-License-Identifier: GPL-2.0-or-later
#include "accountmanager.h"
#include "configfile.h"

#include <QLoggingCategory>
#include <QSettings>

namespace SKV {

Q_LOGGING_CATEGORY(lcAccountManager, "corvane.gui.account.manager", QtInfoMsg)

namespace {
const QString accountsGroupC = QStringLiteral("Accounts");
const QString versionKeyC = QStringLiteral("version");
constexpr int maxAccountsVersion = 2;
constexpr int maxAccountVersion = 1;
} // namespace

AccountManager *AccountManager::instance()
{
    static AccountManager manager;
    return &manager;
}

AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    qCInfo(lcAccountManager) << "Restoring accounts is not built yet; no account restored"
                             << "(legacy import allowed:" << alsoRestoreLegacySettings << ")";
    return AccountsRestoreSuccess;
}

void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(accountsGroupC);
    if (settings->value(versionKeyC, 0).toInt() > maxAccountsVersion) {
        deleteKeys->append(accountsGroupC);
        return;
    }
    const QStringList ids = settings->childGroups();
    for (const QString &id : ids) {
        settings->beginGroup(id);
        if (settings->value(versionKeyC, 1).toInt() > maxAccountVersion)
            ignoreKeys->append(accountsGroupC + QLatin1Char('/') + id);
        settings->endGroup();
    }
}

AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    auto *state = new AccountState(newAccount);
    _accounts.append(AccountStatePtr(state));
    Q_EMIT accountAdded(state);
    return state;
}

void AccountManager::save(bool saveCredentials)
{
    qCInfo(lcAccountManager) << "Saving accounts is not built yet (credentials:" << saveCredentials << ")";
}

void AccountManager::shutdown()
{
    const auto accounts = std::exchange(_accounts, {});
    for (const AccountStatePtr &state : accounts) {
        Q_EMIT accountRemoved(state.data());
        Q_EMIT removeAccountFolders(state.data());
    }
}

void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    if (_forceLegacyImport == forceLegacyImport)
        return;
    _forceLegacyImport = forceLegacyImport;
    Q_EMIT forceLegacyImportChanged();
}

} // namespace SKV
