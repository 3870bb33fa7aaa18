// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarvelsetupwizard.h"

#include "account.h"
#include "accountmanager.h"
#include "checkserverjob.h"
#include "clientproxy.h"
#include "configfile.h"
#include "creds/credentialsfactory.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "protocolconstants.h"
#include "simplenetworkjob.h"
#include "skarvelgui.h"
#include "skarvelwizard.h"
#include "theme.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

#include <memory>

namespace SKV {

// Finds the server for a new account and learns which login it wants. A typed address passes
// through clean-up, TLS and proxy set-up, then a status check; if that finds nothing, a plain GET
// follows permanent redirects and the check runs once more before an error is shown. The steps
// share the wizard's account, whose URL may be rewritten on the way, so it has to be read from
// there. The running driver is held in a static pointer that clears itself when the driver is
// deleted.
Q_DECLARE_LOGGING_CATEGORY(lcWizard)

QPointer<SkarvelSetupWizard> SkarvelSetupWizard::_instance;

namespace {

SkarvelSetupWizard::Timeouts defaultTimeouts()
{
    return {std::chrono::milliseconds(Protocol::setupStatusCheckHttpsTimeoutMsec),
            std::chrono::milliseconds(Protocol::setupStatusCheckHttpTimeoutMsec),
            std::chrono::milliseconds(Protocol::setupRedirectProbeTimeoutMsec)};
}

// Shared by the whole process, not held per wizard: values given to setTimeouts() stay in force
// for later set-ups until resetTimeouts() is called.
SkarvelSetupWizard::Timeouts currentTimeouts = defaultTimeouts();

} // namespace

// The wizard window is created without a parent, so the destructor has to dispose of it; the
// driver in turn is deleted once the dialog reports that it finished.
SkarvelSetupWizard::SkarvelSetupWizard(QObject *parent)
    : QObject(parent)
    , _skarvelWizard(new SkarvelWizard)
    , _remoteFolder(Theme::instance()->defaultServerFolder())
{
    connect(_skarvelWizard, &SkarvelWizard::determineAuthType, this, &SkarvelSetupWizard::slotCheckServer);
    connect(_skarvelWizard, &SkarvelWizard::connectToSKUrl, this, &SkarvelSetupWizard::slotConnectToSKUrl);
    connect(_skarvelWizard, &SkarvelWizard::createLocalAndRemoteFolders,
            this, &SkarvelSetupWizard::slotCreateLocalAndRemoteFolders);
    // Queued, so that the slot runs after the wizard code that emitted the signal has returned;
    // the slot calls done() on that same wizard.
    connect(_skarvelWizard, &SkarvelWizard::basicSetupFinished,
            this, &SkarvelSetupWizard::slotAssistantFinished, Qt::QueuedConnection);
    connect(_skarvelWizard, &QDialog::finished, this, &QObject::deleteLater);
    connect(_skarvelWizard, &SkarvelWizard::skipFolderConfiguration,
            this, &SkarvelSetupWizard::slotSkipFolderConfiguration);
}

SkarvelSetupWizard::~SkarvelSetupWizard()
{
    _skarvelWizard->deleteLater();
}

SkarvelSetupWizard *SkarvelSetupWizard::runningInstance()
{
    return _instance.data();
}

void SkarvelSetupWizard::setTimeouts(const Timeouts &timeouts)
{
    currentTimeouts = timeouts;
}

void SkarvelSetupWizard::resetTimeouts()
{
    currentTimeouts = defaultTimeouts();
}

// The override settings go into the theme first, because startWizard() reads the server URL from
// there. While a driver runs, a further call raises its window but does not connect the new
// receiver, which hears nothing of the result.
void SkarvelSetupWizard::runWizard(QObject *obj, const char *amember, QWidget *parent)
{
    const ConfigFile cfg;
    const QString overrideUrl = cfg.overrideServerUrl();
    if (!overrideUrl.isEmpty()) {
        Theme *theme = Theme::instance();
        theme->setOverrideServerUrl(overrideUrl);
        theme->setForceOverrideServerUrl(true);
        theme->setVfsEnabled(cfg.isVfsEnabled());
        theme->setStartLoginFlowAutomatically(true);
    }

    if (_instance) {
        bringWizardToFrontIfVisible();
        return;
    }

    _instance = new SkarvelSetupWizard(parent);
    connect(_instance.data(), SIGNAL(skarvelWizardDone(int)), obj, amember);
    if (FolderMan *folderMan = FolderMan::instance())
        folderMan->setSyncEnabled(false);
    _instance->startWizard();
}

bool SkarvelSetupWizard::bringWizardToFrontIfVisible()
{
    if (!_instance)
        return false;
    skarvelGui::raiseDialog(_instance->_skarvelWizard);
    return true;
}

void SkarvelSetupWizard::dropUnkeptLogin()
{
    // A stored account's login is the account's: once stored, the wizard holds a fresh one.
    if (_instance)
        _instance->_skarvelWizard->dropLogin();
}

// Gives the wizard a new account with placeholder credentials and fills in the default address and
// folders. The start page has to be set before restart(), which goes to it.
void SkarvelSetupWizard::startWizard()
{
    AccountPtr account = AccountManager::createAccount();
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    account->setUrl(Theme::instance()->overrideServerUrl());
    _skarvelWizard->setAccount(account);
    _skarvelWizard->setSKUrl(account->url().toString());

    _remoteFolder = Theme::instance()->defaultServerFolder();

    QString localFolder = Theme::instance()->defaultClientFolder();
    // A relative default is placed below the home directory: "Files" with the home /home/ann
    // becomes /home/ann/Files. An override from the configuration replaces the result afterwards.
    if (!QDir(localFolder).isAbsolute())
        localFolder = QDir::homePath() + QLatin1Char('/') + localFolder;
    _skarvelWizard->setProperty("localFolder", localFolder);
    // Resolved as it will be stored, so that the folder checked and made is that one.
    const ConfigFile cfg;
    if (!cfg.overrideLocalDir().isEmpty())
        _skarvelWizard->setProperty("localFolder", FolderDefinition::resolveLocalPath(cfg.overrideLocalDir()));

    _skarvelWizard->setRemoteFolder(_remoteFolder);

    _skarvelWizard->setStartId(ServerSetupPageId);
    _skarvelWizard->restart();
    _skarvelWizard->adjustWizardSize();
    _skarvelWizard->open();
    _skarvelWizard->raise();
}

// Prepares the account for one attempt and hands over to slotFindServer(). TLS and proxy settings
// are rebuilt on each attempt, because the user may come back with another address or client
// certificate.
void SkarvelSetupWizard::slotCheckServer(const QString &urlString)
{
    QUrl url = QUrl::fromUserInput(urlString);
    if (!urlString.startsWith(QLatin1String("http://")) && !urlString.startsWith(QLatin1String("https://")))
        url.setScheme(QStringLiteral("https"));
    // A "user:password@" typed into the address stays in the field for the login page only.
    url.setUserInfo(QString());

    AccountPtr account = _skarvelWizard->account();
    account->setUrl(url);
    // A certificate the user declined is asked about again on the next attempt, however the
    // last one ended (also by a time-out); within one attempt it is asked about once.
    account->resetRejectedCertificates();

    // Removes the proxy of an earlier attempt while the system lookup runs; both ways out of this
    // function lead to a new value.
    account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    account->setSslConfiguration(QSslConfiguration());
    QSslConfiguration sslConfiguration = account->getOrCreateSslConfig();
    if (!_skarvelWizard->_clientSslCertificate.isNull()) {
        sslConfiguration.setLocalCertificate(_skarvelWizard->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_skarvelWizard->_clientSslKey);
    }
    // The bundle's CA certificates only complete our own chain; they never vouch for the server.
    if (!_skarvelWizard->_clientSslCaCertificates.isEmpty()) {
        // Our own certificate must come first, followed by its issuers; the chain replaces the
        // single certificate set above.
        QList<QSslCertificate> chain{_skarvelWizard->_clientSslCertificate};
        chain.append(_skarvelWizard->_clientSslCaCertificates);
        sslConfiguration.setLocalCertificateChain(chain);
    }
    sslConfiguration.setCaCertificates(QSslConfiguration::systemCaCertificates());
    account->setSslConfiguration(sslConfiguration);
    // Connections left open by an earlier attempt were made with the old TLS settings and could
    // otherwise be reused for the same host.
    account->networkAccessManager()->clearConnectionCache();

    if (ClientProxy::isUsingSystemDefault()) {
        qCDebug(lcWizard) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(account->url(), this, SLOT(slotSystemProxyLookupDone(QNetworkProxy)));
        return;
    }
    account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    // Queued, so that the search starts only after this function has returned, as it does with the
    // asynchronous proxy lookup.
    QMetaObject::invokeMethod(this, &SkarvelSetupWizard::slotFindServer, Qt::QueuedConnection);
}

void SkarvelSetupWizard::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy)
        qCInfo(lcWizard) << "No system proxy set by OS";
    else
        qCInfo(lcWizard) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    _skarvelWizard->account()->networkAccessManager()->setProxy(proxy);
    slotFindServer();
}

void SkarvelSetupWizard::slotFindServer()
{
    // A login from an earlier attempt may belong to another address, so the checks run with
    // placeholder credentials; slotConnectToSKUrl() sets the real ones later.
    _skarvelWizard->dropLogin();
    _skarvelWizard->account()->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
    startCheckServerJob(false);
}

// Both checks share the success and time-out handlers, so a time-out ends the search without a
// redirect probe. The limit follows the scheme of the account's current URL, which a redirect may
// have changed before the second check.
void SkarvelSetupWizard::startCheckServerJob(bool secondCheck)
{
    AccountPtr account = _skarvelWizard->account();
    auto *job = new CheckServerJob(account, this);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &SkarvelSetupWizard::slotFoundServer);
    if (secondCheck)
        connect(job, &CheckServerJob::instanceNotFound, this, &SkarvelSetupWizard::slotNoServerFound);
    else
        connect(job, &CheckServerJob::instanceNotFound, this, &SkarvelSetupWizard::slotFindServerBehindRedirect);
    connect(job, &CheckServerJob::timeout, this, &SkarvelSetupWizard::slotNoServerFoundTimeout);
    const bool https = account->url().scheme() == QLatin1String("https");
    job->setTimeout((https ? currentTimeouts.statusCheckHttps : currentTimeouts.statusCheckHttp).count());
    job->start();
}

void SkarvelSetupWizard::slotFindServerBehindRedirect()
{
    AccountPtr account = _skarvelWizard->account();
    SimpleNetworkJob *redirectCheckJob = account->sendRequest("GET", account->url());
    redirectCheckJob->setTimeout(qMin<qint64>(currentTimeouts.redirectProbe.count(), redirectCheckJob->timeoutMsec()));

    // Only an unbroken chain of permanent redirects from the first hop moves the account.
    auto permanentRedirects = std::make_shared<int>(0);
    connect(redirectCheckJob, &AbstractNetworkJob::redirected, this,
            [this, permanentRedirects](QNetworkReply *reply, const QUrl &targetUrl, int count) {
                const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                // Take hops answered 301, 302, 301 and counted 0, 1, 2. The first moves the
                // account and raises the counter to 1, the second is not permanent, and the third
                // is ignored because its count 2 differs from 1. The account stays at the first
                // target.
                if (count != *permanentRedirects || (httpCode != 301 && httpCode != 308))
                    return;
                AccountPtr account = _skarvelWizard->account();
                qCInfo(lcWizard) << account->url() << " was redirected to" << targetUrl;
                account->setUrl(targetUrl);
                ++*permanentRedirects;
            });
    // How the probe ended is not looked at: the second check uses the account's URL as it now
    // stands, moved or not.
    connect(redirectCheckJob, &SimpleNetworkJob::finishedSignal, this, [this] {
        startCheckServerJob(true);
    });
}

void SkarvelSetupWizard::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    const QString serverVersion = CheckServerJob::version(info);
    _skarvelWizard->appendToConfigurationLog(
        tr("<font color=\"green\">Successfully connected to %1: %2 version %3 (%4)</font><br/><br/>")
            .arg(Utility::escape(url.toString()), Utility::escape(Theme::instance()->appNameGUI()),
                 Utility::escape(CheckServerJob::versionString(info)), Utility::escape(serverVersion)));

    AccountPtr account = _skarvelWizard->account();
    account->setServerVersion(serverVersion);

    // The URL that answered may differ from the one asked for. The account takes it over before
    // the login type is determined, so that the next request already goes there.
    if (url != account->url()) {
        account->setUrl(url);
        qCInfo(lcWizard) << " was redirected to" << url;
    }
    slotDetermineAuthType();
}

void SkarvelSetupWizard::slotNoServerFound(QNetworkReply *reply)
{
    auto *job = qobject_cast<CheckServerJob *>(sender());
    AccountPtr account = _skarvelWizard->account();

    QString msg;
    if (!account->url().isValid()) {
        msg = tr("Invalid URL");
    } else {
        msg = tr("Failed to connect to %1 at %2:<br/>%3")
                  .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(account->url().toString()),
                       Utility::escape(job ? job->errorString() : reply->errorString()));
    }
    displayCheckError(msg, reply);
}

// A time-out comes without a reply to judge, so the connection-method question is not offered.
void SkarvelSetupWizard::slotNoServerFoundTimeout(const QUrl &url)
{
    _skarvelWizard->displayError(tr("Timeout while trying to connect to %1 at %2.")
                                     .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(url.toString())),
                                 false);
}

void SkarvelSetupWizard::slotDetermineAuthType()
{
    auto *job = new DetermineAuthTypeJob(_skarvelWizard->account(), this);
    connect(job, &DetermineAuthTypeJob::authType, _skarvelWizard, &SkarvelWizard::setAuthType);
    job->start();
}

// The listed errors mean that the server answered over HTTP or that its name did not resolve,
// which a change of connection method would not cure. A server that sends
// Strict-Transport-Security wants https only. So a 404 gives false, while a refused https
// connection, which carries no headers, gives true.
bool SkarvelSetupWizard::checkDowngradeAdvised(QNetworkReply *reply)
{
    if (!reply || reply->url().scheme() != QLatin1String("https"))
        return false;
    switch (reply->error()) {
    case QNetworkReply::NoError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
        return false;
    default:
        break;
    }
    return !reply->hasRawHeader("Strict-Transport-Security");
}

void SkarvelSetupWizard::displayCheckError(const QString &msg, QNetworkReply *reply)
{
    const bool tlsFailed = reply && reply->error() == QNetworkReply::SslHandshakeFailedError;
    _skarvelWizard->displayError(msg, checkDowngradeAdvised(reply), !tlsFailed);
}

} // namespace SKV
