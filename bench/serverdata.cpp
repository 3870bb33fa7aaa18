// SPDX-License-Identifier: GPL-2.0-or-later
// Start and stop of the standalone test server over a data folder that holds 1 GiB in 10,000
// files (scripts/bench serverdata): from starting the process to its address on standard
// output, and from SIGTERM to its end. The folder is seeded once in this process through the
// server's own store. Target: each under 1 s.
#include "datafolderstore.h"
#include "testserver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <csignal>
#include <memory>

using SKV::Test::DataFolderStore;
using SKV::Test::FileTree;
using SKV::Test::TestServer;

namespace {

constexpr int fileCount = 10000;
constexpr qint64 totalBytes = qint64(1) << 30;
constexpr int filesPerFolder = 100;
constexpr int processWaitMs = 60000;

// The seeded data folder, made on first use and kept for every benchmark of the run.
const QString &dataFolder()
{
    static QTemporaryDir root;
    static const QString folder = [] {
        const QString path = root.path() + QStringLiteral("/data");
        TestServer server;
        DataFolderStore store(&server);
        QString error;
        if (!store.open(path, &error))
            qFatal("%s", qPrintable(error));
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        FileTree *tree = server.tree(QStringLiteral("alice"));
        const int fileSize = int(totalBytes / fileCount);
        for (int i = 0; i < fileCount; ++i) {
            const QString folderPath = QStringLiteral("d%1").arg(i / filesPerFolder, 3, 10, QLatin1Char('0'));
            tree->makePath(folderPath);
            QByteArray bytes(fileSize, char('a' + i % 26));
            bytes.replace(0, 8, QByteArray::number(i).leftJustified(8, ' '));
            FileTree::Error treeError;
            tree->writeFile(folderPath + QStringLiteral("/f%1.bin").arg(i), bytes, 1700000000, &treeError);
            // Written in batches, as a server under uploads does, so memory stays small.
            if (i % filesPerFolder == filesPerFolder - 1 && !store.flush(&error))
                qFatal("%s", qPrintable(error));
        }
        if (!store.flush(&error))
            qFatal("%s", qPrintable(error));
        return path;
    }();
    return folder;
}

std::unique_ptr<QProcess> startServer(qint64 *elapsedNs)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process->start(QStringLiteral(VANTORA_TESTSERVER_BIN), {QStringLiteral("--data-dir"), dataFolder()});
    while (!process->canReadLine()) {
        if (!process->waitForReadyRead(processWaitMs))
            qFatal("the server did not start");
    }
    *elapsedNs = timer.nsecsElapsed();
    return process;
}

qint64 stopServer(QProcess &process)
{
    QElapsedTimer timer;
    timer.start();
    process.terminate();
    if (!process.waitForFinished(processWaitMs) || process.exitCode() != 0)
        qFatal("the server did not stop cleanly");
    return timer.nsecsElapsed();
}

void BM_ServerStart(benchmark::State &state)
{
    dataFolder();
    for (auto _ : state) {
        qint64 elapsed = 0;
        auto process = startServer(&elapsed);
        state.SetIterationTime(double(elapsed) / 1e9);
        stopServer(*process);
    }
}

void BM_ServerStop(benchmark::State &state)
{
    dataFolder();
    for (auto _ : state) {
        qint64 started = 0;
        auto process = startServer(&started);
        state.SetIterationTime(double(stopServer(*process)) / 1e9);
    }
}

} // namespace

BENCHMARK(BM_ServerStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ServerStop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
