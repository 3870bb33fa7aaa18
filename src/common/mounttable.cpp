// SPDX-License-Identifier: GPL-2.0-or-later
#include "mounttable.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace SKV {

namespace {

// Newer kernels than the headers of this system know of.
#ifndef STATX_MNT_ID_UNIQUE
constexpr unsigned int STATX_MNT_ID_UNIQUE = 0x4000U;
#endif

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

// Fails also when the kernel leaves the requested bit out of stx_mask: an older kernel ignores
// bits it does not know, so a successful call alone does not mean that stx_mnt_id was filled. *id
// is written only on success.
bool mountIdOf(const QString &path, unsigned int mask, quint64 *id)
{
    struct statx info;
    // The flags make a symbolic link count as itself, not as its target, and keep the lookup from
    // triggering an automount.
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_BASIC_STATS | mask, &info)
            != 0
        || !(info.stx_mask & mask))
        return false;
    *id = info.stx_mnt_id;
    return true;
}

QString decodedName(const QByteArray &field)
{
    return QFile::decodeName(MountTable::decodeField(field));
}

} // namespace

const char *MountTable::tablePath()
{
    return "/proc/self/mountinfo";
}

MountTable MountTable::read()
{
    QFile file(QString::fromLatin1(tablePath()));
    if (!file.open(QIODevice::ReadOnly))
        return MountTable();
    return parse(file.readAll());
}

MountTable MountTable::parse(const QByteArray &text)
{
    MountTable table;
    // id, parent id, major:minor, root, mount point, options, optional fields, "-", type, source, ...
    for (const QByteArray &line : text.split('\n')) {
        // Splitting comes before decoding: a space inside a name is still written as "\040" here
        // and cannot cut its field in two.
        const QList<QByteArray> fields = line.split(' ');
        // The optional fields vary in number, so type and source are counted from the separator:
        // in "36 35 8:1 / /mnt rw - ext4 /dev/sda1 rw" it is field 6, the type 7 and the source 8.
        // The empty piece after the last newline has none and is skipped.
        const int separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 5 || separator + 2 >= fields.size())
            continue;
        Mount mount;
        bool ok = false;
        mount.id = fields.at(0).toULongLong(&ok);
        if (!ok)
            continue;
        mount.device = QString::fromLatin1(fields.at(2));
        mount.root = decodedName(fields.at(3));
        mount.mountPoint = decodedName(fields.at(4));
        mount.type = QString::fromUtf8(fields.at(separator + 1));
        mount.source = decodedName(fields.at(separator + 2));
        mount.line = line;
        table._mounts.append(mount);
    }
    return table;
}

// The result points into this table and must not be used after it is gone. Null also for a mount
// made after the table was read.
const MountTable::Mount *MountTable::mountOf(const QString &path) const
{
    quint64 id = 0;
    if (!mountIdOf(path, STATX_MNT_ID, &id))
        return nullptr;
    for (const Mount &mount : _mounts) {
        if (mount.id == id)
            return &mount;
    }
    return nullptr;
}

QVector<MountTable::Mount> MountTable::below(const QString &folder) const
{
    // "/" stays itself, any other folder gets its separator, so that "/a/bc" is not below "/a/b".
    const QString prefix = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
    QVector<Mount> result;
    for (const Mount &mount : _mounts) {
        // For "/" the root mount's own mount point equals the prefix; the length test leaves it
        // out.
        if (mount.mountPoint.startsWith(prefix) && mount.mountPoint.size() > prefix.size())
            result.append(mount);
    }
    return result;
}

quint64 MountTable::lastingMountId(const QString &path)
{
    quint64 id = 0;
    if (mountIdOf(path, STATX_MNT_ID_UNIQUE, &id) || mountIdOf(path, STATX_MNT_ID, &id))
        return id;
    return 0;
}

QByteArray MountTable::decodeField(const QByteArray &field)
{
    QByteArray decoded;
    decoded.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied unchanged.
        if (field.at(i) == '\\' && i + 3 < field.size() && isOctalDigit(field.at(i + 1))
            && isOctalDigit(field.at(i + 2)) && isOctalDigit(field.at(i + 3))) {
            // For "\040" this gives (4 << 3) = 32, a space.
            decoded.append(char(((field.at(i + 1) - '0') << 6) | ((field.at(i + 2) - '0') << 3) | (field.at(i + 3) - '0')));
            i += 3;
        } else {
            decoded.append(field.at(i));
        }
    }
    return decoded;
}

} // namespace SKV
