// SPDX-License-Identifier: GPL-2.0-or-later
// Requests the server refuses for good, over a simulated hour: an item the server answers 423
// Locked for waits with a back-off (or until the lock it lists runs out) instead of asking for
// another run at once, and the DELETE of a stale upload folder slows down and ends.
#include "chunkeduploads.h"
#include "deletejob.h"
#include "errorblacklistclock.h"
#include "netfixture.h"
#include "propagateitemjob.h"
#include "protocolconstants.h"
#include "staleuploadfolders.h"
#include "syncfixture.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Runs the sync engine, or StaleUploadFolders alone, against a test server with a fault set on one
// kind of request, and counts how often that request is sent. SimulatedTime replaces the clock of
// the back-offs, so an hour passes in a loop of runs and advance() calls without real waiting.
// prepare() makes the change that leads to the refused request, and the data rows pair it with the
// method and path to refuse. The limits on the counts are the point: too many requests mean no
// back-off, too few mean the item was given up.
const QString uploadsPath = QStringLiteral("/remote.php/dav/uploads/alice/");
constexpr qint64 hourSecs = 60 * 60;
constexpr qint64 runEverySecs = 30;
// A folder where something changes all the time starts a run every few seconds.
constexpr qint64 busyRunEverySecs = 10;

// The wall clock the back-offs are measured against, moved by the test.
class SimulatedTime
{
public:
    // Installs a clock in milliseconds, while advance() counts in seconds. The lambda holds this
    // object's address, which is why copying is ruled out below.
    SimulatedTime()
    {
        ErrorBlacklistClock::setSource([this] { return _start + _passedSecs * 1000; });
    }
    // Takes the lambda out again, as it would otherwise read a destroyed object in the next test.
    ~SimulatedTime() { ErrorBlacklistClock::setSource({}); }
    SimulatedTime(const SimulatedTime &) = delete;
    SimulatedTime &operator=(const SimulatedTime &) = delete;

    // Accepts negative values too; testRefusedUploadFolderDeleteEnds() uses one to set the clock
    // back.
    void advance(qint64 secs) { _passedSecs += secs; }
    qint64 passedSecs() const { return _passedSecs; }
    qint64 startSecs() const { return _start / 1000; }

private:
    // Starts at the real time and then stands still between calls of advance(), however long a run
    // really takes.
    const qint64 _start = QDateTime::currentMSecsSinceEpoch();
    qint64 _passedSecs = 0;
};

// Counts by prefix, so uploadsPath covers the upload folders and every chunk in them, whatever
// their numbers are.
int countRequests(TestServer &server, const QByteArray &method, const QString &pathPrefix)
{
    int count = 0;
    for (const HttpRequest &request : server.requests()) {
        if (request.method == method && request.path.startsWith(pathPrefix))
            ++count;
    }
    return count;
}

// Sets up chunked uploads with small chunks. The "chunking" capability is what selects the new
// protocol; without it the "dav" map stays empty and the old one is used.
void useChunks(SyncFixture &f, bool newProtocol)
{
    QVariantMap dav;
    if (newProtocol)
        dav.insert(QStringLiteral("chunking"), QStringLiteral("1.0"));
    f.account()->setCapabilities({ { QStringLiteral("dav"), dav } });
    SyncOptions options = f.engine().syncOptions();
    // With the minimum and the maximum equal the size cannot vary: the 3000 bytes of "big.bin"
    // make exactly three chunks, and the old-protocol pattern in
    // testItemFailingForGoodWaits_data() counts on that.
    options._chunkSize = options._minChunkSize = options._maxChunkSize = 1000;
    options._targetChunkUploadDuration = std::chrono::milliseconds(0);
    f.engine().setSyncOptions(options);
}

// What a run does to the refused item.
enum class Change { Upload, UploadNewChunks, UploadOldChunks, Download, RemoteDelete, RemoteMkdir, RemoteMove };

// Leaves one pending change for the next run and returns whether every step of the setup worked.
// Files are first seeded as synced and then changed on one side, so the run has one thing to do
// and sends the request the row wants refused.
bool prepare(SyncFixture &f, Change change)
{
    // Differs from the time of the seeded files, so the change also shows in the modification
    // time.
    const qint64 later = SyncFixture::defaultMtime + 100;
    switch (change) {
    case Change::Upload:
        return f.seedSynced(QStringLiteral("f.txt"), "old") && f.writeLocal(QStringLiteral("f.txt"), "mine", later);
    case Change::UploadNewChunks:
    case Change::UploadOldChunks:
        useChunks(f, change == Change::UploadNewChunks);
        return f.writeLocal(QStringLiteral("big.bin"), QByteArray(3000, 'b'), later);
    case Change::Download:
        return f.seedSynced(QStringLiteral("f.txt"), "old") && f.writeRemote(QStringLiteral("f.txt"), "theirs", later);
    case Change::RemoteDelete:
        // Another file stays, or removing every file would wait for the user's word.
        return f.seedSynced(QStringLiteral("kept.txt")) && f.seedSynced(QStringLiteral("f.txt"))
            && f.removeLocal(QStringLiteral("f.txt"));
    case Change::RemoteMkdir:
        return f.makeLocalDir(QStringLiteral("newdir"));
    case Change::RemoteMove:
        return f.seedSynced(QStringLiteral("f.txt")) && f.renameLocal(QStringLiteral("f.txt"), QStringLiteral("g.txt"));
    }
    // Reached only for a number outside the enum, which the int column of the data rows could
    // carry.
    return false;
}

} // namespace

class TestLockedFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testLockedItemWaits_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path"); // refused by prefix
        QTest::addColumn<qint64>("listedLockSecs"); // 0: the listing shows no lock
        QTest::addColumn<int>("minRequests");
        QTest::addColumn<int>("maxRequests");

        const QString file = SyncFixture::davPath(QStringLiteral("f.txt"));
        // After the first run come 3600 / 30 = 120 more. Asking every time would make 121
        // requests, so at most six proves a growing wait, and at least two proves that the item is
        // tried again.
        QTest::newRow("PUT") << int(Change::Upload) << QByteArray("PUT") << file << qint64(0) << 2 << 6;
        // The listed lock runs out after 40 minutes: one more try then, none before.
        QTest::newRow("PUT, lock listed") << int(Change::Upload) << QByteArray("PUT") << file << qint64(40 * 60) << 2 << 2;
        // This row and the next two make the same upload and refuse it at different stages: a
        // chunk, the creation of its folder, and the final assembling.
        QTest::newRow("chunk PUT") << int(Change::UploadNewChunks) << QByteArray("PUT") << uploadsPath << qint64(0) << 2 << 6;
        QTest::newRow("upload folder MKCOL") << int(Change::UploadNewChunks) << QByteArray("MKCOL") << uploadsPath << qint64(0) << 2 << 6;
        QTest::newRow("assembling MOVE") << int(Change::UploadNewChunks) << QByteArray("MOVE") << uploadsPath << qint64(0) << 2 << 6;
        QTest::newRow("old-protocol chunk PUT") << int(Change::UploadOldChunks) << QByteArray("PUT")
                                                << SyncFixture::davPath(QStringLiteral("big.bin")) << qint64(0) << 2 << 6;
        QTest::newRow("GET") << int(Change::Download) << QByteArray("GET") << file << qint64(0) << 2 << 6;
        QTest::newRow("DELETE") << int(Change::RemoteDelete) << QByteArray("DELETE") << file << qint64(0) << 2 << 6;
        QTest::newRow("MKCOL") << int(Change::RemoteMkdir) << QByteArray("MKCOL") << SyncFixture::davPath(QStringLiteral("newdir"))
                               << qint64(0) << 2 << 6;
        QTest::newRow("MOVE") << int(Change::RemoteMove) << QByteArray("MOVE") << file << qint64(0) << 2 << 6;
    }

    // A run every 30 s for an hour, the server refusing with 423 throughout.
    void testLockedItemWaits()
    {
        QFETCH(int, change);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(qint64, listedLockSecs);
        QFETCH(int, minRequests);
        QFETCH(int, maxRequests);

        // Made before the fixture and so destroyed after it, which keeps the simulated clock in
        // place while the engine still exists.
        SimulatedTime time;
        SyncFixture f;
        QVERIFY(f.isReady());
        ChunkedUploads chunked(&f.server());
        QVERIFY(prepare(f, Change(change)));
        // The lock is shown as properties in the folder listing. It starts at the simulated start
        // and lasts 2400 s, so the retry falls after that, and no third request may go out in the
        // 1200 s that remain of the hour.
        if (listedLockSecs > 0) {
            f.account()->setCapabilities({ { QStringLiteral("files"), QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
            const QByteArray ns = QByteArray(Protocol::cvNamespace) + ' ';
            auto &properties = f.remote().propertyOverrides[QStringLiteral("f.txt")];
            properties.insert(ns + "lock", "1");
            properties.insert(ns + "lock-owner", "bob");
            properties.insert(ns + "lock-time", QByteArray::number(time.startSecs()));
            properties.insert(ns + "lock-timeout", QByteArray::number(listedLockSecs));
        }
        // Refuses one method on this path only, so listings and other requests still work and the
        // item alone fails.
        f.server().addFault(ServerFault::on(method, path).byPrefix().answer(423));

        f.runSync();
        // A chunked upload must stop at the first refusal instead of trying its other chunks in
        // the same run.
        QCOMPARE(countRequests(f.server(), method, path), 1);
        // A warning, not an error of the user's.
        bool sawLocked = false;
        for (const auto &completed : f.completed())
            sawLocked = sawLocked || completed.item->_status == SyncFileItem::FileLocked;
        QVERIFY(sawLocked);

        while (time.passedSecs() < hourSecs) {
            // Looks at the outcome of the run before. A follow-up asked for at once would start
            // runs back to back and defeat the wait.
            QVERIFY2(f.engine().isAnotherSyncNeeded() != SyncEngine::FollowUpNow,
                     qPrintable(QStringLiteral("follow-up asked at %1 s").arg(time.passedSecs())));
            time.advance(runEverySecs);
            f.runSync();
        }
        // Includes the request of the first run, before the loop.
        const int sent = countRequests(f.server(), method, path);
        QVERIFY2(sent >= minRequests && sent <= maxRequests,
                 qPrintable(QStringLiteral("%1 requests in an hour").arg(sent)));
    }

    void testLockedRenameGoesThroughOnceTheLockEnds_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    // A lock ends: the user's new name stays, and the MOVE goes through after the back-off.
    void testLockedRenameGoesThroughOnceTheLockEnds()
    {
        QFETCH(bool, folder);
        SimulatedTime time;
        SyncFixture f;
        QVERIFY(f.isReady());
        const QString from = folder ? QStringLiteral("d") : QStringLiteral("f.txt");
        const QString to = folder ? QStringLiteral("e") : QStringLiteral("g.txt");
        if (folder)
            QVERIFY(f.seedSyncedDir(from) && f.seedSynced(from + QStringLiteral("/x.txt")));
        else
            QVERIFY(f.seedSynced(from));
        QVERIFY(f.seedSynced(QStringLiteral("kept.txt")));
        QVERIFY(f.renameLocal(from, to));
        f.server().addFault(ServerFault::on("MOVE", SyncFixture::davPath(from)).answer(423));

        f.runSync();
        bool sawLocked = false;
        for (const auto &completed : f.completed())
            sawLocked = sawLocked || completed.item->_status == SyncFileItem::FileLocked;
        QVERIFY(sawLocked);
        // The refusal must not undo the rename on disk; until the lock ends the two sides simply
        // differ, with the old name still on the server.
        QVERIFY(QFileInfo::exists(f.localPath() + to));
        QVERIFY(!QFileInfo::exists(f.localPath() + from));
        QVERIFY(f.remote().find(from));

        f.server().clearFaults();
        // Moves the clock by just the default minimum, so the first wait may not be longer than
        // that.
        time.advance(BlacklistBounds::defaultMin);
        QVERIFY(f.runSync());
        QVERIFY(f.remote().find(to));
        QVERIFY(!f.remote().find(from));
        QCOMPARE(SyncFixture::diff(f.remoteTree(), f.localTree()), QString());
        // One refused and one that went through. A folder is moved as a whole, so its row needs no
        // more than the file row.
        QCOMPARE(f.server().requests("MOVE").size(), 2);
    }

    void testItemFailingForGoodWaits_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("pattern"); // over the whole request path
        QTest::addColumn<int>("status"); // 0: the connection is reset

        const QString file = QRegularExpression::escape(SyncFixture::davPath(QStringLiteral("f.txt")));
        // The second chunk, so that every try gets one chunk through first.
        const QString newChunk = QRegularExpression::escape(uploadsPath) + QStringLiteral("\\d+/0*1");
        // The old protocol writes id, chunk count and index into the name: "-3-1" is index 1 of
        // three chunks.
        const QString oldChunk = QRegularExpression::escape(SyncFixture::davPath(QStringLiteral("big.bin")))
            + QStringLiteral("-chunking-\\d+-3-1");
        QTest::newRow("PUT reset") << int(Change::Upload) << QByteArray("PUT") << file << 0;
        QTest::newRow("chunk PUT reset") << int(Change::UploadNewChunks) << QByteArray("PUT") << newChunk << 0;
        QTest::newRow("old-protocol chunk PUT reset") << int(Change::UploadOldChunks) << QByteArray("PUT") << oldChunk << 0;
        QTest::newRow("GET reset") << int(Change::Download) << QByteArray("GET") << file << 0;
        QTest::newRow("DELETE reset") << int(Change::RemoteDelete) << QByteArray("DELETE") << file << 0;
        QTest::newRow("MOVE reset") << int(Change::RemoteMove) << QByteArray("MOVE") << file << 0;
        QTest::newRow("MKCOL reset") << int(Change::RemoteMkdir) << QByteArray("MKCOL")
                                     << QRegularExpression::escape(SyncFixture::davPath(QStringLiteral("newdir"))) << 0;
        QTest::newRow("PUT answered 412") << int(Change::Upload) << QByteArray("PUT") << file << 412;
    }

    // A run every 10 s for an hour, the server answering every other request: the item's own
    // request fails every time, and a handful of tries go out.
    void testItemFailingForGoodWaits()
    {
        QFETCH(int, change);
        QFETCH(QByteArray, method);
        QFETCH(QString, pattern);
        QFETCH(int, status);

        SimulatedTime time;
        SyncFixture f;
        QVERIFY(f.isReady());
        ChunkedUploads chunked(&f.server());
        QVERIFY(prepare(f, Change(change)));
        // A reset comes before the server acts on the request.
        ServerFault fault = ServerFault::on(method, pattern).byPattern().answer(status ? status : 500);
        if (!status)
            fault.deliver(ReplyDelivery::Mode::Drop);
        f.server().addFault(fault);
        // Anchored to the whole path; unanchored, the pattern for chunk 1 would also match a
        // longer number that begins with 1.
        const QRegularExpression failing(QRegularExpression::anchoredPattern(pattern));
        const auto sent = [&] {
            int count = 0;
            for (const HttpRequest &request : f.server().requests(method))
                count += failing.match(request.path).hasMatch() ? 1 : 0;
            return count;
        };

        QList<qint64> triedAt;
        // Runs at 0, 10, 20 and so on up to 3590 s, which makes 360 runs.
        for (; time.passedSecs() < hourSecs; time.advance(busyRunEverySecs)) {
            const int before = sent();
            f.runSync();
            // Notes the time of a run and not the number of its requests, so a request repeated
            // within one run still counts as one try.
            if (sent() > before)
                triedAt.append(time.passedSecs());
        }
        QString tries;
        // Only the first eight times go into the message, which keeps it readable if every run
        // should try.
        for (const qint64 at : triedAt.mid(0, 8))
            tries += QStringLiteral(" %1").arg(at);
        QVERIFY2(triedAt.size() >= 3 && triedAt.size() <= 6,
                 qPrintable(QStringLiteral("%1 tries, at%2 s ...").arg(triedAt.size()).arg(tries)));
    }

    // A lock that a run listed, and that later runs (which do not list the folder again) meet
    // as a 423: the upload waits for the lock's end, and goes up soon after it.
    void testLockListedEarlierSetsTheWait()
    {
        SimulatedTime time;
        SyncFixture f;
        QVERIFY(f.isReady());
        const QString path = QStringLiteral("dir/f.txt");
        QVERIFY(f.seedSyncedDir(QStringLiteral("dir")) && f.seedSynced(path, "old"));
        f.account()->setCapabilities({ { QStringLiteral("files"), QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
        constexpr qint64 lockSecs = 180;
        const QByteArray ns = QByteArray(Protocol::cvNamespace) + ' ';
        auto &properties = f.remote().propertyOverrides[path];
        // The lock is set on the server's file before the first run and lasts from 0 to 180 s of
        // simulated time.
        properties.insert(ns + "lock", "1");
        properties.insert(ns + "lock-owner", "bob");
        properties.insert(ns + "lock-time", QByteArray::number(time.startSecs()));
        properties.insert(ns + "lock-timeout", QByteArray::number(lockSecs));
        // Another file changes, so the first run lists the folder and sees the lock.
        QVERIFY(f.writeRemote(QStringLiteral("dir/other.txt")));
        QVERIFY(f.runSync());
        // Seeing the lock in a listing does not yet hold the file back; that takes a refused
        // request.
        QVERIFY(f.journal().errorBlacklistEntry(path).isValid() == false);

        time.advance(busyRunEverySecs);
        QVERIFY(f.writeLocal(path, "mine", SyncFixture::defaultMtime + 100));
        f.server().addFault(ServerFault::on("PUT", SyncFixture::davPath(path)).answer(423));
        // Forgets the first run's requests, as its listing of the folder would spoil the PROPFIND
        // check below.
        f.server().clearRequests();
        // Seventeen runs, at 10 to 170 s. The first sends the PUT and is refused, and the others
        // must wait for the end of the lock.
        while (time.passedSecs() < lockSecs) {
            f.runSync();
            time.advance(busyRunEverySecs);
        }
        // The folder was not listed again, so the end of the lock can be known only from the first
        // run.
        QVERIFY(f.server().requests("PROPFIND", SyncFixture::davPath(QStringLiteral("dir"))).isEmpty());
        QCOMPARE(f.server().requests("PUT").size(), 1);

        f.server().clearFaults(); // the lock has ended
        // Two more runs, at 180 and 190 s: the upload has to go out within these, not after some
        // longer general back-off.
        while (time.passedSecs() < lockSecs + 2 * busyRunEverySecs) {
            f.runSync();
            time.advance(busyRunEverySecs);
        }
        QCOMPARE(f.remote().find(path)->content.toByteArray(), QByteArray("mine"));
        // The count runs on from before the lock ended: one PUT refused and one accepted.
        QCOMPARE(f.server().requests("PUT").size(), 2);
    }

    void testRefusedUploadFolderDeleteEnds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("hits"); // -1: every time
        QTest::addColumn<int>("deletes");
        QTest::addColumn<bool>("clockAhead"); // a day ahead until the second try

        // 204 and 404 both settle the matter with a single DELETE, since in either case the folder
        // is no longer there.
        QTest::newRow("removed") << 204 << -1 << 1 << false;
        QTest::newRow("gone already") << 404 << -1 << 1 << false;
        QTest::newRow("refused once") << 500 << 1 << 2 << false;
        for (const int status : { 403, 405, 423, 500 }) {
            // A refusal that lasts ends after maxTries requests, whatever the status is.
            QTest::newRow(qPrintable(QStringLiteral("refused with %1 for good").arg(status)))
                << status << -1 << StaleUploadFolders::maxTries << false;
        }
        // The pause of a try timed by a clock that was ahead says nothing once the clock is back.
        QTest::newRow("refused twice while the clock was ahead") << 500 << 2 << 3 << true;
    }

    // Every run tries the remembered folders again, a run every 30 s for an hour.
    void testRefusedUploadFolderDeleteEnds()
    {
        QFETCH(int, status);
        QFETCH(int, hits);
        QFETCH(int, deletes);
        QFETCH(bool, clockAhead);

        SimulatedTime time;
        // For the row with the clock ahead, this is the 86400 s by which the first tries are dated
        // too late.
        qint64 ahead = clockAhead ? 24 * hourSecs : 0;
        time.advance(ahead);
        TestServer server;
        QVERIFY(startServer(server));
        const AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        QTemporaryDir dir;
        SyncJournalDb journal(dir.filePath(QStringLiteral("journal.db")));
        QVERIFY(journal.open());
        const uint transferId = 7;
        const QString folder = uploadsPath + QString::number(transferId);
        server.addFault(ServerFault::on("DELETE", folder).answer(status).hits(hits));

        QObject jobs;
        // The jobs object is the parent of the DeleteJobs, so none left among its children means
        // that every request has been dealt with. The clock may move only then, or an answer would
        // be dated wrongly.
        const auto deletesDone = [&jobs] { return jobs.findChildren<DeleteJob *>().isEmpty(); };
        StaleUploadFolders::remove(account, &journal, transferId, &jobs);
        QTRY_VERIFY(deletesDone());
        // Leaves the day ahead out of the count, so this row also gets its full hour.
        while (time.passedSecs() - ahead < hourSecs) {
            time.advance(runEverySecs);
            StaleUploadFolders::retryAll(account, &journal, &jobs);
            QTRY_VERIFY(deletesDone());
            // Sets the clock back once, after the first round, and clears the offset: 86400 + 30 s
            // becomes 30 s. In later rounds, and in the other rows, it moves the clock by 0.
            time.advance(-std::exchange(ahead, 0));
        }
        QCOMPARE(server.requests("DELETE", folder).size(), deletes);
        // The journal must forget the folder both when it was deleted and when the tries ran out;
        // otherwise later runs would ask again.
        QVERIFY(journal.staleUploadFolders().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLockedFiles)
#include "testlockedfiles.moc"
