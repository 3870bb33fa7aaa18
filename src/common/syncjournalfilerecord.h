// SPDX-License-Identifier: GPL-2.0-or-later
// One journal row: the state in which an item was last seen identical locally and on the
// server. Plain values, owned by whoever read or built them; the journal keeps none.
#pragma once

#include "encryptionstatusenums.h"
#include "fswalkenums.h"
#include "remotepermissions.h"

#include <QByteArray>
#include <QString>

namespace SKV {

// The server lock of a file as the journal stores it.
class SyncJournalFileLockInfo
{
public:
    bool _locked = false;
    QString _lockOwnerDisplayName;
    QString _lockOwnerId;
    qint64 _lockOwnerType = 0;
    QString _lockEditorApp;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
};

class SyncJournalFileRecord
{
public:
    bool isValid() const { return !_path.isEmpty(); }
    QString path() const { return QString::fromUtf8(_path); }
    QString e2eMangledName() const { return QString::fromUtf8(_e2eMangledName); }
    bool isE2eEncrypted() const
    {
        return _e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    }
    bool isDirectory() const { return _type == FsWalkEnums::ItemTypeDirectory; }
    bool isFile() const { return _type == FsWalkEnums::ItemTypeFile || _type == FsWalkEnums::ItemTypeVirtualFileDehydration; }
    bool isVirtualFile() const { return _type == FsWalkEnums::ItemTypeVirtualFile || _type == FsWalkEnums::ItemTypeVirtualFileDownload; }
    QByteArray numericFileId() const;

    QByteArray _path;
    quint64 _inode = 0;
    qint64 _modtime = 0;
    ItemType _type = FsWalkEnums::ItemTypeSkip;
    QByteArray _etag;
    QByteArray _fileId;
    qint64 _fileSize = 0;
    RemotePermissions _remotePerm;
    bool _ignoredChildrenRemote = false;
    QByteArray _checksumHeader;
    QByteArray _e2eMangledName;
    EncryptionStatusEnums::JournalDbEncryptionStatus _e2eEncryptionStatus =
        EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    SyncJournalFileLockInfo _lockInfo;
    bool _isShared = false;
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;
};

// Encryption, lock and share fields are not compared.
bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs);
inline bool operator!=(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    return !(lhs == rhs);
}

} // namespace SKV
