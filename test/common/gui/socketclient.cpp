// SPDX-License-Identifier: GPL-2.0-or-later
#include "socketclient.h"

namespace SKV {
namespace Test {

// Connects to a local socket on construction, collects what arrives as whole lines, and offers
// filtering and splitting of those lines without touching the socket again.
SocketClient::SocketClient(const QString &socketPath, QObject *parent)
    : QObject(parent)
{
    connect(&_socket, &QLocalSocket::readyRead, this, [this] {
        // One signal may carry several lines or only part of one; an unfinished line stays in the
        // socket's buffer until its newline arrives.
        while (_socket.canReadLine())
            _lines.append(QString::fromUtf8(_socket.readLine()).chopped(1));
    });
    _socket.connectToServer(socketPath);
    _socket.waitForConnected(1000);
}

void SocketClient::send(const QByteArray &bytes)
{
    _socket.write(bytes);
    _socket.flush();
}

QStringList SocketClient::lines(const QString &prefix) const
{
    QStringList matching;
    for (const QString &line : _lines) {
        if (line.startsWith(prefix))
            matching.append(line);
    }
    return matching;
}

QStringList SocketClient::fields(const QString &line, int parts)
{
    QStringList result;
    int from = 0;
    for (int i = 0; i < parts - 1; ++i) {
        const int colon = line.indexOf(QLatin1Char(':'), from);
        if (colon < 0)
            break;
        result.append(line.mid(from, colon - from));
        from = colon + 1;
    }
    // The remainder is kept even when colons run out early: "VERSION:" with 3 parts gives
    // "VERSION" and an empty string, two entries.
    result.append(line.mid(from));
    return result;
}

} // namespace Test
} // namespace SKV
