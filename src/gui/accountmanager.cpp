// SPDX-License-Identifier: GPL-2.0-or-later
#include "accountmanager.h"

#include "account.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "cookiejar.h"
#include "creds/abstractcredentials.h"
#include "creds/apppasswordrevocation.h"
#include "creds/credentialsfactory.h"
#include "proxyauthhandler.h"
#include "creds/keychainchunk.h"
#include "keychainjob.h"
#include "sslerrordialog.h"
#include "systray.h"
#include "theme.h"
#include "userprompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QStandardPaths>

namespace SKV {

// Keeps the list of accounts in memory and in step with the "Accounts" section of the
// configuration. Restoring reads each account's subgroup into an Account, wraps it in an
// AccountState, starts its sign-in and announces it by signal; saving writes the same keys back.
// Version numbers on the section and on each account keep entries of a newer format from being
// loaded or overwritten, and the ids of such accounts stay reserved. If the section is empty and
// has no version, an account can be imported from a legacy client's file. Removal goes the other
// way: list, cookies and configuration first, then the secrets, which may have to wait for the
// server.
Q_LOGGING_CATEGORY(lcAccountManager, "corvane.gui.account.manager", QtInfoMsg)

namespace {
const QString accountsGroupC = QStringLiteral("Accounts");
const QString versionKeyC = QStringLiteral("version");
const QString urlKeyC = QStringLiteral("url");
// Where the keychain entries were named; absent in older files, whose entries follow "url".
const QString keychainUrlKeyC = QStringLiteral("keychainUrl");
const QString authTypeKeyC = QStringLiteral("authType");
const QString davUserKeyC = QStringLiteral("dav_user");
const QString displayNameKeyC = QStringLiteral("displayName");
const QString serverVersionKeyC = QStringLiteral("serverVersion");
const QString skipE2eeKeyC = QStringLiteral("skipE2eeMetadataChecksumValidation");
const QString userKeyC = QStringLiteral("user");
const QString httpUserKeyC = QStringLiteral("http_user");
const QString httpOAuthKeyC = QStringLiteral("http_oauth");
const QString generalGroupC = QStringLiteral("General");
const QString caCertsKeyC = QStringLiteral("CaCertificates");
const QString legacyFileNameC = QStringLiteral("skarvel.cfg");
const QString legacyFolderC = QStringLiteral("/Skarvel/");
const QString legacyImportTitleC = QStringLiteral("Legacy import");
// Highest version of the whole section that can be read; restore() skips, and the save functions
// leave alone, a section with a larger number. The next constant does the same for a single
// account entry.
constexpr int maxAccountsVersion = 2;
constexpr int maxAccountVersion = 1;
// An account entry without a version key counts as version 1 and is therefore loaded.
constexpr int defaultAccountVersion = 1;

// Removes one slash at most, so "a//" becomes "a/". It lets addresses and paths be compared or
// split whether or not they were written with a final slash.
QString withoutTrailingSlash(QString url)
{
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// The slash has to go first: QFileInfo takes "/a/b/" as an empty file name inside "/a/b", while
// "/a/b" gives the wanted "/a".
QString parentFolder(const QString &path)
{
    return QFileInfo(withoutTrailingSlash(path)).path();
}

} // namespace

// Collects the running keychain jobs below the account and its credentials, counts their
// destruction down and then releases the account and calls done. Jobs started after this call are
// not waited for. With a done callback and no jobs, done still runs later from the event loop,
// never inside this call.
void AccountManager::whenKeychainJobsEnd(const AccountPtr &account, const std::function<void()> &done)
{
    QList<QObject *> jobs;
    QList<QObject *> owners{account.data()};
    if (auto credentials = account->credentials())
        owners.append(credentials);
    // findChildren searches the whole subtree, so a job may turn up under both owners. It is then
    // counted twice but also connected twice, and the countdown still reaches zero.
    for (QObject *owner : qAsConst(owners)) {
        for (auto *job : owner->findChildren<KeychainJob *>())
            jobs.append(job);
        for (auto *job : owner->findChildren<KeychainChunk::Job *>())
            jobs.append(job);
    }
    // Nothing to wait for and nobody to tell: a queued call holding the account could otherwise be
    // its last holder when the application goes, and drop it inside the event queue's teardown.
    if (jobs.isEmpty() && !done)
        return;
    // The account stays alive meanwhile, so that the deletion of its entries is carried out
    // although nobody else holds it any more.
    auto keeper = std::make_shared<AccountPtr>(account);
    // The copies of this lambda share one keeper, so the reset drops the account at this point,
    // even if some copies live on in connections. The account is released before done runs.
    const auto finish = [keeper, done] {
        keeper->reset();
        if (done)
            done();
    };
    if (jobs.isEmpty()) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), finish, Qt::QueuedConnection);
        return;
    }
    // The counter is shared by the connections made below; with three jobs it goes 3, 2, 1, 0, and
    // only the last destruction queues the finish.
    auto pending = std::make_shared<int>(jobs.size());
    for (QObject *job : qAsConst(jobs)) {
        QObject::connect(job, &QObject::destroyed, [pending, finish] {
            // Not from inside the destruction: the job may be a child of these very credentials,
            // and letting the account go now would delete it a second time.
            if (--*pending == 0)
                QMetaObject::invokeMethod(QCoreApplication::instance(), finish, Qt::QueuedConnection);
        });
    }
}

AccountManager *AccountManager::instance()
{
    static AccountManager manager;
    return &manager;
}

// Each call opens a new QSettings object, so the beginGroup and endGroup calls of one function
// cannot disturb the group another one is in.
std::unique_ptr<QSettings> AccountManager::accountsSettings()
{
    return ConfigFile::settingsWithGroup(accountsGroupC);
}

// Restoring

AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    _additionalBlockedAccountIds.clear();
    QStringList skipSettingsKeys;
    // The same list is passed twice because both kinds of key, a section that is too new and a
    // single account that is too new, are skipped here.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    auto settings = accountsSettings();
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName() << settings->status();
        return AccountsRestoreFailure;
    }

    // The section's own name is in the list only if its version is above the maximum; then no
    // account is looked at.
    if (skipSettingsKeys.contains(settings->group())) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        return AccountsRestoreSuccessWithSkipped;
    }

    const QStringList ids = settings->childGroups();
    // save() writes the version key even with no accounts. Its presence therefore marks a
    // configuration already in use, and a user who removed the last account is not taken for a
    // newcomer and offered the import again.
    if (ids.isEmpty() && !settings->contains(versionKeyC) && alsoRestoreLegacySettings) {
        restoreFromLegacySettings();
        return AccountsRestoreSuccessFromLegacyVersion;
    }

    auto result = AccountsRestoreSuccess;
    for (const QString &accountId : ids) {
        settings->beginGroup(accountId);
        if (skipSettingsKeys.contains(settings->group())) {
            qCInfo(lcAccountManager) << "Account" << accountId << "is too new, ignoring";
            // The id stays reserved, since a new account given the same number would be saved over
            // the entry that is too new to read.
            _additionalBlockedAccountIds.insert(accountId);
            result = AccountsRestoreSuccessWithSkipped;
        } else if (const AccountPtr account = loadAccountHelper(*settings)) {
            // The group name becomes the id again, so that later saves go to the same group.
            account->setProperty("id", accountId);
            if (auto *accountState = AccountState::loadFromSettings(account, *settings)) {
                // The cookies have to be in the jar before addAccountState(), which starts the
                // sign-in.
                auto jar = account->networkAccessManager()
                    ? qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar()) : nullptr;
                if (jar)
                    jar->restore(account->cookieJarPath());
                else
                    qCWarning(lcAccountManager) << "No cookie jar to restore the cookies of account" << accountId << "into";
                addAccountState(accountState);
            }
        }
        settings->endGroup();
    }
    return result;
}

// Sorts keys by what is too new. A section of version 3 puts the section itself into deleteKeys
// and ends the search; otherwise each account of version 2 or higher goes into ignoreKeys. The
// keys are full group paths, ready to be compared with QSettings::group(). A missing section
// version reads as 0 and passes.
void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = accountsSettings();
    if (settings->value(versionKeyC, 0).toInt() > maxAccountsVersion) {
        deleteKeys->append(settings->group());
        return;
    }
    const QStringList ids = settings->childGroups();
    for (const QString &id : ids) {
        settings->beginGroup(id);
        if (settings->value(versionKeyC, defaultAccountVersion).toInt() > maxAccountVersion)
            ignoreKeys->append(settings->group());
        settings->endGroup();
    }
}

// Expects settings to stand in the account's own group and leaves it there. Returns null if there
// is no "url" key. It can also write: an old password login is renamed in the settings while it is
// being read.
AccountPtr AccountManager::loadAccountHelper(QSettings &settings)
{
    const QVariant urlConfig = settings.value(urlKeyC);
    if (!urlConfig.isValid()) {
        qCWarning(lcAccountManager) << "No URL for account " << settings.group();
        return AccountPtr();
    }

    AccountPtr account = createAccount();

    QString authType = settings.value(authTypeKeyC).toString();
    // The first kind with a "_user" key wins. This has to come before the conversion below, so
    // that a "dummy" entry found to be "http" is converted as well. If no such key exists, the
    // type stays "dummy".
    if (authType == QLatin1String("dummy")) {
        // Older versions wrote "dummy" for every kind; the stored keys tell the real one.
        for (const QString &kind : {QStringLiteral("http"), QStringLiteral("shibboleth"), QStringLiteral("webflow")}) {
            if (settings.contains(kind + QStringLiteral("_user"))) {
                authType = kind;
                break;
            }
        }
    }

    account->setUrl(urlConfig.toUrl());
    account->setKeychainUrl(settings.value(keychainUrlKeyC, urlConfig).toUrl());

    // Password logins become browser logins; their keys move along. An OAuth2 login stays
    // one: its keychain entry holds a refresh token, which is no app password.
    if (authType == QLatin1String("http") && !settings.value(httpOAuthKeyC).toBool()) {
        authType = QStringLiteral("webflow");
        settings.setValue(authTypeKeyC, authType);
        // The list of keys is a copy, so the loop can add and remove keys without upsetting it.
        const QStringList keys = settings.childKeys();
        for (const QString &key : keys) {
            if (!key.startsWith(QLatin1String("http_")))
                continue;
            // mid(5) cuts off "http_", so "http_user" becomes "webflow_user" with the same value.
            settings.setValue(QStringLiteral("webflow_") + key.mid(5), settings.value(key));
            settings.remove(key);
        }
    }

    qCInfo(lcAccountManager) << "Account for" << account->url() << "using auth type" << authType;

    account->setServerVersion(settings.value(serverVersionKeyC).toString());
    account->setSkipE2eeMetadataChecksumValidation(settings.value(skipE2eeKeyC, false).toBool());
    account->setDavUser(settings.value(davUserKeyC, QString()).toString());
    account->setDavDisplayName(settings.value(displayNameKeyC, QString()).toString());

    QMap<QString, QVariant> credentialSettings;
    // An absent key stays absent: saving would otherwise write it back as an invalid value.
    if (settings.contains(userKeyC))
        credentialSettings.insert(userKeyC, settings.value(userKeyC));
    // Built after the conversion, so a converted account picks up its new "webflow_" keys. Keys
    // that belong to another login type do not enter the map.
    const QString authTypePrefix = authType + QLatin1Char('_');
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys) {
        if (key.startsWith(authTypePrefix))
            credentialSettings.insert(key, settings.value(key));
    }
    account->setSettingsMap(credentialSettings);

    account->setCredentials(CredentialsFactory::create(authType));

    // The certificates lie one group deeper. The endGroup() below has to match, because callers go
    // on to close the account's own group.
    settings.beginGroup(generalGroupC);
    // A missing key gives empty data and so an empty list; one PEM text may hold several
    // certificates.
    const QList<QSslCertificate> certs = QSslCertificate::fromData(settings.value(caCertsKeyC).toByteArray());
    qCInfo(lcAccountManager) << "Restored: " << certs.count() << " unknown certs.";
    account->setApprovedCerts(certs);
    settings.endGroup();

    return account;
}

// Saving

void AccountManager::save(bool saveCredentials)
{
    auto settings = accountsSettings();
    // Checked before the first write, because even setting the version would mark a newer section
    // as an older one.
    if (settings->value(versionKeyC, 0).toInt() > maxAccountsVersion) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, not saving";
        return;
    }
    settings->setValue(versionKeyC, maxAccountsVersion);
    for (const AccountStatePtr &state : qAsConst(_accounts)) {
        settings->beginGroup(state->account()->id());
        saveAccountHelper(state->account().data(), *settings, saveCredentials);
        settings->endGroup();
    }
    settings->sync();
    qCInfo(lcAccountManager) << "Saved all account settings, status:" << settings->status();
}

// Saves one account when it emits wantsAccountSaved, without asking the credentials to persist
// themselves. It obeys the same version limit as save().
void AccountManager::saveAccount(Account *account)
{
    qCDebug(lcAccountManager) << "Saving account" << account->url().toString();
    auto settings = accountsSettings();
    if (settings->value(versionKeyC, 0).toInt() > maxAccountsVersion) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, not saving";
        return;
    }
    settings->beginGroup(account->id());
    saveAccountHelper(account, *settings, false);
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account settings, status:" << settings->status();
}

void AccountManager::saveAccountState(AccountState *accountState)
{
    qCDebug(lcAccountManager) << "Saving account state" << accountState->account()->url().toString();
    auto settings = accountsSettings();
    settings->beginGroup(accountState->account()->id());
    settings->endGroup();
    settings->sync();
}

// Writes into the group the caller has opened. The keys mirror those read by loadAccountHelper(),
// so a change to one of the two needs the same change in the other.
void AccountManager::saveAccountHelper(Account *account, QSettings &settings, bool saveCredentials)
{
    settings.setValue(versionKeyC, maxAccountVersion);
    settings.setValue(urlKeyC, account->url().toString());
    settings.setValue(keychainUrlKeyC, account->keychainUrl().toString());
    settings.setValue(davUserKeyC, account->davUser());
    settings.setValue(displayNameKeyC, account->davDisplayName());
    settings.setValue(serverVersionKeyC, account->serverVersion());
    // The key is stored only when true; a missing key reads as false on loading.
    if (account->shouldSkipE2eeMetadataChecksumValidation())
        settings.setValue(skipE2eeKeyC, true);
    else
        settings.remove(skipE2eeKeyC);

    if (AbstractCredentials *credentials = account->credentials()) {
        // The settings map is read only after this call, so any change persist() makes to it is
        // saved too.
        if (saveCredentials)
            credentials->persist();
        const auto credentialSettings = account->settingsMap();
        // A key without a value is not written: it would read back as "@Invalid()".
        for (auto it = credentialSettings.cbegin(); it != credentialSettings.cend(); ++it) {
            if (it.value().isValid())
                settings.setValue(it.key(), it.value());
        }
        settings.setValue(authTypeKeyC, credentials->authType());
        // The user name of an "http" login is also stored under the plain "user" key, which
        // loadAccountHelper() reads whatever the login type.
        const QVariant httpUser = credentialSettings.value(httpUserKeyC);
        if (httpUser.isValid())
            settings.setValue(userKeyC, httpUser);
    }

    settings.beginGroup(generalGroupC);
    const QList<QSslCertificate> certs = account->approvedCerts();
    qCInfo(lcAccountManager) << "Saving " << certs.count() << " unknown certs.";
    if (!certs.isEmpty()) {
        // The certificates are joined into one PEM text, the form in which loadAccountHelper()
        // splits them again.
        QByteArray pem;
        for (const QSslCertificate &cert : certs)
            pem += cert.toPem() + '\n';
        settings.setValue(caCertsKeyC, pem);
    }
    settings.endGroup();

    QNetworkAccessManager *am = account->networkAccessManager();
    // The jar is null if there is no access manager or its jar is of another class; the cookies
    // are then not saved.
    if (auto jar = am ? qobject_cast<CookieJar *>(am->cookieJar()) : nullptr) {
        qCInfo(lcAccountManager) << "Saving cookies." << account->cookieJarPath();
        if (!jar->save(account->cookieJarPath()))
            qCWarning(lcAccountManager) << "Failed to save cookies to" << account->cookieJarPath();
    }
}

// Importing from a legacy client

std::unique_ptr<QSettings> AccountManager::findLegacySettings(LegacySearch *outcome)
{
    *outcome = LegacySearch::NotFound;
    const QString ownFolder = withoutTrailingSlash(QDir::fromNativeSeparators(ConfigFile().configPath()));
    const QString genericData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Order matters, as the first readable file decides and later ones are not tried. In the first
    // entry "/data" is added only to be cut off again by parentFolder(), which leaves the generic
    // data folder itself.
    const QStringList candidates{
        parentFolder(genericData + QStringLiteral("/data")) + legacyFolderC + legacyFileNameC,
        parentFolder(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)) + legacyFolderC + legacyFileNameC,
        ownFolder + QLatin1Char('/') + legacyFileNameC,
        parentFolder(ownFolder) + legacyFolderC + legacyFileNameC,
    };

    for (const QString &path : candidates) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable()) {
            qCInfo(lcAccountManager) << "Migrate: could not read old config " << path;
            continue;
        }
        qCInfo(lcAccountManager) << "Migrate: checking old config " << path;

        if (!_forceLegacyImport) {
            const bool accepted = UserPrompt::instance()->question(QStringLiteral("legacy-import-question"), legacyImportTitleC,
                tr("An existing configuration from a legacy desktop client was detected.\n"
                   "Should an account import be attempted?"),
                false);
            if (!accepted) {
                *outcome = LegacySearch::Declined;
                return nullptr;
            }
        }
        *outcome = LegacySearch::Found;

        auto legacy = std::make_unique<QSettings>(path, QSettings::IniFormat);
        if (legacy->status() != QSettings::NoError) {
            qCInfo(lcAccountManager) << "Error reading legacy configuration file" << legacy->status();
            return nullptr;
        }

        const QString overrideUrl = withoutTrailingSlash(Theme::instance()->overrideServerUrl());
        qCInfo(lcAccountManager) << "Migrate: overrideUrl" << overrideUrl;
        // Without a preset server address any file fits. Otherwise at least one of its accounts
        // must have that address, compared without a final slash on either side.
        bool matches = overrideUrl.isEmpty();
        if (!matches) {
            legacy->beginGroup(accountsGroupC);
            const QStringList ids = legacy->childGroups();
            for (const QString &id : ids) {
                if (withoutTrailingSlash(legacy->value(id + QLatin1Char('/') + urlKeyC).toString()) == overrideUrl) {
                    matches = true;
                    break;
                }
            }
            // Back to the top level, where restoreFromLegacySettings() looks for keys and opens
            // the accounts group itself.
            legacy->endGroup();
        }
        // Recorded even if the file does not match the preset server and null is returned.
        ConfigFile::setDiscoveredLegacyConfigPath(info.canonicalPath());
        if (!matches)
            return nullptr;
        qCInfo(lcAccountManager) << "Copy settings" << legacy->allKeys().join(QStringLiteral(", "));
        return legacy;
    }
    return nullptr;
}

// Tries the settings group named after the application first and searches for a legacy file only
// if that group has no keys. A declined or fruitless search ends quietly; a file that was found
// but yields no account leads to the failure message.
bool AccountManager::restoreFromLegacySettings()
{
    qCInfo(lcAccountManager) << "Migrate: restoreFromLegacySettings, checking settings group" << Theme::instance()->appName();

    std::unique_ptr<QSettings> source = ConfigFile::settingsWithGroup(Theme::instance()->appName());
    if (source->childKeys().isEmpty()) {
        LegacySearch outcome;
        source = findLegacySettings(&outcome);
        if (outcome == LegacySearch::Declined)
            return false;
        if (outcome == LegacySearch::NotFound) {
            // Nothing to import is no failure worth a message box.
            qCInfo(lcAccountManager) << "Migrate: no legacy configuration to import";
            return false;
        }
    }

    if (source && !source->childKeys().isEmpty()) {
        source->beginGroup(accountsGroupC);
        const QStringList ids = source->childGroups();
        // The first entry that loads is imported and ends the loop; entries without an address are
        // passed over.
        for (const QString &id : ids) {
            source->beginGroup(id);
            const AccountPtr account = loadAccountHelper(*source);
            source->endGroup();
            if (!account)
                continue;
            addAccount(account);
            UserPrompt::instance()->information(QStringLiteral("legacy-import-done"), legacyImportTitleC,
                tr("Successfully imported account from legacy client: %1").arg(account->prettyName()));
            return true;
        }
    }

    UserPrompt::instance()->information(QStringLiteral("legacy-import-failed"), legacyImportTitleC,
        tr("Could not import accounts from legacy client configuration."));
    return false;
}

// The account list

AccountStatePtr AccountManager::account(const QString &name)
{
    for (const AccountStatePtr &state : qAsConst(_accounts)) {
        if (state->account()->displayName() == name)
            return state;
    }
    return AccountStatePtr();
}

// Expects an id in the form built by userIdentity(), so both sides follow the same rule about
// ports.
AccountStatePtr AccountManager::accountFromUserId(const QString &id) const
{
    for (const AccountStatePtr &state : _accounts) {
        const AccountPtr account = state->account();
        if (userIdentity(account->url(), account->davUser()) == id)
            return state;
    }
    return AccountStatePtr();
}

// User "anna" on host "h" with port 8443 gives "anna@h:8443"; port 443 or no port, which QUrl
// reports as -1, gives "anna@h". Ports 80 and 443 are dropped whatever the scheme.
QString AccountManager::userIdentity(const QUrl &url, const QString &user)
{
    QString identity = QStringLiteral("%1@%2").arg(user, url.host(QUrl::FullyDecoded));
    // The identity carries every port but the standard ones, whatever the caller gave.
    const int port = url.port();
    if (port > 0 && port != 80 && port != 443)
        identity += QStringLiteral(":%1").arg(port);
    return identity;
}

bool AccountManager::isAccountIdAvailable(const QString &id) const
{
    if (_additionalBlockedAccountIds.contains(id))
        return false;
    for (const AccountStatePtr &state : _accounts) {
        if (state->account()->id() == id)
            return false;
    }
    return true;
}

// Takes the smallest free number: with 0 and 2 in use the result is "1". Numbers of removed
// accounts are therefore used again, while those reserved by restore() are not.
QString AccountManager::generateFreeAccountId() const
{
    for (int i = 0;; ++i) {
        const QString id = QString::number(i);
        if (isAccountIdAvailable(id))
            return id;
    }
}

// For accounts that are new to the list. An id already set is kept if it is free. It must be final
// before addAccountState() connects the save signal, because the id names the group that is
// written.
AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    const QString id = newAccount->id();
    if (id.isEmpty() || !isAccountIdAvailable(id))
        newAccount->setProperty("id", generateFreeAccountId());
    // From now on its secrets are named after this address, wherever the server moves.
    newAccount->setKeychainUrl(newAccount->keychainUrl());

    auto *state = new AccountState(newAccount);
    addAccountState(state);
    return state;
}

void AccountManager::addAccountState(AccountState *accountState)
{
    connect(accountState->account().data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    AccountStatePtr ptr(accountState);
    // Added before the sign-in and the signal, so that whoever reacts to them already finds the
    // account in the list.
    _accounts.append(ptr);
    accountState->trySignIn();
    Q_EMIT accountAdded(accountState);
}

void AccountManager::deleteAccount(AccountState *account)
{
    removeAccount(account, true);
}

void AccountManager::forgetAccount(AccountState *account)
{
    removeAccount(account, false);
}

// An account that is not in the list is ignored, so a second call for the same one does nothing.
void AccountManager::removeAccount(AccountState *account, bool revokeAppPassword)
{
    const auto it = std::find(_accounts.begin(), _accounts.end(), account);
    if (it == _accounts.end())
        return;
    // The list may hold the last reference, and the state is still needed down to the signals at
    // the end.
    const AccountStatePtr keep(account);
    _accounts.erase(it);
    // A removed account asks nobody for anything, whatever its last requests meet.
    account->setState(AccountState::SignedOut);
    // Nor does it keep a connection of its own to the server.
    account->account()->stopPushNotifications();

    const AccountPtr acc = account->account();
    // Forgetting the secrets below changes credential settings; a removed account must not be
    // written back into the configuration by that.
    disconnect(acc.data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    QFile::remove(acc->cookieJarPath());

    auto settings = accountsSettings();
    // Removes the account's whole group. This comes before the request to the server, so the
    // account does not return at the next start if the program ends before the answer.
    settings->remove(acc->id());
    settings->sync();

    if (acc->e2e())
        acc->e2e()->forgetSensitiveData(acc);

    // The server revokes the app password with the credentials still intact; the secrets are
    // forgotten once it has answered (or the request has timed out).
    if (!revokeAppPassword) {
        AppPasswordRevocation::forget(acc);
    } else {
        const auto started = AppPasswordRevocation::revokeThenForget(
            acc, [acc = acc.data()](const QString &reason) { reportAppPasswordNotRevoked(acc, reason); });
        // After "Log out" the logout took care of the password.
        if (started == AppPasswordRevocation::NotAtHand && !account->wasLoggedOutByUser())
            reportAppPasswordNotRevoked(acc.data(), tr("the account was signed out, so the program did not have the app password at hand"));
    }

    // Sent once the account has left the list and the configuration; the revocation may still be
    // running at this time.
    Q_EMIT accountSyncConnectionRemoved(account);
    Q_EMIT accountRemoved(account);
}

// The failure is logged in every case, but the user is not told after a remote wipe.
void AccountManager::reportAppPasswordNotRevoked(Account *account, const QString &reason)
{
    qCWarning(lcAccountManager).noquote() << "The app password of" << account->displayName()
                                          << "could not be revoked on the server:" << reason;
    // A wiped account's password is the server's business: it ordered the wipe.
    if (account->isRemoteWipeRequested_HACK())
        return;
    Q_EMIT Systray::instance()->showErrorMessageDialog(
        tr("The account %1 was removed, but its app password could not be revoked on the server: %2. "
           "It may still give access to your files; revoke it in the security settings of the server's web interface.")
            .arg(account->prettyName(), reason));
}

AccountPtr AccountManager::createAccount()
{
    AccountPtr account = Account::create();
    account->setSslErrorHandler(new SslDialogErrorHandler);
    connect(account.data(), &Account::lockFileError, Systray::instance(), &Systray::showErrorMessageDialog);
    // Directly: the proxy's question is answered before the signal returns.
    connect(account.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
            &ProxyAuthHandler::handleProxyAuthenticationRequired, Qt::DirectConnection);
    return account;
}

// Announces the end of each account but leaves configuration, cookies and secrets alone, so the
// accounts are there at the next start.
void AccountManager::shutdown()
{
    // The member is emptied first, so slots that ask for accounts find none, while the local copy
    // keeps the states alive until the loop is done.
    const auto accounts = std::exchange(_accounts, {});
    for (const AccountStatePtr &state : accounts) {
        Q_EMIT accountRemoved(state.data());
        Q_EMIT removeAccountFolders(state.data());
    }
}

// When set, findLegacySettings() imports without asking the user. The signal is sent only on a
// real change.
void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    if (_forceLegacyImport == forceLegacyImport)
        return;
    _forceLegacyImport = forceLegacyImport;
    Q_EMIT forceLegacyImportChanged();
}

} // namespace SKV
