// SPDX-License-Identifier: GPL-2.0-or-later
// The encrypted file format file to file: encryption, decryption and streaming decryption of
// one large file in the build's temporary folder, with the growth of the peak resident memory,
// beside "openssl speed -evp aes-128-gcm" and an "openssl enc -aes-128-ctr" pass over the same
// file (the enc tool refuses GCM; CTR is GCM's cipher without the tag).
// VANTORA_BENCH_FILE_MIB sets the file size (default 1024).
#include "encryptionhelper.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace SKV;

namespace {

// The first benchmark to run makes a plain file and its encrypted form, and the passes then read
// one of the two and write to a third file. measure() runs the passes that use the library in this
// process and adds the memory growth; the two openssl benchmarks start the command line tool
// instead. Passes over a file count the size of the plain one, so encryption and decryption rates
// compare directly.
constexpr qint64 mebibyte = 1024 * 1024;
constexpr qint64 networkPiece = 64 * 1024; // what a download hands over per read

// 16 bytes make an AES-128 key. Every pass uses this same pair, which is why the file encrypted
// once during setup can be decrypted by all of them.
const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray iv = QByteArray::fromHex("101112131415161718191a1b1c1d1e1f");

// The plain and the sealed file are inputs and stay as they are; the third is overwritten by each
// pass. The folder and all three go when the object is destroyed.
struct BenchFiles
{
    QTemporaryDir dir{QStringLiteral(VANTORA_BINARY_DIR "/tmp/e2efile-XXXXXX")};
    QString plain;
    QString sealed;
    QString out;
    qint64 size = 0;
};

// Reads the file once and drops the data, so that later reads come from the page cache and not
// from the disk.
void warm(const QString &path)
{
    QFile in(path);
    QByteArray block(int(mebibyte), Qt::Uninitialized);
    if (in.open(QIODevice::ReadOnly)) {
        while (in.read(block.data(), block.size()) > 0) {
        }
    }
}

BenchFiles &files()
{
    static BenchFiles f;
    // Runs once, on the first call. The lambda needs no capture because f is static, and f must be
    // declared first so that it exists by then.
    static const bool made = [] {
        const int mib = qEnvironmentVariableIsSet("VANTORA_BENCH_FILE_MIB") ? qEnvironmentVariableIntValue("VANTORA_BENCH_FILE_MIB") : 1024;
        f.plain = f.dir.filePath(QStringLiteral("plain.bin"));
        f.sealed = f.dir.filePath(QStringLiteral("sealed.bin"));
        f.out = f.dir.filePath(QStringLiteral("out.bin"));
        QFile out(f.plain);
        if (!out.open(QIODevice::WriteOnly))
            qFatal("cannot create %s", qPrintable(f.plain));
        QByteArray block(int(mebibyte), Qt::Uninitialized);
        QRandomGenerator generator(42);
        // fillRange() counts 32-bit words, so the block size in bytes is divided by 4.
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        for (int i = 0; i < mib; ++i)
            out.write(block);
        out.close();
        f.size = qint64(mib) * mebibyte;
        // Both files are handed over unopened; the plain one was closed above, so all its data has
        // been written out.
        QFile in(f.plain), sealed(f.sealed);
        // Not kept: decryption below gets only the key, the vector and the files, so it has to
        // take the tag from the sealed file.
        QByteArray tag;
        if (!EncryptionHelper::fileEncryption(key, iv, &in, &sealed, tag))
            qFatal("cannot encrypt the bench file");
        warm(f.plain);
        warm(f.sealed);
        return true;
    }();
    Q_UNUSED(made);
    return f;
}

double maxRssMiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Times a pass that takes the files and returns whether it succeeded. The files are requested
// before the first memory reading, so that the memory used to make them does not count as growth
// of the pass.
template <typename Pass>
void measure(benchmark::State &state, Pass pass)
{
    BenchFiles &f = files();
    const double rssBefore = maxRssMiB();
    for (auto _ : state) {
        if (!pass(f))
            state.SkipWithError("pass failed");
    }
    state.SetBytesProcessed(state.iterations() * f.size);
    state.counters["rss_growth_MiB"] = maxRssMiB() - rssBefore;
}

void BM_FileEncryption(benchmark::State &state)
{
    measure(state, [](BenchFiles &f) {
        // Writes to the third file, not to the sealed one, which the decryption passes still need.
        QFile in(f.plain), out(f.out);
        QByteArray tag;
        return EncryptionHelper::fileEncryption(key, iv, &in, &out, tag);
    });
}

void BM_FileDecryption(benchmark::State &state)
{
    measure(state, [](BenchFiles &f) {
        QFile in(f.sealed), out(f.out);
        return EncryptionHelper::fileDecryption(key, iv, &in, &out);
    });
}

// As a download feeds it: fixed pieces, the piece that would leave part of the tag behind
// handed over together with the rest.
void BM_StreamingDecryption(benchmark::State &state)
{
    measure(state, [](BenchFiles &f) {
        QFile in(f.sealed), out(f.out);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return false;
        // The sealed size, tag included; the decryptor is told it in advance.
        const qint64 total = in.size();
        EncryptionHelper::StreamingDecryptor decryptor(key, iv, quint64(total));
        // Room for the longest piece, which can exceed networkPiece by up to tagSize - 1 bytes.
        QByteArray buffer(int(networkPiece + EncryptionHelper::tagSize), Qt::Uninitialized);
        for (qint64 at = 0; at < total;) {
            qint64 piece = qMin(networkPiece, total - at);
            // If a full piece would leave 10 bytes, fewer than a tag, those 10 join it and the
            // piece becomes 65,546 bytes. If exactly tagSize bytes would be left, the piece stays
            // as it is and the tag follows on its own.
            if (total - at - piece < EncryptionHelper::tagSize)
                piece = total - at;
            // A short read fails the pass, because the decryptor must get exactly the bytes it was
            // promised.
            if (in.read(buffer.data(), piece) != piece)
                return false;
            const QByteArray plain = decryptor.chunkDecryption(buffer.constData(), quint64(piece));
            if (out.write(plain) != plain.size())
                return false;
            at += piece;
        }
        // Reaching the end of the input is not enough; the decryptor itself has to report that it
        // is done.
        return decryptor.isFinished();
    });
}

void BM_OpensslEncAes128Ctr(benchmark::State &state)
{
    BenchFiles &f = files();
    for (auto _ : state) {
        QProcess process;
        // The tool takes key and vector as hexadecimal text. Its start-up counts towards the time,
        // as does writing the output file.
        process.start(QStringLiteral("openssl"), {"enc", "-aes-128-ctr", "-K", QString::fromLatin1(key.toHex()), "-iv",
                                                  QString::fromLatin1(iv.toHex()), "-in", f.plain, "-out", f.out});
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            state.SkipWithError("openssl enc failed");
    }
    state.SetBytesProcessed(state.iterations() * f.size);
}

// The library's own figure for 16 KiB blocks, in bytes per second.
void BM_OpensslSpeedAes128Gcm(benchmark::State &state)
{
    double bytesPerSecond = 0;
    for (auto _ : state) {
        QProcess process;
        // Measures in memory for 2 seconds with blocks of 16,384 bytes; none of the files above is
        // used.
        process.start(QStringLiteral("openssl"), {"speed", "-evp", "aes-128-gcm", "-bytes", "16384", "-seconds", "2"});
        process.waitForFinished(-1);
        // The last line: "AES-128-GCM  <n>k" (thousands of bytes per second).
        const QString text = QString::fromLatin1(process.readAllStandardOutput());
        // Trimmed and tied to the end of the text, so that only the last figure matches.
        // "5000000.00k" gives 5,000,000,000 bytes per second, shown as 5000 MB/s.
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("([0-9.]+)k\\s*$")).match(text.trimmed());
        if (!match.hasMatch())
            state.SkipWithError("no figure from openssl speed");
        else
            bytesPerSecond = match.captured(1).toDouble() * 1000;
    }
    state.counters["openssl_MB_per_s"] = bytesPerSecond / 1e6;
}

} // namespace

BENCHMARK(BM_FileEncryption)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FileDecryption)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StreamingDecryption)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpensslEncAes128Ctr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Once is enough, as the tool runs for a fixed time: the result is the counter, not the duration
// of the benchmark.
BENCHMARK(BM_OpensslSpeedAes128Gcm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
