// SPDX-License-Identifier: GPL-2.0-or-later
// The account setup wizard window: holds the seven setup pages, relays their requests to the
// set-up driver as signals and the driver's results back to the showing page, and keeps the
// client certificate and the setup log. The driver owns the window.
#pragma once

#include "accountfwd.h"
#include "determineauthtypejob.h"
#include "wizardpageid.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QWizard>

#include <functional>

namespace SKV {

class AbstractCredentials;
class AbstractCredentialsWizardPage;
class WelcomePage;
class SkarvelSetupPage;
class SkarvelHttpCredsPage;
class SkarvelOAuthCredsPage;
class Flow2AuthCredsPage;
class WebViewPage;
class SkarvelAdvancedSetupPage;

class SkarvelWizard : public QWizard
{
    Q_OBJECT
public:
    enum LogType { LogPlain, LogParagraph };

    explicit SkarvelWizard(QWidget *parent = nullptr);
    ~SkarvelWizard() override;

    void setAccount(AccountPtr account);
    AccountPtr account() const;
    // The account's login is not kept: an app password a browser login obtained is revoked on
    // the server, and placeholder credentials take the login's place.
    void dropLogin();
    void setSKUrl(const QString &url);
    QString skUrl() const;
    QString localFolder() const;
    QStringList selectiveSyncBlacklist() const;
    bool useVirtualFileSync() const;
    bool isConfirmBigFolderChecked() const;

    // Shows the message on the current page. With retryHTTPonly the server page offers the
    // connection-method question; offerPlainHttp false leaves out its retry over plain http.
    void displayError(const QString &msg, bool retryHTTPonly, bool offerPlainHttp = true);
    // New credentials from the chosen login page, owned by the caller; null before one is chosen.
    AbstractCredentials *getCredentials() const;

    void bringToTop();
    void centerWindow();

    // The setup log (lines appended by the driver).
    QStringList configurationLog() const { return _setupLog; }

    // Asks before turning on the experimental virtual-files mode; the callback gets the answer
    // once, later, from the event loop (or at once when no question is needed).
    static void askExperimentalVirtualFilesFeature(QWidget *receiver, const std::function<void(bool enable)> &callback);

    // The client certificate the user loaded on the server page.
    QByteArray _clientCertBundle;
    QByteArray _clientCertPassword;
    QSslKey _clientSslKey;
    QSslCertificate _clientSslCertificate;
    QList<QSslCertificate> _clientSslCaCertificates;

public Q_SLOTS:
    void setAuthType(SKV::DetermineAuthTypeJob::AuthType type);
    void setRemoteFolder(const QString &remoteFolder);
    void appendToConfigurationLog(const QString &msg, SKV::SkarvelWizard::LogType type = LogParagraph);
    void slotCurrentPageChanged(int id);
    void successfulStep();
    void slotCustomButtonClicked(int which);
    void adjustWizardSize();

Q_SIGNALS:
    void determineAuthType(const QString &url);
    void connectToSKUrl(const QString &url);
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
    // 1 once the last page succeeded; until then every finish of the dialog with its result.
    void basicSetupFinished(int result);
    void skipFolderConfiguration();
    void styleChanged();
    void onActivate();

protected:
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();
    void nextButtonDefault();
    // The first-run wizard may end the program ("Exit"); later ones only close ("Cancel").
    static bool isFirstAccount();

    AccountPtr _account;
    WelcomePage *_welcomePage;
    SkarvelSetupPage *_setupPage;
    SkarvelHttpCredsPage *_httpCredsPage;
    SkarvelOAuthCredsPage *_browserCredsPage;
    Flow2AuthCredsPage *_flow2CredsPage;
    SkarvelAdvancedSetupPage *_advancedSetupPage;
    WebViewPage *_webViewPage;
    AbstractCredentialsWizardPage *_credentialsPage = nullptr;
    QStringList _setupLog;
};

} // namespace SKV
