// SPDX-License-Identifier: GPL-2.0-or-later
// Remote folder creation against the test server: the requests sent, the record written and
// every way the server can refuse.
#include "netfixture.h"
#include "propagateremotemkdir.h"
#include "skarvelpropagator.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
enum class OnServer { Nothing, Folder, File };
}
Q_DECLARE_METATYPE(OnServer)

class TestPropagateRemoteMkdir : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;
    QTemporaryDir _dir;
    QScopedPointer<SyncJournalDb> _journal;
    QScopedPointer<SkarvelPropagator> _propagator;
    QSet<QString> _blackList;

    FileTree *tree() { return _server.tree(QStringLiteral("alice")); }
    static QString davPath(const QString &relative) { return QStringLiteral("/remote.php/dav/files/alice/") + relative; }

    void prepare(OnServer onServer, const QString &path)
    {
        FileTree::Error error = FileTree::Error::None;
        if (onServer == OnServer::Folder)
            QVERIFY(tree()->makePath(path));
        else if (onServer == OnServer::File)
            QVERIFY(tree()->writeFile(path, "a file", 0, &error));
    }

    void addFault(const QByteArray &method, const QString &relative, int status, const QByteArray &body = {})
    {
        ServerFault fault;
        fault.method = method;
        fault.path = davPath(relative);
        fault.status = status;
        fault.body = body;
        if (!body.isEmpty())
            fault.headers = { { "Content-Type", "application/xml; charset=utf-8" } };
        _server.addFault(fault);
    }

    // A folder the user made locally.
    SyncFileItemPtr newFolder(const QString &path)
    {
        QDir().mkpath(_dir.filePath(path));
        SyncFileItemPtr item(new SyncFileItem);
        item->_file = path;
        item->_originalFile = path;
        item->_type = FsWalkEnums::ItemTypeDirectory;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        item->_etag = "local-guess";
        return item;
    }

    SyncFileItem::Status run(const SyncFileItemPtr &item, bool deleteExisting = false)
    {
        auto job = new PropagateRemoteMkdir(_propagator.data(), item);
        job->setDeleteExisting(deleteExisting);
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->start();
        [&] { QTRY_COMPARE(finished.count(), 1); }();
        return finished.isEmpty() ? SyncFileItem::NoStatus : finished.first().first().value<SyncFileItem::Status>();
    }

    SyncJournalFileRecord record(const QString &path)
    {
        SyncJournalFileRecord rec;
        _journal->getFileRecord(path, &rec);
        return rec;
    }

    QByteArrayList methods() const
    {
        QByteArrayList result;
        for (const HttpRequest &request : _server.requests())
            result.append(request.method);
        return result;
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
        tree()->root()->children.clear();
        _journal.reset(new SyncJournalDb(_dir.filePath(QStringLiteral(".sync_test.db"))));
        _propagator.reset(new SkarvelPropagator(_account, _dir.path() + QLatin1Char('/'), QStringLiteral("/"),
                                                _journal.data(), _blackList));
    }

    void cleanup()
    {
        _propagator.reset();
        _journal->close();
        _journal.reset();
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
    }

    void testCreated_data()
    {
        QTest::addColumn<OnServer>("onServer");
        QTest::addColumn<bool>("deleteExisting");
        QTest::addColumn<QByteArrayList>("requests");
        QTest::addColumn<bool>("newId");
        const QByteArrayList plain = { "MKCOL", "PROPFIND" };
        const QByteArrayList replacing = { "DELETE", "MKCOL", "PROPFIND" };
        QTest::newRow("201") << OnServer::Nothing << false << plain << true;
        // The check that the existing item is a folder is a PROPFIND as well.
        QTest::newRow("405 on a folder") << OnServer::Folder << false << (plain + QByteArrayList{ "PROPFIND" })
                                         << false;
        QTest::newRow("type change deletes the file") << OnServer::File << true << replacing << true;
        QTest::newRow("type change, nothing to delete") << OnServer::Nothing << true << replacing << true;
    }

    void testCreated()
    {
        QFETCH(OnServer, onServer);
        QFETCH(bool, deleteExisting);
        prepare(onServer, QStringLiteral("new dir"));

        auto item = newFolder(QStringLiteral("new dir"));
        QCOMPARE(run(item, deleteExisting), SyncFileItem::Success);
        QVERIFY2(item->_errorString.isEmpty(), qPrintable(item->_errorString));
        QTEST(methods(), "requests");
        const FileTree::Node *node = tree()->find(QStringLiteral("new dir"));
        QVERIFY(node && node->isDir);

        const SyncJournalFileRecord rec = record(QStringLiteral("new dir"));
        QVERIFY(rec.isValid());
        QVERIFY(rec._etag.isEmpty());
        QCOMPARE(rec._remotePerm, RemotePermissions::fromServerString(QString::fromLatin1(node->permissions)));
        QFETCH(bool, newId);
        if (newId) {
            QCOMPARE(item->_fileId, node->fileId);
            QCOMPARE(rec._fileId, node->fileId);
        }
    }

    void testRefused_data()
    {
        QTest::addColumn<OnServer>("onServer");
        QTest::addColumn<bool>("deleteExisting");
        QTest::addColumn<QByteArray>("faultMethod");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorText");

        const int normal = SyncFileItem::NormalError;
        QTest::newRow("405 on a file") << OnServer::File << false << QByteArray() << 0 << normal
                                       << QStringLiteral("Folder d cannot be created because a file of that name "
                                                         "exists on the server");
        QTest::newRow("failed DELETE stops it") << OnServer::File << true << QByteArray("DELETE") << 403 << normal
                                                << QString();
        QTest::newRow("MKCOL 423") << OnServer::Nothing << false << QByteArray("MKCOL") << 423
                                   << int(SyncFileItem::FileLocked) << QString();
        QTest::newRow("MKCOL 412") << OnServer::Nothing << false << QByteArray("MKCOL") << 412
                                   << int(SyncFileItem::SoftError) << QString();
        QTest::newRow("MKCOL 200") << OnServer::Nothing << false << QByteArray("MKCOL") << 200 << normal
                                   << QStringLiteral("Wrong HTTP code returned by server. Expected 201, but "
                                                     "received \"200 OK\".");
    }

    void testRefused()
    {
        QFETCH(OnServer, onServer);
        QFETCH(bool, deleteExisting);
        QFETCH(QByteArray, faultMethod);
        QFETCH(int, faultStatus);
        prepare(onServer, QStringLiteral("d"));
        if (faultStatus)
            addFault(faultMethod, QStringLiteral("d"), faultStatus);

        auto item = newFolder(QStringLiteral("d"));
        QTEST(int(run(item, deleteExisting)), "status");
        QFETCH(QString, errorText);
        if (errorText.isEmpty())
            QVERIFY(!item->_errorString.isEmpty());
        else
            QCOMPARE(item->_errorString, errorText);
        QCOMPARE(_propagator->_anotherSyncNeeded, faultStatus == 423);
        QVERIFY(!record(QStringLiteral("d")).isValid());
        if (faultMethod == "DELETE") {
            QVERIFY(_server.requests("MKCOL").isEmpty());
            QVERIFY(!tree()->find(QStringLiteral("d"))->isDir);
        }
    }

    void testSharedByMeWithoutSharePermission()
    {
        addFault("PROPFIND", QStringLiteral("s"), 207,
                 "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:sk=\"http://skarvel.org/ns\">"
                 "<d:response><d:href>/remote.php/dav/files/alice/s/</d:href><d:propstat><d:prop>"
                 "<sk:share-types><sk:share-type>3</sk:share-type></sk:share-types>"
                 "<sk:permissions>RGDNVCK</sk:permissions></d:prop>"
                 "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>");
        auto item = newFolder(QStringLiteral("s"));
        QCOMPARE(run(item), SyncFileItem::Success);
        QVERIFY(item->_sharedByMe);
        QVERIFY(item->_isShared);
        QVERIFY(item->_lastShareStateFetchedTimestamp > 0);
        QVERIFY(record(QStringLiteral("s")).isValid());
    }

    void testPropertiesUnreadableLeavesNoRecord()
    {
        addFault("PROPFIND", QStringLiteral("p"), 500);
        auto item = newFolder(QStringLiteral("p"));
        QCOMPARE(run(item), SyncFileItem::NormalError);
        QVERIFY(tree()->find(QStringLiteral("p")));
        QVERIFY(!record(QStringLiteral("p")).isValid());
    }

    void testRenameReachingServerAsNewFolderMovesLocalFirst()
    {
        auto item = newFolder(QStringLiteral("old"));
        item->_file = QStringLiteral("renamed");
        item->_originalFile = QStringLiteral("old");
        item->_renameTarget = QStringLiteral("renamed");
        QSignalSpy touched(_propagator.data(), &SkarvelPropagator::touchedFile);
        QCOMPARE(run(item), SyncFileItem::Success);
        QVERIFY(QFileInfo(_dir.filePath(QStringLiteral("renamed"))).isDir());
        QVERIFY(!QFileInfo::exists(_dir.filePath(QStringLiteral("old"))));
        QCOMPARE(touched.count(), 2);
        QVERIFY(record(QStringLiteral("renamed")).isValid());
    }

    void testAsynchronousAbortReportsAtOnce()
    {
        ServerFault fault;
        fault.method = "MKCOL";
        fault.path = davPath(QStringLiteral("slow"));
        fault.delivery.mode = ReplyDelivery::Mode::NoReply;
        _server.addFault(fault);

        auto job = new PropagateRemoteMkdir(_propagator.data(), newFolder(QStringLiteral("slow")));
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

QTEST_GUILESS_MAIN(TestPropagateRemoteMkdir)
#include "testpropagateremotemkdir.moc"
