// SPDX-License-Identifier: GPL-2.0-or-later
#include "accountsetupfromcommandlinejob.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "creds/webflowcredentials.h"
#include "desktopintegration.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderman.h"
#include "jsonapijob.h"
#include "propfindjob.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>

#include <cstdio>

namespace SKV {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineJob, "corvane.gui.accountsetupcommandlinejob", QtInfoMsg)

AccountSetupFromCommandLineJob::AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl,
                                                               QString localDirPath, bool isVfsEnabled,
                                                               QString remoteDirPath, QObject *parent)
    : QObject(parent)
    , _appPassword(std::move(appPassword))
    , _userId(std::move(userId))
    , _serverUrl(std::move(serverUrl))
    , _localDirPath(std::move(localDirPath))
    , _isVfsEnabled(isVfsEnabled)
    , _remoteDirPath(std::move(remoteDirPath))
{
}

QString AccountSetupFromCommandLineJob::accountIdentity() const
{
    QString identity = QStringLiteral("%1@%2").arg(_userId, _serverUrl.host());
    const int port = _serverUrl.port();
    if (port > 0 && port != 80 && port != 443)
        identity += QStringLiteral(":%1").arg(port);
    return identity;
}

void AccountSetupFromCommandLineJob::handleAccountSetupFromCommandLine()
{
    if (AccountManager::instance()->accountFromUserId(accountIdentity())) {
        printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Account %1 already exists!").arg(_userId), true);
        return;
    }

    if (!_localDirPath.isEmpty()) {
        const QDir folder(_localDirPath);
        // Hidden entries (a desktop's folder settings, say) do not make a folder "in use".
        if (folder.exists() && !folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty()) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Local folder %1 already exists and is non-empty!").arg(QDir::toNativeSeparators(_localDirPath)),
                true);
            return;
        }
        qCInfo(lcAccountSetupCommandLineJob) << "Creating folder" << _localDirPath;
        if (!folder.exists() && !QDir().mkpath(_localDirPath)) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Folder creation failed. Could not create local folder %1").arg(_localDirPath), true);
            return;
        }
        FileSystem::setFolderMinimumPermissions(_localDirPath);
        Utility::setupFavLink(_localDirPath);
    }

    auto *credentials = new WebFlowCredentials(_userId, _appPassword);
    _account = AccountManager::createAccount();
    _account->setCredentials(credentials);
    _account->setUrl(_serverUrl);
    fetchUserName();
}

void AccountSetupFromCommandLineJob::fetchUserName()
{
    auto *job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        if (statusCode != 100) {
            printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Could not fetch username."), true);
            return;
        }
        const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        _account->setDavUser(data.value(QLatin1String("id")).toString());
        _account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());
        checkLastModifiedWithPropfind();
    });
    job->start();
}

void AccountSetupFromCommandLineJob::checkLastModifiedWithPropfind()
{
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    job->setFollowRedirects(false);
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure);
    job->start();
}

QUrl AccountSetupFromCommandLineJob::acceptedRedirectBase(const QUrl &target) const
{
    const QUrl current = _account->url();
    const bool sameHost = target.host() == current.host();
    const bool schemeOk = target.scheme() == current.scheme()
        || (current.scheme() == QLatin1String("http") && target.scheme() == QLatin1String("https"));
    const QString davPath = _account->davPath();
    QString path = target.path();
    if (!sameHost || !schemeOk || !path.endsWith(davPath) || _redirects >= maxRedirects)
        return QUrl();
    path.chop(davPath.size());
    QUrl base = target;
    base.setPath(path);
    base.setQuery(QString());
    base.setFragment(QString());
    // A redirect back to where the listing already went would repeat for ever.
    if (base.adjusted(QUrl::StripTrailingSlash) == current.adjusted(QUrl::StripTrailingSlash))
        return QUrl();
    return base;
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess()
{
    AccountState *accountState = AccountManager::instance()->addAccount(_account);
    auto *credentials = qobject_cast<WebFlowCredentials *>(_account->credentials());
    // The set-up is over only when the app password is in the keychain.
    connect(credentials, &WebFlowCredentials::passwordWritten, this,
            [this, accountState](const QString &errorString) { finishAfterPasswordWritten(accountState, errorString); });
    AccountManager::instance()->save(true);
}

void AccountSetupFromCommandLineJob::finishAfterPasswordWritten(AccountState *accountState, const QString &errorString)
{
    disconnect(_account->credentials(), nullptr, this, nullptr);
    if (!errorString.isEmpty()) {
        AccountManager::instance()->forgetAccount(accountState);
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Could not store the app password in the keychain: %1").arg(errorString), true);
        return;
    }
    if (_localDirPath.isEmpty()) {
        qCInfo(lcAccountSetupCommandLineJob) << "Set up a new account without a folder.";
        succeed();
        return;
    }
    setupLocalSyncFolder(accountState);
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure(QNetworkReply *reply)
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    QString errorText;
    const QUrl redirect = reply ? reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl() : QUrl();
    const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (!redirect.isEmpty()) {
        const QUrl target = reply->url().resolved(redirect);
        qCInfo(lcAccountSetupCommandLineJob) << "Authed request was redirected to" << target.toString();
        const QUrl base = acceptedRedirectBase(target);
        if (base.isValid() && !base.isEmpty()) {
            ++_redirects;
            qCInfo(lcAccountSetupCommandLineJob) << "Setting account url to" << base.toString();
            _account->setUrl(base);
            checkLastModifiedWithPropfind();
            return;
        }
        errorText = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server "
                       "is misconfigured.")
                        .arg(Utility::escape(target.toString()));
    } else if (httpStatus == 404 || (reply && reply->error() == QNetworkReply::ContentNotFoundError)) {
        // Without the user's WebDAV folder there is nothing to sync: an account there would
        // only ever fail.
        errorText = tr("Could not find the WebDAV folder of user %1 on the server.").arg(_userId);
    } else if (reply && reply->error() != QNetworkReply::NoError) {
        if (_account->credentials()->stillValid(reply)) {
            errorText = job ? job->errorStringParsingBody() : reply->errorString();
        } else {
            errorText = tr("Access forbidden by server. To verify that you have proper access, <a href=\"%1\">click "
                           "here</a> to access the service with your browser.")
                            .arg(Utility::escape(_account->url().toString()));
        }
    } else {
        errorText = tr("There was an invalid response to an authenticated WebDAV request");
    }
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed with error: %2.").arg(_account->displayName(), errorText),
        true);
}

void AccountSetupFromCommandLineJob::setupLocalSyncFolder(AccountState *accountState)
{
    FolderMan *folderMan = FolderMan::instance();
    FolderDefinition definition;
    definition.localPath = _localDirPath;
    definition.targetPath = FolderDefinition::prepareTargetPath(_remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath);
    definition.virtualFilesMode = _isVfsEnabled ? bestAvailableVfsMode() : Vfs::Off;
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    definition.alias = QString::number(folderMan->map().size());
    if (folderMan->navigationPaneHelper().showInExplorerNavigationPane())
        definition.navigationPaneClsid = QUuid::createUuid();

    // The new folder must not start syncing before the program ends.
    folderMan->setSyncEnabled(false);
    Folder *folder = folderMan->addFolder(accountState, definition);
    if (!folder) {
        AccountManager::instance()->deleteAccount(accountState);
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.").arg(_account->displayName()),
            true);
        return;
    }
    if (definition.virtualFilesMode != Vfs::Off)
        folder->setRootPinState(PinState::OnlineOnly);
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, {QStringLiteral("/")});
    qCInfo(lcAccountSetupCommandLineJob).noquote() << QStringLiteral("Folder %1 setup from command line success.").arg(_localDirPath);
    succeed();
}

void AccountSetupFromCommandLineJob::succeed()
{
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
}

void AccountSetupFromCommandLineJob::printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure)
{
    if (isFailure)
        qCWarning(lcAccountSetupCommandLineJob).noquote() << status;
    else
        qCInfo(lcAccountSetupCommandLineJob).noquote() << status;
    // Whoever ran the command sees the outcome, also without a log file.
    std::fprintf(isFailure ? stderr : stdout, "%s\n", qUtf8Printable(status));
    std::fflush(isFailure ? stderr : stdout);
    QTimer::singleShot(0, this, [this, isFailure] {
        deleteLater();
        if (isFailure)
            QCoreApplication::exit(1);
        else
            QCoreApplication::quit();
    });
}

} // namespace SKV
