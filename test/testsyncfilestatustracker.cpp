// SPDX-License-Identifier: GPL-2.0-or-later
#include "account.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncoptions.h"
#include "testutils.h"
#include "vfs.h"

#include <QDir>
#include <QLocalServer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace SKV;

namespace {

// A sync folder with no server behind it: a temporary directory, a journal beside the synced path
// rather than inside it, and an engine whose signals the tests emit by hand. The tracker belongs
// to the engine. Members are destroyed in reverse order of declaration, so the spy and the engine
// go before the journal the engine points to, and the directory goes last.
struct Folder
{
    Folder()
        : localPath(dir.path() + QStringLiteral("/sync/"))
        , journal(dir.path() + QStringLiteral("/.sync_test.db"))
    {
        QDir().mkpath(localPath);
        options._vfs = QSharedPointer<Vfs>(new VfsOff);
        engine = std::make_unique<SyncEngine>(Account::create(), localPath, options, QStringLiteral("/"), &journal);
        // Comes after the engine, because the tracker is reached through it. The spy records from
        // here on.
        spy = std::make_unique<QSignalSpy>(&tracker(), &SyncFileStatusTracker::fileStatusChanged);
    }

    SyncFileStatusTracker &tracker() { return engine->syncFileStatusTracker(); }

    // Gives the path a journal record, which lets the tracker report it as up to date when nothing
    // is pending; a path without one gets TagNone. The tests also use this for folders such as
    // "e", although the stored type is a file.
    void addRecord(const QString &path, const QString &permissions = QStringLiteral("WDNV"))
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = FsWalkEnums::ItemTypeFile;
        record._etag = "etag";
        record._fileId = "id";
        record._remotePerm = RemotePermissions::fromServerString(permissions);
        // On failure QVERIFY returns from this helper, not from the test that called it; the test
        // goes on but is recorded as failed.
        QVERIFY(journal.setFileRecord(record));
    }

    // Builds the absolute path in the form in which the tracker announces it, without a slash at
    // the end. With localPath "/tmp/x/sync/", the empty path gives "/tmp/x/sync" and "a/b" gives
    // "/tmp/x/sync/a/b".
    QString systemPath(const QString &relativePath) const
    {
        QString path = localPath + relativePath;
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    }

    // Tags announced for one path, oldest first; clears nothing.
    QList<SyncFileStatus::SyncFileStatusTag> announced(const QString &relativePath) const
    {
        QList<SyncFileStatus::SyncFileStatusTag> tags;
        // The constness of the unique_ptr does not reach the spy it points to; qAsConst keeps the
        // loop from detaching the spy's list.
        for (const QList<QVariant> &args : qAsConst(*spy)) {
            if (args.at(0).toString() == systemPath(relativePath))
                tags.append(args.at(1).value<SyncFileStatus>().tag());
        }
        return tags;
    }

    QTemporaryDir dir;
    // Ends in a slash, because relative paths are appended to it as they are.
    QString localPath;
    SyncJournalDb journal;
    SyncOptions options;
    std::unique_ptr<SyncEngine> engine;
    std::unique_ptr<QSignalSpy> spy;
};

// The item is shared, not copied: a vector and the test hold the same object. A test can therefore
// change the status after aboutToPropagate, and the later itemCompleted carries the new value.
SyncFileItemPtr makeItem(const QString &path, FsWalkEnums::SyncInstructions instruction,
                         SyncFileItem::Status status = SyncFileItem::NoStatus)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_instruction = instruction;
    item->_status = status;
    item->_direction = SyncFileItem::Up;
    return item;
}

} // namespace

// Plays sync runs by emitting the engine's signals in their order: aboutToPropagate with the
// items, itemCompleted for single items, finished at the end. The tests look at the outcome in two
// ways: fileStatus() gives the answer for a path at this moment, while announced() shows what was
// pushed for it and in which order.
class TestSyncFileStatusTracker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // QTest runs this slot first. The type has to be registered before a spy can store it as a
        // signal argument and announced() can read it back.
        qRegisterMetaType<SyncFileStatus>();
    }

    void idleFolder()
    {
        Folder folder;
        // The S is what sets this apart from the default permissions of addRecord() and makes the
        // status shared.
        folder.addRecord(QStringLiteral("known"), QStringLiteral("WDNVS"));

        // The empty path means the sync folder itself. It is up to date without a record, whereas
        // an unrecorded name below it gets TagNone.
        const SyncFileStatus root = folder.tracker().fileStatus(QString());
        QCOMPARE(root.tag(), SyncFileStatus::TagUpToDate);
        QVERIFY(!root.shared());
        const SyncFileStatus known = folder.tracker().fileStatus(QStringLiteral("known"));
        QCOMPARE(known.tag(), SyncFileStatus::TagUpToDate);
        QVERIFY(known.shared());
        QCOMPARE(folder.tracker().fileStatus(QStringLiteral("unknown")).tag(), SyncFileStatus::TagNone);
    }

    void errorDeepDownWarnsAncestorsOnly()
    {
        Folder folder;
        folder.addRecord(QStringLiteral("a/x"));
        // There is nothing to do for these items; the error status alone has to make them count as
        // failed.
        const auto error = [](const char *path) {
            return makeItem(QString::fromLatin1(path), FsWalkEnums::FSWALK_INSTRUCTION_NONE, SyncFileItem::NormalError);
        };
        // "a/xy" sorts between "a/x" and anything below "a/x/".
        SyncFileItemVector items { error("a/b/c"), error("a/xy/z") };
        Q_EMIT folder.engine->aboutToPropagate(items);

        auto &tracker = folder.tracker();
        QCOMPARE(tracker.fileStatus(QStringLiteral("a/b/c")).tag(), SyncFileStatus::TagError);
        QCOMPARE(tracker.fileStatus(QStringLiteral("a/b")).tag(), SyncFileStatus::TagWarning);
        QCOMPARE(tracker.fileStatus(QStringLiteral("a")).tag(), SyncFileStatus::TagWarning);
        QCOMPARE(tracker.fileStatus(QString()).tag(), SyncFileStatus::TagWarning);
        // "a/x" is a string prefix of "a/xy/z" but not a folder above it, so it must not pick up
        // the warning.
        QCOMPARE(tracker.fileStatus(QStringLiteral("a/x")).tag(), SyncFileStatus::TagUpToDate);

        // The ancestors were told at once, once per error below them.
        const QList<SyncFileStatus::SyncFileStatusTag> twice { SyncFileStatus::TagWarning, SyncFileStatus::TagWarning };
        // Both a/b/c and a/xy/z lie below the root and below "a", hence two warnings for each of
        // them. Only a/b/c lies below "a/b", hence one there.
        QCOMPARE(folder.announced(QString()), twice);
        QCOMPARE(folder.announced(QStringLiteral("a")), twice);
        QCOMPARE(folder.announced(QStringLiteral("a/b")), {SyncFileStatus::TagWarning});
        QCOMPARE(folder.announced(QStringLiteral("a/b/c")), {SyncFileStatus::TagError});
    }

    // A new file that failed, for a passing reason or a clash of names, shows the failure.
    void failedNewFileIsAnError_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("soft error") << int(SyncFileItem::SoftError);
        QTest::newRow("name clash") << int(SyncFileItem::FileNameClash);
    }

    void failedNewFileIsAnError()
    {
        QFETCH(int, status);
        Folder folder;
        const SyncFileItemPtr item = makeItem(QStringLiteral("new.txt"), FsWalkEnums::FSWALK_INSTRUCTION_NEW);
        SyncFileItemVector items { item };
        Q_EMIT folder.engine->aboutToPropagate(items);
        // The item entered the run without a status and fails during it, so itemCompleted has to
        // replace what aboutToPropagate recorded.
        item->_status = SyncFileItem::Status(status);
        // The category says NoError, so the failure has to be read from the status of the item.
        Q_EMIT folder.engine->itemCompleted(item, ErrorCategory::NoError);
        QCOMPARE(folder.tracker().fileStatus(QStringLiteral("new.txt")).tag(), SyncFileStatus::TagError);
        QCOMPARE(folder.tracker().fileStatus(QString()).tag(), SyncFileStatus::TagWarning);
    }

    // A file that waits for another device's lock is still to be synced: in the run that meets
    // the lock and in the next ones that wait out its back-off, the file manager shows it and the
    // folders above it as syncing, neither excluded nor failed. An error beside it still warns.
    void lockWaitingFileIsSyncing_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("refused by the lock in this run") << QStringLiteral("locked");
        QTest::newRow("encrypted folder's lock, back-off of a later run") << QStringLiteral("folder lock");
        QTest::newRow("file locked on the server, back-off of a later run") << QStringLiteral("file lock");
    }

    // Reaches the waiting state by two routes: a file refused by the lock during a run, or one
    // that is already ignored and blacklisted when the run starts. The same item then passes
    // through a run with an error beside it, and through one in which the wait is over.
    void lockWaitingFileIsSyncing()
    {
        QFETCH(QString, wait);
        Folder folder;
        // The records are needed for the end of the test: once nothing is pending, these paths
        // fall back to up to date, where paths without a record would give TagNone.
        folder.addRecord(QStringLiteral("e"));
        folder.addRecord(QStringLiteral("e/sub"));
        folder.addRecord(QStringLiteral("e/sub/f.txt"));
        SyncFileItemPtr item;
        if (wait == QLatin1String("locked")) {
            item = makeItem(QStringLiteral("e/sub/f.txt"), FsWalkEnums::FSWALK_INSTRUCTION_SYNC);
            SyncFileItemVector items { item };
            Q_EMIT folder.engine->aboutToPropagate(items);
            item->_status = SyncFileItem::FileLocked;
            item->_waitsForFolderLock = true;
            Q_EMIT folder.engine->itemCompleted(item, ErrorCategory::NoError);
            // The end of the run must not drop the waiting state: the checks below come after it
            // and still expect TagSyncing.
            Q_EMIT folder.engine->finished(true);
        } else {
            item = makeItem(QStringLiteral("e/sub/f.txt"), FsWalkEnums::FSWALK_INSTRUCTION_IGNORE, SyncFileItem::BlacklistedError);
            // A blacklist entry does not say why the file waits. The row adds one of two marks,
            // _waitsForFolderLock or _locked, and either has to lead to syncing.
            item->_hasErrorBlacklistEntry = true;
            if (wait == QLatin1String("folder lock"))
                item->_waitsForFolderLock = true;
            else
                item->_locked = SyncFileItem::LockedItem;
            SyncFileItemVector items { item };
            Q_EMIT folder.engine->aboutToPropagate(items);
            Q_EMIT folder.engine->itemCompleted(item, ErrorCategory::NoError);
        }

        auto &tracker = folder.tracker();
        // From the file upwards to the root, which is the empty path.
        for (const QString &path : { QStringLiteral("e/sub/f.txt"), QStringLiteral("e/sub"), QStringLiteral("e"), QString() }) {
            QCOMPARE(tracker.fileStatus(path).tag(), SyncFileStatus::TagSyncing);
            QCOMPARE(tracker.fileStatus(path).toSocketAPIString(), QStringLiteral("SYNC"));
            QVERIFY(!folder.announced(path).isEmpty());
            // Compares the latest announcement and not the whole list, so steps in between are
            // allowed.
            QCOMPARE(folder.announced(path).last(), SyncFileStatus::TagSyncing);
        }

        // The next run waits out the back-off, with an error beside it: the folders above warn,
        // the waiting file still syncs.
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_IGNORE;
        // For the first row this turns the refused file into one in back-off; the other rows
        // already have these values. The lock mark set earlier stays, and it is what keeps the
        // file syncing.
        item->_status = SyncFileItem::BlacklistedError;
        item->_hasErrorBlacklistEntry = true;
        SyncFileItemVector next { item, makeItem(QStringLiteral("e/broken.txt"), FsWalkEnums::FSWALK_INSTRUCTION_NONE, SyncFileItem::NormalError) };
        Q_EMIT folder.engine->aboutToPropagate(next);
        QCOMPARE(tracker.fileStatus(QStringLiteral("e/sub/f.txt")).tag(), SyncFileStatus::TagSyncing);
        // broken.txt lies in "e" but not in "e/sub", so the warning skips "e/sub". On "e" the
        // error outweighs the waiting file.
        QCOMPARE(tracker.fileStatus(QStringLiteral("e/sub")).tag(), SyncFileStatus::TagSyncing);
        QCOMPARE(tracker.fileStatus(QStringLiteral("e")).tag(), SyncFileStatus::TagWarning);

        // The lock ended and the file went up: nothing waits any more.
        item->_status = SyncFileItem::Success;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NONE;
        // Both marks are cleared, since the row decides which one was set.
        item->_waitsForFolderLock = false;
        item->_locked = SyncFileItem::UnlockedItem;
        item->_hasErrorBlacklistEntry = false;
        // broken.txt is missing from this run, so its error lapses as well and "e" can return to
        // up to date.
        SyncFileItemVector done { item };
        Q_EMIT folder.engine->aboutToPropagate(done);
        for (const QString &path : { QStringLiteral("e/sub/f.txt"), QStringLiteral("e/sub"), QStringLiteral("e"), QString() }) {
            QCOMPARE(tracker.fileStatus(path).tag(), SyncFileStatus::TagUpToDate);
            QCOMPARE(folder.announced(path).last(), SyncFileStatus::TagUpToDate);
        }
    }

    // Links, sockets and pipes are never synced: excluded before any run has seen them.
    void unsyncableEntriesAreExcluded()
    {
        Folder folder;
        QVERIFY(SKV::Test::writeFile(folder.localPath + QStringLiteral("plain"), "x"));
        QVERIFY(QFile::link(folder.localPath + QStringLiteral("plain"), folder.localPath + QStringLiteral("link")));
        // Has to live until the checks are done, as QLocalServer removes its socket file when it
        // closes.
        QLocalServer socketFile;
        // An absolute name is taken as the path of the socket, which puts the file into the sync
        // folder.
        QVERIFY(socketFile.listen(folder.localPath + QStringLiteral("socket")));
        QCOMPARE(::mkfifo(QFile::encodeName(folder.localPath + QStringLiteral("pipe")).constData(), 0600), 0);

        auto &tracker = folder.tracker();
        // The ordinary file has no record either, yet it gets TagNone: the exclusion comes from
        // the kind of entry, not from the missing record.
        QCOMPARE(tracker.fileStatus(QStringLiteral("plain")).tag(), SyncFileStatus::TagNone);
        for (const char *name : { "link", "socket", "pipe" })
            QCOMPARE(tracker.fileStatus(QString::fromLatin1(name)).tag(), SyncFileStatus::TagExcluded);
    }

    void conflictIsExcludedOnlyOnTheItem()
    {
        Folder folder;
        folder.addRecord(QStringLiteral("d"));
        // Unlike NormalError, a conflict sends no warning to the folders above.
        SyncFileItemVector items { makeItem(QStringLiteral("d/x"), FsWalkEnums::FSWALK_INSTRUCTION_NONE, SyncFileItem::Conflict) };
        Q_EMIT folder.engine->aboutToPropagate(items);

        QCOMPARE(folder.tracker().fileStatus(QStringLiteral("d/x")).tag(), SyncFileStatus::TagExcluded);
        QCOMPARE(folder.tracker().fileStatus(QStringLiteral("d")).tag(), SyncFileStatus::TagUpToDate);
        QCOMPARE(folder.tracker().fileStatus(QString()).tag(), SyncFileStatus::TagUpToDate);
    }

    void folderSyncsOnceForSeveralUploads()
    {
        Folder folder;
        folder.addRecord(QStringLiteral("f"));
        SyncFileItemVector items;
        for (const auto name : {"f/1", "f/2", "f/3"})
            items.append(makeItem(QString::fromLatin1(name), FsWalkEnums::FSWALK_INSTRUCTION_NEW));
        items.append(makeItem(QStringLiteral("f/meta"), FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA));
        Q_EMIT folder.engine->aboutToPropagate(items);
        Q_EMIT folder.engine->started();

        QCOMPARE(folder.announced(QStringLiteral("f")), {SyncFileStatus::TagSyncing});
        // The root has one more syncing announcement than "f", although the same three uploads lie
        // below both.
        QCOMPARE(folder.announced(QString()), QList<SyncFileStatus::SyncFileStatusTag>({SyncFileStatus::TagSyncing, SyncFileStatus::TagSyncing}));
        // Metadata-only changes are announced but not counted.
        QCOMPARE(folder.announced(QStringLiteral("f/meta")), {SyncFileStatus::TagUpToDate});

        // The items complete in the order of the list. After f/1 two uploads are left and after
        // f/2 one, so "f" still syncs; f/3 brings it to none, and f/meta changes nothing after
        // that.
        const QStringList folderStillSyncingAfter { QStringLiteral("f/1"), QStringLiteral("f/2") };
        for (const auto &item : qAsConst(items)) {
            item->_status = SyncFileItem::Success;
            Q_EMIT folder.engine->itemCompleted(item, ErrorCategory::NoError);
            QCOMPARE(folder.tracker().fileStatus(QStringLiteral("f")).tag(),
                     folderStillSyncingAfter.contains(item->_file) ? SyncFileStatus::TagSyncing : SyncFileStatus::TagUpToDate);
        }
        // Three finished uploads add a single announcement for the folder, made when the last of
        // them is done.
        QCOMPARE(folder.announced(QStringLiteral("f")), QList<SyncFileStatus::SyncFileStatusTag>({SyncFileStatus::TagSyncing, SyncFileStatus::TagUpToDate}));
        QCOMPARE(folder.announced(QStringLiteral("f/meta")), QList<SyncFileStatus::SyncFileStatusTag>({SyncFileStatus::TagUpToDate, SyncFileStatus::TagUpToDate}));

        // Separates what finished() announces from what came before it.
        folder.spy->clear();
        Q_EMIT folder.engine->finished(true);
        QCOMPARE(folder.announced(QString()), {SyncFileStatus::TagUpToDate});
    }

    void deletedErrorFileIsAnnouncedAgain()
    {
        Folder folder;
        SyncFileItemVector first { makeItem(QStringLiteral("e/f"), FsWalkEnums::FSWALK_INSTRUCTION_ERROR) };
        Q_EMIT folder.engine->aboutToPropagate(first);
        // The warning outlives the failed run; it is the start of the next run that removes it.
        Q_EMIT folder.engine->finished(false);
        QCOMPARE(folder.tracker().fileStatus(QStringLiteral("e")).tag(), SyncFileStatus::TagWarning);

        folder.spy->clear();
        // With no items in the second run, the paths that had a problem are announced again with
        // their present state. "e" and "e/f" have no record and drop to TagNone, while the root
        // becomes up to date.
        SyncFileItemVector second;
        Q_EMIT folder.engine->aboutToPropagate(second);

        QCOMPARE(folder.announced(QStringLiteral("e/f")), {SyncFileStatus::TagNone});
        QCOMPARE(folder.announced(QStringLiteral("e")), {SyncFileStatus::TagNone});
        QCOMPARE(folder.announced(QString()), {SyncFileStatus::TagUpToDate});
    }

    void touchedFiles()
    {
        Folder folder;
        folder.addRecord(QStringLiteral("t"));
        // Has to come before ".hidden" is touched, as it is what excludes that path.
        folder.engine->setIgnoreHiddenFiles(true);
        auto &tracker = folder.tracker();

        tracker.slotPathTouched(folder.localPath + QStringLiteral("t"));
        tracker.slotPathTouched(folder.localPath + QStringLiteral(".hidden"));
        QCOMPARE(folder.announced(QStringLiteral("t")), {SyncFileStatus::TagSyncing});
        QCOMPARE(tracker.fileStatus(QStringLiteral("t")).tag(), SyncFileStatus::TagSyncing);
        // Exclusion beats dirtiness.
        QCOMPARE(tracker.fileStatus(QStringLiteral(".hidden")).tag(), SyncFileStatus::TagExcluded);

        // A path outside the folder has no relative path here.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: .*startsWith")));
        tracker.slotPathTouched(folder.dir.path() + QStringLiteral("/elsewhere"));
        // Both announcements come from the touches inside the folder; the path outside adds none.
        QCOMPARE(folder.spy->count(), 2);

        // The run does not propagate it: back to rest before propagation starts.
        SyncFileItemVector none;
        // No item for "t" means that nothing will complete it later, so the mark left by the touch
        // has to go now.
        Q_EMIT folder.engine->aboutToPropagate(none);
        QCOMPARE(folder.announced(QStringLiteral("t")), QList<SyncFileStatus::SyncFileStatusTag>({SyncFileStatus::TagSyncing, SyncFileStatus::TagUpToDate}));
        QCOMPARE(tracker.fileStatus(QStringLiteral("t")).tag(), SyncFileStatus::TagUpToDate);
    }
};

QTEST_GUILESS_MAIN(TestSyncFileStatusTracker)
#include "testsyncfilestatustracker.moc"
