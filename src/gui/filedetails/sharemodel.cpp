// SPDX-License-Identifier: GPL-2.0-or-later
#include "sharemodel.h"

#include "folderman.h"
#include "propfindjob.h"
#include "randompassword.h"
#include "protocolconstants.h"
#include "remotepermissions.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "urlpathsegment.h"

#include <QNetworkReply>

#include <algorithm>
#include <utility>

namespace SKV {

// Presents the shares of one local file or folder as rows and sends the user's changes to the
// server. A new account state or path runs updateData(), which empties the model, finds the sync
// folder and remote path, then starts a PROPFIND and, where sharing is permitted, the share
// listing. Shares enter through slotAddShare(), which ties their signals to handlers by share id;
// _shareIdIndexHash leads from that id to the current row. Setters pass a change to the share
// object, and its later signal refreshes the row. Rows without a server share offer a new link or
// show the internal one.
Q_LOGGING_CATEGORY(lcShareModel, "com.corvane.sharemodel")

namespace {
// These ids belong to rows that no server share backs. handlePlaceholder() uses the two
// placeholder ids to remove their rows again.
const QString placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
const QString internalLinkShareId = QStringLiteral("__internalLinkShareId__");
const QString secureFileDropPlaceholderLinkShareId = QStringLiteral("__secureFileDropPlaceholderLinkShareId__");
const QString iconUrlPrefix = QStringLiteral("image://svgimage-custom-color/");
const QString avatarUrlPrefix = QStringLiteral("image://tray-image-provider/");
constexpr int avatarSize = 64;
// The code of a request that got no reply (a dropped connection, a time-out).
constexpr int lostReplyCode = 0;
// What the permission mode sets; the other bits (the recipient's reshare right) are not shown
// as a mode.
const Share::Permissions modePermissions = SharePermissionRead | SharePermissionUpdate | SharePermissionCreate | SharePermissionDelete;

QString lostChangeText()
{
    return ShareModel::tr("No reply came from the server; the change may have been made. "
                          "The share is read again from the server.");
}

// UTC on both ways keeps the day: 2 January 1970 becomes 86400000, and setShareExpireDate() reads
// that as 2 January again. Local time could shift it to a neighbouring day.
qint64 utcMidnightMSecs(const QDate &date)
{
    return QDateTime(date, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
}

// Joins namespace and name with a colon for the request; slotPropfindReceived() looks the results
// up by the bare name.
QByteArray qualified(const char *ns, const char *name)
{
    return QByteArray(ns) + ':' + name;
}
} // namespace

ShareModel::ShareModel(QObject *parent)
    : QAbstractListModel(parent)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
}

ShareModel::~ShareModel() = default;

// The provider must not be null, as the expiry date methods call it unchecked. It can replace the
// default one to control what counts as today.
void ShareModel::setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider)
{
    _dateTimeProvider = std::move(provider);
}

// Null without an account state, also after that object was destroyed, since _accountState is a
// QPointer. Callers test the result or rely on a check such as validCapabilities().
AccountPtr ShareModel::account() const
{
    return _accountState ? _accountState->account() : AccountPtr();
}

int ShareModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !_accountState || _localPath.isEmpty())
        return 0;
    return _shares.size();
}

QHash<int, QByteArray> ShareModel::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles[ShareRole] = "share";
    roles[ShareTypeRole] = "shareType";
    roles[ShareIdRole] = "shareId";
    roles[IconUrlRole] = "iconUrl";
    roles[AvatarUrlRole] = "avatarUrl";
    roles[LinkRole] = "link";
    roles[LinkShareNameRole] = "linkShareName";
    roles[LinkShareLabelRole] = "linkShareLabel";
    roles[NoteEnabledRole] = "noteEnabled";
    roles[NoteRole] = "note";
    roles[ExpireDateEnabledRole] = "expireDateEnabled";
    roles[ExpireDateEnforcedRole] = "expireDateEnforced";
    roles[ExpireDateRole] = "expireDate";
    roles[EnforcedMaximumExpireDateRole] = "enforcedMaximumExpireDate";
    roles[PasswordProtectEnabledRole] = "passwordProtectEnabled";
    roles[PasswordRole] = "password";
    roles[PasswordEnforcedRole] = "passwordEnforced";
    roles[EditingAllowedRole] = "editingAllowed";
    roles[CurrentPermissionModeRole] = "currentPermissionMode";
    roles[SharedItemTypeRole] = "sharedItemType";
    roles[IsSharePermissionsChangeInProgress] = "isSharePermissionChangeInProgress";
    roles[HideDownloadEnabledRole] = "hideDownload";
    roles[IsHideDownloadEnabledChangeInProgress] = "isHideDownloadInProgress";
    roles[ExpireDateAndNoteSupportedRole] = "expireDateAndNoteSupported";
    return roles;
}

QVariant ShareModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= _shares.size())
        return {};
    const SharePtr share = _shares.at(index.row());
    if (!share)
        return {};
    // The placeholder and internal link rows are plain Share objects, so both casts give null.
    // Their note is then empty and their expiry date invalid.
    const auto linkShare = share.objectCast<LinkShare>();
    const auto userShare = share.objectCast<UserGroupShare>();
    const QString note = linkShare ? linkShare->getNote() : userShare ? userShare->getNote() : QString();
    const QDate expireDate = linkShare ? linkShare->getExpireDate() : userShare ? userShare->getExpireDate() : QDate();

    switch (role) {
    case Qt::DisplayRole:
        return displayStringForShare(share);
    case ShareRole:
        return QVariant::fromValue(share);
    case ShareTypeRole:
        return int(share->getShareType());
    case ShareIdRole:
        return share->getId();
    case IconUrlRole:
        return iconUrlForShare(share);
    case AvatarUrlRole:
        return avatarUrlForShare(share);
    case LinkRole:
        if (linkShare)
            return linkShare->getLink();
        // The internal link row has no link of its own; its address is the one
        // slotPropfindReceived() stored.
        if (share->getShareType() == Share::TypeInternalLink)
            return _privateLinkUrl;
        return {};
    case LinkShareNameRole:
        return linkShare ? QVariant(linkShare->getName()) : QVariant();
    case LinkShareLabelRole:
        return linkShare ? QVariant(linkShare->getLabel()) : QVariant();
    // An id in _noteEditorShareIds keeps the note field open while there is no text yet, between
    // switching it on and saving the first note.
    case NoteEnabledRole:
        return (linkShare || userShare) && (!note.isEmpty() || _noteEditorShareIds.contains(share->getId()));
    case NoteRole:
        return linkShare || userShare ? QVariant(note) : QVariant();
    case ExpireDateEnabledRole:
        return expireDate.isValid();
    case ExpireDateEnforcedRole:
        return expireDateEnforcedForShare(share);
    case ExpireDateRole:
        // Views get milliseconds at UTC midnight, or an empty value when no date is set.
        return expireDate.isValid() ? QVariant(utcMidnightMSecs(expireDate)) : QVariant();
    case EnforcedMaximumExpireDateRole:
        return enforcedMaxExpireDateForShare(share);
    case PasswordProtectEnabledRole:
        return share->isPasswordSet();
    // Only passwords that passed through this model are known. After a reset, a protected share
    // still reports its protection but gives an empty password.
    case PasswordRole:
        if (!share->isPasswordSet() || !_shareIdRecentPasswordHash.contains(share->getId()))
            return {};
        return _shareIdRecentPasswordHash.value(share->getId());
    case PasswordEnforcedRole:
        return passwordEnforcedForShare(share);
    case EditingAllowedRole:
        return share->getPermissions().testFlag(SharePermissionUpdate);
    case CurrentPermissionModeRole:
        return QVariant::fromValue(permissionMode(share));
    case SharedItemTypeRole:
        return int(_sharedItemType);
    // One flag serves the whole model, so a change to one share's permissions makes every row
    // answer true.
    case IsSharePermissionsChangeInProgress:
        return _sharePermissionChangeInProgress;
    case HideDownloadEnabledRole:
        return linkShare ? QVariant(linkShare->getHideDownload()) : QVariant();
    case IsHideDownloadEnabledChangeInProgress:
        return _hideDownloadEnabledChangeInProgress;
    case ExpireDateAndNoteSupportedRole:
        return linkShare || userShare;
    default:
        return {};
    }
}

ShareModel::SharePermissionsMode ShareModel::permissionMode(const SharePtr &share) const
{
    // The mask drops bits outside the mode before comparing: read plus reshare counts as read and
    // gives view only. Any set other than create alone or all four bits is shown as view only too,
    // for example read plus update.
    const Share::Permissions permissions = share->getPermissions() & modePermissions;
    if (permissions == SharePermissionCreate)
        return ModeFileDropOnly;
    return permissions == modePermissions ? ModeUploadAndEditing : ModeViewOnly;
}

QString ShareModel::displayStringForShare(const SharePtr &share) const
{
    // Links are named by kind and label, so "Team" gives "Share link (Team)". The file drop
    // wording needs both a supporting folder and the create right on the link.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        const bool fileDrop = isSecureFileDropSupportedFolder() && linkShare->getPermissions().testFlag(SharePermissionCreate);
        const QString text = fileDrop ? tr("Secure file drop link") : tr("Share link");
        return linkShare->getLabel().isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, linkShare->getLabel());
    }
    switch (share->getShareType()) {
    case Share::TypePlaceholderLink:
        return tr("Link share");
    case Share::TypeInternalLink:
        return tr("Internal link");
    case Share::TypeSecureFileDropPlaceholderLink:
        return tr("Secure file drop");
    default:
        break;
    }
    // Shares with a recipient are named after it; the fallback below is for a share that has none.
    if (share->getShareWith())
        return share->getShareWith()->format();
    qCWarning(lcShareModel) << "Unable to provide good display string for share";
    return QStringLiteral("Share");
}

// There is no default case, so a compiler can point out a type added later. Remote and coterie
// shares get an empty string.
QString ShareModel::iconUrlForShare(const SharePtr &share) const
{
    switch (share->getShareType()) {
    case Share::TypeUser:
        return iconUrlPrefix + QStringLiteral("user.svg");
    case Share::TypeGroup:
        return iconUrlPrefix + QStringLiteral("wizard-groupware.svg");
    case Share::TypeLink:
    case Share::TypePlaceholderLink:
    case Share::TypeSecureFileDropPlaceholderLink:
        return iconUrlPrefix + QStringLiteral("public.svg");
    case Share::TypeEmail:
        return iconUrlPrefix + QStringLiteral("email.svg");
    case Share::TypeRoom:
        return iconUrlPrefix + QStringLiteral("wizard-parley.svg");
    case Share::TypeInternalLink:
        return iconUrlPrefix + QStringLiteral("external.svg");
    case Share::TypeRemote:
    case Share::TypeCoterie:
        break;
    }
    return QString();
}

QString ShareModel::avatarUrlForShare(const SharePtr &share) const
{
    // Only user recipients have an avatar address; groups, links and the rest get an empty string.
    const ShareePtr sharee = share->getShareWith();
    const AccountPtr account = this->account();
    if (!sharee || sharee->type() != Sharee::User || !account)
        return QString();
    // The recipient id is the server's; it must stay one segment of the avatar path.
    const auto segment = encodedPathSegment(sharee->shareWith());
    // An id that cannot be encoded as a single segment gives no value, and the row goes without an
    // avatar.
    if (!segment)
        return QString();
    // The id is already encoded here, hence the append function for encoded paths. For "ann" the
    // path is "remote.php/dav/avatars/ann/64.png".
    const QByteArray path = "remote.php/dav/avatars/" + *segment + '/' + QByteArray::number(avatarSize) + ".png";
    return avatarUrlPrefix + appendEncodedPath(account->url(), path).toString();
}

// The server has separate rules for public links and email, for remote shares and for internal
// ones. Placeholder and internal link rows fall to the default and have no enforced date.
bool ShareModel::expireDateEnforcedForShare(const SharePtr &share) const
{
    if (!validCapabilities())
        return false;
    const Capabilities &capabilities = account()->capabilities();
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        return capabilities.sharePublicLinkEnforceExpireDate();
    case Share::TypeRemote:
        return capabilities.shareRemoteEnforceExpireDate();
    case Share::TypeUser:
    case Share::TypeGroup:
    case Share::TypeCoterie:
    case Share::TypeRoom:
        return capabilities.shareInternalEnforceExpireDate();
    default:
        return false;
    }
}

// Zero stands for no enforced limit, not for a date in 1970.
qint64 ShareModel::enforcedMaxExpireDateForShare(const SharePtr &share) const
{
    if (!expireDateEnforcedForShare(share))
        return 0;
    const Capabilities &capabilities = account()->capabilities();
    int days = 0;
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        days = capabilities.sharePublicLinkExpireDateDays();
        break;
    case Share::TypeRemote:
        days = capabilities.shareRemoteExpireDateDays();
        break;
    // The check at the top let through only enforced types, so what arrives here is a user, group,
    // coterie or room share.
    default:
        days = capabilities.shareInternalExpireDateDays();
        break;
    }
    // Counted from today: with 7 days on 1 March, the latest date is UTC midnight of 8 March.
    return utcMidnightMSecs(_dateTimeProvider->currentDate().addDays(days));
}

// Email and link shares have separate rules on the server; other types are never reported as
// needing a password.
bool ShareModel::passwordEnforcedForShare(const SharePtr &share) const
{
    if (!validCapabilities())
        return false;
    const Capabilities &capabilities = account()->capabilities();
    if (share->getShareType() == Share::TypeEmail)
        return capabilities.shareEmailPasswordEnforced();
    if (share->getShareType() == Share::TypeLink)
        return capabilities.sharePublicLinkEnforcePassword();
    return false;
}

bool ShareModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

// Guards the uses of account() that follow it: when this is true, the account exists and its
// capabilities can be read.
bool ShareModel::validCapabilities() const
{
    const AccountPtr account = this->account();
    return account && account->capabilities().isValid();
}

bool ShareModel::sharingEnabled() const
{
    return validCapabilities() && account()->capabilities().shareAPI();
}

// Both the theme and the server must permit public links.
bool ShareModel::publicLinkSharesEnabled() const
{
    return Theme::instance()->linkSharing() && validCapabilities() && account()->capabilities().sharePublicLink();
}

// Depends on the theme alone; the server's capabilities are not asked.
bool ShareModel::userGroupSharingEnabled() const
{
    return Theme::instance()->userGroupSharing();
}

bool ShareModel::isEncryptedItem() const
{
    return _sharedItemType == SharedItemTypeEncryptedFile || _sharedItemType == SharedItemTypeEncryptedFolder
        || _sharedItemType == SharedItemTypeEncryptedTopLevelFolder;
}

// Of the encrypted items only a top-level folder can qualify, and only when the account supports
// secure file drop.
bool ShareModel::isSecureFileDropSupportedFolder() const
{
    const AccountPtr account = this->account();
    return _sharedItemType == SharedItemTypeEncryptedTopLevelFolder && account && account->secureFileDropSupported();
}

QVariantList ShareModel::sharees() const
{
    QVariantList list;
    for (const ShareePtr &sharee : _sharees)
        list.append(QVariant::fromValue(sharee));
    return list;
}

// An empty string means there is nothing to explain: the item is not encrypted or can take a file
// drop link. Otherwise the text tells a missing server feature from an item that cannot be shared
// at all.
QString ShareModel::encryptionSharingNotice() const
{
    if (!isEncryptedItem() || isSecureFileDropSupportedFolder())
        return QString();
    if (_sharedItemType == SharedItemTypeEncryptedTopLevelFolder)
        return tr("Sharing an end-to-end encrypted folder needs a newer server version.");
    return tr("Files and folders inside an end-to-end encrypted folder cannot be shared.");
}

void ShareModel::setAccountState(AccountState *accountState)
{
    if (_accountState == accountState)
        return;
    // Without this, the previous account state would go on restarting or emptying a model that no
    // longer shows its account.
    if (_accountState)
        disconnect(_accountState, nullptr, this, nullptr);
    _accountState = accountState;
    if (_accountState) {
        // These properties are worked out from the account on each read and have no stored value
        // to compare, so each state change announces them again.
        connect(_accountState, &AccountState::stateChanged, this, &ShareModel::accountConnectedChanged);
        connect(_accountState, &AccountState::stateChanged, this, &ShareModel::sharingEnabledChanged);
        connect(_accountState, &AccountState::stateChanged, this, &ShareModel::publicLinkSharesEnabledChanged);
        connect(_accountState, &AccountState::stateChanged, this, &ShareModel::userGroupSharingEnabledChanged);
        connect(_accountState, &AccountState::stateChanged, this, &ShareModel::onAccountStateChanged);
        // The rows go with the account state; the model says so.
        connect(_accountState, &QObject::destroyed, this, &ShareModel::resetData);
    }
    Q_EMIT accountStateChanged();
    Q_EMIT accountConnectedChanged();
    Q_EMIT sharingEnabledChanged();
    Q_EMIT publicLinkSharesEnabledChanged();
    Q_EMIT userGroupSharingEnabledChanged();
    updateData();
}

void ShareModel::setLocalPath(const QString &localPath)
{
    if (_localPath == localPath)
        return;
    _localPath = localPath;
    Q_EMIT localPathChanged();
    updateData();
}

// A model that already has its folder is left alone on a reconnect, so its rows and open note
// fields stay.
void ShareModel::onAccountStateChanged(AccountState::State state)
{
    // A start before the first capabilities stopped early; the connection brings them.
    if (state == AccountState::Connected && !_folder && !_localPath.isEmpty())
        updateData();
}

// Starts over from nothing: every early return below leaves an empty model without a running
// request. It can be called again at any time, as replies to an earlier start are told apart by
// _restart.
void ShareModel::updateData()
{
    resetData();
    // The PROPFIND handlers below keep a copy of this number. A reply to start 3 is dropped once
    // the counter reads 4, so it cannot write into another item's data.
    ++_restart;

    const AccountPtr account = this->account();
    if (_localPath.isEmpty() || !account) {
        qCWarning(lcShareModel) << "Not updating share model data. Local path is:" << _localPath
                                << "Is account state null:" << _accountState.isNull();
        return;
    }
    if (!sharingEnabled()) {
        qCWarning(lcShareModel) << "Server does not support sharing";
        return;
    }
    Folder *folder = FolderMan::instance()->folderForPath(_localPath);
    if (!folder) {
        qCWarning(lcShareModel) << "Could not update share model data for" << _localPath << "no responsible folder found";
        resetData();
        return;
    }
    _folder = folder;
    qCDebug(lcShareModel) << "Updating share model data now.";

    // The extra 1 skips the slash after the folder path: "/home/ann/Sync/docs/a.txt" in
    // "/home/ann/Sync" gives "docs/a.txt". For the sync folder itself, the position lies past the
    // end and the result is empty.
    const QString relativePath = _localPath.mid(folder->cleanPath().size() + 1);
    _remotePath = folder->remotePathTrailingSlash() + relativePath;

    SyncJournalFileRecord record;
    const bool read = folder->journalDb()->getFileRecord(relativePath, &record);
    // Only a known permission set without the reshare right forbids sharing. With no record, or
    // with unknown permissions, the server's default applies until the PROPFIND reply brings the
    // real value.
    if (read && record.isValid() && !record._remotePerm.isNull() && !record._remotePerm.hasPermission(RemotePermissions::CanReshare)) {
        qCInfo(lcShareModel) << "File record says resharing not allowed";
        _maxSharingPermissions = {};
    } else {
        _maxSharingPermissions = Share::Permissions(account->capabilities().shareDefaultPermissions());
    }
    Q_EMIT sharePermissionsChanged();

    // An encrypted folder without a mangled name is the top of its encrypted tree; one that has
    // such a name lies inside it. Secure file drop depends on this difference.
    if (record.isValid() && record.isDirectory()) {
        if (record.isE2eEncrypted())
            _sharedItemType = record.e2eMangledName().isEmpty() ? SharedItemTypeEncryptedTopLevelFolder : SharedItemTypeEncryptedFolder;
        else
            _sharedItemType = SharedItemTypeFolder;
    } else {
        // An item the journal does not know is treated as a plain file.
        _sharedItemType = record.isValid() && record.isE2eEncrypted() ? SharedItemTypeEncryptedFile : SharedItemTypeFile;
    }
    Q_EMIT sharedItemTypeChanged();

    // Builds the rows that no server share backs. They hold the account and remote path, so they
    // are made anew for each start.
    const auto special = [&](const QString &id, Share::ShareType type) {
        return SharePtr::create(account, id, account->id(), account->davDisplayName(), _remotePath, type);
    };
    _placeholderLinkShare = special(placeholderLinkShareId, Share::TypePlaceholderLink);
    _internalLinkShare = special(internalLinkShareId, Share::TypeInternalLink);
    _secureFileDropPlaceholderLinkShare = special(secureFileDropPlaceholderLinkShareId, Share::TypeSecureFileDropPlaceholderLink);

    auto job = new PropfindJob(account, _remotePath);
    job->setProperties({qualified(Protocol::ocsNamespace, "share-permissions"), qualified(Protocol::skNamespace, "fileid"),
                        qualified(Protocol::skNamespace, "privatelink")});
    job->setTimeout(propfindTimeoutMs);
    // Only the reply of the latest restart counts, and none once the account state is gone.
    const quint64 restart = _restart;
    connect(job, &PropfindJob::result, this, [this, restart](const QVariantMap &result) {
        if (restart == _restart && _accountState)
            slotPropfindReceived(result);
    });
    connect(job, &PropfindJob::finishedWithError, this, [this, restart](QNetworkReply *reply) {
        if (restart == _restart && _accountState)
            slotPropfindFailed(reply);
    });
    // Raised before the job starts, so that its handlers find the flag set when they lower it.
    _fetchOngoing = true;
    Q_EMIT fetchOngoingChanged();
    job->start();

    // The listing does not wait for the PROPFIND. If the journal's permissions forbid it for now,
    // slotPropfindReceived() tries again once the server's answer permits sharing.
    initShareManager();
}

// Clears everything that belongs to the item shown so far, within one model reset. Anything new
// that is kept per share id has to be cleared here as well, or it would carry over to the next
// item.
void ShareModel::resetData()
{
    beginResetModel();
    _folder = nullptr;
    _remotePath.clear();
    _privateLinkUrl.clear();
    _maxSharingPermissions = {};
    // initShareManager() returns early while a manager exists, so the old one must go for the next
    // start to get its own.
    _manager.reset();
    _shares.clear();
    _sharees.clear();
    // Entries would point at rows that are gone.
    _shareIdIndexHash.clear();
    _shareIdRecentPasswordHash.clear();
    _noteEditorShareIds.clear();
    _sharesBeingDeleted.clear();
    // A marker of a change whose answer no longer reaches a row would block the new rows.
    _sharePermissionChangeInProgress = false;
    _hideDownloadEnabledChangeInProgress = false;
    _permissionChangeShareId.clear();
    _hideDownloadChangeShareId.clear();
    _pendingLinkPassword.clear();
    // A restart makes the handlers ignore a PROPFIND reply still on its way, so that reply would
    // not lower the flag.
    _fetchOngoing = false;
    _hasInitialShareFetchCompleted = false;
    Q_EMIT sharePermissionsChanged();
    Q_EMIT fetchOngoingChanged();
    Q_EMIT hasInitialShareFetchCompletedChanged();
    Q_EMIT shareesChanged();
    endResetModel();
}

// May be called twice in one start, from updateData() and from slotPropfindReceived(); the second
// call keeps a manager that already exists.
void ShareModel::initShareManager()
{
    const AccountPtr account = this->account();
    if (!account)
        return;
    if (!canShare()) {
        qCWarning(lcSharing) << "The file cannot be shared because it does not have sharing permission.";
        return;
    }
    if (_manager)
        return;

    _manager.reset(new ShareManager(account, this));
    connect(_manager.data(), &ShareManager::sharesFetched, this, &ShareModel::slotSharesFetched);
    // The new share is not taken from the signal here. Reading the list again brings it in, and
    // slotAddShare() replaces the rows that are already known.
    connect(_manager.data(), &ShareManager::shareCreated, this, [this] {
        _creationPending = false;
        _manager->fetchShares(_remotePath);
    });
    connect(_manager.data(), &ShareManager::linkShareCreated, this, &ShareModel::slotLinkShareCreated);
    connect(_manager.data(), &ShareManager::shareFetched, this, [this](const SharePtr &share) {
        // Only a row that is still listed is replaced.
        if (shareIndex(share->getId()).isValid())
            slotAddShare(share);
    });
    connect(_manager.data(), &ShareManager::shareGone, this, [this](const QString &shareId) {
        slotRemoveShareWithId(shareId);
        Q_EMIT shareDeleted(shareId);
    });
    // Slots run in the order they were connected. The pending mark must go before the password
    // request is passed on: a receiver that answers at once starts a new creation, whose mark
    // would otherwise be cleared.
    connect(_manager.data(), &ShareManager::linkShareRequiresPassword, this, [this] { _creationPending = false; });
    connect(_manager.data(), &ShareManager::linkShareRequiresPassword, this, &ShareModel::requestPasswordForLinkShare);
    connect(_manager.data(), &ShareManager::serverError, this, [this](int code, const QString &message) {
        // A failed listing also ends the first fetch, so a view waiting for it does not wait
        // forever.
        _hasInitialShareFetchCompleted = true;
        Q_EMIT hasInitialShareFetchCompletedChanged();
        // A creation whose reply was lost may have been carried out: the list is read once more,
        // so a share the server made shows.
        const bool lostCreation = std::exchange(_creationPending, false) && code == 0;
        slotServerError(code, lostCreation ? tr("No reply came from the server; the share may have been made. "
                                                "The list shows what the server holds.")
                                           : message);
        // The pending mark was cleared in the same step that read it. If this extra read gets no
        // reply either, it counts as a plain error and does not start another one.
        if (lostCreation)
            _manager->fetchShares(_remotePath);
    });
    _manager->fetchShares(_remotePath);
}

void ShareModel::slotPropfindReceived(const QVariantMap &result)
{
    _fetchOngoing = false;
    Q_EMIT fetchOngoingChanged();

    const QString sharePermissions = result.value(QStringLiteral("share-permissions")).toString();
    // Without this property in the reply, the permissions from the journal or the server's default
    // stay in force.
    if (!sharePermissions.isEmpty()) {
        // Taken before the new value is stored, to notice a change from not shareable to
        // shareable. Only then is the listing still to be started.
        const bool couldShare = canShare();
        _maxSharingPermissions = Share::Permissions(sharePermissions.toInt());
        Q_EMIT sharePermissionsChanged();
        qCInfo(lcShareModel) << "Received sharing permissions for" << _remotePath << int(_maxSharingPermissions);
        if (!couldShare && canShare()) {
            qCInfo(lcShareModel) << "Received updated sharing data that says we have permission to share now."
                                 << "Trying to init share manager again.";
            initShareManager();
        }
    }

    const QString privateLink = result.value(QStringLiteral("privatelink")).toString();
    const QString fileId = result.value(QStringLiteral("fileid")).toString();
    // The server's own private link wins; the address built from the file id is the fallback. With
    // neither, the address stays empty and setupInternalLinkShare() adds no row.
    if (!privateLink.isEmpty()) {
        qCInfo(lcShareModel) << "Received private link url for" << _remotePath << privateLink;
        _privateLinkUrl = privateLink;
    } else if (!fileId.isEmpty()) {
        qCInfo(lcShareModel) << "Received numeric file id for" << _remotePath << fileId;
        _privateLinkUrl = QString::fromUtf8(account()->deprecatedPrivateLinkUrl(fileId.toUtf8()).toEncoded());
    }
    setupInternalLinkShare();
}

// The reply may be null, which is reported as code 0 with an empty text. The share listing is not
// touched, but no internal link row is added.
void ShareModel::slotPropfindFailed(QNetworkReply *reply)
{
    qCWarning(lcShareModel) << "Propfind for" << _remotePath << "failed";
    _fetchOngoing = false;
    Q_EMIT fetchOngoingChanged();
    Q_EMIT serverError(reply ? int(reply->error()) : 0, reply ? reply->errorString() : QString());
}

void ShareModel::setupInternalLinkShare()
{
    if (!account() || _localPath.isEmpty() || _privateLinkUrl.isEmpty() || isEncryptedItem())
        return;
    // Appended directly instead of through slotAddShare(), so the row has no entry in
    // _shareIdIndexHash. shareIndex() does not find it, and slotRemoveShareWithId() leaves it in
    // place.
    beginInsertRows(QModelIndex(), _shares.size(), _shares.size());
    _shares.append(_internalLinkShare);
    endInsertRows();
    Q_EMIT internalLinkReady();
}

void ShareModel::slotSharesFetched(const QList<SharePtr> &shares)
{
    if (!_hasInitialShareFetchCompleted) {
        _hasInitialShareFetchCompleted = true;
        Q_EMIT hasInitialShareFetchCompletedChanged();
    }
    qCInfo(lcSharing) << "Fetched" << shares.size() << "shares";
    for (const SharePtr &share : shares) {
        // Shares owned by somebody else are skipped; the list holds those the account's own user
        // made.
        if (!share || !share->account() || share->getUidOwner() != share->account()->davUser())
            continue;
        slotAddShare(share);
    }
    // slotAddShare() does this too, but an item without shares gets no such call and would lack
    // its placeholder row.
    handleLinkShare();
}

// The stored persistent indexes move with their rows: when row 0 is removed, an entry for row 2
// reads row 1. An unknown id or a removed row gives an invalid index, which callers must test for.
QModelIndex ShareModel::shareIndex(const QString &shareId) const
{
    const QPersistentModelIndex stored = _shareIdIndexHash.value(shareId);
    if (!stored.isValid() || stored.model() != this || stored.row() >= _shares.size())
        return QModelIndex();
    return index(stored.row());
}

void ShareModel::slotAddShare(const SharePtr &share)
{
    if (!share)
        return;
    const QString id = share->getId();
    const QModelIndex known = shareIndex(id);
    // A known id keeps its row and only gets the new object. Its recipient is already in _sharees,
    // and adding it again would list it twice.
    if (known.isValid()) {
        _shares[known.row()] = share;
        Q_EMIT dataChanged(known, known);
    } else {
        beginInsertRows(QModelIndex(), _shares.size(), _shares.size());
        _shares.append(share);
        endInsertRows();
        slotAddSharee(share->getShareWith());
    }
    // Entered after the row exists, as a persistent index needs a valid row. The search compares
    // pointers and so finds this very object.
    _shareIdIndexHash.insert(id, QPersistentModelIndex(index(_shares.indexOf(share))));

    // The handlers below keep the id, not the shared pointer. A captured pointer would keep the
    // share alive through its own connection, and the id still finds the row after it has moved or
    // its object was replaced.
    Share *object = share.data();
    connect(object, &Share::serverError, this, [this, id](int code, const QString &message) { slotShareError(id, code, message); });
    connect(object, &Share::passwordSetError, this, [this, id](int code, const QString &message) {
        // Whether a password without a reply holds is not known: the row shows none.
        _shareIdRecentPasswordHash.remove(id);
        // Comes after the removal, so that a view asking again for PasswordRole finds no password.
        slotSharePasswordSet(id);
        Q_EMIT passwordSetError(id, code, code == lostReplyCode ? lostChangeText() : ShareManager::errorText(code, message));
        rereadAfterLostReply(id, code);
    });
    connect(object, &Share::shareDeleted, this, [this, id] {
        slotRemoveShareWithId(id);
        Q_EMIT shareDeleted(id);
    });
    connect(object, &Share::permissionsSet, this, [this, id] { slotSharePermissionsSet(id); });
    connect(object, &Share::passwordSet, this, [this, id] {
        slotSharePasswordSet(id);
        Q_EMIT passwordSet(id);
    });
    // An empty list of roles tells views that any role may have changed.
    connect(object, &Share::serverStateTaken, this, [this, id] { notifyRow(id, {}); });
    // Notes and expiry dates exist on both kinds of share; name, label and hidden download exist
    // on links only.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        connect(linkShare.data(), &LinkShare::noteSet, this, [this, id] { slotShareNoteSet(id); });
        connect(linkShare.data(), &LinkShare::nameSet, this, [this, id] { slotShareNameSet(id); });
        connect(linkShare.data(), &LinkShare::labelSet, this, [this, id] { slotShareLabelSet(id); });
        connect(linkShare.data(), &LinkShare::expireDateSet, this, [this, id] { slotShareExpireDateSet(id); });
        connect(linkShare.data(), &LinkShare::hideDownloadSet, this, [this, id] { slotHideDownloadSet(id); });
    } else if (const auto userShare = share.objectCast<UserGroupShare>()) {
        connect(userShare.data(), &UserGroupShare::noteSet, this, [this, id] { slotShareNoteSet(id); });
        connect(userShare.data(), &UserGroupShare::expireDateSet, this, [this, id] { slotShareExpireDateSet(id); });
    }

    // Needs the new row in place, since a real link now pushes out the placeholder. Without a
    // link, this adds the placeholder through this same method; the nested call then finds it and
    // stops.
    handleLinkShare();
    Q_EMIT sharesChanged();
}

void ShareModel::slotRemoveShareWithId(const QString &shareId)
{
    // Stands before the checks, so the mark goes even when the id has no row any more.
    _sharesBeingDeleted.remove(shareId);
    if (_shares.isEmpty() || shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    _shareIdRecentPasswordHash.remove(shareId);
    // The entry leaves the hash before the row goes, so code run by the signals below no longer
    // finds the id.
    const QPersistentModelIndex stored = _shareIdIndexHash.take(shareId);
    if (!stored.isValid() || stored.model() != this || stored.parent().isValid()) {
        qCWarning(lcShareModel) << "Won't remove share with id:" << shareId << ", invalid share index: " << QModelIndex(stored);
        return;
    }
    const int row = stored.row();
    // The recipient is read from the row, so this has to come before the row is removed.
    slotRemoveSharee(_shares.at(row)->getShareWith());
    beginRemoveRows(QModelIndex(), row, row);
    _shares.removeAt(row);
    endRemoveRows();
    // With the last link gone, this brings the placeholder row back.
    handleLinkShare();
    Q_EMIT sharesChanged();
}

void ShareModel::slotServerError(int code, const QString &message)
{
    qCWarning(lcShareModel) << "Error from server" << code << message;
    Q_EMIT serverError(code, ShareManager::errorText(code, message));
}

// Ends a failed change: marks are lifted, the row is announced again, and the error goes out once
// for the share and once for the whole model. A lost reply also causes the share to be read again,
// as the server may have made the change.
void ShareModel::slotShareError(const QString &shareId, int code, const QString &message)
{
    // A refused unshare leaves the share as it was; one without a reply is read again.
    _sharesBeingDeleted.remove(shareId);
    // A refused change ends like a confirmed one for the markers it set.
    if (shareId == _permissionChangeShareId)
        setSharePermissionChangeInProgress(shareId, false);
    // The id is compared because an error from another share must not end the mark of a change
    // that still waits for its own answer.
    if (shareId == _hideDownloadChangeShareId)
        setHideDownloadEnabledChangeInProgress(shareId, false);
    // Every role again, so that views drop what they showed ahead of the answer.
    notifyRow(shareId, {});
    const QString text = code == lostReplyCode ? lostChangeText() : ShareManager::errorText(code, message);
    Q_EMIT shareError(shareId, code, text);
    slotServerError(code, text);
    rereadAfterLostReply(shareId, code);
}

// Any code other than lostReplyCode is an answer, so nothing needs to be read. After a lost reply,
// the share comes back through shareFetched and replaces its row, if that is still listed.
void ShareModel::rereadAfterLostReply(const QString &shareId, int code)
{
    if (code == lostReplyCode && _manager && _shareIdIndexHash.contains(shareId))
        _manager->fetchShare(shareId);
}

void ShareModel::slotAddSharee(const ShareePtr &sharee)
{
    // Links have no recipient and pass a null pointer.
    if (!sharee)
        return;
    _sharees.append(sharee);
    Q_EMIT shareesChanged();
}

void ShareModel::slotRemoveSharee(const ShareePtr &sharee)
{
    // Compared by who they are: a listing fetched again brings new objects for the same
    // recipients, and the one added first may be an older object than the row's.
    if (sharee) {
        const auto same = std::find_if(_sharees.begin(), _sharees.end(), [&sharee](const ShareePtr &held) {
            return held && held->type() == sharee->type() && held->shareWith() == sharee->shareWith();
        });
        if (same != _sharees.end())
            _sharees.erase(same);
    }
    Q_EMIT shareesChanged();
}

// Encrypted items that cannot take a file drop link match neither branch and get no placeholder.
void ShareModel::handleLinkShare()
{
    if (!isEncryptedItem())
        handlePlaceholderLinkShare();
    else if (isSecureFileDropSupportedFolder())
        handleSecureFileDropLinkShare();
}

void ShareModel::handlePlaceholderLinkShare()
{
    handlePlaceholder(ShareTypePlaceholderLink, placeholderLinkShareId, _placeholderLinkShare, publicLinkSharesEnabled());
    Q_EMIT sharesChanged();
}

// The caller has already checked that the folder supports file drop, so adding is permitted
// without a further condition.
void ShareModel::handleSecureFileDropLinkShare()
{
    handlePlaceholder(ShareTypeSecureFileDropPlaceholderLink, secureFileDropPlaceholderLinkShareId,
                      _secureFileDropPlaceholderLinkShare, true);
}

// Keeps one rule: the placeholder is shown only while there is no real link. Link and placeholder
// together remove the placeholder, neither of them adds it if permitted, and just one of them
// leaves the rows as they are.
void ShareModel::handlePlaceholder(ShareType placeholderType, const QString &placeholderId, const SharePtr &placeholder, bool mayAdd)
{
    bool linkSeen = false;
    bool placeholderSeen = false;
    // The loop only gathers what is there. Adding or removing changes _shares and so has to wait
    // until it has ended.
    for (const SharePtr &share : qAsConst(_shares)) {
        linkSeen = linkSeen || share->getShareType() == Share::TypeLink;
        placeholderSeen = placeholderSeen || share->getShareType() == Share::ShareType(placeholderType);
        if (linkSeen && placeholderSeen)
            break;
    }
    if (linkSeen && placeholderSeen)
        slotRemoveShareWithId(placeholderId);
    else if (!linkSeen && !placeholderSeen && mayAdd && placeholder)
        slotAddShare(placeholder);
}

// An id without a row is ignored, so late answers for a removed share do no harm here.
void ShareModel::notifyRow(const QString &shareId, const QVector<int> &roles)
{
    const QModelIndex changed = shareIndex(shareId);
    if (changed.isValid())
        Q_EMIT dataChanged(changed, changed, roles);
}

void ShareModel::setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress)
{
    if (_sharePermissionChangeInProgress == isInProgress)
        return;
    _sharePermissionChangeInProgress = isInProgress;
    // Remembers which share set the mark, so that slotShareError() lifts it only for that one.
    _permissionChangeShareId = isInProgress ? shareId : QString();
    notifyRow(shareId, {IsSharePermissionsChangeInProgress});
}

void ShareModel::setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress)
{
    if (_hideDownloadEnabledChangeInProgress == isInProgress)
        return;
    _hideDownloadEnabledChangeInProgress = isInProgress;
    _hideDownloadChangeShareId = isInProgress ? shareId : QString();
    notifyRow(shareId, {IsHideDownloadEnabledChangeInProgress});
}

void ShareModel::slotSharePermissionsSet(const QString &shareId)
{
    if (!_shareIdIndexHash.contains(shareId))
        return;
    // The confirmed rights are announced before the mark is lifted, so a view that unlocks its
    // controls already shows the new mode.
    notifyRow(shareId, {EditingAllowedRole, CurrentPermissionModeRole});
    setSharePermissionChangeInProgress(shareId, false);
}

void ShareModel::slotSharePasswordSet(const QString &shareId)
{
    notifyRow(shareId, {PasswordProtectEnabledRole, PasswordRole});
}

void ShareModel::slotHideDownloadSet(const QString &shareId)
{
    if (!_shareIdIndexHash.contains(shareId))
        return;
    notifyRow(shareId, {HideDownloadEnabledRole});
    setHideDownloadEnabledChangeInProgress(shareId, false);
}

void ShareModel::slotShareNoteSet(const QString &shareId)
{
    notifyRow(shareId, {NoteEnabledRole, NoteRole});
}

void ShareModel::slotShareNameSet(const QString &shareId)
{
    notifyRow(shareId, {LinkShareNameRole});
}

void ShareModel::slotShareLabelSet(const QString &shareId)
{
    // The label is part of a link's display text, so both roles change together.
    notifyRow(shareId, {Qt::DisplayRole, LinkShareLabelRole});
}

void ShareModel::slotShareExpireDateSet(const QString &shareId)
{
    // The enabled role is derived from the date and changes with it.
    notifyRow(shareId, {ExpireDateEnabledRole, ExpireDateRole});
}

void ShareModel::slotLinkShareCreated(const QSharedPointer<LinkShare> &share)
{
    // The made-up password is the user's only way to learn it.
    if (!_pendingLinkPassword.isEmpty() && share->isPasswordSet())
        _shareIdRecentPasswordHash.insert(share->getId(), _pendingLinkPassword);
    _pendingLinkPassword.clear();
    _creationPending = false;
    // Adding the row makes views read its roles, so the password must already be stored by now.
    slotAddShare(share);
}

// Needs a manager; both callers check for one. The password is kept for slotLinkShareCreated(),
// and the kind of link for a second try with a password.
void ShareModel::createLinkShare(bool secureFileDrop, const QString &password)
{
    _pendingLinkIsSecureFileDrop = secureFileDrop;
    _pendingLinkPassword = password;
    _creationPending = true;
    if (secureFileDrop)
        _manager->createSecureFileDropShare(_remotePath, QString(), password);
    else
        _manager->createLinkShare(_remotePath, QString(), password);
}

void ShareModel::createNewLinkShare()
{
    if (isEncryptedItem() && !isSecureFileDropSupportedFolder()) {
        qCWarning(lcShareModel) << "Attempt to create a link share for non-root encrypted folder or a file.";
        return;
    }
    const AccountPtr account = this->account();
    if (!_manager || !account)
        return;
    // If the server asks for an optional password, a random one is sent along. Otherwise the link
    // is first tried without one, and a server that insists answers with
    // linkShareRequiresPassword.
    const QString password = account->capabilities().sharePublicLinkAskOptionalPassword() ? createRandomPassword() : QString();
    createLinkShare(isSecureFileDropSupportedFolder(), password);
}

// The second step after a password was requested. It repeats the last attempt with the same kind
// of link, so a file drop link does not turn into an ordinary one.
void ShareModel::createNewLinkShareWithPassword(const QString &password)
{
    if (!_manager)
        return;
    createLinkShare(_pendingLinkIsSecureFileDrop, password);
}

void ShareModel::createNewUserGroupShare(const ShareePtr &sharee)
{
    if (!sharee)
        return;
    // The recipient's name is another user's: the log gets the kind only.
    qCInfo(lcShareModel) << "Creating new user/group share of type" << sharee->type();
    // The creation stops here and the receiver of the signal has to go on with
    // createNewUserGroupShareWithPassword(). Without this, the request would go out lacking a
    // password the server demands.
    if (sharee->type() == Sharee::Email && validCapabilities() && account()->capabilities().shareEmailPasswordEnforced()) {
        Q_EMIT requestPasswordForEmailSharee(sharee);
        return;
    }
    createNewUserGroupShareWithPassword(sharee, QString());
}

void ShareModel::createNewUserGroupShareFromQml(const QVariant &sharee)
{
    // A value of another type converts to a null pointer, which the called method ignores. The
    // other methods taking a share or sharee from QML rely on the same.
    createNewUserGroupShare(sharee.value<ShareePtr>());
}

void ShareModel::createNewUserGroupShareWithPassword(const ShareePtr &sharee, const QString &password)
{
    if (!sharee || !_manager)
        return;
    _creationPending = true;
    // The sharee's type number is used as the share type, so the two enums must agree on their
    // values. The new share starts with all the permissions the item may be shared with.
    _manager->createShare(_remotePath, Share::ShareType(sharee->type()), sharee->shareWith(), _maxSharingPermissions, password);
}

void ShareModel::createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password)
{
    createNewUserGroupShareWithPassword(sharee.value<ShareePtr>(), password);
}

// Refuses a null share and one whose deletion is under way, so no change is sent for a share about
// to disappear.
bool ShareModel::mayChange(const SharePtr &share) const
{
    return share && !_sharesBeingDeleted.contains(share->getId());
}

void ShareModel::deleteShare(const SharePtr &share)
{
    if (!mayChange(share))
        return;
    // Marked before the request goes out, so a second click sends nothing. The mark is lifted when
    // the row is removed, when the share reports an error, or on a reset.
    _sharesBeingDeleted.insert(share->getId());
    share->deleteShare();
}

void ShareModel::deleteShareFromQml(const QVariant &share)
{
    deleteShare(share.value<SharePtr>());
}

void ShareModel::setPermissions(const SharePtr &share, Share::Permissions permissions)
{
    if (!mayChange(share))
        return;
    // Set before the request, so that any answer finds the mark and can lift it.
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::togglePermission(const SharePtr &share, SharePermission permission, bool enable)
{
    // New rights are built from the share's current ones. If resharing were switched while an
    // editing change still waits, the second request could be built without the editing bit and
    // undo the first.
    if (!share || _sharePermissionChangeInProgress)
        return;
    Share::Permissions permissions = share->getPermissions();
    permissions.setFlag(permission, enable);
    setPermissions(share, permissions);
}

void ShareModel::toggleShareAllowEditing(const SharePtr &share, bool enable)
{
    togglePermission(share, SharePermissionUpdate, enable);
}

void ShareModel::toggleShareAllowEditingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowEditing(share.value<SharePtr>(), enable);
}

void ShareModel::toggleShareAllowResharing(const SharePtr &share, bool enable)
{
    togglePermission(share, SharePermissionShare, enable);
}

void ShareModel::toggleShareAllowResharingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowResharing(share.value<SharePtr>(), enable);
}

void ShareModel::changePermissionModeFromQml(const QVariant &share, SharePermissionsMode permissionMode)
{
    const auto sharePtr = share.value<SharePtr>();
    if (!sharePtr || _sharePermissionChangeInProgress)
        return;
    const QModelIndex row = shareIndex(sharePtr->getId());
    if (!row.isValid()) {
        qCWarning(lcShareModel) << "Can't change permission mode for:" << sharePtr->getId() << ", invalid share index: " << row;
        return;
    }
    // Choosing the mode already shown sends nothing.
    if (row.data(CurrentPermissionModeRole).value<SharePermissionsMode>() == permissionMode)
        return;
    // View only is the starting value, which is why its case below changes nothing.
    Share::Permissions permissions = SharePermissionRead;
    switch (permissionMode) {
    case ModeUploadAndEditing:
        permissions = modePermissions;
        break;
    case ModeFileDropOnly:
        permissions = SharePermissionCreate;
        break;
    case ModeViewOnly:
        break;
    }
    // A link is its mode; a recipient keeps the rights the page offers no control for, such
    // as resharing.
    if (!sharePtr.objectCast<LinkShare>())
        permissions |= sharePtr->getPermissions() & ~modePermissions & ~Share::Permissions(SharePermissionDefault);
    // A recipient with read and reshare who is given upload and editing gets all four mode bits
    // and keeps reshare. A link gets the mode bits alone.
    setPermissions(sharePtr, permissions);
}

void ShareModel::toggleHideDownloadFromQml(const QVariant &share, bool enable)
{
    const auto linkShare = share.value<SharePtr>().objectCast<LinkShare>();
    // A share that is not a link casts to null and is refused by mayChange(). A further switch
    // waits until the running one is answered.
    if (!mayChange(linkShare) || _hideDownloadEnabledChangeInProgress)
        return;
    setHideDownloadEnabledChangeInProgress(linkShare->getId(), true);
    linkShare->setHideDownload(enable);
}

void ShareModel::toggleSharePasswordProtect(const SharePtr &share, bool enable)
{
    if (!mayChange(share))
        return;
    // An empty password switches the protection off.
    if (!enable) {
        share->setPassword(QString());
        return;
    }
    const QString password = createRandomPassword();
    // Stored before sending, so the row can show the password once the server confirms it. If
    // setting it fails, the passwordSetError handler removes it again.
    _shareIdRecentPasswordHash.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::toggleSharePasswordProtectFromQml(const QVariant &share, bool enable)
{
    toggleSharePasswordProtect(share.value<SharePtr>(), enable);
}

void ShareModel::setSharePassword(const SharePtr &share, const QString &password)
{
    if (!mayChange(share))
        return;
    _shareIdRecentPasswordHash.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::setSharePasswordFromQml(const QVariant &share, const QString &password)
{
    setSharePassword(share.value<SharePtr>(), password);
}

// An invalid date takes the expiry date away. Rows that are neither a link nor a user or group
// share are left alone.
void ShareModel::setExpireDate(const SharePtr &share, const QDate &date)
{
    if (!mayChange(share))
        return;
    if (const auto linkShare = share.objectCast<LinkShare>())
        linkShare->setExpireDate(date);
    else if (const auto userShare = share.objectCast<UserGroupShare>())
        userShare->setExpireDate(date);
}

// Switching on starts with tomorrow: on 31 January the date becomes 1 February.
void ShareModel::toggleShareExpirationDate(const SharePtr &share, bool enable)
{
    if (share)
        setExpireDate(share, enable ? _dateTimeProvider->currentDate().addDays(1) : QDate());
}

void ShareModel::toggleShareExpirationDateFromQml(const QVariant &share, bool enable)
{
    toggleShareExpirationDate(share.value<SharePtr>(), enable);
}

void ShareModel::setShareExpireDate(const SharePtr &share, qint64 milliseconds)
{
    // Any moment within a UTC day gives that day: both 86400000 and 90000000 become 2 January
    // 1970.
    if (share)
        setExpireDate(share, QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).date());
}

void ShareModel::setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds)
{
    bool isNumber = false;
    const qint64 value = milliseconds.toLongLong(&isNumber);
    // Without this check, a value that is no number would read as 0 and set 1 January 1970.
    if (isNumber)
        setShareExpireDate(share.value<SharePtr>(), value);
}

void ShareModel::toggleShareNoteToRecipient(const SharePtr &share, bool enable)
{
    if (!share || (!share.objectCast<LinkShare>() && !share.objectCast<UserGroupShare>()))
        return;
    const QString id = share->getId();
    if (enable) {
        // Switching on only opens the note field in this model; nothing is sent until a text is
        // saved.
        _noteEditorShareIds.insert(id);
        slotShareNoteSet(id);
        return;
    }
    _noteEditorShareIds.remove(id);
    const QModelIndex row = shareIndex(id);
    // Only an existing note has to be deleted on the server, by sending an empty one. Without a
    // note, refreshing the row is enough to close the field.
    if (row.isValid() && !row.data(NoteRole).toString().isEmpty())
        setShareNote(share, QString());
    else
        slotShareNoteSet(id);
}

void ShareModel::toggleShareNoteToRecipientFromQml(const QVariant &share, bool enable)
{
    toggleShareNoteToRecipient(share.value<SharePtr>(), enable);
}

void ShareModel::setShareNote(const SharePtr &share, const QString &note)
{
    if (!mayChange(share))
        return;
    if (const auto linkShare = share.objectCast<LinkShare>())
        linkShare->setNote(note);
    else if (const auto userShare = share.objectCast<UserGroupShare>())
        userShare->setNote(note);
}

void ShareModel::setShareNoteFromQml(const QVariant &share, const QString &note)
{
    setShareNote(share.value<SharePtr>(), note);
}

void ShareModel::setLinkShareLabel(const QSharedPointer<LinkShare> &linkShare, const QString &label)
{
    if (mayChange(linkShare))
        linkShare->setLabel(label);
}

void ShareModel::setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label)
{
    // A share that is not a link becomes null in the cast, and mayChange() then refuses it.
    setLinkShareLabel(linkShare.value<SharePtr>().objectCast<LinkShare>(), label);
}

} // namespace SKV
