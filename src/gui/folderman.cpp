// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderman.h"

#include "accountstate.h"
#include "requestetagjob.h"
#include "socketapi.h"
#include "syncfilestatustracker.h"
#include "userprompt.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace SKV {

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
{
    Q_ASSERT(!_instance);
    _instance = this;
    _socketApi = std::make_unique<SocketApi>();
    setupScheduling();
    qCInfo(lcFolderMan) << "Folder manager created";
}

FolderMan::~FolderMan()
{
    qDeleteAll(_folderMap);
    _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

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

Folder *FolderMan::addFolder(AccountState *accountState, const FolderDefinition &definition)
{
    FolderDefinition copy = definition;
    copy.journalPath = copy.defaultJournalPath(accountState->account());

    if (!ensureJournalGone(copy.absoluteJournalPath()))
        return nullptr;

    std::unique_ptr<Vfs> vfs;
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
    for (Folder *other : qAsConst(_folderMap)) {
        if (other != folder && other->cleanPath() == folder->cleanPath()) {
            onlyOne = false;
            break;
        }
    }
    folder->setSaveBackwardsCompatible(onlyOne);
    folder->saveToSettings();
    Q_EMIT folderSyncStateChange(folder);
    Q_EMIT folderListChanged(_folderMap);
    return folder;
}

Folder *FolderMan::addFolderInternal(FolderDefinition definition, AccountState *accountState,
                                     std::unique_ptr<Vfs> vfs)
{
    const QString alias = definition.alias;
    int suffix = 0;
    while (definition.alias.isEmpty() || _folderMap.contains(definition.alias)
           || _blockedAliases.contains(definition.alias)) {
        definition.alias = alias + QString::number(++suffix);
    }

    auto *folder = new Folder(definition, accountState, std::move(vfs), this);

    qCInfo(lcFolderMan) << "Adding folder to Folder Map " << folder << folder->alias();
    _folderMap.insert(folder->alias(), folder);
    if (folder->syncPaused())
        _disabledFolders.insert(folder);

    connectFolderScheduling(folder);
    connect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
            _socketApi.get(), &SocketApi::broadcastStatusPushMessage);

    folder->registerFolderWatcher();
    registerFolderWithSocketApi(folder);
    return folder;
}

void FolderMan::registerFolderWithSocketApi(Folder *folder)
{
    if (!folder || !QDir(folder->path()).exists() || !folder->canSync())
        return;
    _socketApi->slotRegisterPath(folder->alias());
}

void FolderMan::unloadFolder(Folder *folder)
{
    if (!folder)
        return;
    _socketApi->slotUnregisterPath(folder->alias());
    _folderMap.remove(folder->alias());
    disconnect(folder, nullptr, this, nullptr);
}

int FolderMan::unloadAndDeleteAllFolders()
{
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
    const QString absolutePath = QDir::cleanPath(path) + QLatin1Char('/');
    for (Folder *folder : qAsConst(_folderMap)) {
        const QString folderPath = folder->cleanPath() + QLatin1Char('/');
        if (absolutePath.startsWith(folderPath))
            return folder;
    }
    return nullptr;
}

SocketApi *FolderMan::socketApi()
{
    return _socketApi.get();
}

} // namespace SKV
