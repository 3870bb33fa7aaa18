// SPDX-License-Identifier: GPL-2.0-or-later
#include "errorblacklistclock.h"
#include "filesystem.h"
#include "getfilejob.h"
#include "itemjobfixture.h"
#include "journaltestutils.h"
#include "syncfixture.h"
#include "testutils.h"
#include "propagatedownloadfile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Seconds since the epoch, given by seed() to the files it puts on the server. It lies well in the
// past, so a local file carrying this time must have had it set by the download; a file merely
// written during the test would show the current time.
constexpr qint64 serverMtime = 1700000000;
}

// Tests downloads against a test server, a local directory and a journal that all live in the
// shared fixture. A test usually seeds the server tree, then the local file or a partial download,
// builds an item from that state, adds faults that change the reply, and runs the job. It then
// checks the status, the files on disk, the journal and the requests the server saw. The order
// matters, because items are built from what the tree and the disk hold at that moment.
class TestPropagateDownload : public QObject
{
    Q_OBJECT

    ItemJobFixture _f;

    FileTree *tree() { return _f.tree(); }
    QString local(const QString &path) const { return _f.local(path); }

    // Callers use the returned node for its etag: put into a partial's journal row or a made-up
    // reply, it makes that row or reply agree with the item that makeItem() builds from the same
    // node.
    FileTree::Node *seed(const QString &path, const QByteArray &content)
    {
        FileTree::Error error = FileTree::Error::None;
        return tree()->writeFile(path, content, serverMtime, &error);
    }

    // The file is closed when the function returns, so its content and size can be read from disk
    // straight away. A failed QVERIFY here records the failure but returns only from this helper;
    // the calling test runs on.
    static void writeLocal(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    // A file that can't be opened gives a marker text instead of an empty array, so a comparison
    // tells a missing file from an empty one and the failure message shows which it was.
    static QByteArray readLocal(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Describes the file as the tree lists it now, so seed() has to come first. A path unknown to
    // the tree gives a null node: the permissions are then left alone, and the test has to fill in
    // size, etag and time itself, as testDeletedOnServer does.
    SyncFileItemPtr makeItem(const QString &path)
    {
        const FileTree::Node *node = tree()->find(path);
        SyncFileItemPtr item = downloadItem(path, node);
        if (node)
            item->_remotePerm = RemotePermissions::fromServerString(QString::fromLatin1(node->permissions));
        return item;
    }

    // An item about a local file that exists: the discovery saw its size and time.
    SyncFileItemPtr makeItemOverLocal(const QString &path)
    {
        auto item = makeItem(path);
        // Size and time are read from disk here, so writeLocal() must come before this call. A
        // write after it makes the file differ from what the item remembers, which is how
        // testLocalEditDuringDownloadIsKept stages an edit.
        item->_previousSize = QFileInfo(local(path)).size();
        item->_previousModtime = FileSystem::getModTime(local(path));
        return item;
    }

    // Runs one download job for the item and returns its final status. The fixture is reset only
    // between tests, so a second call within a test meets the disk, journal and faults the first
    // one left and acts as the next attempt.
    SyncFileItem::Status run(const SyncFileItemPtr &item)
    {
        return _f.run(new PropagateDownloadFile(_f.propagator.data(), item));
    }

    QStringList tmpFiles() const
    {
        // Temporary names start with a dot, so QDir::Hidden is needed to list them. Only the top
        // directory is searched, which is enough because the downloads run here have no directory
        // in their path.
        return QDir(_f.dir.path()).entryList({QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden);
    }

    // A partial download left by an earlier run.
    QString seedPartial(const QString &path, const QByteArray &content, const QByteArray &etag)
    {
        // For "a.txt" this gives ".a.txt.~abc", which the pattern in tmpFiles() matches. The dot
        // goes in front of the whole path, so the path must be a plain file name.
        const QString tmpName = QStringLiteral(".%1.~abc").arg(path);
        writeLocal(local(tmpName), content);
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = tmpName;
        info._etag = etag;
        // The row ties the partial file to one version of the server file through its etag.
        // Whether the download may continue is decided by that etag, and the size of the partial
        // file gives the offset to continue from.
        info._valid = true;
        _f.journal->setDownloadInfo(path, info);
        return tmpName;
    }

    // Replaces the server's answer to a GET of this path with a made-up one. The item still
    // describes the seeded node, so a test can make the reply and the listing disagree. Header
    // values go in as they are sent, which is why callers put the quotes around an ETag
    // themselves.
    void addFault(int status, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers,
                  const QString &path)
    {
        ServerFault fault;
        fault.method = "GET";
        fault.path = ItemJobFixture::davPath(path);
        fault.status = status;
        fault.body = body;
        fault.headers = headers;
        _f.server.addFault(fault);
    }

private Q_SLOTS:
    void initTestCase()
    {
        Test::useDefaultFreeSpaceLimits();
        QVERIFY(_f.start());
    }
    // Qt Test calls this before each test and before each row of a data-driven one, so the rows do
    // not see one another's files, journal entries or faults.
    void init() { _f.reset(); }

    void testNewFile()
    {
        seed(QStringLiteral("a.txt"), "hello world");
        auto item = makeItem(QStringLiteral("a.txt"));
        QCOMPARE(run(item), SyncFileItem::Success);
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("hello world"));
        QCOMPARE(FileSystem::getModTime(local(QStringLiteral("a.txt"))), serverMtime);
        QVERIFY(QFileInfo(local(QStringLiteral("a.txt"))).permissions() & QFile::WriteOwner);
        QVERIFY(tmpFiles().isEmpty());
        // The resume row must go once the file is in place; left behind, it would name a temporary
        // file that no longer exists.
        QVERIFY(!_f.journal->getDownloadInfo(QStringLiteral("a.txt"))._valid);
        SyncJournalFileRecord record;
        QVERIFY(_f.journal->getFileRecord(QStringLiteral("a.txt"), &record) && record.isValid());
        // The stored etag has to be the one of the downloaded version, since it is what tells a
        // later run which server version the local file holds.
        QCOMPARE(record._etag, item->_etag);
    }

    void testResumeWithMatchingEtagAppends()
    {
        const auto node = seed(QStringLiteral("a.txt"), "0123456789");
        seedPartial(QStringLiteral("a.txt"), "01234", node->etag);
        QCOMPARE(run(makeItem(QStringLiteral("a.txt"))), SyncFileItem::Success);
        // The five bytes "01234" cover offsets 0 to 4, and ranges count from zero, so the rest
        // starts at 5. The server then sends "56789", which is appended to the partial file.
        QCOMPARE(_f.server.requests("GET").last().header("Range"), QByteArray("bytes=5-"));
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("0123456789"));
        QVERIFY(tmpFiles().isEmpty());
    }

    void testResumeWithOtherEtagStartsOver()
    {
        seed(QStringLiteral("a.txt"), "0123456789");
        // The stored etag differs from the node's, so these bytes belong to another version. Had
        // they been kept, the result would start with "xxxxx"; instead the old file is removed and
        // the request carries no Range.
        const QString oldTmp = seedPartial(QStringLiteral("a.txt"), "xxxxx", "old");
        QCOMPARE(run(makeItem(QStringLiteral("a.txt"))), SyncFileItem::Success);
        QVERIFY(_f.server.requests("GET").last().header("Range").isEmpty());
        QVERIFY(!QFile::exists(local(oldTmp)));
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("0123456789"));
    }

    void testResumeIgnoredRangeRestarts()
    {
        const auto node = seed(QStringLiteral("a.txt"), "0123456789");
        seedPartial(QStringLiteral("a.txt"), "01234", node->etag);
        // A server may answer a Range request with 200 and the whole body. The partial bytes then
        // have to be dropped first: appending would give "012340123456789", 15 bytes instead of
        // 10.
        addFault(200, "0123456789", {{"ETag", '"' + node->etag + '"'}}, QStringLiteral("a.txt"));
        QCOMPARE(run(makeItem(QStringLiteral("a.txt"))), SyncFileItem::Success);
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("0123456789"));
    }

    void testPartialAlreadyComplete_data()
    {
        QTest::addColumn<QByteArray>("partial");
        QTest::addColumn<int>("status");
        QTest::newRow("valid") << QByteArray("0123456789") << int(SyncFileItem::Success);
        // The damaged partial has the right length and differs only in its last digit, so nothing
        // but the checksum can tell it from the valid one. Statuses are carried as int because the
        // column is declared with that type.
        QTest::newRow("damaged") << QByteArray("0123456780") << int(SyncFileItem::SoftError);
    }

    void testPartialAlreadyComplete()
    {
        QFETCH(QByteArray, partial);
        QFETCH(int, status);
        const auto node = seed(QStringLiteral("a.txt"), "0123456789");
        seedPartial(QStringLiteral("a.txt"), partial, node->etag);
        auto item = makeItem(QStringLiteral("a.txt"));
        item->_checksumHeader = "SHA1:87acec17cd9dcd20a716cc2cf67417b71c8a7016"; // of "0123456789"
        QCOMPARE(int(run(item)), status);
        // All 10 of 10 bytes are already there, so nothing is left to ask for and no GET may go
        // out. The file is judged by the listed checksum alone.
        QVERIFY(_f.server.requests("GET").isEmpty());
        // Holds for both rows: a valid partial becomes the local file, a damaged one is deleted.
        // If the damaged one stayed, the next run would find it complete again and fail the same
        // way.
        QVERIFY(tmpFiles().isEmpty());
        if (status == SyncFileItem::Success)
            QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("0123456789"));
        else
            QVERIFY(!QFile::exists(local(QStringLiteral("a.txt"))));
    }

    void testBadReplies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("headerName");
        QTest::addColumn<QByteArray>("headerValue");
        QTest::addColumn<bool>("partial");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");

        QTest::newRow("no etag") << 200 << QByteArray("abc") << QByteArray("X-Other") << QByteArray("1") << false
                                 << int(SyncFileItem::NormalError)
                                 << QStringLiteral("No E-Tag received from server, check Proxy/Gateway");
        // The listed size is 10 and the body has no bytes. The ETag sent here is not the listed
        // one either, yet the error expected is the one about the empty body.
        QTest::newRow("empty body") << 200 << QByteArray() << QByteArray("ETag") << QByteArray("\"e1\"") << false
                                    << int(SyncFileItem::NormalError)
                                    << QStringLiteral("The downloaded file is empty, but the server said it should have been 10 B.");
        // The request asks for bytes from 5 on, but the reply starts at 3. Appending its seven
        // bytes to "01234" would give "012343456789", so the reply has to be refused by its
        // header, before its body is used.
        QTest::newRow("wrong content-range") << 206 << QByteArray("3456789") << QByteArray("Content-Range")
                                             << QByteArray("bytes 3-9/10") << true << int(SyncFileItem::NormalError)
                                             << QStringLiteral("Server returned wrong content-range");
        // The empty text means that the exact message is not fixed; the test then only looks for
        // the word "checksum" in it.
        QTest::newRow("checksum mismatch") << 200 << QByteArray("0123456789") << QByteArray("SK-Checksum")
                                           << QByteArray("SHA1:0000000000000000000000000000000000000000") << false
                                           << int(SyncFileItem::SoftError) << QString();
    }

    void testBadReplies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, headerName);
        QFETCH(QByteArray, headerValue);
        QFETCH(bool, partial);
        QFETCH(int, status);
        QFETCH(QString, text);

        const auto node = seed(QStringLiteral("a.txt"), "0123456789");
        writeLocal(local(QStringLiteral("a.txt")), "old local");
        if (partial)
            seedPartial(QStringLiteral("a.txt"), "01234", node->etag);
        QList<QPair<QByteArray, QByteArray>> headers {{headerName, headerValue}};
        // Rows about something other than the ETag get the listed one added, as they would
        // otherwise fail for the missing ETag and never reach the check they are meant for. The
        // row "no etag" has to stay without, and "empty body" brings its own.
        if (headerName != "ETag" && headerName != "X-Other")
            headers.append({"ETag", '"' + node->etag + '"'});
        addFault(httpStatus, body, headers, QStringLiteral("a.txt"));

        auto item = makeItemOverLocal(QStringLiteral("a.txt"));
        QCOMPARE(int(run(item)), status);
        if (!text.isEmpty())
            QCOMPARE(item->_errorString, text);
        else
            QVERIFY(item->_errorString.contains(QStringLiteral("checksum"), Qt::CaseInsensitive));
        // Whatever is wrong with the reply, the existing local file may be replaced only after the
        // download has been accepted.
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("old local"));
    }

    // The body is hashed as it is written: on the writing thread when small, on a thread of its
    // own when large. Either way the server's checksum is checked and the content checksum kept.
    void testChecksumWhileWriting_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("rightChecksum");
        QTest::newRow("small, right") << 10 << true;
        QTest::newRow("small, wrong") << 10 << false;
        // 3145733 bytes. The extra 5 keep the size off any round block boundary, so the last block
        // is a short one and has to be hashed as well.
        QTest::newRow("large, right") << 3 * 1024 * 1024 + 5 << true;
        QTest::newRow("large, wrong") << 3 * 1024 * 1024 + 5 << false;
    }

    void testChecksumWhileWriting()
    {
        QFETCH(int, size);
        QFETCH(bool, rightChecksum);

        QByteArray content(size, Qt::Uninitialized);
        // 31 * i repeats every 256 bytes, and i >> 12 adds one more for each 4096 bytes: byte 0 is
        // 0, byte 4096 is 1. Blocks that are lost, doubled or swapped therefore change the hash,
        // which plain repeating content could hide.
        for (int i = 0; i < size; ++i)
            content[i] = char(i * 31 + (i >> 12));
        const QByteArray sha1 = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        const auto node = seed(QStringLiteral("a.bin"), content);
        // The wrong value still has the forty hex digits of a SHA1, so it fails by comparison and
        // not because it can't be parsed.
        const QByteArray header = "SHA1:" + (rightChecksum ? sha1 : QByteArray(40, '0'));
        addFault(200, content, {{"ETag", '"' + node->etag + '"'}, {"SK-Checksum", header}}, QStringLiteral("a.bin"));

        auto item = makeItem(QStringLiteral("a.bin"));
        if (!rightChecksum) {
            QCOMPARE(run(item), SyncFileItem::SoftError);
            // A mismatch leaves neither the file nor a temporary one, so the next attempt has no
            // bad bytes to continue from.
            QVERIFY(!QFileInfo::exists(local(QStringLiteral("a.bin"))));
            QVERIFY(tmpFiles().isEmpty());
            return;
        }
        QCOMPARE(run(item), SyncFileItem::Success);
        QCOMPARE(readLocal(local(QStringLiteral("a.bin"))), content);
        SyncJournalFileRecord record;
        QVERIFY(_f.journal->getFileRecord(QStringLiteral("a.bin"), &record) && record.isValid());
        // The checksum is recorded in the journal in the same "SHA1:" form that the server's
        // header uses.
        QCOMPARE(record._checksumHeader, "SHA1:" + sha1);
    }

    // A reply with the listed ETag but not the listed content, and no checksum of its own.
    // The server's copy does not match its checksum, so each try fetches the whole file and
    // fails. An hour of runs, one a minute: tried at minutes 0 and 1, then after back-offs that
    // grow (25 s, 125 s, 625 s, 3125 s), not in every run.
    void testChecksumFailingForGoodBacksOff()
    {
        // Uses a fixture of its own, because the waiting between attempts only shows over whole
        // sync runs and not when a single job is run directly.
        SyncFixture f;
        QVERIFY(f.isReady());
        const QString name = QStringLiteral("bad.bin");
        QVERIFY(f.writeRemote(name, QByteArray(1000, 'b')));
        // The tree's listed checksum is replaced, while the content stays as written. Nothing on
        // the client can repair that, so the download fails at each attempt.
        f.remote().find(name)->checksums = "SHA1:" + QByteArray(40, '0');
        qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        ErrorBlacklistClock::setSource([&nowMs] { return nowMs; });
        // The clock source refers to the local nowMs. This guard is declared after nowMs and so
        // destroyed before it, also when a check returns early; the source is thus gone before the
        // variable it reads.
        const auto restoreClock = qScopeGuard([] { ErrorBlacklistClock::setSource({}); });

        QList<int> triedAt;
        // The clock moves only here, by a minute after each run, so an hour of back-off is tested
        // without waiting. A run counts as an attempt when the number of GETs for the file has
        // grown.
        for (int minute = 0; minute < 60; ++minute, nowMs += 60 * 1000) {
            const int before = f.server().requests("GET", SyncFixture::davPath(name)).size();
            f.runSync();
            if (f.server().requests("GET", SyncFixture::davPath(name)).size() > before)
                triedAt.append(minute);
        }
        // The failure at 1 waits 25 s, so minute 2 is due. The one at 2 waits 125 s: minutes 3 and
        // 4 are 60 s and 120 s later and too early, minute 5 is due. The one at 5 waits 625 s, a
        // little over 10 minutes, so 16. The one at 16 waits 3125 s, about 52 minutes, which ends
        // after the loop.
        QCOMPARE(triedAt, (QList<int>{0, 1, 2, 5, 16}));
        QVERIFY(!QFile::exists(f.localPath() + name));
    }

    void testBodyUnlikeTheListing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("listedChecksum");
        QTest::addColumn<QString>("error"); // empty: not checked
        QTest::newRow("short") << QByteArray("01234") << false
                               << QStringLiteral("The server sent 5 B of 10 B for the file; it was not saved.");
        // The length matches the listing, so this row needs the listed checksum to be noticed; the
        // short row is caught by its size alone.
        QTest::newRow("same size, other bytes") << QByteArray("0123456780") << true << QString();
    }

    void testBodyUnlikeTheListing()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, listedChecksum);
        QFETCH(QString, error);
        const auto node = seed(QStringLiteral("a.txt"), "0123456789");
        writeLocal(local(QStringLiteral("a.txt")), "old local");
        // The reply carries the listed ETag and no checksum, so its headers give no hint that the
        // body is wrong.
        addFault(200, body, {{"ETag", '"' + node->etag + '"'}}, QStringLiteral("a.txt"));

        auto item = makeItemOverLocal(QStringLiteral("a.txt"));
        if (listedChecksum)
            item->_checksumHeader = "SHA1:" + QCryptographicHash::hash("0123456789", QCryptographicHash::Sha1).toHex();
        QCOMPARE(run(item), SyncFileItem::SoftError);
        if (!error.isEmpty())
            QCOMPARE(item->_errorString, error);
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("old local"));
        // Unlike a body cut off in transit, this one came to its regular end and still does not
        // fit the listing. Its bytes are therefore dropped and not kept for resuming.
        QVERIFY(tmpFiles().isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(_f.journal->getFileRecord(QStringLiteral("a.txt"), &record));
        // getFileRecord() returns true although there is no record; isValid() tells whether one
        // was found. A record here would make the file count as synchronized while it still holds
        // the old content.
        QVERIFY(!record.isValid());

        // With the fault gone the second attempt gets the real content, which shows that the
        // failed one left nothing behind that stands in its way.
        _f.server.clearFaults();
        QCOMPARE(run(makeItemOverLocal(QStringLiteral("a.txt"))), SyncFileItem::Success);
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("0123456789"));
    }

    // A GET never answered fails its own item when it times out; other items go on.
    void testUnansweredRequestFailsOnlyItsItem()
    {
        seed(QStringLiteral("a.txt"), "0123456789");
        _f.server.addFault(ServerFault::on("GET", ItemJobFixture::davPath(QStringLiteral("a.txt"))).deliver(ReplyDelivery::Mode::NoReply));
        // The timeout is static and shared by the other network jobs in the process, so the old
        // value is saved and the guard puts it back on each way out of the test.
        const int timeout = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 1;
        const auto restore = qScopeGuard([timeout] { AbstractNetworkJob::httpTimeout = timeout; });
        auto item = makeItem(QStringLiteral("a.txt"));
        QCOMPARE(run(item), SyncFileItem::NormalError);
        // This flag would stop the whole run. The failure is noted in the error blacklist under
        // the item's own path instead.
        QVERIFY(!_f.propagator->_abortRequested);
        QVERIFY(_f.journal->errorBlacklistEntry(QStringLiteral("a.txt")).isValid());
    }

    void testRangeNotSatisfiableIsSoftAndRestarts()
    {
        const auto node = seed(QStringLiteral("a.txt"), "0123456789");
        // The etag matches, so the job does ask for a range, and 416 is the answer to that range.
        const QString tmp = seedPartial(QStringLiteral("a.txt"), "01234", node->etag);
        addFault(416, QByteArray(), {}, QStringLiteral("a.txt"));
        QCOMPARE(run(makeItem(QStringLiteral("a.txt"))), SyncFileItem::SoftError);
        QVERIFY(_f.propagator->_anotherSyncNeeded);
        // Both the temporary file and its row have to go. Otherwise the next run would send the
        // same range and get 416 again, without end.
        QVERIFY(!QFile::exists(local(tmp)));
        QVERIFY(!_f.journal->getDownloadInfo(QStringLiteral("a.txt"))._valid);

        _f.server.clearFaults();
        QCOMPARE(run(makeItem(QStringLiteral("a.txt"))), SyncFileItem::Success);
        // No Range header shows that the second run began at the first byte and did not pick up
        // the rejected partial.
        QVERIFY(_f.server.requests("GET").last().header("Range").isEmpty());
    }

    void testDeletedOnServer()
    {
        writeLocal(local(QStringLiteral("b.txt")), "mine");
        auto item = makeItemOverLocal(QStringLiteral("b.txt"));
        // The tree has no b.txt, so the item gets its server values by hand, as if the file had
        // been listed and then removed before the GET. The size equals that of "mine", 4 bytes.
        item->_size = 4;
        item->_etag = "gone";
        item->_modtime = serverMtime;
        QCOMPARE(run(item), SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("File was deleted from server"));
        QCOMPARE(readLocal(local(QStringLiteral("b.txt"))), QByteArray("mine"));
        QVERIFY(tmpFiles().isEmpty());
    }

    void testDroppedConnectionKeepsPartialAndLocalFile()
    {
        seed(QStringLiteral("a.txt"), QByteArray(200000, 'x'));
        writeLocal(local(QStringLiteral("a.txt")), "old local");
        ServerFault fault;
        fault.method = "GET";
        fault.path = ItemJobFixture::davPath(QStringLiteral("a.txt"));
        fault.delivery.mode = ReplyDelivery::Mode::Drop;
        _f.server.addFault(fault);
        auto item = makeItemOverLocal(QStringLiteral("a.txt"));
        const auto status = run(item);
        // Any status but Success is accepted, as the point is that the old local file survives.
        // What becomes of the bytes received is checked in testCutShortBodyResumesToExactContent.
        QVERIFY(status != SyncFileItem::Success);
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("old local"));
    }

    // A body cut short keeps the local file and the bytes that came; the next attempt asks for
    // the rest and ends with the server's content, byte for byte.
    void testCutShortBodyResumesToExactContent()
    {
        QByteArray content(200000, Qt::Uninitialized);
        // 7 * i repeats every 256 bytes and i / 256 shifts each such run by one. A resume that is
        // off by a byte or by a whole run thus gives different content, not just a different
        // length.
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 + i / 256);
        seed(QStringLiteral("a.txt"), content);
        writeLocal(local(QStringLiteral("a.txt")), "old local");
        ServerFault fault;
        fault.method = "GET";
        fault.path = ItemJobFixture::davPath(QStringLiteral("a.txt"));
        fault.delivery.mode = ReplyDelivery::Mode::Truncate;
        fault.delivery.truncateBytes = 70000;
        // Only the first GET is cut short; the second meets the server's normal behaviour without
        // the fault having to be cleared.
        fault.times = 1;
        _f.server.addFault(fault);

        QVERIFY(run(makeItemOverLocal(QStringLiteral("a.txt"))) != SyncFileItem::Success);
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("old local"));
        const SyncJournalDb::DownloadInfo info = _f.journal->getDownloadInfo(QStringLiteral("a.txt"));
        QVERIFY(info._valid);
        const qint64 kept = QFileInfo(local(info._tmpfile)).size();
        // The exact number is left open, since the client may not have written all the bytes that
        // were sent before the connection ended. More than 70000 is impossible, and zero would
        // leave nothing to resume.
        QVERIFY(kept > 0 && kept <= 70000);

        QCOMPARE(run(makeItemOverLocal(QStringLiteral("a.txt"))), SyncFileItem::Success);
        // The offset is taken from the file on disk. If all 70000 bytes were kept, the header is
        // "bytes=70000-" and 130000 bytes are still to come.
        QCOMPARE(_f.server.requests("GET").last().header("Range"), "bytes=" + QByteArray::number(kept) + '-');
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), content);
        QVERIFY(tmpFiles().isEmpty());
    }

    void testConflict_data()
    {
        QTest::addColumn<QByteArray>("localContent");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("conflictCopies");
        // The local bytes equal the server's, so keeping both would only make a needless copy: the
        // conflict ends as a plain success.
        QTest::newRow("identical") << QByteArray("server") << int(SyncFileItem::Success) << 0;
        QTest::newRow("different") << QByteArray("local edit") << int(SyncFileItem::Conflict) << 1;
    }

    void testConflict()
    {
        QFETCH(QByteArray, localContent);
        QFETCH(int, status);
        QFETCH(int, conflictCopies);
        seed(QStringLiteral("a.txt"), "server");
        writeLocal(local(QStringLiteral("a.txt")), localContent);
        auto item = makeItemOverLocal(QStringLiteral("a.txt"));
        // Set by hand, in place of the discovery. It tells the job that the local file was changed
        // too, so different content must be kept as a copy before the server's version takes its
        // name.
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_CONFLICT;
        QCOMPARE(int(run(item)), status);
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("server"));
        const QStringList copies = QDir(_f.dir.path()).entryList({QStringLiteral("*conflicted copy*")}, QDir::Files);
        QCOMPARE(copies.size(), conflictCopies);
        // The copy holds the user's bytes, while a.txt now holds the server's. The status Conflict
        // and the copy go together.
        if (conflictCopies)
            QCOMPARE(readLocal(local(copies.first())), localContent);
    }

    void testFreeSpace_data()
    {
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("insufficientSignal");
        // Each failing row lies one byte under its limit. Under the ordinary limit the item fails
        // and the propagator signals insufficient storage; under the critical one the error is
        // fatal and this signal is not sent. The last row leaves 1000 bytes above the limit,
        // enough for the 7 bytes of "content".
        QTest::newRow("below limit") << freeSpaceLimit() - 1 << int(SyncFileItem::DetailError) << true;
        QTest::newRow("below critical") << criticalFreeSpaceLimit() - 1 << int(SyncFileItem::FatalError) << false;
        QTest::newRow("enough") << freeSpaceLimit() + 1000 << int(SyncFileItem::Success) << false;
    }

    void testFreeSpace()
    {
        QFETCH(qint64, freeBytes);
        QFETCH(int, status);
        QFETCH(bool, insufficientSignal);
        seed(QStringLiteral("a.txt"), "content");
        // The probe takes the place of asking the real disk, so the result does not depend on the
        // machine running the test.
        _f.propagator->_freeSpaceProbe = [freeBytes](const QString &) { return freeBytes; };
        QSignalSpy insufficient(_f.propagator.data(), &SkarvelPropagator::insufficientLocalStorage);
        QCOMPARE(int(run(makeItem(QStringLiteral("a.txt")))), status);
        QCOMPARE(insufficient.count(), insufficientSignal ? 1 : 0);
        QVERIFY(tmpFiles().isEmpty());
        if (status != SyncFileItem::Success)
            QVERIFY(_f.server.requests("GET").isEmpty());
    }

    void testLocalEditDuringDownloadIsKept()
    {
        seed(QStringLiteral("a.txt"), "server");
        writeLocal(local(QStringLiteral("a.txt")), "before");
        auto item = makeItemOverLocal(QStringLiteral("a.txt"));
        // Written after the item has taken its snapshot, so it counts as an edit made behind the
        // job's back. The size goes from 6 to 18 bytes, so the change shows even if the file time
        // is too coarse to differ.
        writeLocal(local(QStringLiteral("a.txt")), "edited by the user");
        QCOMPARE(run(item), SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("File has changed since discovery"));
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("edited by the user"));
        // The edit is still unsynchronized and the server's version has not arrived, so another
        // run has to deal with both.
        QVERIFY(_f.propagator->_anotherSyncNeeded);
    }

    void testReadOnly_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("lockOwner");
        QTest::addColumn<bool>("writable");
        QTest::newRow("writable") << QStringLiteral("RGDNVW") << false << QString() << true;
        QTest::newRow("no W") << QStringLiteral("RGDNV") << false << QString() << false;
        // This row and the next differ only in the lock owner, and that alone turns the expected
        // result from read-only to writable. The permissions include W in both, so they are not
        // the cause.
        QTest::newRow("locked by other") << QStringLiteral("RGDNVW") << true << QStringLiteral("bob") << false;
        QTest::newRow("locked by me") << QStringLiteral("RGDNVW") << true << QStringLiteral("alice") << true;
    }

    void testReadOnly()
    {
        QFETCH(QString, permissions);
        QFETCH(bool, locked);
        QFETCH(QString, lockOwner);
        QFETCH(bool, writable);
        seed(QStringLiteral("a.txt"), "content");
        auto item = makeItem(QStringLiteral("a.txt"));
        // Permissions and lock are set on the item itself, replacing what makeItem() took from the
        // tree; the job works from the item.
        item->_remotePerm = RemotePermissions::fromServerString(permissions);
        if (locked) {
            item->_locked = SyncFileItem::LockedItem;
            item->_lockOwnerType = SyncFileItem::UserLock;
            item->_lockOwnerId = lockOwner;
        }
        QCOMPARE(run(item), SyncFileItem::Success);
        QCOMPARE(bool(QFileInfo(local(QStringLiteral("a.txt"))).permissions() & QFile::WriteOwner), writable);
    }

    void testDirectDownloadUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("requestedPath");
        // The data function needs the port of the running server. Qt Test calls it after
        // initTestCase(), where the fixture was started.
        const QString origin = _f.server.url().toString();
        QTest::newRow("own origin") << origin + QStringLiteral("/direct/a") << QStringLiteral("/direct/a");
        // The port is the same and only the host differs, which is enough to have the URL ignored
        // and the file fetched from its usual path.
        QTest::newRow("other host") << QStringLiteral("http://192.0.2.1:%1/direct/a").arg(_f.server.url().port())
                                    << ItemJobFixture::davPath(QStringLiteral("a.txt"));
    }

    void testDirectDownloadUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, requestedPath);
        seed(QStringLiteral("a.txt"), "content");
        // The route returns the same "content" as the seeded file, so the download succeeds either
        // way and only the requested path shows which way was taken.
        _f.server.addRoute("GET", QStringLiteral("/direct/"), false, [](const HttpRequest &, const QString &) {
            return HttpResponse::make(200, "content");
        });
        auto item = makeItem(QStringLiteral("a.txt"));
        item->_directDownloadUrl = url;
        QCOMPARE(run(item), SyncFileItem::Success);
        QCOMPARE(readLocal(local(QStringLiteral("a.txt"))), QByteArray("content"));
        QCOMPARE(_f.server.requests("GET").first().path, requestedPath);
    }

    void testTmpFileNameFitsInBytes()
    {
        // 200 two-byte letters, three four-byte emoji and ".txt" make 416 bytes in UTF-8 but only
        // 210 QChars. A limit counted in QChars would let this name through, although common file
        // systems allow 255 bytes for one name.
        const QString longName = QString(200, QChar(0x00e9)) + QStringLiteral("😀😀😀.txt");
        const QString tmp = createDownloadTmpFileName(QStringLiteral("dir/") + longName);
        QVERIFY(tmp.startsWith(QStringLiteral("dir/.")));
        // Drops "dir/", since the limit applies to the file name and not to the path.
        const QString name = tmp.mid(4);
        QVERIFY2(name.toUtf8().size() <= 255, qPrintable(QString::number(name.toUtf8().size())));
        QVERIFY(name.contains(QStringLiteral(".~")));
        // No broken surrogate pair.
        QCOMPARE(QString::fromUtf8(name.toUtf8()), name);
        // A short name is kept whole, with a dot in front and ".~" before the added part.
        QVERIFY(createDownloadTmpFileName(QStringLiteral("a.txt")).startsWith(QStringLiteral(".a.txt.~")));
    }

    void testRecallFile()
    {
        QDir(_f.dir.path()).mkpath(QStringLiteral("sub"));
        writeLocal(local(QStringLiteral("sub/doc.txt")), "doc");
        writeLocal(local(QStringLiteral("outside.txt")), "secret");
        // Both files have journal records, so a missing record can't be the reason why outside.txt
        // is left alone. What sets it apart is that its path leads out of the recall file's
        // folder.
        QVERIFY(_f.journal->setFileRecord(fullRecord("sub/doc.txt")));
        QVERIFY(_f.journal->setFileRecord(fullRecord("outside.txt")));
        // The last line has no line end.
        writeLocal(local(QStringLiteral("sub/.sys.admin#recall#")), "../outside.txt\ndoc.txt");

        // Lines are taken relative to the folder of the recall file, so "doc.txt" means
        // sub/doc.txt and the first line points above sub.
        handleRecallFile(local(QStringLiteral("sub/.sys.admin#recall#")), _f.dir.path() + QLatin1Char('/'), *_f.journal);

        const QStringList subCopies = QDir(local(QStringLiteral("sub"))).entryList({QStringLiteral("doc_.sys.admin#recall#-*.txt")});
        QCOMPARE(subCopies.size(), 1);
        QCOMPARE(readLocal(local(QStringLiteral("sub/") + subCopies.first())), QByteArray("doc"));
        // Refusing the first line must not end the reading: the copy of doc.txt found above comes
        // from the line after it.
        QVERIFY(QDir(_f.dir.path()).entryList({QStringLiteral("outside_*")}).isEmpty());
    }

    void testGetJobQuota()
    {
        seed(QStringLiteral("a.txt"), QByteArray(20000, 'q'));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        auto job = new GETFileJob(_f.account, QStringLiteral("/a.txt"), &buffer, {}, {}, 0, this);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        // Limit and quota are set before start(), so no byte can be written before they apply.
        job->setBandwidthLimited(true);
        job->giveBandwidthQuota(0);
        job->start();
        // Waits until the body has reached the client. Without this the empty buffer checked next
        // would prove nothing, as there might be no data to hold back yet.
        QTRY_VERIFY(job->reply() && job->reply()->bytesAvailable() > 0);
        QCoreApplication::processEvents();
        QCOMPARE(buffer.size(), qint64(0));
        job->giveBandwidthQuota(100);
        QTRY_COMPARE(buffer.size(), qint64(100));
        QCoreApplication::processEvents();
        // Events are processed once more after the 100 bytes to show that the quota is used up and
        // not renewed by itself. The other 19900 bytes come only when the limit is lifted.
        QCOMPARE(buffer.size(), qint64(100));
        job->setBandwidthLimited(false);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(buffer.size(), qint64(20000));
    }

    void testOnePassOpensEveryPlace_data()
    {
        QTest::addColumn<int>("parallelJobs");
        QTest::addColumn<int>("expectedOpen");

        // Small files: each quick transfer frees one more place beyond the transfer limit.
        QTest::newRow("6") << 6 << 6;
        // More allowed jobs than six do not open more places for these files, and the last row
        // shows that at least one job runs even when the option is 0.
        QTest::newRow("20") << 20 << 6;
        QTest::newRow("4") << 4 << 4;
        QTest::newRow("0") << 0 << 1;
    }

    void testOnePassOpensEveryPlace()
    {
        QFETCH(int, parallelJobs);
        QFETCH(int, expectedOpen);

        SyncOptions options;
        options._parallelJobs = parallelJobs;
        _f.propagator->setSyncOptions(options);
        SyncFileItemVector items;
        for (int i = 0; i < 10; ++i) {
            const QString path = QStringLiteral("f%1").arg(i);
            seed(path, path.toUtf8());
            items.append(makeItem(path));
        }
        QSignalSpy finished(_f.propagator.data(), &SkarvelPropagator::finished);
        // No reply goes out before every place is taken.
        _f.server.answerTogether("GET", expectedOpen);
        _f.propagator->start(std::move(items));

        // Called directly, this makes one scheduling pass run at this point, so the places must be
        // filled at once and not one by one as the event loop turns. The second pass must find
        // none left to fill.
        QMetaObject::invokeMethod(_f.propagator.data(), "scheduleNextJobImpl");
        QCOMPARE(_f.propagator->_activeJobList.size(), expectedOpen);
        QMetaObject::invokeMethod(_f.propagator.data(), "scheduleNextJobImpl");
        QCOMPARE(_f.propagator->_activeJobList.size(), expectedOpen);

        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        const auto gets = _f.server.requests("GET");
        QCOMPARE(gets.size(), 10);
        // The held requests are the first ones started, in whatever order their connections sent them.
        QSet<QString> firstOpen, firstStarted;
        for (int i = 0; i < expectedOpen; ++i) {
            firstOpen.insert(gets.at(i).path);
            firstStarted.insert(ItemJobFixture::davPath(QStringLiteral("f%1").arg(i)));
        }
        // Compared as sets: which files are started first is fixed, f0 up to f5 for six places,
        // but separate connections may deliver their requests in another order.
        QCOMPARE(firstOpen, firstStarted);
        QCOMPARE(readLocal(local(QStringLiteral("f9"))), QByteArray("f9"));
    }

    // What a process ended mid-run leaves in the journal file: the record of a finished download
    // (committed within a scheduling pass, not only at the end of the run) and the resume row of
    // one still running.
    void testJournalFileMidRun()
    {
        seed(QStringLiteral("done"), "done");
        seed(QStringLiteral("held"), "held");
        ServerFault fault;
        fault.method = "GET";
        fault.path = ItemJobFixture::davPath(QStringLiteral("held"));
        fault.delivery.mode = ReplyDelivery::Mode::NoReply;
        _f.server.addFault(fault);
        QSignalSpy completed(_f.propagator.data(), &SkarvelPropagator::itemCompleted);
        QSignalSpy finished(_f.propagator.data(), &SkarvelPropagator::finished);
        _f.propagator->start({makeItem(QStringLiteral("done")), makeItem(QStringLiteral("held"))});
        QTRY_COMPARE(completed.count(), 1);

        // The journal file as another process would find it: the database and its log copied.
        const auto fileAfterCrash = [this](QTemporaryDir &copyDir) {
            // Committed changes may still be in the "-wal" log and not in the main file, so both
            // are copied under matching names. If there is no log, its copy just fails and the
            // main file is enough.
            const QString db = _f.dir.filePath(QStringLiteral(".sync_test.db"));
            for (const QString &suffix : QStringList{QString(), QStringLiteral("-wal")})
                QFile::copy(db + suffix, copyDir.filePath(QStringLiteral("copy.db") + suffix));
            return std::make_unique<SyncJournalDb>(copyDir.filePath(QStringLiteral("copy.db")));
        };
        // Each try makes a fresh copy, as the commit may come a little after the item is reported
        // complete. The copied journal is declared after copyDir and thus closed before the
        // directory is removed.
        QTRY_VERIFY([&] {
            QTemporaryDir copyDir;
            const auto copy = fileAfterCrash(copyDir);
            SyncJournalFileRecord rec;
            return copy->getFileRecord(QStringLiteral("done"), &rec) && rec.isValid()
                && copy->getDownloadInfo(QStringLiteral("held"))._valid
                && !copy->getDownloadInfo(QStringLiteral("done"))._valid;
        }());
        QCOMPARE(readLocal(local(QStringLiteral("done"))), QByteArray("done"));

        // The reply for "held" never comes, so the run has to be ended by hand before finished()
        // can be expected.
        _f.propagator->abort();
        QTRY_COMPARE(finished.count(), 1);
    }

    // A temporary file exists only once the resume row naming it is committed: a process ended
    // while bodies are still coming leaves no temporary file that the journal file does not name.
    // The rows of downloads started together share a commit made for the first body.
    void testTmpFilesNamedByCommittedRows()
    {
        SyncOptions options;
        options._parallelJobs = 6;
        _f.propagator->setSyncOptions(options);
        SyncFileItemVector items;
        for (int i = 0; i < 6; ++i) {
            const QString path = QStringLiteral("p%1").arg(i);
            seed(path, QByteArray(64, char('a' + i)));
            items.append(makeItem(path));
            // 64 bytes in pieces of 8, 40 ms apart, take roughly 0.3 s. During that time all six
            // downloads are unfinished and their temporary files can be seen together.
            ServerFault slow;
            slow.method = "GET";
            slow.path = ItemJobFixture::davPath(path);
            slow.delivery.mode = ReplyDelivery::Mode::Drip;
            slow.delivery.dripBytes = 8;
            slow.delivery.dripIntervalMs = 40;
            _f.server.addFault(slow);
        }
        QSignalSpy finished(_f.propagator.data(), &SkarvelPropagator::finished);
        // As in a sync run, the propagator works inside an open transaction.
        QVERIFY(_f.journal->open());
        // Within an open transaction a row reaches the journal file only by a commit. Without one,
        // SQLite would commit each write by itself and the test would pass whatever the order of
        // row and file.
        _f.journal->commitIfNeededAndStartNewTransaction(QStringLiteral("test"));
        _f.propagator->start(std::move(items));
        QTRY_COMPARE(tmpFiles().size(), 6);

        // The listing has to come before the copy: a file in it must already have its committed
        // row. In the other order, a file created in between could be reported although its row
        // was written in time.
        const QStringList onDisk = tmpFiles();
        QTemporaryDir copyDir;
        const QString db = _f.dir.filePath(QStringLiteral(".sync_test.db"));
        for (const QString &suffix : QStringList{QString(), QStringLiteral("-wal")})
            QFile::copy(db + suffix, copyDir.filePath(QStringLiteral("copy.db") + suffix));
        SyncJournalDb copy(copyDir.filePath(QStringLiteral("copy.db")));
        QStringList named;
        for (int i = 0; i < 6; ++i)
            named.append(copy.getDownloadInfo(QStringLiteral("p%1").arg(i))._tmpfile);
        for (const QString &tmp : onDisk)
            QVERIFY2(named.contains(tmp), qPrintable(tmp));

        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(tmpFiles().isEmpty());
        // The sixth file was filled with 'a' + 5, that is 'f', so the content also shows that the
        // parallel bodies were not mixed up.
        QCOMPARE(readLocal(local(QStringLiteral("p5"))), QByteArray(64, 'f'));
    }

    // A body of no bytes still leaves a file: it is made when the reply ends.
    void testEmptyFile()
    {
        seed(QStringLiteral("empty"), QByteArray());
        QCOMPARE(run(makeItem(QStringLiteral("empty"))), SyncFileItem::Success);
        // Needed besides the size check, because QFileInfo reports size 0 for a missing file as
        // well.
        QVERIFY(QFileInfo(local(QStringLiteral("empty"))).isFile());
        QCOMPARE(QFileInfo(local(QStringLiteral("empty"))).size(), qint64(0));
        QVERIFY(tmpFiles().isEmpty());
        QVERIFY(!_f.journal->getDownloadInfo(QStringLiteral("empty"))._valid);
    }

    void testGetJobNotFoundWritesNothing()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        auto job = new GETFileJob(_f.account, QStringLiteral("/missing.txt"), &buffer, {}, {}, 0, this);
        QPointer<GETFileJob> alive(job);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        // The job deletes itself after reporting; what it says is read while it reports.
        auto status = SyncFileItem::SoftError;
        connect(job, &GETFileJob::finishedSignal, this, [&status, job] { status = job->errorStatus(); });
        job->start();
        QTRY_COMPARE(finished.count(), 1);
        // The server's reply for a missing file may have a body, an error text for instance; none
        // of it may end up in the target.
        QCOMPARE(buffer.size(), qint64(0));
        QCOMPARE(status, SyncFileItem::NoStatus);
        QTRY_VERIFY(alive.isNull());
        // Checked again after the job is gone, to show that it reports only once and not a second
        // time on its way out.
        QCOMPARE(finished.count(), 1);
    }
};

// Runs with a QCoreApplication, which gives the event loop the network jobs need without requiring
// a display.
QTEST_GUILESS_MAIN(TestPropagateDownload)
#include "testpropagatedownload.moc"
