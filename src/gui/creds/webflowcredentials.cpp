// SPDX-License-Identifier: GPL-2.0-or-later
#include "webflowcredentials.h"

#include "account.h"
#include "creds/apppasswordrevocation.h"
#include "creds/httpcredentials.h"
#include "creds/keychainchunk.h"
#include "determineauthtypejob.h"
#include "httplogger.h"
#include "keychainjob.h"
#include "desktopsession.h"
#include "systray.h"
#include "theme.h"
#include "userprompt.h"
#include "webflowcredentialsaccessmanager.h"
#include "webflowcredentialsdialog.h"

#include <QApplication>
#include <QAuthenticator>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace SKV {

// Keeps one account's browser login in memory and in the keychain, puts it on requests and
// replaces it once the server refuses it. Reading and writing are chains of asynchronous keychain
// jobs in which the end of one job starts the next: client certificate, key, CA slots from 0 up,
// and the password last. The password read at the end sets _ready, and fetched() follows it. After
// a refusal, invalidateToken() drops the password and askFromUser() gets a new one through a
// window, which ends in asked().
Q_LOGGING_CATEGORY(lcWebFlowCredentials, "corvane.sync.credentials.webflow", QtInfoMsg)

namespace {
const QString userC = QStringLiteral("user");
// These three are suffixes, appended to the login name to form a keychain entry name: user anna
// has her key under anna_clientKeyPEM.
const QString clientCertificatePEMC = QStringLiteral("_clientCertificatePEM");
const QString clientKeyPEMC = QStringLiteral("_clientKeyPEM");
const QString clientCaCertificatePEMC = QStringLiteral("_clientCaCertificatePEM");

// A plain keychain job on the password entry; never falls back to a store in the clear.
KeychainJob *passwordJob(KeychainJob::Operation operation, const QString &key, QObject *parent)
{
    auto job = new KeychainJob(operation, Theme::instance()->appName(), key, parent);
    job->setInsecureFallback(false);
    return job;
}

// QSslKey must be told the algorithm in advance and the stored PEM comes without that information,
// so each one is tried until one parses. Data that fits none yields a null key, with which the
// access manager sends no client certificate.
QSslKey loadPrivateKey(const QByteArray &pem)
{
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Dsa, QSsl::Ec}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return QSslKey();
}

// The first PEM certificate of a read job's data; null when it has none.
QSslCertificate firstCertificate(const QByteArray &pem)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}

// A read that succeeds with empty data counts as nothing stored.
bool hasData(const KeychainChunk::ReadJob *job)
{
    return job->error() == KeychainJob::NoError && !job->binaryData().isEmpty();
}
} // namespace

WebFlowCredentials::WebFlowCredentials() = default;

// Credentials made with a login are ready at once: fetchFromKeychain() then reads nothing, and
// nothing is written before persist() is called.
WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate,
                                       const QSslKey &key, const QList<QSslCertificate> &caCertificates)
    : _user(user)
    , _password(password)
    , _clientSslKey(key)
    , _clientSslCertificate(certificate)
    , _clientSslCaCertificates(caCertificates)
    , _ready(true)
    , _credentialsValid(true)
{
}

WebFlowCredentials::~WebFlowCredentials()
{
    releaseAskDialog();
}

void WebFlowCredentials::setAccount(Account *account)
{
    // The base call comes first because fetchUser() reads the name through _account.
    AbstractCredentials::setAccount(account);
    // A name given to the constructor is kept; only credentials without one look it up in the
    // account's settings.
    if (_user.isEmpty())
        fetchUser();
}

QString WebFlowCredentials::authType() const
{
    return QStringLiteral("webflow");
}

QString WebFlowCredentials::user() const
{
    return _user;
}

QString WebFlowCredentials::password() const
{
    return _password;
}

// The two connections work as a pair: slotAuthentication() uses up the one offer of the password,
// and slotFinished() renews it after a good reply.
QNetworkAccessManager *WebFlowCredentials::createQNAM() const
{
    qCInfo(lcWebFlowCredentials) << "Get QNAM";
    auto qnam = new WebFlowCredentialsAccessManager(this);
    connect(qnam, &AccessManager::credentialsChallenge, this, &WebFlowCredentials::slotAuthentication);
    connect(qnam, &QNetworkAccessManager::finished, this, &WebFlowCredentials::slotFinished);
    return qnam;
}

bool WebFlowCredentials::ready() const
{
    return _ready;
}

QString WebFlowCredentials::fetchUser()
{
    // Overwrites the name in memory even when the stored value is empty.
    _user = _account->credentialSetting(userC).toString();
    return _user;
}

bool WebFlowCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        // The error text repeats the whole URL, which may carry an edit-locally or lock token.
        qCWarning(lcWebFlowCredentials) << reply->error() << HttpLogger::redactedUrl(reply->url())
                                        << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    // Only an authentication error (401) counts as a refusal. A timeout or a server error says
    // nothing about the password, so the login stays valid.
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

// Requests

void WebFlowCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    // A request sent without a login (the login-type probe) gets none on a challenge either.
    if (reply && reply->request().attribute(HttpCredentials::NoCredentialsAttribute).toBool())
        return;
    // Offered once: a second challenge before any good reply means the password is refused.
    if (!_ready || !_credentialsValid)
        return;
    qCDebug(lcWebFlowCredentials) << "Requires authentication";
    authenticator->setUser(_user);
    authenticator->setPassword(_password);
    // Marks the password as offered. If the server challenges again, the check above returns with
    // the authenticator untouched, and Qt ends the request with an authentication error instead of
    // trying the same password forever.
    _credentialsValid = false;
}

void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    qCInfo(lcWebFlowCredentials) << "request finished";
    if (reply->error() != QNetworkReply::NoError)
        return;
    // An error-free reply lets slotAuthentication() answer the next challenge again. Failed
    // replies leave the flag as it is.
    _credentialsValid = true;
    _account->writeAppPasswordOnce(_password);
}

// Reading

QString WebFlowCredentials::passwordKey(bool withAccountId) const
{
    // The account id keeps apart two accounts with the same user and URL. The form without it is
    // the older key, which readPassword() asks for during a migration.
    return keychainKey(_account->keychainUrl().toString(), _user, withAccountId ? _account->id() : QString());
}

QString WebFlowCredentials::caCertName(int slot) const
{
    // For user anna, slot 2 is anna_clientCaCertificatePEM2.
    return _user + clientCaCertificatePEMC + QString::number(slot);
}

void WebFlowCredentials::readChunk(const QString &name, void (WebFlowCredentials::*done)(KeychainChunk::ReadJob *))
{
    // The migration flag is taken at this moment, so the same chain of slots serves both passes:
    // the first for current entries, the second for old ones.
    auto job = new KeychainChunk::ReadJob(_account, name, _keychainMigration, this);
    connect(job, &KeychainChunk::ReadJob::finished, this, done);
    job->start();
}

void WebFlowCredentials::fetchFromKeychain()
{
    _wasFetched = true;
    fetchUser();
    // With a login already in memory, fetched() is emitted inside this call, so a caller has to
    // connect to it beforehand.
    if (ready()) {
        Q_EMIT fetched();
        return;
    }
    qCInfo(lcWebFlowCredentials) << "Fetch from keychain!";
    fetchFromKeychainHelper();
}

void WebFlowCredentials::fetchFromKeychainHelper()
{
    // Start of the read chain. slotReadPasswordJobDone() enters here a second time when it turns
    // to the old entries.
    readChunk(_user + clientCertificatePEMC, &WebFlowCredentials::slotReadClientCertPEMJobDone);
}

void WebFlowCredentials::slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (hasData(readJob)) {
        const QSslCertificate certificate = firstCertificate(readJob->binaryData());
        // A missing or unreadable certificate leaves the present one in place.
        if (!certificate.isNull())
            _clientSslCertificate = certificate;
    }
    // The chain goes on whatever this read gave: the client certificate is optional, and the
    // password still has to be read.
    readChunk(_user + clientKeyPEMC, &WebFlowCredentials::slotReadClientKeyPEMJobDone);
}

void WebFlowCredentials::slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (hasData(readJob)) {
        QByteArray pem = readJob->binaryData();
        _clientSslKey = loadPrivateKey(pem);
        if (_clientSslKey.isNull())
            qCWarning(lcWebFlowCredentials) << "Could not load SSL key into Qt!";
        pem.fill('\0');
    } else {
        qCWarning(lcWebFlowCredentials) << "Unable to read client key" << readJob->errorString();
    }

    // The size of this list is also the number of the next slot to read. Without clearing, a
    // second pass would start at a later slot and mix old certificates with new ones.
    _clientSslCaCertificates.clear();
    readSingleClientCaCertPEM();
}

void WebFlowCredentials::readSingleClientCaCertPEM()
{
    // Slots 0 to 9 are read at most. Once ten certificates are loaded, the null job makes the slot
    // below skip its checks and go straight to the password.
    if (_clientSslCaCertificates.size() >= maxCaCerts) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while reading, ignoring after" << maxCaCerts;
        slotReadClientCaCertsPEMJobDone(nullptr);
        return;
    }
    readChunk(caCertName(_clientSslCaCertificates.size()), &WebFlowCredentials::slotReadClientCaCertsPEMJobDone);
}

void WebFlowCredentials::slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob && hasData(readJob)) {
        const QSslCertificate certificate = firstCertificate(readJob->binaryData());
        // A slot with data but no certificate ends the list here, like an empty one.
        if (!certificate.isNull()) {
            _clientSslCaCertificates.append(certificate);
            // Reads the next slot, since the list has just grown by one. With two certificates
            // stored, slots 0 and 1 are appended, and slot 2, not found, ends the list.
            readSingleClientCaCertPEM();
            return;
        }
    }

    if (readJob) {
        // The number of stored certificates is recorded nowhere, so a missing entry after at least
        // one certificate is the normal end. Other outcomes are logged, including a missing slot
        // 0, and the chain goes on all the same.
        const bool endOfList = readJob->error() == KeychainJob::EntryNotFound && !_clientSslCaCertificates.isEmpty();
        if (!endOfList)
            qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot" << _clientSslCaCertificates.size()
                                            << readJob->errorString();
    }

    readPassword();
}

void WebFlowCredentials::readPassword()
{
    // The first pass asks for the key with the account id, the migration pass for the one without.
    auto job = passwordJob(KeychainJob::Read, passwordKey(!_keychainMigration), this);
    connect(job, &KeychainJob::finished, this, &WebFlowCredentials::slotReadPasswordJobDone);
    job->start();
}

void WebFlowCredentials::slotReadPasswordJobDone(KeychainJob *incomingJob)
{
    const KeychainJob::Error error = incomingJob->error();
    // A busy or locked keychain says nothing about the password: the account waits for it
    // instead of signing out and asking for a new login.
    if (KeychainReadRetry::leftUnanswered(incomingJob)) {
        qCWarning(lcWebFlowCredentials) << "The keychain did not answer a read of the login:" << incomingJob->errorString();
        // Only the password is read again; the certificates and key from the earlier steps stay.
        // Until the keychain answers, _ready is unchanged and fetched() is not emitted.
        _passwordReadRetry.schedule([this] { readPassword(); });
        return;
    }
    _passwordReadRetry.reset();
    // No password under the current key may mean that the entries are still in the old form, so
    // the whole chain runs once more for those. As the flag is now set, a second miss falls
    // through to the failure branch instead of looping.
    if (!_keychainMigration && error == KeychainJob::EntryNotFound) {
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    if (_user.isEmpty())
        qCWarning(lcWebFlowCredentials) << "Strange: User is empty!";

    if (error == KeychainJob::NoError) {
        _password = incomingJob->textData();
        _ready = true;
        _credentialsValid = true;
    } else {
        _ready = false;
    }
    // Emitted after success and failure alike; the receiver has to look at ready() to tell them
    // apart.
    Q_EMIT fetched();

    if (_keychainMigration && _ready) {
        // Cleared before anything else, so that later reads look for the current entries again.
        _keychainMigration = false;
        persist();
        deleteKeychainEntries(true);
        qCInfo(lcWebFlowCredentials) << "Migrated old keychain entries";
    }
}

// Writing

void WebFlowCredentials::writeChunk(const QString &name, const QByteArray &data,
                                    void (WebFlowCredentials::*done)(KeychainChunk::WriteJob *))
{
    auto job = new KeychainChunk::WriteJob(_account, name, data, this);
    connect(job, &KeychainChunk::WriteJob::finished, this, done);
    job->start();
}

// Saves the login name in the account's settings at once, then starts the write chain:
// certificate, key, CA certificates, password. passwordWritten() reports the password write at its
// end. When the user or the password is empty, nothing is written and the signal does not come.
void WebFlowCredentials::persist()
{
    // Credentials loaded with their account but never read from the keychain hold no password;
    // writing them would replace the stored one with nothing.
    if (_user.isEmpty() || _password.isEmpty())
        return;

    _account->setCredentialSetting(userC, _user);
    Q_EMIT _account->wantsAccountSaved(_account);

    if (!_clientSslCertificate.isNull()) {
        writeChunk(_user + clientCertificatePEMC, _clientSslCertificate.toPem(), &WebFlowCredentials::slotWriteClientCertPEMJobDone);
        return;
    }
    // With no certificate to write, the next step is called directly with a null job, so that slot
    // must not use its argument. The key step below does the same.
    slotWriteClientCertPEMJobDone(nullptr);
}

void WebFlowCredentials::slotWriteClientCertPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    Q_UNUSED(writeJob)
    if (!_clientSslKey.isNull()) {
        writeChunk(_user + clientKeyPEMC, _clientSslKey.toPem(), &WebFlowCredentials::slotWriteClientKeyPEMJobDone);
        return;
    }
    slotWriteClientKeyPEMJobDone(nullptr);
}

void WebFlowCredentials::slotWriteClientKeyPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    Q_UNUSED(writeJob)
    _clientSslCaCertificatesWriteQueue.clear();
    // The queue is a working copy that the next steps drain. The list itself stays whole, because
    // its size is needed to work out the slot numbers.
    for (const QSslCertificate &certificate : qAsConst(_clientSslCaCertificates))
        _clientSslCaCertificatesWriteQueue.enqueue(certificate);
    writeSingleClientCaCertPEM();
}

void WebFlowCredentials::writeSingleClientCaCertPEM()
{
    // An empty queue, whether there were no certificates or all are done, leads on to the
    // password. Its key includes the account id here; the older form is only ever read.
    if (_clientSslCaCertificatesWriteQueue.isEmpty()) {
        auto job = passwordJob(KeychainJob::Write, passwordKey(true), this);
        job->setTextData(_password);
        connect(job, &KeychainJob::finished, this, &WebFlowCredentials::slotWriteJobDone);
        job->start();
        return;
    }

    // Counts the certificates already taken from the queue, so it must be worked out before the
    // dequeue below. With three certificates the queue holds 3, 2, then 1, which gives slots 0, 1
    // and 2.
    const int slot = _clientSslCaCertificates.size() - _clientSslCaCertificatesWriteQueue.size();
    if (slot >= maxCaCerts) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while writing slot" << slot
                                        << "cutting off after" << maxCaCerts << "certs";
        // Emptying the queue drops the rest and sends the call below into the password branch.
        // With twelve certificates this happens at slot 10, with two left over.
        _clientSslCaCertificatesWriteQueue.clear();
        writeSingleClientCaCertPEM();
        return;
    }
    const QSslCertificate certificate = _clientSslCaCertificatesWriteQueue.dequeue();
    writeChunk(caCertName(slot), certificate.toPem(), &WebFlowCredentials::slotWriteClientCaCertsPEMJobDone);
}

void WebFlowCredentials::slotWriteClientCaCertsPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    if (writeJob->error() != KeychainJob::NoError)
        qCWarning(lcWebFlowCredentials) << "Error while writing client CA cert" << writeJob->errorString();
    // A failed CA certificate does not stop the chain, otherwise the password would never be
    // stored.
    writeSingleClientCaCertPEM();
}

void WebFlowCredentials::slotWriteJobDone(KeychainJob *job)
{
    if (job->error() != KeychainJob::NoError) {
        qCWarning(lcWebFlowCredentials) << "Error while writing password" << job->errorString();
        // An empty text means success to the receivers, so a failure without a text of its own is
        // given one.
        Q_EMIT passwordWritten(job->errorString().isEmpty() ? tr("Unknown keychain error") : job->errorString());
        return;
    }
    Q_EMIT passwordWritten(QString());
}

// Forgetting

void WebFlowCredentials::invalidateToken()
{
    // A refused app password is never offered again, in this run or after a restart: only a
    // new login gives the account a password.
    _password.clear();
    // From here on slotAuthentication() answers no challenge, and fetchFromKeychain() asks the
    // keychain again instead of reporting a login at once.
    _ready = false;
    const QString key = passwordKey(true);
    if (!key.isEmpty())
        passwordJob(KeychainJob::Delete, key, this)->start();

    // A session cookie could keep requests going under the old login without any password.
    _account->clearCookieJar();
    // Dropped connections must not be reused with the old login; after this call stack ends.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void WebFlowCredentials::forgetSensitiveData()
{
    _passwordReadRetry.reset();
    // A re-login window still open would log the account in again behind the user's back.
    closeAskDialog();
    // The keychain names below are built from the login name, so it is loaded again first.
    fetchUser();
    // Has to come before invalidateToken(), which clears the password: a request made after that
    // would carry no login.
    _account->deleteAppPassword();

    // Without a user or URL there is no entry to delete, so only the copy in memory is dropped.
    if (passwordKey(true).isEmpty()) {
        _password.clear();
        _ready = false;
        qCDebug(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    invalidateToken();
    deleteKeychainEntries(false);
}

void WebFlowCredentials::deleteKeychainEntries(bool oldKeychainEntries)
{
    QStringList names{_user};
    // Outside a remote wipe the client certificate, its key and the CA certificates stay in the
    // keychain, where a new login can use them again. The CA slots to delete are counted from the
    // list in memory.
    if (_account->isRemoteWipeRequested_HACK()) {
        names << _user + clientKeyPEMC << _user + clientCertificatePEMC;
        for (int slot = 0; slot < _clientSslCaCertificates.size(); ++slot)
            names << caCertName(slot);
    }
    for (const QString &name : qAsConst(names))
        (new KeychainChunk::DeleteJob(_account, name, oldKeychainEntries, this))->start();
}

// Logging in again

void WebFlowCredentials::askFromUser()
{
    // On the next turn: a refusal just handled clears the account's connections then, which
    // would cut off requests sent before.
    QTimer::singleShot(0, this, &WebFlowCredentials::determineAuthType);
}

void WebFlowCredentials::determineAuthType()
{
    auto job = new DetermineAuthTypeJob(_account->sharedFromThis(), this);
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        // Only the web view type opens the embedded page; any other answer leads to login flow v2.
        const bool useFlow2 = type != DetermineAuthTypeJob::WebViewFlow;
        qCInfo(lcWebFlowCredentials) << "Re-login needed, through" << (useFlow2 ? "login flow v2" : "the web login");
        if (DesktopSession::isHeadless() || !qobject_cast<QApplication *>(QCoreApplication::instance())) {
            // Nobody can log in without a display: the question ends here, unanswered.
            slotAskFromUserCancelled();
            return;
        }
        openAskDialog(useFlow2);
    });
    job->start();
    qCDebug(lcWebFlowCredentials) << "User needs to reauth!";
}

QUrl WebFlowCredentials::loginFlowUrl() const
{
    QUrl url = _account->url();
    // The path is read and set in decoded form, so an escaped character in it is not escaped
    // twice. An account below /cloud gets /cloud/index.php/login/flow.
    url.setPath(url.path(QUrl::FullyDecoded) + QLatin1String("/index.php/login/flow"), QUrl::DecodedMode);
    return url;
}

void WebFlowCredentials::openAskDialog(bool useFlow2)
{
    // A window still open from an earlier question is replaced without counting as cancelled.
    releaseAskDialog();
    _askDialog = new WebFlowCredentialsDialog(_account, useFlow2);
    if (!useFlow2)
        _askDialog->setUrl(loginFlowUrl());
    _askDialog->setInfo(tr("You have been logged out of your account %1 at %2. Please login again.")
                            .arg(_account->prettyName(), _account->url().toDisplayString()));
    _askDialog->show();
    connect(_askDialog, &WebFlowCredentialsDialog::urlCatched, this, &WebFlowCredentials::slotAskFromUserCredentialsProvided);
    connect(_askDialog, &WebFlowCredentialsDialog::onClose, this, &WebFlowCredentials::slotAskFromUserCancelled);
}

void WebFlowCredentials::releaseAskDialog()
{
    if (!_askDialog)
        return;
    // The window lives on until the event loop deletes it, so it is disconnected first and can no
    // longer report a login or a cancellation. Deletion is deferred because this can run inside
    // one of the window's own signals, such as the onClose() of its close event.
    _askDialog->disconnect(this);
    _askDialog->deleteLater();
    _askDialog.clear();
}

void WebFlowCredentials::slotAskFromUserCredentialsProvided(const QString &user, const QString &pass, const QString &host)
{
    Q_UNUSED(host)
    if (QString::compare(_user, user, Qt::CaseInsensitive) != 0) {
        qCInfo(lcWebFlowCredentials) << "Authed with the wrong user!";
        // Keeping this login would tie the account to another user. The window stays open for
        // another try, and asked() is not emitted yet.
        revokeUnkeptLogin(user, pass);
        if (_askDialog) {
            _askDialog->setError(tr("Please login with the account: %1").arg(_account->prettyName()));
            if (!_askDialog->isUsingFlow2())
                _askDialog->setUrl(loginFlowUrl());
        }
        return;
    }

    // The comparison ignores case, so the spelling may differ from the stored one. The new one is
    // set before persist(), which builds the entry names from it.
    _user = user;
    qCInfo(lcWebFlowCredentials) << "Obtained a new password";
    _password = pass;
    _ready = true;
    _credentialsValid = true;
    persist();
    // Emitted once the new login is in place, so receivers already find ready() true.
    Q_EMIT asked();

    closeAskDialog();
}

void WebFlowCredentials::closeAskDialog()
{
    // Closing it here is no cancellation: it is cut off before it can report one.
    if (WebFlowCredentialsDialog *dialog = _askDialog.data()) {
        // Releasing clears _askDialog, hence the local pointer. The window is still valid for
        // close(), as its deletion waits for the event loop.
        releaseAskDialog();
        dialog->close();
    }
}

void WebFlowCredentials::revokeUnkeptLogin(const QString &user, const QString &pass)
{
    // The server issued that app password for this program; unused, it must not stay valid.
    const QString accountName = _account->prettyName();
    // The box speaks of the re-login window, which raises itself after showing its error: the
    // box is its child, so it stays above it.
    const QPointer<QWidget> window = _askDialog.data();
    // The revocation has to run as the other user, so it gets credentials of its own, with the
    // same client certificate in case the server demands one. The callback captures copies and a
    // guarded window pointer but not this, since the answer may come after these credentials are
    // gone.
    AppPasswordRevocation::revokeUnkeptLogin(
        _account->sharedFromThis(),
        new WebFlowCredentials(user, pass, _clientSslCertificate, _clientSslKey, _clientSslCaCertificates),
        [user, accountName, window](const QString &reason) {
            qCWarning(lcWebFlowCredentials).noquote() << "The app password of the login as another user could not be revoked:" << reason;
            const QString text = tr("The login as %1 in the re-login window of %2 was not kept, but its app password could not be "
                                    "revoked on the server: %3. It may still give access to the files of %1; revoke it in the "
                                    "security settings of the server's web interface.")
                                     .arg(user, accountName, reason);
            // The window may have been closed before the answer came; the message then goes
            // through the tray instead.
            if (!window) {
                Q_EMIT Systray::instance()->showErrorMessageDialog(text);
                return;
            }
            UserPrompt::Message message;
            message.name = QStringLiteral("relogin-revocation-failed");
            message.kind = UserPrompt::Kind::Warning;
            message.title = Theme::instance()->appNameGUI();
            message.text = text;
            message.window = window;
            UserPrompt::instance()->open(message, window, [](int) {});
        });
}

void WebFlowCredentials::slotAskFromUserCancelled()
{
    qCDebug(lcWebFlowCredentials) << "User cancelled reauth!";
    // A cancelled question is answered too, or whoever waits for asked() would wait forever.
    // Headless runs come here without a window, and the release below then does nothing.
    Q_EMIT asked();
    releaseAskDialog();
}

} // namespace SKV
