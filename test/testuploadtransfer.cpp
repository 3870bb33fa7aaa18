// SPDX-License-Identifier: GPL-2.0-or-later
#include "chunkeduploads.h"
#include "cleanuppollsjob.h"
#include "netfixture.h"
#include "polljob.h"
#include "syncjournaldb.h"
#include "testutils.h"
#include "uploaddevice.h"
#include "vfs.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// The leading slash matters: one test cuts it off with mid(1), and another strips the whole prefix
// from request paths to get the bare job name.
const QString pollBase = QStringLiteral("/ocs/v2.php/apps/async/jobs/");
// The ETag value carries its own quotes inside the JSON string. The tests expect plain e7, so the
// quotes have to be removed on the way to the item and the journal.
const QByteArray finishedReply = "{\"status\":\"finished\",\"errorCode\":0,\"fileId\":\"00000007vantora\",\"ETag\":\"\\\"e7\\\"\"}";

// A virtual-file layer whose metadata writes fail, like a journal that cannot be written.
class FailingVfs : public VfsOff
{
public:
    // Only this call is overridden; the rest behaves as in VfsOff. The error text is not passed on
    // to the user message that testCleanupPollsJournalFailure expects.
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &, const SyncFileItem &,
                                                                     const QString &) override
    {
        return QStringLiteral("disk full");
    }
};
} // namespace

// The server and the account are shared by all tests, while the directory and the journal are new
// for each test and each data row. A test that changes the shared objects must put them back.
class TestUploadTransfer : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Holds a pointer to _server, so it is declared after it and destroyed before it.
    std::unique_ptr<ChunkedUploads> _chunked;
    AccountPtr _account;
    QScopedPointer<QTemporaryDir> _dir;
    // The database file lies inside _dir. Declared after it, the journal is also destroyed first.
    QScopedPointer<SyncJournalDb> _journal;

    // Puts a pending record into the journal, as if an upload had ended while the server was still
    // working on it. The url is a path on the server, not a full address.
    void addPoll(const QString &file, const QString &url)
    {
        SyncJournalDb::PollInfo info;
        info._file = file;
        info._url = url;
        info._modtime = 1600000000;
        info._fileSize = 1;
        _journal->setPollInfo(info);
    }

    QStringList pendingPolls()
    {
        QStringList files;
        for (const auto &info : _journal->getPollInfos())
            files << info._file;
        // Sorted so that comparisons do not depend on the order in which the journal returns its
        // records.
        files.sort();
        return files;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The server must be running before the account is made from it.
        QVERIFY(startServer(_server));
        _chunked = std::make_unique<ChunkedUploads>(&_server);
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        // A static setting, so it holds for the poll jobs of all tests in this run.
        PollJob::setIntervalsForTests(300, 10, 10);
    }

    void init()
    {
        _server.clearFaults();
        // Tests count requests exactly, and the two rows of testPollPathWithOrWithoutSlash use the
        // same server path, so requests left from an earlier row would spoil the count.
        _server.clearRequests();
        _dir.reset(new QTemporaryDir);
        _journal.reset(new SyncJournalDb(_dir->filePath(QStringLiteral(".sync_test.db"))));
        CleanupPollsJob::setFailureForTests(QString());
    }

    void cleanup()
    {
        // The journal is closed here because the next init() deletes the directory holding its
        // file, and some platforms cannot delete an open file.
        _journal->close();
        _journal.reset();
    }

    void testUploadDeviceWindow_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("inside") << qint64(2) << qint64(3) << QByteArray("234");
        // From offset 7 only three of the ten bytes asked for exist, so the window is 789.
        QTest::newRow("beyond the end is shortened") << qint64(7) << qint64(10) << QByteArray("789");
        QTest::newRow("starting beyond the end is empty") << qint64(20) << qint64(5) << QByteArray();
    }

    void testUploadDeviceWindow()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, size);
        QFETCH(QByteArray, expected);
        const QString path = _dir->filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "0123456789"));
        UploadDevice device(path, start, size, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        // The size is the length that can really be read, not the one asked for. The row starting
        // at 7 reports 3, not 10.
        QCOMPARE(device.size(), qint64(expected.size()));
        QCOMPARE(device.readAll(), expected);
        QVERIFY(device.atEnd());
    }

    void testUploadDeviceSeekAndLimits()
    {
        const QString path = _dir->filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "0123456789"));
        UploadDevice device(path, 0, 10, nullptr);
        // A refused open leaves the device usable, as the read-only open on the next line shows.
        QVERIFY(!device.open(QIODevice::ReadWrite));
        QVERIFY(device.open(QIODevice::ReadOnly));
        char buffer[16];
        QCOMPARE(device.read(buffer, 16), qint64(10));
        // At the end a read returns -1. The choked and quota checks below return 0 instead, which
        // means no data for now rather than no more data.
        QCOMPARE(device.read(buffer, 16), qint64(-1));
        QVERIFY(device.seek(4));
        QCOMPARE(device.readAll(), QByteArray("456789"));
        QVERIFY(device.seek(10));
        QVERIFY(device.atEnd());
        // Position 10 equals the size and is a valid end position; 11 lies past it and is refused.
        QVERIFY(!device.seek(11));

        QVERIFY(device.seek(0));
        device.setChoked(true);
        QCOMPARE(device.read(buffer, 4), qint64(0));
        device.setChoked(false);
        device.setBandwidthLimited(true);
        device.giveBandwidthQuota(3);
        // The quota caps the read at 3 of the 8 bytes and is then used up, so the next read gives
        // 0 until more is granted.
        QCOMPARE(device.read(buffer, 8), qint64(3));
        QCOMPARE(device.read(buffer, 8), qint64(0));

        UploadDevice missing(_dir->filePath(QStringLiteral("missing")), 0, 1, nullptr);
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        QVERIFY(!missing.errorString().isEmpty());
    }

    void testUploadDeviceFailsOnAShortenedFile()
    {
        const QString path = _dir->filePath(QStringLiteral("shrinking"));
        const qint64 size = 256 * 1024; // well beyond what the file object reads ahead
        QVERIFY(writeFile(path, QByteArray(int(size), 'x')));
        UploadDevice device(path, 0, size, nullptr);
        // Unbuffered keeps QIODevice from reading ahead on its own, so each read below reaches the
        // device.
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        char buffer[4096];
        qint64 total = device.read(buffer, sizeof buffer);
        QCOMPARE(total, qint64(sizeof buffer));
        // The file shrinks to 10 bytes, although 4096 have already been read and 262144 were
        // announced.
        QVERIFY(QFile::resize(path, 10));
        // The request must fail rather than wait for the bytes it announced.
        qint64 got = 0;
        while ((got = device.read(buffer, sizeof buffer)) > 0)
            total += got;
        // The loop ends on 0 as well as on -1, so the value is checked here: a 0 would look like a
        // pause and leave the request waiting.
        QCOMPARE(got, qint64(-1));
        QVERIFY(total < size);
        QVERIFY(device.errorString().contains(QStringLiteral("shortened")));
    }

    // Read whole on open, the window is what the file held then: a rewrite after the opening
    // reaches neither the bytes sent nor a seek back, nor an opening again to send it again.
    void testUploadDeviceReadWholeOnOpen()
    {
        const QString path = _dir->filePath(QStringLiteral("snapshot"));
        const qint64 size = 256 * 1024;
        QVERIFY(writeFile(path, QByteArray(int(size), 'o')));
        // The window leaves out the first and last byte, so 262142 of the 262144 bytes are
        // expected.
        UploadDevice device(path, 1, size - 2, nullptr);
        device.setReadWholeOnOpen(true);
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        // The new content has the same length, so only the letter tells whether a later read went
        // back to the file.
        QVERIFY(writeFile(path, QByteArray(int(size), 'n')));
        QCOMPARE(device.readAll(), QByteArray(int(size) - 2, 'o'));
        QVERIFY(device.seek(5));
        QCOMPARE(device.read(3), QByteArray("ooo"));
        device.close();
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QCOMPARE(device.readAll(), QByteArray(int(size) - 2, 'o'));
    }

    void testPollPathWithOrWithoutSlash_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("leading slash") << pollBase + QStringLiteral("1");
        QTest::newRow("no leading slash") << pollBase.mid(1) + QStringLiteral("1");
    }

    void testPollPathWithOrWithoutSlash()
    {
        QFETCH(QString, path);
        // The replies are served in order. The first says the job is not done, so the poll job has
        // to ask again, which makes the two requests counted below.
        _chunked->setPollReplies(pollBase + QStringLiteral("1"), {"{\"status\":\"init\"}", finishedReply});
        addPoll(QStringLiteral("a.txt"), path);
        SyncFileItemPtr item(new SyncFileItem);
        item->_file = QStringLiteral("a.txt");
        auto job = new PollJob(_account, path, item, _journal.data(), _dir->path());
        // The spy is connected before start() so that no signal can be missed.
        QSignalSpy finished(job, &PollJob::finishedSignal);
        job->start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(item->_etag, QByteArray("e7"));
        // Both rows are counted under the path with the slash, so a path stored without one must
        // still reach the same address.
        QCOMPARE(_server.requests("GET", pollBase + QStringLiteral("1")).size(), 2);
        QVERIFY(pendingPolls().isEmpty());
    }

    void testPollErrorsAndTheRecord_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("recordKept");
        QTest::newRow("503 keeps it") << 503 << true;
        QTest::newRow("404 removes it") << 404 << false;
        // Not polled again at once: the item fails, the run goes on, the next run asks.
        QTest::newRow("no answer in time keeps it") << 0 << true;
    }

    void testPollErrorsAndTheRecord()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, recordKept);
        const QString path = pollBase + QStringLiteral("e");
        // A status of 0 in the table stands for no answer at all: the server takes the request and
        // stays silent, and the job must give up within the time QTRY_COMPARE waits.
        if (httpStatus == 0)
            _server.addFault(ServerFault::on("GET", path).deliver(ReplyDelivery::Mode::NoReply));
        else
            _server.addFault(ServerFault::on("GET", path).answer(httpStatus));
        addPoll(QStringLiteral("e.txt"), path);
        SyncFileItemPtr item(new SyncFileItem);
        item->_file = QStringLiteral("e.txt");
        auto job = new PollJob(_account, path, item, _journal.data(), _dir->path());
        QSignalSpy finished(job, &PollJob::finishedSignal);
        job->start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(int(item->_httpErrorCode), httpStatus);
        // A kept record lets a later run ask again, while a 404 means there is nothing left to ask
        // about.
        QCOMPARE(pendingPolls().size(), recordKept ? 1 : 0);
        QCOMPARE(_server.requests("GET", path).size(), 1);
    }

    void testCleanupPollsOneAtATime()
    {
        for (const char *name : {"1", "2", "3"}) {
            const QString path = pollBase + QLatin1String(name);
            // Each record needs two polls, so jobs running side by side would mix their numbers in
            // the recorded order.
            _chunked->setPollReplies(path, {"{\"status\":\"started\"}", finishedReply});
            addPoll(QStringLiteral("f%1.txt").arg(QLatin1String(name)), path);
        }
        QStringList order;
        // The lambda writes to a local list by reference, so it is disconnected below, before that
        // list goes out of scope.
        connect(&_server, &TestServer::requestReceived, this, [&](const HttpRequest &request) { order << request.path.mid(pollBase.size()); });

        auto job = new CleanupPollsJob(_account, _journal.data(), _dir->path() + QLatin1Char('/'), {});
        QSignalSpy finished(job, &CleanupPollsJob::finished);
        job->start();
        QTRY_COMPARE(finished.count(), 1);
        disconnect(&_server, &TestServer::requestReceived, this, nullptr);
        // Each record is polled to its end before the next one starts.
        QCOMPARE(order, (QStringList{"1", "1", "2", "2", "3", "3"}));
        QVERIFY(pendingPolls().isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("f2.txt"), &record) && record.isValid());
        // The finished reply is also written to the file's journal record, not just used to drop
        // the poll record.
        QCOMPARE(record._etag, QByteArray("e7"));
    }

    void testCleanupPollsFatalErrorKeepsTheRest()
    {
        // The server out of reach: a port nobody listens on refuses the connection.
        const QString hanging = pollBase + QStringLiteral("hang");
        QTcpServer closed;
        // Listening without a port number lets the system choose a free one. The port is read
        // before close(), since a closed server no longer reports it.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QUrl serverUrl = _account->url();
        QUrl unreachable = serverUrl;
        unreachable.setPort(closed.serverPort());
        closed.close();
        _account->setUrl(unreachable);
        // The account is shared, and a failing check returns from the function early, so the guard
        // restores the address on each way out.
        const auto restoreUrl = qScopeGuard([this, serverUrl] { _account->setUrl(serverUrl); });
        addPoll(QStringLiteral("a.txt"), hanging);
        addPoll(QStringLiteral("b.txt"), pollBase + QStringLiteral("later"));

        auto job = new CleanupPollsJob(_account, _journal.data(), _dir->path() + QLatin1Char('/'), {});
        QSignalSpy aborted(job, &CleanupPollsJob::aborted);
        job->start();
        QTRY_COMPARE(aborted.count(), 1);
        QCOMPARE(aborted.first().at(1).value<ErrorCategory>(), ErrorCategory::GenericError);
        // The first record's connection error ends the whole job, and neither record is lost.
        QCOMPARE(pendingPolls(), (QStringList{"a.txt", "b.txt"}));
        QVERIFY(_server.requests("GET", pollBase + QStringLiteral("later")).isEmpty());
    }

    void testCleanupPollsJournalFailure()
    {
        const QString path = pollBase + QStringLiteral("ok");
        // The server reports success at the first poll, so the abort can come only from storing
        // the result.
        _chunked->setPollReplies(path, {finishedReply});
        addPoll(QStringLiteral("a.txt"), path);
        auto job = new CleanupPollsJob(_account, _journal.data(), _dir->path() + QLatin1Char('/'),
                                       QSharedPointer<Vfs>(new FailingVfs));
        QSignalSpy aborted(job, &CleanupPollsJob::aborted);
        job->start();
        QTRY_COMPARE(aborted.count(), 1);
        QCOMPARE(aborted.first().first().toString(), QStringLiteral("Error writing metadata to the database"));
    }
};

// Nothing here needs a window system, so a core application without GUI is enough.
QTEST_GUILESS_MAIN(TestUploadTransfer)
#include "testuploadtransfer.moc"
