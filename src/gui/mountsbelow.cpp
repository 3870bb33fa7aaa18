// SPDX-License-Identifier: GPL-2.0-or-later
#include "mountsbelow.h"

#include <QFile>
#include <QFileInfo>

namespace SKV {

namespace {

const char mountTable[] = "/proc/self/mountinfo";

// "/" stays itself, any other folder gets its separator, so that "/a/bc" is not below "/a/b".
QString asPrefix(const QString &folder)
{
    return folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
}

} // namespace

MountsBelow::MountsBelow(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty())
        return;
    QFile file(QString::fromLatin1(mountTable));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString prefix = asPrefix(canonical);
    // Lines of the mount table: id, parent id, major:minor, root, mount point, and more.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QString mountPoint = QFile::decodeName(FileSystemPlace::decodeMountField(fields.at(4)));
        if (!mountPoint.startsWith(prefix) || mountPoint.size() == prefix.size())
            continue;
        _mounts.append({mountPoint, mountPoint.mid(prefix.size()), QString::fromLatin1(fields.at(2)),
                        QFile::decodeName(FileSystemPlace::decodeMountField(fields.at(3)))});
    }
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
        if (place.path().startsWith(rootPrefix))
            return mount.relativePath + QLatin1Char('/') + place.path().mid(rootPrefix.size());
        if (mount.root.startsWith(asPrefix(place.path())))
            return mount.relativePath;
    }
    return QString();
}

} // namespace SKV
