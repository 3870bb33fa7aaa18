// SPDX-License-Identifier: GPL-2.0-or-later
#include "mkcoljob.h"

#include <QNetworkRequest>

namespace SKV {

// Sends one MKCOL request and reports its outcome by signal. The constructors differ in how the
// target is given and whether extra headers come with it; start() uses the absolute URL if it is
// valid, else the DAV URL of the path. finished() emits one of the two outcome signals, chosen by
// the reply's network error.
MkColJob::MkColJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

MkColJob::MkColJob(const AccountPtr &account, const QString &path, const ExtraHeaders &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _extraHeaders(extraHeaders)
{
}

MkColJob::MkColJob(const AccountPtr &account, const QUrl &url, const ExtraHeaders &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MkColJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("Content-Length", "0");
    // Set after Content-Length, so an extra header of that name would replace the value above.
    for (auto it = _extraHeaders.constBegin(); it != _extraHeaders.constEnd(); ++it)
        request.setRawHeader(it.key(), it.value());
    sendRequest("MKCOL", _url.isValid() ? _url : makeDavUrl(path()), request);
    AbstractNetworkJob::start();
}

bool MkColJob::finished()
{
    qCInfo(lcMkColJob) << "MKCOL of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();
    if (reply()->error() != QNetworkReply::NoError)
        Q_EMIT finishedWithError(reply());
    else
        Q_EMIT finishedWithoutError();
    return true;
}

} // namespace SKV
