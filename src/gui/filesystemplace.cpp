// SPDX-License-Identifier: GPL-2.0-or-later
#include "filesystemplace.h"

#include "mounttable.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace SKV {

// Translates a path into a device and a path from that file system's root, so that two names of
// one place compare equal. The constructor climbs to the nearest existing ancestor, resolves its
// links, finds its mount and puts the missing names back below it; any early return leaves the
// place unknown. pathBelow then needs only the two stored values.
FileSystemPlace::FileSystemPlace(const QString &path)
{
    if (path.isEmpty())
        return;
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        if (info.path() == existing)
            return;
        missing.prepend(info.fileName());
        existing = info.path();
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return;
    const MountTable table = MountTable::read();
    const MountTable::Mount *found = table.mountOf(canonical);
    if (!found)
        return;
    const MountTable::Mount &mount = *found;
    QString inside;
    if (mount.mountPoint != QLatin1String("/")) {
        if (canonical != mount.mountPoint && !canonical.startsWith(mount.mountPoint + QLatin1Char('/')))
            return; // a mount point outside this process's view
        inside = canonical.mid(mount.mountPoint.size());
    } else {
        inside = canonical;
    }
    missing.prepend(inside);
    // With the mount root "/data", the mount point "/mnt/x" and the path "/mnt/x/a/b", this yields
    // "/data/a/b".
    _path = QDir::cleanPath(mount.root + QLatin1Char('/') + missing.join(QLatin1Char('/')));
    _device = mount.device;
}

QString FileSystemPlace::pathBelow(const FileSystemPlace &other) const
{
    // An unknown other place needs no test of its own: its empty device differs from a known one.
    if (!isKnown() || _device != other._device)
        return QString();
    const QString prefix = other._path == QLatin1String("/") ? other._path : other._path + QLatin1Char('/');
    if (_path.size() <= prefix.size() || !_path.startsWith(prefix))
        return QString();
    return _path.mid(prefix.size());
}

} // namespace SKV
