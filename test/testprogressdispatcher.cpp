// SPDX-License-Identifier: GPL-2.0-or-later
#include "progressdispatcher.h"

#include <QTest>

using namespace SKV;

namespace {

// Checks the texts that Progress gives for a sync item, the sorting of statuses into warnings and
// ignored files, and the way ProgressDispatcher passes progress to listeners. The texts are driven
// by a table: texts() turns each row into an item through this helper and asks for both the result
// and the action text. The old and new names differ, so a text that mentions a name shows which of
// the two it used.
SyncFileItem makeItem(FsWalkEnums::SyncInstructions instruction, SyncFileItem::Direction direction,
                      ItemType type = FsWalkEnums::ItemTypeFile)
{
    SyncFileItem item;
    item._file = "old/name.txt";
    item._renameTarget = "new/name.txt";
    item._instruction = instruction;
    item._direction = direction;
    item._type = type;
    return item;
}

} // namespace

class TestProgressDispatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void texts_data()
    {
        // Kept as int so that the last row can hold a number that is no enumerator; texts() casts
        // it back.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<SyncFileItem::Direction>("direction");
        QTest::addColumn<ItemType>("type");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("action");

        const auto file = FsWalkEnums::ItemTypeFile;
        const auto up = SyncFileItem::Up;
        const auto down = SyncFileItem::Down;
        using namespace FsWalkEnums;
        QTest::newRow("upload") << int(FSWALK_INSTRUCTION_NEW) << up << file << "Uploaded" << "uploading";
        QTest::newRow("download") << int(FSWALK_INSTRUCTION_SYNC) << down << file << "Downloaded" << "downloading";
        // Without a direction the texts are those of a download, not of an upload.
        QTest::newRow("no direction") << int(FSWALK_INSTRUCTION_TYPE_CHANGE) << SyncFileItem::None << file << "Downloaded"
                                      << "downloading";
        // For a new placeholder the type changes only the result text, and only on the way down;
        // the next row shows that going up it is a plain upload.
        QTest::newRow("placeholder") << int(FSWALK_INSTRUCTION_NEW) << down << ItemTypeVirtualFile << "Virtual file created"
                                     << "downloading";
        QTest::newRow("uploaded placeholder") << int(FSWALK_INSTRUCTION_NEW) << up << ItemTypeVirtualFile << "Uploaded"
                                              << "uploading";
        QTest::newRow("dehydration") << int(FSWALK_INSTRUCTION_SYNC) << down << ItemTypeVirtualFileDehydration
                                     << "Replaced by virtual file" << "downloading";
        // The result text speaks of the server version even though the direction is up; only the
        // action text follows the direction.
        QTest::newRow("conflict") << int(FSWALK_INSTRUCTION_CONFLICT) << up << file
                                  << "Server version downloaded, copied changed local file into conflict file" << "uploading";
        QTest::newRow("case clash") << int(FSWALK_INSTRUCTION_CASE_CLASH_CONFLICT) << down << file
                                    << "Server version downloaded, copied changed local file into case conflict conflict file"
                                    << "downloading";
        QTest::newRow("remove") << int(FSWALK_INSTRUCTION_REMOVE) << down << file << "Deleted" << "deleting";
        // The result names the rename target, while the action stays without a name. The eval
        // variant below reads the same.
        QTest::newRow("rename") << int(FSWALK_INSTRUCTION_RENAME) << up << file << "Moved to new/name.txt" << "moving";
        QTest::newRow("eval rename") << int(FSWALK_INSTRUCTION_EVAL_RENAME) << up << file << "Moved to new/name.txt" << "moving";
        QTest::newRow("ignore") << int(FSWALK_INSTRUCTION_IGNORE) << SyncFileItem::None << file << "Ignored" << "ignoring";
        // Shares its action text with the plain error below, so only the result tells the two
        // apart.
        QTest::newRow("stat error") << int(FSWALK_INSTRUCTION_STAT_ERROR) << up << file << "Filesystem access error" << "error";
        QTest::newRow("error") << int(FSWALK_INSTRUCTION_ERROR) << up << file << "Error" << "error";
        QTest::newRow("metadata") << int(FSWALK_INSTRUCTION_UPDATE_METADATA) << down << file << "Updated local metadata"
                                  << "updating local metadata";
        // Instructions without a text of their own give "Unknown" as result and an empty action,
        // and so does the number outside the enum in the last row.
        QTest::newRow("none") << int(FSWALK_INSTRUCTION_NONE) << down << file << "Unknown" << "";
        QTest::newRow("eval") << int(FSWALK_INSTRUCTION_EVAL) << down << file << "Unknown" << "";
        QTest::newRow("no such instruction") << 3 << down << file << "Unknown" << "";
    }
    void texts()
    {
        QFETCH(int, instruction);
        QFETCH(SyncFileItem::Direction, direction);
        QFETCH(ItemType, type);
        QFETCH(QString, result);
        QFETCH(QString, action);
        const SyncFileItem item = makeItem(static_cast<FsWalkEnums::SyncInstructions>(instruction), direction, type);
        QCOMPARE(Progress::asResultString(item), result);
        QCOMPARE(Progress::asActionString(item), action);
    }

    void statusKinds()
    {
        // Going through the meta-object brings a newly added status into this check by itself. It
        // is then expected to be a warning unless it is excluded below.
        const QMetaEnum statuses = QMetaEnum::fromType<SyncFileItem::Status>();
        for (int i = 0; i < statuses.keyCount(); ++i) {
            // Enumerator values need not match their position, so the index itself must not be
            // cast.
            const auto status = static_cast<SyncFileItem::Status>(statuses.value(i));
            // A file left for the next run because it was still changing is no warning either.
            QCOMPARE(Progress::isWarningKind(status), status != SyncFileItem::NoStatus && status != SyncFileItem::Success
                         && status != SyncFileItem::FileChanging);
            // The two kinds overlap: FileIgnored also counts as a warning above.
            QCOMPARE(Progress::isIgnoredKind(status), status == SyncFileItem::FileIgnored);
        }
    }

    void relaysProgressOfNamedFolders()
    {
        // Listeners get the engine's own object by reference, not a copy.
        ProgressDispatcher dispatcher;
        ProgressInfo progress;
        QStringList folders;
        const ProgressInfo *seen = nullptr;
        // Sender and receiver live in the same thread, so the lambda runs inside setProgressInfo()
        // and the results can be compared right after the call, without an event loop.
        connect(&dispatcher, &ProgressDispatcher::progressInfo, this,
                [&](const QString &folder, const ProgressInfo &info) {
                    folders.append(folder);
                    seen = &info;
                });

        // Progress without a folder name is dropped, so no signal reaches the listener.
        dispatcher.setProgressInfo(QString(), progress);
        QVERIFY(folders.isEmpty());

        dispatcher.setProgressInfo("alias", progress);
        QCOMPARE(folders, QStringList { "alias" });
        // Compares addresses, not contents: a copy made on the way would fail here.
        QCOMPARE(seen, &progress);
    }

    void oneDispatcherPerProcess()
    {
        QVERIFY(ProgressDispatcher::instance());
        QCOMPARE(ProgressDispatcher::instance(), ProgressDispatcher::instance());
        // With no parent, no other QObject deletes the shared dispatcher along with its children.
        QVERIFY(!ProgressDispatcher::instance()->parent());
    }
};

QTEST_GUILESS_MAIN(TestProgressDispatcher)
#include "testprogressdispatcher.moc"
