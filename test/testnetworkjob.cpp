// SPDX-License-Identifier: GPL-2.0-or-later
#include "abstractnetworkjob.h"
#include "netfixture.h"
#include "simplenetworkjob.h"
#include "testcertificates.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Sends GET jobs to a local test server and checks how they time out, follow redirects, word their
// errors and number their requests. Each test first tells the server how to answer, then starts a
// job with startGet() and runs the event loop until the job has finished. The job deletes itself
// after that, so the finish handler copies what the test needs into an Outcome. Server and account
// are shared by the whole run, and init() clears faults and recorded requests so that the request
// counts belong to one test.
constexpr int shortTimeoutMs = 300;
using Headers = QList<QPair<QByteArray, QByteArray>>;

// The attribute holds a number, which becomes decimal text such as "302". Without an HTTP answer
// the attribute is unset and the result is empty.
QByteArray statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toByteArray();
}

// Keeps what a job reported; the job itself deletes itself after finishing.
struct Outcome
{
    bool done = false;
    QString errorString;
    QString parsedError;
    QByteArray status;
    QUrl url;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// The job keeps the bare outcome pointer, so the caller's object must live until done is set. The
// returned job may be used only before it finishes, since it then deletes itself.
SimpleNetworkJob *startGet(const AccountPtr &account, const QUrl &url, Outcome *outcome, bool parseBody = false)
{
    auto job = new SimpleNetworkJob(account);
    // Connected before the request starts so that no finish can be missed. The reply is read
    // inside the handler, while job and reply still exist.
    QObject::connect(job, &SimpleNetworkJob::finishedSignal, job, [job, outcome, parseBody](QNetworkReply *reply) {
        outcome->done = true;
        outcome->errorString = job->errorString();
        if (parseBody)
            outcome->parsedError = job->errorStringParsingBody();
        outcome->status = statusOf(reply);
        outcome->url = reply->request().url();
        outcome->error = reply->error();
    });
    job->startRequest("GET", url);
    return job;
}

QUrl at(const TestServer &server, const QString &path)
{
    QUrl url = server.url();
    url.setPath(path);
    return url;
}
} // namespace

class TestNetworkJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void init()
    {
        _server.clearFaults();
        _server.clearRequests();
    }

    void testDefaultTimeout()
    {
        // httpTimeout is static and shared by all jobs, so its value is put back at the end. It
        // counts seconds while the job counts milliseconds: 45 becomes 45000, and 0 means unset
        // and gives the default of 300000.
        const int saved = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 0;
        SimpleNetworkJob defaultJob(_account);
        QCOMPARE(defaultJob.timeoutMsec(), 300000);
        AbstractNetworkJob::httpTimeout = 45;
        SimpleNetworkJob configuredJob(_account);
        QCOMPARE(configuredJob.timeoutMsec(), 45000);
        AbstractNetworkJob::httpTimeout = saved;
    }

    void testSilentServerTimesOut()
    {
        ServerFault silent;
        silent.path = QStringLiteral("/silent");
        // The server takes the request and never answers, so only the job's own timer can end it.
        silent.delivery.mode = ReplyDelivery::Mode::NoReply;
        _server.addFault(silent);

        Outcome outcome;
        auto job = startGet(_account, at(_server, QStringLiteral("/silent")), &outcome);
        job->setTimeout(shortTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 5000);
        QCOMPARE(outcome.errorString, QStringLiteral("Connection timed out"));
        // The time-out aborts the reply, which leaves the cancelled code here, while the text
        // above names the real cause.
        QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
    }

    void testDrippingServerDoesNotTimeOut()
    {
        ServerFault drip;
        drip.path = QStringLiteral("/drip");
        drip.status = 200;
        // 20 drips 100 ms apart: the reply takes more than twice the job's time-out.
        drip.body = QByteArray(80, 'x');
        drip.delivery.mode = ReplyDelivery::Mode::Drip;
        drip.delivery.dripBytes = 4;
        drip.delivery.dripIntervalMs = 100;
        _server.addFault(drip);

        Outcome outcome;
        auto job = startGet(_account, at(_server, QStringLiteral("/drip")), &outcome);
        // 800 ms is well above the 100 ms between two pieces but below the 2000 ms of the whole
        // reply (80 bytes, 4 at a time). The job can only succeed if arriving data restarts its
        // timer.
        job->setTimeout(800);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.status, QByteArray("200"));
    }

    void testRedirectChainStopsAtLimit()
    {
        // The chain runs from /hop0 to /hop12, longer than a job follows, so the stop comes from
        // the limit and not from the end of the chain.
        for (int hop = 0; hop < 12; ++hop)
            _server.addRedirect("GET", QStringLiteral("/hop%1").arg(hop), 302, "/hop" + QByteArray::number(hop + 1));

        Outcome outcome;
        auto job = startGet(_account, at(_server, QStringLiteral("/hop0")), &outcome);
        QSignalSpy redirected(job, &AbstractNetworkJob::redirected);
        // Has to be registered before the warning is logged. The test also fails if the warning
        // never comes, so this line is a check as well.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Redirect loop detected!")));
        QTRY_VERIFY(outcome.done);

        // Nine redirects are followed, which makes ten requests, /hop0 to /hop9. The tenth answer
        // is again a 302 and is handed out as the job's result.
        QCOMPARE(redirected.count(), 9);
        QCOMPARE(outcome.status, QByteArray("302"));
        QCOMPARE(outcome.url.path(), QStringLiteral("/hop9"));
        const auto requests = _server.requests("GET");
        QCOMPARE(requests.size(), 10);
        // Every send, resends included, carries a request id of its own.
        QSet<QByteArray> ids;
        for (const auto &request : requests)
            ids.insert(request.header("X-Request-ID"));
        QCOMPARE(ids.size(), 10);
    }

    void testSelfRedirectRefused()
    {
        // The location is the absolute URL of the request itself, so the job stops at the first
        // answer and the server sees a single request.
        _server.addRedirect("GET", QStringLiteral("/self"), 301, _server.url().toEncoded() + "/self");
        Outcome outcome;
        startGet(_account, at(_server, QStringLiteral("/self")), &outcome);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Redirect loop detected!")));
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.status, QByteArray("301"));
        QCOMPARE(_server.requests("GET").size(), 1);
    }

    void testRelativeLocationResolved()
    {
        // A location without a leading slash replaces the last segment of the requested path:
        // "new" seen from /dir/old gives /dir/new.
        _server.addRedirect("GET", QStringLiteral("/dir/old"), 302, "new");
        Outcome outcome;
        startGet(_account, at(_server, QStringLiteral("/dir/old")), &outcome);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.url.path(), QStringLiteral("/dir/new"));
        QCOMPARE(_server.requests("GET", QStringLiteral("/dir/new")).size(), 1);
    }

    void testReceiverCanStopRedirects()
    {
        _server.addRedirect("GET", QStringLiteral("/moved"), 302, "/target");
        Outcome outcome;
        auto job = startGet(_account, at(_server, QStringLiteral("/moved")), &outcome);
        // The signal is emitted before the request is sent again, and the job looks at the flag
        // after that, so a receiver can still stop the redirect. The 302 then becomes the final
        // result.
        connect(job, &AbstractNetworkJob::redirected, job, [job] { job->setFollowRedirects(false); });
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.status, QByteArray("302"));
        QVERIFY(_server.requests("GET", QStringLiteral("/target")).isEmpty());
    }

    void testCrossOriginRedirectCarriesNoCredentials()
    {
        // A second server listens on a port of its own, which is enough to make its URL another
        // origin.
        TestServer other;
        QVERIFY(startServer(other));
        QUrl target = other.url();
        target.setPath(QStringLiteral("/landing"));
        _server.addRedirect("GET", QStringLiteral("/away"), 302, target.toEncoded());

        Outcome outcome;
        startGet(_account, at(_server, QStringLiteral("/away")), &outcome);
        QTRY_VERIFY(outcome.done);

        QCOMPARE(_server.requests("GET", QStringLiteral("/away")).size(), 1);
        // Shows that the credentials were sent to the first server. Otherwise their absence at the
        // second one would prove nothing.
        QVERIFY(_server.requests("GET", QStringLiteral("/away")).first().hasHeader("Authorization"));
        const auto landed = other.requests("GET", QStringLiteral("/landing"));
        QCOMPARE(landed.size(), 1);
        QVERIFY(!landed.first().hasHeader("Authorization"));
        QVERIFY(!landed.first().hasHeader("Cookie"));
    }

    void testErrorTexts_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QString>("parsed");
        const QByteArray xmlError = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                    "<s:exception>Sabre\\DAV\\Exception\\Forbidden</s:exception>"
                                    "<s:message>Quota exceeded</s:message></d:error>";
        // %1 is the place of the request URL, which the test fills in through withUrl().
        const QString replied = QStringLiteral("Server replied \"403 Forbidden\" to \"GET %1\"");
        // The bytes c3 a9 are "é" in UTF-8, so the header must be decoded as such. The body holds
        // a message too, yet the parsed text stays that of the header.
        QTest::newRow("header wins, body not appended")
            << Headers{{"SK-ErrorString", "Locked by Bob \xc3\xa9"}} << xmlError
            << QStringLiteral("Locked by Bob é") << QStringLiteral("Locked by Bob é");
        QTest::newRow("xml body message appended") << Headers{} << xmlError << replied
                                                   << replied + QStringLiteral(" (Quota exceeded)");
        QTest::newRow("plain body") << Headers{} << QByteArray("not xml") << replied << replied;
    }

    void testErrorTexts()
    {
        QFETCH(Headers, headers);
        QFETCH(QByteArray, body);
        QFETCH(QString, errorString);
        QFETCH(QString, parsed);

        ServerFault forbidden;
        forbidden.path = QStringLiteral("/forbidden");
        forbidden.status = 403;
        forbidden.body = body;
        forbidden.headers = headers;
        _server.addFault(forbidden);

        const QUrl url = at(_server, QStringLiteral("/forbidden"));
        Outcome outcome;
        startGet(_account, url, &outcome, true);
        QTRY_VERIFY(outcome.done);
        // Only texts with a place marker go through arg(), which logs a warning when there is
        // nothing to replace.
        const auto withUrl = [&url](const QString &text) {
            return text.contains(QLatin1String("%1")) ? text.arg(url.toDisplayString()) : text;
        };
        QCOMPARE(outcome.errorString, withUrl(errorString));
        QCOMPARE(outcome.parsedError, withUrl(parsed));
    }

    void testErrorTextHidesLockToken_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("http status") << 423;
        // Status 0 is no HTTP status: the test then lets the connection itself fail, because that
        // error text is built without any server answer.
        QTest::newRow("network error") << 0;
    }

    // A failed request on a locked encrypted folder must not put its lock token in a log line.
    void testErrorTextHidesLockToken()
    {
        QFETCH(int, status);
        const QString token = QStringLiteral("tok3nSecret42");
        QUrl url = at(_server, QStringLiteral("/locked"));
        // The token travels in the query, so an error text that quotes the full URL would show it.
        url.setQuery(QStringLiteral("e2e-token=") + token);
        if (status != 0) {
            ServerFault locked;
            locked.path = QStringLiteral("/locked");
            locked.status = status;
            _server.addFault(locked);
        } else {
            url.setPort(1); // nothing listens there
        }
        Outcome outcome;
        startGet(_account, url, &outcome);
        QTRY_VERIFY(outcome.done);
        // An empty text would pass the next check without proving anything.
        QVERIFY(!outcome.errorString.isEmpty());
        QVERIFY2(!outcome.errorString.contains(token), qPrintable(outcome.errorString));
    }

    void testExtractErrorMessage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("exception");
        // The prefix s is bound to "x" here and the exception is still found, so the lookup does
        // not depend on the usual sabredav namespace.
        QTest::newRow("empty message falls back to exception")
            << QByteArray("<d:error xmlns:d=\"DAV:\" xmlns:s=\"x\"><s:exception>E</s:exception><s:message></s:message></d:error>")
            << "E" << "E";
        // The root element is not an error, so the message inside it is not taken and both results
        // stay empty.
        QTest::newRow("other root") << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><message>M</message></d:multistatus>")
                                    << "" << "";
        QTest::newRow("not xml") << QByteArray("{\"message\":\"M\"}") << "" << "";
    }

    void testExtractErrorMessage()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, exception);
        QCOMPARE(extractErrorMessage(body), message);
        QCOMPARE(extractException(body), exception);
    }

    void testRetrySendsFreshRequestId()
    {
        Outcome outcome;
        auto job = startGet(_account, at(_server, QStringLiteral("/remote.php/dav/files/alice/")), &outcome);
        const QByteArray firstId = job->requestId();
        QVERIFY(!firstId.isEmpty());
        // Called before the test returns to the event loop, so the first request has not finished
        // yet. The retry must take a new id, not reuse the first one.
        job->retry();
        const QByteArray secondId = job->requestId();
        QVERIFY(secondId != firstId);
        QTRY_VERIFY(outcome.done);
        // The first send may or may not have reached the server, so only the last recorded request
        // is compared.
        QCOMPARE(_server.requests("GET").last().header("X-Request-ID"), secondId);
    }

    void testRejectedLoginInvalidatesCredentials()
    {
        // An account of its own, so that the rejected login does not touch the credentials of the
        // shared one.
        AccountPtr wrong = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("wrong"));
        QSignalSpy invalid(wrong.data(), &Account::invalidCredentials);
        Outcome outcome;
        startGet(wrong, at(_server, QStringLiteral("/remote.php/dav/files/alice/")), &outcome);
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.status, QByteArray("401"));
        QCOMPARE(invalid.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestNetworkJob)
#include "testnetworkjob.moc"
