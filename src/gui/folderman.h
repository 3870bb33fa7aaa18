// SPDX-License-Identifier: GPL-2.0-or-later
// The folder manager: the table of sync folders, their scheduling and the file-manager socket
// server. The application creates it once and deletes it at shutdown.
// For now it loads no folder: folder settings and sync scheduling are not built yet.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace SKV {

class Account;
class Folder;
class SocketApi;

class FolderMan : public QObject
{
    Q_OBJECT
public:
    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;

    // The manager, or nullptr before the application created it.
    static FolderMan *instance();

    int setupFolders();
    int unloadAndDeleteAllFolders();
    void setSyncEnabled(bool enabled);
    Folder *folderForPath(const QString &path);
    SocketApi *socketApi();
    // Settings groups a newer version wrote: to delete (first) or to ignore (second).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

public Q_SLOTS:
    void slotAccountStateChanged();
    void slotServerVersionChanged(SKV::Account *account);

private:
    std::unique_ptr<SocketApi> _socketApi;
    static FolderMan *_instance;
};

} // namespace SKV
