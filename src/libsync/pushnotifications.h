// SPDX-License-Identifier: GPL-2.0-or-later
// The push client of one account: a web socket to the server's push endpoint that logs in with
// the account's credentials and turns the server's messages into signals. The account creates
// it when the capabilities offer push and owns it as a child object.
#pragma once

#include "protocolconstants.h"

#include <QAbstractSocket>
#include <QLoggingCategory>
#include <QObject>
#include <QSslError>
#include <QTimer>
#include <QUrl>

class QWebSocket;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcPushNotifications)

class Account;

class PushNotifications : public QObject
{
    Q_OBJECT

public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);
    ~PushNotifications() override;

    // Starts over: resets the failure count and reconnects.
    void setup();
    bool isReady() const { return _isReady; }
    void setReconnectTimerInterval(uint32_t interval);
    void setPingInterval(int timeoutInterval);

    // True when credentials may go to the URL: the account's host and port, wss for an https
    // account, ws or wss for an http one.
    static bool isTrustedWebSocketUrl(const QUrl &webSocketUrl, const QUrl &accountUrl);

Q_SIGNALS:
    void ready();
    void filesChanged(SKV::Account *account);
    void activitiesChanged(SKV::Account *account);
    void notificationsChanged(SKV::Account *account);
    void authenticationFailed();
    void connectionLost();

private Q_SLOTS:
    void onWebSocketConnected();
    void onWebSocketDisconnected();
    void onWebSocketTextMessageReceived(const QString &message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketSslErrors(const QList<QSslError> &errors);
    void onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload);
    void onPingTimedOut();

private:
    void openWebSocket();
    void closeWebSocket();
    void reconnectToWebSocket();
    void authenticateOnWebSocket();
    bool tryReconnectToWebSocket();
    void pingWebSocketServer();
    void startPingTimer();
    void handleAuthenticated();
    void handleInvalidCredentials();
    bool errorsAreForApprovedCertificates(const QList<QSslError> &errors) const;

    Account *_account = nullptr;
    QWebSocket *_webSocket = nullptr;
    uint8_t _failedAuthenticationAttemptsCount = 0;
    QTimer *_reconnectTimer = nullptr;
    uint32_t _reconnectTimerInterval = Protocol::Push::reconnectIntervalMsec;
    bool _isReady = false;
    QTimer _pingTimer;
    QTimer _pingTimedOutTimer;
    bool _pongReceivedFromWebSocketServer = false;
};

} // namespace SKV
