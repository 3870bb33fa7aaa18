// SPDX-License-Identifier: GPL-2.0-or-later
// The propagator's job choice, tree construction, scheduling, order of phases and abort, run
// with scripted item jobs in place of the real ones.
#include "account.h"
#include "childprocess.h"
#include "filesystem.h"
#include "propagatedirectory.h"
#include "propagateignorejob.h"
#include "propagateitemjob.h"
#include "propagaterootdirectory.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>

using namespace SKV;
using namespace FsWalkEnums;

namespace {

// What the scripted jobs of one run do; by default they finish at once with Success.
struct Script
{
    // Paths in the order their jobs' start() ran. Held jobs count too, because start() appends the
    // path before it looks at held or holdAll. The tests compare this list to check order as well
    // as number.
    QStringList started;
    // Paths for which createJob() swapped in a scripted job. Ignore jobs, which run for real, and
    // set-aside uploads, which createBulkUploadJob() builds directly, do not appear here.
    QStringList created;
    // Jobs for these paths stay on the active list until finish() is called.
    QSet<QString> held;
    // Holds every scripted job whatever its path, so held need not be filled. The limit tests use
    // it to keep each taken place occupied.
    bool holdAll = false;
    QSet<QString> waitForFinished;
    // Jobs for these paths ignore an asynchronous abort.
    QSet<QString> deaf;
    // Read in start() for jobs that end at once. A held job takes its status from the argument of
    // finish() instead, so an entry here has no effect on it.
    QHash<QString, SyncFileItem::Status> results;
    // Held jobs that have started and not yet been finished by the test. The pointers are not
    // owned, and an abort does not remove an entry: only finish() does, which lets a test end a
    // job after the run was aborted.
    QHash<QString, class ScriptedJob *> running;
};

// Stands in for a real item job. It does no work of its own but reports through the inherited
// done(), so what follows a job's end is the propagator's real handling of results and not a copy
// of it.
class ScriptedJob : public PropagateItemJob
{
    Q_OBJECT

public:
    ScriptedJob(SkarvelPropagator *propagator, const SyncFileItemPtr &item, Script &script)
        : PropagateItemJob(propagator, item)
        , _script(script)
    {
    }

    // WaitForFinished makes the scheduler start nothing behind this job until it ends, while
    // FullParallelism lets later jobs start beside it. testWaitForFinishedBlocksItsList shows both
    // in one run.
    JobParallelism parallelism() const override
    {
        return _script.waitForFinished.contains(_item->_file) ? WaitForFinished : FullParallelism;
    }
    // The comparison is strict: a file of exactly smallFileSize() bytes counts as slow. The row
    // "limit, just not small" in testLimits_data sits on that edge.
    bool isLikelyFinishedQuickly() override { return _item->_size < SkarvelPropagator::smallFileSize(); }

    // A deaf job drops the abort without passing it on, so the run gets no answer from it and has
    // to end by its time-out. Other jobs use the base class's handling.
    void abort(PropagatorJob::AbortType type) override
    {
        if (!_script.deaf.contains(_item->_file))
            PropagateItemJob::abort(type);
    }

    void start() override
    {
        _script.started.append(_item->_file);
        if (_script.holdAll || _script.held.contains(_item->_file)) {
            _script.running.insert(_item->_file, this);
            // The test for free places goes by the active list. Joining it without calling done()
            // makes the job look like a transfer still under way, which takes up a place until
            // finish() is called.
            propagator()->_activeJobList.append(this);
            return;
        }
        // A path without an entry in results gets Success, so a test names only the jobs that
        // should end in another way.
        done(_script.results.value(_item->_file, SyncFileItem::Success));
    }

    // Ends a held job from the test. The job leaves both lists before done() reports, so whatever
    // reacts to the result already finds its place free. Calling it for a job that was not held
    // makes no sense, as start() has then reported already.
    void finish(SyncFileItem::Status status = SyncFileItem::Success)
    {
        _script.running.remove(_item->_file);
        propagator()->_activeJobList.removeAll(this);
        done(status);
    }

private:
    // Shared with the propagator and the test, not copied. The script must outlive the jobs, which
    // is why the fixture declares _script before _propagator and so destroys it later.
    Script &_script;
};

// Replaces the two places where jobs are made and leaves tree construction, scheduling, phases and
// abort to the base class, which is the code these tests exercise.
class ScriptedPropagator : public SkarvelPropagator
{
public:
    ScriptedPropagator(AccountPtr account, const QString &localDir, SyncJournalDb *journal, QSet<QString> &blackList,
                       Script &script)
        : SkarvelPropagator(std::move(account), localDir, QStringLiteral("remote"), journal, blackList)
        , _script(script)
    {
    }

    // The real choice decides whether there is a job; a scripted one does the work.
    PropagateItemJob *createJob(const SyncFileItemPtr &item) override
    {
        // The base call also matters for its side effects: it puts a small upload on the delayed
        // list and clears a path's bulk upload mark. A null result therefore means either that the
        // item needs no job or that it was set aside, and is passed on unchanged.
        PropagateItemJob *real = SkarvelPropagator::createJob(item);
        // Ignore jobs only report, so they run for real.
        if (!real || qobject_cast<PropagateIgnoreJob *>(real))
            return real;
        // The real job was needed only to learn that the item gets one. It is deleted before it is
        // ever started, so no transfer or file change comes from it.
        delete real;
        _script.created.append(item->_file);
        return new ScriptedJob(this, item, _script);
    }

    // Set-aside uploads run as scripted jobs of their own, in order, after the ordinary ones.
    PropagatorJob *createBulkUploadJob(const std::deque<SyncFileItemPtr> &items) override
    {
        // The composite gets its jobs in the order of items. They bypass createJob(), which would
        // otherwise be asked again whether the upload should be set aside.
        auto *uploads = new PropagatorCompositeJob(this);
        for (const SyncFileItemPtr &item : items)
            uploads->appendJob(new ScriptedJob(this, item, _script));
        return uploads;
    }

private:
    Script &_script;
};

// Builds an item as if a sync comparison had produced it. The default size of 10 bytes counts as
// small for both the scheduler and bulk upload. The fixed modification time is above zero on
// purpose, because a folder item with time 0 makes the run fail, as testLocalFolderRecord shows.
SyncFileItemPtr makeItem(const QString &path, SyncInstructions instruction, SyncFileItem::Direction direction,
                         bool isDirectory = false, qint64 size = 10)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = isDirectory ? ItemTypeDirectory : ItemTypeFile;
    item->_size = size;
    item->_modtime = 1700000000;
    return item;
}

// Announces a server feature by adding its key to the "dav" map and denies it by leaving the key
// out. With both arguments false the map is present but empty.
AccountPtr makeAccount(bool bulkUpload, bool chunking)
{
    AccountPtr account = Account::create();
    QVariantMap dav;
    if (bulkUpload)
        dav.insert(QStringLiteral("bulkupload"), QStringLiteral("1.0"));
    if (chunking)
        dav.insert(QStringLiteral("chunking"), QStringLiteral("1.0"));
    account->setCapabilities({{QStringLiteral("dav"), dav}});
    return account;
}

// Big enough that ScriptedJob::isLikelyFinishedQuickly() returns false, so the stricter limit for
// slow transfers applies. It is also above the 1000000 bytes from which an upload is no longer set
// aside.
const qint64 largeFile = 5000000;

} // namespace

// Holds the state that one test run needs and rebuilds it around each test function and data row.
// The temporary folder is the exception: it lives as long as this object, so files left by one
// test are still there for the next.
class TestPropagator : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // The propagator gets this as a plain pointer, so it has to stay open until the propagator is
    // gone. Both cleanup() and the order of these members keep to that.
    QScopedPointer<SyncJournalDb> _journal;
    // Handed to propagators by reference, so marks they add or clear show up here.
    // testSetAsideConditions reads the set directly for that reason.
    QSet<QString> _blackList;
    Script _script;
    QScopedPointer<ScriptedPropagator> _propagator;

    // Returns a pointer that the fixture keeps owning. Call it before filling _script, since it
    // wipes the script, and before creating signal spies, since they need the new object.
    ScriptedPropagator *newPropagator(bool bulkUpload = false, int parallelJobs = 6, int bandwidthLimit = 0)
    {
        _script = Script();
        _propagator.reset(new ScriptedPropagator(makeAccount(bulkUpload, false), _dir.path(), _journal.data(),
                                                 _blackList, _script));
        SyncOptions options;
        options._parallelJobs = parallelJobs;
        _propagator->setSyncOptions(options);
        // Zero means no limit. The limits test sets an upload limit but runs downloads, so its
        // rows also show that an upload limit lowers the number of parallel downloads.
        _propagator->_uploadLimit = bandwidthLimit;
        return _propagator.data();
    }

    // Runs scheduling passes at once, so that a test can see that no further job starts.
    void runSchedulingPasses()
    {
        // The call is by name, so scheduleNextJobImpl has to stay known to Qt's meta-object
        // system. As the propagator lives in the calling thread, each call runs directly instead
        // of being queued. Five passes give a wrongly allowed job several chances to start.
        for (int i = 0; i < 5; ++i)
            QMetaObject::invokeMethod(_propagator.data(), "scheduleNextJobImpl");
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no test sees
    // another's open journal object.
    void init()
    {
        QVERIFY(_dir.isValid());
        _journal.reset(new SyncJournalDb(_dir.filePath(QStringLiteral(".sync_test.db"))));
        QVERIFY(_journal->open());
    }

    // The propagator goes first because it holds a pointer to the journal and a reference to
    // _blackList. Qt Test calls this also after a failed check, which leaves the test function
    // early.
    void cleanup()
    {
        _propagator.reset();
        _journal.reset();
        _blackList.clear();
    }

    // Rows name the class that the real createJob() should choose, or "set aside" or "no job", the
    // two cases where it returns null. The order of the columns must match the order in which
    // row() streams its values.
    void testCreateJob_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("bulkUpload");
        QTest::addColumn<bool>("chunking");
        QTest::addColumn<QByteArray>("expected");

        // The enum values travel as int so that they need no registration as column types;
        // testCreateJob() casts them back.
        const int up = SyncFileItem::Up, down = SyncFileItem::Down, none = SyncFileItem::None;
        auto row = [](const char *name, int instruction, int direction, bool isDir, qint64 size, bool bulk,
                      bool chunking, const char *expected) {
            QTest::newRow(name) << instruction << direction << isDir << size << bulk << chunking
                                << QByteArray(expected);
        };
        // Direction None is not handled alike everywhere. A removal with None goes to the server
        // like Up, while a new or conflicting folder and a file with None are handled locally like
        // Down.
        row("remove down", FSWALK_INSTRUCTION_REMOVE, down, false, 10, false, false, "SKV::PropagateLocalRemove");
        row("remove up folder", FSWALK_INSTRUCTION_REMOVE, up, true, 0, false, false, "SKV::PropagateRemoteDelete");
        row("remove none", FSWALK_INSTRUCTION_REMOVE, none, false, 10, false, false, "SKV::PropagateRemoteDelete");
        // Bulk upload is on here to show that it concerns files only: a new folder still gets its
        // own job, since later uploads need it on the server.
        row("new folder up", FSWALK_INSTRUCTION_NEW, up, true, 0, true, false, "SKV::PropagateRemoteMkdir");
        row("new folder down", FSWALK_INSTRUCTION_NEW, down, true, 0, false, false, "SKV::PropagateLocalMkdir");
        row("conflict folder none", FSWALK_INSTRUCTION_CONFLICT, none, true, 0, false, false,
            "SKV::PropagateLocalMkdir");
        row("type change folder up", FSWALK_INSTRUCTION_TYPE_CHANGE, up, true, 0, false, false,
            "SKV::PropagateRemoteMkdir");
        row("new file down", FSWALK_INSTRUCTION_NEW, down, false, 10, false, false, "SKV::PropagateDownloadFile");
        row("sync file none", FSWALK_INSTRUCTION_SYNC, none, false, 10, false, false, "SKV::PropagateDownloadFile");
        row("type change file down", FSWALK_INSTRUCTION_TYPE_CHANGE, down, false, 10, false, false,
            "SKV::PropagateDownloadFile");
        row("small upload without bulk", FSWALK_INSTRUCTION_NEW, up, false, 10, false, false,
            "SKV::PropagateUploadFileV1");
        row("small upload with bulk", FSWALK_INSTRUCTION_SYNC, up, false, 10, true, false, "set aside");
        // The set-aside test is strict: with the default options 999999 bytes is below the
        // smallest chunk size and is set aside, while 1000000 bytes in the next row gets a job of
        // its own.
        row("one byte below min chunk", FSWALK_INSTRUCTION_NEW, up, false, 999999, true, false, "set aside");
        row("min chunk size", FSWALK_INSTRUCTION_NEW, up, false, 1000000, true, false, "SKV::PropagateUploadFileV1");
        row("type change never set aside", FSWALK_INSTRUCTION_TYPE_CHANGE, up, false, 10, true, false,
            "SKV::PropagateUploadFileV1");
        row("conflict upload set aside", FSWALK_INSTRUCTION_CONFLICT, up, false, 10, true, false, "set aside");
        // Chunked upload needs both a file above the chunk size and a server that announces
        // chunking. At 10000000 bytes exactly, or at 10000001 bytes without the capability, the
        // plain upload is chosen.
        row("above chunk size, chunking", FSWALK_INSTRUCTION_NEW, up, false, 10000001, false, true,
            "SKV::PropagateUploadFileNG");
        row("at chunk size, chunking", FSWALK_INSTRUCTION_NEW, up, false, 10000000, false, true,
            "SKV::PropagateUploadFileV1");
        row("above chunk size, no chunking", FSWALK_INSTRUCTION_NEW, up, false, 10000001, false, false,
            "SKV::PropagateUploadFileV1");
        row("rename up", FSWALK_INSTRUCTION_RENAME, up, true, 0, false, false, "SKV::PropagateRemoteMove");
        row("rename down", FSWALK_INSTRUCTION_RENAME, down, false, 10, false, false, "SKV::PropagateLocalRename");
        row("ignore", FSWALK_INSTRUCTION_IGNORE, none, false, 10, false, false, "SKV::PropagateIgnoreJob");
        row("error", FSWALK_INSTRUCTION_ERROR, up, false, 10, false, false, "SKV::PropagateIgnoreJob");
        // These instructions yield no job and must not reach the delayed list either, or the
        // result would read "set aside".
        row("none", FSWALK_INSTRUCTION_NONE, down, false, 10, false, false, "no job");
        row("metadata", FSWALK_INSTRUCTION_UPDATE_METADATA, none, true, 0, false, false, "no job");
        row("case clash", FSWALK_INSTRUCTION_CASE_CLASH_CONFLICT, down, false, 10, false, false, "no job");
    }

    void testCreateJob()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(bool, isDirectory);
        QFETCH(qint64, size);
        QFETCH(bool, bulkUpload);
        QFETCH(bool, chunking);
        QFETCH(QByteArray, expected);

        // Uses the real propagator, because ScriptedPropagator would return scripted jobs and hide
        // the class name that is compared.
        SkarvelPropagator propagator(makeAccount(bulkUpload, chunking), _dir.path(), QStringLiteral("remote"),
                                     _journal.data(), _blackList);
        propagator.setSyncOptions(SyncOptions());
        const auto item = makeItem(QStringLiteral("a/f"), static_cast<SyncInstructions>(instruction),
                                   static_cast<SyncFileItem::Direction>(direction), isDirectory, size);

        PropagateItemJob *job = propagator.createJob(item);
        QByteArray actual = job ? QByteArray(job->metaObject()->className()) : QByteArray("no job");
        // A null job alone does not tell a skipped item from a set-aside one, so the delayed list
        // decides. The comparison is between shared pointers: the very same item must be queued,
        // not an equal copy.
        if (!job && !propagator.delayedTasks().empty()) {
            QCOMPARE(propagator.delayedTasks().front(), item);
            actual = "set aside";
        }
        QCOMPARE(actual, expected);
    }

    // Starts from an upload that meets the conditions and breaks them one at a time, restoring
    // each before the next, so that a refusal can come only from the condition under test.
    void testSetAsideConditions()
    {
        SkarvelPropagator propagator(makeAccount(true, false), _dir.path(), QStringLiteral("remote"), _journal.data(),
                                     _blackList);
        propagator.setSyncOptions(SyncOptions());
        const auto item = makeItem(QStringLiteral("f"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Up);
        QVERIFY(propagator.isDelayedUploadItem(item));

        // A path whose bulk upload failed goes alone, and a single upload clears the mark.
        propagator.addToBulkUploadBlackList(item->_file);
        QVERIFY(!propagator.isDelayedUploadItem(item));
        // Called for its side effect: as the marked item is not set aside, createJob() builds a
        // single upload and takes the path off _blackList. The job is not started, so the test
        // deletes it.
        delete propagator.createJob(item);
        QVERIFY(!_blackList.contains(item->_file));
        QVERIFY(propagator.isDelayedUploadItem(item));

        item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::Encrypted;
        QVERIFY(!propagator.isDelayedUploadItem(item));
        item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;

        // Once the bulk job exists, later uploads are no longer set aside.
        propagator.setScheduleDelayedTasks(true);
        QVERIFY(!propagator.isDelayedUploadItem(item));
    }

    void testEmptyRunFinishesOnceWithSuccess()
    {
        auto *propagator = newPropagator();
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        propagator->start({});
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        // The run is over by now. A pass that comes late must find that out and not report the end
        // a second time.
        runSchedulingPasses();
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
    }

    // A file filter must still let through the folders that lead to a matching file, or that file
    // would have nowhere to go. Folders without a match below them, such as a/x, are dropped.
    void testFileFilterKeepsParents()
    {
        auto *propagator = newPropagator();
        SyncOptions options = propagator->syncOptions();
        // The pattern has to match the whole name: it would be found inside "c.txt.old" as well,
        // yet that file must not start. The options are read back and changed so that the number
        // of parallel jobs set by newPropagator() is kept.
        options.setFilePattern(QStringLiteral("c\\.txt"));
        propagator->setSyncOptions(options);
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);

        propagator->start({makeItem(QStringLiteral("a"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, true),
                           makeItem(QStringLiteral("a/b"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, true),
                           makeItem(QStringLiteral("a/b/c.txt"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down),
                           makeItem(QStringLiteral("a/b/d.txt"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down),
                           makeItem(QStringLiteral("a/x"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, true),
                           makeItem(QStringLiteral("c.txt.old"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down)});
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(_script.started, QStringList({"a", "a/b", "a/b/c.txt"}));
    }

    // Removing a folder takes its contents along, so the removals below A need no jobs. AB begins
    // with the same letter but lies outside A, so the check for "inside" must include the slash
    // and AB needs its own job.
    void testRemovalsInsideRemovedFolder()
    {
        auto *propagator = newPropagator();
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        auto removed = makeItem(QStringLiteral("A"), FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down, true);
        propagator->start({removed, makeItem(QStringLiteral("A/B"), FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down, true),
                           makeItem(QStringLiteral("A/B/f"), FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down),
                           makeItem(QStringLiteral("A/ignored"), FSWALK_INSTRUCTION_IGNORE, SyncFileItem::None),
                           makeItem(QStringLiteral("A/g"), FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down),
                           makeItem(QStringLiteral("AB"), FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down)});
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(_script.created, QStringList({"A", "AB"}));
        // The items that got no job are not lost from the count: the folder's own item carries it.
        QCOMPARE(removed->_affectedItemCount, 4);
    }

    void testRemovedFolderWithNewContentIsRecreated()
    {
        SyncFileItemVector items{makeItem(QStringLiteral("A"), FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down, true),
                                 makeItem(QStringLiteral("A/B"), FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down, true),
                                 makeItem(QStringLiteral("A/B/C"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Up, true),
                                 makeItem(QStringLiteral("A/D"), FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down, true),
                                 makeItem(QStringLiteral("AB"), FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down, true)};
        // Works on the shared items in place. A/B/C is a new upload, so its parents A/B and A turn
        // from a local removal into a new folder on the server. A/D has nothing new below it and
        // AB is only a similar name, so both stay removals.
        SkarvelPropagator::adjustDeletedFoldersWithNewChildren(items);
        QStringList newUp;
        for (const auto &item : items) {
            if (item->_instruction == FSWALK_INSTRUCTION_NEW && item->_direction == SyncFileItem::Up)
                newUp.append(item->_file);
        }
        QCOMPARE(newUp, QStringList({"A", "A/B", "A/B/C"}));

        // In a run the recreated folders are made on the server before their new content.
        auto *propagator = newPropagator();
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        propagator->start(std::move(items));
        QTRY_COMPARE(finished.count(), 1);
        // Only the first three entries are compared, because the removals that are left, A/D and
        // AB, belong to a later phase.
        QCOMPARE(_script.started.mid(0, 3), QStringList({"A", "A/B", "A/B/C"}));
    }

    // The local contents of a folder in conflict cannot be handled until the conflict itself is
    // settled. The item inside is set to NONE and gets no job, while the unrelated d goes on as
    // usual.
    void testConflictFolderContentsSkipped()
    {
        auto *propagator = newPropagator();
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        auto inside = makeItem(QStringLiteral("c/f"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down);
        propagator->start({makeItem(QStringLiteral("c"), FSWALK_INSTRUCTION_CONFLICT, SyncFileItem::Down), inside,
                           makeItem(QStringLiteral("d"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down)});
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(_script.started, QStringList({"c", "d"}));
        QCOMPARE(inside->_instruction, FSWALK_INSTRUCTION_NONE);
    }

    // When a file becomes a folder, this run makes only the folder. The contents are set to NONE
    // and _anotherSyncNeeded asks for a further run, so they are put off and not forgotten.
    void testTypeChangeToFolderDefersContents()
    {
        auto *propagator = newPropagator();
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        auto inside = makeItem(QStringLiteral("t/f"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Up);
        propagator->start({makeItem(QStringLiteral("t"), FSWALK_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up, true), inside});
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(_script.started, QStringList({"t"}));
        QCOMPARE(inside->_instruction, FSWALK_INSTRUCTION_NONE);
        QVERIFY(propagator->_anotherSyncNeeded);
    }

    // Slow jobs get half of the allowed number, up to 3: 4 gives 2, while both 6 and 20 give 3.
    // Small ones may fill the allowed number up to 6, and a setting of 0 still lets one run, or
    // the sync would never move. With a bandwidth limit one slow job runs, or two small ones.
    void testLimits_data()
    {
        QTest::addColumn<int>("parallelJobs");
        QTest::addColumn<int>("bandwidthLimit");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("expectedRunning");

        QTest::newRow("6, large") << 6 << 0 << largeFile << 3;
        QTest::newRow("6, small") << 6 << 0 << qint64(10) << 6;
        QTest::newRow("20, large") << 20 << 0 << largeFile << 3;
        QTest::newRow("20, small") << 20 << 0 << qint64(10) << 6;
        QTest::newRow("3, small") << 3 << 0 << qint64(10) << 3;
        QTest::newRow("4, large") << 4 << 0 << largeFile << 2;
        QTest::newRow("4, small") << 4 << 0 << qint64(10) << 4;
        QTest::newRow("2, large") << 2 << 0 << largeFile << 1;
        QTest::newRow("0, small") << 0 << 0 << qint64(10) << 1;
        QTest::newRow("limit, large") << 6 << 100 << largeFile << 1;
        QTest::newRow("limit, small") << 6 << 100 << qint64(10) << 2;
        QTest::newRow("limit, just not small") << 6 << 100 << SkarvelPropagator::smallFileSize() << 1;
    }

    void testLimits()
    {
        QFETCH(int, parallelJobs);
        QFETCH(int, bandwidthLimit);
        QFETCH(qint64, size);
        QFETCH(int, expectedRunning);

        auto *propagator = newPropagator(false, parallelJobs, bandwidthLimit);
        _script.holdAll = true;
        SyncFileItemVector items;
        // Twelve items are more than the largest expected number plus one, so the limit stops the
        // starts and not a lack of work. The numbers are padded to two digits so that the names
        // sort in numeric order, f02 before f10.
        for (int i = 0; i < 12; ++i)
            items.append(makeItem(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')), FSWALK_INSTRUCTION_NEW,
                                  SyncFileItem::Down, false, size));
        propagator->start(std::move(items));
        // start() only arranges for the first pass and runs no job itself. The pass called by hand
        // below is therefore the first one, with no event loop in between.
        QVERIFY(_script.started.isEmpty());

        // One pass fills every place the limits leave.
        QMetaObject::invokeMethod(propagator, "scheduleNextJobImpl");
        QCOMPARE(_script.started.size(), expectedRunning);
        runSchedulingPasses();
        QCOMPARE(_script.started.size(), expectedRunning);
        QCOMPARE(propagator->_activeJobList.size(), expectedRunning);

        // A finishing job lets exactly one more start.
        _script.running.value(_script.started.first())->finish();
        // The pass after a finished job comes through the event loop, so the check has to wait for
        // it. With 6 jobs and large files, 3 were started before and 4 after; further passes must
        // not add a fifth.
        QTRY_COMPARE(_script.started.size(), expectedRunning + 1);
        runSchedulingPasses();
        QCOMPARE(_script.started.size(), expectedRunning + 1);
    }

    // Shows that a job which must run alone also blocks the lists around its own. a/x is held too,
    // but allows parallel work, so a/y and d/e start beside it.
    void testWaitForFinishedBlocksItsList()
    {
        auto *propagator = newPropagator();
        _script.held = {QStringLiteral("a/x"), QStringLiteral("d/e"), QStringLiteral("d/f")};
        _script.waitForFinished = {QStringLiteral("d/e")};
        // The metadata item d gets no job of its own and only serves as the folder around d/e and
        // d/f. Its contents can therefore be reached without waiting for a folder job.
        propagator->start({makeItem(QStringLiteral("a"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, true),
                           makeItem(QStringLiteral("a/x"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down),
                           makeItem(QStringLiteral("a/y"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down),
                           makeItem(QStringLiteral("d"), FSWALK_INSTRUCTION_UPDATE_METADATA, SyncFileItem::None, true),
                           makeItem(QStringLiteral("d/e"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down),
                           makeItem(QStringLiteral("d/f"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down),
                           makeItem(QStringLiteral("g"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, true)});

        // Nothing after the waiting job starts, in its own folder or outside.
        QTRY_COMPARE(_script.started, QStringList({"a", "a/x", "a/y", "d/e"}));
        runSchedulingPasses();
        QCOMPARE(_script.started, QStringList({"a", "a/x", "a/y", "d/e"}));

        _script.running.value(QStringLiteral("d/e"))->finish();
        QTRY_COMPARE(_script.started, QStringList({"a", "a/x", "a/y", "d/e", "d/f", "g"}));
    }

    void testFolderContentsWaitForFolderJob()
    {
        auto *propagator = newPropagator();
        _script.held = {QStringLiteral("d")};
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        propagator->start({makeItem(QStringLiteral("d"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, true),
                           makeItem(QStringLiteral("d/x"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down)});
        QTRY_COMPARE(_script.started, QStringList({"d"}));
        runSchedulingPasses();
        QCOMPARE(_script.started, QStringList({"d"}));

        // The scripted job makes no folder on disk. The propagator still sets the time of a
        // finished local folder and writes its journal record, so the folder has to exist by then
        // for the run to succeed.
        QVERIFY(QDir(_dir.path()).mkdir(QStringLiteral("d")));
        _script.running.value(QStringLiteral("d"))->finish();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(_script.started, QStringList({"d", "d/x"}));
        QCOMPARE(finished.first().first().toBool(), true);
    }

    // Without its folder d/x has no place to go, so it is dropped and never started. The error
    // stays within that folder: e still runs, though the run as a whole ends as failed.
    void testFailedFolderJobDropsContents()
    {
        auto *propagator = newPropagator();
        _script.results.insert(QStringLiteral("d"), SyncFileItem::NormalError);
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        QSignalSpy completed(propagator, &SkarvelPropagator::itemCompleted);
        propagator->start({makeItem(QStringLiteral("d"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, true),
                           makeItem(QStringLiteral("d/x"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down),
                           makeItem(QStringLiteral("e"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down)});
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(_script.started, QStringList({"d", "e"}));
        // Two reports, for d and e. The dropped d/x is not reported as completed.
        QCOMPARE(completed.count(), 2);
    }

    // Separates two questions that need not have the same answer: whether the later phases run and
    // whether the run counts as a success. A blacklisted item makes the run fail but holds nothing
    // back; a conflict or name clash does neither.
    void testPhaseOrder_data()
    {
        QTest::addColumn<int>("ordinaryResult");
        QTest::addColumn<QStringList>("expectedOrder");
        QTest::addColumn<bool>("expectedSuccess");

        // The download comes first, then the set-aside upload, then the removals and type changes,
        // which go in reverse: d before A, although A comes first in the input.
        const QStringList all{"c.txt", "b.txt", "d", "A"};
        QTest::newRow("success") << int(SyncFileItem::Success) << all << true;
        QTest::newRow("blacklisted") << int(SyncFileItem::BlacklistedError) << all << false;
        QTest::newRow("file name clash") << int(SyncFileItem::FileNameClash) << all << true;
        QTest::newRow("conflict") << int(SyncFileItem::Conflict) << all << true;
        // Set-aside uploads still go; the removals wait for the next run.
        const QStringList noRemovals{"c.txt", "b.txt"};
        QTest::newRow("soft error") << int(SyncFileItem::SoftError) << noRemovals << false;
        QTest::newRow("normal error") << int(SyncFileItem::NormalError) << noRemovals << false;
        QTest::newRow("detail error") << int(SyncFileItem::DetailError) << noRemovals << false;
    }

    void testPhaseOrder()
    {
        QFETCH(int, ordinaryResult);
        QFETCH(QStringList, expectedOrder);
        QFETCH(bool, expectedSuccess);

        // Bulk upload must be on, or the 10 byte b.txt would be an ordinary job and would start
        // before c.txt.
        auto *propagator = newPropagator(true);
        _script.results.insert(QStringLiteral("c.txt"), static_cast<SyncFileItem::Status>(ordinaryResult));
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        propagator->start({makeItem(QStringLiteral("A"), FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down, true),
                           makeItem(QStringLiteral("b.txt"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Up),
                           makeItem(QStringLiteral("c.txt"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down),
                           makeItem(QStringLiteral("d"), FSWALK_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Down)});
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(_script.started, expectedOrder);
        QCOMPARE(finished.first().first().toBool(), expectedSuccess);
        // Checked for the failing rows as well: a run that skips the removals must still bring its
        // root job to the end state.
        QCOMPARE(propagator->rootJob()->_state, PropagatorJob::Finished);
    }

    // Setting an upload aside must not use up a place or end the pass. The first item goes on the
    // delayed list, and the three large downloads behind it still fill the limit of 3 for slow
    // jobs.
    void testSetAsideUploadsDoNotHoldBackRampUp()
    {
        auto *propagator = newPropagator(true);
        _script.holdAll = true;
        propagator->start({makeItem(QStringLiteral("a"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Up),
                           makeItem(QStringLiteral("b"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, false, largeFile),
                           makeItem(QStringLiteral("c"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, false, largeFile),
                           makeItem(QStringLiteral("e"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, false, largeFile)});
        QTRY_COMPARE(_script.started, QStringList({"b", "c", "e"}));
        QCOMPARE(propagator->delayedTasks().size(), size_t(1));
    }

    // Once the ordinary jobs left only wait for the server, the set-aside uploads go beside
    // them, unless one of them must run alone. Removals still wait for the uploads.
    void testSetAsideUploadsStartBesideWaitingJobs_data()
    {
        QTest::addColumn<bool>("runsAlone");
        QTest::newRow("waiting job") << false;
        QTest::newRow("waiting job that runs alone") << true;
    }

    void testSetAsideUploadsStartBesideWaitingJobs()
    {
        QFETCH(bool, runsAlone);
        auto *propagator = newPropagator(true);
        // Both jobs are held so that the moments in between can be seen: first slow alone or with
        // b.txt, then b.txt alone with the removal still waiting.
        _script.held = {QStringLiteral("slow"), QStringLiteral("b.txt")};
        if (runsAlone)
            _script.waitForFinished = {QStringLiteral("slow")};
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        propagator->start({makeItem(QStringLiteral("A"), FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down, true),
                           makeItem(QStringLiteral("b.txt"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Up),
                           makeItem(QStringLiteral("slow"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, false, largeFile)});

        const QStringList both{"slow", "b.txt"};
        const QStringList beforeSlowEnds = runsAlone ? QStringList{"slow"} : both;
        QTRY_COMPARE(_script.started, beforeSlowEnds);
        runSchedulingPasses();
        // When slow must run alone, b.txt may not join it even after several more passes. In the
        // other row both run, and what must not start is the removal of A.
        QCOMPARE(_script.started, beforeSlowEnds);

        _script.running.value(QStringLiteral("slow"))->finish();
        QTRY_COMPARE(_script.started, both);
        runSchedulingPasses();
        // With slow finished only the upload is left, and A must still wait, because removals come
        // after the set-aside uploads have ended.
        QCOMPARE(_script.started, both);

        _script.running.value(QStringLiteral("b.txt"))->finish();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(_script.started, QStringList({"slow", "b.txt", "A"}));
        QCOMPARE(finished.first().first().toBool(), true);
    }

    void testAbortBeforeStart()
    {
        auto *propagator = newPropagator();
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        propagator->abort();
        // With nothing started there is no job to wait for, so abort() reports within the call
        // itself and the count can be checked without running the event loop.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
    }

    void testAbortFinishesOnce()
    {
        auto *propagator = newPropagator();
        _script.holdAll = true;
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        propagator->start({makeItem(QStringLiteral("a"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, false, largeFile)});
        QTRY_COMPARE(_script.started.size(), 1);

        propagator->abort();
        // The second call must neither restart the abort nor lead to a second report.
        propagator->abort();
        // Once a run has started, its end is reported through the event loop and not from inside
        // abort(). Callers thus get control back before finished arrives.
        QCOMPARE(finished.count(), 0);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);

        // The time-out and the job's late end come after the abort: nothing more is reported.
        QMetaObject::invokeMethod(propagator, "abortTimeout");
        _script.running.value(QStringLiteral("a"))->finish(SyncFileItem::NormalError);
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
    }

    void testAbortTimesOut()
    {
        auto *propagator = newPropagator();
        // Short enough to keep the test quick. Since the deaf job never answers, this time-out is
        // the only way for the run to end.
        propagator->setAbortTimeout(std::chrono::milliseconds(20));
        _script.holdAll = true;
        _script.deaf = {QStringLiteral("a")};
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        QSignalSpy completed(propagator, &SkarvelPropagator::itemCompleted);
        propagator->start({makeItem(QStringLiteral("a"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, false, largeFile)});
        QTRY_COMPARE(_script.started.size(), 1);

        propagator->abort();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);

        // An error reported during an abort counts as a soft one.
        _script.running.value(QStringLiteral("a"))->finish(SyncFileItem::NormalError);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.first().first().value<SyncFileItemPtr>()->_status, SyncFileItem::NormalError);
        // Handles whatever the late result may have queued, so that a second finished signal would
        // show up in the count below.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
    }

    // A fatal error means that further requests are pointless, so the run aborts itself without a
    // call from outside. b is held to leave a job for the abort to end if it has started; c must
    // not start at all.
    void testFatalErrorAbortsRun()
    {
        auto *propagator = newPropagator();
        _script.held = {QStringLiteral("b")};
        _script.results.insert(QStringLiteral("a"), SyncFileItem::FatalError);
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        propagator->start({makeItem(QStringLiteral("a"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, false, largeFile),
                           makeItem(QStringLiteral("b"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, false, largeFile),
                           makeItem(QStringLiteral("c"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, false, largeFile)});
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!_script.started.contains(QStringLiteral("c")));
    }

    void testIgnoredItems()
    {
        ConflictRecord clash;
        clash.path = "a (case clash from 2024-01-01 101010).txt";
        clash.initialBasePath = "A.txt";
        // The record links the renamed copy to the name it came from. It has to be stored before
        // the run, because the ignore job for that copy looks it up and reports the original name,
        // A.txt, instead.
        _journal->setCaseConflictRecord(clash);

        auto *propagator = newPropagator();
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        // Ignore jobs run for real here, even under the scripted propagator. The instruction sets
        // the outcome: IGNORE ends as FileIgnored and ERROR as NormalError.
        auto ignored = makeItem(QStringLiteral("i"), FSWALK_INSTRUCTION_IGNORE, SyncFileItem::None);
        auto failed = makeItem(QStringLiteral("j"), FSWALK_INSTRUCTION_ERROR, SyncFileItem::None);
        auto clashing = makeItem(QString::fromUtf8(clash.path), FSWALK_INSTRUCTION_IGNORE, SyncFileItem::None);
        clashing->_status = SyncFileItem::FileNameClash;
        propagator->start({clashing, ignored, failed});
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(ignored->_status, SyncFileItem::FileIgnored);
        QCOMPARE(failed->_status, SyncFileItem::NormalError);
        QCOMPARE(clashing->_file, QStringLiteral("A.txt"));
    }

    void testLocalFolderRecord_data()
    {
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<bool>("expectedSuccess");
        QTest::newRow("valid time") << qint64(1600000000) << true;
        QTest::newRow("no time") << qint64(0) << false;
    }

    void testLocalFolderRecord()
    {
        QFETCH(qint64, modtime);
        QFETCH(bool, expectedSuccess);

        const QString folder = _dir.filePath(QStringLiteral("d"));
        // mkpath also succeeds when the folder is already there, which can happen because earlier
        // tests share the temporary folder.
        QVERIFY(QDir().mkpath(folder));
        // Taken before the run so that the row without a valid time can prove that the folder's
        // time was left alone.
        const qint64 timeBefore = FileSystem::getModTime(folder);
        auto *propagator = newPropagator();
        QSignalSpy finished(propagator, &SkarvelPropagator::finished);
        auto item = makeItem(QStringLiteral("d"), FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, true);
        item->_modtime = modtime;
        propagator->start({item});
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), expectedSuccess);

        SyncJournalFileRecord record;
        // The record must exist in both rows. A missing time makes the run fail, but the folder
        // was made and the journal has to know about it.
        QVERIFY(_journal->getFileRecord(QStringLiteral("d"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(FileSystem::getModTime(folder), modtime > 0 ? modtime : timeBefore);
    }

    void testClassifyError_data()
    {
        QTest::addColumn<int>("networkError");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected");

        // A raw string keeps the backslashes of the exception's name as they are sent. The name in
        // the body, and not code 503 alone, is what marks the whole server as unavailable.
        const QByteArray unavailable = R"(<s:exception>Sabre\DAV\Exception\ServiceUnavailable</s:exception>)";
        // HTTP code 0 stands for no answer from the server. Failing to connect would hit the other
        // items too and is fatal, while a connection closed midway costs only the one item.
        QTest::newRow("connection refused") << int(QNetworkReply::ConnectionRefusedError) << 0 << QByteArray()
                                            << int(SyncFileItem::FatalError);
        QTest::newRow("remote closed") << int(QNetworkReply::RemoteHostClosedError) << 0 << QByteArray()
                                       << int(SyncFileItem::NormalError);
        // Our own cut, a time-out above all: the request's item fails, the run goes on.
        QTest::newRow("cancelled") << int(QNetworkReply::OperationCanceledError) << 0 << QByteArray()
                                   << int(SyncFileItem::NormalError);
        QTest::newRow("proxy") << int(QNetworkReply::UnknownProxyError) << 0 << QByteArray()
                               << int(SyncFileItem::FatalError);
        QTest::newRow("content 404") << int(QNetworkReply::ContentNotFoundError) << 404 << QByteArray()
                                     << int(SyncFileItem::NormalError);
        QTest::newRow("maintenance") << int(QNetworkReply::ServiceUnavailableError) << 503 << unavailable
                                     << int(SyncFileItem::FatalError);
        // The same exception with the storage message concerns one storage and not the whole
        // server, so the run goes on. A 503 with an empty body, in the next row, is not fatal
        // either.
        QTest::newRow("storage unavailable")
            << int(QNetworkReply::ServiceUnavailableError) << 503
            << unavailable + "<s:message>Storage is temporarily not available</s:message>"
            << int(SyncFileItem::NormalError);
        QTest::newRow("503 empty") << int(QNetworkReply::ServiceUnavailableError) << 503 << QByteArray()
                                   << int(SyncFileItem::NormalError);
        QTest::newRow("412") << int(QNetworkReply::ContentConflictError) << 412 << QByteArray()
                             << int(SyncFileItem::SoftError);
        // A lock waits with the item's back-off.
        QTest::newRow("423") << int(QNetworkReply::UnknownContentError) << 423 << QByteArray()
                             << int(SyncFileItem::FileLocked);
    }

    void testClassifyError()
    {
        QFETCH(int, networkError);
        QFETCH(int, httpCode);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);

        const auto error = static_cast<QNetworkReply::NetworkError>(networkError);
        QCOMPARE(int(classifyError(error, httpCode, body)), expected);
    }

    // Negative values are times in the future. A file 5 s ahead still counts as just changed, to
    // allow for small clock differences, but 11 s ahead does not, or a wrong date would hold the
    // file back for good.
    void testModifiedTooRecently_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1 s ago") << 1 << true;
        QTest::newRow("3 s ago") << 3 << false;
        QTest::newRow("5 s ahead") << -5 << true;
        QTest::newRow("11 s ahead") << -11 << false;
    }

    void testModifiedTooRecently()
    {
        QFETCH(int, secondsAgo);
        QFETCH(bool, expected);
        // A fixed present keeps the rows independent of the clock. For -5 the item's time becomes
        // 1800000005, which is 5 s after it; the limit passed below is 2000 ms, so 1 s ago is too
        // recent and 3 s ago is not.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        SyncFileItem item;
        item._modtime = now.toSecsSinceEpoch() - secondsAgo;
        QCOMPARE(isModifiedTooRecently(item, std::chrono::milliseconds(2000), now), expected);
    }

    // Paths are joined by plain appending, so the constructor must add a slash only where one is
    // lacking. Otherwise "/x" would give "/xa" and "/x/" would give "/x//a".
    void testLocalPathsEndWithSlash()
    {
        SkarvelPropagator withSlash(makeAccount(false, false), QStringLiteral("/x/"), QStringLiteral("r"), nullptr,
                                    _blackList);
        SkarvelPropagator withoutSlash(makeAccount(false, false), QStringLiteral("/x"), QStringLiteral("r/"), nullptr,
                                       _blackList);
        QCOMPARE(withSlash.fullLocalPath(QStringLiteral("a")), QStringLiteral("/x/a"));
        QCOMPARE(withoutSlash.fullLocalPath(QStringLiteral("a")), QStringLiteral("/x/a"));
        QCOMPARE(withSlash.fullRemotePath(QStringLiteral("a")), QStringLiteral("r/a"));
    }

    // Limits read once per process: each case runs in a child with its own environment.
    void testFreeSpace_data()
    {
        QTest::addColumn<QString>("freeLimit");
        QTest::addColumn<QString>("criticalLimit");
        QTest::addColumn<QByteArray>("expected");
        // More bytes than a disk will have free, so a limit of this size is always undercut and
        // the result does not depend on the machine.
        const QString huge = QStringLiteral("1000000000000000000");
        QTest::newRow("no limits") << "0" << "0" << QByteArray("0 0 0");
        QTest::newRow("low") << huge << "0" << QByteArray("1 " + huge.toLatin1() + " 0");
        QTest::newRow("critical") << huge << huge << QByteArray("2 " + huge.toLatin1() + " " + huge.toLatin1());
        // The critical limit may not exceed the ordinary one. With a free limit of 0 it drops from
        // the huge value to 0 as well, and the check reports enough space.
        QTest::newRow("critical clamped to free") << "0" << huge << QByteArray("0 0 0");
    }

    void testFreeSpace()
    {
        QFETCH(QString, freeLimit);
        QFETCH(QString, criticalLimit);
        QFETCH(QByteArray, expected);
        // The child gets the limits through its environment before it first reads them. CHILD_CASE
        // tells runChild() which result to print, and that output is all that comes back.
        const QByteArray output = Test::runSelfAsChild({{QStringLiteral("SKARVEL_FREE_SPACE_BYTES"), freeLimit},
                                                        {QStringLiteral("SKARVEL_CRITICAL_FREE_SPACE_BYTES"),
                                                         criticalLimit},
                                                        {QStringLiteral("CHILD_CASE"), QStringLiteral("freespace")}});
        QCOMPARE(output, expected);
    }

    void testCaseClash()
    {
        const QByteArray output = Test::runSelfAsChild({{QStringLiteral("SKARVEL_TEST_CASE_PRESERVING"), QStringLiteral("1")},
                                                        {QStringLiteral("CHILD_CASE"), QStringLiteral("caseclash")}});
        // A clash means that a file exists under the same name in different case: foo.txt and
        // FOO.TXT meet Foo.txt, while Foo.txt itself matches exactly. The names with [ ] and *
        // must be taken literally and not as patterns, and new.txt has no counterpart on disk.
        QCOMPARE(output, QByteArray("Foo.txt:0 foo.txt:1 FOO.TXT:1 a[b].txt:0 x*.txt:0 new.txt:0"));
    }
};

namespace {

// The child's half of testFreeSpace() and testCaseClash(). It needs no server or journal, so both
// are null. Standard output is the result, so nothing else may be printed there.
int runChild()
{
    QCoreApplication::setApplicationName(QStringLiteral("testpropagator"));
    QTemporaryDir dir;
    QSet<QString> blackList;
    SkarvelPropagator propagator(AccountPtr(), dir.path(), QStringLiteral("r"), nullptr, blackList);
    const QByteArray childCase = qgetenv("CHILD_CASE");
    if (childCase == "freespace") {
        // Prints the check's result and then both limits as the process sees them after clamping,
        // in the order the rows of testFreeSpace_data() expect.
        std::cout << propagator.diskSpaceCheck() << ' ' << freeSpaceLimit() << ' ' << criticalFreeSpaceLimit()
                  << std::endl;
        return 0;
    }
    // ab.txt and xy.txt are decoys: read as wildcards, a[b].txt would match the first and x*.txt
    // the second, and the lookup could then report a clash that is not there.
    for (const char *name : {"Foo.txt", "a[b].txt", "ab.txt", "x*.txt", "xy.txt"})
        Test::writeFile(dir.filePath(QString::fromLatin1(name)), "x");
    QStringList results;
    // foo.txt, FOO.TXT and new.txt are asked about but were not written above. The order here is
    // the order in the expected output.
    for (const char *name : {"Foo.txt", "foo.txt", "FOO.TXT", "a[b].txt", "x*.txt", "new.txt"}) {
        const QString path = QString::fromLatin1(name);
        results.append(path + QStringLiteral(":") + QString::number(propagator.localFileNameClash(path)));
    }
    std::cout << qPrintable(results.join(QLatin1Char(' '))) << std::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must come before the tests are run. A child that went on to them would start children of its
    // own and mix the test log into the output its parent compares.
    if (Test::isChildRun(argc, argv)) {
        QCoreApplication app(argc, argv);
        return runChild();
    }
    // The signal and timing checks need an application object, because the propagator's passes and
    // reports arrive through its event loop.
    QCoreApplication app(argc, argv);
    TestPropagator test;
    return QTest::qExec(&test, argc, argv);
}

#include "testpropagator.moc"
