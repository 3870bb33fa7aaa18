// SPDX-License-Identifier: GPL-2.0-or-later
#include "pushnotifications.h"

#include "accessmanager.h"
#include "account.h"
#include "creds/abstractcredentials.h"
#include "protocolconstants.h"

#include <QWebSocket>

#include <algorithm>

namespace SKV {

// Keeps a web socket to the account's server and turns its text messages into signals. A setup
// call clears the failure count and reconnects; once the socket is connected the login goes out,
// and only the server's acceptance makes the object ready and starts the pings. From then on two
// single-shot timers take turns, one waiting to send a ping and one waiting for its pong, and a
// missing pong runs setup again. Refused logins are retried after a delay, up to a limit. Socket
// errors and certificates that were not accepted close the socket and are left to the listeners of
// the signals.
Q_LOGGING_CATEGORY(lcPushNotifications, "corvane.sync.pushnotifications", QtInfoMsg)

namespace {
constexpr int pingIntervalMsec = Protocol::Push::pingIntervalMsec;
// An unfinished socket operation; the socket goes on by itself.
constexpr auto ignoredSocketError = QAbstractSocket::UnfinishedSocketOperationError;

// The words the server may send. Each incoming message is compared with them whole and
// case-sensitively; other text is logged and has no further effect.
const QString notifyFile = QLatin1String(Protocol::Push::notifyFile);
const QString notifyActivity = QLatin1String(Protocol::Push::notifyActivity);
const QString notifyNotification = QLatin1String(Protocol::Push::notifyNotification);
const QString authenticated = QLatin1String(Protocol::Push::authenticated);
const QString invalidCredentials = QLatin1String(Protocol::Push::invalidCredentials);
} // namespace

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _webSocket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    connect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &PushNotifications::onWebSocketError);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onWebSocketConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onWebSocketDisconnected);
    connect(_webSocket, &QWebSocket::pong, this, &PushNotifications::onWebSocketPongReceived);

    // Both timers are single-shot because each step arms the next one: the ping starts the wait
    // for a pong, and the pong starts the wait for the next ping.
    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::pingWebSocketServer);
    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(pingIntervalMsec);

    connect(&_pingTimedOutTimer, &QTimer::timeout, this, &PushNotifications::onPingTimedOut);
    _pingTimedOutTimer.setSingleShot(true);
    _pingTimedOutTimer.setInterval(pingIntervalMsec);
}

PushNotifications::~PushNotifications()
{
    closeWebSocket();
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    // Only setup and an accepted login clear this count. The delayed retry goes straight to
    // reconnectToWebSocket, so refusals in a row add up.
    _failedAuthenticationAttemptsCount = 0;
    reconnectToWebSocket();
}

// Compares host, effective port and scheme in turn. For an https account on port 8443, wss on the
// same host and port 8443 passes, while ws there fails at the scheme and wss on port 9443 fails at
// the port.
bool PushNotifications::isTrustedWebSocketUrl(const QUrl &webSocketUrl, const QUrl &accountUrl)
{
    // Without the check for an empty host, two URLs that both lack a host would compare as equal
    // below.
    if (!webSocketUrl.isValid() || webSocketUrl.host().isEmpty())
        return false;
    if (webSocketUrl.host().compare(accountUrl.host(), Qt::CaseInsensitive) != 0)
        return false;
    // Another port of the same host may be another program, so the port counts too.
    if (AccessManager::effectivePort(webSocketUrl) != AccessManager::effectivePort(accountUrl))
        return false;
    const QString scheme = webSocketUrl.scheme().toLower();
    const QString accountScheme = accountUrl.scheme().toLower();
    if (accountScheme == QLatin1String("https"))
        return scheme == QLatin1String("wss");
    // A plain http account may also use wss, since that only adds encryption; the reverse step
    // down from https to ws is refused above.
    if (accountScheme == QLatin1String("http"))
        return scheme == QLatin1String("wss") || scheme == QLatin1String("ws");
    return false;
}

void PushNotifications::reconnectToWebSocket()
{
    closeWebSocket();
    openWebSocket();
}

void PushNotifications::closeWebSocket()
{
    qCInfo(lcPushNotifications) << "Close websocket for account" << _account->url();

    // Both timers must stop here: a pong timeout left running would call setup and reopen a socket
    // that was closed on purpose.
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _isReady = false;

    // This timer exists only after a first refused login, hence the null check. Stopping it
    // cancels a retry that is still waiting.
    if (_reconnectTimer)
        _reconnectTimer->stop();

    // Closing on purpose is not an error to act on.
    disconnect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &PushNotifications::onWebSocketError);
    disconnect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);

    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::openWebSocket()
{
    // The URL is read anew on each attempt, so a reconnect follows changed capabilities.
    const QUrl webSocketUrl = _account->capabilities().pushNotificationsWebSocketUrl();
    // The credentials go along on this connection, so it must reach the account's own server.
    if (!isTrustedWebSocketUrl(webSocketUrl, _account->url())) {
        qCWarning(lcPushNotifications) << "Push stays off: the web socket" << webSocketUrl
                                       << "is not on the scheme, host and port of the account" << _account->url();
        // Listeners see a refused URL as a lost connection. The caller has just closed the socket
        // and stopped the timers, so nothing here tries again until setup is called.
        Q_EMIT connectionLost();
        return;
    }

    qCInfo(lcPushNotifications) << "Open connection to websocket on" << webSocketUrl << "for account" << _account->url();
    // closeWebSocket took these two handlers off, so each attempt puts them back. The unique
    // connection keeps a handler that is still attached from running twice.
    connect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &PushNotifications::onWebSocketError,
            Qt::UniqueConnection);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors, Qt::UniqueConnection);
    _webSocket->open(webSocketUrl);
}

void PushNotifications::onWebSocketConnected()
{
    qCInfo(lcPushNotifications) << "Connected to websocket for account" << _account->url();
    // This slot runs on every reconnect of the same socket object and the handler is not removed
    // in between. Without the unique connection, each message would be handled once more after
    // every reconnect.
    connect(_webSocket, &QWebSocket::textMessageReceived, this, &PushNotifications::onWebSocketTextMessageReceived,
            Qt::UniqueConnection);
    authenticateOnWebSocket();
}

// The login is two separate text messages, and their order tells them apart: the user name first,
// then the password. The answer comes back through onWebSocketTextMessageReceived.
void PushNotifications::authenticateOnWebSocket()
{
    const auto credentials = _account->credentials();
    if (!credentials) {
        qCWarning(lcPushNotifications) << "No credentials to authenticate on websocket for account" << _account->url();
        return;
    }
    _webSocket->sendTextMessage(credentials->user());
    _webSocket->sendTextMessage(credentials->password());
}

void PushNotifications::onWebSocketDisconnected()
{
    qCInfo(lcPushNotifications) << "Disconnected from websocket for account" << _account->url();
    // The timers stay: the next ping finds the dead connection and starts over.
    _isReady = false;
}

void PushNotifications::onWebSocketTextMessageReceived(const QString &message)
{
    qCInfo(lcPushNotifications) << "Received push notification:" << message;

    if (message == notifyFile) {
        qCInfo(lcPushNotifications) << "Files push notification arrived";
        Q_EMIT filesChanged(_account);
    } else if (message == notifyActivity) {
        qCInfo(lcPushNotifications) << "Push activity arrived";
        Q_EMIT activitiesChanged(_account);
    } else if (message == notifyNotification) {
        qCInfo(lcPushNotifications) << "Push notification arrived";
        Q_EMIT notificationsChanged(_account);
    } else if (message == authenticated) {
        handleAuthenticated();
    } else if (message == invalidCredentials) {
        handleInvalidCredentials();
    }
}

void PushNotifications::handleAuthenticated()
{
    qCInfo(lcPushNotifications) << "Authenticated successful on websocket";
    _failedAuthenticationAttemptsCount = 0;
    // Set before ready is emitted, so that a listener that asks isReady from its slot gets true.
    _isReady = true;
    startPingTimer();
    Q_EMIT ready();

    // Listeners catch up once on every (re)connection.
    Q_EMIT filesChanged(_account);
    Q_EMIT notificationsChanged(_account);
    Q_EMIT activitiesChanged(_account);
}

// A refusal becomes visible to listeners only when no retry is left. Until then the socket is left
// as it is, and the delayed reconnect closes it before opening it again.
void PushNotifications::handleInvalidCredentials()
{
    qCInfo(lcPushNotifications) << "Invalid credentials submitted to websocket";
    if (!tryReconnectToWebSocket()) {
        closeWebSocket();
        Q_EMIT authenticationFailed();
    }
}

// Counts the refusal and arms the delayed reconnect; the result tells whether a retry is now
// pending. With a limit of 3, for example, the first three refusals each arm a retry and the
// fourth returns false.
bool PushNotifications::tryReconnectToWebSocket()
{
    ++_failedAuthenticationAttemptsCount;
    if (_failedAuthenticationAttemptsCount > Protocol::Push::maxFailedAuthentications) {
        qCInfo(lcPushNotifications) << "Max authentication attempts reached";
        return false;
    }

    if (!_reconnectTimer) {
        _reconnectTimer = new QTimer(this);
        _reconnectTimer->setSingleShot(true);
        connect(_reconnectTimer, &QTimer::timeout, this, &PushNotifications::reconnectToWebSocket);
    }
    // Applied on each retry, not just when the timer is created, so that a changed interval takes
    // effect from the next refusal on.
    _reconnectTimer->setInterval(static_cast<int>(_reconnectTimerInterval));
    _reconnectTimer->start();
    return true;
}

void PushNotifications::onWebSocketError(QAbstractSocket::SocketError error)
{
    if (error == ignoredSocketError)
        return;

    qCWarning(lcPushNotifications) << "Websocket error on with account" << _account->url() << error;
    // Closing also stops the ping and retry timers, so after an error the next attempt has to come
    // from a new setup call.
    closeWebSocket();
    Q_EMIT connectionLost();
}

void PushNotifications::onWebSocketSslErrors(const QList<QSslError> &errors)
{
    // The push connection trusts exactly what the account's own requests trust: certificates
    // the user accepted for this account.
    if (errorsAreForApprovedCertificates(errors)) {
        qCInfo(lcPushNotifications) << "Websocket certificate accepted by the user for account" << _account->url();
        // This has to happen while the signal is being handled; after the slot returns without it,
        // the handshake fails. Only the errors just checked are passed on.
        _webSocket->ignoreSslErrors(errors);
        return;
    }
    qCWarning(lcPushNotifications) << "Websocket ssl errors on with account" << _account->url() << errors;
    closeWebSocket();
    Q_EMIT authenticationFailed();
}

bool PushNotifications::errorsAreForApprovedCertificates(const QList<QSslError> &errors) const
{
    // std::all_of is true for an empty list, so without this check a call with no errors would
    // count as approval.
    if (errors.isEmpty())
        return false;
    const QList<QSslCertificate> approved = _account->approvedCerts();
    return std::all_of(errors.cbegin(), errors.cend(), [&approved](const QSslError &error) {
        // Every error must belong to an approved certificate: one approved and one unknown
        // certificate together give false. An error that carries no certificate cannot be matched
        // and also gives false.
        return !error.certificate().isNull() && approved.contains(error.certificate());
    });
}

// Called after the login and after each pong. Stopping the timeout timer first ends the wait for
// the pong that has just arrived.
void PushNotifications::startPingTimer()
{
    _pingTimedOutTimer.stop();
    _pingTimer.start();
}

void PushNotifications::pingWebSocketServer()
{
    qCDebug(lcPushNotifications) << "Ping websocket server";
    // Cleared before the ping goes out, so that a pong to an earlier ping does not count for this
    // one.
    _pongReceivedFromWebSocketServer = false;
    _webSocket->ping({});
    _pingTimedOutTimer.start();
}

void PushNotifications::onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload)
{
    Q_UNUSED(elapsedTime)
    Q_UNUSED(payload)
    qCDebug(lcPushNotifications) << "Pong received in time";
    _pongReceivedFromWebSocketServer = true;
    startPingTimer();
}

void PushNotifications::onPingTimedOut()
{
    // A pong normally stops this timer through startPingTimer, so getting past this check means
    // that a whole interval went by without one.
    if (_pongReceivedFromWebSocketServer) {
        qCDebug(lcPushNotifications) << "Websocket respond with a pong in time.";
        return;
    }
    qCInfo(lcPushNotifications) << "Websocket did not respond with a pong in time. Try to reconnect.";
    // The full setup is used, not a bare reconnect, so that earlier refusals do not use up the
    // login attempts of the new connection.
    setup();
}

void PushNotifications::setReconnectTimerInterval(uint32_t interval)
{
    _reconnectTimerInterval = interval;
}

// The wait before a ping and the wait for its pong share one interval. With 60000 ms, a connection
// that dies right after a pong is pinged at 60 s and given up at 120 s.
void PushNotifications::setPingInterval(int timeoutInterval)
{
    _pingTimer.setInterval(timeoutInterval);
    _pingTimedOutTimer.setInterval(timeoutInterval);
}

} // namespace SKV
