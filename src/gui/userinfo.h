// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the user's id, display name, quota and (optionally) avatar from the server into the
// account, and reads them again every 30 s while active. The connection validator uses one
// per full check; settings pages keep one per account. It does not keep the account state alive.
#pragma once

#include "clock.h"

#include <QImage>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace SKV {

class AccountState;
class JsonApiJob;

class UserInfo : public QObject
{
    Q_OBJECT

public:
    UserInfo(AccountState *accountState, bool allowDisconnectedAccountState, bool fetchAvatarImage, QObject *parent = nullptr);

    // Re-evaluates at once: fetches when the last information is old enough.
    void setActive(bool active);
    bool canGetInfo() const;

    qint64 lastQuotaTotalBytes() const { return _lastQuotaTotalBytes; }
    qint64 lastQuotaUsedBytes() const { return _lastQuotaUsedBytes; }

public Q_SLOTS:
    void slotFetchInfo();

Q_SIGNALS:
    void quotaUpdated(qint64 total, qint64 used);
    // Ends every completed fetch, after the avatar when avatars are fetched.
    void fetchedLastInfo(SKV::UserInfo *userInfo);

private Q_SLOTS:
    void slotUpdateLastInfo(const QJsonDocument &json);
    void slotAccountStateChanged();
    void slotRequestFailed();
    void slotAvatarImage(const QImage &img);

private:
    QPointer<AccountState> _accountState;
    bool _allowDisconnectedAccountState;
    bool _fetchAvatarImage;
    qint64 _lastQuotaTotalBytes = 0;
    qint64 _lastQuotaUsedBytes = 0;
    Timer *_jobRestartTimer;
    Stopwatch _lastInfoReceived; // invalid until the first reply
    bool _active = false;
    QPointer<JsonApiJob> _job;
};

} // namespace SKV
