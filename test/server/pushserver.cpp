// SPDX-License-Identifier: GPL-2.0-or-later
#include "pushserver.h"
#include "testserver.h"

#include "protocolconstants.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace SKV {
namespace Test {

namespace {
// Runs the push web socket over connections that the test server has accepted. takeUpgrade() picks
// out an upgrade request and passes its socket to a QWebSocketServer, whose newConnection signal
// leads to a client entry in onNewConnection(). The first two text frames of a client are taken as
// user name and password; once they pass, notify() reaches that connection.
const QString pushPath = QStringLiteral("/push/ws");
}

PushServer::PushServer(TestServer *server)
    : QObject(server)
    , _server(server)
    // It never listens: the test server's connections (TLS already done) are handed to it.
    , _socketServer(new QWebSocketServer(QStringLiteral("Vantora test push"), QWebSocketServer::NonSecureMode, this))
{
    connect(_socketServer, &QWebSocketServer::newConnection, this, &PushServer::onNewConnection);
}

PushServer::~PushServer() = default;

QUrl PushServer::url() const
{
    QUrl url = _server->url();
    url.setScheme(_server->usesTls() ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(pushPath);
    return url;
}

bool PushServer::takeUpgrade(QTcpSocket *socket, const QByteArray &head)
{
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    // The path is compared without its query, and the head is lower-cased so that the header
    // matches in any case. On false the socket is untouched and stays with the caller.
    if (requestLine.size() != 3 || requestLine.at(0) != "GET"
        || QUrl(QString::fromLatin1(requestLine.at(1))).path() != pushPath
        || !head.toLower().contains("\r\nupgrade: websocket"))
        return false;
    socket->setParent(_socketServer);
    _socketServer->handleConnection(socket);
    return true;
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
                // The step back makes up for the entries moving down by one after the removal.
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
        // Frames sent after the login are recorded above but not answered.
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
            // Forgetting both frames lets the client try again with a new pair on the same
            // connection.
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
    // Iterates over a copy, since closing can trigger the disconnected handler, which removes
    // entries from _clients.
    const auto clients = _clients;
    for (const Client &client : clients)
        client.socket->close();
}

} // namespace Test
} // namespace SKV
