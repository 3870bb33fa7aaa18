// SPDX-License-Identifier: GPL-2.0-or-later
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folder.h"
#include "filesystem.h"
#include "folderfixture.h"
#include "folderman.h"
#include "logcapture.h"
#include "manualclock.h"
#include "netfixture.h"
#include "screenshot.h"
#include "suffixpluginfolder.h"
#include "syncjournaldb.h"
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

const QString dataDir = QStringLiteral(VANTORA_TEST_SOURCE_DIR "/data/folderman/");

// Copies a golden file to the target with the test's folder in place of @ROOT@.
bool installGolden(const QString &name, const QString &target, const QString &root)
{
    QDir().mkpath(QFileInfo(target).path());
    QFile in(dataDir + name);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    out.write(in.readAll().replace("@ROOT@", root.toUtf8()));
    return true;
}

void writeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("journal");
}

QStringList aliases(FolderMan &manager)
{
    return manager.map().keys();
}

} // namespace

class TestFolderLoading : public QObject
{
    Q_OBJECT

    ManualClock _clock;
    TestServer _server;
    QTemporaryDir _dir;

    QString root() const { return _dir.path(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        // bob is a user from the start: a connection check of his account sent by one test may be
        // answered during the next.
        _server.addUser(QStringLiteral("bob"), QStringLiteral("secret"));
        // Accounts 0 and 1 of alice and 2 of bob, as a restore leaves them.
        for (const QString &id : {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}) {
            const QString user = id == QLatin1String("2") ? QStringLiteral("bob") : QStringLiteral("alice");
            AccountPtr account = makeAccount(_server, user, QStringLiteral("secret"));
            account->setProperty("id", id);
            AccountState *state = AccountManager::instance()->addAccount(account);
            state->setState(AccountState::Connected);
        }
    }

    void cleanup()
    {
        QFile::remove(ConfigFile().configFile());
    }

    void loadsTheThreeGroupsAndSkipsWhatIsTooNew()
    {
        QVERIFY(installGolden(QStringLiteral("folders.cfg"), ConfigFile().configFile(), root()));
        for (const char *name : {"docs", "legacy", "moved", "next", "noPlugin", "tooNew", "multi", "vfs"})
            QVERIFY(QDir().mkpath(root() + QLatin1Char('/') + QLatin1String(name)));
        const QString oldJournal = root() + QStringLiteral("/outside/old.db");
        for (const char *suffix : {"", "-shm", "-wal"})
            writeFile(oldJournal + suffix);

        // The old placeholders flag makes "legacy" a folder of mode WithSuffix; it saves itself into
        // the virtual-files group while loading and is still loaded once only.
        SuffixPluginFolder plugins(QStringLiteral(testvfs_suffix_FILE));
        FolderMan manager;
        manager.setSyncEnabled(false);
        LogCapture log;
        QCOMPARE(manager.setupFolders(), 6);
        QCOMPARE(aliases(manager), (QStringList{"docs", "legacy", "moved", "multi", "next", "vfs"}));

        // Queued in loading order; a folder whose journal moved is only saved.
        QStringList queued;
        for (Folder *folder : manager.scheduleQueue())
            queued << folder->alias();
        QCOMPARE(queued, (QStringList{"docs", "legacy", "next", "multi", "vfs"}));

        // The old placeholders flag counts only at folder version 1.
        // (The test plug-in keeps no pin states: the log shows the root pin being set.)
        QCOMPARE(log.count(QStringLiteral("Migrate: From usePlaceholders to PinState::OnlineOnly")), 1);

        QCOMPARE(log.count(QStringLiteral("Folder structure")), 1);
        QCOMPARE(log.count(QStringLiteral("is too new, ignoring")), 2);
        QCOMPARE(log.count(QStringLiteral("Could not load plugin for mode")), 1);

        // The old journal and its companions moved into the local folder.
        Folder *moved = manager.folder(QStringLiteral("moved"));
        const QString journal = moved->definition().journalPath;
        QVERIFY(journal.startsWith(QLatin1String(".sync_")));
        for (const char *suffix : {"", "-shm", "-wal"})
            QVERIFY(!QFile::exists(oldJournal + suffix));
        // Journals open on a pool of threads: the moved one may still be on its way.
        QTRY_VERIFY(QFile::exists(moved->path() + journal));
        // "._sync_" names give way to the current name when the old file is gone.
        QVERIFY(manager.folder(QStringLiteral("next"))->definition().journalPath.startsWith(QLatin1String(".sync_")));

        // Folders are saved back into the group they came from.
        for (Folder *folder : manager.map())
            folder->saveToSettings();
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QVERIFY(settings.contains(QStringLiteral("Accounts/0/Folders/docs/localPath")));
        // A local path no other folder shares goes to "Folders" by the saving rule.
        QVERIFY(settings.contains(QStringLiteral("Accounts/1/Folders/multi/localPath")));
        QVERIFY(settings.contains(QStringLiteral("Accounts/1/FoldersWithPlaceholders/vfs/localPath")));
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/Folders/moved/journalPath")).toString(), journal);

        // A too-new alias stays taken; a folder without its plug-in is left as it was and keeps its alias free.
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/Folders/noPlugin/virtualFilesMode")).toString(),
                 QStringLiteral("wincfapi"));
        AccountState *account0 = AccountManager::instance()->accounts().first().data();
        FolderDefinition def;
        def.localPath = FolderDefinition::prepareLocalPath(root() + QStringLiteral("/tooNew"));
        def.targetPath = QStringLiteral("/tooNew");
        def.alias = QStringLiteral("tooNew");
        QCOMPARE(manager.addFolder(account0, def)->alias(), QStringLiteral("tooNew1"));
        def.localPath = FolderDefinition::prepareLocalPath(root() + QStringLiteral("/noPlugin"));
        def.alias = QStringLiteral("noPlugin");
        QCOMPARE(manager.addFolder(account0, def)->alias(), QStringLiteral("noPlugin"));
    }

    // A configuration that holds nested folders (written by an older version or by hand): the
    // first loaded stays, the others are left out with their reason and kept as they are.
    void leavesOutNestedFolders()
    {
        const QDir dir(root() + QStringLiteral("/nest"));
        for (const char *name : {"A/evein", "A/sub", "B"})
            QVERIFY(dir.mkpath(QLatin1String(name)));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("A")), dir.filePath(QStringLiteral("link"))));
        const QList<QPair<QString, QString>> folders = {
            {"0/Folders/outer", "A"}, // alice
            {"0/Folders/sub", "A/sub"}, // alice again, inside her own folder
            {"1/Folders/again", "A"}, // the same server and user in a second account
            {"2/Folders/around", ""}, // bob
            {"2/Folders/inner", "A/evein"},
            {"2/Folders/own", "B"},
            {"2/Folders/same", "A"},
            {"2/Folders/viaLink", "link"},
        };
        {
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            for (const auto &folder : folders) {
                settings.setValue(QStringLiteral("Accounts/%1/localPath").arg(folder.first),
                                  QString(dir.filePath(folder.second) + QLatin1Char('/')));
                settings.setValue(QStringLiteral("Accounts/%1/targetPath").arg(folder.first), QStringLiteral("/"));
            }
        }

        ScreenshotPrompt prompt;
        FolderMan manager;
        manager.setSyncEnabled(false);
        LogCapture log;
        QCOMPARE(manager.setupFolders(), 3);
        QCOMPARE(aliases(manager), (QStringList{"again", "outer", "own"}));
        QCOMPARE(log.count(QStringLiteral("is left out:")), 5);

        // Told once, naming each folder left out and why.
        QTRY_VERIFY(prompt.lastSaved());
        const QString texts = prompt.lastTexts().join(QLatin1Char('\n'));
        QVERIFY(texts.contains(QStringLiteral("Sync folders left out")));
        for (const char *name : {"A/sub", "A/evein", "link"}) {
            QVERIFY2(texts.contains(QStringLiteral("The local folder %1/ of the account").arg(dir.filePath(QLatin1String(name)))), qPrintable(texts));
        }
        QVERIFY(texts.contains(QStringLiteral("is already contained in a folder used in a folder sync connection")));
        QVERIFY(texts.contains(QStringLiteral("already contains a folder used in a folder sync connection")));
        QVERIFY(QFile::exists(screenshotPath(QStringLiteral("folders-left-out"))));

        // The configuration stays as it was; a left-out alias is not given to a new folder.
        for (Folder *folder : manager.map())
            folder->saveToSettings();
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        for (const auto &folder : folders)
            QVERIFY2(settings.contains(QStringLiteral("Accounts/%1/localPath").arg(folder.first)), qPrintable(folder.first));
        FolderDefinition def;
        def.localPath = FolderDefinition::prepareLocalPath(root() + QStringLiteral("/elsewhere"));
        def.targetPath = QStringLiteral("/x");
        def.alias = QStringLiteral("inner");
        QCOMPARE(manager.addFolder(AccountManager::instance()->accounts().at(2).data(), def)->alias(), QStringLiteral("inner1"));
    }

    // An older configuration with bob's folder Sync and alice's Sync/inner, alice's account
    // loading first: bob's folder came first and stays, and alice's files in it stay where they are.
    void keepsTheFolderHadFirstAndLeavesTheOtherOutOfIt()
    {
        const QDir dir(root() + QStringLiteral("/pair"));
        QVERIFY(dir.mkpath(QStringLiteral("Sync/inner")));
        const QString outerJournal = dir.filePath(QStringLiteral("Sync/.sync_outer.db"));
        const QString innerJournal = dir.filePath(QStringLiteral("Sync/inner/.sync_inner.db"));
        QVERIFY(QFile(outerJournal).open(QIODevice::WriteOnly));
        if (!QFileInfo(outerJournal).birthTime().isValid())
            QSKIP("this file system keeps no birth times");
        // Coarse time stamps: the inner journal is made again until it is younger.
        QVERIFY(QTest::qWaitFor([&] {
            QFile::remove(innerJournal);
            QFile(innerJournal).open(QIODevice::WriteOnly);
            return QFileInfo(innerJournal).birthTime() > QFileInfo(outerJournal).birthTime();
        }, 5000));
        const QList<QStringList> folders = {
            {"0/Multifolders/inner", "Sync/inner", ".sync_inner.db"}, // alice
            {"2/Multifolders/outer", "Sync", ".sync_outer.db"}, // bob
        };
        {
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            for (const QStringList &folder : folders) {
                const QString group = QStringLiteral("Accounts/%1/").arg(folder.at(0));
                settings.setValue(group + QStringLiteral("localPath"), QString(dir.filePath(folder.at(1)) + QLatin1Char('/')));
                settings.setValue(group + QStringLiteral("targetPath"), QStringLiteral("/"));
                settings.setValue(group + QStringLiteral("journalPath"), folder.at(2));
            }
        }
        const auto writeLocal = [&](const QString &path) {
            QFile file(dir.filePath(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine");
            file.close();
            QVERIFY(FileSystem::setModTime(file.fileName(), 1700000000));
        };
        writeLocal(QStringLiteral("Sync/top.txt"));
        writeLocal(QStringLiteral("Sync/inner/private.txt"));
        FileTree *bob = _server.tree(QStringLiteral("bob"));
        QVERIFY(bob);
        FileTree::Error error;
        QVERIFY(bob->makeFolder(QStringLiteral("inner"), &error));
        QVERIFY(bob->writeFile(QStringLiteral("inner/theirs.txt"), "bob's", 1700000000, &error));

        ScreenshotPrompt prompt;
        FolderMan manager;
        manager.setSyncEnabled(false);
        QCOMPARE(manager.setupFolders(), 1);
        QCOMPARE(aliases(manager), QStringList{"outer"});
        QTRY_VERIFY(prompt.lastSaved());
        const QString texts = prompt.lastTexts().join(QLatin1Char('\n'));
        QVERIFY2(texts.contains(QStringLiteral("The local folder %1/ of the account").arg(dir.filePath(QStringLiteral("Sync/inner")))),
                 qPrintable(texts));
        QVERIFY2(texts.contains(QStringLiteral("Until the clash is resolved it is also left out of the sync of the folder %1/ "
                                               "around it: nothing in it is uploaded, downloaded or deleted there.")
                                    .arg(dir.filePath(QStringLiteral("Sync")))),
                 qPrintable(texts));

        // Nothing crosses, in either direction, and nothing is deleted.
        QVERIFY(runFolder(manager.folder(QStringLiteral("outer"))));
        QVERIFY(bob->find(QStringLiteral("top.txt")));
        QVERIFY(!bob->find(QStringLiteral("inner/private.txt")));
        QVERIFY(bob->find(QStringLiteral("inner/theirs.txt")));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Sync/inner/theirs.txt"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Sync/inner/private.txt"))));
        QVERIFY(_server.requests("DELETE").isEmpty());
    }

    void migratesOldPerFolderFiles()
    {
        const QString configDir = ConfigFile().configPath();
        QVERIFY(QDir().mkpath(configDir));
        QVERIFY(installGolden(QStringLiteral("oldfolder"), configDir + QStringLiteral("oldfolder"), root()));
        writeFile(configDir + QStringLiteral("empty"));
        QFile::resize(configDir + QStringLiteral("empty"), 0);
        QVERIFY(QDir().mkpath(root() + QStringLiteral("/old")));

        FolderMan manager;
        manager.setSyncEnabled(false);
        LogCapture log;
        QCOMPARE(manager.setupFolders(), 1);
        Folder *folder = manager.folder(QStringLiteral("old"));
        QVERIFY(folder);
        QCOMPARE(folder->accountState(), AccountManager::instance()->accounts().first().data());
        QVERIFY(folder->syncPaused());
        QVERIFY(log.count(QStringLiteral("empty file:")) >= 1);

        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok),
                 (QStringList{"skip/", "also/"}));
        QVERIFY(ok);
        QSettings old(configDir + QStringLiteral("oldfolder"), QSettings::IniFormat);
        QVERIFY(!old.contains(QStringLiteral("Accounts/7/Folders/old/blackList")));
        QVERIFY(old.contains(QStringLiteral("Accounts/7/Folders/old/localPath")));
        QFile::remove(configDir + QStringLiteral("oldfolder"));
        QFile::remove(configDir + QStringLiteral("empty"));
    }
};

QTEST_MAIN(TestFolderLoading)
#include "testfolderloading.moc"
