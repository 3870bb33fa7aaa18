// SPDX-License-Identifier: GPL-2.0-or-later
#include "deleteapijob.h"

#include "protocolconstants.h"

namespace SKV {

// Sends the DELETE through SimpleFileJob and passes the HTTP status to listeners through result(),
// on failure as well as on success.
DeleteApiJob::DeleteApiJob(AccountPtr account, const QString &path, QObject *parent)
    : SimpleFileJob(account, path, parent)
{
}

void DeleteApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader(Protocol::ocsApiRequestHeader, "true");
    startRequest("DELETE", request);
}

bool DeleteApiJob::finished()
{
    qCInfo(lcJsonApiJob) << "DeleteApiJob of" << reply()->request().url() << "FINISHED WITH STATUS" << reply()->error()
                         << (reply()->error() == QNetworkReply::NoError ? QString() : errorString());

    // If no HTTP answer arrived, the attribute is absent and toInt() gives 0, so result() can
    // carry 0.
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString() << httpStatus;
        Q_EMIT result(httpStatus);
        return true;
    }
    // readAll() drains the reply, so SimpleFileJob::finished() finds no body left to read.
    qCInfo(lcJsonApiJob) << QString::fromUtf8(reply()->readAll());
    Q_EMIT result(httpStatus);
    return SimpleFileJob::finished();
}

} // namespace SKV
