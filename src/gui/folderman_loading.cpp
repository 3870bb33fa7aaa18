// SPDX-License-Identifier: GPL-2.0-or-later
// The folder manager loads the folders from the configuration at start-up: the three per-account
// groups, settings too new for this program, and the older generations of folder settings
// (journals outside the local folder, the placeholders flag, old per-folder files).
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "folder.h"
#include "folderclashresolver.h"
#include "folderdefinition.h"
#include "folderidentitychain.h"
#include "folderman.h"
#include "socketapi.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSettings>

namespace SKV {

// Rebuilds the list of live folders from the settings in two passes over the same groups: the
// first only works out which of several clashing folders stay out, the second creates the rest.
// Without account groups in the settings, old per-folder files are read instead. Both ways collect
// refused folders in _leftOutFolders, which then serves to keep those paths out of the folders
// around them and to fill one warning. The order matters: the exclusion needs the loaded folders,
// and the warning needs what the exclusion found.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
const QString accountsGroupC = QStringLiteral("Accounts");
const QString foldersGroupC = QStringLiteral("Folders");
const QString multifoldersGroupC = QStringLiteral("Multifolders");
const QString placeholderFoldersGroupC = QStringLiteral("FoldersWithPlaceholders");
const QString versionKeyC = QStringLiteral("version");
const QString usePlaceholdersKeyC = QStringLiteral("usePlaceholders");
// The empty suffix stands for the journal itself; the other two are the files SQLite keeps beside
// a database in WAL mode.
const QStringList journalCompanionSuffixesC = {QString(), QStringLiteral("-shm"), QStringLiteral("-wal")};

// The order is the one setupFolders loads in, so the deciding pass meets the folders in the same
// sequence as the loading pass.
const QStringList &folderGroups()
{
    static const QStringList groups = {foldersGroupC, multifoldersGroupC, placeholderFoldersGroupC};
    return groups;
}
} // namespace

int FolderMan::setupFolders()
{
    Utility::registerUriHandlerForLocalEditing();
    unloadAndDeleteAllFolders();
    _leftOutFolders.clear();

    QStringList skipSettingsKeys;
    // One list takes both results, groups that are too new and single folders that are too new,
    // since both are skipped here. The entries are full group paths such as Accounts/0/Folders or
    // Accounts/0/Folders/1, so they compare directly with settings->group() below.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    auto settings = ConfigFile::settingsWithGroup(accountsGroupC);
    const QStringList accountIds = settings->childGroups();
    if (accountIds.isEmpty()) {
        const int count = setupFoldersMigration();
        if (count > 0)
            AccountManager::instance()->save(false);
        return count;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";
    // This has to come before the first folder is created. The check during loading sees only
    // folders already in the map, so on its own it would let the loading order pick the winner of
    // a clash.
    decideLeftOutFolders(*settings, accountIds, skipSettingsKeys);
    for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
        const QString id = accountState->account()->id();
        if (!accountIds.contains(id))
            continue;
        settings->beginGroup(id);
        // The folders as the groups hold them now: a folder loaded from one group may save itself
        // into a later one (an old placeholders folder moves to the virtual-files group), and must
        // not be loaded a second time from there.
        QHash<QString, QStringList> foldersOfGroup;
        for (const QString &group : {foldersGroupC, multifoldersGroupC, placeholderFoldersGroupC}) {
            settings->beginGroup(group);
            foldersOfGroup.insert(group, settings->childGroups());
            settings->endGroup();
        }
        // The group is opened before the version check because the check needs its full path, and
        // it is closed on both branches so that the next group starts from the account again.
        const auto processGroup = [&](const QString &group, bool backwardsCompatible, bool foldersWithPlaceholders) {
            settings->beginGroup(group);
            if (skipSettingsKeys.contains(settings->group())) {
                qCWarning(lcFolderMan) << "Folder structure" << group << "is too new, ignoring";
            } else {
                setupFoldersHelper(*settings, accountState, foldersOfGroup.value(group), skipSettingsKeys,
                                   backwardsCompatible, foldersWithPlaceholders);
            }
            settings->endGroup();
        };
        processGroup(foldersGroupC, true, false);
        processGroup(multifoldersGroupC, false, false);
        processGroup(placeholderFoldersGroupC, false, true);
        settings->endGroup();
    }

    // The decisions are keyed by settings group and only mean something during the load, so they
    // are dropped before later code can look at them.
    _decidedLeftOut.clear();
    excludeLeftOutFolders();

    Q_EMIT folderListChanged(map());
    for (Folder *folder : map())
        folder->processSwitchedToVirtualFiles();
    tellLeftOutFolders();
    return map().size();
}

void FolderMan::decideLeftOutFolders(QSettings &settings, const QStringList &accountIds,
                                     const QStringList &skipSettingsKeys)
{
    // The same walk as the loading below, reading only what decides a clash.
    FolderClashResolver resolver;
    // An account that is in the settings but not in the AccountManager is not walked, just as in
    // the loading, so its folders cannot push out one that will load.
    for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
        const AccountPtr account = accountState->account();
        if (!accountIds.contains(account->id()))
            continue;
        settings.beginGroup(account->id());
        for (const QString &group : folderGroups()) {
            settings.beginGroup(group);
            // A group that is too new counts as empty here. Its folders will not be loaded, so
            // they must not win a clash against a folder that will.
            const QStringList aliases = skipSettingsKeys.contains(settings.group()) ? QStringList() : settings.childGroups();
            for (const QString &alias : aliases) {
                settings.beginGroup(alias);
                FolderDefinition definition;
                // These conditions mirror the early returns in loadFolderFromGroup: version,
                // readable definition, available plug-in. If a new reason to skip a folder is
                // added there, it belongs here too, or a folder that never loads could keep
                // another one out.
                const bool loads = !skipSettingsKeys.contains(settings.group())
                    && FolderDefinition::load(settings, alias, &definition)
                    && (definition.virtualFilesMode == Vfs::Off || isVfsPluginAvailable(definition.virtualFilesMode));
                if (loads) {
                    // The default is filled in only on this local copy, so that the resolver
                    // compares real journal paths; nothing is written to the settings.
                    if (definition.journalPath.isEmpty())
                        definition.journalPath = definition.defaultJournalPath(account);
                    // The full group path goes along as the key, because loadFolderFromGroup looks
                    // up its decision with settings.group().
                    resolver.add({settings.group(), definition.localPath, accountUrlWithUser(account),
                                  definition.absoluteJournalPath()});
                }
                settings.endGroup();
            }
            settings.endGroup();
        }
        settings.endGroup();
    }
    _decidedLeftOut = resolver.leftOut();
}

// Works on the folders in the map, so it must run after loading. The entries are changed in place:
// the path stored in around is what tellLeftOutFolders later uses to add its second sentence. A
// left-out folder with no loaded folder around it keeps around empty.
void FolderMan::excludeLeftOutFolders()
{
    // Left out of its own sync, such a folder would otherwise be plain content of the folder
    // around it, and its files would go to that folder's account.
    for (LeftOutFolder &leftOut : _leftOutFolders) {
        for (Folder *folder : map()) {
            const QString relative = FolderIdentityChain::relativePath(leftOut.path, folder->path());
            if (relative.isEmpty())
                continue;
            qCInfo(lcFolderMan) << "Leaving" << relative << "out of the sync of" << folder->alias();
            folder->leaveOutNestedFolder(relative);
            leftOut.around = folder->path();
        }
    }
}

// Gathers all left-out folders into a single prompt, one paragraph each, and opens nothing when
// there are none. Call it after excludeLeftOutFolders, otherwise the part about the surrounding
// folder is missing.
void FolderMan::tellLeftOutFolders()
{
    if (_leftOutFolders.isEmpty())
        return;
    UserPrompt::Message message;
    message.name = QStringLiteral("folders-left-out");
    message.kind = UserPrompt::Kind::Warning;
    message.title = tr("Sync folders left out");
    for (const LeftOutFolder &folder : qAsConst(_leftOutFolders)) {
        // The text is built as HTML paragraphs, so paths, account names and reasons are escaped; a
        // folder name may contain characters such as < or &.
        message.text += QStringLiteral("<p>")
            + tr("The local folder %1 of the account %2 is not synced: %3")
                  .arg(Utility::escape(QDir::toNativeSeparators(folder.path)), Utility::escape(folder.account),
                       Utility::escape(folder.reason));
        if (!folder.around.isEmpty()) {
            message.text += QLatin1Char(' ')
                + tr("Until the clash is resolved it is also left out of the sync of the folder %1 around it: "
                     "nothing in it is uploaded, downloaded or deleted there.")
                      .arg(Utility::escape(QDir::toNativeSeparators(folder.around)));
        }
        message.text += QStringLiteral("</p>");
    }
    message.informativeText = tr("The configuration is kept as it is. To sync such a folder, remove the other "
                                 "folder sync connection in the settings and start %1 again.")
                                  .arg(Theme::instance()->appNameGUI());
    // The prompt only informs: the callback ignores the answer, and setupFolders goes on to return
    // its count.
    UserPrompt::instance()->open(message, this, [](int) {});
}

// Expects settings to stand in the group that holds the aliases. They are passed in and not read
// here, because the group may have gained entries since the caller took its list.
void FolderMan::setupFoldersHelper(QSettings &settings, const AccountStatePtr &account,
                                   const QStringList &folderAliases, const QStringList &ignoreKeys,
                                   bool backwardsCompatible, bool foldersWithPlaceholders)
{
    for (const QString &folderAlias : folderAliases) {
        // Every path below leaves the folder's group before the next folder.
        settings.beginGroup(folderAlias);
        loadFolderFromGroup(settings, folderAlias, account, ignoreKeys, backwardsCompatible, foldersWithPlaceholders);
        settings.endGroup();
    }
}

// Expects settings to stand in the folder's own group. The checks run from version to definition,
// clash and plug-in, and each one returns before a Folder exists or a journal is touched, so a
// refused folder leaves the disk and the settings as they were.
void FolderMan::loadFolderFromGroup(QSettings &settings, const QString &folderAlias, const AccountStatePtr &account,
                                    const QStringList &ignoreKeys, bool backwardsCompatible,
                                    bool foldersWithPlaceholders)
{
    if (ignoreKeys.contains(settings.group())) {
        qCInfo(lcFolderMan) << "Folder" << folderAlias << "is too new, ignoring";
        _blockedAliases.insert(folderAlias);
        return;
    }

    FolderDefinition folderDefinition;
    if (!FolderDefinition::load(settings, folderAlias, &folderDefinition))
        return;

    // A folder nested in (or on) another would carry one account's files into the other: it
    // stays out, its settings untouched and its alias taken. Which one of a pair was decided
    // before the loading began.
    QString clash = _decidedLeftOut.value(settings.group());
    // The second check compares with the folders loaded so far and covers a clash the first pass
    // did not record. It reports nothing for the same local folder with the same server and user.
    if (clash.isEmpty())
        clash = pathClashWithSyncFolders(folderDefinition.localPath, account.data());
    if (!clash.isEmpty()) {
        qCWarning(lcFolderMan) << "Folder" << folderAlias << "at" << folderDefinition.localPath
                               << "is left out:" << clash;
        _blockedAliases.insert(folderAlias);
        _leftOutFolders.append({folderDefinition.localPath, account->account()->displayName(), clash, QString()});
        return;
    }

    // A folder whose plug-in is missing is skipped untouched: it loads again once the plug-in is there.
    auto vfs = createVfsFromPlugin(folderDefinition.virtualFilesMode);
    if (!vfs) {
        qCWarning(lcFolderMan) << "Could not load plugin for mode" << folderDefinition.virtualFilesMode;
        return;
    }

    const QString defaultJournalPath = folderDefinition.defaultJournalPath(account->account());
    if (folderDefinition.journalPath.isEmpty())
        folderDefinition.journalPath = defaultJournalPath;

    // An older version kept the journal outside the local folder: move it in.
    if (!folderDefinition.journalPath.startsWith(QLatin1Char('.'))) {
        // A journal inside the local folder is stored as a name with a leading dot. A value such
        // as /var/data/x.db starts with a slash instead and ends up here.
        relocateJournal(folderDefinition, defaultJournalPath);
        Folder *folder = addFolderInternal(folderDefinition, account.data(), std::move(vfs));
        // Saving at once records the new journal path; otherwise the next start would read the old
        // location and try to move the files again.
        folder->saveToSettings();
        return;
    }

    // Journals of an old naming scheme.
    if (folderDefinition.journalPath.startsWith(QLatin1String("._sync_"))
        && defaultJournalPath.startsWith(QLatin1String(".sync_"))
        && !QFile::exists(folderDefinition.absoluteJournalPath())) {
        // Only a stored name with no file behind it is replaced. With ._sync_1.db stored and a
        // default of .sync_1.db, the default is taken if the first file is absent; if it exists,
        // the old name stays and the journal in use is kept.
        folderDefinition.journalPath = defaultJournalPath;
    }
    // Comes after the name has been settled above, since the database is migrated to exactly that
    // path.
    if (backwardsCompatible)
        SyncJournalDb::maybeMigrateDb(folderDefinition.localPath, folderDefinition.absoluteJournalPath());

    // Read before the folder exists: a new folder may save itself into another group at once.
    const bool migratePlaceholders =
        settings.value(versionKeyC, 1).toInt() == 1 && settings.value(usePlaceholdersKeyC, false).toBool();
    Folder *folder = addFolderInternal(std::move(folderDefinition), account.data(), std::move(vfs));

    // A group without a version key counts as version 1, so an old folder qualifies through its
    // usePlaceholders flag alone, while a group saved with a higher version is passed over even if
    // the flag is still there.
    if (migratePlaceholders) {
        qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
        folder->setRootPinState(PinState::OnlineOnly);
    }
    if (backwardsCompatible)
        folder->setSaveBackwardsCompatible(true);
    if (foldersWithPlaceholders)
        folder->setSaveInFoldersWithPlaceholders();

    // Scheduling comes last, when the pin state and the flags that steer saving are already set.
    scheduleFolder(folder);
    Q_EMIT folderSyncStateChange(folder);
}

// Points the definition at the new place first and then moves the files there. The definition
// keeps the new path even if a move fails, in which case the old file stays where it was and the
// failure is only logged.
void FolderMan::relocateJournal(FolderDefinition &folderDefinition, const QString &defaultJournalPath)
{
    const QString oldJournal = folderDefinition.journalPath;
    folderDefinition.journalPath = defaultJournalPath;
    _socketApi->slotUnregisterPath(folderDefinition.alias);

    bool moved = true;
    for (const QString &suffix : journalCompanionSuffixesC) {
        QFile oldFile(oldJournal + suffix);
        // A companion file that does not exist is no failure. QFile::rename does not overwrite, so
        // an existing target counts as one. The loop still tries the remaining files, because the
        // -wal file can hold changes not yet in the main database. The path is joined without a
        // separator, so localPath must end with a slash.
        if (oldFile.exists() && !oldFile.rename(folderDefinition.localPath + defaultJournalPath + suffix))
            moved = false;
    }
    if (moved) {
        qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";
    } else {
        qCWarning(lcFolderMan) << "Wasn't able to move 3.0 syncjournal database files to new location. "
                                  "One-time loss off sync settings possible.";
    }
}

// Appends to both lists without clearing them, so a caller may pass the same list twice. A group
// whose own version is above 1 goes to deleteKeys as a whole and its folders are not looked at;
// otherwise each folder newer than maxSettingsVersion goes to ignoreKeys. A missing version counts
// as 1.
void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(accountsGroupC);
    for (const QString &accountId : settings->childGroups()) {
        settings->beginGroup(accountId);
        for (const QString &group : folderGroups()) {
            settings->beginGroup(group);
            if (settings->value(versionKeyC, 1).toInt() > 1) {
                deleteKeys->append(settings->group());
            } else {
                for (const QString &folderAlias : settings->childGroups()) {
                    settings->beginGroup(folderAlias);
                    if (settings->value(versionKeyC, 1).toInt() > FolderDefinition::maxSettingsVersion())
                        ignoreKeys->append(settings->group());
                    settings->endGroup();
                }
            }
            settings->endGroup();
        }
        settings->endGroup();
    }
}

// There is no deciding pass here: of two clashing folders the one from the file that sorts first
// is kept, since each is checked only against those already set up.
int FolderMan::setupFoldersMigration()
{
    ConfigFile config;
    // Stored in the member because setupFolderFromOldConfigFile falls back to this directory, even
    // when the files come from a legacy path.
    _folderConfigPath = config.configPath();
    const QString legacyPath = ConfigFile::discoveredLegacyConfigPath();
    const QString path = legacyPath.isEmpty() ? _folderConfigPath : legacyPath;
    qCInfo(lcFolderMan) << "Setup folders from " << path << "(migration)";

    const QDir dir(path);
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    const auto accounts = AccountManager::instance()->accounts();
    // Old folders all go to the first account. With no account this stays null, and
    // setupFolderFromOldConfigFile then refuses each file.
    AccountState *accountState = accounts.isEmpty() ? nullptr : accounts.first().data();

    for (const QString &file : files) {
        if (Folder *folder = setupFolderFromOldConfigFile(dir.filePath(file), accountState)) {
            scheduleFolder(folder);
            Q_EMIT folderSyncStateChange(folder);
        }
    }
    excludeLeftOutFolders();
    Q_EMIT folderListChanged(map());
    tellLeftOutFolders();
    return map().size();
}

// Returns the first folder that can be migrated, so a file yields at most one. A null result
// covers an unreadable file, one without groups, a missing account and a file whose folders were
// all refused; the caller just goes on to the next file.
Folder *FolderMan::setupFolderFromOldConfigFile(const QString &file, AccountState *accountState)
{
    qCInfo(lcFolderMan) << "  ` -> setting up:" << file;
    QString escapedFile = file;
    if (!QFileInfo::exists(file))
        escapedFile = _folderConfigPath + QLatin1Char('/') + escapeAlias(file);

    const QFileInfo info(escapedFile);
    if (!info.isReadable()) {
        qCWarning(lcFolderMan) << "Cannot read folder definition for alias " << info.filePath();
        return nullptr;
    }

    QSettings settings(escapedFile, QSettings::IniFormat);
    qCInfo(lcFolderMan) << "    -> file path: " << settings.fileName();
    if (settings.childGroups().isEmpty()) {
        qCWarning(lcFolderMan) << "empty file:" << escapedFile;
        return nullptr;
    }
    if (!accountState) {
        qCCritical(lcFolderMan) << "can't create folder without an account";
        return nullptr;
    }

    settings.beginGroup(accountsGroupC);
    // The id from the file only serves to walk its groups; the new folder belongs to the account
    // passed in, whatever id it had before.
    for (const QString &accountId : settings.childGroups()) {
        qCDebug(lcFolderMan) << "try to migrate accountId:" << accountId;
        settings.beginGroup(accountId);
        settings.beginGroup(foldersGroupC);
        const QStringList aliases = settings.childGroups();
        for (const QString &alias : aliases) {
            qCDebug(lcFolderMan) << "try to migrate folder alias:" << alias;
            settings.beginGroup(alias);
            Folder *folder = migrateOldFolderGroup(settings, alias, accountState);
            settings.endGroup();
            if (folder) {
                // Writes the removal of the migrated block list back to the old file before
                // returning.
                settings.sync();
                return folder;
            }
        }
        settings.endGroup();
        settings.endGroup();
    }
    return nullptr;
}

// Expects settings to stand in the old folder's group. Local path, target path and journal path
// are all required; if one is empty, nothing is created and the caller tries the next alias.
Folder *FolderMan::migrateOldFolderGroup(QSettings &settings, const QString &alias, AccountState *accountState)
{
    const QString localPath = settings.value(QStringLiteral("localPath")).toString();
    const QString targetPath = settings.value(QStringLiteral("targetPath")).toString();
    const QString journalPath = settings.value(QStringLiteral("journalPath")).toString();
    if (localPath.isEmpty()) {
        qCDebug(lcFolderMan) << "localPath is empty";
        return nullptr;
    }
    if (targetPath.isEmpty()) {
        qCDebug(lcFolderMan) << "targetPath is empty";
        return nullptr;
    }
    if (journalPath.isEmpty()) {
        qCDebug(lcFolderMan) << "journalPath is empty";
        return nullptr;
    }

    FolderDefinition folderDefinition;
    folderDefinition.alias = alias;
    folderDefinition.localPath = localPath;
    folderDefinition.targetPath = targetPath;
    folderDefinition.journalPath = journalPath;
    folderDefinition.paused = settings.value(QStringLiteral("paused"), false).toBool();
    folderDefinition.ignoreHiddenFiles = settings.value(QStringLiteral("ignoreHiddenFiles"), false).toBool();

    const QString clash = pathClashWithSyncFolders(localPath, accountState);
    if (!clash.isEmpty()) {
        qCWarning(lcFolderMan) << "Folder" << alias << "at" << localPath << "is left out:" << clash;
        _leftOutFolders.append({localPath, accountState->account()->displayName(), clash, QString()});
        return nullptr;
    }

    // These folders start with virtual files off, whatever else their group says.
    Folder *folder = addFolderInternal(folderDefinition, accountState, std::make_unique<VfsOff>());
    const QStringList blackList = settings.value(QStringLiteral("blackList")).toStringList();
    if (!blackList.isEmpty()) {
        // The block list moves from the settings into the folder's journal, so the folder must
        // exist first. The key is removed only after the list has been handed over.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, blackList);
        settings.remove(QStringLiteral("blackList"));
    }
    folder->saveToSettings();
    qCInfo(lcFolderMan) << "Migrated!" << folder;
    return folder;
}

} // namespace SKV
