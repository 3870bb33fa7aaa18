// SPDX-License-Identifier: GPL-2.0-or-later
// The account manager: account settings in the configuration file (saving, restoring,
// migrations, settings of newer versions), the legacy import with scripted prompts, look-ups,
// and deleting an account against the test server with the in-memory keychain.
#include "account.h"
#include "accountfixture.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "creds/dummycredentials.h"
#include "creds/httpcredentials.h"
#include "creds/webflowcredentials.h"
#include "logcapture.h"
#include "memorykeychain.h"
#include "oauthtokenendpoint.h"
#include "protocolconstants.h"
#include "pushnotifications.h"
#include "pushserver.h"
#include "screenshot.h"
#include "scriptedprompt.h"
#include "systray.h"
#include "testcertificates.h"
#include "testserver.h"
#include "testutils.h"
#include "theme.h"
#include "urlrecorder.h"
#include "usermodel.h"

#include <QDateTime>
#include <QDir>
#include <QNetworkCookie>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

using namespace SKV;
using namespace SKV::Test;

namespace {
using Keys = QMap<QString, QVariant>;

// The manager is one instance for the whole process, so accounts, flags and signal connections
// left by one test would reach the next. That is why init() and cleanup() both shut it down, and
// why a test that connects lambdas to it has to disconnect them again.
AccountManager *manager()
{
    return AccountManager::instance();
}

// A browser-login account, not yet added.
AccountPtr makeAccount(const QString &url, const QString &user, const QString &password = QStringLiteral("app-1"))
{
    // The id is not chosen here: it is read from the account after addAccount(), as the tests do
    // with account()->id(). The default password "app-1" is the one startWithAppPassword()
    // registers for alice, so an account made with the default can log in to such a server.
    AccountPtr account = AccountManager::createAccount();
    account->setUrl(QUrl(url));
    account->setDavUser(user);
    // The user name is given twice, in the settings map and in the credentials.
    // saveWritesTheAccountSettings() expects it in the file as 0\webflow_user.
    account->setSettingsMap({{QStringLiteral("webflow_user"), user}});
    account->setCredentials(new WebFlowCredentials(user, password));
    return account;
}

// alice with the app password "app-1", listening.
bool startWithAppPassword(TestServer &server)
{
    // Two passwords are valid for alice afterwards: "secret", her own, and "app-1", which can be
    // revoked. The tests about revoking watch the second one.
    server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    server.addAppPassword(QStringLiteral("alice"), QStringLiteral("app-1"));
    return server.start();
}

// The status a listing of alice's files gets with this password.
int propfindStatus(const TestServer &server, const QString &password)
{
    // A network manager of its own keeps cookies, cached logins and connections of the account
    // under test out of the request, so the status depends on the given password alone: 207 when
    // the server accepts it, 401 when it does not.
    QNetworkAccessManager network;
    QNetworkRequest request(server.davUrl(QStringLiteral("alice")));
    // The header is set by hand, so the password goes out with the first request and no login
    // challenge has to be answered. For "app-1" the encoded text is "alice:app-1".
    request.setRawHeader("Authorization", "Basic " + (QStringLiteral("alice:") + password).toUtf8().toBase64());
    request.setRawHeader("Depth", "0");
    QNetworkReply *reply = network.sendCustomRequest(request, "PROPFIND");
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // finished() is emitted once. If the reply were already done, waiting for the signal would run
    // into the timeout, hence the look at isFinished() first. After 5 seconds without an end the
    // result is -1, which equals no HTTP status, and the reply goes with the local manager that is
    // its parent.
    if (!reply->isFinished() && !finished.wait(5000))
        return -1;
    // Without an HTTP answer, for example after a refused connection, the attribute is invalid and
    // toInt() gives 0. A caller that compares with 207 or 401 fails in that case too.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

QString legacyAccounts(const QString &url)
{
    return QStringLiteral("[General]\nclientVersion=2.0\n\n[Accounts]\n0\\url=%1\n0\\authType=webflow\n"
                          "0\\webflow_user=carol\n0\\dav_user=carol\n0\\displayName=Carol\n")
        .arg(url);
}
} // namespace

// Most tests follow one pattern: put accounts into the configuration file with writeAccounts() or
// addAccount() and save(), let the manager restore or remove them, then compare the file, the
// keychain, the server's request list and the prompts. The manager, the theme, the configuration
// file and the legacy files are shared by the process, so init() brings them to a known state
// before each test function and each data row. Tests must not rely on anything an earlier one left
// behind.
class TestAccountManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<MemoryKeychain> _keychain;
    // Made once in initTestCase() and used by several tests, unlike the keychain, which is new for
    // each test.
    TestCertificates _certs;

    static QString configFile() { return ConfigFile().configFile(); }
    // Reads the raw bytes from disk, past QSettings, so that a test sees the exact spelling of
    // keys and values, such as an "@Invalid()" that QSettings would turn back into an empty value.
    static QByteArray configText() { return SKV::Test::readFile(configFile()); }

    // Writes groups of the "Accounts" section: id → keys.
    static void writeAccounts(const QMap<QString, Keys> &accounts, const QVariant &version = QVariant())
    {
        auto settings = AccountManager::accountsSettings();
        // Without a valid version no "version" key is written at all, which is not the same as
        // writing 0. The callers pass 2, the version save() writes, or 3 for a file of a newer
        // client.
        if (version.isValid())
            settings->setValue(QStringLiteral("version"), version);
        // The outer key is the account id, the inner one the setting: id "0" with {"url", ...} is
        // stored as "0/url". Existing keys that are not named stay as they are.
        for (auto it = accounts.cbegin(); it != accounts.cend(); ++it) {
            for (auto key = it->cbegin(); key != it->cend(); ++key)
                settings->setValue(it.key() + QLatin1Char('/') + key.key(), key.value());
        }
        // Brings the values into the file before the test goes on, so that a restore() or
        // configText() right after it finds them there.
        settings->sync();
    }

    // Returns what is stored for one account id, read afresh from the settings. An id without a
    // group gives an empty map, and a key that is absent gives an invalid QVariant from value(),
    // which authTypeMigration() uses to check that keys are gone.
    static Keys accountKeys(const QString &id)
    {
        auto settings = AccountManager::accountsSettings();
        settings->beginGroup(id);
        Keys keys;
        // allKeys() also goes into subgroups, so the certificates appear here under
        // "General/CaCertificates".
        for (const QString &key : settings->allKeys())
            keys.insert(key, settings->value(key));
        return keys;
    }

    // The ids come in the order of the manager's list, and the callers compare the order as well
    // as the content.
    static QStringList ids()
    {
        QStringList result;
        for (const AccountStatePtr &state : manager()->accounts())
            result << state->account()->id();
        return result;
    }

    // The tray's messages about the app password: none for an empty reason, else one with it.
    static void verifyToldOnce(QSignalSpy &shown, const QString &told)
    {
        // That nothing is shown cannot be waited for, so the event loop gets 50 ms in which a
        // message could still arrive. A check that fails in this helper marks the test as failed
        // but returns from the helper only, so calls after it in the test still run.
        if (told.isEmpty()) {
            QTest::qWait(50);
            QCOMPARE(shown.count(), 0);
            return;
        }
        // The message follows the server's answer and may come later than the call that caused it,
        // hence the retrying comparison. A count that goes past 1 does not match either.
        QTRY_COMPARE(shown.count(), 1);
        const QString text = shown.first().first().toString();
        // Both parts are needed: the fixed sentence shows that it is the message about revoking,
        // and the reason tells a server error from an unreachable server. On failure the whole
        // text is printed.
        QVERIFY2(text.contains(QStringLiteral("could not be revoked on the server")) && text.contains(told), qPrintable(text));
    }

    // Gives one of the four places where a legacy configuration may lie, by index 0 to 3. The rows
    // "place 0" to "place 3" of legacyImport() go through them one by one. The index must be in
    // range, since at() does not accept others; the row with -1 therefore tests its value before
    // calling this.
    static QString legacyCandidate(int index)
    {
        // cleanPath() removes a slash at the end. The last candidate needs that:
        // QFileInfo("/a/b").path() is "/a", the parent, while for "/a/b/" it would be "/a/b"
        // itself.
        const QString own = QDir::cleanPath(ConfigFile().configPath());
        const QString appConfig = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        const QStringList candidates{
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Skarvel/skarvel.cfg"),
            QFileInfo(appConfig).path() + QStringLiteral("/Skarvel/skarvel.cfg"),
            own + QStringLiteral("/skarvel.cfg"),
            QFileInfo(own).path() + QStringLiteral("/Skarvel/skarvel.cfg"),
        };
        return candidates.at(index);
    }

    // Removes the legacy file from every candidate place. Files that do not exist are no error
    // here, as the result of remove() is not looked at.
    static void removeLegacyFiles()
    {
        // The 4 is the number of entries in legacyCandidate(), and legacyImport_data() counts to
        // the same number. A new place has to be added in all three.
        for (int i = 0; i < 4; ++i)
            QFile::remove(legacyCandidate(i));
    }

private Q_SLOTS:
    // Runs once before the tests. If the certificates cannot be made, Qt Test runs none of the
    // test functions and the message holds the reason.
    void initTestCase()
    {
        QString error;
        _certs = TestCertificates::generate(&error);
        QVERIFY2(_certs.isValid(), qPrintable(error));
    }

    // Runs before each test function, and for data-driven ones before each row. It drops the
    // accounts and then undoes the settings tests make outside the manager's account list: the
    // forced import, the override URL, the configuration, the legacy files and the recorded legacy
    // path.
    void init()
    {
        _keychain = std::make_unique<MemoryKeychain>();
        manager()->shutdown();
        manager()->setForceLegacyImport(false);
        Theme::instance()->setOverrideServerUrl(QString());
        // Empties the whole configuration file and not just the accounts. The temporary QSettings
        // object writes the change out when it is destroyed at the end of the statement.
        QSettings(configFile(), QSettings::IniFormat).clear();
        // A legacy file left by an earlier row would be found by the next restore() without
        // accounts and would bring up an import question that the test does not expect.
        removeLegacyFiles();
        ConfigFile::setDiscoveredLegacyConfigPath(QString());
    }

    // Runs after a failed test too. The order matters: the accounts go first, then one pass of the
    // event loop carries out pending deletions and calls, and the keychain goes last, so that what
    // the accounts still do on their way out finds it in place.
    void cleanup()
    {
        manager()->shutdown();
        QTest::qWait(0);
        _keychain.reset();
    }

    // Compares the whole file with the expected text, so an additional key fails the test just as
    // a missing one does. This works because QSettings writes the keys of an INI file in sorted
    // order.
    void saveWritesTheAccountSettings()
    {
        AccountPtr alice = makeAccount(QStringLiteral("https://cloud.example.com"), QStringLiteral("alice"));
        alice->setDavDisplayName(QStringLiteral("Alice A"));
        alice->setServerVersion(QStringLiteral("29.0.1"));
        manager()->addAccount(alice);

        // The second account is the sparse one: no DAV user, display name or server version. The
        // expected text shows that these keys are written with empty values and that "user" is
        // filled from http_user.
        AccountPtr bob = AccountManager::createAccount();
        bob->setUrl(QUrl(QStringLiteral("https://other.example.com/cloud")));
        bob->setSettingsMap({{QStringLiteral("http_user"), QStringLiteral("bob")}});
        bob->setCredentials(new DummyCredentials);
        bob->setSkipE2eeMetadataChecksumValidation(true);
        bob->setApprovedCerts({_certs.ca});
        manager()->addAccount(bob);

        // The argument says whether the credentials are written along with the settings. False is
        // enough here, as the test looks at the configuration file alone.
        manager()->save(false);
        const QByteArray expected = QByteArrayLiteral(
            "[Accounts]\n"
            "0\\authType=webflow\n"
            "0\\dav_user=alice\n"
            "0\\displayName=Alice A\n"
            "0\\keychainUrl=https://cloud.example.com\n"
            "0\\serverVersion=29.0.1\n"
            "0\\url=https://cloud.example.com\n"
            "0\\version=1\n"
            "0\\webflow_user=alice\n"
            "1\\authType=dummy\n"
            "1\\dav_user=\n"
            "1\\displayName=\n"
            "1\\http_user=bob\n"
            "1\\keychainUrl=https://other.example.com/cloud\n"
            "1\\serverVersion=\n"
            "1\\url=https://other.example.com/cloud\n"
            "1\\user=bob\n"
            "1\\version=1\n"
            "version=2\n");
        // Metadata checksums are always validated: an old "skip" flag is not written back.
        // The certificates' line is quoted or not depending on their bytes: compared apart.
        const QByteArray certsLine = "1\\General\\CaCertificates=";
        // The file is cut into lines so that the certificate line can be taken out and the rest
        // compared as one text. Splitting and joining at the same character keeps the newline at
        // the end.
        QList<QByteArray> lines = configText().split('\n');
        const auto certs = std::find_if(lines.begin(), lines.end(), [&](const QByteArray &line) { return line.startsWith(certsLine); });
        // Must come before the erase: erasing at end() is undefined when the line was not found.
        QVERIFY(certs != lines.end());
        lines.erase(certs);
        QCOMPARE(lines.join('\n'), expected);
        // Read through QSettings, the quoting is gone and the value can be compared exactly. The
        // stored text is the PEM form of the certificate followed by one more newline.
        QCOMPARE(accountKeys(QStringLiteral("1")).value(QStringLiteral("General/CaCertificates")).toByteArray(), _certs.ca.toPem() + '\n');
    }

    // Saves an account, drops it from the manager and restores it from the file. The pointer
    // "saved" keeps the first account object alive after shutdown(), so the restored one can be
    // compared with it.
    void restoreReadsWhatSaveWrote()
    {
        // Port and path are both there on purpose of the comparison below: an address that lost
        // ":8443" or "/sub" on the way through the file would not equal the saved one.
        AccountPtr saved = makeAccount(QStringLiteral("https://cloud.example.com:8443/sub"), QStringLiteral("alice"));
        saved->setDavDisplayName(QStringLiteral("Alice A"));
        saved->setServerVersion(QStringLiteral("29.0.1"));
        saved->setApprovedCerts({_certs.ca, _certs.serverCertificate});
        QNetworkCookie cookie("session", "abc");
        cookie.setDomain(QStringLiteral("cloud.example.com"));
        cookie.setPath(QStringLiteral("/"));
        // With an expiry date this is a persistent cookie and not a session cookie, and a day
        // ahead it is still valid when the account is restored. The domain and path must match the
        // account's URL, or cookiesForUrl() would not return it.
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        saved->networkAccessManager()->cookieJar()->insertCookie(cookie);
        manager()->addAccount(saved);
        // Has to happen before shutdown(), which writes nothing by itself, as
        // shutdownEmitsAndWritesNothing() checks. True stores the credentials too.
        manager()->save(true);
        manager()->shutdown();

        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(manager()->accounts().size(), 1);
        const AccountPtr account = manager()->accounts().first()->account();
        QCOMPARE(account->id(), QStringLiteral("0"));
        QCOMPARE(account->url(), saved->url());
        QCOMPARE(account->davUser(), QStringLiteral("alice"));
        QCOMPARE(account->davDisplayName(), QStringLiteral("Alice A"));
        QCOMPARE(account->serverVersion(), QStringLiteral("29.0.1"));
        QCOMPARE(account->approvedCerts(), saved->approvedCerts());
        QCOMPARE(account->credentials()->authType(), QStringLiteral("webflow"));
        QCOMPARE(account->credentials()->user(), QStringLiteral("alice"));
        const auto cookies = account->networkAccessManager()->cookieJar()->cookiesForUrl(saved->url());
        QCOMPARE(cookies.size(), 1);
        QCOMPARE(cookies.first().value(), QByteArray("abc"));
    }

    // Asks a TLS server for its status file twice with the same account. The certificate comes
    // from the test's own authority, so the first handshake fails, and the second succeeds after
    // the certificates were approved for the account.
    void createdAccountTrustsOnlyApprovedCertificates()
    {
        TestServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        server.setTls(_certs);
        QVERIFY(server.start());
        AccountPtr account = makeAccount(server.url().toString(), QStringLiteral("alice"), QStringLiteral("secret"));
        // Sends one request and returns its error code. The reply can still be read after
        // deleteLater(), because the deletion waits until control is back in an event loop.
        const auto status = [&account, &server] {
            QNetworkReply *reply = account->sendRawRequest("GET", server.url().resolved(QUrl(AccountPaths::status)));
            QSignalSpy finished(reply, &QNetworkReply::finished);
            finished.wait(5000);
            reply->deleteLater();
            return reply->error();
        };
        QCOMPARE(status(), QNetworkReply::SslHandshakeFailedError);
        // The refusal noted by the first request and the cached network state are cleared along
        // with the change of the approved list, so that the second request makes a new handshake
        // and is judged by the new list.
        account->resetRejectedCertificates();
        account->setApprovedCerts({_certs.serverCertificate, _certs.ca});
        account->clearQNAMCache();
        QCOMPARE(status(), QNetworkReply::NoError);
    }

    // Each row gives the keys stored for account 0, the auth type the restored credentials must
    // have, and the keys to check in the file after the restore. Keys of the file that a row does
    // not name in "afterwards" are not checked.
    void authTypeMigration_data()
    {
        QTest::addColumn<Keys>("stored");
        QTest::addColumn<QString>("authType"); // empty: not restored
        QTest::addColumn<Keys>("afterwards");

        // An invalid QVariant stands for "this key must be absent", since that is what looking up
        // a missing key in the map returns.
        const QVariant noValue;
        // The type changes and the prefix of the keys with it: http_user becomes webflow_user,
        // http_oauth becomes webflow_oauth, and the old names are gone afterwards.
        QTest::newRow("http becomes webflow")
            << Keys{{"url", "https://a.example"}, {"authType", "http"}, {"http_user", "ann"}, {"http_oauth", "false"}}
            << "webflow"
            << Keys{{"authType", "webflow"}, {"webflow_user", "ann"}, {"webflow_oauth", "false"}, {"http_user", noValue}, {"http_oauth", noValue}};
        // The value of http_oauth decides between this row and the one above. An OAuth2 account
        // must keep its type, as oauthAccountSurvivesAFailedRefresh() relies on.
        QTest::newRow("http with OAuth2 stays http")
            << Keys{{"url", "https://a.example"}, {"authType", "http"}, {"http_user", "ann"}, {"http_oauth", "true"}}
            << "http" << Keys{{"authType", "http"}, {"http_user", "ann"}, {"http_oauth", "true"}, {"webflow_user", noValue}};
        QTest::newRow("dummy with shibboleth user")
            << Keys{{"url", "https://a.example"}, {"authType", "dummy"}, {"shibboleth_shib_user", "ann"}}
            << "dummy" << Keys{{"authType", "dummy"}};
        // For a stored type of "dummy" the keys decide: with a webflow_user the credentials become
        // webflow, while the shibboleth user of the row above leaves them dummy.
        QTest::newRow("dummy with webflow user")
            << Keys{{"url", "https://a.example"}, {"authType", "dummy"}, {"webflow_user", "ann"}}
            << "webflow" << Keys{{"webflow_user", "ann"}};
        QTest::newRow("no url") << Keys{{"authType", "webflow"}, {"webflow_user", "ann"}} << QString() << Keys{};
    }

    void authTypeMigration()
    {
        QFETCH(Keys, stored);
        QFETCH(QString, authType);
        QFETCH(Keys, afterwards);
        LogCapture log;

        // Version 2 is what save() writes, so the file counts as current and the migration seen
        // here depends on the account's keys.
        writeAccounts({{QStringLiteral("0"), stored}}, 2);
        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccess);
        // An account without a URL is left out with one log line, but the restore as a whole still
        // reports success and not "with skipped", which is kept for settings of newer versions.
        if (authType.isEmpty()) {
            QVERIFY(manager()->accounts().isEmpty());
            QCOMPARE(log.count(QStringLiteral("No URL for account ")), 1);
            return;
        }
        QCOMPARE(manager()->accounts().size(), 1);
        const AccountPtr account = manager()->accounts().first()->account();
        QCOMPARE(account->credentials()->authType(), authType);
        if (authType == QLatin1String("webflow"))
            QCOMPARE(account->credentials()->user(), QStringLiteral("ann"));
        // Read from the file right after restore(), with no save() in between, so the renamed keys
        // must have been written by the restore itself.
        const Keys keys = accountKeys(QStringLiteral("0"));
        for (auto it = afterwards.cbegin(); it != afterwards.cend(); ++it)
            QCOMPARE(keys.value(it.key()), it.value());
    }

    // A section without a "user" key (as the command-line set-up writes it) gets none on the
    // next save, whoever saves: the restored account itself or a second account added later.
    void savingWritesNoKeyThatIsAbsent()
    {
        // The stored section has no "user" key. save() then goes over both accounts, and
        // saveAccount() writes the restored one alone, so both ways of saving are covered before
        // the file is checked.
        writeAccounts({{QStringLiteral("0"), Keys{{"url", "https://a.example"}, {"authType", "webflow"}, {"webflow_user", "ann"}}}}, 2);
        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccess);
        manager()->addAccount(makeAccount(QStringLiteral("https://b.example"), QStringLiteral("bob")));
        manager()->save(true);
        manager()->saveAccount(manager()->accounts().first()->account().data());

        // QSettings writes an invalid QVariant to an INI file as "@Invalid()". Finding it means
        // that a missing value was copied through instead of being left out.
        QVERIFY2(!configText().contains("@Invalid()"), configText().constData());
        QVERIFY(!accountKeys(QStringLiteral("0")).contains(QStringLiteral("user")));
        QCOMPARE(accountKeys(QStringLiteral("0")).value(QStringLiteral("webflow_user")), QVariant(QStringLiteral("ann")));
    }

    // An OAuth2 account whose token refresh fails once stays an OAuth2 account through the save
    // of the quit and a restart, and its refresh token goes nowhere but the token endpoint. An
    // unavailable endpoint is tried again (the account connects); a refusal asks for a login.
    void oauthAccountSurvivesAFailedRefresh_data()
    {
        // The body is the JSON an OAuth2 token endpoint sends with an error. "connects" says what
        // must follow: true when the refresh is tried again and succeeds, false when the user is
        // asked to log in.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("connects");
        QTest::newRow("400 invalid_grant") << 400 << QByteArray(R"({"error":"invalid_grant"})") << false;
        QTest::newRow("503 once") << 503 << QByteArray(R"({"error":"temporarily_unavailable"})") << true;
    }
    void oauthAccountSurvivesAFailedRefresh()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, connects);
        const QString tokenPath = QLatin1String(Protocol::oauthTokenPath);
        TestServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(server.start());
        OAuthTokenEndpoint endpoint(&server, Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
        const QString refreshToken = endpoint.issueRefreshToken(QStringLiteral("alice"));
        // The fault answers a single POST to the token path. A second refresh gets through to the
        // endpoint, which knows the token issued above; that is how the 503 row connects.
        server.addFault(ServerFault::on("POST", tokenPath).answer(status, body).header("Content-Type", "application/json").hits(1));
        // Replaces the waiting time before a retry with a call on the next pass of the event loop,
        // so the 503 row need not sit through it. The context object is handed on, so a call whose
        // object is gone is dropped.
        HttpCredentials::setDelayedCall([](std::chrono::milliseconds, QObject *context, std::function<void()> call) {
            QTimer::singleShot(0, context, std::move(call));
        });
        // The replacement is static and would stay for later tests. The guard takes it back on
        // every way out, including the early return of a failed check.
        const auto restoreDelayedCall = qScopeGuard([] { HttpCredentials::setDelayedCall({}); });
        writeAccounts({{QStringLiteral("0"), Keys{{"url", server.url().toString()}, {"authType", "http"}, {"http_user", "alice"},
                                                   {"http_oauth", true}, {"dav_user", "alice"}}}}, 2);
        // The keychain entry is named after URL, user and account id, which must equal the values
        // written to the file above, or the restored account would not find its token. For an
        // OAuth2 account the entry holds the refresh token in place of a password.
        const QString key = AbstractCredentials::keychainKey(server.url().toString(), QStringLiteral("alice"), QStringLiteral("0"));
        _keychain->setValue(Theme::instance()->appName(), key, refreshToken.toUtf8());
        ScriptedPrompt prompt;
        UrlRecorder urls;

        // A refused refresh token asks for the browser login of OAuth2, although the server
        // offers new accounts login flow v2.
        const auto loggedInOrAsked = [&](const AccountStatePtr &state) {
            // Used after the first restore and again after the restart. A failed check returns
            // from the lambda alone; the test function goes on but is marked as failed.
            if (connects) {
                QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);
                return;
            }
            QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::AskingCredentials, 10000);
            QTRY_VERIFY(!urls.openedUrls().isEmpty());
            QCOMPARE(urls.openedUrls().last().path(), QLatin1String(Protocol::oauthAuthorizePath));
        };
        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccess);
        AccountStatePtr state = manager()->accounts().first();
        loggedInOrAsked(state);
        // Counts the refreshes: the refusal with 400 is final after one request, while the 503 row
        // has two, the one that hit the fault and the retry.
        QCOMPARE(server.requests("POST", tokenPath).size(), connects ? 2 : 1);

        manager()->save(true);
        // This is the state in which a quit leaves the file. Were the type turned into webflow
        // here, the restart below would start another kind of login and the refresh token would be
        // taken for a password.
        QCOMPARE(accountKeys(QStringLiteral("0")).value(QStringLiteral("authType")).toString(), QStringLiteral("http"));
        QCOMPARE(accountKeys(QStringLiteral("0")).value(QStringLiteral("http_oauth")).toBool(), true);
        manager()->shutdown();
        // The test's own pointer would keep the old account state alive beside the restored one.
        // Releasing it and running the event loop once ends the first session before the second
        // begins.
        state.reset();
        QTest::qWait(0);

        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccess);
        state = manager()->accounts().first();
        QCOMPARE(state->account()->credentials()->authType(), QStringLiteral("http"));
        // The fault was spent in the first session, yet the outcome expected is the same: the 400
        // row still has to ask for the browser login.
        loggedInOrAsked(state);
        QVERIFY(qobject_cast<HttpCredentials *>(state->account()->credentials())->isUsingOAuth());

        // The two forms in which the token could leave the client: as the password of a Basic
        // header, or percent-encoded in a form body. The first must not occur at all, the second
        // just on the token path.
        const QByteArray asPassword = "Basic " + (QStringLiteral("alice:") + refreshToken).toUtf8().toBase64();
        const QByteArray encoded = QUrl::toPercentEncoding(refreshToken);
        // The request list was not cleared at the restart, so this covers both sessions.
        for (const HttpRequest &request : server.requests()) {
            QVERIFY2(request.header("Authorization") != asPassword, qPrintable(request.path));
            if (request.body.contains(encoded))
                QCOMPARE(request.path, tokenPath);
        }
    }

    // A server that moved (permanent redirects of its status file to a new address): the
    // account takes the new address, and after a restart still finds its app password, which
    // stays named after the address the account was added with.
    void movedAccountKeepsItsPasswordAfterARestart_data()
    {
        // False moves the account to another path on the same server, true to another server on
        // another port. The second case changes the origin of the address as well.
        QTest::addColumn<bool>("newPort");
        QTest::newRow("new path") << false;
        QTest::newRow("new port") << true;
    }
    void movedAccountKeepsItsPasswordAfterARestart()
    {
        QFETCH(bool, newPort);
        TestServer oldServer;
        TestServer server;
        QVERIFY(startWithAppPassword(server));
        QVERIFY(oldServer.start());
        // In the "new path" row the old address is on the new server and oldServer receives
        // nothing. In both rows the account starts at the path "/old", which has nothing but the
        // redirect added below.
        QUrl oldUrl = newPort ? oldServer.url() : server.url();
        oldUrl.setPath(QStringLiteral("/old"));
        QUrl newStatus = server.url();
        // The old status address, "/old/" followed by the status path, answers with 308, a
        // permanent redirect, to the same file at the root of the new server. That is the one
        // redirect needed for the account to learn its new address.
        newStatus.setPath(QLatin1Char('/') + QLatin1String(Protocol::statusPath));
        (newPort ? oldServer : server).addRedirect("GET", oldUrl.path() + newStatus.path(), 308, newStatus.toEncoded());
        writeAccounts({{QStringLiteral("0"), Keys{{"url", oldUrl.toString()}, {"authType", "webflow"}, {"webflow_user", "alice"},
                                                   {"dav_user", "alice"}}}}, 2);
        // Named after the old address on purpose: this is the entry the account must still find
        // when the file holds the new one.
        const QString key = AbstractCredentials::keychainKey(oldUrl.toString(), QStringLiteral("alice"), QStringLiteral("0"));
        _keychain->setValue(Theme::instance()->appName(), key, "app-1");
        ScriptedPrompt prompt;
        UrlRecorder urls;

        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccess);
        AccountStatePtr state = manager()->accounts().first();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);
        QCOMPARE(state->account()->url(), server.url());
        // The file must follow as well as the account object, since the second restore reads its
        // address from there. The check retries because the settings may be written after the
        // account is connected.
        QTRY_COMPARE(accountKeys(QStringLiteral("0")).value(QStringLiteral("url")).toUrl(), server.url());
        // Ended without writing the credentials again, as by a crash or a signal.
        manager()->save(false);
        manager()->shutdown();
        state.reset();
        QTest::qWait(0);

        // What follows should judge the requests of the second session alone.
        server.clearRequests();
        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccess);
        state = manager()->accounts().first();
        // Checked before the connection is up: the new address comes from the file, not from
        // following the redirect once more.
        QCOMPARE(state->account()->url(), server.url());
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);
        // Without any request the loop below would pass without having checked anything.
        QVERIFY(!server.requests().isEmpty());
        // Apart from the status file, which is asked for without a login, each request must carry
        // the credentials. One without them would mean that the password had not been found in the
        // keychain in time.
        for (const HttpRequest &request : server.requests())
            QVERIFY2(request.path == newStatus.path() || request.hasHeader("Authorization"), qPrintable(request.path));
        QCOMPARE(prompt.asked(), QStringList());
        QCOMPARE(urls.openedUrls(), QList<QUrl>());
        // The entry is still under the old name with its value unchanged, so a further restart
        // would find it in the same way.
        QCOMPARE(_keychain->value(Theme::instance()->appName(), key), QByteArray("app-1"));
    }

    // An account stored without an auth type logs in with a password: when the server refuses
    // the stored one, the password dialog asks, and the answer connects the account.
    void restoredPasswordAccountAsksForThePassword()
    {
        TestServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(server.start());
        // The root answers with 401 and a Basic challenge, the HTTP way of asking for a user name
        // and password, so the server presents itself as one for password login.
        ServerFault basic = statusFault("GET", QStringLiteral("/"), 401);
        basic.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"Vantora\"")));
        server.addFault(basic);
        // There is no "authType" key, and the name is under "user", without the prefix of a
        // credentials type. The restored credentials must report "http", as checked at the end.
        writeAccounts({{QStringLiteral("0"), Keys{{"url", server.url().toString()}, {"user", "alice"}, {"dav_user", "alice"}}}}, 2);
        const QString key = AbstractCredentials::keychainKey(server.url().toString(), QStringLiteral("alice"), QStringLiteral("0"));
        _keychain->setValue(Theme::instance()->appName(), key, "wrong");
        ScriptedPrompt prompt;
        prompt.answerText(QStringLiteral("password-dialog"), QStringLiteral("secret"));

        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccess);
        const AccountStatePtr state = manager()->accounts().first();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 10000);
        // The whole list is compared, so a second password dialog would fail the test as well as
        // another kind of prompt.
        QCOMPARE(prompt.asked(), QStringList{QStringLiteral("password-dialog")});
        QCOMPARE(state->account()->credentials()->authType(), QStringLiteral("http"));
        // The accepted password replaces "wrong" under the same key. It is written after the
        // login, which is why the check retries.
        QTRY_COMPARE(_keychain->value(Theme::instance()->appName(), key), QByteArray("secret"));
    }

    // Version 3 of the whole section is above the 2 that save() writes. No account is read from
    // it, and nothing may be written to it either, as saving would overwrite settings this client
    // does not understand.
    void tooNewAccountsAreLeftAlone()
    {
        LogCapture log;
        writeAccounts({{QStringLiteral("0"), {{"url", "https://a.example"}, {"authType", "webflow"}}}}, 3);
        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccessWithSkipped);
        QVERIFY(manager()->accounts().isEmpty());

        // The new account exists in memory, but its save is refused with a log line. The checks
        // below find the version, the stored account and the list of groups unchanged.
        manager()->addAccount(makeAccount(QStringLiteral("https://b.example"), QStringLiteral("bob")));
        manager()->save(false);
        QCOMPARE(log.count(QStringLiteral("Accounts structure is too new, not saving")), 1);
        auto settings = AccountManager::accountsSettings();
        QCOMPARE(settings->value(QStringLiteral("version")).toInt(), 3);
        QCOMPARE(settings->value(QStringLiteral("0/url")).toString(), QStringLiteral("https://a.example"));
        QCOMPARE(settings->childGroups(), QStringList{QStringLiteral("0")});
    }

    // Here the section is current and one account is not: save() writes accounts with version 1,
    // and account 1 has version 2. It is skipped, but its id stays taken. If it were given to a
    // new account, the next save would write over the skipped one. With 0 in use and 1 reserved,
    // the next free id is 2.
    void tooNewAccountKeepsItsId()
    {
        writeAccounts({{QStringLiteral("0"), {{"url", "https://a.example"}, {"authType", "webflow"}, {"version", 1}}},
                       {QStringLiteral("1"), {{"url", "https://b.example"}, {"authType", "webflow"}, {"version", 2}}}}, 2);
        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccessWithSkipped);
        QCOMPARE(ids(), QStringList{QStringLiteral("0")});
        QVERIFY(!manager()->isAccountIdAvailable(QStringLiteral("1")));
        QCOMPARE(manager()->generateFreeAccountId(), QStringLiteral("2"));
        QCOMPARE(manager()->addAccount(makeAccount(QStringLiteral("https://c.example"), QStringLiteral("c")))->account()->id(), QStringLiteral("2"));
    }

    // The ids 0 and 2 are in use, so the free one is 1, the lowest unused number and not the
    // highest plus one, which would be 3.
    void freeIdFillsTheGap()
    {
        writeAccounts({{QStringLiteral("0"), {{"url", "https://a.example"}, {"authType", "webflow"}}},
                       {QStringLiteral("2"), {{"url", "https://b.example"}, {"authType", "webflow"}}}}, 2);
        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(ids(), (QStringList{QStringLiteral("0"), QStringLiteral("2")}));
        QCOMPARE(manager()->generateFreeAccountId(), QStringLiteral("1"));
    }

    // The ids have the form user@host, with the port appended when it is neither 80 nor 443. The
    // rows show that the match is exact: ":443" in an id finds nothing even if the URL names that
    // port, and for port 8443 the id must have it.
    void accountFromUserId_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("found");
        QTest::newRow("no port") << "https://host.example" << "user1@host.example" << true;
        QTest::newRow("no port, id with port") << "https://host.example" << "user1@host.example:443" << false;
        QTest::newRow("443") << "https://host.example:443" << "user1@host.example" << true;
        QTest::newRow("443, id with port") << "https://host.example:443" << "user1@host.example:443" << false;
        QTest::newRow("80") << "http://host.example:80" << "user1@host.example" << true;
        QTest::newRow("8443, id without port") << "https://host.example:8443" << "user1@host.example" << false;
        QTest::newRow("8443") << "https://host.example:8443" << "user1@host.example:8443" << true;
        QTest::newRow("8443, other port") << "https://host.example:8443" << "user1@host.example:9443" << false;
        QTest::newRow("other user") << "https://host.example" << "user2@host.example" << false;
    }

    void accountFromUserId()
    {
        QFETCH(QString, url);
        QFETCH(QString, id);
        QFETCH(bool, found);
        AccountState *state = manager()->addAccount(makeAccount(url, QStringLiteral("user1")));
        // Compares the look-up with the added account and the outcome with "found", so one line
        // serves both kinds of row. A failed look-up gives null, which is not equal to the state.
        QCOMPARE(manager()->accountFromUserId(id).data() == state, found);
    }

    void accountComparesDisplayNames()
    {
        AccountState *state = manager()->addAccount(makeAccount(QStringLiteral("https://host.example"), QStringLiteral("user1")));
        QCOMPARE(manager()->account(QStringLiteral("user1@host.example")).data(), state);
        QVERIFY(!manager()->account(state->account()->id()));
    }

    // "candidate" is the index for legacyCandidate(). "prompts" lists the prompts in the order in
    // which they must appear, and "imported" says whether carol's account is there afterwards.
    void legacyImport_data()
    {
        QTest::addColumn<int>("candidate"); // -1: no legacy file
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("overrideUrl");
        QTest::addColumn<QStringList>("prompts");
        QTest::addColumn<bool>("imported");

        const QStringList importedPrompts{"legacy-import-question", "legacy-import-done"};
        for (int i = 0; i < 4; ++i)
            QTest::addRow("place %d, yes", i) << i << "Yes" << false << QString() << importedPrompts << true;
        // Answering "No" ends the import after the question, with no further box.
        QTest::newRow("no") << 0 << "No" << false << QString() << QStringList{"legacy-import-question"} << false;
        // A forced import skips the question and goes straight to the result. The empty answer is
        // not used in this row.
        QTest::newRow("forced") << 2 << QString() << true << QString() << QStringList{"legacy-import-done"} << true;
        // The override URL differs from the stored one by the slash at the end and still counts as
        // the same server. The row after it names another host, and there the import fails with
        // its own message.
        QTest::newRow("matching override url") << 2 << QString() << true << "https://legacy.example/" << QStringList{"legacy-import-done"} << true;
        QTest::newRow("other override url") << 2 << QString() << true << "https://elsewhere.example" << QStringList{"legacy-import-failed"} << false;
        QTest::newRow("no legacy file") << -1 << "Yes" << false << QString() << QStringList{} << false;
    }

    void legacyImport()
    {
        QFETCH(int, candidate);
        QFETCH(QString, answer);
        QFETCH(bool, forced);
        QFETCH(QString, overrideUrl);
        QFETCH(QStringList, prompts);
        QFETCH(bool, imported);

        ScriptedPrompt prompt;
        prompt.answer(QStringLiteral("legacy-import-question"), answer);
        manager()->setForceLegacyImport(forced);
        Theme::instance()->setOverrideServerUrl(overrideUrl);
        // The file is created in one place per row. As init() removed the others, it is clear
        // which place the import used. The folder may not exist yet, hence mkpath().
        if (candidate >= 0) {
            QVERIFY(QDir().mkpath(QFileInfo(legacyCandidate(candidate)).path()));
            QVERIFY(SKV::Test::writeFile(legacyCandidate(candidate), legacyAccounts(QStringLiteral("https://legacy.example")).toUtf8()));
        }

        // This is the result in every row, also when the user declines or no legacy file exists:
        // it says that there were no accounts of the current format, not that something was
        // imported.
        QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccessFromLegacyVersion);
        QCOMPARE(prompt.asked(), prompts);
        QCOMPARE(manager()->accounts().size(), imported ? 1 : 0);
        if (imported) {
            const AccountPtr account = manager()->accounts().first()->account();
            QCOMPARE(account->url(), QUrl(QStringLiteral("https://legacy.example")));
            QCOMPARE(account->credentials()->user(), QStringLiteral("carol"));
            QCOMPARE(prompt.lastMessage().text, QStringLiteral("Successfully imported account from legacy client: Carol"));
        }
        // The place is recorded when a file was found and the user did not say no. That does not
        // depend on success: in the row "other override url" nothing is imported, but the path is
        // still noted.
        const bool recorded = candidate >= 0 && answer != QLatin1String("No");
        // What is recorded is the folder of the file, not the file, in canonical form with
        // symbolic links resolved. Without a record the path is empty.
        QCOMPARE(ConfigFile::discoveredLegacyConfigPath(),
                 recorded ? QFileInfo(QFileInfo(legacyCandidate(candidate)).path()).canonicalFilePath() : QString());
    }

    void legacyImportScreenshots()
    {
        // Place 2 is the client's own configuration folder.
        QVERIFY(SKV::Test::writeFile(legacyCandidate(2), legacyAccounts(QStringLiteral("https://legacy.example")).toUtf8()));
        {
            ScreenshotPrompt prompt;
            prompt.answer(QStringLiteral("Yes"));
            // The question and the success box both go through this prompt.
            QCOMPARE(manager()->restore(true), AccountManager::AccountsRestoreSuccessFromLegacyVersion);
            QVERIFY(prompt.lastSaved());
            QVERIFY(prompt.lastTexts().first().startsWith(QStringLiteral("Successfully imported account")));
            QVERIFY(QFileInfo::exists(screenshotPath(QStringLiteral("legacy-import-question"))));
            QVERIFY(QFileInfo::exists(screenshotPath(QStringLiteral("legacy-import-done"))));
        }
        // Drops the imported account so that the second part starts without one. The first prompt
        // is already gone with its block.
        manager()->shutdown();
        {
            ScreenshotPrompt prompt;
            prompt.answer(QStringLiteral("OK"));
            // Forcing the import skips the question, and the other override URL makes it fail, so
            // the one box that appears is the failure message.
            manager()->setForceLegacyImport(true);
            Theme::instance()->setOverrideServerUrl(QStringLiteral("https://elsewhere.example"));
            manager()->restore(true);
            QVERIFY(prompt.lastSaved());
            QCOMPARE(prompt.lastTexts().first(), QStringLiteral("Could not import accounts from legacy client configuration."));
        }
    }

    // Checks the order in which an account goes: its local traces at once, then the request that
    // revokes the app password, and the keychain entry after the server has answered.
    void deleteAccountRevokesBeforeForgetting()
    {
        TestServer server;
        QVERIFY(startWithAppPassword(server));
        // Status 0 leaves the answer to the server itself; the fault just holds it back for 300
        // ms. That opens a gap between request and answer in which the keychain can be looked at.
        ServerFault slow = statusFault("DELETE", QLatin1String(Protocol::appPasswordPath), 0);
        slow.delivery.delayMs = 300;
        server.addFault(slow);

        AccountState *state = manager()->addAccount(makeAccount(server.url().toString(), QStringLiteral("alice")));
        // Keeps the account alive for its id and cookie path, which are needed after the removal.
        // The raw state pointer must not be used once deleteAccount() was called.
        const AccountPtr account = state->account();
        manager()->save(true);
        const QString passwordKey = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("alice"), account->id());
        const QString service = Theme::instance()->appName();
        // The entry has to be there first, or its absence at the end would prove nothing. The same
        // goes for the cookie file and the settings group below.
        QTRY_VERIFY(_keychain->contains(service, passwordKey));
        QVERIFY(SKV::Test::writeFile(account->cookieJarPath(), "cookies"));
        QVERIFY(AccountManager::accountsSettings()->childGroups().contains(account->id()));

        QStringList events;
        connect(manager(), &AccountManager::accountSyncConnectionRemoved, this, [&events] { events << "syncConnectionRemoved"; });
        connect(manager(), &AccountManager::accountRemoved, this, [&events] { events << "removed"; });
        bool entryThereWhenAsked = false;
        // Looks into the keychain at the moment the server receives the DELETE. An entry removed
        // before that would leave a password on the server that the client had already forgotten.
        connect(&server, &TestServer::requestReceived, this, [&](const HttpRequest &request) {
            if (request.method == "DELETE")
                entryThereWhenAsked = _keychain->contains(service, passwordKey);
        });

        manager()->deleteAccount(state);
        // No event loop runs between the call and this check, so both signals must have been
        // emitted during deleteAccount(), in this order.
        QCOMPARE(events, (QStringList{"syncConnectionRemoved", "removed"}));
        QVERIFY(manager()->accounts().isEmpty());
        QVERIFY(!QFileInfo::exists(account->cookieJarPath()));
        QVERIFY(!AccountManager::accountsSettings()->childGroups().contains(account->id()));

        QTRY_COMPARE(server.requests("DELETE").size(), 1);
        QVERIFY(entryThereWhenAsked);
        // The request logs in with the very password it revokes.
        QCOMPARE(server.requests("DELETE").first().header("Authorization"), "Basic " + QByteArray("alice:app-1").toBase64());
        // About 100 ms after the request the answer, held back for 300 ms, is still out and the
        // entry must still exist. The next check then waits for it to go.
        QTest::qWait(100);
        QVERIFY(_keychain->contains(service, passwordKey));
        QTRY_VERIFY(!_keychain->contains(service, passwordKey));
        // The lambdas hold references to local variables, while the manager and this object live
        // on after the test. Connections left in place would write to variables that no longer
        // exist.
        disconnect(manager(), nullptr, this, nullptr);

        // Not in the list (any more): nothing happens.
        QSignalSpy removed(manager(), &AccountManager::accountRemoved);
        // This state was made directly and not through addAccount(), so the manager does not have
        // it in its list.
        AccountStatePtr stranger(new AccountState(makeAccount(QStringLiteral("https://x.example"), QStringLiteral("x"))));
        manager()->deleteAccount(stranger.data());
        QCOMPARE(removed.count(), 0);
    }

    // A removed account keeps no push connection and opens none, also when the push server
    // refused its login and a reconnection was due.
    void removedAccountOpensNoPushConnection()
    {
        TestServer server;
        QVERIFY(startWithAppPassword(server));
        PushServer *push = server.enablePush();
        AccountState *state = manager()->addAccount(makeAccount(server.url().toString(), QStringLiteral("alice")));
        const AccountPtr account = state->account();
        // The interval is set on the account before the push object exists and below on the object
        // itself. With 20 ms, reconnections come quickly enough to be counted in a short test.
        account->setPushNotificationsReconnectInterval(20);
        // With no app password left the push server refuses the login, which makes the client try
        // again. Setting the capabilities afterwards is what brings the push connection into
        // being.
        server.setAppPasswords(QStringLiteral("alice"), {});
        account->setCapabilities(server.capabilities().toVariantMap());
        QVERIFY(account->pushNotifications());
        account->pushNotifications()->setReconnectTimerInterval(20);
        QTRY_VERIFY(push->connectionCount() >= 2); // refused, and tried again

        manager()->deleteAccount(state);
        QVERIFY(!account->pushNotifications());
        // One connection may already be on its way; a reconnection every 20 ms would be many.
        const int connections = push->connectionCount();
        // 200 ms at one attempt per 20 ms would be about ten new connections, far more than the
        // one allowed.
        QTest::qWait(200);
        QVERIFY2(push->connectionCount() <= connections + 1, qPrintable(QString::number(push->connectionCount() - connections)));
    }

    // "Remove account" in the tray: afterwards the app password opens nothing on the server.
    // When it cannot be revoked the account goes all the same and the user is told why.
    void removingFromTheTrayRevokesTheAppPassword_data()
    {
        // "propfindAfter" shows whether the password still opens alice's files: 401 after it was
        // revoked, 207 while it is valid. "deletes" is the number of DELETE requests over the
        // whole test.
        QTest::addColumn<bool>("signedOutBefore");
        QTest::addColumn<int>("deleteStatus"); // 0: the server's own answer
        QTest::addColumn<int>("deletes");
        QTest::addColumn<int>("propfindAfter");
        QTest::addColumn<QString>("told"); // empty: nothing

        QTest::newRow("revoked") << false << 0 << 1 << 401 << QString();
        // The fault answers in place of the server, so the password is not revoked and a listing
        // still works. The account goes in this row too.
        QTest::newRow("server error") << false << 500 << 1 << 207 << QStringLiteral("the server answered with HTTP status 500");
        // "Log out" revoked it already; removal has nothing left to revoke or to tell.
        QTest::newRow("logged out before") << true << 0 << 1 << 401 << QString();
    }

    void removingFromTheTrayRevokesTheAppPassword()
    {
        QFETCH(bool, signedOutBefore);
        QFETCH(int, deleteStatus);
        QFETCH(int, deletes);
        QFETCH(int, propfindAfter);
        QFETCH(QString, told);
        TestServer server;
        QVERIFY(startWithAppPassword(server));
        if (deleteStatus)
            server.addFault(statusFault("DELETE", QLatin1String(Protocol::appPasswordPath), deleteStatus));
        manager()->addAccount(makeAccount(server.url().toString(), QStringLiteral("alice")));
        manager()->save(true);
        // Shows that the password works before the removal. Without this a 401 at the end could
        // have another cause.
        QCOMPARE(propfindStatus(server, QStringLiteral("app-1")), 207);

        // The spy has to exist before the action, as it records just what is emitted after its
        // creation.
        QSignalSpy shown(Systray::instance(), &Systray::showErrorMessageDialog);
        ScriptedPrompt prompt;
        prompt.answer(QStringLiteral("ConfirmAccountRemoval"), QStringLiteral("Remove connection"));
        // Index 0 is the test's single account in the user model. The DELETE of the log-out is the
        // one request this row expects, so the removal must not send a second one.
        if (signedOutBefore)
            UserModel::instance()->logout(0);
        UserModel::instance()->removeAccount(0);
        // Checked before the server's answer is waited for: the account leaves the list at once,
        // whatever becomes of the request.
        QVERIFY(manager()->accounts().isEmpty());
        QTRY_COMPARE(server.requests("DELETE").size(), deletes);
        if (deletes)
            QCOMPARE(server.requests("DELETE").first().header("Authorization"), "Basic " + QByteArray("alice:app-1").toBase64());
        QCOMPARE(propfindStatus(server, QStringLiteral("app-1")), propfindAfter);
        verifyToldOnce(shown, told);
    }

    // "Log out" in the tray: afterwards the app password opens nothing on the server and the
    // keychain holds it no more. When the server cannot revoke it the user is told why.
    void logOutRevokesTheAppPassword_data()
    {
        QTest::addColumn<int>("fault"); // 0: none, -1: the connection drops, else the status
        QTest::addColumn<int>("propfindAfter");
        QTest::addColumn<QString>("told"); // empty: nothing

        QTest::newRow("revoked") << 0 << 401 << QString();
        QTest::newRow("server error") << 500 << 207 << QStringLiteral("the server answered with HTTP status 500");
        QTest::newRow("unreachable") << -1 << 207 << QStringLiteral("the server could not be reached");
    }

    void logOutRevokesTheAppPassword()
    {
        QFETCH(int, fault);
        QFETCH(int, propfindAfter);
        QFETCH(QString, told);
        TestServer server;
        QVERIFY(startWithAppPassword(server));
        // qMax() turns the -1 of the "unreachable" row into 0, since it is a mark of the test and
        // no HTTP status. The real settings for that row follow in the block below.
        ServerFault deleteFault = statusFault("DELETE", QLatin1String(Protocol::appPasswordPath), qMax(fault, 0));
        if (fault < 0) {
            // Not carried out, and the connection drops before any answer.
            deleteFault.status = 503;
            deleteFault.delivery.mode = ReplyDelivery::Mode::Drop;
        }
        // In the "revoked" row no fault is added and the server carries out the request itself.
        if (fault)
            server.addFault(deleteFault);
        AccountState *state = manager()->addAccount(makeAccount(server.url().toString(), QStringLiteral("alice")));
        manager()->save(true);
        const QString service = Theme::instance()->appName();
        const QString passwordKey = AbstractCredentials::keychainKey(server.url().toString(), QStringLiteral("alice"), state->account()->id());
        // Waits until the password is stored, so that its disappearance after the log-out says
        // something.
        QTRY_VERIFY(_keychain->contains(service, passwordKey));

        QSignalSpy shown(Systray::instance(), &Systray::showErrorMessageDialog);
        UserModel::instance()->logout(0);
        // The state changes during the call; the request to the server follows.
        QCOMPARE(state->state(), AccountState::SignedOut);
        QTRY_VERIFY(!server.requests("DELETE").isEmpty());
        QCOMPARE(server.requests("DELETE").first().header("Authorization"), "Basic " + QByteArray("alice:app-1").toBase64());
        // The entry goes in all three rows, also when the server did not revoke the password. The
        // client then holds no copy, although a listing with it still gets 207.
        QTRY_VERIFY(!_keychain->contains(service, passwordKey));
        QVERIFY(!state->account()->credentials()->ready());
        QCOMPARE(propfindStatus(server, QStringLiteral("app-1")), propfindAfter);
        verifyToldOnce(shown, told);
        // Unlike a removal, logging out leaves the account in the list.
        QCOMPARE(manager()->accounts().size(), 1);
    }

    // Each account is announced as removed when the manager shuts down, but the file stays byte
    // for byte the same. A listener to accountRemoved can therefore not conclude that the account
    // was deleted from the settings: it also comes at an ordinary shutdown.
    void shutdownEmitsAndWritesNothing()
    {
        manager()->addAccount(makeAccount(QStringLiteral("https://a.example"), QStringLiteral("a")));
        manager()->addAccount(makeAccount(QStringLiteral("https://b.example"), QStringLiteral("b")));
        manager()->save(false);
        // Taken after save(), so the comparison at the end sees just what shutdown() itself might
        // write.
        const QByteArray before = configText();

        QSignalSpy removed(manager(), &AccountManager::accountRemoved);
        QSignalSpy removeFolders(manager(), &AccountManager::removeAccountFolders);
        manager()->shutdown();
        QCOMPARE(removed.count(), 2);
        QCOMPARE(removeFolders.count(), 2);
        QVERIFY(manager()->accounts().isEmpty());
        QCOMPARE(configText(), before);
    }
};

// Provides main() with the application object and runs the private slots as tests. The include
// after it is needed because the Q_OBJECT class is declared in a source file: its generated code
// must be compiled here, where the class is known.
QTEST_MAIN(TestAccountManager)
#include "testaccountmanager.moc"
