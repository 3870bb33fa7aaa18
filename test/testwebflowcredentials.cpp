// SPDX-License-Identifier: GPL-2.0-or-later
// Web-flow credentials: their keychain entries (names, legacy keys, CA slots, forgetting) on
// the in-memory keychain, and the decoration of requests against the test server.
#include "account.h"
#include "creds/httpcredentials.h"
#include "creds/webflowcredentials.h"
#include "determineauthtypejob.h"
#include "jobwait.h"
#include "keychainreadretry.h"
#include "logcapture.h"
#include "memorykeychain.h"
#include "protocolconstants.h"
#include "testcertificates.h"
#include "testserver.h"
#include "theme.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// makeAccount() uses this name both as the DAV user and as the webflow_user setting, and the tests
// build the expected entry names from it. A test that needs another user has to spell out its own.
const QString user1 = QStringLiteral("user1");
// Registered on the server as an app password beside the separate login password, so the tests log
// in with the kind of password the web flow hands out.
const QString appPassword = QStringLiteral("app-secret");

// The id is fixed to "0" because key() puts the same value into the expected key names.
// Credentials built without arguments carry no user of their own and take it from the webflow_user
// setting, so the settings map is needed for a fetch to find anything.
AccountPtr makeAccount(const QUrl &url, WebFlowCredentials *credentials)
{
    AccountPtr account = Account::create();
    account->setUrl(url);
    account->setProperty("id", QStringLiteral("0"));
    account->setDavUser(user1);
    account->setSettingsMap({{QStringLiteral("webflow_user"), user1}});
    account->setCredentials(credentials);
    return account;
}

// The cast is unchecked and holds only because every account in this file is given
// WebFlowCredentials.
WebFlowCredentials *credentialsOf(const AccountPtr &account)
{
    return static_cast<WebFlowCredentials *>(account->credentials());
}
} // namespace

// Two kinds of test share this fixture. The keychain tests lay out entries with store() or
// persist(), load them into a fresh account, then look at the values and at the recorded calls.
// The request tests send through the account's access manager and look at what was sent or how the
// server answered. The server and the certificates live for the whole run, while the keychain is
// new for each test.
class TestWebFlowCredentials : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Filled once by initTestCase() and only read afterwards, so tests may compare against it
    // freely.
    TestCertificates _certs;
    std::unique_ptr<MemoryKeychain> _keychain;

    QUrl url() const { return _server.url(); }
    // The keychain key of a name of user1's entries, with or without the account id.
    QString key(const QString &name, bool withId = true) const
    {
        // With id "0" and a server URL U, the name user1 gives "user1:U/:0": a slash is appended
        // to the URL and the id comes last. An empty id gives the legacy key.
        return AbstractCredentials::keychainKey(url().toString(), name, withId ? QStringLiteral("0") : QString());
    }
    QString service() const { return Theme::instance()->appName(); }
    bool stored(const QString &name, bool withId = true) const { return _keychain->contains(service(), key(name, withId)); }
    // Writes behind the credentials' back, which also allows entries they would not write
    // themselves, such as a broken certificate. These writes do not show up in calls():
    // forgetSensitiveData() stores five entries this way and still counts a single call.
    void store(const QString &name, const QByteArray &value, bool withId = true) { _keychain->setValue(service(), key(name, withId), value); }
    // Counts attempts, not successes: a read that ends in an error or finds nothing adds one too.
    // The tests use this to prove that an entry was retried, or was not touched at all.
    int reads(const QString &keychainKey) const
    {
        int n = 0;
        for (const auto &call : _keychain->calls())
            n += call.operation == KeychainJob::Read && call.key == keychainKey ? 1 : 0;
        return n;
    }

    // Fetches into fresh credentials of a fresh account; the fetch has ended on return.
    AccountPtr fetchedAccount()
    {
        AccountPtr account = makeAccount(url(), new WebFlowCredentials);
        // The spy has to exist before the fetch starts, or a signal emitted early would be lost.
        QSignalSpy fetched(account->credentials(), &AbstractCredentials::fetched);
        account->credentials()->fetchFromKeychain();
        // wait() only sees signals emitted while it runs and returns false when the signal came
        // earlier, inside fetchFromKeychain(). The isEmpty() test tells that case from a real
        // timeout, which gives a null pointer.
        if (!fetched.wait(5000) && fetched.isEmpty())
            return AccountPtr();
        // Lets events that are already pending run, so that work queued along with the signal is
        // done before the caller looks.
        QTest::qWait(0);
        return account;
    }

    // The password entry serves as the end mark of the whole write. Callers check the certificate,
    // key and CA entries right afterwards without waiting, which works only as long as the
    // password is written last.
    void persistAndWait(const AccountPtr &account)
    {
        account->credentials()->persist();
        QTRY_VERIFY_WITH_TIMEOUT(stored(user1), 5000);
    }

    // The request the access manager actually sent for a GET of the URL.
    QNetworkRequest sentRequest(const AccountPtr &account, const QUrl &target, bool withoutCredentials = false)
    {
        QNetworkRequest request(target);
        // The attribute travels with the request itself, so one request can opt out while the
        // account's credentials stay in place.
        if (withoutCredentials)
            request.setAttribute(HttpCredentials::NoCredentialsAttribute, true);
        // The local request stays as it was built. The header and the TLS configuration added on
        // the way out can only be seen in the request held by the reply, so that one is copied.
        QNetworkReply *reply = account->networkAccessManager()->get(request);
        const QNetworkRequest sent = reply->request();
        // No answer is needed, so the target may be a port where nobody listens. The copy above is
        // taken first and does not depend on the reply any more.
        reply->abort();
        reply->deleteLater();
        return sent;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.sync.credentials.webflow.debug=true"));
        _server.addUser(user1, QStringLiteral("login-password"));
        _server.addAppPassword(user1, appPassword);
        QVERIFY(_server.start());
        QString error;
        _certs = TestCertificates::generate(&error);
        // A failure in initTestCase() makes Qt Test skip all test functions, so none of them has
        // to check the certificates again.
        QVERIFY2(_certs.isValid(), qPrintable(error));
    }

    // A new keychain also drops the recorded calls and any scripted errors left over, so the read
    // counts of a test start at zero.
    void init() { _keychain = std::make_unique<MemoryKeychain>(); }
    void cleanup() { _keychain.reset(); }

    void persistedEntriesReadBack()
    {
        {
            // The inner scope ends the first account before the second one is made, so what is
            // read back below can only come from the keychain.
            AccountPtr account = makeAccount(url(), new WebFlowCredentials(user1, appPassword, _certs.clientCertificate, _certs.clientKey, {_certs.ca}));
            QSignalSpy saveWanted(account.data(), &Account::wantsAccountSaved);
            persistAndWait(account);
            // Persisting asks for the account to be saved exactly once, however many keychain
            // entries are written.
            QCOMPARE(saveWanted.count(), 1);
            QCOMPARE(account->settingsMap().value(QStringLiteral("webflow_user")).toString(), user1);
        }
        // Pins the literal key format. The other checks go through key() and would not notice if
        // the format changed, although entries already stored would then no longer be found.
        QCOMPARE(key(user1), QStringLiteral("user1:%1/:0").arg(url().toString()));
        QCOMPARE(_keychain->value(service(), key(user1)), appPassword.toUtf8());
        QVERIFY(stored(user1 + "_clientCertificatePEM"));
        QVERIFY(stored(user1 + "_clientKeyPEM"));
        QVERIFY(stored(user1 + "_clientCaCertificatePEM0"));

        AccountPtr account = fetchedAccount();
        QVERIFY(account);
        auto credentials = credentialsOf(account);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), appPassword);
        QCOMPARE(credentials->clientCertificate(), _certs.clientCertificate);
        // The keys are compared by their exported PEM text, that is, by the key material that went
        // through the keychain.
        QCOMPARE(credentials->clientKey().toPem(), _certs.clientKey.toPem());
        QCOMPARE(credentials->caCertificates(), QList<QSslCertificate>{_certs.ca});
    }

    // Legacy entries have no account id in their key. The fetch first looks under the account's
    // keys, finds nothing, reads the legacy keys, writes the values under the account's keys and
    // removes the old entries.
    void legacyEntriesAreMovedToTheAccountKeys()
    {
        store(user1, appPassword.toUtf8(), false);
        store(user1 + "_clientCertificatePEM", _certs.clientCertificate.toPem(), false);

        AccountPtr account = makeAccount(url(), new WebFlowCredentials);
        QSignalSpy fetched(account->credentials(), &AbstractCredentials::fetched);
        account->credentials()->fetchFromKeychain();
        // The old password entry disappears after the fetch has reported, so waiting for this lets
        // the checks below compare the signal count and the reads directly.
        QTRY_VERIFY_WITH_TIMEOUT(!stored(user1, false), 5000);

        QCOMPARE(fetched.count(), 1);
        QVERIFY(account->credentials()->ready());
        // One chain under the new keys, exactly one under the legacy keys.
        QCOMPARE(reads(key(user1 + "_clientCertificatePEM")), 1);
        // The legacy round must not repeat itself: a second read here would mean that the fallback
        // was started twice.
        QCOMPARE(reads(key(user1 + "_clientCertificatePEM", false)), 1);
        QCOMPARE(reads(key(user1, false)), 1);
        // The new entries are polled for, because their writes need not have ended when the legacy
        // password is gone.
        QTRY_COMPARE(_keychain->value(service(), key(user1)), appPassword.toUtf8());
        QTRY_VERIFY(stored(user1 + "_clientCertificatePEM"));
    }

    // A password read the keychain leaves unanswered (busy, locked) is no missing password: it is
    // read again after a pause, and only then is the fetch over, with the login that is stored.
    void unansweredPasswordReadIsReadAgain()
    {
        {
            AccountPtr account = makeAccount(url(), new WebFlowCredentials(user1, appPassword));
            persistAndWait(account);
        }
        // The pause is shared by the whole process. The guard restores it even when a failed check
        // returns early, so later tests do not run with the short one.
        const auto restorePause = qScopeGuard([] { KeychainReadRetry::setFirstPause(std::chrono::milliseconds(Protocol::keychainUnansweredFirstRetryMsec)); });
        KeychainReadRetry::setFirstPause(std::chrono::milliseconds(50));
        // The client certificate, its key and the first authority slot are answered.
        _keychain->scriptError(KeychainJob::Read, KeychainJob::NoError, {}, 3);
        // The three scripted answers before this one are used up by the certificate, key and CA
        // reads, so these two errors hit the password read and its first repetition.
        _keychain->scriptError(KeychainJob::Read, KeychainJob::OtherError, QStringLiteral("Timeout was reached"), 2);

        AccountPtr account = makeAccount(url(), new WebFlowCredentials);
        QSignalSpy fetched(account->credentials(), &AbstractCredentials::fetched);
        account->credentials()->fetchFromKeychain();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 5000);
        QVERIFY(account->credentials()->ready());
        QCOMPARE(credentialsOf(account)->password(), appPassword);
        // Two unanswered reads and the one that succeeds make three.
        QCOMPARE(reads(key(user1)), 3);
    }

    // With nothing stored under the new or the legacy keys, the fetch still has to end with one
    // signal. Otherwise whoever waits for it would hang.
    void missingEverywhereIsNotReady()
    {
        LogCapture log;
        AccountPtr account = makeAccount(url(), new WebFlowCredentials);
        QSignalSpy fetched(account->credentials(), &AbstractCredentials::fetched);
        account->credentials()->fetchFromKeychain();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 5000);
        // Leaves time for a wrong second signal, for example one from each round of keys, before
        // the count is checked again.
        QTest::qWait(20);
        QCOMPARE(fetched.count(), 1);
        QVERIFY(!account->credentials()->ready());
        QCOMPARE(reads(key(user1, false)), 1);
        // No CA certificate at all: slot 0 is reported, and the password is still read.
        QVERIFY(log.count(QStringLiteral("Unable to read client CA cert slot 0")) >= 1);
    }

    // CA slots are numbered from 0, so eleven certificates would need slots 0 to 10. Slots 0 to 9
    // are written, slot 10 is cut off with a warning, and reading stops at the same limit.
    void elevenCaCertificatesKeepTen()
    {
        LogCapture log;
        QList<QSslCertificate> cas;
        for (int i = 0; i < 11; ++i)
            cas.append(_certs.ca);
        // The temporary account lives until the end of this statement, and so until
        // persistAndWait() has seen the password.
        persistAndWait(makeAccount(url(), new WebFlowCredentials(user1, appPassword, QSslCertificate(), QSslKey(), cas)));
        QVERIFY(stored(user1 + "_clientCaCertificatePEM9"));
        QVERIFY(!stored(user1 + "_clientCaCertificatePEM10"));
        QCOMPARE(log.count(QStringLiteral("Maximum client CA cert count exceeded while writing slot 10 cutting off after 10 certs")), 1);

        AccountPtr account = fetchedAccount();
        // All ten are the same certificate, so this also shows that the list is not reduced to
        // distinct entries.
        QCOMPARE(credentialsOf(account)->caCertificates().size(), 10);
        // Reading reports the limit once all ten slots are filled, even though no eleventh entry
        // exists.
        QCOMPARE(log.count(QStringLiteral("Maximum client CA cert count exceeded while reading")), 1);
        QVERIFY(account->credentials()->ready());
    }

    // The list is read slot by slot and ends at the first one that yields no certificate. Here
    // slot 0 is kept, slot 1 does not parse, and the valid certificate in slot 2 is never asked
    // for. The login itself stays usable.
    void caSlotWithoutCertificateEndsTheList()
    {
        store(user1, appPassword.toUtf8());
        store(user1 + "_clientCaCertificatePEM0", _certs.ca.toPem());
        store(user1 + "_clientCaCertificatePEM1", "not a certificate");
        store(user1 + "_clientCaCertificatePEM2", _certs.ca.toPem());

        AccountPtr account = fetchedAccount();
        QVERIFY(account);
        QCOMPARE(credentialsOf(account)->caCertificates().size(), 1);
        QVERIFY(account->credentials()->ready());
        QCOMPARE(reads(key(user1 + "_clientCaCertificatePEM2")), 0);
    }

    // A certificate without its private key survives the round trip through the keychain, but is
    // left out of the TLS configuration.
    void certificateWithoutKeyIsKeptButNotSent()
    {
        persistAndWait(makeAccount(url(), new WebFlowCredentials(user1, appPassword, _certs.clientCertificate, QSslKey(), {})));
        QVERIFY(!stored(user1 + "_clientKeyPEM"));

        AccountPtr account = fetchedAccount();
        QCOMPARE(credentialsOf(account)->clientCertificate(), _certs.clientCertificate);
        QVERIFY(credentialsOf(account)->clientKey().isNull());
        // The account has to share the origin of the request below. A foreign origin gets no
        // certificate in any case, and the check would then prove nothing about the missing key.
        account->setUrl(QUrl(QStringLiteral("https://127.0.0.1:1/")));
        QVERIFY(sentRequest(account, QUrl(QStringLiteral("https://127.0.0.1:1/x"))).sslConfiguration().localCertificate().isNull());
    }

    // The first four columns describe the situation, the last two what must be sent: the exact
    // Authorization header, where empty means none, and whether the client certificate goes along.
    void requestDecoration_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<bool>("markedWithoutCredentials");
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<bool>("clientCertificate");

        const QByteArray basic = "Basic " + QByteArray("user1:" + appPassword.toUtf8()).toBase64();
        QTest::newRow("password") << appPassword << true << false << false << basic << true;
        // The header and the certificate are decided separately: without a password there is no
        // header, yet the certificate is still presented.
        QTest::newRow("empty password") << QString() << true << false << false << QByteArray() << true;
        // The mark holds back the Authorization header only. The client certificate belongs to the
        // connection and stays.
        QTest::newRow("marked without credentials") << appPassword << true << true << false << QByteArray() << true;
        QTest::newRow("certificate without key") << appPassword << false << false << false << basic << false;
        // A request to another origin gets neither the password nor the certificate, so that
        // nothing of the account reaches a foreign server.
        QTest::newRow("other origin") << appPassword << true << false << true << QByteArray() << false;
    }

    void requestDecoration()
    {
        QFETCH(QString, password);
        QFETCH(bool, withKey);
        QFETCH(bool, markedWithoutCredentials);
        QFETCH(bool, otherOrigin);
        QFETCH(QByteArray, authorization);
        QFETCH(bool, clientCertificate);

        // An https account, so that the other origin's request would carry a certificate too.
        QUrl accountUrl(QStringLiteral("https://127.0.0.1:1/"));
        AccountPtr account = makeAccount(accountUrl, new WebFlowCredentials(user1, password, _certs.clientCertificate,
                                                                           withKey ? _certs.clientKey : QSslKey(), {_certs.ca}));
        // The two origins differ only in the port, 1 against 2, so a comparison of scheme and host
        // alone would fail this row.
        const QUrl target = otherOrigin ? QUrl(QStringLiteral("https://127.0.0.1:2/x")) : QUrl(QStringLiteral("https://127.0.0.1:1/x"));
        const QNetworkRequest sent = sentRequest(account, target, markedWithoutCredentials);

        // rawHeader() returns an empty array for a header that is not set, which is why an empty
        // expectation stands for no header.
        QCOMPARE(sent.rawHeader("Authorization"), authorization);
        const QSslConfiguration ssl = sent.sslConfiguration();
        QCOMPARE(ssl.localCertificate() == _certs.clientCertificate, clientCertificate);
        // The account's CA is expected at the end of the list, behind any authorities that were
        // already in the configuration.
        if (clientCertificate)
            QCOMPARE(ssl.caCertificates().last(), _certs.ca);
    }

    // Answering a repeated challenge with the same password would only fail again, so the second
    // one is left unanswered. A successful reply shows that the password is good and allows one
    // more answer.
    void challengeIsAnsweredOnceUntilAReplySucceeds()
    {
        AccountPtr account = makeAccount(url(), new WebFlowCredentials(user1, appPassword));
        // Calls the slot by name with a fresh authenticator each time. A user name in it
        // afterwards means the challenge was answered, an empty one that it was not.
        auto challenge = [&account] {
            QAuthenticator authenticator;
            QMetaObject::invokeMethod(account->credentials(), "slotAuthentication", Q_ARG(QNetworkReply *, nullptr),
                                      Q_ARG(QAuthenticator *, &authenticator));
            return authenticator.user();
        };
        QCOMPARE(challenge(), user1);
        QCOMPARE(challenge(), QString());

        QNetworkReply *reply = account->networkAccessManager()->get(QNetworkRequest(url().resolved(QUrl("/ocs/v1.php/cloud/user"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        reply->deleteLater();

        QCOMPARE(challenge(), user1);
        const QString appPasswordKey = AbstractCredentials::keychainKey(url().toString(), user1 + "_app-password", "0");
        // The app password is also kept under this second name, which forgetSensitiveData() has to
        // remove as well.
        QTRY_COMPARE(_keychain->value(service(), appPasswordKey), appPassword.toUtf8());
    }

    // The login-type probe sees the server's challenges as they are: the credentials answer none.
    void loginTypeProbeIsNotAnswered()
    {
        AccountPtr account = makeAccount(url(), new WebFlowCredentials(user1, appPassword));
        // The server is shared by all tests, so earlier requests must go before the probe's own
        // are counted.
        _server.clearRequests();
        auto probe = new DetermineAuthTypeJob(account);
        QList<DetermineAuthTypeJob::AuthType> results;
        // The results are collected outside the job, because the job is already deleted when they
        // are checked.
        connect(probe, &DetermineAuthTypeJob::authType, this, [&results](DetermineAuthTypeJob::AuthType type) { results.append(type); });
        QVERIFY(startAndWaitForDeletion(probe));
        QCOMPARE(results.size(), 1);
        QCOMPARE(_server.requests().size(), 3);
        for (const HttpRequest &request : _server.requests())
            QVERIFY2(!request.hasHeader("Authorization"), request.method.constData());
    }

    // stillValid() judges the reply it is given. The password is wrong throughout, yet only the
    // reply with an authentication error makes it return false.
    void stillValidOnlyRefusesAuthenticationErrors()
    {
        AccountPtr account = makeAccount(url(), new WebFlowCredentials(user1, QStringLiteral("wrong")));
        QNetworkReply *reply = account->networkAccessManager()->get(QNetworkRequest(url().resolved(QUrl("/remote.php/dav/files/user1/"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
        QVERIFY(!account->credentials()->stillValid(reply));
        reply->deleteLater();

        QNetworkReply *missing = account->networkAccessManager()->get(QNetworkRequest(url().resolved(QUrl("/status.php"))));
        QSignalSpy missingFinished(missing, &QNetworkReply::finished);
        QVERIFY(missingFinished.wait(5000));
        QVERIFY(account->credentials()->stillValid(missing));
        missing->deleteLater();

        // A failed edit-locally token check is logged without its token.
        LogCapture log;
        const QString token = QStringLiteral("tok3nSecr3t");
        QNetworkReply *tokenCheck = account->networkAccessManager()->get(QNetworkRequest(
            url().resolved(QUrl(QLatin1String(Protocol::openLocalEditorPath) + token))));
        QSignalSpy tokenFinished(tokenCheck, &QNetworkReply::finished);
        QVERIFY(tokenFinished.wait(5000));
        QVERIFY(tokenCheck->error() != QNetworkReply::NoError);
        // The return value does not matter here, the call is made for the messages it logs.
        account->credentials()->stillValid(tokenCheck);
        // Without this check the next one would also pass if nothing had been logged at all.
        QVERIFY(!log.lines().isEmpty());
        QCOMPARE(log.count(token), 0);
        tokenCheck->deleteLater();
    }

    // No window takes up the request in this test, so it has to end by itself: asked is emitted
    // once and the credentials stay unready. Without the signal the caller would wait forever.
    void reloginWithoutWindowEndsUnanswered()
    {
        AccountPtr account = makeAccount(url(), new WebFlowCredentials);
        QSignalSpy asked(account->credentials(), &AbstractCredentials::asked);
        account->credentials()->askFromUser();
        QVERIFY(asked.wait(5000));
        QTest::qWait(20);
        QCOMPARE(asked.count(), 1);
        QVERIFY(!account->credentials()->ready());
    }

    void reloginAcceptsTheUserInAnotherLetterCase()
    {
        LogCapture log;
        AccountPtr account = makeAccount(url(), new WebFlowCredentials);
        QSignalSpy asked(account->credentials(), &AbstractCredentials::asked);
        // Plays the part of the login window, which would deliver the user, the app password and a
        // third string that is empty here.
        auto provide = [&account](const QString &user) {
            QMetaObject::invokeMethod(account->credentials(), "slotAskFromUserCredentialsProvided", Q_ARG(QString, user),
                                      Q_ARG(QString, QStringLiteral("new-app-password")), Q_ARG(QString, QString()));
        };
        // A login as another user is not an answer to the request: nothing is emitted and the
        // credentials stay unready, so a later login can still succeed.
        provide(QStringLiteral("someone-else"));
        QCOMPARE(asked.count(), 0);
        QVERIFY(!account->credentials()->ready());
        // That login is taken back on the server (which does not know it), answered before the test goes on.
        QTRY_COMPARE(log.count(QStringLiteral("The server no longer accepts the app password")), 1);

        // This name differs from user1 only in case and is accepted. The credentials take over the
        // new spelling, and the keychain entry is written under it too.
        provide(QStringLiteral("User1"));
        QCOMPARE(asked.count(), 1);
        QVERIFY(account->credentials()->ready());
        QCOMPARE(account->credentials()->user(), QStringLiteral("User1"));
        QTRY_COMPARE(_keychain->value(service(), key(QStringLiteral("User1"))), QByteArray("new-app-password"));
    }

    void forgetSensitiveData_data()
    {
        QTest::addColumn<bool>("withUser");
        QTest::addColumn<bool>("remoteWipe");
        // Without a user no token can be invalidated and the password entry is left alone. Signing
        // out removes the passwords but keeps the certificate entries, and only a remote wipe
        // removes those as well.
        QTest::newRow("no user") << false << false;
        QTest::newRow("sign out") << true << false;
        QTest::newRow("remote wipe") << true << true;
    }

    void forgetSensitiveData()
    {
        QFETCH(bool, withUser);
        QFETCH(bool, remoteWipe);
        LogCapture log;

        const QStringList certEntries{user1 + "_clientCertificatePEM", user1 + "_clientKeyPEM", user1 + "_clientCaCertificatePEM0"};
        // Only the presence of the entries is checked, so any value will do.
        for (const QString &name : certEntries + QStringList{user1, user1 + "_app-password"})
            store(name, "x");

        // Built by hand, because makeAccount() always sets webflow_user and the first row needs an
        // account without it.
        AccountPtr account = Account::create();
        account->setUrl(url());
        account->setProperty("id", QStringLiteral("0"));
        account->setDavUser(user1);
        if (withUser)
            account->setSettingsMap({{QStringLiteral("webflow_user"), user1}});
        // The empty user name leaves the setting as the only source, so withUser alone decides
        // whether a user is known.
        account->setCredentials(new WebFlowCredentials(QString(), appPassword, _certs.clientCertificate, _certs.clientKey, {_certs.ca}));
        if (remoteWipe)
            account->setRemoteWipeRequested_HACK();

        account->credentials()->forgetSensitiveData();
        // The copy in memory is gone as soon as the call returns, while the keychain entries are
        // removed later and have to be polled for.
        QVERIFY(!account->credentials()->ready());
        QVERIFY(account->credentials()->password().isEmpty());
        if (withUser) {
            QTRY_VERIFY(!stored(user1));
            QTRY_VERIFY(!stored(user1 + "_app-password"));
        } else {
            QCOMPARE(log.count(QStringLiteral("InvalidateToken: User is empty, bailing out!")), 1);
        }
        // The checks below include entries that must remain, so deletes still under way get time
        // to show first.
        QTest::qWait(20);
        if (!withUser) {
            // The app-password delete is the only keychain call.
            QCOMPARE(_keychain->calls().size(), 1);
            QCOMPARE(_keychain->calls().first().operation, KeychainJob::Delete);
            QVERIFY(_keychain->calls().first().key.contains(QStringLiteral("_app-password")));
            QVERIFY(stored(user1));
        }
        // This also covers the row without a user: remoteWipe is false there, so the three entries
        // must still exist.
        for (const QString &name : certEntries)
            QCOMPARE(stored(name), !remoteWipe);
    }
};

// A widgets application, as in the program: a re-login that is not kept reports through the tray.
QTEST_MAIN(TestWebFlowCredentials)
#include "testwebflowcredentials.moc"
