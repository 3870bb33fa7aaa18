// SPDX-License-Identifier: GPL-2.0-or-later
// Remote folder creation against the test server: the requests sent, the record written and
// every way the server can refuse.
#include "itemjobfixture.h"
#include "propagateremotemkdir.h"

#include <QDir>
#include <QSignalSpy>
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

    ItemJobFixture _f;

    FileTree *tree() { return _f.tree(); }
    SyncJournalFileRecord record(const QString &path) { return _f.record(path); }

    void prepare(OnServer onServer, const QString &path)
    {
        FileTree::Error error = FileTree::Error::None;
        if (onServer == OnServer::Folder)
            QVERIFY(tree()->makePath(path));
        else if (onServer == OnServer::File)
            QVERIFY(tree()->writeFile(path, "a file", 0, &error));
    }

    // A folder the user made locally.
    SyncFileItemPtr newFolder(const QString &path)
    {
        QDir().mkpath(_f.local(path));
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
        auto job = new PropagateRemoteMkdir(_f.propagator.data(), item);
        job->setDeleteExisting(deleteExisting);
        return _f.run(job);
    }

    QByteArrayList methods() const
    {
        QByteArrayList result;
        for (const HttpRequest &request : _f.server.requests())
            result.append(request.method);
        return result;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_f.start()); }
    void init() { _f.reset(); }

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
            _f.addFault(faultMethod, QStringLiteral("d"), faultStatus);

        auto item = newFolder(QStringLiteral("d"));
        QTEST(int(run(item, deleteExisting)), "status");
        QFETCH(QString, errorText);
        if (errorText.isEmpty())
            QVERIFY(!item->_errorString.isEmpty());
        else
            QCOMPARE(item->_errorString, errorText);
        // A lock waits with the item's back-off, like any other refusal.
        QVERIFY(!_f.propagator->_anotherSyncNeeded);
        QVERIFY(!record(QStringLiteral("d")).isValid());
        if (faultMethod == "DELETE") {
            QVERIFY(_f.server.requests("MKCOL").isEmpty());
            QVERIFY(!tree()->find(QStringLiteral("d"))->isDir);
        }
    }

    void testRootIsNeverDeleted()
    {
        auto item = newFolder(QString());
        QCOMPARE(run(item, true), SyncFileItem::NormalError);
        QVERIFY(_f.server.requests().isEmpty());
    }

    void testSharedByMeWithoutSharePermission()
    {
        ServerFault fault;
        fault.method = "PROPFIND";
        fault.path = ItemJobFixture::davPath(QStringLiteral("s"));
        fault.status = 207;
        fault.headers = { { "Content-Type", "application/xml; charset=utf-8" } };
        fault.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:sk=\"http://skarvel.org/ns\">"
                 "<d:response><d:href>/remote.php/dav/files/alice/s/</d:href><d:propstat><d:prop>"
                 "<sk:share-types><sk:share-type>3</sk:share-type></sk:share-types>"
                 "<sk:permissions>RGDNVCK</sk:permissions></d:prop>"
                 "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        _f.server.addFault(fault);
        auto item = newFolder(QStringLiteral("s"));
        QCOMPARE(run(item), SyncFileItem::Success);
        QVERIFY(item->_sharedByMe);
        QVERIFY(item->_isShared);
        QVERIFY(item->_lastShareStateFetchedTimestamp > 0);
        QVERIFY(record(QStringLiteral("s")).isValid());
    }

    void testPropertiesUnreadableLeavesNoRecord()
    {
        _f.addFault("PROPFIND", QStringLiteral("p"), 500);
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
        QSignalSpy touched(_f.propagator.data(), &SkarvelPropagator::touchedFile);
        QCOMPARE(run(item), SyncFileItem::Success);
        QVERIFY(QFileInfo(_f.local(QStringLiteral("renamed"))).isDir());
        QVERIFY(!QFileInfo::exists(_f.local(QStringLiteral("old"))));
        QCOMPARE(touched.count(), 2);
        QVERIFY(record(QStringLiteral("renamed")).isValid());
    }

    void testAsynchronousAbortReportsAtOnce()
    {
        ServerFault fault;
        fault.method = "MKCOL";
        fault.path = ItemJobFixture::davPath(QStringLiteral("slow"));
        fault.delivery.mode = ReplyDelivery::Mode::NoReply;
        _f.server.addFault(fault);

        auto job = new PropagateRemoteMkdir(_f.propagator.data(), newFolder(QStringLiteral("slow")));
        QSignalSpy aborted(job, &PropagatorJob::abortFinished);
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->start();
        QCOMPARE(_f.propagator->_activeJobList.count(), 1);
        job->abort(PropagatorJob::Asynchronous);
        QCOMPARE(aborted.count(), 1);
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(_f.propagator->_activeJobList.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPropagateRemoteMkdir)
#include "testpropagateremotemkdir.moc"
