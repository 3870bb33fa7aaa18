// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide owner of the configured accounts: restores them at start-up, saves them on
// quit and tells the program about accounts that come and go.
// For now it restores no account: reading and writing account settings are not built yet.
#pragma once

#include "accountfwd.h"
#include "accountstate.h"

#include <QObject>
#include <QStringList>
#include <QVector>

namespace SKV {

class AccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool forceLegacyImport READ forceLegacyImport WRITE setForceLegacyImport NOTIFY
                   forceLegacyImportChanged)
public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure = 0,
        AccountsRestoreSuccess,
        AccountsRestoreSuccessFromLegacyVersion,
        AccountsRestoreSuccessWithSkipped,
    };
    Q_ENUM(AccountsRestoreResult)

    static AccountManager *instance();

    AccountsRestoreResult restore(bool alsoRestoreLegacySettings = true);
    // Settings groups a newer version wrote: to delete (first) or to ignore (second).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    QVector<AccountStatePtr> accounts() const { return _accounts; }
    AccountState *addAccount(const AccountPtr &newAccount);

    bool forceLegacyImport() const { return _forceLegacyImport; }

public Q_SLOTS:
    void save(bool saveCredentials = true);
    void shutdown();
    void setForceLegacyImport(bool forceLegacyImport);

Q_SIGNALS:
    void accountAdded(SKV::AccountState *account);
    void accountRemoved(SKV::AccountState *account);
    void accountSyncConnectionRemoved(SKV::AccountState *account);
    void removeAccountFolders(SKV::AccountState *account);
    void forceLegacyImportChanged();

private:
    AccountManager() = default;

    QVector<AccountStatePtr> _accounts;
    bool _forceLegacyImport = false;
};

} // namespace SKV
