// SPDX-License-Identifier: GPL-2.0-or-later
// The tray user's activity entries from sync progress: completed items, folder and item
// errors, their expiry, and the conflict list at the end of a run.
#include "user.h"

#include "datetimeprovider.h"
#include "folder.h"
#include "folderman.h"
#include "syncengine.h"
#include "utility.h"

#include <QFileInfo>

namespace SKV {

namespace {
// Turns what a sync run reports about the user's own folders into entries of the activity model.
// The slots that receive a folder alias resolve it through ownFolder first and leave at once when
// the folder belongs to another account. Finished items become either plain activities or errors,
// while the two error slots build on errorEntry. The model's error list is then the shared state
// of the later steps: the expiry slot drops timed errors, a Reconcile report drops errors that the
// run is about to look at again, and a Done report sends out the conflicts that remain.
QString fileActionOf(const SyncFileItem &item)
{
    switch (item._instruction) {
    case FsWalkEnums::FSWALK_INSTRUCTION_REMOVE:
        return QStringLiteral("file_deleted");
    case FsWalkEnums::FSWALK_INSTRUCTION_NEW:
        return QStringLiteral("file_created");
    case FsWalkEnums::FSWALK_INSTRUCTION_RENAME:
        return QStringLiteral("file_renamed");
    // Instructions without a case of their own count as a change, so uploadMessage has a fitting
    // sentence for every result.
    default:
        return QStringLiteral("file_changed");
    }
}

QString uploadMessage(const QString &fileAction, const QString &fileName)
{
    if (fileAction == QLatin1String("file_renamed"))
        return User::tr("You renamed %1").arg(fileName);
    if (fileAction == QLatin1String("file_deleted"))
        return User::tr("You deleted %1").arg(fileName);
    if (fileAction == QLatin1String("file_created"))
        return User::tr("You created %1").arg(fileName);
    return User::tr("You changed %1").arg(fileName);
}

// The id is the negated hash of subject and message, so a hash of 1234 gives -1234 and equal texts
// give equal ids. Both texts must be set before the call. The fixed seed 0 makes the id depend on
// the text alone.
qint64 entryId(const Activity &entry)
{
    return -static_cast<qint64>(qHash(entry.subject + entry.message, 0));
}

// Resolving needs the file, so entries that name none get no action.
void addResolveConflictLink(Activity &entry)
{
    // Status, file and link must be filled in before the call: the first two decide whether there
    // is an action, and the link is copied into it as text.
    const bool conflict =
        entry.syncFileItemStatus == SyncFileItem::Conflict || entry.syncFileItemStatus == SyncFileItem::FileNameClash;
    if (!conflict || entry.file.isEmpty())
        return;
    ActivityLink link;
    link.label = User::tr("Resolve conflict");
    link.link = entry.link.toString();
    link.verb = "FIX_CONFLICT_LOCALLY";
    link.primary = true;
    entry.links = {link};
}

ActivityListModel::ErrorType errorTypeOf(ErrorCategory category)
{
    return category == ErrorCategory::NetworkError ? ActivityListModel::NetworkError : ActivityListModel::SyncError;
}
} // namespace

bool User::isActivityOfCurrentAccount(const Folder *folder) const
{
    return folder && folder->accountState() == _account.data();
}

// True for an item with conflict status whose path is not that of a conflict copy.
// slotItemCompleted drops such items, so a conflict entry made from a completed item names the
// copy itself, the file that slotProgressInfo later looks for on disk.
bool User::isUnsolvableConflict(const SyncFileItemPtr &item) const
{
    return item->_status == SyncFileItem::Conflict && !Utility::isConflictFile(item->_file);
}

// Null stands for a missing folder manager, an unresolved alias and a folder of another account
// alike, so callers need a single check before they use the folder.
Folder *User::ownFolder(const QString &folderAlias) const
{
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(folderAlias) : nullptr;
    return isActivityOfCurrentAccount(folder) ? folder : nullptr;
}

void User::slotItemCompleted(const QString &folder, const SyncFileItemPtr &item)
{
    const Folder *f = ownFolder(folder);
    if (!f || isUnsolvableConflict(item))
        return;
    qCWarning(lcActivity) << "Item " << item->_file << " retrieved resulted in " << item->_errorString;
    processCompletedSyncItem(f, item);
}

// Fills the fields common to all outcomes and then branches on the status. A changing file leaves
// no entry, a success becomes an activity, an ignored file goes to the ignored list, and what is
// left is added as a sync error.
void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    Activity entry;
    entry.type = Activity::SyncFileItemType;
    entry.objectType = QStringLiteral("files");
    entry.syncFileItemStatus = item->_status;
    entry.dateTime = currentDateTime();
    entry.message = item->destination();
    entry.link = account()->url();
    entry.accName = account()->displayName();
    entry.file = item->_file;
    entry.folder = folder->alias();
    entry.fileAction = fileActionOf(*item);
    entry.renamedFile = item->_renameTarget;
    // The bare name goes into the sentences shown to the user, a.txt for docs/a.txt, while
    // entry.file keeps the path that later lookups need.
    const QString fileName = QFileInfo(item->destination()).fileName();

    // Taken up again by the next run: neither done nor failed.
    if (item->_status == SyncFileItem::FileChanging)
        return;
    if (item->_status == SyncFileItem::NoStatus || item->_status == SyncFileItem::Success) {
        qCWarning(lcActivity) << "Item " << item->_file << " retrieved successfully.";
        // Only uploads are worded as the user's own action. Other directions get the neutral text,
        // whatever fileAction says.
        entry.message = item->_direction == SyncFileItem::Up ? uploadMessage(entry.fileAction, fileName)
                                                             : tr("Synced %1").arg(fileName);
        // A deleted item has no local file left from which a type could be told.
        if (entry.fileAction != QLatin1String("file_deleted") && !item->_file.isEmpty()) {
            const QStringList localFiles = FolderMan::instance()->findFileInLocalFolders(item->_file, account());
            // The first match stands for all local copies. A virtual file gets no preview, and
            // neither does an item that is not found locally.
            if (!localFiles.isEmpty() && !item->toSyncJournalFileRecordWithInode(localFiles.first()).isVirtualFile()) {
                const QMimeType mimeType = _mimeDb.mimeTypeForFile(localFiles.first());
                PreviewData preview;
                preview.mimeType = mimeType.name();
                preview.filename = fileName;
                preview.isMimeTypeIcon = true;
                preview.source = account()->url().toString()
                    + (item->isDirectory() ? QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg")
                                           : Activity::relativeServerFileTypeIconPath(mimeType));
                entry.previews.append(preview);
            }
        }
        _activityModel->addSyncFileItemToActivityList(entry);
        return;
    }

    qCWarning(lcActivity) << "Item " << item->_file << " retrieved resulted in error " << item->_errorString;
    entry.subject = item->_errorString;
    // The id is hashed from subject and message, so it has to follow the assignment of the error
    // text.
    entry.id = entryId(entry);
    if (item->_status == SyncFileItem::FileIgnored) {
        _activityModel->addIgnoredFileToList(entry, item->_isSelectiveSync ? ActivityListModel::IgnoredKind::KeptInUnsyncedFolder
                                                                          : ActivityListModel::IgnoredKind::Excluded);
        return;
    }
    if (item->_status == SyncFileItem::FileNameInvalid)
        showDesktopNotification(item->_file, entry.subject, entry.id);
    addResolveConflictLink(entry);
    // The older entry has to go before the new one is added. In the other order forgetConflict
    // would remove the new entry as well, since it matches on the same folder, file and status.
    if (item->_status == SyncFileItem::Conflict)
        forgetConflict(folder->alias(), item->_file);
    _activityModel->addErrorToActivityList(entry, ActivityListModel::SyncError);
}

// Walks a local copy of the error list, because the loop removes entries from the model while it
// runs.
void User::forgetConflict(const QString &folderAlias, const QString &file)
{
    const ActivityList errors = _activityModel->errorsList();
    for (const Activity &activity : errors) {
        if (activity.folder == folderAlias && activity.file == file && activity.syncFileItemStatus == SyncFileItem::Conflict)
            _activityModel->removeActivityFromActivityList(activity);
    }
}

// The folder must not be null; both callers have checked it through ownFolder. Type, status and
// texts are left to them. The time is cut to whole seconds, so 12:00:05.730 is stored as
// 12:00:05.000.
Activity User::errorEntry(const Folder *folder, const QString &folderAlias) const
{
    Activity entry;
    entry.dateTime = QDateTime::fromSecsSinceEpoch(currentDateTime().toSecsSinceEpoch());
    entry.link = QUrl(folder->shortGuiLocalPath());
    entry.accName = account()->displayName();
    entry.folder = folderAlias;
    return entry;
}

// Reports an error of the folder as a whole: the entry carries a sync result instead of an item
// status, and its message is the folder's local path.
void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    qCWarning(lcActivity) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << message;

    Activity entry = errorEntry(folder, folderAlias);
    entry.type = Activity::SyncResultType;
    entry.syncResultStatus = SyncResult::Error;
    entry.subject = message;
    entry.message = folder->shortGuiLocalPath();
    // Only a lack of remote storage offers a retry. The link carries the local folder path, which
    // tells the handler of the action which folder is meant.
    if (category == ErrorCategory::InsufficientRemoteStorage) {
        ActivityLink retry;
        retry.label = tr("Retry all uploads");
        retry.link = folder->path();
        retry.primary = true;
        entry.links = {retry};
    }
    _activityModel->addErrorToActivityList(entry, errorTypeOf(category));
}

// Reports a short-lived error that also pops up on the desktop. Without a subject the folder's
// local path takes its place, so the entry has a title in either case.
void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status, const QString &errorMessage,
                             const QString &subject, ErrorCategory category)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    qCWarning(lcActivity) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << errorMessage;

    Activity entry = errorEntry(folder, folderAlias);
    entry.type = Activity::SyncFileItemType;
    entry.syncFileItemStatus = status;
    // The deadline is an absolute time in milliseconds, which slotCheckExpiredActivities compares
    // with the clock.
    entry.expireAtMsecs = currentDateTime().toMSecsSinceEpoch() + activityDefaultExpirationTimeMsecs;
    entry.subject = subject.isEmpty() ? folder->shortGuiLocalPath() : subject;
    entry.message = errorMessage;
    addResolveConflictLink(entry);
    // Must come after both texts and before the desktop notification, which uses the id to tell
    // whether this error was already shown.
    entry.id = entryId(entry);
    _activityModel->addErrorToActivityList(entry, errorTypeOf(category));
    showDesktopNotification(entry);
    // A running timer is left alone. Restarting it for each new error would push the check back as
    // long as errors keep coming.
    if (!_expiredActivitiesCheckTimer->isActive())
        _expiredActivitiesCheckTimer->start(expiredActivitiesCheckInterval);
}

void User::slotCheckExpiredActivities()
{
    const qint64 now = currentDateTime().toMSecsSinceEpoch();
    const ActivityList errors = _activityModel->errorsList();
    for (const Activity &activity : errors) {
        // With now at 10000, deadlines of 9000 and 10000 are due and 12000 stays. The test for a
        // positive value keeps entries marked -1, which have no deadline.
        if (activity.expireAtMsecs > 0 && activity.expireAtMsecs <= now)
            _activityModel->removeActivityFromActivityList(activity);
    }
    // The list is read again because the loop may have emptied it. Errors without a deadline also
    // keep the timer running.
    if (_activityModel->errorsList().isEmpty())
        _expiredActivitiesCheckTimer->stop();
}

// Acts on two stages of a run, Reconcile to clear outdated errors and Done to announce conflicts.
// Other stages change nothing here.
void User::slotProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    // Every user hears every folder; another account's user would report its folder conflict-free.
    Folder *f = ownFolder(folder);
    if (!f)
        return;
    if (progress.status() == ProgressInfo::Reconcile) {
        const SyncEngine &engine = f->syncEngine();
        const auto style = engine.lastLocalDiscoveryStyle();
        const ActivityList errors = _activityModel->errorsList();
        for (const Activity &activity : errors) {
            // Entries with a deadline are left to slotCheckExpiredActivities, and those of other
            // folders to their own runs.
            if (activity.expireAtMsecs != -1 || activity.folder != folder)
                continue;
            // This test comes before the one for conflicts, so deleting a conflict copy is enough
            // to clear its entry.
            if (!QFileInfo::exists(f->path() + activity.file)) {
                _activityModel->removeActivityFromActivityList(activity);
                continue;
            }
            // A conflict copy is unresolved while it is on disk, whether or not this run walks
            // its folder: a run that stops early or skips the folder must not hide it.
            if (activity.syncFileItemStatus == SyncFileItem::Conflict)
                continue;
            // With this style the run does not rely on a list of changed paths, so the error can
            // go: if its cause persists, the run reports it again.
            if (style == LocalDiscoveryEnums::FilesystemOnly) {
                _activityModel->removeActivityFromActivityList(activity);
                continue;
            }
            // The engine is asked about the parent directory, with the sync root as an empty
            // string. For docs/a.txt that is docs; for a.txt path() gives a dot, which is cleared.
            QString dir = QFileInfo(activity.file).path();
            if (dir == QLatin1String("."))
                dir.clear();
            // An error in a directory this run does not visit must stay, because nothing would
            // report it again.
            if (engine.shouldDiscoverLocally(dir))
                _activityModel->removeActivityFromActivityList(activity);
        }
        return;
    }
    if (progress.status() == ProgressInfo::Done) {
        // The list is sent even when it is empty, which tells listeners that the folder has no
        // conflicts left.
        QStringList conflicts;
        for (const Activity &activity : _activityModel->errorsList()) {
            if (activity.folder == folder && activity.syncFileItemStatus == SyncFileItem::Conflict)
                conflicts.append(activity.file);
        }
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(folder, conflicts);
    }
}

} // namespace SKV
