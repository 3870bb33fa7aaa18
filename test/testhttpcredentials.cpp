// SPDX-License-Identifier: GPL-2.0-or-later
// HTTP credentials against the in-memory keychain and the test server: request decoration,
// invalidation, client certificates and the OAuth2 token refresh.
#include "credsfixture.h"
#include "creds/keychainchunk.h"
#include "keychainreadretry.h"
#include "memorykeychain.h"
#include "oauthtokenendpoint.h"
#include "protocolconstants.h"
#include "simplenetworkjob.h"
#include "testcertificates.h"
#include "testserver.h"
#include "theme.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
// One path for two uses: the faults below match on it to touch the refresh alone, and the request
// filters count with it how often a refresh went out.
const QString tokenPath = QLatin1String(Protocol::oauthTokenPath);

// Entries are seeded and looked up under this service name together with the key from
// accountEntry(). It has to be the name the credentials use, or a seeded password is not found and
// a check for a deleted entry looks in the wrong place.
QString service()
{
    return Theme::instance()->appName();
}

// Waits for the next token refresh are skipped.
void immediately(std::chrono::milliseconds, QObject *context, std::function<void()> call)
{
    // The delay is dropped, but the call still goes through the event loop, so the caller returns
    // before it runs, as with a real wait. With context as the receiver, the call is cancelled if
    // that object is destroyed first.
    QTimer::singleShot(0, context, std::move(call));
}

QByteArray basic(const QString &userPassword)
{
    return "Basic " + userPassword.toUtf8().toBase64();
}

// Sends a GET through the account and waits for it; the server's record of it.
HttpRequest sendAndRecord(const AccountPtr &account, TestServer &server, const QUrl &url, const QNetworkRequest &request = QNetworkRequest())
{
    // The count from before the request tells a new record from an old one: if nothing reached
    // this server, the result is an empty HttpRequest and not the last request of an earlier case.
    const int before = server.requests().size();
    std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", url, request));
    // On failure QTRY_VERIFY leaves with a plain return, which a function with a return value
    // cannot have, so it sits in a lambda. A timeout is recorded as a failure there, and the
    // function still goes on to the next line.
    [&] { QTRY_VERIFY(reply->isFinished()); }();
    return server.requests().size() > before ? server.requests().last() : HttpRequest();
}
} // namespace

// Both servers run for the whole test object and are shared by the cases. init() clears the faults
// between cases but not the recorded requests, so a case that counts requests calls
// clearRequests() itself first.
class TestHttpCredentialsTest : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Has another origin than the account's URL, for checking that the login is not sent to it.
    TestServer _foreignServer;

    // The default settings name the user alice, which is where credentials constructed without a
    // user get the name from. Pass {} for an account without a user. The tests keep the raw creds
    // pointer to look into it and never delete it.
    AccountPtr accountWith(HttpCredentials *creds, const QVariantMap &settings = {{QStringLiteral("user"), QStringLiteral("alice")}})
    {
        return makeCredentialsAccount(_server.url(), settings, creds);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server.addUser(QStringLiteral("alice"), QStringLiteral("s\u00e9cret"));
        QVERIFY(_server.start());
        QVERIFY(_foreignServer.start());
        // A static setting that stays for the whole run. The 30 ms wait in
        // fetchRetriesWhenKeychainComesLate() is chosen against it: it leaves room for an unwanted
        // further round.
        KeychainChunk::setRetryDelay(10ms);
        // Also static. A case that installs its own function to record the waits must put this one
        // back, which the cases below do with a scope guard.
        HttpCredentials::setDelayedCall(immediately);
    }

    // A fault without a limit on its hits stays in force until it is cleared, so one left from the
    // case before would refuse or delay requests of the next case.
    void init() { _server.clearFaults(); }

    // An empty expected value means that no Authorization header may go out. The foreign rows use
    // the same logins as the first two rows, so the changed origin alone makes the difference.
    void decoration_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("oauth");
        QTest::addColumn<bool>("noCredentials");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray aliceBasic = basic(QStringLiteral("alice:s\u00e9cret"));
        QTest::newRow("basic") << QStringLiteral("s\u00e9cret") << false << false << false << QString() << aliceBasic;
        QTest::newRow("bearer") << QStringLiteral("tok") << true << false << false << QString() << QByteArray("Bearer tok");
        QTest::newRow("no-credentials attribute") << QStringLiteral("s\u00e9cret") << false << true << false << QString() << QByteArray();
        QTest::newRow("foreign origin") << QStringLiteral("s\u00e9cret") << false << false << true << QString() << QByteArray();
        QTest::newRow("bearer, foreign origin") << QStringLiteral("tok") << true << false << true << QString() << QByteArray();
        // The account has no password of its own here, and the user in the URL is not alice: the
        // header has to be built from bob:pw.
        QTest::newRow("url user info") << QString() << false << false << false << QStringLiteral("bob:pw") << basic(QStringLiteral("bob:pw"));
    }
    void decoration()
    {
        QFETCH(QString, password);
        QFETCH(bool, oauth);
        QFETCH(bool, noCredentials);
        QFETCH(bool, foreign);
        QFETCH(QString, userInfo);
        QFETCH(QByteArray, expected);

        auto creds = new TestHttpCredentials(QStringLiteral("alice"), password);
        // The refresh token is what turns the login into OAuth2. The string passed as password
        // above is then taken as the access token and sent as "Bearer tok" where it would
        // otherwise be part of a Basic pair.
        if (oauth)
            creds->setRefreshToken(QStringLiteral("refresh"));
        AccountPtr account = accountWith(creds);

        TestServer &target = foreign ? _foreignServer : _server;
        QUrl url = target.url();
        // Both servers get the same path, so that a foreign row differs from a normal one in
        // nothing but the origin.
        url.setPath(QStringLiteral("/status.php"));
        if (!userInfo.isEmpty())
            url.setUserInfo(userInfo);
        QNetworkRequest request;
        if (noCredentials)
            request.setAttribute(HttpCredentials::NoCredentialsAttribute, true);

        const HttpRequest seen = sendAndRecord(account, target, url, request);
        QCOMPARE(seen.header("Authorization"), expected);
    }

    // The entry under the user name holds the password, or for OAuth2 the refresh token.
    // Invalidating a password login removes it. Invalidating an OAuth2 login gives up just the
    // access token, and the entry stays because the refresh token in it is needed to get the next
    // one. Forgetting removes it as well.
    void invalidation_data()
    {
        QTest::addColumn<bool>("oauth");
        QTest::addColumn<bool>("forget");
        QTest::addColumn<bool>("entryKept");
        QTest::newRow("password, invalidate") << false << false << false;
        QTest::newRow("oauth, invalidate") << true << false << true;
        QTest::newRow("oauth, forget") << true << true << false;
    }
    void invalidation()
    {
        QFETCH(bool, oauth);
        QFETCH(bool, forget);
        QFETCH(bool, entryKept);
        MemoryKeychain keychain;
        auto creds = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("s\u00e9cret"));
        if (oauth)
            creds->setRefreshToken(QStringLiteral("refresh"));
        AccountPtr account = accountWith(creds);
        const QString passwordEntry = accountEntry(account, QStringLiteral("alice"));
        // A second entry of the same user, differing by a suffix. It shows that the deletion goes
        // for one exact key and not for everything that begins with the user name.
        const QString certPasswordEntry = accountEntry(account, QStringLiteral("alice_clientCertPassword"));
        keychain.setValue(service(), passwordEntry, "stored");
        keychain.setValue(service(), certPasswordEntry, "bundle password");
        // A session cookie could carry the old login on to the server without any password, so
        // both calls have to empty the jar. This cookie is the probe for that.
        account->networkAccessManager()->cookieJar()->setCookiesFromUrl(
            {QNetworkCookie("session", "1")}, _server.url());

        if (forget)
            creds->forgetSensitiveData();
        else
            creds->invalidateToken();

        // The state in memory changes within the call and is checked without waiting. The keychain
        // entry is deleted by a job, so its check further down has to wait.
        QVERIFY(!creds->ready());
        QVERIFY(creds->password().isEmpty());
        // Forgotten, an OAuth2 login keeps its kind: no token left, a browser login next time.
        QCOMPARE(creds->isUsingOAuth(), oauth);
        if (forget)
            QVERIFY(creds->refreshToken().isEmpty());
        QVERIFY(account->networkAccessManager()->cookieJar()->cookiesForUrl(_server.url()).isEmpty());
        if (entryKept) {
            // That something does not happen cannot be waited for, so a stray delete job gets 20
            // ms to run before the entry is looked up.
            QTest::qWait(20);
            QVERIFY(keychain.contains(service(), passwordEntry));
        } else {
            QTRY_VERIFY(!keychain.contains(service(), passwordEntry));
        }
        QVERIFY(keychain.contains(service(), certPasswordEntry)); // certificates stay
    }

    // Without a user there is no entry that could be meant. The call has to stop before it reaches
    // the keychain, so not even a delete for a key without a name may be recorded.
    void invalidateWithoutUserDeletesNothing()
    {
        MemoryKeychain keychain;
        auto creds = new TestHttpCredentials;
        AccountPtr account = accountWith(creds, {});
        // An announced message is also a required one: the case fails if it does not come. These
        // two lines therefore check that the call took the branch for an empty user.
        QTest::ignoreMessage(QtWarningMsg, "Error: User is empty!");
        QTest::ignoreMessage(QtWarningMsg, "InvalidateToken: User is empty, bailing out!");
        creds->invalidateToken();
        QTest::qWait(20);
        QVERIFY(keychain.calls().isEmpty());
    }

    // The keychain is not there at the first read: the chain starts again once and succeeds.
    void fetchRetriesWhenKeychainComesLate()
    {
        MemoryKeychain keychain;
        auto creds = new TestHttpCredentials;
        AccountPtr account = accountWith(creds);
        keychain.setValue(service(), accountEntry(account, QStringLiteral("alice")), "s\u00e9cret");
        // The value is already stored, so the failure comes from the backend alone. The first read
        // runs into the scripted error, and the chain that starts again after the retry delay
        // finds the password.
        keychain.scriptError(KeychainJob::Read, KeychainJob::NoBackendAvailable, QStringLiteral("no backend"));

        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        creds->fetchFromKeychain();
        QTRY_COMPARE(fetched.count(), 1);
        QVERIFY(creds->ready());
        QCOMPARE(creds->password(), QStringLiteral("s\u00e9cret"));
        // Three times the retry delay: a retry left running after the success would come to its
        // end in this time and emit fetched again.
        QTest::qWait(30);
        QCOMPARE(fetched.count(), 1);
    }

    // A password read the keychain leaves unanswered (busy, locked) is no missing password: it is
    // read again after a pause, and only then is the fetch over.
    void unansweredPasswordReadIsReadAgain()
    {
        MemoryKeychain keychain;
        auto creds = new TestHttpCredentials;
        AccountPtr account = accountWith(creds);
        const QString entry = accountEntry(account, QStringLiteral("alice"));
        keychain.setValue(service(), entry, "secret");
        // The pause is static. The guard restores it on each way out, also when a failing check
        // returns early, so later cases do not run with the short pause.
        const auto restorePause = qScopeGuard([] { KeychainReadRetry::setFirstPause(std::chrono::milliseconds(Protocol::keychainUnansweredFirstRetryMsec)); });
        KeychainReadRetry::setFirstPause(std::chrono::milliseconds(50));
        // Scripted results are used up in the order of the reads. The first two let the reads
        // before the password pass, so the two timeouts after them hit the password entry and not
        // the certificate.
        keychain.scriptError(KeychainJob::Read, KeychainJob::NoError, {}, 2); // the client certificate and key
        keychain.scriptError(KeychainJob::Read, KeychainJob::OtherError, QStringLiteral("Timeout was reached"), 2);

        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        creds->fetchFromKeychain();
        QTRY_COMPARE(fetched.count(), 1);
        QVERIFY(creds->ready());
        QCOMPARE(creds->password(), QStringLiteral("secret"));
        // Reads of the certificate and key entries go through the same keychain, so the key is
        // compared too. Two reads run into the timeout and the third one gets "secret", which
        // makes three.
        int passwordReads = 0;
        for (const auto &call : keychain.calls())
            passwordReads += call.operation == KeychainJob::Read && call.key == entry;
        QCOMPARE(passwordReads, 3);
    }

    // Nothing stored is a normal result and no error: fetched still comes, so the account can go
    // on and ask the user, and the error text stays empty. The required warning shows that the old
    // entry locations were tried before giving up.
    void fetchWithNothingStored()
    {
        MemoryKeychain keychain;
        auto creds = new TestHttpCredentials;
        AccountPtr account = accountWith(creds);
        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        QTest::ignoreMessage(QtWarningMsg, "Could not find keychain entries, attempting to read from legacy locations");
        creds->fetchFromKeychain();
        QTRY_COMPARE(fetched.count(), 1);
        QVERIFY(!creds->ready());
        QVERIFY(creds->fetchErrorString().isEmpty());
    }

    // Neither place may be touched: no request to save the account settings and no keychain job.
    // An entry written without a user name could not be assigned to a login later.
    void persistWithoutUserWritesNothing()
    {
        MemoryKeychain keychain;
        auto creds = new TestHttpCredentials;
        AccountPtr account = accountWith(creds, {});
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        creds->persist();
        QTest::qWait(20);
        QVERIFY(saved.isEmpty());
        QVERIFY(keychain.calls().isEmpty());
    }

    // A PKCS#12 bundle made by the openssl tool gets through a server that requires a client
    // certificate, when given directly and when restored from the settings and the keychain.
    void clientCertificateBundle()
    {
        QString error;
        const TestCertificates certificates = TestCertificates::generate(&error);
        QVERIFY2(certificates.isValid(), qPrintable(error));
        // Takes the private key and the certificate that openssl reads from files, and removes
        // them with the directory at the end of the case.
        QTemporaryDir dir;
        QVERIFY(certificates.writeClientFiles(dir.path(), &error));
        const QByteArray bundlePassword("bundle-pw");
        QProcess openssl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The password reaches openssl through the environment, where -passout env:BUNDLE_PW reads
        // it, and so does not appear on the command line.
        env.insert(QStringLiteral("BUNDLE_PW"), QString::fromLatin1(bundlePassword));
        openssl.setProcessEnvironment(env);
        // There is no -out argument, so openssl writes the bundle to its standard output, from
        // where it is read below.
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"),
            dir.filePath(QStringLiteral("client.pem")), QStringLiteral("-inkey"), dir.filePath(QStringLiteral("client.key")),
            QStringLiteral("-passout"), QStringLiteral("env:BUNDLE_PW")});
        // Also returns false when the program could not be started, so a machine without the
        // openssl tool fails here and not later with an empty bundle.
        QVERIFY(openssl.waitForFinished(20000));
        QCOMPARE(openssl.exitCode(), 0);
        const QByteArray bundle = openssl.readAllStandardOutput();
        QVERIFY(!bundle.isEmpty());

        TestServer tlsServer;
        tlsServer.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        tlsServer.setTls(certificates, true);
        QVERIFY(tlsServer.start());
        // The certificates of the test server come from a CA made for this case, which the system
        // does not know. Each account needs it before its first request. Otherwise the handshake
        // would fail for that reason, and the result 0 at the end would say nothing about the
        // client certificate.
        const auto trusted = [&](const AccountPtr &account) {
            QSslConfiguration config = account->getOrCreateSslConfig();
            config.setCaCertificates({certificates.ca});
            account->setSslConfiguration(config);
        };
        // Gives 0 if there was no HTTP answer, as after a failed TLS handshake, because the
        // missing attribute converts to 0. A PROPFIND that worked gives 207.
        const auto statusOf = [&](const AccountPtr &account) {
            QNetworkRequest request;
            request.setRawHeader("Depth", "0");
            std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("PROPFIND", account->davUrl(), request));
            [&] { QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000); }();
            return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };

        MemoryKeychain keychain;
        auto withBundle = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret"), bundle, bundlePassword);
        // The certificate is there right after construction, without a fetch: the bundle was
        // opened with its password by then. A bundle that could not be opened would show here,
        // before any network traffic.
        QVERIFY(!withBundle->clientCertificate().isNull());
        AccountPtr account = makeCredentialsAccount(tlsServer.url(), {}, withBundle);
        trusted(account);
        QCOMPARE(statusOf(account), 207);

        // Stored: the bundle in the settings, its password and the password in the keychain.
        withBundle->persist();
        // The writes are jobs, so the test waits for the password entry. The bundle password is
        // then compared without a wait, which relies on it being stored no later than the
        // password.
        QTRY_VERIFY(keychain.contains(service(), accountEntry(account, QStringLiteral("alice"))));
        QCOMPARE(keychain.value(service(), accountEntry(account, QStringLiteral("alice_clientCertPassword"))), bundlePassword);
        QCOMPARE(account->credentialSetting(QStringLiteral("clientCertPkcs12")).toByteArray(), bundle);

        // Starts with nothing, as after a restart of the program. The user and the bundle come
        // from the copied settings map, and the two passwords from the keychain that the first
        // account wrote to. The settings have to be in place before the fetch.
        auto restored = new TestHttpCredentials;
        AccountPtr restoredAccount = makeCredentialsAccount(tlsServer.url(), {}, restored);
        restoredAccount->setSettingsMap(account->settingsMap());
        trusted(restoredAccount);
        QSignalSpy fetched(restored, &AbstractCredentials::fetched);
        restored->fetchFromKeychain();
        QTRY_COMPARE(fetched.count(), 1);
        QVERIFY(restored->ready());
        QCOMPARE(restored->clientCertificate(), withBundle->clientCertificate());
        QCOMPARE(statusOf(restoredAccount), 207);

        // The counter-check: the right password without a certificate gets no HTTP status at all,
        // so the two 207 results above are owed to the client certificate.
        auto withoutCertificate = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret"));
        AccountPtr plainAccount = makeCredentialsAccount(tlsServer.url(), {}, withoutCertificate);
        trusted(plainAccount);
        QCOMPARE(statusOf(plainAccount), 0);
    }

    // Requests fail with 401 at once: one token request, every job resent with the new token,
    // including one that was created while the refresh was under way.
    void refreshOnceForConcurrentFailures()
    {
        MemoryKeychain keychain;
        OAuthTokenEndpoint endpoint(&_server, Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
        const QString refreshToken = endpoint.issueRefreshToken(QStringLiteral("alice"));
        // For an OAuth2 login the password argument is the access token. The endpoint never issued
        // this one, so the server answers the first requests with 401 and starts the refresh.
        auto creds = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("expired-access-token"));
        creds->setRefreshToken(refreshToken);
        AccountPtr account = accountWith(creds);
        // The token reply comes late, so every failure happens while the refresh runs.
        ServerFault late;
        // The fault sets no status, so the endpoint still gives its own answer, just 300 ms later.
        // Without the delay the refresh might be over before the last of the three jobs has
        // failed, and a second refresh would be right.
        late.method = "POST";
        late.path = tokenPath;
        late.delivery.delayMs = 300;
        _server.addFault(late);
        _server.clearRequests();

        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        // The receiver for the connections made here. It goes away with the case, while _server
        // lives on and would otherwise call a lambda whose captured locals are gone.
        QObject connections;
        QVector<int> statuses;
        const auto send = [&] {
            SimpleNetworkJob *job = account->sendRequest("GET", account->davUrl());
            connect(job, &SimpleNetworkJob::finishedSignal, &connections, [&statuses](QNetworkReply *reply) {
                statuses.append(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            });
        };
        bool sentDuringRefresh = false;
        // The arrival of the token request is a moment at which the refresh is certainly under
        // way. The flag limits this to one extra job even if a second token request should come.
        connect(&_server, &TestServer::requestReceived, &connections, [&](const HttpRequest &request) {
            if (request.path == tokenPath && !sentDuringRefresh) {
                sentDuringRefresh = true;
                QVERIFY(creds->isRenewing());
                send();
            }
        });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Stop request: Authentication failed for ")));
        for (int i = 0; i < 3; ++i)
            send();

        // Three jobs from the loop and the one sent during the refresh. A job reports its final
        // reply here: the 401 that led to the refresh does not appear among the statuses.
        QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 4, 10000);
        QCOMPARE(statuses, QVector<int>({405, 405, 405, 405})); // GET on a folder, as alice
        QCOMPARE(fetched.count(), 1);

        const QVector<HttpRequest> tokenRequests = _server.requests("POST", tokenPath);
        QCOMPARE(tokenRequests.size(), 1);
        const HttpRequest &tokenRequest = tokenRequests.first();
        // The client identifies itself with its id and secret in a Basic header, while the refresh
        // token goes into the form body. The token is percent-encoded there, because a character
        // such as & or + would change the meaning of the form.
        QCOMPARE(tokenRequest.header("Authorization"),
                 basic(Theme::instance()->oauthClientId() + QLatin1Char(':') + Theme::instance()->oauthClientSecret()));
        QCOMPARE(tokenRequest.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(tokenRequest.body, "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(refreshToken));

        // The first tries went out with the expired token and do not count. Looking for the new
        // token proves that the jobs were sent again with it and not merely finished: three that
        // failed plus the one created meanwhile.
        const QByteArray bearer = "Bearer " + endpoint.lastAccessToken().toUtf8();
        int resent = 0;
        for (const HttpRequest &request : _server.requests("GET")) {
            if (request.header("Authorization") == bearer)
                ++resent;
        }
        QCOMPARE(resent, 4);

        QVERIFY(creds->ready());
        QCOMPARE(creds->password(), endpoint.lastAccessToken());
        QVERIFY(creds->refreshToken() != refreshToken); // rotated
        // The entry under the user name holds the refresh token, not the access token. After a
        // rotation the new one has to replace it, or the next start would try with a token that
        // has been exchanged already.
        QTRY_COMPARE(keychain.value(service(), accountEntry(account, QStringLiteral("alice"))), creds->refreshToken().toUtf8());
        QCOMPARE(account->credentialSetting(QStringLiteral("oauth")).toBool(), true);
    }

    // An OAuth2 account whose access token was invalidated renews it on the next fetch.
    void fetchRenewsAccessToken_data()
    {
        QTest::addColumn<bool>("rotate");
        QTest::newRow("new refresh token") << true;
        QTest::newRow("no new refresh token: the old one stays") << false;
    }
    void fetchRenewsAccessToken()
    {
        QFETCH(bool, rotate);
        MemoryKeychain keychain;
        OAuthTokenEndpoint endpoint(&_server, Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
        endpoint.setRotateRefreshTokens(rotate);
        const QString refreshToken = endpoint.issueRefreshToken(QStringLiteral("alice"));
        auto creds = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("old"));
        creds->setRefreshToken(refreshToken);
        AccountPtr account = accountWith(creds);
        // Drops the access token and keeps the refresh token in memory. No keychain entry was
        // seeded, so the fetch below has to use the one from memory.
        creds->invalidateToken();

        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        creds->fetchFromKeychain();
        QTRY_COMPARE(fetched.count(), 1);
        QVERIFY(creds->ready());
        QCOMPARE(creds->password(), endpoint.lastAccessToken());
        QVERIFY(creds->isUsingOAuth());
        // With rotation the two tokens must differ, without it they must be equal. An answer that
        // brings no new refresh token must not empty the old one, or the next refresh would have
        // nothing to send.
        QCOMPARE(creds->refreshToken() == refreshToken, !rotate);
    }

    // What the answer of the token endpoint makes of the login. A refused refresh token is
    // dropped, but the login stays an OAuth2 login, so nobody reads a refresh token as a
    // password later; an answer that says nothing about the token keeps it for the next try.
    void refreshAnswers_data()
    {
        // refused separates the answers that judge the login from those that do not. The error
        // code in the body counts along with the status: a 200 without an access token is no
        // success, but no verdict on the refresh token either.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("refused");
        const QByteArray invalidGrant = R"({"error":"invalid_grant"})";
        QTest::newRow("400 invalid_grant") << 400 << invalidGrant << false << true;
        QTest::newRow("401 invalid_client") << 401 << QByteArray(R"({"error":"invalid_client"})") << false << true;
        QTest::newRow("503 temporarily_unavailable")
            << 503 << QByteArray(R"({"error":"temporarily_unavailable"})") << false << false;
        QTest::newRow("500 error page") << 500 << QByteArray("<html>Internal error</html>") << false << false;
        QTest::newRow("200 without access token") << 200 << QByteArray(R"({"token_type":"Bearer"})") << false << false;
        QTest::newRow("connection dropped") << 0 << QByteArray() << true << false;
    }
    void refreshAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, drop);
        QFETCH(bool, refused);
        MemoryKeychain keychain;
        OAuthTokenEndpoint endpoint(&_server, Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
        // The fault answers in place of the endpoint, so "refresh-1" need not be a token that the
        // endpoint has issued.
        ServerFault fault = ServerFault::on("POST", tokenPath).answer(status, body).header("Content-Type", "application/json");
        if (drop)
            fault.deliver(ReplyDelivery::Mode::Drop);
        _server.addFault(fault);
        auto creds = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("old"));
        creds->setRefreshToken(QStringLiteral("refresh-1"));
        AccountPtr account = accountWith(creds);
        creds->invalidateToken();

        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        // This warning is required for the answers that leave the token undecided. A refusal takes
        // another path, on which it is not expected.
        if (!refused)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error while refreshing the token")));
        creds->fetchFromKeychain();
        QTRY_COMPARE(fetched.count(), 1);
        QVERIFY(!creds->ready());
        QVERIFY(creds->isUsingOAuth());
        QCOMPARE(creds->refreshToken(), refused ? QString() : QStringLiteral("refresh-1"));

        // The quit saves the account: it stays an OAuth2 account, and the keychain keeps the
        // refresh token while it may still be valid.
        creds->persist();
        QCOMPARE(account->credentialSetting(QStringLiteral("oauth")).toBool(), true);
        // Nothing was seeded, so "refresh-1" can be found here only because persist() wrote it.
        // The write is a job, hence the wait.
        QTRY_COMPARE(keychain.value(service(), accountEntry(account, QStringLiteral("alice"))),
                     refused ? QByteArray() : QByteArray("refresh-1"));
        // A refused one is not tried again: the user logs in through the browser.
        QCOMPARE(creds->refreshAccessToken(), !refused);
    }

    // Restarted after a refused refresh (and a quit before the new login): still an OAuth2 login
    // that needs the browser, with no request anywhere.
    void restartAfterRefusedRefreshStaysOAuth()
    {
        MemoryKeychain keychain;
        auto creds = new TestHttpCredentials;
        // The oauth setting carries the kind of login over the restart. Together with the empty
        // entry seeded below it is the state that the quit after a refusal leaves behind.
        AccountPtr account = accountWith(creds, {{QStringLiteral("user"), QStringLiteral("alice")}, {QStringLiteral("oauth"), true}});
        keychain.setValue(service(), accountEntry(account, QStringLiteral("alice")), QByteArray());
        _server.clearRequests();

        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        creds->fetchFromKeychain();
        QTRY_COMPARE(fetched.count(), 1);
        QVERIFY(creds->isUsingOAuth());
        QVERIFY(!creds->ready());
        // Returns whether a refresh was started. Without a refresh token there is nothing to send,
        // so the answer is false and the server sees no request.
        QVERIFY(!creds->refreshAccessToken());
        QVERIFY(_server.requests().isEmpty());
    }

    // The token endpoint is unavailable for an hour: the refresh token is kept, the tries come
    // ever slower up to a bound, and the first answer with a token ends the outage.
    void unavailableTokenEndpointIsTriedEverSlower()
    {
        MemoryKeychain keychain;
        OAuthTokenEndpoint endpoint(&_server, Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
        const QString refreshToken = endpoint.issueRefreshToken(QStringLiteral("alice"));
        // Has no limit on its hits: it answers each token request with 503 until clearFaults()
        // ends the outage below.
        _server.addFault(ServerFault::on("POST", tokenPath).answer(503, R"({"error":"temporarily_unavailable"})"));
        _server.clearRequests();
        auto creds = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("old"));
        creds->setRefreshToken(refreshToken);
        AccountPtr account = accountWith(creds);
        creds->invalidateToken();

        // Simulated time: each wait is added up and its call run at once.
        std::chrono::milliseconds elapsed{0};
        QVector<std::chrono::milliseconds> waits;
        HttpCredentials::setDelayedCall([&](std::chrono::milliseconds delay, QObject *context, std::function<void()> call) {
            waits.append(delay);
            elapsed += delay;
            QTimer::singleShot(0, context, std::move(call));
        });
        // Declared after elapsed and waits and therefore destroyed before them, so the function
        // that refers to them is gone from the static hook while they still exist.
        const auto restoreDelayedCall = qScopeGuard([] { HttpCredentials::setDelayedCall(immediately); });
        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        const auto tokenRequests = [this] { return _server.requests("POST", tokenPath).size(); };

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error while refreshing the token")));
        creds->fetchFromKeychain();
        QTRY_COMPARE(fetched.count(), 1);
        int tries = 1;
        // One pass is one try: a refresh is asked for, its wait goes into elapsed, and its failure
        // has to emit fetched exactly once more. The loop ends by simulated time and takes little
        // real time.
        while (elapsed < std::chrono::hours(1)) {
            // As the account does after each end of a refresh: it asks for the login again.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error while refreshing the token")));
            QVERIFY(creds->refreshAccessToken());
            ++tries;
            QTRY_COMPARE(fetched.count(), tries);
        }
        QCOMPARE(tokenRequests(), tries);
        // At most 25 tries in an hour of 3600 s mean at least 144 simulated seconds per try on
        // average, which a short constant wait would not reach.
        QVERIFY2(tokenRequests() <= 25, qPrintable(QString::number(tokenRequests())));
        // Equal neighbours count as sorted, which is needed here because the waits stay the same
        // once they have reached the bound. The first and the last wait are compared with the
        // configured limits.
        QVERIFY(std::is_sorted(waits.cbegin(), waits.cend()));
        QCOMPARE(waits.first(), std::chrono::milliseconds(Protocol::oauthRefreshRetryFirstMsec));
        QCOMPARE(waits.last(), std::chrono::milliseconds(Protocol::oauthRefreshRetryMaxMsec));
        QCOMPARE(creds->refreshToken(), refreshToken);
        // During the outage there is no valid access token, so no other request may have gone out
        // with an old or an empty one.
        for (const HttpRequest &request : _server.requests())
            QCOMPARE(request.path, tokenPath);

        // The server is back: the next try gets a token, and a later refresh goes out at once.
        _server.clearFaults();
        QVERIFY(creds->refreshAccessToken());
        QTRY_VERIFY(creds->ready());
        QCOMPARE(creds->password(), endpoint.lastAccessToken());
        // The number of waits up to the success. It must be unchanged after the next refresh: the
        // success has reset the waiting, and a refresh without a wait does not go through the
        // recording function.
        const int waited = waits.size();
        creds->invalidateToken();
        creds->fetchFromKeychain();
        QTRY_VERIFY(creds->ready());
        QCOMPARE(waits.size(), waited);
    }
    // The token endpoint hands out tokens that the files API refuses every time: a few
    // refreshes, each later than the one before, then the login is dropped and the job fails,
    // instead of a refresh and a resend without end. A token the server takes ends the streak.
    void refusedTokensEndInANewLogin()
    {
        MemoryKeychain keychain;
        OAuthTokenEndpoint endpoint(&_server, Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
        const QString refreshToken = endpoint.issueRefreshToken(QStringLiteral("alice"));
        auto creds = new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("expired-access-token"));
        creds->setRefreshToken(refreshToken);
        AccountPtr account = accountWith(creds);
        const QString davPath = account->davUrl().path();
        // Refuses the GET whatever token it carries, while the token endpoint works normally. Each
        // refresh therefore succeeds on its own, and the refusal shows only when the job is sent
        // again.
        ServerFault refuse = ServerFault::on("GET", davPath).answer(401).header("WWW-Authenticate", "Basic realm=\"Vantora\"");
        _server.addFault(refuse);
        _server.clearRequests();

        QVector<std::chrono::milliseconds> waits;
        HttpCredentials::setDelayedCall([&](std::chrono::milliseconds delay, QObject *context, std::function<void()> call) {
            waits.append(delay);
            QTimer::singleShot(0, context, std::move(call));
        });
        const auto restoreDelayedCall = qScopeGuard([] { HttpCredentials::setDelayedCall(immediately); });
        // Sends one GET and waits for its final status. The start value is -1 because 0 can be a
        // real result, namely a reply without an HTTP status. The local context is destroyed
        // before status and ends the connection first.
        const auto getStatus = [&] {
            int status = -1;
            QObject context;
            SimpleNetworkJob *job = account->sendRequest("GET", account->davUrl());
            connect(job, &SimpleNetworkJob::finishedSignal, &context, [&status](QNetworkReply *reply) {
                status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            });
            [&] { QTRY_VERIFY_WITH_TIMEOUT(status != -1, 10000); }();
            return status;
        };

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Stop request: Authentication failed for ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The server refused 3 renewed access tokens")));
        QCOMPARE(getStatus(), 401);
        // The first refresh goes out at once and the later ones wait, hence one wait less than
        // refreshes: with three refreshes, two waits. After the last refused token the job gets
        // its 401.
        QCOMPARE(_server.requests("POST", tokenPath).size(), Protocol::oauthRefreshesNotAcceptedMax);
        QCOMPARE(waits.size(), Protocol::oauthRefreshesNotAcceptedMax - 1);
        QVERIFY(std::is_sorted(waits.cbegin(), waits.cend()));
        // A list of zeros would be sorted as well, so this check makes sure that there was a real
        // pause.
        QVERIFY(waits.first() > 0ms);
        QVERIFY(!creds->ready());
        QVERIFY(creds->isUsingOAuth());
        QCOMPARE(creds->refreshToken(), QString());
        // The refresh token is gone, so no further refresh can start until a new login sets one.
        // The login is still of the OAuth2 kind.
        QVERIFY(!creds->refreshAccessToken());
        // Counts logins and not tokens: the three refused tokens belong to one login and add one.
        QCOMPARE(creds->loginsNotAccepted(), 1);

        // A new login whose tokens are refused in turn ends the same way, and counts.
        creds->setRefreshToken(endpoint.issueRefreshToken(QStringLiteral("alice")));
        // With a new refresh token the refresh starts again, where the same call returned false
        // above. The token endpoint is not affected by the fault, so the credentials become ready
        // before the GET refuses them again.
        QVERIFY(creds->refreshAccessToken());
        QTRY_VERIFY(creds->ready());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Stop request: Authentication failed for ")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The server refused 3 renewed access tokens")));
        QCOMPARE(getStatus(), 401);
        QVERIFY(!creds->ready());
        // The new login did not set the count back. That takes a token the server accepts, as the
        // last part shows.
        QCOMPARE(creds->loginsNotAccepted(), 2);

        // Logged in again; a token the server takes ends the streak, so the next refusal
        // refreshes at once.
        _server.clearFaults();
        creds->setRefreshToken(endpoint.issueRefreshToken(QStringLiteral("alice")));
        QVERIFY(creds->refreshAccessToken());
        QTRY_VERIFY(creds->ready());
        // 405 means that the server knew the user and just does not serve a GET on a folder, so
        // the token was accepted. This is what ends the streak and clears the count.
        QCOMPARE(getStatus(), 405); // GET on a folder, as alice
        QCOMPARE(creds->loginsNotAccepted(), 0);
        // Limited to one hit: the first GET gets 401, the token is refreshed, and the job sent
        // again passes with 405. If the old streak still counted, this refresh would be delayed
        // and leave an entry in waits.
        _server.addFault(refuse.hits(1));
        waits.clear();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Stop request: Authentication failed for ")));
        QCOMPARE(getStatus(), 405);
        QVERIFY(waits.isEmpty());
    }
};

// Runs with a core application only: the cases need the event loop for network and timers, but no
// display.
QTEST_GUILESS_MAIN(TestHttpCredentialsTest)
#include "testhttpcredentials.moc"
