// SPDX-License-Identifier: GPL-2.0-or-later
// Where a path really lies: the file system it is on and its path from that file system's own
// root, as the mount table tells. A bind mount of a subfolder has a path of its own that shares
// nothing with the subfolder's, but the same place. A plain value, taken from the disk when built.
#pragma once

#include <QString>

namespace SKV {

class FileSystemPlace
{
public:
    // A path that does not exist yet is placed below its nearest existing folder. The place stays
    // unknown where the mount table cannot be read.
    explicit FileSystemPlace(const QString &path);

    bool isKnown() const { return !_device.isEmpty(); }
    const QString &device() const { return _device; }
    const QString &path() const { return _path; }
    // The "/" separated path from the other place down to this one; empty when this one is not
    // strictly below it on the same file system, or either place is unknown.
    QString pathBelow(const FileSystemPlace &other) const;

private:
    QString _device; // "major:minor" as the mount table gives it
    QString _path; // from the file system's root, "/" separated, cleaned
};

} // namespace SKV
