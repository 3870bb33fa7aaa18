// SPDX-License-Identifier: GPL-2.0-or-later
// Remote move: the MOVE request as the server sees it, the journal after a rename, and what
// happens to the local rename when the server refuses it or fails.
#include "itemjobfixture.h"
#include "journaltestutils.h"
#include "movejob.h"
#include "propagateremotemove.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

class TestPropagateRemoteMove : public QObject
{
    Q_OBJECT

    ItemJobFixture _f;

    FileTree *tree() { return _f.tree(); }
    QString local(const QString &relative) const { return _f.local(relative); }
    SyncJournalFileRecord record(const QString &path) { return _f.record(path); }

    void writeLocal(const QString &relative)
    {
        QDir().mkpath(QFileInfo(local(relative)).path());
        QFile file(local(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    void writeRemote(const QString &relative, const QByteArray &content = "x")
    {
        FileTree::Error error = FileTree::Error::None;
        QVERIFY(tree()->writeFile(relative, content, 0, &error));
    }

    // The user renamed `from` to `to` locally; the journal still knows `from`.
    static SyncFileItemPtr renamed(const QString &from, const QString &to, ItemType type = FsWalkEnums::ItemTypeFile)
    {
        SyncFileItemPtr item(new SyncFileItem);
        item->_file = from;
        item->_originalFile = from;
        item->_renameTarget = to;
        item->_type = type;
        item->_instruction = FsWalkEnums::FSWALK_INSTRUCTION_RENAME;
        item->_direction = SyncFileItem::Up;
        return item;
    }

    SyncFileItem::Status run(const SyncFileItemPtr &item)
    {
        return _f.run(new PropagateRemoteMove(_f.propagator.data(), item));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_f.start()); }
    void init() { _f.reset(); }

    void testRenameAndDestinationEncoding_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("blank") << QStringLiteral("new name.txt") << QByteArray("new%20name.txt");
        QTest::newRow("hash") << QStringLiteral("a#b.txt") << QByteArray("a%23b.txt");
        QTest::newRow("percent") << QStringLiteral("100%.txt") << QByteArray("100%25.txt");
        QTest::newRow("non-ASCII") << QStringLiteral("\u00e4 \u00f6.txt") << QByteArray("%C3%A4%20%C3%B6.txt");
        QTest::newRow("slash kept") << QStringLiteral("sub/f.txt") << QByteArray("sub/f.txt");
    }

    void testRenameAndDestinationEncoding()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, encoded);
        writeRemote(QStringLiteral("src.txt"), "content");
        tree()->makePath(QStringLiteral("sub"));
        writeLocal(target);
        SyncJournalFileRecord old = fullRecord("src.txt");
        QVERIFY(_f.journal->setFileRecord(old));

        auto item = renamed(QStringLiteral("src.txt"), target);
        QCOMPARE(run(item), SyncFileItem::Success);
        QCOMPARE(int(item->_httpErrorCode), 201);

        const auto moves = _f.server.requests("MOVE");
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().path, ItemJobFixture::davPath(QStringLiteral("src.txt")));
        QCOMPARE(moves.first().header("Destination"), "/remote.php/dav/files/alice/" + encoded);
        QCOMPARE(moves.first().header("Overwrite"), QByteArray("F"));
        QVERIFY(!tree()->find(QStringLiteral("src.txt")));
        QCOMPARE(tree()->find(target)->content, QByteArray("content"));

        QVERIFY(!record(QStringLiteral("src.txt")).isValid());
        const SyncJournalFileRecord moved = record(target);
        QVERIFY(moved.isValid());
        QCOMPARE(moved._checksumHeader, old._checksumHeader);
        QCOMPARE(moved._fileSize, old._fileSize);
    }

    void testRefusedMove_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("reverted");
        QTest::addColumn<bool>("anotherSync");
        QTest::addColumn<QString>("errorText");
        // 0: no fault; the server refuses because the target exists (Overwrite: F).
        QTest::newRow("wrong success code") << 200 << int(SyncFileItem::NormalError) << false << false
                                            << QStringLiteral("Wrong HTTP code returned by server. Expected 201, "
                                                              "but received \"200 OK\".");
        QTest::newRow("403") << 403 << int(SyncFileItem::NormalError) << true << false << QString();
        QTest::newRow("423 locked") << 423 << int(SyncFileItem::FileLocked) << true << true << QString();
        QTest::newRow("412 target exists") << 0 << int(SyncFileItem::SoftError) << true << false << QString();
        // Not a refusal: the local name stays for the next run to carry over.
        QTest::newRow("500 kept") << 500 << int(SyncFileItem::NormalError) << false << false << QString();
        QTest::newRow("408 kept") << 408 << int(SyncFileItem::NormalError) << false << false << QString();
        QTest::newRow("429 kept") << 429 << int(SyncFileItem::NormalError) << false << false << QString();
    }

    void testRefusedMove()
    {
        QFETCH(int, fault);
        QFETCH(int, status);
        QFETCH(bool, reverted);
        writeRemote(QStringLiteral("a.txt"), "mine");
        if (fault)
            _f.addFault("MOVE", QStringLiteral("a.txt"), fault);
        else
            writeRemote(QStringLiteral("b.txt"), "someone else's");
        writeLocal(QStringLiteral("b.txt"));
        QVERIFY(_f.journal->setFileRecord(fullRecord("a.txt")));

        auto item = renamed(QStringLiteral("a.txt"), QStringLiteral("b.txt"));
        QCOMPARE(int(run(item)), status);
        QFETCH(QString, errorText);
        if (!errorText.isEmpty())
            QCOMPARE(item->_errorString, errorText);
        else
            QVERIFY(!item->_errorString.isEmpty());
        QTEST(_f.propagator->_anotherSyncNeeded, "anotherSync");

        QCOMPARE(QFileInfo::exists(local(QStringLiteral("a.txt"))), reverted);
        QCOMPARE(QFileInfo::exists(local(QStringLiteral("b.txt"))), !reverted);
        QVERIFY(record(QStringLiteral("a.txt")).isValid());
        QVERIFY(!record(QStringLiteral("b.txt")).isValid());
        if (!fault)
            QCOMPARE(tree()->find(QStringLiteral("b.txt"))->content, QByteArray("someone else's"));
    }

    // The reply to the MOVE is lost and the network layer sends it again: the repeat finds the
    // source gone (404). Only when the destination holds the item is that the rename done.
    void testRepeatedMoveAfterLostReply_data()
    {
        QTest::addColumn<bool>("lostReply");
        QTest::addColumn<int>("status");
        QTest::newRow("moved by the first request") << true << int(SyncFileItem::Success);
        QTest::newRow("source gone, another file at the destination") << false << int(SyncFileItem::NormalError);
    }

    void testRepeatedMoveAfterLostReply()
    {
        QFETCH(bool, lostReply);
        QFETCH(int, status);
        writeRemote(QStringLiteral("a.txt"), "mine");
        const QByteArray fileId = tree()->find(QStringLiteral("a.txt"))->fileId;
        if (lostReply) {
            _f.server.addFault(ServerFault::on("MOVE", ItemJobFixture::davPath(QStringLiteral("a.txt")))
                                   .deliver(ReplyDelivery::Mode::Drop)
                                   .hits(1));
        } else {
            tree()->remove(QStringLiteral("a.txt"));
            writeRemote(QStringLiteral("b.txt"), "theirs");
        }
        writeLocal(QStringLiteral("b.txt"));
        QVERIFY(_f.journal->setFileRecord(fullRecord("a.txt")));
        auto item = renamed(QStringLiteral("a.txt"), QStringLiteral("b.txt"));
        item->_fileId = fileId;

        QCOMPARE(int(run(item)), status);

        QCOMPARE(_f.server.requests("MOVE").size(), lostReply ? 2 : 1);
        QCOMPARE(_f.server.requests("PROPFIND", ItemJobFixture::davPath(QStringLiteral("b.txt"))).size(), 1);
        QCOMPARE(QFileInfo::exists(local(QStringLiteral("b.txt"))), lostReply);
        QCOMPARE(record(QStringLiteral("b.txt")).isValid(), lostReply);
        QCOMPARE(record(QStringLiteral("a.txt")).isValid(), !lostReply);
        if (lostReply)
            QVERIFY(item->_errorString.isEmpty());
    }

    void testFolderMoveRewritesSelectiveSync()
    {
        tree()->makePath(QStringLiteral("A/x"));
        QVERIFY(QDir().mkpath(local(QStringLiteral("B/x"))));
        QVERIFY(_f.journal->setFileRecord(fullRecord("A", FsWalkEnums::ItemTypeDirectory)));
        _f.journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList,
                                       { QStringLiteral("A/x/"), QStringLiteral("AB/x/") });

        QCOMPARE(run(renamed(QStringLiteral("A"), QStringLiteral("B"), FsWalkEnums::ItemTypeDirectory)),
                 SyncFileItem::Success);
        QVERIFY(tree()->find(QStringLiteral("B/x")));
        QCOMPARE(_f.propagator->_renamedDirectories.value(QStringLiteral("A")), QStringLiteral("B"));
        bool ok = false;
        QCOMPARE(_f.journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlockList, &ok),
                 QStringList({ QStringLiteral("B/x/"), QStringLiteral("AB/x/") }));
        QVERIFY(ok);
        QVERIFY(record(QStringLiteral("B")).isValid());
    }

    void testItemBelowMovedFolderOnlyMovesRecord()
    {
        _f.propagator->_renamedDirectories.insert(QStringLiteral("A"), QStringLiteral("B"));
        writeLocal(QStringLiteral("B/f.txt"));
        QVERIFY(_f.journal->setFileRecord(fullRecord("A/f.txt")));

        QCOMPARE(run(renamed(QStringLiteral("A/f.txt"), QStringLiteral("B/f.txt"))), SyncFileItem::Success);
        QVERIFY(_f.server.requests().isEmpty());
        QVERIFY(!record(QStringLiteral("A/f.txt")).isValid());
        QVERIFY(record(QStringLiteral("B/f.txt")).isValid());
    }

    void testMoveJobToAbsoluteUrlWithExtraHeaders()
    {
        writeRemote(QStringLiteral("part"));
        auto job = new MoveJob(_f.account, _f.server.davUrl(QStringLiteral("alice")).resolved(QUrl(QStringLiteral("part"))),
                               ItemJobFixture::davPath(QStringLiteral("whole file")), { { "X-Extra", "1" } }, this);
        QSignalSpy finished(job, &MoveJob::finishedSignal);
        job->start();
        QTRY_COMPARE(finished.count(), 1);
        const auto moves = _f.server.requests("MOVE");
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().header("X-Extra"), QByteArray("1"));
        QVERIFY(tree()->find(QStringLiteral("whole file")));
    }
};

QTEST_GUILESS_MAIN(TestPropagateRemoteMove)
#include "testpropagateremotemove.moc"
