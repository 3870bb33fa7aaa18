// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncfileitem.h"

#include "checksums.h"
#include "filesystem.h"
#include "syncjournalfilerecord.h"

#include <QDateTime>

#include <algorithm>

namespace SKV {

// Converts sync items between three forms: the in-memory item, the journal's file record and the
// property map of a server listing. The two factories build items from a journal record or from
// server properties, and toSyncJournalFileRecordWithInode() writes an item back as a record,
// taking the inode from the disk when it can. Small parsers turn absent or malformed server values
// into 0, so a bad property never stops an item from being built. The less-than operator defines
// the path order of items, in which a folder comes directly before its contents.
Q_LOGGING_CATEGORY(lcFileItem, "corvane.sync.fileitem", QtInfoMsg)

namespace {

    void registerMetaTypes()
    {
        qRegisterMetaType<SyncFileItem>();
        qRegisterMetaType<SyncFileItemPtr>();
        qRegisterMetaType<SyncFileItemVector>();
        qRegisterMetaType<SyncFileItem::Status>();
        qRegisterMetaType<SyncFileItem::Direction>();
        qRegisterMetaType<ErrorCategory>();
    }
    // Runs while the library loads, so the types are known to Qt before any queued signal or
    // QVariant has to copy one of them.
    Q_CONSTRUCTOR_FUNCTION(registerMetaTypes)

    // The journal keeps the state a placeholder transition ends in.
    ItemType journalType(ItemType type)
    {
        // fromSyncJournalFileRecord() copies the type back as it is, so storing a transition type
        // would make a finished download or dehydration look pending when the record is next read.
        switch (type) {
        case FsWalkEnums::ItemTypeVirtualFileDownload:
            return FsWalkEnums::ItemTypeFile;
        case FsWalkEnums::ItemTypeVirtualFileDehydration:
            return FsWalkEnums::ItemTypeVirtualFile;
        default:
            return type;
        }
    }

    qint64 signedNumber(const QString &text)
    {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok, 10);
        // Empty, non-numeric and overflowing text all give 0: "42" gives 42, "42 KB" gives 0. A
        // minus sign is accepted here, whereas unsignedNumber() turns "-1" into 0.
        return ok ? value : 0;
    }

    quint64 unsignedNumber(const QString &text)
    {
        bool ok = false;
        const quint64 value = text.toULongLong(&ok, 10);
        return ok ? value : 0;
    }

    // Seconds since the epoch of an RFC 2822 date; 0 for anything unparsable or not after the epoch.
    qint64 modtimeFromHttpDate(const QString &text)
    {
        const QDateTime date = QDateTime::fromString(text, Qt::RFC2822Date);
        if (!date.isValid())
            return 0;
        // "Thu, 01 Jan 1970 00:01:40 +0000" gives 100, while a date one day before the epoch would
        // be -86400 and is raised to 0. The explicit qint64 is needed because the literal 0 is an
        // int.
        return std::max<qint64>(date.toSecsSinceEpoch(), 0);
    }

} // namespace

SyncFileItem::SyncFileItem()
    : _type(FsWalkEnums::ItemTypeSkip)
    , _direction(None)
    , _serverHasIgnoredChildren(false)
    , _hasErrorBlacklistEntry(false)
    , _mayBeBlacklisted(false)
    , _status(NoStatus)
    , _isRestoration(false)
    , _isSelectiveSync(false)
{
}

SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(const QString &localFileName) const
{
    SyncJournalFileRecord rec;
    // The record is filed under destination(), the same path operator< sorts by, and not under
    // _file directly.
    rec._path = destination().toUtf8();
    rec._modtime = _modtime;
    rec._type = journalType(_type);
    rec._etag = _etag;
    rec._fileId = _fileId;
    rec._fileSize = _size;
    rec._remotePerm = _remotePerm;
    rec._ignoredChildrenRemote = _serverHasIgnoredChildren;
    rec._checksumHeader = _checksumHeader;
    rec._e2eMangledName = _encryptedFileName.toUtf8();
    rec._e2eEncryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(_encryptionStatus);
    rec._lockInfo._locked = _locked == LockedItem;
    rec._lockInfo._lockOwnerDisplayName = _lockOwnerDisplayName;
    rec._lockInfo._lockOwnerId = _lockOwnerId;
    rec._lockInfo._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    rec._lockInfo._lockEditorApp = _lockEditorApp;
    rec._lockInfo._lockTime = _lockTime;
    rec._lockInfo._lockTimeout = _lockTimeout;
    rec._isShared = _isShared;
    rec._sharedByMe = _sharedByMe;
    rec._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;

    // Prefer the inode the file has now: a replaced file must not keep a stale one.
    quint64 inode = 0;
    if (FileSystem::getInode(localFileName, &inode)) {
        qCDebug(lcFileItem) << localFileName << "Retrieved inode " << inode << "(previous item inode: " << _inode << ")";
        rec._inode = inode;
    } else {
        qCWarning(lcFileItem) << "Failed to query the 'inode' for file " << localFileName;
        // A failed query still yields a usable record, which then carries the inode the item
        // already had.
        rec._inode = _inode;
    }
    return rec;
}

// Sets neither direction, instruction nor status, so these keep the defaults of a new item. Only
// _file receives the path; _originalFile is left alone, unlike in fromProperties().
SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec)
{
    auto item = SyncFileItemPtr::create();
    item->_file = QString::fromUtf8(rec._path);
    item->_inode = rec._inode;
    item->_modtime = rec._modtime;
    item->_type = rec._type;
    item->_etag = rec._etag;
    item->_fileId = rec._fileId;
    item->_size = rec._fileSize;
    item->_remotePerm = rec._remotePerm;
    item->_serverHasIgnoredChildren = rec._ignoredChildrenRemote;
    item->_checksumHeader = rec._checksumHeader;
    item->_encryptedFileName = QString::fromUtf8(rec._e2eMangledName);
    item->_encryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(rec._e2eEncryptionStatus);
    item->_locked = rec._lockInfo._locked ? LockedItem : UnlockedItem;
    item->_lockOwnerDisplayName = rec._lockInfo._lockOwnerDisplayName;
    item->_lockOwnerId = rec._lockInfo._lockOwnerId;
    item->_lockOwnerType = static_cast<LockOwnerType>(rec._lockInfo._lockOwnerType);
    item->_lockEditorApp = rec._lockInfo._lockEditorApp;
    item->_lockTime = rec._lockInfo._lockTime;
    item->_lockTimeout = rec._lockInfo._lockTimeout;
    item->_sharedByMe = rec._sharedByMe;
    item->_isShared = rec._isShared;
    item->_lastShareStateFetchedTimestamp = rec._lastShareStateFetchedTimestamp;
    return item;
}

SyncFileItemPtr SyncFileItem::fromProperties(const QString &filePath, const QMap<QString, QString> &properties)
{
    auto item = SyncFileItemPtr::create();
    item->_file = filePath;
    item->_originalFile = filePath;

    // A missing property reads as an empty string, so an entry without a resource type counts as a
    // file.
    const bool isDirectory = properties.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection"));
    item->_type = isDirectory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
    // A folder's size is 0 even if the server reports one.
    item->_size = isDirectory ? 0 : signedNumber(properties.value(QStringLiteral("size")));
    item->_fileId = properties.value(QStringLiteral("id")).toUtf8();

    if (properties.contains(QStringLiteral("permissions")))
        item->_remotePerm = RemotePermissions::fromServerString(properties.value(QStringLiteral("permissions")));
    // Must follow the permissions assignment, which would overwrite the flag, and precede the
    // _isShared line, which reads it. An entry with any share type thus counts as shared even if
    // its permission string lacks the flag.
    if (!properties.value(QStringLiteral("share-types")).isEmpty())
        item->_remotePerm.setPermission(RemotePermissions::IsShared);
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::IsShared);
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    // The property only tells encrypted from not encrypted, so every encrypted entry gets this one
    // status. Anything but exactly "1", including a missing property, means not encrypted.
    item->_encryptionStatus = properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1")
        ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2
        : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;

    item->_locked = properties.value(QStringLiteral("lock")) == QLatin1String("1") ? LockedItem : UnlockedItem;
    item->_lockOwnerDisplayName = properties.value(QStringLiteral("lock-owner-displayname"));
    item->_lockOwnerId = properties.value(QStringLiteral("lock-owner"));
    item->_lockEditorApp = properties.value(QStringLiteral("lock-owner-editor"));
    item->_lockOwnerType = static_cast<LockOwnerType>(unsignedNumber(properties.value(QStringLiteral("lock-owner-type"))));
    item->_lockTime = static_cast<qint64>(unsignedNumber(properties.value(QStringLiteral("lock-time"))));
    item->_lockTimeout = static_cast<qint64>(unsignedNumber(properties.value(QStringLiteral("lock-timeout"))));

    item->_modtime = modtimeFromHttpDate(properties.value(QStringLiteral("getlastmodified")));

    // Without the property the etag keeps its default. The temporary byte array lives until the
    // statement ends, so the pointer stays valid during the call.
    if (properties.contains(QStringLiteral("getetag")))
        item->_etag = parseEtag(properties.value(QStringLiteral("getetag")).toUtf8().constData());
    if (properties.contains(QStringLiteral("checksums")))
        item->_checksumHeader = findBestChecksum(properties.value(QStringLiteral("checksums")).toUtf8());

    // The item only describes what the server has; it asks for no transfer until other code sets a
    // direction and an instruction.
    item->_direction = None;
    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NONE;
    return item;
}

// Compares character by character but ranks '/' below every other character. Plain order would put
// "a-b" between "a" and "a/b", since '-' sorts before '/'; here the order is "a", "a/b", "a-b",
// which keeps a folder and its contents together.
bool SyncFileItem::operator<(const SyncFileItem &other) const
{
    const QString a = destination();
    const QString b = other.destination();
    const QChar *aData = a.constData();
    const QChar *bData = b.constData();
    const int common = std::min(a.size(), b.size());

    int pos = 0;
    while (pos < common && aData[pos] == bData[pos])
        ++pos;

    // Tested first so that equal paths return false, as sorting requires of a strict order. It
    // also places "a/b" after its prefix "a".
    if (pos == b.size())
        return false;
    if (pos == a.size())
        return true;
    // The characters differ at this point, so at most one of them is a slash.
    if (aData[pos] == QLatin1Char('/'))
        return true;
    if (bData[pos] == QLatin1Char('/'))
        return false;
    return aData[pos] < bData[pos];
}

} // namespace SKV
