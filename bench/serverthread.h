// SPDX-License-Identifier: GPL-2.0-or-later
// Runs an in-process test server on a thread of its own while this object lives, as a server in
// another process would: taking in and keeping every uploaded byte then does not queue behind the
// client's own work on one event loop. The benchmark touches the server's data only between runs
// and calls settle() before and after each, so both threads see each other's writes.
#pragma once

#include "testserver.h"

#include <QThread>

namespace SKV {
namespace Bench {

class ServerThread
{
public:
    explicit ServerThread(Test::TestServer &server)
        : _server(server)
    {
        _thread.setObjectName(QStringLiteral("test server"));
        _thread.start();
        _server.moveToThread(&_thread);
    }

    ~ServerThread()
    {
        // Only the server's own thread may hand it back, and its owner deletes it there.
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(&_server, [this, home] { _server.moveToThread(home); }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }

    ServerThread(const ServerThread &) = delete;
    ServerThread &operator=(const ServerThread &) = delete;

    // Returns once the server's thread has handled everything posted to it so far.
    void settle()
    {
        QMetaObject::invokeMethod(&_server, [] {}, Qt::BlockingQueuedConnection);
    }

private:
    Test::TestServer &_server;
    QThread _thread;
};

} // namespace Bench
} // namespace SKV
