// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide owner of the configured accounts: restores them from the "Accounts" group
// of the configuration file (or imports one from a legacy client's file), saves them, creates,
// adds and deletes accounts, and tells the program about each change through signals.
#pragma once

#include "accountfwd.h"
#include "accountstate.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>

class QSettings;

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

    // The argument allows importing from a legacy client's file when there is no account.
    AccountsRestoreResult restore(bool alsoRestoreLegacySettings = true);
    // Settings groups a newer version wrote: to delete (first) or to ignore (second).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    QVector<AccountStatePtr> accounts() const { return _accounts; }
    // The first account whose displayName() is the name; null if none.
    AccountStatePtr account(const QString &name);
    // The account whose "user@host" (with ":port" for ports other than 80 and 443) is the id.
    AccountStatePtr accountFromUserId(const QString &id) const;
    // The id accountFromUserId() compares: "user@host", with ":port" unless the port is standard.
    static QString userIdentity(const QUrl &url, const QString &user);
    AccountState *addAccount(const AccountPtr &newAccount);

    // A new account wired for the program: TLS-error handler and lock-error messages.
    static AccountPtr createAccount();

    bool isAccountIdAvailable(const QString &id) const;
    QString generateFreeAccountId() const;

    bool forceLegacyImport() const { return _forceLegacyImport; }

    // Calls done (on a later turn of the event loop) once the keychain jobs the account has
    // started have ended; the account is kept alive until then.
    static void whenKeychainJobsEnd(const AccountPtr &account, const std::function<void()> &done);

    // The settings of the "Accounts" group; account groups are its children, named by id.
    static std::unique_ptr<QSettings> accountsSettings();

public Q_SLOTS:
    void save(bool saveCredentials = true);
    void saveAccount(SKV::Account *account);
    void saveAccountState(SKV::AccountState *accountState);
    void deleteAccount(SKV::AccountState *account);
    // Like deleteAccount, but the server keeps the app password: for an account whose set-up
    // failed before it was ever used.
    void forgetAccount(SKV::AccountState *account);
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

    // Settings positioned in the account's group.
    static void saveAccountHelper(Account *account, QSettings &settings, bool saveCredentials = true);
    AccountPtr loadAccountHelper(QSettings &settings);
    bool restoreFromLegacySettings();
    enum class LegacySearch { NotFound, Declined, Found };
    // The legacy file to import from; null unless found, accepted and usable.
    std::unique_ptr<QSettings> findLegacySettings(LegacySearch *outcome);
    void addAccountState(AccountState *accountState);
    void removeAccount(AccountState *account, bool revokeAppPassword);
    // Logs why and tells the user, who may want to revoke the password by hand.
    static void reportAppPasswordNotRevoked(Account *account, const QString &reason);

    QVector<AccountStatePtr> _accounts;
    QSet<QString> _additionalBlockedAccountIds;
    bool _forceLegacyImport = false;
};

} // namespace SKV
