// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncengine.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "bulkuploadendpoint.h"
#include "chunkeduploads.h"
#include "cleanuppollsjob.h"
#include "discoveryphase.h"
#include "envvars.h"
#include "errorblacklistclock.h"
#include "excludedfiles.h"
#include "fulldisk.h"
#include "localdiscoverytracker.h"
#include "processdirectoryjob.h"
#include "protocolconstants.h"
#include "silentrequestguard.h"
#include "simplenetworkjob.h"
#include "skarvelpropagator.h"
#include "sqldatabase.h"
#include "shortsilence.h"
#include "sqlquery.h"
#include "messagerecorder.h"
#include "syncfilestatustracker.h"
#include "syncfixture.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "testutils.h"
#include "unconfirmedmoves.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace SKV;
using namespace SKV::Test;

namespace {

using Instruction = FsWalkEnums::SyncInstructions;

// An item as discovery would report it; tests hand such items to the running phase.
SyncFileItemPtr makeItem(const QString &file, Instruction instruction, SyncFileItem::Direction direction,
                         ItemType type = FsWalkEnums::ItemTypeFile)
{
    // The status is left at its default and the etag is built from the name, so a test can predict
    // what the journal stores: file "plain" gets etag "etag-plain". The caller keeps the shared
    // pointer and can read what the engine later wrote into the same item.
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    // Tests that want a back-off entry to match an item must store this same time in the entry, as
    // testLockWaitShownAsSyncing does with 1600000000, or overwrite the item's time as
    // testBlacklist does. Changing the number here alone would release the held item.
    item->_modtime = 1600000000;
    item->_etag = "etag-" + file.toUtf8();
    return item;
}

// A virtual-file implementation whose suffix and metadata updates the test controls.
class RecordingVfs : public VfsOff
{
public:
    // Both values come from public fields, so a test can set a contradictory pair.
    // testPreconditions keeps the mode at WithSuffix and clears the suffix, which is the
    // combination a run must refuse.
    Mode mode() const override { return _mode; }
    QString fileSuffix() const override { return _suffix; }
    Result<void, QString> updateMetadata(const QString &filePath, qint64, qint64, const QByteArray &) override
    {
        // Success is returned without touching the disk. testMetadataOnlyChanges depends on that:
        // it finds the path in this list and then checks that no such file appeared in the folder.
        _metadataUpdates.append(filePath);
        return {};
    }

    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filePath, const SyncFileItem &,
                                                                     const QString &) override
    {
        // Claims the conversion worked but leaves the file as it is, so testVirtualFileConversions
        // can tell from the list alone which paths the engine picked.
        _converted.append(filePath);
        return ConvertToPlaceholderResult::Ok;
    }

    Mode _mode = WithSuffix;
    QStringList _converted;
    QString _suffix = QStringLiteral(".vantora");
    QStringList _metadataUpdates;
};

// A request that never gets an answer, so the run waits at that point until it is aborted.
ServerFault noReply(const QByteArray &method, const QString &path)
{
    // The fault has no hit limit and no prefix flag, unlike those built with ServerFault::on() and
    // hits(1) or byPrefix(). A test that wants a later run to get through has to clear it or use a
    // limited one.
    ServerFault fault;
    fault.method = method;
    fault.path = path;
    fault.delivery.mode = ReplyDelivery::Mode::NoReply;
    return fault;
}

ServerFault failing(const QByteArray &method, const QString &path, int status)
{
    // The delivery mode stays at its default, so the reply does arrive and carries the error
    // status. That separates this from noReply(), where the request stays open.
    ServerFault fault;
    fault.method = method;
    fault.path = path;
    fault.status = status;
    return fault;
}

// Replaces a closed journal with what a damaged disk, another program or a newer version of
// this one may leave there.
bool writeHostileJournal(const QString &path, const QString &kind)
{
    // The generator is created with a fixed seed inside the lambda, so each call yields the same
    // bytes. A damaged journal that makes a test fail will therefore do so again on the next
    // execution.
    const auto randomBytes = [](int size) {
        QRandomGenerator random(42);
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        return bytes;
    };
    // Opens its own connection, so the caller must have closed the journal first. The query is
    // finished before the close because SQLite does not release a connection that still has an
    // open statement. A failed statement returns false, which lets the test stop instead of
    // carrying on with an undamaged file.
    const auto runSql = [&path](const QByteArray &sql) {
        SqlDatabase db;
        if (!db.openOrCreateReadWrite(path))
            return false;
        SqlQuery query(sql, db);
        const bool ok = query.exec();
        query.finish();
        db.close();
        return ok;
    };
    // The file stays a well-formed database and differs in one value. testHostileJournal later
    // reads the 99 back to prove that the refused run did not rewrite the row.
    if (kind == QLatin1String("newer version"))
        return runSql("UPDATE version SET major=99;");
    // The old file has to go first: the new table must stand alone in a fresh database, with
    // columns of another program, and not meet the tables the journal already holds.
    if (kind == QLatin1String("foreign metadata table"))
        return QFile::remove(path) && runSql("CREATE TABLE metadata(name TEXT PRIMARY KEY, value TEXT);");
    if (kind == QLatin1String("random bytes"))
        return writeFile(path, randomBytes(8192));
    // The size is given explicitly so that the NUL after the text counts as the last of the 16
    // bytes that open an SQLite file. With the garbage the file is 16 + 8192 = 8208 bytes:
    // recognised as a database at first sight, unreadable after that.
    if (kind == QLatin1String("header plus garbage"))
        return writeFile(path, QByteArray("SQLite format 3\0", 16) + randomBytes(8192));
    // The remaining kind, reached by falling through the comparisons above. Half of the real
    // journal is kept, so the start of the file is genuine and later pages are absent. An
    // unreadable or empty source gives no bytes and returns false, since an empty file would be a
    // different case.
    QByteArray bytes = readFile(path); // truncated
    bytes.truncate(bytes.size() / 2);
    return !bytes.isEmpty() && writeFile(path, bytes);
}

QStringList filesOf(const SyncFileItemVector &items)
{
    // Keeps the order of the items, which testItemsReachPropagationSorted compares as well as the
    // names.
    QStringList files;
    for (const auto &item : items)
        files.append(item->_file);
    return files;
}

}

// Most tests follow one pattern: seed a state both sides agree on, change one side or the journal,
// register server faults, run, then compare trees, records and requests. The class reads private
// engine members through the static helpers below. QVERIFY and QCOMPARE leave just the function
// they stand in, so a failure inside a helper or lambda does not stop the test that called it.
// Process-wide settings, such as time-outs and clocks, are restored by scope guards for the same
// reason: a failing check returns early.
class TestSyncEngine : public QObject
{
    Q_OBJECT

    static DiscoveryPhase *phase(SyncFixture &f) { return f.engine()._discovery.get(); }
    // The engine owns both objects and replaces them from run to run, so tests fetch the pointer
    // again at each use and do not keep it across runs.
    static SkarvelPropagator *propagator(SyncFixture &f) { return f.engine()._propagator.data(); }

    // Reports items through the running discovery phase, as its directory jobs would.
    static void discover(SyncFixture &f, const SyncFileItemVector &items)
    {
        // A failure here returns to the caller, not out of the test, which is why runWithItems()
        // looks at the phase a second time before it uses it.
        QVERIFY(phase(f));
        for (const auto &item : items)
            Q_EMIT phase(f)->itemDiscovered(item);
    }

    // A run whose discovery reports exactly these items: the server listing is held back, and
    // the phase reports the items and its end as its directory jobs would. For outcomes the
    // reconciliation rules do not produce from a tree.
    static bool runWithItems(SyncFixture &f, const SyncFileItemVector &items)
    {
        // The fault must be in place before the run starts. If the root listing were answered, the
        // real directory job would report its own items and end the phase, and the list would no
        // longer be exactly the one given.
        f.server().addFault(noReply("PROPFIND", SyncFixture::davPath()));
        return f.runSync([&] {
            // Called by the fixture while discovery waits for the held listing. The items go in
            // first and the end of the phase after them, because the engine starts reconciling on
            // finished() and an item reported later would miss the run. The returned value is that
            // of runSync(), so callers whose items fail on purpose ignore it.
            discover(f, items);
            if (phase(f))
                Q_EMIT phase(f)->finished();
        });
    }

    // A run that waits in propagation: one local deletion whose DELETE is never answered, and
    // an unchanged file so that nobody is asked about removing everything.
    static void startHeldPropagation(SyncFixture &f)
    {
        // Both files are seeded as synced before one is deleted locally, so discovery sees a
        // deletion to send up and not a file that never existed. The helper returns with the run
        // still going; the caller must abort it, as its DELETE stays unanswered.
        QVERIFY(f.seedSynced(QStringLiteral("kept")));
        QVERIFY(f.seedSynced(QStringLiteral("held")));
        QVERIFY(f.removeLocal(QStringLiteral("held")));
        f.server().addFault(noReply("DELETE", SyncFixture::davPath(QStringLiteral("held"))));
        f.engine().startSync();
        // Waiting for the request to reach the server proves that propagation has begun. Checking
        // for the propagator right after startSync() would be too early, since discovery still
        // needs the event loop to get its listing.
        QTRY_COMPARE(f.server().requests("DELETE", SyncFixture::davPath(QStringLiteral("held"))).size(), 1);
        QVERIFY(propagator(f));
    }

    // A run that waits in discovery for the root listing.
    static void startHeldDiscovery(SyncFixture &f)
    {
        // Unlike propagation, discovery is set up inside startSync() itself, so the phase can be
        // checked without waiting. Callers end the run with abort().
        f.server().addFault(noReply("PROPFIND", SyncFixture::davPath()));
        f.engine().startSync();
        QVERIFY(phase(f));
    }

    static const QVector<QSharedPointer<SyncEngine::ScheduledSyncTimer>> &timers(SyncEngine &engine)
    {
        // A reference to the live list: its size follows what the engine does between two checks.
        // Tests copy a shared pointer out of it when they want to look at a timer after the engine
        // has dropped it.
        return engine._scheduledSyncTimers;
    }

private Q_SLOTS:
    // Runs once before the first test. The free-space tests compute their values from the limit in
    // force, so it has to be settled before they read it.
    void initTestCase() { Test::useDefaultFreeSpaceLimits(); }
    // The forced failure is static and outlives the test that set it.
    // testPendingPollsRunBeforeTheSync leaves "poll failed" behind; clearing it before each test
    // and data row keeps that from failing whatever runs next.
    void init() { CleanupPollsJob::setFailureForTests(QString()); }

    // ---- run -----------------------------------------------------------------------------

    void testPreconditions_data()
    {
        // The first column picks the damage done in the test, the second is compared with the
        // whole error text, the third with the follow-up the engine asks for. Conditions that may
        // pass by themselves, a folder not there or too little space, expect a later retry; the
        // others expect none.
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

        SyncFixture f;
        QVERIFY(f.isReady());
        SyncEngine &engine = f.engine();
        // Taken from the same function the test's expectation is formatted from, so the row
        // follows the limit in force: the probe reports limit - 1 and the message must show that
        // number and the limit.
        const qint64 limit = EnvVars::criticalFreeSpaceLimitBytes();
        if (failure == QLatin1String("missing folder")) {
            QVERIFY(QDir(f.localPath()).removeRecursively());
        } else if (failure == QLatin1String("space short")) {
            // The probe replaces the question to the disk and ignores the path it is given, which
            // makes a shortage of one byte possible on any machine.
            engine.setFreeSpaceProbe([limit](const QString &) { return limit - 1; });
            message = message.arg(Utility::octetsToString(limit - 1), Utility::octetsToString(limit));
        } else if (failure == QLatin1String("journal")) {
            // A directory at the place of the database file: SQLite can neither open nor create a
            // file there, whatever the permissions of the user running the tests.
            QVERIFY(QDir().mkpath(f.journal().databaseFilePath()));
        } else if (failure == QLatin1String("suffix")) {
            // The options are copied, changed and set again as a whole, so the other settings of
            // the fixture stay as they were.
            auto vfs = QSharedPointer<RecordingVfs>::create();
            vfs->_suffix.clear();
            SyncOptions options = engine.syncOptions();
            options._vfs = vfs;
            engine.setSyncOptions(options);
        } else if (failure == QLatin1String("selective sync")) {
            // A successful run creates the tables first, and the journal is closed before another
            // process changes the file. The replacement table has the right name but a single
            // column x, so opening works and just reading the list fails. This row needs the
            // sqlite3 command line tool; if it cannot be started, execute() does not return 0 and
            // the row fails here.
            QVERIFY(f.runSync());
            f.journal().close();
            QCOMPARE(QProcess::execute(QStringLiteral("sqlite3"),
                                       { f.journal().databaseFilePath(),
                                         QStringLiteral("DROP TABLE selectivesync; CREATE TABLE selectivesync (x);") }),
                     0);
        }

        QSignalSpy errors(&engine, &SyncEngine::syncError);
        QSignalSpy finished(&engine, &SyncEngine::finished);
        engine.startSync();
        // No event loop runs between startSync() and this line, so the check also demands that a
        // failed precondition ends the run synchronously, with one finished(false) and one error.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(0).toString(), message);
        QCOMPARE(errors.first().at(1).value<ErrorCategory>(), ErrorCategory::GenericError);
        QCOMPARE(int(engine.isAnotherSyncNeeded()), followUp);
        QVERIFY(!engine.isSyncRunning());
        // Written at every end of a run, failed ones included.
        QVERIFY(f.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0) > 0 || failure == QLatin1String("journal"));
    }

    void testFreeSpaceExactlyAtLimitAndUnknownPass()
    {
        SyncFixture f;
        // Together with the "space short" row this pins the comparison: limit - 1 is refused, the
        // limit itself is enough. A negative answer means the free space could not be found out
        // and must not block the run.
        const qint64 limit = EnvVars::criticalFreeSpaceLimitBytes();
        f.engine().setFreeSpaceProbe([limit](const QString &) { return limit; });
        QVERIFY(f.runSync());
        f.engine().setFreeSpaceProbe([](const QString &) { return qint64(-1); });
        QVERIFY(f.runSync());
    }

    void testListingFailureEndsRunWithItsCategory()
    {
        SyncFixture f;
        // The fault stays for the whole run, so even a repeated listing would fail. The error text
        // is compared by its beginning, since what follows describes the particular reply.
        f.server().addFault(failing("PROPFIND", SyncFixture::davPath(), 503));
        QSignalSpy errors(&f.engine(), &SyncEngine::syncError);
        QVERIFY(!f.runSync());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().at(0).toString().startsWith(QStringLiteral("Server replied with an error")));
        QCOMPARE(errors.first().at(1).value<ErrorCategory>(), ErrorCategory::NetworkError);
        QVERIFY(!f.engine().isSyncRunning());
    }

    void testInvalidNamePatternOfOldServers()
    {
        SyncFixture f;
        // Filled from inside the run, because the discovery phase that holds the pattern is gone
        // once runSync() returns.
        QRegularExpression seen;
        f.account()->setServerVersion(QStringLiteral("8.0.9"));
        QVERIFY(f.runSync([&] { seen = phase(f)->_invalidFilenameRx; }));
        QVERIFY(seen.match(QStringLiteral("a:b")).hasMatch());
        QVERIFY(!seen.match(QStringLiteral("ab")).hasMatch());

        f.account()->setServerVersion(QStringLiteral("8.1.0"));
        QVERIFY(f.runSync([&] { seen = phase(f)->_invalidFilenameRx; }));
        // The text of the pattern is checked and not a match against a name, because an empty
        // regular expression matches every string and would look like one that forbids them all.
        QVERIFY(seen.pattern().isEmpty());
    }

    void testSingleItemInRootLastsOneRun()
    {
        SyncFixture f;
        // The folder is given as "/" and the file by its bare name. The run must turn that into an
        // exclusive file list and a root job without a directory item of its own, since the root
        // has no parent entry to describe it.
        f.engine().setSingleItemDiscoveryOptions({ QStringLiteral("/"), QStringLiteral("file.txt"), nullptr });
        QStringList exclusive;
        bool rootJob = false;
        QVERIFY(f.runSync([&] {
            exclusive = phase(f)->_listExclusiveFiles;
            rootJob = phase(f)->_currentRootJob && !phase(f)->_currentRootJob->_dirItem;
        }));
        QCOMPARE(exclusive, QStringList { QStringLiteral("file.txt") });
        QVERIFY(rootJob);
        // The options are used up by the run. Were they still valid, the next ordinary run would
        // again look at this one file and ignore the rest of the folder.
        QVERIFY(!f.engine().singleItemDiscoveryOptions().isValid());
    }

    // A run for one item (edit locally) looks at nothing else: the back-offs, partial downloads
    // and upload resume points of other files stay for the next full run, which still drops
    // the ones it finds stale.
    void testSingleItemRunKeepsOtherFilesState()
    {
        // Builds three leftovers of other files: a back-off for locked.txt, a partial download of
        // big.bin and a resume point of up.bin. big.bin and up.bin exist on neither side, so a
        // full run has grounds to drop their data, while locked.txt has a real local change
        // waiting behind its back-off.
        SyncFixture f;
        QVERIFY(f.seedSynced(QStringLiteral("file.txt")));
        QVERIFY(f.seedSynced(QStringLiteral("locked.txt")));
        QVERIFY(f.writeLocal(QStringLiteral("locked.txt"), "mine", SyncFixture::defaultMtime + 10));
        QVERIFY(f.journal().open());
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("locked.txt");
        entry._errorString = QStringLiteral("locked");
        entry._retryCount = 1;
        // Equal to the time just written to the local file. An entry with another time would count
        // as being about an older version, and the file would be tried again. With 600 seconds
        // from now the back-off also outlasts the whole test.
        entry._lastTryModtime = SyncFixture::defaultMtime + 10;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
        entry._ignoreDuration = 600;
        f.journal().setErrorBlacklistEntry(entry);
        SyncJournalDb::DownloadInfo download;
        download._tmpfile = QStringLiteral(".big.bin.~1f2e");
        download._etag = "e1";
        download._valid = true;
        f.journal().setDownloadInfo(QStringLiteral("big.bin"), download);
        // The partial file has to exist on disk as well as in the journal, since the cleanup is
        // expected to remove both together.
        QVERIFY(writeFile(f.localPath() + download._tmpfile, "partial"));
        SyncJournalDb::UploadInfo upload;
        upload._transferid = 77;
        upload._size = 4;
        upload._modtime = SyncFixture::defaultMtime + 10;
        upload._valid = true;
        f.journal().setUploadInfo(QStringLiteral("up.bin"), upload);

        // The selected file gets a real change, so the single-item run has work to do and its
        // success is more than a run that looked at nothing.
        QVERIFY(f.writeRemote(QStringLiteral("file.txt"), "theirs", SyncFixture::defaultMtime + 20));
        f.engine().setSingleItemDiscoveryOptions({ QStringLiteral("/"), QStringLiteral("file.txt"), nullptr });
        QVERIFY(f.runSync());
        QCOMPARE(readFile(f.localPath() + QStringLiteral("file.txt")), QByteArray("theirs"));
        QVERIFY(f.journal().errorBlacklistEntry(QStringLiteral("locked.txt")).isValid());
        QVERIFY(f.journal().getDownloadInfo(QStringLiteral("big.bin"))._valid);
        QVERIFY(QFile::exists(f.localPath() + download._tmpfile));
        QVERIFY(f.journal().getUploadInfo(QStringLiteral("up.bin"))._valid);

        f.runSync(); // fails: locked.txt is still held back
        QVERIFY(!f.engine().isSyncRunning());
        // The same three leftovers after a full run: the back-off is still running and stays,
        // whereas both resume records and the temporary file are gone because no transfer in this
        // run could use them.
        QVERIFY(f.journal().errorBlacklistEntry(QStringLiteral("locked.txt")).isValid());
        QVERIFY(!f.journal().getDownloadInfo(QStringLiteral("big.bin"))._valid);
        QVERIFY(!QFile::exists(f.localPath() + download._tmpfile));
        QVERIFY(!f.journal().getUploadInfo(QStringLiteral("up.bin"))._valid);
    }

    void testRunWithAndWithoutWork()
    {
        SyncFixture f;
        // started() marks runs that have something to propagate. The count goes 0 after the empty
        // run, 1 after the run with changes, and still 1 after the last, while last_sync is
        // written even when there was no work.
        QSignalSpy started(&f.engine(), &SyncEngine::started);
        QVERIFY(f.runSync());
        QCOMPARE(started.size(), 0);
        QVERIFY(f.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0) > 0);

        // A new server folder and a file gone on the server: both carried out locally.
        QVERIFY(f.seedSynced(QStringLiteral("kept")));
        // Seeded on both sides and in the journal, so its absence on the server is read as a
        // deletion there and not as a new local file to upload. "kept" gives the run an unchanged
        // item, which avoids the question about removing everything.
        QVERIFY(f.seedSynced(QStringLiteral("gone")));
        QVERIFY(f.removeRemote(QStringLiteral("gone")));
        QVERIFY(f.makeRemoteDir(QStringLiteral("new/sub")));
        QVERIFY(f.runSync());
        QCOMPARE(started.size(), 1);
        QCOMPARE(f.localTree(), f.remoteTree());
        QCOMPARE(f.completedItem(QStringLiteral("gone"))->_status, SyncFileItem::Success);
        QCOMPARE(f.completedItem(QStringLiteral("new/sub"))->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_NEW);

        // Nothing left to do.
        QVERIFY(f.runSync());
        QCOMPARE(started.size(), 1);
    }

    void testTransfersBothWays()
    {
        SyncFixture f;
        QVERIFY(f.writeRemote(QStringLiteral("down/file.txt"), "from the server"));
        QVERIFY(f.writeLocal(QStringLiteral("up.txt"), "from the disk"));
        QVERIFY(f.runSync());
        QCOMPARE(f.localTree(), f.remoteTree());
        // The trees already match at this point, so the loop looks for unwanted work: a second
        // upload or download of the same files would show up as another instruction. An empty
        // result passes too.
        QVERIFY(f.runSync());
        // An upload does not learn the server's permissions; the next run only records them.
        for (const auto &completed : f.completed())
            QCOMPARE(completed.item->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA);
    }

    // A report of a file only opened during the run is no change: the file goes up in that run.
    // One written after the request that stores it was read leaves the server with the earlier
    // content for a moment: the item is not synced, and the next run sends the file as it is now,
    // without a conflict copy.
    void testWatcherReportsAndWritesDuringRun()
    {
        SyncFixture f;
        QVERIFY(f.writeLocal(QStringLiteral("up.txt"), "from the disk"));
        // The report arrives during the run for a file nobody wrote to. The engine must compare
        // the file itself before it calls it changed; trusting the report alone would postpone the
        // upload.
        QVERIFY(f.runSync([&f] { f.engine().noteWatcherReport(QStringLiteral("up.txt")); }));
        QCOMPARE(f.completedItem(QStringLiteral("up.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(f.localTree(), f.remoteTree());

        QVERIFY(f.writeLocal(QStringLiteral("up.txt"), "", SyncFixture::defaultMtime + 10));
        bool rewritten = false;
        // Rewrites the file at the moment the server has received the upload, which is too late
        // for its content to be sent. PUT and POST are both accepted, so the hook works whether
        // the small file goes alone or in a bulk request.
        QMetaObject::Connection hook = connect(&f.server(), &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            if (rewritten || (request.method != "PUT" && request.method != "POST"))
                return;
            // Set before the write so that one upload triggers one rewrite. The time moves from
            // +10 to +20 and the size from 0 to 8 bytes, so the file differs in both from what was
            // sent.
            rewritten = true;
            QVERIFY(f.writeLocal(QStringLiteral("up.txt"), "refilled", SyncFixture::defaultMtime + 20));
        });
        f.runSync();
        // The hook refers to local variables of this test and is no longer wanted: the next run
        // has to send the file undisturbed.
        disconnect(hook);
        QVERIFY(rewritten);
        QVERIFY(f.completedItem(QStringLiteral("up.txt"))->_status != SyncFileItem::Success);

        QVERIFY(f.runSync());
        QCOMPARE(f.localTree(), f.remoteTree());
        QCOMPARE(f.remote().find(QStringLiteral("up.txt"))->content.toByteArray(), QByteArray("refilled"));
    }

    // A server that takes every upload and answers none: one time-out fails only its file, but
    // a few in a row with no answer between end the run, where going on would wait out each
    // remaining file's own time-out in turn.
    void testServerAnsweringNothingEndsTheRun()
    {
        // 24 files are far more than the few time-outs needed to end a run. At one second each,
        // the later check that fewer than 24 PUTs were sent shows the engine stopped early instead
        // of working through the list.
        SyncFixture f;
        const int files = 24;
        for (int i = 0; i < files; ++i)
            QVERIFY(f.writeLocal(QStringLiteral("f%1.txt").arg(i)));
        f.server().addFault(ServerFault::on("PUT", SyncFixture::davPath()).byPrefix().deliver(ReplyDelivery::Mode::NoReply));
        const int timeout = AbstractNetworkJob::httpTimeout;
        // The time-out is a static value shared by every network job in the process. The guard
        // puts the old one back even when a check below returns early; otherwise later tests would
        // time out after a second.
        AbstractNetworkJob::httpTimeout = 1;
        const auto restore = qScopeGuard([timeout] { AbstractNetworkJob::httpTimeout = timeout; });

        QVERIFY(!f.runSync());
        QVERIFY(f.server().requests("PUT").size() < files);
        const auto &completed = f.completed();
        // Which file meets the fatal time-out depends on timing, so any one will do. The status
        // matters: FatalError ends a run, while the NormalError of the next test fails a single
        // file.
        QVERIFY(std::any_of(completed.cbegin(), completed.cend(), [](const SyncFixture::Completed &c) {
            return c.item->_status == SyncFileItem::FatalError && c.item->_errorString == QStringLiteral("Connection timed out");
        }));
    }

    // Three uploads whose connections hang, while the server answers downloads sent after them:
    // their time-outs fail only their own files, and the run is not cut short as if the server
    // had stopped answering.
    void testUnansweredUploadsWhileDownloadsAreAnsweredKeepTheRun()
    {
        SyncFixture f;
        const QStringList uploads{QStringLiteral("b0.bin"), QStringLiteral("b1.bin"), QStringLiteral("b2.bin")};
        const QStringList downloads{QStringLiteral("a0.txt"), QStringLiteral("a1.txt")};
        for (const QString &path : uploads)
            QVERIFY(f.writeLocal(path, "up"));
        for (const QString &path : downloads)
            QVERIFY(f.writeRemote(path, "down"));
        // Hold keeps the finished replies back until releaseHeldReplies(). The test can so decide
        // that the answers to the downloads come after the uploads have been sent.
        for (const QString &path : downloads)
            f.server().addFault(ServerFault::on("GET", SyncFixture::davPath(path)).deliver(ReplyDelivery::Mode::Hold));
        for (const QString &path : uploads)
            f.server().addFault(noReply("PUT", SyncFixture::davPath(path)));
        const int timeout = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 2;
        const auto restore = qScopeGuard([timeout] { AbstractNetworkJob::httpTimeout = timeout; });

        // Waits until the three uploads and both downloads are with the server, then answers the
        // downloads. Released any earlier, the answers could arrive before the last upload went
        // out and would then prove nothing about a server that still responds.
        f.runSync([&f] {
            QTRY_COMPARE(f.server().requests("PUT").size(), 3);
            QTRY_COMPARE(f.server().heldReplyCount(), 2);
            f.server().releaseHeldReplies();
        });
        QVERIFY(!f.engine().isSyncRunning());
        for (const QString &path : downloads)
            QCOMPARE(f.completedItem(path)->_status, SyncFileItem::Success);
        // Three time-outs are as many as could end a run if nothing had been answered between
        // them. Here each must stay a NormalError of its own file.
        for (const QString &path : uploads) {
            QVERIFY(f.completedItem(path));
            QCOMPARE(f.completedItem(path)->_status, SyncFileItem::NormalError);
            QCOMPARE(f.completedItem(path)->_errorString, QStringLiteral("Connection timed out"));
        }
    }

    // A subfolder's listing that never gets an answer (a hanging external storage) is a listing
    // that failed: once cut off, by its time-out or because the server answered others while
    // it stayed silent, that subtree is left as it is and the rest syncs both ways in the run.
    void testUnansweredListingSkipsOnlyItsSubtree_data()
    {
        // Each row makes one of the two limits short and the other a minute long, so it is clear
        // which mechanism cut the request: 1 s against 60000 ms in the first, 300 ms against 60 s
        // in the second.
        QTest::addColumn<int>("timeoutSec");
        QTest::addColumn<int>("silenceMsec");
        QTest::newRow("cut off by its time-out") << 1 << 60000;
        QTest::newRow("silent while the server answers others") << 60 << 300;
    }

    void testUnansweredListingSkipsOnlyItsSubtree()
    {
        QFETCH(int, timeoutSec);
        QFETCH(int, silenceMsec);
        SyncFixture f;
        // The folder holds one change of each kind that would be visible if it were processed: a
        // local deletion that would remove gone.txt on the server, and a new server file that
        // would be downloaded. The root and "other" hold changes that must go through meanwhile.
        QVERIFY(f.seedSyncedDir(QStringLiteral("held")));
        QVERIFY(f.seedSynced(QStringLiteral("held/gone.txt")));
        QVERIFY(f.seedSynced(QStringLiteral("held/kept.txt")));
        QVERIFY(f.removeLocal(QStringLiteral("held/gone.txt")));
        QVERIFY(f.writeRemote(QStringLiteral("held/new.txt"), "theirs")); // the folder is listed
        QVERIFY(f.seedSyncedDir(QStringLiteral("other")));
        QVERIFY(f.writeRemote(QStringLiteral("other/down.txt"), "theirs")); // answered meanwhile
        QVERIFY(f.writeRemote(QStringLiteral("down.txt"), "theirs"));
        QVERIFY(f.writeLocal(QStringLiteral("up.txt"), "mine"));
        f.server().addFault(noReply("PROPFIND", SyncFixture::davPath(QStringLiteral("held"))));
        // std::exchange sets the new value and hands back the old one for the guard. Both are
        // static and shared by the whole process.
        const int timeout = std::exchange(AbstractNetworkJob::httpTimeout, timeoutSec);
        const int silence = std::exchange(SilentRequestGuard::silenceMsec, silenceMsec);
        const auto restore = qScopeGuard([timeout, silence] {
            AbstractNetworkJob::httpTimeout = timeout;
            SilentRequestGuard::silenceMsec = silence;
        });

        f.runSync();
        QVERIFY(!f.engine().isSyncRunning());
        QVERIFY(f.completedItem(QStringLiteral("held")));
        QCOMPARE(f.completedItem(QStringLiteral("held"))->_status, SyncFileItem::NormalError);
        QCOMPARE(readFile(f.localPath() + QStringLiteral("down.txt")), QByteArray("theirs"));
        QCOMPARE(readFile(f.localPath() + QStringLiteral("other/down.txt")), QByteArray("theirs"));
        QVERIFY(f.remote().find(QStringLiteral("up.txt")));
        // Nothing below the held folder is carried out, and its records stay.
        QVERIFY(f.remote().find(QStringLiteral("held/gone.txt")));
        QVERIFY(QFile::exists(f.localPath() + QStringLiteral("held/kept.txt")));
        QVERIFY(!QFile::exists(f.localPath() + QStringLiteral("held/new.txt")));
        // getFileRecord() also returns true when there is no such record, and the record is then
        // invalid, so both halves of the check are needed. Without its record, gone.txt would look
        // like a new server file in the next run and be downloaded again instead of deleted.
        for (const QString &path : {QStringLiteral("held"), QStringLiteral("held/gone.txt"), QStringLiteral("held/kept.txt")}) {
            SyncJournalFileRecord record;
            QVERIFY(f.journal().getFileRecord(path, &record) && record.isValid());
        }
    }

    // A request whose connection stays silent while the server answers others (here what the
    // connection check sends) is cut off after the bounded silence, not after the whole
    // time-out: the run ends soon, a file written meanwhile goes up with the next run, and the
    // item is tried again once its short back-off is over.
    void testSilentRequestIsAbandonedWhileOthersAreAnswered_data()
    {
        // The path is where the request goes, the item is the name the result is reported under.
        // They differ for a rename, sent to old.txt and reported as new.txt, and for the bulk
        // upload, which goes to one shared address.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("item");
        QTest::newRow("PUT") << QByteArray("PUT") << SyncFixture::davPath(QStringLiteral("held.bin")) << QStringLiteral("held.bin");
        QTest::newRow("bulk POST") << QByteArray("POST") << QString::fromLatin1(Protocol::Bulk::path) << QStringLiteral("held.bin");
        QTest::newRow("MOVE") << QByteArray("MOVE") << SyncFixture::davPath(QStringLiteral("old.txt")) << QStringLiteral("new.txt");
        QTest::newRow("MKCOL") << QByteArray("MKCOL") << SyncFixture::davPath(QStringLiteral("dir")) << QStringLiteral("dir");
    }

    void testSilentRequestIsAbandonedWhileOthersAreAnswered()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, item);
        SyncFixture f;
        // The endpoint exists in every row, but the client uses it only if the capability is
        // announced, so just the "bulk POST" row sets that. In the other rows held.bin goes up by
        // PUT.
        BulkUploadEndpoint bulk(&f.server());
        if (method == "POST")
            f.account()->setCapabilities({{QStringLiteral("dav"), QVariantMap{{QStringLiteral("bulkupload"), QStringLiteral("1.0")}}}});
        // One set of changes serves all rows: a rename for MOVE, a new folder for MKCOL and a new
        // file for PUT or POST. The fault decides which of them hangs; the rest have to get
        // through.
        QVERIFY(f.seedSynced(QStringLiteral("old.txt")));
        QVERIFY(f.renameLocal(QStringLiteral("old.txt"), QStringLiteral("new.txt")));
        QVERIFY(f.writeLocal(QStringLiteral("held.bin"), "held"));
        QVERIFY(f.writeLocal(QStringLiteral("dir/in.txt"), "in"));
        // Limited to one hit, so the same request is answered when the last run repeats it. An
        // unlimited fault would keep the trees apart for good.
        f.server().addFault(ServerFault::on(method, path).deliver(ReplyDelivery::Mode::NoReply).hits(1));
        const int timeout = std::exchange(AbstractNetworkJob::httpTimeout, 60);
        const int silence = std::exchange(SilentRequestGuard::silenceMsec, 300);
        const auto restore = qScopeGuard([timeout, silence] {
            AbstractNetworkJob::httpTimeout = timeout;
            SilentRequestGuard::silenceMsec = silence;
            ErrorBlacklistClock::setSource({});
        });

        // The silent request must have reached the server before anything else happens. The GET
        // sent afterwards supplies the answer to another request, without which the silence would
        // look like a server that is down. The file is written in between, during the run, and is
        // therefore left for the next one.
        f.runSync([&] {
            QTRY_VERIFY(!f.server().requests(method, path).isEmpty());
            QVERIFY(f.writeLocal(QStringLiteral("meanwhile.txt"), "late"));
            QUrl status = f.server().url();
            status.setPath(QLatin1Char('/') + QLatin1String(Protocol::statusPath));
            (new SimpleNetworkJob(f.account()))->startRequest("GET", status);
        });
        QVERIFY(!f.engine().isSyncRunning());
        QVERIFY(f.completedItem(item));
        QCOMPARE(f.completedItem(item)->_status, SyncFileItem::NormalError);

        // The result is not checked: the item that was cut off may still be in its back-off, and
        // that alone makes a run fail. What counts is that the file written meanwhile went up.
        f.runSync();
        QCOMPARE(f.remote().find(QStringLiteral("meanwhile.txt"))->content.toByteArray(), QByteArray("late"));

        // Three minutes, 180000 ms, past the present, to get beyond the short back-off without
        // waiting for it. The lambda returns a fixed value, so the back-off clock stands still
        // from here until the guard clears the source.
        const qint64 later = QDateTime::currentMSecsSinceEpoch() + 3 * 60 * 1000;
        ErrorBlacklistClock::setSource([later] { return later; });
        QVERIFY(f.runSync());
        QCOMPARE(f.localTree(), f.remoteTree());
        QVERIFY(f.remote().find(QStringLiteral("new.txt")));
        QVERIFY(!f.remote().find(QStringLiteral("old.txt")));
    }

    // A cut for silence is a guess: a listing, a download or an upload whose first byte comes
    // after the silence (a server building a big listing, a proxy that buffers whole answers, a
    // virus scan) is waited for on its next try at the latest, with its job's full time-out, and
    // the folder syncs with one cut at most. The cut listing tells why the folder waits.
    void testSlowAnswerIsWaitedForOnTheNextTry_data()
    {
        // In most rows the next try carries the same item. The expected text is the beginning of
        // the message, and differs for a listing, where it names the folder that is waited for.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("nextItem"); // what the next try carries
        QTest::addColumn<QString>("cutText");
        const QString cutTransfer = QStringLiteral("No answer from the server within");
        const QString up = QStringLiteral("up.bin");
        QTest::newRow("listing") << QByteArray("PROPFIND") << SyncFixture::davPath(QStringLiteral("big")) << QStringLiteral("big")
                                 << QStringLiteral("big") << QStringLiteral("Waiting for the server to list \"big\"");
        QTest::newRow("GET") << QByteArray("GET") << SyncFixture::davPath(QStringLiteral("down.bin")) << QStringLiteral("down.bin")
                             << QStringLiteral("down.bin") << cutTransfer;
        // The test server stores a body before it answers late: the next try sends an edit of
        // the file, or (bulk) a new file, as a server that had not taken the first would need.
        QTest::newRow("PUT") << QByteArray("PUT") << SyncFixture::davPath(up) << up << up << cutTransfer;
        QTest::newRow("bulk POST") << QByteArray("POST") << QString::fromLatin1(Protocol::Bulk::path) << up
                                   << QStringLiteral("up2.bin") << cutTransfer;
    }

    void testSlowAnswerIsWaitedForOnTheNextTry()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, item);
        QFETCH(QString, nextItem);
        QFETCH(QString, cutText);
        SyncFixture f;
        BulkUploadEndpoint bulk(&f.server());
        if (method == "POST")
            f.account()->setCapabilities({{QStringLiteral("dav"), QVariantMap{{QStringLiteral("bulkupload"), QStringLiteral("1.0")}}}});
        QVERIFY(f.seedSyncedDir(QStringLiteral("big")));
        QVERIFY(f.writeRemote(QStringLiteral("big/new.txt"), "listed"));
        QVERIFY(f.writeRemote(QStringLiteral("down.bin"), "theirs"));
        QVERIFY(f.writeLocal(QStringLiteral("up.bin"), "mine"));
        const ShortSilence silence(300);
        // The delay is four times the silence limit, so the first answer comes clearly too late
        // for it, yet far within the job's 60 seconds. There is no hit limit: the second try is
        // just as slow and must be waited for.
        f.server().addFault(ServerFault::on(method, path).deliver(ReplyDelivery::Mode::Normal, 4 * SilentRequestGuard::silenceMsec));
        const int timeout = std::exchange(AbstractNetworkJob::httpTimeout, 60);
        const auto restore = qScopeGuard([timeout] { AbstractNetworkJob::httpTimeout = timeout; });

        // Gathers over both runs whether a progress report ever said that this folder waits. The
        // final comparison works both ways: it has to happen for the listing and must not happen
        // for transfers.
        bool saidWaiting = false;
        connect(&f.engine(), &SyncEngine::transmissionProgress, this, [&](const ProgressInfo &progress) {
            saidWaiting |= progress._remoteFolderWaitsForServer && progress._currentDiscoveredRemoteFolder == item;
        });

        f.runSync();
        const SyncFileItemPtr first = f.completedItem(item);
        QVERIFY(first);
        // Either outcome of the first run is accepted, since another answer arriving meanwhile is
        // what makes the guard cut. If the item did fail, the message is checked and one more run
        // has to be enough.
        if (first->_status != SyncFileItem::Success) {
            QVERIFY2(first->_errorString.startsWith(cutText), qPrintable(first->_errorString));
            // Applies to up.bin and up2.bin but not to "big" or "down.bin", whose next try needs
            // no new local content.
            if (nextItem.startsWith(QLatin1String("up")))
                QVERIFY(f.writeLocal(nextItem, "mine, again"));
            f.runSync();
        }
        const SyncFileItemPtr last = f.completedItem(nextItem);
        // The item may be absent when the last run had nothing to do for it. If there is one, it
        // must be free of errors, and its text is shown on failure.
        QVERIFY2(!last || !last->hasErrorStatus(), last ? qPrintable(last->_errorString) : "");
        QCOMPARE(f.localTree(), f.remoteTree());
        QVERIFY(f.remote().find(QStringLiteral("up.bin")));
        QVERIFY(QFile::exists(f.localPath() + QStringLiteral("big/new.txt")));
        // One cut and one patient try at the most. A third request would mean that the second had
        // been cut for silence too.
        QVERIFY(f.server().requests(method, path).size() <= 2);
        QCOMPARE(saidWaiting, method == "PROPFIND");
    }

    // An upload the server never answers holds only its own file: the small files set aside for
    // the bulk upload go while it waits, also those of a folder made after the first bulk job.
    void testUnansweredUploadDoesNotHoldTheBulkUpload_data()
    {
        // big.bin has 3000 bytes: a chunk size of 10000 sends it in one PUT, 1000 cuts it into
        // pieces. The third column is a prefix, because the names of chunks and upload folders are
        // not known beforehand.
        QTest::addColumn<bool>("newChunking");
        QTest::addColumn<int>("chunkSize");
        QTest::addColumn<QString>("unanswered");
        const QString single = SyncFixture::davPath(QStringLiteral("big.bin"));
        QTest::newRow("single PUT") << false << 10000 << single;
        QTest::newRow("chunk PUT") << false << 1000 << single;
        QTest::newRow("chunk PUT into an upload folder") << true << 1000 << QStringLiteral("/remote.php/dav/uploads/alice/");
    }

    void testUnansweredUploadDoesNotHoldTheBulkUpload()
    {
        QFETCH(bool, newChunking);
        QFETCH(int, chunkSize);
        QFETCH(QString, unanswered);
        SyncFixture f;
        BulkUploadEndpoint bulk(&f.server());
        ChunkedUploads chunked(&f.server());
        QVariantMap dav { { QStringLiteral("bulkupload"), QStringLiteral("1.0") } };
        if (newChunking)
            dav.insert(QStringLiteral("chunking"), QStringLiteral("1.0"));
        f.account()->setCapabilities({ { QStringLiteral("dav"), dav } });
        SyncOptions options = f.engine().syncOptions();
        options._minChunkSize = 1000;
        // Start and maximum are the same, so the chunk size cannot grow during the run and turn
        // the chunk rows into a single PUT.
        options._chunkSize = options._maxChunkSize = chunkSize;
        f.engine().setSyncOptions(options);
        const int timeout = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 60;
        const auto restore = qScopeGuard([timeout] { AbstractNetworkJob::httpTimeout = timeout; });

        QVERIFY(f.writeLocal(QStringLiteral("big.bin"), QByteArray(3000, 'b')));
        // dir/s.txt needs its folder made on the server first, so it becomes ready for the bulk
        // upload later than the two files in the root.
        const QStringList small { QStringLiteral("dir/s.txt"), QStringLiteral("s0.txt"), QStringLiteral("s1.txt") };
        for (const QString &path : small)
            QVERIFY(f.writeLocal(path, "small"));
        f.server().addFault(ServerFault::on("PUT", unanswered).byPrefix().deliver(ReplyDelivery::Mode::NoReply));

        // Started directly and not through runSync(), which would wait for an end that does not
        // come while the PUT is unanswered.
        f.engine().startSync();
        // Asks both sides: the engine has reported success and the server has the file. The report
        // alone could be wrong about the content having arrived.
        const auto uploaded = [&f](const QString &path) {
            const SyncFileItemPtr item = f.completedItem(path);
            return item && item->_status == SyncFileItem::Success && f.remote().find(path);
        };
        // Five seconds are well below the 60 second time-out set above, so the small files cannot
        // have gone up merely because the large upload was given up first.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(small.cbegin(), small.cend(), uploaded), 5000);
        QVERIFY(!bulk.received().isEmpty());
        const auto puts = f.server().requests("PUT");
        // Confirms that the unanswered upload was really sent. Together with big.bin having no
        // result and the run still going, it shows that the small files passed it while it was
        // waiting.
        QVERIFY(std::any_of(puts.cbegin(), puts.cend(), [&](const HttpRequest &put) { return put.path.startsWith(unanswered); }));
        QVERIFY(!f.completedItem(QStringLiteral("big.bin")));
        QVERIFY(f.engine().isSyncRunning());

        // A request that sent all its data is let finish on abort: do not wait for it.
        propagator(f)->setAbortTimeout(std::chrono::milliseconds(1));
        f.engine().abort();
        QTRY_VERIFY(!f.engine().isSyncRunning());
    }

    void testStartWhileAnotherEngineRunsHasNoEffect()
    {
        SyncFixture busy;
        SyncFixture other;
        // Keeps the process busy with one engine, so that a start of the other must be refused.
        // The two fixtures have separate folders, journals and servers; what they share is the
        // rule that one engine runs at a time.
        startHeldDiscovery(busy);

        // Pending polls of the other folder stay untouched by the ignored call.
        QVERIFY(other.journal().open());
        other.journal().setPollInfo({ QStringLiteral("f"), QStringLiteral("/poll/1"), 1, 1 });
        QSignalSpy otherFinished(&other.engine(), &SyncEngine::finished);
        QSignalSpy otherErrors(&other.engine(), &SyncEngine::syncError);
        other.engine().startSync();
        // Lets queued calls run, so that work the ignored start had merely scheduled would be
        // seen. The checks then cover every trace it could leave: a running state, a consumed poll
        // entry, a poll job or a request.
        QTest::qWait(0);
        QVERIFY(!other.engine().isSyncRunning());
        QCOMPARE(other.journal().getPollInfos().size(), 1);
        QCOMPARE(other.engine().findChildren<CleanupPollsJob *>().size(), 0);
        QVERIFY(other.server().requests().isEmpty());

        // Aborting in discovery ends the run at once. The other engine must stay silent here as
        // well: an ignored start is neither finished nor failed, and is not made up for later.
        busy.engine().abort();
        QVERIFY(!busy.engine().isSyncRunning());
        QCOMPARE(otherFinished.size(), 0);
        QCOMPARE(otherErrors.size(), 0);
    }

    void testPendingPollsRunBeforeTheSync()
    {
        SyncFixture f;
        QVERIFY(f.journal().open());
        f.journal().setPollInfo({ QStringLiteral("f"), QStringLiteral("/poll/1"), 1, 1 });
        QSignalSpy finished(&f.engine(), &SyncEngine::finished);
        // With a poll entry present, startSync() begins with the polls and the engine does not
        // count as running yet. The real run follows from the event loop, which is why finished()
        // is waited for.
        f.engine().startSync();
        QVERIFY(!f.engine().isSyncRunning());
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(f.journal().getPollInfos().isEmpty());

        f.journal().setPollInfo({ QStringLiteral("f"), QStringLiteral("/poll/1"), 1, 1 });
        // The second half takes the other way out: when the poll job fails, its text becomes the
        // error of the run and the run fails.
        CleanupPollsJob::setFailureForTests(QStringLiteral("poll failed"));
        QVERIFY(!f.runSync());
        QCOMPARE(f.syncErrors(), QStringList { QStringLiteral("poll failed") });
    }

    void testAbortDuringDiscovery()
    {
        SyncFixture f;
        startHeldDiscovery(f);
        QSignalSpy finished(&f.engine(), &SyncEngine::finished);
        // finished() comes inside abort() here. In propagation, tested next, it comes later, so
        // code that aborts must not rely on the run being over when the call returns.
        f.engine().abort();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!f.engine().isSyncRunning());
    }

    void testAbortDuringPropagation()
    {
        SyncFixture f;
        QSignalSpy finished(&f.engine(), &SyncEngine::finished);
        startHeldPropagation(f);
        f.engine().abort();
        // Nothing has been emitted yet when abort() returns: running jobs are stopped first and
        // the end is reported from the event loop.
        QCOMPARE(finished.size(), 0);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!f.engine().isSyncRunning());
        // Unfinished: the next run tries again.
        SyncJournalFileRecord record;
        QVERIFY(f.journal().getFileRecord(QStringLiteral("held"), &record) && record.isValid());
    }

    // ---- only-removals question ----------------------------------------------------------

    void testRemoveAllQuestion_data()
    {
        // Removals up are local deletions to be sent to the server, removals down are deletions on
        // the server. The larger number decides what the question names: 3 against 2 gives Up. A
        // tie, 2 against 2, gives Down. One unchanged item is enough for no question at all.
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

        SyncFixture f;
        // Seeding before removing is what makes this a deletion: without a journal record the
        // missing file would leave nothing to remove on the other side.
        for (int i = 0; i < removalsUp; ++i) {
            const QString path = QStringLiteral("up%1").arg(i);
            QVERIFY(f.seedSynced(path));
            QVERIFY(f.removeLocal(path));
        }
        // In the selective-sync row the files stay on the server and the folder is put on the
        // block list instead. They disappear locally because the user chose so, which needs no
        // question, and the two trees differ on purpose afterwards.
        const QString downFolder = selectiveSync ? QStringLiteral("skipped/") : QString();
        for (int i = 0; i < removalsDown; ++i) {
            const QString path = downFolder + QStringLiteral("down%1").arg(i);
            QVERIFY(f.seedSynced(path));
            if (!selectiveSync)
                QVERIFY(f.removeRemote(path));
        }
        if (selectiveSync)
            f.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, { QStringLiteral("skipped/") });
        if (keptItem)
            QVERIFY(f.seedSynced(QStringLiteral("kept")));

        // -1 stays if the signal never comes, which is what the "not asked" rows expect.
        int askedDirection = -1;
        connect(&f.engine(), &SyncEngine::aboutToRemoveAllFiles, this,
                [&](SyncFileItem::Direction direction, const std::function<void(bool)> &callback) {
                    askedDirection = direction;
                    // The argument says whether to cancel, so false means going on with the
                    // removal.
                    callback(false);
                });
        QVERIFY(f.runSync());
        QCOMPARE(askedDirection, asked);
        if (!selectiveSync)
            QCOMPARE(f.localTree(), f.remoteTree());
    }

    void testRemoveAllAnswers()
    {
        SyncFixture f;
        // The callback is stored and not called, so the test can answer after the signal has
        // returned, as a dialog would, and can use it again when it should no longer count.
        std::function<void(bool)> answer;
        connect(&f.engine(), &SyncEngine::aboutToRemoveAllFiles, this,
                [&](SyncFileItem::Direction, const std::function<void(bool)> &callback) { answer = callback; });
        QVERIFY(f.seedSynced(QStringLiteral("gone")));
        QVERIFY(f.removeRemote(QStringLiteral("gone")));
        QSignalSpy finished(&f.engine(), &SyncEngine::finished);

        // Cancel, then a second answer that must change nothing.
        f.engine().startSync();
        QTRY_VERIFY(answer);
        // true cancels and ends the run within the call. The contrary answer right after it must
        // not bring the run back to life, and the pass through the event loop gives a queued
        // removal the chance to show.
        answer(true);
        answer(false);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QTest::qWait(0);
        QVERIFY(QFileInfo::exists(f.localPath() + QStringLiteral("gone")));

        // Abort while waiting ends the run; the late answer is ignored.
        answer = nullptr;
        f.engine().startSync();
        QTRY_VERIFY(answer);
        f.engine().abort();
        QCOMPARE(finished.size(), 2);
        QCOMPARE(finished.last().first().toBool(), false);

        // Nor does it touch the next run, which asks again; agreeing removes the file.
        const auto staleAnswer = answer;
        answer = nullptr;
        f.engine().startSync();
        QTRY_VERIFY(answer);
        staleAnswer(false);
        QTest::qWait(0);
        QCOMPARE(finished.size(), 2);
        QVERIFY(QFileInfo::exists(f.localPath() + QStringLiteral("gone")));
        answer(false);
        QTRY_COMPARE(finished.size(), 3);
        QCOMPARE(finished.last().first().toBool(), true);
        QVERIFY(!QFileInfo::exists(f.localPath() + QStringLiteral("gone")));
    }

    void testRemoveAllWithNoOneToAsk()
    {
        SyncFixture f;
        QVERIFY(f.seedSynced(QStringLiteral("gone")));
        QVERIFY(f.removeRemote(QStringLiteral("gone")));
        // No slot is connected to the question. The limit of three seconds is there for the case
        // that the run hangs: the fixture would then give up without a finished() signal.
        f.setSyncTimeout(3000);
        QSignalSpy finished(&f.engine(), &SyncEngine::finished);
        QVERIFY(!f.runSync());
        // Ended by itself with the safe answer, not by the wait running out.
        QCOMPARE(finished.size(), 1);
        QVERIFY(QFileInfo::exists(f.localPath() + QStringLiteral("gone")));
    }

    // The fixture's wait for a run gives up only when the run stops moving: a slow build may
    // take far longer for a large run than for a small one, step by step.
    void testRunWaitEndsOnlyWhenNothingMoves_data()
    {
        QTest::addColumn<bool>("stalls");
        QTest::newRow("slow but moving") << false;
        QTest::newRow("stalled") << true;
    }

    void testRunWaitEndsOnlyWhenNothingMoves()
    {
        QFETCH(bool, stalls);
        SyncFixture f;
        QVERIFY(f.writeRemote(QStringLiteral("a/b/c/d/file")));
        // The bound is on standing still, not on the whole run. Listing a, a/b, a/b/c and a/b/c/d
        // takes at least 4 x 400 = 1600 ms, more than the 1000 allowed, but each answer starts the
        // wait anew.
        f.setSyncTimeout(1000);
        if (stalls)
            f.server().addFault(noReply("PROPFIND", SyncFixture::davPath(QStringLiteral("a/b/c/d"))));
        // The four listings below the root come one after the other, each 400 ms late: longer
        // than the bound in all, shorter at every step.
        f.server().addFault(ServerFault::on("PROPFIND", SyncFixture::davPath(QStringLiteral("a")))
                                .byPrefix()
                                .deliver(ReplyDelivery::Mode::Normal, 400));
        QSignalSpy finished(&f.engine(), &SyncEngine::finished);
        QCOMPARE(f.runSync(), !stalls);
        // When the fixture gives up, the engine has not finished anything, so the count is 0. A
        // failed run would give 1 and is thereby told apart.
        QCOMPARE(finished.size(), stalls ? 0 : 1);
    }

    // ---- journal -------------------------------------------------------------------------

    void testHostileJournal_data()
    {
        QTest::addColumn<QString>("kind");
        // The names serve as row titles and as the argument of writeHostileJournal(), so they have
        // to match the texts compared there. Any other text ends up as truncation.
        for (const char *kind : { "random bytes", "truncated", "header plus garbage", "foreign metadata table", "newer version" })
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    void testHostileJournal()
    {
        QFETCH(QString, kind);
        SyncFixture f;
        QVERIFY(f.seedSynced(QStringLiteral("a.txt"), "a"));
        QVERIFY(f.seedSynced(QStringLiteral("sub/b.txt"), "b"));
        // The path is taken and the journal closed before the file is overwritten, so the engine
        // has to open the damaged file anew and no open connection can write over it.
        const QFileInfo journal(f.journal().databaseFilePath());
        f.journal().close();
        QVERIFY(writeHostileJournal(journal.filePath(), kind));
        const SyncFixture::Tree before = f.localTree();

        const bool newer = kind == QLatin1String("newer version");
        QStringList messages;
        {
            // The inner scope ends the recording right after the run, before the messages are
            // examined.
            MessageRecorder recorder(&messages);
            QCOMPARE(f.runSync(), !newer);
        }
        // Handled as it should be, it is no failed assertion.
        QCOMPARE(messages.filter(QStringLiteral("ASSERT")), QStringList());
        QCOMPARE(SyncFixture::diff(before, f.localTree()), QString());
        // QDir::Hidden is needed because the journal is a hidden file and the one set aside
        // carries its name as a prefix. Without the flag the list would be empty in all cases, and
        // the check for the newer version would prove nothing.
        const QStringList aside = journal.dir().entryList({ journal.fileName() + QStringLiteral(".broken-*") }, QDir::Files | QDir::Hidden);
        if (newer) {
            QVERIFY2(f.syncErrors().contains(QStringLiteral("The journal of this folder was written by a newer version of Vantora")),
                     qPrintable(f.syncErrors().join(QLatin1Char('\n'))));
            QVERIFY(aside.isEmpty());
            // Its version row is kept, so the newer version still recognises its file.
            f.journal().close();
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(journal.filePath()));
            SqlQuery query("SELECT major FROM version;", db);
            QVERIFY(query.exec() && query.next().hasData);
            QCOMPARE(query.intValue(0), 99);
            query.finish();
            db.close();
            return;
        }
        // The old file is kept aside, and a new journal took its place.
        QCOMPARE(aside.size(), 1);
        // The new journal started empty, so this record was written by the run itself, from the
        // file it found equal on both sides. That it is one in a subfolder shows the rebuild went
        // below the root.
        SyncJournalFileRecord record;
        QVERIFY(f.journal().getFileRecord(QStringLiteral("sub/b.txt"), &record) && record.isValid());
    }

    // ---- item intake ---------------------------------------------------------------------

    void testItemsReachPropagationSorted()
    {
        SyncFixture f;
        // Plain byte order would put "a-b" before "a/b", since '-' is 0x2D and '/' is 0x2F. The
        // expected order a, a/b, a-b keeps a folder directly followed by its content, as a folder
        // must be made before what lies in it.
        for (const QString &path : { QStringLiteral("a-b"), QStringLiteral("a/b"), QStringLiteral("a") })
            QVERIFY(f.makeRemoteDir(path));
        // An unchanged file. It has no place in the expected list, so the test also shows that
        // such items are not handed on.
        QVERIFY(f.seedSynced(QStringLiteral("same")));
        QStringList propagated;
        connect(&f.engine(), &SyncEngine::aboutToPropagate, this,
                [&](const SyncFileItemVector &items) { propagated = filesOf(items); });
        QVERIFY(f.runSync());
        QCOMPARE(propagated, QStringList({ "a", "a/b", "a-b" }));
        QCOMPARE(f.localTree(), f.remoteTree());
    }

    void testFolderProgressThrottled()
    {
        SyncFixture f;
        QStringList shownFolders;
        connect(&f.engine(), &SyncEngine::transmissionProgress, this, [&](const ProgressInfo &progress) {
            if (!progress._currentDiscoveredRemoteFolder.isEmpty())
                shownFolders.append(progress._currentDiscoveredRemoteFolder);
        });
        // Reported back to back, well within the throttle interval.
        QVERIFY(runWithItems(f, { makeItem(QStringLiteral("d1"), FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down,
                                           FsWalkEnums::ItemTypeDirectory),
                                  makeItem(QStringLiteral("d2"), FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down,
                                           FsWalkEnums::ItemTypeDirectory) }));
        QCOMPARE(shownFolders, QStringList { QStringLiteral("d1") });
        // The limit applies to what is shown. The second folder was left out of the progress
        // reports but still has to be created.
        QVERIFY(QFileInfo(f.localPath() + QStringLiteral("d2")).isDir());
    }

    void testMetadataOnlyChanges()
    {
        SyncFixture f;
        auto vfs = QSharedPointer<RecordingVfs>::create();
        SyncOptions options = f.engine().syncOptions();
        options._vfs = vfs;
        f.engine().setSyncOptions(options);
        // Of the four items below only "plain" has a file on disk. That makes the outcomes differ:
        // the journal is updated for "plain", the virtual file goes to the test's vfs, and
        // "missing" must fail.
        QVERIFY(f.writeLocal(QStringLiteral("plain")));

        auto plain = makeItem(QStringLiteral("plain"), FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down);
        auto virtualFile = makeItem(QStringLiteral("v.vantora"), FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA,
                                    SyncFileItem::Down, FsWalkEnums::ItemTypeVirtualFile);
        auto missing = makeItem(QStringLiteral("missing"), FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA,
                                SyncFileItem::Down, FsWalkEnums::ItemTypeVirtualFileDehydration);
        auto local = makeItem(QStringLiteral("local"), FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Up);
        local->_modtime = 1700000000;
        // The item going up needs an existing record, since its case changes what the journal
        // already knows about the file: the time must become 1700000000.
        SyncJournalFileRecord localRecord;
        localRecord._path = "local";
        localRecord._type = FsWalkEnums::ItemTypeFile;
        QVERIFY(f.journal().setFileRecord(localRecord));

        // A marker that the slot has to replace. An empty list afterwards means the engine did
        // reach that point and had nothing to hand over; without the marker a run that ended
        // earlier would look the same.
        QStringList propagated { QStringLiteral("not reached") };
        connect(&f.engine(), &SyncEngine::aboutToPropagate, this,
                [&](const SyncFileItemVector &items) { propagated = filesOf(items); });
        runWithItems(f, { plain, virtualFile, missing, local });

        // Applied at once, never handed to propagation.
        QVERIFY(propagated.isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(f.journal().getFileRecord(QStringLiteral("plain"), &record));
        QCOMPARE(record._etag, QByteArray("etag-plain"));
        QCOMPARE(f.completed().value(QStringLiteral("plain")).category, ErrorCategory::NoError);

        QCOMPARE(vfs->_metadataUpdates, QStringList { f.localPath() + QStringLiteral("v.vantora") });
        QVERIFY(!QFileInfo::exists(f.localPath() + QStringLiteral("v.vantora")));

        // The item is changed in place to an error with the path in its text, and reported with a
        // general error category. One failing item does not keep the others from being applied,
        // which the checks around this one confirm.
        QCOMPARE(missing->_status, SyncFileItem::NormalError);
        QCOMPARE(missing->_instruction, FsWalkEnums::FSWALK_INSTRUCTION_ERROR);
        QCOMPARE(missing->_errorString, QStringLiteral("Could not update file metadata: ") + f.localPath() + "missing");
        QCOMPARE(f.completed().value(QStringLiteral("missing")).category, ErrorCategory::GenericError);

        QVERIFY(f.journal().getFileRecord(QStringLiteral("local"), &record));
        QCOMPARE(record._modtime, qint64(1700000000));
        // The change to "local" is journal upkeep and not reported as a completed item, unlike the
        // metadata taken from the server for "plain".
        QVERIFY(!f.completed().contains(QStringLiteral("local")));
    }

    void testBlacklist_data()
    {
        // A row changes one thing against the "unchanged" row of its direction. Uploads are
        // recognised by their local time and rename target, downloads by the etag, so these decide
        // whether the entry is still about the same version. An item time of 0 or an empty etag
        // never matches.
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
        // The entry lasts 60 seconds. With the last try 60 seconds ago it ends exactly now, and
        // the item must be tried; the end itself no longer belongs to the back-off.
        QTest::newRow("expired exactly now") << down << 1ll << 1ll << "" << QByteArray("e1") << QByteArray("e1") << 60ll << false;
        // Stamped while the clock was a day ahead, or a few seconds: the back-off says nothing now.
        QTest::newRow("last try a day ahead") << up << 100ll << 100ll << "" << QByteArray() << QByteArray() << -86400ll << false;
        QTest::newRow("last try seconds ahead") << down << 1ll << 1ll << "" << QByteArray("e1") << QByteArray("e1") << -5ll << false;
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

        SyncFixture f;
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("f");
        entry._errorString = QStringLiteral("boom");
        entry._retryCount = 1;
        entry._lastTryModtime = entryMtime;
        entry._lastTryEtag = entryEtag;
        // A negative number of seconds puts the last try into the future: -5 stores a time five
        // seconds ahead.
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch() - secondsSinceLastTry;
        entry._ignoreDuration = 60;
        QVERIFY(f.journal().open());
        f.journal().setErrorBlacklistEntry(entry);

        auto item = makeItem(QStringLiteral("f"), FsWalkEnums::FSWALK_INSTRUCTION_SYNC, SyncFileItem::Direction(direction));
        item->_modtime = itemMtime;
        item->_etag = itemEtag;
        item->_renameTarget = itemRenameTarget;
        // Read when the items are about to be propagated, because a released item goes on to be
        // transferred and its status changes again. The item is shared with the engine, so the
        // lambda sees what the intake wrote into it.
        SyncFileItem::Status statusAtIntake = SyncFileItem::NoStatus;
        Instruction instructionAtIntake = FsWalkEnums::FSWALK_INSTRUCTION_NONE;
        connect(&f.engine(), &SyncEngine::aboutToPropagate, this, [&](const SyncFileItemVector &) {
            statusAtIntake = item->_status;
            instructionAtIntake = item->_instruction;
        });
        runWithItems(f, { item });

        // Written as an equality with the expected flag, so a row fails when the item is skipped
        // wrongly as well as when it is wrongly let through.
        QCOMPARE(statusAtIntake == SyncFileItem::BlacklistedError, skipped);
        QCOMPARE(instructionAtIntake == FsWalkEnums::FSWALK_INSTRUCTION_IGNORE, skipped);
        if (skipped) {
            QVERIFY(item->_errorString.startsWith(QStringLiteral("boom (skipped due to earlier error, trying again in ")));
            // Reported as skipped, and the entry, met again in this run, stays as it was.
            QCOMPARE(f.completedItem(QStringLiteral("f"))->_status, SyncFileItem::BlacklistedError);
            QCOMPARE(f.journal().errorBlacklistEntry(QStringLiteral("f"))._retryCount, 1);
        }
    }

    // An item held back only because another client holds its encrypted folder's lock waits:
    // the file manager shows it as syncing, not as failed.
    void testLockWaitShownAsSyncing_data()
    {
        // The two rows have the same entry except for the category, so a different word in the
        // file manager can come from nothing else.
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("word");
        QTest::newRow("lock held elsewhere") << int(SyncJournalErrorBlacklistRecord::LockHeldElsewhere) << QStringLiteral("SYNC");
        QTest::newRow("an error of its own") << int(SyncJournalErrorBlacklistRecord::Normal) << QStringLiteral("ERROR");
    }

    void testLockWaitShownAsSyncing()
    {
        QFETCH(int, category);
        QFETCH(QString, word);
        SyncFixture f;
        QVERIFY(f.journal().open());
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("f");
        entry._errorString = QStringLiteral("locked");
        entry._lastTryModtime = 1600000000;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
        entry._ignoreDuration = 60;
        entry._errorCategory = SyncJournalErrorBlacklistRecord::Category(category);
        f.journal().setErrorBlacklistEntry(entry);

        auto item = makeItem(QStringLiteral("f"), FsWalkEnums::FSWALK_INSTRUCTION_SYNC, SyncFileItem::Up);
        runWithItems(f, { item });

        // The engine treats both cases as a back-off. The difference arises in the status tracker,
        // which reads the category and answers SYNC for the lock held elsewhere.
        QCOMPARE(item->_status, SyncFileItem::BlacklistedError);
        QCOMPARE(f.engine().syncFileStatusTracker().fileStatus(QStringLiteral("f")).toSocketAPIString(), word);
    }

    void testInsufficientRemoteStorageReportedOncePerRun()
    {
        SyncFixture f;
        QVERIFY(f.journal().open());
        // Two files are held back for the same reason. With one, the test could not tell an error
        // per item from an error per run.
        for (const QString &file : { QStringLiteral("a"), QStringLiteral("b") }) {
            SyncJournalErrorBlacklistRecord entry;
            entry._file = file;
            entry._lastTryModtime = 100;
            entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
            entry._ignoreDuration = 600;
            entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
            f.journal().setErrorBlacklistEntry(entry);
        }
        const QString message = QStringLiteral("There is insufficient space available on the server for some uploads.");
        QSignalSpy errors(&f.engine(), &SyncEngine::syncError);
        // The number of errors must equal the number of the run: two items give one message, and
        // the second run gives it again. A flag that is not reset between runs would leave the
        // count at 1.
        for (int run = 1; run <= 2; ++run) {
            SyncFileItemVector items;
            for (const QString &file : { QStringLiteral("a"), QStringLiteral("b") }) {
                auto item = makeItem(file, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Up);
                // Overrides the time from makeItem() so that it equals the 100 in the entries;
                // otherwise the items would be tried instead of skipped and the message would not
                // come.
                item->_modtime = 100;
                items.append(item);
            }
            runWithItems(f, items);
            QCOMPARE(errors.size(), run);
            QCOMPARE(errors.last().at(0).toString(), message);
            QCOMPARE(errors.last().at(1).value<ErrorCategory>(), ErrorCategory::InsufficientRemoteStorage);
        }
    }

    void testStaleResumeDataRemoved()
    {
        SyncFixture f;
        // Chunked upload has to be announced, because only then does an upload have a folder on
        // the server that can be removed when the transfer is abandoned.
        f.account()->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") } } } });
        QVERIFY(f.account()->capabilities().chunkingNg());
        QVERIFY(f.journal().open());
        const QString staleTmp = QStringLiteral(".stale.~1234");
        QVERIFY(Test::writeFile(f.localPath() + staleTmp, "partial"));
        // "stale" has no file on either side and "again" gets a newer version on the server below.
        // The same kind of record is thus dropped in one case and kept in the other.
        f.journal().setDownloadInfo(QStringLiteral("stale"), { staleTmp, "e", 0, true });
        f.journal().setDownloadInfo(QStringLiteral("again"), { QStringLiteral(".again.~1"), "e", 0, true });
        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._transferid = 4711;
        f.journal().setUploadInfo(QStringLiteral("abandoned"), upload);

        // Changed on the server: downloaded again in this run, so its resume data stays.
        QVERIFY(f.seedSynced(QStringLiteral("again")));
        QVERIFY(f.writeRemote(QStringLiteral("again"), "newer"));
        // Looked up when propagation starts, not at the end: once the download is through, the
        // record has served its purpose and its absence would say nothing.
        bool againKept = false;
        connect(&f.engine(), &SyncEngine::started, this,
                [&] { againKept = f.journal().getDownloadInfo(QStringLiteral("again"))._valid; });
        f.runSync();

        QVERIFY(againKept);
        QVERIFY(!QFileInfo::exists(f.localPath() + staleTmp));
        QVERIFY(!f.journal().getDownloadInfo(QStringLiteral("stale"))._valid);
        QVERIFY(!f.journal().getUploadInfo(QStringLiteral("abandoned"))._valid);
        // The server folder is removed by a request the run need not wait for, so it may arrive
        // later. Its path ends in the transfer id, 4711.
        QTRY_COMPARE(f.server().requests("DELETE").size(), 1);
        QCOMPARE(f.server().requests("DELETE").first().path, QStringLiteral("/remote.php/dav/uploads/alice/4711"));
    }

    // A transfer skipped only until its back-off ends resumes from what it sent: its records,
    // its upload folder and its temporary file stay. Those of an excluded path still go.
    void testResumeDataKeptWhileBackOffRuns()
    {
        SyncFixture f;
        f.account()->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") } } } });
        QVERIFY(f.journal().open());
        auto up = makeItem(QStringLiteral("up"), FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Up);
        auto down = makeItem(QStringLiteral("down"), FsWalkEnums::FSWALK_INSTRUCTION_SYNC, SyncFileItem::Down);
        // Ignored because it is excluded and not because of a back-off. Both kinds are skipped, so
        // the test checks that the cleanup tells them apart.
        auto excluded = makeItem(QStringLiteral("excluded"), FsWalkEnums::FSWALK_INSTRUCTION_IGNORE, SyncFileItem::Up);
        excluded->_status = SyncFileItem::FileIgnored;
        for (const auto &item : { up, down }) {
            SyncJournalErrorBlacklistRecord entry;
            entry._file = item->_file;
            entry._errorString = QStringLiteral("Internal Server Error");
            entry._retryCount = 1;
            // Time and etag are both copied from the item. Whichever of them counts for the
            // direction, the entry matches and the item is held back.
            entry._lastTryModtime = item->_modtime;
            entry._lastTryEtag = item->_etag;
            entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
            entry._ignoreDuration = 600;
            f.journal().setErrorBlacklistEntry(entry);
        }
        const auto uploadInfo = [](uint transferId) {
            SyncJournalDb::UploadInfo info;
            info._valid = true;
            info._transferid = transferId;
            return info;
        };
        f.journal().setUploadInfo(QStringLiteral("up"), uploadInfo(11));
        f.journal().setUploadInfo(QStringLiteral("excluded"), uploadInfo(12));
        for (const QString &file : { QStringLiteral("down"), QStringLiteral("excluded") }) {
            // Gives ".down.~1" and ".excluded.~1", each with a record and a file on disk. One pair
            // has to survive the run and the other has to go completely.
            const QString tmp = QLatin1Char('.') + file + QStringLiteral(".~1");
            QVERIFY(Test::writeFile(f.localPath() + tmp, "partial"));
            f.journal().setDownloadInfo(file, { tmp, "etag-" + file.toUtf8(), 0, true });
        }

        runWithItems(f, { down, excluded, up });

        QCOMPARE(up->_status, SyncFileItem::BlacklistedError);
        QCOMPARE(down->_status, SyncFileItem::BlacklistedError);
        QCOMPARE(f.journal().getUploadInfo(QStringLiteral("up"))._transferid, 11u);
        QVERIFY(f.journal().getDownloadInfo(QStringLiteral("down"))._valid);
        QVERIFY(QFileInfo::exists(f.localPath() + QStringLiteral(".down.~1")));
        QVERIFY(!f.journal().getUploadInfo(QStringLiteral("excluded"))._valid);
        QVERIFY(!f.journal().getDownloadInfo(QStringLiteral("excluded"))._valid);
        QVERIFY(!QFileInfo::exists(f.localPath() + QStringLiteral(".excluded.~1")));
        // Exactly one DELETE, for transfer 12. A second one would be for transfer 11 and would
        // throw away the chunks that the waiting upload wants to resume from.
        QTRY_COMPARE(f.server().requests("DELETE").size(), 1);
        QCOMPARE(f.server().requests("DELETE").first().path, QStringLiteral("/remote.php/dav/uploads/alice/12"));
    }

    void testServerRestoreKeepsLocalData()
    {
        SyncFixture f;
        QVERIFY(f.journal().open());
        // The journal remembers one fingerprint and the server now shows another, the sign that
        // the server's data was restored from a backup. What then looks like a change or a
        // deletion on the server may just be older data.
        f.journal().setDataFingerprint("before");
        f.remote().dataFingerprint = "after";
        QVERIFY(f.seedSynced(QStringLiteral("changed")));
        QVERIFY(f.writeRemote(QStringLiteral("changed"), "older"));
        QVERIFY(f.seedSynced(QStringLiteral("removed")));
        QVERIFY(f.removeRemote(QStringLiteral("removed")));
        // Injected as an item, as it stands for a virtual file the server removed. It holds no
        // content that could be lost, so it stays a removal while the real file "removed" is
        // planned as an upload.
        auto placeholder = makeItem(QStringLiteral("placeholder"), FsWalkEnums::FSWALK_INSTRUCTION_REMOVE,
                                    SyncFileItem::Down, FsWalkEnums::ItemTypeVirtualFile);
        connect(&f.engine(), &SyncEngine::aboutToRemoveAllFiles, this,
                [](SyncFileItem::Direction, const std::function<void(bool)> &callback) { callback(false); });
        QMap<QString, QString> planned;
        // Records instruction and direction before propagation changes the items. An unknown path
        // gives an empty text in the comparison, which cannot match a plan.
        connect(&f.engine(), &SyncEngine::aboutToPropagate, this, [&](const SyncFileItemVector &items) {
            for (const auto &item : items)
                planned.insert(item->_file, QStringLiteral("%1 %2").arg(item->_instruction).arg(item->_direction));
        });
        // Unlike in runWithItems(), the listing is answered here, so the real discovery goes on
        // and ends by itself. Emitting finished() as well would end the phase before the seeded
        // files were found.
        f.runSync([&] { discover(f, { placeholder }); });

        const auto plan = [](Instruction instruction, SyncFileItem::Direction direction) {
            return QStringLiteral("%1 %2").arg(instruction).arg(direction);
        };
        QCOMPARE(planned.value(QStringLiteral("changed")), plan(FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT, SyncFileItem::Down));
        QCOMPARE(planned.value(QStringLiteral("removed")), plan(FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Up));
        QCOMPARE(planned.value(QStringLiteral("placeholder")), plan(FsWalkEnums::FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down));
        // Nothing local was lost.
        QVERIFY(QFileInfo::exists(f.localPath() + QStringLiteral("removed")));
    }

    void testConflictRecords()
    {
        SyncFixture f;
        QVERIFY(f.journal().open());
        // The record the conflict copy must be traced back to. Taking the marker in brackets out
        // of the copy's name gives "doc.txt", and the file id stored under that path is expected
        // in the new conflict record.
        SyncJournalFileRecord base;
        base._path = "doc.txt";
        base._fileId = "id-1";
        base._type = FsWalkEnums::ItemTypeFile;
        QVERIFY(f.journal().setFileRecord(base));
        const QString copy = QStringLiteral("doc (conflicted copy 2024-01-02 030405).txt");
        QVERIFY(Utility::isConflictFile(copy));
        QVERIFY(f.writeLocal(copy));
        // A conflict record without a file on disk. Each run tidies these up, so this one has to
        // be gone although the run was about another file.
        ConflictRecord vanished;
        vanished.path = "gone (conflicted copy 2024-01-02 030405).txt";
        f.journal().setConflictRecord(vanished);

        // A conflict copy that arrives from the server.
        auto item = makeItem(copy, FsWalkEnums::FSWALK_INSTRUCTION_NONE, SyncFileItem::None);
        // The item carries no instruction at all. The record must be made from the name of a file
        // both sides already have, as no transfer takes place that could create it.
        runWithItems(f, { item });

        const ConflictRecord record = f.journal().conflictRecord(copy.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record.initialBasePath, QByteArray("doc.txt"));
        QCOMPARE(record.baseFileId, QByteArray("id-1"));
        QVERIFY(!f.journal().conflictRecord(vanished.path).isValid());
    }

    // A folder whose file system ignores case (as the folder's probe reports it) gets the
    // case-clash handling: a server folder "docs" beside the synced "Docs" is refused, where a
    // case-folding disk would have put its files into "Docs" and deleted "docs" on the server.
    void testCaseInsensitiveFolder()
    {
        SyncFixture f;
        // Setting the option makes the engine treat the disk as one that ignores case, so the
        // handling can be tested on a disk that does not.
        SyncOptions options = f.engine().syncOptions();
        options._fsCasePreserving = true;
        f.engine().setSyncOptions(options);
        QVERIFY(f.seedSynced(QStringLiteral("Docs/a.txt")));
        QVERIFY(f.writeRemote(QStringLiteral("docs/new.txt"), "new"));
        f.runSync();

        // Hidden entries (the journal) are not listed.
        QCOMPARE(QDir(f.localPath()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Docs")});
        QCOMPARE(f.completedItem(QStringLiteral("docs"))->_status, SyncFileItem::FileNameClash);
        // A refusal must be passive: no DELETE for "docs", no upload of the files from "Docs"
        // under another spelling, and the server's file still in place.
        QVERIFY(f.server().requests("DELETE").isEmpty());
        QVERIFY(f.server().requests("PUT").isEmpty());
        QVERIFY(f.remote().find(QStringLiteral("docs/new.txt")));
    }

    // A case-only rename on such a folder is one MOVE, keeping the file's id.
    void testCaseOnlyRenameOnCaseInsensitiveFolder()
    {
        SyncFixture f;
        SyncOptions options = f.engine().syncOptions();
        options._fsCasePreserving = true;
        f.engine().setSyncOptions(options);
        QVERIFY(f.seedSynced(QStringLiteral("readme.md")));
        QVERIFY(f.renameLocal(QStringLiteral("readme.md"), QStringLiteral("README.md")));
        // What a case-folding disk shows: the old spelling still finds the file.
        QVERIFY(QFile::link(f.localPath() + QStringLiteral("README.md"), f.localPath() + QStringLiteral("readme.md")));
        // The link is there for lookups by the old name and must not be synced itself, or it would
        // appear as another local entry beside README.md.
        f.engine().excludedFiles().addManualExclude(QStringLiteral("readme.md"));
        QVERIFY(f.runSync());
        QCOMPARE(f.server().requests("MOVE").size(), 1);
        QVERIFY(f.server().requests("DELETE").isEmpty());
        QVERIFY(f.server().requests("PUT").isEmpty());
        QVERIFY(f.remote().find(QStringLiteral("README.md")));
    }

    void testCaseClashParentsListedAgain()
    {
        SyncFixture f;
        // The etag stored for a/b matches the server, so a run would normally take the folder's
        // content from the journal. The clash recorded below is the reason to list it anew.
        QVERIFY(f.seedSyncedDir(QStringLiteral("a/b")));
        ConflictRecord clash;
        clash.path = "a/b/C (case clash from 2024-01-02 030405).txt";
        clash.initialBasePath = "a/b/C.txt";
        f.journal().setCaseConflictRecord(clash);
        QVERIFY(f.writeLocal(QString::fromUtf8(clash.path)));

        // Discovery offers the copy for removal; declining keeps it.
        connect(&f.engine(), &SyncEngine::aboutToRemoveAllFiles, this,
                [](SyncFileItem::Direction, const std::function<void(bool)> &callback) { callback(true); });
        // Read during discovery, because the folder's real etag is written again at the end.
        // "_invalid_" equals no etag from the server, so the folder counts as changed and is
        // listed.
        QByteArray etagAtDiscovery;
        f.runSync([&] {
            SyncJournalFileRecord record;
            QVERIFY(f.journal().getFileRecord(QStringLiteral("a/b"), &record));
            etagAtDiscovery = record._etag;
        });
        QCOMPARE(etagAtDiscovery, QByteArray("_invalid_"));
        QVERIFY(f.journal().caseConflictRecordByPath(QString::fromUtf8(clash.path)).isValid());
        QVERIFY(f.server().requests("PROPFIND", SyncFixture::davPath(QStringLiteral("a/b"))).size() == 1);
    }

    // ---- scope, touched files ------------------------------------------------------------

    void testLocalDiscoveryScope_data()
    {
        // A listed path stands for itself, what lies below it and the folders leading to it: "A/X"
        // includes "A" and the root, written as an empty name, because the walk has to pass
        // through them. Siblings such as "A/Y" are left out, and so is "AB" when "A" is listed. An
        // empty list discovers nothing, not even the root.
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("discovered");
        QTest::addColumn<QStringList>("notDiscovered");
        QTest::newRow("A/X") << QStringList { "A/X" } << QStringList { "", "A", "A/X", "A/X/Y" }
                             << QStringList { "A/Y", "B" };
        QTest::newRow("A/") << QStringList { "A/" } << QStringList { "", "A", "A/Z" } << QStringList { "B" };
        QTest::newRow("nested dropped") << QStringList { "A", "A/X", "A-b", "B/" }
                                        << QStringList { "A", "A/X", "A-b", "A b", "B/c" } << QStringList { "C", "AB" };
        QTest::newRow("empty") << QStringList {} << QStringList {} << QStringList { "", "A" };
        // The sync folder itself, as a request on the folder names it.
        QTest::newRow("root") << QStringList { "" } << QStringList { "", "A", "A/X", "B" } << QStringList {};
        QTest::newRow("root and below") << QStringList { "", "A/X" } << QStringList { "A", "A/X", "B/c" } << QStringList {};
    }

    void testLocalDiscoveryScope()
    {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, discovered);
        QFETCH(QStringList, notDiscovered);

        SyncFixture f;
        // The paths matter in this mode alone. In the mode that reads the file system throughout,
        // the test could not expect any path to be refused.
        f.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem,
                                                std::set<QString>(listed.begin(), listed.end()));
        for (const auto &path : discovered)
            QVERIFY2(f.engine().shouldDiscoverLocally(path), qPrintable(path));
        for (const auto &path : notDiscovered)
            QVERIFY2(!f.engine().shouldDiscoverLocally(path), qPrintable(path));
    }

    void testNestedDiscoveryPathsDropped()
    {
        SyncFixture f;
        // "A/X" is covered by "A" and is dropped; "B/" keeps its slash. Looking up a path among
        // sorted names is simpler when no entry lies inside another.
        f.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, { "A", "A/X", "B/" });
        QCOMPARE(f.engine()._localDiscoveryPaths, (std::set<QString> { "A", "B/" }));
    }

    void testTouchedFiles()
    {
        SyncFixture f;
        // Milliseconds of a clock that the test moves by hand, so the window of about three
        // seconds is tested without waiting and does not depend on the speed of the machine.
        qint64 now = 100000;
        f.engine().setMonotonicClock([&] { return now; });
        // Stored with a doubled slash and asked for with a single one: both spellings have to lead
        // to the same entry. It counts at an age of 2999 ms and no longer at 3001 ms.
        f.engine().slotAddTouchedFile(QStringLiteral("/sync/dir//a"));
        now += 2999;
        QVERIFY(f.engine().wasFileTouched(QStringLiteral("/sync/dir/a")));
        now += 2;
        QVERIFY(!f.engine().wasFileTouched(QStringLiteral("/sync/dir/a")));

        // The newer entry decides.
        f.engine().slotAddTouchedFile(QStringLiteral("/sync/dir/a"));
        now += 1000;
        QVERIFY(f.engine().wasFileTouched(QStringLiteral("/sync/dir/a")));
        QVERIFY(!f.engine().wasFileTouched(QStringLiteral("/sync/dir/b")));

        // Dropping an outdated entry of a path keeps the path's newer one.
        f.engine().slotAddTouchedFile(QStringLiteral("/sync/dir/a"));
        // The clock stands at 106501. Adding "b" removes outdated entries, among them the one for
        // "a" from 103001, now 3500 ms old. The entry from 104001 is 2500 ms old and has to
        // survive, although it has the same path. 501 ms later it is 3001 ms old and has expired
        // as well.
        now += 2500;
        f.engine().slotAddTouchedFile(QStringLiteral("/sync/dir/b"));
        QVERIFY(f.engine().wasFileTouched(QStringLiteral("/sync/dir/a")));
        now += 501;
        QVERIFY(!f.engine().wasFileTouched(QStringLiteral("/sync/dir/a")));
        QVERIFY(f.engine().wasFileTouched(QStringLiteral("/sync/dir/b")));
    }

    void testPartialLocalDiscoveryLastsOneRun()
    {
        SyncFixture f;
        QVERIFY(f.seedSyncedDir(QStringLiteral("A/X")));
        QVERIFY(f.seedSyncedDir(QStringLiteral("B")));
        // One new folder inside the chosen scope and one outside. The second is invisible to the
        // partial run and must be found by the next, which shows it was postponed and not lost.
        QVERIFY(f.makeLocalDir(QStringLiteral("A/X/new")));
        QVERIFY(f.makeLocalDir(QStringLiteral("B/new")));
        QStringList discovered;
        connect(&f.engine(), &SyncEngine::itemDiscovered, this,
                [&](const SyncFileItemPtr &item) { discovered.append(item->_file); });

        f.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, { "A/X" });
        f.runSync();
        QCOMPARE(f.engine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::DatabaseAndFilesystem);
        QVERIFY(discovered.contains(QStringLiteral("A/X/new")));
        QVERIFY(!discovered.contains(QStringLiteral("B/new")));
        // The scope is reset when the run ends, so "B" counts as discoverable again. The style of
        // the run just done is remembered separately and can still be read.
        QVERIFY(f.engine().shouldDiscoverLocally(QStringLiteral("B")));

        discovered.clear();
        f.runSync();
        QCOMPARE(f.engine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::FilesystemOnly);
        QVERIFY(discovered.contains(QStringLiteral("B/new")));
    }

    // The folder's wiring of its tracker to the engine.
    void connectTracker(SyncFixture &f, LocalDiscoveryTracker &tracker)
    {
        // The tracker learns from the single results which paths are settled and from the end of
        // the run whether the rest may be forgotten. It is a local object in the tests, and Qt
        // cuts the connections when it goes out of scope.
        connect(&f.engine(), &SyncEngine::itemCompleted, &tracker, &LocalDiscoveryTracker::slotItemCompleted);
        connect(&f.engine(), &SyncEngine::finished, &tracker, &LocalDiscoveryTracker::slotSyncFinished);
    }

    // A run whose local discovery lists only the tracker's paths, as the folder starts one
    // while its watcher is reliable.
    static bool runWithTracker(SyncFixture &f, LocalDiscoveryTracker &tracker)
    {
        // The paths are handed to the engine before the tracker is told that a partial run begins.
        // Keep this order: the run has to work on the set the tracker had when it was asked.
        f.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, tracker.localDiscoveryPaths());
        tracker.startSyncPartialDiscovery();
        return f.runSync();
    }

    // Another device removes a folder while this one adds a file to it: the folder's listing
    // answers 404 after its parent's listing named it. The path the watcher reported waits for
    // the next run, which brings the file up instead of removing the folder by the journal.
    void testFolderGoneBetweenListingsKeepsReportedPaths()
    {
        SyncFixture f;
        LocalDiscoveryTracker tracker;
        connectTracker(f, tracker);
        // An unchanged file in the root. Without it the second run could consist of removals alone
        // and would stop for the question about removing everything.
        QVERIFY(f.seedSynced(QStringLiteral("keep")));
        QVERIFY(f.seedSynced(QStringLiteral("A/old")));
        QVERIFY(f.writeRemote(QStringLiteral("A/theirs"))); // A changed: it is listed
        QVERIFY(f.writeLocal(QStringLiteral("A/new"), "mine"));
        tracker.addTouchedPath(QStringLiteral("A/new"));
        // The root listing still names A, and only the request for A itself gives 404, as if the
        // folder had vanished between the two.
        f.server().addFault(failing("PROPFIND", SyncFixture::davPath(QStringLiteral("A")), 404));
        runWithTracker(f, tracker);
        QCOMPARE(f.completedItem(QStringLiteral("A"))->_status, SyncFileItem::FileChanging);
        QVERIFY(f.engine().isAnotherSyncNeeded() != SyncEngine::NoFollowUp);

        // Now the folder really is gone on the server. The engine would normally remove A locally,
        // but the path kept by the tracker makes discovery see A/new.
        f.server().clearFaults();
        QVERIFY(f.removeRemote(QStringLiteral("A")));
        QVERIFY(runWithTracker(f, tracker));
        // A/old and A/theirs are gone on both sides, as the other device wanted, while A is kept
        // for the one new file. A folder is written as { true, 0, {} }, and "x" is the content
        // seedSynced() gives by default.
        const SyncFixture::Tree expected { { QStringLiteral("keep"), SyncFixture::fileEntry("x") },
                                           { QStringLiteral("A"), { true, 0, {} } },
                                           { QStringLiteral("A/new"), SyncFixture::fileEntry("mine") } };
        QCOMPARE(SyncFixture::diff(expected, f.remoteTree()), QString());
        QCOMPARE(SyncFixture::diff(expected, f.localTree()), QString());
    }

    // The server deleted a file whose local edit discovery did not see (it read the journal):
    // the edit stays and goes up in the next run.
    void testServerDeletionKeepsUnseenLocalEdit_data()
    {
        // The file starts with the 3 bytes "old". Each row leaves one trace fewer of the edit: a
        // different size, then a newer time at equal size, and last just a different inode, as
        // when a program saves to a new file and renames it.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<bool>("newInode");
        QTest::newRow("longer") << QByteArray("edited here") << SyncFixture::defaultMtime << false;
        QTest::newRow("same size, newer") << QByteArray("new") << SyncFixture::defaultMtime + 5 << false;
        QTest::newRow("saved anew, same size and time") << QByteArray("new") << SyncFixture::defaultMtime << true;
    }

    void testServerDeletionKeepsUnseenLocalEdit()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, mtime);
        QFETCH(bool, newInode);
        SyncFixture f;
        LocalDiscoveryTracker tracker;
        connectTracker(f, tracker);
        QVERIFY(f.seedSynced(QStringLiteral("keep")));
        QVERIFY(f.seedSynced(QStringLiteral("A/f"), "old"));
        QVERIFY(f.seedSynced(QStringLiteral("A/g"), "untouched"));
        if (newInode) {
            // The new file is written while the old one still exists, so the two cannot share an
            // inode. Removing A/f first would allow the file system to hand out the same number
            // again.
            QVERIFY(f.writeLocal(QStringLiteral("A/f.tmp"), content, mtime));
            QVERIFY(f.removeLocal(QStringLiteral("A/f")));
            QVERIFY(f.renameLocal(QStringLiteral("A/f.tmp"), QStringLiteral("A/f")));
        } else {
            QVERIFY(f.writeLocal(QStringLiteral("A/f"), content, mtime));
        }
        QVERIFY(f.removeRemote(QStringLiteral("A/f")));
        QVERIFY(f.removeRemote(QStringLiteral("A/g")));
        // The tracker has been told of no path, so discovery takes A/f from the journal and
        // believes it unchanged. The edit can be noticed only when the file is about to be
        // deleted. A/g, really unchanged, is deleted as asked.
        runWithTracker(f, tracker);
        QCOMPARE(f.completedItem(QStringLiteral("A/f"))->_status, SyncFileItem::FileChanging);
        QCOMPARE(f.completedItem(QStringLiteral("A/g"))->_status, SyncFileItem::Success);

        // Succeeds because the first run left A/f with the tracker. Its path is now part of the
        // scope, and the file is found and uploaded as new.
        QVERIFY(runWithTracker(f, tracker));
        const SyncFixture::Tree expected { { QStringLiteral("keep"), SyncFixture::fileEntry("x") },
                                           { QStringLiteral("A"), { true, 0, {} } },
                                           { QStringLiteral("A/f"), SyncFixture::fileEntry(content) } };
        QCOMPARE(SyncFixture::diff(expected, f.remoteTree()), QString());
        QCOMPARE(SyncFixture::diff(expected, f.localTree()), QString());
    }

    void testTrackerKeepsPathsOfFailedRun()
    {
        SyncFixture f;
        LocalDiscoveryTracker tracker;
        connectTracker(f, tracker);
        QVERIFY(f.seedSynced(QStringLiteral("kept")));
        for (const QString &path : { QStringLiteral("done"), QStringLiteral("refused") }) {
            QVERIFY(f.seedSynced(path));
            QVERIFY(f.removeLocal(path));
            tracker.addTouchedPath(path);
        }
        // A path without any item behind it. No result will settle it, so it depends on the
        // outcome of the run as a whole and must stay after a failure.
        tracker.addTouchedPath(QStringLiteral("untouched"));
        f.server().addFault(failing("DELETE", SyncFixture::davPath(QStringLiteral("refused")), 500));

        f.engine().setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, tracker.localDiscoveryPaths());
        tracker.startSyncPartialDiscovery();
        QVERIFY(!f.runSync());
        QCOMPARE(f.completedItem(QStringLiteral("done"))->_status, SyncFileItem::Success);
        QCOMPARE(f.completedItem(QStringLiteral("refused"))->_status, SyncFileItem::NormalError);
        // "done" was settled by its own success even though the run failed. Keeping the other two
        // costs another look; forgetting "refused" would leave its deletion unseen in the next
        // partial run.
        QCOMPARE(tracker.localDiscoveryPaths(), (std::set<QString> { "refused", "untouched" }));
    }

    void testNetworkLimitsReachPropagator()
    {
        SyncFixture f;
        // Set before a propagator exists, so the engine has to keep the limits and pass them on
        // when it creates one. The second call, during the run, must reach the propagator that is
        // already working.
        f.engine().setNetworkLimits(10, 20);
        startHeldPropagation(f);
        QCOMPARE(propagator(f)->_uploadLimit, 10);
        QCOMPARE(propagator(f)->_downloadLimit, 20);
        f.engine().setNetworkLimits(0, 0);
        QCOMPARE(propagator(f)->_uploadLimit, 0);
        QCOMPARE(propagator(f)->_downloadLimit, 0);
        f.engine().abort();
        QTRY_VERIFY(!f.engine().isSyncRunning());
    }

    void testVirtualFileConversions()
    {
        SyncFixture f;
        QVERIFY(f.journal().open());
        // Records without files: what counts is which entries are taken out of the journal. The
        // virtual one must go and the ordinary one must stay.
        for (const auto &[path, type] : { std::pair<QByteArray, ItemType> { "v.vantora", FsWalkEnums::ItemTypeVirtualFile },
                                          { "real", FsWalkEnums::ItemTypeFile } }) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = type;
            QVERIFY(f.journal().setFileRecord(record));
        }
        RecordingVfs vfs;
        SyncEngine::wipeVirtualFiles(f.localPath(), f.journal(), vfs);
        SyncJournalFileRecord record;
        QVERIFY(f.journal().getFileRecord(QStringLiteral("v.vantora"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(f.journal().getFileRecord(QStringLiteral("real"), &record));
        QVERIFY(record.isValid());

        // An exclude list has to remain readable on disk, as its rules are needed locally. It is
        // placed in a subfolder to show that it is recognised by its file name and not just at the
        // root.
        SyncJournalFileRecord excludeList;
        excludeList._path = "sub/.sync-exclude.lst";
        excludeList._type = FsWalkEnums::ItemTypeFile;
        QVERIFY(f.journal().setFileRecord(excludeList));
        SyncEngine::switchToVirtualFiles(f.localPath(), f.journal(), vfs);
        QCOMPARE(vfs._converted, QStringList { f.localPath() + QStringLiteral("real") });
    }

    // ---- delayed follow-up runs ----------------------------------------------------------

    void testDelayedRunsGrouped()
    {
        SyncFixture f;
        SyncEngine &engine = f.engine();
        // A bare discovery phase is put into the engine so that the scheduling functions can be
        // called without a run. The reference below points into it and is valid until the phase is
        // reset at the end.
        engine._discovery = std::make_unique<DiscoveryPhase>();
        auto &needed = engine._discovery->_filesNeedingScheduledSync;

        // With an interval of 60 seconds, a at 10 and b at 50 share one run and c at 70 gets its
        // own. A shared run takes the latest delay of its files, 50, so that none is tried before
        // it is ready.
        needed = { { "a", 10 }, { "b", 50 }, { "c", 70 } };
        const auto buckets = engine.groupNeededScheduledSyncRuns(60);
        QCOMPARE(buckets.size(), 2);
        QCOMPARE(buckets.value(0).delaySeconds, 50);
        // Compared as sets, since the order of the paths within a run has no meaning.
        QCOMPARE(QSet<QString>(buckets.value(0).paths.begin(), buckets.value(0).paths.end()), (QSet<QString> { "a", "b" }));
        QCOMPARE(buckets.value(1).delaySeconds, 70);
        QCOMPARE(buckets.value(1).paths, QStringList { "c" });

        // A file whose armed run is late enough needs no new one.
        needed = { { "x", 120 } };
        engine.slotScheduleFilesDelayedSync();
        needed = { { "x", 100 } };
        QVERIFY(engine.groupNeededScheduledSyncRuns(60).isEmpty());
        // The list of timers and the table from file to timer describe the same state and have to
        // be cleared together before the next case starts.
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
        // Still near the original 40 seconds. A value around 25000 would mean the timer had been
        // moved forward, and the file it was set for would be tried too early.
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
        // The list is already empty, but the copy of the shared pointer keeps the timer alive so
        // that its state can be asked. A timer that was dropped and still active could start a run
        // for files nobody waits for.
        QVERIFY(!timer->isActive());
        engine._discovery.reset();
    }

    void testAnotherSyncWithoutDelayIsFollowUpNow()
    {
        SyncFixture f;
        // No file with a delay is named, so there is nothing to arm a timer for, and the engine
        // asks for the next run at once.
        QVERIFY(f.runSync([&] { phase(f)->_anotherSyncNeeded = true; }));
        QCOMPARE(f.engine().isAnotherSyncNeeded(), SyncEngine::FollowUpNow);
        QVERIFY(timers(f.engine()).isEmpty());
    }

    void testDelayedRunWaitsForBusyProcess()
    {
        SyncFixture delayed;
        SyncFixture busy;
        QVERIFY(delayed.runSync([&] {
            phase(delayed)->_anotherSyncNeeded = true;
            // Both values are set during discovery, as its jobs would do. The end of the run turns
            // the 30 seconds into a timer.
            phase(delayed)->_filesNeedingScheduledSync = { { "locked", 30 } };
        }));
        QCOMPARE(timers(delayed.engine()).size(), 1);
        const auto timer = timers(delayed.engine()).first();

        startHeldDiscovery(busy);
        QSignalSpy delayedFinished(&delayed.engine(), &SyncEngine::finished);
        // As if it fired: a single-shot timer is inactive when it emits.
        timer->stop();
        // timeout() is a private signal of QTimer and cannot be emitted from here, so it is called
        // by name. This spares the test the wait of 30 seconds.
        QVERIFY(QMetaObject::invokeMethod(timer.data(), "timeout"));
        QVERIFY(!delayed.engine().isSyncRunning());
        // The timer has done its work although the run could not start. The request must now be
        // held elsewhere, which the last check proves: the run takes place as soon as the other
        // engine is free.
        QVERIFY(timers(delayed.engine()).isEmpty());

        busy.engine().abort();
        QTRY_COMPARE(delayedFinished.size(), 1);
        QCOMPARE(delayedFinished.first().first().toBool(), true);
    }
    // A remembered MOVE whose source has no record is dropped before the run; on a full disk
    // that write fails. The run ends with the error and the entry stays, instead of the run
    // being started again and again from inside the check until the stack is gone.
    void testUnansweredMoveOnAJournalThatCannotBeWritten()
    {
        SyncFixture f;
        FullDisk disk(f.journal().databaseFilePath());
        QVERIFY(f.seedSynced(QStringLiteral("a")));
        // x and y appear neither in the journal nor on the server, so the entry cannot be
        // confirmed or repeated and the engine will want to drop it. Dropping it is the write that
        // fails.
        QVERIFY(UnconfirmedMoves::add(&f.journal(),
                                      { QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("/y"), "id", "etag", false }));

        disk.setFull(true);
        QVERIFY(!f.runSync());
        // Shows that the write was attempted and refused, so the failed run has the cause this
        // test is about.
        QVERIFY(disk.refusedWrites() > 0);
        QVERIFY(f.syncErrors().contains(QStringLiteral("Error writing metadata to the database")));
        disk.setFull(false);
        QCOMPARE(UnconfirmedMoves::all(&f.journal()).size(), 1);

        // With space again the same check removes the entry and the run goes through, so the
        // earlier failure left nothing that needs a repair.
        QVERIFY(f.runSync());
        QVERIFY(UnconfirmedMoves::all(&f.journal()).isEmpty());
    }

    // A rename whose journal update cannot be written: no MOVE goes out that the journal could
    // not remember, and a MOVE the server did is followed by the next run, which neither brings
    // the old name back nor sends anything else.
    void testRenameOnAJournalThatCannotBeWritten_data()
    {
        // The second column is the number of MOVEs the first run may send. It also gives the
        // expectation for the second run, 1 minus that number, since the rename has to reach the
        // server exactly once.
        QTest::addColumn<bool>("fullBeforeTheMove");
        QTest::addColumn<int>("movesWhileFull");
        QTest::newRow("full before the MOVE") << true << 0;
        QTest::newRow("full while the MOVE is on its way") << false << 1;
    }

    void testRenameOnAJournalThatCannotBeWritten()
    {
        QFETCH(bool, fullBeforeTheMove);
        QFETCH(int, movesWhileFull);
        SyncFixture f;
        FullDisk disk(f.journal().databaseFilePath());
        QVERIFY(f.seedSynced(QStringLiteral("a"), "data"));
        QVERIFY(f.renameLocal(QStringLiteral("a"), QStringLiteral("b")));
        if (fullBeforeTheMove) {
            // Discovery must be finished before the disk fills up, so that the rename is
            // recognised and the first failing write is the one made ahead of the MOVE.
            connect(&f.engine(), &SyncEngine::aboutToPropagate, &f.engine(), [&disk] { disk.setFull(true); });
        } else {
            // Here the disk fills up when the server has received the MOVE. The server carries it
            // out, and the client cannot record the result.
            connect(&f.server(), &TestServer::requestReceived, &f.engine(), [&disk](const HttpRequest &request) {
                if (request.method == "MOVE")
                    disk.setFull(true);
            });
        }

        QVERIFY(!f.runSync());
        QCOMPARE(f.server().requests("MOVE").size(), movesWhileFull);
        // Both connections are removed, though one was made, so neither can fill the disk again in
        // the next run. The engine was given as the context object, which is what allows them to
        // be addressed here.
        disconnect(&f.engine(), &SyncEngine::aboutToPropagate, &f.engine(), nullptr);
        disconnect(&f.server(), &TestServer::requestReceived, &f.engine(), nullptr);
        disk.setFull(false);

        // The counts below are then those of the second run alone.
        f.server().clearRequests();
        QVERIFY(f.runSync());
        const SyncFixture::Tree renamed = { { QStringLiteral("b"), SyncFixture::fileEntry("data") } };
        QCOMPARE(SyncFixture::diff(renamed, f.localTree()), QString());
        QCOMPARE(SyncFixture::diff(renamed, f.remoteTree()), QString());
        QCOMPARE(f.server().requests("MOVE").size(), 1 - movesWhileFull);
        // The three counts are summed, so a single upload, download or deletion breaks the check.
        // The file's content was never in question and must not travel again.
        QCOMPARE(f.server().requests("PUT").size() + f.server().requests("GET").size()
                     + f.server().requests("DELETE").size(),
                 0);
        QCOMPARE(f.journalDisagreement(), QString());
    }
};

// Builds a main() with a QCoreApplication: the event loop that network jobs and timers need, but
// no display. The moc file is included below because a class with Q_OBJECT is declared in this
// source file and has no header for which moc output would be built.
QTEST_GUILESS_MAIN(TestSyncEngine)
#include "testsyncengine.moc"
