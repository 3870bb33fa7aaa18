// SPDX-License-Identifier: GPL-2.0-or-later
// The file-manager socket under a file manager that shows a large folder: one client keeps a
// window of status requests in flight for 100,000 paths, all but one in a hundred with journal
// rows, and every answer's latency (from the write of its request) is recorded. Each answer
// must name its path and the word its state calls for ("OK" with a row, "NOP" without).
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

// A path the client has never synced: no journal row, no badge.
bool isUnknown(int i)
{
    return i % 100 == 99;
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
    for (int i = 0; i < pathCount; ++i) {
        if (!isUnknown(i))
            folder->journalDb()->setFileRecord(SKV::Test::fullRecord(relativePath(i)));
    }

    const QByteArray folderPrefix = QFile::encodeName(folder->cleanPath()) + '/';
    const QByteArray prefix = "RETRIEVE_FILE_STATUS:" + folderPrefix;
    // The answer a path must get, kept out of the timed loop.
    std::vector<QByteArray> expected(pathCount);
    for (int i = 0; i < pathCount; ++i)
        expected[size_t(i)] = QByteArray("STATUS:") + (isUnknown(i) ? "NOP:" : "OK:") + folderPrefix + relativePath(i) + '\n';
    int wrongAnswers = 0;
    QByteArray firstWrong;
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
                if (line != expected[size_t(answered)] && wrongAnswers++ == 0)
                    firstWrong = line.trimmed() + " instead of " + expected[size_t(answered)].trimmed();
                ++answered;
            }
            sendMore();
        });
        sendMore();
        while (answered < pathCount)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        linesPerSecond = pathCount / (double(clock.nsecsElapsed()) / 1e9);
    }
    if (wrongAnswers > 0) {
        state.SkipWithError(qPrintable(QStringLiteral("%1 wrong answers, the first: %2").arg(wrongAnswers).arg(QString::fromUtf8(firstWrong))));
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["lines_per_s"] = linesPerSecond;
    state.counters["p50_ms"] = double(latencies[latencies.size() / 2]) / 1e6;
    state.counters["p99_ms"] = double(latencies[latencies.size() * 99 / 100]) / 1e6;
}
BENCHMARK(BM_PipelinedStatusRequests)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
