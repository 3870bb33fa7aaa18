// SPDX-License-Identifier: GPL-2.0-or-later
#include "bulkuploadendpoint.h"

#include "protocolconstants.h"
#include "testserver.h"
#include "webdavhandler.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace SKV {
namespace Test {

namespace {
// Offers bulk upload on the test server: many files in one multipart POST, answered by one JSON
// object keyed by file path. The constructor announces the capability and adds the route; each
// request then passes through parseMultipart() and handle(), which calls storeFile() for each part
// without a scripted reply. A body that cannot be parsed fails the whole request with a 400, while
// a file that cannot be stored only gets an error entry in a 200 reply. Parts of requests handled
// to the end are kept in _received.
const QByteArray crlf = QByteArrayLiteral("\r\n");

// The boundary parameter of a multipart content type, quoted or not.
QByteArray boundaryOf(const QByteArray &contentType)
{
    const QList<QByteArray> params = contentType.split(';');
    if (params.isEmpty() || params.first().trimmed().toLower() != "multipart/related")
        return {};
    // Index 0 is the media type itself, so the parameters start at 1.
    for (int i = 1; i < params.size(); ++i) {
        const QByteArray param = params.at(i).trimmed();
        const int eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "boundary")
            continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        // The size check keeps a lone quote, which both starts and ends the value, from being cut
        // as a pair.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// The entry for one refused file; it stands in the reply beside the entries of files that were
// stored.
QJsonObject failed(const QString &message)
{
    return QJsonObject { { QStringLiteral("error"), true }, { QStringLiteral("message"), message } };
}
} // namespace

// Names match in any case and the first match wins. An absent header gives an empty array, which
// the callers treat like an empty value.
QByteArray BulkUploadEndpoint::Part::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

BulkUploadEndpoint::BulkUploadEndpoint(TestServer *server)
    : _server(server)
{
    // toObject() returns a copy, so the changed object has to be inserted again below. Starting
    // from the present value keeps the other "dav" capabilities.
    QJsonObject dav = _server->capabilities().value(QStringLiteral("dav")).toObject();
    dav.insert(QStringLiteral("bulkupload"), QStringLiteral("1.0"));
    _server->capabilities().insert(QStringLiteral("dav"), dav);
    _server->addRoute("POST", QLatin1String(Protocol::Bulk::path), true,
                      [this](const HttpRequest &request, const QString &user) {
                          // handle() fills this only when it reaches its end, so a request
                          // answered with a 400 adds nothing to _received.
                          QVector<Part> parts;
                          HttpResponse response = handle(request, _server->tree(user), &parts);
                          _received.append(parts);
                          return response;
                      });
}

// Returns true only at the closing delimiter. On failure *error is set, and *parts may already
// hold the parts read before it.
bool BulkUploadEndpoint::parseMultipart(const QByteArray &contentType, const QByteArray &body, QVector<Part> *parts,
                                        QString *error)
{
    const QByteArray boundary = boundaryOf(contentType);
    if (boundary.isEmpty()) {
        *error = QStringLiteral("Not a multipart/related body with a boundary");
        return false;
    }
    const QByteArray delimiter = "--" + boundary;
    int pos = body.startsWith(delimiter) ? 0 : body.indexOf(crlf + delimiter);
    if (pos < 0) {
        *error = QStringLiteral("No opening boundary");
        return false;
    }
    if (pos > 0)
        pos += crlf.size();

    for (;;) {
        pos += delimiter.size();
        // Two dashes right after the boundary mark the end of the body; what follows them is not
        // read.
        if (body.mid(pos, 2) == "--")
            return true; // closing delimiter
        if (body.mid(pos, 2) != crlf) {
            *error = QStringLiteral("Malformed boundary line");
            return false;
        }
        pos += crlf.size();

        Part part;
        for (;;) {
            const int end = body.indexOf(crlf, pos);
            if (end < 0) {
                *error = QStringLiteral("Unterminated part headers");
                return false;
            }
            const QByteArray line = body.mid(pos, end - pos);
            pos = end + crlf.size();
            // An empty line ends the headers, and pos already stands on the first byte of the
            // body.
            if (line.isEmpty())
                break;
            const int colon = line.indexOf(':');
            // Refuses a line without a colon as well as one with an empty name. Only the first
            // colon splits, so a value may contain more of them.
            if (colon <= 0) {
                *error = QStringLiteral("Malformed part header");
                return false;
            }
            part.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
        }

        // The line break before a delimiter belongs to the delimiter, not to the file: for "hello"
        // followed by CRLF and the delimiter, next - pos is 5. Line breaks inside the content
        // stay, and an empty body gives next == pos.
        const int next = body.indexOf(crlf + delimiter, pos);
        if (next < 0) {
            *error = QStringLiteral("Part without closing boundary");
            return false;
        }
        part.body = body.mid(pos, next - pos);
        parts->append(part);
        // Skips only the line break, so that pos stands on the delimiter, which the top of the
        // loop steps over.
        pos = next + crlf.size();
    }
}

HttpResponse BulkUploadEndpoint::handle(const HttpRequest &request, FileTree *tree, QVector<Part> *parts) const
{
    QVector<Part> parsed;
    QString error;
    if (!parseMultipart(request.header("Content-Type"), request.body, &parsed, &error))
        return WebDavHandler::error(400, error, "Sabre\\DAV\\Exception\\BadRequest");

    QJsonObject reply;
    for (const Part &part : qAsConst(parsed)) {
        const QString filePath = QString::fromUtf8(part.header(Protocol::Bulk::filePathHeader));
        if (filePath.isEmpty())
            return WebDavHandler::error(400, QStringLiteral("A part has no X-File-Path"), "Sabre\\DAV\\Exception\\BadRequest");
        // Looked up by the path exactly as the header gives it, leading slash included. Without an
        // entry the file is stored; a non-empty entry is sent as the reply and nothing is stored;
        // an empty entry also stores nothing and leaves the path out of the reply.
        const auto scripted = _entries.constFind(filePath);
        if (scripted == _entries.constEnd())
            reply.insert(filePath, storeFile(part, tree));
        else if (!scripted->isEmpty())
            reply.insert(filePath, *scripted);
    }
    if (parts)
        *parts = parsed;
    return TestServer::jsonReply(200, QJsonDocument(reply));
}

// Every check comes before the write, so a part refused by one of them leaves the tree as it was.
QJsonObject BulkUploadEndpoint::storeFile(const Part &part, FileTree *tree) const
{
    bool lengthOk = false;
    const qint64 length = part.header(Protocol::Bulk::contentLengthHeader).toLongLong(&lengthOk);
    // An absent header fails the conversion and is refused like a wrong length.
    if (!lengthOk || length != part.body.size())
        return failed(QStringLiteral("Content-Length does not match the part's body"));
    const QByteArray md5 = part.header(Protocol::Bulk::fileMd5Header);
    // The digest is optional. toHex() gives lower-case digits, so the header has to use them too.
    if (!md5.isEmpty() && md5 != QCryptographicHash::hash(part.body, QCryptographicHash::Md5).toHex())
        return failed(QStringLiteral("The MD5 of the part does not match X-File-MD5"));
    bool mtimeOk = false;
    const qint64 mtime = part.header(Protocol::Bulk::fileMtimeHeader).toLongLong(&mtimeOk);
    if (!mtimeOk || mtime <= 0)
        return failed(QStringLiteral("Missing or invalid X-File-Mtime"));

    QString relPath = QString::fromUtf8(part.header(Protocol::Bulk::filePathHeader));
    // The tree is searched by relative path: "/a/b.txt" becomes "a/b.txt". The reply is still
    // keyed by the path as sent.
    while (relPath.startsWith(QLatin1Char('/')))
        relPath.remove(0, 1);
    FileTree::Node *existing = tree->find(relPath);
    const QByteArray ifMatch = part.header(Protocol::Bulk::ifMatchHeader);
    // The header has to carry the quotes around the ETag, and a file that does not exist matches
    // no ETag.
    if (!ifMatch.isEmpty() && (!existing || '"' + existing->etag + '"' != ifMatch))
        return failed(QStringLiteral("An If-Match header was specified, but none of the specified ETags matched"));
    // With this header the part may only create a file, not replace one.
    if (existing && part.header(Protocol::Bulk::ifNoneMatchHeader).trimmed() == Protocol::Bulk::ifNoneMatchAny)
        return failed(QStringLiteral("The resource already exists"));

    FileTree::Error treeError = FileTree::Error::None;
    FileTree::Node *node = tree->writeFile(relPath, part.body, mtime, &treeError);
    if (!node)
        return failed(QStringLiteral("Could not write %1").arg(relPath));
    // Only a digest the client sent, checked above, is recorded on the node, in the form
    // type:digest.
    if (!md5.isEmpty())
        node->checksums = QByteArray(Protocol::ChecksumType::md5) + ':' + md5;

    return QJsonObject { { QStringLiteral("error"), false },
                         { QStringLiteral("etag"), QString::fromLatin1(WebDavHandler::quotedEtag(node)) },
                         { QStringLiteral("fileid"), QString::fromLatin1(node->fileId) },
                         { QStringLiteral("permissions"), QString::fromLatin1(node->permissions) },
                         { QStringLiteral("X-SK-MTime"), QString::fromLatin1(Protocol::mtimeAccepted) } };
}

} // namespace Test
} // namespace SKV
