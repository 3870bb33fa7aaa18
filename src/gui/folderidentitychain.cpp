// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderidentitychain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace SKV {

FolderIdentityChain::FolderIdentityChain(const QString &path)
    : _place(path)
    , _mountsBelow(path)
{
    if (path.isEmpty())
        return;
    // Parents by name, as given: each one's numbers say where it really is, links and mounts
    // included.
    QString current = QDir::cleanPath(QDir(path).absolutePath());
    bool first = true;
    for (;;) {
        struct stat info;
        if (::stat(QFile::encodeName(current).constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
            _chain.append({info.st_dev, info.st_ino});
            if (first)
                _exists = true;
        }
        first = false;
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
}

QString FolderIdentityChain::relativePath(const QString &path, const QString &folder)
{
    const FolderIdentityChain target(folder);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !target._exists)
        return QString();
    QString current = canonical;
    QStringList below;
    for (;;) {
        if (FolderIdentityChain(current).isSameFolder(target))
            return below.join(QLatin1Char('/'));
        const QFileInfo info(current);
        if (info.path() == current) { // not below it by name: perhaps a bind mount of a folder below
            const FileSystemPlace place(canonical);
            const QString below = place.pathBelow(target._place);
            return below.isEmpty() ? target._mountsBelow.pathTo(place) : below;
        }
        below.prepend(info.fileName());
        current = info.path();
    }
}

bool FolderIdentityChain::isSameFolder(const FolderIdentityChain &other) const
{
    return _exists && other._exists && _chain.first() == other._chain.first();
}

bool FolderIdentityChain::liesInside(const FolderIdentityChain &other) const
{
    if (!other._exists)
        return false;
    // An existing path is not inside itself; a missing one would be created in the first entry.
    const int start = _exists ? 1 : 0;
    for (int i = start; i < _chain.size(); ++i) {
        if (_chain.at(i) == other._chain.first())
            return true;
    }
    // A bind mount of a folder below the other one has parents of its own; a bind mount inside
    // the other one brings this path in without being one of its parents.
    return !_place.pathBelow(other._place).isEmpty() || !other._mountsBelow.pathTo(_place).isEmpty();
}

} // namespace SKV
