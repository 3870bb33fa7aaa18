// SPDX-License-Identifier: GPL-2.0-or-later
#include "activitylistmodel.h"

#include "account.h"
#include "accountapp.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "caseclashfilenamedialog.h"
#include "clock.h"
#include "conflictdialog.h"
#include "datetimeprovider.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "invalidfilenamedialog.h"
#include "jsonapijob.h"
#include "skarvelgui.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "systray.h"
#include "utility.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>

namespace SKV {

// Holds the rows of the tray's activity list and serves them to the views by role. Server
// activities arrive page by page: startFetchJob() requests a page, activitiesReceived() ends the
// fetching state, and ingestActivities() drops known ids and appends the rest. Notifications,
// errors and ignored files enter through their own methods but end in the same insertRows().
// _finalList and _pathCache run in parallel, so both must change together. Triggering a row opens
// a dialog, a local folder or the browser, starts a sync, or emits sendNotificationRequest for
// others to carry out.
Q_LOGGING_CATEGORY(lcActivity, "corvane.gui.activity", QtInfoMsg)

namespace {
const QString activitiesPath = QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity");
const QString notificationsPath = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications/");
// These two object types mark placeholder rows. The code that adds or removes such rows recognises
// them by this text in the first or last row.
const QString fetchingObjectType = QStringLiteral("dummy_fetching_activity");
const QString moreActivitiesObjectType = QStringLiteral("activity_fetch_more_activities");
const QString fetchingIcon = QStringLiteral("qrc:///client/theme/colored/change-bordered.svg");
const QString coloredIcons = QStringLiteral("qrc:///client/theme/colored/");
const QString trayImageProvider = QStringLiteral("image://tray-image-provider/");
const QString replyIcon = QStringLiteral("image://svgimage-custom-color/reply.svg/");
// Asked for as the limit of every activity request; the "since" value moves on from page to page.
constexpr int pageSize = 50;

QString colourFolder(bool dark)
{
    // The flag describes the background, so the dark variant takes the white icons.
    return dark ? QStringLiteral("qrc:///client/theme/white/") : QStringLiteral("qrc:///client/theme/black/");
}

// The sync status decides first; only a status without its own icon falls through to the file
// action. Rows with a preview use the bordered variants. The plain change icon differs from the
// others: without a preview it comes from the black or white folder, not from the coloured one.
QString syncFileItemIcon(const Activity &activity, const QString &folder)
{
    switch (activity.syncFileItemStatus) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        return folder + QLatin1String("state-error.svg");
    case SyncFileItem::SoftError:
    case SyncFileItem::Conflict:
    case SyncFileItem::FileLocked:
    case SyncFileItem::Restoration:
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
    case SyncFileItem::FileNameClash:
        return folder + QLatin1String("state-warning.svg");
    case SyncFileItem::FileIgnored:
        return folder + QLatin1String("state-info.svg");
    default:
        break;
    }
    const bool bordered = !activity.previews.isEmpty();
    if (activity.fileAction == QLatin1String("file_created"))
        return coloredIcons + (bordered ? QLatin1String("add-bordered.svg") : QLatin1String("add.svg"));
    if (activity.fileAction == QLatin1String("file_deleted"))
        return coloredIcons + (bordered ? QLatin1String("delete-bordered.svg") : QLatin1String("delete.svg"));
    return bordered ? coloredIcons + QLatin1String("change-bordered.svg") : folder + QLatin1String("change.svg");
}

// The first hit wins: a chat notification with an avatar keeps the chat icon even if its icon
// field is set, and sync rows never get as far as the icon field.
QString iconUrl(const Activity &activity, bool dark)
{
    const QString folder = colourFolder(dark);
    if (activity.type == Activity::NotificationType && !activity.parleyNotificationData.userAvatar.isEmpty())
        return coloredIcons + QLatin1String("parley-bordered.svg");
    if (activity.type == Activity::SyncResultType)
        return folder + QLatin1String("state-error.svg");
    if (activity.type == Activity::SyncFileItemType)
        return syncFileItemIcon(activity, folder);
    if (activity.icon.isEmpty())
        return folder + QLatin1String("activity.svg");
    // The colour travels as the last path segment: an icon "a.svg" in the dark variant ends in
    // "a.svg/white".
    return trayImageProvider + activity.icon + QLatin1Char('/') + (dark ? QLatin1String("white") : QLatin1String("black"));
}

QVariant typeName(Activity::Type type)
{
    // There is no default, so a compiler that checks enum switches can point at a Type added
    // later. The empty result is left for values outside the enum.
    switch (type) {
    case Activity::NotificationType:
        return QStringLiteral("Notification");
    case Activity::SyncResultType:
        return QStringLiteral("Sync");
    case Activity::SyncFileItemType:
        return QStringLiteral("File");
    case Activity::DummyFetchingActivityType:
    case Activity::ActivityType:
    case Activity::DummyMoreActivitiesAvailableType:
        return QStringLiteral("Activity");
    }
    return {};
}

// Gives an empty variant when there is nothing to show. An avatar wins over previews, and its map
// has fewer keys: link, mimeType and the other preview details exist only when isUserAvatar is
// false.
QVariant thumbnail(const Activity &activity)
{
    if (activity.type == Activity::NotificationType && !activity.parleyNotificationData.userAvatar.isEmpty()) {
        return QVariantMap{{QStringLiteral("source"), activity.parleyNotificationData.userAvatar},
                           {QStringLiteral("isMimeTypeIcon"), false},
                           {QStringLiteral("isUserAvatar"), true}};
    }
    if (activity.previews.isEmpty())
        return {};
    const PreviewData &preview = activity.previews.first();
    QVariantMap map;
    map.insert(QStringLiteral("source"), QString(trayImageProvider + preview.source));
    map.insert(QStringLiteral("link"), preview.link);
    map.insert(QStringLiteral("mimeType"), preview.mimeType);
    map.insert(QStringLiteral("fileId"), preview.fileId);
    map.insert(QStringLiteral("view"), preview.view);
    map.insert(QStringLiteral("isMimeTypeIcon"), preview.isMimeTypeIcon);
    map.insert(QStringLiteral("filename"), preview.filename);
    map.insert(QStringLiteral("isUserAvatar"), false);
    return map;
}

// States that the user resolves in a dialog, so data() does not offer to dismiss such rows. They
// are the same ones slotTriggerDefaultAction() handles before it opens a path; keep the two in
// step.
bool isNameProblem(SyncFileItem::Status status)
{
    return status == SyncFileItem::FileNameClash || status == SyncFileItem::Conflict
        || status == SyncFileItem::FileNameInvalid || status == SyncFileItem::FileNameInvalidOnServer;
}

Folder *folderByAlias(const QString &alias)
{
    FolderMan *manager = FolderMan::instance();
    return manager ? manager->folder(alias) : nullptr;
}

// Server paths may hold ".." or lead through a symlink: only a file that really lies inside a
// sync folder may be opened or shown.
bool liesInsideSyncFolder(const QString &localPath)
{
    // canonicalFilePath() resolves links and dots and is empty for a file that does not exist, so
    // a missing file counts as outside.
    const QString canonical = QFileInfo(localPath).canonicalFilePath();
    FolderMan *manager = FolderMan::instance();
    if (canonical.isEmpty() || !manager)
        return false;
    for (Folder *folder : manager->map()) {
        const QString root = folder->path(); // canonical, with a trailing slash
        // The slash at the end of root keeps siblings out: with root "/home/u/Sync/", the file
        // "/home/u/Sync2/a" does not match. The folder itself has no trailing slash in canonical
        // form, so it is compared with one added.
        if (canonical.startsWith(root) || canonical + QLatin1Char('/') == root)
            return true;
    }
    return false;
}
} // namespace

// Starts without an account; fetching stays off until setAccountState() supplies one, because
// canFetchActivities() needs it.
ActivityListModel::ActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
{
    // Rows show their age in words, which goes stale without any change in the data, so a timer
    // drives refreshAges().
    Timer *ageTimer = Clock::instance()->createTimer(this);
    connect(ageTimer, &Timer::timeout, this, &ActivityListModel::refreshAges);
    ageTimer->start(ageRefreshInterval);
    if (FolderMan *folders = FolderMan::instance())
        connect(folders, &FolderMan::folderListChanged, this, &ActivityListModel::dropRowsOfRemovedFolders);
}

ActivityListModel::~ActivityListModel() = default;

void ActivityListModel::dropRowsOfRemovedFolders(const QMap<QString, Folder *> &folders)
{
    // A removed folder's conflicts and errors can no longer be acted on: their buttons would
    // find no folder.
    const auto ofRemovedFolder = [&folders](const Activity &activity) {
        // Only rows that a sync produced and that name a folder can match; server activities and
        // notifications stay.
        return (activity.type == Activity::SyncFileItemType || activity.type == Activity::SyncResultType)
            && !activity.folder.isEmpty() && !folders.contains(activity.folder);
    };
    // Collected as copies first, because removeActivityFromActivityList() alters _finalList and
    // would upset a loop over it.
    ActivityList gone;
    std::copy_if(_finalList.cbegin(), _finalList.cend(), std::back_inserter(gone), ofRemovedFolder);
    for (const Activity &activity : qAsConst(gone))
        removeActivityFromActivityList(activity);
    // Errors whose visible row is already gone are not among the collected rows, so the error list
    // is swept on its own.
    _notificationErrorsLists.erase(std::remove_if(_notificationErrorsLists.begin(), _notificationErrorsLists.end(), ofRemovedFolder),
                                   _notificationErrorsLists.end());
}

void ActivityListModel::setDateTimeProvider(std::unique_ptr<DateTimeProvider> provider)
{
    // Takes ownership and frees the provider used before. It must not be null, since
    // currentDateTime() uses it unchecked; the age texts and the age limit for activities are
    // worked out from that time.
    _dateTimeProvider = std::move(provider);
}

QDateTime ActivityListModel::currentDateTime() const
{
    return _dateTimeProvider->currentDateTime();
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    // Views bind to these names, so changing one breaks them without a compile error. Name and
    // role do not always match: ActionRole is "type", ActionTextRole is "subject", and "dateTime"
    // carries a finished text, not a date.
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles[DisplayPathRole] = "displayPath";
    roles[PathRole] = "path";
    roles[OpenablePathRole] = "openablePath";
    roles[DisplayLocationRole] = "displayLocation";
    roles[LinkRole] = "link";
    roles[MessageRole] = "message";
    roles[ActionRole] = "type";
    roles[DarkIconRole] = "darkIcon";
    roles[LightIconRole] = "lightIcon";
    roles[ActionTextRole] = "subject";
    roles[ActionsLinksRole] = "links";
    roles[ActionsLinksContextMenuRole] = "linksContextMenu";
    roles[ActionsLinksForActionButtonsRole] = "linksForActionButtons";
    roles[ActionTextColorRole] = "activityTextTitleColor";
    roles[ObjectTypeRole] = "objectType";
    roles[ObjectIdRole] = "objectId";
    roles[ObjectNameRole] = "objectName";
    roles[PointInTimeRole] = "dateTime";
    roles[DisplayActions] = "displayActions";
    roles[ShowFileDetailsRole] = "showFileDetails";
    roles[ShareableRole] = "isShareable";
    roles[DismissableRole] = "isDismissable";
    roles[IsCurrentUserFileActivityRole] = "isCurrentUserFileActivity";
    roles[ThumbnailRole] = "thumbnail";
    roles[ParleyNotificationConversationTokenRole] = "conversationToken";
    roles[ParleyNotificationMessageIdRole] = "messageId";
    roles[ParleyNotificationMessageSentRole] = "messageSent";
    roles[ParleyNotificationUserAvatarRole] = "userAvatar";
    roles[ActivityIndexRole] = "activityIndex";
    roles[ActivityRole] = "activity";
    roles[ParleyNotificationReplyErrorRole] = "replyError";
    return roles;
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so Qt expects zero rows below a valid index.
    return parent.isValid() ? 0 : _finalList.size();
}

// Resolves the server path of an entry to paths on this computer. This searches the sync folders,
// asks the disk and may read the journal, which is why rowPaths() keeps the result.
ActivityListModel::RowPaths ActivityListModel::computeRowPaths(const Activity &activity) const
{
    RowPaths paths;
    // Set first, so an empty result counts as computed too and is not worked out again each time a
    // role is read.
    paths.known = true;
    const AccountStatePtr state = AccountManager::instance()->account(activity.accName);
    FolderMan *manager = FolderMan::instance();
    if (!state || !manager)
        return paths;
    Folder *folder = folderByAlias(activity.folder);
    // An entry with a known folder names its file relative to that folder, so the folder's remote
    // path goes in front: "Docs/" and "a.txt" give "Docs/a.txt". Without a folder the name is
    // taken as the full server path.
    const auto serverPath = [folder](const QString &name) {
        return folder ? folder->remotePathTrailingSlash() + name : name;
    };
    // The first local copy of the server path that really lies inside a sync folder.
    const auto localFile = [&](const QString &name) {
        if (name.isEmpty())
            return QString();
        const QStringList candidates = manager->findFileInLocalFolders(serverPath(name), state->account());
        const QString candidate = candidates.isEmpty() ? QString() : QDir::cleanPath(candidates.first());
        return !candidate.isEmpty() && liesInsideSyncFolder(candidate) ? candidate : QString();
    };

    // For a rename the lookup uses renamedFile, while displayPath further down still comes from
    // activity.file.
    const bool renamed = activity.fileAction == QLatin1String("file_renamed") && !activity.renamedFile.isEmpty();
    const QString file = renamed ? activity.renamedFile : activity.file;
    // Kept apart from paths.localPath, which is cleared below for encrypted files: those lose
    // their local and openable paths but can still show a display path.
    const QString local = localFile(file);
    paths.localPath = local;
    if (folder && !paths.localPath.isEmpty()) {
        // The journal is asked without a leading slash: "/a/b.txt" is looked up as "a/b.txt".
        const QString journalPath = file.startsWith(QLatin1Char('/')) ? file.mid(1) : file;
        SyncJournalFileRecord record;
        if (!folder->journalDb()->getFileRecord(journalPath, &record))
            qCWarning(lcActivity) << "could not get file from local DB" << journalPath;
        else if (record.isValid() && (record.isE2eEncrypted() || !record.e2eMangledName().isEmpty()))
            paths.localPath.clear();
    }

    if (!paths.localPath.isEmpty()) {
        const QFileInfo info(paths.localPath);
        // A row that stands for several objects opens the directory of the file found, a single
        // one the file itself.
        paths.openablePath =
            activity.isMultiObjectActivity ? QFileInfo(info.absolutePath()).canonicalFilePath() : info.canonicalFilePath();
    }

    // When the name looked up was activity.file, the search above has already answered this; only
    // a different name costs a second search.
    const bool displayable = file == activity.file ? !local.isEmpty() : !localFile(activity.file).isEmpty();
    if (displayable) {
        QString display = serverPath(activity.file);
        // One leading separator goes, so "/Docs/a.txt" is shown as "Docs/a.txt".
        if (display.startsWith(QLatin1Char('/')) || display.startsWith(QLatin1Char('\\')))
            display.remove(0, 1);
        paths.displayPath = display;
    }
    return paths;
}

const ActivityListModel::RowPaths &ActivityListModel::rowPaths(int row) const
{
    // The cache has one slot per entry of _finalList, so row must be valid there. A slot is filled
    // on first use and kept until the row is replaced or the account state is set. Don't hold the
    // returned reference across a change of the rows.
    RowPaths &cached = _pathCache[row];
    if (!cached.known)
        cached = computeRowPaths(_finalList.at(row));
    return cached;
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _finalList.size())
        return {};
    const Activity &activity = _finalList.at(index.row());
    const AccountStatePtr rowState = AccountManager::instance()->account(activity.accName);
    // A model tied to an account gives no data for rows whose account is not found; a model
    // without one still serves them.
    if (!rowState && _accountState)
        return {};

    // Lambdas, so that roles that need no path do not cause the lookup.
    const auto localPath = [&]() { return rowPaths(index.row()).localPath; };
    // A file that vanished since shows no file details; one stat instead of resolving the path again.
    const auto openablePath = [&]() {
        const QString &path = rowPaths(index.row()).openablePath;
        return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
    };

    switch (role) {
    case DarkIconRole:
        return iconUrl(activity, true);
    case LightIconRole:
        return iconUrl(activity, false);
    case AccountRole:
        return activity.accName;
    case ObjectTypeRole:
        return activity.objectType;
    case ObjectIdRole:
        return activity.objectId;
    case ObjectNameRole:
        return activity.objectName;
    case ActionsLinksRole: {
        QVariantList links;
        for (const ActivityLink &link : activity.links)
            links.append(QVariant::fromValue(link));
        return links;
    }
    case ActionsLinksContextMenuRole:
        return convertLinksToMenuEntries(activity);
    case ActionsLinksForActionButtonsRole:
        return convertLinksToActionButtons(activity);
    case ActionTextRole:
        return activity.subjectDisplay.isEmpty() ? activity.subject : activity.subjectDisplay;
    case ActionTextColorRole:
        // Rows with id -1, such as the hint at further activities, get a grey title here and no
        // age text under PointInTimeRole.
        return activity.id == -1 ? QStringLiteral("#808080") : QStringLiteral("#222");
    case ActionRole:
        return typeName(activity.type);
    case MessageRole:
        return activity.message;
    case DisplayPathRole:
        return rowPaths(index.row()).displayPath;
    case PathRole: {
        // localPath names the file, but this role gives the directory that holds it:
        // "/home/u/Sync/a.txt" yields "/home/u/Sync".
        const QString path = localPath();
        return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
    }
    case OpenablePathRole:
        return openablePath();
    case DisplayLocationRole: {
        const QString displayPath = rowPaths(index.row()).displayPath;
        // QFileInfo::path() gives "." for a bare file name, so "a.txt" shows no location, while
        // "Docs/a.txt" shows "Docs".
        const QString location = displayPath.isEmpty() ? QString() : QFileInfo(displayPath).path();
        return location == QLatin1String(".") || location == QLatin1String("/") ? QString() : location;
    }
    case LinkRole:
        return activity.link.isEmpty() ? QString() : activity.link.toString();
    case PointInTimeRole:
        return activity.id == -1 ? QString() : Utility::timeAgoInWords(activity.dateTime.toLocalTime(), currentDateTime());
    case AccountConnectedRole:
        return rowState && rowState->isConnected();
    case DisplayActions:
        return _displayActions;
    case ShowFileDetailsRole:
        // The cheap tests come first, as openablePath() may search folders and asks the disk.
        return _displayActions && activity.objectType == QLatin1String("files")
            && activity.fileAction != QLatin1String("file_deleted") && activity.syncFileItemStatus != SyncFileItem::FileIgnored
            && !openablePath().isEmpty();
    case ShareableRole:
        return {};
    case DismissableRole:
        return !activity.links.isEmpty() && !isNameProblem(activity.syncFileItemStatus);
    case IsCurrentUserFileActivityRole:
        return activity.isCurrentUserFileActivity;
    case ThumbnailRole:
        return thumbnail(activity);
    case ParleyNotificationConversationTokenRole:
        return activity.parleyNotificationData.conversationToken;
    case ParleyNotificationMessageIdRole:
        return activity.parleyNotificationData.messageId;
    case ParleyNotificationMessageSentRole:
        return replyMessageSent(activity);
    case ParleyNotificationUserAvatarRole:
        return activity.parleyNotificationData.userAvatar;
    case ActivityIndexRole:
        return index.row();
    case ActivityRole:
        return QVariant::fromValue(activity);
    case ParleyNotificationReplyErrorRole:
        return activity.parleyNotificationData.replyError;
    default:
        return {};
    }
}

QString ActivityListModel::replyMessageSent(const Activity &activity) const
{
    return activity.parleyNotificationData.messageSent;
}

Activity ActivityListModel::activityAt(int row) const
{
    // A row outside the list gives a default entry, whose type is the fetching placeholder;
    // callers must not take it for a real row.
    return row >= 0 && row < _finalList.size() ? _finalList.at(row) : Activity();
}

int ActivityListModel::rowOfChatMessage(int row, const QString &conversationToken, const QString &messageId) const
{
    const auto isTheMessage = [&](const Activity &entry) {
        return entry.type == Activity::NotificationType && entry.parleyNotificationData.conversationToken == conversationToken
            && entry.parleyNotificationData.messageId == messageId;
    };
    // The given row is only a first guess, since rows may have come or gone after the caller noted
    // it. If another entry sits there, the whole list is searched by conversation token and
    // message id; -1 means the message is no longer listed.
    if (row >= 0 && row < _finalList.size() && isTheMessage(_finalList.at(row)))
        return row;
    const auto found = std::find_if(_finalList.cbegin(), _finalList.cend(), isTheMessage);
    return found == _finalList.cend() ? -1 : int(found - _finalList.cbegin());
}

bool ActivityListModel::replaceActivity(const Activity &activity)
{
    const int row = rowOf(activity);
    if (row < 0)
        return false;
    Activity &entry = _finalList[row];
    // setReplyMessageSent() and setReplyError() store their state in the row itself. It is saved
    // before the entry is overwritten and put back afterwards; otherwise a refreshed notification
    // would lose the reply and its error.
    const ParleyNotificationData chat = entry.parleyNotificationData;
    const bool wasConflict = entry.syncFileItemStatus == SyncFileItem::Conflict;
    entry = activity;
    entry.parleyNotificationData.messageSent = chat.messageSent;
    entry.parleyNotificationData.replyError = chat.replyError;
    // The new entry may name another file or folder, so its paths must be worked out anew before
    // the views read them.
    _pathCache[row] = RowPaths();
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed);
    // Old and new status both count: a conflict may have appeared, been resolved, or only changed
    // its details.
    if (wasConflict || activity.syncFileItemStatus == SyncFileItem::Conflict) {
        updateHasSyncConflicts();
        Q_EMIT allConflictsChanged();
    }
    return true;
}

ActivityList ActivityListModel::allConflicts() const
{
    ActivityList conflicts;
    for (const Activity &activity : _finalList) {
        if (activity.syncFileItemStatus == SyncFileItem::Conflict)
            conflicts.append(activity);
    }
    return conflicts;
}

bool ActivityListModel::canFetchActivities() const
{
    return _accountState && _accountState->isConnected() && _accountState->account()->capabilities().hasActivities();
}

bool ActivityListModel::canFetchMore(const QModelIndex &) const
{
    // No further pages are loaded while the tray is closed. Whether the server offers activities
    // at all is not asked here but in fetchMore().
    return _accountState && _accountState->isConnected() && Systray::instance()->isOpen() && !_doneFetching
        && !_currentlyFetching;
}

void ActivityListModel::fetchMore(const QModelIndex &)
{
    if (canFetchActivities())
        startFetchJob();
}

void ActivityListModel::setAccountState(AccountState *state)
{
    _accountState = state;
    // Rows resolved while their account was not yet known hold empty paths; emptying the slots
    // gives them another try on next use.
    std::fill(_pathCache.begin(), _pathCache.end(), RowPaths());
    Q_EMIT accountStateChanged();
}

void ActivityListModel::slotRefreshActivity()
{
    // Starts over without clearing the rows: the cursor goes back to 0, and ingestActivities()
    // skips the ids that are already shown. If no fetch is possible, _doneFetching is set so that
    // views stop asking.
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    if (canFetchActivities())
        startFetchJob();
    else
        _doneFetching = true;
}

void ActivityListModel::slotRefreshActivityInitial()
{
    // Once a page has been stored, further calls do nothing until clearActivities() empties the
    // store.
    if (_activityLists.isEmpty() && !_currentlyFetching)
        slotRefreshActivity();
}

void ActivityListModel::startFetchJob()
{
    if (!_accountState || !_accountState->isConnected() || _currentlyFetching)
        return;
    auto *job = new JsonApiJob(_accountState->account(), activitiesPath, this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);

    QUrlQuery params;
    params.addQueryItem(QStringLiteral("previews"), QStringLiteral("true"));
    // The id of the last entry taken in serves as the cursor for the next page.
    params.addQueryItem(QStringLiteral("since"), QString::number(_currentItem));
    params.addQueryItem(QStringLiteral("limit"), QString::number(pageSize));
    job->addQueryParams(params);

    // Set before the job starts, so a call that comes in while it runs returns at the top. On an
    // empty list this also shows the placeholder row.
    setAndRefreshCurrentlyFetching(true);
    qCInfo(lcActivity) << "Start fetching activities for " << _accountState->account()->displayName();
    job->start();
}

void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    // A missing or malformed "ocs" or "data" turns into an empty array step by step, so such a
    // reply is treated like the end of the list.
    const QJsonArray activities =
        json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    if (!_accountState)
        return;
    // Set before the placeholder row is removed below, so a view that reacts to the removal finds
    // canFetchMore() false.
    if (activities.isEmpty())
        _doneFetching = true;
    // Takes the placeholder away before the page is added, so the new rows do not appear beneath
    // it.
    setAndRefreshCurrentlyFetching(false);
    ingestActivities(activities);
    Q_EMIT activityJobStatusCode(statusCode);
}

void ActivityListModel::ingestActivities(const QJsonArray &activities)
{
    // Entries dated before this moment count as old, which matters only while _hideOldActivities
    // is set.
    const QDateTime oldestDate = currentDateTime().addDays(-_maxActivitiesDays);
    ActivityList page;
    for (const QJsonValue &value : activities) {
        const Activity activity = Activity::fromActivityJson(value.toObject(), _accountState->account());
        // After a refresh the reply can repeat entries that are already listed; their ids are
        // passed over here.
        if (_presentedActivities.contains(activity.id))
            continue;
        page.append(activity);
        _presentedActivities.insert(activity.id);
        _currentItem = static_cast<int>(activity.id);

        // The entry that reaches a limit has already been added, so it is still shown, and the
        // rest of the page is dropped. Were _maxActivities 100, the hundredth id would be shown,
        // the hint row would follow it, and paging would stop until the next refresh.
        if (_presentedActivities.size() >= _maxActivities || (_hideOldActivities && activity.dateTime < oldestDate)) {
            _showMoreActivitiesAvailableEntry = true;
            _doneFetching = true;
            break;
        }
    }
    if (page.isEmpty())
        return;
    // By now the cursor and _doneFetching are final for this page, so a view that calls
    // fetchMore() while rows go in asks for the page after it. The hint row must follow the page,
    // since it belongs at the end.
    addEntriesToActivityList(page);
    appendMoreActivitiesAvailableEntry();
    _activityLists.append(page);
}

void ActivityListModel::clearActivities()
{
    // Both lists are emptied within one reset, so views do not see rows without their cache slots.
    // Forgetting the presented ids and the cursor lets a later fetch bring the same activities
    // again.
    beginResetModel();
    _finalList.clear();
    _pathCache.clear();
    _activityLists.clear();
    _presentedActivities.clear();
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    endResetModel();
    updateHasSyncConflicts();
    // A fetch may still be running; the empty list then gets its placeholder row back.
    insertOrRemoveDummyFetchingActivity();
}

void ActivityListModel::setAndRefreshCurrentlyFetching(bool value)
{
    if (_currentlyFetching == value)
        return;
    _currentlyFetching = value;
    insertOrRemoveDummyFetchingActivity();
}

void ActivityListModel::insertOrRemoveDummyFetchingActivity()
{
    // The placeholder is added only to an empty list. Later rows are appended, so it stays first
    // and is looked for there when the fetch ends.
    if (_currentlyFetching && _finalList.isEmpty()) {
        _dummyFetchingActivities = Activity();
        _dummyFetchingActivities.type = Activity::DummyFetchingActivityType;
        _dummyFetchingActivities.accName = _accountState ? _accountState->account()->displayName() : QString();
        // Distinct from the -1 of the hint row. Removal finds the row by type, id and account,
        // which is why the entry is kept in a member.
        _dummyFetchingActivities.id = -2;
        _dummyFetchingActivities.objectType = fetchingObjectType;
        _dummyFetchingActivities.subject = tr("Fetching activities …");
        _dummyFetchingActivities.dateTime = currentDateTime();
        _dummyFetchingActivities.icon = fetchingIcon;
        addEntriesToActivityList({_dummyFetchingActivities});
    } else if (!_currentlyFetching && !_finalList.isEmpty() && _finalList.first().objectType == fetchingObjectType) {
        removeActivityFromActivityList(_dummyFetchingActivities);
    }
}

void ActivityListModel::appendMoreActivitiesAvailableEntry()
{
    // A hint row that is already last is not doubled. The code below needs _accountState, which
    // activitiesReceived() has checked before it gets here.
    if (!_showMoreActivitiesAvailableEntry || _finalList.isEmpty()
        || _finalList.last().objectType == moreActivitiesObjectType)
        return;
    Activity entry;
    entry.type = Activity::DummyMoreActivitiesAvailableType;
    entry.accName = _accountState->account()->displayName();
    entry.id = -1;
    entry.objectType = moreActivitiesObjectType;
    entry.subject = tr("For more activities please open the Activity app.");
    entry.dateTime = currentDateTime();
    // If the account has no such app, the row still appears but without a link.
    if (AccountApp *app = _accountState->findApp(QStringLiteral("activity")))
        entry.link = app->url();
    addEntriesToActivityList({entry});
}

void ActivityListModel::insertRows(int first, const ActivityList &rows)
{
    // The entries are appended, so first must be the current end of the list: with 3 rows present
    // and 2 added, views are told of rows 3 to 4. An empty list would announce an invalid range,
    // so callers must filter it out. Each entry gets an empty cache slot at the same position.
    beginInsertRows(QModelIndex(), first, first + rows.size() - 1);
    for (const Activity &activity : rows) {
        _finalList.append(activity);
        _pathCache.append(RowPaths());
    }
    endInsertRows();
}

void ActivityListModel::addEntriesToActivityList(const ActivityList &activityList)
{
    if (activityList.isEmpty())
        return;
    insertRows(_finalList.size(), activityList);
    // New rows can only add conflicts; a full scan per added row would grow with the list.
    const bool added = std::any_of(activityList.cbegin(), activityList.cend(), [](const Activity &activity) {
        return activity.syncFileItemStatus == SyncFileItem::Conflict;
    });
    // The flag can be raised here but not lowered; removing, replacing and clearing rescan the
    // rows through updateHasSyncConflicts().
    setHasSyncConflicts(_hasSyncConflicts || added);
    if (added)
        Q_EMIT allConflictsChanged();
}

void ActivityListModel::refreshAges()
{
    if (_finalList.isEmpty())
        return;
    // Only the age role is named, so views need not read the other roles again.
    Q_EMIT dataChanged(index(0), index(_finalList.size() - 1), {PointInTimeRole});
}

void ActivityListModel::updateHasSyncConflicts()
{
    const bool found = std::any_of(_finalList.cbegin(), _finalList.cend(), [](const Activity &activity) {
        return activity.syncFileItemStatus == SyncFileItem::Conflict;
    });
    setHasSyncConflicts(found);
}

void ActivityListModel::setHasSyncConflicts(bool conflictsFound)
{
    // Signals only a real change, so callers can pass the result of every scan.
    if (_hasSyncConflicts == conflictsFound)
        return;
    _hasSyncConflicts = conflictsFound;
    Q_EMIT hasSyncConflictsChanged();
}

void ActivityListModel::addNotificationToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Notification successfully added to the notification list: " << activity.subject;
    addEntriesToActivityList({activity});
}

void ActivityListModel::addSyncFileItemToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Successfully added to the activity list: " << activity.subject;
    addEntriesToActivityList({activity});
}

void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
    Activity error = activity;
    // Only a network error has its subject replaced; other kinds keep the caller's text.
    if (type == NetworkError)
        error.subject = certificateDeclined()
            ? tr("The server's certificate was declined, so nothing is synced. Choose \"Sync now\" to be asked about it again.")
            : tr("Network error occurred: client will retry syncing.");
    qCDebug(lcActivity) << "Error successfully added to the notification list: " << type << error.message
                        << error.subject << error.syncResultStatus << error.syncFileItemStatus;
    addEntriesToActivityList({error});
    // A second list holds the errors, newest first, while the visible list appends them at the
    // end. Removing a sync row takes its entry out of here too.
    _notificationErrorsLists.prepend(error);
}

bool ActivityListModel::certificateDeclined() const
{
    return _accountState && _accountState->account() && _accountState->account()->hasRejectedCertificates();
}

void ActivityListModel::addIgnoredFileToList(const Activity &newActivity, IgnoredKind kind)
{
    qCInfo(lcActivity) << "First checking for duplicates then add file to the notification list of ignored files: "
                       << newActivity.file;
    // One visible row stands for all files of a kind. The kind's number is the index, so
    // _ignoredSummaries needs a slot for every IgnoredKind.
    IgnoredSummary &summary = _ignoredSummaries[static_cast<int>(kind)];
    if (summary.files.isEmpty()) {
        summary.row = newActivity;
        summary.row.subject = kind == IgnoredKind::Excluded
            ? tr("Files from the ignore list as well as symbolic links are not synced.")
            : tr("Files with changes in folders you chose not to sync are kept on this computer and not uploaded.");
        addEntriesToActivityList({summary.row});
        summary.files.append(newActivity);
        return;
    }
    const bool known = std::any_of(summary.files.cbegin(), summary.files.cend(),
                                   [&](const Activity &ignored) { return ignored.file == newActivity.file; });
    if (known)
        return;
    summary.files.append(newActivity);
    // The message collects the names: a first message "a.txt" and a new file "b.txt" give "a.txt,
    // b.txt". A file that was already counted has returned above.
    summary.row.message.append(QLatin1String(", ") + newActivity.file);
    // summary.row is the master copy; the visible row is found by type, id and account and
    // receives the same text. If it has been removed, only the copy grows and the row does not
    // come back.
    const int row = _finalList.indexOf(summary.row);
    if (row < 0)
        return;
    _finalList[row].message = summary.row.message;
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, {MessageRole});
}

void ActivityListModel::removeActivityFromActivityList(int row)
{
    if (row < 0 || row >= _finalList.size())
        return;
    removeActivityFromActivityList(_finalList.at(row));
}

void ActivityListModel::removeActivityFromActivityList(const Activity &entry)
{
    // Callers may pass a reference into the lists this function removes from.
    const Activity activity = entry;
    qCInfo(lcActivity) << "Activity/Notification/Error successfully dismissed: " << activity.subject;
    qCInfo(lcActivity) << "Trying to remove Activity/Notification/Error from view... ";
    const int row = _finalList.indexOf(activity);
    if (row >= 0) {
        qCInfo(lcActivity) << "Activity/Notification/Error successfully removed from the list.";
        qCInfo(lcActivity) << "Updating Activity/Notification/Error view.";
        // The status must be read before the row goes, because it decides whether
        // allConflictsChanged is emitted. Both lists shrink between begin and end so that their
        // positions keep matching.
        const bool conflict = _finalList.at(row).syncFileItemStatus == SyncFileItem::Conflict;
        beginRemoveRows(QModelIndex(), row, row);
        _finalList.removeAt(row);
        _pathCache.remove(row);
        endRemoveRows();
        updateHasSyncConflicts();
        if (conflict)
            Q_EMIT allConflictsChanged();
    }
    // Runs even when no visible row was found, so that a dismissed error does not linger in the
    // error list.
    if (activity.type == Activity::SyncResultType || activity.type == Activity::SyncFileItemType) {
        const int errorRow = _notificationErrorsLists.indexOf(activity);
        if (errorRow >= 0)
            _notificationErrorsLists.removeAt(errorRow);
    }
}

void ActivityListModel::setReplyMessageSent(int activityIndex, const QString &message)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    // Text and error belong together: a newly sent reply clears the error of the attempt before
    // it, so both roles are reported as changed.
    ParleyNotificationData &chat = _finalList[activityIndex].parleyNotificationData;
    chat.messageSent = message;
    chat.replyError.clear();
    const QModelIndex changed = index(activityIndex);
    Q_EMIT dataChanged(changed, changed, {ParleyNotificationMessageSentRole, ParleyNotificationReplyErrorRole});
}

void ActivityListModel::setReplyError(int activityIndex, const QString &error)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size())
        return;
    // messageSent is left as it is, so the text stays available next to its error.
    _finalList[activityIndex].parleyNotificationData.replyError = error;
    const QModelIndex changed = index(activityIndex);
    Q_EMIT dataChanged(changed, changed, {ParleyNotificationReplyErrorRole});
}

void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger default action at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    const QModelIndex modelIndex = index(activityIndex);
    // PathRole gives the directory that holds the file, so the directory is opened further down,
    // not the file.
    const QString path = data(modelIndex, PathRole).toString();
    // A copy keeps the entry valid should the list change during the calls below.
    const Activity activity = _finalList.at(activityIndex);

    switch (activity.syncFileItemStatus) {
    case SyncFileItem::Conflict:
        displaySingleConflictDialog(activity);
        return;
    case SyncFileItem::FileNameClash:
        triggerCaseClashAction(activity);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer: {
        // Only one dialog of this kind stays open; the former one closes even if the folder then
        // turns out to be gone.
        if (_currentInvalidFilenameDialog)
            _currentInvalidFilenameDialog->close();
        Folder *folder = folderByAlias(activity.folder);
        if (!folder)
            return;
        const auto location = activity.syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer
            ? InvalidFilenameDialog::FileLocation::LocalFile
            : InvalidFilenameDialog::FileLocation::RemoteFile;
        auto *dialog = new InvalidFilenameDialog(folder->accountState()->account(), folder,
                                                 folder->path() + activity.file, location);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &InvalidFilenameDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
        // folder is the context object, so Qt drops the connection when the folder is destroyed
        // and the lambda cannot run with a dead pointer. The name is accepted before the sync is
        // scheduled, so that run already finds it accepted.
        connect(dialog, &InvalidFilenameDialog::acceptedInvalidName, folder, [folder](const QString &filePath) {
            folder->acceptInvalidFileName(filePath);
            folder->scheduleThisFolderSoon();
        });
        _currentInvalidFilenameDialog = dialog;
        dialog->open();
        skarvelGui::raiseDialog(dialog);
        return;
    }
    default:
        break;
    }

    if (!path.isEmpty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return;
    }
    // Without a local directory to open, the row's link is what remains.
    Utility::openBrowser(QUrl(data(modelIndex, LinkRole).toString()));
}

void ActivityListModel::displaySingleConflictDialog(const Activity &activity)
{
    Folder *folder = folderByAlias(activity.folder);
    if (!folder) {
        qCWarning(lcActivity) << "No folder for the conflict" << activity.file;
        return;
    }
    // activity.file names the conflict copy, and the journal tells which file it belongs to. The
    // copy is shown as the local version and the file under the base name as the remote one.
    const QString conflictedRelativePath = activity.file;
    const QString baseRelativePath =
        QString::fromUtf8(folder->journalDb()->conflictFileBaseName(conflictedRelativePath.toUtf8()));
    const QString conflictedPath = folder->path() + conflictedRelativePath;
    const QString basePath = folder->path() + baseRelativePath;

    if (_currentConflictDialog)
        _currentConflictDialog->close();
    auto *dialog = new ConflictDialog;
    dialog->setBaseFilename(QFileInfo(basePath).fileName());
    dialog->setLocalVersionFilename(conflictedPath);
    dialog->setRemoteVersionFilename(basePath);
    // The dialog has no parent, so this attribute is what frees it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &ConflictDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    _currentConflictDialog = dialog;
    dialog->open();
    skarvelGui::raiseDialog(dialog);
}

void ActivityListModel::triggerCaseClashAction(const Activity &activity)
{
    qCInfo(lcActivity) << "case clash conflict" << activity.file << activity.syncFileItemStatus;
    if (_currentCaseClashFilenameDialog)
        _currentCaseClashFilenameDialog->close();
    Folder *folder = folderByAlias(activity.folder);
    if (!folder)
        return;
    // The record is looked up by the path that clashed and tells where the conflicting copy is
    // stored.
    const ConflictRecord record = folder->journalDb()->caseConflictRecordByBasePath(activity.file);
    const QString conflictPath = folder->path() + QString::fromUtf8(record.path);
    auto *dialog = new CaseClashFilenameDialog(folder->accountState()->account(), folder, folder->path() + activity.file,
                                               conflictPath);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Copied into the lambda, as the entry may be gone when the user finishes the dialog. This
    // text, not the new path the dialog reports, is what the folder is told to accept.
    const QString clashName = activity.message;
    connect(dialog, &CaseClashFilenameDialog::successfulRename, folder, [folder, clashName](const QString &filePath) {
        qCInfo(lcActivity) << "successfulRename" << filePath << clashName;
        folder->acceptCaseClashConflictFileName(clashName);
        folder->scheduleThisFolderSoon();
    });
    _currentCaseClashFilenameDialog = dialog;
    dialog->open();
    skarvelGui::raiseDialog(dialog);
}

void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    // A copy, because receivers of sendNotificationRequest may change the list; action below
    // refers into this copy, not into the row.
    const Activity activity = _finalList.at(activityIndex);
    if (actionIndex < 0 || actionIndex >= activity.links.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action at index" << actionIndex
                              << "/ actions list size:" << activity.links.size();
        return;
    }
    const ActivityLink &action = activity.links.at(actionIndex);
    // The verb decides who acts: "WEB" goes to the browser, a fixable conflict to the local
    // dialog, an empty verb on a sync result to a forced sync, and the rest to whoever handles
    // sendNotificationRequest.
    if (action.verb == "WEB") {
        Utility::openBrowser(QUrl(action.link));
        return;
    }
    const bool fixableLocally = activity.type == Activity::SyncFileItemType
        && (activity.syncFileItemStatus == SyncFileItem::Conflict || activity.syncFileItemStatus == SyncFileItem::FileNameClash);
    if (action.verb == "FIX_CONFLICT_LOCALLY" && fixableLocally) {
        slotTriggerDefaultAction(activityIndex);
        return;
    }
    // "Retry all uploads": the folder's blacklist is wiped by the forced sync, nothing to ask the server.
    if (action.verb.isEmpty() && activity.type == Activity::SyncResultType) {
        Folder *folder = folderByAlias(activity.folder);
        if (folder && FolderMan::instance())
            FolderMan::instance()->forceSyncForFolder(folder);
        return;
    }
    Q_EMIT sendNotificationRequest(activity.accName, action.link, action.verb, activityIndex);
}

void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    const Activity &activity = _finalList.at(activityIndex);
    const AccountStatePtr state = AccountManager::instance()->account(activity.accName);
    // The row's own account comes first, as its name may differ from the model's account; the
    // latter is the fallback when the name is not found.
    AccountState *owner = state ? state.data() : _accountState;
    if (!owner)
        return;
    // For id 17 the path ends in "notifications/17", and a DELETE on it asks the server to dismiss
    // that notification. The row itself is not removed here.
    const QUrl url = Utility::concatUrlPath(owner->account()->url(), notificationsPath + QString::number(activity.id));
    Q_EMIT sendNotificationRequest(activity.accName, url.toString(), "DELETE", activityIndex);
}

QVariantList ActivityListModel::convertLinksToActionButtons(const Activity &activity)
{
    // Yields at most one button, for the first primary link. Links that are not primary are left
    // to convertLinksToMenuEntries().
    for (const ActivityLink &link : activity.links) {
        if (link.primary)
            return {convertLinkToActionButton(link)};
    }
    return {};
}

QVariant ActivityListModel::convertLinkToActionButton(const ActivityLink &activityLink)
{
    // The reply icon goes into a copy, so the links stored in the row stay as they came.
    ActivityLink button = activityLink;
    if (button.verb == "REPLY") {
        button.imageSource = replyIcon;
        button.imageSourceHovered = replyIcon;
    }
    return QVariant::fromValue(button);
}

QVariantList ActivityListModel::convertLinksToMenuEntries(const Activity &activity)
{
    QVariantList entries;
    // Rows with no more than maxActionButtons() links get no menu at all.
    if (static_cast<quint32>(activity.links.size()) <= maxActionButtons())
        return entries;
    for (int i = 0; i < activity.links.size(); ++i) {
        const ActivityLink &link = activity.links.at(i);
        if (link.primary)
            continue;
        // actionIndex counts within activity.links, as slotTriggerAction() expects, not within the
        // menu: if link 0 is primary and skipped, the first menu entry carries 1.
        entries.append(QVariantMap{{QStringLiteral("actionIndex"), i}, {QStringLiteral("label"), link.label}});
    }
    return entries;
}

} // namespace SKV
