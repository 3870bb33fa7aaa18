// SPDX-License-Identifier: GPL-2.0-or-later
#include "mounteddisks.h"

#include <QFile>
#include <QLoggingCategory>

#include <sys/stat.h>

namespace SKV {

// Remembers the device and inode of noted folders and tells later whether a path still lies on the
// same disk. holds() picks the closest noted folder, checks that it is still the same directory,
// then climbs from the path to the nearest entry that exists and compares devices. setLocalDir()
// has to come first, as full paths are made by plain concatenation.
Q_LOGGING_CATEGORY(lcMountedDisks, "corvane.sync.mounteddisks", QtInfoMsg)

bool MountedDisks::look(const QString &path, Place *place, bool followLink)
{
    struct stat info;
    const QByteArray encoded = QFile::encodeName(path);
    if ((followLink ? ::stat(encoded.constData(), &info) : ::lstat(encoded.constData(), &info)) != 0)
        return false;
    place->device = quint64(info.st_dev);
    place->inode = quint64(info.st_ino);
    return true;
}

bool MountedDisks::note(const QString &relativePath)
{
    Place place;
    if (!look(_localDir + relativePath, &place, true))
        return false;
    _noted.insert(relativePath, place);
    return true;
}

bool MountedDisks::holds(const QString &relativePath) const
{
    // The closest noted folder: the longest key that is the path or one of its parents.
    auto closest = _noted.cend();
    for (auto it = _noted.cbegin(); it != _noted.cend(); ++it) {
        const QString &folder = it.key();
        // Equality is tested first, so a path that starts with folder is longer and at() stays in
        // range. The slash keeps "a/bc" from counting as below "a/b".
        const bool above = folder.isEmpty() || relativePath == folder
            || (relativePath.startsWith(folder) && relativePath.at(folder.size()) == QLatin1Char('/'));
        if (above && (closest == _noted.cend() || folder.size() > closest.key().size()))
            closest = it;
    }
    if (closest == _noted.cend())
        return true;

    Place folder;
    if (!look(_localDir + closest.key(), &folder, true) || folder.device != closest->device || folder.inode != closest->inode) {
        qCWarning(lcMountedDisks) << "The folder" << _localDir + closest.key() << "is no longer the one synced";
        return false;
    }
    QString path = relativePath;
    Place place;
    // With only the root noted and "a/b/new.txt" not there yet, this tries "a/b", then "a".
    // Reaching the noted folder's length means nothing exists below it, and that folder was
    // checked above.
    while (path.size() > closest.key().size() && !look(_localDir + path, &place, false))
        path.truncate(qMax(0, path.lastIndexOf(QLatin1Char('/'))));
    if (path.size() <= closest.key().size())
        return true;
    if (place.device == closest->device)
        return true;
    qCWarning(lcMountedDisks) << _localDir + path << "is not on the disk of" << _localDir + closest.key();
    return false;
}

} // namespace SKV
