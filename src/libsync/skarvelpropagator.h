// SPDX-License-Identifier: GPL-2.0-or-later
// Carries out one sync run's items: builds the job tree, schedules its jobs under the
// parallelism limits and serves the jobs (paths, journal writes, free space, signals). The
// engine creates one per run and deletes it after finished; it owns every job of its tree.
#pragma once

#include "mounteddisks.h"
#include "accountfwd.h"
#include "datetimeprovider.h"
#include "openfilesscan.h"
#include "propagatorjob.h"
#include "result.h"
#include "syncfileitem.h"
#include "syncoptions.h"
#include "vfs.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

class BandwidthManager;
class PropagateDirectory;
class PropagateItemJob;
class PropagateRootDirectory;
class PropagateUploadFileCommon;
class SyncJournalDb;
class WatcherReports;

// Free local disk space below which downloads stop, and below which the run stops.
qint64 freeSpaceLimit();
qint64 criticalFreeSpaceLimit();

// Maps a failed request to an item status. No status asks for a run at once: a lock (423) rarely
// ends within seconds, the item's back-off brings it back.
SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode,
                                   const QByteArray &errorBody = QByteArray());

// Whether a local file is probably still being written: changed less than minimumAge before
// now, or less than ten seconds after it.
bool isModifiedTooRecently(const SyncFileItem &item, std::chrono::milliseconds minimumAge, const QDateTime &now);
// The same for the file at path by its modification time to the nanosecond: cut to whole seconds
// as an item holds it, a file written a second ago may look two seconds old.
bool isModifiedTooRecently(const QString &path, std::chrono::milliseconds minimumAge, const QDateTime &now);

class SkarvelPropagator : public QObject
{
    Q_OBJECT

public:
    enum FreeSpaceState {
        FreeSpaceOk = 0,
        FreeSpaceLow = 1,
        FreeSpaceCritical = 2,
    };
    Q_ENUM(FreeSpaceState)

    // Transfers of smaller items are likely to finish quickly and let more jobs start.
    static constexpr qint64 smallFileSizeBytes = 100 * 1024;
    // Passes that find no free place come at most this often; a free place is filled at once.
    static constexpr std::chrono::milliseconds schedulingDelay { 3 };
    // How long records of finished items may wait for a commit that other work brings anyway.
    static constexpr std::chrono::milliseconds pendingCommitDelay { 200 };
    static constexpr std::chrono::milliseconds defaultAbortTimeout { 5000 };
    static constexpr int maxActiveTransferJobs = 3;

    SkarvelPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder, SyncJournalDb *journal,
                      QSet<QString> &bulkUploadBlackList);
    ~SkarvelPropagator() override;

    void setSyncOptions(const SyncOptions &syncOptions);
    const SyncOptions &syncOptions() const { return _syncOptions; }

    void start(SyncFileItemVector &&items);

    // Which job serves an item; none for items that need no job and for uploads set aside for
    // the bulk job. The new job is a child of this propagator. Virtual for tests.
    virtual PropagateItemJob *createJob(const SyncFileItemPtr &item);
    PropagateUploadFileCommon *createUploadJob(SyncFileItemPtr item, bool deleteExisting);
    // The job that sends the set-aside uploads, a child of this propagator. Virtual for tests.
    virtual PropagatorJob *createBulkUploadJob(const std::deque<SyncFileItemPtr> &items);
    bool isDelayedUploadItem(const SyncFileItemPtr &item) const;
    static void adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items);

    // Uploads set aside for the bulk job.
    void pushDelayedUploadTask(SyncFileItemPtr item) { _delayedTasks.push_back(std::move(item)); }
    const std::deque<SyncFileItemPtr> &delayedTasks() const { return _delayedTasks; }
    void clearDelayedTasks() { _delayedTasks.clear(); }
    void resetDelayedUploadTasks();
    void setScheduleDelayedTasks(bool active) { _scheduleDelayedTasks = active; }

    void addToBulkUploadBlackList(const QString &path);
    void removeFromBulkUploadBlackList(const QString &path);
    bool isInBulkUploadBlackList(const QString &path) const { return _bulkUploadBlackList.contains(path); }

    // Asks for a scheduling pass: at once when a place is free (a job finished or left the
    // active list), else after schedulingDelay. Requests in between share the pass.
    void scheduleNextJob();
    // Commits the journal within pendingCommitDelay, or before `finished`: records of items
    // finished meanwhile share one commit (with any other commit that comes first).
    void commitJournalSoon(const QString &context);
    // A download's resume row is written and not yet committed; returns its number, which
    // commitResumeRow takes.
    quint64 resumeRowWritten() { return ++_writtenResumeRows; }
    // Commits unless a commit since that row holds it already: due before the row's temporary
    // file may exist. Rows written meanwhile by other downloads share the commit.
    void commitResumeRow(quint64 row);
    int maximumActiveTransferJob() const;
    int hardMaximumActiveJob() const;
    static qint64 smallFileSize() { return smallFileSizeBytes; }

    QString fullLocalPath(const QString &relativePath) const { return _localDir + relativePath; }
    QString localPath() const { return _localDir; }
    QString fullRemotePath(const QString &relativePath) const { return _remoteFolder + relativePath; }
    QString remotePath() const { return _remoteFolder; }
    AccountPtr account() const { return _account; }
    BandwidthManager *bandwidthManager() const { return _bandwidthManager.get(); }

    // The disks discovery saw the folder's root and mount points on: nothing is written or
    // recorded where one of them has gone since.
    void setMountedDisks(const MountedDisks &disks) { _mountedDisks = disks; }
    bool onDiscoveredDisk(const QString &relativePath) const { return _mountedDisks.holds(relativePath); }

    // What the folder watcher reports during this run; the engine lends its own, tests theirs.
    void setWatcherReports(std::shared_ptr<const WatcherReports> reports) { _watcherReports = std::move(reports); }
    // Whether the watcher reported the file since the run began: what an upload read of it may be
    // a state that no stat of the run told apart (emptied with its old times, refilled after).
    bool reportedByWatcher(const QString &relativePath) const;
    // An item whose request went unanswered fails on its own, unless the server has stopped
    // answering every request: then the run ends as for a lost connection.
    bool serverStoppedAnswering(const SyncFileItem &item) const;

    // The clock that the jobs' "still being written" checks read; tests put another in its place.
    QDateTime currentDateTime() const { return _clock->currentDateTime(); }
    void setDateTimeProvider(std::unique_ptr<DateTimeProvider> clock) { _clock = std::move(clock); }
    PropagateRootDirectory *rootJob() const { return _rootJob; }

    void reportProgress(const SyncFileItem &item, qint64 bytes) { Q_EMIT progress(item, bytes); }
    // Ends an upload whose local file was still being written (status FileChanging): no error is
    // kept on the item and another run is asked for, which takes the file up again.
    void leaveForNextRun(SyncFileItem &item, const QString &reason);
    FreeSpaceState diskSpaceCheck() const;
    bool localFileNameClash(const QString &relativePath);
    bool hasCaseClashAccessibilityProblem(const QString &) const { return false; }

    Result<Vfs::ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item);
    static Result<Vfs::ConvertToPlaceholderResult, QString> staticUpdateMetadata(const SyncFileItem &item,
                                                                               const QString &localDir, Vfs *vfs,
                                                                               SyncJournalDb *journal);

    // Moves the local file of item aside to a conflict copy, records it and, when the server
    // wants conflict copies, queues its upload in composite (may be null).
    bool createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error);
    // Moves fileToMoveAside to a case-clash copy of the item; the error text on failure.
    Optional<QString> createCaseClashConflict(const SyncFileItemPtr &item, const QString &fileToMoveAside);
    // The path as it reads after the folder moves of this run.
    QString adjustRenamedPath(const QString &path) const;

    void abort();
    // Tests shorten the wait for an asynchronous abort.
    void setAbortTimeout(std::chrono::milliseconds timeout) { _abortTimeout = timeout; }

    SyncJournalDb *const _journal;
    // 0 means unlimited; the bandwidth manager reads any other value.
    int _downloadLimit = 0;
    int _uploadLimit = 0;
    bool _abortRequested = false;
    // Jobs holding network or transfer work; one entry per request in flight.
    QVector<PropagateItemJob *> _activeJobList;
    // Set when this run changed something that only the next run picks up.
    bool _anotherSyncNeeded = false;
    // Remembered server quota per remote folder.
    QHash<QString, qint64> _folderQuota;
    // Encrypted folders (by file id) whose lock this run did not get, with the failed request: their
    // other items fail alike without asking again, since such a lock rarely ends within a run.
    struct LockRefusal
    {
        int httpStatus = 0;
        QByteArray requestId;
    };
    QHash<QByteArray, LockRefusal> _e2eLockRefusals;
    // The ETag discovery saw of each item below a folder this run removes, by path: a removal
    // made of several requests deletes each child only as it was seen.
    QHash<QString, QByteArray> _etagsBelowRemovals;
    qint64 _chunkSize = SyncOptions::defaultChunkSize;
    // Old folder path to new folder path, for the moves done in this run.
    QMap<QString, QString> _renamedDirectories;
    // Free bytes of the volume holding a path, or -1 when unknown; tests replace it.
    std::function<qint64(const QString &)> _freeSpaceProbe;
    // Looks for the files the run frees up that another program writes; tests replace it.
    OpenFilesScan::Scanner _openFilesScanner;
    // Asked by each file the run frees up, before it is replaced.
    OpenFilesScan *openFilesScan();

Q_SIGNALS:
    void newItem(const SKV::SyncFileItemPtr &item);
    void itemCompleted(const SKV::SyncFileItemPtr &item, SKV::ErrorCategory category);
    void progress(const SKV::SyncFileItem &item, qint64 bytes);
    void finished(bool success);
    void seenLockedFile(const QString &fileName);
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

private Q_SLOTS:
    void abortTimeout();
    void emitFinished(SKV::SyncFileItem::Status status);
    void scheduleNextJobImpl();
    void commitPendingJournal();

private:
    using DirectoryStack = QVector<QPair<QString, PropagateDirectory *>>;

    void forgetRecordsBelow(const QString &folder);
    void startOpenFilesScan(const SyncFileItemVector &items);

    void startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
                                   QVector<PropagatorJob *> &directoriesToRemove, QString &removedDirectory,
                                   const SyncFileItemVector &items);
    void startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
                              QVector<PropagatorJob *> &directoriesToRemove, QString &removedDirectory,
                              QString &maybeConflictDirectory);
    void applyFileFilter(SyncFileItemVector &items) const;
    // Whether both parallelism limits leave room for one more job now.
    bool hasRoomForAnotherJob() const;
    void commitJournal(const QString &context);

    bool _finishedEmitted = false;
    OpenFilesScan *_openFilesScan = nullptr;
    AccountPtr _account;
    PropagateRootDirectory *_rootJob = nullptr;
    SyncOptions _syncOptions;
    bool _jobScheduled = false;
    QTimer _scheduleTimer;
    QString _pendingCommit;
    QTimer _commitTimer;
    quint64 _writtenResumeRows = 0;
    quint64 _committedResumeRows = 0;
    QString _localDir;
    QString _remoteFolder;
    std::deque<SyncFileItemPtr> _delayedTasks;
    bool _scheduleDelayedTasks = false;
    QSet<QString> &_bulkUploadBlackList;
    std::chrono::milliseconds _abortTimeout = defaultAbortTimeout;
    // Outlives the jobs, which unregister their transfers from it when destroyed.
    std::unique_ptr<BandwidthManager> _bandwidthManager;
    std::unique_ptr<DateTimeProvider> _clock = std::make_unique<DateTimeProvider>();
    std::shared_ptr<const WatcherReports> _watcherReports;
    MountedDisks _mountedDisks;
};

} // namespace SKV
