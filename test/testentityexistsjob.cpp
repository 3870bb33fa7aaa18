// SPDX-License-Identifier: GPL-2.0-or-later
// Existence checks by HEAD against the test server.
#include "entityexistsjob.h"
#include "jobwait.h"
#include "davjobfixture.h"

#include <QTest>

using namespace SKV;
using namespace SKV::Test;

// Runs one existence job for each data row and checks both what the job reports and what reached
// the test server. initTestCase starts the server and seeds a.txt once; the rows then share that
// server and account. Because the request log is shared too, a row clears it before starting its
// job, so the first logged request belongs to that row.
class TestEntityExistsJob : public QObject
{
    Q_OBJECT

    TestServer _server;
    AccountPtr _account;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startServerWithAccount(_server, &_account));
        seedFile(_server, QStringLiteral("a.txt"), "x");
    }

    void testExists_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("error");
        QTest::newRow("there") << "remote.php/dav/files/alice/a.txt" << 200 << false;
        QTest::newRow("missing") << "remote.php/dav/files/alice/Nope" << 404 << true;
    }

    void testExists()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(bool, error);
        _server.clearRequests();
        auto job = new EntityExistsJob(_account, path);
        // Starting at 0 makes a job that ends without emitting exists fail, since the rows expect
        // 200 or 404.
        int seenStatus = 0;
        bool seenError = false;
        connect(job, &EntityExistsJob::exists, this, [&](QNetworkReply *reply) {
            seenStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            seenError = reply->error() != QNetworkReply::NoError;
        });
        QVERIFY(startAndWaitForDeletion(job));
        QCOMPARE(seenStatus, status);
        QCOMPARE(seenError, error);
        // value(0) gives a default entry when no request was logged, so the comparison fails
        // instead of indexing an empty list.
        QCOMPARE(_server.requests().value(0).method, QByteArray("HEAD"));
        QCOMPARE(_server.requests().value(0).path, QLatin1Char('/') + path);
    }
};

QTEST_GUILESS_MAIN(TestEntityExistsJob)
#include "testentityexistsjob.moc"
