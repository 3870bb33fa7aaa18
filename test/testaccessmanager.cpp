// SPDX-License-Identifier: GPL-2.0-or-later
#include "accessmanager.h"
#include "childprocess.h"
#include "netfixture.h"
#include "utility.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

#include <iostream>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Keeps three states apart: an invalid variant means that nobody set the attribute, which is not
// the same as false.
QString describe(const QVariant &attribute)
{
    return attribute.isValid() ? (attribute.toBool() ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("unset");
}

// Child mode: the HTTP/2 switch of two https requests (the environment changes in between)
// and of one http request. Nothing needs to answer: the request is decorated when it is made.
int runChild(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    AccessManager manager;
    // The reply carries the request as the manager finally sent it, so the attribute can be read
    // at once. The reply is then destroyed without the event loop having run.
    auto http2Of = [&manager](const char *url) {
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(QString::fromLatin1(url)))));
        return describe(reply->request().attribute(QNetworkRequest::Http2AllowedAttribute));
    };
    const QString first = http2Of("https://127.0.0.1:9/");
    // Flips the switch between the two requests: "1" becomes "0", anything else becomes "1". If
    // the second request still shows the same result as the first, the value was not read again.
    qputenv("SKARVEL_HTTP2_ENABLED", qEnvironmentVariableIntValue("SKARVEL_HTTP2_ENABLED") == 1 ? "0" : "1");
    const QString second = http2Of("https://127.0.0.1:9/");
    const QString plain = http2Of("http://127.0.0.1:9/");
    std::cout << qPrintable(first) << ' ' << qPrintable(second) << ' ' << qPrintable(plain) << std::endl;
    return 0;
}
} // namespace

// Sends requests through an account to a local test server and compares what arrives there with
// what the caller had set. The HTTP/2 attribute never reaches the server, so it is checked on the
// reply's request in child processes instead.
class TestAccessManager : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

    HttpRequest send(const QByteArray &verb, QNetworkRequest request)
    {
        // Emptied first, so that the last request found below can't be one from an earlier call.
        _server.clearRequests();
        std::unique_ptr<QNetworkReply> reply(_account->sendRawRequest(verb, _account->davUrl(), request));
        // On a timeout QTRY_VERIFY executes a plain "return;", which would not compile in a
        // function that returns a value. The lambda gives it a void function to leave; the failure
        // is recorded and send() carries on.
        [&] { QTRY_VERIFY(reply->isFinished()); }();
        // When nothing arrived, an empty request is returned, since last() must not be called on
        // an empty list.
        return _server.requests().isEmpty() ? HttpRequest() : _server.requests().last();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void testDecoration()
    {
        QNetworkRequest plain;
        plain.setRawHeader("Accept", "application/json");
        plain.setRawHeader("X-Request-ID", "chosen-by-caller");
        const HttpRequest first = send("GET", plain);
        QCOMPARE(first.header("User-Agent"), Utility::userAgentString());
        QCOMPARE(first.header("Accept"), QByteArray("*/*"));
        const QByteArray id = first.header("X-Request-ID");
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(QString::fromLatin1(id))
                    .hasMatch());
        // Sending the same request object again must give another ID, so the ID belongs to the
        // sending and not to the request object.
        QVERIFY(send("GET", plain).header("X-Request-ID") != id);

        QNetworkRequest custom;
        // Unlike the two headers above, a User-Agent set by the caller is kept; the default is
        // only filled in where there is none.
        custom.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("Custom/1.0"));
        QCOMPARE(send("GET", custom).header("User-Agent"), QByteArray("Custom/1.0"));
    }

    void testPropfindContentType_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("contentType");
        // Both rows send application/json. It is replaced for PROPFIND, while PROPPATCH shows that
        // other verbs with a similar name keep the caller's type.
        QTest::newRow("PROPFIND") << QByteArray("PROPFIND") << QByteArray("text/xml; charset=utf-8");
        QTest::newRow("PROPPATCH") << QByteArray("PROPPATCH") << QByteArray("application/json");
    }

    void testPropfindContentType()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, contentType);
        QNetworkRequest request;
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("Depth", "0");
        const HttpRequest seen = send(verb, request);
        QCOMPARE(seen.method, verb);
        QCOMPARE(seen.header("Content-Type"), contentType);
    }

    void testHttp2Switch_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");
        // Of these values only "1" turns HTTP/2 on. The words are the first https request, the
        // second one after the flip, and the http request, whose attribute stays unset throughout.
        QTest::newRow("1") << "1" << QByteArray("true true unset");
        QTest::newRow("2") << "2" << QByteArray("false false unset");
        QTest::newRow("true") << "true" << QByteArray("false false unset");
        QTest::newRow("empty") << "" << QByteArray("false false unset");
        QTest::newRow("unset") << QString() << QByteArray("false false unset");
    }

    // The switch is read once per process, so each case runs in a child process.
    void testHttp2Switch()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        QCOMPARE(runSelfAsChild({{QStringLiteral("SKARVEL_HTTP2_ENABLED"), value}}), expected);
    }
};

int main(int argc, char *argv[])
{
    // Decided before the application object is made, because runChild() creates its own and a
    // process may have only one QCoreApplication at a time.
    if (isChildRun(argc, argv))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestAccessManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "testaccessmanager.moc"
