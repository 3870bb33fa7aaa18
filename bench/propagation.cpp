// SPDX-License-Identifier: GPL-2.0-or-later
// Building the job tree of a large run, and how fast the scheduler starts jobs that finish
// at once (purely local work): one start per scheduling pass.
#include "account.h"
#include "propagateitemjob.h"
#include "skarvelpropagator.h"

#include <QEventLoop>

#include <benchmark/benchmark.h>

using namespace SKV;

namespace {

// Measures two costs of SkarvelPropagator with made-up items. BM_BuildTree times only start() on a
// nested run of folders and files, and deletes the propagator without running an event loop.
// BM_LocalJobStarts runs a flat list of files to the end, with LocalPropagator swapping in jobs
// that do no work, so mostly the scheduling is left to measure.
constexpr int folderCount = 10000;
constexpr int filesPerFolder = 9;
constexpr int localJobCount = 10000;

SyncFileItemPtr makeItem(const QString &path, bool isDirectory)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_type = isDirectory ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
    item->_size = 1000;
    return item;
}

// In the order the engine sorts: each folder directly before its contents.
SyncFileItemVector largeRun()
{
    SyncFileItemVector items;
    // 10,000 folders with 9 files each, plus the folders themselves, make 100,000 items.
    items.reserve(folderCount * (filesPerFolder + 1));
    for (int folder = 0; folder < folderCount; ++folder) {
        // Padding to five digits keeps name order equal to number order: folder00002 sorts before
        // folder00010, while folder2 would sort after folder10.
        const QString folderPath = QStringLiteral("folder%1").arg(folder, 5, 10, QLatin1Char('0'));
        items.append(makeItem(folderPath, true));
        for (int file = 0; file < filesPerFolder; ++file)
            items.append(makeItem(folderPath + QStringLiteral("/file%1").arg(file), false));
    }
    return items;
}

class LocalJob : public PropagateItemJob
{
public:
    using PropagateItemJob::PropagateItemJob;
    // Reports success from within start(), so the propagator hears of the end before start() has
    // returned.
    void start() override { done(SyncFileItem::Success); }
};

class LocalPropagator : public SkarvelPropagator
{
public:
    using SkarvelPropagator::SkarvelPropagator;
    PropagateItemJob *createJob(const SyncFileItemPtr &item) override { return new LocalJob(this, item); }
};

void BM_BuildTree(benchmark::State &state)
{
    QSet<QString> blackList;
    const AccountPtr account = Account::create();
    for (auto _ : state) {
        state.PauseTiming();
        SyncFileItemVector items = largeRun();
        // On the heap so that the delete below can run while the timer is paused. Each iteration
        // needs a new propagator and new items, because start() takes the items by move.
        auto *propagator = new SkarvelPropagator(account, QStringLiteral("/tmp/none"), QStringLiteral("r"), nullptr,
                                                 blackList);
        state.ResumeTiming();
        propagator->start(std::move(items));
        state.PauseTiming();
        delete propagator;
        // The timer must run again before the iteration ends, as the library expects it at the
        // next loop step.
        state.ResumeTiming();
    }
    state.counters["items"] = folderCount * (filesPerFolder + 1);
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LocalJobStarts(benchmark::State &state)
{
    QSet<QString> blackList;
    const AccountPtr account = Account::create();
    for (auto _ : state) {
        SyncFileItemVector items;
        for (int i = 0; i < localJobCount; ++i)
            items.append(makeItem(QStringLiteral("file%1").arg(i, 5, 10, QLatin1Char('0')), false));
        LocalPropagator propagator(account, QStringLiteral("/tmp/none"), QStringLiteral("r"), nullptr, blackList);
        QEventLoop loop;
        // QEventLoop::quit() does nothing to a loop that is not running yet, so finished has to
        // arrive during exec() for the wait to end.
        QObject::connect(&propagator, &SkarvelPropagator::finished, &loop, &QEventLoop::quit);
        propagator.start(std::move(items));
        loop.exec();
    }
    state.counters["jobs/s"] = benchmark::Counter(double(localJobCount) * state.iterations(), benchmark::Counter::kIsRate);
}
// With real time the jobs/s rate is divided by wall time, which includes any waiting in the event
// loop.
BENCHMARK(BM_LocalJobStarts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
