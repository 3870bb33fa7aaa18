// SPDX-License-Identifier: GPL-2.0-or-later
// Drives the account set-up behind the wizard window: checks the server address, finds the
// login type, checks the credentials and stores the new account with its first sync folder.
// At most one runs per process; it deletes itself (later) when the wizard finishes and takes
// the wizard window with it.
#pragma once

#include "accountfwd.h"

#include <QJsonObject>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>

class QNetworkReply;
class QWidget;

namespace SKV {

class AccountState;
class SkarvelWizard;

class SkarvelSetupWizard : public QObject
{
    Q_OBJECT
public:
    // Starts the set-up (or raises the running one); the receiver's slot, given in SLOT() form,
    // gets the dialog result when it ends and switches syncing back on.
    static void runWizard(QObject *obj, const char *amember, QWidget *parent = nullptr);
    // Raises the running wizard; false when none runs.
    static bool bringWizardToFrontIfVisible();
    // The program ends: a login the running wizard holds is not kept, as on "Cancel".
    static void dropUnkeptLogin();

    ~SkarvelSetupWizard() override;

    // Time-outs of the server checks; tests shorten them.
    struct Timeouts
    {
        std::chrono::milliseconds statusCheckHttps;
        std::chrono::milliseconds statusCheckHttp;
        std::chrono::milliseconds redirectProbe;
    };
    static void setTimeouts(const Timeouts &timeouts);
    static void resetTimeouts();

    // Whether a failed https reply should offer a retry without TLS.
    static bool checkDowngradeAdvised(QNetworkReply *reply);

    // The window; tests drive it.
    SkarvelWizard *wizard() const { return _skarvelWizard; }
    // The running driver, null when none runs.
    static SkarvelSetupWizard *runningInstance();

Q_SIGNALS:
    // result: 1 accepted, 0 rejected.
    void skarvelWizardDone(int result);

private Q_SLOTS:
    // Server discovery.
    void slotCheckServer(const QString &urlString);
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy);
    void slotFindServer();
    void slotFindServerBehindRedirect();
    void slotFoundServer(const QUrl &url, const QJsonObject &info);
    void slotNoServerFound(QNetworkReply *reply);
    void slotNoServerFoundTimeout(const QUrl &url);
    void slotDetermineAuthType();

    // Credentials check and account creation (skarvelsetupwizard_account.cpp).
    void slotConnectToSKUrl(const QString &url);
    void slotAuthError();
    void slotCreateLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    void slotRemoteFolderExists(QNetworkReply *reply);
    void slotCreateRemoteFolderFinished(QNetworkReply *reply);
    void slotAssistantFinished(int result);
    void slotSkipFolderConfiguration();

private:
    explicit SkarvelSetupWizard(QObject *parent = nullptr);

    void startWizard();
    // Starts a status check; the first one's "not found" leads to the redirect probe, the
    // second one's to the error.
    void startCheckServerJob(bool secondCheck);
    // Shows a failed check on the current page, with the connection-method question when
    // checkDowngradeAdvised() says so (without its plain-http retry after a TLS failure).
    void displayCheckError(const QString &msg, QNetworkReply *reply);

    // Credentials check and account creation (skarvelsetupwizard_account.cpp).
    void testSkarvelConnect();
    // The server took the login: on to the folder page, unless the account is set up already.
    void loginAccepted();
    void createRemoteFolder();
    void finalizeSetup(bool success);
    bool ensureStartFromScratch(const QString &localFolder);
    // The first sync folder of an accepted set-up, with the wizard's sync choices.
    void addFirstFolder(AccountState *state, const QString &localFolder);
    AccountState *applyAccountChanges();

    SkarvelWizard *_skarvelWizard = nullptr;
    QString _remoteFolder;

    static QPointer<SkarvelSetupWizard> _instance;
};

} // namespace SKV
