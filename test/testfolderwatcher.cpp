// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakeinotify.h"
#include "folderwatcher.h"
#include "logcapture.h"
#include "manualclock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

using namespace SKV;
using namespace std::chrono_literals;

namespace {

// Compared word for word with the first argument of becameUnreliable in testWatchLimit, so a
// change of wording in the watcher has to be made here too.
const QString watchLimitText =
    QStringLiteral("This problem usually happens when the inotify watches are exhausted. Check the FAQ for details.");
// The other reason becameUnreliable can carry here; testNoDelivery and testInitFails expect it
// once the notification test has run out of time.
const QString noNotificationText = QStringLiteral("The watcher did not receive a test notification.");

// Makes the missing parent directories, then appends, so a second call on the same path grows the
// file instead of emptying it. The file is closed when the function returns, so the close event of
// a real inotify is already queued by then. A failed open is recorded as a failure but leaves just
// this helper; the calling test runs on.
void writeFile(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(content);
}

// Takes the first argument of each recorded call, in the order of emission and with duplicates
// kept, since reportCount() counts them and testIgnoredNames compares the order.
QStringList spiedPaths(const QSignalSpy &spy)
{
    QStringList paths;
    for (const QList<QVariant> &call : spy)
        paths.append(call.at(0).toString());
    return paths;
}

// A watched temporary tree; the watcher is made by each test after the tree is laid out.
class Tree
{
public:
    // Links in the temporary directory's own path are resolved once here, so that the root given
    // to the watcher and the paths the tests expect have one spelling.
    Tree() { root = QDir(dir.path()).canonicalPath(); }

    QString path(const QString &relative) const { return root + QLatin1Char('/') + relative; }
    void mkdir(const QString &relative) const { QDir().mkpath(path(relative)); }

    // Both spies are attached before init(), because becameUnreliable can be emitted from within
    // it: testWatchLimit finds the signal recorded as soon as this returns. The Tree keeps
    // ownership of the watcher returned.
    FolderWatcher *startWatcher(bool inBatches = false)
    {
        watcher = std::make_unique<FolderWatcher>();
        changed = std::make_unique<QSignalSpy>(watcher.get(), &FolderWatcher::pathChanged);
        unreliable = std::make_unique<QSignalSpy>(watcher.get(), &FolderWatcher::becameUnreliable);
        if (inBatches)
            watcher->initInBatches(root);
        else
            watcher->init(root);
        return watcher.get();
    }

    // More directories than one batch watches: the root, 10 below it and 30 below each of those.
    int makeWideTree() const
    {
        for (int d = 0; d < 10; ++d) {
            for (int s = 0; s < 30; ++s)
                mkdir(QStringLiteral("d%1/s%2").arg(d).arg(s));
        }
        // The root, the ten d directories and their 300 subdirectories come to 311, which is the
        // watch count expected once a set-up is complete.
        return 1 + 10 + 10 * 30;
    }

    // Once a path is reported, the events queued before it have been handled too.
    bool reported(const QString &relative) const { return spiedPaths(*changed).contains(path(relative)); }
    // Counts the reports of one path since the watcher was started, which shows whether a repeat
    // was passed on or swallowed.
    int reportCount(const QString &relative) const { return spiedPaths(*changed).count(path(relative)); }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // spies go before the watcher they observe, and the watcher before its clock and its
    // directory.
    QTemporaryDir dir;
    QString root;
    // The watcher is not handed this clock, yet its time limits follow advance(), to the
    // millisecond in testNoDelivery. The clock has to exist before startWatcher() makes the
    // watcher.
    Test::ManualClock clock;
    std::unique_ptr<FolderWatcher> watcher;
    std::unique_ptr<QSignalSpy> changed;
    std::unique_ptr<QSignalSpy> unreliable;
};

} // namespace

// Runs the watcher against real inotify first and against a fake one after that, where events and
// errors are put in by hand. Waiting for a report needs the event loop, hence the QTRY macros. To
// show that something is not reported, a test writes a marker file afterwards and waits for that
// one, since events are handled in order.
class TestFolderWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Real inotify.

    void testRepeatWindow()
    {
        // The writes to "a" come at 0, 500, 1000 and 2000 ms of the manual clock. The second is
        // the one swallowed, so the reports number 1, 1, 2 and 3.
        Tree tree;
        tree.startWatcher();

        writeFile(tree.path("a"));
        QTRY_VERIFY(tree.reported("a"));
        // Creation and close come as one burst.
        QCOMPARE(tree.reportCount("a"), 1);

        // Half a second after its report and with no other path in between, "a" is not reported
        // again. The report of "b" proves that the event for "a" had its turn.
        tree.clock.advance(500ms);
        writeFile(tree.path("a"));
        writeFile(tree.path("b"));
        QTRY_VERIFY(tree.reported("b"));
        QCOMPARE(tree.reportCount("a"), 1);

        // "b" in between: the same "a" 500 ms later counts again.
        tree.clock.advance(500ms);
        writeFile(tree.path("a"));
        QTRY_COMPARE(tree.reportCount("a"), 2);

        // No other path came in between this time, but a full second has passed, and that alone
        // makes "a" count again.
        tree.clock.advance(1000ms);
        writeFile(tree.path("a"));
        QTRY_COMPARE(tree.reportCount("a"), 3);
    }

    // A file cut short by path closes nothing: the write itself is seen.
    void testTruncatedByPath()
    {
        Tree tree;
        writeFile(tree.path("sub/f"), "0123456789");
        // Started after the file is written, so that its creation cannot be mistaken for the
        // report of the truncation.
        tree.startWatcher();

        QCOMPARE(::truncate(QFile::encodeName(tree.path("sub/f")).constData(), 3), 0);
        QTRY_VERIFY(tree.reported("sub/f"));
    }

    // The root moved away, removed or replaced while watched: the tree in its place is watched.
    void testRootReplaced_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("deleted and made anew") << "deleted";
        QTest::newRow("moved away and back") << "moved back";
        QTest::newRow("moved away, a copy in its place") << "copy";
        QTest::newRow("a link to a copy in its place") << "link";
    }

    // Does without Tree because it needs siblings of the root: "away" and "copy" lie beside it in
    // one base directory, so that each replacement is a plain rename or a link.
    void testRootReplaced()
    {
        QFETCH(QString, how);
        Test::ManualClock clock;
        QTemporaryDir base;
        const QString baseDir = QDir(base.path()).canonicalPath();
        const QString root = baseDir + QStringLiteral("/root");
        const QString away = baseDir + QStringLiteral("/away");
        const QString copy = baseDir + QStringLiteral("/copy");
        writeFile(root + QStringLiteral("/sub/f"));
        writeFile(copy + QStringLiteral("/sub/f"));
        FolderWatcher watcher;
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        QSignalSpy lost(&watcher, &FolderWatcher::lostChanges);
        watcher.init(root);

        if (how == QLatin1String("deleted")) {
            QVERIFY(QDir(root).removeRecursively());
            // The loss has to be noticed before a new root is put in place; otherwise the row
            // would not show that the watcher picks up a root that was gone for a while.
            QTRY_VERIFY(lost.count() > 0);
            writeFile(root + QStringLiteral("/sub/f"));
        } else {
            QVERIFY(QDir().rename(root, away));
            QTRY_VERIFY(lost.count() > 0);
            // The last branch makes the root itself a symbolic link. A root is followed through a
            // link, whereas links below it are not, as testLinkToDirectoryNotFollowed shows.
            if (how == QLatin1String("moved back"))
                QVERIFY(QDir().rename(away, root));
            else if (how == QLatin1String("copy"))
                QVERIFY(QDir().rename(copy, root));
            else
                QVERIFY(QFile::link(copy, root));
        }

        // Writes in the tree now there are seen, under the root's own path.
        const auto seen = [&](const QString &name) {
            // QTRY_VERIFY calls this again and again, so a write made before the new tree is
            // watched is simply repeated. The full second in between keeps a repeat of the same
            // path from being swallowed.
            clock.advance(1000ms);
            writeFile(root + QLatin1Char('/') + name);
            QCoreApplication::processEvents();
            return spiedPaths(changed).contains(root + QLatin1Char('/') + name);
        };
        // One file lies in a subdirectory and the other directly in the root, so both levels must
        // have a watch again.
        QTRY_VERIFY(seen(QStringLiteral("sub/f")));
        QTRY_VERIFY(seen(QStringLiteral("new")));
        // The tree moved away is not taken for the root any more.
        if (QFileInfo::exists(away + QStringLiteral("/sub"))) {
            // Reached in the "copy" and "link" rows; in the other two nothing is left at "away". A
            // watch still held on the old directory would report "g" under the root's path, and
            // "mark", written later, shows that its time has passed.
            writeFile(away + QStringLiteral("/sub/g"));
            QTRY_VERIFY(seen(QStringLiteral("mark")));
            QVERIFY(!spiedPaths(changed).contains(root + QStringLiteral("/sub/g")));
        }
    }

    // A directory renamed into the tree brings a single event for itself, so the watcher has to
    // list what is below it. In the end there are three watches: the root, "moved" and
    // "moved/sub".
    void testDirectoryMovedIn()
    {
        Tree tree;
        QTemporaryDir outside;
        const QString moved = outside.path() + "/moved";
        writeFile(moved + "/a");
        writeFile(moved + "/sub/b");
        // Relative links, so that they still resolve after the move.
        QCOMPARE(::symlink("sub", QFile::encodeName(moved + "/link").constData()), 0);
        // This link points back to "moved" itself, so following it would lead round in a circle.
        QCOMPARE(::symlink("..", QFile::encodeName(moved + "/sub/loop").constData()), 0);
        writeFile(outside.path() + "/skipped/c");

        FolderWatcher *watcher = tree.startWatcher();
        // Set after the start, when only the root is watched, and in force before anything is
        // moved in.
        watcher->setExclusionTest([](const QString &path) { return path.contains("/skipped"); });
        QCOMPARE(watcher->testLinuxWatchCount(), 1);

        // Moved in first, so that its event has been handled by the time "moved" is reported and
        // the exact list below proves it left no trace.
        QVERIFY(QDir().rename(outside.path() + "/skipped", tree.path("skipped")));
        QVERIFY(QDir().rename(moved, tree.path("moved")));
        QTRY_VERIFY(tree.reported("moved"));
        const QStringList expected = {tree.path("moved"), tree.path("moved/a"), tree.path("moved/sub"),
            tree.path("moved/sub/b"), tree.path("moved/link"), tree.path("moved/sub/loop")};
        QStringList reported = spiedPaths(*tree.changed);
        // The order in which a directory is listed is not part of the check, but a path missing,
        // added or reported twice still fails it.
        reported.sort();
        QStringList sorted = expected;
        sorted.sort();
        QCOMPARE(reported, sorted);

        // The moved tree is watched from now on, the excluded one and the links are not.
        QCOMPARE(watcher->testLinuxWatchCount(), 3);
        writeFile(tree.path("moved/sub/new"));
        QTRY_VERIFY(tree.reported("moved/sub/new"));
    }

    void testLinkToDirectoryNotFollowed()
    {
        Tree tree;
        // Three watches are expected: the root, "dir" and "dir/inner". If the link were followed,
        // "link/inner" would be reported and the count would grow.
        tree.mkdir("dir/inner");
        FolderWatcher *watcher = tree.startWatcher();
        QCOMPARE(watcher->testLinuxWatchCount(), 3);

        QVERIFY(QFile::link(tree.path("dir"), tree.path("link")));
        QTRY_VERIFY(tree.reported("link"));
        QCOMPARE(spiedPaths(*tree.changed), QStringList{tree.path("link")});
        QCOMPARE(watcher->testLinuxWatchCount(), 3);
    }

    void testDeletedDirectoryLosesItsWatches()
    {
        Tree tree;
        tree.mkdir("Photos/2024/May");
        // Begins with the same letters as "Photos". Dropping watches by a bare text prefix would
        // take this one along, so two must be left of the five: the root and this directory.
        tree.mkdir("Photos-2");
        FolderWatcher *watcher = tree.startWatcher();
        QCOMPARE(watcher->testLinuxWatchCount(), 5);

        QVERIFY(QDir(tree.path("Photos")).removeRecursively());
        QTRY_COMPARE(watcher->testLinuxWatchCount(), 2);

        writeFile(tree.path("Photos-2/new"));
        QTRY_VERIFY(tree.reported("Photos-2/new"));
    }

    // All names are written before the marker "last", and the final list is compared whole, so one
    // ignored name slipping through fails the test.
    void testIgnoredNames()
    {
        Tree tree;
        FolderWatcher *watcher = tree.startWatcher();
        watcher->setExclusionTest([](const QString &path) { return path.endsWith(".tmp"); });

        for (const char *name : {".sync_0123.db", ".sync_0123.db-wal", "._sync_abc.db", ".fswalk_journal.db",
                 ".fswalk_journal.db-shm", "excluded.tmp"}) {
            writeFile(tree.path(name));
        }
        // Ends in ".tmp" and so matches the exclusion test set above, yet it must be reported: a
        // conflict file takes precedence over the exclusion.
        const QString conflict = "doc (conflicted copy 2026-01-02 030405).tmp";
        writeFile(tree.path(conflict));
        writeFile(tree.path("last"));
        QTRY_VERIFY(tree.reported("last"));
        QCOMPARE(spiedPaths(*tree.changed), (QStringList{tree.path(conflict), tree.path("last")}));

        QVERIFY(watcher->pathIsIgnored(QString()));
        // An empty path is ignored even by a watcher without an exclusion test, while a real path
        // is not ignored when no test was set.
        QVERIFY(FolderWatcher().pathIsIgnored(QString()));
        QVERIFY(!FolderWatcher().pathIsIgnored(tree.path("excluded.tmp")));
    }

    // Directories made while the batches run, in one already watched and in one not reached yet:
    // once the watcher is ready, a change anywhere is seen.
    void testBatchedSetupSeesChangesOnceReady()
    {
        Tree tree;
        const int directories = tree.makeWideTree();
        FolderWatcher *watcher = tree.startWatcher(true);
        QVERIFY(!watcher->isReady());
        // One batch has run within startWatcher() at most, so fewer than 311 watches exist before
        // the event loop gets its turn.
        QVERIFY(watcher->testLinuxWatchCount() < directories);

        tree.mkdir("d0/new");
        tree.mkdir("d9/s29/new");
        QTRY_VERIFY(watcher->isReady());
        // The two new directories bring the count to 313. A directory found both by its event and
        // by a later batch must not be counted twice.
        QTRY_COMPARE(watcher->testLinuxWatchCount(), directories + 2);
        // The list covers both new directories, the old parent of one, a directory in the middle
        // and, as the empty name, the root.
        for (const QString dir : {"d0/new", "d9/s29/new", "d9/s29", "d4/s17", ""}) {
            const QString file = dir.isEmpty() ? QStringLiteral("after") : dir + QStringLiteral("/after");
            writeFile(tree.path(file));
            QTRY_VERIFY2(tree.reported(file), qPrintable(file));
        }
    }

    // A directory holding only files is watched without being listed; one made in it after
    // its watch (here in the first batch) is still found, with what is below it.
    void testSubdirectoryOfWatchedLeafSeen()
    {
        Tree tree;
        const int directories = tree.makeWideTree();
        FolderWatcher *watcher = tree.startWatcher(true);
        // "deeper" is made right after "new", before "new" can have a watch, so no event tells of
        // it and it has to be found by listing.
        tree.mkdir("d0/s5/new/deeper");
        QTRY_VERIFY(watcher->isReady());
        QTRY_COMPARE(watcher->testLinuxWatchCount(), directories + 2);
        writeFile(tree.path("d0/s5/new/deeper/after"));
        QTRY_VERIFY(tree.reported("d0/s5/new/deeper/after"));
    }

    // Set-ups of several folders share the event loop: none is done at once, a later one
    // finishes its own at once when asked, and each sees changes once ready.
    void testSetupsOfSeveralFoldersTakeTurns()
    {
        Tree first, second, third;
        const int directories = first.makeWideTree();
        second.makeWideTree();
        third.makeWideTree();
        FolderWatcher *a = first.startWatcher(true);
        FolderWatcher *b = second.startWatcher(true);
        FolderWatcher *c = third.startWatcher(true);
        QVERIFY(!a->isReady() && !b->isReady() && !c->isReady());
        // The second set-up has not begun although its startWatcher() returned; it waits for the
        // event loop.
        QCOMPARE(b->testLinuxWatchCount(), 0);

        // Finishes the third set-up out of turn and without the event loop, and must leave the
        // other two able to finish by themselves.
        c->completeSetup();
        QVERIFY(c->isReady());
        QCOMPARE(c->testLinuxWatchCount(), directories);
        QTRY_VERIFY(a->isReady());
        QTRY_VERIFY(b->isReady());
        QCOMPARE(b->testLinuxWatchCount(), directories);
        for (Tree *tree : {&first, &second, &third}) {
            writeFile(tree->path("d9/s29/after"));
            QTRY_VERIFY(tree->reported("d9/s29/after"));
        }
    }

    void testCompleteSetupWatchesTheRestAtOnce()
    {
        Tree tree;
        const int directories = tree.makeWideTree();
        FolderWatcher *watcher = tree.startWatcher(true);
        // Watches the remaining directories before it returns, which is why the next two checks do
        // not wait.
        watcher->completeSetup();
        QVERIFY(watcher->isReady());
        QCOMPARE(watcher->testLinuxWatchCount(), directories);
        writeFile(tree.path("d9/s29/after"));
        QTRY_VERIFY(tree.reported("d9/s29/after"));
    }

    void testSelfTestSeen_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("created") << false;
        QTest::newRow("touched") << true;
    }

    void testSelfTestSeen()
    {
        QFETCH(bool, exists);
        Tree tree;
        if (exists)
            writeFile(tree.path(".corvanesync.log"));
        FolderWatcher *watcher = tree.startWatcher();
        // Makes the file if it is missing and touches it if it is there. Either way the change
        // must come back as an ordinary report.
        watcher->startNotificatonTest(tree.path(".corvanesync.log"));
        QTRY_VERIFY(tree.reported(".corvanesync.log"));

        // Passes the 5000 ms limit that testNoDelivery pins down. Since the file was reported, the
        // test has ended and no signal may follow.
        tree.clock.advance(5000ms);
        QCOMPARE(tree.unreliable->count(), 0);
        QVERIFY(watcher->isReliable());
    }

    // Fake back-end.

    void testWatchLimit()
    {
        Test::FakeInotify inotify;
        // The tree wants 13 watches, the root and 12 directories. The tenth attempt fails, so 9
        // are kept, and one signal is expected however many directories are left out.
        inotify.failAddFrom(10, ENOSPC);
        Tree tree;
        for (int i = 0; i < 12; ++i)
            tree.mkdir(QString("d%1").arg(i));

        FolderWatcher *watcher = tree.startWatcher();
        QCOMPARE(tree.unreliable->count(), 1);
        QCOMPARE(tree.unreliable->at(0).at(0).toString(), watchLimitText);
        QCOMPARE(watcher->testLinuxWatchCount(), 9);
        QVERIFY(!watcher->isReliable());

        // Watched directories keep reporting; the flag never comes back.
        const int rootWatch = inotify.watchOf(tree.root);
        writeFile(tree.path("f"));
        // The fake delivers nothing on its own, so the event for the file just written is put in
        // by hand, on the watch of the root.
        inotify.inject(rootWatch, IN_CLOSE_WRITE, "f");
        QTRY_VERIFY(tree.reported("f"));
        QVERIFY(!watcher->isReliable());
        QCOMPARE(tree.unreliable->count(), 1);
    }

    void testNoDelivery()
    {
        Test::FakeInotify inotify;
        Tree tree;
        FolderWatcher *watcher = tree.startWatcher();
        watcher->startNotificatonTest(tree.path(".corvanesync.log"));
        QVERIFY(QFile::exists(tree.path(".corvanesync.log")));

        // The limit is exactly 5000 ms: nothing at 4999, the signal one millisecond later.
        tree.clock.advance(4999ms);
        QCOMPARE(tree.unreliable->count(), 0);
        tree.clock.advance(1ms);
        QCOMPARE(tree.unreliable->count(), 1);
        QCOMPARE(tree.unreliable->at(0).at(0).toString(), noNotificationText);
        // A missing notification is signalled but leaves the flag as it was, unlike running out of
        // watches in testWatchLimit.
        QVERIFY(watcher->isReliable());
    }

    void testQueueOverflow()
    {
        Test::FakeInotify inotify;
        Tree tree;
        FolderWatcher *watcher = tree.startWatcher();
        QSignalSpy lost(watcher, &FolderWatcher::lostChanges);

        // Alone in the buffer, so the nameless event ends it exactly.
        inotify.inject(-1, IN_Q_OVERFLOW);
        QTRY_COMPARE(lost.count(), 1);

        // Now another event follows in the queue. The reader must step over the nameless event by
        // its exact length to find "after" intact.
        inotify.inject(-1, IN_Q_OVERFLOW);
        inotify.inject(inotify.watchOf(tree.root), IN_CREATE, "after");
        QTRY_VERIFY(tree.reported("after"));
        QCOMPARE(lost.count(), 2);
    }

    // No inotify instance to be had (others used them all up): runs read the whole tree
    // meanwhile, and the watcher tries again, less often the longer it fails, until it starts.
    void testInitRetried()
    {
        Test::FakeInotify inotify;
        inotify.failInit(EMFILE);
        Tree tree;
        tree.mkdir("d");
        FolderWatcher *watcher = tree.startWatcher();
        QSignalSpy lost(watcher, &FolderWatcher::lostChanges);
        QVERIFY(!watcher->isReliable());

        // 720 steps of 5 s make one hour. Small steps let a timer that is set again after each
        // failure fire in its turn.
        for (int i = 0; i < 720; ++i)
            tree.clock.advance(5s);
        // The first attempt was made by startWatcher() and is taken off. The bounds hold the
        // growing pause: a fixed pause of 5 s would give 720 attempts.
        const int triesInAnHour = inotify.initCount() - 1;
        QVERIFY2(triesInAnHour >= 10 && triesInAnHour <= 20, qPrintable(QString::number(triesInAnHour)));
        QCOMPARE(lost.count(), 0);

        inotify.failInit(0);
        // Five minutes must be enough for the next attempt, so the pause may not grow beyond that.
        tree.clock.advance(5min);
        // What changed before the start went unseen, so a late start counts as one loss of
        // changes. It also turns the reliable flag on again.
        QCOMPARE(lost.count(), 1);
        QVERIFY(watcher->isReliable());
        QCOMPARE(watcher->testLinuxWatchCount(), 2);
        const int triesBefore = inotify.initCount();
        // Once started, the attempts must stop; a timer left running would raise the count within
        // this hour.
        tree.clock.advance(1h);
        QCOMPARE(inotify.initCount(), triesBefore);

        writeFile(tree.path("d/f"));
        inotify.inject(inotify.watchOf(tree.path("d")), IN_CLOSE_WRITE, "f");
        QTRY_VERIFY(tree.reported("d/f"));
    }

    void testInitFails()
    {
        Test::LogCapture log;
        Test::FakeInotify inotify;
        inotify.failInit(EMFILE);
        Tree tree;
        FolderWatcher *watcher = tree.startWatcher();
        QCOMPARE(log.count("notify_init() failed: "), 1);
        QCOMPARE(watcher->testLinuxWatchCount(), 0);
        // The failed start is logged but not signalled here. The signal comes from the
        // notification test, which cannot succeed without inotify.
        QCOMPARE(tree.unreliable->count(), 0);

        watcher->startNotificatonTest(tree.path(".corvanesync.log"));
        tree.clock.advance(5000ms);
        QCOMPARE(tree.unreliable->count(), 1);
        QCOMPARE(tree.unreliable->at(0).at(0).toString(), noNotificationText);
        QVERIFY(!watcher->isReliable());
    }

    void testLockFiles_data()
    {
        QTest::addColumn<bool>("unlockWatch");
        QTest::addColumn<QString>("lockFile");
        QTest::addColumn<bool>("lockFileStays");
        QTest::addColumn<QString>("released");

        QTest::newRow("libreoffice") << true << ".~lock.Report.odt#" << false << "Report.odt";
        // This kind of lock name puts "~$" in place of the first two letters, so "~$port.docx"
        // must be led back to "Report.docx" by looking for a file with the same ending.
        QTest::newRow("office, shortened") << true << "~$port.docx" << false << "Report.docx";
        QTest::newRow("lock file still there") << true << ".~lock.Report.odt#" << true << "";
        QTest::newRow("no extension") << true << "~$Report" << false << "";
        QTest::newRow("not a lock file") << true << "Report.odt" << false << "";
        // The dot belongs to the folder. Taking the text after the last dot of the whole path as
        // the extension would find one where there is none.
        QTest::newRow("no extension, dotted folder") << true << "my.docs/~$Report" << false << "";
        QTest::newRow("in a dotted folder") << true << "my.docs/.~lock.Report.odt#" << false << "my.docs/Report.odt";
        QTest::newRow("locking off") << false << ".~lock.Report.odt#" << false << "";
    }

    void testLockFiles()
    {
        QFETCH(bool, unlockWatch);
        QFETCH(QString, lockFile);
        QFETCH(bool, lockFileStays);
        QFETCH(QString, released);

        Test::FakeInotify inotify;
        Tree tree;
        // Every row finds all candidates in place, so a wrong match would show. "my.docsReport" is
        // what a folder and a name joined without a slash would give.
        for (const char *name : {"Report.odt", "Report.docx", "Report", "my.docs/Report", "my.docs/Report.odt", "my.docsReport"})
            writeFile(tree.path(name));
        if (lockFileStays)
            writeFile(tree.path(lockFile));
        FolderWatcher *watcher = tree.startWatcher();
        watcher->setUnlockWatch(unlockWatch);
        QSignalSpy releasedSpy(watcher, &FolderWatcher::filesLockReleased);

        const QFileInfo lock(tree.path(lockFile));
        // Only the event is made up: apart from the row in which it stays, the lock file never
        // existed. As in inotify, the name is relative to the directory whose watch reports it.
        inotify.inject(inotify.watchOf(lock.path()), IN_DELETE, lock.fileName().toUtf8());
        const int rootWatch = inotify.watchOf(tree.root);
        inotify.inject(rootWatch, IN_CREATE, "last");
        QTRY_VERIFY(tree.reported("last"));
        // The deleted lock file counts as a change like any other, next to "last", whether or not
        // it releases a document.
        QVERIFY(tree.changed->count() >= 2);

        if (released.isEmpty()) {
            QCOMPARE(releasedSpy.count(), 0);
            return;
        }
        QCOMPARE(releasedSpy.count(), 1);
        QCOMPARE(releasedSpy.at(0).at(0).value<QSet<QString>>(), QSet<QString>{tree.path(released)});
    }
};

// Runs under a QCoreApplication, whose event loop the watcher needs, without any display. The moc
// file is included below because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestFolderWatcher)
#include "testfolderwatcher.moc"
