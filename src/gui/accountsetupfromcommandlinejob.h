// SPDX-License-Identifier: GPL-2.0-or-later
// Sets up one account (and optionally its first sync folder) from command-line values without
// the wizard, then ends the program with status 0 or 1. It owns itself: every path ends in
// printAccountSetupFromCommandLineStatusAndExit, which releases it.
#pragma once

#include "accountfwd.h"
#include "configurationsnapshot.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

class QNetworkReply;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSetupCommandLineJob)

class AccountState;
class KeychainEntryBackup;

class AccountSetupFromCommandLineJob : public QObject
{
    Q_OBJECT
public:
    // Redirects of the authenticated check that are followed before it fails.
    static constexpr int maxRedirects = 3;
    // How long an https address that the user gave without a scheme may stay silent: a plain
    // HTTP server never answers a TLS greeting.
    static constexpr std::chrono::seconds impliedTlsAnswerTimeout{30};
    // How long a failed set-up waits for the keychain to remove what it stored.
    static constexpr std::chrono::seconds keychainCleanupLimit{10};
    static qint64 impliedTlsAnswerSeconds();

    AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl, QString localDirPath,
                                   bool isVfsEnabled, QString remoteDirPath, QObject *parent = nullptr);

    // The URL was given without a scheme and https was assumed.
    void setServerUrlSchemeImplied(bool implied) { _serverUrlSchemeImplied = implied; }
    // The configuration as the program's start found it: a refused set-up writes it back.
    void setConfigurationAsFound(const ConfigurationSnapshot &snapshot) { _configurationAsFound = snapshot; }

    // Why a request of the set-up failed, in words for whoever ran the command.
    static QString describeNetworkFailure(QNetworkReply *reply, const QUrl &serverUrl, bool schemeImplied,
                                          bool timedOut, const QStringList &sslErrors);

public Q_SLOTS:
    void handleAccountSetupFromCommandLine();

private Q_SLOTS:
    void checkLastModifiedWithPropfind();
    void accountSetupFromCommandLinePropfindHandleSuccess();
    void accountSetupFromCommandLinePropfindHandleFailure(QNetworkReply *reply);
    void setupLocalSyncFolder(SKV::AccountState *accountState);
    void printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure);
    void fetchUserName();

private:
    // The identity the account manager compares: "user@host", plus ":port" unless standard.
    QString accountIdentity() const;
    // The base URL a redirect of the DAV listing points at, or an empty URL when the redirect
    // is not one to follow.
    QUrl acceptedRedirectBase(const QUrl &target) const;
    QString defaultLocalFolder() const;
    void checkRemoteFolder();
    // Remembers what the keychain holds under the account's keys, then stores the account.
    void addAndSaveAccount();
    void storeAccount();
    void finishAfterPasswordWritten(SKV::AccountState *accountState, const QString &errorString);
    bool createLocalFolder();
    void removeCreatedLocalFolders();
    static QString keychainFailureText(const QString &errorString);
    void succeed();
    // A step of the set-up, for whoever ran the command (and the log).
    static void printProgress(const QString &text);
    void fail(const QString &reason);
    QString describeFailure(QNetworkReply *reply, bool timedOut) const;

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _localDirPath;
    bool _isVfsEnabled;
    QString _remoteDirPath;
    AccountPtr _account;
    int _redirects = 0;
    bool _serverUrlSchemeImplied = false;
    bool _ending = false; // the end is under way
    QStringList _sslErrors; // certificate complaints of the connection, for the failure text
    QStringList _createdFolders; // by this set-up, innermost last: removed again on failure
    KeychainEntryBackup *_keychainBackup = nullptr; // once the account is about to be stored
    ConfigurationSnapshot _configurationAsFound;
};

} // namespace SKV
