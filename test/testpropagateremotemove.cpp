// SPDX-License-Identifier: GPL-2.0-or-later
// Remote move: the MOVE request as the server sees it, the journal after a rename, and what
// happens to the local rename when the server refuses it or fails.
#include "itemjobfixture.h"
#include "journaltestutils.h"
#include "movejob.h"
#include "movetargetcheck.h"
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
        item->_modtime = 1700000000;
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
        QTest::newRow("423 locked") << 423 << int(SyncFileItem::FileLocked) << true << false << QString();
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
        // An undone rename leaves a note that names both names, for the runs that follow.
        const SyncJournalErrorBlacklistRecord note = _f.journal->errorBlacklistEntry(QStringLiteral("a.txt"));
        QCOMPARE(note.isValid() && note._errorCategory == SyncJournalErrorBlacklistRecord::RenameRefused, reverted);
        if (reverted) {
            QCOMPARE(note._errorString, item->_errorString);
            QVERIFY2(item->_errorString.contains(QStringLiteral("\"a.txt\" to \"b.txt\" (%1").arg(fault ? fault : 412)),
                     qPrintable(item->_errorString));
            QCOMPARE(note._ignoreDuration, 0);
        }
        if (!fault)
            QCOMPARE(tree()->find(QStringLiteral("b.txt"))->content, QByteArray("someone else's"));
    }

    // A 404 after the move was done (the reply of the first try was lost and the network layer
    // sent the MOVE again) is a success; a 404 for any other reason still undoes the rename.
    void testMoveAnsweredNotFound_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("atTarget");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("reply lost, file") << false << QStringLiteral("moved") << true;
        QTest::newRow("reply lost, folder") << true << QStringLiteral("moved") << true;
        QTest::newRow("source gone, nothing at target") << false << QString() << false;
        QTest::newRow("source gone, other file at target") << false << QStringLiteral("other") << false;
    }

    void testMoveAnsweredNotFound()
    {
        QFETCH(bool, folder);
        QFETCH(QString, atTarget);
        QFETCH(bool, succeeds);
        const ItemType type = folder ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
        if (folder) {
            tree()->makePath(QStringLiteral("a/inside"));
            QVERIFY(QDir().mkpath(local(QStringLiteral("b/inside"))));
        } else {
            writeRemote(QStringLiteral("a"), "mine");
            writeLocal(QStringLiteral("b"));
        }
        SyncJournalFileRecord old = fullRecord("a", type);
        old._fileId = tree()->find(QStringLiteral("a"))->fileId;
        old._etag = tree()->find(QStringLiteral("a"))->etag;
        QVERIFY(_f.journal->setFileRecord(old));
        if (atTarget == QLatin1String("moved")) {
            _f.server.addFault(ServerFault::on("MOVE", ItemJobFixture::davPath(QStringLiteral("a")))
                                   .deliver(ReplyDelivery::Mode::Drop)
                                   .hits(1));
        } else {
            QVERIFY(tree()->remove(QStringLiteral("a")) == FileTree::Error::None);
            if (atTarget == QLatin1String("other"))
                writeRemote(QStringLiteral("b"), "someone else's");
        }

        auto item = renamed(QStringLiteral("a"), QStringLiteral("b"), type);
        QCOMPARE(run(item), succeeds ? SyncFileItem::Success : SyncFileItem::NormalError);
        QCOMPARE(_f.server.requests("MOVE").size(), atTarget == QLatin1String("moved") ? 2 : 1);
        QCOMPARE(QFileInfo::exists(local(QStringLiteral("b"))), succeeds);
        QCOMPARE(QFileInfo::exists(local(QStringLiteral("a"))), !succeeds);
        QCOMPARE(record(QStringLiteral("b")).isValid(), succeeds);
        QCOMPARE(record(QStringLiteral("a")).isValid(), !succeeds);
        if (succeeds) {
            QCOMPARE(int(item->_httpErrorCode), 201);
            QVERIFY(!_f.journal->errorBlacklistEntry(QStringLiteral("a")).isValid());
        }
        if (atTarget == QLatin1String("other"))
            QCOMPARE(tree()->find(QStringLiteral("b"))->content, QByteArray("someone else's"));
    }

    // An abort while the target is being looked at leaves the user's name: the move may be done.
    void testAbortWhileCheckingTarget()
    {
        writeRemote(QStringLiteral("a"), "mine");
        writeLocal(QStringLiteral("b"));
        QVERIFY(_f.journal->setFileRecord(fullRecord("a")));
        _f.server.addFault(ServerFault::on("MOVE", ItemJobFixture::davPath(QStringLiteral("a")))
                               .deliver(ReplyDelivery::Mode::Drop)
                               .hits(1));
        _f.server.addFault(ServerFault::on("PROPFIND", ItemJobFixture::davPath(QStringLiteral("b")))
                               .deliver(ReplyDelivery::Mode::NoReply));

        auto job = new PropagateRemoteMove(_f.propagator.data(), renamed(QStringLiteral("a"), QStringLiteral("b")));
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->start();
        QTRY_COMPARE(_f.server.requests("PROPFIND").size(), 1);
        job->abort(PropagatorJob::Asynchronous);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::SoftError);
        QVERIFY(QFileInfo::exists(local(QStringLiteral("b"))));
        QVERIFY(record(QStringLiteral("a")).isValid());
    }

    void testTargetHoldsMovedItem_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("etag");
        QTest::addColumn<bool>("holds");
        QTest::newRow("same id") << QStringLiteral("7oc") << QStringLiteral("\"new\"") << true;
        QTest::newRow("other id, same etag") << QStringLiteral("8oc") << QStringLiteral("\"e1\"") << false;
        QTest::newRow("no id, same etag") << QString() << QStringLiteral("\"e1\"") << true;
        QTest::newRow("no id, other etag") << QString() << QStringLiteral("\"e2\"") << false;
        QTest::newRow("neither") << QString() << QString() << false;
    }

    void testTargetHoldsMovedItem()
    {
        QFETCH(QString, id);
        QFETCH(QString, etag);
        QMap<QString, QString> properties;
        if (!id.isEmpty())
            properties.insert(QStringLiteral("id"), id);
        if (!etag.isEmpty())
            properties.insert(QStringLiteral("getetag"), etag);
        QTEST(MoveTargetCheck::holdsItem(properties, {"7oc", "e1"}), "holds");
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
