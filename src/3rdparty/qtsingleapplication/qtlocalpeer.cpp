// SPDX-License-Identifier: GPL-2.0-or-later
#include "qtlocalpeer.h"
#include "privateruntimedir.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SharedTools {

namespace {
// Lets the processes that use one peer id settle who serves it and pass messages to that one. The
// lock file decides: isClient() takes the lock and starts the server, or reports that it could
// not, and sendMessage() begins with that same call. On the receiving side receiveConnection()
// makes an entry per socket, and readFrom(), driven by socket signals and the deadline timer,
// fills it until messageReceived goes out or drop() ends it. The folder name must be set before a
// peer is built, as the constructor fixes the paths.
const char ack[] = "ack";
constexpr int ackSize = 3;
constexpr int headerWaitMs = 1000;
// From the connection to the last byte of the message; a sender writes it at once.
constexpr int messageDeadlineMs = 3000;
constexpr int retryConnectMs = 250;

QString &runtimeFolderName()
{
    static QString name;
    return name;
}
} // namespace

void QtLocalPeer::setRuntimeFolderName(const QString &name)
{
    runtimeFolderName() = name;
}

QString QtLocalPeer::runtimeFolder()
{
    QString name = runtimeFolderName();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    return privateRuntimeDir(name);
}

QString QtLocalPeer::appSessionId(const QString &appId)
{
    const QByteArray idc = appId.toUtf8();
    // The checksum turns an id of any length, even a file path with slashes, into at most four hex
    // digits that fit a file name; uid 1000 then adds 3e8.
    const quint16 crc = qChecksum(idc.constData(), static_cast<uint>(idc.size()), Qt::ChecksumIso3309);
    return QLatin1String("qtsingleapplication-") + QString::number(crc, 16) + QLatin1Char('-')
        + QString::number(::getuid(), 16);
}

QString QtLocalPeer::socketPath(const QString &appId)
{
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + appSessionId(appId);
}

int QtLocalPeer::maxSocketPathLength()
{
    return int(sizeof(sockaddr_un::sun_path)) - 1;
}

QtLocalPeer::QtLocalPeer(QObject *parent, const QString &appId)
    : QObject(parent)
    , _id(appId)
{
    if (_id.isEmpty())
        _id = QCoreApplication::applicationFilePath();

    const QString folder = runtimeFolder();
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (folder.isEmpty())
        return; // no lock file: isClient() fails to lock and sendMessage() finds nobody
    _socketName = socketPath(_id);
    _lockFile.setFileName(_socketName + QLatin1String("-lockfile"));
    _lockFile.open(QIODevice::ReadWrite);
}

QtLocalPeer::~QtLocalPeer() = default;

bool QtLocalPeer::isClient()
{
    if (_lockFile.isLocked())
        return false;
    if (!_lockFile.lock(QtLockedFile::WriteLock, false))
        return true;

    // With the lock held, a socket file found here is taken as left over from a crash; listen()
    // would fail on it.
    if (!QLocalServer::removeServer(_socketName))
        qWarning("QtSingleCoreApplication: could not cleanup socket");
    if (QFile::encodeName(_socketName).size() > maxSocketPathLength())
        qWarning("Later starts cannot reach this instance: its socket path %s is longer than the %d bytes a Unix "
                 "socket path may have. Set XDG_RUNTIME_DIR to a shorter folder.",
                 qPrintable(_socketName), maxSocketPathLength());
    else if (!_server->listen(_socketName))
        qWarning("QtSingleCoreApplication: listen on local socket failed, %s",
                 qPrintable(_server->errorString()));
    connect(_server, &QLocalServer::newConnection, this, &QtLocalPeer::receiveConnection,
            Qt::UniqueConnection);
    return false;
}

bool QtLocalPeer::isSameUser(QLocalSocket *socket)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);
    const int fd = static_cast<int>(socket->socketDescriptor());
    // The uid comes from the kernel, not from what the other end says of itself; a failed query
    // counts as another user.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

bool QtLocalPeer::sendMessage(const QString &message, int timeout, bool block)
{
    // This call has a side effect: when nobody holds the lock, this peer takes it and starts
    // listening, and there is no one to send to.
    if (!isClient())
        return false;

    QLocalSocket socket;
    bool connected = false;
    // The other instance takes its lock before it listens, so a first connect can come too early
    // and gets one retry. A timeout of 5000 gives each attempt 2500 ms, with 250 ms between them.
    for (int attempt = 0; attempt < 2 && !connected; ++attempt) {
        if (attempt > 0)
            QThread::msleep(retryConnectMs);
        socket.connectToServer(_socketName);
        connected = socket.waitForConnected(timeout / 2);
    }
    if (!connected)
        return false;
    if (!isSameUser(&socket)) {
        qWarning("QtLocalPeer: the instance at %s runs as another user", qPrintable(_socketName));
        return false;
    }

    const QByteArray bytes = message.toUtf8();
    QDataStream stream(&socket);
    // writeBytes() puts a 32-bit length before the data, the header that readFrom() expects.
    stream.writeBytes(bytes.constData(), static_cast<uint>(bytes.size()));
    const bool written = socket.waitForBytesWritten(timeout);
    const bool answered = socket.waitForReadyRead(timeout);
    const bool acked = socket.read(ackSize) == QByteArray(ack);
    // readFrom() leaves the socket open after its answer, so this wait has no time limit and ends
    // when the receiving side closes the connection.
    if (block)
        socket.waitForDisconnected(-1);
    socket.close();
    return written && answered && acked;
}

void QtLocalPeer::receiveConnection()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isSameUser(socket)) {
            qWarning("QtLocalPeer: dropping a connection from another user");
            socket->abort();
            continue;
        }
        // Read as the bytes come, never waiting for them: a client that sends slowly must not
        // hold up the rest of the program. A message arrives whole within its deadline or not at all.
        Connection &connection = _connections[socket];
        connection.deadline = new QTimer(socket);
        connection.deadline->setSingleShot(true);
        // The entries are keyed by address; without the removal a later socket at the same address
        // would find an old entry marked done.
        connect(socket, &QObject::destroyed, this, [this, socket] { _connections.remove(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // A sender may close right after writing, so the last bytes are collected here, or a
        // message cut short is dropped.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { readFrom(socket); });
        connect(connection.deadline, &QTimer::timeout, this, [this, socket] { missedDeadline(socket); });
        connection.since.start();
        connection.deadline->start(headerWaitMs);
        // Bytes that came before readyRead was connected would otherwise wait for a signal that
        // may not come again.
        readFrom(socket);
    }
}

void QtLocalPeer::readFrom(QLocalSocket *socket)
{
    const auto found = _connections.find(socket);
    if (found == _connections.end() || found->done)
        return;
    Connection *connection = &*found;

    if (!connection->headerRead) {
        if (socket->bytesAvailable() < static_cast<qint64>(sizeof(quint32))) {
            if (socket->state() != QLocalSocket::ConnectedState)
                drop(socket, "QtLocalPeer: the connection closed before a message header arrived");
            return;
        }
        QDataStream stream(socket);
        stream >> connection->expected;
        if (connection->expected > maxMessageSize) {
            qWarning("QtLocalPeer: dropping a message of %u bytes, more than allowed", connection->expected);
            drop(socket, nullptr);
            return;
        }
        connection->headerRead = true;
        // The wait for the header counts towards the deadline: a header read after 400 ms leaves
        // 2600 ms. The floor of 0 covers a busy event loop that gets to the header later than 3000
        // ms.
        connection->deadline->start(static_cast<int>(std::max<qint64>(0, messageDeadlineMs - connection->since.elapsed())));
    }

    // Asks only for the rest of the frame: with 10 bytes expected and 4 held it reads up to 6. An
    // expected length of 0 completes at once as an empty message.
    const qint64 missing = qint64(connection->expected) - connection->bytes.size();
    connection->bytes += socket->read(missing);
    if (connection->bytes.size() < qint64(connection->expected)) {
        if (socket->state() != QLocalSocket::ConnectedState) {
            qWarning("QtLocalPeer: dropping a message cut short (%d of %u bytes)", connection->bytes.size(),
                     connection->expected);
            drop(socket, nullptr);
        }
        return;
    }

    connection->done = true;
    connection->deadline->stop();
    const QString message = QString::fromUtf8(connection->bytes);
    connection->bytes.clear();
    // The answer goes out before the message is handled, as senders wait for it.
    if (socket->state() == QLocalSocket::ConnectedState) {
        socket->write(ack, ackSize);
        socket->flush();
    }
    // Nothing touches the connection after this, since a handler may close or delete the socket.
    Q_EMIT messageReceived(message, socket);
}

void QtLocalPeer::missedDeadline(QLocalSocket *socket)
{
    // What arrived while the event loop was busy still counts.
    readFrom(socket);
    // Looked up anew, since readFrom() may have run handlers that led to the entry's removal.
    const auto found = _connections.constFind(socket);
    if (found == _connections.cend() || found->done)
        return;
    if (!found->headerRead) {
        drop(socket, "QtLocalPeer: no message header arrived, dropping the connection");
        return;
    }
    qWarning("QtLocalPeer: dropping a message not complete within %d ms (%d of %u bytes)", messageDeadlineMs,
             found->bytes.size(), found->expected);
    drop(socket, nullptr);
}

void QtLocalPeer::drop(QLocalSocket *socket, const char *warning)
{
    if (warning)
        qWarning("%s", warning);
    const auto found = _connections.find(socket);
    if (found != _connections.end()) {
        // Marked before abort(), whose disconnected signal calls readFrom() again; the mark makes
        // that call return at once.
        found->done = true;
        found->deadline->stop();
        found->bytes.clear();
    }
    socket->abort();
    socket->deleteLater();
}

} // namespace SharedTools
