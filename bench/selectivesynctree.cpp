// SPDX-License-Identifier: GPL-2.0-or-later
// The selective-sync tree of a server folder with 10,000 subfolders: the first listing from the
// in-process test server until every folder is in the tree, and the block list plus the size
// estimate over that tree with every other folder unchecked.
#include "netfixture.h"
#include "selectivesyncdialog.h"

#include <QApplication>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

namespace {

constexpr int folderCount = 10000;

struct Setup
{
    SKV::Test::TestServer server;
    SKV::AccountPtr account;

    Setup()
    {
        SKV::Test::startServer(server);
        account = SKV::Test::makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        SKV::Test::FileTree *tree = server.tree(QStringLiteral("alice"));
        SKV::Test::FileTree::Error error;
        for (int i = 0; i < folderCount; ++i) {
            const QString folder = QStringLiteral("folder %1").arg(i);
            tree->makePath(folder);
            tree->writeFile(folder + QStringLiteral("/file"), QByteArray(i % 100 + 1, 'x'), 1700000000, &error);
        }
    }
};

QTreeWidgetItem *rootOf(SKV::SelectiveSyncWidget &widget)
{
    return widget.findChild<QTreeWidget *>()->topLevelItem(0);
}

void listAndWait(SKV::SelectiveSyncWidget &widget)
{
    widget.setFolderInfo(QString(), QStringLiteral("/"));
    while (!rootOf(widget) || rootOf(widget)->childCount() < folderCount)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_ListAndInsert(benchmark::State &state)
{
    Setup setup;
    SKV::SelectiveSyncWidget widget(setup.account);
    for (auto _ : state)
        listAndWait(widget);
}
BENCHMARK(BM_ListAndInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

// The insertion alone: the listing as the job hands it over, without server and parser.
void BM_InsertListing(benchmark::State &state)
{
    Setup setup;
    const QString prefix = setup.account->davUrl().path();
    QStringList listing { prefix };
    for (int i = 0; i < folderCount; ++i)
        listing.append(prefix + QStringLiteral("folder %1/").arg(i));
    for (auto _ : state) {
        state.PauseTiming();
        SKV::SelectiveSyncWidget widget(setup.account);
        state.ResumeTiming();
        QMetaObject::invokeMethod(&widget, "slotUpdateDirectories", Q_ARG(QStringList, listing));
        if (rootOf(widget)->childCount() != folderCount)
            state.SkipWithError("not every folder was inserted");
    }
}
BENCHMARK(BM_InsertListing)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BlackListAndEstimate(benchmark::State &state)
{
    Setup setup;
    SKV::SelectiveSyncWidget widget(setup.account);
    listAndWait(widget);
    QTreeWidgetItem *root = rootOf(widget);
    for (int i = 0; i < root->childCount(); i += 2)
        root->child(i)->setCheckState(0, Qt::Unchecked);
    qint64 estimate = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(widget.createBlackList());
        estimate = widget.estimatedSize();
    }
    state.counters["entries"] = double(widget.createBlackList().size());
    state.counters["estimate"] = double(estimate);
}
BENCHMARK(BM_BlackListAndEstimate)->Unit(benchmark::kMillisecond);

} // namespace
