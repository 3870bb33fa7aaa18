// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderman.h"
#include "socketapi.h"

#include <QLoggingCategory>

namespace SKV {

Q_LOGGING_CATEGORY(lcFolderMan, "corvane.gui.folder.manager", QtInfoMsg)

FolderMan *FolderMan::_instance = nullptr;

FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(!_instance);
    _instance = this;
    _socketApi = std::make_unique<SocketApi>();
    qCInfo(lcFolderMan) << "Folder manager created";
}

FolderMan::~FolderMan()
{
    _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

int FolderMan::setupFolders()
{
    qCInfo(lcFolderMan) << "Loading folders is not built yet; no folder loaded";
    return 0;
}

int FolderMan::unloadAndDeleteAllFolders()
{
    return 0;
}

void FolderMan::setSyncEnabled(bool enabled)
{
    qCInfo(lcFolderMan) << "Sync enabled:" << enabled;
}

Folder *FolderMan::folderForPath(const QString &path)
{
    Q_UNUSED(path)
    return nullptr;
}

SocketApi *FolderMan::socketApi()
{
    return _socketApi.get();
}

void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    Q_UNUSED(deleteKeys)
    Q_UNUSED(ignoreKeys)
}

void FolderMan::slotAccountStateChanged()
{
    qCInfo(lcFolderMan) << "Account state changed";
}

void FolderMan::slotServerVersionChanged(Account *account)
{
    Q_UNUSED(account)
    qCInfo(lcFolderMan) << "Server version changed";
}

} // namespace SKV
