// SPDX-License-Identifier: GPL-2.0-or-later
#include "mountsbelow.h"

#include "mounttable.h"

#include <QFileInfo>

namespace SKV {

namespace {

// "/" stays itself, any other folder gets its separator, so that "/a/bc" is not below "/a/b".
QString asPrefix(const QString &folder)
{
    return folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
}

} // namespace

MountsBelow::MountsBelow(const QString &folder)
{
    // Links are resolved first because the mount table lists real paths. The result is empty for a
    // folder that does not exist.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty())
        return;
    const QString prefix = asPrefix(canonical);
    // Cutting off the prefix leaves no leading slash: for /home/a, the mount point /home/a/usb
    // becomes "usb".
    for (const MountTable::Mount &mount : MountTable::read().below(canonical))
        _mounts.append({mount.mountPoint, mount.mountPoint.mid(prefix.size()), mount.device, mount.root});
}

QString MountsBelow::pathTo(const FileSystemPlace &place) const
{
    if (!place.isKnown())
        return QString();
    for (const Mount &mount : _mounts) {
        if (mount.device != place.device())
            continue;
        if (place.path() == mount.root)
            return mount.relativePath;
        const QString rootPrefix = asPrefix(mount.root);
        // A mount at "usb" showing /data turns the place /data/x/y into "usb/x/y".
        if (place.path().startsWith(rootPrefix))
            return mount.relativePath + QLatin1Char('/') + place.path().mid(rootPrefix.size());
        // The reverse case: for the place /data, a mount showing only /data/x yields its own mount
        // point.
        if (mount.root.startsWith(asPrefix(place.path())))
            return mount.relativePath;
    }
    return QString();
}

} // namespace SKV
