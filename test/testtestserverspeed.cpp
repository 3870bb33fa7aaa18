// SPDX-License-Identifier: GPL-2.0-or-later
// The test server must not be the bottleneck of the suite: many small PUTs over one kept-alive
// connection, and the listing of a big folder.
#include "testserver.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

using namespace SKV::Test;

namespace {
// The name must stay in step with the "speed:pw" credentials below and with the
// /remote.php/dav/files/speed/ paths in the requests; both tests register it with addUser before
// they start the server.
const QString user = QStringLiteral("speed");
const QByteArray authorization = "Basic " + QByteArray("speed:pw").toBase64();
constexpr int putCount = 3000;
// With 3000 PUTs in a run this allows exactly one second: 1000 ms gives 3000 per second and
// passes, 1001 ms gives about 2997 and fails.
constexpr double minPutsPerSecond = 3000;
constexpr int bigFolderChildren = 10000;
constexpr qint64 maxListingMs = 200;

// A blocking HTTP/1.1 client on its own thread, so that the server's event loop runs freely.
class RawClient : public QThread
{
public:
    RawClient(quint16 port, QVector<QByteArray> requests)
        : _port(port)
        , _requests(std::move(requests))
    {
    }

    // The result fields are filled by the worker thread without a lock, so read them only after
    // the thread has finished. Each complete response appends one entry to both vectors, in
    // request order.
    QVector<int> statuses;
    QVector<QByteArray> bodies;
    // Stays -1 unless every request got a complete response, because run() returns early on a
    // failed connection or a wait that times out.
    qint64 elapsedMs = -1;

protected:
    void run() override
    {
        // The socket is created inside run() so that it belongs to the worker thread that uses it.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, _port);
        if (!socket.waitForConnected(5000))
            return;
        // Turns off the delayed sending of small packets; otherwise the time measured could
        // include waits in the TCP stack.
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QElapsedTimer timer;
        timer.start();
        // Lives across the requests, since one read may bring bytes that belong after the current
        // response.
        QByteArray buffer;
        for (const QByteArray &request : _requests) {
            socket.write(request);
            if (!readResponse(&socket, &buffer))
                return;
        }
        elapsedMs = timer.elapsed();
    }

private:
    bool readResponse(QTcpSocket *socket, QByteArray *buffer)
    {
        // Index of the blank line that ends the header, so the body starts 4 bytes later.
        int headEnd;
        while ((headEnd = buffer->indexOf("\r\n\r\n")) < 0) {
            if (!socket->waitForReadyRead(5000))
                return false;
            buffer->append(socket->readAll());
        }
        const QByteArray head = buffer->left(headEnd);
        const int lengthAt = head.toLower().indexOf("content-length:");
        // 15 is the length of "content-length:". The search runs on a lower-case copy, whose
        // positions also fit the original head. Without the header the body counts as empty.
        const int length = lengthAt < 0 ? 0 : head.mid(lengthAt + 15, head.indexOf('\r', lengthAt) - lengthAt - 15).trimmed().toInt();
        // One allocation up front keeps the listing of the big folder from growing the buffer
        // again and again.
        buffer->reserve(headEnd + 4 + length);
        while (buffer->size() < headEnd + 4 + length) {
            if (!socket->waitForReadyRead(5000))
                return false;
            buffer->append(socket->readAll());
        }
        // "HTTP/1.1 " takes 9 characters, so "HTTP/1.1 201 Created" yields 201.
        statuses.append(head.mid(9, 3).toInt());
        bodies.append(buffer->mid(headEnd + 4, length));
        // Drops just this response and leaves later bytes for the next call.
        buffer->remove(0, headEnd + 4 + length);
        return true;
    }

    quint16 _port;
    QVector<QByteArray> _requests;
};

// Runs a real event loop for the server meanwhile; QTRY_* would sleep between its polls.
bool runUntilDone(RawClient *client, int timeoutMs)
{
    // The spy must exist before start(), or a quick thread could finish unseen. isFinished()
    // covers a thread that ended before wait() began to listen.
    QSignalSpy finished(client, &QThread::finished);
    client->start();
    return finished.wait(timeoutMs) || client->isFinished();
}

// Each header in extraHeaders has to bring its own "\r\n", because Content-Length follows
// directly. The length is taken from the body, so the server knows where the next request on the
// connection starts.
QByteArray request(const QByteArray &method, const QByteArray &path, const QByteArray &extraHeaders, const QByteArray &body)
{
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization + "\r\n" + extraHeaders
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}
} // namespace

// Each test starts its own TestServer in the main thread, has a RawClient send prepared requests
// from another thread, and checks the answers before it judges the time.
class TestTestServerSpeed : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
#ifdef VANTORA_SANITIZED_BUILD
        // A skip in initTestCase skips all the tests of the class.
        QSKIP("Throughput is not measured in a sanitizer build");
#endif
    }

    void testSmallPutsPerSecond()
    {
        TestServer server;
        server.addUser(user, QStringLiteral("pw"));
        QVERIFY(server.start());
        QVector<QByteArray> requests;
        // The requests are built before the client starts, so that their assembly is not part of
        // the measured time.
        for (int i = 0; i < putCount; ++i) {
            requests.append(request("PUT", "/remote.php/dav/files/speed/file" + QByteArray::number(i) + ".txt",
                "X-SK-Mtime: 1700000000\r\n", "small body " + QByteArray::number(i)));
        }
        RawClient client(server.serverPort(), requests);
        QVERIFY(runUntilDone(&client, 60000));
        // These checks must come before the speed: a client that broke off leaves elapsedMs at -1,
        // which qMax below would turn into 1 ms and a rate of 3,000,000 per second.
        QCOMPARE(client.statuses.size(), putCount);
        QCOMPARE(client.statuses.count(201), putCount);
        const double perSecond = putCount * 1000.0 / qMax<qint64>(1, client.elapsedMs);
        qInfo("%d PUTs in %lld ms: %.0f per second", putCount, client.elapsedMs, perSecond);
        QVERIFY2(perSecond >= minPutsPerSecond, qPrintable(QStringLiteral("only %1 PUTs per second").arg(perSecond)));
        QCOMPARE(int(server.tree(user)->root()->children.size()), putCount);
    }

    void testBigFolderListing()
    {
        TestServer server;
        server.addUser(user, QStringLiteral("pw"));
        QVERIFY(server.start());
        FileTree *tree = server.tree(user);
        tree->makePath(QStringLiteral("big"));
        FileTree::Error error;
        // Writes straight into the server's tree, without HTTP, so filling the folder costs no
        // requests.
        for (int i = 0; i < bigFolderChildren; ++i)
            tree->writeFile(QStringLiteral("big/child %1.dat").arg(i), "data", 1700000000, &error);
        const QByteArray body = "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:sk=\"http://skarvel.org/ns\">\n  <d:prop>\n"
                                "    <d:resourcetype />\n    <d:getlastmodified />\n    <d:getcontentlength />\n    <d:getetag />\n"
                                "    <sk:size />\n    <sk:id />\n    <sk:fileid />\n    <sk:downloadURL />\n    <sk:dDC />\n"
                                "    <sk:permissions />\n    <sk:checksums />\n    <sk:share-types />\n  </d:prop>\n</d:propfind>\n";
        // Best of three: one slow run on a loaded machine says nothing about the server.
        qint64 bestMs = -1;
        for (int run = 0; run < 3; ++run) {
            RawClient client(server.serverPort(), {request("PROPFIND", "/remote.php/dav/files/speed/big/", "Depth: 1\r\n", body)});
            QVERIFY(runUntilDone(&client, 10000));
            QCOMPARE(client.statuses, QVector<int>{207});
            // Depth 1 reports the folder itself besides its children, hence 10001 responses.
            QCOMPARE(client.bodies[0].count("<d:response>"), bigFolderChildren + 1);
            // -1 means that no run has been counted yet; a plain minimum would keep it for good.
            bestMs = bestMs < 0 ? client.elapsedMs : qMin(bestMs, client.elapsedMs);
        }
        qInfo("PROPFIND of %d children: %lld ms", bigFolderChildren, bestMs);
        QVERIFY2(bestMs < maxListingMs, qPrintable(QStringLiteral("took %1 ms").arg(bestMs)));
    }
};

QTEST_GUILESS_MAIN(TestTestServerSpeed)
#include "testtestserverspeed.moc"
