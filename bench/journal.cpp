// SPDX-License-Identifier: GPL-2.0-or-later
// Journal throughput on a folder of 200,000 items: 200 directories of 1,000 files each.
#include "syncjournaldb.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

using namespace SKV;

namespace {

constexpr int directoryCount = 200;
constexpr int filesPerDirectory = 1000;
constexpr int pinRows = 10000;

QByteArray dirPath(int d)
{
    return "folder" + QByteArray::number(d);
}

QByteArray filePath(int d, int f)
{
    return dirPath(d) + "/file" + QByteArray::number(f) + ".txt";
}

// The record depends on the path alone. Inode and file ID come from the same hash, so paths whose
// hashes collide share both; the + 1 turns a hash of 0 into inode 1.
SyncJournalFileRecord makeRecord(const QByteArray &path, ItemType type)
{
    SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = type;
    rec._inode = static_cast<quint64>(qHash(path)) + 1;
    rec._modtime = 1700000000;
    rec._etag = "etag" + path;
    rec._fileId = QByteArray::number(qHash(path)) + "ocid";
    rec._fileSize = 4096;
    rec._checksumHeader = "SHA1:da39a3ee5e6b4b0d3255bfef95601890afd80709";
    return rec;
}

struct Fixture
{
    QTemporaryDir dir;
    QString file;

    Fixture()
    {
        // A kept journal (VANTORA_BENCH_JOURNAL) spares the fill, e.g. for runs under a profiler.
        file = qEnvironmentVariable("VANTORA_BENCH_JOURNAL", dir.filePath(QStringLiteral("bench.db")));
        // An existing file is used as it is, without checking that it holds the rows the
        // benchmarks look up. A named file that does not exist yet is filled below and stays after
        // the run, as it lies outside the temporary directory.
        if (QFileInfo::exists(file))
            return;
        // This connection ends with the constructor, before a benchmark opens the same file.
        SyncJournalDb db(file);
        db.commitIfNeededAndStartNewTransaction(QStringLiteral("fill"));
        for (int d = 0; d < directoryCount; ++d) {
            db.setFileRecord(makeRecord(dirPath(d), FsWalkEnums::ItemTypeDirectory));
            // The directory's own record is the thousandth, so the files are numbered 0 to 998.
            for (int f = 0; f < filesPerDirectory - 1; ++f)
                db.setFileRecord(makeRecord(filePath(d, f), FsWalkEnums::ItemTypeFile));
        }
        auto pins = db.internalPinStates();
        // The empty path is the root, whose pin covers paths with no nearer one, such as folder0,
        // which the loop below skips.
        pins.setForPath("", PinState::AlwaysLocal);
        for (int i = 1; i < pinRows; ++i) {
            const int d = i % directoryCount;
            const int f = i / directoryCount;
            // i = 77 pins folder77 itself, i = 277 its file1, and so on up to file49. As
            // directoryCount is even, i and d are both odd or both even, so all pins within one
            // folder have the same state.
            pins.setForPath(f == 0 ? dirPath(d) : filePath(d, f), i % 2 ? PinState::OnlineOnly : PinState::AlwaysLocal);
        }
        db.commit(QStringLiteral("fill"), false);
    }
};

// The journal is filled on the first call, not at program start. Benchmarks call this ahead of
// their timed loop, so the fill is not measured.
Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

// A folder keeps its journal open while it syncs: every benchmark but the opening one works on
// this one connection, which keeps its page cache from run to run. It holds the file's lock from
// its first use on, so the opening benchmark (registered first) must run before it.
SyncJournalDb &openJournal()
{
    // The fixture is complete before this connection is, so at exit the connection is destroyed
    // first and the temporary directory removed after it. The open() below runs once, on the first
    // call.
    static SyncJournalDb db(fixture().file);
    static const bool opened = db.open();
    Q_UNUSED(opened);
    return db;
}

void BM_OpenJournal(benchmark::State &state)
{
    const QString file = fixture().file;
    for (auto _ : state) {
        // A new connection in each iteration: the time covers construction, opening and
        // destruction.
        SyncJournalDb db(file);
        if (!db.open())
            state.SkipWithError("open failed");
    }
}
BENCHMARK(BM_OpenJournal)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LookupByPath(benchmark::State &state)
{
    SyncJournalDb &db = openJournal();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dirs(0, directoryCount - 1);
    // Both bounds are inclusive, so 998, the last file of a directory, can be drawn and no path
    // misses.
    std::uniform_int_distribution<int> files(0, filesPerDirectory - 2);
    QVector<QByteArray> paths;
    for (int i = 0; i < 4096; ++i)
        paths.append(filePath(dirs(rng), files(rng)));
    int i = 0;
    SyncJournalFileRecord rec;
    for (auto _ : state) {
        // The mask wraps the index at 4096 paths, which works because that is a power of two: 4096
        // & 4095 is 0. The paths are built beforehand to keep their formatting out of the time.
        db.getFileRecord(paths[i++ & 4095], &rec);
        benchmark::DoNotOptimize(rec._inode);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupByPath);

void BM_InsertInOneTransaction(benchmark::State &state)
{
    SyncJournalDb &db = openJournal();
    // The transaction is opened before the loop and committed after it, so neither is timed;
    // building each record is.
    db.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    static qint64 n = 0; // new paths in every run: inserts, not updates of the last run's rows
    for (auto _ : state)
        db.setFileRecord(makeRecord("inserted/f" + QByteArray::number(n++), FsWalkEnums::ItemTypeFile));
    db.commit(QStringLiteral("bench"), false);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertInOneTransaction);

void BM_ListDirectory(benchmark::State &state)
{
    SyncJournalDb &db = openJournal();
    int children = 0;
    for (auto _ : state) {
        // Reset each time, so the counter shows one listing: 999 files in a freshly filled
        // journal.
        children = 0;
        db.listFilesInPath(dirPath(123), [&](const SyncJournalFileRecord &) { ++children; });
    }
    state.counters["children"] = children;
}
BENCHMARK(BM_ListDirectory)->Unit(benchmark::kMillisecond);

void BM_EffectivePinState(benchmark::State &state)
{
    SyncJournalDb &db = openJournal();
    auto pins = db.internalPinStates();
    // The fixture pins only file1 to file49 of a folder, so file998 has no pin of its own and the
    // nearest one above it is that of folder77.
    for (auto _ : state)
        benchmark::DoNotOptimize(pins.effectiveForPath(filePath(77, 998)));
}
BENCHMARK(BM_EffectivePinState)->Unit(benchmark::kMicrosecond);

void BM_EffectivePinStateRecursive(benchmark::State &state)
{
    SyncJournalDb &db = openJournal();
    auto pins = db.internalPinStates();
    // Below folder77 lie 49 pinned files, all with the folder's own state, so no differing pin
    // turns up.
    for (auto _ : state)
        benchmark::DoNotOptimize(pins.effectiveForPathRecursive(dirPath(77)));
}
BENCHMARK(BM_EffectivePinStateRecursive)->Unit(benchmark::kMicrosecond);

void BM_ScheduleRemoteDiscovery(benchmark::State &state)
{
    SyncJournalDb &db = openJournal();
    for (auto _ : state) {
        db.schedulePathForRemoteDiscovery(QByteArray(dirPath(77) + "/"));
        // Clearing the filter within the iteration keeps entries from piling up on the shared
        // connection and from reaching later benchmarks.
        db.clearEtagStorageFilter();
    }
}
BENCHMARK(BM_ScheduleRemoteDiscovery)->Unit(benchmark::kMicrosecond);

void BM_ForceRemoteDiscoveryAllFolders(benchmark::State &state)
{
    SyncJournalDb &db = openJournal();
    // Nothing restores the records between iterations, so each call after the first works on what
    // the one before left. In registration order no other benchmark follows that would see the
    // change.
    for (auto _ : state)
        db.forceRemoteDiscoveryNextSync();
}
BENCHMARK(BM_ForceRemoteDiscoveryAllFolders)->Unit(benchmark::kMillisecond);

} // namespace
