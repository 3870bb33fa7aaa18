// SPDX-License-Identifier: GPL-2.0-or-later
// Writes one big reply body to a socket in slices, as the socket drains, and optionally no
// faster than a byte rate, so the body is never copied whole into the socket's buffer. The
// connection owns it for the length of one reply.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QTcpSocket;

namespace SKV {
namespace Test {

class Throttle : public QObject
{
    Q_OBJECT
public:
    static constexpr int sliceBytes = 256 * 1024;
    // Ticks of a rate-limited body; short so that the rate holds within a second.
    static constexpr int tickMsec = 20;

    // bytesPerSecond 0 means as fast as the socket takes it.
    Throttle(QTcpSocket *socket, const QByteArray &body, qint64 bytesPerSecond, QObject *parent);

    void start();

Q_SIGNALS:
    void done();

private:
    void writeMore();
    qint64 allowedNow() const;

    QTcpSocket *_socket;
    QByteArray _body;
    qint64 _bytesPerSecond;
    qint64 _sent = 0;
    QElapsedTimer _clock;
    QTimer _tick;
    bool _finished = false;
};

} // namespace Test
} // namespace SKV
