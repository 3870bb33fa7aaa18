// SPDX-License-Identifier: GPL-2.0-or-later
// The push web socket of the test server: checks the two credential frames against the server's
// users, answers "authenticated" or the refusal, and sends notifications to logged-in users.
// Made and owned by TestServer::enablePush().
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVector>

class QWebSocket;
class QWebSocketServer;

namespace SKV {
namespace Test {

class TestServer;
struct TestCertificates;

class PushServer : public QObject
{
    Q_OBJECT
public:
    explicit PushServer(TestServer *server);
    ~PushServer() override;

    // Listens on 127.0.0.1, a free port; wss with the given certificates, ws without.
    bool start(const TestCertificates *tls);
    QUrl url() const;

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
