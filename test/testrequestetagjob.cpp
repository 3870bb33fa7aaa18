// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a folder's ETag against the test server: normalised forms, the server's date, errors.
#include "jobwait.h"
#include "davjobfixture.h"
#include "requestetagjob.h"

#include <QTest>

using namespace SKV;
using namespace SKV::Test;

// Runs RequestEtagJob against a local server and compares what its two signals deliver. run()
// starts one job, collects both signals in an Outcome and returns when the job has been deleted;
// the tests differ in the path they ask for and in whether a scripted fault replaces the server's
// answer. The server and the account are shared by all tests, so init() clears the faults before
// each one.
class TestRequestEtagJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

    // Keeps the two signals apart: retrieved and time come from etagRetrieved, the rest from
    // finishedWithResult. A signal that never fires leaves its fields at their defaults.
    struct Outcome
    {
        QByteArray retrieved;
        QDateTime time;
        bool ok = false;
        QByteArray etag;
        HttpError error;
    };

    Outcome run(const QString &path)
    {
        Outcome o;
        auto job = new RequestEtagJob(_account, path);
        // The slots write to a local variable by reference, so run() must not return while the job
        // can still emit.
        connect(job, &RequestEtagJob::etagRetrieved, this, [&o](const QByteArray &etag, const QDateTime &time) {
            o.retrieved = etag;
            o.time = time;
        });
        connect(job, &RequestEtagJob::finishedWithResult, this, [&o](const HttpResult<QByteArray> &result) {
            o.ok = result.isValid();
            if (o.ok)
                o.etag = *result;
            else
                o.error = result.error();
        });
        // QVERIFY returns without a value, which a function returning Outcome does not allow. The
        // lambda takes that return, so a failure is recorded and run() still hands back what it
        // has.
        [&] { QVERIFY(startAndWaitForDeletion(job)); }();
        return o;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServerWithAccount(_server, &_account));
        _server.tree(QStringLiteral("alice"))->makePath(QStringLiteral("Docs"));
    }

    void init() { _server.clearFaults(); }

    void testServerEtag()
    {
        const Outcome o = run(QStringLiteral("Docs"));
        QVERIFY(o.ok);
        QCOMPARE(o.etag, _server.tree(QStringLiteral("alice"))->find(QStringLiteral("Docs"))->etag);
        QCOMPARE(o.retrieved, o.etag);
        QVERIFY(o.time.isValid());
        // A minute either way leaves room for a slow run.
        QVERIFY(qAbs(o.time.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }

    void testNormalisation_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("quoted") << QByteArray("&quot;abc&quot;") << QByteArray("abc");
        QTest::newRow("weak") << QByteArray("W/&quot;abc&quot;") << QByteArray("abc");
        QTest::newRow("gzip") << QByteArray("&quot;abc-gzip&quot;") << QByteArray("abc");
        // With nothing between the quotes the value is kept as the two quote characters and does
        // not become empty.
        QTest::newRow("nothing left") << QByteArray("&quot;&quot;") << QByteArray("\"\"");
        // A null value makes the test leave the getetag element out of the answer altogether; the
        // job still succeeds, with an empty ETag.
        QTest::newRow("none") << QByteArray() << QByteArray();
    }

    void testNormalisation()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, expected);
        ServerFault fault;
        fault.method = "PROPFIND";
        fault.path = _server.davPath(QStringLiteral("alice")) + QStringLiteral("Docs");
        fault.status = 207;
        fault.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/x</d:href><d:propstat><d:prop>"
            + (raw.isNull() ? QByteArray() : "<d:getetag>" + raw + "</d:getetag>") + "</d:prop></d:propstat></d:response></d:multistatus>";
        _server.addFault(fault);
        const Outcome o = run(QStringLiteral("Docs"));
        QVERIFY(o.ok);
        QCOMPARE(o.etag, expected);
    }

    void testNotFound()
    {
        const Outcome o = run(QStringLiteral("missing"));
        QVERIFY(!o.ok);
        QCOMPARE(o.error.code, 404);
        QVERIFY(!o.error.message.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRequestEtagJob)
#include "testrequestetagjob.moc"
