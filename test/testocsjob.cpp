// SPDX-License-Identifier: GPL-2.0-or-later
// The OCS job base against the test server: how parameters, headers and ids travel, which
// reply raises which single report, and what a redirect to another server may receive.
#include "ocsjob.h"

#include "davjobfixture.h"
#include "ocsjobrecorder.h"
#include "sharingapi.h"

#include <QJsonObject>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {
// Written with the leading slash because faults and recorded requests use it that way; the job is
// given the path without it.
const QString probePath = QStringLiteral("/ocs/v2.php/apps/probe/api/v1/items");
// The percent-encoded form of awkwardText: a space becomes %20 rather than '+', a literal '+'
// becomes %2B, and é becomes its two UTF-8 bytes C3 A9.
const QByteArray awkwardValue = QByteArrayLiteral("a%20b%2Bc%26d%2F%C3%A9");
const QString awkwardText = QStringLiteral("a b+c&d/\u00e9");

// The base with its request set-up reachable from the test.
class ProbeJob : public OcsJob
{
public:
    explicit ProbeJob(const AccountPtr &account)
        : OcsJob(account)
    {
        // mid(1) drops the leading slash, leaving a path relative to the account's URL.
        setPath(probePath.mid(1));
    }
    using OcsJob::addParam;
    using OcsJob::addPassStatusCode;
    using OcsJob::addRawHeader;
    using OcsJob::appendPath;
    using OcsJob::getParamValue;
    using OcsJob::setVerb;
    using OcsJob::start;
};

// Builds a minimal OCS reply. The status code is a QJsonValue so that tests can also send text or
// a fraction. The k entry under data is a marker by which testReplies() sees that the JSON reached
// the receiver.
QByteArray envelope(const QJsonValue &statusCode, const QString &message = QString())
{
    const QJsonObject meta{{QStringLiteral("statuscode"), statusCode}, {QStringLiteral("message"), message}};
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{{QStringLiteral("meta"), meta},
                                                             {QStringLiteral("data"), QJsonObject{{QStringLiteral("k"), 1}}}}}})
        .toJson(QJsonDocument::Compact);
}

using Headers = QList<QPair<QByteArray, QByteArray>>;
} // namespace

// The macro takes a single argument, so the comma inside the QPair type would split it; the alias
// avoids that. Both declarations must stand outside any namespace, and they let the types serve as
// test data columns.
Q_DECLARE_METATYPE(Headers)
Q_DECLARE_METATYPE(SKV::Test::ReplyDelivery::Mode)

class TestOcsJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

    // The job deletes itself after its report, so the returned pointer must not be deleted, nor
    // used once run() is done. Watching begins before the caller can start the job, so no report
    // is missed. A null account means the shared one.
    ProbeJob *newJob(OcsJobRecorder *recorder, const QByteArray &verb = "GET", const AccountPtr &account = AccountPtr())
    {
        auto job = new ProbeJob(account ? account : _account);
        job->setVerb(verb);
        recorder->watch(job);
        return job;
    }

    // Sends the job and waits for its one report and its deletion.
    void run(ProbeJob *job, OcsJobRecorder &recorder)
    {
        // A failed check leaves only this helper; the calling test goes on to its own comparisons.
        job->start();
        QVERIFY(recorder.waitForDeletion());
    }

    // Returns an empty request when nothing was received, so a comparison fails instead of reading
    // the last element of an empty list.
    HttpRequest lastRequest()
    {
        return _server.requests().isEmpty() ? HttpRequest() : _server.requests().constLast();
    }

    // No method is set, and the same fault serves GET, POST, PUT and DELETE in
    // testParametersTravelEncoded(). The mode picks how the reply is delivered, such as a dropped
    // connection or no reply at all.
    void addFault(int status, const QByteArray &body, const Headers &headers = {}, ReplyDelivery::Mode mode = ReplyDelivery::Mode::Normal)
    {
        ServerFault fault;
        fault.path = probePath;
        fault.status = status;
        fault.body = body;
        fault.headers = headers;
        fault.delivery.mode = mode;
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

    // GET carries the parameters in the query ahead of format=json, POST and PUT carry them in the
    // body, and DELETE sends none of them.
    void testParametersTravelEncoded_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");

        const QByteArray path = probePath.toLatin1();
        QTest::newRow("GET") << QByteArray("GET") << path + "?q=" + awkwardValue + "&format=json" << QByteArray();
        QTest::newRow("POST") << QByteArray("POST") << path + "?format=json" << "q=" + awkwardValue;
        QTest::newRow("PUT") << QByteArray("PUT") << path + "?format=json" << "q=" + awkwardValue;
        QTest::newRow("DELETE") << QByteArray("DELETE") << path + "?format=json" << QByteArray();
    }

    void testParametersTravelEncoded()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);

        addFault(200, envelope(200));
        OcsJobRecorder recorder;
        ProbeJob *job = newJob(&recorder, verb);
        // Setting the same name again replaces the value: "first" must not turn up in the query or
        // the body.
        job->addParam(QStringLiteral("q"), QStringLiteral("first"));
        job->addParam(QStringLiteral("q"), awkwardText);
        QCOMPARE(job->getParamValue(QStringLiteral("q")), awkwardText);
        QCOMPARE(job->getParamValue(QStringLiteral("missing")), QString());
        // Spelled differently from the job's own header on purpose; the job's value must still win
        // and be the one that is sent.
        job->addRawHeader("OCS-APIREQUEST", "false");
        job->addRawHeader("X-Extra", "kept");
        run(job, recorder);

        const HttpRequest request = lastRequest();
        QCOMPARE(request.method, verb);
        QCOMPARE(request.target, target);
        QCOMPARE(request.body, body);
        if (!body.isEmpty())
            QCOMPARE(SharingApi::decodeForm(body).value(QStringLiteral("q")), awkwardText);
        // Both fixed headers on every verb, overriding what the caller set under those names.
        QCOMPARE(request.header("Ocs-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(request.header("X-Extra"), QByteArray("kept"));
        // Compares the header name byte for byte, to pin down the exact spelling on the wire.
        const auto sentAs = [&request](const QByteArray &name) {
            return std::any_of(request.headers.cbegin(), request.headers.cend(), [&name](const HttpRequest::Header &h) { return h.first == name; });
        };
        QVERIFY(sentAs("Ocs-APIREQUEST"));
        QCOMPARE(recorder.reports, QStringList{QStringLiteral("finished")});
    }

    void testNamesAreEncodedAndPairsJoined()
    {
        OcsJobRecorder recorder;
        ProbeJob *job = newJob(&recorder, "POST");
        job->addParam(QStringLiteral("a name"), QStringLiteral("1"));
        job->addParam(QStringLiteral("path"), QStringLiteral("/x"));
        run(job, recorder);

        // Splitting at '&' is sound because an '&' inside a name or value is encoded. The pairs
        // are looked up rather than compared in sequence, so their order is left open.
        const QList<QByteArray> pairs = lastRequest().body.split('&');
        QCOMPARE(pairs.size(), 2);
        QVERIFY(pairs.contains("a%20name=1"));
        QVERIFY(pairs.contains("path=%2Fx"));
    }

    // A base path of "/sub/" is joined to the job's path with a single slash, and the query of the
    // account's URL is replaced by the job's own.
    void testAccountPathPrefixAndQuery()
    {
        QUrl url = _server.url();
        url.setPath(QStringLiteral("/sub/"));
        url.setQuery(QStringLiteral("dropped=1"));
        // A separate account, so that changing its URL does not touch the one shared with the
        // other tests.
        const AccountPtr account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
        account->setUrl(url);

        OcsJobRecorder recorder;
        run(newJob(&recorder, "GET", account), recorder);
        QCOMPARE(lastRequest().target, QByteArray("/sub" + probePath.toLatin1() + "?format=json"));
    }

    // The slashes in the id are encoded, so "1/../2" stays one segment, "1%2F..%2F2", and cannot
    // climb to another path.
    void testIdIsOneSegment()
    {
        OcsJobRecorder recorder;
        ProbeJob *job = newJob(&recorder, "DELETE");
        job->appendPath(QStringLiteral("1/../2"));
        run(job, recorder);
        QCOMPARE(lastRequest().target, QByteArray(probePath.toLatin1() + "/1%2F..%2F2?format=json"));
    }

    // Encoding does not help with these ids: an empty one would leave the path of the whole
    // collection, and "." and ".." have a meaning of their own in a URL path.
    void testInvalidIdSendsNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot-dot") << QStringLiteral("..");
    }

    void testInvalidIdSendsNothing()
    {
        QFETCH(QString, id);
        OcsJobRecorder recorder;
        ProbeJob *job = newJob(&recorder, "PUT");
        // A parameter that would do harm if the request went to the wrong path; the empty request
        // list at the end shows it stayed here.
        job->addParam(QStringLiteral("password"), QStringLiteral("hunter2"));
        job->appendPath(id);
        // Started directly instead of through run(), to look at the recorder before the event loop
        // gets a turn.
        job->start();
        // Reported through the event loop, never inside the caller's own call.
        QVERIFY(recorder.reports.isEmpty());
        QVERIFY(recorder.waitForDeletion());
        QCOMPARE(recorder.reports, QStringList{QStringLiteral("error")});
        QCOMPARE(recorder.statusCode, 0);
        QCOMPARE(recorder.message, QStringLiteral("Invalid share id"));
        QVERIFY(_server.requests().isEmpty());
    }

    // Codes 100, 200 and 304 pass by default and others are errors unless added. The expected
    // statusCode is the OCS code where the reply has one; the rows without one show what takes its
    // place.
    void testReplies_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<ReplyDelivery::Mode>("mode");
        QTest::addColumn<bool>("pass404");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QString>("message");

        const QStringList finished{QStringLiteral("finished")};
        const QStringList error{QStringLiteral("error")};
        const QStringList etagFinished{QStringLiteral("etag"), QStringLiteral("finished")};
        const auto normal = ReplyDelivery::Mode::Normal;
        const QString none;

        QTest::newRow("OCS 100") << 200 << envelope(100) << Headers() << normal << false << finished << 100 << none;
        QTest::newRow("OCS 200") << 200 << envelope(200) << Headers() << normal << false << finished << 200 << none;
        QTest::newRow("OCS 304") << 200 << envelope(304) << Headers() << normal << false << finished << 304 << none;
        QTest::newRow("OCS 404") << 404 << envelope(404, QStringLiteral("gone")) << Headers() << normal << false << error << 404
                                 << QStringLiteral("gone");
        QTest::newRow("OCS 404 added") << 404 << envelope(404) << Headers() << normal << true << finished << 404 << none;
        // The OCS code decides, not the HTTP status.
        QTest::newRow("HTTP 500 with OCS 200") << 500 << envelope(200) << Headers() << normal << false << finished << 200 << none;
        // A code sent as text is not converted and counts as 0, yet the message beside it is still
        // read.
        QTest::newRow("statuscode as text") << 200 << envelope(QStringLiteral("200"), QStringLiteral("odd")) << Headers() << normal
                                            << false << error << 0 << QStringLiteral("odd");
        // Valid JSON without a code gives 0, unlike a body that is not JSON, where the HTTP status
        // 200 is reported.
        QTest::newRow("JSON without ocs") << 200 << QByteArray("{\"data\":[]}") << Headers() << normal << false << error << 0 << none;
        // With no body to read, the HTTP status 304 is what passes, and the ETag is reported
        // before the finish.
        QTest::newRow("empty 304 with ETag") << 304 << QByteArray() << Headers{{"ETag", "\"e1\""}} << normal << false << etagFinished
                                             << 304 << none;
        // The header name is matched with its case, so "etag" raises no ETag report.
        QTest::newRow("etag lower-case") << 200 << envelope(200) << Headers{{"etag", "\"e2\""}} << normal << false << finished << 200
                                         << none;
        // What came back instead of JSON is named, so the user's error box is not empty.
        QTest::newRow("HTML page with 200") << 200 << QByteArray("<html><body>Log in</body></html>") << Headers() << normal << false
                                            << error << 200
                                            << QStringLiteral("The server's reply could not be read (HTTP status 200): "
                                                              "\"<html><body>Log in</body></html>\"");
        QTest::newRow("empty 200") << 200 << QByteArray() << Headers() << normal << false << error << 200 << none;
        // The envelope says 200, but the connection breaks before a usable reply exists, so the
        // status is 0.
        QTest::newRow("dropped connection") << 200 << envelope(200) << Headers() << ReplyDelivery::Mode::Drop << false << error << 0
                                            << none;
    }

    void testReplies()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(Headers, headers);
        QFETCH(ReplyDelivery::Mode, mode);
        QFETCH(bool, pass404);
        QFETCH(QStringList, reports);
        QFETCH(int, statusCode);
        QFETCH(QString, message);

        addFault(httpStatus, body, headers, mode);
        OcsJobRecorder recorder;
        ProbeJob *job = newJob(&recorder);
        if (pass404)
            job->addPassStatusCode(404);
        run(job, recorder);

        QCOMPARE(recorder.reports, reports);
        QCOMPARE(recorder.statusCode, statusCode);
        QCOMPARE(recorder.message, message);
        if (reports.contains(QStringLiteral("etag"))) {
            // Only the "empty 304 with ETag" row gets here, so its values are written out.
            QCOMPARE(recorder.etag, QByteArray("\"e1\""));
            QCOMPARE(recorder.etagStatusCode, 304);
            QVERIFY(recorder.json.isNull());
        }
        // Finding k shows that the receiver gets the whole document, envelope included. The "OCS
        // 304" row is checked too, since its HTTP status is 200.
        if (reports == QStringList{QStringLiteral("finished")} && httpStatus != 304)
            QCOMPARE(recorder.json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("k")).toInt(), 1);
    }

    void testTimeout()
    {
        addFault(200, envelope(200), {}, ReplyDelivery::Mode::NoReply);
        OcsJobRecorder recorder;
        ProbeJob *job = newJob(&recorder);
        // Set before start() and kept to 100 ms so the test ends quickly. The server stays silent,
        // so only the timeout can end the job.
        job->setTimeout(100);
        run(job, recorder);
        QCOMPARE(recorder.reports, QStringList{QStringLiteral("error")});
        QCOMPARE(recorder.statusCode, 0);
        QCOMPARE(recorder.message, QString());
    }

    // A 307 keeps the method and the body, so the form data must reach the new path. The redirect
    // target carries format=json itself.
    void testRedirectWithinOriginIsFollowed()
    {
        const QString target = QStringLiteral("/ocs/v2.php/apps/probe/api/v1/moved");
        _server.addRedirect("POST", probePath, 307, target.toLatin1() + "?format=json");
        // Built by hand because addFault() is tied to probePath.
        ServerFault moved;
        moved.path = target;
        moved.status = 200;
        moved.body = envelope(200);
        _server.addFault(moved);

        OcsJobRecorder recorder;
        ProbeJob *job = newJob(&recorder, "POST");
        job->addParam(QStringLiteral("name"), QStringLiteral("n"));
        run(job, recorder);
        QCOMPARE(recorder.reports, QStringList{QStringLiteral("finished")});
        QCOMPARE(lastRequest().path, target);
        QCOMPARE(lastRequest().body, QByteArray("name=n"));
    }

    void testRedirectToAnotherOriginIsRefused()
    {
        // A second server listens on a port of its own, which already makes it another origin.
        TestServer other;
        QVERIFY(startServer(other));
        _server.addRedirect("POST", probePath, 302, other.url().toEncoded() + probePath.toLatin1());

        OcsJobRecorder recorder;
        ProbeJob *job = newJob(&recorder, "POST");
        job->addParam(QStringLiteral("password"), QStringLiteral("hunter2"));
        run(job, recorder);
        QCOMPARE(recorder.reports, QStringList{QStringLiteral("error")});
        // The refused redirect is itself the outcome, so its 302 is reported. The empty request
        // list of the other server shows that the password never left.
        QCOMPARE(recorder.statusCode, 302);
        QCOMPARE(recorder.message, QString());
        QVERIFY(other.requests().isEmpty());
    }

    void testAccountWithoutAccessManagerReportsOnce()
    {
        OcsJobRecorder recorder;
        // Account::create() gives an account that is not null, so newJob() keeps it instead of
        // falling back to the shared one.
        ProbeJob *job = newJob(&recorder, "GET", Account::create());
        job->start();
        QVERIFY(recorder.reports.isEmpty());
        QVERIFY(recorder.waitForDeletion());
        QCOMPARE(recorder.reports, QStringList{QStringLiteral("error")});
        QCOMPARE(recorder.statusCode, 0);
    }

    void testGetJsonReturnCode()
    {
        QString message;
        QCOMPARE(OcsJob::getJsonReturnCode(QJsonDocument::fromJson(envelope(997, QStringLiteral("m"))), message), 997);
        QCOMPARE(message, QStringLiteral("m"));
        // 2.5 is no whole number, so it yields 0 and is not cut down to 2.
        QCOMPARE(OcsJob::getJsonReturnCode(QJsonDocument::fromJson(envelope(2.5)), message), 0);
        QCOMPARE(OcsJob::getJsonReturnCode(QJsonDocument(), message), 0);
        // The out-parameter is overwritten, so the "m" from the first call is gone.
        QCOMPARE(message, QString());
    }
};

// These tests need only an event loop for the network, so no GUI application is created.
QTEST_GUILESS_MAIN(TestOcsJob)
#include "testocsjob.moc"
