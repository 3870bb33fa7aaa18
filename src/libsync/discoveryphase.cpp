// SPDX-License-Identifier: GPL-2.0-or-later
#include "discoveryphase.h"

#include "account.h"
#include "asserts.h"
#include "processdirectoryjob.h"
#include "propfindjob.h"
#include "protocolconstants.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace SKV {

// Keeps the state that the directory jobs of a discovery run share and decides which root job runs
// next. startJob() takes one root job at a time; when it ends, rootJobFinished() works through the
// queued deleted directories and emits finished() once none is left. Until a queued directory's
// turn comes, a rename can withdraw its deletion through findAndCancelDeletedJob(), which also
// changes items already reported. The selective sync lists are searched by bisection, so they must
// stay sorted, with entries ending in a slash.
Q_LOGGING_CATEGORY(lcDiscovery, "corvane.sync.discovery", QtInfoMsg)

QString adjustRenamedPath(const QMap<QString, QString> &renamedItems, const QString &path)
{
    int slashPos = path.size();
    // Climbs from the nearest parent, so the deepest renamed folder wins. With A/B renamed to C,
    // A/B/x.txt is cut at position 3 and becomes C/x.txt. The full path itself is not looked up.
    while ((slashPos = path.lastIndexOf(QLatin1Char('/'), slashPos - 1)) > 0) {
        const auto it = renamedItems.constFind(path.left(slashPos));
        if (it != renamedItems.constEnd())
            return *it + path.mid(slashPos);
    }
    return path;
}

bool findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    // A relative path does not start with a slash, so the entry for everything needs its own test;
    // it counts only when it stands alone.
    if (list.size() == 1 && list.first() == QLatin1String("/"))
        return true;
    // The added slash keeps the entry AB/ from matching the path A, and the entry A/ from matching
    // AB.
    const QString pathSlash = path + QLatin1Char('/');
    const auto it = std::lower_bound(list.begin(), list.end(), pathSlash);
    if (it != list.end() && *it == pathSlash)
        return true;
    if (it == list.begin())
        return false;
    // Tests just the entry sorted directly before the path: for A/b/ and the list A/, C/ that is
    // A/, a prefix, so the path is covered.
    return pathSlash.startsWith(*(it - 1));
}

// Starting with NoE2eKeys means _encryption is not null even when no keys are set.
DiscoveryPhase::DiscoveryPhase()
    : _encryption(QSharedPointer<NoE2eKeys>::create())
{
}

DiscoveryPhase::~DiscoveryPhase()
{
    // Jobs still queued belong to this object; a job taken from the map is released by whoever
    // took it.
    qDeleteAll(_queuedDeletedDirectories);
}

bool DiscoveryPhase::matchesInvalidFilenamePattern(const QString &path) const
{
    if (!_invalidFilenameRxCompiled) {
        // Set before compiling, so a rejected pattern is not compiled and logged again on each
        // call. A later change of _invalidFilenameRx has no effect once this is true.
        _invalidFilenameRxCompiled = true;
        const QString pattern = _invalidFilenameRx.pattern();
        if (!pattern.isEmpty()) {
            // PCRE accepts these limits only at the very start of a pattern. They bound the
            // backtracking of a server-supplied expression; a match that hits them fails, and
            // hasMatch() is then false.
            _boundedInvalidFilenameRx = QRegularExpression(
                QStringLiteral("(*LIMIT_MATCH=%1)(*LIMIT_DEPTH=%1)").arg(invalidFilenameMatchLimit) + pattern,
                _invalidFilenameRx.patternOptions());
            if (_boundedInvalidFilenameRx.isValid()) {
                _boundedInvalidFilenameRx.optimize();
            } else {
                qCWarning(lcDiscovery) << "Ignoring the server's invalid file name pattern" << pattern
                                       << _boundedInvalidFilenameRx.errorString();
                _boundedInvalidFilenameRx = QRegularExpression();
            }
        }
    }
    // An empty expression matches any string, so without this test a missing or rejected pattern
    // would flag every path.
    if (_boundedInvalidFilenameRx.pattern().isEmpty())
        return false;
    return _boundedInvalidFilenameRx.match(path).hasMatch();
}

void DiscoveryPhase::setSelectiveSyncBlackList(const QStringList &list)
{
    _selectiveSyncBlackList = list;
    std::sort(_selectiveSyncBlackList.begin(), _selectiveSyncBlackList.end());
}

void DiscoveryPhase::setSelectiveSyncWhiteList(const QStringList &list)
{
    _selectiveSyncWhiteList = list;
    std::sort(_selectiveSyncWhiteList.begin(), _selectiveSyncWhiteList.end());
}

bool DiscoveryPhase::isInSelectiveSyncBlackList(const QString &path) const
{
    if (_selectiveSyncBlackList.isEmpty())
        return false;
    return findPathInSelectiveSyncList(_selectiveSyncBlackList, path);
}

// Answers true after reporting the folder through newBigFolder, else false. The callback may run
// before this function returns or later, from the PROPFIND.
void DiscoveryPhase::checkSelectiveSyncNewFolder(const QString &path, RemotePermissions perms, const std::function<void(bool)> &callback)
{
    // Active virtual files switch off both the external storage question and the size limit.
    const bool vfsOff = !_syncOptions._vfs || _syncOptions._vfs->mode() == Vfs::Off;
    if (_syncOptions._confirmExternalStorage && vfsOff && perms.hasPermission(RemotePermissions::IsMounted)) {
        // Only the mount point's own entry lets external storage through, not a listed parent.
        if (_selectiveSyncWhiteList.contains(path + QLatin1Char('/'))) {
            callback(false);
            return;
        }
        Q_EMIT newBigFolder(path, true);
        callback(true);
        return;
    }

    if (findPathInSelectiveSyncList(_selectiveSyncWhiteList, path)) {
        callback(false);
        return;
    }

    const qint64 limit = _syncOptions._newBigFolderSizeLimit;
    // A negative limit means no limit. With 0 even an empty folder is reported, because 0 is not
    // below 0.
    if (limit < 0 || !vfsOff) {
        callback(false);
        return;
    }

    auto *propfindJob = new PropfindJob(_account, _remoteFolder + path, this);
    propfindJob->setProperties({ "resourcetype", QByteArray(Protocol::skNamespace) + ":size" });
    // A failed size query lets the folder through; without an answer the caller would be left
    // waiting.
    connect(propfindJob, &PropfindJob::finishedWithError, this, [callback] { callback(false); });
    connect(propfindJob, &PropfindJob::result, this, [this, path, limit, callback](const QVariantMap &values) {
        bool ok = false;
        qint64 size = values.value(QStringLiteral("size")).toLongLong(&ok);
        if (!ok)
            size = 0;
        if (size < limit) {
            const QString entry = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
            // Remembering the folder spares its subfolders a size query of their own, as the
            // prefix search can find them under this entry. upper_bound gives the position that
            // keeps the list sorted.
            const auto it = std::upper_bound(_selectiveSyncWhiteList.begin(), _selectiveSyncWhiteList.end(), entry);
            _selectiveSyncWhiteList.insert(it, entry);
            callback(false);
            return;
        }
        Q_EMIT newBigFolder(path, false);
        callback(true);
    });
    propfindJob->start();
}

QString DiscoveryPhase::adjustRenamedPath(const QString &path, SyncFileItem::Direction direction) const
{
    return SKV::adjustRenamedPath(direction == SyncFileItem::Down ? _renamedItemsRemote : _renamedItemsLocal, path);
}

// Withdraws a planned deletion from each place that may hold it: the reported item, the removed
// directories and the queued job. The flag tells whether an item or job was found, and a queued
// job's ETag takes precedence over the item's.
QPair<bool, QByteArray> DiscoveryPhase::findAndCancelDeletedJob(const QString &originalPath)
{
    bool found = false;
    QByteArray oldEtag;
    const auto it = _deletedItems.find(originalPath);
    if (it != _deletedItems.end()) {
        const SyncFileItemPtr item = *it;
        const auto instruction = item->_instruction;
        if (instruction == FsWalkEnums::FSWALK_INSTRUCTION_IGNORE && item->_type == FsWalkEnums::ItemTypeVirtualFile) {
            // A re-created placeholder that ended up ignored; it stays as it is.
            found = true;
            oldEtag = item->_etag;
        } else {
            const bool isRemove = instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
            const bool isRecreatedPlaceholder =
                item->_type == FsWalkEnums::ItemTypeVirtualFile && instruction == FsWalkEnums::FSWALK_INSTRUCTION_NEW;
            const bool isRestoration = item->_isRestoration && instruction == FsWalkEnums::FSWALK_INSTRUCTION_NEW;
            // A deletion that its back-off held back: the rename takes its place and meets the
            // back-off of its own, so the run goes on either way.
            const bool isHeldBack =
                instruction == FsWalkEnums::FSWALK_INSTRUCTION_IGNORE && item->_status == SyncFileItem::BlacklistedError;
            if (isHeldBack) {
                item->_status = SyncFileItem::NoStatus;
                item->_errorString.clear();
            }
            // An unexpected state is reported as fatal, yet the function runs on, neutralises the
            // item and returns it as found.
            if (!isRemove && !isRecreatedPlaceholder && !isRestoration && !isHeldBack) {
                qCWarning(lcDiscovery) << "ENFORCE(FAILING)" << originalPath;
                qCWarning(lcDiscovery) << "instruction == FSWALK_INSTRUCTION_REMOVE" << isRemove;
                qCWarning(lcDiscovery) << "(item->_type == ItemTypeVirtualFile && instruction == FSWALK_INSTRUCTION_NEW)"
                                       << isRecreatedPlaceholder;
                qCWarning(lcDiscovery) << "(item->_isRestoration && instruction == FSWALK_INSTRUCTION_NEW)" << isRestoration;
                qCWarning(lcDiscovery) << "instruction" << instruction << "type" << item->_type << "restoration"
                                       << item->_isRestoration;
                Q_EMIT addErrorToGui(SyncFileItem::FatalError,
                    QCoreApplication::translate("SKV::DiscoveryPhase", "Error while canceling deletion of a file"),
                    originalPath, ErrorCategory::GenericError);
                Q_EMIT fatalError(QCoreApplication::translate("SKV::DiscoveryPhase", "Error while canceling deletion of %1")
                                      .arg(originalPath),
                    ErrorCategory::GenericError);
            }
            // The item was already reported; the engine shares it and sees the change.
            item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NONE;
            found = true;
            oldEtag = item->_etag;
        }
        _deletedItems.erase(it);
    }

    _removedDirectories.remove(originalPath);
    // take() yields null for an unknown path, and it removes the entry before the delete, so the
    // destructor cannot meet the job again.
    if (ProcessDirectoryJob *job = _queuedDeletedDirectories.take(originalPath)) {
        oldEtag = job->_dirItem->_etag;
        delete job;
        found = true;
    }
    return { found, oldEtag };
}

void DiscoveryPhase::keepUncheckedRenameSource(const QString &originalPath)
{
    _uncheckedRenameSources.insert(originalPath);
    // The result is ignored, since the path need not have been up for deletion.
    findAndCancelDeletedJob(originalPath);
}

void DiscoveryPhase::enqueueDirectoryToDelete(const QString &path, ProcessDirectoryJob *job)
{
    ProcessDirectoryJob *previous = _queuedDeletedDirectories.value(path);
    _queuedDeletedDirectories[path] = job;
    // A newer job for the same path replaces the older one; the comparison keeps a job queued
    // twice from being deleted.
    if (previous && previous != job)
        previous->deleteLater();
    const auto &item = job->_dirItem;
    if (item && item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_REMOVE)
        _removedDirectories.insert(path, item);
    if (item && item->_isRestoration && item->_direction == SyncFileItem::Down
        && item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_NEW)
        _directoriesToRestore.append(path);
}

void DiscoveryPhase::keepRemovedAncestors(const QString &path, const SyncFileItem &kept)
{
    for (auto it = _removedDirectories.cbegin(); it != _removedDirectories.cend(); ++it) {
        SyncFileItem &folder = *it.value();
        // The slash limits this to true ancestors: a removed A is kept for A/b, but not for AB/c.
        // Folders whose removal was already withdrawn are left alone.
        if (!path.startsWith(it.key() + QLatin1Char('/')) || folder._instruction != FsWalkEnums::FSWALK_INSTRUCTION_REMOVE)
            continue;
        // Reported already; the engine shares the item and sees the change.
        qCInfo(lcDiscovery) << "Not removing" << it.key() << "for what" << path << "keeps";
        folder._instruction = kept._instruction;
        folder._direction = kept._direction;
    }
}

void DiscoveryPhase::startJob(ProcessDirectoryJob *job)
{
    ENFORCE(!_currentRootJob);
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] { rootJobFinished(job); });
    // Set before start(), because rootJobFinished() and scheduleMoreJobs() rely on it as soon as
    // the job runs.
    _currentRootJob = job;
    // Hands over the free slots: a limit of 6 with 2 active listings leaves 4.
    job->start(parallelListingLimit() - _currentlyActiveJobs);
}

void DiscoveryPhase::rootJobFinished(ProcessDirectoryJob *job)
{
    SKV_ASSERT(_currentRootJob == job);
    // Must be cleared before startJob() below, which requires that no root job is current.
    _currentRootJob = nullptr;
    if (job->_dirItem)
        Q_EMIT itemDiscovered(job->_dirItem);
    job->deleteLater();

    if (!_queuedDeletedDirectories.isEmpty()) {
        // Keys come in sorted order, so a queued A is processed before A/b.
        ProcessDirectoryJob *next = _queuedDeletedDirectories.take(_queuedDeletedDirectories.firstKey());
        startJob(next);
        return;
    }
    Q_EMIT finished();
}

int DiscoveryPhase::parallelListingLimit() const
{
    // At least one listing is allowed, so a setting of 0 cannot stall discovery.
    return qMax(1, _syncOptions._parallelJobs);
}

void DiscoveryPhase::scheduleMoreJobs()
{
    const int limit = parallelListingLimit();
    // Between or after root jobs there is nothing to feed, so a late timer call does nothing.
    if (_currentRootJob && _currentlyActiveJobs < limit)
        _currentRootJob->processSubJobs(limit - _currentlyActiveJobs);
}

void DiscoveryPhase::scheduleMoreJobsLater()
{
    // Runs after the caller's stack has unwound, and not at all if this object is gone by then.
    QTimer::singleShot(0, this, &DiscoveryPhase::scheduleMoreJobs);
}

} // namespace SKV
