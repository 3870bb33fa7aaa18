// SPDX-License-Identifier: GPL-2.0-or-later
// Tells when something is mounted or unmounted anywhere, by the kernel's own notice on the
// mount table, so that a disk or share that returns below a sync folder is synced without a
// restart. The folder manager owns one.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

namespace SKV {

class MountTableWatcher : public QObject
{
    Q_OBJECT
public:
    explicit MountTableWatcher(QObject *parent = nullptr);
    ~MountTableWatcher() override;

    bool isWatching() const { return _notifier != nullptr; }

    // What is mounted at the folder and below it, and the mount the folder itself lies on, as
    // one text: it changes when any of these is mounted, unmounted or replaced.
    static QString mountsAt(const QString &folder);
    // Where two texts of mountsAt differ: the folder when the mount it lies on changed, else
    // each mount point mounted, unmounted or replaced.
    static QStringList changedPlaces(const QString &folder, const QString &before, const QString &after);

Q_SIGNALS:
    void changed();

private:
    int _fd = -1;
    QSocketNotifier *_notifier = nullptr;
};

} // namespace SKV
