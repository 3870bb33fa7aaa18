// SPDX-License-Identifier: GPL-2.0-or-later
// How closely absolute bandwidth limits hold for whole transfers against the in-process test
// server: a chunked upload (1 MB chunks, one device each), single PUTs of 1 MB files one after
// another, one large PUT, downloads of 1 MB files one after another and one large download.
// Each case moves ten seconds' worth of the limit; prints its own table of the achieved rates.
#include "chunkeduploads.h"
#include "filesystem.h"
#include "netfixture.h"
#include "propagatedownloadfile.h"
#include "propagateuploadfileng.h"
#include "propagateuploadfilev1.h"
#include "skarvelpropagator.h"
#include "syncengine.h"
#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Measures real transfers against one Server that lives for the whole program, while each
// measurement gets a Run of its own with an empty folder, journal and propagator. The files are
// prepared on the sending side first, then the clock runs over the transfer jobs alone. measure()
// moves its files one after another under an absolute limit, and measureSmallFiles() keeps several
// going at once. main() turns the seconds into rates, prints them and returns 1 if a measurement
// failed.
const QString alice = QStringLiteral("alice");
constexpr qint64 serverMtime = 1700000000;
constexpr qint64 smallFileBytes = 1000000;
constexpr qint64 chunkBytes = 1000000;
// At 8000 kB/s a case moves 80 MB, at 2000 kB/s it moves 20 MB.
constexpr int secondsPerCase = 10;

// The chunked upload handler is built on a pointer to the server, so it is declared after it and
// destroyed before it.
struct Server
{
    TestServer server;
    std::unique_ptr<ChunkedUploads> chunked;
    AccountPtr account;

    Server()
    {
        startServer(server);
        chunked = std::make_unique<ChunkedUploads>(&server);
        account = makeAccount(server, alice, QStringLiteral("secret"));
    }
    FileTree *tree() { return server.tree(alice); }

    // The capabilities are replaced as a whole, so switching off leaves nothing of the previous
    // case behind.
    void useNewChunking(bool enabled)
    {
        account->setCapabilities(enabled ? QVariantMap{{QStringLiteral("dav"), QVariantMap{{QStringLiteral("chunking"), QStringLiteral("1.0")}}}}
                                         : QVariantMap{});
    }
};

// A fresh sync folder, journal and propagator under the given limits (bytes per second).
struct Run
{
    // The order of these members matters: the journal lies inside the folder, and the propagator
    // is given the folder's path, the journal and the black list, so each must exist before the
    // next and outlive it.
    QTemporaryDir dir;
    SyncJournalDb journal{dir.filePath(QStringLiteral(".sync.db"))};
    QSet<QString> blackList;
    SkarvelPropagator propagator;

    Run(const AccountPtr &account, int uploadLimit, int downloadLimit, qint64 chunk)
        : propagator(account, dir.path(), QStringLiteral("/"), &journal, blackList)
    {
        SyncOptions options;
        options._vfs.reset(new VfsOff);
        // With first, smallest and largest size equal, the chunk size has no room to adapt during
        // a transfer.
        options._chunkSize = chunk;
        options._minChunkSize = chunk;
        options._maxChunkSize = chunk;
        options._targetChunkUploadDuration = std::chrono::milliseconds(0);
        propagator.setSyncOptions(options);
        propagator._uploadLimit = uploadLimit;
        propagator._downloadLimit = downloadLimit;
        QCoreApplication::processEvents(); // the manager takes up limits on its next turn, as before a run
    }

    // Writes a file of the given size and returns the upload item that describes it, or a null
    // item if the file could not be written in full. The size passes through int, so it has to
    // stay below 2 GiB.
    SyncFileItemPtr localFile(const QString &name, qint64 size)
    {
        const QString full = dir.filePath(name);
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(int(size), 'u')) != size)
            return {};
        // Closed before the time is set, because flushing buffered data later would change the
        // modification time again.
        file.close();
        // One hour ago, set on the disk and in the item alike so that the two agree.
        const qint64 mtime = QDateTime::currentSecsSinceEpoch() - 3600;
        FileSystem::setModTime(full, mtime);
        auto item = SyncFileItemPtr::create();
        item->_file = name;
        item->_type = FsWalkEnums::ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
        item->_size = size;
        item->_modtime = mtime;
        return item;
    }
};

// Runs one job to its end and blocks meanwhile in an event loop of its own. The job has to report
// from that loop, after start() has returned, since a quit() before exec() has no effect. A job
// that sets no status counts as failed.
bool runJob(PropagateItemJob *job)
{
    QEventLoop loop;
    SyncFileItem::Status status = SyncFileItem::NoStatus;
    QObject::connect(job, &PropagatorJob::finished, &loop, [&](SyncFileItem::Status s) {
        status = s;
        loop.quit();
    });
    job->start();
    loop.exec();
    return status == SyncFileItem::Success;
}

enum class Case { ChunkedUpload, SmallPuts, LargePut, SmallDownloads, LargeDownload };

// Moves the case's bytes under the limit; the seconds it took, or -1 on a failure.
double measure(Server &s, Case which, int limit)
{
    // Widened before the multiplication so that the product is not bound to the range of int.
    const qint64 total = qint64(limit) * secondsPerCase;
    const bool upload = which == Case::ChunkedUpload || which == Case::SmallPuts || which == Case::LargePut;
    const bool small = which == Case::SmallPuts || which == Case::SmallDownloads;
    // 80 MB make 80 small files and 20 MB make 20; the other cases move everything in one file.
    const int files = small ? int(total / smallFileBytes) : 1;
    const qint64 fileBytes = small ? smallFileBytes : total;

    s.useNewChunking(which == Case::ChunkedUpload);
    // Only the direction under test is limited; 0 leaves the other one free. Outside the chunked
    // case the chunk size is twice the total, 160 MB for 80 MB, so no file reaches it and each
    // goes up in a single PUT.
    Run run(s.account, upload ? limit : 0, upload ? 0 : limit, which == Case::ChunkedUpload ? chunkBytes : 2 * total);
    QVector<SyncFileItemPtr> items;
    FileTree::Error error = FileTree::Error::None;
    // A case that failed returns before its own cleanup, so its files may still be here.
    s.tree()->remove(QStringLiteral("limited"));
    s.tree()->makeFolder(QStringLiteral("limited"), &error);
    QDir(run.dir.path()).mkdir(QStringLiteral("limited"));
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("limited/f%1").arg(i);
        if (upload) {
            items.append(run.localFile(name, fileBytes));
        } else {
            // Written straight into the server's tree, not sent over the network, so preparing a
            // download uses up none of the limit.
            const FileTree::Node *node = s.tree()->writeFile(name, QByteArray(int(fileBytes), 'd'), serverMtime, &error);
            items.append(downloadItem(node->path(), node));
        }
    }

    QElapsedTimer timer;
    timer.start();
    // Each job finishes before the next is created, so a single transfer has the whole limit to
    // itself.
    for (const SyncFileItemPtr &item : qAsConst(items)) {
        PropagateItemJob *job = nullptr;
        if (which == Case::ChunkedUpload)
            job = new PropagateUploadFileNG(&run.propagator, item);
        else if (upload)
            job = new PropagateUploadFileV1(&run.propagator, item);
        else
            job = new PropagateDownloadFile(&run.propagator, item);
        if (!runJob(job))
            return -1;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    s.tree()->remove(QStringLiteral("limited"));
    return seconds;
}

// Without a default label the compiler can warn when a new case is given no name here.
const char *caseName(Case which)
{
    switch (which) {
    case Case::ChunkedUpload:
        return "chunked upload, 1 MB chunks";
    case Case::SmallPuts:
        return "single PUTs, 1 MB files";
    case Case::LargePut:
        return "one large PUT";
    case Case::SmallDownloads:
        return "downloads, 1 MB files";
    case Case::LargeDownload:
        return "one large download";
    }
    return "";
}

// Small files under the automatic limit cost about what they cost without one: 40 files of
// 20 kB, six at a time as a run starts them, downloads and single PUTs; the seconds it took, or
// -1 on a failure.
constexpr int automaticLimit = -75;
// 40 files of 20 kB are 800 kB in all.
constexpr int smallFiles = 40;
constexpr qint64 smallFileBytesUnderAutomatic = 20000;
constexpr int parallelTransfers = 6;

double measureSmallFiles(Server &s, bool upload, int limit)
{
    s.useNewChunking(false);
    // Twice the file size as chunk size, 40 kB, keeps each upload a single PUT.
    Run run(s.account, upload ? limit : 0, upload ? 0 : limit, 2 * smallFileBytesUnderAutomatic);
    FileTree::Error error = FileTree::Error::None;
    s.tree()->remove(QStringLiteral("small"));
    s.tree()->makeFolder(QStringLiteral("small"), &error);
    QDir(run.dir.path()).mkdir(QStringLiteral("small"));
    // All jobs are created before the clock starts; only running them is timed.
    QVector<PropagateItemJob *> jobs;
    for (int i = 0; i < smallFiles; ++i) {
        const QString name = QStringLiteral("small/f%1").arg(i);
        if (upload) {
            jobs.append(new PropagateUploadFileV1(&run.propagator, run.localFile(name, smallFileBytesUnderAutomatic)));
            continue;
        }
        const FileTree::Node *node = s.tree()->writeFile(name, QByteArray(int(smallFileBytesUnderAutomatic), 'd'), serverMtime, &error);
        jobs.append(new PropagateDownloadFile(&run.propagator, downloadItem(node->path(), node)));
    }

    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    int next = 0;
    int finished = 0;
    bool failed = false;
    // Starts the next job and, when that one ends, another in its place, which keeps six under
    // way. A std::function because the lambda has to call itself. After the 34th job ends, next
    // reaches 40, and the last six ends start nothing more.
    std::function<void()> startNext = [&] {
        PropagateItemJob *job = jobs.at(next++);
        QObject::connect(job, &PropagatorJob::finished, &loop, [&](SyncFileItem::Status status) {
            // A failure is remembered but does not stop the others, since the loop waits for all
            // 40 ends.
            failed = failed || status != SyncFileItem::Success;
            // Counts ends, not starts: when the last job has been started, others are still
            // running.
            if (++finished == smallFiles)
                loop.quit();
            else if (next < smallFiles)
                startNext();
        });
        job->start();
    };
    // These first starts do not check next, so there must be at least as many files as parallel
    // transfers.
    for (int i = 0; i < parallelTransfers; ++i)
        startNext();
    loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    s.tree()->remove(QStringLiteral("small"));
    return failed ? -1 : seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Lowered to zero so that no upload is held back because its file is too new.
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    Server server;
    std::printf("%-30s %10s %10s %8s %12s %8s\n", "case", "limit kB/s", "MB", "seconds", "got kB/s", "share");
    int failures = 0;
    for (const int limitKb : {8000, 2000}) {
        const int limit = limitKb * 1000;
        for (Case which : {Case::ChunkedUpload, Case::SmallPuts, Case::LargePut, Case::SmallDownloads, Case::LargeDownload}) {
            const double seconds = measure(server, which, limit);
            const double megabytes = double(limit) * secondsPerCase / 1e6;
            // Covers the -1 of a failure and also keeps zero out of the division below.
            if (seconds <= 0) {
                std::printf("%-30s %10d %10.1f   failed\n", caseName(which), limitKb, megabytes);
                ++failures;
                continue;
            }
            // 80 MB in 10.4 seconds give 7692 kB/s, a share of 96% of the 8000 kB/s limit.
            const double rateKb = megabytes * 1000 / seconds;
            std::printf("%-30s %10d %10.1f %8.2f %12.0f %7.0f%%\n", caseName(which), limitKb, megabytes, seconds, rateKb,
                        100.0 * rateKb / limitKb);
            // Shows each row as soon as it is measured, even when the output goes to a pipe.
            std::fflush(stdout);
        }
    }
    std::printf("\n%-30s %14s %14s\n", "40 files of 20 kB", "no limit s", "automatic s");
    // Downloads first, then uploads, each without a limit and then with the automatic one. A
    // failed measurement is printed as -1.00.
    for (const bool upload : {false, true}) {
        const double unlimited = measureSmallFiles(server, upload, 0);
        const double automatic = measureSmallFiles(server, upload, automaticLimit);
        if (unlimited <= 0 || automatic <= 0)
            ++failures;
        std::printf("%-30s %14.2f %14.2f\n", upload ? "single PUTs" : "downloads", unlimited, automatic);
    }
    return failures == 0 ? 0 : 1;
}
