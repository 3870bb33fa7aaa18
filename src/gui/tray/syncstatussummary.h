// SPDX-License-Identifier: GPL-2.0-or-later
// What the tray window's sync status strip shows for the current user's account: synced,
// syncing with progress, paused, offline or in trouble. SyncStatus.qml creates and owns it.
#pragma once

#include "accountstate.h"
#include "folder.h"

#include <QLoggingCategory>
#include <QObject>
#include <QHash>
#include <QUrl>

#include <set>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcSyncStatusModel)

class ProgressInfo;

// Files and bytes added into one measure, in steps of 0.01 between 0 and 1.
double calculateOverallPercent(qint64 totalFileCount, qint64 completedFile, qint64 totalSize, qint64 completedSize);

class SyncStatusSummary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double syncProgress READ syncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon READ syncIcon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString READ syncStatusString NOTIFY syncStatusStringChanged)
    Q_PROPERTY(QString syncStatusDetailString READ syncStatusDetailString NOTIFY syncStatusDetailStringChanged)

public:
    explicit SyncStatusSummary(QObject *parent = nullptr);

    double syncProgress() const { return _progress; }
    QUrl syncIcon() const { return _syncIcon; }
    bool syncing() const { return _isSyncing; }
    QString syncStatusString() const { return _syncStatusString; }
    QString syncStatusDetailString() const { return _syncStatusDetailString; }

public Q_SLOTS:
    void load();

Q_SIGNALS:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();

private:
    void onFolderListChanged(const Folder::Map &folderMap);
    void onFolderSyncStateChanged(const Folder *folder);
    void onFolderProgressInfo(const ProgressInfo &progress);
    void onIsConnectedChanged();

    void setAccountState(AccountStatePtr state);
    bool reloadNeeded(AccountState *state) const;
    void connectToFoldersProgress(const Folder::Map &map);
    void initSyncState();
    void setSyncStateForFolder(const Folder *folder);
    void showFolderWithErrors();
    void showItemsLeftForLater(const Folder *folder);
    void showAwaitingMnemonic(const Folder *folder);
    void showAwaitingRetry(const Folder *folder);
    SyncResult itemsAwaitingRetry() const;
    const Folder *folderWithItemsLeftForLater() const;
    // Whether the account has a folder at all; without one nothing syncs.
    bool hasFolder() const;
    void setSyncStateToConnectedState();
    void markFolderAsError(const Folder *folder);
    void markFolderAsSuccess(const Folder *folder);
    bool folderErrors() const;
    bool folderError(const Folder *folder) const;
    void clearFolderErrors();
    bool isOffline() const;
    // Signed out or offline: what the strip says while the account is not connected.
    void showNotConnected();

    void setSyncProgress(double value);
    void setSyncIcon(const QUrl &value);
    void setSyncing(bool value);
    void setSyncStatusString(const QString &value);
    void setSyncStatusDetailString(const QString &value);

    AccountStatePtr _accountState;
    std::set<QString> _foldersWithErrors;
    QHash<const Folder *, QMetaObject::Connection> _progressConnections;

    QUrl _syncIcon;
    double _progress = 1.0;
    bool _isSyncing = false;
    QString _syncStatusString;
    QString _syncStatusDetailString;
};

} // namespace SKV
