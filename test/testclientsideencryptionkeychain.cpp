// SPDX-License-Identifier: GPL-2.0-or-later
// The key holder with the real desktop keychain (a private session bus with an unlocked
// gnome-keyring): new keys are stored under the account's entries, a new holder restores
// them without asking the server, forgetting removes them, and no secret reaches the log.
#include "account.h"
#include "clientsideencryptionjobs.h"
#include "clientsideencryption.h"
#include "desktopkeychain.h"
#include "e2eendpoint.h"
#include "keychainjob.h"
#include "messagerecorder.h"
#include "netfixture.h"
#include "syncjournaldb.h"
#include "theme.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

// Takes one set of keys through its whole life in a single test, because each stage needs what the
// one before it left behind. The first account creates the keys, a second account object with the
// same user, URL and id loads them and uses them for a lock, an update and an unlock, and then
// removes them. read() looks into the keychain apart from the key holder, under the names that
// entry() builds. Log messages are collected from start to end and searched last, when the token
// and the mnemonic are known.
class TestClientSideEncryptionKeychain : public QObject
{
    Q_OBJECT

    DesktopKeychain _keychain;
    TestServer _server;
    QScopedPointer<E2eEndpoint> _endpoint;

    // User, URL and id are the same on each call, so two accounts made here address the same
    // keychain entries. Key generation is allowed because the first initialization finds no keys
    // and has to create them.
    AccountPtr newAccount()
    {
        AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        account->setProperty("id", QStringLiteral("7"));
        account->setCapabilities(_server.capabilities().toVariantMap());
        account->setE2eEncryptionKeysGenerationAllowed(true);
        return account;
    }

    // Builds, for example, "alice_e2e-private:" followed by the account's URL and "/:7". The slash
    // is added here, and the 7 is the id that newAccount() sets.
    static QString entry(const AccountPtr &account, const char *suffix)
    {
        return QStringLiteral("alice") + QLatin1String(suffix) + QLatin1Char(':') + account->url().toString() + QStringLiteral("/:7");
    }

    // Blocks in exec() until the keychain has answered. The buffer is overwritten on failure too,
    // so it never keeps the value of an earlier read.
    static KeychainJob::Error read(const QString &key, QByteArray *value = nullptr)
    {
        KeychainJob job(KeychainJob::Read, QStringLiteral("Vantora"), key);
        job.exec();
        if (value)
            *value = job.binaryData();
        return job.error();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase() keeps the test from running, so a missing session bus gives
        // this message instead of a later time-out.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "needs the keychain test environment");
        // read() uses this name as a fixed service name. With another application name it would
        // look in the wrong place.
        QCOMPARE(Theme::instance()->appName(), QStringLiteral("Vantora"));
        Keychain::setInstance(&_keychain);
        _endpoint.reset(new E2eEndpoint(&_server));
        QVERIFY(startServer(_server));
        // Turns on debug and info output for all categories. The search for secrets at the end
        // means little if the messages that could hold them are switched off.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\n*.info=true"));
    }

    void storeRestoreForget()
    {
        QStringList messages;
        MessageRecorder recorder(&messages);

        AccountPtr account = newAccount();
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(account);
        // Creating keys and using the keychain can take longer than the default wait of five
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY(finished.first().first().toBool());
        const QString mnemonic = account->e2e()->_mnemonic;
        const QByteArray privateKey = account->e2e()->_privateKey;
        QVERIFY(!mnemonic.isEmpty());

        // The three entries, written side by side after the end.
        QByteArray value;
        // The macro calls read() again until the entry exists, so value holds the result of the
        // last attempt.
        QTRY_COMPARE(read(entry(account, "_e2e-mnemonic"), &value), KeychainJob::NoError);
        QCOMPARE(value, mnemonic.toUtf8());
        QTRY_COMPARE(read(entry(account, "_e2e-private"), &value), KeychainJob::NoError);
        QCOMPARE(value, privateKey);
        QTRY_COMPARE(read(entry(account, "_e2e-certificate"), &value), KeychainJob::NoError);
        QCOMPARE(value, account->e2e()->_certificate.toPem());

        // A new holder restores them without a request.
        _server.clearRequests();
        // Starts without keys in memory, so whatever it has after initialize() was loaded and not
        // carried over from the first account.
        AccountPtr again = newAccount();
        QSignalSpy restored(again->e2e(), &ClientSideEncryption::initializationFinished);
        again->e2e()->initialize(again);
        QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 30000);
        QVERIFY(_server.requests().isEmpty());
        QCOMPARE(again->e2e()->_mnemonic, mnemonic);
        QCOMPARE(again->e2e()->_privateKey, privateKey);

        // A lock, a metadata update under it and the release: the token stays out of the log.
        FileTree::Error error = FileTree::Error::None;
        const QByteArray folderId = _server.tree(QStringLiteral("alice"))->makeFolder(QStringLiteral("enc"), &error)->fileId;
        // Placed directly at the endpoint, so the update below has metadata to replace without a
        // store request first.
        _endpoint->setMetadata(folderId, "{}");
        QTemporaryDir dir;
        // Declared after dir, so the database is closed before its directory is removed.
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_test.db")));
        auto lock = new LockEncryptFolderApiJob(again, folderId, &journal, again->e2e()->_publicKey, this);
        QSignalSpy locked(lock, &LockEncryptFolderApiJob::success);
        lock->start();
        QTRY_COMPARE(locked.count(), 1);
        const QByteArray token = locked.first().at(1).toByteArray();
        QVERIFY(!token.isEmpty());
        auto update = new UpdateMetadataApiJob(again, folderId, "{\"changed\":1}", token, this);
        QSignalSpy updated(update, &UpdateMetadataApiJob::success);
        update->start();
        QTRY_COMPARE(updated.count(), 1);
        auto unlock = new UnlockEncryptFolderApiJob(again, folderId, token, &journal, this);
        QSignalSpy unlocked(unlock, &UnlockEncryptFolderApiJob::success);
        unlock->start();
        QTRY_COMPARE(unlocked.count(), 1);

        QSignalSpy forgotten(again->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        again->e2e()->forgetSensitiveData(again);
        QTRY_COMPARE_WITH_TIMEOUT(forgotten.count(), 1, 30000);
        // Read once without waiting, unlike the reads after the creation: sensitiveDataForgotten
        // may only be emitted when all three entries are gone.
        for (const char *suffix : {"_e2e-certificate", "_e2e-private", "_e2e-mnemonic"})
            QCOMPARE(read(entry(again, suffix)), KeychainJob::EntryNotFound);

        const QString log = messages.join(QLatin1Char('\n'));
        QVERIFY(!messages.isEmpty());
        // The brackets may appear percent-encoded when the text is part of a URL, so both
        // spellings count. A match proves that a request with a token was logged, which gives the
        // next check its meaning.
        QVERIFY(log.contains(QStringLiteral("e2e-token=[redacted]")) || log.contains(QStringLiteral("e2e-token=%5Bredacted%5D"))); // the HTTP log was on
        QVERIFY(!log.contains(QString::fromLatin1(token)));
        QVERIFY(!log.contains(QStringLiteral("PRIVATE KEY")));
        QVERIFY(!log.contains(mnemonic));
        // The first three words alone must not appear either, which also catches a mnemonic that
        // was cut short or split over lines.
        QVERIFY(!log.contains(mnemonic.section(QLatin1Char(' '), 0, 2)));
        // Covers the private key in the form sent to the server. Its first 40 characters are
        // enough to find it even in a shortened message.
        QVERIFY(!log.contains(QString::fromLatin1(_endpoint->privateKey(QStringLiteral("alice")).left(40))));
    }
};

QTEST_GUILESS_MAIN(TestClientSideEncryptionKeychain)
#include "testclientsideencryptionkeychain.moc"
