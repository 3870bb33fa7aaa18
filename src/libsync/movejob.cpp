// SPDX-License-Identifier: GPL-2.0-or-later
#include "movejob.h"

#include "protocolconstants.h"

#include <QLoggingCategory>
#include <QNetworkRequest>

namespace SKV {

// Sends a MOVE request with its destination and overwrite rule as headers, then leaves the waiting
// to AbstractNetworkJob, whose finished() hook logs the status and emits finishedSignal. The
// constructor decides where the request goes: a path is resolved through makeDavUrl, a URL is used
// as it is.
Q_LOGGING_CATEGORY(lcMoveJob, "corvane.sync.networkjob.move", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateRemoteMoveNet, "corvane.sync.propagator.remotemove", QtInfoMsg)

MoveJob::MoveJob(const AccountPtr &account, const QString &path, const QString &destination, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _destination(destination)
{
}

MoveJob::MoveJob(const AccountPtr &account, const QUrl &url, const QString &destination,
                 const ExtraHeaders &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _destination(destination)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MoveJob::start()
{
    QNetworkRequest request;
    // Slashes stay unescaped so the path keeps its segments: "/a b/c" goes out as "/a%20b/c".
    request.setRawHeader(Protocol::destinationHeader, QUrl::toPercentEncoding(_destination, "/"));
    request.setRawHeader(Protocol::overwriteHeader, Protocol::overwriteNever);
    // Set last, so an extra header with the same name replaces one set above.
    for (auto it = _extraHeaders.constBegin(); it != _extraHeaders.constEnd(); ++it)
        request.setRawHeader(it.key(), it.value());

    // The path constructor leaves _url empty and so invalid, which selects the path here.
    QNetworkReply *reply = sendRequest("MOVE", _url.isValid() ? _url : makeDavUrl(path()), request);
    if (reply->error() != QNetworkReply::NoError)
        qCWarning(lcPropagateRemoteMoveNet) << " Network error: " << reply->errorString();
    AbstractNetworkJob::start();
}

bool MoveJob::finished()
{
    qCInfo(lcMoveJob) << "MOVE of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();
    Q_EMIT finishedSignal();
    return true;
}

} // namespace SKV
