// SPDX-License-Identifier: GPL-2.0-or-later
#include "simplefilejob.h"

namespace SKV {

// Sends one request with a verb the caller picks and hands over the finished reply. The overload
// without a URL builds one from the job's path and calls the other, which keeps the verb for the
// closing log line.
SimpleFileJob::SimpleFileJob(AccountPtr account, const QString &filePath, QObject *parent)
    : AbstractNetworkJob(account, filePath, parent)
{
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, QNetworkRequest req, QIODevice *requestBody)
{
    return startRequest(verb, makeDavUrl(path()), req, requestBody);
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
                                           QIODevice *requestBody)
{
    _verb = verb;
    QNetworkReply *reply = sendRequest(verb, url, req, requestBody);
    // An error known this early is logged and no more: the job starts all the same.
    if (reply && reply->error() != QNetworkReply::NoError)
        qCWarning(lcSimpleFileJob) << verb << " Network error: " << reply->errorString();
    AbstractNetworkJob::start();
    return reply;
}

bool SimpleFileJob::finished()
{
    qCInfo(lcSimpleFileJob) << _verb << "for" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();
    Q_EMIT finishedSignal(reply());
    return true;
}

} // namespace SKV
