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

    // What a 404 on the MOVE leads to, by what the target then holds.
    enum NotFoundOutcome { Moved, Undone, KeptForRetry, KeptAsNew };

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
        // A lock ends: the user's name stays and the MOVE is tried again after the back-off.
        QTest::newRow("423 locked kept") << 423 << int(SyncFileItem::FileLocked) << false << false << QString();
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

    // A refusal that has a known cause says it instead of the bare status.
    void testRefusedMoveSaysWhy_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("text");
        QTest::newRow("file") << false
                              << QStringLiteral("\"a\" could not be renamed to \"gone/b\": there is no folder \"gone\" "
                                                "on the server; the file has its old name again.");
        QTest::newRow("folder") << true
                                << QStringLiteral("\"a\" could not be renamed to \"gone/b\": there is no folder \"gone\" "
                                                  "on the server; the folder has its old name again.");
    }

    // The target's folder was removed on the server meanwhile: the MOVE is answered 409.
    void testRefusedMoveSaysWhy()
    {
        QFETCH(bool, folder);
        const ItemType type = folder ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
        if (folder) {
            tree()->makePath(QStringLiteral("a"));
            QVERIFY(QDir().mkpath(local(QStringLiteral("gone/b"))));
        } else {
            writeRemote(QStringLiteral("a"));
            writeLocal(QStringLiteral("gone/b"));
        }
        QVERIFY(_f.journal->setFileRecord(fullRecord("a", type)));

        auto item = renamed(QStringLiteral("a"), QStringLiteral("gone/b"), type);
        QCOMPARE(run(item), SyncFileItem::NormalError);
        QCOMPARE(int(item->_httpErrorCode), 409);
        QTEST(item->_errorString, "text");
        QVERIFY(QFileInfo::exists(local(QStringLiteral("a"))));
        QCOMPARE(_f.journal->errorBlacklistEntry(QStringLiteral("a"))._errorString, item->_errorString);
    }

    // A 404 after the move was done (the reply of the first try was lost and the network layer
    // sent the MOVE again) is a success. With nothing at the target the source was removed by
    // someone else: the user's item keeps its new name and goes up as new. With another item
    // there the rename is undone, and the item goes up again under its old name; a target that
    // cannot be read says nothing, so the name stays.
    void testMoveAnsweredNotFound_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("atTarget");
        QTest::addColumn<int>("outcome");
        QTest::newRow("reply lost, file") << false << QStringLiteral("moved") << int(Moved);
        QTest::newRow("reply lost, folder") << true << QStringLiteral("moved") << int(Moved);
        QTest::newRow("source gone, nothing at target") << false << QString() << int(KeptAsNew);
        QTest::newRow("source gone, nothing at target, folder") << true << QString() << int(KeptAsNew);
        QTest::newRow("source renamed by another client") << false << QStringLiteral("renamed") << int(KeptAsNew);
        QTest::newRow("source gone, other file at target") << false << QStringLiteral("other") << int(Undone);
        QTest::newRow("reply lost, target check fails") << false << QStringLiteral("unreadable") << int(KeptForRetry);
        QTest::newRow("reply lost, target check fails, folder")
            << true << QStringLiteral("unreadable") << int(KeptForRetry);
    }

    void testMoveAnsweredNotFound()
    {
        QFETCH(bool, folder);
        QFETCH(QString, atTarget);
        QFETCH(int, outcome);
        const ItemType type = folder ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
        if (folder) {
            tree()->makePath(QStringLiteral("a/inside"));
            QVERIFY(QDir().mkpath(local(QStringLiteral("b/inside"))));
            QVERIFY(_f.journal->setFileRecord(fullRecord("a/inside", FsWalkEnums::ItemTypeDirectory)));
        } else {
            writeRemote(QStringLiteral("a"), "mine");
            writeLocal(QStringLiteral("b"));
        }
        SyncJournalFileRecord old = fullRecord("a", type);
        old._fileId = tree()->find(QStringLiteral("a"))->fileId;
        old._etag = tree()->find(QStringLiteral("a"))->etag;
        QVERIFY(_f.journal->setFileRecord(old));
        const bool replyLost = atTarget == QLatin1String("moved") || atTarget == QLatin1String("unreadable");
        if (replyLost) {
            _f.server.addFault(ServerFault::on("MOVE", ItemJobFixture::davPath(QStringLiteral("a")))
                                   .deliver(ReplyDelivery::Mode::Drop)
                                   .hits(1));
        } else if (atTarget == QLatin1String("renamed")) {
            bool replaced = false;
            FileTree::Error error = FileTree::Error::None;
            QVERIFY(tree()->move(QStringLiteral("a"), QStringLiteral("c"), false, &replaced, &error));
        } else {
            QVERIFY(tree()->remove(QStringLiteral("a")) == FileTree::Error::None);
            if (atTarget == QLatin1String("other"))
                writeRemote(QStringLiteral("b"), "someone else's");
        }
        if (atTarget == QLatin1String("unreadable"))
            _f.addFault("PROPFIND", QStringLiteral("b"), 500);

        auto item = renamed(QStringLiteral("a"), QStringLiteral("b"), type);
        const QMap<int, SyncFileItem::Status> statuses { { Moved, SyncFileItem::Success },
                                                         { Undone, SyncFileItem::NormalError },
                                                         { KeptForRetry, SyncFileItem::NormalError },
                                                         { KeptAsNew, SyncFileItem::SoftError } };
        QCOMPARE(run(item), statuses.value(outcome));
        QCOMPARE(_f.server.requests("MOVE").size(), replyLost ? 2 : 1);
        QCOMPARE(QFileInfo::exists(local(QStringLiteral("b"))), outcome != Undone);
        QCOMPARE(QFileInfo::exists(local(QStringLiteral("a"))), outcome == Undone);
        QCOMPARE(record(QStringLiteral("b")).isValid(), outcome == Moved);
        // The source is gone: no record of the old path (nor below it) is left for the next run to
        // remove the user's item by.
        const bool oldRecordKept = outcome == KeptForRetry;
        QCOMPARE(record(QStringLiteral("a")).isValid(), oldRecordKept);
        if (folder && outcome != Moved) // after a move the folder's own job moves the records below
            QCOMPARE(record(QStringLiteral("a/inside")).isValid(), oldRecordKept);
        QCOMPARE(_f.propagator->_anotherSyncNeeded, outcome == KeptAsNew || outcome == Undone);
        const SyncJournalErrorBlacklistRecord note = _f.journal->errorBlacklistEntry(QStringLiteral("a"));
        QCOMPARE(note.isValid() && note._errorCategory == SyncJournalErrorBlacklistRecord::RenameRefused,
                 outcome == Undone);
        if (outcome == Moved)
            QCOMPARE(int(item->_httpErrorCode), 201);
        if (outcome == KeptForRetry)
            QVERIFY2(note.isValid() && note._ignoreDuration > 0, "tried again after a back-off");
        if (atTarget == QLatin1String("other"))
            QCOMPARE(tree()->find(QStringLiteral("b"))->content, QByteArray("someone else's"));
        const QString kind = folder ? QStringLiteral("folder") : QStringLiteral("file");
        const QMap<int, QString> texts {
            { KeptAsNew, QStringLiteral("\"a\" is no longer on the server under its old name; \"b\" is uploaded as a new item.") },
            { Undone, QStringLiteral("\"a\" is no longer on the server under its old name, and another item took \"b\" there; "
                                     "the %1 has its old name again and is uploaded as a new item.").arg(kind) } };
        if (texts.contains(outcome))
            QCOMPARE(item->_errorString, texts.value(outcome));
    }

    // The user renamed the item once more while its MOVE was on the wire: the record follows the
    // server's name with the item's inode, so the next run finds the second rename.
    void testRenamedAgainDuringMove_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("replyLost");
        QTest::newRow("file") << false << false;
        QTest::newRow("folder") << true << false;
        QTest::newRow("file, reply lost") << false << true;
        QTest::newRow("folder, reply lost") << true << true;
    }

    void testRenamedAgainDuringMove()
    {
        QFETCH(bool, folder);
        QFETCH(bool, replyLost);
        const ItemType type = folder ? FsWalkEnums::ItemTypeDirectory : FsWalkEnums::ItemTypeFile;
        if (folder) {
            tree()->makePath(QStringLiteral("a"));
            QVERIFY(QDir().mkpath(local(QStringLiteral("c"))));
        } else {
            writeRemote(QStringLiteral("a"), "mine");
            writeLocal(QStringLiteral("c"));
        }
        SyncJournalFileRecord old = fullRecord("a", type);
        old._fileId = tree()->find(QStringLiteral("a"))->fileId;
        old._inode = 4242;
        QVERIFY(_f.journal->setFileRecord(old));
        if (replyLost) {
            _f.server.addFault(ServerFault::on("MOVE", ItemJobFixture::davPath(QStringLiteral("a")))
                                   .deliver(ReplyDelivery::Mode::Drop)
                                   .hits(1));
        }

        auto item = renamed(QStringLiteral("a"), QStringLiteral("b"), type);
        item->_inode = old._inode; // as discovery takes them from the record
        item->_fileId = old._fileId;
        QCOMPARE(run(item), SyncFileItem::Success);
        QVERIFY(tree()->find(QStringLiteral("b")));
        QVERIFY(!record(QStringLiteral("a")).isValid());
        QCOMPARE(record(QStringLiteral("b"))._inode, old._inode);
        QCOMPARE(record(QStringLiteral("b"))._fileId, old._fileId);
        if (folder)
            QCOMPARE(_f.propagator->_renamedDirectories.value(QStringLiteral("a")), QStringLiteral("b"));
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
