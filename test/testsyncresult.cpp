// SPDX-License-Identifier: GPL-2.0-or-later
#include "syncresult.h"

#include <QTest>

using namespace SKV;

namespace {

// Builds an item as it looks once its propagation is over, with the fields the tests vary. Without
// an error text the string stays empty, which matters because completedItem_data() has rows where
// the text alone changes the counting.
SyncFileItemPtr finishedItem(const QString &file, SyncFileItem::Status status, FsWalkEnums::SyncInstructions instruction,
                             SyncFileItem::Direction direction, const QString &errorString = QString())
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_status = status;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_errorString = errorString;
    // A plain file by default, so the rows of completedItem() must leave
    // folderStructureWasChanged() false. folderStructure() overwrites the type for its folder
    // rows.
    item->_type = FsWalkEnums::ItemTypeFile;
    return item;
}

// new, removed, updated, renamed, new conflicts, old conflicts, errors, locked
using Counters = QVector<int>;

// Puts the counters into one vector so that a row can compare them in one go. completedItem()
// relies on the positions: 0 to 4 pair with the "first item" getters, and 4 and 5 are the two
// kinds of conflict. Counters(8, 0) means that nothing was counted.
Counters counters(const SyncResult &result)
{
    return { result.numNewItems(),         result.numRemovedItems(),     result.numUpdatedItems(),
             result.numRenamedItems(),     result.numNewConflictItems(), result.numOldConflictItems(),
             result.numErrorItems(),       result.numLockedItems() };
}

} // namespace

// Feeds hand-made items and statuses to a SyncResult and reads back its counters, texts and first
// items. No engine, server or disk takes part, so a failure here points at SyncResult itself.
class TestSyncResult : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void statusStrings()
    {
        // The position in this list is the numeric value of the status. A status inserted in the
        // middle of the enumeration needs its text at the same place here.
        const QStringList expected = { "Undefined",   "Not yet started", "Preparing to sync",
                                       "Sync running", "Sync request cancelled", "Success",
                                       "Success, some files were ignored.", "Error", "Setup error",
                                       "Sync paused" };
        SyncResult result;
        // Walks the enumeration by number, which needs values without gaps that start at 0 with
        // Undefined and end with Paused, ten in total.
        for (int status = SyncResult::Undefined; status <= SyncResult::Paused; ++status) {
            result.setStatus(static_cast<SyncResult::Status>(status));
            QCOMPARE(result.statusString(), expected.at(status));
        }
        // The largest value the enumeration can hold (4 bits) that names no status; anything
        // beyond its range would be undefined behaviour, not a test.
        result.setStatus(static_cast<SyncResult::Status>(15));
        QVERIFY(result.statusString().isEmpty());

        // A run that left a file on back-off is not called a success, in the log either.
        result.addItemAwaitingRetry(QDateTime::currentDateTimeUtc().addSecs(25));
        // The loop above saw these two statuses give texts of their own. The recorded retry
        // outlives setStatus(), so both now give the waiting text instead.
        for (const auto status : {SyncResult::Success, SyncResult::Problem}) {
            result.setStatus(status);
            QCOMPARE(result.statusString(), QStringLiteral("Some files not synced yet, waiting for their retry"));
        }
    }

    void setStatusStampsTime()
    {
        SyncResult result;
        // Before the first setStatus() there is no time at all, not a zero or current one.
        QVERIFY(!result.syncTime().isValid());
        result.setStatus(SyncResult::Success);
        const QDateTime first = result.syncTime();
        QVERIFY(first.isValid());
        QCOMPARE(first.timeSpec(), Qt::UTC);
        result.setStatus(SyncResult::Success);
        // Two calls can fall into the same millisecond, so an equal time is accepted; it just must
        // not go backwards.
        QVERIFY(result.syncTime() >= first);
        // A minute of tolerance in both directions leaves room for a slow machine while still
        // catching a time that is off by a whole time zone.
        QVERIFY(qAbs(result.syncTime().msecsTo(QDateTime::currentDateTimeUtc())) < 60000);
    }

    // errorString() gives the first text appended, so the error that began the trouble is the one
    // shown, while errorStrings() keeps the full list in order.
    void errorsKeepTheirOrder()
    {
        SyncResult result;
        QVERIFY(result.errorString().isEmpty());
        result.appendErrorString("first");
        result.appendErrorString("second");
        QCOMPARE(result.errorString(), QStringLiteral("first"));
        QCOMPARE(result.errorStrings(), QStringList({ "first", "second" }));
        result.clearErrors();
        QVERIFY(result.errorStrings().isEmpty());
    }

    // Folder, status, error text and a counted item are filled in first, so that each check after
    // reset() has something that could have been left behind.
    void resetForgetsEverything()
    {
        SyncResult result;
        result.setFolder("alias");
        result.setStatus(SyncResult::Error);
        result.appendErrorString("broken");
        result.processCompletedItem(finishedItem("f", SyncFileItem::Success, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down));
        result.reset();
        QVERIFY(result.folder().isEmpty());
        QCOMPARE(result.status(), SyncResult::Undefined);
        QVERIFY(!result.syncTime().isValid());
        QVERIFY(result.errorStrings().isEmpty());
        QCOMPARE(counters(result), Counters(8, 0));
        // The counters could be zero while the stored item remained, so the pointer is checked
        // apart from them.
        QVERIFY(!result.firstItemNew());
    }

    void completedItem_data()
    {
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<FsWalkEnums::SyncInstructions>("instruction");
        QTest::addColumn<SyncFileItem::Direction>("direction");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<Counters>("expected");
        QTest::addColumn<bool>("notSynced");

        using I = FsWalkEnums::SyncInstructions;
        // The typed parameters let the rows write a bare brace list for the counters. Streamed
        // straight into newRow(), such a list would have no type.
        const auto row = [](const char *name, SyncFileItem::Status status, I instruction, SyncFileItem::Direction direction,
                            const QString &errorString, const Counters &expected, bool notSynced) {
            QTest::newRow(name) << status << instruction << direction << errorString << expected << notSynced;
        };
        const QString none;
        row("download new", SyncFileItem::Success, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, none,
            { 1, 0, 0, 0, 0, 0, 0, 0 }, false);
        row("type change", SyncFileItem::Success, FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Down, none,
            { 1, 0, 0, 0, 0, 0, 0, 0 }, false);
        row("local removal", SyncFileItem::Success, FsWalkEnums::FSWALK_INSTRUCTION_REMOVE, SyncFileItem::Down, none,
            { 0, 1, 0, 0, 0, 0, 0, 0 }, false);
        row("download update", SyncFileItem::Success, FsWalkEnums::FSWALK_INSTRUCTION_SYNC, SyncFileItem::Down, none,
            { 0, 0, 1, 0, 0, 0, 0, 0 }, false);
        row("local rename", SyncFileItem::Success, FsWalkEnums::FSWALK_INSTRUCTION_RENAME, SyncFileItem::Down, none,
            { 0, 0, 0, 1, 0, 0, 0, 0 }, false);
        // A change of metadata alone is a success that no counter records.
        row("metadata only", SyncFileItem::Success, FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, none,
            Counters(8, 0), false);
        // The same instruction and status as "download new" with the direction turned round: the
        // counters of new, removed, updated and renamed items describe what happened to the local
        // folder, so an upload adds nothing.
        row("upload", SyncFileItem::Success, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Up, none, Counters(8, 0), false);
        // A text on a successful download keeps it out of the new items, yet it is no error
        // either: the error counter stays 0 and the run counts as synced.
        row("download with info text", SyncFileItem::Success, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, "note",
            Counters(8, 0), false);
        row("normal error", SyncFileItem::NormalError, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, "denied",
            { 0, 0, 0, 0, 0, 0, 1, 0 }, true);
        // Errors are counted whatever the direction is; this one belongs to an upload.
        row("fatal error", SyncFileItem::FatalError, FsWalkEnums::FSWALK_INSTRUCTION_SYNC, SyncFileItem::Up, "disk full",
            { 0, 0, 0, 0, 0, 0, 1, 0 }, true);
        // A soft error leaves the counters alone, but the file still counts as not synced.
        row("soft error", SyncFileItem::SoftError, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, none,
            Counters(8, 0), true);
        row("new conflict", SyncFileItem::Conflict, FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT, SyncFileItem::Down, none,
            { 0, 0, 0, 0, 1, 0, 0, 0 }, true);
        row("old conflict", SyncFileItem::Conflict, FsWalkEnums::FSWALK_INSTRUCTION_IGNORE, SyncFileItem::None, none,
            { 0, 0, 0, 0, 0, 1, 0, 0 }, true);
        // Whether a conflict is new or old follows from the instruction: this invalid name with
        // the ignore instruction lands in the old ones, and the clash below with the conflict
        // instruction in the new ones.
        row("invalid name", SyncFileItem::FileNameInvalid, FsWalkEnums::FSWALK_INSTRUCTION_IGNORE, SyncFileItem::None, none,
            { 0, 0, 0, 0, 0, 1, 0, 0 }, true);
        row("name clash", SyncFileItem::FileNameClash, FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT, SyncFileItem::Down, none,
            { 0, 0, 0, 0, 1, 0, 0, 0 }, true);
        // One item can raise two counters: a locked download counts as updated and as locked. The
        // row after it shows that an error text leaves only the lock.
        row("locked download", SyncFileItem::FileLocked, FsWalkEnums::FSWALK_INSTRUCTION_SYNC, SyncFileItem::Down, none,
            { 0, 0, 1, 0, 0, 0, 0, 1 }, true);
        row("locked with text", SyncFileItem::FileLocked, FsWalkEnums::FSWALK_INSTRUCTION_SYNC, SyncFileItem::Down, "in use",
            { 0, 0, 0, 0, 0, 0, 0, 1 }, true);
        row("blacklisted", SyncFileItem::BlacklistedError, FsWalkEnums::FSWALK_INSTRUCTION_IGNORE, SyncFileItem::None, none,
            Counters(8, 0), true);
        row("ignored download", SyncFileItem::FileIgnored, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down, none,
            Counters(8, 0), true);
        row("no status ignore", SyncFileItem::NoStatus, FsWalkEnums::FSWALK_INSTRUCTION_IGNORE, SyncFileItem::Up, none,
            Counters(8, 0), true);
    }
    void completedItem()
    {
        QFETCH(SyncFileItem::Status, status);
        QFETCH(FsWalkEnums::SyncInstructions, instruction);
        QFETCH(SyncFileItem::Direction, direction);
        QFETCH(QString, errorString);
        QFETCH(Counters, expected);
        QFETCH(bool, notSynced);

        SyncResult result;
        const auto item = finishedItem("dir/f", status, instruction, direction, errorString);
        result.processCompletedItem(item);
        QCOMPARE(counters(result), expected);
        QCOMPARE(result.foundFilesNotSynced(), notSynced);
        QVERIFY(!result.folderStructureWasChanged());

        // The two statuses that add to errorStrings() and set firstItemError(). A soft error does
        // neither.
        const bool isError = status == SyncFileItem::NormalError || status == SyncFileItem::FatalError;
        // The text is put together from path and message, so "denied" for this item becomes
        // "dir/f: denied".
        QCOMPARE(result.errorStrings(), isError ? QStringList { "dir/f: " + errorString } : QStringList());
        QCOMPARE(result.firstItemError(), isError ? item : SyncFileItemPtr());
        QCOMPARE(result.firstItemLocked(), status == SyncFileItem::FileLocked ? item : SyncFileItemPtr());
        // Old and new conflicts weigh the same here. For "invalid name" the sum is 0 + 1, so there
        // is an unresolved conflict although nothing new was found.
        QCOMPARE(result.hasUnresolvedConflicts(), expected[4] + expected[5] > 0);
        // In the order of counter positions 0 to 4, so that firsts[i] belongs to expected[i]. Old
        // conflicts are left out, as they have no getter for a first item here.
        const QVector<SyncFileItemPtr> firsts = { result.firstItemNew(), result.firstItemDeleted(), result.firstItemUpdated(),
                                                  result.firstItemRenamed(), result.firstNewConflictItem() };
        for (int i = 0; i < firsts.size(); ++i)
            QCOMPARE(firsts[i], expected[i] ? item : SyncFileItemPtr());
    }

    // Later items of the same kind raise the counter to 2 but do not replace the stored pointer,
    // so a message can name the first file and count the others.
    void firstItemStaysFirst()
    {
        SyncResult result;
        const auto first = finishedItem("a", SyncFileItem::Success, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down);
        result.processCompletedItem(first);
        result.processCompletedItem(finishedItem("b", SyncFileItem::Success, FsWalkEnums::FSWALK_INSTRUCTION_NEW, SyncFileItem::Down));
        QCOMPARE(result.numNewItems(), 2);
        QCOMPARE(result.firstItemNew(), first);
    }

    void folderStructure_data()
    {
        QTest::addColumn<FsWalkEnums::SyncInstructions>("instruction");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<bool>("changed");
        QTest::newRow("new folder") << FsWalkEnums::FSWALK_INSTRUCTION_NEW << true << true;
        QTest::newRow("removed folder") << FsWalkEnums::FSWALK_INSTRUCTION_REMOVE << true << true;
        QTest::newRow("renamed folder") << FsWalkEnums::FSWALK_INSTRUCTION_RENAME << true << true;
        QTest::newRow("type change") << FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE << true << true;
        QTest::newRow("folder metadata") << FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA << true << false;
        // The counterpart of "new folder" with a file: the same instruction must not report a
        // change of structure.
        QTest::newRow("new file") << FsWalkEnums::FSWALK_INSTRUCTION_NEW << false << false;
    }
    void folderStructure()
    {
        QFETCH(FsWalkEnums::SyncInstructions, instruction);
        QFETCH(bool, isDirectory);
        QFETCH(bool, changed);
        // The direction is upload on purpose: uploads add nothing to the counters, but a changed
        // folder structure has to be noted for them too.
        auto item = finishedItem("d", SyncFileItem::Success, instruction, SyncFileItem::Up);
        item->_type = isDirectory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
        SyncResult result;
        result.processCompletedItem(item);
        QCOMPARE(result.folderStructureWasChanged(), changed);
    }

    void oldConflictsFromJournal()
    {
        SyncResult result;
        QVERIFY(!result.hasUnresolvedConflicts());
        // The number can be set without processing an item, and hasUnresolvedConflicts() must take
        // it into account just as it does counted ones.
        result.setNumOldConflictItems(3);
        QCOMPARE(result.numOldConflictItems(), 3);
        QVERIFY(result.hasUnresolvedConflicts());
    }
};

QTEST_GUILESS_MAIN(TestSyncResult)
#include "testsyncresult.moc"
