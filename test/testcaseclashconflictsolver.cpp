// SPDX-License-Identifier: GPL-2.0-or-later
#include "caseclashconflictsolver.h"
#include "conflictrecord.h"
#include "netfixture.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace SKV;
using namespace SKV::Test;

namespace {

// The two names differ in case, "File" on the server and "file" in the local copy, so a file
// system that ignores case cannot hold both under their plain names.
const QString target = QStringLiteral("Docs/File.txt");
const QString conflictCopy = QStringLiteral("Docs/file (case clash from 2026-01-02 030405).txt");

} // namespace

// Plays through renaming the server's file so that a local case clash copy is no longer in
// conflict. One server and account serve all tests, while init() and cleanup() give each its own
// folder, journal and conflict record. A test puts files on the server, lets a solver work, and
// then checks its signals, the requests the server received and what is left on both sides.
class TestCaseClashConflictSolver : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;
    // Declared before the journal, whose database lies in this directory, so the journal is also
    // destroyed first when the members go.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    QString _localPath;

    FileTree &tree() { return *_server.tree(QStringLiteral("alice")); }

    // Server folder "remoteFolder" (empty for the root) holds Docs/File.txt and Docs/Other.txt.
    void putOnServer(const QString &remoteFolder)
    {
        FileTree::Error error = FileTree::Error::None;
        // The folder is put directly in front of the names, so it must end in a slash: "Sub/"
        // gives "Sub/Docs". A failed QVERIFY leaves only this helper, not the test that called it.
        QVERIFY(tree().makePath(remoteFolder + QStringLiteral("Docs")));
        for (const QString &name : {target, QStringLiteral("Docs/Other.txt")})
            QVERIFY(tree().writeFile(remoteFolder + name, "x", 1700000000, &error));
    }

    // The local paths are absolute, while the remote path is the server folder being synced. The
    // solver gets a plain pointer to the journal, so it must be gone before cleanup() resets it.
    // The tests ensure this by keeping it as a local.
    std::unique_ptr<CaseClashConflictSolver> makeSolver(const QString &remotePath)
    {
        return std::make_unique<CaseClashConflictSolver>(_localPath + target, _localPath + conflictCopy, remotePath,
                                                         _localPath, _account, _journal.get());
    }

    // Gives a path as the request log and the faults know it. The argument has no leading slash.
    QString serverPath(const QString &path) const { return _server.davPath(QStringLiteral("alice")) + path; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        // Ends in a slash because relative names are appended directly. The journal database is
        // placed beside this folder, not inside it.
        _localPath = _dir->path() + QStringLiteral("/sync/");
        QVERIFY(QDir().mkpath(_localPath + QStringLiteral("Docs")));
        QFile copy(_localPath + conflictCopy);
        // Opening for writing is enough to create the empty conflict copy, and the destructor
        // closes it at the end of init().
        QVERIFY(copy.open(QIODevice::WriteOnly));
        _journal = std::make_unique<SyncJournalDb>(_dir->path() + QStringLiteral("/.sync_test.db"));
        ConflictRecord record;
        record.path = conflictCopy.toUtf8();
        record.baseFileId = "1";
        record.initialBasePath = target.toUtf8();
        _journal->setCaseConflictRecord(record);
        // Makes sure the record was stored. Otherwise a later check that it has gone would pass
        // without proving anything.
        QVERIFY(_journal->caseConflictRecordByPath(conflictCopy).isValid());
    }

    // The server outlives each test, so its faults, request log and folders are cleared here.
    // Leftovers would upset the request counts and the file lookups of the next test.
    void cleanup()
    {
        _server.clearFaults();
        _server.clearRequests();
        tree().remove(QStringLiteral("Docs"));
        tree().remove(QStringLiteral("Sub"));
        // The journal goes first, so that its database is closed before the directory holding it
        // is deleted.
        _journal.reset();
        _dir.reset();
    }

    void permissions_data()
    {
        QTest::addColumn<QByteArray>("permissions"); // empty: the file is not on the server
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("error");

        const QString denied = QStringLiteral("You don't have the permission to rename this file. Please ask the author of the file to rename it.");
        // Renaming needs both N and V among the permissions. The next two rows each lack one of
        // them and get the same refusal.
        QTest::newRow("rename and move") << QByteArray("RGDNVW") << 0 << true << QString();
        QTest::newRow("no move") << QByteArray("RGDNW") << 0 << false << denied;
        QTest::newRow("no rename") << QByteArray("RGDVW") << 0 << false << denied;
        // With no file on the server there is nothing whose permissions could forbid the rename,
        // so the answer is yes.
        QTest::newRow("not on server") << QByteArray() << 0 << true << QString();
        // The permissions would allow it, but they cannot be read. The answer is no, with the
        // status in the text instead of the refusal message.
        QTest::newRow("server error") << QByteArray("RGDNVW") << 500 << false
                                      << QStringLiteral("Failed to fetch permissions with error 500");
    }

    void permissions()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(int, faultStatus);
        QFETCH(bool, allowed);
        QFETCH(QString, error);

        if (!permissions.isEmpty()) {
            putOnServer(QString());
            // A failed check inside putOnServer() returns only from there, so the failure has to
            // be picked up here before find() is dereferenced.
            QVERIFY(!QTest::currentTestFailed());
            tree().find(target)->permissions = permissions;
        }
        if (faultStatus)
            _server.addFault(ServerFault::on("PROPFIND", serverPath(target)).answer(faultStatus));

        auto solver = makeSolver(QStringLiteral("/"));
        QSignalSpy changed(solver.get(), &CaseClashConflictSolver::allowedToRenameChanged);
        solver->checkIfAllowedToRename();
        // The signal is awaited in every row, so it must also be sent when the answer is no.
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 5000);
        QCOMPARE(solver->allowedToRename(), allowed);
        QCOMPARE(solver->errorString(), error);
        // The folder sits at the server root: the target is asked for without any prefix.
        QCOMPARE(_server.requests("PROPFIND", serverPath(target)).size(), 1);
    }

    void existingNameIsRefused()
    {
        putOnServer(QString());
        auto solver = makeSolver(QStringLiteral("/"));
        QSignalSpy error(solver.get(), &CaseClashConflictSolver::errorStringChanged);
        QSignalSpy failed(solver.get(), &CaseClashConflictSolver::failed);
        QSignalSpy done(solver.get(), &CaseClashConflictSolver::done);

        // The new name is relative to the sync folder, just like the names in the journal.
        solver->solveConflict(QStringLiteral("Docs/Other.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), 5000);
        QCOMPARE(solver->errorString(),
                 QStringLiteral("Cannot rename file because a file with the same name already exists on the server. Please pick another name."));
        QVERIFY(!solver->allowedToRename());
        // A taken name is reported through the error text alone. Neither final signal is sent.
        QVERIFY(failed.isEmpty() && done.isEmpty());
        QVERIFY(_server.requests("MOVE").isEmpty());
    }

    // The last three names are turned down without asking the server: the new name has to be a
    // file in the same folder as the old one. In the first row the name is fine, but the check for
    // an existing file fails, and that must not be read as "the name is free".
    void refusedWithoutMove_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<int>("checkStatus"); // status of the existence check; 0: no request expected

        QTest::newRow("check fails") << QStringLiteral("Docs/New.txt") << 503;
        QTest::newRow("other folder") << QStringLiteral("Other/New.txt") << 0;
        QTest::newRow("climbs out") << QStringLiteral("Docs/..") << 0;
        QTest::newRow("folder only") << QStringLiteral("Docs/") << 0;
    }

    void refusedWithoutMove()
    {
        QFETCH(QString, newName);
        QFETCH(int, checkStatus);
        putOnServer(QString());
        if (checkStatus)
            _server.addFault(ServerFault::on("PROPFIND", serverPath(newName)).answer(checkStatus));

        auto solver = makeSolver(QStringLiteral("/"));
        QSignalSpy failed(solver.get(), &CaseClashConflictSolver::failed);
        solver->solveConflict(newName);
        // Covers both kinds of refusal, the immediate one and the one that arrives with the
        // server's reply.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 5000);
        QVERIFY(!solver->allowedToRename());
        QVERIFY(!solver->errorString().isEmpty());
        QCOMPARE(_server.requests("PROPFIND").size(), checkStatus ? 1 : 0);
        QVERIFY(_server.requests("MOVE").isEmpty());
        // After a refusal the server file and the conflict record are both still there, so the
        // conflict can still be solved later.
        QVERIFY(tree().find(target));
        QVERIFY(_journal->caseConflictRecordByPath(conflictCopy).isValid());
    }

    void failedMoveKeepsEverything()
    {
        putOnServer(QString());
        // Only the MOVE fails. The check whether the new name is free is answered as usual, so the
        // solver gets as far as the rename.
        _server.addFault(ServerFault::on("MOVE", serverPath(target)).answer(500));
        auto solver = makeSolver(QStringLiteral("/"));
        QSignalSpy failed(solver.get(), &CaseClashConflictSolver::failed);

        solver->solveConflict(QStringLiteral("Docs/New.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 5000);
        QCOMPARE(solver->errorString(), QStringLiteral("Could not rename file. Please make sure you are connected to the server."));
        // The record and the local copy may go only after the server has renamed the file.
        // Dropping them earlier would lose the conflict while the clash still exists.
        QVERIFY(_journal->caseConflictRecordByPath(conflictCopy).isValid());
        QVERIFY(QFile::exists(_localPath + conflictCopy));
    }

    void renameInSubfolder()
    {
        putOnServer(QStringLiteral("Sub/"));
        // The synced folder is "Sub" on the server, so Docs/File.txt there means Sub/Docs/File.txt
        // in the source and in the destination of the move.
        auto solver = makeSolver(QStringLiteral("/Sub/"));
        QSignalSpy done(solver.get(), &CaseClashConflictSolver::done);

        solver->solveConflict(QStringLiteral("Docs/New.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 5000);

        const auto moves = _server.requests("MOVE", serverPath(QStringLiteral("Sub/") + target));
        QCOMPARE(moves.size(), 1);
        // "F" tells a WebDAV server to refuse the move if the destination exists. That covers a
        // file created between the check for the name and the move.
        QCOMPARE(moves.first().header("Overwrite"), QByteArray("F"));
        QCOMPARE(moves.first().header("Destination"), serverPath(QStringLiteral("Sub/Docs/New.txt")).toUtf8());
        QVERIFY(tree().find(QStringLiteral("Sub/Docs/New.txt")));
        QVERIFY(!tree().find(QStringLiteral("Sub/") + target));
        // Success also clears the local side: the record leaves the journal and the conflict copy
        // is deleted.
        QVERIFY(!_journal->caseConflictRecordByPath(conflictCopy).isValid());
        QVERIFY(!QFile::exists(_localPath + conflictCopy));
    }
};

// No window is opened here, so an application object without GUI is enough.
QTEST_GUILESS_MAIN(TestCaseClashConflictSolver)
#include "testcaseclashconflictsolver.moc"
