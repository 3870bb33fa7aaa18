// SPDX-License-Identifier: GPL-2.0-or-later
#include "folder.h"

#include "account.h"
#include "accountmanager.h"
#include "asserts.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "encryptedfoldersawaitingkeys.h"
#include "errorblacklistclock.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "localchangebackoffs.h"
#include "localdiscoverytracker.h"
#include "logger.h"
#include "mountidentity.h"
#include "mountpoints.h"
#include "mounttablewatcher.h"
#include "progressdispatcher.h"
#include "propagateitemjob.h"
#include "propagatedownloadfile.h"
#include "requestetagjob.h"
#include "skarvelpropagator.h"
#include "socketapi.h"
#include "userprompt.h"
#include "syncfilestatustracker.h"
#include "syncrunfilelog.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QSslSocket>
#include <QTimer>

#include <optional>

namespace SKV {

// Keeps one local folder in step with one on the server, deciding when a run is due and how much
// of the disk it reads. Watcher events and changed ETags lead to scheduling with the folder
// manager; startSync prepares a run and queues the engine; item results gather in flags and in the
// sync result; slotSyncFinished turns them into a status, retry times and follow-ups. Journal,
// engine, plug-in and watcher share the state kept here, so their order matters: the engine exists
// before the plug-in starts, and the journal is closed before its file is deleted.
Q_LOGGING_CATEGORY(lcFolder, "corvane.gui.folder", QtInfoMsg)

using namespace std::chrono_literals;

namespace {

// A folder's settings lie in one of these three groups. saveToSettings picks it anew each time,
// and removeFromSettings clears the folder from all three.
const QString foldersGroup = QStringLiteral("Folders");
const QString multifoldersGroup = QStringLiteral("Multifolders");
const QString placeholderFoldersGroup = QStringLiteral("FoldersWithPlaceholders");
const QString placeholdersCorrectedKey = QStringLiteral("placeholders_corrected");
// The virtual-file mode a folder had before it was turned off, so that turning it on again
// brings back the same plug-in.
const QString modeBeforeOffKey = QStringLiteral("virtual_files_mode_before_off");

// Network limit that lets the engine choose the upload/download rate itself.
constexpr int automaticNetworkLimit = -75;
// The engine's number of parallel jobs, the larger one where the account supports HTTP/2;
// initializeSyncOptions chooses.
constexpr int parallelJobs = 6;
constexpr int parallelJobsHttp2 = 20;
// A run asking for another one right away is honoured this many times in a row.
constexpr int maxImmediateFollowUps = 3;
// Space freed by less than this is taken for the noise of other programs.
constexpr qint64 minimumFreedSpace = 1024 * 1024;

// Read once per process, at the first run of any folder.
std::chrono::milliseconds fullLocalDiscoveryInterval()
{
    // The environment variable, in milliseconds, wins over the configuration. The static keeps the
    // first answer, so a later change of either has no effect on a running program.
    static const std::chrono::milliseconds interval = [] {
        const QByteArray env = qgetenv(Folder::fullLocalDiscoveryIntervalEnv());
        if (!env.isEmpty())
            return std::chrono::milliseconds(env.toLongLong());
        return ConfigFile().fullLocalDiscoveryInterval();
    }();
    return interval;
}

} // namespace

// Turns a configured mode and a limit in KB into the engine's single number: mode 1 with 80 gives
// 80000, mode 0 gives 0, and a negative mode gives the automatic value whatever the limit says.
int Folder::networkLimit(int mode, int limitKBytes)
{
    if (mode >= 1)
        return limitKBytes * 1000;
    if (mode == 0)
        return 0;
    return automaticNetworkLimit;
}

// Sets the folder up in an order that later steps rely on: the local path is resolved before
// anything uses it, the check on creating a journal is installed before the engine gets the
// journal, and the engine is complete before startVfs hands its status tracker to the plug-in.
Folder::Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
               QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _definition(definition)
    , _journal(definition.absoluteJournalPath())
    , _fileLog(std::make_unique<SyncRunFileLog>())
    , _vfs(vfs.release())
{
    // Both clocks start now, so that the time since the last sync has a value even before the
    // first run.
    _timeSinceLastSyncStart.start();
    _timeSinceLastSyncDone.start();

    _syncResult.setStatus(_definition.paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    checkLocalPath();
    _mountsAt = MountTableWatcher::mountsAt(path());
    _syncResult.setFolder(_definition.alias);
    // Nothing is made in the folder beneath the folder's own disk while that is away: neither
    // a journal nor a probe.
    watchJournalCreation();
    if (rootMountMatches(cleanPath(), _definition.rootMount))
        probeCaseSensitivity();

    _engine = std::make_unique<SyncEngine>(_accountState->account(), path(), initializeSyncOptions(), remotePath(),
                                           &_journal);
    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    ConfigFile::setupDefaultExcludeFilePaths(_engine->excludedFiles());
    if (!_engine->excludedFiles().reloadExcludeFiles())
        qCWarning(lcFolder) << "Could not read system exclude file";

    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &Folder::canSyncChanged);
    connect(_engine.get(), &SyncEngine::rootEtag, this, &Folder::etagRetrievedFromSyncEngine);
    // The start and finish handlers are queued: they run from the event loop and not inside the
    // engine's own call, so a handler may schedule or prepare the next run.
    connect(_engine.get(), &SyncEngine::started, this, &Folder::slotSyncStarted, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::finished, this, &Folder::slotSyncFinished, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::transmissionProgress, this, &Folder::slotTransmissionProgress);
    connect(_engine.get(), &SyncEngine::itemCompleted, this, &Folder::slotItemCompleted);
    connect(_engine.get(), &SyncEngine::aboutToPropagate, this, &Folder::slotLogPropagationStart);
    // Discovery got past the mount checks: the disk the run is on is the folder's.
    connect(_engine.get(), &SyncEngine::aboutToPropagate, this, &Folder::recordRootMount);
    connect(_engine.get(), &SyncEngine::syncError, this, &Folder::slotSyncError);
    connect(_engine.get(), &SyncEngine::addErrorToGui, this, &Folder::slotAddErrorToGui);
    // Reported from the thread that opens the journal: queued to this one.
    connect(&_journal, &SyncJournalDb::damagedJournalReplaced, this, &Folder::slotDamagedJournalReplaced);
    // Noticed inside a journal operation: handled once it is over.
    connect(&_journal, &SyncJournalDb::vanished, this, &Folder::slotJournalVanished, Qt::QueuedConnection);
    connect(_engine.get(), &SyncEngine::aboutToRemoveAllFiles, this, &Folder::slotAboutToRemoveAllFiles);
    connect(_engine.get(), &SyncEngine::newBigFolder, this, &Folder::slotNewBigFolderDiscovered);
    connect(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts, this, &Folder::slotFolderConflicts);

    _scheduleSelfTimer = Clock::instance()->createTimer(this);
    _scheduleSelfTimer->setSingleShot(true);
    // A change schedules a run only after the age the engine demands of a file before uploading
    // it; an earlier run would find the file too young.
    _scheduleSelfTimer->setInterval(SyncEngine::minimumFileAgeForUpload);
    connect(_scheduleSelfTimer, &Timer::timeout, this, &Folder::slotScheduleThisFolder);
    _spaceCheckTimer = Clock::instance()->createTimer(this);
    _spaceCheckTimer->setInterval(spaceCheckInterval);
    connect(_spaceCheckTimer, &Timer::timeout, this, &Folder::checkFreedSpace);
    // The server's capabilities can change while the program runs, and watching for released locks
    // depends on them.
    connect(_accountState->account().data(), &Account::capabilitiesChanged, this, &Folder::slotCapabilitiesChanged);

    _keyWait = std::make_unique<EncryptedFoldersAwaitingKeys>(_accountState.data(), &_journal);
    connect(_keyWait.get(), &EncryptedFoldersAwaitingKeys::keysArrived, this, [this] { FolderMan::instance()->scheduleFolder(this); });

    _localDiscoveryTracker = std::make_unique<LocalDiscoveryTracker>();
    _localChangeBackoffs = std::make_unique<LocalChangeBackoffs>(&_journal, path());
    connect(_engine.get(), &SyncEngine::finished, _localDiscoveryTracker.get(), &LocalDiscoveryTracker::slotSyncFinished);
    connect(_engine.get(), &SyncEngine::itemCompleted, _localDiscoveryTracker.get(),
            &LocalDiscoveryTracker::slotItemCompleted);

    ENFORCE(_vfs);

    // Has to come before startVfs, which insists that the plug-in's mode equals the one in the
    // definition.
    if (_definition.virtualFilesMode == Vfs::WithSuffix && _definition.upgradeVfsMode)
        upgradeVfsMode();

    startVfs();
}

// The plug-in is stopped while the engine and the journal still exist, and the engine is then
// destroyed by hand, ahead of the members that it uses.
Folder::~Folder()
{
    if (_vfs)
        _vfs->stop();
    // The engine still uses the journal, the tracker and the Vfs while it goes.
    _engine.reset();
}

void Folder::upgradeVfsMode()
{
    if (isVfsPluginAvailable(Vfs::WindowsCfApi)) {
        if (auto winvfs = createVfsFromPlugin(Vfs::WindowsCfApi)) {
            // The old plug-in has to remove its own placeholders, so this runs before it is
            // replaced. Where the new plug-in is missing or cannot be made, the folder keeps its
            // mode.
            SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
            _vfs.reset(winvfs.release());
            _definition.virtualFilesMode = Vfs::WindowsCfApi;
        }
    }
    saveToSettings();
}

// ---- local path and display ----------------------------------------------------------------

void Folder::checkLocalPath()
{
    // Without the trailing "/", so that a file in the folder's place is seen as a file.
    const QFileInfo info(QDir::cleanPath(_definition.localPath));
    // Links are resolved here once. For a missing folder or a dangling link the result is empty,
    // and the configured path then stands in for it.
    _canonicalLocalPath = info.canonicalFilePath();
    if (_canonicalLocalPath.isEmpty()) {
        qCWarning(lcFolder) << "Broken symlink:" << _definition.localPath;
        _canonicalLocalPath = _definition.localPath;
    } else if (!_canonicalLocalPath.endsWith(QLatin1Char('/'))) {
        // Relative paths are cut off elsewhere by the length of the folder's path, which works
        // only with the closing slash.
        _canonicalLocalPath.append(QLatin1Char('/'));
    }

    if (info.isDir() && info.isReadable()) {
        qCDebug(lcFolder) << "Checked local path ok";
        return;
    }
    QString error;
    if (!FileSystem::fileExists(info.filePath()))
        error = tr("Local folder %1 does not exist.");
    else if (!info.isDir())
        error = tr("%1 should be a folder but is not.");
    else
        error = tr("%1 is not readable.");
    // The chosen text still holds its %1, which is filled in here for all three cases. The folder
    // object stays usable; it merely starts with a setup error.
    _syncResult.appendErrorString(error.arg(_definition.localPath));
    _syncResult.setStatus(SyncResult::SetupError);
}

// Compares the mounts at and below the folder with those seen last time and says whether they
// differ. The new state is stored only after the watcher has used both to find the places to watch
// anew, so a second call without another change returns false.
bool Folder::mountsChanged()
{
    QString now = MountTableWatcher::mountsAt(path());
    if (now == _mountsAt)
        return false;
    // The watches there still name the directories the change covered or uncovered.
    if (_folderWatcher) {
        for (const QString &place : MountTableWatcher::changedPlaces(path(), _mountsAt, now))
            _folderWatcher->rewatch(place);
    }
    _mountsAt = std::move(now);
    return true;
}

// True when no disk is recorded yet. Otherwise the folder must be a mount point now and its disk
// must not be clearly another one; a match that is merely possible is enough here.
bool Folder::rootMountMatches(const QString &root, const QString &recorded)
{
    // A disk known only by names counts here; the run's own check looks at its content.
    return recorded.isEmpty()
        || (MountIdentity::isMountPoint(root) && MountIdentity::compare(recorded, root) != MountIdentity::Match::Other);
}

// Decides before a run whether the folder's own disk is in place. On false the reason is set for
// the user: either nothing is mounted there or another disk is. On true the reason is left
// untouched.
bool Folder::checkRootMount(QString *reason)
{
    const QString root = cleanPath();
    const QString recorded = _definition.rootMount;
    // Nothing recorded yet: the run's own check decides, and a run that gets past it records.
    if (recorded.isEmpty())
        return true;
    const bool isMountPoint = MountIdentity::isMountPoint(root);
    const auto match = isMountPoint ? MountIdentity::compare(recorded, root) : MountIdentity::Match::Other;
    if (match == MountIdentity::Match::Same)
        return true;
    // Where names alone cannot tell, the run compares what is on the disk with its journal: a
    // journal kept on the disk must be there for that.
    const QString journal = _definition.absoluteJournalPath();
    // Example: a journal kept inside the folder that is not on the disk now mounted there gives no
    // proof, so the run is refused; a journal kept elsewhere does not stand in the way.
    if (match == MountIdentity::Match::SameIfContentMatches
        && (!journal.startsWith(root + QLatin1Char('/')) || QFileInfo::exists(journal)))
        return true;
    qCWarning(lcFolder) << "The folder" << root << "was synced on" << recorded << "and now holds"
                        << (isMountPoint ? MountIdentity::of(root) : QStringLiteral("no mount"));
    const QString shown = QDir::toNativeSeparators(root);
    *reason = isMountPoint ? MountPoints::otherDiskText(shown, MountIdentity::describe(recorded))
                           : MountPoints::notMountedText(shown);
    return false;
}

// Stores the disk's identity the first time a run gets as far as propagation, or renews one kept
// in an older form. A folder that is no mount point yields an empty identity and records nothing.
void Folder::recordRootMount()
{
    const QString recorded = _definition.rootMount;
    if (!recorded.isEmpty() && !MountIdentity::isOlderForm(recorded))
        return;
    const QString root = cleanPath();
    const QString mounted = MountIdentity::isMountPoint(root) ? MountIdentity::of(root) : QString();
    if (mounted.isEmpty() || mounted == recorded)
        return;
    _definition.rootMount = mounted;
    saveToSettings();
    // The creation check holds a copy of the recorded value and has to be installed again to see
    // the new one.
    watchJournalCreation();
}

void Folder::watchJournalCreation()
{
    // Path and identity are captured by value, so the check touches no member of the folder,
    // whichever thread opens the journal.
    _journal.setCreationCheck([root = cleanPath(), recorded = _definition.rootMount] { return rootMountMatches(root, recorded); });
}

// The folder's path without a closing slash. "C:/" keeps its slash in cleanPath and is cut to "C:"
// here, so that adding "/" or skipping one character after it works for a drive as for any folder.
QString Folder::cleanPath() const
{
    QString cleaned = QDir::cleanPath(_canonicalLocalPath);
    if (cleaned.length() == 3 && cleaned.endsWith(QLatin1String(":/")))
        cleaned.chop(1);
    return cleaned;
}

// With the home folder "/home/u", the path "/home/u/Sync/" is shown as "Sync". The length test
// keeps a lone "/" from becoming empty.
QString Folder::shortGuiLocalPath() const
{
    QString p = _definition.localPath;
    QString home = QDir::homePath();
    if (!home.endsWith(QLatin1Char('/')))
        home.append(QLatin1Char('/'));
    if (p.startsWith(home))
        p = p.mid(home.length());
    if (p.length() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return QDir::toNativeSeparators(p);
}

QString Folder::remotePathTrailingSlash() const
{
    QString result = remotePath();
    if (!result.endsWith(QLatin1Char('/')))
        result.append(QLatin1Char('/'));
    return result;
}

QUrl Folder::remoteUrl() const
{
    return Utility::concatUrlPath(_accountState->account()->davUrl(), remotePath());
}

QString Folder::shortGuiRemotePathOrAppName() const
{
    // "/Docs" is shown as "Docs"; the server's root has no name to show, so the program's name
    // takes its place.
    if (remotePath().length() > 0 && remotePath() != QLatin1String("/"))
        return remotePath().mid(1);
    return Theme::instance()->appNameGUI();
}

QString Folder::fileFromLocalPath(const QString &localPath) const
{
    // Skips the folder's path and the slash after it, and does not check that the file lies
    // inside: callers must pass a path below the folder.
    return localPath.mid(cleanPath().length() + 1);
}

// ---- state ------------------------------------------------------------------------------------

bool Folder::canSync() const
{
    // A vanished journal blocks syncing just as a pause or a lost connection does.
    return !syncPaused() && _accountState->isConnected() && !_journalVanished;
}

bool Folder::isBusy() const
{
    return isSyncRunning();
}

bool Folder::isSyncRunning() const
{
    // A file being filled by the plug-in counts as a run, so startSync refuses to begin beside it.
    // The plug-in can be absent after wipeForRemoval.
    return _engine->isSyncRunning() || (_vfs && _vfs->isHydrating());
}

bool Folder::virtualFilesEnabled() const
{
    // Reads as off while a switch between the modes is pending, whatever the definition says.
    return _definition.virtualFilesMode != Vfs::Off && !_vfsOnOffPending;
}

void Folder::setSyncPaused(bool paused)
{
    changeSyncPaused(paused, true);
}

// Changes the pause and tells listeners, storing it in the settings only when asked. The question
// about removed files pauses with save set to false, so a program that ends while the question is
// open starts with the configured state again.
void Folder::changeSyncPaused(bool paused, bool save)
{
    if (paused == _definition.paused)
        return;
    _definition.paused = paused;
    if (save)
        saveToSettings();
    setSyncState(paused ? SyncResult::Paused : SyncResult::NotYetStarted);
    Q_EMIT syncPausedChanged(this, paused);
    Q_EMIT syncStateChange();
    Q_EMIT canSyncChanged();
}

void Folder::setSyncState(SyncResult::Status state)
{
    // While errors are silenced an error is shown as success, and no other state is altered. The
    // next startSync lifts the silence.
    if (_silenceErrorsUntilNextSync && state == SyncResult::Error)
        state = SyncResult::Success;
    _syncResult.setStatus(state);
}

void Folder::prepareToSync()
{
    _syncResult.reset();
    _syncResult.setFolder(alias());
    _syncResult.setStatus(SyncResult::NotYetStarted);
}

void Folder::slotTerminateSync()
{
    qCInfo(lcFolder) << "folder " << alias() << " Terminating!";
    // Only an engine run can be aborted. The state set here is what slotSyncFinished later reads
    // to tell a requested stop from a failure.
    if (_engine->isSyncRunning()) {
        _engine->abort();
        setSyncState(SyncResult::SyncAbortRequested);
    }
}

void Folder::slotScheduleThisFolder()
{
    if (auto *manager = FolderMan::instance())
        manager->scheduleFolder(this);
}

void Folder::scheduleThisFolderSoon()
{
    // Uploads and deletions need no local space, so only a disk too full for any run holds them
    // back; changes seen meanwhile are remembered and the run that space allows picks them up.
    if (isWaitingForSpace() && !hasSpaceForARun()) {
        qCDebug(lcFolder) << "Not scheduling" << alias() << "before local disk space is freed";
        return;
    }
    // A running timer is left alone: restarting it with every change would put the run off for as
    // long as changes keep coming.
    if (!_scheduleSelfTimer->isActive())
        _scheduleSelfTimer->start();
}

bool Folder::hasSpaceForARun() const
{
    // A negative figure means that the free space could not be told, and then the run is allowed.
    const qint64 freeBytes = _engine->freeLocalSpace();
    return freeBytes < 0 || freeBytes >= criticalFreeSpaceLimit();
}

void Folder::leaveOutNestedFolder(const QString &relativePath)
{
    _engine->excludedFiles().addExcludedFolder(relativePath);
}

// Either direction of the change makes files appear or disappear on both sides, so the next run
// reads the server and the disk in full.
void Folder::setIgnoreHiddenFiles(bool ignore)
{
    if (_definition.ignoreHiddenFiles == ignore)
        return;
    _definition.ignoreHiddenFiles = ignore;
    _journal.forceRemoteDiscoveryNextSync();
    slotNextSyncFullLocalDiscovery();
}

void Folder::slotNextSyncFullLocalDiscovery()
{
    // startSync trusts the journal for local discovery only while this timer is valid;
    // slotSyncFinished starts it again after a full reading that went well.
    _timeSinceLastFullLocalDiscovery.invalidate();
}

void Folder::schedulePathForLocalDiscovery(const QString &relativePath)
{
    _localDiscoveryTracker->addTouchedPath(relativePath);
}

void Folder::setDirtyNetworkLimits()
{
    ConfigFile cfg;
    const int download = networkLimit(cfg.useDownloadLimit(), cfg.downloadLimit());
    const int upload = networkLimit(cfg.useUploadLimit(), cfg.uploadLimit());
    // The engine takes the upload limit first.
    _engine->setNetworkLimits(upload, download);
}

SyncOptions Folder::initializeSyncOptions() const
{
    ConfigFile cfg;
    SyncOptions options;
    const auto bigFolderLimit = cfg.newBigFolderSizeLimit();
    // The setting is in MB: 500 becomes 500000000 bytes, and a limit that is switched off becomes
    // -1.
    options._newBigFolderSizeLimit = bigFolderLimit.first ? bigFolderLimit.second * 1000LL * 1000LL : -1;
    options._confirmExternalStorage = cfg.confirmExternalStorage();
    options._moveToTrash = cfg.moveToTrash();
    options._vfs = _vfs;
    // Options are built anew for each run, so a server found to support HTTP/2 gets the larger
    // number from the next run on.
    options._parallelJobs = _accountState->account()->isHttp2Supported() ? parallelJobsHttp2 : parallelJobs;
    options._chunkSize = cfg.chunkSize();
    options._minChunkSize = cfg.minChunkSize();
    options._maxChunkSize = cfg.maxChunkSize();
    options._targetChunkUploadDuration = cfg.targetChunkUploadDuration();
    // Unknown counts as case-insensitive: there the case-clash handling only costs a tagged
    // copy, while its absence on such a disk deletes server files.
    options._fsCasePreserving = options._fsCasePreserving
        || _caseSensitivity.answer() != CaseSensitivityProbe::Answer::CaseSensitive;
    options.fillFromEnvironmentVariables();
    // Comes last so that the sizes are verified after both the configuration and the environment
    // have had their say.
    options.verifyChunkSizes();
    return options;
}

void Folder::probeCaseSensitivity()
{
    // Each run: a disk mounted below the folder since the last one is probed too.
    if (QFileInfo(path()).isDir())
        _caseSensitivity.update(path());
}

// ---- settings ---------------------------------------------------------------------------------

void Folder::saveToSettings() const
{
    // The group can differ from the one used last time, so the old entry is removed from all
    // groups before the new one is written; otherwise the folder could be listed twice.
    removeFromSettings();
    auto settings = _accountState->settings();

    // Two connections may use the same local folder with different accounts or remote folders.
    // Only another folder object counts, since this one is in the map as well.
    bool pathUsedOnce = true;
    if (auto *manager = FolderMan::instance()) {
        for (Folder *other : manager->map()) {
            if (other != this && other->cleanPath() == cleanPath()) {
                pathUsedOnce = false;
                break;
            }
        }
    }

    // Placeholders decide first, then a path used once or the backwards-compatible flag leads to
    // the plain group. A second connection to the same path without either lands in the group for
    // several.
    QString group = multifoldersGroup;
    if (virtualFilesEnabled() || _saveInFoldersWithPlaceholders)
        group = placeholderFoldersGroup;
    else if (_saveBackwardsCompatible || pathUsedOnce)
        group = foldersGroup;

    settings->beginGroup(group);
    settings->beginGroup(FolderMan::escapeAlias(_definition.alias));
    FolderDefinition::save(*settings, _definition);
    settings->sync();
    qCInfo(lcFolder) << "Saved folder" << _definition.alias << "to settings, status" << settings->status();
}

void Folder::removeFromSettings() const
{
    auto settings = _accountState->settings();
    const QString key = FolderMan::escapeAlias(_definition.alias);
    for (const QString &group : {foldersGroup, multifoldersGroup, placeholderFoldersGroup}) {
        settings->beginGroup(group);
        settings->remove(key);
        // Each group has to be closed before the next is opened, or the next would be sought
        // inside it.
        settings->endGroup();
    }
    settings->sync();
}

// ---- sync runs -----------------------------------------------------------------------------

void Folder::startSync(const QStringList &pathList)
{
    Q_UNUSED(pathList)
    _silenceErrorsUntilNextSync = false;

    const auto singleItem = _engine->singleItemDiscoveryOptions();
    if (singleItem.directoryItem && !singleItem.directoryItem->isDirectory())
        qCCritical(lcFolder) << "startSync only accepts directory SyncFileItem, not a file.";

    if (isBusy()) {
        qCCritical(lcFolder) << "ERROR fswalk is still running and new sync requested.";
        return;
    }
    if (_journalVanished)
        return;

    // What follows describes a single run and must be cleared before the first error below can be
    // reported. slotItemCompleted and slotSyncError fill these values in as the run goes.
    _timeSinceLastSyncStart.start();
    _runSkippedBlacklistedItems = false;
    _runHadOtherItemErrors = false;
    _runReachedServer = false;
    _runFailedForConnection = false;
    _runLeftChangingFile = false;
    _runFirstBlacklistRetry.reset();
    // A retry still to come outlives this run, should it fail before it gets to those items.
    if (_blacklistRetryDue && *_blacklistRetryDue <= Clock::instance()->now())
        _blacklistRetryDue.reset();
    _syncResult.setStatus(SyncResult::SyncPrepare);
    Q_EMIT syncStateChange();

    qCInfo(lcFolder) << "*** Start syncing " << remoteUrl().toString() << " -" << Theme::instance()->appNameGUI()
                     << "client version" << Theme::instance()->version();

    _fileLog->start(path());

    QString notMounted;
    // The engine has not started yet, so its finished signal will not come. The error is recorded
    // and the finish handler queued by hand, which gives this run the same ending as any other: a
    // status, a log entry and the delayed signal.
    if (!checkRootMount(&notMounted)) {
        slotSyncError(notMounted, ErrorCategory::GenericError);
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }
    // The test writes a file into the folder and was put off while the folder's disk was away; the
    // disk has just been checked.
    if (_notificationTestPending && _folderWatcher) {
        _notificationTestPending = false;
        _folderWatcher->startNotificatonTest(path() + QStringLiteral(".corvanesync.log"));
    }

    // Without its exclude rules a run would sync files meant to be left out, so it ends here
    // instead.
    if (!_engine->excludedFiles().reloadExcludeFiles()) {
        slotSyncError(tr("Could not read system exclude file"), ErrorCategory::GenericError);
        QMetaObject::invokeMethod(this, "slotSyncFinished", Qt::QueuedConnection, Q_ARG(bool, false));
        return;
    }

    // Encrypted folders that waited for this device's keys are read from disk and server again.
    const QStringList released = _keyWait->release();
    for (QString releasedPath : released) {
        releasedPath.chop(1);
        schedulePathForLocalDiscovery(releasedPath);
    }

    setDirtyNetworkLimits();
    probeCaseSensitivity();
    // Limits, options and the answer about case are taken anew for each run; changed settings
    // therefore take effect without a restart.
    _engine->setSyncOptions(initializeSyncOptions());
    // A run reads the tree only once every directory is watched, so that no change made during
    // or after the run is missed; that may also find the watcher unreliable.
    if (_folderWatcher)
        _folderWatcher->completeSetup();

    const auto interval = fullLocalDiscoveryInterval();
    // A negative interval switches the periodic full reading off, and zero makes it due each time.
    // With an interval of 7200000 ms, a run 7300000 ms after the last full reading reads
    // everything again.
    const bool fullDiscoveryDue = interval.count() >= 0 && _timeSinceLastFullLocalDiscovery.isValid()
        && _timeSinceLastFullLocalDiscovery.elapsed() >= interval;
    // A single requested item wins over a full reading that is due: only its directory is read
    // from disk, the rest comes from the journal.
    if (singleItem.isValid() && singleItem.directoryPath != QLatin1String("/")) {
        qCInfo(lcFolder) << "Going to sync just one file";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, {singleItem.directoryPath});
        _localDiscoveryTracker->startSyncPartialDiscovery();
    } else if (_folderWatcher && _folderWatcher->isReliable() && _timeSinceLastFullLocalDiscovery.isValid()
               && !fullDiscoveryDue) {
        qCInfo(lcFolder) << "Allowing local discovery to read from the database";
        // Reading only the noted paths is allowed when the watcher is reliable and a full reading
        // is valid and not yet due. The tracker must hand over its paths before it is told that
        // the run starts.
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem,
                                          _localDiscoveryTracker->localDiscoveryPaths());
        _localDiscoveryTracker->startSyncPartialDiscovery();
    } else {
        qCInfo(lcFolder) << "Forbidding local discovery to read from the database";
        // Without a reliable watcher or a recent full reading, only the disk itself can tell what
        // changed.
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::FilesystemOnly);
        _localDiscoveryTracker->startSyncFullDiscovery();
    }

    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    correctPlaceholderFiles();

    // The engine starts from the event loop, after syncStarted has been emitted and this method
    // has returned.
    QMetaObject::invokeMethod(_engine.get(), "startSync", Qt::QueuedConnection);
    Q_EMIT syncStarted();
}

void Folder::slotSyncStarted()
{
    qCInfo(lcFolder) << "#### Propagation start ####################################################";
    _syncResult.setStatus(SyncResult::SyncRunning);
    Q_EMIT syncStateChange();
}

void Folder::slotLogPropagationStart()
{
    _fileLog->logLap(QStringLiteral("Propagation starts"));
}

void Folder::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory errorCategory)
{
    // Items for which nothing was transferred are neither counted nor logged nor passed on.
    if (item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_NONE
        || item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA)
        return;

    // Sorts the item into the flags that slotSyncFinished weighs. This looks at the item's real
    // status, before silencing may soften it below.
    switch (item->_status) {
    case SyncFileItem::BlacklistedError:
        // An item skipped because of its back-off does not by itself make the run fail; its retry
        // time is noted so that a later run picks it up.
        _runSkippedBlacklistedItems = true;
        if (const auto retryAt = noteBlacklistRetry(*item))
            _syncResult.addItemAwaitingRetry(QDateTime::fromSecsSinceEpoch(*retryAt, Qt::UTC));
        break;
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
        _runHadOtherItemErrors = true;
        // Remembers that the connection may be to blame for the failure. An unanswered request
        // counts even when the item was reported under another category.
        if (requestWentUnanswered(*item) || errorCategory == ErrorCategory::NetworkError)
            _runFailedForConnection = true;
        noteBlacklistRetry(*item);
        break;
    case SyncFileItem::FileNameClash:
        _runHadOtherItemErrors = true;
        break;
    case SyncFileItem::FileLocked:
        // Locked by someone else: not an error, but not synced either, until its retry.
        if (const auto retryAt = noteBlacklistRetry(*item))
            _syncResult.addItemAwaitingRetry(QDateTime::fromSecsSinceEpoch(*retryAt, Qt::UTC));
        break;
    case SyncFileItem::FileChanging:
        _runLeftChangingFile = true;
        break;
    default:
        break;
    }

    // The item itself is changed here, so the sync result, the log and the listeners below all get
    // the soft error without its text.
    if (_silenceErrorsUntilNextSync && Progress::isWarningKind(item->_status)) {
        item->_errorString.clear();
        item->_status = SyncFileItem::SoftError;
    }

    _syncResult.processCompletedItem(item);
    _fileLog->logItem(*item);
    Q_EMIT ProgressDispatcher::instance()->itemCompleted(alias(), item, errorCategory);
}

// Looks up the item's entry in the error blacklist and keeps the earliest retry time of the run:
// after 1000 and 940, 940 stays. Without an entry, or with one that has no waiting time, it
// returns nothing and changes nothing.
std::optional<qint64> Folder::noteBlacklistRetry(const SyncFileItem &item)
{
    const SyncJournalErrorBlacklistRecord entry = _journal.errorBlacklistEntry(item._file);
    if (!entry.isValid() || entry._ignoreDuration <= 0)
        return std::nullopt;
    const qint64 retryAt = entry.retryTime();
    if (!_runFirstBlacklistRetry || retryAt < *_runFirstBlacklistRetry)
        _runFirstBlacklistRetry = retryAt;
    return retryAt;
}

bool Folder::isBlacklistRetryDue() const
{
    return _blacklistRetryDue && Clock::instance()->now() >= *_blacklistRetryDue;
}

void Folder::slotSyncError(const QString &message, ErrorCategory category)
{
    // Noted before the silence is looked at: a lost connection matters for the run even when the
    // user is not told.
    if (category == ErrorCategory::NetworkError)
        _runFailedForConnection = true;
    if (_silenceErrorsUntilNextSync)
        return;
    _syncResult.appendErrorString(message);
    Q_EMIT ProgressDispatcher::instance()->syncError(alias(), message, category);
}

void Folder::slotAddErrorToGui(SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
                               ErrorCategory category)
{
    Q_EMIT ProgressDispatcher::instance()->addErrorToGui(alias(), status, errorMessage, subject, category);
}

void Folder::slotTransmissionProgress(const ProgressInfo &progress)
{
    Q_EMIT progressInfo(progress);
    ProgressDispatcher::instance()->setProgressInfo(alias(), progress);
}

// Closes a run: it settles the status, counts successes and failures, works out when to try
// held-back items again and asks for a follow-up where one is needed. It also runs for a run that
// startSync gave up before the engine began.
void Folder::slotSyncFinished(bool success)
{
    qCInfo(lcFolder) << "Client version" << Theme::instance()->version() << " Qt" << qVersion() << " SSL "
                     << QSslSocket::sslLibraryVersionString();

    // The error texts collected during the run decide, not the success argument alone.
    const bool syncError = !_syncResult.errorStrings().isEmpty();
    if (syncError)
        qCWarning(lcFolder) << "SyncEngine finished with ERROR";
    else
        qCInfo(lcFolder) << "SyncEngine finished without problem.";

    _fileLog->finish();
    showSyncResultPopup();
    _keyWait->setSkippedByRun(_engine->foldersWaitingForKeys());
    _syncResult.setEncryptedFoldersAwaitingMnemonic(encryptedFoldersAwaitingMnemonic());
    _syncResult.setKeysAwaitKeychain(_accountState && _accountState->account()->e2e()->keychainUnanswered());
    _syncResult.setFoldersAwaitingDisk(_engine->foldersWaitingForDisk());
    // The keys came while the run skipped folders for want of them.
    if (_keyWait->keysReady() && !_engine->foldersWaitingForKeys().isEmpty())
        QTimer::singleShot(0, this, [this] { FolderMan::instance()->scheduleFolder(this); });

    const auto anotherSyncNeeded = _engine->isAnotherSyncNeeded();
    // Read here because the status is overwritten below.
    const bool abortRequested = _syncResult.status() == SyncResult::SyncAbortRequested;
    // Skipped items come back when their back-off ends, so skipping them is no failure of the run.
    const bool onlySkippedBlacklistedItems = !abortRequested && _runSkippedBlacklistedItems && !_runHadOtherItemErrors;

    // The first case that fits wins. Example: a run that failed only because it skipped items in
    // their back-off passes the third test and ends as a problem if files were left unsynced,
    // otherwise as paused or successful.
    if (_journalVanished) {
        _syncResult.setStatus(SyncResult::SetupError);
    } else if (syncError) {
        setSyncState(SyncResult::Error);
    } else if (!success && !_silenceErrorsUntilNextSync && !onlySkippedBlacklistedItems) {
        // A run cut short is not a success: it stays aborted when that was asked for.
        setSyncState(abortRequested ? SyncResult::SyncAbortRequested : SyncResult::Error);
    } else if (_syncResult.foundFilesNotSynced()) {
        setSyncState(SyncResult::Problem);
    } else if (_definition.paused) {
        setSyncState(SyncResult::Paused);
    } else {
        setSyncState(SyncResult::Success);
    }

    const auto status = _syncResult.status();
    // A problem counts as a good run here: it got through, though some files stayed unsynced.
    // Paused and aborted runs count among the failures.
    const bool wentWell = status == SyncResult::Success || status == SyncResult::Problem;
    if (wentWell) {
        _consecutiveFailingSyncs = 0;
        _failingRuns.end();
    } else {
        ++_consecutiveFailingSyncs;
        _failingRuns.extend();
        qCInfo(lcFolder) << "the last" << _consecutiveFailingSyncs << "syncs failed";
    }

    // The allow list is emptied only after a complete success; after any other ending its folders
    // are still needed by the next run.
    if (status == SyncResult::Success && success)
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, {});

    // Only a run that read the whole disk and went well restarts the clock for the next full
    // reading; a partial one says nothing about the paths it did not read.
    if (wentWell && success && _engine->lastLocalDiscoveryStyle() == LocalDiscoveryEnums::FilesystemOnly)
        _timeSinceLastFullLocalDiscovery.start();

    Q_EMIT syncStateChange();
    Clock::instance()->singleShot(finishedDelay, this, [this] { slotEmitFinishedDelayed(); });

    _lastSyncDuration = _timeSinceLastSyncStart.elapsed();
    _timeSinceLastSyncDone.start();
    _localChangeBackoffs->noteFailedItems();
    if (wentWell)
        _blacklistRetryDue.reset(); // the run saw every item: what it noted is all that is due
    if (_runFirstBlacklistRetry) {
        // The journal counts in wall-clock seconds, the scheduler on the program's clock.
        const qint64 waitMsecs = qMax<qint64>(0, *_runFirstBlacklistRetry * 1000 - ErrorBlacklistClock::nowMSecs());
        const auto due = Clock::instance()->now() + std::chrono::milliseconds(waitMsecs);
        // After a failed run an earlier due time may still stand; the nearer of the two is kept.
        _blacklistRetryDue = _blacklistRetryDue ? std::min(*_blacklistRetryDue, due) : due;
        qCInfo(lcFolder) << "Items held back after errors may be tried again in" << waitMsecs << "ms";
    }

    // Counts runs in a row that asked for another at once. Any run that does not ask this sets the
    // count back to zero.
    if (anotherSyncNeeded == SyncEngine::FollowUpNow) {
        ++_consecutiveFollowUpSyncs;
        qCInfo(lcFolder) << "another sync was requested by the finished sync, this has"
                         << "happened" << _consecutiveFollowUpSyncs << "times";
    } else {
        _consecutiveFollowUpSyncs = 0;
    }
    if (anotherSyncNeeded == SyncEngine::NoFollowUp)
        _askingRuns.end();
    else
        _askingRuns.extend();
    // Decided before the follow-up below, because scheduleThisFolderSoon holds back while the
    // folder waits for space.
    if (_engine->wasShortOfLocalSpace())
        waitForFreedSpace();
    else
        _spaceCheckTimer->stop();
    // The first three requests in a row are honoured at once; the fourth is not, so a run that
    // keeps asking cannot loop without a pause.
    if (anotherSyncNeeded == SyncEngine::FollowUpNow && _consecutiveFollowUpSyncs <= maxImmediateFollowUps)
        scheduleThisFolderSoon();
}

void Folder::waitForFreedSpace()
{
    // The amount that was not enough is the mark that checkFreedSpace compares with.
    _freeSpaceWhenShort = _engine->freeLocalSpace();
    qCInfo(lcFolder) << "Folder" << alias() << "waits for local disk space; free now:" << _freeSpaceWhenShort;
    // A run already planned is dropped only when the disk is too full for any run; otherwise
    // uploads and deletions may still go ahead.
    if (!hasSpaceForARun())
        _scheduleSelfTimer->stop();
    _spaceCheckTimer->start();
}

void Folder::checkFreedSpace()
{
    // Only more space than the failed run had can let the next one get further.
    const qint64 freeBytes = _engine->freeLocalSpace();
    // If a run fell short with 10 MiB free, 11 MiB is still not enough and anything above that is.
    // An unknown amount, given as a negative number, lets the next run try.
    if (freeBytes >= 0 && freeBytes <= _freeSpaceWhenShort + minimumFreedSpace)
        return;
    qCInfo(lcFolder) << "Local disk space was freed for" << alias() << "; free now:" << freeBytes;
    _spaceCheckTimer->stop();
    // Files held back after failing get their try in the run that is scheduled next.
    _localChangeBackoffs->endAll();
    slotScheduleThisFolder();
}

void Folder::slotEmitFinishedDelayed()
{
    Q_EMIT syncFinished(_syncResult);

    const auto status = _syncResult.status();
    if (status != SyncResult::Success && status != SyncResult::Problem)
        return;
    // A run that changed something asks for the root's ETag again. If it differs from the one
    // noted during the run, etagRetrieved schedules another run.
    if (_syncResult.firstItemNew() || _syncResult.firstItemDeleted() || _syncResult.firstItemRenamed()
        || _syncResult.firstItemUpdated() || _syncResult.firstNewConflictItem())
        slotRunEtagJob();
}

void Folder::showSyncResultPopup()
{
    if (_syncResult.firstItemError())
        createGuiLog(_syncResult.firstItemError()->_file, LogStatusError, _syncResult.numErrorItems());
    if (const auto &conflict = _syncResult.firstNewConflictItem())
        createGuiLog(conflict->destination(), LogStatusConflict, _syncResult.numNewConflictItems());
    qCInfo(lcFolder) << "Folder" << alias() << "sync result: " << _syncResult.status();
}

// Encrypted folders that could not be read go on the block list and are remembered in the
// encrypted block list, which is emptied once the mnemonic is entered; until then they wait.
QStringList Folder::encryptedFoldersAwaitingMnemonic()
{
    const ClientSideEncryption *e2e = _accountState ? _accountState->account()->e2e() : nullptr;
    // Once the mnemonic is there nothing waits for it any more, whatever the waiting list still
    // holds.
    if (!e2e || !e2e->_mnemonic.isEmpty())
        return {};
    return _keyWait->waiting();
}

// Posts one notice for a whole group of items. The count includes the named file, so a count of 3
// reads as the file and 2 others; a count below 1 posts nothing.
void Folder::createGuiLog(const QString &fileName, LogStatus status, int count, const QString &renameTarget)
{
    Q_UNUSED(renameTarget)
    if (count < 1)
        return;
    const QString file = QDir::toNativeSeparators(fileName);
    QString text;
    switch (status) {
    case LogStatusError:
        text = count == 1 ? tr("%1 could not be synced due to an error. See the log for details.").arg(file)
                          : tr("%1 and %n other file(s) could not be synced due to errors. See the log for details.",
                               nullptr, count - 1)
                                .arg(file);
        break;
    case LogStatusConflict:
        text = count == 1 ? tr("%1 has a sync conflict. Please check the conflict file!").arg(file)
                          : tr("%1 has and %n other file(s) have sync conflicts.", nullptr, count - 1).arg(file);
        break;
    default:
        return;
    }
    Logger::instance()->postOptionalGuiLog(tr("Sync Activity"), text);
}

// ---- root ETag ----------------------------------------------------------------------------

void Folder::slotRunEtagJob()
{
    qCInfo(lcFolder) << "Trying to check" << remoteUrl().toString() << "for changes via ETag check. (time since last sync:"
                     << (msecSinceLastSync() / 1000) << "s)";

    // One request at a time: a second would only ask the same question again.
    if (_requestEtagJob) {
        qCInfo(lcFolder) << remoteUrl().toString() << "has ETag job queued, not trying to sync";
        return;
    }
    if (!canSync()) {
        qCInfo(lcFolder) << "Not syncing.  :" << remoteUrl().toString() << _definition.paused
                         << AccountState::stateString(_accountState->state());
        return;
    }

    auto *job = new RequestEtagJob(_accountState->account(), remotePath(), this);
    job->setTimeout(etagJobTimeout.count());
    // The folder manager starts the job in turn and arms its time-out on the program's clock then.
    connect(job, &RequestEtagJob::etagRetrieved, this, &Folder::etagRetrieved);
    _requestEtagJob = job;
    // The manager is given the job and this method does not start it; the handler is already
    // connected by then.
    FolderMan::instance()->slotScheduleETagJob(alias(), job);
}

void Folder::etagRetrieved(const QByteArray &etag, const QDateTime &time)
{
    // Syncing stays off when it was switched off: only the owner of that pause lifts it.
    if (etag != _lastEtag) {
        qCInfo(lcFolder) << "Compare etag with previous etag: last:" << _lastEtag << ", received:" << etag
                         << "-> CHANGED";
        // Stored before scheduling, so the same answer coming again does not ask for another run.
        _lastEtag = etag;
        slotScheduleThisFolder();
    }
    _accountState->tagLastSuccessfullETagRequest(time);
}

void Folder::etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time)
{
    qCInfo(lcFolder) << "Root etag from during sync:" << etag;
    _runReachedServer = true;
    _accountState->tagLastSuccessfullETagRequest(time);
    // The run has seen this state of the server, so a later request that returns the same ETag
    // must not be taken for a change.
    _lastEtag = etag;
}

// ---- journal helpers ----------------------------------------------------------------------

int Folder::slotDiscardDownloadProgress()
{
    const QDir folderPath(path());
    const auto deleted = _journal.getAndDeleteStaleDownloadInfos(QSet<QString>());
    for (const auto &info : deleted) {
        const QString tmpPath = folderPath.filePath(info._tmpfile);
        qCInfo(lcFolder) << "Deleting temporary file: " << tmpPath;
        FileSystem::remove(tmpPath);
    }
    return deleted.size();
}

int Folder::downloadInfoCount()
{
    return _journal.downloadInfoCount();
}

int Folder::slotWipeErrorBlacklist()
{
    return _journal.wipeErrorBlacklist();
}

int Folder::errorBlackListEntryCount()
{
    return _journal.errorBlackListEntryCount();
}

// ---- user decisions -----------------------------------------------------------------------

void Folder::slotAboutToRemoveAllFiles(SyncFileItem::Direction direction, std::function<void(bool)> callback)
{
    if (!ConfigFile().promptDeleteFiles()) {
        // The callback's argument means cancel: with the question switched off the deletion goes
        // ahead.
        callback(false);
        return;
    }

    const QString text = direction == SyncFileItem::Down
        ? tr("All files in the sync folder \"%1\" were deleted on the server.\nThese deletes will be "
             "synchronized to your local sync folder, making such files unavailable unless you have a right to "
             "restore. \nIf you decide to restore the files, they will be re-synced with the server if you have "
             "rights to do so.\nIf you decide to delete the files, they will be unavailable to you, unless you are "
             "the owner.")
        : tr("All the files in your local sync folder \"%1\" were deleted. These deletes will be synchronized with "
             "your server, making such files unavailable unless restored.\nAre you sure you want to sync those "
             "actions with the server?\nIf this was an accident and you decide to keep your files, they will be "
             "re-synced from the server.");
    UserPrompt::Message message;
    message.name = direction == SyncFileItem::Down ? QStringLiteral("remove-all-files-down")
                                                    : QStringLiteral("remove-all-files-up");
    message.kind = UserPrompt::Kind::Warning;
    message.title = tr("Remove All Files?");
    message.text = text.arg(shortGuiLocalPath());
    message.buttons = {{tr("Remove all files"), UserPrompt::Role::Destructive}, {tr("Keep files"), UserPrompt::Role::Accept}};
    // The index of "Keep files" in the button list above, the answer that loses nothing.
    message.safeAnswer = 1;
    message.staysOnTop = true;

    // Paused while the question is open; the stored state stays as configured. The question
    // does not block: the engine waits for its callback while the event loop goes on.
    const bool oldPaused = syncPaused();
    // Paused without saving; the former value is restored once the question is answered.
    changeSyncPaused(true, false);
    UserPrompt::instance()->open(message, this, [this, callback, oldPaused](int button) {
        // Only "Remove all files" lets the deletion go ahead; a box closed without a choice keeps them.
        const bool cancel = button != 0;
        callback(cancel);
        if (cancel) {
            FileSystem::setFolderMinimumPermissions(path());
            // Keeping the files means forgetting what was synced: with an empty file table the
            // next run no longer sees the missing files as deleted but compares both sides afresh.
            // Clearing the ETag makes the next answer from the server count as a change.
            _journal.clearFileTable();
            _lastEtag.clear();
            slotScheduleThisFolder();
        }
        // Comes after the decision has been handed to the engine. If the folder was paused before
        // the question, nothing changes here.
        changeSyncPaused(oldPaused, false);
    });
}

void Folder::slotNewBigFolderDiscovered(const QString &folder, bool isExternal)
{
    // The selective-sync lists hold folders with a closing slash, and lookups compare whole
    // entries.
    QString newFolder = folder;
    if (!newFolder.endsWith(QLatin1Char('/')))
        newFolder.append(QLatin1Char('/'));

    bool ok1 = false;
    bool ok2 = false;
    QStringList blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok1);
    const QStringList allowList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, &ok2);
    // Both lists must have been read. After a failed read the list is not the stored one, and
    // writing it back would lose the user's choices.
    if (ok1 && ok2 && !blockList.contains(newFolder) && !allowList.contains(newFolder)) {
        blockList.append(newFolder);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, blockList);
    }

    bool ok = false;
    QStringList undecided = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
    if (!ok)
        return;
    // The question is raised once per folder: a folder already undecided emits no second signal.
    if (!undecided.contains(newFolder)) {
        undecided.append(newFolder);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        Q_EMIT newBigFolderDiscovered(newFolder);
    }

    const QString message = isExternal
        ? tr("A folder from an external storage has been added.\n")
        : tr("A new folder larger than %1 MB has been added: %2.\n")
              .arg(ConfigFile().newBigFolderSizeLimit().second)
              .arg(folder);
    Logger::instance()->postOptionalGuiLog(Theme::instance()->appNameGUI(),
                                           message + tr("Please go in the settings to select it if you wish to download it."));
}

void Folder::slotFolderConflicts(const QString &folder, const QStringList &conflictPaths)
{
    if (folder != alias())
        return;
    const int counted = _syncResult.numNewConflictItems() + _syncResult.numOldConflictItems();
    // Example: five conflict files are reported while the run counted two new and one old. Five is
    // more than three, so the old ones become 5 - 2 = 3. A smaller report leaves the counts alone.
    if (conflictPaths.size() > counted)
        _syncResult.setNumOldConflictItems(conflictPaths.size() - _syncResult.numNewConflictItems());
}

void Folder::acceptInvalidFileName(const QString &filePath)
{
    _engine->addAcceptedInvalidFileName(filePath);
}

void Folder::acceptCaseClashConflictFileName(const QString &filePath)
{
    qCInfo(lcFolder) << "going to delete case clash conflict record" << filePath;
    // The record goes first and then the conflict copy itself, which is deleted from the disk; the
    // path is relative to the folder.
    _journal.deleteCaseClashConflictByPathRecord(filePath);
    qCInfo(lcFolder) << "going to delete" << path() + filePath;
    FileSystem::remove(path() + filePath);
}

// Puts the topmost encrypted directories on the block list, so that the next run takes their local
// copies away, and asks for that run at once. Nothing is deleted here directly, and if the journal
// cannot be read nothing is changed.
void Folder::removeLocalE2eFiles()
{
    qCDebug(lcFolder) << "Removing local E2EE files";
    QStringList topDirectories;
    const bool walked = _journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (!record.isValid() || !record.isE2eEncrypted() || !record.isDirectory())
            return;
        QString ancestor = record.path();
        // Climbs from the directory to the top. For "a/enc/sub" it meets "a/enc", which is
        // encrypted, and leaves it out; "a/enc" itself meets only "a" and is kept. Blocking the
        // outer one covers what lies inside.
        while (true) {
            const int slash = ancestor.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0)
                break;
            ancestor = ancestor.left(slash);
            SyncJournalFileRecord parent;
            if (!_journal.getFileRecord(ancestor.toUtf8(), &parent)) {
                qCWarning(lcFolder) << "Failed to get file record for" << ancestor;
                // The path has already been shortened, so going on moves to the next ancestor and
                // the loop still ends.
                continue;
            }
            if (parent.isE2eEncrypted())
                return; // inside an encrypted directory
        }
        QString top = record.path();
        if (!top.endsWith(QLatin1Char('/')))
            top.append(QLatin1Char('/'));
        topDirectories << top;
    });
    if (!walked) {
        qCWarning(lcFolder) << "Could not fetch E2EE folders to blacklist in this folder:" << path();
        return;
    }
    if (topDirectories.isEmpty()) {
        qCWarning(lcFolder) << "No E2EE folders found at path" << path();
        return;
    }
    qCInfo(lcFolder) << "About to blacklist: " << topDirectories;

    bool ok = false;
    const QStringList blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
    const QSet<QString> blocked(blockList.cbegin(), blockList.cend());
    const QSet<QString> collected(topDirectories.cbegin(), topDirectories.cend());
    const QSet<QString> expanded = blocked + collected;
    // Only directories not blocked before are new: older entries of the block list stay as they are.
    const QSet<QString> changes = collected - blocked;
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, expanded.values());
    // Only the directories added now are remembered here. Those blocked earlier were the user's
    // own choice and must not be unblocked together with these.
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncEncryptedBlockList, changes.values());
    if (changes.isEmpty())
        return;

    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
    // A run under way still works with the old lists.
    if (isBusy())
        slotTerminateSync();
    for (const QString &changed : changes) {
        // Blocked folders may look unchanged to both sides; marking them makes the next run visit
        // them.
        _journal.schedulePathForRemoteDiscovery(changed);
        schedulePathForLocalDiscovery(changed);
    }
    FolderMan::instance()->scheduleFolderForImmediateSync(this);
}

// Takes the folder's traces off the disk when the connection is removed; the synced files stay.
// The steps depend on each other: download records need the open journal, and the journal must be
// closed before its file can go.
void Folder::wipeForRemoval()
{
    slotDiscardDownloadProgress();
    if (auto *manager = FolderMan::instance())
        manager->socketApi()->slotUnregisterPath(alias());
    _journal.close();

    const QString stateDbFile = _engine->journal()->databaseFilePath();
    if (QFile::exists(stateDbFile)) {
        if (QFile::remove(stateDbFile))
            qCInfo(lcFolder) << "wipe: Removed fswalk StateDB " << stateDbFile;
        else
            qCWarning(lcFolder) << "Failed to remove existing fswalk StateDB " << stateDbFile;
    } else {
        qCWarning(lcFolder) << "statedb is empty, can not remove.";
    }
    // SQLite keeps these companion files beside the database; left behind, they could be taken for
    // part of a new journal of the same name.
    for (const char *suffix : {".ctmp", "-shm", "-wal", "-journal"})
        QFile::remove(stateDbFile + QLatin1String(suffix));

    if (_vfs) {
        // Stopped and unregistered while it is still connected to a living engine, then cut off
        // from both sides. Afterwards the pointer is null, which isSyncRunning and the destructor
        // allow for.
        _vfs->stop();
        _vfs->unregisterFolder();
        disconnect(_vfs.data(), nullptr, this, nullptr);
        disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);
        _vfs.reset();
    }
}

// ---- local changes ------------------------------------------------------------------------

void Folder::registerFolderWatcher()
{
    // Safe to call again: it does nothing when a watcher exists, and a folder that is missing now
    // can get its watcher later.
    if (_folderWatcher || !QDir(path()).exists())
        return;
    _folderWatcher = std::make_unique<FolderWatcher>(this);
    _folderWatcher->setExclusionTest([this](const QString &fullPath) { return isFileExcludedAbsolute(fullPath); });
    connect(_folderWatcher.get(), &FolderWatcher::pathChanged, this,
            [this](const QString &p) { slotWatchedPathChanged(p, ChangeReason::Other); });
    connect(_folderWatcher.get(), &FolderWatcher::lostChanges, this, &Folder::slotLostChanges);
    connect(_folderWatcher.get(), &FolderWatcher::becameUnreliable, this, &Folder::slotWatcherUnreliable);
    // The capabilities may have arrived before there was a watcher to tell.
    slotCapabilitiesChanged();
    // Exclusions and handlers are set before the first directories are added, so no early event
    // misses them.
    _folderWatcher->initInBatches(path());
    // The test writes a file: not into the folder beneath the folder's own disk.
    if (rootMountMatches(cleanPath(), _definition.rootMount))
        _folderWatcher->startNotificatonTest(path() + QStringLiteral(".corvanesync.log"));
    else
        _notificationTestPending = true;
}

void Folder::slotCapabilitiesChanged()
{
    if (!_folderWatcher)
        return;
    // Follows the server both ways: without file locking there is no lock to release.
    const bool lockable = _accountState->account()->capabilities().filesLockAvailable();
    _folderWatcher->setUnlockWatch(lockable);
    if (!lockable)
        return;
    // This runs at each change of the capabilities; without the unique connection one released
    // lock would be handled several times.
    connect(_folderWatcher.get(), &FolderWatcher::filesLockReleased, this, &Folder::slotFilesLockReleased,
            Qt::UniqueConnection);
}

void Folder::slotLostChanges()
{
    // Events were dropped by the kernel: only reading the whole tree finds them.
    slotNextSyncFullLocalDiscovery();
    scheduleThisFolderSoon();
}

bool Folder::reloadExcludes()
{
    return _engine->excludedFiles().reloadExcludeFiles();
}

bool Folder::isFileExcludedAbsolute(const QString &fullPath) const
{
    return _engine->excludedFiles().isExcluded(fullPath, path(), _definition.ignoreHiddenFiles);
}

bool Folder::isFileExcludedRelative(const QString &relativePath) const
{
    return isFileExcludedAbsolute(path() + relativePath);
}

// Sorts out which watcher events call for a run. Events outside the folder, of the engine's own
// writes, of partial downloads and of files that match the journal end here; whatever is left
// schedules a run.
void Folder::slotWatchedPathChanged(const QString &reportedPath, ChangeReason reason)
{
    // "Sync//name" must name the same entry as "Sync/name": discovery matches relative paths exactly.
    const QString changedPath = QDir::cleanPath(reportedPath);
    if (!changedPath.startsWith(path())) {
        qCDebug(lcFolder) << "Changed path is not contained in folder, ignoring:" << changedPath;
        return;
    }
    const QString relativePath = changedPath.mid(path().length());
    // Noted ahead of the tests below, so that even an event ignored as the engine's own has its
    // path read from disk in the next partial discovery.
    _localDiscoveryTracker->addTouchedPath(relativePath);

    if (_engine->wasFileTouched(changedPath)) {
        qCDebug(lcFolder) << "Changed path was touched by SyncEngine, ignoring:" << changedPath;
        return;
    }
    // A download's temporary file is written for longer than the touch window lasts, and
    // discovery never syncs such names, so its events cannot mean work for another run.
    if (isDownloadTmpFileName(QFileInfo(changedPath).fileName())) {
        qCDebug(lcFolder) << "Changed path is a partial download, ignoring:" << changedPath;
        return;
    }
    // Before the check against the journal: a file refilled with its old size and time looks
    // unchanged, yet an upload of this run may have read it empty.
    _engine->noteWatcherReport(relativePath);

    // A folder's permission changed back, say, shows only here (its size and time stay the same).
    const bool released = _localChangeBackoffs->endForChange(relativePath);

    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativePath;
        // An unreadable journal is treated like an unknown file, which lets the event through to a
        // run.
        record = SyncJournalFileRecord();
    }

    // An event for a file whose size and time still match the journal is dropped, unless it
    // reports an unlock or ended a back-off.
    if (reason != ChangeReason::UnLock && !released && record.isValid()
        && !FileSystem::fileChanged(changedPath, record._fileSize, record._modtime)) {
        bool spurious = true;
        // A file can match the journal and still need work because of its pin: one to be kept
        // local that is only a placeholder has to be downloaded, and one to be online only that is
        // a full file has to be turned into a placeholder.
        if (const auto pin = _vfs->pinState(relativePath)) {
            if ((*pin == PinState::AlwaysLocal && record.isVirtualFile())
                || (*pin == PinState::OnlineOnly && record.isFile()))
                spurious = false;
        }
        if (spurious) {
            qCInfo(lcFolder) << "Ignoring spurious notification for file" << relativePath;
            return;
        }
    }

    warnOnNewExcludedItem(record, relativePath);
    // What asked for another run may have changed with it: the pause starts short again.
    _askingRuns.end();
    Q_EMIT watchedFileChangedExternally(changedPath);
    scheduleThisFolderSoon();
}

void Folder::warnOnNewExcludedItem(const SyncJournalFileRecord &record, const QString &relativePath)
{
    // An item known to the journal is not new, so no notice is due.
    if (record.isValid())
        return;
    const QFileInfo info(path() + relativePath);
    if (!info.exists())
        return;
    bool ok = false;
    const QStringList blockList = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok);
    // Block-list entries end with a slash, so one is added before the lookup. An unreadable list
    // gives no notice.
    if (!ok || !blockList.contains(relativePath + QLatin1Char('/')))
        return;

    const QString message = info.isDir()
        ? tr("The folder %1 was created but was excluded from synchronization previously. Data inside it will not "
             "be synchronized.")
        : tr("The file %1 was created but was excluded from synchronization previously. It will not be "
             "synchronized.");
    Logger::instance()->postOptionalGuiLog(Theme::instance()->appNameGUI(), message.arg(info.filePath()));
}

void Folder::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolder) << "Folder watcher for" << path() << "became unreliable:" << message;
    Logger::instance()->postGuiLog(
        Theme::instance()->appNameGUI(),
        tr("Changes in synchronized folders could not be tracked reliably.\n\nThis means that the synchronization "
           "client might not upload local changes immediately and will instead only scan for local changes and "
           "upload them occasionally (every two hours by default).\n\n%1")
            .arg(message));
}

void Folder::slotDamagedJournalReplaced(const QString &keptAs)
{
    qCWarning(lcFolder) << "The journal of" << path() << "was damaged and has been replaced; the old one is kept as" << keptAs;
    // Nothing is lost with it: the next run compares the files here with the server's anew.
    _journalReplacedNotice = tr("The sync journal of this folder was damaged and has been replaced by a new one; "
                                "no file was lost. The damaged journal is kept as %1.")
                                 .arg(QFileInfo(keptAs).fileName());
    // Listeners learn of the new notice through the same signal as of any other state change.
    Q_EMIT syncStateChange();
}

void Folder::slotJournalVanished()
{
    // The journal may report this more than once, but the error is to be added only once.
    if (_journalVanished)
        return;
    // The folder's own disk went: it waits for it, and the journal is back with it.
    if (!rootMountMatches(cleanPath(), _definition.rootMount)) {
        // With the disk gone the folder is not marked as broken: the running sync is stopped, and
        // syncing can go on when the disk is back.
        qCWarning(lcFolder) << "The journal of" << path() << "went with the folder's disk";
        if (_engine->isSyncRunning())
            _engine->abort();
        return;
    }
    qCWarning(lcFolder) << "The journal of" << path() << "is gone: the folder stops syncing";
    // From here on canSync is false and startSync returns early, so files that are missing locally
    // are not taken for deletions.
    _journalVanished = true;
    _syncResult.appendErrorString(
        tr("The folder %1 or its sync journal was moved or removed while the program ran; syncing it has stopped, "
           "and nothing is downloaded into it again. Put the folder back and restart the program, or remove "
           "this folder sync connection.")
            .arg(QDir::toNativeSeparators(_definition.localPath)));
    _syncResult.setStatus(SyncResult::SetupError);
    if (_engine->isSyncRunning())
        _engine->abort();
    Q_EMIT syncStateChange();
    Q_EMIT canSyncChanged();
}

void Folder::slotFilesLockReleased(const QSet<QString> &files)
{
    qCDebug(lcFolder) << "Going to unlock office files" << files;
    const AccountPtr account = _accountState->account();
    for (const QString &file : files) {
        const QString relative = fileFromLocalPath(file);
        SyncJournalFileRecord record;
        const bool read = _journal.getFileRecord(relative.toUtf8(), &record);
        // Only a lock that the journal shows as a user lock held by this very user is released;
        // locks of others, or of unknown files, are left alone.
        const bool canUnlock = read && record.isValid() && record._lockInfo._locked
            && record._lockInfo._lockOwnerType == SyncFileItem::UserLock
            && record._lockInfo._lockOwnerId == account->davUser();
        if (!canUnlock) {
            qCDebug(lcFolder) << "Skipping file" << file << "with rec.isValid():" << record.isValid()
                              << "and rec._lockstate._lockOwnerId:" << record._lockInfo._lockOwnerId
                              << "and davUser:" << account->davUser();
            continue;
        }
        const QString remoteFilePath = remotePathTrailingSlash() + record.path();
        qCDebug(lcFolder) << "Unlocking an office file" << remoteFilePath;

        // Each file's pair of handlers goes away after the first answer.
        auto success = std::make_shared<QMetaObject::Connection>();
        auto failure = std::make_shared<QMetaObject::Connection>();
        *success = connect(account.data(), &Account::lockFileSuccess, this, [this, success, failure, remoteFilePath] {
            disconnect(*success);
            disconnect(*failure);
            qCDebug(lcFolder) << "Unlocking an office file succeeded" << remoteFilePath;
            slotScheduleThisFolder();
        });
        *failure = connect(account.data(), &Account::lockFileError, this,
                           [success, failure, remoteFilePath](const QString &message) {
                               disconnect(*success);
                               disconnect(*failure);
                               qCWarning(lcFolder) << "Failed to unlock a file:" << remoteFilePath << message;
                           });
        account->setLockFileState(remoteFilePath, &_journal, SyncFileItem::UnlockedItem);
    }
}

void Folder::retryNowOnUserRequest(const QString &relativePath)
{
    // The back-off of earlier failures is for the program's own retries; a user asking now
    // gets a try now. Entries may name a placeholder with or without its suffix.
    const QString suffix = _vfs->fileSuffix();
    const auto plain = [&suffix](QString path) {
        if (!suffix.isEmpty() && path.endsWith(suffix))
            path.chop(suffix.size());
        return path;
    };
    // For "docs", the entries "docs" and "docs/x" are cleared and "docs2" is not, because the
    // comparison below includes the slash. An empty path stands for the whole folder and clears
    // everything in these categories.
    const QString path = plain(relativePath);
    const QString below = path + QLatin1Char('/');
    for (const auto category : { SyncJournalErrorBlacklistRecord::Normal, SyncJournalErrorBlacklistRecord::ConnectionFailure,
                                 SyncJournalErrorBlacklistRecord::LockHeldElsewhere }) {
        for (const QString &entry : _journal.errorBlacklistPaths(category)) {
            if (path.isEmpty() || plain(entry) == path || entry.startsWith(below)) {
                qCInfo(lcFolder) << "Retrying" << entry << "at once: asked for by the user";
                _journal.wipeErrorBlacklistEntry(entry);
            }
        }
    }
}

// Asks for the content of one placeholder in the next run. It works through the journal: the
// record is marked for download, and the run that is scheduled at the end acts on the mark. Files
// that are unknown or already present are left as they are.
void Folder::implicitlyHydrateFile(const QString &relativepath)
{
    qCInfo(lcFolder) << "Implicitly hydrate virtual file:" << relativepath;
    retryNowOnUserRequest(relativepath);

    SyncJournalFileRecord record;
    if (!_journal.getFileRecord(relativepath.toUtf8(), &record)) {
        qCWarning(lcFolder) << "could not get file from local DB" << relativepath;
        return;
    }
    if (!record.isValid()) {
        qCInfo(lcFolder) << "Did not find file in db";
        return;
    }
    if (!record.isVirtualFile()) {
        qCInfo(lcFolder) << "The file is not virtual";
        return;
    }
    record._type = FsWalkEnums::ItemTypeVirtualFileDownload;
    // If the mark cannot be stored the request ends here, since a run would have nothing to act
    // on.
    const auto written = _journal.setFileRecord(record);
    if (!written) {
        qCWarning(lcFolder) << "Error when setting the file record to the database" << record.path() << written.error();
        return;
    }

    const auto pin = _vfs->pinState(relativepath);
    // A file pinned to stay online would contradict the download, so that pin is lifted; other
    // pins stay.
    if (pin && *pin == PinState::OnlineOnly && !_vfs->setPinState(relativepath, PinState::Unspecified))
        qCWarning(lcFolder) << "Could not set pin state of" << relativepath << "to unspecified";
    // On the disk at once: a crash before the next run would drop the request.
    _journal.commit(QStringLiteral("file asked for by the user"));

    // The next run may read from the journal only, and this path has to be among those it looks at
    // on the disk.
    schedulePathForLocalDiscovery(relativepath);
    slotScheduleThisFolder();
}

// The plug-in fills a file right now, and a run of the engine must give way. The folder then shows
// itself as syncing, and slotHydrationDone ends that state.
void Folder::slotHydrationStarts()
{
    if (_engine->isSyncRunning()) {
        // Silenced before the abort, so the errors of the interrupted run are not shown; a new run
        // is asked for to finish its work.
        setSilenceErrorsUntilNextSync(true);
        slotTerminateSync();
        scheduleThisFolderSoon();
    }
    _syncResult.reset();
    _syncResult.setFolder(alias());
    _syncResult.setStatus(SyncResult::SyncRunning);
    Q_EMIT syncStarted();
    Q_EMIT syncStateChange();
}

void Folder::slotHydrationDone()
{
    _syncResult.setStatus(SyncResult::Success);
    Q_EMIT syncFinished(_syncResult);
    Q_EMIT syncStateChange();
}

// ---- virtual files ------------------------------------------------------------------------

void Folder::startVfs()
{
    // The plug-in must be present and of the configured mode, so callers change the pointer and
    // the definition together before coming here.
    ENFORCE(_vfs);
    ENFORCE(_vfs->mode() == _definition.virtualFilesMode);

    VfsSetupParams params;
    params.localPath = path();
    params.displayName = shortGuiRemotePathOrAppName();
    params.folderAlias = alias();
    params.navigationPaneId = _definition.navigationPaneClsid.toString();
    params.remotePath = remotePathTrailingSlash();
    params.account = _accountState->account();
    params.journal = &_journal;
    params.providerName = Theme::instance()->appNameGUI();
    params.providerVersion = Theme::instance()->version();
    // There may be no account manager, in which case the plug-in is told of a single account.
    params.multipleAccounts = AccountManager::instance() && AccountManager::instance()->accounts().size() > 1;

    connect(_vfs.data(), &Vfs::beginHydrating, this, &Folder::slotHydrationStarts);
    connect(_vfs.data(), &Vfs::doneHydrating, this, &Folder::slotHydrationDone);
    connect(&_engine->syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged, _vfs.data(),
            &Vfs::fileStatusChanged);
    _vfs->start(params);

    // The integrity check reads the whole file: many folders check theirs side by side, while
    // the main thread goes on; the journal's lock holds up its first user until it is done.
    _journalOpening = std::make_unique<FolderJournalOpening>(&_journal);
    const QString db = _journal.databaseFilePath();
    // SQLite writes these two files beside the journal; they are reported as excluded so that they
    // are not shown as waiting to be synced.
    _vfs->fileStatusChanged(db + QStringLiteral("-wal"), SyncFileStatus(SyncFileStatus::TagExcluded));
    _vfs->fileStatusChanged(db + QStringLiteral("-shm"), SyncFileStatus(SyncFileStatus::TagExcluded));
}

// Swaps the plug-in for that of the other mode and brings the files on disk in line with it.
// Asking for the state that already holds does nothing.
void Folder::setVirtualFilesEnabled(bool enabled)
{
    Vfs::Mode newMode = _definition.virtualFilesMode;
    if (enabled && newMode == Vfs::Off)
        newMode = modeToEnable();
    else if (!enabled && newMode != Vfs::Off)
        newMode = Vfs::Off;
    if (newMode == _definition.virtualFilesMode)
        return;

    // The new plug-in is made before the old one is touched, so a failed load leaves the folder
    // working as before.
    std::unique_ptr<Vfs> newVfs = newMode == Vfs::Off ? std::make_unique<VfsOff>() : createVfsFromPlugin(newMode);
    if (!newVfs) {
        qCWarning(lcFolder) << "Could not load plugin for mode" << newMode;
        return;
    }

    // Placeholders of the old mode are removed by the old plug-in, which alone knows their form,
    // so this precedes stopping it.
    SyncEngine::wipeVirtualFiles(path(), _journal, *_vfs);
    _vfs->stop();
    _vfs->unregisterFolder();
    disconnect(_vfs.data(), nullptr, this, nullptr);
    disconnect(&_engine->syncFileStatusTracker(), nullptr, _vfs.data(), nullptr);

    // Has to be stored while the definition still holds the old mode.
    if (newMode == Vfs::Off)
        _journal.keyValueStoreSet(modeBeforeOffKey, int(_definition.virtualFilesMode));
    _vfs.reset(newVfs.release());
    _definition.virtualFilesMode = newMode;
    startVfs();
    // The conversion works through the new plug-in and therefore waits until startVfs has run.
    if (newMode != Vfs::Off) {
        setSaveInFoldersWithPlaceholders();
        switchToVirtualFiles();
    }
    saveToSettings();
}

Vfs::Mode Folder::modeToEnable()
{
    // Off is also the answer when nothing was stored, which leads to the best mode available. The
    // same happens when the plug-in used before is gone.
    const auto before = Vfs::Mode(_journal.keyValueStoreGetInt(modeBeforeOffKey, Vfs::Off));
    if (before != Vfs::Off && isVfsPluginAvailable(before))
        return before;
    return bestAvailableVfsMode();
}

void Folder::setRootPinState(PinState state)
{
    // The empty path names the folder itself. A failure is only logged, and the full reading is
    // still asked for.
    if (!_vfs->setPinState(QString(), state))
        qCWarning(lcFolder) << "Could not set root pin state of" << alias();
    _journal.commit(QStringLiteral("availability of the folder"));
    // The next run visits every folder to apply the new state.
    slotNextSyncFullLocalDiscovery();
}

bool Folder::supportsSelectiveSync() const
{
    return !virtualFilesEnabled() && !_vfsOnOffPending;
}

void Folder::switchToVirtualFiles()
{
    SyncEngine::switchToVirtualFiles(path(), _journal, *_vfs);
    // processSwitchedToVirtualFiles looks at this flag to save the settings once after the
    // conversion.
    _hasSwitchedToVfs = true;
}

void Folder::processSwitchedToVirtualFiles()
{
    if (!_hasSwitchedToVfs)
        return;
    // Cleared before saving, so that a second call does nothing.
    _hasSwitchedToVfs = false;
    saveToSettings();
}

void Folder::correctPlaceholderFiles()
{
    if (_definition.virtualFilesMode == Vfs::Off)
        return;
    // The mark is kept in the journal, not in the settings: a folder with a new journal has its
    // files converted once more, any other only at its first run.
    if (_journal.keyValueStoreGetInt(placeholdersCorrectedKey, 0) == 0) {
        qCDebug(lcFolder) << "Make sure all virtual files are placeholder files";
        switchToVirtualFiles();
        _journal.keyValueStoreSet(placeholdersCorrectedKey, true);
    }
}

} // namespace SKV
