// SPDX-License-Identifier: GPL-2.0-or-later
#include "lockfilejobs.h"
#include "netfixture.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
const QString fileName = QStringLiteral("Docs/a.txt");
// The same file is named in three ways. The journal and the server tree use fileName without a
// leading slash, the jobs get it with '/' in front, and requests and faults are matched by
// serverPath. Change these two constants together, or faults no longer match and request counts
// drop to zero.
const QString serverPath = QStringLiteral("/remote.php/dav/files/alice/Docs/a.txt");

// The arguments go into the XML unescaped, so they must already be valid element text. The owner
// is fixed to "bob", while the account under test is "alice". A journal record that names bob
// therefore proves that this answer was stored.
QByteArray lockAnswer(const QByteArray &lock, const QByteArray &ownerType, const QByteArray &timeout)
{
    return "<?xml version=\"1.0\"?><d:prop xmlns:d=\"DAV:\" xmlns:cv=\"http://corvane.org/ns\"><cv:lock>" + lock
        + "</cv:lock><cv:lock-owner-type>" + ownerType + "</cv:lock-owner-type><cv:lock-owner>bob</cv:lock-owner>"
          "<cv:lock-owner-displayname>Bob</cv:lock-owner-displayname><cv:lock-owner-editor>Office</cv:lock-owner-editor>"
          "<cv:lock-time>1700000000</cv:lock-time><cv:lock-timeout>"
        + timeout + "</cv:lock-timeout></d:prop>";
}

// A sync folder with its journal and one synchronised file, and the same file on the server.
struct LockFixture
{
    // Members are destroyed in reverse order: the fixture drops its account first, then the
    // journal, then the server, and the folder last. The database is thus gone before its
    // directory is removed.
    QTemporaryDir folder;
    TestServer server;
    std::unique_ptr<SyncJournalDb> journal;
    AccountPtr account;
    QString localFile;

    // Returns false at the first step whose result it checks, so tests call it inside QVERIFY.
    // With withRecord false the file exists on disk and on the server, but the journal has no row
    // for it.
    bool init(bool withRecord = true)
    {
        if (!startServer(server))
            return false;
        server.addUser(QStringLiteral("bob"), QStringLiteral("bobpw"), QStringLiteral("Bob"));
        FileTree::Error error;
        server.tree(QStringLiteral("alice"))->makePath(QStringLiteral("Docs"));
        server.tree(QStringLiteral("alice"))->writeFile(fileName, "data", 1700000000, &error);
        journal = std::make_unique<SyncJournalDb>(folder.filePath(QStringLiteral(".sync_test.db")));
        if (withRecord) {
            SyncJournalFileRecord record;
            record._path = fileName.toUtf8();
            record._type = FsWalkEnums::ItemTypeFile;
            record._etag = "e1";
            record._fileId = "id1";
            if (!journal->setFileRecord(record))
                return false;
        }
        // QFile::open() creates a file but not its parent directory, so "Docs" must exist before
        // the local copy is opened.
        QDir(folder.path()).mkpath(QStringLiteral("Docs"));
        localFile = folder.filePath(fileName);
        QFile file(localFile);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("data");
        file.close();
        account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        return true;
    }

    // Reads the journal anew on each call. A copy taken earlier does not follow later jobs, so a
    // test has to call this again after each run().
    SyncJournalFileLockInfo lockInfo()
    {
        SyncJournalFileRecord record;
        journal->getFileRecord(fileName, &record);
        return record._lockInfo;
    }

    // Replaces the server's own handling of one method on serverPath with a fixed status and body,
    // so a test can produce replies that the simulated lock state would not give.
    void answer(const QByteArray &method, int status, const QByteArray &body)
    {
        ServerFault fault;
        fault.method = method;
        fault.path = serverPath;
        fault.status = status;
        fault.body = body;
        server.addFault(fault);
    }

    // Runs one job; returns the spies' counts as "ok" or "error <code> <text>|<holder>".
    QString run(SyncFileItem::LockStatus state)
    {
        auto job = new LockFileJob(account, journal.get(), QLatin1Char('/') + fileName, state);
        QString outcome;
        QObject::connect(job, &LockFileJob::finishedWithoutError, [&outcome] { outcome = QStringLiteral("ok"); });
        QObject::connect(job, &LockFileJob::finishedWithError, [&outcome](int code, const QString &text, const QString &holder) {
            // The number is filled in first, then both strings in a single pass, so a percent sign
            // inside the text cannot be taken for a placeholder. Code 423 with an empty text and
            // holder Bob gives "error 423 |Bob".
            outcome = QStringLiteral("error %1 %2|%3").arg(code).arg(text, holder);
        });
        job->start();
        // Neither handler sets an empty string, so an empty outcome means that no signal has come
        // yet. The wait runs the event loop, which the network reply needs, and gives up after
        // five seconds.
        if (!QTest::qWaitFor([&outcome] { return !outcome.isEmpty(); }, 5000))
            return QStringLiteral("timeout");
        return outcome;
    }
};

// Builds a new QFileInfo each time, so the permissions come from the disk and not from an earlier
// query. It tests the owner's write bit, not whether this process could write, so the result is
// the same when the tests run as root.
bool isWritable(const QString &path)
{
    return QFileInfo(path).permissions() & QFile::WriteOwner;
}
} // namespace

// Each test builds its own LockFixture, so no lock, fault or journal row carries over. A test sets
// the server's state, runs a job, and then compares the places where the result shows: the
// signals, the requests received, the journal's lock info and the write permission of the local
// file.
class TestLockFileJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lockAndUnlockAgainstTheServer()
    {
        LockFixture f;
        QVERIFY(f.init());

        QCOMPARE(f.run(SyncFileItem::LockStatus::LockedItem), QStringLiteral("ok"));
        const auto request = f.server.requests("LOCK", serverPath);
        QCOMPARE(request.size(), 1);
        QCOMPARE(request.first().header("X-User-Lock"), QByteArray("1"));
        QVERIFY(request.first().body.isEmpty());
        auto info = f.lockInfo();
        QVERIFY(info._locked);
        QCOMPARE(info._lockOwnerId, QStringLiteral("alice"));
        QCOMPARE(info._lockOwnerType, qint64(0));
        QVERIFY(info._lockTime > 0);
        QCOMPARE(info._lockTimeout, qint64(1800));
        // Our own lock keeps the local copy writable.
        QVERIFY(isWritable(f.localFile));

        QCOMPARE(f.run(SyncFileItem::LockStatus::UnlockedItem), QStringLiteral("ok"));
        info = f.lockInfo();
        QVERIFY(!info._locked);
        // A null and an empty QString compare equal, so either form of a cleared owner passes.
        QCOMPARE(info._lockOwnerId, QString());

        // Unlocking again: the server answers 412 with lock 0, which counts as success.
        QCOMPARE(f.run(SyncFileItem::LockStatus::UnlockedItem), QStringLiteral("ok"));
        // Two requests prove that the second unlock really went to the server and was not cut
        // short because the journal already said unlocked.
        QCOMPARE(f.server.requests("UNLOCK", serverPath).size(), 2);
    }

    void lockedBySomeoneElse_data()
    {
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("holder");
        QTest::newRow("user lock") << 0 << "Bob";
        QTest::newRow("app lock") << 1 << "Office";
    }

    void lockedBySomeoneElse()
    {
        QFETCH(int, ownerType);
        QFETCH(QString, holder);
        LockFixture f;
        QVERIFY(f.init());
        // The lock carries both names, Bob and Office, in both rows. Only ownerType differs, so
        // the reported holder shows which name the job chose: type 0 gives Bob, type 1 gives
        // Office.
        TestServer::FileLock lock{QStringLiteral("bob"), QStringLiteral("Bob"), ownerType, QStringLiteral("Office"), 1700000000, 1800};
        f.server.setFileLock(QStringLiteral("alice"), fileName, lock);

        // The request fails, but its answer is still used: the checks below expect bob's lock in
        // the journal although the job ended with an error.
        QCOMPARE(f.run(SyncFileItem::LockStatus::LockedItem), QStringLiteral("error 423 |") + holder);
        QVERIFY(f.lockInfo()._locked);
        QCOMPARE(f.lockInfo()._lockOwnerId, QStringLiteral("bob"));
        // Someone else's lock makes the local copy read-only, in the sync folder.
        QVERIFY(!isWritable(f.localFile));

        // Once the server reports the file free again, unlocking makes the copy writable.
        f.server.setFileLock(QStringLiteral("alice"), fileName, TestServer::FileLock());
        QCOMPARE(f.run(SyncFileItem::LockStatus::UnlockedItem), QStringLiteral("ok"));
        QVERIFY(isWritable(f.localFile));
    }

    // The outcome column is only a prefix, because the error text after the code may vary.
    // journalTouched is separate from success: a zero time-out ends "ok" without storing anything,
    // while a 412 on LOCK is an error whose answer is stored all the same.
    void incompleteOrUnusableAnswers_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("journalTouched");
        QTest::newRow("zero time-out") << QByteArray("LOCK") << 200 << lockAnswer("1", "0", "0") << "ok" << false;
        QTest::newRow("empty lock text") << QByteArray("LOCK") << 200 << lockAnswer("", "0", "1800") << "ok" << true;
        // Differs from lockAnswer() in two ways: the lock elements have no namespace, and
        // lock-owner contains a child element instead of text. The job must still finish, and must
        // leave the journal as it was.
        QTest::newRow("nested element") << QByteArray("LOCK") << 200
                                        << QByteArray("<d:prop xmlns:d=\"DAV:\"><lock>1</lock><lock-owner><x/></lock-owner></d:prop>")
                                        << "ok" << false;
        QTest::newRow("server error") << QByteArray("LOCK") << 500 << QByteArray() << "error 500 " << false;
        QTest::newRow("412 on lock") << QByteArray("LOCK") << 412 << lockAnswer("0", "0", "0") << "error 412 " << true;
    }

    void incompleteOrUnusableAnswers()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        QFETCH(bool, journalTouched);
        LockFixture f;
        QVERIFY(f.init());
        f.answer(method, status, body);

        const QString result = f.run(SyncFileItem::LockStatus::LockedItem);
        QVERIFY2(result.startsWith(outcome), qPrintable(result));
        // A touched record carries the answer's owner even when it reports no lock.
        QCOMPARE(f.lockInfo()._lockOwnerId == QLatin1String("bob"), journalTouched);
        QVERIFY(!f.lockInfo()._locked);
    }

    void fileWithoutJournalRecordIsLeftAlone()
    {
        LockFixture f;
        QVERIFY(f.init(false));
        QCOMPARE(f.run(SyncFileItem::LockStatus::LockedItem), QStringLiteral("ok"));
        SyncJournalFileRecord record;
        // The lookup succeeds even when there is no row; only isValid() tells a missing record
        // from a found one. The job must not have added a row of its own.
        QVERIFY(f.journal->getFileRecord(fileName, &record));
        QVERIFY(!record.isValid());
    }

    void accountReportsLockOutcome()
    {
        LockFixture f;
        QVERIFY(f.init());
        f.server.setFileLock(QStringLiteral("alice"), fileName,
            TestServer::FileLock{QStringLiteral("bob"), QStringLiteral("Bob"), 0, QString(), 1700000000, 1800});
        // The spies are never cleared, so their counts add up over the whole test: the second
        // failure is awaited as a count of 2.
        QSignalSpy error(f.account.data(), &Account::lockFileError);
        QSignalSpy success(f.account.data(), &Account::lockFileSuccess);

        f.account->setLockFileState(QLatin1Char('/') + fileName, f.journal.get(), SyncFileItem::LockStatus::LockedItem);
        QTRY_COMPARE(error.count(), 1);
        QCOMPARE(error.first().first().toString(), QStringLiteral("File Docs/a.txt is already locked by Bob."));
        // The failed attempt stored bob's lock, so the status already reads as locked. It is not
        // alice's lock, which is why the account must not offer to unlock it.
        QCOMPARE(f.account->fileLockStatus(f.journal.get(), fileName), SyncFileItem::LockStatus::LockedItem);
        QVERIFY(!f.account->fileCanBeUnlocked(f.journal.get(), fileName));

        f.answer("UNLOCK", 500, QByteArray());
        f.account->setLockFileState(QLatin1Char('/') + fileName, f.journal.get(), SyncFileItem::LockStatus::UnlockedItem);
        QTRY_COMPARE(error.count(), 2);
        QVERIFY(error.last().first().toString().startsWith(QStringLiteral("Unlock operation on Docs/a.txt failed with error ")));

        // Bob's lock has to go before alice can take her own. After that the same query,
        // fileCanBeUnlocked(), turns true.
        f.server.setFileLock(QStringLiteral("alice"), fileName, TestServer::FileLock());
        f.server.clearFaults();
        f.account->setLockFileState(QLatin1Char('/') + fileName, f.journal.get(), SyncFileItem::LockStatus::LockedItem);
        QTRY_COMPARE(success.count(), 1);
        QVERIFY(f.account->fileCanBeUnlocked(f.journal.get(), fileName));
    }

    // The folder is removed, and its journal with it, while the lock request is on the wire.
    void journalGoneBeforeTheReply()
    {
        LockFixture f;
        QVERIFY(f.init());
        ServerFault held = ServerFault::on("LOCK", serverPath).deliver(ReplyDelivery::Mode::Hold);
        f.server.addFault(held);
        auto job = new LockFileJob(f.account, f.journal.get(), QLatin1Char('/') + fileName, SyncFileItem::LockStatus::LockedItem);
        QPointer<LockFileJob> alive(job);
        job->start();
        // Wait until the server has the request. Resetting the journal earlier could hit the job
        // before it has sent anything, which is a different case from the one tested here.
        QTRY_COMPARE(f.server.requests("LOCK", serverPath).size(), 1);

        // The job was given a plain pointer to this database, and from here on the object is gone.
        // The released reply must then be handled without it, and the job must still delete
        // itself, which the QPointer shows by turning null.
        f.journal.reset();
        f.server.releaseHeldReplies();
        QTRY_VERIFY(alive.isNull());
    }
};

QTEST_GUILESS_MAIN(TestLockFileJob)
#include "testlockfilejob.moc"
