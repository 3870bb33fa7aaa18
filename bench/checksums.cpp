// SPDX-License-Identifier: GPL-2.0-or-later
// Checksum throughput per type on one large file served from the page cache, beside the
// coreutils digest tools on the same file, so that both are measured in the same run.
// VANTORA_BENCH_FILE_MIB sets the file size (default 1024).
#include "computechecksum.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace SKV;

namespace {

// All benchmarks read one file of random data, which the first of them to run creates and later
// ones reuse. BM_Checksum computes the digest inside this process, and BM_Coreutils starts a
// command line tool on the same path. Both report bytes per second from the file's size, so the
// rates compare directly.
constexpr qint64 mebibyte = 1024 * 1024;

struct BenchFile
{
    QTemporaryDir dir;
    QString path;
    qint64 size = 0;
};

void fillBenchFile(BenchFile &f)
{
    // Text that is not a number reads as 0 and gives an empty file.
    const int mib = qEnvironmentVariableIsSet("VANTORA_BENCH_FILE_MIB")
        ? qEnvironmentVariableIntValue("VANTORA_BENCH_FILE_MIB")
        : 1024;
    f.path = f.dir.filePath(QStringLiteral("bench.bin"));
    QFile out(f.path);
    if (!out.open(QIODevice::WriteOnly))
        qFatal("cannot create %s", qPrintable(f.path));
    QByteArray block(mebibyte, Qt::Uninitialized);
    // The fixed seed gives the same data in every run. fillRange() counts 32-bit words, hence the
    // division: 262,144 words fill the block.
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    for (int i = 0; i < mib; ++i)
        out.write(block);
    // Closing writes out what is still buffered, before the file is read back.
    out.close();
    f.size = qint64(mib) * mebibyte;
    // Read once so that every measurement starts from the page cache.
    QFile in(f.path);
    if (in.open(QIODevice::ReadOnly)) {
        while (in.read(block.data(), block.size()) > 0) {
        }
    }
}

// The statics are set up in order on the first call: the object, then its content through the
// comma expression. Callers ask for the file before their loop, so filling it is never timed.
const BenchFile &benchFile()
{
    static BenchFile file;
    static const bool filled = (fillBenchFile(file), true);
    Q_UNUSED(filled);
    return file;
}

// Linux reports this peak in KiB. It never falls during the life of the process, so a benchmark
// that stays below an earlier peak shows a growth of 0.
double maxRssMiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void BM_Checksum(benchmark::State &state, const char *type)
{
    const BenchFile &file = benchFile();
    const double rssBefore = maxRssMiB();
    for (auto _ : state) {
        const QByteArray value = ComputeChecksum::computeNowOnFile(file.path, type);
        if (value.isEmpty())
            state.SkipWithError("no checksum");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * file.size);
    // Growth of the peak resident size: stays flat whatever the file size.
    state.counters["rss_growth_MiB"] = maxRssMiB() - rssBefore;
}

// Starting the tool counts towards its time. A tool that cannot be started makes waitForFinished()
// return false.
void BM_Coreutils(benchmark::State &state, const char *tool)
{
    const BenchFile &file = benchFile();
    for (auto _ : state) {
        QProcess process;
        process.start(QString::fromLatin1(tool), { file.path });
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            state.SkipWithError("tool failed");
    }
    state.SetBytesProcessed(state.iterations() * file.size);
}

} // namespace

// Wall-clock time is needed for the comparison, since CPU time of this process leaves out the work
// of a child process. Each tool follows the type it is compared with.
BENCHMARK_CAPTURE(BM_Checksum, Adler32, "Adler32")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Checksum, MD5, "MD5")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Coreutils, md5sum, "md5sum")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Checksum, SHA1, "SHA1")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Coreutils, sha1sum, "sha1sum")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Checksum, SHA256, "SHA256")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Coreutils, sha256sum, "sha256sum")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Checksum, SHA3_256, "SHA3-256")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
