// SPDX-License-Identifier: GPL-2.0-or-later
#include "sharingapi.h"
#include "testserver.h"

#include "protocolconstants.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QUrl>

namespace SKV {
namespace Test {

namespace {
// Answers sharing and recipient-search requests from shares kept in memory per user. serve()
// receives the requests under the common API root and picks the handler by path and method, while
// control() lets a test fill the same data directly. New shares from either side pass through
// addShare() and withDefaults(), which supply the id and the fields left out. The real password is
// stored beside a share's JSON, and the JSON gets a marker in its place. Shares are found by
// comparing ids as strings.
const QString sharesPath = QLatin1Char('/') + QLatin1String(Protocol::ocsSharesPath);
const QString shareesPath = QLatin1Char('/') + QLatin1String(Protocol::ocsShareesPath);
// Stands in for a link password in "share_with" and for a recipient password in "password".
const QString passwordMarker = QStringLiteral("********");
// searchSharees() ignores candidates of other groups and returns a list for each of these, even if
// it is empty.
const QStringList shareeGroups = {QStringLiteral("users"), QStringLiteral("groups"), QStringLiteral("emails"),
    QStringLiteral("remotes"), QStringLiteral("coteries"), QStringLiteral("rooms"), QStringLiteral("lookup")};
const QString lookupGroup = QStringLiteral("lookup");

constexpr int typeUser = 0;
constexpr int typeGroup = 1;
constexpr int typeLink = 3;
constexpr int typeEmail = 4;
constexpr int typeRemote = 6;
constexpr int typeCoterie = 7;
constexpr int typeRoom = 10;
constexpr int permissionRead = 1;
constexpr int permissionsAllOfFolder = 31;
constexpr int permissionsAllOfFile = 19;
constexpr int permissionsPublicUpload = 15;
constexpr int tokenLength = 15;

HttpResponse ocsError(const TestServer *server, const HttpRequest &request, int code, const QString &message)
{
    return server->ocsReply(request, code, message, QJsonArray());
}

QString expirationText(const QDate &date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
}

// Reads files_sharing, public, password, enforced. A missing level reads as an empty object and
// the last one as false, so capabilities without this entry enforce nothing.
bool passwordsEnforced(QJsonObject &capabilities)
{
    return capabilities.value(QStringLiteral("files_sharing")).toObject().value(QStringLiteral("public")).toObject()
        .value(QStringLiteral("password")).toObject().value(QStringLiteral("enforced")).toBool();
}

// Ignores case. With the label "Anna Berg" and the id "anna", a search for "ANNA" is exact and one
// for "ber" is a partial match. An empty search matches every candidate, since each string
// contains it.
bool matches(const QJsonObject &candidate, const QString &search, bool *exact)
{
    const QString label = candidate.value(QStringLiteral("label")).toString();
    const QString shareWith = candidate.value(QStringLiteral("shareWith")).toString();
    *exact = label.compare(search, Qt::CaseInsensitive) == 0 || shareWith.compare(search, Qt::CaseInsensitive) == 0;
    return *exact || label.contains(search, Qt::CaseInsensitive) || shareWith.contains(search, Qt::CaseInsensitive);
}

// Copies only what a search result carries, so "group" and other helper fields of a candidate stay
// out of the reply.
QJsonObject shareeEntry(const QJsonObject &candidate)
{
    QJsonObject value{{QStringLiteral("shareType"), candidate.value(QStringLiteral("shareType")).toInt()},
        {QStringLiteral("shareWith"), candidate.value(QStringLiteral("shareWith")).toString()}};
    if (candidate.contains(QStringLiteral("shareWithAdditionalInfo")))
        value.insert(QStringLiteral("shareWithAdditionalInfo"), candidate.value(QStringLiteral("shareWithAdditionalInfo")));
    return QJsonObject{{QStringLiteral("label"), candidate.value(QStringLiteral("label")).toString()}, {QStringLiteral("value"), value}};
}

// The control side answers in plain JSON, without the OCS wrapping that ocsError() gives to API
// errors.
HttpResponse controlFailure(const QString &message)
{
    return TestServer::jsonReply(400, QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}));
}
} // namespace

SharingApi::SharingApi(TestServer *server)
    : _server(server)
{
    // Cutting the last segment leaves the parent path, so a single route covers both the shares
    // and the sharees beside them. The handler captures this, so the object has to live as long as
    // the server may call the route.
    const QString apiRoot = sharesPath.left(sharesPath.lastIndexOf(QLatin1Char('/')));
    _server->addRoute("*", apiRoot, true, [this](const HttpRequest &request, const QString &user) { return serve(request, user); });
}

// The id counter is deliberately absent from the list: it runs on, so an id generated before a
// clear is not generated again after it. _shareeSource is kept as well.
void SharingApi::clear()
{
    _shares.clear();
    _sharedWithMe.clear();
    _candidates = QJsonArray();
    _minimumPasswordLength = 0;
}

// Covers the shares with their passwords, the shares received and the id counter. The sharee
// candidates and the minimum password length are not part of the state.
QJsonObject SharingApi::saveState() const
{
    QJsonObject shares;
    for (auto it = _shares.cbegin(); it != _shares.cend(); ++it) {
        QJsonArray list;
        // The JSON holds only the marker, so the real password has to be saved separately or
        // sharePassword() could not return it after a restore.
        for (const StoredShare &stored : it.value())
            list.append(QJsonObject{{QStringLiteral("share"), stored.json}, {QStringLiteral("password"), stored.password}});
        shares.insert(it.key(), list);
    }
    QJsonObject sharedWithMe;
    for (auto it = _sharedWithMe.cbegin(); it != _sharedWithMe.cend(); ++it)
        sharedWithMe.insert(it.key(), it.value());
    return QJsonObject{{QStringLiteral("shares"), shares}, {QStringLiteral("sharedWithMe"), sharedWithMe},
                       {QStringLiteral("nextId"), _nextId}};
}

void SharingApi::restoreState(const QJsonObject &state)
{
    _shares.clear();
    _sharedWithMe.clear();
    const QJsonObject shares = state.value(QStringLiteral("shares")).toObject();
    for (auto it = shares.begin(); it != shares.end(); ++it) {
        for (const QJsonValue &value : it.value().toArray()) {
            const QJsonObject stored = value.toObject();
            _shares[it.key()].append({stored.value(QStringLiteral("share")).toObject(), stored.value(QStringLiteral("password")).toString()});
        }
    }
    const QJsonObject sharedWithMe = state.value(QStringLiteral("sharedWithMe")).toObject();
    for (auto it = sharedWithMe.begin(); it != sharedWithMe.end(); ++it)
        _sharedWithMe.insert(it.key(), it.value().toArray());
    // The counter never moves backwards: at 12 with a saved 5 it stays 12, with a saved 20 it
    // becomes 20. A state without the entry counts as 1.
    _nextId = qMax(_nextId, state.value(QStringLiteral("nextId")).toInt(1));
}

// Keeps the order and repeated names, which decodeForm() does not. Splitting comes before
// decoding, so an encoded "&" or "=" remains part of its value.
QList<QPair<QString, QString>> SharingApi::decodeFormPairs(const QByteArray &encoded)
{
    QList<QPair<QString, QString>> pairs;
    for (QByteArray item : encoded.split('&')) {
        // Stray separators, as in "a=1&&b=2", give no pair.
        if (item.isEmpty())
            continue;
        // Has to happen before percent-decoding, or an encoded plus would turn into a space too.
        // "a%2Bb+c" becomes "a+b c".
        item.replace('+', ' ');
        // Only the first "=" separates: "x=a=b" has the value "a=b". A name without any "=" gets
        // an empty value.
        const int equals = item.indexOf('=');
        const QByteArray name = equals < 0 ? item : item.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : item.mid(equals + 1);
        pairs.append({QUrl::fromPercentEncoding(name), QUrl::fromPercentEncoding(value)});
    }
    return pairs;
}

QHash<QString, QString> SharingApi::decodeForm(const QByteArray &encoded)
{
    QHash<QString, QString> fields;
    // A later value replaces an earlier one, so "a=1&a=2" leaves "2".
    for (const auto &pair : decodeFormPairs(encoded))
        fields.insert(pair.first, pair.second);
    return fields;
}

// Stores the share without the checks of createShare() and returns its id, which is the one given
// in the JSON or else the next from the counter.
QString SharingApi::addShare(const QString &user, const QJsonObject &share, const QString &password)
{
    StoredShare stored{withDefaults(user, share, password), password};
    _shares[user].append(stored);
    return stored.json.value(QStringLiteral("id")).toString();
}

QVector<QJsonObject> SharingApi::shares(const QString &user) const
{
    QVector<QJsonObject> result;
    for (const StoredShare &stored : _shares.value(user))
        result.append(stored.json);
    return result;
}

// An unknown user or id gives an empty object. The lookup works on value(), so asking does not
// create an entry for the user.
QJsonObject SharingApi::share(const QString &user, const QString &id) const
{
    for (const StoredShare &stored : _shares.value(user)) {
        if (stored.json.value(QStringLiteral("id")).toString() == id)
            return stored.json;
    }
    return QJsonObject();
}

// An empty result stands for a share without password as well as for an unknown one.
QString SharingApi::sharePassword(const QString &user, const QString &id) const
{
    for (const StoredShare &stored : _shares.value(user)) {
        if (stored.json.value(QStringLiteral("id")).toString() == id)
            return stored.password;
    }
    return QString();
}

// The pointer leads into the user's list, so the caller can edit the share in place. It is good
// only until shares are added to or removed from that list.
SharingApi::StoredShare *SharingApi::findShare(const QString &user, const QString &id)
{
    for (StoredShare &stored : _shares[user]) {
        if (stored.json.value(QStringLiteral("id")).toString() == id)
            return &stored;
    }
    return nullptr;
}

// Fills in only what is missing, so a caller can preset nearly every field. Exceptions are the
// password fields at the end, which are always rewritten. The order matters where one default is
// read from another.
QJsonObject SharingApi::withDefaults(const QString &user, QJsonObject share, const QString &password)
{
    const auto fill = [&share](const QString &key, const QJsonValue &value) {
        if (!share.contains(key))
            share.insert(key, value);
    };
    // Going through QVariant turns a numeric id such as 7 into "7". The lookups compare strings
    // and would not find a number.
    const QString id = share.contains(QStringLiteral("id")) ? share.value(QStringLiteral("id")).toVariant().toString()
                                                           : QString::number(_nextId++);
    share.insert(QStringLiteral("id"), id);
    const int type = share.value(QStringLiteral("share_type")).toInt(typeUser);
    const QString path = share.value(QStringLiteral("path")).toString();
    const FileTree *tree = _server->tree(user);
    // A path that is not in the tree is accepted: the share is then described as a file with
    // source 0 and target "/".
    const FileTree::Node *node = tree ? tree->find(path) : nullptr;
    const bool isFolder = node && node->isDir;

    fill(QStringLiteral("share_type"), type);
    fill(QStringLiteral("uid_owner"), user);
    // Reads uid_owner after it has been filled, so a preset owner also becomes the default display
    // name.
    fill(QStringLiteral("displayname_owner"), share.value(QStringLiteral("uid_owner")).toString());
    fill(QStringLiteral("uid_file_owner"), user);
    fill(QStringLiteral("displayname_file_owner"), user);
    fill(QStringLiteral("permissions"), isFolder ? permissionsAllOfFolder : permissionsAllOfFile);
    fill(QStringLiteral("stime"), QDateTime::currentSecsSinceEpoch());
    fill(QStringLiteral("parent"), QJsonValue::Null);
    fill(QStringLiteral("expiration"), QJsonValue::Null);
    fill(QStringLiteral("note"), QString());
    fill(QStringLiteral("label"), QString());
    fill(QStringLiteral("item_type"), isFolder ? QStringLiteral("folder") : QStringLiteral("file"));
    fill(QStringLiteral("mimetype"), isFolder ? QStringLiteral("httpd/unix-directory") : QStringLiteral("application/octet-stream"));
    fill(QStringLiteral("item_source"), node ? node->numericId : 0);
    fill(QStringLiteral("file_source"), node ? node->numericId : 0);
    fill(QStringLiteral("file_target"), QString(QLatin1Char('/') + (node ? node->name : QString())));
    fill(QStringLiteral("hide_download"), 0);
    fill(QStringLiteral("mail_send"), 0);
    if (type == typeLink) {
        // The token follows from the id and is padded on the left: id 7 gives "000000000000Vt7",
        // 15 characters. A longer text is not cut, so different ids keep different tokens.
        const QString token = QStringLiteral("Vt%1").arg(id).rightJustified(tokenLength, QLatin1Char('0'));
        fill(QStringLiteral("token"), token);
        // Taken from the share and not from the variable above, so that a preset token also
        // appears in the link. The token must therefore be filled first.
        fill(QStringLiteral("url"), QString(_server->url().toString() + QStringLiteral("/index.php/s/") + share.value(QStringLiteral("token")).toString()));
        fill(QStringLiteral("name"), QString());
        // A link's "share_with" tells only whether it has a password.
        share.insert(QStringLiteral("share_with"), password.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(passwordMarker));
    } else {
        fill(QStringLiteral("token"), QJsonValue::Null);
        fill(QStringLiteral("share_with_displayname"), recipientLabel(user, type, share.value(QStringLiteral("share_with")).toString()));
        // Inserted unconditionally, so a clear-text password in the given JSON does not remain
        // there.
        share.insert(QStringLiteral("password"), password.isEmpty() ? QString() : passwordMarker);
    }
    return share;
}

// Uses the same candidates as searchSharees(): those of _shareeSource if one is set, else
// _candidates.
QString SharingApi::recipientLabel(const QString &user, int shareType, const QString &shareWith) const
{
    // The name the sharee search offered for that recipient; else the id, as a plain server would.
    const QJsonArray candidates = _shareeSource ? _shareeSource(user) : _candidates;
    for (const QJsonValue &value : candidates) {
        const QJsonObject candidate = value.toObject();
        // The type has to match as well, because a user and a group can have the same id.
        if (candidate.value(QStringLiteral("shareWith")).toString() == shareWith
            && candidate.value(QStringLiteral("shareType")).toInt() == shareType) {
            const QString label = candidate.value(QStringLiteral("label")).toString();
            if (!label.isEmpty())
                return label;
        }
    }
    return shareWith;
}

// Returns an empty string if the password is acceptable. An empty password passes whatever the
// minimum, since it means "no password"; whether a link may go without one is decided in
// createShare().
QString SharingApi::passwordProblem(const QString &password) const
{
    if (password.isEmpty() || password.size() >= _minimumPasswordLength)
        return QString();
    return QStringLiteral("Password needs to be at least %1 characters long").arg(_minimumPasswordLength);
}

HttpResponse SharingApi::serve(const HttpRequest &request, const QString &user)
{
    const int queryStart = request.target.indexOf('?');
    const QByteArray rawPath = queryStart < 0 ? request.target : request.target.left(queryStart);
    const QHash<QString, QString> query = decodeForm(queryStart < 0 ? QByteArray() : request.target.mid(queryStart + 1));

    // The two collection paths are compared exactly and come first; what remains can only be a
    // single share named by its id.
    if (request.path == shareesPath && request.method == "GET")
        return searchSharees(request, user, query);
    if (request.path == sharesPath && request.method == "GET")
        return listShares(request, user, query);
    if (request.path == sharesPath && request.method == "POST")
        return createShare(request, user);

    // The id is taken from the raw target, so that an encoded "/" stays part of it.
    const QByteArray sharePrefix = QUrl::toPercentEncoding(sharesPath, "/") + '/';
    // An unknown path and a method that is not served for a single share end in the same 404.
    if (!rawPath.startsWith(sharePrefix) || (request.method != "GET" && request.method != "PUT" && request.method != "DELETE"))
        return ocsError(_server, request, 404, QStringLiteral("Nothing is served at %1").arg(request.path));
    // Decoded only after the prefix is cut off: "ab%2Fc" becomes the id "ab/c".
    const QString id = QUrl::fromPercentEncoding(rawPath.mid(sharePrefix.size()));
    StoredShare *share = findShare(user, id);
    // Only the user's own list is searched, so the id of somebody else's share is reported as not
    // existing.
    if (!share)
        return ocsError(_server, request, 404, QStringLiteral("Wrong share ID, share doesn't exist"));
    if (request.method == "PUT")
        return updateShare(request, user, *share);
    // One share is served as a list of one, as the listing serves it.
    if (request.method == "GET")
        return _server->ocsReply(request, QJsonArray{share->json});

    QVector<StoredShare> &userShares = _shares[user];
    // The index is the distance of the found element from the start of the list, 2 for the third
    // share. That works only because nothing has changed the list since findShare().
    userShares.removeAt(int(share - userShares.data()));
    return _server->ocsReply(request, QJsonArray());
}

HttpResponse SharingApi::listShares(const HttpRequest &request, const QString &user, const QHash<QString, QString> &query)
{
    // Received shares are a separate list, returned whole: the path and reshares filters below do
    // not apply to it.
    if (query.value(QStringLiteral("shared_with_me")) == QLatin1String("true"))
        return _server->ocsReply(request, _sharedWithMe.value(user));

    QString path;
    if (query.contains(QStringLiteral("path"))) {
        const FileTree::Node *node = _server->tree(user)->find(query.value(QStringLiteral("path")));
        if (!node)
            return ocsError(_server, request, 404, QStringLiteral("Wrong path, file/folder doesn't exist"));
        // Uses the form createShare() stores, a "/" and the node's path, whatever spelling the
        // query had. A share added directly is found by this filter only if its path is written
        // the same way.
        path = QLatin1Char('/') + node->path();
    }
    const bool reshares = query.value(QStringLiteral("reshares")) == QLatin1String("true");
    QJsonArray result;
    for (const StoredShare &stored : _shares.value(user)) {
        // A null path means that no filter was asked for.
        if (!path.isNull() && stored.json.value(QStringLiteral("path")).toString() != path)
            continue;
        // Shares in this list can carry another owner, if they were added with a uid_owner of
        // their own. They are shown only on reshares=true.
        if (!reshares && stored.json.value(QStringLiteral("uid_owner")).toString() != user)
            continue;
        result.append(stored.json);
    }
    return _server->ocsReply(request, result);
}

HttpResponse SharingApi::createShare(const HttpRequest &request, const QString &user)
{
    const QHash<QString, QString> form = decodeForm(request.body);
    const QString path = form.value(QStringLiteral("path"));
    if (path.isEmpty())
        return ocsError(_server, request, 404, QStringLiteral("Please specify a file or folder path"));
    const FileTree::Node *node = _server->tree(user)->find(path);
    if (!node)
        return ocsError(_server, request, 404, QStringLiteral("Wrong path, file/folder doesn't exist"));
    // The root is a node like others, so find() succeeds for it and it has to be refused
    // separately.
    if (node == _server->tree(user)->root())
        return ocsError(_server, request, 403, QStringLiteral("You cannot share your root folder"));

    bool typeOk = false;
    const int type = form.value(QStringLiteral("shareType")).toInt(&typeOk);
    const QString shareWith = form.value(QStringLiteral("shareWith"));
    const QString password = form.value(QStringLiteral("password"));
    QJsonObject share{{QStringLiteral("share_type"), type}, {QStringLiteral("path"), QString(QLatin1Char('/') + node->path())}};

    if (!typeOk || !QVector<int>{typeUser, typeGroup, typeLink, typeEmail, typeRemote, typeCoterie, typeRoom}.contains(type))
        return ocsError(_server, request, 400, QStringLiteral("Unknown share type"));
    // The only place where an enforced password matters; passwordProblem() lets an empty one
    // through.
    if (type == typeLink && password.isEmpty() && passwordsEnforced(_server->capabilities()))
        return ocsError(_server, request, 403, QStringLiteral("Passwords are enforced for link and mail shares"));
    if (type != typeLink && shareWith.isEmpty())
        return ocsError(_server, request, 400, QStringLiteral("Please specify a valid recipient"));
    // Only recipients of the user type are checked against the server's accounts. Groups,
    // addresses and the others are taken as given.
    if (type == typeUser && (!_server->hasUser(shareWith) || shareWith == user))
        return ocsError(_server, request, 404, QStringLiteral("Please specify a valid user"));
    const QString problem = passwordProblem(password);
    if (!problem.isEmpty())
        return ocsError(_server, request, 400, problem);

    if (type == typeLink) {
        // A link starts read-only. For other types the field is left out, so withDefaults() grants
        // all permissions that fit a file or a folder.
        share.insert(QStringLiteral("permissions"), permissionRead);
        share.insert(QStringLiteral("name"), form.value(QStringLiteral("name")));
    } else {
        share.insert(QStringLiteral("share_with"), shareWith);
    }
    if (form.contains(QStringLiteral("permissions")))
        share.insert(QStringLiteral("permissions"), form.value(QStringLiteral("permissions")).toInt());
    const QString id = addShare(user, share, password);
    // Reads the share back from the store, so the reply includes the id and the defaults filled
    // in.
    return _server->ocsReply(request, this->share(user, id));
}

HttpResponse SharingApi::updateShare(const HttpRequest &request, const QString &user, StoredShare &share)
{
    Q_UNUSED(user)
    const QHash<QString, QString> form = decodeForm(request.body);
    // A reference to the stored JSON, so the inserts below change the share itself and need no
    // writing back.
    QJsonObject &json = share.json;
    const bool isLink = json.value(QStringLiteral("share_type")).toInt() == typeLink;
    bool changed = false;

    // contains() tells a field that was not sent from one sent empty: without expireDate the date
    // stays, with an empty one it is removed.
    if (form.contains(QStringLiteral("expireDate"))) {
        const QString text = form.value(QStringLiteral("expireDate"));
        const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if (!text.isEmpty() && !date.isValid())
            return ocsError(_server, request, 400, QStringLiteral("Invalid date, date format must be YYYY-MM-DD"));
        // "2030-01-31" is stored as "2030-01-31 00:00:00", the form in which the share is then
        // listed.
        json.insert(QStringLiteral("expiration"), text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(expirationText(date)));
        changed = true;
    }
    if (form.contains(QStringLiteral("password"))) {
        const QString password = form.value(QStringLiteral("password"));
        const QString problem = passwordProblem(password);
        if (!problem.isEmpty())
            return ocsError(_server, request, 400, problem);
        // The real password is kept for sharePassword(). The JSON shows the marker, for a link in
        // "share_with" and for other types in "password"; an empty password resets both.
        share.password = password;
        if (isLink)
            json.insert(QStringLiteral("share_with"), password.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(passwordMarker));
        else
            json.insert(QStringLiteral("password"), password.isEmpty() ? QString() : passwordMarker);
        changed = true;
    }
    for (const char *key : {"note", "name", "label"}) {
        if (!form.contains(QLatin1String(key)))
            continue;
        json.insert(QLatin1String(key), form.value(QLatin1String(key)));
        changed = true;
    }
    if (form.contains(QStringLiteral("permissions"))) {
        bool ok = false;
        const int permissions = form.value(QStringLiteral("permissions")).toInt(&ok);
        // Text that is no number is refused, and so are 0 and negative values.
        if (!ok || permissions <= 0)
            return ocsError(_server, request, 400, QStringLiteral("Wrong or no update parameter given"));
        json.insert(QStringLiteral("permissions"), permissions);
        changed = true;
    }
    if (form.contains(QStringLiteral("hideDownload"))) {
        json.insert(QStringLiteral("hide_download"), form.value(QStringLiteral("hideDownload")) == QLatin1String("true") ? 1 : 0);
        changed = true;
    }
    if (form.contains(QStringLiteral("publicUpload"))) {
        // item_type was settled when the share was created, so this test does not look at the file
        // tree.
        if (!isLink || json.value(QStringLiteral("item_type")).toString() != QLatin1String("folder"))
            return ocsError(_server, request, 400, QStringLiteral("Public upload is only possible for publicly shared folders"));
        const bool upload = form.value(QStringLiteral("publicUpload")) == QLatin1String("true");
        // Comes after "permissions" and overrides it if a request sends both: "true" gives 15, any
        // other text gives 1.
        json.insert(QStringLiteral("permissions"), upload ? permissionsPublicUpload : permissionRead);
        changed = true;
    }
    // What counts is that a known field was sent, not that its value differs, so repeating the
    // present value succeeds.
    if (!changed)
        return ocsError(_server, request, 400, QStringLiteral("Wrong or no update parameter given"));
    return _server->ocsReply(request, json);
}

HttpResponse SharingApi::searchSharees(const HttpRequest &request, const QString &user, const QHash<QString, QString> &query) const
{
    const QString search = query.value(QStringLiteral("search"));
    const bool lookup = query.value(QStringLiteral("lookup")) == QLatin1String("true");
    QHash<QString, QJsonArray> found;
    QHash<QString, QJsonArray> exact;
    const QJsonArray candidates = _shareeSource ? _shareeSource(user) : _candidates;
    for (const QJsonValue &value : candidates) {
        const QJsonObject candidate = value.toObject();
        const QString group = candidate.value(QStringLiteral("group")).toString();
        bool isExact = false;
        // Lookup candidates take part only if the query has lookup=true. Their hits go to the
        // ordinary list even when exact, as "exact" has no lookup group.
        if (!shareeGroups.contains(group) || (group == lookupGroup && !lookup) || !matches(candidate, search, &isExact))
            continue;
        (isExact && group != lookupGroup ? exact : found)[group].append(shareeEntry(candidate));
    }
    QJsonObject data;
    QJsonObject exactData;
    for (const QString &group : shareeGroups) {
        data.insert(group, found.value(group));
        if (group != lookupGroup)
            exactData.insert(group, exact.value(group));
    }
    data.insert(QStringLiteral("exact"), exactData);
    return _server->ocsReply(request, data);
}

HttpResponse SharingApi::control(const HttpRequest &request, const QString &area)
{
    QJsonParseError error;
    // An empty body is no valid JSON either, so each control request needs one.
    const QJsonDocument body = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError)
        return controlFailure(QStringLiteral("expected JSON"));
    // For an array this gives an empty object and hence an empty user, which is harmless for
    // "sharees" because that branch uses the array alone.
    const QJsonObject object = body.object();
    const QString user = object.value(QStringLiteral("user")).toString();

    if (area == QLatin1String("shares") && request.method == "POST" && _server->hasUser(user)) {
        // Bypasses the checks of createShare(), so a test can set up shares the API would refuse,
        // for instance with an id or owner of its choice. Only the user has to exist.
        const QString id = addShare(user, object.value(QStringLiteral("share")).toObject(), object.value(QStringLiteral("password")).toString());
        return TestServer::jsonReply(200, QJsonDocument(QJsonObject{{QStringLiteral("id"), id}}));
    }
    if (area == QLatin1String("sharees") && request.method == "PUT" && body.isArray()) {
        setShareeCandidates(body.array());
        return TestServer::jsonReply(200, QJsonDocument(QJsonObject()));
    }
    if (area == QLatin1String("sharedwithme") && request.method == "PUT" && _server->hasUser(user)) {
        setSharedWithMe(user, object.value(QStringLiteral("shares")).toArray());
        return TestServer::jsonReply(200, QJsonDocument(QJsonObject()));
    }
    // Reached for an unknown area, a wrong method, a body of the wrong kind and an unknown user
    // alike, so the message lists what is accepted.
    return controlFailure(QStringLiteral("expected POST shares {\"user\", \"share\", \"password\"}, PUT sharees [candidates] "
                                         "or PUT sharedwithme {\"user\", \"shares\"}"));
}

} // namespace Test
} // namespace SKV
