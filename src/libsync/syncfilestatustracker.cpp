// SPDX-License-Identifier: GPL-2.0-or-later
// GAP: builds nothing until the sync engine is here and uses this tracker instead of its stand-in.
#include "syncfilestatustracker.h"

#include "progressinfo.h"

#include "asserts.h"
#include "excludedfiles.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QFile>

#include <sys/stat.h>
#include <utility>

namespace SKV {

// Answers which overlay a path shows and emits fileStatusChanged when that may have changed. Three
// pieces of state feed the answer: paths touched since a run was last planned, problems recorded
// from sync items, and counts of what is still syncing. A run first rebuilds the problem map and
// raises the counts in slotAboutToPropagate; slotItemCompleted then updates the problem and lowers
// the count of a finished item, and slotSyncFinished drops the counts that are left. Counts and
// errors climb to the parent folders, so a folder's badge reflects what lies below it.
Q_LOGGING_CATEGORY(lcStatusTracker, "corvane.sync.statustracker", QtInfoMsg)

namespace {

    // A file that failed is no file nobody knows: a passing failure and a name clash count too.
    bool hasErrorStatus(const SyncFileItem &item)
    {
        const SyncFileItem::Status status = item._status;
        // The blacklist flag counts whatever the status is, so an item that carries it shows an
        // error even with NoStatus.
        return item._instruction == FsWalkEnums::FSWALK_INSTRUCTION_ERROR || status == SyncFileItem::FatalError
            || status == SyncFileItem::NormalError || status == SyncFileItem::DetailError
            || status == SyncFileItem::SoftError || status == SyncFileItem::FileNameClash
            || status == SyncFileItem::BlacklistedError || item._hasErrorBlacklistEntry;
    }

    // Links, sockets, pipes and devices are never synced, whether or not a run has seen them.
    bool isUnsyncableEntry(const QString &path)
    {
        // lstat examines a link itself, where stat would follow it to its target. A path that
        // cannot be examined, such as one already deleted, returns false, and fileStatus goes on
        // to its other checks.
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return false;
        return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    }

    // Another device's or user's lock holds the item back, in the run that met it (FileLocked)
    // or in a later one that waits out its back-off: it is still to be synced, not failed and
    // not excluded.
    bool waitsForLock(const SyncFileItem &item)
    {
        if (item._status == SyncFileItem::FileLocked)
            return true;
        // A blacklisted item is normally an error; only a lock on it or on its encrypted folder
        // turns it into a wait.
        return item._status == SyncFileItem::BlacklistedError
            && (item._waitsForFolderLock || item._locked == SyncFileItem::LockStatus::LockedItem);
    }

    // Asked only after waitsForLock and hasErrorStatus have said no, so an ignored item with a
    // blacklist entry shows as an error, not as excluded.
    bool hasExcludedStatus(const SyncFileItem &item)
    {
        const SyncFileItem::Status status = item._status;
        return item._instruction == FsWalkEnums::FSWALK_INSTRUCTION_IGNORE || status == SyncFileItem::Conflict
            || status == SyncFileItem::FileIgnored || status == SyncFileItem::FileLocked
            || status == SyncFileItem::Restoration;
    }

    SyncFileStatusTracker::SharedFlag sharedFlagOf(const RemotePermissions &permissions)
    {
        return permissions.hasPermission(RemotePermissions::IsShared) ? SyncFileStatusTracker::Shared
                                                                      : SyncFileStatusTracker::NotShared;
    }

    // The root has no parent; callers stop there.
    QString parentPath(const QString &path)
    {
        // "a/b/c" gives "a/b", and "a" gives the empty path, which stands for the sync root.
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : path.left(slash);
    }

} // namespace

SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : _syncEngine(syncEngine)
{
    connect(syncEngine, &SyncEngine::aboutToPropagate, this, &SyncFileStatusTracker::slotAboutToPropagate);
    connect(syncEngine, &SyncEngine::itemCompleted, this, &SyncFileStatusTracker::slotItemCompleted);
    // Connected before the second slot on the same signal: Qt calls slots in connection order, so
    // the leftover counts are gone when the root's status is worked out.
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncFinished);
    connect(syncEngine, &SyncEngine::started, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
}

SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePath)
{
    SKV_ASSERT(!relativePath.endsWith(QLatin1Char('/')));

    // The root skips the exclusion checks and the journal. At rest it is up to date, unless a
    // recorded problem says otherwise.
    if (relativePath.isEmpty())
        return resolveSyncAndErrorStatus(QString(), NotShared, PathKnown);

    const QString localPath = _syncEngine->localPath();
    // Exclusion is tested before the touched paths, so an excluded file that keeps changing does
    // not show as syncing.
    if (_syncEngine->excludedFiles().isExcluded(localPath + relativePath, localPath, _syncEngine->ignoreHiddenFiles()))
        return SyncFileStatus(SyncFileStatus::TagExcluded);

    if (isUnsyncableEntry(localPath + relativePath))
        return SyncFileStatus(SyncFileStatus::TagExcluded);

    if (_dirtyPaths.contains(relativePath))
        return SyncFileStatus(SyncFileStatus::TagSyncing);

    SyncJournalFileRecord record;
    // Both tests are needed: a lookup that succeeds but leaves an invalid record still means an
    // unknown path.
    if (_syncEngine->journal()->getFileRecord(relativePath, &record) && record.isValid())
        return resolveSyncAndErrorStatus(relativePath, sharedFlagOf(record._remotePerm), PathKnown);

    // Nothing a run has seen yet: no badge until one handles it.
    return resolveSyncAndErrorStatus(relativePath, NotShared, PathUnknown);
}

void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    const QString folderPath = _syncEngine->localPath();
    SKV_ASSERT(fileName.startsWith(folderPath));
    // A path of another folder would become a bogus relative path here.
    if (!fileName.startsWith(folderPath))
        return;

    // Paths are stored relative to the folder, the same form fileStatus looks up. The entry stays,
    // and keeps the path syncing, until slotAboutToPropagate clears it.
    _dirtyPaths.insert(fileName.mid(folderPath.size()));
    Q_EMIT fileStatusChanged(fileName, SyncFileStatus(SyncFileStatus::TagSyncing));
}

void SyncFileStatusTracker::slotAddSilentlyExcluded(const QString &folderPath)
{
    // No item stands behind this entry, so it is written straight into the problem map. An
    // exclusion does not show on parents, so only the path itself is announced.
    _syncProblems[folderPath] = SyncFileStatus::TagExcluded;
    Q_EMIT fileStatusChanged(getSystemDestination(folderPath), resolveSyncAndErrorStatus(folderPath, NotShared, PathKnown));
}

void SyncFileStatusTracker::slotAboutToPropagate(SyncFileItemVector &items)
{
    // Counts left from an earlier run would keep folders syncing for good, so slotSyncFinished
    // must have emptied them.
    SKV_ASSERT(_syncCount.isEmpty());

    ProblemsMap oldProblems;
    // The old problems are set aside for the comparison at the end. Statuses emitted during the
    // loop see only the problems recorded so far; a later error announces its parents again.
    std::swap(_syncProblems, oldProblems);

    for (const SyncFileItemPtr &item : qAsConst(items)) {
        const QString destination = item->destination();
        qCInfo(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                << item->_direction;
        // The item gets its own signal below, so it must not be announced again with the leftover
        // touched paths.
        _dirtyPaths.remove(destination);
        recordProblemOf(*item);

        const SharedFlag sharedFlag = sharedFlagOf(item->_remotePerm);
        // An item to be propagated raises the counts up to the root and is announced there; the
        // others go straight to their resting status.
        if (ProgressInfo::isPropagated(*item)) {
            incSyncCountAndEmitStatusChanged(destination, sharedFlag);
        } else {
            Q_EMIT fileStatusChanged(getSystemDestination(destination),
                                     resolveSyncAndErrorStatus(destination, sharedFlag, PathKnown));
        }
    }

    // Touched files that need no propagation go back to their resting status.
    QSet<QString> oldDirtyPaths;
    // Emptied before the signals go out, because fileStatus reports syncing for a path that is
    // still in the set.
    std::swap(_dirtyPaths, oldDirtyPaths);
    for (const QString &path : qAsConst(oldDirtyPaths))
        emitFileStatus(path);

    // Problems gone since the last run (an error file deleted meanwhile) must be cleared on screen.
    for (const auto &problem : _syncProblems)
        oldProblems.erase(problem.first);
    // Only paths without a problem in this run are left. An old error or lock wait also coloured
    // the folders above, so those are announced too; an old exclusion concerned its own path
    // alone.
    for (const auto &oldProblem : oldProblems) {
        if (showsOnParents(oldProblem.second))
            invalidateParentPaths(oldProblem.first);
        emitFileStatus(oldProblem.first);
    }
}

void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    const QString destination = item->destination();
    qCDebug(lcStatusTracker) << "Item completed" << destination << item->_status << item->_instruction;

    // The problem is updated before the count drops, because a parent whose count reaches zero
    // then looks its status up in this map. Without the erase, an error noted at the start of the
    // run would outlive a successful retry.
    if (!recordProblemOf(*item))
        _syncProblems.erase(destination);

    const SharedFlag sharedFlag = sharedFlagOf(item->_remotePerm);
    if (ProgressInfo::isPropagated(*item)) {
        decSyncCountAndEmitStatusChanged(destination, sharedFlag);
    } else {
        Q_EMIT fileStatusChanged(getSystemDestination(destination),
                                 resolveSyncAndErrorStatus(destination, sharedFlag, PathKnown));
    }
}

void SyncFileStatusTracker::slotSyncFinished()
{
    QHash<QString, int> oldSyncCount;
    // Items that never completed leave counts behind. They are swapped out first, so that the
    // statuses emitted below no longer find them.
    std::swap(_syncCount, oldSyncCount);
    for (auto it = oldSyncCount.cbegin(); it != oldSyncCount.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/')))
            emitFileStatus(it.key());
    }
}

void SyncFileStatusTracker::slotSyncEngineRunningChanged()
{
    Q_EMIT fileStatusChanged(getSystemDestination(QString()), resolveSyncAndErrorStatus(QString(), NotShared, PathKnown));
}

SyncFileStatus SyncFileStatusTracker::resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag,
                                                                PathKnownFlag isPathKnown)
{
    SyncFileStatus status(isPathKnown == PathKnown ? SyncFileStatus::TagUpToDate : SyncFileStatus::TagNone);
    // Syncing hides a problem while the count is above zero; the problem shows once the count is
    // gone. value() reads without adding an entry for a path that has none.
    if (_syncCount.value(relativePath) != 0) {
        status.set(SyncFileStatus::TagSyncing);
    } else {
        const SyncFileStatus::SyncFileStatusTag problem = lookupProblem(relativePath, _syncProblems);
        if (problem != SyncFileStatus::TagNone)
            status.set(problem);
    }

    SKV_ASSERT_X(sharedFlag != UnknownShared,
                 QStringLiteral("The shared status needs to have been fetched from a SyncFileItem or the DB at this point."));
    if (sharedFlag == Shared)
        status.setShared(true);
    return status;
}

SyncFileStatus::SyncFileStatusTag SyncFileStatusTracker::lookupProblem(const QString &pathToMatch,
                                                                       const ProblemsMap &problemMap)
{
    // Everything below pathToMatch sorts right after it, so the scan stops at the first outsider.
    // An error below makes a folder warn; else an item below that waits for a lock keeps it
    // syncing; nothing else below shows on it.
    bool waitingBelow = false;
    const auto below = [&waitingBelow] { return waitingBelow ? SyncFileStatus::TagSyncing : SyncFileStatus::TagNone; };
    // For "a/b" with problems at "a/b-x" and "a/b/c", the scan starts at "a/b-x", which sorts
    // first because "-" is below "/". It is skipped as a sibling, and an error at "a/b/c" then
    // yields a warning. This needs the map's plain, case-sensitive order.
    for (auto it = problemMap.lower_bound(pathToMatch); it != problemMap.cend(); ++it) {
        const QString &problemPath = it->first;
        if (problemPath == pathToMatch)
            return it->second;
        if (!problemPath.startsWith(pathToMatch))
            return below();
        // "a/bc" is no child of "a/b".
        const bool isBelow = pathToMatch.isEmpty() || problemPath.at(pathToMatch.size()) == QLatin1Char('/');
        if (!isBelow)
            continue;
        if (it->second == SyncFileStatus::TagError)
            return SyncFileStatus::TagWarning;
        // Only noted, not returned, since an error further on outranks a wait.
        if (it->second == SyncFileStatus::TagSyncing)
            waitingBelow = true;
    }
    return below();
}

void SyncFileStatusTracker::incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    int &count = _syncCount[relativePath];
    // Only the step from 0 to 1 reaches the parent. With "a/b" and "a/c" both syncing, "a" ends at
    // 2 but the root stays at 1, as "a" is its one syncing child.
    if (count++ != 0)
        return;

    emitStatusOfCountedPath(relativePath, sharedFlag);
    if (relativePath.isEmpty())
        return;
    SKV_ASSERT(!relativePath.endsWith(QLatin1Char('/')));
    incSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
}

void SyncFileStatusTracker::decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    const auto it = _syncCount.find(relativePath);
    SKV_ASSERT(it != _syncCount.end());
    if (it == _syncCount.end())
        return;
    // Mirrors the increment: once "a/b" completes, "a" drops from 2 to 1 and the climb stops;
    // after "a/c" it reaches 0 and the root is lowered as well.
    if (--it.value() != 0)
        return;
    _syncCount.erase(it);

    // Computed after the count is gone, so a finished folder falls back to its resting status.
    emitStatusOfCountedPath(relativePath, sharedFlag);
    if (relativePath.isEmpty())
        return;
    SKV_ASSERT(!relativePath.endsWith(QLatin1Char('/')));
    decSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
}

void SyncFileStatusTracker::emitStatusOfCountedPath(const QString &relativePath, SharedFlag sharedFlag)
{
    // Parents reached by the climb come without a shared flag, so fileStatus reads it from the
    // journal. For the item itself the flag is already known and the lookup is saved.
    const SyncFileStatus status = sharedFlag == UnknownShared ? fileStatus(relativePath)
                                                              : resolveSyncAndErrorStatus(relativePath, sharedFlag, PathKnown);
    Q_EMIT fileStatusChanged(getSystemDestination(relativePath), status);
}

bool SyncFileStatusTracker::recordProblemOf(const SyncFileItem &item)
{
    const QString destination = item.destination();
    // The order decides the badge: a blacklisted item held by a lock would also pass the error
    // test, and a FileLocked one the exclusion test.
    if (waitsForLock(item)) {
        _syncProblems[destination] = SyncFileStatus::TagSyncing;
        invalidateParentPaths(destination);
        return true;
    }
    if (hasErrorStatus(item)) {
        _syncProblems[destination] = SyncFileStatus::TagError;
        invalidateParentPaths(destination);
        return true;
    }
    if (hasExcludedStatus(item)) {
        _syncProblems[destination] = SyncFileStatus::TagExcluded;
        return true;
    }
    return false;
}

bool SyncFileStatusTracker::showsOnParents(SyncFileStatus::SyncFileStatusTag problem)
{
    return problem == SyncFileStatus::TagError || problem == SyncFileStatus::TagSyncing;
}

void SyncFileStatusTracker::invalidateParentPaths(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size(); ++i) {
        // For "a/b/c" this yields the empty path, then "a", then "a/b". The path itself is left
        // out, and callers announce it separately.
        const QString ancestor = parts.mid(0, i).join(QLatin1Char('/'));
        emitFileStatus(ancestor);
    }
}

void SyncFileStatusTracker::emitFileStatus(const QString &relativePath)
{
    Q_EMIT fileStatusChanged(getSystemDestination(relativePath), fileStatus(relativePath));
}

QString SyncFileStatusTracker::getSystemDestination(const QString &relativePath) const
{
    QString systemPath = _syncEngine->localPath() + relativePath;
    // The root's empty relative path leaves the folder path with its trailing slash, which is
    // removed so that the root is named like other paths.
    if (systemPath.endsWith(QLatin1Char('/')))
        systemPath.chop(1);
    return systemPath;
}

} // namespace SKV

