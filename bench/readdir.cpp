// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a directory of 100,000 entries with types and inodes, next to find(1) doing the
// same lstat work over the same directory in the same run.
#include "fswalk_vio_local.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compares the project's directory reader with the find program on one shared temporary directory,
// which fixture() fills on first use. BM_ReadDir reads it in this process; BM_Find starts a new
// process each iteration, so its time includes process startup. Both report wall time, since CPU
// time of this process would miss the work find does.
constexpr int entryCount = 100000;
// Entries 0, 20, 40 and so on are directories: 5,000 of them beside 95,000 files.
constexpr int directoryEvery = 20;

const QString &fixture()
{
    // Static, so the directory outlives both benchmarks and is removed at program exit.
    static QTemporaryDir dir;
    static bool filled = false;
    if (!filled) {
        const QByteArray root = QFile::encodeName(dir.path());
        for (int i = 0; i < entryCount; ++i) {
            const QByteArray path = root + "/entry-" + QByteArray::number(i);
            if (i % directoryEvery == 0) {
                mkdir(path.constData(), 0700);
            } else {
                const int fd = open(path.constData(), O_CREAT | O_WRONLY, 0600);
                // An entry that could not be created shows up later as a wrong count in
                // BM_ReadDir.
                if (fd >= 0) {
                    (void)!write(fd, "x", 1);
                    close(fd);
                }
            }
        }
        filled = true;
    }
    static const QString path = dir.path();
    return path;
}

void BM_ReadDir(benchmark::State &state)
{
    const QString dir = fixture();
    for (auto _ : state) {
        auto *handle = fswalk_vio_local_opendir(dir);
        quint64 inodes = 0;
        int entries = 0;
        while (auto entry = fswalk_vio_local_readdir(handle, nullptr)) {
            // Using both fields keeps their reads from being optimised away; the sum itself means
            // nothing.
            inodes += entry->inode + entry->type;
            ++entries;
        }
        fswalk_vio_local_closedir(handle);
        benchmark::DoNotOptimize(inodes);
        if (entries != entryCount)
            state.SkipWithError("wrong entry count");
    }
    state.SetItemsProcessed(state.iterations() * entryCount);
}
BENCHMARK(BM_ReadDir)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Find(benchmark::State &state)
{
    const QString dir = fixture();
    // Size and modification time make find stat each entry, and the depth limit keeps it out of
    // the subdirectories. The doubled backslash leaves \n for find itself to turn into a newline.
    const QStringList args { dir, QStringLiteral("-maxdepth"), QStringLiteral("1"), QStringLiteral("-printf"),
                             QStringLiteral("%i %s %T@\\n") };
    for (auto _ : state) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), args);
        // -1 waits without a time limit; a find that cannot be started also ends up here as a
        // failure.
        if (!find.waitForFinished(-1) || find.exitCode() != 0)
            state.SkipWithError("find failed");
    }
    state.SetItemsProcessed(state.iterations() * entryCount);
}
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
