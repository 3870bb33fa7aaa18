// SPDX-License-Identifier: GPL-2.0-or-later
#include "demosite.h"

#include "activityapi.h"
#include "demoimages.h"
#include "pushserver.h"
#include "sharingapi.h"
#include "testserver.h"
#include "unifiedsearchapi.h"
#include "webdavhandler.h"

#include "protocolconstants.h"

#include <QDateTime>
#include <QMimeDatabase>
#include <QSet>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

namespace SKV {
namespace Test {

namespace {
// Turns a bare test server into a small populated site: it registers search, sharees,
// capabilities, avatars, icons and app pages, and writes the activity and notification lists that
// real use would produce. For a request that may change files, the user's tree is recorded on
// arrival and compared with the tree after a successful answer; the differences become activity
// entries. A successful share request is read from its form instead. The recorded user and tree
// are members holding one request at a time, so each request must be answered before the next is
// received. New entries go into the server's lists first and are then announced by push.
const QString davPrefix = QStringLiteral("/remote.php/dav/");
const QString filesPrefix = QStringLiteral("/remote.php/dav/files/");
const QString uploadsPrefix = QStringLiteral("/remote.php/dav/uploads/");
const QString sharesPath = QLatin1Char('/') + QLatin1String(Protocol::ocsSharesPath);
const QString fileTypeIconPath = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");
const QString activityIconPath = QStringLiteral("/apps/files/img/");
const QString legacyAvatarPath = QStringLiteral("/index.php/avatar/");
const QString filesProviderId = QStringLiteral("files");
// Values of the shareType form field that recordShare reads; the first two are also sent out in
// the sharee candidates. Any other number is recorded with a general wording.
constexpr int shareTypeUser = 0;
constexpr int shareTypeGroup = 1;
constexpr int shareTypeLink = 3;

// The server's apps in the tray's apps menu: each href is a page the site answers.
struct App
{
    const char *id;
    const char *name;
    const char *path;
    const char *icon;
    const char *text;
};
// Used twice: the constructor makes a page route of each entry and listApps puts it in the
// navigation list. The text is HTML and goes into the page as it is, so special characters must
// already be written as entities.
const App apps[] = {
    {"files", "Files", "/apps/files/", "/index.php/apps/theming/img/core/filetypes/folder.svg",
     "This demo server keeps each user's files for WebDAV clients such as Vantora, at "
     "<code>/remote.php/dav/files/&lt;user&gt;/</code>. It has no web interface for them."},
    {"activity", "Activity", "/apps/activity/", "/apps/files/img/activity.svg",
     "This demo server records who created, changed, moved, deleted or shared which file; Vantora shows "
     "it in the tray window's activity list. It has no web page for it."},
};

// Lists the reading methods rather than the writing ones, so an unfamiliar method counts as a
// change. That costs two snapshots and a comparison, while a writing method listed here by mistake
// would leave its changes unrecorded.
bool changesData(const QByteArray &method)
{
    static const QList<QByteArray> reading = {"GET", "HEAD", "PROPFIND", "OPTIONS", "REPORT", "SEARCH"};
    return !reading.contains(method);
}

// The login name of a request with a password; the route has checked it by the time the
// answer is a success.
QString basicUser(const HttpRequest &request)
{
    // Another scheme, or no header, gives an empty name, which the callers look up as they would
    // any other.
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Basic "))
        return QString();
    const QByteArray decoded = QByteArray::fromBase64(authorization.mid(6).trimmed());
    // The cut is at the first colon, so a password may contain colons itself: "alice:a:b" gives
    // "alice".
    return QString::fromUtf8(decoded.left(decoded.indexOf(':')));
}

// Paths here have no leading slash. "docs/old/a.txt" gives "docs/old", and "a.txt" gives the empty
// string, which stands for the user's root.
QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// Without a slash lastIndexOf gives -1, so the part starts at 0 and the whole path is the name.
QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Whether a folder above the path is among the paths: then that folder's entry tells it all.
bool underAnyOf(const QString &path, const QSet<QString> &paths)
{
    // Climbs one folder at a time and stops at the root. The path itself is not tested: for
    // "a/b/c" the lookups are "a/b" and "a". It can therefore be given a path that is in the set.
    for (QString folder = parentOf(path); !folder.isEmpty(); folder = parentOf(folder)) {
        if (paths.contains(folder))
            return true;
    }
    return false;
}

// Visits a folder before its contents and goes through the whole tree below the given node, but
// does not visit that node itself. Called with the root, it leaves the root out of snapshots and
// search results. The visitor must not add or remove children while the walk runs.
template<typename Visit>
void forEachNode(const FileTree::Node &node, const Visit &visit)
{
    for (const auto &child : node.children) {
        visit(*child.second);
        forEachNode(*child.second, visit);
    }
}

// UTC in ISO form with a trailing Z, so the text does not depend on the machine's time zone.
QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}
} // namespace

// The server is kept as a plain pointer, and the searcher, the sharee source and some routes
// capture this object. Both must therefore stay alive for as long as requests are served.
DemoSite::DemoSite(TestServer *server, const QVector<Group> &groups, QObject *parent)
    : QObject(parent)
    , _server(server)
    , _groups(groups)
{
    // The first signal must arrive before the request is carried out and the second after it,
    // because the two snapshots are compared to find out what changed.
    connect(server, &TestServer::requestReceived, this, &DemoSite::onRequestReceived);
    connect(server, &TestServer::requestAnswered, this, &DemoSite::onRequestAnswered);

    server->unifiedSearch().setProviders(QJsonArray{QJsonObject{{QStringLiteral("id"), filesProviderId},
                                                                {QStringLiteral("name"), QStringLiteral("Files")},
                                                                {QStringLiteral("order"), 5}}});
    // The same id names the provider in the list above and ties the search function to it.
    server->unifiedSearch().setSearcher(filesProviderId, [this](const QString &user, const QString &term, int cursor) {
        return searchFiles(user, term, cursor);
    });
    server->sharing().setShareeSource([this](const QString &user) { return shareeCandidates(user); });

    // The apps a server of this size has; the program shows their windows only when announced.
    server->capabilities().insert(QStringLiteral("activity"),
                                  QJsonObject{{QStringLiteral("apis"), QJsonArray{QStringLiteral("filters"), QStringLiteral("filters-api"),
                                                                                 QStringLiteral("previews"), QStringLiteral("rich-strings")}}});
    server->capabilities().insert(QStringLiteral("notifications"),
                                  QJsonObject{{QStringLiteral("ocs-endpoints"), QJsonArray{QStringLiteral("list"), QStringLiteral("get"),
                                                                                          QStringLiteral("delete"), QStringLiteral("icons"),
                                                                                          QStringLiteral("rich-strings")}}});
    // A sharing capability set before this object is created is left as it is, so a test can
    // choose its own. The other capabilities inserted here replace an earlier value of the same
    // name.
    if (!server->capabilities().contains(QStringLiteral("files_sharing"))) {
        server->capabilities().insert(QStringLiteral("files_sharing"),
                                      QJsonObject{{QStringLiteral("api_enabled"), true}, {QStringLiteral("resharing"), true},
                                                  {QStringLiteral("group_sharing"), true}, {QStringLiteral("default_permissions"), 31},
                                                  {QStringLiteral("public"), QJsonObject{{QStringLiteral("enabled"), true},
                                                                                         {QStringLiteral("upload"), true}}}});
    }
    server->capabilities().insert(QStringLiteral("user_status"), QJsonObject{{QStringLiteral("enabled"), true},
                                                                             {QStringLiteral("restore"), true},
                                                                             {QStringLiteral("supports_emoji"), true}});
    // The icon is given as UTF-8 bytes of an emoji and must be decoded as such; id and message are
    // plain ASCII. The last argument is a JSON value so that it can be an object or null.
    const auto predefined = [](const char *id, const char *icon, const char *message, const QJsonValue &clearAt) {
        return QJsonObject{{QStringLiteral("id"), QLatin1String(id)}, {QStringLiteral("icon"), QString::fromUtf8(icon)},
                           {QStringLiteral("message"), QLatin1String(message)}, {QStringLiteral("clearAt"), clearAt}};
    };
    // A time span counted from when the status is set, in seconds: 1800 is half an hour. The
    // object below names a point in time instead.
    const auto period = [](int seconds) { return QJsonObject{{QStringLiteral("type"), QStringLiteral("period")}, {QStringLiteral("time"), seconds}}; };
    const QJsonObject endOfDay{{QStringLiteral("type"), QStringLiteral("end-of")}, {QStringLiteral("time"), QStringLiteral("day")}};
    // Assigns through the returned reference and so replaces whatever list the server had. The
    // last status has an explicit null, meaning that it has no end time.
    server->predefinedStatuses() = QJsonArray{
        predefined("meeting", "\xF0\x9F\x93\x85", "In a meeting", period(3600)),
        predefined("commuting", "\xF0\x9F\x9A\x8C", "Commuting", period(1800)),
        predefined("remote-work", "\xF0\x9F\x8F\xA1", "Working remotely", endOfDay),
        predefined("sick-leave", "\xF0\x9F\xA4\x92", "Out sick", endOfDay),
        predefined("vacationing", "\xF0\x9F\x8C\xB4", "Vacationing", QJsonValue::Null)};

    // Pictures: avatars of the users, and the icons of file types and activities.
    const QString avatarPath = QLatin1Char('/') + QLatin1String(Protocol::avatarPath);
    // The older path is public, as on a real server: pages (and the tray's chat rows) show
    // avatars without logging in.
    for (const QString &prefix : {avatarPath, legacyAvatarPath}) {
        // The comparison is true for the newer path alone, which makes that one ask for a login.
        // The prefix is captured by value because the handler outlives the loop and needs it to
        // cut the path.
        server->addRoute("GET", prefix, prefix == avatarPath, [this, prefix](const HttpRequest &request, const QString &) {
            return serveAvatar(request, prefix);
        });
    }
    // Pages a browser opens without logging in: what the site shows of each app.
    for (const App &app : apps) {
        // The entry is copied into the handler; its pointers refer to string literals, which last
        // for the whole run.
        server->addRoute("GET", QLatin1String(app.path), false, [app](const HttpRequest &request, const QString &) {
            // The route is registered by prefix, so deeper paths can arrive here as well. Only the
            // exact page address gets the page.
            if (request.path != QLatin1String(app.path))
                return WebDavHandler::error(404, QStringLiteral("Nothing is served at %1").arg(request.path), "Sabre\\DAV\\Exception\\NotFound");
            const QByteArray page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + QByteArray(app.name)
                + " - Vantora demo server</title></head>\n<body><h1>" + QByteArray(app.name) + "</h1>\n<p>"
                + QByteArray(app.text) + "</p></body></html>\n";
            return HttpResponse::make(200, page, "text/html; charset=utf-8");
        });
    }
    // The icon folders share one set of pictures: a name known to DemoImages is served under each
    // of these prefixes, whatever app the prefix belongs to.
    for (const QString &prefix : {fileTypeIconPath, activityIconPath, QStringLiteral("/apps/files_sharing/img/"),
                                  QStringLiteral("/apps/notifications/img/")}) {
        server->addRoute("GET", prefix, false, [prefix](const HttpRequest &request, const QString &) {
            const QString name = request.path.mid(prefix.size());
            // A name without the ending becomes an empty array and so a 404, as does an unknown
            // one. Chopping four characters leaves the bare icon name: "share.svg" asks for
            // "share".
            const QByteArray svg = name.endsWith(QLatin1String(".svg")) ? DemoImages::iconSvg(name.chopped(4)) : QByteArray();
            if (svg.isEmpty())
                return WebDavHandler::error(404, QStringLiteral("No icon at %1").arg(request.path), "Sabre\\DAV\\Exception\\NotFound");
            return HttpResponse::make(200, svg, "image/svg+xml");
        });
    }
}

// Keeps the pointer without taking ownership, so the push server must outlive its use here or be
// reset with null. With null the lists are still filled, but nobody is told about it.
void DemoSite::setPush(PushServer *push)
{
    _push = push;
}

// Read from the server at each call. The paths appended to it start with a slash, so the address
// must not end with one.
QString DemoSite::base() const
{
    return _server->url().toString();
}

// Falls back to the user id when the account has no display name. An empty name that is set counts
// as a name and is returned as it is.
QString DemoSite::displayName(const QString &user) const
{
    return _server->userAccount(user).value(QStringLiteral("displayName")).toString(user);
}

// Answers 404 unless the rest of the path is exactly a known user and a number. "alice/64.png" and
// "alice/64" give the same picture on either path. Sizes out of range are not refused but clamped
// by avatarPng.
HttpResponse DemoSite::serveAvatar(const HttpRequest &request, const QString &prefix) const
{
    // "<user>/<size>.png", or "<user>/<size>" on the older path.
    const QStringList parts = request.path.mid(prefix.size()).split(QLatin1Char('/'));
    // value() gives an empty string when there is no second part; the number conversion then fails
    // and leads to the 404 below.
    QString sizeText = parts.value(1);
    if (sizeText.endsWith(QLatin1String(".png")))
        sizeText.chop(4);
    bool sized = false;
    const int size = sizeText.toInt(&sized);
    if (parts.size() != 2 || !sized || !_server->hasUser(parts.at(0)))
        return WebDavHandler::error(404, QStringLiteral("No avatar at %1").arg(request.path), "Sabre\\DAV\\Exception\\NotFound");
    return HttpResponse::make(200, DemoImages::avatarPng(parts.at(0), displayName(parts.at(0)), size), "image/png");
}

// Keyed by the node's numeric id and not by its path, so an item that was moved or renamed is
// found again under the same key. The entries are copies and stay valid when the tree changes. A
// user without a tree gives an empty snapshot.
DemoSite::Snapshot DemoSite::snapshot(const QString &user) const
{
    Snapshot result;
    const FileTree *tree = _server->tree(user);
    if (!tree)
        return result;
    forEachNode(*tree->root(), [&result](const FileTree::Node &node) {
        result.insert(node.numericId, Entry{node.path(), node.etag, node.isDir});
    });
    return result;
}

// Names the user whose tree a request may change, or returns an empty string when no snapshot is
// needed. Under the files path it is the user in the address and not the login:
// "/remote.php/dav/files/alice/a.txt" gives "alice".
QString DemoSite::changedFilesUser(const HttpRequest &request)
{
    if (!changesData(request.method) || !request.path.startsWith(davPrefix))
        return QString();
    if (request.path.startsWith(filesPrefix))
        return request.path.mid(filesPrefix.size()).section(QLatin1Char('/'), 0, 0);
    // Chunks change nothing the user sees; the move that assembles them does.
    if (request.path.startsWith(uploadsPrefix))
        return request.method == "MOVE" ? request.path.mid(uploadsPrefix.size()).section(QLatin1Char('/'), 0, 0) : QString();
    // Other DAV addresses are not taken apart here, so the login name decides whose tree is
    // compared.
    return basicUser(request);
}

void DemoSite::onRequestReceived(const HttpRequest &request)
{
    // Cleared first, because the early return below would otherwise leave an earlier request's
    // user in place, and its snapshot would be compared on the wrong answer.
    _pendingUser.clear();
    const QString user = changedFilesUser(request);
    if (!_server->hasUser(user))
        return;
    _pendingUser = user;
    // Walks the user's whole tree for each changing request, which suits the small trees of a
    // demo.
    _pendingSnapshot = snapshot(user);
}

void DemoSite::onRequestAnswered(const HttpRequest &request, int status)
{
    // Taking the values out empties the members even when the request failed, so nothing carries
    // over to the next one.
    const QString user = std::exchange(_pendingUser, QString());
    const Snapshot before = std::exchange(_pendingSnapshot, Snapshot());
    // A multi-status answer (207) counts as success too. The comparison looks at the tree itself,
    // so whatever did not change adds no entry.
    const bool success = status >= 200 && status < 300;
    if (!success)
        return;
    // The path must match exactly, so a request that addresses an existing share by a longer path
    // adds nothing. The login name is looked up because recordShare uses that user's tree without
    // checking it for null.
    if (!user.isEmpty())
        recordFileChanges(user, before);
    else if (request.method == "POST" && request.path == sharesPath && _server->hasUser(basicUser(request)))
        recordShare(request, basicUser(request));
}

// Compares by id: an id that is new was created, one that is gone was deleted, and one with
// another path was moved. A change to a folder gives one entry for its topmost item and none for
// the contents.
void DemoSite::recordFileChanges(const QString &user, const Snapshot &before)
{
    const Snapshot after = snapshot(user);
    // The sets must be complete before the first entry is written, because underAnyOf may need a
    // folder that the loop reaches later than its contents.
    QSet<QString> created, deleted, movedFrom;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            created.insert(it->path);
        else if (before.value(it.key()).path != it->path)
            movedFrom.insert(before.value(it.key()).path);
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            deleted.insert(it->path);
    }

    const QString you = QStringLiteral("You");
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const QJsonObject file = fileParameter(it.key(), it->path);
        // Must be handled before the old entry is looked up, as a created item has none. The
        // continue applies to items inside a new folder as well, which get no entry of their own.
        if (created.contains(it->path)) {
            if (!underAnyOf(it->path, created))
                addActivity(user, user, QStringLiteral("file_created"), you + QStringLiteral(" created {file}"),
                            {{QStringLiteral("file"), file}}, it.key(), it->path, it->isDir, true);
            continue;
        }
        // From here on the id is known to be in both snapshots, so this is a real entry and not a
        // default one.
        const Entry old = before.value(it.key());
        if (old.path != it->path) {
            if (underAnyOf(old.path, movedFrom))
                continue;
            // Same parent means renamed: "docs/a.txt" to "docs/b.txt". Another parent means moved,
            // even when the name changed as well.
            const bool renamed = parentOf(old.path) == parentOf(it->path);
            addActivity(user, user, QStringLiteral("file_changed"),
                        renamed ? QStringLiteral("You renamed {oldfile} to {newfile}") : QStringLiteral("You moved {oldfile} to {newfile}"),
                        {{QStringLiteral("oldfile"), fileParameter(it.key(), old.path)}, {QStringLiteral("newfile"), file}},
                        it.key(), it->path, it->isDir, true);
        } else if (!it->isDir && old.etag != it->etag) {
            // Reached for files alone: a folder whose etag differs adds nothing. A file that was
            // both moved and changed is recorded by the move above and does not get here.
            addActivity(user, user, QStringLiteral("file_changed"), you + QStringLiteral(" changed {file}"),
                        {{QStringLiteral("file"), file}}, it.key(), it->path, false, true);
        }
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after.contains(it.key()) || underAnyOf(it->path, deleted))
            continue;
        // The path comes from the earlier snapshot, the last place where it is known. The final
        // argument leaves out the preview, since there is no item left to open.
        addActivity(user, user, QStringLiteral("file_deleted"), you + QStringLiteral(" deleted {file}"),
                    {{QStringLiteral("file"), fileParameter(it.key(), it->path)}}, it.key(), it->path, it->isDir, false);
    }
}

// Works from the request's form and the owner's tree, not from the answer. It writes one entry for
// the owner, then an entry and a notification for each other recipient the server knows. The
// caller makes sure that the owner exists and that the request succeeded.
void DemoSite::recordShare(const HttpRequest &request, const QString &owner)
{
    const QHash<QString, QString> form = SharingApi::decodeForm(request.body);
    const FileTree::Node *node = _server->tree(owner)->find(form.value(QStringLiteral("path")));
    // A path that is not found adds nothing, and neither does the root, which is the node without
    // a parent.
    if (!node || !node->parent)
        return;
    const QString path = node->path();
    const QJsonObject file = fileParameter(node->numericId, path);
    const QString shareWith = form.value(QStringLiteral("shareWith"));
    // A missing or unreadable number becomes 0, the value for a user share. The check on the
    // recipient in the next condition sends such a form on to the general wording at the end
    // unless it names a known user.
    const int type = form.value(QStringLiteral("shareType")).toInt();
    const QString shared = QStringLiteral("shared");

    QStringList recipients;
    if (type == shareTypeUser && _server->hasUser(shareWith)) {
        recipients = QStringList{shareWith};
        addActivity(owner, owner, shared, QStringLiteral("You shared {file} with {user}"),
                    {{QStringLiteral("file"), file}, {QStringLiteral("user"), userParameter(shareWith)}}, node->numericId, path, node->isDir, true);
    } else if (type == shareTypeGroup) {
        // A group that is not in the list still gives the owner an entry, with the id standing in
        // for the name, but has no recipients to inform.
        const auto group = std::find_if(_groups.cbegin(), _groups.cend(), [&shareWith](const Group &g) { return g.id == shareWith; });
        const QJsonObject groupParameter{{QStringLiteral("type"), QStringLiteral("user-group")}, {QStringLiteral("id"), shareWith},
                                         {QStringLiteral("name"), group == _groups.cend() ? shareWith : group->displayName}};
        if (group != _groups.cend())
            recipients = group->members;
        addActivity(owner, owner, shared, QStringLiteral("You shared {file} with group {group}"),
                    {{QStringLiteral("file"), file}, {QStringLiteral("group"), groupParameter}}, node->numericId, path, node->isDir, true);
    } else if (type == shareTypeLink) {
        addActivity(owner, owner, shared, QStringLiteral("You shared {file} via link"), {{QStringLiteral("file"), file}},
                    node->numericId, path, node->isDir, true);
    } else {
        addActivity(owner, owner, shared, QStringLiteral("You shared {file}"), {{QStringLiteral("file"), file}},
                    node->numericId, path, node->isDir, true);
    }
    for (const QString &recipient : qAsConst(recipients)) {
        // The owner can be a member of the group shared with and needs no message about their own
        // share. Members without an account on the server are passed over too.
        if (recipient == owner || !_server->hasUser(recipient))
            continue;
        // The list belongs to the recipient while the acting user is the owner, so this subject
        // names the owner where the entries above say "You".
        addActivity(recipient, owner, shared, QStringLiteral("{actor} shared {file} with you"),
                    {{QStringLiteral("actor"), userParameter(owner)}, {QStringLiteral("file"), file}}, node->numericId, path, node->isDir, true);
        addNotification(recipient, QStringLiteral("files_sharing"),
                        QStringLiteral("%1 shared \u201c%2\u201d with you").arg(displayName(owner), node->name), QString());
    }
}

// Describes a file for a rich subject. The id is sent as text here, while the object_id of the
// activity itself is a number. addActivity takes the name field for the plain subject.
QJsonObject DemoSite::fileParameter(qint64 id, const QString &path) const
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("file")}, {QStringLiteral("id"), QString::number(id)},
                       {QStringLiteral("name"), nameOf(path)}, {QStringLiteral("path"), path},
                       {QStringLiteral("link"), QString(base() + QStringLiteral("/index.php/f/") + QString::number(id))}};
}

// Same shape as the file parameter: the name field must be there, because the plain subject is
// filled from it.
QJsonObject DemoSite::userParameter(const QString &user) const
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("user")}, {QStringLiteral("id"), user},
                       {QStringLiteral("name"), displayName(user)}};
}

// Adds one entry to the list of user, the person who sees it; actor is the person who did it, and
// the two differ when something is shared with someone. The path comes without a leading slash.
void DemoSite::addActivity(const QString &user, const QString &actor, const QString &type, const QString &subjectRich,
                           const QJsonObject &parameters, qint64 objectId, const QString &path, bool isDir, bool withPreview)
{
    QString subject = subjectRich;
    // Makes the plain subject from the rich one: "You created {file}" with a parameter file named
    // "a.txt" becomes "You created a.txt". The keys must equal the words in braces, or the braces
    // stay in the text.
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        subject.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value().toObject().value(QStringLiteral("name")).toString());
    // The icon for file_changed and for any type not listed below. The names must be ones that
    // iconSvg knows, since the address built further down leads to the icon route.
    QString icon = QStringLiteral("change");
    if (type == QLatin1String("file_created"))
        icon = QStringLiteral("add-color");
    else if (type == QLatin1String("file_deleted"))
        icon = QStringLiteral("delete-color");
    else if (type == QLatin1String("shared"))
        icon = QStringLiteral("share");
    const QString objectName = QLatin1Char('/') + path;
    QUrlQuery folder;
    // Links to the folder that holds the item: "docs/a.txt" gives "/docs", and an item at the top
    // gives "/".
    folder.addQueryItem(QStringLiteral("dir"), QLatin1Char('/') + parentOf(path));

    // The subject goes out twice, as finished text and as a template with its parameters. The id
    // is taken from a counter that saveState keeps, so numbering goes on after a restart.
    QJsonObject activity{{QStringLiteral("activity_id"), _nextActivityId++},
                         {QStringLiteral("app"), type == QLatin1String("shared") ? QStringLiteral("files_sharing") : QStringLiteral("files")},
                         {QStringLiteral("type"), type}, {QStringLiteral("affecteduser"), user}, {QStringLiteral("user"), actor},
                         {QStringLiteral("timestamp"), QDateTime::currentSecsSinceEpoch()}, {QStringLiteral("subject"), subject},
                         {QStringLiteral("subject_rich"), QJsonArray{subjectRich, parameters}}, {QStringLiteral("message"), QString()},
                         {QStringLiteral("message_rich"), QJsonArray{QString(), QJsonArray()}},
                         {QStringLiteral("object_type"), QStringLiteral("files")}, {QStringLiteral("object_id"), objectId},
                         {QStringLiteral("object_name"), objectName},
                         {QStringLiteral("objects"), QJsonObject{{QString::number(objectId), objectName}}},
                         {QStringLiteral("link"), QString(base() + QStringLiteral("/index.php/apps/files/?") + folder.toString(QUrl::FullyEncoded))},
                         {QStringLiteral("icon"), QString(base() + activityIconPath + icon + QStringLiteral(".svg"))},
                         {QStringLiteral("datetime"), nowText()}};
    if (withPreview) {
        // The type is judged by the file name alone, because the path is one in the demo tree and
        // not a file on disk that could be read. Folders get the type name that DAV servers use
        // for them.
        const QString mimeType = isDir ? QStringLiteral("httpd/unix-directory") : QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
        // The picture is the icon of the file type and not a thumbnail of the content, which the
        // last field tells the client.
        activity.insert(QStringLiteral("previews"),
                        QJsonArray{QJsonObject{{QStringLiteral("link"), QString(base() + QStringLiteral("/index.php/f/") + QString::number(objectId))},
                                               {QStringLiteral("source"), QString(base() + fileTypeIconPath + DemoImages::fileTypeIconName(mimeType, isDir) + QStringLiteral(".svg"))},
                                               {QStringLiteral("mimeType"), mimeType}, {QStringLiteral("fileId"), objectId},
                                               {QStringLiteral("view"), QStringLiteral("files")}, {QStringLiteral("filename"), nameOf(path)},
                                               {QStringLiteral("isMimeTypeIcon"), true}}});
    }
    // The newest entry goes to the front, so the loop below drops the oldest ones from the end
    // once there are more than keptActivities.
    QJsonArray activities = _server->activities().activities(user);
    activities.prepend(activity);
    while (activities.size() > keptActivities)
        activities.removeLast();
    _server->activities().setActivities(user, activities);
    // Sent after the list is stored, so that a client that fetches as soon as it is told finds the
    // new entry.
    if (_push)
        _push->notify(user, QLatin1String(Protocol::Push::notifyActivity));
}

// Adds to the front of the user's list, which is not shortened here as the activities are. The
// texts are final, so the rich fields are left empty.
void DemoSite::addNotification(const QString &user, const QString &app, const QString &subject, const QString &message)
{
    // The same number serves as the notification's id and, written as text, as the id of the
    // object it is about, which keeps object ids distinct as well.
    const qint64 id = _nextNotificationId++;
    QJsonArray notifications = _server->activities().notifications(user);
    notifications.prepend(QJsonObject{{QStringLiteral("notification_id"), id}, {QStringLiteral("app"), app},
                                      {QStringLiteral("user"), user}, {QStringLiteral("datetime"), nowText()},
                                      {QStringLiteral("object_type"), app}, {QStringLiteral("object_id"), QString::number(id)},
                                      {QStringLiteral("subject"), subject}, {QStringLiteral("message"), message},
                                      {QStringLiteral("link"), QString()}, {QStringLiteral("subjectRich"), QString()},
                                      {QStringLiteral("subjectRichParameters"), QJsonObject()}, {QStringLiteral("messageRich"), QString()},
                                      {QStringLiteral("messageRichParameters"), QJsonObject()},
                                      {QStringLiteral("icon"), QString(base() + QStringLiteral("/apps/notifications/img/notifications.svg"))},
                                      {QStringLiteral("shouldNotify"), true}, {QStringLiteral("actions"), QJsonArray()}});
    // Stored before the push message for the same reason as in addActivity.
    _server->activities().setNotifications(user, notifications);
    if (_push)
        _push->notify(user, QLatin1String(Protocol::Push::notifyNotification));
}

// Can be called again when users were added: those already in _welcomed are skipped. That list is
// part of the saved state, so a restored state has to be loaded first, or its users are greeted a
// second time.
void DemoSite::welcomeUsers()
{
    for (const QString &user : _server->userNames()) {
        if (_welcomed.contains(user))
            continue;
        _welcomed.append(user);
        addNotification(user, QStringLiteral("updatenotification"), QStringLiteral("Update for the Vantora test server available"),
                        QStringLiteral("Version 30.0.1 is ready. Nothing needs doing in the demo: dismiss this notification."));
        // Added second and therefore shown first, as new notifications go to the front.
        addNotification(user, QStringLiteral("firstrunwizard"), QStringLiteral("Welcome to the Vantora demo, %1").arg(displayName(user)),
                        QStringLiteral("Files in your local folder show up here. Try the search, the activities, and sharing with the other demo users."));
    }
}

// The addresses are absolute and fixed at this call, so it has to come once the server's address
// is final, and again if that changes.
void DemoSite::listApps()
{
    QJsonArray entries;
    for (const App &app : apps) {
        entries.append(QJsonObject{{QStringLiteral("id"), QLatin1String(app.id)},
                                   {QStringLiteral("name"), QLatin1String(app.name)},
                                   {QStringLiteral("href"), QString(base() + QLatin1String(app.path))},
                                   {QStringLiteral("icon"), QString(base() + QLatin1String(app.icon))}});
    }
    _server->setNavigationApps(entries);
}

// Finds files and folders whose name contains the term in any case; the folders above an item do
// not count. The cursor is the number of hits already delivered and not a page number.
QJsonObject DemoSite::searchFiles(const QString &user, const QString &term, int cursor) const
{
    struct Hit
    {
        QString path;
        qint64 id;
        bool isDir;
    };
    QVector<Hit> hits;
    const FileTree *tree = _server->tree(user);
    // An empty term is contained in any name and would list the whole tree, so it finds nothing
    // instead.
    if (tree && !term.isEmpty()) {
        forEachNode(*tree->root(), [&](const FileTree::Node &node) {
            if (node.name.contains(term, Qt::CaseInsensitive))
                hits.append({node.path(), node.numericId, node.isDir});
        });
    }
    // Each page is a new search, so the hits need a fixed order. Otherwise an item could appear on
    // two pages or on none.
    std::sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.path < b.path; });
    // A cursor past the end gives an empty page, and a negative one starts at the beginning. If a
    // page held 5 entries, 12 hits would come as 0 to 4, 5 to 9 and 10 to 11, with the cursors 5,
    // 10 and 12.
    const int first = std::clamp(cursor, 0, int(hits.size()));
    const int last = std::min(int(hits.size()), first + searchPageSize);
    QJsonArray entries;
    for (int i = first; i < last; ++i) {
        const Hit &hit = hits.at(i);
        const QString folder = QLatin1Char('/') + parentOf(hit.path);
        QUrlQuery open;
        open.addQueryItem(QStringLiteral("dir"), folder);
        open.addQueryItem(QStringLiteral("scrollto"), nameOf(hit.path));
        // Folders need no type, because fileTypeIconName decides on the folder flag before it
        // looks at the type.
        const QString mimeType = hit.isDir ? QString() : QMimeDatabase().mimeTypeForFile(hit.path, QMimeDatabase::MatchExtension).name();
        entries.append(QJsonObject{{QStringLiteral("thumbnailUrl"), QString()}, {QStringLiteral("title"), nameOf(hit.path)},
                                   {QStringLiteral("subline"), folder},
                                   {QStringLiteral("resourceUrl"), QString(base() + QStringLiteral("/index.php/apps/files/?") + open.toString(QUrl::FullyEncoded))},
                                   {QStringLiteral("icon"), QString(fileTypeIconPath + DemoImages::fileTypeIconName(mimeType, hit.isDir) + QStringLiteral(".svg"))},
                                   {QStringLiteral("rounded"), false},
                                   {QStringLiteral("attributes"), QJsonObject{{QStringLiteral("fileId"), QString::number(hit.id)},
                                                                              {QStringLiteral("path"), QString(QLatin1Char('/') + hit.path)}}}});
    }
    // More pages are announced while hits remain. The returned cursor is where the next call has
    // to start.
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("Files")}, {QStringLiteral("isPaginated"), last < hits.size()},
                       {QStringLiteral("cursor"), last}, {QStringLiteral("entries"), entries}};
}

// Offers the other users and all groups, whether or not the asking user belongs to them. Nothing
// is filtered by a search text here.
QJsonArray DemoSite::shareeCandidates(const QString &user) const
{
    QJsonArray candidates;
    for (const QString &other : _server->userNames()) {
        if (other == user)
            continue;
        candidates.append(QJsonObject{{QStringLiteral("group"), QStringLiteral("users")}, {QStringLiteral("label"), displayName(other)},
                                      {QStringLiteral("shareType"), shareTypeUser}, {QStringLiteral("shareWith"), other}});
    }
    for (const Group &group : _groups) {
        candidates.append(QJsonObject{{QStringLiteral("group"), QStringLiteral("groups")}, {QStringLiteral("label"), group.displayName},
                                      {QStringLiteral("shareType"), shareTypeGroup}, {QStringLiteral("shareWith"), group.id}});
    }
    return candidates;
}

// Collects what this object adds beyond the files: lists, statuses, counters and who was welcomed.
// The file trees are not part of it. The keys must match those in restoreState.
QJsonObject DemoSite::saveState() const
{
    QJsonObject activities, notifications, statuses;
    for (const QString &user : _server->userNames()) {
        activities.insert(user, _server->activities().activities(user));
        notifications.insert(user, _server->activities().notifications(user));
        statuses.insert(user, _server->userStatus(user));
    }
    return QJsonObject{{QStringLiteral("nextActivityId"), _nextActivityId}, {QStringLiteral("nextNotificationId"), _nextNotificationId},
                       {QStringLiteral("welcomed"), QJsonArray::fromStringList(_welcomed)}, {QStringLiteral("activities"), activities},
                       {QStringLiteral("notifications"), notifications}, {QStringLiteral("statuses"), statuses}};
}

// Counterpart of saveState. Lists and statuses are replaced for the users named in the state,
// while users it does not name keep theirs. No push message is sent.
void DemoSite::restoreState(const QJsonObject &state)
{
    // A missing counter reads as 0 and is raised to 1, so an empty state starts numbering afresh.
    // The way through a variant keeps 64 bits. The counter must be restored along with the lists,
    // or new entries would reuse ids already in them.
    _nextActivityId = std::max<qint64>(1, state.value(QStringLiteral("nextActivityId")).toVariant().toLongLong());
    _nextNotificationId = std::max<qint64>(1, state.value(QStringLiteral("nextNotificationId")).toVariant().toLongLong());
    // Replaces the list instead of adding to it, so a user welcomed earlier but missing from the
    // state will be greeted by the next welcomeUsers call.
    _welcomed.clear();
    for (const QJsonValue &user : state.value(QStringLiteral("welcomed")).toArray())
        _welcomed.append(user.toString());
    const QJsonObject activities = state.value(QStringLiteral("activities")).toObject();
    for (auto it = activities.begin(); it != activities.end(); ++it)
        _server->activities().setActivities(it.key(), it.value().toArray());
    const QJsonObject notifications = state.value(QStringLiteral("notifications")).toObject();
    for (auto it = notifications.begin(); it != notifications.end(); ++it)
        _server->activities().setNotifications(it.key(), it.value().toArray());
    const QJsonObject statuses = state.value(QStringLiteral("statuses")).toObject();
    // userStatus gives a reference, so the assignment changes the status held by the server.
    for (auto it = statuses.begin(); it != statuses.end(); ++it)
        _server->userStatus(it.key()) = it.value().toObject();
}

} // namespace Test
} // namespace SKV
