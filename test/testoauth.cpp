// SPDX-License-Identifier: GPL-2.0-or-later
// The OAuth2 browser login against the test server: the loopback listener's request matching
// over raw TCP, the token replies and the pages the browser gets, and the whole login with the
// test browser following the authorisation link.
#include "creds/apppasswordrevocation.h"
#include "credsfixture.h"
#include "logcapture.h"
#include "loginbrowser.h"
#include "memorykeychain.h"
#include "oauth.h"
#include "oauthtokenendpoint.h"
#include "protocolconstants.h"
#include "testserver.h"
#include "theme.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Shared by the scripted token replies and the request counts, so both look at the same endpoint.
const QString tokenPath = QLatin1String(Protocol::oauthTokenPath);

// Reads the parameters back out of the link the login hands to the browser. The tests take the
// state and the listener's port from here, since both change from one login to the next.
QUrlQuery linkQuery(const OAuth &oauth)
{
    return QUrlQuery(oauth.authorisationLink());
}

quint16 listenerPort(const OAuth &oauth)
{
    return quint16(QUrl(linkQuery(oauth).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port());
}

// Scripts the server's answer to the code exchange. A test that needs two different answers in a
// row adds two of these with times set to 1, so the first is used up and the second answers the
// next exchange.
ServerFault tokenReply(int status, const QByteArray &body, int times = -1)
{
    ServerFault fault;
    fault.method = "POST";
    fault.path = tokenPath;
    fault.status = status;
    fault.body = body;
    fault.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    fault.times = times;
    return fault;
}

// The two halves of an HTTP reply without the blank line between them. If no blank line arrived,
// head holds everything that was received and body is empty.
struct RawReply
{
    QByteArray head;
    QByteArray body;
};

// Sends raw bytes to the listener and reads until it closes the connection.
RawReply rawRequest(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // An empty reply fails every startsWith() check of the callers, so a connection failure shows
    // up there. The one caller that ignores the reply may meet a listener that has already
    // stopped.
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray all;
    QElapsedTimer timer;
    timer.start();
    // The listener lives in this same thread, so the loop must keep running events through
    // qWait(); a blocking read would leave the listener no chance to answer. Five seconds bound
    // the wait when the connection is not closed.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 5000) {
        QTest::qWait(5);
        all += socket.readAll();
    }
    all += socket.readAll();
    // Splits at the first blank line. For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" split is 21, head
    // ends after "A: b" and body starts at 25 with "hi".
    const int split = all.indexOf("\r\n\r\n");
    return split < 0 ? RawReply{all, {}} : RawReply{all.left(split), all.mid(split + 4)};
}

// Builds the request a browser sends when it is redirected back to the listener. The query goes in
// as given, so callers pass text that is already fit for a request line, without spaces.
QByteArray redirectRequest(const QString &query)
{
    return "GET /?" + query.toLatin1() + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}
} // namespace

// One server, one token endpoint and one account serve all tests, while each test makes its own
// login. A test either scripts the token reply with a fault or leaves the exchange to the
// endpoint, which issues tokens the server really accepts.
class TestOAuth : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Made in initTestCase() and holding a pointer to _server. Being declared after _server, it is
    // destroyed before it.
    std::unique_ptr<OAuthTokenEndpoint> _endpoint;
    MemoryKeychain _keychain;
    AccountPtr _account;

    // Creates a login and starts it. A null expectedUser leaves the login open to any account.
    // Starting hands the link to the desktop, so a LoginBrowser must already exist; without a URL
    // handler the login ends inside start(). Callers attach their signal spy afterwards, which is
    // early enough because the later results come through the event loop.
    std::unique_ptr<OAuth> startedLogin(const QString &expectedUser = QString())
    {
        auto oauth = std::make_unique<OAuth>(_account.data(), nullptr);
        if (!expectedUser.isNull())
            oauth->setExpectedUser(expectedUser);
        oauth->start();
        return oauth;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy can only record arguments of registered types, so this has to run before the
        // first spy on OAuth::result is created.
        qRegisterMetaType<OAuth::Result>();
        _server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        _server.addUser(QStringLiteral("bob"), QStringLiteral("secret"));
        _server.setLoginFlowUser(QStringLiteral("alice"));
        QVERIFY(_server.start());
        _endpoint = std::make_unique<OAuthTokenEndpoint>(&_server, Theme::instance()->oauthClientId(), Theme::instance()->oauthClientSecret());
        _account = makeCredentialsAccount(_server.url(), {}, new TestHttpCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    }

    // Faults and recorded requests start empty for each test, which the exact request counts
    // depend on. The login-flow user is not reset here, so a test that changes it has to put it
    // back.
    void init()
    {
        _server.clearFaults();
        _server.clearRequests();
    }

    // A revocation a test set off is answered before the next test counts requests.
    void cleanup() { QVERIFY(AppPasswordRevocation::waitForPending(std::chrono::seconds(10))); }

    // Needs no start(): the link can be built, and compared with that of a second login, without
    // any listener or browser.
    void authorisationLinkCarriesStateAndChallenge()
    {
        OAuth oauth(_account.data(), nullptr);
        oauth.setExpectedUser(QStringLiteral("alice"));
        const QUrl link = oauth.authorisationLink();
        QCOMPARE(link.path(), QStringLiteral("/index.php/apps/oauth2/authorize"));
        const QUrlQuery query(link);
        // Compared as an ordered list with what queryItems() returns, so an extra, missing or
        // reordered parameter fails the test.
        const QStringList keys = {QStringLiteral("response_type"), QStringLiteral("client_id"), QStringLiteral("redirect_uri"),
            QStringLiteral("user"), QStringLiteral("state"), QStringLiteral("code_challenge"), QStringLiteral("code_challenge_method")};
        QStringList seen;
        for (const auto &item : query.queryItems())
            seen.append(item.first);
        QCOMPARE(seen, keys);
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QVERIFY(query.queryItemValue(QStringLiteral("state")).size() >= 16);
        QVERIFY(OAuth(_account.data(), nullptr).authorisationLink() != link); // fresh state and verifier per login
    }

    // Rows without %1 pass through arg() unchanged, and Qt merely logs a warning about the unused
    // argument. In "code then protocol" the code comes last, so it is ended by the space before
    // HTTP/1.1 rather than by '&'.
    void listenerMatchesOnlyTheRedirect_data()
    {
        QTest::addColumn<QString>("query"); // %1 stands for the login's state
        QTest::addColumn<bool>("accepted");
        QTest::newRow("code then more") << "code=abc123&state=%1&x=y" << true;
        QTest::newRow("code then protocol") << "state=%1&code=abc123" << true;
        // The whole value has to match: the listener must not accept the leading "abc" and drop
        // the rest.
        QTest::newRow("code with dash") << "code=abc-123&state=%1" << false;
        QTest::newRow("no state") << "code=abc123" << false;
        QTest::newRow("wrong state") << "code=abc123&state=other" << false;
        QTest::newRow("no code") << "state=%1" << false;
    }
    void listenerMatchesOnlyTheRedirect()
    {
        QFETCH(QString, query);
        QFETCH(bool, accepted);
        // With false the browser does not follow the link, so the only redirect the listener sees
        // is the one this test sends.
        LoginBrowser browser(false);
        // Scripted for the rejected rows too. If the listener wrongly accepted one, the exchange
        // would succeed and show up as a result and a POST.
        _server.addFault(tokenReply(200, QByteArray("{\"access_token\":\"A1\",\"refresh_token\":\"R1\",\"token_type\":\"Bearer\",\"user_id\":\"alice\"}")));
        auto oauth = startedLogin();
        QSignalSpy results(oauth.get(), &OAuth::result);
        const QString state = linkQuery(*oauth).queryItemValue(QStringLiteral("state"));
        const RawReply reply = rawRequest(listenerPort(*oauth), redirectRequest(query.arg(state)));
        if (accepted) {
            QVERIFY2(reply.head.startsWith("HTTP/1.1 200 OK"), reply.head.constData());
            // No waiting is needed: rawRequest() runs the event loop until the listener closes the
            // connection, and the result has been emitted by then.
            QCOMPARE(results.size(), 1);
            QCOMPARE(results.at(0).at(0).value<OAuth::Result>(), OAuth::LoggedIn);
        } else {
            QVERIFY2(reply.head.startsWith("HTTP/1.1 404 Not Found"), reply.head.constData());
            QVERIFY(reply.body.contains("<h1>404 Not Found</h1>"));
            QVERIFY(results.isEmpty());
            // A 404 page alone would not prove enough; the code must not have been sent on to the
            // token endpoint either.
            QVERIFY(_server.requests("POST", tokenPath).isEmpty());
        }
    }

    // Shows that a request for another path neither ends the login nor blocks it, and that the
    // request line is judged only once it is complete.
    void otherPathsAndIncompleteLinesAreNotAnswered()
    {
        LoginBrowser browser(false);
        auto oauth = startedLogin();
        const quint16 port = listenerPort(*oauth);
        QVERIFY(rawRequest(port, "GET /favicon.ico HTTP/1.1\r\n\r\n").head.startsWith("HTTP/1.1 404"));

        // No line feed yet: no answer until the rest of the line arrives.
        _server.addFault(tokenReply(200, QByteArray("{\"access_token\":\"A1\",\"refresh_token\":\"R1\",\"token_type\":\"Bearer\",\"user_id\":\"alice\"}")));
        const QString state = linkQuery(*oauth).queryItemValue(QStringLiteral("state"));
        // A socket of its own, because rawRequest() sends its request in one piece and this one
        // has to arrive in two.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /?code=abc&state=" + state.toLatin1());
        // Pushes the half line out now. The rawRequest() that follows runs the event loop, which
        // gives the listener time to read it and, if it were wrong, to answer too early.
        QVERIFY(socket.waitForBytesWritten(5000));
        // A later complete request is answered while the first one still waits.
        QVERIFY(rawRequest(port, "GET /favicon.ico HTTP/1.1\r\n\r\n").head.startsWith("HTTP/1.1 404"));
        QCOMPARE(socket.bytesAvailable(), 0);
        QVERIFY(_server.requests("POST", tokenPath).isEmpty());
        socket.write(" HTTP/1.1\r\n\r\n");
        // Also stops waiting if the listener closes the connection; data received before the close
        // can still be read.
        QTRY_VERIFY(socket.bytesAvailable() > 0 || socket.state() != QAbstractSocket::ConnectedState);
        QVERIFY(socket.readAll().startsWith("HTTP/1.1 200 OK"));
    }

    // Each row pairs a token reply with the browser page and the result it leads to. The result
    // travels as int, and pageText is only a fragment that the page has to contain.
    void tokenReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QString>("pageText");
        QTest::addColumn<int>("result");
        QTest::newRow("success") << 200 << QByteArray(("{\"access_token\":\"A1\",\"refresh_token\":\"R1\",\"token_type\":\"Bearer\",\"user_id\":\"alice\"}"))
                                 << QByteArray("HTTP/1.1 200 OK") << "<h1>Login Successful</h1>" << int(OAuth::LoggedIn);
        // The message_url becomes the redirect target, but the success page is still sent as the
        // body.
        QTest::newRow("message url") << 200 << QByteArray(("{\"access_token\":\"A1\",\"refresh_token\":\"R1\",\"token_type\":\"Bearer\",\"user_id\":\"alice\",\"message_url\":\"https://cloud.example/welcome\"}"))
                                     << QByteArray("HTTP/1.1 303 See Other") << "<h1>Login Successful</h1>" << int(OAuth::LoggedIn);
        // The token type is compared with its case, so "bearer" counts as a missing field although
        // all fields are present.
        QTest::newRow("lower-case bearer") << 200 << QByteArray(("{\"access_token\":\"A1\",\"refresh_token\":\"R1\",\"token_type\":\"bearer\",\"user_id\":\"alice\"}"))
                                           << QByteArray("HTTP/1.1 500 Internal Server Error")
                                           << "The reply from the server did not contain all expected fields" << int(OAuth::Error);
        QTest::newRow("no refresh token") << 200 << QByteArray(("{\"access_token\":\"A1\",\"token_type\":\"Bearer\",\"user_id\":\"alice\"}"))
                                          << QByteArray("HTTP/1.1 500 Internal Server Error")
                                          << "The reply from the server did not contain all expected fields" << int(OAuth::Error);
        // The server's error text ends up in HTML, so "<x>" has to appear as "&lt;x&gt;".
        QTest::newRow("server error") << 400 << QByteArray(("{\"error\":\"invalid_grant <x>\"}")) << QByteArray("HTTP/1.1 500 Internal Server Error")
                                      << "Error returned from the server: <em>invalid_grant &lt;x&gt;</em>" << int(OAuth::Error);
        QTest::newRow("empty body") << 200 << QByteArray() << QByteArray("HTTP/1.1 500 Internal Server Error")
                                    << "Empty JSON from OAuth2 redirect" << int(OAuth::Error);
        // The expected text stops where the JSON parser's own message begins, so its wording does
        // not matter here.
        QTest::newRow("bad json") << 200 << QByteArray("{nope") << QByteArray("HTTP/1.1 500 Internal Server Error")
                                  << "Could not parse the JSON returned from the server: <br><em>" << int(OAuth::Error);
    }
    void tokenReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, statusLine);
        QFETCH(QString, pageText);
        QFETCH(int, result);
        LoginBrowser browser(false);
        // In place before the login starts, so it covers the whole exchange.
        LogCapture log;
        _server.addFault(tokenReply(status, body));
        auto oauth = startedLogin();
        QSignalSpy results(oauth.get(), &OAuth::result);
        const QString state = linkQuery(*oauth).queryItemValue(QStringLiteral("state"));
        const RawReply reply = rawRequest(listenerPort(*oauth), redirectRequest(QStringLiteral("code=abc&state=") + state));
        QVERIFY2(reply.head.startsWith(statusLine), reply.head.constData());
        QVERIFY2(QString::fromUtf8(reply.body).contains(pageText), reply.body.constData());
        QCOMPARE(results.size(), 1);
        QCOMPARE(int(results.at(0).at(0).value<OAuth::Result>()), result);
        if (statusLine.contains("303"))
            QVERIFY(reply.head.contains("\r\nLocation: https://cloud.example/welcome"));
        else
            QVERIFY(!reply.head.contains("Location:"));
        // The arguments after the result are user, access token and refresh token, in that order.
        // A failed login must not hand out a token, even when the reply contained one, as in "no
        // refresh token".
        if (result == OAuth::LoggedIn)
            QCOMPARE(results.at(0).mid(1), (QVariantList{QStringLiteral("alice"), QStringLiteral("A1"), QStringLiteral("R1")}));
        else
            QCOMPARE(results.at(0).at(2).toString(), QString());
        // Tokens of a failed reply stay out of the log.
        QCOMPARE(log.count(QStringLiteral("A1")) + log.count(QStringLiteral("R1")), 0);

        // The token request: the client's own authorization, the verifier, nothing of the account.
        const auto requests = _server.requests("POST", tokenPath);
        // Exactly one exchange for each row, so a failed reply is not retried.
        QCOMPARE(requests.size(), 1);
        const QByteArray client = Theme::instance()->oauthClientId().toUtf8() + ':' + Theme::instance()->oauthClientSecret().toUtf8();
        QCOMPARE(requests.first().header("Authorization"), "Basic " + client.toBase64());
        const QUrlQuery form(QString::fromLatin1(requests.first().body));
        QCOMPARE(form.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
        QCOMPARE(form.queryItemValue(QStringLiteral("code")), QStringLiteral("abc"));
        // 43 is the shortest verifier PKCE permits, the length of 32 random bytes in unpadded
        // base64url.
        QVERIFY(form.queryItemValue(QStringLiteral("code_verifier")).size() >= 43);
    }

    // A login by the wrong user is not a result. The browser gets a page with a link to try again,
    // the listener stays up on the same port with the same state, and only the right user ends the
    // login.
    void wrongAccountKeepsListening()
    {
        LoginBrowser browser(false);
        // Both replies apply once: the first exchange yields mallory, the second Jürgen.
        _server.addFault(tokenReply(200, QByteArray("{\"access_token\":\"A1\",\"refresh_token\":\"R1\",\"token_type\":\"Bearer\",\"user_id\":\"mallory\"}"), 1));
        _server.addFault(tokenReply(200, QByteArray("{\"access_token\":\"A2\",\"refresh_token\":\"R2\",\"token_type\":\"Bearer\",\"user_id\":\"Jürgen\"}"), 1));
        auto oauth = startedLogin(QStringLiteral("Jürgen"));
        QSignalSpy results(oauth.get(), &OAuth::result);
        const QString state = linkQuery(*oauth).queryItemValue(QStringLiteral("state"));
        const quint16 port = listenerPort(*oauth);

        const RawReply wrong = rawRequest(port, redirectRequest(QStringLiteral("code=abc&state=") + state));
        QVERIFY(wrong.head.startsWith("HTTP/1.1 200 OK"));
        const QString page = QString::fromUtf8(wrong.body);
        QVERIFY(page.contains(QStringLiteral("<h1>Wrong account</h1><p>You logged in with the account <em>mallory</em>, but must log in with the account <em>Jürgen</em>.")));
        // The page offers this login's own link again, which is why the second redirect below can
        // reuse the state read at the start.
        QVERIFY(page.contains(QStringLiteral("<a href='") + QString::fromLatin1(oauth->authorisationLink().toEncoded()) + QStringLiteral("'>click here</a>")));
        // Counts bytes, not letters.
        QVERIFY(wrong.head.contains("Content-Length: " + QByteArray::number(wrong.body.size())));
        // "Jürgen" has 6 letters but 7 bytes in UTF-8. Without this difference the Content-Length
        // check could not tell a byte count from a letter count.
        QVERIFY(wrong.body.size() > page.size());
        QVERIFY(results.isEmpty());

        const RawReply right = rawRequest(port, redirectRequest(QStringLiteral("code=def&state=") + state));
        QVERIFY(right.head.startsWith("HTTP/1.1 200 OK"));
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.at(0).at(1).toString(), QStringLiteral("Jürgen"));

        // Done: nothing more is exchanged.
        rawRequest(port, redirectRequest(QStringLiteral("code=ghi&state=") + state));
        // The exchanges for "abc" and "def" only; "ghi" must not add a third. The reply to that
        // last request is ignored because the listener may be gone.
        QCOMPARE(_server.requests("POST", tokenPath).size(), 2);
        QCOMPARE(results.size(), 1);
    }

    // A token issued for another user is revoked with itself, as a Bearer token (this server takes
    // no access token as a password here); the listener waits for the right one.
    void wrongAccountTokenIsRevoked()
    {
        // The server signs in bob while the login expects alice. No fault is added, so the
        // endpoint issues a real token whose revocation the server can confirm.
        const QString bob = QStringLiteral("bob");
        _server.setLoginFlowUser(bob);
        LoginBrowser browser;
        auto oauth = startedLogin(QStringLiteral("alice"));
        QSignalSpy results(oauth.get(), &OAuth::result);
        QTRY_VERIFY(browser.lastBody.contains("Wrong account"));
        const QString token = _endpoint->lastAccessToken();
        QVERIFY(!token.isEmpty());
        // Polled, because the revocation runs on its own after the page has been delivered. Once
        // the server rejects the token, the DELETE must be among the recorded requests.
        QTRY_VERIFY(!_server.checkPassword(bob, token));
        const auto deletes = _server.requests("DELETE", QLatin1String(Protocol::appPasswordPath));
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes.first().header("Authorization"), "Bearer " + token.toUtf8());
        QVERIFY(results.isEmpty());
        // Put back by hand, since init() leaves the login-flow user alone and
        // browserLoginEndToEnd() expects alice.
        _server.setLoginFlowUser(QStringLiteral("alice"));
    }

    // A token the server refuses to revoke (401) is reported, not taken as revoked.
    void refusedTokenRevocationIsReported()
    {
        QStringList reasons;
        const auto started = AppPasswordRevocation::revokeUnkeptAccessToken(
            _account, QStringLiteral("bob"), QStringLiteral("unknown-token"), [&reasons](const QString &reason) { reasons << reason; });
        // Requested says only that the request was sent. The outcome comes later through the
        // callback, so reasons has to stay alive until then.
        QCOMPARE(started, AppPasswordRevocation::Requested);
        QTRY_COMPARE(reasons.size(), 1);
        QVERIFY2(reasons.first().contains(QLatin1String("401")), qPrintable(reasons.first()));
        const auto deletes = _server.requests("DELETE", QLatin1String(Protocol::appPasswordPath));
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes.first().header("Authorization"), QByteArray("Bearer unknown-token"));
    }

    // User ids are text, not markup, on the wrong-account page.
    void wrongAccountPageEscapesUserIds()
    {
        LoginBrowser browser(false);
        _server.addFault(tokenReply(200, QByteArray(R"({"access_token":"A1","refresh_token":"R1","token_type":"Bearer","user_id":"<b>mallory</b>&co"})"), 1));
        auto oauth = startedLogin(QStringLiteral("<i>alice</i>"));
        const QString state = linkQuery(*oauth).queryItemValue(QStringLiteral("state"));
        const RawReply wrong = rawRequest(listenerPort(*oauth), redirectRequest(QStringLiteral("code=abc&state=") + state));
        const QString page = QString::fromUtf8(wrong.body);
        QVERIFY2(page.contains(QStringLiteral("You logged in with the account <em>&lt;b&gt;mallory&lt;/b&gt;&amp;co</em>, "
                                              "but must log in with the account <em>&lt;i&gt;alice&lt;/i&gt;</em>.")),
                 qPrintable(page));
        // The page's own markup uses neither tag, so either one could only come from an unescaped
        // user id.
        QVERIFY(!page.contains(QStringLiteral("<b>")));
        QVERIFY(!page.contains(QStringLiteral("<i>")));
    }

    // Nothing is scripted here: the browser follows the link, the listener takes the redirect and
    // the endpoint issues the token, which is then tried against the server.
    void browserLoginEndToEnd()
    {
        LoginBrowser browser;
        auto oauth = startedLogin(QStringLiteral("alice"));
        QSignalSpy results(oauth.get(), &OAuth::result);
        QTRY_COMPARE(results.size(), 1);
        QCOMPARE(results.at(0).at(0).value<OAuth::Result>(), OAuth::LoggedIn);
        QCOMPARE(results.at(0).at(1).toString(), QStringLiteral("alice"));
        // The result can arrive before the browser has read its page, hence the second wait.
        QTRY_COMPARE(browser.lastStatus, 200);
        QVERIFY(browser.lastBody.contains("Login Successful"));

        // The server takes the access token as a Bearer login.
        QNetworkAccessManager network;
        // A plain network manager that knows nothing of the account, so the Bearer header is the
        // only credential sent.
        QNetworkRequest request(_server.davUrl(QStringLiteral("alice")));
        request.setRawHeader("Authorization", "Bearer " + results.at(0).at(2).toString().toUtf8());
        request.setRawHeader("Depth", "0");
        QNetworkReply *reply = network.sendCustomRequest(request, "PROPFIND");
        QTRY_VERIFY(reply->isFinished());
        // 207 Multi-Status is the success answer to a PROPFIND; a rejected token would not get it.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 207);
        delete reply;
    }

    // startedLogin() cannot be used here. The result is emitted inside start(), so the spy must be
    // attached before it, and the count is checked without running the event loop.
    void refusingBrowserIsNotSupported()
    {
        auto oauth = std::make_unique<OAuth>(_account.data(), nullptr);
        QSignalSpy results(oauth.get(), &OAuth::result);
        oauth->start(); // no URL handler: the desktop cannot open it
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.at(0).at(0).value<OAuth::Result>(), OAuth::NotSupported);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its generated moc code has to be included
// below.
QTEST_MAIN(TestOAuth)
#include "testoauth.moc"
