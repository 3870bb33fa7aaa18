// SPDX-License-Identifier: GPL-2.0-or-later
// Setting properties against the test server: the exact body, escaped values, names that
// cannot be written, and the error path.
#include "jobwait.h"
#include "davjobfixture.h"
#include "proppatchjob.h"

#include <QTest>

using namespace SKV;
using namespace SKV::Test;

// Runs ProppatchJob against the test server and judges each run by the signal it ends with and by
// the PROPPATCH requests the server recorded. One server, one account and one seeded file serve
// all the tests, so run() empties the request log before it starts a job. The tests then read the
// log as the trace of that single job.
class TestProppatchJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

    // True for success, false for finishedWithError.
    bool run(const QString &path, const QMap<QByteArray, QByteArray> &properties)
    {
        _server.clearRequests();
        auto job = new ProppatchJob(_account, path);
        job->setProperties(properties);
        int successes = 0;
        int errors = 0;
        connect(job, &ProppatchJob::success, this, [&successes] { ++successes; });
        connect(job, &ProppatchJob::finishedWithError, this, [&errors] { ++errors; });
        // QVERIFY and QCOMPARE leave the enclosing function with a bare return, which a bool
        // function does not allow, so they sit in a void lambda.
        [&] {
            QVERIFY(startAndWaitForDeletion(job));
            QCOMPARE(successes + errors, 1);
        }();
        return successes == 1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServerWithAccount(_server, &_account));
        seedFile(_server, QStringLiteral("a.txt"), "x");
    }

    void testBody()
    {
        // The name is split at its last colon into a namespace and the element note; displayname
        // has no colon and gets no xmlns. QMap sorts by key, so displayname comes first in the
        // body.
        QVERIFY(run(QStringLiteral("a.txt"), { { "displayname", "x" }, { "http://skarvel.org/ns:note", "a<b & \"c\" </note><evil/>" } }));
        const HttpRequest seen = _server.requests("PROPPATCH").value(0);
        QCOMPARE(seen.path, _server.davPath(QStringLiteral("alice")) + QStringLiteral("a.txt"));
        QCOMPARE(seen.body,
            QByteArray("<?xml version=\"1.0\" ?>\n<d:propertyupdate xmlns:d=\"DAV:\">\n  <d:set><d:prop>\n"
                       "    <displayname>x</displayname>\n"
                       "    <note xmlns=\"http://skarvel.org/ns\" >a&lt;b &amp; &quot;c&quot; &lt;/note&gt;&lt;evil/&gt;</note>\n"
                       "  </d:prop></d:set>\n</d:propertyupdate>\n"));
    }

    void testEmpty()
    {
        // An empty map is still sent, as a set block without properties, and counts as success.
        QVERIFY(run(QStringLiteral("a.txt"), {}));
        QVERIFY(_server.requests("PROPPATCH").value(0).body.contains("  <d:set><d:prop>\n  </d:prop></d:set>\n"));
    }

    void testErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("sent");
        QTest::newRow("missing path") << "missing" << QByteArray("displayname") << true;
        QTest::newRow("name with blank") << "a.txt" << QByteArray("ns:bad name") << false;
        QTest::newRow("name with markup") << "a.txt" << QByteArray("x><y") << false;
    }

    void testErrors()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, name);
        QFETCH(bool, sent);
        // A name the job refuses still ends in finishedWithError; the empty log tells that failure
        // from one the server reported.
        QVERIFY(!run(path, { { name, "v" } }));
        QCOMPARE(_server.requests("PROPPATCH").size(), sent ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestProppatchJob)
#include "testproppatchjob.moc"
