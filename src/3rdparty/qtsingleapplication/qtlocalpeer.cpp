// SPDX-License-Identifier: GPL-2.0-or-later
#include "qtlocalpeer.h"
#include "privateruntimedir.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SharedTools {

namespace {
const char ack[] = "ack";
constexpr int ackSize = 3;
constexpr int headerWaitMs = 1000;
constexpr int bodyWaitMs = 2000;
constexpr int ackWriteWaitMs = 1000;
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
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

bool QtLocalPeer::sendMessage(const QString &message, int timeout, bool block)
{
    if (!isClient())
        return false;

    QLocalSocket socket;
    bool connected = false;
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
    stream.writeBytes(bytes.constData(), static_cast<uint>(bytes.size()));
    const bool written = socket.waitForBytesWritten(timeout);
    const bool answered = socket.waitForReadyRead(timeout);
    const bool acked = socket.read(ackSize) == QByteArray(ack);
    if (block)
        socket.waitForDisconnected(-1);
    socket.close();
    return written && answered && acked;
}

void QtLocalPeer::receiveConnection()
{
    QLocalSocket *socket = _server->nextPendingConnection();
    if (!socket)
        return;
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!isSameUser(socket)) {
        qWarning("QtLocalPeer: dropping a connection from another user");
        socket->abort();
        return;
    }

    while (socket->bytesAvailable() < static_cast<qint64>(sizeof(quint32))) {
        if (!socket->isValid())
            return;
        if (!socket->waitForReadyRead(headerWaitMs) && socket->bytesAvailable() < 4) {
            qWarning("QtLocalPeer: no message header arrived, dropping the connection");
            socket->abort();
            return;
        }
    }

    QDataStream stream(socket);
    quint32 remaining = 0;
    stream >> remaining;
    if (remaining > maxMessageSize) {
        qWarning("QtLocalPeer: dropping a message of %u bytes, more than allowed", remaining);
        socket->abort();
        return;
    }

    QByteArray bytes(static_cast<int>(remaining), Qt::Uninitialized);
    qint64 got = 0;
    bool failed = false;
    while (got < remaining) {
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(bodyWaitMs))
            break;
        const qint64 n = socket->read(bytes.data() + got, remaining - got);
        if (n < 0) {
            failed = true;
            break;
        }
        got += n;
    }
    if (failed) {
        qWarning("QtLocalPeer: Message reception failed %s", qPrintable(socket->errorString()));
        delete socket;
        return;
    }
    if (got < remaining) {
        qWarning("QtLocalPeer: dropping a message cut short (%lld of %u bytes)", got, remaining);
        socket->abort();
        return;
    }

    const QString message = QString::fromUtf8(bytes);
    socket->write(ack, ackSize);
    socket->waitForBytesWritten(ackWriteWaitMs);
    Q_EMIT messageReceived(message, socket);
}

} // namespace SharedTools
