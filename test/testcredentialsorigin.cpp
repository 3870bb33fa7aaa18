// SPDX-License-Identifier: GPL-2.0-or-later
// Every kind of login stays with the account's origin: a request redirected to another host
// that asks for a login gets no answer from the credentials, and that host's refusal does not
// count as a refusal of the account's login. A redirect within the origin keeps its login.
#include "account.h"
#include "avatarjob.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "jsonapijob.h"
#include "memorykeychain.h"
#include "protocolconstants.h"
#include "simplenetworkjob.h"
#include "testserver.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace SKV;
using namespace SKV::Test;

namespace {
const QString alice = QStringLiteral("alice");
const QString appPassword = QStringLiteral("app-secret");
// Upper limit in milliseconds for a job to finish; the wait ends as soon as the job is gone.
constexpr int boundMs = 5000;

using MakeCredentials = std::function<AbstractCredentials *()>;
// Starts a request of the account and returns its job, which deletes itself once done.
using StartRequest = std::function<QObject *(const AccountPtr &)>;

// ForeignHost redirects to the same path on a second server. SamePath stays on the account's
// server and puts "/moved" in front of the path.
enum class Target { ForeignHost, SamePath };
} // namespace

// The test data columns store their values by meta type, so addColumn and QFETCH need these
// declarations.
Q_DECLARE_METATYPE(MakeCredentials)
Q_DECLARE_METATYPE(StartRequest)
Q_DECLARE_METATYPE(Target)

class TestCredentialsOrigin : public QObject
{
    Q_OBJECT

    std::unique_ptr<MemoryKeychain> _keychain;

private Q_SLOTS:
    // Runs before every data row, so each row gets a new keychain before its credentials are
    // created.
    void init() { _keychain = std::make_unique<MemoryKeychain>(); }
    void cleanup() { _keychain.reset(); }

    void redirectedChallenge_data()
    {
        QTest::addColumn<MakeCredentials>("credentials");
        QTest::addColumn<StartRequest>("request");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<Target>("target");

        // The rows hold factories instead of objects because the table is filled before init()
        // runs. Each row then creates its credentials while its own keychain exists.
        const QVector<QPair<const char *, MakeCredentials>> logins{
            {"app password", [] { return new HttpCredentialsGui(alice, appPassword, {}, {}); }},
            {"OAuth2 bearer", [] { return new HttpCredentialsGui(alice, QStringLiteral("access-token"), QStringLiteral("refresh-token"), {}, {}); }},
            {"flow v2", [] { return new WebFlowCredentials(alice, appPassword, QSslCertificate(), QSslKey(), {}); }},
            {"web login", [] { return new WebFlowCredentials(alice, appPassword, QSslCertificate(), QSslKey()); }},
            {"command line", [] { return new WebFlowCredentials(alice, appPassword); }},
        };
        const QString davPath = QStringLiteral("/remote.php/dav/files/alice");
        const StartRequest dav = [](const AccountPtr &account) -> QObject * { return account->sendRequest("PROPFIND", account->davUrl()); };
        const StartRequest ocs = [](const AccountPtr &account) -> QObject * {
            auto job = new JsonApiJob(account, QLatin1String(Protocol::ocsUserPath));
            job->start();
            return job;
        };
        const StartRequest avatar = [](const AccountPtr &account) -> QObject * {
            auto job = new AvatarJob(account, alice, 64);
            job->start();
            return job;
        };
        // The redirect is set on this path, so it has to name exactly what the avatar job asks
        // for, including the size 64 given to the job.
        const QString avatarPath = QLatin1Char('/') + QLatin1String(Protocol::avatarPath) + alice + QStringLiteral("/64.png");

        for (const auto &login : logins) {
            // 307 and 308 require the client to repeat the method, while 301 and 302 are often
            // followed with GET, so the login has to stay away in both cases. With the three rows
            // below, each login gets seven rows, 35 in all.
            for (const int status : {301, 302, 307, 308})
                QTest::addRow("%s, DAV, %d to another host", login.first, status) << login.second << dav << davPath << status << Target::ForeignHost;
            QTest::addRow("%s, OCS, 302 to another host", login.first) << login.second << ocs << QString::fromLatin1(Protocol::ocsUserPath) << 302 << Target::ForeignHost;
            QTest::addRow("%s, avatar, 307 to another host", login.first) << login.second << avatar << avatarPath << 307 << Target::ForeignHost;
            QTest::addRow("%s, DAV, 301 to another path", login.first) << login.second << dav << davPath << 301 << Target::SamePath;
        }
    }

    void redirectedChallenge()
    {
        QFETCH(MakeCredentials, credentials);
        QFETCH(StartRequest, request);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(Target, target);

        TestServer own;
        own.addUser(alice, appPassword);
        QVERIFY(own.start());
        TestServer other;
        other.addUser(alice, appPassword);
        QVERIFY(other.start());
        // The other host wants a login on everything.
        other.addFault(ServerFault::on("*", QStringLiteral("/")).byPrefix().answer(401).header("WWW-Authenticate", "Basic realm=\"other\""));

        // Starts from the full URL of the target server, so host and port are right and only the
        // path has to be replaced.
        QUrl location = target == Target::ForeignHost ? other.url() : own.url();
        // For the DAV rows within the origin this gives "/moved/remote.php/dav/files/alice".
        location.setPath(target == Target::ForeignHost ? path : QStringLiteral("/moved") + path);
        // The redirect is limited to one hit, so a later request to the same path is not
        // redirected again.
        own.addFault(ServerFault::on("*", path).answer(status).header("Location", location.toEncoded()).hits(1));

        AccountPtr account = Account::create();
        account->setUrl(own.url());
        account->setProperty("id", QStringLiteral("0"));
        account->setDavUser(alice);
        account->setServerVersion(QStringLiteral("28.0.0"));
        account->setCredentials(credentials());
        // Connected before the request starts, so that no signal can be missed.
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);

        // The job deletes itself when done, which clears the QPointer. That is the end condition
        // for all three kinds of request, whatever their job class.
        QPointer<QObject> job = request(account);
        QTRY_VERIFY_WITH_TIMEOUT(!job, boundMs);

        if (target == Target::SamePath) {
            // The first request supplies the expected header, so the check works for Basic and
            // Bearer logins alike. If there was no request, value(0) returns an empty one and the
            // next line fails instead of reading out of range.
            const QByteArray login = own.requests().value(0).header("Authorization");
            QVERIFY(!login.isEmpty());
            const QVector<HttpRequest> moved = own.requests("*", location.path());
            // Without this check a redirect that was not followed would pass, because the loop
            // would have nothing to compare.
            QVERIFY(!moved.isEmpty());
            for (const HttpRequest &sent : moved)
                QCOMPARE(sent.header("Authorization"), login);
            return;
        }
        // The redirect must really have reached the other host; otherwise the loop below would
        // pass without checking a request.
        QVERIFY(!other.requests().isEmpty());
        for (const HttpRequest &sent : other.requests())
            QVERIFY2(!sent.hasHeader("Authorization"), sent.header("Authorization").constData());
        // The other host's refusal is not the account's: no new login, no token refresh.
        QCOMPARE(invalid.size(), 0);
        // This matters most for the OAuth2 rows, whose credentials hold a refresh token: the 401
        // of the other host must not make them ask the account's server for a new access token.
        QVERIFY(own.requests("POST", QLatin1String(Protocol::oauthTokenPath)).isEmpty());
    }
};

QTEST_MAIN(TestCredentialsOrigin)
#include "testcredentialsorigin.moc"
