// SPDX-License-Identifier: GPL-2.0-or-later
// A folder's side of local changes and virtual files: changed paths and spurious ones, the
// 2000 ms self-schedule, notices, lost events, office lock files released on the test server,
// switching virtual files with the test plug-ins, pin states and implicit hydration.
#include "accountfixture.h"
#include "errorblacklistclock.h"
#include "folderfixture.h"
#include "folderwatcher.h"
#include "logcapture.h"
#include "logger.h"
#include "plugin.h"
#include "suffixpluginfolder.h"
#include "syncfilestatus.h"
#include "theme.h"
#include "testutils.h"
#include "vfs.h"

#include <QApplication>
#include <QDirIterator>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {

// A Vfs of mode off whose pin states, hydration and status reports a test controls.
class ScriptedVfs : public VfsOff
{
public:
    // Handed out for every path alike. An empty optional stands for an item without a pin state,
    // which is a different case from PinState::Unspecified.
    Optional<PinState> pin = PinState::AlwaysLocal;
    // The answer that setPinState gives. A call is recorded in pinsSet even when this is false, so
    // a test can check both the attempt and how the folder handles the failure.
    bool setPinWorks = true;
    bool hydrating = false;
    // Paths reported with the excluded tag, in the order the reports came and with repeats kept,
    // so a test can compare the exact sequence.
    QStringList excludedReports;
    // The last state set for each path; the empty path is the root of the folder. QMap::value
    // returns a default PinState for a missing key, so a test that expects no call has to check
    // isEmpty instead.
    QMap<QString, PinState> pinsSet;

    Optional<PinState> pinState(const QString &) override { return pin; }
    bool setPinState(const QString &path, PinState state) override
    {
        pinsSet.insert(path, state);
        return setPinWorks;
    }
    bool isHydrating() const override { return hydrating; }
    void fileStatusChanged(const QString &path, const SyncFileStatus &status) override
    {
        if (status.tag() == SyncFileStatus::TagExcluded)
            excludedReports << path;
    }
    // The flag changes before the signal goes out, because a slot connected to beginHydrating may
    // ask isHydrating at once and must already see true. endHydrating keeps the same order.
    void startHydrating()
    {
        hydrating = true;
        Q_EMIT beginHydrating();
    }
    void endHydrating()
    {
        hydrating = false;
        Q_EMIT doneHydrating();
    }
};

// How a tree reaches the sync folder in the watcher tests.
enum class Arrival { Moved, Copied, MadeInPlace };

// A folder with files at two levels, made below parent.
const QStringList treeFiles = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("inner/c.jpg"),
                               QStringLiteral("inner/deeper/d.jpg")};

// Each file holds its own relative path as content, so a file that lands in the wrong place on the
// server shows up when contents are compared. No caller makes outside/Photos beforehand, so
// writeFile has to make missing parent folders. Stops at the first file that fails and leaves the
// earlier ones in place.
bool makeTree(const QString &folder)
{
    for (const QString &file : treeFiles) {
        if (!writeFile(folder + QLatin1Char('/') + file, file.toUtf8()))
            return false;
    }
    return true;
}

// Copies entry by entry, so the target grows step by step, unlike with a rename. Hidden entries
// are not in the filter and are left out. An existing target file makes QFile::copy fail and ends
// the copy, while an existing directory is fine for mkpath.
bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The rest of the path keeps its leading slash: with from "/t/Photos", the source
        // "/t/Photos/inner/c.jpg" gives "/inner/c.jpg", which is appended to the target. For this,
        // from must not end in a slash itself.
        const QString target = to + source.mid(from.size());
        const bool ok = it.fileInfo().isDir() ? QDir().mkpath(target) : QFile::copy(source, target);
        if (!ok)
            return false;
    }
    return true;
}

// Etag and file id are the same in every record made here, so only path, size, time and type tell
// records apart. The tests use it to make the journal agree or disagree with the disk without a
// sync run.
SyncJournalFileRecord fileRecord(const QString &path, qint64 size, qint64 mtime, ItemType type = FsWalkEnums::ItemTypeFile)
{
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._fileSize = size;
    record._modtime = mtime;
    record._type = type;
    record._etag = "e";
    record._fileId = "id";
    return record;
}

} // namespace

// Two kinds of folder are used. makeFolder builds one without a watcher, where a test calls the
// slots itself; setup.addFolder gives one with the real watcher. Time also comes in two kinds:
// setup.clock.advance moves the clock that the folder's timers follow, while QTRY_ macros and
// qWait spend real time for file system events and server answers. A test that mixes them has to
// wait for the real event first and then advance the clock.
class TestFolderChanges : public QObject
{
    Q_OBJECT

    // A folder made directly, without a watcher, so that only the test's changes reach it.
    std::unique_ptr<Folder> makeFolder(FolderFixture &setup, ScriptedVfs **vfsOut = nullptr)
    {
        // The plain pointer is taken before ownership moves into the Folder. It stays usable only
        // while the folder lives and keeps this Vfs, so a test must not use it after the folder is
        // gone.
        auto vfs = std::make_unique<ScriptedVfs>();
        if (vfsOut)
            *vfsOut = vfs.get();
        auto def = setup.definition();
        def.journalPath = QStringLiteral(".sync_changes.db");
        return std::make_unique<Folder>(def, setup.state.data(), std::move(vfs));
    }

    // Looks at the manager's queue as it stands now; a change still waiting for its 2000 ms is not
    // in it yet.
    static bool queued(FolderFixture &setup, Folder *folder) { return setup.manager->scheduleQueue().contains(folder); }

private Q_SLOTS:
    // Runs once before the first test, so code that asks QCoreApplication for its name gets the
    // theme's name in all of them.
    void initTestCase() { QCoreApplication::setApplicationName(Theme::instance()->appName()); }

    // The rows show what counts as a real change: a path without a record, a size that differs
    // from the record, an unlock, or a pin state that contradicts the recorded type. A report that
    // matches the record in all of these is spurious and must queue nothing.
    void testChangedPaths_data()
    {
        QTest::addColumn<QString>("path"); // relative to the folder's parent
        QTest::addColumn<int>("recordSize"); // -1: no record
        QTest::addColumn<int>("pin"); // -1: no pin state
        QTest::addColumn<int>("recordType");
        QTest::addColumn<bool>("unlock");
        QTest::addColumn<bool>("scheduled");
        const int file = FsWalkEnums::ItemTypeFile;
        const int virt = FsWalkEnums::ItemTypeVirtualFile;
        QTest::newRow("new file") << "sync/a.txt" << -1 << -1 << file << false << true;
        // "sync2" begins with the folder's name as plain text but lies beside it, so a prefix
        // check without the closing slash would wrongly accept this path.
        QTest::newRow("sibling with the same prefix") << "sync2/a.txt" << -1 << -1 << file << false << false;
        QTest::newRow("unchanged") << "sync/a.txt" << 1 << -1 << file << false << false;
        QTest::newRow("unchanged, always local") << "sync/a.txt" << 1 << int(PinState::AlwaysLocal) << file << false << false;
        // The record matches the disk, yet the pin asks for the content while the file is still
        // virtual, so a run is needed. The next row is the reverse: a full file that should become
        // virtual.
        QTest::newRow("unchanged virtual, always local") << "sync/a.txt" << 1 << int(PinState::AlwaysLocal) << virt << false << true;
        QTest::newRow("unchanged full file, online only") << "sync/a.txt" << 1 << int(PinState::OnlineOnly) << file << false << true;
        QTest::newRow("unchanged virtual, online only") << "sync/a.txt" << 1 << int(PinState::OnlineOnly) << virt << false << false;
        // The same data as the "unchanged" row. Only the reason differs, and an unlock must get
        // through although nothing on the disk changed.
        QTest::newRow("unchanged, unlocked") << "sync/a.txt" << 1 << -1 << file << true << true;
        QTest::newRow("size changed") << "sync/a.txt" << 2 << -1 << file << false << true;
    }

    void testChangedPaths()
    {
        QFETCH(QString, path);
        QFETCH(int, recordSize);
        QFETCH(int, pin);
        QFETCH(int, recordType);
        QFETCH(bool, unlock);
        QFETCH(bool, scheduled);
        FolderFixture setup;
        ScriptedVfs *vfs = nullptr;
        auto folder = makeFolder(setup, &vfs);
        // The table holds plain integers, so -1 becomes an empty optional and any other value is
        // cast back to the enum.
        vfs->pin = pin < 0 ? Optional<PinState>() : Optional<PinState>(PinState(pin));
        setup.writeLocal(QStringLiteral("a.txt"));
        // The size and time given here have to equal those of the file just written, or the
        // "unchanged" rows would count as changes. The "size changed" row records 2 for the same
        // file that the other rows record as 1.
        if (recordSize >= 0)
            QVERIFY(folder->journalDb()->setFileRecord(fileRecord(QStringLiteral("a.txt"), recordSize, 1700000000, ItemType(recordType))));

        QSignalSpy external(folder.get(), &Folder::watchedFileChangedExternally);
        // Built from the fixture's top directory and not from the folder path, so that a row can
        // name the sibling sync2.
        const QString full = setup.dir.filePath(path);
        folder->slotWatchedPathChanged(full, unlock ? Folder::ChangeReason::UnLock : Folder::ChangeReason::Other);
        // Checks both sides of the delay: at 1999 ms nothing may be queued in any row, and one
        // millisecond later the rows that expect a run must have it.
        setup.clock.advance(1999ms);
        QVERIFY(!queued(setup, folder.get()));
        setup.clock.advance(1ms);
        QCOMPARE(queued(setup, folder.get()), scheduled);
        // The signal follows the same decision as the queue: one for an accepted change, none for
        // a spurious one.
        QCOMPARE(external.size(), scheduled ? 1 : 0);
    }

    // Trees that arrive whole, at the top of the folder and below it, each reach the server
    // complete in the next run, found through the real watcher alone.
    void testTreeArrivingWhole_data()
    {
        QTest::addColumn<int>("arrival");
        QTest::addColumn<QString>("parent");
        // The parent is either empty or ends in a slash, so the test can put it straight in front
        // of "Photos" for local, remote and journal paths.
        for (const QString &parent : {QString(), QStringLiteral("sub/")}) {
            const QByteArray where = parent.isEmpty() ? "at the top" : "one level down";
            QTest::newRow(QByteArray("moved in, " + where).constData()) << int(Arrival::Moved) << parent;
            QTest::newRow(QByteArray("copied in, " + where).constData()) << int(Arrival::Copied) << parent;
            QTest::newRow(QByteArray("mkdir -p and files, " + where).constData()) << int(Arrival::MadeInPlace) << parent;
        }
    }

    void testTreeArrivingWhole()
    {
        QFETCH(int, arrival);
        QFETCH(QString, parent);
        // The files arrive with the time of the test; they are settled all the same.
        const auto settledAge = SyncEngine::minimumFileAgeForUpload;
        // This is a static member shared by all engines. At zero, files written a moment ago are
        // not held back as too young, which would leave them out of the one run that the test
        // allows.
        SyncEngine::minimumFileAgeForUpload = 0ms;
        // A failing QVERIFY returns from the function at once, so the old value is restored by a
        // guard and not by a last statement; otherwise later tests would run with age zero.
        const auto restoreAge = qScopeGuard([settledAge] { SyncEngine::minimumFileAgeForUpload = settledAge; });
        FolderFixture setup;
        // Made before the folder is added, so the rows one level down add their tree to a
        // directory that the earlier runs already know.
        QVERIFY(QDir().mkpath(setup.localPath() + QStringLiteral("sub")));
        Folder *folder = setup.addFolder(setup.definition());
        QVERIFY(runFolder(folder));
        setup.clock.advance(5000ms);
        QVERIFY(runFolder(folder));
        // Confirms the starting point. If the next run read the whole tree from disk, it would
        // find the new files even when the watcher had missed them, and the test would prove
        // nothing.
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::DatabaseAndFilesystem);
        setup.clock.advance(5000ms);

        QStringList reported;
        // Connected only after the settling runs, so the list holds reports of the arrival. The
        // paths are cleaned because they are compared as strings with ones built here.
        connect(folder, &Folder::watchedFileChangedExternally, this,
                [&reported](const QString &path) { reported.append(QDir::cleanPath(path)); });
        const QString outside = setup.dir.filePath(QStringLiteral("outside/Photos"));
        const QString inside = setup.localPath() + parent + QStringLiteral("Photos");
        switch (Arrival(arrival)) {
        case Arrival::Moved:
            QVERIFY(makeTree(outside));
            // The whole tree appears in one step. The files inside are not created or written
            // within the folder, so the watcher has to look into the new directory to report them.
            QVERIFY(QDir().rename(outside, inside));
            break;
        case Arrival::Copied:
            QVERIFY(makeTree(outside));
            // Directories and files appear one after another, so files can land in a directory
            // before the watcher has started to watch it.
            QVERIFY(copyTree(outside, inside));
            break;
        case Arrival::MadeInPlace:
            // All directory levels exist before the first file is written, so the lower levels may
            // be there before a watch on the top one is in place.
            QVERIFY(QDir().mkpath(inside + QStringLiteral("/inner/deeper")));
            QVERIFY(makeTree(inside));
            break;
        }
        // Waits in real time, with the event loop running, for the deepest file. Starting the run
        // earlier could miss it. The other files are checked on the server below.
        QTRY_VERIFY(reported.contains(inside + QStringLiteral("/inner/deeper/d.jpg")));

        QVERIFY(runFolder(folder));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        FileTree *remote = setup.server.tree(QStringLiteral("alice"));
        for (const QString &file : treeFiles) {
            const FileTree::Node *node = remote->find(parent + QStringLiteral("Photos/") + file);
            QVERIFY2(node && !node->isDir, qPrintable(file));
            QCOMPARE(node->content.toByteArray(), file.toUtf8());
        }
        SyncJournalFileRecord record;
        // The deepest file must be in the journal as well, or a later run would take it for new.
        QVERIFY(folder->journalDb()->getFileRecord(parent + QStringLiteral("Photos/inner/deeper/d.jpg"), &record));
        QVERIFY(record.isValid());
    }

    // The first change at 0 ms starts the delay and the second at 1500 ms must neither restart it
    // nor start its own: the folder is queued at 2000 ms, and the further 5000 ms bring no second
    // entry. Both paths have no record, so each still sends its own external change signal.
    void testBurstQueuesOnce()
    {
        FolderFixture setup;
        auto folder = makeFolder(setup);
        LogCapture log;
        QSignalSpy external(folder.get(), &Folder::watchedFileChangedExternally);
        folder->slotWatchedPathChanged(folder->path() + QStringLiteral("a"), Folder::ChangeReason::Other);
        setup.clock.advance(1500ms);
        folder->slotWatchedPathChanged(folder->path() + QStringLiteral("b"), Folder::ChangeReason::Other);
        setup.clock.advance(500ms); // 2000 ms after the first change, not the last
        QVERIFY(queued(setup, folder.get()));
        setup.clock.advance(5000ms);
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 1);
        QCOMPARE(external.size(), 2);
    }

    // The engine's own downloads are recorded for the next discovery but queue nothing.
    void testEngineTouchedFilesScheduleNothing()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        setup.writeRemote(QStringLiteral("down.txt"));
        QVERIFY(runFolder(folder));
        // The precondition of the test: the engine still remembers writing this file. Without
        // that, the report below would be an ordinary change.
        QVERIFY(folder->syncEngine().wasFileTouched(folder->path() + QStringLiteral("down.txt")));
        setup.clock.advance(5000ms); // the watcher's reports of the download
        // Capture and spy begin after the download's own reports have been worked off, so only the
        // report made by hand below is counted.
        LogCapture log;
        QSignalSpy external(folder, &Folder::watchedFileChangedExternally);
        folder->slotWatchedPathChanged(folder->path() + QStringLiteral("down.txt"), Folder::ChangeReason::Other);
        setup.clock.advance(2000ms);
        QCOMPARE(external.size(), 0);
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 0);
    }

    // The real watcher sees the download's temporary file and its rename into place: one run only.
    void testOwnDownloadStartsNoSecondRun()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        QVERIFY(folder->folderWatcher());
        setup.writeRemote(QStringLiteral("down.bin"), QByteArray(64 * 1024, 'd'));
        // Both spies have to exist before the run, because the temporary file and the rename are
        // reported while it is going on or shortly after.
        QSignalSpy reported(folder->folderWatcher(), &FolderWatcher::pathChanged);
        QSignalSpy started(folder, &Folder::syncStarted);
        LogCapture log;
        QVERIFY(runFolder(folder));
        const QString target = folder->path() + QStringLiteral("down.bin");
        // The reports arrive in real time. Checking for a second run before the final name has
        // been reported would pass even if that report wrongly queued one.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(reported.cbegin(), reported.cend(),
                                             [&](const QVariantList &args) { return args.at(0).toString() == target; }),
                                 5000);
        QVERIFY(std::any_of(reported.cbegin(), reported.cend(), [](const QVariantList &args) {
            return args.at(0).toString().contains(QStringLiteral("/.down.bin.~"));
        }));
        // Goes well past the 2000 ms delay, so a run wrongly planned by one of the reports would
        // be in the log or the queue by now.
        setup.clock.advance(5000ms);
        QCoreApplication::processEvents();
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 0);
        QVERIFY(!queued(setup, folder));
        QCOMPARE(started.size(), 1);
    }

    void testExcludedBeforeNotices_data()
    {
        // An empty notice means that none may appear; otherwise %1 stands for the full local path.
        QTest::addColumn<bool>("directory");
        QTest::addColumn<bool>("inJournal");
        QTest::addColumn<QString>("notice");
        QTest::newRow("directory") << true << false
                                   << "The folder %1 was created but was excluded from synchronization previously. Data inside it will not be synchronized.";
        QTest::newRow("file") << false << false
                              << "The file %1 was created but was excluded from synchronization previously. It will not be synchronized.";
        QTest::newRow("known to the journal") << true << true << "";
    }

    void testExcludedBeforeNotices()
    {
        QFETCH(bool, directory);
        QFETCH(bool, inJournal);
        QFETCH(QString, notice);
        FolderFixture setup;
        auto folder = makeFolder(setup);
        if (directory)
            QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("old")));
        else
            setup.writeLocal(QStringLiteral("old"));
        // The entry has a trailing slash, as for a directory, and the same entry serves the file
        // row. A plain file named "old" must therefore be recognised by it too.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("old/")});
        // With a record the item is not newly created, so the user must not be told about it
        // although it is on the block list.
        if (inJournal)
            QVERIFY(folder->journalDb()->setFileRecord(fileRecord(QStringLiteral("old"), 0, 1, FsWalkEnums::ItemTypeDirectory)));
        QSignalSpy notices(Logger::instance(), &Logger::optionalGuiLog);
        // The notice is expected during this call, with no clock step, so it does not wait for the
        // scheduling delay.
        folder->slotWatchedPathChanged(folder->path() + QStringLiteral("old"), Folder::ChangeReason::Other);
        if (notice.isEmpty()) {
            QCOMPARE(notices.size(), 0);
            return;
        }
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Vantora"));
        QCOMPARE(notices.first().at(1).toString(), notice.arg(folder->path() + QStringLiteral("old")));
    }

    void testWatcherReports()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        QVERIFY(folder->folderWatcher());
        QSignalSpy guiLogs(Logger::instance(), &Logger::guiLog);
        // The signal is sent by hand, since really running out of watches cannot be arranged here.
        // Only the beginning and end of the message are compared; the reason from the watcher must
        // come last, after a blank line.
        Q_EMIT folder->folderWatcher()->becameUnreliable(QStringLiteral("Watches ran out."));
        QCOMPARE(guiLogs.size(), 1);
        QVERIFY(guiLogs.first().at(1).toString().startsWith(
            QStringLiteral("Changes in synchronized folders could not be tracked reliably.\n\n")));
        QVERIFY(guiLogs.first().at(1).toString().endsWith(QStringLiteral("\n\nWatches ran out.")));

        // Lost events: the folder is queued and reads its whole tree next time.
        QVERIFY(runFolder(folder));
        setup.clock.advance(5000ms);
        QVERIFY(runFolder(folder));
        // Without this partial discovery as a starting point, the full one at the end could not be
        // put down to the lost changes.
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::DatabaseAndFilesystem);
        LogCapture log;
        Q_EMIT folder->folderWatcher()->lostChanges();
        setup.clock.advance(2000ms);
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 1);
        QVERIFY(runFolder(folder));
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::FilesystemOnly);
    }

    // An unlock is sent only if the server offers locking, the lock belongs to the account's own
    // user and its type is 0. Each of the other rows breaks exactly one of these conditions.
    void testOfficeUnlock_data()
    {
        QTest::addColumn<bool>("capability");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("own lock") << true << "alice" << 0 << true;
        QTest::newRow("another user's lock") << true << "bob" << 0 << false;
        QTest::newRow("app lock") << true << "alice" << 1 << false;
        QTest::newRow("no locking on the server") << false << "alice" << 0 << false;
    }

    void testOfficeUnlock()
    {
        QFETCH(bool, capability);
        QFETCH(QString, owner);
        QFETCH(int, ownerType);
        QFETCH(bool, unlocked);
        FolderFixture setup;
        if (capability)
            setup.account->setCapabilities({{"files", QVariantMap{{"locking", "1.0"}}}});
        Folder *folder = setup.addFolder(setup.definition());
        setup.writeRemote(QStringLiteral("Report.odt"));
        QVERIFY(runFolder(folder));
        setup.clock.advance(5000ms);
        LogCapture log;

        TestServer::FileLock lock;
        lock.owner = owner;
        lock.ownerType = ownerType;
        setup.server.setFileLock(QStringLiteral("alice"), QStringLiteral("Report.odt"), lock);
        SyncJournalFileRecord record;
        // The run ended before the lock was set on the server, so the record knows nothing of it.
        // The lock is written into the journal here with the same owner and type as on the server.
        QVERIFY(folder->journalDb()->getFileRecord(QByteArray("Report.odt"), &record));
        record._lockInfo._locked = true;
        record._lockInfo._lockOwnerId = owner;
        record._lockInfo._lockOwnerType = ownerType;
        QVERIFY(folder->journalDb()->setFileRecord(record));

        // Forgets the requests of the run, so the counts below cover only what the released lock
        // causes.
        setup.server.clearRequests();
        Q_EMIT folder->folderWatcher()->filesLockReleased({folder->path() + QStringLiteral("Report.odt")});
        if (!unlocked) {
            // That nothing happens cannot be waited for as a condition, so a short real pause
            // gives an unwanted request time to go out before the checks.
            QTest::qWait(50);
            QVERIFY(setup.server.requests("UNLOCK").isEmpty());
            QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 0);
            return;
        }
        // The clock is not advanced here: the folder is queued in response to the unlock and not
        // after the 2000 ms that an ordinary change waits.
        QTRY_COMPARE(log.count(QStringLiteral("Schedule folder ")), 1);
        QCOMPARE(setup.server.requests("UNLOCK").size(), 1);
        QCOMPARE(setup.server.requests("UNLOCK").first().path, QStringLiteral("/remote.php/dav/files/alice/Report.odt"));
        QVERIFY(setup.server.fileLock(QStringLiteral("alice"), QStringLiteral("Report.odt")).owner.isEmpty());
    }

    // Two files released together: each is unlocked once, and each answer queues the folder once.
    void testTwoOfficeFilesUnlockedOnceEach()
    {
        FolderFixture setup;
        setup.account->setCapabilities({{"files", QVariantMap{{"locking", "1.0"}}}});
        Folder *folder = setup.addFolder(setup.definition());
        const QStringList names{QStringLiteral("Report.odt"), QStringLiteral("Budget.ods")};
        for (const QString &name : names)
            setup.writeRemote(name);
        QVERIFY(runFolder(folder));
        setup.clock.advance(5000ms);
        LogCapture log;

        QSet<QString> released;
        for (const QString &name : names) {
            TestServer::FileLock lock;
            lock.owner = QStringLiteral("alice");
            setup.server.setFileLock(QStringLiteral("alice"), name, lock);
            SyncJournalFileRecord record;
            QVERIFY(folder->journalDb()->getFileRecord(name.toUtf8(), &record));
            record._lockInfo._locked = true;
            record._lockInfo._lockOwnerId = QStringLiteral("alice");
            record._lockInfo._lockOwnerType = 0;
            QVERIFY(folder->journalDb()->setFileRecord(record));
            released.insert(folder->path() + name);
        }

        setup.server.clearRequests();
        // Both paths travel in one signal, so the folder has to handle each entry of the set by
        // itself.
        Q_EMIT folder->folderWatcher()->filesLockReleased(released);
        QTRY_COMPARE(log.count(QStringLiteral("Schedule folder ")), 2);
        // Reaching two is not enough, because a third entry could still follow. The pause lets a
        // late one arrive before the count is taken again.
        QTest::qWait(50);
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 2);
        for (const QString &name : names)
            QCOMPARE(setup.server.requests("UNLOCK", QStringLiteral("/remote.php/dav/files/alice/") + name).size(), 1);
    }

    // The watcher looks for released office locks only while the server offers file locking,
    // following the capability both ways.
    void testUnlockWatchFollowsTheCapability()
    {
        FolderFixture setup;
        setup.account->setCapabilities({{"files", QVariantMap{{"locking", "1.0"}}}});
        Folder *folder = setup.addFolder(setup.definition());
        setup.writeLocal(QStringLiteral("Report.odt"));
        FolderWatcher *watcher = folder->folderWatcher();
        QVERIFY(watcher);
        QSignalSpy released(watcher, &FolderWatcher::filesLockReleased);
        auto lockFileGone = [&](const QString &lockFile) {
            // The slot is called by name and runs before invokeMethod returns, as caller and
            // watcher share a thread, so the count can be read right after. No lock file was ever
            // made, so the reported path does not exist, just as after an office program has
            // removed it.
            QMetaObject::invokeMethod(watcher, "changeDetected", Q_ARG(QStringList, QStringList{folder->path() + lockFile}));
        };

        lockFileGone(QStringLiteral(".~lock.Report.odt#"));
        QCOMPARE(released.count(), 1);

        // The capability is taken away while the watcher is running, so it must follow the change
        // and not only what was set when the folder was added. The count stays at 1 here and rises
        // again once the capability is back.
        setup.account->setCapabilities({});
        lockFileGone(QStringLiteral("~$Report.odt"));
        QCOMPARE(released.count(), 1);

        setup.account->setCapabilities({{"files", QVariantMap{{"locking", "1.0"}}}});
        lockFileGone(QStringLiteral(".~lock.Report.odt#"));
        QCOMPARE(released.count(), 2);
    }

    void testVirtualFilesSwitch()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        // Names the top-level settings groups that hold this folder. It opens the settings anew on
        // each call, so it sees what has been saved so far. Every beginGroup needs its endGroup,
        // or the next group would be looked up inside the previous one.
        auto groups = [&] {
            auto settings = setup.state->settings();
            QStringList result;
            for (const QString &group : settings->childGroups()) {
                settings->beginGroup(group);
                if (settings->childGroups().contains(folder->alias()))
                    result << group;
                settings->endGroup();
            }
            return result;
        };
        QCOMPARE(groups(), QStringList{"Folders"});

        // No plug-in: nothing changes.
        QCoreApplication::setLibraryPaths({setup.dir.path()});
        folder->setVirtualFilesEnabled(true);
        QCOMPARE(folder->vfs().mode(), Vfs::Off);
        QCOMPARE(groups(), QStringList{"Folders"});

        Test::SuffixPluginFolder plugins(QStringLiteral(testvfs_suffix_FILE));
        // The first switch that finds a plug-in. The folder's settings must move to the other
        // group and not merely be copied, as the list is compared as a whole.
        folder->setVirtualFilesEnabled(true);
        QCOMPARE(folder->vfs().mode(), Vfs::WithSuffix);
        QVERIFY(folder->virtualFilesEnabled());
        QCOMPARE(groups(), QStringList{"FoldersWithPlaceholders"});
        // Kept to show by address that enabling again is without effect: a second switch must not
        // replace the Vfs in use.
        Vfs *first = &folder->vfs();
        folder->setVirtualFilesEnabled(true);
        QCOMPARE(&folder->vfs(), first);

        // Placeholders are corrected once per journal.
        QCOMPARE(folder->journalDb()->keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 0);
        // The run does the correction and stores the mark: the value is 0 before it, although
        // virtual files are already on, and 1 after it.
        QVERIFY(runFolder(folder));
        QCOMPARE(folder->journalDb()->keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), 1);

        folder->setVirtualFilesEnabled(false);
        QCOMPARE(folder->vfs().mode(), Vfs::Off);
        QCOMPARE(groups(), QStringList{"FoldersWithPlaceholders"}); // once used, it stays there
    }

    // Turning virtual files off and on again brings back the folder's own plug-in, also when
    // another one counts as the better choice now.
    void testVirtualFilesKeepTheirPlugin()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        QTemporaryDir xattrDir;
        // The loader finds plug-ins by file name, so the copy gets the "lib" prefix, the name for
        // type and mode, and the ".so" ending.
        QVERIFY(QFile::copy(QStringLiteral(testvfs_xattr_FILE),
                            xattrDir.path() + QStringLiteral("/lib") + pluginFileName(QStringLiteral("vfs"), QStringLiteral("xattr"))
                                + QStringLiteral(".so")));
        // Only the xattr plug-in can be found now, so switching on has to choose it.
        QCoreApplication::setLibraryPaths({xattrDir.path()});
        folder->setVirtualFilesEnabled(true);
        QCOMPARE(folder->vfs().mode(), Vfs::XAttr);

        Test::SuffixPluginFolder plugins(QStringLiteral(testvfs_suffix_FILE));
        QCoreApplication::addLibraryPath(xattrDir.path());
        // Confirms that a fresh choice would now take the suffix plug-in. The last check therefore
        // holds only if the folder goes by its own earlier mode and not by the best one available.
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        folder->setVirtualFilesEnabled(false);
        QCOMPARE(folder->vfs().mode(), Vfs::Off);
        folder->setVirtualFilesEnabled(true);
        QCOMPARE(folder->vfs().mode(), Vfs::XAttr);
    }

    // A user's own request for a file drops the back-off of its earlier failures, and only its own.
    void testUserRequestRetriesAtOnce()
    {
        FolderFixture setup;
        ScriptedVfs *vfs = nullptr;
        auto folder = makeFolder(setup, &vfs);
        SyncJournalDb &journal = *folder->journalDb();
        // Only v.txt gets a record, as implicit hydration refuses a file that the journal does not
        // know.
        QVERIFY(journal.setFileRecord(fileRecord(QStringLiteral("d/v.txt"), 5, 1700000000, FsWalkEnums::ItemTypeVirtualFile)));
        // Writes an entry whose back-off has just begun and lasts 600 seconds by the blacklist's
        // clock, so it cannot have run out by itself when the test looks.
        const auto blacklist = [&](const QString &path, SyncJournalErrorBlacklistRecord::Category category) {
            SyncJournalErrorBlacklistRecord entry;
            entry._file = path;
            entry._errorString = QStringLiteral("Server replied with an error");
            entry._lastTryEtag = "etag";
            entry._lastTryTime = ErrorBlacklistClock::nowSecs();
            entry._ignoreDuration = 600;
            entry._retryCount = 3;
            entry._errorCategory = category;
            journal.setErrorBlacklistEntry(entry);
        };
        const auto listed = [&](const QString &path) { return journal.errorBlacklistEntry(path).isValid(); };
        // Three entries mark the borders: the requested file, a neighbour in the same directory
        // with another category, and "dx.txt", which begins with "d" but is not below "d/".
        blacklist(QStringLiteral("d/v.txt"), SyncJournalErrorBlacklistRecord::Normal);
        blacklist(QStringLiteral("d/w.txt"), SyncJournalErrorBlacklistRecord::ConnectionFailure);
        blacklist(QStringLiteral("dx.txt"), SyncJournalErrorBlacklistRecord::Normal);

        folder->implicitlyHydrateFile(QStringLiteral("d/v.txt"));
        QVERIFY(!listed(QStringLiteral("d/v.txt")));
        QVERIFY(listed(QStringLiteral("d/w.txt")));

        // A request for a directory covers what lies below it, whatever the category of the
        // failure. The match must stop at the slash, so dx.txt keeps its entry.
        folder->retryNowOnUserRequest(QStringLiteral("d"));
        QVERIFY(!listed(QStringLiteral("d/w.txt")));
        QVERIFY(listed(QStringLiteral("dx.txt")));
    }

    void testVfsStartAndRootPin()
    {
        FolderFixture setup;
        ScriptedVfs *vfs = nullptr;
        auto folder = makeFolder(setup, &vfs);
        const QString db = folder->journalDb()->databaseFilePath();
        // Making the folder is enough for these reports. The journal's two side files lie in the
        // sync folder and are reported as excluded, in this order and once each.
        QCOMPARE(vfs->excludedReports, (QStringList{db + QStringLiteral("-wal"), db + QStringLiteral("-shm")}));

        // makeFolder gives no watcher. It is registered here so that the second run can use the
        // partial discovery, which the checks below need as a starting point.
        folder->registerFolderWatcher();
        QVERIFY(runFolder(folder.get()));
        QVERIFY(runFolder(folder.get()));
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::DatabaseAndFilesystem);
        // The root pin is now refused by the Vfs. The folder must still ask for it, log the
        // failure once and read the whole tree in the next run.
        vfs->setPinWorks = false;
        LogCapture log;
        folder->setRootPinState(PinState::OnlineOnly);
        QCOMPARE(vfs->pinsSet.value(QString()), PinState::OnlineOnly);
        QCOMPARE(log.count(QStringLiteral("Could not set root pin state of")), 1);
        QVERIFY(runFolder(folder.get()));
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::FilesystemOnly);
    }

    // A row with hydrated true expects the file to be marked for download and the folder queued.
    // The log line is read only in the rows that are refused.
    void testImplicitHydration_data()
    {
        QTest::addColumn<int>("recordType"); // -1: no record
        QTest::addColumn<int>("pin");
        QTest::addColumn<bool>("hydrated");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("virtual, online only") << int(FsWalkEnums::ItemTypeVirtualFile) << int(PinState::OnlineOnly) << true << "";
        QTest::newRow("virtual, always local") << int(FsWalkEnums::ItemTypeVirtualFile) << int(PinState::AlwaysLocal) << true << "";
        QTest::newRow("not in the journal") << -1 << int(PinState::OnlineOnly) << false << "Did not find file in db";
        QTest::newRow("not virtual") << int(FsWalkEnums::ItemTypeFile) << int(PinState::OnlineOnly) << false << "The file is not virtual";
    }

    void testImplicitHydration()
    {
        QFETCH(int, recordType);
        QFETCH(int, pin);
        QFETCH(bool, hydrated);
        QFETCH(QString, logLine);
        FolderFixture setup;
        ScriptedVfs *vfs = nullptr;
        auto folder = makeFolder(setup, &vfs);
        vfs->pin = PinState(pin);
        if (recordType >= 0)
            QVERIFY(folder->journalDb()->setFileRecord(fileRecord(QStringLiteral("v.txt"), 5, 1700000000, ItemType(recordType))));
        folder->journalDb()->commit(QStringLiteral("as a run leaves it: a transaction open"));
        LogCapture log;
        // With a transaction open, a change that is not committed would be visible through this
        // journal but lost in a crash. The hydration therefore has to commit its own change, which
        // the copy below checks.
        folder->implicitlyHydrateFile(QStringLiteral("v.txt"));
        // No clock step comes before this check, so a request to hydrate queues the folder at
        // once.
        QCOMPARE(queued(setup, folder.get()), hydrated);
        if (!hydrated) {
            QCOMPARE(log.count(logLine), 1);
            QVERIFY(vfs->pinsSet.isEmpty());
            return;
        }
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb()->getFileRecord(QByteArray("v.txt"), &record));
        QCOMPARE(record._type, FsWalkEnums::ItemTypeVirtualFileDownload);
        // Already on the disk: the journal's files copied now, as a crash leaves them, hold it.
        const QString db = folder->journalDb()->databaseFilePath();
        QTemporaryDir crashed;
        QVERIFY(QFile::copy(db, crashed.filePath(QStringLiteral("j.db"))));
        // The result is not checked, because the side file need not exist. If it does, it must be
        // copied too, since committed changes may still be only there and not in the main file.
        QFile::copy(db + QStringLiteral("-wal"), crashed.filePath(QStringLiteral("j.db-wal")));
        // A second journal on the copied files sees committed data only, as a restarted program
        // would.
        SyncJournalDb other(crashed.filePath(QStringLiteral("j.db")));
        SyncJournalFileRecord stored;
        QVERIFY(other.getFileRecord(QByteArray("v.txt"), &stored));
        QCOMPARE(stored._type, FsWalkEnums::ItemTypeVirtualFileDownload);
        // A file that is online only gets its pin reset, so that its own pin no longer speaks
        // against the download. For one that is always local the pin already agrees, and nothing
        // may be set.
        if (PinState(pin) == PinState::OnlineOnly)
            QCOMPARE(vfs->pinsSet.value(QStringLiteral("v.txt")), PinState::Unspecified);
        else
            QVERIFY(vfs->pinsSet.isEmpty());
    }

    // A hydration that starts during a run silences the run, ends it and queues it again later.
    void testHydrationDuringRun()
    {
        FolderFixture setup;
        ScriptedVfs *vfs = nullptr;
        auto folder = makeFolder(setup, &vfs);
        // The server leaves this request unanswered, so the run stays in progress until something
        // ends it. Without that it could be over before the hydration starts.
        setup.server.addFault(silentFault("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/")));
        folder->startSync();
        QTRY_VERIFY(folder->syncEngine().isSyncRunning());
        QSignalSpy finished(folder.get(), &Folder::syncFinished);
        vfs->startHydrating();
        QVERIFY(folder->isBusy());
        // Right after the hydration begins, the folder still shows a running sync and not an
        // aborted one.
        QCOMPARE(folder->syncResult().status(), SyncResult::SyncRunning);
        // The answer never comes, so the run can end here only because the hydration stopped it.
        QTRY_VERIFY(!folder->syncEngine().isSyncRunning());
        QTest::qWait(20);
        // The engine is idle by now, so it is the hydration alone that keeps the folder busy.
        QVERIFY(folder->isBusy());
        // Lets the folder's delayed finish pass while the hydration still goes on; the ended run
        // must leave no error behind.
        setup.clock.advance(Folder::finishedDelay);
        QVERIFY(folder->syncResult().errorStrings().isEmpty());
        vfs->endHydrating();
        QVERIFY(!folder->isBusy());
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QVERIFY(!finished.isEmpty());
        LogCapture log;
        // The steps add up to 2000 ms from the end of the hydration: nothing is queued after 1700
        // ms, and after 300 ms more there is exactly one entry.
        setup.clock.advance(1700ms);
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 0);
        setup.clock.advance(300ms);
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 1);
    }
};

// The application object has to exist before any test runs, since timers, signals across the event
// loop and the library paths depend on it. The exit code is the result of qExec, which is zero
// only when no test failed.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestFolderChanges test;
    return QTest::qExec(&test, argc, argv);
}

#include "testfolderchanges.moc"
