// SPDX-License-Identifier: GPL-2.0-or-later
#include "lscoljob.h"

#include "davpropertybody.h"

#include <QBuffer>
#include <QNetworkRequest>

namespace SKV {

namespace {

// Sends a PROPFIND for the requested properties and turns the reply into signals. start() builds
// the XML body and sends it to the absolute URL if that is valid, else to the DAV URL of the path.
// finished() takes a 207 with a listed XML content type and runs a parser over the whole reply,
// with the parser's signals chained to the job's own. Properties and depth have to be set before
// start(), because the body and the Depth header are built there.
bool isAcceptableContentType(const QString &contentType)
{
    static const char *const accepted[] = { "application/xml; charset=utf-8", "application/xml; charset=\"utf-8\"",
        "text/xml; charset=utf-8", "text/xml; charset=\"utf-8\"" };
    for (const char *type : accepted) {
        if (contentType.contains(QLatin1String(type)))
            return true;
    }
    return false;
}

} // namespace

LsColJob::LsColJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

LsColJob::LsColJob(const AccountPtr &account, const QUrl &url, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _url(url)
{
}

void LsColJob::start()
{
    if (_properties.isEmpty())
        qCWarning(lcLsColJob) << "Propfind with no properties!";
    QByteArray lines;
    for (const QByteArray &property : qAsConst(_properties))
        lines += DavPropertyBody::propfindLine(property, true);

    QNetworkRequest request;
    request.setRawHeader("Depth", _depth);
    // As a child of the job, the buffer outlives this method; the network layer still reads the
    // body from it after start() has returned.
    auto buffer = new QBuffer(this);
    buffer->setData(DavPropertyBody::propfindBody(lines, true));
    buffer->open(QIODevice::ReadOnly);
    sendRequest("PROPFIND", _url.isValid() ? _url : makeDavUrl(path()), request, buffer);
    AbstractNetworkJob::start();
}

bool LsColJob::finished()
{
    qCInfo(lcLsColJob) << "LSCOL of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    const QString contentType = reply()->header(QNetworkRequest::ContentTypeHeader).toString();
    const int httpCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpCode != 207 || !isAcceptableContentType(contentType)) {
        Q_EMIT finishedWithError(reply());
        return true;
    }

    LsColXMLParser parser;
    connect(&parser, &LsColXMLParser::directoryListingSubfolders, this, &LsColJob::directoryListingSubfolders);
    connect(&parser, &LsColXMLParser::directoryListingIterated, this, &LsColJob::directoryListingIterated);
    connect(&parser, &LsColXMLParser::finishedWithError, this, &LsColJob::finishedWithError);
    connect(&parser, &LsColXMLParser::finishedWithoutError, this, &LsColJob::finishedWithoutError);

    // Decoded because the parser compares it with decoded hrefs: a request for "/dav/My%20Docs" is
    // held against "/dav/My Docs".
    const QString expectedPath = reply()->request().url().path(QUrl::FullyDecoded);
    if (!parser.parse(reply()->readAll(), &extraFolderInfos, expectedPath)) {
        // parse() returns false without emitting finishedWithError itself, so the emission below
        // is the only one for a listing that cannot be read.
        _parseError = tr("The server's folder listing could not be read: %1").arg(parser.errorString());
        Q_EMIT finishedWithError(reply());
    }
    return true;
}

} // namespace SKV
