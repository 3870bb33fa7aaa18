// SPDX-License-Identifier: GPL-2.0-or-later
// State shared by all directory jobs of one discovery run: inputs, selective-sync lists,
// rename and deletion bookkeeping, listing capacity and the run's outputs. The sync engine
// owns one per run; it owns the root job and the queued jobs of deleted folders.
#pragma once

#include "accountfwd.h"
#include "discoveryencryption.h"
#include "mounteddisks.h"
#include "mountpoints.h"
#include "remotepermissions.h"
#include "syncfileitem.h"
#include "syncoptions.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QRegularExpression>
#include <QSharedPointer>
#include <QStringList>

#include <functional>

class ExcludedFiles;

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

class ProcessDirectoryJob;
class SyncJournalDb;

// Applies the renames of parent folders in renamedItems to path; the path itself is not looked up.
QString adjustRenamedPath(const QMap<QString, QString> &renamedItems, const QString &path);

// Whether path, or a folder above it, is in a sorted list whose entries end with "/".
bool findPathInSelectiveSyncList(const QStringList &list, const QString &path);

class DiscoveryPhase : public QObject
{
    Q_OBJECT
public:
    // Bound on the backtracking steps the server's forbidden-name pattern may take per name.
    static constexpr int invalidFilenameMatchLimit = 100000;

    DiscoveryPhase();
    ~DiscoveryPhase() override;

    // Inputs.
    QString _localDir;
    QString _remoteFolder;
    SyncJournalDb *_statedb = nullptr;
    AccountPtr _account;
    SyncOptions _syncOptions;
    ExcludedFiles *_excludes = nullptr;
    QStringList _serverBlacklistedFiles;
    QStringList _leadingAndTrailingSpacesFilesAllowed;
    bool _ignoreHiddenFiles = false;
    // Partial files of interrupted downloads: never new local files, whatever their names.
    QSet<QString> _downloadTemporaryFiles;
    std::function<bool(const QString &)> _shouldDiscoverLocally;
    QStringList _listExclusiveFiles;
    QSharedPointer<DiscoveryEncryption> _encryption;
    // Loaded by the engine before the run, stored after it.
    MountPoints _mountPoints;
    // The root and the mount points found present, for the propagation that follows.
    MountedDisks _mountedDisks;

    // Names the server refuses; an empty pattern means none.
    QRegularExpression _invalidFilenameRx;
    // Whether _invalidFilenameRx matches somewhere in path. The pattern comes from the server,
    // so it is compiled once, with a bound on its backtracking; a match that would exceed the
    // bound is given up and counts as none (the server still refuses what it must).
    bool matchesInvalidFilenamePattern(const QString &path) const;

    // Shared state of the run.
    QPointer<ProcessDirectoryJob> _currentRootJob;
    QMap<QString, SyncFileItemPtr> _deletedItems;
    QMap<QString, ProcessDirectoryJob *> _queuedDeletedDirectories;
    // Folders to remove, by original path: their removed subfolders are looked at after them.
    QMap<QString, SyncFileItemPtr> _removedDirectories;
    QStringList _directoriesToRestore;
    QMap<QString, QString> _renamedItemsRemote;
    QMap<QString, QString> _renamedItemsLocal;
    QMap<QString, bool> _forbiddenDeletes;
    // Sources of renames the server could not be asked about: they are neither removed nor
    // brought back in this run.
    QSet<QString> _uncheckedRenameSources;
    int _currentlyActiveJobs = 0;
    // Sorted, every entry ending with "/"; set through the setters.
    QStringList _selectiveSyncBlackList;
    QStringList _selectiveSyncWhiteList;

    // Outputs.
    QByteArray _dataFingerprint;
    bool _anotherSyncNeeded = false;
    QHash<QString, qint64> _filesNeedingScheduledSync;
    QStringList _filesToUnschedule;
    // Encrypted folders skipped because this device has no private key yet (journal paths).
    QStringList _foldersWaitingForKeys;
    // Folders that wait for their disk or share (journal paths).
    QStringList _foldersWaitingForDisk;

    void setSelectiveSyncBlackList(const QStringList &list);
    void setSelectiveSyncWhiteList(const QStringList &list);
    bool isInSelectiveSyncBlackList(const QString &path) const;
    void checkSelectiveSyncNewFolder(const QString &path, RemotePermissions perms, const std::function<void(bool)> &callback);

    QString adjustRenamedPath(const QString &path, SyncFileItem::Direction direction) const;
    QPair<bool, QByteArray> findAndCancelDeletedJob(const QString &originalPath);
    // The check of a rename from originalPath failed: its record and its server item stay as
    // they are until a run can tell, whether or not its removal was already discovered.
    void keepUncheckedRenameSource(const QString &originalPath);
    void enqueueDirectoryToDelete(const QString &path, ProcessDirectoryJob *job);
    // A removed folder at path keeps something after all (restored, or left for something
    // ignored below it): the removed folders above it keep it alike.
    void keepRemovedAncestors(const QString &path, const SyncFileItem &kept);
    bool isRenamed(const QString &p) const { return _renamedItemsLocal.contains(p) || _renamedItemsRemote.contains(p); }

    void startJob(ProcessDirectoryJob *job);
    int parallelListingLimit() const;

    // Posts a scheduling pass; never re-enters the job tree from a signal handler.
    void scheduleMoreJobsLater();

public Q_SLOTS:
    void scheduleMoreJobs();

Q_SIGNALS:
    void fatalError(const QString &errorString, SKV::ErrorCategory errorCategory);
    void itemDiscovered(const SKV::SyncFileItemPtr &item);
    void finished();
    void newBigFolder(const QString &folder, bool isExternal);
    void silentlyExcluded(const QString &folderPath);
    // The listing of the folder (relative to the sync root) waits long for the server's answer.
    void waitingForServerListing(const QString &folderPath);
    void addErrorToGui(SKV::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        SKV::ErrorCategory category);

private:
    void rootJobFinished(ProcessDirectoryJob *job);

    mutable QRegularExpression _boundedInvalidFilenameRx;
    mutable bool _invalidFilenameRxCompiled = false;
};

} // namespace SKV
