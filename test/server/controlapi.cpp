// SPDX-License-Identifier: GPL-2.0-or-later
#include "controlapi.h"
#include "activityapi.h"
#include "sharingapi.h"
#include "testserver.h"
#include "unifiedsearchapi.h"
#include "webloginflow.h"

#include "protocolconstants.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace SKV {
namespace Test {

namespace {
// Lets a test steer the running server over HTTP. The first path segment below the prefix names an
// area, and handle() passes the request to the method for it or to the part of the server that
// owns it. Methods here check their input, change state held by the TestServer or a user's
// FileTree, and answer with JSON through done() or fail(). The class keeps nothing but the server
// pointer, so a change shows in whatever the server answers next from that state.
const QString prefix = QStringLiteral("/_control/");

HttpResponse fail(int status, const QString &message)
{
    return TestServer::jsonReply(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}));
}

HttpResponse done(const QJsonObject &result = {})
{
    return TestServer::jsonReply(200, QJsonDocument(result));
}

// Takes a JSON object only; an empty body, an array or broken JSON gives false and leaves *object
// as it was.
bool parseObject(const QByteArray &body, QJsonObject *object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *object = document.object();
    return true;
}

// An empty name means the key was absent and selects the default. An unknown name returns Exact as
// well, so the caller has to look at *ok to tell them apart.
ServerFault::Match matchFromName(const QString &name, bool *ok)
{
    *ok = true;
    if (name.isEmpty() || name == QLatin1String("exact"))
        return ServerFault::Match::Exact;
    if (name == QLatin1String("prefix"))
        return ServerFault::Match::Prefix;
    if (name == QLatin1String("pattern"))
        return ServerFault::Match::Pattern;
    *ok = false;
    return ServerFault::Match::Exact;
}

// Follows the same rule as matchFromName(): an empty name is Normal, and an unknown one returns
// Normal with *ok false.
ReplyDelivery::Mode modeFromName(const QString &name, bool *ok)
{
    *ok = true;
    if (name.isEmpty() || name == QLatin1String("normal"))
        return ReplyDelivery::Mode::Normal;
    if (name == QLatin1String("drop"))
        return ReplyDelivery::Mode::Drop;
    if (name == QLatin1String("noreply"))
        return ReplyDelivery::Mode::NoReply;
    if (name == QLatin1String("drip"))
        return ReplyDelivery::Mode::Drip;
    if (name == QLatin1String("truncate"))
        return ReplyDelivery::Mode::Truncate;
    if (name == QLatin1String("hold"))
        return ReplyDelivery::Mode::Hold;
    *ok = false;
    return ReplyDelivery::Mode::Normal;
}
} // namespace

ControlApi::ControlApi(TestServer *server)
    : _server(server)
{
}

HttpResponse ControlApi::handle(const HttpRequest &request)
{
    // "/_control/files/alice/Docs/a.txt" gives area "files" and passes "alice/Docs/a.txt" on to
    // files().
    const QString rest = request.path.mid(prefix.size());
    const QString area = rest.section(QLatin1Char('/'), 0, 0);
    if (area == QLatin1String("files"))
        return files(request, rest.section(QLatin1Char('/'), 1));
    // Where the method is part of the condition, a request with another method runs on through the
    // tests below and normally ends in the 404 rather than a 405.
    if (area == QLatin1String("users") && request.method == "POST")
        return users(request.body);
    if (area == QLatin1String("faults"))
        return faults(request);
    if (area == QLatin1String("log"))
        return log(request);
    if (area == QLatin1String("resets") && request.method == "POST")
        return resets(request.body);
    if (area == QLatin1String("release") && request.method == "POST") {
        _server->releaseHeldReplies();
        return done();
    }
    // Capabilities are replaced as a whole, while the status below is merged, so a test can change
    // one status key and keep the others.
    if (area == QLatin1String("capabilities") && request.method == "PUT")
        return setJsonObject(request.body, false, &_server->capabilities());
    if (area == QLatin1String("status") && request.method == "PUT")
        return setJsonObject(request.body, true, &_server->status());
    if (area == QLatin1String("ocsstatus") && request.method == "PUT")
        return ocsStatus(request.body);
    if (area == QLatin1String("shares") || area == QLatin1String("sharees") || area == QLatin1String("sharedwithme"))
        return _server->sharing().control(request, area);
    if (area == QLatin1String("navigationapps") && request.method == "PUT")
        return navigationApps(request.body);
    if (area == QLatin1String("loginflow") && request.method == "POST")
        return loginFlow(request.body);
    if (area == QLatin1String("search"))
        return _server->unifiedSearch().control(request);
    if (area == QLatin1String("activities") || area == QLatin1String("notifications"))
        return _server->activities().control(request, area, rest.section(QLatin1Char('/'), 1));
    // Registered areas are asked last, so they cannot take over a request that one of the tests
    // above accepts.
    if (const auto handler = _server->controlArea(area))
        return handler(request);
    return fail(404, QStringLiteral("unknown control request"));
}

HttpResponse ControlApi::files(const HttpRequest &request, const QString &rest)
{
    // "alice/Docs/a.txt" splits into user "alice" and path "Docs/a.txt"; the path is relative to
    // the root of that user's tree.
    const QString user = rest.section(QLatin1Char('/'), 0, 0);
    const QString path = rest.section(QLatin1Char('/'), 1);
    FileTree *tree = _server->tree(user);
    if (!tree)
        return fail(404, QStringLiteral("unknown user"));
    // Checked ahead of the method, so MKCOL and DELETE are covered as well as PUT.
    for (const QString &part : FileTree::split(path)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return fail(400, QStringLiteral("invalid path segment"));
    }
    if (request.method == "MKCOL")
        return tree->makePath(path) ? done() : fail(409, QStringLiteral("a file is in the way"));
    if (request.method == "DELETE")
        return tree->remove(path) == FileTree::Error::None ? done() : fail(404, QStringLiteral("not found"));
    if (request.method != "PUT")
        return fail(405, QStringLiteral("files take PUT, MKCOL or DELETE"));

    const QStringList parts = FileTree::split(path);
    // For "a/b/c.txt" the folders "a/b" are made first, so a test need not send MKCOL. An empty
    // path has no file name to write and is refused before its last element is cut off.
    if (parts.isEmpty() || !tree->makePath(QStringList(parts.mid(0, parts.size() - 1)).join(QLatin1Char('/'))))
        return fail(409, QStringLiteral("cannot create the parent folders"));
    const qint64 mtime = request.header(Protocol::mtimeRequestHeader).toLongLong();
    FileTree::Error error = FileTree::Error::None;
    // A missing, unreadable or non-positive time counts as 0 or less and is replaced by the
    // current time.
    FileTree::Node *node = tree->writeFile(path, request.body, mtime > 0 ? mtime : QDateTime::currentSecsSinceEpoch(), &error);
    if (!node)
        return fail(409, QStringLiteral("cannot write the file"));
    // The checksum is kept as sent and not compared with the body, so a mismatching one is stored
    // too. It can only be set here, after writeFile() has returned the node.
    node->checksums = request.header(Protocol::checksumHeader);
    return done({{QStringLiteral("fileId"), QString::fromUtf8(node->fileId)}, {QStringLiteral("etag"), QString::fromUtf8(node->etag)}});
}

HttpResponse ControlApi::users(const QByteArray &body)
{
    QJsonObject object;
    // Only "user" is required; a password or display name left out is passed on as an empty
    // string.
    if (!parseObject(body, &object) || object.value(QStringLiteral("user")).toString().isEmpty())
        return fail(400, QStringLiteral("expected {\"user\", \"password\", \"displayName\", \"appPasswords\"}"));
    const QString user = object.value(QStringLiteral("user")).toString();
    _server->addUser(user, object.value(QStringLiteral("password")).toString(), object.value(QStringLiteral("displayName")).toString());
    for (const QJsonValue &appPassword : object.value(QStringLiteral("appPasswords")).toArray())
        _server->addAppPassword(user, appPassword.toString());
    // An absent quota leaves the setting alone, which differs from sending 0. The number is read
    // as a double because toInt() would turn one beyond the int range, such as 5368709120, into 0.
    if (object.contains(QStringLiteral("quota")))
        _server->setQuota(user, qint64(object.value(QStringLiteral("quota")).toDouble()));
    return done();
}

HttpResponse ControlApi::faults(const HttpRequest &request)
{
    if (request.method == "DELETE") {
        _server->clearFaults();
        return done();
    }
    QJsonObject object;
    // The order matters: parseObject() fills the object that the path test then reads. The path is
    // the one required key; a missing method becomes "*".
    if (request.method != "POST" || !parseObject(request.body, &object) || object.value(QStringLiteral("path")).toString().isEmpty())
        return fail(400, QStringLiteral("expected POST with {\"method\", \"path\", \"status\", ...}"));
    ServerFault fault;
    fault.method = object.value(QStringLiteral("method")).toString(QStringLiteral("*")).toUtf8();
    fault.path = object.value(QStringLiteral("path")).toString();
    fault.status = object.value(QStringLiteral("status")).toInt();
    fault.body = object.value(QStringLiteral("body")).toString().toUtf8();
    const QJsonObject headers = object.value(QStringLiteral("headers")).toObject();
    // A JSON object holds each name once, so a fault cannot carry the same header twice, and the
    // headers come out sorted by name rather than in the order sent.
    for (auto it = headers.begin(); it != headers.end(); ++it)
        fault.headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
    bool ok = false;
    fault.delivery.mode = modeFromName(object.value(QStringLiteral("mode")).toString(), &ok);
    // The mode has to be checked here, because matchFromName() writes to the same flag further
    // down and would hide a bad mode.
    if (!ok)
        return fail(400, QStringLiteral("mode is one of normal, drop, noreply, drip, truncate, hold"));
    fault.delivery.delayMs = object.value(QStringLiteral("delayMs")).toInt();
    // The present value serves as the default, so a key left out keeps what ReplyDelivery starts
    // with.
    fault.delivery.dripBytes = object.value(QStringLiteral("dripBytes")).toInt(fault.delivery.dripBytes);
    fault.delivery.dripIntervalMs = object.value(QStringLiteral("dripIntervalMs")).toInt(fault.delivery.dripIntervalMs);
    fault.delivery.truncateBytes = object.value(QStringLiteral("truncateBytes")).toInt();
    // Absent "times" and "chunk" become -1 rather than 0, so a 0 sent by the test stays distinct;
    // "every" falls back to 1, the lowest value the check below describes.
    fault.times = object.value(QStringLiteral("times")).toInt(-1);
    fault.match = matchFromName(object.value(QStringLiteral("match")).toString(), &ok);
    fault.chunk = object.value(QStringLiteral("chunk")).toInt(-1);
    fault.every = object.value(QStringLiteral("every")).toInt(1);
    // Nothing reaches the server until the whole fault has passed, so a refused request leaves the
    // existing faults as they are.
    if (!ok || !fault.isValid())
        return fail(400, QStringLiteral("match is one of exact, prefix, pattern (a valid regular expression); every is 1 or more"));
    _server->addFault(fault);
    return done();
}

HttpResponse ControlApi::resets(const QByteArray &body)
{
    QJsonObject object;
    // A broken body, a missing key and a number that is not whole all become 0 and share the
    // refusal below.
    const int durationMs = parseObject(body, &object) ? object.value(QStringLiteral("durationMs")).toInt() : 0;
    // Without an end the control requests, which come in on new connections too, could not stop it.
    if (durationMs <= 0)
        return fail(400, QStringLiteral("expected {\"durationMs\"} above 0"));
    _server->resetConnectionsFor(durationMs);
    return done();
}

HttpResponse ControlApi::log(const HttpRequest &request)
{
    // DELETE empties the log; a request with any other method gets the list.
    if (request.method == "DELETE") {
        _server->clearRequests();
        return done();
    }
    QJsonArray entries;
    for (const HttpRequest &logged : _server->requests()) {
        QJsonArray headers;
        // Headers are written as [name, value] pairs, which keeps their order and repeated names;
        // an object would lose both.
        for (const auto &h : logged.headers)
            headers.append(QJsonArray{QString::fromLatin1(h.first), QString::fromLatin1(h.second)});
        // The body is sent as Base64 because a JSON string cannot hold arbitrary bytes: "ab"
        // appears as "YWI=".
        entries.append(QJsonObject{{QStringLiteral("method"), QString::fromLatin1(logged.method)},
            {QStringLiteral("path"), logged.path}, {QStringLiteral("target"), QString::fromLatin1(logged.target)},
            {QStringLiteral("headers"), headers}, {QStringLiteral("body"), QString::fromLatin1(logged.body.toBase64())}});
    }
    return TestServer::jsonReply(200, QJsonDocument(entries));
}

HttpResponse ControlApi::setJsonObject(const QByteArray &body, bool merge, QJsonObject *target)
{
    QJsonObject object;
    if (!parseObject(body, &object))
        return fail(400, QStringLiteral("expected a JSON object"));
    // The target is emptied only after the body has parsed, so a bad request changes nothing.
    if (!merge)
        *target = QJsonObject();
    // Merging works on top-level keys alone: {"a": {"x": 1, "y": 2}} merged with {"a": {"x": 3}}
    // becomes {"a": {"x": 3}}, without "y".
    for (auto it = object.begin(); it != object.end(); ++it)
        target->insert(it.key(), it.value());
    return done();
}

HttpResponse ControlApi::navigationApps(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Broken JSON gives a null document, which is no array and fails here too. The entries
    // themselves are not checked, and [] is accepted as an empty list.
    if (!document.isArray())
        return fail(400, QStringLiteral("expected [{\"id\", \"name\", \"href\", \"icon\"}]"));
    _server->setNavigationApps(document.array());
    return done();
}

HttpResponse ControlApi::loginFlow(const QByteArray &body)
{
    QJsonObject object;
    if (!parseObject(body, &object))
        return fail(400, QStringLiteral("expected {\"user\"}"));
    // Each request sets both values, so one that leaves out "handOverServer" also undoes an
    // earlier one. A missing "user" is passed on as an empty string.
    _server->setLoginFlowUser(object.value(QStringLiteral("user")).toString());
    // The server part of the web login's hand-over; absent or empty: the server's own address.
    _server->webLoginFlow().setHandOverServer(object.value(QStringLiteral("handOverServer")).toString());
    return done();
}

HttpResponse ControlApi::ocsStatus(const QByteArray &body)
{
    QJsonObject object;
    // Only the presence of "path" is checked; a "code" that is absent or not a whole number is
    // passed on as 0.
    if (!parseObject(body, &object) || !object.contains(QStringLiteral("path")))
        return fail(400, QStringLiteral("expected {\"path\", \"code\"}"));
    _server->setOcsStatusCode(object.value(QStringLiteral("path")).toString(), object.value(QStringLiteral("code")).toInt());
    return done();
}

} // namespace Test
} // namespace SKV
