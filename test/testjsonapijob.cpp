// SPDX-License-Identifier: GPL-2.0-or-later
// OCS requests against the test server: the request form, the OCS status code of JSON, XML and
// empty answers, HTTP failures, and the ETag header.
#include "jsonapijob.h"
#include "jobwait.h"
#include "davjobfixture.h"
#include "protocolconstants.h"

#include <QJsonObject>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
const QString capabilitiesPath = QLatin1String(Protocol::ocsCapabilitiesPath);

// What a job reported through its signals. The codes start at -1 so that a signal that never came
// differs from a reported 0, which the "empty" row of testStatusCode_data() expects.
struct Outcome
{
    QJsonDocument json;
    int statusCode = -1;
    QByteArray etag;
    int etagStatusCode = -1;
    // One entry per signal in order of arrival, so a test can check the sequence and also that a
    // signal was not sent.
    QStringList order;
};
} // namespace

// All tests share one server and account. init() clears faults and recorded requests before each
// row, which is why the tests can take the first recorded request as their own.
class TestJsonApiJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

    // Starts the job and waits until it has deleted itself, so the caller must not touch the
    // pointer afterwards. The handlers write into a local variable, hence the wait for the
    // deletion and not just for a signal.
    Outcome run(JsonApiJob *job)
    {
        Outcome o;
        connect(job, &JsonApiJob::jsonReceived, this, [&o](const QJsonDocument &json, int statusCode) {
            o.json = json;
            o.statusCode = statusCode;
            o.order.append("json");
        });
        connect(job, &JsonApiJob::etagResponseHeaderReceived, this, [&o](const QByteArray &value, int statusCode) {
            o.etag = value;
            o.etagStatusCode = statusCode;
            o.order.append("etag");
        });
        // QVERIFY returns without a value on failure, which only fits a void function such as this
        // lambda. The outcome is returned even then, with its -1 codes if no signal came.
        [&] { QVERIFY(startAndWaitForDeletion(job)); }();
        return o;
    }

    // Replaces the answer to a GET of the capabilities path. It serves for successful replies as
    // well, with status 200 and a chosen body.
    void addFault(int status, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        ServerFault fault;
        fault.method = "GET";
        fault.path = capabilitiesPath;
        fault.status = status;
        fault.body = body;
        fault.headers = headers;
        _server.addFault(fault);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServerWithAccount(_server, &_account));
    }

    void init()
    {
        _server.clearFaults();
        _server.clearRequests();
    }

    void testCompactJson()
    {
        auto job = new JsonApiJob(_account, capabilitiesPath);
        job->addQueryParams(QUrlQuery(QStringLiteral("first=1")));
        // The second call replaces the parameters of the first: the query seen by the server is
        // "second=2&format=json", with the format added by the job.
        job->addQueryParams(QUrlQuery(QStringLiteral("second=2")));
        const Outcome o = run(job);
        QCOMPARE(o.statusCode, 200);
        QVERIFY(o.json.object().value("ocs").toObject().value("data").toObject().contains("capabilities"));
        QVERIFY(o.order == QStringList { "json" });

        // value(0) gives an empty request if none was recorded, so the comparisons fail instead of
        // the access.
        const HttpRequest seen = _server.requests("GET").value(0);
        QCOMPARE(seen.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(seen.query.toString(), QString("second=2&format=json"));
    }

    // "expected" is the code the job reports, which may come from the body or from HTTP;
    // "document" tells whether a JSON document is handed over with it.
    void testStatusCode_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("document");

        QTest::newRow("indented json") << 200 << QByteArray("{\n    \"ocs\": {\n        \"meta\": {\n            \"statuscode\": 200\n        }\n    }\n}\n") << 200 << true;
        // The 5 comes first in the text but lies outside ocs.meta, so 100 must win.
        QTest::newRow("json, code elsewhere first") << 200 << QByteArray("{\"x\":{\"statuscode\":5},\"ocs\":{\"meta\":{\"statuscode\":100}}}") << 100 << true;
        // The code is read from the XML too, but there is no JSON document to pass on.
        QTest::newRow("xml envelope") << 200 << QByteArray("<?xml version=\"1.0\"?>\n<ocs><meta><status>ok</status><statuscode>100</statuscode></meta></ocs>") << 100 << false;
        // The text breaks off after the number and can't be parsed, yet 997 is still reported,
        // with a null document.
        QTest::newRow("broken json") << 200 << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":997") << 997 << false;
        QTest::newRow("not modified") << 304 << QByteArray() << 304 << false;
        // An empty body under HTTP 200 gives 0, not 200, whereas the empty 304 above passes its
        // HTTP status on.
        QTest::newRow("empty") << 200 << QByteArray() << 0 << false;
        // The HTTP failure outranks the body: 401 is reported and not 997, and the document stays
        // null although the body is valid JSON.
        QTest::newRow("unauthorised") << 401 << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":997}}}") << 401 << false;
    }

    void testStatusCode()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);
        QFETCH(bool, document);
        addFault(httpStatus, body);
        auto job = new JsonApiJob(_account, capabilitiesPath);
        job->setIgnoreCredentialFailure(true);
        const Outcome o = run(job);
        QCOMPARE(o.statusCode, expected);
        QCOMPARE(!o.json.isNull(), document);
    }

    // HTTP header names ignore case, so both spellings must lead to the same signal.
    void testEtagHeader_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("as written") << QByteArray("ETag");
        QTest::newRow("lower case") << QByteArray("etag");
    }

    void testEtagHeader()
    {
        QFETCH(QByteArray, name);
        addFault(200, "{\"ocs\":{\"meta\":{\"statuscode\":200},\"data\":{}}}", { { name, "\"abc\"" } });
        const Outcome o = run(new JsonApiJob(_account, capabilitiesPath));
        // The ETag has to be announced before the JSON, so a receiver knows it when the document
        // arrives. The quotes belong to the value and are kept.
        QCOMPARE(o.order, (QStringList { "etag", "json" }));
        QCOMPARE(o.etag, QByteArray("\"abc\""));
        QCOMPARE(o.etagStatusCode, 200);
        QCOMPARE(o.statusCode, 200);
    }

    void testBodies()
    {
        // The route takes whatever method is sent, so the PUT and the POST below both end here.
        _server.addRoute("*", QStringLiteral("/ocs/v2.php/test/echo"), false,
            [this](const HttpRequest &request, const QString &) { return _server.ocsReply(request, QJsonObject()); });

        auto raw = new SimpleApiJob(_account, QStringLiteral("/ocs/v2.php/test/echo"));
        raw->setVerb(SimpleApiJob::Verb::Put);
        raw->setBody("a=b");
        int status = 0;
        // run() accepts only a JsonApiJob, so the plain job is connected and awaited by hand. The
        // status starts at 0 and can't match before the signal.
        connect(raw, &SimpleApiJob::resultReceived, this, [&status](int code) { status = code; });
        raw->start();
        QTRY_COMPARE(status, 200);

        auto json = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/test/echo"));
        json->setVerb(SimpleApiJob::Verb::Post);
        json->setBody(QJsonDocument(QJsonObject { { "k", "v" } }));
        QCOMPARE(run(json).statusCode, 200);

        const HttpRequest put = _server.requests("PUT").value(0);
        QCOMPARE(put.body, QByteArray("a=b"));
        // A raw body is sent without a content type; only the JSON overload announces
        // "application/json".
        QVERIFY(!put.hasHeader("Content-Type"));
        const HttpRequest post = _server.requests("POST").value(0);
        QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));
        // Parsed again before comparing, so the spacing of the sent JSON doesn't matter.
        QCOMPARE(QJsonDocument::fromJson(post.body).object().value("k").toString(), QString("v"));
    }
};

QTEST_GUILESS_MAIN(TestJsonApiJob)
#include "testjsonapijob.moc"
