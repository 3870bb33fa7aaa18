// SPDX-License-Identifier: GPL-2.0-or-later
// Login flow v2: asks the server for a one-time login page and a poll token, lets the user log
// in with the browser (or a copied link), and polls until the server hands out the login name
// and an app password. The login-flow widget owns it and replaces it to start afresh.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QJsonObject;
class QNetworkReply;
struct QJsonParseError;

namespace SKV {

class Account;
class Timer;

class Flow2Auth : public QObject
{
    Q_OBJECT
public:
    enum Result { NotSupported = 0, LoggedIn = 1, Error = 2 };
    Q_ENUM(Result)
    enum PollStatus { PollCountdown = 1, PollNow = 2, FetchToken = 3, LinkCopied = 4 };
    Q_ENUM(PollStatus)
    enum TokenAction { OpenBrowserAction = 1, CopyLinkAction = 2 };

    Flow2Auth(Account *account, QObject *parent);
    ~Flow2Auth() override;

    void start() { openBrowser(); }
    void openBrowser() { fetchNewToken(OpenBrowserAction); }
    void copyLinkToClipboard() { fetchNewToken(CopyLinkAction); }
    QUrl authorisationLink() const { return _loginUrl; }

Q_SIGNALS:
    void result(SKV::Flow2Auth::Result result, const QString &errorString = QString(), const QString &user = QString(),
                const QString &appPassword = QString());
    void statusChanged(SKV::Flow2Auth::PollStatus status, int secondsLeft);

public Q_SLOTS:
    void slotPollNow();

private Q_SLOTS:
    void slotPollTimerTimeout();

private:
    void fetchNewToken(TokenAction action);
    void onTokenReply(QNetworkReply *reply, TokenAction action);
    void onPollReply(QNetworkReply *reply);
    // The user text of a failed reply, the first reason that applies.
    static QString failureReason(const QJsonObject &json, QNetworkReply *reply, const QJsonParseError &parseError);
    // A re-login must stay on the account's own host: its credentials go nowhere else.
    bool isForeignServer(const QUrl &server) const;
    void revokeRefusedLogin(const QJsonObject &json);

    Account *_account;
    QUrl _loginUrl;
    QString _pollToken;
    QString _pollEndpoint;
    Timer *_pollTimer;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    bool _hasToken = false;
    bool _enforceHttps = false;
};

} // namespace SKV
