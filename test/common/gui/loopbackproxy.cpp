// SPDX-License-Identifier: GPL-2.0-or-later
#include "loopbackproxy.h"

#include <QTcpSocket>

namespace SKV {
namespace Test {

// Plays an HTTP proxy that checks Basic credentials and answers each request itself, passing
// nothing on. Bytes not yet handled stay in a property of their socket; onReadyRead() joins them
// with the new data, cuts off the complete requests and stores the rest. The expected header value
// is encoded once here, so the check is a plain comparison.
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
    // One signal may stand for several waiting connections, so this takes them until none is left.
    while (QTcpSocket *socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackProxy::onReadyRead(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    int end;
    // One request after the other on a connection; a body is skipped by its length.
    while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        QByteArray authorization;
        int bodyLength = 0;
        for (const QByteArray &line : lines) {
            const int colon = line.indexOf(':');
            // Header names are compared in lower case because HTTP ignores their case. A request
            // line like "CONNECT host:443 HTTP/1.1" also has a colon, but its name "connect host"
            // matches neither branch.
            const QByteArray name = colon > 0 ? line.left(colon).trimmed().toLower() : QByteArray();
            if (name == "proxy-authorization")
                authorization = line.mid(colon + 1).trimmed();
            else if (name == "content-length")
                bodyLength = line.mid(colon + 1).trimmed().toInt();
        }
        // The 4 is the blank line's "\r\n\r\n". Headers ending at 100 with a body of 20 need 124
        // bytes; until then the buffer stays whole and is parsed again.
        if (buffer.size() < end + 4 + bodyLength)
            break; // the rest of the body is still on its way
        buffer.remove(0, end + 4 + bodyLength);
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
