// SPDX-License-Identifier: GPL-2.0-or-later
#include "userinfo.h"

#include "account.h"
#include "accountstate.h"
#include "avatarjob.h"
#include "creds/abstractcredentials.h"
#include "guiconstants.h"
#include "jsonapijob.h"

#include <QJsonObject>

namespace SKV {

namespace {
// Polls one account's user record and writes the id, the display name and, if wanted, the avatar
// into the account. Activation and state changes go through slotAccountStateChanged, which fetches
// at once or arms the restart timer; each handled reply arms that timer again, so the polling
// keeps itself going. canGetInfo guards both the scheduling and the fetch, and fetchedLastInfo
// closes a round.
const QString userPath = QStringLiteral("ocs/v1.php/cloud/user");
constexpr int userRequestTimeoutMsec = 20000;
constexpr int avatarSize = 128;
// Armed by the failure handler; the empty reply that follows replaces it at once.
constexpr auto failIntervalT = std::chrono::milliseconds(5000);
} // namespace

UserInfo::UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _allowDisconnectedAccountState(allowDisconnectedAccountState)
    , _fetchAvatarImage(fetchAvatarImage)
    , _jobRestartTimer(Clock::instance()->createTimer(this))
{
    connect(accountState, &AccountState::stateChanged, this, &UserInfo::slotAccountStateChanged);
    // Single shot, because the reply and failure handlers each choose the next delay themselves.
    _jobRestartTimer->setSingleShot(true);
    connect(_jobRestartTimer, &Timer::timeout, this, &UserInfo::slotFetchInfo);
}

// Deactivating stops the timer but leaves a running request alone: its reply still updates the
// account and rearms the timer, whose timeout then ends at the canGetInfo check in slotFetchInfo.
void UserInfo::setActive(bool active)
{
    _active = active;
    slotAccountStateChanged();
}

bool UserInfo::canGetInfo() const
{
    // _accountState is a QPointer, so it reads as null once the account state is destroyed.
    if (!_accountState || !_active)
        return false;
    if (!_accountState->isConnected() && !_allowDisconnectedAccountState)
        return false;
    const AccountPtr account = _accountState->account();
    return account && account->credentials() && account->credentials()->ready();
}

void UserInfo::slotAccountStateChanged()
{
    if (!canGetInfo()) {
        _jobRestartTimer->stop();
        return;
    }
    const auto interval = GuiConstants::userInfoInterval;
    // Before the first reply elapsed equals the interval, so the fetch starts at once. With an
    // interval of 30 s and a reply 12 s ago, the timer gets the remaining 18 s.
    const auto elapsed = _lastInfoReceived.isValid() ? _lastInfoReceived.elapsed() : interval;
    if (elapsed >= interval)
        slotFetchInfo();
    else
        _jobRestartTimer->start(interval - elapsed);
}

void UserInfo::slotFetchInfo()
{
    if (!canGetInfo())
        return;
    if (_job) {
        // Its answer is dropped: only the newest request counts.
        _job->disconnect(this);
        _job->deleteLater();
    }
    const AccountPtr account = _accountState->account();
    _job = new JsonApiJob(account, userPath, this);
    _job->setTimeout(userRequestTimeoutMsec);
    connect(_job.data(), &JsonApiJob::jsonReceived, this, &UserInfo::slotUpdateLastInfo);
    connect(_job.data(), &JsonApiJob::networkError, this, &UserInfo::slotRequestFailed);
    _job->start();
}

void UserInfo::slotRequestFailed()
{
    // After these zeros the next reply with a non-zero quota counts as a change and emits
    // quotaUpdated.
    _lastQuotaTotalBytes = 0;
    _lastQuotaUsedBytes = 0;
    _jobRestartTimer->start(failIntervalT);
}

void UserInfo::slotUpdateLastInfo(const QJsonDocument &json)
{
    if (!_accountState)
        return;
    const AccountPtr account = _accountState->account();
    const QJsonObject data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();

    const QString user = data.value(QStringLiteral("id")).toString();
    if (!user.isEmpty())
        account->setDavUser(user);
    const QString displayName = data.value(QStringLiteral("display-name")).toString();
    if (!displayName.isEmpty())
        account->setDavDisplayName(displayName);

    const QJsonObject quota = data.value(QStringLiteral("quota")).toObject();
    const auto used = static_cast<qint64>(quota.value(QStringLiteral("used")).toDouble());
    const auto total = static_cast<qint64>(quota.value(QStringLiteral("quota")).toDouble());
    // The validity check lets the first reply emit even when both values are 0 like the defaults,
    // so it must run before _lastInfoReceived is started below.
    if (!_lastInfoReceived.isValid() || _lastQuotaUsedBytes != used || _lastQuotaTotalBytes != total) {
        _lastQuotaUsedBytes = used;
        _lastQuotaTotalBytes = total;
        Q_EMIT quotaUpdated(_lastQuotaTotalBytes, _lastQuotaUsedBytes);
    }

    _jobRestartTimer->start(GuiConstants::userInfoInterval);
    _lastInfoReceived.start();

    if (!_fetchAvatarImage) {
        Q_EMIT fetchedLastInfo(this);
        return;
    }
    // The avatar is requested for the user id that this same reply may just have stored.
    auto *avatarJob = new AvatarJob(account, account->davUser(), avatarSize, this);
    avatarJob->setTimeout(userRequestTimeoutMsec);
    connect(avatarJob, &AvatarJob::avatarPixmap, this, &UserInfo::slotAvatarImage);
    avatarJob->start();
}

void UserInfo::slotAvatarImage(const QImage &img)
{
    if (_accountState)
        _accountState->account()->setAvatar(img);
    Q_EMIT fetchedLastInfo(this);
}

} // namespace SKV
