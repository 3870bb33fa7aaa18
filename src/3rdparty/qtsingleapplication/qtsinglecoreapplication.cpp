// SPDX-License-Identifier: GPL-2.0-or-later
#include "qtsinglecoreapplication.h"
#include "qtlocalpeer.h"

namespace SharedTools {

// Gives a console program one peer for its application id and passes the calls on to it. Until
// isRunning() or sendMessage() is first called, the process holds no lock and receives no
// messages.
QtSingleCoreApplication::QtSingleCoreApplication(const QString &appId, int &argc, char **argv)
    : QCoreApplication(argc, argv)
{
    QtLocalPeer::setRuntimeFolderName(appId);
    _peer = new QtLocalPeer(this, appId);
    connect(_peer, &QtLocalPeer::messageReceived, this, &QtSingleCoreApplication::messageReceived);
}

bool QtSingleCoreApplication::isRunning()
{
    return _peer->isClient();
}

QString QtSingleCoreApplication::id() const
{
    return _peer->applicationId();
}

bool QtSingleCoreApplication::sendMessage(const QString &message, int timeout)
{
    return _peer->sendMessage(message, timeout, false);
}

} // namespace SharedTools
