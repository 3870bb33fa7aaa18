// SPDX-License-Identifier: GPL-2.0-or-later
// The server check against the test server: found, not found, the fallback folder, permanent
// and temporary redirect chains, an oversize answer and the time-out.
#include "checkserverjob.h"
#include "jobwait.h"
#include "davjobfixture.h"

#include <QJsonDocument>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Keeps testTimeout() short, as that run has to wait the whole time.
constexpr int shortTimeoutMs = 200;

// What one run of the job reported. The defaults mean that no signal came, so run() can add up the
// three flags.
struct Outcome
{
    bool found = false;
    QUrl url;
    QJsonObject info;
    bool notFound = false;
    int notFoundStatus = 0;
    bool timedOut = false;
};
} // namespace

// One server and one account serve all tests, and init() puts the server back to its defaults
// before each. A test first shapes the server's answers through the status path, faults or
// redirects, then calls run(), which turns the job's signals into an Outcome. The recorded GET
// requests show which addresses the job tried.
class TestCheckServerJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;
    QJsonObject _defaultStatus;

    // The server's address with its path replaced, for comparing with the URL a job reports.
    QUrl at(const QString &path) const
    {
        QUrl url = _server.url();
        url.setPath(path);
        return url;
    }

    // Runs one job to its end. The helper returns once the job has been deleted, so the lambdas'
    // reference to the local Outcome is not used after this function returns. A time-out of 0
    // leaves the job's own setting alone.
    Outcome run(int timeoutMs = 0)
    {
        Outcome o;
        auto job = new CheckServerJob(_account);
        connect(job, &CheckServerJob::instanceFound, this, [&o](const QUrl &url, const QJsonObject &info) {
            o.found = true;
            o.url = url;
            o.info = info;
        });
        connect(job, &CheckServerJob::instanceNotFound, this, [&o](QNetworkReply *reply) {
            o.notFound = true;
            // A reply without an HTTP status gives 0 here, as an invalid QVariant converts to 0.
            o.notFoundStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        connect(job, &CheckServerJob::timeout, this, [&o] { o.timedOut = true; });
        if (timeoutMs)
            job->setTimeout(timeoutMs);
        // The check macros return without a value, so they need a void lambda. A failed check
        // leaves just the lambda, and run() still returns its Outcome.
        [&] {
            QVERIFY(startAndWaitForDeletion(job));
            // Exactly one of the three signals reports.
            QCOMPARE(int(o.found) + int(o.notFound) + int(o.timedOut), 1);
        }();
        return o;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServerWithAccount(_server, &_account));
        // Kept because testInstalledFalseStillFound() edits the server's status in place; init()
        // restores it from here.
        _defaultStatus = _server.status();
    }

    void init()
    {
        // Leftover faults would change the next test's answers, and leftover requests would spoil
        // its GET counts.
        _server.clearFaults();
        _server.clearRequests();
        _server.setStatusPath(QStringLiteral("/status.php"));
        _server.status() = _defaultStatus;
    }

    void testFound()
    {
        const Outcome o = run();
        QVERIFY(o.found);
        QCOMPARE(o.url, _account->url());
        QCOMPARE(CheckServerJob::version(o.info), QString("30.0.0.0"));
        QCOMPARE(CheckServerJob::versionString(o.info), QString("30.0.0"));
        QVERIFY(CheckServerJob::installed(o.info));
        // A failed login never reaches the account: the check carries no demand for one.
        QCOMPARE(_server.requests("GET").size(), 1);
    }

    void testInstalledFalseStillFound()
    {
        // An "installed" of false is still an answer from an instance. Compare the "other json"
        // row of testNotFound_data(), which lacks the key and is not found.
        _server.status().insert(QStringLiteral("installed"), false);
        const Outcome o = run();
        QVERIFY(o.found);
        QVERIFY(!CheckServerJob::installed(o.info));
    }

    void testStatusOfEmptyObject()
    {
        QCOMPARE(CheckServerJob::version({}), QString());
        QCOMPARE(CheckServerJob::versionString({}), QString());
        QVERIFY(!CheckServerJob::installed({}));
    }

    void testFallbackFolder()
    {
        // The first GET, for /status.php, finds nothing and the second one hits. The reported URL
        // is the address that answered without its "/status.php" part.
        _server.setStatusPath(QStringLiteral("/corvane/status.php"));
        const Outcome o = run();
        QVERIFY(o.found);
        // Later requests must go below the folder that answered.
        QCOMPARE(o.url, at(QStringLiteral("/corvane")));
        const auto gets = _server.requests("GET");
        QCOMPARE(gets.size(), 2);
        QCOMPARE(gets[0].path, QString("/status.php"));
        QCOMPARE(gets[1].path, QString("/corvane/status.php"));
    }

    void testNotFound_data()
    {
        QTest::addColumn<QString>("statusPath");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<QByteArray>("faultBody");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<int>("gets");

        // The one row with two GETs: both the plain address and the fallback folder answer 404. In
        // the other rows something answers at the first address, so the fallback is not tried.
        QTest::newRow("nowhere") << QStringLiteral("/elsewhere/status.php") << 0 << QByteArray() << 404 << 2;
        // The body alone would pass as a status, so this row shows that the HTTP status decides.
        QTest::newRow("server error") << QStringLiteral("/status.php") << 500 << QByteArray("{\"installed\":true}") << 500 << 1;
        QTest::newRow("html") << QStringLiteral("/status.php") << 200 << QByteArray("<html>hello</html>") << 200 << 1;
        QTest::newRow("other json") << QStringLiteral("/status.php") << 200 << QByteArray("{\"product\":\"x\"}") << 200 << 1;
        QTest::newRow("empty body") << QStringLiteral("/status.php") << 200 << QByteArray() << 200 << 1;
        // Well-formed and with the right key; what rules it out is the padding of 5000 bytes.
        QTest::newRow("oversize") << QStringLiteral("/status.php") << 200
                                  << QByteArray("{\"installed\":true,\"pad\":\"" + QByteArray(5000, 'x') + "\"}") << 200 << 1;
    }

    void testNotFound()
    {
        QFETCH(QString, statusPath);
        QFETCH(int, faultStatus);
        QFETCH(QByteArray, faultBody);
        QFETCH(int, expectedStatus);
        QFETCH(int, gets);
        _server.setStatusPath(statusPath);
        // A faultStatus of 0 means no fault, so the server answers by itself.
        if (faultStatus) {
            ServerFault fault;
            fault.method = "GET";
            fault.path = QStringLiteral("/status.php");
            fault.status = faultStatus;
            fault.body = faultBody;
            _server.addFault(fault);
        }
        const Outcome o = run();
        QVERIFY(o.notFound);
        QCOMPARE(o.notFoundStatus, expectedStatus);
        QCOMPARE(_server.requests("GET").size(), gets);
    }

    void testRedirects_data()
    {
        QTest::addColumn<QList<int>>("statuses"); // one redirect per hop: /status.php -> /h1/status.php -> ...
        QTest::addColumn<QString>("expectedPath");

        QTest::newRow("permanent") << QList<int> { 301 } << QStringLiteral("/h1");
        QTest::newRow("two permanent, last wins") << QList<int> { 308, 308 } << QStringLiteral("/h2");
        // A null path stands for the account's own URL. The 301 does not count here because a
        // temporary hop came before it; in the next row the permanent hop comes first, so /h1 is
        // kept although the chain ends at /h2.
        QTest::newRow("temporary first") << QList<int> { 302, 301 } << QString();
        QTest::newRow("permanent then temporary") << QList<int> { 301, 307 } << QStringLiteral("/h1");
    }

    void testRedirects()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QString, expectedPath);
        // For { 301, 307 } this sets up /status.php to /h1/status.php with 301, then
        // /h1/status.php to /h2/status.php with 307. The last target is then made the real status
        // path, so the chain ends in a valid answer.
        QString from = QStringLiteral("/status.php");
        for (int i = 0; i < statuses.size(); ++i) {
            const QString to = QStringLiteral("/h%1/status.php").arg(i + 1);
            _server.addRedirect("GET", from, statuses[i], to.toUtf8());
            from = to;
        }
        _server.setStatusPath(from);
        const Outcome o = run();
        QVERIFY(o.found);
        QCOMPARE(o.url, expectedPath.isNull() ? _account->url() : at(expectedPath));
    }

    void testTimeout()
    {
        ServerFault fault;
        fault.method = "GET";
        fault.path = QStringLiteral("/status.php");
        // The request is never answered, so the short time-out is what ends the run.
        fault.delivery.mode = ReplyDelivery::Mode::NoReply;
        _server.addFault(fault);
        const Outcome o = run(shortTimeoutMs);
        QVERIFY(o.timedOut);
    }

    // Without credentials there is no access manager and so no reply: the job says so at
    // once and goes, instead of waiting for its time-out.
    void testNoReplyWithoutCredentials()
    {
        AccountPtr bare = Account::create();
        bare->setUrl(_server.url());
        // run() reads _account, so the bare account is swapped in for one call. A failed check
        // inside run() does not leave this function, so the swap back is still reached and later
        // tests keep their account.
        std::swap(_account, bare);
        const Outcome o = run();
        std::swap(_account, bare);
        QVERIFY(o.timedOut);
        QVERIFY(_server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCheckServerJob)
#include "testcheckserverjob.moc"
