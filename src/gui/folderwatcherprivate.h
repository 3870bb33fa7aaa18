// SPDX-License-Identifier: GPL-2.0-or-later
// The Linux back-end of the folder watcher: one inotify watch per directory of the tree,
// added and removed as directories come and go. The watcher owns it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;

namespace SKV {

class FolderWatcher;

class FolderWatcherPrivate : public QObject
{
    Q_OBJECT
public:
    // With a batch size, the tree is watched in batches of that size from the event loop, in
    // slices shared with the other folders' set-ups; without one the whole tree is watched at once.
    FolderWatcherPrivate(FolderWatcher *parent, const QString &path, int batchSize = 0);
    ~FolderWatcherPrivate() override;

    int testWatchCount() const { return _pathToWatch.size(); }
    // True once every directory of the tree is watched.
    bool isReady() const { return _ready; }
    // Watches the directories still waiting for their batch now.
    void completeSetup();
    // Watches up to count more directories; true once the whole tree is watched.
    bool setUpBatch(int count);
    // False when no inotify instance could be had: nothing is watched.
    bool isStarted() const { return _fd != -1; }
    // Drops the watches at and below path and watches that tree as it is now: a disk mounted
    // or unmounted there keeps no watch on the directory it covered or uncovered.
    void rewatch(const QString &path);

    // Every directory of the tree and each one that appears; plain writes too, as a file cut
    // short by path (truncate) closes nothing.
    static constexpr uint32_t watchMask = 0x1002FCE;

public Q_SLOTS:
    void slotReceivedNotification(int fd);
    void slotAddFolderRecursive(const QString &path);

private:
    void inotifyRegisterPath(const QString &path);
    bool findFoldersBelow(const QString &dir, QStringList &fullList) const;
    void removeFoldersBelow(const QString &path);
    void processEvents(const char *buffer, qint64 length);
    bool listSubdirectories(const QString &dir);
    bool hasNoSubdirectories(const QString &dir) const;
    void watchRootParent();
    void handleParentEvent(uint32_t mask, const char *name);
    void handleSelfEvent(int wd, QString path, uint32_t mask);
    void rootReplaced();

    bool _ready = false;
    FolderWatcher *_parent;
    QString _folder;
    QHash<int, QString> _watchToPath;
    // Ordered, so that a directory and everything below it form one run of keys.
    QMap<QString, int> _pathToWatch;
    QSocketNotifier *_socket = nullptr;
    int _fd = -1;
    // Directories found but not watched yet, in the order they were found.
    std::deque<QString> _pendingDirectories;
    // The folder that holds the root: it hears of the root removed, moved away or made anew.
    int _parentWatch = -1;
    QByteArray _rootName;
    // The device of the tree when its file system counts subdirectories in a directory's links.
    std::optional<dev_t> _linkCountDevice;
};

} // namespace SKV
