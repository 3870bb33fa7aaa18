// SPDX-License-Identifier: GPL-2.0-or-later
#include "ocsjob.h"

#include "accessmanager.h"
#include "account.h"
#include "protocolconstants.h"
#include "singlesendbody.h"
#include "urlpathsegment.h"
#include "utility.h"

#include <QBuffer>
#include <QJsonObject>
#include <QMetaObject>

namespace SKV {

Q_LOGGING_CATEGORY(lcOcs, "corvane.gui.sharing.ocs", QtInfoMsg)

namespace {
constexpr int notModified = 304;
const QByteArray apiRequestHeader = QByteArrayLiteral("Ocs-APIREQUEST");
const QByteArray formContentType = QByteArrayLiteral("application/x-www-form-urlencoded");

// Everything but the unreserved characters is encoded, "+" and "/" included.
QString percentEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The items are added already encoded, so the URL layer leaves them as they are.
QUrlQuery percentEncodeQueryItems(const QHash<QString, QString> &params)
{
    QUrlQuery query;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        query.addQueryItem(percentEncoded(it.key()), percentEncoded(it.value()));
    return query;
}

QByteArray formBody(const QHash<QString, QString> &params)
{
    QStringList pairs;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        pairs.append(percentEncoded(it.key()) + QLatin1Char('=') + percentEncoded(it.value()));
    return pairs.join(QLatin1Char('&')).toLatin1();
}
} // namespace

OcsJob::OcsJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
    , _passStatusCodes{Protocol::ocsV1Ok, Protocol::ocsV2Ok, notModified}
{
    setIgnoreCredentialFailure(true);
    connect(this, &AbstractNetworkJob::redirected, this, &OcsJob::checkRedirect);
}

void OcsJob::setVerb(const QByteArray &verb)
{
    _verb = verb;
}

void OcsJob::addParam(const QString &name, const QString &value)
{
    _params.insert(name, value);
}

void OcsJob::addPassStatusCode(int code)
{
    _passStatusCodes.append(code);
}

void OcsJob::appendPath(const QString &id)
{
    const Optional<QByteArray> segment = encodedPathSegment(id);
    if (!segment) {
        _invalidPath = true;
        return;
    }
    _encodedPathSuffix += '/' + *segment;
}

void OcsJob::addRawHeader(const QByteArray &name, const QByteArray &value)
{
    _request.setRawHeader(name, value);
}

QString OcsJob::getParamValue(const QString &name) const
{
    return _params.value(name);
}

QUrl OcsJob::requestUrl(const QUrlQuery &query) const
{
    const QUrl url = Utility::concatUrlPath(account()->url(), path(), query);
    return _encodedPathSuffix.isEmpty() ? url : appendEncodedPath(url, _encodedPathSuffix);
}

QStringList OcsJob::paramNames() const
{
    QStringList names = _params.keys();
    names.sort();
    return names;
}

void OcsJob::start()
{
    if (_invalidPath) {
        qCWarning(lcOcs) << "Not sending" << _verb << "to" << path() << "with an invalid id";
        failWithoutSending(QStringLiteral("Invalid share id"));
        return;
    }

    _request.setRawHeader(apiRequestHeader, "true");
    _request.setRawHeader("Content-Type", formContentType);
    // A form can hold a share password.
    if (_verb != "GET")
        _request.setAttribute(AccessManager::CarriesSecretAttribute, true);

    // Parented to the job until the reply takes it over. A POST creates something: the network
    // layer must not send it again on its own after a lost reply, or the server holds two.
    QIODevice *body = nullptr;
    QUrlQuery query;
    if (_verb == "GET")
        query = percentEncodeQueryItems(_params);
    if (_verb == "POST") {
        body = new SingleSendBody(formBody(_params), this);
    } else {
        auto buffer = new QBuffer(this);
        if (_verb == "PUT")
            buffer->setData(formBody(_params));
        body = buffer;
    }
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));

    if (!sendRequest(_verb, requestUrl(query), _request, body)) {
        failWithoutSending(QString());
        return;
    }
    AbstractNetworkJob::start();
}

void OcsJob::failWithoutSending(const QString &message)
{
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            Q_EMIT ocsError(0, message);
            deleteLater();
        },
        Qt::QueuedConnection);
}

void OcsJob::checkRedirect(QNetworkReply *, const QUrl &targetUrl, int)
{
    // Following re-sends the body, which can hold a share password; it stays with the account's server.
    if (AccessManager::isSameOrigin(targetUrl, account()->url()))
        return;
    qCWarning(lcOcs) << "Not following a redirect of" << _verb << requestUrl() << "to another server:" << targetUrl.host();
    _redirectRefused = true;
    setFollowRedirects(false);
}

bool OcsJob::finished()
{
    const QByteArray body = reply()->readAll();
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (_redirectRefused || !AccessManager::refusedRedirectTarget(reply()).isEmpty()) {
        Q_EMIT ocsError(httpStatus, QString());
        return true;
    }

    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(body, &parseError);
    const bool isJson = parseError.error == QJsonParseError::NoError;
    int statusCode = httpStatus;
    QString message;
    if (isJson) {
        statusCode = getJsonReturnCode(json, message);
    } else {
        qCWarning(lcOcs) << "Could not parse reply to" << _verb << requestUrl() << paramNames()
                         << parseError.errorString() << ":" << body;
        message = nonJsonReplyMessage(httpStatus, body);
    }

    // A page that is not JSON (a login page, a portal) confirms nothing; only an empty
    // "not modified" reply passes without a document.
    const bool accepted = _passStatusCodes.contains(statusCode) && (isJson || (body.isEmpty() && httpStatus == notModified));
    if (!accepted) {
        qCWarning(lcOcs) << "Reply to" << _verb << requestUrl() << paramNames() << "has unexpected status code:"
                         << statusCode << body;
        Q_EMIT ocsError(statusCode, message);
        return true;
    }

    if (reply()->rawHeaderList().contains("ETag"))
        Q_EMIT etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
    Q_EMIT jobFinished(json, statusCode);
    return true;
}

QString OcsJob::nonJsonReplyMessage(int httpStatus, const QByteArray &body) const
{
    // Without a body the receiver says what failed in its own words.
    if (body.isEmpty())
        return QString();
    // Enough of the reply to tell a login page or a proxy's error page from anything else.
    const QString start = QString::fromUtf8(body.left(nonJsonExcerptBytes)).simplified();
    return tr("The server's reply could not be read (HTTP status %1): \"%2%3\"")
        .arg(httpStatus)
        .arg(start, body.size() > nonJsonExcerptBytes ? QStringLiteral("…") : QString());
}

int OcsJob::getJsonReturnCode(const QJsonDocument &json, QString &message)
{
    const QJsonObject meta =
        json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject();
    message = meta.value(QStringLiteral("message")).toString();
    return meta.value(QStringLiteral("statuscode")).toInt(0);
}

} // namespace SKV
