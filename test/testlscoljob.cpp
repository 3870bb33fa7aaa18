// SPDX-License-Identifier: GPL-2.0-or-later
// Listing a remote folder against the test server: the request, decoded names, sizes and file
// ids, and the replies that end in finishedWithError.
#include "lscoljob.h"
#include "jobwait.h"
#include "davjobfixture.h"
#include "protocolconstants.h"

#include <QTest>

using namespace SKV;
using namespace SKV::Test;

namespace {

// Holds what the signals of one job delivered. names and properties are filled in the same slot,
// so the same index in both means the same entry. ok and error are kept apart so that a test can
// check that one ending came and the other did not; both stay false if the job reports neither.
struct Listing
{
    QStringList names;
    QList<QMap<QString, QString>> properties;
    QStringList subfolders;
    QHash<QString, ExtraFolderInfo> infos;
    bool ok = false;
    bool error = false;
    int httpStatus = 0;
};

} // namespace

class TestLsColJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

    // rel is appended without a separator, so this relies on the server's path for the user ending
    // in a slash. The result is decoded, as the job reports names, not percent-encoded.
    QString davPath(const QString &rel) const { return _server.davPath(QStringLiteral("alice")) + rel; }

    // The slots write into the local l by reference, so the wait must last until the job can emit
    // nothing more. Values held by the job or its reply are copied inside the slots, because the
    // job may be gone once the wait returns.
    Listing list(LsColJob *job)
    {
        Listing l;
        connect(job, &LsColJob::directoryListingIterated, this, [&l](const QString &name, const QMap<QString, QString> &props) {
            l.names.append(name);
            l.properties.append(props);
        });
        connect(job, &LsColJob::directoryListingSubfolders, this, [&l, job](const QStringList &items) {
            l.subfolders = items;
            l.infos = job->extraFolderInfos;
        });
        connect(job, &LsColJob::finishedWithoutError, this, [&l] { l.ok = true; });
        connect(job, &LsColJob::finishedWithError, this, [&l](QNetworkReply *reply) {
            l.error = true;
            l.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        // QVERIFY leaves the enclosing function with a plain return, which would not compile in a
        // function that returns a Listing, so the lambda gives it a void one. A failed wait marks
        // the test as failed, but list() still returns what it has.
        [&] { QVERIFY(startAndWaitForDeletion(job)); }();
        return l;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServerWithAccount(_server, &_account));
        _server.tree(QStringLiteral("alice"))->makePath(QStringLiteral("Docs/Sub"));
        seedFile(_server, QStringLiteral("Docs/Grüße €.txt"), "12345");
        seedFile(_server, QStringLiteral("Docs/100% sure"), "x");
    }

    // Qt Test calls this before every test function and data row, so a fault added for one row
    // cannot answer the next, and value(0) of the logged requests belongs to the current test.
    void init()
    {
        _server.clearFaults();
        _server.clearRequests();
    }

    void testListing()
    {
        auto job = new LsColJob(_account, QStringLiteral("Docs"));
        const QByteArray sk = Protocol::skNamespace;
        // A bare name is requested in the DAV: namespace, while namespace:name picks another.
        // Together they give the three forms in the expected body: d:, sk: and an element with its
        // own xmlns.
        job->setProperties({ "resourcetype", "getetag", sk + ":size", sk + ":fileid", QByteArray(Protocol::cvNamespace) + ":is-encrypted" });
        const Listing l = list(job);
        QVERIFY(l.ok);
        QVERIFY(!l.error);

        const QString docs = davPath(QStringLiteral("Docs"));
        // The folder itself comes first, then its children. Names have no trailing slash, while
        // the entries of subfolders do, and those include the listed folder too.
        QCOMPARE(l.names, (QStringList { docs, docs + "/100% sure", docs + QStringLiteral("/Grüße €.txt"), docs + "/Sub" }));
        QCOMPARE(l.subfolders, (QStringList { docs + "/", docs + "/Sub/" }));
        const QString file = docs + QStringLiteral("/Grüße €.txt");
        const FileTree::Node *node = _server.tree(QStringLiteral("alice"))->find(QStringLiteral("Docs/Grüße €.txt"));
        QCOMPARE(l.infos.value(file).size, 5);
        QCOMPARE(l.infos.value(file).fileId, QByteArray::number(node->numericId));
        QCOMPARE(l.properties[2].value("getetag"), QString::fromLatin1("\"" + node->etag + "\""));
        QVERIFY(l.properties[2].contains("is-encrypted"));

        const HttpRequest seen = _server.requests("PROPFIND").value(0);
        QCOMPARE(seen.header("Depth"), QByteArray("1"));
        QCOMPARE(seen.body,
            QByteArray("<?xml version=\"1.0\" ?>\n"
                       "<d:propfind xmlns:d=\"DAV:\" xmlns:sk=\"http://skarvel.org/ns\">\n"
                       "  <d:prop>\n"
                       "    <d:resourcetype />\n"
                       "    <d:getetag />\n"
                       "    <sk:size />\n"
                       "    <sk:fileid />\n"
                       "    <is-encrypted xmlns=\"http://corvane.org/ns\" />\n"
                       "  </d:prop>\n"
                       "</d:propfind>\n"));
    }

    // Without setProperties() the request must still hold an empty prop element. Docs/Sub has no
    // children, so its own entry is the whole result.
    void testEmptyPropertyListAndUrlForm()
    {
        QUrl url = _server.davUrl(QStringLiteral("alice"));
        url.setPath(url.path() + QStringLiteral("Docs/Sub"));
        auto job = new LsColJob(_account, url);
        QVERIFY(job->path().isEmpty());
        const Listing l = list(job);
        QVERIFY(l.ok);
        QCOMPARE(l.names, QStringList { davPath(QStringLiteral("Docs/Sub")) });
        QVERIFY(_server.requests("PROPFIND").value(0).body.contains("  <d:prop>\n  </d:prop>\n"));
    }

    void testErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");

        const QByteArray listing = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>"
            + _server.davPath(QStringLiteral("alice")).toUtf8() + "Docs/</d:href></d:response></d:multistatus>";
        QTest::newRow("not found") << 404 << QByteArray("application/xml; charset=utf-8") << QByteArray("<d:error xmlns:d=\"DAV:\"/>");
        QTest::newRow("html login page") << 207 << QByteArray("text/html; charset=utf-8") << QByteArray("<html>login</html>");
        // The body lists the requested folder, so the missing blank in the content type is what
        // turns this reply into an error.
        QTest::newRow("no blank after semicolon") << 207 << QByteArray("application/xml;charset=utf-8") << listing;
        QTest::newRow("other server's hrefs") << 207 << QByteArray("application/xml; charset=utf-8")
                                               << QByteArray("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>"
                                                             "/remote.php/dav/files/bob/</d:href></d:response></d:multistatus>");
    }

    void testErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        ServerFault fault;
        fault.method = "PROPFIND";
        fault.path = davPath(QStringLiteral("Docs"));
        fault.status = status;
        fault.body = body;
        fault.headers.append({ "Content-Type", contentType });
        _server.addFault(fault);

        auto job = new LsColJob(_account, QStringLiteral("Docs"));
        job->setProperties({ "resourcetype" });
        const Listing l = list(job);
        QVERIFY(l.error);
        QVERIFY(!l.ok);
        QVERIFY(l.subfolders.isEmpty());
        // The reply's own status comes through even when its type or body was the problem: the 207
        // rows expect 207 here.
        QCOMPARE(l.httpStatus, status);
    }
};

QTEST_GUILESS_MAIN(TestLsColJob)
#include "testlscoljob.moc"
