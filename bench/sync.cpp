// SPDX-License-Identifier: GPL-2.0-or-later
// Whole sync runs against the in-process test server on a thread of its own: a run with nothing
// to do over a large synced tree (the common case), first syncs of many small files each way, and
// one large file each way. Reported time is the run alone; seeding is not timed. Peak memory is
// the process's high-water mark during the run, which includes the test server's tree. After each
// first sync both trees are compared, file by file with size and SHA-1, untimed.
#include "bulkuploadendpoint.h"
#include "chunkeduploads.h"
#include "filesystem.h"
#include "syncengine.h"
#include "syncfixture.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"

#include "benchmemory.h"
#include "benchtree.h"
#include "serverthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <memory>

using namespace SKV;
using namespace SKV::Test;
using namespace SKV::Bench;

namespace {

constexpr int noOpFileCount = 100000;
// The run with nothing to do reads metadata only; small contents keep the server's tree small.
constexpr int noOpFileSize = 20;
constexpr int runTimeoutMs = 30 * 60 * 1000;

// A fixture whose server takes chunked and bulk uploads, and an account that knows it.
struct Fixture : SyncFixture
{
    Fixture()
        : chunked(&server())
        , bulk(&server())
    {
        setSyncTimeout(runTimeoutMs);
        // What the server announces, bulk upload and its checksum type included, as a client
        // reads it at connection time.
        account()->setCapabilities(server().capabilities().toVariantMap());
    }
    ChunkedUploads chunked;
    BulkUploadEndpoint bulk;
    ServerThread serverThread { server() };
};

std::unique_ptr<Fixture> makeFixture()
{
    // Seeded files carry a past time; nothing waits for them to settle.
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    return std::make_unique<Fixture>();
}

bool seedSmallFilesRemote(SyncFixture &f, int count, int size = smallFileSize)
{
    for (int i = 0; i < count; ++i) {
        if (!f.writeRemote(smallFilePath(i), smallFileContent(i, size)))
            return false;
    }
    return true;
}

bool seedSmallFilesLocal(SyncFixture &f, int count, int size = smallFileSize)
{
    for (int i = 0; i < count; ++i) {
        if (!f.writeLocal(smallFilePath(i), smallFileContent(i, size)))
            return false;
    }
    return true;
}

// Times one run; false ends the benchmark with the reason.
bool timedRun(benchmark::State &state, SyncFixture &f, ServerThread &serverThread)
{
    serverThread.settle();
    QElapsedTimer timer;
    timer.start();
    const bool ok = f.runSync();
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    serverThread.settle();
    if (!ok) {
        const QString why = f.syncErrors().isEmpty() ? QStringLiteral("run failed") : f.syncErrors().first();
        state.SkipWithError(qPrintable(why));
    }
    return ok;
}

// False, ending the benchmark, when the two sides differ after a run that moved files.
bool sidesAgree(benchmark::State &state, SyncFixture &f)
{
    const QString mismatch = SyncFixture::diff(f.remoteTree(), f.localTree());
    if (!mismatch.isEmpty())
        state.SkipWithError(qPrintable(QStringLiteral("wrong result: ") + mismatch.left(500)));
    return mismatch.isEmpty();
}

void BM_NoOpRun(benchmark::State &state)
{
    const int count = int(state.range(0));
    auto f = makeFixture();
    if (!seedSmallFilesRemote(*f, count, noOpFileSize) || !seedSmallFilesLocal(*f, count, noOpFileSize)
        || !f->recordSyncedTree()) {
        state.SkipWithError("seeding failed");
        return;
    }
    qint64 peakKb = 0;
    qint64 growthKb = 0;
    for (auto _ : state) {
        const qint64 before = procStatusKb("VmRSS");
        resetPeakMemory();
        if (!timedRun(state, *f, f->serverThread))
            return;
        peakKb = std::max(peakKb, procStatusKb("VmHWM"));
        growthKb = std::max(growthKb, procStatusKb("VmHWM") - before);
        if (!f->completed().isEmpty()) {
            state.SkipWithError("the run found work to do");
            return;
        }
    }
    state.counters["peak_MB"] = double(peakKb) / 1024;
    state.counters["run_growth_MB"] = double(growthKb) / 1024;
}

// range(0): number of files; range(1): 0 from the server, 1 to it.
void BM_FirstSync(benchmark::State &state)
{
    const int count = int(state.range(0));
    const bool up = state.range(1) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto f = makeFixture();
        const bool seeded = up ? seedSmallFilesLocal(*f, count) : seedSmallFilesRemote(*f, count);
        state.ResumeTiming();
        if (!seeded) {
            state.SkipWithError("seeding failed");
            return;
        }
        if (!timedRun(state, *f, f->serverThread) || !sidesAgree(state, *f))
            return;
        state.PauseTiming();
        f.reset();
        state.ResumeTiming();
    }
    state.counters["files_per_s"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
}

QByteArray bigContent()
{
    QByteArray content(bigFileSize, Qt::Uninitialized);
    for (qint64 i = 0; i < content.size(); ++i)
        content[int(i)] = char((i * 7919) >> 8);
    return content;
}

void BM_BigFile(benchmark::State &state)
{
    const bool down = state.range(0) == 0;
    for (auto _ : state) {
        auto f = makeFixture();
        {
            const QByteArray content = bigContent();
            const bool seeded = down ? f->writeRemote(QStringLiteral("big.bin"), content)
                                     : f->writeLocal(QStringLiteral("big.bin"), content);
            if (!seeded) {
                state.SkipWithError("seeding failed");
                return;
            }
        }
        if (!timedRun(state, *f, f->serverThread) || !sidesAgree(state, *f))
            return;
    }
    state.counters["MiB_per_s"] = benchmark::Counter(double(bigFileSize) / (1 << 20), benchmark::Counter::kIsIterationInvariantRate);
}

// The state a first run with virtual files leaves: every file a placeholder with its record.
bool seedPlaceholdersBelow(SyncFixture &f, Vfs &vfs, const FileTree::Node &folder)
{
    for (const auto &child : folder.children) {
        const FileTree::Node &node = *child.second;
        SyncJournalFileRecord record;
        record._path = (node.isDir ? node.path() : node.path() + vfs.fileSuffix()).toUtf8();
        const QString local = f.localPath() + QString::fromUtf8(record._path);
        if (node.isDir) {
            if (!QDir().mkpath(local))
                return false;
            record._type = FsWalkEnums::ItemTypeDirectory;
            record._modtime = QFileInfo(local).lastModified().toSecsSinceEpoch();
        } else {
            SyncFileItem item;
            item._file = QString::fromUtf8(record._path);
            item._modtime = node.mtime;
            item._size = node.content.size();
            if (!vfs.createPlaceholder(item))
                return false;
            record._type = FsWalkEnums::ItemTypeVirtualFile;
            record._modtime = node.mtime;
            record._fileSize = node.content.size();
        }
        record._etag = node.etag;
        record._fileId = node.fileId;
        record._remotePerm = RemotePermissions::fromServerString(QString::fromUtf8(node.permissions));
        FileSystem::getInode(local, &record._inode);
        if (!f.journal().setFileRecord(record) || (node.isDir && !seedPlaceholdersBelow(f, vfs, node)))
            return false;
    }
    return true;
}

// range(0): the virtual-file mode, whose plug-in is loaded from beside the programs.
void BM_NoOpRunPlaceholders(benchmark::State &state)
{
    QCoreApplication::addLibraryPath(QStringLiteral(VANTORA_BINARY_DIR "/bin"));
    const auto vfs = QSharedPointer<Vfs>(createVfsFromPlugin(Vfs::Mode(state.range(0))).release());
    if (!vfs) {
        state.SkipWithError("plug-in not found");
        return;
    }
    SyncFixture f(vfs);
    f.setSyncTimeout(runTimeoutMs);
    f.journal().commitIfNeededAndStartNewTransaction(QStringLiteral("seeding"));
    const bool seeded = vfs->setPinState(QString(), PinState::Unspecified)
        && seedSmallFilesRemote(f, noOpFileCount, noOpFileSize) && seedPlaceholdersBelow(f, *vfs, *f.remote().root());
    f.journal().commit(QStringLiteral("seeded"), false);
    if (!seeded) {
        state.SkipWithError("seeding failed");
        return;
    }
    ServerThread serverThread(f.server());
    for (auto _ : state) {
        if (!timedRun(state, f, serverThread))
            return;
        if (!f.completed().isEmpty()) {
            state.SkipWithError(qPrintable(QStringLiteral("the run found work to do: ") + f.completed().firstKey()));
            return;
        }
    }
}

} // namespace

BENCHMARK(BM_NoOpRunPlaceholders)->ArgName("mode")->Arg(Vfs::WithSuffix)->Arg(Vfs::XAttr)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoOpRun)->Arg(noOpFileCount)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSync)->ArgNames({ "files", "up" })->Args({ smallFileCount, 0 })->Args({ smallFileCount, 1 })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigFile)->ArgName("up")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
