// SPDX-License-Identifier: GPL-2.0-or-later
#include "socketapijob.h"
#include "socketlistener.h"

namespace SKV {

// Holds one request and turns it down with a line built from the stored id, such as
// "REJECT|7|reason", through the listener it shares.
SocketApiJob::SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener,
                           const QJsonObject &arguments)
    : _jobId(jobId)
    , _listener(listener)
    , _arguments(arguments)
{
}

void SocketApiJob::reject(const QString &reason)
{
    _listener->sendMessage(QStringLiteral("REJECT|") + _jobId + QLatin1Char('|') + reason);
}

} // namespace SKV
