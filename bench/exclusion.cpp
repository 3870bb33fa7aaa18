// SPDX-License-Identifier: GPL-2.0-or-later
// Exclusion matching during the directory walk: the default list against many mixed paths;
// and loading that list, as every folder does at start-up and before each sync run.
#include "excludedfiles.h"

#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int pathCount = 100000;

struct WalkItem
{
    QString path;
    ItemType type;
};

// Deterministic mix of depths, names and types, with some names the default list excludes.
std::vector<WalkItem> mixedPaths()
{
    const QStringList dirs{QStringLiteral("Documents"), QStringLiteral("Photos/2026"), QStringLiteral("src/app/ui"),
                           QStringLiteral("Music"), QStringLiteral("a/b/c/d"), QStringLiteral("Projects/vantora/build")};
    const QStringList suffixes{QStringLiteral(".txt"), QStringLiteral(".jpg"), QStringLiteral(".cpp"),
                               QStringLiteral(".odt"), QStringLiteral("~"),    QStringLiteral(".part"),
                               QStringLiteral(".tmp"), QStringLiteral(".pdf"), QStringLiteral(".swp"),
                               QStringLiteral("")};
    std::vector<WalkItem> items;
    items.reserve(pathCount);
    for (int i = 0; i < pathCount; ++i) {
        const QString &dir = dirs.at(i % dirs.size());
        const bool isDir = i % 7 == 0;
        QString name = QStringLiteral("item%1").arg(i);
        if (i % 50 == 0)
            name.prepend(QStringLiteral(".~lock."));
        if (!isDir)
            name += suffixes.at(i % suffixes.size());
        items.push_back({dir + QLatin1Char('/') + name,
                         isDir ? ItemType::ItemTypeDirectory : ItemType::ItemTypeFile});
    }
    return items;
}

void BM_WalkMatchDefaultList(benchmark::State &state)
{
    QTemporaryDir folder;
    ExcludedFiles excludes(folder.path() + QLatin1Char('/'));
    excludes.addExcludeFilePath(QStringLiteral(VANTORA_DEFAULT_EXCLUDE_LIST));
    if (!excludes.reloadExcludeFiles()) {
        state.SkipWithError("default exclusion list could not be read");
        return;
    }
    const std::vector<WalkItem> items = mixedPaths();
    int excluded = 0;
    for (auto _ : state) {
        for (const WalkItem &item : items)
            excluded += excludes.traversalPatternMatch(item.path, item.type) != NotExcluded;
    }
    benchmark::DoNotOptimize(excluded);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
    state.counters["excluded"] = excluded / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WalkMatchDefaultList)->Unit(benchmark::kMillisecond);

// A folder loading the default list. Its expressions are compiled once per process, so after
// the first iteration this is the cost of every folder but the first, and of every reload.
void BM_LoadDefaultList(benchmark::State &state)
{
    QTemporaryDir folder;
    for (auto _ : state) {
        ExcludedFiles excludes(folder.path() + QLatin1Char('/'));
        excludes.addExcludeFilePath(QStringLiteral(VANTORA_DEFAULT_EXCLUDE_LIST));
        if (!excludes.reloadExcludeFiles()) {
            state.SkipWithError("default exclusion list could not be read");
            return;
        }
    }
}
BENCHMARK(BM_LoadDefaultList)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
