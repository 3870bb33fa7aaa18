// SPDX-License-Identifier: GPL-2.0-or-later
#include "mountidentity.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace SKV {

namespace {

const char mountTable[] = "/proc/self/mountinfo";

bool statMount(const QString &path, struct statx *info)
{
    return ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                   STATX_BASIC_STATS | STATX_MNT_ID, info)
        == 0;
}

} // namespace

QString MountIdentity::of(const QString &path)
{
    struct statx info;
    if (!statMount(path, &info) || !(info.stx_mask & STATX_MNT_ID))
        return QString();
    QFile file(QString::fromLatin1(mountTable));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray id = QByteArray::number(quint64(info.stx_mnt_id));
    // id, parent id, major:minor, root, mount point, options, optional fields, "-", type, source, ...
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || fields.at(0) != id)
            continue;
        const int separator = fields.indexOf("-");
        if (separator < 0 || separator + 2 >= fields.size())
            return QString();
        QByteArray source = fields.at(separator + 2);
        // A disk file system keeps its id from its UUID, whichever loop or device it comes through.
        struct statfs fs;
        if (::statfs(QFile::encodeName(path).constData(), &fs) == 0) {
            quint64 fsid = 0;
            static_assert(sizeof(fs.f_fsid) == sizeof(fsid), "two 32-bit halves");
            memcpy(&fsid, &fs.f_fsid, sizeof(fsid));
            if (fsid != 0)
                source = "fsid:" + QByteArray::number(fsid, 16);
        }
        return QString::fromUtf8(fields.at(separator + 1) + ' ' + source + ' ' + fields.at(3));
    }
    return QString();
}

bool MountIdentity::isMountPoint(const QString &folder)
{
    struct statx self;
    struct statx parent;
    const QString cleaned = QDir::cleanPath(folder);
    if (!statMount(cleaned, &self) || !statMount(cleaned + QStringLiteral("/.."), &parent))
        return false;
    if (self.stx_dev_major != parent.stx_dev_major || self.stx_dev_minor != parent.stx_dev_minor)
        return true;
    return (self.stx_mask & parent.stx_mask & STATX_MNT_ID) && self.stx_mnt_id != parent.stx_mnt_id;
}

} // namespace SKV
