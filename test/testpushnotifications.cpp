// SPDX-License-Identifier: GPL-2.0-or-later
#include "netfixture.h"
#include "pushnotifications.h"
#include "pushserver.h"
#include "protocolconstants.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Checks when an account's push connection may be opened, what it sends and how it recovers.
// announcePush() hands a server's capabilities to the account, which then sets up push through a
// PushNotifications object; the push server records connections and text frames for the tests to
// compare. The client can be adjusted and watched right after announcePush(), since its socket
// makes no progress before an event loop runs. Timers are shortened with shortInterval, while the
// account's own retry is put out of reach so that the connection counts stay exact.
constexpr int shortInterval = 50;
// Long enough that the account's own retry never fires inside a test.
constexpr int noAccountRetry = 60 * 60 * 1000;

// A null webSocketUrl keeps the endpoint the server announces, while an empty one would replace
// it. The retry interval is set first, because setCapabilities() already starts the set-up and may
// refuse it on the spot.
void announcePush(Account &account, TestServer &server, const QString &webSocketUrl = QString())
{
    QVariantMap caps = server.capabilities().toVariantMap();
    if (!webSocketUrl.isNull()) {
        QVariantMap push = caps.value(QStringLiteral("notify_push")).toMap();
        // Replaces the whole endpoints map and leaves the other push entries alone; toMap()
        // returned a copy, so it has to go back into caps.
        push.insert(QStringLiteral("endpoints"), QVariantMap{{QStringLiteral("websocket"), webSocketUrl}});
        caps.insert(QStringLiteral("notify_push"), push);
    }
    account.setPushNotificationsReconnectInterval(noAccountRetry);
    account.setCapabilities(caps);
}
} // namespace

class TestPushNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void credentialsThenSignalsAfterAuthentication()
    {
        TestServer server;
        QVERIFY(startServer(server));
        PushServer *push = server.enablePush();
        QVERIFY(push);
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        QSignalSpy accountReady(account.data(), &Account::pushNotificationsReady);

        QStringList order;
        const auto record = [&order](const char *name) { return [&order, name] { order.append(QLatin1String(name)); }; };
        announcePush(*account, server);
        PushNotifications *client = account->pushNotifications();
        QVERIFY(client);
        connect(client, &PushNotifications::ready, this, record("ready"));
        connect(client, &PushNotifications::filesChanged, this, record("files"));
        connect(client, &PushNotifications::notificationsChanged, this, record("notifications"));
        connect(client, &PushNotifications::activitiesChanged, this, record("activities"));

        // By now the test has sent no notification: after ready the client itself reports files,
        // notifications and activities as changed.
        QTRY_COMPARE(order, (QStringList{"ready", "files", "notifications", "activities"}));
        QCOMPARE(push->frames(), (QStringList{"alice", "secret"}));
        QVERIFY(client->isReady());
        QCOMPARE(accountReady.count(), 1);

        order.clear();
        // The first three must be ignored: a trailing blank, upper case and an unknown word. They
        // go ahead of the valid ones, so a wrong reaction would show as an extra entry by the time
        // the last signal arrives.
        for (const char *message : {"notify_file ", "NOTIFY_FILE", "hello", "notify_file", "notify_activity", "notify_notification"})
            push->notify(QStringLiteral("alice"), QLatin1String(message));
        QTRY_COMPARE(order, (QStringList{"files", "activities", "notifications"}));
    }

    void refusedCredentialsRetryTwiceThenFail()
    {
        TestServer server;
        QVERIFY(startServer(server));
        PushServer *push = server.enablePush();
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("wrong"));
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        announcePush(*account, server);
        PushNotifications *client = account->pushNotifications();
        client->setReconnectTimerInterval(shortInterval);
        QSignalSpy failed(client, &PushNotifications::authenticationFailed);
        QSignalSpy lost(client, &PushNotifications::connectionLost);

        QTRY_COMPARE(failed.count(), 1);
        // One first attempt and two retries; the wrong password was sent each time.
        QCOMPARE(push->connectionCount(), 3);
        QCOMPARE(push->frames().count(QStringLiteral("wrong")), 3);
        // A refusal is reported as failed authentication, not as a lost connection.
        QCOMPARE(lost.count(), 0);
        QCOMPARE(disabled.count(), 1);
        QVERIFY(!client->isReady());
    }

    // The web socket of the account's own origin answers with a redirect to another host: the
    // socket follows none, so the credentials never reach that host.
    void redirectedWebSocketSendsNoCredentials_data()
    {
        QTest::addColumn<int>("status");
        for (const int status : {301, 302, 307, 308})
            QTest::addRow("%d", status) << status;
    }

    void redirectedWebSocketSendsNoCredentials()
    {
        QFETCH(int, status);
        TestServer own;
        QVERIFY(startServer(own));
        TestServer other;
        QVERIFY(startServer(other));
        PushServer *push = other.enablePush();
        QUrl webSocket = push->url();
        // The other server's push path on the own server's port: this URL counts as the account's
        // origin, so the client does connect and meets the redirect.
        webSocket.setPort(own.url().port());
        own.addFault(ServerFault::on("GET", webSocket.path()).answer(status).header("Location", push->url().toEncoded()));
        AccountPtr account = makeAccount(own, QStringLiteral("alice"), QStringLiteral("secret"));
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        announcePush(*account, other, webSocket.toString()); // the capabilities that announce push
        QTRY_VERIFY(disabled.count() >= 1);
        // Shows that the request was made; without it the empty push server below would prove
        // nothing.
        QVERIFY(!own.requests("GET", webSocket.path()).isEmpty());
        QCOMPARE(push->connectionCount(), 0);
        QVERIFY(push->frames().isEmpty());
    }

    void missingPongStartsOver()
    {
        TestServer server;
        QVERIFY(startServer(server));
        PushServer *push = server.enablePush();
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        announcePush(*account, server);
        PushNotifications *client = account->pushNotifications();
        client->setPingInterval(shortInterval);
        QSignalSpy ready(client, &PushNotifications::ready);
        QSignalSpy lost(client, &PushNotifications::connectionLost);
        QTRY_COMPARE(ready.count(), 1);

        // The server goes away after authentication; the unanswered ping leads to a new set-up.
        push->closeAll();
        QTRY_VERIFY(!client->isReady());
        QTRY_COMPARE(ready.count(), 2);
        QCOMPARE(push->connectionCount(), 2);
        // The client recovers from the missing answer by itself and does not report the connection
        // as lost.
        QCOMPARE(lost.count(), 0);
    }

    void untrustedWebSocketUrl_data()
    {
        QTest::addColumn<QString>("webSocket");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("trusted");
        // The rows pin the rule: ws or wss, the same host in any letter case, the same port once
        // defaults are filled in, and no ws for an https account. Here ws and http both default to
        // 80.
        QTest::newRow("same origin ws") << "ws://cloud.example/push/ws" << "http://cloud.example" << true;
        QTest::newRow("same origin wss") << "wss://Cloud.example/push/ws" << "https://cloud.example:443" << true;
        QTest::newRow("http account, wss on its port") << "wss://cloud.example:8080/push/ws" << "http://cloud.example:8080" << true;
        QTest::newRow("other port") << "wss://cloud.example:8443/push/ws" << "https://cloud.example" << false;
        QTest::newRow("http account, other port") << "ws://cloud.example:9000/push/ws" << "http://cloud.example" << false;
        // wss defaults to 443 and http to 80, so the ports differ although neither is written.
        QTest::newRow("http account, wss default port") << "wss://cloud.example/push/ws" << "http://cloud.example" << false;
        // Host and port agree, yet ws would carry the credentials of an https account unencrypted.
        QTest::newRow("https account, ws") << "ws://cloud.example:443/push/ws" << "https://cloud.example" << false;
        QTest::newRow("foreign host") << "wss://evil.example/push/ws" << "https://cloud.example" << false;
        QTest::newRow("other scheme") << "http://cloud.example/push/ws" << "http://cloud.example" << false;
        QTest::newRow("empty") << "" << "https://cloud.example" << false;
    }

    void untrustedWebSocketUrl()
    {
        QFETCH(QString, webSocket);
        QFETCH(QString, account);
        QTEST(PushNotifications::isTrustedWebSocketUrl(QUrl(webSocket), QUrl(account)), "trusted");
    }

    void foreignOriginGetsNoCredentials_data()
    {
        QTest::addColumn<bool>("otherHost");
        QTest::newRow("other host") << true;
        QTest::newRow("other port") << false;
    }
    void foreignOriginGetsNoCredentials()
    {
        QFETCH(bool, otherHost);
        TestServer server;
        QVERIFY(startServer(server));
        PushServer *push = server.enablePush();
        // The push socket is served on the server's own port.
        QCOMPARE(push->url().port(), server.url().port());
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        QUrl foreign = push->url();
        // Hosts are compared by name, so localhost counts as foreign even if it leads to the same
        // machine.
        if (otherHost)
            foreign.setHost(QStringLiteral("localhost"));
        else
            foreign.setPort(foreign.port() + 1);
        // Has to be set before the warning comes; QTest also fails the test if it never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Push stays off")));
        announcePush(*account, server, foreign.toString());

        // Refused before any connection is opened.
        QCOMPARE(disabled.count(), 1);
        QCOMPARE(push->connectionCount(), 0);
        QVERIFY(push->frames().isEmpty());
    }

    void tlsErrorsAreNotIgnored()
    {
        QString error;
        const TestCertificates certificates = TestCertificates::generate(&error);
        if (!certificates.isValid())
            QSKIP(qPrintable(error));
        TestServer server;
        // Set before the server starts, so that it listens with TLS and push announces a wss URL.
        server.setTls(certificates);
        QVERIFY(startServer(server));
        PushServer *push = server.enablePush();
        QVERIFY(push->url().scheme() == QLatin1String("wss"));
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        announcePush(*account, server);
        QSignalSpy failed(account->pushNotifications(), &PushNotifications::authenticationFailed);

        QTRY_COMPARE(failed.count(), 1);
        // The handshake failed on the unknown certificate, so neither user nor password went out.
        QVERIFY(push->frames().isEmpty());
    }

    void certificateAcceptedForTheAccountIsAcceptedForPush()
    {
        QString error;
        const TestCertificates certificates = TestCertificates::generate(&error);
        if (!certificates.isValid())
            QSKIP(qPrintable(error));
        TestServer server;
        server.setTls(certificates);
        QVERIFY(startServer(server));
        PushServer *push = server.enablePush();
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        // Approved before push is announced. The same kind of certificates fail in
        // tlsErrorsAreNotIgnored(), so the approval makes the difference.
        account->addApprovedCerts({certificates.serverCertificate, certificates.ca});
        announcePush(*account, server);
        QSignalSpy failed(account->pushNotifications(), &PushNotifications::authenticationFailed);
        QSignalSpy ready(account->pushNotifications(), &PushNotifications::ready);

        QTRY_COMPARE(ready.count(), 1);
        QCOMPARE(failed.count(), 0);
        QVERIFY(!push->frames().isEmpty());
    }

    void accountWithoutPushCapability()
    {
        TestServer server;
        QVERIFY(startServer(server));
        AccountPtr account = makeAccount(server, QStringLiteral("alice"), QStringLiteral("secret"));
        QSignalSpy disabled(account.data(), &Account::pushNotificationsDisabled);
        // enablePush() was not called, so these capabilities announce no push.
        account->setCapabilities(server.capabilities().toVariantMap());
        account->trySetupPushNotifications();
        QVERIFY(!account->pushNotifications());
        // Push that was not offered is no failure: the account has no client and sends no disabled
        // signal.
        QCOMPARE(disabled.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPushNotifications)
#include "testpushnotifications.moc"
