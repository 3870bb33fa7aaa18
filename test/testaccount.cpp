// SPDX-License-Identifier: GPL-2.0-or-later
#include "accessmanager.h"
#include "account.h"
#include "configfile.h"
#include "cookiejar.h"
#include "creds/dummycredentials.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace SKV;

namespace {
// Builds an account that needs neither a server nor a keychain. The credentials are handed over to
// the account and go away with it, as testLastPointerFreesAccount() checks, so the caller must not
// delete them.
AccountPtr makeAccount(const QString &url, const QString &credentialsUser = QString())
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(url));
    auto creds = new DummyCredentials;
    creds->_user = credentialsUser;
    account->setCredentials(creds);
    return account;
}
} // namespace

// Checks what an account derives from its URL, user and server version, which signals its setters
// emit, and what lives and dies with it. No test contacts a server: each builds a fresh account or
// credentials object, mostly through makeAccount(), and compares the results directly. State that
// outlasts a test, such as the configuration folder, has to be put back by the test that changes
// it.
class TestAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testKeychainKey_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("key");
        // The key is user, URL and id joined by colons, with the URL always ending in one slash.
        // With an empty id its colon goes as well, as the third row shows.
        QTest::newRow("adds slash and id") << "https://cloud.example" << "alice" << "0" << "alice:https://cloud.example/:0";
        QTest::newRow("no double slash") << "https://cloud.example/" << "alice" << "0" << "alice:https://cloud.example/:0";
        QTest::newRow("without id") << "https://cloud.example/sub" << "alice" << "" << "alice:https://cloud.example/sub/";
        QTest::newRow("user info dropped") << "https://bob:pw@cloud.example" << "alice" << "0" << "alice:https://cloud.example/:0";
        // Without a user or a URL there is no key at all, rather than one with a gap that other
        // accounts could share.
        QTest::newRow("empty user") << "https://cloud.example" << "" << "0" << "";
        QTest::newRow("empty url") << "" << "alice" << "0" << "";
    }

    void testKeychainKey()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, id);
        QFETCH(QString, key);
        // An empty key must come with a warning. ignoreMessage() has to be called before the
        // warning is logged, and it also fails the test when no such message follows.
        if (key.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Empty url|User is empty")));
        QCOMPARE(AbstractCredentials::keychainKey(url, user, id), key);
    }

    void testDummyCredentialsFetchIsSynchronous()
    {
        DummyCredentials creds;
        QSignalSpy spy(&creds, &AbstractCredentials::fetched);
        creds.fetchFromKeychain();
        // No event loop has run since the call, so a count of 1 proves that the signal was emitted
        // from within fetchFromKeychain().
        QCOMPARE(spy.count(), 1);
        QVERIFY(creds.wasFetched());
        QCOMPARE(creds.authType(), QStringLiteral("dummy"));
        // The caller owns the manager that createQNAM() returns, hence the unique_ptr.
        std::unique_ptr<QNetworkAccessManager> qnam(creds.createQNAM());
        QVERIFY(qobject_cast<AccessManager *>(qnam.get()));
        QVERIFY(qobject_cast<CookieJar *>(qnam->cookieJar()));
    }

    void testDavPaths()
    {
        AccountPtr account = makeAccount(QStringLiteral("https://cloud.example/sub"), QStringLiteral("bob"));
        // As long as no DAV user is set, the user of the credentials stands in. The path leaves
        // out the "/sub" of the account's URL; davUrl() puts it in front.
        QCOMPARE(account->davPath(), QStringLiteral("/remote.php/dav/files/bob/"));
        QCOMPARE(account->davUrl(), QUrl(QStringLiteral("https://cloud.example/sub/remote.php/dav/files/bob/")));
        account->setDavUser(QStringLiteral("alice"));
        // The DAV user now wins over the credentials' "bob". Unlike davPath(), the root has no
        // slash at its end.
        QCOMPARE(account->davPathRoot(), QStringLiteral("/remote.php/dav/files/alice"));

        // Only the host of the link is exchanged; the scheme and the "/sub" still come from the
        // account's URL.
        account->setUserVisibleHost(QStringLiteral("visible.example"));
        QCOMPARE(account->deprecatedPrivateLinkUrl("42"), QUrl(QStringLiteral("https://visible.example/sub/index.php/f/42")));
    }

    void testUrlDropsUserInfo()
    {
        AccountPtr account = makeAccount(QStringLiteral("https://bob:pw@cloud.example/sub"), QStringLiteral("bob"));
        // The name and password inside the URL are dropped when it is set, so they can't turn up
        // in URLs built from it, such as davUrl().
        QCOMPARE(account->url(), QUrl(QStringLiteral("https://cloud.example/sub")));
        QCOMPARE(account->davUrl(), QUrl(QStringLiteral("https://cloud.example/sub/remote.php/dav/files/bob/")));
    }

    // A removed or signed-out account must not keep its password and cookies for the life of
    // the process.
    void testLastPointerFreesAccount()
    {
        // A QPointer does not keep its object alive and turns null when the object is destroyed,
        // so it can observe the deletion without preventing it.
        QPointer<Account> account;
        QPointer<AbstractCredentials> credentials;
        {
            AccountPtr shared = makeAccount(QStringLiteral("https://cloud.example"), QStringLiteral("alice"));
            // The connector is requested so that it takes part in the check: if it held a shared
            // pointer back to the account, the two would keep each other alive.
            QVERIFY(shared->userStatusConnector());
            account = shared.data();
            credentials = shared->credentials();
        }
        // Checked straight after the scope ends, so the account and its credentials must be
        // destroyed at once and not by a later event loop turn.
        QVERIFY(account.isNull());
        QVERIFY(credentials.isNull());
    }

    void testDisplayName_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        // A port is shown only when it is neither 80 nor 443. The scheme makes no difference: port
        // 80 is left out on https too.
        QTest::newRow("custom port") << "https://cloud.example:8443/" << "alice@cloud.example:8443";
        QTest::newRow("443") << "https://cloud.example:443/" << "alice@cloud.example";
        QTest::newRow("80 on https") << "https://cloud.example:80/" << "alice@cloud.example";
        QTest::newRow("no port") << "http://cloud.example/" << "alice@cloud.example";
    }

    void testDisplayName()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        AccountPtr account = makeAccount(url, QStringLiteral("alice"));
        QCOMPARE(account->displayName(), name);
        account->setDavUser(QStringLiteral("uid"));
        QCOMPARE(account->userIdAtHostWithPort(), QString(name).replace(QLatin1String("alice"), QLatin1String("uid")));
    }

    void testServerVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("packed");
        QTest::addColumn<bool>("unsupported");
        QTest::addColumn<bool>("secureFileDrop");
        QTest::addColumn<bool>("prefill");
        // An empty version packs to 0 but does not count as unsupported. Secure file drop is on
        // for it, while prefill is off.
        QTest::newRow("empty") << "" << 0 << false << true << false;
        // The packed number is major * 65536 + minor * 256 + patch, here 15 * 65536 + 9 = 983049.
        // A missing part counts as 0, so "16" gives 1048576, the first row that is supported
        // again.
        QTest::newRow("15.0.9") << "15.0.9" << 983049 << true << false << false;
        QTest::newRow("16") << "16" << 1048576 << false << false << false;
        QTest::newRow("21") << "21" << 1376256 << false << false << false;
        QTest::newRow("24.0.0") << "24.0.0" << 1572864 << false << false << true;
        // A fourth part is ignored: 25 * 65536 + 3 = 1638403.
        QTest::newRow("25.0.3.1") << "25.0.3.1" << 1638403 << false << false << true;
        QTest::newRow("26.0.0") << "26.0.0" << 1703936 << false << true << true;
        // A part that is not a number counts as 0 and the parts after it still count: 27 * 65536 +
        // 1 = 1769473.
        QTest::newRow("non-numeric minor") << "27.x.1" << 1769473 << false << true << true;
    }

    void testServerVersion()
    {
        QFETCH(QString, version);
        QFETCH(int, packed);
        QFETCH(bool, unsupported);
        QFETCH(bool, secureFileDrop);
        QFETCH(bool, prefill);
        AccountPtr account = Account::create();
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionInt(), packed);
        QCOMPARE(account->serverVersionUnsupported(), unsupported);
        QCOMPARE(account->secureFileDropSupported(), secureFileDrop);
        QCOMPARE(account->isUsernamePrefillSupported(), prefill);
        // The checksum request is expected to follow the same versions as the prefill, so both
        // share one column.
        QCOMPARE(account->isChecksumRecalculateRequestSupported(), prefill);
    }

    void testSettersEmitOnlyOnChange()
    {
        AccountPtr account = Account::create();
        QSignalSpy versionSpy(account.data(), &Account::serverVersionChanged);
        QSignalSpy saveSpy(account.data(), &Account::wantsAccountSaved);
        QSignalSpy prettySpy(account.data(), &Account::prettyNameChanged);
        account->setServerVersion(QStringLiteral("25.0.1"));
        account->setServerVersion(QStringLiteral("25.0.1"));
        // The second call sets the same version and must stay silent.
        QCOMPARE(versionSpy.count(), 1);
        // On this first change, from no version to 25.0.1, the signal's third argument is empty.
        QCOMPARE(versionSpy.first().at(2).toString(), QString());
        account->setDavUser(QStringLiteral("alice"));
        account->setDavUser(QStringLiteral("alice"));
        // One real change of the DAV user asks for one save and announces one new pretty name;
        // repeating it adds neither.
        QCOMPARE(saveSpy.count(), 1);
        QCOMPARE(prettySpy.count(), 1);
        QCOMPARE(account->prettyName(), QStringLiteral("alice"));
        account->setDavDisplayName(QStringLiteral("Alice A."));
        // The display name is preferred; the DAV user is shown only until there is one.
        QCOMPARE(account->prettyName(), QStringLiteral("Alice A."));
    }

    void testCredentialSettings()
    {
        AccountPtr account = Account::create();
        // Without credentials the setting is dropped, so reading it back gives a null value.
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("ignored"));
        QVERIFY(account->credentialSetting(QStringLiteral("user")).isNull());

        account->setCredentials(new DummyCredentials);
        // The settings are filled in with a key that has no prefix, to test the fallback below.
        account->setSettingsMap({{QStringLiteral("legacy"), QStringLiteral("bare")}});
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        // A setting is stored under the credentials' auth type, here "dummy", an underscore and
        // its name. Reading tries that key and also finds the bare "legacy", so settings without
        // the prefix stay readable.
        QCOMPARE(account->settingsMap().value(QStringLiteral("dummy_user")).toString(), QStringLiteral("alice"));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));
        QCOMPARE(account->credentialSetting(QStringLiteral("legacy")).toString(), QStringLiteral("bare"));
    }

    void testCookieJarSurvivesNewCredentials()
    {
        AccountPtr account = makeAccount(QStringLiteral("https://cloud.example/"), QStringLiteral("alice"));
        QNetworkCookie cookie("sid", "1");
        cookie.setDomain(QStringLiteral("cloud.example"));
        auto jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        jar->setAllCookies({cookie});

        // New credentials and a reset both have to leave the same jar object in use, not a copy,
        // or the session cookies would be lost.
        account->setCredentials(new DummyCredentials);
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        account->resetNetworkAccessManager();
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        QCOMPARE(jar->allCookies().size(), 1);

        QNetworkAccessManager guest;
        account->lendCookieJarTo(&guest);
        QCOMPARE(guest.cookieJar(), jar);
        // Setting a jar on a QNetworkAccessManager makes that manager its parent. Lending
        // therefore has to give the parent back, otherwise the guest would delete the account's
        // jar when it goes out of scope.
        QCOMPARE(jar->parent(), account->networkAccessManager());

        // Created only now, so that saves requested by the steps above are not counted.
        QSignalSpy saveSpy(account.data(), &Account::wantsAccountSaved);
        account->clearCookieJar();
        QVERIFY(jar->allCookies().isEmpty());
        QCOMPARE(saveSpy.count(), 1);
    }

    void testCookieJarPath()
    {
        AccountPtr account = Account::create();
        account->setProperty("id", QStringLiteral("0"));
        // Beside the configuration file, also in a folder given on the command line.
        const QString original = ConfigFile().configPath();
        QTemporaryDir confDir;
        QVERIFY(ConfigFile::setConfDir(confDir.path()));
        // The account's id is part of the file name, so accounts that share a folder keep separate
        // cookies.
        QCOMPARE(account->cookieJarPath(), confDir.path() + QStringLiteral("/cookies0.db"));
        // The folder is static state shared by the whole process, and the temporary one is deleted
        // at the end of this test, so later tests need the original back.
        ConfigFile::setConfDir(original);
    }

    void testDefaultSslConfigReusesSessions()
    {
        AccountPtr account = Account::create();
        const QSslConfiguration config = account->getOrCreateSslConfig();
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionTickets));
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionSharing));
        // Qt disables session persistence by default, so this holds only if the account turns it
        // back on.
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionPersistence));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAccount)
#include "testaccount.moc"
