// SPDX-License-Identifier: GPL-2.0-or-later
// The folder manager's table against the in-process test server on the manual clock: adding,
// removing and wiping folders, path lookups, leaving a share, a clean start, a folder's user
// decisions (delete-all question, new big folders, encrypted folders) and removal, the lock
// watcher and the navigation-pane helper.
#include "accountfixture.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "logger.h"
#include "progressdispatcher.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "theme.h"
#include "vfs.h"

#include <QApplication>
#include <QDirIterator>
#include <QScopeGuard>
#include <QTimer>

#include <unistd.h>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {

// Answers the journal question: removes what blocks it first when retrying.
class JournalPrompt : public UserPrompt
{
public:
    // Path of the folder that stands where the journal should go; ask() deletes it with its
    // content when retry is set.
    QString blocker;
    // Chooses the answer to each question: true clears the blocker and tries again, false gives up
    // and leaves the blocker in place.
    bool retry = true;
    QStringList asked;
    // The prompt is installed for the whole process and the destructor sets it back to null, not
    // to the one before. Two of them must therefore follow each other and not be nested, which is
    // why the tests put each in a block of its own.
    JournalPrompt() { UserPrompt::setInstance(this); }
    ~JournalPrompt() override { UserPrompt::setInstance(nullptr); }
    int ask(const Message &message) override
    {
        asked << message.name;
        // The blocker has to go before the answer is returned, since the caller tries the removal
        // again right after it.
        if (retry)
            QDir(blocker).removeRecursively();
        // 0 picks the first answer, trying again, and 1 the second, giving up. Both are used in
        // testAddFolderFailures.
        return retry ? 0 : 1;
    }
    std::optional<QString> textInput(const TextRequest &) override { return std::nullopt; }
};

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

// Builds a journal record without a file on disk or a sync run. The path doubles as the file id,
// which keeps the ids of different records apart; etag and time are fixed since no test here
// compares them.
SyncJournalFileRecord record(const QString &path, ItemType type, bool encrypted = false)
{
    SyncJournalFileRecord rec;
    rec._path = path.toUtf8();
    rec._type = type;
    rec._etag = "e";
    rec._fileId = path.toUtf8();
    rec._modtime = 1700000000;
    if (encrypted)
        rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
    return rec;
}

// The lists are sorted so that the comparisons do not depend on the order in which the journal
// returns its rows.
QStringList syncList(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    QStringList list = folder->journalDb()->getSelectiveSyncList(type, &ok);
    list.sort();
    return list;
}

} // namespace

// Most tests build a FolderFixture of their own, with manager, account, server, clock and
// temporary folder, and drop it at the end. What outlives a test is process-wide: the
// configuration file, the installed prompt and the library paths.
class TestFolderMan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(Theme::instance()->appName()); }
    // Runs after each test and each data row, failed ones included, so a setting such as the
    // delete-all question or the big-folder limit does not carry over to the next one.
    void cleanup() { QFile::remove(ConfigFile().configFile()); }

    void testAddFolder()
    {
        FolderFixture setup;
        QSignalSpy listChanged(setup.manager.get(), &FolderMan::folderListChanged);
        QSignalSpy stateChanged(setup.manager.get(), &FolderMan::folderSyncStateChange);
        QStringList aliases;
        for (const QString &alias : {QStringLiteral("Docs"), QStringLiteral("Docs"), QStringLiteral("Docs"), QString()})
            aliases << setup.addFolder(setup.definition(alias))->alias();
        // A taken alias gets the first free number appended: Docs, then Docs1, then Docs2. The
        // empty alias is not used as it stands and becomes "1" by the same rule.
        QCOMPARE(aliases, (QStringList{"Docs", "Docs1", "Docs2", "1"}));
        // Each of the four additions announces itself once on either signal.
        QCOMPARE(listChanged.size(), 4);
        QCOMPARE(stateChanged.size(), 4);

        Folder *docs = setup.manager->folder(QStringLiteral("Docs"));
        // The name of the journal can be worked out before a folder is added;
        // testAddFolderFailures depends on this to block it.
        QCOMPARE(docs->definition().journalPath, setup.definition().defaultJournalPath(setup.account));
        QVERIFY(docs->folderWatcher());
        // Adding a folder does not queue it; a test that wants a sync has to start or schedule it.
        QVERIFY(setup.manager->scheduleQueue().isEmpty());
        // Folders that share a local path are saved in this group, while a single one goes to
        // "Folders", where testRemoveIdleFolder looks for it.
        QVERIFY(setup.state->settings()->childGroups().contains(QStringLiteral("Multifolders")));
        // The folder added with an empty alias is listed as "1", so looking up the empty string
        // finds nothing.
        QCOMPARE(setup.manager->folder(QString()), nullptr);
    }

    void testAddFolderFailures()
    {
        FolderFixture setup;
        // A journal that cannot be removed: a folder in its place.
        const QString journal = QDir(setup.localPath()).filePath(setup.definition().defaultJournalPath(setup.account));
        // A folder with a file in it cannot be removed the way a journal file is, so adding has to
        // ask what to do.
        touch(journal + QStringLiteral("/inside"));
        {
            JournalPrompt prompt;
            prompt.blocker = journal;
            prompt.retry = false;
            // Giving up on the journal gives up on the folder too: the result is null and the
            // question comes once only.
            QCOMPARE(setup.addFolder(setup.definition()), nullptr);
            QCOMPARE(prompt.asked, QStringList{"reset-folder-state"});
        }
        {
            JournalPrompt prompt;
            prompt.blocker = journal;
            // With retry left at true the prompt deletes the blocker, the second try finds the way
            // free and the same definition is accepted.
            QVERIFY(setup.addFolder(setup.definition()));
        }
        LogCapture log;
        auto def = setup.definition(QStringLiteral("v"));
        def.virtualFilesMode = Vfs::XAttr;
        // Replaces all plug-in search paths with the temporary folder, which holds no plug-ins.
        // The virtual-files mode asked for cannot be loaded, and the folder is refused instead of
        // being added without it.
        QCoreApplication::setLibraryPaths({setup.dir.path()});
        QCOMPARE(setup.addFolder(def), nullptr);
        QCOMPARE(log.count(QStringLiteral("Could not load plugin for mode")), 1);
    }

    // Every way of adding a folder ends in addFolder: it refuses a folder inside, around or on
    // another one (links resolved), except the same folder for the same server and user.
    void testAddFolderRefusesClashes_data()
    {
        QTest::addColumn<QString>("path"); // below the fixture's folder; alice's folder is "A"
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("refusal"); // empty: added
        const QString inside = QStringLiteral("is already contained in a folder used in a folder sync connection");
        QTest::newRow("inside, other account") << "A/evein" << "bob" << inside;
        QTest::newRow("same folder, other account") << "A" << "bob" << inside;
        // The link lies beside A, so by its text alone the path would not clash; only its target
        // does.
        QTest::newRow("link to it, other account") << "link" << "bob" << inside;
        // The empty path stands for the temporary folder itself, which holds A, so here the new
        // folder is the outer one and the other message is expected.
        QTest::newRow("around it, other account") << "" << "bob" << "already contains a folder used in a folder sync connection";
        QTest::newRow("inside, same account") << "A/sub" << "alice" << inside;
        QTest::newRow("same folder, same account") << "A" << "alice" << "";
        // "AB" begins with the text "A" but is a folder beside it. A comparison of plain prefixes,
        // without the separating slash, would refuse it.
        QTest::newRow("beside it, other account") << "AB" << "bob" << "";
    }

    void testAddFolderRefusesClashes()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QString, refusal);
        FolderFixture setup;
        ScriptedPrompt prompt;
        const QDir dir(setup.dir.path());
        for (const char *name : {"A/sub", "AB"})
            QVERIFY(dir.mkpath(QLatin1String(name)));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("A")), dir.filePath(QStringLiteral("link"))));
        QVERIFY(setup.addFolder(setup.definition(QStringLiteral("a"), dir.filePath(QStringLiteral("A")))));

        AccountStatePtr state = setup.state;
        // Rows for alice use the account state of the fixture. The others get a second account
        // with an id of its own, so that its settings are kept apart from those of alice.
        if (user != QLatin1String("alice")) {
            AccountPtr account = makeAccount(setup.server, user, QStringLiteral("secret"));
            account->setProperty("id", QStringLiteral("1"));
            state = AccountStatePtr(new AccountState(account));
            state->setState(AccountState::SignedOut);
        }
        const QString local = path.isEmpty() ? dir.path() : dir.filePath(path);
        // Goes to the manager directly because the folder may belong to the second account.
        Folder *folder = setup.manager->addFolder(state.data(), setup.definition(QStringLiteral("new"), local));
        QCOMPARE(folder != nullptr, refusal.isEmpty());
        QCOMPARE(setup.manager->map().size(), refusal.isEmpty() ? 2 : 1);
        if (refusal.isEmpty())
            return;
        // addFolder has returned by now and the message is still open: the refusal does not wait
        // for the user.
        QVERIFY(prompt.isOpen(QStringLiteral("folder-refused")));
        QVERIFY2(prompt.lastMessage().text.contains(refusal), qPrintable(prompt.lastMessage().text));
        // Nothing of the refused folder is stored.
        QVERIFY(!state->settings()->allKeys().join(QLatin1Char(' ')).contains(QStringLiteral("new/")));
    }

    void testResetFolderStateBox()
    {
        ScreenshotPrompt prompt;
        // The answer is set in advance because ensureJournalGone asks during the call and returns
        // only when it has been given.
        prompt.answer(QStringLiteral("Abort"));
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("journal.db/inside")));
        // Abort yields false and leaves the journal's place blocked. The function is static and
        // needs no folder manager.
        QVERIFY(!FolderMan::ensureJournalGone(dir.filePath(QStringLiteral("journal.db"))));
        QVERIFY(prompt.lastSaved());
        const QString texts = prompt.lastTexts().join(QLatin1Char('\n'));
        QVERIFY(texts.contains(QStringLiteral("Could not reset folder state")));
        QVERIFY(texts.contains(QStringLiteral("Retry")));
        QVERIFY(texts.contains(QStringLiteral("Abort")));
        QVERIFY(QFile::exists(screenshotPath(QStringLiteral("reset-folder-state"))));
    }

    void testRemoveIdleFolder()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition(QStringLiteral("gone")));
        setup.writeLocal(QStringLiteral("keep.txt"));
        const QString db = folder->journalDb()->databaseFilePath();
        // The journal is opened on a thread of its own: its file appears once that is done.
        QTRY_VERIFY(QFile::exists(db));
        // Puts companion files beside the journal so that their removal can be seen. With the
        // suffixes checked below, five names have to go: the database, -wal, -shm, -journal and
        // .ctmp.
        for (const char *suffix : {".ctmp", "-journal"})
            touch(db + QLatin1String(suffix));
        LogCapture log;
        // No sync is running, so the journal is deleted within this call. The database path was
        // copied earlier because the folder must not be used from here on.
        setup.manager->removeFolder(folder);
        for (const char *suffix : {"", "-wal", "-shm", "-journal", ".ctmp"})
            QVERIFY2(!QFile::exists(db + QLatin1String(suffix)), suffix);
        // Removing a folder ends its sync only; the user's files stay.
        QVERIFY(QFile::exists(setup.localPath() + QStringLiteral("keep.txt")));
        QVERIFY(setup.manager->map().isEmpty());
        QVERIFY(log.count(QStringLiteral("Unregister path")) >= 1);
        auto settings = setup.state->settings();
        settings->beginGroup(QStringLiteral("Folders"));
        QVERIFY(!settings->childGroups().contains(QStringLiteral("gone")));
    }

    void testRemoveRunningFolder()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        // Turns null once the folder is destroyed, which makes it possible to watch an object that
        // is deleted at some later time.
        QPointer<Folder> guard(folder);
        const QString db = folder->journalDb()->databaseFilePath();
        // The fault hits the listing a run begins with and keeps that run from finishing, so the
        // removal meets a folder that is still syncing.
        setup.server.addFault(silentFault("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/")));
        folder->startSync();
        QTRY_VERIFY(folder->isSyncRunning());
        setup.manager->removeFolder(folder);
        QVERIFY(setup.manager->map().isEmpty());
        // The folder leaves the manager's table at once, but the object and its journal must last
        // until the run has ended, since the run still uses them.
        QVERIFY(guard);
        QVERIFY(QFile::exists(db));
        guard->slotScheduleThisFolder();
        // A folder that is being removed can no longer queue itself; otherwise the queue would
        // keep a pointer to an object about to be destroyed.
        QVERIFY(!setup.manager->scheduleQueue().contains(folder));
        // Each round moves the manual clock by 50 ms and then looks at the pointer. Timers on that
        // clock stand still unless the test advances it, so waiting alone would not be enough.
        QTRY_VERIFY((setup.clock.advance(50ms), !guard));
        QVERIFY(!QFile::exists(db));
    }

    void testFolderForPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        QTest::newRow("root") << "a/b" << true;
        QTest::newRow("root with slash") << "a/b/" << true;
        QTest::newRow("file inside") << "a/b/c/d.txt" << true;
        // "a/bc" starts with the text "a/b" but is a different folder, so the match has to end at
        // a slash or at the end of the path.
        QTest::newRow("sibling with the same prefix") << "a/bc" << false;
        QTest::newRow("parent") << "a" << false;
    }

    void testFolderForPath()
    {
        QFETCH(QString, path);
        QFETCH(bool, found);
        FolderFixture setup;
        QDir().mkpath(setup.dir.filePath(QStringLiteral("a/b")));
        Folder *folder = setup.addFolder(setup.definition(QStringLiteral("f"), setup.dir.filePath(QStringLiteral("a/b"))));
        // The temporary folder may itself be reached through a link; the canonical path gives the
        // lookup its resolved form.
        const QString base = QDir(setup.dir.path()).canonicalPath() + QLatin1Char('/');
        QCOMPARE(setup.manager->folderForPath(base + path), found ? folder : nullptr);
    }

    void testFindFileInLocalFolders_data()
    {
        QTest::addColumn<QString>("serverPath");
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QStringList>("expected"); // relative to the temporary folder
        QTest::newRow("in Docs") << "/Docs/x.txt" << true << QStringList{"docs/x.txt"};
        QTest::newRow("without a slash") << "Docs/x.txt" << false << QStringList{"docs/x.txt"};
        // "/Docs2/y.txt" also begins with "/Docs"; it must not be taken for a path in the first
        // folder.
        QTest::newRow("in Docs2, not Docs") << "/Docs2/y.txt" << true << QStringList{"docs2/y.txt"};
        // A path that fits a folder is returned only if the file is there on disk.
        QTest::newRow("missing file") << "/Docs/none.txt" << true << QStringList{};
        QTest::newRow("root folder") << "/Docs" << false << QStringList{"docs/"};
    }

    void testFindFileInLocalFolders()
    {
        QFETCH(QString, serverPath);
        QFETCH(bool, withAccount);
        QFETCH(QStringList, expected);
        FolderFixture setup;
        for (const QString &name : {QStringLiteral("Docs"), QStringLiteral("Docs2")}) {
            // Local names are in lower case and server names are not, so a result such as
            // docs/x.txt for /Docs/x.txt shows that the server part was replaced by the local path
            // of the folder.
            const QString local = setup.dir.filePath(name.toLower());
            QDir().mkpath(local);
            auto def = setup.definition(name, local);
            def.targetPath = QLatin1Char('/') + name;
            QVERIFY(setup.addFolder(def));
        }
        touch(setup.dir.filePath(QStringLiteral("docs/x.txt")));
        touch(setup.dir.filePath(QStringLiteral("docs2/y.txt")));
        const QString base = QDir(setup.dir.path()).canonicalPath() + QLatin1Char('/');
        QStringList want;
        // cleanPath drops a trailing slash, so it is put back: the "root folder" row expects
        // "docs/" with it. The results are treated the same way below, which leaves only real
        // differences to compare.
        for (const QString &e : expected)
            want << QDir::cleanPath(base + e) + (e.endsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString());
        // A null account searches the folders of all accounts.
        QStringList got = setup.manager->findFileInLocalFolders(serverPath, withAccount ? setup.account : AccountPtr());
        for (QString &g : got)
            g = QDir::cleanPath(g) + (g.endsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString());
        QCOMPARE(got, want);
        // A second account object for the same user and server owns none of the folders and finds
        // nothing: equal login data are not enough for a match.
        AccountPtr stranger = makeAccount(setup.server, QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(setup.manager->findFileInLocalFolders(serverPath, stranger).isEmpty());
    }

    void testLeaveShare()
    {
        FolderFixture setup;
        auto def = setup.definition();
        // A target other than the root shows how the path is put together: the files root of
        // alice, then /Work, then Shared from the path below the local folder.
        def.targetPath = QStringLiteral("/Work");
        Folder *folder = setup.addFolder(def);
        QDir(folder->path()).mkdir(QStringLiteral("Shared"));
        setup.manager->leaveShare(folder->path() + QStringLiteral("Shared"));
        QTRY_VERIFY(setup.manager->scheduleQueue().contains(folder)); // whatever the status
        const auto deletes = setup.server.requests("DELETE");
        QCOMPARE(deletes.size(), 1);
        // The DELETE names the share itself and not the folder's target; with the target alone it
        // would hit all of Work.
        QCOMPARE(deletes.first().path, QStringLiteral("/remote.php/dav/files/alice/Work/Shared"));
    }

    void testBackupName()
    {
        FolderFixture setup;
        const QString sync = setup.dir.filePath(QStringLiteral("Sync"));
        // The trailing slash is dropped before the suffix is added, or the backup would end up
        // inside the folder.
        QCOMPARE(setup.manager->getBackupName(sync + QLatin1Char('/')), sync + QStringLiteral(" (backup)"));
        QDir().mkdir(sync + QStringLiteral(" (backup)"));
        // Numbering starts at 2, since the plain "(backup)" counts as the first.
        QCOMPARE(setup.manager->getBackupName(sync + QLatin1Char('/')), sync + QStringLiteral(" (backup 2)"));
        QDir().mkdir(sync + QStringLiteral(" (backup 2)"));
        QCOMPARE(setup.manager->getBackupName(sync + QLatin1Char('/')), sync + QStringLiteral(" (backup 3)"));
        // The root has no name to add a suffix to; the empty string says that there is no backup
        // name.
        QCOMPARE(setup.manager->getBackupName(QStringLiteral("/")), QString());
    }

    void testStartFromScratch_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("backup");
        QTest::newRow("empty folder") << "empty" << true << false;
        QTest::newRow("with content") << "content" << true << true;
        QTest::newRow("missing") << "missing" << true << false;
        QTest::newRow("rename fails") << "locked" << false << false;
    }

    void testStartFromScratch()
    {
        QFETCH(QString, state);
        QFETCH(bool, result);
        QFETCH(bool, backup);
        FolderFixture setup;
        const QString parent = setup.dir.filePath(QStringLiteral("parent"));
        const QString local = parent + QStringLiteral("/Sync/");
        QDir().mkpath(parent);
        if (state != QLatin1String("missing"))
            QDir().mkpath(local);
        if (state == QLatin1String("content") || state == QLatin1String("locked"))
            touch(local + QStringLiteral("file.txt"));
        // Renaming an entry needs write permission on the folder that holds it, so it is the
        // parent that is locked and not Sync itself.
        if (state == QLatin1String("locked"))
            QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner);
        if (state == QLatin1String("locked") && ::geteuid() == 0)
            QSKIP("root renames in read-only folders");
        QCOMPARE(setup.manager->startFromScratch(local), result);
        // Write permission comes back before the early return and the checks below, so that the
        // temporary folder can be cleared away at the end.
        QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!result)
            return;
        QVERIFY(QDir(local).exists());
        // All three successful cases end alike, with an existing empty folder at the old place,
        // even if there was none before.
        QVERIFY(QDir(local).isEmpty());
        // Only a folder with content is moved aside; its file then lies in "Sync (backup)".
        QCOMPARE(QFile::exists(parent + QStringLiteral("/Sync (backup)/file.txt")), backup);
    }

    void testRemoteWipe()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        QDir().mkpath(setup.localPath() + QStringLiteral("dir"));
        setup.writeLocal(QStringLiteral("dir/synced.txt"));
        setup.writeLocal(QStringLiteral("top.txt"));
        // The wipe goes by the journal, so the two files have to be synced first to be recorded in
        // it.
        QVERIFY(runFolder(folder));
        // Created after the sync, hence unknown to the journal. The wipe must leave it alone.
        setup.writeLocal(QStringLiteral("dir/untracked.txt"));
        setup.writeLocal(QStringLiteral("excluded.part")); // never recorded
        const QString db = folder->journalDb()->databaseFilePath();

        QSignalSpy done(setup.manager.get(), &FolderMan::wipeDone);
        setup.manager->slotWipeFolderForAccount(setup.state.data());
        // The slot does its work before it returns, so the signal is there without waiting.
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(1).toBool(), false); // the untracked file keeps "dir"
        QVERIFY(!QFile::exists(setup.localPath() + QStringLiteral("dir/synced.txt")));
        QVERIFY(!QFile::exists(setup.localPath() + QStringLiteral("top.txt")));
        QVERIFY(QFile::exists(setup.localPath() + QStringLiteral("dir/untracked.txt")));
        QVERIFY(QFile::exists(setup.localPath() + QStringLiteral("excluded.part")));
        QVERIFY(!QFile::exists(db));
        QVERIFY(setup.manager->map().isEmpty());
        auto settings = setup.state->settings();
        // No folder may be left in the settings: either no group remains or no key names a local
        // path.
        QVERIFY(settings->childGroups().isEmpty() || !settings->allKeys().join(QLatin1Char(' ')).contains(QStringLiteral("localPath")));

        // Everything recorded goes: the folder counts as wiped.
        QDir(setup.localPath()).removeRecursively();
        // The second round starts from an empty folder, since the files the first wipe left behind
        // would be recorded by the next sync.
        QDir().mkpath(setup.localPath());
        folder = setup.addFolder(setup.definition());
        setup.writeLocal(QStringLiteral("one.txt"));
        QVERIFY(runFolder(folder));
        // Without this, first() would still give the outcome of the earlier wipe.
        done.clear();
        setup.manager->slotWipeFolderForAccount(setup.state.data());
        QCOMPARE(done.first().at(1).toBool(), true);
        QVERIFY(!QFile::exists(setup.localPath() + QStringLiteral("one.txt")));

        // No folders: false.
        done.clear();
        setup.manager->slotWipeFolderForAccount(setup.state.data());
        QCOMPARE(done.first().at(1).toBool(), false);
    }

    void testUnloadAll()
    {
        FolderFixture setup;
        setup.addFolder(setup.definition(QStringLiteral("a")));
        Folder *b = setup.addFolder(setup.definition(QStringLiteral("b")));
        setup.manager->scheduleFolder(b);
        // The result is the number of folders unloaded. One of them was queued, and the queue is
        // emptied along with the table.
        QCOMPARE(setup.manager->unloadAndDeleteAllFolders(), 2);
        QVERIFY(setup.manager->map().isEmpty());
        QVERIFY(setup.manager->scheduleQueue().isEmpty());
    }

    void testDeleteAllQuestion_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("text");
        QTest::newRow("down, keep") << int(SyncFileItem::Down) << "Keep files"
                                    << "were deleted on the server.\nThese deletes will be synchronized to your local sync folder";
        QTest::newRow("up, remove") << int(SyncFileItem::Up) << "Remove all files"
                                    << "were deleted. These deletes will be synchronized with your server";
    }

    void testDeleteAllQuestion()
    {
        QFETCH(int, direction);
        QFETCH(QString, answer);
        QFETCH(QString, text);
        FolderFixture setup;
        // Written to the configuration file, which cleanup() removes after the row.
        ConfigFile().setPromptDeleteFiles(true);
        Folder *folder = setup.addFolder(setup.definition());
        setup.writeLocal(QStringLiteral("a.txt"));
        // Fills the journal. The last checks tell the two answers apart by whether its records are
        // still there.
        QVERIFY(runFolder(folder));
        setup.clock.advance(5000ms);
        QVERIFY(folder->journalDb()->getFileRecordCount() > 0);
        QVERIFY(!folder->syncPaused());

        ScreenshotPrompt prompt;
        prompt.answer(answer);
        LogCapture log;
        bool pausedDuring = false;
        int calls = 0;
        bool cancel = false;
        // The slot is called by name, so names and types are matched at run time: a renamed slot
        // or a changed argument type still compiles and shows up only when the test runs.
        QMetaObject::invokeMethod(folder, "slotAboutToRemoveAllFiles", Q_ARG(SKV::SyncFileItem::Direction, SyncFileItem::Direction(direction)),
                                  Q_ARG(std::function<void(bool)>, [&](bool c) { ++calls; cancel = c; pausedDuring = folder->syncPaused(); }));
        QTRY_COMPARE(calls, 1);
        // The state is noted inside the callback: the folder is still paused when the engine gets
        // its answer and resumes only afterwards.
        QVERIFY(pausedDuring);
        QVERIFY(!folder->syncPaused());
        QVERIFY(prompt.lastSaved());
        const QString texts = prompt.lastTexts().join(QLatin1Char('\n'));
        QVERIFY(texts.contains(QStringLiteral("Remove All Files?")));
        QVERIFY(texts.contains(text));
        QVERIFY(texts.contains(QStringLiteral("Remove all files")));
        QVERIFY(texts.contains(QStringLiteral("Keep files")));
        const bool keep = answer == QLatin1String("Keep files");
        // The callback's argument means cancel: "Keep files" stops the run with true, "Remove all
        // files" lets it go on with false.
        QCOMPARE(cancel, keep);
        // Keeping the files also empties the journal. With no records left, the next run cannot
        // take a missing file for a deleted one. When the files are to go, the records stay for
        // the run to work with.
        QCOMPARE(folder->journalDb()->getFileRecordCount() == 0, keep);
        // Resuming after the question queues the folder too; "Keep files" queues it first.
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), keep ? 2 : 1);
        QVERIFY(QFile::exists(screenshotPath(direction == SyncFileItem::Down ? QStringLiteral("remove-all-files-down")
                                                                             : QStringLiteral("remove-all-files-up"))));
    }

    // The question does not block: timers and requests go on while it is open, and the answer
    // reaches the engine's callback later.
    void testDeleteAllQuestionWaitsWithoutBlocking()
    {
        FolderFixture setup;
        ConfigFile().setPromptDeleteFiles(true);
        Folder *folder = setup.addFolder(setup.definition());
        ScriptedPrompt prompt;
        int calls = 0;
        bool cancel = false;
        QMetaObject::invokeMethod(folder, "slotAboutToRemoveAllFiles", Q_ARG(SKV::SyncFileItem::Direction, SyncFileItem::Up),
                                  Q_ARG(std::function<void(bool)>, [&](bool c) { ++calls; cancel = c; }));
        // The slot has returned with the question open and the callback not yet called, so the
        // engine is left waiting without a nested event loop.
        QCOMPARE(calls, 0);
        QVERIFY(prompt.isOpen(QStringLiteral("remove-all-files-up")));
        QVERIFY(folder->syncPaused());
        bool timerRan = false;
        // A timer of 0 ms fires as soon as the event loop runs; that it does shows the open
        // question is not holding the loop up.
        QTimer::singleShot(0, [&] { timerRan = true; });
        QTRY_VERIFY(timerRan);
        QCOMPARE(calls, 0);

        QVERIFY(prompt.answerOpen(QStringLiteral("remove-all-files-up"), QStringLiteral("Remove all files")));
        // Answering calls the engine back within answerOpen, so no waiting is needed.
        QCOMPARE(calls, 1);
        QVERIFY(!cancel);
        QVERIFY(!folder->syncPaused());
    }

    void testDeleteAllQuestionOff()
    {
        FolderFixture setup;
        ConfigFile().setPromptDeleteFiles(false);
        Folder *folder = setup.addFolder(setup.definition());
        ScriptedPrompt prompt;
        // Starts as true, so a value of false proves that the callback was called, and within the
        // slot.
        bool cancel = true;
        QMetaObject::invokeMethod(folder, "slotAboutToRemoveAllFiles", Q_ARG(SKV::SyncFileItem::Direction, SyncFileItem::Down),
                                  Q_ARG(std::function<void(bool)>, [&](bool c) { cancel = c; }));
        QVERIFY(!cancel);
        QVERIFY(prompt.asked().isEmpty());
    }

    void testNewBigFolders()
    {
        FolderFixture setup;
        // The limit of 500 MB is the number that appears in the notice checked below.
        ConfigFile().setNewBigFolderSizeLimit(true, 500);
        Folder *folder = setup.addFolder(setup.definition());
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, {QStringLiteral("allowed/")});
        QSignalSpy announced(folder, &Folder::newBigFolderDiscovered);
        QSignalSpy notices(Logger::instance(), &Logger::optionalGuiLog);
        auto discover = [&](const QString &path, bool external) {
            QMetaObject::invokeMethod(folder, "slotNewBigFolderDiscovered", Q_ARG(QString, path), Q_ARG(bool, external));
        };
        discover(QStringLiteral("big"), false);
        // The same folder a second time: it gives another notice but is not announced again.
        discover(QStringLiteral("big"), false);
        discover(QStringLiteral("allowed"), false);
        discover(QStringLiteral("ext/"), true);
        // Four discoveries make three announcements, for big, allowed and ext, but four notices,
        // as the repeated "big" is told again.
        QCOMPARE(announced.size(), 3);
        QCOMPARE(notices.size(), 4);
        QCOMPARE(notices.first().at(1).toString(), QStringLiteral("A new folder larger than 500 MB has been added: big.\nPlease go in the settings to select it if you wish to download it."));
        QCOMPARE(notices.last().at(1).toString(), QStringLiteral("A folder from an external storage has been added.\nPlease go in the settings to select it if you wish to download it."));
        // Paths are stored with one trailing slash: "big" gets one and "ext/" keeps its own. What
        // is on the allow list is not blocked.
        QCOMPARE(syncList(folder, SyncJournalDb::SelectiveSyncBlockList), (QStringList{"big/", "ext/"}));
        // The undecided list takes "allowed/" too, and the repeated "big" appears only once.
        QCOMPARE(syncList(folder, SyncJournalDb::SelectiveSyncUndecidedList), (QStringList{"allowed/", "big/", "ext/"}));
    }

    void testConflictsAndCaseClash()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        auto conflicts = [&](int n) {
            QStringList paths;
            for (int i = 0; i < n; ++i)
                paths << QStringLiteral("c%1").arg(i);
            Q_EMIT ProgressDispatcher::instance()->folderConflicts(folder->alias(), paths);
        };
        conflicts(3);
        QCOMPARE(folder->syncResult().numOldConflictItems(), 3);
        conflicts(1);
        // A report with fewer conflicts does not lower the count: after 3, a report of 1 leaves it
        // at 3.
        QCOMPARE(folder->syncResult().numOldConflictItems(), 3);
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(QStringLiteral("other"), {"a", "b", "c", "d", "e"});
        // The report with five paths is larger but names another alias, so this folder ignores it.
        QCOMPARE(folder->syncResult().numOldConflictItems(), 3);

        setup.writeLocal(QStringLiteral("Case (case clash from x).txt"));
        ConflictRecord clash;
        clash.path = "Case (case clash from x).txt";
        clash.initialBasePath = "case.txt";
        // Accepting looks the clash up in the journal, so the record is stored first, as a sync
        // would have done.
        folder->journalDb()->setCaseConflictRecord(clash);
        folder->acceptCaseClashConflictFileName(QStringLiteral("Case (case clash from x).txt"));
        QVERIFY(!folder->journalDb()->caseConflictRecordByPath(QStringLiteral("Case (case clash from x).txt")).isValid());
        // Accepting clears both traces of the clash, the record in the journal and the renamed
        // copy on disk.
        QVERIFY(!QFile::exists(setup.localPath() + QStringLiteral("Case (case clash from x).txt")));
    }

    void testRemoveLocalE2eFiles()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        auto *journal = folder->journalDb();
        QVERIFY(journal->setFileRecord(record(QStringLiteral("secret"), FsWalkEnums::ItemTypeDirectory, true)));
        // Lies inside another encrypted folder. Blocking "secret/" covers it already, so it gets
        // no entry of its own in the lists below.
        QVERIFY(journal->setFileRecord(record(QStringLiteral("secret/inner"), FsWalkEnums::ItemTypeDirectory, true)));
        QVERIFY(journal->setFileRecord(record(QStringLiteral("plain"), FsWalkEnums::ItemTypeDirectory)));
        // An encrypted folder below a plain one: it is blocked by itself and "plain" goes on
        // syncing.
        QVERIFY(journal->setFileRecord(record(QStringLiteral("plain/vault"), FsWalkEnums::ItemTypeDirectory, true)));
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("old/")});
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("big/")});

        LogCapture log;
        folder->removeLocalE2eFiles();
        // The new entries are added to the block list and "old/", the user's own choice, stays in
        // it.
        QCOMPARE(syncList(folder, SyncJournalDb::SelectiveSyncBlockList), (QStringList{"old/", "plain/vault/", "secret/"}));
        // This list holds only what was blocked because of encryption, so that these entries can
        // be told from the user's own later on.
        QCOMPARE(syncList(folder, SyncJournalDb::SelectiveSyncEncryptedBlockList), (QStringList{"plain/vault/", "secret/"}));
        QVERIFY(syncList(folder, SyncJournalDb::SelectiveSyncUndecidedList).isEmpty());
        QVERIFY(setup.manager->scheduleQueue().contains(folder));

        // All blocked already: list 4 emptied, no sync.
        setup.manager->unloadAndDeleteAllFolders();
        // The earlier folder was deleted with the others, so folder has to be set anew, and the
        // journal pointer from above must not be used any more.
        folder = setup.addFolder(setup.definition());
        // The first half has logged a scheduled sync; the count at the end is meant for the second
        // half alone.
        log.clear();
        folder->journalDb()->setFileRecord(record(QStringLiteral("secret"), FsWalkEnums::ItemTypeDirectory, true));
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("secret/")});
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncEncryptedBlockList, {QStringLiteral("x/")});
        folder->removeLocalE2eFiles();
        // "secret/" is blocked already, so nothing is added, and the outdated "x/" is dropped.
        QVERIFY(syncList(folder, SyncJournalDb::SelectiveSyncEncryptedBlockList).isEmpty());
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 0);
    }

    // Folders that wait for this device's private key (here: blocked for that reason by an earlier
    // version) need no settings window: the key holder's end with the key brings a run that
    // takes them off the block list; the user's own entries stay.
    void testFoldersWaitingForKeysSyncOnceKeysArrive()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        auto *journal = folder->journalDb();
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, {QStringLiteral("old/"), QStringLiteral("vault/")});
        // "vault/" is in both lists and therefore blocked for want of a key, while "old/" is in
        // the block list only and so is the user's choice.
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncEncryptedBlockList, {QStringLiteral("vault/")});
        ClientSideEncryption *keys = setup.account->e2e();
        QVERIFY(keys->_privateKey.isEmpty());
        LogCapture log;

        // Without the key nothing changes.
        Q_EMIT keys->initializationFinished(false);
        // The signal carries false here and again further down. What makes the difference is
        // whether the private key is present, not the argument.
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 0);
        folder->startSync();
        // The lists are settled while the run is being started, so they can be read directly after
        // startSync.
        QCOMPARE(syncList(folder, SyncJournalDb::SelectiveSyncBlockList), (QStringList{"old/", "vault/"}));
        // The first run has to be over before another one can be started.
        QTRY_VERIFY(!folder->isBusy());

        keys->_privateKey = "private key";
        // Clears the key when the test is left, also when a failed check returns early.
        const auto forgetKey = qScopeGuard([keys] { keys->_privateKey.clear(); });
        Q_EMIT keys->initializationFinished(false);
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 1);
        folder->startSync();
        // With the key present the start of the run takes "vault/" off both lists, and "old/"
        // stays blocked.
        QCOMPARE(syncList(folder, SyncJournalDb::SelectiveSyncBlockList), QStringList{"old/"});
        QVERIFY(syncList(folder, SyncJournalDb::SelectiveSyncEncryptedBlockList).isEmpty());
        QTRY_VERIFY(!folder->isBusy());
    }

    // A folder lock stored by an earlier run is released only by a run with the private key: keys
    // that arrive later (the keychain answered at a later read) bring that run at once.
    void testStoredFolderLockSyncsOnceKeysArrive()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        // No block lists are set in this test: the stored lock alone must be reason enough for a
        // run.
        folder->journalDb()->setE2EeLockedFolder("42", "sealed token");
        ClientSideEncryption *keys = setup.account->e2e();
        LogCapture log;
        Q_EMIT keys->initializationFinished(false);
        // Without the key a run could not release the lock, so none is queued.
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 0);

        keys->_privateKey = "private key";
        const auto forgetKey = qScopeGuard([keys] { keys->_privateKey.clear(); });
        Q_EMIT keys->initializationFinished(false);
        QCOMPARE(log.count(QStringLiteral("Schedule folder ")), 1);
    }

    void testDownloadsAndWipe()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        // With no interrupted downloads recorded there is nothing to discard and the result is 0.
        QCOMPARE(folder->slotDiscardDownloadProgress(), 0);
        for (const QString &name : {QStringLiteral("a"), QStringLiteral("b")}) {
            SyncJournalDb::DownloadInfo info;
            info._tmpfile = QStringLiteral(".%1.~tmp").arg(name);
            info._etag = "e";
            // Marks the entry as holding data; the record and the temporary file together stand
            // for one interrupted download.
            info._valid = true;
            folder->journalDb()->setDownloadInfo(name, info);
            touch(folder->path() + info._tmpfile);
        }
        // The result counts the downloads discarded, here a and b. Their temporary files and
        // journal entries go together.
        QCOMPARE(folder->slotDiscardDownloadProgress(), 2);
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral(".a.~tmp")));
        QCOMPARE(folder->downloadInfoCount(), 0);

        // A journal that cannot be written: its folder is gone.
        folder->journalDb()->close();
        // The journal was closed before its folder is deleted, so the wipe finds no database that
        // it could open again and reports that instead of failing.
        QDir(setup.localPath()).removeRecursively();
        LogCapture log;
        folder->wipeForRemoval();
        QCOMPARE(log.count(QStringLiteral("statedb is empty, can not remove.")), 1);
    }

    void testLockWatcher()
    {
        ManualClock clock;
        LockWatcher watcher;
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile(QStringLiteral("/x/a.docx"));
        // Adding a path twice watches it once: one check gives one signal and not two.
        watcher.addFile(QStringLiteral("/x/a.docx"));
        QVERIFY(watcher.contains(QStringLiteral("/x/a.docx")));
        clock.advance(LockWatcher::defaultCheckInterval);
        QCOMPARE(unlocked.size(), 1);
        // An unlocked file is dropped from the watch, so the next interval brings no second
        // signal.
        QVERIFY(!watcher.contains(QStringLiteral("/x/a.docx")));
        clock.advance(LockWatcher::defaultCheckInterval);
        QCOMPARE(unlocked.size(), 1);

        watcher.setCheckInterval(1000ms);
        watcher.addFile(QStringLiteral("/x/b.docx"));
        // One millisecond short of the new interval nothing may happen yet; the step after it
        // completes the 1000 ms.
        clock.advance(999ms);
        QCOMPARE(unlocked.size(), 1);
        clock.advance(1ms);
        QCOMPARE(unlocked.size(), 2);
    }

    void testNavigationPane()
    {
        FolderFixture setup;
        Folder *a = setup.addFolder(setup.definition(QStringLiteral("a")));
        Folder *b = setup.addFolder(setup.definition(QStringLiteral("b")));
        NavigationPaneHelper &helper = setup.manager->navigationPaneHelper();
        QVERIFY(!helper.showInExplorerNavigationPane());
        // Lets updates still due from adding the two folders run before the log is captured, so
        // that they are not counted below.
        setup.clock.advance(1000ms);
        LogCapture log;
        helper.setShowInExplorerNavigationPane(true);
        QVERIFY(!a->navigationPaneClsid().isNull());
        QVERIFY(!b->navigationPaneClsid().isNull());
        // Each folder has an entry of its own in the pane and needs an id of its own for it.
        QVERIFY(a->navigationPaneClsid() != b->navigationPaneClsid());
        const QUuid kept = a->navigationPaneClsid();
        helper.setShowInExplorerNavigationPane(true);
        // Setting the same value again must not hand out new ids, as an id identifies the entry
        // already made.
        QCOMPARE(a->navigationPaneClsid(), kept);
        setup.clock.advance(NavigationPaneHelper::updateDelay);
        // One update saves one path for each of the two folders, hence 2.
        QCOMPARE(log.count(QStringLiteral("Explorer Cloud storage provider: saving path")), 2);

        // Three requests within 100 ms: one update, 500 ms after the first.
        log.clear();
        helper.scheduleUpdateCloudStorageRegistry();
        setup.clock.advance(50ms);
        helper.scheduleUpdateCloudStorageRegistry();
        setup.clock.advance(50ms);
        helper.scheduleUpdateCloudStorageRegistry();
        setup.clock.advance(399ms);
        // 50 + 50 + 399 = 499 ms since the first request, one short of the delay. Had a later
        // request restarted the timer, the next step would not bring the update either.
        QCOMPARE(log.count(QStringLiteral("Explorer Cloud storage provider: saving path")), 0);
        setup.clock.advance(1ms);
        QCOMPARE(log.count(QStringLiteral("Explorer Cloud storage provider: saving path")), 2);
        setup.clock.advance(2000ms);
        // The second and third request were merged into that update and leave none of their own
        // behind.
        QCOMPARE(log.count(QStringLiteral("Explorer Cloud storage provider: saving path")), 2);

        helper.setShowInExplorerNavigationPane(false);
        // Switching the pane off takes the ids away, so switching it on again starts without them.
        QVERIFY(a->navigationPaneClsid().isNull());
        QVERIFY(b->navigationPaneClsid().isNull());
    }
};

// The tests show message boxes, which need a QApplication, and it must exist before the test
// object. qExec returns the number of failed tests, so the exit code is 0 only when all have
// passed.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestFolderMan test;
    return QTest::qExec(&test, argc, argv);
}

#include "testfolderman.moc"
