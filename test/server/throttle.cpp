// SPDX-License-Identifier: GPL-2.0-or-later
#include "throttle.h"

#include <QTcpSocket>

namespace SKV {
namespace Test {

// Feeds the body to the socket through repeated calls of writeMore(), triggered by bytesWritten
// and, when a rate is set, by the timer as well. Each round asks allowedNow() for the next slice
// and stops once enough is queued or the rate's budget is spent. start() sets the clock that the
// budget is measured from.
Throttle::Throttle(QTcpSocket *socket, const QByteArray &body, qint64 bytesPerSecond, QObject *parent)
    : QObject(parent)
    , _socket(socket)
    , _body(body)
    , _bytesPerSecond(bytesPerSecond)
{
    connect(_socket, &QTcpSocket::bytesWritten, this, &Throttle::writeMore);
    connect(&_tick, &QTimer::timeout, this, &Throttle::writeMore);
    _tick.setInterval(tickMsec);
}

void Throttle::start()
{
    _clock.start();
    if (_bytesPerSecond > 0)
        _tick.start();
    writeMore();
}

qint64 Throttle::allowedNow() const
{
    const qint64 remaining = _body.size() - _sent;
    if (_bytesPerSecond <= 0)
        return qMin<qint64>(remaining, sliceBytes);
    // The budget is what the rate permits since start() minus what was sent: at 100000 bytes per
    // second, after 500 ms and 30000 bytes sent, 20000 more may go.
    const qint64 budget = _bytesPerSecond * _clock.elapsed() / 1000 - _sent;
    return qBound<qint64>(0, budget, qMin<qint64>(remaining, sliceBytes));
}

void Throttle::writeMore()
{
    if (_finished)
        return;
    // Keep about one slice queued: enough to keep the link busy, never the whole body.
    while (_sent < _body.size() && _socket->bytesToWrite() < sliceBytes) {
        const qint64 n = allowedNow();
        if (n <= 0)
            break;
        _socket->write(_body.constData() + _sent, n);
        _sent += n;
    }
    if (_sent < _body.size())
        return;
    // Set before done() is emitted, so that a later bytesWritten signal cannot emit it again. The
    // last bytes may still be queued in the socket.
    _finished = true;
    _tick.stop();
    Q_EMIT done();
}

} // namespace Test
} // namespace SKV
