// SPDX-License-Identifier: GPL-2.0-or-later
// Asks the server, after the account's credentials were refused, whether this device is to wipe
// the account; if so, has the account's folders deleted, removes the account and reports the wipe
// back. The account state owns its remote wipe and hands it itself, so that no name lookup can
// pick another account.
#pragma once

#include "accountfwd.h"
#include "accountstate.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcRemoteWipe)

class RemoteWipe : public QObject
{
    Q_OBJECT
public:
    RemoteWipe(AccountPtr account, AccountState *accountState, QObject *parent = nullptr);

Q_SIGNALS:
    // The data of this account state may now be wiped.
    void authorized(SKV::AccountState *accountState);

public Q_SLOTS:
    void startCheckJobWithAppPassword(const QString &appPassword);

private Q_SLOTS:
    void checkJobSlot();
    void notifyServerSuccessJob(SKV::AccountState *accountState, bool dataWiped);
    void notifyServerSuccessJobSlot();

private:
    // POST "token=<app password>" to the path, outside the account's own access manager: no
    // account credentials and no cookies go with it.
    QNetworkReply *post(const char *path);
    // Reads a JSON answer and releases the reply; false, with the reason logged, when the
    // request failed or the answer is no JSON.
    static bool readAnswer(QNetworkReply *reply, const char *endpoint, QJsonObject *json);
    void releaseAccountState();

    AccountPtr _account;
    AccountState *_accountState;
    QString _appPassword;
    bool _accountRemoved = false;
    QNetworkAccessManager _networkManager;
    QPointer<QNetworkReply> _networkReplyCheck;
    QPointer<QNetworkReply> _networkReplySuccess;
    bool _sslErrorsRouted = false;
    // Holds the account state (and so this object) while the wipe ends after its removal.
    AccountStatePtr _keepAlive;
};

} // namespace SKV
