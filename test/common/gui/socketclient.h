// SPDX-License-Identifier: GPL-2.0-or-later
// A file-manager client of our own for the socket server: writes raw request bytes and keeps
// every line it receives, in order, without the line end.
#pragma once

#include <QByteArray>
#include <QLocalSocket>
#include <QStringList>

namespace SKV {
namespace Test {

class SocketClient : public QObject
{
    Q_OBJECT
public:
    explicit SocketClient(const QString &socketPath, QObject *parent = nullptr);

    bool isConnected() const { return _socket.state() == QLocalSocket::ConnectedState; }
    void send(const QByteArray &bytes);
    QStringList lines() const { return _lines; }
    // The lines that begin with the prefix.
    QStringList lines(const QString &prefix) const;
    void clear() { _lines.clear(); }
    QLocalSocket &socket() { return _socket; }

    // A message split at its first `parts - 1` colons ("STATUS:OK:/a:b" with 3 gives
    // "STATUS", "OK", "/a:b").
    static QStringList fields(const QString &line, int parts);

private:
    QLocalSocket _socket;
    QStringList _lines;
};

} // namespace Test
} // namespace SKV
