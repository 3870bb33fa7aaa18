// SPDX-License-Identifier: GPL-2.0-or-later
#include "callstatechecker.h"

#include "account.h"
#include "accountstate.h"
#include "clock.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>

namespace SKV {

// Polls a server about one call until there is a reason to close its notification. Setting the
// token or the account restarts two timers: the status timer sends a request on a tick unless one
// is still pending, the single-shot one ends the watch. The reply handler reads the participant
// list and ends the watch when it is empty or names the own account. These endings emit
// stopNotifying, whereas a plain setChecking(false) stops the timers without it.
Q_LOGGING_CATEGORY(lcCallStateChecker, "corvane.gui.callstatechecker", QtInfoMsg)

namespace {
const QString callStateBasePath = QStringLiteral("ocs/v2.php/apps/confab/");
constexpr int version22 = Account::makeServerVersion(22, 0, 0);
constexpr int httpOk = 200;
} // namespace

// The values stand in the class. Before C++17, a static constexpr member that is bound to a
// reference also needs this definition, or linking fails.
constexpr std::chrono::milliseconds CallStateChecker::statusCheckInterval;
constexpr std::chrono::milliseconds CallStateChecker::notificationTimeout;

CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
    , _statusCheckTimer(Clock::instance()->createTimer(this))
    , _notificationTimer(Clock::instance()->createTimer(this))
{
    _notificationTimer->setSingleShot(true);
    _notificationTimer->setInterval(notificationTimeout);
    connect(_notificationTimer, &Timer::timeout, this, &CallStateChecker::slotNotificationTimerElapsed);
    _statusCheckTimer->setInterval(statusCheckInterval);
    connect(_statusCheckTimer, &Timer::timeout, this, &CallStateChecker::slotStatusCheckTimerElapsed);
}

void CallStateChecker::setToken(const QString &token)
{
    _token = token;
    Q_EMIT tokenChanged();
    reset();
}

void CallStateChecker::setAccountState(AccountState *accountState)
{
    _accountState = accountState;
    Q_EMIT accountStateChanged();
    reset();
}

// Stopping first also clears the pointer to a pending job, so the next tick can ask about the new
// token or account. The watch starts here even if it was off before, with the full 60 seconds
// ahead.
void CallStateChecker::reset()
{
    qCInfo(lcCallStateChecker) << "Resetting call check";
    setChecking(false);
    setChecking(true);
}

// There is no check for an unchanged value: passing true during a watch starts both timers again,
// and checkingChanged is emitted on every call.
void CallStateChecker::setChecking(bool checking)
{
    if (checking) {
        qCInfo(lcCallStateChecker) << "Starting to check state of call with token:" << _token;
        _notificationTimer->start();
        _statusCheckTimer->start();
    } else {
        qCInfo(lcCallStateChecker) << "Stopping checking of call state for call with token:" << _token;
        _statusCheckTimer->stop();
        _notificationTimer->stop();
        _getCallStateJob.clear();
    }
    _isChecking = checking;
    Q_EMIT checkingChanged();
}

void CallStateChecker::slotNotificationTimerElapsed()
{
    qCInfo(lcCallStateChecker) << "Notification timer elapsed, stopping call checking of call with token:" << _token;
    setChecking(false);
    Q_EMIT stopNotifying();
}

void CallStateChecker::slotStatusCheckTimerElapsed()
{
    // Keeps requests from piling up when an answer takes longer than the 5 second interval. The
    // QPointer turns null once the job is destroyed, which frees the next tick.
    if (_getCallStateJob)
        return;
    startCallStateCheck();
}

bool CallStateChecker::isAccountServerVersion22OrLater() const
{
    return _accountState && _accountState->account() && _accountState->account()->serverVersionInt() >= version22;
}

void CallStateChecker::startCallStateCheck()
{
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    // Returning here leaves both timers running, so a lost connection or credentials that are not
    // ready cost just this tick.
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        qCInfo(lcCallStateChecker) << "Could not connect, can't check call state.";
        return;
    }
    if (_token.isEmpty()) {
        qCInfo(lcCallStateChecker) << "No call token set, can't check without it.";
        return;
    }

    qCInfo(lcCallStateChecker) << "Checking state of call with token: " << _token;
    // The token comes with a server notification: it must stay one segment of the path.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(_token, QByteArray(), "."));
    const QString version = isAccountServerVersion22OrLater() ? QStringLiteral("api/v4/call/") : QStringLiteral("api/v1/call/");
    // On a version 22 server the token "a/../b" gives
    // "ocs/v2.php/apps/confab/api/v4/call/a%2F%2E%2E%2Fb".
    _getCallStateJob = new JsonApiJob(account, callStateBasePath + version + segment, this);
    connect(_getCallStateJob.data(), &JsonApiJob::jsonReceived, this, &CallStateChecker::slotCallStateReceived);
    _getCallStateJob->start();
}

void CallStateChecker::slotCallStateReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != httpOk) {
        qCInfo(lcCallStateChecker) << "Failed to retrieve call state data. Server returned status code: " << statusCode;
        return;
    }
    // A missing "ocs" or "data" gives an undefined value, which isArray() rejects below, so the
    // levels need no checks of their own.
    const QJsonValue data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    // Only a list that says so ends the call; anything else is a failed check.
    if (!data.isArray()) {
        qCInfo(lcCallStateChecker) << "Call state reply holds no participant list.";
        return;
    }
    const QJsonArray participants = data.toArray();
    if (participants.isEmpty()) {
        qCInfo(lcCallStateChecker) << "Call has no participants and has therefore been abandoned.";
        Q_EMIT stopNotifying();
        setChecking(false);
        return;
    }

    // The key has to fit the API version that startCallStateCheck() chose by the same test.
    const QString idKey = isAccountServerVersion22OrLater() ? QStringLiteral("actorId") : QStringLiteral("userId");
    const QString ownId = _accountState && _accountState->account() ? _accountState->account()->davUser() : QString();
    // With the own id "anna", a list of "bob" and "anna" ends the watch at the second entry. A
    // list with "bob" alone falls through, and the timers go on.
    for (const QJsonValue &participant : participants) {
        if (participant.toObject().value(idKey).toString() == ownId) {
            qCInfo(lcCallStateChecker) << "Found own account ID in participants list, meaning call has been joined.";
            Q_EMIT stopNotifying();
            setChecking(false);
            return;
        }
    }
}

} // namespace SKV
