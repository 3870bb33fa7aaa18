// SPDX-License-Identifier: GPL-2.0-or-later
// Many new small files uploaded end to end: the propagator sets them aside, the bulk job
// checksums, sends and records them, against the in-process test server over loopback.
#include "bulkuploadendpoint.h"
#include "filesystem.h"
#include "netfixture.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Both benchmarks hand the same set of files to a SkarvelPropagator through runUploads(), and only
// the capability announced by the account decides whether they travel in bulk or one by one. The
// server and the account stay for all iterations, while each iteration gets a new folder, journal
// and propagator. Creating the files and counting what arrived happen while the clock is stopped.
constexpr int fileCount = 10000;
constexpr int fileSize = 4096;

// Returns an empty list as soon as one file cannot be created.
SyncFileItemVector makeFiles(const QString &dir)
{
    const qint64 mtime = QDateTime::currentSecsSinceEpoch() - 3600;
    const QByteArray content(fileSize, 'x');
    SyncFileItemVector items;
    items.reserve(fileCount);
    for (int i = 0; i < fileCount; ++i) {
        // Padded to five digits, as in "file00042", so that the items are in name order as well as
        // in number order.
        const QString name = QStringLiteral("file%1").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(dir + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(content);
        // Closed first, because flushing the content afterwards would replace the modification
        // time set next.
        file.close();
        FileSystem::setModTime(file.fileName(), mtime);
        auto item = SyncFileItemPtr::create();
        item->_file = name;
        item->_type = FsWalkEnums::ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
        item->_size = fileSize;
        item->_modtime = mtime;
        items.append(item);
    }
    return items;
}

// Bulk and single uploads of the same files in the same run, so their rates compare directly.
void runUploads(benchmark::State &state, bool bulk)
{
    TestServer server;
    if (!startServer(server)) {
        state.SkipWithError("test server did not start");
        return;
    }
    BulkUploadEndpoint endpoint(&server);
    const AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
    if (bulk)
        account->setCapabilities(QVariantMap { { QStringLiteral("dav"), QVariantMap { { QStringLiteral("bulkupload"), QStringLiteral("1.0") } } } });

    int stored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        SyncFileItemVector items = makeFiles(dir.path());
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_bench.db")));
        QSet<QString> blackList;
        SkarvelPropagator propagator(account, dir.path(), QStringLiteral("/"), &journal, blackList);
        QEventLoop loop;
        QObject::connect(&propagator, &SkarvelPropagator::finished, &loop, &QEventLoop::quit);
        state.ResumeTiming();

        propagator.start(std::move(items));
        loop.exec();

        state.PauseTiming();
        // In bulk mode the parts of all requests are added up, so the count does not depend on how
        // the files were split among them. Single uploads are counted by their PUT requests
        // instead.
        stored = 0;
        for (const auto &parts : endpoint.received())
            stored += parts.size();
        if (!bulk)
            stored = server.requests(QByteArray("PUT")).size();
        // Without clearing, the third bulk iteration would count 30,000 files instead of 10,000.
        endpoint.clearReceived();
        server.clearRequests();
        journal.close();
        state.ResumeTiming();
    }
    if (stored != fileCount)
        state.SkipWithError("not every file reached the server");
    // All files of all iterations over the elapsed time: three iterations in 6 seconds give 5000
    // files/s.
    state.counters["files/s"] = benchmark::Counter(double(fileCount) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_BulkUpload(benchmark::State &state)
{
    runUploads(state, true);
}
// Wall-clock time, because waiting for the network is part of an upload and would be missing from
// CPU time.
BENCHMARK(BM_BulkUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SingleUploads(benchmark::State &state)
{
    runUploads(state, false);
}
BENCHMARK(BM_SingleUploads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
