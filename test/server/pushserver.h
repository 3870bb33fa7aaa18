// SPDX-License-Identifier: GPL-2.0-or-later
// The push web socket of the test server: takes over the server's connections that ask for the
// push path with a web-socket upgrade, checks the two credential frames against the server's
// users, answers "authenticated" or the refusal, and sends notifications to logged-in users.
// Made and owned by TestServer::enablePush().
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVector>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace SKV {
namespace Test {

class TestServer;

class PushServer : public QObject
{
    Q_OBJECT
public:
    explicit PushServer(TestServer *server);
    ~PushServer() override;

    // The server's own address with the ws or wss scheme and the push path.
    QUrl url() const;
    // Takes the socket of a connection whose first request head asks to upgrade the push path.
    bool takeUpgrade(QTcpSocket *socket, const QByteArray &head);

    // Sends a text frame to every connection logged in as the user.
    void notify(const QString &user, const QString &message);
    // Closes every connection from the server side.
    void closeAll();

    QStringList frames() const { return _frames; } // text frames received, in order
    int connectionCount() const { return _connectionCount; } // connections accepted so far

Q_SIGNALS:
    void frameReceived(const QString &frame);

private:
    struct Client
    {
        QWebSocket *socket = nullptr;
        QStringList credentials;
        QString user; // set once authenticated
    };

    void onNewConnection();
    void onTextMessage(QWebSocket *socket, const QString &message);

    TestServer *_server;
    QWebSocketServer *_socketServer = nullptr;
    QVector<Client> _clients;
    QStringList _frames;
    int _connectionCount = 0;
};

} // namespace Test
} // namespace SKV
