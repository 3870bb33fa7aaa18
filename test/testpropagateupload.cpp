// SPDX-License-Identifier: GPL-2.0-or-later
#include "account.h"
#include "chunkeduploads.h"
#include "emptyfileconfirmation.h"
#include "errorblacklistclock.h"
#include "filestamp.h"
#include "filesystem.h"
#include "fixedclock.h"
#include "netfixture.h"
#include "polljob.h"
#include "propagateuploadfileng.h"
#include "propagateuploadfilev1.h"
#include "protocolconstants.h"
#include "refillingwriter.h"
#include "skarvelpropagator.h"
#include "syncengine.h"
#include "syncfixture.h"
#include "syncjournaldb.h"
#include "testutils.h"
#include "watcherreports.h"

#include <QDateTime>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Account name on the test server. It selects the server-side trees through tree() and uploads(),
// and it is also part of the two base paths below, so the three must change together.
const QString alice = QStringLiteral("alice");
// Folder under which the newer chunking makes one subfolder for a transfer. It ends with a slash,
// so a transfer number can be appended directly, and byPrefix() faults on it match requests of a
// transfer whose number is not known beforehand.
const QString uploadsBase = QStringLiteral("/remote.php/dav/uploads/alice/");
// Path of the finished files. Single uploads and the chunks of the old protocol are both written
// below it, the latter under names of the form name-chunking-id-count-index.
const QString filesBase = QStringLiteral("/remote.php/dav/files/alice/");
// Chunk size the propagators start with, and the unit in which the tests state file sizes: 3 *
// chunk gives three full chunks, and one byte more gives a fourth. Two tests have a local named
// chunk and must write ::chunk to reach this one.
constexpr qint64 chunk = 1000;
using RawHeaders = QList<QPair<QByteArray, QByteArray>>;
// Evaluated once when the program starts, so local files, items and server files compare against
// one identical value however long the tests run. It is in whole seconds, and an hour back keeps
// it well clear of the minimum age some tests set.
const qint64 pastMtime = QDateTime::currentSecsSinceEpoch() - 3600;

// Deterministic filler: two calls with the same size give equal bytes, so a test can call it again
// instead of keeping a copy. The letters go a, h, o, v, c and repeat after 26 bytes. As 1000 is no
// multiple of 26, neighbouring chunks start differently (byte 0 is a, byte 1000 is g), which makes
// swapped or repeated chunks show in a comparison.
QByteArray content(qint64 size)
{
    // The bytes may start uninitialized because the loop below sets all of them. The size has to
    // fit an int.
    QByteArray data(int(size), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char('a' + (i * 7) % 26);
    return data;
}
} // namespace

// Runs single upload jobs against a local test server and then checks four places: the requests
// the server saw, the stored file, the item and the journal. The server, its chunking support and
// the account are made once and shared, while init() gives a fresh directory, journal and
// propagator for each data row. Files on the server therefore outlive a test, and tests that
// depend on a name being free or having known content remove or write it first. Faults and request
// hooks steer the server while run() waits for the job.
class TestPropagateUpload : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Built on a pointer to _server, so it has to be declared after it: members are destroyed in
    // reverse order, and the server must still exist then.
    std::unique_ptr<ChunkedUploads> _chunked;
    AccountPtr _account;
    QScopedPointer<QTemporaryDir> _dir;
    QScopedPointer<SyncJournalDb> _journal;
    // Constructed with the raw journal pointer, so it must go before _journal does. cleanup()
    // resets the two in that order, and so must any test that reopens the journal halfway.
    QScopedPointer<SkarvelPropagator> _propagator;
    // Passed to the propagator's constructor. The tests here put no name into it.
    QSet<QString> _blackList;

    // Looked up anew at each call rather than stored. Pointers returned by its find() are used
    // right after the lookup, because a later remove or write may replace the node.
    FileTree *tree() { return _server.tree(alice); }

    // Replaces the propagator and with it what the old one had gathered, such as
    // _anotherSyncNeeded or a grown chunk size. The start size is also the minimum and the maximum
    // is four times that, so with the default a chunk lies between 1000 and 4000 bytes. A target
    // duration of zero keeps the size constant, which the tests that count PUTs rely on;
    // testNgChunkSizeFollowsTargetDuration passes a real target to see it grow.
    void newPropagator(qint64 initialChunk = chunk, std::chrono::milliseconds target = std::chrono::milliseconds(0))
    {
        _propagator.reset(new SkarvelPropagator(_account, _dir->path(), QStringLiteral("/"), _journal.data(), _blackList));
        SyncOptions options;
        options._vfs.reset(new VfsOff);
        options._chunkSize = initialChunk;
        options._minChunkSize = initialChunk;
        options._maxChunkSize = 4 * initialChunk;
        options._targetChunkUploadDuration = target;
        // Options are set before any job exists, since a job works out its chunks from the
        // propagator's values.
        _propagator->setSyncOptions(options);
    }

    // A local file with an old modification time and its item, as discovery reports it.
    SyncFileItemPtr localFile(const QString &path, const QByteArray &data,
                              FsWalkEnums::SyncInstructions instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW)
    {
        // Paths are relative to the temporary directory of the current row, the same form the
        // item's _file and the journal keys use.
        const QString full = _dir->filePath(path);
        writeFile(full, data);
        // Must follow the write, because writing sets the time to now. The item carries pastMtime,
        // and an upload whose file has another time than its item is put off as changing.
        FileSystem::setModTime(full, pastMtime);
        return discoveredItem(path, data.size(), instruction);
    }

    // Builds the item without touching the disk. That lets a test describe a file that has changed
    // since, or queue a second attempt for a file already lying there, without writing it again
    // and so giving it a new change time. Etag, file id and checksum stay unset; a test that needs
    // them sets them before run().
    static SyncFileItemPtr discoveredItem(const QString &path, qint64 size,
                                          FsWalkEnums::SyncInstructions instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW)
    {
        SyncFileItemPtr item(new SyncFileItem);
        item->_file = path;
        item->_type = FsWalkEnums::ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        item->_instruction = instruction;
        item->_size = size;
        item->_modtime = pastMtime;
        return item;
    }

    // The resume record that an interrupted transfer of the item, as it is on disk now, left behind.
    SyncJournalDb::UploadInfo resumeRecord(const SyncFileItemPtr &item, uint transferId) const
    {
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._transferid = transferId;
        // Time, size and checksum come from the item, not from the disk, so a test that wants a
        // checksum in the record has to set the item's _checksumHeader before the call. Otherwise
        // the record has an empty one.
        info._modtime = item->_modtime;
        info._size = item->_size;
        info._contentChecksum = item->_checksumHeader;
        // The stamp is read from the disk at this moment, so the file must already be written and
        // a rewrite meant to invalidate the record has to come after the call. Inode and change
        // time catch what size and modification time cannot: a program can put the modification
        // time back, but doing so moves the change time.
        const FileStamp stamp = FileStamp::of(_dir->filePath(item->_file));
        info._inode = stamp.inode;
        info._changeTime = stamp.ctimeNsec;
        return info;
    }

    // A file synced an hour ago with size bytes: on the server and in the journal.
    SyncJournalFileRecord syncedBefore(const QString &name, qint64 size)
    {
        FileTree::Error error = FileTree::Error::None;
        // The server is shared by all tests, so a node of the same name may be left from an
        // earlier one. After the removal the write creates a new node with its own etag and file
        // id.
        tree()->remove(name);
        SyncJournalFileRecord record;
        // If the server tree refuses the write, the record comes back without path and etag, and
        // the caller's comparisons with it fail.
        if (!tree()->writeFile(name, content(size), pastMtime - 60, &error))
            return record;
        record._path = name.toUtf8();
        record._type = FsWalkEnums::ItemTypeFile;
        // Etag and file id can only be read after the write, since the server tree assigns them.
        // The journal then agrees with the server, which is what makes the local file look like
        // the side that changed.
        record._etag = tree()->find(name)->etag;
        record._fileId = tree()->find(name)->fileId;
        record._fileSize = size;
        // One minute older than the pastMtime that localFile() gives the local copy, on the server
        // as in the journal, so the local file counts as modified since this sync.
        record._modtime = pastMtime - 60;
        if (!_journal->setFileRecord(record))
            return {};
        return record;
    }

    // Type, colon and lower-case hex digest, the form found in the SK-Checksum header, in the
    // journal and in the server node's checksums, so the result can be compared with any of them
    // as it is.
    static QByteArray sha1Header(const QByteArray &data)
    {
        return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
    }

    // Starts one upload job of the given class on the current propagator and spins the event loop
    // until it reports its end. Client and server both work from that loop, so hooks on the
    // server's signals run inside this call. The result is the status carried by the job's
    // finished signal.
    template <typename Job>
    SyncFileItem::Status run(const SyncFileItemPtr &item, bool deleteExisting = false)
    {
        auto job = new Job(_propagator.data(), item);
        job->setDeleteExisting(deleteExisting);
        // Connected before start(), because a job can end inside start() without any request, for
        // example when the folder is already known to be over quota. A spy made afterwards would
        // wait in vain.
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->start();
        // On failure the QTRY macro returns without a value, which would not compile directly in a
        // function that returns a status. The lambda confines that return, so execution goes on
        // with the next line.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000); }();
        // After ten seconds without a result the spy is empty. NoStatus then makes the caller's
        // comparison fail instead of reading an element that does not exist.
        return finished.isEmpty() ? SyncFileItem::NoStatus : finished.first().first().value<SyncFileItem::Status>();
    }

    // Keeps the order in which the server received the requests and takes any method, so tests can
    // check a whole transfer by index: MKCOL first, the chunks next, MOVE last.
    QVector<HttpRequest> requestsBelow(const QString &prefix) const
    {
        QVector<HttpRequest> result;
        for (const HttpRequest &request : _server.requests()) {
            if (request.path.startsWith(prefix))
                result.append(request);
        }
        return result;
    }

    // Names of the transfer folders now on the server. A set, so that two states can be compared
    // without regard to order.
    QSet<QString> uploadFolders() const
    {
        QSet<QString> names;
        for (const auto &child : _chunked->uploads(alice)->root()->children)
            names.insert(child.first);
        return names;
    }

    // Pads to 16 decimal digits, so chunk 5 becomes 0000000000000005. With equal lengths, sorting
    // the names as text gives the order of the chunks.
    static QString chunkName(int n) { return QStringLiteral("%1").arg(n, 16, 10, QLatin1Char('0')); }

private Q_SLOTS:
    // Runs once before the first test. What is set here holds for the whole program, so a test
    // that needs other capabilities or another server has to bring its own, as the back-off test
    // does with SyncFixture.
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        _chunked = std::make_unique<ChunkedUploads>(&_server);
        _account = makeAccount(_server, alice, QStringLiteral("secret"));
        // SHA1 as the upload checksum type is what makes the jobs send values that sha1Header()
        // can reproduce. The chunking entry announces the newer protocol, but the tests choose the
        // protocol themselves through the job class given to run().
        _account->setCapabilities(QVariantMap{
            {QStringLiteral("checksums"), QVariantMap{{QStringLiteral("supportedTypes"), QVariantList{QStringLiteral("SHA1")}},
                                                      {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")}}},
            {QStringLiteral("dav"), QVariantMap{{QStringLiteral("chunking"), QStringLiteral("1.0")}}}});
        // Static settings, made once for all tests; they keep the polling tests short.
        PollJob::setIntervalsForTests(2000, 10, 10);
        // With no delay, the second look at an emptied file comes without holding up the test.
        EmptyFileConfirmation::setDelayForTests(std::chrono::milliseconds(0));
    }

    // Runs before each data row, not just before each test function. Server switches and static
    // settings that a previous row changed are put back here, so a row that stopped at a failed
    // check does not affect the next.
    void init()
    {
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        _server.clearFaults();
        // Cleared so that request counts start at zero. The files in the server's trees are not
        // touched.
        _server.clearRequests();
        _chunked->setAsynchronous(false);
        _chunked->setEtagOnEveryChunk(false);
        _dir.reset(new QTemporaryDir);
        // The journal lies inside the synced directory that was just made, so a new directory also
        // means an empty journal. Because the path is derived from _dir, a test can close the
        // database and open the same one again.
        _journal.reset(new SyncJournalDb(_dir->filePath(QStringLiteral(".sync_test.db"))));
        // Last, since the propagator takes the directory's path and the journal's pointer.
        newPropagator();
    }

    // Qt Test calls this after each row, also after a failed one. The propagator goes first
    // because it holds the raw journal pointer; only then is the database closed.
    void cleanup()
    {
        _propagator.reset();
        _journal->close();
        _journal.reset();
        // Environment variables belong to the process. Left set, parallel chunks would change the
        // order of requests in later tests.
        qunsetenv("SKARVEL_PARALLEL_CHUNK");
    }

    // The three ways a file can replace what is on the server. expectIfMatch tells which
    // precondition the PUT must carry: a known etag for an update, and the demand that nothing is
    // there for a new file and for a type change, where the old entry is deleted beforehand.
    void testSingleUploadHeaders_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("deleteExisting");
        QTest::addColumn<bool>("expectIfMatch");
        QTest::newRow("new") << int(FsWalkEnums::FSWALK_INSTRUCTION_NEW) << false << false;
        QTest::newRow("update") << int(FsWalkEnums::FSWALK_INSTRUCTION_SYNC) << false << true;
        QTest::newRow("type change") << int(FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE) << true << false;
    }

    // Checks the full set of headers of a single upload and what is kept afterwards. The
    // precondition is the part that protects other clients: If-Match lets the PUT succeed only
    // over the version last synced, and If-None-Match with a star only where nothing exists. The
    // name contains a space so that path encoding is exercised as well.
    void testSingleUploadHeaders()
    {
        QFETCH(int, instruction);
        QFETCH(bool, deleteExisting);
        QFETCH(bool, expectIfMatch);
        FileTree::Error error = FileTree::Error::None;
        tree()->remove(QStringLiteral("a b.txt"));
        // The type change row starts with a folder where the file shall go, and the update row
        // with an older file. The new row leaves the name free.
        if (deleteExisting) {
            tree()->makeFolder(QStringLiteral("a b.txt"), &error);
        } else if (expectIfMatch) {
            tree()->writeFile(QStringLiteral("a b.txt"), "old", pastMtime, &error);
        }
        // In the type change row this is the etag of the folder, and the item gets it too. The PUT
        // must still go without If-Match, as the folder is gone by then.
        const QByteArray serverEtag = tree()->find(QStringLiteral("a b.txt")) ? tree()->find(QStringLiteral("a b.txt"))->etag : QByteArray();

        auto item = localFile(QStringLiteral("a b.txt"), "hello", FsWalkEnums::SyncInstructions(instruction));
        item->_etag = serverEtag;
        QCOMPARE(run<PropagateUploadFileV1>(item, deleteExisting), SyncFileItem::Success);

        const auto puts = _server.requests("PUT", filesBase + QStringLiteral("a b.txt"));
        QCOMPARE(puts.size(), 1);
        const HttpRequest &put = puts.first();
        QCOMPARE(put.body, QByteArray("hello"));
        QCOMPARE(put.header("X-SK-Mtime"), QByteArray::number(pastMtime));
        QCOMPARE(put.header("SK-Total-Length"), QByteArray("5"));
        QVERIFY(put.header("SK-Checksum").startsWith("SHA1:"));
        // Five bytes are below the chunk size, so the old protocol sends the file whole, under its
        // own name.
        QVERIFY(!put.hasHeader("SK-Chunked"));
        // Etags are kept without quotes and quoted only in the header. An absent header reads as
        // an empty array, so these two lines also check that the other precondition was not sent.
        QCOMPARE(put.header("If-Match"), expectIfMatch ? '"' + serverEtag + '"' : QByteArray());
        QCOMPARE(put.header("If-None-Match"), expectIfMatch ? QByteArray() : QByteArray("*"));
        QCOMPARE(_server.requests("DELETE").size(), deleteExisting ? 1 : 0);

        const FileTree::Node *node = tree()->find(QStringLiteral("a b.txt"));
        QVERIFY(node && !node->isDir);
        QCOMPARE(node->content, QByteArray("hello"));
        // Etag and file id must come from the server's reply. A wrong etag here would make the
        // next sync take the client's own upload for a change by somebody else.
        QCOMPARE(item->_etag, node->etag);
        QCOMPARE(item->_fileId, node->fileId);
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("a b.txt"), &record) && record.isValid());
        QCOMPARE(record._etag, node->etag);
        // A completed transfer leaves no resume record; otherwise the next upload of this name
        // would try to continue it.
        QVERIFY(!_journal->getUploadInfo(QStringLiteral("a b.txt"))._valid);
    }

    // The DELETE before the PUT is answered 500, yet the item is a success, because the PUT
    // decides the outcome. The single PUT shows that the failed deletion neither stopped the
    // upload nor caused it to be repeated.
    void testTypeChangeGoesOnWhenDeleteFails()
    {
        _server.addFault(ServerFault::on("DELETE", filesBase + QStringLiteral("f")).answer(500));
        auto item = localFile(QStringLiteral("f"), "x", FsWalkEnums::FSWALK_INSTRUCTION_TYPE_CHANGE);
        QCOMPARE(run<PropagateUploadFileV1>(item, true), SyncFileItem::Success);
        QCOMPARE(_server.requests("PUT").size(), 1);
    }

    // The journal's conflict record is looked up by the item's path and turned into headers.
    // Fields without a value give no header: the base time of -1 and the initial base path, which
    // is not set, must both be absent rather than sent as -1 or as an empty string.
    void testConflictCopyHeaders()
    {
        ConflictRecord record;
        record.path = "c (conflicted copy).txt";
        record.baseFileId = "00000042vantora";
        record.baseEtag = "etag1";
        record.baseModtime = -1;
        _journal->setConflictRecord(record);
        auto item = localFile(QString::fromUtf8(record.path), "x");
        QCOMPARE(run<PropagateUploadFileV1>(item), SyncFileItem::Success);
        const HttpRequest put = _server.requests("PUT").first();
        QCOMPARE(put.header("SK-Conflict"), QByteArray("1"));
        QCOMPARE(put.header("SK-ConflictBaseFileId"), record.baseFileId);
        QCOMPARE(put.header("SK-ConflictBaseEtag"), record.baseEtag);
        QVERIFY(!put.hasHeader("SK-ConflictBaseMtime"));
        QVERIFY(!put.hasHeader("SK-ConflictInitialBasePath"));
    }

    // The first two rows are put off without an error, with anotherSync asking for a new run. A
    // zero modification time is a real error instead, since another run would find the same time
    // again.
    void testNotUploadedWhenNotFresh_data()
    {
        QTest::addColumn<qint64>("localMtime");
        QTest::addColumn<int>("minimumAgeMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("anotherSync");
        QTest::newRow("changed after discovery") << pastMtime + 10 << 0 << int(SyncFileItem::FileChanging) << true;
        QTest::newRow("modified a second before the upload") << pastMtime + 10 << 2000 << int(SyncFileItem::FileChanging) << true;
        QTest::newRow("zero time") << qint64(0) << 0 << int(SyncFileItem::NormalError) << false;
    }

    // The checks come before any request, so there must be no PUT. In the first row the item says
    // pastMtime while the disk says ten seconds later. In the second the two agree, but the clock
    // stands one second after the write and the minimum age is two. In the third the disk's time
    // is zero.
    void testNotUploadedWhenNotFresh()
    {
        QFETCH(qint64, localMtime);
        QFETCH(int, minimumAgeMs);
        QFETCH(int, status);
        QFETCH(bool, anotherSync);
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(minimumAgeMs);
        auto item = localFile(QStringLiteral("f.txt"), "data");
        if (minimumAgeMs > 0) {
            item->_modtime = localMtime; // discovery saw the fresh time
            // The file's age is taken by the propagator's clock, so a slow machine cannot age it.
            _propagator->setDateTimeProvider(
                std::make_unique<FixedClock>(QDateTime::fromSecsSinceEpoch(localMtime + 1, Qt::UTC)));
        }
        // Overrides the time localFile() set. In the first and third row it now differs from the
        // item's, which is how a change after discovery looks to the job.
        FileSystem::setModTime(_dir->filePath(QStringLiteral("f.txt")), localMtime);
        // A resume record from an earlier attempt. A postponed upload has sent nothing, so the
        // record must survive untouched, which the transfer number 7 shows at the end.
        SyncJournalDb::UploadInfo resume;
        resume._valid = true;
        resume._transferid = 7;
        _journal->setUploadInfo(QStringLiteral("f.txt"), resume);

        QCOMPARE(int(run<PropagateUploadFileV1>(item)), status);
        QVERIFY(_server.requests("PUT").isEmpty());
        QCOMPARE(_propagator->_anotherSyncNeeded, anotherSync);
        // Left for the next run, not failed: nothing for the user to read.
        if (status == SyncFileItem::FileChanging)
            QVERIFY(item->_errorString.isEmpty());
        QCOMPARE(_journal->getUploadInfo(QStringLiteral("f.txt"))._transferid, 7u);
    }

    // Two rows share status 400 and differ only in the exception named in the reply body, so the
    // body has to be read to tell a name the server rejects from any other bad request.
    void testServerErrors_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("exception");
        QTest::addColumn<int>("status");
        QTest::newRow("412") << 412 << QByteArray("Sabre\\DAV\\Exception\\PreconditionFailed") << int(SyncFileItem::SoftError);
        QTest::newRow("507") << 507 << QByteArray("Sabre\\DAV\\Exception\\InsufficientStorage") << int(SyncFileItem::DetailError);
        QTest::newRow("400 invalid path") << 400 << QByteArray("OCA\\DAV\\Connector\\Sabre\\Exception\\InvalidPath")
                                          << int(SyncFileItem::FileNameInvalidOnServer);
        QTest::newRow("400 other") << 400 << QByteArray("Sabre\\DAV\\Exception\\BadRequest") << int(SyncFileItem::NormalError);
    }

    void testServerErrors()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, exception);
        QFETCH(int, status);
        // The error document of a SabreDAV server: the exception class is for the program, the
        // message for the user. The message appears in the item's error only where the client has
        // no better text of its own.
        const QByteArray body = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\"><s:exception>"
            + exception + "</s:exception><s:message>nope</s:message></d:error>";
        // No hit limit, so the fault stays in force for dir/big.bin. The other two names in the
        // folder do not match it.
        _server.addFault(ServerFault::on("PUT", filesBase + QStringLiteral("dir/big.bin"))
                                  .answer(httpStatus, body)
                                  .header("Content-Type", "application/xml"));
        // Connected before the upload so that the quota signal of the 507 row is not missed.
        QSignalSpy quota(_propagator.data(), &SkarvelPropagator::insufficientRemoteStorage);

        auto item = localFile(QStringLiteral("dir/big.bin"), content(100));
        QCOMPARE(int(run<PropagateUploadFileV1>(item)), status);
        QCOMPARE(int(item->_httpErrorCode), httpStatus);

        if (httpStatus == 412) {
            // What happened, not the server's sentence about a header.
            QCOMPARE(item->_errorString, QStringLiteral("The file changed on the server since it was last synced; it is looked at again in the next sync."));
            QVERIFY(_propagator->_anotherSyncNeeded);
            // The count of failures is kept with the resume record.
            // testRepeated412ResetsTheResumeRecord shows where it leads.
            QCOMPARE(_journal->getUploadInfo(QStringLiteral("dir/big.bin"))._errorCount, 1);
        } else if (httpStatus == 507) {
            QCOMPARE(item->_errorString, QStringLiteral("Upload of 100 B exceeds the quota for the folder"));
            QCOMPARE(quota.count(), 1);
            // A file at least as large in the same folder fails without a request; a smaller one goes.
            _server.clearRequests();
            // The refused upload had 100 bytes. Another of 100 bytes cannot fit either and ends
            // without a request, while 99 bytes might still fit and are tried. The limit is thus
            // the smallest size known to fail, and an equal size counts as failing.
            auto larger = localFile(QStringLiteral("dir/larger.bin"), content(100));
            QCOMPARE(run<PropagateUploadFileV1>(larger), SyncFileItem::DetailError);
            QCOMPARE(_server.requests().size(), 0);
            auto smaller = localFile(QStringLiteral("dir/small.bin"), content(99));
            FileTree::Error error = FileTree::Error::None;
            // The fault answered for big.bin, so the folder was never needed until now. small.bin
            // is the first file the server really stores there.
            tree()->makeFolder(QStringLiteral("dir"), &error);
            QCOMPARE(run<PropagateUploadFileV1>(smaller), SyncFileItem::Success);
        } else if (status == SyncFileItem::FileNameInvalidOnServer) {
            QCOMPARE(item->_errorString, QStringLiteral("Unable to upload an item with invalid characters"));
        } else {
            QVERIFY(item->_errorString.contains(QStringLiteral("nope")));
        }
    }

    // Rows around the limit: two earlier errors make this failure the third and the record stays,
    // three make it the fourth and the record goes.
    void testRepeated412ResetsTheResumeRecord_data()
    {
        QTest::addColumn<int>("earlierErrors");
        QTest::addColumn<bool>("kept");
        QTest::newRow("third failure keeps it") << 2 << true;
        QTest::newRow("fourth failure resets it") << 3 << false;
    }

    // A chunk refused with 412 again and again may mean that the stored chunks themselves are the
    // obstacle. After the fourth failure in a row the record is dropped, so the next attempt
    // starts a new transfer instead of resuming into the same answer.
    void testRepeated412ResetsTheResumeRecord()
    {
        QFETCH(int, earlierErrors);
        QFETCH(bool, kept);
        const QByteArray data = content(chunk * 2);
        auto item = localFile(QStringLiteral("f.bin"), data);
        SyncJournalDb::UploadInfo resume = resumeRecord(item, 9);
        resume._errorCount = earlierErrors;
        _journal->setUploadInfo(QStringLiteral("f.bin"), resume);
        // The number in the chunk's name is the transfer id combined with the chunk size by
        // exclusive or: 9 and 1000 give 993, so the path ends in f.bin-chunking-993-2-0. A
        // different chunk size therefore never mixes its pieces into the same remote transfer. The
        // 2 is the number of chunks, the 0 the index of the first.
        const QString chunkPath = filesBase + QStringLiteral("f.bin-chunking-%1-2-0").arg(9u ^ uint(chunk));
        _server.addFault(ServerFault::on("PUT", chunkPath).answer(412));

        QCOMPARE(run<PropagateUploadFileV1>(item), SyncFileItem::SoftError);
        const SyncJournalDb::UploadInfo after = _journal->getUploadInfo(QStringLiteral("f.bin"));
        QCOMPARE(after._valid, kept);
        if (kept)
            QCOMPARE(after._errorCount, earlierErrors + 1);
    }

    // The reply to a single PUT is lost and the network layer sends it again: the repeat's
    // If-None-Match or If-Match fails on what the first one stored. Only when the target holds
    // what was sent is that a success; content of another client stays a failed precondition.
    void testRepeatedPutAfterLostReply_data()
    {
        // The other-content row has the same size as what was sent, so that size alone cannot
        // decide whose file is stored.
        QTest::addColumn<bool>("changedFile");
        QTest::addColumn<bool>("otherContent");
        QTest::addColumn<int>("status");
        QTest::newRow("new file") << false << false << int(SyncFileItem::Success);
        QTest::newRow("changed file") << true << false << int(SyncFileItem::Success);
        QTest::newRow("another client's content, same size") << true << true << int(SyncFileItem::SoftError);
    }

    // Whichever way the 412 came about, the job must ask the server what the target holds, with
    // exactly one PROPFIND. If it is the content just sent, etag and file id from that listing
    // complete the item; if not, the 412 stands and no journal record is written.
    void testRepeatedPutAfterLostReply()
    {
        QFETCH(bool, changedFile);
        QFETCH(bool, otherContent);
        QFETCH(int, status);
        const QString name = QStringLiteral("lost put.txt");
        const QByteArray data = "new content";
        tree()->remove(name);
        auto item = localFile(name, data, changedFile ? FsWalkEnums::FSWALK_INSTRUCTION_SYNC : FsWalkEnums::FSWALK_INSTRUCTION_NEW);
        FileTree::Error error = FileTree::Error::None;
        if (changedFile) {
            QVERIFY(tree()->writeFile(name, "old", pastMtime, &error));
            // The item's etag is that of the old content. The first PUT replaces it, so the
            // repeated PUT with the same If-Match can no longer succeed.
            item->_etag = tree()->find(name)->etag;
        }
        // Eleven bytes, as many as "new content".
        const QByteArray other = "oth content";
        if (otherContent) {
            // Another client wrote the file since discovery; the PUT fails its If-Match at once.
            QVERIFY(tree()->writeFile(name, other, pastMtime, &error));
            // Set by hand so that the listing shows a checksum. With equal size and time it is
            // what tells the two contents apart.
            tree()->find(name)->checksums = sha1Header(other);
            _server.addFault(ServerFault::on("PUT", filesBase + name).answer(412).hits(1));
        } else {
            // The server carries out the request and then drops the connection instead of
            // replying. hits(1) lets the repeated PUT get its answer.
            _server.addFault(ServerFault::on("PUT", filesBase + name).deliver(ReplyDelivery::Mode::Drop).hits(1));
        }
        // Status codes of the PUTs in the order they were answered. They tell the lost first
        // attempt from the repeat, which the item's final status does not show.
        QVector<int> answers;
        QMetaObject::Connection hook = connect(&_server, &TestServer::requestAnswered, this,
            [&](const HttpRequest &request, int answer) {
                if (request.method == "PUT")
                    answers.append(answer);
            });

        QCOMPARE(int(run<PropagateUploadFileV1>(item)), status);
        disconnect(hook);
        QCOMPARE(answers.last(), 412);
        QCOMPARE(_server.requests("PROPFIND", filesBase + name).size(), 1);
        const FileTree::Node *stored = tree()->find(name);
        QVERIFY(stored);
        SyncJournalFileRecord record;
        // The call succeeds also when the journal has no entry. Whether there is one is told by
        // isValid() on the record.
        QVERIFY(_journal->getFileRecord(name, &record));
        if (otherContent) {
            QCOMPARE(stored->content, other);
            QCOMPARE(int(item->_httpErrorCode), 412);
            QVERIFY(!record.isValid());
            return;
        }
        QCOMPARE(answers.size(), 2);
        QCOMPARE(stored->content, data);
        QCOMPARE(item->_etag, stored->etag);
        QCOMPARE(item->_fileId, stored->fileId);
        QVERIFY(item->_errorString.isEmpty());
        QVERIFY(record.isValid());
        QCOMPARE(record._etag, stored->etag);
        QVERIFY(!_propagator->_anotherSyncNeeded);
    }

    // recordKept says whether the journal still remembers the poll address afterwards. A clear
    // answer from the server, good or bad, ends the matter, but an unreadable one leaves the
    // result open, so that address is kept.
    void testPolling_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("recordKept");
        // The etag inside the JSON text carries its own quotes. They must be stripped like those
        // of the header, so the item ends up with polled.
        const QByteArray finished = "{\"status\":\"finished\",\"errorCode\":0,\"fileId\":\"00000099vantora\",\"ETag\":\"\\\"polled\\\"\"}";
        QTest::newRow("started then finished") << QByteArray("/ocs/v2.php/apps/async/jobs/a") << QList<QByteArray>{"{\"status\":\"started\"}", finished}
                                               << int(SyncFileItem::Success) << QString() << false;
        // The location has no leading slash here, so both forms a server may send are covered.
        QTest::newRow("error") << QByteArray("ocs/v2.php/apps/async/jobs/b")
                               << QList<QByteArray>{"{\"status\":\"error\",\"errorCode\":507,\"errorMessage\":\"Quota\"}"}
                               << int(SyncFileItem::NormalError) << QStringLiteral("Quota") << false;
        QTest::newRow("bad json") << QByteArray("/ocs/v2.php/apps/async/jobs/c") << QList<QByteArray>{"{not json"}
                                  << int(SyncFileItem::NormalError) << QStringLiteral("Invalid JSON reply from the poll URL") << true;
        QTest::newRow("no location") << QByteArray() << QList<QByteArray>{} << int(SyncFileItem::NormalError)
                                     << QStringLiteral("Poll URL missing") << false;
    }

    // The PUT is answered 202 with an address where the result can be fetched later. The item may
    // finish only when that address has reported the end, and it then takes etag and file id from
    // there instead of from the PUT's reply.
    void testPolling()
    {
        QFETCH(QByteArray, location);
        QFETCH(QList<QByteArray>, replies);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, recordKept);
        RawHeaders headers;
        if (!location.isEmpty())
            headers.append({"SK-JobStatus-Location", location});
        _server.addFault(ServerFault::on("PUT", filesBase + QStringLiteral("p.txt")).answer(202).withHeaders(headers));
        // The poll replies are registered under the real request path, so a slash is put in front
        // where the header had none.
        if (!location.isEmpty())
            _chunked->setPollReplies((location.startsWith('/') ? QString() : QStringLiteral("/")) + QString::fromUtf8(location), replies);

        auto item = localFile(QStringLiteral("p.txt"), "x");
        QCOMPARE(int(run<PropagateUploadFileV1>(item)), status);
        QCOMPARE(item->_errorString, error);
        QCOMPARE(_journal->getPollInfos().size(), recordKept ? 1 : 0);
        if (status == SyncFileItem::Success) {
            QCOMPARE(item->_etag, QByteArray("polled"));
            QCOMPARE(item->_fileId, QByteArray("00000099vantora"));
            // One GET returned started and the second finished, which proves that the first answer
            // did not end the polling.
            QCOMPARE(_server.requests("GET").size(), 2);
        }
    }

    // A size of 0 divides into no chunks at all, yet one request has to go out or the file would
    // never exist on the server. It takes the form of a plain upload, with a total length of 0 and
    // no chunk header.
    void testOldChunkingEmptyFile()
    {
        auto item = localFile(QStringLiteral("empty"), QByteArray());
        QCOMPARE(run<PropagateUploadFileV1>(item), SyncFileItem::Success);
        const auto puts = _server.requests("PUT");
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first().header("SK-Total-Length"), QByteArray("0"));
        QVERIFY(!puts.first().hasHeader("SK-Chunked"));
    }

    // 2500 bytes make chunks of 1000, 1000 and 500 bytes. The last one completes the file on the
    // server, so it must not overtake the others even when parallel sending is on. It is also the
    // one that carries the checksum, which covers the whole file.
    void testOldChunkingOrder()
    {
        qputenv("SKARVEL_PARALLEL_CHUNK", "1");
        const QByteArray data = content(chunk * 5 / 2);
        auto item = localFile(QStringLiteral("big.bin"), data);
        QCOMPARE(run<PropagateUploadFileV1>(item), SyncFileItem::Success);

        const auto puts = _server.requests("PUT");
        QCOMPARE(puts.size(), 3);
        // Chunks 0 and 1 travel together, in either order; the short last one goes alone after them.
        QStringList firstTwo;
        for (int i = 0; i < 2; ++i) {
            // Four characters take the number of chunks and the index, for example -3-0, and leave
            // out the random transfer number.
            firstTwo << puts[i].path.right(4);
            QCOMPARE(puts[i].body.size(), int(chunk));
            QVERIFY(!puts[i].hasHeader("SK-Checksum"));
        }
        // Sorted because the two parallel chunks may arrive in either order.
        firstTwo.sort();
        QCOMPARE(firstTwo, (QStringList{QStringLiteral("-3-0"), QStringLiteral("-3-1")}));
        QVERIFY(puts[2].path.endsWith(QStringLiteral("-3-2")));
        QCOMPARE(puts[2].body.size(), int(chunk / 2));
        QVERIFY(puts[2].header("SK-Checksum").startsWith("SHA1:"));
        QCOMPARE(puts[2].header("SK-Chunked"), QByteArray("1"));
        QCOMPARE(tree()->find(QStringLiteral("big.bin"))->content, data);
    }

    // A transfer cut off after two chunks resumes from the stored chunk; chunks of the content
    // before an in-place rewrite that kept size and time are not reused.
    void testOldChunkingResume_data()
    {
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("resumes from the stored chunk") << false;
        QTest::newRow("starts over after a rewrite") << true;
    }

    // Both rows begin with the same journal record and the same two stored chunks. Without a
    // rewrite just chunks 2, 3 and 4 are sent. After a rewrite five are sent under another
    // transfer number, or the server would join old and new content.
    void testOldChunkingResume()
    {
        QFETCH(bool, rewritten);
        tree()->remove(QStringLiteral("r.bin"));
        const QByteArray old = content(chunk * 5);
        auto item = localFile(QStringLiteral("r.bin"), old);
        if (!rewritten)
            item->_checksumHeader = sha1Header(old);
        // Made before the rewrite below, so it holds the stamp of the old content. That stamp is
        // the sole sign of the rewrite, because size and modification time are kept.
        SyncJournalDb::UploadInfo resume = resumeRecord(item, 12345);
        // Number of the next chunk to send: 0 and 1 count as stored.
        resume._chunk = 2;
        _journal->setUploadInfo(QStringLiteral("r.bin"), resume);
        // The server already holds chunks 0 and 1 of this transfer, so chunk 4 completes the file.
        const uint remoteId = 12345u ^ uint(chunk);
        for (int n : {0, 1})
            _chunked->addOldChunk(alice, QStringLiteral("r.bin"), remoteId, n, old.mid(n * int(chunk), int(chunk)));
        QByteArray now = old;
        if (rewritten) {
            // Just the part covered by the stored chunks is changed. If they were wrongly reused,
            // the result would equal the old content and the last check would fail.
            now.replace(0, int(chunk) * 2, QByteArray(int(chunk) * 2, 'N'));
            QVERIFY(rewriteKeepingTime(_dir->filePath(QStringLiteral("r.bin")), now, pastMtime));
        }

        QCOMPARE(run<PropagateUploadFileV1>(item), SyncFileItem::Success);
        QStringList paths;
        for (const HttpRequest &put : _server.requests("PUT"))
            paths << put.path;
        if (rewritten) {
            QCOMPARE(paths.size(), 5);
            for (const QString &path : qAsConst(paths))
                QVERIFY(!path.contains(QString::number(remoteId)));
        } else {
            const QString prefix = filesBase + QStringLiteral("r.bin-chunking-%1-5-").arg(remoteId);
            QCOMPARE(paths, (QStringList{prefix + QLatin1Char('2'), prefix + QLatin1Char('3'), prefix + QLatin1Char('4')}));
        }
        QCOMPARE(tree()->find(QStringLiteral("r.bin"))->content, now);
    }

    // The server answers one chunk 500 for good. Each attempt ends as that server error,
    // whatever the chunks sent beside it did (went through first, or were cut off by the
    // failure), so the file waits out the server-error back-off: an hour of runs, one a minute,
    // tries it at minutes 0, 1, 4 and 15 (back-offs of 25 s, 125 s, 625 s and 3125 s).
    void testChunkFailingForGoodFollowsTheBackoff_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("beside"); // what the chunks sent beside the failing one do
        QTest::addColumn<int>("failing");
        QTest::newRow("old chunking, parallel chunks cut off by the failure")
            << QStringLiteral("old, parallel") << QStringLiteral("cut off") << 0;
        QTest::newRow("old chunking, parallel chunks answered first")
            << QStringLiteral("old, parallel") << QStringLiteral("answered first") << 0;
        QTest::newRow("old chunking, one chunk at a time") << QStringLiteral("old") << QString() << 0;
        QTest::newRow("new chunking") << QStringLiteral("new") << QString() << 0;
        // Each try is a new transfer (the file's change time moved, as a chmod moves it, so the
        // chunks on the server are not taken): the chunks it sends again up to the failing one
        // are no progress past the earlier try.
        QTest::newRow("old chunking, a later chunk") << QStringLiteral("old") << QString() << 2;
        QTest::newRow("new chunking, a later chunk") << QStringLiteral("new") << QString() << 2;
    }

    // Sends a file of five chunks through the real sync engine, once a simulated minute for an
    // hour, while one chunk is refused with 500. The error blacklist decides in which runs the
    // file is tried, and the test records those minutes. Each try must count as the same server
    // error with a growing retry count, or the waiting times would start over.
    void testChunkFailingForGoodFollowsTheBackoff()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, beside);
        QFETCH(int, failing);
        // An engine, server, account and journal of its own, since whole sync runs are needed here
        // rather than single jobs. The members of the class play no part apart from cleanup()
        // removing the environment variable.
        SyncFixture f;
        QVERIFY(f.isReady());
        ChunkedUploads chunkedUploads(&f.server());
        const bool ng = protocol == QLatin1String("new");
        QVariantMap dav;
        if (ng)
            dav.insert(QStringLiteral("chunking"), QStringLiteral("1.0"));
        else if (protocol == QLatin1String("old"))
            dav.insert(QStringLiteral("chunkingParallelUploadDisabled"), true);
        else
            qputenv("SKARVEL_PARALLEL_CHUNK", "1");
        f.account()->setCapabilities({{QStringLiteral("dav"), dav}});
        SyncOptions options = f.engine().syncOptions();
        // All three sizes are equal, so the file has five chunks in each run and the paths below
        // keep fitting.
        options._chunkSize = options._minChunkSize = options._maxChunkSize = chunk;
        f.engine().setSyncOptions(options);
        QVERIFY(f.writeLocal(QStringLiteral("big.bin"), content(chunk * 5)));
        // With the first chunk no attempt ever gets past it; chunks 1 and 2 go beside it.
        const QString oldChunk = QRegularExpression::escape(filesBase) + QStringLiteral("big\\.bin-chunking-\\d+-5-%1");
        const QString pattern = ng ? QRegularExpression::escape(uploadsBase) + QStringLiteral("\\d+/") + chunkName(failing)
                                   : oldChunk.arg(failing);
        ServerFault fault = ServerFault::on("PUT", pattern).byPattern().answer(500);
        if (beside == QLatin1String("cut off")) {
            // The replies to chunks 1 and 2 are held and not released, so both are still open when
            // chunk 0 fails.
            f.server().addFault(ServerFault::on("PUT", oldChunk.arg(QStringLiteral("[12]"))).byPattern().deliver(ReplyDelivery::Mode::Hold));
        } else if (beside == QLatin1String("answered first")) {
            // Chunk 3 goes out once chunk 1 or 2 was answered: only then does the 500 come, also
            // when the server takes chunk 3 in before the whole of chunk 0.
            fault.deliver(ReplyDelivery::Mode::Hold);
            // The flag is shared, not copied, because the lambda itself is copied into two
            // connections and both have to see the same state. It is set back on release, so the
            // next try waits for its own chunk 3.
            const auto releaseOnceBoth = [&f, chunk3Seen = std::make_shared<bool>(false)](const HttpRequest &request) {
                *chunk3Seen = *chunk3Seen || request.path.endsWith(QLatin1String("-5-3"));
                if (*chunk3Seen && f.server().heldReplyCount() > 0) {
                    *chunk3Seen = false;
                    f.server().releaseHeldReplies();
                }
            };
            connect(&f.server(), &TestServer::requestReceived, this, releaseOnceBoth);
            // A reply is held only after requestAnswered; look again once it is.
            // The server is the context: a look still queued when the row ends goes with its fixture.
            connect(&f.server(), &TestServer::requestAnswered, this, [releaseOnceBoth, &f](const HttpRequest &request) {
                QTimer::singleShot(0, &f.server(), [releaseOnceBoth, request] { releaseOnceBoth(request); });
            });
        }
        f.server().addFault(fault);
        const QRegularExpression failingPath(QRegularExpression::anchoredPattern(pattern));
        // Counts over the whole test, as the request list is not cleared between runs. A run has
        // tried the file exactly when the count grew.
        const auto failingPuts = [&] {
            int count = 0;
            for (const HttpRequest &request : f.server().requests("PUT"))
                count += failingPath.match(request.path).hasMatch() ? 1 : 0;
            return count;
        };

        // The back-off reads this variable through the installed source, so advancing it in the
        // loop stands for waiting. It is captured by reference: the guard below is declared later,
        // hence destroyed earlier, and removes the source before the variable is gone.
        qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        ErrorBlacklistClock::setSource([&nowMs] { return nowMs; });
        const auto restoreClock = qScopeGuard([] { ErrorBlacklistClock::setSource({}); });
        QList<int> triedAt;
        const QString local = f.localPath() + QStringLiteral("big.bin");
        // Failing at minute 0 with 25 s to wait makes the file due by minute 1. From there 125 s
        // end at 3:05, so minute 4 is next; 625 s end at 14:25, so minute 15; 3125 s end at 67:05,
        // after the last run at minute 59.
        for (int minute = 0; minute < 60; ++minute, nowMs += 60 * 1000) {
            // Setting the same permissions again changes nothing in the file but moves its change
            // time, so the resume record no longer fits and the try starts a new transfer.
            if (failing > 0)
                QVERIFY(QFile::setPermissions(local, QFile::permissions(local)));
            const int before = failingPuts();
            f.runSync();
            if (failingPuts() == before)
                continue;
            triedAt.append(minute);
            const SyncFileItemPtr item = f.completedItem(QStringLiteral("big.bin"));
            QVERIFY2(item, "the run ended without the file");
            QCOMPARE(int(item->_httpErrorCode), 500);
            const SyncJournalErrorBlacklistRecord entry = f.journal().errorBlacklistEntry(QStringLiteral("big.bin"));
            QCOMPARE(entry._errorCategory, SyncJournalErrorBlacklistRecord::Normal);
            // One more with each try. A count set back to 1 would give short waits again, and the
            // file would be sent far more often than four times.
            QCOMPARE(entry._retryCount, triedAt.size());
        }
        QCOMPARE(triedAt, (QList<int>{0, 1, 4, 15}));
        QCOMPARE(failingPuts(), 4);
    }

    // Plain WebDAV servers answer every PUT with an ETag; only the last chunk's reply completes the file.
    void testOldChunkingIgnoresEtagOfEarlierChunks()
    {
        _chunked->setEtagOnEveryChunk(true);
        const QByteArray data = content(chunk * 3);
        auto item = localFile(QStringLiteral("c.bin"), data);
        QCOMPARE(run<PropagateUploadFileV1>(item), SyncFileItem::Success);
        QCOMPARE(_server.requests("PUT").size(), 3);
        const FileTree::Node *node = tree()->find(QStringLiteral("c.bin"));
        QVERIFY(node);
        QCOMPARE(node->content, data);
        QCOMPARE(item->_etag, node->etag);
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("c.bin"), &record) && record.isValid());
        QCOMPARE(record._etag, node->etag);
    }

    // The error depends on whether the reply ended a single request or a chunked transfer; ten
    // bytes go as one, 3000 as three chunks.
    void testCompletingReplyWithoutEtag_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("single upload") << qint64(10) << QStringLiteral("The server did not return an ETag for the uploaded file");
        QTest::newRow("last chunk") << 3 * chunk << QStringLiteral("The server did not acknowledge the last chunk. (No e-tag was present)");
    }

    // A success code without an ETag is not enough: the client could not tell later whether the
    // file on the server is the one it sent. So the item fails and no file record is written.
    void testCompletingReplyWithoutEtag()
    {
        QFETCH(qint64, size);
        QFETCH(QString, error);
        _chunked->setEtagOnEveryChunk(true);
        auto item = localFile(QStringLiteral("e.bin"), content(size));
        // The record fixes the transfer number in advance, which lets the fault name the last
        // chunk exactly. 31 and 1000 combine to 1015, so that path ends in
        // e.bin-chunking-1015-3-2.
        SyncJournalDb::UploadInfo resume = resumeRecord(item, 31);
        _journal->setUploadInfo(QStringLiteral("e.bin"), resume);
        const QString completing = size > chunk ? QStringLiteral("e.bin-chunking-%1-3-2").arg(31u ^ uint(chunk)) : QStringLiteral("e.bin");
        _server.addFault(ServerFault::on("PUT", filesBase + completing).answer(201));

        QCOMPARE(run<PropagateUploadFileV1>(item), SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, error);
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("e.bin"), &record));
        QVERIFY(!record.isValid());
        // Nothing is known about what the server made of the chunks: the next transfer starts over.
        if (size > chunk)
            QVERIFY(!_journal->getUploadInfo(QStringLiteral("e.bin"))._valid);
    }

    // The server joined the file but the reply to the last chunk was lost; the network layer
    // sends the chunk again, which finds no transfer left and is answered 201 without an ETag.
    // The target holds what was sent: the item is a success, not an error.
    void testOldChunkingLastChunkReplyLost()
    {
        const QString name = QStringLiteral("lost last.bin");
        tree()->remove(name);
        const QByteArray data = content(chunk * 3);
        auto item = localFile(name, data);
        // No resume record here, so the transfer number is random and is matched by pattern. The
        // last of three chunks has index 2.
        const QString lastChunk = QRegularExpression::escape(filesBase + name) + QStringLiteral("-chunking-\\d+-3-2");
        _server.addFault(ServerFault::on("PUT", lastChunk).byPattern().deliver(ReplyDelivery::Mode::Drop).hits(1));
        QVector<int> answers;
        QMetaObject::Connection hook = connect(&_server, &TestServer::requestAnswered, this,
            [&](const HttpRequest &request, int answer) {
                if (request.path.endsWith(QLatin1String("-3-2")))
                    answers.append(answer);
            });

        QCOMPARE(run<PropagateUploadFileV1>(item), SyncFileItem::Success);
        disconnect(hook);
        // The first 201 is the one whose reply was lost and the second answers the repeat. Neither
        // shows a failure, so it is the absent ETag that makes the job look at the target.
        QCOMPARE(answers, (QVector<int>{201, 201}));
        const FileTree::Node *stored = tree()->find(name);
        QVERIFY(stored);
        QCOMPARE(stored->content, data);
        QCOMPARE(item->_etag, stored->etag);
        QCOMPARE(item->_fileId, stored->fileId);
        QVERIFY(item->_errorString.isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(name, &record) && record.isValid());
        QCOMPARE(record._etag, stored->etag);
        // The upload is known to be complete, so unlike after an unexplained reply without ETag,
        // the record goes because it is done with.
        QVERIFY(!_journal->getUploadInfo(name)._valid);
    }

    // The file is rewritten while its chunks go up, its size and modification time put back,
    // in place or by a rename over it. Chunks of two contents are never joined: the item is
    // left for the next run, which sends the new content whole.
    void testRewrittenWhileChunksGoUp_data()
    {
        // The column byRename separates two ways to replace content: writing in place keeps the
        // inode and moves the change time, a rename brings another inode.
        QTest::addColumn<bool>("ng");
        QTest::addColumn<bool>("byRename");
        QTest::addColumn<int>("atChunk");
        QTest::newRow("old chunking, in place, first chunk") << false << false << 0;
        QTest::newRow("old chunking, in place, chunk before the last") << false << false << 2;
        QTest::newRow("old chunking, by rename") << false << true << 1;
        QTest::newRow("new chunking, by rename") << true << true << 1;
    }

    // The change happens while the server receives a given chunk, so some chunks are of the old
    // content and others may be of the new. The job has to notice before the request that
    // completes the file. The target must then not exist and the resume record must be gone, since
    // its chunks cannot be used any more.
    void testRewrittenWhileChunksGoUp()
    {
        QFETCH(bool, ng);
        QFETCH(bool, byRename);
        QFETCH(int, atChunk);
        const QString name = QStringLiteral("rewritten.bin");
        tree()->remove(name);
        const QByteArray old = content(chunk * 4);
        // Same length as the old content, so the size gives no hint, but every chunk differs from
        // its old counterpart.
        const QByteArray now(old.size(), 'N');
        auto item = localFile(name, old);
        const QString full = _dir->filePath(name);
        // End of the path of the chunk that triggers the change: a slash and 16 digits for the
        // newer protocol, or -4- and the index for the old one, as the file has four chunks.
        const QString atPath = ng ? QLatin1Char('/') + chunkName(atChunk) : QStringLiteral("-4-%1").arg(atChunk);
        QMetaObject::Connection hook = connect(&_server, &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            if (request.method != "PUT" || !request.path.endsWith(atPath))
                return;
            if (!byRename) {
                QVERIFY(rewriteKeepingTime(full, now, pastMtime));
                return;
            }
            const QString other = full + QStringLiteral(".new");
            QVERIFY(writeFile(other, now));
            // The time is set on the new file before it takes the name, so the watched path at no
            // moment shows a fresh time.
            QVERIFY(FileSystem::setModTime(other, pastMtime));
            QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(full).constData()), 0);
        });
        const auto status = ng ? run<PropagateUploadFileNG>(item) : run<PropagateUploadFileV1>(item);
        // Taken off before the retry. That one sends a chunk with the same ending, which would
        // trigger another rewrite.
        disconnect(hook);
        QCOMPARE(status, SyncFileItem::FileChanging);
        QVERIFY(item->_errorString.isEmpty());
        QVERIFY(_propagator->_anotherSyncNeeded);
        QVERIFY(!tree()->find(name));
        QVERIFY(!_journal->getUploadInfo(name)._valid);

        // The file is already on disk, so just an item is made for it. Its size equals the old
        // one, and the retry must still read and send the new bytes.
        auto retry = discoveredItem(name, now.size());
        QCOMPARE(ng ? run<PropagateUploadFileNG>(retry) : run<PropagateUploadFileV1>(retry), SyncFileItem::Success);
        QCOMPARE(tree()->find(name)->content, now);
    }

    // A file is seen by discovery, then written again before its upload begins: emptied by a
    // writer that fills it next, or written within the last two seconds where the time cut to
    // whole seconds looks older. Either way it waits for the next run.
    void testWrittenSinceDiscoveryWaits_data()
    {
        // v1 and v1 chunked use the same job class and differ in the file size alone. What is
        // emptied has to be noticed with one request as well as with several.
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("change");
        QTest::newRow("single upload, emptied") << QStringLiteral("v1") << QStringLiteral("emptied");
        QTest::newRow("old chunking, emptied") << QStringLiteral("v1 chunked") << QStringLiteral("emptied");
        QTest::newRow("new chunking, emptied") << QStringLiteral("ng") << QStringLiteral("emptied");
        QTest::newRow("single upload, written 1.4 s ago") << QStringLiteral("v1") << QStringLiteral("fresh");
        QTest::newRow("new chunking, written 1.4 s ago") << QStringLiteral("ng") << QStringLiteral("fresh");
    }

    // Covers changes between discovery and the start of the job, when nothing has been sent. The
    // job compares the file as it is now with the item and waits if they differ or if the file is
    // too young; no PUT may go out and the name stays free on the server.
    void testWrittenSinceDiscoveryWaits()
    {
        QFETCH(QString, job);
        QFETCH(QString, change);
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(2000);
        const QString name = QStringLiteral("written.bin");
        tree()->remove(name);
        // 500 bytes fit into a single request, 3000 need three chunks. The item keeps this size
        // when the file is emptied below.
        auto item = localFile(name, content(job == QLatin1String("v1") ? chunk / 2 : chunk * 3));
        const QString full = _dir->filePath(name);
        if (change == QLatin1String("emptied")) {
            QVERIFY(writeFile(full, QByteArray()));
            // With the old time put back, the size of 0 against the item's size is the visible
            // difference.
            QVERIFY(FileSystem::setModTime(full, pastMtime));
        } else {
            // Written 1.4 s before the upload's clock: 2.4 s by the whole second discovery saw.
            const qint64 written = pastMtime * 1000 + 600;
            // QFile is used here because the time needs its milliseconds, which setModTime() with
            // whole seconds cannot give. It must be open for writing to have its time set.
            QFile file(full);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(written, Qt::UTC), QFileDevice::FileModificationTime));
            file.close();
            _propagator->setDateTimeProvider(std::make_unique<FixedClock>(QDateTime::fromMSecsSinceEpoch(written + 1400, Qt::UTC)));
        }

        const auto status = job == QLatin1String("ng") ? run<PropagateUploadFileNG>(item) : run<PropagateUploadFileV1>(item);
        QCOMPARE(status, SyncFileItem::FileChanging);
        QVERIFY(_propagator->_anotherSyncNeeded);
        QVERIFY(_server.requests("PUT").isEmpty());
        QVERIFY(!tree()->find(name));
    }

    // A writer empties the file and fills it again: a stat between the two shows size 0 with the
    // old times, and so may every later stat of the run, while the folder watcher reports the
    // rewrite. What was read is not sent and the file waits for the next run; a chunked transfer
    // is given up when the report comes while its chunks go up.
    void testOnlyOpenedGoesUpOnce_data()
    {
        QTest::addColumn<QString>("job");
        QTest::newRow("single upload") << QStringLiteral("v1");
        QTest::newRow("old chunking") << QStringLiteral("v1 chunked");
        QTest::newRow("new chunking") << QStringLiteral("ng");
    }

    // Another program (an indexer, a tag reader) opens and closes the file while it goes up,
    // and the folder watcher reports it: nothing changed, so the upload completes.
    void testOnlyOpenedGoesUpOnce()
    {
        QFETCH(QString, job);
        const QString name = QStringLiteral("opened.bin");
        tree()->remove(name);
        auto reports = std::make_shared<WatcherReports>();
        // Set before the job is made, so the report added below is there when the upload begins.
        _propagator->setWatcherReports(reports);
        const QByteArray data = content(job == QLatin1String("v1") ? 10 : chunk * 3);
        auto item = localFile(name, data);
        reports->add(name);
        QMetaObject::Connection hook = connect(&_server, &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            if (request.method != "PUT")
                return;
            // Opened for writing but closed without a write, so size and times stay as they were.
            // A report alone must not stop the transfer, or an indexer running beside the client
            // could keep a file from ever being uploaded.
            QFile opened(_dir->filePath(name));
            if (opened.open(QIODevice::ReadWrite))
                opened.close();
        });

        const auto status = job == QLatin1String("ng") ? run<PropagateUploadFileNG>(item) : run<PropagateUploadFileV1>(item);
        disconnect(hook);
        QCOMPARE(status, SyncFileItem::Success);
        QVERIFY(tree()->find(name));
        QCOMPARE(tree()->find(name)->content.toByteArray(), data);
        // One or three requests: nothing was given up and started again in between.
        QCOMPARE(_server.requests("PUT").size(), job == QLatin1String("v1") ? 1 : 3);
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(name, &record) && record.isValid());
        QCOMPARE(record._fileSize, qint64(data.size()));
    }

    // A writer empties the file and fills it next, and discovery saw it empty while the copy last
    // synced held data: it goes up empty only if it is still empty and untouched a moment later.
    void testEmptiedFileConfirmedBeforeSending_data()
    {
        // The same start in both rows: 1500 bytes on the server and in the journal, and an empty
        // file on disk. The difference is whether a writer fills it again while the job is making
        // sure.
        QTest::addColumn<bool>("refilled");
        QTest::newRow("filled again meanwhile") << true;
        QTest::newRow("emptied for good") << false;
    }

    // Sending the empty state too early would replace good content on the server for a moment and
    // pass it on to other clients. If the file is filled again, nothing is sent and server and
    // journal keep the 1500 bytes; if it stays empty, exactly one empty PUT goes out.
    void testEmptiedFileConfirmedBeforeSending()
    {
        QFETCH(bool, refilled);
        const QString name = QStringLiteral("emptied.bin");
        const SyncJournalFileRecord previous = syncedBefore(name, 1500);
        auto item = localFile(name, QByteArray(), FsWalkEnums::FSWALK_INSTRUCTION_SYNC);
        // The etag of the last sync makes this an ordinary update, so the upload would be accepted
        // if it were sent.
        item->_etag = previous._etag;

        std::unique_ptr<RefillingWriter> writer;
        if (refilled)
            writer = std::make_unique<RefillingWriter>(_server, _dir->filePath(name), content(1500), pastMtime);

        const auto status = run<PropagateUploadFileV1>(item);
        // Ended before the checks, so that it takes no part in what follows.
        writer.reset();

        const QVector<HttpRequest> puts = _server.requests("PUT");
        if (refilled) {
            QVERIFY(puts.isEmpty());
            QCOMPARE(status, SyncFileItem::FileChanging);
            QVERIFY(_propagator->_anotherSyncNeeded);
            QCOMPARE(tree()->find(name)->content.toByteArray(), content(1500));
            SyncJournalFileRecord record;
            QVERIFY(_journal->getFileRecord(name, &record));
            QCOMPARE(record._etag, previous._etag);
            QCOMPARE(record._fileSize, previous._fileSize);
            // No request was made, so there is no transfer to remember.
            QVERIFY(!_journal->getUploadInfo(name)._valid);
            return;
        }
        QCOMPARE(puts.size(), 1);
        QVERIFY(puts.first().body.isEmpty());
        QCOMPARE(status, SyncFileItem::Success);
        QCOMPARE(tree()->find(name)->content.toByteArray(), QByteArray());
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(name, &record));
        QCOMPARE(record._fileSize, qint64(0));
    }

    // In the first row the file is empty, so its upload also passes the confirmation for emptied
    // files before the PUT goes out.
    void testChangedBeforeTheReplyIsNotSynced_data()
    {
        QTest::addColumn<QString>("job");
        QTest::addColumn<qint64>("size");
        QTest::newRow("single upload") << QStringLiteral("v1") << qint64(0);
        QTest::newRow("old chunking") << QStringLiteral("v1") << 3 * chunk;
        QTest::newRow("new chunking") << QStringLiteral("ng") << 3 * chunk;
    }

    // A writer refills the file after the request that completes it was read (discovery saw it
    // emptied): the server holds the earlier content, so the item is not synced and the file's
    // record stays; the upload record names what was sent for the next run.
    void testChangedBeforeTheReplyIsNotSynced()
    {
        QFETCH(QString, job);
        QFETCH(qint64, size);
        const QString name = QStringLiteral("rewritten.bin");
        // The journal's old state. The checks at the end compare against it to show that this
        // failed sync did not move it.
        const SyncJournalFileRecord previous = syncedBefore(name, 1500);
        auto item = localFile(name, content(size), FsWalkEnums::FSWALK_INSTRUCTION_SYNC);
        item->_etag = previous._etag;
        const QString path = _dir->filePath(name);
        QMetaObject::Connection hook = connect(&_server, &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            // The request that completes the file: MOVE in the newer protocol, the PUT on the
            // plain path for a single upload, or index 2 of three old-style chunks. By then the
            // whole content has been read, so what goes to the server is still the earlier
            // version.
            const bool completing = request.method == "MOVE" || request.path == filesBase + name
                || request.path.endsWith(QStringLiteral("-3-2"));
            if (completing)
                writeFile(path, content(1500));
        });

        const auto status = job == QLatin1String("ng") ? run<PropagateUploadFileNG>(item) : run<PropagateUploadFileV1>(item);
        disconnect(hook);
        QCOMPARE(status, SyncFileItem::FileChanging);
        QVERIFY(_propagator->_anotherSyncNeeded);
        // The server accepted the upload and holds the content that was sent, although the item
        // does not count as synced.
        QCOMPARE(tree()->find(name)->content.toByteArray().size(), int(size));
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(name, &record));
        QCOMPARE(record._etag, previous._etag);
        QCOMPARE(record._fileSize, previous._fileSize);
        const SyncJournalDb::UploadInfo sent = _journal->getUploadInfo(name);
        QVERIFY(sent._valid);
        // Number 0 marks that there are no chunks to continue. The record serves to recognize the
        // server's new version as the client's own: size and checksum are those sent, so the next
        // run need not see a conflict in it.
        QCOMPARE(sent._transferid, uint(0));
        QCOMPARE(sent._size, size);
        QCOMPARE(sent._contentChecksum, tree()->find(name)->checksums);
        QCOMPARE(sent._contentChecksum, sha1Header(content(size)));
    }

    void testNewFileDoesNotReplaceOneCreatedMeanwhile_data()
    {
        QTest::addColumn<bool>("ng");
        QTest::addColumn<qint64>("size");
        QTest::newRow("single upload") << false << qint64(10);
        QTest::newRow("old chunking") << false << 3 * chunk;
        QTest::newRow("new chunking") << true << 3 * chunk;
    }

    // The item is new, so the request that writes the target has to demand that nothing is there.
    // Another client's file makes it fail with 412, that file stays as it is, and another sync is
    // requested to sort the two out.
    void testNewFileDoesNotReplaceOneCreatedMeanwhile()
    {
        QFETCH(bool, ng);
        QFETCH(qint64, size);
        auto item = localFile(QStringLiteral("n.txt"), content(size));
        // Another client creates the file after discovery.
        FileTree::Error error = FileTree::Error::None;
        tree()->remove(QStringLiteral("n.txt"));
        tree()->writeFile(QStringLiteral("n.txt"), "theirs", pastMtime, &error);

        const auto status = ng ? run<PropagateUploadFileNG>(item) : run<PropagateUploadFileV1>(item);
        QCOMPARE(status, SyncFileItem::SoftError);
        QCOMPARE(int(item->_httpErrorCode), 412);
        QCOMPARE(tree()->find(QStringLiteral("n.txt"))->content, QByteArray("theirs"));
        QVERIFY(_propagator->_anotherSyncNeeded);
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("n.txt"), &record));
        QVERIFY(!record.isValid());
        // Only the request that writes the target carries the condition.
        for (const HttpRequest &request : _server.requests()) {
            // Earlier chunks and the PUTs into the upload folder do not touch the target, so a
            // condition on them would test the wrong path. It belongs to the last old-style chunk,
            // the plain PUT or the MOVE.
            const bool writesTarget = request.method == "MOVE" || request.path == filesBase + QStringLiteral("n.txt")
                || request.path.endsWith(QStringLiteral("-3-2"));
            if (request.method == "PUT" || request.method == "MOVE")
                QCOMPARE(request.header("If-None-Match"), writesTarget ? QByteArray("*") : QByteArray());
        }
        tree()->remove(QStringLiteral("n.txt"));
    }

    // Follows a complete transfer of the newer protocol request by request. 2001 bytes give chunks
    // of 1000, 1000 and 1 byte, so with MKCOL and MOVE there are five requests below the uploads
    // path. The target exists with a known etag, which makes it an update.
    void testNgNewUpload()
    {
        FileTree::Error error = FileTree::Error::None;
        tree()->writeFile(QStringLiteral("ng.bin"), "old", pastMtime, &error);
        const QByteArray etag = tree()->find(QStringLiteral("ng.bin"))->etag;
        const QByteArray data = content(chunk * 2 + 1);
        auto item = localFile(QStringLiteral("ng.bin"), data, FsWalkEnums::FSWALK_INSTRUCTION_SYNC);
        item->_etag = etag;
        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::Success);

        const auto requests = requestsBelow(uploadsBase);
        QCOMPARE(requests.size(), 5);
        QCOMPARE(requests[0].method, QByteArray("MKCOL"));
        QCOMPARE(requests[0].header("SK-Total-Length"), QByteArray::number(data.size()));
        // The folder name is chosen by the job, so it is taken from the first request and the
        // others are checked against it.
        const QString folder = requests[0].path;
        const QList<qint64> offsets{0, chunk, 2 * chunk};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(requests[i + 1].method, QByteArray("PUT"));
            QCOMPARE(requests[i + 1].path, folder + QLatin1Char('/') + chunkName(i));
            QCOMPARE(requests[i + 1].header("SK-Chunk-Offset"), QByteArray::number(offsets[i]));
        }
        const HttpRequest &move = requests[4];
        QCOMPARE(move.method, QByteArray("MOVE"));
        QCOMPARE(move.path, folder + QStringLiteral("/.file"));
        QCOMPARE(move.header("Destination"), QByteArray("/remote.php/dav/files/alice/ng.bin"));
        // If-Match on a MOVE would speak about the source, the assembled .file. The If header
        // names the destination and its etag, so the MOVE fails if the target has changed since
        // the last sync.
        QCOMPARE(move.header("If"), "</remote.php/dav/files/alice/ng.bin> ([\"" + etag + "\"])");
        QVERIFY(!move.hasHeader("If-Match"));
        QCOMPARE(move.header("SK-Total-Length"), QByteArray::number(data.size()));
        QCOMPARE(tree()->find(QStringLiteral("ng.bin"))->content, data);
        QCOMPARE(item->_etag, tree()->find(QStringLiteral("ng.bin"))->etag);
        QVERIFY(!_journal->getUploadInfo(QStringLiteral("ng.bin"))._valid);
    }

    // The checksum is taken while the chunks are read, so a resumed transfer first hashes the
    // chunks the server already holds; either way the final MOVE carries the file's checksum.
    void testNgMoveCarriesTheFilesChecksum_data()
    {
        QTest::addColumn<QList<int>>("chunksOnServer");
        QTest::newRow("new transfer") << QList<int>{};
        QTest::newRow("resumed after two chunks") << QList<int>{0, 1};
    }

    // Sends five chunks, the last with 7 bytes, and compares the checksum of the MOVE with one
    // taken over the whole content. In the resumed row chunks 0 and 1 are not sent, yet they must
    // be part of the sum, so leaving them out while hashing would show here.
    void testNgMoveCarriesTheFilesChecksum()
    {
        QFETCH(QList<int>, chunksOnServer);
        tree()->remove(QStringLiteral("sum.bin"));
        const QByteArray data = content(chunk * 4 + 7);
        auto item = localFile(QStringLiteral("sum.bin"), data);
        const uint transfer = 999;
        if (!chunksOnServer.isEmpty()) {
            // Has to come after localFile(), which writes the file whose stamp the record keeps.
            // The transfer number is also the name of the folder made below.
            _journal->setUploadInfo(QStringLiteral("sum.bin"), resumeRecord(item, transfer));
            FileTree::Error error = FileTree::Error::None;
            _chunked->uploads(alice)->makeFolder(QString::number(transfer), &error);
            for (int n : chunksOnServer)
                _chunked->uploads(alice)->writeFile(QString::number(transfer) + QLatin1Char('/') + chunkName(n),
                                                    data.mid(n * int(chunk), int(chunk)), 0, &error);
        }
        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::Success);

        const auto puts = _server.requests("PUT");
        // Five for a new transfer, three when two chunks were already there.
        QCOMPARE(puts.size(), 5 - chunksOnServer.size());
        // A chunk's PUT is not given the file's checksum; it is known in full only once the last
        // chunk has been read.
        for (const HttpRequest &put : puts)
            QVERIFY(!put.hasHeader("SK-Checksum"));
        const auto moves = _server.requests("MOVE");
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().header("SK-Checksum"), sha1Header(data));
        // The checksum found while sending also goes into the item, and from there into the
        // journal record checked below.
        QCOMPARE(item->_checksumHeader, sha1Header(data));
        QCOMPARE(tree()->find(QStringLiteral("sum.bin"))->content, data);
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("sum.bin"), &record) && record.isValid());
        QCOMPARE(record._checksumHeader, sha1Header(data));
    }

    // A write while the chunks go out, or while a transfer whose chunks are all on the server
    // is resumed, leaves the item for the next run before the MOVE, whatever the write did to
    // the file's time; the next attempt sends the new content with its own checksum.
    void testNgFileChangedDuringUploadFailsTheItem_data()
    {
        QTest::addColumn<int>("changedAtChunk"); // -1: while the resumed transfer is listed
        QTest::addColumn<bool>("timeSetBack");
        QTest::newRow("new time, first chunk") << 0 << false;
        QTest::newRow("time set back, first chunk") << 0 << true;
        QTest::newRow("time set back, last chunk") << 2 << true;
        QTest::newRow("time set back, all chunks on the server") << -1 << true;
    }

    // The file changes at one chosen request and the MOVE must then not happen, because it would
    // put a mixture of two contents in place. The resumed row has all three chunks on the server,
    // so no chunk is read for sending and the change has to be found just before the MOVE.
    void testNgFileChangedDuringUploadFailsTheItem()
    {
        QFETCH(int, changedAtChunk);
        QFETCH(bool, timeSetBack);
        tree()->remove(QStringLiteral("busy.bin"));
        const QByteArray data = content(chunk * 3);
        QByteArray changed = data;
        // One byte in the first chunk is enough: size and the other chunks stay equal.
        changed[0] = 'Z';
        auto item = localFile(QStringLiteral("busy.bin"), data);
        const QString full = _dir->filePath(QStringLiteral("busy.bin"));
        const bool resumed = changedAtChunk < 0;
        const uint transfer = 3131;
        if (resumed) {
            // The record fits the file as it is now, so the job accepts the transfer and asks for
            // the folder's listing, the moment at which the hook changes the file.
            _journal->setUploadInfo(item->_file, resumeRecord(item, transfer));
            FileTree::Error error = FileTree::Error::None;
            _chunked->uploads(alice)->makeFolder(QString::number(transfer), &error);
            for (int n : {0, 1, 2})
                _chunked->uploads(alice)->writeFile(QString::number(transfer) + QLatin1Char('/') + chunkName(n),
                                                    data.mid(n * int(chunk), int(chunk)), 0, &error);
        }
        QMetaObject::Connection hook = connect(&_server, &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            const bool listing = request.method == "PROPFIND" && request.path.startsWith(uploadsBase);
            const bool atChunk = request.method == "PUT" && request.path.endsWith(chunkName(changedAtChunk));
            // In the resumed row the hook waits for the listing, in the others for the PUT of the
            // chosen chunk. The chunk name made from -1 is then not used.
            if (resumed ? !listing : !atChunk)
                return;
            QVERIFY(writeFile(full, changed));
            if (timeSetBack)
                QVERIFY(FileSystem::setModTime(full, pastMtime));
        });
        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::FileChanging);
        disconnect(hook);
        QVERIFY(item->_errorString.isEmpty());
        QVERIFY(_propagator->_anotherSyncNeeded);
        QVERIFY(_server.requests("MOVE").isEmpty());
        QVERIFY(!tree()->find(QStringLiteral("busy.bin")));
        // All chunks were already stored, so the job went from the listing straight to its last
        // check.
        if (resumed)
            QCOMPARE(_server.requests("PUT").size(), 0);

        _server.clearRequests();
        // Writes the changed content again with the usual old time, so the second attempt starts
        // from a file at rest.
        auto retry = localFile(QStringLiteral("busy.bin"), changed);
        QCOMPARE(run<PropagateUploadFileNG>(retry), SyncFileItem::Success);
        QCOMPARE(_server.requests("MOVE").first().header("SK-Checksum"), sha1Header(changed));
        QCOMPARE(tree()->find(QStringLiteral("busy.bin"))->content, changed);
    }

    // The boundary of the chunk count: 2000 bytes are exactly two chunks and must not be followed
    // by an empty third, while 2001 bytes need a third with one byte.
    void testNgLastChunkSizes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("puts");
        QTest::newRow("exact") << 2 * chunk << 2;
        QTest::newRow("one more byte") << 2 * chunk + 1 << 3;
    }

    void testNgLastChunkSizes()
    {
        QFETCH(qint64, size);
        QFETCH(int, puts);
        tree()->remove(QStringLiteral("n.bin"));
        auto item = localFile(QStringLiteral("n.bin"), content(size));
        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::Success);
        const auto requests = requestsBelow(uploadsBase);
        // The PUTs plus one MKCOL and one MOVE.
        QCOMPARE(requests.size(), puts + 2);
        QCOMPARE(requests.last().method, QByteArray("MOVE"));
    }

    // Only a reply that says the folder was created lets the chunks follow. A 200 looks like a
    // success but does not say so, and 403 is a plain refusal.
    void testNgMkcolMustCreate_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("200") << 200;
        QTest::newRow("403") << 403;
    }

    void testNgMkcolMustCreate()
    {
        QFETCH(int, httpStatus);
        auto item = localFile(QStringLiteral("m.bin"), content(chunk * 2));
        // The folder's name is not known before the request arrives. The signal comes before the
        // server chooses its answer, so a fault added here still applies to this very request.
        QMetaObject::Connection hook = connect(&_server, &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            if (request.method == "MKCOL")
                _server.addFault(ServerFault::on("MKCOL", request.path).answer(httpStatus));
        });
        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::NormalError);
        disconnect(hook);
        QCOMPARE(int(item->_httpErrorCode), httpStatus);
        QVERIFY(_server.requests("PUT").isEmpty());
    }

    // A resumed transfer continues at the first gap. With chunks 0, 1, 2 and 5 stored, sending
    // starts at chunk 3, and chunk 5 behind the gap is deleted first and sent again. The order
    // matters, because a DELETE after the new PUT would take away the fresh chunk.
    void testNgResumeDeletesStaleChunksFirst()
    {
        const QByteArray data = content(chunk * 6);
        auto item = localFile(QStringLiteral("res.bin"), data);
        item->_checksumHeader = sha1Header(data);
        const uint transfer = 4242;
        SyncJournalDb::UploadInfo resume = resumeRecord(item, transfer);
        _journal->setUploadInfo(QStringLiteral("res.bin"), resume);

        FileTree *uploads = _chunked->uploads(alice);
        FileTree::Error error = FileTree::Error::None;
        uploads->makeFolder(QString::number(transfer), &error);
        for (int n : {0, 1, 2, 5})
            uploads->writeFile(QString::number(transfer) + QLatin1Char('/') + chunkName(n), data.mid(n * int(chunk), int(chunk)), 0, &error);

        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::Success);
        const auto requests = requestsBelow(uploadsBase);
        const QString folder = uploadsBase + QString::number(transfer);
        QStringList seen;
        for (const HttpRequest &request : requests)
            seen << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path.mid(folder.size());
        // Paths are cut to what follows the transfer folder, so the listing of the folder itself
        // has an empty rest. No MKCOL appears, since the folder is being reused.
        QCOMPARE(seen, (QStringList{QStringLiteral("PROPFIND "), QStringLiteral("DELETE /") + chunkName(5),
                                    QStringLiteral("PUT /") + chunkName(3), QStringLiteral("PUT /") + chunkName(4),
                                    QStringLiteral("PUT /") + chunkName(5), QStringLiteral("MOVE /.file")}));
        // Index 2 is the first PUT, after the listing and the deletion. Three stored chunks of
        // 1000 bytes put it at offset 3000.
        QCOMPARE(requests[2].header("SK-Chunk-Offset"), QByteArray::number(3 * chunk));
        QCOMPARE(tree()->find(QStringLiteral("res.bin"))->content, data);
    }

    // A transfer cut off after two chunks; the file is then rewritten in place with its size and
    // time put back, in the same run's journal or after a restart. The chunks on the server are
    // of the old content: the next attempt starts over and the server gets the new file whole,
    // with its own checksum.
    void testNgResumesOnlyChunksOfTheFileAsItIs_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("rewrite");
        QTest::newRow("rewritten during the back-off") << false << true;
        QTest::newRow("rewritten after a restart") << true << true;
        QTest::newRow("record of an older journal, without a stamp") << true << false;
    }

    // The first run is broken off by a 500 on chunk 2 and leaves a real resume record. Then either
    // the file is rewritten with its old size and time, or the stamp is taken out of the record.
    // In both cases it is no longer certain that the stored chunks belong to the file, so the
    // second run has to send all six.
    void testNgResumesOnlyChunksOfTheFileAsItIs()
    {
        QFETCH(bool, restart);
        QFETCH(bool, rewrite);
        const QString name = QStringLiteral("mix.bin");
        tree()->remove(name);
        const QByteArray old = content(chunk * 6);
        auto item = localFile(name, old);
        _server.addFault(ServerFault::on("PUT", uploadsBase).byPrefix().onChunk(2).answer(500).hits(1));
        QVERIFY(run<PropagateUploadFileNG>(item) != SyncFileItem::Success);
        const SyncJournalDb::UploadInfo left = _journal->getUploadInfo(name);
        // Confirms that there is something to resume: without a transfer number and a stamp, the
        // restart checked below would prove nothing.
        QVERIFY(left._valid && left._transferid != 0 && left._inode != 0);

        // Closes and reopens the same database, so what the next run knows comes from the disk.
        // The propagator goes first because it points to the journal, and a new one is made on the
        // new journal.
        if (restart) {
            _propagator.reset();
            _journal->close();
            _journal.reset(new SyncJournalDb(_dir->filePath(QStringLiteral(".sync_test.db"))));
            newPropagator();
        }
        QByteArray now = old;
        if (rewrite) {
            now.fill('N');
            QVERIFY(rewriteKeepingTime(_dir->filePath(name), now, pastMtime));
        } else {
            // An inode of 0 stands for a record without a stamp. It cannot vouch for the file, so
            // the transfer is not resumed even though nothing was changed.
            SyncJournalDb::UploadInfo unstamped = _journal->getUploadInfo(name);
            unstamped._inode = 0;
            unstamped._changeTime = 0;
            _journal->setUploadInfo(name, unstamped);
        }
        _server.clearRequests();
        QCOMPARE(run<PropagateUploadFileNG>(discoveredItem(name, now.size())), SyncFileItem::Success);

        // A new folder and six chunks, where a resumed transfer would have needed no MKCOL and
        // fewer PUTs.
        QCOMPARE(_server.requests("MKCOL").size(), 1);
        QCOMPARE(_server.requests("PUT").size(), 6);
        QCOMPARE(_server.requests("MOVE").first().header("SK-Checksum"), sha1Header(now));
        QCOMPARE(tree()->find(name)->content, now);
        // Waited for, as the removal of the old folder may still be under way when the job has
        // finished.
        QTRY_VERIFY(!_chunked->uploads(alice)->find(QString::number(left._transferid)));
    }

    void testNgRestartsInsteadOfResuming_data()
    {
        QTest::addColumn<bool>("tooManyBytes");
        QTest::newRow("more bytes on the server than the file has") << true;
        QTest::newRow("content changed since the transfer began") << false;
    }

    // Two reasons not to continue a transfer although its folder exists. Either way a new folder
    // must be used, the old one be deleted once, and the file arrive whole.
    void testNgRestartsInsteadOfResuming()
    {
        QFETCH(bool, tooManyBytes);
        tree()->remove(QStringLiteral("x.bin"));
        const QByteArray data = content(chunk * 2);
        auto item = localFile(QStringLiteral("x.bin"), data);
        item->_checksumHeader = sha1Header(data);
        const uint transfer = 777;
        SyncJournalDb::UploadInfo resume = resumeRecord(item, transfer);
        // In the second row the record names another checksum than the item, so the stored chunks
        // are of other content.
        resume._contentChecksum = tooManyBytes ? item->_checksumHeader : QByteArray("SHA1:0123");
        _journal->setUploadInfo(QStringLiteral("x.bin"), resume);
        FileTree::Error error = FileTree::Error::None;
        _chunked->uploads(alice)->makeFolder(QString::number(transfer), &error);
        // Three chunks make 3000 bytes, more than the 2000 of the file, so they cannot be a
        // beginning of it.
        for (int n : {0, 1, 2})
            _chunked->uploads(alice)->writeFile(QString::number(transfer) + QLatin1Char('/') + chunkName(n), content(chunk), 0, &error);

        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::Success);
        const QString oldFolder = uploadsBase + QString::number(transfer);
        QTRY_COMPARE(_server.requests("DELETE", oldFolder).size(), 1);
        const auto mkcols = _server.requests("MKCOL");
        QCOMPARE(mkcols.size(), 1);
        QVERIFY(mkcols.first().path != oldFolder);
        QCOMPARE(tree()->find(QStringLiteral("x.bin"))->content, data);
        QVERIFY(!_chunked->uploads(alice)->find(QString::number(transfer)));
    }

    // A transfer that cannot be resumed starts anew, and the folder its record named goes: the
    // record names only one folder, so nothing would remove the old one later.
    void testNgNewTransferRemovesTheFolderItReplaces_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("mode");
        QTest::newRow("resume listing answered 500") << QByteArray("PROPFIND") << -1 << 500 << int(ReplyDelivery::Mode::Normal);
        QTest::newRow("resume listing cut off") << QByteArray("PROPFIND") << -1 << 0 << int(ReplyDelivery::Mode::Truncate);
        QTest::newRow("stale chunk deletion answered 500") << QByteArray("DELETE") << 3 << 500 << int(ReplyDelivery::Mode::Normal);
    }

    // Each row lets one request of the resuming phase fail once. The job must not give up the
    // upload for that: it starts again with a new folder and completes. The old folder has to be
    // deleted all the same, though the resume was what failed.
    void testNgNewTransferRemovesTheFolderItReplaces()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, chunk);
        QFETCH(int, httpStatus);
        QFETCH(int, mode);
        tree()->remove(QStringLiteral("again.bin"));
        const QByteArray data = content(::chunk * 4);
        auto item = localFile(QStringLiteral("again.bin"), data);
        const uint transfer = 555;
        _journal->setUploadInfo(QStringLiteral("again.bin"), resumeRecord(item, transfer));
        FileTree::Error error = FileTree::Error::None;
        _chunked->uploads(alice)->makeFolder(QString::number(transfer), &error);
        for (int n : {0, 1, 3}) // chunk 3 lies behind a gap and is deleted before resuming
            _chunked->uploads(alice)->writeFile(QString::number(transfer) + QLatin1Char('/') + chunkName(n),
                                                data.mid(n * int(::chunk), int(::chunk)), 0, &error);
        // Other tests may have left folders on the shared server. The expected end state is
        // therefore what is there now without this transfer's folder, not an empty set.
        QSet<QString> foldersLeft = uploadFolders();
        foldersLeft.remove(QString::number(transfer));
        ReplyDelivery delivery;
        delivery.mode = ReplyDelivery::Mode(mode);
        delivery.truncateBytes = 10;
        // The single hit also spares the later DELETE of the whole old folder, which has to
        // succeed for the last check.
        _server.addFault(ServerFault::on(method, uploadsBase).byPrefix().onChunk(chunk).answer(httpStatus).deliver(delivery).hits(1));

        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::Success);
        QCOMPARE(tree()->find(QStringLiteral("again.bin"))->content, data);
        QCOMPARE(_server.requests("MKCOL").size(), 1);
        // The new folder is used up by the MOVE and the old one deleted, so neither may remain.
        // The deletion can come after the end of the job, hence the waiting comparison.
        QTRY_COMPARE(uploadFolders(), foldersLeft);
    }

    // The reply to the MKCOL or the assembling MOVE is lost and the request goes out again:
    // the repeat finds the work done (405, 404) and must not fail a complete upload.
    void testNgRepeatedRequestAfterLostReply_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("repeatStatus");
        QTest::newRow("MKCOL") << QByteArray("MKCOL") << 405;
        QTest::newRow("MOVE") << QByteArray("MOVE") << 404;
    }

    // The first request takes effect on the server but its reply is dropped. For MKCOL, 405 on the
    // repeat means that the folder is there, and the chunks can follow. For MOVE, 404 means that
    // the source is gone, and the job has to look at the target to see whether it holds the file.
    void testNgRepeatedRequestAfterLostReply()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, repeatStatus);
        // Each row its own file: a row's resume record must not reach the next.
        const QString name = QStringLiteral("lost-%1.bin").arg(QString::fromLatin1(method).toLower());
        tree()->remove(name);
        const QByteArray data = content(::chunk * 3);
        auto item = localFile(name, data);
        _server.addFault(ServerFault::on(method, uploadsBase).byPrefix().deliver(ReplyDelivery::Mode::Drop).hits(1));
        QVector<int> answers;
        QMetaObject::Connection hook = connect(&_server, &TestServer::requestAnswered, this,
            [&](const HttpRequest &request, int status) {
                if (request.method == method)
                    answers.append(status);
            });

        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::Success);
        disconnect(hook);
        QCOMPARE(answers.size(), 2);
        QCOMPARE(answers.last(), repeatStatus);
        const FileTree::Node *stored = tree()->find(name);
        QVERIFY(stored);
        QCOMPARE(stored->content, data);
        // The lost reply carried etag and file id, so for the MOVE row they must have been learned
        // from the target afterwards.
        QCOMPARE(item->_etag, stored->etag);
        QCOMPARE(item->_fileId, stored->fileId);
        QVERIFY(!_journal->getUploadInfo(name)._valid);
    }

    // A 404 of the MOVE stays a failure when the target does not hold what was sent: another
    // writer's file of the same size and time is not ours unless a checksum says so.
    void testNgMoveNotFoundOverOtherContent_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<QByteArray>("listedChecksum");
        QTest::newRow("no target") << false << QByteArray();
        QTest::newRow("same size and time, other checksum") << true << QByteArray("other");
        QTest::newRow("same size and time, no checksum listed") << true << QByteArray();
        QTest::newRow("same size and time, only another type listed") << true << QByteArray("MD5:00112233445566778899aabbccddeeff");
    }

    // The counterpart to the lost reply of a MOVE: the 404 comes from a fault, so nothing was
    // assembled. The job asks for the target once and must keep the error unless the listing
    // proves the content. Equal size and time do not prove it, and neither does a checksum of
    // another type, which cannot be compared.
    void testNgMoveNotFoundOverOtherContent()
    {
        QFETCH(bool, targetExists);
        QFETCH(QByteArray, listedChecksum);
        tree()->remove(QStringLiteral("nf.bin"));
        const QByteArray data = content(::chunk * 2);
        if (targetExists) {
            QByteArray other = data;
            // Differs from what is sent in one byte only, so size and time match and the checksum
            // is the sole evidence.
            other[0] = 'Z';
            FileTree::Error error = FileTree::Error::None;
            QVERIFY(tree()->writeFile(QStringLiteral("nf.bin"), other, pastMtime, &error));
            // The word "other" in the row stands for the real SHA1 of the other content, which is
            // known only here. Any other value is listed as it is, including the empty one.
            tree()->find(QStringLiteral("nf.bin"))->checksums = listedChecksum == "other" ? sha1Header(other) : listedChecksum;
        }
        auto item = localFile(QStringLiteral("nf.bin"), data, FsWalkEnums::FSWALK_INSTRUCTION_SYNC);
        _server.addFault(ServerFault::on("MOVE", uploadsBase).byPrefix().answer(404).hits(1));
        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::NormalError);
        QCOMPARE(int(item->_httpErrorCode), 404);
        QCOMPARE(_server.requests("PROPFIND", filesBase + QStringLiteral("nf.bin")).size(), 1);
    }

    // After a chunk the job compares the time it took with the target of 60 s and adjusts the
    // size. A 1000-byte chunk on the local connection takes a tiny part of that, so the next size
    // is cut at the maximum of 4000. The 6000 bytes thus go as 1000, 4000 and the remaining 1000.
    void testNgChunkSizeFollowsTargetDuration()
    {
        // Loopback is far faster than the target, so the size grows to the maximum.
        newPropagator(chunk, std::chrono::milliseconds(60000));
        auto item = localFile(QStringLiteral("grow.bin"), content(chunk * 6));
        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::Success);
        const auto puts = _server.requests("PUT");
        QCOMPARE(puts.size(), 3);
        QCOMPARE(puts[0].body.size(), int(chunk));
        QCOMPARE(puts[1].body.size(), int(4 * chunk));
        QCOMPARE(puts[2].body.size(), int(chunk));
        // The grown size stays in the propagator, so the next file starts with it instead of with
        // 1000 again.
        QCOMPARE(_propagator->_chunkSize, 4 * chunk);
    }

    // The server may answer the MOVE before the file is assembled and report the result under a
    // poll address. The item must still end with the etag of the assembled file, and the journal
    // must hold no poll entry that a later run would take up again.
    void testNgAsynchronousAssembly()
    {
        _chunked->setAsynchronous(true);
        const QByteArray data = content(chunk * 2);
        auto item = localFile(QStringLiteral("async.bin"), data);
        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::Success);
        QCOMPARE(item->_etag, tree()->find(QStringLiteral("async.bin"))->etag);
        QVERIFY(_journal->getPollInfos().isEmpty());
    }

    // Replies to the MOVE that are no failure by their status but cannot complete the item: a 200
    // where a created or replaced file is expected, and a 201 without file id or without etag.
    // Either value is needed for the journal record.
    void testNgMoveErrors_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<RawHeaders>("headers");
        QTest::addColumn<QString>("error");
        QTest::newRow("unexpected status") << 200 << RawHeaders{}
                                           << QStringLiteral("Unexpected return code from server (200)");
        QTest::newRow("no file id") << 201 << RawHeaders{{"ETag", "\"e\""}}
                                    << QStringLiteral("Missing File ID from server");
        QTest::newRow("no etag") << 201 << RawHeaders{{"SK-FileId", "1"}}
                                 << QStringLiteral("Missing ETag from server");
    }

    void testNgMoveErrors()
    {
        QFETCH(int, httpStatus);
        QFETCH(RawHeaders, headers);
        QFETCH(QString, error);
        auto item = localFile(QStringLiteral("mv.bin"), content(chunk * 2));
        // The upload folder's name is random, so the fault is placed once the MKCOL names it.
        QMetaObject::Connection hook = connect(&_server, &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            if (request.method == "MKCOL")
                _server.addFault(ServerFault::on("MOVE", request.path + QStringLiteral("/.file")).answer(httpStatus).withHeaders(headers));
        });
        QCOMPARE(run<PropagateUploadFileNG>(item), SyncFileItem::NormalError);
        disconnect(hook);
        QCOMPARE(item->_errorString, error);
    }
};

// Starts the tests with a QCoreApplication, which gives the event loop that server and jobs need
// without a display. The moc file below belongs here because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestPropagateUpload)
#include "testpropagateupload.moc"
