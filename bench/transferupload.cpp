// SPDX-License-Identifier: GPL-2.0-or-later
// Upload half of the transfer benchmark: one 1 GiB file sent with the new chunking to the
// standalone test server (its own process, so only the client's memory is counted). Reports
// the throughput and how much the client's peak resident memory grew during the upload.
// A bare QNetworkAccessManager PUT of the same file shows what Qt's HTTP stack itself reaches
// here: it hands a request body to its network thread 16 KiB per cross-thread exchange, so on a
// machine with costly wake-ups that, not the upload job, bounds a single upload.
#include "account.h"
#include "checksums.h"
#include "computechecksum.h"
#include "filesystem.h"
#include "propagateuploadfileng.h"
#include "skarvelpropagator.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "testcredentials.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace SKV;

namespace {

constexpr qint64 fileSize = qint64(1) << 30;
constexpr int writeBlock = 1 << 20;

// Peak resident set of this process in KiB ("VmHWM").
qint64 peakRssKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

bool writeBigFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(writeBlock, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 31);
    for (qint64 written = 0; written < fileSize; written += block.size()) {
        block[0] = char(written >> 20); // not every block alike
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

// The server process and the local file, shared by both benchmarks.
struct Fixture
{
    QProcess server;
    QUrl serverUrl;
    QTemporaryDir dir;
    QString name = QStringLiteral("big.bin");
    QByteArray checksum;
    QString error;

    Fixture()
    {
        // The server keeps every byte in memory; on virtual machines fresh 4 KiB pages cost more than
        // the transfer itself, so let its allocator use transparent huge pages.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("glibc.malloc.hugetlb=1"));
        server.setProcessEnvironment(env);
        server.start(QStringLiteral(VANTORA_TESTSERVER_BIN), {QStringLiteral("--user"), QStringLiteral("alice:secret")});
        if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
            error = QStringLiteral("test server did not start");
            return;
        }
        serverUrl = QUrl(QString::fromUtf8(server.readLine().trimmed()));
        if (!writeBigFile(dir.filePath(name))) {
            error = QStringLiteral("cannot write the local file");
            return;
        }
        checksum = ComputeChecksum::computeNowOnFile(dir.filePath(name), "Adler32");
        FileSystem::setModTime(dir.filePath(name), QDateTime::currentSecsSinceEpoch() - 3600);
    }

    ~Fixture()
    {
        server.terminate();
        server.waitForFinished();
    }
};

// Made on first use and dropped while the application object still exists, so that the server
// process is ended and waited for.
std::unique_ptr<Fixture> theFixture;

Fixture &fixture()
{
    if (!theFixture) {
        theFixture = std::make_unique<Fixture>();
        qAddPostRoutine([] { theFixture.reset(); });
    }
    return *theFixture;
}

void BM_UploadNg1GiB(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    QTemporaryDir &dir = f.dir;
    const QString &name = f.name;
    const QUrl &serverUrl = f.serverUrl;
    const QByteArray &checksum = f.checksum;

    AccountPtr account = Account::create();
    account->setUrl(serverUrl);
    account->setCredentials(new Test::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    account->setDavUser(QStringLiteral("alice"));
    account->setCapabilities(QVariantMap{{QStringLiteral("checksums"),
                                          QVariantMap{{QStringLiteral("supportedTypes"), QVariantList{QStringLiteral("Adler32")}},
                                                      {QStringLiteral("preferredUploadType"), QStringLiteral("Adler32")}}}});
    SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_bench.db")));
    QSet<QString> blackList;
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);

    for (auto _ : state) {
        SkarvelPropagator propagator(account, dir.path(), QStringLiteral("/"), &journal, blackList);
        SyncOptions options;
        options._vfs.reset(new VfsOff);
        propagator.setSyncOptions(options);

        auto item = SyncFileItemPtr::create();
        item->_file = name;
        item->_type = FsWalkEnums::ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
        item->_size = fileSize;
        item->_modtime = QFileInfo(dir.filePath(name)).lastModified().toSecsSinceEpoch();
        item->_checksumHeader = makeChecksumHeader("Adler32", checksum);

        const qint64 rssBefore = peakRssKib();
        auto job = new PropagateUploadFileNG(&propagator, item);
        QEventLoop loop;
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        QObject::connect(job, &PropagatorJob::finished, &loop, [&](SyncFileItem::Status s) {
            status = s;
            loop.quit();
        });
        job->start();
        loop.exec();
        state.counters["peak_rss_growth_MiB"] = double(peakRssKib() - rssBefore) / 1024.0;
        if (status != SyncFileItem::Success) {
            state.SkipWithError(qPrintable(QStringLiteral("upload failed: ") + item->_errorString));
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

void BM_BareQtPut1GiB(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    QNetworkAccessManager nam;
    for (auto _ : state) {
        QFile file(f.dir.filePath(f.name));
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the local file");
            break;
        }
        QUrl url = f.serverUrl;
        url.setPath(QStringLiteral("/remote.php/dav/files/alice/bare.bin"));
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        QNetworkReply *reply = nam.put(request, &file);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        if (status != 201 && status != 204) {
            state.SkipWithError(qPrintable(QStringLiteral("PUT failed: %1").arg(status)));
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}

} // namespace

BENCHMARK(BM_UploadNg1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BareQtPut1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
