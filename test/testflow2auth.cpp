// SPDX-License-Identifier: GPL-2.0-or-later
// Login flow v2 against the test server, with the countdown on the manual clock: fetching the
// login link, polling (silent 404s, poll now, copied link), success, failures, the HTTPS rule
// and the re-login host rule, and what the log never holds.
#include "configfile.h"
#include "credsfixture.h"
#include "flow2auth.h"
#include "logcapture.h"
#include "loginbrowser.h"
#include "manualclock.h"
#include "memorykeychain.h"
#include "protocolconstants.h"
#include "loginflowv2.h"
#include "testserver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
// Drives Flow2Auth through real requests to a local test server while its countdown runs on a
// clock that moves only when a test advances it. A test attaches spies, starts the flow, waits for
// the login link, then polls by hand or by advancing the clock, and reads the outcome from the
// statusChanged and result signals. Prepared server answers, called faults, stand in for failures,
// and the server's request list shows what was sent. Network replies arrive in their own time and
// are waited for with the QTRY macros.
const QString startPath = QLatin1String(Protocol::loginFlowV2Path);
const QString pollPath = QLatin1String(Protocol::loginFlowV2PollPath);

// Pass 1 for times when a single request is to get this answer and the server is to reply by
// itself again afterwards, as the tests of continued polling need.
ServerFault jsonFault(const QString &path, int status, const QJsonObject &body, int times = -1)
{
    ServerFault fault;
    fault.method = "POST";
    fault.path = path;
    fault.status = status;
    fault.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    fault.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    fault.times = times;
    return fault;
}

using Status = QPair<Flow2Auth::PollStatus, int>;
// Turns the recorded signal arguments into typed pairs of status and seconds, so that a whole
// sequence can be compared in one step.
QList<Status> statuses(const QSignalSpy &spy)
{
    QList<Status> list;
    for (const auto &args : spy)
        list.append({args.at(0).value<Flow2Auth::PollStatus>(), args.at(1).toInt()});
    return list;
}
} // namespace

// The server lives as long as the class and is shared by the tests, while init() gives each row a
// fresh clock and account and empties the server's faults and requests.
class TestFlow2Auth : public QObject
{
    Q_OBJECT

    TestServer _server;
    MemoryKeychain _keychain;
    std::unique_ptr<ManualClock> _clock;
    AccountPtr _account;

    // The id separates the two kinds of login: an account with an id is logging in again, one
    // whose id is emptied is new. The host rule depends on it.
    AccountPtr newAccount(const QUrl &url, bool withId)
    {
        AccountPtr account = makeCredentialsAccount(url, {}, new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        if (!withId)
            account->setProperty("id", QString());
        return account;
    }

    // Starts the flow and waits until its link is fetched and the countdown runs.
    void fetched(Flow2Auth &flow, QSignalSpy &status)
    {
        flow.start();
        // The emptiness check comes first because last() needs an entry. The caller must create
        // the spy before this call, or the first status would be missed.
        QTRY_VERIFY(!statuses(status).isEmpty() && statuses(status).last().first == Flow2Auth::PollCountdown);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both enums travel as signal arguments, and a spy can store them only once they are known
        // to the meta-type system.
        qRegisterMetaType<Flow2Auth::Result>();
        qRegisterMetaType<Flow2Auth::PollStatus>();
        _server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(_server.start());
    }

    void init()
    {
        _clock.reset(); // one clock at a time: a clock uninstalls itself when it goes
        _clock = std::make_unique<ManualClock>();
        _server.clearFaults();
        _server.clearRequests();
        // With no user set, nobody has completed the login, so polls get the silent 404.
        _server.setLoginFlowUser(QString());
        _account = newAccount(_server.url(), false);
        // The interval is kept in the configuration and one test changes it, so it is set back
        // before each row.
        ConfigFile().setRemotePollInterval(30000ms);
    }

    void countdownStartsAtTheIntervalInSeconds_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("seconds");
        QTest::newRow("30000") << 30000 << 30;
        // Whole seconds are counted and the rest is cut off: 7999 ms starts the countdown at 7,
        // not 8.
        QTest::newRow("7999") << 7999 << 7;
    }
    void countdownStartsAtTheIntervalInSeconds()
    {
        QFETCH(int, intervalMs);
        QFETCH(int, seconds);
        // The interval is set before the flow exists, so the countdown starts from the new value.
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(intervalMs));
        LoginBrowser browser(false);
        Flow2Auth flow(_account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        fetched(flow, status);
        QCOMPARE(statuses(status), (QList<Status>{{Flow2Auth::FetchToken, 0}, {Flow2Auth::PollCountdown, seconds}}));
        QCOMPARE(browser.opened, QList<QUrl>{flow.authorisationLink()});
        _clock->advance(1000ms);
        QCOMPARE(statuses(status).last(), Status(Flow2Auth::PollCountdown, seconds - 1));
    }

    void pollingBeforeLoginIsSilentAndPollNowRestartsTheCountdown()
    {
        LoginBrowser browser(false);
        Flow2Auth flow(_account.data(), nullptr);
        flow.slotPollNow(); // nothing to poll yet
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy results(&flow, &Flow2Auth::result);
        fetched(flow, status);
        _clock->advance(3000ms);
        // Three of the 30 seconds have passed, leaving 27, and a running countdown alone sends
        // nothing.
        QCOMPARE(statuses(status).last(), Status(Flow2Auth::PollCountdown, 27));
        QVERIFY(_server.requests("POST", pollPath).isEmpty());

        flow.slotPollNow();
        QCOMPARE(statuses(status).last(), Status(Flow2Auth::PollNow, 0));
        flow.slotPollNow(); // a poll is under way: ignored
        QTRY_COMPARE(_server.requests("POST", pollPath).size(), 1);
        status.clear();
        // When the 404 arrives is not known, so every attempt moves the clock by one second until
        // a status appears. Seconds that pass while the poll is under way emit nothing.
        QTRY_VERIFY([&] { _clock->advance(1000ms); return !status.isEmpty(); }());
        // The first status is 29, one tick after a restart at 30: neither the 404 nor the restart
        // is announced.
        QCOMPARE(statuses(status).first(), Status(Flow2Auth::PollCountdown, 29));
        QCOMPARE(_server.requests("POST", pollPath).size(), 1);
        QVERIFY(results.isEmpty());

        // The whole interval later the next poll goes out by itself.
        _clock->advance(29000ms);
        // The one second from the retry loop and these 29 make up the full 30.
        QTRY_COMPARE(_server.requests("POST", pollPath).size(), 2);
    }

    void copyLinkFetchesANewLink()
    {
        LoginBrowser browser(false);
        Flow2Auth flow(_account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        fetched(flow, status);
        const QUrl first = flow.authorisationLink();
        status.clear();
        flow.copyLinkToClipboard();
        QTRY_VERIFY(statuses(status).contains(Status(Flow2Auth::LinkCopied, 0)));
        // The order matters: the new link is fetched and the countdown restarted before the copy
        // is reported, so the clipboard never gets the old link.
        QCOMPARE(statuses(status), (QList<Status>{{Flow2Auth::FetchToken, 0}, {Flow2Auth::PollCountdown, 30}, {Flow2Auth::LinkCopied, 0}}));
        QVERIFY(flow.authorisationLink() != first);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromLatin1(flow.authorisationLink().toEncoded()));
        QCOMPARE(_server.requests("POST", startPath).size(), 2);
        // The browser was opened by the start alone; copying a link does not open it again.
        QCOMPARE(browser.opened.size(), 1);
    }

    void loginSucceedsAndKeepsSecretsOutOfTheLog()
    {
        LogCapture log;
        _server.setLoginFlowUser(QStringLiteral("alice"));
        LoginBrowser browser; // logs in at the page
        // The trailing slash makes the account's URL differ from the one the server returns, so
        // the later comparison shows that the returned URL was taken over.
        _account->setUrl(QUrl(_server.url().toString() + QStringLiteral("/")));
        Flow2Auth flow(_account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy results(&flow, &Flow2Auth::result);
        fetched(flow, status);
        // The poll has to wait until the login page has accepted the user; an earlier one would
        // only find a pending login.
        QTRY_COMPARE(browser.lastStatus, 200);
        flow.slotPollNow();
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.at(0).at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        QCOMPARE(results.at(0).at(2).toString(), QStringLiteral("alice"));
        const QString appPassword = _server.loginFlowV2().lastAppPassword();
        QCOMPARE(results.at(0).at(3).toString(), appPassword);
        // The password is tried at the server as well, so it is shown to work and not just to have
        // been passed on.
        QVERIFY(_server.checkPassword(QStringLiteral("alice"), appPassword));
        QCOMPARE(_account->url(), _server.url());
        QVERIFY(flow.authorisationLink().isEmpty());

        const QByteArray pollBody = _server.requests("POST", pollPath).first().body;
        QVERIFY(pollBody.startsWith("token="));
        QCOMPARE(log.count(appPassword), 0);
        // Skipping the six characters of token= leaves the bare poll token.
        QCOMPARE(log.count(QString::fromLatin1(pollBody.mid(6))), 0);
        // Finding this line proves that the capture was recording, which gives the two zero counts
        // above their meaning.
        QVERIFY(log.count(QStringLiteral("Success getting the appPassword for user:")) == 1);
    }

    void pollFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("reason");
        // A field that is present but empty counts as missing, even though the status is 200.
        QTest::newRow("empty app password") << 200
            << QJsonObject{{"server", "http://127.0.0.1:1"}, {"loginName", "alice"}, {"appPassword", ""}}
            << "The reply from the server did not contain all expected fields";
        // The server's text goes into a message with markup, so its ampersand has to arrive
        // escaped.
        QTest::newRow("server error") << 500 << QJsonObject{{"error", "broken & gone"}}
                                      << "Error returned from the server: <em>broken &amp; gone</em>";
    }
    void pollFailures()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(QString, reason);
        LogCapture log;
        LoginBrowser browser(false);
        _server.addFault(jsonFault(pollPath, status, body, 1));
        Flow2Auth flow(_account.data(), nullptr);
        QSignalSpy statusSpy(&flow, &Flow2Auth::statusChanged);
        QSignalSpy results(&flow, &Flow2Auth::result);
        fetched(flow, statusSpy);
        flow.slotPollNow();
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.at(0).at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
        QCOMPARE(results.at(0).at(1).toString(), reason);
        // Polling goes on.
        _clock->advance(30000ms);
        QTRY_COMPARE(_server.requests("POST", pollPath).size(), 2);
        // The fault covered one request. The second poll gets the ordinary 404, which adds no
        // result.
        QCOMPARE(results.size(), 1);
    }

    void failingBrowserKeepsPolling()
    {
        Flow2Auth flow(_account.data(), nullptr); // no URL handler: no browser
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy results(&flow, &Flow2Auth::result);
        fetched(flow, status);
        // No wait is needed: the failed browser start has been reported by the time the countdown
        // is seen.
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.at(0).at(0).value<Flow2Auth::Result>(), Flow2Auth::NotSupported);
        _clock->advance(30000ms);
        // NotSupported does not end the flow, since the user can still open the link by other
        // means; the poll goes out after the full interval.
        QTRY_COMPARE(_server.requests("POST", pollPath).size(), 1);
    }

    void fetchFailureReturnsToIdle()
    {
        LoginBrowser browser(false);
        // The answer has a token but neither a poll endpoint nor a login link, so the status 200
        // does not help.
        _server.addFault(jsonFault(startPath, 200, QJsonObject{{"poll", QJsonObject{{"token", "t"}}}}, 1));
        Flow2Auth flow(_account.data(), nullptr);
        QSignalSpy results(&flow, &Flow2Auth::result);
        flow.start();
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.at(0).at(1).toString(), QStringLiteral("The reply from the server did not contain all expected fields"));
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        fetched(flow, status); // may fetch again
    }

    void reloginStaysOnTheAccountsHost_data()
    {
        QTest::addColumn<bool>("withId");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("new account") << false << true;
        QTest::newRow("re-login") << true << false;
    }
    void reloginStaysOnTheAccountsHost()
    {
        QFETCH(bool, withId);
        QFETCH(bool, accepted);
        LoginBrowser browser(false);
        AccountPtr account = newAccount(_server.url(), withId);
        // The server must know the password from the prepared answer, or its later revocation
        // could not be observed.
        _server.setAppPasswords(QStringLiteral("alice"), {QStringLiteral("pw")});
        _server.addFault(jsonFault(pollPath, 200, QJsonObject{{"server", "http://elsewhere.example"}, {"loginName", "alice"}, {"appPassword", "pw"}}));
        Flow2Auth flow(account.data(), nullptr);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        QSignalSpy results(&flow, &Flow2Auth::result);
        fetched(flow, status);
        flow.slotPollNow();
        QTRY_COMPARE(results.size(), 1);
        if (accepted) {
            QCOMPARE(results.at(0).at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
            // A new account has no host to keep to, so it takes the returned one.
            QCOMPARE(account->url(), QUrl(QStringLiteral("http://elsewhere.example")));
            return;
        }
        QCOMPARE(results.at(0).at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
        QCOMPARE(results.at(0).at(1).toString(), QStringLiteral("The returned server URL does not match the account's server. Login will not be possible because this might be a security issue. Please contact your administrator."));
        QCOMPARE(account->url(), _server.url());
        _clock->advance(60000ms);
        flow.slotPollNow();
        // Two whole intervals and a manual poll have been tried, and the count stays at the one
        // request that was refused.
        QCOMPARE(_server.requests("POST", pollPath).size(), 1);
        // The refused login's app password is revoked on the account's own server.
        const QString revocationPath = QLatin1String(Protocol::appPasswordPath);
        QTRY_VERIFY(!_server.checkPassword(QStringLiteral("alice"), QStringLiteral("pw")));
        const QVector<HttpRequest> revocations = _server.requests("DELETE", revocationPath);
        QCOMPARE(revocations.size(), 1);
        // The revocation signs in with the very password it revokes, not with the account's own
        // secret.
        QCOMPARE(revocations.first().header("Authorization"), "Basic " + QByteArray("alice:pw").toBase64());
    }

    void httpsLoginRefusesPlainHttp_data()
    {
        QTest::addColumn<bool>("endpoint"); // false: the returned server URL
        QTest::newRow("poll endpoint") << true;
        QTest::newRow("server") << false;
    }
    void httpsLoginRefusesPlainHttp()
    {
        QFETCH(bool, endpoint);
        QString error;
        const TestCertificates certificates = TestCertificates::generate(&error);
        QVERIFY2(certificates.isValid(), qPrintable(error));
        TestServer tls;
        // The certificates are handed over before start(), so that the server listens with TLS.
        // The shared server speaks plain HTTP and cannot be used here.
        tls.setTls(certificates);
        tls.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(tls.start());
        AccountPtr account = newAccount(tls.url(), false);
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The generated authority is known to no system store, so the account must be told to
        // accept it for the connection to succeed.
        ssl.setCaCertificates({certificates.ca});
        account->setSslConfiguration(ssl);
        // Host and port equal those of the TLS server and only the scheme differs, so the refusal
        // cannot come from the host rule.
        const QString plain = QStringLiteral("http://127.0.0.1:%1").arg(tls.serverPort());
        if (endpoint) {
            const QJsonObject poll{{"token", "t"}, {"endpoint", QString(plain + pollPath)}};
            tls.addFault(jsonFault(startPath, 200, QJsonObject{{"poll", poll}, {"login", QString(tls.url().toString() + QStringLiteral("/login"))}}));
        } else {
            tls.setAppPasswords(QStringLiteral("alice"), {QStringLiteral("pw")});
            tls.addFault(jsonFault(pollPath, 200, QJsonObject{{"server", QJsonValue(plain)}, {"loginName", "alice"}, {"appPassword", "pw"}}));
        }

        LoginBrowser browser(false);
        Flow2Auth flow(account.data(), nullptr);
        QSignalSpy results(&flow, &Flow2Auth::result);
        flow.start();
        // A plain endpoint is refused as soon as the link is fetched, so no poll is needed. The
        // plain server URL comes with the poll's answer and has to be asked for.
        if (!endpoint) {
            QTRY_VERIFY(!flow.authorisationLink().isEmpty());
            flow.slotPollNow();
        }
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.at(0).at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
        QVERIFY(results.at(0).at(1).toString().contains(QStringLiteral("does not start with HTTPS despite the login URL started with HTTPS")));
        // A refused answer's app password is revoked over the login's own HTTPS connection.
        if (!endpoint) {
            QTRY_VERIFY(!tls.checkPassword(QStringLiteral("alice"), QStringLiteral("pw")));
            QCOMPARE(tls.requests("DELETE", QLatin1String(Protocol::appPasswordPath)).size(), 1);
        }

        // Busy for good: nothing more is sent.
        const int sent = tls.requests().size();
        // Each way of sending something is tried: a new link, a manual poll and two whole
        // intervals of the countdown.
        flow.copyLinkToClipboard();
        flow.slotPollNow();
        _clock->advance(60000ms);
        QCoreApplication::processEvents();
        QCOMPARE(tls.requests().size(), sent);
        QCOMPARE(account->url(), tls.url());
    }
};

// The clipboard test needs a QGuiApplication, so the main function without a GUI would not do.
QTEST_MAIN(TestFlow2Auth)
#include "testflow2auth.moc"
