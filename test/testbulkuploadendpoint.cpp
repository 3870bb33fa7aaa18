// SPDX-License-Identifier: GPL-2.0-or-later
#include "bulkuploadendpoint.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTest>

using namespace SKV::Test;

namespace {
// Exercises multipart parsing by itself and then a whole bulk upload request against a test
// server. Inputs describe the parts, a helper serialises them into a request body, and the tests
// compare what comes out with what went in. The two parser tests take their rows from data slots,
// while the request test builds its own server, endpoint and file tree. No state is shared between
// tests.
struct PartInput
{
    PartInput(const QByteArray &p, const QByteArray &c, const QByteArray &l = {}, const QByteArray &m = {})
        : path(p)
        , content(c)
        , length(l)
        , md5(m)
    {
    }
    QByteArray path;
    QByteArray content;
    QByteArray length; // empty: the content's size
    QByteArray md5; // empty: the content's MD5
};

// The length and MD5 overrides let a caller send headers that contradict the content. An empty
// override, including a literal "", selects the computed value.
QByteArray multipartBody(const QByteArray &boundary, const QVector<PartInput> &parts)
{
    // Text ahead of the first delimiter belongs to no part, so a parser that counted it would fail
    // the part count check.
    QByteArray body = "preamble\r\n";
    for (const PartInput &part : parts) {
        body += "--" + boundary + "\r\n";
        body += "Content-Length: " + (part.length.isEmpty() ? QByteArray::number(part.content.size()) : part.length) + "\r\n";
        body += "X-File-MD5: "
            + (part.md5.isEmpty() ? QCryptographicHash::hash(part.content, QCryptographicHash::Md5).toHex() : part.md5)
            + "\r\n";
        body += "X-File-Mtime: 1700000000\r\n";
        // This header stays last and Content-Length first, because testParseBoundary checks both
        // positions.
        body += "X-File-Path: " + part.path + "\r\n\r\n";
        // The CR LF added here belongs to the next delimiter and is not counted in Content-Length:
        // "abc" is announced as 3 bytes.
        body += part.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}
} // namespace

class TestBulkUploadEndpoint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testParseBoundary_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("quoted") << QByteArray("multipart/related; boundary=\"b_.oOo._x\"");
        // Also covers a type in mixed case and no space after the semicolon.
        QTest::newRow("unquoted") << QByteArray("Multipart/Related;boundary=b_.oOo._x");
        QTest::newRow("further parameters") << QByteArray("multipart/related; type=x; boundary=b_.oOo._x; start=1");
    }

    void testParseBoundary()
    {
        QFETCH(QByteArray, contentType);
        // Part bodies may hold CR LF and dashes; only the full delimiter ends a part.
        const QByteArray tricky = "line\r\n--b_.oOo._ not a delimiter\r\n";
        // The second content lacks only the boundary's final "x" and ends in its own CR LF. On the
        // wire two CR LF pairs precede the next delimiter, and just the last may be removed.
        const QByteArray body = multipartBody("b_.oOo._x", { { "/a.txt", "A" }, { "/d/b.txt", tricky }, { "/e", "" } });

        QVector<BulkUploadEndpoint::Part> parts;
        QString error;
        QVERIFY2(BulkUploadEndpoint::parseMultipart(contentType, body, &parts, &error), qPrintable(error));
        // QCOMPARE leaves the test on a mismatch, so the at() calls below stay within range.
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts.at(1).body, tricky);
        QCOMPARE(parts.at(2).body, QByteArray());
        QCOMPARE(parts.at(0).headers.first().first, QByteArray("Content-Length"));
        QCOMPARE(parts.at(0).headers.last(), qMakePair(QByteArray("X-File-Path"), QByteArray("/a.txt")));
    }

    void testMalformed_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        const QByteArray good = multipartBody("bb", { { "/a", "A" } });
        QTest::newRow("not related") << QByteArray("multipart/form-data; boundary=bb") << good;
        QTest::newRow("no boundary") << QByteArray("multipart/related") << good;
        QTest::newRow("other boundary") << QByteArray("multipart/related; boundary=cc") << good;
        // Cuts right after the content "A", leaving a part that no delimiter ends.
        QTest::newRow("unclosed") << QByteArray("multipart/related; boundary=bb") << good.left(good.indexOf("\r\n--bb--"));
        // Written by hand because multipartBody gives every header a colon.
        QTest::newRow("header without colon")
            << QByteArray("multipart/related; boundary=bb") << QByteArray("--bb\r\nBroken\r\n\r\nA\r\n--bb--\r\n");
    }

    void testMalformed()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QVector<BulkUploadEndpoint::Part> parts;
        QString error;
        QVERIFY(!BulkUploadEndpoint::parseMultipart(contentType, body, &parts, &error));
        QVERIFY(!error.isEmpty());
    }

    // Each file is checked on its own; a bad part fails only its entry.
    void testPerFileChecks()
    {
        TestServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        BulkUploadEndpoint endpoint(&server);
        QCOMPARE(server.capabilities().value(QStringLiteral("dav")).toObject().value(QStringLiteral("bulkupload")).toString(),
                 QStringLiteral("1.0"));
        FileTree *tree = server.tree(QStringLiteral("alice"));
        // With "d" present, the wrong length is the only fault in "/d/long.txt"; "missing" is
        // deliberately not created.
        tree->makePath(QStringLiteral("d"));

        HttpRequest request;
        request.method = "POST";
        request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("multipart/related; boundary=bb")));
        // The second part announces 4 bytes for 3, and the third has its real length but "00" as
        // its MD5.
        request.body = multipartBody("bb", { { "/ok.txt", "fine" },
                                             { "/d/long.txt", "abc", "4" },
                                             { "/sum.txt", "abc", "", "00" },
                                             { "/missing/x.txt", "abc" } });
        const HttpResponse response = endpoint.handle(request, tree);
        // The request as a whole succeeds though three of its four files fail; those failures show
        // only in the JSON entries.
        QCOMPARE(response.status, 200);
        const QJsonObject reply = QJsonDocument::fromJson(response.body).object();
        QCOMPARE(reply.size(), 4);

        // Reply keys keep the leading slash as sent, while tree lookups go without it.
        const QJsonObject ok = reply.value(QStringLiteral("/ok.txt")).toObject();
        QCOMPARE(ok.value(QStringLiteral("error")), QJsonValue(false));
        const FileTree::Node *node = tree->find(QStringLiteral("ok.txt"));
        QVERIFY(node);
        QCOMPARE(node->content, QByteArray("fine"));
        QCOMPARE(node->mtime, qint64(1700000000));
        // The reply wraps the etag in double quotes, which the node's own value lacks.
        QCOMPARE(ok.value(QStringLiteral("etag")).toString().toLatin1(), '"' + node->etag + '"');
        QCOMPARE(ok.value(QStringLiteral("fileid")).toString().toLatin1(), node->fileId);

        for (const char *bad : { "/d/long.txt", "/sum.txt", "/missing/x.txt" }) {
            const QJsonObject entry = reply.value(QLatin1String(bad)).toObject();
            QCOMPARE(entry.value(QStringLiteral("error")), QJsonValue(true));
            QVERIFY(!entry.value(QStringLiteral("message")).toString().isEmpty());
        }
        // A rejected upload must leave no node behind, besides being reported as an error.
        QVERIFY(!tree->find(QStringLiteral("d/long.txt")));
        QVERIFY(!tree->find(QStringLiteral("sum.txt")));
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestBulkUploadEndpoint)
#include "testbulkuploadendpoint.moc"
