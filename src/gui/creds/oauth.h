// SPDX-License-Identifier: GPL-2.0-or-later
// The OAuth2 browser login: opens the server's authorisation page in the desktop browser,
// takes the browser's redirect on a loopback listener, exchanges the code for a token pair and
// answers the browser with a small page. The owner (password credentials or setup wizard)
// decides when it goes; the listener closes with it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QNetworkReply;
class QTcpSocket;

namespace SKV {

class Account;

class OAuth : public QObject
{
    Q_OBJECT
public:
    enum Result { NotSupported = 0, LoggedIn = 1, Error = 2 };
    Q_ENUM(Result)

    OAuth(Account *account, QObject *parent);
    ~OAuth() override;

    void start();
    QUrl authorisationLink() const;
    bool openBrowser();

    // When set, the login must yield this user id; a null text accepts any user.
    void setExpectedUser(const QString &user) { _expectedUser = user; }
    QString expectedUser() const { return _expectedUser; }

Q_SIGNALS:
    void result(SKV::OAuth::Result result, const QString &user = QString(), const QString &token = QString(),
                const QString &refreshToken = QString());

private:
    void onNewConnection();
    void onData(const QPointer<QTcpSocket> &socket);
    // The code of a matching redirect request; empty when the request does not match.
    QString codeFromRequestLine(const QByteArray &line) const;
    void requestToken(const QString &code, const QPointer<QTcpSocket> &socket);
    void onTokenReply(QNetworkReply *reply, const QPointer<QTcpSocket> &socket);
    QString redirectUri() const;
    // A login for another user than the expected one is of no use: the server takes it back.
    void revokeUnkeptToken(const QString &user, const QString &accessToken);

    Account *_account;
    QTcpServer _server;
    QString _expectedUser;
    // Ties the redirect to this login (state) and the code to this client (PKCE verifier).
    QString _state;
    QByteArray _codeVerifier;
    bool _finished = false;
};

} // namespace SKV
