// SPDX-License-Identifier: GPL-2.0-or-later
// The tray's sync status strip for the current user's account, fed by real folders synced
// against the test server.
#include "accountmanager.h"
#include "accountfixture.h"
#include "blacklisttime.h"
#include "clientsideencryption.h"
#include "e2eendpoint.h"
#include "e2ekeys.h"
#include "folderfixture.h"
#include "progressinfo.h"
#include "syncstatussummary.h"
#include "theme.h"
#include "user.h"
#include "usermodel.h"
#include "utility.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSslKey>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Alice's signed-in account is the tray's current user; folders "A" and "B" sync the empty
// "/A" and "/B" (a run with transfers reports progress, which rewrites the status line).
struct StatusFixture : FolderFixture
{
    AccountState *managed = nullptr;
    std::unique_ptr<SyncStatusSummary> summary;

    StatusFixture()
    {
        managed = AccountManager::instance()->addAccount(account);
        QVERIFY(QTest::qWaitFor([this] { return managed->isConnected(); }));
        QCOMPARE(UserModel::instance()->currentUser()->accountState().data(), managed);
        summary = std::make_unique<SyncStatusSummary>();
    }
    ~StatusFixture()
    {
        summary.reset();
        manager.reset();
        AccountManager::instance()->forgetAccount(managed);
    }

    Folder *add(const QString &alias, AccountState *owner = nullptr)
    {
        FileTree::Error error;
        server.tree(QStringLiteral("alice"))->makeFolder(alias, &error);
        const QString local = localPath(alias);
        QDir().mkpath(local);
        FolderDefinition def = definition(alias, local);
        def.targetPath = QLatin1Char('/') + alias;
        return manager->addFolder(owner ? owner : managed, def);
    }
    void failRunsOf(const QString &alias)
    {
        ServerFault fault;
        fault.path = server.davPath(QStringLiteral("alice")) + alias;
        fault.status = 500;
        server.addFault(fault);
    }
    QString line() const { return summary->syncStatusString(); }
    // A warning that stays until the folder's next run.
    void showsWarning(const QString &status, const QString &detail) const
    {
        QCOMPARE(line(), status);
        QCOMPARE(summary->syncStatusDetailString(), detail);
        QCOMPARE(summary->syncIcon(), Theme::instance()->syncStatusWarning());
        QVERIFY(!summary->syncing());
    }
};
} // namespace

class TestSyncStatusSummary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A signed-out account is no network problem: the strip asks the user to log in.
    void notConnectedSaysWhy_data()
    {
        QTest::addColumn<bool>("withFolder");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QUrl>("icon");
        const QUrl offline = Theme::instance()->folderOffline();
        const QUrl warning = Theme::instance()->syncStatusWarning();
        for (const bool withFolder : {false, true}) {
            const char *kind = withFolder ? "with a folder" : "without folders";
            QTest::addRow("offline, %s", kind) << withFolder << int(AccountState::Disconnected) << "Offline" << "" << offline;
            QTest::addRow("signed out, %s", kind)
                << withFolder << int(AccountState::SignedOut) << "Signed out" << "Log in to sync your files" << warning;
            // The server refused the password and nobody has logged in again yet.
            QTest::addRow("waiting for credentials, %s", kind)
                << withFolder << int(AccountState::AskingCredentials) << "Signed out" << "Log in to sync your files" << warning;
        }
    }
    void notConnectedSaysWhy()
    {
        QFETCH(bool, withFolder);
        QFETCH(int, state);
        QFETCH(QString, line);
        QFETCH(QString, detail);
        QFETCH(QUrl, icon);
        StatusFixture f;
        Folder *folder = withFolder ? f.add(QStringLiteral("A")) : nullptr;
        f.summary->load();
        QCOMPARE(f.line(), withFolder ? QStringLiteral("Syncing") : QStringLiteral("No folder is set up"));

        f.managed->setState(AccountState::State(state));
        if (folder)
            folder->setSyncPaused(true); // a folder's news while not connected
        QCOMPARE(f.line(), line);
        QCOMPARE(f.summary->syncStatusDetailString(), detail);
        QCOMPARE(f.summary->syncIcon(), icon);
        QVERIFY(!f.summary->syncing());
    }

    // Signing out while already offline reaches the strip too.
    void signingOutWhileOffline()
    {
        StatusFixture f;
        f.summary->load();
        f.managed->setState(AccountState::Disconnected);
        QCOMPARE(f.line(), QStringLiteral("Offline"));
        f.managed->setState(AccountState::SignedOut);
        QCOMPARE(f.line(), QStringLiteral("Signed out"));
    }

    void newFolderIsSyncingAndPausedFolderSaysSo()
    {
        StatusFixture f;
        Folder *folder = f.add(QStringLiteral("A"));
        f.summary->load();
        QCOMPARE(f.line(), QStringLiteral("Syncing"));
        QVERIFY(f.summary->syncing());
        QCOMPARE(f.summary->syncIcon(), Theme::instance()->syncStatusRunning());

        folder->setSyncPaused(true);
        QCOMPARE(f.line(), QStringLiteral("Sync paused"));
        QVERIFY(!f.summary->syncing());
        QCOMPARE(f.summary->syncIcon(), Theme::instance()->syncStatusPause());
    }

    // Without a folder nothing syncs: the strip says so, also once the last folder is removed,
    // and a folder of another account does not count.
    void noFolderSaysSo()
    {
        StatusFixture f;
        f.server.addUser(QStringLiteral("bob"), QStringLiteral("secret-bob"));
        AccountState *other = AccountManager::instance()->addAccount(makeAccount(f.server, QStringLiteral("bob"), QStringLiteral("secret-bob")));
        Folder *othersFolder = f.add(QStringLiteral("B"), other);
        // Gone again whatever the outcome, before the next test's fixture.
        const auto forgetOther = qScopeGuard([&] {
            f.manager->removeFolder(othersFolder);
            AccountManager::instance()->forgetAccount(other);
        });
        Folder *folder = f.add(QStringLiteral("A"));
        f.summary->load();
        QVERIFY(runFolder(folder));
        QCOMPARE(f.line(), QStringLiteral("All synced!"));

        f.manager->removeFolder(folder);
        QCOMPARE(f.line(), QStringLiteral("No folder is set up"));
        QCOMPARE(f.summary->syncStatusDetailString(), QStringLiteral("Add a folder to sync your files"));
        QCOMPARE(f.summary->syncIcon(), Theme::instance()->syncStatusWarning());
        f.summary->load();
        QCOMPARE(f.line(), QStringLiteral("No folder is set up"));
    }

    // One folder's error outlasts another folder's success; it goes when that folder succeeds.
    void errorStaysUntilItsFolderSucceeds()
    {
        StatusFixture f;
        Folder *a = f.add(QStringLiteral("A"));
        Folder *b = f.add(QStringLiteral("B"));
        f.summary->load();
        f.failRunsOf(QStringLiteral("A"));
        QVERIFY(runFolder(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Error);
        QCOMPARE(f.line(), QStringLiteral("Some files couldn't be synced!"));
        QCOMPARE(f.summary->syncStatusDetailString(), QStringLiteral("See below for errors"));
        QCOMPARE(f.summary->syncIcon(), Theme::instance()->syncStatusError());

        QVERIFY(runFolder(b));
        QCOMPARE(b->syncResult().status(), SyncResult::Success);
        QCOMPARE(f.line(), QStringLiteral("Some files couldn't be synced!"));

        f.server.clearFaults();
        a->prepareToSync(); // as the folder manager does before each run
        QVERIFY(runFolder(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Success);
        QCOMPARE(f.line(), QStringLiteral("All synced!"));
        QVERIFY(f.summary->syncStatusDetailString().isEmpty());
        QCOMPARE(f.summary->syncIcon(), Theme::instance()->syncStatusOk());
    }

    // A conflict is kept as a conflict copy: nothing failed, a choice waits for the user.
    void conflictAsksToBeResolved()
    {
        StatusFixture f;
        Folder *a = f.add(QStringLiteral("A"));
        f.writeRemote(QStringLiteral("A/notes.txt"), "written on the server");
        QFile local(f.localPath(QStringLiteral("A")) + QStringLiteral("notes.txt"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("written here, differently");
        local.close();
        QVERIFY(FileSystem::setModTime(local.fileName(), 1600000000));
        f.summary->load();
        QVERIFY(runFolder(a));
        QVERIFY(a->syncResult().hasUnresolvedConflicts());
        QCOMPARE(f.line(), QStringLiteral("Some files have conflicts to resolve"));
        QCOMPARE(f.summary->syncStatusDetailString(), QStringLiteral("See below for the conflicts"));
        QCOMPARE(f.summary->syncIcon(), Theme::instance()->syncStatusWarning());
    }

    // A symlink is left out: the run ends with a problem, but nothing waits for the user.
    void problemWithoutConflictsIsAllSynced()
    {
        StatusFixture f;
        Folder *a = f.add(QStringLiteral("A"));
        QVERIFY(QFile::link(f.dir.path(), f.localPath(QStringLiteral("A")) + QStringLiteral("link")));
        f.summary->load();
        QVERIFY(runFolder(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Problem);
        QCOMPARE(f.line(), QStringLiteral("All synced!"));
    }

    // A file whose upload failed is skipped until its back-off ends: the run went through, but the
    // file is not on the server, and the strip says when it is tried again.
    void fileWaitingForItsRetry()
    {
        StatusFixture f;
        const BlacklistTime wallClock(f.clock, QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        Folder *a = f.add(QStringLiteral("A"));
        Folder *b = f.add(QStringLiteral("B"));
        f.writeLocal(QStringLiteral("../A/f.txt"));
        f.server.addFault(ServerFault::on("PUT", f.server.davPath(QStringLiteral("alice")) + QStringLiteral("A/f.txt")).answer(500).hits(1));
        f.summary->load();
        QVERIFY(runFolder(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Error);

        a->prepareToSync();
        QVERIFY(runFolder(a)); // skips the file
        QCOMPARE(a->syncResult().numItemsAwaitingRetry(), 1);
        const auto waiting = [&f] {
            f.showsWarning(QStringLiteral("Some files are not synced yet"),
                           QStringLiteral("1 file(s) not synced yet, next try at 12:00:25"));
        };
        waiting();
        QVERIFY(runFolder(b));
        waiting();
        f.managed->setState(AccountState::Disconnected);
        f.managed->setState(AccountState::Connected);
        waiting();
    }

    // A file whose lock another client holds waits for its retry: the run that met the lock
    // says so already, rather than "All synced!".
    void fileWaitingForAnotherClientsLock()
    {
        StatusFixture f;
        const BlacklistTime wallClock(f.clock, QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        Folder *a = f.add(QStringLiteral("A"));
        f.writeLocal(QStringLiteral("../A/f.txt"));
        f.server.addFault(ServerFault::on("PUT", f.server.davPath(QStringLiteral("alice")) + QStringLiteral("A/f.txt")).answer(423).hits(1));
        f.summary->load();
        QVERIFY(runFolder(a));
        QCOMPARE(a->syncResult().numLockedItems(), 1);
        QCOMPARE(a->syncResult().numItemsAwaitingRetry(), 1);
        f.showsWarning(QStringLiteral("Some files are not synced yet"),
                       QStringLiteral("1 file(s) not synced yet, next try at 12:00:25"));
    }

    // Files wait in two folders: the strip counts them all and names the earliest retry, here
    // that of B, although A comes first and changed last.
    void earliestRetryOverAllFolders()
    {
        StatusFixture f;
        const BlacklistTime wallClock(f.clock, QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
        Folder *a = f.add(QStringLiteral("A"));
        Folder *b = f.add(QStringLiteral("B"));
        const auto failOnce = [&f](const QString &alias, const QString &name) {
            f.writeLocal(QStringLiteral("../%1/%2").arg(alias, name));
            const QString path = f.server.davPath(QStringLiteral("alice")) + alias + QLatin1Char('/') + name;
            f.server.addFault(ServerFault::on("PUT", path).answer(500).hits(1));
        };
        failOnce(QStringLiteral("B"), QStringLiteral("b.txt"));
        failOnce(QStringLiteral("A"), QStringLiteral("a1.txt"));
        failOnce(QStringLiteral("A"), QStringLiteral("a2.txt"));
        f.summary->load();
        QVERIFY(runFolder(b));
        f.clock.advance(std::chrono::seconds(10));
        QVERIFY(runFolder(a));
        for (Folder *folder : {b, a}) {
            folder->prepareToSync();
            QVERIFY(runFolder(folder)); // skips the failed files
        }
        QCOMPARE(b->syncResult().numItemsAwaitingRetry(), 1);
        QCOMPARE(a->syncResult().numItemsAwaitingRetry(), 2);
        const auto waiting = [&f] {
            f.showsWarning(QStringLiteral("Some files are not synced yet"),
                           QStringLiteral("3 file(s) not synced yet, next try at 12:00:25"));
        };
        waiting();
        f.managed->setState(AccountState::Disconnected);
        f.managed->setState(AccountState::Connected);
        waiting();
        f.summary->load();
        waiting();
    }

    // A second device knows the user's certificate but not the mnemonic, so the run leaves the
    // encrypted folder out: that is not "All synced!", and it says where the mnemonic goes in.
    void encryptedFoldersWaitingForTheMnemonic()
    {
        StatusFixture f;
        E2eEndpoint endpoint(&f.server);
        f.account->setCapabilities(f.server.capabilities().toVariantMap());
        f.account->e2e()->_publicKey = QSslKey(E2eKeys::shared().publicKey(), QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
        Folder *a = f.add(QStringLiteral("A"));
        Folder *b = f.add(QStringLiteral("B"));
        FileTree::Node *secret = f.server.tree(QStringLiteral("alice"))->makePath(QStringLiteral("A/Secret"));
        secret->encrypted = true;
        endpoint.setMetadata(secret->fileId, peerMetadata(QJsonObject{{QStringLiteral("files"), QJsonArray{}}}));
        f.summary->load();
        QVERIFY(runFolder(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Success);
        QVERIFY(!QFileInfo::exists(a->path() + QStringLiteral("Secret")));
        const auto waiting = [&f] {
            f.showsWarning(QStringLiteral("Encrypted folders are not synced"),
                           QStringLiteral("\"Secret\" waits for your mnemonic: enter it with \"Set up encryption\" in the account settings"));
        };
        waiting();

        // Neither another folder's success nor a new connection hides it.
        QVERIFY(runFolder(b));
        waiting();
        f.managed->setState(AccountState::Disconnected);
        QCOMPARE(f.line(), QStringLiteral("Offline"));
        f.managed->setState(AccountState::Connected);
        waiting();
        f.summary->load();
        waiting();

        // Once this device knows the mnemonic, the folder's next run is all synced.
        E2eKeys::shared().install(f.account);
        a->prepareToSync();
        QVERIFY(runFolder(a));
        QCOMPARE(f.line(), QStringLiteral("All synced!"));
    }

    void anotherAccountsFolderChangesNothing()
    {
        StatusFixture f;
        Folder *mine = f.add(QStringLiteral("A"));
        mine->setSyncPaused(true);
        Folder *theirs = f.add(QStringLiteral("B"), f.state.data());
        f.summary->load();
        QCOMPARE(f.line(), QStringLiteral("Sync paused"));

        theirs->setSyncPaused(true);
        theirs->setSyncPaused(false);
        QCOMPARE(f.line(), QStringLiteral("Sync paused"));
        Q_EMIT theirs->progressInfo(ProgressInfo());
        QCOMPARE(f.summary->syncProgress(), 1.0);
    }

    void overallPercent_data()
    {
        QTest::addColumn<qint64>("totalFiles");
        QTest::addColumn<qint64>("completedFiles");
        QTest::addColumn<qint64>("totalSize");
        QTest::addColumn<qint64>("completedSize");
        QTest::addColumn<double>("expected");
        QTest::newRow("3 of 10 files, no bytes") << qint64(10) << qint64(3) << qint64(0) << qint64(0) << 0.3;
        QTest::newRow("no files, some bytes") << qint64(0) << qint64(0) << qint64(100) << qint64(50) << 0.0;
        QTest::newRow("files and bytes together") << qint64(2) << qint64(1) << qint64(98) << qint64(49) << 0.5;
        QTest::newRow("rounds to a hundredth") << qint64(3) << qint64(1) << qint64(0) << qint64(0) << 0.33;
        QTest::newRow("above 100 %") << qint64(2) << qint64(5) << qint64(0) << qint64(0) << 1.0;
    }
    void overallPercent()
    {
        QFETCH(qint64, totalFiles);
        QFETCH(qint64, completedFiles);
        QFETCH(qint64, totalSize);
        QFETCH(qint64, completedSize);
        QFETCH(double, expected);
        QCOMPARE(calculateOverallPercent(totalFiles, completedFiles, totalSize, completedSize), expected);
    }

    void progressOfARunningSync()
    {
        StatusFixture f;
        Folder *a = f.add(QStringLiteral("A"));
        f.summary->load();

        ProgressInfo progress;
        QVector<SyncFileItem> items(5);
        for (int i = 0; i < items.size(); ++i) {
            items[i]._file = QStringLiteral("f%1").arg(i);
            items[i]._instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
            items[i]._size = 1000;
            progress.adjustTotalsForFile(items[i]);
        }
        progress.setProgressItem(items[0], 500);
        progress.updateEstimates();
        progress.setProgressComplete(items[0]);
        progress.updateEstimates();
        progress.setProgressItem(items[1], 500);
        progress.updateEstimates();
        QVERIFY(progress.trustEta());

        Q_EMIT a->progressInfo(progress);
        QCOMPARE(f.line(), QStringLiteral("Syncing file 2 of 5"));
        QCOMPARE(f.summary->syncStatusDetailString(),
                 QStringLiteral("%1 of %2 · %3 left")
                     .arg(Utility::octetsToString(1500), Utility::octetsToString(5000),
                          Utility::durationToDescriptiveString1(progress.totalProgress().estimatedEta)));
        QCOMPARE(f.summary->syncProgress(), 0.3);
    }
};

QTEST_MAIN(TestSyncStatusSummary)
#include "testsyncstatussummary.moc"
