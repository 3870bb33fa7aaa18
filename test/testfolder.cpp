// SPDX-License-Identifier: GPL-2.0-or-later
// Sync folders against the in-process test server on the manual clock: the stored definition
// and its settings groups, the sync-run log, runs and how they are judged, local discovery,
// the root ETag check, the local path check, run options and display names.
#include "account.h"
#include "accountstate.h"
#include "childprocess.h"
#include "accountfixture.h"
#include "configfile.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "folder.h"
#include "folderman.h"
#include "folderfixture.h"
#include "folderwatcher.h"
#include "logcapture.h"
#include "logger.h"
#include "manualclock.h"
#include "mountnamespace.h"
#include "mounttablewatcher.h"
#include "netfixture.h"
#include "progressdispatcher.h"
#include "requestetagjob.h"
#include "syncrunfilelog.h"
#include "testserver.h"
#include "theme.h"
#include "vfs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {

// Takes sync folders from their stored definition to a judged run and compares what they leave in
// settings, log, journal and disk. Tests that need a folder build a FolderFixture, add the folder
// and drive it with runFolder or by invoking its slots by name. Cases that need a process of their
// own start this program again: main hands the child to runChild, which picks a scenario from the
// environment and prints one line for the parent to compare. Log files and configuration are
// shared by the tests of a process, so cleanup deletes them after each one.
QStringList readLines(const QString &fileName)
{
    QFile file(fileName);
    // A file that cannot be opened gives an empty list. Callers read it through size or value(0),
    // so their comparison fails instead of reading past the end.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Blank lines are dropped, so the line counts in the tests are counts of lines with text.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Worked out on each call, because the location depends on the application name and on
// XDG_DATA_HOME, which one test changes.
QString logDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// How the clock moves on: firing every timer on the way, or in one step that fires none, as
// a machine that slept through the time, so that the cost of a test does not grow with it.
enum class TimePasses { Ticking, InOneStep };

// The local discovery style of a second run after a first full one, with a reliable watcher
// and the clock moved on by the given time.
LocalDiscoveryEnums::LocalDiscoveryStyle secondRunStyle(FolderFixture &setup, std::chrono::milliseconds later,
                                                        bool forceFull = false, TimePasses how = TimePasses::Ticking)
{
    Folder *folder = setup.addFolder(setup.definition());
    // Fills the journal. A first run always reads the whole file system, so only the run after it
    // can show which style the elapsed time leads to.
    runFolder(folder);
    if (how == TimePasses::Ticking)
        setup.clock.advance(later);
    else
        setup.clock.sleep(later);
    // The request holds for the next run, so it has to come after the first run and right before
    // the second.
    if (forceFull)
        folder->slotNextSyncFullLocalDiscovery();
    runFolder(folder);
    return folder->syncEngine().lastLocalDiscoveryStyle();
}

// What lies in a folder, hidden entries too.
QStringList entriesOf(const QString &folder)
{
    // Names with a leading dot are hidden, and system entries include broken links. Without these
    // flags a leftover of that kind would make the folder look empty.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// A sync folder that is a disk of its own, with its journal on it: the disk goes away during a
// run, and again while the program is stopped, and the program starts again. Prints what the
// folder did and what was made in the folder beneath the disk.
int runRootMountChild(bool inNamespace)
{
    FolderFixture setup;
    QTemporaryDir disk;
    // The disk is mounted before the folder is added, so that the journal is created on the disk
    // and not beneath it.
    if (!inNamespace || !Test::bindMount(disk.path(), setup.localPath())) {
        // The parent recognises a skip by how the output starts and uses the whole text as the
        // reason.
        std::printf("skip: no mounts here");
        return 0;
    }
    // Every journal operation looks whether the file is still there.
    SyncJournalDb::setFileCheckInterval(0ms);
    MountTableWatcher watcher;
    QSignalSpy mountsChanged(&watcher, &MountTableWatcher::changed);
    setup.writeRemote(QStringLiteral("remote.txt"), "abc");
    Folder *folder = setup.addFolder(setup.definition());
    // Looks for the file through the disk's own path, which shows that the download reached the
    // disk and not the folder under the mount point.
    const bool synced = folder && runFolder(folder) && QFile::exists(disk.filePath(QStringLiteral("remote.txt")));

    // Gone while the run propagates, with the journal open.
    setup.writeRemote(QStringLiteral("during.txt"), "during");
    // The lambda runs inside the signal, so the disk is gone before the engine takes its next
    // step.
    QObject::connect(&folder->syncEngine(), &SyncEngine::aboutToPropagate, [&] { Test::unmount(setup.localPath()); });
    // The result is not used: this run loses its disk on purpose, and what counts is what it
    // leaves beneath.
    runFolder(folder);
    // Must be read before the disk is mounted again, as the mount would cover the folder beneath
    // and show the disk's files instead.
    const QStringList beneathAtOnce = entriesOf(setup.localPath());
    Test::bindMount(disk.path(), setup.localPath());
    // Without this the next run would unmount the disk again.
    QObject::disconnect(&folder->syncEngine(), &SyncEngine::aboutToPropagate, nullptr, nullptr);
    const bool backAtOnce = runFolder(folder) && QFile::exists(disk.filePath(QStringLiteral("during.txt")));

    // A copy, taken while the folder still exists, since the same definition is used to add it
    // again after the removal.
    const FolderDefinition definition = folder->definition();
    // Removing the folder and adding it again stands for the program's stop and restart.
    setup.manager->removeFolder(folder);
    setup.writeRemote(QStringLiteral("later.txt"), "later");

    // Drops the reports of the earlier unmount and mount, so that the wait below sees only the new
    // one.
    mountsChanged.clear();
    Test::unmount(setup.localPath());
    const bool noticed = QTest::qWaitFor([&] { return !mountsChanged.isEmpty(); }, 5000);
    folder = setup.addFolder(definition);
    if (!folder) {
        std::printf("no folder");
        return 0;
    }
    folder->startSync();
    // A folder can be idle and still in SyncPrepare, so being idle alone does not show that the
    // run has ended.
    const bool ended = QTest::qWaitFor([&] { return !folder->isBusy() && folder->syncResult().status() != SyncResult::SyncPrepare; }, 5000);
    const bool waited = ended && folder->syncResult().errorStrings().join(QString()).contains(QStringLiteral("is not mounted"));
    const QStringList beneath = entriesOf(setup.localPath());
    // testRootMountGoesAway compares this line as a whole, so its wording and order must change
    // together with the test. An empty list after "beneathAtOnce=" or "beneath=" means that
    // nothing was written under the mount point.
    std::printf("synced=%d beneathAtOnce=%s backAtOnce=%d noticed=%d waited=%d beneath=%s", synced,
                qPrintable(beneathAtOnce.join(QLatin1Char(','))), backAtOnce, noticed, waited,
                qPrintable(beneath.join(QLatin1Char(','))));
    return 0;
}

// A subfolder that is a disk of its own: it goes away, the folder waits an hour, and the disk
// comes back while the program runs; a file written on it 10 s later is seen by the watcher.
// Prints what the folder did.
int runSubMountChild(bool inNamespace)
{
    FolderFixture setup;
    QTemporaryDir disk;
    const QString mountPoint = setup.localPath() + QStringLiteral("sub");
    if (!inNamespace || !QDir().mkpath(mountPoint) || !Test::bindMount(disk.path(), mountPoint)) {
        std::printf("skip: no mounts here");
        return 0;
    }
    setup.writeLocal(QStringLiteral("top"), "top");
    // Written after the mount, so this file lies on the disk and vanishes from the tree with it,
    // while "top" stays.
    setup.writeLocal(QStringLiteral("sub/a"), "a");
    Folder *folder = setup.addFolder(setup.definition());
    const bool synced = folder && runFolder(folder) && setup.server.tree(QStringLiteral("alice"))->find(QStringLiteral("sub/a"));
    // The watcher is used without further checks below, so the scenario ends here if there is
    // none.
    if (!synced || !folder->folderWatcher()) {
        std::printf("not synced");
        return 0;
    }

    QSignalSpy started(folder, &Folder::syncStarted);
    // Waits for a run to start and then to end. The first wait moves the manual clock by 100 ms
    // per try, because a delay before the run would never pass otherwise. The second leaves the
    // clock alone and waits in real time for a state that is neither preparing nor running.
    const auto runStarted = [&] {
        return QTest::qWaitFor([&] {
            setup.clock.advance(std::chrono::milliseconds(100));
            return !started.isEmpty();
        }, 5000) && QTest::qWaitFor([&] {
            const auto state = folder->syncResult().status();
            return !folder->isBusy() && state != SyncResult::SyncPrepare && state != SyncResult::SyncRunning;
        }, 10000);
    };
    // The manager hears of the unmount and starts the run.
    Test::unmount(mountPoint);
    // The result is left out, since the status read next decides. If no run had started, that
    // status would still be the one of the first run.
    runStarted();
    const SyncResult::Status status = folder->syncResult().status();
    const bool waits = folder->syncResult().foldersAwaitingDisk() == QStringList { QStringLiteral("sub") };
    // The spy still holds the run caused by the unmount, and only runs after it are to be counted.
    started.clear();
    // 720 steps of 5 seconds make 3600 seconds, the hour of waiting. Events are processed after
    // each step so that a run asked for by a timer could really start and be counted.
    for (int i = 0; i < 720; ++i) {
        setup.clock.advance(std::chrono::seconds(5));
        QCoreApplication::processEvents();
    }
    // Read before the disk comes back, because the mount starts a run of its own.
    const int runsMeanwhile = started.count();

    Test::bindMount(disk.path(), mountPoint);
    const bool restarted = runStarted();
    setup.clock.advance(std::chrono::seconds(10));
    // Made only after the disk is back and its run is over, so it holds just the changes reported
    // from here on.
    QSignalSpy changed(folder->folderWatcher(), &FolderWatcher::pathChanged);
    setup.writeLocal(QStringLiteral("sub/later"), "later");
    const QString later = QDir(mountPoint).filePath(QStringLiteral("later"));
    const bool seen = QTest::qWaitFor([&] {
        // The watcher may report other paths as well, so the whole list is searched for this one.
        for (const auto &call : changed) {
            if (call.at(0).toString() == later)
                return true;
        }
        return false;
    }, 3000);

    // A disk mounted over a new, still empty folder: the watch on the folder it covers is no
    // watch on the disk.
    QTemporaryDir newDisk;
    const QString newMountPoint = setup.localPath() + QStringLiteral("new");
    // Taken before the folder is made, so that the growth of the number shows when the watcher has
    // picked it up.
    const int watched = folder->folderWatcher()->testLinuxWatchCount();
    QDir().mkpath(newMountPoint);
    // The watch on the empty folder must be in place before the mount. If it were set later, it
    // would land on the disk itself and the case would not be tested.
    QTest::qWaitFor([&] { return folder->folderWatcher()->testLinuxWatchCount() > watched; }, 3000);
    // A second watcher that the test can spy on, which tells when the mount has been reported.
    MountTableWatcher mountTable;
    QSignalSpy mounted(&mountTable, &MountTableWatcher::changed);
    Test::bindMount(newDisk.path(), newMountPoint);
    QTest::qWaitFor([&] { return !mounted.isEmpty(); }, 3000);
    QCoreApplication::processEvents(); // the manager's own watcher heard it too
    setup.clock.advance(std::chrono::seconds(10));
    setup.writeLocal(QStringLiteral("new/later"), "later");
    const QString newLater = QDir(newMountPoint).filePath(QStringLiteral("later"));
    const bool seenOnNew = QTest::qWaitFor([&] {
        // The spy from above still serves, as the folder and its watcher have not changed.
        for (const auto &call : changed) {
            if (call.at(0).toString() == newLater)
                return true;
        }
        return false;
    }, 3000);
    // testSubfolderDiskWaitsForMount compares this line as a whole. Any status other than Error is
    // printed as "no error".
    std::printf("status=%s waits=%d runsMeanwhile=%d restarted=%d seen=%d seenOnNew=%d",
                status == SyncResult::Error ? "error" : "no error", waits, runsMeanwhile, restarted, seen, seenOnNew);
    return 0;
}

int runChild(int argc, char *argv[])
{
    // Before any thread starts: each thread keeps the namespace it began in.
    const bool rootMount = qEnvironmentVariableIsSet("CHILD_ROOT_MOUNT");
    const bool subMount = qEnvironmentVariableIsSet("CHILD_SUB_MOUNT");
    // The namespace is entered only for the two mount scenarios. The interval child stops at the
    // first condition and stays where it is.
    const bool inNamespace = (rootMount || subMount) && Test::enterMountNamespace();
    QApplication app(argc, argv);
    // The same name as in the parent's initTestCase, so that both derive their paths alike.
    QCoreApplication::setApplicationName(Theme::instance()->appName());
    if (rootMount)
        return runRootMountChild(inNamespace);
    if (subMount)
        return runSubMountChild(inNamespace);
    FolderFixture setup;
    // 100 hours is far beyond the hour after which testLocalDiscovery expects a full discovery. A
    // partial second run therefore shows that the interval from the environment never expires.
    const auto style = secondRunStyle(setup, 100h, false, TimePasses::InOneStep);
    // The style goes out as its number, which the parent compares with the number of the enum
    // value.
    std::printf("%d", int(style));
    return 0;
}

} // namespace

// A test must not rely on what an earlier one left behind. Process-wide values that cleanup does
// not reset, such as XDG_DATA_HOME and the journal's check interval, are put back by the test that
// changes them.
class TestFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The name is part of the data path, so it has to be set before the first log or configuration
    // file is located.
    void initTestCase() { QCoreApplication::setApplicationName(Theme::instance()->appName()); }

    // Every folder here watches its tree. With no inotify instance left for this user (other
    // programs hold them all), its watcher cannot start and the checks that follow would fail
    // for a reason of the machine, not of the folder.
    void init()
    {
        const int fd = inotify_init1(IN_CLOEXEC);
        // Only used-up instances cause a skip. After any other error the test runs and reports
        // what it finds.
        if (fd == -1 && errno == EMFILE)
            QSKIP("This user's inotify instances are used up (fs.inotify.max_user_instances): the folder watcher cannot start");
        // Closed at once, so that the probe does not take the instance the folder's watcher is
        // about to need.
        if (fd != -1)
            ::close(fd);
    }

    void cleanup()
    {
        // Log file names depend on which files exist already: a leftover Docs_sync.log of another
        // folder would turn the next name into one with a prefix.
        QDir(logDir()).removeRecursively();
        // Settings such as the size limit in testSyncOptions would otherwise reach the tests that
        // follow.
        QFile::remove(ConfigFile().configFile());
    }

    // ---- definition and settings ---------------------------------------------------------

    void testDefinitionRoundTrip_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("version");
        QTest::newRow("off") << Vfs::Off << "off" << 2;
        QTest::newRow("suffix") << Vfs::WithSuffix << "suffix" << 2;
        // This is the one row that expects version 3; the other modes are stored with version 2.
        QTest::newRow("wincfapi") << Vfs::WindowsCfApi << "wincfapi" << 3;
        QTest::newRow("xattr") << Vfs::XAttr << "xattr" << 2;
    }

    void testDefinitionRoundTrip()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QString, text);
        QFETCH(int, version);
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("s.cfg")), QSettings::IniFormat);
        FolderDefinition def;
        // The slash makes the alias differ from its group name, so the load below shows that the
        // escaped name goes in and the plain alias comes out.
        def.alias = QStringLiteral("a/b");
        def.localPath = QStringLiteral("/home/u/Sync/");
        def.journalPath = QStringLiteral(".sync_x.db");
        def.targetPath = QStringLiteral("/Docs");
        def.paused = true;
        def.virtualFilesMode = mode;
        def.navigationPaneClsid = QUuid::createUuid();
        FolderDefinition::save(settings, def);
        QCOMPARE(settings.value(QStringLiteral("virtualFilesMode")).toString(), text);
        QCOMPARE(settings.value(QStringLiteral("version")).toInt(), version);

        FolderDefinition loaded;
        QVERIFY(FolderDefinition::load(settings, FolderMan::escapeAlias(def.alias), &loaded));
        QCOMPARE(loaded.alias, def.alias);
        QCOMPARE(loaded.localPath, def.localPath);
        QCOMPARE(loaded.journalPath, def.journalPath);
        QCOMPARE(loaded.targetPath, def.targetPath);
        QCOMPARE(loaded.paused, true);
        // The definition was saved with false, so false is read back. With the key absent the
        // answer is true, as the "defaults" row of testDefinitionLoad expects.
        QCOMPARE(loaded.ignoreHiddenFiles, false);
        QCOMPARE(loaded.virtualFilesMode, mode);
        QCOMPARE(loaded.navigationPaneClsid, def.navigationPaneClsid);
        // The mode was stored under its own key, so nothing is left to upgrade. Only the old
        // placeholder key sets this flag in these tests.
        QVERIFY(!loaded.upgradeVfsMode);

        def.navigationPaneClsid = QUuid();
        FolderDefinition::save(settings, def);
        // The first save wrote this key to the same file. Saving a null id must therefore remove
        // it, since leaving it unwritten would keep the old id.
        QVERIFY(!settings.contains(QStringLiteral("navigationPaneClsid")));
    }

    void testDefinitionLoad_data()
    {
        QTest::addColumn<QVariantMap>("keys");
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("targetPath");
        QTest::addColumn<bool>("ignoreHidden");
        QTest::addColumn<QString>("warning");
        // Both paths are given in the form that needs tidying: "/l" gains a slash at the end, and
        // "Documents/" loses its last slash and gains one in front.
        const QVariantMap base{{"localPath", "/l"}, {"targetPath", "Documents/"}};
        QTest::newRow("defaults") << base << Vfs::Off << false << "/l/" << "/Documents" << true << "";
        QTest::newRow("empty target") << QVariantMap{{"localPath", "/l/"}, {"targetPath", ""}} << Vfs::Off << false
                                      << "/l/" << "/" << true << "";
        auto unknown = base;
        unknown.insert("virtualFilesMode", "bogus");
        QTest::newRow("unknown mode") << unknown << Vfs::Off << false << "/l/" << "/Documents" << true
                                      << "Unknown virtualFilesMode:";
        // Without a mode key the old switch means suffix files and asks for an upgrade. The row
        // also sets hidden files to false, against the default of true.
        auto placeholders = base;
        placeholders.insert("usePlaceholders", true);
        placeholders.insert("ignoreHiddenFiles", false);
        QTest::newRow("old placeholders") << placeholders << Vfs::WithSuffix << true << "/l/" << "/Documents" << false
                                          << "";
        // Holds both keys. The mode key decides, so the result is off with no upgrade although the
        // old switch is still true.
        auto both = placeholders;
        both.insert("virtualFilesMode", "off");
        QTest::newRow("mode key wins") << both << Vfs::Off << false << "/l/" << "/Documents" << false << "";
    }

    void testDefinitionLoad()
    {
        QFETCH(QVariantMap, keys);
        QFETCH(Vfs::Mode, mode);
        QFETCH(bool, upgrade);
        QFETCH(QString, localPath);
        QFETCH(QString, targetPath);
        QFETCH(bool, ignoreHidden);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("s.cfg")), QSettings::IniFormat);
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            settings.setValue(it.key(), it.value());
        // Starts before the load so that a warning given while reading is caught.
        LogCapture log;
        FolderDefinition loaded;
        QVERIFY(FolderDefinition::load(settings, QStringLiteral("x"), &loaded));
        QCOMPARE(loaded.virtualFilesMode, mode);
        QCOMPARE(loaded.upgradeVfsMode, upgrade);
        QCOMPARE(loaded.localPath, localPath);
        QCOMPARE(loaded.targetPath, targetPath);
        QCOMPARE(loaded.ignoreHiddenFiles, ignoreHidden);
        if (!warning.isEmpty())
            QCOMPARE(log.count(warning), 1);
    }

    void testAliasEscaping()
    {
        QCOMPARE(FolderMan::escapeAlias(QStringLiteral("a/b:c")), QStringLiteral("a__SLASH__b__COLON__c"));
        const QString all = QStringLiteral("x/\\?%*:|\"<>[]()y");
        // Holds every character with an escape name plus round brackets. The square brackets
        // become the PAR_ names, while the round ones stay as they are.
        const QString escaped = FolderMan::escapeAlias(all);
        QCOMPARE(escaped, QStringLiteral("x__SLASH____BSLASH____QMARK____PERCENT____STAR____COLON____PIPE____QUOTE__"
                                         "__LESS_THAN____GREATER_THAN____PAR_OPEN____PAR_CLOSE__()y"));
        // The way back must give the same text, because the alias is recovered from the group
        // name.
        QCOMPARE(FolderMan::unescapeAlias(escaped), all);
    }

    void testSettingsGroups()
    {
        FolderFixture setup;
        // Lists each group that holds the alias. All three are searched, so an entry left behind
        // after a move would show up as a second name and fail the comparison.
        auto groupsOf = [](AccountState *state, const QString &alias) {
            auto settings = state->settings();
            QStringList groups;
            for (const QString &group : {QStringLiteral("Folders"), QStringLiteral("Multifolders"),
                                         QStringLiteral("FoldersWithPlaceholders")}) {
                // Each beginGroup needs its endGroup, or the next name would be looked up inside
                // this group.
                settings->beginGroup(group);
                if (settings->childGroups().contains(FolderMan::escapeAlias(alias)))
                    groups << group;
                settings->endGroup();
            }
            return groups;
        };

        Folder *single = setup.addFolder(setup.definition(QStringLiteral("one")));
        QVERIFY(single);
        // While the folder is the only one on its path it is stored in the plain group.
        QCOMPARE(groupsOf(setup.state.data(), single->alias()), QStringList{"Folders"});

        // A second account of the same server and user on the same local path (another account
        // there is refused).
        AccountPtr other = makeAccount(setup.server, QStringLiteral("alice"), QStringLiteral("secret"));
        // Gives the second account an id of its own, so that its folders are stored apart from
        // those of the first.
        other->setProperty("id", QStringLiteral("1"));
        AccountStatePtr otherState(new AccountState(other));
        Folder *shared = setup.manager->addFolder(otherState.data(), setup.definition(QStringLiteral("two")));
        QVERIFY(shared);
        // With the flag off, saving moves the entry out of "Folders". The list below has just one
        // name, so the old entry is gone too.
        single->setSaveBackwardsCompatible(false);
        single->saveToSettings();
        QCOMPARE(groupsOf(setup.state.data(), single->alias()), QStringList{"Multifolders"});
        // This folder was never saved by hand: adding it on a path already in use put it there
        // directly.
        QCOMPARE(groupsOf(otherState.data(), shared->alias()), QStringList{"Multifolders"});

        // This choice outweighs the shared path: the next save moves the entry from "Multifolders"
        // to the placeholder group.
        single->setSaveInFoldersWithPlaceholders();
        single->saveToSettings();
        QCOMPARE(groupsOf(setup.state.data(), single->alias()), QStringList{"FoldersWithPlaceholders"});
    }

    // ---- sync-run log ---------------------------------------------------------------------

    void testSyncRunLogLines()
    {
        SyncRunFileLog log;
        log.start(QStringLiteral("/home/u/Docs/"));
        // The name is the last part of the folder path with "_sync.log" added, here "Docs".
        QCOMPARE(log.fileName(), logDir() + QStringLiteral("/Docs_sync.log"));

        auto rename = makeItem(QStringLiteral("a"), FsWalkEnums::FSWALK_INSTRUCTION_RENAME);
        rename->_renameTarget = QStringLiteral("b");
        // A full HTTP date is cut down to its time, so 12:34:56 is what the line shows. The
        // six-character stamp further down is written as it is.
        rename->_responseTimeStamp = "Fri, 01 Mar 2024 12:34:56 GMT";
        rename->_requestId = "req-1";
        log.logItem(*rename);
        auto shortStamp = makeItem(QStringLiteral("c"), FsWalkEnums::FSWALK_INSTRUCTION_NEW);
        shortStamp->_responseTimeStamp = "123456";
        log.logItem(*shortStamp);
        auto noDirection = makeItem(QStringLiteral("d"), FsWalkEnums::FSWALK_INSTRUCTION_NEW);
        // An item without a direction leaves no line, and neither does the ignored one after it.
        noDirection->_direction = SyncFileItem::None;
        log.logItem(*noDirection);
        log.logItem(*makeItem(QStringLiteral("e"), FsWalkEnums::FSWALK_INSTRUCTION_IGNORE));
        log.logLap(QStringLiteral("Propagation starts"));
        log.finish();

        const QStringList lines = readLines(logDir() + QStringLiteral("/Docs_sync.log"));
        // Path, column names, start, two items, lap and finish make seven. Four items were logged,
        // so two of them were left out.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0], QStringLiteral("/home/u/Docs/"));
        QCOMPARE(lines[1], QStringLiteral("# timestamp | duration | file | instruction | dir | modtime | etag | size | "
                                          "fileId | status | errorString | http result code | other size | other "
                                          "modtime | X-Request-ID"));
        QVERIFY(lines[2].startsWith(QStringLiteral("#=#=#=# Syncrun started ")));
        // The fields follow the column names above: duration, etag, file id and error text are
        // empty, so two bars meet there. A rename shows both names in the file column.
        QCOMPARE(lines[3], QStringLiteral("12:34:56||a -> b|4|1|0||0||13||0|0|0|req-1|"));
        QCOMPARE(lines[4], QStringLiteral("123456||c|8|1|0||0||13||0|0|0||"));
        QVERIFY(lines[5].startsWith(QStringLiteral("#=#=#=#=# Propagation starts ")));
        QVERIFY(lines[5].contains(QStringLiteral(" msec, total: ")));
        QVERIFY(lines[6].startsWith(QStringLiteral("#=#=#=# Syncrun finished ")));
        QVERIFY(lines[6].endsWith(QStringLiteral(" msec)")));
    }

    void testSyncRunLogRotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // The limit is 10 * 1024 * 1024 = 10485760 bytes. A file of just that size is kept, and
        // one byte more moves it aside.
        QTest::newRow("above limit") << qint64(10485761) << true;
        QTest::newRow("at limit") << qint64(10485760) << false;
    }

    void testSyncRunLogRotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        const QString folderPath = QStringLiteral("/home/u/Docs/");
        const QString name = logDir() + QStringLiteral("/Docs_sync.log");
        QDir().mkpath(logDir());
        {
            // The block closes both files before the log starts, so that their contents and sizes
            // are on disk by then.
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The first line tells whose log this is. Without the right path the log would take
            // another name and leave this file alone.
            file.write(folderPath.toUtf8() + '\n');
            // Stretches the file to the wanted size without writing megabytes, and the first line
            // stays in place.
            QVERIFY(file.resize(size));
            QFile old(name + QStringLiteral(".1"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            // Marks the earlier generation, so the test can tell whether it was replaced or left
            // alone.
            old.write("older generation\n");
        }
        SyncRunFileLog log;
        log.start(folderPath);
        log.finish();
        if (rotated) {
            QCOMPARE(QFileInfo(name + QStringLiteral(".1")).size(), size);
            QCOMPARE(readLines(name).value(0), folderPath);
            // A new file holds path, column names, start and finish, four lines in all.
            QCOMPARE(readLines(name).size(), 4);
        } else {
            // Below the rotation point the run is added to the existing file, which therefore
            // grows.
            QVERIFY(QFileInfo(name).size() > size);
            QCOMPARE(readLines(name + QStringLiteral(".1")).value(0), QStringLiteral("older generation"));
        }
    }

    void testSyncRunLogInFreshDataFolder()
    {
        QTemporaryDir home;
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        // Neither "not" nor "yet" exists, so the log has to create the whole path before it can
        // open its file.
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("not/yet")).toUtf8());
        SyncRunFileLog log;
        log.start(QStringLiteral("/home/u/Fresh/"));
        log.finish();
        // Put back before the checks, because a failed check leaves the function at once and the
        // later tests would keep the temporary location.
        qputenv("XDG_DATA_HOME", saved);
        QVERIFY(log.fileName().startsWith(home.filePath(QStringLiteral("not/yet/"))));
        QCOMPARE(readLines(log.fileName()).value(0), QStringLiteral("/home/u/Fresh/"));
    }

    void testSyncRunLogNames()
    {
        SyncRunFileLog first;
        first.start(QStringLiteral("/home/u1/Docs/"));
        first.finish();
        SyncRunFileLog second;
        // "Docs_sync.log" already belongs to the first folder by its first line, so this one puts
        // its parent folder's name in front.
        second.start(QStringLiteral("/home/u2/Docs/"));
        second.finish();
        QCOMPARE(QFileInfo(first.fileName()).fileName(), QStringLiteral("Docs_sync.log"));
        QCOMPARE(QFileInfo(second.fileName()).fileName(), QStringLiteral("u2_Docs_sync.log"));

        // After a restart each folder finds its own file by the first line.
        SyncRunFileLog again;
        again.start(QStringLiteral("/home/u2/Docs/"));
        again.finish();
        QCOMPARE(again.fileName(), second.fileName());
        // The second start added to the file, and the path stands only in its first line, so it is
        // found once.
        QCOMPARE(readLines(second.fileName()).count(QStringLiteral("/home/u2/Docs/")), 1);
    }

    // ---- runs -----------------------------------------------------------------------------

    // A sync folder that is a disk of its own waits while the disk is gone, also after a
    // restart that finds no journal: nothing goes onto the disk beneath the mount point.
    void testRootMountGoesAway()
    {
        const QByteArray output = runSelfAsChild({ { QStringLiteral("CHILD_ROOT_MOUNT"), QStringLiteral("1") } });
        if (output.startsWith("skip"))
            QSKIP(output.constData());
        // Both lists of what lies beneath are empty, during the run as well as after the restart.
        // The other values show that each step of the scenario really took place.
        QCOMPARE(output, QByteArray("synced=1 beneathAtOnce= backAtOnce=1 noticed=1 waited=1 beneath="));
    }

    // A journal that vanished while the program runs (the folder moved away or removed) is not
    // made anew, and nothing is downloaded again: the folder stops and says why.
    void testJournalVanishedStopsTheFolder()
    {
        FolderFixture setup;
        setup.writeRemote(QStringLiteral("remote.txt"), "abc");
        Folder *folder = setup.addFolder(setup.definition());
        QVERIFY(folder);
        QVERIFY(runFolder(folder));
        const QString journal = folder->journalDb()->databaseFilePath();
        QVERIFY(QFile::exists(journal));

        // As an "rm -rf" of the folder leaves it, half done.
        for (const QString &name : entriesOf(setup.localPath()))
            QVERIFY(QFile::remove(setup.localPath() + name));
        // Gives the stopped folder something to download, so that an empty folder afterwards shows
        // that the run was held back.
        setup.writeRemote(QStringLiteral("later.txt"), "later");
        // The interval is a static value shared by the journals of this process, so it is saved
        // here and put back after the wait. With 0 ms the missing file is noticed at the next
        // access.
        const auto interval = SyncJournalDb::fileCheckInterval();
        SyncJournalDb::setFileCheckInterval(0ms);
        folder->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isBusy() && folder->syncResult().status() == SyncResult::SetupError, 5000);
        SyncJournalDb::setFileCheckInterval(interval);
        // The list includes hidden entries, so it also proves that no new journal was made.
        QCOMPARE(entriesOf(setup.localPath()), QStringList());
        QVERIFY(!folder->canSync());
        QVERIFY(folder->syncResult().errorStrings().join(QString()).contains(QStringLiteral("was moved or removed while the program ran")));
        // Asked again, it stays stopped.
        folder->startSync();
        QCOMPARE(entriesOf(setup.localPath()), QStringList());
    }

    // A subfolder whose disk went away waits without failing and without a run every few
    // seconds; the disk mounted again starts the run, and its changes are watched from then on.
    void testSubfolderDiskWaitsForMount()
    {
        const QByteArray output = runSelfAsChild({ { QStringLiteral("CHILD_SUB_MOUNT"), QStringLiteral("1") } });
        if (output.startsWith("skip"))
            QSKIP(output.constData());
        // The folder names the subfolder as waiting without being in error. Zero runs in the hour
        // shows that it does not keep trying.
        QCOMPARE(output, QByteArray("status=no error waits=1 runsMeanwhile=0 restarted=1 seen=1 seenOnNew=1"));
    }

    void testRunStates()
    {
        FolderFixture setup;
        setup.writeRemote(QStringLiteral("remote.txt"), "abc");
        Folder *folder = setup.addFolder(setup.definition());
        QVERIFY(folder);
        QList<SyncResult::Status> states;
        // Records the state at each change, so that the order of the states can be checked and not
        // only the last one.
        connect(folder, &Folder::syncStateChange, this, [&] { states << folder->syncResult().status(); });
        QSignalSpy finished(folder, &Folder::syncFinished);

        QVERIFY(runFolder(folder));
        QCOMPARE(states, (QList<SyncResult::Status>{SyncResult::SyncPrepare, SyncResult::SyncRunning, SyncResult::Success}));
        QVERIFY(QFile::exists(setup.localPath() + QStringLiteral("remote.txt")));
        // The result is known at once, but the finished signal follows 200 ms later. The clock
        // stands still until the test moves it: after 199 ms there is nothing, and one more gives
        // the signal.
        QCOMPARE(finished.size(), 0);
        setup.clock.advance(199ms);
        QCOMPARE(finished.size(), 0);
        setup.clock.advance(1ms);
        QCOMPARE(finished.size(), 1);

        // The sync-run log holds the download.
        const QStringList lines = readLines(logDir() + QStringLiteral("/sync_sync.log"));
        QVERIFY(lines.filter(QStringLiteral("|remote.txt|")).size() == 1);

        // Busy: a second start is ignored.
        LogCapture log;
        folder->startSync();
        // The second start must meet a run that is under way, or it would simply begin one of its
        // own.
        QTRY_VERIFY(folder->isBusy());
        folder->startSync();
        QCOMPARE(log.count(QStringLiteral("ERROR fswalk is still running and new sync requested.")), 1);
        QTRY_VERIFY(!folder->isBusy());
        QTRY_COMPARE(folder->syncResult().status(), SyncResult::Success);

        // A folder deleted within the 200 ms says nothing more.
        QSignalSpy finishedAgain(folder, &Folder::syncFinished);
        // The run above has ended and its 200 ms are still open, because the clock has not moved
        // since.
        setup.manager->unloadAndDeleteAllFolders();
        setup.clock.advance(1000ms);
        QCOMPARE(finishedAgain.size(), 0);
    }

    void testLocalDiscovery_data()
    {
        QTest::addColumn<int>("laterMinutes");
        QTest::addColumn<bool>("forceFull");
        QTest::addColumn<LocalDiscoveryEnums::LocalDiscoveryStyle>("style");
        QTest::newRow("within interval") << 1 << false << LocalDiscoveryEnums::DatabaseAndFilesystem;
        QTest::newRow("interval expired") << 60 << false << LocalDiscoveryEnums::FilesystemOnly;
        QTest::newRow("asked for full") << 1 << true << LocalDiscoveryEnums::FilesystemOnly;
    }

    void testLocalDiscovery()
    {
        QFETCH(int, laterMinutes);
        QFETCH(bool, forceFull);
        QFETCH(LocalDiscoveryEnums::LocalDiscoveryStyle, style);
        FolderFixture setup;
        // One minute keeps the second run on the journal, and 60 minutes make it read the whole
        // tree. In the third row the request does so although only one minute has passed.
        QCOMPARE(secondRunStyle(setup, std::chrono::minutes(laterMinutes), forceFull), style);
        // Shows that an unreliable watcher was not what decided the style.
        QCOMPARE(setup.manager->map().first()->folderWatcher()->isReliable(), true);
    }

    void testLocalDiscoveryFirstRunAndUnreliable()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        LogCapture log;
        QVERIFY(runFolder(folder));
        // A folder that has never synced has no earlier state to trust, so the journal may not
        // stand in for the file system.
        QCOMPARE(log.count(QStringLiteral("Forbidding local discovery to read from the database")), 1);
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::FilesystemOnly);

        // The tracker's paths go to the next partial run. The watcher's report comes first: one
        // during the run would leave the file to the run after.
        QSignalSpy reported(folder, &Folder::watchedFileChangedExternally);
        setup.writeLocal(QStringLiteral("touched.txt"));
        QTRY_VERIFY(!reported.isEmpty());
        folder->schedulePathForLocalDiscovery(QStringLiteral("touched.txt"));
        // Only the messages of the second run are to be counted.
        log.clear();
        QVERIFY(runFolder(folder));
        QCOMPARE(log.count(QStringLiteral("Allowing local discovery to read from the database")), 1);
        // A partial run looks only where changes are known, so the upload shows that the new file
        // was among them.
        QVERIFY(setup.server.tree(QStringLiteral("alice"))->find(QStringLiteral("touched.txt")));
    }

    // The interval is read once per process: a negative one runs in a child.
    void testNegativeIntervalNeverForcesFullDiscovery()
    {
        // The child sets the variable before its first folder exists and lets 100 hours pass. A
        // style taken from the journal then means that the interval never ran out.
        const QByteArray style = runSelfAsChild({{QString::fromLatin1(Folder::fullLocalDiscoveryIntervalEnv()), QStringLiteral("-1")}});
        QCOMPARE(style, QByteArray::number(LocalDiscoveryEnums::DatabaseAndFilesystem));
    }

    void testSingleItemDiscovery()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        QVERIFY(runFolder(folder));
        QDir(setup.localPath()).mkdir(QStringLiteral("sub"));
        // The folder "sub" has to be synced before the file is written, since the options below
        // describe it as unchanged.
        QVERIFY(runFolder(folder));
        setup.writeLocal(QStringLiteral("sub/one.txt"));

        SyncEngine::SingleItemDiscoveryOptions options;
        options.directoryPath = QStringLiteral("sub");
        // This path is relative to the sync folder, not to directoryPath, and so it names "sub"
        // again.
        options.relativeFilePath = QStringLiteral("sub/one.txt");
        options.directoryItem = makeItem(QStringLiteral("sub"), FsWalkEnums::FSWALK_INSTRUCTION_NONE);
        options.directoryItem->_type = FsWalkEnums::ItemTypeDirectory;
        folder->syncEngine().setSingleItemDiscoveryOptions(options);
        LogCapture log;
        // Asks for a full discovery on purpose. The single-item options outweigh it, and the style
        // checked below is still the partial one.
        folder->slotNextSyncFullLocalDiscovery();
        QVERIFY(runFolder(folder));
        QCOMPARE(log.count(QStringLiteral("Going to sync just one file")), 1);
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::DatabaseAndFilesystem);
    }

    // A file written just now is too young to upload: each run asks for another at once.
    void testImmediateFollowUps()
    {
        FolderFixture setup;
        // No watcher: only the folder's own follow-up queues it.
        Folder folderObject(setup.definition(), setup.state.data(), std::make_unique<VfsOff>());
        Folder *folder = &folderObject;
        // The queue holds the folder: this test runs it by hand.
        FolderMan::instance()->setSyncEnabled(false);
        LogCapture log;
        QList<int> rescheduled;
        for (int run = 1; run <= 4; ++run) {
            // New content on every round keeps the file young, so each run has to leave it for the
            // next.
            setup.writeLocal(QStringLiteral("young.txt"), QByteArray::number(run), true);
            // Without a watcher nobody reports the change, so the run must look at the whole
            // folder itself.
            folder->slotNextSyncFullLocalDiscovery();
            QVERIFY(runFolder(folder));
            QCOMPARE(folder->consecutiveFollowUpSyncs(), run);
            // The run has written its own messages, and only what the folder does after it counts.
            log.clear();
            setup.clock.advance(2000ms);
            if (log.count(QStringLiteral("Schedule folder ")) == 1)
                rescheduled << run;
        }
        // The first three runs each ask for another within two seconds. The fourth still raises
        // the counter but no longer does so, which keeps a file that is written all the time from
        // causing endless quick runs.
        QCOMPARE(rescheduled, (QList<int>{1, 2, 3}));
    }

    // A file still being copied into the folder is left for the next run: the run is no failure,
    // the user reads no error, and the folder comes back to the file on its own.
    void testYoungFileIsNoError()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        FolderMan::instance()->setSyncEnabled(false);
        // The settled file goes up in the same run, which shows that the young one is held back
        // alone.
        setup.writeLocal(QStringLiteral("settled.txt"));
        setup.writeLocal(QStringLiteral("copying.bin"), "first part", true);
        QSignalSpy notices(Logger::instance(), &Logger::optionalGuiLog);

        QVERIFY(runFolder(folder));

        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QVERIFY(folder->syncResult().errorStrings().isEmpty());
        QVERIFY(!folder->syncResult().foundFilesNotSynced());
        QCOMPARE(notices.size(), 0);
        // The counter is the trace of the postponed file: it marks that the folder wants to come
        // back although the run was a success.
        QCOMPARE(folder->consecutiveFollowUpSyncs(), 1);
        FileTree *remote = setup.server.tree(QStringLiteral("alice"));
        QVERIFY(remote->find(QStringLiteral("settled.txt")));
        QVERIFY(!remote->find(QStringLiteral("copying.bin")));
    }

    // ---- judging a run ---------------------------------------------------------------------

    void testResultJudging_data()
    {
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("conflicts");
        QTest::addColumn<int>("ignored");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("setUp"); // "paused", "silenced", "aborted" or empty
        QTest::addColumn<SyncResult::Status>("status");
        // Not a total: a value other than 0 means that the failure counter goes up by one, and 0
        // means that it is reset.
        QTest::addColumn<int>("failing");
        QTest::addColumn<bool>("allowListEmptied");
        QTest::addColumn<QString>("notice");
        QTest::newRow("clean") << 0 << 0 << 0 << true << "" << SyncResult::Success << 0 << true << "";
        QTest::newRow("one error") << 1 << 0 << 0 << true << "" << SyncResult::Error << 1 << false
                                   << "e0.txt could not be synced due to an error. See the log for details.";
        // The first file is named and the others are counted, so three errors read as e0.txt and 2
        // others.
        QTest::newRow("three errors") << 3 << 0 << 0 << true << "" << SyncResult::Error << 1 << false
                                      << "e0.txt and 2 other file(s) could not be synced due to errors. See the log for details.";
        QTest::newRow("new conflict") << 0 << 1 << 0 << true << "" << SyncResult::Problem << 0 << false
                                      << "c0.txt has a sync conflict. Please check the conflict file!";
        QTest::newRow("files not synced") << 0 << 0 << 1 << true << "" << SyncResult::Problem << 0 << false << "";
        QTest::newRow("paused") << 0 << 0 << 0 << true << "paused" << SyncResult::Paused << 1 << false << "";
        // A silenced error counts as success in every respect and empties the allow list. In the
        // next row the run did not finish, so the list is kept although the status is the same.
        QTest::newRow("silenced error") << 0 << 0 << 0 << true << "silenced" << SyncResult::Success << 0 << true << "";
        QTest::newRow("silenced, cut short") << 0 << 0 << 0 << false << "silenced" << SyncResult::Success << 0 << false << "";
        QTest::newRow("aborted") << 0 << 0 << 0 << false << "aborted" << SyncResult::SyncAbortRequested << 1 << false << "";
        QTest::newRow("failed without text") << 0 << 0 << 0 << false << "" << SyncResult::Error << 1 << false << "";
    }

    void testResultJudging()
    {
        QFETCH(int, errors);
        QFETCH(int, conflicts);
        QFETCH(int, ignored);
        QFETCH(bool, success);
        QFETCH(QString, setUp);
        QFETCH(SyncResult::Status, status);
        QFETCH(int, failing);
        QFETCH(bool, allowListEmptied);
        QFETCH(QString, notice);
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        // One entry to begin with, so that emptying the list can be seen. Only rows with a full
        // success are expected to clear it.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, {QStringLiteral("big/")});
        if (setUp == QLatin1String("paused"))
            folder->setSyncPaused(true);
        // Puts the folder in the state of a run that has begun. The steps below then feed it the
        // events of a run without an engine at work.
        folder->prepareToSync();
        QSignalSpy notices(Logger::instance(), &Logger::optionalGuiLog);

        notices.clear();

        if (setUp == QLatin1String("silenced")) {
            // An error came before a hydration request cut the run short.
            QMetaObject::invokeMethod(folder, "slotSyncError", Q_ARG(QString, QStringLiteral("boom")),
                                      Q_ARG(SKV::ErrorCategory, ErrorCategory::GenericError));
            folder->setSilenceErrorsUntilNextSync(true);
        }
        // Set before the run is reported as finished. The end of the run must keep this state and
        // not turn it into a plain error.
        if (setUp == QLatin1String("aborted"))
            folder->setSyncState(SyncResult::SyncAbortRequested);
        // Calls the slot by name. The argument types must be spelled as in the slot's declaration,
        // namespace included, or the call is not made. Within one thread it runs directly, so its
        // effect is there on return.
        auto complete = [folder](const SyncFileItemPtr &item) {
            QMetaObject::invokeMethod(folder, "slotItemCompleted", Q_ARG(SKV::SyncFileItemPtr, item),
                                      Q_ARG(SKV::ErrorCategory, ErrorCategory::NoError));
        };
        for (int i = 0; i < errors; ++i)
            complete(makeItem(QStringLiteral("e%1.txt").arg(i), FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::NormalError));
        for (int i = 0; i < conflicts; ++i)
            complete(makeItem(QStringLiteral("c%1.txt").arg(i), FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT, SyncFileItem::Conflict));
        for (int i = 0; i < ignored; ++i)
            complete(makeItem(QStringLiteral("i%1.txt").arg(i), FsWalkEnums::FSWALK_INSTRUCTION_IGNORE, SyncFileItem::FileIgnored));
        // Read just before the end of the run, so that the comparison shows only what judging the
        // run adds.
        const int failingBefore = folder->consecutiveFailingSyncs();
        QMetaObject::invokeMethod(folder, "slotSyncFinished", Q_ARG(bool, success));

        QCOMPARE(folder->syncResult().status(), status);
        // A failed row expects the earlier count plus one, and any other row expects zero whatever
        // the count was.
        QCOMPARE(folder->consecutiveFailingSyncs(), failing ? failingBefore + 1 : 0);
        bool ok = false;
        const QStringList allowList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, &ok);
        QCOMPARE(allowList.isEmpty(), allowListEmptied);
        if (notice.isEmpty()) {
            // Trouble that needs no message must not reach the user as a notice, so no signal at
            // all is allowed here.
            QCOMPARE(notices.size(), 0);
        } else {
            QCOMPARE(notices.size(), 1);
            QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Sync Activity"));
            QCOMPARE(notices.first().at(1).toString(), notice);
        }
    }

    // Only a run that changed something checks the root ETag once it is over.
    void testEtagCheckAfterRun_data()
    {
        QTest::addColumn<FsWalkEnums::SyncInstructions>("instruction");
        QTest::addColumn<bool>("checked");
        QTest::newRow("metadata only") << FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA << false;
        QTest::newRow("new item") << FsWalkEnums::FSWALK_INSTRUCTION_NEW << true;
    }

    void testEtagCheckAfterRun()
    {
        QFETCH(FsWalkEnums::SyncInstructions, instruction);
        QFETCH(bool, checked);
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        // No real run takes place: one finished item and the end of the run are enough to decide
        // whether a check follows.
        auto item = makeItem(QStringLiteral("n.txt"), instruction);
        // Only a download can count as a new item in the result checked below.
        item->_direction = SyncFileItem::Down;
        QMetaObject::invokeMethod(folder, "slotItemCompleted", Q_ARG(SKV::SyncFileItemPtr, item),
                                  Q_ARG(SKV::ErrorCategory, ErrorCategory::NoError));
        QMetaObject::invokeMethod(folder, "slotSyncFinished", Q_ARG(bool, true));
        QCOMPARE(folder->syncResult().numNewItems(), checked ? 1 : 0);
        // The check belongs to the delayed end of the run, so no job exists until this time has
        // passed.
        setup.clock.advance(Folder::finishedDelay);
        QCOMPARE(folder->etagJob() != nullptr, checked);
    }

    // ---- root ETag ------------------------------------------------------------------------

    void testRootEtag()
    {
        FolderFixture setup;
        const QString etagPath = QStringLiteral("/remote.php/dav/files/alice/");
        Folder *folder = setup.addFolder(setup.definition());
        // Keeps a scheduled folder in the queue, where it can be counted, instead of letting it
        // start.
        setup.manager->setSyncEnabled(false);
        LogCapture log;
        // Starts one check and waits for its end. The job must exist right after the call, and the
        // folder's pointer to it becomes null when it is done.
        auto check = [&] {
            setup.server.clearRequests();
            QMetaObject::invokeMethod(folder, "slotRunEtagJob");
            QVERIFY(folder->etagJob());
            QTRY_VERIFY(!folder->etagJob());
        };

        check();
        QCOMPARE(setup.manager->scheduleQueue().size(), 1); // the first ETag differs from none
        QVERIFY(setup.state->timeOfLastETagCheck().isValid());
        QVERIFY(!setup.manager->isSyncEnabled());

        // A new folder knows no ETag yet. Its first check sets the value to compare with, and the
        // log is cleared afterwards because that check reports a change as well.
        setup.manager->unloadAndDeleteAllFolders();
        folder = setup.addFolder(setup.definition());
        check();
        log.clear();
        check(); // unchanged
        QCOMPARE(log.count(QStringLiteral("-> CHANGED")), 0);
        // A new file changes the ETag of the root, which is all that the check looks at.
        setup.writeRemote(QStringLiteral("new.txt"));
        check();
        QCOMPARE(log.count(QStringLiteral("-> CHANGED")), 1);

        // A second check while one runs starts none; an unanswered one ends after 60 s.
        setup.server.addFault(silentFault("PROPFIND", etagPath));
        // Removes the requests of the earlier checks, so that the wait below sees the one that
        // gets no answer.
        setup.server.clearRequests();
        QMetaObject::invokeMethod(folder, "slotRunEtagJob");
        // The pointer turns null when the job is deleted, so the test can see its end without
        // touching freed memory.
        QPointer<RequestEtagJob> job = folder->etagJob();
        QVERIFY(job);
        QSignalSpy etags(job.data(), &RequestEtagJob::etagRetrieved);
        QMetaObject::invokeMethod(folder, "slotRunEtagJob");
        QCOMPARE(folder->etagJob(), job.data());
        QCOMPARE(log.count(QStringLiteral("has ETag job queued, not trying to sync")), 1);
        // The clock may move only once the request is with the server, so that the timeout ends a
        // request that is really waiting.
        QTRY_VERIFY(!setup.server.requests("PROPFIND", etagPath).isEmpty());
        // One millisecond short of the limit the job must still be there, and the next one ends
        // it.
        setup.clock.advance(Folder::etagJobTimeout - 1ms);
        QVERIFY(job);
        setup.clock.advance(1ms);
        QTRY_VERIFY(!job);
        // A job that timed out ends without reporting an ETag, so nothing can be taken for a
        // change.
        QCOMPARE(etags.size(), 0);
    }

    // ---- local path, options, display -------------------------------------------------------

    void testLocalPathCheck_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << "missing" << "Local folder %1 does not exist.";
        QTest::newRow("file") << "file" << "%1 should be a folder but is not.";
        QTest::newRow("unreadable") << "unreadable" << "%1 is not readable.";
        QTest::newRow("broken link") << "link" << "Local folder %1 does not exist.";
        QTest::newRow("fine") << "dir" << "";
    }

    void testLocalPathCheck()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        FolderFixture setup;
        // Nothing lies at this path yet, which is already the "missing" case. The other kinds put
        // something there first.
        QString local = setup.dir.filePath(QStringLiteral("target"));
        if (kind == QLatin1String("file")) {
            QFile file(local);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == QLatin1String("unreadable") || kind == QLatin1String("dir")) {
            QVERIFY(QDir().mkdir(local));
            if (kind == QLatin1String("unreadable"))
                ::chmod(QFile::encodeName(local).constData(), 0);
        } else if (kind == QLatin1String("link")) {
            // The link's target does not exist, so the folder must report it like a missing one.
            QVERIFY(QFile::link(setup.dir.filePath(QStringLiteral("nowhere")), local));
        }
        // Access rights do not stop root, so the folder would count as readable and the expected
        // error would not come.
        if (kind == QLatin1String("unreadable") && ::geteuid() == 0)
            QSKIP("root reads every folder");
        // The path is checked while the folder is added. The rights come back right after it,
        // before a failed check can leave the test, so that the temporary folder can be removed.
        Folder *folder = setup.addFolder(setup.definition(QStringLiteral("f"), local));
        ::chmod(QFile::encodeName(local).constData(), 0700);
        // A bad path does not keep the folder from being made. The error is found in its result.
        QVERIFY(folder);
        if (error.isEmpty()) {
            QCOMPARE(folder->syncResult().status(), SyncResult::NotYetStarted);
            return;
        }
        QCOMPARE(folder->syncResult().status(), SyncResult::SetupError);
        QCOMPARE(folder->syncResult().errorStrings(), QStringList{error.arg(local + QLatin1Char('/'))});
        // A link without a target has no canonical path, so the folder must keep the path it was
        // given.
        if (kind == QLatin1String("link"))
            QCOMPARE(folder->path(), local + QLatin1Char('/'));
    }

    void testNetworkLimits_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("expected");
        QTest::newRow("fixed") << 1 << 50000;
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("automatic") << -1 << -75;
        QTest::newRow("automatic, other value") << -2 << -75;
    }

    void testNetworkLimits()
    {
        QFETCH(int, mode);
        QFETCH(int, expected);
        // The value counts in units of 1000 bytes, so 50 becomes 50000 in fixed mode. For any
        // negative mode tested the result is -75, and the 50 plays no part.
        QCOMPARE(Folder::networkLimit(mode, 50), expected);
    }

    void testSyncOptions()
    {
        FolderFixture setup;
        // The limit is given in units of 1000000 bytes, so 7 becomes 7000000. It has to be written
        // before the run that should use it.
        ConfigFile().setNewBigFolderSizeLimit(true, 7);
        Folder *folder = setup.addFolder(setup.definition());
        QVERIFY(runFolder(folder));
        QCOMPARE(folder->syncEngine().syncOptions()._parallelJobs, 6);
        // The test's folder tells names apart by case.
        QVERIFY(!folder->syncEngine().syncOptions()._fsCasePreserving);
        QCOMPARE(folder->syncEngine().syncOptions()._newBigFolderSizeLimit, qint64(7000000));

        // Changed between two runs of the same folder: the options are put together anew for each
        // run, so the number of parallel jobs rises from 6 to 20.
        setup.account->setHttp2Supported(true);
        ConfigFile().setNewBigFolderSizeLimit(false, 7);
        QVERIFY(runFolder(folder));
        QCOMPARE(folder->syncEngine().syncOptions()._parallelJobs, 20);
        // With the limit switched off the stored 7 is ignored, and -1 stands for no limit.
        QCOMPARE(folder->syncEngine().syncOptions()._newBigFolderSizeLimit, qint64(-1));
    }

    void testUnreadableExcludeFile()
    {
        FolderFixture setup;
        Folder *folder = setup.addFolder(setup.definition());
        const QString excludes = setup.dir.filePath(QStringLiteral("excludes.lst"));
        folder->syncEngine().excludedFiles().addExcludeFilePath(excludes);
        QVERIFY(QDir().mkdir(excludes)); // a folder where a file should be cannot be read
        // Spies on the engine and not on the folder, because the run must end before the engine
        // begins.
        QSignalSpy started(&folder->syncEngine(), &SyncEngine::started);
        folder->startSync();
        QTRY_COMPARE(folder->syncResult().status(), SyncResult::Error);
        QCOMPARE(folder->syncResult().errorStrings(), QStringList{"Could not read system exclude file"});
        // Lets pending events run, so that an engine start that was only queued would still be
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(started.size(), 0);
        QVERIFY(!folder->syncEngine().isSyncRunning());
    }

    // Journals are opened off the main thread: a broken one is still found, reported and
    // replaced before the first run of its folder uses it, while other folders open theirs.
    void testBrokenJournalFoundBeforeFirstRun()
    {
        FolderFixture setup;
        setup.writeRemote(QStringLiteral("remote.txt"), "abc");
        const QStringList names = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        for (const QString &name : names)
            QVERIFY(QDir().mkpath(setup.localPath(name)));
        // Adding a folder starts a fresh journal; one loaded from the settings finds the old one.
        FolderDefinition definition = setup.definition(QStringLiteral("b"), setup.localPath(QStringLiteral("b")));
        QFile broken(definition.absoluteJournalPath());
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // Bytes that form no database, so the file exists and can be opened but fails the
        // consistency check.
        broken.write(QByteArray(8192, 'x'));
        // Closed before the folder is made, so that the other thread finds the full contents on
        // disk.
        broken.close();

        LogCapture log;
        QVector<Folder *> folders;
        folders.append(setup.addFolder(setup.definition(names[0], setup.localPath(names[0]))));
        // Made directly, because setup.addFolder would replace the broken journal with a fresh one
        // before it could be found.
        folders.append(new Folder(definition, setup.state.data(), std::make_unique<VfsOff>(), setup.manager.get()));
        folders.append(setup.addFolder(setup.definition(names[2], setup.localPath(names[2]))));
        // The broken one runs first, right after being made.
        for (int i : {1, 0, 2}) {
            QVERIFY(runFolder(folders[i]));
            QCOMPARE(folders[i]->syncResult().status(), SyncResult::Success);
            // The download shows that the replaced journal works, and that the other two folders
            // were not held up by it.
            QVERIFY(QFile::exists(setup.localPath(names[i]) + QStringLiteral("remote.txt")));
        }
        const QStringList lines = log.lines();
        // Gives the first line that holds the text, or -1 when there is none.
        const auto firstIndex = [&](const QString &text) {
            for (int i = 0; i < lines.size(); ++i) {
                if (lines[i].contains(text))
                    return i;
            }
            return -1;
        };
        // Comes before the lookup for a reason: with one match certain, the index used below
        // cannot be -1.
        QCOMPARE(log.count(QStringLiteral("Consistency check failed")), 1);
        const int reported = firstIndex(QStringLiteral("Consistency check failed"));
        QVERIFY(lines[reported].contains(broken.fileName()));
        // The broken folder ran first, so the first discovery in the log is its own. The report
        // must stand before it, and a missing discovery line, giving -1, would fail here too.
        QVERIFY(reported < firstIndex(QStringLiteral("#### Discovery start")));
    }

    void testDisplayNames()
    {
        FolderFixture setup;
        const QString home = QDir::homePath();
        QDir().mkpath(home + QStringLiteral("/Docs"));
        auto def = setup.definition(QStringLiteral("d"), home + QStringLiteral("/Docs/"));
        def.targetPath = QStringLiteral("/a/b");
        Folder *docs = setup.addFolder(def);
        QCOMPARE(docs->shortGuiLocalPath(), QStringLiteral("Docs"));
        // The clean path has links resolved and no slash at the end, so the home folder is
        // resolved here before comparing.
        QCOMPARE(docs->cleanPath(), QDir(home).canonicalPath() + QStringLiteral("/Docs"));
        QCOMPARE(docs->shortGuiRemotePathOrAppName(), QStringLiteral("a/b"));
        // The target "/a/b" appears in three forms: without the leading slash for display, with a
        // closing slash for building paths, and appended to the server address.
        QCOMPARE(docs->remotePathTrailingSlash(), QStringLiteral("/a/b/"));
        QCOMPARE(docs->remoteUrl().toString(), setup.server.davUrl(QStringLiteral("alice")).toString() + QStringLiteral("a/b"));
        QCOMPARE(docs->fileFromLocalPath(docs->path() + QStringLiteral("a/b")), QStringLiteral("a/b"));

        // The home folder holds Docs: only one of them can be a sync folder.
        setup.manager->removeFolder(docs);
        auto homeDef = setup.definition(QStringLiteral("h"), home + QLatin1Char('/'));
        Folder *homeFolder = setup.addFolder(homeDef);
        QVERIFY(homeFolder);
        // The short name is the path below home, so nothing is left for home itself.
        QCOMPARE(homeFolder->shortGuiLocalPath(), QString());
        // With no remote folder name to show, the application name takes its place.
        QCOMPARE(homeFolder->shortGuiRemotePathOrAppName(), QStringLiteral("Vantora"));
    }
};

// Written out instead of using the test macro, because a child has to be recognised before any
// application object exists. runChild makes its own, after it has entered the mount namespace.
int main(int argc, char *argv[])
{
    if (isChildRun(argc, argv))
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestFolder test;
    return QTest::qExec(&test, argc, argv);
}

#include "testfolder.moc"
