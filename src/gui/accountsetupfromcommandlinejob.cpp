// SPDX-License-Identifier: GPL-2.0-or-later
#include "accountsetupfromcommandlinejob.h"

#include "accessmanager.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "creds/keychainentrybackup.h"
#include "creds/webflowcredentials.h"
#include "desktopintegration.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderman.h"
#include "jsonapijob.h"
#include "lscoljob.h"
#include "propfindjob.h"
#include "theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>
#include <QTimer>
#include <QUuid>

#include <cstdio>

namespace SKV {

// Checks and stores an account in a chain of asynchronous steps, each started from the result of
// the one before: local checks, the user query, the WebDAV listing, the remote folder check, the
// keychain backup, the stored account and last the sync folder. The steps share _account, which
// exists only once the local checks have passed, and they record in _createdFolders and
// _keychainBackup what a failure has to undo. Success and failure both end in
// printAccountSetupFromCommandLineStatusAndExit, which undoes those records on failure and ends
// the event loop. That end is queued, so a step that reports an outcome must return at once.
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
    return AccountManager::userIdentity(_serverUrl, _userId);
}

// The order of the tests decides the text, since several can hold at the same time: a time-out
// comes first, then an answer from a foreign origin, then the HTTP and TLS causes, and last the
// error code of the reply. The reply may be null, and a null reply never gets as far as the
// switch.
QString AccountSetupFromCommandLineJob::describeNetworkFailure(QNetworkReply *reply, const QUrl &serverUrl,
                                                               bool schemeImplied, bool timedOut,
                                                               const QStringList &sslErrors)
{
    const QString host = serverUrl.host();
    // The port given to port() is used only when the URL names none: an https address without a
    // port is shown with 443, an http one with 80, and an explicit 8080 stays 8080.
    const QString hostAndPort = QStringLiteral("%1:%2").arg(host).arg(serverUrl.port(serverUrl.scheme() == QLatin1String("https") ? 443 : 80));
    QUrl plainUrl = serverUrl;
    // Only the scheme changes, so an explicit port such as 8443 is still there in the suggested
    // address.
    plainUrl.setScheme(QStringLiteral("http"));
    const QString plainHint = QStringLiteral(" If the server speaks plain HTTP, give its address with http://, for example %1")
                                  .arg(plainUrl.toString());
    // Stays 0 when there is no reply or no HTTP answer arrived. A value above 0 therefore also
    // proves that reply is not null, which the origin test below relies on.
    const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;

    if (timedOut) {
        if (schemeImplied)
            return QStringLiteral("No TLS answer from %1 within %2 s (https was assumed because the address has no scheme).")
                       .arg(hostAndPort)
                       .arg(impliedTlsAnswerSeconds())
                + plainHint;
        return QStringLiteral("No answer from %1.").arg(hostAndPort);
    }
    // A host the server redirected to never got the app password: its refusal judged nothing.
    if (httpStatus > 0 && !AccessManager::isSameOrigin(reply->url(), serverUrl)) {
        return QStringLiteral("The server redirected the request to another server, %1, which was not given the app "
                              "password; that server answered HTTP %2. Check the server address.")
            .arg(reply->url().adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery).toString())
            .arg(httpStatus);
    }
    // Comes after the origin test, so a 401 here was given by the account's own server and does
    // concern the user name or app password.
    if (httpStatus == 401)
        return QStringLiteral("The server refused the user name or app password (HTTP 401).");
    if (!sslErrors.isEmpty())
        return QStringLiteral("The server's certificate is not trusted: %1").arg(sslErrors.join(QLatin1String("; ")));
    if (!reply)
        return QStringLiteral("No answer from %1.").arg(hostAndPort);
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Could not connect to %1: Connection refused.").arg(hostAndPort);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Host not found: %1").arg(host);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("The secure connection to %1 failed: %2.").arg(hostAndPort, reply->errorString())
            + (schemeImplied ? plainHint : QString());
    case QNetworkReply::NoError:
        return QString();
    default:
        break;
    }
    if (httpStatus > 0)
        return QStringLiteral("The server answered HTTP %1: %2").arg(httpStatus).arg(reply->errorString());
    return QStringLiteral("Could not reach %1: %2").arg(hostAndPort, reply->errorString());
}

qint64 AccountSetupFromCommandLineJob::impliedTlsAnswerSeconds()
{
    // A shorter network time-out (SKARVEL_TIMEOUT) shortens this wait too.
    const qint64 httpTimeout = AbstractNetworkJob::httpTimeout;
    // Both values are in seconds. A network time-out of 10 gives 10, one of 300 gives 30, and 0 or
    // a negative value falls back to 30.
    return httpTimeout > 0 ? std::min<qint64>(httpTimeout, impliedTlsAnswerTimeout.count()) : impliedTlsAnswerTimeout.count();
}

QString AccountSetupFromCommandLineJob::describeFailure(QNetworkReply *reply, bool timedOut) const
{
    // Once the account exists its URL is used, because an accepted redirect changes it: the text
    // then names the server that was really asked, not the one first typed.
    return describeNetworkFailure(reply, _account ? _account->url() : _serverUrl, _serverUrlSchemeImplied, timedOut,
                                  _sslErrors);
}

QString AccountSetupFromCommandLineJob::defaultLocalFolder() const
{
    // A relative preset means what the wizard makes of it: below the home folder.
    QString base = FolderDefinition::resolveLocalPath(ConfigFile().overrideLocalDir());
    if (base.isEmpty())
        base = QDir::homePath() + QLatin1Char('/') + Theme::instance()->defaultClientFolder();
    // The base is only a proposal: the path that counts is the one returned here, which the caller
    // stores, prints and checks.
    return FolderMan::instance()->findGoodPathForNewSyncFolder(base, _serverUrl, FolderMan::NewPathOnly);
}

// The checks here need no network and run before _account is created. A failure among them ends
// the program without waiting for the keychain, because nothing can have been written there yet.
void AccountSetupFromCommandLineJob::handleAccountSetupFromCommandLine()
{
    if (AccountManager::instance()->accountFromUserId(accountIdentity())) {
        // Nothing else is worth checking: the same account cannot be set up twice.
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 already exists! Nothing was checked or changed. To change the account %2, use the "
                           "program's settings window; to set it up again, first remove it (\"Remove account\" in the "
                           "tray's account menu), then run this command again.")
                .arg(_userId, accountIdentity()),
            true);
        return;
    }
    if (_serverUrlSchemeImplied) {
        // The first answer may take a while: whoever waits should know what is being tried.
        printProgress(QStringLiteral("The server address has no scheme: trying %1 (waiting up to %2 s for an answer)")
                          .arg(_serverUrl.toString())
                          .arg(impliedTlsAnswerSeconds()));
    }

    if (_localDirPath.isEmpty()) {
        // Written back to the member, so that the path checks, the folder creation and the sync
        // folder definition further on work with the same path that is printed here.
        _localDirPath = defaultLocalFolder();
        printProgress(QStringLiteral("No --localdirpath given: the local folder is %1").arg(QDir::toNativeSeparators(_localDirPath)));
    }
    // Inside, around or on another account's sync folder, one account's files would reach the
    // other: refused before anything is stored. An unusable folder is told later, when made.
    QUrl folderAccountUrl = _serverUrl;
    // The user name becomes part of the URL because the host alone does not tell two accounts on
    // one server apart. Decoded mode takes the name literally, so a percent sign in it is not read
    // as the start of an escape.
    folderAccountUrl.setUserName(_userId, QUrl::DecodedMode);
    const auto validity = FolderMan::instance()->checkPathValidityForNewFolder(_localDirPath, folderAccountUrl);
    if (validity.first != FolderMan::PathValid && validity.first != FolderMan::PathUnusable) {
        printAccountSetupFromCommandLineStatusAndExit(validity.second, true);
        return;
    }
    // A missing folder and an empty one both pass. QDir::System makes sockets, pipes and device
    // files count as content too, while hidden entries are left out because QDir::Hidden is not
    // among the filters.
    const QDir folder(_localDirPath);
    // Hidden entries (a desktop's folder settings, say) do not make a folder "in use".
    if (folder.exists() && !folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty()) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Local folder %1 already exists and is non-empty!").arg(QDir::toNativeSeparators(_localDirPath)),
            true);
        return;
    }

    auto *credentials = new WebFlowCredentials(_userId, _appPassword);
    // From here on _account is set, and a failure takes the longer way out: the end waits for the
    // account's keychain jobs, up to keychainCleanupLimit.
    _account = AccountManager::createAccount();
    _account->setCredentials(credentials);
    _account->setUrl(_serverUrl);
    // The account's own handler decides on certificates; the complaints are kept for the text.
    connect(_account->networkAccessManager(), &QNetworkAccessManager::sslErrors, this,
            [this](QNetworkReply *, const QList<QSslError> &errors) {
                for (const QSslError &error : errors) {
                    // The signal can come again for later requests of the same account; a
                    // complaint that is already kept would otherwise appear twice in the joined
                    // text.
                    if (!_sslErrors.contains(error.errorString()))
                        _sslErrors.append(error.errorString());
                }
            });
    fetchUserName();
}

// Fills in the account's DAV user and display name before the listing is asked for. The DAV user
// is needed again in addAndSaveAccount, where it gives a second set of keychain keys.
void AccountSetupFromCommandLineJob::fetchUserName()
{
    auto *job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"));
    // The time-out is in milliseconds, so 30 s becomes 30000. Later requests keep their usual
    // limit: they are sent only after this one was answered, which settles that the server speaks
    // TLS.
    if (_serverUrlSchemeImplied)
        job->setTimeout(impliedTlsAnswerSeconds() * 1000);
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        QNetworkReply *reply = job->reply();
        // Transport failures are sorted out first, since the OCS status says nothing useful when
        // no proper answer came.
        if (job->timedOut() || (reply && reply->error() != QNetworkReply::NoError)) {
            fail(describeFailure(reply, job->timedOut()));
            return;
        }
        // The v1 OCS interface reports success as 100 in the body, so a refusal can arrive in a
        // reply that has no network error.
        if (statusCode != 100) {
            fail(QStringLiteral("Could not fetch the user name: the server answered with OCS status %1.").arg(statusCode));
            return;
        }
        // Missing members do not fail here: each lookup then yields an empty object or string, and
        // the names are set empty.
        const QJsonObject data = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        _account->setDavUser(data.value(QLatin1String("id")).toString());
        _account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());
        checkLastModifiedWithPropfind();
    });
    job->start();
}

// Runs once after the user query and again after each accepted redirect, each time with a new job
// against the account's current URL.
void AccountSetupFromCommandLineJob::checkLastModifiedWithPropfind()
{
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // A redirect must come back as a failure instead of being followed by itself, so that
    // acceptedRedirectBase can decide whether the app password may go to the target.
    job->setFollowRedirects(false);
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure);
    job->start();
}

QUrl AccountSetupFromCommandLineJob::acceptedRedirectBase(const QUrl &target) const
{
    const QUrl current = _account->url();
    // The app password follows only within the account's origin (another port is another
    // server), or to the https form of the same host.
    const bool sameHost = target.host().compare(current.host(), Qt::CaseInsensitive) == 0;
    // With equal schemes the effective ports must match, so a missing port and an explicit 443
    // count as the same for https. With different schemes only the step from http to https passes,
    // whatever the port; https to http is refused.
    const bool originOk = target.scheme() == current.scheme()
        ? AccessManager::effectivePort(target) == AccessManager::effectivePort(current)
        : current.scheme() == QLatin1String("http") && target.scheme() == QLatin1String("https");
    const QString davPath = _account->davPath();
    QString path = target.path();
    // The target must still end in the DAV path, or no base URL can be derived from it. The
    // counter starts at 0 and goes up after each accepted redirect, so with a limit of 3 the
    // fourth one is refused.
    if (!sameHost || !originOk || !path.endsWith(davPath) || _redirects >= maxRedirects)
        return QUrl();
    // What is left in front of the DAV path is the new base: with a DAV path of "/dav/u/", a
    // target path of "/cloud/dav/u/" becomes "/cloud".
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
    checkRemoteFolder();
}

// A remote folder that is not there fails the set-up before anything is stored.
void AccountSetupFromCommandLineJob::checkRemoteFolder()
{
    const QString remote = FolderDefinition::prepareTargetPath(_remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath);
    // The root needs no request of its own: the listing that led here was already made on "/" and
    // succeeded.
    if (remote == QLatin1String("/")) {
        addAndSaveAccount();
        return;
    }
    // A plain PROPFIND gives the resource type as text, which is empty for files and folders
    // alike; the listing parser reads the collection marker itself.
    auto *job = new LsColJob(_account, remote, this);
    job->setIgnoreCredentialFailure(true);
    job->setFollowRedirects(false);
    // Depth 0 asks about the named resource alone and not its children, so the list of folders
    // below is empty exactly when that resource carries no collection marker.
    job->setDepth("0");
    job->setProperties({QByteArrayLiteral("resourcetype")});
    connect(job, &LsColJob::directoryListingSubfolders, this, [this, job](const QStringList &folders) {
        job->deleteLater();
        if (folders.isEmpty()) {
            fail(QStringLiteral("The remote folder %1 is a file, not a folder.").arg(_remoteDirPath));
            return;
        }
        addAndSaveAccount();
    });
    connect(job, &LsColJob::finishedWithError, this, [this, job](QNetworkReply *reply) {
        // The deletion waits for the event loop, so the job can still be asked for its time-out
        // further down.
        job->deleteLater();
        const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (httpStatus == 404) {
            fail(QStringLiteral("The remote folder %1 does not exist on the server.").arg(_remoteDirPath));
            return;
        }
        fail(describeFailure(reply, job->timedOut()));
    });
    job->start();
}

void AccountSetupFromCommandLineJob::addAndSaveAccount()
{
    // Another configuration (--confdir) of this user on this server keeps its secrets under the
    // same keys: a failure puts back what the set-up replaced.
    _account->setProperty("id", AccountManager::instance()->generateFreeAccountId());
    // Set after the last redirect was followed: the keys below are built from this URL and must be
    // those under which the account's secrets will be stored.
    _account->setKeychainUrl(_account->url());
    const QString url = _account->keychainUrl().toString();
    const QString appPasswordSuffix = QStringLiteral("_app-password");
    QStringList keys;
    // Secrets may be kept under the name the user typed or under the id the server reported. Two
    // names that are set give four keys, two for each; an empty name adds none.
    for (const QString &user : {_userId, _account->davUser()}) {
        if (user.isEmpty())
            continue;
        keys << AbstractCredentials::keychainKey(url, user, _account->id())
             << AbstractCredentials::keychainKey(url, user + appPasswordSuffix, _account->id());
    }
    _keychainBackup = new KeychainEntryBackup(keys, this);
    // The account is stored only when the old entries have been read, since storing may overwrite
    // them. A set _keychainBackup also tells the failure path that there is something to restore.
    connect(_keychainBackup, &KeychainEntryBackup::readDone, this, &AccountSetupFromCommandLineJob::storeAccount);
    _keychainBackup->read();
}

void AccountSetupFromCommandLineJob::storeAccount()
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
    // A later write of the password would signal again and set up the sync folder a second time,
    // so the connection is dropped on the first result.
    disconnect(_account->credentials(), nullptr, this, nullptr);
    if (!errorString.isEmpty()) {
        // The account is forgotten before the failure is reported, because the end waits for the
        // account's keychain jobs and only then puts the earlier entries back.
        AccountManager::instance()->forgetAccount(accountState);
        fail(keychainFailureText(errorString));
        return;
    }
    setupLocalSyncFolder(accountState);
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure(QNetworkReply *reply)
{
    // The sender is known only while this runs as a slot of the job's signal; the uses below allow
    // for a null job.
    auto *job = qobject_cast<PropfindJob *>(sender());
    QString errorText;
    const QUrl redirect = reply ? reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl() : QUrl();
    const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (!redirect.isEmpty()) {
        // The redirect target may be relative. Resolved against the URL of the reply, it gets the
        // scheme, host and port that acceptedRedirectBase compares.
        const QUrl target = reply->url().resolved(redirect);
        qCInfo(lcAccountSetupCommandLineJob) << "Authed request was redirected to" << target.toString();
        const QUrl base = acceptedRedirectBase(target);
        if (base.isValid() && !base.isEmpty()) {
            ++_redirects;
            qCInfo(lcAccountSetupCommandLineJob) << "Setting account url to" << base.toString();
            // The listing is repeated with the new base, and the failure texts and keychain keys
            // of later steps follow it as well.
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
        // The server's own message says more about a refusal than the status line does.
        const bool serverMessage = httpStatus > 0 && httpStatus != 401 && job && _account->credentials()->stillValid(reply);
        // The body is used only for an HTTP answer other than 401 whose credentials still count as
        // valid. A time-out, a missing answer or a 401 goes to describeFailure, which has its own
        // words for them.
        errorText = serverMessage ? job->errorStringParsingBody() : describeFailure(reply, job && job->timedOut());
    } else {
        errorText = tr("There was an invalid response to an authenticated WebDAV request");
    }
    // The account manager does not know the account yet, so unlike the later failures this one has
    // no account to forget.
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed with error: %2.").arg(_account->displayName(), errorText),
        true);
}

void AccountSetupFromCommandLineJob::setupLocalSyncFolder(AccountState *accountState)
{
    FolderMan *folderMan = FolderMan::instance();
    FolderDefinition definition;
    definition.localPath = _localDirPath;
    // Prepared in the same way as in checkRemoteFolder, so the folder that was checked is the one
    // that gets synced.
    definition.targetPath = FolderDefinition::prepareTargetPath(_remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath);
    definition.virtualFilesMode = _isVfsEnabled ? bestAvailableVfsMode() : Vfs::Off;
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    definition.alias = QString::number(folderMan->map().size());
    if (folderMan->navigationPaneHelper().showInExplorerNavigationPane())
        definition.navigationPaneClsid = QUuid::createUuid();

    // A local failure takes back only what this set-up stored: the app password the user handed
    // in stays valid on the server, for every other client that uses it.
    if (!createLocalFolder()) {
        AccountManager::instance()->forgetAccount(accountState);
        fail(QStringLiteral("Folder creation failed. Could not create local folder %1").arg(_localDirPath));
        return;
    }
    // The new folder must not start syncing before the program ends.
    folderMan->setSyncEnabled(false);
    Folder *folder = folderMan->addFolder(accountState, definition);
    if (!folder) {
        AccountManager::instance()->forgetAccount(accountState);
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.").arg(_account->displayName()),
            true);
        return;
    }
    if (definition.virtualFilesMode != Vfs::Off)
        folder->setRootPinState(PinState::OnlineOnly);
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, {QStringLiteral("/")});
    Utility::setupFavLink(_localDirPath);
    qCInfo(lcAccountSetupCommandLineJob).noquote() << QStringLiteral("Folder %1 setup from command line success.").arg(_localDirPath);
    succeed();
}

bool AccountSetupFromCommandLineJob::createLocalFolder()
{
    qCInfo(lcAccountSetupCommandLineJob) << "Creating folder" << _localDirPath;
    // Remember which folders are new, so that a failure takes away exactly those.
    QStringList missing;
    // Climbs from the wanted folder to the nearest existing one and lists the outermost missing
    // folder first: if only "/home/u" exists, "/home/u/a/b" gives "/home/u/a" and then
    // "/home/u/a/b". cleanPath removes a trailing slash, which would otherwise make the first step
    // up yield the same folder again.
    for (QString path = QDir::cleanPath(_localDirPath); !QFileInfo::exists(path); path = QFileInfo(path).path())
        missing.prepend(path);
    for (const QString &path : qAsConst(missing)) {
        // mkdir makes a single level, so the outer folder has to come first. If a level fails, the
        // ones made before it are already recorded and the failure path removes them.
        if (!QDir().mkdir(path))
            return false;
        _createdFolders.append(path);
    }
    FileSystem::setFolderMinimumPermissions(_localDirPath);
    // When something already exists at the path the loops above do nothing; this test then rejects
    // a plain file.
    return QFileInfo(_localDirPath).isDir();
}

void AccountSetupFromCommandLineJob::removeCreatedLocalFolders()
{
    // rmdir leaves a folder that something was put into.
    while (!_createdFolders.isEmpty()) {
        // Innermost first, since a folder that still holds another cannot be removed.
        const QString path = _createdFolders.takeLast();
        QDir().rmdir(path);
    }
}

QString AccountSetupFromCommandLineJob::keychainFailureText(const QString &errorString)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || errorString.contains(QLatin1String("org.freedesktop"))
        || errorString.contains(QLatin1String("D-Bus"), Qt::CaseInsensitive)) {
        return QStringLiteral(
            "Could not store the app password: no keychain service is running (Secret Service over D-Bus). "
            "Start a D-Bus session with an unlocked keyring, for example: run \"dbus-run-session -- bash\", in that "
            "shell \"gnome-keyring-daemon --unlock --components=secrets\" (type a password for the keyring, then "
            "Ctrl-D), then this command again; the program later runs in the same session.");
    }
    return QStringLiteral("Could not store the app password in the keychain: %1").arg(errorString);
}

void AccountSetupFromCommandLineJob::printProgress(const QString &text)
{
    qCInfo(lcAccountSetupCommandLineJob).noquote() << text;
    std::fprintf(stdout, "%s\n", qUtf8Printable(text));
    // Output to a pipe or file is buffered in blocks; without the flush the text could appear only
    // when the program ends.
    std::fflush(stdout);
}

void AccountSetupFromCommandLineJob::fail(const QString &reason)
{
    printAccountSetupFromCommandLineStatusAndExit(reason, true);
}

void AccountSetupFromCommandLineJob::succeed()
{
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
}

// Created folders are removed at once, while the end itself is always deferred. On failure up to
// three routes lead to it: the restored signal, the keychain wait when there is no backup, and the
// time limit.
void AccountSetupFromCommandLineJob::printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure)
{
    if (isFailure)
        qCWarning(lcAccountSetupCommandLineJob).noquote() << status;
    else
        qCInfo(lcAccountSetupCommandLineJob).noquote() << status;
    // Whoever ran the command sees the outcome, also without a log file.
    std::fprintf(isFailure ? stderr : stdout, "%s\n", qUtf8Printable(status));
    std::fflush(isFailure ? stderr : stdout);
    if (isFailure)
        removeCreatedLocalFolders();
    const QPointer<AccountSetupFromCommandLineJob> self(this);
    const auto end = [self, isFailure] {
        // Whichever route comes first wins. If the keychain is done after 2 s, the timer at 10 s
        // finds the job gone or already ending and does nothing.
        if (!self || self->_ending)
            return;
        self->_ending = true;
        self->deleteLater();
        if (!isFailure) {
            QCoreApplication::quit();
            return;
        }
        // A refused set-up leaves no configuration behind, not even the start's own entries: put
        // back after the program's own last save on quitting.
        const ConfigurationSnapshot configuration = self->_configurationAsFound;
        // The application is the context and the snapshot is captured by value because the job is
        // deleted before this runs. Slots run in the order they were connected, so connecting this
        // late puts it behind handlers connected earlier.
        connect(qApp, &QCoreApplication::aboutToQuit, qApp, [configuration] { configuration.restore(); });
        QCoreApplication::exit(1);
    };
    if (!isFailure || !_account) {
        // Goes through the event loop even without a delay: quit and exit have no effect before
        // the loop runs, and the calling step can finish before the job is released.
        QTimer::singleShot(0, this, end);
        return;
    }
    // The app password a failed set-up stored must be gone from the keychain before the end,
    // and what it replaced back; a keychain that does not answer must not keep the command
    // waiting for ever.
    const auto restoreThenEnd = [self, end] {
        if (!self || !self->_keychainBackup) {
            end();
            return;
        }
        // Connected before restore() is called, so that a quick answer is not missed.
        connect(self->_keychainBackup, &KeychainEntryBackup::restored, self, end);
        self->_keychainBackup->restore();
    };
    // The restore has to wait for the account's pending keychain jobs, or a late write or removal
    // could undo what it put back.
    AccountManager::whenKeychainJobsEnd(_account, restoreThenEnd);
    // The limit counts from here and covers both the wait for the jobs and the restore. With the
    // job as context, the timer does nothing once the job is deleted.
    QTimer::singleShot(keychainCleanupLimit, this, end);
}

} // namespace SKV
