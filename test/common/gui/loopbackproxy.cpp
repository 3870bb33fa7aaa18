// SPDX-License-Identifier: GPL-2.0-or-later
#include "loopbackproxy.h"

#include <QTcpSocket>

namespace SKV {
namespace Test {

LoopbackProxy::LoopbackProxy(const QByteArray &user, const QByteArray &password, QObject *parent)
    : QTcpServer(parent)
    , _expected("Basic " + QByteArray(user + ':' + password).toBase64())
{
    connect(this, &QTcpServer::newConnection, this, &LoopbackProxy::onNewConnection);
}

bool LoopbackProxy::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

void LoopbackProxy::onNewConnection()
{
    while (QTcpSocket *socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackProxy::onReadyRead(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    int end;
    // Requests without bodies only (GET and the like), one after the other on a connection.
    while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.remove(0, end + 4);
        QByteArray authorization;
        for (const QByteArray &line : lines) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "proxy-authorization")
                authorization = line.mid(colon + 1).trimmed();
        }
        if (authorization == _expected) {
            ++_passed;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\nthrough proxy");
        } else {
            ++_challenges;
            socket->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"loopback\"\r\n"
                          "Content-Length: 0\r\n\r\n");
        }
    }
    socket->setProperty("buffer", buffer);
}

} // namespace Test
} // namespace SKV
