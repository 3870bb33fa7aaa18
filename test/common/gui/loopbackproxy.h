// SPDX-License-Identifier: GPL-2.0-or-later
// An HTTP proxy on loopback for proxy-authentication tests: it answers 407 with a Basic challenge
// until a request carries the right "Proxy-Authorization", and then answers 200 itself.
#pragma once

#include <QByteArray>
#include <QTcpServer>

class QTcpSocket;

namespace SKV {
namespace Test {

class LoopbackProxy : public QTcpServer
{
    Q_OBJECT
public:
    LoopbackProxy(const QByteArray &user, const QByteArray &password, QObject *parent = nullptr);

    bool start(); // 127.0.0.1, a free port
    int challenges() const { return _challenges; } // 407 answers sent
    int passed() const { return _passed; } // requests let through

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    QByteArray _expected;
    int _challenges = 0;
    int _passed = 0;
};

} // namespace Test
} // namespace SKV
