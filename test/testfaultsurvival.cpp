// SPDX-License-Identifier: GPL-2.0-or-later
// A run that moves a few hundred files each way, renames and deletes some, survives faults at
// random points of listings, transfers, folder creations, moves and deletions: dropped
// connections, server errors, a request that never gets an answer and the sync process killed
// mid-run. Once the faults stop, at most two runs bring the disk, the server and the journal
// into agreement, and every file holds exactly the content it started with.
// VANTORA_TEST_SEEDS="1 2 3 ..." picks the seeds; each seed is one row.
#include "syncengine.h"

#include "abstractnetworkjob.h"
#include "chunkeduploads.h"
#include "childprocess.h"
#include "netfixture.h"
#include "propagateitemjob.h"
#include "syncfixture.h"
#include "syncjournaldb.h"
#include "testcredentials.h"
#include "testutils.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace SKV;
using namespace SKV::Test;

namespace {

constexpr int downloadCount = 150;
constexpr int uploadCount = 150;
constexpr int folderCount = 5;
// Synced files the run renames and deletes on the server, after the user did so locally.
constexpr int moveCount = 20;
constexpr int deleteCount = 20;
constexpr int dropCount = 3;
constexpr int errorCount = 3;
constexpr int timeoutCount = 1;
// Requests the killed process gets through before it dies, at most.
constexpr int maxRequestsBeforeKill = 60;
constexpr int childRunTimeoutMs = 30000;
constexpr int cleanRuns = 2;
const char uploadsPath[] = "/remote.php/dav/uploads/alice/";
const QList<quint32> defaultSeeds = { 1, 2, 3 };

const char childUrlVar[] = "VANTORA_TEST_CHILD_URL";
const char childLocalVar[] = "VANTORA_TEST_CHILD_LOCAL";
const char childJournalVar[] = "VANTORA_TEST_CHILD_JOURNAL";
const char childPasswordVar[] = "VANTORA_TEST_CHILD_PASSWORD";

QString downPath(int i)
{
    return QStringLiteral("down%1/file%2.txt").arg(i % folderCount).arg(i);
}

QString upPath(int i)
{
    return QStringLiteral("up%1/file%2.txt").arg(i % folderCount).arg(i);
}

QString movedFrom(int i)
{
    return QStringLiteral("keep/move%1.txt").arg(i);
}

QString movedTo(int i)
{
    return QStringLiteral("keep/moved%1.txt").arg(i);
}

QString deletedPath(int i)
{
    return QStringLiteral("keep/delete%1.txt").arg(i);
}

// Distinct per file and per seed, so that a mixed-up file shows.
QByteArray contentOf(const QString &path, quint32 seed, int size)
{
    QByteArray content = path.toUtf8() + ':' + QByteArray::number(seed) + ':';
    while (content.size() < size)
        content += content.left(size - content.size());
    return content;
}

QList<quint32> seedsToRun()
{
    const QByteArray fromEnvironment = qgetenv("VANTORA_TEST_SEEDS");
    if (fromEnvironment.trimmed().isEmpty())
        return defaultSeeds;
    QList<quint32> seeds;
    for (const QByteArray &word : fromEnvironment.simplified().split(' '))
        seeds.append(word.toUInt());
    return seeds;
}

void useShortTimeouts()
{
    AbstractNetworkJob::httpTimeout = 1;
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
}

// The child: one run over the folder and journal the parent names, until it ends or is killed.
int runChild()
{
    useShortTimeouts();
    AccountPtr account = Account::create();
    account->setUrl(QUrl(QString::fromUtf8(qgetenv(childUrlVar))));
    account->setCredentials(new TestCredentials(SyncFixture::user(), QString::fromUtf8(qgetenv(childPasswordVar))));
    account->setDavUser(SyncFixture::user());
    SyncJournalDb journal(QString::fromUtf8(qgetenv(childJournalVar)));
    SyncOptions options;
    options._vfs = QSharedPointer<Vfs>(new VfsOff);
    SyncEngine engine(account, QString::fromUtf8(qgetenv(childLocalVar)), options, QStringLiteral("/"), &journal);
    QObject::connect(&engine, &SyncEngine::finished, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    engine.startSync();
    const int code = QCoreApplication::exec();
    journal.close();
    return code;
}

ServerFault faultAt(const QByteArray &method, const QString &path)
{
    ServerFault fault;
    fault.method = method;
    fault.path = SyncFixture::davPath(path);
    fault.times = 1;
    return fault;
}

} // namespace

class TestFaultSurvival : public QObject
{
    Q_OBJECT

    // Faults on random requests of every kind the run makes: each fires once.
    static void scatterFaults(SyncFixture &f, QRandomGenerator &random)
    {
        const auto pick = [&]() -> QPair<QByteArray, QString> {
            const int i = int(random.bounded(qMax(downloadCount, uploadCount)));
            switch (random.bounded(6)) {
            case 0:
                return { "GET", downPath(i % downloadCount) };
            case 1:
                return { "PUT", upPath(i % uploadCount) };
            case 2: // a folder listing, the root's included
                return { "PROPFIND", i % (folderCount + 1) == folderCount ? QString() : QStringLiteral("down%1").arg(i % folderCount) };
            case 3:
                return { "MKCOL", QStringLiteral("up%1").arg(i % folderCount) };
            case 4:
                return { "MOVE", movedFrom(i % moveCount) };
            default:
                return { "DELETE", deletedPath(i % deleteCount) };
            }
        };
        const auto add = [&](const std::function<void(ServerFault &)> &shape) {
            const auto target = pick();
            ServerFault fault = faultAt(target.first, target.second);
            shape(fault);
            f.server().addFault(fault);
        };
        for (int i = 0; i < dropCount; ++i)
            add([](ServerFault &fault) { fault.delivery.mode = ReplyDelivery::Mode::Drop; });
        for (int i = 0; i < errorCount; ++i)
            add([](ServerFault &fault) { fault.status = 500; });
        for (int i = 0; i < timeoutCount; ++i)
            add([](ServerFault &fault) { fault.delivery.mode = ReplyDelivery::Mode::NoReply; });
    }

    // A run in a child process, killed after a random number of requests.
    static void runKilledChild(SyncFixture &f, QRandomGenerator &random)
    {
        f.journal().close();
        const int killAfter = 1 + int(random.bounded(maxRequestsBeforeKill));
        int seen = 0;
        QProcess child;
        auto connection = QObject::connect(&f.server(), &TestServer::requestReceived, &child, [&](const HttpRequest &) {
            if (++seen == killAfter)
                child.kill();
        });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childUrlVar), f.server().url().toString());
        env.insert(QString::fromLatin1(childLocalVar), f.localPath());
        env.insert(QString::fromLatin1(childJournalVar), f.journal().databaseFilePath());
        env.insert(QString::fromLatin1(childPasswordVar), QStringLiteral("secret"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--child") });
        QVERIFY(child.waitForStarted());
        // An event loop, so the server answers without the pauses of a polling wait.
        if (child.state() != QProcess::NotRunning) {
            QEventLoop loop;
            QObject::connect(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
            QTimer::singleShot(childRunTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        QObject::disconnect(connection);
        QVERIFY2(child.state() == QProcess::NotRunning, "the child run did not end");
    }

    // A rename the server refused is undone on disk: that file is expected under its old name.
    static SyncFixture::Tree expectedTree(quint32 seed, const SyncFixture::Tree &local)
    {
        SyncFixture::Tree tree;
        const auto addFile = [&](const QString &path, int index) {
            tree.insert(path, SyncFixture::fileEntry(contentOf(path, seed, 100 + index * 37)));
            tree.insert(path.section(QLatin1Char('/'), 0, 0), { true, 0, QByteArray() });
        };
        for (int i = 0; i < downloadCount; ++i)
            addFile(downPath(i), i);
        for (int i = 0; i < uploadCount; ++i)
            addFile(upPath(i), i);
        tree.insert(QStringLiteral("keep"), { true, 0, QByteArray() });
        for (int i = 0; i < moveCount; ++i) {
            const QString name = local.contains(movedFrom(i)) ? movedFrom(i) : movedTo(i);
            tree.insert(name, SyncFixture::fileEntry(contentOf(movedFrom(i), seed, 50 + i)));
        }
        return tree;
    }

    // Lets the back-off of a failed item end now, as if its time had passed.
    static void endBackOff(SyncFixture &f, const QString &path)
    {
        SyncJournalErrorBlacklistRecord entry = f.journal().errorBlacklistEntry(path);
        QVERIFY(entry.isValid());
        entry._lastTryTime -= entry._ignoreDuration;
        f.journal().setErrorBlacklistEntry(entry);
    }

private Q_SLOTS:
    void initTestCase() { useShortTimeouts(); }

    // Files above 1000 bytes go up in chunks of 1000 bytes, without a checksum.
    static void useSmallChunks(SyncFixture &f)
    {
        f.account()->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") } } } });
        SyncOptions options = f.engine().syncOptions();
        options._chunkSize = options._minChunkSize = options._maxChunkSize = 1000;
        options._targetChunkUploadDuration = std::chrono::milliseconds(0);
        f.engine().setSyncOptions(options);
    }

    // Chunked uploads of 1000-byte chunks; big.bin's chunk 4 is answered 500 once, so the first
    // run leaves its upload folder and record behind. Returns the transfer id.
    static uint failBigUploadAtChunk4(SyncFixture &f, const QByteArray &data)
    {
        useSmallChunks(f);
        if (!f.writeLocal(QStringLiteral("big.bin"), data))
            return 0;
        f.server().addFault(ServerFault::on("PUT", uploadsPath).byPrefix().onChunk(4).answer(500).hits(1));
        if (f.runSync() || f.server().requests("PUT").size() != 5)
            return 0;
        return f.journal().getUploadInfo(QStringLiteral("big.bin"))._transferid;
    }

    // big.bin's upload fails at chunk 4; the file is then rewritten in place with its size and
    // time kept, as "cp -p" or "touch -r" do. Returns the failed transfer's id, 0 on failure.
    static uint failThenRewriteKeepingTime(SyncFixture &f, const QByteArray &rewritten)
    {
        const uint transferId = failBigUploadAtChunk4(f, contentOf(QStringLiteral("big.bin"), 1, rewritten.size()));
        const QString path = f.localPath() + QStringLiteral("big.bin");
        return transferId != 0 && rewriteKeepingTime(path, rewritten, SyncFixture::defaultMtime) ? transferId : 0;
    }

    // One chunk answered 500: the retry after the back-off sends only the chunks the server
    // lacks, into the same upload folder; a run inside the back-off keeps both.
    void testFailedChunkResumesOnceTheBackOffEnds()
    {
        SyncFixture f;
        QVERIFY(f.isReady());
        ChunkedUploads chunked(&f.server());
        const QByteArray data = contentOf(QStringLiteral("big.bin"), 1, 10 * 1000);
        const uint transferId = failBigUploadAtChunk4(f, data);
        QVERIFY(transferId != 0);
        const QString uploads = QLatin1String(uploadsPath);
        const QString folder = uploads + QString::number(transferId);

        f.runSync();
        QCOMPARE(f.completedItem(QStringLiteral("big.bin"))->_status, SyncFileItem::BlacklistedError);
        QCOMPARE(f.journal().getUploadInfo(QStringLiteral("big.bin"))._transferid, transferId);
        QVERIFY(chunked.uploads(SyncFixture::user())->find(QString::number(transferId)));
        QVERIFY(f.server().requests("DELETE").isEmpty());

        endBackOff(f, QStringLiteral("big.bin"));
        f.server().clearRequests();
        QVERIFY(f.runSync());
        const auto puts = f.server().requests("PUT");
        QCOMPARE(puts.size(), 6);
        for (const HttpRequest &put : puts)
            QVERIFY(put.path.startsWith(folder + QLatin1Char('/')));
        QCOMPARE(puts.first().header("SK-Chunk-Offset"), QByteArray("4000"));
        QVERIFY(f.server().requests("MKCOL").isEmpty());
        QCOMPARE(f.remote().find(QStringLiteral("big.bin"))->content, data);
    }

    // The file is rewritten in place during the back-off with its size and time kept: the
    // chunks on the server are of the old content, so the retry starts a new transfer and the
    // server ends with the new content whole.
    void testRewriteDuringBackOffStartsOver()
    {
        SyncFixture f;
        QVERIFY(f.isReady());
        ChunkedUploads chunked(&f.server());
        const QByteArray rewritten = contentOf(QStringLiteral("big.bin"), 2, 10 * 1000);
        const uint transferId = failThenRewriteKeepingTime(f, rewritten);
        QVERIFY(transferId != 0);

        endBackOff(f, QStringLiteral("big.bin"));
        f.server().clearRequests();
        QVERIFY(f.runSync());
        QCOMPARE(f.server().requests("MKCOL").size(), 1);
        QCOMPARE(f.server().requests("PUT").size(), 10);
        QCOMPARE(f.remote().find(QStringLiteral("big.bin"))->content, rewritten);
        QTRY_VERIFY(!chunked.uploads(SyncFixture::user())->find(QString::number(transferId)));
        QTRY_VERIFY(f.journal().staleUploadFolders().isEmpty());
    }

    // The DELETE of the folder a new transfer replaces fails once: a later run removes it.
    void testFailedFolderDeletionIsRetriedByALaterRun()
    {
        SyncFixture f;
        QVERIFY(f.isReady());
        ChunkedUploads chunked(&f.server());
        const QByteArray rewritten = contentOf(QStringLiteral("big.bin"), 2, 10 * 1000);
        const uint transferId = failThenRewriteKeepingTime(f, rewritten);
        QVERIFY(transferId != 0);
        const QString oldFolder = QLatin1String(uploadsPath) + QString::number(transferId);
        f.server().addFault(ServerFault::on("DELETE", oldFolder).answer(500).hits(1));

        endBackOff(f, QStringLiteral("big.bin"));
        QVERIFY(f.runSync());
        QTRY_COMPARE(f.server().requests("DELETE", oldFolder).size(), 1);
        QCOMPARE(f.remote().find(QStringLiteral("big.bin"))->content, rewritten);
        QVERIFY(chunked.uploads(SyncFixture::user())->find(QString::number(transferId)));
        QCOMPARE(f.journal().staleUploadFolders(), QVector<uint> { transferId });

        QVERIFY(f.runSync());
        QTRY_VERIFY(!chunked.uploads(SyncFixture::user())->find(QString::number(transferId)));
        QTRY_VERIFY(f.journal().staleUploadFolders().isEmpty());
        QCOMPARE(f.server().requests("DELETE", oldFolder).size(), 2);
    }

    // The assembling MOVE answers 404 while another writer's file of the same size and time,
    // listed without a checksum, takes the target: the upload is not taken as done, and the
    // next run keeps both versions.
    void testForeignFileAtTargetKeepsBothVersions()
    {
        SyncFixture f;
        QVERIFY(f.isReady());
        ChunkedUploads chunked(&f.server());
        useSmallChunks(f);
        const QString name = QStringLiteral("doc.bin");
        QVERIFY(f.seedSynced(name, contentOf(name, 1, 3000)));
        const QByteArray mine = contentOf(name, 2, 3000);
        const QByteArray theirs = contentOf(name, 3, 3000);
        const qint64 edited = SyncFixture::defaultMtime + 100;
        QVERIFY(f.writeLocal(name, mine, edited));
        f.server().addFault(ServerFault::on("MOVE", uploadsPath).byPrefix().answer(404).hits(1));
        auto hook = connect(&f.server(), &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            if (request.method == "MOVE")
                QVERIFY(f.writeRemote(name, theirs, edited));
        });

        QVERIFY(!f.runSync());
        disconnect(hook);
        QCOMPARE(f.completedItem(name)->_status, SyncFileItem::NormalError);
        QCOMPARE(f.remote().find(name)->content, theirs);
        f.runSync();
        QCOMPARE(f.completedItem(name)->_status, SyncFileItem::BlacklistedError);

        endBackOff(f, name);
        f.runSync();
        const SyncFixture::Tree expected { { name, SyncFixture::fileEntry(theirs) },
                                           { QStringLiteral("doc (conflicted copy *).bin"), SyncFixture::fileEntry(mine) } };
        QCOMPARE(SyncFixture::diff(expected, f.localTree()), QString());
    }

    // A download cut off part way: the retry after the back-off asks for the rest with Range.
    void testCutOffDownloadResumesOnceTheBackOffEnds()
    {
        SyncFixture f;
        QVERIFY(f.isReady());
        const QByteArray data = contentOf(QStringLiteral("big.bin"), 1, 40 * 1000);
        QVERIFY(f.writeRemote(QStringLiteral("big.bin"), data));
        ReplyDelivery cut;
        cut.mode = ReplyDelivery::Mode::Truncate;
        cut.truncateBytes = 15 * 1000;
        f.server().addFault(ServerFault::on("GET", SyncFixture::davPath(QStringLiteral("big.bin"))).deliver(cut).hits(1));

        QVERIFY(!f.runSync());
        f.runSync();
        QCOMPARE(f.completedItem(QStringLiteral("big.bin"))->_status, SyncFileItem::BlacklistedError);
        QVERIFY(f.journal().getDownloadInfo(QStringLiteral("big.bin"))._valid);

        endBackOff(f, QStringLiteral("big.bin"));
        f.server().clearRequests();
        QVERIFY(f.runSync());
        const auto gets = f.server().requests("GET", SyncFixture::davPath(QStringLiteral("big.bin")));
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("Range"), QByteArray("bytes=15000-"));
        QCOMPARE(SyncFixture::diff({ { QStringLiteral("big.bin"), SyncFixture::fileEntry(data) } }, f.localTree()), QString());
    }

    // A download that gets further each time before it is cut: every cut starts a fresh, short
    // back-off instead of climbing the ladder, so a flaky link still finishes the file.
    void testDownloadCutFurtherEachTimeKeepsAShortBackOff()
    {
        SyncFixture f;
        QVERIFY(f.isReady());
        const QString path = QStringLiteral("big.bin");
        const QByteArray data = contentOf(path, 1, 40 * 1000);
        QVERIFY(f.writeRemote(path, data));
        ReplyDelivery cut;
        cut.mode = ReplyDelivery::Mode::Truncate;
        cut.truncateBytes = 8 * 1000;
        // Every GET is cut while the fault stands: the network layer may send a cut request once
        // more on its own, so the fault counts no requests; three runs meet it.
        f.server().addFault(ServerFault::on("GET", SyncFixture::davPath(path)).deliver(cut));

        for (int cuts = 1; cuts <= 3; ++cuts) {
            QVERIFY(!f.runSync());
            // The cut shows as a closed connection or, when it lands between reads, as a body
            // shorter than announced: either way a first failure, not a blacklisted retry.
            const SyncFileItem::Status status = f.completedItem(path)->_status;
            QVERIFY2(status == SyncFileItem::NormalError || status == SyncFileItem::SoftError, qPrintable(QString::number(status)));
            const SyncJournalErrorBlacklistRecord entry = f.journal().errorBlacklistEntry(path);
            QCOMPARE(entry._retryCount, 1);
            QVERIFY(entry._ignoreDuration <= BlacklistBounds::defaultMin);
            QCOMPARE(QFileInfo(f.localPath() + f.journal().getDownloadInfo(path)._tmpfile).size(), qint64(cuts * 8 * 1000));
            endBackOff(f, path);
        }
        f.server().clearFaults();
        QVERIFY(f.runSync());
        QCOMPARE(SyncFixture::diff({ { path, SyncFixture::fileEntry(data) } }, f.localTree()), QString());
        QVERIFY(!f.journal().errorBlacklistEntry(path).isValid());
    }

    void testFaultsThenAgreement_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : seedsToRun())
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void testFaultsThenAgreement()
    {
        QFETCH(quint32, seed);
        useShortTimeouts();
        QRandomGenerator random(seed);
        SyncFixture f;
        QVERIFY(f.isReady());
        for (int i = 0; i < downloadCount; ++i)
            QVERIFY(f.writeRemote(downPath(i), contentOf(downPath(i), seed, 100 + i * 37)));
        for (int i = 0; i < uploadCount; ++i)
            QVERIFY(f.writeLocal(upPath(i), contentOf(upPath(i), seed, 100 + i * 37)));
        for (int i = 0; i < moveCount; ++i) {
            QVERIFY(f.seedSynced(movedFrom(i), contentOf(movedFrom(i), seed, 50 + i)));
            QVERIFY(f.renameLocal(movedFrom(i), movedTo(i)));
        }
        for (int i = 0; i < deleteCount; ++i) {
            QVERIFY(f.seedSynced(deletedPath(i), contentOf(deletedPath(i), seed, 50 + i)));
            QVERIFY(f.removeLocal(deletedPath(i)));
        }
        scatterFaults(f, random);

        // The process dies part way, then a run meets whatever faults are left.
        runKilledChild(f, random);
        if (QTest::currentTestFailed())
            return;
        f.runSync();

        // The faults stop and enough time passes for failed items to be tried again.
        f.server().clearFaults();
        // No fault is left to wait out: a slow machine (a sanitizer build) must not turn a
        // listing that takes over a second into a failed clean run.
        AbstractNetworkJob::httpTimeout = 60;
        int runs = 0;
        while (runs < cleanRuns && (f.localTree() != expectedTree(seed, f.localTree()) || f.remoteTree() != expectedTree(seed, f.localTree()))) {
            f.journal().wipeErrorBlacklist();
            f.runSync();
            ++runs;
        }
        const SyncFixture::Tree expected = expectedTree(seed, f.localTree());
        QCOMPARE(SyncFixture::diff(expected, f.localTree()), QString());
        QCOMPARE(SyncFixture::diff(expected, f.remoteTree()), QString());

        // Settled: one more run transfers nothing, and then the journal knows what the server holds.
        QVERIFY(f.runSync());
        for (const auto &completed : f.completed()) {
            const SyncFileItem &item = *completed.item;
            QVERIFY2(item._instruction == FsWalkEnums::FSWALK_INSTRUCTION_UPDATE_METADATA,
                     qPrintable(QStringLiteral("%1: instruction %2 direction %3 status %4 %5")
                                    .arg(item._file).arg(item._instruction).arg(item._direction).arg(item._status).arg(item._errorString)));
        }
        QCOMPARE(f.journalDisagreement(), QString());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (Test::isChildRun(argc, argv))
        return runChild();
    TestFaultSurvival test;
    return QTest::qExec(&test, argc, argv);
}

#include "testfaultsurvival.moc"
