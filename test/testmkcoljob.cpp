// SPDX-License-Identifier: GPL-2.0-or-later
// Creating remote folders against the test server: created, already there, extra headers and
// the absolute-URL form.
#include "mkcoljob.h"
#include "jobwait.h"
#include "davjobfixture.h"

#include <QTest>

using namespace SKV;
using namespace SKV::Test;

class TestMkColJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

    // The HTTP status, negated when the job reported an error.
    int run(MkColJob *job)
    {
        // Stays 0 if neither signal arrives, which matches no expected status. The status is read
        // inside the slots, while the job and its reply still exist.
        int result = 0;
        connect(job, &MkColJob::finishedWithoutError, this, [&result, job] {
            result = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        connect(job, &MkColJob::finishedWithError, this,
            [&result](QNetworkReply *reply) { result = -reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        [&] { QVERIFY(startAndWaitForDeletion(job)); }();
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServerWithAccount(_server, &_account));
    }

    // The second run depends on the first: the name is now taken, the server answers MKCOL with
    // 405, and run() turns that error into -405.
    void testCreateThenExists()
    {
        QCOMPARE(run(new MkColJob(_account, QStringLiteral("New folder"))), 201);
        QVERIFY(_server.tree(QStringLiteral("alice"))->find(QStringLiteral("New folder"))->isDir);
        QCOMPARE(run(new MkColJob(_account, QStringLiteral("New folder"))), -405);
    }

    void testUrlFormWithHeaders()
    {
        // There is no init() here to clear the log, so without this call value(0) could be a
        // request from the earlier test.
        _server.clearRequests();
        QUrl url = _server.davUrl(QStringLiteral("alice"));
        url.setPath(url.path() + QStringLiteral("ByUrl"));
        auto job = new MkColJob(_account, url, { { "e2e-token", "t1" }, { "Content-Length", "0" } });
        // A job built from a URL keeps to that URL: the path set afterwards must not lead to a
        // folder, as the lookups below check.
        job->setPath(QStringLiteral("ignored"));
        QCOMPARE(run(job), 201);
        QVERIFY(_server.tree(QStringLiteral("alice"))->find(QStringLiteral("ByUrl")));
        QVERIFY(!_server.tree(QStringLiteral("alice"))->find(QStringLiteral("ignored")));
        QCOMPARE(_server.requests("MKCOL").value(0).header("e2e-token"), QByteArray("t1"));
    }
};

QTEST_GUILESS_MAIN(TestMkColJob)
#include "testmkcoljob.moc"
