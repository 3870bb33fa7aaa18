// SPDX-License-Identifier: GPL-2.0-or-later
#include "filesystemplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>

namespace SKV {

namespace {

const char mountTable[] = "/proc/self/mountinfo";

struct Mount
{
    QString device;
    QString root; // the folder of the file system that is mounted
    QString mountPoint;
};

// The entry of the mount the path is on, by the id the kernel gives for the path itself: stacked
// and hidden mounts need no guessing from the names.
bool findMount(const QString &existingPath, Mount *mount)
{
    struct statx info;
    if (::statx(AT_FDCWD, QFile::encodeName(existingPath).constData(), 0, STATX_MNT_ID, &info) != 0
        || !(info.stx_mask & STATX_MNT_ID))
        return false;
    QFile file(QString::fromLatin1(mountTable));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray id = QByteArray::number(quint64(info.stx_mnt_id));
    // Lines of the mount table: id, parent id, major:minor, root, mount point, and more.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5 || fields.at(0) != id)
            continue;
        mount->device = QString::fromLatin1(fields.at(2));
        mount->root = QFile::decodeName(FileSystemPlace::decodeMountField(fields.at(3)));
        mount->mountPoint = QFile::decodeName(FileSystemPlace::decodeMountField(fields.at(4)));
        return true;
    }
    return false;
}

bool isOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

} // namespace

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
    Mount mount;
    if (canonical.isEmpty() || !findMount(canonical, &mount))
        return;
    QString inside;
    if (mount.mountPoint != QLatin1String("/")) {
        if (canonical != mount.mountPoint && !canonical.startsWith(mount.mountPoint + QLatin1Char('/')))
            return; // a mount point outside this process's view
        inside = canonical.mid(mount.mountPoint.size());
    } else {
        inside = canonical;
    }
    missing.prepend(inside);
    _path = QDir::cleanPath(mount.root + QLatin1Char('/') + missing.join(QLatin1Char('/')));
    _device = mount.device;
}

QString FileSystemPlace::pathBelow(const FileSystemPlace &other) const
{
    if (!isKnown() || _device != other._device)
        return QString();
    const QString prefix = other._path == QLatin1String("/") ? other._path : other._path + QLatin1Char('/');
    if (_path.size() <= prefix.size() || !_path.startsWith(prefix))
        return QString();
    return _path.mid(prefix.size());
}

QByteArray FileSystemPlace::decodeMountField(const QByteArray &field)
{
    QByteArray decoded;
    decoded.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size() && isOctalDigit(field.at(i + 1))
            && isOctalDigit(field.at(i + 2)) && isOctalDigit(field.at(i + 3))) {
            decoded.append(char(((field.at(i + 1) - '0') << 6) | ((field.at(i + 2) - '0') << 3) | (field.at(i + 3) - '0')));
            i += 3;
        } else {
            decoded.append(field.at(i));
        }
    }
    return decoded;
}

} // namespace SKV
