// SPDX-License-Identifier: GPL-2.0-or-later
// One connectivity check against the test server: the request chain, what lands in the
// account, the outcome of each server answer, redirects of the status document and the
// guard of a check that never ends.
#include "account.h"
#include "accountfixture.h"
#include "accountstate.h"
#include "connectionvalidator.h"
#include "logger.h"
#include "manualclock.h"
#include "memorykeychain.h"
#include "netfixture.h"
#include "testcertificates.h"
#include "testserver.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;
using namespace std::chrono_literals;

namespace {
const QString alice = QStringLiteral("alice");
const QString &statusPath = AccountPaths::status;
const QString &davRootPath = AccountPaths::davRoot;
const QString &capabilitiesPath = AccountPaths::capabilities;
const QString &userPath = AccountPaths::user;
const QString &avatarPath = AccountPaths::avatar;

// The default status is what run() returns when no result arrived. No test expects Undefined, so a
// check that never reports cannot pass by accident.
struct Outcome
{
    ConnectionValidator::Status status = ConnectionValidator::Undefined;
    QStringList errors;
};

// An account state that runs no checks of its own, so that only the validator under test talks.
AccountStatePtr quietState(const AccountPtr &account)
{
    AccountStatePtr state(new AccountState(account));
    state->setState(AccountState::SignedOut);
    return state;
}

// Turns each request into text such as "GET /some/path", in the order of the given list. Comparing
// the whole list then checks order, count and method at once.
QStringList paths(const QVector<HttpRequest> &requests)
{
    QStringList result;
    for (const HttpRequest &request : requests)
        result.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
    return result;
}
} // namespace

// One server is shared by all tests and reset in init(). A test prepares server faults and an
// account, lets run() perform a single check and compares the reported outcome, the requests the
// server saw and the values stored in the account. Tests that need TLS or a second host start
// further servers of their own.
class TestConnectionValidator : public QObject
{
    Q_OBJECT

    TestServer _server;
    std::unique_ptr<MemoryKeychain> _keychain;

    // Starts either the full check or the login-only check and waits for its single result. The
    // validator is created without a parent and not deleted here, because it deletes itself after
    // reporting; the QPointer observes that.
    Outcome run(const AccountStatePtr &state, bool full = true)
    {
        auto *validator = new ConnectionValidator(state);
        QPointer<ConnectionValidator> guard(validator);
        // The spy is attached before the check starts, since a check without an account or login
        // may report straight away.
        QSignalSpy results(validator, &ConnectionValidator::connectionResult);
        if (full)
            validator->checkServerAndAuth();
        else
            validator->checkAuthentication();
        // The QTRY macros contain a plain return on failure, which does not compile in a function
        // that returns a value. The lambda gives them a void function to leave.
        [&] { QTRY_COMPARE(results.count(), 1); }();
        [&] { QTRY_VERIFY(!guard); }(); // it goes away after reporting
        // After a timeout the failure is already recorded. Leaving here avoids calling first() on
        // an empty list.
        if (results.isEmpty())
            return {};
        return {results.first().at(0).value<ConnectionValidator::Status>(), results.first().at(1).toStringList()};
    }

private Q_SLOTS:
    // Runs once before all tests. The server keeps running between them, so anything a test
    // changes on it has to be undone by init() or by the test itself.
    void initTestCase()
    {
        _keychain = std::make_unique<MemoryKeychain>();
        _server.addUser(alice, QStringLiteral("secret"), QStringLiteral("Alice Example"));
        QVERIFY(_server.start());
    }

    // Undoes what the previous test or row may have left: faults, recorded requests, edited status
    // fields and the request timeout. The timeout is set through a static function, so a value of
    // 200 from one test would otherwise apply to the validators of the next.
    void init()
    {
        _server.clearFaults();
        _server.clearRequests();
        _server.status().insert(QStringLiteral("version"), QStringLiteral("30.0.0.0"));
        _server.status().insert(QStringLiteral("maintenance"), false);
        ConnectionValidator::setRequestTimeoutMsec(ConnectionValidator::timeoutToUseMsec);
    }

    void fullCheckFillsTheAccount()
    {
        AccountPtr account = makeAccount(_server, alice, QStringLiteral("secret"));
        // The DAV user is cleared first, so that finding "alice" there afterwards proves the check
        // filled it in from the server's answer.
        account->setDavUser(QString());
        AccountStatePtr state = quietState(account);

        const Outcome outcome = run(state);
        QCOMPARE(outcome.status, ConnectionValidator::Connected);
        QVERIFY(outcome.errors.isEmpty());
        // The five requests form a chain: status document, login test, capabilities, user, avatar.
        // The comparison is exact, so an additional, repeated or reordered request fails the test.
        const QStringList expected{QStringLiteral("GET ") + statusPath, QStringLiteral("PROPFIND ") + davRootPath,
            QStringLiteral("GET ") + capabilitiesPath, QStringLiteral("GET ") + userPath, QStringLiteral("GET ") + avatarPath};
        QCOMPARE(paths(_server.requests()), expected);
        // Depth 0 asks for the folder itself and not its contents, which keeps the login test
        // cheap however many files the account holds.
        QCOMPARE(_server.requests().at(1).header("Depth"), QByteArray("0"));
        QVERIFY(_server.requests().at(1).body.contains("getlastmodified"));

        QCOMPARE(account->serverVersion(), QStringLiteral("30.0.0.0"));
        QVERIFY(!account->isHttp2Supported());
        QVERIFY(account->capabilities().isValid());
        QCOMPARE(account->davUser(), alice);
        QCOMPARE(account->davDisplayName(), QStringLiteral("Alice Example"));
        QCOMPARE(account->avatar().size(), QSize(1, 1));
    }

    // A row combines the fields of the status document with at most one fault and names the
    // expected result. propfindSent tells how far the chain got: false means that the check
    // stopped at the status document, before any login was tried.
    void outcomes_data()
    {
        QTest::addColumn<QVariant>("version"); // null: the server's own
        QTest::addColumn<QVariant>("maintenance");
        QTest::addColumn<QByteArray>("faultMethod");
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("errors"); // a single "*": one non-empty text
        QTest::addColumn<bool>("propfindSent");

        const QStringList none;
        const QStringList tooOld{QStringLiteral("The configured server for this client is too old"),
            QStringLiteral("Please update to the latest server and restart the client.")};
        const QVariant same;
        const QVariant off(false);
        // This row and the next frame the lowest accepted version: 6.0.4 is refused before the
        // PROPFIND is sent, while 7.0.0 passes.
        QTest::newRow("6.0.4") << QVariant(QStringLiteral("6.0.4")) << off << QByteArray() << QString() << 0
                               << int(ConnectionValidator::ServerVersionMismatch) << tooOld << false;
        QTest::newRow("7.0.0") << QVariant(QStringLiteral("7.0.0")) << off << QByteArray() << QString() << 0
                               << int(ConnectionValidator::Connected) << none << true;
        QTest::newRow("empty version") << QVariant(QString()) << off << QByteArray() << QString() << 0
                                       << int(ConnectionValidator::Connected) << none << true;
        // A version that cannot be parsed does not count as too old. The check goes on and ends as
        // Connected.
        QTest::newRow("unparsable version") << QVariant(QStringLiteral("banana")) << off << QByteArray() << QString() << 0
                                            << int(ConnectionValidator::Connected) << none << true;
        // Maintenance may arrive as a JSON boolean or as a string. The string "true" counts as
        // maintenance, and "false" does not, although it is a non-empty string.
        QTest::newRow("maintenance true") << same << QVariant(true) << QByteArray() << QString() << 0
                                          << int(ConnectionValidator::MaintenanceMode) << none << false;
        QTest::newRow("maintenance \"true\"") << same << QVariant(QStringLiteral("true")) << QByteArray() << QString() << 0
                                              << int(ConnectionValidator::MaintenanceMode) << none << false;
        QTest::newRow("maintenance \"false\"") << same << QVariant(QStringLiteral("false")) << QByteArray() << QString() << 0
                                               << int(ConnectionValidator::Connected) << none << true;
        // A 503 on the listing has a status of its own without any error text, unlike the 500
        // further down, which is reported as Timeout with a text.
        QTest::newRow("PROPFIND 503") << same << off << QByteArray("PROPFIND") << davRootPath << 503
                                      << int(ConnectionValidator::ServiceUnavailable) << none << true;
        QTest::newRow("PROPFIND 401") << same << off << QByteArray("PROPFIND") << davRootPath << 401
                                      << int(ConnectionValidator::CredentialsWrong)
                                      << QStringList{QStringLiteral("The provided credentials are not correct")} << true;
        // A listing is answered with 207, so a plain 200 does not prove a working login. The check
        // ends as Timeout, here without an error text.
        QTest::newRow("PROPFIND 200") << same << off << QByteArray("PROPFIND") << davRootPath << 200
                                      << int(ConnectionValidator::Timeout) << none << true;
        QTest::newRow("PROPFIND 500") << same << off << QByteArray("PROPFIND") << davRootPath << 500
                                      << int(ConnectionValidator::Timeout) << QStringList{QStringLiteral("*")} << true;
        // An empty path together with a status code is a convention of this table: outcomes() then
        // installs the fault at both places where the status document is looked for.
        QTest::newRow("status 404 everywhere") << same << off << QByteArray("GET") << QString() << 404
                                               << int(ConnectionValidator::StatusNotFound) << QStringList{QStringLiteral("*")} << false;
        // Once the login has worked, a failure to fetch the capabilities does not change the
        // result: the account still counts as connected.
        QTest::newRow("capabilities 500") << same << off << QByteArray("GET") << capabilitiesPath << 500
                                          << int(ConnectionValidator::Connected) << none << true;
    }
    void outcomes()
    {
        QFETCH(QVariant, version);
        QFETCH(QVariant, maintenance);
        QFETCH(QByteArray, faultMethod);
        QFETCH(QString, faultPath);
        QFETCH(int, faultStatus);
        QFETCH(int, status);
        QFETCH(QStringList, errors);
        QFETCH(bool, propfindSent);

        if (!version.isNull())
            _server.status().insert(QStringLiteral("version"), version.toString());
        // The conversion keeps the type: a bool stays a JSON boolean and a string stays a JSON
        // string, which the maintenance rows rely on.
        _server.status().insert(QStringLiteral("maintenance"), QJsonValue::fromVariant(maintenance));
        if (faultPath.isEmpty() && faultStatus) {
            // The status document is missing at both places the check looks.
            _server.addFault(statusFault(faultMethod, statusPath, faultStatus));
            _server.addFault(statusFault(faultMethod, QStringLiteral("/corvane/status.php"), faultStatus));
        } else if (faultStatus) {
            _server.addFault(statusFault(faultMethod, faultPath, faultStatus));
        }

        AccountPtr account = makeAccount(_server, alice, QStringLiteral("secret"));
        const Outcome outcome = run(quietState(account));
        QCOMPARE(int(outcome.status), status);
        // The "*" stands for a text whose wording is not fixed: there must be exactly one, and it
        // must not be empty.
        if (errors == QStringList{QStringLiteral("*")}) {
            QCOMPARE(outcome.errors.size(), 1);
            QVERIFY(!outcome.errors.first().isEmpty());
        } else {
            QCOMPARE(outcome.errors, errors);
        }
        QCOMPARE(!_server.requests("PROPFIND").isEmpty(), propfindSent);
        // The second place has to be tried exactly once after the first one failed, with no
        // further retries.
        if (faultPath.isEmpty() && faultStatus)
            QCOMPARE(_server.requests("GET", QStringLiteral("/corvane/status.php")).size(), 1);
        // The version is stored in the account even when it is the reason for the refusal.
        if (status == ConnectionValidator::ServerVersionMismatch)
            QCOMPARE(account->serverVersion(), version.toString());
    }

    void statusThatNeverAnswersTimesOut()
    {
        _server.addFault(silentFault("GET", statusPath));
        // 200 ms keeps the test short and stays well below the five seconds that QTRY_COMPARE in
        // run() waits by default. init() puts the normal value back.
        ConnectionValidator::setRequestTimeoutMsec(200);

        const Outcome outcome = run(quietState(makeAccount(_server, alice, QStringLiteral("secret"))));
        QCOMPARE(outcome.status, ConnectionValidator::Timeout);
        QCOMPARE(outcome.errors, QStringList{QStringLiteral("Timeout")});
    }

    void tlsHandshakeFailure()
    {
        // Receives the reason when the certificates cannot be generated, so that the failure
        // message explains itself instead of the handshake failing later for an unrelated cause.
        QString error;
        const TestCertificates certificates = TestCertificates::generate(&error);
        QVERIFY2(certificates.isValid(), qPrintable(error));
        TestServer tlsServer;
        tlsServer.addUser(alice, QStringLiteral("secret"));
        tlsServer.setTls(certificates);
        QVERIFY(tlsServer.start());

        // The account does not trust the server's authority and nobody is asked.
        const Outcome outcome = run(quietState(makeAccount(tlsServer, alice, QStringLiteral("secret"))));
        // The untrusted certificate is reported through the status alone. The error list stays
        // empty, unlike in the timeout case.
        QCOMPARE(outcome.status, ConnectionValidator::SslError);
        QVERIFY(outcome.errors.isEmpty());
    }

    void noAccount()
    {
        // The state wraps a null account, so the validator has to notice this before it touches
        // the account. The empty request list shows that it stops without using the network.
        AccountStatePtr state = quietState(AccountPtr());
        const Outcome outcome = run(state);
        QCOMPARE(outcome.status, ConnectionValidator::NotConfigured);
        QCOMPARE(outcome.errors, QStringList{QStringLiteral("No Corvane account configured")});
        QVERIFY(_server.requests().isEmpty());
    }

    // Without credentials the account has no access manager: the check ends at once, and no
    // job is left waiting for a reply that cannot exist.
    void accountWithoutCredentials()
    {
        // The message handler is a plain function pointer, so its lambda cannot capture anything
        // and can reach just static variables. Because a static list outlives the call, it is
        // cleared first.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = Logger::installMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                warnings.append(text);
        });
        AccountPtr account = Account::create();
        // The account has an address but no credentials, so the result differs from noAccount() in
        // its text, while the status is the same.
        account->setUrl(_server.url());
        const Outcome outcome = run(quietState(account));
        // The old handler goes back before the first comparison. A failing QCOMPARE returns from
        // the test at once and would otherwise leave this handler installed for the tests that
        // follow.
        Logger::installMessageHandler(previous);
        QCOMPARE(outcome.status, ConnectionValidator::NotConfigured);
        QCOMPARE(outcome.errors, QStringList{QStringLiteral("The account has no login")});
        QVERIFY(_server.requests().isEmpty());
        // Qt warns with the word "nullptr" when a connection is made to a null object, so such a
        // warning would reveal a job built on a reply that does not exist. On failure all warnings
        // are printed.
        QVERIFY2(warnings.filter(QStringLiteral("nullptr")).isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    // The login-only check skips the status document as well as capabilities, user and avatar. The
    // exact list makes sure that none of them slips in.
    void shortCheckSendsOnlyThePropfind()
    {
        const Outcome outcome = run(quietState(makeAccount(_server, alice, QStringLiteral("secret"))), false);
        QCOMPARE(outcome.status, ConnectionValidator::Connected);
        QCOMPARE(paths(_server.requests()), QStringList{QStringLiteral("PROPFIND ") + davRootPath});
    }

    // The account's listing is redirected to another host that wants a login: that host's
    // refusal is not the account's, so the login is kept and the check ends like a network error.
    void listingRedirectedToARefusingHost()
    {
        TestServer other;
        other.addUser(alice, QStringLiteral("secret"));
        QVERIFY(other.start());
        // Any method on any path below "/" is refused with 401, so the second host rejects the
        // request however it arrives there.
        other.addFault(ServerFault::on("*", QStringLiteral("/")).byPrefix().answer(401).header("WWW-Authenticate", "Basic realm=\"other\""));
        QUrl location = other.url();
        location.setPath(davRootPath);
        // A 307 keeps the request method, so the PROPFIND is repeated as a PROPFIND at the new
        // address. The fault applies to one request.
        _server.addFault(ServerFault::on("PROPFIND", davRootPath).answer(307).header("Location", location.toEncoded()).hits(1));

        const Outcome outcome = run(quietState(makeAccount(_server, alice, QStringLiteral("secret"))), false);
        // Makes sure that the redirect was really followed. Without this the status below could
        // come from a check that never reached the second host.
        QVERIFY(!other.requests("PROPFIND").isEmpty());
        // The same 401 from the account's own server gives CredentialsWrong, as the "PROPFIND 401"
        // row of outcomes() shows. Coming from another host it must not cast doubt on the user's
        // login.
        QCOMPARE(outcome.status, ConnectionValidator::Timeout);
        QVERIFY(!outcome.errors.contains(QStringLiteral("The provided credentials are not correct")));
    }

    // The rows define when a new address is adopted: the host has to stay the same and the
    // connection must not fall back from https to http. A changed path or a step up to https is
    // accepted.
    void redirects_data()
    {
        QTest::addColumn<QString>("from"); // "http" or "https": the scheme of the account's server
        QTest::addColumn<QString>("to"); // "path", "https", "host", "http"
        QTest::addColumn<bool>("adopted");
        QTest::newRow("same host, another path") << "http" << "path" << true;
        QTest::newRow("http to https, same host") << "http" << "https" << true;
        QTest::newRow("another host") << "http" << "host" << false;
        QTest::newRow("https to http") << "https" << "http" << false;
    }
    void redirects()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, adopted);

        QString error;
        const TestCertificates certificates = TestCertificates::generate(&error);
        QVERIFY2(certificates.isValid(), qPrintable(error));
        TestServer tlsServer;
        tlsServer.addUser(alice, QStringLiteral("secret"), QStringLiteral("Alice Example"));
        tlsServer.setTls(certificates);
        QVERIFY(tlsServer.start());

        // A reference, so that the faults and the status path are set on the server the account
        // really talks to: the TLS server for "https", the shared one otherwise.
        TestServer &origin = from == QLatin1String("https") ? tlsServer : _server;
        QUrl target;
        if (to == QLatin1String("path")) {
            target = origin.url();
            target.setPath(QStringLiteral("/moved/status.php"));
            // The document is really served at the new place, so following the redirect to
            // "/moved/status.php" finds a valid answer.
            origin.setStatusPath(target.path());
        } else if (to == QLatin1String("https")) {
            target = tlsServer.url();
            target.setPath(statusPath);
        } else if (to == QLatin1String("host")) {
            target = _server.url();
            // The target is the same server under another host name. The check has to go by the
            // name in the URL, not by the machine behind it.
            target.setHost(QStringLiteral("localhost"));
            target.setPath(statusPath);
        } else {
            target = _server.url();
            target.setPath(statusPath);
        }
        ServerFault redirect = statusFault("GET", statusPath, 301);
        redirect.headers.append({"Location", target.toEncoded()});
        // Only the first status request is redirected. In the "https to http" and "another host"
        // rows the check must therefore reject the redirect itself and cannot be stopped by a
        // loop.
        redirect.times = 1;
        origin.addFault(redirect);

        AccountPtr account = makeAccount(origin, alice, QStringLiteral("secret"));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The account is made to trust the test's own authority. Otherwise the https rows would
        // end in a handshake failure, as in tlsHandshakeFailure(), before the redirect is judged.
        tls.setCaCertificates({certificates.ca});
        account->setSslConfiguration(tls);
        const QUrl originalUrl = account->url();
        // Stays at -1 as long as the account never asks to be saved. A value of 0 means that it
        // asked before any PROPFIND had been received.
        int propfindsWhenSaved = -1;
        connect(account.data(), &Account::wantsAccountSaved, this, [&] {
            // Both servers are counted, because after a redirect from http to https the PROPFIND
            // goes to the other one.
            propfindsWhenSaved = _server.requests("PROPFIND").size() + tlsServer.requests("PROPFIND").size();
        });

        const Outcome outcome = run(quietState(account));
        // init() does not reset the status path, and origin may be the shared server. It is
        // restored before the comparisons, since a failing one would leave the test early.
        origin.setStatusPath(statusPath);

        QUrl movedTo = target;
        // Drops the last path segment, because the account's address is the folder of the status
        // document: "/moved/status.php" becomes "/moved".
        movedTo.setPath(target.path().section(QLatin1Char('/'), 0, -2));
        if (adopted) {
            QCOMPARE(account->url(), movedTo);
            // The new address has to be saved before the login is tried, so the count at that
            // moment is 0.
            QCOMPARE(propfindsWhenSaved, 0);
            // The two adopted cases prove the new address differently: over https the check can
            // finish as Connected, while for a changed path it is enough that the PROPFIND went
            // below "/moved".
            if (to == QLatin1String("https"))
                QCOMPARE(outcome.status, ConnectionValidator::Connected);
            else // the test server serves files only at its root
                QCOMPARE(paths(origin.requests("PROPFIND")), QStringList{QStringLiteral("PROPFIND /moved") + davRootPath});
        } else {
            QCOMPARE(account->url(), originalUrl);
            // A rejected redirect leaves the account unsaved and its address untouched, and the
            // message names the address that was refused.
            QCOMPARE(propfindsWhenSaved, -1);
            QCOMPARE(outcome.status, ConnectionValidator::StatusNotFound);
            QCOMPARE(outcome.errors, QStringList{QStringLiteral("The server redirected to another address: %1").arg(movedTo.toDisplayString())});
            // The check stops before the login test, so neither server may have received a
            // PROPFIND.
            QVERIFY(_server.requests("PROPFIND").isEmpty() && tlsServer.requests("PROPFIND").isEmpty());
        }
    }

    // The user information never comes: the whole check ends after its budget on the clock.
    void guardEndsACheckThatHangs()
    {
        // Created before the validator, so that the time limit of the whole check runs on this
        // clock and moves just when the test advances it.
        ManualClock clock;
        _server.addFault(silentFault("GET", userPath));

        // run() cannot be used here: the clock has to be advanced between the start of the check
        // and its result.
        auto *validator = new ConnectionValidator(quietState(makeAccount(_server, alice, QStringLiteral("secret"))));
        QPointer<ConnectionValidator> alive(validator);
        QSignalSpy results(validator, &ConnectionValidator::connectionResult);
        validator->checkServerAndAuth();
        // Waits in real time until the chain has reached the user request. The status, PROPFIND
        // and capabilities steps are then done, and the check hangs in the middle.
        QTRY_COMPARE(_server.requests("GET", userPath).size(), 1);

        // One millisecond before the limit nothing may be reported yet. The short real wait lets
        // pending events run, so that an early result would show up.
        clock.advance(std::chrono::milliseconds(ConnectionValidator::timeoutToUseMsec - 1));
        QTest::qWait(20);
        QVERIFY(results.isEmpty());
        clock.advance(1ms);
        // No waiting here: the last millisecond reaches the limit, and the result must be there as
        // soon as advance() returns.
        QCOMPARE(results.count(), 1);
        QCOMPARE(results.first().at(0).value<ConnectionValidator::Status>(), ConnectionValidator::Timeout);
        QCOMPARE(results.first().at(1).toStringList(), QStringList{QStringLiteral("Timeout")});
        // The deletion is waited for, because it may need another turn of the event loop after the
        // result has been reported.
        QTRY_VERIFY(!alive);
    }
};

QTEST_MAIN(TestConnectionValidator)
#include "testconnectionvalidator.moc"
