// SPDX-License-Identifier: GPL-2.0-or-later
#include "activityapi.h"
#include "demosite.h"
#include "testserver.h"

#include "productconstants.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace SKV::Test;

namespace {
// These credentials are registered by init and turned into the default login by send. Several
// tests also spell the name out, such as the href base in testPropfind, the avatar paths and the
// control paths, so renaming the user here means changing those literals too.
const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("pw-alice");
// Asks for five properties the server knows and two it does not: one in the sk namespace and one
// that declares a default namespace of its own. The order matters, because testPropfind compares a
// whole run of the reply in which the answers stand in the order asked.
const QByteArray propfindBody = "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:sk=\"http://skarvel.org/ns\"><d:prop>"
                                "<d:getetag/><d:getcontentlength/><sk:id/><sk:fileid/><d:resourcetype/><sk:unknownthing/>"
                                "<strange xmlns=\"urn:elsewhere\"/></d:prop></d:propfind>";
}

// Runs real HTTP requests against the test server and checks both the replies and the server's own
// file tree. Apart from the two standalone tests and the TLS test, a case talks to the in-process
// server that init has just built. It prepares data with seed, sends through send or dav, and
// reads the result through status and tree. A function ending in _data supplies the rows for the
// test of the same name. The standalone tests start the server program instead and can reach it
// only over HTTP.
class TestTestServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer> _server;
    // Shared by all tests, while the server behind it is replaced for each one. That is why init
    // empties its caches. testTls uses managers of its own.
    QNetworkAccessManager _nam;

    using Reply = std::unique_ptr<QNetworkReply>;

    // Makes an asynchronous request look synchronous: it starts the request, runs an event loop
    // until the reply finishes and hands the reply to the caller, who owns it. After five seconds
    // it gives up and returns the unfinished reply without failing the test. The caller then
    // notices through status, which is 0 when no response has arrived.
    Reply send(const QByteArray &method, const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers = {},
        const QByteArray &body = {}, bool authenticated = true)
    {
        QNetworkRequest request(url);
        // The login goes out with the first request instead of waiting for a 401 challenge. For
        // the default user this is the Base64 form of "alice:pw-alice".
        if (authenticated)
            request.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
        // Applied after the default login, and setRawHeader replaces an existing header of the
        // same name. An Authorization entry in the list therefore wins over the default one, and
        // of two entries with the same name the later one counts.
        for (const auto &h : headers)
            request.setRawHeader(h.first, h.second);
        // A custom "HEAD" would make the client wait for a body.
        Reply reply(method == "HEAD" ? _nam.head(request) : _nam.sendCustomRequest(request, method, body));
        // The spy is connected before the state is checked, so the signal cannot slip through
        // between the two. The check is needed as well: if the reply had already finished, no
        // further signal would come and wait would use up its full five seconds.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(5000);
        return reply;
    }
    // Shorthand for requests below the default user's file root, with that user's login. Tests
    // that need another user, no login or a route outside the files call send directly.
    Reply dav(const QByteArray &method, const QString &path, const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {})
    {
        return send(method, fileUrl(path), headers, body);
    }
    // Builds the URL of an item from a path relative to the user's root. The DAV path already ends
    // in a slash, so the argument must not begin with one. It is taken as decoded text: "dir/g
    // h.txt" becomes "dir/g%20h.txt" when the URL is encoded, and a path that is already encoded
    // would be encoded again.
    QUrl fileUrl(const QString &path) const
    {
        QUrl url = _server->davUrl(user);
        url.setPath(url.path() + path);
        return url;
    }
    // Gives 0 when the reply carries no HTTP status, as after a dropped connection or a timeout,
    // because the attribute is then an invalid variant. testFaultDelivery relies on this.
    static int status(const Reply &reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
    FileTree *tree() { return _server->tree(user); }
    // Puts a file straight into the tree, past HTTP, so it leaves no entry in the request log and
    // meets no faults. The parent folders come first: for "a/b/c.txt" the section call yields
    // "a/b", and for "f.txt" an empty path. A failing QVERIFY marks the test as failed but returns
    // only from this helper, so the caller still runs on.
    void seed(const QString &path, const QByteArray &content)
    {
        FileTree::Error error;
        tree()->makePath(path.section(QLatin1Char('/'), 0, -2));
        QVERIFY(tree()->writeFile(path, content, 1700000000, &error));
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. Every row
    // therefore starts with an empty tree and log, no faults and the same two users, and may
    // change the server freely without cleaning up.
    void init()
    {
        _server = std::make_unique<TestServer>();
        _server->addUser(user, password, QStringLiteral("Alice A."));
        _server->addUser(QStringLiteral("bob"), QStringLiteral("pw-bob"));
        QVERIFY(_server->start());
        // Drops remembered credentials and kept-alive connections. Otherwise a connection or login
        // from the previous server could be reused for the new one if host and port happen to be
        // the same.
        _nam.clearAccessCache();
        _nam.clearConnectionCache();
    }

    void testEtagChangesOnEveryAncestor()
    {
        seed(QStringLiteral("a/b/c.txt"), "one");
        seed(QStringLiteral("other/d.txt"), "two");
        // The ETags are copied as values before the change. Keeping node pointers instead would
        // compare a node with itself afterwards and prove nothing.
        const QByteArray root = tree()->root()->etag;
        const QByteArray a = tree()->find(QStringLiteral("a"))->etag;
        const QByteArray b = tree()->find(QStringLiteral("a/b"))->etag;
        const QByteArray file = tree()->find(QStringLiteral("a/b/c.txt"))->etag;
        const QByteArray other = tree()->find(QStringLiteral("other"))->etag;

        // Replacing an existing file gives 204, while testPutStoresTimeAndChecksum gets 201 for a
        // new one. The reply quotes the ETag and the tree stores it without quotes, hence the
        // added quote characters in the comparison.
        const Reply reply = dav("PUT", QStringLiteral("a/b/c.txt"), {}, "changed");
        QCOMPARE(status(reply), 204);
        QCOMPARE(reply->rawHeader("ETag"), '"' + tree()->find(QStringLiteral("a/b/c.txt"))->etag + '"');
        QVERIFY(tree()->root()->etag != root);
        QVERIFY(tree()->find(QStringLiteral("a"))->etag != a);
        QVERIFY(tree()->find(QStringLiteral("a/b"))->etag != b);
        QVERIFY(tree()->find(QStringLiteral("a/b/c.txt"))->etag != file);
        // The change must spread upwards only. A sibling folder keeps its ETag, so a client
        // comparing ETags can skip that whole branch.
        QCOMPARE(tree()->find(QStringLiteral("other"))->etag, other);

        // A deletion below changes the folders above as well.
        const QByteArray aAfterPut = tree()->find(QStringLiteral("a"))->etag;
        QCOMPARE(status(dav("DELETE", QStringLiteral("a/b/c.txt"))), 204);
        QVERIFY(tree()->find(QStringLiteral("a"))->etag != aAfterPut);

        // So a folder's DELETE with an ETag from before that change is refused.
        QCOMPARE(status(dav("DELETE", QStringLiteral("a"), {{"If-Match", '"' + aAfterPut + '"'}})), 412);
        // The refused request must not have removed part of the subtree before it was rejected.
        QVERIFY(tree()->find(QStringLiteral("a/b")));
        // Reads the folder's ETag afresh while the headers are being built, so it is the one left
        // by the DELETE of c.txt and the condition now holds.
        QCOMPARE(status(dav("DELETE", QStringLiteral("a"), {{"If-Match", '"' + tree()->find(QStringLiteral("a"))->etag + '"'}})), 204);
    }

    // Moves a file into a folder and then renames that folder, so one file passes through two
    // moves. Both moves must keep the ids, including those of items that only travel along with
    // their parent.
    void testFileIdSurvivesMove()
    {
        seed(QStringLiteral("dir/inner.txt"), "x");
        seed(QStringLiteral("f.txt"), "y");
        const QByteArray fileId = tree()->find(QStringLiteral("f.txt"))->fileId;
        const QByteArray dirId = tree()->find(QStringLiteral("dir"))->fileId;
        const QByteArray innerId = tree()->find(QStringLiteral("dir/inner.txt"))->fileId;

        // The Destination header is tried in two forms: a complete URL here, and just the encoded
        // path in the next move. The space in the new name also checks that the server decodes the
        // header before it stores the name.
        Reply reply = dav("MOVE", QStringLiteral("f.txt"), {{"Destination", fileUrl(QStringLiteral("dir/g h.txt")).toEncoded()}});
        QCOMPARE(status(reply), 201);
        QCOMPARE(reply->rawHeader("SK-FileId"), fileId);
        reply = dav("MOVE", QStringLiteral("dir"), {{"Destination", fileUrl(QStringLiteral("renamed")).path(QUrl::FullyEncoded).toUtf8()}});
        QCOMPARE(status(reply), 201);

        QVERIFY(!tree()->find(QStringLiteral("f.txt")));
        QCOMPARE(tree()->find(QStringLiteral("renamed"))->fileId, dirId);
        QCOMPARE(tree()->find(QStringLiteral("renamed/inner.txt"))->fileId, innerId);
        // Looks up the file at its final place over HTTP, so the id reported to clients is checked
        // and not only the one in the tree. The file went from "f.txt" to "dir/g h.txt" to
        // "renamed/g h.txt".
        reply = dav("PROPFIND", QStringLiteral("renamed/g h.txt"), {{"Depth", "0"}}, propfindBody);
        QCOMPARE(status(reply), 207);
        QVERIFY(reply->readAll().contains("<sk:id>" + fileId + "</sk:id>"));
    }

    void testStatusCodes_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("headerName");
        QTest::addColumn<QByteArray>("headerValue");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("existsAfter"); // checked when not empty

        // All rows assume the two files that testStatusCodes seeds, "f.txt" and "dir/g.txt". Plain
        // string literals are stored by Qt Test as QString, so values for the byte array columns
        // have to be wrapped in QByteArray explicitly, or fetching them would fail on the type.
        QTest::newRow("PUT If-Match mismatch") << QByteArray("PUT") << "f.txt" << QByteArray("If-Match") << QByteArray("\"nope\"") << 412 << QString();
        QTest::newRow("PUT If-Match on a missing file") << QByteArray("PUT") << "new.txt" << QByteArray("If-Match") << QByteArray("\"x\"") << 412 << QString();
        QTest::newRow("PUT If-Match any") << QByteArray("PUT") << "f.txt" << QByteArray("If-Match") << QByteArray("*") << 204 << QString();
        QTest::newRow("PUT into a missing folder") << QByteArray("PUT") << "none/x.txt" << QByteArray() << QByteArray() << 409 << QString();
        QTest::newRow("PUT onto a folder") << QByteArray("PUT") << "dir" << QByteArray() << QByteArray() << 409 << QString();
        // The test sends each MOVE to "dir/g.txt", which exists. With Overwrite F the request is
        // refused and the source stays. With T the target is replaced, which gives 204 instead of
        // the 201 of a move to a free name.
        QTest::newRow("MOVE no overwrite onto existing") << QByteArray("MOVE") << "f.txt" << QByteArray("Overwrite") << QByteArray("F") << 412 << "f.txt";
        QTest::newRow("MOVE overwrite onto existing") << QByteArray("MOVE") << "f.txt" << QByteArray("Overwrite") << QByteArray("T") << 204 << "dir/g.txt";
        QTest::newRow("MOVE a missing item") << QByteArray("MOVE") << "ghost" << QByteArray() << QByteArray() << 404 << QString();
        QTest::newRow("MKCOL existing") << QByteArray("MKCOL") << "dir" << QByteArray() << QByteArray() << 405 << QString();
        QTest::newRow("MKCOL without parent") << QByteArray("MKCOL") << "a/b" << QByteArray() << QByteArray() << 409 << QString();
        QTest::newRow("MKCOL") << QByteArray("MKCOL") << "newdir" << QByteArray() << QByteArray() << 201 << "newdir";
        // Together with the If-Match row for the same missing item this fixes which check wins:
        // without a condition the answer is 404, with one it is 412.
        QTest::newRow("DELETE missing") << QByteArray("DELETE") << "ghost" << QByteArray() << QByteArray() << 404 << QString();
        QTest::newRow("DELETE If-Match mismatch") << QByteArray("DELETE") << "f.txt" << QByteArray("If-Match") << QByteArray("\"nope\"") << 412 << "f.txt";
        QTest::newRow("DELETE a folder, If-Match mismatch") << QByteArray("DELETE") << "dir" << QByteArray("If-Match") << QByteArray("\"nope\"") << 412 << "dir/g.txt";
        QTest::newRow("DELETE If-Match on a missing item") << QByteArray("DELETE") << "ghost" << QByteArray("If-Match") << QByteArray("\"x\"") << 412 << QString();
        QTest::newRow("DELETE If-Match any") << QByteArray("DELETE") << "dir" << QByteArray("If-Match") << QByteArray("*") << 204 << QString();
        // The empty path addresses the user's file root itself.
        QTest::newRow("DELETE the root") << QByteArray("DELETE") << "" << QByteArray() << QByteArray() << 403 << QString();
        QTest::newRow("HEAD a file") << QByteArray("HEAD") << "f.txt" << QByteArray() << QByteArray() << 200 << QString();
        QTest::newRow("HEAD a folder") << QByteArray("HEAD") << "dir" << QByteArray() << QByteArray() << 200 << QString();
        // A folder answers HEAD with 200 but has no body to download, so GET on the same path is
        // refused with 405.
        QTest::newRow("GET a folder") << QByteArray("GET") << "dir" << QByteArray() << QByteArray() << 405 << QString();
        QTest::newRow("HEAD a missing folder") << QByteArray("HEAD") << "none" << QByteArray() << QByteArray() << 404 << QString();
        QTest::newRow("PROPFIND depth infinity") << QByteArray("PROPFIND") << "" << QByteArray("Depth") << QByteArray("infinity") << 403 << QString();
    }

    void testStatusCodes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, headerName);
        QFETCH(QByteArray, headerValue);
        QFETCH(int, expected);
        QFETCH(QString, existsAfter);
        seed(QStringLiteral("f.txt"), "content");
        seed(QStringLiteral("dir/g.txt"), "other");
        QList<QPair<QByteArray, QByteArray>> headers;
        // An empty name means the row sends no extra header. The tests of login and range use the
        // same convention for their columns.
        if (!headerName.isEmpty())
            headers.append({headerName, headerValue});
        if (method == "MOVE")
            headers.append({"Destination", fileUrl(QStringLiteral("dir/g.txt")).toEncoded()});
        // Only PUT carries a body, and it differs from the seeded "content". A write that slips
        // through a refused condition would therefore show in the check for 412 below.
        const Reply reply = send(method, fileUrl(path), headers, method == "PUT" ? QByteArray("new") : QByteArray());
        QCOMPARE(status(reply), expected);
        if (!existsAfter.isEmpty())
            QVERIFY(tree()->find(existsAfter));
        // Holds for each row that expects 412, whatever its method or path: a failed precondition
        // must leave the seeded file as it was.
        if (expected == 412)
            QCOMPARE(tree()->find(QStringLiteral("f.txt"))->content, QByteArray("content"));
        // Covers the file row and the folder row alike, as a folder's ETag is also given out on
        // HEAD.
        if (method == "HEAD" && expected == 200)
            QCOMPARE(reply->rawHeader("ETag"), '"' + tree()->find(path)->etag + '"');
    }

    void testAuthentication_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("expected");
        // The first column holds the plain "name:password" text, which the test encodes itself.
        // Empty means no Authorization header at all.
        QTest::newRow("none") << QByteArray() << 401;
        QTest::newRow("wrong password") << QByteArray("alice:wrong") << 401;
        QTest::newRow("unknown user") << QByteArray("carol:pw") << 401;
        QTest::newRow("password") << QByteArray("alice:pw-alice") << 207;
        QTest::newRow("app password") << QByteArray("alice:app-token-1") << 207;
        // The login itself is valid here, but the request goes to the default user's files. So the
        // answer is 403 and not the 401 used for missing or wrong credentials.
        QTest::newRow("another user's files") << QByteArray("bob:pw-bob") << 403;
    }

    void testAuthentication()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, expected);
        // Added for every row, so the "password" row also shows that the ordinary password stays
        // usable next to an app password.
        _server->addAppPassword(user, QStringLiteral("app-token-1"));
        QList<QPair<QByteArray, QByteArray>> headers{{"Depth", "0"}};
        if (!authorization.isEmpty())
            headers.append({"Authorization", "Basic " + authorization.toBase64()});
        // The last argument keeps send from adding the default login. Without it the "none" row
        // would be authenticated after all.
        const Reply reply = send("PROPFIND", _server->davUrl(user), headers, propfindBody, false);
        QCOMPARE(status(reply), expected);
        if (expected == 401)
            QVERIFY(reply->rawHeader("WWW-Authenticate").startsWith("Basic "));
    }

    void testRange_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<QByteArray>("body");
        // The file has 10 bytes, at offsets 0 to 9, and both ends of a range are included: 2-4 is
        // three bytes. An open end runs to the last byte, so 7- becomes 7-9, and a suffix counts
        // from the end, so -2 becomes 8-9.
        QTest::newRow("closed") << QByteArray("bytes=2-4") << 206 << QByteArray("bytes 2-4/10") << QByteArray("234");
        QTest::newRow("open end") << QByteArray("bytes=7-") << 206 << QByteArray("bytes 7-9/10") << QByteArray("789");
        QTest::newRow("suffix") << QByteArray("bytes=-2") << 206 << QByteArray("bytes 8-9/10") << QByteArray("89");
        // Offset 10 is the first one behind the last byte, so nothing can be served. The reply
        // then names only the total size, which tells the client how long the file is.
        QTest::newRow("past the end") << QByteArray("bytes=10-") << 416 << QByteArray("bytes */10") << QByteArray();
        QTest::newRow("no range") << QByteArray() << 200 << QByteArray() << QByteArray("0123456789");
    }

    void testRange()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, expected);
        QFETCH(QByteArray, contentRange);
        QFETCH(QByteArray, body);
        seed(QStringLiteral("digits.txt"), "0123456789");
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!range.isEmpty())
            headers.append({"Range", range});
        const Reply reply = dav("GET", QStringLiteral("digits.txt"), headers);
        QCOMPARE(status(reply), expected);
        // A missing header reads as an empty byte array, so this comparison also proves that a
        // full reply carries no Content-Range.
        QCOMPARE(reply->rawHeader("Content-Range"), contentRange);
        if (expected != 416)
            QCOMPARE(reply->readAll(), body);
    }

    // A file joined from upload chunks keeps them as they came and serves them as one body.
    void testFileInPieces()
    {
        FileTree::Error error = FileTree::Error::None;
        const FileContent content(QVector<QByteArray>{"012", "3456", "789"});
        tree()->writeFile(QStringLiteral("pieces.txt"), content, 1700000000, &error);
        // Checks that the content was not merged on storing. The next line compares the same
        // content as one value, so the pieces must not be visible to code that only wants the
        // bytes.
        QCOMPARE(tree()->find(QStringLiteral("pieces.txt"))->content.pieces().size(), 3);
        QCOMPARE(tree()->find(QStringLiteral("pieces.txt"))->content, QByteArray("0123456789"));

        Reply reply = dav("GET", QStringLiteral("pieces.txt"));
        QCOMPARE(reply->readAll(), QByteArray("0123456789"));
        // The range crosses both borders between the pieces "012", "3456" and "789": it takes the
        // last byte of the first, the whole second and two bytes of the third, giving "2", "3456"
        // and "78".
        reply = dav("GET", QStringLiteral("pieces.txt"), {{"Range", "bytes=2-8"}});
        QCOMPARE(status(reply), 206);
        QCOMPARE(reply->readAll(), QByteArray("2345678"));
    }

    void testPutStoresTimeAndChecksum()
    {
        // The checksum is plainly not the digest of "body", yet the upload succeeds: the server
        // keeps the text as sent and returns it on GET without checking it against the content.
        const Reply reply = dav("PUT", QStringLiteral("t.txt"), {{"X-SK-Mtime", "1600000000"}, {"SK-Checksum", "SHA1:abc"}}, "body");
        QCOMPARE(status(reply), 201);
        QCOMPARE(reply->rawHeader("X-SK-MTime"), QByteArray("accepted"));
        QVERIFY(!reply->rawHeader("SK-FileId").isEmpty());
        const FileTree::Node *node = tree()->find(QStringLiteral("t.txt"));
        QCOMPARE(node->mtime, qint64(1600000000));
        const Reply get = dav("GET", QStringLiteral("t.txt"));
        QCOMPARE(get->rawHeader("SK-Checksum"), QByteArray("SHA1:abc"));
        // This is 1600000000 seconds after the epoch written as an HTTP date, which is in GMT
        // whatever the local time zone.
        QCOMPARE(get->rawHeader("Last-Modified"), QByteArray("Sun, 13 Sep 2020 12:26:40 GMT"));
    }

    void testPropfind()
    {
        seed(QStringLiteral("dir/x.txt"), "12345");
        seed(QStringLiteral("top.txt"), "1");
        Reply reply = dav("PROPFIND", QStringLiteral("dir/"), {{"Depth", "1"}}, propfindBody);
        QCOMPARE(status(reply), 207);
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("application/xml; charset=utf-8"));
        const QByteArray body = reply->readAll();
        // Depth 1 lists the folder itself and its one child. The other seeded file lies outside
        // the folder and must not be counted.
        QCOMPARE(body.count("<d:response>"), 2);
        const QByteArray base = "/remote.php/dav/files/alice/dir/";
        const FileTree::Node *file = tree()->find(QStringLiteral("dir/x.txt"));
        QVERIFY(body.contains("<d:href>" + base + "</d:href>"));
        // Compares one unbroken piece of XML, so the order and layout of the server's output are
        // part of the test. Found properties come in a block with status 200 and unknown ones in a
        // second block with 404, both in the order asked. The foreign element comes back with an
        // explicit prefix bound to its namespace. The length 5 is that of "12345".
        QVERIFY(body.contains("<d:href>" + base + "x.txt</d:href><d:propstat><d:prop><d:getetag>\"" + file->etag
            + "\"</d:getetag><d:getcontentlength>5</d:getcontentlength><sk:id>" + file->fileId + "</sk:id><sk:fileid>"
            + QByteArray::number(file->numericId) + "</sk:fileid><d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
              "<d:propstat><d:prop><sk:unknownthing/><x:strange xmlns:x=\"urn:elsewhere\"/></d:prop>"
              "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"));
        // A folder has no content length: it is reported as unknown.
        QVERIFY(body.contains("<d:resourcetype><d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                              "<d:propstat><d:prop><d:getcontentlength/><sk:unknownthing/>"));

        reply = dav("PROPFIND", QStringLiteral("dir"), {{"Depth", "0"}}, propfindBody);
        QCOMPARE(reply->readAll().count("<d:response>"), 1);
        QCOMPARE(status(dav("PROPFIND", QStringLiteral("missing"), {{"Depth", "0"}}, propfindBody)), 404);
        // The body breaks off inside the first tag, so it cannot be parsed and the request is
        // refused before any listing.
        QCOMPARE(status(dav("PROPFIND", QStringLiteral("dir"), {{"Depth", "0"}}, "<d:propfind")), 400);
    }

    // A fault has to match both method and path, and a request that does not match must neither be
    // hit nor use up one of its turns. The HEAD and the GET of another file are therefore sent
    // first, while both turns are still unused.
    void testFaultsHitExactlyTheirMethodAndPath()
    {
        seed(QStringLiteral("f.txt"), "content");
        seed(QStringLiteral("g.txt"), "other");
        ServerFault fault;
        fault.method = "GET";
        fault.path = _server->davPath(user) + QStringLiteral("f.txt");
        fault.status = 503;
        fault.body = "maintenance";
        fault.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
        // The fault answers two matching requests and is then spent, so the third GET below gets
        // the normal reply without clearFaults.
        fault.times = 2;
        _server->addFault(fault);

        QCOMPARE(status(dav("HEAD", QStringLiteral("f.txt"))), 200);
        QCOMPARE(status(dav("GET", QStringLiteral("g.txt"))), 200);
        const Reply hit = dav("GET", QStringLiteral("f.txt"));
        QCOMPARE(status(hit), 503);
        QCOMPARE(hit->rawHeader("Retry-After"), QByteArray("1"));
        QCOMPARE(hit->readAll(), QByteArray("maintenance"));
        QCOMPARE(status(dav("GET", QStringLiteral("f.txt"))), 503);
        QCOMPARE(status(dav("GET", QStringLiteral("f.txt"))), 200); // used up
    }

    // Generated names (upload folders, chunks) are hit by prefix, pattern or chunk number.
    void testFaultsMatchByPrefixPatternAndChunk()
    {
        seed(QStringLiteral("dir/a"), "a");
        seed(QStringLiteral("dir/b"), "b");
        seed(QStringLiteral("dirx"), "x");
        const QString base = _server->davPath(user);
        ServerFault prefix;
        prefix.method = "GET";
        prefix.path = base + QStringLiteral("dir/");
        prefix.match = ServerFault::Match::Prefix;
        prefix.status = 503;
        // Only matching requests are counted, and every second one is hit. Below, "dir/a" is
        // number 1 and passes, "dirx" is not counted, "dir/b" is number 2 and fails, then numbers
        // 3 and 4 pass and fail in turn. If "dirx" were counted, "dir/b" would pass.
        prefix.every = 2;
        _server->addFault(prefix);
        QCOMPARE(status(dav("GET", QStringLiteral("dir/a"))), 200);
        QCOMPARE(status(dav("GET", QStringLiteral("dirx"))), 200); // not below the prefix
        QCOMPARE(status(dav("GET", QStringLiteral("dir/b"))), 503); // the second below it
        QCOMPARE(status(dav("GET", QStringLiteral("dir/a"))), 200);
        QCOMPARE(status(dav("GET", QStringLiteral("dir/a"))), 503);
        // Removed before the next fault is added, as both cover the same files and this one has no
        // limit on its hits.
        _server->clearFaults();

        // No method is set, and the fault still hits a GET. The expression accepts "dir/a" and
        // "dir/b", but its single turn is taken by whichever is requested first.
        ServerFault pattern;
        pattern.path = base + QStringLiteral("dir/[ab]");
        pattern.match = ServerFault::Match::Pattern;
        pattern.status = 500;
        pattern.times = 1;
        _server->addFault(pattern);
        QCOMPARE(status(dav("GET", QStringLiteral("dirx"))), 200);
        QCOMPARE(status(dav("GET", QStringLiteral("dir/b"))), 500);
        QCOMPARE(status(dav("GET", QStringLiteral("dir/a"))), 200); // used up
        _server->clearFaults();

        ServerFault chunk;
        chunk.method = "PUT";
        chunk.path = base + QStringLiteral("c/");
        chunk.match = ServerFault::Match::Prefix;
        // Restricts the prefix to one chunk number, read from the last part of the path.
        // Zero-padded "0000000000000003" counts as 3 and is hit. "0000000000000002" is another
        // number and "x3" is not a number at all, so both are stored normally.
        chunk.chunk = 3;
        chunk.status = 500;
        _server->addFault(chunk);
        // The folder must exist before the uploads, otherwise they would be refused with 409 for
        // the missing parent and the expected 201 could not occur.
        tree()->makePath(QStringLiteral("c"));
        QCOMPARE(status(dav("PUT", QStringLiteral("c/0000000000000002"), {}, "2")), 201);
        QCOMPARE(status(dav("PUT", QStringLiteral("c/0000000000000003"), {}, "3")), 500);
        QCOMPARE(status(dav("PUT", QStringLiteral("c/x3"), {}, "3")), 201);
    }

    void testFaultDelivery()
    {
        seed(QStringLiteral("f.txt"), "content");
        const QString path = _server->davPath(user) + QStringLiteral("f.txt");
        // Three ways of delivering a reply are tried on the same path. Each fault has to be out of
        // the way before the next is used: this one is cleared, the drip runs out by itself after
        // one reply.
        ServerFault drop;
        drop.path = path;
        drop.delivery.mode = ReplyDelivery::Mode::Drop;
        _server->addFault(drop);
        Reply reply = dav("GET", QStringLiteral("f.txt"));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QCOMPARE(status(reply), 0);
        _server->clearFaults();

        // A drip delivers the normal reply, a few bytes at a time.
        ServerFault drip;
        drip.path = path;
        drip.delivery.mode = ReplyDelivery::Mode::Drip;
        // "content" has 7 bytes, so it arrives in several small parts. The client must still see a
        // normal 200 and the complete body.
        drip.delivery.dripBytes = 2;
        drip.delivery.dripIntervalMs = 1;
        drip.times = 1;
        _server->addFault(drip);
        reply = dav("GET", QStringLiteral("f.txt"));
        QCOMPARE(status(reply), 200);
        QCOMPARE(reply->readAll(), QByteArray("content"));

        ServerFault silent;
        silent.path = path;
        silent.delivery.mode = ReplyDelivery::Mode::NoReply;
        _server->addFault(silent);
        // Built by hand because send has no way to set a transfer timeout. With send, the wait
        // would end after five seconds with an unfinished reply and no error to check.
        QNetworkRequest request(fileUrl(QStringLiteral("f.txt")));
        request.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
        // The server holds the request without answering, so the client itself ends it after 100
        // ms. That shows up as a cancelled operation and not as a connection error as in the drop
        // case.
        request.setTransferTimeout(100);
        Reply waiting(_nam.get(request));
        QTRY_VERIFY_WITH_TIMEOUT(waiting->isFinished(), 3000);
        QCOMPARE(waiting->error(), QNetworkReply::OperationCanceledError);
    }

    void testRedirect()
    {
        _server->addRedirect("GET", QStringLiteral("/status.php"), 301, _server->url().toEncoded() + "/corvane/status.php");
        _server->setStatusPath(QStringLiteral("/corvane/status.php"));
        QNetworkRequest request(QUrl(_server->url().toString() + QStringLiteral("/status.php")));
        // With the manual policy the client returns the 301 itself, so its status and Location can
        // be checked. The new address is then requested separately.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        Reply reply(_nam.get(request));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(status(reply), 301);
        QVERIFY(reply->rawHeader("Location").endsWith("/corvane/status.php"));
        reply = send("GET", QUrl(_server->url().toString() + QStringLiteral("/corvane/status.php")), {}, {}, false);
        QCOMPARE(status(reply), 200);
    }

    void testStatusDocument()
    {
        // The accessor gives access to the live object, so changes made after the server has
        // started appear in the next reply. The keys not touched here, such as "installed", keep
        // their defaults.
        _server->status()[QStringLiteral("maintenance")] = true;
        _server->status()[QStringLiteral("version")] = QStringLiteral("25.0.3.1");
        const Reply reply = send("GET", QUrl(_server->url().toString() + QStringLiteral("/status.php")), {}, {}, false);
        QCOMPARE(status(reply), 200);
        const QByteArray body = reply->readAll();
        // These checks search the raw text and so depend on compact JSON without spaces after the
        // colons. The same holds for testOcs.
        QVERIFY(body.contains("\"installed\":true"));
        QVERIFY(body.contains("\"maintenance\":true"));
        QVERIFY(body.contains("\"version\":\"25.0.3.1\""));
    }

    void testOcs()
    {
        // Capabilities can be extended while the server runs, and they are readable without a
        // login, as the request below shows.
        _server->capabilities()[QStringLiteral("files")] = QJsonObject{{QStringLiteral("locking"), QStringLiteral("1.0")}};
        Reply reply = send("GET", QUrl(_server->url().toString() + QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json")), {{"OCS-APIREQUEST", "true"}}, {}, false);
        QCOMPARE(status(reply), 200);
        QByteArray body = reply->readAll();
        QVERIFY(body.contains("\"statuscode\":200"));
        QVERIFY(body.contains("\"capabilities\":{"));
        QVERIFY(body.contains("\"locking\":\"1.0\""));

        _server->setQuota(user, 1000);
        // The free space is worked out from the tree: a quota of 1000 less the 100 seeded bytes
        // gives the 900 expected below.
        seed(QStringLiteral("f.txt"), QByteArray(100, 'x'));
        reply = send("GET", QUrl(_server->url().toString() + QStringLiteral("/ocs/v1.php/cloud/user?format=json")));
        body = reply->readAll();
        // The success code inside the envelope depends on the API version in the path: 100 for v1
        // here, 200 for v2 above. The HTTP status is 200 in both cases.
        QVERIFY(body.contains("\"statuscode\":100"));
        QVERIFY(body.contains("\"id\":\"alice\""));
        QVERIFY(body.contains("\"display-name\":\"Alice A.\""));
        QVERIFY(body.contains("\"free\":900"));

        // Changes only the code within the envelope. The HTTP status stays 200, so a client has to
        // read the body to notice the failure. Without a login the request still ends in a 401,
        // whatever code is set here.
        _server->setOcsStatusCode(QStringLiteral("/ocs/v1.php/cloud/user"), 997);
        reply = send("GET", QUrl(_server->url().toString() + QStringLiteral("/ocs/v1.php/cloud/user?format=json")));
        QCOMPARE(status(reply), 200);
        QVERIFY(reply->readAll().contains("\"statuscode\":997"));
        QCOMPARE(status(send("GET", QUrl(_server->url().toString() + QStringLiteral("/ocs/v1.php/cloud/user")), {}, {}, false)), 401);
    }

    void testRequestLog()
    {
        dav("PUT", QStringLiteral("logged.txt"), {{"X-Custom", "yes"}}, "payload");
        const QVector<HttpRequest> puts = _server->requests("PUT");
        // The log can be filtered by method and keeps the headers and body as received. The lookup
        // with a lower-case name shows that header names are compared without regard to case.
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts[0].path, _server->davPath(user) + QStringLiteral("logged.txt"));
        QCOMPARE(puts[0].header("x-custom"), QByteArray("yes"));
        QCOMPARE(puts[0].body, QByteArray("payload"));
        _server->clearRequests();
        QVERIFY(_server->requests().isEmpty());
    }

    // Activities page after "since"; the filter keeps one object; notifications carry an ETag
    // and are deleted with an XML answer. Scripted over the control endpoint.
    void testActivitiesAndNotifications()
    {
        // The control routes have to be switched on first. They then take requests without a
        // login, which is why the uploads below pass false as the last argument.
        _server->setControlEnabled(true);
        const QString base = _server->url().toString();
        const QString ocs = base + QStringLiteral("/ocs/v2.php/apps/");
        QJsonArray activities;
        // Listed newest first, the order in which they are served. Activity 20 belongs to object 7
        // and the other two to object 1, so the filter for object 1 has something to leave out.
        for (int id : {30, 20, 10})
            activities.append(QJsonObject{{QStringLiteral("activity_id"), id}, {QStringLiteral("object_type"), QStringLiteral("files")},
                                          {QStringLiteral("object_id"), id == 20 ? 7 : 1},
                                          {QStringLiteral("previews"), QJsonArray{QJsonObject{{QStringLiteral("source"), QStringLiteral("p")}}}}});
        QCOMPARE(status(send("PUT", QUrl(base + QStringLiteral("/_control/activities/alice")), {},
                             QJsonDocument(activities).toJson(), false)), 204);
        // Takes the payload out of the envelope. It reads the reply to its end, so it can be used
        // only once per reply. A body that is not valid JSON gives an empty array and not an
        // error.
        const auto data = [](const Reply &reply) {
            return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
        };

        // The listing goes from new to old, so "since=30" means the entries after 30 in that
        // order, and the limit of 1 leaves only 20. Previews are left out unless the query asks
        // for them.
        QJsonArray page = data(send("GET", QUrl(ocs + QStringLiteral("activity/api/v2/activity?since=30&limit=1&format=json"))));
        QCOMPARE(page.size(), 1);
        QCOMPARE(page[0].toObject().value(QStringLiteral("activity_id")).toInt(), 20);
        QVERIFY(!page[0].toObject().contains(QStringLiteral("previews")));
        page = data(send("GET", QUrl(ocs + QStringLiteral("activity/api/v2/activity?previews=true&format=json"))));
        QCOMPARE(page.size(), 3);
        QVERIFY(page[0].toObject().contains(QStringLiteral("previews")));
        // Of the three, 30 and 10 belong to object 1. Ascending order turns the usual sequence
        // round, so 10 comes first.
        page = data(send("GET", QUrl(ocs + QStringLiteral("activity/api/v2/activity/filter?object_type=files&object_id=1&sort=asc&format=json"))));
        QCOMPARE(page.size(), 2);
        QCOMPARE(page[0].toObject().value(QStringLiteral("activity_id")).toInt(), 10);

        const QJsonArray notifications{QJsonObject{{QStringLiteral("notification_id"), 5}}, QJsonObject{{QStringLiteral("notification_id"), 6}}};
        QCOMPARE(status(send("PUT", QUrl(base + QStringLiteral("/_control/notifications/alice")), {},
                             QJsonDocument(notifications).toJson(), false)), 204);
        const QUrl list(ocs + QStringLiteral("notifications/api/v2/notifications?format=json"));
        Reply reply = send("GET", list);
        const QByteArray etag = reply->rawHeader("ETag");
        QVERIFY(!etag.isEmpty());
        QCOMPARE(data(reply).size(), 2);
        // With an unchanged list the ETag still matches, and the answer is 304. The same value is
        // sent again after the deletion below and must then bring a full reply, or a polling
        // client would miss the change.
        QCOMPARE(status(send("GET", list, {{"If-None-Match", etag}})), 304);

        // No format is asked for here, so the answer comes as XML, unlike the JSON lists. The
        // repeated DELETE gives 404 because the entry is already gone.
        reply = send("DELETE", QUrl(ocs + QStringLiteral("notifications/api/v2/notifications/5")));
        QCOMPARE(status(reply), 200);
        QVERIFY(reply->readAll().contains("<statuscode>200</statuscode>"));
        QCOMPARE(status(send("DELETE", QUrl(ocs + QStringLiteral("notifications/api/v2/notifications/5")))), 404);
        reply = send("GET", list, {{"If-None-Match", etag}});
        QCOMPARE(status(reply), 200);
        QCOMPARE(data(reply).size(), 1);
    }

    // The site's pieces over the OCS and WebDAV routes, as the program asks for them.
    QJsonValue ocsData(const QString &path, const QByteArray &method = "GET", const QByteArray &body = {})
    {
        // The HTTP status is dropped, so a failed request shows only as a value without the
        // expected content. Such a value turns into an empty array or object, and the checks on
        // sizes and fields in the callers then fail. The form content type is meant for the POST
        // bodies and goes along with GET too.
        Reply reply = send(method, QUrl(_server->url().toString() + path), {{"OCS-APIREQUEST", "true"},
                           {"Content-Type", "application/x-www-form-urlencoded"}}, body);
        return QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    }
    // Reduces a list of activities to its texts in the order received, so that content and order
    // can be checked in one comparison. An entry without a subject becomes an empty string and
    // still takes its place.
    static QStringList subjects(const QJsonValue &activities)
    {
        QStringList result;
        for (const QJsonValue &activity : activities.toArray())
            result.append(activity.toObject().value(QStringLiteral("subject")).toString());
        return result;
    }

    // Activities come from the server's own changes, newest first, one per change a user would
    // name (a folder removed with its files is one); a share reaches the recipient too.
    void testSiteActivitiesFromChanges()
    {
        // Attached before the first change, so all the changes below take place while it is there.
        // As a local object it is gone before init replaces the server it points to.
        DemoSite site(_server.get());
        QCOMPARE(status(dav("PUT", QStringLiteral("a.txt"), {}, "1")), 201);
        QCOMPARE(status(dav("PUT", QStringLiteral("a.txt"), {}, "2")), 204);
        const FileTree::Node *node = tree()->find(QStringLiteral("a.txt"));
        QVERIFY(node);
        // Taken before the MOVE and kept as a number, so the node pointer is not needed again
        // after the tree has changed.
        const qint64 id = node->numericId;
        QCOMPARE(status(dav("MOVE", QStringLiteral("a.txt"), {{"Destination", fileUrl(QStringLiteral("b.txt")).toEncoded()}})), 201);
        QCOMPARE(status(dav("MKCOL", QStringLiteral("F"))), 201);
        QCOMPARE(status(dav("PUT", QStringLiteral("F/c.txt"), {}, "c")), 201);
        // The upload is refused because its folder does not exist. It must leave no trace in the
        // list compared below.
        QCOMPARE(status(dav("PUT", QStringLiteral("missing/d.txt"), {}, "d")), 409);
        QCOMPARE(status(dav("DELETE", QStringLiteral("F"))), 204);
        ocsData(QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares?format=json"), "POST", "path=%2Fb.txt&shareType=0&shareWith=bob");

        const QString activityPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity");
        const QJsonValue activities = ocsData(activityPath + QStringLiteral("?previews=true&format=json"));
        // Seven entries from nine requests: the refused upload adds none, and removing F together
        // with "c.txt" adds one and not two. The ninth is the GET of the list itself.
        QCOMPARE(subjects(activities), (QStringList{QStringLiteral("You shared b.txt with bob"), QStringLiteral("You deleted F"),
                                                    QStringLiteral("You created c.txt"), QStringLiteral("You created F"),
                                                    QStringLiteral("You renamed a.txt to b.txt"), QStringLiteral("You changed a.txt"),
                                                    QStringLiteral("You created a.txt")}));
        // Index 4 is the rename, counted from the newest entry. It keeps the id the file had
        // before the move but carries the new name, as a path from the user's root.
        const QJsonObject renamed = activities.toArray().at(4).toObject();
        QCOMPARE(renamed.value(QStringLiteral("object_id")).toInt(), id);
        QCOMPARE(renamed.value(QStringLiteral("object_name")).toString(), QStringLiteral("/b.txt"));
        QCOMPARE(renamed.value(QStringLiteral("user")).toString(), user);
        QVERIFY(renamed.value(QStringLiteral("previews")).toArray().at(0).toObject().value(QStringLiteral("source")).toString()
                    .endsWith(QLatin1String("/filetypes/text.svg")));
        // The file's own tab asks by its id.
        const QJsonValue ofFile = ocsData(activityPath + QStringLiteral("/filter?object_type=files&object_id=%1&sort=asc&format=json").arg(id));
        // The file's id links its history across the rename: created and changed as "a.txt", then
        // renamed, then shared as "b.txt". The entries for F and "c.txt" have other ids.
        QCOMPARE(subjects(ofFile).size(), 4);

        const QByteArray bobAuthorization = "Basic " + QByteArray("bob:pw-bob").toBase64();
        Reply reply = send("GET", QUrl(_server->url().toString() + activityPath + QStringLiteral("?format=json")),
                           {{"Authorization", bobAuthorization}}, {}, false);
        QCOMPARE(subjects(QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"))),
                 QStringList{QStringLiteral("Alice A. shared b.txt with you")});
        // Read directly from the server's store and not over HTTP. The notification puts the name
        // in typographic quotes, while the activity above has it without, so the two texts cannot
        // be compared with each other.
        QCOMPARE(_server->activities().notifications(QStringLiteral("bob")).at(0).toObject().value(QStringLiteral("subject")).toString(),
                 QStringLiteral("Alice A. shared \u201cb.txt\u201d with you"));
    }

    // The files provider pages the user's items by name; the sharee search offers the others
    // and the groups; avatars are pictures of the asked size, icons are served by name.
    void testSiteSearchShareesAndPictures()
    {
        DemoSite site(_server.get(), {{QStringLiteral("team"), QStringLiteral("Team"), {user, QStringLiteral("bob")}}});
        // Six files in a folder whose own name matches as well make seven hits for the search
        // below, enough for two pages of at most five.
        for (int i = 1; i <= 6; ++i)
            seed(QStringLiteral("Reports/report-%1.txt").arg(i), "r");
        seed(QStringLiteral("other.md"), "o");

        const QString search = QStringLiteral("/ocs/v2.php/search/providers");
        QCOMPARE(ocsData(search + QStringLiteral("?format=json")).toArray().at(0).toObject().value(QStringLiteral("id")).toString(),
                 QStringLiteral("files"));
        // The term is in capitals and the names are not, so the hits also prove that case is
        // ignored.
        QJsonObject page = ocsData(search + QStringLiteral("/files/search?term=REPORT&format=json")).toObject();
        QCOMPARE(page.value(QStringLiteral("entries")).toArray().size(), 5); // "Reports" and five of its files
        QVERIFY(page.value(QStringLiteral("isPaginated")).toBool());
        // The folder itself is the first hit, so index 1 is its first file. The link must name the
        // folder and the file separately, as a client opens the one and scrolls to the other.
        const QJsonObject hit = page.value(QStringLiteral("entries")).toArray().at(1).toObject();
        QCOMPARE(hit.value(QStringLiteral("title")).toString(), QStringLiteral("report-1.txt"));
        QCOMPARE(hit.value(QStringLiteral("subline")).toString(), QStringLiteral("/Reports"));
        const QUrlQuery opens(QUrl(hit.value(QStringLiteral("resourceUrl")).toString()));
        QCOMPARE(opens.queryItemValue(QStringLiteral("dir")), QStringLiteral("/Reports"));
        QCOMPARE(opens.queryItemValue(QStringLiteral("scrollto")), QStringLiteral("report-1.txt"));
        // The cursor from the first page is handed back unchanged. Seven hits less the five
        // already delivered leave two, after which no further page is announced.
        page = ocsData(search + QStringLiteral("/files/search?term=REPORT&cursor=%1&format=json").arg(page.value(QStringLiteral("cursor")).toInt())).toObject();
        QCOMPARE(page.value(QStringLiteral("entries")).toArray().size(), 2);
        QVERIFY(!page.value(QStringLiteral("isPaginated")).toBool());

        const QJsonObject sharees = ocsData(QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees?search=&format=json")).toObject();
        // An empty search term offers everyone, yet there is only one entry: the user who asks is
        // left out and the other one is "bob".
        QCOMPARE(sharees.value(QStringLiteral("users")).toArray().size(), 1);
        QCOMPARE(sharees.value(QStringLiteral("users")).toArray().at(0).toObject().value(QStringLiteral("value")).toObject()
                     .value(QStringLiteral("shareWith")).toString(), QStringLiteral("bob"));
        QCOMPARE(sharees.value(QStringLiteral("groups")).toArray().at(0).toObject().value(QStringLiteral("label")).toString(), QStringLiteral("Team"));
        QCOMPARE(ocsData(QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/predefined_statuses?format=json")).toArray().size(), 5);
        // A share names its recipient as the search offered it.
        const QJsonObject groupShare = ocsData(QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares?format=json"), "POST",
                                               "path=%2Fother.md&shareType=1&shareWith=team").toObject();
        QCOMPARE(groupShare.value(QStringLiteral("share_with_displayname")).toString(), QStringLiteral("Team"));

        Reply reply = send("GET", QUrl(_server->url().toString() + QStringLiteral("/remote.php/dav/avatars/alice/64.png")));
        QCOMPARE(status(reply), 200);
        const QImage avatar = QImage::fromData(reply->readAll(), "PNG");
        QCOMPARE(avatar.size(), QSize(64, 64));
        // A pixel near the corner belongs to the coloured background. It must not be white, since
        // the count below takes white pixels as the lettering.
        QVERIFY(avatar.pixelColor(1, 1) != QColor(Qt::white));
        // Counts pure white pixels only. Smoothed edges have mixed colours and are not included,
        // so the limit of 100 out of 64 × 64 = 4096 pixels leaves room for differences in how the
        // letters are drawn.
        int letterPixels = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x)
                letterPixels += avatar.pixelColor(x, y) == QColor(Qt::white) ? 1 : 0;
        }
        QVERIFY2(letterPixels > 100, qPrintable(QString::number(letterPixels))); // "AA" for Alice A.
        QCOMPARE(status(send("GET", QUrl(_server->url().toString() + QStringLiteral("/remote.php/dav/avatars/nobody/64.png")))), 404);
        // The older path answers without a login, the DAV one does not.
        QCOMPARE(status(send("GET", QUrl(_server->url().toString() + QStringLiteral("/index.php/avatar/alice/32")), {}, {}, false)), 200);
        QCOMPARE(status(send("GET", QUrl(_server->url().toString() + QStringLiteral("/remote.php/dav/avatars/alice/32.png")), {}, {}, false)), 401);

        reply = send("GET", QUrl(_server->url().toString() + QStringLiteral("/index.php/apps/theming/img/core/filetypes/text.svg")), {}, {}, false);
        QCOMPARE(status(reply), 200);
        QVERIFY(reply->readAll().startsWith("<svg"));
        QCOMPARE(status(send("GET", QUrl(_server->url().toString() + QStringLiteral("/index.php/apps/theming/img/core/filetypes/x.svg")), {}, {}, false)), 404);
        // Activities carry the program's own action icons.
        QFile added(QStringLiteral(VANTORA_TEST_SOURCE_DIR "/../theme/colored/add.svg"));
        // The expected bytes come from the source tree, relative to this test's directory. If the
        // icon is moved or renamed there, the test stops here. The server has to send the file
        // byte for byte.
        QVERIFY(added.open(QIODevice::ReadOnly));
        reply = send("GET", QUrl(_server->url().toString() + QStringLiteral("/apps/files/img/add-color.svg")), {}, {}, false);
        QCOMPARE(status(reply), 200);
        QCOMPARE(reply->readAll(), added.readAll());
    }

    // The standalone server as the demo runs it: the login pages let the login user in at once,
    // encryption and user statuses are announced, and what was logged in, changed, shared and
    // stored comes back after a restart without the users file.
    void testStandaloneSiteKeepsItsData()
    {
        // Holds both the users file and the server's data. It is declared before the two processes
        // and so is destroyed after them, which keeps the directory in place as long as a server
        // may be using it.
        QTemporaryDir dir;
        QFile usersFile(dir.filePath(QStringLiteral("users.json")));
        QVERIFY(usersFile.open(QIODevice::WriteOnly));
        usersFile.write(R"({"users":[{"user":"carol","password":"pw-carol"},{"user":"dave","password":"pw-dave"}],)"
                        R"("groups":[{"id":"team","displayName":"Team","members":["carol","dave"]}]})");
        usersFile.close();
        usersFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // Common to both runs. The users file is added only to the first, so the second can know
        // its users only from the data directory.
        const QStringList options = {QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data")), QStringLiteral("--login-user"),
                                     QStringLiteral("carol"), QStringLiteral("--site"), QStringLiteral("--encryption")};
        // The program prints its base URL as its first line once it can be used. The function
        // returns that line, or an empty string if nothing appears within ten seconds. The URL
        // ends in a slash, so the paths appended below start without one.
        const auto start = [](QProcess &program, const QStringList &arguments) {
            program.start(QStringLiteral(VANTORA_BINARY_DIR "/bin/vantora-testserver"), arguments);
            return program.waitForReadyRead(10000) ? QString::fromUtf8(program.readLine().trimmed()) : QString();
        };
        const auto json = [](const Reply &reply) { return QJsonDocument::fromJson(reply->readAll()).object(); };
        const QByteArray carol = "Basic " + QByteArray("carol:pw-carol").toBase64();

        QProcess program;
        QString base = start(program, options + QStringList{QStringLiteral("--users-file"), usersFile.fileName()});
        QVERIFY(!base.isEmpty());
        QVERIFY(json(send("GET", QUrl(base + QStringLiteral("ocs/v2.php/cloud/capabilities?format=json")), {}, {}, false))
                    .value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("capabilities"))
                    .toObject().contains(QStringLiteral("end-to-end-encryption")));
        // The welcome notifications' icons are on this server, at the port it listens on.
        const QString icon = json(send("GET", QUrl(base + QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications?format=json")),
                                       {{"Authorization", carol}, {"OCS-APIREQUEST", "true"}}, {}, false))
                                 .value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray().at(0).toObject()
                                 .value(QStringLiteral("icon")).toString();
        // The icon address has to contain the port actually in use, which becomes known only when
        // the server starts. Comparing with the printed base URL checks exactly that.
        QVERIFY2(icon.startsWith(base + QStringLiteral("apps/")), qPrintable(icon));
        // Starting the flow returns a page to open and a token to poll with. Opening the page
        // counts as approval because a login user was given on the command line. Only then does
        // polling return the app password, so the three requests have to come in this order.
        const QJsonObject flow = json(send("POST", QUrl(base + QStringLiteral("index.php/login/v2")), {}, {}, false));
        QCOMPARE(status(send("GET", QUrl(flow.value(QStringLiteral("login")).toString()), {}, {}, false)), 200);
        const QByteArray token = flow.value(QStringLiteral("poll")).toObject().value(QStringLiteral("token")).toString().toUtf8();
        const QString appPassword = json(send("POST", QUrl(base + QStringLiteral("index.php/login/v2/poll")),
                                              {{"Content-Type", "application/x-www-form-urlencoded"}}, "token=" + token, false))
                                        .value(QStringLiteral("appPassword")).toString();
        QVERIFY(!appPassword.isEmpty());
        const QUrl authorize(base + QStringLiteral("index.php/apps/oauth2/authorize?response_type=code&client_id=%1&redirect_uri=http://127.0.0.1:1/"
                                                   "&code_challenge=x&code_challenge_method=S256").arg(QLatin1String(SKV::Product::oauthClientId)));
        // The authorization page answers at once with a redirect and shows no login form, again
        // because of the login user.
        QCOMPARE(status(send("GET", authorize, {}, {}, false)), 303);

        // The next three requests create one item of each kind that must survive the restart: a
        // file, a share with the group and the stored private key.
        QCOMPARE(status(send("PUT", QUrl(base + QStringLiteral("remote.php/dav/files/carol/a.txt")), {{"Authorization", carol}}, "a", false)), 201);
        QCOMPARE(status(send("POST", QUrl(base + QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares")),
                             {{"Authorization", carol}, {"OCS-APIREQUEST", "true"}, {"Content-Type", "application/x-www-form-urlencoded"}},
                             "path=/a.txt&shareType=1&shareWith=team", false)), 200);
        QCOMPARE(status(send("POST", QUrl(base + QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/private-key")),
                             {{"Authorization", carol}, {"OCS-APIREQUEST", "true"}, {"Content-Type", "application/x-www-form-urlencoded"}},
                             "privateKey=wrapped", false)), 200);
        // Asks the program to quit instead of killing it. The exit code of 0 shows that it handled
        // the request and ended in an orderly way. Only after that is the second process started
        // on the same data directory.
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);

        QProcess again;
        // The address is read anew because the second process may listen on another port.
        base = start(again, options);
        QVERIFY(!base.isEmpty());
        // Logs in with the app password from the first run instead of the ordinary one. All checks
        // below therefore also depend on that password having been stored.
        const QByteArray carolApp = "Basic " + QString(QStringLiteral("carol:") + appPassword).toUtf8().toBase64();
        const QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", carolApp}, {"OCS-APIREQUEST", "true"}};
        const auto data = [&](const QString &path) {
            return json(send("GET", QUrl(base + path), headers, {}, false)).value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
        };
        // The group appears by its display name, which was given only in the users file of the
        // first run. So the groups have been kept as well as the users and activities.
        QCOMPARE(subjects(data(QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity?format=json"))),
                 (QStringList{QStringLiteral("You shared a.txt with group Team"), QStringLiteral("You created a.txt")}));
        QCOMPARE(data(QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications?format=json")).toArray().size(), 2);
        QCOMPARE(data(QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares?format=json")).toArray().size(), 1);
        QCOMPARE(data(QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/private-key?format=json")).toObject()
                     .value(QStringLiteral("private-key")).toString(), QStringLiteral("wrapped"));
        again.terminate();
        QVERIFY(again.waitForFinished(10000));
    }

    void testStandaloneProgramAndControl()
    {
        QProcess program;
        program.start(QStringLiteral(VANTORA_BINARY_DIR "/bin/vantora-testserver"), {QStringLiteral("--user"), QStringLiteral("carol:pw-carol")});
        QVERIFY(program.waitForStarted(5000));
        QVERIFY(program.waitForReadyRead(5000));
        const QUrl base(QString::fromUtf8(program.readLine().trimmed()));
        QVERIFY(base.isValid());
        QCOMPARE(base.host(), QStringLiteral("127.0.0.1"));
        const auto at = [&base](const QString &path) { return QUrl(base.toString() + path); };
        const QList<QPair<QByteArray, QByteArray>> carol{{"Authorization", "Basic " + QByteArray("carol:pw-carol").toBase64()}};

        // The upload over the control route creates the missing folder "a" along the way. A DAV
        // upload in the same situation would be refused with 409.
        QCOMPARE(status(send("PUT", at(QStringLiteral("_control/files/carol/a/b.txt")), {}, "seeded", false)), 200);
        QCOMPARE(status(send("POST", at(QStringLiteral("_control/faults")), {},
                     R"({"method":"GET","path":"/status.php","status":503,"times":1})", false)), 200);
        // Three faults with unusable settings: an unknown mode, a pattern that is not a valid
        // regular expression and an unknown kind of match. Each has to be refused when it is
        // added, or a mistyped fault would silently do nothing later.
        QCOMPARE(status(send("POST", at(QStringLiteral("_control/faults")), {}, R"({"path":"/x","mode":"sideways"})", false)), 400);
        QCOMPARE(status(send("POST", at(QStringLiteral("_control/faults")), {}, "{\"path\":\"[\",\"match\":\"pattern\"}", false)), 400);
        QCOMPARE(status(send("POST", at(QStringLiteral("_control/faults")), {}, R"({"path":"/x","match":"sideways"})", false)), 400);
        QCOMPARE(status(send("POST", at(QStringLiteral("_control/faults")), {},
                     R"({"method":"GET","path":"/remote.php/dav/files/carol/a/","match":"prefix","every":2,"status":507})", false)), 200);

        // The first request below the prefix passes and the second one gets 507. This GET must
        // therefore come before the one that expects the error.
        Reply reply = send("GET", at(QStringLiteral("remote.php/dav/files/carol/a/b.txt")), carol, {}, false);
        QCOMPARE(reply->readAll(), QByteArray("seeded"));
        QCOMPARE(status(send("GET", at(QStringLiteral("remote.php/dav/files/carol/a/b.txt")), carol, {}, false)), 507);
        QCOMPARE(status(send("GET", at(QStringLiteral("status.php")), {}, {}, false)), 503);
        QCOMPARE(status(send("GET", at(QStringLiteral("status.php")), {}, {}, false)), 200);

        reply = send("GET", at(QStringLiteral("_control/log")), {}, {}, false);
        const QJsonArray log = QJsonDocument::fromJson(reply->readAll()).array();
        // Two requests for the file and two for the status page. Those answered by a fault are
        // logged like any others.
        QCOMPARE(log.size(), 4); // control requests stay out of the log
        QCOMPARE(log[0].toObject().value(QStringLiteral("path")).toString(), QStringLiteral("/remote.php/dav/files/carol/a/b.txt"));
        QCOMPARE(log[1].toObject().value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        // Killed outright, as this run was given no data directory and nothing is read from it
        // afterwards.
        program.kill();
        program.waitForFinished(5000);
    }

    // Tries all four combinations of a server that does or does not demand a client certificate
    // and a client that does or does not present one.
    void testTls()
    {
        QString error;
        const TestCertificates certificates = TestCertificates::generate(&error);
        QVERIFY2(certificates.isValid(), qPrintable(error));
        for (bool requireClient : {false, true}) {
            // A server of its own, because TLS has to be set up before start and the one from init
            // is already running.
            TestServer server;
            server.setTls(certificates, requireClient);
            QVERIFY(server.start());
            QCOMPARE(server.url().scheme(), QStringLiteral("https"));
            for (bool presentClient : {false, true}) {
                QNetworkRequest request(QUrl(server.url().toString() + QStringLiteral("/status.php")));
                QSslConfiguration config = QSslConfiguration::defaultConfiguration();
                // Replaces the list of trusted authorities with the generated one, so the
                // connection depends only on these certificates and not on those installed on the
                // machine.
                config.setCaCertificates({certificates.ca});
                if (presentClient) {
                    config.setLocalCertificate(certificates.clientCertificate);
                    config.setPrivateKey(certificates.clientKey);
                }
                request.setSslConfiguration(config);
                // A new manager for each attempt, so that no connection from the previous
                // combination is reused and every attempt makes its own handshake. The reply is
                // declared after it and is therefore deleted first.
                QNetworkAccessManager nam;
                Reply reply(nam.get(request));
                QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 5000);
                // Only one combination may fail: the server demands a certificate and the client
                // has none. A certificate that was not asked for does no harm.
                const bool expectOk = !requireClient || presentClient;
                QCOMPARE(reply->error() == QNetworkReply::NoError, expectOk);
            }
        }
    }
};

// Runs with a QCoreApplication, so no display is needed. QImage works under it, but anything that
// needs a QGuiApplication, such as QPixmap, cannot be used in these tests.
QTEST_GUILESS_MAIN(TestTestServer)
#include "testtestserver.moc"
