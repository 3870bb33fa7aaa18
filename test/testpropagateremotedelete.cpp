// SPDX-License-Identifier: GPL-2.0-or-later
#include "journaltestutils.h"
#include "netfixture.h"
#include "propagateremotedelete.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
QStringList &criticals()
{
    static QStringList lines;
    return lines;
}

void recordCriticals(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg)
        criticals().append(message);
}
} // namespace

class TestPropagateRemoteDelete : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;
    QTemporaryDir _dir;
    QScopedPointer<SyncJournalDb> _journal;
    QScopedPointer<SkarvelPropagator> _propagator;
    QSet<QString> _blackList;

    FileTree *tree() { return _server.tree(QStringLiteral("alice")); }

    SyncFileItemPtr makeItem(const QString &path, ItemType type = FsWalkEnums::ItemTypeFile)
    {
        SyncFileItemPtr item(new SyncFileItem);
        item->_file = path;
        item->_type = type;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Up;
        return item;
    }

    bool hasRecord(const QString &path)
    {
        SyncJournalFileRecord record;
        return _journal->getFileRecord(path, &record) && record.isValid();
    }

    // Runs one delete to its report; returns the reported status.
    SyncFileItem::Status run(const SyncFileItemPtr &item)
    {
        auto job = new PropagateRemoteDelete(_propagator.data(), item);
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->start();
        [&] { QTRY_COMPARE(finished.count(), 1); }();
        return finished.isEmpty() ? SyncFileItem::NoStatus : finished.first().first().value<SyncFileItem::Status>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void init()
    {
        _server.clearFaults();
        _server.clearRequests();
        _journal.reset(new SyncJournalDb(_dir.filePath(QStringLiteral(".sync_test.db"))));
        _propagator.reset(new SkarvelPropagator(_account, _dir.path(), QStringLiteral("/"), _journal.data(), _blackList));
    }

    void cleanup()
    {
        _propagator.reset();
        _journal->close();
        _journal.reset();
        QFile::remove(_dir.filePath(QStringLiteral(".sync_test.db")));
    }

    void testFileDeletedOrAlreadyGone_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<int>("httpCode");
        QTest::newRow("204") << true << 204;
        QTest::newRow("404") << false << 404;
    }

    void testFileDeletedOrAlreadyGone()
    {
        QFETCH(bool, onServer);
        QFETCH(int, httpCode);
        FileTree::Error error = FileTree::Error::None;
        if (onServer)
            tree()->writeFile(QStringLiteral("a b.txt"), "x", 0, &error);
        QVERIFY(_journal->setFileRecord(fullRecord("a b.txt")));
        QVERIFY(_journal->setFileRecord(fullRecord("other.txt")));

        auto item = makeItem(QStringLiteral("a b.txt"));
        QCOMPARE(run(item), SyncFileItem::Success);
        QCOMPARE(int(item->_httpErrorCode), httpCode);
        QVERIFY(!item->_requestId.isEmpty());
        QCOMPARE(_server.requests().last().method, QByteArray("DELETE"));
        QCOMPARE(_server.requests().last().path, QStringLiteral("/remote.php/dav/files/alice/a b.txt"));
        QVERIFY(!tree()->find(QStringLiteral("a b.txt")));
        QVERIFY(!hasRecord(QStringLiteral("a b.txt")));
        QVERIFY(hasRecord(QStringLiteral("other.txt")));
    }

    void testFolderRemovesRecordsBelow()
    {
        FileTree::Error error = FileTree::Error::None;
        tree()->makeFolder(QStringLiteral("dir"), &error);
        tree()->writeFile(QStringLiteral("dir/f.txt"), "x", 0, &error);
        QVERIFY(_journal->setFileRecord(fullRecord("dir", FsWalkEnums::ItemTypeDirectory)));
        QVERIFY(_journal->setFileRecord(fullRecord("dir/f.txt")));
        QVERIFY(_journal->setFileRecord(fullRecord("dir/sub/g.txt")));
        QVERIFY(_journal->setFileRecord(fullRecord("dir2.txt")));

        QCOMPARE(run(makeItem(QStringLiteral("dir"), FsWalkEnums::ItemTypeDirectory)), SyncFileItem::Success);
        QVERIFY(!hasRecord(QStringLiteral("dir")));
        QVERIFY(!hasRecord(QStringLiteral("dir/f.txt")));
        QVERIFY(!hasRecord(QStringLiteral("dir/sub/g.txt")));
        QVERIFY(hasRecord(QStringLiteral("dir2.txt")));
    }

    void testWrongSuccessCodeKeepsRecord()
    {
        QVERIFY(_journal->setFileRecord(fullRecord("a.txt")));
        ServerFault fault;
        fault.method = "DELETE";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/a.txt");
        fault.status = 200;
        _server.addFault(fault);

        auto item = makeItem(QStringLiteral("a.txt"));
        QCOMPARE(run(item), SyncFileItem::NormalError);
        QCOMPARE(item->_errorString,
                 QStringLiteral("Wrong HTTP code returned by server. Expected 204, but received \"200 OK\"."));
        QVERIFY(hasRecord(QStringLiteral("a.txt")));
    }

    // A lock does not end within seconds: the item waits with a back-off instead of asking for
    // another run at once.
    void testLockedWaitsWithABackOff()
    {
        QVERIFY(_journal->setFileRecord(fullRecord("a.txt")));
        ServerFault fault;
        fault.method = "DELETE";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/a.txt");
        fault.status = 423;
        _server.addFault(fault);

        QSignalSpy completed(_propagator.data(), &SkarvelPropagator::itemCompleted);
        auto item = makeItem(QStringLiteral("a.txt"));
        QCOMPARE(run(item), SyncFileItem::FileLocked);
        QVERIFY(!_propagator->_anotherSyncNeeded);
        QCOMPARE(_journal->errorBlacklistEntry(QStringLiteral("a.txt"))._retryCount, 1);
        QCOMPARE(completed.count(), 1);
        QVERIFY(hasRecord(QStringLiteral("a.txt")));
    }

    void testRefusedConnectionIsFatal()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        QUrl url = _account->url();
        url.setPort(closed.serverPort());
        closed.close();
        const QUrl original = _account->url();
        _account->setUrl(url);
        QVERIFY(_journal->setFileRecord(fullRecord("a.txt")));

        QSignalSpy completed(_propagator.data(), &SkarvelPropagator::itemCompleted);
        QSignalSpy runFinished(_propagator.data(), &SkarvelPropagator::finished);
        const SyncFileItem::Status status = run(makeItem(QStringLiteral("a.txt")));
        _account->setUrl(original);
        QCOMPARE(status, SyncFileItem::FatalError);
        QCOMPARE(completed.first().at(1).value<ErrorCategory>(), ErrorCategory::GenericError);
        // The fatal item aborts the run.
        QCOMPARE(runFinished.count(), 1);
        QCOMPARE(runFinished.first().first().toBool(), false);
        QVERIFY(hasRecord(QStringLiteral("a.txt")));
    }

    // A dropped connection leaves no reply and so no response time: an ordinary failure that
    // keeps the record and waits out a short back-off, with no assertion in the log.
    void testDroppedConnectionIsAPlainFailure()
    {
        QVERIFY(_journal->setFileRecord(fullRecord("a.txt")));
        _server.addFault(ServerFault::on("DELETE", QStringLiteral("/remote.php/dav/files/alice/a.txt"))
                             .deliver(ReplyDelivery::Mode::Drop));

        auto item = makeItem(QStringLiteral("a.txt"));
        criticals().clear();
        const QtMessageHandler previous = qInstallMessageHandler(recordCriticals);
        const SyncFileItem::Status status = run(item);
        qInstallMessageHandler(previous);
        QCOMPARE(criticals(), QStringList());
        QCOMPARE(status, SyncFileItem::NormalError);
        QVERIFY(item->_responseTimeStamp.isEmpty());
        QVERIFY(hasRecord(QStringLiteral("a.txt")));
        QCOMPARE(_journal->errorBlacklistEntry(QStringLiteral("a.txt"))._errorCategory,
                 SyncJournalErrorBlacklistRecord::ConnectionFailure);
    }

    void testRootIsNeverDeleted()
    {
        auto item = makeItem(QString(), FsWalkEnums::ItemTypeDirectory);
        QCOMPARE(run(item), SyncFileItem::NormalError);
        QVERIFY(_server.requests().isEmpty());
    }

    void testNothingStartsAfterAbort()
    {
        _propagator->_abortRequested = true;
        auto job = new PropagateRemoteDelete(_propagator.data(), makeItem(QStringLiteral("a.txt")));
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->start();
        QCoreApplication::processEvents();
        QVERIFY(finished.isEmpty());
        QVERIFY(_server.requests().isEmpty());
    }

    void testAsynchronousAbortReportsAtOnce()
    {
        ServerFault fault;
        fault.method = "DELETE";
        fault.path = QStringLiteral("/remote.php/dav/files/alice/a.txt");
        fault.delivery.mode = ReplyDelivery::Mode::NoReply;
        _server.addFault(fault);

        auto job = new PropagateRemoteDelete(_propagator.data(), makeItem(QStringLiteral("a.txt")));
        QSignalSpy aborted(job, &PropagatorJob::abortFinished);
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->start();
        QCOMPARE(_propagator->_activeJobList.count(), 1);
        job->abort(PropagatorJob::Asynchronous);
        QCOMPARE(aborted.count(), 1);
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(_propagator->_activeJobList.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPropagateRemoteDelete)
#include "testpropagateremotedelete.moc"
