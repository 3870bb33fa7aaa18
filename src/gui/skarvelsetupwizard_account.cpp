// SPDX-License-Identifier: GPL-2.0-or-later
// The second half of the set-up driver: credentials check, local and remote folder, and
// storing the new account with its first sync folder.
#include "skarvelsetupwizard.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "creds/abstractcredentials.h"
#include "desktopintegration.h"
#include "entityexistsjob.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "jsonapijob.h"
#include "mkcoljob.h"
#include "propfindjob.h"
#include "skarvelwizard.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"
#include "vfs.h"
#include "wizardpageid.h"

#include <QDir>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUuid>

namespace SKV {

// Checks the login chosen in the wizard and turns it into a stored account with its first sync
// folder. The user's id is fetched first, then a PROPFIND tests the login, again after an accepted
// redirect. Next the local folder is made and the remote one looked up or created, with
// finalizeSetup() as the common end of that stage. The account is stored only when the wizard ends
// or the folder step is skipped. The wizard's account and _remoteFolder carry the data between the
// steps.
Q_DECLARE_LOGGING_CATEGORY(lcWizard)

namespace {

const QString userInfoPath = QStringLiteral("ocs/v1.php/cloud/user");
constexpr int ocsSuccess = 100;

// The address without a user name and password typed into it: they belong in the login
// fields, never in logs, the stored URL or a keychain key.
QString withoutUserInfo(const QString &address)
{
    QUrl url = QUrl::fromUserInput(address);
    if (url.userInfo().isEmpty())
        return address;
    url.setUserInfo(QString());
    return url.toString();
}

// Makes an implied port comparable with a written one: an https URL without a port gives 443, the
// same as one that spells out :443. Without a written port, a scheme other than https counts as
// 80.
int defaultPort(const QUrl &url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// Credentials may follow an authenticated redirect only to the account's own origin, or to
// the https form of the same host.
bool redirectKeepsOrigin(const QUrl &from, const QUrl &to)
{
    if (to.host().compare(from.host(), Qt::CaseInsensitive) != 0)
        return false;
    // With the same scheme the ports must match too, so https on 443 to https on 8443 is refused.
    // The step from http to https compares no ports, since their defaults differ, and https to
    // http ends in false.
    if (to.scheme() == from.scheme())
        return defaultPort(to) == defaultPort(from);
    return from.scheme() == QLatin1String("http") && to.scheme() == QLatin1String("https");
}

// Strips the slashes at both ends so that two parts can be joined with a single one: "/dav/ann/"
// becomes "dav/ann", and "/" becomes empty.
QString trimmedSlashes(QString path)
{
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

int httpStatus(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

// Installs the credentials of the login page and asks the server who the user is; the answer leads
// to testSkarvelConnect(), which finds out whether the login holds. Without credentials it returns
// before dropLogin(), leaving the account's login as it was.
void SkarvelSetupWizard::slotConnectToSKUrl(const QString &url)
{
    const QString address = withoutUserInfo(url);
    qCInfo(lcWizard) << "Connect to url: " << address;

    AccountPtr account = _skarvelWizard->account();
    if (!account->url().userInfo().isEmpty()) {
        QUrl accountUrl = account->url();
        accountUrl.setUserInfo(QString());
        account->setUrl(accountUrl);
    }
    AbstractCredentials *credentials = _skarvelWizard->getCredentials();
    if (!credentials) {
        qCWarning(lcWizard) << "No login page chose credentials; not connecting";
        return;
    }
    // A login obtained before (the user went back and logged in again) is not kept.
    _skarvelWizard->dropLogin();
    account->setCredentials(credentials);

    auto *job = new JsonApiJob(account, userInfoPath, this);
    connect(job, &JsonApiJob::jsonReceived, this, [this, job, address](const QJsonDocument &json, int statusCode) {
        // A failed lookup does not stop the set-up: absent JSON members read as empty strings, and
        // loginAccepted() then falls back to the user name in the credentials. The PROPFIND that
        // follows still tests the login itself.
        if (statusCode != ocsSuccess)
            qCWarning(lcWizard) << "Could not fetch username.";
        job->deleteLater();

        AccountPtr account = _skarvelWizard->account();
        const QJsonObject data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        account->setDavUser(data.value(QStringLiteral("id")).toString());
        account->setDavDisplayName(data.value(QStringLiteral("display-name")).toString());

        _skarvelWizard->setField(QStringLiteral("SKUrl"), address);
        _skarvelWizard->appendToConfigurationLog(
            tr("Trying to connect to %1 at %2 …").arg(Theme::instance()->appNameGUI(), address));
        testSkarvelConnect();
    });
    job->start();
}

// Asks for one property of the WebDAV root merely to see whether the server takes the credentials;
// the values returned are not used. slotAuthError() calls this again after moving the account's
// URL to a redirect target.
void SkarvelSetupWizard::testSkarvelConnect()
{
    AccountPtr account = _skarvelWizard->account();
    auto *job = new PropfindJob(account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // Redirects are judged in slotAuthError: credentials must not follow them blindly.
    job->setFollowRedirects(false);
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this, &SkarvelSetupWizard::loginAccepted);
    connect(job, &PropfindJob::finishedWithError, this, &SkarvelSetupWizard::slotAuthError);
    job->start();
}

void SkarvelSetupWizard::loginAccepted()
{
    // The same account twice would sync into two folders under one name, and removing one of
    // them would be a guess.
    const AccountPtr account = _skarvelWizard->account();
    // The server's id is preferred because the login name may differ from it: someone who signs in
    // as "ann@mail" but has the id "ann" is compared under "ann".
    const QString user = account->davUser().isEmpty() ? account->credentials()->user() : account->davUser();
    const QString identity = AccountManager::userIdentity(account->url(), user);
    if (!AccountManager::instance()->accountFromUserId(identity)) {
        _skarvelWizard->successfulStep();
        return;
    }
    qCInfo(lcWizard) << "The account" << identity << "is already set up";
    _skarvelWizard->dropLogin();
    _skarvelWizard->bringToTop();
    // The step back comes before displayError(), which writes on the current page, so the message
    // appears on the page before the login page, where the user can start again.
    if (_skarvelWizard->currentId() == OAuthCredsPageId || _skarvelWizard->currentId() == Flow2AuthCredsPageId)
        _skarvelWizard->back();
    _skarvelWizard->displayError(tr("The account %1 is already set up. To set it up again, first remove it "
                                    "(\"Remove account\" in the tray's account menu).")
                                     .arg(Utility::escape(identity)),
                                 false);
}

// Sorts out a PROPFIND that failed: a redirect is either adopted and tried again or reported, a
// missing root counts as a login that held, and the rest becomes an error text. The job is taken
// from sender(), so the slot works only when called through the job's signal.
void SkarvelSetupWizard::slotAuthError()
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        qCWarning(lcWizard) << "Cannot check for authed redirects. This slot should be invoked from PropfindJob!";
        return;
    }
    QNetworkReply *reply = job->reply();
    AccountPtr account = _skarvelWizard->account();
    QString errorMsg;

    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!target.isNull()) {
        const QUrl redirectUrl = reply->url().resolved(target.toUrl());
        qCInfo(lcWizard) << "Authed request was redirected to" << redirectUrl.toString(QUrl::RemoveUserInfo);

        QString path = redirectUrl.path(QUrl::FullyDecoded);
        const QString davPath = account->davPath();
        // Only a target that ends in the WebDAV path shows where the server's base is. With a
        // davPath of "/dav/", a redirect to "/cloud/dav/" leaves "/cloud" as the new base path,
        // while one to "/login" does not match and is reported.
        if (path.endsWith(davPath) && redirectKeepsOrigin(account->url(), redirectUrl)) {
            path.chop(davPath.size());
            QUrl newUrl = redirectUrl;
            newUrl.setPath(path);
            qCInfo(lcWizard) << "Setting account url to" << newUrl.toString(QUrl::RemoveUserInfo);
            account->setUrl(newUrl);
            testSkarvelConnect();
            return;
        }
        errorMsg = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server is misconfigured.")
                       .arg(Utility::escape(redirectUrl.toString(QUrl::RemoveUserInfo)));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        // The WebDAV root can be missing before the first login created it: the login held.
        loginAccepted();
        return;
    } else if (reply->error() != QNetworkReply::NoError) {
        if (!account->credentials()->stillValid(reply)) {
            errorMsg = tr("Access forbidden by server. To verify that you have proper access, "
                          "<a href=\"%1\">click here</a> to access the service with your browser.")
                           .arg(Utility::escape(account->url().toString()));
        } else {
            // The server's own words go into a rich-text line: only as text.
            errorMsg = Utility::escape(job->errorStringParsingBody());
        }
    } else {
        errorMsg = tr("There was an invalid response to an authenticated WebDAV request");
    }

    _skarvelWizard->bringToTop();
    if (_skarvelWizard->currentId() == OAuthCredsPageId || _skarvelWizard->currentId() == Flow2AuthCredsPageId)
        _skarvelWizard->back();
    // Evaluated after back(), so the page now shown counts: the connection-method question belongs
    // to the address page, and on another page only the error appears.
    const bool isDowngradeAdvised = _skarvelWizard->currentId() == ServerSetupPageId && checkDowngradeAdvised(reply);
    _skarvelWizard->displayError(errorMsg, isDowngradeAdvised);
}

// Makes the local folder first and then asks whether the remote one exists, so a local failure
// ends the attempt before a request is sent. The answer continues in slotRemoteFolderExists().
void SkarvelSetupWizard::slotCreateLocalAndRemoteFolders(const QString &requestedFolder, const QString &remoteFolder)
{
    // Checked, made and stored alike: the path as it will be stored.
    const QString localFolder = FolderDefinition::resolveLocalPath(requestedFolder);
    _skarvelWizard->setProperty("localFolder", localFolder);
    qCInfo(lcWizard) << "Setup local sync folder for new sK connection " << localFolder;
    // The folder checked, made and stored is the one the page asked for, also after a failed
    // attempt cleared the remembered one.
    if (!remoteFolder.isEmpty())
        _remoteFolder = remoteFolder;
    const QDir fi(localFolder);

    if (fi.exists()) {
        FileSystem::setFolderMinimumPermissions(localFolder);
        Utility::setupFavLink(localFolder);
        _skarvelWizard->appendToConfigurationLog(
            tr("Local sync folder %1 already exists, setting it up for sync.<br/><br/>").arg(Utility::escape(localFolder)));
    } else {
        QString res = tr("Creating local sync folder %1 …").arg(localFolder);
        // Missing parent directories are created as well. After a failure the wizard stays on its
        // page, because finalizeSetup(false) does not move it on, and another folder can be tried.
        if (fi.mkpath(localFolder)) {
            FileSystem::setFolderMinimumPermissions(localFolder);
            Utility::setupFavLink(localFolder);
            res += tr("OK");
        } else {
            res += tr("failed.");
            qCWarning(lcWizard) << "Failed to create " << fi.path();
            _skarvelWizard->displayError(tr("Could not create local folder %1").arg(Utility::escape(localFolder)), false);
            _skarvelWizard->appendToConfigurationLog(res);
            finalizeSetup(false);
            return;
        }
        _skarvelWizard->appendToConfigurationLog(res);
    }

    AccountPtr account = _skarvelWizard->account();
    const QString davPath = trimmedSlashes(account->davPath());
    const QString remote = trimmedSlashes(remoteFolder);
    // With a davPath of "/dav/ann/" and the remote folder "/Docs" this gives "dav/ann/Docs"; for
    // the remote folder "/" it gives "dav/ann/".
    const QString requestPath = davPath + QLatin1Char('/') + remote;
    qCInfo(lcWizard) << "Sanitize got URL path:" << account->url().toString() + QLatin1Char('/') + davPath + remoteFolder;
    qCInfo(lcWizard) << "Sanitized to URL path:" << account->url().toString() + QLatin1Char('/') + requestPath;

    auto *job = new EntityExistsJob(account, requestPath, this);
    connect(job, &EntityExistsJob::exists, this, &SkarvelSetupWizard::slotRemoteFolderExists);
    job->start();
}

// The job's signal also arrives for a missing folder, so the reply's error decides: none means the
// folder can be used, not found leads to its creation, and other errors end the attempt.
void SkarvelSetupWizard::slotRemoteFolderExists(QNetworkReply *reply)
{
    QString error;
    const QNetworkReply::NetworkError errId = reply->error();

    if (errId == QNetworkReply::NoError) {
        qCInfo(lcWizard) << "Remote folder found, all cool!";
    } else if (errId == QNetworkReply::ContentNotFoundError) {
        if (_remoteFolder.isEmpty()) {
            error = tr("No remote folder specified!");
        } else {
            createRemoteFolder();
            return;
        }
    } else {
        error = tr("Error: %1").arg(reply->errorString());
    }

    if (!error.isEmpty()) {
        _skarvelWizard->displayError(Utility::escape(error), false);
        finalizeSetup(false);
        return;
    }
    finalizeSetup(true);
}

void SkarvelSetupWizard::createRemoteFolder()
{
    _skarvelWizard->appendToConfigurationLog(tr("creating folder on Corvane: %1").arg(_remoteFolder));

    auto *job = new MkColJob(_skarvelWizard->account(), _remoteFolder, this);
    connect(job, &MkColJob::finishedWithError, this, &SkarvelSetupWizard::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithoutError, this, [this] {
        _skarvelWizard->appendToConfigurationLog(tr("Remote folder %1 created successfully.").arg(_remoteFolder));
        finalizeSetup(true);
    });
    job->start();
}

void SkarvelSetupWizard::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    qCDebug(lcWizard) << "** webdav mkdir request finished " << error;

    // Only "already exists" lets the set-up go on: a folder pointing at a remote path that
    // could not be made would be stored otherwise.
    if (error == QNetworkReply::ContentOperationNotPermittedError) {
        _skarvelWizard->appendToConfigurationLog(
            tr("The remote folder %1 already exists. Connecting it for syncing.").arg(_remoteFolder));
        finalizeSetup(true);
        return;
    }

    QString message;
    // This range of Qt's error numbers holds the remaining content errors, such as the conflict
    // (409) a server gives when the parent folder is missing. ContentAccessDenied lies below it
    // and goes to the last branch.
    if (error > QNetworkReply::ContentOperationNotPermittedError && error < QNetworkReply::ProtocolUnknownError) {
        message = tr("The folder creation resulted in HTTP error code %1").arg(httpStatus(reply));
        _skarvelWizard->appendToConfigurationLog(message);
    } else if (error == QNetworkReply::OperationCanceledError) {
        _skarvelWizard->appendToConfigurationLog(
            tr("<p><font color=\"red\">Remote folder creation failed probably because the provided credentials are wrong.</font>"
               "<br/>Please go back and check your credentials.</p>"));
        message = tr("The remote folder creation failed because the provided credentials are wrong!"
                     "<br/>Please go back and check your credentials.</p>");
        _remoteFolder.clear();
    } else {
        const int status = httpStatus(reply);
        // Without an HTTP response the status reads as 0 and the number of the Qt error takes its
        // place: a refused connection shows 1, while a 403 answer shows 403.
        message = tr("Remote folder %1 creation failed with error <tt>%2</tt>.")
                      .arg(Utility::escape(_remoteFolder))
                      .arg(status ? status : int(error));
        _skarvelWizard->appendToConfigurationLog(message);
        _remoteFolder.clear();
    }
    _skarvelWizard->displayError(message, false);
    finalizeSetup(false);
}

// Failure only adds a line to the log and leaves the wizard where it is; success moves it on
// through successfulStep(). The account is not stored here but in slotAssistantFinished() or
// slotSkipFolderConfiguration().
void SkarvelSetupWizard::finalizeSetup(bool success)
{
    const QString localFolder = _skarvelWizard->property("localFolder").toString();
    const QString appName = Theme::instance()->appNameGUI();
    if (!success) {
        _skarvelWizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"red\">")
                                                 + tr("Connection to %1 could not be established. Please check again.").arg(appName)
                                                 + QStringLiteral("</font></p>"));
        return;
    }
    if (!localFolder.isEmpty() && !_remoteFolder.isEmpty()) {
        _skarvelWizard->appendToConfigurationLog(
            tr("A sync connection from %1 to remote directory %2 was set up.").arg(localFolder, _remoteFolder));
    }
    _skarvelWizard->appendToConfigurationLog(QStringLiteral(" "));
    _skarvelWizard->appendToConfigurationLog(QStringLiteral("<p><font color=\"green\"><b>")
                                             + tr("Successfully connected to %1!").arg(appName)
                                             + QStringLiteral("</b></font></p>"));
    _skarvelWizard->successfulStep();
}

// Repeats for as long as the folder cannot be cleared and the user chooses to retry. False means
// that the user gave up, and the caller then adds no folder.
bool SkarvelSetupWizard::ensureStartFromScratch(const QString &localFolder)
{
    while (!FolderMan::instance()->startFromScratch(localFolder)) {
        const bool retry = UserPrompt::instance()->retryAbort(
            QStringLiteral("folder-rename-failed"), tr("Folder rename failed"),
            tr("Cannot remove and back up the folder because the folder or a file in it is open in another program. "
               "Please close the folder or file and hit retry or cancel the setup."));
        if (!retry)
            return false;
    }
    return true;
}

void SkarvelSetupWizard::slotAssistantFinished(int result)
{
    if (result == QDialog::Rejected) {
        qCInfo(lcWizard) << "Rejected the new config, use the old!";
        _skarvelWizard->dropLogin();
    } else if (result == QDialog::Accepted) {
        // The account is stored before the local folder is dealt with, since the folder is added
        // to the account's state. If the user gives up on clearing the folder, the account
        // therefore stays, without a folder.
        AccountState *state = applyAccountChanges();
        const QString localFolder = FolderDefinition::prepareLocalPath(_skarvelWizard->localFolder());
        const bool startFromScratch = _skarvelWizard->field(QStringLiteral("SKSyncFromScratch")).toBool();
        if (!startFromScratch || ensureStartFromScratch(localFolder))
            addFirstFolder(state, localFolder);
    }

    // done() reports the end once more (the dialog's finished); that report is not a new result,
    // whether or not this driver is gone by the time it comes.
    disconnect(_skarvelWizard, &SkarvelWizard::basicSetupFinished, this, &SkarvelSetupWizard::slotAssistantFinished);
    // QWizard hides done(); the dialog base still runs the wizard's own.
    static_cast<QDialog *>(_skarvelWizard)->done(QDialog::Accepted);
    // done() merely schedules this driver for deletion, so the object still exists here. The
    // receiver gets the result that came in, 0 for a cancelled set-up, although the dialog itself
    // was closed as accepted.
    Q_EMIT skarvelWizardDone(result);
}

// Copies the wizard's choices into a definition and has the folder manager create the folder. The
// pin state and the selective-sync lists can only follow afterwards, because they are set on the
// created folder and in its journal.
void SkarvelSetupWizard::addFirstFolder(AccountState *state, const QString &localFolder)
{
    qCInfo(lcWizard) << "Adding folder definition for" << localFolder << _remoteFolder;
    FolderMan *folderMan = FolderMan::instance();
    const bool useVfs = _skarvelWizard->useVirtualFileSync();

    FolderDefinition definition;
    definition.localPath = localFolder;
    definition.targetPath = FolderDefinition::prepareTargetPath(_remoteFolder);
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    definition.virtualFilesMode = useVfs ? bestAvailableVfsMode() : Vfs::Off;
    if (folderMan->navigationPaneHelper().showInExplorerNavigationPane())
        definition.navigationPaneClsid = QUuid::createUuid();

    Folder *folder = folderMan->addFolder(state, definition);
    // A refused folder was told by the manager; the account stays, without it.
    if (!folder)
        return;
    // Looks at the mode the folder really has as well as at the user's choice. OnlineOnly at the
    // root leaves file contents on the server until they are needed.
    if (folder->vfs().mode() != Vfs::Off && useVfs)
        folder->setRootPinState(PinState::OnlineOnly);
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, _skarvelWizard->selectiveSyncBlacklist());
    // The root entry "/" stands for the entire remote tree, so everything is allowed in advance
    // when the user did not ask to confirm big folders.
    if (!_skarvelWizard->isConfirmBigFolderChecked())
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, {QStringLiteral("/")});
    _skarvelWizard->appendToConfigurationLog(
        tr("<font color=\"green\"><b>Local sync folder %1 successfully created!</b></font>").arg(localFolder));
}

// Stores the account without a sync folder. The disconnect must come before close(), because
// closing ends the dialog with a rejection that slotAssistantFinished() would otherwise handle as
// a second result.
void SkarvelSetupWizard::slotSkipFolderConfiguration()
{
    applyAccountChanges();
    disconnect(_skarvelWizard, &SkarvelWizard::basicSetupFinished, this, &SkarvelSetupWizard::slotAssistantFinished);
    _skarvelWizard->close();
    Q_EMIT skarvelWizardDone(QDialog::Accepted);
}

// Registers the wizard's account and saves it at once. The pointer has to be fetched before
// setAccount() puts the fresh account in its place; afterwards callers reach the stored account
// through the returned state, no longer through the wizard.
AccountState *SkarvelSetupWizard::applyAccountChanges()
{
    AccountPtr newAccount = _skarvelWizard->account();
    // The wizard keeps a fresh account, so nothing typed later can change the stored one.
    _skarvelWizard->setAccount(AccountManager::createAccount());
    AccountManager *manager = AccountManager::instance();
    AccountState *state = manager->addAccount(newAccount);
    manager->save(true);
    return state;
}

} // namespace SKV
