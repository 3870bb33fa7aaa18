// SPDX-License-Identifier: GPL-2.0-or-later
// Keychain chunk jobs against the in-memory keychain, and the desktop keychain without a
// session bus (this test runs without one).
#include "account.h"
#include "creds/keychainchunk.h"
#include "desktopkeychain.h"
#include "memorykeychain.h"
#include "messagerecorder.h"
#include "theme.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using SKV::Test::MessageRecorder;
using namespace std::chrono_literals;

namespace {
// The service name under which the jobs file their entries; the tests need it to look into the
// keychain directly.
QString service()
{
    return Theme::instance()->appName();
}

AccountPtr makeAccount()
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://cloud.example/sub")));
    account->setProperty("id", QStringLiteral("3"));
    return account;
}
} // namespace

// No job is handed a keychain: creating a MemoryKeychain is enough for the jobs to use it, so it
// comes before them in each test. Jobs run with exec() live on the stack, those run with start()
// on the heap.
class TestKeychainChunk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Keeps the wait before a second read short. The 30 ms pause in readRetriesOnce() is measured
    // against this value and has to stay well above it.
    void init() { KeychainChunk::setRetryDelay(10ms); }

    void writeReadDeleteRoundTrip()
    {
        Test::MemoryKeychain keychain;
        // A two-byte UTF-8 character, a colon and a line break must come back unchanged. The colon
        // also ends the hex escape, which would otherwise swallow following hex digits.
        const QByteArray value("pa\xc3\x9f:word\n");

        KeychainChunk::WriteJob write(QStringLiteral("proxy-password"), value);
        QVERIFY(write.exec());
        // Without an account the key is used as given, with nothing appended.
        QCOMPARE(keychain.value(service(), QStringLiteral("proxy-password")), value);

        KeychainChunk::ReadJob read(QStringLiteral("proxy-password"));
        QVERIFY(read.exec());
        QCOMPARE(read.binaryData(), value);
        QCOMPARE(read.textData(), QString::fromUtf8(value));

        KeychainChunk::DeleteJob remove(QStringLiteral("proxy-password"));
        QVERIFY(remove.exec());
        QVERIFY(!keychain.contains(service(), QStringLiteral("proxy-password")));
    }

    // The migration flag leaves the account id off the name, which is how entries without one are
    // found.
    void accountScopedNames_data()
    {
        QTest::addColumn<bool>("migration");
        QTest::addColumn<QString>("entry");
        QTest::newRow("account id") << false << QStringLiteral("bob_x:https://cloud.example/sub/:3");
        QTest::newRow("legacy name") << true << QStringLiteral("bob_x:https://cloud.example/sub/");
    }
    void accountScopedNames()
    {
        QFETCH(bool, migration);
        QFETCH(QString, entry);
        Test::MemoryKeychain keychain;
        AccountPtr account = makeAccount();
        // Stored directly and not through a WriteJob, so the read succeeds only if the job builds
        // exactly this name.
        keychain.setValue(service(), entry, "v");

        KeychainChunk::ReadJob read(account.data(), QStringLiteral("bob_x"), migration);
        QVERIFY(read.exec());
        QCOMPARE(read.binaryData(), QByteArray("v"));

        KeychainChunk::DeleteJob remove(account.data(), QStringLiteral("bob_x"), migration);
        QVERIFY(remove.exec());
        QVERIFY(!keychain.contains(service(), entry));
    }

    // This constructor is called without a migration flag and the id is part of the name, so a
    // value read under the legacy name is written back under the new one.
    void writeAlwaysUsesTheAccountId()
    {
        Test::MemoryKeychain keychain;
        AccountPtr account = makeAccount();
        KeychainChunk::WriteJob write(account.data(), QStringLiteral("bob_x"), "v");
        QVERIFY(write.exec());
        QVERIFY(keychain.contains(service(), QStringLiteral("bob_x:https://cloud.example/sub/:3")));
    }

    void emptyWriteFinishesAtOnce()
    {
        Test::MemoryKeychain keychain;
        auto write = new KeychainChunk::WriteJob(QStringLiteral("k"), QByteArray());
        // The spy has to exist before start(), because with an empty value the signal is sent from
        // within that call.
        QSignalSpy finished(write, &KeychainChunk::WriteJob::finished);
        QPointer<KeychainChunk::WriteJob> guard(write);
        write->start();
        QCOMPARE(finished.count(), 1);
        // The job may still be read here: it is deleted later, from the event loop, as the guard
        // shows at the end.
        QCOMPARE(write->error(), KeychainJob::NoError);
        // An empty value is not stored and doesn't reach the keychain at all.
        QVERIFY(keychain.calls().isEmpty());
        QTRY_VERIFY(!guard); // auto delete
    }

    void missingEntry()
    {
        Test::MemoryKeychain keychain;
        KeychainChunk::ReadJob read(QStringLiteral("never-written"));
        // Qt Test also fails the test if an announced message does not appear, so this checks the
        // warning as well as hiding it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to read \"never-written\" chunk 0")));
        // exec() stays silent about a missing entry: no "ReadPasswordJob failed with".
        QStringList messages;
        {
            // The block limits the recording to exec().
            MessageRecorder recorder(&messages);
            QVERIFY(!read.exec());
        }
        QVERIFY(!messages.join(QLatin1Char('\n')).contains(QLatin1String("ReadPasswordJob failed")));
        // Being silent in the log doesn't hide the failure: the caller still gets the error code.
        QCOMPARE(read.error(), KeychainJob::EntryNotFound);
        QVERIFY(read.binaryData().isEmpty());

        KeychainChunk::DeleteJob remove(QStringLiteral("never-written"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to delete")));
        QVERIFY(!remove.exec());
        QCOMPARE(remove.error(), KeychainJob::EntryNotFound);
    }

    // A keychain that is not there yet is asked once more; a second failure is reported.
    void readRetriesOnce_data()
    {
        // "failures" is how many reads in a row fail before the keychain answers normally; an
        // expected error of 0 means that the value was read.
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("expectedError");
        QTest::newRow("no backend, then there") << 5 << 1 << 0;
        QTest::newRow("other error, then there") << 7 << 1 << 0;
        // The first read and its repetition both fail, so error 5 is reported after two calls.
        QTest::newRow("no backend twice") << 5 << 2 << 5;
        // A refusal is final: the keychain would answer a second read, but none is made.
        QTest::newRow("access denied: no retry") << 4 << 1 << 4;
    }
    void readRetriesOnce()
    {
        QFETCH(int, error);
        QFETCH(int, failures);
        QFETCH(int, expectedError);
        Test::MemoryKeychain keychain;
        keychain.setValue(service(), QStringLiteral("k"), "value");
        keychain.scriptError(KeychainJob::Read, KeychainJob::Error(error), QStringLiteral("scripted"), failures);

        auto read = new KeychainChunk::ReadJob(QStringLiteral("k"));
        // The error and data are read after the job has finished, so it must not delete itself;
        // the test does so at the end.
        read->setAutoDelete(false);
        QSignalSpy finished(read, &KeychainChunk::ReadJob::finished);
        read->start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(int(read->error()), expectedError);
        QCOMPARE(read->binaryData(), expectedError == 0 ? QByteArray("value") : QByteArray());
        // Errors 5 and 7 cost two calls whether or not the second one succeeds; error 4 stops
        // after the first.
        const int expectedCalls = (error == 5 || error == 7) ? 2 : 1;
        QCOMPARE(keychain.calls().size(), expectedCalls);
        QTest::qWait(30); // no further attempt, no second report
        QCOMPARE(finished.count(), 1);
        QCOMPARE(keychain.calls().size(), expectedCalls);
        delete read;
    }

    // Unlike a read, a failed write is not repeated: one call, then the error. Two warnings are
    // expected.
    void writeErrorIsReported()
    {
        Test::MemoryKeychain keychain;
        keychain.scriptError(KeychainJob::Write, KeychainJob::AccessDenied, QStringLiteral("denied"));
        KeychainChunk::WriteJob write(QStringLiteral("k"), "v");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error while writing")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^WritePasswordJob failed with")));
        QVERIFY(!write.exec());
        QCOMPARE(write.error(), KeychainJob::AccessDenied);
        QCOMPARE(keychain.calls().size(), 1);
    }

    // No session bus here: the desktop keychain fails, the read tries once more after the
    // (shortened) delay and then reports the error.
    void desktopKeychainWithoutSessionBus()
    {
        // With a bus address set, a real keychain might answer and the expected failure would not
        // come.
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        DesktopKeychain keychain;
        // This keychain is installed by hand and lives on the stack, so the instance is reset at
        // the end of the test, before the pointer goes stale.
        Keychain::setInstance(&keychain);

        auto read = new KeychainChunk::ReadJob(QStringLiteral("k"));
        read->setAutoDelete(false);
        QSignalSpy finished(read, &KeychainChunk::ReadJob::finished);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Backend unavailable \\(yet\\?\\)")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to read")));
        read->start();
        // start() must return before the result is known, as the second attempt is still to come.
        QVERIFY(finished.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        // Which of the two arises is left open; the test only requires one of them and a text to
        // go with it.
        QVERIFY(read->error() == KeychainJob::NoBackendAvailable || read->error() == KeychainJob::OtherError);
        QVERIFY(!read->errorString().isEmpty());
        delete read;
        Keychain::setInstance(nullptr);
    }
};

// No window system is needed, but the event loop is: the repeated read and the deletion of
// finished jobs depend on it.
QTEST_GUILESS_MAIN(TestKeychainChunk)
#include "testkeychainchunk.moc"
