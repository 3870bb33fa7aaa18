// SPDX-License-Identifier: GPL-2.0-or-later
#include "skarvelpropagator.h"

#include "account.h"
#include "bandwidthmanager.h"
#include "bulkpropagatorjob.h"
#include "envvars.h"
#include "filestamp.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "propagatedirectory.h"
#include "propagatedownloadfile.h"
#include "propagateignorejob.h"
#include "propagateitemjob.h"
#include "propagatelocalmkdir.h"
#include "propagatelocalremove.h"
#include "propagatelocalrename.h"
#include "propagateremotedelete.h"
#include "propagateremotemkdir.h"
#include "propagateremotemove.h"
#include "propagaterootdirectory.h"
#include "propagatorcompositejob.h"
#include "protocolconstants.h"
#include "propagateuploadfileng.h"
#include "propagateuploadfilev1.h"
#include "syncjournaldb.h"
#include "updatefiledropmetadatajob.h"
#include "utility.h"
#include "watcherreports.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace SKV {

// Turns the items of one sync run into a tree of jobs, runs several at a time and reports the end
// once. start() walks the items with a stack of open folders, puts each under its folder's job and
// sets removals aside; it relies on a folder coming before its contents. The scheduler then asks
// the root job for one job after another while there is room. Jobs come back here for journal
// commits, disk space checks and conflict copies. _abortRequested and _finishedEmitted both stop
// further scheduling.
Q_LOGGING_CATEGORY(lcPropagator, "corvane.sync.propagator", QtInfoMsg)

namespace {

using namespace FsWalkEnums;

const QLatin1Char slash('/');

// "a/b/c" gives "a/b/c", "a/b" and "a".
void addPathAndParents(QSet<QString> &paths, const QString &path)
{
    paths.insert(path);
    for (int pos = path.lastIndexOf(slash); pos > 0; pos = path.lastIndexOf(slash, pos - 1))
        paths.insert(path.left(pos));
}

// "a/b.txt" gives "a"; a path without a slash lies in the root and gives an empty string.
QString parentPath(const QString &path)
{
    const int pos = path.lastIndexOf(slash);
    return pos < 0 ? QString() : path.left(pos);
}

} // namespace

qint64 freeSpaceLimit()
{
    return EnvVars::freeSpaceLimitBytes();
}

qint64 criticalFreeSpaceLimit()
{
    return EnvVars::criticalFreeSpaceLimitBytes();
}

// Network errors are judged before the HTTP status, and their order matters: RemoteHostClosedError
// and OperationCanceledError lie inside the range tested third and would be fatal if that test
// came first. Errors above the range, such as ContentNotFoundError, go on to the status.
SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode, const QByteArray &errorBody)
{
    if (nerror == QNetworkReply::RemoteHostClosedError)
        return SyncFileItem::NormalError;
    // A request we cut off ourselves, its time-out above all: one request left unanswered says
    // nothing of the others, which go on; the item waits out its back-off.
    if (nerror == QNetworkReply::OperationCanceledError)
        return SyncFileItem::NormalError;
    // Connection-level and proxy errors: the server is out of reach for every item.
    if (nerror > QNetworkReply::NoError && nerror <= QNetworkReply::UnknownProxyError)
        return SyncFileItem::FatalError;

    switch (httpCode) {
    case 503:
        // Maintenance mode gives this exception; an unavailable storage affects one item only.
        if (errorBody.contains(R"(>Sabre\DAV\Exception\ServiceUnavailable<)")
            && !errorBody.contains("Storage is temporarily not available")) {
            return SyncFileItem::FatalError;
        }
        return SyncFileItem::NormalError;
    // 412 means that a condition sent with the request did not hold, such as an If-Match with an
    // etag that is no longer current.
    case 412:
        return SyncFileItem::SoftError;
    case 423:
        return SyncFileItem::FileLocked;
    default:
        return SyncFileItem::NormalError;
    }
}

// A time slightly ahead of the clock counts as recent, one far ahead does not, or such a file
// would be held back until that time comes. With a minimum age of 2000 ms, ages of 1500 and -9000
// are too recent, while 2500 and -20000 are not.
bool isModifiedTooRecently(const SyncFileItem &item, std::chrono::milliseconds minimumAge, const QDateTime &now)
{
    const qint64 ageMs = QDateTime::fromSecsSinceEpoch(item._modtime, Qt::UTC).msecsTo(now);
    return ageMs < minimumAge.count() && ageMs > -10000;
}

// The same rule for the time the file has on disk now, rather than the one noted in the item. A
// stamp with a negative size has no usable time and counts as old enough.
bool isModifiedTooRecently(const QString &path, std::chrono::milliseconds minimumAge, const QDateTime &now)
{
    const FileStamp stamp = FileStamp::of(path);
    if (stamp.size < 0)
        return false;
    const qint64 ageMs = now.toMSecsSinceEpoch() - stamp.mtimeNsec / 1000000;
    return ageMs < minimumAge.count() && ageMs > -10000;
}

// Both roots end in a slash, so an item's relative path can be appended as it is.
SkarvelPropagator::SkarvelPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder,
                                     SyncJournalDb *journal, QSet<QString> &bulkUploadBlackList)
    : _journal(journal)
    , _account(std::move(account))
    , _localDir(localDir.endsWith(slash) ? localDir : localDir + slash)
    , _remoteFolder(remoteFolder.endsWith(slash) ? remoteFolder : remoteFolder + slash)
    , _bulkUploadBlackList(bulkUploadBlackList)
{
    qRegisterMetaType<PropagatorJob::AbortType>("PropagatorJob::AbortType");
    _bandwidthManager.reset(new BandwidthManager(this));
    _scheduleTimer.setSingleShot(true);
    connect(&_scheduleTimer, &QTimer::timeout, this, &SkarvelPropagator::scheduleNextJobImpl);
    _commitTimer.setSingleShot(true);
    connect(&_commitTimer, &QTimer::timeout, this, &SkarvelPropagator::commitPendingJournal);
}

SkarvelPropagator::~SkarvelPropagator()
{
    // Jobs reach back into the propagator while they are destroyed, so they go first. A folder
    // job's children may already be gone when their turn comes.
    QVector<QPointer<PropagatorJob>> jobs;
    for (PropagatorJob *job : findChildren<PropagatorJob *>(QString(), Qt::FindDirectChildrenOnly))
        jobs.append(job);
    // Deleting a null pointer does nothing, which covers the jobs that went with an earlier one.
    for (const QPointer<PropagatorJob> &job : qAsConst(jobs))
        delete job.data();
}

void SkarvelPropagator::setSyncOptions(const SyncOptions &syncOptions)
{
    _syncOptions = syncOptions;
    _chunkSize = syncOptions._chunkSize;
}

// The flag has to go back with the list: left set, it would make isDelayedUploadItem() turn down
// each file of the next run.
void SkarvelPropagator::resetDelayedUploadTasks()
{
    _scheduleDelayedTasks = false;
    _delayedTasks.clear();
}

// The reason goes to the log alone. The item carries no error text, and _anotherSyncNeeded is what
// asks for its next try.
void SkarvelPropagator::leaveForNextRun(SyncFileItem &item, const QString &reason)
{
    qCInfo(lcPropagator) << item.destination() << "is left for the next run:" << reason;
    item._status = SyncFileItem::FileChanging;
    item._errorString.clear();
    _anotherSyncNeeded = true;
}

void SkarvelPropagator::addToBulkUploadBlackList(const QString &path)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << path;
    _bulkUploadBlackList.insert(path);
}

void SkarvelPropagator::removeFromBulkUploadBlackList(const QString &path)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << path;
    _bulkUploadBlackList.remove(path);
}

// Job tree construction.

void SkarvelPropagator::applyFileFilter(SyncFileItemVector &items) const
{
    const QRegularExpression regex = _syncOptions.fileRegex();
    // An invalid pattern filters nothing: all items stay, rather than none.
    if (!regex.isValid())
        return;

    QSet<QString> kept;
    // The paths are gathered in a pass of their own because a folder comes before the file that
    // keeps it: a match on "a/b/c.txt" also keeps "a/b" and "a", which the file needs to get its
    // place in the tree.
    for (const SyncFileItemPtr &item : qAsConst(items)) {
        if (regex.match(item->_file).hasMatch())
            addPathAndParents(kept, item->_file);
    }
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&kept](const SyncFileItemPtr &item) { return !kept.contains(item->_file); }),
                items.end());
}

// Looks for new local folders inside folders that are to be removed locally, and turns those
// removals into uploads so that the parents exist again. With "a" and "a/b" set to REMOVE and Down
// and "a/b/c" set to NEW and Up, the first two become NEW and Up as well.
void SkarvelPropagator::adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items)
{
    for (int i = items.size() - 1; i >= 0; --i) {
        const SyncFileItemPtr &newFolder = items.at(i);
        if (newFolder->_instruction != FSWALK_INSTRUCTION_NEW || newFolder->_direction != SyncFileItem::Up
            || !newFolder->isDirectory() || newFolder->_file == QStringLiteral("/")) {
            continue;
        }
        const QStringList parts = newFolder->_file.split(slash, Qt::SkipEmptyParts);
        if (parts.isEmpty() || parts.first().isEmpty())
            continue;

        int topLevel = i;
        // Goes back from the folder to its topmost parent. For a folder at the top level the
        // search ends on the folder itself and the loop below has nothing to do.
        while (topLevel >= 0 && items.at(topLevel)->_file != parts.first())
            --topLevel;
        if (topLevel < 0)
            continue;

        for (int j = topLevel; j < i; ++j) {
            const SyncFileItemPtr &folder = items.at(j);
            // The added slash keeps a removed "a/b" from matching a new "a/bc".
            if (!folder->isDirectory() || folder->_instruction != FSWALK_INSTRUCTION_REMOVE
                || folder->_direction != SyncFileItem::Down || !newFolder->_file.startsWith(folder->_file + slash)) {
                continue;
            }
            qCWarning(lcPropagator) << "WARNING: New directory to upload " << newFolder->_file
                                    << "is in the removed directories tree " << folder->_file
                                    << " This should not happen! But, we are going to reupload the entire folder structure.";
            folder->_instruction = FSWALK_INSTRUCTION_NEW;
            folder->_direction = SyncFileItem::Up;
        }
    }
}

// The filter and the folder correction change the list, so both run before the open files scan and
// the walk read it. The jobs are built completely before the first one is scheduled.
void SkarvelPropagator::start(SyncFileItemVector &&items)
{
    _abortRequested = false;
    _etagsBelowRemovals.clear();
    applyFileFilter(items);
    adjustDeletedFoldersWithNewChildren(items);
    resetDelayedUploadTasks();

    delete _rootJob;
    _rootJob = new PropagateRootDirectory(this);
    startOpenFilesScan(items);

    DirectoryStack directories;
    // The root's empty path is a prefix of every destination, so the unwinding below stops here at
    // the latest and the stack is never empty.
    directories.append(qMakePair(QString(), static_cast<PropagateDirectory *>(_rootJob)));
    QVector<PropagatorJob *> directoriesToRemove;
    QString removedDirectory;
    QString maybeConflictDirectory;

    for (const SyncFileItemPtr &item : qAsConst(items)) {
        // Removing a folder takes its contents along, so removals and new folders below it get no
        // job of their own. With "a" removed, a REMOVE of "a/b" or "a/c.txt" ends here, whereas a
        // changed file there is logged and still gets handled.
        if (!removedDirectory.isEmpty() && item->_file.startsWith(removedDirectory)) {
            const bool coveredByRemoval = item->_instruction == FSWALK_INSTRUCTION_REMOVE
                || (item->isDirectory()
                    && (item->_instruction == FSWALK_INSTRUCTION_NEW
                        || item->_instruction == FSWALK_INSTRUCTION_TYPE_CHANGE));
            if (coveredByRemoval) {
                // Kept by path, since no job is made that would hold this item.
                if (item->_instruction == FSWALK_INSTRUCTION_REMOVE)
                    _etagsBelowRemovals.insert(item->_file, item->_etag);
                // Removals are prepended, so the first entry is the one that set removedDirectory.
                // It can also be the job of a file that replaces a folder; the cast then gives
                // null and there is nothing to count on.
                auto *removedFolder = directoriesToRemove.isEmpty()
                    ? nullptr
                    : qobject_cast<PropagateDirectory *>(directoriesToRemove.first());
                if (removedFolder)
                    removedFolder->increaseAffectedCount();
                continue;
            }
            if (item->_instruction == FSWALK_INSTRUCTION_IGNORE)
                continue;
            // A move out of the folder runs before the folder's removal.
            if (item->_instruction != FSWALK_INSTRUCTION_RENAME) {
                qCWarning(lcPropagator) << "WARNING:  Job within a removed directory?  This should not happen!"
                                        << item->_file << item->_instruction;
            }
        }

        if (!maybeConflictDirectory.isEmpty()) {
            // A local folder in conflict is moved aside as a whole, so nothing may be done to the
            // paths below it. The contents follow their folder directly in the list, hence the
            // prefix can be dropped at the first item outside it.
            if (item->destination().startsWith(maybeConflictDirectory)) {
                qCInfo(lcPropagator) << "Skipping job inside CONFLICT directory" << item->_file << item->_instruction;
                item->_instruction = FSWALK_INSTRUCTION_NONE;
                continue;
            }
            maybeConflictDirectory.clear();
        }

        // Closes the folders that do not contain this item: with "a/" and "a/b/" open, "a/c.txt"
        // closes "a/b/" and lands in "a/".
        while (!item->destination().startsWith(directories.last().first))
            directories.removeLast();

        if (item->isDirectory()) {
            startDirectoryPropagation(item, directories, directoriesToRemove, removedDirectory, items);
        } else if (!directories.last().second->_item->_isFileDropDetected) {
            // A file directly in a folder with a detected file drop gets no job here: that folder
            // got a metadata job and has asked for another run.
            startFilePropagation(item, directories, directoriesToRemove, removedDirectory, maybeConflictDirectory);
        }
    }

    // Handed over in the order of the list, which prepending has reversed: with "a" removed before
    // "b", the job for "b" comes first.
    for (PropagatorJob *job : qAsConst(directoriesToRemove))
        _rootJob->appendDirDeletionJob(job);

    connect(_rootJob, &PropagatorJob::finished, this, &SkarvelPropagator::emitFinished);
    // A flag left over from an earlier run could make scheduleNextJob() take a pass for pending
    // that is not.
    _jobScheduled = false;
    scheduleNextJob();
}

void SkarvelPropagator::startOpenFilesScan(const SyncFileItemVector &items)
{
    // One look through /proc serves every file the run frees up: a look per file took most of
    // a second on a busy machine.
    QStringList files;
    for (const SyncFileItemPtr &item : items) {
        if (item->_type == ItemTypeVirtualFileDehydration)
            files.append(fullLocalPath(item->_file));
    }
    // The old scan belongs to the previous list of items and must not answer for this run.
    delete _openFilesScan;
    _openFilesScan = new OpenFilesScan(files, _openFilesScanner ? _openFilesScanner : FileSystem::filesOpenForWriting, this);
}

// Asked for before start(), it makes a scan of no files, so callers get an object in that case
// too.
OpenFilesScan *SkarvelPropagator::openFilesScan()
{
    if (!_openFilesScan)
        startOpenFilesScan({});
    return _openFilesScan;
}

// Gives the folder a job, files that job with the removals or under its parent, and puts the
// folder on the stack so that the items after it land inside. The item is shared with the job, so
// an instruction changed here after the job was made is the one the job finds.
void SkarvelPropagator::startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
                                                  QVector<PropagatorJob *> &directoriesToRemove,
                                                  QString &removedDirectory, const SyncFileItemVector &items)
{
    auto *folderJob = new PropagateDirectory(this, item);

    if (item->_instruction == FSWALK_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up) {
        // The file that the folder replaces on the server must go first; the contents follow
        // in the next run.
        const QString prefix = item->destination() + slash;
        // The items are shared pointers, so start() meets the changed instruction when it gets to
        // them, and createJob() makes nothing for NONE.
        for (const SyncFileItemPtr &other : items) {
            if (other->destination().startsWith(prefix)) {
                other->_instruction = FSWALK_INSTRUCTION_NONE;
                _anotherSyncNeeded = true;
            }
        }
    }

    if (item->_instruction == FSWALK_INSTRUCTION_REMOVE) {
        // Later removals run first, so a folder's subfolders go before it.
        directoriesToRemove.prepend(folderJob);
        removedDirectory = item->_file + slash;
        // Those folders change in this run: their records wait for the next one.
        for (const auto &entry : qAsConst(directories)) {
            if (entry.second->_item->_instruction == FSWALK_INSTRUCTION_UPDATE_METADATA)
                entry.second->_item->_instruction = FSWALK_INSTRUCTION_NONE;
        }
    } else {
        // start() has already closed the folders that do not contain this one, so the last entry
        // is its parent.
        directories.last().second->appendJob(folderJob);
    }

    if (item->_isFileDropDetected) {
        folderJob->appendJob(new UpdateFileDropMetadataJob(this, item->_file));
        item->_instruction = FSWALK_INSTRUCTION_NONE;
        _anotherSyncNeeded = true;
    } else if (item->_isEncryptedMetadataNeedUpdate) {
        SyncJournalFileRecord record;
        // Just a record that already has the V1.2 status stops the update. Without a journal or a
        // record the metadata job goes ahead.
        const bool unexpectedFormat = _journal && _journal->getFileRecord(item->_file, &record)
            && record._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        if (unexpectedFormat) {
            qCDebug(lcPropagator) << "could have upgraded metadata";
            item->_instruction = FSWALK_INSTRUCTION_ERROR;
            item->_errorString = tr("Error with the metadata. Getting unexpected metadata format.");
            item->_status = SyncFileItem::NormalError;
            // Reported right here, so the failure shows whether or not the folder's job gets to
            // run.
            Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
        } else {
            folderJob->appendJob(new UpdateFileDropMetadataJob(this, item->_file));
            item->_instruction = FSWALK_INSTRUCTION_NONE;
            _anotherSyncNeeded = true;
        }
    }

    // Removed folders are put on the stack too. The key is the destination because start()
    // compares the destinations of later items with it, and the slash keeps "ab" from counting as
    // part of "a".
    directories.append(qMakePair(item->destination() + slash, folderJob));
}

void SkarvelPropagator::startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
                                             QVector<PropagatorJob *> &directoriesToRemove,
                                             QString &removedDirectory, QString &maybeConflictDirectory)
{
    if (item->_instruction == FSWALK_INSTRUCTION_TYPE_CHANGE) {
        // Its job first removes the folder in the way, so it runs with the removals.
        if (PropagatorJob *job = createJob(item))
            directoriesToRemove.prepend(job);
        // What lay in the replaced folder goes with it, so start() skips the removals below this
        // path as it does for a removed folder.
        removedDirectory = item->_file + slash;
    } else {
        directories.last().second->appendTask(item);
    }

    // Set for each file in conflict, whether or not a local folder is in its way. If there is
    // none, no item starts with this prefix and start() clears it at the next one.
    if (item->_instruction == FSWALK_INSTRUCTION_CONFLICT)
        maybeConflictDirectory = item->_file + slash;
}

// Null is no error: the instruction may need no job, or the upload was put off and waits among the
// delayed tasks.
PropagateItemJob *SkarvelPropagator::createJob(const SyncFileItemPtr &item)
{
    // On a type change something of the other kind holds the path, and the job has to remove it
    // first: a file in the way of a folder, or a folder in the way of a file.
    const bool deleteExisting = item->_instruction == FSWALK_INSTRUCTION_TYPE_CHANGE;
    const bool toServer = item->_direction == SyncFileItem::Up;

    switch (item->_instruction) {
    case FSWALK_INSTRUCTION_REMOVE:
        if (item->_direction == SyncFileItem::Down)
            return new PropagateLocalRemove(this, item);
        return new PropagateRemoteDelete(this, item);
    case FSWALK_INSTRUCTION_NEW:
    case FSWALK_INSTRUCTION_TYPE_CHANGE:
    case FSWALK_INSTRUCTION_CONFLICT:
        if (item->isDirectory()) {
            if (toServer) {
                auto *job = new PropagateRemoteMkdir(this, item);
                job->setDeleteExisting(deleteExisting);
                return job;
            }
            auto *job = new PropagateLocalMkdir(this, item);
            job->setDeleteExistingFile(deleteExisting);
            return job;
        }
        // New and conflicting files are transferred like changed ones; just folders needed a case
        // of their own.
        Q_FALLTHROUGH();
    case FSWALK_INSTRUCTION_SYNC:
        if (!toServer) {
            auto *job = new PropagateDownloadFile(this, item);
            job->setDeleteExistingFolder(deleteExisting);
            return job;
        }
        // An upload that has to clear the path first is not put off, since what it replaces must
        // go along with its own job.
        if (deleteExisting || !isDelayedUploadItem(item))
            return createUploadJob(item, deleteExisting);
        pushDelayedUploadTask(item);
        return nullptr;
    case FSWALK_INSTRUCTION_RENAME:
        if (toServer)
            return new PropagateRemoteMove(this, item);
        return new PropagateLocalRename(this, item);
    case FSWALK_INSTRUCTION_IGNORE:
    case FSWALK_INSTRUCTION_ERROR:
        return new PropagateIgnoreJob(this, item);
    default:
        return nullptr;
    }
}

// Chunked upload takes both a file larger than the chunk size and a server that offers it; a file
// of exactly the chunk size goes up in one piece.
PropagateUploadFileCommon *SkarvelPropagator::createUploadJob(SyncFileItemPtr item, bool deleteExisting)
{
    PropagateUploadFileCommon *job = nullptr;
    if (item->_size > _syncOptions._chunkSize && _account->capabilities().chunkingNg())
        job = new PropagateUploadFileNG(this, item);
    else
        job = new PropagateUploadFileV1(this, item);
    job->setDeleteExisting(deleteExisting);
    // The entry has served its purpose by forcing this single upload. Without it the file may go
    // into a bulk upload again next time.
    removeFromBulkUploadBlackList(item->_file);
    return job;
}

PropagatorJob *SkarvelPropagator::createBulkUploadJob(const std::deque<SyncFileItemPtr> &items)
{
    return new BulkPropagatorJob(this, items);
}

// Decides whether an upload waits for a bulk request: small, unencrypted files with a path the
// bulk job can send. Once _scheduleDelayedTasks is set nothing more is put off, or a file could be
// pushed back among the tasks being handed out.
bool SkarvelPropagator::isDelayedUploadItem(const SyncFileItemPtr &item) const
{
    if (!_account->capabilities().bulkUpload() || _scheduleDelayedTasks || item->isEncrypted()
        || item->_size >= _syncOptions._minChunkSize || isInBulkUploadBlackList(item->_file)
        || !BulkPropagatorJob::isPathSendable(fullRemotePath(item->destination()))) {
        return false;
    }
    if (!_account->capabilities().clientSideEncryptionAvailable() || !_journal)
        return true;
    SyncJournalFileRecord parentRecord;
    // The item's own flag is not enough: a file may be unmarked and yet lie in a folder that the
    // journal knows as encrypted.
    const bool inEncryptedFolder = _journal->getFileRecord(parentPath(item->_file), &parentRecord)
        && parentRecord.isValid() && parentRecord.isE2eEncrypted();
    return !inEncryptedFolder;
}

// Scheduling.

void SkarvelPropagator::scheduleNextJob()
{
    // Waiting out the delay with a place free would leave that place idle for a pass: with
    // files that take longer than one pass, each place would serve a file every second pass.
    const bool room = hasRoomForAnotherJob();
    // One pending pass is enough, unless it is waiting out the delay although a place is free;
    // then the timer starts anew without delay. An interval of 0 means that the pending pass is
    // already due at once.
    if (_jobScheduled && !(room && _scheduleTimer.interval() > 0))
        return;
    _jobScheduled = true;
    // Even a full house gets a later pass, since a running job may by then count as likely to
    // finish quickly and so free a place.
    _scheduleTimer.start(room ? std::chrono::milliseconds(0) : schedulingDelay);
}

int SkarvelPropagator::maximumActiveTransferJob() const
{
    if (_downloadLimit != 0 || _uploadLimit != 0 || _syncOptions._parallelJobs == 0) {
        // With a bandwidth limit several transfers would only share it.
        return 1;
    }
    // Half the parallel jobs, rounded up, within the cap: 5 and 6 both give 3. Dividing by 2.
    // keeps the fraction; whole-number division would turn 1 into 0, and with no transfer allowed
    // hasRoomForAnotherJob() would refuse the first job too.
    return std::min(maxActiveTransferJobs, static_cast<int>(std::ceil(_syncOptions._parallelJobs / 2.)));
}

int SkarvelPropagator::hardMaximumActiveJob() const
{
    // 0 parallel jobs still means one at a time, as the run could not move otherwise.
    return _syncOptions._parallelJobs == 0 ? 1 : _syncOptions._parallelJobs;
}

// Gathers the commits of several jobs into one. A running timer is not started anew, so a steady
// flow of calls cannot put the commit off; the last context given is the one it is made under.
void SkarvelPropagator::commitJournalSoon(const QString &context)
{
    _pendingCommit = context;
    if (!_commitTimer.isActive())
        _commitTimer.start(pendingCommitDelay);
}

// A commit covers whatever was written so far, the pending one included. The resume rows count as
// committed just after the commit call.
void SkarvelPropagator::commitJournal(const QString &context)
{
    _journal->commit(context);
    _committedResumeRows = _writtenResumeRows;
    _pendingCommit.clear();
    _commitTimer.stop();
}

void SkarvelPropagator::commitPendingJournal()
{
    // The text doubles as the mark of a pending commit, so commitJournalSoon() has to be given one
    // that is not empty.
    if (_pendingCommit.isEmpty())
        return;
    commitJournal(_pendingCommit);
}

// Makes sure that the given resume row is on disk, and shares commits where it can. After rows 1
// to 3 were written and committed, a call for row 2 returns at once, while a call for row 4
// commits.
void SkarvelPropagator::commitResumeRow(quint64 row)
{
    if (_committedResumeRows >= row)
        return;
    commitJournal(QStringLiteral("download file start"));
}

void SkarvelPropagator::scheduleNextJobImpl()
{
    // Cleared before any job starts, so that a job calling scheduleNextJob() while it is being
    // started can ask for a new pass.
    _jobScheduled = false;
    _scheduleTimer.stop();
    // One pass fills every free place; the root starts at most one job per call.
    bool started = false;
    while (hasRoomForAnotherJob()) {
        // False means that nothing can start right now. No further pass is asked for here; the
        // next one comes with the next call of scheduleNextJob().
        if (!_rootJob->scheduleSelfOrChild())
            return;
        started = true;
    }
    // As after every start, look once more: a new job may leave the active list again at once.
    if (started)
        scheduleNextJob();
}

// Up to the transfer limit there is room whatever the jobs are, and at the hard limit there is
// none. In between, the jobs that will soon be done decide.
bool SkarvelPropagator::hasRoomForAnotherJob() const
{
    // The abort flag is cleared once finished is out, so jobs cannot be left to check it.
    if (!_rootJob || _abortRequested || _finishedEmitted)
        return false;

    const int active = _activeJobList.size();
    const int transferLimit = maximumActiveTransferJob();
    if (active < transferLimit)
        return true;
    if (active >= hardMaximumActiveJob())
        return false;

    // Each quick transfer among the first ones frees one more place, up to the hard limit.
    const int counted = std::min(transferLimit, active);
    // With a transfer limit of 3, a hard limit of 6 and 4 active jobs, the first three are looked
    // at. If two of them are quick there are 5 places, so one more job may start; if one is, there
    // are 4 and it has to wait.
    const int quickJobs = static_cast<int>(std::count_if(
        _activeJobList.cbegin(), _activeJobList.cbegin() + counted,
        [](PropagateItemJob *job) { return job->isLikelyFinishedQuickly(); }));
    if (active >= transferLimit + quickJobs)
        return false;
    qCDebug(lcPropagator) << "Can pump in another request! activeJobs =" << active;
    return true;
}

// Services for jobs.

bool SkarvelPropagator::serverStoppedAnswering(const SyncFileItem &item) const
{
    // The item's own failure must be an unanswered request before the account's verdict over all
    // its requests counts. An item that failed with an answer from the server gives no reason to
    // stop.
    return item._status == SyncFileItem::NormalError && requestWentUnanswered(item) && _account
        && _account->serverSilence().serverSilent();
}

bool SkarvelPropagator::reportedByWatcher(const QString &relativePath) const
{
    return _watcherReports && _watcherReports->contains(relativePath);
}

// The critical limit is held against the bytes free now, the low limit against what remains once
// the running jobs have written what they committed to. With 600 free, 400 committed and a limit
// of 250, 200 remain and the space is low.
SkarvelPropagator::FreeSpaceState SkarvelPropagator::diskSpaceCheck() const
{
    const qint64 freeBytes = _freeSpaceProbe ? _freeSpaceProbe(_localDir) : Utility::freeDiskSpace(_localDir);
    // A negative value means that the free space could not be found out, which must not stop the
    // run.
    if (freeBytes < 0)
        return FreeSpaceOk;
    if (freeBytes < criticalFreeSpaceLimit())
        return FreeSpaceCritical;
    const qint64 committed = _rootJob ? _rootJob->committedDiskSpace() : 0;
    if (freeBytes - committed < freeSpaceLimit())
        return FreeSpaceLow;
    return FreeSpaceOk;
}

// Tells whether the folder already holds the name in another case. With "photo.jpg" on disk,
// "Photo.jpg" clashes; if "Photo.jpg" is the one match there is no clash; two matches are a clash
// whatever their case. Where the options do not mark the file system as case preserving, the
// answer is false without a look.
bool SkarvelPropagator::localFileNameClash(const QString &relativePath)
{
    if (!_syncOptions._fsCasePreserving)
        return false;
    const QString fullPath = fullLocalPath(relativePath);
    if (relativePath.isEmpty())
        return false;

    const QFileInfo fileInfo(fullPath);
    const QString fileName = fileInfo.fileName();
    // Names are compared as names: "*", "?" and "[" are no patterns here.
    QStringList sameNames;
    const QStringList entries = fileInfo.dir().entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry.compare(fileName, Qt::CaseInsensitive) == 0)
            sameNames.append(entry);
    }
    const bool clash = sameNames.size() > 1 || (sameNames.size() == 1 && sameNames.first() != fileName);
    if (clash)
        qCWarning(lcPropagator) << "Detected case clash between" << fullPath << "and" << sameNames.first();
    return clash;
}

Result<Vfs::ConvertToPlaceholderResult, QString> SkarvelPropagator::updateMetadata(const SyncFileItem &item)
{
    // A record of a file that landed beside its disk would stand for a file the disk lacks.
    if (!onDiscoveredDisk(item.destination()))
        return PropagateItemJob::notOnDiscoveredDiskText(item.destination());
    return staticUpdateMetadata(item, _localDir, _syncOptions._vfs.data(), _journal);
}

// The placeholder comes before the record: if the file is locked or cannot be converted, the
// journal stays as it was and does not describe a state the file has not reached. Locked is a
// result of its own, not an error, so callers have to tell it from Ok.
Result<Vfs::ConvertToPlaceholderResult, QString> SkarvelPropagator::staticUpdateMetadata(const SyncFileItem &item,
                                                                                       const QString &localDir,
                                                                                       Vfs *vfs,
                                                                                       SyncJournalDb *journal)
{
    const QString fsPath = localDir + item.destination();
    const auto converted = vfs->convertToPlaceholder(fsPath, item);
    if (!converted)
        return converted.error();
    if (*converted == Vfs::ConvertToPlaceholderResult::Locked)
        return Vfs::ConvertToPlaceholderResult::Locked;

    const auto written = journal->setFileRecord(item.toSyncJournalFileRecordWithInode(fsPath));
    if (!written)
        return written.error();
    return Vfs::ConvertToPlaceholderResult::Ok;
}

// Abort and end of the run.

void SkarvelPropagator::abort()
{
    if (_abortRequested)
        return;
    // Stops new jobs from this moment on, though the root job hears of the abort later, from the
    // event loop.
    _abortRequested = true;

    // Without a job tree there is nothing to wait for, so the end is reported at once.
    if (!_rootJob) {
        emitFinished(SyncFileItem::NormalError);
        return;
    }

    connect(_rootJob, &PropagatorJob::abortFinished, this, &SkarvelPropagator::emitFinished);
    // From the event loop: the caller may be a job deep inside the tree.
    QPointer<PropagateRootDirectory> root = _rootJob;
    QMetaObject::invokeMethod(
        _rootJob,
        [root]() {
            if (root)
                root->abort(PropagatorJob::Asynchronous);
        },
        Qt::QueuedConnection);
    // Bounds the wait: if the jobs have not reported back by then, abortTimeout() ends the run
    // itself.
    QTimer::singleShot(_abortTimeout, this, &SkarvelPropagator::abortTimeout);
}

void SkarvelPropagator::abortTimeout()
{
    // The synchronous abort is the last step: the end is reported right after it, whatever the
    // jobs have answered.
    if (_rootJob)
        _rootJob->abort(PropagatorJob::Synchronous);
    emitFinished(SyncFileItem::NormalError);
}

// An abort can lead here several times: from the root's finished, from its abortFinished and from
// the time-out. The first call reports and sets _finishedEmitted, which silences the others.
void SkarvelPropagator::emitFinished(SyncFileItem::Status status)
{
    // Committed before the signal, so that whoever hears of the end finds the journal up to date.
    commitPendingJournal();
    if (!_finishedEmitted)
        Q_EMIT finished(status == SyncFileItem::Success);
    _abortRequested = false;
    _finishedEmitted = true;
}

namespace {
QString noModTimeError(const QString &path)
{
    return QStringLiteral("Impossible to get modification time for file in conflict %1").arg(path);
}
} // namespace

// Moves the local version out of the way under a conflict name, so that the server's version can
// take its path, and records where the copy came from. If the modification time is missing or the
// rename fails, it returns false with the reason in error, before anything is written to the
// journal.
bool SkarvelPropagator::createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error)
{
    const QString localFile = fullLocalPath(item->_file);
    const qint64 modtime = FileSystem::getModTime(localFile);
    // The time becomes part of the conflict name, so there is no name without it.
    if (modtime <= 0) {
        *error = noModTimeError(localFile);
        return false;
    }

    const bool uploadConflicts = _account && _account->capabilities().uploadConflictFiles();
    const QString userName = uploadConflicts ? _account->davDisplayName() : QString();
    const QString conflictName =
        Utility::makeConflictFileName(item->_file, Utility::qDateTimeFromTime_t(modtime), userName);
    const QString conflictPath = fullLocalPath(conflictName);

    // Both paths are announced before the rename, so that listeners know of them when the change
    // shows on disk.
    Q_EMIT touchedFile(localFile);
    Q_EMIT touchedFile(conflictPath);

    // The plain rename never replaces an existing file, so an earlier copy is never lost.
    QString renameError;
    if (!FileSystem::rename(localFile, conflictPath, &renameError)) {
        if (FileSystem::isFileLocked(localFile))
            Q_EMIT seenLockedFile(localFile);
        *error = renameError;
        return false;
    }
    qCInfo(lcPropagator) << "Created conflict file" << localFile << "->" << conflictName;

    ConflictRecord record;
    record.path = conflictName.toUtf8();
    record.baseModtime = item->_previousModtime;
    record.initialBasePath = item->_file.toUtf8();
    SyncJournalFileRecord baseRecord;
    // The record is looked up where it lies now, as a folder above the file may have been renamed
    // earlier in this run. If there is none, the conflict record is stored without the base etag
    // and file id.
    if (_journal->getFileRecord(adjustRenamedPath(item->_originalFile), &baseRecord) && baseRecord.isValid()) {
        record.baseEtag = baseRecord._etag;
        record.baseFileId = baseRecord._fileId;
    }
    _journal->setConflictRecord(record);
    if (QFileInfo(conflictPath).isDir())
        forgetRecordsBelow(item->_file);

    // The copy can go up in this same run as a new file of the calling job. A folder moved aside
    // is not uploaded from here and is left to the next run.
    if (uploadConflicts && composite && !QFileInfo(conflictPath).isDir()) {
        auto conflictItem = SyncFileItemPtr::create();
        conflictItem->_file = conflictName;
        conflictItem->_originalFile = conflictName;
        conflictItem->_type = ItemTypeFile;
        conflictItem->_direction = SyncFileItem::Up;
        conflictItem->_instruction = FSWALK_INSTRUCTION_NEW;
        conflictItem->_modtime = modtime;
        conflictItem->_size = item->_previousSize;
        // Announced before it is queued, so that listeners know the item before a job reports on
        // it.
        Q_EMIT newItem(conflictItem);
        composite->appendTask(conflictItem);
    }

    _anotherSyncNeeded = true;
    return true;
}

void SkarvelPropagator::forgetRecordsBelow(const QString &folder)
{
    // What was below a folder moved aside now lives under the conflict name. Records left for
    // the old paths would read as files deleted locally once the server holds such paths again.
    QByteArrayList paths;
    _journal->getFilesBelowPath(folder.toUtf8(), [&paths](const SyncJournalFileRecord &record) { paths.append(record._path); });
    // Deleted after the query is through, so the records do not change while they are being read.
    for (const QByteArray &path : qAsConst(paths))
        _journal->deleteFileRecord(QString::fromUtf8(path));
}

// Moves a file aside whose name differs from another just in case. Unlike createConflict() it
// returns the error text, and an empty result means success.
Optional<QString> SkarvelPropagator::createCaseClashConflict(const SyncFileItemPtr &item,
                                                             const QString &fileToMoveAside)
{
    // Stays empty for other item types, which then end at the check of the time. A virtual file to
    // download lies on disk with the suffix of the Vfs.
    QString existingFile;
    if (item->_type == ItemTypeFile)
        existingFile = fullLocalPath(item->_file);
    else if (item->_type == ItemTypeVirtualFileDownload && _syncOptions._vfs)
        existingFile = fullLocalPath(item->_file + _syncOptions._vfs->fileSuffix());

    // No local entry to compare with (a folder, for one): nothing can be moved aside safely.
    const qint64 modtime = existingFile.isEmpty() ? 0 : FileSystem::getModTime(existingFile);
    if (modtime <= 0)
        return noModTimeError(existingFile);

    const QString clashName =
        Utility::makeCaseClashConflictFileName(item->_file, Utility::qDateTimeFromTime_t(modtime));
    const QString clashPath = fullLocalPath(clashName);

    Q_EMIT touchedFile(existingFile);
    Q_EMIT touchedFile(clashPath);

    qCInfo(lcPropagator) << "rename from" << fileToMoveAside << "to" << clashPath;
    QString renameError;
    // The file that moves is the one the caller names; existingFile gave the time for the new name
    // and is the one reported if locked.
    if (!FileSystem::rename(fileToMoveAside, clashPath, &renameError)) {
        if (FileSystem::isFileLocked(existingFile))
            Q_EMIT seenLockedFile(existingFile);
        return renameError;
    }
    // Whatever was moved may have been hidden; the copy has to be visible for the user to find it.
    FileSystem::setFileHidden(clashPath, false);
    qCInfo(lcPropagator) << "Created case clash conflict file" << existingFile << "->" << clashPath;

    ConflictRecord record;
    record.path = clashName.toUtf8();
    record.baseModtime = item->_previousModtime;
    // For an item that is being renamed, the clash is over the new name, so that is the one
    // recorded.
    record.initialBasePath = (item->_renameTarget.isEmpty() ? item->_file : item->_renameTarget).toUtf8();
    SyncJournalFileRecord baseRecord;
    if (_journal->getFileRecord(adjustRenamedPath(item->_originalFile), &baseRecord) && baseRecord.isValid()) {
        record.baseEtag = baseRecord._etag;
        record.baseFileId = baseRecord._fileId;
    }
    _journal->setCaseConflictRecord(record);

    _anotherSyncNeeded = true;
    return {};
}

// Replaces the deepest folder above the path that was renamed in this run. With "a/b" now at
// "x/b", "a/b/c.txt" gives "x/b/c.txt". The path itself is not looked up, just the folders above
// it, and a path with no renamed folder comes back unchanged.
QString SkarvelPropagator::adjustRenamedPath(const QString &path) const
{
    int slash = path.size();
    while ((slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) > 0) {
        const auto it = _renamedDirectories.constFind(path.left(slash));
        if (it != _renamedDirectories.constEnd())
            return it.value() + path.midRef(slash);
    }
    return path;
}

} // namespace SKV
