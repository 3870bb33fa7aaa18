// SPDX-License-Identifier: GPL-2.0-or-later
// The folder manager: the table of sync folders, their scheduling and the file-manager socket
// server. The application creates it once and deletes it at shutdown.
// For now it loads no folder: folder settings and sync scheduling are not built yet.
#pragma once

#include "syncresult.h"

#include <QObject>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <chrono>
#include <memory>
#include <optional>

class TestFolderScheduling;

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

    // Verdict on a local folder proposed for a new sync connection.
    enum PathValidityResult {
        PathValid = 0,
        PathUnusable = 1,
        PathContainsSyncFolder = 2,
        PathInsideSyncFolder = 3,
        PathAlreadySyncedFromServer = 4,
    };
    enum GoodPathStrategy {
        NewPathOnly = 0,
        ExistingPathAllowed = 1,
    };
    // What the path checks read of one loaded sync folder.
    struct SyncFolderPlace
    {
        QString path;
        QUrl accountUrl; // the account's server URL with the credentials' user set
    };
    static QPair<PathValidityResult, QString> checkPathValidity(const QString &path, const QUrl &serverUrl,
                                                                const QVector<SyncFolderPlace> &folders);
    static QString findGoodPath(const QString &basePath, const QUrl &serverUrl, GoodPathStrategy strategy,
                                const QVector<SyncFolderPlace> &folders);

    // What the tray's overall status reads of one folder.
    struct FolderSyncSummary
    {
        bool paused = false;
        SyncResult::Status status = SyncResult::Undefined;
        bool hasUnresolvedConflicts = false;
    };
    static void trayOverallStatus(const QVector<FolderSyncSummary> &folders, SyncResult::Status *status,
                                  bool *unresolvedConflicts);
    static QString trayTooltipStatusString(SyncResult::Status status, bool hasUnresolvedConflicts, bool paused);

    // The pause before the next queued folder starts, from the last run (none: no last folder).
    struct LastRun
    {
        std::chrono::milliseconds sinceLastSync{0};
        std::chrono::milliseconds lastSyncDuration{0};
    };
    static std::chrono::milliseconds scheduledSyncDelay(const std::optional<LastRun> &lastRun);
    // The command line a restart runs again: the arguments without the account set-up options,
    // whose values (an app password among them) must not reach another command line.
    static QStringList restartArguments(const QStringList &arguments);

public Q_SLOTS:
    void slotAccountStateChanged();
    void slotServerVersionChanged(SKV::Account *account);

private:
    friend class ::TestFolderScheduling;
    // Quits and starts the program again, detached.
    void restartApplication();

    std::unique_ptr<SocketApi> _socketApi;
    static FolderMan *_instance;
};

// An error text for a proposed local folder, empty when it can be used; a path that does not
// exist yet is usable when its nearest existing ancestor is a writable folder.
QString checkPathValidityRecursive(const QString &path);
// The canonical form of a path that need not exist: symbolic links of its existing part resolved.
QString canonicalPath(const QString &path);

} // namespace SKV
