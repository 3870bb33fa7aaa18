// SPDX-License-Identifier: GPL-2.0-or-later
// The context menu of the file manager: which entries an item or a set of items gets, with
// their texts and whether they are enabled.
#include "socketapi.h"

#include "account.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "socketlistener.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QFileInfo>

#include <utility>

namespace SKV {

namespace {

// Answers a menu request with a BEGIN line, a run of MENU_ITEM lines and an END line, all written
// to the asking listener. The paths are first reduced to one common sync folder; without one the
// menu stays empty. A single path in a connected folder gets the item entries, while the pin
// entries cover the whole selection and need no connection. The helpers write their lines straight
// away, so the order of the calls is the order of the menu. What they offer depends on the journal
// record, the account's capabilities and the theme.
const QChar recordSeparator(0x1E);

// The result supplies both colons between command and text: LOCK_FILE with true becomes
// "MENU_ITEM:LOCK_FILE::Lock file", and ACTIVITY with false becomes
// "MENU_ITEM:ACTIVITY:d:Activity".
QString flags(bool enabled)
{
    return enabled ? QStringLiteral("::") : QStringLiteral(":d:");
}

QString entry(const QString &command, const QString &flagText, const QString &text)
{
    return QStringLiteral("MENU_ITEM:") + command + flagText + text;
}

// Equal values stay; the two local and the two online-only states combine; the rest is mixed.
VfsItemAvailability combined(VfsItemAvailability a, VfsItemAvailability b)
{
    if (a == b)
        return a;
    // After the swap the smaller enum value is in a, so each pair is tested in one order only.
    // This needs AlwaysLocal to be numbered below AllHydrated, and AllDehydrated below OnlineOnly.
    if (int(a) > int(b))
        std::swap(a, b);
    // The weaker state wins, which keeps the entry for making items available locally enabled
    // while one of them is not pinned.
    if (a == VfsItemAvailability::AlwaysLocal && b == VfsItemAvailability::AllHydrated)
        return VfsItemAvailability::AllHydrated;
    if (a == VfsItemAvailability::AllDehydrated && b == VfsItemAvailability::OnlineOnly)
        return VfsItemAvailability::AllDehydrated;
    return VfsItemAvailability::Mixed;
}

// A menu for several items has a folder only when every item lies in the same one.
Folder *commonFolder(const QStringList &files)
{
    // Null also stands for "no path seen yet", so the first path sets the folder and later ones
    // must match it. An empty list gives null.
    Folder *common = nullptr;
    for (const QString &file : files) {
        Folder *folder = SocketApi::FileData::get(file).folder;
        if (!folder || (common && folder != common))
            return nullptr;
        common = folder;
    }
    return common;
}

} // namespace

void SocketApi::command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:BEGIN"));
    // Splitting text without a separator yields one element, even for empty text, so files.first()
    // exists whenever the size is 1.
    const QStringList files = argument.split(recordSeparator);
    Folder *syncFolder = FolderMan::instance() ? commonFolder(files) : nullptr;
    // The item helpers dereference the folder and its account state without testing them again;
    // they rely on this condition.
    if (syncFolder && files.size() == 1 && syncFolder->accountState() && syncFolder->accountState()->isConnected())
        sendItemMenuEntries(FileData::get(files.first()), listener);
    if (syncFolder && syncFolder->virtualFilesEnabled() && syncFolder->vfs().socketApiPinStateActionsShown())
        sendPinMenuEntries(files, listener);
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
}

void SocketApi::sendItemMenuEntries(const FileData &fileData, SocketListener *listener) const
{
    const QFileInfo fileInfo(fileData.localPath);
    const SyncJournalFileRecord record = fileData.journalRecord();
    // The local journal decides this, so a file that has not been synced yet counts as not on the
    // server.
    const bool isOnTheServer = record.isValid();
    // A mangled name alone is enough to count as encrypted. An encrypted item without one is taken
    // as the root of an encrypted tree, which sharing treats differently from the items below it.
    const bool isE2eEncryptedPath = record.isE2eEncrypted() || !record._e2eMangledName.isEmpty();
    const bool isE2eEncryptedRootFolder = record.isE2eEncrypted() && record._e2eMangledName.isEmpty();
    const QString flagString = flags(isOnTheServer && !isE2eEncryptedPath);
    Folder *syncFolder = fileData.folder;

    sendLockFileInfoMenuEntries(fileInfo, syncFolder, fileData, listener, record);
    if (!fileInfo.isDir())
        listener->sendMessage(entry(QStringLiteral("ACTIVITY"), flagString, tr("Activity")));
    // Edit and Open in browser exclude each other: a file with a direct editor gets only the
    // first.
    if (getDirectEditorForLocalFile(fileData.localPath))
        listener->sendMessage(entry(QStringLiteral("EDIT"), flagString, tr("Edit")));
    else
        listener->sendMessage(entry(QStringLiteral("OPEN_PRIVATE_LINK"), flagString, tr("Open in browser")));
    sendEncryptFolderCommandMenuEntries(fileInfo, fileData, isE2eEncryptedPath, listener);
    sendLockFileCommandMenuEntries(fileInfo, syncFolder, fileData, listener);
    sendSharingContextMenuOptions(fileData, listener, isE2eEncryptedPath ? EncryptedItem : UnencryptedItem,
                                  isE2eEncryptedRootFolder ? RootEncryptedFolder : NonRootEncryptedFolder);

    // These entries are enabled without a further test because localItemAction() has already
    // weighed the permissions.
    switch (localItemAction(fileData)) {
    case LocalItemAction::None:
        return;
    case LocalItemAction::ResolveConflict:
        listener->sendMessage(entry(QStringLiteral("RESOLVE_CONFLICT"), flags(true), tr("Resolve conflict …")));
        return;
    case LocalItemAction::MoveOrDeleteConflict:
        listener->sendMessage(entry(QStringLiteral("MOVE_ITEM"), flags(true),
                                    isOnTheServer ? tr("Move and rename …") : tr("Move, rename and upload …")));
        listener->sendMessage(entry(QStringLiteral("DELETE_ITEM"), flags(true), tr("Delete local changes")));
        return;
    // Reached only for items without a valid record, since localItemAction() returns None for an
    // ordinary item on the server. That is why the text can promise an upload without a second
    // variant.
    case LocalItemAction::MoveOrDelete:
        listener->sendMessage(entry(QStringLiteral("MOVE_ITEM"), flags(true), tr("Move and upload …")));
        listener->sendMessage(entry(QStringLiteral("DELETE_ITEM"), flags(true), tr("Delete")));
        return;
    }
}

SocketApi::LocalItemAction SocketApi::localItemAction(const FileData &fileData)
{
    // The root of the sync folder has an empty relative path and can be neither moved nor deleted
    // from here.
    if (!fileData.folder || fileData.folderRelativePath.isEmpty())
        return LocalItemAction::None;
    const SyncJournalFileRecord record = fileData.journalRecord();
    const bool isOnTheServer = record.isValid();
    const bool isConflict = Utility::isConflictFile(fileData.folderRelativePath);
    // Ordinary synced items leave here, before the parent's record is looked up.
    if (!isConflict && isOnTheServer)
        return LocalItemAction::None;
    const SyncJournalFileRecord parentRecord = fileData.parentFolder().journalRecord();
    const auto needed =
        QFileInfo(fileData.localPath).isDir() ? RemotePermissions::CanAddSubDirectories : RemotePermissions::CanAddFile;
    // A parent without a valid record counts as allowing the addition; only a known parent that
    // lacks the permission blocks it.
    const bool parentAllows = !parentRecord.isValid() || parentRecord._remotePerm.hasPermission(needed);
    const RemotePermissions &own = record._remotePerm;
    // An item that exists only locally may be changed freely. One on the server needs all three
    // permissions, because resolving a conflict may delete, move or rename it.
    const bool mayChange = !isOnTheServer
        || (own.hasPermission(RemotePermissions::CanDelete) && own.hasPermission(RemotePermissions::CanMove)
            && own.hasPermission(RemotePermissions::CanRename));
    // A conflict file without a record, in a parent lacking CanAddFile, has mayChange true and
    // parentAllows false, which gives MoveOrDeleteConflict. A conflict file on the server that
    // lacks CanRename falls through to None.
    if (isConflict && mayChange)
        return parentAllows ? LocalItemAction::ResolveConflict : LocalItemAction::MoveOrDeleteConflict;
    if (!isConflict && !parentAllows)
        return LocalItemAction::MoveOrDelete;
    return LocalItemAction::None;
}

void SocketApi::sendLockFileInfoMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData,
                                            SocketListener *listener, const SyncJournalFileRecord &record) const
{
    const AccountPtr account = syncFolder->accountState()->account();
    // The lock status is looked up last, so directories and accounts without file locking cost no
    // journal access here.
    if (fileInfo.isDir() || !account->capabilities().filesLockAvailable()
        || account->fileLockStatus(syncFolder->journalDb(), fileData.folderRelativePath)
            != SyncFileItem::LockStatus::LockedItem)
        return;
    listener->sendMessage(entry(QStringLiteral("LOCKED_FILE_OWNER"), flags(false),
                                tr("Locked by %1").arg(record._lockInfo._lockOwnerDisplayName)));
    // Both values are in seconds. A lock taken at 1000 with a timeout of 1800 expires at 2800; at
    // 2690 there are 110 seconds left, shown as 1 minute. Anything under a minute, or already
    // past, shows as 0.
    const qint64 expires = record._lockInfo._lockTime + record._lockInfo._lockTimeout;
    const qint64 secondsLeft = expires - QDateTime::currentSecsSinceEpoch();
    const int minutes = secondsLeft > 0 ? int(secondsLeft / 60) : 0;
    // The count is passed twice: tr() uses it to choose the plural form, arg() puts it in place of
    // %1.
    listener->sendMessage(entry(QStringLiteral("LOCKED_FILE_DATE"), flags(false),
                                tr("Expires in %1 minutes", "remaining time before lock expires", minutes).arg(minutes)));
}

void SocketApi::sendEncryptFolderCommandMenuEntries(const QFileInfo &fileInfo, const FileData &fileData,
                                                    bool isE2eEncryptedPath, SocketListener *listener) const
{
    const AccountState *state = fileData.folder->accountState();
    if (!state || !state->account() || !state->account()->capabilities().clientSideEncryptionAvailable()
        || !fileInfo.isDir() || isE2eEncryptedPath)
        return;
    // Nothing below an encrypted directory can be encrypted on its own.
    for (FileData parent = fileData.parentFolder(); parent.folder == fileData.folder; parent = parent.parentFolder()) {
        const SyncJournalFileRecord record = parent.journalRecord();
        // The walk ends at the first ancestor without a valid record, and the entry is still
        // offered.
        if (!record.isValid())
            break;
        if (record.isE2eEncrypted())
            return;
    }
    // A directory not yet in the journal gets the entry greyed out, whereas one below an encrypted
    // directory gets none at all.
    listener->sendMessage(entry(QStringLiteral("ENCRYPT"), flags(fileData.journalRecord().isValid()), tr("Encrypt")));
}

void SocketApi::sendLockFileCommandMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData,
                                               SocketListener *listener) const
{
    const AccountPtr account = syncFolder->accountState()->account();
    if (fileInfo.isDir() || !account->capabilities().filesLockAvailable())
        return;
    // A locked file that the account may not unlock gets neither command, only the information
    // lines sent earlier.
    if (account->fileLockStatus(syncFolder->journalDb(), fileData.folderRelativePath) == SyncFileItem::LockStatus::UnlockedItem)
        listener->sendMessage(entry(QStringLiteral("LOCK_FILE"), flags(true), tr("Lock file")));
    else if (account->fileCanBeUnlocked(syncFolder->journalDb(), fileData.folderRelativePath))
        listener->sendMessage(entry(QStringLiteral("UNLOCK_FILE"), flags(true), tr("Unlock file")));
}

void SocketApi::sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener,
                                              SharingContextItemEncryptedFlag itemEncryptionFlag,
                                              SharingContextItemRootEncryptedFolderFlag rootE2eeFolderFlag) const
{
    const SyncJournalFileRecord record = fileData.journalRecord();
    const bool isOnTheServer = record.isValid();
    const AccountPtr account = fileData.folder->accountState()->account();
    const bool isEncrypted = itemEncryptionFlag == EncryptedItem;
    // Only the root of an encrypted tree can take a secure file drop. An item deeper inside has
    // isEncrypted true and secureFileDrop false, so its flag becomes ":d:".
    const bool secureFileDrop = rootE2eeFolderFlag == RootEncryptedFolder && account->secureFileDropSupported();
    const QString flagString = flags(isOnTheServer && (!isEncrypted || secureFileDrop));

    const Capabilities &capabilities = account->capabilities();
    const Theme *theme = Theme::instance();
    const bool publicLinks = theme->linkSharing() && capabilities.sharePublicLink();
    // Leaving here also skips the internal link at the end, so without sharing none of these
    // entries appear.
    if (!capabilities.shareAPI() || !(theme->userGroupSharing() || publicLinks))
        return;

    if (record._isShared && !record._sharedByMe)
        listener->sendMessage(entry(QStringLiteral("LEAVESHARE"), flagString, tr("Leave this share")));

    // Null permissions mean that nothing is known about them and do not block sharing; only a
    // known set without CanReshare does.
    if (isOnTheServer && !record._remotePerm.isNull() && !record._remotePerm.hasPermission(RemotePermissions::CanReshare)) {
        listener->sendMessage(entry(QStringLiteral("DISABLED"), flags(false),
                                    record.isDirectory() ? tr("Resharing this folder is not allowed")
                                                         : tr("Resharing this file is not allowed")));
    } else {
        listener->sendMessage(entry(QStringLiteral("SHARE"), flagString, tr("Share options")));
        if (publicLinks) {
            // A link can be copied directly only when the server asks for neither an expiry date
            // nor a password. Otherwise the text still speaks of copying, but the command is
            // MANAGE_PUBLIC_LINKS.
            const bool direct = !capabilities.sharePublicLinkEnforceExpireDate()
                && !capabilities.sharePublicLinkAskOptionalPassword() && !capabilities.sharePublicLinkEnforcePassword();
            if (direct && secureFileDrop)
                listener->sendMessage(entry(QStringLiteral("COPY_SECUREFILEDROP_LINK"), flags(true), tr("Copy secure file drop link")));
            else if (direct)
                listener->sendMessage(entry(QStringLiteral("COPY_PUBLIC_LINK"), flagString, tr("Copy public link")));
            else if (secureFileDrop)
                listener->sendMessage(entry(QStringLiteral("MANAGE_PUBLIC_LINKS"), flags(true), tr("Copy secure filedrop link")));
            else
                listener->sendMessage(entry(QStringLiteral("MANAGE_PUBLIC_LINKS"), flagString, tr("Copy public link")));
        }
    }

    if (!isEncrypted)
        listener->sendMessage(entry(QStringLiteral("COPY_PRIVATE_LINK"), flagString, tr("Copy internal link")));
}

void SocketApi::sendPinMenuEntries(const QStringList &files, SocketListener *listener) const
{
    // Needed because Mixed is also a real result: were the first value combined with the initial
    // Mixed, the outcome would be Mixed for every selection.
    bool any = false;
    VfsItemAvailability combination = VfsItemAvailability::Mixed;
    for (const QString &file : files) {
        const FileData data = FileData::get(file);
        const Vfs::AvailabilityResult availability = data.folder->vfs().availability(data.folderRelativePath);
        // A journal that cannot be read counts as mixed; an unknown item does not count.
        if (!availability && availability.error() == Vfs::AvailabilityError::ItemNotFound)
            continue;
        const VfsItemAvailability value = availability ? *availability : VfsItemAvailability::Mixed;
        // AlwaysLocal, AllHydrated and OnlineOnly in turn give AlwaysLocal, then AllHydrated, then
        // Mixed.
        combination = any ? combined(combination, value) : value;
        any = true;
    }
    if (!any)
        return;

    // Mixed leaves both actions enabled, since some of the items can still change in either
    // direction.
    const bool makeLocalEnabled = combination != VfsItemAvailability::AlwaysLocal;
    const bool freeSpaceEnabled =
        combination != VfsItemAvailability::AllDehydrated && combination != VfsItemAvailability::OnlineOnly;
    // Always disabled: it only shows the present state and is not meant to be chosen.
    listener->sendMessage(entry(QStringLiteral("CURRENT_PIN"), flags(false), Utility::vfsCurrentAvailabilityText(combination)));
    // The command already ends in a colon here, so the flag is only ":" or "d:"; the finished line
    // has the same form as one from entry().
    if (!Theme::instance()->enforceVirtualFilesSyncFolder())
        listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY:") + QLatin1String(makeLocalEnabled ? ":" : "d:")
                              + Utility::vfsPinActionText());
    listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY:") + QLatin1String(freeSpaceEnabled ? ":" : "d:")
                          + Utility::vfsFreeSpaceActionText());
}

} // namespace SKV
