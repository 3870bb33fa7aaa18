// SPDX-License-Identifier: GPL-2.0-or-later
#include "deletejob.h"
#include "netfixture.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace SKV;
using namespace SKV::Test;

// Deletes things from a test server through DeleteJob, once by path and once by full URL, and
// compares the request the server recorded with the expected one. Both tests go through run, which
// drives one job to its end and hands back the last request seen.
class TestDeleteJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

    // Runs the job to its end and returns what the server saw; the job must be gone afterwards.
    HttpRequest run(DeleteJob *job, QNetworkAccessManager::Operation *operation = nullptr)
    {
        // Earlier requests are dropped so that the last one recorded belongs to this job.
        _server.clearRequests();
        QPointer<DeleteJob> guard(job);
        bool finished = false;
        // Connected before start, so the signal cannot be missed. The reply is used only inside
        // the slot.
        connect(job, &DeleteJob::finishedSignal, this, [&](QNetworkReply *reply) {
            finished = true;
            if (operation)
                *operation = reply->operation();
        });
        job->start();
        // QTRY_VERIFY leaves its function with a plain return, which does not fit a function
        // returning HttpRequest, hence the void lambda.
        [&] {
            QTRY_VERIFY(finished);
            QTRY_VERIFY(!guard);
        }();
        return _server.requests().isEmpty() ? HttpRequest() : _server.requests().last();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServer(_server));
        _account = makeAccount(_server, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void testPathForm()
    {
        FileTree::Error error = FileTree::Error::None;
        _server.tree(QStringLiteral("alice"))->makeFolder(QStringLiteral("docs"), &error);
        _server.tree(QStringLiteral("alice"))->writeFile(QStringLiteral("docs/a b.txt"), "x", 0, &error);

        QNetworkAccessManager::Operation operation = QNetworkAccessManager::UnknownOperation;
        const HttpRequest seen = run(new DeleteJob(_account, QStringLiteral("docs/a b.txt")), &operation);
        QCOMPARE(seen.method, QByteArray("DELETE"));
        QCOMPARE(seen.path, QStringLiteral("/remote.php/dav/files/alice/docs/a b.txt"));
        // No folder token was set here, so the header must be missing, unlike in the URL test.
        QVERIFY(!seen.hasHeader("e2e-token"));
        QVERIFY(seen.body.isEmpty());
        QCOMPARE(operation, QNetworkAccessManager::DeleteOperation);
        QVERIFY(!_server.tree(QStringLiteral("alice"))->find(QStringLiteral("docs/a b.txt")));
    }

    void testUrlFormWithFolderToken()
    {
        QUrl url = _server.url();
        // This path lies outside the files area. Nothing creates it first, as only the request is
        // checked.
        url.setPath(QStringLiteral("/remote.php/dav/uploads/alice/123"));
        auto job = new DeleteJob(_account, url);
        job->setFolderToken("lock-token-1");
        QVERIFY(job->path().isEmpty());
        const HttpRequest seen = run(job);
        QCOMPARE(seen.path, url.path());
        QCOMPARE(seen.header("e2e-token"), QByteArray("lock-token-1"));
    }
};

QTEST_GUILESS_MAIN(TestDeleteJob)
#include "testdeletejob.moc"
