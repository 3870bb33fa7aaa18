// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop keychain for real: runs under a private session bus with an unlocked
// gnome-keyring. Keychain jobs, restoring and migrating HTTP credentials, the proxy password.
#include "configfile.h"
#include "credsfixture.h"
#include "creds/keychainchunk.h"
#include "desktopkeychain.h"
#include "theme.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Direct keychain access for setting up and checking, without the jobs' warnings.
QByteArray readEntry(const QString &key, KeychainJob::Error *error = nullptr)
{
    // exec() blocks until the job has ended, so the error and the data can be read right after it.
    // The error goes out through an optional pointer, because callers that just compare the value
    // have no use for it.
    KeychainJob read(KeychainJob::Read, Theme::instance()->appName(), key);
    read.exec();
    if (error)
        *error = read.error();
    return read.binaryData();
}

bool entryExists(const QString &key)
{
    // Anything but EntryNotFound counts as existing. A keychain that fails for another reason
    // therefore cannot pass for a successful deletion in the checks that an entry is gone.
    KeychainJob::Error error = KeychainJob::NoError;
    readEntry(key, &error);
    return error != KeychainJob::EntryNotFound;
}

bool writeEntry(const QString &key, const QByteArray &value)
{
    KeychainJob write(KeychainJob::Write, Theme::instance()->appName(), key);
    write.setBinaryData(value);
    return write.exec();
}
} // namespace

// One DesktopKeychain serves all tests, and they write to the same real keychain. New tests need
// their own key or account URL, as these have, or they will find each other's entries.
class TestDesktopKeychain : public QObject
{
    Q_OBJECT

    DesktopKeychain _keychain;

private Q_SLOTS:
    void initTestCase()
    {
        // Checked before the keychain is installed: when initTestCase fails, Qt Test runs none of
        // the test functions, so a missing bus gives this one message.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "needs the keychain test environment");
        Keychain::setInstance(&_keychain);
    }

    void writeReadDeleteRoundTrip()
    {
        const QString key = QStringLiteral("round-trip");
        // The length is given by hand because of the NUL byte inside. Without it the constructor
        // would stop after the 12 bytes before the NUL, and the test would no longer show that
        // binary values survive. Count again when changing the text.
        const QByteArray value("v\xc3\xa4lue with \0 and \n", 19);
        KeychainChunk::WriteJob write(key, value);
        QVERIFY(write.exec());

        KeychainChunk::ReadJob read(key);
        QVERIFY(read.exec());
        QCOMPARE(read.binaryData(), value);

        KeychainChunk::DeleteJob remove(key);
        QVERIFY(remove.exec());
        QVERIFY(!entryExists(key));
    }

    void missingEntry()
    {
        KeychainChunk::ReadJob read(QStringLiteral("never-written"));
        QSignalSpy finished(&read, &KeychainChunk::ReadJob::finished);
        // The job lives on the stack and its error is read after it has finished, so it must not
        // delete itself.
        read.setAutoDelete(false);
        // Registered before start(), and itself a check: Qt Test fails the test if the announced
        // warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Unable to read \"never-written\" chunk 0")));
        read.start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(read.error(), KeychainJob::EntryNotFound);
    }

    // Stored by one set of credentials, fetched by the next start's.
    void restoredAccountBecomesReady()
    {
        const QUrl url(QStringLiteral("https://cloud.example/restore"));
        auto fresh = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("s\u00e9cret"));
        AccountPtr first = makeCredentialsAccount(url, {}, fresh);
        fresh->persist();
        // persist() does not wait for the keychain, so the entry is polled until it holds the
        // password as UTF-8.
        QTRY_COMPARE(readEntry(accountEntry(first, QStringLiteral("alice"))), QStringLiteral("s\u00e9cret").toUtf8());

        auto restored = new TestHttpCredentials;
        AccountPtr second = makeCredentialsAccount(url, {}, restored);
        // The second credentials are built without user or password. What is checked below
        // therefore has to come from these copied settings and the keychain.
        second->setSettingsMap(first->settingsMap());
        QSignalSpy fetched(restored, &AbstractCredentials::fetched);
        restored->fetchFromKeychain();
        QTRY_COMPARE(fetched.count(), 1);
        QVERIFY(restored->ready());
        QCOMPARE(restored->user(), QStringLiteral("alice"));
        QCOMPARE(restored->password(), QStringLiteral("s\u00e9cret"));
        // QTRY_COMPARE stops at the first signal. The extra wait gives a wrong second one time to
        // arrive before the count is checked again.
        QTest::qWait(50);
        QCOMPARE(fetched.count(), 1);
    }

    // Entries of older versions have no account id: they are read, written again under the
    // new names and deleted.
    void legacyEntriesAreMigrated()
    {
        const QUrl url(QStringLiteral("https://cloud.example/legacy"));
        auto creds = new TestHttpCredentials;
        AccountPtr account = makeCredentialsAccount(url, {{QStringLiteral("user"), QStringLiteral("bob")}}, creds);
        // The false asks for the old form of the name, without the account id.
        const QString legacyPassword = accountEntry(account, QStringLiteral("bob"), false);
        const QString legacyKey = accountEntry(account, QStringLiteral("bob_clientKeyPEM"), false);
        QVERIFY(writeEntry(legacyPassword, "old-password"));
        // Deliberately unreadable as a key: the warning about the SSL key is expected, yet the
        // password must still arrive and this entry must still be deleted.
        QVERIFY(writeEntry(legacyKey, "not a key"));

        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        QTest::ignoreMessage(QtWarningMsg, "Could not find keychain entries, attempting to read from legacy locations");
        QTest::ignoreMessage(QtWarningMsg, "Could not load SSL key into Qt!");
        QTest::ignoreMessage(QtWarningMsg, "Migrated old keychain entries");
        creds->fetchFromKeychain();
        QTRY_COMPARE(fetched.count(), 1);
        QVERIFY(creds->ready());
        QCOMPARE(creds->password(), QStringLiteral("old-password"));

        QTRY_COMPARE(readEntry(accountEntry(account, QStringLiteral("bob"))), QByteArray("old-password"));
        QTRY_VERIFY(!entryExists(legacyPassword));
        QTRY_VERIFY(!entryExists(legacyKey));
    }

    // A password that an older version kept in the file moves into the keychain.
    void legacyProxyPasswordMoves()
    {
        const QString file = ConfigFile().configFile();
        {
            // The inner scope matters: the QSettings destructor writes the value to the file
            // before ConfigFile reads it. The old form is the Base64 of the UTF-8 password.
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(QStringLiteral("Proxy/pass"), QStringLiteral("pr\u00f6xy").toUtf8().toBase64());
        }
        QCOMPARE(ConfigFile().proxyPassword(), QStringLiteral("pr\u00f6xy"));
        QSettings settings(file, QSettings::IniFormat);
        QVERIFY(!settings.contains(QStringLiteral("Proxy/pass")));
        QCOMPARE(readEntry(QStringLiteral("proxy-password")), QStringLiteral("pr\u00f6xy").toUtf8());
        // The file no longer has the value, so this second read shows that the keychain alone is
        // enough.
        QCOMPARE(ConfigFile().proxyPassword(), QStringLiteral("pr\u00f6xy"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopKeychain)
#include "testdesktopkeychain.moc"
