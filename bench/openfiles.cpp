// SPDX-License-Identifier: GPL-2.0-or-later
// "Free up local space" must know which of the files it replaces another program writes: one
// look through /proc per file (as it was) against one look for all the files of a free-up.
// The cost grows with the processes on the machine; the counters give the time per file.
#include "filesystembase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace SKV;

namespace {

QStringList makeFiles(const QTemporaryDir &dir, int count)
{
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("file%1").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("content") != 7)
            qFatal("cannot create %s", qPrintable(path));
        files.append(path);
    }
    return files;
}

int countProcesses()
{
    return QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs).size();
}

void BM_LookPerFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QStringList files = makeFiles(dir, int(state.range(0)));
    for (auto _ : state) {
        int locked = 0;
        for (const QString &file : files)
            locked += FileSystem::isFileLocked(file) ? 1 : 0;
        benchmark::DoNotOptimize(locked);
    }
    state.counters["scans_per_free_up"] = double(files.size());
    state.counters["processes"] = countProcesses();
    state.counters["files"] = benchmark::Counter(double(files.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OneLookForAll(benchmark::State &state)
{
    QTemporaryDir dir;
    const QStringList files = makeFiles(dir, int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(FileSystem::filesOpenForWriting(files));
    state.counters["scans_per_free_up"] = 1;
    state.counters["processes"] = countProcesses();
    state.counters["files"] = benchmark::Counter(double(files.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_LookPerFile)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLookForAll)->Arg(20)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
