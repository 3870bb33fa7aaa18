// SPDX-License-Identifier: GPL-2.0-or-later
#include "mountidentity.h"

#include "mounttable.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <blkid/blkid.h>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace SKV {

namespace {

const QLatin1String uuidKind("uuid");
const QLatin1String sourceKind("source");
const char uuidLinks[] = "/dev/disk/by-uuid";

bool statMount(const QString &path, struct statx *info)
{
    // The kernel may leave the mount ID out although it is asked for, so success here does not
    // prove that field filled; readers check stx_mask first.
    return ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                   STATX_BASIC_STATS | STATX_MNT_ID, info)
        == 0;
}

// Fields are joined by spaces: a space, tab, newline or backslash inside one is escaped as the
// mount table does it.
QString escaped(const QString &field)
{
    QString result;
    for (const QChar c : field) {
        // Three octal digits, zero-padded: a space (32) becomes "\040" and a backslash (92)
        // "\134". Escaping the backslash too keeps the text reversible.
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\\'))
            result += QStringLiteral("\\%1").arg(c.unicode(), 3, 8, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

QString unescaped(const QString &field)
{
    return QString::fromUtf8(MountTable::decodeField(field.toUtf8()));
}

QString uuidFromLinks(dev_t device)
{
    const QDir links(QString::fromLatin1(uuidLinks));
    for (const QString &name : links.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat target;
        // stat() follows the link to the device node; st_rdev is the device that node stands for,
        // while st_dev would be the file system holding the node.
        if (::stat(QFile::encodeName(links.filePath(name)).constData(), &target) == 0 && S_ISBLK(target.st_mode)
            && target.st_rdev == device)
            return name;
    }
    return QString();
}

QString uuidFromSuperblock(const QByteArray &source)
{
    blkid_probe probe = blkid_new_probe_from_filename(source.constData());
    if (!probe)
        return QString();
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
    QString uuid;
    const char *value = nullptr;
    // Zero is the only success code: finding nothing, conflicting signatures and read errors all
    // leave the UUID empty. The value belongs to the probe, so it is copied before the probe is
    // freed.
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value)
        uuid = QString::fromLatin1(value);
    blkid_free_probe(probe);
    return uuid;
}

// The UUID of a file system mounted from a device or an image file: udev's links where they
// name it, else the superblock itself (which needs the right to read the device).
QString uuidOf(const MountTable::Mount &mount)
{
    // Sources such as "tmpfs" or "host:/export" name no local file; the empty result makes of()
    // fall back to the source form.
    if (!mount.source.startsWith(QLatin1Char('/')))
        return QString();
    const QByteArray source = QFile::encodeName(mount.source);
    struct stat info;
    if (::stat(source.constData(), &info) != 0 || !(S_ISBLK(info.st_mode) || S_ISREG(info.st_mode)))
        return QString();
    if (S_ISBLK(info.st_mode)) {
        const QString linked = uuidFromLinks(info.st_rdev);
        if (!linked.isEmpty())
            return linked;
    }
    return uuidFromSuperblock(source);
}

QString sourceForm(const MountTable::Mount &mount)
{
    return QStringList{sourceKind, escaped(mount.type), escaped(mount.source), escaped(mount.root)}.join(QLatin1Char(' '));
}

// What earlier versions recorded: type, the statfs id where it is not 0, else the source, and
// the root, the last three as the table escapes them.
QString olderForm(const MountTable::Mount &mount, const QString &path)
{
    // The number of optional fields before the "-" varies, so type and source are found relative
    // to it. In "40 25 8:1 / /data rw shared:1 - ext4 /dev/sda1 rw" the separator is field 7,
    // giving "ext4 /dev/sda1 /", or "ext4 fsid:1a2b /" when the id is 0x1a2b.
    const QList<QByteArray> fields = mount.line.split(' ');
    const int separator = fields.indexOf("-");
    QByteArray source = fields.at(separator + 2);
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

} // namespace

QString MountIdentity::of(const QString &path)
{
    const MountTable table = MountTable::read();
    const MountTable::Mount *mount = table.mountOf(path);
    if (!mount)
        return QString();
    const QString uuid = uuidOf(*mount);
    if (uuid.isEmpty())
        return sourceForm(*mount);
    return QStringList{uuidKind, escaped(uuid), escaped(mount->root)}.join(QLatin1Char(' '));
}

// Older records begin directly with the file system type. Including the space in the test keeps a
// type that merely starts with one of the kind words from being taken for a kind.
bool MountIdentity::isOlderForm(const QString &recorded)
{
    return !recorded.startsWith(uuidKind + QLatin1Char(' ')) && !recorded.startsWith(sourceKind + QLatin1Char(' '));
}

// Rebuilds the identity in the form the record was written in and compares the texts. Only a UUID
// gives Same; a device name or statfs id can come to stand for another file system, so those
// matches still depend on the content.
MountIdentity::Match MountIdentity::compare(const QString &recorded, const QString &path)
{
    const MountTable table = MountTable::read();
    const MountTable::Mount *mount = table.mountOf(path);
    if (!mount || recorded.isEmpty())
        return Match::Other;
    if (isOlderForm(recorded))
        return olderForm(*mount, path) == recorded ? Match::SameIfContentMatches : Match::Other;
    if (recorded.startsWith(sourceKind))
        return sourceForm(*mount) == recorded ? Match::SameIfContentMatches : Match::Other;
    // Only UUID records get here. If the UUID cannot be read now, of() returns the source form,
    // which never equals the record, so the answer is Other.
    return of(path) == recorded ? Match::Same : Match::Other;
}

QString MountIdentity::describe(const QString &recorded)
{
    const QStringList fields = recorded.split(QLatin1Char(' '));
    // Older records have no fixed kind field and are shown whole; the size check also guards the
    // field accesses below.
    if (isOlderForm(recorded) || fields.size() < 3)
        return unescaped(recorded);
    if (fields.at(0) == uuidKind)
        return QStringLiteral("UUID %1").arg(unescaped(fields.at(1)));
    return QStringLiteral("%1 %2").arg(unescaped(fields.at(1)), unescaped(fields.at(2)));
}

bool MountIdentity::isMountPoint(const QString &folder)
{
    struct statx self;
    struct statx parent;
    const QString cleaned = QDir::cleanPath(folder);
    if (!statMount(cleaned, &self) || !statMount(cleaned + QStringLiteral("/.."), &parent))
        return false;
    // For "/" the parent is the root itself, so both comparisons find no difference and the result
    // is false.
    if (self.stx_dev_major != parent.stx_dev_major || self.stx_dev_minor != parent.stx_dev_minor)
        return true;
    // A bind mount within one file system keeps the device number, and only the mount ID differs.
    // Unless both calls filled that field, the folder counts as no mount point.
    return (self.stx_mask & parent.stx_mask & STATX_MNT_ID) && self.stx_mnt_id != parent.stx_mnt_id;
}

} // namespace SKV
