// SPDX-License-Identifier: GPL-2.0-or-later
// Downloads from the in-process test server over loopback: one big file (throughput and how
// much the process grows while it runs), many small files through the propagator, and how
// closely absolute download and upload limits hold over ten seconds.
#include "getfilejob.h"
#include "netfixture.h"
#include "propagatedownloadfile.h"
#include "putfilejob.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"
#include "uploaddevice.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace SKV;
using namespace SKV::Test;

namespace {

// 1 GiB is 1073741824, which still fits an int, so the casts to int where the test content is
// built lose nothing.
constexpr qint64 bigFileBytes = qint64(1) << 30;
constexpr int smallFileCount = 10000;
constexpr int smallFileBytes = 4096;
constexpr qint64 serverMtime = 1700000000;
constexpr int limitedSeconds = 10;
// Both limits are in bytes per second, since the share is worked out as bytes over limit times
// seconds: 2000000 for ten seconds gives 20000000 bytes as the full share.
constexpr int downloadLimit = 2000000;
constexpr int uploadLimit = 2000000;
constexpr int rssSampleMsec = 50;
constexpr int quotaEdgeMarginMsec = 100;

// One server and one logged-in account for all benchmarks here. The account is declared after the
// server it talks to, so it is released first.
struct Fixture
{
    TestServer server;
    AccountPtr account;
    Fixture()
    {
        startServer(server);
        account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
    }
    FileTree *tree() { return server.tree(QStringLiteral("alice")); }
};

Fixture &fixture()
{
    // Built by the first benchmark that asks, ahead of its timed loop, and kept until the program
    // exits. The server tree therefore carries over from one benchmark to the next, which is why
    // the downloads remove what they put there.
    static Fixture f;
    return f;
}

// A fresh sync folder with its journal and a propagator for one run.
struct Run
{
    // Member order matters: the journal lives inside the directory, and the propagator is given
    // the path, the journal and the list. They are built in that order and destroyed in reverse,
    // so the propagator goes before what it was given and the directory is deleted last.
    QTemporaryDir dir;
    SyncJournalDb journal { dir.filePath(QStringLiteral(".sync.db")) };
    QSet<QString> blackList;
    SkarvelPropagator propagator { fixture().account, dir.path(), QStringLiteral("/"), &journal, blackList };
};

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the resident set in pages, counted here as 4 KiB each; 2560
    // pages give 10485760 bytes. An unreadable file yields 0.
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : 0;
}

void BM_DownloadBigFile(benchmark::State &state)
{
    Fixture &f = fixture();
    FileTree::Error error = FileTree::Error::None;
    const FileTree::Node *node = f.tree()->writeFile(QStringLiteral("big.bin"), QByteArray(int(bigFileBytes), 'b'),
                                                     serverMtime, &error);
    qint64 growth = 0;
    for (auto _ : state) {
        Run run;
        auto job = new PropagateDownloadFile(&run.propagator, downloadItem(node->path(), node));

        // Taken once the server already holds the 1 GiB content, so that copy is not counted as
        // growth. Whatever the in-process server allocates while sending is counted.
        const qint64 rssBefore = residentBytes();
        qint64 rssPeak = rssBefore;
        // Samples only while the event loop below runs, so a peak that comes and goes between two
        // 50 ms ticks can be missed.
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { rssPeak = qMax(rssPeak, residentBytes()); });
        sampler.start(rssSampleMsec);

        QEventLoop loop;
        QObject::connect(job, &PropagatorJob::finished, &loop, &QEventLoop::quit);
        job->start();
        loop.exec();
        growth = qMax(growth, rssPeak - rssBefore);
        if (job->_item->_status != SyncFileItem::Success)
            state.SkipWithError("download failed");
    }
    f.tree()->remove(QStringLiteral("big.bin"));
    // kIsRate divides the total by the elapsed time, wall-clock here because of UseRealTime. One
    // pass is 1073.7 MB, so two seconds would show about 537 MB/s.
    state.counters["MB/s"] = benchmark::Counter(double(bigFileBytes) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.counters["rss_growth_MiB"] = double(growth) / (1024 * 1024);
}
// The thread mostly waits in an event loop, so a rate over its CPU time would say little about the
// transfer.
BENCHMARK(BM_DownloadBigFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The transfer alone, into a file, without the checks that follow it.
void BM_GetBigFile(benchmark::State &state)
{
    Fixture &f = fixture();
    FileTree::Error error = FileTree::Error::None;
    f.tree()->writeFile(QStringLiteral("big.bin"), QByteArray(int(bigFileBytes), 'b'), serverMtime, &error);
    for (auto _ : state) {
        QTemporaryDir dir;
        QFile target(dir.filePath(QStringLiteral("big.bin")));
        // Unbuffered writes go straight to the system instead of collecting in QFile first.
        target.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        auto job = new GETFileJob(f.account, QStringLiteral("/big.bin"), &target, {}, {}, 0);
        QEventLoop loop;
        QObject::connect(job, &GETFileJob::finishedSignal, &loop, &QEventLoop::quit);
        job->start();
        loop.exec();
        // The size is the only check made: a failed or broken-off request shows up as a file that
        // is too short.
        if (target.size() != bigFileBytes)
            state.SkipWithError("short download");
    }
    f.tree()->remove(QStringLiteral("big.bin"));
    state.counters["MB/s"] = benchmark::Counter(double(bigFileBytes) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetBigFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_DownloadSmallFiles(benchmark::State &state)
{
    Fixture &f = fixture();
    FileTree::Error error = FileTree::Error::None;
    f.tree()->makeFolder(QStringLiteral("small"), &error);
    // The nodes belong to the server tree and are only borrowed, so the folder must stay in place
    // until the last pass is over.
    QVector<const FileTree::Node *> nodes;
    for (int i = 0; i < smallFileCount; ++i) {
        // Padded to five digits, so 42 becomes small/f00042. The contents repeat every 26 files: 0
        // and 26 are both filled with 'a'.
        const QString path = QStringLiteral("small/f%1").arg(i, 5, 10, QLatin1Char('0'));
        nodes.append(f.tree()->writeFile(path, QByteArray(smallFileBytes, char('a' + i % 26)), serverMtime, &error));
    }
    int failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Run run;
        // The item list holds files only, with no entry for their folder, so the folder has to
        // exist locally beforehand.
        QDir(run.dir.path()).mkdir(QStringLiteral("small"));
        SkarvelPropagator &propagator = run.propagator;
        SyncFileItemVector items;
        for (const FileTree::Node *node : qAsConst(nodes))
            items.append(downloadItem(node->path(), node));
        // Failures are summed over all passes and reported once after the loop; a single failed
        // file is enough to mark the benchmark as failed.
        QObject::connect(&propagator, &SkarvelPropagator::itemCompleted, [&](const SyncFileItemPtr &item) {
            if (item->_status != SyncFileItem::Success)
                ++failed;
        });
        QEventLoop loop;
        QObject::connect(&propagator, &SkarvelPropagator::finished, &loop, &QEventLoop::quit);
        // Preparing the run, the folder and the item list stays untimed; the clock covers the
        // propagator from start to finished.
        state.ResumeTiming();
        propagator.start(std::move(items));
        loop.exec();
    }
    if (failed)
        state.SkipWithError("downloads failed");
    f.tree()->remove(QStringLiteral("small"));
    state.counters["files/s"] = benchmark::Counter(double(smallFileCount) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DownloadSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Average rate over ten seconds under an absolute limit, as a share of the limit.
void BM_DownloadLimit(benchmark::State &state)
{
    Fixture &f = fixture();
    FileTree::Error error = FileTree::Error::None;
    // Fifteen seconds' worth, 30000000 bytes, so a transfer near the limit cannot run out of data
    // inside the ten-second window.
    const qint64 size = qint64(downloadLimit) * (limitedSeconds + 5);
    f.tree()->writeFile(QStringLiteral("limited.bin"), QByteArray(int(size), 'l'), serverMtime, &error);
    double ratio = 0;
    for (auto _ : state) {
        Run run;
        SkarvelPropagator &propagator = run.propagator;
        propagator._downloadLimit = downloadLimit;
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        auto job = new GETFileJob(f.account, QStringLiteral("/limited.bin"), &sink, {}, {}, 0, &propagator);
        // BM_GetBigFile leaves this out and so runs without a bandwidth manager.
        job->setBandwidthManager(propagator.bandwidthManager());
        job->start();
        // Ten seconds from the first quota on; the margin keeps the eleventh quota out.
        QEventLoop loop;
        QTimer poll;
        // Polls each millisecond until the first bytes arrive and starts the window then, so
        // connecting and waiting for the reply do not lower the share. Stopping the poll first
        // keeps later ticks from arming further timers.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (sink.size() == 0)
                return;
            poll.stop();
            QTimer::singleShot(limitedSeconds * 1000 - quotaEdgeMarginMsec, &loop, &QEventLoop::quit);
        });
        poll.start(1);
        loop.exec();
        // Divides by the full ten seconds, not by 9.9, because ten whole quotas are expected:
        // 19000000 bytes received would give 0.95.
        ratio = double(sink.size()) / (double(downloadLimit) * limitedSeconds);
        // At the limit about a third of the file is still to come, so the job is ended here
        // instead of being left to finish.
        job->cancel();
    }
    f.tree()->remove(QStringLiteral("limited.bin"));
    state.counters["share_of_limit"] = ratio;
}
// The time reported is mostly the fixed window; the result to read is share_of_limit.
BENCHMARK(BM_DownloadLimit)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same for uploads: what the limited device hands to the request in ten seconds.
void BM_UploadLimit(benchmark::State &state)
{
    Fixture &f = fixture();
    const qint64 size = qint64(uploadLimit) * (limitedSeconds + 5);
    double ratio = 0;
    for (auto _ : state) {
        Run run;
        SkarvelPropagator &propagator = run.propagator;
        propagator._uploadLimit = uploadLimit;
        QCoreApplication::processEvents(); // the manager takes up limits on its next turn, as before a run
        const QString path = run.dir.filePath(QStringLiteral("limited-up.bin"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(int(size), 'u')) != size) {
            state.SkipWithError("cannot write the local file");
            return;
        }
        // Closing flushes the content to disk before the upload device opens the same path.
        file.close();
        auto device = new UploadDevice(path, 0, size, propagator.bandwidthManager());
        if (!device->open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the upload device");
            return;
        }
        // The QPointer turns null when the job is deleted. The poll and the code after the loop
        // both test it before they read the device or the reply, as an upload can end early.
        QPointer<PUTFileJob> job = new PUTFileJob(f.account, QStringLiteral("/limited-up.bin"), device, {}, 0, &propagator);
        job->start();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!job || device->_read == 0)
                return;
            poll.stop();
            QTimer::singleShot(limitedSeconds * 1000 - quotaEdgeMarginMsec, &loop, &QEventLoop::quit);
        });
        poll.start(1);
        loop.exec();
        if (!job) {
            state.SkipWithError("the upload ended before the window closed");
            return;
        }
        ratio = double(device->_read) / (double(uploadLimit) * limitedSeconds);
        // The share has been read by now, so the rest of the upload is dropped.
        job->reply()->abort();
    }
    state.counters["share_of_limit"] = ratio;
}
BENCHMARK(BM_UploadLimit)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
