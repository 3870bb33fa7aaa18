// SPDX-License-Identifier: GPL-2.0-or-later
// One connected file-manager client: its connection and the directories it watches. Held through
// a shared pointer by the socket server and by every pending request of the client, so that an
// answer can still be handed over after the client has gone (it is then dropped).
#pragma once

#include "bloomfilter.h"

#include <QPointer>
#include <QString>

class QIODevice;

namespace SKV {

class SocketListener
{
public:
    explicit SocketListener(QIODevice *socket);

    QIODevice *socket() const { return _socket.data(); }

    // Sends one line; with waitForWritten blocks until it is written, at most a second.
    // A client that leaves too much unread is disconnected from the event loop; until then
    // further messages to it are dropped.
    void sendMessage(const QString &message, bool waitForWritten = false);
    void sendError(const QString &message, bool waitForWritten = false);
    // Writes what the socket holds now, without waiting: a run-level message must not sit in
    // the buffer while the run keeps the event loop busy.
    void flush();

    void registerMonitoredDirectory(uint directoryHash) { _monitoredDirectories.storeHash(directoryHash); }
    void sendMessageIfDirectoryMonitored(const QString &message, uint directoryHash);

    // Bytes written to the connection that the client has not taken yet; 0 once it is dropped.
    qint64 unsentBytes() const;
    // Disconnects the client from the event loop; from now on nothing more is sent to it.
    void drop();

private:
    void dropWhenFlooded();

    QPointer<QIODevice> _socket;
    BloomFilter _monitoredDirectories;
    bool _dropping = false;
};

} // namespace SKV
