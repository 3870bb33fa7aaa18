// SPDX-License-Identifier: GPL-2.0-or-later
// Local remove, mkdir and rename jobs, run through a real propagator over a temporary folder
// and journal.
#include "account.h"
#include "filepermissions.h"
#include "filesystem.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace FsWalkEnums;

// Each test lays out files with writeFile() and journal records with addRecord(), builds a
// propagator and runs one item through it with run(). It then compares the disk, the journal and
// the item's status. The order matters: addRecord() copies size, time and inode from the file on
// disk, so a file has to be written before its record, and a change the job should notice has to
// come after it. newPropagator() must come before run(), and it records each completed item for
// the checks.
class TestLocalJobs : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Declared before the propagator, which holds a plain pointer to it, so that it is also
    // destroyed after it.
    QScopedPointer<SyncJournalDb> _journal;
    QSet<QString> _blackList;
    QScopedPointer<SkarvelPropagator> _propagator;
    // Keyed by the item's _file, which for a rename is the old name; _etagAtCompletion is keyed by
    // the destination.
    QHash<QString, SyncFileItemPtr> _completed;
    QHash<QString, QByteArray> _etagAtCompletion;

    QString path(const QString &relative) const { return _dir.filePath(relative); }

    void writeFile(const QString &relative)
    {
        // Creates the parent folders as well, so a test can write "r/sub/known2" straight away.
        // These folders get no record unless the test adds one.
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    // Adds a journal record for a path that need not exist on disk. Folders and missing files keep
    // the fixed time below, which is how a test describes a file that has vanished since the last
    // run.
    void addRecord(const QString &relative, ItemType type)
    {
        SyncJournalFileRecord rec;
        rec._path = relative.toUtf8();
        rec._type = type;
        rec._etag = "e-" + relative.toUtf8();
        rec._fileId = "id-" + relative.toUtf8();
        rec._modtime = 1700000000;
        // A file on disk is recorded as a run leaves it: as it is now.
        const QFileInfo info(path(relative));
        // Without the real size, time and inode the removal job would take the file for a changed
        // one and keep it, as testFileRemovalComparesWithTheRecord() shows.
        if (type == ItemTypeFile && info.isFile()) {
            rec._fileSize = info.size();
            rec._modtime = info.lastModified().toSecsSinceEpoch();
            QVERIFY(FileSystem::getInode(info.filePath(), &rec._inode));
        }
        QVERIFY(_journal->setFileRecord(rec));
    }

    // Asks for both a lookup that worked and a valid record, so a failed lookup reads as "no
    // record" too.
    bool hasRecord(const QString &relative)
    {
        SyncJournalFileRecord rec;
        return _journal->getFileRecord(relative, &rec) && rec.isValid();
    }

    // Replaces the propagator of an earlier call and returns the new one, which _propagator still
    // owns. The account is a bare one, as these jobs work on the local folder and the journal.
    SkarvelPropagator *newPropagator(bool moveToTrash = false)
    {
        _propagator.reset(new SkarvelPropagator(Account::create(), _dir.path(), QStringLiteral("remote"),
                                                _journal.data(), _blackList));
        SyncOptions options;
        options._moveToTrash = moveToTrash;
        _propagator->setSyncOptions(options);
        // Reads the journal at the moment the item completes. Later steps of the same run can
        // overwrite the record, so the etag has to be copied here for
        // testNewFolderRecordKeepsInvalidEtagUntilContentDone().
        connect(_propagator.data(), &SkarvelPropagator::itemCompleted, this, [this](const SyncFileItemPtr &item) {
            _completed.insert(item->_file, item);
            SyncJournalFileRecord rec;
            _journal->getFileRecord(item->destination(), &rec);
            _etagAtCompletion.insert(item->destination(), rec._etag);
        });
        return _propagator.data();
    }

    // Describes a change coming from the server: the direction is Down, and the etag differs from
    // the "e-" one addRecord() writes, so a test can tell which of the two a record holds.
    static SyncFileItemPtr makeItem(const QString &file, SyncInstructions instruction, ItemType type)
    {
        // Not create(): GCC 12 takes its inlined control block for uninitialised here.
        SyncFileItemPtr item(new SyncFileItem);
        item->_file = file;
        item->_originalFile = file;
        item->_instruction = instruction;
        item->_direction = SyncFileItem::Down;
        item->_type = type;
        item->_etag = "server-etag";
        item->_fileId = "fid";
        item->_modtime = 1700000000;
        return item;
    }

    // Returns the result the propagator reports, and also false if nothing arrives within five
    // seconds. A test that expects a failed run therefore has to look at the item's status as
    // well.
    bool run(SyncFileItemVector items)
    {
        QSignalSpy finished(_propagator.data(), &SkarvelPropagator::finished);
        _propagator->start(std::move(items));
        // The signal may come from inside start(), before the wait begins. The wait then runs out,
        // but the spy has the signal, and that still counts.
        if (!finished.wait(5000) && finished.isEmpty())
            return false;
        return finished.first().first().toBool();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_dir.isValid());
        _journal.reset(new SyncJournalDb(_dir.filePath(QStringLiteral(".sync_test.db"))));
        QVERIFY(_journal->open());
        _completed.clear();
        _etagAtCompletion.clear();
    }

    void cleanup()
    {
        // The propagator goes first because it points to the journal, and the journal goes before
        // the folder because its database file lies in there.
        _propagator.reset();
        _journal.reset();
        QDir(_dir.path()).removeRecursively();
        // The QTemporaryDir is shared by all tests and does not create its folder again, so it is
        // put back for the next one.
        QDir().mkpath(_dir.path());
    }

    void testRemove_data()
    {
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<bool>("existsOnDisk");
        // Only the record is left, without a file. The removal still counts as a success and has
        // to clear the record.
        QTest::newRow("vanished file") << false << false;
        QTest::newRow("file") << false << true;
        QTest::newRow("folder with content") << true << true;
    }

    void testRemove()
    {
        QFETCH(bool, isDir);
        QFETCH(bool, existsOnDisk);
        const ItemType type = isDir ? ItemTypeDirectory : ItemTypeFile;
        // The folder row writes a child and so creates "a" on the way; existsOnDisk makes a
        // difference for files alone.
        if (isDir) {
            writeFile(QStringLiteral("a/inner"));
            addRecord(QStringLiteral("a/inner"), ItemTypeFile);
        } else if (existsOnDisk) {
            writeFile(QStringLiteral("a"));
        }
        addRecord(QStringLiteral("a"), type);
        newPropagator();
        QVERIFY(run({makeItem(QStringLiteral("a"), FSWALK_INSTRUCTION_REMOVE, type)}));
        QCOMPARE(_completed.value(QStringLiteral("a"))->_status, SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("a"))));
        QVERIFY(!hasRecord(QStringLiteral("a")));
        // This tells something in the folder row, where the child had its own record and no item
        // of its own; it must go with its folder.
        QVERIFY(!hasRecord(QStringLiteral("a/inner")));
    }

    void testRemoveToTrashMovesFolderWhole()
    {
        addRecord(QStringLiteral("t"), ItemTypeDirectory);
        writeFile(QStringLiteral("t/inner"));
        addRecord(QStringLiteral("t/inner"), ItemTypeFile);
        newPropagator(true);
        QVERIFY(run({makeItem(QStringLiteral("t"), FSWALK_INSTRUCTION_REMOVE, ItemTypeDirectory)}));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("t"))));
        // Looks for the child below "t" inside the trash. Had the files been moved one by one,
        // "inner" would not lie under its folder there.
        const QString trashed =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files/t/inner");
        QVERIFY2(QFileInfo::exists(trashed), qPrintable(trashed));
        QVERIFY(!hasRecord(QStringLiteral("t")));
    }

    // A folder removed on the server loses only what the journal knows as synced: a new entry
    // or a file changed since its record stays with the folders above it, and the item waits
    // for the next run, which brings them up.
    void testRemovalKeepsWhatTheJournalDoesNotKnow_data()
    {
        QTest::addColumn<bool>("moveToTrash");
        QTest::newRow("delete") << false;
        QTest::newRow("move to trash") << true;
    }

    void testRemovalKeepsWhatTheJournalDoesNotKnow()
    {
        QFETCH(bool, moveToTrash);
        for (const char *file : {"r/known", "r/edited", "r/sub/known2", "r/gone/k"})
            writeFile(QString::fromLatin1(file));
        for (const char *dir : {"r", "r/sub", "r/gone"})
            addRecord(QString::fromLatin1(dir), ItemTypeDirectory);
        for (const char *file : {"r/known", "r/edited", "r/sub/known2", "r/gone/k"})
            addRecord(QString::fromLatin1(file), ItemTypeFile);
        // Written after the records, so the journal knows none of them. "r/other" is a whole
        // folder without a record, and "r/sub" now mixes a known file with a new one.
        for (const char *file : {"r/new", "r/sub/new2", "r/other/x"})
            writeFile(QString::fromLatin1(file));
        QFile edited(path(QStringLiteral("r/edited")));
        QVERIFY(edited.open(QIODevice::Append));
        edited.write("more");
        // Closing flushes the four added bytes, so the propagator finds five bytes where the
        // record says one.
        edited.close();

        newPropagator(moveToTrash);
        QVERIFY(run({makeItem(QStringLiteral("r"), FSWALK_INSTRUCTION_REMOVE, ItemTypeDirectory)}));
        // The run as a whole reports success although the folder is still there: content that is
        // kept makes the item wait and is not an error.
        QCOMPARE(_completed.value(QStringLiteral("r"))->_status, SyncFileItem::FileChanging);
        for (const char *kept : {"r/new", "r/edited", "r/sub/new2", "r/other/x"})
            QVERIFY2(QFileInfo::exists(path(QString::fromLatin1(kept))), kept);
        // All of "r/gone" was known, so the folder itself disappears, while "r/sub" loses its
        // known file but stays because of "new2".
        for (const char *gone : {"r/known", "r/sub/known2", "r/gone"})
            QVERIFY2(!QFileInfo::exists(path(QString::fromLatin1(gone))), gone);
        // The folders left in place are listed again next time; the edit is new to it.
        for (const char *kept : {"r", "r/sub"})
            QVERIFY2(hasRecord(QString::fromLatin1(kept)), kept);
        for (const char *gone : {"r/known", "r/edited", "r/sub/known2", "r/gone", "r/gone/k"})
            QVERIFY2(!hasRecord(QString::fromLatin1(gone)), gone);
    }

    // A file removed on the server goes locally only as its record knows it.
    void testFileRemovalComparesWithTheRecord_data()
    {
        // Names the one property in which the file differs from its record; the empty value is the
        // row where the removal goes through.
        QTest::addColumn<QByteArray>("change");
        QTest::newRow("unchanged") << QByteArray();
        QTest::newRow("size") << QByteArray("size");
        QTest::newRow("time") << QByteArray("time");
        QTest::newRow("inode") << QByteArray("inode");
        QTest::newRow("no record") << QByteArray("record");
    }

    void testFileRemovalComparesWithTheRecord()
    {
        QFETCH(QByteArray, change);
        const QString file = QStringLiteral("f");
        writeFile(file);
        // With no record there is nothing to compare the file with, so it has to be kept like a
        // changed one.
        if (change != "record")
            addRecord(file, ItemTypeFile);
        // Grows the file from one byte to two. The append may fall into the same second as the
        // first write, so the time alone would not reliably show it.
        if (change == "size") {
            QFile f(path(file));
            QVERIFY(f.open(QIODevice::Append));
            f.write("y");
        } else if (change == "time") {
            // Moves the time to a fixed moment in the past and leaves size and inode alone.
            QVERIFY(FileSystem::setModTime(path(file), 1600000000));
        } else if (change == "inode") {
            const QDateTime mtime = QFileInfo(path(file)).lastModified();
            // Renamed rather than deleted: the old file keeps its inode in use, so the new one
            // cannot be given the same number.
            QVERIFY(QFile::rename(path(file), path(QStringLiteral("old"))));
            writeFile(file);
            // Puts back the recorded second. The content is one byte again as well, so the inode
            // is all that differs.
            QVERIFY(FileSystem::setModTime(path(file), mtime.toSecsSinceEpoch()));
        }
        newPropagator();
        QVERIFY(run({makeItem(file, FSWALK_INSTRUCTION_REMOVE, ItemTypeFile)}));
        const bool unchanged = change.isEmpty();
        QCOMPARE(_completed.value(file)->_status, unchanged ? SyncFileItem::Success : SyncFileItem::FileChanging);
        QCOMPARE(QFileInfo::exists(path(file)), !unchanged);
        // The record goes in every row, even where the file stays. A kept file without a record
        // then looks new to the next run.
        QVERIFY(!hasRecord(file));
    }

    void testPartlyFailedRemovalKeepsRecordsOfSurvivors()
    {
        // Where file modes are not enforced, as for root, the removal would succeed and there
        // would be no survivors to check.
        if (!Test::obeyFilePermissions())
            QSKIP("file modes do not bind here");
        for (const char *file : {"p/gone", "p/stuck/kept", "p/q/gone2"})
            writeFile(QString::fromLatin1(file));
        for (const char *dir : {"p", "p/stuck", "p/q"})
            addRecord(QString::fromLatin1(dir), ItemTypeDirectory);
        for (const char *file : {"p/gone", "p/stuck/kept", "p/q/gone2"})
            addRecord(QString::fromLatin1(file), ItemTypeFile);
        // Deleting a file needs write permission on the folder that holds it, so this protects
        // "kept" and leaves the rest of "p" removable. It has to come after the files are written.
        QFile::setPermissions(path(QStringLiteral("p/stuck")), QFile::ReadOwner | QFile::ExeOwner);
        newPropagator();
        QVERIFY(!run({makeItem(QStringLiteral("p"), FSWALK_INSTRUCTION_REMOVE, ItemTypeDirectory)}));
        // Restored before the checks that follow, since a failing check leaves the function at
        // once and cleanup() could not empty the folder.
        QFile::setPermissions(path(QStringLiteral("p/stuck")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const auto item = _completed.value(QStringLiteral("p"));
        // run() is also false after a time-out; the status shows that the removal itself failed.
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY(!item->_errorString.isEmpty());
        // A folder's record stays as long as something below it survives: "kept" holds "p/stuck",
        // and that holds "p".
        for (const char *kept : {"p", "p/stuck", "p/stuck/kept"})
            QVERIFY2(hasRecord(QString::fromLatin1(kept)), kept);
        for (const char *gone : {"p/gone", "p/q", "p/q/gone2"})
            QVERIFY2(!hasRecord(QString::fromLatin1(gone)), gone);
    }

    // The same file in the way is deleted, moved aside or left alone with an error, depending only
    // on the instruction.
    void testMkdir_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("fileInTheWay");
        QTest::addColumn<int>("status");
        QTest::newRow("new") << int(FSWALK_INSTRUCTION_NEW) << false << int(SyncFileItem::Success);
        QTest::newRow("type change deletes file") << int(FSWALK_INSTRUCTION_TYPE_CHANGE) << true
                                                   << int(SyncFileItem::Success);
        QTest::newRow("conflict moves file aside") << int(FSWALK_INSTRUCTION_CONFLICT) << true
                                                   << int(SyncFileItem::Conflict);
        QTest::newRow("file in the way") << int(FSWALK_INSTRUCTION_NEW) << true << int(SyncFileItem::NormalError);
    }

    void testMkdir()
    {
        QFETCH(int, instruction);
        QFETCH(bool, fileInTheWay);
        QFETCH(int, status);
        if (fileInTheWay)
            writeFile(QStringLiteral("d"));
        newPropagator();
        // The result is not checked here because the last row fails on purpose; the item's status
        // is compared instead.
        run({makeItem(QStringLiteral("d"), SyncInstructions(instruction), ItemTypeDirectory)});
        const auto item = _completed.value(QStringLiteral("d"));
        QVERIFY(item);
        QCOMPARE(int(item->_status), status);
        // Lists files only, so the new folder "d" is not among them. What is left is the copy
        // moved aside or, in the failing row, the file "d" itself.
        const QStringList siblings = QDir(_dir.path()).entryList({QStringLiteral("d*")}, QDir::Files);
        // A plain NEW has no leave to touch the file, so it must still be there after the error.
        if (status == SyncFileItem::NormalError) {
            QVERIFY(item->_errorString.startsWith(QStringLiteral("Could not create folder")));
            QVERIFY(QFileInfo(path(QStringLiteral("d"))).isFile());
            return;
        }
        QVERIFY(QFileInfo(path(QStringLiteral("d"))).isDir());
        if (instruction == FSWALK_INSTRUCTION_CONFLICT) {
            QCOMPARE(siblings.size(), 1); // the conflict copy, recorded as such
            QCOMPARE(_journal->conflictRecordPaths(), QByteArrayList{siblings.first().toUtf8()});
            // The copy moved aside is a new local file, which a further run has to pick up.
            QVERIFY(_propagator->_anotherSyncNeeded);
        } else {
            QVERIFY(siblings.isEmpty());
        }
    }

    void testNewFolderRecordKeepsInvalidEtagUntilContentDone()
    {
        newPropagator();
        QVERIFY(run({makeItem(QStringLiteral("n"), FSWALK_INSTRUCTION_NEW, ItemTypeDirectory)}));
        // At completion the record holds a placeholder that does not match the server's etag, and
        // the real one is there once the run has finished. A run cut short in between thus leaves
        // a folder that does not pass for up to date.
        QCOMPARE(_etagAtCompletion.value(QStringLiteral("n")), QByteArray("_invalid_"));
        SyncJournalFileRecord rec;
        QVERIFY(_journal->getFileRecord(QStringLiteral("n"), &rec));
        QCOMPARE(rec._etag, QByteArray("server-etag"));
    }

    void testFolderRenameMovesRecordsBelow()
    {
        writeFile(QStringLiteral("A/x"));
        writeFile(QStringLiteral("A/sub/y"));
        addRecord(QStringLiteral("A"), ItemTypeDirectory);
        addRecord(QStringLiteral("A/x"), ItemTypeFile);
        addRecord(QStringLiteral("A/sub"), ItemTypeDirectory);
        addRecord(QStringLiteral("A/sub/y"), ItemTypeFile);
        // Shares the first letter with "A" but does not lie below it. Moving records by bare
        // prefix, without the slash, would wrongly take it along.
        addRecord(QStringLiteral("AB"), ItemTypeFile);
        auto item = makeItem(QStringLiteral("A"), FSWALK_INSTRUCTION_RENAME, ItemTypeDirectory);
        item->_renameTarget = QStringLiteral("B");
        newPropagator();
        QVERIFY(run({item}));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("B/sub/y"))));
        // One item for the folder has to carry the records of everything below it: "A/sub/y"
        // becomes "B/sub/y".
        for (const char *moved : {"B", "B/x", "B/sub", "B/sub/y"})
            QVERIFY2(hasRecord(QString::fromLatin1(moved)), moved);
        for (const char *gone : {"A", "A/x", "A/sub", "A/sub/y"})
            QVERIFY2(!hasRecord(QString::fromLatin1(gone)), gone);
        QVERIFY(hasRecord(QStringLiteral("AB")));
        // The propagator also remembers the old and the new name of the folder, keyed by the old
        // one.
        QCOMPARE(_propagator->_renamedDirectories.value(QStringLiteral("A")), QStringLiteral("B"));
    }
};

QTEST_GUILESS_MAIN(TestLocalJobs)
#include "testlocaljobs.moc"
