// SPDX-License-Identifier: GPL-2.0-or-later
// The folder watcher on real inotify: setting up the watches of a large tree (time and heap
// per watched directory) and keeping up with a burst of new files in one directory (lag after
// the last write and the longest the event loop was held up); and a folder taking a burst of
// changed paths.
#include "account.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int directoriesPerLevel = 100;
constexpr int burstFiles = 10000;

// count directories, at most 100 per parent, so no listing is huge.
void makeTree(const QByteArray &root, int count)
{
    for (int i = 0; i < count; ++i) {
        const QByteArray parent = root + "/p" + QByteArray::number(i / directoriesPerLevel);
        if (i % directoriesPerLevel == 0)
            mkdir(parent.constData(), 0700);
        mkdir(QByteArray(parent + "/d" + QByteArray::number(i)).constData(), 0700);
    }
}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

void BM_WatchSetup(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    makeTree(QFile::encodeName(dir.path()), count);
    const int watched = count + (count + directoriesPerLevel - 1) / directoriesPerLevel + 1;

    double bytesPerDirectory = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        auto *watcher = new SKV::FolderWatcher;
        watcher->init(dir.path());
        bytesPerDirectory = double(heapInUse() - before) / watched;
        if (watcher->testLinuxWatchCount() != watched)
            state.SkipWithError("not every directory is watched (raise fs.inotify.max_user_watches)");
        state.PauseTiming();
        delete watcher;
        state.ResumeTiming();
    }
    state.counters["bytes_per_dir"] = bytesPerDirectory;
    state.counters["dirs"] = watched;
}
BENCHMARK(BM_WatchSetup)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BurstOfNewFiles(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        SKV::FolderWatcher watcher;
        watcher.init(dir.path());
        QElapsedTimer loopClock;
        loopClock.start();
        QSet<QString> reported;
        qint64 allReported = -1;
        QObject::connect(&watcher, &SKV::FolderWatcher::pathChanged, [&](const QString &path) {
            reported.insert(path);
            if (reported.size() == burstFiles)
                allReported = loopClock.elapsed();
        });
        bool lost = false;
        QObject::connect(&watcher, &SKV::FolderWatcher::lostChanges, [&] { lost = true; });

        // The longest gap between two turns of the event loop.
        qint64 lastTurn = 0;
        qint64 longestStall = 0;
        QTimer heartbeat;
        heartbeat.setInterval(0);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = loopClock.elapsed();
            longestStall = std::max(longestStall, now - lastTurn);
            lastTurn = now;
        });
        heartbeat.start();

        std::atomic<qint64> lastWrite{-1};
        const QByteArray root = QFile::encodeName(dir.path());
        std::thread writer([&] {
            for (int i = 0; i < burstFiles; ++i) {
                const int fd = open(QByteArray(root + "/f" + QByteArray::number(i)).constData(), O_CREAT | O_WRONLY, 0600);
                if (fd >= 0) {
                    (void)!write(fd, "x", 1);
                    close(fd);
                }
            }
            lastWrite = loopClock.elapsed();
        });
        while (reported.size() < burstFiles && !lost && loopClock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        writer.join();
        const qint64 lag = std::max<qint64>(0, allReported - lastWrite);
        if (lost)
            state.SkipWithError("the inotify queue overflowed");
        else if (reported.size() < burstFiles)
            state.SkipWithError("not every file was reported");
        state.counters["lag_ms"] = double(lag);
        state.counters["longest_stall_ms"] = double(longestStall);
    }
}
BENCHMARK(BM_BurstOfNewFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

// A burst of changed paths handed to a folder, as its watcher reports them: every path is a
// new file the journal does not know, so each one takes the whole road.
void BM_WatchedPathChanged(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const QString local = dir.path() + QStringLiteral("/sync/");
    QDir().mkpath(local);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths << local + QStringLiteral("f") + QString::number(i);
        QFile file(paths.last());
        file.open(QIODevice::WriteOnly);
    }

    SKV::FolderMan manager;
    SKV::AccountPtr account = SKV::Account::create();
    account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
    SKV::AccountStatePtr accountState(new SKV::AccountState(account));
    SKV::FolderDefinition definition;
    definition.alias = QStringLiteral("bench");
    definition.localPath = local;
    definition.journalPath = dir.path() + QStringLiteral("/journal.db");
    definition.targetPath = QStringLiteral("/");
    SKV::Folder folder(definition, accountState.data(), std::make_unique<SKV::VfsOff>());

    for (auto _ : state) {
        for (const QString &path : qAsConst(paths))
            folder.slotWatchedPathChanged(path, SKV::Folder::ChangeReason::Other);
    }
    state.counters["paths"] = count;
}
BENCHMARK(BM_WatchedPathChanged)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
