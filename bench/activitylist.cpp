// SPDX-License-Identifier: GPL-2.0-or-later
// The tray's activity list at scale: 10,000 rows (synced files of a real folder with its
// journal, and server activities with previews) added one by one as the tray user adds them,
// then every role of every row read twice, as a scrolling view does, with the memory it adds;
// and the view's sorting proxy ordering all of them.
#include "accountmanager.h"
#include "activitylistmodel.h"
#include "benchmemory.h"
#include "sortedactivitylistmodel.h"
#include "folderfixture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <benchmark/benchmark.h>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Each benchmark builds one Setup before its timed loop: the account is registered, a folder and
// its journal are filled, and the activities are prepared in a list in memory. Those activities go
// one by one into an ActivityListModel made for the fixture's account state, and the three
// benchmarks time the adding, the reading and the sorting. Each also checks its result and reports
// a wrong one through SkipWithError, so that a model which does less work cannot pass as a faster
// one.
constexpr int syncedFiles = 5000;
constexpr int serverActivities = 5000;
// 5000 files at 100 to a folder make 50 folders, "dir 0" to "dir 49".
constexpr int filesPerFolder = 100;

// Path relative to the sync folder: 250 gives "dir 2/file 250.txt". Disk files, journal records
// and both kinds of activity take their paths from here, so they all name the same 5000 files.
QString fileName(int i)
{
    return QStringLiteral("dir %1/file %2.txt").arg(i / filesPerFolder).arg(i);
}

struct Setup : FolderFixture
{
    AccountState *managed = nullptr;
    Folder *folder = nullptr;
    ActivityList rows;

    Setup()
    {
        // Kept so that the destructor can take the account out of the process-wide manager again.
        managed = AccountManager::instance()->addAccount(account);
        folder = addFolder(definition());
        SyncJournalDb *journal = folder->journalDb();
        for (int i = 0; i < syncedFiles; ++i) {
            // Called for every file; mkpath also succeeds when the folder is already there.
            QDir().mkpath(localPath() + QStringLiteral("dir %1").arg(i / filesPerFolder));
            writeLocal(fileName(i));
            SyncJournalFileRecord record;
            record._path = fileName(i).toUtf8();
            record._type = FsWalkEnums::ItemTypeFile;
            // File ids start at 1 and match the previews below: server activity i carries the id
            // of the record for file i.
            record._fileId = QByteArray::number(i + 1);
            journal->setFileRecord(record);
        }
        journal->commit(QStringLiteral("bench"));

        // Read once, so that the rows lie exactly one second apart and both kinds share the same
        // times.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < syncedFiles; ++i) {
            Activity activity;
            activity.type = Activity::SyncFileItemType;
            // Synced rows count down from -1 to -5000 and server rows up from 1 to 5000, so no two
            // rows share an id, and the sort check can tell the newest synced row by its -1.
            activity.id = -i - 1;
            activity.accName = account->displayName();
            activity.objectType = QStringLiteral("files");
            activity.fileAction = QStringLiteral("file_changed");
            activity.syncFileItemStatus = SyncFileItem::Success;
            activity.folder = QStringLiteral("f");
            activity.file = fileName(i);
            activity.subject = QStringLiteral("You changed %1").arg(activity.file);
            activity.dateTime = now.addSecs(-i);
            rows.append(activity);
        }
        for (int i = 0; i < serverActivities; ++i) {
            Activity activity;
            activity.type = Activity::ActivityType;
            activity.id = i + 1;
            activity.accName = account->displayName();
            activity.objectType = QStringLiteral("files");
            activity.fileAction = QStringLiteral("file_changed");
            // Server paths start with a slash, synced ones do not: "/dir 2/file 250.txt" against
            // "dir 2/file 250.txt".
            activity.file = QLatin1Char('/') + fileName(i);
            activity.subject = QStringLiteral("Bob changed %1").arg(activity.file);
            activity.icon = QStringLiteral("https://host/apps/files/img/change.svg");
            // The same times as the synced rows, so the date alone cannot put one kind before the
            // other.
            activity.dateTime = now.addSecs(-i);
            PreviewData preview;
            preview.source = QStringLiteral("https://host/core/preview?fileId=%1").arg(i + 1);
            preview.mimeType = QStringLiteral("text/plain");
            preview.fileId = i + 1;
            preview.filename = QStringLiteral("file %1.txt").arg(i);
            activity.previews = {preview};
            rows.append(activity);
        }
    }
    // The manager outlives this object, and the next benchmark in the process registers an account
    // of its own.
    ~Setup() { AccountManager::instance()->forgetAccount(managed); }
};

void BM_AddTenThousandRows(benchmark::State &state)
{
    Setup setup;
    for (auto _ : state) {
        // A new model for each iteration, so every one starts from an empty list; building and
        // destroying it count towards the time.
        ActivityListModel model(setup.state.data());
        for (const Activity &activity : qAsConst(setup.rows))
            model.addSyncFileItemToActivityList(activity);
        if (model.rowCount() != setup.rows.size())
            state.SkipWithError("not every activity became a row");
    }
    state.counters["rows"] = double(setup.rows.size());
}
BENCHMARK(BM_AddTenThousandRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadEveryRoleTwice(benchmark::State &state)
{
    Setup setup;
    // The roles come from a throwaway model, so a role added to roleNames() is measured without a
    // change here.
    const QList<int> roles = ActivityListModel().roleNames().keys();
    qint64 growthKb = 0;
    int withLocalPath = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The baseline is taken before the model exists, so the growth covers filling it as well
        // as reading it. Resetting the peak afterwards keeps a higher peak from an earlier
        // iteration out of this one.
        const qint64 before = Bench::procStatusKb("VmRSS");
        Bench::resetPeakMemory();
        auto model = std::make_unique<ActivityListModel>(setup.state.data());
        for (const Activity &activity : qAsConst(setup.rows))
            model->addSyncFileItemToActivityList(activity);
        state.ResumeTiming();

        // Started anew each time, so the check after the loop sees the count of the last iteration
        // alone.
        withLocalPath = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row);
                for (int role : roles)
                    benchmark::DoNotOptimize(index.data(role));
                // Adds 1 for a row with a path and 0 for one without.
                withLocalPath += !index.data(ActivityListModel::OpenablePathRole).toString().isEmpty();
            }
        }

        state.PauseTiming();
        // The largest growth of the iterations is kept. The model is then destroyed while the
        // clock is stopped.
        growthKb = qMax(growthKb, Bench::procStatusKb("VmHWM") - before);
        model.reset();
        state.ResumeTiming();
    }
    // Two passes over 10,000 rows must give 20,000 paths, so server rows have to lead to a local
    // file too.
    if (withLocalPath != 2 * (syncedFiles + serverActivities))
        state.SkipWithError("a row lost its local file");
    state.counters["peak_growth_MB"] = double(growthKb) / 1024.0;
    state.counters["roles"] = double(roles.size());
}
BENCHMARK(BM_ReadEveryRoleTwice)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortTenThousandRows(benchmark::State &state)
{
    Setup setup;
    ActivityListModel model(setup.state.data());
    for (const Activity &activity : qAsConst(setup.rows))
        model.addSyncFileItemToActivityList(activity);
    // The source model is filled once, outside the loop; each iteration times a new proxy attached
    // to it.
    for (auto _ : state) {
        SortedActivityListModel sorted;
        sorted.setSourceModel(&model);
        // Synced items come before server activities, newest first within each kind.
        if (sorted.index(0, 0).data(ActivityListModel::ActivityRole).value<Activity>().id != -1)
            state.SkipWithError("the rows are not in the view's order");
    }
    state.counters["rows"] = double(setup.rows.size());
}
BENCHMARK(BM_SortTenThousandRows)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
