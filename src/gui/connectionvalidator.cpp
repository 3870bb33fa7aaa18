// SPDX-License-Identifier: GPL-2.0-or-later
#include "connectionvalidator.h"

#include "accessmanager.h"
#include "account.h"
#include "accountstate.h"
#include "checkserverjob.h"
#include "clientproxy.h"
#include "clientsideencryption.h"
#include "clock.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"
#include "protocolconstants.h"
#include "propfindjob.h"
#include "userinfo.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace SKV {

// Finds out step by step whether an account can be used: proxy, status document, authenticated
// PROPFIND, capabilities, user information and end-to-end set-up. The success slot of one step
// starts the next, while refusals and errors go to reportResult(), which sends one result with the
// texts gathered in _errors and then has the object deleted. checkServerAndAuth() runs the whole
// chain; checkAuthentication() started on its own ends after the PROPFIND. An instance therefore
// serves a single check.
Q_LOGGING_CATEGORY(lcConnectionValidator, "corvane.sync.connectionvalidator", QtInfoMsg)

namespace {
// Shared by all validators and read when a job is set up, so a change affects later requests only.
// The guard for the whole check does not use it and keeps the constant.
int requestTimeoutMsec = ConnectionValidator::timeoutToUseMsec;
constexpr int httpServiceUnavailable = 503;
const QString capabilitiesPath = QStringLiteral("ocs/v1.php/cloud/capabilities");
} // namespace

ConnectionValidator::ConnectionValidator(AccountStatePtr accountState, QObject *parent)
    : QObject(parent)
    , _accountState(std::move(accountState))
    , _account(_accountState ? _accountState->account() : AccountPtr())
{
    // The registration lets a status travel through queued connections, which look its type up at
    // run time.
    qRegisterMetaType<ConnectionValidator::Status>("SKV::ConnectionValidator::Status");
}

ConnectionValidator::~ConnectionValidator() = default;

void ConnectionValidator::setRequestTimeoutMsec(int msec)
{
    requestTimeoutMsec = msec;
}

// True means that the result has gone out and this object is due for deletion, so the caller must
// return at once.
bool ConnectionValidator::reportIfNotConfigured()
{
    if (_account)
        return false;
    _errors << tr("No Corvane account configured");
    reportResult(NotConfigured);
    return true;
}

void ConnectionValidator::checkServerAndAuth()
{
    if (reportIfNotConfigured())
        return;
    qCDebug(lcConnectionValidator) << "Checking server and authentication";
    // Read by slotAuthSuccess(): only a full check goes on to the capabilities after the login has
    // worked.
    _isCheckingServerAndAuth = true;

    // A step that never ends (the user information, the end-to-end set-up) must not keep the
    // account from being checked again: the whole check has the same budget as one request.
    _guard = Clock::instance()->createTimer(this);
    _guard->setSingleShot(true);
    connect(_guard, &Timer::timeout, this, [this] {
        qCWarning(lcConnectionValidator) << "The check did not end in time for" << _account->url();
        _errors << tr("Timeout");
        reportResult(Timeout);
    });
    // The time runs from here, so the proxy lookup counts too and all steps share the budget: if
    // the status answer uses up half of it, the other half is left for everything after.
    _guard->start(std::chrono::milliseconds(timeoutToUseMsec));

    if (ClientProxy::isUsingSystemDefault()) {
        qCDebug(lcConnectionValidator) << "Trying to look up system proxy";
        // The chain pauses until the lookup calls systemProxyLookupDone(), which sets the proxy
        // and goes on with the status request.
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, SLOT(systemProxyLookupDone(QNetworkProxy)));
        return;
    }
    // The application-wide proxy; the caller returns before the first request goes out.
    if (QNetworkAccessManager *manager = _account->networkAccessManager())
        manager->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    QTimer::singleShot(0, this, &ConnectionValidator::slotCheckServerAndAuth);
}

void ConnectionValidator::systemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        qCWarning(lcConnectionValidator) << "Bailing out, the account had been deleted";
        return;
    }
    if (proxy.type() != QNetworkProxy::NoProxy)
        qCInfo(lcConnectionValidator) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    else
        qCInfo(lcConnectionValidator) << "No system proxy set by OS";
    // The manager can be null when the account has no credentials; slotCheckServerAndAuth() then
    // reports that.
    if (QNetworkAccessManager *manager = _account->networkAccessManager())
        manager->setProxy(proxy);
    slotCheckServerAndAuth();
}

void ConnectionValidator::slotCheckServerAndAuth()
{
    // Without credentials the account has no access manager, and no request can go out.
    if (!_account->networkAccessManager()) {
        qCWarning(lcConnectionValidator) << "The account" << _account->url() << "has no credentials to check";
        _errors << tr("The account has no login");
        reportResult(NotConfigured);
        return;
    }
    // The job is a child of the validator, as are those of the later steps, so it goes away with
    // it when the check ends early.
    auto *checkJob = new CheckServerJob(_account, this);
    checkJob->setTimeout(requestTimeoutMsec);
    // A refused login here is not the credentials' fault: the status file needs none.
    checkJob->setIgnoreCredentialFailure(true);
    connect(checkJob, &CheckServerJob::instanceFound, this, &ConnectionValidator::slotStatusFound);
    connect(checkJob, &CheckServerJob::instanceNotFound, this, &ConnectionValidator::slotNoStatusFound);
    connect(checkJob, &CheckServerJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    checkJob->start();
}

// Reduces the target to the server's address for the message: the status path is cut off first,
// then the slashes left at the end, so /cloud/ followed by the status path becomes /cloud.
QString ConnectionValidator::redirectedText(const QUrl &target) const
{
    QUrl server = target;
    QString path = server.path();
    if (path.endsWith(QLatin1String(Protocol::statusPath)))
        path.chop(int(qstrlen(Protocol::statusPath)));
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    server.setPath(path);
    // toDisplayString() leaves out a password contained in the URL, which matters because this
    // text is shown to the user.
    return tr("The server redirected to another address: %1").arg(server.toDisplayString());
}

// The host must be the same apart from letter case, and the scheme must stay or rise from http to
// https. Port and path are not compared, so a move into a subfolder of the same host is accepted.
bool ConnectionValidator::isAcceptedServerMove(const QUrl &from, const QUrl &to) const
{
    if (from.host().compare(to.host(), Qt::CaseInsensitive) != 0)
        return false;
    const QString fromScheme = from.scheme().toLower();
    const QString toScheme = to.scheme().toLower();
    return fromScheme == toScheme || (fromScheme == QLatin1String("http") && toScheme == QLatin1String("https"));
}

void ConnectionValidator::slotStatusFound(const QUrl &url, const QJsonObject &info)
{
    qCInfo(lcConnectionValidator) << url << "has server version" << CheckServerJob::versionString(info) << "("
                                  << CheckServerJob::version(info) << ")";

    if (url != _account->url()) {
        // The credentials go wherever the account URL points, so only a move within the same
        // host (and not down from https) is taken over.
        if (!isAcceptedServerMove(_account->url(), url)) {
            qCWarning(lcConnectionValidator) << "Not following the status document from" << _account->url() << "to" << url;
            _errors << redirectedText(url);
            reportResult(StatusNotFound);
            return;
        }
        qCInfo(lcConnectionValidator) << "status.php was redirected to" << url.toString();
        // Set before the next step, so that the PROPFIND and the capabilities request go to the
        // new address; the signal then asks for the account to be saved.
        _account->setUrl(url);
        Q_EMIT _account->wantsAccountSaved(_account.data());
    }

    const QString version = CheckServerJob::version(info);
    // A missing version does not end the check here, since the capabilities can supply one later.
    // When the version check returns false it has already reported the result.
    if (!version.isEmpty() && !setAndCheckServerVersion(version))
        return;

    // Going through QVariant also accepts the text "true", where QJsonValue::toBool() would take
    // only a real boolean. The version is checked first, so a server that is too old is reported
    // as such even during maintenance.
    if (info.value(QStringLiteral("maintenance")).toVariant().toBool()) {
        reportResult(MaintenanceMode);
        return;
    }

    // The zero timer lets the status job finish delivering its signal before the next request is
    // made.
    QTimer::singleShot(0, this, &ConnectionValidator::checkAuthentication);
}

void ConnectionValidator::slotNoStatusFound(QNetworkReply *reply)
{
    // sender() is the job while its signal is being delivered; should the cast give null, the
    // texts below come from the reply instead.
    auto *job = qobject_cast<CheckServerJob *>(sender());
    // peek() logs at most 1024 bytes and leaves them in the reply, so the body can still be read
    // afterwards.
    qCWarning(lcConnectionValidator) << reply->error() << (job ? job->errorString() : QString()) << reply->peek(1024);
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        reportResult(SslError);
        return;
    }

    // A redirect the job would not follow (to plain http, for one) is named as such.
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect target may be relative, such as /login, and is therefore resolved against the
    // reply's own URL for the message. Without an HTTP answer the status above is 0 and the
    // redirect case is passed over.
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    AbstractCredentials *credentials = _account->credentials();
    if (httpStatus >= 300 && httpStatus < 400 && target.isValid())
        _errors.append(redirectedText(reply->url().resolved(target)));
    else if (credentials && AccessManager::isFromCredentialsOrigin(reply) && !credentials->stillValid(reply))
        _errors.append(tr("Authentication error: Either username or password are wrong."));
    else
        _errors.append(job ? job->errorString() : reply->errorString());
    // Apart from the TLS failure handled above, the cases differ only in their text; the status is
    // the same for each.
    reportResult(StatusNotFound);
}

void ConnectionValidator::slotJobTimeout(const QUrl &url)
{
    Q_UNUSED(url)
    _errors.append(tr("Timeout"));
    reportResult(Timeout);
}

void ConnectionValidator::checkAuthentication()
{
    if (reportIfNotConfigured())
        return;
    AbstractCredentials *credentials = _account->credentials();
    // Ends the check without a request, because a login that is not loaded yet would look like a
    // wrong one.
    if (!credentials || !credentials->ready()) {
        reportResult(CredentialsNotReady);
        return;
    }

    qCDebug(lcConnectionValidator) << "# Check whether authenticated propfind works.";
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setTimeout(requestTimeoutMsec);
    // One property of the root folder is enough: only the success of the request counts, and
    // slotAuthSuccess() takes no value from it.
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this, &ConnectionValidator::slotAuthSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &ConnectionValidator::slotAuthFailed);
    job->start();
}

void ConnectionValidator::slotAuthFailed(QNetworkReply *reply)
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    // The fallback for errors that none of the cases below names: an HTTP 500, for example, is
    // reported as Timeout together with the error text of the job.
    Status status = Timeout;
    AbstractCredentials *credentials = _account->credentials();

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        _errors << (job ? job->errorStringParsingBody() : reply->errorString());
        status = SslError;
    } else if (AccessManager::isFromCredentialsOrigin(reply)
               && (reply->error() == QNetworkReply::AuthenticationRequiredError || (credentials && !credentials->stillValid(reply)))) {
        // Only the account's own server can refuse its login; a host it was redirected to cannot.
        qCWarning(lcConnectionValidator) << "******** Password is wrong!" << reply->error();
        _errors << tr("The provided credentials are not correct");
        status = CredentialsWrong;
    } else if (reply->error() != QNetworkReply::NoError) {
        _errors << (job ? job->errorStringParsingBody() : reply->errorString());
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == httpServiceUnavailable) {
            // An HTTP 503 has a status of its own, so the text just added is dropped and the
            // result goes out without one.
            _errors.clear();
            status = ServiceUnavailable;
        }
    }
    reportResult(status);
}

void ConnectionValidator::slotAuthSuccess()
{
    // Texts from earlier steps no longer apply once the login has worked.
    _errors.clear();
    if (!_isCheckingServerAndAuth) {
        reportResult(Connected);
        return;
    }
    checkServerCapabilities();
}

void ConnectionValidator::checkServerCapabilities()
{
    auto *job = new JsonApiJob(_account, capabilitiesPath, this);
    job->setTimeout(requestTimeoutMsec);
    // Without this signal the chain stands still here until the guard reports Timeout.
    connect(job, &JsonApiJob::jsonReceived, this, &ConnectionValidator::slotCapabilitiesRecieved);
    job->start();
}

void ConnectionValidator::slotCapabilitiesRecieved(const QJsonDocument &json)
{
    // Each missing level yields an empty object, so an answer of another shape ends up as empty
    // capabilities and the chain still goes on.
    const QJsonObject caps = json.object()
                                 .value(QStringLiteral("ocs"))
                                 .toObject()
                                 .value(QStringLiteral("data"))
                                 .toObject()
                                 .value(QStringLiteral("capabilities"))
                                 .toObject();
    qCInfo(lcConnectionValidator) << "Server capabilities" << caps;
    _account->setCapabilities(caps.toVariantMap());

    const QString serverVersion = caps.value(QStringLiteral("core"))
                                      .toObject()
                                      .value(QStringLiteral("status"))
                                      .toObject()
                                      .value(QStringLiteral("version"))
                                      .toString();
    // This second version check covers a status document that named no version, and replaces the
    // stored version when both name one.
    if (!serverVersion.isEmpty() && !setAndCheckServerVersion(serverVersion))
        return;

    const QJsonObject directEditing = caps.value(QStringLiteral("files")).toObject().value(QStringLiteral("directEditing")).toObject();
    // Absent entries give an empty URL and an empty tag. The chain does not wait for the editors;
    // the user is fetched right away.
    _account->fetchDirectEditors(QUrl(directEditing.value(QStringLiteral("url")).toString()),
        directEditing.value(QStringLiteral("etag")).toString());

    fetchUser();
}

void ConnectionValidator::fetchUser()
{
    auto *userInfo = new UserInfo(_accountState.data(), true, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, &ConnectionValidator::slotUserFetched);
    // Activated only after the connection is made, so that an answer cannot be missed.
    userInfo->setActive(true);
}

// Stores the version and returns false when it is too old; the result has been reported by then,
// so callers must stop.
bool ConnectionValidator::setAndCheckServerVersion(const QString &version)
{
    qCInfo(lcConnectionValidator) << _account->url() << "has server version" << version;
    _account->setServerVersion(version);

    const int packed = _account->serverVersionInt();
    // A packed version of 0 passes without comparison, so a text that yields no number does not
    // end the check. Otherwise 6.x is refused and 7.0.0 is the first to pass.
    if (packed != 0 && packed < Account::makeServerVersion(7, 0, 0)) {
        _errors.append(tr("The configured server for this client is too old"));
        _errors.append(tr("Please update to the latest server and restart the client."));
        reportResult(ServerVersionMismatch);
        return false;
    }

    // Works because the slots call this directly while a job's signal is being delivered. Called
    // from elsewhere, sender() gives no job and the HTTP/2 flag stays as it was.
    if (auto *job = qobject_cast<AbstractNetworkJob *>(sender())) {
        if (QNetworkReply *reply = job->reply())
            _account->setHttp2Supported(reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
    }
    return true;
}

void ConnectionValidator::slotUserFetched(UserInfo *userInfo)
{
    if (userInfo) {
        userInfo->setActive(false);
        // Deleted later, since the object is still in the middle of sending the signal that led
        // here.
        userInfo->deleteLater();
    }
    // Connected before initialize(), which might otherwise finish before anyone listens and leave
    // the check to the guard.
    connect(_account->e2e(), &ClientSideEncryption::initializationFinished, this, &ConnectionValidator::reportConnected);
    _account->e2e()->initialize(_account);
}

void ConnectionValidator::reportConnected()
{
    reportResult(Connected);
}

void ConnectionValidator::reportResult(Status status)
{
    // A late answer of a step (after the guard) changes nothing: one check, one result.
    if (_reported)
        return;
    // Set before the signal goes out, so a report caused by one of its receivers is ignored as
    // well.
    _reported = true;
    // There is no guard when checkAuthentication() was started on its own.
    if (_guard)
        _guard->stop();
    Q_EMIT connectionResult(status, _errors);
    // Deleted through the event loop, because slots of this object and signals of its child jobs
    // may still be running further up the call stack.
    deleteLater();
}

} // namespace SKV
