// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>

using namespace SKV;
using EncryptionStatusEnums::ItemEncryptionStatus;
using EncryptionStatusEnums::JournalDbEncryptionStatus;
using Properties = QMap<QString, QString>;

// Lets this enum travel in a QVariant, which the addColumn and QFETCH calls below need. It must
// stand at global scope and come before its first use as a column type.
Q_DECLARE_METATYPE(SKV::EncryptionStatusEnums::ItemEncryptionStatus)

namespace {

// Sets only the two fields that decide the destination and leaves the rest at their defaults. With
// an empty rename target, destination() falls back to the file path, which the sorting tests rely
// on.
SyncFileItemPtr itemAt(const QString &file, const QString &renameTarget = QString())
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_renameTarget = renameTarget;
    return item;
}

// Flattens the items to plain strings so that QCOMPARE can report the first index and path that
// differ, not just unequal pointers.
QStringList destinations(const SyncFileItemVector &items)
{
    QStringList result;
    for (const auto &item : items)
        result.append(item->destination());
    return result;
}

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data fills the
// table for the slot of the same name without that suffix, which then runs once per row, so the
// two must be renamed together. Columns are fetched by name and type, and both must match between
// the pair.
class TestSyncFileItem : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sortPutsFolderBeforeItsContents()
    {
        // The slash has to rank below other characters. By plain character codes, blank (0x20) and
        // hyphen (0x2D) come before slash (0x2F), so "a b" and "a-b" would land between folder "a"
        // and its content "a/b".
        const QStringList sorted = { "a", "a/b", "a/b/c", "a b", "a-b", "ab" };
        // Tries six different starting orders, so the result cannot depend on the input order.
        // Rotation 0, once reversed, starts as ab, a-b, a b, a/b/c, a/b, a.
        for (int rotation = 0; rotation < sorted.size(); ++rotation) {
            SyncFileItemVector items;
            for (int i = 0; i < sorted.size(); ++i)
                items.append(itemAt(sorted.at((i + rotation) % sorted.size())));
            std::reverse(items.begin(), items.end());
            // Sorts shared pointers, so this depends on an operator< that looks at the items.
            // Ordering by address would give arbitrary results.
            std::sort(items.begin(), items.end());
            QCOMPARE(destinations(items), sorted);
        }
    }

    void sortComparesExactly_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("aLess");
        QTest::addColumn<bool>("bLess");
        // Equal paths must be less in neither direction. std::sort needs such a strict ordering,
        // and breaking it is undefined behaviour.
        QTest::newRow("equal") << "x/y" << "x/y" << false << false;
        QTest::newRow("both empty") << "" << "" << false << false;
        QTest::newRow("prefix") << "x" << "x/y" << true << false;
        QTest::newRow("slash below blank") << "a/z" << "a z" << true << false;
        // Even character code 1 must sort after the slash, so it is not enough to treat blank and
        // punctuation specially.
        QTest::newRow("slash below control character") << "a/" << QString("a") + QChar(1) << true << false;
        // Upper-case B is 0x42 and lower-case a is 0x61, so B comes first. A case-insensitive or
        // locale-aware comparison would turn this around.
        QTest::newRow("case is not folded") << "B" << "a" << true << false;
        // Both strings display as é, but the first is an e followed by a combining accent and the
        // second is one character. They must stay distinct, with e (0x65) below 0xE9.
        QTest::newRow("no normalisation") << QString::fromUtf8("e\xCC\x81") << QString::fromUtf8("\xC3\xA9") << true << false;
    }
    void sortComparesExactly()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, aLess);
        QFETCH(bool, bLess);
        // One direction compares the items and the other the shared pointers, so both forms of
        // operator< are covered and have to agree.
        QCOMPARE(*itemAt(a) < *itemAt(b), aLess);
        QCOMPARE(itemAt(b) < itemAt(a), bLess);
    }

    void renameSortsByTarget()
    {
        const auto renamed = itemAt("z", "b");
        QCOMPARE(renamed->destination(), QStringLiteral("b"));
        // Compared by its old path "z" the item would come after "c", so this holds only if the
        // rename target is used.
        QVERIFY(renamed < itemAt("c"));
        QVERIFY(itemAt("a") < renamed);
        // A renamed item and a plain one with the same destination count as equivalent, whatever
        // their original paths are.
        QVERIFY(!(renamed < itemAt("b")));
        QVERIFY(!(itemAt("b") < renamed));
    }

    void journalRecordRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        // The file has to exist on disk because the conversion reads the inode from the file
        // system.
        QVERIFY(Test::writeFile(path, "x"));
        struct stat st {};
        // Gets the expected inode independently of the code under test. encodeName turns the path
        // into the byte form that the system call takes.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);

        SyncFileItem item;
        item._file = "old/name";
        // The non-ASCII letter takes two bytes in UTF-8, so a wrong conversion on the way into the
        // record or back would show.
        item._renameTarget = QString::fromUtf8("new/n\xC3\xA4me");
        item._type = FsWalkEnums::ItemTypeFile;
        item._modtime = 1700000000;
        item._etag = "etag";
        item._fileId = "00000042ocid";
        item._size = 1234;
        // A made-up inode that differs from the one on disk, to show that the value read from the
        // file replaces it.
        item._inode = 7;
        item._remotePerm = RemotePermissions::fromServerString("WDNV");
        item._serverHasIgnoredChildren = true;
        item._checksumHeader = "SHA1:abc";
        item._encryptedFileName = "e2e/mangled";
        item._encryptionStatus = ItemEncryptionStatus::EncryptedMigratedV1_2;
        item._locked = SyncFileItem::LockedItem;
        item._lockOwnerDisplayName = "Alice A";
        item._lockOwnerId = "alice";
        item._lockOwnerType = SyncFileItem::TokenLock;
        item._lockEditorApp = "editor";
        item._lockTime = 1700000100;
        item._lockTimeout = 1800;
        item._isShared = true;
        item._sharedByMe = true;
        item._lastShareStateFetchedTimestamp = 1700000000123;
        // Not part of the journal state.
        item._direction = SyncFileItem::Down;
        item._instruction = FsWalkEnums::FSWALK_INSTRUCTION_RENAME;
        item._status = SyncFileItem::Success;

        // The argument is the local path used for the inode lookup. The path stored in the record
        // comes from the item's destination instead.
        const SyncJournalFileRecord rec = item.toSyncJournalFileRecordWithInode(path);
        QCOMPARE(rec._path, item._renameTarget.toUtf8());
        QCOMPARE(rec._inode, quint64(st.st_ino));
        QCOMPARE(rec._e2eMangledName, QByteArray("e2e/mangled"));
        QCOMPARE(rec._e2eEncryptionStatus, JournalDbEncryptionStatus::EncryptedMigratedV1_2);
        QVERIFY(rec._lockInfo._locked);
        // The lock owner type is kept as a number in the record, and TokenLock must be 2 there.
        // Renumbering the enum would change the meaning of records already stored.
        QCOMPARE(rec._lockInfo._lockOwnerType, qint64(2));

        const auto back = SyncFileItem::fromSyncJournalFileRecord(rec);
        QCOMPARE(back->_file, item._renameTarget);
        // The record holds a single path, so the old name is gone after the round trip and the
        // target has become the item's file.
        QVERIFY(back->_renameTarget.isEmpty());
        QVERIFY(back->_originalFile.isEmpty());
        QCOMPARE(back->_inode, quint64(st.st_ino));
        QCOMPARE(back->_type, item._type);
        QCOMPARE(back->_modtime, item._modtime);
        QCOMPARE(back->_etag, item._etag);
        QCOMPARE(back->_fileId, item._fileId);
        QCOMPARE(back->_size, item._size);
        QCOMPARE(back->_remotePerm, item._remotePerm);
        QCOMPARE(bool(back->_serverHasIgnoredChildren), true);
        QCOMPARE(back->_checksumHeader, item._checksumHeader);
        QCOMPARE(back->_encryptedFileName, item._encryptedFileName);
        QCOMPARE(back->_encryptionStatus, item._encryptionStatus);
        QCOMPARE(back->_locked, item._locked);
        QCOMPARE(back->_lockOwnerDisplayName, item._lockOwnerDisplayName);
        QCOMPARE(back->_lockOwnerId, item._lockOwnerId);
        QCOMPARE(back->_lockOwnerType, item._lockOwnerType);
        QCOMPARE(back->_lockEditorApp, item._lockEditorApp);
        QCOMPARE(back->_lockTime, item._lockTime);
        QCOMPARE(back->_lockTimeout, item._lockTimeout);
        QCOMPARE(back->_isShared, true);
        QCOMPARE(back->_sharedByMe, true);
        QCOMPARE(back->_lastShareStateFetchedTimestamp, item._lastShareStateFetchedTimestamp);
        // Direction, instruction and status were set to other values above, so finding the
        // defaults here proves that they did not pass through the record.
        QCOMPARE(back->_direction, SyncFileItem::None);
        QCOMPARE(back->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_NONE);
        QCOMPARE(back->_status, SyncFileItem::NoStatus);
    }

    void unreadableInodeKeepsItemInode()
    {
        SyncFileItem item;
        item._file = "gone";
        item._inode = 4711;
        // Must come before the call that logs the warning. It also makes the test fail if no such
        // warning appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to query the 'inode' for file"));
        // The path does not exist, so the lookup fails and the item's own inode, 4711, is used as
        // the fallback.
        QCOMPARE(item.toSyncJournalFileRecordWithInode("/nonexistent/vantora/gone")._inode, quint64(4711));
    }

    void journalTypes_data()
    {
        QTest::addColumn<ItemType>("itemType");
        QTest::addColumn<ItemType>("stored");
        QTest::newRow("file") << FsWalkEnums::ItemTypeFile << FsWalkEnums::ItemTypeFile;
        QTest::newRow("link") << FsWalkEnums::ItemTypeSoftLink << FsWalkEnums::ItemTypeSoftLink;
        QTest::newRow("directory") << FsWalkEnums::ItemTypeDirectory << FsWalkEnums::ItemTypeDirectory;
        QTest::newRow("skip") << FsWalkEnums::ItemTypeSkip << FsWalkEnums::ItemTypeSkip;
        QTest::newRow("virtual") << FsWalkEnums::ItemTypeVirtualFile << FsWalkEnums::ItemTypeVirtualFile;
        // The two transitional types are not stored as such: a pending download is recorded as a
        // file, and a pending dehydration as a virtual file.
        QTest::newRow("download") << FsWalkEnums::ItemTypeVirtualFileDownload << FsWalkEnums::ItemTypeFile;
        QTest::newRow("dehydration") << FsWalkEnums::ItemTypeVirtualFileDehydration << FsWalkEnums::ItemTypeVirtualFile;
    }
    void journalTypes()
    {
        QFETCH(ItemType, itemType);
        QFETCH(ItemType, stored);
        SyncFileItem item;
        item._file = "f";
        item._type = itemType;
        QCOMPARE(ItemType(item._type), itemType);
        QCOMPARE(item.toSyncJournalFileRecordWithInode(QString())._type, stored);
    }

    void encryptionStatuses_data()
    {
        // Plain integers are used so that a row can hold a number without a matching enum value,
        // such as 9.
        QTest::addColumn<int>("journalValue");
        QTest::addColumn<ItemEncryptionStatus>("itemValue");
        QTest::addColumn<int>("writtenBack");
        QTest::newRow("not encrypted") << 0 << ItemEncryptionStatus::NotEncrypted << 0;
        QTest::newRow("encrypted") << 1 << ItemEncryptionStatus::Encrypted << 1;
        // Reading and writing are not exact inverses: 2 is read as Encrypted and then written back
        // as 1, so the stored value changes on the first rewrite.
        QTest::newRow("invalid migration") << 2 << ItemEncryptionStatus::Encrypted << 1;
        QTest::newRow("migrated") << 3 << ItemEncryptionStatus::EncryptedMigratedV1_2 << 3;
        // An unknown number is read as not encrypted and written back as 0, so the original 9 is
        // lost.
        QTest::newRow("unknown") << 9 << ItemEncryptionStatus::NotEncrypted << 0;
    }
    void encryptionStatuses()
    {
        QFETCH(int, journalValue);
        QFETCH(ItemEncryptionStatus, itemValue);
        QFETCH(int, writtenBack);
        SyncJournalFileRecord rec;
        rec._path = "f";
        rec._e2eEncryptionStatus = static_cast<JournalDbEncryptionStatus>(journalValue);
        const auto item = SyncFileItem::fromSyncJournalFileRecord(rec);
        QCOMPARE(item->_encryptionStatus, itemValue);
        QCOMPARE(item->isEncrypted(), itemValue != ItemEncryptionStatus::NotEncrypted);
        QCOMPARE(int(item->toSyncJournalFileRecordWithInode(QString())._e2eEncryptionStatus), writtenBack);
    }

    void fromProperties_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<qint64>("lockTime");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("isShared");
        QTest::addColumn<ItemEncryptionStatus>("encryption");

        const auto none = ItemEncryptionStatus::NotEncrypted;
        // A null permission string in this table stands for permissions that were not sent, which
        // is different from the empty string used further down.
        QTest::newRow("nothing") << Properties() << false << qint64(0) << qint64(0) << qint64(0) << QString() << false << none;
        // The value is above 2147483647, the largest signed 32-bit number, so parsing it as a
        // 32-bit integer would not pass.
        QTest::newRow("big size") << Properties { { "size", "3000000000" } } << false << qint64(3000000000) << qint64(0)
                                  << qint64(0) << QString() << false << none;
        QTest::newRow("size of letters") << Properties { { "size", "many" } } << false << qint64(0) << qint64(0) << qint64(0)
                                         << QString() << false << none;
        // The size sent for a collection is dropped: 77 goes in and 0 is expected.
        QTest::newRow("folder has no size") << Properties { { "resourcetype", "<d:collection/>" }, { "size", "77" } } << true
                                            << qint64(0) << qint64(0) << qint64(0) << QString() << false << none;
        QTest::newRow("collection is case-sensitive") << Properties { { "resourcetype", "Collection" } } << false << qint64(0)
                                                      << qint64(0) << qint64(0) << QString() << false << none;
        QTest::newRow("date") << Properties { { "getlastmodified", "Tue, 14 Nov 2023 22:13:20 GMT" } } << false << qint64(0)
                              << qint64(1700000000) << qint64(0) << QString() << false << none;
        QTest::newRow("date at epoch") << Properties { { "getlastmodified", "Thu, 01 Jan 1970 00:00:00 GMT" } } << false
                                       << qint64(0) << qint64(0) << qint64(0) << QString() << false << none;
        // This date lies 86400 seconds before the epoch, and the negative result must become 0,
        // the same value as for a missing or unreadable date.
        QTest::newRow("date before epoch") << Properties { { "getlastmodified", "Wed, 31 Dec 1969 00:00:00 GMT" } } << false
                                           << qint64(0) << qint64(0) << qint64(0) << QString() << false << none;
        QTest::newRow("no date") << Properties { { "getlastmodified", "yesterday" } } << false << qint64(0) << qint64(0)
                                 << qint64(0) << QString() << false << none;
        QTest::newRow("lock time") << Properties { { "lock-time", "1700000100" } } << false << qint64(0) << qint64(0)
                                   << qint64(1700000100) << QString() << false << none;
        QTest::newRow("lock time of letters") << Properties { { "lock-time", "soon" } } << false << qint64(0) << qint64(0)
                                              << qint64(0) << QString() << false << none;
        // Share types alone are enough to mark the item as shared, and they also add S to the
        // permissions even though none were sent.
        QTest::newRow("share types only") << Properties { { "share-types", "<oc:share-type>0</oc:share-type>" } } << false
                                          << qint64(0) << qint64(0) << qint64(0) << "S" << true << none;
        QTest::newRow("permissions and share types") << Properties { { "permissions", "WD" }, { "share-types", "3" } } << false
                                                     << qint64(0) << qint64(0) << qint64(0) << "WDS" << true << none;
        // The input is SR but RS is expected, because the permissions are written out in a fixed
        // order and not as received. The S by itself also marks the item as shared.
        QTest::newRow("shared permission") << Properties { { "permissions", "SR" } } << false << qint64(0) << qint64(0)
                                           << qint64(0) << "RS" << true << none;
        QTest::newRow("empty permissions are known") << Properties { { "permissions", "" } } << false << qint64(0) << qint64(0)
                                                     << qint64(0) << "" << false << none;
        QTest::newRow("encrypted") << Properties { { "is-encrypted", "1" } } << false << qint64(0) << qint64(0) << qint64(0)
                                   << QString() << false << ItemEncryptionStatus::EncryptedMigratedV1_2;
        // Only the text "1" turns encryption on here; "true" leaves the item unencrypted.
        QTest::newRow("encrypted true") << Properties { { "is-encrypted", "true" } } << false << qint64(0) << qint64(0)
                                        << qint64(0) << QString() << false << none;
    }
    void fromProperties()
    {
        QFETCH(Properties, properties);
        QFETCH(bool, isDirectory);
        QFETCH(qint64, size);
        QFETCH(qint64, modtime);
        QFETCH(qint64, lockTime);
        QFETCH(QString, permissions);
        QFETCH(bool, isShared);
        QFETCH(ItemEncryptionStatus, encryption);

        // Taken before the call so that the fetch timestamp can be checked against a lower and an
        // upper bound instead of an exact time.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto item = SyncFileItem::fromProperties("dir/name", properties);
        QCOMPARE(item->_file, QStringLiteral("dir/name"));
        // Unlike an item built from a journal record, this one has its original path filled in as
        // well.
        QCOMPARE(item->_originalFile, QStringLiteral("dir/name"));
        QCOMPARE(item->isDirectory(), isDirectory);
        QCOMPARE(item->_size, size);
        QCOMPARE(item->_modtime, modtime);
        QCOMPARE(item->_lockTime, lockTime);
        // A null and an empty QString compare as equal, so the next check alone could not tell
        // missing permissions from known but empty ones.
        QCOMPARE(item->_remotePerm.isNull(), permissions.isNull());
        // Trimming allows known but empty permissions to be written out as blanks and still match
        // the empty string.
        QCOMPARE(item->_remotePerm.toString().trimmed(), permissions.isNull() ? QString() : permissions);
        QCOMPARE(item->_isShared, isShared);
        QCOMPARE(item->_encryptionStatus, encryption);
        QVERIFY(item->_lastShareStateFetchedTimestamp >= before);
        QVERIFY(item->_lastShareStateFetchedTimestamp <= QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(item->_direction, SyncFileItem::None);
        QCOMPARE(item->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_NONE);
        QCOMPARE(item->_status, SyncFileItem::NoStatus);
    }

    void fromPropertiesTextFields()
    {
        const auto item = SyncFileItem::fromProperties(
            "f", { { "id", "00000042ocid" },
                   { "getetag", "W/\"5f3c-gzip\"" },
                   { "checksums", "ADLER32:0badf00d SHA1:1234abcd MD5:deadbeef" },
                   { "lock", "1" },
                   { "lock-owner", "alice" },
                   { "lock-owner-displayname", "Alice A" },
                   { "lock-owner-editor", "office" },
                   { "lock-owner-type", "1" },
                   { "lock-timeout", "1800" } });
        QCOMPARE(item->_fileId, QByteArray("00000042ocid"));
        // The weak marker W/, the quotes and the -gzip suffix are all removed, leaving 5f3c.
        QCOMPARE(item->_etag, QByteArray("5f3c"));
        // One checksum is picked from the list by its type and not by position: SHA1 wins although
        // ADLER32 is listed first.
        QCOMPARE(item->_checksumHeader, QByteArray("SHA1:1234abcd"));
        QCOMPARE(item->_locked, SyncFileItem::LockedItem);
        QCOMPARE(item->_lockOwnerId, QStringLiteral("alice"));
        QCOMPARE(item->_lockOwnerDisplayName, QStringLiteral("Alice A"));
        QCOMPARE(item->_lockEditorApp, QStringLiteral("office"));
        QCOMPARE(item->_lockOwnerType, SyncFileItem::AppLock);
        QCOMPARE(item->_lockTimeout, qint64(1800));

        // As with the encryption flag, "true" does not count as set. The same item shows that
        // properties which were not sent leave their text fields empty.
        const auto bare = SyncFileItem::fromProperties("f", { { "lock", "true" } });
        QCOMPARE(bare->_locked, SyncFileItem::UnlockedItem);
        QVERIFY(bare->_etag.isEmpty());
        QVERIFY(bare->_checksumHeader.isEmpty());
        QVERIFY(bare->_fileId.isEmpty());
    }

    void errorStatus_data()
    {
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("hasError");
        QTest::newRow("success") << SyncFileItem::Success << QString() << false;
        // A non-empty error string makes the item count as failed even when its status is Success.
        QTest::newRow("success with text") << SyncFileItem::Success << "note" << true;
        QTest::newRow("soft") << SyncFileItem::SoftError << QString() << true;
        QTest::newRow("fatal") << SyncFileItem::FatalError << QString() << true;
        QTest::newRow("conflict") << SyncFileItem::Conflict << QString() << false;
        // Despite its name, DetailError does not count as an error status on its own, and neither
        // does Conflict.
        QTest::newRow("detail") << SyncFileItem::DetailError << QString() << false;
    }
    void errorStatus()
    {
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QString, errorString);
        SyncFileItem item;
        item._status = status;
        item._errorString = errorString;
        QFETCH(bool, hasError);
        QCOMPARE(item.hasErrorStatus(), hasError);
    }

    void travelsThroughQueuedSignals()
    {
        // A queued connection looks up argument types by name in order to copy them, so these
        // names have to be registered with their namespace. An unregistered name gives
        // UnknownType.
        QVERIFY(QMetaType::type("SKV::SyncFileItemPtr") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("SKV::SyncFileItemVector") != QMetaType::UnknownType);
        // Works only while the enum is known to the meta-object system. QCOMPARE compares the text
        // of the two C strings, not their addresses.
        QCOMPARE(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(SyncFileItem::BlacklistedError), "BlacklistedError");
    }
};

// Creates a main function with a QCoreApplication, so the tests run without a display. The moc
// include after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSyncFileItem)
#include "testsyncfileitem.moc"
