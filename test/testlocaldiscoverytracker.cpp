// SPDX-License-Identifier: GPL-2.0-or-later
#include "localdiscoverytracker.h"

#include <QTest>

using namespace SKV;

namespace {
// Checks which paths LocalDiscoveryTracker hands to the next partial local discovery. The tests
// play the sync engine: they add touched paths, start a run, report completed items, end the run
// and read localDiscoveryPaths(). Starting a partial run empties that set. What the run has not
// completed comes back when it ends in failure, while paths touched during the run are kept apart
// from it.
SyncFileItemPtr completedItem(const QString &file, SyncFileItem::Status status,
                              FsWalkEnums::SyncInstructions instruction = FsWalkEnums::FSWALK_INSTRUCTION_SYNC,
                              const QString &renameTarget = QString())
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_status = status;
    item->_instruction = instruction;
    item->_renameTarget = renameTarget;
    return item;
}

// Builds a std::set, so the order in which a test lists its expected paths does not matter.
std::set<QString> paths(std::initializer_list<const char *> list)
{
    std::set<QString> result;
    for (const char *path : list)
        result.insert(QString::fromUtf8(path));
    return result;
}
}

class TestLocalDiscoveryTracker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testFailedRunKeepsUnfinishedPaths()
    {
        LocalDiscoveryTracker tracker;
        for (const char *path : { "a", "b", "c", "d", "e" })
            tracker.addTouchedPath(QString::fromUtf8(path));
        tracker.startSyncPartialDiscovery();
        QVERIFY(tracker.localDiscoveryPaths().empty());

        // Touched after the start, so it belongs to the next run: neither the completions nor the
        // failed end may drop it.
        tracker.addTouchedPath(QStringLiteral("new"));
        tracker.slotItemCompleted(completedItem(QStringLiteral("a"), SyncFileItem::Success));
        tracker.slotItemCompleted(completedItem(QStringLiteral("b"), SyncFileItem::Success));
        // Five paths went into the run and two were completed, so c, d and e come back and join
        // "new".
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), paths({ "c", "d", "e", "new" }));

        // The list of that failed run is merged once, not again at the next end.
        tracker.startSyncPartialDiscovery();
        tracker.slotSyncFinished(true);
        QVERIFY(tracker.localDiscoveryPaths().empty());
    }

    void testTouchedDuringRunSurvivesSuccess()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("x"));
        tracker.startSyncPartialDiscovery();
        // The same path is now both in the run and touched anew. Its completion may settle only
        // the first of the two, since the second touch can stand for a change the run did not see.
        tracker.addTouchedPath(QStringLiteral("x"));
        tracker.slotItemCompleted(completedItem(QStringLiteral("x"), SyncFileItem::Success));
        tracker.slotSyncFinished(true);
        QCOMPARE(tracker.localDiscoveryPaths(), paths({ "x" }));
    }

    void testItemOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("successful");
        const int sync = FsWalkEnums::FSWALK_INSTRUCTION_SYNC;
        QTest::newRow("success") << int(SyncFileItem::Success) << sync << true;
        QTest::newRow("conflict") << int(SyncFileItem::Conflict) << sync << true;
        QTest::newRow("restoration") << int(SyncFileItem::Restoration) << sync << true;
        QTest::newRow("ignored") << int(SyncFileItem::FileIgnored) << sync << true;
        // With NoStatus the instruction decides: a metadata update counts as done, a sync does
        // not, as the next row shows.
        QTest::newRow("no status, metadata") << int(SyncFileItem::NoStatus)
                                             << int(FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA) << true;
        QTest::newRow("no status, sync") << int(SyncFileItem::NoStatus) << sync << false;
        QTest::newRow("locked") << int(SyncFileItem::FileLocked) << sync << false;
        QTest::newRow("soft error") << int(SyncFileItem::SoftError) << sync << false;
        QTest::newRow("invalid name") << int(SyncFileItem::FileNameInvalid) << sync << false;
        QTest::newRow("left for the next run") << int(SyncFileItem::FileChanging) << int(FsWalkEnums::FSWALK_INSTRUCTION_IGNORE) << false;
    }

    void testItemOutcome()
    {
        QFETCH(int, status);
        QFETCH(int, instruction);
        QFETCH(bool, successful);

        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("f"));
        tracker.startSyncPartialDiscovery();
        tracker.slotItemCompleted(completedItem(QStringLiteral("f"), SyncFileItem::Status(status),
                                                FsWalkEnums::SyncInstructions(instruction)));
        // A failed item is retried next time even after a successful run; a successful one
        // is not merged back after a failed run.
        QCOMPARE(tracker.localDiscoveryPaths().count(QStringLiteral("f")), successful ? 0u : 1u);
        // Ending the run as failed merges back what is left of its list. A successful item that
        // had not been taken out would reappear here, while a failed one must still be there.
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths().count(QStringLiteral("f")), successful ? 0u : 1u);
    }

    void testRenamePrunesBothPaths()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("old"));
        tracker.addTouchedPath(QStringLiteral("new"));
        tracker.addTouchedPath(QStringLiteral("other"));
        tracker.startSyncPartialDiscovery();
        // The item names "old" as its file and "new" as its rename target, and both are in the
        // run's list. One completion has to take out both, so only "other" comes back after the
        // failure.
        tracker.slotItemCompleted(completedItem(QStringLiteral("old"), SyncFileItem::Success,
                                                FsWalkEnums::FSWALK_INSTRUCTION_RENAME, QStringLiteral("new")));
        tracker.slotSyncFinished(false);
        QCOMPARE(tracker.localDiscoveryPaths(), paths({ "other" }));
    }

    void testFullDiscoveryForgetsEverything()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.startSyncPartialDiscovery();
        tracker.addTouchedPath(QStringLiteral("b"));
        // At this point "a" is in the list of the partial run and "b" was touched during it. A
        // full discovery visits everything, so both are dropped, and the failed end that follows
        // must not bring "a" back.
        tracker.startSyncFullDiscovery();
        tracker.slotSyncFinished(false);
        QVERIFY(tracker.localDiscoveryPaths().empty());
    }
};

QTEST_GUILESS_MAIN(TestLocalDiscoveryTracker)
#include "testlocaldiscoverytracker.moc"
