// SPDX-License-Identifier: GPL-2.0-or-later
#include "webdavhandler.h"
#include "davproperties.h"

#include "protocolconstants.h"

#include <QDateTime>
#include <QUrl>

#include <cstdio>

namespace SKV {
namespace Test {

namespace {
// Answers the WebDAV requests for one user's file tree. handle() picks a function by method; that
// function checks the request's headers and body, reads or changes the FileTree and builds the
// reply. Failures of the tree go through treeError(), which maps them to an HTTP status and the
// XML body made by error(). Replies about a single item get its ETag and file id from
// addItemHeaders(), so a client learns the new state from the answer to its own change. Nothing is
// kept here between requests; the state is in the tree.
const QByteArray xmlType(Protocol::davXmlContentType);
// Reserving generously costs nothing until written; growing a big listing copies it.
constexpr int bytesPerItemGuess = 1024;

// Builds the absolute, percent-encoded path of an item. Slashes stay as separators, and a folder
// ends in exactly one, also when the node's own path is empty and davBase plus "/" already
// supplies it.
QByteArray encodedHref(const QString &davBase, const FileTree::Node *node)
{
    QString path = davBase + QLatin1Char('/') + node->path();
    if (node->isDir && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return QUrl::toPercentEncoding(path, "/");
}

// Brings a tag from a request header into the bare form in which nodes store it: both "abc" in
// quotes and the same with W/ in front become abc. Weak and strong tags therefore compare equal.
// It handles one tag, not a list.
QByteArray unquotedEtag(QByteArray value)
{
    value = value.trimmed();
    if (value.startsWith("W/"))
        value = value.mid(2);
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

// The modification time a client sends: seconds, possibly with a fraction; 0 when unusable.
qint64 parseMtime(const QByteArray &value)
{
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    // The fraction is cut off, not rounded: "1700000000.9" gives 1700000000. Text, zero and
    // negative values give 0, which put() takes as "no time sent".
    return ok && seconds > 0 ? qint64(seconds) : 0;
}

void addItemHeaders(HttpResponse *response, const FileTree::Node *node)
{
    // The same quoted value goes out under both header names, so the two cannot disagree.
    const QByteArray etag = WebDavHandler::quotedEtag(node);
    response->setHeader("ETag", etag);
    response->setHeader(Protocol::etagHeader, etag);
    response->setHeader(Protocol::fileIdHeader, node->fileId);
}
} // namespace

// Nodes hold their ETag without quotes; whatever goes into a header needs them added, and
// unquotedEtag() takes them off again for comparisons.
QByteArray WebDavHandler::quotedEtag(const FileTree::Node *node)
{
    return '"' + node->etag + '"';
}

QByteArray WebDavHandler::httpDate(qint64 secsSinceEpoch)
{
    // Formatted by hand: big listings call this once per item, and QLocale formatting is slow.
    static const char days[7][4] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // UTC is required, because the text always ends in "GMT".
    const QDateTime time = QDateTime::fromSecsSinceEpoch(secsSinceEpoch, Qt::UTC);
    const QDate date = time.date();
    const QTime clock = time.time();
    char text[32];
    // Qt counts weekdays from Monday = 1 and months from January = 1, hence the - 1 for both
    // tables. Second 0 is a Thursday, day 4, so days[3] gives "Thu, 01 Jan 1970 00:00:00 GMT".
    // These 29 characters and the terminator fit into text.
    const int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[date.dayOfWeek() - 1], date.day(),
        months[date.month() - 1], date.year(), clock.hour(), clock.minute(), clock.second());
    return QByteArray(text, n);
}

HttpResponse WebDavHandler::error(int status, const QString &message, const QByteArray &exception)
{
    // The message is escaped because it can contain a file name with "<" or "&", which would break
    // the XML. The exception name is inserted as it is, so callers must pass text without markup
    // characters.
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                            "<s:exception>"
        + exception + "</s:exception><s:message>" + message.toHtmlEscaped().toUtf8() + "</s:message></d:error>\n";
    return HttpResponse::make(status, body, xmlType);
}

HttpResponse WebDavHandler::treeError(FileTree::Error error, const QString &path)
{
    // There is no default branch, so a compiler can warn when an enumerator is added and not
    // handled. None is not a failure; calling with it ends in the 500 below.
    switch (error) {
    case FileTree::Error::None:
        break;
    case FileTree::Error::NotFound:
        return WebDavHandler::error(404, QStringLiteral("File not found: %1").arg(path), "Sabre\\DAV\\Exception\\NotFound");
    case FileTree::Error::ParentMissing:
    // Both cases mean that the path has no folder to go into, which WebDAV reports as a conflict
    // and not as a missing file.
    case FileTree::Error::ParentNotFolder:
        return WebDavHandler::error(409, QStringLiteral("Parent folder missing: %1").arg(path), "Sabre\\DAV\\Exception\\Conflict");
    case FileTree::Error::Exists:
        return WebDavHandler::error(412, QStringLiteral("Target exists: %1").arg(path), "Sabre\\DAV\\Exception\\PreconditionFailed");
    case FileTree::Error::IsFolder:
        return WebDavHandler::error(409, QStringLiteral("A folder is in the way: %1").arg(path), "Sabre\\DAV\\Exception\\Conflict");
    case FileTree::Error::Forbidden:
        return WebDavHandler::error(403, QStringLiteral("Not allowed: %1").arg(path), "Sabre\\DAV\\Exception\\Forbidden");
    }
    return WebDavHandler::error(500, QStringLiteral("Internal error"));
}

HttpResponse WebDavHandler::handle(const HttpRequest &request, FileTree *tree, const QString &davBase, const QString &relPath)
{
    // davBase is handed only to the functions that write hrefs or check a Destination; the others
    // need just the path inside the tree.
    const QByteArray &m = request.method;
    if (m == "PROPFIND")
        return propfind(request, tree, davBase, relPath);
    if (m == "PROPPATCH")
        return proppatch(request, tree, davBase, relPath);
    if (m == "GET" || m == "HEAD")
        return get(request, tree, relPath);
    if (m == "PUT")
        return put(request, tree, relPath);
    if (m == "MKCOL")
        return mkcol(request, tree, relPath);
    if (m == "MOVE")
        return move(request, tree, davBase, relPath);
    if (m == "DELETE")
        return remove(request, tree, relPath);
    return error(501, QStringLiteral("Method not implemented: %1").arg(QString::fromLatin1(m)), "Sabre\\DAV\\Exception\\NotImplemented");
}

HttpResponse WebDavHandler::propfind(const HttpRequest &request, FileTree *tree, const QString &davBase, const QString &relPath)
{
    const FileTree::Node *node = tree->find(relPath);
    if (!node)
        return treeError(FileTree::Error::NotFound, relPath);
    QVector<DavProperties::Name> names;
    if (!DavProperties::parseRequest(request.body, &names))
        return error(400, QStringLiteral("The PROPFIND body is not valid XML"), "Sabre\\DAV\\Exception\\BadRequest");
    const QByteArray depth = request.header("Depth").trimmed();
    // A request without a Depth header is refused as well: WebDAV reads that as "infinity", which
    // is not served.
    if (depth != "0" && depth != "1")
        return error(403, QStringLiteral("Only Depth 0 and 1 are served"), "Sabre\\DAV\\Exception\\Forbidden");

    QByteArray body = DavProperties::multistatusStart();
    const bool listChildren = depth == "1" && node->isDir;
    // One share per entry plus one for the folder itself: 3 children reserve 4096 bytes. A wrong
    // guess only costs a reallocation.
    body.reserve(int(bytesPerItemGuess * (listChildren ? node->children.size() + 1 : 1)));
    const QByteArray href = encodedHref(davBase, node);
    // The tree can have a folder list itself after its children instead of before them. Depth 0
    // and plain files always use First, so their single entry is written regardless of that
    // setting.
    const FileTree::OwnEntry ownEntry = listChildren ? tree->listingOwnEntry.value(node->path()) : FileTree::OwnEntry::First;
    if (ownEntry == FileTree::OwnEntry::First)
        DavProperties::appendResponse(&body, href, node, *tree, names);
    if (listChildren) {
        for (const auto &child : node->children) {
            const FileTree::Node *item = child.second.get();
            // The folder's href already ends in "/" and is encoded, so only the child's name is
            // added: "a b" becomes "a%20b" behind it. A slash is not exempted from encoding here,
            // unlike in encodedHref().
            QByteArray childHref = href + QUrl::toPercentEncoding(item->name);
            if (item->isDir)
                childHref += '/';
            DavProperties::appendResponse(&body, childHref, item, *tree, names);
        }
    }
    if (ownEntry == FileTree::OwnEntry::Last)
        DavProperties::appendResponse(&body, href, node, *tree, names);
    body += DavProperties::multistatusEnd();
    return HttpResponse::make(207, body, xmlType);
}

HttpResponse WebDavHandler::proppatch(const HttpRequest &request, FileTree *tree, const QString &davBase, const QString &relPath)
{
    const FileTree::Node *node = tree->find(relPath);
    if (!node)
        return treeError(FileTree::Error::NotFound, relPath);
    // Every property is accepted without being stored: no test reads them back yet.
    QVector<DavProperties::Name> names;
    if (!DavProperties::parseRequest(request.body, &names))
        return error(400, QStringLiteral("The PROPPATCH body is not valid XML"), "Sabre\\DAV\\Exception\\BadRequest");
    QByteArray body = DavProperties::multistatusStart();
    // The answer is a multistatus even though all properties succeed, since PROPPATCH reports its
    // result per property.
    DavProperties::appendStatusResponse(&body, encodedHref(davBase, node), names, "HTTP/1.1 200 OK");
    body += DavProperties::multistatusEnd();
    return HttpResponse::make(207, body, xmlType);
}

HttpResponse WebDavHandler::get(const HttpRequest &request, FileTree *tree, const QString &relPath)
{
    const FileTree::Node *node = tree->find(relPath);
    if (!node)
        return treeError(FileTree::Error::NotFound, relPath);
    HttpResponse response;
    // Set before the folder check, so that HEAD on a folder returns them. The 405 for GET is a new
    // response and does not carry them.
    addItemHeaders(&response, node);
    // A folder has no body to get, but HEAD tells whether it exists.
    if (node->isDir && request.method == "HEAD")
        return response;
    if (node->isDir)
        return error(405, QStringLiteral("Cannot GET a folder"), "Sabre\\DAV\\Exception\\MethodNotAllowed");

    response.setHeader("Last-Modified", httpDate(node->mtime));
    response.setHeader("Content-Type", "application/octet-stream");
    response.setHeader("Accept-Ranges", "bytes");
    // The stored checksum belongs to the whole file, and a partial reply carries it unchanged. A
    // client must not compare it with the part it received.
    if (!node->checksums.isEmpty())
        response.setHeader(Protocol::checksumHeader, node->checksums);

    const qint64 size = node->content.size();
    const QByteArray range = request.header("Range").trimmed();
    // Only a single byte range is served; a list of ranges gets the whole body, as HTTP allows.
    if (!range.startsWith("bytes=") || range.contains(',')) {
        response.body = node->content.toByteArray();
        return response;
    }
    // Skips the 6 characters of "bytes=", leaving for example "900-999", "900-" or "-200".
    const QByteArray spec = range.mid(6);
    const int dash = spec.indexOf('-');
    bool okFirst = false;
    bool okLast = false;
    qint64 first = spec.left(dash).toLongLong(&okFirst);
    qint64 last = spec.mid(dash + 1).toLongLong(&okLast);
    // Without a dash or any readable number the header is ignored and the whole file goes out with
    // status 200, not an error.
    if (dash < 0 || (!okFirst && !okLast)) {
        response.body = node->content.toByteArray();
        return response;
    }
    if (!okFirst) { // suffix range: the last N bytes
        // For 1000 bytes, "-200" gives first = 800 and last = 999. A suffix longer than the file
        // is limited to the start, so it yields everything.
        first = qMax<qint64>(0, size - last);
        last = size - 1;
    } else if (!okLast || last >= size) {
        // An open end, or one past the file, is pulled back to the last byte: for 1000 bytes both
        // "900-" and "900-5000" end at 999.
        last = size - 1;
    }
    // This also catches every range on an empty file, where last is -1 and no first byte exists.
    if (first >= size || first > last) {
        HttpResponse unsatisfiable = error(416, QStringLiteral("Requested range not satisfiable"), "Sabre\\DAV\\Exception\\RequestedRangeNotSatisfiable");
        // The form with "*" tells the client the real size, so it can ask again with a range that
        // fits.
        unsatisfiable.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
        return unsatisfiable;
    }
    response.status = 206;
    response.setHeader("Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' + QByteArray::number(size));
    // Both ends are inclusive, hence the + 1: 900 to 999 are 100 bytes, announced as "bytes
    // 900-999/1000".
    response.body = node->content.mid(first, last - first + 1);
    return response;
}

HttpResponse WebDavHandler::put(const HttpRequest &request, FileTree *tree, const QString &relPath)
{
    // The overload below takes the content separately, so the same header checks and reply apply
    // to content that does not come from this request's body.
    return put(request, tree, relPath, request.body);
}

HttpResponse WebDavHandler::put(const HttpRequest &request, FileTree *tree, const QString &relPath, const FileContent &content)
{
    // Looked up before the write to know whether the file is new. After writeFile() it serves only
    // as that flag for the status; the current data is in node.
    FileTree::Node *existing = tree->find(relPath);
    if (existing && existing->isDir)
        return treeError(FileTree::Error::IsFolder, relPath);
    const QByteArray ifMatch = request.header("If-Match");
    // Only a null value counts as "no condition". A header that is present but empty still goes
    // through the comparison.
    if (!ifMatch.isNull()) {
        // "*" asks only that the file exists. If it does not, every If-Match fails, which keeps an
        // upload from recreating a file that was deleted meanwhile.
        const bool matches = existing && (ifMatch.trimmed() == "*" || unquotedEtag(ifMatch) == existing->etag);
        if (!matches)
            return error(412, QStringLiteral("An If-Match header was specified, but none of the specified ETags matched"), "Sabre\\DAV\\Exception\\PreconditionFailed");
    }
    // "*" means "create only". Other values of this header have no effect here.
    if (existing && request.header("If-None-Match").trimmed() == "*")
        return error(412, QStringLiteral("The resource already exists"), "Sabre\\DAV\\Exception\\PreconditionFailed");

    const qint64 mtime = parseMtime(request.header(Protocol::mtimeRequestHeader));
    FileTree::Error treeErr = FileTree::Error::None;
    // Without a usable time from the client the file gets the server's current time.
    FileTree::Node *node = tree->writeFile(relPath, content, mtime > 0 ? mtime : QDateTime::currentSecsSinceEpoch(), &treeErr);
    if (!node)
        return treeError(treeErr, relPath);
    // Assigned even when the header is absent, so that a checksum of the old content does not
    // survive an overwrite.
    node->checksums = request.header(Protocol::checksumHeader);

    HttpResponse response;
    response.status = existing ? 204 : 201;
    addItemHeaders(&response, node);
    // Confirms the time only when it was really applied. A client that misses this header knows
    // that its own time was not used.
    if (mtime > 0)
        response.setHeader(Protocol::mtimeReplyHeader, Protocol::mtimeAccepted);
    return response;
}

HttpResponse WebDavHandler::mkcol(const HttpRequest &request, FileTree *tree, const QString &relPath)
{
    if (!request.body.isEmpty())
        return error(415, QStringLiteral("MKCOL with a body is not supported"), "Sabre\\DAV\\Exception\\UnsupportedMediaType");
    // Files and folders both block the path; an existing folder is not treated as success.
    if (tree->find(relPath))
        return error(405, QStringLiteral("The resource you tried to create already exists"), "Sabre\\DAV\\Exception\\MethodNotAllowed");
    FileTree::Error treeErr = FileTree::Error::None;
    FileTree::Node *node = tree->makeFolder(relPath, &treeErr);
    if (!node)
        return treeError(treeErr, relPath);
    HttpResponse response;
    response.status = 201;
    addItemHeaders(&response, node);
    return response;
}

HttpResponse WebDavHandler::move(const HttpRequest &request, FileTree *tree, const QString &davBase, const QString &relPath)
{
    const QByteArray destination = request.header("Destination");
    if (destination.isEmpty())
        return error(400, QStringLiteral("The Destination header is missing"), "Sabre\\DAV\\Exception\\BadRequest");
    // Absolute URL or absolute path; only the path counts, and it must stay in the same user's files.
    const QString destPath = QUrl::fromPercentEncoding(QUrl::fromEncoded(destination).path(QUrl::FullyEncoded).toUtf8());
    // The slash at the end matters: without it a base ending in "/ann" would also accept a
    // destination below "/anna".
    const QString prefix = davBase + QLatin1Char('/');
    if (!destPath.startsWith(prefix) && destPath != davBase)
        return error(502, QStringLiteral("The destination is outside this user's files"), "Sabre\\DAV\\Exception\\BadGateway");
    // If the destination is davBase itself, the position lies past the end and target becomes
    // empty.
    const QString target = destPath.mid(prefix.size());

    // Overwriting is the default in WebDAV; only "F", in either case, turns it off.
    const bool overwrite = request.header("Overwrite").trimmed().toUpper() != "F";
    bool replaced = false;
    FileTree::Error treeErr = FileTree::Error::None;
    FileTree::Node *node = tree->move(relPath, target, overwrite, &replaced, &treeErr);
    // NotFound is reported for the source path; the other errors name the target.
    if (!node)
        return treeError(treeErr, treeErr == FileTree::Error::NotFound ? relPath : target);
    HttpResponse response;
    // 204 tells that an item at the target was replaced, 201 that the target is new.
    response.status = replaced ? 204 : 201;
    addItemHeaders(&response, node);
    return response;
}

HttpResponse WebDavHandler::remove(const HttpRequest &request, FileTree *tree, const QString &relPath)
{
    // A folder's ETag changes with anything below it, so a match covers the whole subtree.
    const QByteArray ifMatch = request.header("If-Match");
    // With a condition, a missing item answers 412 here, before the tree is asked to remove
    // anything.
    if (!ifMatch.isNull()) {
        const FileTree::Node *existing = tree->find(relPath);
        if (!existing || (ifMatch.trimmed() != "*" && unquotedEtag(ifMatch) != existing->etag))
            return error(412, QStringLiteral("An If-Match header was specified, but none of the specified ETags matched"), "Sabre\\DAV\\Exception\\PreconditionFailed");
    }
    const FileTree::Error treeErr = tree->remove(relPath);
    if (treeErr != FileTree::Error::None)
        return treeError(treeErr, relPath);
    // No item headers here, unlike the other changes: there is no node left to describe.
    return HttpResponse::make(204);
}

} // namespace Test
} // namespace SKV
