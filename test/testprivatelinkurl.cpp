// SPDX-License-Identifier: GPL-2.0-or-later
// Private links against the test server: the server's link, the link from the file id it
// reports, the caller's fallback, and a target that goes away first.
#include "davjobfixture.h"
#include "privatelinkurl.h"

#include <QTest>

using namespace SKV;
using namespace SKV::Test;

// The tests share one server, one account and the file a.txt. fetch() runs a lookup to its end and
// returns the answers, except in testTargetGone, which starts its first lookup by hand to delete
// the target early.
class TestPrivateLinkUrl : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

    // Returns the whole list of answers, so comparing it with a list of one also shows that the
    // callback ran once.
    QStringList fetch(const QString &path, const QByteArray &numericFileId)
    {
        QObject target;
        QStringList answers;
        fetchPrivateLinkUrl(_account, path, numericFileId, &target, [&answers](const QString &url) { answers.append(url); });
        // QTRY_VERIFY returns without a value on failure, which a function returning QStringList
        // cannot do. The lambda gives it a void function to leave.
        [&] { QTRY_VERIFY(!answers.isEmpty()); }();
        // One more round of events lets a second answer that is already queued show up.
        QCoreApplication::processEvents();
        return answers;
    }

    QString link(const QByteArray &id) const
    {
        return _server.url().toString() + QStringLiteral("/index.php/f/") + QString::fromLatin1(id);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServerWithAccount(_server, &_account));
        // missing.txt is not seeded, and testFallback depends on that.
        seedFile(_server, QStringLiteral("a.txt"), "x");
    }

    // The fault from testServerLink would otherwise answer later lookups of a.txt too.
    void init() { _server.clearFaults(); }

    void testServerLink()
    {
        ServerFault fault;
        fault.method = "PROPFIND";
        fault.path = _server.davPath(QStringLiteral("alice")) + QStringLiteral("a.txt");
        fault.status = 207;
        fault.body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:sk=\"http://skarvel.org/ns\"><d:response>"
                     "<d:href>/x</d:href><d:propstat><d:prop><sk:fileid>5</sk:fileid><sk:privatelink>https://s/f/5</sk:privatelink>"
                     "</d:prop></d:propstat></d:response></d:multistatus>";
        _server.addFault(fault);
        // Three sources disagree here or could: the link ending in 5, the file id 5 and the
        // caller's 9. The server's link must come back unchanged.
        QCOMPARE(fetch(QStringLiteral("a.txt"), "9"), QStringList { "https://s/f/5" });
        // Requests pile up on the shared server, so the last PROPFIND is the one just made.
        const QByteArray body = _server.requests("PROPFIND").last().body;
        QVERIFY(body.contains("<fileid xmlns=\"http://skarvel.org/ns\" />"));
        QVERIFY(body.contains("<privatelink xmlns=\"http://skarvel.org/ns\" />"));
    }

    void testFromFileId()
    {
        const QByteArray id = QByteArray::number(_server.tree(QStringLiteral("alice"))->find(QStringLiteral("a.txt"))->numericId);
        // The id the server reports wins over the caller's 9.
        QCOMPARE(fetch(QStringLiteral("a.txt"), "9"), QStringList { link(id) });
    }

    void testFallback_data()
    {
        QTest::addColumn<QByteArray>("numericFileId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("caller's id") << QByteArray("42") << link("42");
        // With no id from either side the callback still runs, with an empty string, so the
        // expected list has one empty entry.
        QTest::newRow("nothing") << QByteArray() << QString();
    }

    void testFallback()
    {
        QFETCH(QByteArray, numericFileId);
        QFETCH(QString, expected);
        QCOMPARE(fetch(QStringLiteral("missing.txt"), numericFileId), QStringList { expected });
    }

    void testTargetGone()
    {
        int calls = 0;
        auto target = new QObject;
        fetchPrivateLinkUrl(_account, QStringLiteral("a.txt"), "1", target, [&calls](const QString &) { ++calls; });
        // No events are processed between the request and this delete, so the answer cannot have
        // been delivered yet.
        delete target;
        // A later lookup on the same connection has its answer after the first one would have.
        QCOMPARE(fetch(QStringLiteral("a.txt"), "1").size(), 1);
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestPrivateLinkUrl)
#include "testprivatelinkurl.moc"
