// SPDX-License-Identifier: GPL-2.0-or-later
#include "httpparser.h"

#include <QTest>

using namespace SKV::Test;

// The parser is driven through feed() and next() alone, without a socket, so the tests decide
// where the input is split.
class TestHttpParser : public QObject
{
    Q_OBJECT

    // Feeds the input in pieces of the given size and collects every complete request.
    static QVector<HttpRequest> parseInPieces(const QByteArray &input, int pieceSize, HttpParser::Status *last)
    {
        // One parser takes all the pieces, since it must remember an unfinished request from one
        // feed() to the next.
        HttpParser parser;
        QVector<HttpRequest> requests;
        *last = HttpParser::Status::NeedMore;
        // pieceSize must be above zero, or the loop would not advance. mid() shortens the last
        // piece to what is left.
        for (int pos = 0; pos < input.size(); pos += pieceSize) {
            parser.feed(input.mid(pos, pieceSize));
            HttpRequest request;
            // One piece can complete several requests: the pipelined row, fed whole, yields three.
            // The loop therefore asks until the parser reports something other than Complete.
            while ((*last = parser.next(&request)) == HttpParser::Status::Complete)
                requests.append(request);
            // This leaves the outer loop too, so a parser that has failed gets no more input and
            // Error stays the last status.
            if (*last == HttpParser::Status::Error)
                break;
        }
        return requests;
    }

private Q_SLOTS:
    void testRequests_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArrayList>("methods");
        QTest::addColumn<QByteArrayList>("bodies");

        QTest::newRow("no body") << QByteArray("GET /status.php HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArrayList{"GET"} << QByteArrayList{""};
        QTest::newRow("content-length") << QByteArray("PUT /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello")
                                        << QByteArrayList{"PUT"} << QByteArrayList{"hello"};
        // The chunks hold 5 and 6 bytes, the second starting with a blank, and join to "hello
        // world". The extension after the semicolon and the trailer line must not reach the body.
        QTest::newRow("chunked with extension and trailer")
            << QByteArray("PUT /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n")
            << QByteArrayList{"PUT"} << QByteArrayList{"hello world"};
        // Content-Length ends the first body after "ab", so DELETE starts right behind it. The two
        // requests without a length have empty bodies.
        QTest::newRow("pipelined") << QByteArray("PUT /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nabDELETE /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n")
                                   << QByteArrayList{"PUT", "DELETE", "GET"} << QByteArrayList{"ab", "", ""};
    }

    void testRequests()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArrayList, methods);
        QFETCH(QByteArrayList, bodies);
        // Whole input, and one byte at a time: the split must not matter.
        for (int pieceSize : {input.size(), 1}) {
            HttpParser::Status last;
            const QVector<HttpRequest> requests = parseInPieces(input, pieceSize, &last);
            QCOMPARE(last, HttpParser::Status::NeedMore);
            // A mismatch ends the test here, which keeps the indexes below within the expected
            // lists.
            QCOMPARE(requests.size(), methods.size());
            for (int i = 0; i < requests.size(); ++i) {
                QCOMPARE(requests[i].method, methods[i]);
                QCOMPARE(requests[i].body, bodies[i]);
            }
        }
    }

    void testTargetAndHeaders()
    {
        HttpParser parser;
        parser.feed("PROPFIND /remote.php/dav/files/al%20ice/%C3%A9t%C3%A9/?format=json HTTP/1.1\r\nDepth:  1 \r\nX-A: b\r\n\r\n");
        HttpRequest request;
        QCOMPARE(parser.next(&request), HttpParser::Status::Complete);
        // The path is decoded as UTF-8: %20 becomes a blank and %C3%A9 an é. The query is split
        // off and the final slash kept.
        QCOMPARE(request.path, QStringLiteral("/remote.php/dav/files/al ice/été/"));
        QCOMPARE(request.query.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        // The name is looked up in any case, and the blanks around the value are trimmed.
        QCOMPARE(request.header("depth"), QByteArray("1"));
        QVERIFY(request.header("Missing").isNull());
    }

    void testExpectContinue()
    {
        HttpParser parser;
        parser.feed("PUT /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
        HttpRequest request;
        // The head is complete, but the three body bytes are still missing.
        QCOMPARE(parser.next(&request), HttpParser::Status::NeedMore);
        QVERIFY(parser.takeContinueRequest());
        // Taking the request clears it, so a caller that asks after each feed answers the client
        // once.
        QVERIFY(!parser.takeContinueRequest());
        parser.feed("abc");
        QCOMPARE(parser.next(&request), HttpParser::Status::Complete);
        QCOMPARE(request.body, QByteArray("abc"));
    }

    void testErrors_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << 400;
        QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nbroken\r\n\r\n") << 400;
        QTest::newRow("negative length") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << 400;
        QTest::newRow("bad chunk size") << QByteArray("PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << 400;
        // The head has no closing empty line. The parser must give up by size instead of waiting
        // for more input.
        QTest::newRow("endless head") << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(HttpParser::maxHeaderBytes + 10, 'a')) << 431;
    }

    void testErrors()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        HttpParser parser;
        parser.feed(input);
        HttpRequest request;
        // next() does the parsing, so it has to run before the error status is read.
        QCOMPARE(parser.next(&request), HttpParser::Status::Error);
        QCOMPARE(parser.errorStatus(), status);
    }
};

QTEST_GUILESS_MAIN(TestHttpParser)
#include "testhttpparser.moc"
