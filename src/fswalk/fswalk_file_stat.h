// SPDX-License-Identifier: GPL-2.0-or-later
// One entry of a local directory walk. The reader creates it and hands it to the caller,
// who owns it from then on; a Vfs may still change its item type while it is being read.
#pragma once

#include "fswalkenums.h"
#include "remotepermissions.h"

#include <QByteArray>
#include <QtGlobal>

struct fswalk_file_stat_s
{
    qint64 modtime = 0;
    qint64 size = 0;
    quint64 inode = 0;
    // The device and mount the entry lies on (0 where the system does not tell).
    quint64 device = 0;
    quint64 mountId = 0;
    // errno of a look at the entry that failed for another reason than its absence: the
    // entry is there but unreadable (a mount whose daemon died, an I/O error, no permission).
    int statError = 0;
    SKV::RemotePermissions remotePerm;
    ItemType type : 4;
    bool isHidden : 1;
    QByteArray path;
    // Full path of an entry whose name could not be decoded, kept as the raw bytes.
    QByteArray rawPath;

    fswalk_file_stat_s() : type(FsWalkEnums::ItemTypeSkip), isHidden(false) { }
};
