// SPDX-License-Identifier: GPL-2.0-or-later
// The Linux back-end of the folder watcher: one inotify watch per directory of the tree,
// added and removed as directories come and go. The watcher owns it.
#pragma once

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

namespace SKV {

class FolderWatcher;

class FolderWatcherPrivate : public QObject
{
    Q_OBJECT
public:
    FolderWatcherPrivate(FolderWatcher *parent, const QString &path);
    ~FolderWatcherPrivate() override;

    int testWatchCount() const { return _pathToWatch.size(); }
    bool isReady() const { return _ready; }

    // Every directory of the tree and each one that appears.
    static constexpr uint32_t watchMask = 0x1002FCC;

public Q_SLOTS:
    void slotReceivedNotification(int fd);
    void slotAddFolderRecursive(const QString &path);

private:
    void inotifyRegisterPath(const QString &path);
    bool findFoldersBelow(const QString &dir, QStringList &fullList) const;
    void removeFoldersBelow(const QString &path);
    void processEvents(const char *buffer, qint64 length);

    bool _ready = false;
    FolderWatcher *_parent;
    QString _folder;
    QHash<int, QString> _watchToPath;
    // Ordered, so that a directory and everything below it form one run of keys.
    QMap<QString, int> _pathToWatch;
    QSocketNotifier *_socket = nullptr;
    int _fd = -1;
};

} // namespace SKV
