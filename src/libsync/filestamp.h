// SPDX-License-Identifier: GPL-2.0-or-later
// What tells a file's content apart from an earlier one at the same path: any write moves the
// change time, even one that sets the modification time back. A plain value; uploads keep it
// in their resume record.
#pragma once

#include <QString>

namespace SKV {

struct FileStamp
{
    qint64 size = -1;
    qint64 mtimeNsec = 0;
    qint64 ctimeNsec = 0;
    quint64 inode = 0;

    // The stamp of the file at path now; a default stamp when it cannot be read.
    static FileStamp of(const QString &path);

    bool operator==(const FileStamp &other) const
    {
        return size == other.size && mtimeNsec == other.mtimeNsec && ctimeNsec == other.ctimeNsec && inode == other.inode;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

} // namespace SKV
