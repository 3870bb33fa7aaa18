// SPDX-License-Identifier: GPL-2.0-or-later
// The account page's folder list at scale, against the in-process test server: one listing of
// a folder with 10,000 subfolders (its journal holding a record for each) until every row is in,
// with the memory it adds; one progress report with 100 items in transfer; and painting a
// 1,000-row expanded tree (10 sync folders of 99 subfolders each), page by page as a user
// scrolls through it.
#include "benchmemory.h"
#include "folderfixture.h"
#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"
#include "progressinfo.h"

#include <QApplication>
#include <QScrollBar>

#include <benchmark/benchmark.h>

using namespace SKV;
using namespace SKV::Test;

namespace {

const QString alice = QStringLiteral("alice");

constexpr int listedFolders = 10000;
constexpr int itemsInProgress = 100;
constexpr int paintedSyncFolders = 10;
// With the sync folder's own row this gives 100 rows per expanded folder.
constexpr int subfoldersPerSyncFolder = 99;

// The page owns the model as its Qt parent, so the raw pointer is never deleted by hand. Members
// go before the base, so the model is gone before the fixture tears down its server and account
// state.
struct Setup : FolderFixture
{
    QWidget page;
    FolderStatusModel *model = new FolderStatusModel;

    Setup() { model->setParent(&page); page.show(); }

    // The local directory is created before the folder is added; remote is the path on the server,
    // with its leading slash.
    Folder *add(const QString &alias, const QString &remote)
    {
        FolderDefinition def = definition(alias, localPath(alias));
        def.targetPath = remote;
        QDir().mkpath(def.localPath);
        return addFolder(def);
    }

    // Fetches the children of a row and turns the event loop until they are in. There is no
    // timeout, so rows must be a number the listing really reaches. The persistent index keeps
    // pointing at the row while rows are inserted around it.
    void listAndWait(const QModelIndex &index, int rows)
    {
        const QPersistentModelIndex row(index);
        model->fetchMore(row);
        while (model->rowCount(row) < rows)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

QString folderName(int i)
{
    return QStringLiteral("folder %1").arg(i);
}

void BM_ListTenThousandSubfolders(benchmark::State &state)
{
    Setup setup;
    FileTree *tree = setup.server.tree(alice);
    for (int i = 0; i < listedFolders; ++i)
        tree->makePath(folderName(i));
    Folder *folder = setup.add(QStringLiteral("f"), QStringLiteral("/"));
    SyncJournalDb *journal = folder->journalDb();
    // Each record copies etag, file ID and time from the server's own node, so journal and server
    // agree. find() relies on makePath() having created the same name above.
    for (int i = 0; i < listedFolders; ++i) {
        const FileTree::Node *node = tree->find(folderName(i));
        SyncJournalFileRecord record;
        record._path = folderName(i).toUtf8();
        record._type = FsWalkEnums::ItemTypeDirectory;
        record._etag = node->etag;
        record._fileId = node->fileId;
        record._modtime = node->mtime;
        journal->setFileRecord(record);
    }
    journal->commit(QStringLiteral("bench"));
    setup.model->setAccountState(setup.state.data());

    qint64 growthKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Rows left from the last iteration would satisfy listAndWait() at once, and no listing
        // would be timed. The root index is taken after the reset, since a reset invalidates older
        // ones.
        setup.model->resetFolders();
        const QModelIndex root = setup.model->index(0);
        const qint64 before = Bench::procStatusKb("VmRSS");
        // Brings the high-water mark down to the present level; otherwise the peak of the seeding
        // or of an earlier iteration would count as growth.
        Bench::resetPeakMemory();
        state.ResumeTiming();
        setup.listAndWait(root, listedFolders);
        state.PauseTiming();
        // Keeps the largest growth of all iterations: 200000 kB before and a peak of 260000 kB
        // give 60000 kB, reported as about 58.6.
        growthKb = qMax(growthKb, Bench::procStatusKb("VmHWM") - before);
        // The wait ends at listedFolders or more, so this catches a surplus of rows.
        if (setup.model->rowCount(root) != listedFolders)
            state.SkipWithError("not every folder became a row");
        // The timer must run again when the iteration ends, because the next one begins by pausing
        // it.
        state.ResumeTiming();
    }
    state.counters["peak_growth_MB"] = double(growthKb) / 1024.0;
}
BENCHMARK(BM_ListTenThousandSubfolders)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProgressReport(benchmark::State &state)
{
    Setup setup;
    Folder *folder = setup.add(QStringLiteral("f"), QStringLiteral("/"));
    setup.model->setAccountState(setup.state.data());

    ProgressInfo progress;
    progress._status = ProgressInfo::Propagation;
    for (int i = 0; i < itemsInProgress; ++i) {
        SyncFileItem item;
        item._file = QStringLiteral("dir/file %1.bin").arg(i);
        item._size = 1000000 + i;
        item._instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
        item._type = FsWalkEnums::ItemTypeFile;
        item._direction = i % 2 ? SyncFileItem::Up : SyncFileItem::Down;
        progress.adjustTotalsForFile(item);
        // Item i gets 1000 * i against a size of 1000000 + i. The last stands at 99000 of 1000099,
        // so none reaches its size and all 100 stay in transfer.
        progress.setProgressItem(item, 1000 * i);
    }
    progress.updateEstimates();

    // No sync runs here; the signal is emitted by hand, and slots connected directly run inside
    // the emit and are what is timed.
    for (auto _ : state)
        Q_EMIT folder->progressInfo(progress);
    state.counters["item_line_chars"] = double(setup.model->index(0).data(FolderStatusDelegate::ItemStringRole).toString().size());
}
BENCHMARK(BM_ProgressReport)->Unit(benchmark::kMicrosecond);

void BM_PaintExpandedTree(benchmark::State &state)
{
    Setup setup;
    FileTree *tree = setup.server.tree(alice);
    for (int f = 0; f < paintedSyncFolders; ++f) {
        for (int i = 0; i < subfoldersPerSyncFolder; ++i)
            tree->makePath(QStringLiteral("sync %1/%2").arg(f).arg(folderName(i)));
        setup.add(QStringLiteral("f%1").arg(f), QStringLiteral("/sync %1").arg(f));
    }
    setup.model->setAccountState(setup.state.data());

    // View and delegate are declared after setup and so destroyed before the model. The view owns
    // neither model nor delegate, and the delegate outlives the view.
    FolderStatusDelegate delegate;
    FolderStatusView view;
    view.setModel(setup.model);
    view.setItemDelegate(&delegate);
    view.setHeaderHidden(true);
    // The scroll bar then counts pixels, which the paint loop needs to step by the height of a
    // page.
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(800, 600);
    view.show();
    for (int f = 0; f < paintedSyncFolders; ++f) {
        setup.listAndWait(setup.model->index(f), subfoldersPerSyncFolder);
        view.expand(setup.model->index(f));
    }
    // Lets pending layout work finish, so that the scroll bar's maximum covers the expanded rows.
    QCoreApplication::processEvents();

    QImage page(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar *scroll = view.verticalScrollBar();
    int pages = 0;
    for (auto _ : state) {
        pages = 0;
        // The content is maximum + page height pixels tall, and setValue() clamps to the maximum.
        // With a height of 600 and a maximum of 1000, y takes 0, 600 and 1200; the last is clamped
        // to 1000, so the third page overlaps the second and shows the end.
        for (int y = 0; y <= scroll->maximum() + page.height() - 1; y += page.height()) {
            scroll->setValue(y);
            view.viewport()->render(&page);
            ++pages;
        }
    }
    state.counters["rows"] = double(paintedSyncFolders * (subfoldersPerSyncFolder + 1));
    state.counters["pages"] = pages;
}
BENCHMARK(BM_PaintExpandedTree)->Unit(benchmark::kMillisecond);

} // namespace
