// SPDX-License-Identifier: GPL-2.0-or-later
#include "localdiscoverytracker.h"

#include <QStringList>

namespace SKV {

// Keeps two sets of paths: those for the next partial discovery and those handed to the current
// run. Starting a partial run moves the first set into the second; items that complete well are
// struck from the second, and failed ones enter the first. At the end a failed run puts what is
// left of the second set back into the first, while a successful one drops it.
Q_LOGGING_CATEGORY(lcLocalDiscoveryTracker, "sync.localdiscoverytracker", QtInfoMsg)

LocalDiscoveryTracker::LocalDiscoveryTracker() = default;

void LocalDiscoveryTracker::addTouchedPath(const QString &relativePath)
{
    qCDebug(lcLocalDiscoveryTracker) << "inserted touched" << relativePath;
    _localDiscoveryPaths.insert(relativePath);
}

void LocalDiscoveryTracker::startSyncFullDiscovery()
{
    _localDiscoveryPaths.clear();
    _previousLocalDiscoveryPaths.clear();
    qCDebug(lcLocalDiscoveryTracker) << "full discovery";
}

void LocalDiscoveryTracker::startSyncPartialDiscovery()
{
    if (lcLocalDiscoveryTracker().isDebugEnabled()) {
        QStringList paths;
        for (const auto &path : _localDiscoveryPaths)
            paths.append(path);
        qCDebug(lcLocalDiscoveryTracker) << "partial discovery with paths: " << paths;
    }
    // A moved-from set has no specified content, so the clear() that follows is needed to start
    // collecting afresh.
    _previousLocalDiscoveryPaths = std::move(_localDiscoveryPaths);
    _localDiscoveryPaths.clear();
}

bool LocalDiscoveryTracker::isSuccessful(const SyncFileItem &item)
{
    switch (item._status) {
    case SyncFileItem::Success:
    case SyncFileItem::FileIgnored:
    case SyncFileItem::Restoration:
    case SyncFileItem::Conflict:
        return true;
    case SyncFileItem::NoStatus:
        // An item without a status counts as done only if there was nothing to carry out but a
        // metadata update.
        return item._instruction == FsWalkEnums::FSWALK_INSTRUCTION_NONE
            || item._instruction == FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA;
    default:
        return false;
    }
}

void LocalDiscoveryTracker::forgetPreviousPath(const QString &path)
{
    if (_previousLocalDiscoveryPaths.erase(path) > 0)
        qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << path;
}

void LocalDiscoveryTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (isSuccessful(*item)) {
        // A rename touches two paths, and either may have been in the list.
        forgetPreviousPath(item->_file);
        if (!item->_renameTarget.isEmpty())
            forgetPreviousPath(item->_renameTarget);
        return;
    }
    // Retried by the next run even when this run succeeds as a whole.
    _localDiscoveryPaths.insert(item->_file);
    qCDebug(lcLocalDiscoveryTracker) << "inserted error item" << item->_file;
}

void LocalDiscoveryTracker::slotSyncFinished(bool success)
{
    if (success) {
        qCDebug(lcLocalDiscoveryTracker) << "sync success, forgetting last sync's local discovery path list";
    } else {
        // Merged rather than assigned: the set already holds paths touched during the run and its
        // failed items. With "a" left over and "b" touched meanwhile, the next run looks at both.
        _localDiscoveryPaths.insert(_previousLocalDiscoveryPaths.begin(), _previousLocalDiscoveryPaths.end());
        qCDebug(lcLocalDiscoveryTracker) << "sync failed, keeping last sync's local discovery path list";
    }
    _previousLocalDiscoveryPaths.clear();
}

} // namespace SKV
