// SPDX-License-Identifier: GPL-2.0-or-later
#include "simpleapijob.h"

#include "account.h"
#include "protocolconstants.h"
#include "urlpathsegment.h"
#include "utility.h"

namespace SKV {

// Collects the parts of one request through its setters and sends them in start(), so everything
// has to be set before that call. The reply comes back to finished(), which passes on the status
// alone.
SimpleApiJob::SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

QByteArray SimpleApiJob::verbToString() const
{
    switch (_verb) {
    case Verb::Post:
        return QByteArrayLiteral("POST");
    case Verb::Put:
        return QByteArrayLiteral("PUT");
    case Verb::Delete:
        return QByteArrayLiteral("DELETE");
    case Verb::Get:
        break;
    }
    return QByteArrayLiteral("GET");
}

void SimpleApiJob::setBody(const QByteArray &body)
{
    _body = body;
    qCDebug(lcSimpleApiJob) << "Set body for request:" << _body;
}

void SimpleApiJob::start()
{
    addRawHeader(Protocol::ocsApiRequestHeader, "true");
    QUrl url = Utility::concatUrlPath(account()->url(), path(), _additionalParams);
    if (!_encodedPathSuffix.isEmpty())
        url = appendEncodedPath(url, _encodedPathSuffix);
    // An empty body takes the overload without one, so a POST with nothing set is sent without
    // body data.
    if (_body.isEmpty())
        sendRequest(verbToString(), url, _request);
    else
        sendRequest(verbToString(), url, _request, _body);
    AbstractNetworkJob::start();
}

bool SimpleApiJob::finished()
{
    // When no HTTP answer came, the attribute is an invalid variant and the reported status is 0.
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCDebug(lcSimpleApiJob) << "result: " << path() << errorString() << httpStatus;
    Q_EMIT resultReceived(httpStatus);
    return true;
}

} // namespace SKV
