// SPDX-License-Identifier: GPL-2.0-or-later
// Sync runs through an end-to-end encrypted folder against the in-process test server: a first
// upload of many small new files into one encrypted folder (each under the folder lock, with a
// metadata round of its own), and one large file up and then down again as a second device
// would fetch it. Reported time is the runs alone; seeding is not timed.
// Memory: the download's growth of the resident set, sampled from another thread during the run
// against the baseline before it. Before the download the server's copy is joined into one
// piece, so that serving it copies nothing. The upload has no such figure: the server lives in
// this process and keeps the file's bytes, which would be all the figure showed.
#include "chunkeduploads.h"
#include "encryptedsyncfixture.h"
#include "syncengine.h"
#include "syncfixture.h"
#include "syncjournaldb.h"

#include "benchmemory.h"
#include "benchtree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <memory>

using namespace SKV;
using namespace SKV::Test;
using namespace SKV::Bench;

namespace {

constexpr int runTimeoutMs = 30 * 60 * 1000;
const QString folder = QStringLiteral("enc");

// The server takes chunked uploads, as the capabilities it announces say.
struct Fixture : EncryptedSyncFixture
{
    ChunkedUploads chunked{&sync.server()};
};

std::unique_ptr<Fixture> makeFixture()
{
    // Seeded files carry a past time; nothing waits for them to settle.
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    auto f = std::make_unique<Fixture>();
    f->sync.setSyncTimeout(runTimeoutMs);
    if (!f->sync.isReady() || !f->encryptSyncedFolder(folder))
        return nullptr;
    return f;
}

// Seconds of one run; negative when it failed.
double timedRun(SyncFixture &f)
{
    QElapsedTimer timer;
    timer.start();
    const bool ok = f.runSync();
    return ok ? timer.nsecsElapsed() / 1e9 : -1;
}

// range(0): number of files.
void BM_E2eNewSmallFiles(benchmark::State &state)
{
    const int count = int(state.range(0));
    qint64 requests = 0;
    for (auto _ : state) {
        auto f = makeFixture();
        bool seeded = bool(f);
        for (int i = 0; seeded && i < count; ++i)
            seeded = f->sync.writeLocal(folder + QStringLiteral("/f%1.bin").arg(i, 4, 10, QLatin1Char('0')), smallFileContent(i));
        if (!seeded) {
            state.SkipWithError("seeding failed");
            return;
        }
        f->sync.server().clearRequests();
        const double seconds = timedRun(f->sync);
        if (seconds < 0 || int(f->sync.remote().find(folder)->children.size()) != count) {
            state.SkipWithError("the run failed");
            return;
        }
        state.SetIterationTime(seconds);
        requests = f->sync.server().requests().size();
    }
    state.counters["files_per_s"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["requests_per_file"] = double(requests) / count;
}

// The item's error, else the run's first error.
QString whyFailed(const SyncFixture &f, const QString &path)
{
    const SyncFileItemPtr item = f.completedItem(path);
    if (item && !item->_errorString.isEmpty())
        return item->_errorString;
    return f.syncErrors().isEmpty() ? QStringLiteral("no item") : f.syncErrors().first();
}

bool writeBigLocalFile(const QString &path)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 i = 0; i < bigFileSize / block.size(); ++i) {
        fillBigFileBlock(block, i);
        if (out.write(block) != block.size())
            return false;
    }
    return out.setFileTime(QDateTime::fromSecsSinceEpoch(SyncFixture::defaultMtime), QFileDevice::FileModificationTime);
}

// SHA-1 of a local file, hex; empty when it cannot be read.
QByteArray fileSha1(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// Runs once and gives the growth of the resident set during the run in MiB.
double runGrowthMib(SyncFixture &f, double *seconds)
{
    ResidentPeakSampler sampler;
    *seconds = timedRun(f);
    return double(sampler.growthKb()) / 1024;
}

void BM_E2eBigFile(benchmark::State &state)
{
    const QString path = folder + QStringLiteral("/big.bin");
    for (auto _ : state) {
        auto f = makeFixture();
        if (!f || !writeBigLocalFile(f->sync.localPath() + path)) {
            state.SkipWithError("seeding failed");
            return;
        }
        const QByteArray original = fileSha1(f->sync.localPath() + path);
        const double up = timedRun(f->sync);
        const FileTree::Node *encrypted = f->sync.remote().find(folder);
        if (up < 0 || encrypted->children.size() != 1) {
            state.SkipWithError(qPrintable(QStringLiteral("the upload failed: ") + whyFailed(f->sync, path)));
            return;
        }

        // A second device: the folder's files are gone locally and from the journal.
        FileTree::Node *stored = encrypted->children.begin()->second.get();
        stored->content = FileContent(stored->content.toByteArray());
        if (!QFile::remove(f->sync.localPath() + path) || !f->sync.journal().deleteFileRecord(path)) {
            state.SkipWithError("the second device could not be set up");
            return;
        }
        f->sync.journal().forceRemoteDiscoveryNextSync();
        double down = 0;
        const double downGrowth = runGrowthMib(f->sync, &down);
        if (down < 0 || QFileInfo(f->sync.localPath() + path).size() != bigFileSize) {
            state.SkipWithError(qPrintable(QStringLiteral("the download failed: ") + whyFailed(f->sync, path)));
            return;
        }
        if (fileSha1(f->sync.localPath() + path) != original) {
            state.SkipWithError("the file came back with other content");
            return;
        }
        state.SetIterationTime(up + down);
        state.counters["up_s"] = up;
        state.counters["down_s"] = down;
        state.counters["down_growth_MiB"] = downGrowth;
    }
}

} // namespace

BENCHMARK(BM_E2eNewSmallFiles)->ArgName("files")->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_E2eBigFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
