// SPDX-License-Identifier: GPL-2.0-or-later
#include "httpcredentials.h"

#include "abstractnetworkjob.h"
#include "accessmanager.h"
#include "account.h"
#include "asserts.h"
#include "httpcredentialsaccessmanager.h"
#include "keychainchunk.h"
#include "protocolconstants.h"
#include "simplenetworkjob.h"
#include "theme.h"
#include "utility.h"

#include <QAuthenticator>
#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSslKey>

namespace SKV {

// Runs the login of an account with either a password or an OAuth2 refresh token, plus an optional
// client certificate. Fetching and storing are chains of keychain jobs in which each finished slot
// starts the next step, with the password or refresh token last. For OAuth2, _password holds the
// short-lived access token: a refused request starts a refresh, jobs that fail meanwhile wait in
// _retryQueue, and finishRefresh() resends them and emits fetched(). _ready, the null or non-null
// state of _refreshToken and the failure counters steer these paths.
Q_LOGGING_CATEGORY(lcHttpCredentials, "corvane.sync.credentials.http", QtInfoMsg)

namespace {
const QString userC = QStringLiteral("user");
const QString isOAuthC = QStringLiteral("oauth");
const QString clientCertBundleC = QStringLiteral("clientCertPkcs12");
// The names with a leading underscore are appended to the user name to form keychain entries; the
// others are keys of the account's credential settings.
const QString clientCertPasswordC = QStringLiteral("_clientCertPassword");
const QString clientCertificatePEMC = QStringLiteral("_clientCertificatePEM");
const QString clientKeyPEMC = QStringLiteral("_clientKeyPEM");

constexpr int httpBadRequest = 400;
constexpr int httpUnauthorized = 401;

void timerCall(std::chrono::milliseconds delay, QObject *context, std::function<void()> call)
{
    QTimer::singleShot(delay, context, std::move(call));
}

// One variable for the whole process: setDelayedCall() changes the waiting of every
// HttpCredentials object, and an empty function brings the timer back.
HttpCredentials::DelayedCall delayedCall = timerCall;

// Still an OAuth2 login, with nothing left to renew its access token: only a new browser
// login helps. Not null, as a null refresh token would make the login a password login.
QString emptyRefreshToken()
{
    return QString(QLatin1String(""));
}

bool isBackendUnavailable(KeychainJob::Error error)
{
    return error == KeychainJob::NoBackendAvailable || error == KeychainJob::OtherError;
}
} // namespace

HttpCredentials::HttpCredentials() = default;

HttpCredentials::HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle,
                                 const QByteArray &clientCertPassword)
    : HttpCredentials()
{
    _user = user;
    _password = password;
    // The login is complete as given, so fetchFromKeychain() reports it at once without reading
    // the keychain.
    _ready = true;
    _clientCertBundle = clientCertBundle;
    _clientCertPassword = clientCertPassword;
    _retryOnKeyChainError = false;
    if (!unpackClientCertBundle())
        SKV_ASSERT(false && "pkcs12 client cert bundle passed to HttpCredentials must be valid");
}

HttpCredentials::~HttpCredentials() = default;

void HttpCredentials::setDelayedCall(const DelayedCall &call)
{
    delayedCall = call ? call : DelayedCall(timerCall);
}

// The first failure waits the first delay, the second twice and the third four times that, up to
// the cap. The loop stops once the cap is reached, so a long streak cannot overflow the delay;
// zero failures give the first delay as well.
std::chrono::milliseconds HttpCredentials::refreshRetryDelay(int failures)
{
    const std::chrono::milliseconds first{Protocol::oauthRefreshRetryFirstMsec};
    const std::chrono::milliseconds cap{Protocol::oauthRefreshRetryMaxMsec};
    std::chrono::milliseconds delay = first;
    for (int i = 1; i < failures && delay < cap; ++i)
        delay *= 2;
    return std::min(delay, cap);
}

void HttpCredentials::setAccount(Account *account)
{
    // The base class must set _account first, because fetchUser() reads the name from its
    // settings. A name given to the constructor is kept.
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty())
        fetchUser();
}

QString HttpCredentials::authType() const
{
    return QStringLiteral("http");
}

QString HttpCredentials::user() const
{
    return _user;
}

QString HttpCredentials::password() const
{
    return _password;
}

QNetworkAccessManager *HttpCredentials::createQNAM() const
{
    auto qnam = new HttpCredentialsAccessManager(this);
    // The two signals work against each other: a challenge marks the reply and may start a
    // refresh, while a finished reply that the server accepted resets the counters of refused
    // tokens.
    connect(qnam, &AccessManager::credentialsChallenge, this, &HttpCredentials::slotAuthentication);
    connect(qnam, &QNetworkAccessManager::finished, this, &HttpCredentials::slotReplyFinished);
    return qnam;
}

bool HttpCredentials::ready() const
{
    return _ready;
}

QString HttpCredentials::fetchUser()
{
    _user = _account->credentialSetting(userC).toString();
    return _user;
}

bool HttpCredentials::isUsingOAuth() const
{
    // Null means a password login; empty but not null means an OAuth2 login without a usable
    // token. Any code that clears the token must use emptyRefreshToken() to keep this difference.
    return !_refreshToken.isNull();
}

QString HttpCredentials::keychainEntry(const QString &name, bool withAccountId) const
{
    // Without the account id this is the older form of the name, which is read during migration
    // and deleted after it. The result is empty when the URL or the name is empty.
    return keychainKey(_account->keychainUrl().toString(), name, withAccountId ? _account->id() : QString());
}

KeychainJob *HttpCredentials::startKeychainJob(KeychainJob::Operation operation, const QString &entry, const QByteArray &data)
{
    auto job = new KeychainJob(operation, Theme::instance()->appName(), entry, this);
    // Deleting also clears what an insecure store of an older version may hold.
    job->setInsecureFallback(operation == KeychainJob::Delete);
    if (operation == KeychainJob::Write)
        job->setBinaryData(data);
    return job;
}

void HttpCredentials::readKeychainEntry(const QString &entry, void (HttpCredentials::*done)(KeychainJob *))
{
    KeychainJob *job = startKeychainJob(KeychainJob::Read, entry);
    connect(job, &KeychainJob::finished, this, done);
    job->start();
}

void HttpCredentials::writeKeychainEntry(const QString &entry, const QByteArray &data, void (HttpCredentials::*done)(KeychainJob *))
{
    KeychainJob *job = startKeychainJob(KeychainJob::Write, entry, data);
    connect(job, &KeychainJob::finished, this, done);
    job->start();
}

// Fetching

void HttpCredentials::fetchFromKeychain()
{
    _wasFetched = true;
    fetchUser();

    // Each path owes the caller one fetched(). When refreshAccessToken() returns true,
    // finishRefresh() emits it later; when it returns false, nothing else will, so it is emitted
    // here.
    if (!_ready && !_refreshToken.isEmpty()) {
        // The access token was invalidated; the refresh token gets a new one.
        if (!refreshAccessToken())
            Q_EMIT fetched();
        return;
    }
    if (_ready) {
        Q_EMIT fetched();
        return;
    }
    // Every read of the keychain begins with the entries that carry the account id;
    // slotReadJobDone() switches to the old names if the login is not found.
    _keychainMigration = false;
    fetchFromKeychainHelper();
}

void HttpCredentials::fetchFromKeychainHelper()
{
    _clientCertBundle = _account->credentialSetting(clientCertBundleC).toByteArray();
    // A bundle in the settings already contains certificate and key, so only its password has to
    // come from the keychain. Otherwise certificate and key are two PEM entries, read one after
    // the other.
    if (!_clientCertBundle.isEmpty()) {
        readKeychainEntry(keychainEntry(_user + clientCertPasswordC, true), &HttpCredentials::slotReadClientCertPasswordJobDone);
        return;
    }
    readKeychainEntry(keychainEntry(_user + clientCertificatePEMC, !_keychainMigration),
                      &HttpCredentials::slotReadClientCertPEMJobDone);
}

bool HttpCredentials::keychainUnavailableRetryLater(KeychainJob *job)
{
    const bool retry = _retryOnKeyChainError && isBackendUnavailable(job->error());
    // Cleared whatever the outcome, so a backend that fails again after the delay is not waited
    // for here a second time and the chain goes on to the next entry.
    _retryOnKeyChainError = false;
    if (!retry)
        return false;
    qCInfo(lcHttpCredentials) << "Backend unavailable (yet?) Retrying in a few seconds." << job->errorString();
    QTimer::singleShot(KeychainChunk::retryDelay(), this, &HttpCredentials::fetchFromKeychainHelper);
    return true;
}

void HttpCredentials::slotReadClientCertPasswordJobDone(KeychainJob *job)
{
    if (keychainUnavailableRetryLater(job))
        return;

    if (job->error() == KeychainJob::NoError)
        _clientCertPassword = job->binaryData();
    else
        qCWarning(lcHttpCredentials) << "Could not retrieve client cert password from keychain" << job->errorString();

    if (!unpackClientCertBundle())
        qCWarning(lcHttpCredentials) << "Could not unpack client cert bundle";
    // The certificate and key now live in their own members. With the bundle cleared, a later
    // persist() does not store it again, and its password does not stay in memory.
    _clientCertBundle.clear();
    _clientCertPassword.clear();

    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadClientCertPEMJobDone(KeychainJob *job)
{
    if (keychainUnavailableRetryLater(job))
        return;

    // A missing or unreadable certificate does not stop the chain, since many logins have none;
    // the key and the password are still read.
    const QByteArray pem = job->binaryData();
    if (job->error() == KeychainJob::NoError && !pem.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
        if (!certificates.isEmpty())
            _clientSslCertificate = certificates.first();
    }

    readKeychainEntry(keychainEntry(_user + clientKeyPEMC, !_keychainMigration), &HttpCredentials::slotReadClientKeyPEMJobDone);
}

void HttpCredentials::slotReadClientKeyPEMJobDone(KeychainJob *job)
{
    const QByteArray pem = job->binaryData();
    if (job->error() == KeychainJob::NoError && !pem.isEmpty()) {
        // QSslKey has to be told the algorithm, so each is tried until one gives a usable key. An
        // EC key, for example, fails as RSA and DSA and loads on the third try.
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Dsa, QSsl::Ec}) {
            _clientSslKey = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!_clientSslKey.isNull())
                break;
        }
        if (_clientSslKey.isNull())
            qCWarning(lcHttpCredentials) << "Could not load SSL key into Qt!";
    }
    slotReadPasswordFromKeychain();
}

void HttpCredentials::slotReadPasswordFromKeychain()
{
    readKeychainEntry(keychainEntry(_user, !_keychainMigration), &HttpCredentials::slotReadJobDone);
}

void HttpCredentials::slotReadJobDone(KeychainJob *job)
{
    const KeychainJob::Error error = job->error();
    // A busy or locked keychain says nothing about the login: the account waits for it instead
    // of signing out and asking for a new one.
    if (KeychainReadRetry::leftUnanswered(job)) {
        qCWarning(lcHttpCredentials) << "The keychain did not answer a read of the login:" << job->errorString();
        // Only the read of the password or token is repeated, as the certificate steps are done.
        // fetched() is held back until the keychain answers.
        _passwordReadRetry.schedule([this] { slotReadPasswordFromKeychain(); });
        return;
    }
    _passwordReadRetry.reset();
    // The flag also prevents a loop: when the old names hold nothing either, the second
    // EntryNotFound falls through and ends the fetch without a login.
    if (!_keychainMigration && error == KeychainJob::EntryNotFound) {
        qCWarning(lcHttpCredentials) << "Could not find keychain entries, attempting to read from legacy locations";
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    // Both kinds of secret are stored under the same entry name, so only this setting tells
    // whether the text is a refresh token or a password.
    if (_account->credentialSetting(isOAuthC).toBool()) {
        // An OAuth2 login stays one even when the keychain holds no refresh token.
        const QString refreshToken = job->textData();
        _refreshToken = refreshToken.isEmpty() ? emptyRefreshToken() : refreshToken;
    } else {
        _password = job->textData();
    }

    if (_user.isEmpty())
        qCWarning(lcHttpCredentials) << "Strange: User is empty!";

    // A stored refresh token is not a login yet: it must first be exchanged for an access token,
    // and fetched() then comes from finishRefresh(). A password is usable at once. An OAuth2 login
    // without a token ends in the branch that is not ready.
    const bool readOk = error == KeychainJob::NoError;
    if (!_refreshToken.isEmpty() && readOk) {
        if (!refreshAccessToken())
            Q_EMIT fetched();
    } else {
        if (!_password.isEmpty() && readOk) {
            _ready = true;
        } else {
            // A missing entry just means that there is no stored login, so it leaves no error
            // text; other failures keep the keychain's message.
            _fetchErrorString = error == KeychainJob::EntryNotFound ? QString() : job->errorString();
            _password.clear();
            _ready = false;
        }
        Q_EMIT fetched();
    }

    if (_keychainMigration && _ready) {
        persist();
        deleteOldKeychainEntries();
        qCWarning(lcHttpCredentials) << "Migrated old keychain entries";
    }
}

// No bundle counts as success, so a login without a client certificate passes. The bundle's CA
// certificates are read, as the Qt call offers them, but not kept.
bool HttpCredentials::unpackClientCertBundle()
{
    if (_clientCertBundle.isEmpty())
        return true;

    QBuffer certBuffer(&_clientCertBundle);
    certBuffer.open(QIODevice::ReadOnly);
    QList<QSslCertificate> caCertificates;
    return QSslCertificate::importPkcs12(&certBuffer, &_clientSslKey, &_clientSslCertificate, &caCertificates,
                                         _clientCertPassword);
}

void HttpCredentials::deleteOldKeychainEntries()
{
    // These names lack the account id, so the entries that persist() writes under the id are not
    // touched.
    for (const QString &name : QStringList{_user, QString(_user + clientKeyPEMC), QString(_user + clientCertificatePEMC)})
        startKeychainJob(KeychainJob::Delete, keychainEntry(name, false))->start();
}

// Storing and dropping

void HttpCredentials::persist()
{
    if (_user.isEmpty()) {
        // Nothing was ever fetched.
        return;
    }

    // The settings are filled in before wantsAccountSaved is emitted, so that a slot which saves
    // the account finds the current values.
    _account->setCredentialSetting(userC, _user);
    _account->setCredentialSetting(isOAuthC, isUsingOAuth());
    if (!_clientCertBundle.isEmpty())
        _account->setCredentialSetting(clientCertBundleC, _clientCertBundle);
    Q_EMIT _account->wantsAccountSaved(_account);

    if (!_clientCertBundle.isEmpty()) {
        // The password is copied before the members are cleared, because the write still needs it.
        // With the bundle gone, the next persist() skips this branch.
        const QByteArray bundlePassword = _clientCertPassword;
        _clientCertBundle.clear();
        _clientCertPassword.clear();
        writeKeychainEntry(keychainEntry(_user + clientCertPasswordC, true), bundlePassword,
                           &HttpCredentials::slotWriteClientCertPasswordJobDone);
        return;
    }
    // When the settings hold a bundle, the certificate is already stored there and separate PEM
    // entries would duplicate it.
    if (_account->credentialSetting(clientCertBundleC).isNull() && !_clientSslCertificate.isNull()) {
        writeKeychainEntry(keychainEntry(_user + clientCertificatePEMC, true), _clientSslCertificate.toPem(),
                           &HttpCredentials::slotWriteClientCertPEMJobDone);
        return;
    }
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWriteClientCertPasswordJobDone(KeychainJob *job)
{
    // A failed write is logged and the chain goes on, so that trouble with the certificate does
    // not cost the user the stored login. The other certificate slots do the same.
    if (job->error() != KeychainJob::NoError)
        qCWarning(lcHttpCredentials) << "Could not write client cert password to credentials" << job->error() << job->errorString();
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWriteClientCertPEMJobDone(KeychainJob *job)
{
    if (job->error() != KeychainJob::NoError)
        qCWarning(lcHttpCredentials) << "Could not write client cert to credentials" << job->error() << job->errorString();

    if (_clientSslKey.isNull()) {
        // A null job means that there was no key to write; the slot checks for it before it looks
        // at the error.
        slotWriteClientKeyPEMJobDone(nullptr);
        return;
    }
    writeKeychainEntry(keychainEntry(_user + clientKeyPEMC, true), _clientSslKey.toPem(),
                       &HttpCredentials::slotWriteClientKeyPEMJobDone);
}

void HttpCredentials::slotWriteClientKeyPEMJobDone(KeychainJob *job)
{
    if (job && job->error() != KeychainJob::NoError)
        qCWarning(lcHttpCredentials) << "Could not write client key to credentials" << job->error() << job->errorString();
    slotWritePasswordToKeychain();
}

void HttpCredentials::slotWritePasswordToKeychain()
{
    // For OAuth2 the refresh token is stored, not the access token, which is fetched anew after a
    // restart. The oauth setting written by persist() lets slotReadJobDone() tell the two apart.
    const QString secret = isUsingOAuth() ? _refreshToken : _password;
    writeKeychainEntry(keychainEntry(_user, true), secret.toUtf8(), &HttpCredentials::slotWriteJobDone);
}

void HttpCredentials::slotWriteJobDone(KeychainJob *job)
{
    if (job->error() != KeychainJob::NoError)
        qCWarning(lcHttpCredentials) << "Error while writing password" << job->error() << job->errorString();
}

void HttpCredentials::invalidateToken()
{
    // An empty password does not replace the remembered one, so a second call in a row keeps what
    // the first one saved.
    if (!_password.isEmpty())
        _previousPassword = _password;
    _password.clear();
    _renewedAccessToken.clear();
    _ready = false;

    fetchUser();
    const QString entry = keychainEntry(_user, true);
    // The entry name is also empty when the account has no URL. The secrets in memory are already
    // dropped at this point; only the cookies and the keychain are left as they are.
    if (entry.isEmpty()) {
        qCWarning(lcHttpCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    // The server's login cookies would otherwise keep the old login alive.
    _account->clearCookieJar();

    if (!_refreshToken.isEmpty()) {
        // The keychain keeps the refresh token, so the next fetch renews the access token.
        return;
    }
    // Reached by password logins, and by OAuth2 logins whose token forgetSensitiveData() has just
    // emptied; for those it removes the stored refresh token.
    startKeychainJob(KeychainJob::Delete, entry)->start();
    // No cached authentication may be reused.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void HttpCredentials::forgetSensitiveData()
{
    _passwordReadRetry.reset();
    // An OAuth2 login stays one, with no token left: a later login goes through the browser
    // again, and no stored refresh token is ever read as a password.
    if (isUsingOAuth())
        _refreshToken = emptyRefreshToken();
    // The order matters on both sides. With a refresh token still set, invalidateToken() would
    // return before deleting the keychain entry, and it copies the current password into
    // _previousPassword, which can therefore be cleared only afterwards.
    invalidateToken();
    _previousPassword.clear();
}

bool HttpCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::AuthenticationRequiredError)
        return false;
    // A cancelled request normally says nothing about the login. It counts as refused only when
    // slotAuthentication() marked the reply.
    return !(reply->error() == QNetworkReply::OperationCanceledError
             && reply->property(authenticationFailedProperty).toBool());
}

// Request decoration and token refresh

void HttpCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator) // left empty: the request fails instead of being answered
    if (!_ready)
        return;
    // A refresh cannot help a request that went out without these credentials.
    if (reply->request().attribute(NoCredentialsAttribute).toBool())
        return;

    qCWarning(lcHttpCredentials) << "Stop request: Authentication failed for " << reply->url().toString(QUrl::RemoveUserInfo);
    reply->setProperty(authenticationFailedProperty, true);

    // The server refuses the token it just handed out: one more refresh that did not help.
    if (!_renewedAccessToken.isEmpty()
        && reply->request().rawHeader("Authorization") == "Bearer " + _renewedAccessToken.toUtf8()) {
        // Clearing it makes each renewed token count once: if five requests fail with the same
        // token, the counter rises by one, not by five.
        _renewedAccessToken.clear();
        ++_refreshesNotAccepted;
    }

    if (_isRenewingOAuthToken) {
        // The request probably carried the old token. The mark makes retryIfNeeded() put its job
        // in the queue of the running refresh.
        reply->setProperty(needRetryProperty, true);
    } else if (isUsingOAuth() && !reply->property(needRetryProperty).toBool()) {
        qCInfo(lcHttpCredentials) << "Refreshing token";
        // Without a refresh the job would only be resent with the refused token.
        if (refreshAccessToken())
            reply->setProperty(needRetryProperty, true);
    }
}

void HttpCredentials::slotReplyFinished(QNetworkReply *reply)
{
    if (reply->request().attribute(NoCredentialsAttribute).toBool())
        return;
    // Any answer but 401 to a request with the credentials shows that the server takes them.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A status of 0 means that no HTTP answer arrived, which proves nothing. A 404 or 500 does
    // count, because the login was not what the server objected to.
    if (status > 0 && status != httpUnauthorized) {
        _renewedAccessToken.clear();
        _refreshesNotAccepted = 0;
        _loginsNotAccepted = 0;
    }
}

bool HttpCredentials::retryIfNeeded(AbstractNetworkJob *job)
{
    QNetworkReply *reply = job->reply();
    if (!reply || !reply->property(needRetryProperty).toBool())
        return false;
    // If the refresh ended before the job got here, the new token is already in place and the job
    // is resent at once; in the queue it would wait for a refresh that is over.
    if (_isRenewingOAuthToken)
        _retryQueue.append(job);
    else
        job->retry();
    return true;
}

// True means that a refresh is running or has been scheduled and that finishRefresh() will emit
// fetched(); false means that no signal will follow, so a caller that owes one must emit it.
bool HttpCredentials::refreshAccessToken()
{
    if (_refreshToken.isEmpty())
        return false;
    // One refresh at a time; whoever asks meanwhile waits for that one.
    if (_isRenewingOAuthToken)
        return true;

    if (_refreshesNotAccepted >= Protocol::oauthRefreshesNotAcceptedMax) {
        // The token endpoint hands out tokens that the server then refuses: more of them will
        // not help, only a new login can.
        qCWarning(lcHttpCredentials) << "The server refused" << _refreshesNotAccepted
                                     << "renewed access tokens in a row; a new login is needed";
        // The token is emptied, not nulled, so the login stays OAuth2. The refresh counter starts
        // again at zero for the next login, while _loginsNotAccepted records that this one ended
        // refused.
        _refreshToken = emptyRefreshToken();
        _password.clear();
        _renewedAccessToken.clear();
        _ready = false;
        _refreshesNotAccepted = 0;
        ++_loginsNotAccepted;
        return false;
    }

    // Set before any waiting, so that requests refused during the delay join the queue instead of
    // starting a second refresh.
    _isRenewingOAuthToken = true;
    // A server that could not answer the last time, or that refused the token it just gave,
    // gets time before the next try.
    const int streak = std::max(_refreshFailures, _refreshesNotAccepted);
    if (streak == 0) {
        sendRefreshRequest();
    } else {
        const auto delay = refreshRetryDelay(streak);
        qCInfo(lcHttpCredentials) << "Refreshing the token again in" << delay.count() << "ms";
        // Passing this as context makes the timer drop the call when the credentials are destroyed
        // during the wait.
        delayedCall(delay, this, [this] { sendRefreshRequest(); });
    }
    return true;
}

void HttpCredentials::sendRefreshRequest()
{
    // Forgotten while waiting for the next try.
    if (_refreshToken.isEmpty()) {
        // Even without a request the refresh must be closed: queued jobs would otherwise stay
        // there, and whoever waits for fetched() would never hear back.
        finishRefresh();
        return;
    }
    const QUrl requestToken = Utility::concatUrlPath(_account->url(), QLatin1String(Protocol::oauthTokenPath));
    QNetworkRequest req;
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    const QString client = Theme::instance()->oauthClientId() + QLatin1Char(':') + Theme::instance()->oauthClientSecret();
    req.setRawHeader("Authorization", "Basic " + client.toUtf8().toBase64());
    // Makes slotAuthentication() and slotReplyFinished() ignore this request. Otherwise a 401 from
    // the token endpoint would be taken for a refused access token, and its other answers for
    // proof that the login works.
    req.setAttribute(NoCredentialsAttribute, true);
    req.setAttribute(AccessManager::CarriesSecretAttribute, true);

    // Every byte of the token is encoded, so no token can add or change a form field.
    const QByteArray body = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(_refreshToken);
    auto requestBody = new QBuffer;
    requestBody->setData(body);
    requestBody->open(QIODevice::ReadOnly);

    SimpleNetworkJob *job = _account->sendRequest("POST", requestToken, req, requestBody);
    // The network code reads the body while it is being sent, so the buffer must live as long as
    // the job; as its child it is deleted with it.
    requestBody->setParent(job);
    // The refresh gets the shorter of both limits, because every waiting job depends on it.
    job->setTimeout(qMin<qint64>(Protocol::oauthRefreshTimeoutMsec, job->timeoutMsec()));
    connect(job, &SimpleNetworkJob::finishedSignal, this, &HttpCredentials::handleRefreshReply);
}

// Sorts the answer into three cases. An access token in the JSON is success; a 400 or 401 from the
// credentials' own origin is a final refusal; everything else, such as a 503, a timeout or a 401
// from another origin, counts as a passing failure. A body that is not JSON gives an empty object
// and so no token.
void HttpCredentials::handleRefreshReply(QNetworkReply *reply)
{
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QJsonParseError parseError;
    const QJsonObject json = QJsonDocument::fromJson(body, &parseError).object();
    const QString accessToken = json.value(QStringLiteral("access_token")).toString();

    if (!accessToken.isEmpty()) {
        _ready = true;
        _password = accessToken;
        // A reply without a new refresh token leaves the current one valid.
        const QString refreshToken = json.value(QStringLiteral("refresh_token")).toString();
        if (!refreshToken.isEmpty())
            _refreshToken = refreshToken;
        _refreshFailures = 0;
        // Kept apart from _password so that slotAuthentication() can recognise a refusal of
        // exactly this token.
        _renewedAccessToken = accessToken;
        // Comes after the refresh token is updated, so that a replaced token reaches the keychain;
        // the old one might not work after a restart.
        persist();
    } else if ((status == httpBadRequest || status == httpUnauthorized) && AccessManager::isFromCredentialsOrigin(reply)) {
        // The token endpoint refused the refresh token (revoked, expired, unknown): the user
        // logs in through the browser again. The login stays an OAuth2 login meanwhile.
        qCInfo(lcHttpCredentials) << "The server refused the refresh token with HTTP status" << status
                                  << json.value(QStringLiteral("error")).toString() << "; a new login is needed";
        _refreshToken = emptyRefreshToken();
        _ready = false;
        _refreshFailures = 0;
    } else {
        // Unreachable, overloaded or broken: the refresh token may well be valid, so it is kept
        // and tried again later. The body is not logged: it may echo what was sent.
        ++_refreshFailures;
        qCWarning(lcHttpCredentials) << "Error while refreshing the token" << status << reply->errorString() << body.size()
                                     << "bytes" << parseError.errorString() << "; trying again in"
                                     << refreshRetryDelay(_refreshFailures).count() << "ms";
    }
    finishRefresh();
}

void HttpCredentials::finishRefresh()
{
    // Cleared before the jobs are resent, so that one that is refused again can start a new
    // refresh instead of waiting for this one.
    _isRenewingOAuthToken = false;
    // The queue is emptied before the loop, because a resent job may be queued again while the
    // loop runs; it then waits for the next refresh.
    const auto queue = std::exchange(_retryQueue, {});
    for (const QPointer<AbstractNetworkJob> &job : queue) {
        // The pointer is null when a job was deleted while it waited.
        if (job)
            job->retry();
    }
    Q_EMIT fetched();
}

} // namespace SKV
