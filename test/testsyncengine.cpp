// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncengine.h"

#include "account.h"
#include "cleanuppollsjobstandin.h"
#include "discoverystandin.h"
#include "envvars.h"
#include "netfixture.h"
#include "propagatorstandin.h"
#include "syncjournaldb.h"
#include "testutils.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

using Instruction = FsWalkEnums::SyncInstructions;

SyncFileItemPtr makeItem(const QString &file, Instruction instruction, SyncFileItem::Direction direction,
                         ItemType type = FsWalkEnums::ItemTypeFile)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    item->_modtime = 1600000000;
    item->_etag = "etag-" + file.toUtf8();
    return item;
}

// A virtual-file implementation whose suffix and metadata updates the test controls.
class RecordingVfs : public VfsOff
{
public:
    Mode mode() const override { return _mode; }
    QString fileSuffix() const override { return _suffix; }
    Result<void, QString> updateMetadata(const QString &filePath, qint64, qint64, const QByteArray &) override
    {
        _metadataUpdates.append(filePath);
        return {};
    }

    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filePath, const SyncFileItem &,
                                                                     const QString &) override
    {
        _converted.append(filePath);
        return ConvertToPlaceholderResult::Ok;
    }

    Mode _mode = WithSuffix;
    QStringList _converted;
    QString _suffix = QStringLiteral(".vantora");
    QStringList _metadataUpdates;
};

// One sync folder with its journal and engine; the discovery and propagation stand-ins play the
// server and the disk.
struct Folder
{
    explicit Folder(const AccountPtr &account, const QString &journalName = QStringLiteral(".sync_test.db"))
        : localPath(dir.path() + QStringLiteral("/sync/"))
        , journal(dir.path() + QLatin1Char('/') + journalName)
    {
        QDir().mkpath(localPath);
        options._vfs = QSharedPointer<Vfs>(new VfsOff);
        engine = std::make_unique<SyncEngine>(account, localPath, options, QStringLiteral("/"), &journal);
        engine->setFreeSpaceProbe([](const QString &) { return qint64(1) << 40; });
    }

    QTemporaryDir dir;
    QString localPath;
    SyncJournalDb journal;
    SyncOptions options;
    std::unique_ptr<SyncEngine> engine;
};

void discover(const SyncFileItemVector &items)
{
    DiscoveryPhaseStandIn::setScript([items](DiscoveryPhaseStandIn &phase, ProcessDirectoryJobStandIn &) {
        for (const auto &item : items)
            Q_EMIT phase.itemDiscovered(item);
    });
}

// The next propagations wait for completeAll(); the last one is reported through held.
void holdPropagation(PropagatorStandIn **held = nullptr)
{
    PropagatorStandIn::setScript([held](PropagatorStandIn &p) {
        p._hold = true;
        if (held)
            *held = &p;
    });
}

QStringList filesOf(const SyncFileItemVector &items)
{
    QStringList files;
    for (const auto &item : items)
        files.append(item->_file);
    return files;
}

}

class TestSyncEngine : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

    // Runs one sync to its end; returns the success flag of finished().
    static bool runSync(SyncEngine &engine)
    {
        QSignalSpy finished(&engine, &SyncEngine::finished);
        engine.startSync();
        if (finished.isEmpty() && !finished.wait(5000))
            return false;
        return finished.first().first().toBool();
    }

    static const QVector<QSharedPointer<SyncEngine::ScheduledSyncTimer>> &timers(SyncEngine &engine)
    {
        return engine._scheduledSyncTimers;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void init()
    {
        DiscoveryPhaseStandIn::setScript(nullptr);
        PropagatorStandIn::setScript(nullptr);
        CleanupPollsJob::setFailureForTests(QString());
        _account->setCapabilities({});
        _account->setServerVersion(QString());
        _server.clearRequests();
    }

    // ---- run -----------------------------------------------------------------------------

    void testPreconditions_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("followUp");
        QTest::newRow("missing folder") << "missing folder" << "Unable to find local sync folder."
                                        << int(SyncEngine::FollowUpLater);
        QTest::newRow("space one byte short") << "space short" << "Only %1 are available, need at least %2 to start"
                                              << int(SyncEngine::FollowUpLater);
        QTest::newRow("journal") << "journal"
                                 << "Unable to open or create the local sync database. Make sure you have write access "
                                    "in the sync folder."
                                 << int(SyncEngine::NoFollowUp);
        QTest::newRow("suffix") << "suffix" << "Using virtual files with suffix, but suffix is not set"
                                << int(SyncEngine::NoFollowUp);
        QTest::newRow("selective sync list") << "selective sync" << "Unable to read the blacklist from the local database"
                                             << int(SyncEngine::NoFollowUp);
    }

    void testPreconditions()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QFETCH(int, followUp);

        Folder folder(_account);
        const qint64 limit = EnvVars::criticalFreeSpaceLimitBytes();
        if (failure == QLatin1String("missing folder")) {
            QVERIFY(QDir(folder.localPath).removeRecursively());
        } else if (failure == QLatin1String("space short")) {
            folder.engine->setFreeSpaceProbe([limit](const QString &) { return limit - 1; });
            message = message.arg(Utility::octetsToString(limit - 1), Utility::octetsToString(limit));
        } else if (failure == QLatin1String("journal")) {
            QVERIFY(QDir().mkpath(folder.journal.databaseFilePath()));
        } else if (failure == QLatin1String("suffix")) {
            auto vfs = QSharedPointer<RecordingVfs>::create();
            vfs->_suffix.clear();
            folder.options._vfs = vfs;
            folder.engine->setSyncOptions(folder.options);
        } else if (failure == QLatin1String("selective sync")) {
            QVERIFY(runSync(*folder.engine));
            folder.journal.close();
            QCOMPARE(QProcess::execute(QStringLiteral("sqlite3"),
                                       { folder.journal.databaseFilePath(),
                                         QStringLiteral("DROP TABLE selectivesync; CREATE TABLE selectivesync (x);") }),
                     0);
        }

        QSignalSpy errors(folder.engine.get(), &SyncEngine::syncError);
        QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);
        folder.engine->startSync();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(0).toString(), message);
        QCOMPARE(errors.first().at(1).value<ErrorCategory>(), ErrorCategory::GenericError);
        QCOMPARE(int(folder.engine->isAnotherSyncNeeded()), followUp);
        QVERIFY(!folder.engine->isSyncRunning());
    }

    void testDiscoveryFatalErrorKeepsItsCategory()
    {
        Folder folder(_account);
        DiscoveryPhaseStandIn::setScript([](DiscoveryPhaseStandIn &phase, ProcessDirectoryJobStandIn &) {
            Q_EMIT phase.fatalError(QStringLiteral("listing failed"), ErrorCategory::NetworkError);
        });
        QSignalSpy errors(folder.engine.get(), &SyncEngine::syncError);
        QVERIFY(!runSync(*folder.engine));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("listing failed"));
        QCOMPARE(errors.first().at(1).value<ErrorCategory>(), ErrorCategory::NetworkError);
        QTest::qWait(0);
        QVERIFY(!folder.engine->isSyncRunning());
    }

    void testInvalidNamePatternOfOldServers()
    {
        Folder folder(_account);
        QRegularExpression seen;
        DiscoveryPhaseStandIn::setScript([&](DiscoveryPhaseStandIn &phase, ProcessDirectoryJobStandIn &) { seen = phase._invalidFilenameRx; });
        _account->setServerVersion(QStringLiteral("8.0.9"));
        QVERIFY(runSync(*folder.engine));
        QVERIFY(seen.match(QStringLiteral("a:b")).hasMatch());
        QVERIFY(!seen.match(QStringLiteral("ab")).hasMatch());

        _account->setServerVersion(QStringLiteral("8.1.0"));
        QVERIFY(runSync(*folder.engine));
        QVERIFY(seen.pattern().isEmpty());
    }

    void testSingleItemInRootLastsOneRun()
    {
        Folder folder(_account);
        folder.engine->setSingleItemDiscoveryOptions({ QStringLiteral("/"), QStringLiteral("file.txt"), nullptr });
        QStringList exclusive;
        bool rootJob = false;
        DiscoveryPhaseStandIn::setScript([&](DiscoveryPhaseStandIn &phase, ProcessDirectoryJobStandIn &job) {
            exclusive = phase._listExclusiveFiles;
            rootJob = !job._dirItem && job._currentFolder._original.isEmpty();
        });
        QVERIFY(runSync(*folder.engine));
        QCOMPARE(exclusive, QStringList { QStringLiteral("file.txt") });
        QVERIFY(rootJob);
        QVERIFY(!folder.engine->singleItemDiscoveryOptions().isValid());
    }

    void testFreeSpaceExactlyAtLimitAndUnknownPass()
    {
        Folder folder(_account);
        const qint64 limit = EnvVars::criticalFreeSpaceLimitBytes();
        folder.engine->setFreeSpaceProbe([limit](const QString &) { return limit; });
        QVERIFY(runSync(*folder.engine));
        folder.engine->setFreeSpaceProbe([](const QString &) { return qint64(-1); });
        QVERIFY(runSync(*folder.engine));
    }

    void testRunWithoutItems()
    {
        Folder folder(_account);
        bool propagatorCreated = false;
        PropagatorStandIn::setScript([&](PropagatorStandIn &) { propagatorCreated = true; });
        QSignalSpy started(folder.engine.get(), &SyncEngine::started);
        QVERIFY(runSync(*folder.engine));
        QVERIFY(propagatorCreated);
        QCOMPARE(started.size(), 0);
        QVERIFY(folder.journal.keyValueStoreGetInt(QStringLiteral("last_sync"), 0) > 0);

        discover({ makeItem(QStringLiteral("a"), FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down) });
        QVERIFY(runSync(*folder.engine));
        QCOMPARE(started.size(), 1);
    }

    void testLastSyncWrittenAfterFailedRun()
    {
        Folder folder(_account);
        QVERIFY(QDir(folder.localPath).removeRecursively());
        QVERIFY(!runSync(*folder.engine));
        QVERIFY(folder.journal.keyValueStoreGetInt(QStringLiteral("last_sync"), 0) > 0);
    }

    void testStartWhileAnotherEngineRunsHasNoEffect()
    {
        Folder busy(_account);
        Folder other(_account);
        PropagatorStandIn *held = nullptr;
        holdPropagation(&held);
        busy.engine->startSync();
        QTRY_VERIFY(held);

        // Pending polls of the other folder stay untouched by the ignored call.
        QVERIFY(other.journal.open());
        other.journal.setPollInfo({ QStringLiteral("f"), QStringLiteral("/poll/1"), 1, 1 });
        QSignalSpy otherFinished(other.engine.get(), &SyncEngine::finished);
        QSignalSpy otherErrors(other.engine.get(), &SyncEngine::syncError);
        other.engine->startSync();
        QTest::qWait(0);
        QVERIFY(!other.engine->isSyncRunning());
        QCOMPARE(other.journal.getPollInfos().size(), 1);
        QCOMPARE(other.engine->findChildren<CleanupPollsJob *>().size(), 0);

        held->completeAll(true);
        QTRY_VERIFY(!busy.engine->isSyncRunning());
        QCOMPARE(otherFinished.size(), 0);
        QCOMPARE(otherErrors.size(), 0);
    }

    void testPendingPollsRunBeforeTheSync()
    {
        Folder folder(_account);
        QVERIFY(folder.journal.open());
        folder.journal.setPollInfo({ QStringLiteral("f"), QStringLiteral("/poll/1"), 1, 1 });
        QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);
        folder.engine->startSync();
        QVERIFY(!folder.engine->isSyncRunning());
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(folder.journal.getPollInfos().isEmpty());

        folder.journal.setPollInfo({ QStringLiteral("f"), QStringLiteral("/poll/1"), 1, 1 });
        CleanupPollsJob::setFailureForTests(QStringLiteral("poll failed"));
        QSignalSpy errors(folder.engine.get(), &SyncEngine::syncError);
        QVERIFY(!runSync(*folder.engine));
        QCOMPARE(errors.first().first().toString(), QStringLiteral("poll failed"));
    }

    void testAbort()
    {
        Folder folder(_account);
        DiscoveryPhaseStandIn::setScript([&](DiscoveryPhaseStandIn &, ProcessDirectoryJobStandIn &) {
            QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);
            folder.engine->abort();
            // Synchronous while discovering.
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished.first().first().toBool(), false);
        });
        QVERIFY(!runSync(*folder.engine));

        DiscoveryPhaseStandIn::setScript(nullptr);
        holdPropagation();
        QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);
        folder.engine->startSync();
        QTRY_VERIFY(folder.engine->_propagator);
        folder.engine->abort();
        QCOMPARE(finished.size(), 0);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
    }

    // ---- only-removals question ----------------------------------------------------------

    void testRemoveAllQuestion_data()
    {
        QTest::addColumn<int>("removalsUp");
        QTest::addColumn<int>("removalsDown");
        QTest::addColumn<bool>("keptItem");
        QTest::addColumn<bool>("selectiveSync");
        QTest::addColumn<int>("asked"); // -1: not asked, else the direction
        QTest::newRow("more up") << 3 << 2 << false << false << int(SyncFileItem::Up);
        QTest::newRow("tie") << 2 << 2 << false << false << int(SyncFileItem::Down);
        QTest::newRow("one unchanged item") << 1 << 1 << true << false << -1;
        QTest::newRow("selective sync") << 0 << 2 << false << true << -1;
    }

    void testRemoveAllQuestion()
    {
        QFETCH(int, removalsUp);
        QFETCH(int, removalsDown);
        QFETCH(bool, keptItem);
        QFETCH(bool, selectiveSync);
        QFETCH(int, asked);

        SyncFileItemVector items;
        for (int i = 0; i < removalsUp; ++i)
            items.append(makeItem(QStringLiteral("up%1").arg(i), FsWalkEnums::FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Up));
        for (int i = 0; i < removalsDown; ++i) {
            auto item = makeItem(QStringLiteral("down%1").arg(i), FsWalkEnums::FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down);
            item->_isSelectiveSync = selectiveSync;
            items.append(item);
        }
        if (keptItem)
            items.append(makeItem(QStringLiteral("kept"), FsWalkEnums::FSWALK_INSTRUCTION_NONE, SyncFileItem::None));
        discover(items);

        Folder folder(_account);
        int askedDirection = -1;
        connect(folder.engine.get(), &SyncEngine::aboutToRemoveAllFiles, this,
                [&](SyncFileItem::Direction direction, const std::function<void(bool)> &callback) {
                    askedDirection = direction;
                    callback(false);
                });
        QVERIFY(runSync(*folder.engine));
        QCOMPARE(askedDirection, asked);
    }

    void testRemoveAllAnswers()
    {
        Folder folder(_account);
        std::function<void(bool)> answer;
        connect(folder.engine.get(), &SyncEngine::aboutToRemoveAllFiles, this,
                [&](SyncFileItem::Direction, const std::function<void(bool)> &callback) { answer = callback; });
        discover({ makeItem(QStringLiteral("gone"), FsWalkEnums::FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down) });
        QSignalSpy finished(folder.engine.get(), &SyncEngine::finished);

        // Cancel, then a second answer that must change nothing.
        folder.engine->startSync();
        QTRY_VERIFY(answer);
        answer(true);
        answer(false);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);

        // Abort while waiting ends the run; the late answer is ignored.
        answer = nullptr;
        folder.engine->startSync();
        QTRY_VERIFY(answer);
        folder.engine->abort();
        QCOMPARE(finished.size(), 2);
        QCOMPARE(finished.last().first().toBool(), false);

        // Nor does it touch the next run, which asks again.
        const auto staleAnswer = answer;
        answer = nullptr;
        folder.engine->startSync();
        QTRY_VERIFY(answer);
        staleAnswer(false);
        QTest::qWait(0);
        QCOMPARE(finished.size(), 2);
        answer(true);
        QCOMPARE(finished.size(), 3);
        QVERIFY(!folder.engine->isSyncRunning());
    }

    // ---- item intake ---------------------------------------------------------------------

    void testItemsReachPropagationSorted()
    {
        Folder folder(_account);
        discover({ makeItem(QStringLiteral("a/b"), FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down),
                   makeItem(QStringLiteral("a-b"), FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down),
                   makeItem(QStringLiteral("a"), FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down,
                            FsWalkEnums::ItemTypeDirectory),
                   makeItem(QStringLiteral("same"), FsWalkEnums::FSWALK_INSTRUCTION_NONE, SyncFileItem::None) });
        SyncFileItemVector propagated;
        PropagatorStandIn::setScript([&](PropagatorStandIn &p) { propagated = p._items; });
        QVERIFY(runSync(*folder.engine));
        QCOMPARE(filesOf(propagated), QStringList({ "a", "a/b", "a-b" }));
    }

    void testFolderProgressThrottled()
    {
        Folder folder(_account);
        discover({ makeItem(QStringLiteral("d1"), FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down,
                            FsWalkEnums::ItemTypeDirectory),
                   makeItem(QStringLiteral("d2"), FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down,
                            FsWalkEnums::ItemTypeDirectory) });
        QStringList shownFolders;
        connect(folder.engine.get(), &SyncEngine::transmissionProgress, this, [&](const ProgressInfo &progress) {
            if (!progress._currentDiscoveredRemoteFolder.isEmpty())
                shownFolders.append(progress._currentDiscoveredRemoteFolder);
        });
        QVERIFY(runSync(*folder.engine));
        QCOMPARE(shownFolders, QStringList { QStringLiteral("d1") });
    }

    void testMetadataOnlyChanges()
    {
        Folder folder(_account);
        auto vfs = QSharedPointer<RecordingVfs>::create();
        folder.options._vfs = vfs;
        folder.engine->setSyncOptions(folder.options);
        QVERIFY(Test::writeFile(folder.localPath + QStringLiteral("plain"), "x"));

        auto plain = makeItem(QStringLiteral("plain"), FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down);
        auto virtualFile = makeItem(QStringLiteral("v.vantora"), FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA,
                                    SyncFileItem::Down, FsWalkEnums::ItemTypeVirtualFile);
        auto missing = makeItem(QStringLiteral("missing"), FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA,
                                SyncFileItem::Down, FsWalkEnums::ItemTypeVirtualFileDehydration);
        auto local = makeItem(QStringLiteral("local"), FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Up);
        local->_modtime = 1700000000;
        SyncJournalFileRecord localRecord;
        localRecord._path = "local";
        localRecord._type = FsWalkEnums::ItemTypeFile;
        QVERIFY(folder.journal.setFileRecord(localRecord));
        discover({ plain, virtualFile, missing, local });

        QMap<QString, ErrorCategory> completed;
        connect(folder.engine.get(), &SyncEngine::itemCompleted, this,
                [&](const SyncFileItemPtr &item, ErrorCategory category) { completed.insert(item->_file, category); });
        SyncFileItemVector propagated;
        PropagatorStandIn::setScript([&](PropagatorStandIn &p) { propagated = p._items; });
        QVERIFY(runSync(*folder.engine));

        // Applied at once, never handed to propagation.
        QVERIFY(propagated.isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(folder.journal.getFileRecord(QStringLiteral("plain"), &record));
        QCOMPARE(record._etag, QByteArray("etag-plain"));
        QCOMPARE(completed.value(QStringLiteral("plain")), ErrorCategory::NoError);

        QCOMPARE(vfs->_metadataUpdates, QStringList { folder.localPath + QStringLiteral("v.vantora") });
        QVERIFY(!QFileInfo::exists(folder.localPath + QStringLiteral("v.vantora")));

        QCOMPARE(missing->_status, SyncFileItem::NormalError);
        QCOMPARE(missing->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_ERROR);
        QCOMPARE(missing->_errorString, QStringLiteral("Could not update file metadata: ") + folder.localPath + "missing");
        QCOMPARE(completed.value(QStringLiteral("missing")), ErrorCategory::GenericError);

        QVERIFY(folder.journal.getFileRecord(QStringLiteral("local"), &record));
        QCOMPARE(record._modtime, qint64(1700000000));
        QVERIFY(!completed.contains(QStringLiteral("local")));
    }

    void testBlacklist_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<qint64>("itemMtime");
        QTest::addColumn<qint64>("entryMtime");
        QTest::addColumn<QString>("itemRenameTarget");
        QTest::addColumn<QByteArray>("itemEtag");
        QTest::addColumn<QByteArray>("entryEtag");
        QTest::addColumn<qint64>("secondsSinceLastTry");
        QTest::addColumn<bool>("skipped");
        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        QTest::newRow("upload unchanged") << up << 100ll << 100ll << "" << QByteArray() << QByteArray() << 10ll << true;
        QTest::newRow("upload mtime changed") << up << 101ll << 100ll << "" << QByteArray() << QByteArray() << 10ll << false;
        QTest::newRow("upload mtime 0") << up << 0ll << 100ll << "" << QByteArray() << QByteArray() << 10ll << false;
        QTest::newRow("upload rename target changed") << up << 100ll << 100ll << "new" << QByteArray() << QByteArray() << 10ll << false;
        QTest::newRow("download unchanged") << down << 1ll << 1ll << "" << QByteArray("e1") << QByteArray("e1") << 10ll << true;
        QTest::newRow("download etag changed") << down << 1ll << 1ll << "" << QByteArray("e2") << QByteArray("e1") << 10ll << false;
        QTest::newRow("download etag empty") << down << 1ll << 1ll << "" << QByteArray() << QByteArray("e1") << 10ll << false;
        QTest::newRow("expired exactly now") << down << 1ll << 1ll << "" << QByteArray("e1") << QByteArray("e1") << 60ll << false;
    }

    void testBlacklist()
    {
        QFETCH(int, direction);
        QFETCH(qint64, itemMtime);
        QFETCH(qint64, entryMtime);
        QFETCH(QString, itemRenameTarget);
        QFETCH(QByteArray, itemEtag);
        QFETCH(QByteArray, entryEtag);
        QFETCH(qint64, secondsSinceLastTry);
        QFETCH(bool, skipped);

        Folder folder(_account);
        QVERIFY(folder.journal.open());
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("f");
        entry._errorString = QStringLiteral("boom");
        entry._retryCount = 1;
        entry._lastTryModtime = entryMtime;
        entry._lastTryEtag = entryEtag;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch() - secondsSinceLastTry;
        entry._ignoreDuration = 60;
        folder.journal.setErrorBlacklistEntry(entry);

        auto item = makeItem(QStringLiteral("f"), FsWalkEnums::FSWALK_INSTRUCTION_SYNC, SyncFileItem::Direction(direction));
        item->_modtime = itemMtime;
        item->_etag = itemEtag;
        item->_renameTarget = itemRenameTarget;
        discover({ item });
        holdPropagation();
        folder.engine->startSync();
        QTRY_VERIFY(folder.engine->_propagator);

        QCOMPARE(item->_status == SyncFileItem::BlacklistedError, skipped);
        QCOMPARE(item->_instruction == FsWalkEnums::FSWALK_INSTRUCTION_IGNORE, skipped);
        if (skipped)
            QVERIFY(item->_errorString.startsWith(QStringLiteral("boom (skipped due to earlier error, trying again in ")));
        // Met again in this run: the entry stays.
        QVERIFY(folder.journal.errorBlacklistEntry(QStringLiteral("f")).isValid());
        folder.engine->_propagator->completeAll(true);
        QTRY_VERIFY(!folder.engine->isSyncRunning());
    }

    void testInsufficientRemoteStorageReportedOncePerRun()
    {
        Folder folder(_account);
        QVERIFY(folder.journal.open());
        SyncFileItemVector items;
        for (const QString &file : { QStringLiteral("a"), QStringLiteral("b") }) {
            SyncJournalErrorBlacklistRecord entry;
            entry._file = file;
            entry._lastTryModtime = 100;
            entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
            entry._ignoreDuration = 600;
            entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
            folder.journal.setErrorBlacklistEntry(entry);
            auto item = makeItem(file, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Up);
            item->_modtime = 100;
            items.append(item);
        }
        const QString message = QStringLiteral("There is insufficient space available on the server for some uploads.");
        QSignalSpy errors(folder.engine.get(), &SyncEngine::syncError);
        for (int run = 1; run <= 2; ++run) {
            for (const auto &item : items) {
                item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
                item->_status = SyncFileItem::NoStatus;
            }
            discover(items);
            QVERIFY(runSync(*folder.engine));
            QCOMPARE(errors.size(), run);
            QCOMPARE(errors.last().at(0).toString(), message);
            QCOMPARE(errors.last().at(1).value<ErrorCategory>(), ErrorCategory::InsufficientRemoteStorage);
        }
    }

    void testStaleResumeDataRemoved()
    {
        Folder folder(_account);
        _account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") } } } });
        QVERIFY(_account->capabilities().chunkingNg());
        QVERIFY(folder.journal.open());
        const QString staleTmp = QStringLiteral(".stale.~1234");
        QVERIFY(Test::writeFile(folder.localPath + staleTmp, "partial"));
        folder.journal.setDownloadInfo(QStringLiteral("stale"), { staleTmp, "e", 0, true });
        folder.journal.setDownloadInfo(QStringLiteral("again"), { QStringLiteral(".again.~1"), "e", 0, true });
        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._transferid = 4711;
        folder.journal.setUploadInfo(QStringLiteral("abandoned"), upload);

        discover({ makeItem(QStringLiteral("again"), FsWalkEnums::FSWALK_INSTRUCTION_SYNC, SyncFileItem::Down) });
        QVERIFY(runSync(*folder.engine));

        QVERIFY(!QFileInfo::exists(folder.localPath + staleTmp));
        QVERIFY(!folder.journal.getDownloadInfo(QStringLiteral("stale"))._valid);
        QVERIFY(folder.journal.getDownloadInfo(QStringLiteral("again"))._valid);
        QVERIFY(!folder.journal.getUploadInfo(QStringLiteral("abandoned"))._valid);
        QTRY_COMPARE(_server.requests("DELETE").size(), 1);
        QCOMPARE(_server.requests("DELETE").first().path, QStringLiteral("/remote.php/dav/uploads/alice/4711"));
    }

    void testServerRestoreKeepsLocalData()
    {
        Folder folder(_account);
        QVERIFY(folder.journal.open());
        folder.journal.setDataFingerprint("before");
        auto changed = makeItem(QStringLiteral("changed"), FsWalkEnums::FSWALK_INSTRUCTION_SYNC, SyncFileItem::Down);
        auto removed = makeItem(QStringLiteral("removed"), FsWalkEnums::FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down);
        auto placeholder = makeItem(QStringLiteral("placeholder"), FsWalkEnums::FSWALK_INSTRUCTION_REMOVE,
                                    SyncFileItem::Down, FsWalkEnums::ItemTypeVirtualFile);
        DiscoveryPhaseStandIn::setScript([&](DiscoveryPhaseStandIn &phase, ProcessDirectoryJobStandIn &) {
            phase._dataFingerprint = "after";
            for (const auto &item : { changed, removed, placeholder })
                Q_EMIT phase.itemDiscovered(item);
        });
        connect(folder.engine.get(), &SyncEngine::aboutToRemoveAllFiles, this,
                [](SyncFileItem::Direction, const std::function<void(bool)> &callback) { callback(false); });
        QVERIFY(runSync(*folder.engine));

        QCOMPARE(changed->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT);
        QCOMPARE(removed->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_NEW);
        QCOMPARE(removed->_direction, SyncFileItem::Up);
        QCOMPARE(placeholder->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_REMOVE);
        QCOMPARE(folder.journal.dataFingerprint(), QByteArray("after"));
    }

    void testConflictRecords()
    {
        Folder folder(_account);
        QVERIFY(folder.journal.open());
        SyncJournalFileRecord base;
        base._path = "doc.txt";
        base._fileId = "id-1";
        base._type = FsWalkEnums::ItemTypeFile;
        QVERIFY(folder.journal.setFileRecord(base));
        const QString copy = QStringLiteral("doc (conflicted copy 2024-01-02 030405).txt");
        QVERIFY(Utility::isConflictFile(copy));
        QVERIFY(Test::writeFile(folder.localPath + copy, "x"));
        ConflictRecord vanished;
        vanished.path = "gone (conflicted copy 2024-01-02 030405).txt";
        folder.journal.setConflictRecord(vanished);

        discover({ makeItem(copy, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down) });
        QVERIFY(runSync(*folder.engine));

        const ConflictRecord record = folder.journal.conflictRecord(copy.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record.initialBasePath, QByteArray("doc.txt"));
        QCOMPARE(record.baseFileId, QByteArray("id-1"));
        QVERIFY(!folder.journal.conflictRecord(vanished.path).isValid());
    }

    void testCaseClashParentsListedAgain()
    {
        Folder folder(_account);
        QVERIFY(folder.journal.open());
        for (const QByteArray &path : { QByteArray("a"), QByteArray("a/b") }) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = FsWalkEnums::ItemTypeDirectory;
            record._etag = "kept";
            QVERIFY(folder.journal.setFileRecord(record));
        }
        ConflictRecord clash;
        clash.path = "a/b/C (case clash from 2024-01-02 030405).txt";
        clash.initialBasePath = "a/b/C.txt";
        folder.journal.setCaseConflictRecord(clash);
        QVERIFY(Test::writeFile(folder.localPath + QString::fromUtf8(clash.path), "x"));

        DiscoveryPhaseStandIn::setScript([&](DiscoveryPhaseStandIn &, ProcessDirectoryJobStandIn &) {
            SyncJournalFileRecord record;
            QVERIFY(folder.journal.getFileRecord(QStringLiteral("a/b"), &record));
            QCOMPARE(record._etag, QByteArray("_invalid_"));
        });
        QVERIFY(runSync(*folder.engine));
        QVERIFY(folder.journal.caseConflictRecordByPath(QString::fromUtf8(clash.path)).isValid());
    }

    // ---- scope, touched files ------------------------------------------------------------

    void testLocalDiscoveryScope_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("discovered");
        QTest::addColumn<QStringList>("notDiscovered");
        QTest::newRow("A/X") << QStringList { "A/X" } << QStringList { "", "A", "A/X", "A/X/Y" }
                             << QStringList { "A/Y", "B" };
        QTest::newRow("A/") << QStringList { "A/" } << QStringList { "", "A", "A/Z" } << QStringList { "B" };
        QTest::newRow("nested dropped") << QStringList { "A", "A/X", "A-b", "B/" }
                                        << QStringList { "A", "A/X", "A-b", "A b", "B/c" } << QStringList { "C", "AB" };
        QTest::newRow("empty") << QStringList {} << QStringList {} << QStringList { "", "A" };
    }

    void testLocalDiscoveryScope()
    {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, discovered);
        QFETCH(QStringList, notDiscovered);

        Folder folder(_account);
        folder.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem,
                                                std::set<QString>(listed.begin(), listed.end()));
        for (const auto &path : discovered)
            QVERIFY2(folder.engine->shouldDiscoverLocally(path), qPrintable(path));
        for (const auto &path : notDiscovered)
            QVERIFY2(!folder.engine->shouldDiscoverLocally(path), qPrintable(path));
    }

    void testNestedDiscoveryPathsDropped()
    {
        Folder folder(_account);
        folder.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, { "A", "A/X", "B/" });
        QCOMPARE(folder.engine->_localDiscoveryPaths, (std::set<QString> { "A", "B/" }));
    }

    void testDiscoveryScopeLastsOneRun()
    {
        Folder folder(_account);
        folder.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, { "A/X" });
        bool checked = false;
        DiscoveryPhaseStandIn::setScript([&](DiscoveryPhaseStandIn &phase, ProcessDirectoryJobStandIn &) {
            checked = phase._shouldDiscoverLocally(QStringLiteral("A")) && !phase._shouldDiscoverLocally(QStringLiteral("B"));
        });
        QVERIFY(runSync(*folder.engine));
        QVERIFY(checked);
        QCOMPARE(folder.engine->lastLocalDiscoveryStyle(), LocalDiscoveryEnums::DatabaseAndFilesystem);
        QVERIFY(folder.engine->shouldDiscoverLocally(QStringLiteral("B")));

        DiscoveryPhaseStandIn::setScript(nullptr);
        QVERIFY(runSync(*folder.engine));
        QCOMPARE(folder.engine->lastLocalDiscoveryStyle(), LocalDiscoveryEnums::FilesystemOnly);
    }

    void testTouchedFiles()
    {
        Folder folder(_account);
        qint64 now = 100000;
        folder.engine->setMonotonicClock([&] { return now; });
        folder.engine->slotAddTouchedFile(QStringLiteral("/sync/dir//a"));
        now += 2999;
        QVERIFY(folder.engine->wasFileTouched(QStringLiteral("/sync/dir/a")));
        now += 2;
        QVERIFY(!folder.engine->wasFileTouched(QStringLiteral("/sync/dir/a")));

        // The newer entry decides.
        folder.engine->slotAddTouchedFile(QStringLiteral("/sync/dir/a"));
        now += 1000;
        QVERIFY(folder.engine->wasFileTouched(QStringLiteral("/sync/dir/a")));
        QVERIFY(!folder.engine->wasFileTouched(QStringLiteral("/sync/dir/b")));
    }

    void testNetworkLimitsReachPropagator()
    {
        Folder folder(_account);
        folder.engine->setNetworkLimits(10, 20);
        PropagatorStandIn *held = nullptr;
        holdPropagation(&held);
        folder.engine->startSync();
        QTRY_VERIFY(held);
        QCOMPARE(held->_uploadLimit, 10);
        QCOMPARE(held->_downloadLimit, 20);
        folder.engine->setNetworkLimits(0, 0);
        QCOMPARE(held->_uploadLimit, 0);
        QCOMPARE(held->_downloadLimit, 0);
        held->completeAll(true);
        QTRY_VERIFY(!folder.engine->isSyncRunning());
    }

    void testVirtualFileConversions()
    {
        Folder folder(_account);
        QVERIFY(folder.journal.open());
        for (const auto &[path, type] : { std::pair<QByteArray, ItemType> { "v.vantora", FsWalkEnums::ItemTypeVirtualFile },
                                          { "real", FsWalkEnums::ItemTypeFile } }) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = type;
            QVERIFY(folder.journal.setFileRecord(record));
        }
        RecordingVfs vfs;
        SyncEngine::wipeVirtualFiles(folder.localPath, folder.journal, vfs);
        SyncJournalFileRecord record;
        QVERIFY(folder.journal.getFileRecord(QStringLiteral("v.vantora"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(folder.journal.getFileRecord(QStringLiteral("real"), &record));
        QVERIFY(record.isValid());

        SyncJournalFileRecord excludeList;
        excludeList._path = "sub/.sync-exclude.lst";
        excludeList._type = FsWalkEnums::ItemTypeFile;
        QVERIFY(folder.journal.setFileRecord(excludeList));
        SyncEngine::switchToVirtualFiles(folder.localPath, folder.journal, vfs);
        QCOMPARE(vfs._converted, QStringList { folder.localPath + QStringLiteral("real") });
    }

    // ---- delayed follow-up runs ----------------------------------------------------------

    void testDelayedRunsGrouped()
    {
        Folder folder(_account);
        SyncEngine &engine = *folder.engine;
        engine._discovery = std::make_unique<DiscoveryPhaseStandIn>();
        auto &needed = engine._discovery->_filesNeedingScheduledSync;

        needed = { { "a", 10 }, { "b", 50 }, { "c", 70 } };
        const auto buckets = engine.groupNeededScheduledSyncRuns(60);
        QCOMPARE(buckets.size(), 2);
        QCOMPARE(buckets.value(0).delaySeconds, 50);
        QCOMPARE(QSet<QString>(buckets.value(0).paths.begin(), buckets.value(0).paths.end()), (QSet<QString> { "a", "b" }));
        QCOMPARE(buckets.value(1).delaySeconds, 70);
        QCOMPARE(buckets.value(1).paths, QStringList { "c" });

        // A file whose armed run is late enough needs no new one.
        needed = { { "x", 120 } };
        engine.slotScheduleFilesDelayedSync();
        needed = { { "x", 100 } };
        QVERIFY(engine.groupNeededScheduledSyncRuns(60).isEmpty());
        engine._scheduledSyncTimers.clear();
        engine._timerOfScheduledFile.clear();

        needed = { { "first", 40 } };
        engine.slotScheduleFilesDelayedSync();
        QCOMPARE(timers(engine).size(), 1);
        const auto timer = timers(engine).first();

        // 25 s is close enough: reused unchanged, the run comes a little late.
        needed = { { "early", 25 } };
        engine.slotScheduleFilesDelayedSync();
        QCOMPARE(timers(engine).size(), 1);
        QVERIFY(timer->remainingTime() > 35000 && timer->remainingTime() < 50000);

        // 55 s: the timer moves to 55 s and serves it.
        needed = { { "late", 55 } };
        engine.slotScheduleFilesDelayedSync();
        QCOMPARE(timers(engine).size(), 1);
        QVERIFY(timer->remainingTime() > 50000);
        QCOMPARE(timer->scheduledFiles, (QSet<QString> { "first", "early", "late" }));

        // Unscheduling every file of the timer stops and drops it; no run starts.
        needed.clear();
        engine._discovery->_filesToUnschedule = QStringList { "first", "early", "late" };
        engine.slotUnscheduleFilesDelayedSync();
        QVERIFY(timers(engine).isEmpty());
        QVERIFY(!timer->isActive());
        engine._discovery.reset();
    }

    void testAnotherSyncWithoutDelayIsFollowUpNow()
    {
        Folder folder(_account);
        DiscoveryPhaseStandIn::setScript([](DiscoveryPhaseStandIn &phase, ProcessDirectoryJobStandIn &) { phase._anotherSyncNeeded = true; });
        QVERIFY(runSync(*folder.engine));
        QCOMPARE(folder.engine->isAnotherSyncNeeded(), SyncEngine::FollowUpNow);
        QVERIFY(timers(*folder.engine).isEmpty());
    }

    void testDelayedRunWaitsForBusyProcess()
    {
        Folder delayed(_account);
        Folder busy(_account);
        DiscoveryPhaseStandIn::setScript([](DiscoveryPhaseStandIn &phase, ProcessDirectoryJobStandIn &) {
            phase._anotherSyncNeeded = true;
            phase._filesNeedingScheduledSync = { { "locked", 30 } };
        });
        QVERIFY(runSync(*delayed.engine));
        DiscoveryPhaseStandIn::setScript(nullptr);
        QCOMPARE(timers(*delayed.engine).size(), 1);
        const auto timer = timers(*delayed.engine).first();

        PropagatorStandIn *held = nullptr;
        holdPropagation(&held);
        busy.engine->startSync();
        QTRY_VERIFY(held);
        PropagatorStandIn::setScript(nullptr);

        QSignalSpy delayedFinished(delayed.engine.get(), &SyncEngine::finished);
        // As if it fired: a single-shot timer is inactive when it emits.
        timer->stop();
        QVERIFY(QMetaObject::invokeMethod(timer.data(), "timeout"));
        QVERIFY(!delayed.engine->isSyncRunning());
        QVERIFY(timers(*delayed.engine).isEmpty());

        held->completeAll(true);
        QTRY_COMPARE(delayedFinished.size(), 1);
        QCOMPARE(delayedFinished.first().first().toBool(), true);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "testsyncengine.moc"
