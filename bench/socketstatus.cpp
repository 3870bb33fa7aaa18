// SPDX-License-Identifier: GPL-2.0-or-later
// The file-manager socket under a file manager that shows a large folder: one client keeps a
// window of status requests in flight for 100,000 paths whose journal rows exist, and every
// answer's latency (from the write of its request) is recorded.
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "journaltestutils.h"
#include "netfixture.h"
#include "socketapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int pathCount = 100000;
constexpr int window = 1000;

QByteArray relativePath(int i)
{
    return "d" + QByteArray::number(i / 100) + "/f" + QByteArray::number(i) + ".txt";
}

void BM_PipelinedStatusRequests(benchmark::State &state)
{
    // The socket, the settings and the journal stay out of the user's own folders.
    QTemporaryDir home;
    for (const char *name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" })
        qputenv(name, QFile::encodeName(home.path()));
    QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    SKV::Test::TestServer server;
    SKV::Test::startServer(server);
    SKV::AccountPtr account = SKV::Test::makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
    SKV::AccountStatePtr accountState(new SKV::AccountState(account));
    accountState->setState(SKV::AccountState::Connected);
    SKV::FolderMan manager;
    QTemporaryDir dir;
    SKV::FolderDefinition definition;
    definition.alias = QStringLiteral("f");
    definition.localPath = dir.path() + QLatin1Char('/');
    definition.journalPath = QStringLiteral(".sync_bench.db");
    definition.targetPath = QStringLiteral("/");
    SKV::Folder *folder = manager.addFolder(accountState.data(), definition);
    for (int i = 0; i < pathCount; ++i)
        folder->journalDb()->setFileRecord(SKV::Test::fullRecord(relativePath(i)));

    const QByteArray prefix = "RETRIEVE_FILE_STATUS:" + QFile::encodeName(folder->cleanPath()) + '/';
    std::vector<qint64> latencies;
    double linesPerSecond = 0;
    for (auto _ : state) {
        QLocalSocket client;
        client.connectToServer(manager.socketApi()->socketPath());
        client.waitForConnected();
        std::vector<qint64> sentAt(pathCount);
        latencies.assign(pathCount, 0);
        QElapsedTimer clock;
        clock.start();
        int sent = 0;
        int answered = 0;
        auto sendMore = [&] {
            QByteArray batch;
            const qint64 now = clock.nsecsElapsed();
            for (; sent < pathCount && sent - answered < window; ++sent) {
                batch += prefix + relativePath(sent) + '\n';
                sentAt[size_t(sent)] = now;
            }
            client.write(batch);
        };
        QObject::connect(&client, &QLocalSocket::readyRead, [&] {
            while (client.canReadLine()) {
                const QByteArray line = client.readLine();
                if (!line.startsWith("STATUS:"))
                    continue;
                latencies[size_t(answered)] = clock.nsecsElapsed() - sentAt[size_t(answered)];
                ++answered;
            }
            sendMore();
        });
        sendMore();
        while (answered < pathCount)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        linesPerSecond = pathCount / (double(clock.nsecsElapsed()) / 1e9);
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["lines_per_s"] = linesPerSecond;
    state.counters["p50_ms"] = double(latencies[latencies.size() / 2]) / 1e6;
    state.counters["p99_ms"] = double(latencies[latencies.size() * 99 / 100]) / 1e6;
}
BENCHMARK(BM_PipelinedStatusRequests)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
