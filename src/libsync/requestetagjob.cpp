// SPDX-License-Identifier: GPL-2.0-or-later
#include "requestetagjob.h"

#include "davpropertybody.h"
#include "filesystem.h"
#include "protocolconstants.h"

#include <QBuffer>
#include <QNetworkRequest>
#include <QXmlStreamReader>

namespace SKV {

// Asks for a single property, the ETag, and reports it in two ways: finishedWithResult fires for
// success and failure alike, etagRetrieved only for success and before it. start sends the request
// body from a buffer that the job owns, and finished reads the XML answer straight from the reply.
RequestEtagJob::RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void RequestEtagJob::start()
{
    QNetworkRequest request;
    // Depth 0 limits the answer to the folder itself, without its children.
    request.setRawHeader("Depth", "0");
    auto buffer = new QBuffer(this);
    buffer->setData(DavPropertyBody::propfindBody("    <d:getetag/>\n", false));
    buffer->open(QIODevice::ReadOnly);
    QNetworkReply *sent = sendRequest("PROPFIND", makeDavUrl(path()), request, buffer);
    if (sent && sent->error() != QNetworkReply::NoError)
        qCWarning(lcEtagJob) << "request network error: " << sent->errorString();
    AbstractNetworkJob::start();
}

bool RequestEtagJob::finished()
{
    qCInfo(lcEtagJob) << "Request Etag of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const QVariant status = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int httpCode = status.toInt();
    // 207 Multi-Status is the regular answer to a PROPFIND, so even a plain 200 counts as an
    // error. Without any HTTP answer the attribute is empty and the code becomes 0.
    if (httpCode != 207) {
        Q_EMIT finishedWithResult(HttpError { httpCode, errorString() });
        return true;
    }

    QXmlStreamReader reader(reply());
    // Lets the prefix "d" resolve even in an answer that does not declare it.
    reader.addExtraNamespaceDeclaration(QXmlStreamNamespaceDeclaration(QStringLiteral("d"), QLatin1String(Protocol::davNamespace)));
    QByteArray etag;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.namespaceUri() != QLatin1String(Protocol::davNamespace)
            || reader.name() != QLatin1String("getetag"))
            continue;
        const QByteArray raw = reader.readElementText(QXmlStreamReader::SkipChildElements).toUtf8();
        const QByteArray parsed = parseEtag(raw.constData());
        // When parseEtag yields nothing, the text is kept as the server sent it.
        etag += parsed.isEmpty() ? raw : parsed;
    }
    // A missing or unreadable Date header gives an invalid QDateTime, so receivers should check it
    // before use.
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(reply()->rawHeader("Date")), Qt::RFC2822Date);
    Q_EMIT etagRetrieved(etag, time);
    Q_EMIT finishedWithResult(etag);
    return true;
}

} // namespace SKV
