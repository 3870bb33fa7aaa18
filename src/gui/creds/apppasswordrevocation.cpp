// SPDX-License-Identifier: GPL-2.0-or-later
#include "apppasswordrevocation.h"

#include "account.h"
#include "accountmanager.h"
#include "clock.h"
#include "creds/abstractcredentials.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QPointer>

#include <utility>

namespace SKV {

// Asks the server to revoke a login and runs the follow-up work once the request has ended, well
// or badly. The static entry points pick the account or build a throw-away copy of it. They all
// lead to start(), which turns away what cannot be sent, joins a revocation already under way or
// creates a new object before it sends the request. finish() handles the answer. A counter shared
// by the whole program tracks the objects still waiting, and waitForPending() holds up the quit on
// it.
Q_LOGGING_CATEGORY(lcAppPasswordRevocation, "corvane.gui.credentials.revocation", QtInfoMsg)

namespace {
constexpr int httpUnauthorized = 401;

// Revocations under way, and the quit's wait for them.
int pendingRevocations = 0;
// Becomes null by itself when the stack loop in waitForPending() is destroyed, so a revocation
// that settles later finds nothing to quit.
QPointer<QEventLoop> quitWait;

// An OAuth2 access token sent as the account's own requests send it, a Bearer token. Its
// refresh token is empty: a refusal ends the request instead of renewing the token that is
// being revoked.
class AccessTokenLogin : public HttpCredentialsGui
{
public:
    AccessTokenLogin(const QString &user, const QString &accessToken, const QSslCertificate &certificate, const QSslKey &key)
        : HttpCredentialsGui(user, accessToken, QString(QLatin1String("")), QByteArray(), QByteArray())
    {
        // The base constructor got empty byte arrays in their place, so the certificate and key
        // are set directly in the inherited members.
        _clientSslCertificate = certificate;
        _clientSslKey = key;
    }
};
} // namespace

bool AppPasswordRevocation::holdsAppPassword(const AbstractCredentials *credentials)
{
    return credentials && credentials->authType() == QLatin1String("webflow");
}

bool AppPasswordRevocation::holdsAccessToken(const AbstractCredentials *credentials)
{
    // The cast gives null for missing credentials as well as for another type, so one test covers
    // both.
    const auto *http = qobject_cast<const HttpCredentials *>(credentials);
    return http && http->isUsingOAuth();
}

// The account is the parent, which lets start() find a pending revocation among its children. The
// kind of login is noted now because the account may hold other credentials by the time the answer
// arrives.
AppPasswordRevocation::AppPasswordRevocation(const AccountPtr &account, bool reportsFailures, const FailureReport &reportFailure,
                                             const std::function<void()> &after)
    : QObject(account.data())
    , _reportsFailures(reportsFailures)
    , _revokesAccessToken(holdsAccessToken(account->credentials()))
    , _reportFailure(reportFailure)
{
    ++pendingRevocations;
    if (after)
        _afters.append(after);
    connect(account.data(), &Account::appTokenDeleted, this, &AppPasswordRevocation::finish);
}

AppPasswordRevocation::~AppPasswordRevocation()
{
    // An account destroyed before its answer takes this child along. Without settling here the
    // count would stay too high and the quit would wait out its full bound. The follow-ups do not
    // run in that case.
    settle();
}

void AppPasswordRevocation::settle()
{
    // finish() settles first and the destructor comes later; the old value returned by the
    // exchange makes the second call a no-op. With two pending, one finished and deleted object
    // lowers the count to 1, not to 0.
    if (std::exchange(_settled, true))
        return;
    if (--pendingRevocations == 0 && quitWait)
        quitWait->quit();
}

bool AppPasswordRevocation::waitForPending(std::chrono::milliseconds bound)
{
    if (pendingRevocations == 0)
        return true;
    qCInfo(lcAppPasswordRevocation) << "Waiting up to" << bound.count() << "ms for" << pendingRevocations << "revocations";
    QEventLoop loop;
    quitWait = &loop;
    // Whichever comes first ends the loop: this timer or settle() of the last pending revocation.
    // The count afterwards tells which it was.
    Clock::instance()->singleShot(bound, &loop, [&loop] { loop.quit(); });
    loop.exec();
    if (pendingRevocations > 0) {
        qCWarning(lcAppPasswordRevocation) << pendingRevocations
                                           << "app passwords or tokens may stay valid: the server did not answer in time";
    }
    return pendingRevocations == 0;
}

AppPasswordRevocation::Start AppPasswordRevocation::revoke(const AccountPtr &account, const FailureReport &reportFailure,
                                                           const std::function<void()> &after)
{
    // A typed login password is no app password: the server's refusal is no failure then.
    return start(account, holdsAppPassword(account->credentials()), reportFailure, after);
}

AppPasswordRevocation::Start AppPasswordRevocation::start(const AccountPtr &account, bool reportsFailures,
                                                          const FailureReport &reportFailure, const std::function<void()> &after)
{
    AbstractCredentials *credentials = account->credentials();
    // Without the password at hand the request would only be refused.
    if (holdsAppPassword(credentials) && !credentials->ready()) {
        // On these early exits the follow-up runs before start() returns, so a caller must have
        // its own state ready before the call.
        if (after)
            after();
        return NotAtHand;
    }
    if (!account->networkAccessManager()) {
        if (after)
            after();
        return NoNetwork;
    }
    // The empty name matches a child of any name. The login is already being revoked, so no second
    // request goes out and just the follow-up is queued for the same answer.
    if (auto *pending = account->findChild<AppPasswordRevocation *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (after)
            pending->_afters.append(after);
        return Requested;
    }
    // Created before the request is sent, so its connection to appTokenDeleted is in place when
    // the answer comes. The account owns it until finish() detaches it.
    new AppPasswordRevocation(account, reportsFailures, reportFailure, after);
    account->deleteAppToken();
    return Requested;
}

AppPasswordRevocation::Start AppPasswordRevocation::revokeThenForget(const AccountPtr &account, const FailureReport &reportFailure)
{
    // The secrets are forgotten only after the answer: the request needs them.
    return revoke(account, reportFailure, [weak = account.toWeakRef()] {
        // The lambda is stored in a child of the account, so a strong pointer in it would let the
        // account keep itself alive. As start() also runs it when nothing is sent, the secrets are
        // forgotten in those cases too.
        if (const AccountPtr account = weak.toStrongRef())
            forget(account);
    });
}

AppPasswordRevocation::Start AppPasswordRevocation::revokeCopyOfLogin(const AccountPtr &account, const FailureReport &reportFailure)
{
    if (const auto *oauthLogin = qobject_cast<const HttpCredentials *>(account->credentials())) {
        // HTTP credentials without OAuth hold a typed password, which is left alone. With OAuth,
        // password() supplies the access token.
        if (!oauthLogin->isUsingOAuth() || !oauthLogin->ready())
            return NotAtHand;
        return revokeUnkeptAccessToken(account, oauthLogin->user(), oauthLogin->password(), reportFailure);
    }
    const auto *credentials = qobject_cast<const WebFlowCredentials *>(account->credentials());
    if (!credentials || !credentials->ready())
        return NotAtHand;
    return revokeUnkeptLogin(account,
                             new WebFlowCredentials(credentials->user(), credentials->password(), credentials->clientCertificate(),
                                                    credentials->clientKey(), credentials->caCertificates()),
                             reportFailure);
}

AppPasswordRevocation::Start AppPasswordRevocation::revokeUnkeptLogin(const AccountPtr &account, AbstractCredentials *login,
                                                                      const FailureReport &reportFailure)
{
    // Without an id the copy writes nothing into the keychain; the job it starts keeps it alive.
    const AccountPtr copy = AccountManager::createAccount();
    // The copy takes over the address, the approved certificates and the TLS configuration, so its
    // request connects on the same terms as the account's own.
    copy->setUrl(account->url());
    copy->setApprovedCerts(account->approvedCerts());
    copy->setSslConfiguration(account->getOrCreateSslConfig());
    copy->setCredentials(login);
    // The new account has no revocation of its own yet, so this one never joins another that the
    // original account has under way.
    return start(copy, true, reportFailure, {});
}

AppPasswordRevocation::Start AppPasswordRevocation::revokeUnkeptAccessToken(const AccountPtr &account, const QString &user,
                                                                            const QString &accessToken, const FailureReport &reportFailure)
{
    const auto *current = qobject_cast<const HttpCredentials *>(account->credentials());
    return revokeUnkeptLogin(account,
                             new AccessTokenLogin(user, accessToken, current ? current->clientCertificate() : QSslCertificate(),
                                                  current ? current->clientKey() : QSslKey()),
                             reportFailure);
}

void AppPasswordRevocation::forget(const AccountPtr &account)
{
    if (!account->credentials())
        return;
    account->credentials()->forgetSensitiveData();
    AccountManager::whenKeychainJobsEnd(account, {});
}

void AppPasswordRevocation::finish(bool success, int httpStatus)
{
    // Once: a later revocation of the same account has its own.
    disconnect(sender(), nullptr, this, nullptr);
    // Detached before the callbacks run: a revocation started from one of them gets its own
    // object, and an account released by one of them does not delete this object in the middle of
    // the loop.
    setParent(nullptr);
    deleteLater();
    if (!success && _reportsFailures) {
        if (httpStatus == httpUnauthorized && !_revokesAccessToken) {
            qCInfo(lcAppPasswordRevocation) << "The server no longer accepts the app password";
        } else if (httpStatus == httpUnauthorized) {
            // Sent as the account sends it, a refused token may still be valid some other way.
            if (_reportFailure)
                _reportFailure(tr("the server did not accept the access token (HTTP status 401)"));
        } else if (_reportFailure) {
            // A status of 503 is named in the message; 0 or less means that no HTTP answer came.
            _reportFailure(httpStatus > 0 ? tr("the server answered with HTTP status %1").arg(httpStatus)
                                          : tr("the server could not be reached"));
        }
    }
    // Runs after success and failure alike, in the order the callers joined.
    for (const auto &after : qAsConst(_afters))
        after();
    // Settled last: a callback that starts another revocation takes the count from 1 to 2 and this
    // call back to 1, so the quit keeps waiting. Settling first would reach 0 and end the wait too
    // early.
    settle();
}

} // namespace SKV
