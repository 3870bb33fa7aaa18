// SPDX-License-Identifier: GPL-2.0-or-later
// Login-type detection against the test server: each decision row from a server set-up, and
// probes that carry no authorization.
#include "creds/httpcredentials.h"
#include "determineauthtypejob.h"
#include "jobwait.h"
#include "netfixture.h"
#include "protocolconstants.h"
#include "testcredentials.h"

#include <QJsonObject>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Leaves authorization off requests that ask for it, as the real credentials do.
class NoCredentialsAwareManager : public BasicAuthAccessManager
{
public:
    using BasicAuthAccessManager::BasicAuthAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        // Calling AccessManager directly goes past the step of BasicAuthAccessManager, which adds
        // the login. Requests without the attribute still take that step.
        if (request.attribute(HttpCredentials::NoCredentialsAttribute).toBool())
            return AccessManager::createRequest(op, request, outgoingData);
        return BasicAuthAccessManager::createRequest(op, request, outgoingData);
    }
};

// Gives the account a real user and password while its manager honours the attribute. A probe
// without an Authorization header then proves that the job asked for that, not that there was
// nothing to send.
class ProbeCredentials : public TestCredentials
{
public:
    using TestCredentials::TestCredentials;
    QNetworkAccessManager *createQNAM() const override { return new NoCredentialsAwareManager(user(), password()); }
};

} // namespace

class TestDetermineAuthTypeJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Taken once from the freshly started server and put back before each row, since rows may add
    // a globalscale entry.
    QJsonObject _defaultCapabilities;

    void addChallenge(const QByteArray &method, const QString &path, const QByteArray &challenge)
    {
        // The fault is bound to method and path, so the GET of the root and the PROPFIND of the
        // user's folder can be challenged independently of each other.
        ServerFault fault;
        fault.method = method;
        fault.path = path;
        fault.status = 401;
        fault.headers.append({ "WWW-Authenticate", challenge });
        _server.addFault(fault);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        _defaultCapabilities = _server.capabilities();
    }

    void testDecision_data()
    {
        QTest::addColumn<QByteArray>("getChallenge"); // empty: the root answers without one
        QTest::addColumn<QJsonValue>("desktopLogin"); // undefined: no globalscale entry
        QTest::addColumn<int>("ocsCode"); // 0: the capabilities answer normally
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QByteArray>("propfindChallenge"); // empty: the server's own Basic challenge
        QTest::addColumn<DetermineAuthTypeJob::AuthType>("expected");

        // Undefined is not the same as a JSON null: testDecision tests for it and then inserts no
        // globalscale entry at all.
        const QJsonValue none(QJsonValue::Undefined);
        // A challenge at the root comes first: the result is Basic although desktop login is on
        // and version 20 would otherwise give LoginFlowV2. The next row shows that a Bearer
        // challenge there also ends in Basic.
        QTest::newRow("root asks Basic") << QByteArray("Basic realm=\"x\"") << QJsonValue(1) << 0 << "20.0.0" << QByteArray() << DetermineAuthTypeJob::Basic;
        QTest::newRow("root asks Bearer") << QByteArray("Bearer") << none << 0 << "20.0.0" << QByteArray() << DetermineAuthTypeJob::Basic;
        QTest::newRow("desktop login") << QByteArray() << QJsonValue(1) << 0 << "20.0.0" << QByteArray() << DetermineAuthTypeJob::WebViewFlow;
        // The text "1" is not the number 1, so the entry does not count and version 20 decides.
        // The next row gets the same result because the capabilities request fails.
        QTest::newRow("desktop login as text") << QByteArray() << QJsonValue("1") << 0 << "20.0.0" << QByteArray() << DetermineAuthTypeJob::LoginFlowV2;
        QTest::newRow("desktop login, capabilities fail") << QByteArray() << QJsonValue(1) << 997 << "20.0.0" << QByteArray() << DetermineAuthTypeJob::LoginFlowV2;
        QTest::newRow("16 and later") << QByteArray() << none << 0 << "20.0.0" << QByteArray() << DetermineAuthTypeJob::LoginFlowV2;
        QTest::newRow("12 up to 16") << QByteArray() << none << 0 << "14.0.3" << QByteArray() << DetermineAuthTypeJob::WebViewFlow;
        // An empty version counts as old, and then the PROPFIND challenge decides. Bearer with a
        // realm gives OAuth, while the bare word Bearer in the next row falls back to Basic.
        QTest::newRow("old, bearer") << QByteArray() << none << 0 << QString() << QByteArray("Bearer realm=\"x\"") << DetermineAuthTypeJob::OAuth;
        QTest::newRow("old, bare bearer") << QByteArray() << none << 0 << "11.0.0" << QByteArray("Bearer") << DetermineAuthTypeJob::Basic;
        QTest::newRow("old, basic") << QByteArray() << none << 0 << QString() << QByteArray() << DetermineAuthTypeJob::Basic;
    }

    void testDecision()
    {
        QFETCH(QByteArray, getChallenge);
        QFETCH(QJsonValue, desktopLogin);
        QFETCH(int, ocsCode);
        QFETCH(QString, serverVersion);
        QFETCH(QByteArray, propfindChallenge);
        QFETCH(DetermineAuthTypeJob::AuthType, expected);

        // The server outlives the rows, so faults, requests and capabilities of the row before are
        // removed first. A left-over request would also break the exact count of three below.
        _server.clearFaults();
        _server.clearRequests();
        _server.capabilities() = _defaultCapabilities;
        if (!desktopLogin.isUndefined())
            _server.capabilities().insert(QStringLiteral("globalscale"), QJsonObject { { QStringLiteral("desktoplogin"), desktopLogin } });
        // Set in every row, also for success, or the 997 of one row would still be answered in the
        // next.
        _server.setOcsStatusCode(QLatin1String(Protocol::ocsCapabilitiesPath), ocsCode ? ocsCode : Protocol::ocsV2Ok);
        if (!getChallenge.isEmpty())
            addChallenge("GET", QStringLiteral("/"), getChallenge);
        if (!propfindChallenge.isEmpty())
            addChallenge("PROPFIND", _server.davPath(QStringLiteral("alice")), propfindChallenge);

        AccountPtr account = Account::create();
        account->setUrl(_server.url());
        account->setCredentials(new ProbeCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setDavUser(QStringLiteral("alice"));
        account->setServerVersion(serverVersion);
        int invalidated = 0;
        connect(account.data(), &Account::invalidCredentials, this, [&invalidated] { ++invalidated; });

        auto job = new DetermineAuthTypeJob(account);
        // Results are collected in a list so that a job reporting twice, or not at all, fails as
        // well as one reporting the wrong type.
        QList<DetermineAuthTypeJob::AuthType> results;
        connect(job, &DetermineAuthTypeJob::authType, this, [&results](DetermineAuthTypeJob::AuthType type) { results.append(type); });
        // The job is gone once this returns, so nothing below may touch the pointer.
        QVERIFY(startAndWaitForDeletion(job));
        QCOMPARE(results, QList<DetermineAuthTypeJob::AuthType> { expected });

        // Three probes are sent in every row, also where the root's answer already settles the
        // type.
        QCOMPARE(_server.requests().size(), 3);
        for (const HttpRequest &probe : _server.requests())
            QVERIFY2(!probe.hasHeader("Authorization"), probe.method.constData());
        // The 401 answers are part of the detection and must not make the account believe its
        // login was refused.
        QCOMPARE(invalidated, 0);
    }
};

QTEST_GUILESS_MAIN(TestDetermineAuthTypeJob)
#include "testdetermineauthtypejob.moc"
