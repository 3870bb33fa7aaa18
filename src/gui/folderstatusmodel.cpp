// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderstatusmodel.h"

#include "account.h"
#include "accountstate.h"
#include "asserts.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "folder.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "lscoljob.h"
#include "progressdispatcher.h"
#include "protocolconstants.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QColor>
#include <QFileIconProvider>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QWidget>

#include <algorithm>
#include <set>

namespace SKV {

// QtInfoMsg is the default threshold, so this category's debug lines, such as the listing error
// text, stay silent until a logging rule turns them on.
Q_LOGGING_CATEGORY(lcFolderStatus, "corvane.gui.folder.model", QtInfoMsg)

namespace {

// Names of dynamic properties set on the listing job itself. What a listing gathers travels with
// its job, so several rows can be listed at the same time without mixing their results.
const char parentIndexProperty[] = "sk_parentIndex";
const char permissionMapProperty[] = "sk_permissionMap";
const char encryptionMapProperty[] = "cv_encryptionMap";

// Joins the two parts as "ns:name", the form in which fetchMore asks the server for a property
// that lies outside the DAV namespace.
QByteArray namespacedProperty(const char *ns, const char *name)
{
    return QByteArray(ns) + ':' + name;
}

// Removes one slash at most: "a/b/" becomes "a/b", "a/b" stays as it is, and "/" becomes an empty
// string.
QString withoutTrailingSlash(QString path)
{
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The slash has to go first: the last section of "a/b/" is empty, while that of "a/b" is "b".
QString lastComponent(const QString &path)
{
    return withoutTrailingSlash(path).section(QLatin1Char('/'), -1);
}

// The names of an encrypted subfolder stay visible only while it is synced.
bool showsAsNonDecryptable(const FolderStatusModel::SubFolderInfo &info)
{
    return info._isNonDecryptable && info._checked != Qt::Unchecked;
}

// As SKV_ASSERT logs it, for checks whose failure has its own way out.
void logFailedCheck(const char *condition, int line)
{
    qCritical("ASSERT: \"%s\" in file %s, line %d", condition, __FILE__, line);
}

// A run that ended with problems counts as finished too. slotFolderSyncStateChange uses this to
// decide when a row's progress is cleared.
bool isFinished(SyncResult::Status status)
{
    return status == SyncResult::Success || status == SyncResult::Problem || status == SyncResult::Error;
}

// A run that went through but left items for their retry is no success to the user.
QString statusHeaderText(const SyncResult &result)
{
    // The two waiting texts replace the theme's text only after a run that went through; an error
    // or a running sync keeps its own header. A missing disk is checked first and so wins over a
    // planned retry.
    const bool wentThrough = result.status() == SyncResult::Success || result.status() == SyncResult::Problem;
    if (wentThrough && !result.foldersAwaitingDisk().isEmpty())
        return FolderStatusModel::tr("Waiting for a disk or share");
    const QString awaitingRetry = FolderMan::nextRetryText(result);
    if (!awaitingRetry.isEmpty() && wentThrough)
        return awaitingRetry;
    return Theme::instance()->statusHeaderText(result.status());
}

// The remote folder's name, or for the whole server the local folder's: never the program's name.
QString folderTitle(const Folder &folder)
{
    const QString remote = folder.remotePath();
    // The remote path starts with a slash, which mid(1) drops: "/Photos/2020" is shown as
    // "Photos/2020". An empty path and "/" both stand for the whole server and fall through to the
    // local name.
    if (!remote.isEmpty() && remote != QLatin1String("/"))
        return remote.mid(1);
    const QString localName = QFileInfo(folder.cleanPath()).fileName();
    // A path such as a file system root has no last component, so the short local path stands in
    // and the title does not end up empty.
    return localName.isEmpty() ? folder.shortGuiLocalPath() : localName;
}

// The whole local path: a folder in the home folder is told apart from one of the same name
// elsewhere, and never reads as a bare name.
QString folderLocation(const Folder &folder)
{
    // cleanPath also drops a trailing slash, and toNativeSeparators gives backslashes on Windows.
    // The result is for display, not for building further paths.
    return QDir::toNativeSeparators(QDir::cleanPath(folder.path()));
}

} // namespace

// The icons are loaded once here and shared by the rows, so data() does not have to ask the
// system's icon provider at each repaint.
FolderStatusModel::FolderStatusModel(QObject *parent)
    : QAbstractItemModel(parent)
    , _folderIcon(QFileIconProvider().icon(QFileIconProvider::Folder))
    , _networkIcon(QFileIconProvider().icon(QFileIconProvider::Network))
    , _lockIcon(QStringLiteral(":/client/theme/lock-https.svg"))
    , _brokenLockIcon(QStringLiteral(":/client/theme/lock-broken.svg"))
{
}

FolderStatusModel::~FolderStatusModel() = default;

// Builds the top level of the tree from scratch: one entry for each sync folder of this account,
// without subfolders. Those come later through fetchMore. The order matters: collect, sort, then
// number the rows, all between the begin and end of the reset.
void FolderStatusModel::setAccountState(const AccountState *accountState)
{
    if (accountState && accountState->account()->e2e()) {
        // resetFolders runs this method again with the same objects. UniqueConnection keeps a
        // repeated call from connecting a slot twice, which would make each signal be handled
        // several times.
        connect(accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
                &FolderStatusModel::e2eInitializationFinished, Qt::UniqueConnection);
    }

    // Indexes hold raw pointers to entries of _folders. The reset tells the views to drop them
    // before clear() frees those entries, and it also invalidates the persistent indexes of
    // listings still under way.
    beginResetModel();
    _isDirty = false;
    _folders.clear();
    _accountState = accountState;

    FolderMan *manager = FolderMan::instance();
    if (manager) {
        // This signal covers the folders of all accounts. slotFolderSyncStateChange ignores a
        // folder that has no row here.
        connect(manager, &FolderMan::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange,
                Qt::UniqueConnection);
        connect(manager, &FolderMan::scheduleQueueChanged, this, &FolderStatusModel::slotFolderScheduleQueueChanged,
                Qt::UniqueConnection);
    }

    if (manager && accountState) {
        for (Folder *folder : manager->map()) {
            if (folder->accountState() != accountState)
                continue;
            SubFolderInfo info;
            info._name = folder->alias();
            // "/" marks the sync folder's own entry. fetchMore and slotUpdateDirectories test for
            // it, because subfolder paths are relative and have no leading slash.
            info._path = QStringLiteral("/");
            info._folder = folder;
            // Partially checked makes the first listing read the block list and mark each child by
            // it. A fully checked or unchecked parent hands its children one state without a look
            // at the list.
            info._checked = Qt::PartiallyChecked;
            _folders.push_back(std::move(info));

            connect(folder, &Folder::progressInfo, this, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
            connect(folder, &Folder::newBigFolderDiscovered, this, &FolderStatusModel::slotNewBigFolder,
                    Qt::UniqueConnection);
        }
    }

    // Sorted by the title shown in the row, ignoring case. This must come before the numbering
    // below, since _pathIdx stores the final row.
    std::sort(_folders.begin(), _folders.end(), [](const SubFolderInfo &a, const SubFolderInfo &b) {
        return QString::compare(folderTitle(*a._folder), folderTitle(*b._folder), Qt::CaseInsensitive) < 0;
    });
    // _pathIdx is the chain of row numbers from the top down to an entry. A sync folder in row 2
    // gets {2}, and its first child gets {2, 0} in childrenFromListing.
    for (int row = 0; row < int(_folders.size()); ++row)
        _folders[row]._pathIdx = {row};

    // The views read the model again at this point, so titles, order and row numbers have to be
    // complete by now.
    endResetModel();
    Q_EMIT dirtyChanged();
}

void FolderStatusModel::resetFolders()
{
    // Setting the same account again drops the listed subfolders, unsaved check marks and the
    // dirty flag, and reads the list of sync folders anew.
    setAccountState(_accountState);
}

FolderStatusModel::ItemType FolderStatusModel::classify(const QModelIndex &index) const
{
    // An index carries the pointer of its parent's entry, not of its own. A null pointer therefore
    // means a top-level row. Under a parent that shows a label, the child is that label and not a
    // subfolder.
    if (const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer()))
        return parentInfo->hasLabel() ? FetchLabel : SubFolder;
    // The row just after the last sync folder is the add button. With three folders, rows 0 to 2
    // are folders and row 3 is the button.
    return index.row() < int(_folders.size()) ? RootFolder : AddButton;
}

// Finds an index's own entry by way of the parent's pointer and the row. Labels, the add button,
// invalid indexes and rows beyond the list give null, so callers have to check. The pointer holds
// until the list it points into is changed or reset.
FolderStatusModel::SubFolderInfo *FolderStatusModel::infoForIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    if (auto *parentInfo = static_cast<SubFolderInfo *>(index.internalPointer())) {
        // While a label is shown, row 0 is the label and has no entry in _subs.
        if (parentInfo->hasLabel() || index.row() >= int(parentInfo->_subs.size()))
            return nullptr;
        return &parentInfo->_subs[index.row()];
    }
    if (index.row() >= int(_folders.size()))
        return nullptr;
    // The method is const because data() and the other const methods need it, while the slots
    // change the entry they get from it.
    return const_cast<SubFolderInfo *>(&_folders[index.row()]);
}

QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column != 0)
        return {};
    // Top-level indexes are created without a pointer; classify relies on that to tell them from
    // subfolders.
    if (!parent.isValid())
        return row < rowCount() ? createIndex(row, column) : QModelIndex();

    switch (classify(parent)) {
    case AddButton:
    case FetchLabel:
        // The add button and the labels are leaves, so no index can lie below them.
        return {};
    case RootFolder:
        if (parent.row() >= int(_folders.size()))
            return {};
        // The pointer stored is the parent's entry. The child's own entry is found again from this
        // pointer and the row.
        return createIndex(row, column, const_cast<SubFolderInfo *>(&_folders[parent.row()]));
    case SubFolder: {
        SubFolderInfo *info = infoForIndex(parent);
        if (!info)
            return {};
        // A label has no entry in _subs, so the bound on the size of that list cannot apply to it.
        if (info->hasLabel() || row < int(info->_subs.size()))
            return createIndex(row, column, info);
        return {};
    }
    }
    return {};
}

// The row numbers from the top are checked against the current tree: a stale index gets no parent.
QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const ItemType type = classify(child);
    if (type == RootFolder || type == AddButton)
        return {};

    // The stored entry is the parent itself, so its _pathIdx already says where the parent sits.
    // What is left is to find the grandparent, whose pointer the parent's index must carry.
    const auto *parentInfo = static_cast<const SubFolderInfo *>(child.internalPointer());
    const QVector<int> &pathIdx = parentInfo->_pathIdx;
    if (pathIdx.isEmpty() || pathIdx.at(0) >= int(_folders.size())) {
        logFailedCheck("pathIdx.at(0) < _folders.count()", __LINE__);
        return {};
    }
    // A chain of one number means that the parent is a sync folder, and top-level indexes have no
    // pointer.
    if (pathIdx.size() == 1)
        return createIndex(pathIdx.at(0), 0);

    // Walks down to the grandparent and stops one step short of the end. For {2, 0, 3} it starts
    // at _folders[2], goes to its child 0, and returns an index with row 3 that points to that
    // child.
    const SubFolderInfo *info = &_folders[pathIdx.at(0)];
    for (int i = 1; i < pathIdx.size() - 1; ++i) {
        if (pathIdx.at(i) >= int(info->_subs.size())) {
            logFailedCheck("pathIdx.at(i) < info->_subs.count()", __LINE__);
            return {};
        }
        // This entry becomes the owner for the next step; each number is checked against its list
        // before it is used.
        info = &info->_subs[pathIdx.at(i)];
    }
    return createIndex(pathIdx.last(), 0, const_cast<SubFolderInfo *>(info));
}

int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        const int folders = int(_folders.size());
        // A theme limited to one sync folder hides the add button as soon as a folder exists. With
        // no folder yet, the button is still the one row shown.
        if (Theme::instance()->singleSyncFolder() && folders > 0)
            return folders;
        return folders + 1;
    }
    const SubFolderInfo *info = infoForIndex(parent);
    // The add button and the labels have no entry and therefore no children.
    if (!info)
        return 0;
    // A label takes the place of the subfolders, so the count is 1 whatever _subs holds.
    if (info->hasLabel())
        return 1;
    return int(info->_subs.size());
}

int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return true;
    const SubFolderInfo *info = infoForIndex(parent);
    if (!info)
        return false;
    // A row that has not been listed claims to have children. That gives it an expander, and
    // opening it makes the view call fetchMore. After an empty listing the expander goes away.
    if (!info->_fetched)
        return true;
    return !info->_subs.empty();
}

Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &index) const
{
    if (!_accountState || !index.isValid())
        return Qt::NoItemFlags;

    switch (classify(index)) {
    case RootFolder:
        // Sync-folder rows are neither selectable nor checkable. Their check state is kept
        // internally and follows from the subfolders.
        return Qt::ItemIsEnabled;
    case SubFolder: {
        Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        const SubFolderInfo *info = infoForIndex(index);
        // Check boxes are offered only where the folder supports selective sync; subFolderData
        // returns no check state under the same condition, so flags and data agree.
        if (info && info->_folder && info->_folder->supportsSelectiveSync())
            result |= Qt::ItemIsUserCheckable;
        return result;
    }
    case AddButton:
        // Offline, the button stays visible but is disabled, which matches the tooltip given in
        // data().
        return _accountState->isConnected() ? Qt::ItemNeverHasChildren | Qt::ItemIsEnabled : Qt::ItemNeverHasChildren;
    case FetchLabel:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    }
    return Qt::NoItemFlags;
}

QVariant FolderStatusModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role == Qt::EditRole)
        return {};

    switch (classify(index)) {
    case AddButton:
        // This role is how the delegate tells the button's row from a sync folder's row.
        if (role == FolderStatusDelegate::AddButtonRole)
            return true;
        if (role == Qt::ToolTipRole) {
            if (_accountState && _accountState->isConnected())
                return tr("Click this button to add a folder to synchronize.");
            return tr("You need to be connected to add a folder");
        }
        return {};
    case SubFolder: {
        const SubFolderInfo *info = infoForIndex(index);
        return info ? subFolderData(*info, index, role) : QVariant();
    }
    case FetchLabel: {
        if (role != Qt::DisplayRole)
            return {};
        // A label has no entry of its own; the error flag and its text belong to the folder whose
        // listing it stands for.
        const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer());
        if (parentInfo->_hasError)
            return QString(tr("Error while loading the list of folders from the server.") + QLatin1Char('\n')
                           + parentInfo->_lastErrorString);
        return tr("Fetching folder list from server …");
    }
    case RootFolder:
        // The list can be shorter than an index assumes, so the row is checked before the access.
        if (index.row() >= int(_folders.size()))
            return {};
        return rootFolderData(_folders[index.row()], role);
    }
    return {};
}

QVariant FolderStatusModel::subFolderData(const SubFolderInfo &info, const QModelIndex &index, int role) const
{
    // The entry holds the data, and the index is needed only to reach the parent and the other
    // ancestors.
    const bool checkable = info._folder && info._folder->supportsSelectiveSync();
    // A negative size means that it is not known, and then the name stands alone. A known size
    // gives text like "Photos (12 MB)", also for a size of zero.
    const auto sizePart = [&info] {
        return info._size < 0 ? info._name : tr("%1 (%2)").arg(info._name, Utility::octetsToString(info._size));
    };

    switch (role) {
    case Qt::DisplayRole: {
        const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer());
        // The note appears at the topmost encrypted folder only. Below an encrypted parent the
        // cause has already been named one level up.
        if (showsAsNonDecryptable(info) && !parentInfo->isEncrypted())
            return QString(sizePart() + QStringLiteral(" - ") + tr("Could not decrypt!"));
        return sizePart();
    }
    case Qt::ToolTipRole:
        // The <qt> tag makes Qt render the tooltip as rich text, so the name must be escaped: a
        // folder named "<b>" would otherwise be taken for markup.
        return QString(QStringLiteral("<qt>") + Utility::escape(sizePart()) + QStringLiteral("</qt>"));
    case Qt::CheckStateRole:
        return checkable ? QVariant(int(info._checked)) : QVariant();
    case Qt::DecorationRole:
        // The order decides: a folder that cannot be decrypted is encrypted as well, so the broken
        // lock has to be tested before the whole one.
        if (showsAsNonDecryptable(info))
            return _brokenLockIcon;
        if (info._isEncrypted)
            return _lockIcon;
        // A folder with content that is not marked as encrypted, yet lies below an encrypted one,
        // gets the broken lock as well. An empty folder there, or one of unknown size, keeps the
        // plain icon.
        if (info._size > 0 && isAnyAncestorEncrypted(index))
            return _brokenLockIcon;
        return info._isExternal ? _networkIcon : _folderIcon;
    case Qt::ForegroundRole:
        // Red marks what needs the user: a folder still waiting for a decision, or one whose names
        // cannot be read.
        if (info._isUndecided || showsAsNonDecryptable(info))
            return QColor(Qt::red);
        return {};
    case FileIdRole:
        return info._fileId;
    case FolderStatusDelegate::LocalPathRole:
        // Sync folder path and relative path are simply joined, so the sync folder's path has to
        // end with a slash.
        return info._folder ? QVariant(info._folder->path() + info._path) : QVariant();
    default:
        return {};
    }
}

QVariant FolderStatusModel::rootFolderData(const SubFolderInfo &info, int role) const
{
    Folder *folder = info._folder;
    if (!folder)
        return {};
    const bool connected = _accountState && _accountState->isConnected();
    const SyncResult result = folder->syncResult();
    const SubFolderInfo::Progress &progress = info._progress;

    switch (role) {
    case Qt::ToolTipRole:
        // During a sync the tooltip shows the current item; otherwise it shows the state and the
        // local path.
        if (!progress.isNull())
            return progress._progressString;
        return QString((connected ? statusHeaderText(result) : tr("Signed out")) + QLatin1Char('\n') + folder->path());
    case FolderStatusDelegate::AliasRole:
        return folder->alias();
    case FolderStatusDelegate::HeaderRole:
        return folderTitle(*folder);
    case FolderStatusDelegate::LocalPathRole:
        return folderLocation(*folder);
    case FolderStatusDelegate::RemotePathRole:
        return folder->remotePath();
    case FolderStatusDelegate::ConflictMessagesRole:
        // An empty list means no message box; the delegate gets a string list in both cases.
        return result.hasUnresolvedConflicts() ? QStringList(tr("There are unresolved conflicts. Click for details."))
                                               : QStringList();
    case FolderStatusDelegate::ErrorMessagesRole:
        return result.errorStrings();
    case FolderStatusDelegate::InfoMessagesRole: {
        QStringList messages;
        // The Windows Cloud Files mode is left out, so the note shows for the other virtual file
        // modes only.
        if (folder->virtualFilesEnabled() && folder->vfs().mode() != Vfs::WindowsCfApi)
            messages.append(tr("Virtual file support is enabled."));
        if (!folder->journalReplacedNotice().isEmpty())
            messages.append(folder->journalReplacedNotice());
        // The same folders can wait for two reasons: the keychain has not answered yet, or the
        // user still has to enter the mnemonic. The text follows the reason.
        if (!result.encryptedFoldersAwaitingMnemonic().isEmpty())
            messages.append((result.keysAwaitKeychain() ? tr("Not synced until the keychain answers: %1")
                                                        : tr("Not synced until you enter your mnemonic: %1"))
                                .arg(result.encryptedFoldersAwaitingMnemonicText()));
        // Short enough for one line of the row: the way out is right below it.
        for (const QString &waiting : result.foldersAwaitingDisk()) {
            const QString name = QDir::toNativeSeparators(waiting);
            // The advice to untick and tick again is given only where the folder has check boxes
            // to do it with.
            messages.append(folder->supportsSelectiveSync()
                                ? tr("%1 waits for its disk or share. Gone for good? Untick it below, then tick it again.").arg(name)
                                : tr("%1 waits for its disk or share.").arg(name));
        }
        const QString awaitingRetry = FolderMan::nextRetryText(result);
        // The same retry text can also stand in the header, but there a missing disk goes first.
        // In this list both are shown.
        if (!awaitingRetry.isEmpty())
            messages.append(awaitingRetry);
        return messages;
    }
    case FolderStatusDelegate::PausedRole:
        return folder->syncPaused();
    case FolderStatusDelegate::StatusIconRole:
        return statusIcon(folder);
    case FolderStatusDelegate::ConnectedRole:
        return connected;
    case FolderStatusDelegate::OverallPercentRole:
        return progress._overallPercent;
    case FolderStatusDelegate::OverallStringRole:
        return progress._overallSyncString;
    case FolderStatusDelegate::ItemStringRole:
        return progress._progressString;
    case FolderStatusDelegate::WarningCountRole:
        return progress._warningCount;
    case FolderStatusDelegate::SyncRunningRole:
        return result.status() == SyncResult::SyncRunning;
    case FolderStatusDelegate::SyncDateRole:
        return result.syncTime();
    case FolderStatusDelegate::SyncTextRole:
        // A paused folder says so in place of the sync text, whatever the result of its last run
        // was.
        if (folder->syncPaused())
            return Theme::instance()->statusHeaderText(SyncResult::Paused);
        return folder->virtualFilesEnabled() ? tr("Synchronizing VirtualFiles with local folder")
                                             : tr("Synchronizing with local folder");
    default:
        return {};
    }
}

QVariant FolderStatusModel::statusIcon(Folder *folder) const
{
    const Theme *theme = Theme::instance();
    // The checks go from the strongest state down: offline hides paused, and paused hides the last
    // result. An old success icon is thus never shown for a folder that cannot sync at present.
    if (!_accountState || !_accountState->isConnected())
        return theme->folderOfflineIcon();
    if (folder->syncPaused())
        return theme->folderDisabledIcon();

    const SyncResult result = folder->syncResult();
    switch (result.status()) {
    // A folder without a result yet and one that is preparing both show the running icon, so the
    // icon does not jump when the run starts.
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        return theme->syncStateIcon(SyncResult::SyncRunning);
    case SyncResult::Success:
    case SyncResult::Problem:
        // The icon follows what is left to do rather than the status alone. A success with open
        // conflicts or postponed items shows the problem icon, and a problem with neither of them
        // shows success.
        return theme->syncStateIcon(result.hasUnresolvedConflicts() || result.leftItemsForLater() ? SyncResult::Problem
                                                                                                 : SyncResult::Success);
    default:
        return theme->syncStateIcon(result.status());
    }
}

// Takes a check mark from the view. It is also the step by which updateCheckState passes a change
// on, so each row that a click alters gets its own dataChanged.
bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole)
        return QAbstractItemModel::setData(index, value, role);

    updateCheckState(index, value.toInt());
    // The flag stays set until setAccountState rebuilds the list, which slotApplySelectiveSync
    // does at its end.
    _isDirty = true;
    Q_EMIT dirtyChanged();
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

// A change travels up to the sync-folder row and down through every listed descendant.
void FolderStatusModel::updateCheckState(const QModelIndex &index, int value)
{
    SubFolderInfo *info = infoForIndex(index);
    // An equal value ends the recursion. Together with the tests before each setData call below,
    // this keeps parent and child from calling each other without end.
    if (!info || value == info->_checked)
        return;
    // The new state has to be stored before it travels on, because the parent looks at all of its
    // children, this one included.
    info->_checked = static_cast<Qt::CheckState>(value);

    const QModelIndex parentIndex = index.parent();
    SubFolderInfo *parentInfo = infoForIndex(parentIndex);
    switch (info->_checked) {
    case Qt::Checked:
        if (parentInfo && parentInfo->_checked != Qt::Checked) {
            // With children A and B checked, checking C makes the parent checked as well. If B is
            // still unchecked, a parent that was unchecked becomes partially checked, and one that
            // was partially checked stays so.
            const bool allChecked = std::all_of(parentInfo->_subs.begin(), parentInfo->_subs.end(),
                                                [](const SubFolderInfo &sub) { return sub._checked == Qt::Checked; });
            if (allChecked)
                setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
            else if (parentInfo->_checked == Qt::Unchecked)
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
        }
        // Going down, the children find this row already checked, so they do not turn back up to
        // it.
        for (int row = 0; row < int(info->_subs.size()); ++row) {
            if (info->_subs[row]._checked != Qt::Checked)
                setData(this->index(row, 0, index), Qt::Checked, Qt::CheckStateRole);
        }
        break;
    case Qt::Unchecked:
        // Only a fully checked parent has to change. When its last checked child is unticked, a
        // partially checked parent stays partially checked, and the children are blocked one by
        // one.
        if (parentInfo && parentInfo->_checked == Qt::Checked)
            setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
        for (int row = 0; row < int(info->_subs.size()); ++row) {
            if (info->_subs[row]._checked != Qt::Unchecked)
                setData(this->index(row, 0, index), Qt::Unchecked, Qt::CheckStateRole);
        }
        break;
    case Qt::PartiallyChecked:
        // A partial state travels upwards only. The children keep their marks, since it was their
        // difference that caused it.
        if (parentInfo && parentInfo->_checked != Qt::PartiallyChecked)
            setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
        break;
    }
}

bool FolderStatusModel::isAnyAncestorEncrypted(const QModelIndex &index) const
{
    // Starts at the parent: the row's own encryption does not count. The walk ends when parent()
    // gives an invalid index above the sync folder.
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        const SubFolderInfo *info = infoForIndex(ancestor);
        if (info && info->isEncrypted())
            return true;
    }
    return false;
}

// Resolves a path by cutting off its last part and resolving the rest first. For "a/b/" the slash
// is last, so "a/b" is resolved; that needs "a", found among the sync folder's children, and then
// "b" below it. An invalid index comes back when a part has not been listed.
QModelIndex FolderStatusModel::indexForPath(Folder *folder, const QString &path) const
{
    if (!folder)
        return {};

    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash == -1) {
        const int row = rowOfFolder(folder);
        if (row < 0)
            return {};
        const QModelIndex folderIndex = index(row);
        // An empty path is the sync folder itself. "/" gets here too, since the part left of its
        // slash is empty.
        if (path.isEmpty())
            return folderIndex;
        const SubFolderInfo &info = _folders[row];
        for (int i = 0; i < int(info._subs.size()); ++i) {
            // The comparison uses the displayed name, which for an encrypted folder known to the
            // journal is the readable one.
            if (info._subs[i]._name == path)
                return index(i, 0, folderIndex);
        }
        return {};
    }

    const QModelIndex parentIndex = indexForPath(folder, path.left(slash));
    if (!parentIndex.isValid())
        return parentIndex;
    // A trailing slash adds no further part, so the index found for the rest is already the
    // answer.
    if (slash == path.size() - 1)
        return parentIndex;

    const SubFolderInfo *parentInfo = infoForIndex(parentIndex);
    if (!parentInfo)
        return {};
    const QString name = path.mid(slash + 1);
    for (int i = 0; i < int(parentInfo->_subs.size()); ++i) {
        if (parentInfo->_subs[i]._name == name)
            return index(i, 0, parentIndex);
    }
    return {};
}

int FolderStatusModel::rowOfFolder(const Folder *folder) const
{
    for (int row = 0; row < int(_folders.size()); ++row) {
        if (_folders[row]._folder == folder)
            return row;
    }
    // The value -1 also covers folders of other accounts, whose signals arrive here as well;
    // callers drop them by it.
    return -1;
}

void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder)
        return;
    for (int row = 0; row < int(_folders.size()); ++row) {
        // Without a list of roles the signal counts for all of them, so the whole row is read
        // again.
        if (_folders[row]._folder == folder)
            Q_EMIT dataChanged(index(row), index(row));
    }
}

// --- listing subfolders

bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    if (!_accountState || _accountState->state() != AccountState::Connected)
        return false;
    const SubFolderInfo *info = infoForIndex(parent);
    // The view may ask this at any time. A running job prevents a second listing, and a failed one
    // is not repeated on its own; resetAndFetch clears the error and tries again.
    return info && !info->_fetched && !info->_fetchingJob && !info->_hasError;
}

// Starts the listing of one folder and returns at once. The result arrives in
// slotUpdateDirectories or slotLscolFinishedWithError, and the properties of the single entries
// arrive in the two gather slots.
void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    SubFolderInfo *info = infoForIndex(parent);
    if (!info || info->_fetched || info->_fetchingJob || !info->_folder || !_accountState)
        return;
    // Removes what an earlier attempt left, such as an error label, so that the answer finds a row
    // without children.
    info->resetSubs(this, parent);

    QString path = info->_folder->remotePathTrailingSlash();
    // The server knows an encrypted folder by its mangled path only, while _path holds the
    // readable one.
    const QString rowPath =
        info->isEncrypted() && !info->_e2eMangledPath.isEmpty() ? info->_e2eMangledPath : info->_path;
    // The base path already ends with a slash. For the sync folder itself, adding "/" would double
    // it.
    if (rowPath != QLatin1String("/"))
        path += rowPath;

    const AccountPtr account = _accountState->account();
    auto job = new LsColJob(account, path, this);
    // Set before the job starts, so that canFetchMore refuses a second listing from now on.
    info->_fetchingJob = job;
    QList<QByteArray> properties{"resourcetype", namespacedProperty(Protocol::skNamespace, "size"),
                                 namespacedProperty(Protocol::skNamespace, "permissions"),
                                 namespacedProperty(Protocol::skNamespace, "fileid")};
    // The encryption property is asked for only when the server announces support for it.
    if (account->capabilities().clientSideEncryptionAvailable())
        properties.append(namespacedProperty(Protocol::cvNamespace, "is-encrypted"));
    job->setProperties(properties);
    job->setTimeout(listingTimeoutMsec);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    // A persistent index follows its row when others are inserted or removed, and turns invalid
    // when the row goes away. The slots then find no entry and drop the answer.
    job->setProperty(parentIndexProperty, QVariant::fromValue(QPersistentModelIndex(parent)));
    job->start();

    // Starts the clock for the "Fetching" label. A listing that is answered before the label is
    // due never shows one, which spares the view a flicker.
    _fetchingItems[QPersistentModelIndex(parent)].start();
    Clock::instance()->singleShot(fetchProgressInterval, this, [this] { slotShowFetchProgress(); });
}

void FolderStatusModel::resetAndFetch(const QModelIndex &index)
{
    SubFolderInfo *info = infoForIndex(index);
    if (!info)
        return;
    // Has to come before fetchMore, which does nothing for a row that is already listed or has a
    // job running.
    info->resetSubs(this, index);
    fetchMore(index);
}

// Gives a label to the listings that have been running for long enough. Entries that are not due
// stay in the map for a later timer shot; the others leave it, with or without a label.
void FolderStatusModel::slotShowFetchProgress()
{
    for (auto it = _fetchingItems.begin(); it != _fetchingItems.end();) {
        if (it.value().elapsed() <= fetchLabelDelay) {
            ++it;
            continue;
        }
        const QModelIndex index = it.key();
        SubFolderInfo *info = infoForIndex(index);
        // If the job is gone, the listing has been answered or reset in the meantime, and nothing
        // is left to announce.
        if (info && info->_fetchingJob) {
            // A row shows one label at most. If there is one already, only the flag changes, and
            // no second row may be announced to the view.
            if (info->hasLabel()) {
                info->_fetchingLabel = true;
            } else {
                beginInsertRows(index, 0, 0);
                info->_fetchingLabel = true;
                endInsertRows();
            }
        }
        // erase returns the next entry; advancing the old iterator after it would be invalid.
        it = _fetchingItems.erase(it);
    }
}

// Brings an entry back to the state before its listing, and reports the removed rows through the
// model. The index has to be the one that belongs to this entry.
void FolderStatusModel::SubFolderInfo::resetSubs(FolderStatusModel *model, QModelIndex index)
{
    _fetched = false;
    if (_fetchingJob) {
        // Cuts the connection first, so that a late answer of the old job cannot fill the row.
        // deleteLater is needed because this can run inside a slot that the job itself has called.
        QObject::disconnect(_fetchingJob, nullptr, model, nullptr);
        _fetchingJob->deleteLater();
        _fetchingJob.clear();
    }
    // A label and subfolders are never shown together, so one removal is enough. The flags change
    // between begin and end, since rowCount follows from them.
    if (hasLabel()) {
        model->beginRemoveRows(index, 0, 0);
        _fetchingLabel = false;
        _hasError = false;
        model->endRemoveRows();
    } else if (!_subs.empty()) {
        // The last row is given inclusively: five children are rows 0 to 4. Clearing frees the
        // entries below as well, and the removal invalidates the indexes that pointed to them.
        model->beginRemoveRows(index, 0, int(_subs.size()) - 1);
        _subs.clear();
        model->endRemoveRows();
    }
}

void FolderStatusModel::slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties)
{
    gatherProperty(permissionMapProperty, QStringLiteral("permissions"), href, properties);
}

void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties)
{
    gatherProperty(encryptionMapProperty, QStringLiteral("is-encrypted"), href, properties);
}

// Collects one property for all entries of a listing in a map from path to value, stored on the
// job that sent the signal. childrenFromListing reads the map once the listing is complete.
void FolderStatusModel::gatherProperty(const char *mapName, const QString &key, const QString &href,
                                       const QMap<QString, QString> &properties)
{
    const auto it = properties.constFind(key);
    // An entry without the property gets no place in the map. The later lookup then gives an empty
    // string, which counts as not external and not encrypted.
    if (it == properties.constEnd())
        return;
    QObject *job = sender();
    if (!job)
        return;
    // The path is the key, and childrenFromListing looks it up without a trailing slash. A key
    // with a slash would never be found.
    SKV_ASSERT_X(!href.endsWith(QLatin1Char('/')),
                 "LsColXMLParser::parse should remove the trailing slash before calling us.");

    // Taken out while it changes, so the map is not copied for every entry.
    QVariantMap map = job->property(mapName).toMap();
    job->setProperty(mapName, QVariant());
    map.insert(href, it.value());
    job->setProperty(mapName, map);
}

// Takes a finished listing: clears label and job, builds the children from the answer and the
// journal, inserts them, and then brings the undecided list up to date.
void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto job = qobject_cast<LsColJob *>(sender());
    SKV_ASSERT(job);
    if (!job)
        return;
    // The row may have gone while the server was working; then the index is invalid and the answer
    // is dropped.
    const QModelIndex index = job->property(parentIndexProperty).value<QPersistentModelIndex>();
    SubFolderInfo *parentInfo = infoForIndex(index);
    if (!parentInfo)
        return;
    SKV_ASSERT(parentInfo->_fetchingJob == job);
    SKV_ASSERT(parentInfo->_subs.empty());

    // The label's row has to be removed before the children come in, since both begin at row 0.
    if (parentInfo->hasLabel()) {
        beginRemoveRows(index, 0, 0);
        parentInfo->_hasError = false;
        parentInfo->_fetchingLabel = false;
        endRemoveRows();
    }
    parentInfo->_lastErrorString.clear();
    parentInfo->_fetchingJob.clear();
    parentInfo->_fetched = true;

    SyncJournalDb *journal = parentInfo->_folder->journalDb();
    bool ok = true;
    QStringList blockList;
    // The block list matters only for a partially checked folder. Under the other two states all
    // children share the parent's state.
    if (parentInfo->_checked == Qt::PartiallyChecked)
        blockList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
    bool undecidedOk = true;
    QStringList undecidedList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &undecidedOk);
    if (!ok || !undecidedOk) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        return;
    }

    QStringList pending;
    for (const QString &entry : qAsConst(undecidedList)) {
        // Keeps the undecided folders that lie below the listed one. The slash at the end of _path
        // keeps "Photos/" from matching "Photos2/a/".
        if (parentInfo->_path == QLatin1String("/") || entry.startsWith(parentInfo->_path))
            pending.append(entry);
    }

    QVector<int> expandRows;
    std::vector<SubFolderInfo> children =
        childrenFromListing(*parentInfo, job, list, blockList, &pending, &expandRows);

    // An empty list must not be announced, because its last row would be -1.
    if (!children.empty()) {
        beginInsertRows(index, 0, int(children.size()) - 1);
        // The children were built beforehand, so the change to the model between begin and end is
        // a single move.
        parentInfo->_subs = std::move(children);
        endInsertRows();
    }

    // Only now do the rows exist, so the indexes for the view can be created. These are children
    // with undecided folders somewhere below them.
    for (int row : qAsConst(expandRows))
        Q_EMIT suggestExpand(this->index(row, 0, index));

    // Undecided folders that this listing did not find are gone from the server.
    if (pending.isEmpty())
        return;
    // Taken from the full list rather than from the part below this folder, so that undecided
    // folders elsewhere keep their entries.
    for (const QString &gone : qAsConst(pending))
        undecidedList.removeAll(gone);
    journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecidedList);
    Q_EMIT dirtyChanged();
}

std::vector<FolderStatusModel::SubFolderInfo>
FolderStatusModel::childrenFromListing(const SubFolderInfo &parentInfo, const LsColJob *job, const QStringList &list,
                                       const QStringList &blockList, QStringList *pending,
                                       QVector<int> *expandRows) const
{
    Folder *folder = parentInfo._folder;
    SyncJournalDb *journal = folder->journalDb();
    // Fully decoded, to compare with the decoded paths of the listing. With the slash at the end,
    // "/dav/a/" does not match "/dav/ab/".
    QString prefix = folder->remoteUrl().path(QUrl::FullyDecoded);
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix.append(QLatin1Char('/'));

    const QVariantMap permissionMap = job->property(permissionMapProperty).toMap();
    const QVariantMap encryptionMap = job->property(encryptionMapProperty).toMap();
    const ClientSideEncryption *e2e = _accountState ? _accountState->account()->e2e() : nullptr;
    // A public key without its private key: the account uses encryption, but this device cannot
    // read the names yet.
    const bool cannotDecrypt = e2e && !e2e->_publicKey.isNull() && e2e->_privateKey.isEmpty();

    // A sorted set, because all paths below a folder then stand next to each other and can be
    // found and erased as one range.
    std::set<QString> pendingSet(pending->cbegin(), pending->cend());

    QStringList entries = list;
    // The first entry is the listed folder itself and would show up as its own child. It has to go
    // before sorting, since only its position tells it apart.
    if (!entries.isEmpty())
        entries.removeFirst();
    Utility::sortFilenames(entries);

    std::vector<SubFolderInfo> children;
    children.reserve(entries.size());
    for (const QString &entry : qAsConst(entries)) {
        // With the prefix "/dav/a/", the entry "/dav/a/Photos/" gives "Photos/". An entry outside
        // the prefix gives an empty string and is skipped, as are excluded folders.
        const QString relative = entry.startsWith(prefix) ? entry.mid(prefix.size()) : QString();
        if (relative.isEmpty() || folder->isFileExcludedRelative(relative))
            continue;
        const QString entryKey = withoutTrailingSlash(entry);

        SubFolderInfo info;
        info._folder = folder;
        info._pathIdx = parentInfo._pathIdx;
        // Counts the children accepted so far, not the entries read: skipped entries must leave no
        // gap, or parent() would lead to the wrong row.
        info._pathIdx.append(int(children.size()));
        info._isExternal = permissionMap.value(entryKey).toString().contains(QLatin1Char('M'));
        info._isEncrypted = encryptionMap.value(entryKey).toString() == QLatin1String("1");
        info._path = relative;
        info._isNonDecryptable = info._isEncrypted && cannotDecrypt;

        const QString mangledName = withoutTrailingSlash(relative);
        SyncJournalFileRecord record;
        // A failed lookup is only logged. The record then stays invalid, and the folder appears
        // under its server name.
        if (!journal->getFileRecordByE2eMangledName(mangledName, &record))
            qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << mangledName;
        if (record.isValid()) {
            // The journal knows the readable path, from which an encrypted folder gets its display
            // name.
            info._name = lastComponent(record.path());
            if (record.isE2eEncrypted() && !record.e2eMangledName().isEmpty()) {
                // Both paths are kept: the mangled one for requests to the server in fetchMore,
                // the readable one for the local side.
                info._e2eMangledPath = relative;
                info._path = record.path();
            }
            // Folder paths end with a slash throughout, since createBlackList and the filter for
            // undecided folders compare them by prefix.
            if (!info._path.endsWith(QLatin1Char('/')))
                info._path.append(QLatin1Char('/'));
        } else {
            info._name = lastComponent(relative);
        }

        // This map is looked up with the entry as listed, not with the shortened key used for the
        // two property maps.
        const ExtraFolderInfo extra = job->extraFolderInfos.value(entry);
        info._size = extra.size;
        info._fileId = extra.fileId;

        if (parentInfo._checked == Qt::Unchecked) {
            info._checked = Qt::Unchecked;
        } else if (parentInfo._checked == Qt::PartiallyChecked) {
            for (const QString &blocked : blockList) {
                // The folder itself is blocked, or "/" blocks everything; no other entry can
                // change that, so the search ends.
                if (blocked == relative || blocked == QLatin1String("/")) {
                    info._checked = Qt::Unchecked;
                    break;
                }
                // Something below this folder is blocked: "Photos/2020/" makes "Photos/" partially
                // checked. The search goes on, because a later entry may still block the folder
                // itself.
                if (blocked.startsWith(relative))
                    info._checked = Qt::PartiallyChecked;
            }
        }

        // Finds the first undecided path that does not sort before this folder: the folder itself
        // if it is in the set, otherwise the first path below it, if there is one.
        auto it = pendingSet.lower_bound(relative);
        if (it != pendingSet.end() && *it == relative) {
            info._isUndecided = true;
            pendingSet.erase(it);
        } else if (it != pendingSet.end() && it->startsWith(relative)) {
            // The row is noted before the child is appended, so the current size is its number.
            expandRows->append(int(children.size()));
            QString pastRelative = relative;
            // Raises the last character by one to get the end of the range. "Photos/" becomes
            // "Photos0", since "0" follows "/", and every path that begins with "Photos/" sorts
            // before it. Erasing the range keeps these deeper folders from being taken for deleted
            // ones: this listing cannot show them.
            pastRelative[pastRelative.size() - 1] = QChar(pastRelative.back().unicode() + 1);
            pendingSet.erase(it, pendingSet.lower_bound(pastRelative));
        }

        children.push_back(std::move(info));
    }

    *pending = QStringList(pendingSet.cbegin(), pendingSet.cend());
    return children;
}

void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *reply)
{
    auto job = qobject_cast<LsColJob *>(sender());
    SKV_ASSERT(job);
    if (!job || !reply)
        return;
    const QModelIndex index = job->property(parentIndexProperty).value<QPersistentModelIndex>();
    SubFolderInfo *parentInfo = infoForIndex(index);
    if (!parentInfo)
        return;

    qCDebug(lcFolderStatus) << reply->errorString();
    // Stored before the reset. resetSubs leaves this text alone, and the label reads it in data().
    parentInfo->_lastErrorString = reply->errorString();
    parentInfo->resetSubs(this, index);

    // A folder that is not found on the server counts as listed and empty, so it shows no error
    // and no expander.
    if (reply->error() == QNetworkReply::ContentNotFoundError) {
        parentInfo->_fetched = true;
        return;
    }
    // The reset has removed label and children, so row 0 is free for the error label.
    SKV_ASSERT(!parentInfo->hasLabel());
    beginInsertRows(index, 0, 0);
    // The flag turns the inserted row into the error label and also makes canFetchMore refuse, so
    // the message stays until the row is reset.
    parentInfo->_hasError = true;
    endInsertRows();
}

// --- selective sync

QStringList FolderStatusModel::createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const
{
    switch (root._checked) {
    case Qt::Unchecked:
        // One entry covers the whole subtree, so the marks below it need no look.
        return {root._path};
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }

    QStringList result;
    // A listed folder is judged by its children's marks. If "a/" is unchecked, "b/" checked and
    // "c/" partially checked with "c/x/" unchecked, the result is "a/" and "c/x/".
    if (root._fetched) {
        for (const SubFolderInfo &sub : root._subs)
            result += createBlackList(sub, oldBlackList);
        return result;
    }
    // This folder was never opened, so its marks are unknown. The old entries below it are carried
    // over; without that, saving would unblock folders the user has not seen.
    for (const QString &entry : oldBlackList) {
        if (entry.startsWith(root._path))
            result.append(entry);
    }
    return result;
}

namespace {

// Makes the next run look at the paths on both sides.
void scheduleDiscovery(Folder *folder, const QStringList &paths)
{
    for (const QString &path : paths) {
        folder->journalDb()->schedulePathForRemoteDiscovery(path);
        folder->schedulePathForLocalDiscovery(path);
    }
}

} // namespace

void FolderStatusModel::slotApplySelectiveSync()
{
    for (const SubFolderInfo &root : _folders) {
        // An unlisted folder shows no marks to apply; its undecided folders keep waiting.
        if (!root._fetched)
            continue;
        Folder *folder = root._folder;
        SyncJournalDb *journal = folder->journalDb();

        bool ok = false;
        const QStringList oldBlockList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
        // Without the old list the entries of unopened folders would be lost on writing, so this
        // sync folder is left as it is and the next one follows.
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            continue;
        }
        const QStringList blockList = createBlackList(root, oldBlockList);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, blockList);

        const QSet<QString> oldBlocked(oldBlockList.cbegin(), oldBlockList.cend());
        const QSet<QString> blocked(blockList.cbegin(), blockList.cend());
        const QStringList undecided = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
        // What was blocked or undecided before and is not blocked now has been accepted by the
        // user. With "a/" and "b/" blocked before, "b/" undecided and only "a/" blocked now, "b/"
        // goes to the allow list.
        QSet<QString> toAllow = oldBlocked + QSet<QString>(undecided.cbegin(), undecided.cend());
        toAllow -= blocked;
        if (!toAllow.isEmpty()) {
            QStringList allowList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, &ok);
            if (ok) {
                allowList += toAllow.values();
                journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, allowList);
            }
        }
        // Saving answers the open questions: each undecided folder is by now either blocked or
        // allowed.
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        // The paths that are in exactly one of the two lists. Blocked "a/", "b/" before and "b/",
        // "c/" now gives "a/" and "c/"; "b/" needs no new look.
        const QSet<QString> changes = (oldBlocked - blocked) + (blocked - oldBlocked);
        if (changes.isEmpty())
            continue;
        // A running sync began under the old lists, so it is stopped before the next one is
        // scheduled.
        if (folder->isBusy())
            folder->slotTerminateSync();
        // Must come before the run is scheduled, so that the run finds the paths marked for
        // discovery.
        scheduleDiscovery(folder, changes.values());
        if (FolderMan *manager = FolderMan::instance())
            manager->scheduleFolderForImmediateSync(folder);
    }
    // Stands after the loop, because it clears the list that the loop walks through. It also ends
    // the dirty state.
    resetFolders();
}

// Every undecided folder of every sync folder is accepted, listed or not.
void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    for (const SubFolderInfo &root : _folders) {
        Folder *folder = root._folder;
        SyncJournalDb *journal = folder->journalDb();

        bool ok = false;
        // Read from the journal and not from the rows, which is why unopened folders are included.
        const QStringList undecided = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        if (undecided.isEmpty())
            continue;

        QStringList blockList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        // An undecided folder can stand on the block list as well, and would stay blocked if it
        // were not taken off.
        for (const QString &path : undecided)
            blockList.removeAll(path);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, blockList);

        QStringList allowList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return;
        }
        allowList += undecided;
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, allowList);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        if (folder->isBusy())
            folder->slotTerminateSync();
        // The accepted folders were left out before, so the next run has to be told to look at
        // them.
        scheduleDiscovery(folder, undecided);
        if (FolderMan *manager = FolderMan::instance())
            manager->scheduleFolder(folder);
    }
    resetFolders();
}

void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    // Only the question is dropped. The block list is untouched, so a folder that stands on it
    // stays blocked.
    for (const SubFolderInfo &root : _folders)
        root._folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
    resetFolders();
}

// Called when a sync finds a new big folder. The sync folder is listed again, because the
// undecided marks are set while the children are being built.
void FolderStatusModel::slotNewBigFolder()
{
    auto folder = qobject_cast<Folder *>(sender());
    SKV_ASSERT(folder);
    const int row = rowOfFolder(folder);
    if (!folder || row < 0)
        return;
    resetAndFetch(index(row));
    // The index is created anew here, after the reset has changed the rows below it.
    Q_EMIT suggestExpand(index(row));
    Q_EMIT dirtyChanged();
}

// --- progress and sync state

void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    // A hidden page is brought up to date by the next report after it is shown.
    auto *page = qobject_cast<QWidget *>(QObject::parent());
    // The model's QObject parent has to be the page widget; with any other parent no progress
    // would be taken in.
    if (!page || !page->isVisible())
        return;
    auto *folder = qobject_cast<Folder *>(sender());
    const int row = folder ? rowOfFolder(folder) : -1;
    if (row < 0)
        return;
    SubFolderInfo::Progress &pi = _folders[row]._progress;

    // A new run must not inherit the flag, or its first estimate of zero would read as "A few
    // seconds left".
    if (progress.status() == ProgressInfo::Starting)
        _isSyncRunningForAwhile = false;

    // Discovery shows the folder being looked at, the remote one first. When neither is named, the
    // report goes on to the general calculation below.
    if (progress.status() == ProgressInfo::Discovery) {
        if (!progress._currentDiscoveredRemoteFolder.isEmpty()) {
            pi._overallSyncString = progress._remoteFolderWaitsForServer
                ? tr("Waiting for the server to list \"%1\" …").arg(progress._currentDiscoveredRemoteFolder)
                : tr("Checking for changes in remote \"%1\"").arg(progress._currentDiscoveredRemoteFolder);
            emitProgressChanged(row);
            return;
        }
        if (!progress._currentDiscoveredLocalFolder.isEmpty()) {
            pi._overallSyncString = tr("Checking for changes in local \"%1\"").arg(progress._currentDiscoveredLocalFolder);
            emitProgressChanged(row);
            return;
        }
    }
    // No sizes are worked out at this stage, so a fixed text stands here, and percentage and item
    // line keep their last values.
    if (progress.status() == ProgressInfo::Reconcile) {
        pi._overallSyncString = tr("Reconciling changes");
        emitProgressChanged(row);
        return;
    }

    computeProgress(progress, &pi);
    emitProgressChanged(row);
}

void FolderStatusModel::emitProgressChanged(int row)
{
    Q_EMIT dataChanged(index(row), index(row),
                       {FolderStatusDelegate::ItemStringRole, FolderStatusDelegate::WarningCountRole, Qt::ToolTipRole});
}

// Turns a report into the texts and the percentage of a row. All of it is computed anew except the
// warning count, which grows from report to report until slotFolderSyncStateChange resets the
// progress.
void FolderStatusModel::computeProgress(const ProgressInfo &progress, SubFolderInfo::Progress *pi)
{
    const SyncFileItem &lastCompleted = progress._lastCompletedItem;
    if (!lastCompleted.isEmpty() && Progress::isWarningKind(lastCompleted._status))
        pi->_warningCount++;

    // The item line names the biggest transfer in progress; the rates add up every transfer.
    const SyncFileItem *current = &lastCompleted;
    qint64 currentCompleted = 0;
    bool currentTaken = false;
    qint64 biggestSize = 0;
    qint64 uploadBandwidth = 0;
    qint64 downloadBandwidth = 0;
    QString names;
    for (const ProgressInfo::ProgressItem &entry : progress._currentItems) {
        const SyncFileItem &item = entry._item;
        // The first item is taken in any case, so there is always something to name. After that,
        // only a bigger item whose progress depends on its size replaces it: of uploads with 5 and
        // 20 MB, the second is shown.
        if (!currentTaken || (ProgressInfo::isSizeDependent(item) && item._size > biggestSize)) {
            current = &item;
            currentCompleted = entry._progress.completed();
            biggestSize = item._size;
            currentTaken = true;
        }
        // The rate is added for every item, including those not named as the current one.
        const qint64 bandwidth = progress.fileProgress(item).estimatedBandwidth;
        if (item._direction == SyncFileItem::Up)
            uploadBandwidth += bandwidth;
        else
            downloadBandwidth += bandwidth;
        const QString fileName = item._file.section(QLatin1Char('/'), -1);
        names += names.isEmpty() ? tr("\"%1\"").arg(fileName) : tr(", \"%1\"").arg(fileName);
    }
    // Nothing is running, so the last completed item is shown, with its full size as done.
    if (!currentTaken)
        currentCompleted = current->_size;

    const QString action = Progress::asActionString(*current);
    QString itemLine;
    // A deletion or a rename has no byte count to show. Without an action text the line stays
    // empty.
    if (!ProgressInfo::isSizeDependent(*current)) {
        if (!action.isEmpty())
            itemLine = tr("%1 %2").arg(action, current->_file);
    } else if (uploadBandwidth == 0 && downloadBandwidth == 0) {
        // No rate is known yet, so the biggest item is shown with its own bytes.
        itemLine = tr("%1 %2 (%3 of %4)")
                       .arg(action, current->_file, Utility::octetsToString(currentCompleted),
                            Utility::octetsToString(current->_size));
    } else {
        // With a known rate, all running files are named, since the rates that follow are sums
        // over all of them.
        itemLine = tr("Syncing %1").arg(names);
        if (downloadBandwidth != 0)
            itemLine += QStringLiteral(", ") + tr("↓ %1/s").arg(Utility::octetsToString(downloadBandwidth));
        if (uploadBandwidth != 0)
            itemLine += QStringLiteral(", ") + tr("↑ %1/s").arg(Utility::octetsToString(uploadBandwidth));
    }
    pi->_progressString = itemLine;

    const qint64 completedSize = progress.completedSize();
    const qint64 completedFiles = progress.completedFiles();
    const qint64 currentFile = progress.currentFile();
    // The totals may lag behind what is already done. Raising them keeps the text from reading "5
    // MB of 3 MB" or "file 7 of 6".
    const qint64 totalSize = qMax(completedSize, progress.totalSize());
    const qint64 totalFiles = qMax(currentFile, progress.totalFiles());

    QString overall;
    if (totalSize > 0) {
        const QString done = Utility::octetsToString(completedSize);
        const QString total = Utility::octetsToString(totalSize);
        const quint64 eta = progress.totalProgress().estimatedEta;
        // An estimate of zero means two things: nothing known yet at the start, nearly done later
        // on. The flag tells them apart: once a real estimate has been shown, a zero counts as "a
        // few seconds".
        if (progress.trustEta() && (eta != 0 || _isSyncRunningForAwhile)) {
            _isSyncRunningForAwhile = true;
            // arg() fills the lowest marker that is left. The time is %5 although it opens the
            // second text, so it has to be passed last.
            overall = eta == 0 ? tr("A few seconds left, %1 of %2, file %3 of %4")
                                     .arg(done, total)
                                     .arg(currentFile)
                                     .arg(totalFiles)
                               : tr("%5 left, %1 of %2, file %3 of %4")
                                     .arg(done, total)
                                     .arg(currentFile)
                                     .arg(totalFiles)
                                     .arg(Utility::durationToDescriptiveString1(eta));
        } else {
            overall = tr("%1 of %2, file %3 of %4").arg(done, total).arg(currentFile).arg(totalFiles);
        }
    } else if (totalFiles > 0) {
        // A run without bytes to transfer, such as one of deletions only, counts files alone.
        overall = tr("file %1 of %2").arg(currentFile).arg(totalFiles);
    }
    pi->_overallSyncString = overall;

    int percent = 0;
    // Files and bytes are added up, so a run without any bytes moves as well: 3 of 10 files give
    // 30. With 1 of 4 files and 200 of 1000 bytes it is 201 / 1004, rounded to 20. The test also
    // rules out a division by zero, and the bound holds the value within 0 to 100.
    if (totalFiles > 0) {
        const double done = double(completedFiles + completedSize);
        const double all = double(totalFiles + totalSize);
        percent = qBound(0, qRound(done / all * 100.0), 100);
    }
    pi->_overallPercent = percent;
}

// Sets the texts for the states in which no progress reports arrive, and refreshes the row. During
// the run itself the texts are left to slotSetProgress.
void FolderStatusModel::slotFolderSyncStateChange(Folder *folder)
{
    const int row = folder ? rowOfFolder(folder) : -1;
    if (row < 0)
        return;
    SubFolderInfo::Progress &pi = _folders[row]._progress;
    const SyncResult::Status state = folder->syncResult().status();

    if (!folder->canSync() || isFinished(state)) {
        pi = SubFolderInfo::Progress();
    } else if (state == SyncResult::NotYetStarted) {
        FolderMan *manager = FolderMan::instance();
        // The position in the queue is the number of folders ahead. A folder that is not queued
        // gives -1.
        int position = manager ? int(manager->scheduleQueue().indexOf(folder)) : -1;
        if (manager) {
            for (Folder *other : manager->map()) {
                // Running folders are no longer waiting in line but still come first. At queue
                // position 1 with one other folder running, the row says that it waits for 2
                // others; a result of 0 or less gives the plain "Waiting …".
                if (other != folder && other->isSyncRunning())
                    ++position;
            }
        }
        pi = SubFolderInfo::Progress();
        pi._overallSyncString = position <= 0 ? tr("Waiting …") : tr("Waiting for %n other folder(s) …", "", position);
    } else if (state == SyncResult::SyncPrepare) {
        // Starts from empty values, so that percentage and warnings of the last run do not show in
        // the new one.
        pi = SubFolderInfo::Progress();
        pi._overallSyncString = tr("Preparing to sync …");
    }

    slotUpdateFolderState(folder);

    const SyncResult result = folder->syncResult();
    // The run created or removed folders, so the listed children may be out of date. This waits
    // for the end of the run, when the server has the new structure.
    if (result.folderStructureWasChanged() && (state == SyncResult::Success || state == SyncResult::Problem))
        resetAndFetch(index(row));
}

void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    FolderMan *manager = FolderMan::instance();
    if (!manager)
        return;
    // Any change to the queue can move the other folders' places, so the waiting text of each is
    // worked out again. Folders without a row here are skipped by the slot.
    for (Folder *folder : manager->map())
        slotFolderSyncStateChange(folder);
}

// The outcome does not matter: whether a private key is there is read again while the children are
// built, and it decides on the lock icons and the names. All sync folders are therefore listed
// anew.
void FolderStatusModel::e2eInitializationFinished(bool)
{
    for (int row = 0; row < int(_folders.size()); ++row)
        resetAndFetch(index(row));
}

} // namespace SKV
