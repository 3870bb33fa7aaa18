// SPDX-License-Identifier: GPL-2.0-or-later
#include "accountstate.h"
#include "remotewipe.h"

#include "account.h"
#include "accountapp.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "creds/apppasswordrevocation.h"
#include "creds/httpcredentials.h"
#include "guiconstants.h"
#include "ocsnavigationappsjob.h"
#include "pushnotifications.h"
#include "systray.h"
#include "userstatusconnector.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSettings>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace SKV {

// Keeps the connection state of one account up to date by checking its server regularly and
// reacting to credential and push events. A timer tick enters slotCheckConnection(), which applies
// the back-off. checkConnectivity() then starts at most one ConnectionValidator, and
// slotConnectionValidatorResult() turns its answer into a state through setState(). While
// credentials are being fetched or asked for, _waitingForNewCredentials blocks new checks;
// slotCredentialsFetched() and slotCredentialsAsked() lift it and resume. Becoming connected also
// loads the server's navigation apps, with an ETag that spares an unchanged list.
Q_LOGGING_CATEGORY(lcAccountState, "corvane.gui.account.state", QtInfoMsg)

namespace {
constexpr int httpOk = 200;
constexpr int httpNotModified = 304;
// A held-back Connected result is looked at again just after its delay has passed.
constexpr auto reconnectCheckMargin = std::chrono::milliseconds(100);
} // namespace

// The hold-back delay after an outage is drawn once per object: the minimum plus a random part.
// The range's count is read as milliseconds and must not be zero, since it is the divisor.
AccountState::AccountState(AccountPtr account)
    : _account(std::move(account))
    , _maintenanceToConnectedDelay(GuiConstants::reconnectDelayMinimum
          + std::chrono::milliseconds(Utility::rand() % GuiConstants::reconnectDelayRange.count()))
    , _checkConnectionTimer(Clock::instance()->createTimer(this))
{
    // Queued connections and invocations look types up by name, so the state is registered with
    // the full spelling that the signals and slots use.
    qRegisterMetaType<AccountState *>("AccountState*");
    qRegisterMetaType<AccountState::State>("SKV::AccountState::State");

    if (_account) {
        new RemoteWipe(_account, this, this); // a child: it lives as long as this state
        connect(_account.data(), &Account::invalidCredentials, this, &AccountState::slotHandleRemoteWipeCheck);
        connect(_account.data(), &Account::credentialsFetched, this, &AccountState::slotCredentialsFetched);
        connect(_account.data(), &Account::credentialsAsked, this, &AccountState::slotCredentialsAsked);
        connect(_account.data(), &Account::pushNotificationsReady, this, &AccountState::slotPushNotificationsReady);
        connect(_account.data(), &Account::serverUserStatusChanged, this, &AccountState::slotServerUserStatusChanged);
    }

    // The signal fires on leaving Connected as well as on entering it, hence the test. This also
    // covers slotPushNotificationsReady(), which sets Connected without fetching the apps itself.
    connect(this, &AccountState::isConnectedChanged, this, [this] {
        if (isConnected())
            fetchNavigationApps();
    });

    connect(_checkConnectionTimer, &Timer::timeout, this, &AccountState::slotCheckConnection);
    _checkConnectionTimer->start(GuiConstants::accountCheckInterval);
    // The first check must wait for the event loop. checkConnectivity() wraps this object in an
    // AccountStatePtr, and during construction no other reference exists yet, so dropping that one
    // could delete the object.
    QTimer::singleShot(0, this, &AccountState::slotCheckConnection);
}

AccountState::~AccountState()
{
    qDeleteAll(_apps);
}

// The new object has no reference yet; the first AccountStatePtr the caller makes takes ownership
// of it.
AccountState *AccountState::loadFromSettings(AccountPtr account, QSettings &settings)
{
    Q_UNUSED(settings)
    return new AccountState(std::move(account));
}

QString AccountState::stateString(State state)
{
    // There is no default branch, so a compiler can warn when a new state lacks a text; a value
    // outside the enum falls through to the text at the end.
    switch (state) {
    case SignedOut:
        return tr("Signed out");
    case Disconnected:
        return tr("Disconnected");
    case Connected:
        return tr("Connected");
    case ServiceUnavailable:
        return tr("Service unavailable");
    case MaintenanceMode:
        return tr("Maintenance mode");
    case NetworkError:
        return tr("Network error");
    case ConfigurationError:
        return tr("Configuration error");
    case AskingCredentials:
        return tr("Asking Credentials");
    }
    return tr("Unknown account state");
}

// The new state is stored before any side effect, because checkConnectivity() and the slots
// connected to the signals read it. isConnectedChanged comes before stateChanged.
void AccountState::setState(State state)
{
    if (_state != state) {
        qCInfo(lcAccountState) << "AccountState state change: " << stateString(_state) << "->" << stateString(state);
        const State oldState = _state;
        _state = state;

        // Both the status and the error texts are dropped here, so a caller that wants to explain
        // the sign-out has to set its text after this call, as slotCredentialsAsked() does.
        // _lastConnectionStatus is left alone on purpose of slotCheckConnection(), which reads it
        // while signed out.
        if (_state == SignedOut) {
            _connectionStatus = ConnectionValidator::Undefined;
            _connectionErrors.clear();
            // Its result would be ignored, and a request that never ends would keep this state alive.
            if (_connectionValidator) {
                _connectionValidator->deleteLater();
                _connectionValidator = nullptr;
            }
        } else if (oldState == SignedOut && _state == Disconnected) {
            // Signing in checks at once instead of at the next tick. _state is already
            // Disconnected here, so the signed-out test in checkConnectivity() lets it pass.
            checkConnectivity();
        } else if (_state == ServiceUnavailable) {
            // The running validator deletes itself after reporting.
            _connectionValidator = nullptr;
            // One immediate second look at a server that just became unavailable. The pointer has
            // to be null by now, or checkConnectivity() would take the finishing validator for a
            // running one. There is no loop: if the second check reports ServiceUnavailable too,
            // the state does not change, this branch is skipped and the next look comes with the
            // timer.
            checkConnectivity();
        }
        // True for both directions, but not for changes such as NetworkError to Disconnected,
        // where the account was not connected before or after.
        if (oldState == Connected || _state == Connected)
            Q_EMIT isConnectedChanged();
        if (_state == Connected)
            _retryCount = 0;
    }
    Q_EMIT stateChanged(_state);
}

void AccountState::increaseRetryCount()
{
    ++_retryCount;
}

void AccountState::resetRetryCount()
{
    _retryCount = 0;
}

// Used for results that should space the checks further apart: Undefined, NotConfigured,
// StatusNotFound and Timeout. An unavailable server or maintenance mode does not raise the count.
void AccountState::countRetry()
{
    increaseRetryCount();
    qCInfo(lcAccountState) << "connection retry count" << _retryCount;
    restartBackoff();
}

void AccountState::restartBackoff()
{
    // Copies the running stopwatch rather than starting a new one. If a check began at 0 s and
    // timed out at 30 s, the back-off already reads 30 s. Only when no check has been started yet
    // does it count from now.
    if (_checkStarted.isValid())
        _checkAccountTimerBackoff = _checkStarted;
    else
        _checkAccountTimerBackoff.start();
}

// Needs an account. The secret is dealt with first, while the account still has it, and the state
// change comes last, so that slots reacting to it find everything else done.
void AccountState::signOutByUi()
{
    // A password left valid on the server could no longer be revoked once it is forgotten here.
    if (AppPasswordRevocation::holdsAppPassword(_account->credentials())) {
        AppPasswordRevocation::revokeThenForget(_account, [account = _account.data()](const QString &reason) {
            qCWarning(lcAccountState).noquote() << "The app password of" << account->displayName()
                                                << "could not be revoked on the server:" << reason;
            Q_EMIT Systray::instance()->showErrorMessageDialog(
                tr("You were logged out of %1, but its app password could not be revoked on the server: %2. "
                   "It may still give access to your files; revoke it in the security settings of the server's web interface.")
                    .arg(account->prettyName(), reason));
        });
    } else if (AbstractCredentials *credentials = _account->credentials()) {
        // Without an app password there is nothing to revoke on the server, so the local secret is
        // simply forgotten.
        credentials->forgetSensitiveData();
    }
    // Set before setState(), so that wasLoggedOutByUser() already answers true to slots of
    // stateChanged.
    _loggedOutByUser = true;
    _account->clearCookieJar();
    // A logged-out account keeps no connection to the server open.
    _account->stopPushNotifications();
    // The user's choice outlasts an earlier TLS failure: no periodic sign-in attempt follows.
    _lastConnectionStatus = ConnectionValidator::Undefined;
    setState(SignedOut);
}

void AccountState::signIn()
{
    // The refused password waits for a new login: whoever asks to log in is asked once more.
    if (_state == AskingCredentials) {
        if (AbstractCredentials *credentials = _account->credentials())
            credentials->askFromUser();
        return;
    }
    if (_state != SignedOut)
        return;
    // Both flags are cleared before setState(), which calls checkConnectivity() at once; with the
    // waiting flag still set, that check would return without doing anything.
    _waitingForNewCredentials = false;
    _loggedOutByUser = false;
    setState(Disconnected);
}

// Acts only in SignedOut. Unlike signIn(), it does not prompt the user again in AskingCredentials.
void AccountState::trySignIn()
{
    if (!isSignedOut() || !_account)
        return;
    _account->resetRejectedCertificates();
    signIn();
}

void AccountState::freshConnectionAttempt()
{
    // Leaving Connected first forces a full check: checkConnectivity() then neither relies on a
    // recent ETag poll nor limits itself to the authentication. The back-off does not apply, as it
    // is tested in slotCheckConnection() only.
    if (isConnected())
        setState(Disconnected);
    checkConnectivity();
}

void AccountState::systemOnlineConfigurationChanged()
{
    // Goes through the same slot as the timer, on a later event-loop turn, so the back-off and the
    // push rule apply here too.
    QMetaObject::invokeMethod(this, "slotCheckConnection", Qt::QueuedConnection);
}

void AccountState::setDesktopNotificationsAllowed(bool isAllowed)
{
    if (_isDesktopNotificationsAllowed == isAllowed)
        return;
    _isDesktopNotificationsAllowed = isAllowed;
    Q_EMIT desktopNotificationsAllowedChanged();
}

// The entry still belongs to _apps. The next replaceApps() schedules it for deletion, so the
// pointer is not to be kept across event-loop turns.
AccountApp *AccountState::findApp(const QString &appId) const
{
    if (appId.isEmpty())
        return nullptr;
    for (AccountApp *app : _apps) {
        if (app->id() == appId)
            return app;
    }
    return nullptr;
}

std::unique_ptr<QSettings> AccountState::settings()
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    // The group stays open in the returned object, so callers use short keys: for an account with
    // the id "3", the key "x" ends up as "3/x" inside "Accounts".
    settings->beginGroup(_account->id());
    return settings;
}

void AccountState::checkConnectivity()
{
    qCInfo(lcAccountState) << "check connectivity";
    if (isSignedOut() || _waitingForNewCredentials)
        return;

    // The QPointer turns null by itself once the validator is deleted, which opens the way for the
    // next check.
    if (_connectionValidator) {
        qCWarning(lcAccountState) << "ConnectionValidator already running, ignoring" << _account->displayName();
        return;
    }

    AbstractCredentials *credentials = _account ? _account->credentials() : nullptr;
    if (credentials && !credentials->wasFetched()) {
        // Set before the fetch starts, so that ticks in the meantime start nothing and an answer
        // arriving during the call is not overwritten. slotCredentialsFetched() clears the flag
        // and calls this method again.
        _waitingForNewCredentials = true;
        credentials->fetchFromKeychain();
        return;
    }

    // A folder's ETag poll that succeeded recently proves the connection already.
    const qint64 pollIntervalSecs = std::chrono::duration_cast<std::chrono::seconds>(ConfigFile().remotePollInterval()).count();
    // With a poll interval of 30 s, a poll that succeeded 20 s or exactly 30 s ago spares the
    // check, one from 31 s ago does not. In other states than Connected the check is made
    // regardless.
    if (isConnected() && _timeOfLastETagCheck.isValid()
        && _timeOfLastETagCheck.secsTo(QDateTime::currentDateTimeUtc()) <= pollIntervalSecs) {
        qCDebug(lcAccountState) << _account->displayName() << "The last ETag check succeeded within the last" << pollIntervalSecs
                                << "s; no connection check needed";
        return;
    }

    // The validator gets a counted reference to this state, so the state must already be owned by
    // an AccountStatePtr.
    auto *validator = new ConnectionValidator(AccountStatePtr(this));
    _connectionValidator = validator;
    // restartBackoff() copies this stopwatch when the result arrives.
    _checkStarted.start();
    connect(validator, &ConnectionValidator::connectionResult, this, &AccountState::slotConnectionValidatorResult);
    // While connected, only the authentication is tested, and the network access manager and TLS
    // settings stay as they are for other users of the account. A check without a connection
    // starts afresh with both reset.
    if (isConnected()) {
        validator->checkAuthentication();
        return;
    }
    if (_account) {
        _account->resetNetworkAccessManager();
        _account->setSslConfiguration(QSslConfiguration());
    }
    validator->checkServerAndAuth();
}

void AccountState::slotConnectionValidatorResult(ConnectionValidator::Status status, const QStringList &errors)
{
    if (isSignedOut()) {
        qCWarning(lcAccountState) << "Signed out, ignoring" << status << (_account ? _account->url().toString() : QString());
        return;
    }
    // Recorded even if the result is held back below, and kept through setState(SignedOut), which
    // resets _connectionStatus only. slotCheckConnection() relies on this to recognise a sign-out
    // caused by a TLS error.
    _lastConnectionStatus = status;

    // Right after an outage the server may still be busy; wait a little before trusting it.
    if (status == ConnectionValidator::Connected
        && (_connectionStatus == ConnectionValidator::ServiceUnavailable || _connectionStatus == ConnectionValidator::MaintenanceMode)) {
        // The first good result after an outage only starts the stopwatch and plans another check.
        // With a delay of 5000 ms that check starts after 5100 ms; a good result from a tick at
        // 3000 ms is dropped below. _connectionStatus keeps the outage value meanwhile, so later
        // results come through here as well.
        if (!_timeSinceMaintenanceOver.isValid()) {
            qCInfo(lcAccountState) << "AccountState reconnection: delaying for" << _maintenanceToConnectedDelay.count() << "ms";
            _timeSinceMaintenanceOver.start();
            Clock::instance()->singleShot(_maintenanceToConnectedDelay + reconnectCheckMargin, this, [this] { checkConnectivity(); });
            return;
        }
        // No further check is planned here. Without the margin in the planned one, its result
        // could arrive a moment too early and the account would wait for the next timer tick.
        if (_timeSinceMaintenanceOver.elapsed() < _maintenanceToConnectedDelay) {
            qCInfo(lcAccountState) << "AccountState reconnection: only" << _timeSinceMaintenanceOver.elapsed().count() << "ms have passed";
            return;
        }
    }

    // stateChanged also announces a new connection status, so it is sent here although _state is
    // still the old one; setState() below sends it again where it is called.
    if (_connectionStatus != status) {
        qCInfo(lcAccountState) << "AccountState connection status change: " << _connectionStatus << "->" << status;
        _connectionStatus = status;
        Q_EMIT stateChanged(_state);
    }
    _connectionErrors = errors;

    if (status != ConnectionValidator::Connected)
        _checksFailing = true;
    switch (status) {
    case ConnectionValidator::Connected:
        if (_state != Connected) {
            setState(Connected);
            qCInfo(lcAccountState) << "reset retry count";
            resetRetryCount();
            // With the count at zero, the next spacing is a single check interval, measured from
            // the start of this check.
            restartBackoff();
            fetchNavigationApps();
            _account->trySetupPushNotifications();
        }
        // Reads and clears the flag in one step, so a series of failures ends in one signal. It
        // stands outside the state test because push notifications may have set Connected before a
        // check succeeded. A first check that succeeds emits nothing.
        if (std::exchange(_checksFailing, false))
            Q_EMIT connectionRestored();
        break;
    case ConnectionValidator::Undefined:
    case ConnectionValidator::NotConfigured:
        setState(Disconnected);
        countRetry();
        break;
    case ConnectionValidator::ServerVersionMismatch:
        // slotCheckConnection() skips this state, so the timer does not repeat the check;
        // freshConnectionAttempt() still can.
        setState(ConfigurationError);
        break;
    case ConnectionValidator::CredentialsNotReady:
    case ConnectionValidator::CredentialsWrong:
        handleInvalidCredentials();
        break;
    case ConnectionValidator::SslError:
        // The sign-out is not final: _lastConnectionStatus stays at SslError, which makes later
        // ticks try to sign in again.
        setState(SignedOut);
        break;
    case ConnectionValidator::StatusNotFound:
    case ConnectionValidator::Timeout:
        setState(NetworkError);
        countRetry();
        break;
    case ConnectionValidator::ServiceUnavailable:
        // Each outage result resets the stopwatch, so the next good result has to wait out the
        // full delay again.
        _timeSinceMaintenanceOver.invalidate();
        setState(ServiceUnavailable);
        break;
    case ConnectionValidator::MaintenanceMode:
        _timeSinceMaintenanceOver.invalidate();
        setState(MaintenanceMode);
        break;
    }
}

void AccountState::slotCheckConnection()
{
    if (_checkAccountTimerBackoff.isValid()) {
        // With an interval of 30 s and a maximum of 300 s, zero or one retry gives 30 s, three
        // give 90 s and twenty are capped at 300 s. std::clamp requires that the interval is not
        // greater than the maximum.
        const auto spacing = std::clamp(_retryCount * GuiConstants::accountCheckInterval, GuiConstants::accountCheckInterval,
            GuiConstants::accountCheckMaxBackoff);
        const auto elapsed = _checkAccountTimerBackoff.elapsed();
        // The slack lets a tick that comes slightly early count as due; otherwise the check would
        // slip by a whole interval. With 1 s of slack, 89.5 s is enough for a spacing of 90 s.
        if (elapsed + GuiConstants::accountCheckSlack < spacing) {
            qCInfo(lcAccountState) << "timer has not expired: do not check now" << elapsed.count() << spacing.count();
            return;
        }
    }

    PushNotifications *push = _account ? _account->pushNotifications() : nullptr;
    const bool pushReady = push && push->isReady();

    // Push stands in for the checks only while the account is connected: it says nothing about
    // whether the server answers requests again.
    const bool pushStandsIn = pushReady && _state == Connected;
    // The three excluded states are not left by asking the server again on a timer; they wait for
    // a sign-in, new credentials or an explicit attempt.
    if (_state != SignedOut && _state != ConfigurationError && _state != AskingCredentials && !pushStandsIn) {
        checkConnectivity();
        return;
    }
    if (_state == SignedOut && _lastConnectionStatus == ConnectionValidator::SslError) {
        qCWarning(lcAccountState) << "Account is signed out due to SSL Handshake error. Going to perform a sign-in attempt...";
        trySignIn();
    }
}

// One refusal can be reported both by the account and by the validator; the waiting flag makes the
// second report a no-op. After that the method either refreshes the token, waits for the user or
// asks for a login.
void AccountState::handleInvalidCredentials()
{
    if (isSignedOut() || _waitingForNewCredentials)
        return;
    // The account is being wiped: nobody is to log in again.
    if (_account->isRemoteWipeRequested_HACK())
        return;

    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "asking user";
    // Set before setState(), so that a slot of stateChanged that asks for a check does not send
    // the refused credentials again.
    _waitingForNewCredentials = true;
    setState(AskingCredentials);

    AbstractCredentials *credentials = _account->credentials();
    if (!credentials) {
        // With nothing to ask, this takes the same path as a declined prompt: the flag is cleared
        // and the account is signed out.
        slotCredentialsAsked(nullptr);
        return;
    }
    if (credentials->ready())
        credentials->invalidateToken();
    // Null for other kinds of credentials, which skip both tests below and go straight to the
    // prompt.
    auto *httpCredentials = qobject_cast<HttpCredentials *>(credentials);
    if (httpCredentials && httpCredentials->refreshAccessToken())
        return;
    // The last login's tokens were refused as well: a browser that grants logins by itself would
    // start one after the other without end. The next login waits for the user's "Log in".
    if (httpCredentials && httpCredentials->loginsNotAccepted() > 1) {
        qCInfo(lcAccountState) << "The server refused the tokens of the last login too; waiting for the user to log in";
        return;
    }
    credentials->askFromUser();
}

void AccountState::slotHandleRemoteWipeCheck()
{
    // The server refused the credentials; the remote-wipe checker asks it about a wipe
    // meanwhile. A refusal is no sign-out: the user is asked for new credentials, and the
    // refused secret is not sent again, neither after signing in nor after a restart.
    qCInfo(lcAccountState) << "Invalid credentials for" << _account->url().toString() << "checking for remote wipe request";
    handleInvalidCredentials();
}

void AccountState::slotCredentialsFetched(AbstractCredentials *credentials)
{
    Q_UNUSED(credentials)
    qCInfo(lcAccountState) << "Fetched credentials for" << _account->url().toString() << "attempting to connect";
    // Has to be cleared first, or checkConnectivity() would return at its waiting test.
    _waitingForNewCredentials = false;
    checkConnectivity();
}

void AccountState::slotCredentialsAsked(AbstractCredentials *credentials)
{
    const bool ready = credentials && credentials->ready();
    qCInfo(lcAccountState) << "Credentials asked for" << _account->url().toString() << "are they ready?" << ready;
    _waitingForNewCredentials = false;
    if (!ready) {
        // The user declined, or nobody could be asked (no display): no request goes out until
        // the user signs in again, which asks once more.
        qCWarning(lcAccountState).noquote() << "The account" << _account->displayName()
                                            << "is signed out until its password is entered again";
        setState(SignedOut);
        // Set after setState(SignedOut), which empties the error list; the second stateChanged
        // lets listeners pick up the text.
        _connectionErrors = QStringList{tr("Enter your password again")};
        Q_EMIT stateChanged(_state);
        return;
    }
    if (_connectionValidator) {
        // A validator with the old credentials is still running: its result would be stale.
        _connectionValidator->deleteLater();
        _connectionValidator = nullptr;
    }
    // Works only because the old validator was dropped above; otherwise this call would be ignored
    // as a check already running.
    checkConnectivity();
}

// A ready push channel counts as a connection without a check. setState() resets the retry count
// and triggers the app fetch, while _checksFailing stays set until a check succeeds.
void AccountState::slotPushNotificationsReady()
{
    if (_state != Connected)
        setState(Connected);
}

void AccountState::slotServerUserStatusChanged()
{
    const auto connector = _account->userStatusConnector();
    if (!connector)
        return;
    // Every status except DoNotDisturb allows notifications; without a connector the present
    // permission is kept.
    setDesktopNotificationsAllowed(connector->userStatus().state() != UserStatus::OnlineStatus::DoNotDisturb);
}

void AccountState::fetchNavigationApps()
{
    auto *job = new OcsNavigationAppsJob(_account);
    // The job holds the account: it must not outlive this state when no answer comes.
    job->setParent(this);
    // Makes the request conditional: a server whose list still matches this ETag can answer 304
    // without sending it.
    job->addRawHeader("If-None-Match", _navigationAppsEtagResponseHeader);
    connect(job, &OcsNavigationAppsJob::appsJobFinished, this, &AccountState::slotNavigationAppsFetched);
    connect(job, &OcsJob::etagResponseHeaderReceived, this, &AccountState::slotEtagResponseHeaderReceived);
    connect(job, &OcsJob::ocsError, this, &AccountState::slotOcsError);
    job->getNavigationApps();
}

void AccountState::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // The ETag is stored only with a full answer. One taken from an error reply could later bring
    // a 304 for a list that was never received.
    if (statusCode == httpOk) {
        qCDebug(lcAccountState) << "New navigation apps ETag Response Header received " << value;
        setNavigationAppsEtagResponseHeader(value);
    }
}

// A failed fetch changes neither the app list nor the stored ETag.
void AccountState::slotOcsError(int statusCode, const QString &message)
{
    qCDebug(lcAccountState) << "Error " << statusCode << " while fetching new navigation apps: " << message;
}

void AccountState::slotNavigationAppsFetched(const QJsonDocument &reply, int statusCode)
{
    if (!_account)
        return;
    // A 304 carries no list, so going on would replace the present apps with an empty one.
    if (statusCode == httpNotModified) {
        qCWarning(lcAccountState) << "Status code " << statusCode << " Not Modified - No new navigation apps.";
        return;
    }

    AccountAppList apps;
    if (!reply.isEmpty()) {
        // Missing or mistyped parts yield empty values in Qt's JSON classes, so a reply without
        // "ocs" or "data" gives an empty array and clears the list.
        const QJsonArray data = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        for (const QJsonValue &value : data) {
            const QJsonObject app = value.toObject();
            apps.append(new AccountApp(app.value(QStringLiteral("name")).toString(), QUrl(app.value(QStringLiteral("href")).toString()),
                app.value(QStringLiteral("id")).toString(), QUrl(app.value(QStringLiteral("icon")).toString())));
        }
    }
    replaceApps(apps);
    Q_EMIT hasFetchedNavigationApps();
}

// Takes ownership of the entries. They must be new objects, because everything in the old list is
// scheduled for deletion.
void AccountState::replaceApps(const AccountAppList &apps)
{
    // Readers of the old list may still hold its entries during this event-loop turn.
    for (AccountApp *app : qAsConst(_apps))
        app->deleteLater();
    _apps = apps;
}

} // namespace SKV
