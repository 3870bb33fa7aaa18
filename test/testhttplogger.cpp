// SPDX-License-Identifier: GPL-2.0-or-later
#include "httplogger.h"
#include "logger.h"
#include "netfixture.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Filled by the message handler and read by the tests. init() empties it, so a count of lines
// belongs to one test function or data row.
QStringList g_lines;

// Messages of other categories are not collected, so unrelated output cannot change the number of
// lines that the tests compare.
void captureHttpLines(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (qstrcmp(context.category, "sync.httplogger") == 0)
        g_lines.append(message);
}

// setFilterRules() replaces the rules of the call before, so one rule is in force at a time and
// the last call decides.
void setHttpLogging(bool on)
{
    QLoggingCategory::setFilterRules(on ? QStringLiteral("sync.httplogger.info=true") : QStringLiteral("sync.httplogger.info=false"));
}
} // namespace

class TestHttpLogger : public QObject
{
    Q_OBJECT

    TestServer _server;
    // Created in initTestCase(), because the account is made from a server that has already been
    // started.
    AccountPtr _account;
    // Kept so that cleanupTestCase() can put it back once the tests are over.
    QtMessageHandler _previousHandler = nullptr;

    // Sends a request with a body and waits for its reply.
    void send(const QByteArray &verb, QNetworkRequest request, const QByteArray &body, bool enableInFlight = false)
    {
        // The body is read from this device while the request runs. It is declared before the
        // reply and therefore destroyed after it.
        QBuffer buffer;
        buffer.setData(body);
        buffer.open(QIODevice::ReadOnly);
        std::unique_ptr<QNetworkReply> reply(_account->sendRawRequest(verb, _account->davUrl(), request, &buffer));
        // The request has been handed over with logging off, and the event loop has not run yet.
        // Switching on here means that the response arrives with logging on.
        if (enableInFlight)
            setHttpLogging(true);
        // On a timeout the macro records the failure and returns, which leaves only the lambda.
        // The caller's own checks still run afterwards.
        [&] { QTRY_VERIFY(reply->isFinished()); }();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        // The password is the very word that testRequestAndResponseLines() searches the log for,
        // so a leak of the credentials shows up there.
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        _previousHandler = Logger::installMessageHandler(captureHttpLines);
    }

    void cleanupTestCase() { Logger::installMessageHandler(_previousHandler); }

    void init()
    {
        // Runs before each test function and each data row. It also undoes the switching off in
        // testNothingWhileOff().
        g_lines.clear();
        setHttpLogging(true);
    }

    void testHeaderRedaction_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("bearer") << QByteArray("Authorization") << QByteArray("Bearer abc") << QByteArray("Bearer [redacted]");
        QTest::newRow("basic") << QByteArray("Authorization") << QByteArray("Basic YTpi") << QByteArray("Basic [redacted]");
        // For a scheme other than Bearer the expected text is the Basic form: "Digest x" becomes
        // "Basic [redacted]", so the real scheme is not shown.
        QTest::newRow("other scheme") << QByteArray("Authorization") << QByteArray("Digest x") << QByteArray("Basic [redacted]");
        QTest::newRow("lower case") << QByteArray("authorization") << QByteArray("Bearer abc") << QByteArray("Bearer [redacted]");
        // Here the whole value goes, scheme word included, unlike with Authorization. The upper
        // case name shows that names match in any case.
        QTest::newRow("proxy") << QByteArray("PROXY-AUTHORIZATION") << QByteArray("Basic YTpi") << QByteArray("[redacted]");
        QTest::newRow("cookie") << QByteArray("cookie") << QByteArray("sid=1") << QByteArray("[redacted]");
        QTest::newRow("set-cookie") << QByteArray("Set-Cookie") << QByteArray("sid=1; path=/") << QByteArray("[redacted]");
        QTest::newRow("e2e token") << QByteArray("E2E-Token") << QByteArray("t0k") << QByteArray("[redacted]");
        QTest::newRow("other header") << QByteArray("Depth") << QByteArray("1") << QByteArray("1");
    }

    void testHeaderRedaction()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, shown);
        QCOMPARE(HttpLogger::redactedHeaderValue(name, value), shown);
    }

    void testBodyRedaction_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("shown");
        // The password holds an escaped quote, which must not end the value: stopping there would
        // leave the w in the log. The blank before the second colon has to survive as well.
        QTest::newRow("json") << QByteArray("{\"user\":\"alice\",\"password\":\"p\\\"w\",\"appPassword\" : \"ap\"}")
                              << QByteArray("{\"user\":\"alice\",\"password\":\"[redacted]\",\"appPassword\" : \"[redacted]\"}");
        QTest::newRow("json tokens") << QByteArray("{\"access_token\":\"a\",\"refresh_token\":\"r\",\"token\":\"t\",\"privateKey\":\"k\"}")
                                     << QByteArray("{\"access_token\":\"[redacted]\",\"refresh_token\":\"[redacted]\",\"token\":\"[redacted]\",\"privateKey\":\"[redacted]\"}");
        // A key counts only as a whole. This one begins with "password", yet its value stays.
        QTest::newRow("json other key kept") << QByteArray("{\"passwordHint\":\"x\"}") << QByteArray("{\"passwordHint\":\"x\"}");
        // refresh_token occurs first as a value and then as a field name. Only what follows the
        // name and its equals sign is replaced, up to the next ampersand.
        QTest::newRow("form") << QByteArray("grant_type=refresh_token&refresh_token=r1&client_id=c")
                              << QByteArray("grant_type=refresh_token&refresh_token=[redacted]&client_id=c");
        // The first field has no ampersand before it and the last has none after it, and both must
        // still be recognised.
        QTest::newRow("form first field") << QByteArray("password=p&private-key=k&e2e-token=e")
                                          << QByteArray("password=[redacted]&private-key=[redacted]&e2e-token=[redacted]");
    }

    void testBodyRedaction()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, shown);
        QCOMPARE(HttpLogger::redactedBody(body), shown);
    }

    void testRequestAndResponseLines()
    {
        QNetworkRequest request;
        request.setRawHeader("COOKIE", "sid=cookie-secret");
        request.setRawHeader("e2e-token", "token-secret");
        // Cookie, token, body and account password all contain "secret", so a single search below
        // covers the four of them.
        send("PROPFIND", request, "{\"password\":\"body-secret\"}");

        QCOMPARE(g_lines.size(), 2);
        // Index 0 is the opening quote, so the id is the 36 characters from index 1. Finding the
        // same id in the second line ties the response to its request.
        const QString id = g_lines.at(0).mid(1, 36);
        QVERIFY(g_lines.at(0).startsWith(QLatin1Char('"') + id + QStringLiteral(": Request: PROPFIND ")));
        QVERIFY(g_lines.at(1).startsWith(QLatin1Char('"') + id + QStringLiteral(": Response: PROPFIND ")));
        // The test sets no such header itself. It comes from the account's credentials and is
        // logged in redacted form.
        QVERIFY(g_lines.at(0).contains(QStringLiteral("Authorization: Basic [redacted], ")));
        QVERIFY(g_lines.at(0).contains(QStringLiteral("COOKIE: [redacted], ")));
        QVERIFY(g_lines.at(0).contains(QStringLiteral("Data: [")));
        for (const QString &line : qAsConst(g_lines)) {
            QVERIFY2(!line.contains(QStringLiteral("secret")), qPrintable(line));
            // The six bytes of "alice:" fill two base64 groups exactly, so these eight characters
            // come first whatever password follows.
            QVERIFY2(!line.contains(QStringLiteral("YWxpY2U6")), qPrintable(line)); // base64 of "alice:"
        }
    }

    void testUrlUserInfoNotLogged()
    {
        QUrl url = _account->davUrl();
        url.setUserInfo(QStringLiteral("bob:url-secret"));
        std::unique_ptr<QNetworkReply> reply(_account->sendRawRequest("GET", url, QNetworkRequest()));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(g_lines.size(), 2);
        for (const QString &line : qAsConst(g_lines)) {
            QVERIFY2(!line.contains(QStringLiteral("url-secret")), qPrintable(line));
            // The address must follow the scheme directly. A user name left in the URL would stand
            // between them and fail this check.
            QVERIFY2(line.contains(QStringLiteral(" http://127.0.0.1:")), qPrintable(line));
        }
    }

    void testEditLocallyTokenRedacted_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("token") << "https://h/ocs/v2.php/apps/files/api/v1/openlocaleditor/Tok3n?path=%2Fa.txt"
                               << "https://h/ocs/v2.php/apps/files/api/v1/openlocaleditor/[redacted]?path=%2Fa.txt";
        QTest::newRow("below a server path") << "https://h/cloud/ocs/v2.php/apps/files/api/v1/openlocaleditor/Tok3n"
                                             << "https://h/cloud/ocs/v2.php/apps/files/api/v1/openlocaleditor/[redacted]";
        // The same last segment under another path is an ordinary file name and has to stay
        // readable.
        QTest::newRow("other path") << "https://h/remote.php/dav/files/a/Tok3n" << "https://h/remote.php/dav/files/a/Tok3n";
    }

    // A refused upload's message quotes the URL: an encoded character in it stays encoded once.
    void testEncodedCharactersStayEncodedOnce()
    {
        // Encoding a second time would turn %5C into %255C, and decoding would leave a bare
        // backslash and percent sign. Both would differ from the input.
        const QString url = QStringLiteral("https://h/remote.php/dav/files/a/back%5Cslash%25.txt");
        QCOMPARE(HttpLogger::redactedUrl(QUrl(url)), url);
    }

    void testEditLocallyTokenRedacted()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(HttpLogger::redactedUrl(QUrl(url)), shown);
        // url equals shown only in the row where nothing is redacted. The path must therefore lack
        // the token in the first two rows and keep it in the third.
        QCOMPARE(HttpLogger::redactedPath(QUrl(url).path()).contains(QStringLiteral("Tok3n")), url == shown);
    }

    void testBodyLimit_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("ending");
        QTest::newRow("at the limit") << QByteArray("text/plain") << int(HttpLogger::bodyLimit) << "x]";
        // Exactly one byte is cut, and the line says so. The row before has a body that just fits
        // and ends without such a note.
        QTest::newRow("one byte over") << QByteArray("text/plain") << int(HttpLogger::bodyLimit + 1) << "x...(1bytes elided)]";
        QTest::newRow("binary") << QByteArray("application/octet-stream") << 10 << "[10 bytes of application/octet-stream data]";
        // The type begins with "application/json" but is a different one, so a match on the
        // beginning alone would wrongly print the body.
        QTest::newRow("jsonx is not text") << QByteArray("application/jsonx") << 3 << "[3 bytes of application/jsonx data]";
    }

    void testBodyLimit()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(int, size);
        QFETCH(QString, ending);
        QNetworkRequest request;
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        send("PUT", request, QByteArray(size, 'x'));
        QVERIFY(!g_lines.isEmpty());
        // The first line is the request's, which ends with the body and the closing quote.
        const QString line = g_lines.first();
        QVERIFY2(line.endsWith(ending + QLatin1Char('"')), qPrintable(line.right(80)));
        // The extra 1000 characters leave room for the verb, the URL and the headers.
        QVERIFY(line.size() < HttpLogger::bodyLimit + 1000);
    }

    void testNothingWhileOff()
    {
        setHttpLogging(false);
        send("PUT", QNetworkRequest(), "body");
        QVERIFY(g_lines.isEmpty());
        // Switched on while the request runs: its response was never hooked.
        send("PUT", QNetworkRequest(), "body", true);
        QVERIFY(g_lines.isEmpty());
    }
};

// The network code needs an event loop but no windows, so a core application without a display is
// enough.
QTEST_GUILESS_MAIN(TestHttpLogger)
#include "testhttplogger.moc"
