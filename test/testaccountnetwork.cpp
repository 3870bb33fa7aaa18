// SPDX-License-Identifier: GPL-2.0-or-later
#include "abstractsslerrorhandler.h"
#include "netfixture.h"
#include "testcredentials.h"
#include "simplenetworkjob.h"
#include "testcertificates.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace SKV;
using namespace SKV::Test;

// Sends real HTTPS requests to an in-process server and checks how an account treats TLS errors.
// The handler's answer is scripted, and the tests compare the network error, the number of
// questions and the certificates kept. Two tests leave that path: one looks up a missing user id,
// one checks where a client certificate goes. Server and certificates are set up once in
// initTestCase; accounts are made anew in each test, so an approval or refusal does not carry
// over.
Q_DECLARE_METATYPE(SKV::Account::Route)

namespace {
// The count goes to an int owned by the test, which reads it after the handler was given to the
// account; that int has to outlive the calls. Certificates the answer appends are the ones the
// account is expected to keep.
class ScriptedSslErrorHandler : public AbstractSslErrorHandler
{
public:
    using Answer = std::function<bool(QList<QSslCertificate> *certs)>;
    explicit ScriptedSslErrorHandler(int *calls, Answer answer)
        : _calls(calls)
        , _answer(std::move(answer))
    {
    }
    bool handleErrors(QList<QSslError>, const QSslConfiguration &, QList<QSslCertificate> *certs, AccountPtr) override
    {
        ++*_calls;
        return _answer(certs);
    }

private:
    int *_calls;
    Answer _answer;
};
} // namespace

class TestAccountNetwork : public QObject
{
    Q_OBJECT

    TestCertificates _certificates;
    TestServer _server;

    AccountPtr freshAccount() { return makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret")); }

    QNetworkReply::NetworkError get(const AccountPtr &account, Account::Route route = Account::Route::Main)
    {
        QUrl status = account->url();
        status.setPath(QStringLiteral("/status.php"));
        std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", status, QNetworkRequest(), static_cast<QIODevice *>(nullptr), route));
        // Tells the route by the manager that carries the reply; the error code alone would not
        // show a request sent by the wrong one.
        const bool transferManager = account->transferAccessManagers().contains(reply->manager());
        // The test macros leave the enclosing function with a bare return, which does not compile
        // where a value is returned. The lambda takes that return; after a failure get() goes on
        // and returns the error the reply has by then.
        [&] {
            QCOMPARE(transferManager, route == Account::Route::Transfer);
            QTRY_VERIFY(reply->isFinished());
        }();
        return reply->error();
    }

    // Transfers leave through managers of their own; TLS errors there go the same way.
    static void addRoutes()
    {
        QTest::addColumn<Account::Route>("route");
        QTest::newRow("main") << Account::Route::Main;
        QTest::newRow("transfer") << Account::Route::Transfer;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        _certificates = TestCertificates::generate(&error);
        QVERIFY2(_certificates.isValid(), qPrintable(error));
        _server.setTls(_certificates);
        QVERIFY(startServer(_server));
        QCOMPARE(_server.url().scheme(), QStringLiteral("https"));
    }

    void testWithoutHandlerTheRequestFails()
    {
        AccountPtr account = freshAccount();
        // Has to come before the request. The test also fails when the expected warning does not
        // appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("called without valid SSL error handler")));
        QCOMPARE(get(account), QNetworkReply::SslHandshakeFailedError);
    }

    void testApprovedCertificatesAreKept_data() { addRoutes(); }
    void testApprovedCertificatesAreKept()
    {
        QFETCH(Account::Route, route);
        AccountPtr account = freshAccount();
        int calls = 0;
        account->setSslErrorHandler(new ScriptedSslErrorHandler(&calls, [this](QList<QSslCertificate> *certs) {
            certs->append(_certificates.serverCertificate);
            return true;
        }));
        QSignalSpy saveSpy(account.data(), &Account::wantsAccountSaved);
        QCOMPARE(get(account, route), QNetworkReply::NoError);
        QCOMPARE(calls, 1);
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate>{_certificates.serverCertificate});
        QCOMPARE(saveSpy.count(), 1);
    }

    void testApprovalWithoutNewCertificates()
    {
        AccountPtr account = freshAccount();
        int calls = 0;
        // True without a certificate lets this request through but leaves nothing to keep, and so
        // nothing to save.
        account->setSslErrorHandler(new ScriptedSslErrorHandler(&calls, [](QList<QSslCertificate> *) { return true; }));
        QSignalSpy saveSpy(account.data(), &Account::wantsAccountSaved);
        QCOMPARE(get(account), QNetworkReply::NoError);
        QVERIFY(account->approvedCerts().isEmpty());
        QCOMPARE(saveSpy.count(), 0);
    }

    void testRejectedCertificatesAreNotAskedAgain_data() { addRoutes(); }
    void testRejectedCertificatesAreNotAskedAgain()
    {
        QFETCH(Account::Route, route);
        // The refusal is given on one route and tried on the other as well, so a decision kept for
        // one manager alone would show as a second call.
        const Account::Route otherRoute = route == Account::Route::Main ? Account::Route::Transfer : Account::Route::Main;
        AccountPtr account = freshAccount();
        int calls = 0;
        account->setSslErrorHandler(new ScriptedSslErrorHandler(&calls, [](QList<QSslCertificate> *) { return false; }));
        QCOMPARE(get(account, route), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(calls, 1);
        QCOMPARE(get(account, route), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(get(account, otherRoute), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(calls, 1);

        // Three requests have led to one question so far. With the refusals forgotten the next
        // request asks again, and the count goes to 2.
        account->resetRejectedCertificates();
        QCOMPARE(get(account, route), QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(calls, 2);
    }

    void testUserIdFetchedWhenMissing()
    {
        TestServer plain;
        QVERIFY(startServer(plain));
        // Built by hand with a URL and credentials but no user id, so the fetch has to ask the
        // server for it before it can report.
        AccountPtr account = Account::create();
        account->setUrl(plain.url());
        account->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        account->credentials()->fetchFromKeychain();
        QTRY_COMPARE(fetched.count(), 1);
        QCOMPARE(account->davUser(), QStringLiteral("alice"));
        QCOMPARE(plain.requests("GET", QStringLiteral("/ocs/v1.php/cloud/user")).size(), 1);

        // Compared without waiting: the user id is known now, so the signal comes within the call.
        account->credentials()->fetchFromKeychain();
        QCOMPARE(fetched.count(), 2);
    }

    // The client certificate proves who we are to our own server only.
    void testClientCertificateStaysWithTheAccountOrigin()
    {
        TestServer own;
        TestServer foreign;
        // Both servers are set up alike and the account trusts their CA below, so a different
        // outcome comes from the origin and not from the server's certificate.
        own.setTls(_certificates, true);
        foreign.setTls(_certificates, true);
        QVERIFY(startServer(own));
        QVERIFY(startServer(foreign));

        AccountPtr account = makeAccount(own, QStringLiteral("alice"), QStringLiteral("secret"));
        QSslConfiguration config = account->getOrCreateSslConfig();
        config.setCaCertificates({_certificates.ca});
        config.setLocalCertificate(_certificates.clientCertificate);
        config.setPrivateKey(_certificates.clientKey);
        account->setSslConfiguration(config);
        QCOMPARE(get(account), QNetworkReply::NoError);

        QUrl target = foreign.url();
        target.setPath(QStringLiteral("/status.php"));
        own.addRedirect("GET", QStringLiteral("/away"), 302, target.toEncoded());
        QUrl away = own.url();
        away.setPath(QStringLiteral("/away"));
        bool done = false;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QUrl lastUrl;
        auto job = account->sendRequest("GET", away);
        connect(job, &SimpleNetworkJob::finishedSignal, this, [&](QNetworkReply *reply) {
            done = true;
            error = reply->error();
            lastUrl = reply->url();
        });
        QTRY_VERIFY(done);
        // The last URL is the foreign one, so the redirect was followed and the error arose there,
        // before that server saw any HTTP request.
        QCOMPARE(lastUrl, target);
        QVERIFY(error != QNetworkReply::NoError);
        QVERIFY(foreign.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAccountNetwork)
#include "testaccountnetwork.moc"
