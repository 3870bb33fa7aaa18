// SPDX-License-Identifier: GPL-2.0-or-later
#include "deletejob.h"

#include "protocolconstants.h"

namespace SKV {

// Sends one DELETE whose target and headers are settled in start(), so the folder token and ETag
// must be set before that call.
Q_LOGGING_CATEGORY(lcDeleteJob, "corvane.sync.networkjob.delete", QtInfoMsg)

DeleteJob::DeleteJob(AccountPtr account, const QString &path, QObject *parent)
    : SimpleFileJob(account, path, parent)
{
}

DeleteJob::DeleteJob(AccountPtr account, const QUrl &url, QObject *parent)
    : SimpleFileJob(account, QString(), parent)
    , _url(url)
{
}

void DeleteJob::start()
{
    QNetworkRequest req;
    if (!_folderToken.isEmpty())
        req.setRawHeader(Protocol::e2eTokenHeader, _folderToken);
    // The setter takes the bare ETag, since the quotes HTTP requires are added here.
    if (!_ifMatch.isEmpty())
        req.setRawHeader(Protocol::ifMatchHeader, '"' + _ifMatch + '"');

    // A job built from a path leaves _url empty and therefore invalid.
    if (_url.isValid())
        startRequest("DELETE", _url, req);
    else
        startRequest("DELETE", req);
}

} // namespace SKV
