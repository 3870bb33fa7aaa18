// SPDX-License-Identifier: GPL-2.0-or-later
#include "httplogger.h"

#include <QUrlQuery>

#include "protocolconstants.h"

#include <QIODevice>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace SKV {

// Writes one line for a request as soon as logRequest sees it and one for the response when the
// reply finishes, both through logHttp. Callers pass logHttp a URL already masked by redactedUrl;
// logHttp itself masks header values with redactedHeaderValue and text bodies with redactedBody.
// The request id opens both lines, so they can be matched when several requests overlap. The
// category starts at warning level, so nothing is logged until its info level is enabled.
Q_LOGGING_CATEGORY(lcHttpLogger, "sync.httplogger", QtWarningMsg)

namespace HttpLogger {

namespace {
using HeaderPairs = QList<QNetworkReply::RawHeaderPair>;

const QByteArray redactedMark = QByteArrayLiteral("[redacted]");

// Header names whose values are secrets, compared ignoring case.
const QList<QByteArray> &secretHeaders()
{
    // Entries must be lower case, because redactedHeaderValue lowers the name before looking it up
    // here.
    static const QList<QByteArray> names = {
        QByteArrayLiteral("proxy-authorization"),
        QByteArrayLiteral("cookie"),
        QByteArrayLiteral("set-cookie"),
        QByteArrayLiteral("e2e-token"),
    };
    return names;
}

// Body fields whose values are secrets, as JSON keys and form fields.
const char secretFieldPattern[] =
    "password|appPassword|token|access_token|refresh_token|privateKey|private-key|e2e-token";

bool isTextBody(const QString &contentType)
{
    // Parameters after the type are accepted: "application/json; charset=utf-8" matches,
    // "application/json-patch+json" does not. An empty content type counts as binary.
    static const QRegularExpression re(QStringLiteral("^(text/.*|(application/(xml|json|x-www-form-urlencoded)(;|$)))"));
    return re.match(contentType).hasMatch();
}

QByteArray bodyPart(QIODevice *device, const QString &contentType)
{
    const qint64 size = device ? device->size() : 0;
    if (size <= 0)
        return QByteArray();

    if (!isTextBody(contentType))
        return QByteArray::number(size) + " bytes of " + contentType.toUtf8() + " data";

    if (!device->isOpen())
        device->open(QIODevice::ReadOnly);
    // Peeking leaves the bytes in the device, so the upload or the job reading the reply still
    // gets the whole body. With a limit of 1048576, a text body of 1048600 bytes ends in a note of
    // 24 bytes elided.
    QByteArray part = redactedBody(device->peek(bodyLimit));
    if (size > bodyLimit)
        part += "...(" + QByteArray::number(size - bodyLimit) + "bytes elided)";
    return part;
}

void logHttp(const QByteArray &verb, const QString &url, const QByteArray &id, const QString &contentType,
             const HeaderPairs &header, QIODevice *device)
{
    // The device's type tells the two directions apart: a reply is a response, while an upload
    // device or null is a request.
    auto *reply = qobject_cast<QNetworkReply *>(device);

    QByteArray msg;
    msg += id + ": ";
    msg += reply ? "Response: " : "Request: ";
    msg += verb;
    if (reply)
        msg += ' ' + QByteArray::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    msg += ' ' + url.toUtf8() + " Header: { ";
    for (const auto &pair : header)
        msg += pair.first + ": " + redactedHeaderValue(pair.first, pair.second) + ", ";
    msg += "} Data: [";
    msg += bodyPart(device, contentType);
    msg += ']';

    // Checked again because the level may have been switched off between the request and its
    // response.
    if (lcHttpLogger().isInfoEnabled())
        qCInfo(lcHttpLogger) << QString::fromUtf8(msg);
}

HeaderPairs requestHeaderPairs(const QNetworkRequest &request)
{
    HeaderPairs pairs;
    const QList<QByteArray> names = request.rawHeaderList();
    for (const QByteArray &name : names)
        pairs.append({name, request.rawHeader(name)});
    return pairs;
}
} // namespace

// An authorization value keeps only a scheme word: "Bearer abc" becomes "Bearer [redacted]", and a
// value without that exact prefix is shown as "Basic [redacted]". Headers not listed as secret
// pass through unchanged.
QByteArray redactedHeaderValue(const QByteArray &name, const QByteArray &value)
{
    const QByteArray lower = name.toLower();
    if (lower == "authorization")
        return (value.startsWith("Bearer ") ? QByteArrayLiteral("Bearer ") : QByteArrayLiteral("Basic ")) + redactedMark;
    if (secretHeaders().contains(lower))
        return redactedMark;
    return value;
}

QByteArray redactedBody(const QByteArray &body)
{
    // Group 1 keeps the key and colon, and only the quoted value is replaced. An escaped quote
    // does not end the value, so "token": "a\"b" becomes "token": "[redacted]" with no tail left
    // over.
    static const QRegularExpression jsonField(
        QStringLiteral("(\"(?:%1)\"\\s*:\\s*)\"(?:[^\"\\\\]|\\\\.)*\"").arg(QLatin1String(secretFieldPattern)),
        QRegularExpression::CaseInsensitiveOption);
    // The name must start the body or follow "&", so user=a&token=xyz becomes
    // user=a&token=[redacted].
    static const QRegularExpression formField(
        QStringLiteral("((?:^|&)(?:%1)=)[^&]*").arg(QLatin1String(secretFieldPattern)),
        QRegularExpression::CaseInsensitiveOption);

    QString text = QString::fromUtf8(body);
    text.replace(jsonField, QStringLiteral("\\1\"[redacted]\""));
    text.replace(formField, QStringLiteral("\\1[redacted]"));
    return text.toUtf8();
}

QString pathSecret(const QString &path)
{
    const QLatin1String marker(Protocol::openLocalEditorPath);
    const int at = path.indexOf(marker);
    if (at < 0)
        return QString();
    // Takes the text right after the marker up to the next slash, or to the end of the path.
    return path.mid(at + marker.size()).section(QLatin1Char('/'), 0, 0);
}

QString redactedPath(const QString &path)
{
    const QString secret = pathSecret(path);
    if (secret.isEmpty())
        return path;
    // Points just past the same first marker pathSecret found, so cutting the secret's length from
    // here removes exactly the token and keeps the rest of the path.
    const int at = path.indexOf(QLatin1String(Protocol::openLocalEditorPath)) + int(qstrlen(Protocol::openLocalEditorPath));
    return path.left(at) + QString::fromLatin1(redactedMark) + path.mid(at + secret.size());
}

QString redactedUrl(const QUrl &url)
{
    QUrl redacted = url;
    // The path goes back in its encoded form: decoded mode would encode its "%" a second time.
    redacted.setPath(redactedPath(url.path(QUrl::FullyEncoded)), QUrl::TolerantMode);
    QUrlQuery query(url);
    const QString tokenItem = QString::fromLatin1(Protocol::e2eTokenHeader);
    if (query.hasQueryItem(tokenItem)) {
        // Each occurrence gets its own mark, so repeated items stay visible in number. They move
        // to the end of the query: with an item t, t=x&b=2 becomes b=2&t=[redacted].
        const int count = query.allQueryItemValues(tokenItem).size();
        query.removeAllQueryItems(tokenItem);
        for (int i = 0; i < count; ++i)
            query.addQueryItem(tokenItem, QString::fromLatin1(redactedMark));
        redacted.setQuery(query);
    }
    return redacted.toString(QUrl::RemoveUserInfo);
}

void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *outgoingData)
{
    if (!reply || !lcHttpLogger().isInfoEnabled())
        return;

    const QNetworkRequest request = reply->request();
    logHttp(requestVerb(operation, request), redactedUrl(request.url()), request.rawHeader(Protocol::requestIdHeader),
            request.header(QNetworkRequest::ContentTypeHeader).toString(), requestHeaderPairs(request), outgoingData);

    // The reply is also the connection's context, so the lambda is dropped with it and cannot run
    // on a deleted reply.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        logHttp(requestVerb(*reply), redactedUrl(reply->url()), reply->request().rawHeader(Protocol::requestIdHeader),
                reply->header(QNetworkRequest::ContentTypeHeader).toString(), reply->rawHeaderPairs(), reply);
    });
}

QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation:
        // Verbs without their own enum value, such as WebDAV's PROPFIND, travel as a request
        // attribute.
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return QByteArray();
}

QByteArray requestVerb(const QNetworkReply &reply)
{
    return requestVerb(reply.operation(), reply.request());
}

} // namespace HttpLogger
} // namespace SKV
