// SPDX-License-Identifier: GPL-2.0-or-later
#include "iconjob.h"

#include "account.h"

#include <QNetworkRequest>

namespace SKV {

IconJob::IconJob(AccountPtr account, const QUrl &url, QObject *parent)
    : QObject(parent)
{
    QNetworkRequest request(url);
    // Follows redirects, but never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = account->sendRawRequest("GET", url, request);
    connect(reply, &QNetworkReply::finished, this, &IconJob::finished);
}

void IconJob::finished()
{
    auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    deleteLater();
    // The reply belongs to the access manager; release it with this job.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        Q_EMIT error(reply->error());
    else
        Q_EMIT jobFinished(reply->readAll());
}

} // namespace SKV
