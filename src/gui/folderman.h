// SPDX-License-Identifier: GPL-2.0-or-later
// The folder manager: the table of sync folders of every account under unique aliases, their
// scheduling and the file-manager socket server. The application creates it once and deletes it
// at shutdown; the manager owns and deletes the folders.
#pragma once

#include "folder.h"
#include "folderdefinition.h"

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QStringList>

#include <memory>

namespace SKV {

class Account;
class AccountState;
class RequestEtagJob;
class SocketApi;
class Vfs;

class FolderMan : public QObject
{
    Q_OBJECT
public:
    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;

    // The manager, or nullptr before the application created it.
    static FolderMan *instance();

    const Folder::Map &map() const { return _folderMap; }
    // Null for an empty or unknown alias.
    Folder *folder(const QString &alias) const;

    // Settings group names hold the alias with these characters replaced.
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &alias);

    // Returns false when an old journal is in the way and the user gave up.
    static bool ensureJournalGone(const QString &journalFile);
    // A new folder from a wizard or the settings; saved and announced, not queued.
    Folder *addFolder(AccountState *accountState, const FolderDefinition &definition);

    int setupFolders();
    int unloadAndDeleteAllFolders();
    void setSyncEnabled(bool enabled);
    bool isSyncEnabled() const { return _syncEnabled; }
    Folder *folderForPath(const QString &path);
    SocketApi *socketApi();
    // Settings groups a newer version wrote: to delete (first) or to ignore (second).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    // Queues the folder for a run.
    void scheduleFolder(Folder *folder);
    const QQueue<Folder *> &scheduleQueue() const { return _scheduledFolders; }
    // Root ETag requests start one after the other.
    void slotScheduleETagJob(const QString &alias, RequestEtagJob *job);

Q_SIGNALS:
    void folderListChanged(const SKV::Folder::Map &map);
    void folderSyncStateChange(SKV::Folder *folder);
    void scheduleQueueChanged();

public Q_SLOTS:
    void slotAccountStateChanged();
    void slotServerVersionChanged(SKV::Account *account);

private:
    Folder *addFolderInternal(FolderDefinition definition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    void unloadFolder(Folder *folder);
    void registerFolderWithSocketApi(Folder *folder);

    Folder::Map _folderMap;
    bool _syncEnabled = true;
    QSet<QString> _blockedAliases;
    QPointer<RequestEtagJob> _currentEtagJob;
    QQueue<Folder *> _scheduledFolders;
    std::unique_ptr<SocketApi> _socketApi;
    QSet<Folder *> _disabledFolders;
    static FolderMan *_instance;
};

} // namespace SKV
