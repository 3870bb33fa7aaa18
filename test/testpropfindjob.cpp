// SPDX-License-Identifier: GPL-2.0-or-later
// Depth-0 PROPFIND against the test server: the request body, the property map with unknown
// properties, tags and system tags, and the error paths.
#include "jobwait.h"
#include "davjobfixture.h"
#include "propfindjob.h"

#include <QDomDocument>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

// Each test configures a PropfindJob and hands it to run(), which starts it, waits for it and
// condenses its two signals into an Outcome that the test then checks. One server and account, set
// up once with a three-byte a.txt, serve all tests, while faults and recorded requests are cleared
// before each one. The tag test skips the network and feeds XML straight to the job's static
// parser.
class TestPropfindJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

    struct Outcome
    {
        // Filled only by the result signal; the separate result flag tells an empty property map
        // apart from a signal that never came.
        QVariantMap values;
        bool result = false;
        bool error = false;
        int httpStatus = 0;
    };

    Outcome run(PropfindJob *job)
    {
        Outcome o;
        // Both lambdas write into the local o by reference, so the signals have to arrive before
        // run() returns.
        connect(job, &PropfindJob::result, this, [&o](const QVariantMap &values) {
            o.result = true;
            o.values = values;
        });
        connect(job, &PropfindJob::finishedWithError, this, [&o](QNetworkReply *reply) {
            o.error = true;
            o.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        // On failure QVERIFY executes a bare return, which would not compile in a function
        // returning Outcome. The void lambda absorbs it: the test is still marked failed, and
        // run() carries on to return o.
        [&] { QVERIFY(startAndWaitForDeletion(job)); }();
        return o;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServerWithAccount(_server, &_account));
        seedFile(_server, QStringLiteral("a.txt"), "abc");
    }

    void init()
    {
        // QTest calls init() before every data row too, so a fault added for one testErrors row is
        // dropped before the next.
        _server.clearFaults();
        _server.clearRequests();
    }

    void testProperties()
    {
        auto job = new PropfindJob(_account, QStringLiteral("a.txt"));
        job->setProperties({ "getcontentlength", "http://skarvel.org/ns:permissions", "http://skarvel.org/ns:no-such-thing" });
        const Outcome o = run(job);
        QVERIFY(o.result);
        QCOMPARE(o.values.value("getcontentlength").toString(), QString("3"));
        QCOMPARE(o.values.value("permissions").toString(), QString("RGDNVW"));
        // An unknown property comes back from its 404 block as an empty text.
        QVERIFY(o.values.contains("no-such-thing"));
        // A missing key would give an empty string as well, so this check only means something
        // together with contains() above.
        QCOMPARE(o.values.value("no-such-thing").toString(), QString());

        const HttpRequest seen = _server.requests("PROPFIND").value(0);
        QCOMPARE(seen.header("Depth"), QByteArray("0"));
        // The comparison is byte for byte: indentation, line breaks and the order passed to
        // setProperties() all count.
        QCOMPARE(seen.body,
            QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n"
                       "    <d:getcontentlength />\n"
                       "    <permissions xmlns=\"http://skarvel.org/ns\" />\n"
                       "    <no-such-thing xmlns=\"http://skarvel.org/ns\" />\n"
                       "  </d:prop>\n</d:propfind>\n"));
    }

    void testErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<QByteArray>("faultBody");
        QTest::addColumn<int>("expectedStatus");

        // A faultStatus of 0 installs no fault, so the 404 is the server's own answer for a file
        // that was not seeded.
        QTest::newRow("missing") << QStringLiteral("nope") << 0 << QByteArray() << 404;
        // The status signals success but the XML stops with its elements unclosed, so the error
        // must come from parsing and the reply still reports 207.
        QTest::newRow("broken xml") << QStringLiteral("a.txt") << 207 << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response>") << 207;
    }

    void testErrors()
    {
        QFETCH(QString, path);
        QFETCH(int, faultStatus);
        QFETCH(QByteArray, faultBody);
        QFETCH(int, expectedStatus);
        if (faultStatus) {
            ServerFault fault;
            fault.method = "PROPFIND";
            fault.path = _server.davPath(QStringLiteral("alice")) + path;
            fault.status = faultStatus;
            fault.body = faultBody;
            _server.addFault(fault);
        }
        auto job = new PropfindJob(_account, path);
        job->setProperties({ "getetag" });
        const Outcome o = run(job);
        QVERIFY(!o.result);
        QVERIFY(o.error);
        QCOMPARE(o.httpStatus, expectedStatus);
    }

    void testRedirectNotFollowed()
    {
        const QString path = _server.davPath(QStringLiteral("alice")) + QStringLiteral("a.txt");
        _server.addRedirect("PROPFIND", path, 302, "/elsewhere");
        auto job = new PropfindJob(_account, QStringLiteral("a.txt"));
        // Has to be set before run(), which starts the job. The 302 itself then ends up as the
        // error status.
        job->setFollowRedirects(false);
        const Outcome o = run(job);
        QVERIFY(o.error);
        QCOMPARE(o.httpStatus, 302);
    }

    void testTagsAndSystemTags()
    {
        QDomDocument document;
        // The final true turns on namespace processing, without which QDom leaves local names and
        // namespace URIs unset.
        QVERIFY(document.setContent(QByteArray("<d:multistatus xmlns:d=\"DAV:\" xmlns:sk=\"http://skarvel.org/ns\">"
                                               "<d:response><d:propstat><d:prop>"
                                               "<sk:tags><sk:tag>red</sk:tag></sk:tags>"
                                               "<sk:system-tags><sk:system-tag sk:id=\"7\" sk:can-assign=\"true\">Team</sk:system-tag></sk:system-tags>"
                                               "<d:getetag>e</d:getetag>"
                                               "</d:prop></d:propstat></d:response>"
                                               "<d:response><d:propstat><d:prop><sk:tags><sk:tag>blue</sk:tag></sk:tags></d:prop></d:propstat></d:response>"
                                               "</d:multistatus>"),
            true));
        const QVariantMap values = PropfindJob::processPropfindDomDocument(document);
        // Tags from both response elements are merged in document order: red from the first, blue
        // from the second. The extra parentheses keep the commas in the braces from splitting the
        // macro arguments.
        QCOMPARE(values.value("tags").toStringList(), (QStringList { "red", "blue" }));
        const QVariantList systemTags = values.value("system-tags").toList();
        QCOMPARE(systemTags.size(), 1);
        const QVariantMap tag = systemTags.first().toMap();
        // The element text is stored under "tag", and the attributes under their names without the
        // sk prefix.
        QCOMPARE(tag, (QVariantMap { { "tag", "Team" }, { "id", "7" }, { "can-assign", "true" } }));
        QCOMPARE(values.value("getetag").toString(), QString("e"));
        QVERIFY(PropfindJob::processPropfindDomDocument(QDomDocument()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPropfindJob)
#include "testpropfindjob.moc"
