// SPDX-License-Identifier: GPL-2.0-or-later
#include "sharemanager.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "ocssharejob.h"
#include "utility.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>

#include <functional>

namespace SKV {

namespace {
// Sends share requests to the server and turns the JSON replies into Share objects. An operation
// makes a job, connects its handlers and returns; the outcome arrives later as a signal.
// ShareManager lists, fetches and creates shares, while the setters on a share change its local
// fields when the job has finished, after which the share takes over the full state found in the
// same reply. The parsers at the top pick the class from "share_type". Creating or deleting a
// share also schedules the affected folders for a new remote discovery.
constexpr int ocsPasswordRequired = 403;
constexpr int ocsNotFound = 404;
const QString expirationTime = QStringLiteral(" 00:00:00");
const QString dateFormat = QStringLiteral("yyyy-MM-dd");

using ResultHandler = std::function<void(const QJsonDocument &reply, const QVariant &value)>;

// A missing level yields an empty object or an undefined value, so a reply without the envelope
// ends as undefined data, which callers see as an empty object or array.
QJsonValue ocsData(const QJsonDocument &reply)
{
    return reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
}

// Any JSON value as text; a number as the toolkit writes it (42, not 42.0).
QString anyText(const QJsonObject &data, const QString &key)
{
    return data.value(key).toVariant().toString();
}

// In contrast to anyText(), a number or null gives an empty string here.
QString text(const QJsonObject &data, const QString &key)
{
    return data.value(key).toString();
}

// "yyyy-MM-dd 00:00:00"; any other value means no expiry.
QDate expirationDate(const QJsonValue &value)
{
    const QString text = value.toString();
    // The date has 10 characters and the time 9, its leading space included, so only strings of 19
    // can pass. A null or missing value becomes an empty string and fails here, which gives an
    // invalid QDate.
    if (!text.endsWith(expirationTime) || text.size() != dateFormat.size() + expirationTime.size())
        return QDate();
    return QDate::fromString(text.left(dateFormat.size()), dateFormat);
}

// The expiry the server reports in a change reply; the sent date when it reports none.
QDate replyExpireDate(const QJsonDocument &reply, const QVariant &sent)
{
    const QJsonValue expiration = ocsData(reply).toObject().value(QStringLiteral("expiration"));
    // A string that does not parse still counts as the server's answer and means no expiry. The
    // sent date is used when the field is missing, null or not a string.
    return expiration.isString() ? expirationDate(expiration) : sent.toDate();
}

ShareePtr shareeOf(const QJsonObject &data)
{
    return ShareePtr::create(text(data, QStringLiteral("share_with")), text(data, QStringLiteral("share_with_displayname")),
                             Sharee::Type(data.value(QStringLiteral("share_type")).toInt()));
}

// Whether the path lies in the folder synced with remotePath.
bool folderHolds(const QString &remotePath, const QString &path)
{
    if (!path.startsWith(remotePath))
        return false;
    // "/Docs" holds "/Docs" and "/Docs/a" but not "/Docs2", where the character after the prefix
    // is "2". A root of "/" ends in a slash and holds any path below it. The sizes are compared
    // first, so at() stays within the string.
    return path.size() == remotePath.size() || remotePath.endsWith(QLatin1Char('/')) || path.at(remotePath.size()) == QLatin1Char('/');
}

// Reads the fields common to the share kinds. It serves types without a class of their own and the
// reply to a newly created share.
SharePtr parseShare(const AccountPtr &account, const QJsonObject &data)
{
    return SharePtr::create(account, anyText(data, QStringLiteral("id")), anyText(data, QStringLiteral("uid_owner")),
                            anyText(data, QStringLiteral("displayname_owner")), text(data, QStringLiteral("path")),
                            Share::ShareType(data.value(QStringLiteral("share_type")).toInt()),
                            !text(data, QStringLiteral("password")).isEmpty(),
                            Share::Permissions(data.value(QStringLiteral("permissions")).toInt()), shareeOf(data));
}

QSharedPointer<UserGroupShare> parseUserGroupShare(const AccountPtr &account, const QJsonObject &data)
{
    return QSharedPointer<UserGroupShare>::create(
        account, anyText(data, QStringLiteral("id")), anyText(data, QStringLiteral("uid_owner")),
        anyText(data, QStringLiteral("displayname_owner")), text(data, QStringLiteral("path")),
        Share::ShareType(data.value(QStringLiteral("share_type")).toInt()), !text(data, QStringLiteral("password")).isEmpty(),
        Share::Permissions(data.value(QStringLiteral("permissions")).toInt()), shareeOf(data),
        expirationDate(data.value(QStringLiteral("expiration"))), text(data, QStringLiteral("note")));
}

QSharedPointer<LinkShare> parseLinkShare(const AccountPtr &account, const QJsonObject &data)
{
    const QString token = text(data, QStringLiteral("token"));
    QUrl link;
    // A "url" field is used as it comes. Without it the address is built from the token: "abc"
    // gives "index.php/s/abc" from server version 8.0.0 on, and "public.php" with the query
    // "service=files&t=abc" before that.
    if (data.contains(QStringLiteral("url"))) {
        link = QUrl(text(data, QStringLiteral("url")));
    } else if (account->serverVersionInt() >= Account::makeServerVersion(8, 0, 0)) {
        link = Utility::concatUrlPath(account->url(), QStringLiteral("index.php/s/") + token);
    } else {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("service"), QStringLiteral("files"));
        query.addQueryItem(QStringLiteral("t"), token);
        link = Utility::concatUrlPath(account->url(), QStringLiteral("public.php"), query);
    }

    // For a link, a string in "share_with" is the sign that a password is set; null or a missing
    // field means none. "hide_download" has to be the number 1, since toInt() turns other JSON
    // types into 0.
    return QSharedPointer<LinkShare>::create(
        account, anyText(data, QStringLiteral("id")), text(data, QStringLiteral("uid_owner")),
        text(data, QStringLiteral("displayname_owner")), text(data, QStringLiteral("path")), text(data, QStringLiteral("name")),
        token, Share::Permissions(data.value(QStringLiteral("permissions")).toInt()),
        data.value(QStringLiteral("share_with")).isString(), QUrl(link.toString()),
        expirationDate(data.value(QStringLiteral("expiration"))), text(data, QStringLiteral("note")),
        text(data, QStringLiteral("label")), data.value(QStringLiteral("hide_download")).toInt() == 1);
}

// A share object of the kind its "share_type" names.
SharePtr parseShareOfItsKind(const AccountPtr &account, const QJsonObject &data)
{
    // The class must match the type, because takeServerState() relies on two shares of equal type
    // having the same fields. A type that fits neither test becomes a plain Share without note or
    // expiry.
    const auto type = Share::ShareType(data.value(QStringLiteral("share_type")).toInt());
    if (type == Share::TypeLink)
        return parseLinkShare(account, data);
    if (Share::isShareTypeUserGroupEmailRoomOrRemote(type))
        return parseUserGroupShare(account, data);
    return parseShare(account, data);
}

// The share is the receiver of both connections, so Qt drops them when it is destroyed and a late
// reply calls no handler; that is why handlers may capture the share's this. The caller sends the
// actual request on the returned job.
OcsShareJob *createShareJob(Share *share, const ResultHandler &onResult, const std::function<void(int, const QString &)> &onError)
{
    auto job = new OcsShareJob(share->account());
    QObject::connect(job, &OcsShareJob::shareJobFinished, share, [share = QPointer<Share>(share), onResult](const QJsonDocument &reply, const QVariant &value) {
        // The handler comes first, so its signal goes out with the single changed value in place;
        // serverStateTaken() then reports the rest.
        onResult(reply, value);
        // Another client may have changed more of the share than this change did; the handler
        // may also have dropped the last hold on the share.
        if (share)
            share->takeServerState(reply);
    });
    QObject::connect(job, &OcsJob::ocsError, share, onError);
    return job;
}

// For changes without an error signal of their own: a failure is reported through the share's
// serverError().
OcsShareJob *createShareJob(Share *share, const ResultHandler &onResult)
{
    return createShareJob(share, onResult, [share](int code, const QString &message) { Q_EMIT share->serverError(code, message); });
}
} // namespace

void updateFolder(const AccountPtr &account, const QString &path)
{
    const Folder::Map folders = FolderMan::instance()->map();
    // Several synced folders can hold the same path, so the loop does not stop at the first match.
    for (Folder *folder : folders) {
        if (!folder->accountState() || folder->accountState()->account() != account)
            continue;
        if (!folderHolds(folder->remotePath(), path))
            continue;
        // With the remote path "/Docs", six characters are cut with the slash, so "/Docs/a/b"
        // becomes "a/b". For "/Docs" itself nothing is left, and the empty path stands for the
        // folder's root.
        const QString relativePath = path.mid(folder->remotePathTrailingSlash().size());
        // The path is noted in the journal before the sync is scheduled, so that the coming run
        // finds it there.
        folder->journalDb()->schedulePathForRemoteDiscovery(relativePath);
        folder->scheduleThisFolderSoon();
    }
}

Share::Share(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName,
             const QString &path, ShareType shareType, bool isPasswordSet, Permissions permissions, const ShareePtr &shareWith)
    : _account(account)
    , _id(id)
    , _uidOwner(uidOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
    , _shareWith(shareWith)
{
}

Share::~Share() = default;

bool Share::takeServerState(const QJsonDocument &reply)
{
    const QJsonValue data = ocsData(reply);
    // The data may be a list or a single object. An empty list gives an empty object, whose id is
    // empty and fails the comparison below.
    const QJsonObject entry = data.isArray() ? data.toArray().at(0).toObject() : data.toObject();
    if (anyText(entry, QStringLiteral("id")) != _id)
        return false;
    const SharePtr held = parseShareOfItsKind(_account, entry);
    // An object cannot change its class, so a reply of another type is refused and the share stays
    // as it was.
    if (held->getShareType() != _shareType)
        return false;
    copyStateFrom(*held);
    Q_EMIT serverStateTaken();
    return true;
}

// Account, id and type are left alone: takeServerState() has already matched id and type, and
// parsed the other share with this account.
void Share::copyStateFrom(const Share &other)
{
    _uidOwner = other._uidOwner;
    _ownerDisplayName = other._ownerDisplayName;
    _path = other._path;
    _isPasswordSet = other._isPasswordSet;
    _permissions = other._permissions;
    _shareWith = other._shareWith;
}

bool Share::isShareTypeUserGroupEmailRoomOrRemote(ShareType type)
{
    return type == TypeUser || type == TypeGroup || type == TypeEmail || type == TypeRemote || type == TypeRoom;
}

// An empty value in the answer means the share has no password any more. Failure goes to
// passwordSetError() alone, not to serverError() as with most other setters.
void Share::setPassword(const QString &password)
{
    auto job = createShareJob(
        this, [this](const QJsonDocument &, const QVariant &value) {
            _isPasswordSet = !value.toString().isEmpty();
            Q_EMIT passwordSet();
        },
        [this](int code, const QString &message) { Q_EMIT passwordSetError(code, message); });
    job->setPassword(_id, password);
}

// The old permissions stay in place until the job has finished, so a failed request leaves nothing
// to undo.
void Share::setPermissions(SharePermissions permissions)
{
    auto job = createShareJob(this, [this](const QJsonDocument &, const QVariant &value) {
        _permissions = Permissions(value.toInt());
        Q_EMIT permissionsSet();
    });
    job->setPermissions(_id, permissions);
}

void Share::deleteShare()
{
    auto job = createShareJob(this, [this](const QJsonDocument &, const QVariant &) {
        // The folders are handled before the signal, because a receiver of shareDeleted() may let
        // go of the last reference to this share, and with it _account and _path.
        updateFolder(_account, _path);
        Q_EMIT shareDeleted();
    });
    job->deleteShare(_id);
}

// The type is fixed to TypeLink, and no sharee is passed to the base class.
LinkShare::LinkShare(const AccountPtr &account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName,
                     const QString &path, const QString &name, const QString &token, Permissions permissions,
                     bool isPasswordSet, const QUrl &link, const QDate &expireDate, const QString &note,
                     const QString &label, bool hideDownload)
    : Share(account, id, uidOwner, ownerDisplayName, path, TypeLink, isPasswordSet, permissions)
    , _name(name)
    , _token(token)
    , _note(note)
    , _expireDate(expireDate)
    , _link(link)
    , _label(label)
    , _hideDownload(hideDownload)
{
}

void LinkShare::copyStateFrom(const Share &other)
{
    Share::copyStateFrom(other);
    // The fields of the base class are copied in either case; those below exist only on another
    // LinkShare.
    const auto held = qobject_cast<const LinkShare *>(&other);
    if (!held)
        return;
    _name = held->_name;
    _token = held->_token;
    _note = held->_note;
    _expireDate = held->_expireDate;
    _link = held->_link;
    _label = held->_label;
    _hideDownload = held->_hideDownload;
}

QUrl LinkShare::getDirectDownloadLink() const
{
    QUrl url = _link;
    // The path is read and written in decoded form, so percent sequences in it are not encoded
    // twice. "/s/abc" becomes "/s/abc/download", and the rest of the URL is kept.
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral("/download"), QUrl::DecodedMode);
    return url;
}

void LinkShare::setName(const QString &name)
{
    auto job = createShareJob(this, [this](const QJsonDocument &, const QVariant &value) {
        _name = value.toString();
        Q_EMIT nameSet();
    });
    job->setName(_id, name);
}

void LinkShare::setNote(const QString &note)
{
    auto job = createShareJob(this, [this](const QJsonDocument &, const QVariant &value) {
        _note = value.toString();
        Q_EMIT noteSet();
    });
    job->setNote(_id, note);
}

void LinkShare::setLabel(const QString &label)
{
    auto job = createShareJob(this, [this](const QJsonDocument &, const QVariant &value) {
        // An unchanged label gives no labelSet(), so a caller must not wait for that signal. The
        // share's full state is still taken from the reply afterwards.
        if (_label == value.toString())
            return;
        _label = value.toString();
        Q_EMIT labelSet();
    });
    job->setLabel(_id, label);
}

void LinkShare::setHideDownload(bool hideDownload)
{
    auto job = createShareJob(this, [this](const QJsonDocument &, const QVariant &value) {
        _hideDownload = value.toBool();
        Q_EMIT hideDownloadSet();
    });
    job->setHideDownload(_id, hideDownload);
}

void LinkShare::setExpireDate(const QDate &expireDate)
{
    auto job = createShareJob(this, [this](const QJsonDocument &reply, const QVariant &value) {
        // The date kept may differ from the one asked for, as an expiry in the reply takes
        // precedence.
        _expireDate = replyExpireDate(reply, value);
        Q_EMIT expireDateSet();
    });
    job->setExpireDate(_id, expireDate);
}

UserGroupShare::UserGroupShare(const AccountPtr &account, const QString &id, const QString &uidOwner,
                               const QString &ownerDisplayName, const QString &path, ShareType shareType,
                               bool isPasswordSet, Permissions permissions, const ShareePtr &shareWith,
                               const QDate &expireDate, const QString &note)
    : Share(account, id, uidOwner, ownerDisplayName, path, shareType, isPasswordSet, permissions, shareWith)
    , _note(note)
    , _expireDate(expireDate)
{
}

void UserGroupShare::copyStateFrom(const Share &other)
{
    Share::copyStateFrom(other);
    const auto held = qobject_cast<const UserGroupShare *>(&other);
    if (!held)
        return;
    _note = held->_note;
    _expireDate = held->_expireDate;
}

void UserGroupShare::setNote(const QString &note)
{
    auto job = createShareJob(
        this, [this](const QJsonDocument &, const QVariant &value) {
            _note = value.toString();
            Q_EMIT noteSet();
        },
        [this](int code, const QString &message) {
            // Both signals go out: serverError() carries the code and text, noteSetError() tells
            // which change failed.
            Q_EMIT serverError(code, message);
            Q_EMIT noteSetError();
        });
    job->setNote(_id, note);
}

void UserGroupShare::setExpireDate(const QDate &expireDate)
{
    // An equal date sends no request, yet the signal is emitted, so a caller waiting for it still
    // gets its answer. It then arrives inside this call, before setExpireDate() returns.
    if (expireDate == _expireDate) {
        Q_EMIT expireDateSet();
        return;
    }
    auto job = createShareJob(this, [this](const QJsonDocument &reply, const QVariant &value) {
        _expireDate = replyExpireDate(reply, value);
        Q_EMIT expireDateSet();
    });
    job->setExpireDate(_id, expireDate);
}

ShareManager::ShareManager(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

ShareManager::~ShareManager() = default;

// Jobs of the manager itself get their error path here, so the callers below connect just the
// success side. The manager is the receiver, so errors that come after its end go nowhere.
OcsShareJob *ShareManager::createJob()
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &ShareManager::serverError);
    return job;
}

// The server's own words come first. Without them, code 0 is worded as a missing reply and any
// other code is named in the text.
QString ShareManager::errorText(int code, const QString &message)
{
    if (!message.isEmpty())
        return message;
    if (code == 0)
        return tr("No reply came from the server.");
    return tr("The server answered with status %1 and gave no reason.").arg(code);
}

void ShareManager::fetchShares(const QString &path)
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    job->getShares(path);
}

void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    // Data that is not an array becomes an empty list, and sharesFetched() is then emitted with no
    // shares.
    const QJsonArray entries = ocsData(reply).toArray();
    // Counts only: the entries hold link tokens and URLs.
    qCDebug(lcSharing) << _account->serverVersion() << "Fetched" << entries.size() << "shares";

    QList<SharePtr> shares;
    for (const QJsonValue &entry : entries)
        shares.append(parseShareOfItsKind(_account, entry.toObject()));
    qCDebug(lcSharing) << "Sending " << shares.size() << "shares";
    Q_EMIT sharesFetched(shares);
}

void ShareManager::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createLinkShare(path, name, password);
}

void ShareManager::createSecureFileDropShare(const QString &path, const QString &name, const QString &password)
{
    auto job = createJob();
    // A file drop is a link share too, so the reply takes the same path as in createLinkShare(),
    // including the request for a password.
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createSecureFileDropLinkShare(path, name, password);
}

// An "id" in the data is the proof that the share was made. On false the error has already been
// emitted, so callers simply return; *data is overwritten in both cases.
bool ShareManager::creationData(const QJsonDocument &reply, QJsonObject *data)
{
    *data = ocsData(reply).toObject();
    if (data->contains(QStringLiteral("id")))
        return true;
    QString message;
    Q_EMIT serverError(OcsJob::getJsonReturnCode(reply, message), tr("The server did not return the new share."));
    return false;
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    // A demand for a password arrives as a finished reply, not through ocsError. It must be tested
    // before creationData(), which would report it as a general error.
    if (OcsJob::getJsonReturnCode(reply, message) == ocsPasswordRequired) {
        Q_EMIT linkShareRequiresPassword(message);
        return;
    }
    QJsonObject data;
    if (!creationData(reply, &data))
        return;
    const QSharedPointer<LinkShare> share = parseLinkShare(_account, data);
    Q_EMIT linkShareCreated(share);
    // The local pointer keeps the share alive up to here, whatever the receivers of the signal did
    // with theirs.
    updateFolder(_account, share->path());
}

// Takes two requests in a row: the first asks what others have shared with the user, and its reply
// starts the creation with permissions limited to match. The lambda copies the arguments, because
// this method has returned long before the reply comes. If the first request fails, serverError()
// is emitted and no share is created.
void ShareManager::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
                               Share::Permissions permissions, const QString &password)
{
    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [=](const QJsonDocument &reply) {
        slotSharedWithMeFetched(reply, path, shareType, shareWith, permissions, password);
    });
    job->getSharedWithMe();
}

void ShareManager::slotSharedWithMeFetched(const QJsonDocument &reply, const QString &path, Share::ShareType shareType,
                                           const QString &shareWith, Share::Permissions permissions, const QString &password)
{
    // What the user may do with an item others gave them bounds what they can pass on.
    Share::Permissions ownPermissions = SharePermissionDefault;
    for (const QJsonValue &entry : ocsData(reply).toArray()) {
        const QJsonObject received = entry.toObject();
        // If several entries have this target, the last one counts. Without a match the default
        // value remains and serves below as the mark for "no limit known".
        if (received.value(QStringLiteral("file_target")).toString() == path)
            ownPermissions = Share::Permissions(received.value(QStringLiteral("permissions")).toInt());
    }
    Share::Permissions sharePermissions = permissions == SharePermissionDefault ? ownPermissions : permissions;
    // The mask keeps the bits present in both values: 15 requested with 19 owned gives 15 & 19 =
    // 3. The default value is a marker, so it must not be used as a mask.
    if (ownPermissions != SharePermissionDefault)
        sharePermissions &= ownPermissions;

    auto job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotShareCreated);
    job->createShare(path, shareType, shareWith, sharePermissions, password);
}

void ShareManager::slotShareCreated(const QJsonDocument &reply)
{
    QJsonObject data;
    if (!creationData(reply, &data))
        return;
    // Receivers get a plain Share here, whatever its type; note and expiry come with the typed
    // object that fetchShare() or fetchShares() delivers.
    const SharePtr share = parseShare(_account, data);
    Q_EMIT shareCreated(share);
    updateFolder(_account, share->path());
}

void ShareManager::fetchShare(const QString &shareId)
{
    auto job = createJob();
    // The id travels with the callback, so that the reply can be checked against it and
    // shareGone() can name the share.
    connect(job, &OcsShareJob::shareJobFinished, this, [this, shareId](const QJsonDocument &reply) { slotShareFetched(reply, shareId); });
    job->getShare(shareId);
}

void ShareManager::slotShareFetched(const QJsonDocument &reply, const QString &shareId)
{
    QString message;
    const int code = OcsJob::getJsonReturnCode(reply, message);
    // Only the server's own envelope says the share is gone; a bare 404 page says nothing.
    if (code == ocsNotFound) {
        Q_EMIT shareGone(shareId);
        return;
    }
    const QJsonValue data = ocsData(reply);
    // Accepts a list or a single object, as takeServerState() does.
    const QJsonObject entry = data.isArray() ? data.toArray().at(0).toObject() : data.toObject();
    // An empty reply has an empty id and ends here as well, so shareFetched() is never emitted for
    // a share other than the one asked for.
    if (anyText(entry, QStringLiteral("id")) != shareId) {
        Q_EMIT serverError(code, tr("The server did not return the share."));
        return;
    }
    Q_EMIT shareFetched(parseShareOfItsKind(_account, entry));
}

} // namespace SKV
