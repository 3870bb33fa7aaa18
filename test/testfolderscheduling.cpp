// SPDX-License-Identifier: GPL-2.0-or-later
#include "account.h"
#include "accountfixture.h"
#include "accountstate.h"
#include "blacklisttime.h"
#include "configfile.h"
#include "errorblacklistclock.h"
#include "folder.h"
#include "folderman.h"
#include "filesystem.h"
#include "folderwatcher.h"
#include "filepermissions.h"
#include "guiconstants.h"
#include "logcapture.h"
#include "manualclock.h"
#include "netfixture.h"
#include "propagateitemjob.h"
#include "pushnotifications.h"
#include "pushserver.h"
#include "recordingprocessrunner.h"
#include "skarvelpropagator.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "testserver.h"
#include "testutils.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QScopeGuard>
#include <QSettings>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSslError>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

using OptionalRun = std::optional<FolderMan::LastRun>;
Q_DECLARE_METATYPE(OptionalRun)
Q_DECLARE_METATYPE(milliseconds)

namespace {

const QString davRoot = QStringLiteral("/remote.php/dav/files/alice/");
// How often the folder manager looks for folders due by time.
constexpr milliseconds timeSchedulerInterval{5000};

// A server with alice, her connected account state, and a folder manager on the manual clock.
struct Setup
{
    Test::ManualClock clock;
    Test::TestServer server;
    std::unique_ptr<FolderMan> manager;
    QTemporaryDir dir;
    AccountPtr account;
    AccountStatePtr state;
    QPointer<Folder> lastFinished;

    Setup()
    {
        Test::startServer(server);
        account = Test::makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        account->setProperty("id", QStringLiteral("0"));
        state = AccountStatePtr(new AccountState(account));
        state->setState(AccountState::Connected);
        manager = std::make_unique<FolderMan>();
    }

    // What the application connects; the account state's own checks then reach the manager too.
    void connectAccount()
    {
        QObject::connect(state.data(), &AccountState::stateChanged, manager.get(), &FolderMan::slotAccountStateChanged);
        QObject::connect(account.data(), &Account::serverVersionChanged, manager.get(),
                         &FolderMan::slotServerVersionChanged);
    }
    ~Setup() { manager.reset(); }

    // A folder on its own local folder and remote folder.
    Folder *addFolder(const QString &alias, AccountState *accountState = nullptr)
    {
        const QString local = dir.filePath(alias);
        QDir().mkpath(local);
        server.tree(QStringLiteral("alice"))->makePath(alias);
        FolderDefinition def;
        def.alias = alias;
        def.localPath = FolderDefinition::prepareLocalPath(local);
        def.targetPath = QLatin1Char('/') + alias;
        Folder *folder = manager->addFolder(accountState ? accountState : state.data(), def);
        if (folder)
            folder->syncEngine().setFreeSpaceProbe(ampleFreeSpace);
        return folder;
    }

    // Lets the start timer fire after the pause the last run asks for; returns the folder that started.
    Folder *startNext()
    {
        std::optional<FolderMan::LastRun> lastRun;
        if (lastFinished)
            lastRun = FolderMan::LastRun{milliseconds(lastFinished->msecSinceLastSync()),
                                         milliseconds(lastFinished->msecLastSyncDuration())};
        clock.advance(FolderMan::scheduledSyncDelay(lastRun));
        return manager->currentSyncFolder();
    }

    // Waits for the run to end and lets its delayed report arrive.
    bool finishRun(Folder *folder)
    {
        const bool ended = QTest::qWaitFor(
            [folder] {
                const auto status = folder->syncResult().status();
                return !folder->isSyncRunning() && status != SyncResult::SyncPrepare && status != SyncResult::SyncRunning
                    && status != SyncResult::NotYetStarted;
            },
            10000);
        clock.advance(Folder::finishedDelay);
        lastFinished = folder;
        return ended && manager->currentSyncFolder() != folder;
    }

    // Runs the folder the queue holds while syncing is otherwise off, so that between runs the
    // queue shows what the time scheduler queued.
    bool runQueued(Folder *folder)
    {
        if (queue() != QStringList{folder->alias()})
            return false;
        manager->setSyncEnabled(true);
        const bool ran = startNext() == folder && finishRun(folder);
        manager->setSyncEnabled(false);
        return ran;
    }

    QStringList queue() const
    {
        QStringList aliases;
        for (Folder *folder : manager->scheduleQueue())
            aliases << folder->alias();
        return aliases;
    }
};

// A local file written well before now, so that its upload is not put off as too fresh.
bool writeLocalFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    FileSystem::setModTime(path, QDateTime::currentSecsSinceEpoch() - 3600);
    return true;
}

} // namespace

class TestFolderScheduling : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Test::useDefaultFreeSpaceLimits(); }

    void delay_data()
    {
        QTest::addColumn<OptionalRun>("lastRun");
        QTest::addColumn<milliseconds>("delay");

        auto run = [](milliseconds duration, milliseconds since = 0ms) {
            return OptionalRun(FolderMan::LastRun{since, duration});
        };
        QTest::newRow("10 s run") << run(10000ms) << 5000ms;
        QTest::newRow("1 s run") << run(1000ms) << 1581ms;
        QTest::newRow("1 min run") << run(60000ms) << 12247ms;
        QTest::newRow("1 h run is capped") << run(3600000ms) << 60000ms;
        QTest::newRow("empty run") << run(0ms) << 100ms;
        QTest::newRow("no last folder") << OptionalRun() << 100ms;
        QTest::newRow("part of the pause passed") << run(10000ms, 3000ms) << 2000ms;
        QTest::newRow("pause already passed") << run(10000ms, 20000ms) << 1ms;
        QTest::newRow("pause passed exactly") << run(10000ms, 5000ms) << 1ms;
    }

    void delay()
    {
        QFETCH(OptionalRun, lastRun);
        QFETCH(milliseconds, delay);
        QCOMPARE(FolderMan::scheduledSyncDelay(lastRun).count(), delay.count());
    }

    // ---- the queue ------------------------------------------------------------------------

    void queueRunsOneAtATimeInOrder()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        Folder *b = setup.addFolder(QStringLiteral("b"));
        Folder *c = setup.addFolder(QStringLiteral("c"));
        setup.manager->scheduleFolder(b);
        setup.manager->scheduleFolder(a);
        setup.manager->scheduleFolder(b); // stays where it is
        QCOMPARE(setup.queue(), (QStringList{"b", "a"}));
        setup.manager->scheduleFolderNext(c);
        setup.manager->scheduleFolderNext(a); // moves, not duplicated
        QCOMPARE(setup.queue(), (QStringList{"a", "c", "b"}));

        QStringList ran;
        while (Folder *folder = setup.startNext()) {
            ran << folder->alias();
            // Nothing else starts while a run is open.
            setup.clock.advance(1ms);
            QCOMPARE(setup.manager->currentSyncFolder(), folder);
            QVERIFY(setup.finishRun(folder));
        }
        QCOMPARE(ran, (QStringList{"a", "c", "b"}));
        QVERIFY(setup.queue().isEmpty());
    }

    void folderThatCannotSyncIsNotQueuedOrIsDropped()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        Folder *b = setup.addFolder(QStringLiteral("b"));
        b->setSyncPaused(true);
        LogCapture log;
        setup.manager->scheduleFolder(b);
        QVERIFY(setup.queue().isEmpty());
        QCOMPARE(log.count(QStringLiteral("Folder is not ready to sync, not scheduled!")), 1);

        // Paused while queued: dropped at its turn, the next starts.
        b->setSyncPaused(false); // unpausing queues it
        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.queue(), (QStringList{"b", "a"}));
        b->setSyncPaused(true);
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.queue().isEmpty());
        QVERIFY(setup.finishRun(a));
    }

    void disabledSyncingKeepsTheQueue()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        setup.manager->setSyncEnabled(false);
        setup.manager->scheduleFolder(a);
        QVERIFY(!setup.startNext());
        QCOMPARE(setup.queue(), QStringList{"a"});
        QSignalSpy stateChanges(setup.manager.get(), &FolderMan::folderSyncStateChange);
        setup.manager->setSyncEnabled(true);
        QCOMPARE(stateChanges.first().first().value<Folder *>(), nullptr);
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
    }

    void currentFolderQueuedAgainRunsOnceMore()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        QSignalSpy started(a, &Folder::syncStarted);
        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.startNext(), a);
        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.queue(), QStringList{"a"});
        QVERIFY(setup.finishRun(a));
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        QVERIFY(!setup.startNext());
        QCOMPARE(started.size(), 2);
    }

    void immediateStartIsUsedOnce()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        Folder *b = setup.addFolder(QStringLiteral("b"));
        setup.manager->scheduleFolder(a);
        // The start timer runs already: the flag waits for the next computation.
        setup.manager->scheduleFolderForImmediateSync(b);
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        setup.clock.advance(0ms);
        QCOMPARE(setup.manager->currentSyncFolder(), b);
        QVERIFY(setup.finishRun(b));
        setup.manager->scheduleFolder(a);
        setup.clock.advance(0ms);
        QVERIFY(!setup.manager->currentSyncFolder());
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
    }

    // ---- accounts and forced syncs ---------------------------------------------------------

    void accountStateChangesQueueOrDropFolders()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        Folder *b = setup.addFolder(QStringLiteral("b"));
        setup.manager->setSyncEnabled(false);
        setup.connectAccount();
        setup.state->setState(AccountState::Disconnected);
        QVERIFY(setup.queue().isEmpty());
        setup.state->setState(AccountState::Connected);
        QCOMPARE(setup.queue(), (QStringList{"a", "b"}));
        setup.state->setState(AccountState::NetworkError);
        QVERIFY(setup.queue().isEmpty());
        Q_UNUSED(a)
        Q_UNUSED(b)
    }

    // A folder watches its tree from its account's first connection on, and keeps watching.
    void folderWatchesFromItsAccountsFirstConnection()
    {
        Setup setup;
        setup.state->setState(AccountState::Disconnected);
        Folder *a = setup.addFolder(QStringLiteral("a"));
        setup.manager->setSyncEnabled(false);
        setup.connectAccount();
        QVERIFY(!a->folderWatcher());
        setup.state->setState(AccountState::Connected);
        QVERIFY(a->folderWatcher());
        FolderWatcher *watcher = a->folderWatcher();
        setup.state->setState(AccountState::Disconnected);
        QCOMPARE(a->folderWatcher(), watcher);
        Folder *b = setup.addFolder(QStringLiteral("b"));
        QVERIFY(!b->folderWatcher());

        setup.state->setState(AccountState::Connected);
        QVERIFY(b->folderWatcher());
        Folder *c = setup.addFolder(QStringLiteral("c"));
        QVERIFY(c->folderWatcher());
    }

    void unsupportedServerVersionPausesTheAccountsFolders()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        setup.connectAccount();
        setup.account->setServerVersion(QStringLiteral("15.0.0"));
        QVERIFY(a->syncPaused());
        setup.account->setServerVersion(QStringLiteral("29.0.0"));
        QVERIFY(a->syncPaused());
    }

    void forcedSyncGoesFirst()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        Folder *b = setup.addFolder(QStringLiteral("b"));
        Folder *c = setup.addFolder(QStringLiteral("c"));
        c->setSyncPaused(true);
        setup.manager->scheduleFolder(b);
        setup.manager->forceSyncForFolder(c);
        QVERIFY(!c->syncPaused());
        QCOMPARE(setup.queue(), (QStringList{"c", "b"}));
        QCOMPARE(setup.startNext(), c);
        Q_UNUSED(a)
        QVERIFY(setup.finishRun(c));
    }

    // "Sync now" asks again about a certificate the user declined; other syncs do not.
    void forcedSyncAsksAgainAboutADeclinedCertificate()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        setup.account->rejectCertificates({QSslError(QSslError::SelfSignedCertificate)});
        setup.manager->scheduleFolder(a);
        QVERIFY(setup.account->hasRejectedCertificates());
        setup.manager->forceSyncForFolder(a);
        QVERIFY(!setup.account->hasRejectedCertificates());
    }

    // ---- retries and remote polling --------------------------------------------------------

    // The pause is as long as the folder has been failing, between 10 s and 5 minutes; a minute
    // at most while the server does not answer.
    void failedSyncRetryDelay_data()
    {
        QTest::addColumn<milliseconds>("failingFor");
        QTest::addColumn<bool>("serverAnswered");
        QTest::addColumn<milliseconds>("delay");
        QTest::newRow("just failed") << 0ms << true << 10000ms;
        QTest::newRow("a burst of runs within 4 s") << 4000ms << true << 10000ms;
        QTest::newRow("failing for 15 s") << 15000ms << true << 15000ms;
        QTest::newRow("for 2 minutes") << 120000ms << true << 120000ms;
        QTest::newRow("for 5 minutes") << 300000ms << true << 300000ms;
        QTest::newRow("for an hour is capped") << 3600000ms << true << 300000ms;
        QTest::newRow("unanswered, just failed") << 0ms << false << 10000ms;
        QTest::newRow("unanswered for 30 s") << 30000ms << false << 30000ms;
        QTest::newRow("unanswered for an hour stays at a minute") << 3600000ms << false << 60000ms;
    }

    void failedSyncRetryDelay()
    {
        QFETCH(milliseconds, failingFor);
        QFETCH(bool, serverAnswered);
        QFETCH(milliseconds, delay);
        QCOMPARE(FolderMan::failedSyncRetryDelay(failingFor, serverAnswered).count(), delay.count());
    }

    void followUpSyncDelay_data()
    {
        QTest::addColumn<milliseconds>("askingFor");
        QTest::addColumn<bool>("fileStillChanging");
        QTest::addColumn<milliseconds>("delay");
        QTest::newRow("first ask") << 0ms << false << 10000ms;
        QTest::newRow("asking for a minute") << 60000ms << false << 60000ms;
        QTest::newRow("asking for an hour is capped") << 3600000ms << false << 300000ms;
        QTest::newRow("a file written for an hour") << 3600000ms << true << 10000ms;
    }

    void followUpSyncDelay()
    {
        QFETCH(milliseconds, askingFor);
        QFETCH(bool, fileStillChanging);
        QFETCH(milliseconds, delay);
        QCOMPARE(FolderMan::followUpSyncDelay(askingFor, fileStillChanging).count(), delay.count());
    }

    // However often its runs fail, a folder is tried again, each time after a pause as long as it
    // has been failing: over an hour, the pause after each failed run is the given one (the
    // last one for the rest of the hour), up to the time scheduler's next look.
    void failingFolderIsNeverGivenUp_data()
    {
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<bool>("serverAnswers");
        QTest::addColumn<QList<int>>("pauses"); // in seconds
        QTest::newRow("the folder's root is dropped") << QStringLiteral("a") << false << QList<int>{10, 15, 35, 60};
        QTest::newRow("a subfolder fails") << QStringLiteral("a/sub") << true << QList<int>{10, 15, 35, 75, 155, 300};
    }

    void failingFolderIsNeverGivenUp()
    {
        QFETCH(QString, failingPath);
        QFETCH(bool, serverAnswers);
        QFETCH(QList<int>, pauses);
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        setup.server.tree(QStringLiteral("alice"))->makePath(QStringLiteral("a/sub"));
        auto fault = ServerFault::on("PROPFIND", davRoot + failingPath);
        if (serverAnswers)
            fault.answer(500);
        else
            fault.deliver(ReplyDelivery::Mode::Drop);
        setup.server.addFault(fault);
        setup.manager->setSyncEnabled(false);
        setup.manager->scheduleFolder(a);
        milliseconds failingFor{0};
        for (int failures = 1; failingFor < 1h; ++failures) {
            QVERIFY(setup.runQueued(a));
            QCOMPARE(a->syncResult().status(), SyncResult::Error);
            QCOMPARE(a->consecutiveFailingSyncs(), failures);
            QCOMPARE(a->lastRunReachedServer(), serverAnswers);
            failingFor = a->failingFor();
            // Second by second, letting the polls end, until the time scheduler queues it.
            const milliseconds bound = GuiConstants::failedSyncMaxRetryDelay + 2 * timeSchedulerInterval;
            while (setup.queue().isEmpty() && milliseconds(a->msecSinceLastSync()) < bound) {
                setup.clock.advance(1000ms);
                QTRY_VERIFY(!a->etagJob());
            }
            QCOMPARE(setup.queue(), QStringList{"a"});
            const milliseconds pause = seconds(pauses.at(std::min(failures, int(pauses.size())) - 1));
            const milliseconds queuedAfter(a->msecSinceLastSync());
            QVERIFY2(queuedAfter > pause && queuedAfter <= pause + timeSchedulerInterval + 1000ms,
                     qPrintable(QStringLiteral("failure %1 retried after %2 ms").arg(failures).arg(queuedAfter.count())));
        }
    }

    // A burst of runs started by pushes fails within seconds while a subfolder's listing fails
    // for 15 s: the pause stays short, and the files come soon after the error ends.
    void burstOfFailingRunsKeepsTheRetryShort()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        FileTree *remote = setup.server.tree(QStringLiteral("alice"));
        remote->makePath(QStringLiteral("a/sub"));
        FileTree::Error error = FileTree::Error::None;
        QVERIFY(remote->writeFile(QStringLiteral("a/sub/new.txt"), "new", 1700000000, &error));
        setup.server.addFault(ServerFault::on("PROPFIND", davRoot + QStringLiteral("a/sub")).answer(500));
        milliseconds firstFailure{0};
        for (int failures = 1; failures <= 5; ++failures) {
            setup.manager->scheduleFolder(a);
            QCOMPARE(setup.startNext(), a);
            QVERIFY(setup.finishRun(a));
            QCOMPARE(a->consecutiveFailingSyncs(), failures);
            if (failures == 1)
                firstFailure = setup.clock.now();
            setup.clock.advance(500ms);
        }
        QVERIFY(a->failingFor() < 4s);
        // Second by second; a run that starts meanwhile fails too, until the error ends.
        const auto step = [&setup, a] {
            setup.clock.advance(1000ms);
            QTRY_VERIFY(!a->etagJob());
            if (setup.manager->currentSyncFolder() == a)
                QVERIFY(setup.finishRun(a));
        };
        while (setup.clock.now() - firstFailure < 15s)
            step();
        setup.server.clearFaults();

        const QString arrived = setup.dir.filePath(QStringLiteral("a/sub/new.txt"));
        milliseconds sinceErrorEnded{0};
        for (; !QFile::exists(arrived) && sinceErrorEnded < 10min; sinceErrorEnded += 1000ms) {
            step();
        }
        QVERIFY2(sinceErrorEnded <= 30s, qPrintable(QStringLiteral("%1 ms after the error ended").arg(sinceErrorEnded.count())));
    }

    // A file still being written asks for another run each time. Once the folder's immediate
    // follow-ups are used up, the time scheduler still comes back for it, however long it has
    // been written, so it goes up soon after it settles even when nothing else happens in the
    // folder.
    void changingFileIsTakenUpOnceItSettles()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        QVERIFY(writeLocalFile(setup.dir.filePath(QStringLiteral("a/copying.bin")), "part"));
        const milliseconds minimumAge = SyncEngine::minimumFileAgeForUpload;
        auto restore = qScopeGuard([minimumAge] { SyncEngine::minimumFileAgeForUpload = minimumAge; });
        // Written an hour ago, but still too young: no file event, only the age decides.
        SyncEngine::minimumFileAgeForUpload = 2h;
        setup.manager->setSyncEnabled(false);
        setup.manager->scheduleFolder(a);
        int runs = 0;
        while (!setup.queue().isEmpty() && runs < 10) {
            QVERIFY(setup.runQueued(a));
            QCOMPARE(a->syncResult().status(), SyncResult::Success);
            setup.clock.advance(GuiConstants::folderSelfScheduleDelay);
            ++runs;
        }
        QVERIFY2(runs > 1 && runs < 10, qPrintable(QString::number(runs)));
        FileTree *remote = setup.server.tree(QStringLiteral("alice"));
        QVERIFY(!remote->find(QStringLiteral("a/copying.bin")));

        // Still written for ten minutes: the time scheduler keeps coming back for it.
        const milliseconds writing = 10min;
        for (milliseconds waited{0}; waited < writing; waited += 1000ms) {
            setup.clock.advance(1000ms);
            QTRY_VERIFY(!a->etagJob());
            if (!setup.queue().isEmpty())
                QVERIFY(setup.runQueued(a));
        }
        QVERIFY(!remote->find(QStringLiteral("a/copying.bin")));

        SyncEngine::minimumFileAgeForUpload = 0ms;
        const milliseconds bound = GuiConstants::failedSyncFirstRetryDelay + 2 * timeSchedulerInterval;
        while (setup.queue().isEmpty() && milliseconds(a->msecSinceLastSync()) < bound) {
            setup.clock.advance(1000ms);
            QTRY_VERIFY(!a->etagJob());
        }
        QCOMPARE(setup.queue(), QStringList{"a"});
        QVERIFY(setup.runQueued(a));
        QVERIFY(remote->find(QStringLiteral("a/copying.bin")));
    }

    // A cause of another run that never goes away gets a pause that grows with the time the
    // folder has been asking: over an hour the folder runs a couple of dozen times, not every
    // 15 s, and never gives the file up. Every failing item now has a back-off of its own, so
    // the first row makes each run ask for another the way discovery does; the locked file
    // rows keep the item's own requests few.
    void followUpsThatNeverEndSlowDown_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("every run asks for another") << QByteArray();
        QTest::newRow("PUT answered 423") << QByteArray("PUT");
        QTest::newRow("GET answered 423") << QByteArray("GET");
    }

    void followUpsThatNeverEndSlowDown()
    {
        QFETCH(QByteArray, method);
        Setup setup;
        const BlacklistTime wallClock(setup.clock); // the locked file's back-off ends on the test's clock
        Folder *a = setup.addFolder(QStringLiteral("a"));
        const QString file = QStringLiteral("a/locked.bin");
        if (method == "PUT") {
            QVERIFY(writeLocalFile(setup.dir.filePath(file), "data"));
        } else if (method == "GET") {
            FileTree::Error error = FileTree::Error::None;
            QVERIFY(setup.server.tree(QStringLiteral("alice"))->writeFile(file, "data", 1700000000, &error));
        } else {
            SyncEngine &engine = a->syncEngine();
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine,
                             [&engine](SyncFileItemVector &) { engine._anotherSyncNeeded = SyncEngine::FollowUpNow; });
        }
        if (!method.isEmpty())
            setup.server.addFault(ServerFault::on(method, davRoot + file).answer(423));
        QSignalSpy started(a, &Folder::syncStarted);
        setup.manager->scheduleFolder(a);
        for (milliseconds waited{0}; waited < 1h; waited += timeSchedulerInterval) {
            setup.clock.advance(timeSchedulerInterval);
            QTRY_VERIFY(!a->etagJob());
            if (setup.manager->currentSyncFolder() == a)
                QVERIFY(setup.finishRun(a));
        }
        QVERIFY2(started.size() <= 30, qPrintable(QStringLiteral("%1 runs in an hour").arg(started.size())));
        if (method.isEmpty()) {
            // Still asking at the end: it keeps coming back, only more slowly.
            QVERIFY2(started.size() >= 10, qPrintable(QStringLiteral("%1 runs in an hour").arg(started.size())));
            return;
        }
        const int sent = setup.server.requests(method, davRoot + file).size();
        QVERIFY2(sent >= 2 && sent <= 30, qPrintable(QStringLiteral("%1 requests in an hour").arg(sent)));
    }

    // Every request is dropped while the push socket stays up, so neither the account's checks
    // nor the polls run and nothing changes on the server to be pushed. Once the server
    // answers again, the folder that failed meanwhile runs within about a minute.
    void outageWithPushUpEndsWithARunSoonAfterTheServerIsBack()
    {
        Setup setup;
        setup.server.enablePush();
        setup.connectAccount();
        Folder *a = setup.addFolder(QStringLiteral("a"));
        QVERIFY(writeLocalFile(setup.dir.filePath(QStringLiteral("a/up.txt")), "up"));
        FileTree::Error error = FileTree::Error::None;
        QVERIFY(setup.server.tree(QStringLiteral("alice"))->writeFile(QStringLiteral("a/down.txt"), "down", 1700000000, &error));
        setup.account->setPushNotificationsReconnectInterval(60 * 60 * 1000);
        setup.account->setCapabilities(setup.server.capabilities().toVariantMap());
        QTRY_VERIFY(setup.account->pushNotifications() && setup.account->pushNotifications()->isReady());
        QTRY_COMPARE(setup.state->connectionStatus(), ConnectionValidator::Connected); // its first check is done
        QCOMPARE(setup.queue(), QStringList{"a"}); // the push client's catch-up after connecting

        setup.server.addFault(ServerFault::on("*", davRoot).deliver(ReplyDelivery::Mode::Drop).byPrefix());
        // Advances the clock a second at a time until the folder starts; the time it took.
        const auto waitForStart = [&setup, a](milliseconds bound) {
            milliseconds waited{0};
            while (setup.manager->currentSyncFolder() != a && waited < bound) {
                setup.clock.advance(1000ms);
                waited += 1000ms;
            }
            return waited;
        };
        for (int failures = 1; failures <= 5; ++failures) {
            QVERIFY(waitForStart(GuiConstants::failedSyncMaxRetryDelay + 10000ms) <= GuiConstants::failedSyncRetryDelay + 10000ms);
            QVERIFY(setup.finishRun(a));
            QCOMPARE(a->consecutiveFailingSyncs(), failures);
        }
        QCOMPARE(setup.state->state(), AccountState::Connected);

        setup.server.clearFaults();
        const milliseconds untilRun = waitForStart(GuiConstants::failedSyncMaxRetryDelay + 10000ms);
        QVERIFY2(untilRun <= GuiConstants::failedSyncRetryDelay + timeSchedulerInterval + 1000ms,
                 qPrintable(QStringLiteral("ran %1 ms after the server was back").arg(untilRun.count())));
        QVERIFY(setup.finishRun(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Success);
        QCOMPARE(setup.server.tree(QStringLiteral("alice"))->find(QStringLiteral("a/up.txt"))->content.toByteArray(), QByteArray("up"));
        QVERIFY(QFile::exists(setup.dir.filePath(QStringLiteral("a/down.txt"))));
    }

    // A folder whose runs failed for the connection waits a pause that grows with the time it has
    // been failing. A connection check that succeeds after failed ones, once the server answers
    // again, lets it run at once; a folder that failed for another cause keeps its pause.
    void connectionCheckAfterFailuresStartsTheFoldersThatFailedForIt()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        Folder *b = setup.addFolder(QStringLiteral("b"));
        setup.server.tree(QStringLiteral("alice"))->makePath(QStringLiteral("b/sub"));
        QVERIFY(writeLocalFile(setup.dir.filePath(QStringLiteral("a/up.txt")), "up"));
        setup.server.addFault(ServerFault::on("*", davRoot + QStringLiteral("a")).deliver(ReplyDelivery::Mode::Drop).byPrefix());
        setup.server.addFault(ServerFault::on("PROPFIND", davRoot + QStringLiteral("b/sub")).answer(500));
        for (Folder *folder : {a, b}) {
            setup.manager->scheduleFolder(folder);
            QCOMPARE(setup.startNext(), folder);
            QVERIFY(setup.finishRun(folder));
            QCOMPARE(folder->consecutiveFailingSyncs(), 1);
        }
        QVERIFY(a->lastRunFailedForConnection());
        QVERIFY(!b->lastRunFailedForConnection());
        QVERIFY(setup.queue().isEmpty());
        setup.state->slotConnectionValidatorResult(ConnectionValidator::Timeout, {QStringLiteral("Timeout")});

        setup.server.clearFaults();
        setup.state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        QCOMPARE(setup.queue(), QStringList{"a"});
        setup.clock.advance(0ms);
        QCOMPARE(setup.manager->currentSyncFolder(), a);
        QVERIFY(setup.finishRun(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Success);
        QVERIFY(setup.server.tree(QStringLiteral("alice"))->find(QStringLiteral("a/up.txt")));
    }

    // A files push asks for a run while the folder runs: it is queued, and the running run keeps
    // its result. Its failure stays its own; the next run only skips the waiting item.
    void scheduleRequestLeavesTheRunningResultAlone()
    {
        Setup setup;
        const BlacklistTime wallClock(setup.clock);
        Folder *a = setup.addFolder(QStringLiteral("a"));
        QVERIFY(writeLocalFile(setup.dir.filePath(QStringLiteral("a/f.txt")), "data"));
        setup.server.addFault(
            ServerFault::on("PUT", davRoot + QStringLiteral("a/f.txt")).answer(500).deliver(ReplyDelivery::Mode::Hold).hits(1));
        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.startNext(), a);
        QTRY_COMPARE(setup.server.heldReplyCount(), 1);

        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.queue(), QStringList{"a"});
        QCOMPARE(a->syncResult().status(), SyncResult::SyncRunning);
        setup.server.releaseHeldReplies();
        QVERIFY(setup.finishRun(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Error);
        QCOMPARE(a->consecutiveFailingSyncs(), 1);

        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Problem);
        QVERIFY(a->syncResult().errorStrings().isEmpty());
        QCOMPARE(a->syncResult().numItemsAwaitingRetry(), 1);
        QCOMPARE(a->consecutiveFailingSyncs(), 0);
    }

    // A run that fails before it gets to an item keeps the retry time an earlier run noted for
    // it, also when the failing run noted a later one for another item: a listing that fails at
    // the folder's root, or a run for one other file only (as opening a file for editing starts)
    // whose download fails.
    void itemRetryOutlivesAFailingRun_data()
    {
        QTest::addColumn<bool>("otherFileOnly");
        QTest::newRow("the folder's root fails") << false;
        QTest::newRow("a run for another file fails later") << true;
    }

    void itemRetryOutlivesAFailingRun()
    {
        QFETCH(bool, otherFileOnly);
        Setup setup;
        const BlacklistTime wallClock(setup.clock);
        Folder *a = setup.addFolder(QStringLiteral("a"));
        FileTree *remote = setup.server.tree(QStringLiteral("alice"));
        FileTree::Error error = FileTree::Error::None;
        QVERIFY(remote->writeFile(QStringLiteral("a/g.txt"), "old", 1700000000, &error));
        QVERIFY(writeLocalFile(setup.dir.filePath(QStringLiteral("a/f.txt")), "data"));
        setup.server.addFault(ServerFault::on("PUT", davRoot + QStringLiteral("a/f.txt")).answer(500).hits(1));
        setup.manager->setSyncEnabled(false);
        setup.manager->scheduleFolder(a);
        QVERIFY(setup.runQueued(a)); // the PUT fails: a back-off of 25 s
        const qint64 retryAt = a->journalDb()->errorBlacklistEntry(QStringLiteral("f.txt")).retryTime();
        const auto untilRetry = [retryAt] { return milliseconds(retryAt * 1000 - ErrorBlacklistClock::nowMSecs()); };

        if (otherFileOnly) {
            QVERIFY(remote->writeFile(QStringLiteral("a/g.txt"), "new", 1700000100, &error));
            setup.server.addFault(ServerFault::on("GET", davRoot + QStringLiteral("a/g.txt")).answer(500).hits(1));
            a->syncEngine().setSingleItemDiscoveryOptions({QStringLiteral("/"), QStringLiteral("g.txt"), nullptr});
        } else {
            setup.server.addFault(ServerFault::on("PROPFIND", davRoot + QStringLiteral("a")).answer(500).hits(1));
        }
        setup.clock.advance(timeSchedulerInterval * 4); // the retry of the failed run
        QVERIFY(setup.runQueued(a)); // fails before it gets to f.txt
        QCOMPARE(a->consecutiveFailingSyncs(), 2);
        if (otherFileOnly) {
            QCOMPARE(setup.server.requests("PUT", davRoot + QStringLiteral("a/f.txt")).size(), 1);
            QVERIFY(a->journalDb()->errorBlacklistEntry(QStringLiteral("g.txt")).retryTime() > retryAt);
        }
        // The file's 25 s back-off ends about 5 s from now, before the folder's own retry 10 s
        // after its failed run: the run that takes the file up is the one the item asked for.
        QVERIFY(untilRetry() > 0ms);
        QVERIFY2(untilRetry() <= 6s, qPrintable(QStringLiteral("%1 ms").arg(untilRetry().count())));

        setup.clock.advance(untilRetry() - 1ms);
        QVERIFY(setup.queue().isEmpty());
        setup.clock.advance(timeSchedulerInterval);
        QVERIFY(setup.runQueued(a));
        QCOMPARE(remote->find(QStringLiteral("a/f.txt"))->content.toByteArray(), QByteArray("data"));
    }

    // A full disk stops the runs, local changes included, until space is freed; then the
    // folder runs again without waiting for a retry or a change.
    void fullDiskWaitsForFreedSpace()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        FileTree::Error error = FileTree::Error::None;
        QVERIFY(setup.server.tree(QStringLiteral("alice"))->writeFile(QStringLiteral("a/new.txt"), "new", 1700000000, &error));
        qint64 freeBytes = 1000;
        a->syncEngine().setFreeSpaceProbe([&freeBytes](const QString &) { return freeBytes; });
        QSignalSpy started(a, &Folder::syncStarted);
        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Error);
        QVERIFY(a->isWaitingForSpace());

        a->scheduleThisFolderSoon(); // what a change the watcher reports asks for
        freeBytes += 4096; // other programs come and go
        // Past both retry pauses of failed runs.
        for (int tick = 0; tick < 14; ++tick)
            setup.clock.advance(5000ms);
        QCOMPARE(started.size(), 1);
        QVERIFY(setup.queue().isEmpty());
        // The account's own checks time out on the manual clock meanwhile.
        setup.state->setState(AccountState::Connected);

        freeBytes = qint64(10) * 1024 * 1024 * 1024;
        setup.clock.advance(Folder::spaceCheckInterval);
        QVERIFY(!a->isWaitingForSpace());
        QCOMPARE(setup.startNext(), a);
        QCOMPARE(started.size(), 2);
        QVERIFY(setup.finishRun(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Success);
        QVERIFY(QFile::exists(setup.dir.filePath(QStringLiteral("a/new.txt"))));
    }

    // A failed upload waits out the journal's back-off; a run that only skips it is no failure,
    // and the folder runs again whenever that back-off ends, however many runs failed before.
    void failedItemsAreRetriedWhenTheirBackoffEnds()
    {
        Setup setup;
        const BlacklistTime wallClock(setup.clock); // the journal's back-offs end on the test's clock
        Folder *a = setup.addFolder(QStringLiteral("a"));
        QVERIFY(writeLocalFile(setup.dir.filePath(QStringLiteral("a/f.txt")), "data"));
        ServerFault put = Test::statusFault("PUT", davRoot + QStringLiteral("a/f.txt"), 500);
        put.times = 2;
        setup.server.addFault(put);
        const auto backoff = [a] { return a->journalDb()->errorBlacklistEntry(QStringLiteral("f.txt")); };
        const auto untilRetry = [&backoff] { return milliseconds(backoff().retryTime() * 1000 - ErrorBlacklistClock::nowMSecs()); };
        // The run went through, so the scheduler counts no failure; the file is not synced yet.
        const auto waitsForItsRetry = [a, &backoff] {
            QCOMPARE(a->syncResult().status(), SyncResult::Problem);
            QCOMPARE(a->consecutiveFailingSyncs(), 0);
            QCOMPARE(a->syncResult().numItemsAwaitingRetry(), 1);
            QCOMPARE(a->syncResult().nextRetryTime(), QDateTime::fromSecsSinceEpoch(backoff().retryTime(), Qt::UTC));
        };
        setup.manager->setSyncEnabled(false);
        setup.manager->scheduleFolder(a);

        QVERIFY(setup.runQueued(a)); // the first 500: an error, with a back-off of 25 s
        QCOMPARE(a->syncResult().status(), SyncResult::Error);
        QCOMPARE(backoff()._ignoreDuration, 25);
        setup.clock.advance(15000ms); // the retry of a failed run
        QVERIFY(setup.runQueued(a)); // skips the file
        waitsForItsRetry();

        setup.clock.advance(untilRetry() - 1ms);
        QVERIFY(setup.queue().isEmpty());
        setup.clock.advance(timeSchedulerInterval);
        QVERIFY(setup.runQueued(a)); // the second 500: a back-off of 125 s
        QCOMPARE(backoff()._ignoreDuration, 125);
        waitsForItsRetry();

        setup.clock.advance(untilRetry() - 1ms);
        QVERIFY(setup.queue().isEmpty());
        setup.clock.advance(timeSchedulerInterval);
        QVERIFY(setup.runQueued(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Success);
        QCOMPARE(a->syncResult().numItemsAwaitingRetry(), 0);
        QCOMPARE(setup.server.tree(QStringLiteral("alice"))->find(QStringLiteral("a/f.txt"))->content.toByteArray(),
                 QByteArray("data"));
        setup.clock.advance(300000ms);
        QVERIFY(setup.queue().isEmpty());
    }

    // A transfer whose connection drops again and again is tried again by the folder on its
    // own, each time its back-off ends, until it goes through. After the first cut the failed
    // run's retry brings it back; from then on each run that tries it ends as a problem, not a
    // failure, so it is the item's own back-off (isBlacklistRetryDue) that brings the folder
    // back, however soon the run-level retries give up. The cuts go on while the server answers
    // the runs, so that back-off grows.
    void droppedTransfersAreRetriedByTheFolder_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("PUT dropped four times") << true;
        QTest::newRow("GET dropped four times") << false;
    }

    void droppedTransfersAreRetriedByTheFolder()
    {
        QFETCH(bool, upload);
        Setup setup;
        const BlacklistTime wallClock(setup.clock);
        Folder *a = setup.addFolder(QStringLiteral("a"));
        const QString file = QStringLiteral("a/f.txt");
        const QString localFile = setup.dir.filePath(file);
        FileTree *tree = setup.server.tree(QStringLiteral("alice"));
        if (upload) {
            QVERIFY(writeLocalFile(localFile, "data"));
        } else {
            FileTree::Error error = FileTree::Error::None;
            QVERIFY(tree->writeFile(file, "data", 1700000000, &error));
        }
        const QByteArray method = upload ? "PUT" : "GET";
        // Dropped before the server acts on it.
        setup.server.addFault(ServerFault::on(method, davRoot + file).answer(500).deliver(ReplyDelivery::Mode::Drop));
        // The network layer may resend a dropped request once by itself: a run counts as a try.
        const auto sent = [&] { return setup.server.requests(method, davRoot + file).size(); };
        // Moves the clock until the folder starts a run by itself, at the latest the scheduler's
        // look after the item's back-off ends, and lets that run end.
        QSignalSpy started(a, &Folder::syncStarted);
        const auto retriedByItself = [&] {
            const int runs = started.size();
            const qint64 retryTime = a->journalDb()->errorBlacklistEntry(QStringLiteral("f.txt")).retryTime();
            const milliseconds longestWait =
                milliseconds(qMax<qint64>(0, retryTime * 1000 - ErrorBlacklistClock::nowMSecs())) + timeSchedulerInterval;
            for (milliseconds waited{0}; waited <= longestWait; waited += timeSchedulerInterval) {
                setup.clock.advance(timeSchedulerInterval);
                if (started.size() > runs)
                    return setup.finishRun(a);
            }
            return false;
        };

        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        for (int tries = 2; tries <= 4; ++tries) {
            const int before = sent();
            QVERIFY2(retriedByItself(), qPrintable(QStringLiteral("no try %1").arg(tries)));
            QVERIFY2(sent() > before, qPrintable(QStringLiteral("try %1 sent nothing").arg(tries)));
            QVERIFY(a->journalDb()->errorBlacklistEntry(QStringLiteral("f.txt")).isValid());
        }
        setup.server.clearFaults();
        QVERIFY(retriedByItself());
        QCOMPARE(a->syncResult().status(), SyncResult::Success);
        QCOMPARE(tree->find(file)->content.toByteArray(), QByteArray("data"));
        QFile local(localFile);
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), QByteArray("data"));
        QVERIFY(!a->journalDb()->errorBlacklistEntry(QStringLiteral("f.txt")).isValid());
    }

    // A server file for a folder the user made read-only cannot be written and waits; once the
    // permission is given back, the change the watcher reports brings it at the next run, not
    // when its back-off ends. Another change leaves the back-off as it is.
    void locallyBlockedDownloadComesOnceTheCauseIsGone()
    {
        if (!Test::obeyFilePermissions())
            QSKIP("file permissions do not bind here");
        Setup setup;
        const BlacklistTime wallClock(setup.clock);
        Folder *a = setup.addFolder(QStringLiteral("a"));
        // What the engine itself touched counts as its own change for a few seconds of this clock.
        a->syncEngine().setMonotonicClock([&setup] { return qint64(setup.clock.now().count()); });
        FileTree *tree = setup.server.tree(QStringLiteral("alice"));
        tree->makePath(QStringLiteral("a/ro"));
        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        const QString readOnly = setup.dir.filePath(QStringLiteral("a/ro"));
        QVERIFY(QFileInfo(readOnly).isDir());
        const auto restore = qScopeGuard([readOnly] { QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));

        FileTree::Error error = FileTree::Error::None;
        QVERIFY(tree->writeFile(QStringLiteral("a/ro/new.txt"), "new", 1700000000, &error));
        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        const auto entry = [a] { return a->journalDb()->errorBlacklistEntry(QStringLiteral("ro/new.txt")); };
        QVERIFY(entry().isValid());

        // A change elsewhere in the folder ends nothing.
        const QString other = setup.dir.filePath(QStringLiteral("a/other.txt"));
        QVERIFY(writeLocalFile(other, "other"));
        a->slotWatchedPathChanged(other, Folder::ChangeReason::Other);
        QVERIFY(entry().isValid());

        setup.clock.advance(5000ms); // the user's change comes later than the engine's own
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        a->slotWatchedPathChanged(readOnly, Folder::ChangeReason::Other);
        QVERIFY(!entry().isValid());
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        QFile arrived(setup.dir.filePath(QStringLiteral("a/ro/new.txt")));
        QVERIFY(arrived.open(QIODevice::ReadOnly));
        QCOMPARE(arrived.readAll(), QByteArray("new"));
    }

    // A failed upload keeps its back-off through events that change nothing, as indexers and
    // tag writers cause them: a chmod, the file opened for writing and closed, its folder's mode
    // set to what it was. An edit of the file ends it.
    void eventsThatChangeNothingKeepTheBackoff()
    {
        Setup setup;
        const BlacklistTime wallClock(setup.clock);
        Folder *a = setup.addFolder(QStringLiteral("a"));
        const QString folder = setup.dir.filePath(QStringLiteral("a/d"));
        const QString file = folder + QStringLiteral("/f.txt");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeLocalFile(file, "data"));
        setup.server.addFault(ServerFault::on("PUT", davRoot + QStringLiteral("a/d/f.txt")).answer(500));
        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        const auto entry = [a] { return a->journalDb()->errorBlacklistEntry(QStringLiteral("d/f.txt")); };
        QVERIFY(entry().isValid());

        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        a->slotWatchedPathChanged(file, Folder::ChangeReason::Other);
        QVERIFY(entry().isValid());
        QFile opened(file);
        QVERIFY(opened.open(QIODevice::ReadWrite));
        opened.close();
        a->slotWatchedPathChanged(file, Folder::ChangeReason::Other);
        QVERIFY(entry().isValid());
        QVERIFY(QFile::setPermissions(folder, QFileInfo(folder).permissions()));
        a->slotWatchedPathChanged(folder, Folder::ChangeReason::Other);
        QVERIFY(entry().isValid());

        QVERIFY(writeLocalFile(file, "edited"));
        QVERIFY(FileSystem::setModTime(file, QDateTime::currentSecsSinceEpoch() - 60));
        a->slotWatchedPathChanged(file, Folder::ChangeReason::Other);
        QVERIFY(!entry().isValid());
    }

    // Events that change nothing come while an upload fails again and again; then the file is
    // edited, and the watcher drops that report as a repeat of the last one within its window.
    // The run that finds the edit fails too: the edit's back-off starts short, not on the ladder.
    void realChangeAfterMetadataEventsRestartsTheBackoff()
    {
        Setup setup;
        const BlacklistTime wallClock(setup.clock);
        Folder *a = setup.addFolder(QStringLiteral("a"));
        const QString file = setup.dir.filePath(QStringLiteral("a/f.txt"));
        QVERIFY(writeLocalFile(file, "data"));
        const qint64 firstTime = QDateTime::currentSecsSinceEpoch() - 120;
        QVERIFY(FileSystem::setModTime(file, firstTime));
        setup.server.addFault(Test::statusFault("PUT", davRoot + QStringLiteral("a/f.txt"), 500));
        const auto backoff = [a] { return a->journalDb()->errorBlacklistEntry(QStringLiteral("f.txt")); };
        const auto untilRetry = [&backoff] { return milliseconds(backoff().retryTime() * 1000 - ErrorBlacklistClock::nowMSecs()); };
        setup.manager->setSyncEnabled(false);
        setup.manager->scheduleFolder(a);
        QVERIFY(setup.runQueued(a));
        QCOMPARE(backoff()._retryCount, 1);
        setup.clock.advance(untilRetry() + timeSchedulerInterval);
        setup.manager->scheduleFolder(a);
        QVERIFY(setup.runQueued(a));
        QCOMPARE(backoff()._retryCount, 2);
        QCOMPARE(backoff()._ignoreDuration, 125);

        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        a->slotWatchedPathChanged(file, Folder::ChangeReason::Other);
        QVERIFY(FileSystem::setModTime(file, firstTime));
        a->slotWatchedPathChanged(file, Folder::ChangeReason::Other);
        QFile opened(file);
        QVERIFY(opened.open(QIODevice::ReadWrite));
        opened.close();
        a->slotWatchedPathChanged(file, Folder::ChangeReason::Other);
        QCOMPARE(backoff()._retryCount, 2);

        QVERIFY(writeLocalFile(file, "edited"));
        QVERIFY(FileSystem::setModTime(file, firstTime + 60));
        setup.manager->scheduleFolder(a);
        QVERIFY(setup.runQueued(a));
        QCOMPARE(backoff()._retryCount, 1);
        QCOMPARE(backoff()._ignoreDuration, 25);
    }

    // Waiting for space holds back downloads only: local changes still go up.
    void localChangesGoUpWhileDownloadsWaitForSpace()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        FileTree *tree = setup.server.tree(QStringLiteral("alice"));
        FileTree::Error error = FileTree::Error::None;
        QVERIFY(tree->writeFile(QStringLiteral("a/old.txt"), "old", 1700000000, &error));
        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        QCOMPARE(a->syncResult().status(), SyncResult::Success);
        QTRY_VERIFY(!a->etagJob()); // the check after a run with changes, before the server changes

        // Enough for a run, too little for the download.
        a->syncEngine().setFreeSpaceProbe([](const QString &) { return criticalFreeSpaceLimit() + 1; });
        QVERIFY(tree->writeFile(QStringLiteral("a/new.txt"), "new", 1700000000, &error));
        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        QVERIFY(a->isWaitingForSpace());
        QVERIFY(setup.queue().isEmpty());

        const QString edited = setup.dir.filePath(QStringLiteral("a/old.txt"));
        const QString added = setup.dir.filePath(QStringLiteral("a/local.txt"));
        QVERIFY(writeLocalFile(edited, "edited"));
        QVERIFY(writeLocalFile(added, "added"));
        a->slotWatchedPathChanged(edited, Folder::ChangeReason::Other);
        a->slotWatchedPathChanged(added, Folder::ChangeReason::Other);
        setup.clock.advance(SyncEngine::minimumFileAgeForUpload);
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        // The watcher, set up late, may report the writes during that run: the files go with the next.
        if (!tree->find(QStringLiteral("a/local.txt")) || !tree->find(QStringLiteral("a/old.txt"))->content.toByteArray().startsWith("edited")) {
            setup.manager->scheduleFolder(a);
            QCOMPARE(setup.startNext(), a);
            QVERIFY(setup.finishRun(a));
        }
        QVERIFY(tree->find(QStringLiteral("a/local.txt")));
        QCOMPARE(tree->find(QStringLiteral("a/old.txt"))->content.toByteArray(), QByteArray("edited"));
        QCOMPARE(tree->find(QStringLiteral("a/local.txt"))->content.toByteArray(), QByteArray("added"));
        QVERIFY(!QFile::exists(setup.dir.filePath(QStringLiteral("a/new.txt"))));
        QVERIFY(a->isWaitingForSpace());
    }

    void oneEtagRequestAtATimeInAliasOrder()
    {
        ConfigFile().setRemotePollInterval(45000ms);
        Setup setup;
        AccountPtr otherAccount = Test::makeAccount(setup.server, QStringLiteral("alice"), QStringLiteral("secret"));
        AccountStatePtr otherState(new AccountState(otherAccount));
        otherState->setState(AccountState::Connected);
        Folder *c = setup.addFolder(QStringLiteral("c"));
        Folder *a = setup.addFolder(QStringLiteral("a"));
        Folder *b = setup.addFolder(QStringLiteral("b"), otherState.data());
        setup.manager->setSyncEnabled(false);
        auto fault = Test::silentFault("PROPFIND", davRoot + QStringLiteral("a"));
        fault.times = 1;
        setup.server.addFault(fault);
        setup.server.clearRequests();
        auto requestedFolders = [&setup] {
            QStringList names;
            // The account's own checks list the root; folder roots lie below it.
            for (const auto &request : setup.server.requests("PROPFIND")) {
                const QString name = request.path.mid(davRoot.size()).section(QLatin1Char('/'), 0, 0);
                if (!name.isEmpty())
                    names << name;
            }
            return names;
        };

        setup.clock.advance(44999ms);
        QCoreApplication::processEvents();
        QVERIFY(!a->etagJob());
        setup.clock.advance(1ms);
        QTRY_VERIFY(!requestedFolders().isEmpty());
        QTRY_COMPARE(requestedFolders(), QStringList{"a"});
        // The others wait their turn unsent while a's request is open.
        QTRY_VERIFY(b->etagJob() && c->etagJob());
        QVERIFY(!b->etagJob()->reply());
        QVERIFY(!c->etagJob()->reply());

        setup.clock.advance(Folder::etagJobTimeout);
        QTRY_VERIFY(!a->etagJob());
        QTRY_COMPARE(requestedFolders(), (QStringList{"a", "b", "c"}));
        QTRY_VERIFY(!b->etagJob() && !c->etagJob());
        // b and c changed since they were never synced: queued, not started.
        QCOMPARE(setup.queue(), (QStringList{"b", "c"}));

        // Queued, busy and paused folders are not polled.
        setup.server.clearRequests();
        a->setSyncPaused(true);
        setup.clock.advance(45000ms);
        QCoreApplication::processEvents();
        QVERIFY(!a->etagJob() && !b->etagJob() && !c->etagJob());
        QVERIFY(requestedFolders().isEmpty());
    }

    void forcedSyncIntervalQueuesIdleFolders_data()
    {
        QTest::addColumn<milliseconds>("configured");
        QTest::addColumn<bool>("pollIntervalInstead");
        QTest::newRow("above the poll interval") << 120000ms << false;
        QTest::newRow("below the poll interval") << 10000ms << true;
    }

    void forcedSyncIntervalQueuesIdleFolders()
    {
        QFETCH(milliseconds, configured);
        QFETCH(bool, pollIntervalInstead);
        const milliseconds interval = pollIntervalInstead ? ConfigFile().remotePollInterval() : configured;
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue(ConfigFile().defaultConnection() + QStringLiteral("/forceSyncInterval"),
                          qint64(configured.count()));
        settings.sync();
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        // After a run the polls find the same ETag: only the interval queues the folder again.
        setup.manager->scheduleFolder(a);
        QCOMPARE(setup.startNext(), a);
        QVERIFY(setup.finishRun(a));
        setup.manager->setSyncEnabled(false); // the queue holds what the time scheduler queued
        milliseconds queuedAfter{-1};
        connect(setup.manager.get(), &FolderMan::scheduleQueueChanged, this, [&] {
            if (queuedAfter < 0ms && !setup.queue().isEmpty())
                queuedAfter = milliseconds(a->msecSinceLastSync());
        });
        while (queuedAfter < 0ms && milliseconds(a->msecSinceLastSync()) < 10 * interval) {
            setup.clock.advance(5000ms);
            QTRY_VERIFY(!a->etagJob());
        }
        QCOMPARE(setup.queue(), QStringList{"a"});
        // The time scheduler looks every 5 s.
        QVERIFY(queuedAfter > interval);
        QVERIFY(queuedAfter <= interval + 5000ms);
        settings.remove(ConfigFile().defaultConnection() + QStringLiteral("/forceSyncInterval"));
    }

    void filesPushQueuesTheAccountsFoldersInsteadOfPolling()
    {
        Setup setup;
        PushServer *push = setup.server.enablePush();
        AccountPtr otherAccount = Test::makeAccount(setup.server, QStringLiteral("alice"), QStringLiteral("secret"));
        AccountStatePtr otherState(new AccountState(otherAccount));
        otherState->setState(AccountState::Connected);
        setup.manager->setSyncEnabled(false);
        setup.addFolder(QStringLiteral("a"));
        setup.addFolder(QStringLiteral("b"));
        setup.addFolder(QStringLiteral("c"), otherState.data());
        setup.account->setPushNotificationsReconnectInterval(60 * 60 * 1000);
        setup.account->setCapabilities(setup.server.capabilities().toVariantMap());
        // A ready push client reports file changes once, for what it may have missed.
        QTRY_COMPARE(setup.queue(), (QStringList{"a", "b"}));
        QVERIFY(setup.account->pushNotifications()->isReady());
        setup.manager->setSyncEnabled(true);
        for (int run = 0; run < 2; ++run)
            QVERIFY(setup.finishRun(setup.startNext()));
        setup.manager->setSyncEnabled(false);

        // Only the folder of the account without push is polled; it changed, so it is queued.
        setup.server.clearRequests();
        setup.clock.advance(ConfigFile().remotePollInterval());
        QTRY_COMPARE(setup.queue(), QStringList{"c"});
        for (const auto &request : setup.server.requests("PROPFIND"))
            QVERIFY(!request.path.startsWith(davRoot + QLatin1Char('a')) && !request.path.startsWith(davRoot + QLatin1Char('b')));

        push->notify(QStringLiteral("alice"), QStringLiteral("notify_file"));
        QTRY_COMPARE(setup.queue(), (QStringList{"c", "a", "b"}));
    }

    void lockedFileSyncsItsFolderOnceFree()
    {
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        setup.manager->setSyncEnabled(false);
        const QString file = a->path() + QStringLiteral("locked.txt");
        const QString outside = setup.dir.filePath(QStringLiteral("elsewhere.txt"));
        QSignalSpy changed(a, &Folder::watchedFileChangedExternally);
        Q_EMIT a->syncEngine().seenLockedFile(file);
        Q_EMIT a->syncEngine().seenLockedFile(outside);
        QVERIFY(setup.manager->lockWatcher().contains(file));

        setup.clock.advance(LockWatcher::defaultCheckInterval);
        QVERIFY(!setup.manager->lockWatcher().contains(file));
        QVERIFY(!setup.manager->lockWatcher().contains(outside));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toString(), file);
        setup.clock.advance(SyncEngine::minimumFileAgeForUpload);
        QCOMPARE(setup.queue(), QStringList{"a"});
    }

    void restartWaitsForTheEtagChainToRunDry()
    {
        Test::RecordingProcessRunner runner;
        Setup setup;
        Folder *a = setup.addFolder(QStringLiteral("a"));
        setup.manager->setSyncEnabled(false);
        setup.manager->slotScheduleAppRestart();
        QCoreApplication::processEvents();
        QVERIFY(runner.calls().isEmpty());

        setup.clock.advance(ConfigFile().remotePollInterval());
        QTRY_VERIFY(a->etagJob());
        QVERIFY(runner.calls().isEmpty());
        QTRY_COMPARE(runner.calls().size(), 1);
        QVERIFY(!a->etagJob());
        QVERIFY(runner.calls().first().detached);
    }

    void restartLeavesOutAccountSetUp_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("restart");

        const QString program = QStringLiteral("/usr/bin/Vantora");
        QTest::newRow("plain") << QStringList{program, "--logdebug", "--confdir", "/c"}
                               << QStringList{program, "--logdebug", "--confdir", "/c"};
        QTest::newRow("set-up with values")
            << QStringList{program, "--serverurl", "https://s", "--userid", "u", "--apppassword", "secret",
                           "--localdirpath", "/l", "--remotedirpath", "/r", "--isvfsenabled", "1", "--background"}
            << QStringList{program, "--background"};
        QTest::newRow("option without value") << QStringList{program, "--userid", "--apppassword", "secret", "--logdebug"}
                                              << QStringList{program, "--logdebug"};
        QTest::newRow("option at the end") << QStringList{program, "--logdebug", "--apppassword"}
                                           << QStringList{program, "--logdebug"};
    }

    void restartLeavesOutAccountSetUp()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, restart);
        QCOMPARE(FolderMan::restartArguments(arguments), restart);
    }

    void restartStartsTheProgramDetached()
    {
        Test::RecordingProcessRunner runner;
        FolderMan manager;
        manager.restartApplication();
        QCOMPARE(runner.calls().size(), 1);
        const auto call = runner.calls().first();
        QVERIFY(call.detached);
        QCOMPARE(call.program, QCoreApplication::applicationFilePath());
        QCOMPARE(call.arguments, QCoreApplication::arguments().mid(1));
    }
};

QTEST_GUILESS_MAIN(TestFolderScheduling)
#include "testfolderscheduling.moc"
