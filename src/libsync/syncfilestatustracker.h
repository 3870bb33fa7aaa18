// SPDX-License-Identifier: GPL-2.0-or-later
// Tells file managers which overlay a path of a sync folder shows, and announces every change of
// it, from the engine's run signals, the problems of the last run and the journal.
// Each sync engine owns exactly one tracker.
#pragma once

#include "syncfileitem.h"
#include "syncfilestatus.h"

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcStatusTracker)

class SyncEngine;

class SyncFileStatusTracker : public QObject
{
    Q_OBJECT

public:
    enum SharedFlag {
        UnknownShared = 0,
        NotShared = 1,
        Shared = 2,
    };
    enum PathKnownFlag {
        PathUnknown = 0,
        PathKnown = 1,
    };

    explicit SyncFileStatusTracker(SyncEngine *syncEngine);

    // relativePath: inside the folder, no leading or trailing "/"; empty for the folder itself.
    SyncFileStatus fileStatus(const QString &relativePath);

public Q_SLOTS:
    void slotPathTouched(const QString &fileName);
    void slotAddSilentlyExcluded(const QString &folderPath);

Q_SIGNALS:
    void fileStatusChanged(const QString &systemFileName, SKV::SyncFileStatus fileStatus);

private Q_SLOTS:
    void slotAboutToPropagate(SKV::SyncFileItemVector &items);
    void slotItemCompleted(const SKV::SyncFileItemPtr &item);
    void slotSyncFinished();
    void slotSyncEngineRunningChanged();

private:
    struct PathComparator
    {
        bool operator()(const QString &lhs, const QString &rhs) const { return lhs < rhs; }
    };
    using ProblemsMap = std::map<QString, SyncFileStatus::SyncFileStatusTag, PathComparator>;

    SyncFileStatus resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag,
                                             PathKnownFlag isPathKnown = PathKnown);
    static SyncFileStatus::SyncFileStatusTag lookupProblem(const QString &pathToMatch, const ProblemsMap &problemMap);

    void incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag);
    void emitStatusOfCountedPath(const QString &relativePath, SharedFlag sharedFlag);
    // False when the item has no problem to show.
    bool recordProblemOf(const SyncFileItem &item);
    // Whether a problem of an item shows on the folders above it: an error, or a wait for a lock.
    static bool showsOnParents(SyncFileStatus::SyncFileStatusTag problem);
    void invalidateParentPaths(const QString &path);
    void emitFileStatus(const QString &relativePath);
    QString getSystemDestination(const QString &relativePath) const;

    SyncEngine *_syncEngine;
    ProblemsMap _syncProblems;
    QSet<QString> _dirtyPaths;
    // Reasons a path is syncing: itself, plus each direct child that is syncing.
    QHash<QString, int> _syncCount;
};

} // namespace SKV
