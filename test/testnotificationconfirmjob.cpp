// SPDX-License-Identifier: GPL-2.0-or-later
// Actions of server notifications: what is sent, the status code read from the answer, and
// links that are refused.
#include "account.h"
#include "netfixture.h"
#include "notificationconfirmjob.h"
#include "testserver.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Triggers notification actions against a local server and checks both what is sent and what the
// job reports back. A single route answers the action path with the status and body held in two
// members, which a test sets before it starts a job. Links that do not belong to the account's
// server must end the job without a request and without a result.
const QString actionPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/7");
const QByteArray xmlDeclaration = "<?xml version=\"1.0\"?>\n";
const QByteArray xmlBody = "<ocs><meta><status>ok</status><statuscode>100</statuscode></meta><data/></ocs>";
} // namespace

class TestNotificationConfirmJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;
    // Read by the route at the time of each request, so a new value takes effect without adding
    // the route again.
    int _replyStatus = 200;
    QByteArray _replyBody;

    // Built on demand because the server's port is known only after it has started.
    QUrl actionUrl() const
    {
        QUrl url = _server.url();
        url.setPath(actionPath);
        return url;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        _server.addRoute("*", actionPath, true, [this](const HttpRequest &, const QString &) {
            return HttpResponse::make(_replyStatus, _replyBody, "text/xml; charset=utf-8");
        });
    }
    void init() { _server.clearRequests(); }

    void refusedLinks_data()
    {
        QTest::addColumn<QUrl>("link");
        // This link and the next two differ from the account's URL in one part each, so every part
        // has to be compared on its own.
        QUrl otherPort = actionUrl();
        otherPort.setPort(otherPort.port() + 1);
        QUrl otherHost = actionUrl();
        // The name usually leads to the same machine, but hosts are compared as written and not by
        // where they resolve to.
        otherHost.setHost(QStringLiteral("localhost"));
        QUrl otherScheme = actionUrl();
        otherScheme.setScheme(QStringLiteral("https"));
        QTest::newRow("invalid") << QUrl(QStringLiteral("http://exa mple.com:abc/"));
        QTest::newRow("empty") << QUrl();
        QTest::newRow("other port") << otherPort;
        QTest::newRow("other host") << otherHost;
        QTest::newRow("other scheme") << otherScheme;
    }
    void refusedLinks()
    {
        QFETCH(QUrl, link);
        auto *job = new NotificationConfirmJob(_account);
        // Turns null when the job is deleted. A refused job sends no jobFinished, so its deletion
        // is the only sign that it has ended.
        QPointer<NotificationConfirmJob> alive(job);
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        job->setLinkAndVerb(link, "POST");
        // Accepts either of two warnings, as malformed links and links to another server are
        // refused with different texts.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^(Attempt to trigger invalid URL|Refusing to trigger a URL)")));
        job->start();
        QTRY_VERIFY(!alive);
        QVERIFY(finished.isEmpty());
        QVERIFY(_server.requests().isEmpty());
    }

    void replies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("replyCode");
        QTest::addColumn<bool>("networkError");
        QTest::newRow("xml") << 200 << xmlDeclaration + xmlBody << 100 << false;
        // The code is read only from a body that starts with an XML declaration. This body
        // contains 100 as well, yet the result is 0, as it is for JSON.
        QTest::newRow("xml without declaration") << 200 << xmlBody << 0 << false;
        QTest::newRow("json") << 200 << QByteArray(R"({"ocs":{"meta":{"statuscode":200}}})") << 0 << false;
        // An HTTP error does not keep the body from being read: the code still comes from the XML,
        // in addition to the network error.
        QTest::newRow("404 with xml") << 404 << xmlDeclaration + "<ocs><meta><statuscode>404</statuscode></meta></ocs>" << 404 << true;
        QTest::newRow("404 empty") << 404 << QByteArray() << 0 << true;
    }
    void replies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, replyCode);
        QFETCH(bool, networkError);
        _replyStatus = httpStatus;
        _replyBody = body;

        auto *job = new NotificationConfirmJob(_account);
        // Both signals write into one list, since separate spies could not show which came first.
        QStringList order;
        connect(job, &AbstractNetworkJob::networkError, this, [&order] { order.append(QStringLiteral("networkError")); });
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        connect(job, &NotificationConfirmJob::jobFinished, this, [&order] { order.append(QStringLiteral("jobFinished")); });
        job->setLinkAndVerb(actionUrl(), "DELETE");
        job->start();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toString(), QString::fromUtf8(body));
        QCOMPARE(finished.first().at(1).toInt(), replyCode);
        // jobFinished comes in both cases, and on an HTTP error networkError must come before it.
        const QStringList expectedOrder = networkError ? QStringList{"networkError", "jobFinished"} : QStringList{"jobFinished"};
        QCOMPARE(order, expectedOrder);

        const HttpRequest sent = _server.requests().last();
        QCOMPARE(sent.method, QByteArray("DELETE"));
        QCOMPARE(sent.path, actionPath);
        QCOMPARE(sent.header("Ocs-APIREQUEST"), QByteArray("true"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The action is carried by verb and path alone. The form content type is sent although
        // there is no body.
        QVERIFY(sent.body.isEmpty());
    }
};

QTEST_MAIN(TestNotificationConfirmJob)
#include "testnotificationconfirmjob.moc"
