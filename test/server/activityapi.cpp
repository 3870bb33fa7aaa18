// SPDX-License-Identifier: GPL-2.0-or-later
#include "activityapi.h"

#include "sharingapi.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace SKV {
namespace Test {

namespace {
// Answers activity, notification and chat requests from lists kept in memory per user. The
// constructor registers one handler per method and path with the server; the handlers capture
// this, so the object has to live as long as the server can call them. Tests fill the lists
// through the setters or control(), reading handlers build their replies from them, and deleting a
// notification changes the same list that the next GET serves. Posted chat messages go into one
// list shared by all users.
const QString activityPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity");
const QString filterSuffix = QStringLiteral("/filter");
const QString notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
const QString chatPath = QStringLiteral("/ocs/v2.php/apps/confab/api/v1/chat/");
constexpr int httpNotModified = 304;

// An absent key gives an empty string, which the number conversions of the callers turn into 0.
QString queryValue(const HttpRequest &request, const QString &key)
{
    return request.query.queryItemValue(key, QUrl::FullyDecoded);
}

// The OCS envelope as the server sends it when no JSON was asked for.
HttpResponse xmlOcsReply(int code, const QString &message)
{
    // Only 200 counts as "ok". The message is escaped below because it is placed inside markup.
    const QByteArray status = code == 200 ? "ok" : "failure";
    const QByteArray body = "<?xml version=\"1.0\"?>\n<ocs><meta><status>" + status + "</status><statuscode>"
        + QByteArray::number(code) + "</statuscode><message>" + message.toHtmlEscaped().toUtf8()
        + "</message></meta><data/></ocs>\n";
    return HttpResponse::make(code, body, "application/xml; charset=utf-8");
}

// Going through QVariant accepts the id as a JSON number or as a string of digits; an activity
// without one counts as 0.
qint64 activityId(const QJsonValue &activity)
{
    return activity.toObject().value(QStringLiteral("activity_id")).toVariant().toLongLong();
}
} // namespace

ActivityApi::ActivityApi(TestServer *server)
    : _server(server)
{
    server->addRoute("GET", activityPath, true,
                     [this](const HttpRequest &request, const QString &user) { return serveActivities(request, user); });
    server->addRoute("GET", notificationsPath, true,
                     [this](const HttpRequest &request, const QString &user) { return serveNotifications(request, user); });
    server->addRoute("DELETE", notificationsPath, true,
                     [this](const HttpRequest &request, const QString &user) { return deleteNotification(request, user); });
    server->addRoute("POST", chatPath, true,
                     [this](const HttpRequest &request, const QString &user) { return postChatMessage(request, user); });
}

// The tag is the first 16 hex digits of a SHA-1 over the compact JSON, with the quotes an ETag
// header needs. A user without a list gets the tag of an empty array.
QByteArray ActivityApi::notificationsEtag(const QString &user) const
{
    const QByteArray content = QJsonDocument(_notifications.value(user)).toJson(QJsonDocument::Compact);
    return '"' + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex().left(16) + '"';
}

HttpResponse ActivityApi::serveActivities(const HttpRequest &request, const QString &user) const
{
    // What follows the base path: empty for the plain list, "/filter" for the activities of one
    // object. Anything else is not found.
    const QString rest = request.path.mid(activityPath.size());
    if (!rest.isEmpty() && rest != filterSuffix)
        return HttpResponse::make(404);
    QJsonArray activities = _activities.value(user);

    if (rest == filterSuffix) {
        const QString objectType = queryValue(request, QStringLiteral("object_type"));
        const int objectId = queryValue(request, QStringLiteral("object_id")).toInt();
        QJsonArray matching;
        for (const QJsonValue &value : qAsConst(activities)) {
            const QJsonObject activity = value.toObject();
            // Unlike activityId(), toInt() reads only a JSON number here: an object_id stored as a
            // string counts as 0.
            if (activity.value(QStringLiteral("object_type")).toString() == objectType
                && activity.value(QStringLiteral("object_id")).toInt() == objectId)
                matching.append(activity);
        }
        // Every value but "asc", and no value at all, sorts newest id first.
        const bool ascending = queryValue(request, QStringLiteral("sort")) == QLatin1String("asc");
        QVector<QJsonValue> sorted(matching.begin(), matching.end());
        // A stable sort keeps activities with equal ids in the order the test gave them.
        std::stable_sort(sorted.begin(), sorted.end(), [ascending](const QJsonValue &a, const QJsonValue &b) {
            return ascending ? activityId(a) < activityId(b) : activityId(a) > activityId(b);
        });
        activities = QJsonArray();
        for (const QJsonValue &value : qAsConst(sorted))
            activities.append(value);
    }

    // "since" is the last activity the client has: the page starts after it.
    const qint64 since = queryValue(request, QStringLiteral("since")).toLongLong();
    int first = 0;
    // The page is cut after filtering and sorting, so "after" follows the order of the reply. With
    // ids 9, 8, 7 and since=8, the match is at index 1 and first becomes 2, so the page starts
    // with 7. An unknown id gives an empty page, while 0 or no "since" starts at the top.
    if (since != 0) {
        const auto it = std::find_if(activities.begin(), activities.end(),
                                     [since](const QJsonValue &value) { return activityId(value) == since; });
        first = it == activities.end() ? activities.size() : int(it - activities.begin()) + 1;
    }
    bool hasLimit = false;
    // Without a valid number the page runs to the end of the list. With 5 activities, first 2 and
    // limit 2, last is min(5, 4) = 4, so indexes 2 and 3 are sent.
    const int limit = queryValue(request, QStringLiteral("limit")).toInt(&hasLimit);
    const int last = hasLimit ? std::min<int>(activities.size(), first + limit) : activities.size();
    const bool previews = queryValue(request, QStringLiteral("previews")) == QLatin1String("true");

    QJsonArray page;
    for (int i = first; i < last; ++i) {
        QJsonObject activity = activities.at(i).toObject();
        // Removed from a copy, so the stored activity keeps its previews for a later request that
        // asks for them.
        if (!previews)
            activity.remove(QStringLiteral("previews"));
        page.append(activity);
    }
    return _server->ocsReply(request, page);
}

HttpResponse ActivityApi::serveNotifications(const HttpRequest &request, const QString &user)
{
    if (request.path != notificationsPath)
        return HttpResponse::make(404);
    const QByteArray etag = notificationsEtag(user);
    // The header has to equal the quoted tag exactly to get a 304 without the list. The ETag is
    // set on both kinds of reply.
    HttpResponse response = request.header("If-None-Match") == etag ? HttpResponse::make(httpNotModified)
                                                                     : _server->ocsReply(request, _notifications.value(user));
    response.setHeader("ETag", etag);
    return response;
}

HttpResponse ActivityApi::deleteNotification(const HttpRequest &request, const QString &user)
{
    // The 1 skips the slash: ".../notifications/12" gives "12". The bare path gives an empty id,
    // which equals no number and so ends in the 404 below.
    const QString id = request.path.mid(notificationsPath.size() + 1);
    // A reference, so that the removal changes the stored list and with it the ETag of the next
    // GET.
    QJsonArray &notifications = _notifications[user];
    for (int i = 0; i < notifications.size(); ++i) {
        // Ids are compared as text, so "012" does not match 12.
        if (QString::number(notifications.at(i).toObject().value(QStringLiteral("notification_id")).toVariant().toLongLong()) == id) {
            notifications.removeAt(i);
            return xmlOcsReply(200, QStringLiteral("OK"));
        }
    }
    return xmlOcsReply(404, QStringLiteral("Notification not found"));
}

HttpResponse ActivityApi::postChatMessage(const HttpRequest &request, const QString &user)
{
    // From the raw target, so that an encoded "/" shows as part of the token.
    const QByteArray target = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                                 : request.target.indexOf('?'));
    // "a%2Fb" holds no plain slash and is decoded to the token "a/b" further down, while "a/b" is
    // refused as a longer path.
    const QByteArray encodedToken = target.mid(target.indexOf(chatPath.toUtf8()) + chatPath.size());
    if (encodedToken.isEmpty() || encodedToken.contains('/'))
        return _server->ocsReply(request, 404, QStringLiteral("Conversation not found"), QJsonArray());
    // Parameters come in the query or, as Qt sends a POST without a body, as a form body.
    const int query = request.target.indexOf('?');
    // Query values go in first, and a form body then replaces those with the same name.
    QHash<QString, QString> form = SharingApi::decodeForm(query < 0 ? QByteArray() : request.target.mid(query + 1));
    // A prefix test, since a charset parameter may follow the type.
    if (request.header("Content-Type").startsWith("application/x-www-form-urlencoded"))
        form.insert(SharingApi::decodeForm(request.body));
    ChatMessage chat{user, QUrl::fromPercentEncoding(encodedToken), form.value(QStringLiteral("message")),
                     form.value(QStringLiteral("replyTo"))};
    _chatMessages.append(chat);
    // The size after the append serves as the id: the first message gets 1, and the count runs on
    // across users and conversations.
    const QJsonObject data{{QStringLiteral("id"), _chatMessages.size()},
                           {QStringLiteral("token"), chat.token},
                           {QStringLiteral("actorId"), user},
                           {QStringLiteral("message"), chat.message}};
    return _server->ocsReply(request, data);
}

// Any area other than "activities" sets the notifications, so the caller has to check the name
// first. A body that is not a JSON array gets a 400 and leaves the stored list as it was.
HttpResponse ActivityApi::control(const HttpRequest &request, const QString &area, const QString &user)
{
    if (request.method != "PUT")
        return HttpResponse::make(405);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return HttpResponse::make(400, "a JSON array is expected");
    if (area == QLatin1String("activities"))
        setActivities(user, document.array());
    else
        setNotifications(user, document.array());
    return HttpResponse::make(204);
}

} // namespace Test
} // namespace SKV
