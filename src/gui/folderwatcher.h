// SPDX-License-Identifier: GPL-2.0-or-later
// Watches a sync folder's whole local tree and reports changed paths to the folder, after
// dropping the journal's own files, repeats within a short window and excluded paths. It also
// notices office lock files that go away and proves once after start that events arrive.
// The folder owns its watcher; the watcher owns its platform back-end.
#pragma once

#include "clock.h"

#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcFolderWatcher)

class Folder;
class FolderWatcherPrivate;

class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    // Absolute-path exclusion test of the folder's rules.
    using ExclusionTest = std::function<bool(const QString &path)>;

    explicit FolderWatcher(Folder *folder = nullptr);
    ~FolderWatcher() override;

    // Sets up watches for the whole tree below root at once.
    void init(const QString &root);
    // Watches the first directories of the tree at once and the rest in batches from the event
    // loop, so that many large folders do not hold up the start.
    void initInBatches(const QString &root);
    // True once every directory of the tree is watched: a change made from then on is seen.
    bool isReady() const;
    // Watches the directories still waiting for their batch now.
    void completeSetup();
    // Watches the tree at and below path anew: something was mounted or unmounted there.
    void rewatch(const QString &path);

    // The folder hands over its exclusion rules; without them nothing is excluded.
    void setExclusionTest(ExclusionTest test) { _exclusionTest = std::move(test); }
    // Mirrors whether the folder's account offers file locking.
    void setUnlockWatch(bool on) { _unlockWatch = on; }

    bool pathIsIgnored(const QString &path) const;
    // False while nothing is watched (no inotify instance to be had) or watches ran out.
    bool isReliable() const;

    // Touches the file and expects to hear of it within the self-test time.
    void startNotificatonTest(const QString &path);

    // Number of directories currently watched.
    int testLinuxWatchCount() const;

Q_SIGNALS:
    void pathChanged(const QString &path);
    void filesLockReleased(const QSet<QString> &files);
    // Events were lost; the next run must read the whole local tree.
    void lostChanges();
    void becameUnreliable(const QString &message);

protected Q_SLOTS:
    void changeDetected(const QString &path);
    void changeDetected(const QStringList &paths);

private Q_SLOTS:
    void startNotificationTestWhenReady();

private:
    friend class FolderWatcherPrivate;

    void start();

    void appendSubPaths(const QString &dir, QStringList &list) const;
    QString possiblyAddUnlockedFilePath(const QString &path) const;
    QString findMatchingUnlockedFileInDir(const QString &dirPath, const QString &name) const;

    std::unique_ptr<FolderWatcherPrivate> _d;
    QString _root;
    int _batchSize = 0;
    // Until inotify can be had again; longer after each failed try.
    std::chrono::milliseconds _startRetryDelay;
    Stopwatch _timer;
    QSet<QString> _lastPaths;
    Folder *_folder;
    ExclusionTest _exclusionTest;
    bool _isReliable = true;
    bool _unlockWatch = false;
    QString _testNotificationPath;
};

} // namespace SKV
