// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncengine.h"

#include "encryptedblobcleanup.h"

#include "discoveryencryption.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "cleanuppollsjob.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "staleuploadfolders.h"
#include "mountidentity.h"
#include "discoveryencryption.h"
#include "discoveryphase.h"
#include "encryptedblobcleanup.h"
#include "encryptionhelper.h"
#include "envvars.h"
#include "errorblacklistclock.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "processdirectoryjob.h"
#include "refusedrenamenotes.h"
#include "skarvelpropagator.h"
#include "storedlocktoken.h"
#include "syncfilestatustracker.h"
#include "syncfilestatus.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "unconfirmedmoves.h"
#include "unconfirmedmovesjob.h"
#include "vfs.h"
#include "watcherreports.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMetaMethod>
#include <QProcess>
#include <QSslSocket>
#include <QUrlQuery>

#include <algorithm>

namespace SKV {

// Drives a sync run of one folder from start to end. startSync first finishes work that earlier
// runs left, then sets up a DiscoveryPhase, whose items slotItemDiscovered sifts and collects in
// sorted order. slotDiscoveryFinished passes them on to a SkarvelPropagator, after a question when
// nothing would be kept, and finalize closes the run after success, failure or abort. A
// process-wide flag lets one engine run at a time; delayed runs that fall due meanwhile wait in a
// shared list. What describes a single run is reset in startSync or finalize, while the journal
// carries what must last.
Q_LOGGING_CATEGORY(lcEngine, "corvane.sync.engine", QtInfoMsg)

namespace {
    constexpr char lastSyncKey[] = "last_sync";
    constexpr char excludeFileName[] = ".sync-exclude.lst";
    // Touched files stay stored for 30 s after a run, unless the next run stops the timer; the age
    // limit of 3 s below still decides each lookup.
    constexpr std::chrono::milliseconds touchedFilesClearDelay { 30000 };
    constexpr qint64 touchedFileMaxAgeMs = 3000;
    constexpr qint64 folderProgressThrottleMs = 200;
    // Width in seconds of a bucket of delayed runs and, halved, how far an armed timer may lie
    // from a wanted time and still be shared.
    constexpr qint64 scheduledSyncIntervalSecs = 60;
    // Servers before this version publish no pattern of names they refuse.
    constexpr int firstServerWithNamePattern = Account::makeServerVersion(8, 1, 0);
    // Matches one backslash, colon, question mark, asterisk, double quote, angle bracket or bar,
    // so "a:b.txt" is refused. It is used when such an older server sent no pattern.
    constexpr char legacyInvalidNameClass[] = "[\\\\:?*\"<>|]";

    // Instructions that transfer file content, for which a partial transfer is worth keeping.
    // REMOVE, RENAME and metadata updates are not among them, so resume data of such files goes
    // stale.
    bool isTransferInstruction(FsWalkEnums::SyncInstructions instruction)
    {
        return instruction == FsWalkEnums::FSWALK_INSTRUCTION_NEW || instruction == FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT
            || instruction == FsWalkEnums::FSWALK_INSTRUCTION_SYNC || instruction == FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE;
    }

    // Skipped by the error blacklist only until its back-off ends: the retry resumes the transfer.
    bool waitsForRetry(const SyncFileItem &item)
    {
        // IGNORE alone would not do: an unresolved conflict copy is ignored too, but with another
        // status, and has nothing to resume.
        return item._instruction == FsWalkEnums::FSWALK_INSTRUCTION_IGNORE && item._status == SyncFileItem::BlacklistedError;
    }

    // Files this run transfers in the direction, or that wait for their back-off to end, whatever
    // direction that run takes (a failed upload whose target changed meanwhile waits as a
    // conflict, and its record tells the next run the upload was never confirmed); their resume
    // data stays. Resuming checks again that neither side has changed.
    QSet<QString> resumableFiles(const SyncFileItemVector &items, SyncFileItem::Direction direction)
    {
        QSet<QString> files;
        for (const auto &item : items) {
            if (item->_type == FsWalkEnums::ItemTypeFile
                && ((item->_direction == direction && isTransferInstruction(item->_instruction)) || waitsForRetry(*item)))
                files.insert(item->_file);
        }
        return files;
    }

    // A path below prefix when prefix is a folder or the root (empty), an equal path, or one that
    // continues with a character up to "/" (space and "!" to "." included).
    bool continuesBelow(const QString &path, const QString &prefix)
    {
        if (!path.startsWith(prefix))
            return false;
        if (prefix.isEmpty() || prefix.endsWith(QLatin1Char('/')) || path.size() == prefix.size())
            return true;
        // Characters before "/" sort before it, so "A b" lies between "A" and "A/c" in an ordered
        // set. Counting it as below "A" leaves "A" as the nearest smaller entry of "A/c", which
        // shouldDiscoverLocally depends on. "Ab" is not below "A", as "b" sorts after "/".
        return path.at(prefix.size()).unicode() <= QLatin1Char('/').unicode();
    }

    // A clock that does not jump when the system time is set, so such a change can neither age nor
    // revive a touched file. Its values can be compared with each other only.
    qint64 steadyClockMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Engines whose delayed run fell due while another run was active; started when the process is free.
    QVector<QPointer<SyncEngine>> &enginesWaitingForScheduledSync()
    {
        // Weak pointers, because an engine may be destroyed while it waits; finalize drops the
        // null entries before it starts the first one left.
        static QVector<QPointer<SyncEngine>> engines;
        return engines;
    }
}

// Shared by the engines of the process: raised when a run really starts, lowered by finalize, or
// by the destructor of an engine that goes in the middle of a run. Left raised, it would keep each
// folder from syncing.
bool SyncEngine::s_anySyncRunning = false;
std::chrono::milliseconds SyncEngine::minimumFileAgeForUpload(2000);

// A directory other than the root needs its item, since startRootDiscoveryJob hands that item to
// the job; for "/" the path alone will do. Empty options are invalid, which is how finalize
// switches the single-item mode off.
bool SyncEngine::SingleItemDiscoveryOptions::isValid() const
{
    if (directoryPath.isEmpty() || relativeFilePath.isEmpty())
        return false;
    return (directoryItem && !directoryItem->isEmpty()) || directoryPath == QLatin1String("/");
}

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions,
                       const QString &remotePath, SyncJournalDb *journal)
    : _account(std::move(account))
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _progress(std::make_unique<ProgressInfo>())
    , _syncOptions(syncOptions)
    , _clock(steadyClockMs)
    , _freeSpaceProbe(Utility::freeDiskSpace)
{
    // Queued connections can carry only types known to Qt's meta-type system, hence the
    // registrations before anything is connected.
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");

    // Paths are joined without adding a separator, as in updateMetadataOnly: "/home/u/s" and
    // "a.txt" would otherwise become "/home/u/sa.txt".
    SKV_ASSERT(localPath.endsWith(QLatin1Char('/')));

    _excludedFiles = std::make_unique<ExcludedFiles>(localPath);
    _statusTracker = std::make_unique<SyncFileStatusTracker>(this);

    _watcherReports = std::make_shared<WatcherReports>();
    _touchedFilesClearTimer.setSingleShot(true);
    _touchedFilesClearTimer.setInterval(touchedFilesClearDelay);
    connect(&_touchedFilesClearTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);

    // The stamp is written for failed runs too, and when a clean-up before the run was aborted.
    // startRootDiscoveryJob reads it back and passes it to the root job.
    connect(this, &SyncEngine::finished, this, [this](bool) {
        _journal->keyValueStoreSet(QString::fromLatin1(lastSyncKey), QDateTime::currentSecsSinceEpoch());
    });
}

SyncEngine::~SyncEngine()
{
    // This ends a discovery at once but merely asks a propagation to stop, so _running can still
    // be true afterwards.
    abort();
    // A propagation ends only later, through the event loop; this engine will not see that end,
    // and other folders must still be able to sync.
    if (_running)
        s_anySyncRunning = false;
    _excludedFiles.reset();
}

AccountPtr SyncEngine::account() const
{
    return _account;
}

// ---- run -------------------------------------------------------------------------------------

void SyncEngine::startSync()
{
    // Checked before the pending work, so that an ignored call changes nothing at all.
    if (s_anySyncRunning || _running)
        return;

    // Pending work calls startSync again once it is done, so this call returns without raising a
    // flag. The next call walks through the checks from the top and meets either another piece of
    // work or none.
    if (startPendingWork())
        return;

    // From here on an early exit has to pass through finalize, directly or by way of failRun;
    // otherwise both flags stay raised and no later run starts.
    s_anySyncRunning = true;
    _running = true;
    _anotherSyncNeeded = NoFollowUp;
    _shortOfLocalSpace = false;
    _touchedFilesClearTimer.stop();
    _watcherReports->clear();
    _sawKeptItem = false;
    _sawRemoval = false;
    _serverAnswered = false; // each run reports the root's ETag it got, as proof of that
    _conflictFilesSeen.clear();
    _foldersWaitingForKeys.clear();
    _foldersWaitingForDisk.clear();
    _progress->reset();

    // A folder that is gone must not be read as an empty one, or its files would count as deleted
    // by the user. FollowUpLater is set before failRun, because finished is emitted from inside
    // it.
    if (!QDir(_localPath).exists()) {
        _anotherSyncNeeded = FollowUpLater;
        failRun(QStringLiteral("Unable to find local sync folder."));
        return;
    }

    if (!checkFreeSpace())
        return;

    _items.clear();
    _hasWork = false;
    if (_journal->exists())
        qCInfo(lcEngine) << "Sync with existing sync journal";
    else
        qCInfo(lcEngine) << "New sync (no sync journal exists)";
    qCInfo(lcEngine).noquote() << QStringLiteral("Using Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(" SSL library ")
            + QSslSocket::sslLibraryVersionString() + QStringLiteral(" on ") + Utility::platformName();

    if (!_journal->open()) {
        qCWarning(lcEngine) << "No way to create a sync journal!";
        const QString reason = _journal->openError();
        failRun(reason.isEmpty() ? tr("Unable to open or create the local sync database. Make sure you have write access in the sync folder.")
                                 : reason);
        return;
    }

    _journal->clearEtagStorageFilter();
    // A conflict copy is an excluded file unless the account's capabilities ask for its upload.
    _excludedFiles->setExcludeConflictFiles(!_account->capabilities().uploadConflictFiles());
    _lastLocalDiscoveryStyle = _localDiscoveryStyle;

    // With an empty suffix a placeholder could not be told from a real file by its name, so the
    // run stops before anything is discovered.
    if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WithSuffix && _syncOptions._vfs->fileSuffix().isEmpty()) {
        failRun(tr("Using virtual files with suffix, but suffix is not set"));
        return;
    }

    bool ok = false;
    // A list that cannot be read is an error, not an empty list: going on would treat folders the
    // user left out as wanted.
    const QStringList selectiveSyncBlackList = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
    if (!ok) {
        qCWarning(lcEngine) << "Could not retrieve selective sync list from DB";
        failRun(tr("Unable to read the blacklist from the local database"));
        return;
    }
    qCInfo(lcEngine) << (selectiveSyncBlackList.isEmpty() ? "NOT Using Selective Sync" : "Using Selective Sync");

    // Comes before discovery is set up, so that the folders it schedules are already marked in the
    // journal when the discovery starts.
    processCaseClashConflictsBeforeDiscovery();

    _runClock.start();
    _progress->_status = ProgressInfo::Starting;
    Q_EMIT transmissionProgress(*_progress);
    qCInfo(lcEngine) << "#### Discovery start ####################################################";
    qCInfo(lcEngine) << "Server" << _account->serverVersion() << (_account->isHttp2Supported() ? "Using HTTP/2" : "");
    _progress->_status = ProgressInfo::Discovery;
    Q_EMIT transmissionProgress(*_progress);

    // False means that failRun has already finalized the run, so only the return is left.
    if (!setupDiscoveryPhase(selectiveSyncBlackList))
        return;
    startRootDiscoveryJob();
}

// Finishes what an earlier run left behind. True when the run waits for that work instead.
bool SyncEngine::startPendingWork()
{
    if (!_journal->exists())
        return false;

    // The order is poll jobs, unanswered moves, stored locks, leftover blobs. A step that succeeds
    // calls startSync, which walks this list from the top, so each step must leave the journal or
    // a member in a state that keeps it from being started a second time for the same run.
    if (!_journal->getPollInfos().isEmpty()) {
        qCInfo(lcEngine) << "Finish Poll jobs before starting a sync";
        auto job = new CleanupPollsJob(_account, _journal, _localPath, _syncOptions._vfs, this);
        // Queued: a job that ends at once must not start the run again from inside itself.
        connect(job, &CleanupPollsJob::finished, this, &SyncEngine::startSync, Qt::QueuedConnection);
        // An abort goes through finalize and so emits finished(false), although the flags were not
        // raised yet: whoever waits for the run still learns that it ended.
        connect(job, &CleanupPollsJob::aborted, this, &SyncEngine::slotCleanPollsJobAborted);
        job->start();
        return true;
    }

    // A MOVE whose reply never came may have been done: the server says which name the journal
    // keeps before discovery reads either name as a change of the user's.
    if (!UnconfirmedMoves::all(_journal).isEmpty()) {
        qCInfo(lcEngine) << "Finding out what became of unanswered moves before a sync";
        auto job = new UnconfirmedMovesJob(_account, _journal, this);
        connect(job, &UnconfirmedMovesJob::finished, this, &SyncEngine::startSync, Qt::QueuedConnection);
        connect(job, &UnconfirmedMovesJob::failed, this,
                [this](const QString &error) { slotCleanPollsJobAborted(error, ErrorCategory::GenericError); });
        job->start();
        return true;
    }

    // Locks of encrypted folders left by earlier runs are released once before the run, so that
    // the run's own locks find them gone instead of each releasing them again.
    if (!_storedLocksReleased) {
        // Set before the jobs start, so that the startSync call after the last reply skips this
        // block instead of sending the unlocks again. It is lowered only when the run may go
        // ahead, which gives each run one try.
        _storedLocksReleased = true;
        const auto lockedFolders = _journal->e2EeLockedFolders();
        for (const auto &lockedFolder : lockedFolders) {
            QByteArray token;
            switch (StoredLockToken::read(_account, lockedFolder.second, &token)) {
            case StoredLockToken::State::KeyNotRead:
                // Released by a run once the private key is there; the folder waits until then.
                qCInfo(lcEngine) << "The lock of folderId" << lockedFolder.first << "waits for the private key";
                continue;
            case StoredLockToken::State::Unreadable:
                qCWarning(lcEngine) << "The stored lock token of folderId" << lockedFolder.first
                                    << "does not open with this private key; it can release nothing";
                // No later run could use this token either, so its record goes; a lock that merely
                // waits for the key keeps its record.
                _journal->deleteE2EeLockedFolder(lockedFolder.first);
                continue;
            case StoredLockToken::State::Readable:
                break;
            }
            qCInfo(lcEngine) << "start unlock job for folderId:" << lockedFolder.first;
            auto unlock = new UnlockEncryptFolderApiJob(_account, lockedFolder.first, token, _journal, this);
            connect(unlock, &UnlockEncryptFolderApiJob::done, this, [this] {
                // The unlock jobs run side by side and only the last reply goes on: with three
                // pending, the count goes to 2, 1 and 0, and the third reply calls startSync.
                if (--_storedLockReleasesPending == 0)
                    startSync();
            });
            ++_storedLockReleasesPending;
            unlock->start();
        }
        if (_storedLockReleasesPending > 0)
            return true;
    }
    // Another startSync call can arrive while the unlocks are out. The running flags are still
    // down then, so this count is what holds that call back.
    if (_storedLockReleasesPending > 0)
        return true;
    if (startPendingBlobCleanup())
        return true;
    _storedLocksReleased = false; // the next run tries again
    return false;
}

bool SyncEngine::startPendingBlobCleanup()
{
    // Blobs that an upload killed between its blob and its metadata left in encrypted folders.
    if (_pendingBlobCheckRunning)
        return true;
    // Second pass: the check was made for this run, so the mark is lowered and the run may go on.
    // Without the mark, the startSync call after a clean-up would look for work again, and blobs
    // that cannot be removed would keep the run from ever starting.
    if (_pendingBlobsChecked) {
        _pendingBlobsChecked = false; // the next run looks again
        return false;
    }
    _pendingBlobsChecked = true;
    // Goes one level deep only: _pendingBlobsChecked is now true, so the inner call lowers it
    // again and returns false.
    if (!EncryptedBlobCleanup::hasWork(_account, _journal))
        return startPendingBlobCleanup();
    _pendingBlobCheckRunning = true;
    auto cleanup = new EncryptedBlobCleanup(_account, _journal, _remotePath, this);
    connect(cleanup, &EncryptedBlobCleanup::finished, this, [this, cleanup] {
        cleanup->deleteLater();
        // Has to be lowered before startSync, which would otherwise meet it in the first check and
        // return without a run.
        _pendingBlobCheckRunning = false;
        startSync();
    });
    cleanup->start();
    return true;
}

// A negative answer of the probe means unknown and does not stop the run. Having just the limit is
// enough: with a limit of 100 bytes, 100 free bytes pass and 99 fail. When this returns false, the
// run has already been finalized.
bool SyncEngine::checkFreeSpace()
{
    const qint64 freeBytes = _freeSpaceProbe(_localPath);
    const qint64 limit = criticalFreeSpaceLimit();
    if (freeBytes < 0) {
        qCWarning(lcEngine) << "Could not determine free space available at" << _localPath;
        return true;
    }
    if (freeBytes < limit) {
        qCWarning(lcEngine) << "Too little space available at" << _localPath << ". Have" << freeBytes
                            << "bytes and require at least" << limit << "bytes";
        _anotherSyncNeeded = FollowUpLater;
        _shortOfLocalSpace = true;
        failRun(tr("Only %1 are available, need at least %2 to start")
                    .arg(Utility::octetsToString(freeBytes), Utility::octetsToString(limit)));
        return false;
    }
    qCInfo(lcEngine) << "There are" << freeBytes << "bytes available at" << _localPath;
    return true;
}

bool SyncEngine::setupDiscoveryPhase(const QStringList &selectiveSyncBlackList)
{
    // _discovery owns the phase until finalize or abort releases it. The reference stays valid
    // even after a failRun below, because deleteLater waits for the event loop.
    _discovery = std::make_unique<DiscoveryPhase>();
    DiscoveryPhase &phase = *_discovery;
    phase._leadingAndTrailingSpacesFilesAllowed = _acceptedInvalidFileNames;
    phase._account = _account;
    phase._excludes = _excludedFiles.get();
    const QString excludeFilePath = _localPath + QLatin1String(excludeFileName);
    // Loaded in each run, so a changed exclude list in the folder counts from the next run on.
    if (QFile::exists(excludeFilePath)) {
        _excludedFiles->addExcludeFilePath(excludeFilePath);
        _excludedFiles->reloadExcludeFiles();
    }
    phase._statedb = _journal;
    phase._mountPoints.load(_journal, _syncOptions._vfs ? _syncOptions._vfs->fileSuffix() : QString());
    const QString root = QDir::cleanPath(_localPath);
    // A text that is not empty is the reason why the root has to wait. The run then ends with it
    // as its error, before any file is compared.
    const QString waits = phase._mountPoints.whyWaits(QString(), root, QDir::toNativeSeparators(root),
                                                      MountIdentity::isMountPoint(root), true);
    if (!waits.isEmpty()) {
        failRun(waits);
        return false;
    }
    // The root too: a folder moved away or replaced meanwhile gets nothing written into it.
    phase._mountedDisks.setLocalDir(root + QLatin1Char('/'));
    phase._mountedDisks.note(QString());
    if (_account->capabilities().clientSideEncryptionAvailable())
        phase._encryption = QSharedPointer<AccountE2eKeys>::create(_account, _journal);
    phase._localDir = _localPath.endsWith(QLatin1Char('/')) ? _localPath : _localPath + QLatin1Char('/');
    phase._remoteFolder = _remotePath.endsWith(QLatin1Char('/')) ? _remotePath : _remotePath + QLatin1Char('/');
    phase._syncOptions = _syncOptions;
    // Asked during discovery, while the paths from setLocalDiscoveryOptions are still in place;
    // continueToPropagation clears them only after it.
    phase._shouldDiscoverLocally = [this](const QString &path) {
        const bool result = shouldDiscoverLocally(path);
        qCDebug(lcEngine) << "shouldDiscoverLocaly" << path << (result ? "true" : "false");
        return result;
    };
    phase.setSelectiveSyncBlackList(selectiveSyncBlackList);

    bool ok = false;
    phase.setSelectiveSyncWhiteList(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, &ok));
    if (!ok) {
        qCWarning(lcEngine) << "Unable to read selective sync list, aborting.";
        failRun(tr("Unable to read from the sync journal."));
        return false;
    }

    QString invalidNamePattern = _account->capabilities().invalidFilenameRegex();
    // Null and empty differ here. Null means that the server sent no pattern, and the built-in
    // class steps in for old servers only; an empty pattern that is not null switches the check
    // off, even for those.
    if (invalidNamePattern.isNull() && _account->serverVersionInt() < firstServerWithNamePattern)
        invalidNamePattern = QString::fromLatin1(legacyInvalidNameClass);
    if (!invalidNamePattern.isEmpty())
        phase._invalidFilenameRx = QRegularExpression(invalidNamePattern);
    phase._serverBlacklistedFiles = _account->capabilities().blacklistedFiles();
    phase._ignoreHiddenFiles = _ignoreHiddenFiles;
    phase._downloadTemporaryFiles = _journal->downloadTemporaryFiles();

    connect(&phase, &DiscoveryPhase::itemDiscovered, this, &SyncEngine::slotItemDiscovered);
    connect(&phase, &DiscoveryPhase::newBigFolder, this, &SyncEngine::newBigFolder);
    // A fatal error ends the run here: finalize disconnects the phase, so a finished signal that
    // still comes from it cannot start a propagation.
    connect(&phase, &DiscoveryPhase::fatalError, this, [this](const QString &message, ErrorCategory category) {
        Q_EMIT syncError(message, category);
        finalize(false);
    });
    connect(&phase, &DiscoveryPhase::finished, this, &SyncEngine::slotDiscoveryFinished);
    connect(&phase, &DiscoveryPhase::silentlyExcluded, _statusTracker.get(), &SyncFileStatusTracker::slotAddSilentlyExcluded);
    connect(&phase, &DiscoveryPhase::waitingForServerListing, this, [this](const QString &folder) {
        _progress->_currentDiscoveredRemoteFolder = folder;
        _progress->_currentDiscoveredLocalFolder.clear();
        _progress->_remoteFolderWaitsForServer = true;
        Q_EMIT transmissionProgress(*_progress);
    });
    return true;
}

void SyncEngine::startRootDiscoveryJob()
{
    const qint64 lastSync = _journal->keyValueStoreGetInt(QString::fromLatin1(lastSyncKey), 0);
    DiscoveryPhase *phase = _discovery.get();
    ProcessDirectoryJob *job = nullptr;

    const bool singleItem = _singleItemDiscoveryOptions.isValid();
    // A single item in the root may come without a directory item. It then takes the plain root
    // job further down, narrowed to one name by this list.
    if (singleItem)
        phase->_listExclusiveFiles = QStringList { _singleItemDiscoveryOptions.relativeFilePath };

    if (singleItem && _singleItemDiscoveryOptions.directoryItem) {
        const SyncFileItemPtr &dirItem = _singleItemDiscoveryOptions.directoryItem;
        const QString &dirPath = _singleItemDiscoveryOptions.directoryPath;
        const ProcessDirectoryJob::PathTuple path { dirPath, dirPath, dirPath, dirPath };

        SyncJournalFileRecord record;
        const bool hasRecord = _journal->getFileRecord(dirItem->_file, &record) && record.isValid();
        // A folder the journal does not know has no records below it to compare with, hence the
        // other query mode.
        const auto queryMode = hasRecord ? ProcessDirectoryJob::NormalQuery : ProcessDirectoryJob::ParentDontExist;

        PinState pinState = PinState::AlwaysLocal;
        // Without placeholders everything is kept local. With them, a folder new to the journal
        // starts as online only, while a known one takes the state stored for its path, or
        // Unspecified when none is stored.
        if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::Off) {
            pinState = PinState::OnlineOnly;
            if (hasRecord) {
                const auto stored = _journal->internalPinStates().rawForPath(dirItem->_file.toUtf8());
                pinState = stored ? *stored : PinState::Unspecified;
            }
        }
        job = new ProcessDirectoryJob(phase, pinState, path, dirItem, queryMode, lastSync, phase);
    } else {
        job = new ProcessDirectoryJob(phase, PinState::AlwaysLocal, lastSync, phase);
    }

    phase->startJob(job);
    connect(job, &ProcessDirectoryJob::etag, this, &SyncEngine::slotRootEtagReceived);
    connect(phase, &DiscoveryPhase::addErrorToGui, this, &SyncEngine::addErrorToGui);
}

void SyncEngine::failRun(const QString &message)
{
    // The error goes out before finished, so listeners know the reason by the time the run ends.
    Q_EMIT syncError(message, ErrorCategory::GenericError);
    finalize(false);
}

void SyncEngine::slotCleanPollsJobAborted(const QString &error, ErrorCategory category)
{
    Q_EMIT syncError(error, category);
    finalize(false);
}

void SyncEngine::slotDiscoveryFinished()
{
    // Null when the run was already ended by an abort or a fatal error.
    if (!_discovery)
        return;

    qCInfo(lcEngine) << "#### Discovery end #################################################### "
                     << _runClock.addLapTime(QStringLiteral("Discovery Finished")) << "ms";
    // Copied, because finalize releases the phase while these lists stay until the next startSync
    // clears them.
    _foldersWaitingForKeys = _discovery->_foldersWaitingForKeys;
    _foldersWaitingForDisk = _discovery->_foldersWaitingForDisk;

    if (!_journal->open()) {
        qCWarning(lcEngine) << "Bailing out, DB failure";
        Q_EMIT syncError(tr("Cannot open the sync journal"), ErrorCategory::GenericError);
        finalize(false);
        return;
    }
    _discovery->_mountPoints.save(_journal);
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));

    _progress->_currentDiscoveredRemoteFolder.clear();
    _progress->_currentDiscoveredLocalFolder.clear();
    _progress->_status = ProgressInfo::Reconcile;
    Q_EMIT transmissionProgress(*_progress);

    // The question comes up only when something is removed and nothing is kept. A single unchanged
    // file, a rename or an upload over an existing file is enough to go on without asking;
    // removals caused by selective sync do not count as removals.
    if (!_sawKeptItem && _sawRemoval) {
        askToRemoveAllFiles();
        return;
    }
    continueToPropagation();
}

SyncFileItemVector SyncEngine::refusedRenameNotes() const
{
    // Both names of a renamed item belong to the run, so the reports are told of the old path as
    // well as the new one.
    QSet<QString> pathsInRun;
    for (const auto &item : qAsConst(_items)) {
        pathsInRun.insert(item->_file);
        pathsInRun.insert(item->_originalFile);
    }
    return RefusedRenameNotes::reports(_journal, _localPath, pathsInRun);
}

void SyncEngine::askToRemoveAllFiles()
{
    qCInfo(lcEngine) << "All the files are going to be changed, asking the user";
    // The removals vote on the direction: 2 going down and 5 going up give 2 - 5 = -3, hence Up. A
    // tie gives Down.
    int side = 0;
    for (const auto &item : qAsConst(_items)) {
        if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE)
            side += item->_direction == SyncFileItem::Down ? 1 : -1;
    }
    const auto direction = side < 0 ? SyncFileItem::Up : SyncFileItem::Down;

    // Nobody would ever answer, and the run would wait for ever: keep the files.
    if (!isSignalConnected(QMetaMethod::fromSignal(&SyncEngine::aboutToRemoveAllFiles))) {
        qCWarning(lcEngine) << "No one to ask whether all files may be removed; keeping them and aborting the run";
        finalize(false);
        return;
    }

    // Owned by the run's discovery phase, so it goes with the run when no answer ever comes.
    QPointer<QObject> guard = new QObject(_discovery.get());
    QPointer<SyncEngine> self = this;
    QPointer<DiscoveryPhase> phase = _discovery.get();
    // The answer may come much later, even when the engine is gone, so self is tested before a
    // member is read. Until then the run stays active and other engines cannot start.
    auto callback = [this, self, guard, phase](bool cancel) {
        // The run may have ended meanwhile, even with a new one started; only the first answer counts.
        if (!self || !guard || !phase || _discovery.get() != phase)
            return;
        // Deleting the object turns the guard of each copy of this callback to null, so a second
        // answer returns at the check above.
        delete guard.data();
        if (cancel) {
            qCInfo(lcEngine) << "User aborted sync";
            finalize(false);
            return;
        }
        continueToPropagation();
    };
    Q_EMIT aboutToRemoveAllFiles(direction, callback);
}

void SyncEngine::continueToPropagation()
{
    // Empty means there is nothing to compare with, as before the first successful run. A
    // difference makes restoreOldFiles rewrite the items, which has to happen before
    // aboutToPropagate shows them and the propagator takes them.
    const QByteArray storedFingerprint = _journal->dataFingerprint();
    if (!storedFingerprint.isEmpty() && _discovery && _discovery->_dataFingerprint != storedFingerprint) {
        qCInfo(lcEngine) << "data fingerprint changed, assume restore from backup" << storedFingerprint
                         << _discovery->_dataFingerprint;
        restoreOldFiles(_items);
    }

    if (_discovery && _discovery->_anotherSyncNeeded && !_discovery->_filesNeedingScheduledSync.isEmpty()) {
        // Files that need a later look get a timer instead of a follow-up run at once, which would
        // come too early for them. In the other branch FollowUpNow replaces NoFollowUp only, so a
        // FollowUpLater set earlier stays.
        slotScheduleFilesDelayedSync();
    } else if (_discovery && _discovery->_anotherSyncNeeded && _anotherSyncNeeded == NoFollowUp) {
        _anotherSyncNeeded = FollowUpNow;
    }
    if (_discovery && !_discovery->_filesToUnschedule.isEmpty())
        slotUnscheduleFilesDelayedSync();

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate) #################################################### "
                     << _runClock.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";
    _localDiscoveryPaths.clear();
    Q_EMIT aboutToPropagate(_items);
    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate OK) #################################################### "
                     << _runClock.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _progress->_status = ProgressInfo::Propagation;
    Q_EMIT transmissionProgress(*_progress);
    _progress->startEstimateUpdates();

    runPostUpdateScript();
    _journal->commit(QStringLiteral("post treewalk"));

    createPropagator();
    // The limits may have been set while no propagator existed; passing on the remembered values
    // puts them into the new one.
    setNetworkLimits(_uploadLimit, _downloadLimit);

    // Reported beside the propagation: a note holds nothing back, not even below a folder.
    const SyncFileItemVector notes = refusedRenameNotes();
    // What no item of the run claims is stale, unless the run looked at one item only: other
    // files keep their partial transfers and back-offs for the next full run.
    if (!_singleItemDiscoveryOptions.isValid()) {
        // These three calls read _items and so must come before the move into the propagator. The
        // last one gets the notes as well, so that blacklist entries that only a note refers to
        // are kept.
        deleteStaleDownloadInfos(_items);
        deleteStaleUploadInfos(_items);
        deleteStaleErrorBlacklistEntries(_items + notes);
    }
    _journal->commit(QStringLiteral("post stale entry removal"));

    if (_hasWork)
        Q_EMIT started();
    for (const auto &note : notes)
        Q_EMIT itemCompleted(note, ErrorCategory::NoError);

    _propagator->setMountedDisks(_discovery->_mountedDisks);
    // A vector that was moved from has no promised content, hence the clear after it. The
    // propagator's end arrives over a queued connection, so slotPropagationFinished cannot run
    // before this method has returned.
    _propagator->start(std::move(_items));
    _items.clear();

    qCInfo(lcEngine) << "#### Post-Reconcile end #################################################### "
                     << _runClock.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

void SyncEngine::runPostUpdateScript()
{
    // Arguments are split at white space only; the command is the user's own environment.
    const QStringList command = EnvVars::postUpdateScriptCommand();
    if (command.isEmpty())
        return;
    qCDebug(lcEngine) << "Post Update Script: " << command;
    // Waits until the script has ended, so the propagation does not begin while it still works on
    // the folder.
    QProcess::execute(command.first(), command.mid(1));
}

void SyncEngine::createPropagator()
{
    _propagator = QSharedPointer<SkarvelPropagator>::create(_account, _localPath, _remotePath, _journal, _bulkUploadBlockList);
    _propagator->setSyncOptions(_syncOptions);
    _propagator->_freeSpaceProbe = _freeSpaceProbe;
    _propagator->_openFilesScanner = _openFilesScanner;
    _propagator->setWatcherReports(_watcherReports);
    SkarvelPropagator *propagator = _propagator.data();
    connect(propagator, &SkarvelPropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(propagator, &SkarvelPropagator::progress, this, &SyncEngine::slotProgress);
    // Queued, because the slot leads to finalize, which lets go of this propagator; it must not
    // vanish while it is still emitting.
    connect(propagator, &SkarvelPropagator::finished, this, &SyncEngine::slotPropagationFinished, Qt::QueuedConnection);
    connect(propagator, &SkarvelPropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    connect(propagator, &SkarvelPropagator::touchedFile, this, &SyncEngine::slotAddTouchedFile);
    connect(propagator, &SkarvelPropagator::insufficientLocalStorage, this, &SyncEngine::slotInsufficientLocalStorage);
    connect(propagator, &SkarvelPropagator::insufficientRemoteStorage, this, &SyncEngine::slotInsufficientRemoteStorage);
    connect(propagator, &SkarvelPropagator::newItem, this, &SyncEngine::slotNewItem);
}

void SyncEngine::slotPropagationFinished(bool success)
{
    if (!_propagator)
        return;
    if (_propagator->_anotherSyncNeeded && _anotherSyncNeeded == NoFollowUp)
        _anotherSyncNeeded = FollowUpNow;
    // A full disk also fails writes that no check saw coming.
    if (!success) {
        // A negative value means that the space is unknown and counts as no shortage. The flag can
        // be raised here but not lowered, so an earlier report from the propagator stands.
        const qint64 freeBytes = freeLocalSpace();
        _shortOfLocalSpace = _shortOfLocalSpace || (freeBytes >= 0 && freeBytes < criticalFreeSpaceLimit());
    }

    // Stored after a success only: when the first run after a server restore fails, the old
    // fingerprint stays, and the next run again takes the protecting path through restoreOldFiles.
    if (success && _discovery)
        _journal->setDataFingerprint(_discovery->_dataFingerprint);

    // The upkeep comes before the commit, so its changes to the journal are written together with
    // those of the run.
    conflictRecordMaintenance();
    caseClashConflictRecordMaintenance();
    _journal->deleteStaleFlagsEntries();
    // What the run did is not on the disk: the next run finds it out again instead of this one
    // counting as done.
    if (!_journal->commit(QStringLiteral("All Finished."), false) && success) {
        Q_EMIT syncError(tr("Error writing metadata to the database"), ErrorCategory::GenericError);
        success = false;
    }

    _progress->_lastCompletedItem = SyncFileItem();
    _progress->_status = ProgressInfo::Done;
    Q_EMIT transmissionProgress(*_progress);

    finalize(success);
}

void SyncEngine::finalize(bool success)
{
    // The single-item scope holds for one run; the next one covers the whole folder unless the
    // options are set again.
    _singleItemDiscoveryOptions = {};

    qCInfo(lcEngine) << "Sync run took " << _runClock.addLapTime(QStringLiteral("Sync Finished")) << "ms";
    _runClock.stop();

    if (_discovery) {
        // A phase that ends late must not reach the next run.
        disconnect(_discovery.get(), nullptr, this, nullptr);
        // Not deleted on the spot, since finalize may be running inside a signal of this very
        // phase, such as fatalError.
        _discovery.release()->deleteLater();
    }

    // Both flags are lowered before finished goes out, so its listeners find the process free. The
    // propagator is released afterwards and still exists while they run.
    s_anySyncRunning = false;
    _running = false;
    Q_EMIT finished(success);

    // The exemption covers a single run; left set, it would carry over to later ones.
    if (_account->shouldSkipE2eeMetadataChecksumValidation()) {
        qCDebug(lcEngine) << "shouldSkipE2eeMetadataChecksumValidation was set. Sync is finished, so resetting it...";
        _account->resetShouldSkipE2eeMetadataChecksumValidation();
    }

    _propagator.reset();
    _conflictFilesSeen.clear();
    _summaryErrorsSent.clear();
    _localDiscoveryPaths.clear();
    // A narrower local scope has to be asked for before each run, otherwise the next one looks at
    // all files. _lastLocalDiscoveryStyle still tells which style this run had.
    _localDiscoveryStyle = LocalDiscoveryEnums::FilesystemOnly;

    // Change reports about files that this run wrote can come in a little later, so the list is
    // emptied with a delay.
    _touchedFilesClearTimer.start();
    _acceptedInvalidFileNames.clear();

    if (!enginesWaitingForScheduledSync().isEmpty())
        QTimer::singleShot(0, [] {
            // Runs from the event loop, when finalize has returned. One engine is taken for each
            // ended run: with A and B waiting, A starts now and B after A's own finalize. When
            // another run got in first, the list is left for the end of that run.
            auto &waiting = enginesWaitingForScheduledSync();
            waiting.removeAll(nullptr);
            if (waiting.isEmpty() || s_anySyncRunning)
                return;
            waiting.takeFirst()->startSync();
        });
}

void SyncEngine::abort()
{
    // Tested first, because _discovery is still held during the propagation. That run ends later,
    // through slotPropagationFinished. A discovery that has been disconnected can no longer report
    // its end, so the branch below calls finalize itself.
    if (_propagator) {
        qCInfo(lcEngine) << "Aborting sync in propagator...";
        _propagator->abort();
        return;
    }
    if (_discovery) {
        disconnect(_discovery.get(), nullptr, this, nullptr);
        _discovery.release()->deleteLater();
        qCInfo(lcEngine) << "Aborting sync in discovery...";
        finalize(false);
    }
}

// ---- item intake -----------------------------------------------------------------------------

void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    Q_EMIT itemDiscovered(item);

    // Collected whatever the instruction is: conflictRecordMaintenance adds the records these
    // copies lack once the propagation has ended.
    if (Utility::isConflictFile(item->_file))
        _conflictFilesSeen.insert(item->_file);

    // Carried out at once instead of being queued: such a file does not enter _items or set
    // _hasWork, so it alone brings no started signal. Folders take the normal way.
    if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA && !item->isDirectory()) {
        updateMetadataOnly(item);
        return;
    }

    // An unchanged item is not given to the propagator; what it does here is prove that something
    // is kept.
    if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_NONE) {
        _sawKeptItem = true;
        if (_account->capabilities().uploadConflictFiles() && Utility::isConflictFile(item->_file)) {
            // Shown to the user, but nothing is done to it.
            item->_errorString = tr("Unresolved conflict.");
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    }

    if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE && !item->_isSelectiveSync) {
        _sawRemoval = true;
    } else if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_RENAME) {
        _sawKeptItem = true;
    } else if ((item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE
                   || item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_SYNC)
               && item->_direction == SyncFileItem::Up) {
        // An upload of an existing file leaves the server copy alone.
        _sawKeptItem = true;
    }

    // Has its place between the tests above and the insertion. It may turn the instruction into
    // IGNORE: the tests must still see the real one, so that a removal held back counts as a
    // removal, while the progress totals must see the changed one.
    checkErrorBlacklisting(*item);
    _hasWork = true;

    // Inserting at the lower bound keeps _items sorted, whatever order the discovery reports in.
    const auto position = std::lower_bound(_items.begin(), _items.end(), item);
    _items.insert(position, item);

    slotNewItem(item);

    // An item without a server ETag was found on the local side; this decides which of the two
    // folder names the progress shows.
    if (item->isDirectory())
        slotFolderDiscovered(item->_etag.isEmpty(), item->_file);
}

void SyncEngine::updateMetadataOnly(const SyncFileItemPtr &item)
{
    // For this direction only the journal has something to learn. The file on disk is the source
    // of the new values, so neither it nor a placeholder is touched.
    if (item->_direction != SyncFileItem::Down) {
        SyncJournalFileLockInfo lockInfo;
        lockInfo._locked = item->_locked == SyncFileItem::LockedItem;
        lockInfo._lockOwnerDisplayName = item->_lockOwnerDisplayName;
        lockInfo._lockOwnerId = item->_lockOwnerId;
        lockInfo._lockOwnerType = item->_lockOwnerType;
        lockInfo._lockEditorApp = item->_lockEditorApp;
        lockInfo._lockTime = item->_lockTime;
        lockInfo._lockTimeout = item->_lockTimeout;
        if (!_journal->updateLocalMetadata(item->_file, item->_modtime, item->_size, item->_inode, lockInfo))
            qCWarning(lcEngine) << "Could not update local metadata for file" << item->_file;
        _sawKeptItem = true;
        return;
    }

    const QString filePath = _localPath + item->_file;

    SyncJournalFileRecord previous;
    _journal->getFileRecord(item->_file, &previous);
    const bool itemCanWrite = item->_remotePerm.hasPermission(RemotePermissions::CanWrite);
    // The write protection is changed only when the permission differs from the one in the
    // journal, so a protection the user set is otherwise left as it is. A null permission set does
    // not make the file read-only.
    if (previous.isValid() && previous._remotePerm.hasPermission(RemotePermissions::CanWrite) != itemCanWrite) {
        const bool readOnly = !item->_remotePerm.isNull() && !itemCanWrite;
        FileSystem::setFileReadOnlyWeak(filePath, readOnly);
    }

    SyncJournalFileRecord record = item->toSyncJournalFileRecordWithInode(filePath);
    // The new record replaces the old one, so what the item does not carry is taken over: the
    // checksum when it is empty, and the mark for ignored children when either record has it.
    if (record._checksumHeader.isEmpty())
        record._checksumHeader = previous._checksumHeader;
    record._ignoredChildrenRemote = record._ignoredChildrenRemote || previous._ignoredChildrenRemote;

    QString failure;
    Vfs *vfs = _syncOptions._vfs.data();
    if (item->_type == FsWalkEnums::ItemTypeFile && vfs) {
        const auto result = vfs->convertToPlaceholder(filePath, *item, QString());
        if (!result)
            failure = tr("Could not update file: %1").arg(result.error());
    } else if (item->_type == FsWalkEnums::ItemTypeFile) {
        // Without a Vfs every file is a normal file and needs no conversion.
    } else if (item->_type == FsWalkEnums::ItemTypeVirtualFile) {
        const auto result = vfs ? vfs->updateMetadata(filePath, item->_modtime, item->_size, item->_fileId)
                                : Result<void, QString>();
        if (!result)
            failure = tr("Could not update virtual file metadata: %1").arg(result.error());
    } else if (!FileSystem::setModTime(filePath, item->_modtime)) {
        failure = tr("Could not update file metadata: %1").arg(filePath);
    }

    // Returning before setFileRecord leaves the old record in the journal, so the next run can see
    // the difference again and repeat the update.
    if (!failure.isEmpty()) {
        item->_status = SyncFileItem::NormalError;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_ERROR;
        item->_errorString = failure;
        Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
        return;
    }

    if (!_journal->setFileRecord(record)) {
        item->_status = SyncFileItem::NormalError;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_ERROR;
        item->_errorString = tr("Could not set file record to local DB: %1").arg(record.path());
        qCWarning(lcEngine) << "Could not set file record to local DB" << record.path();
    }
    // Also after a journal failure: the status tracker and the folder must see the item.
    Q_EMIT itemCompleted(item, ErrorCategory::NoError);
    _sawKeptItem = true;
}

// Decides whether an earlier failure still holds the item back. An entry stops counting when its
// time is up, when the server answers again after a connection failure, or when the file, its ETag
// or its rename target is not the one that failed. True means that the item was turned into IGNORE
// and is left to a later run.
bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    if (!_journal) {
        qCCritical(lcEngine) << "Journal is undefined!";
        return false;
    }

    const SyncJournalErrorBlacklistRecord entry = _journal->errorBlacklistEntry(item._file);
    item._hasErrorBlacklistEntry = false;
    if (!entry.isValid())
        return false;
    // Set even when the entry turns out to have expired: deleteStaleErrorBlacklistEntries keeps
    // entries by this flag, so the retry count is still there if the new try fails.
    item._hasErrorBlacklistEntry = true;

    const qint64 now = ErrorBlacklistClock::nowSecs();
    if (!entry.holdsAt(now)) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " has expired!"
                         << (entry._lastTryTime > now ? "(its last try lies in the future)" : "");
        return false;
    }
    // _serverAnswered turns true when the root's ETag arrives in this run; an item checked before
    // that is still held.
    if (entry._errorCategory == SyncJournalErrorBlacklistRecord::ConnectionFailure && _serverAnswered) {
        qCInfo(lcEngine) << "blacklist entry for " << item._file << " ends: the server answers again";
        return false;
    }

    if (item._direction == SyncFileItem::Up) {
        // 0 stands for an unknown time. Unless both times are known, nothing shows that the file
        // is the one that failed, so it is tried.
        if (item._modtime == 0 || entry._lastTryModtime == 0)
            return false;
        if (item._modtime != entry._lastTryModtime) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed mtime!";
            return false;
        }
        if (item._renameTarget != entry._renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
    } else if (item._direction == SyncFileItem::Down) {
        // A failed rename holds back that rename only, not the download of the file it left.
        if (item._renameTarget != entry._renameTarget) {
            qCInfo(lcEngine) << item._file << " is blacklisted for another rename target" << entry._renameTarget;
            return false;
        }
        if (item._etag.isEmpty() || entry._lastTryEtag.isEmpty()) {
            qCInfo(lcEngine) << item._file << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry._lastTryEtag) {
            qCInfo(lcEngine) << item._file << " is blacklisted, but has changed etag!";
            return false;
        }
    }

    // Last tried at 1000, held for 300 s, and now 1100: 1000 + 300 - 1100 leaves 200 s, which go
    // into the text below as 200000 ms.
    const qint64 waitSeconds = entry._lastTryTime + entry._ignoreDuration - now;
    qCInfo(lcEngine) << "Item is on blacklist: " << entry._file << "retries:" << entry._retryCount << "for another"
                     << waitSeconds << "s";

    item._instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
    item._status = SyncFileItem::BlacklistedError;
    // Shown as still to be synced, not as failed: it waits for another client's lock.
    item._waitsForFolderLock = entry._errorCategory == SyncJournalErrorBlacklistRecord::LockHeldElsewhere;
    item._errorString = tr("%1 (skipped due to earlier error, trying again in %2)")
                            .arg(entry._errorString, Utility::durationToDescriptiveString1(quint64(waitSeconds) * 1000));

    // A held upload is not sent, so no job would report the full server in this run; the summary
    // is raised from here instead.
    if (entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage)
        slotInsufficientRemoteStorage();
    return true;
}

void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    _progress->adjustTotalsForFile(*item);
}

void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    _progress->setProgressComplete(*item);
    Q_EMIT transmissionProgress(*_progress);
    Q_EMIT itemCompleted(item, category);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 current)
{
    _progress->setProgressItem(item, current);
    Q_EMIT transmissionProgress(*_progress);
}

void SyncEngine::slotFolderDiscovered(bool local, const QString &folder)
{
    // Allows one folder message in 200 ms: of folders found at 0, 150 and 250 ms, the first and
    // the third are reported. The timer restarts with a report only, so a steady stream of folders
    // cannot silence it.
    if (_lastFolderProgress.isValid() && _lastFolderProgress.elapsed() < folderProgressThrottleMs)
        return;
    _lastFolderProgress.start();
    _progress->_remoteFolderWaitsForServer = false;
    if (local) {
        _progress->_currentDiscoveredLocalFolder = folder;
        _progress->_currentDiscoveredRemoteFolder.clear();
    } else {
        _progress->_currentDiscoveredRemoteFolder = folder;
        _progress->_currentDiscoveredLocalFolder.clear();
    }
    Q_EMIT transmissionProgress(*_progress);
}

void SyncEngine::slotRootEtagReceived(const QByteArray &etag, const QDateTime &time)
{
    // The first ETag of a run is passed on and later ones are dropped; startSync lowers the mark
    // again.
    if (_serverAnswered)
        return;
    _serverAnswered = true;
    qCDebug(lcEngine) << "Root etag:" << etag;
    Q_EMIT rootEtag(etag, time);
}

void SyncEngine::slotSummaryError(const QString &message)
{
    if (_summaryErrorsSent.contains(message))
        return;
    _summaryErrorsSent.insert(message);
    Q_EMIT syncError(message, ErrorCategory::GenericError);
}

void SyncEngine::slotInsufficientLocalStorage()
{
    _shortOfLocalSpace = true;
    slotSummaryError(tr("Disk space is low: Downloads that would reduce free space below %1 were skipped.")
                         .arg(Utility::octetsToString(freeSpaceLimit())));
}

void SyncEngine::slotInsufficientRemoteStorage()
{
    // Sent with a category of its own and therefore not through slotSummaryError. Both use
    // _summaryErrorsSent, which finalize empties, so the same text goes out once in a run.
    const QString message = tr("There is insufficient space available on the server for some uploads.");
    if (_summaryErrorsSent.contains(message))
        return;
    _summaryErrorsSent.insert(message);
    Q_EMIT syncError(message, ErrorCategory::InsufficientRemoteStorage);
}

// ---- journal upkeep --------------------------------------------------------------------------

void SyncEngine::restoreOldFiles(SyncFileItemVector &items)
{
    // The server came back from a backup: keep newer local data instead of overwriting or deleting it.
    for (const auto &item : qAsConst(items)) {
        // Items going up already let the local side win and stay as they are.
        if (item->_direction != SyncFileItem::Down)
            continue;
        if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_SYNC) {
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            // A plain SYNC going down would overwrite the local version; as a conflict, both
            // versions are kept.
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT;
        } else if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE
                   && item->_type != FsWalkEnums::ItemTypeVirtualFile
                   && item->_type != FsWalkEnums::ItemTypeVirtualFileDownload) {
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << item->_file;
            // The restored server lacks this file because its backup is older, so the file is
            // uploaded as new instead of being deleted here. Placeholders were left out above, as
            // they hold no content to upload.
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Up;
        }
    }
}

void SyncEngine::deleteStaleDownloadInfos(const SyncFileItemVector &items)
{
    // The journal hands back the entries it deletes. After that nothing else here names their
    // temporary files, so they have to be removed now.
    const auto staleInfos = _journal->getAndDeleteStaleDownloadInfos(resumableFiles(items, SyncFileItem::Down));
    for (const auto &info : staleInfos) {
        const QString tmpPath = fullLocalPath(info._tmpfile);
        qCInfo(lcEngine) << "Deleting stale temporary file: " << tmpPath;
        FileSystem::remove(tmpPath);
    }
}

void SyncEngine::deleteStaleUploadInfos(const SyncFileItemVector &items)
{
    const auto transferIds = _journal->deleteStaleUploadInfos(resumableFiles(items, SyncFileItem::Up));
    // The journal's entries are deleted either way; only the folders on the server depend on the
    // capability. An id of 0 is ignored by StaleUploadFolders::remove.
    if (!_account->capabilities().chunkingNg())
        return;
    // The server keeps the chunks of an abandoned upload in a folder of their own; folders whose
    // removal failed in an earlier run are tried again.
    StaleUploadFolders::retryAll(_account, _journal, this);
    for (const uint transferId : transferIds)
        StaleUploadFolders::remove(_account, _journal, transferId, this);
}

void SyncEngine::deleteStaleErrorBlacklistEntries(const SyncFileItemVector &items)
{
    // Entries of files that were not among the items, or were not found blacklisted, are deleted.
    // That is why the caller leaves this out when the run looked at a single item.
    QSet<QString> keep;
    for (const auto &item : items) {
        if (item->_hasErrorBlacklistEntry)
            keep.insert(item->_file);
    }
    if (!_journal->deleteStaleErrorBlacklistEntries(keep))
        qCWarning(lcEngine) << "Could not delete StaleErrorBlacklistEntries from DB";
}

void SyncEngine::conflictRecordMaintenance()
{
    const QByteArrayList recordedPaths = _journal->conflictRecordPaths();
    for (const auto &path : recordedPaths) {
        if (!QFileInfo::exists(fullLocalPath(QString::fromUtf8(path))))
            _journal->deleteConflictRecord(path);
    }

    // Conflict copies that came from elsewhere get a record that points to their base file.
    for (const auto &path : qAsConst(_conflictFilesSeen)) {
        SKV_ASSERT(Utility::isConflictFile(path));
        const QByteArray utf8Path = path.toUtf8();
        if (recordedPaths.contains(utf8Path))
            continue;
        ConflictRecord record;
        record.path = utf8Path;
        // The base path is worked out from the name of the copy alone. The file id is added only
        // when the journal still has a valid record for that base; otherwise the record goes in
        // without it.
        record.initialBasePath = Utility::conflictFileBaseNameFromPattern(utf8Path);
        SyncJournalFileRecord baseRecord;
        if (_journal->getFileRecord(record.initialBasePath, &baseRecord) && baseRecord.isValid())
            record.baseFileId = baseRecord._fileId;
        _journal->setConflictRecord(record);
    }
}

void SyncEngine::caseClashConflictRecordMaintenance()
{
    const QByteArrayList paths = _journal->caseClashConflictRecordPaths();
    for (const auto &path : paths) {
        const QString relativePath = QString::fromUtf8(path);
        if (!QFileInfo::exists(fullLocalPath(relativePath)))
            _journal->deleteCaseClashConflictByPathRecord(relativePath);
    }
}

void SyncEngine::processCaseClashConflictsBeforeDiscovery()
{
    QSet<QString> parents;
    const QByteArrayList paths = _journal->caseClashConflictRecordPaths();
    for (const auto &path : paths) {
        // "a/b/x.txt" gives the parent "a/b"; a name in the root has one part only and is skipped.
        // Collecting the parents in a set schedules a folder with several clashes once.
        QStringList parts = QString::fromUtf8(path).split(QLatin1Char('/'));
        if (parts.size() < 2)
            continue;
        parts.removeLast();
        parents.insert(parts.join(QLatin1Char('/')));
    }
    for (const auto &parent : qAsConst(parents))
        _journal->schedulePathForRemoteDiscovery(parent);
}

// ---- discovery scope, touched files, limits, virtual-file conversion ----------------------------

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths)
{
    _localDiscoveryStyle = style;
    _localDiscoveryPaths = std::move(paths);

    // Paths below an earlier one are discovered through it anyway.
    const QString *prev = nullptr;
    // {"A", "A b", "A/c", "D"} shrinks to {"A", "D"}. prev moves on to kept entries only, and it
    // stays valid because erasing from a std::set leaves the other elements where they are.
    // shouldDiscoverLocally looks at one neighbour and relies on this thinning.
    for (auto it = _localDiscoveryPaths.begin(); it != _localDiscoveryPaths.end();) {
        if (prev && continuesBelow(*it, *prev)) {
            it = _localDiscoveryPaths.erase(it);
            continue;
        }
        prev = &*it;
        ++it;
    }
}

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style)
{
    setLocalDiscoveryOptions(style, {});
}

bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    if (_localDiscoveryStyle == LocalDiscoveryEnums::FilesystemOnly)
        return true;

    // Gives the first entry that does not sort before the path. With {"A/b", "D"} and the path
    // "A/b/c" that is "D", so the entry before it, "A/b", is tested and covers the path. For "C"
    // the same test fails, and the folder is not read from disk.
    auto it = _localDiscoveryPaths.lower_bound(path);
    if (it == _localDiscoveryPaths.end() || !it->startsWith(path)) {
        // The path may lie below a listed one.
        if (it == _localDiscoveryPaths.begin())
            return false;
        const QString &listed = *std::prev(it);
        return path.size() > listed.size() && continuesBelow(path, listed);
    }

    // An entry that starts with the path and has its length is the path itself. The empty path is
    // the root and so a parent of whatever is listed.
    if (it->size() == path.size() || path.isEmpty())
        return true;

    // The path may be a parent of listed ones.
    for (; it != _localDiscoveryPaths.end() && it->startsWith(path); ++it) {
        // Equal first letters are not enough. For the path "A" and the entries "A b/x" and "A/b",
        // the first has a space after the "A" and is passed over, while the second has a slash and
        // makes "A" a parent.
        if (it->size() > path.size() && it->at(path.size()) == QLatin1Char('/'))
            return true;
    }
    return false;
}

void SyncEngine::slotAddTouchedFile(const QString &fn)
{
    const qint64 now = _clock();
    // Stored in cleaned form. wasFileTouched compares its argument as it is, so a path with "//"
    // or ".." would not be found there.
    const QString file = QDir::cleanPath(fn);
    // Drops what is older than 3000 ms, oldest first. A file touched at 1000 and at 2500 loses its
    // first entry at 4500, but its time in _lastTouched is 2500, not 1000, and stays: an old touch
    // must not take a newer one with it.
    while (!_touchedFiles.isEmpty() && now - _touchedFiles.firstKey() > touchedFileMaxAgeMs) {
        const auto oldest = _touchedFiles.begin();
        const auto last = _lastTouched.constFind(oldest.value());
        if (last != _lastTouched.cend() && last.value() == oldest.key())
            _lastTouched.erase(last);
        _touchedFiles.erase(oldest);
    }
    _touchedFiles.insert(now, file);
    _lastTouched.insert(file, now);
}

void SyncEngine::noteWatcherReport(const QString &relativePath)
{
    // Reports outside a run are dropped, and startSync empties the list. The propagator shares the
    // same object, so a report added here during the propagation is visible to it at once.
    if (_running)
        _watcherReports->add(relativePath);
}

bool SyncEngine::wasFileTouched(const QString &path) const
{
    // The age is tested again because old entries are dropped only when another file is touched.
    // Exactly 3000 ms still counts, as in slotAddTouchedFile.
    const auto last = _lastTouched.constFind(path);
    return last != _lastTouched.cend() && _clock() - last.value() <= touchedFileMaxAgeMs;
}

void SyncEngine::slotClearTouchedFiles()
{
    _touchedFiles.clear();
    _lastTouched.clear();
}

void SyncEngine::addAcceptedInvalidFileName(const QString &filePath)
{
    // Handed to the discovery by setupDiscoveryPhase and emptied by finalize, so a name has to be
    // added again for a later run.
    _acceptedInvalidFileNames.append(filePath);
}

void SyncEngine::setSingleItemDiscoveryOptions(const SingleItemDiscoveryOptions &singleItemDiscoveryOptions)
{
    _singleItemDiscoveryOptions = singleItemDiscoveryOptions;
}

void SyncEngine::setNetworkLimits(int upload, int download)
{
    _uploadLimit = upload;
    _downloadLimit = download;
    if (!_propagator)
        return;
    _propagator->_uploadLimit = upload;
    _propagator->_downloadLimit = download;
    if (upload != 0 || download != 0)
        qCInfo(lcEngine) << "Network Limits (down/up) " << download << upload;
}

namespace {

// A placeholder renamed locally whose move has not reached the server yet lies under a name
// no record knows; it still has its record's inode. Left behind, it would be uploaded as a
// file of its own once placeholders are gone.
void removeMovedPlaceholders(const QString &localPath, const QSet<quint64> &placeholderInodes, Vfs &vfs)
{
    if (placeholderInodes.isEmpty())
        return;
    QDirIterator it(localPath, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        quint64 inode = 0;
        // Links are skipped, the inode must belong to a placeholder the journal knew, and the file
        // must still be a dehydrated one. A real file that happens to have such an inode is
        // therefore left alone.
        if (it.fileInfo().isSymLink() || !FileSystem::getInode(file, &inode) || !placeholderInodes.contains(inode)
            || !vfs.isDehydratedPlaceholder(file)) {
            continue;
        }
        qCInfo(lcEngine) << "Removing local dehydrated placeholder renamed to" << file;
        QFile::remove(file);
    }
}

} // namespace

void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Wiping virtual files inside" << localPath;
    QSet<quint64> placeholderInodes;
    // The empty path stands for the whole journal. The record of each virtual file goes, but the
    // file itself only while it is a dehydrated placeholder, so content that is already on the
    // disk stays.
    const bool ok = journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (!record.isVirtualFile())
            return;
        // 0 means that no inode was recorded and must not be searched for.
        if (record._inode != 0)
            placeholderInodes.insert(record._inode);
        const QString path = record.path();
        qCDebug(lcEngine) << "Removing db record for" << path;
        if (!journal.deleteFileRecord(path))
            qCWarning(lcEngine) << "Could not update delete file record" << path;

        const QString localFile = localPath + path;
        if (QFileInfo::exists(localFile) && vfs.isDehydratedPlaceholder(localFile)) {
            qCDebug(lcEngine) << "Removing local dehydrated placeholder" << path;
            QFile::remove(localFile);
        }
    });
    if (!ok)
        qCWarning(lcEngine) << "Faied to get files below path" << localPath;
    // Has to follow the walk, since the set of inodes is complete only then.
    removeMovedPlaceholders(localPath, placeholderInodes, vfs);
    // With records and placeholders gone, these files can come back from the server only. The next
    // run therefore has to list the folders again, even where nothing has changed there.
    journal.forceRemoteDiscoveryNextSync();
}

void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Convert to virtual files inside" << localPath;
    const bool ok = journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        const QString path = record.path();
        // The last part of the path is the file name. Exclude lists stay real files, because
        // setupDiscoveryPhase reads one from the disk.
        if (FileSystem::isExcludeFile(path.section(QLatin1Char('/'), -1)))
            return;
        const QString localFile = localPath + path;
        // A failure leaves this one file as it was, and the walk goes on with the next.
        const auto result = vfs.convertToPlaceholder(localFile, SyncFileItem(), localFile);
        if (!result)
            qCWarning(lcEngine) << "Could not convert file to placeholder" << result.error();
    });
    if (!ok)
        qCWarning(lcEngine) << "Faied to get files below path" << localPath;
}

// ---- delayed follow-up runs ------------------------------------------------------------------

QHash<qint64, SyncEngine::ScheduledSyncBucket> SyncEngine::groupNeededScheduledSyncRuns(qint64 interval) const
{
    QHash<qint64, ScheduledSyncBucket> buckets;
    if (!_discovery)
        return buckets;

    const auto &needed = _discovery->_filesNeedingScheduledSync;
    for (auto it = needed.cbegin(); it != needed.cend(); ++it) {
        const QString &path = it.key();
        const qint64 seconds = it.value();
        const auto existing = _timerOfScheduledFile.value(path);
        // A run late enough is already armed.
        if (existing && existing->interval() / 1000 >= seconds)
            continue;

        // Counts whole intervals: with 60 s, delays of 70 s and 110 s both give 1 and share a
        // bucket, which keeps the longer delay of 110 s, while 50 s gives 0 and a bucket of its
        // own. Keeping the maximum means that no file of the bucket is looked at too early.
        const qint64 key = seconds / interval;
        auto bucket = buckets.find(key);
        if (bucket == buckets.end()) {
            buckets.insert(key, ScheduledSyncBucket { seconds, { path } });
            continue;
        }
        bucket->delaySeconds = std::max(bucket->delaySeconds, seconds);
        bucket->paths.append(path);
    }
    return buckets;
}

QSharedPointer<SyncEngine::ScheduledSyncTimer> SyncEngine::nearbyScheduledSyncTimer(qint64 scheduledSyncTimerSecs,
                                                                                     qint64 intervalSecs) const
{
    const qint64 wantedMs = scheduledSyncTimerSecs * 1000;
    const qint64 halfMs = intervalSecs * 1000 / 2;
    for (const auto &timer : _scheduledSyncTimers) {
        if (!timer)
            continue;
        // Wanted in 120 s with an interval of 60 s, a timer may be off by less than 30 s. One with
        // 100 s left is moved to 120 s and shared; one with 140 s left is shared as it is and
        // comes 20 s late; one with 90 s left is off by exactly 30 s and does not qualify.
        const qint64 remaining = timer->remainingTime();
        const qint64 diff = remaining - wantedMs;
        if (-halfMs < diff && diff < 0) {
            // Fires a bit early: move it to the wanted time so it serves both.
            timer->start(int(wantedMs));
            qCDebug(lcEngine) << "Delayed sync timer with remaining time" << remaining / 1000 << "by" << -diff / 1000
                              << "seconds due to nearby new sync run needed.";
        }
        if (-halfMs < diff && diff < halfMs)
            return timer;
    }
    return {};
}

void SyncEngine::slotScheduleFilesDelayedSync()
{
    if (!_discovery || _discovery->_filesNeedingScheduledSync.isEmpty())
        return;

    const auto buckets = groupNeededScheduledSyncRuns(scheduledSyncIntervalSecs);
    qCDebug(lcEngine) << "Active scheduled sync run timers:" << _scheduledSyncTimers.size();

    for (const auto &bucket : buckets) {
        const auto runTime = QDateTime::currentDateTime().addSecs(bucket.delaySeconds);
        auto timer = nearbyScheduledSyncTimer(bucket.delaySeconds, scheduledSyncIntervalSecs);
        const bool reused = !timer.isNull();
        if (!reused) {
            qCInfo(lcEngine) << "Will have a new sync run in" << bucket.delaySeconds << "seconds, at" << runTime
                             << "for files:" << bucket.paths;
            // Deleted later: the last reference may go while the timer emits.
            timer = QSharedPointer<ScheduledSyncTimer>(new ScheduledSyncTimer, &QObject::deleteLater);
            timer->setSingleShot(true);
            // The connection belongs to the timer itself, so a strong pointer in its lambda would
            // keep the timer alive for ever.
            QWeakPointer<ScheduledSyncTimer> weakTimer = timer;
            connect(timer.data(), &QTimer::timeout, this, [this, weakTimer] {
                if (const auto strongTimer = weakTimer.toStrongRef())
                    runScheduledSync(strongTimer.data());
            });
        }
        for (const auto &path : bucket.paths) {
            timer->scheduledFiles.insert(path);
            _timerOfScheduledFile.insert(path, timer);
        }
        if (reused) {
            qCInfo(lcEngine) << "Using a nearby scheduled sync run at:" << runTime << "for files:" << bucket.paths
                             << "this timer is now resoponsible for files:" << timer->scheduledFiles;
        } else {
            // Only a new timer is started and added to the list; a reused one is in it already and
            // keeps the time nearbyScheduledSyncTimer left it with.
            timer->start(int(bucket.delaySeconds * 1000));
            _scheduledSyncTimers.append(timer);
        }
    }
}

void SyncEngine::runScheduledSync(ScheduledSyncTimer *timer)
{
    qCInfo(lcEngine) << "Rescanning now that delayed sync run is scheduled for:" << timer->scheduledFiles;
    // The files lose their timer before startSync, so the run that follows can schedule them
    // afresh.
    for (const auto &path : qAsConst(timer->scheduledFiles))
        _timerOfScheduledFile.remove(path);

    // startSync ignores a call during an active run, and the look that is due now would be lost;
    // the waiting list carries it over.
    if (s_anySyncRunning || _running) {
        // Kept until the run that is active now has ended.
        auto &waiting = enginesWaitingForScheduledSync();
        if (!waiting.contains(this))
            waiting.append(this);
    } else {
        startSync();
    }
    // A fired single-shot timer is no longer active, which is how this call recognises it and
    // drops it.
    slotCleanupScheduledSyncTimers();
}

void SyncEngine::slotUnscheduleFilesDelayedSync()
{
    if (!_discovery || _discovery->_filesToUnschedule.isEmpty())
        return;

    for (const auto &path : qAsConst(_discovery->_filesToUnschedule)) {
        const auto timer = _timerOfScheduledFile.value(path);
        if (!timer)
            continue;
        // The timer goes on for its other files; the clean-up after the loop stops it when none is
        // left.
        timer->scheduledFiles.remove(path);
        qCInfo(lcEngine) << "Removed" << path << "from sync run timer elapsing at"
                         << QDateTime::currentMSecsSinceEpoch() + timer->remainingTime()
                         << "this timer is still running for files:" << timer->scheduledFiles;
    }
    slotCleanupScheduledSyncTimers();
}

void SyncEngine::slotCleanupScheduledSyncTimers()
{
    qCDebug(lcEngine) << "Beginning scheduled sync timer cleanup.";
    for (auto it = _scheduledSyncTimers.begin(); it != _scheduledSyncTimers.end();) {
        const auto &timer = *it;
        if (!timer) {
            qCInfo(lcEngine) << "Erasing a null scheduled sync run timer.";
            it = _scheduledSyncTimers.erase(it);
            continue;
        }
        // Catches timers that have fired as well as those whose files were all taken out. Erasing
        // may drop the last reference, and the deleter given in slotScheduleFilesDelayedSync then
        // leaves the deletion to the event loop.
        if (timer->scheduledFiles.isEmpty() || !timer->isActive()) {
            qCInfo(lcEngine) << "Stopping and erasing an expired/empty scheduled sync run timer.";
            timer->stop();
            it = _scheduledSyncTimers.erase(it);
            continue;
        }
        ++it;
    }
}

} // namespace SKV
