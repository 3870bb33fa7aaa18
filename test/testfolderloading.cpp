// SPDX-License-Identifier: GPL-2.0-or-later
#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "logcapture.h"
#include "manualclock.h"
#include "netfixture.h"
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
        // Accounts 0 and 1, as a restore leaves them.
        for (const QString &id : {QStringLiteral("0"), QStringLiteral("1")}) {
            AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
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
