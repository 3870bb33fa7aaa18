// SPDX-License-Identifier: GPL-2.0-or-later
#include "lockwatcher.h"

#include "filesystembase.h"

#include <QLoggingCategory>

namespace SKV {

// Polls a set of paths on a repeating timer that starts with the object. Each pass checks every
// path, emits fileUnlocked for those no longer locked and then drops them, so a path is reported
// once unless it is added again.
Q_LOGGING_CATEGORY(lcLockWatcher, "corvane.gui.lockwatcher", QtInfoMsg)

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
    , _timer(Clock::instance()->createTimer(this))
{
    connect(_timer, &Timer::timeout, this, &LockWatcher::checkFiles);
    _timer->start(defaultCheckInterval);
}

void LockWatcher::addFile(const QString &path)
{
    qCInfo(lcLockWatcher) << "Watching for lock of" << path << "being released";
    _watchedPaths.insert(path);
}

void LockWatcher::setCheckInterval(std::chrono::milliseconds interval)
{
    _timer->start(interval);
}

void LockWatcher::checkFiles()
{
    QSet<QString> unlocked;
    // Walks a copy, so a slot that calls addFile while fileUnlocked is emitted does not change the
    // set under iteration.
    const QSet<QString> watched = _watchedPaths;
    for (const QString &path : watched) {
        if (!FileSystem::isFileLocked(path)) {
            qCInfo(lcLockWatcher) << "Lock of" << path << "was released";
            Q_EMIT fileUnlocked(path);
            unlocked.insert(path);
        }
    }
    _watchedPaths.subtract(unlocked);
}

} // namespace SKV
