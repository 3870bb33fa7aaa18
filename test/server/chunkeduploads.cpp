// SPDX-License-Identifier: GPL-2.0-or-later
#include "chunkeduploads.h"

#include "protocolconstants.h"
#include "testserver.h"
#include "webdavhandler.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace SKV {
namespace Test {

namespace {
// Takes in files sent in chunks by either of two protocols and writes them to the user's file
// tree. Requests under the uploads root work on a separate tree per user through WebDavHandler,
// until a MOVE of ".file" has assemble() join the folder. A PUT under the files root is a whole
// file or an old-protocol chunk, which waits in _oldChunks until its set is complete. Joined
// content and whole files both end in writeTarget(), which performs one ordinary PUT. In
// asynchronous mode it answers a success with 202 and leaves the result in _pollReplies for
// servePoll().
const QString uploadsRoot = QLatin1Char('/') + QLatin1String(Protocol::uploadsPath);
const QString filesRoot = QLatin1String(Protocol::davPathBase) + QLatin1Char('/');
const QString assemblyName = QStringLiteral(".file");

// "name-chunking-<transfer>-<count>-<index>"
const QRegularExpression oldChunkName(QStringLiteral("^(.*)-chunking-(\\d+)-(\\d+)-(\\d+)$"));

// The ETag inside "(<...> (["etag"]))" of an If header; null when there is none.
QByteArray etagOfIfHeader(const QByteArray &ifHeader)
{
    // For (<...> (["abc"])) this returns "abc" with its quotes, the form an If-Match header
    // carries.
    const int open = ifHeader.indexOf("([");
    const int close = ifHeader.indexOf("])", open);
    if (open < 0 || close < 0)
        return {};
    return ifHeader.mid(open + 2, close - open - 2);
}

// A file's content is one byte array, which stops short of 2 GiB.
bool fitsInContent(qint64 size)
{
    // The comparison is strict: 2147483646 bytes pass, 2147483647 do not.
    return size < std::numeric_limits<int>::max();
}

HttpResponse tooLarge()
{
    return WebDavHandler::error(413, QStringLiteral("The assembled file is too large for the test server"), "Sabre\\DAV\\Exception\\BadRequest");
}

// Only a whole segment of "." or ".." is refused, so names such as ".file" or "a..b" pass.
bool validSegments(const QString &path)
{
    const QStringList parts = FileTree::split(path);
    return std::none_of(parts.begin(), parts.end(), [](const QString &p) { return p == QLatin1String(".") || p == QLatin1String(".."); });
}
} // namespace

ChunkedUploads::ChunkedUploads(TestServer *server)
    : _server(server)
{
    server->addRoute("*", uploadsRoot, true, [this](const HttpRequest &request, const QString &user) { return serveUploads(request, user); });
    server->addRoute("PUT", filesRoot, true, [this](const HttpRequest &request, const QString &user) { return serveFilesPut(request, user); });
    server->addRoute("GET", pollPrefix(), true, [this](const HttpRequest &request, const QString &) { return servePoll(request); });
}

ChunkedUploads::~ChunkedUploads() = default;

QString ChunkedUploads::pollPrefix()
{
    return QStringLiteral("/ocs/v2.php/apps/async/jobs/");
}

// The tree is made on first use and stays until this object goes, so the returned pointer remains
// valid while other users are added.
FileTree *ChunkedUploads::uploads(const QString &user)
{
    auto &tree = _uploads[user];
    if (!tree)
        tree = std::make_unique<FileTree>("uploads");
    return tree.get();
}

HttpResponse ChunkedUploads::serveUploads(const HttpRequest &request, const QString &user)
{
    // For "alice/77/00001" the owner is "alice" and relPath is "77/00001"; with no slash after the
    // user, relPath is empty and means the root of the uploads tree.
    const QString rest = request.path.mid(uploadsRoot.size());
    const int slash = rest.indexOf(QLatin1Char('/'));
    if ((slash < 0 ? rest : rest.left(slash)) != user)
        return WebDavHandler::error(403, QStringLiteral("Not your uploads"), "Sabre\\DAV\\Exception\\Forbidden");
    const QString relPath = slash < 0 ? QString() : rest.mid(slash + 1);
    if (!validSegments(relPath))
        return WebDavHandler::error(400, QStringLiteral("Invalid path segment"), "Sabre\\DAV\\Exception\\BadRequest");

    const QStringList parts = FileTree::split(relPath);
    // This has to come before the general handler: ".file" is no stored chunk but stands for the
    // joined folder, so a plain MOVE would not find it.
    if (request.method == "MOVE" && parts.size() == 2 && parts.last() == assemblyName)
        return assemble(request, user, parts.first());
    if (request.method == "PUT" && parts.size() != 2)
        return WebDavHandler::error(400, QStringLiteral("Chunks go into an upload folder"), "Sabre\\DAV\\Exception\\BadRequest");
    return WebDavHandler::handle(request, uploads(user), uploadsRoot + user, relPath);
}

// Nothing is removed until the target is written, so a MOVE refused for its size, length,
// destination or condition leaves the chunks in place for another try.
HttpResponse ChunkedUploads::assemble(const HttpRequest &request, const QString &user, const QString &folder)
{
    const FileTree::Node *node = uploads(user)->find(folder);
    if (!node || !node->isDir)
        return WebDavHandler::error(404, QStringLiteral("Upload folder not found: %1").arg(folder), "Sabre\\DAV\\Exception\\NotFound");

    // Names are read as numbers and the map sorts by them, so chunk "10" follows "9"; sorted as
    // text it would come right after "1" and scramble the file.
    std::map<qint64, const FileTree::Node *> chunks;
    for (const auto &child : node->children)
        chunks[child.first.toLongLong()] = child.second.get();
    // The file keeps the chunks as they came: joining them copies no byte.
    QVector<QByteArray> pieces;
    for (const auto &chunk : chunks)
        pieces += chunk.second->content.pieces();
    const FileContent content(pieces);
    if (!fitsInContent(content.size()))
        return tooLarge();
    // The total length is checked only when the header was sent: chunks of 10, 10 and 5 bytes then
    // need a value of 25.
    const QByteArray totalLength = request.header(Protocol::totalLengthHeader);
    if (!totalLength.isNull() && totalLength.toLongLong() != content.size())
        return WebDavHandler::error(400, QStringLiteral("Chunks do not add up to the total length"), "Sabre\\DAV\\Exception\\BadRequest");

    // The destination may be a full URL, of which only the path counts. It is taken still encoded
    // and decoded once, so "a%2520b" names the file "a%20b".
    const QString destPath = QUrl::fromPercentEncoding(QUrl::fromEncoded(request.header(Protocol::destinationHeader)).path(QUrl::FullyEncoded).toUtf8());
    const QString userFiles = filesRoot + user + QLatin1Char('/');
    // userFiles ends in a slash, so the destination of user "al" cannot match the files of
    // "alice". The segments are checked after decoding, which also catches an encoded "..".
    if (!destPath.startsWith(userFiles) || !validSegments(destPath))
        return WebDavHandler::error(502, QStringLiteral("The destination is outside this user's files"), "Sabre\\DAV\\Exception\\BadGateway");

    // The ETag in the If header is the one expected on the target file, so it is handed on as that
    // file's If-Match.
    HttpResponse response = writeTarget(request, user, destPath.mid(userFiles.size()), content, etagOfIfHeader(request.header(Protocol::ifHeader)));
    if (response.status < 300)
        uploads(user)->remove(folder);
    return response;
}

// Builds a fresh PUT instead of passing the request on, because the request may be a MOVE or a
// chunk whose path and other headers do not describe the target. Only the modification time, the
// checksum and the conditions are carried over.
HttpResponse ChunkedUploads::writeTarget(const HttpRequest &request, const QString &user, const QString &relPath,
    const FileContent &content, const QByteArray &ifMatch)
{
    HttpRequest put;
    put.method = "PUT";
    put.path = filesRoot + user + QLatin1Char('/') + relPath;
    for (const QByteArray &name : {QByteArray(Protocol::mtimeRequestHeader), QByteArray(Protocol::checksumHeader)}) {
        if (request.hasHeader(name))
            put.headers.append({name, request.header(name)});
    }
    // A null ifMatch means no condition. It is a parameter because a MOVE brings its ETag in the
    // If header while a PUT has it in If-Match.
    if (!ifMatch.isNull())
        put.headers.append({"If-Match", ifMatch});
    if (request.hasHeader("If-None-Match"))
        put.headers.append({"If-None-Match", request.header("If-None-Match")});
    HttpResponse response = WebDavHandler::put(put, _server->tree(user), relPath, content);
    // A failed write is answered at once, in asynchronous mode too; the file is already written
    // when the 202 goes out.
    if (!_asynchronous || response.status >= 300)
        return response;

    const QString pollPath = pollPrefix() + QString::number(_nextPollId++);
    const QJsonObject job{{QStringLiteral("status"), QStringLiteral("finished")}, {QStringLiteral("errorCode"), 0},
        {QStringLiteral("fileId"), QString::fromUtf8(response.header(Protocol::fileIdHeader))},
        {QStringLiteral("ETag"), QString::fromUtf8(response.header("ETag"))}};
    // The list has one body, so servePoll() repeats it on each GET. It replaces replies set
    // earlier for the same path, the first of which ends in "1".
    _pollReplies.insert(pollPath, {QJsonDocument(job).toJson(QJsonDocument::Compact)});
    HttpResponse accepted = HttpResponse::make(202);
    accepted.setHeader(Protocol::jobStatusLocationHeader, pollPath.toUtf8());
    return accepted;
}

HttpResponse ChunkedUploads::serveFilesPut(const HttpRequest &request, const QString &user)
{
    const QString rest = request.path.mid(filesRoot.size());
    const int slash = rest.indexOf(QLatin1Char('/'));
    if ((slash < 0 ? rest : rest.left(slash)) != user)
        return WebDavHandler::error(403, QStringLiteral("Not your files"), "Sabre\\DAV\\Exception\\Forbidden");
    const QString relPath = slash < 0 ? QString() : rest.mid(slash + 1);
    if (!validSegments(relPath))
        return WebDavHandler::error(400, QStringLiteral("Invalid path segment"), "Sabre\\DAV\\Exception\\BadRequest");
    // Tested before the old protocol, since both modes see the same chunk header; without it the
    // chunk would be collected and joined.
    if (request.header(Protocol::chunkedHeader) == "1" && _chunksAsPlainFiles)
        return storePlainChunk(request, user, relPath);
    if (request.header(Protocol::chunkedHeader) == "1")
        return storeOldChunk(request, user, relPath);
    return writeTarget(request, user, relPath, request.body, request.header("If-Match"));
}

// Chunks of transfer 42 for "Docs/a.bin" of alice share the key "alice/Docs/a.bin#42", so two
// transfers of one file never mix.
static QString oldChunkKey(const QString &user, const QString &target, const QString &transferId)
{
    return user + QLatin1Char('/') + target + QLatin1Char('#') + transferId;
}

void ChunkedUploads::addOldChunk(const QString &user, const QString &target, uint transferId, int index, const QByteArray &data)
{
    _oldChunks[oldChunkKey(user, target, QString::number(transferId))][index] = data;
}

HttpResponse ChunkedUploads::storeOldChunk(const HttpRequest &request, const QString &user, const QString &relPath)
{
    // "Docs/a.bin-chunking-42-3-0" gives target "Docs/a.bin", transfer 42, count 3 and index 0.
    // The first group is greedy, so a file name that itself contains such a suffix is split at the
    // last one.
    const QRegularExpressionMatch match = oldChunkName.match(relPath);
    if (!match.hasMatch())
        return WebDavHandler::error(400, QStringLiteral("Invalid chunk name"), "Sabre\\DAV\\Exception\\BadRequest");
    const QString target = match.captured(1);
    const int count = match.captured(3).toInt();
    const int index = match.captured(4).toInt();
    // Indexes run from 0 to count - 1; the pattern takes digits only, so neither number can be
    // negative.
    if (count <= 0 || index >= count)
        return WebDavHandler::error(400, QStringLiteral("Invalid chunk number"), "Sabre\\DAV\\Exception\\BadRequest");

    const QString key = oldChunkKey(user, target, match.captured(2));
    auto &chunks = _oldChunks[key];
    // Chunks may come in any order, and one sent again replaces its earlier copy without counting
    // twice: with count 3, indexes 0, 2, 0 leave two entries, and index 1 completes the file.
    chunks[index] = request.body;
    if (int(chunks.size()) < count) {
        HttpResponse stored = HttpResponse::make(201);
        // As a plain WebDAV server does: the chunk is a file of its own, with its own ETag.
        if (_etagOnEveryChunk)
            stored.setHeader("ETag", "\"chunk-" + match.captured(4).toUtf8() + '"');
        return stored;
    }

    QVector<QByteArray> pieces;
    for (const auto &chunk : chunks)
        pieces.append(chunk.second);
    const FileContent content(pieces);
    if (!fitsInContent(content.size()))
        return tooLarge();
    // This ends the life of what the chunks reference points to, so it must not be used below;
    // content already shares the data. The set is gone even if the write is then refused, and the
    // client has to send it all again.
    _oldChunks.remove(key);
    // The conditions, modification time and checksum come from the request that completed the set,
    // whichever index it had.
    return writeTarget(request, user, target, content, request.header("If-Match"));
}

HttpResponse ChunkedUploads::storePlainChunk(const HttpRequest &request, const QString &user, const QString &relPath)
{
    // Like rclone's server, which evaluates no If-Match or If-None-Match on a PUT.
    HttpRequest unconditional = request;
    unconditional.headers.erase(std::remove_if(unconditional.headers.begin(), unconditional.headers.end(),
                                               [](const HttpRequest::Header &header) {
                                                   return header.first.compare("If-Match", Qt::CaseInsensitive) == 0
                                                       || header.first.compare("If-None-Match", Qt::CaseInsensitive) == 0;
                                               }),
                                unconditional.headers.end());
    const HttpResponse stored = WebDavHandler::put(unconditional, _server->tree(user), relPath, request.body);
    if (stored.status >= 300)
        return stored;
    // A new response is built so that the ETag is the only header taken over from the WebDAV
    // answer.
    HttpResponse plain = HttpResponse::make(stored.status);
    plain.setHeader("ETag", stored.header("ETag"));
    return plain;
}

HttpResponse ChunkedUploads::servePoll(const HttpRequest &request)
{
    // With bodies A and B the answers are A, B, B and so on. An empty list counts as an unknown
    // job, which also keeps first() from running on no elements.
    auto it = _pollReplies.find(request.path);
    if (it == _pollReplies.end() || it->isEmpty())
        return WebDavHandler::error(404, QStringLiteral("No such job"), "Sabre\\DAV\\Exception\\NotFound");
    const QByteArray body = it->size() > 1 ? it->takeFirst() : it->first();
    return HttpResponse::make(200, body, "application/json; charset=utf-8");
}

} // namespace Test
} // namespace SKV
