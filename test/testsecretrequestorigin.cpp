// SPDX-License-Identifier: GPL-2.0-or-later
// A request that carries a secret of its own (a refresh token, an authorization code and
// verifier, a login-flow poll token, a share password, an encrypted private key or a lock
// token) never follows a redirect to another origin: another host and another port get
// nothing, and nothing they could answer signs the account out.
#include "clientsideencryptionjobs.h"
#include "credsfixture.h"
#include "encryptionhelper.h"
#include "flow2auth.h"
#include "loginbrowser.h"
#include "manualclock.h"
#include "memorykeychain.h"
#include "oauth.h"
#include "ocssharejob.h"
#include "protocolconstants.h"
#include "testserver.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <functional>
#include <memory>

using namespace SKV;
using namespace SKV::Test;

namespace {
const QString alice = QStringLiteral("alice");
const QString refreshToken = QStringLiteral("refresh-secret");
constexpr int boundMs = 5000;

// Starts the request on the account; the answer tells when everything it set off has ended.
using Done = std::function<bool()>;
using StartRequest = std::function<Done(const AccountPtr &)>;

// The returned check turns true once the job object is destroyed, which is when QPointer becomes
// null. It suits jobs that delete themselves; one that stays alive runs into the caller's time
// limit instead.
Done whenGone(QObject *job)
{
    const QPointer<QObject> guarded(job);
    return [guarded] { return guarded.isNull(); };
}

// Keeps the object alive until its signal came.
template <typename Object, typename Signal>
Done whenSignalled(std::shared_ptr<Object> object, Signal signal)
{
    // The spy is connected before control returns to the event loop, so a signal that arrives
    // before the first check is still counted. Capturing the object and the spy together keeps
    // both alive for as long as the returned function exists.
    auto spy = std::make_shared<QSignalSpy>(object.get(), signal);
    return [object, spy] { return !spy->isEmpty(); };
}

// The cast is unchecked, so the account must have been built with TestHttpCredentials, as the test
// body does. The returned check holds a bare pointer and must not be called after those
// credentials are gone.
Done tokenRefresh(const AccountPtr &account)
{
    auto credentials = static_cast<TestHttpCredentials *>(account->credentials());
    credentials->refreshAccessToken();
    return [credentials] { return !credentials->isRenewing(); };
}

// Plays the browser's part of the login: it takes the redirect address and the state out of the
// authorisation link, then calls that address with a code. The OAuth object can then post the code
// to the token path, which is the request under test.
Done codeExchange(const AccountPtr &account)
{
    auto browser = std::make_shared<LoginBrowser>(false);
    auto oauth = std::make_shared<OAuth>(account.data(), nullptr);
    oauth->start();
    const QUrlQuery link(oauth->authorisationLink());
    // The redirect address is itself a URL inside a query value, so it has to be fully
    // percent-decoded before QUrl can split it into host, port and path.
    QUrl listener(link.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    listener.setHost(QStringLiteral("127.0.0.1"));
    // The state is copied back unchanged from the link, which ties the answer to this login
    // attempt; setQuery replaces the whole query of the listener address.
    listener.setQuery(QStringLiteral("code=abc123&state=") + link.queryItemValue(QStringLiteral("state")));
    // The browser coming back from the login page with the code.
    auto network = std::make_shared<QNetworkAccessManager>();
    network->get(QNetworkRequest(listener));
    const Done result = whenSignalled(oauth, &OAuth::result);
    return [browser, network, result] { return result(); };
}

// Runs in two stages: the flow has to reach its countdown before a poll can be asked for, so this
// function already spins the event loop while it waits for the first stage.
Done flowPoll(const AccountPtr &account)
{
    auto browser = std::make_shared<LoginBrowser>(false);
    auto flow = std::make_shared<Flow2Auth>(account.data(), nullptr);
    // Connected before start(), so no early status change is missed. The wait below looks at the
    // latest status, because others may come before the countdown.
    QSignalSpy status(flow.get(), &Flow2Auth::statusChanged);
    flow->start();
    const bool polling = QTest::qWaitFor([&status] {
        return !status.isEmpty() && status.last().at(0).value<Flow2Auth::PollStatus>() == Flow2Auth::PollCountdown;
    }, boundMs);
    // QVERIFY returns without a value and cannot be used in this function. A condition that never
    // holds passes the failure on: the test body's own wait then times out and reports it.
    if (!polling)
        return [] { return false; };
    // Asks for the poll directly instead of waiting for the countdown to run out.
    flow->slotPollNow();
    const Done result = whenSignalled(flow, &Flow2Auth::result);
    return [browser, result] { return result(); };
}

Done newSharePassword(const AccountPtr &account)
{
    auto job = new OcsShareJob(account);
    job->createLinkShare(QStringLiteral("/Documents"), QString(), QStringLiteral("share-secret"));
    return whenGone(job);
}

// No share with the id 7 is created here. The redirect matches by path prefix and so answers for
// anything below the shares path.
Done changedSharePassword(const AccountPtr &account)
{
    auto job = new OcsShareJob(account);
    job->setPassword(QStringLiteral("7"), QStringLiteral("share-secret"));
    return whenGone(job);
}

// The job gets its path without a leading slash, while the data row for the same request adds one,
// because the server compares absolute paths.
Done privateKey(const AccountPtr &account)
{
    auto job = new StorePrivateKeyApiJob(account, e2eeBaseUrl() + QStringLiteral("private-key"));
    job->setPrivateKey("wrapped-private-key");
    job->start();
    return whenGone(job);
}

Done metadataWithLockToken(const AccountPtr &account)
{
    auto job = new UpdateMetadataApiJob(account, "42", "bWV0YWRhdGE=", "lock-token-secret");
    job->start();
    return whenGone(job);
}

// One kind of request before it is combined with statuses and targets. The method and the path
// prefix serve twice: to choose which request gets redirected and to count how often it arrived.
struct SecretRequest
{
    const char *name;
    QByteArray method;
    QString path; // a prefix of the request's path
    StartRequest start;
};

// AnotherPort uses the second server's own URL. AnotherHost changes the host name in it as well.
enum class Target { AnotherHost, AnotherPort };
} // namespace

// Both types travel through QVariant as test data columns, which needs this declaration, and the
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(StartRequest)
Q_DECLARE_METATYPE(Target)

class TestSecretRequestOrigin : public QObject
{
    Q_OBJECT

    std::unique_ptr<MemoryKeychain> _keychain;
    std::unique_ptr<ManualClock> _clock;

private Q_SLOTS:
    // QSignalSpy stores signal arguments as QVariant, so these types must be registered before the
    // first spy is made. The flow poll reads a PollStatus back out of its spy.
    void initTestCase()
    {
        qRegisterMetaType<OAuth::Result>();
        qRegisterMetaType<Flow2Auth::Result>();
        qRegisterMetaType<Flow2Auth::PollStatus>();
    }

    void init()
    {
        // Qt Test calls init and cleanup around each data row, so no stored secret or clock
        // setting passes from one row to the next.
        _keychain = std::make_unique<MemoryKeychain>();
        _clock = std::make_unique<ManualClock>();
    }

    void cleanup()
    {
        // Torn down in the reverse order of init.
        _clock.reset();
        _keychain.reset();
    }

    // Seven requests, four statuses and two targets give 56 rows.
    void redirectedSecretStaysHome_data()
    {
        QTest::addColumn<StartRequest>("request");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<Target>("target");

        const QString sharesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");
        const QString e2eePath = QLatin1Char('/') + e2eeBaseUrl();
        const QVector<SecretRequest> requests{
            {"token refresh", "POST", QLatin1String(Protocol::oauthTokenPath), tokenRefresh},
            {"code exchange", "POST", QLatin1String(Protocol::oauthTokenPath), codeExchange},
            {"login flow poll", "POST", QLatin1String(Protocol::loginFlowV2PollPath), flowPoll},
            {"new share password", "POST", sharesPath, newSharePassword},
            {"changed share password", "PUT", sharesPath, changedSharePassword},
            {"private key", "POST", e2eePath + QStringLiteral("private-key"), privateKey},
            {"metadata with lock token", "PUT", e2eePath + QStringLiteral("meta-data"), metadataWithLockToken},
        };
        for (const SecretRequest &request : requests) {
            // Clients may turn a POST into a GET without a body after 301 or 302, while 307 and
            // 308 keep the method and the body. The last two would therefore carry the secret
            // along if they were followed.
            for (const int status : {301, 302, 307, 308}) {
                QTest::addRow("%s, %d to another host", request.name, status)
                    << request.start << request.method << request.path << status << Target::AnotherHost;
                QTest::addRow("%s, %d to another port", request.name, status)
                    << request.start << request.method << request.path << status << Target::AnotherPort;
            }
        }
    }

    void redirectedSecretStaysHome()
    {
        QFETCH(StartRequest, request);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(Target, target);

        TestServer own;
        own.addUser(alice, QStringLiteral("secret"));
        own.setLoginFlowUser(alice);
        QVERIFY(own.start());
        // The other origin keeps whatever reaches it and refuses it as a server that does not
        // know the login would.
        TestServer other;
        QVERIFY(other.start());
        other.addFault(ServerFault::on("*", QStringLiteral("/")).byPrefix().answer(401).header("WWW-Authenticate", "Basic realm=\"other\""));

        QUrl location = other.url();
        if (target == Target::AnotherHost)
            location.setHost(QStringLiteral("localhost"));
        location.setPath(path);
        // Only this method and path prefix are redirected, so the steps that lead up to the
        // request, such as starting the login flow, get the server's normal answers.
        own.addFault(ServerFault::on(method, path).byPrefix().answer(status).header("Location", location.toEncoded()));

        auto credentials = new TestHttpCredentials(alice, QStringLiteral("access-token"), QByteArray(), QByteArray());
        // Gives the token refresh something to send, and the last check of the test something to
        // compare with.
        credentials->setRefreshToken(refreshToken);
        AccountPtr account = makeCredentialsAccount(own.url(), {{QStringLiteral("oauth"), true}}, credentials);
        // Connected before the request starts, so a sign-out at any moment of the exchange is
        // recorded.
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);

        const Done done = request(account);
        // Waiting runs the event loop, in which both servers and the request make progress. The
        // checks below are meaningful only after the request has ended.
        QVERIFY(QTest::qWaitFor(done, boundMs));
        // The request went to its own server once: a refused redirect is not sent again.
        int sentHome = 0;
        for (const HttpRequest &sent : own.requests(method))
            sentHome += sent.path.startsWith(path) ? 1 : 0;
        QCOMPARE(sentHome, 1);

        // Nothing went to the other origin, so nothing from there could sign the account out.
        for (const HttpRequest &sent : other.requests())
            QFAIL(qPrintable(QStringLiteral("%1 %2 reached the other origin with %3")
                                 .arg(QString::fromLatin1(sent.method), sent.path, QString::fromLatin1(sent.body))));
        QCOMPARE(invalid.size(), 0);
        // A refused redirect says nothing about the refresh token, so the account must still hold
        // it.
        QCOMPARE(credentials->refreshToken(), refreshToken);
    }
};

QTEST_MAIN(TestSecretRequestOrigin)
#include "testsecretrequestorigin.moc"
