// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderman.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "filesystembase.h"
#include "simpleapijob.h"
#include "syncfilestatustracker.h"
#include "requestetagjob.h"
#include "socketapi.h"
#include "userprompt.h"
#include "vfs.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QUuid>
#include <QFile>
#include <QLoggingCategory>

namespace SKV {

// Takes a sync folder from its definition to its deletion. A new definition is checked against the
// loaded folders, cleared of an old journal and given a virtual-files backend, then enters the
// alias map and is wired to the scheduling, the status tracker and the socket server. Removal and
// remote wipe share one sequence: stop the run, leave the queue, drop the settings, unload from
// the map, and only then delete, at once or when the run has ended. Signals about accounts,
// unlocked files and mounts lead back into the same map, and so do the lookups by alias, local
// path and server path.
Q_LOGGING_CATEGORY(lcFolderMan, "corvane.gui.folder.manager", QtInfoMsg)

FolderMan *FolderMan::_instance = nullptr;

namespace {
// Characters a settings group or file name cannot hold, in the order they are replaced.
const std::pair<QLatin1String, QLatin1String> aliasEscapes[] = {
    {QLatin1String("/"), QLatin1String("__SLASH__")},
    {QLatin1String("\\"), QLatin1String("__BSLASH__")},
    {QLatin1String("?"), QLatin1String("__QMARK__")},
    {QLatin1String("%"), QLatin1String("__PERCENT__")},
    {QLatin1String("*"), QLatin1String("__STAR__")},
    {QLatin1String(":"), QLatin1String("__COLON__")},
    {QLatin1String("|"), QLatin1String("__PIPE__")},
    {QLatin1String("\""), QLatin1String("__QUOTE__")},
    {QLatin1String("<"), QLatin1String("__LESS_THAN__")},
    {QLatin1String(">"), QLatin1String("__GREATER_THAN__")},
    {QLatin1String("["), QLatin1String("__PAR_OPEN__")},
    {QLatin1String("]"), QLatin1String("__PAR_CLOSE__")},
};
} // namespace

FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
    , _lockWatcher(std::make_unique<LockWatcher>())
    , _navigationPaneHelper(this)
{
    Q_ASSERT(!_instance);
    // Set before the members below are built, so that code they run can already reach the manager
    // through instance().
    _instance = this;
    // Has to exist before the first folder is added: addFolderInternal() connects each folder's
    // status tracker to it and registers the path with it.
    _socketApi = std::make_unique<SocketApi>();
    setupScheduling();
    if (auto *accounts = AccountManager::instance()) {
        connect(accounts, &AccountManager::removeAccountFolders, this, &FolderMan::slotRemoveFoldersForAccount);
        connect(accounts, &AccountManager::accountSyncConnectionRemoved, this, &FolderMan::slotAccountRemoved);
    }
    connect(_lockWatcher.get(), &LockWatcher::fileUnlocked, this, &FolderMan::slotWatchedFileUnlocked);
    _mountTableWatcher = std::make_unique<MountTableWatcher>();
    connect(_mountTableWatcher.get(), &MountTableWatcher::changed, this, &FolderMan::slotMountTableChanged);
    qCInfo(lcFolderMan) << "Folder manager created";
}

FolderMan::~FolderMan()
{
    // Deleted here, while the socket server, the watchers and the instance pointer are still
    // there. The members go only after this body, and QObject deletes remaining children later
    // still.
    qDeleteAll(_folderMap);
    _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

// Replaces each character of the table by its word: "a/b:c" becomes "a__SLASH__b__COLON__c". The
// words hold only letters and underscores, so a later replacement finds nothing to change in an
// earlier one.
QString FolderMan::escapeAlias(const QString &alias)
{
    QString escaped = alias;
    for (const auto &escape : aliasEscapes)
        escaped.replace(escape.first, escape.second);
    return escaped;
}

QString FolderMan::unescapeAlias(const QString &alias)
{
    QString unescaped = alias;
    for (const auto &escape : aliasEscapes)
        unescaped.replace(escape.second, escape.first);
    return unescaped;
}

Folder *FolderMan::folder(const QString &alias) const
{
    if (alias.isEmpty())
        return nullptr;
    return _folderMap.value(alias);
}

// A missing file counts as gone and asks nothing. After each failed removal the user chooses: a
// retry goes back to the existence test, so a file that disappeared in the meantime also ends the
// loop with success.
bool FolderMan::ensureJournalGone(const QString &journalFile)
{
    while (QFile::exists(journalFile) && !QFile::remove(journalFile)) {
        qCWarning(lcFolderMan) << "Could not remove old db file at" << journalFile;
        const bool retry = UserPrompt::instance()->retryAbort(
            QStringLiteral("reset-folder-state"), tr("Could not reset folder state"),
            tr("An old sync journal \"%1\" was found, but could not be removed. Please make sure that no "
               "application is currently using it.")
                .arg(QDir::fromNativeSeparators(QDir::cleanPath(journalFile))));
        if (!retry)
            return false;
    }
    return true;
}

// Returns null when the path clashes, when the old journal stays or when no virtual-files backend
// can be had. Nothing has entered the map or the settings by then, so a refusal needs no undoing.
Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &definition)
{
    // Checked here and not only by the wizards: every way in (command line, wizards, settings)
    // ends here, and a folder nested in another sends one account's files to the other.
    const QString clash = pathClashWithSyncFolders(definition.localPath, accountState);
    if (!clash.isEmpty()) {
        qCWarning(lcFolderMan) << "Refusing to add the folder" << definition.localPath << ":" << clash;
        UserPrompt::Message message;
        message.name = QStringLiteral("folder-refused");
        message.kind = UserPrompt::Kind::Warning;
        message.title = tr("Folder sync connection not added");
        message.text = clash;
        UserPrompt::instance()->open(message, this, [](int) {});
        return nullptr;
    }

    FolderDefinition copy = definition;
    // Overrides any journal path the caller put into the definition, and has to come first because
    // the next check looks at exactly this path.
    copy.journalPath = copy.defaultJournalPath(accountState->account());

    // Done before the Folder exists, so that a new connection does not start from the records of
    // an earlier one.
    if (!ensureJournalGone(copy.absoluteJournalPath()))
        return nullptr;

    std::unique_ptr<Vfs> vfs;
    // Without virtual files the built-in VfsOff serves, so only the other modes depend on a plugin
    // that may fail to load.
    if (copy.virtualFilesMode == Vfs::Off)
        vfs = std::make_unique<VfsOff>();
    else
        vfs = createVfsFromPlugin(copy.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << copy.virtualFilesMode;
        return nullptr;
    }

    Folder *folder = addFolderInternal(copy, accountState, std::move(vfs));

    // The first account configured for a local folder is saved the way older programs read.
    bool onlyOne = true;
    // The new folder is already in the map, hence the comparison with itself is left out. A second
    // folder on the same local path, for another account, turns the flag off.
    for (Folder *other : qAsConst(_folderMap)) {
        if (other != folder && other->cleanPath() == folder->cleanPath()) {
            onlyOne = false;
            break;
        }
    }
    // Has to be set before the save that follows, which writes the folder to the settings.
    folder->setSaveBackwardsCompatible(onlyOne);
    folder->saveToSettings();
    Q_EMIT folderSyncStateChange(folder);
    Q_EMIT folderListChanged(_folderMap);
    _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
    return folder;
}

// Makes the alias unique, creates the folder and wires it up, without checking for path clashes:
// that is up to the caller. Connections made here are taken down again in unloadFolder(), so a new
// one to another receiver may need its counterpart there.
Folder *FolderMan::addFolderInternal(FolderDefinition definition, AccountState *accountState,
                                     std::unique_ptr<Vfs> vfs)
{
    const QString alias = definition.alias;
    int suffix = 0;
    while (definition.alias.isEmpty() || _folderMap.contains(definition.alias)
           || _blockedAliases.contains(definition.alias)) {
        // The number goes after the original alias, not after the last attempt: with "Docs" and
        // "Docs1" taken the result is "Docs2". An empty alias becomes "1" if that is free.
        definition.alias = alias + QString::number(++suffix);
    }

    auto *folder = new Folder(definition, accountState, std::move(vfs), this);
    // A folder without an id for the navigation pane gets one and is saved at once, so that the
    // same id is found again at the next start.
    if (_navigationPaneHelper.showInExplorerNavigationPane() && folder->navigationPaneClsid().isNull()) {
        folder->setNavigationPaneClsid(QUuid::createUuid());
        folder->saveToSettings();
    }

    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << folder << folder->alias();
    _folderMap.insert(folder->alias(), folder);
    if (folder->syncPaused())
        _disabledFolders.insert(folder);

    connectFolderScheduling(folder);
    connect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
            _socketApi.get(), &SocketApi::broadcastStatusPushMessage);
    connect(folder, &Folder::watchedFileChangedExternally, &folder->syncEngine().syncFileStatusTracker(),
            &SyncFileStatusTracker::slotPathTouched);

    // A folder watches its tree from its account's first connection on: no run starts before,
    // the first run reads the whole tree, and start-up is spared the watches until then.
    if (folder->accountState()->isConnected())
        folder->registerFolderWatcher();
    registerFolderWithSocketApi(folder);
    return folder;
}

// Skips a folder whose local directory is missing or which cannot sync at the moment.
void FolderMan::registerFolderWithSocketApi(Folder *folder)
{
    if (!folder || !QDir(folder->path()).exists() || !folder->canSync())
        return;
    _socketApi->slotRegisterPath(folder->alias());
}

// Takes the folder out of the map and cuts its connections, but neither deletes it nor touches its
// settings, journal or place in the queue. The caller still owns those steps.
void FolderMan::unloadFolder(Folder *folder)
{
    if (!folder)
        return;
    _socketApi->slotUnregisterPath(folder->alias());
    _folderMap.remove(folder->alias());
    _disabledFolders.remove(folder);
    // Cuts every connection from the folder to the manager, syncFinished included. Whatever must
    // still hear from the folder has to be connected after this call, as deleteWhenIdle() does.
    disconnect(folder, nullptr, this, nullptr);
    disconnect(&folder->syncEngine().syncFileStatusTracker(), nullptr, _socketApi.get(), nullptr);
    disconnect(folder, &Folder::watchedFileChangedExternally, nullptr, nullptr);
}

// The result is a separate list, so callers can remove folders from the map while they walk
// through it.
QVector<Folder *> FolderMan::foldersOf(AccountState *accountState) const
{
    QVector<Folder *> result;
    for (Folder *folder : _folderMap) {
        if (folder->accountState() == accountState)
            result.append(folder);
    }
    return result;
}

void FolderMan::unschedule(Folder *folder)
{
    if (_scheduledFolders.removeAll(folder) > 0)
        Q_EMIT scheduleQueueChanged();
}

// Call it after unloadFolder(), which would otherwise cut the connections made here and leave a
// running folder undeleted.
void FolderMan::deleteWhenIdle(Folder *folder, bool running)
{
    if (!running) {
        delete folder;
        return;
    }
    // The run ends first; its journal goes with the folder afterwards.
    _foldersBeingRemoved.insert(folder);
    // Connected again because unloadFolder() dropped it. Qt calls slots in the order of their
    // connection, so the manager's own handling of the finished run comes before the wiping below.
    connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
    connect(folder, &Folder::syncFinished, this, [this, folder] {
        _foldersBeingRemoved.remove(folder);
        folder->wipeForRemoval();
        // Not a plain delete: this runs inside a signal of the folder itself, which must outlive
        // the emission.
        folder->deleteLater();
    });
}

// The folder leaves the map before this returns, but a running one lives on until its run has
// finished, so callers must not expect the object or its journal to be gone.
void FolderMan::removeFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "Can not remove null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Removing " << folder->alias();

    // Read once, before the termination can change the answer, because wiping and deleting below
    // must take the same branch.
    const bool running = folder->isSyncRunning();
    if (running)
        folder->slotTerminateSync();
    unschedule(folder);

    folder->setSyncPaused(true);
    // An idle folder loses its journal now. A running one still uses it, and deleteWhenIdle()
    // wipes it after the run.
    if (!running)
        folder->wipeForRemoval();
    folder->removeFromSettings();
    unloadFolder(folder);
    deleteWhenIdle(folder, running);

    _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
    Q_EMIT folderListChanged(_folderMap);
}

void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    for (Folder *folder : foldersOf(accountState))
        removeFolder(folder);
}

void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    for (Folder *folder : foldersOf(accountState))
        removeFolder(folder);
    // Each removal has announced the list already; this one also reaches listeners when the
    // account had no folders.
    Q_EMIT folderListChanged(_folderMap);
}

void FolderMan::slotSyncOnceFileUnlocks(const QString &path)
{
    _lockWatcher->addFile(path);
}

void FolderMan::slotWatchedFileUnlocked(const QString &path)
{
    // Looked up only now, since the folder may have been removed while the file was locked; the
    // event is then dropped.
    if (Folder *folder = folderForPath(path))
        folder->slotWatchedPathChanged(path, Folder::ChangeReason::UnLock);
}

void FolderMan::slotMountTableChanged()
{
    for (Folder *folder : qAsConst(_folderMap)) {
        if (!folder->mountsChanged())
            continue;
        qCInfo(lcFolderMan) << "Something was mounted or unmounted in" << folder->path() << "- reading it again";
        // Asked for before the folder is queued, so that the run started from the queue already
        // reads the whole tree.
        folder->slotNextSyncFullLocalDiscovery();
        scheduleFolder(folder);
    }
}

// Works through the account's folders one by one: stop, collect the synced paths, delete them,
// then unconfigure and unload. One folder's failure does not stop the others, but it makes the
// result reported by wipeDone a failure.
void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    bool success = false;
    int wiped = 0;
    const QVector<Folder *> folders = foldersOf(accountState);
    for (Folder *folder : folders) {
        qCInfo(lcFolderMan) << "Removing " << folder->alias();
        const bool current = folder == _currentSyncFolder || folder->isSyncRunning();
        if (current)
            folder->slotTerminateSync();
        unschedule(folder);

        // Only what the journal records as synced is deleted: untracked and excluded files stay.
        QStringList files;
        QStringList directories;
        // Read before wipeForRemoval() below, which takes away the records that say what may be
        // deleted.
        folder->journalDb()->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
            (record.isDirectory() ? directories : files).append(record.path());
        });
        const QString root = folder->path();
        if (!current)
            folder->wipeForRemoval();

        bool folderWiped = true;
        if (QDir(root).exists()) {
            for (const QString &file : qAsConst(files)) {
                QFile::remove(root + file);
                // Existence afterwards decides, not the result of remove(): a file that was
                // already missing counts as wiped.
                if (QFileInfo::exists(root + file)) {
                    qCWarning(lcFolderMan) << "Failed to remove existing folder " << root + file;
                    folderWiped = false;
                }
            }
            // Deepest first, so that parents are empty when their turn comes.
            std::sort(directories.begin(), directories.end(),
                      [](const QString &a, const QString &b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
            // With the order above "a/b/c" (two slashes) goes before "a/b" (one) and "a" (none).
            // rmdir() removes only empty directories, so one that holds an untracked file stays,
            // and the folder then counts as not wiped.
            for (const QString &dir : qAsConst(directories)) {
                QDir().rmdir(root + dir);
                if (QFileInfo::exists(root + dir))
                    folderWiped = false;
            }
            // Only logs what is left; nothing found here is deleted.
            QDirIterator left(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                              QDirIterator::Subdirectories);
            while (left.hasNext())
                qCInfo(lcFolderMan) << "wipe: kept untracked file" << left.next();
            // Succeeds only on an empty directory. Untracked files directly in the root keep it in
            // place without making the wipe a failure.
            QDir().rmdir(root);
            if (folderWiped)
                qCWarning(lcFolderMan) << "wipe: Removed  file " << root;
        } else {
            // A root that does not exist leaves folderWiped true: there is nothing left to delete,
            // so the folder counts as wiped.
            qCWarning(lcFolderMan) << "folder does not exist, can not remove.";
        }
        if (folderWiped)
            ++wiped;

        folder->setSyncPaused(true);
        folder->removeFromSettings();
        unloadFolder(folder);
        deleteWhenIdle(folder, current);
        _navigationPaneHelper.scheduleUpdateCloudStorageRegistry();
    }
    // Every folder has to be wiped: two out of three is a failure, and so is an account without
    // folders.
    success = !folders.isEmpty() && wiped == folders.size();
    Q_EMIT folderListChanged(_folderMap);
    Q_EMIT wipeDone(accountState, success);
}

void FolderMan::removeE2eFiles(const AccountPtr &account) const
{
    for (Folder *folder : _folderMap) {
        if (folder->accountState()->account()->id() == account->id())
            folder->removeLocalE2eFiles();
    }
}

// Accepts the path with or without a leading slash; a null account searches the folders of all
// accounts.
QStringList FolderMan::findFileInLocalFolders(const QString &relPath, const AccountPtr &account)
{
    QStringList result;
    QString serverPath = relPath;
    if (!serverPath.startsWith(QLatin1Char('/')))
        serverPath.prepend(QLatin1Char('/'));
    for (Folder *folder : qAsConst(_folderMap)) {
        if (account && folder->accountState()->account() != account)
            continue;
        // The remote folder itself or something inside it: "/Docs" does not answer for "/Docs2".
        if (serverPath != folder->remotePath() && !serverPath.startsWith(folder->remotePathTrailingSlash()))
            continue;
        // For the remote folder "/Docs", "/Docs/a.txt" loses the six characters of "/Docs/" and
        // gives "a.txt" below the local root. For "/Docs" itself nothing remains, which gives the
        // local root.
        const QString local = folder->cleanPath() + QLatin1Char('/')
            + serverPath.mid(folder->remotePathTrailingSlash().length());
        if (QFileInfo::exists(local))
            result.append(local);
    }
    return result;
}

// Finds the first free name: "/data/Docs/" gives "/data/Docs (backup)", then "/data/Docs (backup
// 2)" and so on. An empty path, or "/" alone, gives an empty string.
QString FolderMan::getBackupName(QString fullPathName) const
{
    if (fullPathName.endsWith(QLatin1Char('/')))
        fullPathName.chop(1);
    if (fullPathName.isEmpty())
        return QString();
    QString newName = fullPathName + tr(" (backup)");
    for (int i = 2; QFileInfo::exists(newName); ++i)
        newName = fullPathName + tr(" (backup %1)").arg(i);
    return newName;
}

// True means that an empty directory stands at the path. One that is already empty is kept as it
// is; anything else there, a plain file included, is renamed to a backup name first.
bool FolderMan::startFromScratch(const QString &localFolder)
{
    if (localFolder.isEmpty())
        return false;
    QDir parentDir(localFolder);
    parentDir.cdUp();
    const QString folderName = QFileInfo(QDir::cleanPath(localFolder)).fileName();
    const QFileInfo info(localFolder);

    if (info.isDir() && QDir(localFolder).isEmpty()) {
        qCDebug(lcFolderMan) << "startFromScratch: Directory is empty!";
        return true;
    }
    if (info.exists()) {
        if (Folder *folder = folderForPath(localFolder)) {
            if (localFolder.startsWith(folder->path()))
                _socketApi->slotUnregisterPath(folder->alias());
            // An open journal inside the directory can make the renaming below fail on systems
            // that lock open files.
            folder->journalDb()->close();
            folder->slotTerminateSync();
        }
        const QString newName = getBackupName(parentDir.absoluteFilePath(folderName));
        QString error;
        if (!FileSystem::rename(localFolder, newName, &error)) {
            qCWarning(lcFolderMan) << "startFromScratch: Could not rename" << localFolder << "to" << newName
                                   << "error:" << error;
            return false;
        }
    }
    // Creates just the last level, so a missing parent directory ends in failure.
    if (!parentDir.mkdir(parentDir.absoluteFilePath(folderName))) {
        qCWarning(lcFolderMan) << "startFromScratch: Could not mkdir" << localFolder;
        return false;
    }
    return true;
}

void FolderMan::leaveShare(const QString &localFile)
{
    Folder *folder = folderForPath(localFile);
    if (!folder)
        return;
    // The part below the folder's root, once and from the front only.
    const QString relative = localFile.mid(folder->path().length());
    const AccountPtr account = folder->accountState()->account();
    // With the remote folder "/Work" and the local root "/data/Docs/", the file
    // "/data/Docs/team/x" becomes "/Work/team/x", and then "Work/team/x" to follow the account's
    // DAV path.
    QString remote = folder->remotePathTrailingSlash() + relative;
    if (remote.startsWith(QLatin1Char('/')))
        remote.remove(0, 1);
    auto *job = new SimpleApiJob(account, account->davPath() + remote);
    job->setVerb(SimpleApiJob::Verb::Delete);
    // The answer comes later, when the folder may have been deleted; the guarded pointer is null
    // then and nothing is queued.
    QPointer<Folder> target(folder);
    // The folder is queued whatever the status code, so the next run compares it with what the
    // server really holds.
    connect(job, &SimpleApiJob::resultReceived, this, [this, target](int statusCode) {
        Q_UNUSED(statusCode)
        if (target)
            scheduleFolder(target);
    });
    job->start();
}

// The first folder answers for all, since the setter below gives every folder the same value.
// Without folders the answer is false.
bool FolderMan::ignoreHiddenFiles() const
{
    return _folderMap.isEmpty() ? false : _folderMap.first()->ignoreHiddenFiles();
}

void FolderMan::setIgnoreHiddenFiles(bool ignore)
{
    for (Folder *folder : qAsConst(_folderMap)) {
        folder->setIgnoreHiddenFiles(ignore);
        folder->saveToSettings();
    }
}

// Settings and journals stay untouched, unlike in removeFolder(), so the same folders can be
// loaded again.
int FolderMan::unloadAndDeleteAllFolders()
{
    // A copy, because unloadFolder() takes entries out of the map during the loop.
    const Folder::Map folders = _folderMap;
    int count = 0;
    for (Folder *folder : folders) {
        unloadFolder(folder);
        delete folder;
        ++count;
    }
    Q_ASSERT(_folderMap.isEmpty());
    _lastSyncFolder = nullptr;
    _currentSyncFolder = nullptr;
    _scheduledFolders.clear();
    _disabledFolders.clear();
    Q_EMIT folderListChanged(_folderMap);
    Q_EMIT scheduleQueueChanged();
    return count;
}

Folder *FolderMan::folderForPath(const QString &path)
{
    // The slash on both sides keeps "/data/Docs2" from matching the folder "/data/Docs", while the
    // folder's own root still matches.
    const QString absolutePath = QDir::cleanPath(path) + QLatin1Char('/');
    for (Folder *folder : qAsConst(_folderMap)) {
        if (absolutePath.startsWith(folder->cleanPath() + QLatin1Char('/')))
            return folder;
    }
    return nullptr;
}

SocketApi *FolderMan::socketApi()
{
    return _socketApi.get();
}

} // namespace SKV
