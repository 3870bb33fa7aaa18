// SPDX-License-Identifier: GPL-2.0-or-later
#include "socketlistener.h"
#include "guiconstants.h"
#include "socketapi.h"

#include <QLocalSocket>

namespace SKV {

namespace {
// Writes text lines to one client and gives up on it once too much stays unread. Errors and
// directory messages also pass through sendMessage(), which checks the backlog after each write.
// drop() sets _dropping, which silences everything that follows until the queued abort runs.
const QLatin1Char lineEnd('\n');

bool isAlive(const QIODevice *socket)
{
    if (!socket || !socket->isOpen())
        return false;
    // Only a local socket has a connection state to test; another kind of device counts as alive
    // while it is open.
    const auto *localSocket = qobject_cast<const QLocalSocket *>(socket);
    return !localSocket || localSocket->state() == QLocalSocket::ConnectedState;
}
} // namespace

SocketListener::SocketListener(QIODevice *socket)
    : _socket(socket)
{
}

void SocketListener::sendMessage(const QString &message, bool waitForWritten)
{
    if (!isAlive(_socket)) {
        qCWarning(lcSocketApi) << "Not sending message to dead socket:" << message;
        return;
    }
    if (_dropping)
        return;

    QString line = message;
    // A message may bring its own line feed. "a", line feed, "b" grows to 4 characters with the
    // first line feed at 1 instead of 3, and is refused below.
    if (!line.endsWith(lineEnd))
        line.append(lineEnd);
    // A line feed inside (a file name may hold one) would split the line for the client.
    if (line.indexOf(lineEnd) != line.size() - 1) {
        qCDebug(lcSocketApi) << "Not sending a message that holds a line feed:" << message;
        return;
    }

    qCDebug(lcSocketApi) << "Sending SocketAPI message -->" << message << "to" << _socket.data();
    const QByteArray bytes = line.toUtf8();
    const qint64 written = _socket->write(bytes);
    if (waitForWritten)
        _socket->waitForBytesWritten(int(GuiConstants::socketUnregisterWriteWait.count()));
    // A failed write returns -1 and is reported here too.
    if (written < bytes.size())
        qCWarning(lcSocketApi) << "Could not send all data on socket for " << message;
    dropWhenFlooded();
}

void SocketListener::sendError(const QString &message, bool waitForWritten)
{
    sendMessage(QStringLiteral("ERROR:") + message, waitForWritten);
}

void SocketListener::flush()
{
    if (auto *localSocket = qobject_cast<QLocalSocket *>(_socket.data()); localSocket && !_dropping)
        localSocket->flush();
}

void SocketListener::sendMessageIfDirectoryMonitored(const QString &message, uint directoryHash)
{
    // A Bloom filter can give false positives, so a client may hear of a directory it never
    // registered, but misses none that it did.
    if (_monitoredDirectories.isHashMaybeStored(directoryHash))
        sendMessage(message, false);
}

qint64 SocketListener::unsentBytes() const
{
    return _socket && !_dropping ? _socket->bytesToWrite() : 0;
}

void SocketListener::dropWhenFlooded()
{
    if (unsentBytes() > GuiConstants::socketMaxUnsentBytes)
        drop();
}

void SocketListener::drop()
{
    if (!_socket || _dropping)
        return;
    qCWarning(lcSocketApi) << "Disconnecting a client that does not read its messages:" << _socket.data()
                           << _socket->bytesToWrite() << "bytes unsent";
    // Takes effect at once, though the abort is queued. The socket is the context of that call, so
    // deleting it first cancels the call.
    _dropping = true;
    // Later, from the event loop: the caller may be walking the list of clients.
    if (auto *localSocket = qobject_cast<QLocalSocket *>(_socket.data()))
        QMetaObject::invokeMethod(localSocket, [localSocket] { localSocket->abort(); }, Qt::QueuedConnection);
}

} // namespace SKV
