// SPDX-License-Identifier: GPL-2.0-or-later
#include "pushserver.h"
#include "testcertificates.h"
#include "testserver.h"

#include "protocolconstants.h"

#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketServer>

namespace SKV {
namespace Test {

PushServer::PushServer(TestServer *server)
    : QObject(server)
    , _server(server)
{
}

PushServer::~PushServer() = default;

bool PushServer::start(const TestCertificates *tls)
{
    const auto mode = tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode;
    _socketServer = new QWebSocketServer(QStringLiteral("Vantora test push"), mode, this);
    if (tls) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(tls->serverCertificate);
        config.setPrivateKey(tls->serverKey);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        _socketServer->setSslConfiguration(config);
    }
    connect(_socketServer, &QWebSocketServer::newConnection, this, &PushServer::onNewConnection);
    return _socketServer->listen(QHostAddress::LocalHost, 0);
}

QUrl PushServer::url() const
{
    QUrl url;
    url.setScheme(_socketServer->secureMode() == QWebSocketServer::SecureMode ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(_socketServer->serverPort());
    url.setPath(QStringLiteral("/push/ws"));
    return url;
}

void PushServer::onNewConnection()
{
    while (QWebSocket *socket = _socketServer->nextPendingConnection()) {
        ++_connectionCount;
        socket->setParent(this);
        _clients.append({socket, {}, {}});
        connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &message) { onTextMessage(socket, message); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            for (int i = 0; i < _clients.size(); ++i) {
                if (_clients.at(i).socket == socket)
                    _clients.remove(i--);
            }
            socket->deleteLater();
        });
    }
}

void PushServer::onTextMessage(QWebSocket *socket, const QString &message)
{
    _frames.append(message);
    Q_EMIT frameReceived(message);
    for (Client &client : _clients) {
        if (client.socket != socket || !client.user.isEmpty())
            continue;
        client.credentials.append(message);
        if (client.credentials.size() < 2)
            return;
        const QString user = client.credentials.at(0);
        if (_server->checkPassword(user, client.credentials.at(1))) {
            client.user = user;
            socket->sendTextMessage(QLatin1String(Protocol::Push::authenticated));
        } else {
            client.credentials.clear();
            socket->sendTextMessage(QLatin1String(Protocol::Push::invalidCredentials));
        }
        return;
    }
}

void PushServer::notify(const QString &user, const QString &message)
{
    for (const Client &client : qAsConst(_clients)) {
        if (client.user == user)
            client.socket->sendTextMessage(message);
    }
}

void PushServer::closeAll()
{
    const auto clients = _clients;
    for (const Client &client : clients)
        client.socket->close();
}

} // namespace Test
} // namespace SKV
