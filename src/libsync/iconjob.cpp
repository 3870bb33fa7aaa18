// SPDX-License-Identifier: GPL-2.0-or-later
#include "iconjob.h"

#include "account.h"
#include "protocolconstants.h"

#include <QNetworkRequest>

namespace SKV {

IconJob::IconJob(AccountPtr account, const QUrl &url, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
    get(url);
}

void IconJob::get(const QUrl &url)
{
    QNetworkRequest request(url);
    // Qt would re-send the same headers, authorization included, to whatever host a redirect
    // names. Each hop goes through the account's access manager instead, which sends the login
    // to the account's own origin only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = _account->sendRawRequest("GET", url, request);
    connect(reply, &QNetworkReply::finished, this, &IconJob::finished);
}

void IconJob::finished()
{
    auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // The reply belongs to the access manager; release it with this job.
    reply->deleteLater();

    QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (reply->error() == QNetworkReply::NoError && !target.isEmpty()) {
        target = reply->url().resolved(target);
        if (reply->url().scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
            deleteLater();
            Q_EMIT error(QNetworkReply::InsecureRedirectError);
            return;
        }
        if (++_redirectCount >= Protocol::maxRedirects) {
            deleteLater();
            Q_EMIT error(QNetworkReply::TooManyRedirectsError);
            return;
        }
        get(target);
        return;
    }

    deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        Q_EMIT error(reply->error());
    else
        Q_EMIT jobFinished(reply->readAll());
}

} // namespace SKV
