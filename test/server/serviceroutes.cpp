// SPDX-License-Identifier: GPL-2.0-or-later
// Account services of the test server: app-password revocation, user locks of files, the
// user-status API, hovercards, direct editing, avatars, navigation apps and plain files for anyone.
#include "testserver.h"
#include "webdavhandler.h"

#include "protocolconstants.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>

namespace SKV {
namespace Test {

namespace {
// Registers request handlers that answer from state the server holds in memory, so a change made
// by one request shows in the next. Short handlers are lambdas inside addServiceRoutes(); locks
// and user statuses go on to serveLock() and serveUserStatus(). A lock change is recorded twice,
// in the lock table and in the file tree's property overrides, and both have to agree for listings
// to match the LOCK replies. A user's status is created with defaults on first use and edited in
// place afterwards.
const QString davRoot = QStringLiteral("/remote.php/dav/files/");
constexpr qint64 defaultLockTimeoutSec = 1800;
constexpr int httpLocked = 423;
constexpr int httpPreconditionFailed = 412;
constexpr int httpNotModified = 304;

// Every user's avatar: one opaque pixel.
const QByteArray avatarPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

// An empty owner means "not locked" here and in publishLock(), so a default FileLock yields just a
// lock value of 0 and none of the owner elements.
QByteArray lockBody(const TestServer::FileLock &lock)
{
    const bool locked = !lock.owner.isEmpty();
    QByteArray body = "<?xml version=\"1.0\"?>\n<d:prop xmlns:d=\"DAV:\" xmlns:cv=\"" + QByteArray(Protocol::cvNamespace) + "\">"
        + "<cv:lock>" + (locked ? "1" : "0") + "</cv:lock>";
    if (locked) {
        // The names are put straight into XML text, so they are escaped here. publishLock() stores
        // the same names unescaped, as property values and not as markup.
        body += "<cv:lock-owner-type>" + QByteArray::number(lock.ownerType) + "</cv:lock-owner-type>"
            + "<cv:lock-owner>" + lock.owner.toHtmlEscaped().toUtf8() + "</cv:lock-owner>"
            + "<cv:lock-owner-displayname>" + lock.ownerDisplayName.toHtmlEscaped().toUtf8() + "</cv:lock-owner-displayname>"
            + "<cv:lock-owner-editor>" + lock.editor.toHtmlEscaped().toUtf8() + "</cv:lock-owner-editor>"
            + "<cv:lock-time>" + QByteArray::number(lock.time) + "</cv:lock-time>"
            + "<cv:lock-timeout>" + QByteArray::number(lock.timeout) + "</cv:lock-timeout>";
    }
    return body + "</d:prop>\n";
}

// Listings show a lock taken or released over LOCK and UNLOCK as the file's lock properties.
void publishLock(FileTree *tree, const QString &path, const TestServer::FileLock &lock)
{
    // Override keys are the namespace, one space and the local name, so the separator belongs to
    // the prefix.
    const QByteArray ns = QByteArray(Protocol::cvNamespace) + ' ';
    QHash<QByteArray, QByteArray> &overrides = tree->propertyOverrides[path];
    const bool locked = !lock.owner.isEmpty();
    overrides.insert(ns + "lock", locked ? "1" : "0");
    const QList<QPair<QByteArray, QByteArray>> details = {
        {"lock-owner-type", QByteArray::number(lock.ownerType)}, {"lock-owner", lock.owner.toUtf8()},
        {"lock-owner-displayname", lock.ownerDisplayName.toUtf8()}, {"lock-owner-editor", lock.editor.toUtf8()},
        {"lock-time", QByteArray::number(lock.time)}, {"lock-timeout", QByteArray::number(lock.timeout)}};
    // On release the details are removed, not blanked, so no former owner lingers in the
    // overrides. Only "lock" remains, with the value "0".
    for (const auto &detail : details) {
        if (locked)
            overrides.insert(ns + detail.first, detail.second);
        else
            overrides.remove(ns + detail.first);
    }
}

QJsonObject defaultUserStatus(const QString &user)
{
    return QJsonObject{{QStringLiteral("userId"), user}, {QStringLiteral("message"), QJsonValue::Null},
        {QStringLiteral("messageId"), QJsonValue::Null}, {QStringLiteral("messageIsPredefined"), false},
        {QStringLiteral("icon"), QJsonValue::Null}, {QStringLiteral("clearAt"), QJsonValue::Null},
        {QStringLiteral("status"), QStringLiteral("online")}, {QStringLiteral("statusIsUserDefined"), false}};
}
} // namespace

// Returns the stored object itself, so edits through the reference persist. The entry is inserted
// first because operator[] alone would create an empty object without the user id and the default
// fields.
QJsonObject &TestServer::userStatus(const QString &user)
{
    if (!_userStatuses.contains(user))
        _userStatuses.insert(user, defaultUserStatus(user));
    return _userStatuses[user];
}

void TestServer::addStaticFile(const QString &path, const QByteArray &body, const QByteArray &contentType)
{
    // The handler runs long after this call has returned, so body and type are captured by value.
    addRoute("GET", path, false, [body, contentType](const HttpRequest &, const QString &) {
        return HttpResponse::make(200, body, contentType);
    });
}

// The tag is derived from the content: an unchanged list keeps its tag and a changed one gets
// another, with no version to maintain. The quotes are part of the result, so it can be compared
// directly with the If-None-Match header.
QByteArray TestServer::navigationAppsEtag() const
{
    const QByteArray content = QJsonDocument(_navigationApps).toJson(QJsonDocument::Compact);
    return '"' + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex().left(16) + '"';
}

void TestServer::addServiceRoutes()
{
    // Revokes the app password the request logged in with, or the OAuth2 access token it
    // carried; a login password cannot be revoked. Here an access token counts only as the
    // Bearer token it was issued as, as on a server that takes no access token as a password.
    addRoute("DELETE", QLatin1String(Protocol::appPasswordPath), true, [this](const HttpRequest &request, const QString &user) {
        QStringList &appPasswords = _users.at(user).appPasswords;
        const QByteArray authorization = request.header("Authorization");
        const bool bearer = authorization.startsWith("Bearer ");
        // 7 is the length of "Bearer ". Without that scheme the credential is whatever
        // requestPassword() finds in the request.
        const QString password = bearer ? QString::fromUtf8(authorization.mid(7).trimmed()) : requestPassword(request);
        // The token has to be one issued to this very user; another user's token does not count.
        // An empty credential is ruled out before the lookup.
        const bool accessToken = !password.isEmpty() && _accessTokens.value(password) == user;
        if (accessToken && !bearer)
            return unauthorized();
        if (accessToken)
            _accessTokens.remove(password);
        // removeOne() does the revoking as a side effect of the test, so it has to stay first in
        // the condition. The 403 is sent only when the credential was neither an app password nor
        // an access token.
        if (!appPasswords.removeOne(password) && !accessToken)
            return WebDavHandler::error(403, QStringLiteral("Not an app password"), "Sabre\\DAV\\Exception\\Forbidden");
        return ocsReply(request, QJsonArray());
    });

    // Both methods share one handler, which tells them apart by request.method.
    for (const char *method : {"LOCK", "UNLOCK"})
        addRoute(method, davRoot, true, [this](const HttpRequest &request, const QString &user) { return serveLock(request, user); });

    addRoute("*", QLatin1String(Protocol::userStatusBasePath), true,
        [this](const HttpRequest &request, const QString &user) { return serveUserStatus(request, user); });

    addRoute("GET", QLatin1String(Protocol::hovercardPath), true, [this](const HttpRequest &request, const QString &) {
        // This path is registered without an added "/", so its length alone is the offset of the
        // user id. The id is not checked: an unknown one still gets an ordinary reply.
        const QString userId = request.path.mid(int(qstrlen(Protocol::hovercardPath)));
        return ocsReply(request, QJsonObject{{QStringLiteral("userId"), userId}, {QStringLiteral("actions"), _hovercardActions.value(userId)}});
    });

    addRoute("GET", QLatin1Char('/') + QLatin1String(Protocol::directEditingPath), true,
        [this](const HttpRequest &request, const QString &) { return ocsReply(request, _directEditing); });

    // "<user>/<size>.png"; any size gets the same picture.
    addRoute("GET", QLatin1Char('/') + QLatin1String(Protocol::avatarPath), true, [](const HttpRequest &request, const QString &) {
        // The 1 accounts for the "/" put before avatarPath at registration. A rest of "ann/64.png"
        // is served, while "ann/64/x.png" has two slashes and gets the 404.
        const QString rest = request.path.mid(int(qstrlen(Protocol::avatarPath)) + 1);
        if (rest.count(QLatin1Char('/')) != 1 || !rest.endsWith(QLatin1String(".png")))
            return WebDavHandler::error(404, QStringLiteral("No avatar at %1").arg(request.path), "Sabre\\DAV\\Exception\\NotFound");
        return HttpResponse::make(200, avatarPng, "image/png");
    });

    addRoute("GET", QLatin1Char('/') + QLatin1String(Protocol::navigationAppsPath), true, [this](const HttpRequest &request, const QString &) {
        // Computed anew for each request, so a changed app list takes effect without any cache to
        // reset.
        const QByteArray etag = navigationAppsEtag();
        // The header is compared as a whole string, so only exactly this one tag gives a 304. The
        // tag is then set on both kinds of reply.
        HttpResponse response = request.header("If-None-Match") == etag ? HttpResponse::make(httpNotModified)
                                                                         : ocsReply(request, _navigationApps);
        response.setHeader("ETag", etag);
        return response;
    });
}

// The checks run from the outside in: the user's own tree, the user-lock header, an existing file,
// and only then the lock state. Whatever is not LOCK is treated as UNLOCK, which holds as long as
// only these two methods are routed here.
HttpResponse TestServer::serveLock(const HttpRequest &request, const QString &user)
{
    // The closing "/" is needed: without it the prefix for "ann" would also accept the files of
    // "anna".
    const QString prefix = davRoot + user + QLatin1Char('/');
    if (!request.path.startsWith(prefix))
        return WebDavHandler::error(403, QStringLiteral("Not your files"), "Sabre\\DAV\\Exception\\Forbidden");
    if (request.header(Protocol::userLockHeader) != "1")
        return WebDavHandler::error(400, QStringLiteral("Only user locks are served"), "Sabre\\DAV\\Exception\\BadRequest");
    const QString path = request.path.mid(prefix.size());
    const FileTree::Node *node = tree(user)->find(path);
    if (!node || node->isDir)
        return WebDavHandler::error(404, QStringLiteral("File not found: %1").arg(path), "Sabre\\DAV\\Exception\\NotFound");

    const FileLock current = fileLock(user, path);
    const bool locked = !current.owner.isEmpty();
    // The owner type counts as well as the name: a lock of a type other than 0 is foreign even if
    // its owner is called like the user.
    const bool ownLock = locked && current.ownerType == 0 && current.owner == user;
    const auto reply = [](int status, const FileLock &lock) {
        return HttpResponse::make(status, lockBody(lock), Protocol::davXmlContentType);
    };

    if (request.method == "LOCK") {
        if (locked && !ownLock)
            return reply(httpLocked, current);
        // Also reached when the user already holds the lock. Locking again is no conflict; it
        // replaces the lock and starts its time afresh.
        FileLock lock;
        lock.owner = user;
        lock.ownerDisplayName = _users.at(user).displayName.isEmpty() ? user : _users.at(user).displayName;
        lock.time = QDateTime::currentSecsSinceEpoch();
        lock.timeout = defaultLockTimeoutSec;
        setFileLock(user, path, lock);
        publishLock(tree(user), path, lock);
        return reply(200, lock);
    }
    // Releasing a lock that is not there is a failed precondition, 412, and a foreign lock gives
    // 423 with its holder in the body. Neither changes anything.
    if (!locked)
        return reply(httpPreconditionFailed, FileLock());
    if (!ownLock)
        return reply(httpLocked, current);
    // Locks are keyed by user and path, as in "ann/docs/a.txt" for the file "docs/a.txt" of "ann".
    _fileLocks.remove(user + QLatin1Char('/') + path);
    publishLock(tree(user), path, FileLock());
    return reply(200, FileLock());
}

HttpResponse TestServer::serveUserStatus(const HttpRequest &request, const QString &user)
{
    const QString rest = request.path.mid(int(qstrlen(Protocol::userStatusBasePath)));
    // A body that is no JSON object becomes an empty one, and its fields read as undefined.
    // Inserting an undefined value into a QJsonObject removes the key, so a field left out of a
    // PUT disappears from the status instead of turning null.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QJsonObject &status = userStatus(user);
    const QByteArray &method = request.method;

    if (method == "GET" && rest == QLatin1String("/predefined_statuses"))
        return ocsReply(request, _predefinedStatuses);
    if (method == "GET" && rest == QLatin1String("/user_status"))
        return ocsReply(request, status);
    if (method == "PUT" && rest == QLatin1String("/user_status/status")) {
        status.insert(QStringLiteral("status"), body.value(QStringLiteral("statusType")));
        status.insert(QStringLiteral("statusIsUserDefined"), true);
        return ocsReply(request, status);
    }
    if (method == "PUT" && rest == QLatin1String("/user_status/message/predefined")) {
        const QString id = body.value(QStringLiteral("messageId")).toString();
        for (const QJsonValue &predefined : qAsConst(_predefinedStatuses)) {
            const QJsonObject entry = predefined.toObject();
            if (entry.value(QStringLiteral("id")).toString() != id)
                continue;
            // Text and icon come from the predefined entry, and only the time to clear them comes
            // from the request. Nothing is stored before the id is found, so an unknown id leaves
            // the status as it was.
            status.insert(QStringLiteral("messageId"), id);
            status.insert(QStringLiteral("messageIsPredefined"), true);
            status.insert(QStringLiteral("message"), entry.value(QStringLiteral("message")));
            status.insert(QStringLiteral("icon"), entry.value(QStringLiteral("icon")));
            status.insert(QStringLiteral("clearAt"), body.value(QStringLiteral("clearAt")));
            return ocsReply(request, status);
        }
        return jsonReply(400, QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("meta"),
                                  QJsonObject{{QStringLiteral("statuscode"), 400}, {QStringLiteral("message"), QStringLiteral("Unknown message id")}}}}}}));
    }
    if (method == "PUT" && rest == QLatin1String("/user_status/message/custom")) {
        // A custom message replaces a predefined one, so the id and flag of the latter must go
        // too. The request calls the icon "statusIcon", the stored status "icon".
        status.insert(QStringLiteral("messageId"), QJsonValue::Null);
        status.insert(QStringLiteral("messageIsPredefined"), false);
        status.insert(QStringLiteral("message"), body.value(QStringLiteral("message")));
        status.insert(QStringLiteral("icon"), body.value(QStringLiteral("statusIcon")));
        status.insert(QStringLiteral("clearAt"), body.value(QStringLiteral("clearAt")));
        return ocsReply(request, status);
    }
    if (method == "DELETE" && rest == QLatin1String("/user_status/message")) {
        // Only the message is cleared; "status" and "statusIsUserDefined" survive.
        for (const char *key : {"message", "messageId", "icon", "clearAt"})
            status.insert(QLatin1String(key), QJsonValue::Null);
        status.insert(QStringLiteral("messageIsPredefined"), false);
        return ocsReply(request, QJsonArray());
    }
    return WebDavHandler::error(404, QStringLiteral("Nothing is served at %1").arg(request.path), "Sabre\\DAV\\Exception\\NotFound");
}

} // namespace Test
} // namespace SKV
