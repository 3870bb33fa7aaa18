// SPDX-License-Identifier: GPL-2.0-or-later
#include "jsonapijob.h"

#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace SKV {

namespace {
// Runs an API request that asks for JSON and reports the answer through jsonReceived, with a
// status code beside the document. start() adds the format parameter before the base class sends
// the request; finished() parses the reply and lets ocsStatusCode find the code inside the body.
// Receivers must expect a null document, which stands for a network error, an unparsable body or
// an unchanged resource.
constexpr int notModified = 304;
const QLatin1String xmlDeclaration("<?xml version=\"1.0\"?>");
} // namespace

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

void JsonApiJob::setBody(const QJsonDocument &body)
{
    SimpleApiJob::setBody(body.toJson());
    // A null document serialises to nothing, and an empty body gets no content type.
    if (!SimpleApiJob::body().isEmpty())
        request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
}

void JsonApiJob::start()
{
    additionalParams().addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    SimpleApiJob::start();
}

int JsonApiJob::ocsStatusCode(const QByteArray &body, const QJsonDocument &json, int httpStatus)
{
    // A missing level reads as an empty object, so a document without ocs.meta.statuscode gives 0
    // instead of failing.
    if (!json.isNull())
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt();

    static const QRegularExpression xmlStatus(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
    static const QRegularExpression jsonStatus(QStringLiteral("\"statuscode\":(\\d+)"));
    const QString text = QString::fromUtf8(body);
    // From here the body did not parse as JSON. An XML answer can still carry a code:
    // <statuscode>404</statuscode> gives 404, and no match gives 0.
    if (text.contains(xmlDeclaration)) {
        const QRegularExpressionMatch match = xmlStatus.match(text);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    if (text.isEmpty() && httpStatus == notModified) {
        qCWarning(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << httpStatus;
        return notModified;
    }
    const QRegularExpressionMatch match = jsonStatus.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

bool JsonApiJob::finished()
{
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString() << httpStatus;
        // Here the code is the HTTP status, not one from the body; it is 0 when no response
        // arrived.
        Q_EMIT jsonReceived(QJsonDocument(), httpStatus);
        return true;
    }

    const QByteArray body = reply()->readAll();
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    const bool parsed = error.error == QJsonParseError::NoError && !json.isNull();
    // The body's own code wins over the HTTP one: HTTP 200 with a statuscode of 404 is reported as
    // 404.
    const int statusCode = ocsStatusCode(body, parsed ? json : QJsonDocument(), httpStatus);

    // Header names are looked up without regard to case: HTTP/2 delivers them in lower case.
    if (reply()->hasRawHeader("ETag"))
        Q_EMIT etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);

    // A 304 has no body to parse, so it passes without a warning and is reported as a null
    // document with 304.
    if (!parsed && httpStatus != notModified)
        qCWarning(lcJsonApiJob) << "invalid JSON!" << body << error.errorString();
    Q_EMIT jsonReceived(parsed ? json : QJsonDocument(), statusCode);
    return true;
}

} // namespace SKV
