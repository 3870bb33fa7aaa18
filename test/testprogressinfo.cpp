// SPDX-License-Identifier: GPL-2.0-or-later
// The estimate ticks are driven by hand: each updateEstimates() call is one second of the run.
#include "progressinfo.h"

#include <QTest>

#include <limits>

using namespace SKV;

namespace {

// Feeds ProgressInfo with file items and checks the totals, the smoothed rates and the estimates
// of the time left. An item is first counted with adjustTotalsForFile(), then moved on with
// setProgressItem() or ended with setProgressComplete(); updateEstimates() turns what was gained
// since the last tick into a rate per second. Estimates are in milliseconds, and 0 stands for
// none. Only resetAndTimer() lets the object's own timer do the ticking.
SyncFileItem makeItem(const QString &file, FsWalkEnums::SyncInstructions instruction, qint64 size,
                      ItemType type = FsWalkEnums::ItemTypeFile)
{
    SyncFileItem item;
    item._file = file;
    item._instruction = instruction;
    item._size = size;
    item._type = type;
    item._direction = SyncFileItem::Down;
    return item;
}

// A new file of the given size counted into the totals and in transfer with `done` bytes.
SyncFileItem startTransfer(ProgressInfo &info, const QString &file, qint64 size, qint64 done)
{
    // Handed back to the caller because later updates and fileProgress() take the item, not its
    // name.
    const SyncFileItem item = makeItem(file, FsWalkEnums::FSWALK_INSTRUCTION_NEW, size);
    info.adjustTotalsForFile(item);
    info.setProgressItem(item, done);
    return item;
}

} // namespace

class TestProgressInfo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void totals_data()
    {
        QTest::addColumn<FsWalkEnums::SyncInstructions>("instruction");
        QTest::addColumn<ItemType>("type");
        // Expected figures for the one item that totals() builds, which has 100 bytes and stands
        // for 3 files. So files is 3 or 0, and bytes is 100 or 0.
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("new file") << FsWalkEnums::FSWALK_INSTRUCTION_NEW << FsWalkEnums::ItemTypeFile << qint64(3) << qint64(100);
        QTest::newRow("sync") << FsWalkEnums::FSWALK_INSTRUCTION_SYNC << FsWalkEnums::ItemTypeFile << qint64(3) << qint64(100);
        QTest::newRow("conflict") << FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT << FsWalkEnums::ItemTypeFile << qint64(3) << qint64(100);
        QTest::newRow("type change") << FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE << FsWalkEnums::ItemTypeFile << qint64(3) << qint64(100);
        // This row and the next two transfer no file content, so they count as files but add no
        // bytes in spite of the item's size.
        QTest::newRow("new folder") << FsWalkEnums::FSWALK_INSTRUCTION_NEW << FsWalkEnums::ItemTypeDirectory << qint64(3) << qint64(0);
        QTest::newRow("placeholder") << FsWalkEnums::FSWALK_INSTRUCTION_NEW << FsWalkEnums::ItemTypeVirtualFile << qint64(3) << qint64(0);
        QTest::newRow("dehydration") << FsWalkEnums::FSWALK_INSTRUCTION_SYNC << FsWalkEnums::ItemTypeVirtualFileDehydration << qint64(3) << qint64(0);
        // Same instruction as the dehydration above; the item type alone decides that the bytes
        // count here.
        QTest::newRow("hydration") << FsWalkEnums::FSWALK_INSTRUCTION_SYNC << FsWalkEnums::ItemTypeVirtualFileDownload << qint64(3) << qint64(100);
        // Removals and renames are work to be counted, but their 100 bytes are not sent, so a run
        // of them has a total size of 0.
        QTest::newRow("removal") << FsWalkEnums::FSWALK_INSTRUCTION_REMOVE << FsWalkEnums::ItemTypeFile << qint64(3) << qint64(0);
        QTest::newRow("rename") << FsWalkEnums::FSWALK_INSTRUCTION_RENAME << FsWalkEnums::ItemTypeFile << qint64(3) << qint64(0);
        // From here on the instructions add neither files nor bytes.
        QTest::newRow("none") << FsWalkEnums::FSWALK_INSTRUCTION_NONE << FsWalkEnums::ItemTypeFile << qint64(0) << qint64(0);
        QTest::newRow("metadata") << FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA << FsWalkEnums::ItemTypeFile << qint64(0) << qint64(0);
        QTest::newRow("ignore") << FsWalkEnums::FSWALK_INSTRUCTION_IGNORE << FsWalkEnums::ItemTypeFile << qint64(0) << qint64(0);
        QTest::newRow("error") << FsWalkEnums::FSWALK_INSTRUCTION_ERROR << FsWalkEnums::ItemTypeFile << qint64(0) << qint64(0);
    }
    void totals()
    {
        QFETCH(FsWalkEnums::SyncInstructions, instruction);
        QFETCH(ItemType, type);
        QFETCH(qint64, files);
        QFETCH(qint64, bytes);
        SyncFileItem item = makeItem("f", instruction, 100, type);
        // One item can stand for several; the file counts go up by 3, not by 1.
        item._affectedItemCount = 3;
        ProgressInfo info;
        info.adjustTotalsForFile(item);
        QCOMPARE(info.totalFiles(), files);
        QCOMPARE(info.totalSize(), bytes);

        // Items that do not count are not tracked in flight or as completed either.
        info.setProgressItem(item, 50);
        // Tracked once per item, however many files it stands for.
        QCOMPARE(info._currentItems.size(), files ? 1 : 0);
        info.setProgressComplete(item);
        QCOMPARE(info.completedFiles(), files);
        // The 50 bytes reported in flight are not added on top of the finished item: a counted
        // file ends at 100, not 150.
        QCOMPARE(info.completedSize(), bytes);
        QCOMPARE(info._lastCompletedItem.isEmpty(), files == 0);
    }

    void itemsInFlightAndCompleted()
    {
        ProgressInfo info;
        const SyncFileItem a = makeItem("a", FsWalkEnums::FSWALK_INSTRUCTION_NEW, 1000);
        const SyncFileItem b = makeItem("b", FsWalkEnums::FSWALK_INSTRUCTION_SYNC, 500);
        info.adjustTotalsForFile(a);
        info.adjustTotalsForFile(b);

        info.setProgressItem(a, 300);
        info.setProgressItem(b, 100);
        // 300 bytes of a plus 100 of b, although neither is finished.
        QCOMPARE(info.completedSize(), qint64(400));
        // Both files are in flight here. The value stays 2 after a is done, with one file
        // completed and one still running.
        QCOMPARE(info.currentFile(), qint64(2));

        info.setProgressComplete(a);
        QCOMPARE(info.completedFiles(), qint64(1));
        // All 1000 bytes of a now count, plus the 100 of b that is still in flight.
        QCOMPARE(info.completedSize(), qint64(1100));
        QCOMPARE(info.currentFile(), qint64(2));
        QCOMPARE(info._lastCompletedItem._file, QStringLiteral("a"));

        // Progress beyond an item's size counts as its size.
        info.setProgressItem(b, 9999);
        QCOMPARE(info.completedSize(), qint64(1500));
        // New progress on b clears the last completed item, which was a until now.
        QVERIFY(info._lastCompletedItem.isEmpty());
    }

    void constantRateNeedsNoSmoothing()
    {
        ProgressInfo info;
        const SyncFileItem item = makeItem("big", FsWalkEnums::FSWALK_INSTRUCTION_NEW, 10000);
        info.adjustTotalsForFile(item);
        for (qint64 done = 1000; done <= 4000; done += 1000) {
            info.setProgressItem(item, done);
            info.updateEstimates();
            // The blend of equal rates may land a hair below 1000 before truncation.
            QVERIFY(qAbs(info.fileProgress(item).estimatedBandwidth - 1000) <= 1);
            // With a single file the total must move at the same rate as the file.
            QVERIFY(qAbs(info.totalProgress().estimatedBandwidth - 1000) <= 1);
            // 9000 ms after the first tick and 6000 ms after the fourth. The comparison is exact
            // even though the rate may be off by one.
            QCOMPARE(info.fileProgress(item).estimatedEta, quint64((10000 - done) / 1000 * 1000));
        }
    }

    void stallDecaysTheRate()
    {
        ProgressInfo info;
        const SyncFileItem item = startTransfer(info, "big", 10000, 1000);
        info.updateEstimates();
        // The first tick takes the measured rate as it is, with no older rate blended in.
        QCOMPARE(info.fileProgress(item).estimatedBandwidth, qint64(1000));
        info.updateEstimates(); // no progress: weight 0.27 for the old rate
        // The new rate is 0, so only the old part remains: 1000 * 0.27 = 270.
        QCOMPARE(info.fileProgress(item).estimatedBandwidth, qint64(270));
        info.updateEstimates(); // weight 0.459
        // 270 * 0.459 = 123.93, cut to 123. The old rate weighs more than in the tick before.
        QCOMPARE(info.fileProgress(item).estimatedBandwidth, qint64(123));

        // After half an hour of stall the rate is tiny but not zero; the estimate saturates
        // instead of wrapping around.
        for (int i = 0; i < 2000; ++i)
            info.updateEstimates();
        // 9000 bytes are still left; divided by a rate close to zero, the time no longer fits into
        // 64 bits.
        QCOMPARE(info.fileProgress(item).estimatedEta, std::numeric_limits<quint64>::max());
    }

    void zeroRateHasNoEta()
    {
        ProgressInfo info;
        const SyncFileItem item = startTransfer(info, "f", 10000, 0);
        info.updateEstimates();
        QCOMPARE(info.fileProgress(item).estimatedBandwidth, qint64(0));
        // 0 means that there is no estimate, not that the file is done: all 10000 bytes are still
        // to come.
        QCOMPARE(info.fileProgress(item).estimatedEta, quint64(0));
        QCOMPARE(info.totalProgress().estimatedEta, quint64(0));
        // An item that was never reported gives the same zero as a file that stands still.
        QCOMPARE(info.fileProgress(makeItem("not in flight", FsWalkEnums::FSWALK_INSTRUCTION_NEW, 5)).estimatedEta, quint64(0));
    }

    void deletionOnlyRunUsesFileCounts()
    {
        ProgressInfo info;
        QVector<SyncFileItem> items;
        for (int i = 0; i < 4; ++i) {
            // The size is set but does not count for a removal, so only the number of files can
            // drive the estimate.
            items.append(makeItem(QString::number(i), FsWalkEnums::FSWALK_INSTRUCTION_REMOVE, 1000));
            info.adjustTotalsForFile(items.last());
        }
        QCOMPARE(info.totalSize(), qint64(0));
        QCOMPARE(info.totalFiles(), qint64(4));

        info.setProgressComplete(items[0]);
        // No rate yet: the estimate of 0 is no estimate.
        QVERIFY(!info.trustEta());
        info.updateEstimates();
        // With a total size of 0 this is a rate in files: 1 of 4 was done in the tick, and the 3
        // left take 3000 ms.
        QCOMPARE(info.totalProgress().estimatedBandwidth, qint64(1));
        QCOMPARE(info.totalProgress().estimatedEta, quint64(3000));
        QVERIFY(info.trustEta());
    }

    void fastSmallFilesTrustTheBestRates()
    {
        // 100 files of 1000 bytes; 20 finish in the first second: the best file rate, while the
        // bytes go at only 1 % of the assumed best byte rate.
        ProgressInfo info;
        QVector<SyncFileItem> items;
        for (int i = 0; i < 100; ++i) {
            items.append(makeItem(QString::number(i), FsWalkEnums::FSWALK_INSTRUCTION_NEW, 1000));
            info.adjustTotalsForFile(items.last());
        }
        for (int i = 0; i < 20; ++i)
            info.setProgressComplete(items[i]);
        info.updateEstimates();

        // 80 files at 20/s plus 80000 bytes at 2 MB/s.
        QCOMPARE(info.optimisticEta(), quint64(4040));
        // The byte rate alone would give 80000 / 20000, or 4000 ms; 4040 shows that the optimistic
        // estimate was used instead.
        QCOMPARE(info.totalProgress().estimatedEta, quint64(4040));
        // 20 files of 1000 bytes in one second. The bandwidth stays the measured one even though
        // the estimate does not rest on it.
        QCOMPARE(info.totalProgress().estimatedBandwidth, qint64(20000));
        QVERIFY(info.trustEta());
    }

    void bigFileUsesTheByteRate()
    {
        ProgressInfo info;
        const SyncFileItem item = startTransfer(info, "big", 10000000, 4000000);
        info.updateEstimates();
        // 6000000 bytes at the measured 4000000 per second take 1.5 s, yet 2000 is expected: this
        // estimate comes in whole seconds, while the optimistic one below keeps its 1600 ms.
        QCOMPARE(info.totalProgress().estimatedEta, quint64(2000));
        // 1 file at 10/s plus 6 MB at the best byte rate seen, 4 MB/s.
        QCOMPARE(info.optimisticEta(), quint64(1600));
        QVERIFY(info.trustEta());
    }

    void noEstimateIsTrustedBeforeARateIsMeasured_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("doneBeforeFirstTick");
        QTest::addColumn<qint64>("doneAtFirstTick");
        QTest::addColumn<bool>("trusted");
        // A fast link sends 7 % of a 381 MB upload before the first tick measured anything.
        QTest::newRow("bytes before the first tick") << qint64(381000000) << qint64(26670000) << qint64(-1) << false;
        // A tick did take place, but it measured a rate of 0, which is no better than no tick.
        QTest::newRow("nothing moved in the first tick") << qint64(381000000) << qint64(0) << qint64(0) << false;
        QTest::newRow("bytes moved in the first tick") << qint64(381000000) << qint64(0) << qint64(20000000) << true;
    }
    void noEstimateIsTrustedBeforeARateIsMeasured()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, doneBeforeFirstTick);
        QFETCH(qint64, doneAtFirstTick);
        QFETCH(bool, trusted);
        ProgressInfo info;
        const SyncFileItem item = startTransfer(info, "big", size, doneBeforeFirstTick);
        // A negative value leaves the tick out altogether, unlike 0, which ticks without any
        // progress.
        if (doneAtFirstTick >= 0) {
            info.setProgressItem(item, doneAtFirstTick);
            info.updateEstimates();
        }
        QCOMPARE(info.trustEta(), trusted);
    }

    void resetAndTimer()
    {
        ProgressInfo info;
        QCOMPARE(info.status(), ProgressInfo::Starting);
        QVERIFY(!info.isUpdatingEstimates());
        const SyncFileItem item = startTransfer(info, "f", 10000000, 5000000);
        // 1 file at 10/s plus 5 MB at the assumed best 2 MB/s.
        QCOMPARE(info.optimisticEta(), quint64(2600));
        // Set by hand so that reset() has something to clear in these fields too.
        info._status = ProgressInfo::Propagation;
        info._currentDiscoveredRemoteFolder = "remote";

        // A tick counts as one second of the run however short the interval is, so 1 ms only
        // shortens the wait.
        info.setEstimateInterval(std::chrono::milliseconds(1));
        info.startEstimateUpdates();
        QVERIFY(info.isUpdatingEstimates());
        // The first tick raises the best byte rate to 5 MB/s.
        QTRY_COMPARE_WITH_TIMEOUT(info.optimisticEta(), quint64(1100), 2000);

        // Has to stop the timer as well, or ticks would go on over the emptied totals.
        info.reset();
        QVERIFY(!info.isUpdatingEstimates());
        QCOMPARE(info.status(), ProgressInfo::Starting);
        QVERIFY(info._currentItems.isEmpty());
        QVERIFY(info._currentDiscoveredRemoteFolder.isEmpty());
        QCOMPARE(info.totalFiles(), qint64(0));
        QCOMPARE(info.totalSize(), qint64(0));
        QCOMPARE(info.completedSize(), qint64(0));
        // With no files and no bytes left both parts of the sum are 0, whatever best rates were
        // reached before.
        QCOMPARE(info.optimisticEta(), quint64(0));
    }
};

// No widgets are used, so a core application is enough; its event loop is still needed for the
// timer case.
QTEST_GUILESS_MAIN(TestProgressInfo)
#include "testprogressinfo.moc"
