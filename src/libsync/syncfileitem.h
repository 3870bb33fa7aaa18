// SPDX-License-Identifier: GPL-2.0-or-later
// One file or folder of one sync run: what discovery decided for it and what propagation made
// of it. Always held by shared pointer; the engine, the propagator and the views share them.
#pragma once

#include "encryptionstatusenums.h"
#include "fswalkenums.h"
#include "remotepermissions.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QMap>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

namespace SKV {

Q_DECLARE_LOGGING_CATEGORY(lcFileItem)

class SyncJournalFileRecord;
class SyncFileItem;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
using SyncFileItemVector = QVector<SyncFileItemPtr>;

// Coarse class of a failure, sent with item and error signals.
enum class ErrorCategory {
    NoError = 0,
    GenericError = 1,
    NetworkError = 2,
    InsufficientRemoteStorage = 3,
};

class SyncFileItem
{
    Q_GADGET

public:
    enum Direction {
        None = 0,
        Up = 1,
        Down = 2,
    };
    Q_ENUM(Direction)

    enum Status {
        NoStatus = 0,
        FatalError = 1,
        NormalError = 2,
        SoftError = 3,
        Conflict = 4,
        FileIgnored = 5,
        FileLocked = 6,
        Restoration = 7,
        FileNameInvalid = 8,
        FileNameInvalidOnServer = 9,
        FileNameClash = 10,
        DetailError = 11,
        BlacklistedError = 12,
        Success = 13,
        // The local file was changing while it was read for upload: nothing was sent and the
        // next run takes it up again. Not an error.
        FileChanging = 14,
    };
    Q_ENUM(Status)

    enum LockStatus {
        UnlockedItem = 0,
        LockedItem = 1,
    };
    Q_ENUM(LockStatus)

    // The server may send any number; a fixed underlying type keeps such values defined.
    enum LockOwnerType : int {
        UserLock = 0,
        AppLock = 1,
        TokenLock = 2,
    };
    Q_ENUM(LockOwnerType)

    SyncFileItem();

    // Writes the item's result as a journal row; the inode is read from localFileName now.
    SyncJournalFileRecord toSyncJournalFileRecordWithInode(const QString &localFileName) const;
    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &rec);
    // properties: one entry of a WebDAV listing, property names without namespace.
    static SyncFileItemPtr fromProperties(const QString &filePath, const QMap<QString, QString> &properties);

    // Destination order, with "/" below every other character so a folder directly precedes
    // its contents.
    bool operator<(const SyncFileItem &other) const;

    QString destination() const { return _renameTarget.isEmpty() ? _file : _renameTarget; }
    bool isEmpty() const { return _file.isEmpty(); }
    bool isDirectory() const { return _type == FsWalkEnums::ItemTypeDirectory; }
    bool isEncrypted() const { return _encryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted; }
    bool hasErrorStatus() const
    {
        return _status == FatalError || _status == NormalError || _status == SoftError || !_errorString.isEmpty();
    }

    QString _file;
    QString _renameTarget;
    QString _originalFile;
    QString _encryptedFileName;

    // ItemType has a signed underlying type, so 4 bits are needed to keep values up to 6.
    ItemType _type : 4;
    Direction _direction : 3;
    bool _serverHasIgnoredChildren : 1;
    bool _hasErrorBlacklistEntry : 1;

    bool _mayBeBlacklisted : 1;
    Status _status : 4;
    bool _isRestoration : 1;
    bool _isSelectiveSync : 1;

    EncryptionStatusEnums::ItemEncryptionStatus _encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    quint16 _httpErrorCode = 0;
    RemotePermissions _remotePerm;
    QString _errorString;
    QByteArray _responseTimeStamp;
    QByteArray _requestId;
    qint32 _affectedItemCount = 1;

    FsWalkEnums::SyncInstructions _instruction = FsWalkEnums::FSWALK_INSTRUCTION_NONE;
    qint64 _modtime = 0;
    QByteArray _etag;
    qint64 _size = 0;
    quint64 _inode = 0;
    QByteArray _fileId;
    QByteArray _checksumHeader;

    qint64 _previousSize = 0;
    qint64 _previousModtime = 0;

    QString _directDownloadUrl;
    QString _directDownloadCookies;

    LockStatus _locked = UnlockedItem;
    QString _lockOwnerId;
    QString _lockOwnerDisplayName;
    LockOwnerType _lockOwnerType = UserLock;
    QString _lockEditorApp;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;

    bool _isShared = false;
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;

    bool _isFileDropDetected = false;
    bool _isEncryptedMetadataNeedUpdate = false;
    // Another client holds the lock of the item's encrypted folder: the item waits, and that is no
    // failure of its own.
    bool _waitsForFolderLock = false;
};

inline bool operator<(const SyncFileItemPtr &item1, const SyncFileItemPtr &item2)
{
    return *item1 < *item2;
}

} // namespace SKV

Q_DECLARE_METATYPE(SKV::SyncFileItem)
Q_DECLARE_METATYPE(SKV::SyncFileItemPtr)
Q_DECLARE_METATYPE(SKV::SyncFileItemVector)
Q_DECLARE_METATYPE(SKV::ErrorCategory)
