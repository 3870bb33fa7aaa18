// SPDX-License-Identifier: GPL-2.0-or-later
#include "simplenetworkjob.h"

namespace SKV {

// Sends one request to a complete URL, which is why the base class gets an empty path, and hands
// the finished reply to its listeners.
SimpleNetworkJob::SimpleNetworkJob(AccountPtr account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
}

QNetworkReply *SimpleNetworkJob::startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
                                              QIODevice *requestBody)
{
    QNetworkReply *reply = sendRequest(verb, url, req, requestBody);
    start();
    return reply;
}

bool SimpleNetworkJob::finished()
{
    Q_EMIT finishedSignal(reply());
    return true;
}

} // namespace SKV
