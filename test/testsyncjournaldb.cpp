// SPDX-License-Identifier: GPL-2.0-or-later
#include "journaltestutils.h"
#include "sqldatabase.h"
#include "sqlquery.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <QTest>

#include <memory>
#include <thread>
#include <vector>

using namespace SKV;
using namespace std::chrono_literals;

namespace {

// Keeps the order in which the journal delivers the records, so that tests can check it. The
// result of the query is not looked at; a failure shows as missing paths.
QByteArrayList collectBelow(SyncJournalDb &db, const QByteArray &path)
{
    QByteArrayList paths;
    db.getFilesBelowPath(path, [&](const SyncJournalFileRecord &rec) { paths.append(rec._path); });
    return paths;
}

// Like collectBelow(), but for direct children; the contents of subfolders are left out.
QByteArrayList collectChildren(SyncJournalDb &db, const QByteArray &path)
{
    QByteArrayList paths;
    db.listFilesInPath(path, [&](const SyncJournalFileRecord &rec) { paths.append(rec._path); });
    return paths;
}

// runChild() sets this variable for the process it starts. The slots meant for a child use it to
// skip themselves in a normal run, where QTest calls them like other tests.
bool isChildProcess()
{
    return qEnvironmentVariableIsSet("VANTORA_JOURNAL_CHILD");
}

} // namespace

// Tests the journal on real database files. Several tests look at a file from two sides: through
// SyncJournalDb and, after that object is gone, through Test::sqliteTool, which shows what was
// really stored. Settings that come from the environment are tried in a child process that runs
// one slot of this same binary, with the database path handed over in a variable.
class TestSyncJournalDb : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Not reset between tests, so two tests do not meet in one file although they share the
    // directory.
    int _counter = 0;

    // Returns a name for which no file exists yet; making the file is left to the journal or to
    // the test.
    QString newDbPath() { return _dir.filePath(QStringLiteral("journal%1.db").arg(++_counter)); }

    // A failed check returns from this helper and not from the test that called it; the test goes
    // on but is recorded as failed.
    void store(SyncJournalDb &db, const QByteArray &path, ItemType type = FsWalkEnums::ItemTypeFile)
    {
        QVERIFY(db.setFileRecord(Test::fullRecord(path, type)));
    }

    // Runs one test function of this binary in a child process with extra environment.
    int runChild(const char *function, const QStringList &env)
    {
        QProcess child;
        // setProcessEnvironment() replaces the whole environment, so the additions are made to a
        // copy of the present one.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VANTORA_JOURNAL_CHILD"), QStringLiteral("1"));
        // Splits at the first "=" and leaves later ones in the value: "A=b=c" gives the name "A"
        // and the value "b=c".
        for (const auto &entry : env)
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        child.setProcessEnvironment(environment);
        // Lets the messages of the child appear in the output of this process, where a failed
        // check can be read.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Given a function name as argument, QTest runs that slot instead of the whole class.
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(function) });
        child.waitForFinished();
        // A QTest program returns the number of failed tests, so callers compare with 0.
        return child.exitCode();
    }

private Q_SLOTS:
    void newJournalHasTheFullSchema()
    {
        const QString file = newDbPath();
        {
            // The inner scope ends the journal object before the outside tool reads the file.
            SyncJournalDb db(file);
            QVERIFY(db.open());
            QCOMPARE(db.getFileRecordCount(), 0);
        }
        // Gives one line per table, with the columns in their order. The comparison is exact, so a
        // new table or column has to be entered here, at the right place.
        const QByteArray tables = Test::sqliteTool(file,
            "SELECT m.name || ':' || group_concat(p.name, ',') FROM sqlite_master m, pragma_table_info(m.name) p "
            "WHERE m.type='table' GROUP BY m.name ORDER BY m.name;");
        QCOMPARE(tables,
                 QByteArray("async_poll:path,modtime,filesize,pollpath\n"
                            "blacklist:path,lastTryEtag,lastTryModtime,retrycount,errorstring,lastTryTime,"
                            "ignoreDuration,renameTarget,errorCategory,requestId\n"
                            "caseconflicts:path,baseFileId,baseEtag,baseModtime,basePath\n"
                            "checksumtype:id,name\n"
                            "conflicts:path,baseFileId,baseEtag,baseModtime,basePath\n"
                            "datafingerprint:fingerprint\n"
                            "downloadinfo:path,tmpfile,etag,errorcount\n"
                            "e2EeLockedFolders:folderId,token\n"
                            "e2ePendingBlobs:blob,folderId,path\n"
                            "flags:path,pinState\n"
                            "key_value_store:key,value\n"
                            "metadata:phash,pathlen,path,inode,uid,gid,mode,modtime,type,md5,fileid,remotePerm,"
                            "filesize,ignoredChildrenRemote,contentChecksum,contentChecksumTypeId,e2eMangledName,"
                            "isE2eEncrypted,isShared,lastShareStateFetchedTimestmap,sharedByMe,lock,lockType,"
                            "lockOwnerDisplayName,lockOwnerId,lockOwnerEditor,lockTime,lockTimeout\n"
                            "selectivesync:path,type\n"
                            "staleuploads:transferid\n"
                            "uploadinfo:path,chunk,transferid,errorcount,size,modtime,contentChecksum,inode,changetime\n"
                            "version:major,minor,patch,custom\n"));
        // Indexes that SQLite makes by itself for primary keys have no SQL text; the condition
        // leaves them out.
        QCOMPARE(Test::sqliteTool(file, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                                        "ORDER BY name;"),
                 QByteArray("blacklist_index\nmetadata_e2e_id\nmetadata_fileid\nmetadata_inode\n"
                            "metadata_parent\nmetadata_path\n"));
        QCOMPARE(Test::sqliteTool(file, "SELECT major, minor, patch, custom FROM version;"), QByteArray("3|9|0|1\n"));
    }

    void makeDbNameIsStable()
    {
        const QString name = SyncJournalDb::makeDbName(_dir.path(), QUrl(QStringLiteral("https://cloud.example.org")),
                                                       QStringLiteral("/"), QStringLiteral("alice"));
        // Compared with a fixed text because the name is how a folder finds its journal again:
        // another result for the same inputs would point to a different file.
        QCOMPARE(name, QStringLiteral(".sync_e268f952e2f5.db"));
        QVERIFY(!QFile::exists(_dir.filePath(name))); // the writability probe leaves nothing behind
        // The same strings with the address and the user swapped. The name has to depend on which
        // part holds which string, not just on the set of strings.
        QVERIFY(SyncJournalDb::makeDbName(_dir.path(), QUrl(QStringLiteral("alice")), QStringLiteral("/"),
                                          QStringLiteral("https://cloud.example.org"))
                != name);
    }

    void pathHash_data()
    {
        QTest::addColumn<QByteArray>("path");
        // Signed, like the integers SQLite stores; hashes with the top bit set come out negative.
        QTest::addColumn<qint64>("hash");
        // These values are fixed on purpose. The hash is the phash key of stored rows, so a
        // function that gave other results could no longer find the rows of existing journals.
        QTest::newRow("empty") << QByteArray() << Q_INT64_C(-8235331962034358849);
        QTest::newRow("a") << QByteArray("a") << Q_INT64_C(2110215103713784748);
        QTest::newRow("a/b") << QByteArray("a/b") << Q_INT64_C(-1132705550295867721);
        // Non-ASCII names are hashed as UTF-8 bytes, the form in which the records hold their
        // paths.
        QTest::newRow("non-ascii") << QStringLiteral("Documents/Ünïcödé/naïve.txt").toUtf8()
                                   << Q_INT64_C(7537290380970034658);
        // 24 + 1 + 30 = 55 bytes.
        QTest::newRow("longer than a block") << QByteArray(QByteArray(24, 'x') + '/' + QByteArray(30, 'y'))
                                             << Q_INT64_C(3861022284654288036);
    }

    void pathHash()
    {
        QFETCH(QByteArray, path);
        QFETCH(qint64, hash);
        QCOMPARE(SyncJournalDb::getPHash(path), hash);
    }

    void parentHashMatchesPathHash()
    {
        // Directory listings find children through the SQL parent_hash, keyed by getPHash.
        SyncJournalDb db(newDbPath());
        // Non-ASCII on purpose: the hash made in SQL and the one from getPHash have to agree on
        // the bytes of the parent path.
        const QByteArray dir = QStringLiteral("Documents/Ünïcödé").toUtf8();
        for (const QByteArray &path : { QByteArray("Documents"), dir, QByteArray(dir + "/naïve.txt"),
                                        QByteArray(dir + "/sub"), QByteArray(dir + "/sub/deeper") })
            store(db, path);
        QCOMPARE(collectChildren(db, QByteArray()), QByteArrayList { "Documents" });
        // "sub/deeper" is stored too, but it is a grandchild of this folder and has to stay out.
        QCOMPARE(collectChildren(db, dir), (QByteArrayList { dir + "/naïve.txt", dir + "/sub" }));
    }

    void recordRoundTrip()
    {
        SyncJournalDb db(newDbPath());
        const auto written = Test::fullRecord("dir/file.txt");
        QVERIFY(db.setFileRecord(written));

        SyncJournalFileRecord read;
        QVERIFY(db.getFileRecord(QByteArray("dir/file.txt"), &read));
        QVERIFY(read == written);
        // Checked one by one in addition to the comparison above, so that the encryption, lock and
        // share fields are covered whatever operator== takes into account.
        QCOMPARE(read._e2eMangledName, written._e2eMangledName);
        QCOMPARE(read._e2eEncryptionStatus, written._e2eEncryptionStatus);
        QCOMPARE(read._lockInfo._locked, true);
        QCOMPARE(read._lockInfo._lockOwnerDisplayName, written._lockInfo._lockOwnerDisplayName);
        QCOMPARE(read._lockInfo._lockOwnerId, written._lockInfo._lockOwnerId);
        QCOMPARE(read._lockInfo._lockOwnerType, written._lockInfo._lockOwnerType);
        QCOMPARE(read._lockInfo._lockEditorApp, written._lockInfo._lockEditorApp);
        QCOMPARE(read._lockInfo._lockTime, written._lockInfo._lockTime);
        QCOMPARE(read._lockInfo._lockTimeout, written._lockInfo._lockTimeout);
        QCOMPARE(read._isShared, true);
        QCOMPARE(read._sharedByMe, true);
        QCOMPARE(read._lastShareStateFetchedTimestamp, written._lastShareStateFetchedTimestamp);

        // A plain record with no checksum stays without one and replaces the whole row.
        SyncJournalFileRecord plain;
        plain._path = "dir/file.txt";
        plain._type = FsWalkEnums::ItemTypeFile;
        QVERIFY(db.setFileRecord(plain));
        // read still holds the full record from before, so a field that the journal fails to reset
        // would show in the checks below.
        QVERIFY(db.getFileRecord(QByteArray("dir/file.txt"), &read));
        QVERIFY(read == plain);
        QVERIFY(read._checksumHeader.isEmpty());
        QVERIFY(!read._lockInfo._locked);
        // Both writes used the same path, so the second took the place of the first.
        QCOMPARE(db.getFileRecordCount(), 1);
    }

    void lookups()
    {
        SyncJournalDb db(newDbPath());
        SyncJournalFileRecord rec;
        // A path that is not found is no failure: the call returns true and the record is left
        // invalid. False is kept for a journal that cannot be read.
        QVERIFY(db.getFileRecord(QByteArray("missing"), &rec));
        QVERIFY(!rec.isValid());

        auto a = Test::fullRecord("a");
        a._inode = 1001;
        // Both records get the same file id, so the lookup by id has two records to deliver.
        a._fileId = "77";
        auto b = Test::fullRecord("x/b");
        b._inode = 1002;
        b._fileId = "77";
        QVERIFY(db.setFileRecord(a));
        QVERIFY(db.setFileRecord(b));

        // The table has rows now, and the empty path still has to match none of them.
        QVERIFY(db.getFileRecord(QByteArray(), &rec));
        QVERIFY(!rec.isValid());
        QVERIFY(db.getFileRecord(QByteArray("missing"), &rec));
        QVERIFY(!rec.isValid());
        QVERIFY(db.getFileRecordByInode(1002, &rec));
        QCOMPARE(rec._path, QByteArray("x/b"));
        // Records without a known inode hold 0, so a search for 0 must find nothing rather than
        // one of those.
        QVERIFY(db.getFileRecordByInode(0, &rec));
        QVERIFY(!rec.isValid());
        QVERIFY(db.getFileRecordByE2eMangledName(QStringLiteral("mangled-a"), &rec));
        QCOMPARE(rec._path, QByteArray("a"));

        QByteArrayList byId;
        QVERIFY(db.getFileRecordsByFileId("77", [&](const SyncJournalFileRecord &r) { byId.append(r._path); }));
        // The order of delivery is not part of what is checked, hence the sort.
        std::sort(byId.begin(), byId.end());
        QCOMPARE(byId, (QByteArrayList { "a", "x/b" }));
    }

    void numericFileId_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QByteArray>("numeric");
        // Takes the leading digits as text, so the zeros stay: "00012abc34" gives "00012". The
        // digits after the letters do not count.
        QTest::newRow("digits then letters") << QByteArray("00012abc34") << QByteArray("00012");
        // With no digit at the start the result is empty, even though digits follow.
        QTest::newRow("letter first") << QByteArray("abc12") << QByteArray();
        QTest::newRow("all digits") << QByteArray("123456") << QByteArray("123456");
    }

    void numericFileId()
    {
        QFETCH(QByteArray, fileId);
        QFETCH(QByteArray, numeric);
        SyncJournalFileRecord rec;
        rec._fileId = fileId;
        QCOMPARE(rec.numericFileId(), numeric);
    }

    void subtreesAroundSimilarNames()
    {
        SyncJournalDb db(newDbPath());
        // The names are prefixes of each other without all being related: "ab" and "a b" start
        // like "a" but are not below it. Paths with a "c" and no blank, a/b/c and a/b/c/d, are
        // stored as directories and the rest as files, "a" and "a/b" included, so the queries have
        // to go by path and not by type.
        for (const QByteArray path : { "a", "a/b", "a/b/c", "a/b c", "ab", "a b", "a/b/c/d" })
            store(db, path, path.contains('c') && !path.contains(' ') ? FsWalkEnums::ItemTypeDirectory
                                                                       : FsWalkEnums::ItemTypeFile);

        // A blank sorts before "/", so "a/b c" comes before "a/b" and its contents.
        QCOMPARE(collectBelow(db, "a"), (QByteArrayList { "a/b c", "a/b", "a/b/c", "a/b/c/d" }));
        // The start path itself is not delivered, and "a/b c" is a sibling although it begins with
        // "a/b".
        QCOMPARE(collectBelow(db, "a/b"), (QByteArrayList { "a/b/c", "a/b/c/d" }));
        // The empty path selects the whole journal, here the seven records stored above.
        QCOMPARE(collectBelow(db, QByteArray()).size(), 7);
        // The order is that of the paths with a slash added: "a b/", "a/", "ab/". A blank sorts
        // before the slash and the slash before letters.
        QCOMPARE(collectChildren(db, QByteArray()), (QByteArrayList { "a b", "a", "ab" }));
        QCOMPARE(collectChildren(db, "a"), (QByteArrayList { "a/b c", "a/b" }));

        // Takes a/b, a/b/c and a/b/c/d with it; of the seven records four stay, "a/b c" among
        // them.
        QVERIFY(db.deleteFileRecord(QStringLiteral("a/b"), true));
        QCOMPARE(collectBelow(db, QByteArray()), (QByteArrayList { "a b", "a", "a/b c", "ab" }));
        QVERIFY(db.deleteFileRecord(QStringLiteral("a"), true));
        QCOMPARE(collectBelow(db, QByteArray()), (QByteArrayList { "a b", "ab" }));
        // Deleting a path that has no record counts as success.
        QVERIFY(db.deleteFileRecord(QStringLiteral("never-stored"), false));
    }

    void hydrationOfSubtrees()
    {
        SyncJournalDb db(newDbPath());
        store(db, "mixed", FsWalkEnums::ItemTypeDirectory);
        store(db, "mixed/local", FsWalkEnums::ItemTypeFile);
        store(db, "mixed/online", FsWalkEnums::ItemTypeVirtualFile);
        store(db, "dirs", FsWalkEnums::ItemTypeDirectory);
        store(db, "dirs/sub", FsWalkEnums::ItemTypeDirectory);

        // The plain file counts as hydrated and the virtual file as dehydrated, so both flags are
        // set.
        auto mixed = db.hasHydratedOrDehydratedFiles("mixed");
        QVERIFY(mixed);
        QVERIFY(mixed->hasHydrated && mixed->hasDehydrated);
        auto dirs = db.hasHydratedOrDehydratedFiles("dirs");
        QVERIFY(dirs);
        // Directories count for neither kind. The result is present with both flags false, which
        // means that the query worked and found no files.
        QVERIFY(!dirs->hasHydrated && !dirs->hasDehydrated);

        // The folders above this file do not exist, so the journal cannot be opened. The empty
        // result tells that failure apart from a subtree without files.
        SyncJournalDb unopenable(_dir.filePath(QStringLiteral("no/such/folder/j.db")));
        QVERIFY(!unopenable.hasHydratedOrDehydratedFiles("mixed"));
    }

    void keyValueStore()
    {
        SyncJournalDb db(newDbPath());
        // -5 is not stored by any step here, so reading it proves that the default was returned.
        QCOMPARE(db.keyValueStoreGetInt(QStringLiteral("last_sync"), -5), -5);
        // Larger than 32 bits, so a value cut down on the way would show.
        db.keyValueStoreSet(QStringLiteral("last_sync"), QVariant(qint64(1700000000123)));
        QCOMPARE(db.keyValueStoreGetInt(QStringLiteral("last_sync"), -5), qint64(1700000000123));
        db.keyValueStoreDelete(QStringLiteral("last_sync"));
        QCOMPARE(db.keyValueStoreGetInt(QStringLiteral("last_sync"), -5), -5);
    }

    void metadataEmptinessAndTransactions()
    {
        SyncJournalDb db(newDbPath());
        db.commitIfNeededAndStartNewTransaction(QStringLiteral("test"));
        store(db, "t");
        db.commit(QStringLiteral("test"), false);
        // The commit before has ended the transaction; one more must do no harm.
        db.commit(QStringLiteral("nothing open"), false);
        db.close();
        SyncJournalFileRecord rec;
        // close() is not final: the next operation opens the journal again by itself. The record
        // is found because it was committed before the close.
        QVERIFY(db.getFileRecord(QByteArray("t"), &rec));
        QVERIFY(rec.isValid());
    }

    void hashCollisionsStayApart()
    {
        const QString file = newDbPath();
        {
            SyncJournalDb db(file);
            store(db, "other");
        }
        // Give "other" the key of "mine", as a real collision would.
        QVERIFY(!Test::sqliteTool(file, "UPDATE metadata SET phash=" + QByteArray::number(SyncJournalDb::getPHash("mine"))
                                            + " WHERE path='other';").isNull());

        // From here on the row under the key of "mine" belongs to "other". A search by key alone
        // would take it for the wanted one, so the journal has to compare the path as well.
        SyncJournalDb db(file);
        SyncJournalFileRecord rec;
        QVERIFY(db.getFileRecord(QByteArray("mine"), &rec));
        QVERIFY(!rec.isValid());
        // Storing is refused, because writing under this key would overwrite the record of
        // "other".
        const auto result = db.setFileRecord(Test::fullRecord("mine"));
        QVERIFY(!result);
        // Reports success, as there is no record for "mine"; that "other" is still there is
        // checked below.
        QVERIFY(db.deleteFileRecord(QStringLiteral("mine")));
        // Accepts a refusal as well as a success, but a success must not have changed the number
        // of records.
        QVERIFY(!db.updateLocalMetadata(QStringLiteral("mine"), 1, 2, 3, {}) || db.getFileRecordCount() == 1);
        QCOMPARE(collectBelow(db, QByteArray()), QByteArrayList { "other" });
        QByteArrayList byId;
        db.getFileRecordsByFileId("00000042ocother", [&](const SyncJournalFileRecord &r) {
            byId.append(r._path);
            // Compares with the inode that "other" was stored with, which shows that the values
            // passed for "mine" did not reach its row.
            QCOMPARE(r._inode, Test::fullRecord("other")._inode);
        });
        QCOMPARE(byId, QByteArrayList { "other" });
    }

    void oldJournalIsUpgraded()
    {
        const QString file = newDbPath();
        // Made with getPHash, so that the rows inserted by hand are found by their path later.
        const QByteArray dirHash = QByteArray::number(SyncJournalDb::getPHash("dir"));
        const QByteArray fileHash = QByteArray::number(SyncJournalDb::getPHash("dir/f"));
        // Builds a journal by hand in an earlier layout, with shorter tables and the version
        // 2.2.4. It holds one directory, one file in it, a blacklist entry and an upload, so that
        // the upgrade has something to carry over in each of these tables.
        QVERIFY(!Test::sqliteTool(file,
            "CREATE TABLE metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,"
            "gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));"
            "CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],"
            "retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));"
            "CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,"
            "size INTEGER(8),modtime INTEGER(8),PRIMARY KEY(path));"
            "CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);"
            "CREATE TABLE version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));"
            "INSERT INTO version VALUES (2, 2, 4, '');"
            "INSERT INTO metadata VALUES (" + dirHash + ", 3, 'dir', 11, 0, 0, 0, 1600000000, 2, 'etagdir');"
            "INSERT INTO metadata VALUES (" + fileHash + ", 5, 'dir/f', 12, 0, 0, 0, 1600000001, 0, 'etagf');"
            "INSERT INTO blacklist VALUES ('dir/f', 'e', 1, 2, 'boom');"
            "INSERT INTO uploadinfo VALUES ('dir/big', 0, 77, 1, 5000, 1600000002);").isNull());

        {
            SyncJournalDb db(file);
            QVERIFY(db.open());
            SyncJournalFileRecord rec;
            QVERIFY(db.getFileRecord(QByteArray("dir"), &rec));
            // The upgrade replaces the ETag of the directory, so that the next sync looks at it on
            // the server again. That matters because the new columns, such as file id and
            // permissions, are empty in old rows. The file keeps its ETag.
            QCOMPARE(rec._etag, QByteArray("_invalid_"));
            QCOMPARE(rec._inode, quint64(11));
            QVERIFY(rec._fileId.isEmpty());
            QVERIFY(rec._remotePerm.isNull());
            QVERIFY(db.getFileRecord(QByteArray("dir/f"), &rec));
            QCOMPARE(rec._etag, QByteArray("etagf"));
            QCOMPARE(rec._modtime, qint64(1600000001));
            // The old rows can also be listed by parent after the upgrade, not just found by their
            // own path.
            QCOMPARE(collectChildren(db, "dir"), QByteArrayList { "dir/f" });
            // An upload record of the old layout is kept; with no stamp of the file it is never resumed.
            const auto upload = db.getUploadInfo(QStringLiteral("dir/big"));
            QVERIFY(upload._valid);
            QCOMPARE(upload._transferid, 77u);
            QCOMPARE(upload._size, qint64(5000));
            QCOMPARE(upload._inode, quint64(0));
            QCOMPARE(upload._changeTime, qint64(0));

            // rec still holds the record of the file; these three fields turn it into that of the
            // directory. The new ETag serves as a mark: a later open that invalidated once more
            // would remove it.
            rec._path = "dir";
            rec._type = FsWalkEnums::ItemTypeDirectory;
            rec._etag = "fresh";
            QVERIFY(db.setFileRecord(rec));
        }

        // The upgraded file has to carry the same version row as a new journal.
        QCOMPARE(Test::sqliteTool(file, "SELECT major, minor, patch, custom FROM version;"), QByteArray("3|9|0|1\n"));
        QCOMPARE(Test::sqliteTool(file, "SELECT group_concat(name, ',') FROM pragma_table_info('blacklist');"),
                 QByteArray("path,lastTryEtag,lastTryModtime,retrycount,errorstring,lastTryTime,ignoreDuration,"
                            "renameTarget,errorCategory,requestId\n"));
        // 28 is the number of metadata columns in a new journal, so the upgrade has added the
        // missing 18 to the 10 above.
        QCOMPARE(Test::sqliteTool(file, "SELECT count(*) FROM pragma_table_info('metadata');"), QByteArray("28\n"));
        // The existing blacklist row comes through the change of its table with its values.
        QCOMPARE(Test::sqliteTool(file, "SELECT path, retrycount, errorstring FROM blacklist;"),
                 QByteArray("dir/f|2|boom\n"));

        // The forced rediscovery happens once, not on every later open.
        SyncJournalDb again(file);
        SyncJournalFileRecord rec;
        QVERIFY(again.getFileRecord(QByteArray("dir"), &rec));
        QCOMPARE(rec._etag, QByteArray("fresh"));
    }

    void brokenFileIsRebuilt()
    {
        const QString file = newDbPath();
        // The files that SQLite keeps beside a database are filled with junk too. A rebuild that
        // replaced the main file alone would leave them next to the new database.
        for (const char *suffix : { "", "-wal", "-shm", "-journal" })
            QVERIFY(Test::writeFile(file + QLatin1String(suffix), QByteArray(8192, '\x5a')));
        SyncJournalDb db(file);
        QVERIFY(db.open());
        // Of the side files just this one is checked: the journal runs in WAL mode by default, so
        // the other two may exist again for the new database.
        QVERIFY(!QFile::exists(file + QLatin1String("-journal")));
        QCOMPARE(db.getFileRecordCount(), 0);
        // Opening and counting do not show that the rebuilt file can be written, so a record is
        // stored as well.
        store(db, "works");
    }

    // A file gone while the program runs (its folder moved or removed, its disk unmounted) is
    // never made anew: operations fail and the owner is told once; the file back is used again.
    void deletedFileIsNotMadeAnew()
    {
        const auto savedInterval = SyncJournalDb::fileCheckInterval();
        // A short interval, so that the loss is noticed soon and the test need not wait long.
        SyncJournalDb::setFileCheckInterval(20ms);
        // The interval is static and would carry over into later tests. The guard restores it on
        // an early return from a failed check too.
        const auto restore = qScopeGuard([&] { SyncJournalDb::setFileCheckInterval(savedInterval); });
        const QString file = newDbPath();
        SyncJournalDb db(file);
        QSignalSpy vanished(&db, &SyncJournalDb::vanished);
        store(db, "x");
        // On Unix an open connection goes on working with a removed file, so no query fails by
        // itself; the journal has to look for the file.
        QVERIFY(QFile::remove(file));
        SyncJournalFileRecord rec;
        // Noticed once the interval has passed; the failing operation closes the journal.
        QTRY_VERIFY_WITH_TIMEOUT(!db.getFileRecord(QByteArray("x"), &rec), 2000);
        // Once closed, the journal must neither answer nor come back empty: a new file here would
        // look like a folder in which nothing was ever synced.
        QVERIFY(!db.getFileRecord(QByteArray("x"), &rec));
        QVERIFY(!db.open());
        QVERIFY(!QFile::exists(file));
        // Several operations have failed by now, but the signal came once.
        QCOMPARE(vanished.size(), 1);

        // The folder back in its place: its journal is opened again.
        const QString elsewhere = newDbPath();
        {
            SyncJournalDb other(elsewhere);
            store(other, "y");
            // Committed and closed before the copy is made, so that the main file alone holds the
            // record and nothing is left in a log that is not copied.
            QVERIFY(other.commit(QStringLiteral("test"), false));
            other.close();
        }
        // The whole folder comes back: no log of the journal that went is left beside it.
        for (const char *suffix : { "-wal", "-shm" })
            QFile::remove(file + QLatin1String(suffix));
        // QFile::copy() does not overwrite, so this also relies on the file not having been made
        // again.
        QVERIFY(QFile::copy(elsewhere, file));
        // The same object as before, with no call to reset it. "y" was not stored through it, so
        // finding it proves that the returned file is being read.
        QVERIFY(db.getFileRecord(QByteArray("y"), &rec));
        QVERIFY(rec.isValid());
        QCOMPARE(vanished.size(), 1);
    }

    // A journal its owner may not create (the folder's own disk away) is not made, and one that
    // exists is opened whatever the owner says.
    void creationCheckKeepsTheFileFromBeingMade()
    {
        const QString file = newDbPath();
        bool mayCreate = false;
        {
            SyncJournalDb db(file);
            // Captures the variable by reference, so a later change of mayCreate alters the answer
            // of the check already installed.
            db.setCreationCheck([&] { return mayCreate; });
            QVERIFY(!db.open());
            QVERIFY(!QFile::exists(file));
            mayCreate = true;
            // The refusal is not remembered: the same object asks again, opens and stores.
            store(db, "x");
            db.close();
        }
        mayCreate = false;
        SyncJournalDb again(file);
        again.setCreationCheck([&] { return mayCreate; });
        SyncJournalFileRecord rec;
        // Creation is forbidden again, but the file exists, so nothing has to be created and the
        // record is found.
        QVERIFY(again.getFileRecord(QByteArray("x"), &rec));
        QVERIFY(rec.isValid());
    }

    void lockedByAnotherConnectionFailsWithinBudget()
    {
        const QString file = newDbPath();
        {
            // Creates the file and closes it again before the other connection takes its lock.
            SyncJournalDb db(file);
            store(db, "x");
        }
        SqlDatabase other;
        QVERIFY(other.openOrCreateReadWrite(file));
        // Holds the write lock until the COMMIT further down.
        QVERIFY(SqlQuery("BEGIN EXCLUSIVE", other).exec());

        const auto savedBudget = SqlDatabase::busyBudget();
        // A static setting that applies to connections in general, hence the guard that puts the
        // old value back.
        SqlDatabase::setBusyBudget(400ms);
        const auto restore = qScopeGuard([&] { SqlDatabase::setBusyBudget(savedBudget); });
        // Not opened yet: the write below opens it first, so both opening and storing run into the
        // lock.
        SyncJournalDb db(file);
        QElapsedTimer timer;
        timer.start();
        const bool stored = db.setFileRecord(Test::fullRecord("y")).isValid();
        // Measured before the checks. The limit of 1500 ms leaves room for one budget of 400 ms on
        // a slow machine, but not for four waits one after the other, which take 1600 ms.
        const qint64 elapsed = timer.elapsed();
        QVERIFY(!stored);
        // Opening runs several statements, each may wait; the whole operation shares one budget.
        QVERIFY2(elapsed < 1500, qPrintable(QString::number(elapsed)));
        SyncJournalFileRecord rec;
        QVERIFY(db.getFileRecord(QByteArray("x"), &rec)); // readers are not kept out
        QVERIFY(rec.isValid());

        QVERIFY(SqlQuery("COMMIT", other).exec());
        other.close();
        // The failed attempt leaves the journal usable: the same object stores the record once the
        // lock is gone.
        QVERIFY(db.setFileRecord(Test::fullRecord("y")));
    }

    // A second program on the same folder (another configuration, say): the first one's lock
    // keeps it out, and it is told why instead of being sent to check its write access.
    void secondProgramIsToldAnotherUsesTheFolder()
    {
        const QString file = newDbPath();
        SyncJournalDb first(file);
        // The first journal has to be open and in use before the second one tries.
        store(first, "x");

        const auto savedBudget = SqlDatabase::busyBudget();
        // open() has to wait out the budget before it gives up, so a short one keeps the test
        // quick.
        SqlDatabase::setBusyBudget(200ms);
        const auto restore = qScopeGuard([&] { SqlDatabase::setBusyBudget(savedBudget); });
        // Two journals in one process are enough here, because SQLite's locks hold between
        // connections.
        SyncJournalDb second(file);
        QVERIFY(!second.open());
        QVERIFY2(second.openError().startsWith(QStringLiteral("Another program uses this folder")), qPrintable(second.openError()));

        // Closing gives up the lock. The second journal can then open, and its earlier message is
        // cleared with that success.
        first.close();
        QVERIFY(second.open());
        QVERIFY(second.openError().isEmpty());
    }

    void threadsShareOneJournal()
    {
        SyncJournalDb db(newDbPath());
        store(db, "root", FsWalkEnums::ItemTypeDirectory);
        constexpr int threadCount = 4;
        constexpr int perThread = 100;
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            // t is captured by value, since the loop goes on changing it while the threads run. db
            // is shared by reference and outlives them because of the joins below.
            threads.emplace_back([&db, t] {
                for (int i = 0; i < perThread; ++i) {
                    // Thread and round are both in the name, so no two writes share a path and the
                    // final count can be known in advance.
                    const QByteArray path = "root/t" + QByteArray::number(t) + "_" + QByteArray::number(i);
                    // Results are not checked inside the threads; a lost write shows in the count
                    // at the end.
                    db.setFileRecord(Test::fullRecord(path));
                    SyncJournalFileRecord rec;
                    db.getFileRecord(path, &rec);
                    // Five listings per thread, in rounds 0, 20, 40, 60 and 80, while the other
                    // threads go on writing.
                    if (i % 20 == 0) {
                        // The callback runs while the listing is still going on. If the journal
                        // held a lock that the same thread cannot take twice, the lookup inside
                        // would block for ever.
                        db.listFilesInPath("root", [&db](const SyncJournalFileRecord &child) {
                            SyncJournalFileRecord again;
                            db.getFileRecord(child._path, &again); // re-enters the journal
                        });
                    }
                }
            });
        }
        for (auto &thread : threads)
            thread.join();
        // 1 + 4 * 100 = 401 records, the extra one being "root".
        QCOMPARE(db.getFileRecordCount(), 1 + threadCount * perThread);
    }

    void resumeRecords()
    {
        SyncJournalDb db(newDbPath());
        SyncJournalDb::DownloadInfo download;
        download._tmpfile = QStringLiteral(".f.~tmp");
        download._etag = "e1";
        download._errorCount = 2;
        download._valid = true;
        db.setDownloadInfo(QStringLiteral("d/f"), download);
        db.setDownloadInfo(QStringLiteral("d/g"), download);
        QVERIFY(db.getDownloadInfo(QStringLiteral("d/f")) == download);

        auto invalid = download;
        // Storing an entry that is marked invalid deletes the stored one, so "d/g" goes and "d/f"
        // stays.
        invalid._valid = false;
        db.setDownloadInfo(QStringLiteral("d/g"), invalid);
        QCOMPARE(db.getDownloadInfo(QStringLiteral("d/g")), SyncJournalDb::DownloadInfo());
        QCOMPARE(db.downloadInfoCount(), 1);

        // The argument lists the paths to keep; with "d/f" in it nothing is stale.
        QVERIFY(db.getAndDeleteStaleDownloadInfos({ QStringLiteral("d/f") }).isEmpty());
        QCOMPARE(db.downloadInfoCount(), 1);
        // Nothing is to be kept now. The removed entries are handed back, so the caller still
        // learns the names of their temporary files.
        const auto stale = db.getAndDeleteStaleDownloadInfos({});
        QCOMPARE(stale.size(), 1);
        QCOMPARE(stale.first()._tmpfile, download._tmpfile);
        QCOMPARE(db.downloadInfoCount(), 0);

        SyncJournalDb::UploadInfo upload;
        upload._chunk = 3;
        // The largest 32-bit unsigned number; read back as a signed int it would turn into -1.
        upload._transferid = 4294967295u;
        // Too large for 32 bits.
        upload._size = 5000000000LL;
        upload._modtime = 1700000000;
        // The largest 64-bit unsigned number. SQLite's integers are signed, so it does not fit as
        // a positive one and still has to come back unchanged.
        upload._inode = 18446744073709551615ull;
        upload._changeTime = 1700000000123456789LL;
        upload._valid = true;
        db.setUploadInfo(QStringLiteral("u"), upload);
        const auto readUpload = db.getUploadInfo(QStringLiteral("u"));
        QVERIFY(readUpload == upload);
        QVERIFY(readUpload._contentChecksum.isEmpty());
        // Returns the transfer ids of the deleted uploads.
        QCOMPARE(db.deleteStaleUploadInfos({}), QVector<uint> { 4294967295u });
        QVERIFY(!db.getUploadInfo(QStringLiteral("u"))._valid);

        db.addStaleUploadFolder(4294967295u);
        // Added twice on purpose: the list below holds the id once.
        db.addStaleUploadFolder(4294967295u);
        db.addStaleUploadFolder(7);
        auto folders = db.staleUploadFolders();
        std::sort(folders.begin(), folders.end());
        QCOMPARE(folders, (QVector<uint> { 7, 4294967295u }));
        db.removeStaleUploadFolder(4294967295u);
        QCOMPARE(db.staleUploadFolders(), QVector<uint> { 7 });

        SyncJournalDb::PollInfo poll { QStringLiteral("p"), QStringLiteral("/poll/1"), 17, 42 };
        db.setPollInfo(poll);
        QCOMPARE(db.getPollInfos().size(), 1);
        QCOMPARE(db.getPollInfos().first()._url, poll._url);
        // An empty URL means removal. For "never" there is nothing to remove, which must not count
        // as an error; the next call removes the entry stored above.
        db.setPollInfo({ QStringLiteral("never"), QString(), 0, 0 });
        db.setPollInfo({ QStringLiteral("p"), QString(), 0, 0 });
        QVERIFY(db.getPollInfos().isEmpty());
        // A failed statement would have closed the journal, so this shows that none of the steps
        // above failed unnoticed.
        QVERIFY(db.isOpen());
    }

    void blacklistValidity_data()
    {
        // An entry counts when it has a path, a time of the last try other than 0, and an ETag or
        // a modification time. Two rows meet the last condition in its two ways; each of the other
        // three breaks one of the conditions.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<qint64>("lastTry");
        QTest::addColumn<bool>("valid");
        QTest::newRow("etag") << QStringLiteral("f") << QByteArray("e") << qint64(0) << qint64(5) << true;
        QTest::newRow("modtime") << QStringLiteral("f") << QByteArray() << qint64(9) << qint64(5) << true;
        QTest::newRow("neither etag nor modtime") << QStringLiteral("f") << QByteArray() << qint64(0) << qint64(5)
                                                  << false;
        QTest::newRow("never tried") << QStringLiteral("f") << QByteArray("e") << qint64(0) << qint64(0) << false;
        QTest::newRow("no path") << QString() << QByteArray("e") << qint64(0) << qint64(5) << false;
    }

    void blacklistValidity()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, etag);
        QFETCH(qint64, modtime);
        QFETCH(qint64, lastTry);
        QFETCH(bool, valid);
        SyncJournalErrorBlacklistRecord rec;
        rec._file = file;
        rec._lastTryEtag = etag;
        rec._lastTryModtime = modtime;
        rec._lastTryTime = lastTry;
        QCOMPARE(rec.isValid(), valid);
    }

    void blacklistStorage()
    {
        SyncJournalDb db(newDbPath());
        // The return value is the number of entries removed; an empty table gives 0.
        QCOMPARE(db.wipeErrorBlacklist(), 0);
        QVERIFY(!db.errorBlacklistEntry(QStringLiteral("x")).isValid());
        QVERIFY(db.errorBlacklistEntry(QStringLiteral("x"))._file.isEmpty());

        SyncJournalErrorBlacklistRecord rec;
        rec._file = QStringLiteral("dir/a.txt");
        rec._lastTryEtag = "e";
        rec._lastTryTime = 100;
        rec._retryCount = 1;
        rec._errorString = QStringLiteral("first");
        db.setErrorBlacklistEntry(rec);
        rec._retryCount = 2;
        rec._errorString = QStringLiteral("second");
        rec._ignoreDuration = 25;
        rec._renameTarget = QStringLiteral("dir/b.txt");
        rec._requestId = "req-1";
        rec._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
        // Same path as the first entry, so it replaces that one instead of adding a second.
        db.setErrorBlacklistEntry(rec);
        QCOMPARE(db.errorBlackListEntryCount(), 1);
        const auto read = db.errorBlacklistEntry(QStringLiteral("dir/a.txt"));
        QCOMPARE(read._retryCount, 2);
        QCOMPARE(read._errorString, QStringLiteral("second"));
        QCOMPARE(read._ignoreDuration, qint64(25));
        QCOMPARE(read._renameTarget, rec._renameTarget);
        QCOMPARE(read._requestId, rec._requestId);
        QCOMPARE(read._errorCategory, SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);

        // rec is used again: apart from the path and the category, "other" has the same values as
        // the first entry.
        rec._file = QStringLiteral("other");
        rec._errorCategory = SyncJournalErrorBlacklistRecord::Normal;
        db.setErrorBlacklistEntry(rec);
        // The argument lists the paths to keep. Both entries are named, so both stay.
        QVERIFY(db.deleteStaleErrorBlacklistEntries({ QStringLiteral("dir/a.txt"), QStringLiteral("other") }));
        QCOMPARE(db.errorBlackListEntryCount(), 2);
        // Removes dir/a.txt by its category, while "other" is Normal and stays.
        db.wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
        QCOMPARE(db.errorBlackListEntryCount(), 1);
        // An empty list keeps nothing, so the remaining entry goes too.
        QVERIFY(db.deleteStaleErrorBlacklistEntries({}));
        QCOMPARE(db.errorBlackListEntryCount(), 0);
    }

    void blacklistCaseFollowsFileSystem_data()
    {
        QTest::addColumn<QString>("casePreserving");
        QTest::newRow("case-sensitive") << QStringLiteral("0");
        QTest::newRow("case-preserving") << QStringLiteral("1");
    }

    void blacklistCaseFollowsFileSystem()
    {
        QFETCH(QString, casePreserving);
        // Each row runs in its own process. The variable is there from the start of the child, and
        // nothing of it is left behind in this one.
        QCOMPARE(runChild("childLooksUpBlacklistInOtherCase",
                          { QStringLiteral("SKARVEL_TEST_CASE_PRESERVING=") + casePreserving,
                            QStringLiteral("VANTORA_JOURNAL_FILE=") + newDbPath() }),
                 0);
    }

    // Has to be a slot, because runChild() calls it by its name through QTest.
    void childLooksUpBlacklistInOtherCase()
    {
        if (!isChildProcess())
            QSKIP("runs in a child process");
        SyncJournalDb db(qEnvironmentVariable("VANTORA_JOURNAL_FILE"));
        SyncJournalErrorBlacklistRecord rec;
        rec._file = QStringLiteral("Dir/File.txt");
        rec._lastTryEtag = "e";
        rec._lastTryTime = 1;
        db.setErrorBlacklistEntry(rec);
        const bool expectFound = qEnvironmentVariableIntValue("SKARVEL_TEST_CASE_PRESERVING") != 0;
        // The same path in other letter case. It is found just when the variable says that the
        // file system preserves case without telling it apart.
        QCOMPARE(db.errorBlacklistEntry(QStringLiteral("dir/file.TXT")).isValid(), expectFound);
        // The exact spelling has to work in both modes.
        QVERIFY(db.errorBlacklistEntry(QStringLiteral("Dir/File.txt")).isValid());
    }

    void selectiveSyncLists()
    {
        SyncJournalDb db(newDbPath());
        const SyncJournalDb::SelectiveSyncListType types[] = { SyncJournalDb::SelectiveSyncBlockList,
            SyncJournalDb::SelectiveSyncAllowList, SyncJournalDb::SelectiveSyncUndecidedList,
            SyncJournalDb::SelectiveSyncEncryptedBlockList };
        // The number of the type is part of the names, so entries that end up in the wrong list
        // would show.
        for (const auto type : types)
            db.setSelectiveSyncList(type, { QStringLiteral("t%1/").arg(type), QStringLiteral("bare%1").arg(type) });
        // An empty list clears this one type; the loop below checks that the other three keep
        // their entries.
        db.setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, {});

        for (const auto type : types) {
            // Starts as the opposite of the expected answer, so the call has to set it.
            bool ok = false;
            const auto list = db.getSelectiveSyncList(type, &ok);
            QVERIFY(ok);
            // The entries come back with a slash at the end: "bare" plus number gains one, while
            // the entry that already had a slash gets no second one.
            if (type == SyncJournalDb::SelectiveSyncAllowList)
                QVERIFY(list.isEmpty());
            else
                QCOMPARE(list, (QStringList { QStringLiteral("t%1/").arg(type), QStringLiteral("bare%1/").arg(type) }));
        }

        SyncJournalDb unopenable(_dir.filePath(QStringLiteral("no/such/folder/j.db")));
        bool ok = true;
        // An empty list alone could also mean that nothing was chosen; ok is what tells the
        // failure apart.
        QVERIFY(unopenable.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok).isEmpty());
        QVERIFY(!ok);
    }

    void scheduledRediscoveryAndEtagFilter()
    {
        SyncJournalDb db(newDbPath());
        // Holds the path to be scheduled, its parent, a sibling, a child and a directory whose
        // name merely begins like the parent.
        for (const char *dir : { "a", "a/b", "a/c", "ab", "a/b/c" })
            store(db, dir, FsWalkEnums::ItemTypeDirectory);
        store(db, "a/b/f");

        // Invalidates the directory itself and the folders above it, which a sync has to pass
        // through to reach it: "a" and "a/b". The sibling a/c, the child a/b/c and the file keep
        // their ETags. The slash at the end makes no difference to the path that is found.
        db.schedulePathForRemoteDiscovery(QByteArray("a/b/"));
        const auto etagOf = [&db](const char *path) {
            SyncJournalFileRecord rec;
            db.getFileRecord(QByteArray(path), &rec);
            return rec._etag;
        };
        QCOMPARE(etagOf("a"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/b"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/c"), QByteArray("etag-a/c"));
        QCOMPARE(etagOf("a/b/c"), QByteArray("etag-a/b/c"));
        QCOMPARE(etagOf("a/b/f"), QByteArray("etag-a/b/f"));

        // While the filter holds a/b/, the running sync cannot store fresh ETags for a or a/b.
        for (const char *path : { "a", "a/b", "a/bc", "a/b/c" })
            store(db, path, FsWalkEnums::ItemTypeDirectory);
        QCOMPARE(etagOf("a"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/b"), QByteArray("_invalid_"));
        // "a/bc" begins like "a/b", but the scheduled path is not below it, so its ETag is stored.
        QCOMPARE(etagOf("a/bc"), QByteArray("etag-a/bc"));
        QCOMPARE(etagOf("a/b/c"), QByteArray("etag-a/b/c"));
        db.clearEtagStorageFilter();
        // The same write that was held back above now goes through.
        store(db, "a/b", FsWalkEnums::ItemTypeDirectory);
        QCOMPARE(etagOf("a/b"), QByteArray("etag-a/b"));

        // Works on the journal as a whole, so "ab" is invalidated too, which the path above did
        // not touch. The file still keeps its ETag.
        db.forceRemoteDiscoveryNextSync();
        QCOMPARE(etagOf("ab"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/b/f"), QByteArray("etag-a/b/f"));
    }

    void avoidRenamesSparesSimilarNames()
    {
        SyncJournalDb db(newDbPath());
        for (const char *path : { "a", "a/x", "ab" })
            store(db, path);
        // Clears file id and inode, the values by which a file could be found again under another
        // name. The records themselves stay.
        db.avoidRenamesOnNextSync(QByteArray("a"));
        SyncJournalFileRecord rec;
        for (const char *path : { "a", "a/x" }) {
            QVERIFY(db.getFileRecord(QByteArray(path), &rec));
            QVERIFY(rec._fileId.isEmpty());
            QCOMPARE(rec._inode, quint64(0));
        }
        // "ab" begins with "a" but is not below it, so it keeps its file id.
        QVERIFY(db.getFileRecord(QByteArray("ab"), &rec));
        QCOMPARE(rec._fileId, QByteArray("00000042ocab"));
    }

    void checksumTypesFingerprintAndLocks()
    {
        SyncJournalDb db(newDbPath());
        auto rec = Test::fullRecord("c1");
        // Types are numbered in the order in which they first appear: MD5 comes first and gets 1,
        // the SHA1 of the next record gets 2. An unused number gives an empty name.
        rec._checksumHeader = "MD5:abc";
        QVERIFY(db.setFileRecord(rec));
        store(db, "c2"); // SHA1
        QCOMPARE(db.getChecksumType(1), QByteArray("MD5"));
        QCOMPARE(db.getChecksumType(2), QByteArray("SHA1"));
        QVERIFY(db.getChecksumType(3).isEmpty());

        QVERIFY(db.dataFingerprint().isEmpty());
        db.setDataFingerprint("fp1");
        // There is one fingerprint for the journal; the second call replaces the first.
        db.setDataFingerprint("fp2");
        QCOMPARE(db.dataFingerprint(), QByteArray("fp2"));

        QVERIFY(db.e2EeLockedFolder("unknown").isEmpty());
        db.setE2EeLockedFolder("f1", "token1");
        db.setE2EeLockedFolder("f2", "token2");
        QCOMPARE(db.e2EeLockedFolder("f1"), QByteArray("token1"));
        db.deleteE2EeLockedFolder("f1");
        QCOMPARE(db.e2EeLockedFolders(), (QList<QPair<QByteArray, QByteArray>> { { "f2", "token2" } }));
    }

    void conflictRecords()
    {
        SyncJournalDb db(newDbPath());
        const auto missing = db.conflictRecord("nothing");
        QVERIFY(!missing.isValid());
        // The value for an unknown time is -1, since 0 would itself be a time.
        QCOMPARE(missing.baseModtime, qint64(-1));

        // Stored under its new path, while the conflict record below still names the old one. What
        // joins the two is the file id.
        auto base = Test::fullRecord("renamed/report.odt");
        base._fileId = "4711";
        QVERIFY(db.setFileRecord(base));
        ConflictRecord conflict;
        conflict.path = "report (conflicted copy 2024-03-03 140509).odt";
        conflict.baseFileId = "4711";
        conflict.baseModtime = 1234;
        conflict.baseEtag = "be";
        conflict.initialBasePath = "report.odt";
        db.setConflictRecord(conflict);
        QCOMPARE(db.conflictRecord(conflict.path).baseEtag, QByteArray("be"));
        QCOMPARE(db.conflictRecordPaths(), QByteArrayList { conflict.path });
        // The base file was renamed after the copy was made: its file id still finds it.
        QCOMPARE(db.conflictFileBaseName(conflict.path), QByteArray("renamed/report.odt"));

        db.deleteConflictRecord(conflict.path);
        // With the record gone, the name is worked out from that of the copy: the part in brackets
        // is cut out, and the original path "report.odt" is left.
        QCOMPARE(db.conflictFileBaseName(conflict.path), QByteArray("report.odt"));
        // The second naming style, without a record from the start. The mark and the time are cut
        // out, while folder and extension stay.
        QCOMPARE(db.conflictFileBaseName("a/b_conflict-20240303-140509.txt"), QByteArray("a/b.txt"));
        // A name without such a mark gives an empty result, not the name itself.
        QVERIFY(db.conflictFileBaseName("plain.txt").isEmpty());
    }

    void caseClashRecords()
    {
        SyncJournalDb db(newDbPath());
        ConflictRecord first;
        first.path = "Hello (case clash from 2024-03-03 140509).txt";
        first.baseFileId = "1";
        first.initialBasePath = "hello.txt";
        db.setCaseConflictRecord(first);
        // Differs in path and file id but keeps the base path. Since there is one clash per base
        // path, storing it replaces the first record.
        ConflictRecord second = first;
        second.path = "HELLO (case clash from 2024-03-04 101010).txt";
        second.baseFileId = "2";
        // Calls the method by its name, which works when it is known to Qt's meta-object system
        // with this argument type.
        QVERIFY(QMetaObject::invokeMethod(&db, "setCaseConflictRecord", Qt::DirectConnection,
                                          Q_ARG(SKV::ConflictRecord, second)));

        QCOMPARE(db.caseClashConflictRecordPaths(), QByteArrayList { second.path });
        QCOMPARE(db.caseConflictRecordByBasePath(QStringLiteral("hello.txt")).path, second.path);
        const auto byPath = db.caseConflictRecordByPath(QString::fromUtf8(second.path));
        QCOMPARE(byPath.baseFileId, QByteArray("2"));
        QCOMPARE(byPath.initialBasePath, QByteArray("hello.txt"));
        // The replaced record cannot be reached by its own path either.
        QVERIFY(!db.caseConflictRecordByPath(QString::fromUtf8(first.path)).isValid());
        db.deleteCaseClashConflictByPathRecord(QString::fromUtf8(second.path));
        QVERIFY(db.caseClashConflictRecordPaths().isEmpty());
    }

    void pinStates()
    {
        SyncJournalDb db(newDbPath());
        auto pins = db.internalPinStates();
        // With no entry at all the effective state is AlwaysLocal, while the raw state says
        // Inherited: rawForPath() reports what is stored for the very path, effectiveForPath()
        // what applies to it.
        QCOMPARE(*pins.effectiveForPath("any/path"), PinState::AlwaysLocal);
        QCOMPARE(*pins.effectiveForPath(""), PinState::AlwaysLocal);
        QCOMPARE(*pins.rawForPath("any/path"), PinState::Inherited);

        pins.setForPath("", PinState::OnlineOnly);
        pins.setForPath("a/b", PinState::AlwaysLocal);
        // An entry that holds Inherited decides nothing; the search goes on upwards and finds a/b.
        pins.setForPath("a/b/skip", PinState::Inherited);
        pins.setForPath("u", PinState::Unspecified);
        QCOMPARE(*pins.effectiveForPath("a/b/c"), PinState::AlwaysLocal);
        QCOMPARE(*pins.effectiveForPath("a/b/skip/x"), PinState::AlwaysLocal);
        // "a/bc" is not below "a/b", so it takes the state of the root.
        QCOMPARE(*pins.effectiveForPath("a/bc"), PinState::OnlineOnly);
        QCOMPARE(*pins.effectiveForPath("a"), PinState::OnlineOnly);
        // Unspecified is a state of its own and is passed down, unlike Inherited.
        QCOMPARE(*pins.effectiveForPath("u/below"), PinState::Unspecified);
        QCOMPARE(*pins.rawForPath("a/b"), PinState::AlwaysLocal);

        // Gives the common state of a path and what lies below it. The Inherited entry at a/b/skip
        // does not count as a difference.
        QCOMPARE(*pins.effectiveForPathRecursive("a/b"), PinState::AlwaysLocal);
        pins.setForPath("a/b/c/d", PinState::AlwaysLocal);
        QCOMPARE(*pins.effectiveForPathRecursive("a/b"), PinState::AlwaysLocal);
        pins.setForPath("a/b/e", PinState::OnlineOnly);
        // a/b/e differs from a/b, so there is no common state, and Inherited is the answer for a
        // mixed subtree.
        QCOMPARE(*pins.effectiveForPathRecursive("a/b"), PinState::Inherited);
        QCOMPARE(*pins.effectiveForPathRecursive(""), PinState::Inherited);
        // The root, a/b, a/b/skip, u, a/b/c/d and a/b/e.
        QCOMPARE(pins.rawList()->size(), 6);

        pins.setForPath("ab", PinState::AlwaysLocal);
        // Removes a/b and the entries under it. "ab", which merely begins with the same letter,
        // has to survive.
        pins.wipeForPathAndBelow("a");
        pins.setForPath("a", PinState::OnlineOnly);
        // Decided by "a" now; before the wipe a/b made it AlwaysLocal.
        QCOMPARE(*pins.effectiveForPath("a/b/c"), PinState::OnlineOnly);
        QCOMPARE(*pins.rawForPath("ab"), PinState::AlwaysLocal);

        store(db, "ab");
        // Drops the entries of paths that have no file record. "ab" got one just now and stays,
        // "a" has none and goes; the root entry stays without one.
        db.deleteStaleFlagsEntries();
        QCOMPARE(*pins.rawForPath(""), PinState::OnlineOnly);
        QCOMPARE(*pins.rawForPath("ab"), PinState::AlwaysLocal);
        QCOMPARE(*pins.rawForPath("a"), PinState::Inherited);
        // For the empty path this means the whole table, the entry of the root included.
        pins.wipeForPathAndBelow("");
        QCOMPARE(pins.rawList()->size(), 0);

        SyncJournalDb unopenable(_dir.filePath(QStringLiteral("no/such/folder/j.db")));
        // An unreadable journal gives no result rather than the default, so a caller cannot
        // mistake the failure for AlwaysLocal.
        QVERIFY(!unopenable.internalPinStates().effectiveForPath("a"));
    }

    void pragmaSwitchesFromEnvironment_data()
    {
        QTest::addColumn<QString>("journalMode");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("delete") << QStringLiteral("DELETE") << QByteArray("delete\n");
        QTest::newRow("wal in lower case") << QStringLiteral("wal") << QByteArray("wal\n");
        // The text as a whole is not a journal mode, so it is dropped and the default, WAL,
        // applies. The valid word at its beginning is not picked out.
        QTest::newRow("injection ignored") << QStringLiteral("DELETE; DROP TABLE metadata") << QByteArray("wal\n");
    }

    void pragmaSwitchesFromEnvironment()
    {
        QFETCH(QString, journalMode);
        QFETCH(QByteArray, expected);
        const QString file = newDbPath();
        // The locking mode is unusable in each row, so the child also has to ignore that value and
        // still store its record.
        QCOMPARE(runChild("childWritesOneRecord",
                          { QStringLiteral("SKARVEL_SQLITE_JOURNAL_MODE=") + journalMode,
                            QStringLiteral("SKARVEL_SQLITE_LOCKING_MODE=NORMAL; DROP TABLE version"),
                            QStringLiteral("VANTORA_JOURNAL_FILE=") + file }),
                 0);
        // WAL mode is noted in the database file itself, so another connection can see it. Without
        // that note the tool reports SQLite's own default, delete.
        QCOMPARE(Test::sqliteTool(file, "PRAGMA journal_mode;"), expected);
        // Both tables named in the settings still exist: metadata holds the one record of the
        // child, and version its one row.
        QCOMPARE(Test::sqliteTool(file, "SELECT count(*) FROM metadata; SELECT count(*) FROM version;"),
                 QByteArray("1\n1\n"));
    }

    void childWritesOneRecord()
    {
        // In a normal run the variable with the file name is not set, so there would be no journal
        // to write to.
        if (!isChildProcess())
            QSKIP("runs in a child process");
        SyncJournalDb db(qEnvironmentVariable("VANTORA_JOURNAL_FILE"));
        store(db, "child");
    }
};

QTEST_GUILESS_MAIN(TestSyncJournalDb)
#include "testsyncjournaldb.moc"
