// SPDX-License-Identifier: GPL-2.0-or-later
// One entry of a local directory as the discovery listing reports it. A plain value that
// travels from the listing thread to the directory job by copy.
#pragma once

#include "fswalkenums.h"

#include <QMetaType>
#include <QString>
#include <QVector>

namespace SKV {

struct LocalInfo
{
    // A null name makes the record invalid.
    QString name;
    qint64 modtime = 0;
    qint64 size = 0;
    quint64 inode = 0;
    ItemType type = FsWalkEnums::ItemTypeSkip;
    bool isDirectory = false;
    bool isHidden = false;
    bool isVirtualFile = false;
    bool isSymLink = false;
    // errno of a look at an entry that is there but could not be read; nothing is decided for it.
    int statError = 0;
    // A folder on another device or mount than the listed folder.
    bool isMountPoint = false;

    bool isValid() const { return !name.isNull(); }
};

} // namespace SKV

Q_DECLARE_METATYPE(SKV::LocalInfo)
Q_DECLARE_METATYPE(QVector<SKV::LocalInfo>)
