// SPDX-License-Identifier: GPL-2.0-or-later
// One endpoint of the channel between instances: a local socket server that exists while this
// process holds the write lock on the peer's lock file. Messages are length-prefixed UTF-8
// frames answered with "ack"; only processes of the same user are listened to.
#pragma once

#include "qtlockedfile.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace SharedTools {

class QtLocalPeer : public QObject
{
    Q_OBJECT
public:
    // A frame announcing more than this is dropped unread.
    static constexpr quint32 maxMessageSize = 1024 * 1024;

    explicit QtLocalPeer(QObject *parent = nullptr, const QString &appId = QString());
    ~QtLocalPeer() override;

    bool isClient();
    bool sendMessage(const QString &message, int timeout, bool block);
    QString applicationId() const { return _id; }
    static QString appSessionId(const QString &appId);
    // The local socket of a peer id; empty without a private folder.
    static QString socketPath(const QString &appId);
    // The longest path a Unix socket can be reached by (the address holds it with its NUL).
    static int maxSocketPathLength();

    // The private folder of the lock files and sockets is named after the application; set
    // once, before the first peer, by the application object.
    static void setRuntimeFolderName(const QString &name);
    // The folder, or empty when it was refused.
    static QString runtimeFolder();

    // Whether the other end of a connected socket runs as this user.
    static bool isSameUser(QLocalSocket *socket);

Q_SIGNALS:
    void messageReceived(const QString &message, QObject *socket);

public Q_SLOTS:
    void receiveConnection();

private:
    // One incoming connection while its message arrives.
    struct Connection
    {
        QTimer *deadline = nullptr; // a child of the socket
        QElapsedTimer since;
        quint32 expected = 0;
        bool headerRead = false;
        bool done = false;
        QByteArray bytes;
    };

    void readFrom(QLocalSocket *socket);
    void missedDeadline(QLocalSocket *socket);
    void drop(QLocalSocket *socket, const char *warning);

    QString _id;
    QString _socketName;
    QLocalServer *_server = nullptr;
    QtLockedFile _lockFile;
    QHash<QLocalSocket *, Connection> _connections;
};

} // namespace SharedTools
